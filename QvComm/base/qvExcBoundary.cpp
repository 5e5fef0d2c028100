#include "base/qvExcBoundary.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvTypes.h"

#include <QSet>
#include <QThread>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <typeinfo>

namespace {
std::atomic<qvExcBoundary::TWinMsgHook> gWinMsgHook{nullptr};
std::mutex gHandlerLock;
qvExcBoundary::THandler gHandler;
qvExcBoundary::TThreadHandler gThreadHandler;
thread_local bool tHandling = false;
thread_local int tPainting = 0;
// Causes already deferred once: a view that fails on every repaint is reported once.
std::mutex gDeferLock;
QSet<QString> gDeferred;
constexpr qsizetype kMaxDeferredCauses = 1000;

struct TPaintScope {
  explicit TPaintScope(bool APaint) : FPaint(APaint) {
    if (FPaint) ++tPainting;
  }
  ~TPaintScope() {
    if (FPaint) --tPainting;
  }
  bool FPaint;
};

/// What makes two exceptions "the same": their class and their message.
QString causeOf(const std::exception_ptr& AExc) {
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    return e.ClassName() + u'\n' + e.Message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(typeid(e).name()) + u'\n' + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown exception");
  }
}

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void fallback(const std::exception_ptr& AExc, bool ALogged) {
  if (!ALogged) logger().Exc(AExc, QStringLiteral("Unhandled exception"), {});
  QString text;
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    text = e.ClassName() + QStringLiteral(": ") + e.Message();
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown exception");
  }
  qvExc::Presenter().MessageBox(text, qvExc::DefaultCaption({}), MB_ICONERROR | MB_OK);
}
}  // namespace

namespace qvExcBoundary {

QString MessageOf(const std::exception_ptr& AExc) {
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown exception");
  }
}

THandler SetExceptionHandler(THandler AHandler) {
  std::lock_guard lock(gHandlerLock);
  THandler old = std::move(gHandler);
  gHandler = std::move(AHandler);
  return old;
}

TThreadHandler SetThreadExceptionHandler(TThreadHandler AHandler) {
  std::lock_guard lock(gHandlerLock);
  TThreadHandler old = std::move(gThreadHandler);
  gThreadHandler = std::move(AHandler);
  return old;
}

TExcThread CurrentThread() {
  TExcThread t;
  t.Id = static_cast<long long>(gettid());
  if (QThread* q = QThread::currentThread(); q && !q->objectName().isEmpty()) {
    t.Name = q->objectName();
  } else {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) t.Name = QString::fromLocal8Bit(name);
  }
  return t;
}

QString CurrentStack() {
  // The exception family records and formats the stack at construction: a throw-away
  // one gives the caller's.
  return Exception(QString()).StackTrace();
}

namespace {

void route(const std::exception_ptr& AExc, bool ALogged) noexcept;

/// Routes, on the main thread, an exception that a worker thread raised (logged there).
void routeThread(const std::exception_ptr& AExc, const TExcThread& AThread) noexcept {
  try {
    TThreadHandler handler;
    {
      std::lock_guard lock(gHandlerLock);
      handler = gThreadHandler;
    }
    if (!handler) {
      route(AExc, true);  // as a main-thread exception, logged by the worker already
      return;
    }
    if (tHandling) {
      fallback(AExc, true);
      return;
    }
    tHandling = true;
    struct Reset {
      ~Reset() { tHandling = false; }
    } reset;
    handler(AExc, AThread);
  } catch (...) {
    try {
      logger().Exc(std::current_exception(), QStringLiteral("Exception handler failed"), {});
    } catch (...) {
    }
  }
}

/// Routes one exception; ALogged: the deferral has logged it already.
void route(const std::exception_ptr& AExc, bool ALogged) noexcept {
  try {
    try {
      std::rethrow_exception(AExc);
    } catch (const EAbort&) {
      return;  // the silent abort ends the user operation, nothing to show
    } catch (...) {
    }
    if (!onMainThread()) {
      // Windows belong to the main thread: log here, present there.
      logger().Exc(AExc, QStringLiteral("Exception in worker thread"), {});
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [AExc, thread = CurrentThread()] { routeThread(AExc, thread); },
                                  Qt::QueuedConnection);
      return;
    }
    if (tPainting > 0) {
      // Inside a paint event a box would paint the view again and fail again.
      HandleDeferred(AExc);
      return;
    }
    if (tHandling) {
      // An exception raised while one is being shown gets the plain box.
      fallback(AExc, ALogged);
      return;
    }
    tHandling = true;
    struct Reset {
      ~Reset() { tHandling = false; }
    } reset;
    try {
      std::rethrow_exception(AExc);
    } catch (const EqvException& e) {
      if (e.DefaultProcess()) return;
    } catch (...) {
    }
    THandler handler;
    {
      std::lock_guard lock(gHandlerLock);
      handler = gHandler;
    }
    if (handler)
      handler(AExc);
    else
      fallback(AExc, ALogged);
  } catch (...) {
    // The handler itself failed: the log is the last resort.
    try {
      logger().Exc(std::current_exception(), QStringLiteral("Exception handler failed"), {});
    } catch (...) {
    }
  }
}

}  // namespace

void HandleException(std::exception_ptr AExc) noexcept {
  if (!AExc) return;
  route(AExc, false);
}

void HandleDeferred(std::exception_ptr AExc) noexcept {
  if (!AExc) return;
  try {
    try {
      std::rethrow_exception(AExc);
    } catch (const EAbort&) {
      return;
    } catch (...) {
    }
    {
      std::lock_guard lock(gDeferLock);
      const QString cause = causeOf(AExc);
      if (gDeferred.contains(cause) || gDeferred.size() >= kMaxDeferredCauses) return;
      gDeferred.insert(cause);
    }
    logger().Exc(AExc, QStringLiteral("Exception while painting or answering a view"), {});
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [AExc] { route(AExc, true); }, Qt::QueuedConnection);
  } catch (...) {
    try {
      logger().Exc(std::current_exception(), QStringLiteral("Exception handler failed"), {});
    } catch (...) {
    }
  }
}

bool RunGuardedDeferred(const std::function<void()>& AProc) noexcept {
  try {
    AProc();
    return true;
  } catch (...) {
    HandleDeferred(std::current_exception());
    return false;
  }
}

bool InPaintEvent() { return tPainting > 0; }

void RunGuarded(const std::function<void()>& AProc) noexcept {
  try {
    AProc();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void SetWinMsgHook(TWinMsgHook AHook) {
  gWinMsgHook.store(AHook);
}

}  // namespace qvExcBoundary

TqvApplication::TqvApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TqvApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  const bool paint = AEvent->type() == QEvent::Paint;
  try {
    const TPaintScope painting(paint);
    // A deferred delete frees the receiver now: marked first, so that the destructors
    // of all its classes see it being destroyed.
    if (AEvent->type() == QEvent::DeferredDelete) qvTypes::MarkDestroying(AReceiver);
    // Window messages go to the receiver's message table, whatever its class.
    if (const auto hook = gWinMsgHook.load(std::memory_order_relaxed); hook && hook(AReceiver, AEvent))
      return true;
    return QApplication::notify(AReceiver, AEvent);
  } catch (...) {
    if (paint)
      qvExcBoundary::HandleDeferred(std::current_exception());
    else
      qvExcBoundary::HandleException(std::current_exception());
    return false;
  }
}
