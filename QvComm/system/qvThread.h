// Monitors of objects shared between threads, and moving work to the main thread.
// Every shared object owns a TqvMonitor (through TqvLockable) and is entered with a
// time-out that raises instead of blocking for ever; every caller uses 500 ms.
// SafeSynchronize is how any thread runs a step on the main thread.
#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

/// A re-entrant lock with a time-out on entry, plus wait and pulse. The thread that
/// holds it may enter again; every entry is matched by one exit. Any thread.
class TqvMonitor {
 public:
  TqvMonitor() = default;
  TqvMonitor(const TqvMonitor&) = delete;
  TqvMonitor& operator=(const TqvMonitor&) = delete;

  /// Enters within ATimeoutMS milliseconds (negative: no limit); false on time-out.
  bool TryEnter(int ATimeoutMS);
  /// Leaves once; leaving a monitor the calling thread does not hold raises EqvException.
  void Exit();
  /// Whether the calling thread holds the monitor.
  bool IsHeldByCurrentThread() const;
  /// Releases the monitor completely, waits for a pulse for at most ATimeoutMS
  /// (negative: no limit) and enters again as deeply as before. Must be held.
  /// Returns false when the time ran out without a pulse.
  bool Wait(int ATimeoutMS);
  /// Wakes one (Pulse) or every (PulseAll) thread waiting in Wait.
  void Pulse();
  void PulseAll();

 private:
  mutable std::mutex FLock;
  std::condition_variable FFree;
  std::condition_variable FPulse;
  std::thread::id FOwner;
  int FDepth = 0;
  int FWaiters = 0;
  int FPendingPulses = 0;      // pulses not yet taken by a waiter
};

/// Base of objects that more than one thread touches: the object's own monitor.
class TqvLockable {
 public:
  TqvLockable() = default;
  virtual ~TqvLockable() = default;
  TqvLockable(const TqvLockable&) = delete;
  TqvLockable& operator=(const TqvLockable&) = delete;
  TqvMonitor& Monitor() const { return FMonitor; }

 private:
  mutable TqvMonitor FMonitor;
};

namespace qvThread {

/// Enters AObject's monitor within ATimeoutMS; on time-out raises EqvException with
/// AErrMsg, or when it is empty with " Lock %s instance at %s failed! TimeoutMS=%d,
/// ThreadId=%d" (class name, "$" + hexadecimal address, time-out, calling thread id).
void EnterEx(const TqvLockable& AObject, int ATimeoutMS, const QString& AErrMsg = {});
/// Leaves AObject's monitor.
void ExitEx(const TqvLockable& AObject);
/// EnterEx(AObject, 500), runs AProc and leaves the monitor, also when AProc raises.
void HoldAndExec(const TqvLockable& AObject, const std::function<void()>& AProc);
/// The calling thread's OS id.
std::int32_t CurrentTID();
/// Whether the caller runs on the main thread (the application object's thread, or
/// the process's first thread before one exists).
bool IsMainThread();
/// On the main thread runs AProc at once (whatever the exit code). On any other
/// thread raises "App is being terminated..." once the exit code is set; otherwise
/// queues AProc to the main thread and blocks until it has run there; an exception
/// raised by AProc is raised again in the calling thread. When the main thread can no
/// longer run it (the application is gone), the caller gets "App is being terminated...".
void SafeSynchronize(const std::function<void()>& AProc);

}  // namespace qvThread
