// The package archive sheet, offscreen, on a notebase made from the template whose user
// is the author A: two kenbases of A (one with a full package and three incremental
// packages built on it, one never released), one registered kenbase of another author,
// and summary rows whose author or GUID is not usable. The package files lie in a
// folder of the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QScopeGuard>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTreeView>
#include <set>
#include <vector>

#include "../editors/EditorsTestUtil.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvLogger.h"
#include "base/tlAppInfo.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "tlArcMgmtESFrm.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlFileHelper.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlToolSheetFrm.h"
#include "ui/qvEhLib.h"
#include "ui/qvMemTreeModel.h"
#include "values/qvDynVars.h"

namespace {

// Spelled in upper case on purpose: one extra summary row carries the same GUID in lower case and
// is still expected in the list, so the author match has to ignore case.
const QString kAuthGuid = QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}");
const QString kOtherAuth = QStringLiteral("{BBBBBBBB-2222-3333-4444-555555555555}");
const QString kForeignGuid = QStringLiteral("{CCCCCCCC-2222-3333-4444-555555555555}");

// Runs a query for one value on the given connection, with AArgs bound to the question marks in
// order. The tests use it to read the database directly and compare it with what the sheet shows.
TVariant Value(TSqlDatabase& ADb, const QString& ASql, const TVarRecs& AArgs = {}) {
  return ADb.QueryValue(ASql, {}, true, AArgs);
}

// Googletest builds a new fixture for each test, so each one gets its own folder, notebase and
// package rows. The tests drive the sheet through its actions and idle handler, then check the
// dataset, the tree model, the rows in the database, the files on disk and the log.
class ArcMgmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sheet reads its ticks from the member now, so time passes only when a test adds to it,
    // and the delay before a reload can be checked without waiting.
    TArcMgmtESFrame::SetTickSource([this] { return now; });
    tlMetaRS::InitFieldCaptions(true);
    TNotebaseBM::InitNoteBM(true);
    ASSERT_TRUE(QDir().mkpath(Path("kb")));
    ASSERT_TRUE(QDir().mkpath(Path("pkg")));
    tlDocbaseTemplate::WriteTemplate(Path("Notes.znb"));
    gNotebaseBM->ConnectDocbase(Path("Notes.znb"), false);
    TDynVarsEh summary;
    // The FG_AUTHGUID in this summary makes kAuthGuid the local author, the one whose kenbases the
    // sheet is expected to list.
    summary.SetValue(QStringLiteral("FG_DBGUID"), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), kAuthGuid);
    summary.SetValue(QStringLiteral("FC_AUTHOR"), QStringLiteral("Ada"));
    gNotebaseBM->RegisterSelf(summary);
    // A borrowed pointer to the connection gNotebaseBM holds. The fixture never deletes it, and it
    // must not be used once the notebase is disconnected.
    nb = gNotebaseBM->Docbase();

    releasedId = gNotebaseBM->NewKenbase(Path("kb/Released.zkb"));
    // The package rows refer to their kenbase by GUID, not by FN_DBSID, so the GUID has to be read
    // before MakeReleases can log anything.
    releasedGuid = Value(*nb, "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {releasedId}).AsString();
    // Version 102, build 7 and the release date are the parts from which the list test expects the
    // long version text to be built.
    nb->Execute2(QStringLiteral("update TB_DBSMRY set FN_VERSION=102, FN_BUILDNUM=7, "
                                "FD_RELDATE='2021-01-02 10:00:00' where FN_DBSID=?"),
                 {}, {releasedId});
    // No package is ever logged for this kenbase, so selecting it must empty the tree.
    unreleasedId = gNotebaseBM->NewKenbase(Path("kb/Unreleased.zkb"));
    // Another author's kenbase, registered here, with a package of its own.
    const QString foreign = Path("kb/Foreign.zkb");
    tlDocbaseTemplate::WriteTemplate(foreign);
    {
      // The inner block closes this connection before the file is handed to RegisterKenbase.
      TSqlDatabase db(foreign, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
      db.Execute2(
          QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FN_VERSION, "
                         "FG_VERGUID, FG_AUTHGUID, FC_AUTHOR) values (1, ?, 4, 'Foreign', 102, ?, ?, 'Bob')"),
          {}, {kForeignGuid, qvTypes::ToString(qvTypes::NewGuid()), kOtherAuth});
    }
    gNotebaseBM->RegisterKenbase(foreign, false);
    // This package must not turn up in the user's tree, and it must survive the deletions. The
    // delete test counts it at the end.
    Package(kForeignGuid, kfKFullPkg, 0, 5, 100, "foreign.zkp");

    MakeReleases();
    // A backup of the same kenbase, which the tree never shows.
    Package(releasedGuid, kfKBackup, 0, 14, 103, "r@20240305_140700.kbk");

    tlArcMgmtESFrm::RegisterSheet();
    TEditorBM::InitEditorBM(true);
  }
  void TearDown() override {
    // The sheet goes first, while the editor manager that closes it and the notebase it reads
    // still exist.
    CloseSheet();
    // Delivers the messages still queued before the managers go away. The limit of 1000 rounds
    // keeps a message that queues itself again from hanging the run, and the instance is looked up
    // anew in each round because it may be null.
    for (int i = 0; i < 1000 && TDelayedMsgMngr::Instance() && TDelayedMsgMngr::Instance()->Count() > 0; ++i)
      TDelayedMsgMngr::Instance()->Tick();
    TEditorBM::InitEditorBM(false);
    TNotebaseBM::InitNoteBM(false);
    // The tick source captured this fixture, so it is taken out before the fixture is destroyed.
    TArcMgmtESFrame::SetTickSource(nullptr);
    tlMetaRS::InitFieldCaptions(false);
  }

  QString Path(const QString& AName) const { return dir.filePath(AName); }
  QString Path(const char* AName) const { return Path(QString::fromUtf8(AName)); }
  // A logged package with its file on disk; its id.
  std::int64_t Package(const QString& ADbGuid, TTLFileType AKind, int AFromAv, int AToAv, int AToVer,
                       const char* AFile) {
    const QString file = Path(QStringLiteral("pkg/") + QString::fromUtf8(AFile));
    QFile f(file);
    // EXPECT, not ASSERT, because a fatal assertion can only return from a void function and this
    // one returns the id.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Seven bytes, which agrees with the FN_PKGSIZE of 7 in the row.
    f.write("package");
    f.close();
    // AFromAv of 0 stands for a package with no base, and both FN_FROMAV and FN_FROMVER are then
    // null. Otherwise the base version is 100, that of the full package. The version name and
    // build follow from AToVer: 102 gives V102 and build 3, 100 gives V100 and build 1.
    nb->Execute2(
        QStringLiteral("insert into TB_PACKLOG (FG_PKGGUID, FG_DBGUID, FC_NAME, FN_PKGTYPE, FN_FROMAV, "
                       "FN_TOAV, FN_FROMVER, FN_TOVER, FC_VERNAME, FN_BUILDNUM, FD_PACKDATE, FC_PKGFILE, "
                       "FN_PKGSIZE) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2024-03-05 14:07:00', ?, 7)"),
        {},
        {qvTypes::ToString(qvTypes::NewGuid()), ADbGuid, QString::fromUtf8(AFile), static_cast<int>(AKind),
         AFromAv == 0 ? TVariant::Null() : TVariant(AFromAv), AToAv,
         AFromAv == 0 ? TVariant::Null() : TVariant(100), AToVer,
         QStringLiteral("V") + QString::number(AToVer), AToVer - 99, file});
    // SQLite keeps the last rowid per connection, so this must run on nb straight after the
    // insert. The value serves as FN_PKGID from here on.
    return Value(*nb, "select last_insert_rowid()").AsInt64();
  }

  // The full package (alteration version 10) of the released kenbase and three
  // incrementals built on it, with their files.
  void MakeReleases() {
    // The incrementals start from alteration version 10, the one the full package ends at, so they
    // become its three children side by side, not a chain. A second call writes the same file
    // names again and replaces the four ids, so ids copied earlier no longer apply.
    full = Package(releasedGuid, kfKFullPkg, 0, 10, 100, "r_V1.00.zkp");
    incr1 = Package(releasedGuid, kfKDiffPkg, 10, 11, 101, "r_V1.01(V1.00).kpp");
    incr2 = Package(releasedGuid, kfKDiffPkg, 10, 12, 102, "r_V1.02(V1.00).kpp");
    incr3 = Package(releasedGuid, kfKDiffPkg, 10, 13, 103, "r_V1.03(V1.00).kpp");
  }

  // Returns null after a recorded failure, so callers check the result with ASSERT_NE before they
  // touch the sheet. Settle is part of opening, because the tree is filled by an idle pass and not
  // by OpenContent alone.
  TArcMgmtESFrame* OpenSheet() {
    sheet = dynamic_cast<TArcMgmtESFrame*>(EditorBM()->NewESFrame(ntKenPackage));
    EXPECT_NE(sheet, nullptr);
    if (!sheet) return nullptr;
    sheet->OpenContent(gNotebaseBM, 0);
    Settle();
    return sheet;
  }
  // Does nothing when no sheet was opened, and clears the pointer so that a second call cannot
  // close the same sheet twice.
  void CloseSheet() {
    if (sheet) EditorBM()->CloseESFrame(sheet);
    sheet = nullptr;
  }
  // The idle passes that let a requested reload run.
  void Settle() {
    // Each pass comes 150 ticks after the last. That is longer than the 110 ticks after which the
    // reload test sees a pending reload run.
    for (int i = 0; i < 2; ++i) {
      now += 150;
      sheet->IdleHandler(now);
    }
  }
  // The user picks the kenbase row of AId, and the tree follows.
  void SelectKenbase(std::int64_t AId) {
    const int row = sheet->dstDBList.FindRow(QStringLiteral("FN_DBSID"), TVariant(AId));
    ASSERT_GE(row, 0);
    sheet->grdDBList->setCurrentIndex(sheet->grdDBList->model()->index(row, 0));
    Settle();
  }
  // The user clicks the package AId in the tree.
  void SelectPackage(std::int64_t AId) {
    // A failed ASSERT here leaves only this helper, not the test that called it. FindRow gives a
    // negative row when the package is not in the dataset.
    const int row = sheet->dstPkgList.FindRow(QStringLiteral("FN_PKGID"), TVariant(AId));
    ASSERT_GE(row, 0);
    // The dataset is flat and the view is a tree, so the row number has to be turned into the
    // node's index first.
    sheet->tvPkgList->setCurrentIndex(sheet->FPkgModel->IndexOfRow(row));
    // Confirms that the dataset cursor followed the click, since the actions that come next work
    // on the current package.
    ASSERT_EQ(sheet->dstPkgList.FieldByName(QStringLiteral("FN_PKGID")).AsLargeInt(), AId);
  }
  // The tree as the view's model shows it: "id[child child] id".
  QString Tree(const QModelIndex& AParent = {}) const {
    // Walks the model depth first and reads each node's id through its dataset row. A full package
    // 5 with children 6, 7 and 8 comes out as 5[6 7 8], and a node without children gets no
    // brackets.
    QStringList parts;
    const TqvMemTreeModel& m = *sheet->FPkgModel;
    for (int r = 0; r < m.rowCount(AParent); ++r) {
      const QModelIndex i = m.index(r, 0, AParent);
      QString part = QString::number(
          sheet->dstPkgList
              .RowValue(m.ViewRowOf(i), sheet->dstPkgList.FieldByName(QStringLiteral("FN_PKGID")))
              .AsInt64());
      if (m.hasChildren(i)) {
        // A check hidden in the helper: each comparison of the tree text also demands that parents
        // are shown expanded.
        EXPECT_TRUE(sheet->tvPkgList->isExpanded(i));
        part += u'[' + Tree(i) + u']';
      }
      parts << part;
    }
    return parts.join(u' ');
  }
  // Keeps the order given, so the ids must be listed in ascending order to match LoggedIds, which
  // sorts them.
  QString Ids(std::initializer_list<std::int64_t> AIds) const {
    QStringList parts;
    for (std::int64_t id : AIds) parts << QString::number(id);
    return parts.join(u' ');
  }
  // The logged packages of the released kenbase, by id.
  QString LoggedIds() const {
    // Types 7 and 8 cover the full and incremental packages, so the backup logged for the same
    // kenbase is left out.
    QStringList ids;
    for (TSQLRower r : nb->GetRowSet(QStringLiteral("select FN_PKGID from TB_PACKLOG where FG_DBGUID='") +
                                     releasedGuid + QStringLiteral("' and FN_PKGTYPE in (7,8) order by 1")))
      ids << QString::number(r.FVI(0));
    return ids.join(u' ');
  }
  QString FileOf(std::int64_t AId) const {
    return Value(*nb, "select FC_PKGFILE from TB_PACKLOG where FN_PKGID=?", {AId}).AsString();
  }
  // Returns the entire log, or an empty string when it cannot be opened. Tests that care about new
  // entries note the length first and look only at the text after it.
  static QString LogText() {
    QFile f(logger().LogFileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Declared first and so destroyed last: the folder is removed after the other members are gone,
  // and after TearDown has disconnected the notebase.
  QTemporaryDir dir;
  FakeEditorSite site;
  // Stands in for the message boxes: it replies from answers, records what was asked in boxes, and
  // runs onBox while a question is up.
  RecordingPresenter presenter;
  TSqlDatabase* nb = nullptr;
  std::int64_t releasedId = 0, unreleasedId = 0;
  QString releasedGuid;
  std::int64_t full = 0, incr1 = 0, incr2 = 0, incr3 = 0;
  std::int64_t now = 1000000;
  // Closed through the editor manager in CloseSheet, never deleted here.
  TArcMgmtESFrame* sheet = nullptr;
};

TEST_F(ArcMgmtTest, ListsOnlyTheLocalAuthorsKenbases) {
  EXPECT_NE(TToolSheetFrame::ToolSheetClasses()[ntKenPackage], nullptr);
  // More rows of kind 4: the local author in another case (still the user's), another
  // author, an empty and a malformed author, and one that tries to widen the condition.
  const char* authors[] = {"{aaaaaaaa-2222-3333-4444-555555555555}", "{BBBBBBBB-2222-3333-4444-555555555555}",
                           "", "not-a-guid", "x' or '1'='1"};
  // Numbers the rows Extra 1 to Extra 5 in the order of authors, so the name alone tells which
  // author text got through.
  int n = 0;
  for (const char* a : authors)
    nb->Execute2(
        QStringLiteral("insert into TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) "
                       "values (?, 4, ?, ?)"),
        {},
        {qvTypes::ToString(qvTypes::NewGuid()), QStringLiteral("Extra %1").arg(++n), QString::fromUtf8(a)});

  ASSERT_NE(OpenSheet(), nullptr);
  EXPECT_EQ(sheet->DocType(), ntKenPackage);
  EXPECT_FALSE(sheet->IsEmpty());
  EXPECT_FALSE(sheet->Modified());
  QStringList names;
  for (int r = 0; r < sheet->dstDBList.ViewCount(); ++r)
    names << sheet->dstDBList.FieldByName(QStringLiteral("FC_NAME"))
                 .ValueOf(sheet->dstDBList.ViewRecord(r))
                 .AsString();
  // Of the five extra rows only the first, with the lower-case GUID, may appear. If the quoted
  // text of the fifth were run as part of the condition, the other rows would be listed too.
  EXPECT_EQ(names, (QStringList{"Released", "Unreleased", "Extra 1"}));

  // The columns in the sheet's order with its captions; the type as text, the long version.
  QHeaderView* header = sheet->grdDBList->horizontalHeader();
  QStringList captions;
  // Goes by visual position and skips hidden sections, because the order on screen can differ from
  // the model's column order.
  for (int v = 0; v < header->count(); ++v)
    if (!header->isSectionHidden(header->logicalIndex(v)))
      captions << sheet->grdDBList->model()->headerData(header->logicalIndex(v), Qt::Horizontal).toString();
  EXPECT_EQ(captions, (QStringList{"Name", "Docbase Type", "Version", "Author", "Email", "WebSite",
                                   "File Name", "Remark"}));
  // The cell holds the type as a number and the column's delegate turns it into text, so the
  // delegate is asked for the caption instead of the model.
  const QModelIndex type = sheet->grdDBList->model()->index(0, sheet->grdDBList->ModelColumnOf("FN_DBTYPE"));
  const auto* d = dynamic_cast<const QStyledItemDelegate*>(sheet->grdDBList->itemDelegateForIndex(type));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->displayText(type.data(), QLocale::c()), TTLFileTypeHelper::Caption(kfKenBase));
  // Read from the current record, which is the first one, Released, right after opening.
  EXPECT_EQ(sheet->dstDBList.FieldByName(QStringLiteral("FC_VERSION")).AsString(),
            TTessaloon::LongVerStr(102, 7, QDate(2021, 1, 2)));

  // "Locate": the data file, absolute, shown in the file manager.
  RecordingDesktop desktop;
  sheet->actLocateDbFile->trigger();
  EXPECT_EQ(desktop.calls,
            QStringList{QStringLiteral("show ") + QFileInfo(Path("kb/Released.zkb")).absoluteFilePath()});
}

TEST_F(ArcMgmtTest, NeedsTheNotebase) {
  // The frame is created directly here, since OpenSheet needs a connected notebase and the
  // exception is expected from the creation itself.
  gNotebaseBM->DisconnectDocbase();
  TTabSheet tab;
  EXPECT_EQ(MessageOf([&] { TESFrame::ClassOf<TArcMgmtESFrame>(&tab); }),
            QStringLiteral("EVerifyException:FMainDB is nil!"));
}

TEST_F(ArcMgmtTest, ShowsTheReleasesAsATreeAndReloadsLater) {
  ASSERT_NE(OpenSheet(), nullptr);
  EXPECT_EQ(Tree(), QStringLiteral("%1[%2 %3 %4]").arg(full).arg(incr1).arg(incr2).arg(incr3));
  const TqvMemTreeModel& m = *sheet->FPkgModel;
  QStringList captions;
  for (int c = 0; c < m.columnCount(); ++c) captions << m.headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(captions, (QStringList{"Name", "Package Type", "Version Name", "Version", "Build Num",
                                   "Create Date", "File Name"}));
  const QModelIndex fullNode = m.index(0, 0);
  // Row 1 is the second child, incr2, whose version 102 is shown as V1.02.
  const QModelIndex incrNode = m.index(1, 0, fullNode);
  // Reads a whole line of the tree: the index of each column is rebuilt from the node's row and
  // parent.
  auto cells = [&](const QModelIndex& ANode) {
    QStringList out;
    for (int c = 0; c < m.columnCount(); ++c)
      out << m.index(ANode.row(), c, ANode.parent()).data().toString();
    return out;
  };
  EXPECT_EQ(cells(fullNode), (QStringList{"r_V1.00.zkp", TTLFileTypeHelper::Caption(kfKFullPkg), "V100",
                                          "V1.00", "1", "2024-03-05 14:07", Path("pkg/r_V1.00.zkp")}));
  EXPECT_EQ(cells(incrNode)[1], TTLFileTypeHelper::Caption(kfKDiffPkg));
  EXPECT_EQ(cells(incrNode)[3], "V1.02");
  EXPECT_TRUE(sheet->actDelPkg->isEnabled());

  // Moving to the kenbase without a release: the tree waits for the idle pass, then
  // empties, and nothing can be deleted.
  const int row = sheet->dstDBList.FindRow(QStringLiteral("FN_DBSID"), TVariant(unreleasedId));
  // Done by hand and not with SelectKenbase, which would run the idle passes and hide the waiting
  // state examined next.
  sheet->grdDBList->setCurrentIndex(sheet->grdDBList->model()->index(row, 0));
  EXPECT_NE(sheet->FReloadFlag, 0);
  // No time has passed yet, and after 50 ticks it is still too early, so the old tree with its one
  // root stays. At 110 ticks the handler reports that it did the work.
  EXPECT_FALSE(sheet->IdleHandler(now));
  now += 50;
  EXPECT_FALSE(sheet->IdleHandler(now));
  EXPECT_EQ(m.rowCount(), 1);
  now += 60;
  EXPECT_TRUE(sheet->IdleHandler(now));
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_EQ(sheet->dstPkgList.RecordCount(), 0);
  EXPECT_FALSE(sheet->actDelPkg->isEnabled());
  // Called directly because triggering a disabled action does nothing in Qt, and the guard inside
  // the method would go untested.
  EXPECT_ANY_THROW(sheet->actDelPkgExecute());  // refused with a beep, no question
  EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(ArcMgmtTest, AKenbaseWithAMalformedGuidShowsNoPackages) {
  // Its packages carry the same text: the text is checked before it is used at all.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FG_DBGUID='not-a-guid' where FN_DBSID=?"), {},
               {releasedId});
  nb->Execute2(QStringLiteral("update TB_PACKLOG set FG_DBGUID='not-a-guid'"));
  ASSERT_NE(OpenSheet(), nullptr);
  // Shows that the tree is empty for the kenbase with the bad GUID, and not because another row
  // became current.
  EXPECT_EQ(sheet->dstDBList.FieldByName(QStringLiteral("FC_NAME")).AsString(), "Released");
  EXPECT_EQ(sheet->FPkgModel->rowCount(), 0);
  EXPECT_TRUE(LogText().contains(QStringLiteral("The kenbase Released has no valid GUID")));
}

TEST_F(ArcMgmtTest, DeletesAPackageAfterThoseBuiltOnIt) {
  struct TCase {
    const char* Name;
    int Package;  // 0 full, 1..3 incrementals
    int Answer;
    const char* Question;
    std::vector<int> Deleted;  // in deletion order
  };
  // Package and Deleted index the same arrays, ids and files, so one number stands for a row and
  // its file. For the full package the expected order is 3, 2, 1, 0: the newest incremental first
  // and the base last, so no incremental is left without its base at any step.
  const TCase cases[] = {
      {"full, No",
       0,
       IDNO,
       "Deleting a full package will delete all differential packages that depend on it at the same time.\r\n"
       "Are you sure you want to delete it?",
       {}},
      {"incremental", 2, IDYES, "Delete record?", {2}},
      {"full",
       0,
       IDYES,
       "Deleting a full package will delete all differential packages that depend on it at the same time.\r\n"
       "Are you sure you want to delete it?",
       {3, 2, 1, 0}},
  };
  // The order of the row deletions, as the database sees it.
  nb->Execute2(QStringLiteral("create temp table DelLog (FN_PKGID integer)"));
  // A temporary trigger belongs to its connection, so it sees the sheet's deletions because they
  // run on the notebase's own connection. It also fires for deletions made by the test.
  nb->Execute2(
      QStringLiteral("create temp trigger DelLogTrg after delete on TB_PACKLOG "
                     "begin insert into DelLog values (old.FN_PKGID); end"));
  const QString files[] = {Path("pkg/r_V1.00.zkp"), Path("pkg/r_V1.01(V1.00).kpp"),
                           Path("pkg/r_V1.02(V1.00).kpp"), Path("pkg/r_V1.03(V1.00).kpp")};
  ASSERT_NE(OpenSheet(), nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the full package and all three incrementals.
    nb->Execute2(QStringLiteral("delete from TB_PACKLOG where FG_DBGUID=? and FN_PKGTYPE in (7,8)"), {},
                 {releasedGuid});
    // Writes the files again under the same names, which is why files can be set once before the
    // loop while ids is filled in each round.
    MakeReleases();
    // The rows were changed behind the sheet's back, so a reload is requested and then run before
    // the tree is compared.
    sheet->NeedReload();
    Settle();
    ASSERT_EQ(Tree(), QStringLiteral("%1[%2 %3 %4]").arg(full).arg(incr1).arg(incr2).arg(incr3));
    // Setting up the case deleted rows as well and the trigger logged them. Without this the log
    // would not hold the sheet's deletions alone.
    nb->Execute2(QStringLiteral("delete from temp.DelLog"));
    const std::int64_t ids[] = {full, incr1, incr2, incr3};
    const std::int64_t id = ids[c.Package];
    SelectPackage(id);
    presenter.boxes.clear();
    presenter.answers = {c.Answer};
    sheet->actDelPkg->trigger();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, QString::fromUtf8(c.Question));
    QStringList deleted;
    for (TSQLRower r : nb->GetRowSet(QStringLiteral("select FN_PKGID from temp.DelLog order by rowid")))
      deleted << QString::number(r.FVI(0));
    QStringList expected;
    for (int p : c.Deleted) expected << QString::number(ids[p]);
    EXPECT_EQ(deleted, expected);
    // Each deleted package's file is gone; every other file stays.
    const std::set<int> gone(c.Deleted.begin(), c.Deleted.end());
    // For the incremental case only file 2 may be missing, while files 0, 1 and 3 must still be
    // there.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(QFile::exists(files[p]), gone.count(p) == 0) << p;
  }
  // The last case deletes the full package with its incrementals, so nothing of this kenbase's
  // releases remains.
  EXPECT_EQ(LoggedIds(), QString());
  EXPECT_EQ(sheet->FPkgModel->rowCount(), 0);
  EXPECT_FALSE(sheet->actDelPkg->isEnabled());
  // The other kenbase's package and the backup stay, with their files.
  EXPECT_EQ(Value(*nb, "select count(*) from TB_PACKLOG").AsInt64(), 2);
  EXPECT_TRUE(QFile::exists(Path("pkg/foreign.zkp")));
  EXPECT_TRUE(QFile::exists(Path("pkg/r@20240305_140700.kbk")));
}

TEST_F(ArcMgmtTest, AReloadDuringTheQuestionStillDeletesThePackageAsked) {
  ASSERT_NE(OpenSheet(), nullptr);
  SelectPackage(incr2);
  // The reload puts the cursor back on the full package while the box is up.
  presenter.onBox = [this] {
    // The sheet marks itself busy while it waits for the answer, and the mark must be gone once
    // the deletion ends.
    EXPECT_TRUE(sheet->property("busy").toBool());
    sheet->_ReloadPackageTree();
  };
  presenter.answers = {IDYES};
  sheet->actDelPkg->trigger();
  EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("Delete record?"));
  // Exactly incr2 is missing, so the id was taken before the question. Reading the current record
  // afterwards would have hit the full package and taken the incrementals with it.
  EXPECT_EQ(LoggedIds(), Ids({full, incr1, incr3}));
  EXPECT_FALSE(sheet->property("busy").toBool());
}

TEST_F(ArcMgmtTest, APackageFileThatCannotBeDeletedStillLosesItsRowAndIsLogged) {
  // One file is gone already; another is refused (a folder that is not empty stands
  // where the file was).
  ASSERT_TRUE(QFile::remove(Path("pkg/r_V1.01(V1.00).kpp")));
  ASSERT_TRUE(QFile::remove(Path("pkg/r_V1.02(V1.00).kpp")));
  ASSERT_TRUE(QDir().mkpath(Path("pkg/r_V1.02(V1.00).kpp/inside")));
  ASSERT_NE(OpenSheet(), nullptr);
  const auto logBefore = LogText().size();
  for (std::int64_t id : {incr1, incr2}) {
    SelectPackage(id);
    presenter.answers = {IDYES};
    sheet->actDelPkg->trigger();
  }
  EXPECT_EQ(LoggedIds(), Ids({full, incr3}));
  const QString added = LogText().mid(logBefore);
  EXPECT_TRUE(
      added.contains(Path("pkg/r_V1.01(V1.00).kpp") + QStringLiteral(" was not deleted: it does not exist")))
      << added.toStdString();
  // A missing file and one that the system refuses to delete are logged with different words, and
  // neither keeps the row alive.
  EXPECT_TRUE(added.contains(Path("pkg/r_V1.02(V1.00).kpp") + QStringLiteral(" could not be deleted")))
      << added.toStdString();
  // No idle pass is run here, so the tree has to be up to date as soon as the action returns.
  EXPECT_EQ(Tree(), QStringLiteral("%1[%2]").arg(full).arg(incr3));
}

TEST_F(ArcMgmtTest, DeletesOnlyAPackageFileOfItsKindOutsideTheDocbases) {
  // A relative name lies in the package folder (the notebase's folder + "/KBRel"); only
  // a file with the package kind's extension that no docbase uses is deleted.
  const QString pkgFolder = TTLFileTypeHelper::DefaultFolder(kfKDiffPkg);
  // Compared as canonical paths, so that a symbolic link in the temporary folder's path makes no
  // difference.
  ASSERT_EQ(QFileInfo(pkgFolder).canonicalFilePath(), QFileInfo(Path("KBRel")).canonicalFilePath());
  ASSERT_TRUE(QDir().mkpath(Path("cwd")));
  const QString cwdBefore = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Path("cwd")));
  // The working directory belongs to the whole process. The guard puts it back even when a failed
  // ASSERT leaves the test early.
  const auto restoreCwd = qScopeGuard([&] { QDir::setCurrent(cwdBefore); });
  // A registered kenbase whose data file carries the package extension.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_DBFILE='pkg/Trap.kpp' where FN_DBSID=?"), {},
               {unreleasedId});

  struct TCase {
    const char* Name;
    const char* Stored;  // FC_PKGFILE; "~/" stands for the test's folder
    const char* OnDisk;  // the file that exists, under the test's folder
    // Speaks of the file alone: the package's row is deleted in each case.
    bool Deleted;
    const char* Logged;  // after the resolved name
  };
  // Relative names start from the package folder, so ../Notes.znb climbs out of KBRel to the
  // notebase itself, and the file that exists only under cwd is reported as missing.
  const TCase cases[] = {
      {"relative, in the package folder", "r_V1.04(V1.00).kpp", "KBRel/r_V1.04(V1.00).kpp", true, nullptr},
      {"relative, only in the working directory", "r_V1.05(V1.00).kpp", "cwd/r_V1.05(V1.00).kpp", false,
       " was not deleted: it does not exist"},
      {"the notebase", "~/Notes.znb", "Notes.znb", false, " was not deleted: it is not a"},
      {"the notebase, relative", "../Notes.znb", "Notes.znb", false, " was not deleted: it is not a"},
      {"another extension", "~/pkg/notes.txt", "pkg/notes.txt", false, " was not deleted: it is not a"},
      {"a kenbase's data file", "~/pkg/Trap.kpp", "pkg/Trap.kpp", false,
       " was not deleted: it is the data file of a docbase"},
  };
  std::vector<std::int64_t> ids;
  int toAv = 20;
  for (const TCase& c : cases) {
    const QString onDisk = Path(c.OnDisk);
    // Notes.znb exists already and is the open notebase, so it must not be overwritten with the
    // dummy content.
    if (!QFile::exists(onDisk)) {
      QFile f(onDisk);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("data");
    }
    QString stored = QString::fromUtf8(c.Stored);
    if (stored.startsWith(QStringLiteral("~/"))) stored = Path(stored.mid(2));
    // Package always stores an absolute path under pkg, so the row is first made with a
    // placeholder and then given the name of the case. The rising toAv, from 21 on, keeps the
    // versions apart.
    ids.push_back(Package(releasedGuid, kfKDiffPkg, 10, ++toAv, 104, "placeholder.kpp"));
    nb->Execute2(QStringLiteral("update TB_PACKLOG set FC_PKGFILE=? where FN_PKGID=?"), {},
                 {stored, ids.back()});
  }
  ASSERT_NE(OpenSheet(), nullptr);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    const auto logBefore = LogText().size();
    SelectPackage(ids[i]);
    presenter.answers = {IDYES};
    sheet->actDelPkg->trigger();
    EXPECT_EQ(Value(*nb, "select count(*) from TB_PACKLOG where FN_PKGID=?", {ids[i]}).AsInt64(), 0);
    EXPECT_EQ(QFile::exists(Path(c.OnDisk)), !c.Deleted);
    const QString added = LogText().mid(logBefore);
    if (c.Logged) {
      const QString stored = QString::fromUtf8(c.Stored);
      // Works out the full name the log should show. For ../Notes.znb, cleanPath drops the KBRel
      // step and leaves the path of the notebase.
      const QString resolved = stored.startsWith(QStringLiteral("~/"))
                                   ? Path(stored.mid(2))
                                   : QDir::cleanPath(pkgFolder + u'/' + stored);
      EXPECT_TRUE(added.contains(resolved + QString::fromUtf8(c.Logged))) << added.toStdString();
    } else {
      // A deletion that worked must leave no message about the package file.
      EXPECT_FALSE(added.contains(QStringLiteral("The package file"))) << added.toStdString();
    }
  }
  // The notebase is still what it was.
  EXPECT_EQ(LoggedIds(), Ids({full, incr1, incr2, incr3}));
}

TEST_F(ArcMgmtTest, AssigningANewDataFileWritesOnlyTheFileName) {
  ASSERT_NE(OpenSheet(), nullptr);
  SelectPackage(incr2);
  // FC_PKGFILE is left out on purpose. The alteration version and the update time are included, so
  // the comparison also proves that assigning a file does not stamp the row.
  const QString columns = QStringLiteral(
      "select FG_PKGGUID, FG_DBGUID, FC_NAME, FC_NAME2, FN_PKGTYPE, FN_FROMAV, FN_TOAV, FN_FROMVER, "
      "FN_TOVER, "
      "FG_VERGUID, FC_VERNAME, FN_BUILDNUM, FD_PACKDATE, FN_PKGSIZE, FC_REMARK, FN_ALTVER, FD_CREATION, "
      "FD_UPDATION "
      "from TB_PACKLOG where FN_PKGID=?");
  // The bound of 18 is the number of columns selected above and has to change with that list.
  // Nulls get a text of their own so that a null turned into an empty string is noticed.
  auto row = [&](std::int64_t AId) {
    QStringList values;
    for (TSQLRower r : nb->GetRowSet(columns, {AId}))
      for (int c = 0; c < 18; ++c) values << (r.FieldNull(c) ? QStringLiteral("<null>") : r.FVS(c));
    return values;
  };
  const QStringList before = row(incr2);
  RecordingDesktop desktop;

  // A cancelled picker changes nothing.
  sheet->actAssignPkgFile->trigger();
  // The recorded call holds the filter and the start folder, both taken from the kind of the
  // selected package. With nothing chosen, the fake picker acts as cancelled.
  const QString picker = QStringLiteral("selectfile ") + TTLFileTypeHelper::Filter(kfKDiffPkg) + u'|' +
                         TTLFileTypeHelper::DefaultFolder(kfKDiffPkg) + u'|';
  EXPECT_EQ(desktop.calls, QStringList{picker});
  EXPECT_EQ(FileOf(incr2), Path("pkg/r_V1.02(V1.00).kpp"));

  // The folder moved is never created, so the chosen name is stored without the file having to
  // exist.
  desktop.chosen = Path("moved/r_V1.02(V1.00).kpp");
  sheet->actAssignPkgFile->trigger();
  EXPECT_EQ(FileOf(incr2), desktop.chosen);
  EXPECT_EQ(row(incr2), before);
  EXPECT_FALSE(sheet->Modified());
  // The dataset shows the new name too, without a reload.
  EXPECT_EQ(sheet->dstPkgList.FieldByName(QStringLiteral("FC_PKGFILE")).AsString(), desktop.chosen);
  // An edit left pending is what the sheet's Save posts.
  sheet->dstPkgList.Edit();
  // Unlike the assign action, typing into the field leaves the edit pending: the database keeps
  // the chosen name until SaveToDB posts it.
  sheet->dstPkgList.FieldByName(QStringLiteral("FC_PKGFILE")).SetAsString(Path("typed.kpp"));
  EXPECT_TRUE(sheet->Modified());
  EXPECT_EQ(FileOf(incr2), desktop.chosen);
  sheet->SaveToDB();
  EXPECT_FALSE(sheet->Modified());
  EXPECT_EQ(FileOf(incr2), Path("typed.kpp"));
  EXPECT_EQ(row(incr2), before);
  // "Locate" shows the file name.
  desktop.calls.clear();
  sheet->actLocatePkgFile->trigger();
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("show ") + Path("typed.kpp")});
  // A relative name is shown in the package folder, not the working directory.
  nb->Execute2(QStringLiteral("update TB_PACKLOG set FC_PKGFILE='typed.kpp' where FN_PKGID=?"), {}, {incr2});
  // The row was changed directly in the database, so the sheet must read it again. The reload
  // moves the cursor to the full package, hence the new selection.
  sheet->_ReloadPackageTree();
  SelectPackage(incr2);
  desktop.calls.clear();
  sheet->actLocatePkgFile->trigger();
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("show ") +
                                       TTLFileTypeHelper::DefaultFolder(kfKDiffPkg) + "/typed.kpp"});
}

}  // namespace
