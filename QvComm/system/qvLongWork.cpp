/*
 * A counter tracks the open scopes, and callbacks handed in meanwhile wait in one list until it
 * falls to zero, when the outermost destructor runs them. Defer uses the same list, but its
 * callback merely posts to the context's thread.
 */
#include "system/qvLongWork.h"

#include "base/qvLogger.h"

#include <QPointer>

#include <atomic>
#include <vector>

namespace {

std::atomic<int> gDepth{0};
// Main thread only, as the scopes themselves.
std::vector<std::function<void()>>& Pending() {
  static std::vector<std::function<void()>> pending;
  return pending;
}

}  // namespace

TqvLongWork::TqvLongWork() { ++gDepth; }

TqvLongWork::~TqvLongWork() {
  if (--gDepth > 0) return;
  // What is released may itself ask for more (it should not): that is released too.
  while (!Pending().empty()) {
    std::vector<std::function<void()>> items;
    // Swapped out first, since a callback that opens a scope of its own can reach Pending() again
    // during this loop.
    items.swap(Pending());
    for (std::function<void()>& release : items) {
      // Caught per item: one failure must not hold back the rest, nor leave the destructor.
      try {
        release();
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("TqvLongWork: releasing held work"), {});
      }
    }
  }
}

bool TqvLongWork::Active() { return gDepth.load() > 0; }

void TqvLongWork::AtEnd(std::function<void()> ARelease) {
  if (!ARelease) return;
  if (!Active()) {
    ARelease();
    return;
  }
  Pending().push_back(std::move(ARelease));
}

void TqvLongWork::Defer(QObject* AContext, std::function<void()> AProc) {
  if (!AContext || !AProc) return;
  AtEnd([context = QPointer<QObject>(AContext), proc = std::move(AProc)]() mutable {
    if (context) QMetaObject::invokeMethod(context.data(), std::move(proc), Qt::QueuedConnection);
  });
}
