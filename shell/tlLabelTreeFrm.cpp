/*
 * Shows the nodes that carry labels, either below their label groups and labels or as one flat
 * list for labels picked in a dialog. User actions do not load anything directly: they stamp a
 * tick into FNeedReload or FSyncSubyFlag, and a 50 ms timer runs IdleHandler, which reloads the
 * tree or tells the node editor about the focused node. A reload builds detached nodes from the
 * main database and swaps them in together, then asks for a sync. Each tree node holds a pointer
 * to a heap TToolNodeData, made in _NewNode and deleted in the model's OnFreeNode. The two
 * grouping boxes hold the choice, with the picked label ids kept in FGroupBy.
 */
#include "tlLabelTreeFrm.h"

#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlKenNodeX.h"
#include "tlLabelMaintFm.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlToolSheetFrm.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"
#include "ui/qvTB2K.h"

namespace {

using qvMls::UIText;

const QString kTargetName = QStringLiteral("LabelTreeFrame");
// The file icon of a commented path is fetched on first paint; a failed fetch is not
// tried again.
constexpr int kIconToFetch = -1;
// Set before a fetch starts, so a failure leaves it in place. It has to differ from -1, which on a
// commented path still asks for a fetch.
constexpr int kNoIcon = -2;

// One slot for the whole process, shared by all frames. While it is empty, Now() reads the system
// tick count.
TLabelTreeFrame::TTickSource& TickSlot() {
  static TLabelTreeFrame::TTickSource source;
  return source;
}

TLabelTreeFrame::TFileIconSource& IconSlot() {
  static TLabelTreeFrame::TFileIconSource source;
  return source;
}

std::int64_t Now() { return TickSlot() ? TickSlot()() : TCU::TickCount64(); }

/// The notebase module's icon of a file or folder; a path it cannot name (none stored)
/// gets the generic file or folder icon.
int SysFileIcon(const QString& APath, bool AIsFolder) {
  // Without the notebase module there are no icon lists to index, so the answer is the "no icon"
  // mark and not a valid index.
  if (!gNotebaseBM) return kNoIcon;
  if (APath.isEmpty()) return gNotebaseBM->SysIcons().IconIndexOf(QString(), AIsFolder);
  return gNotebaseBM->GetFileIconIndex(APath, AIsFolder);
}

bool IsLabelOrGroup(TKenNodeType AType) { return AType == ntKenLabel || AType == ntLabelGroup; }

/// The image index of a label row's or group row's column; Null: none.
int ImageIndexOf(const TSQLRower& ARow, int ACol) {
  // The -1 here cannot start an icon fetch, although it equals kIconToFetch: _NodeImage fetches
  // for commented paths only, and on a label or group a negative index just draws nothing.
  return ARow.FieldNull(ACol) ? -1 : static_cast<int>(ARow.FVI(ACol));
}

// Columns of the group statement (GroupInfoSQL) and the label statement (BasicLabelList).
constexpr int kGroupIdCol = 0, kGroupCaptionCol = 2, kGroupImageCol = 9;
// These positions follow the column order of the statements built in TUtilBM. A column added or
// moved there must be matched here, or captions and images are read from the wrong fields.
constexpr int kLabelIdCol = 0, kLabelCaptionCol = 2, kLabelImageCol = 11;

}  // namespace

// ---------------------------------------------------------------------------
// TLabelGroupByBox

TLabelGroupByBox::TLabelGroupByBox(QWidget* AParent) : TDBComboBoxEh(AParent) {
  setObjectName(QStringLiteral("cbbGroupBy"));
  // Editable in both forms, so that the ellipsis can sit in the edit; typed text never
  // becomes an item.
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // lineEdit() is null until the box is editable, so this must come after setEditable(true).
  FEllipsisButton = lineEdit()->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                          QLineEdit::TrailingPosition);
  FEllipsisButton->setObjectName(QStringLiteral("btnPickLabels"));
  FEllipsisButton->setVisible(false);
  // The handler is looked up at click time, so it may be assigned after construction or left
  // empty. The guard keeps exceptions from passing through Qt's signal delivery.
  connect(FEllipsisButton, &QAction::triggered, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      if (OnEllipsis) OnEllipsis();
    });
  });
}

// Switches between a plain drop-down list and a box whose text is set by code only. A read-only
// edit still accepts setEditText, which is how the frame shows the picked label names.
void TLabelGroupByBox::SetEllipsis(bool AValue) {
  FEllipsis = AValue;
  lineEdit()->setReadOnly(AValue);
  FEllipsisButton->setVisible(AValue);
}

// With the ellipsis on there is no list to drop: the arrow leads to the same handler as the
// ellipsis button.
void TLabelGroupByBox::showPopup() {
  if (!FEllipsis) {
    TDBComboBoxEh::showPopup();
    return;
  }
  qvExcBoundary::RunGuarded([this] {
    if (OnEllipsis) OnEllipsis();
  });
}

// ---------------------------------------------------------------------------
// TLabelTreeFrame

TLabelTreeFrame::TLabelTreeFrame(QWidget* AOwner) : TNavFrame(AOwner, navLabelTree) {
  setObjectName(kTargetName);
  // The order matters: _Localize writes the texts of actions and menu items that the two build
  // methods create.
  _BuildControls();
  _BuildMenu();
  _Localize();

  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(Now()); });
    // Nothing pending, or another navigator shows: showing this one asks again.
    if ((FNeedReload == 0 && FSyncSubyFlag == 0) || !_IsCurrentNavigator()) FIdleTimer.stop();
  });

  // Comes after the controls and the timer are set up, because it fills the group-by box and
  // queues the first load through both. No group is chosen yet, so that first load gives an empty
  // tree.
  SetGroupingType(lgtLabelGroup);
  qvGenMsg::RegMsgTarget(kTargetName, this);
}

TLabelTreeFrame::~TLabelTreeFrame() {
  FIdleTimer.stop();
  QPointer<QObject> target;
  // Another frame may have registered under the same name since, so the entry is removed only if
  // it still points to this one.
  if (qvGenMsg::FindMsgTarget(kTargetName, target) && target == this) qvGenMsg::UnregMsgTarget(kTargetName);
  // Empties the tree while the frame is still whole. The view is a child widget and is destroyed
  // later, when the members its callbacks use are gone.
  vstLabel->Model().Clear();
}

// Hands back the source used before, so a caller can restore it afterwards. An empty source brings
// back the system clock.
TLabelTreeFrame::TTickSource TLabelTreeFrame::SetTickSource(TTickSource ASource) {
  return std::exchange(TickSlot(), std::move(ASource));
}

TLabelTreeFrame::TFileIconSource TLabelTreeFrame::SetFileIconSource(TFileIconSource ASource) {
  return std::exchange(IconSlot(), std::move(ASource));
}

void TLabelTreeFrame::_BuildControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);

  pnlLabelOpt = new QWidget(this);
  pnlLabelOpt->setObjectName(QStringLiteral("pnlLabelOpt"));
  pnlLabelOpt->setFixedHeight(27);
  // The panel has no layout object. Its resize events reach eventFilter, which lets _LayoutPanel
  // place the boxes and buttons by hand.
  pnlLabelOpt->installEventFilter(this);
  lay->addWidget(pnlLabelOpt);

  cbbGroupingType = new TDBComboBoxEh(pnlLabelOpt);
  cbbGroupingType->setObjectName(QStringLiteral("cbbGroupingType"));
  qvEhLib::CreateBizCode(cbbGroupingType, tlMetaRS::LabelChoiceCaptions(), false, false);
  // Connected after the list is filled, so that filling cannot run _GroupingTypeChanged, which
  // needs the group-by box created below.
  connect(cbbGroupingType, &QComboBox::currentIndexChanged, this,
          [this] { qvExcBoundary::RunGuarded([this] { _GroupingTypeChanged(); }); });

  cbbGroupBy = new TLabelGroupByBox(pnlLabelOpt);
  cbbGroupBy->OnEllipsis = [this] { PickLabels(); };
  // Choosing a group reloads the tree. In the ellipsis form an index change is no choice of
  // labels; SetGroupBy asks for the reload there.
  connect(cbbGroupBy, &QComboBox::currentIndexChanged, this, [this] {
    if (!cbbGroupBy->Ellipsis()) NeedReload();
  });

  actQuery = NewFrameAction(QStringLiteral("actQuery"), {}, [this] { NeedReload(); });
  actQuery->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  actMgmt = NewFrameAction(QStringLiteral("actMgmt"), {}, [this] { ManageLibrary(); });
  actMgmt->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  // F3 acts on the focused row. With no focus the index is invalid, and OpenLabelNode beeps.
  actOpenNode = NewFrameAction(QStringLiteral("actOpenNode"), QKeySequence(Qt::Key_F3),
                               [this] { OpenLabelNode(vstLabel->currentIndex().siblingAtColumn(0)); });
  auto button = [this](const char* AName, QAction* AAction) {
    auto* b = new QToolButton(pnlLabelOpt);
    b->setObjectName(QString::fromLatin1(AName));
    b->setDefaultAction(AAction);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(24, 24);
    return b;
  };
  btnQuery = button("btnQuery", actQuery);
  btnMgmt = button("btnMgmt", actMgmt);

  vstLabel = new TNavTreeView(this, QStringLiteral("vstLabel"));
  vstLabel->OnOpenNode = [this](const QModelIndex& ANode) { OpenLabelNode(ANode); };
  lay->addWidget(vstLabel, 1);
  TqvTreeModel& m = vstLabel->Model();
  // The node's own storage is just one pointer, so the TToolNodeData behind it must be deleted
  // here or it leaks. Clearing the pointer makes a later read find no data.
  m.OnFreeNode = [&m](TqvNode* ANode) {
    auto** data = static_cast<TToolNodeData**>(m.GetNodeData(ANode));
    delete *data;
    *data = nullptr;
  };
  m.OnGetText = [this](TqvNode* ANode, int AColumn, QString& AText) {
    if (AColumn < 0) return;
    // The tree has a single column. A negative column is ignored above, while a higher one means a
    // caller's mistake and is raised.
    if (AColumn != 0) qvExc::RaiseUnhandled(QStringLiteral("Column = %d"), {AColumn});
    const TToolNodeData* data = TUtilBM::GetToolNodeData(&vstLabel->Model(), ANode);
    if (!data) return;
    AText = data->Title;
    // A label also shows how many owners are loaded below it: "Draft" with 3 child rows reads
    // "Draft(3)".
    if (data->NodeType == ntKenLabel)
      AText += Format(QStringLiteral("(%d)"), {vstLabel->Model().ChildCount(ANode)});
  };
  m.OnGetData = [this](TqvNode* ANode, int AColumn, int ARole, QVariant& AValue) {
    TToolNodeData* data = TUtilBM::GetToolNodeData(&vstLabel->Model(), ANode);
    if (!data || AColumn != 0) return false;
    switch (ARole) {
      case Qt::FontRole: {
        if (!IsLabelOrGroup(data->NodeType)) return false;
        // Starts from the tree's present font on each request, so a changed font or size carries
        // over to the bold rows.
        QFont bold = vstLabel->font();
        bold.setBold(true);
        AValue = bold;
        return true;
      }
      // Painting can change the node: for a commented path, _NodeImage fetches the icon on the
      // first request and stores its index in the data.
      case Qt::DecorationRole:
        AValue = _NodeImage(*data);
        return AValue.isValid();
      case Qt::ToolTipRole: {
        QString hint;
        GetNodeHint(vstLabel->Model().IndexOf(ANode), hint);
        if (hint.isEmpty()) return false;
        AValue = hint;
        return true;
      }
      default:
        return false;
    }
  };
  vstLabel->setHeaderHidden(true);
  vstLabel->setSelectionMode(QAbstractItemView::SingleSelection);
  vstLabel->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstLabel->setDragEnabled(false);
  vstLabel->setExpandsOnDoubleClick(false);  // a double click opens; groups toggle there
  vstLabel->setIconSize(QSize(16, 16));
  vstLabel->header()->setStretchLastSection(false);
  vstLabel->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);  // titles read whole
  vstLabel->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstLabel, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { qvExcBoundary::RunGuarded([this, APos] { _PopupMenu(APos); }); });
}

void TLabelTreeFrame::_BuildMenu() {
  ppmLabel = new QMenu(this);
  ppmLabel->setObjectName(QStringLiteral("ppmLabel"));
  // The node and file operations go after these two (rebuilt on each popup).
  qvTB2K::AddSepItem(ppmLabel)->setObjectName(QStringLiteral("sepNodeOper"));
  qvTB2K::AddSepItem(ppmLabel)->setObjectName(QStringLiteral("sepFileOper"));
  qvTB2K::AddSepItem(ppmLabel);
  // Captions stay empty here because _Localize sets them. The object names identify the items
  // independently of the language.
  auto item = [this](const char* AName, const std::function<void()>& AProc) {
    TDynPropsAction* it = qvTB2K::AddNewItem(
        ppmLabel, QString(), QString(), -1, [AProc](QObject*) { qvExcBoundary::RunGuarded(AProc); }, false,
        -1);
    it->setObjectName(QString::fromLatin1(AName));
    return it;
  };
  tbiQuickFile = item("tbiQuickFile", [this] {
    const TToolNodeData* data = NodeData(vstLabel->currentIndex());
    // Stops with a beep when no row is focused, so data can be used below without a further test.
    qvExc::VerifyBeep(data != nullptr);
    if (TZorvikForm* form = gZorvikForm()) form->SrchByQuickFile(data->Title);
  });
  tbiClearResult = item("tbiClearResult", [this] { ClearTree(); });
  qvTB2K::AddSepItem(ppmLabel);
  tbiFullExpand = item("tbiFullExpand", [this] { FullExpandFocus(); });
  tbiFullCollapse = item("tbiFullCollapse", [this] { FullCollapseFocus(); });
}

void TLabelTreeFrame::_Localize() {
  actQuery->setText(UIText(STR_SF_ClickToSearch));
  actQuery->setToolTip(UIText(STR_SF_ClickToSearch));
  actMgmt->setText(UIText(STR_LV_ManageLibrary));
  actMgmt->setToolTip(UIText(STR_LV_ManageLibrary));
  tbiQuickFile->setText(UIText(STR_QuickFile));
  tbiClearResult->setText(UIText(STR_SF_ClearResult));
  tbiFullExpand->setText(UIText(STR_KT_FullExpand));
  tbiFullCollapse->setText(UIText(STR_KT_FullCollapse));
}

bool TLabelTreeFrame::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == pnlLabelOpt && AEvent->type() == QEvent::Resize) _LayoutPanel();
  // The resize is only observed, not consumed: the panel still gets its event unless the base
  // class decides otherwise.
  return TNavFrame::eventFilter(AWatched, AEvent);
}

// Works from the right edge to the left. At a width of 300 the manage button sits at 272 and the
// query button at 246; the type box gets (246 - 12) * 40 / 100 = 93 pixels from 4, and the
// group-by box starts at 101 with 141 pixels. On a narrow panel the box widths stop at 0 and do
// not turn negative.
void TLabelTreeFrame::_LayoutPanel() {
  const int width = pnlLabelOpt->width();
  const int top = 1;
  const int height = 24;
  btnMgmt->move(width - 4 - btnMgmt->width(), top);
  btnQuery->move(btnMgmt->x() - 2 - btnQuery->width(), top);
  const int queryLeft = btnQuery->x();
  // The grouping type takes 40 % of the room left of the query button.
  const int typeWidth = std::max(0, (queryLeft - 12) * 40 / 100);
  cbbGroupingType->setGeometry(4, top, typeWidth, height);
  const int byLeft = cbbGroupingType->x() + typeWidth + 4;
  cbbGroupBy->setGeometry(byLeft, top, std::max(0, queryLeft - 4 - byLeft), height);
}

// ---- TNavFrame

bool TLabelTreeFrame::GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) {
  const TToolNodeData* data = NodeData(ATreeNode);
  // A missing node leaves both out parameters as they were, so callers must look at the result or
  // preset them.
  if (!data) return false;
  ANodeType = data->NodeType;
  AUniRowId = data->UniRID();
  return true;
}

bool TLabelTreeFrame::IsShortCut(QKeyEvent* AMessage) {
  return TNavFrame::IsShortCut(AMessage) || TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

// One stamp stands for any number of requests: later calls overwrite it, so a burst of focus
// changes ends in a single sync.
void TLabelTreeFrame::NeedSyncSuby() {
  FSyncSubyFlag = Now();
  _WakeIdle();
}

void TLabelTreeFrame::_WakeIdle() {
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  // A running timer is left alone. Restarting it on each request could keep pushing the next tick
  // away.
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// ---- Grouping

TLabelGroupingType TLabelTreeFrame::GroupingType() const {
  // The box itself is the only store of the grouping type. SetGroupingType tests it for Null
  // before calling this.
  return static_cast<TLabelGroupingType>(cbbGroupingType->Value().AsInteger());
}

void TLabelTreeFrame::SetGroupingType(int AType) {
  if (AType != lgtLabelGroup && AType != lgtSpecLabels) qvExc::RaiseUnhandled(QStringLiteral("lgt=%d"), {AType});
  if (cbbGroupingType->Value().IsNull() || GroupingType() != AType) {
    cbbGroupingType->SetValue(QString::number(AType));  // the change signal refills the group-by box
    return;
  }
  // Setting the same type again would raise no index change, so the refill and the reload are
  // started directly.
  _GroupingTypeChanged();
}

void TLabelTreeFrame::_GroupingTypeChanged() {
  const TVariant value = cbbGroupingType->Value();
  if (value.IsNull()) return;
  const int type = static_cast<int>(value.AsInteger());
  {
    // Clearing the box changes its index, which would ask for a reload for each step. Signals stay
    // blocked and the one request is made at the end.
    const QSignalBlocker block(cbbGroupBy);
    qvEhLib::ClearMapItems(cbbGroupBy);
    cbbGroupBy->SetValue(TVariant::Null());
  }
  switch (type) {
    case lgtLabelGroup: {
      const QSignalBlocker block(cbbGroupBy);
      TUtilBM::LoadLabelGroupList(cbbGroupBy);
      // Loading the list must not leave a group selected: Null keeps the tree empty until the user
      // picks one.
      cbbGroupBy->SetValue(TVariant::Null());
      cbbGroupBy->SetEllipsis(false);
      cbbGroupBy->setToolTip(UIText(STR_LT_SelectLabelGroup));
      break;
    }
    case lgtSpecLabels:
      cbbGroupBy->SetEllipsis(true);
      cbbGroupBy->setToolTip(UIText(STR_LT_SelectKenLabels));
      // The labels picked before still group the owners: the box names them.
      cbbGroupBy->setEditText(_LabelNames(FGroupBy));
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("lgt=%d"), {type});
  }
  NeedReload();
}

void TLabelTreeFrame::SetGroupBy(const QString& AIdList) {
  // Naming the labels checks the list first: only integers are taken.
  const QString names = _LabelNames(AIdList);
  // Stored only once the names were found. If naming raises, the previous list and the text in the
  // box both stay.
  FGroupBy = AIdList;
  cbbGroupBy->setEditText(names);
  NeedReload();
}

QString TLabelTreeFrame::_LabelNames(const QString& AIdList) {
  bool unknown = false;
  // An empty list gives an empty text without asking the database.
  return AIdList.isEmpty() ? QString() : gsvc.MainDB()->LabelIdToName(AIdList, unknown);
}

void TLabelTreeFrame::PickLabels() {
  TLabelMaintFormRec rec;
  rec.WorkMode = omSelect;
  // The record carries the selection both ways: the dialog opens with the present labels, and its
  // list is taken over only after OK.
  rec.LabelIdList = FGroupBy;
  if (TQuorvForm::FormDoModalOK<TLabelMaintForm>(this, &rec)) SetGroupBy(rec.LabelIdList);
}

void TLabelTreeFrame::ManageLibrary() {
  TLabelMaintFormRec rec;
  rec.WorkMode = omEdit;
  // Whatever the dialog ends with, groups and labels may have changed.
  try {
    TQuorvForm::FormDoModal<TLabelMaintForm>(this, &rec);
  } catch (...) {
    NeedReload();
    throw;
  }
  NeedReload();
}

// Only marks the tree as out of date. IdleHandler loads it later, so several changes in a row cost
// one load.
void TLabelTreeFrame::NeedReload() {
  FNeedReload = Now();
  _WakeIdle();
}

// Removes the rows but keeps the chosen group and labels, so the query button can bring the same
// result back.
void TLabelTreeFrame::ClearTree() { vstLabel->Model().Clear(); }

// The new node knows its parent but is not yet in the tree. The caller must hold it in a
// TqvDetachedNodes and later pass it to AttachDetached or ReplaceAllNodes.
TqvNode* TLabelTreeFrame::_NewNode(TqvNode* AParent, TKenNodeType AType, const TGuid& ADbId,
                                   std::int64_t ARowId, const QString& ATitle, int AIconIndex) {
  TqvTreeModel& m = vstLabel->Model();
  TqvNode* node = m.NewDetached(AParent);
  auto* data = new TToolNodeData;
  data->DBID = ADbId;
  data->RowId = ARowId;
  data->NodeType = AType;
  data->Title = ATitle;
  data->IconIndex = AIconIndex;
  *static_cast<TToolNodeData**>(m.GetNodeData(node)) = data;
  return node;
}

// Returns the nodes without attaching them; the caller decides whether they go below a label or to
// the top level. The statement's columns are read as database id, row id, node type and title, in
// that order.
std::vector<TqvNode*> TLabelTreeFrame::_LoadOwners(TqvNode* AParent, const QString& AIdList) {
  TqvTreeModel& m = vstLabel->Model();
  TVarRecs binds;
  const QString sql = TUtilBM::GetLabelOwnerSQL(AIdList, binds);
  TqvDetachedNodes owners{m, {}};
  for (TSQLRower row : gsvc.MainDB()->GetRowSet(sql, {}, binds)) {
    const int type = static_cast<int>(row.FVI(2));
    // The stored number is checked before the cast: 300, for example, becomes ntUnknown and not an
    // enum value that nothing handles.
    const auto nodeType = static_cast<TKenNodeType>(type >= 0 && type <= 255 ? type : ntUnknown);
    // Icons of commented paths need a path lookup each, so they are only marked here and fetched
    // when the row is painted.
    const int icon = TKenNodeTypeHelper::IsCmntPath(nodeType)
                         ? kIconToFetch
                         : TKenNodeTypeHelper::DefaultIconIndex(nodeType);
    owners.Nodes.push_back(_NewNode(AParent, nodeType, TGuid(row.FVS(0)), row.FVI(1), row.FVS(3), icon));
  }
  // Emptying the holder while returning its nodes leaves them with one owner, the caller.
  return std::exchange(owners.Nodes, {});
}

void TLabelTreeFrame::ReloadTree() {
  vstLabel->BeginUpdate();
  // EndUpdate runs on each way out, including an exception; otherwise the view would stay in its
  // update state.
  struct TEnd {
    TqvTreeView* Tree;
    ~TEnd() { Tree->EndUpdate(); }
  } end{vstLabel};
  try {
    _LoadTree();
  } catch (...) {
    ClearTree();  // what the tree showed is no longer the answer
    throw;
  }
  TqvTreeModel& m = vstLabel->Model();
  // Opens the top rows only: groups show their labels, while the labels stay closed with their
  // owner counts visible.
  for (int r = 0; r < m.rowCount(); ++r) vstLabel->expand(m.index(r, 0));
  // The focused node went with the old tree.
  NeedSyncSuby();
}

void TLabelTreeFrame::_LoadTree() {
  TqvTreeModel& m = vstLabel->Model();
  // The new tree is built unseen and replaces the old one in one reset.
  TqvDetachedNodes tops{m, {}};
  switch (GroupingType()) {
    case lgtLabelGroup: {
      const TVariant group = cbbGroupBy->Value();
      // Without a group the top list stays empty, and the replacement at the end clears the tree.
      if (group.IsNull()) break;
      const std::int64_t groupId = group.AsInt64();
      TSqlDatabase* db = gsvc.MainDB();
      TVarRecs groupBinds;
      // The id -2 is passed as an empty text, any other id as its digits, so 7 becomes "7".
      const QString groupSql =
          TUtilBM::GetGroupInfoSQL(groupId == -2 ? QString() : QString::number(groupId), {}, groupBinds);
      const TGuid labelTree(QString::fromLatin1(kLabelTreeGuid));
      for (TSQLRower g : db->GetRowSet(groupSql, {}, groupBinds)) {
        TqvNode* groupNode = _NewNode(nullptr, ntLabelGroup, labelTree, g.FVI(kGroupIdCol),
                                      g.FVS(kGroupCaptionCol), ImageIndexOf(g, kGroupImageCol));
        // Put into the holder before its labels are read, so the node is not lost if a later
        // statement raises. The label nodes below follow the same order.
        tops.Nodes.push_back(groupNode);
        TVarRecs labelBinds;
        // Each group runs its own label statement and each label its own owner statement: 3 groups
        // of 10 labels take 1 + 3 + 30 = 34 statements. A node carrying two of the labels appears
        // once below each.
        const QString labelSql = TUtilBM::GetLabelSetSQL(QString::number(g.FVI(kGroupIdCol)), {}, labelBinds);
        TqvDetachedNodes labels{m, {}};
        for (TSQLRower l : db->GetRowSet(labelSql, {}, labelBinds)) {
          const std::int64_t labelId = l.FVI(kLabelIdCol);
          TqvNode* labelNode = _NewNode(groupNode, ntKenLabel, labelTree, labelId, l.FVS(kLabelCaptionCol),
                                        ImageIndexOf(l, kLabelImageCol));
          labels.Nodes.push_back(labelNode);
          m.AttachDetached(labelNode, _LoadOwners(labelNode, QString::number(labelId)));
        }
        // Labels join the group after their owners were attached, so branches are completed from
        // the bottom up.
        m.AttachDetached(groupNode, std::exchange(labels.Nodes, {}));
      }
      break;
    }
    case lgtSpecLabels:
      // The owners of the picked labels become top-level rows, with no label rows above them.
      tops.Nodes = _LoadOwners(nullptr, FGroupBy);
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("lgt=%d"), {static_cast<int>(GroupingType())});
  }
  m.ReplaceAllNodes(std::exchange(tops.Nodes, {}));
}

// ---- Nodes

TToolNodeData* TLabelTreeFrame::NodeData(const QModelIndex& ANode) const {
  // Accepts an invalid index and an index of any column, so callers can pass currentIndex() as it
  // is and test for null.
  if (!ANode.isValid()) return nullptr;
  TqvTreeModel& m = vstLabel->Model();
  return TUtilBM::GetToolNodeData(&m, m.NodeOf(ANode.siblingAtColumn(0)));
}

// IconIndex counts in one of two lists: the system icons for commented paths, the node icons for
// other types. An index from one list is meaningless in the other.
QVariant TLabelTreeFrame::_NodeImage(TToolNodeData& AData) const {
  if (!gNotebaseBM) return {};
  if (TKenNodeTypeHelper::IsCmntPath(AData.NodeType)) {
    if (AData.IconIndex == kIconToFetch) {
      // Painting must not fail: a path that cannot be read or an icon that cannot be
      // had leaves the node without one, and it is not tried again.
      AData.IconIndex = kNoIcon;
      try {
        const bool folder = AData.NodeType == ntCmntFolder;
        const QString path = gNotebaseBM->GetFileNameByUri(AData.NodeType, AData.UniRID(), TVariant());
        const int icon = IconSlot() ? IconSlot()(path, folder) : SysFileIcon(path, folder);
        // A negative answer leaves kNoIcon in place, so the path is not looked up again at each
        // repaint.
        if (icon >= 0) AData.IconIndex = icon;
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("The icon of a commented path: %s"),
                     {AData.UniRID().ToSmpStr()});
      }
    }
    const QList<QPixmap>& icons = gNotebaseBM->SysIcons().Images();
    // Covers kNoIcon as well as an index past the end of the list; both draw the row without an
    // icon.
    if (AData.IconIndex < 0 || AData.IconIndex >= icons.size()) return {};
    return QIcon(icons[AData.IconIndex]);
  }
  const QList<QPixmap>& icons = gNotebaseBM->NodeIcons();
  if (AData.IconIndex < 0 || AData.IconIndex >= icons.size()) return {};
  return QIcon(icons[AData.IconIndex]);
}

// Collects what the open and menu commands need. APath is filled for commented paths only and is
// otherwise empty; file entries get theirs in OpenLabelNode. Extra is set for user node types and
// cleared for the rest, so no old value goes along.
bool TLabelTreeFrame::_GetBasicInfo(const QModelIndex& ANode, int& ANodeType, TUniRowId& AUniRowId,
                                    QString& APath) {
  APath.clear();
  if (!GetNodeUri(ANode, ANodeType, AUniRowId)) return false;
  const auto type = static_cast<TKenNodeType>(ANodeType);
  if (TKenNodeTypeHelper::IsCmntPath(type) && gNotebaseBM)
    APath = gNotebaseBM->GetFileNameByUri(type, AUniRowId, TVariant());
  if (TKenNodeTypeHelper::IsUserKenType(type))
    AUniRowId.Extra = TUtilBM::BasicNodeExtra(NodeData(ANode)->Title, type);
  else
    AUniRowId.Extra.clear();
  return true;
}

void TLabelTreeFrame::OpenLabelNode(const QModelIndex& ANode) {
  int nodeType = 0;
  TUniRowId uid;
  QString path;
  // The row must have data from here on: the result of _GetBasicInfo is not tested, and
  // _GetBasicInfo reads the title through NodeData.
  qvExc::VerifyBeep(ANode.isValid() && NodeData(ANode) != nullptr);
  _GetBasicInfo(ANode, nodeType, uid, path);
  const auto type = static_cast<TKenNodeType>(nodeType);
  TUtilBM* util = TUtilBM::Instance();
  if (TKenNodeTypeHelper::IsFileEntry(type) || TKenNodeTypeHelper::IsCmntPath(type)) {
    // An entry (31, 32) is found by its inode on this computer; a commented path by its row.
    if (TKenNodeTypeHelper::IsFileEntry(type) && gNotebaseBM)
      path = gNotebaseBM->GetFileNameByUri(type, uid, TVariant());
    const bool folder = type == ntFolder || type == ntCmntFolder;
    qvExc::Verify(util != nullptr, QStringLiteral("UtilBM isnil"));
    util->ExecBasicFileOper(bfoOpen, path, folder, Handle(), {});
  } else if (TKenNodeTypeHelper::IsKenTreeType(type)) {
    qvExc::Verify(util != nullptr, QStringLiteral("UtilBM isnil"));
    util->ExecBasicNodeOper(bnoOpen, uid);
  } else if (TKenNodeTypeHelper::IsKenGroupType(type)) {
    // Expansion belongs to the row's first column, so an index from elsewhere in the row is moved
    // there first.
    const QModelIndex node = ANode.siblingAtColumn(0);
    vstLabel->setExpanded(node, !vstLabel->isExpanded(node));
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("NodeType = %s"), {TKenNodeTypeHelper::Caption(type)});
  }
}

void TLabelTreeFrame::_PopupMenu(const QPoint& APos) {
  // The menu works on the focused row; APos only decides where it appears.
  const QModelIndex node = vstLabel->currentIndex();
  if (!node.isValid()) return;
  int nodeType = 0;
  TUniRowId uid;
  QString path;
  _GetBasicInfo(node, nodeType, uid, path);
  const auto type = static_cast<TKenNodeType>(nodeType);
  // Only a node of the knowledge tree can be opened, located or named there.
  if (!TKenNodeTypeHelper::IsKenTreeType(type)) uid.Clear(true);
  tbiQuickFile->setEnabled(true);
  tbiClearResult->setEnabled(vstLabel->Model().rowCount() > 0);
  tbiFullExpand->setEnabled(FocusCanExpand());
  tbiFullCollapse->setEnabled(FocusCanCollapse());
  if (TUtilBM* util = TUtilBM::Instance()) {
    QAction* nodeSep = nullptr;
    QAction* fileSep = nullptr;
    for (QAction* a : ppmLabel->actions()) {
      // The separators are found by their object names, so the two names must match those given in
      // _BuildMenu. The node and file operations are placed relative to them.
      if (a->objectName() == QStringLiteral("sepNodeOper")) nodeSep = a;
      if (a->objectName() == QStringLiteral("sepFileOper")) fileSep = a;
    }
    util->AddBasicNodeOperItem(ppmLabel, nodeSep, uid, false);
    util->AddBasicFileOperItem(ppmLabel, fileSep, path, type == ntCmntFolder, Handle(), {});
  }
  // The signal of a scroll area gives its position in viewport coordinates, so the viewport does
  // the mapping. popup() returns at once and does not wait for a choice.
  ppmLabel->popup(vstLabel->viewport()->mapToGlobal(APos));
}

// ---- Idle work

bool TLabelTreeFrame::_IsCurrentNavigator() const {
  TZorvikForm* form = gZorvikForm();
  // A frame outside a main window (tests) counts as current.
  if (!form || form->NavFrame(navLabelTree) != this) return true;
  return form->CurNavType() == navLabelTree;
}

// Does at most one job per call and returns true if it did one. The reload goes first because it
// replaces the focused node and asks for a new sync; a sync sent before it would name a node about
// to vanish. While another navigator shows, requests stay pending.
bool TLabelTreeFrame::IdleHandler(std::int64_t ANow) {
  if (FNeedReload == 0 && FSyncSubyFlag == 0) return false;
  if (!_IsCurrentNavigator()) return false;
  if (TCU::NeedToDo(FNeedReload, 100, ANow)) {
    ReloadTree();
    return true;
  }
  if (TCU::NeedToDo(FSyncSubyFlag, 100, ANow)) {
    _PostSyncMsg();
    return true;
  }
  return false;
}

void TLabelTreeFrame::_PostSyncMsg() {
  // Cleared before the work, so a failing post is not repeated at each timer tick.
  FSyncSubyFlag = 0;
  // Without a focused node the message names the label tree itself with an empty title, so the
  // receiver is not left with the node focused before.
  int type = ntLabelGroup;
  QString uri = QString::fromLatin1(kLabelTreeGuid);
  QString title;
  if (const TToolNodeData* data = NodeData(vstLabel->currentIndex())) {
    type = data->NodeType;
    uri = data->UniRID().ToSmpStr();
    title = data->Title;
  }
  PostNodeEditorSync(type, uri, title);
}

// An altered comment asks for a sync only; the rows and their titles stay as they were loaded.
void TLabelTreeFrame::ProcAM_CmntAltered(TMessage&) { NeedSyncSuby(); }

// ---------------------------------------------------------------------------

namespace tlLabelTreeFrm {

// Only registers how to make the frame. An instance is created when the maker is called, with the
// given page as its owner.
void InstallModuleEntries() {
  tlShellModules::AddNavFrameMaker(navLabelTree, [](QWidget* APage) { return new TLabelTreeFrame(APage); });
}

}  // namespace tlLabelTreeFrm
