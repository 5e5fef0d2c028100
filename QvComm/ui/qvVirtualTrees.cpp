/*
 * Puts a node-based interface on QTreeView: callers work with TqvNode pointers, and the view turns
 * them into model indexes for selection, focus, expansion and hiding, and back again. The model
 * owns the order of the nodes, so the walks here are built on its GetNext, sibling and
 * GetNextSkipChildren steps. The invisible top node, called the ultra root, stands for the whole
 * tree; methods either treat it like a null node or refuse it. The enumerators fetch a node per
 * MoveNext call, while searches and exports share WalkSubtree.
 */
#include "ui/qvVirtualTrees.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "values/qvList.h"
#include "values/qvStrings.h"
#include "values/qvUniStr.h"

#include <QItemSelectionModel>

#include <algorithm>

namespace {

// The rows from the top-level node down: the sort key of tree order.
std::vector<int> PathOf(const TqvNode* ANode) {
  // The ultra root adds no row, so its path is empty. The second child of the third top-level node
  // gives {2, 1}. Compared element by element, {2} sorts before {2, 1} and that before {3}, which
  // puts parents ahead of their children.
  std::vector<int> path;
  for (const TqvNode* n = ANode; n && n->Parent; n = n->Parent) path.push_back(n->Row);
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumerators

bool TVTVirtualNodeEnumerator2::MoveNext(void** ANodeData) {
  // The end is final. Without this flag a further call would find FCurNode null and start again
  // from the beginning.
  if (!FCanMoveNext) return false;
  TqvTreeModel& model = FTree->Model();
  switch (FMode) {
    case vneAll:
      // The step is taken from the current node, so that node must still exist, in its place, when
      // the next call comes.
      FCurNode = model.GetNext(FCurNode ? FCurNode : model.RootNode());
      break;
    case vneChild:
      FCurNode = FCurNode ? model.NextSibling(FCurNode) : model.FirstChild(FNode);
      break;
    case vneSelected:
      // The first call takes a snapshot of the selection; later changes to the selection do not
      // alter the walk, but the nodes collected must stay alive until it ends. The selection model
      // does not promise tree order, hence the sort by path. Two nodes cannot share a path, so the
      // pointers in the pairs never decide the order.
      if (!FCurNode) {
        FSelected.clear();
        for (const QModelIndex& i : FTree->selectionModel()->selectedRows(0)) FSelected.push_back(model.NodeOf(i));
        std::vector<std::pair<std::vector<int>, TqvNode*>> keyed;
        keyed.reserve(FSelected.size());
        for (TqvNode* n : FSelected) keyed.emplace_back(PathOf(n), n);
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t i = 0; i < keyed.size(); ++i) FSelected[i] = keyed[i].second;
        FSelPos = 0;
      }
      // An empty selection, or a used-up one, gives null and ends the walk.
      FCurNode = FSelPos < FSelected.size() ? FSelected[FSelPos++] : nullptr;
      break;
    default:
      qvExc::RaiseUnsupported(QStringLiteral("TVTVirtualNodeEnumerator2.MoveNext"));
  }
  FCanMoveNext = FCurNode != nullptr;
  if (ANodeData) *ANodeData = model.GetNodeData(FCurNode);
  return FCanMoveNext;
}

TVTChildNodeEnumerator::TVTChildNodeEnumerator(TqvNode* AParentNode) {
  FVNEnumerator.FMode = vneChild;
  FVNEnumerator.FTree = OwnerTree(AParentNode);
  // Fails for a null node as well as for a node whose model is shown by no TqvTreeView, since
  // OwnerTree answers null for both.
  qvExc::Assert(FVNEnumerator.FTree != nullptr, QStringLiteral("The node belongs to no tree"));
  FVNEnumerator.FNode = AParentNode;
}

// Null is not the ultra root, so callers that must exclude both test for null separately.
bool IsUltraRoot(const TqvNode* ANode) { return ANode && ANode->Parent == nullptr; }

TqvTreeView* OwnerTree(const TqvNode* ANode) {
  if (!ANode || !ANode->Owner) return nullptr;
  return qobject_cast<TqvTreeView*>(ANode->Owner->View());
}

// ---------------------------------------------------------------------------
// TqvTreeView

TqvTreeView::TqvTreeView(QWidget* AParent)
    : QTreeView(AParent), FModel(new TqvTreeModel(this)), FHeader(new TqvHeaderView(Qt::Horizontal, this)) {
  // This link is what lets OwnerTree get from a node through its model to the view.
  FModel->SetView(this);
  setHeader(FHeader);
  setModel(FModel);
  // Qt then measures one row and uses its height for the others, which is fast on large trees but
  // requires rows of equal height.
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
}

// The model is a child object that Qt would otherwise delete in the base destructor, when the
// TqvTreeView part of this object no longer exists.
TqvTreeView::~TqvTreeView() {
  // The nodes go before the view that their events may reach.
  FModel->Clear();
}

TqvNode* TqvTreeView::FocusedNode() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? FModel->NodeOf(i) : nullptr;
}

// NoUpdate moves the focus without touching the selection; ExtFocNode is the variant that selects
// too.
void TqvTreeView::SetFocusedNode(TqvNode* ANode) {
  selectionModel()->setCurrentIndex(FModel->IndexOf(ANode), QItemSelectionModel::NoUpdate);
}

bool TqvTreeView::Selected(TqvNode* ANode) const {
  const QModelIndex i = FModel->IndexOf(ANode);
  return i.isValid() && selectionModel()->isRowSelected(i.row(), i.parent());
}

// The Rows flag extends the one index to the whole row, which is what Selected() asks about.
void TqvTreeView::SetSelected(TqvNode* ANode, bool AValue) {
  const QModelIndex i = FModel->IndexOf(ANode);
  if (!i.isValid()) return;
  selectionModel()->select(i, (AValue ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                  QItemSelectionModel::Rows);
}

void TqvTreeView::ScrollIntoView(TqvNode* ANode, bool ACenter) {
  const QModelIndex i = FModel->IndexOf(ANode);
  if (i.isValid()) scrollTo(i, ACenter ? PositionAtCenter : EnsureVisible);
}

bool TqvTreeView::Expanded(TqvNode* ANode) const {
  const QModelIndex i = FModel->IndexOf(ANode);
  return i.isValid() && isExpanded(i);
}

void TqvTreeView::SetExpanded(TqvNode* ANode, bool AValue) {
  const QModelIndex i = FModel->IndexOf(ANode);
  if (i.isValid()) setExpanded(i, AValue);
}

void TqvTreeView::FullCollapse(TqvNode* ANode) {
  if (!ANode || IsUltraRoot(ANode)) {
    collapseAll();
    return;
  }
  // The first node after the branch, or null when the branch is the last in the tree; either one
  // ends the loop. Descendants are collapsed too, so expanding ANode again shows only its direct
  // children.
  const TqvNode* stop = FModel->GetNextSkipChildren(ANode);
  for (TqvNode* n = ANode; n && n != stop; n = FModel->GetNext(n))
    if (!n->Children.empty()) collapse(FModel->IndexOf(n));
}

// Looks at the node's own row only; a node under a hidden parent is not reported as filtered.
bool TqvTreeView::IsFiltered(TqvNode* ANode) const {
  const QModelIndex i = FModel->IndexOf(ANode);
  return i.isValid() && isRowHidden(i.row(), i.parent());
}

// Being visible here means not hidden. Collapsed parents and the scroll position play no part.
bool TqvTreeView::IsVisible(TqvNode* ANode) const { return ANode && !IsUltraRoot(ANode) && !IsFiltered(ANode); }

QString TqvTreeView::Text(TqvNode* ANode, int AColumn) const {
  return FModel->data(FModel->IndexOf(ANode, AColumn), Qt::DisplayRole).toString();
}

// Calls nest, and only the outermost pair acts: after two BeginUpdate calls the first EndUpdate
// leaves painting off and the second turns it on and repaints. A missing EndUpdate leaves the
// viewport frozen.
void TqvTreeView::BeginUpdate() {
  if (FUpdateCount++ == 0) viewport()->setUpdatesEnabled(false);
}

void TqvTreeView::EndUpdate() {
  // A surplus EndUpdate is ignored, so the count cannot go negative and upset the next pair.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) {
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
  }
}

// Only sets up the walk; no node is looked up before the first MoveNext.
TVTVirtualNodeEnumerator2 TqvTreeView::Nodes2(bool AConsiderChildrenAbove) {
  TVTVirtualNodeEnumerator2 e;
  e.FMode = vneAll;
  e.FTree = this;
  e.FConsiderChildrenAbove = AConsiderChildrenAbove;
  return e;
}

TVTVirtualNodeEnumerator2 TqvTreeView::ChildNodes2(TqvNode* ANode) {
  TVTVirtualNodeEnumerator2 e;
  e.FMode = vneChild;
  e.FTree = this;
  // Null stands for the root, so the walk covers the top-level nodes.
  e.FNode = ANode ? ANode : RootNode();
  return e;
}

TVTVirtualNodeEnumerator2 TqvTreeView::SelectedNodes2(bool AConsiderChildrenAbove) {
  TVTVirtualNodeEnumerator2 e;
  e.FMode = vneSelected;
  e.FTree = this;
  e.FConsiderChildrenAbove = AConsiderChildrenAbove;
  return e;
}

namespace {

// Calls AVisit for each node of the subtree that FindNode and ExportNodeData walk, in
// tree order, until it returns false.
template <class F>
void WalkSubtree(TqvTreeModel& AModel, TqvNode* ANode, bool AChildNodesOnly, bool AOneLevel, F&& AVisit) {
  // A null ANode means the whole tree, or just its top-level nodes with AOneLevel; AChildNodesOnly
  // has no effect then. For A with children A1 and A2, where A1 holds A1a, the full walk from A
  // visits A, A1, A1a, A2. AOneLevel leaves out A1a, and AChildNodesOnly leaves out A.
  qvExc::Assert(!IsUltraRoot(ANode), QStringLiteral("ANode is UltraRoot"));
  if (!ANode) {
    if (AOneLevel) {
      for (TqvNode* n = AModel.FirstChild(nullptr); n; n = AModel.NextSibling(n))
        if (!AVisit(n)) return;
      return;
    }
    for (TqvNode* n = AModel.GetNext(AModel.RootNode()); n; n = AModel.GetNext(n))
      if (!AVisit(n)) return;
    return;
  }
  if (!AChildNodesOnly && !AVisit(ANode)) return;
  if (AOneLevel) {
    for (TqvNode* n = AModel.FirstChild(ANode); n; n = AModel.NextSibling(n))
      if (!AVisit(n)) return;
    return;
  }
  // Taken once before the walk, and each step starts from the node just visited, so AVisit must
  // not delete or move nodes.
  const TqvNode* stop = AModel.GetNextSkipChildren(ANode);
  for (TqvNode* n = AModel.GetNext(ANode); n && n != stop; n = AModel.GetNext(n))
    if (!AVisit(n)) return;
}

}  // namespace

// The visitor's answer is the reverse of the predicate's: a match returns false, which stops the
// walk at the first hit in tree order. The predicate must be set, as calling an empty
// std::function throws.
TqvNode* TqvTreeView::FindNode(TqvNode* ANode, bool AChildNodesOnly, bool AOneLevel, void* AData,
                               const TNodePredicate& ANodePred) {
  TqvNode* found = nullptr;
  WalkSubtree(*FModel, ANode, AChildNodesOnly, AOneLevel, [&](TqvNode* n) {
    if (!ANodePred(this, n, AData)) return true;
    found = n;
    return false;
  });
  return found;
}

// Adds to whatever the list already holds. An empty predicate accepts each node, and the visitor
// always returns true, so the walk runs to its end.
void TqvTreeView::ExportNodeData(TqvList& AList, TqvNode* ANode, bool AChildNodesOnly, bool AOneLevel,
                                 const TNodePredicate& ANodePred) {
  WalkSubtree(*FModel, ANode, AChildNodesOnly, AOneLevel, [&](TqvNode* n) {
    if (!ANodePred || ANodePred(this, n, nullptr)) AList.Add(FModel->GetNodeData(n));
    return true;
  });
}

// Climbs from the node towards the top and leaves out the ultra root. The result is the node at
// which the callback set abort, or null when it never did.
TqvNode* TqvTreeView::IterateAncestor(TqvNode* ANode, const TVTGetNodeProc& ACallback, bool AIncludeSelf,
                                      void* AData) {
  if (!ANode) return nullptr;
  for (TqvNode* n = AIncludeSelf ? ANode : ANode->Parent; n && !IsUltraRoot(n); n = n->Parent) {
    bool abort = false;
    ACallback(this, n, AData, abort);
    if (abort) return n;
  }
  return nullptr;
}

QString TqvTreeView::NodeFullPath(TqvNode* ANode, int AColumn, const QString& ASepStr, bool AIncludeSelf) {
  QString result;
  IterateAncestor(
      ANode,
      [&](TqvTreeView*, TqvNode* n, void*, bool&) {
        const QString text = Text(n, AColumn);
        // The climb meets the innermost node first, so each text goes in front: for C under B
        // under A with "/" the result grows from C to B/C to A/B/C. Empty texts are skipped and
        // leave no doubled separator.
        if (!text.isEmpty()) TSH::AddSepItem(result, ASepStr, text, false /*AAtEnd*/);
      },
      AIncludeSelf, nullptr);
  return result;
}

TqvNode* TqvTreeView::AddChild2(TqvNode* AParent, void** AData) {
  TqvNode* node = FModel->AddChild(AParent);
  if (AData) *AData = FModel->GetNodeData(node);
  return node;
}

// With no focused node the output arguments keep their old values; either may be null when not
// wanted.
bool TqvTreeView::HasFocusedNode(TqvNode** ANode, void** AData) const {
  TqvNode* node = FocusedNode();
  if (!node) return false;
  if (ANode) *ANode = node;
  if (AData) *AData = FModel->GetNodeData(node);
  return true;
}

// Picks the node to focus when ANode is about to lose its place: the nearest shown sibling after
// it, else the nearest before it, else the closest shown ancestor. From B among A, B, C with C
// hidden the answer is A. ANode itself is never returned.
TqvNode* TqvTreeView::GetNextFocNode(TqvNode* ANode) {
  if (!ANode || IsUltraRoot(ANode)) return nullptr;
  for (TqvNode* n = FModel->NextSibling(ANode); n; n = FModel->NextSibling(n))
    if (IsVisible(n)) return n;
  for (TqvNode* n = FModel->PrevSibling(ANode); n; n = FModel->PrevSibling(n))
    if (IsVisible(n)) return n;
  for (TqvNode* n = ANode->Parent; n && !IsUltraRoot(n); n = n->Parent)
    if (IsVisible(n)) return n;
  return nullptr;
}

bool TqvTreeView::ExtFocNode(TqvNode* ANode, bool ARaiseIfFail) {
  bool ok = logger().Assert(ANode != nullptr, QStringLiteral("ANode is nil"));
  // Asked only after the null test has passed, so that a null node is reported once.
  if (ok) ok = logger().Assert(!IsUltraRoot(ANode), QStringLiteral("ANode is UltraRoot"));
  if (!ok) {
    if (ARaiseIfFail) throw EBeepException(QStringLiteral("ExtFocNode..."));
    return false;
  }
  const QModelIndex i = FModel->IndexOf(ANode);
  // Select without Clear adds the row to the selection; rows selected earlier stay selected.
  selectionModel()->setCurrentIndex(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  scrollTo(i, EnsureVisible);
  return true;
}

bool TqvTreeView::IsInBranch(TqvNode* ANode, TqvNode* APotentialParent, bool AExcludeSelf) const {
  if (!ANode || !APotentialParent) return false;
  if (ANode == APotentialParent) return !AExcludeSelf;
  // This climb includes the ultra root, so with it as APotentialParent the nodes below it count as
  // inside.
  for (TqvNode* n = ANode->Parent; n; n = n->Parent)
    if (n == APotentialParent) return true;
  return false;
}

// Collapses first, while the child nodes still exist to be walked, and deletes them afterwards. A
// null ANode empties the whole tree.
void TqvTreeView::FullCollapseEx(TqvNode* ANode, bool AResetHasChildren) {
  FullCollapse(ANode);
  FModel->DeleteChildren(ANode ? ANode : RootNode(), AResetHasChildren);
}

void* TqvTreeView::GetNodeDataAsPtr(TqvNode* ANode) const {
  if (!ANode) return nullptr;
  // The data area holds exactly one pointer.
  constexpr int kPtrSize = static_cast<int>(sizeof(void*));
  // Checked before the read below, which takes a full pointer from the data area. The result is
  // the pointer stored there, not the address of the area.
  qvExc::Verify(NodeDataSize() == kPtrSize, QStringLiteral("Invalid NodeDataSize, EXP: %d, ACT: %d"),
                {kPtrSize, NodeDataSize()});
  return *static_cast<void**>(FModel->GetNodeData(ANode));
}

// Only the two insert modes place a node beside the target, so only they need a real one.
void TqvTreeView::CheckTargetWithAttPos(TqvNode* ATarget, TVTNodeAttachMode AAttPos) const {
  if (AAttPos == amInsertBefore || AAttPos == amInsertAfter)
    qvExc::Verify(ATarget && !IsUltraRoot(ATarget), QStringLiteral("Specify the target node"));
}

// For a target B under A, inserting before or after gives A, and any other mode gives B itself.
// Without a target, only the two add-child modes are accepted and the root becomes the parent.
TqvNode* TqvTreeView::GetNewParent(TqvNode* ATarget, TVTNodeAttachMode AAttPos, void** AParentData,
                                   TqvNode** AParentNode) const {
  TqvNode* parent = nullptr;
  if (!ATarget || IsUltraRoot(ATarget)) {
    qvExc::Verify(AAttPos == amAddChildFirst || AAttPos == amAddChildLast,
                  QStringLiteral("Without AttoNode, AttPos must be amAddChildFirst or amAddChildLast"));
    parent = RootNode();
  } else if (AAttPos == amInsertBefore || AAttPos == amInsertAfter) {
    parent = ATarget->Parent;
  } else {
    parent = ATarget;
  }
  if (AParentData) *AParentData = FModel->GetNodeData(parent);
  if (AParentNode) *AParentNode = parent;
  return parent;
}

QString TqvTreeView::GetFieldName(int AColumn) const {
  const TVariant name = FHeader->ColumnProps(AColumn).GetDVV(QStringLiteral("FieldName"));
  qvExc::VerifyExists(!name.IsNullOrEmpty(), QStringLiteral("DynVar 'FieldName' "));
  return name.AsString();
}

void TqvTreeView::SetColumnCapHint(const QStringList& ATextArr, bool ACaption) {
  // Checked before any column is changed, so a list of the wrong length leaves the header as it
  // was.
  qvExc::Verify(ATextArr.size() == ColumnCount(), QStringLiteral("Length of ATextArr is not equal to Column count"));
  // One column update: the header repaints once.
  const bool updates = FHeader->updatesEnabled();
  FHeader->setUpdatesEnabled(false);
  for (int i = 0; i < ColumnCount(); ++i) {
    if (ACaption)
      FModel->SetColumnCaption(i, ATextArr[i]);
    else
      FModel->SetColumnHint(i, ATextArr[i]);
  }
  // Puts back the earlier state instead of plain true, so a caller that had switched updates off
  // keeps them off.
  FHeader->setUpdatesEnabled(updates);
}

void TqvTreeView::TransColumnCapHint(const QStringList& AIdTextPairs, bool ACaption) {
  TStringList list;
  // Filled in column order because SetColumnCapHint assigns the texts by position. All are
  // translated in one call, which lets the check for unused pairs look across every column.
  for (int i = 0; i < ColumnCount(); ++i) list.Add(ACaption ? FModel->ColumnCaption(i) : FModel->ColumnHint(i));
  qvStrings::TransStrings(list, AIdTextPairs, true /*AMustMatch*/, true /*ACheckUnused*/);
  QStringList texts;
  for (int i = 0; i < list.Count(); ++i) texts.append(list[i]);
  SetColumnCapHint(texts, ACaption);
}
