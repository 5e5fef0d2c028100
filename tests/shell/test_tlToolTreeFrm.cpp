// The tool-tree navigator inside the main window (offscreen), with fake tool sheets that
// record the rows they are sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QTest>

#include "FakeSheets.h"
#include "RecordingNodeEditor.h"
#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "system/qvSmpSglt.h"
#include "tlKenTreeFrm.h"
#include "tlShellModules.h"
#include "tlToolTreeFrm.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"

namespace {

// Drives a real main window whose tool navigator is reached in two ways: by direct calls such as
// _OpenToolNode, and by AM_GoToRow messages addressed by name to "ToolTreeFrame". Opening a tool
// goes through the NewESFrame hook, which the fixture answers with recording sheets, so tests can
// see how many sheets were made and what each received. Message effects need the event loop, so
// tests pump before they check. The module table and the message manager are shared by the whole
// process and are reset after each test.
const QString kToolGuid = QString::fromLatin1(kToolModuleGuid);

// A tool sheet that records the AM_GoToRow messages it receives.
class GoToSheet : public FakeSheet, public IMsgReceiver {
 public:
  using FakeSheet::FakeSheet;
  // A message becomes one text: its DataUri, plus "+F" when SetFocus is true, so "report" sent
  // with focus is kept as "report+F". Other message numbers leave no trace.
  void WndProc(TMessage& AMsg) override {
    if (AMsg.Msg != AM_GoToRow) return;
    const TGenMessage gm = TGenMessage::From(AMsg);
    TqvGuard guard;
    gm.GuardBy(guard);
    rows << gm.PVS(QStringLiteral("DataUri")) +
                (gm.PVB(QStringLiteral("SetFocus")) ? QStringLiteral("+F") : QString());
  }
  // In order of arrival. Tests compare the whole list, so a repeated or surplus message fails them
  // too.
  QStringList rows;
};

class ToolTreeTest : public ::testing::Test {
 protected:
  // The order matters: the module table is emptied before entries are put into it, the main
  // database is open before the window is built, and the fake editor manager needs the window's
  // shtTool page.
  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    // The exit code belongs to the process, so a value left by an earlier test is replaced before
    // the window is built.
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    db = OpenTemplateMainDB(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    tlToolTreeFrm::InstallModuleEntries();
    form = std::make_unique<TZorvikForm>();
    // The constructor posts the opening of the notebase. Dropping it here keeps a later Pump from
    // running the open dialog in the middle of a test.
    QCoreApplication::removePostedEvents(form.get());
    editors = std::make_unique<FakeEditorManager>(form->shtTool);
    // Returns nullptr for a kind outside builtTools, which is how a tool without a sheet looks to
    // the navigator. The list is read at call time, so a test may change it after SetUp.
    tlShellModules::Modules().NewESFrame = [this](int AKind) -> IESFrame* {
      if (!builtTools.contains(AKind)) return nullptr;
      auto* sheet = new GoToSheet(form->shtTool, AKind, &editors->log);
      sheet->setObjectName(QStringLiteral("tool%1").arg(AKind));
      editors->sheets.push_back(sheet);
      return sheet;
    };
    form->PrepNavFrame(navToolTree);
    form->ShowNavFrm(navToolTree, QString(), false);
    tools = qobject_cast<TToolTreeFrame*>(form->NavFrame(navToolTree));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use tools without
    // a null check.
    ASSERT_NE(tools, nullptr);
  }
  // The window goes first, while the database and the editor manager it works with still exist.
  // The message manager is shut down once no window is left to be a target.
  void TearDown() override {
    // The idle test installs a source that refers to one of its local variables, so it must be
    // gone before another test runs.
    TToolTreeFrame::SetTickSource(nullptr);
    form.reset();
    editors.reset();
    // Cleared before the database is destroyed, so that gsvc does not keep a pointer to a dead
    // connection.
    gsvc.SetMainDB(nullptr);
    db.reset();
    qvGenMsg::InitMsgMngr(false);
    tlShellModules::Modules() = TShellModules{};
  }
  // Three passes, so that events posted while handling earlier ones get their turn as well.
  static void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Moves to column 0 so that comparison with indexes from the model or FindToolNode holds
  // whichever column is current. An invalid index stays invalid.
  QModelIndex Current() const { return tools->vstToolTree->currentIndex().siblingAtColumn(0); }
  QString Title(const QModelIndex& ANode) const { return ANode.data().toString(); }
  // AIndex counts sheets in the order the hook made them, not tab positions. The result is null if
  // the sheet is not a GoToSheet.
  GoToSheet* Sheet(int AIndex) const { return dynamic_cast<GoToSheet*>(editors->sheets.at(AIndex).data()); }
  // Sends SetFocus as false, so a "+F" recorded by a sheet was added by the navigator when it
  // passed the text on.
  void GoToRow(const QString& ADataUri) {
    TGenMessage::DonateGenMsg(QStringLiteral("ToolTreeFrame"), AM_GoToRow,
                              {QStringLiteral("DataUri"), QStringLiteral("SetFocus")}, {ADataUri, false},
                              true);
    Pump();
  }

  RecordingPresenter boxes;
  std::unique_ptr<TSqlDatabase> db;
  std::unique_ptr<TZorvikForm> form;
  std::unique_ptr<FakeEditorManager> editors;
  // Belongs to the window, so it must not be used after form.reset().
  TToolTreeFrame* tools = nullptr;
  // ntCommentMgmt is left out, and the unbuilt-tool test depends on that.
  QList<int> builtTools{ntQuickFile, ntDocbaseMgmt};
};

TEST_F(ToolTreeTest, TheTreeIsBuiltOnceInItsOrderExpandedWithTheFirstGroupFocused) {
  TqvTreeModel& m = tools->vstToolTree->Model();
  QStringList rows;
  for (TqvNode* n = m.GetNext(m.RootNode()); n; n = m.GetNext(n)) {
    const TToolNodeData* data = TUtilBM::GetToolNodeData(&m, n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->DBID, TGuid(kToolGuid));
    EXPECT_EQ(data->RowId, data->NodeType);
    const QModelIndex index = m.IndexOf(n);
    // One space per level goes in front: a group gives "52 Everyday Utility", its child " 64 Quick
    // File". Comparing the whole list thus checks order, nesting and number of nodes together.
    rows << QStringLiteral("%1%2 %3").arg(QString(m.Level(n), u' ')).arg(data->RowId).arg(Title(index));
    EXPECT_EQ(index.data(Qt::FontRole).value<QFont>().bold(), m.Level(n) == 0) << Title(index).toStdString();
    if (m.Level(n) == 0) {
      EXPECT_TRUE(tools->vstToolTree->isExpanded(index));
    }
  }
  EXPECT_EQ(rows,
            (QStringList{
                QStringLiteral("52 Everyday Utility"), QStringLiteral(" 64 Quick File"),
                QStringLiteral(" 65 Comment management"), QStringLiteral("51 Fundamental Maintenance"),
                QStringLiteral(" 61 DocBase Management"), QStringLiteral(" 63 Find Duplicate External File"),
                QStringLiteral(" 99 Ken Package & Patch"), QStringLiteral(" 60 User Interface Translate")}));
  EXPECT_EQ(Current(), m.index(0, 0));
  EXPECT_EQ(qvGenMsg::GetMsgTarget(QStringLiteral("ToolTreeFrame")).data(), tools);
  // The root, a null node and a null model all give nullptr, so callers can test the result
  // instead of the arguments.
  EXPECT_EQ(TUtilBM::GetToolNodeData(&m, m.RootNode()), nullptr);
  EXPECT_EQ(TUtilBM::GetToolNodeData(&m, nullptr), nullptr);
  EXPECT_EQ(TUtilBM::GetToolNodeData(nullptr, m.GetNext(m.RootNode())), nullptr);

  int type = 0;
  TUniRowId uid;
  // The type comes back separately, and the address is the module's guid followed by "/64". An
  // invalid index returns false.
  ASSERT_TRUE(tools->GetNodeUri(tools->FindToolNode(64), type, uid));
  EXPECT_EQ(type, 64);
  EXPECT_EQ(uid.ToSmpStr(), kToolGuid + QStringLiteral("/64"));
  EXPECT_FALSE(tools->GetNodeUri(QModelIndex(), type, uid));
  EXPECT_EQ(tools->actOpenModule->shortcut(), QKeySequence(Qt::Key_F3));
  EXPECT_EQ(tools->actToSearchSheet->text(), QStringLiteral("Go to search sheet"));
  EXPECT_EQ(tools->ppmToolTree->actions(), QList<QAction*>{tools->actOpenModule});
}

// The quick-file row with an extra text: focused, its sheet made once on the notebase
// with node 0, and each extra text reaches the sheet with SetFocus.
TEST_F(ToolTreeTest, GoToRowFocusesQuickFileOpensItsTabOnceAndPassesTheExtraText) {
  GoToRow(TUniRowId::UriStr(kToolGuid, 64, QStringLiteral("report")));
  EXPECT_EQ(Title(Current()), QStringLiteral("Quick File"));
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("Quick File"));
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 0);
  EXPECT_EQ(editors->log.first(), QStringLiteral("tool64 open 0"));
  // The extra text travels in a message of its own after the tab is open, so the loop runs once
  // more before the sheet is checked.
  Pump();
  EXPECT_EQ(Sheet(0)->rows, QStringList{QStringLiteral("report+F")});

  GoToRow(TUniRowId::UriStr(kToolGuid, 64, QStringLiteral("D:")));
  Pump();
  EXPECT_EQ(form->tbsContSheet->count(), 1);
  // The hook adds a sheet on each successful call, so a size of 1 shows that the second request
  // reused the first sheet.
  EXPECT_EQ(editors->sheets.size(), 1u);
  EXPECT_EQ(Sheet(0)->rows, (QStringList{QStringLiteral("report+F"), QStringLiteral("D:+F")}));
}

TEST_F(ToolTreeTest, OpeningAToolTwiceActivatesTheSameTab) {
  const QModelIndex admin = tools->FindToolNode(ntDocbaseMgmt);
  TNavFrame::FocusTreeNode(tools->vstToolTree, admin);
  tools->actOpenModule->trigger();
  // DocBase Management has tab 0 and Quick File gets tab 1. Triggering the first tool again must
  // lead back to tab 0 without a third tab.
  GoToRow(TUniRowId::UriStr(kToolGuid, 64));
  ASSERT_EQ(form->tbsContSheet->count(), 2);
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 1);
  TNavFrame::FocusTreeNode(tools->vstToolTree, admin);
  tools->actOpenModule->trigger();
  EXPECT_EQ(form->tbsContSheet->count(), 2);
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 0);
  Pump();
  EXPECT_TRUE(Sheet(0)->rows.isEmpty());  // no extra text, nothing sent
}

TEST_F(ToolTreeTest, AGroupTogglesAndOpensNothingAnUnknownRowChangesNothing) {
  const QModelIndex group = tools->FindToolNode(ntFundMaint);
  // Groups start expanded, so the first call collapses this one and the second expands it again.
  tools->_OpenToolNode(group);
  EXPECT_FALSE(tools->vstToolTree->isExpanded(group));
  tools->_OpenToolNode(group);
  EXPECT_TRUE(tools->vstToolTree->isExpanded(group));
  EXPECT_EQ(form->tbsContSheet->count(), 0);

  const QModelIndex before = Current();
  // No node has row 77, and the next call sends an empty address. Both must leave the focus, the
  // tabs and the log as they were.
  GoToRow(TUniRowId::UriStr(kToolGuid, 77, QStringLiteral("report")));
  GoToRow(QString());
  EXPECT_EQ(Current(), before);
  EXPECT_EQ(form->tbsContSheet->count(), 0);
  EXPECT_TRUE(editors->log.isEmpty());

  // An invalid index is an error for the caller, not a silent no-op.
  EXPECT_THROW(tools->_OpenToolNode(QModelIndex()), EBeepException);
}

// A tool whose sheet is not part of the build fails and leaves no tab behind.
TEST_F(ToolTreeTest, AnUnbuiltToolFailsWithoutATab) {
  const QModelIndex cmnt = tools->FindToolNode(ntCommentMgmt);
  // The hook returns nullptr for this kind. The exception must leave the tab strip empty, without
  // a tab that has no sheet.
  EXPECT_THROW(tools->_OpenToolNode(cmnt), Exception);
  EXPECT_EQ(form->tbsContSheet->count(), 0);
}

// Double click and Enter open the focused tool.
TEST_F(ToolTreeTest, DoubleClickAndEnterOpenTheNode) {
  form->resize(900, 700);
  form->show();
  // The tree needs a laid-out, exposed window, or visualRect gives no usable place to click.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QModelIndex quick = tools->FindToolNode(ntQuickFile);
  const QRect r = tools->vstToolTree->visualRect(quick);
  // Item views take mouse input on their viewport, and visualRect is in viewport coordinates.
  QTest::mouseDClick(tools->vstToolTree->viewport(), Qt::LeftButton, {}, r.center());
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  const QModelIndex admin = tools->FindToolNode(ntDocbaseMgmt);
  TNavFrame::FocusTreeNode(tools->vstToolTree, admin);
  QTest::keyClick(tools->vstToolTree, Qt::Key_Return);
  EXPECT_EQ(form->tbsContSheet->count(), 2);
  // The keypad's Enter opens too (here: activates the open tab).
  TNavFrame::FocusTreeNode(tools->vstToolTree, quick);
  QTest::keyClick(tools->vstToolTree, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 0);

  // F3 through the window's key routing opens the focused tool; Ctrl+F shows the search.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  TNavFrame::FocusTreeNode(tools->vstToolTree, quick);
  tools->vstToolTree->setFocus();
  // Sent to the native window instead of the tree, so that the key takes the path of a real key
  // press through the shortcuts.
  QTest::keyClick(form->windowHandle(), Qt::Key_F3);
  Pump();
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 0);
  QTest::keyClick(form->windowHandle(), Qt::Key_F, Qt::ControlModifier);
  Pump();
  EXPECT_EQ(form->CurNavType(), navKenSrch);
}

// The toolbar's Quick File focuses the quick-file tool and opens it; the navigator
// shown stays.
TEST_F(ToolTreeTest, TheQuickFileButtonOpensTheQuickFileTool) {
  form->ShowNavFrm(navKenTree, QString(), false);
  form->tbiQikFile->trigger();
  Pump();
  EXPECT_EQ(form->CurNavType(), navKenTree);
  EXPECT_EQ(Title(Current()), QStringLiteral("Quick File"));
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("Quick File"));
  Pump();
  // The button opens the tool without an extra text, so the sheet gets no row message.
  EXPECT_TRUE(Sheet(0)->rows.isEmpty());
}

// The node editor hears of the focused tool 100 ms after the focus settles and 50 ms
// after that; by name, so nothing is sent while no editor is registered.
TEST_F(ToolTreeTest, TheIdleSyncPostsTheFocusedToolToTheNodeEditor) {
  std::int64_t now = 1000;
  TToolTreeFrame::SetTickSource([&now] { return now; });
  // Ticks the delayed queue by hand instead of waiting for real time. The limit of 40 ticks keeps
  // a message that never leaves the queue from hanging the test.
  auto drain = [] {
    for (int i = 0; i < 40 && TDelayedMsgMngr::Instance()->Count() > 0; ++i)
      TDelayedMsgMngr::Instance()->Tick();
    Pump();
  };
  {
    // The scope bounds the editor's life: the part after it runs with no editor registered.
    RecordingNodeEditor editor;
    TNavFrame::FocusTreeNode(tools->vstToolTree, tools->FindToolNode(ntQuickFile));
    ASSERT_NE(tools->SyncSubyFlag(), 0);
    EXPECT_FALSE(tools->IdleHandler(now));
    // The focus was stamped at 1000 and this call passes 1150, so 150 ms have gone by and the 100
    // ms wait is over. The call before passed 1000, with nothing elapsed, and returned false.
    EXPECT_TRUE(tools->IdleHandler(now + 150));
    drain();
    EXPECT_EQ(editor.received, QStringList{QStringLiteral("64 %1/64 Quick File").arg(kToolGuid)});

    editor.received.clear();
    // With no current node a message still goes out, with type 51, the bare guid and an empty
    // title, so the editor learns that the earlier tool has lost the focus.
    tools->vstToolTree->setCurrentIndex(QModelIndex());
    tools->IdleHandler(now);
    tools->IdleHandler(now + 150);
    drain();
    EXPECT_EQ(editor.received, QStringList{QStringLiteral("51 %1 ").arg(kToolGuid)});
  }
  // Without a registered editor the message is dropped.
  TNavFrame::FocusTreeNode(tools->vstToolTree, tools->FindToolNode(ntQuickFile));
  tools->IdleHandler(now);
  // True means the sync was carried out, not that anyone received it.
  EXPECT_TRUE(tools->IdleHandler(now + 150));
  drain();
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), 0);
}

}  // namespace
