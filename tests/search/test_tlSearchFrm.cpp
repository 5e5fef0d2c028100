// The search pane on the main window's search page (offscreen), over a notebase made
// from the template with one kenbase; a fake engine records the commands the pane
// dispatches, and the tests deliver progress and results as the engine posts them.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "FakeSheets.h"
#include "RecordingPresenter.h"
#include "TestNotebaseBM.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "tlDocbaseTemplate.h"
#include "tlKenTreeFrm.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlSearchFrm.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvTB2K.h"
#include "values/qvList.h"

namespace {

using TestNotebase = TTestNotebaseBM;

// A kenbase opened straight from its file. Every privilege check answers yes, so no test here
// depends on rights, and the destructor disconnects.
class TestKenbase final : public TDocbaseBM {
 public:
  ~TestKenbase() override { DisconnectDocbase(); }
  void ConnectDocbase(const QString& AFile, bool AReadOnly) override {
    // The connection is opened read-write whatever AReadOnly says; that flag only travels on to
    // SetDocbase. The docbase owns the connection it is given.
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn), AReadOnly);
  }
  bool CheckPriv(TDocbasePriv, bool) override { return true; }
};

/// What the fake engine was given.
struct TRecordedCmd {
  int Type;
  QString Line;
  int Scope;
  TUniRowId Node;
  // Only whether a reply handle was set is kept. The command itself is destroyed when the
  // dispatcher returns, so nothing may point into it.
  bool HasReplyWnd;
};

// The fixture replaces what the pane would otherwise wait for. Time stands still until a test
// moves tick, dispatched commands end up in cmds instead of an engine, and results arrive only
// when a test sends them. A typical test calls Search, then Progress with csTotalBegin, then
// SendOne or SendList, and reads the tree with Texts.
class SearchFrameTest : public ::testing::Test {
 protected:
  // Writes the row that names a docbase inside a file. Row 1 of each file describes that file
  // itself. Row 2 of the notebase registers the kenbase, and the link between the two files is
  // that both rows carry the same kbGuid.
  static void AddSummary(TSqlDatabase& ADb, int AId, const TGuid& AGuid, const QString& AName, int AType) {
    ADb.Execute2(
        QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FC_NAME, FN_DBTYPE, FG_AUTHGUID) "
                       "values (?, ?, ?, ?, ?)"),
        {}, {AId, qvTypes::ToString(AGuid), AName, AType, qvTypes::ToString(qvTypes::NewGuid())});
  }
  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    TUtilBM::InitUtilBM(true);
    // A name of its own: the histories are kept in the program's ini by notebase name.
    static int serial = 0;
    nbFile = dir.filePath(QStringLiteral("Main%1.znb").arg(++serial));
    kbFile = dir.filePath(QStringLiteral("Ken.zkb"));
    tlDocbaseTemplate::WriteTemplate(nbFile);
    tlDocbaseTemplate::WriteTemplate(kbFile);
    kbGuid = qvTypes::NewGuid();
    {
      // The block ends this connection before kb opens the same file below.
      TSqlDatabase kbDb(kbFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
      AddSummary(kbDb, 1, kbGuid, QStringLiteral("Ken"), 4);
      // Three user fields, the second without a title.
      kbDb.Execute2(QStringLiteral("delete from TB_UFCFG"));
      // FF_SIBORD gives the order in which the user field test expects the groups: Colour, then
      // FC_USERFIELD1 under its field name, then Size.
      kbDb.Execute2(
          QStringLiteral("insert into TB_UFCFG (FC_FLDNAME, FC_TITLE, FF_SIBORD) values "
                         "('FC_USERFIELD0', 'Colour', 1), ('FC_USERFIELD1', NULL, 2), "
                         "('FC_USERFIELD2', 'Size', 3)"));
    }
    {
      TSqlDatabase db(nbFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
      AddSummary(db, 1, qvTypes::NewGuid(), QStringLiteral("Main"), 1);
      AddSummary(db, 2, kbGuid, QStringLiteral("Ken"), 4);
      db.Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID=-1"));
    }
    nb = std::make_unique<TestNotebase>();
    nb->ConnectDocbase(nbFile, false);
    // The global only borrows the notebase, which nb owns. TearDown therefore clears it, and the
    // main database in gsvc, before nb is reset.
    gNotebaseBM = nb.get();
    gsvc.SetMainDB(nb->Docbase());
    // The computer id is kept for the process: this notebase gets its row too.
    TUtilBM::CompId();
    TUtilBM::RegisterComputer(*nb->Docbase(), TUtilBM::CompGuid());
    kb = std::make_unique<TestKenbase>();
    kb->ConnectDocbase(kbFile, false);

    // The four nodes cover the scope cases: Alpha at the root, Alpha 1 below it, Gone in the
    // recycle bin, and an anchor named C below this computer.
    alpha = nb->NewKenNode(0, QStringLiteral("Alpha"), 100, ntDocRvf, {});
    alpha1 = nb->NewKenNode(alpha, QStringLiteral("Alpha 1"), 100, ntDocRvf, {});
    gone = nb->NewKenNode(kRecyBinNodeId, QStringLiteral("Gone"), 100, ntDocRvf, {});
    fibGuid = qvTypes::NewGuid();
    drive = nb->NewKenNode(kThisComputerNodeId, QStringLiteral("C"), 100, ntFibAnch, {});
    // Turns the anchor into a drive of this computer. FC_SOURCE ties it to the computer's guid,
    // and FG_ORIGBASE holds fibGuid, which is what a search limited to this drive must carry as
    // its node.
    nb->Docbase()->Execute2(
        QStringLiteral("update TB_KENNODE set FC_SOURCE=?, FG_ORIGBASE=?, FD_ENROLLDATE=CURRENT_TIMESTAMP "
                       "where FN_NODEID=?"),
        {}, {TUtilBM::CompGuidStr(), qvTypes::ToString(fibGuid), drive});

    TShellModules& m = tlShellModules::Modules();
    // Node paths by FN_PNODEID in the notebase.
    m.FullKenPath = [this](const TUniRowId& AId, QStringList& APath) {
      if (AId.DBID != nb->DBGuid()) return false;
      // Climbs from the node to the root, so the path is listed leaf first: for Alpha 1 it is
      // Alpha 1, then Alpha. A null parent counts as 0 and ends the climb. An empty value means
      // the node could not be loaded; the answer is then false, and the ids gathered so far stay
      // in APath.
      for (std::int64_t id = AId.RowId; id != 0;) {
        const TVariant prt = nb->LoadNodeFV(static_cast<TRowId>(id), QStringLiteral("FN_PNODEID"), false);
        if (prt.IsEmpty()) return false;
        APath << TUniRowId::ValueOf(nb->DBGuid(), id).ToString(false);
        id = prt.IsNull() ? 0 : prt.AsInt64();
      }
      return true;
    };
    m.PrepDocbase = [this](const TGuid& AGuid, bool) -> TDocbaseBM* {
      // Logged before the guid is looked at, so requests that end in nullptr count too. The user
      // field test relies on this to see that an unregistered docbase was asked for.
      prepared << AGuid;
      if (AGuid == kbGuid) return kb.get();
      if (AGuid == nb->DBGuid()) return nb.get();
      return nullptr;
    };
    tlKenTreeFrm::InstallModuleEntries();
    tlSearchFrm::InstallModuleEntries();
    // The previous dispatcher is kept for TearDown, because this lambda captures the fixture and
    // must not outlive it. The id it returns becomes the command's id, the one that Progress and
    // Rst have to quote for the pane to accept them.
    FPrevDispatcher = TSearchFrame::SetDispatcher([this](std::unique_ptr<TBackCommand> ACmd) {
      cmds.push_back(
          {ACmd->CmdType, ACmd->CmdLine, ACmd->NodeScope, ACmd->SpecNode, ACmd->RstRcvHandle.Wnd != nullptr});
      return ++nextId;
    });
    // The pane's clock. It never advances by itself, so every delay in these tests is exact and no
    // test sleeps to get past the search delay.
    FPrevTick = TSearchFrame::SetTickSource([this] { return tick; });
    form = std::make_unique<TZorvikForm>();
    // Drops the events that building the form has queued for the form itself, so they do not run
    // in the middle of a test. Events queued for other objects stay in the queue.
    QCoreApplication::removePostedEvents(form.get());
    editors = std::make_unique<FakeEditorManager>(form->shtRVF);
    tree = qobject_cast<TKenTreeFrame*>(form->NavFrame(navKenTree));
    // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so
    // TearDown must not use tree or pane.
    ASSERT_NE(tree, nullptr);
    tree->OpenNotebase();
    QCoreApplication::processEvents();
    form->PrepNavFrame(navKenSrch);
    pane = qobject_cast<TSearchFrame*>(form->NavFrame(navKenSrch));
    ASSERT_NE(pane, nullptr);
  }
  // Takes things down in reverse dependency. The form goes first, while the notebase, the globals
  // and the dispatcher its frames use still exist. The static hooks follow, then the borrowed
  // globals, and only then the docbases those globals pointed to.
  void TearDown() override {
    form.reset();
    editors.reset();
    TSearchFrame::SetDispatcher(FPrevDispatcher);
    TSearchFrame::SetTickSource(FPrevTick);
    gNotebaseBM = nullptr;
    gsvc.SetMainDB(nullptr);
    kb.reset();
    nb.reset();
    TUtilBM::InitUtilBM(false);
    qvGenMsg::InitMsgMngr(false);
    tlShellModules::Modules() = TShellModules{};
  }

  static void Pump() {
    // Several rounds, so that work queued by a handler during one round also gets its turn.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  /// Lets the pane's idle pass see a pending search and, AAfter ms later, start it.
  void RunIdle(int AAfter = TSearchFrame::kReSearchDelayMS) {
    // Two passes are needed: the first notes when the pending search was seen, and the second,
    // AAfter ms later, finds the delay elapsed and dispatches. A single pass never starts a search
    // that has just been requested.
    pane->IdleHandler(tick);
    tick += AAfter;
    pane->IdleHandler(tick);
  }
  /// Types ACmd into the command box and starts the search through the idle pass.
  void Search(const QString& ACmd) {
    pane->cbbSearchCmd->setEditText(ACmd);
    // Setting the edit text alone starts nothing; the search has to be marked as pending, which
    // Enter or the start button does in real use.
    pane->NeedReSearch();
    RunIdle();
  }
  // Delivers a progress message directly, without an engine. AId is not checked against cmds, so a
  // test can speak for another command. With csCanceled, AProgress carries the reason for
  // stopping, kBgStopCanceled or kBgStopFailed.
  void Progress(std::uint32_t AId, int AType, TCmdStage AStage, std::int32_t AProgress = 0) {
    auto prog = std::make_shared<TCmdProgress>();
    prog->CmdId = AId;
    prog->CmdType = static_cast<TBackCmdType>(AType);
    prog->Stage = AStage;
    prog->Progress = AProgress;
    auto params = std::make_shared<TDynVarsEh>();
    params->SetValue(QStringLiteral("ProgObj"), TVariant(std::move(prog)));
    qvGenMsg::DeliverMsg(static_cast<QObject*>(pane), AM_CmdProgress, TMsgParam::Owned(std::move(params)),
                         GENMSG_FLAG_DONATE, false);
  }
  // Builds a result as the engine would. The command id decides whether the pane accepts it, the
  // node address is written together with its extra part, and the group names where in the tree it
  // belongs; an empty group puts it at the root.
  static std::unique_ptr<TCmdRstRec> Rst(std::uint32_t AId, int ANodeType, const QString& ATitle,
                                         const TUniRowId& AUri, const QString& AGroup = {}) {
    auto rec = TCmdRstRec::New(ANodeType, ATitle, 1);
    rec->SetXPart(TCmdRstRec::xpCmdId, QString::number(AId));
    rec->SetXPart(TCmdRstRec::xpNodeUri, AUri.ToString(true));
    rec->SetXPart(TCmdRstRec::xpGroup, AGroup);
    return rec;
  }
  void SendOne(std::unique_ptr<TCmdRstRec> ARec) {
    // The 0 after the parameter marks a single record; SendList passes 1 for a list. The pane must
    // be told, since both come as the same message.
    qvGenMsg::DeliverMsg(static_cast<QObject*>(pane), AM_BgCmdRst,
                         TMsgParam::Owned(std::shared_ptr<TCmdRstRec>(std::move(ARec))), 0, false);
  }
  void SendList(std::vector<std::unique_ptr<TCmdRstRec>> ARecs) {
    // The list is given the destructor for records, so release() below hands each record over to
    // it and the records go with the list.
    auto list = std::make_unique<TqvList>(TItemConstructor{}, &TCmdRstRec::ItemDtor_CmdRstRec, nullptr, true);
    for (auto& r : ARecs) list->Add(r.release());
    qvGenMsg::DeliverMsg(static_cast<QObject*>(pane), AM_BgCmdRst, TMsgParam::Owned(std::move(list)), 1,
                         false);
  }
  TqvTreeModel& Rsts() const { return pane->vstSrchRst->Model(); }
  // Reading the text has an effect: the pane completes a row when its text is asked for. A row it
  // cannot complete reads as an empty string and is queued for deletion, which is why some tests
  // call this and ignore the answer.
  QStringList Texts(const QModelIndex& AParent = {}) const {
    QStringList t;
    for (int r = 0; r < Rsts().rowCount(AParent); ++r) t << Rsts().index(r, 0, AParent).data().toString();
    return t;
  }
  TUniRowId NodeUri(TRowId AId, const QString& AExtra = {}) const {
    return TUniRowId::ValueOf(nb->DBGuid(), AId, AExtra);
  }
  // Writes the scope onto the item of the current search type, where the pane finds it at
  // dispatch. Each type keeps its own scope, so this must be called after the type has been
  // chosen.
  void SetScope(int AScope, const TUniRowId& AUri) {
    pane->CurSrchTypeItem()->SetDVV(QStringLiteral("NodeScope"), AScope);
    pane->CurSrchTypeItem()->SetDVV(QStringLiteral("SpecNodeUri"), AUri.ToString(true));
  }

  // Takes the place of message boxes and beeps, so that none blocks a test. It records what was
  // shown and gives the answers a test has put in beforehand.
  RecordingPresenter boxes;
  QTemporaryDir dir;
  QString nbFile, kbFile;
  TGuid kbGuid, fibGuid;
  std::unique_ptr<TestNotebase> nb;
  std::unique_ptr<TestKenbase> kb;
  std::unique_ptr<TZorvikForm> form;
  std::unique_ptr<FakeEditorManager> editors;
  TKenTreeFrame* tree = nullptr;
  TSearchFrame* pane = nullptr;
  TRowId alpha = 0, alpha1 = 0, gone = 0, drive = 0;
  std::vector<TRecordedCmd> cmds;
  // Raised before it is returned, so the first command has id 1 and the command in cmds[n] has id
  // n + 1.
  std::uint32_t nextId = 0;
  std::int64_t tick = 1000;
  QList<TGuid> prepared;

 private:
  TSearchFrame::TDispatcher FPrevDispatcher;
  TSearchFrame::TTickSource FPrevTick;
};

// ---- Starting a search.

TEST_F(SearchFrameTest, EnterAndAClickWithin200msDispatchOneSearch) {
  pane->cbbSearchCmd->setEditText(QStringLiteral("alpha"));
  QTest::keyClick(pane->cbbSearchCmd, Qt::Key_Return);
  Pump();  // the posted notify
  // Enter only marks the search as pending. Dispatching is left to the idle pass, which is what
  // lets a second trigger merge with the first.
  EXPECT_NE(pane->NeedReSearchFlag(), 0);
  pane->IdleHandler(tick);
  tick += 120;
  QTest::mouseClick(pane->btnStartStop, Qt::LeftButton);
  RunIdle(150);  // 150 ms after the click: too early
  EXPECT_TRUE(cmds.empty());
  // The clock started at 1000 and the click came at 1120. The pass at 1270 was already 270 ms
  // after Enter was seen and still sent nothing, so the click restarted the wait. At 1330, 210 ms
  // after the click, the search goes out.
  tick += 60;
  pane->IdleHandler(tick);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].Type, bctFullTextSearch);
  EXPECT_EQ(cmds[0].Line, QStringLiteral("alpha"));
  EXPECT_EQ(cmds[0].Scope, nsAllNodes);
  EXPECT_TRUE(cmds[0].Node.IsEmpty(true));
  EXPECT_TRUE(cmds[0].HasReplyWnd);
  // A later pass finds nothing pending: dispatching has used up the mark, and the same text is not
  // sent again.
  tick += 1000;
  pane->IdleHandler(tick);
  EXPECT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SearchFrameTest, AnEmptyCommandDispatchesNothingAndBeeps) {
  // Blanks alone count as an empty command.
  pane->cbbSearchCmd->setEditText(QStringLiteral("   "));
  pane->NeedReSearch();
  EXPECT_THROW(RunIdle(), EAbort);  // the silent abort (the idle timer swallows it)
  EXPECT_TRUE(cmds.empty());
  EXPECT_EQ(boxes.beeps.size(), 1u);
  // The mark is cleared although the pass threw. If it stayed, each later idle pass would try
  // again and beep again.
  EXPECT_EQ(pane->NeedReSearchFlag(), 0);
}

TEST_F(SearchFrameTest, ChoosingTheCurrentTypeChangesNothing) {
  Search(QStringLiteral("first"));
  pane->cbbSearchCmd->setEditText(QStringLiteral("typed"));
  const QString prompt = pane->cbbSearchCmd->lineEdit()->placeholderText();
  // Full text is the type already chosen. Treating this as a change would replace the unsent text
  // in the box.
  pane->SrchTypeItemClick(pane->smiFullText);
  EXPECT_EQ(pane->cbbSearchCmd->currentText(), QStringLiteral("typed"));
  EXPECT_EQ(pane->cbbSearchCmd->lineEdit()->placeholderText(), prompt);
  EXPECT_EQ(pane->CmdHistory(bctFullTextSearch), QStringList{QStringLiteral("first")});

  // Another type keeps each type's text and prompt apart.
  pane->SrchTypeItemClick(pane->smiSimilarNode);
  EXPECT_EQ(pane->CurSrchType(), bctSearchSimilarNode);
  EXPECT_EQ(pane->edtSrchType->text(), QStringLiteral("Search Similar Node"));
  // Nothing has been typed or searched under this type yet, so the box comes up empty instead of
  // taking over the other type's text.
  EXPECT_EQ(pane->cbbSearchCmd->currentText(), QString());
  EXPECT_EQ(pane->cbbSearchCmd->lineEdit()->placeholderText(),
            QStringLiteral("Title+Author+Remark,e.g.: Using Excel in Finacial work+Quill+Skill"));
  pane->SrchTypeItemClick(pane->smiFullText);
  // The text that comes back is the one left in the box, not the newest history entry, which is
  // "first".
  EXPECT_EQ(pane->cbbSearchCmd->currentText(), QStringLiteral("typed"));
  EXPECT_EQ(pane->cbbSearchCmd->statusTip(), QStringLiteral("+Include -Exclude \\lOne of"));
}

TEST_F(SearchFrameTest, TheHistoryMovesARepeatToTheFrontAndKeeps16) {
  for (int i = 1; i <= 3; ++i) Search(QStringLiteral("cmd %1").arg(i));
  // The comparison ignores case, and the entry keeps its old spelling: "CMD 1" moves "cmd 1" to
  // the front and adds no fourth entry.
  Search(QStringLiteral("CMD 1"));
  EXPECT_EQ(pane->CmdHistory(bctFullTextSearch),
            (QStringList{QStringLiteral("cmd 1"), QStringLiteral("cmd 3"), QStringLiteral("cmd 2")}));
  // Before the loop the history is 1, 3, 2. Fourteen new commands make 17 entries, one above the
  // limit, so "cmd 2" at the end drops out. What remains is 17 down to 4, then 1, then 3.
  for (int i = 4; i <= 17; ++i) Search(QStringLiteral("cmd %1").arg(i));
  const QStringList his = pane->CmdHistory(bctFullTextSearch);
  ASSERT_EQ(his.size(), TSearchFrame::kMaxCmdHistory);
  EXPECT_EQ(his.first(), QStringLiteral("cmd 17"));
  EXPECT_EQ(his.last(), QStringLiteral("cmd 3"));  // "cmd 2", the oldest, went
  EXPECT_EQ(pane->cbbSearchCmd->count(), TSearchFrame::kMaxCmdHistory);

  // Closing the notebase writes the history; a new pane reads it back.
  pane->CloseNoteBase();
  // Frees the name, so that the second pane can take it while the first one still exists.
  qvGenMsg::UnregMsgTarget(QStringLiteral("SearchFrame"));
  auto other = std::make_unique<TSearchFrame>(nullptr);
  EXPECT_EQ(other->CmdHistory(bctFullTextSearch), his);
  other.reset();
  const QString stored = TNotebaseBM::IniReadString(
      nullptr, TNotebaseBM::FullIniSec(QStringLiteral("MRS"), {}), QStringLiteral("TextSCH"), false);
  EXPECT_FALSE(stored.contains(QStringLiteral("cmd 17")));  // scrambled
}

TEST_F(SearchFrameTest, APredefinedSearchDispatchesItsTypeWithoutText) {
  Search(QStringLiteral("kept"));
  pane->SrchTypeItemClick(pane->smiPreDef);
  EXPECT_EQ(pane->cbbSearchCmd->count(), 7);
  EXPECT_EQ(pane->cbbSearchCmd->lineEdit()->placeholderText(), QStringLiteral("<Choose>"));
  // For this type the text only selects an entry. The command gets the entry's own type, and its
  // line stays empty.
  Search(QStringLiteral("Group Node by Author"));
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1].Type, bctGroupByAuthor);
  EXPECT_EQ(cmds[1].Line, QString());
  // Still seven after the run: a predefined search is not added to the list it was chosen from,
  // nor to the full text history checked below.
  EXPECT_EQ(pane->CmdHistory(20).size(), 7);
  EXPECT_EQ(pane->CmdHistory(bctFullTextSearch), QStringList{QStringLiteral("kept")});
}

TEST_F(SearchFrameTest, SimilarFileCommandsAreChecked) {
  pane->SrchTypeItemClick(pane->smiSimilarFile);
  // The parts are separated by plus signs, and the second is the file size. It may be empty, as in
  // "Excel++RVF", or have no unit, as in "50", but a lone "5" or "k" is refused. A wrong last
  // letter, as in "50X", gets the message about units, while "5x5K" gets the one about the size. A
  // minus or a bar is refused anywhere.
  struct TCase {
    const char* Cmd;
    const char* Error;  // null: accepted
  } cases[] = {
      {"Excel+50k", nullptr},
      {"Excel+50", nullptr},
      {"Excel+1.5M+RVF", nullptr},
      {"Excel++RVF", nullptr},
      {"Excel+k", "Please specify a valid file size, e.g. 50K"},
      {"Excel+5", "Please specify a valid file size, e.g. 50K"},
      {"Excel+5x5K", "Please specify a valid file size, e.g. 50K"},
      {"Excel+50X", "The unit of file size must be  B,K or M"},
      {"Excel-Word", "The Search command of current search type support include directive(+) only"},
      {"Excel|Word", "The Search command of current search type support include directive(+) only"},
      {"+", "Please specify at least one non-empty part"},
  };
  for (const TCase& c : cases) {
    // Names the command in each failure message, since all cases share the same checks.
    SCOPED_TRACE(c.Cmd);
    pane->cbbSearchCmd->setEditText(QString::fromUtf8(c.Cmd));
    if (!c.Error) {
      EXPECT_NO_THROW(pane->_CheckSrchCmd());
      continue;
    }
    try {
      pane->_CheckSrchCmd();
      ADD_FAILURE() << "accepted";
    } catch (const EVerifyException& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(c.Error));
    }
  }
  // The same text under similar nodes: no size check.
  pane->SrchTypeItemClick(pane->smiSimilarNode);
  pane->cbbSearchCmd->setEditText(QStringLiteral("Excel+50X"));
  EXPECT_NO_THROW(pane->_CheckSrchCmd());
  // A refused command dispatches nothing.
  pane->cbbSearchCmd->setEditText(QStringLiteral("a-b"));
  pane->NeedReSearch();
  // This pass only starts the wait. The check belongs to the dispatch, so the exception comes from
  // the second pass, 300 ms later.
  pane->IdleHandler(tick);
  tick += 300;
  EXPECT_THROW(pane->IdleHandler(tick), EVerifyException);
  EXPECT_TRUE(cmds.empty());
  EXPECT_EQ(pane->NeedReSearchFlag(), 0);
}

// ---- Scopes.

TEST_F(SearchFrameTest, SubTreeScopesOfComputerAndDriveSearchDrives) {
  // The scope is translated at dispatch. This computer becomes a search of all drives, the anchor
  // C becomes a search of the docbase behind it, fibGuid with row 0, and an ordinary node stays a
  // sub-tree.
  SetScope(nsSpecSubTree, NodeUri(kThisComputerNodeId, QStringLiteral("This Computer Files")));
  Search(QStringLiteral("a"));
  SetScope(nsSpecSubTree, NodeUri(drive, QStringLiteral("C")));
  Search(QStringLiteral("b"));
  SetScope(nsSpecSubTree, NodeUri(alpha, QStringLiteral("Alpha")));
  Search(QStringLiteral("c"));
  SetScope(nsSpecSubTree, NodeUri(alpha1, QStringLiteral("Alpha 1")));
  Search(QStringLiteral("d"));
  SetScope(nsSpecSubTree, NodeUri(alpha, QStringLiteral("Alpha")));
  Search(QStringLiteral("e"));
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds[0].Scope, nsSpecFIB);
  EXPECT_EQ(cmds[0].Node, TUniRowId::ValueOf(DBID_AllDrives, 0));
  EXPECT_EQ(cmds[1].Scope, nsSpecFIB);
  EXPECT_EQ(cmds[1].Node, TUniRowId::ValueOf(fibGuid, 0));
  EXPECT_EQ(cmds[2].Scope, nsSpecSubTree);
  EXPECT_TRUE(cmds[2].Node.Equals(NodeUri(alpha), false));
  // Only ordinary nodes enter the history, newest first and without repeats. After "c" it is
  // Alpha, after "d" Alpha 1 then Alpha, and "e" moves Alpha back to the front. The computer and
  // the drive leave no entry.
  ASSERT_EQ(pane->SpecSTHis().size(), 2);
  EXPECT_EQ(pane->SpecSTHis()[0].RowId, alpha);
  EXPECT_EQ(pane->SpecSTHis()[1].RowId, alpha1);

  // The sub-tree menu: the knowledge tree's focused node, then the other history entries.
  QModelIndex focus;
  ASSERT_TRUE(tree->FindKenNode(NodeUri(alpha), true, focus));
  TNavFrame::FocusTreeNode(tree->DocTree(), focus);
  pane->PrepSpecSubTreeMenu();
  QStringList captions;
  for (QAction* a : pane->smiSpecSubTree->menu()->actions()) captions << a->text();
  // Alpha is both the focused node and the first history entry, yet it is listed once. The history
  // part therefore starts with Alpha 1, which gets the letter A.
  EXPECT_EQ(captions, (QStringList{QStringLiteral("KenTree Focused Node"), QStringLiteral("Alpha"),
                                   QStringLiteral("History"), QStringLiteral("&A  Alpha 1")}));

  // A node in the recycle bin, or gone, is no scope.
  SetScope(nsSpecSubTree, NodeUri(gone, QStringLiteral("Gone")));
  pane->cbbSearchCmd->setEditText(QStringLiteral("f"));
  try {
    // Called directly, without the idle pass, so the refusal reaches the test at once. The name in
    // the message comes from the scope's own address, where SetScope stored "Gone" as the extra
    // part.
    pane->_DispBackCmd();
    ADD_FAILURE() << "dispatched";
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("The specified sub tree [Gone] does not exist"));
  }
  EXPECT_EQ(cmds.size(), 5u);
}

TEST_F(SearchFrameTest, TheScopeMenusFollowTheirCallerAndTheDriveMenuOnlyFullText) {
  pane->PrepSrchScopeMenu(pane->smiFullText);
  EXPECT_TRUE(pane->smiSpecFIB->isVisible());
  EXPECT_TRUE(pane->tbiAllNodes->isChecked());
  // The one scope submenu opens under each type item, for that item.
  pane->ppmSrchCfg->popup(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane->ppmSrchCfg));
  // Moves to the item and opens its submenu with the Right key, as a user would. Opening it is
  // what ties the shared scope menu to Search Similar Node, and the drive entry disappears because
  // only full text offers it.
  pane->ppmSrchCfg->setActiveAction(pane->smiSimilarNode);
  QTest::keyClick(pane->ppmSrchCfg, Qt::Key_Right);
  Pump();
  EXPECT_TRUE(pane->smiSrchScope->isVisible());
  EXPECT_FALSE(pane->smiSpecFIB->isVisible());
  pane->ppmSrchCfg->hide();
  Pump();

  // A docbase chosen under "Search Similar Node" becomes that type's scope and type.
  pane->PrepSpecDBMenu();
  QStringList captions;
  TDynPropsAction* ken = nullptr;
  for (QAction* a : pane->smiSpecDB->menu()->actions()) {
    captions << a->text();
    if (a->text().endsWith(QStringLiteral("Ken"))) ken = qobject_cast<TDynPropsAction*>(a);
  }
  EXPECT_EQ(captions.first(), QStringLiteral("&A  All DocBase"));
  EXPECT_TRUE(captions.contains(QStringLiteral("&B  Main")));
  EXPECT_EQ(ken, nullptr);  // the kenbase has no anchor: not offered
  // Action 2 is Main, as the header text below confirms. The current type is still full text at
  // this point; the click switches it, because the scope menu was last opened under Search Similar
  // Node.
  pane->ScopeItemClick(qobject_cast<TDynPropsAction*>(pane->smiSpecDB->menu()->actions().at(2)));
  EXPECT_EQ(pane->CurSrchType(), bctSearchSimilarNode);
  EXPECT_EQ(pane->CurSrchTypeItem()->GetDVV(QStringLiteral("NodeScope")).AsInt64(), nsSpecDB);
  // The first brackets are empty because no command has been typed for this type.
  EXPECT_EQ(pane->GetRstHeaderCap(), QStringLiteral("Search Similar Node: [  ]  in [ Main ]"));

  // The drives of this computer, by their letters.
  pane->PrepSpecFIBMenu();
  const QList<QAction*> drives = pane->smiSpecFIB->menu()->actions();
  ASSERT_EQ(drives.size(), 3);
  EXPECT_EQ(drives[2]->text(), QStringLiteral("&C  Drive C:"));
  // The entry leads to the docbase behind the drive, not to the anchor node in the notebase.
  EXPECT_EQ(
      TUniRowId(qobject_cast<TDynPropsAction*>(drives[2])->GetDVV(QStringLiteral("SpecNodeUri")).AsString())
          .DBID,
      fibGuid);
}

// ---- Progress and results.

TEST_F(SearchFrameTest, ResultsOfOtherCommandsAreDroppedAndHeadersOfSkippedCommandsGo) {
  Search(QStringLiteral("one"));
  Search(QStringLiteral("two"));
  Search(QStringLiteral("three"));
  // Each dispatch stores its header text at once, since scope and text may change before the
  // engine gets to the command. The texts wait here until a command begins.
  ASSERT_EQ(pane->RstHeaderCapCount(), 3);
  // Results before any stage 1 are not shown.
  SendOne(Rst(3, ntDocRvf, QStringLiteral("early"), NodeUri(alpha)));
  EXPECT_EQ(Rsts().rowCount(), 0);

  // From here on command 3 is the current one. Its stored header is shown, and from now on only
  // results with this id are accepted, whether they come singly or in a list.
  Progress(3, bctFullTextSearch, csTotalBegin);
  EXPECT_EQ(pane->LastSrchCmdId(), QStringLiteral("3"));
  EXPECT_EQ(Rsts().headerData(0, Qt::Horizontal).toString(),
            QStringLiteral("Full Text Search: [ three ]  in [ All Nodes ]"));
  // The two commands that never started leave no header behind.
  EXPECT_EQ(pane->RstHeaderCapCount(), 0);

  SendOne(Rst(2, ntDocRvf, QStringLiteral("stale"), NodeUri(alpha)));
  SendOne(Rst(3, ntDocRvf, QStringLiteral("Alpha"), NodeUri(alpha)));
  std::vector<std::unique_ptr<TCmdRstRec>> stale;
  stale.push_back(Rst(1, ntDocRvf, QStringLiteral("stale list"), NodeUri(alpha1)));
  SendList(std::move(stale));
  std::vector<std::unique_ptr<TCmdRstRec>> current;
  current.push_back(Rst(3, ntDocRvf, QStringLiteral("Alpha 1"), NodeUri(alpha1)));
  SendList(std::move(current));
  Progress(2, bctFullTextSearch, csTotalEnd);  // another command's end: ignored
  EXPECT_EQ(Texts(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Alpha 1")}));
  // Parts C and G are gone from what the tree keeps.
  EXPECT_EQ(pane->RstRec(Rsts().index(0, 0), false)->GetXPart(TCmdRstRec::xpCmdId), QString());
  Progress(3, bctFullTextSearch, csTotalEnd);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SearchFrameTest, AFailedSearchIsReportedACancelledOneIsNot) {
  Search(QStringLiteral("x"));
  Progress(1, bctFullTextSearch, csTotalBegin);
  Progress(1, bctFullTextSearch, csCanceled, kBgStopCanceled);
  EXPECT_TRUE(boxes.boxes.empty());
  Search(QStringLiteral("y"));
  Progress(2, bctFullTextSearch, csTotalBegin);
  // The stage is the same as for the cancelled search above; only the reason differs, and only a
  // failure brings up a box.
  Progress(2, bctFullTextSearch, csCanceled, kBgStopFailed);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("Search canceled by error!")));
}

TEST_F(SearchFrameTest, GroupCountsFollowTheResults) {
  // Checks the model's signals and indexes at every change and aborts on the first inconsistency,
  // so wrong insertions are caught even where the texts look right.
  QAbstractItemModelTester tester(&Rsts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  pane->SrchTypeItemClick(pane->smiPreDef);
  Search(QStringLiteral("Search By Creation"));
  Progress(1, bctSearchByCreation, csTotalBegin);
  // The groups are made when the command begins, before any result, so that empty periods are
  // shown as well.
  EXPECT_EQ(Texts(), (QStringList{QStringLiteral("Last Week(0)"), QStringLiteral("Last Month(0)"),
                                  QStringLiteral("Last Year(0)"), QStringLiteral("More than one year(0)")}));
  SendOne(Rst(1, ntDocRvf, QStringLiteral("Alpha"), NodeUri(alpha), QStringLiteral("Last Month")));
  EXPECT_EQ(Texts()[1], QStringLiteral("Last Month(1)"));
  SendOne(Rst(1, ntDocRvf, QStringLiteral("Alpha 1"), NodeUri(alpha1), QStringLiteral("Last Month")));
  EXPECT_EQ(Texts()[1], QStringLiteral("Last Month(2)"));
  EXPECT_EQ(Texts(Rsts().index(1, 0)), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Alpha 1")}));
  // The result menu: "Quick File" for a result, not for a group; clearing while idle.
  TNavFrame::FocusTreeNode(pane->vstSrchRst, Rsts().index(1, 0));
  // The menu entries are set for the node focused at the time of the call, so this has to be
  // repeated after each change of focus.
  pane->UpdateRstMenu();
  EXPECT_FALSE(pane->tbiSrchInDisk->isEnabled());
  EXPECT_TRUE(pane->tbiClearResult->isEnabled());
  EXPECT_TRUE(pane->tbiFullExpand->isEnabled());
  TNavFrame::FocusTreeNode(pane->vstSrchRst, Rsts().index(0, 0, Rsts().index(1, 0)));
  pane->UpdateRstMenu();
  EXPECT_TRUE(pane->tbiSrchInDisk->isEnabled());
  // A group bold, a result not.
  EXPECT_TRUE(Rsts().index(1, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(Rsts().index(0, 0, Rsts().index(1, 0)).data(Qt::FontRole).isValid());
}

TEST_F(SearchFrameTest, UserFieldGroupsComeFromTheResultsRegisteredDocbase) {
  QAbstractItemModelTester tester(&Rsts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  pane->SrchTypeItemClick(pane->smiPreDef);
  Search(QStringLiteral("Group Node by User Field"));
  Progress(1, bctGroupByUserField, csTotalBegin);
  // Character 29 separates the three parts of the group text: the docbase's guid, the field name
  // and the field's value. Each part becomes one level of the tree.
  const QString sep(QChar(29));
  const QString kbId = qvTypes::ToString(kbGuid);
  SendOne(Rst(1, ntDocRvf, QStringLiteral("K1"), TUniRowId::ValueOf(kbGuid, 5),
              kbId + sep + QStringLiteral("FC_USERFIELD2") + sep + QStringLiteral("Large")));
  // The number counts direct children, not results. Ken has three field groups, so it shows 3
  // after a single result; Size shows 1 for its value group Large, and Large shows 1 for the
  // result itself.
  ASSERT_EQ(Texts(), QStringList{QStringLiteral("Ken(3)")});
  const QModelIndex ken = Rsts().index(0, 0);
  EXPECT_EQ(pane->RstRec(ken, false)->AxNodeType(), ntKbGroup);
  // Every user field, also those without results; a field without a title by its name.
  EXPECT_EQ(Texts(ken), (QStringList{QStringLiteral("Colour(0)"), QStringLiteral("FC_USERFIELD1(0)"),
                                     QStringLiteral("Size(1)")}));
  EXPECT_EQ(Texts(Rsts().index(2, 0, ken)), QStringList{QStringLiteral("Large(1)")});
  EXPECT_EQ(prepared, QList<TGuid>{kbGuid});

  // A result of a docbase that is not registered names a file: the file is not opened,
  // no field groups are made, and its groups go to the root.
  const QString other = qvTypes::ToString(qvTypes::NewGuid());
  auto rec = Rst(1, ntDocRvf, QStringLiteral("Stray"), TUniRowId::ValueOf(TGuidStr(other), 7, kbFile),
                 other + sep + QStringLiteral("FC_USERFIELD0") + sep + QStringLiteral("Red"));
  SendOne(std::move(rec));
  EXPECT_EQ(Texts(),
            (QStringList{QStringLiteral("Ken(3)"), other + QStringLiteral("(0)"), QStringLiteral("Red(1)")}));
  // One request for each docbase: the new one was asked for by its guid, and the null answer
  // settles it. The file named in the result's address is not tried.
  EXPECT_EQ(prepared.size(), 2);
  EXPECT_EQ(prepared.last(), qvTypes::Create(other));
}

TEST_F(SearchFrameTest, ResultsThatCannotBeCompletedGoAtTheNextIdlePass) {
  Search(QStringLiteral("x"));
  Progress(1, bctFullTextSearch, csTotalBegin);
  // Makes a result that can never be completed: its docbase guid is new, so nothing knows it, and
  // its drive letter leads to no volume.
  auto missing = [] {
    auto rec = Rst(1, ntFile, QStringLiteral("gone.txt"), TUniRowId::ValueOf(qvTypes::NewGuid(), 12345));
    rec->AxDriveLetter(QStringLiteral("Q"));  // no volume in that slot
    return rec;
  };
  SendOne(missing());
  SendOne(Rst(1, ntDocRvf, QStringLiteral("Alpha"), NodeUri(alpha)));
  EXPECT_EQ(Texts(), (QStringList{QString(), QStringLiteral("Alpha")}));
  EXPECT_EQ(pane->ToDelCount(), 1);
  Texts();  // shown again: queued once
  EXPECT_EQ(pane->ToDelCount(), 1);
  // The row is removed here and not while its text is being read, because deleting a node in the
  // middle of a view's query would pull it away from the caller.
  pane->IdleHandler(tick);
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("Alpha")});
  EXPECT_EQ(pane->ToDelCount(), 0);

  // A queued node freed by something else first is skipped, not freed again.
  SendOne(missing());
  Texts();
  ASSERT_EQ(pane->ToDelCount(), 1);
  // Alpha holds row 0, so the incomplete result is in row 1. Its node is deleted behind the
  // queue's back, and the next idle pass must notice that the entry no longer has a node.
  Rsts().DeleteNode(Rsts().NodeOf(Rsts().index(1, 0)));
  EXPECT_TRUE(pane->IdleHandler(tick));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("Alpha")});
}

TEST_F(SearchFrameTest, SetSrchCfgChoosesTheTypeAndPutsTheCommand) {
  TGenMessage::DonateGenMsg(static_cast<QObject*>(pane), AM_SetSrchCfg,
                            {QStringLiteral("SrchType"), QStringLiteral("SrchCmd")},
                            {static_cast<int>(bctSearchSimilarFile), QStringLiteral("Report+20K")}, false);
  EXPECT_EQ(pane->CurSrchType(), bctSearchSimilarFile);
  EXPECT_EQ(pane->cbbSearchCmd->currentText(), QStringLiteral("Report+20K"));
  // The message only fills in the type and the text; starting the search stays with the user.
  EXPECT_EQ(pane->NeedReSearchFlag(), 0);
  EXPECT_THROW(
      {
        TGenMessage gm;
        gm.Init(AM_SetSrchCfg, {QStringLiteral("SrchType"), QStringLiteral("SrchCmd")}, {99, QString()},
                GENMSG_FLAG_KEEP);
        TMessage msg;
        msg.Msg = AM_SetSrchCfg;
        msg.WParam = TMsgParam::Owned(gm.Params);
        msg.LParam = GENMSG_FLAG_KEEP;
        pane->ProcAM_SetSrchCfg(msg);
      },
      EVerifyException);
}

TEST_F(SearchFrameTest, TheNodeEditorFollowsTheFocusedResult) {
  // A stand-in for the node editor that keeps what it was told.
  struct TEditor : QObject, IMsgReceiver {
    void WndProc(TMessage& AMsg) override {
      // The pane may send other messages under this name; only the one that sets the editor's
      // subject is recorded.
      if (AMsg.Msg != AM_SyncSubyObject) return;
      const TGenMessage gm = TGenMessage::From(AMsg);
      got << QStringLiteral("%1 %2 %3")
                 .arg(gm.PVI(QStringLiteral("NodeType")))
                 .arg(gm.PVS(QStringLiteral("UniRID")), gm.PVS(QStringLiteral("Title")));
    }
    QStringList got;
  } editor;
  qvGenMsg::UnregMsgTarget(QStringLiteral("KenNodeEditor"));  // in place of the window's own editor
  qvGenMsg::RegMsgTarget(QStringLiteral("KenNodeEditor"), &editor);
  form->tbsNavFrm->setCurrentIndex(navKenSrch);
  Search(QStringLiteral("x"));
  Progress(1, bctFullTextSearch, csTotalBegin);
  SendOne(Rst(1, ntDocRvf, QStringLiteral("Alpha"), NodeUri(alpha)));
  TNavFrame::FocusTreeNode(pane->vstSrchRst, Rsts().index(0, 0));
  RunIdle(100);
  Pump();
  // The result's identity, its extra the full path (here the title alone).
  EXPECT_EQ(editor.got.value(0),
            QStringLiteral("1 %1 Alpha").arg(NodeUri(alpha, QStringLiteral("Alpha")).ToSmpStr()));
  // With no row focused, the altered comment makes the pane tell the editor again, this time with
  // an empty identity and title.
  pane->vstSrchRst->setCurrentIndex({});
  TMessage altered{AM_CmntAltered, 0, 0, 0};
  pane->ProcAM_CmntAltered(altered);
  RunIdle(100);
  Pump();
  // value() gives an empty string when the message never came, so a missing message fails the
  // comparison instead of reading past the end.
  EXPECT_EQ(editor.got.value(1), QStringLiteral("1  "));
  // The editor is a local variable, so its registration must end before it goes out of scope.
  qvGenMsg::UnregMsgTarget(QStringLiteral("KenNodeEditor"));
}

TEST_F(SearchFrameTest, RebuildingTheTextBaseAsksThenResetsBothStores) {
  // Used in order: the first question is answered No and must dispatch nothing, the second Yes.
  boxes.answers = {IDNO, IDYES};
  pane->tbiRebuildTextBase->trigger();
  EXPECT_TRUE(cmds.empty());
  pane->tbiRebuildTextBase->trigger();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].Type, bctResetSyncedHostMAV);
  EXPECT_EQ(cmds[1].Type, bctResetSyncedCmntMAV);
  EXPECT_TRUE(cmds[0].HasReplyWnd && cmds[1].HasReplyWnd);
  EXPECT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Are you sure you want to rebuild all pure text base?"));
}

TEST_F(SearchFrameTest, TheEnginesProgressAndBatchesReachThePane) {
  // The real engine with a stand-in full-text task: four results one by one, then a list.
  TMainBgEngine::RegisterTask(bctFullTextSearch, [](TMainBgEngine& AEngine, TBackCommand& ACmd) {
    // The begin stage has to be posted before the results, as the pane drops whatever arrives
    // before it.
    AEngine.PostCmdProgress(csTotalBegin, 0, {});
    for (int i = 1; i <= 6; ++i)
      AEngine.PostCmdResult(ntDocRvf, {}, ACmd.SpecNode.ToString(true), ACmd.CmdLine + QString::number(i), 1);
    AEngine.PostCmdFinished(true, {});
  });
  // An empty dispatcher lets commands go to the real engine. TearDown puts back the one from
  // before the test.
  TSearchFrame::SetDispatcher({});
  Search(QStringLiteral("hit"));
  // The engine works on its own thread, so the test runs the event loop until the six rows are
  // there, for at most 500 rounds of 10 ms, about five seconds.
  for (int i = 0; i < 500 && Rsts().rowCount() < 6; ++i) QTest::qWait(10);
  EXPECT_EQ(Texts(), (QStringList{QStringLiteral("hit1"), QStringLiteral("hit2"), QStringLiteral("hit3"),
                                  QStringLiteral("hit4"), QStringLiteral("hit5"), QStringLiteral("hit6")}));
  EXPECT_EQ(Rsts().headerData(0, Qt::Horizontal).toString(),
            QStringLiteral("Full Text Search: [ hit ]  in [ All Nodes ]"));
  EXPECT_TRUE(boxes.boxes.empty());
  // The engine is shut down before its task is taken away. The registration is shared by the whole
  // process, so it must not be left for later tests.
  TMainBgEngine::UnInitMbgEng();
  TMainBgEngine::RegisterTask(bctFullTextSearch, {});
}

TEST_F(SearchFrameTest, StopSearchEndsARunningFullTextSearch) {
  TMainBgEngine::RegisterTask(bctFullTextSearch, [](TMainBgEngine& AEngine, TBackCommand&) {
    // Reports the beginning and then runs until it is told to stop, so the search can end only
    // through StopSearch.
    AEngine.PostCmdProgress(csTotalBegin, 0, {});
    while (!AEngine._ShouldStop()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AEngine.PostCmdFinished(true, {});
  });
  TSearchFrame::SetDispatcher({});
  EXPECT_FALSE(TSearchFrame::IsSearching());
  EXPECT_FALSE(TSearchFrame::DBIsOpenedBySrchEng(TGuid()));  // no engine yet
  Search(QStringLiteral("endless"));
  // The id is filled in when the begin stage arrives, so this waits until the task is really
  // running, not just dispatched.
  for (int i = 0; i < 500 && pane->LastSrchCmdId().isEmpty(); ++i) QTest::qWait(10);
  EXPECT_TRUE(TSearchFrame::IsSearching());
  EXPECT_TRUE(TSearchFrame::DBIsOpenedBySrchEng(TGuid()));  // the engine's own notebase connection
  EXPECT_FALSE(TSearchFrame::DBIsOpenedBySrchEng(kbGuid));
  EXPECT_FALSE(TSearchFrame::StopSearch());
  // Delivers the end that the engine posted when it stopped, so that a box for it would have
  // appeared by the check below.
  Pump();
  EXPECT_TRUE(boxes.boxes.empty());  // cancelled, not failed
  TMainBgEngine::UnInitMbgEng();
  TMainBgEngine::RegisterTask(bctFullTextSearch, {});
}

// ---- The pane in the main window.

TEST_F(SearchFrameTest, TheSearchPageTakesATypedCommandShowsAndOpensResults) {
  form->resize(1000, 700);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->tbsNavFrm->setCurrentIndex(navKenSrch);
  Pump();
  EXPECT_EQ(form->CurNavFrame(), pane);
  EXPECT_EQ(form->tbsNavFrm->tabText(navKenSrch), QStringLiteral("Search"));
  pane->cbbSearchCmd->setFocus();
  Pump();
  // The keys go to the window and not to the box, so they reach the command box only if it really
  // has the keyboard focus.
  for (const char c : QByteArray("Alpha")) QTest::keyClick(form->windowHandle(), c);
  QTest::keyClick(form->windowHandle(), Qt::Key_Return);
  Pump();
  EXPECT_EQ(QApplication::focusWidget(), pane->cbbSearchCmd);  // Enter stays in the box
  RunIdle();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].Line, QStringLiteral("Alpha"));

  Progress(1, bctFullTextSearch, csTotalBegin);
  SendOne(Rst(1, ntDocRvf, QStringLiteral("Alpha"), NodeUri(alpha)));
  Progress(1, bctFullTextSearch, csTotalEnd);
  ASSERT_EQ(Texts(), QStringList{QStringLiteral("Alpha")});
  const QModelIndex hit = Rsts().index(0, 0);
  // A double click opens the node behind the result in an editor sheet, just as the knowledge tree
  // does for its own nodes.
  QTest::mouseDClick(pane->vstSrchRst->viewport(), Qt::LeftButton, {},
                     pane->vstSrchRst->visualRect(hit).center());
  Pump();
  ASSERT_EQ(editors->sheets.size(), 1u);
  EXPECT_EQ(editors->Sheet(0)->NodeId(), alpha);

  // The result's menu offers the node operations for it.
  TNavFrame::FocusTreeNode(pane->vstSrchRst, hit);
  const QPoint at = pane->vstSrchRst->visualRect(hit).center();
  // The event is built by hand and carries the same point twice, in the viewport's coordinates and
  // in those of the screen.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, pane->vstSrchRst->viewport()->mapToGlobal(at));
  QApplication::sendEvent(pane->vstSrchRst->viewport(), &menu);
  Pump();
  ASSERT_TRUE(pane->ppmSrchRst->isVisible());
  // The entries are found by their dynamic variable, not by caption. A document node gets the node
  // operations, while the file operations are left out.
  EXPECT_TRUE(qvTB2K::FindChildByDynVar(pane->ppmSrchRst, QStringLiteral("BaseNodeOper")));
  EXPECT_FALSE(qvTB2K::FindChildByDynVar(pane->ppmSrchRst, QStringLiteral("BaseFileOper")));
  pane->ppmSrchRst->hide();
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
