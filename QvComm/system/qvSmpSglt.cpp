/*
 * Lets one instance run per application id, using a lock file to decide and a local socket to wake
 * the instance that holds it. CheckSingleton computes the id, takes the lock and starts listening;
 * a start that finds the lock taken signals the socket and terminates. The exit code and the
 * termination flags are atomics that IsTerminated combines differently for the main thread and for
 * workers. Finalize comes last: it gives up socket and lock, then acts on the exit code by
 * starting the executable or another program.
 */
#include "system/qvSmpSglt.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvHash.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <memory>
#include <mutex>
#include <thread>

namespace qvSmpSglt {

std::atomic<std::int32_t> gQuorvExitCode{ecRunning};
QString gSingletonAppId;
QString gAppExeName;
QString gPostExitCmd;
QString gPostExitParams;

namespace {

std::atomic<bool> gAppTerminated{false};
// Each thread has its own pointer, so a worker's registration is seen by that worker alone.
thread_local const std::atomic<bool>* tThreadTerminate = nullptr;

struct TSingletonState {
  bool Checked = false;
  std::unique_ptr<QLockFile> Lock;
  // The server is a child of the application object and may be destroyed with it; the QPointer
  // then reads null and Finalize skips it.
  QPointer<QLocalServer> Server;
  std::function<void()> ActivateHandler;
};

TSingletonState& State() {
  static TSingletonState s;
  return s;
}

QString ExeName() {
  // Taken once, whichever thread asks first; the others wait for it.
  static std::once_flag once;
  std::call_once(once, [] {
    // A path set beforehand is kept. Without an application object the link in /proc names the
    // executable.
    if (gAppExeName.isEmpty())
      gAppExeName = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                 : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  });
  return gAppExeName;
}

QString ServerPath() { return LockFolder() + u'/' + gSingletonAppId; }

void WakeRunningInstance() {
  QLocalSocket socket;
  socket.connectToServer(ServerPath());
  if (!socket.waitForConnected(1000)) {
    logger().Warning(QStringLiteral("Cannot reach the running instance: %s"), {socket.errorString()});
    return;
  }
  // The connection itself is the signal; the listening side does not read this byte.
  socket.write("A", 1);
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
}

void ListenForWakeUps() {
  TSingletonState& s = State();
  // A socket left by a crashed instance would make listen() fail; we hold the lock,
  // so any socket of this name is stale.
  QLocalServer::removeServer(ServerPath());
  auto* server = new QLocalServer(QCoreApplication::instance());
  // Limits access to the socket to the user who runs this instance.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(ServerPath())) {
    logger().Warning(QStringLiteral("Single-instance wake-up not available: %s"), {server->errorString()});
    delete server;
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket* c = server->nextPendingConnection()) {
      // Connected before the disconnect below, which may complete at once; otherwise the socket
      // would miss its deletion and stay until the server goes.
      QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
      c->disconnectFromServer();
      // An exception must not pass from a slot into Qt's event loop, so the handler runs inside
      // the guard.
      qvExcBoundary::RunGuarded([] {
        if (State().ActivateHandler) State().ActivateHandler();
      });
    }
  });
  s.Server = server;
}

void StartDetached(const QString& AProgram, const QString& AParams) {
  // Quotes group words: -a "b c" becomes the two arguments -a and b c.
  const QStringList args = QProcess::splitCommand(AParams);
  if (!qvDesktopSvc::Desktop().StartProgram(AProgram, args)) {
    const TDesktopError e = qvDesktopSvc::Desktop().LastError();
    qvExc::RaiseOsErrorCode(e.Code, e.Text);
  }
}

}  // namespace

bool SetExitCodeIfRunning(std::int32_t ANewCode) {
  // With ecRestart already stored, a call with ecClosing finds a value other than ecRunning,
  // returns false and the restart stays.
  std::int32_t expected = ecRunning;
  return gQuorvExitCode.compare_exchange_strong(expected, ANewCode);
}

void SetExitCode(std::int32_t ACode) {
  qvExc::Verify(ACode != ecRunning, QStringLiteral("The exit code is never set back to 0"));
  // Unlike SetExitCodeIfRunning, this replaces a code that is already set.
  gQuorvExitCode.store(ACode);
}

QString AppId(const QString& AAppName) {
  const QString prefix = QStringLiteral("QvSgltAppId_");
  const QString name = AAppName.isEmpty() ? ExeName().toLower() : AAppName;
  // The cast makes the upper half of the hash range negative: 0xFFFFFFFF yields "QvSgltAppId_-1".
  const auto hash = static_cast<std::int32_t>(qvHash::Hash32(prefix + name));
  return prefix + QString::number(hash);
}

bool HasDelayStartSwitch(const QStringList& AArgs) {
  // Matches "/delaystart" and "-DelayStart=5", but neither "--DelayStart" nor "DelayStarted".
  static const QRegularExpression re(QStringLiteral("^[-/]?DelayStart(=.*)?$"),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::DotMatchesEverythingOption);
  for (const QString& a : AArgs)
    if (re.match(a).hasMatch()) return true;
  return false;
}

QString LockFolder() {
  // The runtime folder is private to the user (Qt creates it 0700 when missing).
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir;
}

bool CheckSingleton(const QString& AAppName) {
  TSingletonState& s = State();
  qvExc::Verify(!s.Checked, QStringLiteral("Call CheckSingleton only one time"));
  // Set before the lock is tried, so a second call fails even when the first was refused; Finalize
  // clears it.
  s.Checked = true;

  QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
  if (!args.isEmpty()) args.removeFirst();
  // Gives an instance that is just ending half a second to release the lock, because tryLock(0)
  // below makes a single attempt. A value after "=" does not change the delay.
  if (HasDelayStartSwitch(args)) std::this_thread::sleep_for(std::chrono::milliseconds(500));

  gSingletonAppId = AppId(AAppName);
  auto lock = std::make_unique<QLockFile>(LockFolder() + u'/' + gSingletonAppId + QStringLiteral(".lock"));
  // Never stale by age: a long-running instance keeps its lock; a crashed one's lock
  // is taken over because its process is gone.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) {
    if (lock->error() != QLockFile::LockFailedError) {
      // The lock cannot be made at all (unwritable folder): run unchecked rather than not at all.
      logger().Warning(QStringLiteral("Single-instance lock not available in %s"), {LockFolder()});
      // This path leaves both the lock and the server null, which Finalize allows for.
      return true;
    }
    qvExc::Presenter().MessageBox(
        Format(qvMls::UIText(STR_AlreadyRunning), {ExeName()}),
        QString(), MB_OK | MB_ICONWARNING);
    WakeRunningInstance();
    TerminateApp();
    return false;
  }
  // Kept in the state until Finalize, since destroying a QLockFile releases it.
  s.Lock = std::move(lock);
  // The server needs the application object as its parent; without one the instance holds the lock
  // but answers no wake-ups.
  if (QCoreApplication::instance()) ListenForWakeUps();
  return true;
}

void SetActivateHandler(std::function<void()> AHandler) { State().ActivateHandler = std::move(AHandler); }

void TerminateApp() {
  gAppTerminated.store(true);
  if (QCoreApplication::instance()) QCoreApplication::quit();
}

void ResetTerminated() { gAppTerminated.store(false); }

// A set exit code counts on every thread. Beyond that, TerminateApp is seen by the main thread
// only: a worker looks at its own flag and its QThread interruption request, so it has to be
// stopped through one of these.
bool IsTerminated() {
  if (gQuorvExitCode.load(std::memory_order_relaxed) != ecRunning) return true;
  if (qvThread::IsMainThread()) return gAppTerminated.load(std::memory_order_relaxed);
  if (tThreadTerminate && tThreadTerminate->load(std::memory_order_relaxed)) return true;
  QThread* t = QThread::currentThread();
  return t && t->isInterruptionRequested();
}

void SetThreadTerminateFlag(const std::atomic<bool>* AFlag) { tThreadTerminate = AFlag; }

void CheckAppIsRuning() {
  if (gQuorvExitCode.load() != ecRunning) throw Exception(QStringLiteral("App is being terminated..."));
}

void Finalize() {
  TSingletonState& s = State();
  // Closed while the lock is still held: once it is free, the next instance may create its socket
  // at the same path, and a late close could remove that one.
  if (s.Server) {
    s.Server->close();
    delete s.Server.data();
  }
  // Released before the program is started below, or the restarted instance could find the lock
  // taken and refuse to run.
  if (s.Lock) s.Lock->unlock();
  s.Lock.reset();
  s.Checked = false;
  // A failed start is shown here rather than thrown on, so the texts below are cleared in any
  // case.
  try {
    const std::int32_t code = gQuorvExitCode.load();
    if (code == ecRestart) {
      StartDetached(ExeName(), gPostExitParams);
    } else if (code == ecPostExitCmd && !gPostExitCmd.isEmpty()) {
      StartDetached(gPostExitCmd, gPostExitParams);
    }
  } catch (const Exception& e) {
    qvExc::Presenter().MessageBox(e.Message(), QString(), MB_OK | MB_ICONERROR);
  } catch (const std::exception& e) {
    qvExc::Presenter().MessageBox(QString::fromUtf8(e.what()), QString(), MB_OK | MB_ICONERROR);
  }
  // gAppExeName is left alone: ExeName fills it once per process and would return an empty path
  // afterwards.
  gSingletonAppId.clear();
  gPostExitCmd.clear();
  gPostExitParams.clear();
}

}  // namespace qvSmpSglt
