// TMhtESFrame: the editor sheet of kind 2, one web-archive node. The body is a saved web
// page as a single-file web archive (MHTML). The sheet writes the body into a temporary
// ".mht" file of the program's private temporary folder and shows it in its web view;
// the user may browse from it or replace it by another page file, and a save stores
// whatever page the view shows: a local ".mht" file unchanged, any other page converted
// into a web archive named by its title.
//
// "Modified" is computed: with a body row, the view's location differs from the one of
// the last load or save (FLastSaveUrl); without one, the view shows a document; never
// while read-only (the page may be browsed, but nothing would store it).
//
// The temporary file holds the page as stored, deciphered: it is deleted as soon as the
// view leaves it (a link followed, a file loaded), when the sheet closes and when it is
// freed. The view runs no script, loads nothing remote from a local page and downloads
// nothing but what the sheet asks it to save.
//
// The view sits behind IHtmlView so that the sheet's protocol runs without a browser;
// the program's view (THtmlWebView) is a Qt WebEngine view set up as a plain viewer.
// Main thread only.
#pragma once

#include "base/qvExc.h"
#include "tlESFrame.h"

#include <QLabel>
#include <QPointer>

#include <functional>
#include <memory>

class QKeyEvent;
class QMenu;
class QPrinter;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace tlMhtESFrm {

/// To the sheet's editor frame: run the save action (Ctrl+S inside the view).
constexpr std::uint32_t AM_SaveContent = 0x82BE;
/// To the main window: show the next content tab (Ctrl+Tab inside the view).
constexpr std::uint32_t AM_GotoNextTab = 0x8412;
/// The location of an empty view.
inline const QString kBlankUrl = QStringLiteral("about:blank");

/// Whether AUrl names the local file AFile (the same text or equal ignoring case, as a
/// path or as a "file:" URL, whose fragment and query do not count).
bool UrlNamesFile(const QString& AUrl, const QString& AFile);
/// Whether two locations name the same document (a fragment, a place inside the page,
/// does not count).
bool SameDocument(const QString& AUrl1, const QString& AUrl2);

}  // namespace tlMhtESFrm

/// The web view of a web-archive sheet: what the sheet and its frame ask of a browser.
class IHtmlView {
 public:
  /// What the view reports; set by the sheet, called on the main thread.
  struct TEvents {
    /// A navigation finished (the URL loaded).
    std::function<void(const QString& AUrl)> NavigateComplete;
    /// A navigation failed with AStatus (an HTTP status or the engine's error code).
    std::function<void(const QString& AUrl, int AStatus)> NavigateError;
    /// The page reported an error on its console.
    std::function<void(const QString& ACode, const QString& AUrl, const QString& AMessage)> ScriptError;
    /// A key pressed inside the view; true when consumed.
    std::function<bool(QKeyEvent* AKey)> KeyDown;
    /// The context menu was asked for at AGlobalPos.
    std::function<void(const QPoint& AGlobalPos)> ContextMenu;
    /// The selection, the location or the loading state changed.
    std::function<void()> Changed;
  };

  virtual ~IHtmlView() = default;
  /// The widget to place in the sheet.
  virtual QWidget* Widget() = 0;
  /// Starts loading AUrl (a URL or a local file name).
  virtual void Navigate(const QString& AUrl) = 0;
  /// Stops and shows an empty document (location "about:blank").
  virtual void Clear() = 0;
  /// The current location as a URL text ("about:blank" or empty when nothing is shown).
  virtual QString LocationURL() const = 0;
  /// The document's title.
  virtual QString Title() const = 0;
  /// Whether the current document has finished loading.
  virtual bool DocumentLoaded() const = 0;
  /// The selected text (empty when none).
  virtual QString SelectedText() const = 0;
  virtual bool CanGoBack() const = 0;
  virtual bool CanGoForward() const = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  /// Shows the view's find bar.
  virtual void ShowFind() = 0;
  /// Prints the document on APrinter and returns when done; false on failure.
  virtual bool PrintTo(QPrinter& APrinter) = 0;
  /// Saves the shown document as a web archive in AFile (the view's own save).
  virtual void SaveAs(const QString& AFile) = 0;
  /// Writes the page at AUrl as a web archive into AMhtFile; ECreateMhtException when it
  /// cannot.
  virtual void CreateMhtFile(const QString& AUrl, const QString& AMhtFile) = 0;

  TEvents Events;
};

/// The program's view: a Qt WebEngine view set up as a plain viewer (no script, no remote
/// loads from local pages while remote pages load their parts, no context menu of its
/// own, no sound), on a profile of its own
/// that keeps nothing on disk and accepts only the download of its own save (SaveAs), with a find bar below the page.
class THtmlWebView : public QWidget, public IHtmlView {
  Q_OBJECT
 public:
  explicit THtmlWebView(QWidget* AParent);
  ~THtmlWebView() override;

  QWidget* Widget() override { return this; }
  void Navigate(const QString& AUrl) override;
  void Clear() override;
  QString LocationURL() const override;
  QString Title() const override;
  bool DocumentLoaded() const override;
  QString SelectedText() const override;
  bool CanGoBack() const override;
  bool CanGoForward() const override;
  void GoBack() override;
  void GoForward() override;
  void ShowFind() override;
  bool PrintTo(QPrinter& APrinter) override;
  void SaveAs(const QString& AFile) override;
  void CreateMhtFile(const QString& AUrl, const QString& AMhtFile) override;

  QWebEngineView* Browser() const { return FBrowser; }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void WatchFocusProxy();
  QWebEngineProfile* FProfile = nullptr;
  QWebEngineView* FBrowser = nullptr;
  QWidget* FFindBar = nullptr;
  QPointer<QObject> FWatchedProxy;
  bool FSaving = false;  // SaveAs runs: the one time the view accepts a download
  bool FLoading = false;
};

/// The view where the browser engine cannot start: it says why ("The page cannot be
/// shown: ..."), shows and loads nothing, and keeps the location it was sent to, so the
/// sheet neither counts a loaded body as changed nor stores anything in its place.
class TNoWebView : public QLabel, public IHtmlView {
  Q_OBJECT
 public:
  TNoWebView(QWidget* AParent, const QString& AReason);

  QWidget* Widget() override { return this; }
  void Navigate(const QString& AUrl) override;
  void Clear() override { FLocation = tlMhtESFrm::kBlankUrl; }
  QString LocationURL() const override { return FLocation; }
  QString Title() const override { return {}; }
  bool DocumentLoaded() const override { return true; }
  QString SelectedText() const override { return {}; }
  bool CanGoBack() const override { return false; }
  bool CanGoForward() const override { return false; }
  void GoBack() override {}
  void GoForward() override {}
  void ShowFind() override {}
  bool PrintTo(QPrinter&) override { return false; }
  /// Both raise ECreateMhtException with the view's text.
  void SaveAs(const QString& AFile) override;
  void CreateMhtFile(const QString& AUrl, const QString& AMhtFile) override;

 private:
  QString FLocation = tlMhtESFrm::kBlankUrl;
};

class TMhtESFrame : public TESFrame {
  Q_OBJECT
 public:
  /// Makes the sheet's view (THtmlWebView in the program; tests put a fake in).
  using TViewMaker = std::function<IHtmlView*(QWidget* AParent)>;
  static TViewMaker& ViewMaker();

  explicit TMhtESFrame(QWidget* AOwner);
  /// Deletes the temporary file.
  ~TMhtESFrame() override;

  bool GetReadOnly() override;
  void SetReadOnly(bool AValue) override;
  /// With a body row: the body, unpacked and deciphered, into a new temporary ".mht",
  /// shown in the view; without one the view is emptied. The view takes the focus.
  void LoadFromDB() override;
  /// Stores the shown page as the body; see the source for the steps. While a page is
  /// converted the sheet is busy (Converting): another save, CloseContent and
  /// OpenContent are refused with a beep, and the page is stored under the node, row and
  /// title of the moment the save started.
  void SaveToDB() override;
  void OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) override;
  /// Empties the view, FLastSaveUrl := "about:blank", deletes the temporary file.
  void CloseContent() override;
  /// A page is being converted for a save: the sheet may not close yet.
  bool Converting() const { return FConverting; }
  /// The view shows an empty document.
  bool IsEmpty() override;
  bool Modified() override;
  /// Nothing: the find bar and the dialogs are the sheet's and frame's own widgets.
  void HandleModelessDlg(bool ToInit) override;

  /// Shows aFile (replace with); the file must exist.
  void _LoadFrFile(const QString& aFile);
  /// Navigates the view to Url under a wait cursor; a failure is logged ("Load from
  /// file fail! filename=%s") and raised again.
  void InnerLoadFrFile(const QString& Url);
  /// Deletes the temporary file, if any; a failure is logged; FBlobTempFile is emptied.
  void DeleteTempFile();
  /// The view's key handling: Ctrl+S posts AM_SaveContent to the frame, Ctrl+Tab
  /// AM_GotoNextTab to "MainForm"; true when the key was consumed.
  bool HandleViewKey(QKeyEvent* AKey);

  IHtmlView* View() const { return EmbeddedWB1; }
  /// Says above the view that the document at AUrl cannot be read and why (the engine
  /// shows such an archive as an empty page), until the view shows another document.
  void ShowUnreadable(const QString& AUrl, const QString& AReason);

  IHtmlView* EmbeddedWB1 = nullptr;
  QLabel* lblUnreadable = nullptr;  // hidden while the document shown reads
  bool FReadOnly = false;
  QString FBlobTempFile;
  QString FLastSaveUrl = tlMhtESFrm::kBlankUrl;

 signals:
  /// The sheet's state changed (loaded, navigated, saved, closed): the frame updates
  /// its actions.
  void StateChanged();
  /// The view asks for the context menu at AGlobalPos (the frame shows its own).
  void ContextMenuRequested(const QPoint& AGlobalPos);

 private:
  void NavigateComplete(const QString& AUrl);
  void HideUnreadable();
  void RefuseWhileConverting() const;
  void SetConverting(bool AValue);
  bool FConverting = false;
  QString FUnreadableUrl;
};
