// The one log file of the process. Any thread may log: each entry is formatted
// outside the lock, then written and flushed as one write under the logger's own
// monitor (500 ms time-out; a line that cannot get the lock goes to the debug
// output after "log lost: "). A log file that cannot be opened does not stop the
// program: its lines go to standard error instead.
#pragma once

#include "base/qvVarRecHelper.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <source_location>

enum class TqvLogLevel : std::uint8_t { llNone, llError, llWarning, llInfo };

class TqvLoggerRef;
TqvLoggerRef logger();

class TqvLogger {
 public:
  using Loc = std::source_location;

  /// Opens (or starts) the log file; llNone is stored as llWarning; an empty name
  /// selects the default "<program folder>/tessaloon.log".
  explicit TqvLogger(TqvLogLevel ALogLevel = TqvLogLevel::llWarning, const QString& ALogFileName = {});
  ~TqvLogger();
  TqvLogger(const TqvLogger&) = delete;
  TqvLogger& operator=(const TqvLogger&) = delete;

  /// With true and no instance: creates it and writes the start-up line; with true
  /// and an instance: nothing; with false: detaches and frees the instance (its
  /// run-end entry is the last line of the run). From then until an explicit
  /// InitLogger(true), logger() hands out a late sink whose entries go to the debug
  /// output (standard error) only.
  static void InitLogger(bool ToInit, TqvLogLevel ALogLevel = TqvLogLevel::llNone);
  /// The sink of entries logged after the run ended.
  static TqvLogger& LateLogger();

  const QString& LogFileName() const { return FLogFileName; }
  TqvLogLevel LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
  void SetLogLevel(TqvLogLevel ALevel) { FLogLevel.store(ALevel, std::memory_order_relaxed); }
  /// Whether entries go to the file (false: the file could not be opened, or the run
  /// has ended; standard error).
  bool IsFileOpen() const { return FLogFileHandle >= 0; }

  // Writing. A pattern is formatted with its arguments; a message is written as is.
  void Log(const QString& AMsgPatn, const TVarRecs& Args, TqvLogLevel AsLogLvevl, Loc ALoc = Loc::current());
  void Log(const QString& AMessage, TqvLogLevel AsLogLvevl, Loc ALoc = Loc::current());
  void Error(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current());
  void Error(const QString& AMessage, Loc ALoc = Loc::current());
  bool Assert(bool AAssert, const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current());
  bool Assert(bool AAssert, const QString& AMessage, Loc ALoc = Loc::current());
  void Warning(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current());
  void Warning(const QString& AMessage, Loc ALoc = Loc::current());
  void Info(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current());
  void Info(const QString& AMessage, Loc ALoc = Loc::current());
  /// The exception report, after "\r\n  CallerData: ..." when caller data is given.
  void Exc(std::exception_ptr AExc, const QString& ACallerData, const TVarRecs& Args,
           TqvLogLevel AsLogLvevl = TqvLogLevel::llError, Loc ALoc = Loc::current());
  void Exc(std::exception_ptr AExc, Loc ALoc = Loc::current());
  /// "Object(0x...): <class>:<name>" and the caller data.
  void Obj(const void* AObj, const QString& AObjText, const QString& CallerData, const TVarRecs& Args,
           TqvLogLevel AsLogLvevl = TqvLogLevel::llInfo, Loc ALoc = Loc::current());
  /// Writes "ScanMM: " and the caller data when it is not empty; this build has no
  /// debug memory manager to scan.
  void ScanMM(const QString& ACallerData, const TVarRecs& Args, Loc ALoc = Loc::current());

  /// The logger's own monitor; held by other code only in tests.
  std::timed_mutex& Monitor() { return FMonitor; }

  /// Where lines that cannot be written go (standard error unless replaced).
  static void SetDebugOutput(std::function<void(const QString&)> AOutput);

 private:
  struct TLate {};
  explicit TqvLogger(TLate);
  void WriteLog(TqvLogLevel ALevel, const QString& AText, bool AFormat, const TVarRecs& Args,
                const Loc& ALoc);
  QString ComHeader(TqvLogLevel ALevel) const;
  void inner_write(const QString& AEntry);
  void rawWrite(const QByteArray& ABytes);

  friend class TqvLoggerRef;
  friend TqvLoggerRef logger();
  int FHolders = 0;  // TqvLoggerRefs that hold this logger (guarded by the creation lock)
  int FLogFileHandle = -1;
  QString FLogFileName;
  std::atomic<TqvLogLevel> FLogLevel;
  bool FDebugInfoAvailable = true;  // routine and line always come from std::source_location
  bool FLate = false;               // the late sink: no file, debug output only
  std::timed_mutex FMonitor;
};

/// What logger() hands out: the process's logger, held alive until the end of the
/// full expression that logs, so that shutdown (InitLogger(false)) never frees it
/// under a writer; shutdown waits for the holders. It forwards the logger's
/// methods and is not kept.
class TqvLoggerRef {
 public:
  using Loc = std::source_location;
  ~TqvLoggerRef();
  TqvLoggerRef(const TqvLoggerRef&) = delete;
  TqvLoggerRef& operator=(const TqvLoggerRef&) = delete;

  QString LogFileName() const { return FLogger->LogFileName(); }
  TqvLogLevel LogLevel() const { return FLogger->LogLevel(); }
  void SetLogLevel(TqvLogLevel ALevel) const { FLogger->SetLogLevel(ALevel); }
  bool IsFileOpen() const { return FLogger->IsFileOpen(); }
  void Log(const QString& AMsgPatn, const TVarRecs& Args, TqvLogLevel AsLogLvevl, Loc ALoc = Loc::current()) const {
    FLogger->Log(AMsgPatn, Args, AsLogLvevl, ALoc);
  }
  void Log(const QString& AMessage, TqvLogLevel AsLogLvevl, Loc ALoc = Loc::current()) const {
    FLogger->Log(AMessage, AsLogLvevl, ALoc);
  }
  void Error(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current()) const {
    FLogger->Error(AMsgPatn, Args, ALoc);
  }
  void Error(const QString& AMessage, Loc ALoc = Loc::current()) const { FLogger->Error(AMessage, ALoc); }
  bool Assert(bool AAssert, const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current()) const {
    return FLogger->Assert(AAssert, AMsgPatn, Args, ALoc);
  }
  bool Assert(bool AAssert, const QString& AMessage, Loc ALoc = Loc::current()) const {
    return FLogger->Assert(AAssert, AMessage, ALoc);
  }
  void Warning(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current()) const {
    FLogger->Warning(AMsgPatn, Args, ALoc);
  }
  void Warning(const QString& AMessage, Loc ALoc = Loc::current()) const { FLogger->Warning(AMessage, ALoc); }
  void Info(const QString& AMsgPatn, const TVarRecs& Args, Loc ALoc = Loc::current()) const {
    FLogger->Info(AMsgPatn, Args, ALoc);
  }
  void Info(const QString& AMessage, Loc ALoc = Loc::current()) const { FLogger->Info(AMessage, ALoc); }
  void Exc(std::exception_ptr AExc, const QString& ACallerData, const TVarRecs& Args,
           TqvLogLevel AsLogLvevl = TqvLogLevel::llError, Loc ALoc = Loc::current()) const {
    FLogger->Exc(std::move(AExc), ACallerData, Args, AsLogLvevl, ALoc);
  }
  void Exc(std::exception_ptr AExc, Loc ALoc = Loc::current()) const { FLogger->Exc(std::move(AExc), ALoc); }
  void Obj(const void* AObj, const QString& AObjText, const QString& CallerData, const TVarRecs& Args,
           TqvLogLevel AsLogLvevl = TqvLogLevel::llInfo, Loc ALoc = Loc::current()) const {
    FLogger->Obj(AObj, AObjText, CallerData, Args, AsLogLvevl, ALoc);
  }
  void ScanMM(const QString& ACallerData, const TVarRecs& Args, Loc ALoc = Loc::current()) const {
    FLogger->ScanMM(ACallerData, Args, ALoc);
  }

 private:
  friend TqvLoggerRef logger();
  TqvLoggerRef(TqvLogger* ALogger, bool AHeld) : FLogger(ALogger), FHeld(AHeld) {}
  TqvLogger* FLogger;
  bool FHeld;  // counted as a holder (the late sink, never freed, is not)
};

/// The process's logger; created on first use.
TqvLoggerRef logger();

namespace qvLogger {
QString EnumName(TqvLogLevel AValue);
/// The report of an exception and its chain of inner exceptions, outer first.
QString GetAllExcMsg(std::exception_ptr AExc);
/// "Class::method" of a compiler's function signature.
QString RoutineName(const char* AFunctionSignature);
}  // namespace qvLogger
