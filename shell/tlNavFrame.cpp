/*
 * Connects a navigator's tree with its pane and gives the pane its commands on the focused node.
 * The tree turns Enter and double clicks into one open callback, and reports a change of the
 * current node to the pane, which only stamps the time and posts a wake-up message. The pane looks
 * its tree up among its direct children on each call and keeps no pointer to it. Expanding,
 * collapsing and stepping first move the index to column 0, where the children of a row hang.
 */
#include "tlNavFrame.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "bus/qvGenMsg.h"
#include "system/qvCommUtils.h"
#include "tlKenNodeX.h"
#include "tlKenTreeFrm.h"  // AM_SyncSubyObject
#include "tlShellModules.h"
#include "ui/qvDynProps.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>

#include <vector>

TNavTreeView::TNavTreeView(TNavFrame* AOwner, const QString& AName) : TqvTreeView(AOwner), FOwner(AOwner) {
  setObjectName(AName);
}

// Enter and double click both end here. A click may hit another column, so the callback gets the
// index in column 0; without a callback nothing happens.
void TNavTreeView::OpenNode(const QModelIndex& ANode) {
  if (OnOpenNode) qvExcBoundary::RunGuarded([this, ANode] { OnOpenNode(ANode.siblingAtColumn(0)); });
}

void TNavTreeView::keyPressEvent(QKeyEvent* AEvent) {
  // The keypad's Enter carries KeypadModifier, which is masked out before the comparison. Enter
  // with Shift, Ctrl or Alt, or without a current node, goes on to the base class.
  if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) &&
      (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && currentIndex().isValid()) {
    AEvent->accept();
    OpenNode(currentIndex());
    return;
  }
  TqvTreeView::keyPressEvent(AEvent);
}

void TNavTreeView::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  const QModelIndex node = indexAt(AEvent->position().toPoint());
  // The base handler is not called on either path, so a double click does not also toggle the
  // node's expansion, as QTreeView does by default.
  if (!node.isValid()) return;
  AEvent->accept();
  OpenNode(node);
}

void TNavTreeView::currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) {
  TqvTreeView::currentChanged(ACurrent, APrevious);
  FOwner->NeedSyncSuby();
}

TNavFrame::TNavFrame(QWidget* AOwner, TNavType ANavType) : TBaseFrame(AOwner), FNavType(ANavType) {
  setFocusPolicy(Qt::StrongFocus);
}

bool TNavFrame::GetNodeUri(const QModelIndex&, int& ANodeType, TUniRowId& AUniRowId) {
  ANodeType = 0;
  AUniRowId.Clear(true);
  return false;
}

void TNavFrame::GetNodeHint(const QModelIndex& ATreeNode, QString& AHint) {
  int type = 0;
  TUniRowId uid;
  if (!GetNodeUri(ATreeNode, type, uid)) return;
  // The type arrives as a plain int, so its range is checked before the cast: 256 is refused here,
  // and AHint stays untouched.
  if (type < 0 || type > 255 || !TKenNodeTypeHelper::CanHasComment(static_cast<TKenNodeType>(type))) return;
  const TShellModules& mods = tlShellModules::Modules();
  if (mods.GetNodeHint) AHint = mods.GetNodeHint(type, uid);
}

TDynPropsAction* TNavFrame::NewFrameAction(const QString& AName, const QKeySequence& AShortCut,
                                           const std::function<void()>& AOnExecute) {
  auto* act = new TDynPropsAction(this);
  act->setObjectName(AName);
  act->setShortcut(AShortCut);
  act->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(act, &QAction::triggered, this, [AOnExecute] { qvExcBoundary::RunGuarded(AOnExecute); });
  // The shortcut context refers to the widgets an action was added to; without this call the
  // shortcut would have no pane to work in.
  addAction(act);
  return act;
}

QTreeView* TNavFrame::FindNavTree() const {
  for (QObject* child : children()) {
    if (auto* view = qobject_cast<QTreeView*>(child)) return view;
  }
  return nullptr;
}

QTreeView* TNavFrame::GetNavTree() const {
  QTreeView* view = FindNavTree();
  if (!view) throw EqvException(QStringLiteral("No Tree Control Found!"));
  return view;
}

void TNavFrame::FocusNavigator() {
  if (QAbstractItemView* view = FindNavTree()) {
    view->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
}

bool TNavFrame::FocusCanExpand() const {
  QTreeView* tree = GetNavTree();
  const QModelIndex node = tree->currentIndex();
  // A node whose children are not loaded yet may have no rows, so the model is asked hasChildren
  // instead of rowCount.
  return node.isValid() && tree->model()->hasChildren(node.siblingAtColumn(0));
}

bool TNavFrame::FocusCanCollapse() const {
  QTreeView* tree = GetNavTree();
  const QModelIndex node = tree->currentIndex();
  return node.isValid() && tree->isExpanded(node.siblingAtColumn(0));
}

// Works through a stack of persistent indexes, because fetchMore can insert rows while other nodes
// still wait in it.
void TNavFrame::FullExpandFocus() {
  QTreeView* tree = GetNavTree();
  const QModelIndex focus = tree->currentIndex();
  if (!focus.isValid()) return;
  QAbstractItemModel* model = tree->model();
  // Iterative: a deep tree must not exhaust the stack.
  std::vector<QPersistentModelIndex> todo{QPersistentModelIndex(focus.siblingAtColumn(0))};
  while (!todo.empty()) {
    const QModelIndex node = todo.back();
    todo.pop_back();
    if (!node.isValid() || !model->hasChildren(node)) continue;
    if (model->canFetchMore(node)) model->fetchMore(node);
    tree->expand(node);
    // Pushed last to first, so the first child is popped next: rows 2, 1, 0 go in and row 0 is
    // expanded first.
    for (int r = model->rowCount(node) - 1; r >= 0; --r) todo.emplace_back(model->index(r, 0, node));
  }
}

// Visits only the loaded nodes and fetches nothing, so plain indexes stay valid. Inner nodes are
// collapsed too, so opening the node again shows just one level.
void TNavFrame::FullCollapseFocus() {
  QTreeView* tree = GetNavTree();
  const QModelIndex focus = tree->currentIndex();
  if (!focus.isValid()) return;
  QAbstractItemModel* model = tree->model();
  std::vector<QModelIndex> todo{focus.siblingAtColumn(0)};
  while (!todo.empty()) {
    const QModelIndex node = todo.back();
    todo.pop_back();
    tree->collapse(node);
    for (int r = 0; r < model->rowCount(node); ++r) todo.push_back(model->index(r, 0, node));
  }
}

void TNavFrame::NeedSyncSuby() {
  FSyncSubyFlag = TCU::TickCount64();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
}

// Take top nodes A and D, A having children B and C. Next goes A, B, C, D: C has no following
// sibling, so the loop climbs to A and finds D. Previous from D goes to A's last child, C.
QModelIndex TNavFrame::NeighbourNode(QAbstractItemModel* AModel, const QModelIndex& AFrom, bool ANext) {
  const QModelIndex from = AFrom.siblingAtColumn(0);
  if (ANext) {
    if (AModel->canFetchMore(from)) AModel->fetchMore(from);
    if (AModel->rowCount(from) > 0) return AModel->index(0, 0, from);
    for (QModelIndex n = from; n.isValid(); n = n.parent()) {
      const QModelIndex next = n.sibling(n.row() + 1, 0);
      if (next.isValid()) return next;
    }
    return {};
  }
  if (from.row() > 0) {
    // The last node of the previous sibling's subtree, among the loaded nodes.
    QModelIndex n = from.sibling(from.row() - 1, 0);
    for (int c = AModel->rowCount(n); c > 0; c = AModel->rowCount(n)) n = AModel->index(c - 1, 0, n);
    return n;
  }
  return from.parent();  // invalid for a top-level node: the invisible root
}

void TNavFrame::FocusTreeNode(QTreeView* ATree, const QModelIndex& ANode) {
  const QModelIndex node = ANode.siblingAtColumn(0);
  // In a TNavTreeView this also fires currentChanged, so a step asks for the node editor's sync
  // just as a click does.
  ATree->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ATree->scrollTo(node, QAbstractItemView::EnsureVisible);
}

void TNavFrame::PostNodeEditorSync(int ANodeType, const QString& AUniRID, const QString& ATitle) {
  TGenMessage::DonateGenMsg(QStringLiteral("KenNodeEditor"), AM_SyncSubyObject,
                            {QStringLiteral("NodeType"), QStringLiteral("UniRID"), QStringLiteral("Title")},
                            {ANodeType, AUniRID, ATitle}, true, 50);
}

void TNavFrame::ProcAM_GoToNode(TMessage& AMsg) {
  QTreeView* tree = GetNavTree();
  QModelIndex dest;
  // A target in WParam takes precedence and LParam is then ignored. Its persistent index becomes
  // invalid when the row is removed.
  if (auto* target = AMsg.WParam.As<TGoToNodeParam>()) {
    dest = target->Node;
  } else {
    const QModelIndex focus = tree->currentIndex();
    if (focus.isValid()) {
      if (AMsg.LParam.Value() == kGoToNodeNext) {
        // Expanding loads the children the step may go to.
        if (tree->model()->canFetchMore(focus.siblingAtColumn(0))) tree->expand(focus.siblingAtColumn(0));
        dest = NeighbourNode(tree->model(), focus, true);
      } else {
        dest = NeighbourNode(tree->model(), focus, false);
      }
    }
  }
  // The common end of the failures: no focused node, no neighbour in that direction, or a target
  // that is gone.
  if (!dest.isValid()) throw EBeepException(QStringLiteral("VerifyBeep..."));
  FocusTreeNode(tree, dest);
}
