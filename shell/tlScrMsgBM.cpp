/*
 * Downloads a list of notices and their packages on a worker thread, unpacks new versions into one
 * folder per notice, and shows the unpacked pages in turn from a main-thread timer. The
 * constructor starts the worker, and the worker starts the timer through a queued call once its
 * update has ended, successful or not. Both sides meet in the MsgList section of the application
 * ini and in the notices folder; the worker touches the ini only through SafeSynchronize. Because
 * the worker may be waiting for the main thread, StopAndJoin has to keep processing events until
 * it has finished.
 */
#include "tlScrMsgBM.h"

#include "base/qvAppDir.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/tlAppInfo.h"
#include "stores/qvStreams.h"
#include "stores/qvZipArchive.h"
#include "system/qvHttpClient.h"
#include "system/qvSmpSglt.h"
#include "system/qvThread.h"
#include "tlNotebaseBM.h"
#include "tlZorvikFm.h"
#include "ui/qvHtmlView.h"
#include "values/qvStrings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <pthread.h>

#include <chrono>
#include <memory>

namespace {

using qvMls::UIText;

const QString kMsgListSec = QStringLiteral("MsgList");
const QString kGeneralSec = QStringLiteral("General");
const QString kCurMsgKey = QStringLiteral("CurMsg");
const QString kBaseUrlKey = QStringLiteral("ScrMsgUrl");
const QString kListFile = QStringLiteral("ScrMsg.ini");
const QString kPackageExt = QStringLiteral(".smp");
const QString kPageFile = QStringLiteral("index.htm");
// The maker's notice server, fixed here once; [General] ScrMsgUrl may name another.
const QString kDefBaseUrl = QStringLiteral("https://zorvik.example/zorvik/ScrMsg");
const char* const kAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
// A transfer that moves less than a byte a second for this long has stalled.
constexpr long kStallSeconds = 60;

TScrMsgBM* gScrMsgBM = nullptr;
// While this function is empty, pages go to the strip in the main form; once set, it receives the
// page URL instead.
TScrMsgBM::TPageSink& PageSink() {
  static TScrMsgBM::TPageSink sink;
  return sink;
}
// Atomic because the worker reads it while SetStartWait may be called from another thread.
std::atomic<int> gStartWaitMS{TScrMsgBM::kStartWaitMS};

QString EnsureFolder(const QString& APath) {
  // mkpath also succeeds for a folder that exists, so the folder functions can be called at each
  // use and bring back a folder deleted meanwhile.
  QDir().mkpath(APath);
  return APath;
}

// An entry that may become a file directly in the notice's folder.
bool IsPlainBaseName(const QString& AName) {
  // Both separators are refused, so "sub/a.htm" does not pass. A lone dot would name the folder
  // itself.
  return TqvZipArchive::IsPlainEntryName(AName) && !AName.contains(u'/') && !AName.contains(u'\\') &&
         AName != QLatin1String(".");
}

}  // namespace

// ---------------------------------------------------------------------------
// The readers of what the server sends.

namespace tlScrMsg {

// An accepted name is used as it stands in a URL, a package file name and a folder name. The ASCII
// set leaves out separators and characters that need escaping, and refusing a leading dot excludes
// "." and "..".
bool IsPlainNoticeName(const QString& AName) {
  if (AName.isEmpty() || AName.size() > kMaxNameLength || AName.startsWith(u'.')) return false;
  for (const QChar c : AName) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
                    u == u'-' || u == u'.';
    if (!ok) return false;
  }
  return true;
}

QList<TMsgItem> ParseMsgList(const QByteArray& AIniText) {
  // An oversized list is refused as a whole before parsing, whereas a bad name further down costs
  // just its own line.
  if (AIniText.size() > kMaxListSize)
    throw EScrMsgRefused(Format(QStringLiteral("The scroll message list is larger than %d bytes"),
                                {static_cast<int>(kMaxListSize)}));
  TMemIniFileEx ini;
  ini.LoadFromBytes(AIniText, TIniEncoding::ieUTF8);
  QList<TMsgItem> items;
  QSet<QString> seen;
  for (const QString& line : ini.ReadSectionValues(kMsgListSec)) {
    // "intro=1.2" gives the name "intro" and the version "1.2"; a line without '=' is a name with
    // an empty version.
    const int eq = line.indexOf(u'=');
    const QString name = eq < 0 ? line : line.left(eq);
    if (!IsPlainNoticeName(name)) {
      // The name is shortened for the log because it comes from the server and may be very long.
      logger().Log(QStringLiteral("Scroll message name refused: %s"), {name.left(kMaxNameLength * 2)},
                   TqvLogLevel::llWarning);
      continue;
    }
    // Folder names differ in case where the ini's names do not: the first one counts.
    if (!seen.contains(name.toLower())) {
      seen.insert(name.toLower());
      items.append({name, eq < 0 ? QString() : line.mid(eq + 1)});
    }
  }
  return items;
}

// All entries are checked before the folder is touched, so a refused package leaves the previous
// notice as it was. A failure after that point can leave the folder missing or partly filled,
// which the caller answers by deleting the package.
void UnpackPackage(const QString& APackage, const QString& AFolder) {
  const std::unique_ptr<TqvZipArchive> zip = TqvZipArchive::CreateEx(APackage, true /*AForReading*/);
  const QStringList names = zip->EntryNames();
  const auto refuse = [&APackage](const QString& AWhy) {
    throw EScrMsgRefused(Format(QStringLiteral("Scroll message package refused: %s (%s)"), {APackage, AWhy}));
  };
  if (names.size() > kMaxPackageEntries) refuse(QStringLiteral("too many entries"));
  std::int64_t total = 0;
  for (const QString& name : names) {
    if (!IsPlainBaseName(name) || zip->EntryIsLink(name)) refuse(QStringLiteral("entry ") + name.left(200));
    const std::int64_t size = zip->EntrySize(name);
    // The size is compared with what is left of the limit, so the sum cannot overflow. With a
    // limit of 100 and a total of 70, an entry of 40 exceeds the remaining 30 and is refused.
    if (size < 0 || size > kMaxUnpackedSize - total) refuse(QStringLiteral("unpacked size too large"));
    total += size;
  }
  QDir folder(AFolder);
  // The old folder goes first so that files the new package no longer contains do not stay beside
  // the new ones.
  if (folder.exists() && !folder.removeRecursively())
    throw EqvException(Format(QStringLiteral("Cannot remove the folder %s"), {AFolder}));
  if (!QDir().mkpath(AFolder)) throw EqvException(Format(QStringLiteral("Cannot create the folder %s"), {AFolder}));
  for (const QString& name : names) {
    // The archive bounds each entry by the size it declares, so the total above holds.
    const std::unique_ptr<TFileStream> out = TFileStream::Create(AFolder + u'/' + name);
    zip->ExtractToStream(name, *out);
  }
}

QString NextMsgName(const QStringList& ANames, const QString& ACurrent) {
  if (ANames.isEmpty()) return {};
  const int at = ANames.indexOf(ACurrent);
  // With a, b and c, the current b gives c, and c wraps round to a. A current name that is no
  // longer listed also gives a.
  return at < 0 || at + 1 >= ANames.size() ? ANames.first() : ANames[at + 1];
}

QWebEngineView* PrepNoticeStrip(QMainWindow* AForm) {
  // The view is looked up by its object name, so repeated calls return the one created first.
  // Renaming it below without changing this lookup would add another dock at each call.
  auto* view = AForm->findChild<QWebEngineView*>(QStringLiteral("ewbScrmsg"));
  if (view != nullptr) return view;
  // An engine that cannot start would end the program; the reason is logged once.
  if (!qvHtml::WebEngineUnavailable().isEmpty()) return nullptr;
  auto* dock = new QDockWidget(AForm);
  dock->setObjectName(QStringLiteral("twScrMsg"));
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  // An empty widget in place of the title bar leaves the dock without a visible caption.
  dock->setTitleBarWidget(new QWidget(dock));
  view = new QWebEngineView(dock);
  view->setObjectName(QStringLiteral("ewbScrmsg"));
  qvHtml::SetAsPureHtmlViewer(*view);
  // The engine's own error page is switched off, so a failed load is reported through the log
  // handler below.
  view->page()->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  view->setAcceptDrops(false);
  view->setMinimumHeight(60);
  QObject::connect(view->page(), &QWebEnginePage::loadingChanged, view, [](const QWebEngineLoadingInfo& AInfo) {
    if (AInfo.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
    logger().Log(QStringLiteral("Scroll Message Navigate Error:URL=%s, Frame=%s, StatusCode=%s"),
                 {AInfo.url().toString(), QStringLiteral("main"), QString::number(AInfo.errorCode())},
                 TqvLogLevel::llError);
  });
  dock->setWidget(view);
  AForm->addDockWidget(Qt::BottomDockWidgetArea, dock);
  return view;
}

void ShowInStrip(QMainWindow* AForm, const QString& AUrl) {
  QWebEngineView* view = PrepNoticeStrip(AForm);
  if (!view) return;
  // A load still running is ended before the next page is requested.
  view->stop();
  view->setUrl(QUrl(AUrl));
}

QString DownloadsFolder() { return EnsureFolder(qvAppDir::ProgramFolder() + QStringLiteral("/AppData/Downloads")); }
QString NoticesFolder() { return EnsureFolder(qvAppDir::ProgramFolder() + QStringLiteral("/AppData/ScrMsg")); }

}  // namespace tlScrMsg

using namespace tlScrMsg;

// ---------------------------------------------------------------------------
// TScrMsgBM

void TScrMsgBM::InitScrMsgBM(bool ADoInit) {
  if (ADoInit) {
    // A repeated call for creation keeps the existing module and its running worker.
    if (!gScrMsgBM) gScrMsgBM = new TScrMsgBM;
    return;
  }
  if (!gScrMsgBM) return;
  TScrMsgBM* module = gScrMsgBM;
  // The pointer is cleared before the delete because the destructor processes events. Code run by
  // those events then gets null from Instance() and not an object being destroyed.
  gScrMsgBM = nullptr;
  try {
    delete module;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Free TScrMsgBM"), {}, TqvLogLevel::llError);
  }
}

TScrMsgBM* TScrMsgBM::Instance() { return gScrMsgBM; }

void TScrMsgBM::SetPageSink(TPageSink ASink) { PageSink() = std::move(ASink); }

// A negative value restores the default wait; zero lets the update begin at once.
void TScrMsgBM::SetStartWait(int AMS) { gStartWaitMS.store(AMS < 0 ? kStartWaitMS : AMS); }

TScrMsgBM::TScrMsgBM(QObject* AOwner, void* P2, void* P3) : TQuorvModule(AOwner, P2, P3) {
  setObjectName(QStringLiteral("ScrMsgBM"));
  tmrScrMsg = new QTimer(this);
  tmrScrMsg->setObjectName(QStringLiteral("tmrScrMsg"));
  tmrScrMsg->setInterval(kRotateIntervalMS);
  // The guard keeps an exception of the handler from travelling into Qt's event loop.
  connect(tmrScrMsg, &QTimer::timeout, this, [this] { qvExcBoundary::RunGuarded([this] { tmrScrMsgTimer(); }); });
  DownloadsFolder();
  NoticesFolder();
  {
    const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
    FBaseUrl = ini->ReadString(kGeneralSec, kBaseUrlKey).trimmed();
  }
  // Fetch puts its own slash between base and file name, so trailing ones are removed: "base//"
  // becomes "base".
  if (FBaseUrl.isEmpty()) FBaseUrl = kDefBaseUrl;
  while (FBaseUrl.endsWith(u'/')) FBaseUrl.chop(1);
  FTermCheck.SetAll(1);
  // libcurl's global set-up belongs before the thread that uses it. The worker also reads FBaseUrl
  // without a lock, which holds because the value is complete before the thread starts.
  TqvHttpClient::InitCurl();
  FThread = std::thread([this] {
    // Linux limits a thread name to 15 characters; this one has 12.
    pthread_setname_np(pthread_self(), "ScrMsgUpdate");
    // The termination poll reports this thread's stop as well as the program's.
    qvSmpSglt::SetThreadTerminateFlag(&FTerminate);
    qvExcBoundary::RunGuarded([this] {
      try {
        thrUpdateExecute();
      } catch (const EScrMsgUnreachable& e) {
        // Being offline is ordinary: one line, no stack, and no retry before the next start.
        logger().Log(QStringLiteral("Update Scroll message failed! %s"), {e.Message()}, TqvLogLevel::llWarning);
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("Update Scroll message failed!"), {},
                     TqvLogLevel::llError);
      }
    });
    // The registered flag is a member of this object, so the registration is withdrawn before the
    // thread ends.
    qvSmpSglt::SetThreadTerminateFlag(nullptr);
    {
      // The flag is set under the lock so that the change cannot fall between the waiter's test
      // and its sleep, where the notification would be lost.
      std::lock_guard<std::mutex> l(FWaitLock);
      FUpdateDone.store(true);
    }
    FWaitCond.notify_all();
    // The notices on disk rotate whether the update succeeded or not.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // A QTimer must be started in its own thread, hence the queued call. The flag is tested
          // again there because a stop may have been requested while the call was waiting in the
          // queue.
          if (!FTerminate.load()) tmrScrMsg->start();
        },
        Qt::QueuedConnection);
  });
}

TScrMsgBM::~TScrMsgBM() { StopAndJoin(); }

// Asks the worker to stop, serves its requests until it reports the end, then joins it. A second
// call finds no joinable thread and returns.
void TScrMsgBM::StopAndJoin() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> l(FWaitLock);
    // Setting the flag under FWaitLock makes sure a worker in WaitSliced either sees it in its
    // test or is woken by the notification.
    FTerminate.store(true);
  }
  FWaitCond.notify_all();
  for (;;) {
    {
      std::unique_lock<std::mutex> l(FWaitLock);
      // The wait is short and alternates with event processing. A plain join here could deadlock:
      // the worker would wait in SafeSynchronize for the main thread, and the main thread for the
      // worker. The lock is released before events are processed, so the worker can take it to
      // report its end.
      if (FWaitCond.wait_for(l, std::chrono::milliseconds(10), [this] { return FUpdateDone.load(); })) break;
    }
    // A worker blocked in a request to the main thread ends only once it is served.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
  }
  FThread.join();
  // The queued start may have run before the stop was requested, so the timer is stopped as well.
  tmrScrMsg->stop();
}

// True means that the whole time has passed, false that a stop ended the wait. With 0 the flag is
// tested once and the call returns directly.
bool TScrMsgBM::WaitSliced(int ATotalMS) {
  std::unique_lock<std::mutex> l(FWaitLock);
  return !FWaitCond.wait_for(l, std::chrono::milliseconds(ATotalMS), [this] { return FTerminate.load(); });
}

// Leaves the update by exception, so the steps in between need no result checks. It is called
// after each transfer and between the larger steps.
void TScrMsgBM::CheckTerm() {
  if (FTermCheck.CheckTerminated())
    throw ETermExecpton(Format(QStringLiteral("Thread(ID: %d) Terminated"), {qvThread::CurrentTID()}));
}

namespace {

// What one transfer writes: the file, its bound and whether the bound was passed.
struct TFetchSink {
  // The file belongs to Fetch, and the sink lives for one transfer. libcurl reports a callback
  // that took too little as a plain write error, so the two flags below record which cause it was.
  QFile* File = nullptr;
  std::int64_t MaxSize = 0;
  std::int64_t Received = 0;
  bool Oversize = false;
  bool WriteFailed = false;
};

}  // namespace

// Downloads one file and leaves it on disk only when it is complete. A local file error raises
// EInOutError, a passed size limit EScrMsgRefused, and other transfer failures EScrMsgUnreachable.
// The difference matters to thrUpdateExecute: a refusal skips one notice, the others end the
// update.
void TScrMsgBM::Fetch(void* ACurl, const QString& ABaseName, const QString& AFile, std::int64_t AMaxSize) {
  CURL* c = static_cast<CURL*>(ACurl);
  const QString url = FBaseUrl + u'/' + ABaseName;
  QFile out(AFile);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EInOutError(Format(QStringLiteral("Cannot create %s: %s"), {AFile, out.errorString()}), out.error());
  TFetchSink sink{&out, AMaxSize};
  char error[CURL_ERROR_SIZE] = {};
  const QByteArray urlBytes = url.toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
  // This option can reject a transfer by the length the server announces; the write callback
  // counts the bytes that really arrive, for answers that announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(AMaxSize));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Captureless lambdas: libcurl calls them as C functions, so nothing may escape them.
  curl_write_callback write = [](char* AData, size_t ASize, size_t ACount, void* ASink) -> size_t {
    auto* s = static_cast<TFetchSink*>(ASink);
    const auto n = static_cast<std::int64_t>(ASize * ACount);
    // With a limit of 1000 and 900 received, a block of 200 is more than the remaining 100.
    // Returning a count other than the one offered makes libcurl abort the transfer.
    if (n > s->MaxSize - s->Received) {
      s->Oversize = true;
      return 0;
    }
    s->Received += n;
    if (s->File->write(AData, n) != n) {
      s->WriteFailed = true;
      return 0;
    }
    return ASize * ACount;
  };
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  // The handle outlives this call's buffers.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  // QFile buffers writes, and close() ignores errors of its own flush. The explicit flush brings
  // out a failure such as a full disk, and the error text is taken before the file is closed.
  const bool flushed = out.flush();
  const QString writeError = out.errorString();
  out.close();
  const bool ok = rc == CURLE_OK && flushed && !sink.WriteFailed;
  // A partial package must not stay, because the update takes an existing package file as already
  // downloaded.
  if (!ok) QFile::remove(AFile);
  // The progress callback aborts the transfer once a stop is asked for.
  CheckTerm();
  // The specific causes are tested before the general one, since a failed write or a passed limit
  // also makes libcurl return an error.
  if (sink.WriteFailed || !flushed)
    throw EInOutError(Format(QStringLiteral("Cannot write %s: %s"), {AFile, writeError}), 0);
  if (sink.Oversize || rc == CURLE_FILESIZE_EXCEEDED)
    throw EScrMsgRefused(Format(QStringLiteral("%s is larger than %d bytes"), {url, static_cast<int>(AMaxSize)}));
  if (!ok)
    throw EScrMsgUnreachable(Format(QStringLiteral("Download of %s failed: %s (%s)"),
                              {url, QString::fromUtf8(curl_easy_strerror(rc)), QString::fromUtf8(error)}));
}

void TScrMsgBM::thrUpdateExecute() {
  // A stop during the start delay ends the update quietly, before a connection is opened.
  if (!WaitSliced(gStartWaitMS.load())) return;
  const TqvHttpClient client(kAccept, kConnectTimeoutMS);
  // One handle serves the list and all packages, so options set here apply to each transfer, and
  // connections can be reused.
  CURL* c = client.Handle();
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // Cookies live in this handle's memory for the update and are never written.
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  // The progress event asks the same termination poll, so that a transfer stops at once.
  curl_xferinfo_callback progress = [](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    return qvSmpSglt::IsTerminated() ? 1 : 0;
  };
  // libcurl calls the progress function only while NOPROGRESS is 0. A nonzero result aborts the
  // transfer, and Fetch then raises the termination through CheckTerm.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);

  const QString downloads = DownloadsFolder();
  const QString notices = NoticesFolder();
  const QString listFile = downloads + u'/' + kListFile;
  QFile::remove(listFile);
  Fetch(c, kListFile, listFile, kMaxListSize);
  logger().Log(QStringLiteral("scroll message file downloaded: %s"), {listFile}, TqvLogLevel::llInfo);
  CheckTerm();

  QByteArray listBytes;
  {
    QFile f(listFile);
    if (!f.open(QIODevice::ReadOnly))
      throw EInOutError(Format(QStringLiteral("Cannot read %s: %s"), {listFile, f.errorString()}), f.error());
    // One byte more than the limit is read so that ParseMsgList can recognize an oversized file;
    // reading exactly the limit would pass a cut list as a valid one.
    listBytes = f.read(kMaxListSize + 1);
  }
  const QList<TMsgItem> remote = ParseMsgList(listBytes);

  // The local list, by name (the ini's names compare without case).
  QHash<QString, QString> local;
  // The names keep their spelling here for the folder removal below, while the hash uses
  // lower-case keys for comparing.
  QStringList localNames;
  // The block fills locals of this function by reference, so the call must not return before the
  // block has run.
  qvThread::SafeSynchronize([&] {
    const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
    const std::unique_ptr<TStringList> lines = TNotebaseBM::IniReadSecValues(ini.get(), kMsgListSec, true);
    for (int i = 0; i < lines->Count(); ++i) {
      const QString line = (*lines)[i];
      const int eq = line.indexOf(u'=');
      const QString name = eq < 0 ? line : line.left(eq);
      localNames << name;
      local.insert(name.toLower(), eq < 0 ? QString() : line.mid(eq + 1));
    }
  });
  CheckTerm();

  bool changed = false;
  QSet<QString> remoteNames;
  QSet<QString> refused;
  for (const TMsgItem& item : remote) {
    remoteNames.insert(item.Name.toLower());
    const int remoteVer = TTessaloon::VerStrToVer(item.Ver);
    const auto known = local.constFind(item.Name.toLower());
    // A notice that is not in the local list counts as version 0.
    const int localVer = known == local.constEnd() ? 0 : TTessaloon::VerStrToVer(*known);
    const QString package = downloads + u'/' + item.Name + kPackageExt;
    // A package is fetched when its file is absent or the server's version is higher. Local 3
    // against remote 5 fetches; local 5 against remote 5 fetches only if the file is gone.
    if (!QFileInfo::exists(package) || localVer < remoteVer) {
      QFile::remove(package);
      try {
        Fetch(c, item.Name + kPackageExt, package, kMaxPackageSize);
        logger().Log(QStringLiteral("scroll message file downloaded: %s"), {package}, TqvLogLevel::llInfo);
        try {
          UnpackPackage(package, notices + u'/' + item.Name);
        } catch (...) {
          // A package that breaks while unpacking leaves the notice half-written: without
          // the package it is fetched again next time even at an unchanged version.
          QFile::remove(package);
          // Passed on, a refusal reaches the handler below and the loop goes on with the next
          // notice; another exception ends the whole update before the ini is rewritten.
          throw;
        }
        logger().Log(QStringLiteral("Scroll message updated: %s"), {item.Name}, TqvLogLevel::llInfo);
        // A repeated download at an unchanged version does not count as a change, so it alone does
        // not cause the ini to be rewritten.
        changed = changed || localVer < remoteVer;
      } catch (const EScrMsgRefused&) {
        // The notice keeps what it had; without its package it is fetched again next time.
        logger().Exc(std::current_exception(), QStringLiteral("Scroll message skipped: %s"), {item.Name},
                     TqvLogLevel::llWarning);
        QFile::remove(package);
        refused.insert(item.Name.toLower());
      }
    }
    CheckTerm();
  }

  for (const QString& name : localNames) {
    // The local names come from the ini and are checked again before they enter a path. A name
    // such as ".." would otherwise direct the recursive removal at the parent folder.
    if (remoteNames.contains(name.toLower()) || !IsPlainNoticeName(name)) continue;
    // The downloaded package stays.
    QDir(notices + u'/' + name).removeRecursively();
  }

  if (!changed) return;
  qvThread::SafeSynchronize([&] {
    const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
    // The section is rebuilt from the server's list, so names that are no longer offered disappear
    // from the rotation.
    ini->EraseSection(kMsgListSec);
    for (const TMsgItem& item : remote) {
      QString ver = item.Ver;
      if (refused.contains(item.Name.toLower())) {
        // A refused notice is recorded as what is on disk: its old version, or nothing.
        const auto known = local.constFind(item.Name.toLower());
        // A refused newcomer is left out. A refused update from 3 to 4 is recorded as 3, so the
        // next run again finds 3 below 4 and fetches it.
        if (known == local.constEnd()) continue;
        ver = *known;
      }
      TNotebaseBM::IniWriteString(ini.get(), kMsgListSec, item.Name, ver, true /*EnBase64*/);
    }
    ini->SafeUpdateFile();
  });
}

// Picks the next notice that has a page, remembers it and shows it. The ini object is released at
// the end of the inner block, before the page is displayed.
void TScrMsgBM::tmrScrMsgTimer() {
  QString page;
  QString name;
  {
    const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
    QStringList names;
    for (const QString& n : ini->ReadSection(kMsgListSec))
      if (IsPlainNoticeName(n)) names << n;
    if (names.isEmpty()) return;
    // The last notice shown is kept in the ini, so the rotation continues from there after a
    // restart.
    name = ini->ReadString(kGeneralSec, kCurMsgKey);
    const QString notices = NoticesFolder();
    // A notice without its page is passed over, so that one broken notice does not
    // hold up the others.
    for (int i = 0; i < names.size() && page.isEmpty(); ++i) {
      // With a, b and c, current a and no page for b, the first round tries b and the second takes
      // c. There are at most as many rounds as names, so a current notice in the list is itself
      // tried last.
      name = NextMsgName(names, name);
      const QString candidate = notices + u'/' + name + u'/' + kPageFile;
      if (QFileInfo(candidate).isFile())
        page = candidate;
      else
        logger().Log(UIText(STR_FileNotExists), {candidate}, TqvLogLevel::llWarning);
    }
    // When no notice has a page, the stored name stays as it was.
    if (page.isEmpty()) return;
    ini->WriteString(kGeneralSec, kCurMsgKey, name);
    ini->SafeUpdateFile();
  }
  const QString url = QUrl::fromLocalFile(page).toString();
  // The new name is already saved at this point, so a page that fails to show is not repeated at
  // the next tick; the rotation moves on. Without a sink and without a main form nothing is
  // displayed.
  try {
    if (PageSink())
      PageSink()(url);
    else if (TZorvikForm* form = gZorvikForm())
      ShowInStrip(form, url);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Show Scroll message failed: %s"), {page},
                 TqvLogLevel::llError);
  }
}
