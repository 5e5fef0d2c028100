/*
 * Shows the fixed tool tree and turns a chosen row into a content tab of the main window. The
 * constructor builds the rows, and each node holds a pointer to a heap record that the model's
 * free callback deletes. F3, the tree's open event and AM_GoToRow all end in _OpenToolNode, which
 * looks for the row's tab before it makes a sheet. Separately, NeedSyncSuby stamps FSyncSubyFlag,
 * and a timer polls IdleHandler until _PostSyncMsg consumes the stamp.
 */
#include "tlToolTreeFrm.h"

#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "system/qvCommUtils.h"
#include "tlKenNodeX.h"
#include "tlKenTreeFrm.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlToolSheetFrm.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"

namespace {

using qvMls::UIText;

const QString kTargetName = QStringLiteral("ToolTreeFrame");
const QString kNameField = QStringLiteral("FC_NAME");

/// The tree in the order it is shown: each group followed by its tools.
struct TToolGroup {
  TKenNodeType Group;
  // The list refers to its elements without owning them; their storage lasts as long as the
  // namespace-scope table below, which is initialised directly from braces.
  std::initializer_list<TKenNodeType> Tools;
};
const TToolGroup kToolGroups[] = {
    {ntEverydayUtil, {ntQuickFile, ntCommentMgmt}},
    {ntFundMaint, {ntDocbaseMgmt, ntFindDupFile, ntKenPackage, ntUITranslate}},
};

// Must name the same types as the Group entries of kToolGroups: a group missing here would be
// taken for a tool, and opening it would ask for a sheet instead of toggling the row.
bool IsGroupType(TKenNodeType AType) { return AType == ntEverydayUtil || AType == ntFundMaint; }

TToolTreeFrame::TTickSource& TickSlot() {
  static TToolTreeFrame::TTickSource source;
  return source;
}

// An empty source falls back to the system tick. The stamp and the later check must come from the
// same clock, since IdleHandler compares them.
std::int64_t Now() { return TickSlot() ? TickSlot()() : TCU::TickCount64(); }

}  // namespace

// ---------------------------------------------------------------------------
// TToolTreeFrame

TToolTreeFrame::TToolTreeFrame(QWidget* AOwner) : TNavFrame(AOwner, navToolTree) {
  setObjectName(kTargetName);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  vstToolTree = new TNavTreeView(this, QStringLiteral("vstToolTree"));
  vstToolTree->OnOpenNode = [this](const QModelIndex& ANode) { _OpenToolNode(ANode); };
  lay->addWidget(vstToolTree);

  TqvTreeModel& m = vstToolTree->Model();
  m.OnFreeNode = [&m](TqvNode* ANode) {
    // The node's data area holds a pointer to the record made in _BuildTree, hence the double
    // indirection; clearing it leaves no dangling pointer behind.
    auto** data = static_cast<TToolNodeData**>(m.GetNodeData(ANode));
    delete *data;
    *data = nullptr;
  };
  m.OnGetText = [this](TqvNode* ANode, int AColumn, QString& AText) {
    if (AColumn < 0) return;
    const TToolNodeData* data = TUtilBM::GetToolNodeData(&vstToolTree->Model(), ANode);
    if (data && vstToolTree->GetFieldName(AColumn) == kNameField) AText = data->Title;
  };
  m.OnGetData = [this](TqvNode* ANode, int AColumn, int ARole, QVariant& AValue) {
    const TToolNodeData* data = TUtilBM::GetToolNodeData(&vstToolTree->Model(), ANode);
    if (!data || AColumn != 0) return false;
    if (ARole == Qt::FontRole && IsGroupType(data->NodeType)) {
      QFont bold = vstToolTree->font();
      bold.setBold(true);
      AValue = bold;
      return true;
    }
    // Without the notebase module, or with an index outside its list, no icon is given: with 10
    // icons, indexes 0 to 9 pass.
    if (ARole == Qt::DecorationRole && gNotebaseBM) {
      const QList<QPixmap>& icons = gNotebaseBM->NodeIcons();
      if (data->IconIndex < 0 || data->IconIndex >= icons.size()) return false;
      AValue = QIcon(icons[data->IconIndex]);
      return true;
    }
    return false;
  };
  // OnGetText compares the column's field name with kNameField, so this is what makes the titles
  // appear in column 0.
  vstToolTree->Header().ColumnProps(0).SetDVV(QStringLiteral("FieldName"), kNameField);
  vstToolTree->setHeaderHidden(true);
  vstToolTree->setSelectionMode(QAbstractItemView::SingleSelection);
  vstToolTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstToolTree->setDragEnabled(false);
  vstToolTree->setExpandsOnDoubleClick(false);  // a double click opens; a group toggles there
  vstToolTree->setIconSize(QSize(16, 16));
  vstToolTree->header()->setStretchLastSection(false);
  vstToolTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);  // captions read whole
  vstToolTree->setContextMenuPolicy(Qt::CustomContextMenu);

  actOpenModule = NewFrameAction(QStringLiteral("actOpenModule"), QKeySequence(Qt::Key_F3),
                                 [this] { _OpenToolNode(vstToolTree->currentIndex().siblingAtColumn(0)); });
  actToSearchSheet =
      NewFrameAction(QStringLiteral("actToSearchSheet"), QKeySequence(Qt::CTRL | Qt::Key_F), [] {
        TZorvikForm* form = gZorvikForm();
        qvExc::VerifyBeep(form != nullptr);
        form->DenoteShowNavFrmMsg(navKenSrch, QString(), true);
      });
  ppmToolTree = new QMenu(this);
  ppmToolTree->setObjectName(QStringLiteral("ppmToolTree"));
  ppmToolTree->addAction(actOpenModule);
  connect(vstToolTree, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { ppmToolTree->popup(vstToolTree->viewport()->mapToGlobal(APos)); });

  _Localize();
  _BuildTree();

  // Half of the 100 ms that IdleHandler hands to NeedToDo, so a stamp is looked at more than once
  // during its wait.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(Now()); });
    // While another navigator is current the stamp stays set and the timer goes on, so the sync
    // goes out once the tool tree is current again.
    if (FSyncSubyFlag == 0) FIdleTimer.stop();
  });
  // Registered after the tree is built, because ProcAM_GoToRow walks it.
  qvGenMsg::RegMsgTarget(kTargetName, this);
}

TToolTreeFrame::~TToolTreeFrame() {
  FIdleTimer.stop();
  QPointer<QObject> target;
  // Another frame may have registered under the same name since; its entry must stay.
  if (qvGenMsg::FindMsgTarget(kTargetName, target) && target == this) qvGenMsg::UnregMsgTarget(kTargetName);
  vstToolTree->Model().Clear();
}

TToolTreeFrame::TTickSource TToolTreeFrame::SetTickSource(TTickSource ASource) {
  // Hands back the replaced source so that the caller can restore it. The slot is shared by all
  // frames.
  return std::exchange(TickSlot(), std::move(ASource));
}

void TToolTreeFrame::_Localize() {
  actToSearchSheet->setText(UIText(STR_TT_ToSearchSheet));
  actOpenModule->setText(UIText(STR_TT_OpenModule));
}

void TToolTreeFrame::_BuildTree() {
  TqvTreeModel& m = vstToolTree->Model();
  const TGuid toolModule(QString::fromLatin1(kToolModuleGuid));
  auto add = [&](TqvNode* AParent, TKenNodeType AType) {
    TqvNode* node = m.AddChild(AParent);
    auto* data = new TToolNodeData;
    data->DBID = toolModule;
    // The node type is passed twice, as row id and as type, which lets FindToolNode find a tool by
    // its type number.
    data->SetAll(AType, AType, TKenNodeTypeHelper::Caption(AType),
                 TKenNodeTypeHelper::DefaultIconIndex(AType));
    *static_cast<TToolNodeData**>(m.GetNodeData(node)) = data;
    return node;
  };
  for (const TToolGroup& g : kToolGroups) {
    TqvNode* group = add(nullptr, g.Group);
    for (TKenNodeType tool : g.Tools) add(group, tool);
  }
  vstToolTree->expandAll();
  const QModelIndex first = m.index(0, 0);
  if (first.isValid()) FocusTreeNode(vstToolTree, first);
}

// ---- TNavFrame

bool TToolTreeFrame::GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) {
  const TToolNodeData* data = ToolData(ATreeNode);
  if (!data) return false;
  ANodeType = data->NodeType;
  AUniRowId = data->UniRID();
  return true;
}

bool TToolTreeFrame::IsShortCut(QKeyEvent* AMessage) {
  return TNavFrame::IsShortCut(AMessage) || TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

void TToolTreeFrame::NeedSyncSuby() {
  // A new call overwrites the stamp, so a burst of focus changes ends in one sync: calls at 10, 60
  // and 120 ms are measured from 120. Zero means that nothing is pending, so a clock source must
  // not return it.
  FSyncSubyFlag = Now();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// ---- Nodes

TToolNodeData* TToolTreeFrame::ToolData(const QModelIndex& ANode) const {
  if (!ANode.isValid()) return nullptr;
  TqvTreeModel& m = vstToolTree->Model();
  return TUtilBM::GetToolNodeData(&m, m.NodeOf(ANode.siblingAtColumn(0)));
}

QModelIndex TToolTreeFrame::FindToolNode(std::int64_t ARowId) const {
  TqvTreeModel& m = vstToolTree->Model();
  // The walk covers the group rows too, so a group's type number finds its row, and ProcAM_GoToRow
  // then toggles it.
  for (TqvNode* n = m.GetNext(m.RootNode()); n; n = m.GetNext(n)) {
    const TToolNodeData* data = TUtilBM::GetToolNodeData(&m, n);
    if (data && data->RowId == ARowId) return m.IndexOf(n);
  }
  return {};
}

void TToolTreeFrame::_OpenToolNode(const QModelIndex& ANode, const QString& AExtra) {
  qvExc::VerifyBeep(ANode.isValid() && ToolData(ANode) != nullptr);
  TZorvikForm* form = gZorvikForm();
  qvExc::Verify(form != nullptr, QStringLiteral("MainForm isnil"));
  // An existing tab wins over a new sheet, so one tool keeps one tab.
  int tab = form->FindTabByNode(ANode);
  if (tab < 0) tab = _BindToolNode(ANode);
  // ToolData was checked above, so a negative result here means a group.
  if (tab < 0) {
    vstToolTree->setExpanded(ANode, !vstToolTree->isExpanded(ANode));
    return;
  }
  form->ActivateContTab(tab);
  if (AExtra.isEmpty()) return;
  IESFrame* sheet = form->TabESFrame(tab);
  if (!sheet || !sheet->SheetWidget()) return;
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet->SheetWidget()), AM_GoToRow,
                            {QStringLiteral("DataUri"), QStringLiteral("SetFocus")}, {AExtra, true}, true);
}

int TToolTreeFrame::_BindToolNode(const QModelIndex& ANode) {
  const TToolNodeData* data = ToolData(ANode);
  if (!data || IsGroupType(data->NodeType)) return -1;
  const TShellModules& mods = tlShellModules::Modules();
  IESFrame* sheet = mods.NewESFrame ? mods.NewESFrame(data->NodeType) : nullptr;
  // Raises rather than returning -1, which the caller would read as a group and answer by toggling
  // the row.
  if (!sheet) qvExc::RaiseUnsupported(QStringLiteral("%s"), {TKenNodeTypeHelper::Caption(data->NodeType)});
  try {
    sheet->OpenContent(gNotebaseBM, 0);
  } catch (...) {
    // The sheet has no tab yet: it goes, so that no page is left without one.
    try {
      // A failure during this cleanup is logged and swallowed, so that the rethrow below reports
      // why OpenContent failed.
      if (mods.CloseESFrame) mods.CloseESFrame(sheet);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("_BindToolNode: free the sheet"), {});
    }
    throw;
  }
  return gZorvikForm()->NewContTab(data->Title, ANode, sheet);
}

// ---- Node-editor sync

bool TToolTreeFrame::IdleHandler(std::int64_t ANow) {
  if (FSyncSubyFlag == 0) return false;
  // The test applies when the main window holds this very frame as its tool navigator; a frame
  // used outside the window goes straight to the time check.
  if (TZorvikForm* form = gZorvikForm();
      form && form->NavFrame(navToolTree) == this && form->CurNavType() != navToolTree)
    return false;
  if (!TCU::NeedToDo(FSyncSubyFlag, 100, ANow)) return false;
  _PostSyncMsg();
  return true;
}

void TToolTreeFrame::_PostSyncMsg() {
  // Cleared before the post, so a failing post is not repeated at the next tick.
  FSyncSubyFlag = 0;
  // These values stand when no row is focused: the maintenance group's type, the bare module GUID
  // and an empty title.
  int type = ntFundMaint;
  QString uri = QString::fromLatin1(kToolModuleGuid);
  QString title;
  if (const TToolNodeData* data = ToolData(vstToolTree->currentIndex())) {
    type = data->NodeType;
    uri = data->UniRID().ToSmpStr();
    title = data->Title;
  }
  PostNodeEditorSync(type, uri, title);
}

// ---- Messages

void TToolTreeFrame::ProcAM_GoToRow(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const QString dataUri = gm.PVS(QStringLiteral("DataUri"));
  if (dataUri.isEmpty()) return;
  const TUniRowId uid(dataUri);
  const QModelIndex node = FindToolNode(uid.RowId);
  if (!node.isValid()) return;
  FocusTreeNode(vstToolTree, node);
  // The tool opens only if the focus really reached the requested row.
  if (vstToolTree->currentIndex().siblingAtColumn(0) != node) return;
  _OpenToolNode(node, uid.Extra);
}

// ---------------------------------------------------------------------------

namespace tlToolTreeFrm {

void InstallModuleEntries() {
  tlShellModules::AddNavFrameMaker(navToolTree, [](QWidget* APage) { return new TToolTreeFrame(APage); });
}

}  // namespace tlToolTreeFrm
