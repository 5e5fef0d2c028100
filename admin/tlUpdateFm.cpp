/*
 * Shows a dialog that downloads a small version document on a worker thread and compares the
 * published version with the local one. FormCreate starts the worker, which collects the bytes in
 * FVerInfo and then queues thrDownloadFinishAll to the main thread; only after joining the worker
 * there are the bytes parsed and shown. FTerminate is the shared stop signal: closing or
 * destroying the form sets it and waits for the worker, because the worker uses the form
 * throughout. A failed download is passed on as an empty FVerInfo.
 */
#include "tlUpdateFm.h"

#include <QAction>
#include <QCoreApplication>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <curl/curl.h>
#include <pthread.h>

#include <chrono>
#include <memory>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/tlAppInfo.h"
#include "system/qvCommUtils.h"
#include "system/qvHttpClient.h"
#include "system/qvSmpSglt.h"
#include "system/qvThread.h"
#include "tlNotebaseBM.h"
#include "ui/qvButtons.h"

namespace {

using qvMls::UIText;

// The maker's address of the version documents, fixed here once; [General] VerInfoUrl of
// the application ini may name another.
const QString kDefVerInfoUrl = QStringLiteral("https://zorvik.example/zorvik/vi/%s.txt");
const char* const kAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const QString kReleaseNoteMark = QStringLiteral("[ReleaseNote]");
// A download that takes longer than this has stalled.
constexpr long kTransferTimeoutMS = 60000;

}  // namespace

TUpdateForm::TUpdateForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("UpdateForm"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto edit = [this, form](const char* AName) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(AName));
    e->setReadOnly(true);
    auto* l = new QLabel(this);
    // _Localize finds the label by this name, "lbl" plus the edit's name, so both places must
    // change together.
    l->setObjectName(QStringLiteral("lbl") + e->objectName());
    l->setBuddy(e);
    form->addRow(l, e);
    return e;
  };
  edtProdName = edit("edtProdName");
  edtLocalVer = edit("edtLocalVer");
  edtNewVer = edit("edtNewVer");
  edtDownloadURL = edit("edtDownloadURL");
  actBrowseTarget = new QAction(this);
  actBrowseTarget->setObjectName(QStringLiteral("actBrowseTarget"));
  actBrowseTarget->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  // The address comes over the network: only a web page is opened.
  connect(actBrowseTarget, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { TCU::TryOpenWebPage(edtDownloadURL->text()); }); });
  edtDownloadURL->addAction(actBrowseTarget, QLineEdit::TrailingPosition);
  top->addLayout(form);
  lblInfo = new QLabel(this);
  lblInfo->setObjectName(QStringLiteral("lblInfo"));
  top->addWidget(lblInfo);
  mmoInfo = new QPlainTextEdit(this);
  mmoInfo->setObjectName(QStringLiteral("mmoInfo"));
  mmoInfo->setReadOnly(true);
  top->addWidget(mmoInfo, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnClose = new TqvButton(this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setDefault(true);
  buttons->addWidget(btnClose);
  top->addLayout(buttons);
  // Closing runs through done, which stops the worker before the dialog ends.
  connect(btnClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
  resize(520, 420);
}

// The worker captured this form, and destroying a std::thread that is still joinable ends the
// program, so it is joined first.
TUpdateForm::~TUpdateForm() { _StopWorker(); }

void TUpdateForm::_Localize() {
  setWindowTitle(UIText(STR_UP_Caption));
  const struct {
    QLineEdit* Edit;
    int Text;
  } labels[] = {{edtProdName, STR_UP_ProductName},
                {edtLocalVer, STR_UP_CurrentVersion},
                {edtNewVer, STR_UP_NewerVersion},
                {edtDownloadURL, STR_UP_DownloadURL}};
  for (const auto& l : labels)
    findChild<QLabel*>(QStringLiteral("lbl") + l.Edit->objectName())->setText(UIText(l.Text));
  actBrowseTarget->setText(UIText(STR_UP_BrowserTarget));
  actBrowseTarget->setToolTip(UIText(STR_UP_OpenWebSite));
  btnClose->setText(UIText(STR_UP_Close));
}

// ---- The document.

QString TUpdateForm::VerInfoUrl(const TGuid& AProdGuid) {
  QString url = qvIniFiles::IniReadString(TNotebaseBM::AppIniFileName(), QStringLiteral("General"),
                                          QStringLiteral("VerInfoUrl"))
                    .trimmed();
  if (url.isEmpty()) url = kDefVerInfoUrl;
  // An address from the ini without "%s" is used unchanged, with no product id in it.
  return url.replace(QStringLiteral("%s"), QString::fromLatin1(QUrl::toPercentEncoding(qvTypes::ToString(AProdGuid))));
}

QString TUpdateForm::DecodeVerInfo(const QByteArray& ABytes) {
  TIniEncoding encoding = TIniEncoding::ieNone;
  return qvIniFiles::DecodeIniText(ABytes, encoding);
}

// Reads "key=value" lines up to the release note mark and takes what follows the mark as it is.
// Lines without "=" and unknown keys are skipped, and a missing key leaves its field empty. The
// value starts after the first "=", so "ProdVer = a=b" gives "a=b".
TVerInfo TUpdateForm::ParseVerInfo(const QString& AText) {
  TVerInfo info;
  bool name = false, ver = false, url = false;
  // CR LF is replaced first; otherwise each pair would become two line feeds and put blank lines
  // into the release note.
  const QStringList lines = QString(AText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                .replace(u'\r', u'\n')
                                .split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    // The mark must be the whole line, in this exact case and without surrounding spaces.
    if (line == kReleaseNoteMark) {
      info.ReleaseNote = lines.mid(i + 1);
      // A final line break ends the last line; it does not begin another.
      if (!info.ReleaseNote.isEmpty() && info.ReleaseNote.last().isEmpty()) info.ReleaseNote.removeLast();
      break;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    auto take = [&](const char* AName, bool& ATaken, QString& AField) {
      // The first line with a key wins, even when its value is empty.
      if (ATaken || key.compare(QLatin1String(AName), Qt::CaseInsensitive) != 0) return;
      ATaken = true;
      AField = value;
    };
    take("ProdName", name, info.ProdName);
    take("ProdVer", ver, info.ProdVer);
    take("DownloadURL", url, info.DownloadURL);
  }
  return info;
}

bool TUpdateForm::IsNewer(const QString& ALocalVer, const QString& APublishedVer) {
  const int local = TTessaloon::VerStrToVer(ALocalVer);
  const int published = TTessaloon::VerStrToVer(APublishedVer);
  // A version that converts to zero or less on either side counts as not comparable, so no update
  // is announced.
  return local > 0 && published > 0 && local < published;
}

// ---- Creation and the end.

void TUpdateForm::FormCreate() {
  _Localize();
  // The address and user agent are set before the thread starts, so the worker can read them
  // without a lock.
  FUrl = VerInfoUrl(FormRec().ProdGuid);
  FUserAgent = TqvHttpClient::ProgramUserAgent();
  TqvHttpClient::InitCurl();
  FTerminate.store(false);
  FWorker = std::thread([this] {
    // Linux limits a thread name to 15 characters and refuses a longer one, so this becomes
    // "UpdateInfoDownl".
    pthread_setname_np(pthread_self(), QByteArrayLiteral("UpdateInfoDownload").left(15).constData());
    qvSmpSglt::SetThreadTerminateFlag(&FTerminate);
    // An exception leaving the thread function would end the whole program.
    try {
      thrDownloadExecute();
    } catch (...) {
      thrDownloadException(std::current_exception());
    }
    qvSmpSglt::SetThreadTerminateFlag(nullptr);
    {
      // The flag changes under the lock that _StopWorker holds while testing it, so the wake-up
      // cannot fall between its test and its wait.
      std::lock_guard<std::mutex> l(FDoneLock);
      FWorkerDone = true;
    }
    FDoneCond.notify_all();
    // Dropped with the form when it is gone; the form joins this thread before it goes.
    QMetaObject::invokeMethod(this, [this] { thrDownloadFinishAll(); }, Qt::QueuedConnection);
  });
}

void TUpdateForm::done(int AResult) {
  _StopWorker();
  TQuorvForm::done(AResult);
}

// Asks the worker to stop and returns once it is joined; without a running worker it does nothing.
// The wait alternates 10 ms slices with event processing, so done may be entered again from inside
// the loop. FWorkerDone stays true after the worker's end, which lets both the inner and the outer
// wait finish.
void TUpdateForm::_StopWorker() {
  if (!FWorker.joinable()) return;
  FTerminate.store(true);
  for (;;) {
    {
      std::unique_lock<std::mutex> l(FDoneLock);
      if (FDoneCond.wait_for(l, std::chrono::milliseconds(10), [this] { return FWorkerDone; })) break;
    }
    // A worker blocked in a request to the main thread ends only once it is served.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // A close while this one waited may have joined it already.
  if (FWorker.joinable()) FWorker.join();
}

// ---- The worker.

void TUpdateForm::thrDownloadExecute() {
  const TqvHttpClient client(kAccept, kConnectTimeoutMS, FUserAgent);
  char error[CURL_ERROR_SIZE] = {};
  const QByteArray url = FUrl.toUtf8();
  CURL* c = client.Handle();
  TqvHttpClient::SetUrl(c, url);
  // This bounds the whole transfer; the client's own timeout covers only the connecting.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTransferTimeoutMS);
  // This refuses a document by the size the server announces; _Receive counts the bytes that
  // really arrive, for a server that announces none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxVerInfoSize));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Captureless lambdas: libcurl calls them as C functions, so nothing may escape them.
  curl_write_callback write = [](char* AData, size_t ASize, size_t ACount, void* AForm) -> size_t {
    try {
      // Returning fewer bytes than were offered makes libcurl abort the transfer.
      return static_cast<TUpdateForm*>(AForm)->_Receive(AData, ASize * ACount) ? ASize * ACount : 0;
    } catch (...) {
      return 0;
    }
  };
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_xferinfo_callback progress = [](void* AForm, curl_off_t, curl_off_t ANow, curl_off_t, curl_off_t) -> int {
    try {
      // A non-zero result aborts the transfer; this is how a stop request reaches a running
      // download.
      return static_cast<TUpdateForm*>(AForm)->IdHTTP1Work(static_cast<std::int64_t>(ANow)) ? 0 : 1;
    } catch (...) {
      return 1;
    }
  };
  // libcurl leaves the progress callback uncalled unless this option is switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);

  const CURLcode rc = curl_easy_perform(c);
  // The order of these checks matters: a stop and an oversize document both also surface as a
  // failed rc, and would otherwise be reported as an ordinary download error.
  if (FTerminate.load())
    throw ETermExecpton(Format(QStringLiteral("Thread(ID: %d) Terminated"), {qvThread::CurrentTID()}));
  if (FOversize || rc == CURLE_FILESIZE_EXCEEDED)
    throw EqvException(Format(QStringLiteral("The version information at %s is larger than %d bytes"),
                              {FUrl, kMaxVerInfoSize}));
  if (rc != CURLE_OK)
    throw EqvException(Format(QStringLiteral("Download of the version information failed: %s (%s) %s"),
                              {QString::fromUtf8(curl_easy_strerror(rc)), QString::fromUtf8(error), FUrl}));
}

bool TUpdateForm::_Receive(const char* AData, std::size_t ASize) {
  // Testing before appending keeps FVerInfo within kMaxVerInfoSize; a document of exactly that
  // size is accepted.
  if (FVerInfo.size() + static_cast<qsizetype>(ASize) > kMaxVerInfoSize) {
    FOversize = true;
    return false;
  }
  FVerInfo.append(AData, static_cast<qsizetype>(ASize));
  return true;
}

bool TUpdateForm::IdHTTP1Work(std::int64_t ADownloaded) {
  if (FTerminate.load()) return false;
  // libcurl also calls this when nothing new has arrived; only a grown count adds a line to the
  // memo.
  if (ADownloaded <= FReported) return true;
  FReported = ADownloaded;
  const QString line = Format(UIText(STR_UP_Downloaded), {TCU::GetSizeDesc(ADownloaded)});
  qvThread::SafeSynchronize([this, line] {
    // A dialog that is closing shows nothing more.
    if (!FTerminate.load()) mmoInfo->appendPlainText(line);
  });
  // The stop flag is read again because the form may have begun closing while the main thread
  // handled the line.
  return !FTerminate.load();
}

// Clearing the bytes marks the failure: thrDownloadFinishAll then takes its failure branch, and a
// half-received document is not parsed.
void TUpdateForm::thrDownloadException(const std::exception_ptr& AExc) {
  // The dialog shows the failure line with the host; the cause goes to the log.
  FVerInfo.clear();
  logger().Exc(AExc, QStringLiteral("TUpdateForm.thrDownloadException"), {}, TqvLogLevel::llError);
}

// ---- The finish (main thread).

void TUpdateForm::thrDownloadFinishAll() {
  // After a stop request _StopWorker does the joining, and the controls are left alone.
  if (FTerminate.load()) return;
  if (FWorker.joinable()) FWorker.join();  // it has ended: this was its last step
  FFinished = true;
  // An empty document from the server is shown the same way as a failed download.
  if (FVerInfo.isEmpty()) {
    mmoInfo->appendPlainText(QStringLiteral("  "));
    mmoInfo->appendPlainText(Format(UIText(STR_UP_AccessFailed), {QUrl(FUrl).host()}));
    return;
  }
  _ParseVerInfo();
  lblInfo->setText(UIText(STR_UP_ReleaseNote));
}

void TUpdateForm::_ParseVerInfo() {
  const TVerInfo info = ParseVerInfo(DecodeVerInfo(FVerInfo));
  const QString local = FormRec().LocalVer;
  edtProdName->setText(info.ProdName);
  edtLocalVer->setText(local);
  edtNewVer->setText(info.ProdVer);
  edtDownloadURL->setText(info.DownloadURL);
  // The download progress lines make way for the result.
  mmoInfo->clear();
  QFont font = edtNewVer->font();
  QPalette palette = edtNewVer->palette();
  if (IsNewer(local, info.ProdVer)) {
    font.setBold(true);
    palette.setColor(QPalette::Text, Qt::red);
    // The release note appears only for a newer version; otherwise the memo says that the local
    // one is the latest.
    if (!info.ReleaseNote.isEmpty()) mmoInfo->appendPlainText(info.ReleaseNote.join(u'\n'));
  } else {
    font.setBold(false);
    palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
    // Two empty lines, then the text (the memo is empty: no line break before them).
    mmoInfo->appendPlainText(QStringLiteral("\n\n    ") + UIText(STR_UP_Latest));
  }
  edtNewVer->setFont(font);
  edtNewVer->setPalette(palette);
}
