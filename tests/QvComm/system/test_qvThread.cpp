/*
 * Exercises the monitor behind lockable objects and the running of work on the main thread on
 * behalf of a worker. Monitor cases use a second thread, because the holder can always enter again
 * and so cannot tell whether the lock is free. Synchronising cases go through RunOnWorker, which
 * keeps the main event loop turning; without that the worker's request would never be served. The
 * exit code is process-wide and decides whether a worker's request is still accepted, so the
 * fixture resets it.
 */
#include "base/qvExc.h"
#include "system/qvSmpSglt.h"
#include "system/qvThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

// The lock failure text contains this class name, and a test below matches it.
class TSharedQueue : public TqvLockable {};

namespace {

/// Runs AWork on a worker thread while the main thread keeps its event loop turning,
/// as the real main thread does while workers synchronise with it.
void RunOnWorker(const std::function<void()>& AWork) {
  std::atomic<bool> done{false};
  // An exception that leaves AWork would end the whole process, so work that may raise has to
  // catch within itself.
  std::thread t([&] {
    AWork();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  t.join();
}

class qvThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning; }
};

}  // namespace

TEST_F(qvThreadTest, EnterExTimesOutWithADescriptiveTextAndReentersForTheHolder) {
  TSharedQueue q;
  qvThread::EnterEx(q, 500);
  qvThread::EnterEx(q, 500);  // the holder passes at once
  std::int32_t workerTid = 0;
  QString text;
  QString custom;
  std::thread t([&] {
    workerTid = qvThread::CurrentTID();
    try {
      // The main thread holds the monitor until after the join, so this attempt and the next both
      // run out after 30 ms.
      qvThread::EnterEx(q, 30);
    } catch (const EqvException& e) {
      text = e.Message();
    }
    try {
      qvThread::EnterEx(q, 30, QStringLiteral("Enter TMlsTextLibrary instance"));
    } catch (const EqvException& e) {
      custom = e.Message();
    }
  });
  t.join();
  // The text starts with a blank, gives the address as "$" and 8 to 16 upper-case hex digits, and
  // ends with the id of the waiting thread, not the holder's.
  const QRegularExpression re(QStringLiteral("^ Lock TSharedQueue instance at \\$[0-9A-F]{8,16} failed! "
                                             "TimeoutMS=30, ThreadId=(\\d+)$"));
  const auto m = re.match(text);
  ASSERT_TRUE(m.hasMatch()) << text.toStdString();
  EXPECT_EQ(m.captured(1).toInt(), workerTid);
  EXPECT_NE(workerTid, qvThread::CurrentTID());
  EXPECT_EQ(custom, QStringLiteral("Enter TMlsTextLibrary instance"));

  // One exit for each of the two entries; the monitor is free only after the second.
  qvThread::ExitEx(q);
  qvThread::ExitEx(q);
  bool entered = false;
  std::thread t2([&] {
    entered = q.Monitor().TryEnter(0);
    if (entered) q.Monitor().Exit();
  });
  t2.join();
  EXPECT_TRUE(entered);
  EXPECT_THROW(qvThread::ExitEx(q), EqvException);  // not held
}

TEST_F(qvThreadTest, HoldAndExecLeavesTheMonitorWhenTheWorkRaises) {
  TSharedQueue q;
  EXPECT_THROW(qvThread::HoldAndExec(q, [] { throw EqvException(QStringLiteral("fails")); }), EqvException);
  EXPECT_FALSE(q.Monitor().IsHeldByCurrentThread());
  bool entered = false;
  // Asked from another thread, since TryEnter on this one would pass even if the monitor were
  // still held.
  std::thread t([&] {
    entered = q.Monitor().TryEnter(0);
    if (entered) q.Monitor().Exit();
  });
  t.join();
  EXPECT_TRUE(entered);
}

TEST_F(qvThreadTest, WaitReleasesTheMonitorUntilPulsed) {
  TSharedQueue q;
  std::atomic<bool> waiting{false};
  bool pulsed = false;
  int depthAfter = 0;
  std::thread t([&] {
    qvThread::EnterEx(q, 500);
    qvThread::EnterEx(q, 500);
    // Set while the monitor is held, so the main thread can enter only once Wait has released it,
    // and its pulse cannot come too early.
    waiting = true;
    pulsed = q.Monitor().Wait(-1);
    // Held as deeply as before the wait.
    qvThread::ExitEx(q);
    // The worker entered twice and has left once. Still holding here shows that the wait gave back
    // both levels, not just one.
    depthAfter = q.Monitor().IsHeldByCurrentThread() ? 1 : 0;
    qvThread::ExitEx(q);
  });
  while (!waiting) std::this_thread::yield();
  qvThread::EnterEx(q, 5000);  // free while the worker waits
  q.Monitor().Pulse();
  qvThread::ExitEx(q);
  t.join();
  EXPECT_TRUE(pulsed);
  EXPECT_EQ(depthAfter, 1);
  qvThread::EnterEx(q, 500);
  // The earlier pulse went to the worker and leaves nothing behind for a later wait.
  EXPECT_FALSE(q.Monitor().Wait(0));  // no pulse pending
  qvThread::ExitEx(q);
}

TEST_F(qvThreadTest, SafeSynchronizeRunsWorkOnTheMainThread) {
  QThread* ranOn = nullptr;
  RunOnWorker([&] { qvThread::SafeSynchronize([&] { ranOn = QThread::currentThread(); }); });
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST_F(qvThreadTest, SafeSynchronizeRaisesTheMainThreadsExceptionInTheWorker) {
  QString caught;
  RunOnWorker([&] {
    try {
      qvThread::SafeSynchronize([] { throw EVerifyException(QStringLiteral("main thread failed")); });
    } catch (const EVerifyException& e) {
      // Caught by its own class, so the exception crosses the threads with its type and not only
      // its text.
      caught = e.Message();
    }
  });
  EXPECT_EQ(caught, QStringLiteral("main thread failed"));
}

TEST_F(qvThreadTest, SafeSynchronizeAfterTheExitCodeIsSet) {
  // Set before the worker starts, so its request is turned down with an exception instead of being
  // run or silently dropped.
  qvSmpSglt::SetExitCode(qvSmpSglt::ecForceExit);
  bool ran = false;
  QString caught;
  RunOnWorker([&] {
    try {
      qvThread::SafeSynchronize([&] { ran = true; });
    } catch (const Exception& e) {
      caught = e.Message();
    }
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(caught, QStringLiteral("App is being terminated..."));
  // The main thread runs the work whatever the exit code.
  qvThread::SafeSynchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}
