// TqvLongWork: marks main-thread work that processes events while it works (progress
// steps, a nested wait) and that nothing else may join: a write another handler made in
// the middle of it would land inside the work's transaction (and go with its rollback),
// or in rows the work is about to delete. While a scope is open (scopes nest; the
// outermost one decides):
// - window messages posted on the message bus are held, and posted again in their order
//   when the outermost scope closes (qvGenMsg);
// - deferred idle work waits (TCU::NeedToDo answers false);
// - the progress dialog processes events without the user's input until it is shown,
//   and then keeps the application's other windows disabled;
// - code that writes on a timer of its own asks Active() and hands its work to Defer().
//
// Main thread only; Active() may be asked from any thread.
#pragma once

#include <QObject>

#include <functional>

class TqvLongWork {
 public:
  TqvLongWork();
  ~TqvLongWork();
  TqvLongWork(const TqvLongWork&) = delete;
  TqvLongWork& operator=(const TqvLongWork&) = delete;

  /// Whether a scope is open.
  static bool Active();
  /// Calls ARelease when the outermost scope closes, in the order asked, or at once when
  /// none is open. ARelease only queues work (posts an event): it runs while the scope's
  /// owner is still in the middle of its code, perhaps while an exception unwinds.
  static void AtEnd(std::function<void()> ARelease);
  /// Runs AProc from the event loop, on AContext's thread, once no scope is open (queued
  /// at once when none is). Nothing runs when AContext is gone by then.
  static void Defer(QObject* AContext, std::function<void()> AProc);
};
