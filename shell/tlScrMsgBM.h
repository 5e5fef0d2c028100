// TScrMsgBM: the online notices. Once per program start a worker thread ("ScrMsgUpdate")
// fetches the maker's notice list "ScrMsg.ini" and every notice package ("<name>.smp", a
// zip archive holding the notice's page "index.htm" and its files) that is missing or
// newer than the local copy, unpacks it into the notice's folder and records the list in
// the application ini ([MsgList], values enciphered). A timer on the main thread then
// shows the notices in turn in the main window's notice strip.
//
// Files: the downloads "AppData/Downloads" (the last list and every package) and the
// notices "AppData/ScrMsg/<name>/" in the program folder. The list and the packages come
// from outside: only plain notice names are used as folder names, only plain base names
// of entries are unpacked, and the list, a package and its unpacked total are bounded.
// The notice strip is a plain viewer: no script runs and a page loads nothing remote.
//
// The server's base address is [General] ScrMsgUrl of the application ini (an https
// address of the maker by default); a file is fetched from the base address, "/" and its
// name, with libcurl (redirects followed, cookies kept for the update).
//
// Threads: the worker does the network and file work; the application ini is read and
// written on the main thread only (qvThread::SafeSynchronize). Freeing the module asks
// the worker to stop (libcurl's progress callback aborts a transfer) and joins it.
#pragma once

#include "base/qvExc.h"
#include "bus/qvModule.h"
#include "system/qvCommUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <thread>

class QMainWindow;
class QTimer;
class QWebEngineView;

/// A notice list or package that the program refuses to use (a bad name or entry, a
/// size beyond its bound); the notice is skipped.
QV_EXCEPTION_CLASS(EScrMsgRefused, EqvException);
/// A transfer from the notice server failed (no network, no such host, no answer, an
/// error status): a normal state of a machine, not a fault of the program.
QV_EXCEPTION_CLASS(EScrMsgUnreachable, EqvException);

namespace tlScrMsg {

/// The largest notice list, package and unpacked package accepted, and the most entries.
constexpr std::int64_t kMaxListSize = 64 * 1024;
constexpr std::int64_t kMaxPackageSize = 16 * 1024 * 1024;
constexpr std::int64_t kMaxUnpackedSize = 64 * 1024 * 1024;
constexpr int kMaxPackageEntries = 1024;
constexpr int kMaxNameLength = 64;

/// One line of a notice list: the notice's name and its version text.
struct TMsgItem {
  QString Name;
  QString Ver;
};

/// A name that may name a notice folder: 1 to 64 letters, digits, "_", "-" or ".", not
/// starting with ".".
bool IsPlainNoticeName(const QString& AName);
/// The lines of [MsgList] in a downloaded notice list (UTF-8 ini text), in order; lines
/// whose name is not a plain notice name are left out and logged (warning). A list
/// above kMaxListSize raises EScrMsgRefused.
QList<TMsgItem> ParseMsgList(const QByteArray& AIniText);
/// Checks the package APackage (a zip file) and unpacks every entry into AFolder,
/// which is emptied (created) first. Refused with EScrMsgRefused before AFolder is
/// touched: an entry that is not a plain base name, or a link; more than
/// kMaxPackageEntries entries; declared sizes above kMaxUnpackedSize in total. A
/// broken archive raises the archive's own exception.
void UnpackPackage(const QString& APackage, const QString& AFolder);
/// The notice after ACurrent in ANames: the first after the last, the first when
/// ACurrent is not listed; empty for an empty list.
QString NextMsgName(const QStringList& ANames, const QString& ACurrent);

/// The notice strip of AForm (the view "ewbScrmsg" in the dock "twScrMsg" at the bottom),
/// made on first use: a plain viewer that runs no script and lets a page load nothing
/// but local files; a failed navigation is logged, never shown. Null, and no strip, when
/// the browser engine cannot start here.
QWebEngineView* PrepNoticeStrip(QMainWindow* AForm);
/// Shows the page AUrl in AForm's notice strip (nothing without a strip).
void ShowInStrip(QMainWindow* AForm, const QString& AUrl);

/// The downloads and notices folders of the program folder (created when missing).
QString DownloadsFolder();
QString NoticesFolder();

}  // namespace tlScrMsg

class TScrMsgBM : public TQuorvModule {
  Q_OBJECT
 public:
  /// Shows a notice page (a "file:" URL) in the notice strip.
  using TPageSink = std::function<void(const QString& AUrl)>;

  /// The rotation interval.
  static constexpr int kRotateIntervalMS = 180000;
  /// The wait before the update starts, so that the program's start is not slowed.
  static constexpr int kStartWaitMS = 5000;
  /// The longest wait for a connection.
  static constexpr int kConnectTimeoutMS = 10000;

  /// True: creates the module unless it exists; false: frees it (a failure is logged).
  static void InitScrMsgBM(bool ADoInit);
  /// The module while it lives.
  static TScrMsgBM* Instance();

  /// Creates the two folders and starts the update thread.
  explicit TScrMsgBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  /// Asks the update thread to stop and joins it.
  ~TScrMsgBM() override;

  /// Where pages go: null shows them in the main window's notice strip. For tests and
  /// for runs where the browser engine cannot start.
  static void SetPageSink(TPageSink ASink);
  /// The update thread's first wait (kStartWaitMS unless a test sets another; a negative
  /// value restores the default).
  static void SetStartWait(int AMS);

  /// The update thread has finished (the rotation timer is running).
  bool UpdateFinished() const { return FUpdateDone.load(); }
  /// The rotation timer.
  QTimer* RotationTimer() const { return tmrScrMsg; }
  /// One rotation step (the timer's): the next notice with a page is shown and becomes
  /// [General] CurMsg; notices without a page are logged and passed over.
  void tmrScrMsgTimer();

 private:
  /// The update thread's body.
  void thrUpdateExecute();
  /// Raises ETermExecpton when the program or this thread is stopping.
  void CheckTerm();
  /// Fetches ABaseName from the server into AFile, at most AMaxSize bytes; the file is
  /// removed unless the fetch succeeded.
  void Fetch(void* ACurl, const QString& ABaseName, const QString& AFile, std::int64_t AMaxSize);
  /// Waits ATotalMS in slices; false when asked to stop meanwhile.
  bool WaitSliced(int ATotalMS);
  void StopAndJoin();

  QString FBaseUrl;
  QTimer* tmrScrMsg = nullptr;
  TTermCheck FTermCheck;  // the worker's
  std::thread FThread;
  std::atomic<bool> FTerminate{false};
  std::atomic<bool> FUpdateDone{false};
  std::mutex FWaitLock;
  std::condition_variable FWaitCond;
};
