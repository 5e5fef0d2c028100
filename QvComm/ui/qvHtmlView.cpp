/*
 * Decides whether the browser engine can start, restricts views to local content without scripts,
 * and writes web archives and picture pages. The start check runs once and its answer is kept; it
 * can also switch the engine's sandbox off, which in turn decides what a page being archived may
 * load. Archiving loads a page off screen, then saves it through the profile's download signal,
 * and both steps wait in a local event loop with a time limit. Failures to load or save reach the
 * caller as ECreateMhtException.
 */
#include "ui/qvHtmlView.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "system/qvCommUtils.h"
#include "system/qvLongWork.h"
#include "ui/qvProgDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <unistd.h>

// Decides by the scheme alone. An empty scheme, as in a relative or empty URL, counts as local.
bool TLocalOnlyInterceptor::IsLocalUrl(const QUrl& AUrl) {
  const QString scheme = AUrl.scheme().toLower();
  return scheme == QLatin1String("file") || scheme == QLatin1String("data") || scheme == QLatin1String("about") ||
         scheme == QLatin1String("blob") || scheme == QLatin1String("qrc") || scheme.isEmpty();
}

// With FOnlyForLocalPages set, a remote page may fetch remote parts while a local page with a
// remote picture has that request blocked. With it clear, a request to a non-local URL is blocked
// whichever page makes it.
void TLocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& AInfo) {
  if (FOnlyForLocalPages && !IsLocalUrl(AInfo.firstPartyUrl())) return;
  if (!IsLocalUrl(AInfo.requestUrl())) AInfo.block(true);
}

namespace qvHtml {

namespace {

// An unset or empty variable and the value "0" leave the sandbox on; another value, or the flag
// anywhere in the engine's flags, turns it off.
bool EnvTurnsSandboxOff() {
  const QByteArray off = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  return (!off.isEmpty() && off != "0") || qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
}

// The first existing file among ACandidates, empty for none.
QString FirstFile(const QStringList& ACandidates) {
  for (const QString& c : ACandidates)
    if (!c.isEmpty() && QFileInfo(c).isFile()) return c;
  return {};
}

// What ends the engine's start with the process, checked before the start.
QString RealWebEngineCheck() {
  // Chromium refuses to run as root with its sandbox on. The variable only works when set before
  // the engine starts, so this check has to come before the first view or page is made.
  if (::geteuid() == 0 && !EnvTurnsSandboxOff()) {
    // The engine's own switch, read when it starts; the views then show local pages only.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    logger().Log(QStringLiteral("Running as root: the web views start without the browser sandbox and show local "
                                "pages only"),
                 {}, TqvLogLevel::llWarning);
  }
  const QString libexec = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath);
  // A helper path given by the environment is the sole candidate: if it names no file, the check
  // fails instead of trying the usual places.
  const QString helper = qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH")
                             ? FirstFile({qEnvironmentVariable("QTWEBENGINEPROCESS_PATH")})
                             : FirstFile({libexec + QStringLiteral("/QtWebEngineProcess"),
                                          QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess")});
  if (helper.isEmpty())
    return Format(qvMls::UIText(STR_WebEngineNoHelper), {QStringLiteral("QtWebEngineProcess")});
  const QString data = QLibraryInfo::path(QLibraryInfo::DataPath);
  const QString resources = FirstFile({qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH") +
                                           QStringLiteral("/qtwebengine_resources.pak"),
                                       data + QStringLiteral("/resources/qtwebengine_resources.pak"),
                                       QCoreApplication::applicationDirPath() + QStringLiteral("/qtwebengine_resources.pak")});
  if (resources.isEmpty())
    return Format(qvMls::UIText(STR_WebEngineNoResources), {QStringLiteral("qtwebengine_resources.pak")});
  return {};
}

// An empty function means that RealWebEngineCheck is used.
std::function<QString()>& WebEngineCheck() {
  static std::function<QString()> check;
  return check;
}

// Has three states: no value when the check has not run, an empty string when the engine can
// start, and otherwise the reason why it cannot.
std::optional<QString>& SettledReason() {
  static std::optional<QString> reason;
  return reason;
}

}  // namespace

QString WebEngineUnavailable() {
  std::optional<QString>& reason = SettledReason();
  // The first answer stands until SetWebEngineCheck clears it, so the warning is logged once and
  // files installed later are not noticed.
  if (!reason) {
    reason = WebEngineCheck() ? WebEngineCheck()() : RealWebEngineCheck();
    if (!reason->isEmpty())
      logger().Log(QStringLiteral("The browser engine cannot start: %s"), {*reason}, TqvLogLevel::llWarning);
  }
  return *reason;
}

bool WebSandboxOff() { return EnvTurnsSandboxOff(); }

void SetWebEngineCheck(std::function<QString()> ACheck) {
  WebEngineCheck() = std::move(ACheck);
  SettledReason().reset();
}

// Shared by the viewers and the archiving page. As scripts are off, content that a page builds by
// script is missing from its archive too.
void ApplyPureSettings(QWebEngineSettings& s) {
  s.setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  s.setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s.setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s.setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s.setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s.setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s.setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s.setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);  // the picture page shows a file
  s.setAttribute(QWebEngineSettings::AutoLoadImages, true);
  s.setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s.setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  s.setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  s.setAttribute(QWebEngineSettings::WebGLEnabled, false);
  s.setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s.setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s.setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
}

// Settings and interceptor belong to the view's current page, so a page given to the view later
// needs this call again.
void SetAsPureHtmlViewer(QWebEngineView& AWB) {
  QWebEnginePage* page = AWB.page();
  ApplyPureSettings(*page->settings());
  AWB.setContextMenuPolicy(Qt::NoContextMenu);
  page->setAudioMuted(true);
  // The page owns its interceptor; a second call replaces it.
  for (auto* old : page->findChildren<TLocalOnlyInterceptor*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  page->setUrlRequestInterceptor(new TLocalOnlyInterceptor(false /*AOnlyForLocalPages*/, page));
}

void ClearBrowser(QWebEngineView* AWB) {
  if (!AWB) return;
  AWB->stop();
  AWB->setUrl(QUrl(QStringLiteral("about:blank")));
}

namespace {

/// Runs AStart, then the event loop until ADone is set or ATimeoutMs pass; false on time-out.
template <class F>
bool waitFor(const F& AStart, bool& ADone, QEventLoop& ALoop, int ATimeoutMs) {
  QTimer timer;
  timer.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&timer, &QTimer::timeout, &ALoop, [&] {
    timedOut = true;
    ALoop.quit();
  });
  timer.start(ATimeoutMs);
  AStart();
  // Inside a long work (an import) the user's input waits, as in its progress steps.
  const bool quiet = TqvLongWork::Active() && !TqvProgressDialog::GetDlgVisible();
  // A start that finished at once has already called quit(), which has no effect on a loop not yet
  // running; entering the loop then would wait out the whole time limit.
  if (!ADone) ALoop.exec(quiet ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
  // True only says that the time did not run out. Callers also test their own success flag, which
  // starts as false.
  return !timedOut;
}

}  // namespace

void CreateMhtFile(const QString& AURL, const QString& AMhtFile, int ATimeoutMs) {
  // Must come before WebSandboxOff() is read below, since the check may itself switch the sandbox
  // off. In that case remote requests are blocked and a remote AURL ends as a failed load.
  if (const QString why = WebEngineUnavailable(); !why.isEmpty())
    throw ECreateMhtException(Format(qvMls::UIText(STR_WebPageLoadFailed), {AURL}) + QStringLiteral(": ") + why);
  const QUrl url = QUrl::fromUserInput(AURL);
  // A profile of its own that keeps nothing (no cookies, cache or history on disk).
  QWebEngineProfile profile;
  // A remote page may load its parts, unless the engine runs without its sandbox.
  TLocalOnlyInterceptor interceptor(!WebSandboxOff() /*AOnlyForLocalPages*/);
  // Declared after the profile and the interceptor so that it is destroyed before them; Qt
  // requires a profile to outlive its pages.
  QWebEnginePage page(&profile);
  ApplyPureSettings(*page.settings());
  page.setAudioMuted(true);
  page.setUrlRequestInterceptor(&interceptor);

  QEventLoop loop;
  bool loaded = false, loadOk = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
    loaded = true;
    loadOk = ok;
    loop.quit();
  });
  if (!waitFor([&] { page.load(url); }, loaded, loop, ATimeoutMs) || !loadOk)
    throw ECreateMhtException(Format(qvMls::UIText(STR_WebPageLoadFailed), {AURL}));
  // The save gets the full time limit again, so a limit of 30000 ms allows up to about 60 seconds
  // in all.
  SavePageAsMht(page, AMhtFile, ATimeoutMs);
}

void SavePageAsMht(QWebEnginePage& APage, const QString& AMhtFile, int ATimeoutMs) {
  QEventLoop loop;
  // Written beside the target under a name of its own, then renamed over it, so a failed
  // save leaves an existing archive as it was.
  const QFileInfo target(AMhtFile);
  // For "/out/a.mht" and process 4242 this is "/out/.a.mht.part4242". Being in the same directory
  // keeps the later rename within one file system.
  const QString part = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                       QStringLiteral(".part") + QString::number(QCoreApplication::applicationPid());
  // A leftover part file would otherwise satisfy the existence test after the wait.
  QFile::remove(part);
  bool saved = false, saveOk = false;
  QPointer<QWebEngineDownloadRequest> request;
  // With the loop as context, the connection ends when this method returns, before its captured
  // locals could be used again.
  QObject::connect(APage.profile(), &QWebEngineProfile::downloadRequested, &loop, [&](QWebEngineDownloadRequest* d) {
    // The profile reports every download of its pages (others are refused by their
    // handlers); only the one this save asked for, to its own file, is the save.
    if (request || !d->isSavePageDownload() ||
        QFileInfo(QDir(d->downloadDirectory()).filePath(d->downloadFileName())).absoluteFilePath() !=
            QFileInfo(part).absoluteFilePath())
      return;
    request = d;
    // A cancelled or interrupted download finishes as well, so only DownloadCompleted counts as
    // success.
    auto finish = [&, d] {
      if (!d->isFinished()) return;
      saved = true;
      saveOk = d->state() == QWebEngineDownloadRequest::DownloadCompleted;
      loop.quit();
    };
    QObject::connect(d, &QWebEngineDownloadRequest::isFinishedChanged, &loop, finish);
    if (d->state() == QWebEngineDownloadRequest::DownloadRequested) d->accept();
    // Covers a download that finished before the signal was connected.
    finish();
  });
  // A page freed while it saves (its view closed) ends the wait at once, as a failure.
  QObject::connect(&APage, &QObject::destroyed, &loop, [&] {
    saved = true;
    saveOk = false;
    loop.quit();
  });
  // APage may have been destroyed when this returns, so the code below uses only locals and the
  // guarded request pointer.
  const bool inTime =
      waitFor([&] { APage.save(part, QWebEngineDownloadRequest::MimeHtmlSaveFormat); }, saved, loop, ATimeoutMs);
  // Stops the engine from writing on to the part file that is removed next.
  if (!inTime && request) request->cancel();
  if (!inTime || !saveOk || !QFileInfo::exists(part)) {
    QFile::remove(part);
    throw ECreateMhtException(Format(qvMls::UIText(STR_WebArchiveSaveFailed), {AMhtFile}));
  }
  // std::rename replaces an existing target in one step, whereas QFile::rename refuses when the
  // target exists.
  if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(AMhtFile).constData()) != 0) {
    // Kept at once, because removing the part file may change errno.
    const int code = errno;
    QFile::remove(part);
    throw ECreateMhtException(Format(qvMls::UIText(STR_WebArchiveSaveFailed), {AMhtFile}) + QStringLiteral(": ") +
                              QString::fromLocal8Bit(std::strerror(code)));
  }
}

// The view supplies only its size and class name. The page is written to a temporary file whose
// path is returned; it is not deleted here.
QString CreateWrapHtmlFile(const QWidget& AWB, const QString& AImgFile, TFitMode AFitMode, int AWidth,
                           int AHeight) {
  const QString fileName = TCU::GetTempFile(QStringLiteral("page.htm"));
  const int w = AWB.width(), h = AWB.height();
  QString size;
  switch (AFitMode) {
    case TFitMode::zmFitWindow: {
      // A browser or a picture of width 0 has an infinite height-to-width ratio.
      constexpr double kInfinite = 2147483647.0;
      const double viewRatio = w == 0 ? kInfinite : double(h) / double(w);
      const double imageRatio = AWidth == 0 ? std::numeric_limits<double>::infinity() : double(AHeight) / double(AWidth);
      // Filling the tighter side shows the whole picture. In an 800 x 600 view (ratio 0.75), a
      // 1000 x 2000 picture (2.0) gets the full height and a 1600 x 900 one (0.5625) the full
      // width.
      size = imageRatio >= viewRatio ? QStringLiteral("height=\"100%\"") : QStringLiteral("width=\"100%\"");
      break;
    }
    case TFitMode::zmFitImage:
      break;
    case TFitMode::zmFitWidth:
      // A width of -1 fills the view. Otherwise the picture keeps its width up to 50 pixels less
      // than the view's: in a view 800 wide, 1200 becomes 750 and 300 stays 300.
      size = AWidth == -1 ? QStringLiteral(" width=\"100%\" ")
                          : Format(QStringLiteral(" width=\"%d\" "), {std::min(AWidth, w - 50)});
      break;
    case TFitMode::zmFitHeight:
      size = AHeight == -1 ? QStringLiteral(" height=\"100%\" ")
                           : Format(QStringLiteral(" height=\"%d\" "), {std::min(AHeight, h - 40)});
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("%s.%s"),
                            {QString::fromLatin1(AWB.metaObject()->className()), "CreateWrapHtmlFile"});
  }
  // FullyEncoded escapes quotes and angle brackets; the HTML escape covers "&".
  const QString src = QUrl::fromLocalFile(QFileInfo(AImgFile).absoluteFilePath()).toString(QUrl::FullyEncoded)
                          .toHtmlEscaped();
  // The two-argument arg() fills both places in one pass, so an escape such as %20 in the
  // picture's URL is not taken for a place marker.
  const QString page = QStringLiteral(
                           "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"> "
                           "</head><body><h1 id=\"head1\" align=\"center\"><img id=\"img1\" %1 src=\"%2\"></h1>"
                           "</body></html>")
                           .arg(size, src);
  QFile f(fileName);
  // The flush is checked too, because buffered data may fail to reach the disk only then.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(page.toUtf8()) < 0 || !f.flush())
    throw EInOutError(f.errorString() + QStringLiteral(": ") + fileName, EIO);
  return fileName;
}

}  // namespace qvHtml
