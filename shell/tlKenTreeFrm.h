// TKenTreeFrame: the knowledge-tree navigator, the first pane of the main window and
// message target "KenTreeFrame". It shows the notebase's tree and, below each kenbase
// anchor, that kenbase's tree, loading every level when it is first expanded; each tree
// node holds one TKenNodeRec. It opens nodes by their kind (documents into content
// tabs), keeps the node editor in step with the focused node, finds titles as the user
// types (also by the initials of Chinese characters), and creates and renames nodes.
//
// One instance while the main window lives (tlShellIntf::KenTreeFrame()).
// Main thread only.
#pragma once

#include "bus/tlShellIntf.h"
#include "tlESFrame.h"
#include "tlKenNode.h"
#include "tlNavFrame.h"
#include "tlUtilBM.h"  // AM_CmntAltered
#include "ui/qvVirtualTrees.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QMenu;
class QToolBar;
class TDocbaseBM;
class TDynPropsAction;
class TSqlRequest;
class TKenTreeFrame;
class TKenTreeQA;
class TKenTreeSE;

// Messages of the knowledge tree.
constexpr std::uint32_t AM_SelFirstNode = 0x8250;
constexpr std::uint32_t AM_SyncSubyObject = 0x828C;
/// A rich-text node with the clipboard's content: "RefNode" (a TTreeNodeRef) and
/// "AttMode" (generic, handed over; from the rich-text editor frame).
constexpr std::uint32_t AM_NewNodeWithContent = 0x8214;
/// A node's identity changed (a move to another docbase): "OldUri", "NewUri" (generic,
/// sent to "KenNodeEditor").
constexpr std::uint32_t AM_NodeIDChanged = 0x8296;
/// Pastes the clipboard into the rich-text frame's active document (to "RvfEditorFrame").
constexpr std::uint32_t AM_PasteContent = 0x834F;
/// Files dropped on the tree: "Files" (a TFileListParam, owned by the message), "Node"
/// (a TTreeNodeRef), "AttachPos" (generic, handed over; posted by the tree to itself).
constexpr std::uint32_t AM_DocNavFileDrop = 0x82FA;
/// A kenbase to anchor: "FG_DBGUID", "FC_NAME", "Node" (a TTreeNodeRef; none: the
/// temporary container), "AttachPos" (generic, handed over).
constexpr std::uint32_t AM_KenbaseDroped = 0x8336;

/// The file names of AM_DocNavFileDrop, owned by the message.
class TFileListParam : public QObject {
  Q_OBJECT
 public:
  QStringList Files;
};

/// The predefined nodes of every notebase.
constexpr TRowId kTempBinNodeId = -90;
constexpr TRowId kThisComputerNodeId = -92;
constexpr TRowId kRecyBinNodeId = -95;

/// The tree view of the knowledge tree: typing searches titles through the frame.
class TKenDocTree : public TqvTreeView {
  Q_OBJECT
 public:
  explicit TKenDocTree(TKenTreeFrame* AOwner);
  void keyboardSearch(const QString& ASearch) override;
  bool IsEditing() const { return state() == QAbstractItemView::EditingState; }

 protected:
  bool event(QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) override;
  /// A drag of the focused node: its record as a shortcut (mode 4) and its link as text.
  void startDrag(Qt::DropActions ASupportedActions) override;
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dragMoveEvent(QDragMoveEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;

 private:
  /// The node under APos and the attach position there (above, on, below the row).
  QModelIndex _DropTarget(const QPoint& APos, TVTNodeAttachMode& AMode) const;
  TKenTreeFrame* FOwner;
  QString FSearch;
  QElapsedTimer FSearchClock;
};

class TKenTreeFrame : public TNavFrame, public IKenTreeFrame {
  Q_OBJECT
 public:
  explicit TKenTreeFrame(QWidget* AOwner);
  ~TKenTreeFrame() override;

  QV_BEGIN_MSG_MAP(TNavFrame)
  QV_MSG(AM_SelFirstNode, ProcAM_SelFirstNode)
  QV_MSG(AM_NodeChanged, ProcAM_NodeChanged)
  QV_MSG(AM_GoToRow, ProcAM_GoToRow)
  QV_MSG(AM_ExtTextTo, ProcAM_ExtTextTo)
  QV_MSG(AM_BranchChanged, ProcAM_BranchChanged)
  QV_MSG(AM_CmntAltered, ProcAM_CmntAltered)
  QV_MSG(AM_NewNodeWithContent, ProcAM_NewNodeWithContent)
  QV_MSG(AM_DocNavFileDrop, ProcAM_DocNavFileDrop)
  QV_MSG(AM_KenbaseDroped, ProcAM_KenbaseDroped)
  QV_END_MSG_MAP()

  TKenDocTree* DocTree() const { return vstDocTree; }
  TqvTreeModel& Model() const { return vstDocTree->Model(); }

  // ---- Opening and closing.
  /// Loads the notebase's top level, finds the predefined nodes (without loading) and
  /// posts AM_SelFirstNode to itself.
  void OpenNotebase();
  /// Frees the initials statement and empties the tree.
  bool CloseNoteBase() override;
  /// Reloads the children of "This Computer Files".
  void ReLoadFIB();
  /// Reloads a branch: the root's own record, its children dropped, its has-children
  /// mark from the database; then a node-editor sync.
  void ReloadBranch(const QModelIndex& ABrRoot);

  // ---- Nodes.
  QModelIndex TempBinNode() const { return FTempBinNode; }
  QModelIndex ThisComputerNode() const { return FThisComputer; }
  QModelIndex RecyBinNode() const { return FRecyBinNode; }
  /// Whether a node is focused, with it and its record (either may be omitted).
  bool HasFocNode(QModelIndex* AFocNode = nullptr, TKenNodeRec** AFocKenNode = nullptr) const;
  /// The record of a tree node (null for none or the root).
  TKenNodeRec* KenNode(const QModelIndex& ATreeNode) const;
  /// The focused node's record; the temporary container's when nothing is focused or
  /// the focus is in (or on) the recycle bin or "This Computer Files".
  TKenNodeRec* GetCurSubTree() const;
  bool IsInRecyBin(const QModelIndex& ANode, bool AChildrenOnly) const;
  void FocusDocTree(bool AMakeFocNodeVisible);
  /// The focus into the frame (its tree) unless it is already inside.
  void SetFocus();
  bool IsShortCut(QKeyEvent* AMessage) override;

  // ---- IKenTreeFrame.
  const TKenNodeRec* NodeRec(const QModelIndex& ANode) const override;
  /// The node by its ancestor path (the node-path service; without it, top-level nodes
  /// only); with AAutoLoad unloaded children are loaded on the way. ARstNode: the node,
  /// or on failure the deepest ancestor found (invalid for none).
  bool FindKenNode(const TUniRowId& AUniNodeId, bool AAutoLoad, QModelIndex& ARstNode) override;
  void OpenNode(const QModelIndex& ANode, bool AInNewTab, bool AToFocus) override;
  /// An ancestor or quick-access item: shows its node ("UniRID") in the knowledge tree.
  void QAL_ItemClick(QObject* ASender) override;
  void OpenNeighborNode(const QModelIndex& AThisNode, bool ANextNeighbor) override;
  bool IsInBranch(const QModelIndex& ANode, const QModelIndex& ABranchRoot, bool AChildrenOnly) const override;
  bool GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) override;

  // ---- Display and search.
  /// The record's value of a column field name ("FC_TITLE", "FN_VISUALX", "FN_ATTRIBX").
  static QString ReadNodeText(const TKenNodeRec& ARec, const QString& AFieldName);
  static void WriteNodeText(TKenNodeRec& ARec, const QString& AFieldName, const QString& AText);
  /// Whether ATitle matches the typed text: contained ignoring case, else the title with
  /// its characters U+4E00..U+9F9F replaced by their initials (when any was) contains it.
  bool TitleMatches(const QString& ATitle, const QString& AText);
  /// The incremental search from the focused node on; true when a node was focused.
  bool IncSearch(const QString& AText, bool AIncludeCurrent);

  // ---- Node-editor sync.
  /// The idle handler: when the knowledge tree is the current navigator and the stamp is
  /// due, runs the sync; true when it ran.
  bool IdleHandler(std::int64_t ANow);
  /// The stamp, and the idle polling that acts on it.
  void NeedSyncSuby() override;
  void _PostSyncMsg(bool AForce);
  /// The nodes focused since the notebase was opened ("Summary opened"): full identity
  /// texts with the title as extra, newest first, at most 16.
  const QStringList& SmryOpReList() const { return FSmryOpReList; }
  /// Removes the last entry of the node (GUID and row id) from that list.
  void DelSmryOpRe(const TUniRowId& AUniRowId);

  // ---- Node creation and renaming.
  /// The docbase module and parent id a node placed at AAttPos relative to AAttoNode
  /// lands in (an invalid AAttoNode is the top level).
  void GetNewOwner(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos, TDocbaseBM*& AOwner, TRowId& APrtId);
  /// The parent tree node for that placement (invalid: the root).
  QModelIndex GetNewParentNode(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos) const;
  /// The sibling order for a node placed at AAttPos relative to AAttoNode.
  double GetNewSibOrd(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos);
  /// A node's sibling order as stored (0 when it has none).
  double RealSibOrd(const QModelIndex& ANode);
  /// Fills a new node's row further (its body) inside the transaction that inserts it.
  using TNewRowProc = std::function<void(TDocbaseBM* AOwner, TRowId ANodeId)>;
  /// A new node of ANodeType at AAttPos relative to AAttoNode, titled ATitle or by the
  /// default-title rule, with extra data AXData; the row and what AFillRow adds stand or
  /// fall together, and only a committed row gets its tree node, which is loaded and
  /// focused. Returns its tree node.
  QModelIndex _NewDocNode(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos, TKenNodeType ANodeType,
                          const QString& ATitle = {}, const QString& AXData = {},
                          const TNewRowProc& AFillRow = {});
  /// "Add Sibling Node": a rich-text node after the focused node (at the end of the top
  /// level when none is focused), opened with its sheet focused.
  void InsertSibling();
  /// A new node of ANodeType at position AAttPos of the focused node (position menus):
  /// pictures and binary files ask for their file, which becomes the body; anchors ask
  /// for their file or folder, kept with its full path. A cancelled dialog creates
  /// nothing.
  void NewNodeAtPos(TVTNodeAttachMode AAttPos, TKenNodeType ANodeType);
  /// The default title of a new node.
  QString DefaultTitle(TKenNodeType ANodeType, const QString& ATitle);
  /// Whether the node's title may be edited in place.
  bool CanRename(const QModelIndex& ANode) const;
  /// Writes a new title: checked, stored at once, announced (AM_NodeChanged to "MainForm").
  /// Line breaks in AText become blanks; an empty (or blank) text keeps the old title.
  void RenameNode(const QModelIndex& ANode, const QString& AText);
  /// A title as one line: each line break (CR LF, CR, LF, line or paragraph separator)
  /// becomes a blank.
  static QString NormTitle(const QString& AText);
  TVTNodeAttachMode CurPos4NewNode() const { return FCurPos4NewNode; }

  // ---- Moving nodes.
  /// The six move commands.
  enum TMoveCmd { mcLeft, mcRight, mcUp, mcTop, mcDown, mcBottom };
  /// Whether the command may move the focused node.
  bool CanMoveFocused(TMoveCmd ACmd) const;
  /// Runs the command on the focused node (beeps without one).
  void MoveFocused(TMoveCmd ACmd);
  /// "Import/Update Node": opens the folder import window for the focused document
  /// node, after closing the editor sheets of the node and its descendants, collapsing
  /// it and dropping its loaded children ("Invalid import starting node" for any other
  /// node). A window that cannot be shown is logged.
  void ImportUpdate();
  /// Moves ASrc to AAttPos relative to ATarget (invalid: the root), within its docbase
  /// or into another one, after the checks of placement, rights and built-in nodes.
  /// AConfirm asks before a move into the recycle bin; AFocusMoved focuses the moved
  /// node, otherwise ANextFocus is focused first. Returns the moved tree node, or an
  /// invalid index when its tree node went (its new parent's children are not loaded).
  /// Declined or cancelled (the copy into another docbase): ASrc unchanged. AMoved, when
  /// given, tells whether the node moved.
  QModelIndex _MoveDocNode(const QModelIndex& ASrc, const QModelIndex& ATarget, TVTNodeAttachMode AAttPos,
                           bool AConfirm, bool AFocusMoved, const QModelIndex& ANextFocus = {},
                           bool* AMoved = nullptr);

  // ---- Deleting nodes.
  /// Deletes a node: outside the recycle bin it is moved into the bin as its last child
  /// (asking first with ADoCfm); inside the bin the user is always asked, and then the
  /// node's rows are deleted for good, or, for the bin itself, everything below the bin
  /// (the bin's own row stays). The next visible sibling (else the previous one, else
  /// the parent) is focused afterwards; nothing for the bin. Sheets still open on rows
  /// deleted for good are closed first without saving.
  void DeleteNode(const QModelIndex& ANode, bool ADoCfm);
  /// "Delete Node Body": after the rights check and the question, the focused node's
  /// sheet is closed without saving and its body row deleted; the node stays.
  void DeleteNodeBody();

  // ---- Copying, pasting and links.
  /// "Copy Node", "Copy Branch", "Cut Branch", "Copy as Shortcut": the focused node's
  /// record on the clipboard with AMode.
  void CopyFocused(TNodeCopyMode AMode);
  /// Pastes the clipboard's node record (or, for rich text on the clipboard, a new
  /// rich-text node) at AAttPos (before, after, last child) of the focused node; a node
  /// record is used up by the paste that places it; one that placed nothing (cancelled)
  /// stays on the clipboard. Returns the resulting node.
  QModelIndex _PasteDocNode(TVTNodeAttachMode AAttPos);
  /// "Paste Text to Title": the clipboard's first non-blank line as the focused title.
  void PasteTextToTitle();
  /// A copy of ASource (with ARecursive its branch) at AAttPos of AAttoNode; the tree
  /// node is made only once the rows exist. Returns it, focused; a copy the user
  /// cancels leaves nothing and returns an invalid index.
  QModelIndex _CloneDocNode(const QModelIndex& ASource, const QModelIndex& AAttoNode, bool ARecursive,
                            TVTNodeAttachMode AAttPos);
  /// A shortcut to ATarget at AAttPos of AAttoNode (refused with a beep in the bin).
  QModelIndex _NewLinkNode(const QModelIndex& ATarget, const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos);
  /// A shortcut (ATgtNodeId not 0) or a kenbase anchor (0) titled ATitle; the row first.
  QModelIndex _NewLinkNode(const QString& ATitle, TRowId ATgtNodeId, const TGuid& ATgtDBID,
                           const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos);

  // ---- Drag and drop (the tree view hands its drags and drops over).
  /// Whether a drop of AData at AMode of ATarget is taken (AFromTree: the focused node
  /// dragged inside the tree).
  bool DnD_DragOver(const QMimeData* AData, bool AFromTree, const QModelIndex& ATarget, TVTNodeAttachMode AMode);
  /// Does the drop; ACtrl: Ctrl was held (the drop menu at AGlobalPos for tree nodes).
  void DnD_Drop(const QMimeData* AData, bool AFromTree, const QModelIndex& ATarget, TVTNodeAttachMode AMode,
                bool ACtrl, const QPoint& AGlobalPos);
  /// The menu of a Ctrl-drop of a tree node ("&Move", "Create &Link", "Copy Node").
  QMenu* ppmDrop = nullptr;

  // ---- Message handlers.
  void ProcAM_SelFirstNode(TMessage& AMsg);
  void ProcAM_NodeChanged(TMessage& AMsg);
  void ProcAM_GoToRow(TMessage& AMsg);
  void ProcAM_ExtTextTo(TMessage& AMsg);
  void ProcAM_BranchChanged(TMessage& AMsg);
  void ProcAM_CmntAltered(TMessage& AMsg);
  /// Focuses RefNode, creates a rich-text node at (RefNode, AttMode) titled by the
  /// clipboard, opens it and asks "RvfEditorFrame" to paste 500 ms later. A reference
  /// node that cannot be found again is ignored.
  void ProcAM_NewNodeWithContent(TMessage& AMsg);
  /// One file anchor per dropped file, in the list's order, at AttachPos of Node.
  void ProcAM_DocNavFileDrop(TMessage& AMsg);
  /// A kenbase anchor for a kenbase row dropped (or delivered by the administration
  /// sheet), unless the kenbase is anchored already; only in the notebase.
  void ProcAM_KenbaseDroped(TMessage& AMsg);

  /// Refreshes the enabled state of the commands (focus changes, popup).
  void UpdateActions();

  // ---- Components.
  TKenDocTree* vstDocTree = nullptr;
  QToolBar* bdcDoc = nullptr;
  QMenu* ppmDocNode = nullptr;
  TDynPropsAction* actShowContent = nullptr;
  TDynPropsAction* tbiOpenInNewTab = nullptr;
  TDynPropsAction* actCopyCellText = nullptr;
  TDynPropsAction* tbiFullExpand = nullptr;
  TDynPropsAction* tbiFullCollapse = nullptr;
  TDynPropsAction* actToSearchSheet = nullptr;
  TDynPropsAction* actInsertSibling = nullptr;
  TDynPropsAction* actInsertChildEx = nullptr;
  QMenu* ppmNewNodePos = nullptr;
  QMenu* actPosBefore = nullptr;
  QMenu* actPosChild = nullptr;
  QMenu* actPosAfter = nullptr;
  TDynPropsAction* actLeft = nullptr;
  TDynPropsAction* actRight = nullptr;
  TDynPropsAction* actUp = nullptr;
  TDynPropsAction* actTop = nullptr;
  TDynPropsAction* actDown = nullptr;
  TDynPropsAction* actBottom = nullptr;
  TDynPropsAction* actImportUpdate = nullptr;
  TDynPropsAction* actDelete = nullptr;
  TDynPropsAction* actDirectlyDelete = nullptr;
  TDynPropsAction* actDelBody = nullptr;
  QMenu* smiDelete = nullptr;
  TDynPropsAction* actCutBranch = nullptr;
  TDynPropsAction* tbiCopyNode = nullptr;
  TDynPropsAction* actCopyBranch = nullptr;
  TDynPropsAction* actCopyAsLink = nullptr;
  TDynPropsAction* actPasteBefore = nullptr;
  TDynPropsAction* actPasteAfter = nullptr;
  TDynPropsAction* actPasteChild = nullptr;
  TDynPropsAction* actPasteToTitle = nullptr;
  QMenu* smiCopy = nullptr;
  QMenu* smiPaste = nullptr;
  /// The quick-access and recent-node menus.
  TKenTreeQA* QA = nullptr;
  /// The search, locate, import and export commands.
  TKenTreeSE* SE = nullptr;

 private:
  void _BuildCommands();
  /// "Add New Node" (Ctrl+Ins): pops the position menu at the mouse when it is over the
  /// toolbar button or the focused node's row, else 50 px right of and 10 px below the
  /// focused row's top-left corner; nothing without a focused node and the mouse away.
  void _PopNewNodePosMenu();
  void _Localize();
  void _OpenDocNode(const QModelIndex& ANode, bool AInNewTab, bool AToFocus);
  void _InitChildren(TqvNode* ANode);
  /// The placement check: whether a node of ANodeType may be created (AIsCreate) or
  /// moved under AParent (invalid: the root); refused with "Invalid child node type".
  void _CheckNewParent(const QModelIndex& AParent, bool AIsCreate, TKenNodeType ANodeType);
  /// The file, picture or folder a new node of ANodeType is made from; false when the
  /// user cancelled.
  bool _ChooseNodeSource(TKenNodeType ANodeType, QString& APath);
  TDynPropsAction* _NewAction(const QString& AName, const QKeySequence& AShortCut,
                              const std::function<void()>& AOnExecute);
  QIcon _NodeIcon(const TKenNodeRec& ARec, bool ACut) const;
  /// Deletes the rows of ANode (below the bin) for good, or with AChildrenOnly everything
  /// below it (the bin emptied), and its tree nodes; the sheets on those rows go first.
  void _DeleteInRecyBin(const QModelIndex& ANode, bool AChildrenOnly);
  /// The docbase a new row at AAttPos of AAttoNode goes into, after its rights check,
  /// with the row's parent id and sibling order.
  TDocbaseBM* _PrepNewRow(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos, TRowId& APrtId, double& ASibOrd);
  /// The tree node of row AId of AOwner, new at AAttPos of AAttoNode (loaded with its
  /// parent's children when those were not loaded yet), focused.
  QModelIndex _AttachNewRow(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos, TDocbaseBM* AOwner, TRowId AId);
  /// A tree node dropped inside the tree with Ctrl held, or without (moved).
  void _DnD_NodeDroped(const QModelIndex& ASource, const QModelIndex& ATarget, TVTNodeAttachMode AMode, bool ACtrl,
                       const QPoint& AGlobalPos);

  QPersistentModelIndex FTempBinNode, FThisComputer, FRecyBinNode;
  TVTNodeAttachMode FCurPos4NewNode = amInsertAfter;
  int FTitlePostfix = 0;
  std::unique_ptr<TSqlRequest> FInitReq;
  QStringList FSmryOpReList;
  QTimer FIdleTimer;
  QList<TDynPropsAction*> FActions;
};

/// Makes the knowledge tree the navigator of its kind and wires its entries into
/// tlShellModules (CreateNavFrame for navKenTree, KenTreeOpenNotebase).
namespace tlKenTreeFrm {
void InstallModuleEntries();
}
