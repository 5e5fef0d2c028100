// TZorvikForm: the program's only main window, message target "MainForm".
//
// Left, the navigator site: a tab strip over the four navigator pages (TNavType order;
// the knowledge tree is made at once, the others when first asked for) and, below them,
// the docked node editor, which the user may float and dock again. Right, the content
// area: the content tab strip with the prior/next node button over the editor pages
// (page 0 the background picture; the editor frames' sites; the hidden converter
// controls). A toolbar, a status bar (hint, date, time, Caps Lock, Num Lock, Insert)
// and a tray icon complete it.
//
// Key routing: an application event filter offers a key, before the window's own
// actions see it, to the navigator, node editor or editor frame that holds the focus
// (IsShortCut); it also moves the focus on Enter (Enter as Tab) and repaints the status
// bar when Caps Lock, Num Lock or Insert is released.
//
// Start-up and shutdown around the window: the constructor posts itself AM_OpenNoteBase,
// whose handler shows the notebase open dialog (any answer but OK ends the program);
// the close query and CloseNoteBase save and close on the user-interface side.
// Main thread only.
#pragma once

#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "tlBackCmd.h"
#include "tlMainCmds.h"
#include "tlNavFrame.h"

#include <QDateTime>
#include <QDockWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QStatusBar>

#include <array>
#include <functional>

class IESFrame;
class QActionGroup;
class QKeyEvent;
class QMenu;
class QSplitter;
class QScrollArea;
class QStackedWidget;
class QSystemTrayIcon;
class QTabBar;
class QTextEdit;
class QTimer;
class QToolBar;
class QToolButton;
class TDynPropsAction;
class TqvTabBar;
class TZorvikForm;
class TKenNodeEditor;

// Messages of the main window (beside AM_ShowNavFrm and AM_GoToRow of tlShellIntf.h).
constexpr std::uint32_t AM_OpenNoteBase = 0x8246;
constexpr std::uint32_t AM_NodeEdtrHide = 0x8264;
constexpr std::uint32_t AM_ResizedNodeEdtr = 0x82F0;
constexpr std::uint32_t AM_InitScrMsgBM = 0x8480;
/// Starts a screen capture (posted by the capture button after its delay).
constexpr std::uint32_t AM_CatchScreen = 0x84A8;
// The content tabs' messages.
/// Pins the sheet "ESFrame" and answers its tab's tree node in "Node" (generic, sent,
/// the sender keeps the parameters).
constexpr std::uint32_t AM_PinContentSheet = 0x820A;
/// Closes the tab whose id is WParam and its sheet (a missing tab is ignored).
constexpr std::uint32_t AM_CloseEditorSheet = 0x8368;
/// Runs the next-tab command.
constexpr std::uint32_t AM_GotoNextTab = 0x8412;
/// Closes the tabs of notebase nodes that are now in the recycle bin.
constexpr std::uint32_t AM_NodeDelToRecyBin = 0x82A5;
/// Re-owns the sheets of moved nodes: "NodePeers" (lines new=old identity) and
/// "NodeDeleted" (generic, handed over).
constexpr std::uint32_t AM_NodeMovedNotify = 0x82A0;

/// Request values of the open dialog: the navigator shown first.
constexpr int rfKenTree = 0;
constexpr int rfLabelTree = 1;
constexpr int rfKenSearch = 2;
constexpr int rfQuickFile = 64;

/// The tool-module GUID (rows of the tool tree) and the quick-file search's scope GUID.
inline constexpr const char* kToolModuleGuid = "{0589DC66-74D8-404B-B65A-D8ED4A8EB20C}";
inline constexpr const char* kQuickFileSrchGuid = "{58459B80-2017-41AC-8A0B-4A64561CB6F7}";
constexpr int kQuickFileToolRowId = 64;

/// The node editor's dock: a floatable dock widget holding the node property editor.
/// Closed while docked, it tells the main window (AM_NodeEdtrHide), unless the program
/// is terminating.
class TNodeEditorDock : public QDockWidget, public IMsgReceiver {
  Q_OBJECT
 public:
  explicit TNodeEditorDock(TZorvikForm* AOwner);
  /// Saves what the editor shows and lets go of it.
  virtual void CloseNoteBase();
  /// The editor's detail tab strip.
  virtual QTabBar* DetailTabs() const;
  /// Whether the editor offers a key to its own actions and takes it.
  virtual bool IsShortCut(QKeyEvent* AKey);
  /// The smallest client height the editor can be laid out in.
  int MinClientHeight() const;
  /// The node property editor.
  TKenNodeEditor* Editor() const { return FEditor; }

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  TZorvikForm* FOwner;
  TKenNodeEditor* FEditor;
};

/// The background page: the picture centred, tiled or stretched over the page colour.
/// A left click asks for the next picture; the context menu opens the options.
class TBackPicPage : public QWidget {
  Q_OBJECT
 public:
  enum TDrawMode : int { dmCenter = 1, dmTile = 2, dmStretch = 3 };
  explicit TBackPicPage(QWidget* AParent);
  void SetPicture(const QPixmap& APicture, int ADrawMode, const QColor& AColor);
  const QPixmap& Picture() const { return FPicture; }
  int DrawMode() const { return FDrawMode; }
  QColor Color() const { return FColor; }
  /// Called on a left click.
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;

 private:
  QPixmap FPicture;
  int FDrawMode = dmTile;
  QColor FColor = Qt::white;
};

/// The status bar: the hint panel and five owner-drawn panels.
class TMainStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  static constexpr std::array<int, 5> kPanelWidths{100, 50, 50, 50, 50};
  explicit TMainStatusBar(TZorvikForm* AOwner);
  QString HintText() const { return FHintText; }
  void SetHintText(const QString& AText);
  /// The rectangle of panel AIndex (0..5) in the bar's coordinates.
  QRect PanelRect(int AIndex) const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  TZorvikForm* FOwner;
  QString FHintText;
};

class TZorvikForm : public QMainWindow, public IMsgReceiver, public IZorvikForm {
  Q_OBJECT
 public:
  /// The state of a lock key: on, off or not known on this platform.
  enum TKeyState : int { ksUnknown = -1, ksOff = 0, ksOn = 1 };
  using TClock = std::function<QDateTime()>;
  using TKeyStateSource = std::function<TKeyState(int AQtKey)>;

  /// Builds the window and starts the notebase open (posted AM_OpenNoteBase).
  explicit TZorvikForm(QWidget* AOwner = nullptr);
  ~TZorvikForm() override;

  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_OpenNoteBase, ProcAM_OpenNoteBase)
  QV_MSG(AM_InitScrMsgBM, ProcAM_InitScrMsgBM)
  QV_MSG(AM_ShowNavFrm, ProcAM_ShowNavFrm)
  QV_MSG(AM_NodeEdtrHide, ProcAM_NodeEdtrHide)
  QV_MSG(AM_ResizedNodeEdtr, ProcAM_ResizedNodeEdtr)
  QV_MSG(MSG_PostFree, qvGenMsg::ProcMSG_PostFree)
  QV_MSG(AM_CloseEditorSheet, ProcAM_CloseEditorSheet)
  QV_MSG(AM_PinContentSheet, ProcAM_PinContentSheet)
  QV_MSG(AM_GotoNextTab, ProcAM_GotoNextTab)
  QV_MSG(AM_NodeDelToRecyBin, ProcAM_NodeDelToRecyBin)
  QV_MSG(AM_NodeMovedNotify, ProcAM_NodeMovedNotify)
  QV_MSG(AM_NodeChanged, ProcAM_NodeChanged)
  QV_MSG(AM_RefreshFIB, ProcAM_RefreshFIB)
  QV_MSG(AM_FibCfgChanged, ProcAM_FibCfgChanged)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_RestartApp, ProcAM_RestartApp)
  QV_MSG(AM_CatchScreen, ProcAM_CatchScreen)
  QV_END_MSG_MAP()

  THandle Handle() { return THandle{this}; }

  // ---- IZorvikForm.
  QWidget* Window() override { return this; }
  void ShowAndRestore() override { _ShowMainForm(); }
  void ShowNavFrm(int ANavType, const QString& ADataUri, bool ASetFocus) override;
  QStackedWidget* EdtrFrmSite() override { return pgcEdtrFrmSite; }
  QWidget* EdtrFrmPage(TEdtrPage APage) override;

  // ---- Start-up and shutdown.
  void ProcAM_OpenNoteBase(TMessage& AMsg);
  void ProcAM_InitScrMsgBM(TMessage& AMsg);
  /// The close query: stops the background engine, then closes the notebase when it is
  /// open. Refuses the close only when an open document could not be saved.
  void MainQuorvFormCloseQuery(QObject* ASender, bool& ACanClose);
  /// Closes the notebase on the user-interface side. Does nothing while the exit code is
  /// 4836735. Otherwise saves the editor sheets first: when one fails, the failure is
  /// shown and the result is false, with nothing else changed (the exit code stays, the
  /// documents stay open). Then sets the exit code from 0 to 2537496 and runs each
  /// remaining step (clipboard monitor, capture settings, each navigator, the node
  /// editor) on its own, so that one failing step does not lose the others' saves; those
  /// failures are logged and shown together, and the result is true.
  bool CloseNoteBase();

  // ---- Exit, restart, help and the file-index handlers (tlMainCmds).
  TMainCmds* MainCmds() const { return FMainCmds; }
  void ProcAM_RefreshFIB(TMessage& AMsg);
  void ProcAM_FibCfgChanged(TMessage& AMsg);
  void ProcAM_CmdProgress(TMessage& AMsg);
  void ProcAM_RestartApp(TMessage& AMsg);

  // ---- Navigators.
  /// The page of ANavType, its pane made the first time it is asked for.
  QWidget* PrepNavFrame(TNavType ANavType);
  /// The pane on the active navigator page.
  TNavFrame* CurNavFrame() const;
  TNavType CurNavType() const { return CurNavFrame()->NavType(); }
  /// The pane of ANavType when it exists.
  TNavFrame* NavFrame(TNavType ANavType) const { return FNavFrames[ANavType]; }
  void _ShowNavSheet(TNavType ANavType, const QString& ARowLoc, bool ToSetFocus);
  /// Posts AM_ShowNavFrm to the window (NavType, DataUri, SetFocus; handed over).
  void DenoteShowNavFrmMsg(TNavType ANavType, const QString& ARowLoc, bool ToSetFocus);
  void ProcAM_ShowNavFrm(TMessage& AMsg);
  /// Shows the quick-file tool of the tool tree searching for ATitle.
  void SrchByQuickFile(const QString& ATitle) override;
  /// The trimmed text of the search pane's search box (empty without the pane).
  QString SearchBoxText() override;

  // ---- Content tabs (a tab is its index in tbsContSheet; messages name it by its id).
  /// Adds a tab at the end bound to the tree node and the sheet, with its picture and
  /// caption; not activated. Returns its index.
  int NewContTab(const QString& ACaption, const QModelIndex& ATreeNode, IESFrame* AESFrame);
  /// Makes the tab active and its sheet the active sheet; -1: no sheet is active.
  void ActivateContTab(int ATab);
  /// The first tab from the left whose sheet serves ADocType and is not pinned; -1.
  int FindReusableTab(int ADocType);
  int FindTabByESFrame(IESFrame* AESFrame);
  int FindTabByNode(const QModelIndex& ATreeNode);
  /// Posts AM_CloseEditorSheet for the tab after ADelaySteps x 50 ms (0: at once).
  void CloseESFrameByTabId(int ATabId, int ADelaySteps);
  /// Closes, from the last tab to the first and 50 ms apart, every tab (invalid node),
  /// or the tabs bound to the node and, with AIncludeChildren, the document tabs of
  /// nodes below it.
  void CloseESFrameByNode(const QModelIndex& ATreeNode, bool AIncludeChildren);
  /// Closes at once, without saving, every document tab whose sheet shows node ANodeId
  /// of ADb (with AIncludeDesc also a node below it): for rows about to be deleted, which
  /// a later save must not write again. Each sheet is unbound before it is freed.
  void DiscardESFrameByRow(TDocbaseBM* ADb, TRowId ANodeId, bool AIncludeDesc);
  /// Saves every document sheet that shows node ANodeId of ADb (with AIncludeDesc also a
  /// node below it): before a copy or a move of the rows, so that they carry what the
  /// user typed. A failing save raises, and the sheets after it are not saved.
  void SaveESFrameByRow(TDocbaseBM* ADb, TRowId ANodeId, bool AIncludeDesc);
  /// True when no document tab shows the identified node (a whole database for row id
  /// 0, any document for the empty GUID); otherwise false with the first such tab's id.
  bool CheckDocClosed(const TUniRowId& AUniRowId, bool AIncludeDesc, int* ATabId = nullptr);
  /// The tab's sheet (null for -1 or a tab without one).
  IESFrame* TabESFrame(int ATab) const;
  /// Toggles the pin of the tab's sheet and its picture.
  void ToggleTabPin(int ATab);
  /// The tab the popup menu was opened on (-1: none).
  int PopupTab() const { return FPopupTab; }
  /// Prepares the tab popup for the tab at APos (strip coordinates) and returns it.
  QMenu* PrepareTabPopup(const QPoint& APos);
  void ProcAM_CloseEditorSheet(TMessage& AMsg);
  /// Closes the tab at index ATab: its sheet saved (unbound first with ADiscard, so that
  /// nothing is saved), closed and freed, then the tab removed; a failing save raises
  /// and leaves the tab.
  void CloseContTab(int ATab, bool ADiscard);
  void ProcAM_PinContentSheet(TMessage& AMsg);
  void ProcAM_GotoNextTab(TMessage& AMsg);
  void ProcAM_NodeDelToRecyBin(TMessage& AMsg);
  void ProcAM_NodeMovedNotify(TMessage& AMsg);
  /// AM_NodeChanged: retitles the content tab of the node (FC_TITLE), then relays the
  /// message 500 ms later to the knowledge tree, or, when it came from there, to the
  /// node editor (dropped while there is none).
  void ProcAM_NodeChanged(TMessage& AMsg);
  /// Opens the document node before (ANext false) or after the active tab's node.
  void OpenNeighborOfActiveTab(bool ANext);
  /// Enables the prior/next node commands and the spin button beside the strip while
  /// the active tab's sheet has a knowledge-tree node type.
  void UpdatePriorNextNode();
  /// Shows the knowledge tree on the node of the popup's tab (AFromPopup) or of the
  /// active sheet.
  void LocateNode(bool AFromPopup);

  // ---- Node editor.
  void _SwNodeEditor(bool AValue);
  void _HideNodeEdtrDockPanel();
  bool _NodeEditorVisToUser() const;
  void ProcAM_NodeEdtrHide(TMessage& AMsg);
  void ProcAM_ResizedNodeEdtr(TMessage& AMsg);
  /// The height of the node-editor site: the docked editor's, 0 when it is hidden or floats.
  int NodeEdtrSiteHeight() const;
  int OrigHeight() const { return FOrigHeight; }
  /// The docked editor was floated (undock) or docked again (drop).
  void NodeEditorTopLevelChanged(bool AFloating);

  // ---- Focus and keys.
  void LoopFocus();
  void GotoNextTab();
  /// Makes the tab after the active one active, wrapping; nothing on a strip without tabs.
  static void AdvanceTab(QTabBar* ATabBar);
  /// Offers the key to the navigators, the node editor and the editor frame that hold the
  /// focus, in that order; true when one took it. The window's own actions come after.
  bool IsShortCut(QKeyEvent* AKey);
  /// Whether Enter in AWidget moves the focus on.
  bool EnterMovesFocus(QWidget* AWidget) const;

  // ---- Status bar, hints, clock.
  void stbMainDrawPanel(int AIndex, QPainter& APainter, const QRect& ARect);
  /// The hint panel's text for an application hint: its long part with "\l" shown as
  /// "|"; the product's full name for an empty text.
  static QString HintPanelText(const QString& AHint);
  void SetAppHint(const QString& AHint);
  /// Milliseconds from ANow to the next full minute plus 10 ms.
  static int NextClockDelay(const QDateTime& ANow);
  void tmrCurTimeTimer();
  static void SetClock(TClock AClock);
  static QDateTime Now();
  static void SetKeyStateSource(TKeyStateSource ASource);
  static TKeyState KeyState(int AQtKey);

  // ---- Tray.
  /// Shows, restores and raises the window (tray, a second start); while a modal dialog
  /// is up, that dialog is raised instead.
  void _ShowMainForm();
  /// Whether the system has a tray (replaceable for tests).
  static void SetTrayAvailable(std::function<bool()> ASource);
  /// How often the tray balloon was shown.
  int TrayBalloonCount() const { return FBalloonCount; }
  bool MinToTray() const;

  // ---- Screen capture.
  /// Loads the capture settings of the notebase into the capture menu (ALoad) or
  /// stores the menu's state (at the notebase's close).
  void _TransConfig(bool ALoad);
  /// The capture button: after the chosen delay (with "Minimize Tessaloon" at least
  /// 500 ms, the window minimised) AM_CatchScreen is posted to "MainForm".
  void tbiCatchScreenClick();
  /// Freezes the screen and lets the user pick the part to keep (modal).
  void ProcAM_CatchScreen(TMessage& AMsg);

  // ---- Background picture.
  void _SettingBackground(bool ANext);
  /// The candidate pictures: the files directly in AFolder with a picture extension,
  /// sorted by name.
  static QStringList BgImageFiles(const QString& AFolder);
  /// The built-in picture.
  static QPixmap DefaultBgImage();
  int BgImageIndex() const { return FBgImageIndex; }
  QString BgImageFile() const { return FBgImageFile; }

  void _Localize();

  // ---- The form's components, named as the design names them.
  QToolBar* tlbRepo = nullptr;
  QMainWindow* pnlNavFrmSite = nullptr;  // its bottom dock area is the node-editor site
  QSplitter* splNavFrmSite = nullptr;
  TqvTabBar* tbsNavFrm = nullptr;
  QStackedWidget* pgcNavFrmSite = nullptr;
  std::array<QWidget*, kNavTypeCount> NavSheets{};  // shtKenTree, shtLabelTree, shtKenSearch, shtToolTree
  TNodeEditorDock* NodeEditor = nullptr;
  QWidget* pnlMain = nullptr;
  QWidget* pnlContSheetSite = nullptr;
  TqvTabBar* tbsContSheet = nullptr;
  QWidget* btnPriorNextNode = nullptr;
  QScrollArea* scbEdtrFrmSite = nullptr;  // holds pgcEdtrFrmSite; scrolls a sheet wider than the window
  QStackedWidget* pgcEdtrFrmSite = nullptr;
  TBackPicPage* shtBackPic = nullptr;
  QWidget* shtRVF = nullptr;
  QWidget* shtMHT = nullptr;
  QWidget* shtImage = nullptr;
  QWidget* shtExt = nullptr;
  QWidget* shtTool = nullptr;
  QWidget* shtCvtRvf = nullptr;
  QTextEdit* rvfConvert = nullptr;
  QWidget* tshCvtMht = nullptr;
  QWidget* ewbConvert = nullptr;
  TMainStatusBar* stbMain = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* ppmTrayIcon = nullptr;
  QTimer* tmrCurTime = nullptr;
  QMenu* mnuExit = nullptr;
  QMenu* ppmBackPic = nullptr;

  // Actions (alMain) and menu items.
  TDynPropsAction* actShowKenTree = nullptr;
  TDynPropsAction* actShowLabel = nullptr;
  TDynPropsAction* actShowSearch = nullptr;
  TDynPropsAction* actShowTools = nullptr;
  TDynPropsAction* actSwNavFrame = nullptr;
  TDynPropsAction* actSwNodeEditor = nullptr;
  TDynPropsAction* actSwPageTab = nullptr;
  TDynPropsAction* actLoopFocus = nullptr;
  TDynPropsAction* actGotoNextTab = nullptr;
  TDynPropsAction* actExit = nullptr;
  TDynPropsAction* actShowDebug = nullptr;
  QAction* itmMinToTaskbar = nullptr;
  QAction* itmMinToTray = nullptr;
  QAction* itmTrayRestore = nullptr;
  QAction* itmTrayExit = nullptr;
  QAction* itmBgOption = nullptr;
  QAction* tbiQikFile = nullptr;
  QAction* tbiCatchScreen = nullptr;
  QMenu* mnuCatchScreen = nullptr;
  TDynPropsAction* tbiDelay0S = nullptr;
  TDynPropsAction* tbiDelay3S = nullptr;
  TDynPropsAction* tbiDelay5S = nullptr;
  QAction* tbiCatchCursor = nullptr;
  QAction* tbiAutoMin = nullptr;
  TDynPropsAction* tbiToClipBrd = nullptr;
  TDynPropsAction* tbiToFile = nullptr;
  QAction* itmOption = nullptr;
  QAction* itmAbout = nullptr;
  QAction* actOpenPriorNode = nullptr;
  QAction* actOpenNextNode = nullptr;
  TDynPropsAction* actCloseCurrSheet = nullptr;
  TDynPropsAction* actLocateNode = nullptr;
  // The tab popup.
  QMenu* ppmContTab = nullptr;
  QMenu* tbiLocNode = nullptr;
  QAction* tbiCloseSheet = nullptr;
  QAction* tbiCloseOthers = nullptr;
  QAction* tbiCloseAll = nullptr;
  QAction* mniPin = nullptr;
  QAction* mniUnpin = nullptr;

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  bool event(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _BuildControls();
  void _BuildActions();
  TDynPropsAction* _NewAction(const QString& AName, const QKeySequence& AShortCut,
                              const std::function<void()>& AOnExecute);
  void tbsNavFrmChange();
  void _BuildContTabs();
  void tbsContSheetChange(int AIndex);
  bool _ContTabMouse(QMouseEvent* AEvent);
  /// The window holds the focus and the navigator panel shows.
  bool _FocusInNavPages() const;
  bool _HasFocus() const;
  bool _NavPanelVisible() const;
  void _FocusCurNavigator();
  void _SetNodeEdtrSiteHeight(int AHeight);
  void _NodeEditorDropped();
  void _ApplicationMinimized();
  void _ReadMinToTray();
  void _WriteMinToTray();

  std::array<TNavFrame*, kNavTypeCount> FNavFrames{};
  int FOrigHeight = 0;
  int FDockedHeight = 0;    // the editor's height while last docked and shown
  bool FInTray = false;
  bool FSecMin = false;
  int FBalloonCount = 0;
  bool FLoading = true;
  bool FHookInstalled = false;
  int FSwallowKey = 0;  // a key one of the panes took on its shortcut-override pass
  int FBgImageIndex = -1;
  int FPopupTab = -1;
  QString FBgImageFile;
  TMainCmds* FMainCmds = nullptr;
};

/// The main window while it lives (the design's gZorvikForm).
TZorvikForm* gZorvikForm();
