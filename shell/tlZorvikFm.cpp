/*
 * Runs the main window: navigator pages and a dockable node editor on the left, content tabs over
 * a stack of editor pages on the right, plus status bar, tray icon and capture menu. The
 * constructor builds the actions, then the controls that use them, and posts AM_OpenNoteBase,
 * whose handler asks for a notebase and shows the window. Other modules are reached through
 * tlShellModules entries that may be unset. Sheets are bound to tabs by NewContTab, shown by
 * ActivateContTab and mostly closed by posted messages that carry a tab id and end in
 * CloseContTab.
 */
#include "tlZorvikFm.h"

#include "tlKenNodeEdtr.h"

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvStreams.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlAboutFm.h"
#include "tlAdminIntf.h"
#include "tlCatchScreenFm.h"
#include "tlContTab.h"
#include "tlKenNode.h"
#include "tlMainCmds.h"
#include "tlNotebaseBM.h"
#include "tlSearchFrm.h"
#include "tlShellModules.h"
#include "tlUniRowId.h"
#include "ui/qvDynProps.h"
#include "ui/qvVCLUtils.h"
#include "ui/qvPageStack.h"

#include <QAbstractItemView>
#include <QTreeView>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimeZone>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <memory>

namespace {

constexpr int kPageColor = 0xF9EADB;  // 0x00BBGGRR, the editor pages' colour
// Taken off the hint panel for the panels to its right: a content width of 1024 leaves 724 for the
// hint, and a width below 300 leaves 0.
constexpr int kHintPanelReserve = 300;

// The slots are function-local statics, so they exist at their first use whatever order the
// program's units are initialised in.
TZorvikForm*& MainFormSlot() {
  static TZorvikForm* form = nullptr;
  return form;
}

TZorvikForm::TClock& ClockSlot() {
  static TZorvikForm::TClock clock;
  return clock;
}

TZorvikForm::TKeyStateSource& KeyStateSlot() {
  static TZorvikForm::TKeyStateSource source;
  return source;
}

std::function<bool()>& TrayAvailableSlot() {
  static std::function<bool()> source;
  return source;
}

void SetPageColor(QWidget* APage) {
  // A plain child widget does not paint its palette's Window colour unless it fills its own
  // background.
  APage->setAutoFillBackground(true);
  QPalette pal = APage->palette();
  pal.setColor(QPalette::Window, qvDynProps::ColorFromValue(kPageColor));
  APage->setPalette(pal);
}

bool IsInside(const QWidget* AWidget, const QWidget* AContainer) {
  // isAncestorOf is false for the widget itself, hence the equality test. It is also false across
  // window borders, so a widget in the floating node editor is not inside the main window. A null
  // on either side gives false, which covers the case of no focus widget.
  return AWidget && AContainer && (AWidget == AContainer || AContainer->isAncestorOf(AWidget));
}

}  // namespace

TZorvikForm* gZorvikForm() { return MainFormSlot(); }

// ---------------------------------------------------------------------------
// TNodeEditorDock

TNodeEditorDock::TNodeEditorDock(TZorvikForm* AOwner) : QDockWidget(AOwner), FOwner(AOwner) {
  // The main window is the parent at first, but _BuildControls adds the dock to the navigator
  // site, which becomes its parent; FOwner keeps the way back to the main window.
  setObjectName(QStringLiteral("NodeEditor"));
  setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetFloatable);
  FEditor = new TKenNodeEditor(this);
  FEditor->setObjectName(QStringLiteral("NodeEditorBody"));
  FEditor->setFocusPolicy(Qt::StrongFocus);
  // A type change is refused while a content tab shows the document.
  FEditor->OnIsDocOpen = [AOwner](TDocbaseBM* ADocbase, TRowId ANodeId) {
    // Both the docbase and the node id must match, since a node id identifies a node only within
    // its docbase.
    for (int i = 0; i < AOwner->tbsContSheet->count(); ++i) {
      IESFrame* sheet = AOwner->TabESFrame(i);
      if (sheet && sheet->DocbaseBM() == ADocbase && sheet->NodeId() == ANodeId) return true;
    }
    return false;
  };
  FEditor->OnCurNavigator = [AOwner]() -> QObject* { return AOwner->CurNavFrame(); };
  // The editor finds docbases as the rest of the shell does.
  TKenNodeEditor::DocbaseFinder() = [](const TGuid& AGuid) -> TDocbaseBM* {
    const TShellModules& mods = tlShellModules::Modules();
    return mods.PrepDocbase ? mods.PrepDocbase(AGuid, false) : nullptr;
  };
  // The editor put itself into this dock when it was created. Floated or docked, it
  // sets its minimum size and narrows itself on the first floating.
  connect(this, &QDockWidget::topLevelChanged, FEditor, [this](bool AFloating) { FEditor->EndDock(AFloating); });
}

void TNodeEditorDock::CloseNoteBase() { FEditor->CloseNoteBase(); }

QTabBar* TNodeEditorDock::DetailTabs() const { return FEditor->DetailTabs(); }

bool TNodeEditorDock::IsShortCut(QKeyEvent* AKey) { return FEditor->IsShortCut(AKey); }

int TNodeEditorDock::MinClientHeight() const { return FEditor->MinClientHeight(); }

void TNodeEditorDock::closeEvent(QCloseEvent* AEvent) {
  // The base class decides first whether the close is accepted. A floating editor sends no
  // message, because it takes no height from the navigator site.
  QDockWidget::closeEvent(AEvent);
  // A close while the application terminates is the program's end, not the user's hide.
  if (AEvent->isAccepted() && !isFloating() && FOwner && !qvSmpSglt::IsTerminated()) {
    qvGenMsg::DeliverMsg(FOwner, AM_NodeEdtrHide, 0, 0, false);
  }
}

// ---------------------------------------------------------------------------
// TBackPicPage

TBackPicPage::TBackPicPage(QWidget* AParent) : QWidget(AParent) {}

void TBackPicPage::SetPicture(const QPixmap& APicture, int ADrawMode, const QColor& AColor) {
  FPicture = APicture;
  FDrawMode = ADrawMode;
  FColor = AColor;
  update();
}

void TBackPicPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour goes down first: it shows around a centred picture and through its transparent
  // parts, and it is all there is when no picture is set.
  p.fillRect(rect(), FColor);
  if (FPicture.isNull()) return;
  switch (FDrawMode) {
    case dmCenter:
      // A picture larger than the page gets a negative offset, so its middle is shown: a page 800
      // wide and a picture 1000 wide give x = -100.
      p.drawPixmap((width() - FPicture.width()) / 2, (height() - FPicture.height()) / 2, FPicture);
      break;
    case dmStretch:
      p.drawPixmap(rect(), FPicture);
      break;
    default:  // tiled, also for values the options never write
      p.drawTiledPixmap(rect(), FPicture);
      break;
  }
}

void TBackPicPage::mousePressEvent(QMouseEvent* AEvent) {
  // With a handler set, the press stays accepted and does not travel on to the parent. Other
  // buttons go to the base class.
  if (AEvent->button() == Qt::LeftButton && OnClick) {
    OnClick();
    return;
  }
  QWidget::mousePressEvent(AEvent);
}

// ---------------------------------------------------------------------------
// TMainStatusBar

TMainStatusBar::TMainStatusBar(TZorvikForm* AOwner) : QStatusBar(AOwner), FOwner(AOwner) {
  setSizeGripEnabled(true);
  setMinimumHeight(fontMetrics().height() + 8);
}

void TMainStatusBar::SetHintText(const QString& AText) {
  FHintText = AText;
  update();
}

QRect TMainStatusBar::PanelRect(int AIndex) const {
  // The hint panel takes what the fixed reserve leaves, so it grows and shrinks with the window
  // while the other panels keep their widths.
  const int hintWidth = std::max(0, contentsRect().width() - kHintPanelReserve);
  int left = contentsRect().left();
  if (AIndex == 0) return QRect(left, 0, hintWidth, height());
  left += hintWidth;
  // Panel n takes its width from kPanelWidths[n - 1]. For panel 3 the left edge is the hint's end
  // plus the widths of panels 1 and 2. Callers must stay within the panels the array describes.
  for (int i = 1; i < AIndex; ++i) left += kPanelWidths[static_cast<std::size_t>(i - 1)];
  return QRect(left, 0, kPanelWidths[static_cast<std::size_t>(AIndex - 1)], height());
}

void TMainStatusBar::paintEvent(QPaintEvent* AEvent) {
  QStatusBar::paintEvent(AEvent);
  QPainter p(this);
  const QRect hint = PanelRect(0).adjusted(4, 0, -4, 0);
  p.drawText(hint, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(FHintText, Qt::ElideRight, hint.width()));
  for (int i = 1; i <= 5; ++i) {
    const QRect r = PanelRect(i);
    // Set again in each round, because stbMainDrawPanel leaves its own pen in the shared painter.
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(r.topLeft() + QPoint(0, 3), r.bottomLeft() - QPoint(0, 3));
    FOwner->stbMainDrawPanel(i, p, r);
  }
}

// ---------------------------------------------------------------------------
// TZorvikForm: construction

TZorvikForm::TZorvikForm(QWidget* AOwner) : QMainWindow(AOwner) {
  setObjectName(QStringLiteral("ZorvikForm"));
  // Closing leaves the object alive; the destructor, which stores the tray choice, runs when the
  // owner deletes the window.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Published before the controls are built, so that panes created below can already reach the
  // window, though it is only partly built then.
  MainFormSlot() = this;
  tlShellIntf::SetMainForm(this);
  // The actions must exist first: _BuildControls puts them into the toolbar, the tab menu and the
  // prior/next buttons.
  _BuildActions();
  _BuildControls();

  // The navigator splitter keeps the navigator panel's width; the content strip starts
  // empty; the page controls show no tabs of their own and get the page colour.
  splNavFrmSite->setChildrenCollapsible(false);
  pnlNavFrmSite->setMinimumWidth(pnlNavFrmSite->sizeHint().width());
  while (tbsContSheet->count() > 0) tbsContSheet->removeTab(0);
  // With the strip empty this switches both neighbour actions off until a suitable sheet is
  // active.
  UpdatePriorNextNode();
  SetPageColor(pgcNavFrmSite);
  SetPageColor(pgcEdtrFrmSite);

  // Needs all controls and menus of the two build steps, since it writes their texts.
  _Localize();
  FMainCmds = new TMainCmds(this);

  // The knowledge tree on its page; the node editor docked into its site.
  PrepNavFrame(navKenTree);
  NodeEditor->widget()->setMinimumHeight(NodeEditor->MinClientHeight());

  _ReadMinToTray();
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), this);
  // Posted, so the open dialog comes up from the message loop after the constructor has returned,
  // not in the middle of it.
  qvGenMsg::DeliverMsg(Handle(), AM_OpenNoteBase, 0, 0, true);

  // The key watch of the whole application (lock keys, key routing, Enter as Tab).
  qApp->installEventFilter(this);
  FHookInstalled = true;
  // Menus and drop-down lists drawn each time they show, also on the framebuffer platforms.
  qvVCLUtils::KeepPopupsDrawn();

  qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_InitScrMsgBM, 0, 0, true, 4000);
  // The handler captures this window, so the destructor has to take it back.
  qvSmpSglt::SetActivateHandler([this] { ShowAndRestore(); });

  // A single shot up to the next minute; tmrCurTimeTimer starts the following one.
  tmrCurTime->start(NextClockDelay(Now()));
  // While FLoading is set, tbsNavFrmChange returns at once and tbsContSheetChange does no more
  // than refresh the neighbour actions. From here on, tab changes create panes and switch sheets.
  FLoading = false;
}

// What points at this window from outside (event filter, activate handler, message target, global
// slots) is undone in the body, while the object is still whole.
TZorvikForm::~TZorvikForm() {
  if (FHookInstalled) qApp->removeEventFilter(this);
  FHookInstalled = false;
  qvSmpSglt::SetActivateHandler(nullptr);
  // An exception that left a destructor would end the program, so a failing settings file is
  // logged and the clean-up goes on.
  try {
    _WriteMinToTray();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Write MinToTray"), {});
  }
  qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm"));
  // Both slots are compared with this first, so a window created later keeps its registration.
  if (tlShellIntf::MainForm() == this) tlShellIntf::SetMainForm(nullptr);
  if (MainFormSlot() == this) MainFormSlot() = nullptr;
  // The panes and the node editor are children; they go with the window.
}

TDynPropsAction* TZorvikForm::_NewAction(const QString& AName, const QKeySequence& AShortCut,
                                         const std::function<void()>& AOnExecute) {
  auto* act = new TDynPropsAction(this);
  act->setObjectName(AName);
  // Commands without a key skip this and are reachable through their buttons, menus or trigger().
  if (!AShortCut.isEmpty()) {
    act->setShortcut(AShortCut);
    act->setShortcutContext(Qt::WindowShortcut);
  }
  // A command's failure ends at the boundary (a beep, a box), never inside Qt's signals.
  connect(act, &QAction::triggered, this, [AOnExecute] { qvExcBoundary::RunGuarded(AOnExecute); });
  // Qt serves an action's shortcut only if the action belongs to a widget; without this line F6 or
  // Ctrl+Tab, which sit in no menu, would do nothing.
  addAction(act);
  return act;
}

void TZorvikForm::_BuildActions() {
  actShowKenTree = _NewAction(QStringLiteral("actShowKenTree"), QKeySequence(Qt::Key_F4),
                              [this] { _ShowNavSheet(navKenTree, {}, true); });
  actShowLabel = _NewAction(QStringLiteral("actShowLabel"), {}, [this] { _ShowNavSheet(navLabelTree, {}, true); });
  actShowSearch = _NewAction(QStringLiteral("actShowSearch"), {}, [this] { _ShowNavSheet(navKenSrch, {}, true); });
  actShowTools = _NewAction(QStringLiteral("actShowTools"), {}, [this] { _ShowNavSheet(navToolTree, {}, true); });
  actSwNavFrame = _NewAction(QStringLiteral("actSwNavFrame"), {}, [this] {
    const bool show = !pnlNavFrmSite->isVisible();
    pnlNavFrmSite->setVisible(show);
  });
  // Asks whether the user can see the editor, not whether the dock is shown: a docked editor
  // inside a hidden navigator panel counts as hidden, so the command brings up both.
  actSwNodeEditor = _NewAction(QStringLiteral("actSwNodeEditor"), {}, [this] { _SwNodeEditor(!_NodeEditorVisToUser()); });
  actSwPageTab = _NewAction(QStringLiteral("actSwPageTab"), {},
                            [this] { pnlContSheetSite->setVisible(!pnlContSheetSite->isVisible()); });
  actLoopFocus = _NewAction(QStringLiteral("actLoopFocus"), QKeySequence(Qt::Key_F6), [this] { LoopFocus(); });
  actGotoNextTab = _NewAction(QStringLiteral("actGotoNextTab"), QKeySequence(Qt::CTRL | Qt::Key_Tab),
                              [this] { GotoNextTab(); });
  // Goes through closeEvent, so leaving is refused when a document cannot be saved.
  actExit = _NewAction(QStringLiteral("actExit"), {}, [this] { close(); });
  actShowDebug = _NewAction(QStringLiteral("actShowDebug"), QKeySequence(Qt::CTRL | Qt::Key_F12), [] {});
  // The content tabs' commands; the prior/next node shortcuts show in the spin button's hint.
  actOpenPriorNode = _NewAction(QStringLiteral("actOpenPriorNode"), QKeySequence(Qt::SHIFT | Qt::Key_F12),
                                [this] { OpenNeighborOfActiveTab(false); });
  actOpenNextNode = _NewAction(QStringLiteral("actOpenNextNode"), QKeySequence(Qt::Key_F12),
                               [this] { OpenNeighborOfActiveTab(true); });
  actCloseCurrSheet = _NewAction(QStringLiteral("actCloseCurrSheet"), QKeySequence(Qt::CTRL | Qt::Key_F4), [this] {
    const int tab = tbsContSheet->currentIndex();
    // RunGuarded, which wraps the action, turns this into the beep for a command that has no
    // target.
    if (tab < 0) throw EBeepException(QStringLiteral("VerifyBeep..."));
    CloseESFrameByTabId(tlContTab::TabId(tbsContSheet, tab), 0);
  });
  actLocateNode = _NewAction(QStringLiteral("actLocateNode"), QKeySequence(Qt::SHIFT | Qt::Key_F4),
                             [this] { LocateNode(false); });
}

void TZorvikForm::_BuildControls() {
  // Toolbar with the Exit submenu (minimise to the taskbar or to the tray).
  tlbRepo = addToolBar(QStringLiteral("tlbRepo"));
  tlbRepo->setObjectName(QStringLiteral("tlbRepo"));
  tlbRepo->setIconSize(QSize(32, 32));
  tlbRepo->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tlbRepo->addAction(actSwNavFrame);
  tlbRepo->addAction(actSwNodeEditor);
  tlbRepo->addAction(actSwPageTab);
  // Actions created here with an empty text get their captions in _Localize.
  tbiQikFile = tlbRepo->addAction(QString());
  tbiQikFile->setObjectName(QStringLiteral("tbiQikFile"));
  connect(tbiQikFile, &QAction::triggered, this, [this] { SrchByQuickFile(QString()); });
  tbiCatchScreen = tlbRepo->addAction(QString());
  tbiCatchScreen->setObjectName(QStringLiteral("tbiCatchScreen"));
  connect(tbiCatchScreen, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { tbiCatchScreenClick(); }); });
  // The capture menu: delay, cursor, minimising and destination; its clicks store at
  // once, except "Minimize Tessaloon" (stored when the notebase closes).
  mnuCatchScreen = new QMenu(this);
  mnuCatchScreen->setObjectName(QStringLiteral("mnuCatchScreen"));
  const auto store = [](const QString& AName, const TVariant& AValue) {
    qvExcBoundary::RunGuarded([&] {
      // Without an open main database the click changes the check mark and stores nothing.
      if (TSqlDatabase* db = gsvc.MainDB(nullptr, false); db && db->IsOpen()) db->SetConfigValue(AName, AValue);
    });
  };
  const auto radio = [this, &store](QActionGroup* AGroup, const char* AName, const QString& AKey, int AValue) {
    auto* a = new TDynPropsAction(this);
    a->setObjectName(QString::fromLatin1(AName));
    a->setCheckable(true);
    // The value travels with the item under its settings key; tbiCatchScreenClick and _TransConfig
    // read it back by the same key.
    a->SetDVV(AKey, AValue);
    AGroup->addAction(a);
    mnuCatchScreen->addAction(a);
    // store is captured by copy: it is a local of this function, and the connection outlives it.
    connect(a, &QAction::triggered, this, [store, AKey, AValue] { store(AKey, AValue); });
    return a;
  };
  // _Localize names the two sections by position, so this one has to stay the first entry of the
  // menu.
  mnuCatchScreen->addSection(QString());
  auto* delays = new QActionGroup(this);
  // The values are milliseconds and later serve directly as the delay of the AM_CatchScreen
  // message.
  tbiDelay0S = radio(delays, "tbiDelay0S", QStringLiteral("USR.CatchDelay"), 0);
  tbiDelay3S = radio(delays, "tbiDelay3S", QStringLiteral("USR.CatchDelay"), 3000);
  tbiDelay5S = radio(delays, "tbiDelay5S", QStringLiteral("USR.CatchDelay"), 5000);
  tbiCatchCursor = mnuCatchScreen->addAction(QString());
  tbiCatchCursor->setObjectName(QStringLiteral("tbiCatchCursor"));
  tbiCatchCursor->setCheckable(true);
  connect(tbiCatchCursor, &QAction::triggered, this,
          [store](bool AChecked) { store(QStringLiteral("USR.CatchCursor"), AChecked ? 1 : 0); });
  tbiAutoMin = mnuCatchScreen->addAction(QString());
  tbiAutoMin->setObjectName(QStringLiteral("tbiAutoMin"));
  tbiAutoMin->setCheckable(true);
  tbiAutoMin->setChecked(true);
  mnuCatchScreen->addSection(QString());
  auto* destinations = new QActionGroup(this);
  tbiToClipBrd = radio(destinations, "tbiToClipBrd", QStringLiteral("USR.CatchTo"), 0);
  tbiToFile = radio(destinations, "tbiToFile", QStringLiteral("USR.CatchTo"), 1);
  // setChecked does not emit triggered, so setting these defaults writes nothing to the database.
  tbiDelay0S->setChecked(true);
  tbiToClipBrd->setChecked(true);
  tbiCatchScreen->setMenu(mnuCatchScreen);
  // Splits the button: its face takes the picture and its arrow opens the menu.
  if (auto* button = qobject_cast<QToolButton*>(tlbRepo->widgetForAction(tbiCatchScreen)))
    button->setPopupMode(QToolButton::MenuButtonPopup);
  itmOption = tlbRepo->addAction(QString());
  itmOption->setObjectName(QStringLiteral("itmOption"));
  connect(itmOption, &QAction::triggered, this, [] {
    if (IAppOptions* opt = tlAdminIntf::AppOptions()) opt->ShowAppOptForm(aopGeneral);
  });
  itmOption->setEnabled(tlAdminIntf::AppOptions() != nullptr);
  itmAbout = tlbRepo->addAction(QString());
  itmAbout->setObjectName(QStringLiteral("itmAbout"));
  connect(itmAbout, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { TQuorvForm::FormDoModal<TAboutForm>(this); }); });
  mnuExit = new QMenu(this);
  mnuExit->setObjectName(QStringLiteral("mnuExit"));
  auto* grp = new QActionGroup(this);
  itmMinToTaskbar = mnuExit->addAction(QString());
  itmMinToTaskbar->setObjectName(QStringLiteral("itmMinToTaskbar"));
  itmMinToTray = mnuExit->addAction(QString());
  itmMinToTray->setObjectName(QStringLiteral("itmMinToTray"));
  for (QAction* a : {itmMinToTaskbar, itmMinToTray}) {
    a->setCheckable(true);
    grp->addAction(a);
    // The exclusive group has moved the check mark before triggered arrives, so the minimising
    // that follows already sees the new choice in _ApplicationMinimized.
    connect(a, &QAction::triggered, this, [this] { showMinimized(); });
  }
  // A starting state for the group; _ReadMinToTray replaces it with the stored choice.
  itmMinToTaskbar->setChecked(true);
  actExit->setMenu(mnuExit);
  tlbRepo->addAction(actExit);

  // Left: the navigator site.
  splNavFrmSite = new QSplitter(Qt::Horizontal, this);
  splNavFrmSite->setObjectName(QStringLiteral("splNavFrmSite"));
  // The navigator site is a window of its own inside the main window, so that the node
  // editor docks at its bottom (and only there), floats and docks again.
  pnlNavFrmSite = new QMainWindow();  // always made a window: turned into a widget below
  pnlNavFrmSite->setWindowFlags(Qt::Widget);
  pnlNavFrmSite->setObjectName(QStringLiteral("pnlNavFrmSite"));
  pnlNavFrmSite->setDockOptions(QMainWindow::AnimatedDocks);
  auto* navTop = new QWidget(pnlNavFrmSite);
  auto* navTopLay = new QVBoxLayout(navTop);
  navTopLay->setContentsMargins(0, 0, 0, 0);
  navTopLay->setSpacing(0);
  tbsNavFrm = new TqvTabBar(navTop);
  tbsNavFrm->setObjectName(QStringLiteral("tbsNavFrm"));
  tbsNavFrm->setMovable(false);
  tbsNavFrm->setTabsClosable(false);
  tbsNavFrm->setExpanding(false);
  tbsNavFrm->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 25px; max-width: 200px; }"));
  pgcNavFrmSite = new QStackedWidget(navTop);
  pgcNavFrmSite->setObjectName(QStringLiteral("pgcNavFrmSite"));
  // The order must follow TNavType: the loop index below is at once the NavSheets index, the stack
  // page and the tab number, and PrepNavFrame casts a tab index straight to the type.
  static const char* const kSheetNames[kNavTypeCount] = {"shtKenTree", "shtLabelTree", "shtKenSearch",
                                                         "shtToolTree"};
  for (int i = 0; i < kNavTypeCount; ++i) {
    auto* page = new QWidget(pgcNavFrmSite);
    page->setObjectName(QString::fromLatin1(kSheetNames[i]));
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    NavSheets[static_cast<std::size_t>(i)] = page;
    pgcNavFrmSite->addWidget(page);
    tbsNavFrm->addTab(QString());
  }
  navTopLay->addWidget(tbsNavFrm);
  navTopLay->addWidget(pgcNavFrmSite, 1);
  pnlNavFrmSite->setCentralWidget(navTop);
  NodeEditor = new TNodeEditorDock(this);
  NodeEditor->setAllowedAreas(Qt::BottomDockWidgetArea);
  pnlNavFrmSite->addDockWidget(Qt::BottomDockWidgetArea, NodeEditor);
  // The dock's resizes are what eventFilter records in FDockedHeight.
  NodeEditor->installEventFilter(this);
  connect(NodeEditor, &QDockWidget::topLevelChanged, this, [this](bool f) { NodeEditorTopLevelChanged(f); });
  // Connected after the tabs were added, since the first addTab changes the current index and
  // would call the handler during the build.
  connect(tbsNavFrm, &QTabBar::currentChanged, this, [this] { tbsNavFrmChange(); });

  // Right: the content area.
  pnlMain = new QWidget(splNavFrmSite);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  auto* mainLay = new QVBoxLayout(pnlMain);
  mainLay->setContentsMargins(0, 0, 0, 0);
  mainLay->setSpacing(0);
  pnlContSheetSite = new QWidget(pnlMain);
  pnlContSheetSite->setObjectName(QStringLiteral("pnlContSheetSite"));
  auto* contLay = new QHBoxLayout(pnlContSheetSite);
  contLay->setContentsMargins(0, 0, 0, 0);
  tbsContSheet = new TqvTabBar(pnlContSheetSite);
  tbsContSheet->setObjectName(QStringLiteral("tbsContSheet"));
  tbsContSheet->addTab(QStringLiteral("tbsContSheet"));  // the design-time placeholder tab
  contLay->addWidget(tbsContSheet, 1);
  btnPriorNextNode = new QWidget(pnlContSheetSite);
  btnPriorNextNode->setObjectName(QStringLiteral("btnPriorNextNode"));
  auto* spinLay = new QHBoxLayout(btnPriorNextNode);
  spinLay->setContentsMargins(0, 0, 0, 0);
  spinLay->setSpacing(0);
  for (QAction* a : {actOpenPriorNode, actOpenNextNode}) {
    auto* b = new QToolButton(btnPriorNextNode);
    b->setArrowType(a == actOpenPriorNode ? Qt::LeftArrow : Qt::RightArrow);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, a, &QAction::trigger);
    // enabledChanged reports later changes only, so the state at this moment is copied by hand.
    b->setEnabled(a->isEnabled());
    connect(a, &QAction::enabledChanged, b, &QWidget::setEnabled);
    spinLay->addWidget(b);
  }
  contLay->addWidget(btnPriorNextNode);
  mainLay->addWidget(pnlContSheetSite);
  // Needs the strip and actCloseCurrSheet, which goes into the tab menu.
  _BuildContTabs();
  // The pages scroll inside the content area when a sheet needs more room than the
  // window has, instead of the window growing past the screen.
  scbEdtrFrmSite = new QScrollArea(pnlMain);
  scbEdtrFrmSite->setObjectName(QStringLiteral("scbEdtrFrmSite"));
  scbEdtrFrmSite->setFrameShape(QFrame::NoFrame);
  scbEdtrFrmSite->setWidgetResizable(true);
  scbEdtrFrmSite->setFocusPolicy(Qt::NoFocus);  // no stop of its own between the tabs and the sheet
  pgcEdtrFrmSite = new TqvPageStack(scbEdtrFrmSite);
  pgcEdtrFrmSite->setObjectName(QStringLiteral("pgcEdtrFrmSite"));
  shtBackPic = new TBackPicPage(pgcEdtrFrmSite);
  shtBackPic->setObjectName(QStringLiteral("shtBackPic"));
  // A left click on the picture moves on to the next file of the background folder.
  shtBackPic->OnClick = [this] { _SettingBackground(true); };
  // Added before the other pages, which makes it index 0, the page chosen at the end of this
  // block.
  pgcEdtrFrmSite->addWidget(shtBackPic);
  auto newPage = [this](const char* AName) {
    auto* page = new QWidget(pgcEdtrFrmSite);
    page->setObjectName(QString::fromLatin1(AName));
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    pgcEdtrFrmSite->addWidget(page);
    return page;
  };
  shtRVF = newPage("shtRVF");
  shtMHT = newPage("shtMHT");
  shtImage = newPage("shtImage");
  shtExt = newPage("shtExt");
  shtTool = newPage("shtTool");
  shtCvtRvf = newPage("shtCvtRvf");
  // A hidden editor on a page of its own; ProcAM_OpenNoteBase hands it to SetConvertorEditor
  // together with ewbConvert.
  rvfConvert = new QTextEdit(shtCvtRvf);
  rvfConvert->setObjectName(QStringLiteral("rvfConvert"));
  rvfConvert->hide();
  tshCvtMht = newPage("tshCvtMht");
  // The web converter comes with the web-archive editor; its site is kept.
  ewbConvert = new QWidget(tshCvtMht);
  ewbConvert->setObjectName(QStringLiteral("ewbConvert"));
  ewbConvert->hide();
  pgcEdtrFrmSite->setCurrentIndex(0);
  scbEdtrFrmSite->setWidget(pgcEdtrFrmSite);
  mainLay->addWidget(scbEdtrFrmSite, 1);
  // The site was created without a parent, and the splitter takes it over here. pnlMain is already
  // a child of the splitter; its own addWidget below moves it behind the site, so these two calls
  // fix left and right.
  splNavFrmSite->addWidget(pnlNavFrmSite);
  pnlNavFrmSite->show();
  splNavFrmSite->addWidget(pnlMain);
  // Stretch 0 and 1 give extra width to the content area when the window grows. The starting sizes
  // add up to 1024, the width set at the end of this method.
  splNavFrmSite->setStretchFactor(0, 0);
  splNavFrmSite->setStretchFactor(1, 1);
  splNavFrmSite->setSizes({280, 744});
  setCentralWidget(splNavFrmSite);

  // The background page's popup: the options.
  ppmBackPic = new QMenu(this);
  itmBgOption = ppmBackPic->addAction(QString());
  connect(itmBgOption, &QAction::triggered, this, [] {
    if (IAppOptions* opt = tlAdminIntf::AppOptions()) opt->ShowAppOptForm(aopGeneral);
  });
  shtBackPic->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(shtBackPic, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // Asked again at each opening, so the item matches the options module's presence at that
    // moment.
    itmBgOption->setEnabled(tlAdminIntf::AppOptions() != nullptr);
    ppmBackPic->popup(shtBackPic->mapToGlobal(pos));
  });

  // Status bar and clock.
  stbMain = new TMainStatusBar(this);
  stbMain->setObjectName(QStringLiteral("stbMain"));
  setStatusBar(stbMain);
  tmrCurTime = new QTimer(this);
  // One shot at a time, each with a delay computed from the current time, so lateness does not add
  // up.
  tmrCurTime->setSingleShot(true);
  connect(tmrCurTime, &QTimer::timeout, this, [this] { tmrCurTimeTimer(); });

  // Tray.
  ppmTrayIcon = new QMenu(this);
  itmTrayRestore = ppmTrayIcon->addAction(QString());
  connect(itmTrayRestore, &QAction::triggered, this, [this] { _ShowMainForm(); });
  itmTrayExit = ppmTrayIcon->addAction(QString());
  // Uses the same action as the toolbar, so leaving from the tray runs the same close query.
  connect(itmTrayExit, &QAction::triggered, actExit, &QAction::trigger);
  TrayIcon1 = new QSystemTrayIcon(this);
  TrayIcon1->setContextMenu(ppmTrayIcon);
  TrayIcon1->setIcon(windowIcon());
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Both a single and a double click restore the window; the other activation reasons do nothing
    // here.
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) _ShowMainForm();
  });
  resize(1024, 720);
}

void TZorvikForm::_Localize() {
  using qvMls::UIText;
  setWindowTitle(gAppInfo().AppNameL(true));
  // The tray hint copies the title, so whoever changes the title has to repeat this, as
  // ProcAM_OpenNoteBase does.
  TrayIcon1->setToolTip(windowTitle());
  static const int kNavCaps[kNavTypeCount] = {STR_NavTabKen, STR_NavTabLabel, STR_NavTabSearch, STR_NavTabTools};
  static const int kNavHints[kNavTypeCount] = {STR_HintKenTree, STR_HintLabelTree, STR_HintKenSearch,
                                               STR_HintAuxTools};
  for (int i = 0; i < kNavTypeCount; ++i) {
    tbsNavFrm->setTabText(i, UIText(kNavCaps[i]));
    tbsNavFrm->setTabToolTip(i, UIText(kNavHints[i]));
  }
  auto capHint = [](QAction* AAction, int ACaption, int AHint) {
    AAction->setText(UIText(ACaption));
    AAction->setToolTip(UIText(AHint));
    AAction->setStatusTip(UIText(AHint));
  };
  capHint(actSwNavFrame, STR_CapNavPanel, STR_HintSwNavFrame);
  capHint(actSwNodeEditor, STR_CapNodeEditor, STR_HintSwNodeEditor);
  capHint(actSwPageTab, STR_CapPageTab, STR_HintSwPageTab);
  capHint(actExit, STR_CapExit, STR_HintExit);
  capHint(actShowKenTree, STR_HintKenTree, STR_HintKenTree);
  capHint(actShowLabel, STR_HintLabelTree, STR_HintLabelTree);
  capHint(actShowSearch, STR_HintKenSearch, STR_HintKenSearch);
  capHint(actShowTools, STR_HintAuxTools, STR_HintAuxTools);
  capHint(tbiQikFile, STR_HintQuickFile, STR_HintQuickFile);
  capHint(tbiCatchScreen, STR_HintCatchScreen, STR_HintCatchScreen);
  const QList<QAction*> sections = mnuCatchScreen->actions();
  // The separators are told apart by position: the first entry of the menu is the delay heading, a
  // later separator the destination heading.
  for (QAction* a : sections)
    if (a->isSeparator()) a->setText(UIText(a == sections.first() ? STR_CS_Delay : STR_CS_Destination));
  tbiDelay0S->setText(UIText(STR_CS_Delay0S));
  tbiDelay3S->setText(UIText(STR_CS_Delay3S));
  tbiDelay5S->setText(UIText(STR_CS_Delay5S));
  tbiCatchCursor->setText(UIText(STR_CS_IncludeCursor));
  tbiAutoMin->setText(UIText(STR_CS_AutoMin));
  tbiToClipBrd->setText(UIText(STR_CS_ToClipboard));
  tbiToFile->setText(UIText(STR_CS_ToFile));
  capHint(itmOption, STR_HintOptions, STR_HintOptions);
  capHint(itmAbout, STR_HintAbout, STR_HintAbout);
  itmMinToTaskbar->setText(UIText(STR_MinToTaskbar));
  itmMinToTray->setText(UIText(STR_MinToTray));
  itmTrayRestore->setText(UIText(STR_TrayRestore));
  itmTrayExit->setText(UIText(STR_CapExit));
  itmBgOption->setText(UIText(STR_HintOptions));
  NodeEditor->setWindowTitle(UIText(STR_CapNodeEditor));
  // The key names are read from the actions, so the hint follows the shortcuts given in
  // _BuildActions.
  btnPriorNextNode->setToolTip(Format(UIText(STR_HintPriorNextNode),
                                      {UIText(STR_OpenPriorNode), actOpenPriorNode->shortcut().toString(),
                                       UIText(STR_OpenNextNode), actOpenNextNode->shortcut().toString()}));
  actCloseCurrSheet->setText(UIText(STR_CloseActiveTab));
  actLocateNode->setText(UIText(STR_LocateNode));
  actOpenPriorNode->setText(UIText(STR_OpenPriorNode));
  actOpenNextNode->setText(UIText(STR_OpenNextNode));
  tbiLocNode->setTitle(UIText(STR_LocateNode));
  tbiCloseSheet->setText(UIText(STR_CloseThisTab));
  tbiCloseOthers->setText(UIText(STR_CloseOtherTabs));
  tbiCloseAll->setText(UIText(STR_CloseAllTabs));
  mniPin->setText(UIText(STR_LockTab));
  mniUnpin->setText(UIText(STR_UnlockTab));
  shtBackPic->setToolTip(UIText(STR_HintChangeBgPic));
  shtBackPic->setStatusTip(UIText(STR_HintChangeBgPic));
}

QWidget* TZorvikForm::EdtrFrmPage(TEdtrPage APage) {
  switch (APage) {
    case epRvf:
      return shtRVF;
    case epMht:
      return shtMHT;
    case epImage:
      return shtImage;
    case epExt:
      return shtExt;
    case epTool:
      return shtTool;
    // The background and the two converter pages are not handed out; a caller must expect null for
    // a page not listed.
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void TZorvikForm::ProcAM_OpenNoteBase(TMessage&) {
  TShellModules& mods = tlShellModules::Modules();
  // Stands unless the dialog chooses another start page.
  int reqFunc = rfKenTree;
  // Without an open dialog the result is 0, which ends the program in the same way as a cancelled
  // dialog.
  const int rst = mods.ShowOpenDialog ? mods.ShowOpenDialog(this, reqFunc) : 0;
  if (rst != 1 /* mrOk */) {
    qvSmpSglt::TerminateApp();
    return;
  }
  tlShellModules::CallIf(mods.LoadCatchSettings);
  _SettingBackground(false);
  TSqlDatabase* db = gsvc.MainDB();
  setWindowTitle(gAppInfo().AppNameL(true) + QStringLiteral(" - ") + db->FileName());
  TrayIcon1->setToolTip(windowTitle());
  // Shown only now that the dialog has succeeded; the cancelled path above returns without showing
  // the window.
  show();
  // The tree gets its notebase before the switch below sends it, or another navigator, the first
  // row request. The constructor has already made this frame.
  tlShellModules::CallIf(mods.KenTreeOpenNotebase, FNavFrames[navKenTree]);
  switch (reqFunc) {
    case rfKenTree:
      _ShowNavSheet(navKenTree, QString(), true);
      break;
    case rfLabelTree:
      _ShowNavSheet(navLabelTree, QString(), true);
      break;
    case rfKenSearch:
      _ShowNavSheet(navKenSrch, QString(), true);
      break;
    // Quick File is no navigator of its own but a row of the tool tree, so the tree is shown and
    // told to open that row.
    case rfQuickFile: {
      _ShowNavSheet(navToolTree,
                    TUniRowId::UriStr(QString::fromLatin1(kToolModuleGuid), kQuickFileToolRowId, QString()), true);
      break;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("ProcAM_OpenNoteBase, ReqFunc = %d"), {reqFunc});
  }
  // Both entries must be set: one answers whether the list changed, the other runs the command.
  if (mods.FibListChanged && mods.FibListChanged() && mods.DispBackCmd) {
    mods.DispBackCmd(kBgCmdResetCmntAltVer, this);
  }
  tlShellModules::CallIf(mods.InitEditorBM, true);
  tlShellModules::CallIf(mods.SetConvertorEditor, rvfConvert, ewbConvert);
  tlShellModules::CallIf(mods.InitChgJnlBM, true);
  // Sent with a delay of five seconds, so the work of opening comes first.
  qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_RefreshFIB, 0, 0, true, 5000);
}

void TZorvikForm::ProcAM_InitScrMsgBM(TMessage&) { tlShellModules::CallIf(tlShellModules::Modules().InitScrMsgBM, true); }

void TZorvikForm::closeEvent(QCloseEvent* AEvent) {
  bool canClose = true;
  // The query runs before the base class and before the tray icon goes, so a refused close changes
  // neither.
  MainQuorvFormCloseQuery(this, canClose);
  if (!canClose) {
    AEvent->ignore();
    return;
  }
  QMainWindow::closeEvent(AEvent);
  TrayIcon1->hide();
  // The main window's close ends the program, also while it is hidden in the tray.
  qvSmpSglt::TerminateApp();
}

void TZorvikForm::MainQuorvFormCloseQuery(QObject*, bool& ACanClose) {
  try {
    // The background engine stops before the documents are saved. A failure is logged and does not
    // stand in the way of the close.
    tlShellModules::StopBgEngine();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Stop background engine"), {});
  }
  TSqlDatabase* db = gsvc.MainDB();
  // With no open notebase there is nothing to save, and CloseNoteBase is not called.
  ACanClose = !db->IsOpen() || CloseNoteBase();
}

bool TZorvikForm::CloseNoteBase() {
  // A forced exit skips every save and every question below.
  if (qvSmpSglt::gQuorvExitCode.load() == qvSmpSglt::ecForceExit) return true;

  TShellModules& mods = tlShellModules::Modules();
  // The open documents first, before anything is switched off: when one cannot be saved
  // the window stays open with it (the program keeps running), so that its edits can be
  // copied or the save tried again.
  if (mods.SaveAllESFrame) {
    try {
      mods.SaveAllESFrame();
    } catch (const EAbort&) {
      // Ends quietly, without log or box, unlike the other failures.
      return false;  // a sheet asked, and the user kept it open
    } catch (...) {
      const std::exception_ptr exc = std::current_exception();
      logger().Exc(exc, QStringLiteral("CloseNoteBase: %s"), {QStringLiteral("SaveAllESFrame")});
      qvExc::PromptCheckLog(QString(), qvExcBoundary::MessageOf(exc), false);
      return false;
    }
  }
  // The point of no return: the steps below report their failures, but the method then answers
  // true and the close goes on.
  qvSmpSglt::SetExitCodeIfRunning(qvSmpSglt::ecClosing);

  // Each step on its own: a failing one must not cost the others their saves.
  QStringList failures;
  auto step = [&failures](const QString& AName, const std::function<void()>& AProc) {
    // Unset module entries arrive here as empty functions and are passed over.
    if (!AProc) return;
    try {
      AProc();
    } catch (...) {
      const std::exception_ptr exc = std::current_exception();
      logger().Exc(exc, QStringLiteral("CloseNoteBase: %s"), {AName});
      failures << qvExcBoundary::MessageOf(exc);
    }
  };
  step(QStringLiteral("NodeClipboardMonitorOff"), mods.NodeClipboardMonitorOff);
  step(QStringLiteral("SaveCatchSettings"), mods.SaveCatchSettings);
  for (TNavFrame* frame : FNavFrames) {
    // A navigator that was not opened in this session has no frame.
    if (!frame) continue;
    step(frame->objectName(), [frame] { frame->CloseNoteBase(); });
  }
  if (NodeEditor) step(QStringLiteral("NodeEditor"), [this] { NodeEditor->CloseNoteBase(); });
  // One box for all failures, after the last step, so that a question does not interrupt the
  // remaining saves.
  if (!failures.isEmpty()) qvExc::PromptCheckLog(QString(), failures.join(QStringLiteral("\r\n")), false);
  return true;
}

void TZorvikForm::ProcAM_RefreshFIB(TMessage& AMsg) { FMainCmds->ProcAM_RefreshFIB(AMsg); }
void TZorvikForm::ProcAM_FibCfgChanged(TMessage& AMsg) { FMainCmds->ProcAM_FibCfgChanged(AMsg); }
void TZorvikForm::ProcAM_CmdProgress(TMessage& AMsg) { FMainCmds->ProcAM_CmdProgress(AMsg); }
void TZorvikForm::ProcAM_RestartApp(TMessage& AMsg) { FMainCmds->ProcAM_RestartApp(AMsg); }

// ---------------------------------------------------------------------------
// Navigators

QWidget* TZorvikForm::PrepNavFrame(TNavType ANavType) {
  // Guards the two arrays indexed below.
  if (ANavType < navKenTree || ANavType > navToolTree) {
    qvExc::RaiseUnhandled(QStringLiteral("PrepNavFrame( ANavType=%d )"), {static_cast<int>(ANavType)});
  }
  QWidget* page = NavSheets[static_cast<std::size_t>(ANavType)];
  // The frame is made at the first request and reused afterwards, so calling this again is cheap.
  if (!FNavFrames[ANavType]) {
    TNavFrame* frame = nullptr;
    TShellModules& mods = tlShellModules::Modules();
    if (mods.CreateNavFrame) frame = mods.CreateNavFrame(ANavType, page);
    // A plain frame fills in when no module supplies one, so the page still has the single child
    // that CurNavFrame demands.
    if (!frame) frame = new TNavFrame(page, ANavType);
    static const char* const kNames[kNavTypeCount] = {"KenTreeFrame", "LabelTreeFrame", "SearchFrame",
                                                      "ToolTreeFrame"};
    // A name set by the maker is kept.
    if (frame->objectName().isEmpty()) frame->setObjectName(QString::fromLatin1(kNames[ANavType]));
    // A maker may have placed the frame itself already; the two tests avoid moving it or adding it
    // to the layout twice.
    if (frame->parentWidget() != page) frame->setParent(page);
    if (page->layout()->indexOf(frame) < 0) page->layout()->addWidget(frame);
    frame->show();
    // Stored last, so a creation that raises is tried again at the next request.
    FNavFrames[ANavType] = frame;
  }
  return page;
}

TNavFrame* TZorvikForm::CurNavFrame() const {
  QWidget* page = pgcNavFrmSite->currentWidget();
  // Direct children only, because a pane holds many nested widgets. The page's layout is no widget
  // and is not counted. The page must have been through PrepNavFrame, otherwise it is empty and
  // the check raises.
  QList<QWidget*> kids = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  qvExc::Verify(kids.size() == 1, QStringLiteral("Every navigator page must hold exactly one child"));
  auto* frame = qobject_cast<TNavFrame*>(kids.first());
  qvExc::Verify(frame != nullptr, QStringLiteral("There is no current navigator frame!"));
  return frame;
}

void TZorvikForm::tbsNavFrmChange() {
  if (FLoading) return;
  const int index = tbsNavFrm->currentIndex();
  if (index < 0) return;
  // The frame is made before its page becomes current, as CurNavFrame needs it three lines on.
  QWidget* page = PrepNavFrame(static_cast<TNavType>(index));
  if (pgcNavFrmSite->currentWidget() != page) pgcNavFrmSite->setCurrentWidget(page);
  CurNavFrame()->NeedSyncSuby();
}

void TZorvikForm::_ShowNavSheet(TNavType ANavType, const QString& ARowLoc, bool ToSetFocus) {
  pnlNavFrmSite->setVisible(true);
  // Setting the index a tab bar already has emits no signal, so the handler is called by hand.
  // Otherwise a navigator whose tab is already current would not be prepared or synced here.
  if (tbsNavFrm->currentIndex() == ANavType) {
    tbsNavFrmChange();
  } else {
    tbsNavFrm->setCurrentIndex(ANavType);
  }
  // With neither a row nor a wish for focus there is nothing to tell the pane; showing it was
  // enough.
  if (ARowLoc.isEmpty() && !ToSetFocus) return;
  TGenMessage::DonateGenMsg(static_cast<QObject*>(CurNavFrame()), AM_GoToRow,
                            {QStringLiteral("DataUri"), QStringLiteral("SetFocus")}, {ARowLoc, ToSetFocus}, true);
}

void TZorvikForm::DenoteShowNavFrmMsg(TNavType ANavType, const QString& ARowLoc, bool ToSetFocus) {
  // The parameter names are the contract with ProcAM_ShowNavFrm, which reads the same three.
  TGenMessage::DonateGenMsg(Handle(), AM_ShowNavFrm,
                            {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {static_cast<int>(ANavType), ARowLoc, ToSetFocus}, true);
}

void TZorvikForm::ProcAM_ShowNavFrm(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const int nav = static_cast<int>(gm.PVI(QStringLiteral("NavType")));
  ShowNavFrm(nav, gm.PVS(QStringLiteral("DataUri")), gm.PVB(QStringLiteral("SetFocus")));
}

void TZorvikForm::ShowNavFrm(int ANavType, const QString& ADataUri, bool ASetFocus) {
  // Tested as a number before the cast, because the value may come from a message.
  if (ANavType < navKenTree || ANavType > navToolTree) {
    qvExc::RaiseUnhandled(QStringLiteral("PrepNavFrame( ANavType=%d )"), {ANavType});
  }
  _ShowNavSheet(static_cast<TNavType>(ANavType), ADataUri, ASetFocus);
}

void TZorvikForm::SrchByQuickFile(const QString& ATitle) {
  // Makes the tool frame if needed without switching to its page, so the user's navigator stays in
  // view.
  PrepNavFrame(navToolTree);
  // Two identities are nested: a holds the search title as its extra text, and b names the Quick
  // File row with a as its extra. The tool tree uses b's row id to open the tool and passes a on
  // to its sheet as the new DataUri.
  const QString a = TUniRowId::UriStr(QString::fromLatin1(kQuickFileSrchGuid), 0, ATitle);
  const QString b = TUniRowId::UriStr(QString::fromLatin1(kToolModuleGuid), kQuickFileToolRowId, a);
  TGenMessage::DonateGenMsg(static_cast<QObject*>(FNavFrames[navToolTree]), AM_GoToRow,
                            {QStringLiteral("DataUri"), QStringLiteral("SetFocus")}, {b, false}, true);
}

QString TZorvikForm::SearchBoxText() {
  auto* pane = qobject_cast<TSearchFrame*>(FNavFrames[navKenSrch]);
  return pane && pane->cbbSearchCmd ? pane->cbbSearchCmd->currentText().trimmed() : QString();
}

// ---------------------------------------------------------------------------
// Content tabs

namespace {

bool IsDocKind(int AType) {
  // Numbers outside a byte are refused before the cast to the enumeration: -1 and 300 both give
  // false.
  return AType >= 0 && AType <= 255 && TKenNodeTypeHelper::IsDocType(static_cast<TKenNodeType>(AType));
}

bool IsKenTreeKind(int AType) {
  return AType >= 0 && AType <= 255 && TKenNodeTypeHelper::IsKenTreeType(static_cast<TKenNodeType>(AType));
}

}  // namespace

void TZorvikForm::_BuildContTabs() {
  using namespace tlContTab;
  // Commands end at the exception boundary, never inside Qt's signals.
  auto g = [](std::function<void()> AProc) { return [AProc] { qvExcBoundary::RunGuarded(AProc); }; };
  tbsContSheet->setTabsClosable(true);
  tbsContSheet->setMovable(true);
  tbsContSheet->setExpanding(false);
  tbsContSheet->setElideMode(Qt::ElideRight);
  tbsContSheet->setIconSize(QSize(16, 16));
  tbsContSheet->SetDVV(QStringLiteral("MinTabWidth"), 60);
  tbsContSheet->SetDVV(QStringLiteral("MaxTabWidth"), 180);
  connect(tbsContSheet, &QTabBar::currentChanged, this, [this](int AIndex) { tbsContSheetChange(AIndex); });
  // The strip never closes a tab itself: closing is a posted message.
  connect(tbsContSheet, &QTabBar::tabCloseRequested, this,
          [this](int AIndex) { CloseESFrameByTabId(TabId(tbsContSheet, AIndex), 0); });
  connect(tbsContSheet, &QTabBar::tabBarDoubleClicked, this, [this](int AIndex) {
    // A double click beside the tabs reports -1.
    if (AIndex >= 0) CloseESFrameByTabId(TabId(tbsContSheet, AIndex), 0);
  });

  ppmContTab = new QMenu(this);
  ppmContTab->setObjectName(QStringLiteral("ppmContTab"));
  tbiLocNode = ppmContTab->addMenu(QString());
  tbiLocNode->setObjectName(QStringLiteral("tbiLocNode"));
  connect(tbiLocNode->menuAction(), &QAction::triggered, this, g([this] { LocateNode(true); }));
  tbiCloseSheet = ppmContTab->addAction(QString());
  tbiCloseSheet->setObjectName(QStringLiteral("tbiCloseSheet"));
  connect(tbiCloseSheet, &QAction::triggered, this, g([this] {
    // FPopupTab is the tab that was under the mouse when PrepareTabPopup built the menu; -1 means
    // the empty part of the strip.
    if (FPopupTab < 0) throw EBeepException(QStringLiteral("VerifyBeep..."));
    CloseESFrameByTabId(TabId(tbsContSheet, FPopupTab), 0);
  }));
  tbiCloseOthers = ppmContTab->addAction(QString());
  tbiCloseOthers->setObjectName(QStringLiteral("tbiCloseOthers"));
  connect(tbiCloseOthers, &QAction::triggered, this, g([this] {
    if (FPopupTab < 0) throw EBeepException(QStringLiteral("VerifyBeep..."));
    const int keep = TabId(tbsContSheet, FPopupTab);
    // Each close gets a delay of its position plus one. With four tabs and tab 1 kept, tab 3 is
    // posted with 4 steps, tab 2 with 3 and tab 0 with 1, so the closes come one after another.
    // Ids are sent, because positions shift as tabs go.
    for (int i = tbsContSheet->count() - 1; i >= 0; --i) {
      const int id = TabId(tbsContSheet, i);
      if (id != keep) CloseESFrameByTabId(id, i + 1);
    }
  }));
  ppmContTab->addAction(actCloseCurrSheet);
  tbiCloseAll = ppmContTab->addAction(QString());
  tbiCloseAll->setObjectName(QStringLiteral("tbiCloseAll"));
  // An invalid node stands for all tabs.
  connect(tbiCloseAll, &QAction::triggered, this, g([this] { CloseESFrameByNode(QModelIndex(), true); }));
  ppmContTab->addSeparator();
  mniPin = ppmContTab->addAction(QString());
  mniPin->setObjectName(QStringLiteral("mniPin"));
  // Pin and unpin share the toggle; PrepareTabPopup shows at most one of them, according to the
  // sheet's state.
  connect(mniPin, &QAction::triggered, this, g([this] { ToggleTabPin(FPopupTab); }));
  mniUnpin = ppmContTab->addAction(QString());
  mniUnpin->setObjectName(QStringLiteral("mniUnpin"));
  connect(mniUnpin, &QAction::triggered, this, g([this] { ToggleTabPin(FPopupTab); }));
  tbsContSheet->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tbsContSheet, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { PrepareTabPopup(APos)->popup(tbsContSheet->mapToGlobal(APos)); });
}

QMenu* TZorvikForm::PrepareTabPopup(const QPoint& APos) {
  // Kept in a field, because the menu's commands run later and need to know which tab was meant.
  FPopupTab = tbsContSheet->tabAt(APos);
  IESFrame* sheet = TabESFrame(FPopupTab);
  const bool isDoc = sheet && IsDocKind(sheet->DocType());
  // The submenu is rebuilt at each opening, as its entries belong to the sheet under the mouse.
  tbiLocNode->clear();
  tbiLocNode->menuAction()->setEnabled(isDoc);
  if (isDoc) {
    // The node itself, then its ancestors after "Go to Ancestor".
    QAction* self = tbiLocNode->addAction(actLocateNode->text());
    connect(self, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { LocateNode(true); }); });
    QAction* sep = tbiLocNode->addSection(qvMls::UIText(STR_GoToAncestor));
    const TShellModules& mods = tlShellModules::Modules();
    // Both the module entry and the sheet's docbase are needed to name the node whose ancestors
    // are listed.
    if (mods.AddAncestorItem && sheet->DocbaseBM()) {
      mods.AddAncestorItem(tbiLocNode, sep, TUniRowId::ValueOf(sheet->DocbaseBM()->DBGuid(), sheet->NodeId()));
    }
  }
  tbiCloseSheet->setEnabled(FPopupTab >= 0);
  // Needs a second tab besides the one kept.
  tbiCloseOthers->setEnabled(FPopupTab >= 0 && tbsContSheet->count() >= 2);
  actCloseCurrSheet->setEnabled(tbsContSheet->currentIndex() >= 0);
  tbiCloseAll->setEnabled(tbsContSheet->count() > 0);
  // isDoc implies a sheet, so the pin state is not asked of a null pointer.
  mniPin->setVisible(isDoc && !sheet->IsPinned());
  mniUnpin->setVisible(isDoc && sheet->IsPinned());
  return ppmContTab;
}

bool TZorvikForm::_ContTabMouse(QMouseEvent* AEvent) {
  // A click on a tab's picture toggles the pin; the tab is not selected by it.
  if (AEvent->button() != Qt::LeftButton) return false;
  const int tab = tbsContSheet->tabAt(AEvent->position().toPoint());
  // A tab without a picture has no spot to hit, so the press is left to the strip.
  if (tab < 0 || tbsContSheet->tabIcon(tab).isNull()) return false;
  const QRect r = tbsContSheet->tabRect(tab);
  // The picture's right edge plus a small margin: a tab starting at 100 with a 16 pixel icon gives
  // 100 + 6 + 16 + 2 = 124, so a press at 120 toggles the pin and one at 130 selects the tab.
  const int imageEnd = r.left() + 6 + tbsContSheet->iconSize().width() + 2;
  if (AEvent->position().x() > imageEnd) return false;
  if (!TabESFrame(tab)) return false;
  ToggleTabPin(tab);
  // True makes eventFilter swallow the press, which keeps the strip from selecting the tab.
  return true;
}

void TZorvikForm::tbsContSheetChange(int AIndex) {
  // Comes before the loading test, so the neighbour actions also follow changes made while the
  // window is built.
  UpdatePriorNextNode();
  if (FLoading || AIndex < 0) return;
  tlShellModules::CallIf(tlShellModules::Modules().SetActiveESFrame, TabESFrame(AIndex));
}

IESFrame* TZorvikForm::TabESFrame(int ATab) const { return tlContTab::GetESFrame(tbsContSheet, ATab); }

int TZorvikForm::NewContTab(const QString& ACaption, const QModelIndex& ATreeNode, IESFrame* AESFrame) {
  // The strip does not activate a new tab: the caller does.
  const int current = tbsContSheet->currentIndex();
  int index = -1;
  {
    // The first tab added becomes current and would signal a change while no sheet is bound to it
    // yet; the handler would then make a null sheet active.
    const QSignalBlocker block(tbsContSheet);
    index = tbsContSheet->addTab(QString());
    if (current >= 0 && tbsContSheet->currentIndex() != current) tbsContSheet->setCurrentIndex(current);
  }
  // The id comes first and the sheet before the picture, because the picture depends on the
  // sheet's pin state.
  tlContTab::AssignTabId(tbsContSheet, index);
  tlContTab::SetTreeNode(tbsContSheet, index, ATreeNode);
  tlContTab::SetESFrame(tbsContSheet, index, AESFrame);
  tlContTab::UpdateTabImage(tbsContSheet, index);
  tlContTab::SetContCap(tbsContSheet, index, ACaption);
  return index;
}

void TZorvikForm::ActivateContTab(int ATab) {
  const TShellModules& mods = tlShellModules::Modules();
  // A negative index means that no sheet is active any more.
  if (ATab < 0) {
    tlShellModules::CallIf(mods.SetActiveESFrame, nullptr);
    UpdatePriorNextNode();
    return;
  }
  {
    // The signal is blocked and the module called directly below, so the sheet is activated once,
    // also when its tab was current before.
    const QSignalBlocker block(tbsContSheet);
    tbsContSheet->setCurrentIndex(ATab);
  }
  UpdatePriorNextNode();
  tlShellModules::CallIf(mods.SetActiveESFrame, TabESFrame(ATab));
}

int TZorvikForm::FindReusableTab(int ADocType) {
  for (int i = 0; i < tbsContSheet->count(); ++i) {
    IESFrame* sheet = TabESFrame(i);
    // Pinned sheets are passed over, so their content is not replaced; the leftmost match wins.
    if (sheet && sheet->DocType() == ADocType && !sheet->IsPinned()) return i;
  }
  return -1;
}

int TZorvikForm::FindTabByESFrame(IESFrame* AESFrame) {
  if (!AESFrame) return -1;
  for (int i = 0; i < tbsContSheet->count(); ++i)
    if (TabESFrame(i) == AESFrame) return i;
  return -1;
}

int TZorvikForm::FindTabByNode(const QModelIndex& ATreeNode) {
  // Two invalid indexes compare equal, so without this test a tab that has no tree node would
  // match.
  if (!ATreeNode.isValid()) return -1;
  // Tabs are compared by their column 0 index, whichever column the caller's index points to.
  const QModelIndex node = ATreeNode.siblingAtColumn(0);
  for (int i = 0; i < tbsContSheet->count(); ++i)
    if (tlContTab::GetTreeNode(tbsContSheet, i) == node) return i;
  return -1;
}

void TZorvikForm::CloseESFrameByTabId(int ATabId, int ADelaySteps) {
  if (ADelaySteps <= 0) {
    // The tab id travels in WParam; the close happens when the message is handled, after the
    // caller has returned.
    qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_CloseEditorSheet, ATabId, 0, true);
  } else {
    qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_CloseEditorSheet, ATabId, 0, true,
                         ADelaySteps * TDelayedMsgMngr::kInterval);
  }
}

void TZorvikForm::CloseESFrameByNode(const QModelIndex& ATreeNode, bool AIncludeChildren) {
  IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
  for (int i = tbsContSheet->count() - 1; i >= 0; --i) {
    // An invalid node closes all tabs, tool sheets included.
    bool close = !ATreeNode.isValid();
    if (!close) {
      const QModelIndex node = tlContTab::GetTreeNode(tbsContSheet, i);
      close = node.isValid() && node == ATreeNode.siblingAtColumn(0);
      if (!close && AIncludeChildren && node.isValid() && tree) {
        IESFrame* sheet = TabESFrame(i);
        // The branch test applies to document sheets; a tool tab has a node of another tree.
        close = sheet && IsDocKind(sheet->DocType()) && tree->IsInBranch(node, ATreeNode, true);
      }
    }
    // The lower the tab's position, the shorter its delay, so the posted closes are spread out
    // instead of arriving together.
    if (close) CloseESFrameByTabId(tlContTab::TabId(tbsContSheet, i), i + 1);
  }
}

bool TZorvikForm::CheckDocClosed(const TUniRowId& AUniRowId, bool AIncludeDesc, int* ATabId) {
  // The identity selects the question: a null DBID asks for any open document, a row id other than
  // 0 for one node (with its branch on request), and a DBID with row id 0 for the whole docbase.
  // True means that no such document is open.
  int found = -1;
  QModelIndex node;
  IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
  if (AUniRowId.DBID.isNull()) {
    // Any document at all.
  } else if (AUniRowId.RowId != 0) {
    // A node that the tree does not find counts as closed. Leaving here also guarantees that tree
    // and node are set for the loop.
    if (!tree || !tree->FindKenNode(AUniRowId, false, node)) return true;
  }
  for (int i = 0; i < tbsContSheet->count() && found < 0; ++i) {
    IESFrame* sheet = TabESFrame(i);
    if (!sheet || !IsDocKind(sheet->DocType())) continue;
    if (AUniRowId.DBID.isNull()) {
      found = i;
    } else if (AUniRowId.RowId != 0) {
      const QModelIndex tabNode = tlContTab::GetTreeNode(tbsContSheet, i);
      if (tabNode.isValid() && (tabNode == node || (AIncludeDesc && tree->IsInBranch(tabNode, node, true)))) found = i;
    } else if (sheet->DocbaseBM() && sheet->DocbaseBM()->DBGuid() == AUniRowId.DBID) {
      found = i;
    }
  }
  if (found < 0) return true;
  // Written only when a tab is found; on a true result the caller's variable keeps its old value.
  if (ATabId) *ATabId = tlContTab::TabId(tbsContSheet, found);
  return false;
}

void TZorvikForm::ToggleTabPin(int ATab) {
  IESFrame* sheet = TabESFrame(ATab);
  if (!sheet) throw EBeepException(QStringLiteral("VerifyBeep..."));
  sheet->SetPinned(!sheet->IsPinned());
  // The picture shows the pin state and does not follow the sheet by itself.
  tlContTab::UpdateTabImage(tbsContSheet, ATab);
}

void TZorvikForm::DiscardESFrameByRow(TDocbaseBM* ADb, TRowId ANodeId, bool AIncludeDesc) {
  if (!ADb) return;
  // From the end, because CloseContTab can remove the tab at once; counting upwards would skip the
  // tab that moves into the gap.
  for (int i = tbsContSheet->count() - 1; i >= 0; --i) {
    IESFrame* sheet = TabESFrame(i);
    if (!sheet || sheet->DocbaseBM() != ADb || !IsDocKind(sheet->DocType())) continue;
    const TRowId id = static_cast<TRowId>(sheet->NodeId());
    // The node itself matches directly; descendants are asked of the docbase, and only if it is
    // loaded.
    if (id == ANodeId || (AIncludeDesc && ADb->Docbase() && ADb->Docbase()->IsChildNodeOf(id, ANodeId)))
      CloseContTab(i, true);
  }
}

void TZorvikForm::SaveESFrameByRow(TDocbaseBM* ADb, TRowId ANodeId, bool AIncludeDesc) {
  if (!ADb) return;
  // Saving removes no tab, so the order does not matter here.
  for (int i = 0; i < tbsContSheet->count(); ++i) {
    IESFrame* sheet = TabESFrame(i);
    if (!sheet || sheet->DocbaseBM() != ADb || !IsDocKind(sheet->DocType())) continue;
    const TRowId id = static_cast<TRowId>(sheet->NodeId());
    if (id == 0) continue;  // bound to no node
    if (id == ANodeId || (AIncludeDesc && ADb->Docbase() && ADb->Docbase()->IsChildNodeOf(id, ANodeId)))
      sheet->SaveContent();
  }
}

void TZorvikForm::ProcAM_CloseEditorSheet(TMessage& AMsg) {
  const int tab = tlContTab::IndexOfTabId(tbsContSheet, static_cast<int>(AMsg.WParam.Value()));
  if (tab < 0) return;  // closed before
  CloseContTab(tab, false);
  // A sheet busy with its save (a page being converted) refuses to close: the close is
  // asked again a little later.
  const int tabId = static_cast<int>(AMsg.WParam.Value());
  // Four steps later the same id is tried again, until the tab is gone. A save that raises leaves
  // this method before this line, so a failed save is not repeated by itself.
  if (tlContTab::IndexOfTabId(tbsContSheet, tabId) >= 0) CloseESFrameByTabId(tabId, 4);
}

void TZorvikForm::CloseContTab(int ATab, bool ADiscard) {
  const int tab = ATab;
  // The destructor repaints the strip on each way out, including a refused close and an exception.
  struct TRepaint {
    QWidget* Strip;
    ~TRepaint() { Strip->update(); }
  } repaint{tbsContSheet};
  IESFrame* sheet = TabESFrame(tab);
  QWidget* sheetWidget = sheet ? sheet->SheetWidget() : nullptr;
  // Asked before the close, because the sheet's widget may be gone afterwards.
  const bool hadFocus = sheetWidget && IsInside(QApplication::focusWidget(), sheetWidget);
  const TShellModules& mods = tlShellModules::Modules();
  // An unbound sheet has no node to save to: the close that follows writes nothing.
  if (ADiscard && sheet) sheet->CloseContent();
  // With no sheet or no close entry there is nothing that could refuse, and the tab is simply
  // removed.
  bool closed = true;
  if (sheet && mods.CloseESFrame) closed = mods.CloseESFrame(sheet);  // a failing save raises: the tab stays
  if (!closed) return;
  {
    // Removing the current tab moves the selection and would signal it; the sheet to activate is
    // chosen explicitly below.
    const QSignalBlocker block(tbsContSheet);
    tbsContSheet->removeTab(tab);
  }
  UpdatePriorNextNode();
  const int current = tbsContSheet->currentIndex();
  if (current >= 0) {
    IESFrame* next = TabESFrame(current);
    tlShellModules::CallIf(mods.SetActiveESFrame, next);
    // The focus moves on only if the closed sheet had it, so a close in the background does not
    // pull the user out of another pane.
    if (hadFocus && next && next->SheetWidget()) next->SheetWidget()->setFocus(Qt::OtherFocusReason);
  } else {
    ActivateContTab(-1);
    // After the last tab the navigator takes the focus, provided its panel is shown.
    if (hadFocus && _NavPanelVisible()) _FocusCurNavigator();
  }
}

void TZorvikForm::ProcAM_PinContentSheet(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  auto* sheet = dynamic_cast<IESFrame*>(gm.Params->GetObject(QStringLiteral("ESFrame")));
  const int tab = FindTabByESFrame(sheet);
  if (tab < 0) {
    // A sheet without a tab: pinned all the same, no node to answer.
    if (sheet) sheet->SetPinned(true);
    return;
  }
  sheet->SetPinned(true);
  tlContTab::UpdateTabImage(tbsContSheet, tab);
  // The answer goes back in the message's own parameters, which take ownership of the node
  // reference.
  auto node = std::make_unique<TTreeNodeRef>();
  node->Node = tlContTab::GetTreeNode(tbsContSheet, tab);
  node->UniRID = tlContTab::TreeNodeUniRID(tbsContSheet, tab);
  gm.Params->SetOwnedObject(QStringLiteral("Node"), std::move(node));
}

// Through the action, so the command runs behind the same exception guard as its shortcut.
void TZorvikForm::ProcAM_GotoNextTab(TMessage&) { actGotoNextTab->trigger(); }

void TZorvikForm::ProcAM_NodeDelToRecyBin(TMessage&) {
  for (int i = tbsContSheet->count() - 1; i >= 0; --i) {
    IESFrame* sheet = TabESFrame(i);
    TDocbaseBM* db = sheet ? sheet->DocbaseBM() : nullptr;
    // Closes are posted, so no tab disappears while the loop is counting.
    if (db && db->IsNotebase() && db->IsDeletedNode(static_cast<TRowId>(sheet->NodeId())))
      CloseESFrameByTabId(tlContTab::TabId(tbsContSheet, i), 0);
  }
}

void TZorvikForm::ProcAM_NodeMovedNotify(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const TShellModules& mods = tlShellModules::Modules();
  const QStringList lines = gm.PVS(QStringLiteral("NodePeers")).split(u'\n', Qt::SkipEmptyParts);
  for (QString line : lines) {
    line = line.trimmed();
    const int eq = line.indexOf(u'=');
    // A line reads new=old. Lines without an equals sign, or with nothing before it, are passed
    // over.
    if (eq <= 0) continue;
    const TUniRowId newId(line.left(eq));
    const TUniRowId oldId(line.mid(eq + 1));
    for (int i = tbsContSheet->count() - 1; i >= 0; --i) {
      IESFrame* sheet = TabESFrame(i);
      TDocbaseBM* db = sheet ? sheet->DocbaseBM() : nullptr;
      if (!db || db->DBGuid() != oldId.DBID || sheet->NodeId() != oldId.RowId) continue;
      // The sheet stays in its tab and only changes owner: its next save goes to the new docbase
      // and row. Without that docbase the method raises rather than leave the sheet tied to the
      // old place.
      TDocbaseBM* newDb = mods.PrepDocbase ? mods.PrepDocbase(newId.DBID, true) : nullptr;
      qvExc::Verify(newDb != nullptr, qvMls::UIText(STR_FindDocbaseFail), {newId.DbidStr()});
      sheet->SetDocOwner(newDb, newId.RowId);
      break;  // the first matching sheet only
    }
  }
  // Comes after the loop, so a sheet that has just been moved is judged by its new node and not
  // closed for its old one.
  if (gm.PVB(QStringLiteral("NodeDeleted"))) qvGenMsg::DeliverMsg(Handle(), AM_NodeDelToRecyBin, 0, 0, true);
}

void TZorvikForm::ProcAM_NodeChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  // Only a changed title matters to the strip; the message is passed on below whatever the field
  // is.
  if (gm.PVS(QStringLiteral("FieldName")) == QStringLiteral("FC_TITLE")) {
    QModelIndex node;
    IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
    if (tree && tree->FindKenNode(TUniRowId(gm.PVS(QStringLiteral("UniRID"))), false, node)) {
      const int tab = FindTabByNode(node);
      if (tab >= 0) tlContTab::SetContCap(tbsContSheet, tab, gm.PVS(QStringLiteral("NewValue")));
    }
  }
  // The change goes to the side that did not send it: from the tree to the node editor, from
  // anywhere else to the tree. So the tree does not get its own change back.
  const QString target = gm.PVS(QStringLiteral("Sender")) != QStringLiteral("KenTreeFrame")
                             ? QStringLiteral("KenTreeFrame")
                             : QStringLiteral("KenNodeEditor");
  QPointer<QObject> receiver;
  // Forwarded only if the target exists now; a pane that has not been opened has nothing to
  // update.
  if (qvGenMsg::FindMsgTarget(target, receiver) && receiver) gm.DeliverGenMsg(target, true, 500);
}

void TZorvikForm::UpdatePriorNextNode() {
  IESFrame* sheet = TabESFrame(tbsContSheet->currentIndex());
  // Tool sheets have no neighbours in the knowledge tree, so the commands are off for them and for
  // an empty strip.
  const bool enabled = sheet && IsKenTreeKind(sheet->DocType());
  actOpenPriorNode->setEnabled(enabled);
  actOpenNextNode->setEnabled(enabled);
}

void TZorvikForm::OpenNeighborOfActiveTab(bool ANext) {
  const int tab = tbsContSheet->currentIndex();
  IESFrame* sheet = TabESFrame(tab);
  IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
  // Checked again here although the actions are disabled in such cases, since the tree frame may
  // be absent as well.
  if (!sheet || !IsKenTreeKind(sheet->DocType()) || !tree) throw EBeepException(QStringLiteral("VerifyBeep..."));
  tree->OpenNeighborNode(tlContTab::GetTreeNode(tbsContSheet, tab), ANext);
}

void TZorvikForm::LocateNode(bool AFromPopup) {
  IESFrame* sheet = nullptr;
  if (AFromPopup) {
    // The tab menu means the tab under the mouse, which need not be the active one; the shortcut
    // means the active one.
    sheet = TabESFrame(FPopupTab);
  } else {
    sheet = TabESFrame(tbsContSheet->currentIndex());
  }
  // A document sheet can be open without a node (id 0); there is nothing to locate then.
  if (!sheet || sheet->NodeId() == 0 || !IsDocKind(sheet->DocType()) || !sheet->DocbaseBM())
    throw EBeepException(QStringLiteral("VerifyBeep..."));
  _ShowNavSheet(navKenTree, TUniRowId::UriStr(sheet->DocbaseBM()->DBGuid(), sheet->NodeId()), true);
}

// ---------------------------------------------------------------------------
// Node editor

int TZorvikForm::NodeEdtrSiteHeight() const {
  // Visibility is asked relative to the site, so the height is reported even while the whole
  // navigator panel is hidden. A floating editor takes no room and gives 0.
  if (!NodeEditor || NodeEditor->isFloating() || !NodeEditor->isVisibleTo(pnlNavFrmSite)) return 0;
  return NodeEditor->height();
}

void TZorvikForm::_SetNodeEdtrSiteHeight(int AHeight) {
  if (AHeight <= 0) {
    NodeEditor->hide();  // the dock area and its separator go with it
    return;
  }
  // Shown first, because a hidden dock takes no part in the layout that resizeDocks changes.
  NodeEditor->show();
  pnlNavFrmSite->resizeDocks({NodeEditor}, {AHeight}, Qt::Vertical);
}

bool TZorvikForm::_NodeEditorVisToUser() const {
  if (!NodeEditor) return false;
  if (NodeEditor->isFloating()) return NodeEditor->isVisible();
  // A docked editor is visible only together with the panel around it.
  return _NavPanelVisible() && NodeEdtrSiteHeight() > 0;
}

void TZorvikForm::_SwNodeEditor(bool AValue) {
  if (!NodeEditor) return;
  if (NodeEditor->isFloating()) {
    NodeEditor->setVisible(AValue);
    return;
  }
  if (!AValue) {
    // Closed rather than hidden, because the message sent from closeEvent is what remembers the
    // height.
    NodeEditor->close();  // the editor then sends AM_NodeEdtrHide
    return;
  }
  pnlNavFrmSite->setVisible(true);
  // Already open once the panel is back; its present height is kept.
  if (NodeEdtrSiteHeight() > 0) return;
  // Returns to the height remembered at the last hiding, or to the editor's minimum if there is
  // none yet.
  _SetNodeEdtrSiteHeight(FOrigHeight > 0 ? FOrigHeight : NodeEditor->MinClientHeight());
}

void TZorvikForm::_HideNodeEdtrDockPanel() {
  // The height the site had while the editor was last docked and shown.
  if (FDockedHeight > 0) FOrigHeight = FDockedHeight;
  // A floating editor has already left the site, so hiding it here would take its window away from
  // the user.
  if (!NodeEditor->isFloating()) _SetNodeEdtrSiteHeight(0);
}

void TZorvikForm::ProcAM_NodeEdtrHide(TMessage&) { _HideNodeEdtrDockPanel(); }

void TZorvikForm::ProcAM_ResizedNodeEdtr(TMessage&) {
  const int h = NodeEdtrSiteHeight();
  // Each message makes the docked editor one pixel higher, 200 becoming 201; a hidden or floating
  // one is left alone.
  if (h > 0) _SetNodeEdtrSiteHeight(h + 1);
}

void TZorvikForm::NodeEditorTopLevelChanged(bool AFloating) {
  // The editor's own Enter as Tab works while it floats (the undock was allowed); docked,
  // this window's rule leaves Enter inside the editor to the editor's controls.
  NodeEditor->Editor()->SetEnterAsTab(AFloating);
  // Leaving the dock records the docked height, so that a later docked showing can return to it.
  if (AFloating) {
    _HideNodeEdtrDockPanel();
    return;
  }
  _NodeEditorDropped();
}

void TZorvikForm::_NodeEditorDropped() {
  // Docked again: the smaller of the editor's floating client height and half the
  // navigator panel.
  const int floating = NodeEditor->Editor()->FloatingClientHeigh();
  // With a floating height of 400 and a panel of 600 the result is min(400, 300) = 300. The lower
  // bound of 1 matters, because _SetNodeEdtrSiteHeight reads 0 as a request to hide.
  _SetNodeEdtrSiteHeight(std::max(1, std::min(floating, pnlNavFrmSite->height() / 2)));
}

// ---------------------------------------------------------------------------
// Focus and keys

bool TZorvikForm::_HasFocus() const { return IsInside(QApplication::focusWidget(), this); }

// isVisibleTo takes a non-const pointer but changes nothing. Asked relative to the window, the
// answer holds while the window itself is hidden.
bool TZorvikForm::_NavPanelVisible() const { return pnlNavFrmSite->isVisibleTo(const_cast<TZorvikForm*>(this)); }

bool TZorvikForm::_FocusInNavPages() const {
  return _HasFocus() && _NavPanelVisible() && IsInside(QApplication::focusWidget(), pgcNavFrmSite);
}

void TZorvikForm::_FocusCurNavigator() {
  TNavFrame* frame = CurNavFrame();
  switch (frame->NavType()) {
    case navKenTree:
    case navLabelTree:
    case navKenSrch:
    case navToolTree:
      frame->FocusNavigator();
      break;
    default:
      // A navigator type unknown to this list raises, so a new type has to be added here.
      qvExc::RaiseUnhandled(QStringLiteral("set_nav_sheet_focus"));
  }
}

void TZorvikForm::LoopFocus() {
  TShellModules& mods = tlShellModules::Modules();
  // The order is navigator, node editor, sheet and back to the navigator, leaving out what is not
  // shown.
  QWidget* sheet = mods.ActiveESFrame ? mods.ActiveESFrame() : nullptr;
  QWidget* focus = QApplication::focusWidget();
  const bool editorVis = _NodeEditorVisToUser();
  if (_FocusInNavPages()) {
    if (editorVis) {
      NodeEditor->widget()->setFocus(Qt::TabFocusReason);
    } else if (sheet) {
      sheet->setFocus(Qt::TabFocusReason);
    }
  } else if (editorVis && IsInside(focus, NodeEditor)) {
    // From the editor the focus goes to the sheet, or straight back to the navigator when no sheet
    // is active.
    if (sheet) {
      sheet->setFocus(Qt::TabFocusReason);
    } else if (_NavPanelVisible()) {
      _FocusCurNavigator();
    }
  } else if (_NavPanelVisible()) {
    // Reached from the sheet, from any other place and with no focus at all.
    _FocusCurNavigator();
  } else if (editorVis) {
    NodeEditor->widget()->setFocus(Qt::TabFocusReason);
  }
}

void TZorvikForm::AdvanceTab(QTabBar* ATabBar) {
  if (!ATabBar || ATabBar->count() == 0) return;
  // Wraps at the end: with three tabs, index 2 gives (2 + 1) % 3 = 0. A current index of -1 gives
  // 0.
  ATabBar->setCurrentIndex((ATabBar->currentIndex() + 1) % ATabBar->count());
}

void TZorvikForm::GotoNextTab() {
  QWidget* focus = QApplication::focusWidget();
  // The strip that moves on is the one belonging to the part that has the focus. With the focus
  // elsewhere, for example in the toolbar, nothing happens.
  if (_FocusInNavPages()) {
    AdvanceTab(tbsNavFrm);
  } else if (_NodeEditorVisToUser() && IsInside(focus, NodeEditor)) {
    AdvanceTab(NodeEditor->DetailTabs());
  } else if (_HasFocus() && IsInside(focus, pnlMain)) {
    AdvanceTab(tbsContSheet);
  }
}

bool TZorvikForm::IsShortCut(QKeyEvent* AKey) {
  QWidget* active = QApplication::focusWidget();
  const bool hasFocus = _HasFocus();
  if (hasFocus && _NavPanelVisible()) {
    for (TNavFrame* frame : FNavFrames) {
      // Only the pane that contains the focus is asked, so equal keys in different panes do not
      // collide.
      if (frame && IsInside(active, frame) && frame->IsShortCut(AKey)) return true;
    }
  }
  // A floating editor is a window of its own, which this rule leaves out.
  if (hasFocus && NodeEditor && _NodeEditorVisToUser() && !NodeEditor->isFloating() &&
      IsInside(active, NodeEditor) && NodeEditor->IsShortCut(AKey)) {
    return true;
  }
  TShellModules& mods = tlShellModules::Modules();
  if (hasFocus && mods.ActiveEditorFrame) {
    TBaseFrame* frame = mods.ActiveEditorFrame();
    // The active editor is asked last and, like the panes, only while it holds the focus.
    if (frame && IsInside(active, frame) && frame->IsShortCut(AKey)) return true;
  }
  return false;  // the window's own actions (alMain, alPage) come through Qt's shortcuts
}

bool TZorvikForm::EnterMovesFocus(QWidget* AWidget) const {
  if (!AWidget || !IsInside(AWidget, this)) return false;
  // Multi-line editors and buttons take Enter themselves.
  if (qvVCLUtils::TakesEnterItself(AWidget)) return false;
  // A navigator's tree takes Enter itself (it opens the focused node), and so does the
  // title editor inside it (Enter accepts the title).
  for (TNavFrame* frame : FNavFrames) {
    // A frame without a tree may answer null here, which IsInside takes as not inside.
    if (frame && IsInside(AWidget, frame->FindNavTree())) return false;
  }
  // Inside the docked node editor Enter stays with the editor.
  if (NodeEditor && !NodeEditor->isFloating() && IsInside(AWidget, NodeEditor)) return false;
  if (auto* carrier = dynamic_cast<TDynPropsCarrier*>(AWidget)) {
    // A control can keep Enter for itself by carrying this property.
    if (carrier->GetDVV(QStringLiteral("NoEnterToTab")).AsBoolean()) return false;
  }
  return true;
}

bool TZorvikForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The filter is installed on the application and sees the events of all its objects, so each
  // branch must first make sure whom the event is for.
  if (AWatched == tbsContSheet && AEvent->type() == QEvent::MouseButtonPress &&
      _ContTabMouse(static_cast<QMouseEvent*>(AEvent))) {
    return true;
  }
  if (AWatched == NodeEditor && AEvent->type() == QEvent::Resize && NodeEditor->isVisible() &&
      !NodeEditor->isFloating()) {
    // Recorded only while the editor is docked and shown, so neither its floating size nor the
    // collapse at hiding overwrites the height to restore.
    FDockedHeight = NodeEditor->height();
  }
  switch (AEvent->type()) {
    case QEvent::KeyRelease: {
      auto* k = static_cast<QKeyEvent*>(AEvent);
      if (!k->isAutoRepeat() && !qvSmpSglt::IsTerminated() &&
          (k->key() == Qt::Key_CapsLock || k->key() == Qt::Key_Insert || k->key() == Qt::Key_NumLock)) {
        // The repaint reads the lock states anew; auto-repeat is left out because holding the key
        // changes nothing further.
        stbMain->update();
      }
      break;
    }
    case QEvent::ShortcutOverride: {
      auto* w = qobject_cast<QWidget*>(AWatched);
      if (!w || !IsInside(w, this)) break;
      auto* k = static_cast<QKeyEvent*>(AEvent);
      // Qt sends this event before it looks for a shortcut. If a pane handles the key here, its
      // command has already run.
      if (IsShortCut(k)) {
        // Taken by a pane: neither the window's shortcuts nor the focused control get it.
        FSwallowKey = k->key();
        k->accept();
        return true;
      }
      break;
    }
    case QEvent::KeyPress: {
      auto* w = qobject_cast<QWidget*>(AWatched);
      if (!w || !IsInside(w, this)) break;
      auto* k = static_cast<QKeyEvent*>(AEvent);
      if (FSwallowKey != 0 && k->key() == FSwallowKey) {
        FSwallowKey = 0;
        return true;
      }
      // Any other key clears the mark, so that a press that did not arrive cannot cost the user a
      // later one.
      FSwallowKey = 0;
      // Ignoring the keypad flag lets both Enter keys count, while Shift, Ctrl or Alt leave the
      // key alone. An unhandled press is offered to the parents too and passes this filter again;
      // the focus test keeps it to the control that has the focus.
      if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
          (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && w == QApplication::focusWidget() &&
          EnterMovesFocus(w)) {
        // The search for the next control stays inside this window, and true keeps the press from
        // the control.
        qvVCLUtils::FocusNextInside(w, this);
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QMainWindow::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------
// Status bar, hints, clock

void TZorvikForm::SetClock(TClock AClock) { ClockSlot() = std::move(AClock); }

QDateTime TZorvikForm::Now() { return ClockSlot() ? ClockSlot()() : QDateTime::currentDateTime(); }

void TZorvikForm::SetKeyStateSource(TKeyStateSource ASource) { KeyStateSlot() = std::move(ASource); }

TZorvikForm::TKeyState TZorvikForm::KeyState(int AQtKey) {
  // The lock keys' toggle states are not reported to applications here; unknown unless
  // a source is given.
  return KeyStateSlot() ? KeyStateSlot()(AQtKey) : ksUnknown;
}

void TZorvikForm::stbMainDrawPanel(int AIndex, QPainter& APainter, const QRect& ARect) {
  const QRect r = ARect.adjusted(5, 0, 0, 0);
  auto drawKey = [&](int AKey, const QString& AText) {
    // An unknown state is drawn grey, like a key that is off.
    const bool on = KeyState(AKey) == ksOn;
    APainter.setPen(on ? stbMain->palette().color(QPalette::WindowText) : QColor(Qt::gray));
    APainter.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, AText);
  };
  // Colour for the date and the time; drawKey chooses its own.
  APainter.setPen(stbMain->palette().color(QPalette::WindowText));
  switch (AIndex) {
    case 1:
      // The time comes from Now(), so a clock given to SetClock also decides what is painted.
      APainter.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, Now().toString(QStringLiteral("yyyy-MM-dd")));
      break;
    case 2:
      APainter.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, Now().toString(QStringLiteral("hh:mm")));
      break;
    case 3:
      drawKey(Qt::Key_CapsLock, qvMls::UIText(STR_StbCaps));
      break;
    case 4:
      drawKey(Qt::Key_NumLock, qvMls::UIText(STR_StbNum));
      break;
    case 5:
      drawKey(Qt::Key_Insert, qvMls::UIText(STR_StbIns));
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TZorvikForm.stbMainDrawPanel"));
  }
}

QString TZorvikForm::HintPanelText(const QString& AHint) {
  // The long part of a "short|long" hint.
  const int bar = AHint.indexOf(u'|');
  // "Open|Open a file" gives "Open a file"; a hint without a bar is used whole.
  QString text = bar >= 0 ? AHint.mid(bar + 1) : AHint;
  // Done after the split, so a bar written as \l belongs to the text and does not divide it.
  text.replace(QStringLiteral("\\l"), QStringLiteral("|"));
  // An empty hint, as sent when the mouse leaves a control, shows the program's file name instead
  // of a blank panel.
  if (text.isEmpty()) text = gAppInfo().ExeFullName();
  return text;
}

void TZorvikForm::SetAppHint(const QString& AHint) {
  stbMain->SetHintText(HintPanelText(AHint));
  stbMain->update();
}

bool TZorvikForm::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::StatusTip) {
    SetAppHint(static_cast<QStatusTipEvent*>(AEvent)->tip());
    // Handled here for good: QMainWindow would otherwise show the tip as an ordinary status bar
    // message over the painted panels.
    return true;
  }
  return QMainWindow::event(AEvent);
}

int TZorvikForm::NextClockDelay(const QDateTime& ANow) {
  const QTime t = ANow.time();
  QDateTime next(ANow.date(), QTime(t.hour(), t.minute()), ANow.timeZone());
  // Ten milliseconds past the next full minute, so the repaint surely sees the new minute. At
  // 10:15:42.300 the target is 10:16:00.010 and the delay 17710 ms. The loop below moves on by
  // minutes should the target still lie behind ANow, as can happen in the hour repeated when
  // clocks are set back.
  next = next.addSecs(60).addMSecs(10);
  while (next <= ANow) next = next.addSecs(60);
  return static_cast<int>(ANow.msecsTo(next));
}

void TZorvikForm::tmrCurTimeTimer() {
  tmrCurTime->stop();
  // Returns without starting the timer again, which ends the chain.
  if (qvSmpSglt::IsTerminated()) return;
  stbMain->update();
  tmrCurTime->start(NextClockDelay(Now()));
}

// ---------------------------------------------------------------------------
// Tray and minimising

void TZorvikForm::SetTrayAvailable(std::function<bool()> ASource) { TrayAvailableSlot() = std::move(ASource); }

bool TZorvikForm::MinToTray() const { return itmMinToTray->isChecked(); }

void TZorvikForm::_ReadMinToTray() {
  // A missing entry reads as false and chooses the taskbar.
  const bool toTray = TNotebaseBM::AppIniFile()->ReadBool(QStringLiteral("General"), QStringLiteral("MinToTray"), false);
  (toTray ? itmMinToTray : itmMinToTaskbar)->setChecked(true);
}

void TZorvikForm::_WriteMinToTray() {
  std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  ini->WriteBool(QStringLiteral("General"), QStringLiteral("MinToTray"), itmMinToTray->isChecked());
  // The value is only in memory until this call writes the file.
  ini->SafeUpdateFile();
}

void TZorvikForm::changeEvent(QEvent* AEvent) {
  QMainWindow::changeEvent(AEvent);
  // Once per minimising (the platform may report the same change twice).
  if (AEvent->type() == QEvent::WindowStateChange && isMinimized() &&
      !(static_cast<QWindowStateChangeEvent*>(AEvent)->oldState() & Qt::WindowMinimized)) {
    _ApplicationMinimized();
  }
}

void TZorvikForm::_ApplicationMinimized() {
  if (!itmMinToTray->isChecked()) return;
  // A source set through SetTrayAvailable takes the place of the system's answer.
  const bool tray = TrayAvailableSlot() ? TrayAvailableSlot()() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!tray || FInTray) return;  // without a tray the window stays on the taskbar
  // Set before the delayed hide, so that _ShowMainForm can call it off by clearing the flag.
  FInTray = true;
  // Hidden once the state change has been handled.
  QTimer::singleShot(0, this, [this] {
    // Both are tested again, because the window may have been restored between the minimising and
    // this call.
    if (FInTray && isMinimized()) hide();
  });
  TrayIcon1->show();
  // The balloon comes up at the first minimising to the tray in a session; FSecMin then stays set.
  if (!FSecMin) {
    TrayIcon1->showMessage(windowTitle(), windowTitle());
    ++FBalloonCount;
    FSecMin = true;
  } else {
    TrayIcon1->showMessage(QString(), QString());  // clears the balloon
  }
}

// ---------------------------------------------------------------------------
// Screen capture

void TZorvikForm::_TransConfig(bool ALoad) {
  TSqlDatabase* db = gsvc.MainDB();
  const QString kDelay = QStringLiteral("USR.CatchDelay");
  const QString kCursor = QStringLiteral("USR.CatchCursor");
  const QString kTo = QStringLiteral("USR.CatchTo");
  const QString kAutoMin = QStringLiteral("USR.CatchAutoMin");
  // The first item of each list is the fallback for a value that matches none.
  const std::array<TDynPropsAction*, 3> delays{tbiDelay0S, tbiDelay3S, tbiDelay5S};
  const std::array<TDynPropsAction*, 2> destinations{tbiToClipBrd, tbiToFile};
  // The item of the group whose value is AValue, else the first.
  const auto check = [](const auto& AItems, const QString& AKey, int AValue) {
    // A stored 3000 checks the three-second item; a stored 4000 fits none, so the first item is
    // checked. The group then unchecks the others.
    auto* hit = AItems.front();
    for (auto* a : AItems)
      if (a->GetDVV(AKey).AsInteger() == AValue) hit = a;
    hit->setChecked(true);
  };
  const auto checkedValue = [](const auto& AItems, const QString& AKey) {
    for (auto* a : AItems)
      if (a->isChecked()) return a->GetDVV(AKey).AsInteger();
    return 0;
  };
  if (ALoad) {
    // Each read names its own default, so a new notebase gets no delay, no cursor, the clipboard
    // and minimising switched on.
    check(delays, kDelay, db->GetConfigValue(kDelay, QStringLiteral("0")).toInt());
    tbiCatchCursor->setChecked(db->GetConfigValue(kCursor, QStringLiteral("0")).toInt() != 0);
    check(destinations, kTo, db->GetConfigValue(kTo, QStringLiteral("0")).toInt());
    tbiAutoMin->setChecked(db->GetConfigValue(kAutoMin, QStringLiteral("1")).toInt() != 0);
  } else {
    // Writes all four values, including the minimising choice, which its menu item does not store
    // when clicked.
    db->SetConfigValue(kDelay, checkedValue(delays, kDelay));
    db->SetConfigValue(kCursor, tbiCatchCursor->isChecked() ? 1 : 0);
    db->SetConfigValue(kTo, checkedValue(destinations, kTo));
    db->SetConfigValue(kAutoMin, tbiAutoMin->isChecked() ? 1 : 0);
  }
}

void TZorvikForm::tbiCatchScreenClick() {
  // Zero stands if no item is checked. With minimising on, zero becomes 500, while a chosen 3000
  // stays as it is.
  int delay = 0;
  for (TDynPropsAction* a : {tbiDelay0S, tbiDelay3S, tbiDelay5S})
    if (a->isChecked()) delay = a->GetDVV(QStringLiteral("USR.CatchDelay")).AsInteger();
  if (tbiAutoMin->isChecked()) {
    // The window needs a moment to get out of the picture.
    if (delay == 0) delay = 500;
    showMinimized();
  }
  // The capture runs from a delayed message, so the event loop can carry out the minimising in the
  // meantime.
  qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_CatchScreen, 0, 0, true, delay);
}

void TZorvikForm::ProcAM_CatchScreen(TMessage&) {
  // An empty text asks for the file; unassigned puts the picture on the clipboard.
  const TVariant catchTo = tbiToFile->isChecked() ? TVariant(QString()) : TVariant();
  // The pointer destroys the form at the end of the method; the window as its parent would
  // otherwise keep it for as long as it lives.
  std::unique_ptr<TCatchScreenForm> form(TQuorvForm::Create<TCatchScreenForm>(this));
  const bool caught = form->CatchFullScreen(catchTo, tbiCatchCursor->isChecked());
  // The picture has been taken by now, so the window may come back before the result is shown over
  // the screen.
  if (isMinimized()) _ShowMainForm();
  if (caught) form->ShowOverScreen();
}

void TZorvikForm::_ShowMainForm() {
  // While a modal dialog is up (the notebase open dialog at start) it comes forward
  // instead: the window behind it could not be used, and the dialog would be hidden.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
    TCU::ForceForegroundWindow(modal);
    return;
  }
  // Cleared first, so that a hide still waiting from _ApplicationMinimized does nothing.
  FInTray = false;
  TrayIcon1->hide();
  // A window hidden in the tray is still minimised after show(), hence the second step.
  show();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  TCU::ForceForegroundWindow(this);
}

// ---------------------------------------------------------------------------
// Background picture

QStringList TZorvikForm::BgImageFiles(const QString& AFolder) {
  QSet<QString> exts;
  // The list follows the image formats this installation can read, so it may differ between
  // machines.
  for (const QByteArray& f : QImageReader::supportedImageFormats()) exts.insert(QString::fromLatin1(f).toLower());
  QStringList files;
  // Sorted by name, which gives the stepping in _SettingBackground a steady order. A folder that
  // does not exist gives an empty list.
  const QFileInfoList entries = QDir(AFolder).entryInfoList(QDir::Files, QDir::Name);
  for (const QFileInfo& fi : entries) {
    // Both sides are in lower case, so PIC.JPG matches jpg.
    if (exts.contains(fi.suffix().toLower())) files << fi.absoluteFilePath();
  }
  return files;
}

QPixmap TZorvikForm::DefaultBgImage() {
  TMemoryStream mem;
  qvStreams::QvzResToStream(QStringLiteral(":/DefBgImg"), mem);
  QPixmap pic;
  // If the data cannot be read the picture stays null, and the page shows its colour alone.
  pic.loadFromData(mem.ToBytes());
  return pic;
}

void TZorvikForm::_SettingBackground(bool ANext) {
  // White and centred unless an open notebase says otherwise; the stored defaults below mean the
  // same white, 16777215 being 0xFFFFFF.
  QColor color = Qt::white;
  int pos = TBackPicPage::dmCenter;
  if (TSqlDatabase* db = gsvc.MainDB(nullptr, false); db && db->IsOpen()) {
    color = qvDynProps::ColorFromValue(db->GetConfigValue(QStringLiteral("USR.BgColor"), QStringLiteral("16777215"))
                                           .toLongLong());
    pos = db->GetConfigValue(QStringLiteral("USR.BgImgPos"), QStringLiteral("1")).toInt();
  }
  const QStringList files = BgImageFiles(qvAppDir::ProgramFolder() + QStringLiteral("/BGImage"));
  // Without files the built-in picture is tiled, whatever position is stored, and the empty file
  // name tells that no file is shown.
  if (files.isEmpty()) {
    FBgImageFile.clear();
    shtBackPic->SetPicture(DefaultBgImage(), TBackPicPage::dmTile, color);
    return;
  }
  const int count = static_cast<int>(files.size());
  // A click steps forward and wraps, with three files from index 2 to 0; otherwise the index is
  // drawn at random from 0 to count - 1. The list is read anew each time, and the remainder keeps
  // an old index within a shorter list.
  FBgImageIndex = ANext ? (FBgImageIndex + 1) % count : static_cast<int>(QRandomGenerator::global()->bounded(count));
  if (FBgImageIndex < 0) FBgImageIndex = 0;
  const QString file = files[FBgImageIndex];
  QPixmap pic;
  if (!pic.load(file)) {
    // The index is kept, so the next click moves on past the unreadable file.
    logger().Log(QStringLiteral("Unsupported or Corrupt image file:%s"), {file}, TqvLogLevel::llError);
    FBgImageFile.clear();
    shtBackPic->SetPicture(DefaultBgImage(), TBackPicPage::dmTile, color);
    return;
  }
  FBgImageFile = file;
  shtBackPic->SetPicture(pic, pos, color);
}
