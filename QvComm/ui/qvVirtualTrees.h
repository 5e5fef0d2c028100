// TqvTreeView: the tree view of the program, a QTreeView over its own TqvTreeModel with a
// TqvHeaderView (column bags, "FieldName"), and the operations that navigators, result
// lists, pickers and loaders repeat on trees: enumeration of all, selected or child
// nodes (range-for), search in a subtree by a predicate, collecting node data, the path
// of a node as text, safe focusing, where a node lands for an attach position, node data
// kept as one pointer, columns addressed by their field names and column captions and
// hints from arrays or translation pairs.
// Nodes are TqvNode pointers; the hidden root is the "ultra root". Main thread only.
#pragma once

#include "ui/qvDynProps.h"
#include "ui/qvTreeModel.h"

#include <QStringList>
#include <QTreeView>

#include <functional>

class TqvList;
class TqvTreeView;

/// What an enumerator walks (the design's modes; the program uses vneAll, vneChild and
/// vneSelected, and only those are walked here).
enum TVZVirtualNodeEnumerationMode : std::uint8_t {
  vneAll, vneChecked, vneChild, vneCutCopy, vneInitialized, vneLeaf, vneLevel, vneNoInit,
  vneSelected, vneVisible, vneVisibleChild, vneVisibleNoInitChild, vneVisibleNoInit
};

/// An enumerator that is its own enumerable: `for (TqvNode* n : tree.Nodes2())`.
struct TVTVirtualNodeEnumerator2 {
  TVZVirtualNodeEnumerationMode FMode = vneAll;
  TqvTreeView* FTree = nullptr;
  bool FConsiderChildrenAbove = false;
  TqvNode* FNode = nullptr;
  std::uint32_t FNodeLevel = 0;
  Qt::CheckState FState = Qt::Unchecked;
  bool FIncludeFiltered = false;
  TqvNode* FCurNode = nullptr;
  bool FCanMoveNext = true;

  TVTVirtualNodeEnumerator2 GetEnumerator() const { return *this; }
  /// Steps to the next node; ANodeData (when given) receives its data address.
  bool MoveNext(void** ANodeData = nullptr);
  TqvNode* Current() const { return FCurNode; }

  class iterator;
  iterator begin() const;
  iterator end() const;

 private:
  std::vector<TqvNode*> FSelected;  // vneSelected: the selection in tree order
  std::size_t FSelPos = 0;
};

class TVTVirtualNodeEnumerator2::iterator {
 public:
  iterator() = default;
  explicit iterator(const TVTVirtualNodeEnumerator2& AEnum) : FEnum(AEnum), FAtEnd(!FEnum.MoveNext()) {}
  TqvNode* operator*() const { return FEnum.FCurNode; }
  iterator& operator++() {
    FAtEnd = !FEnum.MoveNext();
    return *this;
  }
  bool operator==(const iterator& AOther) const { return FAtEnd && AOther.FAtEnd; }
  bool operator!=(const iterator& AOther) const { return !(*this == AOther); }

 private:
  TVTVirtualNodeEnumerator2 FEnum;
  bool FAtEnd = true;
};
inline TVTVirtualNodeEnumerator2::iterator TVTVirtualNodeEnumerator2::begin() const { return iterator(*this); }
inline TVTVirtualNodeEnumerator2::iterator TVTVirtualNodeEnumerator2::end() const { return iterator(); }

/// The children of one node: `for (TqvNode* c : TVTChildNodeEnumerator(node))`, or
/// `for (TqvNode* c : *node)`.
class TVTChildNodeEnumerator {
 public:
  explicit TVTChildNodeEnumerator(TqvNode* AParentNode);
  TqvNode* GetCurrent() const { return FVNEnumerator.FCurNode; }
  bool MoveNext(void** ANodeData = nullptr) { return FVNEnumerator.MoveNext(ANodeData); }
  TVTVirtualNodeEnumerator2::iterator begin() const { return FVNEnumerator.begin(); }
  TVTVirtualNodeEnumerator2::iterator end() const { return FVNEnumerator.end(); }

 private:
  TVTVirtualNodeEnumerator2 FVNEnumerator;
};
inline TVTVirtualNodeEnumerator2::iterator begin(TqvNode& ANode) { return TVTChildNodeEnumerator(&ANode).begin(); }
inline TVTVirtualNodeEnumerator2::iterator end(TqvNode&) { return {}; }

/// (tree, node, data) → whether the node is the one looked for.
using TNodePredicate = std::function<bool(TqvTreeView* ATree, TqvNode* ANode, void* AData)>;
/// Called for each ancestor; setting AAbort stops the walk there.
using TVTGetNodeProc = std::function<void(TqvTreeView* ATree, TqvNode* ANode, void* AData, bool& AAbort)>;

/// True when ANode is a tree's ultra root.
bool IsUltraRoot(const TqvNode* ANode);
/// The tree that shows the node's model (null when no tree shows it).
TqvTreeView* OwnerTree(const TqvNode* ANode);

class TqvTreeView : public QTreeView {
  Q_OBJECT
 public:
  explicit TqvTreeView(QWidget* AParent = nullptr);
  ~TqvTreeView() override;

  TqvTreeModel& Model() const { return *FModel; }
  TqvHeaderView& Header() const { return *FHeader; }
  TqvNode* RootNode() const { return FModel->RootNode(); }
  void* GetNodeData(const TqvNode* ANode) const { return FModel->GetNodeData(ANode); }
  int NodeDataSize() const { return FModel->NodeDataSize(); }

  // ---- The tree control's own operations, as the helpers use them
  TqvNode* FocusedNode() const;
  /// Makes the node current (null: none) without changing the selection.
  void SetFocusedNode(TqvNode* ANode);
  bool Selected(TqvNode* ANode) const;
  void SetSelected(TqvNode* ANode, bool AValue);
  /// Scrolls the node into view (expanding its ancestors), optionally centred.
  void ScrollIntoView(TqvNode* ANode, bool ACenter);
  bool Expanded(TqvNode* ANode) const;
  void SetExpanded(TqvNode* ANode, bool AValue);
  /// Collapses the node and its whole subtree (null: every node).
  void FullCollapse(TqvNode* ANode);
  /// Nodes that are hidden rows of the view count as filtered.
  bool IsFiltered(TqvNode* ANode) const;
  bool IsVisible(TqvNode* ANode) const;
  /// The text of the node's cell in AColumn.
  QString Text(TqvNode* ANode, int AColumn) const;
  /// Suspends painting while nodes change in bulk; brackets nest.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // ---- Enumeration
  TVTVirtualNodeEnumerator2 Nodes2(bool AConsiderChildrenAbove = false);
  TVTVirtualNodeEnumerator2 ChildNodes2(TqvNode* ANode);
  TVTVirtualNodeEnumerator2 SelectedNodes2(bool AConsiderChildrenAbove = false);

  // ---- Search and collection
  TqvNode* FindNode(TqvNode* ANode, bool AChildNodesOnly, bool AOneLevel, void* AData,
                    const TNodePredicate& ANodePred);
  /// Adds the data address of every node of the subtree that ANodePred (when given) accepts.
  void ExportNodeData(TqvList& AList, TqvNode* ANode, bool AChildNodesOnly, bool AOneLevel,
                      const TNodePredicate& ANodePred = {});
  TqvNode* IterateAncestor(TqvNode* ANode, const TVTGetNodeProc& ACallback, bool AIncludeSelf, void* AData);
  /// The texts of column AColumn from the top-most ancestor down, joined by ASepStr;
  /// empty texts are skipped.
  QString NodeFullPath(TqvNode* ANode, int AColumn, const QString& ASepStr, bool AIncludeSelf);

  // ---- Nodes
  TqvNode* AddChild2(TqvNode* AParent, void** AData = nullptr);
  bool HasFocusedNode(TqvNode** ANode = nullptr, void** AData = nullptr) const;
  TqvNode* GetNextFocNode(TqvNode* ANode);
  bool ExtFocNode(TqvNode* ANode, bool ARaiseIfFail);
  bool IsInBranch(TqvNode* ANode, TqvNode* APotentialParent, bool AExcludeSelf) const;
  void FullCollapseEx(TqvNode* ANode, bool AResetHasChildren);
  /// The pointer kept as the node's data (a data area of one pointer).
  void* GetNodeDataAsPtr(TqvNode* ANode) const;
  TqvNode* GetNodeByData(void* AData) const { return FModel->GetNodeByData(AData); }

  // ---- Attach positions
  void CheckTargetWithAttPos(TqvNode* ATarget, TVTNodeAttachMode AAttPos) const;
  TqvNode* GetNewParent(TqvNode* ATarget, TVTNodeAttachMode AAttPos, void** AParentData = nullptr,
                        TqvNode** AParentNode = nullptr) const;

  // ---- Columns (logical indexes: a column keeps its index when the user moves it)
  int ColumnCount() const { return FModel->columnCount(); }
  /// The column's "FieldName" bag variable; a column without one fails VerifyExists.
  QString GetFieldName(int AColumn) const;
  QString FieldNameOfColumn(int AIndex) const { return GetFieldName(AIndex); }
  void SetColumnCapHint(const QStringList& ATextArr, bool ACaption);
  void TransColumnCapHint(const QStringList& AIdTextPairs, bool ACaption);

 private:
  TqvTreeModel* FModel;
  TqvHeaderView* FHeader;
  int FUpdateCount = 0;
};
