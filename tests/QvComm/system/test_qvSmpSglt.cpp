/*
 * Checks how the program claims to be the single instance, how it is told to end and what it
 * starts on its way out. A name becomes an application id, CheckSingleton claims that id for the
 * process, and Finalize gives it back after acting on the exit code. The exit code and the
 * post-exit command and parameters are process-wide, so the cases that change them have to restore
 * them. The refusal of a second instance needs a second process: one case starts this same
 * executable again, filtered to a case that plays that part.
 */
#include "FakeTextLib.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "base/qvExc.h"
#include "system/qvSmpSglt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QUuid>

#include <atomic>
#include <thread>

namespace {

// The exit code and post-exit settings outlive a case, so they are put back after each one;
// otherwise a later case in the same process would find the application already ending.
class qvSmpSgltTest : public ::testing::Test {
 protected:
  void TearDown() override {
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    qvSmpSglt::gPostExitCmd.clear();
    qvSmpSglt::gPostExitParams.clear();
  }
};

// Environment variables that carry the singleton name and the runtime folder from the parent to
// the child. The presence of the first is also what tells a process that it is the child.
const char* kChildName = "TL_SGLT_CHILD_NAME";
const char* kChildRuntime = "TL_SGLT_CHILD_RUNTIME";

}  // namespace

TEST(qvSmpSglt, AppIdIsThePrefixAndTheSignedHash) {
  EXPECT_EQ(qvSmpSglt::AppId(QStringLiteral("Tessaloon")), QStringLiteral("QvSgltAppId_331875370"));
  EXPECT_EQ(qvSmpSglt::AppId(QStringLiteral("/opt/tessaloon/tessaloon")), QStringLiteral("QvSgltAppId_1169819272"));
  // The hash is written as a signed decimal, so an id can hold a minus after the prefix, as here.
  EXPECT_EQ(qvSmpSglt::AppId(QString::fromUtf8("/opt/笔记/tessaloon")), QStringLiteral("QvSgltAppId_-304443192"));
  // Without a name the executable path counts, in lower case: a start through a path
  // that differs only in letter case gets the same id.
  EXPECT_EQ(qvSmpSglt::AppId(QString()),
            qvSmpSglt::AppId(QCoreApplication::applicationFilePath().toLower()));
}

TEST(qvSmpSglt, TheExecutableNameIsTakenOnceWhicheverThreadAsksFirst) {
  // Run in a process of its own (ctest starts one per case), so no earlier case has
  // taken the name yet; a data race here is what a thread sanitizer build reports.
  std::vector<QString> ids(4);
  std::vector<std::thread> threads;
  // Each thread writes to its own element, and the vector has its full size beforehand, so the
  // references stay valid and the results need no lock.
  for (auto& id : ids) threads.emplace_back([&id] { id = qvSmpSglt::AppId(QString()); });
  for (auto& t : threads) t.join();
  for (const QString& id : ids) EXPECT_EQ(id, ids[0]);
  // The stored name keeps its letter case; lower case matters only for the id.
  EXPECT_EQ(qvSmpSglt::gAppExeName, QCoreApplication::applicationFilePath());
}

TEST(qvSmpSglt, DelayStartSwitchSpellings) {
  // One leading dash or slash, any letter case and a value after "=" are accepted, at any place in
  // the list. The name must match whole: a longer word or a double dash is another switch.
  const std::vector<std::pair<QStringList, bool>> cases = {
      {{QStringLiteral("DelayStart")}, true},
      {{QStringLiteral("-delaystart")}, true},
      {{QStringLiteral("/DELAYSTART")}, true},
      {{QStringLiteral("DelayStart=1")}, true},
      {{QStringLiteral("-DelayStart=")}, true},
      {{QStringLiteral("ZNB=/home/u/a.znb"), QStringLiteral("DelayStart")}, true},
      {{QStringLiteral("DelayStarted")}, false},
      {{QStringLiteral("--DelayStart")}, false},
      {{QStringLiteral("NoDelayStart")}, false},
      {{}, false},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(qvSmpSglt::HasDelayStartSwitch(args), expected) << args.join(u' ').toStdString();
}

TEST_F(qvSmpSgltTest, CloseSwapsOnlyARunningExitCode) {
  EXPECT_FALSE(qvSmpSglt::IsTerminated());
  // The swap succeeds only from ecRunning, so a close cannot overwrite an ending that was chosen
  // earlier, such as the restart below.
  EXPECT_TRUE(qvSmpSglt::SetExitCodeIfRunning(qvSmpSglt::ecClosing));
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), 2537496);
  EXPECT_TRUE(qvSmpSglt::IsTerminated());

  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  qvSmpSglt::SetExitCode(qvSmpSglt::ecRestart);  // a restart chosen before the close query
  EXPECT_FALSE(qvSmpSglt::SetExitCodeIfRunning(qvSmpSglt::ecClosing));
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), 8197462);
  // ecRunning is not accepted as an exit code, which is why the tests go back to it by assigning
  // the variable directly.
  EXPECT_THROW(qvSmpSglt::SetExitCode(qvSmpSglt::ecRunning), EVerifyException);

  // Many threads race for the swap: exactly one wins.
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  std::atomic<int> wins{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] { wins += qvSmpSglt::SetExitCodeIfRunning(qvSmpSglt::ecClosing) ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wins.load(), 1);
}

TEST_F(qvSmpSgltTest, IsTerminatedOnAWorkerSeesItsOwnFlag) {
  std::atomic<bool> flag{false};
  // Both start at the opposite of what is expected, so a worker that never set them would fail the
  // case.
  bool before = true, after = false;
  std::thread t([&] {
    qvSmpSglt::SetThreadTerminateFlag(&flag);
    before = qvSmpSglt::IsTerminated();
    flag = true;
    after = qvSmpSglt::IsTerminated();
    // The flag is a local of this test, so the thread lets go of it before it ends.
    qvSmpSglt::SetThreadTerminateFlag(nullptr);
  });
  t.join();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_FALSE(qvSmpSglt::IsTerminated());  // the main thread is not affected
  EXPECT_NO_THROW(qvSmpSglt::CheckAppIsRuning());
  qvSmpSglt::SetExitCode(qvSmpSglt::ecForceExit);
  try {
    qvSmpSglt::CheckAppIsRuning();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("App is being terminated..."));
  }
}

// The second instance: run only as a child of SecondStartIsRefusedAndWakesTheFirst.
TEST(qvSmpSglt, SecondInstanceChild) {
  if (!qEnvironmentVariableIsSet(kChildName)) GTEST_SKIP() << "runs only as the second instance";
  // Uses the parent's runtime folder, whatever this process has in its own variable, and does so
  // before CheckSingleton so that both instances meet in the same place.
  qputenv("XDG_RUNTIME_DIR", qgetenv(kChildRuntime));
  RecordingPresenter boxes;
  InstalledTextLib texts;  // the warning is a UI text
  // The "%s" is filled with the executable's path, as the expected box text shows.
  texts.lib->Put(2052, STR_AlreadyRunning, QStringLiteral("已在运行:%s"));
  EXPECT_FALSE(qvSmpSglt::CheckSingleton(qEnvironmentVariable(kChildName)));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("已在运行:") + QCoreApplication::applicationFilePath());
  EXPECT_TRUE(boxes.boxes[0].caption.isEmpty());
  EXPECT_TRUE(qvSmpSglt::IsTerminated());  // the application was told to end
  qvSmpSglt::Finalize();
}

TEST_F(qvSmpSgltTest, SecondStartIsRefusedAndWakesTheFirst) {
  // The child must not start a child of its own.
  if (qEnvironmentVariableIsSet(kChildName)) GTEST_SKIP();
  // A new name for each run keeps the test apart from an installed program and from other test
  // runs at the same time.
  const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  ASSERT_TRUE(qvSmpSglt::CheckSingleton(name));
  EXPECT_EQ(qvSmpSglt::gSingletonAppId, qvSmpSglt::AppId(name));
  try {
    // A repeated call within one process is a programming error and raises, while a second process
    // gets false.
    qvSmpSglt::CheckSingleton(name);
    ADD_FAILURE() << "a second call passed";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Call CheckSingleton only one time"));
  }
  int wakeUps = 0;
  qvSmpSglt::SetActivateHandler([&] { ++wakeUps; });

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildName), name);
  env.insert(QString::fromLatin1(kChildRuntime), qEnvironmentVariable("XDG_RUNTIME_DIR"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=qvSmpSglt.SecondInstanceChild")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString out = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  // The exit code alone proves too little: it is also 0 when the child's case was skipped. This
  // line appears only if the case really ran and passed.
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();

  // The wake-up was queued while we waited; deliver it.
  QDeadlineTimer deadline(30000);
  while (wakeUps == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(wakeUps, 1);

  qvSmpSglt::Finalize();
  // The handler refers to the local wakeUps, so it must be gone before the test returns.
  qvSmpSglt::SetActivateHandler(nullptr);
  // The lock is free again.
  EXPECT_TRUE(qvSmpSglt::CheckSingleton(name));
  qvSmpSglt::Finalize();
}

TEST_F(qvSmpSgltTest, FinalisationRestartsOrRunsThePostExitProgramWithAnArgumentList) {
  RecordingDesktop desktop;
  RecordingPresenter boxes;

  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRestart;
  // The quotes group the blanks and are then dropped, so this gives two arguments. "$HOME" and ";"
  // arrive as plain characters, since no shell reads the line.
  qvSmpSglt::gPostExitParams = QStringLiteral("ZNB=\"/home/u/My $HOME; rm x.znb\" DelayStart");
  qvSmpSglt::Finalize();
  ASSERT_EQ(desktop.programs.size(), 1u);
  EXPECT_EQ(desktop.programs[0],
            (QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("ZNB=/home/u/My $HOME; rm x.znb"),
                         QStringLiteral("DelayStart")}));
  // Used up by the call, so a later finalisation does not pass them on again.
  EXPECT_TRUE(qvSmpSglt::gPostExitParams.isEmpty());

  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecPostExitCmd;
  qvSmpSglt::gPostExitCmd = QStringLiteral("/opt/tool/run");
  qvSmpSglt::gPostExitParams = QStringLiteral("\"/opt/my app/tessaloon\" \"/data/main.znb\"");
  qvSmpSglt::Finalize();
  ASSERT_EQ(desktop.programs.size(), 2u);
  EXPECT_EQ(desktop.programs[1], (QStringList{QStringLiteral("/opt/tool/run"), QStringLiteral("/opt/my app/tessaloon"),
                                              QStringLiteral("/data/main.znb")}));

  // An empty post-exit program and a forced exit start nothing.
  qvSmpSglt::Finalize();
  // The call above still had ecPostExitCmd, but its program had been used up by the finalisation
  // before it. Here a program is set and the exit code keeps it from starting.
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecForceExit;
  qvSmpSglt::gPostExitCmd = QStringLiteral("/opt/tool/run");
  qvSmpSglt::Finalize();
  EXPECT_EQ(desktop.programs.size(), 2u);
  EXPECT_TRUE(boxes.boxes.empty());

  // A start that fails is shown in an error box without caption.
  desktop.succeed = false;
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRestart;
  qvSmpSglt::Finalize();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].caption.isEmpty());
  EXPECT_EQ(boxes.boxes[0].flags, unsigned(MB_OK | MB_ICONERROR));
}
