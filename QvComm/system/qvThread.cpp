/*
 * Provides a re-entrant monitor with wait and pulse, and a way for workers to run code on the main
 * thread and wait for it. The monitor's mutex guards only its bookkeeping and is not kept while a
 * caller owns the monitor; ownership is the pair FOwner and FDepth. EnterEx, ExitEx and
 * HoldAndExec apply it to lockable objects and turn a time-out into an exception. SafeSynchronize
 * blocks its worker until the call has run or been discarded, and carries a failure back.
 */
#include "system/qvThread.h"

#include "base/qvExc.h"
#include "base/qvSysUtils.h"
#include "system/qvSmpSglt.h"

#include <atomic>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

#include <sys/syscall.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// The owner enters again at once, whatever the time-out. For others a negative time-out waits
// without limit and 0 only tests whether the monitor is free.
bool TqvMonitor::TryEnter(int ATimeoutMS) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(FLock);
  if (FOwner == me) {
    ++FDepth;
    return true;
  }
  auto isFree = [this] { return FDepth == 0; };
  if (ATimeoutMS < 0) {
    FFree.wait(l, isFree);
  } else if (!FFree.wait_for(l, std::chrono::milliseconds(ATimeoutMS), isFree)) {
    return false;
  }
  FOwner = me;
  FDepth = 1;
  return true;
}

void TqvMonitor::Exit() {
  std::unique_lock<std::mutex> l(FLock);
  if (FOwner != std::this_thread::get_id() || FDepth == 0) {
    l.unlock();
    qvExc::RaiseExc(QStringLiteral("Monitor exit by a thread that does not hold it"));
  }
  // After two entries the first Exit leaves the depth at 1 and the monitor held; only the second
  // frees it and wakes one waiting thread.
  if (--FDepth == 0) {
    FOwner = {};
    l.unlock();
    FFree.notify_one();
  }
}

bool TqvMonitor::IsHeldByCurrentThread() const {
  std::lock_guard<std::mutex> l(FLock);
  return FDepth > 0 && FOwner == std::this_thread::get_id();
}

bool TqvMonitor::Wait(int ATimeoutMS) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(FLock);
  if (FOwner != me || FDepth == 0) {
    l.unlock();
    qvExc::RaiseExc(QStringLiteral("Monitor wait by a thread that does not hold it"));
  }
  // Wait gives up all nested entries at once: a thread that entered three times drops to 0 here
  // and has depth 3 again on return.
  const int depth = FDepth;
  FDepth = 0;
  FOwner = {};
  FFree.notify_one();
  ++FWaiters;
  // Pulses are counted, so a spurious wake-up goes back to sleep and a pulse sent before this
  // thread sleeps is not lost.
  auto pulsed = [this] { return FPendingPulses > 0; };
  bool got;
  if (ATimeoutMS < 0) {
    FPulse.wait(l, pulsed);
    got = true;
  } else {
    got = FPulse.wait_for(l, std::chrono::milliseconds(ATimeoutMS), pulsed);
  }
  if (got) --FPendingPulses;
  --FWaiters;
  // Entering again is not limited by the wait's time-out: the caller held the
  // monitor before and must hold it afterwards.
  FFree.wait(l, [this] { return FDepth == 0; });
  FOwner = me;
  FDepth = depth;
  return got;
}

void TqvMonitor::Pulse() {
  {
    std::lock_guard<std::mutex> l(FLock);
    // Pending pulses never exceed the waiters: with two threads waiting, a third pulse before
    // either wakes is dropped, as is one with nobody waiting.
    if (FPendingPulses >= FWaiters) return;
    ++FPendingPulses;
  }
  FPulse.notify_one();
}

void TqvMonitor::PulseAll() {
  {
    std::lock_guard<std::mutex> l(FLock);
    // Assigned, not added: three waiters with one pulse pending need three in total.
    FPendingPulses = FWaiters;
  }
  FPulse.notify_all();
}

namespace qvThread {

namespace {

QString ClassNameOf(const TqvLockable& AObject) {
  const char* mangled = typeid(AObject).name();
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free; if demangling fails, the raw
  // name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

}  // namespace

void EnterEx(const TqvLockable& AObject, int ATimeoutMS, const QString& AErrMsg) {
  if (AObject.Monitor().TryEnter(ATimeoutMS)) return;
  if (!AErrMsg.isEmpty()) throw EqvException(AErrMsg);
  // Padded to at least eight digits: 0x1A2B is shown as "$00001A2B".
  const QString address = QStringLiteral("$") +
      QString::number(reinterpret_cast<quintptr>(&AObject), 16).toUpper().rightJustified(8, u'0');
  throw EqvException(Format(QStringLiteral(" Lock %s instance at %s failed! TimeoutMS=%d, ThreadId=%d"),
                            {ClassNameOf(AObject), address, ATimeoutMS, CurrentTID()}));
}

void ExitEx(const TqvLockable& AObject) { AObject.Monitor().Exit(); }

void HoldAndExec(const TqvLockable& AObject, const std::function<void()>& AProc) {
  // Throws after half a second without running AProc. The guard is built only after entry
  // succeeds, so a failed entry is not followed by an exit.
  EnterEx(AObject, 500);
  struct Leave {
    const TqvLockable& o;
    ~Leave() { o.Monitor().Exit(); }
  } leave{AObject};
  if (AProc) AProc();
}

std::int32_t CurrentTID() { return static_cast<std::int32_t>(::syscall(SYS_gettid)); }

bool IsMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance())
    return QThread::currentThread() == app->thread();
  // On Linux the main thread's id equals the process id.
  return CurrentTID() == static_cast<std::int32_t>(::getpid());
}

void SafeSynchronize(const std::function<void()>& AProc) {
  // A blocking call queued to the thread's own event loop would wait for itself, so the main
  // thread runs AProc directly. A worker must not hold a lock that AProc needs, because it keeps
  // it while asleep.
  if (IsMainThread()) {
    if (AProc) AProc();
    return;
  }
  qvSmpSglt::CheckAppIsRuning();
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) throw Exception(QStringLiteral("App is being terminated..."));
  // Set last by the main thread and read first here: it orders what the call wrote before
  // what this thread reads, in words a race checker sees too (Qt's own wake-up lies in
  // QtCore, which it cannot look into).
  std::atomic<bool> ran{false};
  std::exception_ptr failure;
  // A blocking-queued call: the worker sleeps until the main thread has delivered
  // the call, or until the call is discarded with the application.
  const bool queued = QMetaObject::invokeMethod(
      app,
      [&] {
        try {
          if (AProc) AProc();
        } catch (...) {
          // Carried over to the worker, which rethrows it below; it must not escape into the main
          // event loop.
          failure = std::current_exception();
        }
        ran.store(true, std::memory_order_release);
      },
      Qt::BlockingQueuedConnection);
  // A call discarded unrun leaves the flag false, so the worker gets an exception instead of
  // taking the work for done.
  if (!queued || !ran.load(std::memory_order_acquire))
    throw Exception(QStringLiteral("App is being terminated..."));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qvThread
