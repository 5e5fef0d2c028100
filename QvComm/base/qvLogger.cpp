/*
 * Keeps one process-wide log file open and turns each log call into one UTF-8 entry that is
 * flushed to disk. A caller gets a counted holder from logger(), which starts the log on demand;
 * the public methods filter by level where they do so at all, WriteLog builds the line, and
 * inner_write serialises it into rawWrite. gCreateLock guards the instance pointer and the holder
 * counts, while each logger's FMonitor guards its writes. Shutdown detaches the instance, waits
 * for the holders and then deletes it. Later entries go to a late sink that has no file.
 */
#include "base/qvLogger.h"

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// In bytes (1 MiB). The size is checked only when a log is opened, so a long run can grow its file
// past this.
constexpr qint64 kRotateAbove = 1048576;
const QByteArray kBom("\xEF\xBB\xBF");

// Guards gLogger and the holder counts; gReleased signals a count that fell to 0.
std::mutex gCreateLock;
std::condition_variable gReleased;
std::atomic<TqvLogger*> gLogger{nullptr};
// Set once the run-end entry is written: an object freed at process exit that logs
// after that must not start the log again.
std::atomic<bool> gFinalized{false};

// Guards gDebugOutput, both while it is replaced and while it runs.
std::mutex gDebugOutputLock;
std::function<void(const QString&)> gDebugOutput;

// The replacement runs with the lock held, and the mutex is not recursive: a callback that calls
// SetDebugOutput, or that logs through a path ending here, would deadlock.
void debugOutput(const QString& AText) {
  std::lock_guard lock(gDebugOutputLock);
  if (gDebugOutput) {
    gDebugOutput(AText);
  } else {
    const QByteArray bytes = AText.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
  }
}

QString tagOf(TqvLogLevel ALevel) {
  switch (ALevel) {
    case TqvLogLevel::llError: return QStringLiteral("ERR");
    case TqvLogLevel::llWarning: return QStringLiteral("WRN");
    case TqvLogLevel::llInfo: return QStringLiteral("INF");
    default: return {};
  }
}

// Releases the logger at process end, after every module that logs.
struct TLoggerFinalizer {
  // Defined after the lock, the condition variable and the debug output above, so it is destroyed
  // before them and shutdown can still use all three.
  ~TLoggerFinalizer() { TqvLogger::InitLogger(false); }
} gLoggerFinalizer;

// The demangled text is allocated with malloc and must be released with free, which also accepts
// the null of a failed call. On failure the raw name is returned.
QString demangle(const char* AName) {
  int status = 0;
  char* d = abi::__cxa_demangle(AName, nullptr, nullptr, &status);
  QString r = status == 0 && d ? QString::fromUtf8(d) : QString::fromUtf8(AName);
  std::free(d);
  return r;
}

// Rethrows the exception to learn its type. Only an Exception supplies a stack text and an inner
// exception; for other types Stk_Trc stays blank and AInner null, which ends the caller's chain.
QString reportOne(const std::exception_ptr& AExc, std::exception_ptr& AInner) {
  QString cls, msg, stack;
  AInner = nullptr;
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    cls = e.ClassName();
    msg = e.Message();
    stack = e.StackTrace();
    AInner = e.InnerException();
  } catch (const std::exception& e) {
    cls = demangle(typeid(e).name());
    msg = QString::fromUtf8(e.what());
  } catch (...) {
    cls = QStringLiteral("(unknown)");
  }
  return QStringLiteral("  Exc_Class: ") + cls + QStringLiteral("\r\n  Exc_Msg: ") + msg +
         QStringLiteral("\r\n  Stk_Trc: ") + stack;
}

}  // namespace

namespace qvLogger {

QString EnumName(TqvLogLevel AValue) {
  switch (AValue) {
    case TqvLogLevel::llNone: return QStringLiteral("llNone");
    case TqvLogLevel::llError: return QStringLiteral("llError");
    case TqvLogLevel::llWarning: return QStringLiteral("llWarning");
    case TqvLogLevel::llInfo: return QStringLiteral("llInfo");
  }
  // Reached only by a value outside the enumeration, which is shown as its number.
  return QString::number(static_cast<int>(AValue));
}

QString GetAllExcMsg(std::exception_ptr AExc) {
  if (!AExc) return {};
  std::exception_ptr inner;
  QString report = reportOne(AExc, inner);
  while (inner) {
    // A separate variable is required: reportOne clears its second argument before it rethrows the
    // first, so passing inner for both would rethrow a null pointer.
    std::exception_ptr next;
    report += QStringLiteral("\r\n\r\n  -----Nested Exception-----\r\n") + reportOne(inner, next);
    inner = next;
  }
  return report;
}

QString RoutineName(const char* AFunctionSignature) {
  // "virtual void Ns::Cls::method(int) const" -> "Ns::Cls::method"
  const QString sig = QString::fromUtf8(AFunctionSignature);
  qsizetype end = sig.indexOf(u'(');
  if (end < 0) end = sig.size();
  // Template arguments may hold blanks: walk back from "(" skipping <...>.
  int depth = 0;
  // For "void Foo<a, b>::bar(int)" the walk goes back over "bar" and "::", passes the blank inside
  // <...> because depth is 1 there, and stops at the blank after "void", giving "Foo<a, b>::bar".
  qsizetype start = end;
  while (start > 0) {
    const QChar c = sig[start - 1];
    if (c == u'>') ++depth;
    else if (c == u'<') --depth;
    else if (c == u' ' && depth == 0) break;
    --start;
  }
  return sig.mid(start, end - start);
}

}  // namespace qvLogger

// The first pass may find no logger and start one; the second then picks it up. A finished run
// leaves the loop at once for the late sink.
TqvLoggerRef logger() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      // The holder is counted under the lock that shutdown takes to detach the logger:
      // a logger found here is not freed until this holder lets go.
      std::lock_guard lock(gCreateLock);
      if (TqvLogger* l = gLogger.load(std::memory_order_acquire)) {
        ++l->FHolders;
        // The reference cannot be copied and is built directly in the caller's place, so this one
        // increment is matched by exactly one decrement.
        return TqvLoggerRef(l, true);
      }
      if (gFinalized.load()) break;
    }
    // Called outside the locked block because InitLogger takes gCreateLock itself.
    if (attempt == 0) TqvLogger::InitLogger(true, TqvLogLevel::llNone);
  }
  // The run has ended (also meanwhile, by another thread): the late sink.
  return TqvLoggerRef(&TqvLogger::LateLogger(), false);
}

TqvLoggerRef::~TqvLoggerRef() {
  if (!FHeld) return;
  // The count is changed under the lock, so shutdown cannot wake and delete the logger while this
  // destructor still touches it.
  std::lock_guard lock(gCreateLock);
  if (--FLogger->FHolders == 0) gReleased.notify_all();
}

TqvLogger& TqvLogger::LateLogger() {
  // Never freed: it is what remains for the last static destructors.
  static TqvLogger* late = new TqvLogger(TLate{});
  return *late;
}

// The file handle keeps its default of -1, and level llInfo lets warnings and infos through to the
// debug output.
TqvLogger::TqvLogger(TLate) : FLogFileName(), FLogLevel(TqvLogLevel::llInfo), FLate(true) {}

// Start and stop share gCreateLock. The start branch holds it while the logger is built and writes
// its first line, so nothing called from there may use logger(), which would lock the same mutex
// again.
void TqvLogger::InitLogger(bool ToInit, TqvLogLevel ALogLevel) {
  if (ToInit) {
    std::lock_guard lock(gCreateLock);
    if (gLogger.load()) return;
    gFinalized.store(false);  // an explicit start begins a new run
    auto* l = new TqvLogger(ALogLevel);
    gLogger.store(l, std::memory_order_release);
    // Calls WriteLog directly, past the level filter, so the start line appears even at the
    // default llWarning. On Linux the process id equals the main thread's id, so it matches the
    // prefix of that thread's entries.
    l->WriteLog(TqvLogLevel::llInfo,
                QStringLiteral("Logger Initialized, MainThreadId = ") + QString::number(getpid()) +
                    QStringLiteral(". JCL Debug info is ") +
                    (l->FDebugInfoAvailable ? QStringLiteral("Available. ")
                                            : QStringLiteral("UNavailable. ")) +
                    QStringLiteral("@ ") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                false, {}, Loc::current());
    return;
  }
  TqvLogger* l;
  {
    // Detached first, so no new holder finds it; then freed once the writers that
    // hold it are done, so the run-end entry stays the last line.
    std::unique_lock lock(gCreateLock);
    gFinalized.store(true);
    l = gLogger.exchange(nullptr);
    // The wait releases the lock so that holders can let go. A thread must not request shutdown
    // while it holds a TqvLoggerRef itself, for the count would never reach 0.
    if (l) gReleased.wait(lock, [l] { return l->FHolders == 0; });
  }
  try {
    // Runs after the lock is released; the destructor writes the closing entry. With no instance
    // the pointer is null and nothing happens.
    delete l;
  } catch (...) {
    // Freeing at shutdown: nothing sensible is left to report to.
  }
}

// An empty function restores standard error.
void TqvLogger::SetDebugOutput(std::function<void(const QString&)> AOutput) {
  std::lock_guard lock(gDebugOutputLock);
  gDebugOutput = std::move(AOutput);
}

// Rotation has to come before the open, since the descriptor would otherwise follow the renamed
// file. A rotation failure is kept as text until there is a file to log it in.
TqvLogger::TqvLogger(TqvLogLevel ALogLevel, const QString& ALogFileName)
    : FLogFileName(ALogFileName.isEmpty()
                       ? qvAppDir::ProgramFolder() + u'/' + qvAppDir::ProgramName() + QStringLiteral(".log")
                       : ALogFileName),
      FLogLevel(ALogLevel == TqvLogLevel::llNone ? TqvLogLevel::llWarning : ALogLevel) {
  const QByteArray path = QFile::encodeName(FLogFileName);
  bool isNew = true;
  QString rotationFailure;
  struct stat st {};
  if (::stat(path.constData(), &st) == 0) {
    isNew = false;
    if (st.st_size > kRotateAbove) {
      // Move the oversized log to the first free numbered name: x.log -> x.1.log, x.2.log ...
      const QFileInfo fi(FLogFileName);
      // completeBaseName drops only the last suffix: "a.b.log" gives the stem "a.b." and the
      // candidates "a.b.1.log", "a.b.2.log" and so on.
      const QString stem = fi.path() + u'/' + fi.completeBaseName() + u'.';
      for (int n = 1;; ++n) {
        const QString candidate = stem + QString::number(n) + QStringLiteral(".log");
        if (QFileInfo::exists(candidate)) continue;
        if (::rename(path.constData(), QFile::encodeName(candidate).constData()) == 0) {
          // The old path is now vacant, so the open below creates an empty file that starts with
          // the byte-order mark.
          isNew = true;
        } else {
          rotationFailure = Format(QStringLiteral("Log rotation to %s failed: [%d]%s"),
                                   {candidate, errno, qvExc::OsErrorMessage(errno)});
        }
        break;
      }
    }
  }
  // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps programs started
  // by this process from inheriting the descriptor.
  FLogFileHandle = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (FLogFileHandle < 0) {
    // Saved at once, because the calls that build the message may change errno.
    const int code = errno;
    debugOutput(
        Format(qvMls::UIText(STR_LoggerInitFailed), {FLogFileName, code, qvExc::OsErrorMessage(code)}));
    // The object stays usable: with a negative handle rawWrite sends entries to standard error.
    return;
  }
  // A file that already had content (also after a failed rotation) gets a separator,
  // never a byte-order mark in its middle.
  if (!isNew || ::lseek(FLogFileHandle, 0, SEEK_END) > 0) {
    rawWrite(QByteArray("\r\n"));
    rawWrite(QByteArray("    ========================    \r\n"));
    rawWrite(QByteArray("\r\n"));
  } else {
    rawWrite(kBom);
  }
  // Logs through this object, not logger(): the instance is not published yet and InitLogger may
  // be holding gCreateLock.
  if (!rotationFailure.isEmpty()) Error(rotationFailure);
}

TqvLogger::~TqvLogger() {
  if (FLate || FLogFileHandle < 0) return;
  // Bypasses WriteLog, so the closing line carries a fixed name in place of a routine and line
  // number.
  inner_write(ComHeader(TqvLogLevel::llInfo) + QStringLiteral("@TqvLogger.Destroy> Last log"));
  ::close(FLogFileHandle);
}

QString TqvLogger::ComHeader(TqvLogLevel ALevel) const {
  // The time separator is always ":" whatever the locale, so the log reads the same everywhere.
  const QTime now = QTime::currentTime();
  const QString time = QStringLiteral("%1:%2:%3.%4")
                           .arg(now.hour(), 2, 10, QChar(u'0'))
                           .arg(now.minute(), 2, 10, QChar(u'0'))
                           .arg(now.second(), 2, 10, QChar(u'0'))
                           .arg(now.msec(), 3, 10, QChar(u'0'));
  // Example: thread 4711 at 9:05:07 and 42 ms with llInfo gives "4711$09:05:07.042 INF".
  return QString::number(gettid()) + u'$' + time + u' ' + tagOf(ALevel);
}

void TqvLogger::WriteLog(TqvLogLevel ALevel, const QString& AText, bool AFormat,
                         const TVarRecs& Args, const Loc& ALoc) {
  const QString text = AFormat ? Format(AText, Args) : AText;
  QString entry = ComHeader(ALevel);
  if (FDebugInfoAvailable && ALoc.line() > 0)
    entry += u'@' + qvLogger::RoutineName(ALoc.function_name()) + u',' + QString::number(ALoc.line());
  entry += QStringLiteral("> ") + text + QStringLiteral("\r\n");
  inner_write(entry);
}

void TqvLogger::rawWrite(const QByteArray& ABytes) {
  const int fd = FLogFileHandle >= 0 ? FLogFileHandle : STDERR_FILENO;
  const char* p = ABytes.constData();
  qsizetype left = ABytes.size();
  while (left > 0) {
    // write may accept only part of the bytes, so the loop advances by what was taken; a call
    // interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere better to report a failing log
    }
    p += n;
    left -= n;
  }
  // Syncing after each write keeps entries already logged if the system goes down soon after, at
  // the cost of a disk wait per entry.
  if (fd != STDERR_FILENO) ::fdatasync(fd);
}

void TqvLogger::inner_write(const QString& AEntry) {
  if (FLate) {
    // After the run-end entry: standard error only, never the log file.
    debugOutput(QStringLiteral("late log: ") + AEntry.trimmed());
    return;
  }
  std::unique_lock lock(FMonitor, std::defer_lock);
  // Bounds how long a caller waits behind a slow writer; after half a second the entry is diverted
  // to the debug output instead of the file.
  if (!lock.try_lock_for(std::chrono::milliseconds(500))) {
    debugOutput(QStringLiteral("TqvLogger.inner_write, TMonitor.Enter fail"));
    debugOutput(QStringLiteral("log lost: ") + AEntry);
    return;
  }
  rawWrite(AEntry.toUtf8());
}

void TqvLogger::Log(const QString& AMsgPatn, const TVarRecs& Args, TqvLogLevel AsLogLvevl, Loc ALoc) {
  WriteLog(AsLogLvevl, AMsgPatn, true, Args, ALoc);
}

void TqvLogger::Log(const QString& AMessage, TqvLogLevel AsLogLvevl, Loc ALoc) {
  WriteLog(AsLogLvevl, AMessage, false, {}, ALoc);
}

void TqvLogger::Error(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc) {
  WriteLog(TqvLogLevel::llError, AMsgPatn, true, Args, ALoc);
}

void TqvLogger::Error(const QString& AMessage, Loc ALoc) {
  WriteLog(TqvLogLevel::llError, AMessage, false, {}, ALoc);
}

// Returns the condition so the caller can branch on it; a failure is logged but neither throws nor
// stops the program.
bool TqvLogger::Assert(bool AAssert, const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc) {
  if (!AAssert) WriteLog(TqvLogLevel::llError, AMsgPatn, true, Args, ALoc);
  return AAssert;
}

bool TqvLogger::Assert(bool AAssert, const QString& AMessage, Loc ALoc) {
  if (!AAssert) WriteLog(TqvLogLevel::llError, AMessage, false, {}, ALoc);
  return AAssert;
}

void TqvLogger::Warning(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc) {
  // Levels are ordered llNone, llError, llWarning, llInfo: at llWarning this passes while Info is
  // dropped. Testing first also spares the formatting of a dropped entry.
  if (LogLevel() >= TqvLogLevel::llWarning) WriteLog(TqvLogLevel::llWarning, AMsgPatn, true, Args, ALoc);
}

void TqvLogger::Warning(const QString& AMessage, Loc ALoc) {
  if (LogLevel() >= TqvLogLevel::llWarning) WriteLog(TqvLogLevel::llWarning, AMessage, false, {}, ALoc);
}

void TqvLogger::Info(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc) {
  if (LogLevel() >= TqvLogLevel::llInfo) WriteLog(TqvLogLevel::llInfo, AMsgPatn, true, Args, ALoc);
}

void TqvLogger::Info(const QString& AMessage, Loc ALoc) {
  if (LogLevel() >= TqvLogLevel::llInfo) WriteLog(TqvLogLevel::llInfo, AMessage, false, {}, ALoc);
}

void TqvLogger::Exc(std::exception_ptr AExc, const QString& ACallerData, const TVarRecs& Args,
                    TqvLogLevel AsLogLvevl, Loc ALoc) {
  if (LogLevel() < AsLogLvevl) return;
  QString text;
  const QString caller = Format(ACallerData, Args);
  // The leading line break puts the caller data below the entry's header, and the trailing one
  // separates it from the report.
  if (!caller.isEmpty()) text = QStringLiteral("\r\n  CallerData: ") + caller + QStringLiteral("\r\n");
  text += qvLogger::GetAllExcMsg(AExc);
  WriteLog(AsLogLvevl, text, false, {}, ALoc);
}

// Passes ALoc on, so the entry names the original caller and not this overload.
void TqvLogger::Exc(std::exception_ptr AExc, Loc ALoc) {
  Exc(std::move(AExc), QString(), TVarRecs(), TqvLogLevel::llError, ALoc);
}

void TqvLogger::Obj(const void* AObj, const QString& AObjText, const QString& CallerData,
                    const TVarRecs& Args, TqvLogLevel AsLogLvevl, Loc ALoc) {
  if (LogLevel() < AsLogLvevl) return;
  // Addresses are written at full pointer width.
  QString text = Format(QStringLiteral("Object(0x%s): %s"),
                        {Format(QStringLiteral("%p"), {AObj}), AObjText});
  const QString caller = Format(CallerData, Args);
  if (!caller.isEmpty()) text += QStringLiteral("\r\n CallerData: ") + caller;
  WriteLog(AsLogLvevl, text, false, {}, ALoc);
}

void TqvLogger::ScanMM(const QString& ACallerData, const TVarRecs& Args, Loc ALoc) {
  const QString caller = Format(ACallerData, Args);
  // Empty caller data writes nothing; otherwise the entry is written whatever the log level.
  if (!caller.isEmpty()) WriteLog(TqvLogLevel::llInfo, QStringLiteral("ScanMM: ") + caller, false, {}, ALoc);
}
