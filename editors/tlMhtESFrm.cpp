#include "tlMhtESFrm.h"

#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "stores/qvBlobRW.h"
#include "stores/qvHtml.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseBM.h"
#include "tlEdtrFrm.h"
#include "ui/qvHtmlView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>


namespace tlMhtESFrm {

bool UrlNamesFile(const QString& AUrl, const QString& AFile) {
  if (AUrl.isEmpty() || AFile.isEmpty()) return false;
  if (AUrl.compare(AFile, Qt::CaseInsensitive) == 0) return true;
  // A place inside the page (a fragment) is still the same file.
  const QString local = qvHtml::FileNameFromURL(AUrl);
  return !local.isEmpty() && local.compare(AFile, Qt::CaseInsensitive) == 0;
}

bool SameDocument(const QString& AUrl1, const QString& AUrl2) {
  if (AUrl1 == AUrl2) return true;
  // A jump to a place inside the page need not be reported as a load.
  const auto withoutPlace = [](const QString& AUrl) { return QUrl(AUrl).adjusted(QUrl::RemoveFragment); };
  return withoutPlace(AUrl1) == withoutPlace(AUrl2);
}

}  // namespace tlMhtESFrm

namespace {

using namespace tlMhtESFrm;

constexpr int kWaitMs = 60000;

// The page of the program's view: reports console errors instead of showing them.
class TViewPage final : public QWebEnginePage {
 public:
  TViewPage(QWebEngineProfile* AProfile, QObject* AParent, IHtmlView* AView)
      : QWebEnginePage(AProfile, AParent), FView(AView) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel, const QString& AMessage, int ALine,
                                const QString& ASource) override {
    if (ALevel != ErrorMessageLevel || !FView->Events.ScriptError) return;
    qvExcBoundary::RunGuarded([&] { FView->Events.ScriptError(QString::number(ALine), ASource, AMessage); });
  }

 private:
  IHtmlView* FView;
};

// Runs the event loop until ADone or ATimeoutMs pass; false on time-out.
bool WaitUntil(const bool& ADone, QEventLoop& ALoop, int ATimeoutMs) {
  if (ADone) return true;
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &ALoop, [&] {
    timedOut = true;
    ALoop.quit();
  });
  timer.start(ATimeoutMs);
  while (!ADone && !timedOut) ALoop.exec();
  return !timedOut;
}

}  // namespace

// ---------------------------------------------------------------------------
// THtmlWebView

THtmlWebView::THtmlWebView(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("EmbeddedWB1"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  // A profile of its own, kept in memory only, so that the view's downloads are its own.
  FProfile = new QWebEngineProfile(this);
  FBrowser = new QWebEngineView(this);
  FBrowser->setPage(new TViewPage(FProfile, FBrowser, this));
  qvHtml::SetAsPureHtmlViewer(*FBrowser);
  // The user may browse from the page to the web: a remote page may load what it needs,
  // while a local one (an archive, a file) still loads nothing remote. An engine without
  // its sandbox shows local pages only.
  {
    QWebEnginePage* page = FBrowser->page();
    const auto old = page->findChildren<TLocalOnlyInterceptor*>(QString(), Qt::FindDirectChildrenOnly);
    page->setUrlRequestInterceptor(new TLocalOnlyInterceptor(!qvHtml::WebSandboxOff() /*AOnlyForLocalPages*/, page));
    qDeleteAll(old);
  }
  // Failed loads are reported, not replaced by the engine's error page.
  FBrowser->page()->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  FBrowser->setAcceptDrops(false);
  // The context menu is the frame's.
  FBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
  lay->addWidget(FBrowser, 1);

  connect(FBrowser, &QWebEngineView::customContextMenuRequested, this, [this](const QPoint& APos) {
    if (Events.ContextMenu) qvExcBoundary::RunGuarded([&] { Events.ContextMenu(FBrowser->mapToGlobal(APos)); });
  });
  // Selection, history and loading steer the frame's commands.
  const auto changed = [this] {
    if (Events.Changed) qvExcBoundary::RunGuarded([&] { Events.Changed(); });
  };
  connect(FBrowser, &QWebEngineView::selectionChanged, this, changed);
  connect(FBrowser, &QWebEngineView::urlChanged, this, changed);
  connect(FBrowser, &QWebEngineView::loadStarted, this, changed);
  connect(FBrowser->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& AInfo) {
    qvExcBoundary::RunGuarded([&] {
      const QString url = AInfo.url().toString();
      switch (AInfo.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
          FLoading = true;
          break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
          FLoading = false;
          if (Events.NavigateComplete) Events.NavigateComplete(url);
          break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
          FLoading = false;
          if (Events.NavigateError) Events.NavigateError(url, AInfo.errorCode());
          break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
          FLoading = false;
          break;
      }
    });
  });
  // Nothing is downloaded but the page the view was asked to save.
  connect(FProfile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* ARequest) {
    if (ARequest->isSavePageDownload() && FSaving) {
      ARequest->accept();
    } else {
      ARequest->cancel();
    }
  });

  // The find bar: a line and a close button below the page.
  FFindBar = new QWidget(this);
  FFindBar->setObjectName(QStringLiteral("FindBar"));
  auto* findLay = new QHBoxLayout(FFindBar);
  findLay->setContentsMargins(2, 2, 2, 2);
  auto* edit = new QLineEdit(FFindBar);
  edit->setObjectName(QStringLiteral("edtFind"));
  auto* close = new QToolButton(FFindBar);
  close->setText(QStringLiteral("×"));
  findLay->addWidget(edit, 1);
  findLay->addWidget(close);
  lay->addWidget(FFindBar);
  FFindBar->hide();
  connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
    FBrowser->findText(edit->text(), QApplication::keyboardModifiers() & Qt::ShiftModifier
                                         ? QWebEnginePage::FindBackward
                                         : QWebEnginePage::FindFlags());
  });
  connect(close, &QToolButton::clicked, this, [this] {
    FBrowser->findText(QString());
    FFindBar->hide();
    FBrowser->setFocus();
  });

  FBrowser->installEventFilter(this);
  WatchFocusProxy();
  setFocusProxy(FBrowser);
}

THtmlWebView::~THtmlWebView() {
  // The page goes before its profile.
  delete FBrowser;
  FBrowser = nullptr;
}

void THtmlWebView::WatchFocusProxy() {
  // The engine's keys reach the widget that the view makes its focus proxy.
  QWidget* proxy = FBrowser->focusProxy();
  if (!proxy || proxy == FWatchedProxy) return;
  if (FWatchedProxy) FWatchedProxy->removeEventFilter(this);
  FWatchedProxy = proxy;
  proxy->installEventFilter(this);
}

bool THtmlWebView::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FBrowser) {
    if (AEvent->type() == QEvent::ChildAdded || AEvent->type() == QEvent::ChildPolished) WatchFocusProxy();
    return QWidget::eventFilter(AWatched, AEvent);
  }
  if (AWatched == FWatchedProxy) {
    if (AEvent->type() == QEvent::ShortcutOverride) {
      // The sheet's own keys come before any shortcut of the windows around it.
      auto* key = static_cast<QKeyEvent*>(AEvent);
      if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_S || key->key() == Qt::Key_Tab)) {
        AEvent->accept();
        return true;
      }
    } else if (AEvent->type() == QEvent::KeyPress && Events.KeyDown) {
      bool consumed = false;
      qvExcBoundary::RunGuarded([&] { consumed = Events.KeyDown(static_cast<QKeyEvent*>(AEvent)); });
      if (consumed) return true;
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

void THtmlWebView::Navigate(const QString& AUrl) {
  FLoading = true;
  const QUrl url = QFileInfo(AUrl).isAbsolute() ? QUrl::fromLocalFile(AUrl) : QUrl::fromUserInput(AUrl);
  FBrowser->setUrl(url);
}

void THtmlWebView::Clear() {
  FLoading = true;
  qvHtml::ClearBrowser(FBrowser);
}

QString THtmlWebView::LocationURL() const { return FBrowser->url().toString(); }

QString THtmlWebView::Title() const { return FBrowser->title(); }

bool THtmlWebView::DocumentLoaded() const { return !FLoading; }

QString THtmlWebView::SelectedText() const { return FBrowser->selectedText(); }

bool THtmlWebView::CanGoBack() const { return FBrowser->history()->canGoBack(); }

bool THtmlWebView::CanGoForward() const { return FBrowser->history()->canGoForward(); }

void THtmlWebView::GoBack() { FBrowser->back(); }

void THtmlWebView::GoForward() { FBrowser->forward(); }

void THtmlWebView::ShowFind() {
  FFindBar->show();
  auto* edit = FFindBar->findChild<QLineEdit*>();
  edit->setText(SelectedText().trimmed());
  edit->selectAll();
  edit->setFocus();
}

bool THtmlWebView::PrintTo(QPrinter& APrinter) {
  QEventLoop loop;
  bool done = false, ok = false;
  const QMetaObject::Connection c = connect(FBrowser, &QWebEngineView::printFinished, &loop, [&](bool AOk) {
    done = true;
    ok = AOk;
    loop.quit();
  });
  // A view freed while it prints ends the wait at once, as a failure.
  connect(FBrowser, &QObject::destroyed, &loop, [&] {
    done = true;
    ok = false;
    loop.quit();
  });
  FBrowser->print(&APrinter);
  const bool inTime = WaitUntil(done, loop, kWaitMs);
  disconnect(c);
  return inTime && ok;
}

void THtmlWebView::SaveAs(const QString& AFile) {
  FSaving = true;
  // The view may be freed while the save waits (its tab closed): the save then ends at
  // once and nothing of the view is touched after it.
  const QPointer<THtmlWebView> self(this);
  const auto done = qScopeGuard([self] {
    if (self) self->FSaving = false;
  });
  qvHtml::SavePageAsMht(*FBrowser->page(), AFile, kWaitMs);
}

void THtmlWebView::CreateMhtFile(const QString& AUrl, const QString& AMhtFile) {
  qvHtml::CreateMhtFile(AUrl, AMhtFile, kWaitMs);
}

// ---------------------------------------------------------------------------
// TMhtESFrame

// ---------------------------------------------------------------------------
// TNoWebView

TNoWebView::TNoWebView(QWidget* AParent, const QString& AReason) : QLabel(AParent) {
  setObjectName(QStringLiteral("EmbeddedWB1"));
  setText(Format(qvMls::UIText(STR_WebViewUnavailable), {AReason}));
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setFocusPolicy(Qt::StrongFocus);
}

void TNoWebView::Navigate(const QString& AUrl) {
  FLocation = QFileInfo(AUrl).isAbsolute() ? QUrl::fromLocalFile(AUrl).toString() : QUrl::fromUserInput(AUrl).toString();
}

void TNoWebView::SaveAs(const QString&) { throw ECreateMhtException(text()); }

void TNoWebView::CreateMhtFile(const QString&, const QString&) { throw ECreateMhtException(text()); }

TMhtESFrame::TViewMaker& TMhtESFrame::ViewMaker() {
  static TViewMaker maker = [](QWidget* AParent) -> IHtmlView* {
    // An engine that cannot start would end the program with the sheet's unsaved
    // neighbours: the sheet says why instead.
    if (const QString why = qvHtml::WebEngineUnavailable(); !why.isEmpty()) return new TNoWebView(AParent, why);
    return new THtmlWebView(AParent);
  };
  return maker;
}

TMhtESFrame::TMhtESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntDocMht;
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lblUnreadable = new QLabel(this);
  lblUnreadable->setObjectName(QStringLiteral("lblUnreadable"));
  lblUnreadable->setWordWrap(true);
  lblUnreadable->setMargin(6);
  lblUnreadable->setFrameShape(QFrame::StyledPanel);
  lblUnreadable->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblUnreadable->hide();
  lay->addWidget(lblUnreadable);
  EmbeddedWB1 = ViewMaker()(this);
  lay->addWidget(EmbeddedWB1->Widget(), 1);
  setFocusProxy(EmbeddedWB1->Widget());
  IHtmlView::TEvents& ev = EmbeddedWB1->Events;
  ev.NavigateComplete = [this](const QString& AUrl) { NavigateComplete(AUrl); };
  ev.NavigateError = [](const QString& AUrl, int AStatus) {
    logger().Warning(QStringLiteral("EmbeddedWB NavigateError: URL: %s, StatusCode: %d"), {AUrl, AStatus});
  };
  ev.ScriptError = [this](const QString& ACode, const QString& AUrl, const QString& AMessage) {
    logger().Warning(QStringLiteral("EmbeddedWB1 ScriptError: ErrorCode: %s,ErrorUrl: %s\r\n    Error Message: %s"),
                     {ACode, AUrl, AMessage});
    // The engine's report of an archive it cannot read, which it shows as an empty page.
    static const QString kMalformed = QStringLiteral("Malformed multipart archive: ");
    if (AMessage.startsWith(kMalformed))
      ShowUnreadable(AMessage.mid(kMalformed.size()).trimmed(), kMalformed.chopped(2));
  };
  ev.KeyDown = [this](QKeyEvent* AKey) { return HandleViewKey(AKey); };
  ev.ContextMenu = [this](const QPoint& APos) { emit ContextMenuRequested(APos); };
  ev.Changed = [this] { emit StateChanged(); };
}

TMhtESFrame::~TMhtESFrame() {
  // The view goes first, so it reports nothing to a half-destroyed sheet.
  EmbeddedWB1->Events = IHtmlView::TEvents();
  DeleteTempFile();
}

bool TMhtESFrame::GetReadOnly() { return FReadOnly; }

void TMhtESFrame::SetReadOnly(bool AValue) { FReadOnly = AValue || BodyUnreadable(); }

void TMhtESFrame::LoadFromDB() {
  DeleteTempFile();
  HideUnreadable();
  if (FBlobId != 0) {
    std::unique_ptr<TqvBlobReader> reader = qvBlobRW::NewBlobReader(*FDocbaseBM->Docbase(), FBlobId, upmBoth);
    // The body may be a deciphered copy of an enciphered one: it goes into the private
    // temporary folder and is deleted once the view leaves it or the sheet closes.
    const QString file = TCU::GetTempFile(QStringLiteral("x.mht"));
    FBlobTempFile = file;
    reader->ReadToFile(file);
    // The location the view will have; set again from the view when the load completes.
    FLastSaveUrl = QUrl::fromLocalFile(file).toString();
    InnerLoadFrFile(file);
  } else {
    EmbeddedWB1->Clear();
    FLastSaveUrl = kBlankUrl;
  }
  EmbeddedWB1->Widget()->setFocus(Qt::OtherFocusReason);
  emit StateChanged();
}

void TMhtESFrame::SaveToDB() {
  // A save asked while the sheet converts (a key, the tab's close) would store another
  // page over the one being converted.
  if (FConverting) throw EBeepException(QStringLiteral("VerifyBeep..."));
  qvExc::Verify(EmbeddedWB1->DocumentLoaded(), qvMls::UIText(STR_MHT_DocLoading));
  // What is stored, and where, is fixed now: the conversion waits in an event loop in
  // which the view and the sheet may change.
  const QString url = EmbeddedWB1->LocationURL();
  QPointer<TDocbaseBM> docbase = FDocbaseBM.data();
  const TRowId nodeId = FNodeId, blobId = FBlobId;
  TqvGuard guard;
  QString file, name;
  const QString local = qvHtml::FileNameFromURL(url);
  const QFileInfo localInfo(local);
  if (!local.isEmpty() && localInfo.isFile() && localInfo.suffix().compare(QStringLiteral("mht"), Qt::CaseInsensitive) == 0) {
    // An archive file is stored as it is, under its own name.
    file = local;
    name = localInfo.fileName();
  } else {
    file = TCU::GetTempFile(QStringLiteral("x.mht"), &guard);
    name = EmbeddedWB1->Title();
    const QPointer<TMhtESFrame> self(this);
    SetConverting(true);
    try {
      EmbeddedWB1->CreateMhtFile(url, file);
    } catch (...) {
      if (self) SetConverting(false);
      throw;
    }
    // The sheet refuses to close or change node while it converts; should it have gone
    // or been bound elsewhere all the same, the page belongs to no node it shows.
    if (!self) return;
    SetConverting(false);
    if (FDocbaseBM.data() != docbase.data() || FNodeId != nodeId || FBlobId != blobId || !docbase) {
      logger().Warning(QStringLiteral("Web archive of %s not stored: the sheet left node %d while converting"),
                       {url, static_cast<std::int64_t>(nodeId)});
      return;
    }
  }
  qvExc::Verify(TCU::FileCanRead(file), qvMls::UIText(STR_MHT_FileInUse), {file});
  FBlobId = docbase->NewBlobFrFile(QString(), nodeId, QStringLiteral("FN_NODEDATA"), blobId, file,
                                   [&](TBlobOptField& AOpt, const QString&) { AOpt.FC_ORIGNAME = name; });
  // Only a stored body makes the shown page the saved one: after a failure the sheet
  // stays modified and keeps the page for the next try.
  FLastSaveUrl = url;
  emit StateChanged();
}

void TMhtESFrame::OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) {
  RefuseWhileConverting();
  TESFrame::OpenContent(ADocbaseBM, ANodeId);
}

void TMhtESFrame::CloseContent() {
  RefuseWhileConverting();
  EmbeddedWB1->Clear();
  FLastSaveUrl = kBlankUrl;
  DeleteTempFile();
  HideUnreadable();
  TESFrame::CloseContent();
  emit StateChanged();
}

bool TMhtESFrame::IsEmpty() {
  const QString url = EmbeddedWB1->LocationURL();
  return url.isEmpty() || url == kBlankUrl;
}

bool TMhtESFrame::Modified() {
  // A read-only sheet may browse, but nothing could store the page, and its tab must
  // still close.
  if (FReadOnly) return false;
  if (FBlobId != 0) return !SameDocument(EmbeddedWB1->LocationURL(), FLastSaveUrl);
  return !IsEmpty();
}

void TMhtESFrame::SetConverting(bool AValue) {
  FConverting = AValue;
  // The editor manager does not close a busy sheet (TEditorBM::CloseESFrame).
  setProperty("busy", AValue);
}

void TMhtESFrame::RefuseWhileConverting() const {
  if (FConverting) throw EBeepException(QStringLiteral("VerifyBeep..."));
}

void TMhtESFrame::HandleModelessDlg(bool) {}

void TMhtESFrame::_LoadFrFile(const QString& aFile) {
  qvExc::Assert(QFileInfo(aFile).isFile(),
                QString::fromLatin1(metaObject()->className()) + QStringLiteral("._LoadFrFile") +
                    QStringLiteral(": aFile must exists"));
  // The body's temporary file is no longer shown.
  DeleteTempFile();
  HideUnreadable();
  InnerLoadFrFile(aFile);
  emit StateChanged();
}

void TMhtESFrame::InnerLoadFrFile(const QString& Url) {
  TqvGuard guard;
  guard.GuardWaitCursor();
  try {
    EmbeddedWB1->Navigate(Url);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Load from file fail! filename=%s"), {Url});
    throw;
  }
}

void TMhtESFrame::DeleteTempFile() {
  if (FBlobTempFile.isEmpty()) return;
  const QString file = FBlobTempFile;
  FBlobTempFile.clear();
  if (QFileInfo::exists(file) && !TCU::DelFileOrFolder(file, false, false)) {
    logger().Log(QStringLiteral("Delete temporary file failed,File: %s"), {file}, TqvLogLevel::llError);
  }
}

void TMhtESFrame::ShowUnreadable(const QString& AUrl, const QString& AReason) {
  FUnreadableUrl = AUrl;
  lblUnreadable->setText(Format(qvMls::UIText(STR_MHT_Unreadable), {AReason}));
  lblUnreadable->show();
}

void TMhtESFrame::HideUnreadable() {
  FUnreadableUrl.clear();
  lblUnreadable->hide();
}

void TMhtESFrame::NavigateComplete(const QString& AUrl) {
  // The notice belongs to the document it was given for.
  if (!FUnreadableUrl.isEmpty() && !AUrl.isEmpty() && AUrl != kBlankUrl && !SameDocument(AUrl, FUnreadableUrl))
    HideUnreadable();
  // The empty page is only ever shown by the sheet itself (Clear), and one that
  // completes late must not take the body's file from the load that follows it.
  if (!FBlobTempFile.isEmpty() && !AUrl.isEmpty() && AUrl != kBlankUrl) {
    if (UrlNamesFile(AUrl, FBlobTempFile)) {
      FLastSaveUrl = EmbeddedWB1->LocationURL();
    } else {
      // The view left the body's page: its deciphered copy goes at once.
      DeleteTempFile();
    }
  }
  emit StateChanged();
}

bool TMhtESFrame::HandleViewKey(QKeyEvent* AKey) {
  if (AKey->modifiers() != Qt::ControlModifier) return false;
  if (AKey->key() == Qt::Key_S) {
    if (TEditorFrame* frame = EditorFrame()) {
      qvGenMsg::DeliverMsg(static_cast<QObject*>(frame), AM_SaveContent, TMsgParam(), TMsgParam(), true);
    }
    return true;
  }
  if (AKey->key() == Qt::Key_Tab) {
    qvGenMsg::TryDeliverMsg(QStringLiteral("MainForm"), AM_GotoNextTab, TMsgParam(), TMsgParam(), true);
    return true;
  }
  return false;
}
