// TqvTreeModel: the one tree model every tree and list of the program runs on, shown in
// a QTreeView (TqvTreeView, qvVirtualTrees). It keeps the node-centred habits of the
// design's tree control on top of QAbstractItemModel:
// - a hidden root, the "ultra root", parent of the top-level nodes;
// - one data area per node, NodeDataSize bytes, zero-filled, optionally constructed and
//   destroyed by the owner's callbacks; by default it holds one pointer (the payload);
//   the free-node event (OnFreeNode) runs for every node before it goes, children first;
// - a has-children mark that may be set before any child exists: the view shows the
//   expander, and canFetchMore/fetchMore hand the node to the child loader
//   (OnInitChildren) when it is expanded; a loader that adds nothing clears the mark;
// - a child count set ahead (SetChildCount makes empty children, filled afterwards),
//   check states, and columns with captions and hints;
// - cell text through OnGetText and edits through OnNewText; a failing OnGetText,
//   OnGetData or OnCanEdit is reported after the event (qvExcBoundary::HandleDeferred),
//   never thrown into the view that is painting.
// Every structural change is exactly one begin/end pair of QAbstractItemModel calls, so
// the model passes QAbstractItemModelTester. Nodes can also be built detached (filled
// before anyone sees them) and then attached in one batch.
// Main thread only, like the views that show it.
#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class QAbstractItemView;
class TqvTreeModel;

/// The role under which an in-place cell editor hands its typed value (a combo's key, a
/// number, a date-time) to the model together with its text (Qt::EditRole), both in one
/// setItemData call (qvVTEdtrEhLib).
constexpr int qvEditValueRole = Qt::UserRole + 0x0E00;
/// The role a model answers true for a multi-line cell: Enter then ends an edit only
/// with Ctrl.
constexpr int qvMultiLineRole = Qt::UserRole + 0x0E01;

/// Where a node lands relative to a target node.
enum TVTNodeAttachMode : std::uint8_t { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };

/// One node. Its data area follows it in memory (TqvTreeModel::GetNodeData).
struct alignas(16) TqvNode {
  TqvTreeModel* Owner = nullptr;
  TqvNode* Parent = nullptr;      // null only for the ultra root
  std::vector<TqvNode*> Children;
  int Row = -1;                   // index among the parent's children; -1 while detached
  std::uint32_t Magic = 0;
  bool HasChildren = false;       // the expander shows even before children exist
  bool CheckBox = false;          // the node shows a check box
  Qt::CheckState CheckState = Qt::Unchecked;
};
using PVirtualNode = TqvNode*;

/// Detached nodes of one model that are freed unless they were handed on (taken out of
/// Nodes): a load that fails half-way leaves nothing behind.
struct TqvDetachedNodes {
  TqvTreeModel& Model;
  std::vector<TqvNode*> Nodes;
  ~TqvDetachedNodes();
};

class TqvTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  using TNodeEvent = std::function<void(TqvNode* ANode)>;
  using TNodeDataProc = std::function<void(void* AData)>;
  using TGetTextEvent = std::function<void(TqvNode* ANode, int AColumn, QString& ACellText)>;
  /// AValue is the editor's value (a text, or the typed value a cell editor left).
  using TNewTextEvent = std::function<void(TqvNode* ANode, int AColumn, const QVariant& AValue)>;
  /// Any other role of a cell (pictures, hints, fonts): true when it set AValue.
  using TGetDataEvent = std::function<bool(TqvNode* ANode, int AColumn, int ARole, QVariant& AValue)>;
  /// Whether the cell of an editable model may be edited.
  using TCanEditEvent = std::function<bool(TqvNode* ANode, int AColumn)>;

  explicit TqvTreeModel(QObject* AParent = nullptr);
  ~TqvTreeModel() override;

  // ---- Nodes
  TqvNode* RootNode() const { return FRoot; }
  bool IsRoot(const TqvNode* ANode) const { return ANode == FRoot; }
  /// The address of the node's data area; null for a null node.
  void* GetNodeData(const TqvNode* ANode) const;
  /// The node whose data area begins at AData (assertion when it is not one of ours).
  TqvNode* GetNodeByData(void* AData) const;
  int NodeDataSize() const { return FNodeDataSize; }
  /// Sets the size of every node's data area and how it is constructed and destroyed
  /// (both optional; the area is zero-filled first). Existing nodes are deleted first.
  void SetNodeDataSize(int ASize, TNodeDataProc AInit = {}, TNodeDataProc ADone = {});

  /// A new last (first) child of AParent (null: the ultra root).
  TqvNode* AddChild(TqvNode* AParent, bool AFirst = false);
  /// A new node placed at AMode relative to ATarget (null: the ultra root).
  TqvNode* InsertNode(TqvNode* ATarget, TVTNodeAttachMode AMode);
  /// Grows AParent's children by empty nodes at the end or trims them from the end.
  void SetChildCount(TqvNode* AParent, int ACount);
  /// Deletes the node with its subtree (never the ultra root).
  void DeleteNode(TqvNode* ANode);
  /// Deletes the children of ANode (null: all nodes); with AResetHasChildren the node
  /// loses its has-children mark as well.
  void DeleteChildren(TqvNode* ANode, bool AResetHasChildren);
  /// Deletes every node.
  void Clear();
  /// A node under AParent that nobody sees yet: fill it, then AttachChildren (or
  /// FreeDetached).
  TqvNode* NewDetached(TqvNode* AParent);
  /// Inserts the detached nodes into their parent AParent as one batch, from row ARow
  /// on (-1: after the last child), with the subtrees linked below them by AttachDetached.
  void AttachChildren(TqvNode* AParent, const std::vector<TqvNode*>& ANodes, int ARow = -1);
  /// The same, taking the list over (no copy when AParent has no children yet).
  void AttachChildren(TqvNode* AParent, std::vector<TqvNode*>&& ANodes, int ARow = -1);
  /// Links detached nodes as the children of AParent, itself detached (or linked below a
  /// detached node), so that a whole subtree is built unseen and attached in one batch:
  /// nothing is reported, the nodes count as detached until then, and AParent's
  /// has-children mark tells whether there are any.
  void AttachDetached(TqvNode* AParent, std::vector<TqvNode*>&& ANodes);
  void FreeDetached(TqvNode* ANode);
  /// Replaces every node by the detached top-level nodes ANodes (NewDetached(nullptr),
  /// their subtrees linked by AttachDetached) in one model reset, so a view sees one
  /// reset for a whole reload. A node that is not a detached top-level node is refused
  /// before anything changes.
  void ReplaceAllNodes(std::vector<TqvNode*>&& ANodes);
  /// Moves the attached node with its subtree under ANewParent (null: the ultra root)
  /// to row ARow, counted among the children before the move (-1: after the last);
  /// persistent indexes follow it. A parent inside the node's own subtree is refused.
  void MoveNode(TqvNode* ANode, TqvNode* ANewParent, int ARow);

  // ---- Navigation
  int ChildCount(const TqvNode* ANode) const;
  TqvNode* FirstChild(const TqvNode* ANode) const;
  TqvNode* LastChild(const TqvNode* ANode) const;
  TqvNode* NextSibling(const TqvNode* ANode) const;
  TqvNode* PrevSibling(const TqvNode* ANode) const;
  /// The node after ANode in tree order (parents before children); null at the end.
  /// The first node is GetNext(RootNode()).
  TqvNode* GetNext(const TqvNode* ANode) const;
  /// The node after ANode in tree order that is not inside ANode's subtree.
  TqvNode* GetNextSkipChildren(const TqvNode* ANode) const;
  /// 0 for a top-level node.
  int Level(const TqvNode* ANode) const;
  int TotalCount() const { return FCount; }

  bool HasChildren(const TqvNode* ANode) const;
  void SetHasChildren(TqvNode* ANode, bool AValue);
  bool CheckBox(const TqvNode* ANode) const { return ANode && ANode->CheckBox; }
  void SetCheckBox(TqvNode* ANode, bool AValue);
  Qt::CheckState CheckState(const TqvNode* ANode) const { return ANode ? ANode->CheckState : Qt::Unchecked; }
  void SetCheckState(TqvNode* ANode, Qt::CheckState AState);
  /// Tri-state tracking (Qt::ItemIsAutoTristate): checking or unchecking a node sets its
  /// subtree alike, and a parent with a check box shows checked, unchecked or mixed by
  /// its children. Off by default.
  bool AutoTristate() const { return FAutoTristate; }
  void SetAutoTristate(bool AValue) { FAutoTristate = AValue; }
  /// Tells the views that the node's cells changed.
  void InvalidateNode(TqvNode* ANode);

  // ---- Model indexes
  QModelIndex IndexOf(const TqvNode* ANode, int AColumn = 0) const;
  /// The node of an index; the ultra root for an invalid index.
  TqvNode* NodeOf(const QModelIndex& AIndex) const;

  // ---- Columns (a tree without columns shows one)
  void SetColumnCount(int ACount);
  void SetColumnCaption(int AColumn, const QString& ACaption);
  QString ColumnCaption(int AColumn) const;
  void SetColumnHint(int AColumn, const QString& AHint);
  QString ColumnHint(int AColumn) const;
  void SetEditable(bool AValue) { FEditable = AValue; }
  /// While OnNewText runs for a cell editor's commit: the editor's typed value (the
  /// qvEditValueRole entry of setItemData); invalid otherwise.
  const QVariant& EditValue() const { return FEditValue; }

  // ---- Events
  TNodeEvent OnFreeNode;
  TNodeEvent OnInitChildren;
  TGetTextEvent OnGetText;
  TNewTextEvent OnNewText;
  TGetDataEvent OnGetData;
  TCanEditEvent OnCanEdit;

  /// The view that shows the model (the owning tree), if any.
  QAbstractItemView* View() const { return FView; }
  void SetView(QAbstractItemView* AView) { FView = AView; }

  // ---- QAbstractItemModel
  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override;
  QModelIndex parent(const QModelIndex& AIndex) const override;
  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  bool hasChildren(const QModelIndex& AParent = {}) const override;
  bool canFetchMore(const QModelIndex& AParent) const override;
  void fetchMore(const QModelIndex& AParent) override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
  /// With Qt::EditRole: the text goes to OnNewText while EditValue() holds the
  /// qvEditValueRole entry (so the handler sees both together); other roles one by one.
  bool setItemData(const QModelIndex& AIndex, const QMap<int, QVariant>& ARoles) override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

 private:
  TqvNode* NewNode(TqvNode* AParent);
  void FreeSubtree(TqvNode* ANode);  // no model signals
  void FreeOne(TqvNode* ANode);
  void Renumber(TqvNode* AParent, int AFrom);
  /// Numbers the children of AParents and of every node below them that has children.
  void RenumberSubtrees(std::vector<TqvNode*>&& AParents);
  TqvNode* Checked(TqvNode* ANode) const;  // null → root; asserts ownership
  bool StoreCheckState(TqvNode* ANode, Qt::CheckState AState);  // true when it changed
  std::size_t AllocSize() const;
  // Node memory: the nodes under the ultra root come from slabs of the model and go
  // back to a free list, so a load of many nodes costs a few large allocations
  // instead of one each. The slabs are released when the last such node is freed.
  void* PoolAlloc();
  void PoolFree(void* AMem);
  void PoolRelease();

  TqvNode* FRoot = nullptr;
  std::vector<std::byte*> FSlabs;
  std::size_t FSlabUsed = 0;     // chunks handed out from the last slab
  std::size_t FChunkSize = 0;    // the chunk size of the slabs held
  void* FFreeChunks = nullptr;   // freed chunks, each holding the next one's address
  int FNodeDataSize = static_cast<int>(sizeof(void*));
  TNodeDataProc FDataInit, FDataDone;
  int FCount = 0;  // nodes without the ultra root
  int FColumnCount = 1;
  QStringList FCaptions, FHints;
  bool FEditable = false;
  QVariant FEditValue;
  bool FAutoTristate = false;
  bool FFetching = false;
  int FChanging = 0;
  QPointer<QAbstractItemView> FView;
};
