// The comments list, on a notebase from the template with one registered kenbase, a
// kenbase GUID that is not registered and commented paths under a temporary folder
// declared as a volume; recording targets stand for the navigators.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <map>
#include <optional>

#include "../editors/EditorsTestUtil.h"
#include "CancelledProgress.h"
#include "FakeVolumes.h"
#include "NotebaseOpenForm.h"
#include "RecordingPresenter.h"
#include "base/qvLogger.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "tlCmntESFrm.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlMiniRVEdtr.h"
#include "tlNotebaseBM.h"
#include "tlUniRowId.h"
#include "ui/qvEhLib.h"
#include "ui/qvProgDlg.h"
#include "values/qvUniStr.h"

namespace {

// Two comments carry this GUID, so the tests can tell a lookup made once per kenbase from one made
// once per comment.
const QString kLostGuid = QStringLiteral("{DDDDDDDD-2222-3333-4444-555555555555}");

// Counts what reaches a message target.
class Recorder final : public QObject, public IMsgReceiver {
 public:
  // The target is registered under AName for exactly the lifetime of the object. A test creates it
  // before the action that sends the message and keeps it in scope until the posted events have
  // been delivered.
  explicit Recorder(const QString& AName) : FName(AName) { qvGenMsg::RegMsgTarget(AName, this); }
  ~Recorder() override { qvGenMsg::UnregMsgTarget(FName); }
  bool DispatchMsg(TMessage& AMsg) override {
    received << AMsg.Msg;
    return true;
  }
  QList<std::uint32_t> received;

 private:
  QString FName;
};

// Seven comments cover the owner cases: nodes that exist or are gone, a kenbase that is not
// registered, and files that exist or are gone. Tests open the sheet with OpenSheet(), advance its
// deferred work with Settle(), then compare what the rows show (Cell, Shown) with what the
// database holds (NameOf, Postil).
class CmntListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedIterations = TNotebaseBM::PwdHashIterations();
    TNotebaseBM::PwdHashIterations() = 1000;
    // The sheet's time comes from the now member, so tests decide when deferred work is due. The
    // function captures this fixture, and TearDown must clear it before the fixture is gone.
    TCommentESFrame::SetTickSource([this] { return now; });
    const QString file = dir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(file);
    TNotebaseBM::InitNoteBM(true);
    ASSERT_EQ(TOpenForm::Open(file, QStringLiteral("pw")).Code, 0);
    nb = gNotebaseBM;
    db = nb->Docbase();
    const std::int64_t reg = nb->NewKenbase(dir.filePath(QStringLiteral("Physics.zkb")));
    // NewKenbase gives the registration's id, while comments refer to a kenbase by GUID, so the
    // GUID is looked up in the registration row.
    kenGuid = db->QueryValue(QStringLiteral("select FG_DBGUID from TB_DBSMRY where FN_DBSID=?"), {}, true, {reg})
                  .AsString();
    ken = nb->PrepDocbase(qvTypes::Create(kenGuid), true);
    ASSERT_NE(ken, nullptr);

    // The disk owners: a folder declared as a volume, one file there and one gone.
    disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    volumes.Add(disk, u'X', 77);
    QFile f(disk + QStringLiteral("/kept.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();

    // Label groups: G with label L, G2 with label L2.
    group = Insert("insert into TB_KENLABEL (FN_PRTID, FN_TYPE, FC_CAPTION) values (-1, 36, 'G')");
    label = Insert("insert into TB_KENLABEL (FN_PRTID, FN_TYPE, FC_CAPTION) values (?, 35, 'L')", {group});
    group2 = Insert("insert into TB_KENLABEL (FN_PRTID, FN_TYPE, FC_CAPTION) values (-1, 36, 'G2')");
    Insert("insert into TB_KENLABEL (FN_PRTID, FN_TYPE, FC_CAPTION) values (?, 35, 'L2')", {group2});

    k1 = ken->NewKenNode(0, QStringLiteral("K1"), 100, ntDocRvf, {});
    const std::int64_t k2 = ken->NewKenNode(0, QStringLiteral("K2"), 200, ntDocRvf, {});
    n1 = nb->NewKenNode(0, QStringLiteral("N1"), 100, ntDocRvf, {});
    // The kenbase node's comment has a stale title and type; the second's node is gone.
    cK1 = Comment(kenGuid, k1, "Old K1", ntDocMht, QStringLiteral(";%1;").arg(label));
    // Label ids are stored with a semicolon on both sides: a label with id 3 gives ";3;". This
    // comment is the only one with a label, which the label group test relies on.
    cK2 = Comment(kenGuid, k2, "K2", ntDocRvf);
    // The node is deleted after its comment was made, so the comment's kenbase can still be found
    // but its owner cannot. That differs from the two lost comments, whose kenbase itself is
    // unknown.
    ken->Docbase()->Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID=?"), {}, {k2});
    cLost1 = Comment(kLostGuid, 5, "Lost 1", ntDocRvf);
    cLost2 = Comment(kLostGuid, 6, "Lost 2", ntDocRvf);
    cKept = PathComment(disk + QStringLiteral("/kept.txt"));
    cGone = PathComment(disk + QStringLiteral("/gone.txt"));
    // The notebase node's comment: a stale title, last in the repair's order.
    cN1 = Comment(qvTypes::ToString(nb->DBGuid()), n1, "Old N1", ntDocRvf);

    tlCmntESFrm::RegisterSheet();
    TEditorBM::InitEditorBM(true);
  }
  void TearDown() override {
    CloseSheet();
    // Messages still queued are delivered while their modules exist. The limit of 1000 ticks keeps
    // the teardown from hanging if a message queues another one each time.
    for (int i = 0; i < 1000 && TDelayedMsgMngr::Instance() && TDelayedMsgMngr::Instance()->Count() > 0; ++i)
      TDelayedMsgMngr::Instance()->Tick();
    TEditorBM::InitEditorBM(false);
    TNotebaseBM::InitNoteBM(false);
    TCommentESFrame::SetTickSource(nullptr);
    TNotebaseBM::PwdHashIterations() = FSavedIterations;
  }

  // last_insert_rowid() is kept per connection and changes with each insert, so it is read at once
  // and on the same connection. The result serves as the new row's id and can be passed on as a
  // parent or an owner.
  std::int64_t Insert(const char* ASql, const TVarRecs& AArgs = {}) {
    db->Execute2(QString::fromLatin1(ASql), {}, AArgs);
    return db->QueryValue(QStringLiteral("select last_insert_rowid()"), {}, true).AsInt64();
  }
  std::int64_t Comment(const QString& AGuid, std::int64_t ARowId, const char* AName, int AType,
                       const QString& ALabels = {}) {
    return Insert("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FC_NAME, FN_TYPE, FC_LABEL) values (?, ?, ?, ?, ?)",
                  {AGuid, ARowId, QString::fromLatin1(AName), AType, ALabels});
  }
  // A commented path takes two rows: one for the path, and a comment that points to it with
  // DBID_CmntPath and the path row's id. For ".../gone.txt" the comment's name is "gone.txt". The
  // file need not exist, which is how cGone is made.
  std::int64_t PathComment(const QString& APath) {
    const std::int64_t path =
        Insert("insert into TB_CMNTPATH (FC_PATH, FN_NODETYPE) values (?, 33)", {APath});
    return Comment(qvTypes::ToString(DBID_CmntPath), path, QFileInfo(APath).fileName().toUtf8().constData(),
                   ntCmntFile);
  }

  // The sheet is kept in the fixture so that TearDown can close it when a test stops early. On
  // failure the result is null and callers must stop there, since the other helpers use the sheet
  // without checking it.
  TCommentESFrame* OpenSheet() {
    sheet = dynamic_cast<TCommentESFrame*>(EditorBM()->NewESFrame(ntCommentMgmt));
    EXPECT_NE(sheet, nullptr);
    if (!sheet) return nullptr;
    sheet->OpenContent(gNotebaseBM, 0);
    Settle();
    return sheet;
  }
  // Clearing the pointer lets a test close the sheet itself and TearDown call this again with no
  // effect.
  void CloseSheet() {
    if (sheet) EditorBM()->CloseESFrame(sheet);
    sheet = nullptr;
  }
  // The idle passes that let every requested piece of deferred work run.
  void Settle() {
    // Eight passes of 150 move the clock on by 1200 in total. Several passes are made because work
    // done in one may ask for more in a later one, and now is raised first so that the tick source
    // and the handler agree.
    for (int i = 0; i < 8; ++i) {
      now += 150;
      sheet->IdleHandler(now);
    }
  }
  // The comment ids of the shown rows, in list order.
  QList<std::int64_t> Shown() const {
    // The view also counts rows that a filter has hidden, so each row is asked whether it is
    // shown.
    QList<std::int64_t> ids;
    for (int r = 0; r < sheet->dstCmntList.ViewCount(); ++r)
      if (sheet->RowShown(r)) ids << Cell(r, "FN_CMNTID").AsInt64();
    return ids;
  }
  // Reads the list's own record and not the table. The two differ while a change has been made in
  // the row but not saved.
  TVariant Cell(int ARow, const char* AField) const {
    return sheet->dstCmntList.FieldByName(QString::fromLatin1(AField)).ValueOf(sheet->dstCmntList.ViewRecord(ARow));
  }
  // Meant for a comment that is in the list: the row number found is used as it is.
  TVariant CellOf(std::int64_t ACmntId, const char* AField) const {
    return Cell(sheet->dstCmntList.FindRow(QStringLiteral("FN_CMNTID"), TVariant(ACmntId)), AField);
  }
  // The user clicks the row of comment ACmntId.
  void Select(std::int64_t ACmntId) {
    const int row = sheet->dstCmntList.FindRow(QStringLiteral("FN_CMNTID"), TVariant(ACmntId));
    ASSERT_GE(row, 0);
    // Choosing the row only requests its showing. The passes that follow load its postil and store
    // what was typed for the row just left.
    sheet->grdCmntList->setCurrentIndex(sheet->grdCmntList->model()->index(row, 0));
    Settle();
  }
  // The text goes into the editor's inner text widget at its cursor, so it counts as an edit.
  // Nothing is stored until the row is left or the sheet closes.
  void TypePostil(const QString& AText) {
    auto* edit = sheet->FPostilEdtr->findChild<QTextEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->insertPlainText(AText);
  }
  // A postil is a blob found by an owner string made of table, comment id and field name. Only its
  // presence is reported, not its text.
  QString Postil(std::int64_t ACmntId) {
    return db->QueryValue(QStringLiteral("select count(*) from TB_BLOB where FC_OWNER=?"), {}, true,
                          {TSH::EncodeOwnerStr(QStringLiteral("TB_COMMENT"), ACmntId, QStringLiteral("FN_POSTIL"))})
                       .AsInt64() > 0
               ? QStringLiteral("saved")
               : QStringLiteral("none");
  }
  // Joins title and type so that one comparison covers both, as in "gone.txt/33". A comment that
  // no longer exists gives an empty string.
  QString NameOf(std::int64_t ACmntId) {
    return db->QueryValue(QStringLiteral("select FC_NAME || '/' || FN_TYPE from TB_COMMENT where FN_CMNTID=?"), {},
                          true, {ACmntId})
        .AsString();
  }
  static QString LogText() {
    QFile f(logger().LogFileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  QTemporaryDir dir;
  FakeVolumes volumes;
  FakeEditorSite site;
  RecordingPresenter presenter;
  TNotebaseBM* nb = nullptr;
  TSqlDatabase* db = nullptr;
  QString kenGuid;
  TDocbaseBM* ken = nullptr;
  QString disk;
  std::int64_t group = 0, label = 0, group2 = 0;
  std::int64_t k1 = 0, n1 = 0;
  std::int64_t cK1 = 0, cK2 = 0, cLost1 = 0, cLost2 = 0, cKept = 0, cGone = 0, cN1 = 0;
  TCommentESFrame* sheet = nullptr;
  std::int64_t now = 1000;

 private:
  int FSavedIterations = 0;
};

}  // namespace

TEST_F(CmntListTest, TheOwnerKindChoosesNodeOrDiskComments) {
  ASSERT_NE(OpenSheet(), nullptr);
  const QList<std::int64_t> nodes{cK1, cK2, cLost1, cLost2, cN1};
  const QList<std::int64_t> files{cKept, cGone};
  // The list follows comment ids. With all owners shown, the two files therefore stand between the
  // first four node comments and cN1, which was inserted after them; with nodes only, cN1 follows
  // cLost2 directly.
  const std::map<int, QList<std::int64_t>> table{
      {TCommentESFrame::okKenNode, nodes},
      {TCommentESFrame::okFile, files},
      {TCommentESFrame::okAll, nodes.mid(0, 4) + files + QList<std::int64_t>{cN1}},
  };
  EXPECT_EQ(sheet->OwnerKind(), TCommentESFrame::okAll);
  for (const auto& [kind, ids] : table) {
    SCOPED_TRACE(kind);
    sheet->SetOwnerKind(kind);
    Settle();
    EXPECT_EQ(Shown(), ids);
  }
}

TEST_F(CmntListTest, ValidityAndFolderOfEachOwner) {
  // The log may hold lines from earlier tests, so its length is noted before the sheet opens and
  // only what follows is searched.
  const auto logBefore = LogText().size();
  ASSERT_NE(OpenSheet(), nullptr);
  const QString kb = QStringLiteral("<Physics.zkb>");
  struct Case {
    std::int64_t id;
    bool valid;
    QString folder;
  };
  // The second pass reads the same cells again. Two lost comments read in two passes must still
  // leave a single log line about their kenbase.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : {Case{cK1, true, kb}, Case{cK2, false, kb}, Case{cLost1, false, QStringLiteral("<DocBase>")},
                          Case{cLost2, false, QStringLiteral("<DocBase>")}, Case{cKept, true, disk},
                          Case{cGone, false, disk}}) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(CellOf(c.id, "FB_ISVALID").AsBoolean(), c.valid);
      EXPECT_EQ(CellOf(c.id, "FC_FOLDER").AsString(), c.folder);
    }
  }
  EXPECT_EQ(CellOf(cK1, "FC_LABELNAMES").AsString(), QStringLiteral("L"));
  // The kenbase that is not registered was asked for once in this reload.
  const QString added = LogText().mid(logBefore);
  EXPECT_EQ(added.count(QStringLiteral("reg info of this kenbase: DBID=") + kLostGuid), 1) << added.toStdString();
}

TEST_F(CmntListTest, TheLabelGroupFilterHidesRowsWithoutItsLabels) {
  ASSERT_NE(OpenSheet(), nullptr);
  EXPECT_EQ(sheet->LabelGroup(), TCommentESFrame::kAllGroups);
  EXPECT_EQ(Shown().size(), 7);
  sheet->SetLabelGroup(group);
  Settle();
  EXPECT_EQ(Shown(), QList<std::int64_t>{cK1});
  // G2 owns the label L2, which no comment carries, so the list becomes empty. This is the case in
  // which deleting must be disabled.
  sheet->SetLabelGroup(group2);
  Settle();
  EXPECT_TRUE(Shown().isEmpty());
  // No row to delete.
  EXPECT_FALSE(sheet->actDelete->isEnabled());
  EXPECT_FALSE(sheet->btnDelete->isEnabled());
  sheet->SetLabelGroup(TCommentESFrame::kAllGroups);
  Settle();
  EXPECT_EQ(Shown().size(), 7);
  EXPECT_TRUE(sheet->actDelete->isEnabled());
  EXPECT_TRUE(sheet->btnDelete->isEnabled());
}

TEST_F(CmntListTest, ALabelMenuChoiceTogglesTheIdInTheRowOnly) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(cKept);
  auto choose = [&](std::int64_t AId) {
    TGenMessage m;
    // Names and values are matched by position: IsGroup is false and LabelId is AId. The message
    // goes straight to the sheet, as if the label menu had sent it.
    m.Init(AM_LabelSelected, {QStringLiteral("IsGroup"), QStringLiteral("LabelId")}, {false, AId},
           GENMSG_FLAG_DONATE);
    m.DeliverGenMsg(sheet, false);
  };
  choose(label);
  EXPECT_EQ(CellOf(cKept, "FC_LABEL").AsString(), QStringLiteral(";%1;").arg(label));
  EXPECT_EQ(CellOf(cKept, "FC_LABELNAMES").AsString(), QStringLiteral("L"));
  // The same choice again removes the id. The field goes from empty to ";id;" and back to empty,
  // with no separators left behind.
  choose(label);
  EXPECT_EQ(CellOf(cKept, "FC_LABEL").AsString(), QString());
  // Nothing reached the database.
  EXPECT_EQ(db->QueryValue(QStringLiteral("select ifnull(FC_LABEL,'') from TB_COMMENT where FN_CMNTID=?"), {}, true,
                           {cKept})
                .AsString(),
            QString());
}

TEST_F(CmntListTest, ATypedPostilIsStoredUnderItsCommentWhenTheRowIsLeft) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(cKept);
  EXPECT_FALSE(sheet->FPostilEdtr->ReadOnly());
  TypePostil(QStringLiteral("remember this"));
  EXPECT_EQ(Postil(cKept), QStringLiteral("none"));
  Select(cGone);
  EXPECT_EQ(Postil(cKept), QStringLiteral("saved"));
  EXPECT_EQ(Postil(cGone), QStringLiteral("none"));
}

TEST_F(CmntListTest, ClosingSavesThePostilUnlessLeavingWithoutSaving) {
  for (const std::int32_t code : {0, qvSmpSglt::ecForceExit}) {
    SCOPED_TRACE(code);
    // Each round types into a different comment, so the postil saved in the first round cannot
    // hide the result of the second.
    const std::int64_t id = code == 0 ? cKept : cGone;
    ASSERT_NE(OpenSheet(), nullptr);
    Select(id);
    TypePostil(QStringLiteral("typed"));
    // The exit code is global. It is set only around the closing and put back at once, so that the
    // checks and the next round run under the former code.
    const std::int32_t saved = qvSmpSglt::gQuorvExitCode.exchange(code);
    CloseSheet();
    qvSmpSglt::gQuorvExitCode = saved;
    EXPECT_EQ(Postil(id), code == 0 ? QStringLiteral("saved") : QStringLiteral("none"));
  }
}

TEST_F(CmntListTest, DeletingNotifiesTheNavigatorsWhateverTheAnswer) {
  Recorder tree(QStringLiteral("KenTreeFrame"));
  Recorder quick(QStringLiteral("QuickFileESFrame"));
  ASSERT_NE(OpenSheet(), nullptr);
  Select(cGone);
  // The message goes out even when the user answers No. The row must still be there then, and
  // after the Yes below the tree has received two messages in all.
  presenter.answers = {IDNO};
  sheet->actDeleteExecute();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(tree.received, QList<std::uint32_t>{AM_CmntAltered});
  EXPECT_EQ(quick.received, QList<std::uint32_t>{AM_CmntAltered});
  EXPECT_EQ(NameOf(cGone), QStringLiteral("gone.txt/33"));

  presenter.answers = {IDYES};
  sheet->actDeleteExecute();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(tree.received.size(), 2);
  EXPECT_EQ(NameOf(cGone), QString());
  EXPECT_FALSE(Shown().contains(cGone));
}

TEST_F(CmntListTest, TheRepairFixesTitlesAndTypesAndSkipsAnUnregisteredKenbase) {
  Recorder tree(QStringLiteral("LabelTreeFrame"));
  ASSERT_NE(OpenSheet(), nullptr);
  sheet->btnFixCmntDataClick();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(NameOf(cK1), QStringLiteral("K1/1"));
  EXPECT_EQ(NameOf(cN1), QStringLiteral("N1/1"));
  EXPECT_EQ(NameOf(cK2), QStringLiteral("K2/1"));  // its node is gone: left as it was
  EXPECT_EQ(NameOf(cLost1), QStringLiteral("Lost 1/1"));
  // Only the two comments of the unregistered kenbase count as skipped. The comment cK2, whose
  // node is gone, is left alone without being counted.
  EXPECT_EQ(sheet->FixSkipped(), 2);
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_TRUE(presenter.boxes.back().text.startsWith(QStringLiteral("2 comments were skipped")));
  EXPECT_FALSE(db->TransactionActive());
  EXPECT_EQ(tree.received, QList<std::uint32_t>{AM_CmntAltered});
  Settle();
  EXPECT_EQ(CellOf(cK1, "FC_NAME").AsString(), QStringLiteral("K1"));
}

TEST_F(CmntListTest, CancellingTheRepairKeepsTheCorrectionsMade) {
  ASSERT_NE(OpenSheet(), nullptr);
  std::uint32_t tick = 0;
  // Every reading of the clock is 2000 later than the last, so the progress dialog sees much time
  // pass at each step without any real waiting. The function refers to the local tick, so the
  // former source must be put back before the test returns.
  const auto saved = TqvProgressDialog::SetTickSource([&tick] { return tick += 2000; });
  QTimer cancel;
  CancelWhenShown(cancel);
  cancel.start();
  sheet->btnFixCmntDataClick();
  TqvProgressDialog::SetTickSource(saved);
  EXPECT_FALSE(TqvProgressDialog::GetIsRunning());
  EXPECT_FALSE(db->TransactionActive());
  // The first row was corrected before the cancel; the last one never was.
  EXPECT_EQ(NameOf(cK1), QStringLiteral("K1/1"));
  EXPECT_EQ(NameOf(cN1), QStringLiteral("Old N1/1"));
}

TEST_F(CmntListTest, ACloseAskedWhileTheRepairRunsIsRefused) {
  ASSERT_NE(OpenSheet(), nullptr);
  std::optional<bool> closed;
  // The timer can fire only when the repair lets events run, so this close arrives in the middle
  // of it. The optional stays empty if the event never ran, which keeps a missing attempt apart
  // from a refused one.
  QTimer::singleShot(0, [&] { closed = EditorBM()->CloseESFrame(sheet); });
  sheet->btnFixCmntDataClick();
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(*closed);
  EXPECT_FALSE(sheet->property("busy").toBool());
  EXPECT_EQ(NameOf(cK1), QStringLiteral("K1/1"));
}

TEST_F(CmntListTest, ASaveMadeWhileTheRepairRunsOutlivesTheRepairsRollback) {
  ASSERT_NE(OpenSheet(), nullptr);
  // The last row's correction fails after the first was made: the repair rolls back.
  db->Execute2(QStringLiteral("create trigger tr_fail before update on TB_COMMENT when new.FN_CMNTID=%1"
                              " begin select raise(abort, 'refused'); end")
                   .arg(cN1));
  // Meanwhile, in an event the repair's progress runs, another part of the program saves.
  bool saved = false;
  QTimer::singleShot(0, [&] {
    // SafeStartTx tells whether a transaction was already active, and the commit is given that
    // answer. If the repair kept a transaction open while events run, this save would become part
    // of it and be lost in the rollback.
    const bool wasActive = db->SafeStartTx(false);
    db->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='saved meanwhile' where FN_NODEID=?"), {},
                 {n1});
    db->SafeCommitTx(wasActive);
    saved = true;
  });
  EXPECT_ANY_THROW(sheet->btnFixCmntDataClick());
  ASSERT_TRUE(saved);
  EXPECT_FALSE(db->TransactionActive());
  EXPECT_EQ(
      db->QueryValue(QStringLiteral("select FC_TITLE from TB_KENNODE where FN_NODEID=?"), {}, true, {n1})
          .AsString(),
      QStringLiteral("saved meanwhile"));
  // The first correction had succeeded before the last one failed, so the stale title and type
  // show that the whole repair was undone.
  EXPECT_EQ(NameOf(cK1), QStringLiteral("Old K1/2"));
}

TEST_F(CmntListTest, APostilPendingWhenAFailingRepairStartsIsKept) {
  ASSERT_NE(OpenSheet(), nullptr);
  Select(cKept);
  TypePostil(QStringLiteral("typed"));
  // Another row is chosen; its showing (and the postil's save) is still pending.
  const int row = sheet->dstCmntList.FindRow(QStringLiteral("FN_CMNTID"), TVariant(cGone));
  // The row is changed without Settle(), unlike in Select(), so the save of the typed postil is
  // still waiting when the repair starts.
  sheet->grdCmntList->setCurrentIndex(sheet->grdCmntList->model()->index(row, 0));
  now += 1000;
  // The last row's correction fails after the first was made: the repair rolls back.
  db->Execute2(QStringLiteral("create trigger tr_fail before update on TB_COMMENT when new.FN_CMNTID=%1"
                              " begin select raise(abort, 'refused'); end")
                   .arg(cN1));
  // The first progress step lets the idle timer come due.
  QTimer::singleShot(0, [] { QThread::msleep(120); });
  // Idle work that comes due during the repair would save the postil amid its changes. The
  // corrections must be rolled back while the postil stays stored, so that save may not share
  // their fate.
  EXPECT_ANY_THROW(sheet->btnFixCmntDataClick());
  EXPECT_FALSE(db->TransactionActive());
  EXPECT_EQ(NameOf(cK1), QStringLiteral("Old K1/2"));
  EXPECT_EQ(Postil(cKept), QStringLiteral("saved"));
}
