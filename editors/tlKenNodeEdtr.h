// TKenNodeEditor: the node property editor, the form docked below the navigators (message
// target "KenNodeEditor"). It shows one node at a time, the one focused last in a
// navigator (AM_SyncSubyObject), on six pages under a tab strip: base fields, digest,
// user fields, attachments, labels and postil. Every field edit is written at once to the
// node's docbase and the title, type and icon changes are announced to the main window
// (AM_NodeChanged, 500 ms later). Labels and postil live in the notebase's comment of the
// node, so they stay editable for nodes of read-only kenbases.
//
// Each sync saves the node shown so far, closes it and loads the new one; a page is
// filled only when its tag (the hash of the node it shows) differs from the shown node's.
// Loading puts values into the controls without running their update handlers, so loading
// never writes; every write first asks the node's docbase (CheckPriv), so a read-only
// kenbase is never written even when a control was left editable.
//
// What it needs of the main window comes through its host callbacks (OnIsDocOpen,
// OnCurNavigator). Main thread only.
#pragma once

#include <QPointer>
#include <QSet>
#include <cstdint>
#include <exception>
#include <functional>

#include "base/qvTypes.h"
#include "tlKenNodeX.h"
#include "tlUniRowId.h"
#include "tlXData.h"
#include "ui/qvForms.h"
#include "values/qvXData.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class TAttachFrame;
class TDocbaseBM;
class TLabelViewer;
class TMiniRVEditor;
class TUserFldFrame;

// The messages of the node editor. The shell declares the same ids under these names for
// its own senders; here they are kept in their own namespace, so both can be included.
namespace tlKenNodeEdtr {
constexpr std::uint32_t AM_SyncSubyObject = 0x828C;
constexpr std::uint32_t AM_NodeChanged = 0x8377;
constexpr std::uint32_t AM_NodeIDChanged = 0x8296;
constexpr std::uint32_t AM_ExtTextTo = 0x8390;
constexpr std::uint32_t AM_AddTextToEdit = 0x839A;
constexpr std::uint32_t AM_UFCfgChanged = 0x83B8;
constexpr std::uint32_t AM_UndockAdjust = 0x826E;
constexpr std::uint32_t AM_GoToNode = 0x82E6;
}  // namespace tlKenNodeEdtr

class TKenNodeEditor : public TQuorvForm {
  Q_OBJECT
 public:
  /// The pages, by tab index.
  enum TPage : int {
    pgBase = 0,
    pgDigest = 1,
    pgUserFld = 2,
    pgAttachment = 3,
    pgKenLabel = 4,
    pgPostil = 5,
    pgCount = 6
  };
  /// The colour of the page control, the selector and read-only type and date fields.
  static constexpr unsigned kInfoColor = 0xF9EADB;  // blue-green-red
  /// The font colour of a tab with content.
  static constexpr unsigned kFilledTabColor = 0xFF0000;  // blue-green-red

  TKenNodeEditor(QWidget* AOwner, void* P2 = nullptr, void* P3 = nullptr);
  ~TKenNodeEditor() override;

  QV_BEGIN_MSG_MAP(TQuorvForm)
  QV_MSG(tlKenNodeEdtr::AM_SyncSubyObject, ProcAM_SyncSubyObject)
  QV_MSG(tlKenNodeEdtr::AM_NodeChanged, ProcAM_NodeChanged)
  QV_MSG(tlKenNodeEdtr::AM_NodeIDChanged, ProcAM_NodeIDChanged)
  QV_MSG(tlKenNodeEdtr::AM_ExtTextTo, ProcAM_ExtTextTo)
  QV_MSG(tlKenNodeEdtr::AM_AddTextToEdit, ProcAM_AddTextToEdit)
  QV_MSG(tlKenNodeEdtr::AM_UFCfgChanged, ProcAM_UFCfgChanged)
  QV_MSG(tlKenNodeEdtr::AM_UndockAdjust, ProcAM_UndockAdjust)
  QV_END_MSG_MAP()

  /// Saves the shown node; true. Called by the main window before the notebase closes.
  bool CloseNoteBase();
  /// The form's own keys (Alt+B/D/C/A/L/P, F11, Shift+F11, Ctrl+F), then the active
  /// page's editor.
  bool IsShortCut(QKeyEvent* AKey);
  QTabBar* DetailTabs() const { return tbsDetail; }
  /// The client size at creation (the smallest the laid-out form fits in).
  int MinClientHeight() const { return FMinClientHeight; }
  int MinClientWidth() const { return FMinClientWidth; }
  /// The frame of the window that holds the form: its outer size minus the form's.
  int HeightDelta() const { return FHeightDelta; }
  int WidthDelta() const { return FWidthDelta; }
  /// The client height while floating last (the main window sizes its dock site by it).
  int FloatingClientHeigh() const { return FFloatingClientHeigh; }
  /// The holder was floated (AFloating) or docked: while floating its minimum size is the
  /// minimum client size plus the frame (twice the frame's width across); the first
  /// floating narrows the form once (AM_UndockAdjust, 100 ms later).
  void EndDock(bool AFloating);
  /// Enter as Tab inside the form: Enter in a one-line field moves the focus to the next
  /// control of the form. The main window switches it off while the form is docked (its
  /// own rule covers its window then) and on while it floats.
  bool EnterAsTab() const { return FEnterAsTab; }
  void SetEnterAsTab(bool AValue);

  // ---- The host (the main window).
  /// Whether a content tab shows the document ADocbase/ANodeId (a type change is refused
  /// then). Unset: none is open.
  std::function<bool(TDocbaseBM* ADocbase, TRowId ANodeId)> OnIsDocOpen;
  /// The current navigator, which gets AM_GoToNode for F11 and Shift+F11.
  std::function<QObject*()> OnCurNavigator;
  /// Where the docbase of a database GUID comes from; unset: the notebase module's
  /// PrepDocbase (logged, null on failure).
  static std::function<TDocbaseBM*(const TGuid&)>& DocbaseFinder();

  // ---- Messages.
  void ProcAM_SyncSubyObject(TMessage& AMsg);
  void ProcAM_NodeChanged(TMessage& AMsg);
  void ProcAM_NodeIDChanged(TMessage& AMsg);
  void ProcAM_ExtTextTo(TMessage& AMsg);
  void ProcAM_AddTextToEdit(TMessage& AMsg);
  void ProcAM_UFCfgChanged(TMessage& AMsg);
  void ProcAM_UndockAdjust(TMessage& AMsg);

  // ---- State, for the main window and tests.
  const TUniRowId& UniRId() const { return FUniRId; }
  bool IsReadOnly() const { return FReadOnly; }
  std::uint32_t TabFilled() const { return FTabFilled; }
  TXDataItem CurXItem() const { return FCurXItem; }
  /// The docbase module of the shown node (null when none is shown).
  TDocbaseBM* _CurDBBM() const;
  TRowId _CurNodeId() const { return static_cast<TRowId>(FUniRId.RowId); }
  TKenNodeType _CurNodeType() const;
  /// Shows the tab (running the tab change as a click would).
  void SelectTab(int AIndex);
  /// Runs the refresh of the extra-data value now (normally the idle timer's work).
  void _SyncXData();
  /// Changes the node's icon to AIndex (written and announced).
  void _ChangeNodeIcon(int AIndex);
  /// The change-icon action: requires a shown node ("Select a Node first!", silent
  /// abort), runs the icon picker with the node's icon and applies the chosen one.
  void ChangeIconClick();
  /// Opens the source field's value (its edit button).
  void SourceButtonClick();
  /// Prior (ANext false) or next node in the current navigator.
  void GoToNeighbor(bool ANext);

  // ---- Controls.
  QTabBar* tbsDetail = nullptr;
  /// The up/down spin beside the tab strip: up the prior node, down the next one.
  QWidget* spbPriorNext = nullptr;
  QToolButton* btnPriorNode = nullptr;
  QToolButton* btnNextNode = nullptr;
  QStackedWidget* pgcDetail = nullptr;
  QWidget* shtPages[pgCount] = {};
  QPlainTextEdit* edtFC_TITLE = nullptr;
  QComboBox* cbbFN_NODETYPE = nullptr;
  QLabel* lblSource = nullptr;
  QLineEdit* edtSource = nullptr;
  QLabel* lblAuthor = nullptr;
  QLineEdit* edtAuthor = nullptr;
  QComboBox* cbbXSelector = nullptr;
  QLineEdit* edtXData = nullptr;
  QMenu* ppmXData = nullptr;
  QAction* actLocate = nullptr;
  QAction* actChangePath = nullptr;
  QAction* actPasteNodeLink = nullptr;
  QPushButton* btnChangeIcon = nullptr;
  QAction* actChangeIcon = nullptr;
  QLineEdit* edtFD_CREATION = nullptr;
  QLineEdit* edtFD_UPDATION = nullptr;
  QPushButton* btnDebug = nullptr;
  QAction* actToSearchSheet = nullptr;
  TMiniRVEditor* FDigestEdtr = nullptr;
  TMiniRVEditor* FPostilEdtr = nullptr;
  /// The label page's viewer, registered as "NodeEdtrLblVw" (made on first use).
  TLabelViewer* FLabelViewer = nullptr;
  /// The user-field page's frame (made on first use).
  TUserFldFrame* FUserFldFrame = nullptr;
  /// The attachment page's frame, registered as "AttachFrame" (made on first use).
  TAttachFrame* FAttFrame = nullptr;

 protected:
  void hideEvent(QHideEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _CreateControls();
  void _Localize();
  // Loading.
  void _SaveNodeInfo();
  /// The postil's part of _SaveNodeInfo: saves it when modified and the node may carry one.
  void _SavePostil(TKenNodeType AType);
  /// _SaveNodeInfo for a node the editor is about to let go of: a failed save is logged
  /// and shown once, and the caller goes on.
  void _SaveNodeInfoReported();
  bool _EnterMovesFocus(QObject* AWatched, QEvent* AEvent) const;
  /// A page that failed to show the node: logged and shown once per node.
  void _PageFaultReported(const std::exception_ptr& AFault);
  /// Posts a sync of the shown node to itself (the pages are filled again).
  void _ResyncShownNode();
  void _CloseNodeInfo();
  void _SetTabVisibility(TKenNodeType AType);
  void _FillTypeCombo(TKenNodeType AType);
  void _OpenBaseFields(TKenNodeType AType, const QString& ATitle);
  void _SS_OpenFileInfo(TKenNodeType AType);
  void _SS_OpenKenNode();
  void _SS_Open_Ken_Group_Node(TKenNodeType AType, const QString& ATitle);
  void _SS_OpenToolTreeNode();
  void _FillActivePage();
  void _OpenDigest();
  void _OpenPostil();
  void _OpenKenLabel();
  void _OpenUserField();
  void _OpenAttachment();
  TUniRowId _PrepCurCmntOwner() const;
  void _SS_SetReadOnly();
  void _PaintTabs();
  void _SetCtlReadOnly(QWidget* ACtl, bool AReadOnly, bool AInfoColor = false);
  void _SetText(QWidget* ACtl, const QString& AText);
  // Writing.
  void _CheckWritable(TDocbaseBM* ADocbase) const;
  void _PostField(QWidget* ACtl);
  void _UpdateNodeFV(const QString& AField, const QString& AValue);
  void _IssueAM_NodeChanged(const QString& AFieldName, const TVariant& ANewValue);
  void _NodeTypeChosen();
  void _TabChanged(int AIndex);
  // Extra data.
  void _SS_InitXDataInfra();
  void _XSelectorChanged();
  void _XDataPosted();
  void _XDataMenuPopup();
  void _LocateXData();
  void _ChangeXDataPath();
  void _PasteNodeLink();
  void _AppendText(TMiniRVEditor* AEditor, const QString& AText);
  bool _FieldReadOnly(const QString& AWhere) const;

  TUniRowId FUniRId;
  TKenAttribX FFN_ATTRIBX;
  TKenVisualX FFN_VISUALX;
  bool FReadOnly = false;
  bool FCmntReadOnly = true;
  std::uint32_t FTabFilled = 0;
  bool FUndockAdjusted = false;
  TXtraData FFC_XDATA;
  std::int64_t FNeedSyncXData = 0;
  TXDataItem FUserSelXItem = TXDataItem::xiRemark;
  TXDataItem FCurXItem = TXDataItem::xiUnknown;
  int FMinClientHeight = 0;
  int FMinClientWidth = 0;
  int FHeightDelta = 0;
  int FWidthDelta = 0;
  int FFloatingClientHeigh = 0;
  bool FEnterAsTab = false;
  int FNodeTypeIndex = -1;  // the type combo's item before the user's choice
  QSet<QWidget*> FPending;  // controls with an edit not yet written
  bool FLoading = false;
  QString FPageFaultNode;  // the node whose page failure was shown last
};
