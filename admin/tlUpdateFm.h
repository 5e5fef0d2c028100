// TUpdateForm: the modal dialog "Check new version". On creation it starts one worker
// thread ("UpdateInfoDownload") that fetches the small version document of one product
// (the program, or another author's kenbase) with libcurl, then compares the published
// version with the caller's and shows the product name, both versions, the download
// address and, when the published one is newer, the release note.
//
// The document's address is the setting [General] VerInfoUrl of the application ini (a
// template whose "%s" takes the product GUID in braces, percent-encoded; an https address
// of the maker by default). Only http and https are fetched (redirects too), TLS is
// verified, the body is capped at 64 KiB and nothing fetched is ever run: the download
// address is only shown, and opened in the browser on request when it is a web address.
//
// Threads: the worker touches only libcurl and FVerInfo; progress lines reach the memo
// through qvThread::SafeSynchronize, and the finish runs on the main thread after the
// worker ended. Closing or destroying the dialog tells the worker to stop (the progress
// callback aborts the transfer; a connect time-out bounds the wait for a dead host) and
// joins it, serving its requests to the main thread meanwhile, before anything is freed.
#pragma once

#include "base/qvTypes.h"
#include "ui/qvForms.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TqvButton;

/// The caller's record: its version as shown ("V" major "." two-digit minor, then
/// anything) and the product's GUID.
struct TUpdateFormRec {
  QString LocalVer;
  TGuid ProdGuid;
};

/// What a version document says.
struct TVerInfo {
  QString ProdName;
  QString ProdVer;
  QString DownloadURL;
  /// The lines after the first line that is exactly "[ReleaseNote]".
  QStringList ReleaseNote;
};

class TUpdateForm : public TQuorvForm {
  Q_OBJECT
 public:
  /// The largest version document accepted.
  static constexpr int kMaxVerInfoSize = 64 * 1024;
  /// The longest wait for a connection.
  static constexpr int kConnectTimeoutMS = 10000;

  TUpdateForm(QWidget* AOwner, void* P2, void* P3);
  ~TUpdateForm() override;

  TUpdateFormRec& FormRec() const { return *static_cast<TUpdateFormRec*>(Param2()); }

  /// The document's address for AProdGuid: the setting's template (else the default)
  /// with "%s" replaced by the braced GUID, percent-encoded.
  static QString VerInfoUrl(const TGuid& AProdGuid);
  /// The document's text: by its byte-order mark, else UTF-8, else Windows-1252.
  static QString DecodeVerInfo(const QByteArray& ABytes);
  /// The names (any case, first line wins) and the release note of a document.
  static TVerInfo ParseVerInfo(const QString& AText);
  /// Both versions parse above 0 and the local one is smaller.
  static bool IsNewer(const QString& ALocalVer, const QString& APublishedVer);

  /// The worker has ended and its result is shown.
  bool Finished() const { return FFinished; }
  /// A worker thread exists (not yet joined).
  bool WorkerRunning() const { return FWorker.joinable(); }
  /// The address fetched.
  const QString& Url() const { return FUrl; }

  QLineEdit* edtProdName = nullptr;
  QLineEdit* edtLocalVer = nullptr;
  QLineEdit* edtNewVer = nullptr;
  QLineEdit* edtDownloadURL = nullptr;
  QPlainTextEdit* mmoInfo = nullptr;
  QLabel* lblInfo = nullptr;
  TqvButton* btnClose = nullptr;
  QAction* actBrowseTarget = nullptr;

 protected:
  void FormCreate() override;
  /// Stops and joins the worker first.
  void done(int AResult) override;

 private:
  void _Localize();
  /// The worker's body (worker thread).
  void thrDownloadExecute();
  void thrDownloadException(const std::exception_ptr& AExc);
  /// On the main thread once the worker ended.
  void thrDownloadFinishAll();
  /// The progress of the transfer (worker thread); false aborts it.
  bool IdHTTP1Work(std::int64_t ADownloaded);
  /// A chunk of the body (worker thread); false when the cap is exceeded.
  bool _Receive(const char* AData, std::size_t ASize);
  void _ParseVerInfo();
  /// Tells the worker to stop and joins it, serving its requests meanwhile.
  void _StopWorker();

  QString FUrl;
  QString FUserAgent;
  QByteArray FVerInfo;  // the worker's until it ended
  bool FOversize = false;  // worker only
  std::int64_t FReported = 0;  // worker only: the size last shown
  std::thread FWorker;
  std::atomic<bool> FTerminate{false};
  std::mutex FDoneLock;
  std::condition_variable FDoneCond;
  bool FWorkerDone = false;
  bool FFinished = false;
};
