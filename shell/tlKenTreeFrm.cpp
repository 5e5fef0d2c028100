/*
 * Shows the notebase and its kenbases as one tree that loads children on demand, and runs the
 * commands that open, create, move, copy, link, rename and delete nodes. The tree widget turns
 * keys, clicks and drags into calls on the frame. Every placement resolves parent and owning
 * docbase, checks kind and rights, writes the row, and only then touches the tree, so a failed
 * write leaves no stray node. OpenNotebase must run first, as it fills the persistent indexes of
 * the three predefined nodes that the bin and container rules compare against. Focus changes set a
 * flag that an idle timer turns into a sync message for the node editor.
 */
#include "tlKenTreeFrm.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvCommUtils.h"
#include "system/qvLongWork.h"
#include "tlAdminIntf.h"
#include "tlBusyScope.h"
#include "tlContTab.h"
#include "tlDocbaseBM.h"
#include "tlEdtrBM.h"
#include "tlFileImpFm.h"
#include "tlKenTreeQA.h"
#include "tlKenTreeSE.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlSqlRepo.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDragDrop.h"
#include "ui/qvDynProps.h"
#include "values/qvUniStr.h"
#include "values/qvXData.h"
#include "app/tlKreeSO.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <iterator>

namespace {

using qvMls::UIText;

// The title goes by this one name everywhere: the tree column asks for it, ReadNodeText and
// WriteNodeText switch on it, and RenameNode passes it on as the field of the row to update. A
// change here must therefore match the database column as well.
const QString kTitleField = QStringLiteral("FC_TITLE");
// Upper bound of FSmryOpReList. _PostSyncMsg puts the newest node in front and drops entries from
// the end, so a seventeenth different node pushes out the one synced longest ago.
constexpr int kSmryOpReMax = 16;
/// Quick-file and docbase-management rows of the tool tree.
constexpr int kToolRowQuickFile = 64;
constexpr int kToolRowDocbaseMgmt = 61;

// The range is tested before the cast, so that a number which is no node kind, such as -1 or 256,
// counts as not in the set instead of being looked up in it.
bool IsType(int AType, const TNodeTypes& ASet) {
  return AType >= 0 && AType <= 255 && ASet.Contains(static_cast<TKenNodeType>(AType));
}

TNodeTypes TypesOf(std::initializer_list<TKenNodeType> ATypes) {
  TNodeTypes t;
  for (TKenNodeType n : ATypes) t.Include(n);
  return t;
}

/// Whether the frame runs a copy or a move of its own (TBusyScope): it processes events
/// while it works, and no command of the tree may start inside it.
bool IsBusy(const QObject* AFrame) { return AFrame->property("busy").toBool(); }

/// Whether the message target exists (the trying delivery of a generic message).
bool HasTarget(const QString& AName) {
  // Both the result and the pointer are tested. A QPointer reads null once its object is
  // destroyed, so a name whose object has gone does not pass for a living target.
  QPointer<QObject> target;
  return qvGenMsg::FindMsgTarget(AName, target) && target;
}

/// The node kinds of the position menus, in menu order.
struct TNewKind {
  // One entry of a position menu. The suffix is appended to the menu's own name to form the item's
  // object name: "actPosBefore" and "Rvf" give "actPosBeforeRvf".
  TKenNodeType Type;
  int Text;
  const char* Suffix;
};
// The order matters twice: _BuildCommands adds the menu items in it, and _Localize later gives
// item i the text of entry i. A kind added here gets its item and caption in all three position
// menus, but NewNodeAtPos and _ChooseNodeSource must know how to fill it.
const TNewKind kNewKinds[] = {
    {ntDocRvf, STR_KT_RichTextFormat, "Rvf"},      {ntDocMht, STR_WebArchive, "Mht"},
    {ntDocImg, STR_ImageFile, "Img"},              {ntDocBin, STR_BinaryFile, "Bin"},
    {ntFileAnch, STR_FileAnchor, "AnchFile"},      {ntFolderAnch, STR_FolderAnchor, "AnchFolder"},
};

/// What a node may be moved under at the top level and directly under a kenbase anchor.
const TNodeTypes& TopMoveTypes() {
  // Wider than the list of kinds that _CheckNewParent lets a user create at the top: it adds
  // kenbase anchors, "This Computer", the temporary container and the recycle bin, which can be
  // moved about there but are not made by the creating commands.
  static const TNodeTypes t{ntDocRvf,       ntDocMht, ntDocImg,        ntDocBin,    ntThisComputer, ntFileAnch,
                            ntFolderAnch,   ntNodeShortcut, ntKbAnch, ntTempContainer, ntRecycleBin};
  return t;
}

/// The row under the new parent of a node placed at APos relative to AAtto (invalid:
/// the root); -1 after the last child.
int RowAtPos(const QModelIndex& AAtto, TVTNodeAttachMode APos) {
  // With AAtto at row 2, before it gives 2, after it gives 3, as its first child 0 and as its last
  // child -1. Without a neighbour the root is meant, so before gives 0 and after gives -1, the end
  // of the top level.
  switch (APos) {
    case amInsertBefore:
      return AAtto.isValid() ? AAtto.row() : 0;
    case amInsertAfter:
      return AAtto.isValid() ? AAtto.row() + 1 : -1;
    case amAddChildFirst:
      return 0;
    default:
      return -1;
  }
}

/// The filter of the picture-open dialog: every picture format this build reads.
QString PictureFilter() {
  // The caption and the masks are joined by a bar and the masks by semicolons: formats png and jpg
  // give the caption followed by "|*.png;*.jpg".
  QStringList masks;
  for (const QByteArray& f : QImageReader::supportedImageFormats()) masks << QStringLiteral("*.") + QString::fromLatin1(f);
  return UIText(STR_ImageFile) + u'|' + masks.join(u';');
}

}  // namespace

// ---------------------------------------------------------------------------
// TKenDocTree

TKenDocTree::TKenDocTree(TKenTreeFrame* AOwner) : TqvTreeView(AOwner), FOwner(AOwner) {
  setObjectName(QStringLiteral("vstDocTree"));
}

void TKenDocTree::keyboardSearch(const QString& ASearch) {
  if (ASearch.isEmpty()) return;
  // Keys typed in quick succession add to the text; a pause starts a new one.
  const bool goOn = FSearchClock.isValid() && FSearchClock.elapsed() < QApplication::keyboardInputInterval();
  // The text typed so far is kept in FSearch. Typing "a" and then "b" within Qt's keyboard input
  // interval searches for "ab"; after a longer pause the "b" starts a search of its own.
  FSearch = goOn ? FSearch + ASearch : ASearch;
  FSearchClock.start();
  // The flag tells IncSearch whether the focused row may match again. While a text grows, the row
  // found for "a" may also fit "ab" and should stay; a new text starts at the row after it, so
  // repeating a key after a pause steps on to the next match.
  FOwner->IncSearch(FSearch, goOn);
}

namespace {
bool IsCtrlIns(const QKeyEvent* AEvent) {
  // The keypad modifier is masked out, so that the Ins key of the number pad counts as well. With
  // any further modifier, such as Shift, the comparison fails.
  return AEvent->key() == Qt::Key_Insert && (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}
}  // namespace

bool TKenDocTree::event(QEvent* AEvent) {
  // Ctrl+Ins belongs to the tree (below), not to a copy shortcut of the window.
  if (AEvent->type() == QEvent::ShortcutOverride && IsCtrlIns(static_cast<QKeyEvent*>(AEvent))) {
    // Accepting the override makes Qt deliver the key as an ordinary key press instead of firing a
    // shortcut. The press then arrives in keyPressEvent, which does the work.
    AEvent->accept();
    return true;
  }
  return TqvTreeView::event(AEvent);
}

void TKenDocTree::keyPressEvent(QKeyEvent* AEvent) {
  // Enter opens the node only while no title is being edited and a row is current. In the other
  // cases the key runs on to the base class at the end.
  if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) && !IsEditing() &&
      currentIndex().isValid()) {
    FOwner->OpenNode(currentIndex(), false, false);
    AEvent->accept();
    return;
  }
  // The keyboard's ways to the node's menu (the platform may not turn them into a
  // context-menu request): the Menu key and Shift+F10, at the focused row.
  const Qt::KeyboardModifiers mods = AEvent->modifiers() & ~Qt::KeypadModifier;
  if ((AEvent->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
      (AEvent->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
    AEvent->accept();
    if (!IsEditing()) {
      const QRect row = visualRect(currentIndex());
      // The keyboard takes the same way as the mouse, through the signal the frame is connected
      // to. A row that is scrolled out or missing has no valid rectangle, and the menu then opens
      // at the corner of the view.
      emit customContextMenuRequested(row.isValid() ? row.center() : QPoint(0, 0));
    }
    return;
  }
  // Ctrl+Ins is "Add New Node" here, never the view's own copy key (the same key).
  if (IsCtrlIns(AEvent)) {
    AEvent->accept();
    if (!IsEditing()) {
      // The action's enabled state is computed from the focus and may be out of date, so it is
      // refreshed before it is asked. The key is accepted even when the action turns out to be
      // disabled, so that the view does not take it as its copy key.
      FOwner->UpdateActions();
      if (FOwner->actInsertChildEx->isEnabled()) FOwner->actInsertChildEx->trigger();
    }
    return;
  }
  TqvTreeView::keyPressEvent(AEvent);
}

void TKenDocTree::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  const QModelIndex node = indexAt(AEvent->position().toPoint());
  if (!node.isValid()) return;
  // The base class is not called here: opening a node replaces the view's own reaction to a double
  // click. Containers still fold and unfold, because OpenNode toggles them itself.
  FOwner->OpenNode(node, false, false);
  AEvent->accept();
}

void TKenDocTree::currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) {
  TqvTreeView::currentChanged(ACurrent, APrevious);
  // The node editor is not told at once. The call only marks a sync as due, so running through
  // many rows with an arrow key does not load every node passed on the way.
  FOwner->NeedSyncSuby();
  FOwner->UpdateActions();
}

QModelIndex TKenDocTree::_DropTarget(const QPoint& APos, TVTNodeAttachMode& AMode) const {
  // Yields the row under the pointer and how a drop there would attach. Over empty space the index
  // is invalid and the mode stays amNoWhere, which DnD_DragOver refuses.
  const QModelIndex node = indexAt(APos);
  AMode = amNoWhere;
  if (!node.isValid()) return {};
  // The upper and lower quarters of a row place beside it, the middle inside it.
  const QRect row = visualRect(node);
  // For a row 20 pixels high the band is 5: offsets 0 to 4 mean before, 5 to 14 inside and 15 to
  // 19 after. The minimum of 2 keeps both edges reachable in very low rows.
  const int band = std::max(2, row.height() / 4);
  if (APos.y() < row.top() + band)
    AMode = amInsertBefore;
  else if (APos.y() >= row.bottom() - band + 1)
    AMode = amInsertAfter;
  else
    AMode = amAddChildLast;
  return node.siblingAtColumn(0);
}

void TKenDocTree::startDrag(Qt::DropActions) {
  const QModelIndex node = currentIndex().siblingAtColumn(0);
  const TKenNodeRec* rec = FOwner->KenNode(node);
  // Not a file-information base, and only from a docbase that may be altered.
  if (!rec || rec->NodeType() == ntFibAnch || !rec->IsGrantedAlter(false) || IsBusy(FOwner)) return;
  // The record is filled in link mode, but a drop inside this tree does not read it: DnD_Drop
  // takes the focused node as the source. The record and its text serve receivers that look at the
  // data itself.
  TKenNodeCBRec cb;
  cb.Clear();
  cb.FillWithRec(*rec, ncmCopyLink);
  auto* data = new QMimeData();
  data->setData(TKenNodeCBRec::NodeCBFormat(), cb.ToBytes());
  data->setText(cb.ClipText());
  // The drag object takes ownership of the data handed to it, so neither needs to be freed here.
  // The call to exec runs its own event loop until the drop or the cancel.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
}

void TKenDocTree::dragEnterEvent(QDragEnterEvent* AEvent) { AEvent->acceptProposedAction(); }

void TKenDocTree::dragMoveEvent(QDragMoveEvent* AEvent) {
  TVTNodeAttachMode mode = amNoWhere;
  const QPoint pos = AEvent->position().toPoint();
  const QModelIndex target = _DropTarget(pos, mode);
  bool ok = false;
  // ok starts false and is set only when the check returns, so an exception inside it refuses the
  // drop. The guard also keeps the exception from travelling through Qt's event delivery, which
  // does not support that.
  qvExcBoundary::RunGuarded([&] { ok = FOwner->DnD_DragOver(AEvent->mimeData(), AEvent->source() == this, target, mode); });
  if (ok)
    AEvent->acceptProposedAction();
  else
    AEvent->ignore();
}

void TKenDocTree::dropEvent(QDropEvent* AEvent) {
  TVTNodeAttachMode mode = amNoWhere;
  const QPoint pos = AEvent->position().toPoint();
  // The target is worked out again from the drop position rather than remembered from the last
  // move event, so the place acted on is the one under the pointer at release.
  const QModelIndex target = _DropTarget(pos, mode);
  const bool fromTree = AEvent->source() == this;
  const bool ctrl = AEvent->modifiers().testFlag(Qt::ControlModifier);
  const QMimeData* data = AEvent->mimeData();
  // The source is told nothing was done: no drag source ever deletes what it gave.
  AEvent->setDropAction(Qt::IgnoreAction);
  // The event is accepted although the action says that nothing was done: accepting only ends its
  // delivery here, while the ignored action is what the source gets to see.
  AEvent->accept();
  qvExcBoundary::RunGuarded(
      [&] { FOwner->DnD_Drop(data, fromTree, target, mode, ctrl, viewport()->mapToGlobal(pos)); });
}

// ---------------------------------------------------------------------------
// TKenTreeFrame: construction

TKenTreeFrame::TKenTreeFrame(QWidget* AOwner) : TNavFrame(AOwner, navKenTree) {
  setObjectName(QStringLiteral("KenTreeFrame"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  bdcDoc = new QToolBar(this);
  bdcDoc->setObjectName(QStringLiteral("bdcDoc"));
  bdcDoc->setIconSize(QSize(16, 16));
  lay->addWidget(bdcDoc);
  vstDocTree = new TKenDocTree(this);
  lay->addWidget(vstDocTree, 1);

  // The record layout is prepared before the callbacks below are set and before any node exists.
  // The callbacks read these records through KenNode, so this order must stay.
  TqvTreeModel& m = vstDocTree->Model();
  TKenNodeRec::PrepareTree(m);
  m.SetEditable(true);
  vstDocTree->Header().ColumnProps(0).SetDVV(QStringLiteral("FieldName"), kTitleField);
  vstDocTree->setHeaderHidden(true);
  // One column as wide as the pane, or as its widest title (then the pane scrolls).
  vstDocTree->header()->setStretchLastSection(false);
  vstDocTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  vstDocTree->header()->setMinimumSectionSize(80);
  vstDocTree->setSelectionMode(QAbstractItemView::SingleSelection);
  // A title is edited only on F2 (and the rename commands): a click on the selected node
  // would start the editor after the double-click time, and the Enter or the second click
  // that follows is then taken by the editor instead of opening the node.
  vstDocTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
  vstDocTree->setExpandsOnDoubleClick(false);
  vstDocTree->setIconSize(QSize(16, 16));
  vstDocTree->setContextMenuPolicy(Qt::CustomContextMenu);
  vstDocTree->setDragEnabled(true);
  vstDocTree->setAcceptDrops(true);
  vstDocTree->viewport()->setAcceptDrops(true);
  vstDocTree->setDropIndicatorShown(true);
  vstDocTree->setDragDropMode(QAbstractItemView::DragDrop);

  // The model holds no texts of its own: every cell text is read from the node record by the
  // column's field name. A change to a record therefore shows as soon as the node is invalidated
  // or repainted.
  m.OnGetText = [this](TqvNode* ANode, int AColumn, QString& AText) {
    if (AColumn < 0) return;
    const TKenNodeRec* rec = KenNode(Model().IndexOf(ANode));
    if (rec) AText = ReadNodeText(*rec, vstDocTree->GetFieldName(AColumn));
  };
  // The editor's text is not written into the model here. RenameNode decides whether it is taken,
  // stores it and updates the record, from which the cell is then read again.
  m.OnNewText = [this](TqvNode* ANode, int, const QVariant& AValue) {
    RenameNode(Model().IndexOf(ANode), AValue.toString());
  };
  m.OnCanEdit = [this](TqvNode* ANode, int) { return CanRename(Model().IndexOf(ANode)); };
  // Answers the icon and the tooltip only. Returning false leaves the role to the model's own
  // handling, also for a node without a record and for one without a hint.
  m.OnGetData = [this](TqvNode* ANode, int AColumn, int ARole, QVariant& AValue) {
    const QModelIndex node = Model().IndexOf(ANode);
    const TKenNodeRec* rec = KenNode(node);
    if (!rec) return false;
    if (ARole == Qt::DecorationRole && AColumn == 0) {
      // A cut node is recognised by the hash of its identity, which the notebase module keeps.
      // Zero means that nothing is cut, so it is ruled out before the hashes are compared.
      const bool cut = gNotebaseBM && rec->FOwnerDBBM && gNotebaseBM->CutNodeId() != 0 &&
                       rec->UniRID().GetHashCode(false) == gNotebaseBM->CutNodeId();
      AValue = _NodeIcon(*rec, cut);
      return true;
    }
    if (ARole == Qt::ToolTipRole) {
      QString hint;
      GetNodeHint(node, hint);
      if (hint.isEmpty()) return false;
      AValue = hint;
      return true;
    }
    return false;
  };
  m.OnInitChildren = [this](TqvNode* ANode) { _InitChildren(ANode); };
  // Expanding loads the children at once, not only when the view lays itself out.
  connect(vstDocTree, &QTreeView::expanded, this, [this](const QModelIndex& ANode) {
    if (Model().canFetchMore(ANode)) Model().fetchMore(ANode);
  });

  // The order counts: the two helpers are made once the commands and menus stand, and _Localize
  // comes after all of them because it gives captions to the actions and menus made before.
  _BuildCommands();
  SE = new TKenTreeSE(this);
  QA = new TKenTreeQA(this);
  _Localize();
  connect(vstDocTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    TKenNodeRec* rec = nullptr;
    // Nodes of the file system kinds get no menu from the frame. Without a focused node the menu
    // still opens, and UpdateActions has set its entries for that case.
    if (HasFocNode(nullptr, &rec) && TKenNodeTypeHelper::IsFileSysType(rec->NodeType())) return;
    UpdateActions();
    ppmDocNode->popup(vstDocTree->viewport()->mapToGlobal(APos));
  });

  // The timer polls at 50 ms only while a sync is due: NeedSyncSuby starts it, and it stops itself
  // once _PostSyncMsg has cleared the flag. While the tree is hidden behind another navigation
  // page the flag stays set and the timer keeps running.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    if (FSyncSubyFlag == 0) FIdleTimer.stop();
  });

  // The frame makes itself known only now that its tree, menus and helpers exist, so a message or
  // a caller that finds it meets a complete object.
  qvGenMsg::RegMsgTarget(QStringLiteral("KenTreeFrame"), this);
  tlShellIntf::SetKenTreeFrame(this);
  UpdateActions();
}

TKenTreeFrame::~TKenTreeFrame() {
  FIdleTimer.stop();
  QPointer<QObject> target;
  // Another frame may have registered under the same name since. Only an entry that still points
  // to this one is removed, and the same test guards the shell's pointer below.
  if (qvGenMsg::FindMsgTarget(QStringLiteral("KenTreeFrame"), target) && target == this)
    qvGenMsg::UnregMsgTarget(QStringLiteral("KenTreeFrame"));
  if (tlShellIntf::KenTreeFrame() == this) tlShellIntf::SetKenTreeFrame(nullptr);
  FInitReq.reset();
  // The model is emptied while this object is still whole. The tree is a child widget and is
  // destroyed only after this body, when the members its callbacks reach through the captured
  // pointer are already gone.
  Model().Clear();
}

TDynPropsAction* TKenTreeFrame::_NewAction(const QString& AName, const QKeySequence& AShortCut,
                                           const std::function<void()>& AOnExecute) {
  // The busy test is put around the work itself, so it holds however the command is started, by
  // menu, toolbar, key or code. While a copy processes events, a command triggered there beeps
  // instead of working on rows that are being copied.
  TDynPropsAction* act = NewFrameAction(AName, AShortCut, [this, AOnExecute] {
    qvExc::VerifyBeep(!IsBusy(this));
    AOnExecute();
  });
  // IsShortCut walks this list, so a command made in another way would not answer to its key
  // through the frame.
  FActions << act;
  return act;
}

void TKenTreeFrame::_BuildCommands() {
  actShowContent = _NewAction(QStringLiteral("actShowContent"), QKeySequence(Qt::Key_F3), [this] {
    QModelIndex node;
    qvExc::VerifyBeep(HasFocNode(&node));
    OpenNode(node, false, false);
  });
  tbiOpenInNewTab = _NewAction(QStringLiteral("tbiOpenInNewTab"), {}, [this] {
    QModelIndex node;
    qvExc::VerifyBeep(HasFocNode(&node));
    OpenNode(node, true, false);
  });
  actCopyCellText = _NewAction(QStringLiteral("actCopyCellText"), QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
    const QModelIndex node = vstDocTree->currentIndex();
    // The text is taken through the model, so it is what the cell shows. An empty text beeps and
    // leaves the clipboard as it was.
    const QString text = node.isValid() ? node.data().toString() : QString();
    qvExc::VerifyBeep(!text.isEmpty());
    QApplication::clipboard()->setText(text);
  });
  tbiFullExpand = _NewAction(QStringLiteral("tbiFullExpand"), {}, [this] { FullExpandFocus(); });
  tbiFullCollapse = _NewAction(QStringLiteral("tbiFullCollapse"), {}, [this] { FullCollapseFocus(); });
  actToSearchSheet = _NewAction(QStringLiteral("actToSearchSheet"), QKeySequence(Qt::CTRL | Qt::Key_F), [] {
    TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_ShowNavFrm,
                              {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                              {static_cast<int>(navKenSrch), QString(), true}, true);
  });
  actInsertSibling = _NewAction(QStringLiteral("actInsertSibling"), QKeySequence(Qt::Key_Insert),
                                [this] { InsertSibling(); });
  actInsertChildEx = _NewAction(QStringLiteral("actInsertChildEx"), QKeySequence(Qt::CTRL | Qt::Key_Insert),
                                 [this] { _PopNewNodePosMenu(); });

  // Moving: each command puts the focused node at a place relative to a neighbour.
  actLeft = _NewAction(QStringLiteral("actLeft"), QKeySequence(Qt::CTRL | Qt::Key_Left), [this] { MoveFocused(mcLeft); });
  actRight = _NewAction(QStringLiteral("actRight"), QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { MoveFocused(mcRight); });
  actUp = _NewAction(QStringLiteral("actUp"), QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { MoveFocused(mcUp); });
  actTop = _NewAction(QStringLiteral("actTop"), {}, [this] { MoveFocused(mcTop); });
  actDown = _NewAction(QStringLiteral("actDown"), QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { MoveFocused(mcDown); });
  actBottom = _NewAction(QStringLiteral("actBottom"), {}, [this] { MoveFocused(mcBottom); });
  actImportUpdate = _NewAction(QStringLiteral("actImportUpdate"), {}, [this] { ImportUpdate(); });

  // Deleting: into the recycle bin, for good inside it, or only the body.
  actDelete = _NewAction(QStringLiteral("actDelete"), QKeySequence(Qt::Key_Delete), [this] {
    QModelIndex node;
    qvExc::VerifyBeep(HasFocNode(&node));
    DeleteNode(node, true);
  });
  actDirectlyDelete = _NewAction(QStringLiteral("actDirectlyDelete"), QKeySequence(Qt::SHIFT | Qt::Key_Delete), [this] {
    QModelIndex node;
    qvExc::VerifyBeep(HasFocNode(&node));
    DeleteNode(node, false);
  });
  actDelBody = _NewAction(QStringLiteral("actDelBody"), {}, [this] { DeleteNodeBody(); });

  // The clipboard: node records, pasted once.
  actCutBranch = _NewAction(QStringLiteral("actCutBranch"), QKeySequence(Qt::CTRL | Qt::Key_X),
                            [this] { CopyFocused(ncmCutBranch); });
  tbiCopyNode = _NewAction(QStringLiteral("tbiCopyNode"), {}, [this] { CopyFocused(ncmCopyNode); });
  actCopyBranch = _NewAction(QStringLiteral("actCopyBranch"), QKeySequence(Qt::CTRL | Qt::Key_C),
                             [this] { CopyFocused(ncmCopyBranch); });
  actCopyAsLink = _NewAction(QStringLiteral("actCopyAsLink"), QKeySequence(Qt::CTRL | Qt::Key_L),
                             [this] { CopyFocused(ncmCopyLink); });
  actPasteBefore = _NewAction(QStringLiteral("actPasteBefore"), {}, [this] { _PasteDocNode(amInsertBefore); });
  actPasteAfter = _NewAction(QStringLiteral("actPasteAfter"), QKeySequence(Qt::CTRL | Qt::Key_V),
                             [this] { _PasteDocNode(amInsertAfter); });
  actPasteChild = _NewAction(QStringLiteral("actPasteChild"), {}, [this] { _PasteDocNode(amAddChildLast); });
  actPasteToTitle = _NewAction(QStringLiteral("actPasteToTitle"), {}, [this] { PasteTextToTitle(); });

  // The menu of a node dropped with Ctrl held.
  ppmDrop = new QMenu(this);
  ppmDrop->setObjectName(QStringLiteral("ppmDrop"));
  // The position of these entries is their meaning: _Localize gives them captions by index, and
  // _DnD_NodeDroped acts by index, 0 moving, 1 linking and 2 copying. An entry put between them
  // changes both.
  for (const char* name : {"dmiMove", "dmiCreateLink", "dmiCopyNode"})
    ppmDrop->addAction(QString())->setObjectName(QString::fromLatin1(name));

  // The position menus, each with its node kinds.
  ppmNewNodePos = new QMenu(this);
  ppmNewNodePos->setObjectName(QStringLiteral("ppmNewNodePos"));
  // Builds one of the three position menus. The position and the kind are captured by value in
  // each item's handler, because the loop variables are gone when the user picks an entry.
  auto posMenu = [this](const char* AName, TVTNodeAttachMode APos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QString::fromLatin1(AName));
    connect(menu, &QMenu::aboutToShow, this, [this, APos] { FCurPos4NewNode = APos; });
    for (const TNewKind& kind : kNewKinds) {
      QAction* item = menu->addAction(QString());
      item->setObjectName(QString::fromLatin1(AName) + QString::fromLatin1(kind.Suffix));
      const TKenNodeType type = kind.Type;
      // These items are plain menu actions and not made by _NewAction, so the guard around
      // exceptions is put here by hand.
      connect(item, &QAction::triggered, this,
              [this, APos, type] { qvExcBoundary::RunGuarded([this, APos, type] { NewNodeAtPos(APos, type); }); });
    }
    return menu;
  };
  actPosBefore = posMenu("actPosBefore", amInsertBefore);
  actPosChild = posMenu("actPosChild", amAddChildLast);
  actPosAfter = posMenu("actPosAfter", amInsertAfter);
  for (QMenu* m : {actPosBefore, actPosChild, actPosAfter}) ppmNewNodePos->addMenu(m);
  // Hanging the menu on the action gives its toolbar button the same choice that
  // _PopNewNodePosMenu opens for the key.
  actInsertChildEx->setMenu(ppmNewNodePos);

  // Toolbar, left to right as laid out (the other commands join with their own work);
  // its commands show their pictures, so that they fit the pane.
  const QList<QPixmap>& small = TNotebaseBM::SmallIcons();
  actInsertChildEx->setIcon(QIcon(small.value(TNotebaseBM::kSmallAddNewNode)));
  actShowContent->setIcon(QIcon(small.value(TNotebaseBM::kSmallOpenNodeDoc)));
  actInsertSibling->setIcon(QIcon(small.value(TNotebaseBM::kSmallAddSiblingNode)));
  const QStyle* style = QApplication::style();
  actUp->setIcon(style->standardIcon(QStyle::SP_ArrowUp));
  actRight->setIcon(style->standardIcon(QStyle::SP_ArrowRight));
  actLeft->setIcon(style->standardIcon(QStyle::SP_ArrowLeft));
  actDown->setIcon(style->standardIcon(QStyle::SP_ArrowDown));
  actTop->setIcon(style->standardIcon(QStyle::SP_MediaSkipBackward));
  actBottom->setIcon(style->standardIcon(QStyle::SP_MediaSkipForward));
  actDelete->setIcon(style->standardIcon(QStyle::SP_TrashIcon));
  for (QAction* a : {actDelete, actInsertChildEx, actUp, actRight, actLeft, actDown, actShowContent, actInsertSibling, actTop,
                     actBottom})
    bdcDoc->addAction(a);

  // The popup menu.
  ppmDocNode = new QMenu(this);
  ppmDocNode->setObjectName(QStringLiteral("ppmDocNode"));
  ppmDocNode->addAction(tbiOpenInNewTab);
  ppmDocNode->addAction(actCutBranch);
  smiCopy = new QMenu(this);
  smiCopy->setObjectName(QStringLiteral("smiCopy"));
  for (QAction* a : {tbiCopyNode, actCopyBranch, actCopyAsLink, actCopyCellText}) smiCopy->addAction(a);
  ppmDocNode->addMenu(smiCopy);
  smiPaste = new QMenu(this);
  smiPaste->setObjectName(QStringLiteral("smiPaste"));
  for (QAction* a : {actPasteBefore, actPasteChild, actPasteAfter, actPasteToTitle}) smiPaste->addAction(a);
  ppmDocNode->addMenu(smiPaste);
  smiDelete = new QMenu(this);
  smiDelete->setObjectName(QStringLiteral("smiDelete"));
  smiDelete->addAction(actDelete);
  smiDelete->addAction(actDelBody);
  ppmDocNode->addMenu(smiDelete);
  // A section carries its text on an action of its own and has no member to reach it by. The
  // object name lets _Localize find it again among the menu's actions.
  ppmDocNode->addSection(QString())->setObjectName(QStringLiteral("sepAddNewNode"));
  for (QMenu* m : {actPosBefore, actPosChild, actPosAfter}) ppmDocNode->addMenu(m);
  ppmDocNode->addSeparator();
  ppmDocNode->addAction(tbiFullExpand);
  ppmDocNode->addAction(tbiFullCollapse);
}

void TKenTreeFrame::_PopNewNodePosMenu() {
  // Decides where the menu opens. With the mouse over the button or over the focused row it opens
  // at the mouse; otherwise, as after a key press, near the start of the focused row. With no
  // focus and the mouse elsewhere nothing opens.
  const QPoint mouse = QCursor::pos();
  QWidget* button = bdcDoc->widgetForAction(actInsertChildEx);
  const bool overButton = button && button->isVisible() && button->rect().contains(button->mapFromGlobal(mouse));
  QModelIndex node;
  const bool hasNode = HasFocNode(&node);
  QWidget* rows = vstDocTree->viewport();
  const QRect cell = hasNode ? vstDocTree->visualRect(node) : QRect();
  // The hit test uses the whole width of the view at the row's height, not just the title's cell,
  // so the mouse counts as over the row also to the right of a short title.
  const QRect row(0, cell.top(), rows->width(), cell.height());
  const bool overRow = hasNode && rows->isVisible() && row.contains(rows->mapFromGlobal(mouse));
  if (overButton || overRow)
    ppmNewNodePos->popup(mouse);
  else if (hasNode)
    ppmNewNodePos->popup(rows->mapToGlobal(row.topLeft() + QPoint(50, 10)));
}

void TKenTreeFrame::_Localize() {
  // The same text goes into the caption, the tooltip and the status line, because the toolbar
  // shows some of these commands only as pictures.
  auto cap = [](QAction* AAction, int AText) {
    AAction->setText(UIText(AText));
    AAction->setToolTip(UIText(AText));
    AAction->setStatusTip(UIText(AText));
  };
  const std::pair<QAction*, int> captions[] = {
      {actShowContent, STR_KT_OpenNodeDoc},
      {tbiOpenInNewTab, STR_KT_OpenInNewSheet},
      {actCopyCellText, STR_KT_CopyTitle},
      {tbiFullExpand, STR_KT_FullExpand},
      {tbiFullCollapse, STR_KT_FullCollapse},
      {actInsertSibling, STR_KT_AddSiblingNode},
      {actInsertChildEx, STR_KT_AddNewNode},
      {actLeft, STR_KT_MoveNodeLeft},
      {actRight, STR_KT_MoveNodeRight},
      {actUp, STR_KT_MoveNodeUp},
      {actTop, STR_KT_MoveNodeTop},
      {actDown, STR_KT_MoveNodeDown},
      {actBottom, STR_KT_MoveNodeBottom},
      {actImportUpdate, STR_FI_ImportUpdate},
      {actDelete, STR_KT_DeleteNode},
      {actDirectlyDelete, STR_KT_DirectlyDelete},
      {actDelBody, STR_KT_DeleteNodeBody},
      {actCutBranch, STR_KT_CutBranch},
      {tbiCopyNode, STR_KT_CopyNode},
      {actCopyBranch, STR_KT_CopyBranch},
      {actCopyAsLink, STR_KT_CopyAsShortcut},
      {actPasteBefore, STR_KT_PasteBefore},
      {actPasteAfter, STR_KT_PasteAfter},
      {actPasteChild, STR_KT_PasteAsChild},
      {actPasteToTitle, STR_KT_PasteTextToTitle},
  };
  for (const auto& [action, text] : captions) cap(action, text);
  actPosBefore->setTitle(UIText(STR_KT_BeforeCurrentNode));
  actPosChild->setTitle(UIText(STR_KT_ChildNode));
  actPosAfter->setTitle(UIText(STR_KT_AfterCurrentNode));
  for (QMenu* m : {actPosBefore, actPosChild, actPosAfter}) {
    const QList<QAction*> items = m->actions();
    // Items and kinds are paired by index. The double bound keeps a menu with more entries than
    // kinds from reading past the end of the table.
    for (int i = 0; i < items.size() && i < static_cast<int>(std::size(kNewKinds)); ++i)
      items[i]->setText(UIText(kNewKinds[i].Text));
  }
  smiDelete->setTitle(UIText(STR_KT_Delete));
  smiCopy->setTitle(UIText(STR_KT_Copy));
  smiPaste->setTitle(UIText(STR_KT_Paste));
  const QList<QAction*> drop = ppmDrop->actions();
  drop[0]->setText(UIText(STR_KT_DndMove));
  drop[1]->setText(UIText(STR_KT_DndCreateLink));
  drop[2]->setText(UIText(STR_KT_CopyNode));
  for (QAction* a : ppmDocNode->actions())
    if (a->objectName() == QStringLiteral("sepAddNewNode")) a->setText(UIText(STR_KT_AddNewNode));
}

QIcon TKenTreeFrame::_NodeIcon(const TKenNodeRec& ARec, bool ACut) const {
  if (!gNotebaseBM) return {};
  const QList<QPixmap>& icons = gNotebaseBM->NodeIcons();
  // An index outside the loaded pictures gives an empty icon, so a record with an unknown picture
  // number still shows, only without one.
  const int i = ARec.IconIndex();
  if (i < 0 || i >= icons.size()) return {};
  if (!ACut) return QIcon(icons[i]);
  return QIcon(gNotebaseBM->NodeIconWithOverlay(icons[i], TNotebaseBM::kOverlayCut));
}

// ---------------------------------------------------------------------------
// Opening and loading

void TKenTreeFrame::_InitChildren(TqvNode* ANode) {
  const QModelIndex node = Model().IndexOf(ANode);
  TKenNodeRec* rec = KenNode(node);
  if (!rec) return;
  // Children are read by the docbase that owns them, not by the one that holds the parent row. The
  // two differ only at a kenbase anchor.
  TDocbaseBM* owner = rec->FOwnerDBBM;
  // A kenbase anchor is the notebase's row: the notebase module fills it with the
  // kenbase's top level.
  if (rec->NodeType() == ntKbAnch && gNotebaseBM) owner = gNotebaseBM;
  if (!owner) {
    // Without an owner there is nothing to load. Clearing the flag takes the expander away and
    // keeps the view from asking for the children again.
    Model().SetHasChildren(ANode, false);
    return;
  }
  owner->LoadChildNode(&Model(), node, rec->FNodeID);
}

void TKenTreeFrame::OpenNotebase() {
  // Checked before the tree is emptied, so a call without an open notebase leaves the present tree
  // alone.
  qvExc::Verify(gNotebaseBM != nullptr && gNotebaseBM->Docbase() != nullptr,
                qvMls::UIText(STR_OpenDocbaseFirst));
  Model().Clear();
  FSmryOpReList.clear();
  gNotebaseBM->LoadChildNode(&Model(), QModelIndex(), 0);
  const TGuid nb = gNotebaseBM->DBGuid();
  // The two arrays run in parallel: the index found for ids[i] goes into fields[i]. The members
  // are persistent indexes, so they follow their nodes when rows move and become invalid when the
  // model is cleared.
  QPersistentModelIndex* fields[] = {&FTempBinNode, &FThisComputer, &FRecyBinNode};
  const TRowId ids[] = {kTempBinNodeId, kThisComputerNodeId, kRecyBinNodeId};
  for (int i = 0; i < 3; ++i) {
    QModelIndex node;
    // Searched without loading, as the three nodes belong to the top level that was read just
    // before. A missing one raises an error, because the rules for the bin and the container
    // cannot work without them.
    const bool found = FindKenNode(TUniRowId::ValueOf(nb, ids[i]), false, node);
    qvExc::Verify(found, UIText(STR_KT_FindPredefFailed), {ids[i]});
    *fields[i] = node;
  }
  qvGenMsg::DeliverMsg(Handle(), AM_SelFirstNode, 0, 0, true);
}

bool TKenTreeFrame::CloseNoteBase() {
  // The prepared statement belongs to a database of the notebase module and must not outlast it.
  // TitleMatches prepares it again when the next search needs it.
  FInitReq.reset();
  FIdleTimer.stop();
  FSyncSubyFlag = 0;
  Model().Clear();
  return true;
}

void TKenTreeFrame::ReLoadFIB() {
  if (!FThisComputer.isValid()) return;
  TqvNode* node = Model().NodeOf(FThisComputer);
  vstDocTree->BeginUpdate();
  const bool expanded = vstDocTree->isExpanded(FThisComputer);
  // The branch is folded, emptied and marked as having children, which makes it count as not
  // loaded. Unfolding it again then reads the children anew; a branch that was folded before stays
  // so and is read when the user opens it.
  if (expanded) vstDocTree->collapse(FThisComputer);
  Model().SetChildCount(node, 0);
  Model().SetHasChildren(node, true);
  if (expanded) vstDocTree->expand(FThisComputer);
  vstDocTree->EndUpdate();
}

void TKenTreeFrame::ReloadBranch(const QModelIndex& ABrRoot) {
  qvExc::Assert(ABrRoot.isValid(), QStringLiteral("bcBrRoot isnil"));
  TKenNodeRec* rec = KenNode(ABrRoot);
  qvExc::Assert(rec != nullptr && rec->FOwnerDBBM, QStringLiteral("bcBrRoot isnil"));
  // The owner and the id are taken out before LoadNode, which fills the same record again. The
  // root is held as a persistent index for the steps that follow.
  TDocbaseBM* owner = rec->FOwnerDBBM;
  const TRowId id = rec->FNodeID;
  const QPersistentModelIndex root(ABrRoot);
  owner->LoadNode(&Model(), root, id);
  TqvNode* node = Model().NodeOf(root);
  vstDocTree->collapse(root);
  Model().SetChildCount(node, 0);
  // A kenbase anchor keeps its expander unasked, because its children are rows of another docbase
  // and its own docbase would know of none.
  Model().SetHasChildren(node, rec->NodeType() == ntKbAnch || owner->HasChildren(id));
  NeedSyncSuby();
}

// ---------------------------------------------------------------------------
// Nodes

bool TKenTreeFrame::HasFocNode(QModelIndex* AFocNode, TKenNodeRec** AFocKenNode) const {
  const QModelIndex node = vstDocTree->currentIndex();
  // True means that a row is current, not that it has a record: AFocKenNode may still come back
  // null. Callers that need the record test it as well. Both outputs stay untouched when there is
  // no focus.
  if (!node.isValid()) return false;
  if (AFocNode) *AFocNode = node.siblingAtColumn(0);
  if (AFocKenNode) *AFocKenNode = KenNode(node);
  return true;
}

TKenNodeRec* TKenTreeFrame::KenNode(const QModelIndex& ATreeNode) const {
  // An index of another model is refused, since its internal pointer would be read as a node of
  // this tree. Null is the common answer for no node, and callers use it to mean the root or to
  // give up.
  if (!ATreeNode.isValid() || ATreeNode.model() != &Model()) return nullptr;
  return TKenNodeRec::OfTreeNode(Model(), Model().NodeOf(ATreeNode));
}

const TKenNodeRec* TKenTreeFrame::NodeRec(const QModelIndex& ANode) const { return KenNode(ANode); }

TKenNodeRec* TKenTreeFrame::GetCurSubTree() const {
  QModelIndex node;
  // Nodes in the bin or under "This Computer" are no place for new content. For them, and without
  // a focus, the temporary container is returned instead.
  if (!HasFocNode(&node) || IsInRecyBin(node, false) || IsInBranch(node, FThisComputer, false))
    return KenNode(FTempBinNode);
  return KenNode(node);
}

bool TKenTreeFrame::IsInBranch(const QModelIndex& ANode, const QModelIndex& ABranchRoot, bool AChildrenOnly) const {
  return IKenTreeFrame::IsInBranch(ANode, ABranchRoot, AChildrenOnly);
}

bool TKenTreeFrame::IsInRecyBin(const QModelIndex& ANode, bool AChildrenOnly) const {
  return IsInBranch(ANode, FRecyBinNode, AChildrenOnly);
}

void TKenTreeFrame::FocusDocTree(bool AMakeFocNodeVisible) {
  if (vstDocTree->isVisible() && vstDocTree->isEnabled()) vstDocTree->setFocus(Qt::OtherFocusReason);
  if (AMakeFocNodeVisible && vstDocTree->currentIndex().isValid()) vstDocTree->scrollTo(vstDocTree->currentIndex());
}

void TKenTreeFrame::SetFocus() {
  // A focus that is already somewhere inside the frame stays there, so that an open title editor
  // does not lose it.
  if (isAncestorOf(QApplication::focusWidget())) return;
  vstDocTree->setFocus(Qt::OtherFocusReason);
}

bool TKenTreeFrame::IsShortCut(QKeyEvent* AMessage) {
  // While a title is edited the keys belong to the editor: Del or Ctrl+C must work on the text
  // there and not on the node.
  if (vstDocTree->IsEditing()) return false;
  if (TNavFrame::IsShortCut(AMessage)) return true;
  const QKeySequence key(AMessage->keyCombination());
  for (TDynPropsAction* act : FActions) {
    if (act->shortcut().isEmpty() || act->shortcut() != key) continue;
    // The states are refreshed before the test, as the key may come before anything else has
    // updated them. A disabled command returns false, which leaves the key to others.
    UpdateActions();
    if (!act->isEnabled()) return false;
    act->trigger();
    return true;
  }
  return false;
}

bool TKenTreeFrame::GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) {
  const TKenNodeRec* rec = KenNode(ATreeNode);
  if (!rec) return TNavFrame::GetNodeUri(ATreeNode, ANodeType, AUniRowId);
  ANodeType = rec->NodeType();
  AUniRowId = rec->UniRID();
  // An anchor's address also carries the path it points to. An empty path is replaced by a bar, so
  // that Extra is not empty for either of these two kinds.
  if (rec->NodeType() == ntFileAnch || rec->NodeType() == ntFolderAnch) {
    const QString item = rec->NodeType() == ntFileAnch ? QStringLiteral("AnchFile") : QStringLiteral("AnchFolder");
    QString path;
    rec->XData().HasItem(item, &path);
    AUniRowId.Extra = path.isEmpty() ? QStringLiteral("|") : path;
  }
  return true;
}

// Walks down from the top level along the node's path and compares both row id and database, since
// different docbases may use the same id. Without AAutoLoad only children already in the tree are
// found. On failure ARstNode holds the deepest ancestor reached, or is invalid, so the result must
// be tested before the index is taken for the node.
bool TKenTreeFrame::FindKenNode(const TUniRowId& AUniNodeId, bool AAutoLoad, QModelIndex& ARstNode) {
  ARstNode = QModelIndex();
  QStringList path;
  const TShellModules& mods = tlShellModules::Modules();
  if (mods.FullKenPath) {
    if (!mods.FullKenPath(AUniNodeId, path) || path.isEmpty()) return false;
  } else {
    path << AUniNodeId.ToString(false);  // without the node-path service: the top level only
  }
  QModelIndex cur;
  // The path lists the node first and its topmost ancestor last, so it is read backwards. For a
  // node 7 under 3 under 1 the loop looks for 1 at the top level, then 3 below it, then 7.
  for (int i = static_cast<int>(path.size()) - 1; i >= 0; --i) {
    const TUniRowId entry(path[i]);
    if (AAutoLoad && cur.isValid() && Model().canFetchMore(cur)) Model().fetchMore(cur);
    QModelIndex found;
    for (int r = 0, n = Model().rowCount(cur); r < n; ++r) {
      const QModelIndex child = Model().index(r, 0, cur);
      const TKenNodeRec* rec = KenNode(child);
      if (rec && rec->FNodeID == entry.RowId && rec->DBGuid() == entry.DBID) {
        found = child;
        break;
      }
    }
    if (!found.isValid()) return false;
    cur = found;
    ARstNode = cur;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Opening nodes

void TKenTreeFrame::OpenNode(const QModelIndex& ANode, bool AInNewTab, bool AToFocus) {
  if (!ANode.isValid()) return;
  const QModelIndex node = ANode.siblingAtColumn(0);
  // The focus goes to the node first, so that the editor and the commands refer to the node being
  // opened also when the call comes from a message.
  if (vstDocTree->currentIndex().siblingAtColumn(0) != node) FocusTreeNode(vstDocTree, node);
  // The bin itself passes this test and is folded or unfolded further down; only what lies inside
  // it is refused.
  qvExc::VerifyAbort(!IsInRecyBin(node, true), UIText(STR_KT_CannotOpenDeleted));
  TKenNodeRec* rec = KenNode(node);
  if (!rec) return;
  auto showNav = [](TNavType ANav, const QString& AUri) {
    TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_ShowNavFrm,
                              {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                              {static_cast<int>(ANav), AUri, true}, true);
  };
  const QString toolGuid = QString::fromLatin1(kToolModuleGuid);
  switch (rec->NodeType()) {
    case ntFibAnch: {
      // The row is addressed by the code of the title's first character: a title starting with "C"
      // gives 67, an empty one 0.
      const int drive = rec->FTitle.isEmpty() ? 0 : rec->FTitle.at(0).unicode();
      showNav(navToolTree,
              TUniRowId::UriStr(toolGuid, kToolRowQuickFile, TUniRowId::UriStr(TUtilBM::CompGuid(), drive)));
      break;
    }
    case ntThisComputer:
      if (IAppOptions* opt = tlAdminIntf::AppOptions()) opt->ShowAppOptForm(aopFileViewer);
      break;
    case ntFileAnch:
    case ntFolderAnch: {
      const bool isFile = rec->NodeType() == ntFileAnch;
      QString path;
      rec->XData().HasItem(isFile ? QStringLiteral("AnchFile") : QStringLiteral("AnchFolder"), &path);
      const QFileInfo fi(path);
      if (path.isEmpty() || !fi.exists()) throw EVerifyException(Format(UIText(STR_FileNotExists), {path}));
      // Anchors come from received kenbases too: a program is started only after the user
      // confirms, never through a shell.
      TCU::ShellExecPath(path, {}, isFile, true, TCU::TExecOrigin::eoStoredData);
      break;
    }
    case ntNodeShortcut: {
      // A shortcut does not open its target. It sends the frame a message to go to the stored
      // address, and ProcAM_GoToRow loads the path, focuses the target and reports one that is
      // missing.
      const TUniRowId target(rec->XData().ToString().isEmpty() ? QString()
                                                                : TXtraData::GetValue(rec->XData(), QStringLiteral("RefUri")));
      TGenMessage::DonateGenMsg(static_cast<QObject*>(this), AM_GoToRow,
                                {QStringLiteral("DataUri"), QStringLiteral("SetFocus")}, {target.ToSmpStr(), true}, true);
      break;
    }
    case ntKbAnch: {
      const TUniRowId kb(TXtraData::GetValue(rec->XData(), QStringLiteral("RefUri")));
      showNav(navToolTree, TUniRowId::UriStr(toolGuid, kToolRowDocbaseMgmt, kb.ToSmpStr()));
      break;
    }
    case ntTempContainer:
    case ntRecycleBin:
      // Containers have no content to show, so opening one folds or unfolds it.
      vstDocTree->setExpanded(node, !vstDocTree->isExpanded(node));
      break;
    default:
      _OpenDocNode(node, AInNewTab, AToFocus);
  }
}

// Looks for a place in three steps: a tab that already shows this node, then a reusable tab whose
// sheet suits the kind, and last a new sheet in a new tab. AInNewTab skips the second step only,
// so a node that is open already is brought to the front and not opened twice.
void TKenTreeFrame::_OpenDocNode(const QModelIndex& ANode, bool AInNewTab, bool AToFocus) {
  TZorvikForm* form = gZorvikForm();
  qvExc::Verify(form != nullptr, QStringLiteral("MainForm isnil"));
  TKenNodeRec* rec = KenNode(ANode);
  const TShellModules& mods = tlShellModules::Modules();
  // The content is opened first and the write lock set afterwards from the node's rights, the same
  // way for a reused sheet and a new one.
  auto openOn = [rec](IESFrame* ASheet) {
    ASheet->OpenContent(rec->FOwnerDBBM, rec->FNodeID);
    ASheet->SetReadOnly(!rec->IsGrantedAlter(false));
  };
  int tab = form->FindTabByNode(ANode);
  if (tab < 0 && !AInNewTab) {
    tab = form->FindReusableTab(rec->NodeType());
    if (tab >= 0) {
      IESFrame* sheet = form->TabESFrame(tab);
      // The old content is saved and closed before the new node is loaded, because the sheet
      // object is the same. If saving fails, the exception leaves the tab with its old node.
      sheet->SaveContent();
      sheet->CloseContent();
      openOn(sheet);
      // The tab's node, picture and caption follow once the content is open, so a failed open does
      // not rename the tab first.
      tlContTab::SetTreeNode(form->tbsContSheet, tab, ANode);
      tlContTab::UpdateTabImage(form->tbsContSheet, tab);
      tlContTab::SetContCap(form->tbsContSheet, tab, rec->FTitle);
    }
  }
  if (tab < 0) {
    IESFrame* sheet = mods.NewESFrame ? mods.NewESFrame(rec->NodeType()) : nullptr;
    if (!sheet) {
      // No editor of this kind in this build: the node stays focused, nothing opens.
      logger().Warning(QStringLiteral("_OpenDocNode: no editor for node type %d"), {static_cast<int>(rec->NodeType())});
      return;
    }
    try {
      openOn(sheet);
    } catch (...) {
      // The sheet has no tab yet: it goes, so that no page is left behind without one.
      try {
        if (mods.CloseESFrame) mods.CloseESFrame(sheet);
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("_OpenDocNode: free the sheet"), {});
      }
      throw;
    }
    tab = form->NewContTab(rec->FTitle, ANode, sheet);
  }
  qvExc::Assert(tab >= 0, QStringLiteral("TKenTreeFrame._OpenDocNode: tab should NOT be nil"));
  form->ActivateContTab(tab);
  // The document is open: a recent-node list that cannot be written (an ini on a full or
  // read-only disk) is logged and does not fail the open.
  if (TKenNodeTypeHelper::IsDocType(rec->NodeType()) && mods.AddRecentAccNode) {
    try {
      mods.AddRecentAccNode(rec->UniRID().ToString(false), rec->FTitle);
    } catch (const std::exception&) {
      logger().Exc(std::current_exception(), QStringLiteral("_OpenDocNode: record the recent node"), {});
    }
  }
  // Asked from the tab again, because the tab may be one found by the first step, for which no
  // sheet was fetched above.
  IESFrame* sheet = form->TabESFrame(tab);
  if (AToFocus && sheet && sheet->SheetWidget() && sheet->SheetWidget()->isEnabled())
    sheet->SheetWidget()->setFocus(Qt::OtherFocusReason);
}

void TKenTreeFrame::QAL_ItemClick(QObject* ASender) {
  auto* item = dynamic_cast<TDynPropsCarrier*>(ASender);
  qvExc::VerifyBeep(item != nullptr);
  // The clicked item carries the address of its node as a dynamic property. The main window is
  // asked to show the tree and go there, so the click also works while another page is in front.
  const QString uri = item->GetDVV(QStringLiteral("UniRID")).AsString();
  qvExc::VerifyBeep(!uri.isEmpty());
  TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_ShowNavFrm,
                            {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {static_cast<int>(navKenTree), uri, true}, true);
}

// Steps through the tree in reading order, loading children on the way, until it meets a document,
// and opens it. With A holding A1 and A2, and B after it, the next node from A2 is B and the one
// before B is A2. At either end the index runs out and nothing happens.
void TKenTreeFrame::OpenNeighborNode(const QModelIndex& AThisNode, bool ANextNeighbor) {
  QModelIndex n = AThisNode.siblingAtColumn(0);
  if (!n.isValid()) return;
  auto type = [this](const QModelIndex& A) {
    const TKenNodeRec* r = KenNode(A);
    return r ? static_cast<int>(r->NodeType()) : 0;
  };
  // Gives the first child, or else the next sibling of the node or of its nearest ancestor that
  // has one. ASkipChildren leaves a whole branch out, which is how the recycle bin's content is
  // passed over.
  auto nextPreOrder = [this](const QModelIndex& A, bool ASkipChildren) -> QModelIndex {
    if (!ASkipChildren) {
      if (Model().canFetchMore(A)) Model().fetchMore(A);
      if (Model().rowCount(A) > 0) return Model().index(0, 0, A);
    }
    for (QModelIndex p = A; p.isValid(); p = p.parent()) {
      const QModelIndex s = p.sibling(p.row() + 1, 0);
      if (s.isValid()) return s;
    }
    return {};
  };
  do {
    if (ANextNeighbor) {
      n = nextPreOrder(n, type(n) == ntRecycleBin);
    } else {
      // Backwards, the predecessor is the last descendant of the previous sibling, or the parent
      // when there is none. A recycle bin among the siblings is stepped over before descending, so
      // its content is not reached from outside.
      QModelIndex prev = n.row() > 0 ? n.sibling(n.row() - 1, 0) : QModelIndex();
      while (prev.isValid() && type(prev) == ntRecycleBin) prev = prev.row() > 0 ? prev.sibling(prev.row() - 1, 0) : QModelIndex();
      if (!prev.isValid()) {
        n = n.parent();
      } else {
        n = prev;
        for (;;) {
          if (Model().canFetchMore(n)) Model().fetchMore(n);
          const int c = Model().rowCount(n);
          if (c == 0) break;
          n = Model().index(c - 1, 0, n);
        }
      }
    }
  } while (n.isValid() && !TKenNodeTypeHelper::IsDocType(static_cast<TKenNodeType>(type(n))));
  if (!n.isValid()) return;
  FocusTreeNode(vstDocTree, n);
  OpenNode(n, false, false);
}

// ---------------------------------------------------------------------------
// Display and search

QString TKenTreeFrame::ReadNodeText(const TKenNodeRec& ARec, const QString& AFieldName) {
  if (AFieldName == kTitleField) return ARec.FTitle;
  if (AFieldName == QStringLiteral("FN_VISUALX")) return QString::number(ARec.IconIndex());
  if (AFieldName == QStringLiteral("FN_ATTRIBX")) return TKenNodeTypeHelper::OrdS(ARec.NodeType());
  // A field name that none of the branches knows is a programming error and raises; WriteNodeText
  // keeps to the same three names and must be extended together with this one.
  qvExc::RaiseUnhandled(QStringLiteral("TKenTreeFrame._AccessNodeText"));
}

void TKenTreeFrame::WriteNodeText(TKenNodeRec& ARec, const QString& AFieldName, const QString& AText) {
  // Changes the record in memory only. Storing the value is left to the caller, and the tree shows
  // it once the node is invalidated or repainted.
  if (AFieldName == kTitleField) {
    ARec.FTitle = AText;
  } else if (AFieldName == QStringLiteral("FN_VISUALX")) {
    ARec.SetIconIndex(AText.toInt());
  } else if (AFieldName == QStringLiteral("FN_ATTRIBX")) {
    ARec.SetNodeType(AText.toInt());
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("TKenTreeFrame._AccessNodeText"));
  }
}

// Tests the title as it stands first. Only when that fails are its characters replaced by the
// initials found in a table and the result searched again, so a title can be found by typing the
// initials.
bool TKenTreeFrame::TitleMatches(const QString& ATitle, const QString& AText) {
  if (TSH::ContainsText(ATitle, AText)) return true;
  if (!gNotebaseBM || !gNotebaseBM->ComResDB()) return false;
  // The statement is prepared at the first search that needs it and then used again with a new
  // binding for each character, as one search may look at many titles.
  if (!FInitReq) {
    FInitReq = gNotebaseBM->ComResDB()->Prepare(
        QStringLiteral("select FN_INITIAL from TB_INIT3500 where FN_CHARCODE = ?"));
  }
  QString converted = ATitle;
  bool replaced = false;
  for (qsizetype i = 0; i < converted.size(); ++i) {
    const char16_t c = converted.at(i).unicode();
    // Characters outside this range are left as they are without a query, which spares a lookup
    // for each plain letter.
    if (c < 0x4E00 || c > 0x9F9F) continue;
    if (FInitReq->ResetBindStep2({static_cast<int>(c)}, 1, true) && !FInitReq->ColumnNull(0)) {
      converted[i] = QChar(static_cast<char16_t>(FInitReq->ColumnInt(0)));
      replaced = true;
    }
  }
  // Without a replacement the converted text equals the title, which has already failed to match,
  // so it is not searched twice.
  return replaced && TSH::ContainsText(converted, AText);
}

bool TKenTreeFrame::IncSearch(const QString& AText, bool AIncludeCurrent) {
  // Visible nodes in tree order, from the focused one (or the one after it) round.
  std::vector<QModelIndex> rows;
  for (QModelIndex i = Model().index(0, 0); i.isValid(); i = vstDocTree->indexBelow(i)) rows.push_back(i);
  if (rows.empty()) return false;
  const QModelIndex cur = vstDocTree->currentIndex().siblingAtColumn(0);
  // start may equal the number of rows, when the focus is on the last one and is not to be
  // included. The remainder below then wraps to the first row. With 5 rows and start 5 the order
  // is 0, 1, 2, 3, 4. A focus that is not among the rows leaves start at 0.
  std::size_t start = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == cur) start = AIncludeCurrent ? i : i + 1;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const QModelIndex n = rows[(start + k) % rows.size()];
    const TKenNodeRec* rec = KenNode(n);
    if (rec && TitleMatches(rec->FTitle, AText)) {
      FocusTreeNode(vstDocTree, n);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Node-editor sync

bool TKenTreeFrame::IdleHandler(std::int64_t ANow) {
  // Returns true only when a sync was sent. The flag is left alone in the other cases, so a sync
  // that is not yet due, or that comes while another page covers the tree, is kept and tried again
  // at a later tick.
  if (FSyncSubyFlag == 0) return false;
  if (TZorvikForm* form = gZorvikForm(); form && form->NavFrame(navKenTree) == this && form->CurNavType() != navKenTree)
    return false;
  if (!TCU::NeedToDo(FSyncSubyFlag, 100, ANow)) return false;
  _PostSyncMsg(false);
  return true;
}

void TKenTreeFrame::_PostSyncMsg(bool AForce) {
  // Cleared before the messages go out, so that a sync requested by their handling is not wiped
  // out afterwards.
  FSyncSubyFlag = 0;
  const QString editor = QStringLiteral("KenNodeEditor");
  const QStringList names{QStringLiteral("NodeType"), QStringLiteral("UniRID"), QStringLiteral("Title")};
  TKenNodeRec* rec = nullptr;
  // AForce does not mean sending the node at any price: it makes the editor let go. It gets node
  // type 0 and an empty address, the same as when no node is focused. _MoveDocNode uses this
  // before it changes the focused node.
  if (AForce || !HasFocNode(nullptr, &rec) || !rec) {
    if (HasTarget(editor)) TGenMessage::DonateGenMsg(editor, AM_SyncSubyObject, names, {0, QString(), QString()}, false);
    return;
  }
  const TUniRowId uid = rec->UniRID();
  if (HasTarget(editor))
    TGenMessage::DonateGenMsg(editor, AM_SyncSubyObject, names,
                              {static_cast<int>(rec->NodeType()), uid.ToSmpStr(), QString()}, true);
  if (TKenNodeTypeHelper::IsDocType(rec->NodeType()) || rec->NodeType() == ntTempContainer) {
    // An older entry of the same node is taken out before the new one goes in front, so a node
    // appears once and with its present title.
    DelSmryOpRe(uid);
    FSmryOpReList.prepend(rec->UniRID(rec->FTitle).ToString(true));
    while (FSmryOpReList.size() > kSmryOpReMax) FSmryOpReList.removeLast();
  }
}

void TKenTreeFrame::DelSmryOpRe(const TUniRowId& AUniRowId) {
  for (int i = static_cast<int>(FSmryOpReList.size()) - 1; i >= 0; --i) {
    // Entries carry the title besides the address, so they are parsed and compared by address
    // instead of as text. The search ends at the first hit, as _PostSyncMsg does not let a node in
    // twice.
    if (TUniRowId(FSmryOpReList[i]).Equals(AUniRowId, false)) {
      FSmryOpReList.removeAt(i);
      return;
    }
  }
}

void TKenTreeFrame::NeedSyncSuby() {
  TNavFrame::NeedSyncSuby();
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// ---------------------------------------------------------------------------
// Messages

void TKenTreeFrame::ProcAM_SelFirstNode(TMessage&) {
  // An empty tree has no first row, and the focus then stays as it is.
  const QModelIndex first = Model().index(0, 0);
  if (first.isValid()) FocusTreeNode(vstDocTree, first);
}

void TKenTreeFrame::ProcAM_NodeChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  QModelIndex node;
  // Searched without loading: a node that is not in the tree yet will read the new value from its
  // row when it is loaded, so there is nothing to change.
  if (!FindKenNode(TUniRowId(gm.PVS(QStringLiteral("UniRID"))), false, node)) return;
  TKenNodeRec* rec = KenNode(node);
  if (!rec) return;
  const QString field = gm.PVS(QStringLiteral("FieldName"));
  const QString value = gm.PVS(QStringLiteral("NewValue"));
  // Only the record is changed here. A title is cut in the same way as RenameNode does it, so that
  // the tree holds the same text whichever way the change came.
  WriteNodeText(*rec, field, field == kTitleField ? TKenNodeRec::CutTitle(value) : value);
  Model().InvalidateNode(Model().NodeOf(node));
}

void TKenTreeFrame::ProcAM_GoToRow(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  TUniRowId uid(gm.PVS(QStringLiteral("DataUri")));
  if (uid.RowId == 0 && !uid.DBID.isNull()) {
    // A database without a row: its anchor in the notebase.
    const TShellModules& mods = tlShellModules::Modules();
    qvExc::Verify(static_cast<bool>(mods.GetHostNode) && gNotebaseBM,
                  qvMls::UIText(STR_FindKenbaseAnchorFailed), {uid.DbidStr()});
    // The id is replaced together with the database: the anchor is a row of the notebase, so the
    // pair must name the notebase from here on.
    uid.RowId = mods.GetHostNode(uid.DBID, true);
    uid.DBID = gNotebaseBM->DBGuid();
  }
  if (uid.IsNotEmpty(false)) {
    QModelIndex node;
    // The search loads children on its way down, because the target may lie in a branch that was
    // never opened. An address that is wholly empty skips this block, and the message then only
    // sets the focus.
    qvExc::Verify(FindKenNode(uid, true, node), UIText(STR_TargetNodeMissed), {uid.ToSmpStr()});
    FocusTreeNode(vstDocTree, node);
  }
  if (gm.PVB(QStringLiteral("SetFocus"))) FocusDocTree(true);
}

void TKenTreeFrame::ProcAM_ExtTextTo(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  auto* db = qobject_cast<TDocbaseBM*>(gm.Params->GetObject(QStringLiteral("DocbaseBM")));
  if (db) {
    // The steps come in this order so that the text reaches the right node: go to the node the
    // sender names, let the node editor follow the focus, and only then pass the text message on
    // to it.
    TGenMessage::DonateGenMsg(static_cast<QObject*>(this), AM_GoToRow,
                              {QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                              {TUniRowId::UriStr(db->DBGuid(), gm.PVI(QStringLiteral("NodeId"))), false}, true);
  }
  _PostSyncMsg(false);
  if (HasTarget(QStringLiteral("KenNodeEditor"))) gm.DeliverGenMsg(QStringLiteral("KenNodeEditor"), true, 50);
}

void TKenTreeFrame::ProcAM_BranchChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  auto* ref = qobject_cast<TTreeNodeRef*>(gm.Params->GetObject(QStringLiteral("BrRoot")));
  QModelIndex root = ref ? QModelIndex(ref->Node) : QModelIndex();
  // The index is preferred while it is valid. Otherwise the node is looked up by the identity sent
  // along, which still works after its part of the tree was reloaded.
  if (!root.isValid() && ref && ref->UniRID.IsNotEmpty(false)) FindKenNode(ref->UniRID, false, root);
  ReloadBranch(root);
}

void TKenTreeFrame::ProcAM_CmntAltered(TMessage&) { NeedSyncSuby(); }

// ---------------------------------------------------------------------------
// Commands

void TKenTreeFrame::UpdateActions() {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  const bool focused = HasFocNode(&node, &rec) && rec;
  // Two different questions are asked of the bin: inBin is true only for what lies inside it,
  // while binOrIn further down also counts the bin itself.
  const bool inBin = focused && IsInRecyBin(node, true);
  const TKenNodeType type = focused ? rec->NodeType() : ntUnknown;
  tbiOpenInNewTab->setVisible(focused && TKenNodeTypeHelper::IsDocType(type));
  actCopyCellText->setEnabled(focused && !node.data().toString().isEmpty());
  tbiFullExpand->setEnabled(FindNavTree() && FocusCanExpand());
  tbiFullCollapse->setEnabled(FindNavTree() && FocusCanCollapse());
  // Add Sibling: no focus, or the parent after the focused node takes a rich-text child.
  bool sibling = true;
  if (focused) {
    const QModelIndex parent = node.parent();
    const TKenNodeRec* prtRec = KenNode(parent);
    sibling = !IsInRecyBin(parent, true) &&
              (!parent.isValid() || (prtRec && prtRec->CanCreateChild(TypesOf({ntDocRvf}))));
  }
  actInsertSibling->setEnabled(sibling);
  const TNodeTypes userKinds = TypesOf({ntDocRvf, ntDocMht, ntDocImg, ntDocBin, ntFileAnch, ntFolderAnch, ntNodeShortcut});
  // A child can be added when the parent takes any one of the kinds a user can create. Which of
  // them fits exactly is checked by _CheckNewParent once the kind is chosen.
  actInsertChildEx->setEnabled(focused && !inBin && rec->CanCreateChild(userKinds));
  const bool beside = focused && !inBin && type != ntFibAnch;
  actPosBefore->menuAction()->setEnabled(beside);
  actPosAfter->menuAction()->setEnabled(beside);
  actPosChild->menuAction()->setEnabled(!focused || rec->CanCreateChild(userKinds));
  // The six moves share CanMoveFocused, so a button is enabled under the same rules for all the
  // ways a move can be started from here.
  for (auto [act, cmd] : {std::pair{actLeft, mcLeft}, {actRight, mcRight}, {actUp, mcUp}, {actTop, mcTop},
                          {actDown, mcDown}, {actBottom, mcBottom}})
    act->setEnabled(CanMoveFocused(cmd));
  // The temporary container, "This Computer Files" and the file-information bases stay.
  const bool deletable = focused && type != ntFibAnch && type != ntThisComputer && type != ntTempContainer;
  actDelete->setEnabled(deletable);
  actDirectlyDelete->setEnabled(deletable);
  actDelBody->setEnabled(focused && rec->CanHasBody() && !inBin);
  const bool sysType = focused && TKenNodeTypeHelper::IsSysType(type);
  const bool binOrIn = focused && IsInRecyBin(node, false);
  actCutBranch->setEnabled(focused && !sysType);
  tbiCopyNode->setEnabled(focused && !inBin && !sysType);
  actCopyBranch->setEnabled(focused && !inBin && !sysType);
  actCopyAsLink->setEnabled(focused && !inBin && !TKenNodeTypeHelper::IsFileSysType(type));
  actPasteBefore->setEnabled(focused && !inBin);
  actPasteAfter->setEnabled(focused && !inBin);
  bool mayHaveChildren = false;
  try {
    mayHaveChildren = focused && rec->CanHasChild(TNodeTypes());
  } catch (const std::exception&) {
    // A kind the rules do not know takes no pasted child.
  }
  actPasteChild->setEnabled(!binOrIn && mayHaveChildren);
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  // Needs text on the clipboard and a node whose title may change. The system kinds and everything
  // in or at the bin are left out, as RenameNode would refuse or ignore them.
  actPasteToTitle->setEnabled(focused && !binOrIn && clip && clip->hasText() && !sysType);
  if (SE) SE->UpdateActions();
  if (QA) QA->UpdateActions();
}

// ---------------------------------------------------------------------------
// Node creation and renaming

QModelIndex TKenTreeFrame::GetNewParentNode(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos) const {
  // An invalid result stands for the top level. It comes from a missing neighbour as well as from
  // a place beside a top-level node.
  if (!AAttoNode.isValid()) return {};
  if (AAttPos == amAddChildFirst || AAttPos == amAddChildLast) return AAttoNode.siblingAtColumn(0);
  return AAttoNode.parent();
}

// Finds the docbase that will hold a new row and the parent id within it. Beside a node both are
// those of the neighbour's row. As a child the node itself is the parent, except under a kenbase
// anchor, where the row goes to the top level of the kenbase it points to. Placing something
// beside that anchor therefore stays in the notebase, and placing it inside does not.
void TKenTreeFrame::GetNewOwner(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos, TDocbaseBM*& AOwner,
                                TRowId& APrtId) {
  TKenNodeRec* rec = KenNode(AAttoNode);
  if (!rec) {
    AOwner = gNotebaseBM;
    APrtId = 0;
    return;
  }
  qvExc::Verify(rec->FOwnerDBBM, QStringLiteral("FOwnerDBBM isnil"));
  if (AAttPos != amAddChildFirst && AAttPos != amAddChildLast) {
    AOwner = rec->FOwnerDBBM;
    // The parent id is read from the neighbour's row and not from the tree, because the tree
    // parent may be a kenbase anchor whose own id belongs to another docbase. An empty field means
    // the top level, id 0.
    const TVariant prt = rec->LoadFV(QStringLiteral("FN_PNODEID"), true);
    APrtId = prt.IsNullOrEmpty() ? 0 : static_cast<TRowId>(prt.AsInt64());
    return;
  }
  if (rec->NodeType() == ntKbAnch) {
    const TUniRowId kb(TXtraData::GetValue(rec->XData(), QStringLiteral("RefUri")));
    const TShellModules& mods = tlShellModules::Modules();
    AOwner = mods.PrepDocbase ? mods.PrepDocbase(kb.DBID, true) : nullptr;
    qvExc::Verify(AOwner != nullptr, qvMls::UIText(STR_FindDocbaseFail), {kb.DbidStr()});
    APrtId = 0;
    return;
  }
  AOwner = rec->FOwnerDBBM;
  APrtId = rec->FNodeID;
}

// Reads the order value from the row itself, so that bounds are taken from what is stored now. A
// missing record or an empty field counts as 0.
double TKenTreeFrame::RealSibOrd(const QModelIndex& ANode) {
  const TKenNodeRec* rec = KenNode(ANode);
  if (!rec) return 0;
  const TVariant v = rec->LoadFV(QStringLiteral("FF_SIBORD"), true);
  return v.IsNullOrEmpty() ? 0 : v.AsDouble();
}

// Collects the order values on both sides of the wanted place and lets TKreeSibOrd derive one from
// them. Between rows 1 and 2 the bounds are the values of these two; after the last row only the
// lower one is set; an empty parent sets neither.
double TKenTreeFrame::GetNewSibOrd(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos) {
  std::optional<double> lo, hi;
  const QModelIndex atto = AAttoNode.siblingAtColumn(0);
  auto ord = [this](const QModelIndex& A) -> std::optional<double> {
    if (!A.isValid()) return std::nullopt;
    return RealSibOrd(A);
  };
  const int topCount = Model().rowCount();
  switch (AAttPos) {
    case amNoWhere:
      break;
    case amInsertBefore:
      if (atto.isValid()) {
        lo = ord(atto.row() > 0 ? atto.sibling(atto.row() - 1, 0) : QModelIndex());
        hi = ord(atto);
      } else {
        hi = ord(Model().index(0, 0));
      }
      break;
    case amInsertAfter:
      if (atto.isValid()) {
        lo = ord(atto);
        hi = ord(atto.sibling(atto.row() + 1, 0));
      } else {
        lo = ord(topCount > 0 ? Model().index(topCount - 1, 0) : QModelIndex());
      }
      break;
    case amAddChildFirst:
    case amAddChildLast: {
      const bool first = AAttPos == amAddChildFirst;
      // A parent whose children are not loaded shows no rows to take a bound from, and counting
      // them would wrongly make it look empty. The database is asked for the bound instead.
      if (atto.isValid() && Model().canFetchMore(atto)) {
        // Children not loaded: the bound from the database.
        TDocbaseBM* owner = nullptr;
        TRowId prt = 0;
        GetNewOwner(atto, AAttPos, owner, prt);
        const double bound = owner->Docbase()->GetSibOrdBound(QStringLiteral("TB_KENNODE"),
                                                              QStringLiteral("FN_PNODEID=%1").arg(prt), 0, !first);
        (first ? hi : lo) = bound;
      } else {
        const int n = Model().rowCount(atto);
        // As first child the present first row is the upper bound, as last child the present last
        // row is the lower one. With 3 children, adding at the end takes the value of row 2.
        if (n > 0) (first ? hi : lo) = ord(Model().index(first ? 0 : n - 1, 0, atto));
      }
      break;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("AttPos=%d"), {static_cast<int>(AAttPos)});
  }
  TKreeSibOrd so;
  so.Init(lo, hi, 1, true);
  return so.Next();
}

void TKenTreeFrame::_CheckNewParent(const QModelIndex& AParent, bool AIsCreate, TKenNodeType ANodeType) {
  // Answers whether the parent may take the kind, under two sets of rules. Creating asks for the
  // kinds a user may make, moving for those the parent may hold. At the top level the answer comes
  // from fixed lists, and for a move a kenbase anchor counts as a top level too.
  const TNodeTypes types = TypesOf({ANodeType});
  bool ok = false;
  const TKenNodeRec* prt = KenNode(AParent);
  if (!AParent.isValid() || !prt) {
    ok = AIsCreate ? IsType(ANodeType, TypesOf({ntDocRvf, ntDocMht, ntDocImg, ntDocBin, ntFileAnch, ntFolderAnch,
                                                ntNodeShortcut}))
                   : IsType(ANodeType, TopMoveTypes());
  } else if (AIsCreate) {
    ok = prt->CanCreateChild(types);
  } else if (prt->NodeType() == ntKbAnch) {
    ok = IsType(ANodeType, TopMoveTypes());
  } else {
    ok = prt->CanHasChild(types);
  }
  qvExc::VerifyAbort(ok, UIText(STR_KT_InvalidChildType));
}

QString TKenTreeFrame::DefaultTitle(TKenNodeType ANodeType, const QString& ATitle) {
  // A file's name may be longer than a title: the title takes what fits.
  if (!ATitle.isEmpty()) return TKenNodeRec::CutTitle(NormTitle(ATitle));
  // For kinds that stand for something else, the clipboard's text would make a misleading title,
  // so they get a fixed one.
  if (ANodeType == ntFileAnch || ANodeType == ntFolderAnch || ANodeType == ntNodeShortcut || ANodeType == ntKbAnch)
    return UIText(STR_KT_Unassigned);
  const QString clip = QApplication::clipboard()->text();
  // The first line that is not blank is used: an empty line followed by "  Plan " and "Details"
  // gives "Plan". When no line is left a counter makes the title, and it rises with each use for
  // the life of the frame.
  for (const QString& line : clip.split(u'\n')) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) return TSH::ExtLeft(t, 127, true);
  }
  return UIText(STR_KT_NewNode) + u' ' + QString::number(++FTitlePostfix);
}

QModelIndex TKenTreeFrame::_NewDocNode(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos,
                                       TKenNodeType ANodeType, const QString& ATitle, const QString& AXData,
                                       const TNewRowProc& AFillRow) {
  const QModelIndex atto = AAttoNode.siblingAtColumn(0);
  // The parent is checked before the docbase is prepared, so a kind that does not fit is refused
  // before a kenbase has to be opened for it.
  const QModelIndex parent = GetNewParentNode(atto, AAttPos);
  _CheckNewParent(parent, true, ANodeType);
  TRowId prtId = 0;
  double sibOrd = 0;
  TDocbaseBM* owner = _PrepNewRow(atto, AAttPos, prtId, sibOrd);
  const QString title = DefaultTitle(ANodeType, ATitle);
  // The row (and its body) first, in one transaction: a failing insert or body leaves
  // neither a row nor a tree node behind.
  TRowId id = 0;
  owner->Docbase()->ExecInSafeTx([&] {
    // AFillRow runs inside the same transaction and gets the id of the row just made, so that it
    // can attach a body to it.
    id = owner->NewKenNode(prtId, title, sibOrd, ANodeType, AXData);
    if (AFillRow) AFillRow(owner, id);
  });
  return _AttachNewRow(atto, AAttPos, owner, id);
}

TDocbaseBM* TKenTreeFrame::_PrepNewRow(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos, TRowId& APrtId,
                                       double& ASibOrd) {
  TDocbaseBM* owner = nullptr;
  GetNewOwner(AAttoNode, AAttPos, owner, APrtId);
  qvExc::Verify(owner != nullptr && owner->Docbase() != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
  // The right to alter is checked before the order value is read and before the caller writes. All
  // three creating paths, new node, copy and link, come through here.
  owner->CheckPriv(TDocbasePriv::dpAlter, true);
  ASibOrd = GetNewSibOrd(AAttoNode, AAttPos);
  return owner;
}

QModelIndex TKenTreeFrame::_AttachNewRow(const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos, TDocbaseBM* AOwner,
                                         TRowId AId) {
  TDocbaseBM* owner = AOwner;
  const TRowId id = AId;
  const QModelIndex atto = AAttoNode.siblingAtColumn(0);
  // Children of a collapsed, unloaded parent come with its loading.
  const QPersistentModelIndex prt(GetNewParentNode(atto, AAttPos));
  // The row is already in the database, so loading the parent's children brings it along. Adding a
  // node by hand as well would show it twice; it is searched among the loaded ones instead.
  if (prt.isValid() && Model().canFetchMore(prt)) {
    vstDocTree->expand(prt);
    // Expanding usually loads the children through the handler set in the constructor. This second
    // test covers an expand that did not load them.
    if (Model().canFetchMore(prt)) Model().fetchMore(prt);
    QModelIndex found;
    for (int r = 0; r < Model().rowCount(prt); ++r) {
      const TKenNodeRec* rec = KenNode(Model().index(r, 0, prt));
      if (rec && rec->FNodeID == id && rec->FOwnerDBBM == owner) found = Model().index(r, 0, prt);
    }
    qvExc::Assert(found.isValid(), QStringLiteral("New node not loaded"));
    FocusTreeNode(vstDocTree, found);
    return found;
  }
  // The tree node is filled before the view sees it: a view that lays out or paints a
  // row at once must never meet a record without its row.
  TqvNode* prtNode = Model().NodeOf(prt);
  const int row = RowAtPos(atto, AAttPos);
  TqvNode* node = Model().NewDetached(prtNode);
  try {
    TKenNodeRec::OfTreeNode(Model(), node)->LoadNodeDataById(owner, id);
  } catch (...) {
    // A detached node belongs to this method until it is attached, so it is freed here when its
    // row cannot be read. The row itself stays and appears with the next reload.
    Model().FreeDetached(node);
    throw;
  }
  Model().AttachChildren(prtNode, {node}, row);
  const QModelIndex index = Model().IndexOf(node);
  if (prt.isValid()) vstDocTree->expand(prt);
  FocusTreeNode(vstDocTree, index);
  vstDocTree->viewport()->update();
  return index;
}

void TKenTreeFrame::InsertSibling() {
  QModelIndex node;
  const QModelIndex created =
      HasFocNode(&node) ? _NewDocNode(node, amInsertAfter, ntDocRvf) : _NewDocNode(QModelIndex(), amInsertAfter, ntDocRvf);
  OpenNode(created, false, true);
}

void TKenTreeFrame::NewNodeAtPos(TVTNodeAttachMode AAttPos, TKenNodeType ANodeType) {
  FCurPos4NewNode = AAttPos;
  QModelIndex node;
  // The result is not tested: without a focus the index stays invalid, and the new node goes to
  // the top level.
  HasFocNode(&node);
  QString path;
  // The source is chosen before anything is written, so a cancelled dialog leaves no trace.
  if (!_ChooseNodeSource(ANodeType, path)) return;
  switch (ANodeType) {
    case ntDocImg:
    case ntDocBin: {
      // The file is read inside the row's transaction: a file that cannot be read, or
      // changes while it is read, leaves no node.
      _NewDocNode(node, AAttPos, ANodeType, QFileInfo(path).fileName(), QString(), [path](TDocbaseBM* AOwner, TRowId AId) {
        AOwner->NewBlobFrFile(QStringLiteral("TB_KENNODE"), AId, QStringLiteral("FN_NODEDATA"), 0, path);
      });
      break;
    }
    case ntFileAnch:
    case ntFolderAnch: {
      QString xdata;
      // The path is stored in the row's extra data under the name that OpenNode and GetNodeUri
      // read again, so the names in all three places must agree.
      TXtraData::SetValue(xdata, ANodeType == ntFileAnch ? QStringLiteral("AnchFile") : QStringLiteral("AnchFolder"),
                          path);
      _NewDocNode(node, AAttPos, ANodeType, QFileInfo(path).fileName(), xdata);
      break;
    }
    default:
      _NewDocNode(node, AAttPos, ANodeType);
  }
}

bool TKenTreeFrame::_ChooseNodeSource(TKenNodeType ANodeType, QString& APath) {
  // Returns false only when the user cancels a dialog. Kinds that need no source return true with
  // an empty path, and the caller goes on.
  APath.clear();
  switch (ANodeType) {
    case ntDocImg:
      return TCU::SelSingleFile(APath, PictureFilter());
    case ntDocBin:
      return TCU::SelSingleFile(APath, QString());
    case ntFileAnch:
      // Anchors keep full paths: they are opened from anywhere later.
      if (!TCU::SelSingleFile(APath, QString())) return false;
      APath = QFileInfo(APath).absoluteFilePath();
      return true;
    case ntFolderAnch:
      if (!TCU::SelectFolder(APath)) return false;
      // Without a trailing separator, so that the folder's name is its last part.
      APath = QDir::cleanPath(QFileInfo(APath).absoluteFilePath());
      return true;
    default:
      return true;
  }
}

bool TKenTreeFrame::CanRename(const QModelIndex& ANode) const {
  // Asked by the model before an editor opens, so it does not raise. RenameNode repeats the main
  // checks, since titles also come from PasteTextToTitle and from an editor that was open before
  // things changed.
  const TKenNodeRec* rec = KenNode(ANode);
  // A record not loaded yet has no docbase to ask: not editable.
  return rec && rec->FOwnerDBBM && !IsBusy(this) && !TKenNodeTypeHelper::IsSysType(rec->NodeType()) &&
         !IsInRecyBin(ANode, true) && rec->IsGrantedAlter(false);
}

QString TKenTreeFrame::NormTitle(const QString& AText) {
  // A title is one line: a pasted line break becomes a blank (CR LF counts once).
  QString t = AText;
  // The pair goes first: replaced one by one, CR LF would leave two blanks. "a", CR LF, "b", LF,
  // "c" becomes "a b c".
  t.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (const char16_t c : {u'\r', u'\n', u'\u2028', u'\u2029'}) t.replace(QChar(c), QChar(u' '));
  return t;
}

void TKenTreeFrame::RenameNode(const QModelIndex& ANode, const QString& AText) {
  qvExc::VerifyBeep(!IsBusy(this));
  TKenNodeRec* rec = KenNode(ANode);
  const QString title = TKenNodeRec::CutTitle(NormTitle(AText));
  // An empty title keeps the old one.
  if (!rec || title.trimmed().isEmpty() || rec->FTitle == title) return;
  qvExc::VerifyAbort(!TKenNodeTypeHelper::IsSysType(rec->NodeType()) && !IsInRecyBin(ANode, true),
                     UIText(STR_KT_InvalidChildType));
  // The title is compared and the rights are checked before the write, so an unchanged title costs
  // neither a write nor an error on a read-only docbase.
  rec->IsGrantedAlter(true);
  TDocbaseBM* owner = rec->FOwnerDBBM;
  qvExc::Verify(owner != nullptr, QStringLiteral("FOwnerDBBM isnil"));
  owner->CheckPriv(TDocbasePriv::dpAlter, true);
  // Written at once: the relays below are dropped once the program is closing.
  owner->UpdateNodeFV(rec->FNodeID, kTitleField, title);
  // The record follows only after the row was written. If the update fails, the tree goes on
  // showing the stored title.
  WriteNodeText(*rec, kTitleField, title);
  TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_NodeChanged,
                            {QStringLiteral("UniRID"), QStringLiteral("NodeType"), QStringLiteral("FieldName"),
                             QStringLiteral("NewValue"), QStringLiteral("Sender")},
                            {rec->UniRID().ToString(false), static_cast<int>(rec->NodeType()), kTitleField, title,
                             QStringLiteral("KenTreeFrame")},
                            true);
}

// ---------------------------------------------------------------------------
// Moving nodes

bool TKenTreeFrame::CanMoveFocused(TMoveCmd ACmd) const {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  // These tests mirror what MoveFocused and _MoveDocNode will ask for. They leave out the rights
  // and the database checks, which come when the move is made.
  if (!HasFocNode(&node, &rec) || !rec || IsInRecyBin(node, true)) return false;
  const TKenNodeType type = rec->NodeType();
  const QModelIndex parent = node.parent();
  const QModelIndex prev = node.row() > 0 ? node.sibling(node.row() - 1, 0) : QModelIndex();
  const QModelIndex next = node.sibling(node.row() + 1, 0);
  // A rule of the node kinds that does not know the parent's kind refuses.
  auto mayHold = [](const TKenNodeRec* AParent, TKenNodeType AType) {
    try {
      return AParent && AParent->CanHasChild(TypesOf({AType}));
    } catch (const std::exception&) {
      return false;
    }
  };
  switch (ACmd) {
    case mcLeft: {
      if (!parent.isValid() || type == ntFibAnch) return false;
      const QModelIndex grand = parent.parent();
      // Moving left makes the node a sibling of its parent, so the grandparent has to accept it.
      // Without one the node lands at the top level.
      return !grand.isValid() || mayHold(KenNode(grand), type);
    }
    case mcRight: {
      if (TKenNodeTypeHelper::IsSysType(type) || !prev.isValid()) return false;
      const TKenNodeRec* prevRec = KenNode(prev);
      // Moving right makes the node a child of the one before it. The recycle bin is excluded
      // there, as this key would otherwise delete the node.
      return prevRec && prevRec->NodeType() != ntRecycleBin && mayHold(prevRec, type);
    }
    case mcUp:
    case mcTop:
      return prev.isValid() && type != ntFibAnch;
    case mcDown:
    case mcBottom:
      return next.isValid() && type != ntFibAnch;
  }
  return false;
}

void TKenTreeFrame::ImportUpdate() {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  qvExc::VerifyBeep(HasFocNode(&node, &rec));
  qvExc::Verify(rec && TKenNodeTypeHelper::IsDocType(rec->NodeType()),
                qvMls::UIText(STR_FI_InvalidStart));
  // The import rewrites the anchor's children and may rewrite its bodies: no sheet may
  // hold them open, and the tree shows them again only when reloaded (expanding the
  // node loads them anew).
  if (TZorvikForm* form = gZorvikForm()) form->CloseESFrameByNode(node, true);
  TqvNode* treeNode = vstDocTree->Model().NodeOf(node);
  // The branch is folded before the import starts, so that its rows are not on show while the
  // import changes them.
  vstDocTree->FullCollapseEx(treeNode, false);
  TFileImportFormRec param;
  param.Anchor = rec;
  param.AnchorPath = vstDocTree->NodeFullPath(treeNode, 0, QStringLiteral("\\"), true);
  TRowId prtId = 0;
  // The target is resolved as for a new last child, so an import uses the same docbase and parent
  // id that creating a node there would.
  GetNewOwner(node, amAddChildLast, param.TargetBM, prtId);
  param.TargetPrtId = prtId;
  // The window keeps the others from input while it is open; when it cannot be made or
  // shown the failure is logged and the other windows stay usable.
  try {
    TFileImportForm::ShowImportForm(window(), param);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TKenTreeFrame._ExecFileImp"), {}, TqvLogLevel::llError);
  }
}

// Translates a command into a target and a position. With B focused among A, B, C under P: left
// puts it after P, right makes it the last child of A, up puts it before A, down after C, and top
// and bottom make it the first or last child of P.
void TKenTreeFrame::MoveFocused(TMoveCmd ACmd) {
  QModelIndex node;
  qvExc::VerifyBeep(HasFocNode(&node) && KenNode(node));
  const QModelIndex parent = node.parent();
  const QModelIndex prev = node.row() > 0 ? node.sibling(node.row() - 1, 0) : QModelIndex();
  const QModelIndex next = node.sibling(node.row() + 1, 0);
  QModelIndex target;
  TVTNodeAttachMode pos = amNoWhere;
  switch (ACmd) {
    case mcLeft:
      target = parent;
      pos = amInsertAfter;
      break;
    case mcRight:
      target = prev;
      pos = amAddChildLast;
      break;
    case mcUp:
      target = prev;
      pos = amInsertBefore;
      break;
    case mcTop:
      target = parent;
      pos = amAddChildFirst;
      break;
    case mcDown:
      target = next;
      pos = amInsertAfter;
      break;
    case mcBottom:
      target = parent;
      pos = amAddChildLast;
      break;
  }
  // A neighbour the command needs and does not find: a beep (the root stands for no
  // parent only where the node is placed as a child).
  qvExc::VerifyBeep(target.isValid() || pos == amAddChildFirst || pos == amAddChildLast);
  // No question is asked and the focus goes along, so that repeated key presses keep moving the
  // same node.
  _MoveDocNode(node, target, pos, false, true);
}

// Moves a node with its branch within a docbase or into another one; deleting into the bin is such
// a move too. All checks come before the first change, then the rows are moved, then the tree
// node, and last the others are told. It returns the node's index, also when the user declines or
// cancels, so callers that must know whether anything happened pass AMoved.
QModelIndex TKenTreeFrame::_MoveDocNode(const QModelIndex& ASrc, const QModelIndex& ATarget, TVTNodeAttachMode AAttPos,
                                        bool AConfirm, bool AFocusMoved, const QModelIndex& ANextFocus, bool* AMoved) {
  if (AMoved) *AMoved = false;
  const QPersistentModelIndex src(ASrc.siblingAtColumn(0));
  const QPersistentModelIndex target(ATarget.siblingAtColumn(0));
  TKenNodeRec* srcRec = KenNode(src);
  qvExc::Verify(src.isValid() && srcRec && (!ATarget.isValid() || KenNode(target)),
                QStringLiteral("Both the source and the target node must be given"));
  vstDocTree->CheckTargetWithAttPos(Model().NodeOf(target), AAttPos);
  // The node editor lets go of the node before it changes.
  if (vstDocTree->currentIndex().siblingAtColumn(0) == src) _PostSyncMsg(true);

  // Owner, id, kind and title are copied out now, because the record is later reloaded under the
  // node's new owner and id, while the old values are still needed for the closing messages.
  TDocbaseBM* srcDb = srcRec->FOwnerDBBM;
  qvExc::Verify(srcDb != nullptr, QStringLiteral("FOwnerDBBM isnil"));
  const TRowId srcId = srcRec->FNodeID;
  const TKenNodeType srcType = srcRec->NodeType();
  const QString srcTitle = srcRec->FTitle;
  const QPersistentModelIndex newParent(GetNewParentNode(target, AAttPos));
  TDocbaseBM* newOwner = nullptr;
  TRowId prtId = 0;
  GetNewOwner(target, AAttPos, newOwner, prtId);
  qvExc::Verify(newOwner != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
  const bool same = srcDb == newOwner;
  // A node is deleted into the bin when its new parent is the bin itself. Parents deeper inside
  // also count here, but are refused by the placement checks below.
  const bool toBin = newParent == FRecyBinNode || IsInRecyBin(newParent, true);

  // Rights, deletion and the built-in nodes.
  srcDb->CheckPriv(TDocbasePriv::dpAlter, true);
  if (toBin || (!same && !IsInRecyBin(src, true))) {
    srcDb->CheckPriv(TDocbasePriv::dpAlter, true);
    qvExc::Verify(!IsInRecyBin(src, true), QStringLiteral("A deleted node cannot be deleted again"));
    if (srcDb->IsNotebase()) {
      const struct {
        TRowId Id;
        int Name;
      } builtIn[] = {{kTempBinNodeId, STR_TempContainer},
                     {kThisComputerNodeId, STR_ThisComputerFiles},
                     {kRecyBinNodeId, STR_RecycleBin}};
      for (const auto& b : builtIn)
        qvExc::Verify(srcId != b.Id, UIText(STR_KT_BuiltInData), {UIText(b.Name)});
    }
  } else {
    srcDb->CheckPriv(TDocbasePriv::dpAlter, true);
  }

  // Placement: never into the node's own branch, by the tree and, where the tree has
  // not loaded the target's ancestors, by the rows; never below the bin's top level.
  const QString invalidDest = UIText(STR_KT_InvalidDestPos);
  // The node itself counts as part of its branch here, so dropping it on itself is refused as
  // well.
  qvExc::Verify(!target.isValid() || !IsInBranch(target, src, false), invalidDest);
  if (same)
    qvExc::Verify(prtId != srcId && !(srcDb->Docbase() && srcDb->Docbase()->IsChildNodeOf(prtId, srcId)), invalidDest);
  qvExc::Verify(!IsInRecyBin(newParent, true), invalidDest);
  // These three must stay at the top level, since OpenNotebase looks for them only there.
  if (srcType == ntThisComputer || srcType == ntTempContainer || srcType == ntRecycleBin)
    qvExc::Verify(!newParent.isValid(), invalidDest);
  newOwner->CheckPriv(TDocbasePriv::dpAlter, true);
  _CheckNewParent(newParent, false, srcType);

  // Asked after all checks, so that the user is not asked about a move that would be refused, and
  // before any row changes.
  if (toBin && AConfirm && !qvExc::ConfirmYN(UIText(STR_KT_ConfirmDelNode), {srcTitle})) return src;
  // Into another docbase the branch is copied and then deleted: the copy carries what
  // its open sheets hold (a sheet that cannot save stops the move here, before any change).
  if (TZorvikForm* form = gZorvikForm(); form && !same) form->SaveESFrameByRow(srcDb, srcId, true);

  // Computed while the node still stands at its old place and before the target's children are
  // loaded below, where the tree or the database supplies the neighbours' values.
  const double sibOrd = GetNewSibOrd(target, AAttPos);
  const bool childPos = AAttPos == amAddChildFirst || AAttPos == amAddChildLast;
  // The tree node is removed rather than moved when it is not to be focused and its
  // new parent's children are not loaded: they bring it along when they load.
  const bool removeTreeNode = childPos && !AFocusMoved && target.isValid() && Model().canFetchMore(target);
  // A node to be focused under a parent whose children are not loaded: they load now,
  // before its row moves, so that the node itself moves there (a tab showing it keeps
  // its tree node).
  if (childPos && AFocusMoved && target.isValid() && Model().canFetchMore(target)) Model().fetchMore(target);

  // The rows. A copy into another docbase that the user cancelled leaves the source in
  // place: the tree, the focus and the open sheets stay as they are, nobody is told.
  TRowId newId = srcId;
  QStringList peers;
  if (same) {
    // Within one docbase only the node's own row gets a new parent and order, and the branch below
    // follows through its parent ids. Another docbase needs new rows, which is why the other
    // branch gives a new id.
    newId = newOwner->MoveNodeRow(srcId, prtId, sibOrd);
  } else {
    // The copy processes events at its steps: nothing else may write into the rows it
    // copies and then deletes, or start another command on them, before it ends.
    const TBusyScope busy(this);
    const TqvLongWork work;
    newId = newOwner->MoveNodeRowEx(srcDb, srcId, prtId, sibOrd, &peers);
    // The source row is read back to see how the copy ended. A row that is still there means that
    // the move was not completed, whatever id came back.
    const bool sourceStays = !srcDb->LoadNodeFV(srcId, QStringLiteral("FN_NODEID"), false).IsEmpty();
    if (sourceStays || newId == 0) {
      logger().Warning(QStringLiteral("_MoveDocNode: the copy of node %d was cancelled"), {srcId});
      NeedSyncSuby();
      return src;
    }
  }

  if (AMoved) *AMoved = true;
  // The focus leaves while the row still exists. If the current row were removed first, the view
  // would choose another one by itself and the editor would follow that.
  if (!AFocusMoved && ANextFocus.isValid()) FocusTreeNode(vstDocTree, ANextFocus);
  // The node goes without its loaded children: they load again below its new place.
  TqvNode* srcNode = Model().NodeOf(src);
  vstDocTree->FullCollapse(srcNode);
  Model().DeleteChildren(srcNode, false);

  QModelIndex result;
  if (removeTreeNode) {
    Model().DeleteNode(Model().NodeOf(src));
  } else {
    if (childPos && AFocusMoved && target.isValid()) vstDocTree->expand(target);
    // For a child place the target is the new parent, for a place beside it the target's parent
    // is. The row is counted while the node still stands at its old place: moving A after B in A,
    // B, C gives row 2.
    TqvNode* dest = childPos ? Model().NodeOf(target) : Model().NodeOf(target.parent());
    Model().MoveNode(Model().NodeOf(src), dest, RowAtPos(target, AAttPos));
    result = src;
  }
  if (result.isValid()) {
    TqvNode* node = Model().NodeOf(result);
    // The record is read again from the new owner, as id, docbase and parent may all have changed.
    newOwner->LoadNode(&Model(), result, newId);
    const TKenNodeRec* rec = KenNode(result);
    Model().SetHasChildren(node, (rec && rec->NodeType() == ntKbAnch) || newOwner->HasChildren(newId));
    Model().InvalidateNode(node);
  }

  if (same) {
    // Within a docbase the ids stay, so only a deletion is announced. Between docbases the pairs
    // of ids go out, and the node editor also gets the old and the new address of the moved node.
    if (toBin) qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_NodeDelToRecyBin, 0, 0, true);
  } else {
    TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_NodeMovedNotify,
                              {QStringLiteral("NodePeers"), QStringLiteral("NodeDeleted")},
                              {peers.join(u'\n'), toBin}, true);
    if (HasTarget(QStringLiteral("KenNodeEditor")))
      TGenMessage::DonateGenMsg(QStringLiteral("KenNodeEditor"), AM_NodeIDChanged,
                                {QStringLiteral("OldUri"), QStringLiteral("NewUri")},
                                {TUniRowId::ValueOf(srcDb->DBGuid(), srcId).ToSmpStr(),
                                 TUniRowId::ValueOf(newOwner->DBGuid(), newId).ToSmpStr()},
                                false);
  }
  if (AFocusMoved && result.isValid()) FocusTreeNode(vstDocTree, result);
  NeedSyncSuby();
  // The focus may stay on the same tree node while its neighbours changed.
  UpdateActions();
  vstDocTree->viewport()->update();
  return result;
}

// ---------------------------------------------------------------------------
// Copying, pasting and links

void TKenTreeFrame::CopyFocused(TNodeCopyMode AMode) {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  qvExc::VerifyBeep(HasFocNode(&node, &rec) && rec);
  // The system kinds exist once and cannot be cut. The right to alter is not asked for here in the
  // case of a cut: _MoveDocNode checks it when the node is pasted.
  if (AMode == ncmCutBranch) qvExc::VerifyBeep(!TKenNodeTypeHelper::IsSysType(rec->NodeType()));
  // A copy is made from the source's docbase: a read-only kenbase refuses at once.
  if (AMode == ncmCopyNode || AMode == ncmCopyBranch) rec->IsGrantedAlter(true);
  TKenNodeCBRec::CopyToClipBoard(*this, node, AMode);
}

QModelIndex TKenTreeFrame::_PasteDocNode(TVTNodeAttachMode AAttPos) {
  // Places what the clipboard holds relative to the focused node. Node records are copied, moved
  // or linked according to their mode; any other usable content becomes a new document into which
  // the editor pastes. All refusals come before the first change.
  qvExc::Verify(AAttPos == amInsertBefore || AAttPos == amInsertAfter || AAttPos == amAddChildLast,
                QStringLiteral("only support amInsertBefore,amInsertAfter,amAddChildLast"));
  QModelIndex focused;
  qvExc::VerifyBeep(HasFocNode(&focused) && KenNode(focused));
  const QPersistentModelIndex f(focused);
  // 1. The clipboard: a node record only through FillWithCB (which refuses a short
  // block); a record of an unknown mode or without a database is nothing to paste.
  TKenNodeCBRec cb;
  cb.Clear();
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  if (clip && clip->hasFormat(TKenNodeCBRec::NodeCBFormat())) {
    qvExc::VerifyBeep(cb.FillWithCB());
    qvExc::VerifyBeep(cb.OpMode >= ncmCopyBranch && cb.OpMode <= ncmCopyLink && !cb.DbGuid().isNull());
  } else {
    qvExc::VerifyBeep(TEditorBM::HasRvfSupportedCF());
    // No node record, but something the editor can take: the first line becomes the title, and the
    // content itself is fetched later by the paste message to the editor.
    cb.OpMode = ncmContent;
    cb.SetTitle(TDnDUtils::GetFirstLineFromClipBoard(), 126);
  }
  const auto mode = static_cast<TNodeCopyMode>(cb.OpMode);
  // 2. The kind to place, from the source node found by its database and id.
  QPersistentModelIndex src;
  TKenNodeType type = ntDocRvf;
  // A record may come from any process: one that would copy or move a predefined node
  // (negative ids, the system kinds) is refused, as the commands never put one.
  const bool copyOrCut = mode == ncmCopyBranch || mode == ncmCutBranch || mode == ncmCopyNode;
  if (copyOrCut) qvExc::VerifyBeep(cb.NodeId > 0);
  if (mode != ncmContent) {
    QModelIndex found;
    qvExc::VerifyBeep(FindKenNode(cb.UniRID(), true, found) && KenNode(found));
    src = found;
    // A link is placed as a shortcut, whatever its target is, so the parent has to accept a
    // shortcut and not the target's kind.
    type = mode == ncmCopyLink ? ntNodeShortcut : KenNode(src)->NodeType();
    if (copyOrCut) qvExc::VerifyBeep(!TKenNodeTypeHelper::IsSysType(KenNode(src)->NodeType()));
  }
  // Looking for the source may load parts of the tree, so the focused node is checked again before
  // it is used.
  qvExc::VerifyBeep(f.isValid());
  // 3. The placement, as for a move.
  vstDocTree->CheckTargetWithAttPos(Model().NodeOf(f), AAttPos);
  const QModelIndex newParent = GetNewParentNode(f, AAttPos);
  _CheckNewParent(newParent, false, type);
  // 4. Into the bin only a cut node goes, and never one from the bin itself.
  if (newParent == FRecyBinNode || IsInRecyBin(newParent, true)) {
    qvExc::VerifyBeep(mode == ncmCutBranch);
    qvExc::VerifyBeep(!IsInRecyBin(src, false));
  }
  // 5. By mode.
  QModelIndex result;
  bool moved = false;
  switch (mode) {
    case ncmCopyBranch:
      result = _CloneDocNode(src, f, true, AAttPos);
      break;
    case ncmCutBranch:
      result = _MoveDocNode(src, f, AAttPos, false, true, {}, &moved);
      break;
    case ncmCopyNode:
      result = _CloneDocNode(src, f, false, AAttPos);
      break;
    case ncmCopyLink:
      result = _NewLinkNode(src, f, AAttPos);
      break;
    case ncmContent:
      result = _NewDocNode(f, AAttPos, ntDocRvf, cb.TitleText());
      // The document is opened before the paste is requested, as the message goes to the editor
      // frame and not to the node.
      OpenNode(result, false, true);
      qvGenMsg::DeliverMsg(QStringLiteral("RvfEditorFrame"), AM_PasteContent, 0, 0, true, 500);
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TKenTreeFrame._PasteDocNode"));
  }
  // 6. The result focused; a node record is pasted once. A paste that placed nothing (a
  // cancelled copy or move, a link not made) leaves the record to be pasted again.
  const bool pasted = mode == ncmCutBranch ? moved : result.isValid();
  if (pasted && result.isValid()) FocusTreeNode(vstDocTree, result);
  if (mode != ncmContent && pasted) {
    // Emptied with an empty data object: a cleared clipboard may have none at all, which
    // its readers take for a failure.
    QApplication::clipboard()->setMimeData(new QMimeData());
    // The mark goes together with the record; otherwise the icon callback would go on drawing the
    // node as cut.
    if (gNotebaseBM) gNotebaseBM->ClearCutNodeId();
  }
  // 7. The new child shows.
  if (AAttPos == amAddChildLast && f.isValid() && !vstDocTree->isExpanded(f)) vstDocTree->expand(f);
  UpdateActions();
  return result;
}

void TKenTreeFrame::PasteTextToTitle() {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  qvExc::VerifyBeep(HasFocNode(&node, &rec) && rec && rec->FOwnerDBBM);
  rec->FOwnerDBBM->CheckPriv(TDocbasePriv::dpAlter, true);
  // Line breaks, length, an empty text and the system kinds are all dealt with in RenameNode, so
  // an empty clipboard line leaves the title as it is.
  RenameNode(node, TDnDUtils::GetFirstLineFromClipBoard());
}

QModelIndex TKenTreeFrame::_CloneDocNode(const QModelIndex& ASource, const QModelIndex& AAttoNode, bool ARecursive,
                                         TVTNodeAttachMode AAttPos) {
  const QPersistentModelIndex src(ASource.siblingAtColumn(0));
  const QPersistentModelIndex atto(AAttoNode.siblingAtColumn(0));
  const TKenNodeRec* srcRec = KenNode(src);
  qvExc::Verify(srcRec != nullptr && srcRec->FOwnerDBBM, QStringLiteral("FOwnerDBBM isnil"));
  // A branch copied into itself would keep meeting its own new nodes, so any place inside the
  // source is refused.
  qvExc::Verify(!atto.isValid() || !IsInBranch(atto, src, false), UIText(STR_KT_InvalidDestPos));
  vstDocTree->CheckTargetWithAttPos(Model().NodeOf(atto), AAttPos);
  _CheckNewParent(GetNewParentNode(atto, AAttPos), false, srcRec->NodeType());
  TDocbaseBM* srcDb = srcRec->FOwnerDBBM;
  const TRowId srcId = srcRec->FNodeID;
  // The predefined nodes (negative ids) and the system kinds exist once: never copied.
  qvExc::VerifyBeep(srcId > 0 && !TKenNodeTypeHelper::IsSysType(srcRec->NodeType()));
  srcDb->CheckPriv(TDocbasePriv::dpAlter, true);
  TRowId prtId = 0;
  double sibOrd = 0;
  // The target docbase is prepared before the sheets are saved and the transaction starts, so a
  // refused target costs nothing.
  TDocbaseBM* owner = _PrepNewRow(atto, AAttPos, prtId, sibOrd);
  // The copy carries what the branch's open sheets hold. It processes events at its
  // steps: no other handler's write may join its transaction (a cancel would take it
  // along), and no command of the tree starts inside it.
  if (TZorvikForm* form = gZorvikForm()) form->SaveESFrameByRow(srcDb, srcId, ARecursive);
  const TBusyScope busy(this);
  const TqvLongWork work;
  // The rows first, as one change: a copy that fails, or that the user cancels between
  // nodes, leaves neither rows nor a tree node.
  TCopyNodeResult copy;
  TSqlDatabase* db = owner->Docbase();
  // The result tells whether a transaction was already running. It is handed to the commit and the
  // rollback, so that they leave a caller's transaction to the caller.
  const bool wasActive = db->SafeStartTx(false);
  try {
    copy = owner->CopyNodeRow(srcDb->Docbase(), srcId, prtId, sibOrd, ARecursive, nullptr);
    if (copy.CancelledByUser) {
      // The nodes copied before the cancel go with the rollback; inside a caller's
      // transaction, which this one cannot roll back, they are deleted.
      if (wasActive && copy.NewRootId != 0) owner->DeleteNodeRow(copy.NewRootId, false);
      db->SafeRollbackTx(wasActive);
    } else {
      db->SafeCommitTx(wasActive);
    }
  } catch (...) {
    try {
      // A failing rollback is only logged, so that the caller gets the exception that stopped the
      // copy and not the one that followed from it.
      db->SafeRollbackTx(wasActive);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("_CloneDocNode: rolling the copy back"), {});
    }
    throw;
  }
  if (copy.CancelledByUser || copy.NewRootId == 0) return {};
  const QModelIndex node = _AttachNewRow(atto, AAttPos, owner, copy.NewRootId);
  // Without ARecursive only the node itself was copied, so it gets no expander although its source
  // may have children.
  Model().SetHasChildren(Model().NodeOf(node), ARecursive && owner->HasChildren(copy.NewRootId));
  return node;
}

QModelIndex TKenTreeFrame::_NewLinkNode(const QModelIndex& ATarget, const QModelIndex& AAttoNode,
                                        TVTNodeAttachMode AAttPos) {
  const TKenNodeRec* tgt = KenNode(ATarget);
  // Neither end of a link may lie in the bin: the target could be deleted for good at any time,
  // and a shortcut there could not be opened.
  qvExc::VerifyBeep(tgt != nullptr && !IsInRecyBin(ATarget, true) && !IsInRecyBin(AAttoNode, true));
  const bool childPos = AAttPos == amAddChildFirst || AAttPos == amAddChildLast;
  qvExc::VerifyBeep(!(childPos && AAttoNode.siblingAtColumn(0) == FRecyBinNode));
  return _NewLinkNode(tgt->FTitle, tgt->FNodeID, tgt->DBGuid(), AAttoNode, AAttPos);
}

QModelIndex TKenTreeFrame::_NewLinkNode(const QString& ATitle, TRowId ATgtNodeId, const TGuid& ATgtDBID,
                                        const QModelIndex& AAttoNode, TVTNodeAttachMode AAttPos) {
  const QPersistentModelIndex atto(AAttoNode.siblingAtColumn(0));
  _CheckNewParent(GetNewParentNode(atto, AAttPos), false, ntNodeShortcut);
  TRowId prtId = 0;
  double sibOrd = 0;
  TDocbaseBM* owner = _PrepNewRow(atto, AAttPos, prtId, sibOrd);
  // The row first: a refused or failing link leaves no tree node.
  const TRowId id = owner->NewLinkNode(prtId, sibOrd, ATitle, ATgtDBID, ATgtNodeId);
  // An id of 0 means that no row was made. The invalid index tells _PasteDocNode to keep the
  // clipboard for another try.
  if (id == 0) return {};
  const QModelIndex node = _AttachNewRow(atto, AAttPos, owner, id);
  // A target id of 0 stands for a whole kenbase, as ProcAM_KenbaseDroped passes it. Such a node
  // can be unfolded to show the kenbase's top level; a link to a single node has no children.
  Model().SetHasChildren(Model().NodeOf(node), ATgtNodeId == 0);
  return node;
}

// ---------------------------------------------------------------------------
// Drag and drop

namespace {
bool IsChildPos(TVTNodeAttachMode AMode) { return AMode == amAddChildFirst || AMode == amAddChildLast; }
}  // namespace

bool TKenTreeFrame::DnD_DragOver(const QMimeData*, bool AFromTree, const QModelIndex& ATarget,
                                 TVTNodeAttachMode AMode) {
  // Runs on every mouse move of a drag, so it looks only at the tree and not at the data. Drags
  // from elsewhere are accepted over any row, and DnD_Drop sorts out what they carry.
  if (!ATarget.isValid() || AMode == amNoWhere || IsBusy(this)) return false;
  if (!AFromTree) return true;
  QModelIndex src;
  if (!HasFocNode(&src)) return false;
  if (IsInBranch(ATarget, src, false)) return false;
  const QModelIndex parent = GetNewParentNode(ATarget, AMode);
  // Dropping onto the bin itself is allowed and deletes the node; places further inside it and
  // anywhere in the "This Computer" branch are not.
  return !IsInRecyBin(parent, true) && !IsInBranch(parent, FThisComputer, false);
}

void TKenTreeFrame::DnD_Drop(const QMimeData* AData, bool AFromTree, const QModelIndex& ATarget,
                             TVTNodeAttachMode AMode, bool ACtrl, const QPoint& AGlobalPos) {
  if (!AData) return;
  qvExc::VerifyBeep(!IsBusy(this));
  const QModelIndex parent = GetNewParentNode(ATarget, AMode);
  const bool intoBin = ATarget.isValid() && (parent == FRecyBinNode || IsInRecyBin(parent, true));
  if (AFromTree) {
    QModelIndex src;
    // A drag that started in this tree is identified by its source widget, and the node moved is
    // the focused one, which is also what startDrag packed.
    qvExc::VerifyBeep(HasFocNode(&src) && ATarget.isValid());
    _DnD_NodeDroped(src, ATarget, AMode, ACtrl, AGlobalPos);
    return;
  }
  // A reference carries both the index and the node's identity. The handler can then find the node
  // again if the tree was reloaded between the drop and the message.
  auto nodeRef = [this](const QModelIndex& ANode) {
    auto ref = std::make_unique<TTreeNodeRef>();
    ref->Node = ANode.siblingAtColumn(0);
    if (const TKenNodeRec* rec = KenNode(ANode)) ref->UniRID = rec->UniRID();
    return ref;
  };
  QString dbGuid, name;
  // The formats are tried from the most specific to the most general. A drag of files or of a
  // kenbase row may offer text as well, so text has to come last.
  if (tlAdminIntf::ReadKenbaseDrag(AData, dbGuid, name)) {
    qvExc::VerifyBeep(!intoBin);
    TGenMessage::DonateGenMsg(static_cast<QObject*>(this), AM_KenbaseDroped,
                              {QStringLiteral("FG_DBGUID"), QStringLiteral("FC_NAME"), QStringLiteral("Node"),
                               QStringLiteral("AttachPos")},
                              {dbGuid, name, static_cast<QObject*>(nodeRef(ATarget).release()), static_cast<int>(AMode)},
                              true);
    return;
  }
  QStringList files;
  if (TDnDUtils::GetFilesFromDataObject(AData, files)) {
    // Only the names travel: the files are anchored, never opened or copied.
    auto list = std::make_unique<TFileListParam>();
    list->Files = files;
    TGenMessage::DonateGenMsg(static_cast<QObject*>(this), AM_DocNavFileDrop,
                              {QStringLiteral("Files"), QStringLiteral("Node"), QStringLiteral("AttachPos")},
                              {static_cast<QObject*>(list.release()), static_cast<QObject*>(nodeRef(ATarget).release()),
                               static_cast<int>(AMode)},
                              true);
    return;
  }
  if (AData->hasText()) {
    qvExc::VerifyBeep(!intoBin);
    QString title;
    for (const QString& line : AData->text().split(u'\n')) {
      title = line.trimmed();
      // Ends at the first line with content. A text of blank lines leaves the title empty, and
      // DefaultTitle then finds one.
      if (!title.isEmpty()) break;
    }
    _NewDocNode(ATarget, AMode, ntDocRvf, TSH::ExtLeft(title, 127, true));
    return;
  }
  qvExc::WarningBeep();
}

void TKenTreeFrame::_DnD_NodeDroped(const QModelIndex& ASource, const QModelIndex& ATarget, TVTNodeAttachMode AMode,
                                    bool ACtrl, const QPoint& AGlobalPos) {
  const QPersistentModelIndex src(ASource.siblingAtColumn(0)), target(ATarget.siblingAtColumn(0));
  const QPersistentModelIndex parent(GetNewParentNode(target, AMode));
  // A move into the bin or out of it has no sensible alternative as a link or a copy, so the menu
  // is skipped even when Ctrl is held.
  const bool binMove = parent == FRecyBinNode || IsInRecyBin(parent, true) || IsInRecyBin(src, false);
  if (binMove || !ACtrl) {
    _MoveDocNode(src, target, AMode, true, true);
    return;
  }
  const QList<QAction*> items = ppmDrop->actions();
  QAction* chosen = nullptr;
  QList<QMetaObject::Connection> links;
  // The handlers write into a local variable by reference. They are disconnected right after the
  // menu closes, as the menu lives on and would otherwise call them after this method has
  // returned.
  for (QAction* a : items) links << connect(a, &QAction::triggered, this, [&chosen, a] { chosen = a; });
  ppmDrop->exec(AGlobalPos);
  for (const auto& c : links) disconnect(c);
  if (!chosen) return;  // dismissed
  // The menu runs an event loop: the tree may have changed meanwhile. Only nodes that are
  // still there, in the same places, are acted on.
  if (!src.isValid() || !target.isValid() || parent != GetNewParentNode(target, AMode)) return;
  const int item = static_cast<int>(items.indexOf(chosen));
  switch (item) {
    case 0:
      _MoveDocNode(src, target, AMode, true, true);
      break;
    case 1:
      _NewLinkNode(src, target, AMode);
      break;
    case 2: {
      const TKenNodeRec* rec = KenNode(src);
      qvExc::VerifyBeep(rec != nullptr);
      _CheckNewParent(parent, false, rec->NodeType());
      // The temporary container and the bin exist once, so they are refused with a message here
      // before _CloneDocNode would merely beep.
      qvExc::VerifyAbort(rec->NodeType() != ntTempContainer && rec->NodeType() != ntRecycleBin,
                         UIText(STR_KT_CannotClone));
      qvExc::VerifyBeep(!IsInRecyBin(src, false) && !IsInRecyBin(target, true) &&
                        !(IsChildPos(AMode) && target == FRecyBinNode));
      _CloneDocNode(src, target, true, AMode);
      break;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TKenTreeFrame._DnD_NodeDroped"));
  }
}

void TKenTreeFrame::ProcAM_DocNavFileDrop(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  auto* list = qobject_cast<TFileListParam*>(gm.Params->GetObject(QStringLiteral("Files")));
  auto* ref = qobject_cast<TTreeNodeRef*>(gm.Params->GetObject(QStringLiteral("Node")));
  const auto pos = static_cast<int>(gm.PVI(QStringLiteral("AttachPos")));
  if (!list) return;
  // The index may have died since the drop, and the identity then finds the node again among the
  // loaded ones.
  QModelIndex target = ref ? QModelIndex(ref->Node) : QModelIndex();
  if (!target.isValid() && ref && ref->UniRID.IsNotEmpty(false)) FindKenNode(ref->UniRID, false, target);
  const QPersistentModelIndex tgt(target);
  QPersistentModelIndex last;
  for (const QString& file : list->Files) {
    QString xdata;
    TXtraData::SetValue(xdata, QStringLiteral("AnchFile"), file);
    const QString title = QFileInfo(file).fileName();
    // Keeps the files in their given order. Before T, each file goes directly before T, giving F1,
    // F2, T. After T, each one goes behind the one made before it, giving T, F1, F2. As children
    // they are appended one by one.
    switch (pos) {
      case amInsertBefore:
        qvExc::Assert(tgt.isValid(), QStringLiteral("tgt_nd is nil"));
        last = _NewDocNode(tgt, amInsertBefore, ntFileAnch, title, xdata);
        break;
      case amInsertAfter: {
        const QModelIndex ref2 = last.isValid() ? QModelIndex(last) : QModelIndex(tgt);
        qvExc::Assert(ref2.isValid(), QStringLiteral("ref_nd is nil"));
        last = _NewDocNode(ref2, amInsertAfter, ntFileAnch, title, xdata);
        break;
      }
      case amAddChildLast:
        qvExc::Assert(tgt.isValid(), QStringLiteral("tgt_nd isnil"));
        last = _NewDocNode(tgt, amAddChildLast, ntFileAnch, title, xdata);
        break;
      default:
        qvExc::RaiseUnhandled(QStringLiteral("attpos=%d"), {pos});
    }
  }
  if (last.isValid() && last != tgt) FocusTreeNode(vstDocTree, last);
  vstDocTree->viewport()->update();
}

void TKenTreeFrame::ProcAM_KenbaseDroped(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const QString dbGuid = gm.PVS(QStringLiteral("FG_DBGUID"));
  auto* ref = qobject_cast<TTreeNodeRef*>(gm.Params->GetObject(QStringLiteral("Node")));
  const auto pos = static_cast<TVTNodeAttachMode>(gm.PVI(QStringLiteral("AttachPos")));
  TGuid guid;
  // Checks the shape of the text before it is parsed. The query then binds the id written out
  // again by ToString, so another spelling of the same id still finds its row.
  qvExc::VerifyBeep(TSH::IsGuid(dbGuid) && qvTypes::TryCreate(dbGuid, guid) && gNotebaseBM && gNotebaseBM->Docbase());
  // Any program can offer a kenbase row in a drag: only a kenbase registered in this
  // notebase is anchored, and under its registered name (trimmed and cut as titles
  // are), never under the name the row brought.
  bool registered = false;
  QString name;
  for (TSQLRower r : gNotebaseBM->Docbase()->GetRowSet(
           QStringLiteral("select FC_NAME from TB_DBSMRY where FG_DBGUID=? and FN_DBSID<>1 order by FN_DBSID"), {},
           {qvTypes::ToString(guid)})) {
    registered = true;
    // Only the first row is used, and the loop ends after it. A row without a name still counts as
    // registered.
    if (!r.FieldNull(0)) name = TSH::ExtLeft(r.FVS(0).trimmed(), 127, true);
    break;
  }
  qvExc::VerifyBeep(registered);
  QModelIndex node = ref ? QModelIndex(ref->Node) : QModelIndex();
  if (!node.isValid() && ref && ref->UniRID.IsNotEmpty(false)) FindKenNode(ref->UniRID, false, node);
  // Only a message that names no node means the temporary container: a drop target
  // that has gone since the drop anchors nothing.
  qvExc::VerifyBeep(node.isValid() || !ref);
  if (!node.isValid()) node = FTempBinNode;
  // 1. A kenbase is anchored once.
  const bool anchored = gNotebaseBM->Docbase()->Exists(tlUtilBM::SqlRepo(QStringLiteral("EXIST_ANCHOR")), {},
                                                        {qvTypes::ToString(guid)}) > 0;
  if (anchored) {
    qvExc::ShowWarningMsg(UIText(STR_KT_KenbaseAnchored));
    return;
  }
  // 2. Only into the notebase.
  TDocbaseBM* owner = nullptr;
  TRowId prtId = 0;
  GetNewOwner(node, pos, owner, prtId);
  qvExc::VerifyAbort(owner != nullptr && owner->IsNotebase(), UIText(STR_KenbaseAnchorToNotebase));
  // Target id 0 makes the new node an anchor for the whole kenbase.
  _NewLinkNode(name, 0, guid, node, pos);
}

// ---------------------------------------------------------------------------
// Deleting nodes

void TKenTreeFrame::DeleteNode(const QModelIndex& ANode, bool ADoCfm) {
  const QPersistentModelIndex node(ANode.siblingAtColumn(0));
  const TKenNodeRec* rec = KenNode(node);
  qvExc::VerifyBeep(rec != nullptr);
  const bool isBin = node == FRecyBinNode;
  // The node to focus next is worked out while the tree is still whole. Emptying the bin keeps the
  // bin's own node, so the focus can stay there.
  const QPersistentModelIndex nextFocus(isBin ? QModelIndex()
                                              : Model().IndexOf(vstDocTree->GetNextFocNode(Model().NodeOf(node))));
  if (!IsInRecyBin(node, false)) {
    // The move brings the checks, the question and the main window's notice.
    _MoveDocNode(node, FRecyBinNode, amAddChildLast, ADoCfm, false, nextFocus);
    return;
  }
  // Inside the bin a deletion is final: always asked.
  if (!qvExc::ConfirmYN(UIText(isBin ? STR_KT_ConfirmEmptyBin : STR_KT_ConfirmDelNode), {rec->FTitle})) return;
  if (nextFocus.isValid()) FocusTreeNode(vstDocTree, nextFocus);
  _DeleteInRecyBin(node, isBin);
}

void TKenTreeFrame::_DeleteInRecyBin(const QModelIndex& ANode, bool AChildrenOnly) {
  const QPersistentModelIndex node(ANode);
  const TKenNodeRec* rec = KenNode(node);
  qvExc::Verify(rec != nullptr && rec->FOwnerDBBM, QStringLiteral("FOwnerDBBM isnil"));
  TDocbaseBM* owner = rec->FOwnerDBBM;
  const TRowId id = rec->FNodeID;
  owner->CheckPriv(TDocbasePriv::dpAlter, true);
  qvExc::Verify(owner->Docbase() != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
  // A sheet still open on a row that goes (its close may still be pending, and a close
  // saves) would write the row's body again: such sheets go first, unsaved.
  if (TZorvikForm* form = gZorvikForm()) form->DiscardESFrameByRow(owner, id, true);
  // Each child of the bin with its branch, or the node with its branch, as one change.
  owner->Docbase()->ExecInSafeTx([&] { owner->DeleteNodeRow(id, AChildrenOnly); });
  TqvNode* treeNode = Model().NodeOf(node);
  if (AChildrenOnly) {
    vstDocTree->collapse(node);
    Model().DeleteChildren(treeNode, true);
  } else {
    // The parent is remembered before the node is deleted, since the node's index is invalid
    // afterwards.
    const QPersistentModelIndex parent(node.parent());
    Model().DeleteNode(treeNode);
    // A parent left without children shows no expander (and does not count as unloaded).
    if (parent.isValid() && Model().rowCount(parent) == 0) Model().SetHasChildren(Model().NodeOf(parent), false);
  }
  NeedSyncSuby();
  UpdateActions();
  vstDocTree->viewport()->update();
}

void TKenTreeFrame::DeleteNodeBody() {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  qvExc::VerifyBeep(HasFocNode(&node, &rec) && rec && rec->CanHasBody() && !IsInRecyBin(node, true));
  TDocbaseBM* owner = rec->FOwnerDBBM;
  qvExc::Verify(owner != nullptr, QStringLiteral("FOwnerDBBM isnil"));
  owner->CheckPriv(TDocbasePriv::dpAlter, true);
  // Removes the content and keeps the node with its title and children. The bin does not take
  // bodies, so this is asked every time.
  if (!qvExc::ConfirmYN(UIText(STR_KT_ConfirmDelBody))) return;
  const TRowId id = rec->FNodeID;
  // The sheet goes unsaved and before the body: a save after the deletion would bring
  // the body back.
  if (TZorvikForm* form = gZorvikForm()) form->DiscardESFrameByRow(owner, id, false);
  owner->DeleteNodeBody(id, rec->BlobId());
  NeedSyncSuby();
}

void TKenTreeFrame::ProcAM_NewNodeWithContent(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  auto* ref = qobject_cast<TTreeNodeRef*>(gm.Params->GetObject(QStringLiteral("RefNode")));
  const auto mode = gm.PVI(QStringLiteral("AttMode"));
  // The bounds rely on the order of the attach modes, from before the node to its last child.
  // Anything outside is dropped without a sound, as it comes from a message and not from the user.
  if (!ref || mode < amInsertBefore || mode > amAddChildLast) return;
  // The node by its identity: the tree may have been reloaded since the message left.
  QModelIndex node = ref->Node;
  const TKenNodeRec* rec = KenNode(node);
  if (!rec || !rec->UniRID().Equals(ref->UniRID, false)) {
    node = QModelIndex();
    // A failed search may leave an ancestor in the index, so it is reset; the content would
    // otherwise land beside the wrong node.
    if (ref->UniRID.IsNotEmpty(false) && !FindKenNode(ref->UniRID, true, node)) node = QModelIndex();
  }
  if (!node.isValid()) {
    logger().Warning(QStringLiteral("AM_NewNodeWithContent: node %s not found"), {ref->UniRID.ToSmpStr()});
    return;
  }
  FocusTreeNode(vstDocTree, node);
  const QModelIndex created = _NewDocNode(node, static_cast<TVTNodeAttachMode>(mode), ntDocRvf);
  OpenNode(created, false, false);
  // Sent after the document was opened, so that the paste finds an editor showing the new node.
  qvGenMsg::DeliverMsg(QStringLiteral("RvfEditorFrame"), AM_PasteContent, 0, 0, true, 500);
  // A sender that keeps the parameters takes the content out of its document only now.
  gm.SetParam(QStringLiteral("Created"), true);
}

// ---------------------------------------------------------------------------

namespace tlKenTreeFrm {

void InstallModuleEntries() {
  TShellModules& m = tlShellModules::Modules();
  // The earlier factory is kept by value in the new one and asked for every other kind, so modules
  // can be installed one after another without losing each other's frames. At the end of the chain
  // an unknown kind gives null.
  auto previous = m.CreateNavFrame;
  m.CreateNavFrame = [previous](TNavType AType, QWidget* APage) -> TNavFrame* {
    if (AType == navKenTree) return new TKenTreeFrame(APage);
    return previous ? previous(AType, APage) : nullptr;
  };
  m.KenTreeOpenNotebase = [](TNavFrame* AKenTree) {
    // A frame of another class, or none, is passed over without an error.
    if (auto* tree = qobject_cast<TKenTreeFrame*>(AKenTree)) tree->OpenNotebase();
  };
}

}  // namespace tlKenTreeFrm
