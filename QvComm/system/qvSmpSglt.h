// One running instance per executable, and the process-wide exit code that decides
// how the program ends. The exit code is read by every thread without a lock (an
// atomic) and written on the main thread; once set it is never set back to 0.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace qvSmpSglt {

// Exit codes. The process's own exit status is unrelated: these do not fit in 8 bits.
constexpr std::int32_t ecRunning = 0;          // the program runs
constexpr std::int32_t ecClosing = 2537496;    // the notebase is being closed for an ordinary exit
constexpr std::int32_t ecForceExit = 4836735;  // leave without saving settings and caches
constexpr std::int32_t ecRestart = 8197462;    // at finalisation, start the program again
constexpr std::int32_t ecPostExitCmd = 1673948;  // at finalisation, run gPostExitCmd

/// The exit code.
extern std::atomic<std::int32_t> gQuorvExitCode;
/// The application id, computed by CheckSingleton.
extern QString gSingletonAppId;
/// The executable's full path, taken when the module is first used.
extern QString gAppExeName;
/// The program to run at the end (exit code ecPostExitCmd).
extern QString gPostExitCmd;
/// The parameters of the restart or of that program, as one command line; it is split
/// into arguments (quotes group, no shell, no variable expansion).
extern QString gPostExitParams;

/// Sets the exit code from 0 to ANewCode atomically; false (and nothing changed) when
/// another code is already set, so a restart or post-exit code stays.
bool SetExitCodeIfRunning(std::int32_t ANewCode);
/// Sets the exit code (not to 0).
void SetExitCode(std::int32_t ACode);

/// "QvSgltAppId_" + the signed decimal Hash32 of the UTF-16 bytes of "QvSgltAppId_"
/// joined to AAppName, or, when it is empty, to the lower-case executable path.
QString AppId(const QString& AAppName);
/// Whether AArgs (program name excluded) hold the switch "DelayStart": any letter
/// case, optionally after "-" or "/", optionally followed by "=" and a value.
bool HasDelayStartSwitch(const QStringList& AArgs);

/// The single-instance check; call on the main thread before any window exists.
/// True when this instance may run: it then holds the lock and answers wake-up
/// requests of later starts. A second start shows "This program is running now,
/// cannot be started repeatedly.\r\n\r\n  %s" (the executable path), asks the running
/// instance to show itself, tells the application to terminate and returns false.
/// A second call fails the assertion "Call CheckSingleton only one time".
bool CheckSingleton(const QString& AAppName = {});
/// The folder of the lock file and the wake-up socket (the user's runtime folder).
QString LockFolder();
/// What the running instance does when a later start asks it to show itself (the main
/// window shows and restores itself). Runs on the main thread.
void SetActivateHandler(std::function<void()> AHandler);

/// Tells the application to terminate (its event loop ends).
void TerminateApp();
/// Takes a TerminateApp back, for a host that runs the main window again in the same
/// process (the program itself never does).
void ResetTerminated();
/// On the main thread: the exit code is set or the application was told to terminate.
/// On any other thread: the exit code is set or the thread was asked to terminate (its
/// QThread interruption request, or the flag set with SetThreadTerminateFlag).
bool IsTerminated();
/// Registers the calling worker's own terminate flag (null to clear); the flag must
/// outlive the registration.
void SetThreadTerminateFlag(const std::atomic<bool>* AFlag);
/// Raises Exception "App is being terminated..." when the exit code is not 0.
void CheckAppIsRuning();

/// The module's end, after every module that depends on it: releases the lock (the
/// next instance may start), then with ecRestart starts the executable again with
/// gPostExitParams, with ecPostExitCmd runs gPostExitCmd with them (when set). A
/// failure is shown in an error box. Clears the module's texts; CheckSingleton may be
/// called again afterwards.
void Finalize();

}  // namespace qvSmpSglt
