// The docbase administration sheet, offscreen, on a notebase made from the template with
// one kenbase of its own (the author copied from the notebase) and one registered kenbase
// of another author: what may be edited on each row, saving (into the notebase, and into
// the kenbase file only for the user's own kenbase), the brief, the deferred detail
// synchronisation, the grid and AM_GoToRow.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <atomic>

#include "../editors/EditorsTestUtil.h"
#include "LocalHttpServer.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "stores/qvZipArchive.h"
#include "tlAdminIntf.h"
#include "tlDBMaintBM.h"
#include "tlDBStatInfoFm.h"
#include "tlDocbaseMgmtESFrm.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlFileHelper.h"
#include "tlKenbaseBM.h"
#include "tlMainBgEng.h"
#include "tlMetaRS.h"
#include "tlMiniRVEdtr.h"
#include "tlNotebaseBM.h"
#include "tlPackParamFm.h"
#include "tlSaveDBFm.h"
#include "tlToolSheetFrm.h"
#include "tlUniRowId.h"
#include "tlUpdateFm.h"
#include "ui/qvEhLib.h"
#include "ui/qvVCLUtils.h"
#include "values/qvDynVars.h"

namespace {

const QString kNoteGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
// The hex letters matter here. The ownership test stores this same value in lower case in the
// kenbase's row and still expects a match, which a GUID made of digits alone could not show.
const QString kAuthGuid = QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}");
const QString kOtherAuth = QStringLiteral("{BBBBBBBB-2222-3333-4444-555555555555}");
const QString kForeignGuid = QStringLiteral("{CCCCCCCC-2222-3333-4444-555555555555}");

// Reads one value straight from a database, so a test sees what was really stored. Field below
// reads the sheet's edit buffer instead, and the two differ as long as an edit is not posted.
// Arguments are bound to the question marks.
TVariant Value(TSqlDatabase& ADb, const QString& ASql, const TVarRecs& AArgs = {}) {
  return ADb.QueryValue(ASql, {}, true, AArgs);
}

// A file that cannot be opened gives an empty array. Two reads of a missing file therefore compare
// equal, which the test on the foreign kenbase needs for a "-wal" file that may not exist.
QByteArray Bytes(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records what reaches a message target ("KenTreeFrame", "MainForm"); the tree's part
// makes the anchor as the knowledge tree would (a kenbase anchor with the database's
// reference).
class Recorder final : public QObject, public IMsgReceiver {
 public:
  // The target is registered for the life of the object, so a block scope decides which messages a
  // test catches. The name is kept because the destructor unregisters by name.
  explicit Recorder(const QString& AName) : FName(AName) { qvGenMsg::RegMsgTarget(AName, this); }
  ~Recorder() override { qvGenMsg::UnregMsgTarget(FName); }
  // Returns true for each message, known or not. A message other than the anchor request is noted
  // as its number in hex, which is how the restart test comes to expect "83c2".
  bool DispatchMsg(TMessage& AMsg) override {
    if (AMsg.Msg == 0x8336) {
      const TGenMessage gm = TGenMessage::From(AMsg);
      TqvGuard guard;
      gm.GuardBy(guard);
      // The last word tells whether the sender passed a Node object. A kenbase "New" sent with
      // AttachPos 4 and no node gives "anchor {guid} New 4 -".
      received << QStringLiteral("anchor %1 %2 %3 %4")
                      .arg(gm.PVS(QStringLiteral("FG_DBGUID")), gm.PVS(QStringLiteral("FC_NAME")),
                           QString::number(gm.PVI(QStringLiteral("AttachPos"))),
                           gm.Params->GetObject(QStringLiteral("Node")) ? QStringLiteral("node") : QStringLiteral("-"));
      // The node row stands in for the anchor the tree would make. Its FC_XDATA holds
      // "|RefUri={guid}/0|", and after this insert the creating test expects a second
      // _CreateAnchor call to ask nothing.
      gNotebaseBM->Docbase()->Execute2(
          QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX, FC_XDATA) values (0, ?, 23, ?)"),
          {}, {gm.PVS(QStringLiteral("FC_NAME")), QStringLiteral("|RefUri=") + gm.PVS(QStringLiteral("FG_DBGUID")) +
                                                      QStringLiteral("/0|")});
    } else {
      received << QString::number(AMsg.Msg, 16);
    }
    return true;
  }
  QStringList received;

 private:
  QString FName;
};

// Base fixture with three docbases: the notebase as row 1, the user's own kenbase as ownId and
// another author's as foreignId. Tests drive the sheet through its widgets and idle handler on a
// simulated clock, then compare its buffer with the notebase and the kenbase files.
class DocbaseMgmtTest : public ::testing::Test {
 protected:
  // The order follows the dependencies. The notebase must be connected before kenbases can be
  // created or registered in it, and the sheet's class is registered before OpenSheet asks the
  // editor module for one.
  void SetUp() override {
    // The sheet takes its time from the member now, so delays pass only when a test moves it on.
    // The lambda holds this, so TearDown has to take it out again before the fixture goes.
    TDocbaseMgmtESFrame::SetTickSource([this] { return now; });
    tlMetaRS::InitFieldCaptions(true);
    TNotebaseBM::InitNoteBM(true);
    ASSERT_NE(gNotebaseBM, nullptr);
    ASSERT_TRUE(QDir().mkpath(Path("kb")));
    OpenNotebase(Path("Notes.znb"), kNoteGuid, kAuthGuid);

    ownId = gNotebaseBM->NewKenbase(Path("kb/Own.zkb"));
    // NewKenbase returns only the row's id. The GUID it gave the kenbase is read back from the
    // row, since tests later open the kenbase's module by that GUID.
    ownGuid = Value(*nb, "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString();
    // A kenbase made by someone else, registered here.
    const QString foreign = Path("kb/Foreign.zkb");
    MakeForeignKenbase(foreign, kForeignGuid, QStringLiteral("Foreign"));
    // The second argument is the read-only flag of the registration. It is false here, and the
    // restart test finds 0 stored; the release tests pass true and find the flag set.
    foreignId = gNotebaseBM->RegisterKenbase(foreign, false);

    tlDocbaseMgmtESFrm::RegisterSheet();
    TEditorBM::InitEditorBM(true);
    site.window.show();
  }
  // Takes things down against the order of SetUp. The sheet has to close while the editor module
  // still exists, because CloseSheet goes through it, and the notebase module goes after the sheet
  // that is bound to it.
  void TearDown() override {
    TDocbaseMgmtESFrame::SetSaveDBDialog(nullptr);
    // Must come before the delayed messages are run off and before InitEditorBM(false). It does
    // nothing when the test has closed its sheet already.
    CloseSheet();
    // Delayed messages of this test are not left for the next one.
    for (int i = 0; i < 1000 && TDelayedMsgMngr::Instance() && TDelayedMsgMngr::Instance()->Count() > 0; ++i)
      TDelayedMsgMngr::Instance()->Tick();
    TEditorBM::InitEditorBM(false);
    TNotebaseBM::InitNoteBM(false);
    TDocbaseMgmtESFrame::SetTickSource(nullptr);
    tlMetaRS::InitFieldCaptions(false);
  }

  QString Path(const QString& AName) const { return dir.filePath(AName); }
  // A new notebase from the template, open in the notebase module, whose user is the
  // author AAuthGuid.
  void OpenNotebase(const QString& AFile, const QString& AGuid, const QString& AAuthGuid) {
    // Writes an unused template file first and connects to it, then RegisterSelf fills in the
    // summary that makes it this user's notebase. Until then the file has no identity or author to
    // compare kenbases with.
    tlDocbaseTemplate::WriteTemplate(AFile);
    gNotebaseBM->ConnectDocbase(AFile, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), AGuid);
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FN_LCID"), 1033);
    // Versions are whole numbers in hundredths: 100 is shown as V1.00, 105 as V1.05 and 9999 as
    // V99.99.
    summary.SetValue(QStringLiteral("FN_VERSION"), 100);
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), AAuthGuid);
    summary.SetValue(QStringLiteral("FC_AUTHOR"), QStringLiteral("Ada"));
    summary.SetValue(QStringLiteral("FC_AUTHEMAIL"), QStringLiteral("ada@example.org"));
    summary.SetValue(QStringLiteral("FC_AUTHTELE"), QStringLiteral("555"));
    gNotebaseBM->RegisterSelf(summary);
    // A borrowed pointer into the notebase module. It has to be taken anew each time a notebase is
    // opened, since the release tests end the module and start another, after which the old
    // pointer no longer holds.
    nb = gNotebaseBM->Docbase();
  }
  // A kenbase file made by someone else (author Bob), not registered.
  static void MakeForeignKenbase(const QString& AFile, const QString& AGuid, const QString& AName) {
    // The file is filled through its own connection and not through the notebase module, so the
    // local author never gets into it. The connection is local and is gone on return, before the
    // file is registered or packed.
    tlDocbaseTemplate::WriteTemplate(AFile);
    TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // A docbase describes itself in row 1 of its own TB_DBSMRY, while a notebase lists it under
    // another id. Type 4 is what the grid shows as a kenbase, and 102 gives V1.02.
    db.Execute2(
        QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FN_VERSION, "
                       "FG_VERGUID, FG_AUTHGUID, FC_AUTHOR) values (1, ?, 4, ?, 102, ?, ?, 'Bob')"),
        {}, {AGuid, AName, qvTypes::ToString(qvTypes::NewGuid()), kOtherAuth});
  }
  // A full package (kfKFullPkg) or backup (kfKBackup) of AFile into the folder "out".
  QString Pack(const QString& AFile, TTLFileType AKind, const QString& AName) {
    // Builds the parameter record by hand where the program would use the dialog, and returns the
    // full path of the package. The folder may be there from an earlier call, as mkpath also
    // succeeds then.
    TPackParamFormRec p;
    p.CurDBF = AFile;
    p.ToBackup = AKind == kfKBackup;
    p.PackType = AKind;
    p.DestFld = Path("out");
    p.PackFile = AName;
    EXPECT_TRUE(QDir().mkpath(p.DestFld));
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateFullPackage(p);
    return p.FullDestName();
  }
  // Counts the notebase's own row too, so the fixture starts at 3 and one new kenbase makes it 4.
  std::int64_t RowCount() { return Value(*nb, "select count(*) from TB_DBSMRY").AsInt64(); }
  // The row shown in the detail pages, which is not always the row marked in the grid: the pages
  // follow the grid with a delay.
  std::int64_t CurId() { return sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(); }
  void FailCopyIntoKenbase(RecordingPresenter& APresenter);
  QString KenbaseName();

  // The sheet as the tool tree opens it: made by the tool-sheet host, bound to the notebase.
  TDocbaseMgmtESFrame* OpenSheet() {
    TESFrame* s = EditorBM()->NewESFrame(ntDocbaseMgmt);
    sheet = dynamic_cast<TDocbaseMgmtESFrame*>(s);
    EXPECT_NE(sheet, nullptr);
    if (!sheet) return nullptr;
    // The content is opened first and the sheet made active after it. The Settle that follows lets
    // the first synchronisation run, so a test starts with the pages already on a row.
    sheet->OpenContent(gNotebaseBM, 0);
    EditorBM()->SetActiveESFrame(sheet);
    Settle();
    return sheet;
  }
  // Drops the pointer whatever CloseESFrame answers, so a later OpenSheet starts afresh. A null
  // sheet is accepted, which lets TearDown call it without knowing what the test did.
  void CloseSheet() {
    if (sheet) EditorBM()->CloseESFrame(sheet);
    sheet = nullptr;
  }
  // The idle passes that let a requested synchronisation run.
  void Settle() {
    sheet->IdleHandler(now);
    now += 100;
    sheet->IdleHandler(now);
  }
  // Looks in the view as it is sorted at that moment, so a row number must not be kept across a
  // sort or a save. An id that is not listed gives -1.
  int GridRowOf(std::int64_t AId) const {
    return sheet->dstDbNav.FindRow(QStringLiteral("FN_DBSID"), TVariant(AId));
  }
  // The user picks the row of AId in the grid, and the pages follow.
  void Select(std::int64_t AId) {
    const int row = GridRowOf(AId);
    ASSERT_GE(row, 0);
    sheet->grdDbNav->setCurrentIndex(sheet->grdDbNav->model()->index(row, 0));
    Settle();
    ASSERT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), AId);
  }
  // Uses key events and not setText, so the edit passes through the field as a user's typing does
  // and puts the dataset into edit mode. The selection makes the first key replace the old text.
  void Type(QLineEdit* AEdit, const QString& AText) {
    AEdit->setFocus();
    AEdit->selectAll();
    QTest::keyClicks(AEdit, AText);
  }
  TVariant Field(const char* AName) {
    return sheet->dstDocbase.FieldByName(QString::fromLatin1(AName)).AsVariant();
  }

  // Declared first and so destroyed last among these members: the folder with the databases is
  // removed after the window and the rest are gone.
  QTemporaryDir dir;
  FakeEditorSite site;
  TSqlDatabase* nb = nullptr;
  std::int64_t ownId = 0;
  std::int64_t foreignId = 0;
  QString ownGuid;
  // The simulated clock in milliseconds. Settle moves it on by 100, and the delay test moves it by
  // 99 and then 1 to meet the limit exactly.
  std::int64_t now = 1000000;
  TDocbaseMgmtESFrame* sheet = nullptr;
  // Set by FailCopyIntoKenbase: the name in the kenbase file before the failed copy, for comparing
  // later that the failed attempts wrote nothing.
  QString kenbaseBefore;
};

// Checks the path from the host's class table to an open sheet, then the grid's headings and cell
// texts. The grid and the pages are separate datasets, so both are checked for three rows.
TEST_F(DocbaseMgmtTest, OpensFromTheToolSheetHostOnTheNotebaseRows) {
  EXPECT_NE(TToolSheetFrame::ToolSheetClasses()[ntDocbaseMgmt], nullptr);
  ASSERT_NE(OpenSheet(), nullptr);
  EXPECT_EQ(sheet->DocType(), ntDocbaseMgmt);
  EXPECT_FALSE(sheet->IsEmpty());
  EXPECT_FALSE(sheet->Modified());
  EXPECT_EQ(sheet->dstDbNav.RecordCount(), 3);
  EXPECT_EQ(sheet->dstDocbase.RecordCount(), 3);
  // Grid columns in order, the key hidden, captions of the sheet.
  QStringList headers;
  for (int c = 0; c < sheet->grdDbNav->model()->columnCount(); ++c)
    headers << sheet->grdDbNav->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers, (QStringList{"Name", "Docbase Type", "Author", "Main Language", "Release Date",
                                  "Full Version Name", "DocBase ID"}));
  // Codes shown as texts, the release date as a date, the long version.
  const int row = GridRowOf(foreignId);
  // Codes are turned into text by the column's delegate, not in the model, so the delegate is
  // asked for what the user would read. Without such a delegate the plain data is taken. The C
  // locale keeps the text the same on every machine.
  auto cell = [&](int AColumn) {
    const QModelIndex i = sheet->grdDbNav->model()->index(row, AColumn);
    const auto* d = dynamic_cast<const QStyledItemDelegate*>(sheet->grdDbNav->itemDelegateForIndex(i));
    return d ? d->displayText(i.data(), QLocale::c()) : i.data().toString();
  };
  EXPECT_EQ(cell(0), "Foreign");
  EXPECT_EQ(cell(1), "Zorvik Kenbase");
  EXPECT_EQ(cell(2), "Bob");
  EXPECT_EQ(cell(6), kForeignGuid);
  const QString rel = Value(*nb, "select FD_RELDATE from TB_DBSMRY where FN_DBSID=?", {foreignId}).AsString();
  // Only the length is checked, ten characters as for a date with a four-digit year and two digits
  // each for month and day, so the test does not depend on the day it runs.
  EXPECT_EQ(cell(4).size(), 10);
  EXPECT_TRUE(cell(5).startsWith(QStringLiteral("V1.02."))) << cell(5).toStdString() << rel.toStdString();
  // Read without the delegate: the language cell still holds the code 1033 under the text it
  // shows.
  EXPECT_EQ(sheet->grdDbNav->model()->index(GridRowOf(1), 3).data().toInt(), 1033);
  EXPECT_EQ(cell(0), sheet->grdDbNav->model()->index(row, 0).data().toString());
}

// The table gives three levels. On the notebase's row the summary can be edited but not the file,
// date or flag; on the own kenbase these can be edited too; on a foreign one only the file and the
// flag, which belong to the registration.
TEST_F(DocbaseMgmtTest, EditabilityFollowsTheRowAndItsAuthor) {
  ASSERT_NE(OpenSheet(), nullptr);
  struct TCase {
    std::int64_t Id;
    bool TotalReadOnly, RelDateRO, DbFileRO, ReadOnlyFlagRO;
    const char* Caption;
    bool RefAuthInfo, Unreg;
  };
  const TCase cases[] = {
      {1, false, true, true, true, "Release Kenbase", false, false},
      {ownId, false, false, false, false, "Release Kenbase", true, true},
      {foreignId, true, true, false, false, "Update Kenbase", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    Select(c.Id);
    EXPECT_EQ(sheet->FTotalReadOnly, c.TotalReadOnly);
    // EditReadOnly is a state of its own beside the widget's isReadOnly. The version field shows
    // the difference: isReadOnly holds on each row, while EditReadOnly follows the row's rights.
    EXPECT_EQ(qvEhLib::EditReadOnly(sheet->edtName), c.TotalReadOnly);
    EXPECT_EQ(qvEhLib::EditReadOnly(sheet->cbxLcid), c.TotalReadOnly);
    EXPECT_EQ(qvEhLib::EditReadOnly(sheet->dteRelDate), c.RelDateRO);
    EXPECT_EQ(qvEhLib::EditReadOnly(sheet->edtDbFile), c.DbFileRO);
    EXPECT_EQ(qvEhLib::EditReadOnly(sheet->cbxReadOnly), c.ReadOnlyFlagRO);
    EXPECT_TRUE(qvEhLib::EditReadOnly(sheet->edtBuildNum));
    EXPECT_TRUE(qvEhLib::EditReadOnly(sheet->edtExtStgDir));
    // The version is never typed (only its spin buttons change it), optional in look.
    EXPECT_TRUE(sheet->edtVersion->isReadOnly());
    EXPECT_EQ(qvEhLib::EditReadOnly(sheet->edtVersion), c.TotalReadOnly);
    EXPECT_TRUE(qvEhLib::EditReadOnly(sheet->edtAuthor));
    // One action serves two jobs, and its caption is taken as the sign of which one applies. The
    // notebase's row has the release caption as well.
    EXPECT_EQ(sheet->actRelUpdZkb->text(), QString::fromLatin1(c.Caption));
    EXPECT_EQ(sheet->actRefAuthInfo->isEnabled(), c.RefAuthInfo);
    EXPECT_EQ(sheet->actUnregKB->isEnabled(), c.Unreg);
    EXPECT_TRUE(sheet->actBackup->isEnabled());
    EXPECT_FALSE(sheet->actDataSave->isEnabled());
    // The background must match the rights in both directions: the detail colour on a locked row,
    // and some other colour where the name can be typed.
    EXPECT_EQ(sheet->edtName->palette().color(QPalette::Base) == TDocbaseMgmtESFrame::DetailColor(),
              c.TotalReadOnly);
  }
  // The notebase row shows its own file and folder by name; a kenbase its stored path.
  Select(1);
  EXPECT_EQ(sheet->edtDbFile->text(), "Notes.znb");
  EXPECT_EQ(sheet->edtExtStgDir->text(), "Notes.zxs");
  EXPECT_EQ(sheet->edtVersion->text(), "V1.00");
  Select(ownId);
  EXPECT_EQ(sheet->edtDbFile->text(), "kb/Own.zkb");
  EXPECT_EQ(sheet->edtExtStgDir->text(), "kb/Own.zxs");
  EXPECT_EQ(sheet->edtAuthor->text(), "Ada");
}

// Each case writes both identities by SQL before a new sheet is opened, so the sheet reads them
// from the start. "not-a-guid" on both sides is equal as text and still must not match, while two
// spellings that differ only in case must.
TEST_F(DocbaseMgmtTest, AnEmptyOrMalformedAuthorNeverCountsAsTheLocalOne) {
  // The notebase's own identity and a registered kenbase's, as other programs' packages
  // may leave them: empty, malformed, or well-formed and equal in another case.
  // The kenbase's own identity (FG_DBGUID) as well: a malformed one is never the user's.
  struct TCase {
    const char* Local;
    const char* Kenbase;
    // The pointer may be null, so it is replaced both where the row is written and in the trace
    // text, which must not be built from a null string.
    const char* DbGuid;  // null: the kenbase's real one
    bool AuthorMatches, Own;
  };
  const TCase cases[] = {
      {"", "", nullptr, false, false},
      {"not-a-guid", "not-a-guid", nullptr, false, false},
      {"{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000000}", nullptr, false, false},
      {"{AAAAAAAA-2222-3333-4444-555555555555}", "", nullptr, false, false},
      {"{AAAAAAAA-2222-3333-4444-555555555555}", "{aaaaaaaa-2222-3333-4444-555555555555}", nullptr, true, true},
      {"{AAAAAAAA-2222-3333-4444-555555555555}", "{AAAAAAAA-2222-3333-4444-555555555555}", "not-a-guid", true,
       false},
      {"{AAAAAAAA-2222-3333-4444-555555555555}", "{AAAAAAAA-2222-3333-4444-555555555555}", "", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Local + std::string(" / ") + c.Kenbase + " / " + (c.DbGuid ? c.DbGuid : "real"));
    nb->Execute2(QStringLiteral("update TB_DBSMRY set FG_AUTHGUID=? where FN_DBSID=1"), {},
                 {QString::fromLatin1(c.Local)});
    nb->Execute2(QStringLiteral("update TB_DBSMRY set FG_AUTHGUID=?, FG_DBGUID=? where FN_DBSID=?"), {},
                 {QString::fromLatin1(c.Kenbase), c.DbGuid ? QString::fromLatin1(c.DbGuid) : ownGuid, ownId});
    // Owns compares authors and nothing more. With matching authors and "not-a-guid" as the
    // kenbase's own identity it says true, while CurDBIsMyKB below says false, as it also needs a
    // proper FG_DBGUID.
    EXPECT_EQ(gNotebaseBM->LocalAuthor().Owns(TVariant(QString::fromLatin1(c.Kenbase))), c.AuthorMatches);
    ASSERT_NE(OpenSheet(), nullptr);
    Select(ownId);
    EXPECT_EQ(sheet->CurDBIsMyKB(), c.Own);
    EXPECT_EQ(sheet->FTotalReadOnly, !c.Own);
    EXPECT_EQ(sheet->actRelUpdZkb->text(),
              c.Own ? QStringLiteral("Release Kenbase") : QStringLiteral("Update Kenbase"));
    // The sheet is closed in each round, because the next OpenSheet overwrites the pointer and has
    // to read the changed rows.
    CloseSheet();
  }
}

// Follows one edit through three places: the sheet's buffer, the notebase's row and row 1 of the
// kenbase's file. A name and a brief are saved together, since the brief is a separate document
// with its own modified state.
TEST_F(DocbaseMgmtTest, SavingTheOwnKenbaseCopiesItsSummaryIntoTheKenbaseFile) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  Type(sheet->edtName, QStringLiteral("Cookbook"));
  EXPECT_TRUE(sheet->dstDocbase.Editing());
  EXPECT_TRUE(sheet->Modified());
  EXPECT_TRUE(sheet->actDataSave->isEnabled());
  EXPECT_TRUE(sheet->actDataCancel->isEnabled());

  // A brief typed into a row that has none yet.
  EXPECT_TRUE(Value(*nb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=?", {ownId}).IsNullOrEmpty());
  sheet->tbsDetail->setCurrentIndex(TDocbaseMgmtESFrame::dpBrief);
  // Changing the tab asks for the brief's document, which is loaded with the deferred
  // synchronisation. Without these idle passes the editor would not yet be bound to the row.
  Settle();
  ASSERT_NE(sheet->FBriefEdtr, nullptr);
  EXPECT_EQ(sheet->pgcDetail->currentWidget(), sheet->shtBrief);
  // A blob names its owner as table, row id and field. The id is that of the notebase's row here;
  // the copy in the kenbase has to carry 1 instead, as checked further down.
  EXPECT_EQ(sheet->FBriefEdtr->BlobOwner(), QStringLiteral("TB_DBSMRY.%1.FN_BRIEF").arg(ownId));
  EXPECT_FALSE(sheet->FBriefEdtr->ReadOnly());
  QTest::keyClicks(sheet->FBriefEdtr->rveMini, QStringLiteral("A book of recipes"));
  EXPECT_TRUE(sheet->_SubyDocModified());

  sheet->actDataSave->trigger();
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  EXPECT_FALSE(sheet->Modified());
  EXPECT_FALSE(sheet->FNeedSyncToZkb);
  EXPECT_EQ(Value(*nb, "select FC_NAME from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString(), "Cookbook");
  const std::int64_t brief = Value(*nb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=?", {ownId}).AsInt64();
  EXPECT_NE(brief, 0);  // a new blob, bound to the row
  // The grid has its own dataset, so the new name must reach it as well. The row is looked up
  // again by id because a changed name may move it.
  EXPECT_EQ(sheet->dstDbNav.FieldByName(QStringLiteral("FC_NAME"))
                .ValueOf(sheet->dstDbNav.ViewRecord(GridRowOf(ownId)))
                .AsString(),
            "Cookbook");

  // The kenbase file carries name, author and brief; its data file stays empty.
  TDocbaseBM* ken = gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true);
  TSqlDatabase& kdb = *ken->Docbase();
  // The copy goes to row 1 of the kenbase, where it describes itself, not to the row id it has in
  // the notebase.
  EXPECT_EQ(Value(kdb, "select FC_NAME from TB_DBSMRY where FN_DBSID=1").AsString(), "Cookbook");
  EXPECT_EQ(Value(kdb, "select FC_AUTHOR from TB_DBSMRY where FN_DBSID=1").AsString(), "Ada");
  EXPECT_EQ(Value(kdb, "select FC_AUTHTELE from TB_DBSMRY where FN_DBSID=1").AsString(), "555");
  // The path belongs to the registration in one notebase and must not be copied: it would mean
  // nothing to another user who gets the kenbase.
  EXPECT_TRUE(Value(kdb, "select FC_DBFILE from TB_DBSMRY where FN_DBSID=1").IsNullOrEmpty());
  const std::int64_t kbrief = Value(kdb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=1").AsInt64();
  EXPECT_NE(kbrief, 0);
  EXPECT_EQ(Value(kdb, "select FC_OWNER from TB_BLOB where FN_BLOBID=?", {kbrief}).AsString(),
            "TB_DBSMRY.1.FN_BRIEF");

  // A second save of the brief rewrites the same blob.
  QTest::keyClicks(sheet->FBriefEdtr->rveMini, QStringLiteral(", second edition"));
  // Saves without the action, with nothing but the brief changed. The blob id must stay the same,
  // or the earlier blob would be left behind with no row pointing to it.
  sheet->SaveToDB();
  EXPECT_EQ(Value(*nb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=?", {ownId}).AsInt64(), brief);
}

TEST_F(DocbaseMgmtTest, RefreshAuthorInfoTakesTheLocalProfileAndCtrlSSavesIt) {
  // The profile is changed in the notebase's row only, so the kenbase keeps the author data it got
  // when it was made and the refresh has something to bring over.
  nb->Execute2(
      QStringLiteral("update TB_DBSMRY set FC_AUTHOR='Ada L.', FC_AUTHCOM='Engines Ltd' where FN_DBSID=1"));
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  ASSERT_TRUE(sheet->actRefAuthInfo->isEnabled());
  sheet->btnRefAuthInfo->click();
  EXPECT_TRUE(sheet->dstDocbase.Editing());  // not posted
  EXPECT_EQ(sheet->edtAuthor->text(), "Ada L.");
  EXPECT_EQ(sheet->edtAuthCom->text(), "Engines Ltd");
  // The copy into the kenbase is due as soon as the author fields change, before anything is
  // posted, so that the save which follows also writes the kenbase file.
  EXPECT_TRUE(sheet->FNeedSyncToZkb);
  QKeyEvent key(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier);
  // The return value tells whether the key was used. The same event is offered again at the end,
  // when nothing is left to save, and must then be refused so that others can have it.
  EXPECT_TRUE(sheet->IsShortCut(&key));
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  EXPECT_EQ(Value(*nb, "select FC_AUTHOR from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString(), "Ada L.");
  TSqlDatabase& kdb = *gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true)->Docbase();
  EXPECT_EQ(Value(kdb, "select FC_AUTHCOM from TB_DBSMRY where FN_DBSID=1").AsString(), "Engines Ltd");
  // Nothing left to save: Save is off and the key is not taken.
  EXPECT_FALSE(sheet->actDataSave->isEnabled());
  EXPECT_FALSE(sheet->IsShortCut(&key));
}

// A version's GUID has to change with its number, or two different states would pass for the same
// release. Two changes within one edit, 100 to 101 to 111, must give two new GUIDs, and the last
// one is what both databases store.
TEST_F(DocbaseMgmtTest, AVersionChangeRenewsItsGuid) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  const QString before = Field("FG_VERGUID").AsString();
  TDataSetHelper h(sheet->dstDocbase);
  // The field can be set only in edit mode. The change then runs through the dataset's field
  // event, as the spin buttons' change does, and that is where the new GUID appears.
  h.SafeEdit();
  h.FN(QStringLiteral("FN_VERSION")).SetAsVariant(101);  // as the +0.01 button does
  const QString first = Field("FG_VERGUID").AsString();
  EXPECT_NE(first, before);
  EXPECT_EQ(sheet->edtVersion->text(), "V1.01");
  h.FN(QStringLiteral("FN_VERSION")).SetAsVariant(111);
  const QString second = Field("FG_VERGUID").AsString();
  EXPECT_NE(second, first);
  EXPECT_TRUE(sheet->FNeedSyncToZkb);
  sheet->actDataSave->trigger();
  EXPECT_EQ(Value(*nb, "select FG_VERGUID from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString(), second);
  EXPECT_EQ(Value(*nb, "select FN_VERSION from TB_DBSMRY where FN_DBSID=?", {ownId}).AsInt64(), 111);
  TSqlDatabase& kdb = *gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true)->Docbase();
  EXPECT_EQ(Value(kdb, "select FG_VERGUID from TB_DBSMRY where FN_DBSID=1").AsString(), second);
}

TEST_F(DocbaseMgmtTest, AForeignKenbaseIsNeverWritten) {
  const QString foreign = Path("kb/Foreign.zkb");
  const QByteArray bytes = Bytes(foreign);
  // The write-ahead log is compared beside the data file, because SQLite may put a change there
  // first and leave the main file as it was.
  const QByteArray wal = Bytes(foreign + QStringLiteral("-wal"));
  ASSERT_NE(OpenSheet(), nullptr);
  // An edit of the own kenbase, cancelled, leaves nothing to copy elsewhere.
  Select(ownId);
  // An edit that is cancelled must leave no copy due. Otherwise the next save, which here is made
  // on the foreign row, could carry it along.
  Type(sheet->edtName, QStringLiteral("Changed"));
  sheet->actDataCancel->trigger();
  EXPECT_EQ(sheet->edtName->text(), QFileInfo(Path("kb/Own.zkb")).completeBaseName());

  // Only the registration's own fields change for a kenbase of another author.
  Select(foreignId);
  EXPECT_TRUE(sheet->FTotalReadOnly);
  // The row held this path in another form, so the edit changes the text in the registration and
  // nothing about the kenbase itself. The post still finds the file.
  Type(sheet->edtDbFile, foreign);  // the same file, by its full path
  EXPECT_TRUE(sheet->dstDocbase.Editing());
  sheet->actDataSave->trigger();
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  {
    // The read-only flag: confirmed, saved at once, then the program restarts.
    Recorder mainForm(QStringLiteral("MainForm"));
    RecordingPresenter confirm;
    confirm.answers = {IDYES};
    // QComboBox sends activated only for a choice by the user, not for setCurrentIndex, so the
    // signal is sent by hand.
    sheet->cbxReadOnly->setCurrentIndex(1);
    emit sheet->cbxReadOnly->activated(1);
    EXPECT_FALSE(sheet->dstDocbase.Editing());
  }
  EXPECT_EQ(Value(*nb, "select FC_DBFILE from TB_DBSMRY where FN_DBSID=?", {foreignId}).AsString(), foreign);
  EXPECT_TRUE(Value(*nb, "select FB_READONLY from TB_DBSMRY where FN_DBSID=?", {foreignId}).AsBoolean());
  // SQLite keeps a type with each value. Joining typeof to the value tells the number 1, as
  // "integer1", from a text such as "true", which reading it as a boolean would not show.
  EXPECT_EQ(
      Value(*nb, "select typeof(FB_READONLY) || FB_READONLY from TB_DBSMRY where FN_DBSID=?", {foreignId})
          .AsString(),
      "integer1");
  // The external storage folder follows the data file: same folder and base name with the
  // extension zxs, so it turned absolute together with the path.
  EXPECT_EQ(sheet->edtExtStgDir->text(), Path("kb/Foreign.zxs"));
  EXPECT_EQ(Bytes(foreign), bytes);
  EXPECT_EQ(Bytes(foreign + QStringLiteral("-wal")), wal);
  // The summary fields of the foreign row cannot be reached, nor the author refreshed.
  RecordingPresenter presenter;
  // A disabled QAction does not fire, so it is switched on by force to reach the handler's own
  // check. The handler must beep and leave the row out of edit mode.
  sheet->actRefAuthInfo->setEnabled(true);
  sheet->actRefAuthInfo->trigger();
  EXPECT_EQ(presenter.beeps.size(), 1u);
  EXPECT_FALSE(sheet->dstDocbase.Editing());
}

TEST_F(DocbaseMgmtTest, TheMainLanguageSurvivesSaveAndReopen) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  // KeyItems holds the stored codes in the order of the shown names, so the place of "1031" is
  // also the combo's index. The key is text, although the field stores a number.
  const int german = static_cast<int>(sheet->cbxLcid->KeyItems.indexOf(QStringLiteral("1031")));
  ASSERT_GE(german, 0);
  sheet->cbxLcid->setCurrentIndex(german);
  EXPECT_EQ(Field("FN_LCID").AsInt64(), 1031);
  sheet->actDataSave->trigger();
  EXPECT_EQ(Value(*nb, "select FN_LCID from TB_DBSMRY where FN_DBSID=?", {ownId}).AsInt64(), 1031);
  TSqlDatabase& kdb = *gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true)->Docbase();
  EXPECT_EQ(Value(kdb, "select FN_LCID from TB_DBSMRY where FN_DBSID=1").AsInt64(), 1031);
  // A new sheet reads the value from the database, which shows that the combo can find a stored
  // number again among its text keys.
  CloseSheet();
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  EXPECT_EQ(sheet->cbxLcid->Value().AsString(), "1031");
}

// The file is checked before the post, so a wrong path leaves the stored row untouched and the
// edit open for correction or Cancel. The message gives the full path, resolved from the
// notebase's folder.
TEST_F(DocbaseMgmtTest, AMissingDataFileRefusesThePost) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  Type(sheet->edtDbFile, QStringLiteral("kb/Gone.zkb"));
  // Written out as a try block because the text is checked too, not just the type of the
  // exception.
  try {
    sheet->_SaveSubyData();
    ADD_FAILURE() << "saved";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), "Can't find the data file of the selected kenbase: " + Path("kb/Gone.zkb"));
  }
  EXPECT_TRUE(sheet->dstDocbase.Editing());
  EXPECT_EQ(Value(*nb, "select FC_DBFILE from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString(), "kb/Own.zkb");
  // Moving on in the grid saves first: the failure keeps the grid on the unsaved row.
  RecordingPresenter presenter;
  sheet->grdDbNav->setCurrentIndex(sheet->grdDbNav->model()->index(GridRowOf(foreignId), 0));
  // The idle pass saves before it moves. The save throws, so the pages stay on the edited row and
  // the grid is set back to it; otherwise a later save could seem to belong to another row.
  EXPECT_THROW(Settle(), EVerifyException);
  EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), ownId);
  EXPECT_TRUE(sheet->_SyncSubyOK());
  EXPECT_TRUE(sheet->actDataCancel->isEnabled());
  sheet->actDataCancel->trigger();
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  EXPECT_EQ(sheet->edtDbFile->text(), "kb/Own.zkb");
}

TEST_F(DocbaseMgmtTest, GoToRowSelectsTheDocbaseByItsGuid) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(1);
  // The message is handled at once, without Settle: the pages have to be on the new row when the
  // call returns.
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_GoToRow, {QStringLiteral("DataUri")},
                            {TUniRowId::UriStr(kForeignGuid, 0)}, false);
  EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), foreignId);
  EXPECT_TRUE(sheet->_SyncSubyOK());
  EXPECT_EQ(sheet->actRelUpdZkb->text(), "Update Kenbase");
  // A row written meanwhile is read again; an empty identity changes nothing.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_NAME='Renamed' where FN_DBSID=?"), {}, {ownId});
  // A bare GUID in lower case, without the "/0" part, has to find the row as well. The row's name
  // was changed by SQL just before, so showing "Renamed" proves that the rows were read again.
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_GoToRow, {QStringLiteral("DataUri")},
                            {ownGuid.toLower()}, false);
  EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), ownId);
  EXPECT_EQ(sheet->edtName->text(), "Renamed");
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_GoToRow, {QStringLiteral("DataUri")},
                            {QString()}, false);
  EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), ownId);
  // An identity that names no docbase here, or none at all, leaves the selection alone.
  Select(foreignId);
  for (const QString& uri : {TUniRowId::UriStr(QStringLiteral("{DDDDDDDD-2222-3333-4444-555555555555}"), 7),
                             QStringLiteral("/5"), QStringLiteral("{00000000-0000-0000-0000-000000000000}/5")}) {
    SCOPED_TRACE(uri.toStdString());
    TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_GoToRow, {QStringLiteral("DataUri")}, {uri},
                              false);
    EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), foreignId);
    // The mark in the grid is checked beside the pages. If only one of them moved, the next idle
    // pass would bring the pages to the wrong row.
    EXPECT_EQ(sheet->grdDbNav->currentIndex().row(), GridRowOf(foreignId));
    EXPECT_TRUE(sheet->_SyncSubyOK());
  }
}

TEST_F(DocbaseMgmtTest, MovingOnSavesTheEditAndShowsTheRowPicked) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  Type(sheet->edtName, QStringLiteral("Cookbook"));
  // The click on another row saves the edited one first, then shows the row clicked.
  sheet->grdDbNav->setCurrentIndex(sheet->grdDbNav->model()->index(GridRowOf(foreignId), 0));
  Settle();
  // Read from the notebase itself: the old row must be stored by the time the pages show the new
  // one, since the buffer then holds the foreign row.
  EXPECT_EQ(Value(*nb, "select FC_NAME from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString(), "Cookbook");
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), foreignId);
  EXPECT_EQ(sheet->grdDbNav->currentIndex().row(), GridRowOf(foreignId));
  EXPECT_TRUE(sheet->_SyncSubyOK());
  EXPECT_EQ(sheet->edtName->text(), "Foreign");
}

// The copy into the own kenbase fails after the notebase's row was saved: the copy stays
// due on that row, and Save offers it again, also after a walk to other rows.
void DocbaseMgmtTest::FailCopyIntoKenbase(RecordingPresenter& APresenter) {
  TDocbaseBM* open = nullptr;
  ASSERT_FALSE(gNotebaseBM->FindDocbase(qvTypes::Create(ownGuid), open, false));
  kenbaseBefore = KenbaseName();
  // A folder where the kenbase's write-ahead log must go: the kenbase cannot be opened
  // for writing (as root too), while the data file itself is there.
  // No connection holds the kenbase: its log is empty and may go.
  ASSERT_EQ(QFileInfo(Path("kb/Own.zkb-wal")).size(), 0);
  QFile::remove(Path("kb/Own.zkb-wal"));
  QFile::remove(Path("kb/Own.zkb-shm"));
  ASSERT_TRUE(QDir().mkpath(Path("kb/Own.zkb-wal")));
  Select(ownId);
  Type(sheet->edtName, QStringLiteral("Cookbook"));
  EXPECT_ANY_THROW(sheet->_SaveSubyData());
  // The notebase's row is posted before the kenbase is written, so the new name stays there
  // although the copy failed.
  EXPECT_EQ(Value(*nb, "select FC_NAME from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString(), "Cookbook");
  // Save has to stay on although the row is no longer being edited; it now stands for the missing
  // copy. On the foreign row below it is off, so what is due is kept per row.
  EXPECT_TRUE(sheet->actDataSave->isEnabled());
  Select(foreignId);
  EXPECT_FALSE(sheet->actDataSave->isEnabled());
  const std::size_t reported = APresenter.boxes.size();
  Select(ownId);  // shown again: tried again, still blocked, reported
  EXPECT_GT(APresenter.boxes.size(), reported);
  EXPECT_TRUE(sheet->_SyncSubyOK());
  EXPECT_TRUE(sheet->actDataSave->isEnabled());
}

QString DocbaseMgmtTest::KenbaseName() {
  // A separate read-only connection that is gone on return, so it does not hold the file while the
  // tests block or retry the copy. It is called while no folder stands in place of the log.
  TSqlDatabase kdb(Path("kb/Own.zkb"), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  return Value(kdb, "select FC_NAME from TB_DBSMRY where FN_DBSID=1").AsString();
}

TEST_F(DocbaseMgmtTest, AFailedCopyIntoTheKenbaseIsRetriedBySave) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  // A failed ASSERT inside the helper ends only the helper. This wrapper ends the test as well, so
  // it does not go on with a copy that was never blocked.
  ASSERT_NO_FATAL_FAILURE(FailCopyIntoKenbase(presenter));
  ASSERT_TRUE(QDir(Path("kb/Own.zkb-wal")).removeRecursively());
  // Nothing is being edited now, so this press has just the copy to do. Afterwards both the flag
  // and the action must be off.
  sheet->actDataSave->trigger();
  EXPECT_EQ(KenbaseName(), "Cookbook");
  EXPECT_FALSE(sheet->actDataSave->isEnabled());
  EXPECT_FALSE(sheet->FNeedSyncToZkb);
}

TEST_F(DocbaseMgmtTest, AFailedCopyIntoTheKenbaseIsRetriedWhenTheRowIsShownAgain) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  ASSERT_NO_FATAL_FAILURE(FailCopyIntoKenbase(presenter));
  // The retry happens when the row is shown again, so the sheet first has to leave the own kenbase
  // for another row.
  Select(foreignId);
  ASSERT_TRUE(QDir(Path("kb/Own.zkb-wal")).removeRecursively());
  EXPECT_EQ(KenbaseName(), kenbaseBefore);
  const std::size_t reported = presenter.boxes.size();
  Select(ownId);
  // A retry that works is silent: the number of boxes is the same as before the row was shown.
  EXPECT_EQ(presenter.boxes.size(), reported);
  EXPECT_EQ(KenbaseName(), "Cookbook");
  EXPECT_FALSE(sheet->actDataSave->isEnabled());
}

// Walks along the limit of the delay. With the first pass at time T, the pass at T+99 returns
// false and keeps the old row, and the one at T+100 returns true and shows the new one.
TEST_F(DocbaseMgmtTest, TheDetailPagesFollowTheGridOnlyAfterTheDelay) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(1);
  const std::int64_t nbId = 1;
  sheet->grdDbNav->setCurrentIndex(sheet->grdDbNav->model()->index(GridRowOf(foreignId), 0));
  EXPECT_FALSE(sheet->_SyncSubyOK());
  EXPECT_FALSE(sheet->actBackup->isEnabled());  // nothing acts on a row not yet shown
  EXPECT_FALSE(sheet->IdleHandler(now));        // the first idle pass only notes the time
  now += 99;
  EXPECT_FALSE(sheet->IdleHandler(now));
  EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), nbId);
  now += 1;
  EXPECT_TRUE(sheet->IdleHandler(now));
  EXPECT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), foreignId);
  EXPECT_TRUE(sheet->_SyncSubyOK());
  EXPECT_EQ(sheet->edtName->text(), "Foreign");
  EXPECT_EQ(sheet->FSyncSubyFlag, 0);

  // The tab strip switches the pages; the release-note editor is made on first show,
  // read-only for another author's kenbase.
  EXPECT_EQ(sheet->FRelNoteEdtr, nullptr);
  // The page turns at once with the click, and the editor is made then. Its document is bound only
  // in the Settle that follows.
  QTest::mouseClick(sheet->tbsDetail, Qt::LeftButton, {},
                    sheet->tbsDetail->tabRect(TDocbaseMgmtESFrame::dpRelNote).center());
  EXPECT_EQ(sheet->pgcDetail->currentWidget(), sheet->shtRelNote);
  ASSERT_NE(sheet->FRelNoteEdtr, nullptr);
  Settle();
  EXPECT_EQ(sheet->FRelNoteEdtr->BlobOwner(), QStringLiteral("TB_DBSMRY.%1.FN_RELNOTE").arg(foreignId));
  EXPECT_TRUE(sheet->FRelNoteEdtr->ReadOnly());
  // Leaving the page closes its document.
  sheet->tbsDetail->setCurrentIndex(TDocbaseMgmtESFrame::dpAuthor);
  Settle();
  // The editor object is kept for the next visit, but it must let go of the docbase, or a hidden
  // page would go on holding a document of a row left behind.
  EXPECT_EQ(sheet->FRelNoteEdtr->DocbaseBM(), nullptr);
  EXPECT_EQ(sheet->edtAuthor->text(), "Bob");
}

TEST_F(DocbaseMgmtTest, TheGridSortsByItsHeadersAndCopiesRows) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(foreignId);
  auto names = [&] {
    QStringList n;
    for (int r = 0; r < sheet->grdDbNav->model()->rowCount(); ++r)
      n << sheet->grdDbNav->model()->index(r, 0).data().toString();
    return n;
  };
  QHeaderView* header = sheet->grdDbNav->horizontalHeader();
  // The point lies 5 pixels inside the first column's heading. The first click sorts Foreign,
  // Notes, Own; the second turns this to Own, Notes, Foreign.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 5, 5));
  QStringList sorted = names();
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << sorted.join(u',').toStdString();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 5, 5));
  sorted = names();
  EXPECT_TRUE(std::is_sorted(sorted.rbegin(), sorted.rend())) << sorted.join(u',').toStdString();
  // The row shown stays the current one, and nothing needed to follow.
  EXPECT_TRUE(sheet->_SyncSubyOK());
  EXPECT_EQ(sheet->FSyncSubyFlag, 0);

  sheet->grdDbNav->setFocus();
  // The current row is copied as its visible columns, parted by tabs. The GUID is the last column
  // and ends the text, so no line break follows a single row.
  sheet->actCopyGrid->trigger();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith(QStringLiteral("Foreign\tZorvik Kenbase\tBob\t"))) << copied.toStdString();
  EXPECT_TRUE(copied.endsWith(kForeignGuid));
}


TEST_F(DocbaseMgmtTest, CreatingAKenbaseSelectsItAndOffersAnAnchorOnce) {
  ASSERT_NE(OpenSheet(), nullptr);
  Recorder tree(QStringLiteral("KenTreeFrame"));
  int asked = 0;
  // Takes the place of the modal dialog, which would block the test. The sheet passes the mode in
  // the record and reads the file name from it after true; false stands for Cancel.
  TDocbaseMgmtESFrame::SetSaveDBDialog([&](QWidget*, TSaveDBFormRec& ARec) {
    ++asked;
    EXPECT_EQ(ARec.SaveMode, smNewZKB);
    ARec.DBFileName = Path("kb/New.zkb");
    return true;
  });
  RecordingPresenter presenter;
  // The answers are used in the order of the boxes: Yes to the anchor question, then OK to the
  // notice that it was made.
  presenter.answers = {IDYES, IDOK};
  sheet->actNewKenbase->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(QFileInfo(Path("kb/New.zkb")).isFile());
  EXPECT_EQ(RowCount(), 4);
  const std::int64_t id = Value(*nb, "select max(FN_DBSID) from TB_DBSMRY").AsInt64();
  EXPECT_EQ(CurId(), id);
  EXPECT_TRUE(sheet->_SyncSubyOK());
  const QString guid = Field("FG_DBGUID").AsString();
  ASSERT_EQ(presenter.boxes.size(), 2u);
  EXPECT_EQ(presenter.boxes[0].text, "Do you want to create an anchor for this kenbase? ");
  EXPECT_EQ(presenter.boxes[1].text, "Anchor created, you can find it in the Templorary Container  ");
  // The request to the tree may still wait in the event queue, so it is delivered before the list
  // is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(tree.received, QStringList{QStringLiteral("anchor %1 New 4 -").arg(guid)});
  // Anchored now: not offered again.
  sheet->_CreateAnchor();
  EXPECT_EQ(presenter.boxes.size(), 2u);
  // A cancelled dialog creates nothing.
  TDocbaseMgmtESFrame::SetSaveDBDialog([](QWidget*, TSaveDBFormRec&) { return false; });
  sheet->actNewKenbase->trigger();
  EXPECT_EQ(RowCount(), 4);
}

TEST_F(DocbaseMgmtTest, RegisteringFromPackageBackupOrFile) {
  ASSERT_NE(OpenSheet(), nullptr);
  Recorder tree(QStringLiteral("KenTreeFrame"));
  TSaveDBFormRec next;
  // The sheet starts the dialog in package mode. The whole record is then replaced, as if the user
  // had gone over to a backup or a plain file in the dialog.
  TDocbaseMgmtESFrame::SetSaveDBDialog([&](QWidget*, TSaveDBFormRec& ARec) {
    EXPECT_EQ(ARec.SaveMode, smRegFrZKP);
    ARec = next;
    return true;
  });
  RecordingPresenter presenter;

  // A package of a kenbase registered already stops before anything is restored.
  next = {smRegFrZKP, Pack(Path("kb/Own.zkb"), kfKFullPkg, QStringLiteral("Own_V1.00.zkp")), {},
          Path("kb/Copy.zkb"), false};
  sheet->actRegKenbase->trigger();
  // The duplicate is seen from the package's own properties, so neither the data file nor its
  // storage folder may be there. The next test covers a duplicate that these properties hide.
  EXPECT_FALSE(QFileInfo::exists(Path("kb/Copy.zkb")));
  EXPECT_FALSE(QFileInfo::exists(Path("kb/Copy.zxs")));
  EXPECT_EQ(RowCount(), 3);
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes[0].text.contains(QStringLiteral("Register Kenbase failed!")));

  // From a backup, read-only, anchor declined.
  ASSERT_TRUE(QDir().mkpath(Path("src")));
  MakeForeignKenbase(Path("src/Third.zkb"), QStringLiteral("{DDDDDDDD-2222-3333-4444-555555555555}"),
                     QStringLiteral("Third"));
  next = {smRegFrKBK, Pack(Path("src/Third.zkb"), kfKBackup, QStringLiteral("Third@20260101_101010.kbk")), {},
          Path("kb/Third.zkb"), true};
  presenter.answers = {IDNO};
  sheet->actRegKenbase->trigger();
  EXPECT_TRUE(QFileInfo(Path("kb/Third.zkb")).isFile());
  EXPECT_EQ(RowCount(), 4);
  EXPECT_EQ(Field("FC_NAME").AsString(), "Third");
  EXPECT_TRUE(Field("FB_READONLY").AsBoolean());
  EXPECT_EQ(presenter.boxes.back().text, "Do you want to create an anchor for this kenbase? ");
  QCoreApplication::processEvents();
  EXPECT_TRUE(tree.received.isEmpty());

  // An existing file, as it is.
  MakeForeignKenbase(Path("kb/Fourth.zkb"), QStringLiteral("{EEEEEEEE-2222-3333-4444-555555555555}"),
                     QStringLiteral("Fourth"));
  // This mode has no package. The file stays where it is and just gets a row in the notebase.
  next = {smRegFrZKB, {}, {}, Path("kb/Fourth.zkb"), false};
  presenter.answers = {IDNO};
  sheet->actRegKenbase->trigger();
  EXPECT_EQ(RowCount(), 5);
  EXPECT_EQ(Field("FC_NAME").AsString(), "Fourth");
  EXPECT_TRUE(sheet->_SyncSubyOK());
  // A file that is no kenbase: reported, nothing registered.
  const std::size_t boxes = presenter.boxes.size();
  // The notebase's own file exists and is a proper docbase, but of the wrong type, so it is the
  // type check that must stop it.
  next = {smRegFrZKB, {}, {}, Path("Notes.znb"), false};
  sheet->actRegKenbase->trigger();
  EXPECT_EQ(RowCount(), 5);
  ASSERT_EQ(presenter.boxes.size(), boxes + 1);
  EXPECT_TRUE(presenter.boxes.back().text.contains(QStringLiteral("Register Kenbase failed!")));
}

// A registration that fails after the restore takes away what it restored, so that
// the same destination can be used again.
TEST_F(DocbaseMgmtTest, AFailedRegistrationLeavesNothingRestored) {
  ASSERT_NE(OpenSheet(), nullptr);
  TSaveDBFormRec next;
  TDocbaseMgmtESFrame::SetSaveDBDialog([&](QWidget*, TSaveDBFormRec& ARec) {
    ARec = next;
    return true;
  });
  RecordingPresenter presenter;
  // A package whose properties name a fresh GUID while its database is the registered
  // kenbase's: the duplicate shows only at the registration, after the restore.
  const QString own = Pack(Path("kb/Own.zkb"), kfKFullPkg, QStringLiteral("Own_V1.00.zkp"));
  const QString forged = Path("out/Forged_V1.00.zkp");
  {
    auto in = TqvZipArchive::CreateEx(own, true);
    auto out = TqvZipArchive::CreateEx(forged, false);
    out->SetStoreEntries(true);
    for (const QString& name : in->EntryNames()) {
      QByteArray bytes = in->ExtractToBytes(name);
      // Only the entry with the properties gets another GUID; the database inside keeps the
      // registered one. The early check passes and the failure comes after the files are in place,
      // which is the moment the clean-up is for.
      if (name == "DbProps.ini") bytes.replace(ownGuid.toUtf8(), qvTypes::ToString(qvTypes::NewGuid()).toUtf8());
      out->AddFromBytes(name, bytes);
    }
    out->Save();
  }
  // Another notebase's backup named as a kenbase backup.
  const QString other = Path("Other.znb");
  tlDocbaseTemplate::WriteTemplate(other);
  {
    TSqlDatabase db(other, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FN_VERSION, "
                               "FG_VERGUID, FG_AUTHGUID, FC_AUTHOR) values (1, ?, 1, 'Other', 100, ?, ?, 'Bob')"),
                {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), kOtherAuth});
  }
  // The name ends in kbk, but the content is a notebase. A check by extension would let it pass,
  // so it can be refused only for what it holds.
  const QString notes = Pack(other, kfNBackup, QStringLiteral("Other@20260101_101010.kbk"));
  const struct {
    TSaveDBMode Mode;
    QString Package, Dest;
  } cases[] = {{smRegFrZKP, forged, "kb/Copy"}, {smRegFrKBK, notes, "kb/Notes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Package.toStdString());
    const std::size_t boxes = presenter.boxes.size();
    next = {c.Mode, c.Package, {}, Path(c.Dest + ".zkb"), false};
    sheet->actRegKenbase->trigger();
    ASSERT_EQ(presenter.boxes.size(), boxes + 1);
    EXPECT_TRUE(presenter.boxes.back().text.contains(QStringLiteral("Register Kenbase failed!")));
    EXPECT_EQ(RowCount(), 3);
    // The data file and its storage folder must both go. Either of them left behind would stand in
    // the way of a second try with the same destination.
    EXPECT_FALSE(QFileInfo::exists(Path(c.Dest + ".zkb")));
    EXPECT_FALSE(QFileInfo::exists(Path(c.Dest + ".zxs")));
  }
}

// A copy into the kenbase that keeps failing neither blocks nor is retried by the
// unregistration.
TEST_F(DocbaseMgmtTest, AKenbaseWhoseCopyFailsCanBeUnregistered) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  ASSERT_NO_FATAL_FAILURE(FailCopyIntoKenbase(presenter));
  presenter.answers = {IDYES};
  sheet->actUnregKB->trigger();
  // The question is the last box, so no report of another failed copy came after it. The pages
  // then fall back to the notebase's row.
  EXPECT_EQ(presenter.boxes.back().text, "Are you sure to Unregister this kenbase?");
  EXPECT_EQ(RowCount(), 2);
  EXPECT_EQ(GridRowOf(ownId), -1);
  EXPECT_EQ(CurId(), 1);
}

// Creating or registering saves the row's edits first; a failing save refuses the work.
TEST_F(DocbaseMgmtTest, CreatingOrRegisteringSavesTheEditedRowFirst) {
  ASSERT_NE(OpenSheet(), nullptr);
  int asked = 0;
  TDocbaseMgmtESFrame::SetSaveDBDialog([&](QWidget*, TSaveDBFormRec& ARec) {
    ++asked;
    // Only the create action gets as far as this stub. The register action is triggered just while
    // the row cannot be saved, and there asked stays 0.
    ARec.SaveMode = smNewZKB;
    ARec.DBFileName = Path("kb/New.zkb");
    return true;
  });
  RecordingPresenter presenter;
  Select(ownId);
  Type(sheet->edtDbFile, QStringLiteral("kb/Gone.zkb"));
  for (QAction* a : {sheet->actNewKenbase, sheet->actRegKenbase}) {
    SCOPED_TRACE(a->objectName().toStdString());
    const std::size_t boxes = presenter.boxes.size();
    a->trigger();
    ASSERT_EQ(presenter.boxes.size(), boxes + 1);
    EXPECT_TRUE(presenter.boxes.back().text.contains(QStringLiteral("Can't find the data file")));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(RowCount(), 3);
    EXPECT_FALSE(QFileInfo::exists(Path("kb/New.zkb")));
  }
  // Saved, the new kenbase is selected.
  Type(sheet->edtDbFile, QStringLiteral("kb/Own.zkb"));
  presenter.answers = {IDNO};
  sheet->actNewKenbase->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(RowCount(), 4);
  EXPECT_EQ(CurId(), Value(*nb, "select max(FN_DBSID) from TB_DBSMRY").AsInt64());
  EXPECT_EQ(presenter.boxes.back().text, "Do you want to create an anchor for this kenbase? ");
}

TEST_F(DocbaseMgmtTest, UnregisteringIsRefusedWhileOpenAndKeepsTheFile) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  // Asking for the module opens the kenbase. The refusal then comes before any question, so the
  // single box is the message itself.
  ASSERT_NE(gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true), nullptr);
  Select(ownId);
  sheet->actUnregKB->trigger();
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes[0].text.startsWith(QStringLiteral("This kenbase has been opened, can't be unregistered")));
  EXPECT_EQ(RowCount(), 3);

  Select(foreignId);
  presenter.answers = {IDNO};
  sheet->actUnregKB->trigger();
  EXPECT_EQ(presenter.boxes.back().text, "Are you sure to Unregister this kenbase?");
  EXPECT_EQ(RowCount(), 3);
  presenter.answers = {IDYES};
  sheet->actUnregKB->trigger();
  EXPECT_EQ(RowCount(), 2);
  EXPECT_TRUE(QFileInfo(Path("kb/Foreign.zkb")).isFile());
  EXPECT_EQ(CurId(), 1);
  EXPECT_EQ(GridRowOf(foreignId), -1);
  // The notebase's own row only beeps.
  sheet->actUnregKB->setEnabled(true);
  sheet->actUnregKB->trigger();
  EXPECT_EQ(presenter.beeps.size(), 1u);
  EXPECT_EQ(RowCount(), 2);
}

TEST_F(DocbaseMgmtTest, TheReadOnlyChangeIsSavedBeforeTheRestart) {
  ASSERT_NE(OpenSheet(), nullptr);
  Recorder mainForm(QStringLiteral("MainForm"));
  RecordingPresenter presenter;
  Select(foreignId);
  // Sets the index and then sends the signal, as a user's choice would do both. An index set by
  // code alone does not ask.
  auto choose = [&](int AIndex) {
    sheet->cbxReadOnly->setCurrentIndex(AIndex);
    emit sheet->cbxReadOnly->activated(AIndex);
  };
  auto stored = [&] {
    return Value(*nb, "select typeof(FB_READONLY) || FB_READONLY from TB_DBSMRY where FN_DBSID=?", {foreignId})
        .AsString();
  };
  // The loop stops after 500 rounds even if a message keeps coming back. The events are run
  // afterwards, since a message that has become due may still be posted to its target.
  auto deliver = [&] {
    // One due message per tick: the sheet's own wake-up messages wait there too.
    for (int i = 0; i < 500 && TDelayedMsgMngr::Instance() && TDelayedMsgMngr::Instance()->Count() > 0; ++i)
      TDelayedMsgMngr::Instance()->Tick();
    QCoreApplication::processEvents();
  };
  // Declined: the combo goes back, nothing changes.
  presenter.answers = {IDNO};
  choose(1);
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].text, "Modify this field require restarting application, Are you sure to do this?");
  EXPECT_EQ(sheet->cbxReadOnly->currentIndex(), 0);
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  EXPECT_EQ(stored(), "integer0");
  deliver();
  EXPECT_TRUE(mainForm.received.isEmpty());
  // Confirmed: saved first, then the restart 500 ms later.
  presenter.answers = {IDYES};
  choose(1);
  // The value is in the database before the restart message arrives. A restart that came first
  // would lose the change.
  EXPECT_EQ(stored(), "integer1");
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  EXPECT_TRUE(mainForm.received.isEmpty());
  deliver();
  EXPECT_EQ(mainForm.received, QStringList{QStringLiteral("83c2")});
  // The same item again neither asks nor restarts; nor does the notebase's row.
  choose(1);
  Select(1);
  choose(1);
  deliver();
  EXPECT_EQ(presenter.boxes.size(), 2u);
  // Still one message: neither the repeated choice nor the one on the notebase's row asked for
  // another restart.
  EXPECT_EQ(mainForm.received.size(), 1);
}

TEST_F(DocbaseMgmtTest, WebSiteAndMailOpenOnlySafeAddresses) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingDesktop desktop;
  RecordingPresenter presenter;
  struct TCase {
    const char* Site;
    const char* Call;  // null: refused with a beep
  };
  const TCase cases[] = {
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"/etc/passwd", nullptr},
      {"ftp://example.org/x", nullptr},
      {"https://example.org/a b", "url https://example.org/a%20b"},
      {"www.example.org", "url http://www.example.org"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Site);
    // The addresses are written by SQL, since the foreign row cannot be edited in the sheet, and
    // _SyncSubyData then reads the row again without the delay.
    nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_AUTHWEBSITE=?, FC_AUTHEMAIL=? where FN_DBSID=?"), {},
                 {QString::fromLatin1(c.Site), QStringLiteral("bob@example.org"), foreignId});
    sheet->_SyncSubyData(TVariant(foreignId));
    desktop.calls.clear();
    presenter.beeps.clear();
    sheet->actOpenWebSite->trigger();
    EXPECT_EQ(desktop.calls, c.Call ? QStringList{QString::fromLatin1(c.Call)} : QStringList{});
    EXPECT_EQ(presenter.beeps.size(), c.Call ? 0u : 1u);
  }
  // Mail goes through a mailto: address with the subject encoded; an address that
  // would add recipients is refused.
  desktop.calls.clear();
  sheet->actSendMail->trigger();
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("url mailto:bob@example.org?subject=About%20Foreign")});
  // In a mailto address the question mark starts the header fields, so this text would add a copy
  // to a second person. The handler must not pass it on.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_AUTHEMAIL=? where FN_DBSID=?"), {},
               {QStringLiteral("bob@example.org?cc=eve@example.org"), foreignId});
  sheet->_SyncSubyData(TVariant(foreignId));
  desktop.calls.clear();
  sheet->actSendMail->trigger();
  EXPECT_TRUE(desktop.calls.isEmpty());
}

TEST_F(DocbaseMgmtTest, TheDataFileButtons) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingDesktop desktop;
  RecordingPresenter presenter;
  Select(ownId);
  sheet->actLocateDbFile->trigger();
  sheet->actOpenExtStg->trigger();
  EXPECT_EQ(desktop.calls, (QStringList{"show " + Path("kb/Own.zkb"), "show " + Path("kb/Own.zxs")}));
  // Relative and absolute by turns, not posted.
  sheet->actTogglePath->trigger();
  // Toggling changes the form of the path in the buffer and not the file it means, so two presses
  // give back the stored text. The row is in edit mode from the first press on.
  EXPECT_EQ(Field("FC_DBFILE").AsString(), Path("kb/Own.zkb"));
  EXPECT_TRUE(sheet->dstDocbase.Editing());
  sheet->actTogglePath->trigger();
  EXPECT_EQ(Field("FC_DBFILE").AsString(), "kb/Own.zkb");
  sheet->actDataCancel->trigger();
  // A new data file: only a kenbase, stored relative to the notebase's folder.
  Select(foreignId);
  desktop.calls.clear();
  desktop.chosen = Path("Notes.znb");
  sheet->actAssignDbFile->trigger();
  EXPECT_FALSE(sheet->dstDocbase.Editing());
  EXPECT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(desktop.calls.size(), 1);
  // The chooser starts in the folder of the present data file with its name filled in. The call's
  // first part, the filter, is left out of the comparison.
  EXPECT_TRUE(desktop.calls[0].endsWith("|" + Path("kb") + "|Foreign.zkb")) << desktop.calls[0].toStdString();
  desktop.chosen = Path("kb/Own.zkb");
  sheet->actAssignDbFile->trigger();
  EXPECT_TRUE(sheet->dstDocbase.Editing());
  // The chosen full path is stored relative to the notebase's folder, so that the folder can be
  // moved as a whole.
  EXPECT_EQ(Field("FC_DBFILE").AsString(), "kb/Own.zkb");
  sheet->actDataCancel->trigger();
  // Neither applies to the notebase's row.
  Select(1);
  presenter.beeps.clear();
  sheet->actTogglePath->trigger();
  sheet->actAssignDbFile->trigger();
  EXPECT_EQ(presenter.beeps.size(), 2u);
  EXPECT_FALSE(sheet->dstDocbase.Editing());
}

TEST_F(DocbaseMgmtTest, CheckNewVersionAsksForAnotherAuthorsKenbaseOnly) {
  // The answer 404 is enough, because the test looks at the request that was sent and at the local
  // version, not at the result shown.
  LocalHttpServer server([](const QByteArray&) { return LocalHttpServer::TReply{404, {}, false, false}; });
  // The %s is filled with the kenbase's GUID. The address is set before the sheet opens, which
  // then shows the action.
  TNotebaseBM::IniWriteString(nullptr, QStringLiteral("General"), QStringLiteral("VerInfoUrl"),
                              server.Url(QStringLiteral("/vi/%s.txt")), false);
  ASSERT_NE(OpenSheet(), nullptr);
  EXPECT_TRUE(sheet->actCheckNewVer->isVisible());
  RecordingPresenter presenter;
  // The notebase and the user's own kenbase: a beep, no dialog.
  for (std::int64_t id : {std::int64_t(1), ownId}) {
    Select(id);
    presenter.beeps.clear();
    sheet->actCheckNewVer->trigger();
    EXPECT_EQ(presenter.beeps.size(), 1u) << id;
  }
  EXPECT_TRUE(server.Requests().isEmpty());
  Select(foreignId);
  QString localVer;
  // The action opens a modal form and returns only when that is closed. The timer fires inside the
  // form's event loop, reads its record, waits for the request and closes it; set up after the
  // trigger it would never run.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* f = qobject_cast<TUpdateForm*>(modal)) {
      localVer = f->FormRec().LocalVer;
      EXPECT_TRUE(QTest::qWaitFor([&] { return f->Finished(); }, 20000));
    }
    // Whatever modal window is up gets closed, so an unexpected one ends in a failed check and not
    // in a hanging test.
    if (modal) modal->close();
  });
  sheet->actCheckNewVer->trigger();
  EXPECT_EQ(localVer, QStringLiteral("V1.02"));
  const QList<QByteArray> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1);
  // The GUID's braces are percent-encoded in the request, so the line is decoded before the
  // comparison.
  EXPECT_TRUE(QUrl::fromPercentEncoding(requests[0]).contains(QStringLiteral("/vi/") + kForeignGuid + ".txt"))
      << requests[0].toStdString();
  TNotebaseBM::IniWriteString(nullptr, QStringLiteral("General"), QStringLiteral("VerInfoUrl"), QString(), false);
}

TEST_F(DocbaseMgmtTest, AKenbaseRowDragsItsIdentity) {
  ASSERT_NE(OpenSheet(), nullptr);
  // The caller owns the data, hence the unique_ptr. The method gives null for a row that has
  // nothing to drag.
  std::unique_ptr<QMimeData> data(sheet->_KenbaseDragData(GridRowOf(foreignId)));
  ASSERT_NE(data, nullptr);
  QString guid;
  QString name;
  ASSERT_TRUE(tlAdminIntf::ReadKenbaseDrag(data.get(), guid, name));
  EXPECT_EQ(guid, kForeignGuid);
  EXPECT_EQ(name, "Foreign");
  // The grid carries the same identity as properties, and they have to agree with the dragged
  // data, because a target may read either.
  EXPECT_EQ(sheet->grdDbNav->property("FG_DBGUID").toString(), kForeignGuid);
  EXPECT_EQ(sheet->grdDbNav->property("FC_NAME").toString(), "Foreign");
  EXPECT_EQ(sheet->_KenbaseDragData(GridRowOf(1)), nullptr);
  // A kenbase row without an identity is not dragged.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FG_DBGUID='' where FN_DBSID=?"), {}, {ownId});
  sheet->_SyncSubyData(TVariant(ownId));
  EXPECT_EQ(sheet->_KenbaseDragData(GridRowOf(ownId)), nullptr);
}


// ---------------------------------------------------------------------------
// Release, update and backup

// "Docbase info." opens the statistics report of the row shown.
TEST_F(DocbaseMgmtTest, DocbaseInfoReportsTheRowShown) {
  QStringList asked;
  TDocbaseMgmtESFrame::SetStatDialog([&](QWidget*, TDBStatInfoFormRec& ARec) {
    asked << ARec.DBID;
    return true;
  });
  // This dialog hook is not reset in TearDown, and its lambda refers to a local list, so the guard
  // removes it on each way out of the test.
  const auto restore = qScopeGuard([] { TDocbaseMgmtESFrame::SetStatDialog(nullptr); });
  ASSERT_NE(OpenSheet(), nullptr);
  Select(foreignId);
  EXPECT_EQ(sheet->actStatDB->text(), "Docbase info.");
  sheet->actStatDB->trigger();
  Select(1);
  sheet->actStatDB->trigger();
  EXPECT_EQ(asked, (QStringList{kForeignGuid, kNoteGuid}));
}

// Adds what a release needs: a folder for packages, counted flashes in place of waits, a pack
// dialog filled by code and a complete author profile. The flags cancelPack and incremental steer
// the dialog from within a test.
class DocbaseReleaseTest : public DocbaseMgmtTest {
 protected:
  void SetUp() override {
    DocbaseMgmtTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(Path("rel")));
    // A flash is three colour changes with a wait each: counted, not waited for.
    prevDelay = qvVCLUtils::SetDelayProc([this](int) { ++flashWaits; });
    // The pack parameter dialog as the user fills it: the folder "rel", the kind the test
    // asks for, OK or Cancel.
    TDocbaseMgmtESFrame::SetPackParamDialog([this](QWidget*, TPackParamFormRec& ARec) {
      ++packDialogs;
      if (cancelPack) return false;
      // The real form is made on the sheet's record but not run, so its own checks and its OK
      // handler still decide what goes into the record. The result says whether OK was accepted.
      std::unique_ptr<TPackParamForm> form(TQuorvForm::Create<TPackParamForm>(nullptr, &ARec));
      form->edtDestFld->setText(Path("rel"));
      if (incremental) {
        // Checking a button by code sends no click, so the form's handler for a changed kind is
        // called right after it.
        form->rdgPackType->Buttons()->buttons().at(1)->setChecked(true);
        form->rdgPackTypeClick();
      }
      form->btnOkClick();
      return form->result() == mrOk;
    });
    // The local author's profile is complete: the release asks for the company too.
    nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_AUTHCOM='Ada Ltd' where FN_DBSID in (1,?)"), {}, {ownId});
  }
  void TearDown() override {
    TDocbaseMgmtESFrame::SetPackParamDialog(nullptr);
    // Put back the earlier wait before the base class ends the modules. The counting lambda holds
    // this fixture and must not outlive it.
    qvVCLUtils::SetDelayProc(prevDelay);
    DocbaseMgmtTest::TearDown();
  }
  QStringList Texts(const RecordingPresenter& APresenter) const {
    QStringList texts;
    for (const RecordingPresenter::Box& b : APresenter.boxes) texts << b.text;
    return texts;
  }
  QStringList Packages() const { return QDir(Path("rel")).entryList(QDir::Files); }
  // A handler as the sheet's buttons run it: a beep reaches the presenter.
  template <class F>
  void Run(F AProc) {
    // The sheet's own slots have this guard around them. A handler called directly needs it too,
    // or its refusal would reach the test as an exception and not as a beep.
    qvExcBoundary::RunGuarded(AProc);
  }
  void SetField(const char* AName, const TVariant& AValue) {
    TDataSetHelper h(sheet->dstDocbase);
    h.SafeEdit();
    h.FN(QString::fromLatin1(AName)).SetAsVariant(AValue);
  }
  // Writes one line of release history. AToAV decides which release is the latest, and AToVer is
  // only the version it carried, so the two can point to different rows.
  void LogRelease(const QString& AGuid, int AKind, int ABuild, int AToAV, int AToVer, const QString& AName = {},
                  const QString& AName2 = {}, const QString& AVerName = {}) {
    nb->Execute2(QStringLiteral("insert into TB_PACKLOG (FG_PKGGUID, FG_DBGUID, FN_PKGTYPE, FN_BUILDNUM, FN_TOAV, "
                                "FN_TOVER, FC_NAME, FC_NAME2, FC_VERNAME) values (?,?,?,?,?,?,?,?,?)"),
                 {}, {qvTypes::ToString(qvTypes::NewGuid()), AGuid, AKind, ABuild, AToAV, AToVer, AName, AName2, AVerName});
  }

  // The own kenbase released in full (V1.01) and incrementally (V1.02, adding "Second
  // edition"); then another user's notebase with the full package restored and registered
  // read-only, its module open, and the sheet on that row. Returns the incremental package.
  QString ReleaseAndRegisterCopy(std::int64_t& ACopyId) {
    if (!OpenSheet()) return {};
    RecordingPresenter presenter;
    Select(ownId);
    sheet->edtVersionEditButtons1Down(true);
    // Two answers: a first release warns that the name is then fixed and afterwards asks about
    // open documents. The second release below needs only the latter.
    presenter.answers = {IDYES, IDYES};
    sheet->actRelUpdZkb->trigger();
    const QString full = Path("rel/") + TTLFileTypeHelper::FileName(kfKFullPkg, QStringLiteral("Own"), 101);
    gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true)
        ->Docbase()
        ->Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX) values (0, 'Second edition', 1)"));
    sheet->edtVersionEditButtons1Down(true);
    presenter.answers = {IDYES};
    incremental = true;
    sheet->actRelUpdZkb->trigger();
    CloseSheet();
    // Ending and starting the module stands for another user's program. From here until
    // OpenNotebase the member nb points to nothing usable.
    TNotebaseBM::InitNoteBM(false);
    TNotebaseBM::InitNoteBM(true);
    EXPECT_TRUE(QDir().mkpath(Path("kb2")));
    OpenNotebase(Path("Other.znb"), kNoteGuid, kOtherAuth);
    {
      TqvGuard guard;
      TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(full, QString(), Path("kb2/Copy.zkb"));
    }
    ACopyId = gNotebaseBM->RegisterKenbase(Path("kb2/Copy.zkb"), true);
    EXPECT_NE(gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true), nullptr);
    if (!OpenSheet()) return {};
    Select(ACopyId);
    // The name of an incremental package holds the version it leads to and the one it starts from,
    // here 102 and 101.
    return Path("rel/") + TTLFileTypeHelper::FileName(kfKDiffPkg, QStringLiteral("Own"), 102, 101);
  }
  // Counts the open modules by GUID. Two on one kenbase would mean two connections to the same
  // file, one of which an update could not replace.
  int ModulesOf(const TGuid& AGuid) const {
    int n = 0;
    for (int i = 0; i < gNotebaseBM->DocbaseCount(); ++i)
      if (gNotebaseBM->DocbaseAt(i)->DBGuid() == AGuid) ++n;
    return n;
  }

  qvVCLUtils::TDelayProc prevDelay;
  int flashWaits = 0;
  int packDialogs = 0;
  bool cancelPack = false;
  bool incremental = false;
};

TEST_F(DocbaseReleaseTest, TheVersionSpinsWithinItsLimitsOnlyOnTheAuthorsRows) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  struct TCase {
    bool Own;
    int Start, Step;
    bool Up;
    const char* Shown;
    bool Flash;
  };
  // At the limits the version is held and the field flashes: 1 minus 1 stays 1, and 9995 plus 10
  // becomes 9999, not 10005. Within them 105 plus 10 gives 115. The foreign row stays at 102
  // without a flash.
  const TCase cases[] = {
      {true, 1, 1, false, "V0.01", true},    {true, 9995, 10, true, "V99.99", true},
      {true, 105, 10, true, "V1.15", false}, {true, 105, 1, false, "V1.04", false},
      {false, 102, 10, true, "V1.02", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shown);
    Select(c.Own ? ownId : foreignId);
    if (c.Own) SetField("FN_VERSION", c.Start);
    const TVariant verGuid = Field("FG_VERGUID");
    flashWaits = 0;
    if (c.Step == 10)
      Run([&] { sheet->edtVersionEditButtons0Down(c.Up); });
    else
      Run([&] { sheet->edtVersionEditButtons1Down(c.Up); });
    EXPECT_EQ(sheet->edtVersion->text(), QString::fromLatin1(c.Shown));
    EXPECT_EQ(flashWaits > 0, c.Flash);
    // A version that stayed keeps its GUID; a new one gets a new GUID.
    EXPECT_EQ(Field("FG_VERGUID").AsString() == verGuid.AsString(), c.Start == Field("FN_VERSION").AsInt64());
    if (sheet->dstDocbase.Editing()) sheet->actDataCancel->trigger();
  }
  EXPECT_TRUE(presenter.beeps.empty());
  EXPECT_EQ(Value(*nb, "select FN_VERSION from TB_DBSMRY where FN_DBSID=?", {foreignId}).AsInt64(), 102);

  // The buttons repeat while held; a click on the upper one steps up.
  Select(ownId);
  auto* up = sheet->udVersion10->findChild<QToolButton*>(QStringLiteral("udVersion10Up"));
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->autoRepeat());
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(sheet->edtVersion->text(), "V1.10");
  sheet->actDataCancel->trigger();

  // A row registered read-only only beeps.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FB_READONLY=1 where FN_DBSID=?"), {}, {ownId});
  sheet->_SyncSubyData(TVariant(ownId));
  // Another author's row ignores the button silently, but the user's own kenbase registered as
  // read-only answers with a beep.
  Run([&] { sheet->edtVersionEditButtons1Down(true); });
  EXPECT_EQ(presenter.beeps.size(), 1u);
  EXPECT_EQ(sheet->edtVersion->text(), "V1.00");
}

TEST_F(DocbaseReleaseTest, BuildNumberAndReleaseDateOnlyForTheOwnWritableKenbase) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  Select(ownId);
  sheet->edtBuildNoEditButtons0Click();
  EXPECT_EQ(Field("FN_BUILDNUM").AsInt64(), 1);  // no release yet
  // Only the release packages of this kenbase count.
  LogRelease(ownGuid, kfKFullPkg, 4, 10, 101);
  LogRelease(ownGuid, kfKDiffPkg, 6, 20, 102);
  LogRelease(ownGuid, kfKBackup, 40, 30, 103);
  LogRelease(kForeignGuid, kfKFullPkg, 90, 40, 104);
  sheet->edtBuildNoEditButtons0Click();
  // The highest build of this kenbase's full and incremental packages is 6, so the next is 7. The
  // 40 belongs to a backup and the 90 to another kenbase; counting either would give 41 or 91.
  EXPECT_EQ(Field("FN_BUILDNUM").AsInt64(), 7);
  SetField("FD_RELDATE", TVariant::Null());
  sheet->edtRelDateEditButtons0Click();
  EXPECT_EQ(qvTypes::ToQDateTime(Field("FD_RELDATE").AsDateTime()).date(), QDate::currentDate());
  sheet->actDataCancel->trigger();
  EXPECT_TRUE(presenter.beeps.empty());

  for (std::int64_t id : {foreignId, std::int64_t{1}}) {
    Select(id);
    Run([&] { sheet->edtBuildNoEditButtons0Click(); });
    Run([&] { sheet->edtRelDateEditButtons0Click(); });
    EXPECT_FALSE(sheet->dstDocbase.Editing());
  }
  // Two rows with two handlers each: four refusals, and none of them put the row into edit mode.
  EXPECT_EQ(presenter.beeps.size(), 4u);
}

TEST_F(DocbaseReleaseTest, TheReleaseRulesAskAndStopAsThePreviousReleaseSays) {
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_NAME='Cookbook', FC_NAME2='Cook', FC_VERNAME='Spring', "
                              "FN_VERSION=105, FC_AUTHCOM='Ada Ltd' where FN_DBSID=?"),
               {}, {ownId});
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  const QString first = QStringLiteral(
      "The product name can't be changed after release, \r\nbut you can set a different version name for each "
      "version\r\n\r\nAre you sure to continue? ");
  const QString newName =
      QStringLiteral("It is recommended that keep you product name stably.\r\n\r\nAre you sure to use a new product name now?");
  const QString newName2 =
      QStringLiteral("It is recommended that keep you product name stably. Are you sure to use a new English name now?");
  const QString sameVerName = QStringLiteral("Are you sure to use the same version name as the previous release?");
  struct TRelease {
    int Kind, ToAV, ToVer;
    const char *Name, *Name2, *VerName;
  };
  struct TCase {
    const char* What;
    std::vector<TRelease> Log;
    std::deque<int> Answers;
    QStringList Boxes;
    bool Result;
  };
  // In "all kept" the release with alteration version 9 is compared, so the 300 of the older one
  // does not stop version 105. In "same version" 105 meets 105, which ends the check with a
  // message and no question.
  const TCase cases[] = {
      {"first release, yes", {}, {IDYES}, {first}, true},
      {"first release, no", {}, {IDNO}, {first}, false},
      {"a backup is no release", {{kfKBackup, 9, 900, "Old", "", ""}}, {IDYES}, {first}, true},
      // The latest release by alteration version counts; a blank English name never asks.
      {"all kept", {{kfKFullPkg, 9, 104, "Cookbook", "", "Winter"}, {kfKFullPkg, 3, 300, "Old", "Old", "Spring"}}, {}, {}, true},
      {"new name, yes", {{kfKDiffPkg, 9, 104, "Old", "Cook", "Winter"}}, {IDYES}, {newName}, true},
      {"new name, no", {{kfKDiffPkg, 9, 104, "Old", "Cook", "Winter"}}, {IDNO}, {newName}, false},
      {"new English name", {{kfKFullPkg, 9, 104, "Cookbook", "Kitchen", ""}}, {IDYES}, {newName2}, true},
      {"same version name", {{kfKFullPkg, 9, 104, "", "", "Spring"}}, {IDNO}, {sameVerName}, false},
      {"same version", {{kfKFullPkg, 9, 105, "Cookbook", "Cook", "Winter"}}, {}, {
          "Increase the version number for each release.\r\nThe previous version number is V1.05"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The log is emptied for each case, as a release left over from the one before would turn a
    // first release into a later one.
    nb->Execute2(QStringLiteral("delete from TB_PACKLOG"));
    for (const TRelease& r : c.Log)
      LogRelease(ownGuid, r.Kind, 1, r.ToAV, r.ToVer, QString::fromUtf8(r.Name), QString::fromUtf8(r.Name2),
                 QString::fromUtf8(r.VerName));
    RecordingPresenter presenter;
    presenter.answers = c.Answers;
    flashWaits = 0;
    EXPECT_EQ(sheet->_CheckRelFields(), c.Result);
    EXPECT_EQ(Texts(presenter), c.Boxes);
    // The version field flashes just for the case where the version itself is at fault. The other
    // refusals come from an answer, so there is no field to point at.
    EXPECT_EQ(flashWaits > 0, QString::fromUtf8(c.What) == "same version");
  }

  // A blank required field stops before any question, on its own page.
  RecordingPresenter presenter;
  for (const auto& [field, page] : {std::pair{"FD_RELDATE", 0}, std::pair{"FC_AUTHCOM", 1}}) {
    SetField(field, TVariant::Null());
    EXPECT_FALSE(sheet->_CheckRelFields());
    EXPECT_EQ(presenter.boxes.back().text, "Required info is incomplete, please complete it");
    // The page holding the blank field has to come forward: 0 for the release date, 1 for the
    // author's company.
    EXPECT_EQ(sheet->tbsDetail->currentIndex(), page);
    sheet->actDataCancel->trigger();
  }
  EXPECT_EQ(presenter.boxes.size(), 2u);
}

TEST_F(DocbaseReleaseTest, AGuidHoldingAQuoteIsBoundIntoThePackLogStatements) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(ownId);
  // Pasted into the statement, the quote would end the text early and the condition would take in
  // both rows, giving build 91. Bound as a value it matches its own row alone, so 41 gives 42 and
  // the previous version is V5.00.
  const QString quoted = QStringLiteral("{X' or FG_DBGUID<>'}");
  LogRelease(quoted, kfKFullPkg, 41, 5, 500, QStringLiteral("Own"), QStringLiteral("Own"));
  LogRelease(ownGuid, kfKFullPkg, 90, 9, 100, QStringLiteral("Own"), QStringLiteral("Own"));
  SetField("FG_DBGUID", quoted);
  sheet->_ReCalcBuildNo();
  EXPECT_EQ(Field("FN_BUILDNUM").AsInt64(), 42);
  RecordingPresenter presenter;
  EXPECT_FALSE(sheet->_CheckRelFields());
  EXPECT_EQ(Texts(presenter),
            QStringList{"Increase the version number for each release.\r\nThe previous version number is V5.00"});
  sheet->actDataCancel->trigger();
  EXPECT_EQ(Value(*nb, "select count(*) from TB_PACKLOG").AsInt64(), 2);
}

TEST_F(DocbaseReleaseTest, BackupRefusesAReadOnlyKenbaseAndBacksUpTheNotebaseAsKindTwo) {
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FB_READONLY=1 where FN_DBSID=?"), {}, {foreignId});
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  Select(foreignId);
  sheet->actBackup->trigger();
  EXPECT_EQ(Texts(presenter),
            QStringList{"The current Kenbase is registered as read-only and does not require a backup"});
  // The refusal comes before the dialog, so a user does not fill in parameters for a backup that
  // will not be made.
  EXPECT_EQ(packDialogs, 0);

  // No to the question, then Cancel in the dialog: nothing is written or shown.
  Select(1);
  const QString closed = QStringLiteral("Please make sure all documents in this kenbase are closed?");
  presenter.boxes.clear();
  presenter.answers = {IDNO};
  sheet->actBackup->trigger();
  EXPECT_EQ(packDialogs, 0);
  cancelPack = true;
  presenter.answers = {IDYES};
  sheet->actBackup->trigger();
  EXPECT_EQ(packDialogs, 1);
  // The question was asked twice and nothing else was shown: a No and a cancelled dialog both end
  // without a message.
  EXPECT_EQ(Texts(presenter), (QStringList{closed, closed}));
  EXPECT_TRUE(Packages().isEmpty());

  cancelPack = false;
  presenter.answers = {IDYES};
  sheet->actBackup->trigger();
  ASSERT_EQ(Packages().size(), 1);
  EXPECT_TRUE(Packages()[0].startsWith(QStringLiteral("Notes@")) && Packages()[0].endsWith(QStringLiteral(".nbk")));
  const std::unique_ptr<TMemIniFileEx> props = TtlDBUnpacker::ExtDBProps(Path("rel/") + Packages()[0]);
  // The package states its own kind inside, and that is what a restore can go by, whatever the
  // file is called.
  EXPECT_EQ(props->ReadInteger(QString::fromLatin1(tlDBPacker::DbPropsSection), QStringLiteral("FN_DBTYPE"), 0),
            int(kfNBackup));
  EXPECT_EQ(presenter.boxes.size(), 3u);  // the question only
  // A backup leaves no line in the release log, so it changes neither the next build number nor
  // the rules for the next release.
  EXPECT_EQ(Value(*nb, "select count(*) from TB_PACKLOG").AsInt64(), 0);
}

// The user's own kenbase is released in full, changed and released again as an
// incremental package; another user who registered the full package read-only (and has
// it open) updates it from the incremental package.
TEST_F(DocbaseReleaseTest, AReleaseAndAnIncrementalReleaseUpdateARegisteredCopy) {
  ASSERT_NE(OpenSheet(), nullptr);
  RecordingPresenter presenter;
  Select(ownId);
  sheet->edtVersionEditButtons1Down(true);  // V1.01
  presenter.answers = {IDYES, IDYES};
  sheet->actRelUpdZkb->trigger();
  const QString first = QStringLiteral(
      "The product name can't be changed after release, \r\nbut you can set a different version name for each "
      "version\r\n\r\nAre you sure to continue? ");
  const QString closed = QStringLiteral("Please make sure all documents in this kenbase are closed?");
  EXPECT_EQ(Texts(presenter), (QStringList{first, closed}));
  const QString full = Path("rel/") + TTLFileTypeHelper::FileName(kfKFullPkg, QStringLiteral("Own"), 101);
  ASSERT_TRUE(QFileInfo(full).isFile()) << Packages().join(u' ').toStdString();
  // The author's company came from the profile; the release is logged.
  EXPECT_EQ(Value(*nb, "select FC_AUTHCOM from TB_DBSMRY where FN_DBSID=?", {ownId}).AsString(), "Ada Ltd");
  EXPECT_EQ(Value(*nb, "select FN_TOVER from TB_PACKLOG where FN_PKGTYPE=7").AsInt64(), 101);
  sheet->edtBuildNoEditButtons0Click();
  // The full release was logged with build 1, so the next number is 2. This leaves the row in edit
  // mode, and the following release has to take the edit along.
  EXPECT_EQ(Field("FN_BUILDNUM").AsInt64(), 2);

  // A new document, a new version, the incremental release.
  TDocbaseBM* own = gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true);
  own->Docbase()->Execute2(
      QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX) values (0, 'Second edition', 1)"));
  sheet->edtVersionEditButtons1Down(true);  // V1.02
  presenter.boxes.clear();
  presenter.answers = {IDYES};
  incremental = true;
  sheet->actRelUpdZkb->trigger();
  EXPECT_EQ(Texts(presenter), QStringList{closed});
  const QString incr = Path("rel/") + TTLFileTypeHelper::FileName(kfKDiffPkg, QStringLiteral("Own"), 102, 101);
  ASSERT_TRUE(QFileInfo(incr).isFile()) << Packages().join(u' ').toStdString();

  // Another user: the full package registered read-only, its module open.
  CloseSheet();
  TNotebaseBM::InitNoteBM(false);
  TNotebaseBM::InitNoteBM(true);
  ASSERT_TRUE(QDir().mkpath(Path("kb2")));
  OpenNotebase(Path("Other.znb"), kNoteGuid, kOtherAuth);
  {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(full, QString(), Path("kb2/Copy.zkb"));
  }
  const std::int64_t copyId = gNotebaseBM->RegisterKenbase(Path("kb2/Copy.zkb"), true);
  TDocbaseBM* module = gNotebaseBM->PrepDocbase(qvTypes::Create(ownGuid), true);
  ASSERT_TRUE(module->OpenReadOnly());
  ASSERT_NE(OpenSheet(), nullptr);
  Select(copyId);
  EXPECT_EQ(sheet->actRelUpdZkb->text(), "Update Kenbase");
  RecordingDesktop desktop;
  // Asks the module for its connection on each call, because an update closes the old one and
  // opens another. A pointer kept from before would no longer hold.
  auto title = [&] {
    return Value(*module->Docbase(), "select count(*) from TB_KENNODE where FC_TITLE='Second edition'").AsInt64();
  };

  // While a search reads the kenbase it is not updated.
  presenter.boxes.clear();
  desktop.chosen = incr;
  std::atomic<bool> opened{false};
  std::atomic<bool> release{false};
  // The task runs on the engine's own thread. It opens the kenbase there and holds it until
  // release is set or the engine stops, so the update meets a search that is surely still busy.
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, [&](TMainBgEngine& AEngine, TBackCommand&) {
    opened.store(AEngine.PrepareDocbase(qvTypes::Create(ownGuid), true) != nullptr);
    while (!release.load() && !AEngine._ShouldStop()) QThread::msleep(1);
  });
  TMainBgEngine::DispBackCmd(std::make_unique<TBackCommand>(bctSearchSimilarNode, QString(), THandle{}));
  ASSERT_TRUE(PumpUntil([&] { return opened.load(); }));
  sheet->actRelUpdZkb->trigger();
  release.store(true);
  TMainBgEngine::UnInitMbgEng();
  // The task refers to this test's local variables, so it is taken out once the engine has ended
  // and before they go.
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, {});
  EXPECT_EQ(Texts(presenter), QStringList{"This kenbase is in use by the search, can't be updated now.\r\nplease try "
                                          "again when the search has finished"});
  EXPECT_EQ(title(), 0);

  // A package that does not fit fails, is reported and changes nothing; the module has
  // its connection again.
  presenter.boxes.clear();
  // A full package is no use for an update. The refusal comes when the module has already given up
  // its connection, so the check below that Docbase is there again matters.
  desktop.chosen = full;
  sheet->actRelUpdZkb->trigger();
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].caption, "Operation Failed");
  ASSERT_NE(module->Docbase(), nullptr);
  EXPECT_EQ(title(), 0);
  EXPECT_EQ(sheet->edtVersion->text(), "V1.01");

  desktop.chosen = incr;
  sheet->actRelUpdZkb->trigger();
  EXPECT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(desktop.calls.back().startsWith(QStringLiteral("selectfile ") + TTLFileTypeHelper::Filter(kfKDiffPkg) +
                                              u'|' + TTLFileTypeHelper::DefaultFolder(kfKDiffPkg) + u'|'));
  // The same module reads the new state; the registration has the new summary and is
  // still read-only; the sheet shows it.
  ASSERT_NE(module->Docbase(), nullptr);
  // The connection is made again in the mode it had. The package was built by the author, whose
  // own registration is not read-only, so the flag must come from this user's row.
  EXPECT_TRUE(module->OpenReadOnly());
  EXPECT_EQ(title(), 1);
  EXPECT_EQ(Value(*nb, "select FN_VERSION from TB_DBSMRY where FN_DBSID=?", {copyId}).AsInt64(), 102);
  EXPECT_TRUE(Value(*nb, "select FB_READONLY from TB_DBSMRY where FN_DBSID=?", {copyId}).AsBoolean());
  EXPECT_EQ(Value(*nb, "select count(*) from TB_DBSMRY").AsInt64(), 2);
  EXPECT_EQ(CurId(), copyId);
  EXPECT_EQ(sheet->edtVersion->text(), "V1.02");
}

// The update runs events (its progress steps): a close asked meanwhile is refused.
TEST_F(DocbaseReleaseTest, TheSheetIsNotClosedWhileItUpdatesAKenbase) {
  std::int64_t copyId = 0;
  const QString incr = ReleaseAndRegisterCopy(copyId);
  ASSERT_TRUE(QFileInfo(incr).isFile());
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  desktop.chosen = incr;
  int closes = 0;
  bool closed = false;
  // The timer fires while the update runs its events. Nothing else here runs an event loop, so a
  // count of 1 after the trigger proves that the close was tried in the middle of the work.
  QTimer::singleShot(0, [&] {
    ++closes;
    closed = EditorBM()->CloseESFrame(sheet);
  });
  sheet->actRelUpdZkb->trigger();
  ASSERT_EQ(closes, 1);
  // An ASSERT, because a sheet that had closed would be gone and the lines below still use the
  // pointer.
  ASSERT_FALSE(closed);
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_EQ(sheet->edtVersion->text(), "V1.02");
  // Once done, it closes.
  EXPECT_FALSE(sheet->property("busy").toBool());
}

// A request for the kenbase during its update neither opens a second module on its file
// nor leaves the open one without its connection.
TEST_F(DocbaseReleaseTest, AKenbaseAskedForDuringItsUpdateKeepsOneModule) {
  std::int64_t copyId = 0;
  const QString incr = ReleaseAndRegisterCopy(copyId);
  ASSERT_TRUE(QFileInfo(incr).isFile());
  const TGuid guid = qvTypes::Create(ownGuid);
  TDocbaseBM* module = gNotebaseBM->PrepDocbase(guid, true);
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  desktop.chosen = incr;
  QString refusal;
  // Asks for the kenbase from inside the update's events. Its file is being replaced then, so the
  // request must fail with a clear message and not open the file again or wait.
  QTimer::singleShot(0, [&] {
    try {
      gNotebaseBM->PrepDocbase(guid, true);
      refusal = QStringLiteral("opened");
    } catch (...) {
      refusal = qvExcBoundary::MessageOf(std::current_exception());
    }
  });
  sheet->actRelUpdZkb->trigger();
  EXPECT_TRUE(refusal.contains("is being updated")) << refusal.toStdString();
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_EQ(ModulesOf(guid), 1);
  // The same object as before the update: others that keep a pointer to the module can go on using
  // it, now with the new content behind it.
  EXPECT_EQ(gNotebaseBM->PrepDocbase(guid, true), module);
  EXPECT_EQ(Value(*module->Docbase(), "select count(*) from TB_KENNODE where FC_TITLE='Second edition'").AsInt64(), 1);
}

}  // namespace
