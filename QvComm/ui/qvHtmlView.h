// The browser side of the HTML helpers, on Qt WebEngine: saving a page as a web archive
// (MHTML), setting a web view up as a plain, silent viewer, clearing it, and the small
// page that shows one picture in a view.
//
// These routines live in the library QvCommWeb, apart from QvComm, so that only the
// programs that show or save web pages link Qt WebEngine (it adds about 0.6 s to each
// link and about 0.1 s to the start of every process that links it).
//
// A plain viewer runs no script, no plugin, shows no context menu and plays no sound;
// a local page in it (a web archive, a file, the picture page) loads nothing but files
// and data: URLs. Main thread only.
#pragma once

#include "base/qvExc.h"
#include "base/qvTypes.h"

#include <QString>
#include <QWebEngineUrlRequestInterceptor>

#include <functional>

class QWebEnginePage;
class QWebEngineView;
class QWebEngineSettings;
class QWidget;

/// A page could not be written as a web archive.
class ECreateMhtException : public EqvException {
 public:
  using EqvException::EqvException;
  QString ClassName() const override { return QStringLiteral("ECreateMhtException"); }
};

namespace qvHtml {

/// Why Qt WebEngine cannot start in this process; empty when it can. Every first use of
/// the engine (a view, a page, a profile) asks this before it makes one, and the first
/// call settles it. Running as root, the engine ends the process rather than start
/// with its sandbox: the sandbox is then turned off (logged once), and the program's
/// views keep to local pages (WebSandboxOff). A missing helper program or resource file
/// would end the process too: it is the reason given.
QString WebEngineUnavailable();
/// Whether the engine runs without its sandbox (turned off as root, or by the
/// environment): every view then loads local pages only, whatever page it shows.
bool WebSandboxOff();
/// Replaces the start check that the first WebEngineUnavailable runs (its answer is the
/// reason, empty for none) and forgets the settled answer; null restores the real check.
/// For tests, which inject a failure.
void SetWebEngineCheck(std::function<QString()> ACheck);

/// Saves the page at AURL (a web address or a "file:" URL) as a web archive (MHTML) in
/// AMhtFile, replacing an existing file only once the new one is complete. Scripts do
/// not run; a local page fetches nothing from the network. A page that does not load or
/// save within ATimeoutMs, or whose archive cannot be put in place, raises
/// ECreateMhtException, and so does an engine that cannot start here.
void CreateMhtFile(const QString& AURL, const QString& AMhtFile, int ATimeoutMs = 60000);

/// Saves the page loaded in APage as a web archive (MHTML) in AMhtFile, replacing an
/// existing file only once the new one is complete; the download that this asks of the
/// page's profile is accepted here (a handler of the profile may accept it first). A save
/// that fails or does not end within ATimeoutMs raises ECreateMhtException.
void SavePageAsMht(QWebEnginePage& APage, const QString& AMhtFile, int ATimeoutMs = 60000);

/// Writes a temporary ".htm" page (UTF-8) that shows AImgFile in a browser of AWB's size,
/// fitted by AFitMode (AWidth, AHeight: the picture's size, -1 when unknown), and returns
/// its name; the caller deletes it. The picture goes in as an encoded file URL, so no
/// file name can change the page. An unknown fit mode raises the unhandled-branch error.
QString CreateWrapHtmlFile(const QWidget& AWB, const QString& AImgFile, TFitMode AFitMode, int AWidth,
                           int AHeight);

/// Makes AWB a plain viewer: no JavaScript, no plugins, no access from local content to
/// remote addresses, no context menu, no sound, and (through TLocalOnlyInterceptor) no
/// request but for files and data: URLs.
void SetAsPureHtmlViewer(QWebEngineView& AWB);
/// Stops AWB and shows an empty page; nothing when AWB is null.
void ClearBrowser(QWebEngineView* AWB);

/// The settings of a plain viewer, also used for pages saved by CreateMhtFile.
void ApplyPureSettings(QWebEngineSettings& ASettings);

}  // namespace qvHtml

/// Lets pages load only file:, data: and the browser's own internal addresses; with
/// AOnlyForLocalPages, pages that are themselves remote are left alone.
class TLocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  explicit TLocalOnlyInterceptor(bool AOnlyForLocalPages, QObject* AParent = nullptr)
      : QWebEngineUrlRequestInterceptor(AParent), FOnlyForLocalPages(AOnlyForLocalPages) {}
  void interceptRequest(QWebEngineUrlRequestInfo& AInfo) override;
  /// Whether a request for AUrl may load.
  static bool IsLocalUrl(const QUrl& AUrl);

 private:
  bool FOnlyForLocalPages;
};
