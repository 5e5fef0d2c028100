// The main block from start to end, with fakes for the open dialog and the modules.
#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlExcDialog.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlStartUp.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvButtons.h"
#include "ui/qvImageList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    TShellModules& m = tlShellModules::Modules();
    auto rec = [this](const char* AName) {
      return [this, AName](bool A) { calls << QStringLiteral("%1 %2").arg(QString::fromLatin1(AName)).arg(A); };
    };
    m.InitNoteBM = [this](bool A) {
      calls << QStringLiteral("NoteBM %1").arg(A);
      // The notebase module publishes the main connection while it lives.
      if (A) {
        dbFile = qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb");
        db = OpenTemplateMainDB(dbFile);
      } else {
        gsvc.SetMainDB(nullptr);
        db.reset();
      }
    };
    m.InitEditorBM = rec("EditorBM");
    m.InitChgJnlBM = rec("ChgJnlBM");
    m.InitScrMsgBM = rec("ScrMsgBM");
    m.SaveCatchSettings = [this] { calls << QStringLiteral("SaveCatch"); };
    m.SaveAllESFrame = [this] { calls << QStringLiteral("SaveAllES"); };
    m.ShowOpenDialog = [this](QWidget*, int& AReqFunc) {
      AReqFunc = rfKenTree;
      if (dialogResult == 1) {
        // The user works a moment, then closes the main window.
        QTimer::singleShot(0, [this] {
          if (closeWith != qvSmpSglt::ecRunning) qvSmpSglt::SetExitCode(closeWith);
          gZorvikForm()->close();
        });
      }
      return dialogResult;
    };
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  }
  void TearDown() override { tlShellModules::Modules() = TShellModules{}; }

  QString LogText() const {
    const QStringList logs = QDir(qvAppDir::ProgramFolder()).entryList({QStringLiteral("*.log")}, QDir::Files);
    if (logs.isEmpty()) return {};
    QFile f(qvAppDir::ProgramFolder() + u'/' + logs.first());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
  }

  RecordingPresenter boxes;
  QStringList calls;
  std::unique_ptr<TSqlDatabase> db;
  QString dbFile;
  int dialogResult = 2;
  std::int32_t closeWith = qvSmpSglt::ecRunning;
};

TEST_F(StartUpTest, CancellingTheDialogEndsWith4836735AndWritesNoSettings) {
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 0);
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecForceExit);
  // Modules made and freed in the fixed order; nothing saved, the editor manager never made.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("NoteBM 1"), QStringLiteral("ScrMsgBM 0"), QStringLiteral("ChgJnlBM 0"),
                                QStringLiteral("EditorBM 0"), QStringLiteral("NoteBM 0")}));
  EXPECT_EQ(gZorvikForm(), nullptr);
  EXPECT_EQ(TUtilBM::Instance(), nullptr);
  QPointer<QObject> app;
  EXPECT_FALSE(qvGenMsg::FindMsgTarget(QStringLiteral("Application"), app));
  const QString log = LogText();
  EXPECT_TRUE(log.contains(QStringLiteral("#0 After Application.Run, gQuorvExitCode fixed: 0 --> 4836735 "))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("#9 Tessaloon finished")));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(StartUpTest, AnOrdinaryCloseSavesAndEndsWith2537496) {
  dialogResult = 1;
  // A body handed to another program while the program ran: its temporary file does not
  // outlive the program.
  QString handedOver;
  TShellModules& m = tlShellModules::Modules();
  m.SaveAllESFrame = [this, &handedOver] {
    calls << QStringLiteral("SaveAllES");
    handedOver = TCU::GetExtTempFile(QStringLiteral("handed.docx"));
  };
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 0);
  ASSERT_FALSE(handedOver.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(handedOver));
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecClosing);
  EXPECT_EQ(calls, (QStringList{QStringLiteral("NoteBM 1"), QStringLiteral("EditorBM 1"), QStringLiteral("ChgJnlBM 1"),
                                QStringLiteral("SaveAllES"), QStringLiteral("SaveCatch"), QStringLiteral("ScrMsgBM 0"),
                                QStringLiteral("ChgJnlBM 0"), QStringLiteral("EditorBM 0"), QStringLiteral("NoteBM 0")}));
  EXPECT_FALSE(LogText().contains(QStringLiteral("#0 After Application.Run")));
}

TEST_F(StartUpTest, ForceExitSavesNothing) {
  dialogResult = 1;
  closeWith = qvSmpSglt::ecForceExit;
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 0);
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecForceExit);
  EXPECT_FALSE(calls.contains(QStringLiteral("SaveCatch")));
  EXPECT_FALSE(calls.contains(QStringLiteral("SaveAllES")));
}

// An error while the program runs shows the exception dialog; its Force Exit ends the
// program without saving the capture settings or the documents.
TEST_F(StartUpTest, AnUnhandledErrorShowsTheDialogWhoseForceExitSavesNothing) {
  TShellModules& m = tlShellModules::Modules();
  m.ShowOpenDialog = [](QWidget*, int& AReqFunc) {
    AReqFunc = rfKenTree;
    QTimer::singleShot(0, [] { qvExcBoundary::RunGuarded([] { throw std::runtime_error("broken"); }); });
    return 1;
  };
  QString summary;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    TExceptionDialog* d = TExceptionDialog::Current();
    if (!d || !d->OkBtn->isEnabled()) return;
    watcher.stop();
    summary = d->Summary();
    QTest::mouseClick(d->btnExit, Qt::LeftButton);
  });
  watcher.start(5);
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 0);
  EXPECT_TRUE(summary.contains(QStringLiteral("broken.")));
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecForceExit);
  EXPECT_FALSE(calls.contains(QStringLiteral("SaveCatch")));
  EXPECT_FALSE(calls.contains(QStringLiteral("SaveAllES")));
  EXPECT_TRUE(LogText().contains(QStringLiteral("JCL Debug Log:\r\n") + summary));
}

TEST_F(StartUpTest, TheBackgroundEngineIsStartedByTheOpenAndStoppedByTheClose) {
  // The engine's entries as the program wires them, the other modules faked.
  const TShellModules fakes = tlShellModules::Modules();
  tlStartUp::WireModules();
  // A build without the reset's task: wiring registered it, it goes again.
  TMainBgEngine::RegisterTask(bctResetSyncedCmntMAV, {});
  TShellModules& m = tlShellModules::Modules();
  const auto engineExists = m.BgEngineExists;
  const auto dispBackCmd = m.DispBackCmd;
  m = fakes;
  m.BgEngineExists = engineExists;
  m.DispBackCmd = dispBackCmd;
  m.FibListChanged = [] { return true; };
  QStringList dispatched;
  m.DispBackCmd = [&, dispBackCmd](int AType, QObject* AReplyWnd) {
    dispBackCmd(AType, AReplyWnd);
    dispatched << QStringLiteral("%1 %2 %3")
                      .arg(AType)
                      .arg(AReplyWnd == static_cast<QObject*>(gZorvikForm()) ? "MainForm" : "none")
                      .arg(TMainBgEngine::Instance() ? "engine" : "no engine");
  };
  bool engineAtClose = false;
  m.SaveCatchSettings = [&] { engineAtClose = TMainBgEngine::Instance() != nullptr; };
  dialogResult = 1;

  // Without a task for the reset, a first start dispatches nothing and logs no error.
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 0);
  EXPECT_EQ(dispatched, (QStringList{QStringLiteral("6 MainForm no engine")}));
  const QString log = LogText();
  EXPECT_FALSE(log.contains(QStringLiteral("Execute Command failed"))) << log.toStdString();

  // The list of file-information bases changed while opening: the comment store is reset.
  dispatched.clear();
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  TMainBgEngine::RegisterTask(bctResetSyncedCmntMAV, [](TMainBgEngine&, TBackCommand&) {});
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 0);
  EXPECT_EQ(dispatched, (QStringList{QStringLiteral("6 MainForm engine"), QStringLiteral("31 none no engine")}));
  EXPECT_FALSE(engineAtClose);  // the close query stopped it before closing the notebase
  EXPECT_EQ(TMainBgEngine::Instance(), nullptr);
  TMainBgEngine::RegisterTask(bctResetSyncedCmntMAV, {});
}

}  // namespace

// The real modules in a program folder whose "AppData" is a plain file: the notebase
// module cannot write its common resources. The program says so, logs it, shuts down in
// order and ends with a failure code.
TEST_F(StartUpTest, AFailedStartIsShownLoggedAndEndsWithAFailureCode) {
  QTemporaryDir home;
  const QByteArray savedHome = qgetenv("TESSALOON_HOME");
  qputenv("TESSALOON_HOME", home.path().toUtf8());
  {
    QFile appData(home.filePath(QStringLiteral("AppData")));
    ASSERT_TRUE(appData.open(QIODevice::WriteOnly));
    appData.write("a file where the folder should be");
  }
  const TShellModules fakes = tlShellModules::Modules();
  tlStartUp::WireModules();
  TShellModules& m = tlShellModules::Modules();
  m.ShowOpenDialog = fakes.ShowOpenDialog;
  QString summary;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    TExceptionDialog* d = TExceptionDialog::Current();
    if (!d || !d->OkBtn->isEnabled()) return;
    summary = d->Summary();
    d->done(mrOk);
  });
  watcher.start(5);
  EXPECT_EQ(tlStartUp::RunMainBlock(*qApp), 1);
  EXPECT_FALSE(summary.isEmpty());  // the exception dialog told the user
  const QString log = LogText();
  EXPECT_TRUE(log.contains(QStringLiteral("Start-up failed"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("#9 Tessaloon finished")));
  EXPECT_EQ(gNotebaseBM, nullptr);
  EXPECT_EQ(gZorvikForm(), nullptr);
  EXPECT_EQ(TUtilBM::Instance(), nullptr);
  EXPECT_EQ(gsvc.MainBM(false), nullptr);
  qputenv("TESSALOON_HOME", savedHome);
}

// Hints are asked for while a tooltip is painted: a node that cannot be read (here: no
// notebase open at all) gives no hint instead of an exception through Qt.
TEST_F(StartUpTest, ANodeHintThatCannotBeReadIsEmpty) {
  tlStartUp::WireModules();
  const TShellModules& m = tlShellModules::Modules();
  ASSERT_TRUE(m.GetNodeHint);
  TUniRowId id;
  id.DBID = qvTypes::NewGuid();
  id.RowId = 5;
  EXPECT_EQ(m.GetNodeHint(static_cast<int>(ntDocRvf), id), QString());
}

// Label chips take their pictures from the node icons while the notebase module lives.
TEST_F(StartUpTest, TheLabelPicturesAreTheNodeIconsOfTheNotebaseModule) {
  tlStartUp::WireModules();
  const TShellModules& m = tlShellModules::Modules();
  ASSERT_EQ(TUtilBM::LabelImages(), nullptr);
  m.InitNoteBM(true);
  ASSERT_NE(gNotebaseBM, nullptr);
  ASSERT_NE(TUtilBM::LabelImages(), nullptr);
  EXPECT_GT(TUtilBM::LabelImages()->Count(), 0);
  EXPECT_EQ(TUtilBM::LabelImages()->Count(), gNotebaseBM->NodeIcons().size());
  m.InitNoteBM(false);
  EXPECT_EQ(TUtilBM::LabelImages(), nullptr);
}
