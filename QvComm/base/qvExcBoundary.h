// Exceptions never cross the Qt event loop or leave a thread body: the application
// object's notify() and RunGuarded() catch them and route them to one handler.
// The silent abort (EAbort) is dropped there; an EqvException that presents itself
// (DefaultProcess) is done; anything else goes to the installed handler (the
// exception dialog), or is logged and shown in an error box until one is installed.
// An exception that ends a worker's work is logged there and handed to the main
// thread with the worker's kernel id and name; the thread handler, when one is
// installed, gets it without asking DefaultProcess.
// An exception raised while a widget paints, or while a model answers data or flags,
// never opens a box from there (the box would paint the view again and fail again):
// it is logged once, and shown once per cause after the current event.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

namespace qvExcBoundary {

using THandler = std::function<void(std::exception_ptr)>;

/// Installs the top-level handler (the exception dialog); returns the previous one.
THandler SetExceptionHandler(THandler AHandler);

/// The thread an exception came from: its kernel id and its name.
struct TExcThread {
  long long Id = 0;
  QString Name;
};
using TThreadHandler = std::function<void(std::exception_ptr, const TExcThread&)>;
/// Installs the handler of exceptions raised on worker threads, called on the main
/// thread; returns the previous one. Without one they are routed like the main
/// thread's own.
TThreadHandler SetThreadExceptionHandler(TThreadHandler AHandler);
/// The calling thread: its kernel id and its name (the QThread's object name, else the
/// system's name of the thread).
TExcThread CurrentThread();
/// The call stack of the caller, one frame a line (as Exception::StackTrace gives it).
QString CurrentStack();
/// Routes one exception; never throws. On a worker thread the exception is logged and
/// handed to the main thread.
void HandleException(std::exception_ptr AExc) noexcept;

/// The exception's own message (not those of its inner exceptions): the message of one of
/// ours, what() of any other standard exception, "Unknown exception" for anything else.
QString MessageOf(const std::exception_ptr& AExc);
/// Runs AProc and routes any exception it raises; for thread bodies and callbacks.
void RunGuarded(const std::function<void()>& AProc) noexcept;

/// Routes an exception raised where no box may open (painting, a model's data or
/// flags): the first time for its cause (class and message) it is logged and posted to
/// be routed after the current event; later ones of the same cause are dropped.
void HandleDeferred(std::exception_ptr AExc) noexcept;
/// Runs AProc and routes any exception it raises through HandleDeferred; false when it
/// raised one.
bool RunGuardedDeferred(const std::function<void()>& AProc) noexcept;
/// Whether the main thread is inside a paint event now (exceptions are deferred there).
bool InPaintEvent();

/// The window-message dispatch that TqvApplication::notify offers every event first
/// (true: handled). The message bus installs it when it is linked in, so this unit
/// stays below the bus.
using TWinMsgHook = bool (*)(QObject* AReceiver, QEvent* AEvent);
void SetWinMsgHook(TWinMsgHook AHook);

}  // namespace qvExcBoundary

/// The program's application object: its notify() is the exception boundary of the
/// event loop.
class TqvApplication : public QApplication {
  Q_OBJECT
 public:
  TqvApplication(int& argc, char** argv);
  bool notify(QObject* AReceiver, QEvent* AEvent) override;
};
