// The main window, driven offscreen with fakes for the open dialog and the modules.
#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvIniFiles.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "../editors/EditorsTestUtil.h"
#include "tlEdtrBM.h"
#include "tlRvfESFrm.h"
#include "tlRvfEdtrFrm.h"
#include "tlImgESFrm.h"
#include "tlImgEdtrFrm.h"
#include "RecordingDesktop.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlStartUp.h"
#include "tlKenNodeEdtr.h"
#include "tlZorvikFm.h"
#include "tlAboutFm.h"
#include "tlCatchScreenFm.h"
#include "ui/qvDynProps.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QPainter>
#include <QStatusTipEvent>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>

namespace {

// A navigator pane with a tree, recording the rows it was asked to go to and whether
// the notebase was closed on it.
class FakeNav : public TNavFrame {
 public:
  // The tree is the child that tests give the focus to when they need it inside this navigator.
  FakeNav(QWidget* AOwner, TNavType AType) : TNavFrame(AOwner, AType) {
    tree = new QTreeView(this);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(tree);
  }
  QV_BEGIN_MSG_MAP(TNavFrame)
  QV_MSG(AM_GoToRow, ProcAM_GoToRow)
  QV_END_MSG_MAP()
  void ProcAM_GoToRow(TMessage& AMsg) {
    const TGenMessage gm = TGenMessage::From(AMsg);
    // A request for focus without a row has an empty DataUri and is therefore recorded as just
    // "+F".
    rows << gm.PVS(QStringLiteral("DataUri")) + (gm.PVB(QStringLiteral("SetFocus")) ? QStringLiteral("+F") : QString());
  }
  // Counts before it throws, so a test can see that a refusing pane was asked.
  bool CloseNoteBase() override {
    ++closed;
    if (failClose) throw EqvException(QStringLiteral("navigator refused"));
    return true;
  }
  // Owned by the pane as its Qt child.
  QTreeView* tree;
  QStringList rows;
  int closed = 0;
  bool failClose = false;
};

// A line edit with a property bag (for "NoEnterToTab").
class BagEdit : public QLineEdit, public TDynPropsCarrier {
 public:
  using QLineEdit::QLineEdit;
};

// Replaces the module hooks with small functions that write what the window asked for into calls,
// created and navs. The window is not built in SetUp, so a test can change flags and hooks that
// already matter during construction.
class ZorvikFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    TShellModules& m = tlShellModules::Modules();
    // Reads dialogResult and reqFunc when the dialog is asked for, so a test may set them after
    // SetUp. A result of 1 accepts and 2 cancels.
    m.ShowOpenDialog = [this](QWidget*, int& AReqFunc) {
      ++dialogRuns;
      AReqFunc = reqFunc;
      return dialogResult;
    };
    m.CreateNavFrame = [this](TNavType AType, QWidget* APage) {
      created << AType;
      // The page passed in becomes the pane's parent and owns it; navs keeps a plain pointer for
      // the test.
      return navs[AType] = new FakeNav(APage, AType);
    };
    m.LoadCatchSettings = [this] { calls << QStringLiteral("LoadCatch"); };
    m.SaveCatchSettings = [this] { calls << QStringLiteral("SaveCatch"); };
    m.NodeClipboardMonitorOff = [this] { calls << QStringLiteral("CBMonOff"); };
    m.SaveAllESFrame = [this] {
      // Recorded before the throw, so a failed save still shows its place in the sequence.
      calls << QStringLiteral("SaveAllES");
      if (failSaveAll) throw EqvException(QStringLiteral("sheet could not be saved"));
    };
    m.InitEditorBM = [this](bool A) { calls << QStringLiteral("EditorBM %1").arg(A); };
    m.InitChgJnlBM = [this](bool A) { calls << QStringLiteral("ChgJnlBM %1").arg(A); };
    m.FibListChanged = [this] { return fibChanged; };
    m.BgEngineExists = [] { return true; };
    m.DispBackCmd = [this](int AType, QObject* AReply) {
      // The second word tells whether a reply object was passed: "BgCmd 6 reply" with one, "BgCmd
      // 31 -" without.
      calls << QStringLiteral("BgCmd %1 %2").arg(AType).arg(AReply ? QStringLiteral("reply") : QStringLiteral("-"));
    };
    // These overrides belong to the class, not to one window, so a function set by an earlier test
    // would still be in force.
    TZorvikForm::SetTrayAvailable(nullptr);
    TZorvikForm::SetClock(nullptr);

    dbFile = qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb");
    db = OpenTemplateMainDB(dbFile);
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  }

  // The window is destroyed while its database is still open. The module table is emptied because
  // its functions hold a pointer to this fixture, which is about to disappear.
  void TearDown() override {
    form.reset();
    gsvc.SetMainDB(nullptr);
    db.reset();
    qvGenMsg::InitMsgMngr(false);
    tlShellModules::Modules() = TShellModules{};
    // Several tests end with a closing or forced exit code, and the next one must not start as a
    // terminating program.
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  }

  // The window, without its posted open (tests run the open themselves).
  TZorvikForm& MakeForm() {
    form = std::make_unique<TZorvikForm>();
    QCoreApplication::removePostedEvents(form.get());
    return *form;
  }
  // For tests of focus, keys and layout: a widget has the keyboard focus only in an active window,
  // and docks get real heights only once the window is shown.
  TZorvikForm& ShownForm() {
    MakeForm();
    form->resize(1000, 800);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return *form;
  }
  // Calls the handler directly instead of posting the message, so an exception from it reaches the
  // test, as MessageOf needs.
  void Open() {
    TMessage msg;
    form->ProcAM_OpenNoteBase(msg);
  }
  // The shown window with the real modules, opened without a notebase module (the tree
  // stays empty): the editor manager and its frames run.
  void OpenWithEditors() {
    // Fills the table with the real modules, so the replacements below must come after it or they
    // would be overwritten.
    tlStartUp::WireModules();
    TShellModules& m = tlShellModules::Modules();
    m.InitScrMsgBM = nullptr;  // no test reaches the notice server
    m.ShowOpenDialog = [](QWidget*, int& AReqFunc) {
      AReqFunc = rfKenTree;
      return 1;
    };
    m.KenTreeOpenNotebase = nullptr;
    ShownForm();
    Open();
  }

  // Collects the message boxes that would otherwise wait for a user. Questions take their replies
  // from its answers list.
  RecordingPresenter boxes;
  std::unique_ptr<TSqlDatabase> db;
  QString dbFile;
  std::unique_ptr<TZorvikForm> form;
  // A null entry means that the pane was not made. The pointers do not outlive the window, so
  // tests that build several windows clear the array between them.
  std::array<FakeNav*, kNavTypeCount> navs{};
  QList<TNavType> created;
  // One shared list for all hooks, which lets a test check the order across modules and not just
  // that each was called.
  QStringList calls;
  int dialogRuns = 0;
  int dialogResult = 1;
  int reqFunc = rfKenTree;
  bool fibChanged = false;
  bool failSaveAll = false;
};

// ---- Opening the notebase.

TEST_F(ZorvikFormTest, ConstructorPostsTheOpenAndOkSetsTheCaptionAndStartsTheModules) {
  fibChanged = true;
  reqFunc = rfLabelTree;
  // Built without MakeForm, which would remove the posted open that is under test.
  form = std::make_unique<TZorvikForm>();
  EXPECT_EQ(form->windowTitle(), gAppInfo().AppNameL(true));
  EXPECT_EQ(qvGenMsg::GetMsgTarget(QStringLiteral("MainForm")).data(), form.get());
  // Still zero: the constructor only queues the open and does not run the dialog itself.
  EXPECT_EQ(dialogRuns, 0);
  QCoreApplication::processEvents();  // the posted AM_OpenNoteBase
  EXPECT_EQ(dialogRuns, 1);
  EXPECT_EQ(form->windowTitle(), gAppInfo().AppNameL(true) + QStringLiteral(" - ") + dbFile);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->CurNavType(), navLabelTree);
  // The whole list is compared, so it also fixes the order: the capture settings are loaded first,
  // and the editor module starts before the change journal.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("LoadCatch"), QStringLiteral("BgCmd 6 reply"),
                                QStringLiteral("EditorBM 1"), QStringLiteral("ChgJnlBM 1")}));
  // AM_InitScrMsgBM (4 s), the navigator's wake-up (200 ms) and AM_RefreshFIB (5 s)
  // wait in the delayed queue.
  ASSERT_NE(TDelayedMsgMngr::Instance(), nullptr);
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), 3);
  EXPECT_FALSE(qvSmpSglt::IsTerminated());
}

TEST_F(ZorvikFormTest, EachRequestValueShowsItsNavigatorAndOthersFail) {
  struct Case {
    int req;
    TNavType nav;
    QString row;
  };
  // Quick file is the one request that names a row, namely 64 of the tool module. The others ask
  // for the focus alone, hence "+F".
  const QString quickFile = QStringLiteral("{0589DC66-74D8-404B-B65A-D8ED4A8EB20C}/64+F");
  for (const Case& c : {Case{rfKenTree, navKenTree, QStringLiteral("+F")}, Case{rfLabelTree, navLabelTree, QStringLiteral("+F")},
                        Case{rfKenSearch, navKenSrch, QStringLiteral("+F")}, Case{rfQuickFile, navToolTree, quickFile}}) {
    SCOPED_TRACE(c.req);
    // The panes of the previous round died with their window.
    navs = {};
    MakeForm();
    reqFunc = c.req;
    Open();
    EXPECT_EQ(form->CurNavType(), c.nav);
    QCoreApplication::processEvents();  // the posted AM_GoToRow
    EXPECT_EQ(navs[c.nav]->rows, QStringList{c.row});
    // Destroyed here because the assignment in MakeForm builds the new window before it drops the
    // old one, and two living windows would both claim the "MainForm" message target.
    form.reset();
  }
  MakeForm();
  // A value without a navigator must raise an error that names it, not fall back to a default
  // pane.
  reqFunc = 5;
  EXPECT_EQ(MessageOf([&] { Open(); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: ProcAM_OpenNoteBase, ReqFunc = 5"));
}

TEST_F(ZorvikFormTest, CancellingTheDialogTerminatesWithoutLoadingAnything) {
  dialogResult = 2;
  MakeForm();
  Open();
  EXPECT_TRUE(qvSmpSglt::IsTerminated());
  // An empty list shows that no module is touched before the dialog is accepted, not even to load
  // the capture settings.
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(form->windowTitle(), gAppInfo().AppNameL(true));
  EXPECT_FALSE(form->isVisible());
}

// ---- Closing.

TEST_F(ZorvikFormTest, CloseNoteBaseFollowsTheExitCode) {
  // The exit code before the close, the code expected after it, and whether the saving steps run.
  struct Case {
    std::int32_t before;
    std::int32_t after;
    bool saves;
  };
  // Only the running state turns into ecClosing. The restart and post-exit codes must survive,
  // since they say what is to happen after the close. A forced exit skips saving and closing
  // altogether.
  for (const Case& c : {Case{qvSmpSglt::ecRunning, qvSmpSglt::ecClosing, true},
                        Case{qvSmpSglt::ecForceExit, qvSmpSglt::ecForceExit, false},
                        Case{qvSmpSglt::ecRestart, qvSmpSglt::ecRestart, true},
                        Case{qvSmpSglt::ecPostExitCmd, qvSmpSglt::ecPostExitCmd, true}}) {
    SCOPED_TRACE(c.before);
    calls.clear();
    navs = {};
    MakeForm();
    // The window makes the knowledge tree itself, so this gives two panes to be closed and leaves
    // the label tree unmade.
    form->PrepNavFrame(navToolTree);
    qvSmpSglt::gQuorvExitCode = c.before;
    EXPECT_TRUE(form->CloseNoteBase());
    EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), c.after);
    if (c.saves) {
      EXPECT_EQ(calls, (QStringList{QStringLiteral("SaveAllES"), QStringLiteral("CBMonOff"), QStringLiteral("SaveCatch")}));
      EXPECT_EQ(navs[navKenTree]->closed, 1);
      EXPECT_EQ(navs[navToolTree]->closed, 1);
    } else {
      EXPECT_TRUE(calls.isEmpty());
      EXPECT_EQ(navs[navKenTree]->closed, 0);
    }
    EXPECT_EQ(navs[navLabelTree], nullptr);  // never made, never asked
    form.reset();
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ZorvikFormTest, AFailingStepDoesNotStopTheOthersAndAllFailuresAreShownOnce) {
  MakeForm();
  form->PrepNavFrame(navLabelTree);
  // The knowledge tree is asked before the label tree, so its failure is the one that could keep
  // the other from being closed.
  navs[navKenTree]->failClose = true;
  // True despite the failure: a refusing navigator is reported but does not hold up the close. A
  // failing save does, as the next test shows.
  EXPECT_TRUE(form->CloseNoteBase());
  EXPECT_EQ(calls, (QStringList{QStringLiteral("SaveAllES"), QStringLiteral("CBMonOff"), QStringLiteral("SaveCatch")}));
  EXPECT_EQ(navs[navKenTree]->closed, 1);
  EXPECT_EQ(navs[navLabelTree]->closed, 1);  // after the failing knowledge tree
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("navigator refused")));
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecClosing);
}

// A document that cannot be saved keeps the window open with it: the close query says no,
// nothing is switched off or closed and the program keeps running; once the save works,
// the window closes.
TEST_F(ZorvikFormTest, ASaveFailingAtCloseKeepsTheWindowOpen) {
  ShownForm();
  failSaveAll = true;
  calls.clear();
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  // The list ends with the failed save. "CBMonOff" and "SaveCatch" are missing, so the clipboard
  // monitor stays on while the window remains in use.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("BgCmd 31 -"), QStringLiteral("SaveAllES")}));
  EXPECT_EQ(navs[navKenTree]->closed, 0);
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecRunning);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("sheet could not be saved")));

  failSaveAll = false;
  bool canClose = false;
  form->MainQuorvFormCloseQuery(form.get(), canClose);  // (a real close would end the test's program)
  EXPECT_TRUE(canClose);
  EXPECT_EQ(navs[navKenTree]->closed, 1);
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecClosing);
}

TEST_F(ZorvikFormTest, TheCloseQueryStopsTheEngineAndClosesAnOpenNotebase) {
  MakeForm();
  // Starts as false, so a true afterwards was set by the handler.
  bool canClose = false;
  form->MainQuorvFormCloseQuery(form.get(), canClose);
  EXPECT_TRUE(canClose);
  EXPECT_EQ(calls.first(), QStringLiteral("BgCmd 31 -"));
  EXPECT_TRUE(calls.contains(QStringLiteral("SaveAllES")));
  // Without a main connection the close query fails its check.
  gsvc.SetMainDB(nullptr);
  EXPECT_EQ(MessageOf([&] { form->MainQuorvFormCloseQuery(form.get(), canClose); }),
            QStringLiteral("EVerifyException:FMainDB is nil!"));
}

TEST_F(ZorvikFormTest, MinToTrayIsReadAndWrittenInTheIni) {
  const QString ini = TNotebaseBM::AppIniFileName();
  MakeForm();
  EXPECT_FALSE(form->MinToTray());
  form->itmMinToTray->setChecked(true);
  // The ini file is read after the window is gone, so the setting must be written by the end of
  // its destruction at the latest.
  form.reset();
  EXPECT_TRUE(qvIniFiles::IniReadBool(ini, QStringLiteral("General"), QStringLiteral("MinToTray")));
  MakeForm();
  EXPECT_TRUE(form->MinToTray());
  // The two menu items exclude each other, so restoring one must clear the other.
  EXPECT_FALSE(form->itmMinToTaskbar->isChecked());
}

// ---- Navigators.

TEST_F(ZorvikFormTest, NavigatorTabsAndLazyPages) {
  MakeForm();
  ASSERT_EQ(form->tbsNavFrm->count(), 4);
  EXPECT_EQ(form->tbsNavFrm->tabText(0), QStringLiteral("Ken"));
  EXPECT_EQ(form->tbsNavFrm->tabText(3), QStringLiteral("Tools"));
  EXPECT_EQ(form->tbsNavFrm->tabToolTip(1), QStringLiteral("Label Tree"));
  // The window makes just the first navigator at once. The others wait until they are shown or
  // prepared.
  EXPECT_EQ(created, QList<TNavType>{navKenTree});
  EXPECT_EQ(form->CurNavType(), navKenTree);

  form->_ShowNavSheet(navKenSrch, QString(), false);
  EXPECT_EQ(created, (QList<TNavType>{navKenTree, navKenSrch}));
  EXPECT_EQ(form->pgcNavFrmSite->currentWidget(), form->NavSheets[navKenSrch]);
  EXPECT_EQ(form->CurNavFrame(), navs[navKenSrch]);
  // Showing a pane marks it for an idle sync, so the flag is no longer 0.
  EXPECT_NE(navs[navKenSrch]->SyncSubyFlag(), 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(navs[navKenSrch]->rows.isEmpty());  // no row, no focus: nothing posted

  // Clicking a tab makes its pane once; asking again reuses it.
  form->tbsNavFrm->setCurrentIndex(navLabelTree);
  form->tbsNavFrm->setCurrentIndex(navKenTree);
  form->tbsNavFrm->setCurrentIndex(navLabelTree);
  EXPECT_EQ(created, (QList<TNavType>{navKenTree, navKenSrch, navLabelTree}));
  // 7 lies outside the navigator types. The call must fail with this message and not index the
  // arrays with it.
  EXPECT_EQ(MessageOf([&] { form->PrepNavFrame(static_cast<TNavType>(7)); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: PrepNavFrame( ANavType=7 )"));

  // Without a provided pane, a navigator is an empty pane of its type.
  tlShellModules::Modules().CreateNavFrame = nullptr;
  form->PrepNavFrame(navToolTree);
  ASSERT_NE(form->NavFrame(navToolTree), nullptr);
  EXPECT_EQ(form->NavFrame(navToolTree)->NavType(), navToolTree);
}

TEST_F(ZorvikFormTest, ShowNavFrmMessagesAndTheQuickFileSearch) {
  MakeForm();
  form->DenoteShowNavFrmMsg(navToolTree, QStringLiteral("{0589DC66-74D8-404B-B65A-D8ED4A8EB20C}/61"), false);
  QCoreApplication::processEvents();  // AM_ShowNavFrm, then AM_GoToRow
  QCoreApplication::processEvents();
  EXPECT_EQ(form->CurNavType(), navToolTree);
  // No "+F", because the message asked for no focus.
  EXPECT_EQ(navs[navToolTree]->rows, QStringList{QStringLiteral("{0589DC66-74D8-404B-B65A-D8ED4A8EB20C}/61")});

  // The search text travels as an address inside an address: the outer one names row 64 of the
  // tool module, and its extra text after the first "#" is itself an address with row 0 and the
  // extra text "report".
  form->SrchByQuickFile(QStringLiteral("report"));
  QCoreApplication::processEvents();
  // The short form keeps "/0" before an extra text.
  EXPECT_EQ(navs[navToolTree]->rows.last(),
            QStringLiteral("{0589DC66-74D8-404B-B65A-D8ED4A8EB20C}/64#{58459B80-2017-41AC-8A0B-4A64561CB6F7}/0#report"));
}

// ---- Node editor.

TEST_F(ZorvikFormTest, HidingAndShowingTheDockedNodeEditorRestoresItsHeight) {
  ShownForm();
  // The dock layout may not grant exactly 230, so the height is measured afterwards and the
  // measured value is used for the comparisons.
  form->pnlNavFrmSite->resizeDocks({form->NodeEditor}, {230}, Qt::Vertical);
  QCoreApplication::processEvents();
  const int h = form->NodeEdtrSiteHeight();
  ASSERT_GT(h, 200);
  EXPECT_TRUE(form->_NodeEditorVisToUser());

  form->_SwNodeEditor(false);  // the editor closes and sends AM_NodeEdtrHide
  // While hidden the site reports 0, and the earlier height moves to OrigHeight, from which
  // showing it restores the size.
  EXPECT_EQ(form->NodeEdtrSiteHeight(), 0);
  EXPECT_EQ(form->OrigHeight(), h);
  EXPECT_FALSE(form->_NodeEditorVisToUser());

  form->actSwNodeEditor->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->NodeEdtrSiteHeight(), h);
  EXPECT_TRUE(form->NodeEditor->isVisible());

  // Showing again while the site has a height changes nothing.
  form->pnlNavFrmSite->resizeDocks({form->NodeEditor}, {150}, Qt::Vertical);
  QCoreApplication::processEvents();
  const int h2 = form->NodeEdtrSiteHeight();
  form->_SwNodeEditor(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->NodeEdtrSiteHeight(), h2);

  // Hidden navigator panel: the docked editor is not visible to the user.
  form->actSwNavFrame->trigger();
  // The dock was not hidden itself. Visibility to the user also depends on the panel around it.
  EXPECT_FALSE(form->_NodeEditorVisToUser());
  form->actSwNavFrame->trigger();

  // Floating: its own visibility, and the editor's own Enter as Tab; docking again gives
  // the site a height and switches that off.
  EXPECT_FALSE(form->NodeEditor->Editor()->EnterAsTab());
  form->NodeEditor->setFloating(true);
  QCoreApplication::processEvents();
  // A floating editor takes no room in the site, so height 0 does not mean hidden here, and the
  // visibility check has to look at the editor's own window.
  EXPECT_EQ(form->NodeEdtrSiteHeight(), 0);
  EXPECT_TRUE(form->_NodeEditorVisToUser());
  EXPECT_TRUE(form->NodeEditor->Editor()->EnterAsTab());
  form->_SwNodeEditor(false);
  EXPECT_FALSE(form->_NodeEditorVisToUser());
  form->_SwNodeEditor(true);
  form->NodeEditor->setFloating(false);
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->NodeEditor->isFloating());
  EXPECT_FALSE(form->NodeEditor->Editor()->EnterAsTab());
  EXPECT_GT(form->NodeEdtrSiteHeight(), 0);
  // Docking gives the editor at most half of the panel; the extra 1 allows for the rounding of the
  // division.
  EXPECT_LE(form->NodeEdtrSiteHeight(), form->pnlNavFrmSite->height() / 2 + 1);
}

// The docked editor closed while the application terminates is no hide of the user's:
// the window keeps no height to restore.
TEST_F(ZorvikFormTest, ClosingTheDockedEditorWhileTerminatingSendsNoHide) {
  ShownForm();
  form->pnlNavFrmSite->resizeDocks({form->NodeEditor}, {260}, Qt::Vertical);
  QCoreApplication::processEvents();
  ASSERT_GT(form->NodeEdtrSiteHeight(), 0);
  // Set before the close, because the editor's closing looks at it to decide whether to report a
  // hide.
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecClosing;
  form->NodeEditor->close();
  QCoreApplication::processEvents();
  // Had the hide been reported, this would hold the site's height of more than 0, as it does after
  // a hide by the user.
  EXPECT_EQ(form->OrigHeight(), 0);
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
}

// Floating, Enter in the editor's one-line fields moves on by the editor's own rule
// (this window's rule covers only its own window).
TEST_F(ZorvikFormTest, EnterMovesTheFocusInsideTheFloatingEditor) {
  ShownForm();
  TKenNodeEditor* ed = form->NodeEditor->Editor();
  form->NodeEditor->setFloating(true);
  QCoreApplication::processEvents();
  form->NodeEditor->activateWindow();
  // The floating editor is a window of its own, so it must be active before one of its fields can
  // have the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form->NodeEditor));
  ed->edtSource->setReadOnly(false);
  ed->edtSource->setFocus();
  QTest::keyClick(ed->edtSource, Qt::Key_Return);
  EXPECT_TRUE(ed->edtAuthor->hasFocus());
  form->NodeEditor->setFloating(false);
}

// ---- Focus and keys.

TEST_F(ZorvikFormTest, F6CyclesTheFocus) {
  ShownForm();
  // The dock's content widget is what F6 gives the focus to, not one of the fields inside it.
  QWidget* editorBody = form->NodeEditor->widget();
  navs[navKenTree]->tree->setFocus();
  ASSERT_TRUE(navs[navKenTree]->tree->hasFocus());
  QTest::keyClick(navs[navKenTree]->tree, Qt::Key_F6);
  EXPECT_TRUE(editorBody->hasFocus());
  QTest::keyClick(editorBody, Qt::Key_F6);  // no editor sheet: back to the navigator
  EXPECT_TRUE(navs[navKenTree]->tree->hasFocus());

  // With an active editor sheet the node editor hands the focus to it.
  auto* sheet = new QLineEdit(form->shtRVF);
  form->shtRVF->layout()->addWidget(sheet);
  // A widget on a hidden page cannot take the focus, so the sheet's page must be in front.
  form->pgcEdtrFrmSite->setCurrentWidget(form->shtRVF);
  // F6 finds the sheet through this hook. Until now the hook was empty, which is why the node
  // editor led straight back to the navigator.
  tlShellModules::Modules().ActiveESFrame = [sheet] { return sheet; };
  QTest::keyClick(navs[navKenTree]->tree, Qt::Key_F6);
  QTest::keyClick(editorBody, Qt::Key_F6);
  EXPECT_TRUE(sheet->hasFocus());
  QTest::keyClick(sheet, Qt::Key_F6);  // from the content area: the navigator
  EXPECT_TRUE(navs[navKenTree]->tree->hasFocus());

  // Node editor hidden: from the navigator straight to the sheet.
  form->_SwNodeEditor(false);
  QTest::keyClick(navs[navKenTree]->tree, Qt::Key_F6);
  EXPECT_TRUE(sheet->hasFocus());
}

TEST_F(ZorvikFormTest, CtrlTabAdvancesTheStripThatHoldsTheFocusAndWraps) {
  ShownForm();
  for (const char* t : {"a", "b", "c"}) form->tbsContSheet->addTab(QString::fromLatin1(t));
  // From tab 1 of 0 to 2 the first Ctrl+Tab gives 2, and the second wraps to 0.
  form->tbsContSheet->setCurrentIndex(1);
  auto* edit = new QLineEdit(form->shtTool);
  form->shtTool->layout()->addWidget(edit);
  // The edit is inside the content area, so Ctrl+Tab moves the content strip and not the navigator
  // strip.
  form->pgcEdtrFrmSite->setCurrentWidget(form->shtTool);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 2);
  QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 0);

  navs[navKenTree]->tree->setFocus();
  // Also makes the pane, so navs[navToolTree] is valid only from here on. It is the last of the
  // four tabs, so the next step wraps to the first.
  form->tbsNavFrm->setCurrentIndex(navToolTree);
  navs[navToolTree]->tree->setFocus();
  QTest::keyClick(navs[navToolTree]->tree, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(form->tbsNavFrm->currentIndex(), navKenTree);

  TqvTabBar empty;
  TZorvikForm::AdvanceTab(&empty);  // a strip without tabs stays as it is
  EXPECT_EQ(empty.currentIndex(), -1);
}

TEST_F(ZorvikFormTest, EnterMovesTheFocusButNotInTreesOrWithNoEnterToTab) {
  ShownForm();
  auto* first = new BagEdit(form->shtTool);
  // Created after first, which makes it the next widget in Qt's default tab order.
  auto* second = new QLineEdit(form->shtTool);
  form->shtTool->layout()->addWidget(first);
  form->shtTool->layout()->addWidget(second);
  form->pgcEdtrFrmSite->setCurrentWidget(form->shtTool);
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Return);
  EXPECT_TRUE(second->hasFocus());

  // The property works per widget: the same key that moved on a moment ago now leaves the focus in
  // place.
  first->SetDVV(QStringLiteral("NoEnterToTab"), true);
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Return);
  EXPECT_TRUE(first->hasFocus());

  navs[navKenTree]->tree->setFocus();
  QTest::keyClick(navs[navKenTree]->tree, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(navs[navKenTree]->tree->hasFocus());
}

// A pane that takes F6 itself: the window's own action does not run.
class GreedyNav : public FakeNav {
 public:
  using FakeNav::FakeNav;
  // Returning true claims the key, and nothing else is done with it. Other keys are refused and go
  // their usual way.
  bool IsShortCut(QKeyEvent* AKey) override {
    if (AKey->key() != Qt::Key_F6) return false;
    ++taken;
    return true;
  }
  int taken = 0;
};

TEST_F(ZorvikFormTest, PanesGetKeysBeforeTheWindowsActions) {
  GreedyNav* greedy = nullptr;
  // Must be replaced before ShownForm, because the constructor already makes the knowledge tree
  // pane.
  tlShellModules::Modules().CreateNavFrame = [&](TNavType AType, QWidget* APage) {
    auto* f = new GreedyNav(APage, AType);
    navs[AType] = f;
    if (AType == navKenTree) greedy = f;
    return f;
  };
  ShownForm();
  ASSERT_NE(greedy, nullptr);
  greedy->tree->setFocus();
  QTest::keyClick(greedy->tree, Qt::Key_F6);
  // Exactly one: a single key press must not be offered to the pane twice.
  EXPECT_EQ(greedy->taken, 1);
  EXPECT_TRUE(greedy->tree->hasFocus());  // F6 did not move the focus
}

// ---- Status bar and hints.

TEST_F(ZorvikFormTest, HintsAndTheClock) {
  // The part after the bar is preferred to the short one, and the two characters backslash and l
  // turn into a bar. A text without a bar is used whole; an empty result gives way to the
  // program's full name.
  EXPECT_EQ(TZorvikForm::HintPanelText(QStringLiteral("Short|Long one\\ltwo")), QStringLiteral("Long one|two"));
  EXPECT_EQ(TZorvikForm::HintPanelText(QStringLiteral("Only\\l")), QStringLiteral("Only|"));
  EXPECT_EQ(TZorvikForm::HintPanelText(QString()), gAppInfo().ExeFullName());
  EXPECT_EQ(TZorvikForm::HintPanelText(QStringLiteral("Short|")), gAppInfo().ExeFullName());

  const QDate d(2026, 12, 31);
  // The delay runs to the next full minute plus 10 ms, so the timer fires just after the change:
  // 60000 - 56500 + 10 = 3510. At 10 ms past the minute it is 60000 - 10 + 10 = 60000.
  EXPECT_EQ(TZorvikForm::NextClockDelay(QDateTime(d, QTime(12, 34, 56, 500))), 3510);
  EXPECT_EQ(TZorvikForm::NextClockDelay(QDateTime(d, QTime(12, 34, 0, 0))), 60010);
  EXPECT_EQ(TZorvikForm::NextClockDelay(QDateTime(d, QTime(12, 34, 0, 10))), 60000);
  EXPECT_EQ(TZorvikForm::NextClockDelay(QDateTime(d, QTime(23, 59, 59, 999))), 11);  // over midnight

  // With the clock fixed at 30 seconds past the minute, the timer interval below is 30000 + 10 =
  // 30010.
  TZorvikForm::SetClock([d] { return QDateTime(d, QTime(8, 15, 30)); });
  ShownForm();
  form->tmrCurTimeTimer();
  EXPECT_TRUE(form->tmrCurTime->isActive());
  EXPECT_EQ(form->tmrCurTime->interval(), 30010);
  QStatusTipEvent tip(QStringLiteral("x|Left \\l right"));
  // Qt sends this event when the pointer enters a widget or action with a status tip, so the hint
  // takes its normal way to the bar.
  QCoreApplication::sendEvent(form.get(), &tip);
  EXPECT_EQ(form->stbMain->HintText(), QStringLiteral("Left | right"));

  QImage img(400, 30, QImage::Format_ARGB32);
  QPainter p(&img);
  // A panel number without a drawing branch must fail with this message; panel 3 draws without
  // error.
  EXPECT_EQ(MessageOf([&] { form->stbMainDrawPanel(6, p, QRect(0, 0, 50, 30)); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: TZorvikForm.stbMainDrawPanel"));
  EXPECT_NO_THROW(form->stbMainDrawPanel(3, p, QRect(0, 0, 50, 30)));
  // The other panels take 300 pixels together, and the first gets what is left of the width.
  EXPECT_EQ(form->stbMain->PanelRect(0).width(), form->stbMain->contentsRect().width() - 300);
  // QRect::right() is the last pixel inside the rectangle, so a neighbour without a gap starts one
  // further on.
  EXPECT_EQ(form->stbMain->PanelRect(2).left(), form->stbMain->PanelRect(1).right() + 1);

  // The clock does nothing further once the program terminates.
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecForceExit;
  form->tmrCurTimeTimer();
  EXPECT_FALSE(form->tmrCurTime->isActive());
}

TEST_F(ZorvikFormTest, TheAboutButtonOpensTheAboutBoxModally) {
  MakeForm();
  ASSERT_TRUE(form->itmAbout->isEnabled());
  QString shown;
  // trigger() does not return while the modal box is open, so this runs inside the box's own event
  // loop. It closes whatever modal window it finds; with the wrong one the text stays empty and
  // the test fails instead of hanging.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* about = qobject_cast<TAboutForm*>(modal)) shown = about->edtMainDBFile->text();
    if (modal) modal->close();
  });
  form->itmAbout->trigger();
  EXPECT_EQ(shown, dbFile);
}

// ---- Background picture.

TEST_F(ZorvikFormTest, BackgroundFallsBackToTheBuiltInPictureAndReloadsASingleFile) {
  // The stored number has red in its lowest byte, so 0x0000FF is expected as QColor(255, 0, 0).
  db->SetConfigValue(QStringLiteral("USR.BgColor"), TVariant(static_cast<std::int64_t>(0x0000FF)));
  db->SetConfigValue(QStringLiteral("USR.BgImgPos"), TVariant(static_cast<std::int64_t>(3)));
  ShownForm();
  form->_SettingBackground(false);  // no "BGImage" folder
  EXPECT_FALSE(form->shtBackPic->Picture().isNull());
  EXPECT_EQ(form->shtBackPic->DrawMode(), TBackPicPage::dmTile);  // whatever USR.BgImgPos says
  EXPECT_EQ(form->shtBackPic->Color(), QColor(255, 0, 0));

  const QString folder = qvAppDir::ProgramFolder() + QStringLiteral("/BGImage");
  ASSERT_TRUE(QDir().mkpath(folder));
  QImage img(8, 6, QImage::Format_RGB32);
  img.fill(Qt::green);
  ASSERT_TRUE(img.save(folder + QStringLiteral("/one.PNG")));
  // A file that is not a picture must be left out of the list, while the upper-case ending "PNG"
  // has to be accepted.
  QFile(folder + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
  EXPECT_EQ(TZorvikForm::BgImageFiles(folder), QStringList{folder + QStringLiteral("/one.PNG")});
  // A click on the background picks a picture from the folder, which did not exist when the window
  // first looked.
  QTest::mouseClick(form->shtBackPic, Qt::LeftButton);
  EXPECT_EQ(form->BgImageFile(), folder + QStringLiteral("/one.PNG"));
  EXPECT_EQ(form->BgImageIndex(), 0);
  // With a picture from a file the stored position 3 counts, and it means stretching.
  EXPECT_EQ(form->shtBackPic->DrawMode(), TBackPicPage::dmStretch);
  EXPECT_EQ(form->shtBackPic->Picture().size(), QSize(8, 6));
  // With one file there is nothing else to choose, so a second click must load the same one again
  // and not fall back to the built-in picture.
  QTest::mouseClick(form->shtBackPic, Qt::LeftButton);
  EXPECT_EQ(form->BgImageFile(), folder + QStringLiteral("/one.PNG"));

  // A file that is not a picture: logged, the built-in picture instead.
  {
    QFile f(folder + QStringLiteral("/one.PNG"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  form->_SettingBackground(true);
  // An empty name tells that the picture on show did not come from a file.
  EXPECT_TRUE(form->BgImageFile().isEmpty());
  EXPECT_EQ(form->shtBackPic->DrawMode(), TBackPicPage::dmTile);
  EXPECT_EQ(form->shtBackPic->Picture().size(), TZorvikForm::DefaultBgImage().size());
}

// ---- Tray.

TEST_F(ZorvikFormTest, MinimisingToTheTrayShowsTheBalloonOnlyOnce) {
  // Pretends that there is a tray, so the test does not depend on the desktop it runs on.
  TZorvikForm::SetTrayAvailable([] { return true; });
  ShownForm();
  form->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->TrayBalloonCount(), 0);  // Minimize to Taskbar is checked
  form->_ShowMainForm();
  form->itmMinToTray->setChecked(true);
  // Both rounds must hide the window, but the count stays at 1 because the first round has already
  // shown the balloon.
  for (int i = 0; i < 2; ++i) {
    form->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->TrayBalloonCount(), 1);
    form->_ShowMainForm();
    EXPECT_TRUE(form->isVisible());
  }
  // Without a tray the window stays where it is.
  TZorvikForm::SetTrayAvailable([] { return false; });
  form->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  TZorvikForm::SetTrayAvailable(nullptr);
}

// ---- A later start wakes the running one.

constexpr const char* kChildRuntime = "TL_TEST_ZORVIK_RUNTIME";

// Does its work in the process started by the next test; in a normal run the variable is missing
// and it is skipped. It does not use the fixture, since the main block has to do its own start.
TEST(ZorvikFormWake, SecondInstanceChild) {
  if (!qEnvironmentVariableIsSet(kChildRuntime)) GTEST_SKIP() << "runs only as the second instance";
  // Both processes must use the same runtime directory, or the child would not find the first
  // instance and would start as one itself.
  qputenv("XDG_RUNTIME_DIR", qgetenv(kChildRuntime));
  int noteBM = 0;
  tlShellModules::Modules().InitNoteBM = [&](bool) { ++noteBM; };
  // Finding another instance ends the main block with 0, before it builds a window.
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 0);
  EXPECT_EQ(noteBM, 0);  // no module is made by a second instance
  EXPECT_EQ(gZorvikForm(), nullptr);
}

TEST_F(ZorvikFormTest, ASecondProcessWakesTheFirst) {
  if (qEnvironmentVariableIsSet(kChildRuntime)) GTEST_SKIP();
  // Makes this process the first instance, which the child will then find.
  ASSERT_TRUE(qvSmpSglt::CheckSingleton());
  MakeForm();
  form->itmMinToTray->setChecked(true);
  EXPECT_FALSE(form->isVisible());

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Handed over under a separate name. The child copies it to XDG_RUNTIME_DIR before it starts the
  // main block.
  env.insert(QString::fromLatin1(kChildRuntime), qEnvironmentVariable("XDG_RUNTIME_DIR"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ZorvikFormWake.SecondInstanceChild")});
  // This wait does not run the event loop here, so the child must finish without an answer from
  // the first instance.
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString out = QString::fromUtf8(child.readAll());
  // A skipped test would also end with exit code 0, but it would report 0 passed tests, so the
  // text is what proves that the child ran.
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();

  // The wake-up is handled only while events are processed, so the loop polls for up to 30 seconds
  // and stops once the window shows.
  QDeadlineTimer deadline(30000);
  while (!form->isVisible() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(form->isVisible());
  form.reset();
  // Gives up the single-instance state, which would otherwise last for the tests that follow.
  qvSmpSglt::Finalize();
}

TEST_F(ZorvikFormTest, AWakeUpWhileTheOpenDialogIsUpRaisesTheDialogNotTheWindow) {
  MakeForm();
  // Both start with the value that fails the test, so it cannot pass if the timer function never
  // runs.
  bool windowShown = true, dialogShown = false;
  QWidget* active = nullptr;
  tlShellModules::Modules().ShowOpenDialog = [&](QWidget* AOwner, int& AReqFunc) {
    QDialog dlg(AOwner);
    dlg.resize(300, 200);
    // Runs inside the dialog's event loop. With the dialog as context the call is dropped if the
    // dialog goes away first.
    QTimer::singleShot(0, &dlg, [&] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
      form->ShowAndRestore();  // what a second start asks for
      // Leaves time for a raise or activation to take effect before the states are read.
      QTest::qWait(20);
      windowShown = form->isVisible();
      dialogShown = dlg.isVisible();
      active = QApplication::activeWindow();
      dlg.accept();
    });
    dlg.exec();
    AReqFunc = rfKenTree;
    return 1;
  };
  Open();
  EXPECT_FALSE(windowShown);
  EXPECT_TRUE(dialogShown);
  EXPECT_NE(active, form.get());
  EXPECT_TRUE(form->isVisible());  // shown once the dialog was answered
}

}  // namespace

// ---- The editor site, with the real editor manager and a fake frame for rich text.

namespace {

class SiteSheet : public TESFrame {
 public:
  explicit SiteSheet(QWidget* AOwner) : TESFrame(AOwner) {
    // The type that SiteFrame offers this sheet class for.
    FDocType = ntDocRvf;
    edit = new QLineEdit(this);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(edit);
  }
  bool Modified() override { return modified; }
  // Clears the flag after counting, so a second save request finds nothing modified.
  void SaveToDB() override { ++saves; modified = false; }
  QLineEdit* edit;
  bool modified = false;
  int saves = 0;
};

// Takes F6 while one of its sheets holds the focus.
class SiteFrame : public TEditorFrame {
 public:
  using TEditorFrame::TEditorFrame;
  // nullptr means that this frame has no sheet for the kind.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override {
    return AKind == ntDocRvf ? &TESFrame::ClassOf<SiteSheet> : nullptr;
  }
  bool IsShortCut(QKeyEvent* AKey) override {
    if (AKey->key() != Qt::Key_F6) return false;
    ++taken;
    return true;
  }
  int taken = 0;
};

}  // namespace

TEST_F(ZorvikFormTest, TheEditorSiteShowsTheActiveSheetsFramePageAndRoutesKeysToIt) {
  // A reference to the one table the program uses, so the copy on the next line is needed to put
  // it back at the end.
  auto& classes = TEditorBM::FrameClasses();
  const auto saved = classes;
  // Replaced before the editor manager starts, so the rich-text page gets the fake frame while the
  // rest of the manager stays real.
  classes[epRvf] = [](QWidget* APage) { return TBaseFrame::InstFrame<SiteFrame>(APage); };
  tlStartUp::WireModules();
  TShellModules& m = tlShellModules::Modules();
  m.InitScrMsgBM = nullptr;  // no test reaches the notice server
  m.ShowOpenDialog = [](QWidget*, int& AReqFunc) {
    AReqFunc = rfKenTree;
    return 1;
  };
  m.KenTreeOpenNotebase = nullptr;  // no notebase module here: the tree stays empty
  ShownForm();
  Open();  // starts the editor manager
  ASSERT_NE(EditorBM(), nullptr);
  // The manager runs, but no sheet has been opened, so there is no active frame to route keys to.
  EXPECT_EQ(m.ActiveEditorFrame(), nullptr);

  // A node opened: its frame's page shows, the sheet is the active one.
  auto* sheet = dynamic_cast<SiteSheet*>(EditorBM()->NewESFrame(ntDocRvf));
  ASSERT_NE(sheet, nullptr);
  EditorBM()->SetActiveESFrame(sheet);
  EXPECT_EQ(form->pgcEdtrFrmSite->currentWidget(), form->shtRVF);
  auto* frame = dynamic_cast<SiteFrame*>(m.ActiveEditorFrame());
  ASSERT_NE(frame, nullptr);
  // The frame sits on the page that was brought to the front, so the page and the active sheet
  // belong together.
  EXPECT_EQ(frame->parentWidget(), form->shtRVF);
  EXPECT_EQ(m.ActiveESFrame(), sheet);

  // Keys reach the active frame before the window's own actions.
  sheet->edit->setFocus();
  QTest::keyClick(sheet->edit, Qt::Key_F6);
  EXPECT_EQ(frame->taken, 1);
  EXPECT_TRUE(sheet->edit->hasFocus());

  // Closing the notebase saves the sheet.
  sheet->modified = true;
  // The exact count of 1 also shows that the sheet was not saved a second time during the close.
  form->CloseNoteBase();
  EXPECT_EQ(sheet->saves, 1);

  // The last sheet closed: the background page.
  EXPECT_TRUE(EditorBM()->CloseESFrame(sheet));
  // Closing the sheet is followed by setting no sheet as active, after which the site shows the
  // background page again.
  EditorBM()->SetActiveESFrame(nullptr);
  EXPECT_EQ(form->pgcEdtrFrmSite->currentWidget(), form->shtBackPic);
  EXPECT_EQ(m.ActiveESFrame(), nullptr);
  // The window goes before the manager is shut down, and the frame table is restored last, when
  // nothing uses the fake class any more.
  form.reset();
  TEditorBM::InitEditorBM(false);
  classes = saved;
}

TEST_F(ZorvikFormTest, TheRichTextPageSavesItsSheetWithCtrlSOnlyWhileModified) {
  TShellModules& m = tlShellModules::Modules();
  OpenWithEditors();
  ASSERT_NE(EditorBM(), nullptr);
  TTestDocbaseBM docbase;
  // A second file, so the document and its blobs are kept apart from the program's main database.
  docbase.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Other.znb"));
  const TRowId node = docbase.NewDocNode(QStringLiteral("note"), ntDocRvf);

  auto* sheet = dynamic_cast<TRvfESFrame*>(EditorBM()->NewESFrame(ntDocRvf));
  ASSERT_NE(sheet, nullptr);
  sheet->OpenContent(&docbase, node);
  sheet->SetReadOnly(false);
  EditorBM()->SetActiveESFrame(sheet);
  auto* frame = dynamic_cast<TRvfEditorFrame*>(m.ActiveEditorFrame());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->parentWidget(), form->shtRVF);
  EXPECT_EQ(form->pgcEdtrFrmSite->currentWidget(), form->shtRVF);

  sheet->RVEdit1->setFocus();
  EXPECT_FALSE(frame->rvaSave1->isEnabled());
  QTest::keyClick(sheet->RVEdit1, Qt::Key_S, Qt::ControlModifier);  // nothing to save
  // 0 stands for a node without a stored body, so the key press with nothing modified must not
  // have created one.
  EXPECT_EQ(docbase.GetBodyBlobId(node), 0);
  QTest::keyClicks(sheet->RVEdit1, QStringLiteral("Hello"));
  EXPECT_TRUE(frame->rvaSave1->isEnabled());
  QTest::keyClick(sheet->RVEdit1, Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(frame->rvaSave1->isEnabled());
  ASSERT_NE(docbase.GetBodyBlobId(node), 0);
  // Loaded from the stored blob into a fresh document, so the text is checked as saved and not as
  // the editor holds it.
  QTextDocument back;
  TEditorBM::LoadRvfFromBlob(&docbase, docbase.GetBodyBlobId(node), back);
  EXPECT_EQ(back.toPlainText(), QStringLiteral("Hello"));
  EXPECT_TRUE(EditorBM()->CloseESFrame(sheet));
  form.reset();
  TEditorBM::InitEditorBM(false);
}

TEST_F(ZorvikFormTest, ThePicturePageOpensReplacesSavesAndExportsAPictureNode) {
  TShellModules& m = tlShellModules::Modules();
  OpenWithEditors();
  ASSERT_NE(EditorBM(), nullptr);
  RecordingDesktop desktop;
  // Encodes a plain picture in memory. The different sizes, 80 by 60 and 50 by 40, tell later
  // which of the two is shown.
  const auto picture = [](int AWidth, int AHeight, const char* AFormat) {
    QImage img(AWidth, AHeight, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, AFormat);
    return bytes;
  };
  const auto write = [](const QString& AFile, const QByteArray& ABytes) {
    QFile f(AFile);
    return f.open(QIODevice::WriteOnly) && f.write(ABytes) == ABytes.size();
  };
  // Gives empty bytes if the file cannot be opened, so a missing export fails the comparison
  // below.
  const auto read = [](const QString& AFile) {
    QFile f(AFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  TTestDocbaseBM docbase;
  docbase.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Other.znb"));
  const QString first = qvAppDir::ProgramFolder() + QStringLiteral("/first.png");
  ASSERT_TRUE(write(first, picture(80, 60, "png")));
  const TRowId node = docbase.NewDocNode(QStringLiteral("first.png"), ntDocImg);
  docbase.NewBlobFrFile(QString(), node, QStringLiteral("FN_NODEDATA"), 0, first);

  // The node opens on the picture page, shown at its natural size.
  IESFrame* opened = m.NewESFrame(ntDocImg);
  ASSERT_NE(opened, nullptr);
  auto* sheet = dynamic_cast<TImgESFrame*>(opened);
  ASSERT_NE(sheet, nullptr);
  sheet->OpenContent(&docbase, node);
  sheet->SetReadOnly(false);
  EditorBM()->SetActiveESFrame(sheet);
  auto* frame = dynamic_cast<TImageEditorFrame*>(m.ActiveEditorFrame());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(form->pgcEdtrFrmSite->currentWidget(), form->shtImage);
  EXPECT_EQ(sheet->View()->ShownSize(), QSize(80, 60));

  // Ctrl+R in the view replaces the picture, Ctrl+S saves it.
  const QString second = qvAppDir::ProgramFolder() + QStringLiteral("/second.jpg");
  const QByteArray jpeg = picture(50, 40, "jpg");
  ASSERT_TRUE(write(second, jpeg));
  // What the faked file dialog will return. The Yes on the next line answers the question that
  // comes with the replacement.
  desktop.chosen = second;
  boxes.answers.push_back(IDYES);
  sheet->View()->setFocus();
  QTest::keyClick(sheet->View(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(sheet->Modified());
  EXPECT_EQ(sheet->View()->ShownSize(), QSize(50, 40));
  QTest::keyClick(sheet->View(), Qt::Key_S, Qt::ControlModifier);
  // The flag need not be cleared when the key press returns, so this waits for it for up to two
  // seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->Modified(); }, 2000));
  // The stored file name must follow the replacement, although the node was created from
  // first.png.
  EXPECT_EQ(docbase.Docbase()
                ->QueryValue(QStringLiteral("select FC_ORIGNAME from TB_BLOB where FN_BLOBID=?"), {}, true,
                             {static_cast<std::int64_t>(docbase.GetBodyBlobId(node))})
                .AsString(),
            QStringLiteral("second.jpg"));

  // Exported under another type's name, it keeps its own.
  desktop.chosen = qvAppDir::ProgramFolder() + QStringLiteral("/out.png");
  frame->actExport->trigger();
  // The picture is a jpeg, so the chosen "out.png" becomes "out.png.jpg". Equal bytes show that it
  // was copied and not encoded anew.
  EXPECT_EQ(read(desktop.chosen + QStringLiteral(".jpg")), jpeg);

  // Copied first, because the sheet and its fields are gone once it has been closed.
  const QString temp = sheet->FTempImgFile;
  EXPECT_TRUE(EditorBM()->CloseESFrame(sheet));
  EXPECT_FALSE(QFileInfo::exists(temp));
  form.reset();
  TEditorBM::InitEditorBM(false);
}

// The capture menu's settings: clicks store at once (not "Minimize Tessaloon"), the close
// stores all, the open loads them; unknown stored values fall back to "0s" and "Clipboard".
TEST_F(ZorvikFormTest, CaptureSettingsRoundTripThroughTheNotebase) {
  TZorvikForm& f = MakeForm();
  EXPECT_TRUE(f.tbiCatchScreen->isEnabled());
  f.tbiDelay3S->trigger();
  f.tbiCatchCursor->trigger();
  f.tbiToFile->trigger();
  f.tbiAutoMin->trigger();  // unchecked, not stored yet
  EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.CatchDelay")), QStringLiteral("3000"));
  EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.CatchTo")), QStringLiteral("1"));
  EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.CatchCursor")).toInt(), 1);
  // The default "1" stands in when nothing is stored, so this passes unless the unchecked state
  // was already written.
  EXPECT_NE(db->GetConfigValue(QStringLiteral("USR.CatchAutoMin"), QStringLiteral("1")), QStringLiteral("0"));
  // false stores the settings and true loads them.
  f._TransConfig(false);
  EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.CatchAutoMin")).toInt(), 0);

  // A new window starts with its own menu states, so what is checked below must come from the
  // database. The reference f is dead from here on.
  form.reset();
  TZorvikForm& g = MakeForm();
  g._TransConfig(true);
  EXPECT_TRUE(g.tbiDelay3S->isChecked());
  EXPECT_TRUE(g.tbiCatchCursor->isChecked());
  EXPECT_TRUE(g.tbiToFile->isChecked());
  EXPECT_FALSE(g.tbiAutoMin->isChecked());

  // No menu item stands for a delay of 1234 or for target 7, so loading has to choose the defaults
  // instead of leaving nothing checked.
  db->SetConfigValue(QStringLiteral("USR.CatchDelay"), 1234);
  db->SetConfigValue(QStringLiteral("USR.CatchTo"), 7);
  g._TransConfig(true);
  EXPECT_TRUE(g.tbiDelay0S->isChecked());
  EXPECT_TRUE(g.tbiToClipBrd->isChecked());
}

// The capture button with the delayed-message clock: minimised and "0s" gives the capture
// 500 ms later; the window is shown again before the capture window appears.
TEST_F(ZorvikFormTest, TheCaptureButtonMinimisesWaitsAndShowsTheWindowBeforeTheCapture) {
  TZorvikForm& f = ShownForm();
  // Supplies a small blank picture in place of the real screen.
  TCatchScreenForm::SetGrabber([] { return QImage(64, 48, QImage::Format_RGB32); });
  f.tbiDelay0S->setChecked(true);
  f.tbiAutoMin->setChecked(true);
  // Starts with the failing value, so it must be overwritten by a capture that really took place.
  bool minimisedWhileCapturing = true;
  int captures = 0;
  QTimer watcher;
  // The capture window is modal and holds up the code that opened it, so a timer looks for it
  // every 5 ms, notes the state of the main window and cancels it.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (auto* c = qobject_cast<TCatchScreenForm*>(QApplication::activeModalWidget())) {
      ++captures;
      minimisedWhileCapturing = f.isMinimized();
      c->done(mrCancel);
    }
  });
  watcher.start(5);
  f.tbiCatchScreen->trigger();
  EXPECT_TRUE(f.isMinimized());
  TDelayedMsgMngr* queue = TDelayedMsgMngr::Instance();
  ASSERT_NE(queue, nullptr);
  // Stops one tick short of 500 ms: with an interval of 50 this would be 9 ticks, and the single
  // tick below would be the tenth that releases the capture.
  for (int tick = 1; tick < 500 / TDelayedMsgMngr::kInterval; ++tick) queue->Tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(captures, 0);
  queue->Tick();
  QTRY_COMPARE(captures, 1);
  EXPECT_FALSE(minimisedWhileCapturing);
  // The grabber belongs to the class and would otherwise still be in place for later tests.
  TCatchScreenForm::SetGrabber(nullptr);
}
