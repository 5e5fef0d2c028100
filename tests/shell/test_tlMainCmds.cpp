// The main window's exit, restart, post-exit, help and web commands and its handlers of
// file-index refreshes and background failures, offscreen with fakes for the desktop,
// the presenter and the background engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvIniFiles.h"
#include "base/qvResGuard.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlBackCmd.h"
#include "tlMainCmds.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlPrepZnbFm.h"
#include "tlShellModules.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"

namespace {

// A navigator that records the rows it is sent.
class RowNav : public TNavFrame {
 public:
  // AOwner becomes the frame's owner; the fixture's factory passes the page the navigator is
  // created for.
  RowNav(QWidget* AOwner, TNavType AType) : TNavFrame(AOwner, AType) {}
  QV_BEGIN_MSG_MAP(TNavFrame)
  QV_MSG(AM_GoToRow, ProcAM_GoToRow)
  QV_END_MSG_MAP()
  void ProcAM_GoToRow(TMessage& AMsg) {
    // The guard is declared before the values are read, so it spans both reads of the message.
    const TGenMessage gm = TGenMessage::From(AMsg);
    TqvGuard guard;
    gm.GuardBy(guard);
    // A row is stored as its URI, with "+F" added when the sender also asks for the focus. A test
    // that expects the bare URI therefore also proves that no focus was requested.
    rows << gm.PVS(QStringLiteral("DataUri")) +
                (gm.PVB(QStringLiteral("SetFocus")) ? QStringLiteral("+F") : QString());
  }
  // Rows in order of arrival with repeats kept, so comparing the whole list also catches a row
  // sent twice.
  QStringList rows;
};

// Gives each test a fresh database, form and set of fakes, and puts back the process-wide state
// (module hooks, exit code, post-exit command, dispatcher) that would otherwise leak into the next
// test. Tests drive the form through cmds, its actions or WndProc, then read boxes, desktop, navs,
// dispatched or the qvSmpSglt globals.
class MainCmdsTest : public ::testing::Test {
 protected:
  // The hooks, the dispatcher and the database are in place before the form is built, so whatever
  // the form asks for during construction already reaches the fakes.
  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    qvSmpSglt::gPostExitCmd.clear();
    qvSmpSglt::gPostExitParams.clear();
    // Keeps the newest navigator of each type in navs, where a test can look up the rows it
    // received.
    tlShellModules::Modules().CreateNavFrame = [this](TNavType AType, QWidget* APage) -> TNavFrame* {
      return navs[AType] = new RowNav(APage, AType);
    };
    // Takes the place of the background engine: a command is noted as "type path", for example "2
    // CE", and destroyed when the lambda returns, so only the text survives. Every command is
    // answered with the same id, 1.
    TMainCmds::SetDispatcher([this](std::unique_ptr<TBackCommand> ACmd) {
      dispatched << QStringLiteral("%1 %2").arg(static_cast<int>(ACmd->CmdType)).arg(ACmd->InThisPath);
      return std::uint32_t{1};
    });
    OpenDb(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    TUtilBM::InitUtilBM(true);
    form = std::make_unique<TZorvikForm>();
    // Drops the events that the constructor posted to the form itself, so start-up work does not
    // run in a test's first Pump. Events posted to other objects stay queued.
    QCoreApplication::removePostedEvents(form.get());
    cmds = form->MainCmds();
  }
  // Undoes SetUp with the form first, because the form works on the database and the hooks. After
  // this line cmds and the pointers in navs must not be used.
  void TearDown() override {
    form.reset();
    TUtilBM::InitUtilBM(false);
    // The service lets go of its database pointer before the database is destroyed, so it is never
    // left with a dangling one.
    gsvc.SetMainDB(nullptr);
    db.reset();
    qvGenMsg::InitMsgMngr(false);
    // The dispatcher and the CreateNavFrame hook both capture this fixture, so they have to go
    // before the fixture does.
    TMainCmds::SetDispatcher(nullptr);
    tlShellModules::Modules() = TShellModules{};
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    qvSmpSglt::gPostExitCmd.clear();
    qvSmpSglt::gPostExitParams.clear();
  }
  // Can be called again to change the notebase: the old database is detached from the service,
  // then closed, then the new one is opened. Destroy the form first, as the post-exit test does.
  void OpenDb(const QString& AFile) {
    gsvc.SetMainDB(nullptr);
    db.reset();
    db = OpenTemplateMainDB(AFile);
  }
  // Makes several passes because a handler run in one pass may post further events, which a later
  // pass can then deliver.
  static void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // The items after "Exit and Run", as the opened submenu shows them.
  QStringList PostExitItems() {
    // Calls the rebuild directly instead of opening the menu, so the form need not be shown.
    cmds->PrepPostExitItems();
    const QList<QAction*> items = form->mnuExit->actions();
    QStringList shown;
    // Starts right after "Exit and Run", leaving out the fixed items before it. The helper relies
    // on that action being in the menu: with an index of -1 the loop would start at 0 and list
    // everything.
    for (qsizetype i = items.indexOf(cmds->tbsExitAndRun) + 1; i < items.size(); ++i) {
      QAction* a = items[i];
      if (a->isSeparator()) {
        shown << QStringLiteral("-");
        continue;
      }
      QString line = a->text();
      // Adds the item's hidden values to its caption: a command gives "&A  Cmd0=prog0 --x" and an
      // options page gives "Options page 1". Actions without such values show their caption alone.
      if (auto* bag = dynamic_cast<TDynPropsCarrier*>(a)) {
        if (const TVariant cmd = bag->GetDVV(QStringLiteral("DVN_CMD")); !cmd.IsEmpty())
          line += u'=' + cmd.AsString();
        if (const TVariant page = bag->GetDVV(QStringLiteral("OptPage")); !page.IsEmpty())
          line += QStringLiteral(" page %1").arg(page.AsInt64());
      }
      if (!a->isEnabled()) line += QStringLiteral(" (disabled)");
      shown << line;
    }
    return shown;
  }
  // Replaces the whole setting with the single line "Run=" plus the command and returns the item
  // built from it. Each rebuild replaces the items, so fetch the pointer anew instead of keeping
  // it across calls.
  TDynPropsAction* PostExitItem(const QString& ACmd) {
    db->SetConfigValue(QStringLiteral("USR.PostExitCmds"), QStringLiteral("Run=") + ACmd);
    cmds->PrepPostExitItems();
    for (QAction* a : form->mnuExit->actions()) {
      // Separators and plain actions fail the cast, and the Options item has no command, so the
      // first match is the command's own item.
      auto* item = dynamic_cast<TDynPropsAction*>(a);
      if (item && !item->GetDVV(QStringLiteral("DVN_CMD")).IsEmpty()) return item;
    }
    // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
    // here and the caller gets null.
    ADD_FAILURE() << "no post-exit item";
    return nullptr;
  }
  // An executable file in the post-exit commands' folder.
  static QString ExitCmdFile(const QString& AName, bool AExecutable) {
    // Resolves the name through the same function the refusal test uses for its expected paths,
    // and creates the folder, since opening a file for writing does not.
    const QString file = TNotebaseBM::NormQvFilename(AName, kfExitCmd);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    // setPermissions replaces the whole set, so the file is executable only if asked for: read and
    // write for the owner, plus execute when AExecutable is true.
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (AExecutable) p |= QFile::ExeOwner;
    f.setPermissions(p);
    return file;
  }
  // Selects drives for this machine: each letter becomes a node under parent -92 with the
  // machine's GUID as its source. The computer row uses "insert or ignore", so a row that already
  // exists does no harm.
  void SelectFibs(const QStringList& ALetters) {
    const QString me = qvTypes::ToString(TCU::GetMachineGuid());
    db->Execute2(
        QStringLiteral("insert or ignore into TB_COMPINFO (FG_MACHGUID, FC_COMPNAME) values (?, 'pc')"), {},
        {me});
    for (const QString& l : ALetters)
      db->Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FC_SOURCE, FD_ENROLLDATE) "
                                  "values (-92, ?, ?, '2024-01-01 00:00:00')"),
                   {}, {l, me});
  }
  // Sends the message straight to WndProc, so the handler has run when this returns. The letter
  // travels as its character code; 0 asks for all selected drives.
  void RefreshFib(char16_t ALetter) {
    TMessage msg;
    msg.Msg = AM_RefreshFIB;
    msg.WParam = static_cast<qintptr>(ALetter);
    form->WndProc(msg);
  }

  // The presenter and the desktop are declared before the form, so they are built earlier and
  // outlive it.
  RecordingPresenter boxes;
  RecordingDesktop desktop;
  std::unique_ptr<TSqlDatabase> db;
  std::unique_ptr<TZorvikForm> form;
  // Belongs to the form; fetch it again after building a new one.
  TMainCmds* cmds = nullptr;
  // Null for a type until the form first asks for that navigator.
  std::array<RowNav*, kNavTypeCount> navs{};
  // One "type path" entry for each command, in dispatch order.
  QStringList dispatched;
};

// ---- The Exit submenu.

TEST_F(MainCmdsTest, TheExitSubmenuHoldsRestartForceExitTheMinimiseItemsAndExitAndRun) {
  const QList<QAction*> items = form->mnuExit->actions();
  // Guards the indexes 0 to 5 used below; how many post-exit items follow does not matter here.
  ASSERT_GE(items.size(), 6);
  EXPECT_EQ(items[0], cmds->itmRestart->menuAction());
  EXPECT_EQ(items[0]->text(), QStringLiteral("Restart App"));
  EXPECT_EQ(items[1], cmds->tbiForceExit);
  EXPECT_EQ(cmds->tbiForceExit->text(), QStringLiteral("Force Exit"));
  EXPECT_EQ(cmds->tbiForceExit->toolTip(), QStringLiteral("Exit the program without saving data"));
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3], form->itmMinToTaskbar);
  EXPECT_EQ(items[4], form->itmMinToTray);
  EXPECT_EQ(items[5], cmds->tbsExitAndRun);
  EXPECT_EQ(cmds->tbsExitAndRun->text(), QStringLiteral("Exit and Run"));
}

TEST_F(MainCmdsTest, PostExitItemsAreTheFirstEightLinesLetteredWithOptionsAfterThem) {
  // Ten lines go in and eight come out, lettered A to H; Cmd8 and Cmd9 are dropped.
  QStringList ten;
  for (int i = 0; i < 10; ++i) ten << QStringLiteral("Cmd%1=prog%1 --x").arg(i);
  const QString options = QStringLiteral("Options page 1");
  struct Case {
    QString setting;
    QStringList items;
  };
  // The second case drops a line without "=" and a blank line, trims the ends of the third and
  // keeps its inner blanks and second "=". That lone "Backup" yields no placeholder, while an
  // empty setting yields the disabled "<No Data>".
  const Case cases[] = {
      {ten.join(u'\n'),
       {QStringLiteral("&A  Cmd0=prog0 --x"), QStringLiteral("&B  Cmd1=prog1 --x"),
        QStringLiteral("&C  Cmd2=prog2 --x"), QStringLiteral("&D  Cmd3=prog3 --x"),
        QStringLiteral("&E  Cmd4=prog4 --x"), QStringLiteral("&F  Cmd5=prog5 --x"),
        QStringLiteral("&G  Cmd6=prog6 --x"), QStringLiteral("&H  Cmd7=prog7 --x"), QStringLiteral("-"),
        options}},
      {QStringLiteral("Backup\n\n  Tidy = a=b  \n"),
       {QStringLiteral("&A  Tidy = a=b"), QStringLiteral("-"), options}},
      {QStringLiteral("Backup"), {QStringLiteral("-"), options}},
      {QString(), {QStringLiteral("<No Data> (disabled)"), QStringLiteral("-"), options}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.toStdString());
    db->SetConfigValue(QStringLiteral("USR.PostExitCmds"), c.setting);
    EXPECT_EQ(PostExitItems(), c.items);
    EXPECT_EQ(PostExitItems(), c.items);  // rebuilt, not appended
  }
}

// Opening the submenu (QMenu::aboutToShow) rebuilds the items; without a notebase only
// the Options item is offered.
TEST_F(MainCmdsTest, OpeningTheSubmenuRebuildsItsItems) {
  db->SetConfigValue(QStringLiteral("USR.PostExitCmds"), QStringLiteral("One=x"));
  emit form->mnuExit->aboutToShow();
  // Index 6 is the first place after "Exit and Run", which sits at index 5.
  EXPECT_EQ(dynamic_cast<TDynPropsAction*>(form->mnuExit->actions().value(6))
                ->GetDVV(QStringLiteral("DVN_CMD"))
                .AsString(),
            QStringLiteral("x"));
  // A setting that cannot be read is logged; the submenu still opens.
  db->Execute2(QStringLiteral("drop table TB_SYSCONF"));
  // The list is wholly empty, so the item "One" is gone too and the failed read comes before the
  // separator and Options are added.
  EXPECT_EQ(PostExitItems(), QStringList{});
  gsvc.SetMainDB(nullptr);
  EXPECT_EQ(PostExitItems(), (QStringList{QStringLiteral("-"), QStringLiteral("Options page 1")}));
}

TEST_F(MainCmdsTest, AMissingOrNonExecutablePostExitCommandIsRefusedAndChangesNothing) {
  const QString missing = TNotebaseBM::NormQvFilename(QStringLiteral("nothere"), kfExitCmd);
  const QString plain = ExitCmdFile(QStringLiteral("plain"), false);
  const QString folder = TNotebaseBM::NormQvFilename(QStringLiteral("folder"), kfExitCmd);
  // A directory normally carries execute permission, so testing that bit alone would accept it;
  // the command must also be a file.
  QDir().mkpath(folder);
  struct Case {
    QString cmd;
    QString message;
  };
  for (const Case& c :
       {Case{QStringLiteral("nothere"),
             QStringLiteral("EVerifyException:The file or folder does not exists: ") + missing},
        Case{QStringLiteral("plain"),
             QStringLiteral("EVerifyException:The post-exit command is not an executable file: ") + plain},
        Case{
            QStringLiteral("folder"),
            QStringLiteral("EVerifyException:The post-exit command is not an executable file: ") + folder}}) {
    SCOPED_TRACE(c.cmd.toStdString());
    TDynPropsAction* item = PostExitItem(c.cmd);
    // The compared text is the exception's class name, a colon and its message.
    EXPECT_EQ(MessageOf([&] { cmds->tbiPostExitCmdClick(item); }), c.message);
    // The checks run before any exit state is written, so a refused command leaves the exit code
    // and both strings as they were.
    EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecRunning);
    EXPECT_TRUE(qvSmpSglt::gPostExitCmd.isEmpty());
    EXPECT_TRUE(qvSmpSglt::gPostExitParams.isEmpty());
  }
}

// The command runs after the end with the program and the notebase as two arguments,
// also for a notebase whose name holds quotes and blanks.
TEST_F(MainCmdsTest, APostExitCommandEndsTheProgramAndPassesTwoArguments) {
  // The form goes before its database is replaced; a new form is then built on the new notebase
  // and cmds is fetched again.
  form.reset();
  const QString nbFile = qvAppDir::ProgramFolder() + QStringLiteral("/My \"Quoted\" notes.znb");
  OpenDb(nbFile);
  form = std::make_unique<TZorvikForm>();
  QCoreApplication::removePostedEvents(form.get());
  cmds = form->MainCmds();
  // Shown first, so that being invisible at the end proves the click closed it.
  form->show();
  const QString run = ExitCmdFile(QStringLiteral("run"), true);
  TDynPropsAction* item = PostExitItem(QStringLiteral("run"));
  cmds->tbiPostExitCmdClick(item);
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecPostExitCmd);
  EXPECT_EQ(qvSmpSglt::gPostExitCmd, run);
  // The parameters are one string, so the quotes in the file name must be escaped for
  // splitCommand, which reads three quotes in a row as one literal quote. Without that, the name
  // would lose its quotes or break at its blanks.
  EXPECT_EQ(QProcess::splitCommand(qvSmpSglt::gPostExitParams),
            (QStringList{QCoreApplication::applicationFilePath(), nbFile}));
  EXPECT_FALSE(form->isVisible());

  // The exit module starts it with those arguments, never through a shell.
  qvSmpSglt::Finalize();
  // Finalize acts on the exit code and strings set by the click; exactly one program must have
  // been started.
  ASSERT_EQ(desktop.programs.size(), 1u);
  EXPECT_EQ(desktop.programs[0], (QStringList{run, QCoreApplication::applicationFilePath(), nbFile}));
}

// Restart parameters read back by the argument splitter and the open dialog's parser
// give the notebase file unchanged, whatever quotes it holds.
TEST_F(MainCmdsTest, RestartParametersKeepEveryFileNameThroughTheSplitter) {
  // Covers a plain name, blanks, quotes inside, a quote as the last character, and a leading quote
  // with a doubled one further on.
  for (const QString& file : {QStringLiteral("/data/Main.znb"), QStringLiteral("/data/My notes.znb"),
                              QStringLiteral("/data/My \"best\" notes.znb"),
                              QStringLiteral("/data/end\".znb\""), QStringLiteral("\"/data/a\"\"b.znb")}) {
    SCOPED_TRACE(file.toStdString());
    const QStringList args = QProcess::splitCommand(TMainCmds::RestartParams(file));
    // The file stays one argument together with its "ZNB=" prefix, even with blanks in it, and the
    // switch is a separate argument.
    EXPECT_EQ(args, (QStringList{QStringLiteral("ZNB=") + file, QStringLiteral("DelayStart")}));
    EXPECT_EQ(TPrepZnbForm::CmdLineZnb(args), file);
    EXPECT_TRUE(qvSmpSglt::HasDelayStartSwitch(args));
  }
  EXPECT_EQ(TMainCmds::RestartParams(QStringLiteral("/data/Main.znb")),
            QStringLiteral("ZNB=\"/data/Main.znb\" DelayStart"));
  // Without a file the ZNB part is left out but its blank stays; the splitter ignores a leading
  // blank, leaving just DelayStart.
  EXPECT_EQ(TMainCmds::RestartParams(QString()), QStringLiteral(" DelayStart"));
}

TEST_F(MainCmdsTest, RestartFromAnItemTheSubmenuButtonOrTheMessage) {
  const QString other = qvAppDir::ProgramFolder() + QStringLiteral("/Other \"x\".znb");
  // An empty file is enough, as the submenu lists notebases without opening them here.
  QFile(other).open(QIODevice::WriteOnly);
  // The restart list is filled when the submenu is about to show, so the signal is needed before
  // searching it.
  emit cmds->itmRestart->aboutToShow();
  TDynPropsAction* listed = nullptr;
  for (QAction* a : cmds->itmRestart->actions()) {
    auto* item = dynamic_cast<TDynPropsAction*>(a);
    // Caller holds the full path while the caption ends in the bare file name, so the match is
    // made on the path.
    if (item && item->GetDVV(QStringLiteral("Caller")).AsString() == other) listed = item;
  }
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(listed->text().endsWith(QStringLiteral("  Other \"x\".znb")));
  EXPECT_EQ(listed->toolTip(), other);

  struct Case {
    std::function<void()> run;
    QString params;
  };
  // A listed item restarts with its own notebase, the submenu button with none, and the message
  // with the one now open.
  const Case cases[] = {
      {[&] { listed->trigger(); }, TMainCmds::RestartParams(other)},
      {[&] { cmds->itmRestart->menuAction()->trigger(); }, QStringLiteral(" DelayStart")},
      {[&] {
         TMessage msg;
         msg.Msg = AM_RestartApp;
         form->WndProc(msg);
       },
       TMainCmds::RestartParams(db->FileName())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.toStdString());
    // Reset before each run; otherwise the code left by the previous case would satisfy the check.
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    c.run();
    EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecRestart);
    EXPECT_EQ(qvSmpSglt::gPostExitParams, c.params);
  }
}

// A click on "Restart App" in the opened Exit submenu restarts without a notebase.
TEST_F(MainCmdsTest, ClickingRestartInTheOpenedSubmenuRestarts) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->mnuExit->popup(form->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form->mnuExit));
  // The item's rectangle is only meaningful once the menu is laid out, hence the wait for it to be
  // exposed. The click lands on an entry that itself carries a submenu.
  const QRect r = form->mnuExit->actionGeometry(cmds->itmRestart->menuAction());
  QTest::mouseClick(form->mnuExit, Qt::LeftButton, {}, r.center());
  Pump();
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecRestart);
  EXPECT_EQ(qvSmpSglt::gPostExitParams, QStringLiteral(" DelayStart"));
}

// A document that cannot be saved refuses the close: the program keeps running, with
// no restart or post-exit command pending.
TEST_F(MainCmdsTest, ARefusedCloseLeavesNoRestartOrPostExitPending) {
  // The save hook throws during the close, which is what makes the window refuse.
  tlShellModules::Modules().SaveAllESFrame = [] {
    throw EqvException(QStringLiteral("sheet could not be saved"));
  };
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // The command is a valid executable, so the refusal comes from the close and not from the file
  // check.
  ExitCmdFile(QStringLiteral("run"), true);
  for (const std::function<void()>& run : std::initializer_list<std::function<void()>>{
           [&] { cmds->itmRestartClick(nullptr); },
           [&] { cmds->tbiPostExitCmdClick(PostExitItem(QStringLiteral("run"))); }}) {
    run();
    // The exit code and parameters have to be taken back after the refusal, or a later ordinary
    // exit would still restart or run the command.
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecRunning);
    EXPECT_TRUE(qvSmpSglt::gPostExitParams.isEmpty());
    EXPECT_TRUE(qvSmpSglt::gPostExitCmd.isEmpty());
  }
  EXPECT_EQ(boxes.boxes.size(), 2u);  // each refusal was shown
}

// Driven through the shown window: Force Exit leaves at once, without the close steps.
TEST_F(MainCmdsTest, ForceExitSetsItsCodeAndClosesTheWindow) {
  // Counts calls of the save hook; zero at the end shows that the closing steps were skipped.
  int saves = 0;
  tlShellModules::Modules().SaveAllESFrame = [&saves] { ++saves; };
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->mnuExit->popup(form->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form->mnuExit));
  QTest::mouseClick(form->mnuExit, Qt::LeftButton, {},
                    form->mnuExit->actionGeometry(cmds->tbiForceExit).center());
  Pump();
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecForceExit);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(saves, 0);
}

// ---- Tools, help, web pages.

TEST_F(MainCmdsTest, QuickFileShowsTheToolTreeOnTheQuickFileTool) {
  form->tbiQikFile->trigger();
  Pump();
  ASSERT_NE(navs[navToolTree], nullptr);
  // Exactly one row is sent, and without "+F" no focus is requested.
  EXPECT_EQ(navs[navToolTree]->rows,
            QStringList{QString::fromLatin1(kToolModuleGuid) + QStringLiteral("/64")});
}

TEST_F(MainCmdsTest, HelpOpensTheFocusedControlsContextOrSaysTheFileIsMissing) {
  // SetHelpBase returns the previous base, and the guard puts it back at the end of the scope,
  // also when an ASSERT returns early.
  const QString base = TMainCmds::SetHelpBase(qvAppDir::ProgramFolder());
  TqvGuard restore;
  restore.GuardFinally([] {}, [base] { TMainCmds::SetHelpBase(base); });
  // No help file exists yet, so the first click gives a message and leaves the desktop alone.
  cmds->tbiHelp->trigger();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("The help file cannot be found: ") +
                                             TMainCmds::HelpFile()));
  EXPECT_TRUE(desktop.calls.isEmpty());

  QDir().mkpath(QFileInfo(TMainCmds::HelpFile()).path());
  QFile(TMainCmds::HelpFile()).open(QIODevice::WriteOnly);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->activateWindow();
  // QApplication reports a focus widget only for an active window, so the window must be activated
  // before the focus is set.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  auto* outer = new QWidget(form->pnlMain);
  // The context sits on the parent, not on the edit that gets the focus, so Help has to climb from
  // the focused widget to find 42.
  outer->setProperty("HelpContext", 42);
  auto* edit = new QLineEdit(outer);
  outer->show();
  edit->setFocus();
  Pump();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  cmds->tbiHelp->trigger();
  // With the focus back on the form there is no 42 on the way up, and Help uses 10000.
  edit->clearFocus();
  form->setFocus();
  Pump();
  cmds->tbiHelp->trigger();
  const QString page = QUrl::fromLocalFile(TMainCmds::HelpFile()).toString(QUrl::FullyEncoded);
  EXPECT_EQ(desktop.calls, (QStringList{QStringLiteral("url ") + page + QStringLiteral("#42"),
                                        QStringLiteral("url ") + page + QStringLiteral("#10000")}));
}

// The build puts the user guide beside the program: Help opens it through the desktop
// at the focused window's context, and the guide has a place for each context the
// program's windows name.
TEST_F(MainCmdsTest, HelpOpensTheGuideShippedBesideTheProgram) {
  const QString guide = QStringLiteral(TL_GUIDE_HTML);
  ASSERT_TRUE(QFileInfo(guide).isFile()) << guide.toStdString();
  // The base is two levels above the guide: for base/dir/guide.html the inner call gives base/dir
  // and the outer one base.
  const QString base = TMainCmds::SetHelpBase(QFileInfo(QFileInfo(guide).path()).path());
  TqvGuard restore;
  restore.GuardFinally([] {}, [base] { TMainCmds::SetHelpBase(base); });
  cmds->tbiHelp->trigger();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(
      desktop.calls,
      QStringList{QStringLiteral("url ") +
                  QUrl::fromLocalFile(QFileInfo(guide).absoluteFilePath()).toString(QUrl::FullyEncoded) +
                  QStringLiteral("#10000")});
  QFile f(guide);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString page = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(page.contains(QStringLiteral("<title>Tessaloon user guide</title>")));
  // Each context opens as "#number", so the page needs an element with exactly that id; otherwise
  // the browser would stay at the top.
  for (const int context :
       {10000, 10012, 10025, 11002, 11008, 11012, 11018, 11022, 11028, 11032, 11038, 12015, 12018})
    EXPECT_TRUE(page.contains(QStringLiteral("id=\"%1\"").arg(context))) << context;
}

// A web item is offered only when its address is set, and opens that address; with none
// set the Help button drops down no menu.
TEST_F(MainCmdsTest, WebItemsShowOnlyWithAnAddressAndOpenIt) {
  const QList<QAction*> items{cmds->tbiBrowseHome, cmds->tbiReadmeOnline, cmds->tbiDownload,
                              cmds->tbiBaiduDL};
  for (QAction* a : items) EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
  EXPECT_EQ(cmds->tbiHelp->menu(), nullptr);
  auto ini = TNotebaseBM::AppIniFile();
  // The blanks around the address are deliberate: the URL opened below has none.
  ini->WriteString(QStringLiteral("General"), QStringLiteral("ReadmePage"),
                   QStringLiteral(" https://mirror.example/readme "));
  ini->UpdateFile();
  // The visible items and the button's menu follow the new setting after this call.
  cmds->UpdateWebItems();
  EXPECT_EQ(cmds->tbiHelp->menu(), cmds->mnuWeb);
  for (QAction* a : items)
    EXPECT_EQ(a->isVisible(), a == cmds->tbiReadmeOnline) << a->objectName().toStdString();
  // Triggers the hidden items as well; those without an address must open nothing.
  for (QAction* a : items) a->trigger();
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("url https://mirror.example/readme")});
}

// ---- File-index refreshes and background failures.

TEST_F(MainCmdsTest, RefreshFibDispatchesTheSelectedLettersOnly) {
  SelectFibs({QStringLiteral("C"), QStringLiteral("E")});
  // D is not among the selected drives, so a request for it is dropped.
  RefreshFib(u'D');
  EXPECT_TRUE(dispatched.isEmpty());
  // The lower-case letter matches the selected E, and 0 puts both letters into one command, "2
  // CE", instead of sending one for each drive.
  RefreshFib(u'e');
  RefreshFib(0);
  EXPECT_EQ(dispatched, (QStringList{QStringLiteral("2 E"), QStringLiteral("2 CE")}));
}

TEST_F(MainCmdsTest, RefreshFibWithNoSelectedDriveDispatchesNothing) {
  // With nothing selected no command is sent at all, not even one with an empty path.
  RefreshFib(0);
  EXPECT_TRUE(dispatched.isEmpty());
}

// The debug edit and a change of the drives to index both refresh every selected drive.
TEST_F(MainCmdsTest, TheDebugEditAndFibConfigChangesRefreshAllDrives) {
  SelectFibs({QStringLiteral("C")});
  form->actShowDebug->trigger();
  EXPECT_TRUE(cmds->tbiDebug->isVisible());
  cmds->edtDebug->setText(QStringLiteral("x"));
  // Emits the signal that pressing Enter would, so the edit needs no focus.
  emit cmds->edtDebug->returnPressed();
  Pump();
  TMessage msg;
  msg.Msg = AM_FibCfgChanged;
  form->WndProc(msg);
  Pump();
  // One entry for each of the two triggers.
  EXPECT_EQ(dispatched, (QStringList{QStringLiteral("2 C"), QStringLiteral("2 C")}));
}

TEST_F(MainCmdsTest, OnlyAFailedCommandsProgressShowsTheFailure) {
  // Builds a new progress object for each call and delivers it as the "ProgObj" value of a
  // parameter set owned by the message.
  auto send = [this](TCmdStage AStage, std::int32_t AProgress) {
    auto prog = std::make_shared<TCmdProgress>();
    prog->CmdId = 7;
    prog->CmdType = bctRefreshFIB;
    prog->Stage = AStage;
    prog->Progress = AProgress;
    prog->ProgDesc = QStringLiteral("volume gone");
    auto params = std::make_shared<TDynVarsEh>();
    params->SetValue(QStringLiteral("ProgObj"), TVariant(std::move(prog)));
    qvGenMsg::DeliverMsg(form->Handle(), AM_CmdProgress, TMsgParam::Owned(std::move(params)),
                         GENMSG_FLAG_DONATE, false);
  };
  // A box needs both the canceled stage and the failed stop code in Progress: a normal end at 100
  // and a cancel by request stay silent, although all three carry the same description.
  send(csTotalEnd, 100);
  send(csCanceled, kBgStopCanceled);
  EXPECT_TRUE(boxes.boxes.empty());
  send(csCanceled, kBgStopFailed);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

}  // namespace
