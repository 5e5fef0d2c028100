/*
 * Lists the notebase's comments in a grid, with the labels and the postil of the current one
 * below, and lets the user filter, sort, delete and repair them. Most work is deferred: the Need
 * methods stamp a flag, and IdleHandler later runs one job per pass, the reload before the filter
 * before the detail. A reload ends in a filter pass, which makes a visible row current and stamps
 * the detail when another comment is now due. FShownCmntId and FShownOwner tell which comment the
 * two viewers hold, and their edits are saved before the next one is opened. The notebase must be
 * open before the sheet is created.
 */
#include "tlCmntESFrm.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <optional>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvDbComm.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlBusyScope.h"
#include "tlDocbaseBM.h"
#include "tlKenNodeX.h"
#include "tlLabelVwFrm.h"
#include "tlMetaRS.h"
#include "tlMiniRVEdtr.h"
#include "tlNotebaseBM.h"
#include "tlSqlRepo.h"
#include "tlToolSheetFrm.h"
#include "ui/qvEhLib.h"
#include "ui/qvProgDlg.h"
#include "values/qvUniStr.h"

using qvMls::UIText;

namespace {

// Both the widget's object name and the name under which messages reach the sheet.
const QString kTargetName = QStringLiteral("CommentESFrame");
const QString kKey = QStringLiteral("FN_CMNTID");

// The list's select template: the comment, its postil blob's data and, for a comment on
// a disk path, that path.
const QString kSqlTemp = QStringLiteral(
    "select c.FN_CMNTID, c.FG_DBGUID, c.FN_ROWID, c.FC_NAME, cp.FC_PATH, c.FN_TYPE, c.FC_LABEL,"
    " c.FN_ALTVER as FN_LABELVER, c.FN_POSTIL, p.FC_XDATA as FC_XDATA_PT, p.FN_ALTVER as FN_POSTILVER"
    " from TB_COMMENT c"
    " left join TB_BLOB p on c.FN_POSTIL = p.FN_BLOBID"
    " left join TB_CMNTPATH cp on c.FG_DBGUID = '{7AAEA57E-3497-413D-868A-B4CE663467D7}'"
    " and c.FN_ROWID = cp.FN_PATHID");

// Selects null because only the presence of a row matters: _CalcIsValid takes the answer from
// Step2 and reads no column.
const QString kNodeExistsSQL = QStringLiteral("select null from TB_KENNODE where FN_NODEID=?");
const QString kNodeTitleSQL = QStringLiteral("select FC_TITLE,FN_ATTRIBX from TB_KENNODE where FN_NODEID=?");

// A function-local static exists from its first use, whatever the order of static initialisation.
// An empty source stands for the system clock, see Now().
TCommentESFrame::TTickSource& TickSlot() {
  static TCommentESFrame::TTickSource source;
  return source;
}

QString CmntPathGuid() { return qvTypes::ToString(DBID_CmntPath); }

// The ids of an owner's label text (";12;15;").
QStringList LabelIds(const QString& ALabels) {
  // For "; 12;;15; ;" the split drops the empty parts and leaves " 12", "15" and " ". Trimming
  // makes the last one empty, so a second removal is needed to end with "12" and "15".
  QStringList ids = ALabels.split(u';', Qt::SkipEmptyParts);
  for (QString& id : ids) id = id.trimmed();
  ids.removeAll(QString());
  return ids;
}

// The node kinds for which PrepareRowMenu fills in a node; for the others the node stays empty.
bool IsMenuNodeType(int AType) {
  switch (AType) {
    case ntDocRvf:
    case ntDocMht:
    case ntDocImg:
    case ntDocBin:
    case ntFileAnch:
    case ntFolderAnch:
    case ntNodeShortcut:
    case ntKbAnch:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TCommentESFrame::TCommentESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntCommentMgmt;
  setObjectName(kTargetName);
  dstCmntList.Name = QStringLiteral("dstCmntList");
  // Checked before anything is built, because the steps below read from the main database at once.
  qvExc::Verify(gNotebaseBM != nullptr && gsvc.MainDB(nullptr, false) != nullptr, QStringLiteral("FMainDB is nil!"));
  _BuildControls();
  _LoadChPrtDict();
  // Only sets the list up and reads no comment; the first read is the reload stamped at the end of
  // the constructor. It must precede _Localize, which captions the table's fields.
  _OpenList();
  _Localize();
  // The boxes get their items in _Localize, so their start values can only be set after it.
  cbbOwnerType->SetValue(TVariant(static_cast<int>(okAll)));
  cbbLabelGroup->SetValue(TVariant(kAllGroups));

  // The timer ticks only while work is stamped: it stops when all three flags are 0, and _Stamp
  // starts it again. At 50 ms a tick, a stamp that has reached its 100 ms waits about one tick
  // more at most.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(Now()); });
    if (FReloadCmntListFlag == 0 && FReFilteCmntListFlag == 0 && FNeedRefComment == 0) FIdleTimer.stop();
  });
  qvGenMsg::RegMsgTarget(kTargetName, this);
  NeedReload();
}

TCommentESFrame::~TCommentESFrame() {
  // Stopped first, so that no deferred job runs while the sheet is being taken down.
  FIdleTimer.stop();
  // A forced exit saves nothing. Otherwise each save has a guard of its own, so that a failing one
  // neither skips the next nor throws out of the destructor.
  if (qvSmpSglt::gQuorvExitCode != qvSmpSglt::ecForceExit) {
    qvExcBoundary::RunGuarded([this] {
      grdCmntList->CommitEditor();
      if (dstCmntList.Active()) dstCmntList.CheckBrowseMode();
    });
    qvExcBoundary::RunGuarded([this] { FLabelViewer->SaveKenLabel(); });
    qvExcBoundary::RunGuarded([this] { _SavePostil(); });
  }
  QPointer<QObject> target;
  // Another sheet may have registered under the same name since; its entry must stay, so only an
  // entry that still points here is removed.
  if (qvGenMsg::FindMsgTarget(kTargetName, target) && target == this) qvGenMsg::UnregMsgTarget(kTargetName);
  if (gNotebaseBM) qvExcBoundary::RunGuarded([] { gNotebaseBM->UnprepCachedReq(QStringLiteral("CRN_NodeExists")); });
  // The table is a member and dies before the child widgets, which the QWidget base deletes later;
  // the grid must not keep pointing to it.
  grdCmntList->SetDataSet(nullptr);
}

TCommentESFrame::TTickSource TCommentESFrame::SetTickSource(TTickSource ASource) {
  // The previous source is handed back, so a caller can put it in again afterwards.
  return std::exchange(TickSlot(), std::move(ASource));
}

std::int64_t TCommentESFrame::Now() { return TickSlot() ? TickSlot()() : TCU::TickCount64(); }

void TCommentESFrame::_BuildControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);

  auto* bar = new QWidget(this);
  auto* barLay = new QHBoxLayout(bar);
  barLay->setContentsMargins(4, 2, 4, 2);
  lblOwnerType = new QLabel(bar);
  cbbOwnerType = new TDBComboBoxEh(bar);
  cbbOwnerType->setObjectName(QStringLiteral("cbbOwnerType"));
  lblLabelGroup = new QLabel(bar);
  cbbLabelGroup = new TDBComboBoxEh(bar);
  cbbLabelGroup->setObjectName(QStringLiteral("cbbLabelGroup"));
  btnRefresh = new QPushButton(bar);
  btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
  btnDelete = new QPushButton(bar);
  btnDelete->setObjectName(QStringLiteral("btnDelete"));
  btnFixCmntData = new QPushButton(bar);
  btnFixCmntData->setObjectName(QStringLiteral("btnFixCmntData"));
  for (QWidget* w : std::initializer_list<QWidget*>{lblOwnerType, cbbOwnerType, lblLabelGroup, cbbLabelGroup,
                                                    btnRefresh, btnDelete, btnFixCmntData})
    barLay->addWidget(w);
  barLay->addStretch(1);
  lay->addWidget(bar);

  actDelete = new QAction(this);
  actDelete->setObjectName(QStringLiteral("actDelete"));
  // The shortcut works only while the focus is in this sheet or one of its children, which also
  // requires the action to be added to the sheet.
  actDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(actDelete);
  connect(actDelete, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { actDeleteExecute(); }); });
  connect(btnDelete, &QPushButton::clicked, actDelete, &QAction::trigger);
  connect(btnRefresh, &QPushButton::clicked, this, [this] { NeedReload(); });
  connect(btnFixCmntData, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnFixCmntDataClick(); }); });
  // activated is sent only when the user picks an item, not when a value is set by code, so
  // SetOwnerKind and SetLabelGroup stamp the work themselves. The owner type is part of the select
  // and needs a reload; the label group only hides rows.
  connect(cbbOwnerType, &QComboBox::activated, this, [this] { NeedReload(); });
  connect(cbbLabelGroup, &QComboBox::activated, this, [this] { NeedReFilter(); });

  splMain = new QSplitter(Qt::Vertical, this);
  lay->addWidget(splMain, 1);
  grdCmntList = new TDBGridEh(splMain);
  grdCmntList->setObjectName(QStringLiteral("grdCmntList"));
  grdCmntList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdCmntList->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdCmntList->setSelectionMode(QAbstractItemView::SingleSelection);
  grdCmntList->verticalHeader()->hide();
  grdCmntList->horizontalHeader()->setSortIndicatorShown(true);
  grdCmntList->horizontalHeader()->setSectionsClickable(true);
  grdCmntList->horizontalHeader()->setStretchLastSection(true);
  grdCmntList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grdCmntList->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int AColumn) { qvExcBoundary::RunGuarded([this, AColumn] { HeaderClicked(AColumn); }); });
  ppmRow = new QMenu(this);
  ppmRow->setObjectName(QStringLiteral("ppmRow"));
  // The two separators are anchors: PrepareRowMenu finds them by these names to place the node and
  // the file commands.
  ppmRow->addSeparator()->setObjectName(QStringLiteral("sepNodeOper"));
  ppmRow->addSeparator()->setObjectName(QStringLiteral("sepFileOper"));
  connect(grdCmntList, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    qvExcBoundary::RunGuarded([this, APos] {
      // The signal's position is relative to the viewport of a scrolling view, not to the grid
      // itself, hence the mapping through the viewport.
      if (PrepareRowMenu()) ppmRow->popup(grdCmntList->viewport()->mapToGlobal(APos));
    });
  });

  auto* detail = new QSplitter(Qt::Horizontal, splMain);
  pnlLabels = new QWidget(detail);
  pnlLabels->setObjectName(QStringLiteral("pnlLabels"));
  pnlPostil = new QWidget(detail);
  pnlPostil->setObjectName(QStringLiteral("pnlPostil"));
  FLabelViewer = TBaseFrame::InstFrame<TLabelViewer>(pnlLabels);
  FLabelViewer->RegMsgTarget(QStringLiteral("CmntESFrmLblVw"));
  FPostilEdtr = TBaseFrame::InstFrame<TMiniRVEditor>(pnlPostil);
  // With no comment shown there is nothing to write a postil to; _RefreshComment decides anew for
  // each comment.
  FPostilEdtr->SetReadOnly(true);
  splMain->setStretchFactor(0, 3);
  splMain->setStretchFactor(1, 1);
}

void TCommentESFrame::_Localize() {
  lblOwnerType->setText(UIText(STR_CE_OwnerType));
  lblLabelGroup->setText(UIText(STR_CE_LabelGroup));
  btnRefresh->setText(UIText(STR_CE_Refresh));
  actDelete->setText(UIText(STR_CE_Delete));
  btnDelete->setText(UIText(STR_CE_Delete));
  btnFixCmntData->setText(UIText(STR_CE_FixCmntData));
  FPostilEdtr->setToolTip(UIText(STR_CE_PostilHint));
  TDataSetHelper(dstCmntList)
      .SetFieldCaption({QStringLiteral("FC_NAME"), UIText(STR_CE_ColFileName), QStringLiteral("FC_LABELNAMES"),
                        UIText(STR_CE_ColLabel), QStringLiteral("FC_FOLDER"), UIText(STR_CE_ColFolder),
                        QStringLiteral("FB_ISVALID"), UIText(STR_CE_ColIsValid)});
  // The owner kinds without "Unknown".
  qvEhLib::CreateBizCode(cbbOwnerType, tlMetaRS::CmntOwnerCaptions(), true, false);
  TUtilBM::LoadLabelGroupList(cbbLabelGroup);
}

// Maps each label to its direct parent, which RowPasses compares with the chosen group: a row (12,
// 3) puts label 12 into group 3.
void TCommentESFrame::_LoadChPrtDict() {
  FChPrtDict.clear();
  std::unique_ptr<TSqlRequest> rows =
      gsvc.MainDB()->Prepare(QStringLiteral("select FN_LBLID, FN_PRTID from TB_KENLABEL where FN_TYPE=35"));
  while (rows->Step2(true)) FChPrtDict[rows->FVI(0)] = rows->FVI(1);
}

void TCommentESFrame::_OpenList() {
  auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
  // The table takes ownership of the driver below; this plain pointer is kept for changing the
  // select on each reload and must not be deleted.
  sddCmntList = driver.get();
  sddCmntList->SetDatabase(gsvc.MainDB());
  sddCmntList->KeyFields = kKey;
  // The bare template is kept with the driver, so that _ReloadCmntList can put a where clause
  // between it and the order by.
  sddCmntList->SetDVV(QStringLiteral("SqlTemp"), kSqlTemp);
  sddCmntList->SetSelectSQL(kSqlTemp + QStringLiteral(" order by c.FD_CREATION"));
  // The one-row form of the same select, by which a single comment can be read again without a
  // reload.
  sddCmntList->SetGetrecSQL(kSqlTemp + QStringLiteral("  where c.FN_CMNTID=:FN_CMNTID "));
  sddCmntList->SetDeleteSQL(QStringLiteral("delete from TB_COMMENT where FN_CMNTID=:FN_CMNTID"));
  // Edits of a row (label toggles) stay in the list: only deletions are written.
  sddCmntList->OnUpdateRecord = [](TDataDriverEh&, TMemoryRecordEh& ARec, bool& AProcessed) {
    // True tells the driver that the record is dealt with. A deletion leaves it false, so the
    // delete statement above runs.
    AProcessed = ARec.UpdateStatus() != usDeleted;
  };
  // The owner condition's GUID is bound, never formatted into the statement.
  sddCmntList->OnBindSelectParam = [](TqvSQLiteDataDriverEh&, TSqlRequest& AReq) {
    // Supplies exactly one value, so it may run only for a select with one question mark;
    // NeedBindSelectParam is set accordingly on each reload.
    AReq.BindArray({CmntPathGuid()});
  };
  dstCmntList.SetOwnedDataDriver(std::move(driver));
  // The stored fields come from the select; the three calculated ones are added after them.
  // HeaderClicked relies on the calculated fields not being part of this structure.
  sddCmntList->BuildDataStruct(dstCmntList.DataStruct());
  dstCmntList.AddCalcField(QStringLiteral("FC_LABELNAMES"), fdtWideStringEh,
                           [](const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
                             const QString ids = ATable.FieldByName(QStringLiteral("FC_LABEL")).ValueOf(ARec).AsString();
                             TSqlDatabase* db = gsvc.MainDB(nullptr, false);
                             if (!db || ids.trimmed().isEmpty()) return TVariant(QString());
                             bool unknown = false;
                             return TVariant(db->LabelIdToName(ids, unknown));
                           });
  dstCmntList.AddCalcField(QStringLiteral("FC_FOLDER"), fdtWideStringEh,
                           [this](const TMemTableEh&, const TMemoryRecordEh& ARec) { return _CalcFolder(ARec); });
  dstCmntList.AddCalcField(QStringLiteral("FB_ISVALID"), fdtBooleanEh,
                           [this](const TMemTableEh&, const TMemoryRecordEh& ARec) { return _CalcIsValid(ARec); });
  // The view starts out ordered by comment id, until a header click sets another order. A reload
  // does not touch the order.
  dstCmntList.SetSortOrder(kKey);

  grdCmntList->SetDataSet(&dstCmntList);
  for (const char* f : {"FC_NAME", "FC_LABELNAMES", "FC_FOLDER", "FB_ISVALID"})
    grdCmntList->AddColumn(QString::fromLatin1(f));
  // Connected after SetDataSet, because a Qt view gets a new selection model along with its model.
  connect(grdCmntList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& ACurrent) {
            qvExcBoundary::RunGuarded([this, ACurrent] {
              if (!ACurrent.isValid() || !dstCmntList.Active()) return;
              // Grid rows count from 0 and record numbers from 1, so row 4 is record 5. A cursor
              // that is already there is not moved again.
              if (dstCmntList.CursorRow() != ACurrent.row()) dstCmntList.SetRecNo(ACurrent.row() + 1);
              NeedRefComment();
            });
          });
}

// ---------------------------------------------------------------------------
// Calculated fields

TDocbaseBM* TCommentESFrame::_OwnerDocbase(const TGuid& AGuid) {
  const QString key = qvTypes::ToString(AGuid);
  auto it = FDocbaseAnswers.find(key);
  // Answers are kept per GUID, failures included, so a kenbase that cannot be had is asked for
  // once per reload and not once per row. A good answer whose module has been destroyed since is
  // asked for again.
  if (it == FDocbaseAnswers.end() || (it->second.Ok && it->second.Module.isNull())) {
    TDocbaseAnswer answer;
    answer.Module = gNotebaseBM ? gNotebaseBM->PrepDocbase(AGuid, false) : nullptr;
    answer.Ok = !answer.Module.isNull();
    it = FDocbaseAnswers.insert_or_assign(key, answer).first;
  }
  return it->second.Module.data();
}

// A comment on a disk path shows the path's folder ("/docs/a.txt" gives "/docs"). Any other shows
// its kenbase's file name in angle brackets, or "<DocBase>" when the kenbase cannot be had.
TVariant TCommentESFrame::_CalcFolder(const TMemoryRecordEh& ARec) {
  const auto type = static_cast<TKenNodeType>(dstCmntList.FieldByName(QStringLiteral("FN_TYPE")).ValueOf(ARec).AsInt64());
  if (TKenNodeTypeHelper::IsCmntPath(type)) {
    const QString path = dstCmntList.FieldByName(QStringLiteral("FC_PATH")).ValueOf(ARec).AsString();
    return TVariant(path.isEmpty() ? QString() : QFileInfo(path).path());
  }
  const QString guid = dstCmntList.FieldByName(QStringLiteral("FG_DBGUID")).ValueOf(ARec).AsString();
  TDocbaseBM* owner = guid.isEmpty() ? nullptr : _OwnerDocbase(qvTypes::Create(guid));
  if (!owner || !owner->Docbase()) return TVariant(QStringLiteral("<DocBase>"));
  return TVariant(QStringLiteral("<") + QFileInfo(owner->Docbase()->FileName()).fileName() + QStringLiteral(">"));
}

// A comment on a path is valid when the path exists as the right kind, a folder for ntCmntFolder
// and a file otherwise. Any other is valid when its node still has a row in its kenbase; an empty
// path, an empty GUID or an unavailable kenbase gives false.
TVariant TCommentESFrame::_CalcIsValid(const TMemoryRecordEh& ARec) {
  const auto type = static_cast<TKenNodeType>(dstCmntList.FieldByName(QStringLiteral("FN_TYPE")).ValueOf(ARec).AsInt64());
  if (TKenNodeTypeHelper::IsCmntPath(type)) {
    const QString path = dstCmntList.FieldByName(QStringLiteral("FC_PATH")).ValueOf(ARec).AsString();
    std::optional<bool> folder = type == ntCmntFolder;
    return TVariant(!path.isEmpty() && TCU::PathExists(path, folder));
  }
  const QString guid = dstCmntList.FieldByName(QStringLiteral("FG_DBGUID")).ValueOf(ARec).AsString();
  TDocbaseBM* owner = guid.isEmpty() ? nullptr : _OwnerDocbase(qvTypes::Create(guid));
  if (!owner || !owner->Docbase()) return TVariant(false);
  TqvGuard guard;
  // The statement is cached under its name because this runs for row after row; the destructor
  // gives it back.
  TSqlRequest* req = owner->Docbase()->PrepCachedReq(QStringLiteral("CRN_NodeExists"), kNodeExistsSQL, &guard);
  req->BindArray({dstCmntList.FieldByName(QStringLiteral("FN_ROWID")).ValueOf(ARec).AsInt64()});
  return TVariant(req->Step2(true));
}

// ---------------------------------------------------------------------------
// Filters

TVariant TCommentESFrame::Cur(const QString& AField) const {
  // Null stands for "no current row", so callers can ask without checking the table first.
  if (!dstCmntList.Active() || !dstCmntList.CurrentRecord()) return TVariant::Null();
  return dstCmntList.FieldByName(AField).AsVariant();
}

int TCommentESFrame::OwnerKind() const {
  const TVariant v = cbbOwnerType->Value();
  // An empty box counts as all kinds, as LabelGroup treats one as all groups.
  return v.IsNullOrEmpty() ? okAll : static_cast<int>(v.AsInt64());
}

void TCommentESFrame::SetOwnerKind(int AKind) {
  cbbOwnerType->SetValue(TVariant(AKind));
  NeedReload();
}

std::int64_t TCommentESFrame::LabelGroup() const {
  const TVariant v = cbbLabelGroup->Value();
  return v.IsNullOrEmpty() ? kAllGroups : v.AsInt64();
}

void TCommentESFrame::SetLabelGroup(std::int64_t AGroupId) {
  cbbLabelGroup->SetValue(TVariant(AGroupId));
  NeedReFilter();
}

// With ";12;15;" in FC_LABEL and label 15 under group 3, the comment passes for group 3 even if 12
// belongs elsewhere. Ids that are no number or have no known parent are passed over, so a comment
// without labels is seen only under kAllGroups.
bool TCommentESFrame::RowPasses(const TMemoryRecordEh& ARec) const {
  const std::int64_t group = LabelGroup();
  if (group == kAllGroups) return true;
  const QString labels = dstCmntList.FieldByName(QStringLiteral("FC_LABEL")).ValueOf(ARec).AsString();
  for (const QString& id : LabelIds(labels)) {
    bool ok = false;
    const std::int64_t n = id.toLongLong(&ok);
    if (!ok) continue;
    const auto it = FChPrtDict.find(n);
    if (it != FChPrtDict.end() && it->second == group) return true;
  }
  return false;
}

// The filter hides grid rows and removes nothing from the table, so the table's cursor may stand
// on a hidden comment. Code that acts on the current comment asks this first.
bool TCommentESFrame::RowShown(int ARow) const {
  return ARow >= 0 && ARow < dstCmntList.ViewCount() && !grdCmntList->isRowHidden(ARow);
}

// ---------------------------------------------------------------------------
// Deferred work

void TCommentESFrame::_Stamp(std::int64_t& AFlag) {
  // A new request overwrites the older stamp, so the wait starts over: moving quickly through ten
  // rows loads the details of the last one only.
  AFlag = Now();
  // Wakes the event loop, so that the idle pass comes.
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  // The message is sent 200 ms ahead, after the 100 ms a stamp needs, so the work is due when it
  // arrives. The timer covers the time between.
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

void TCommentESFrame::NeedReload() { _Stamp(FReloadCmntListFlag); }

void TCommentESFrame::NeedReFilter() { _Stamp(FReFilteCmntListFlag); }

void TCommentESFrame::NeedRefComment() { _Stamp(FNeedRefComment); }

bool TCommentESFrame::IdleHandler(std::int64_t ANow) {
  // The repair runs events inside its transaction: deferred work waits for its end.
  if (FIdleHeld) return false;
  // A stamp of 1000 is left alone at 1050 and runs at 1150. The reload goes first because it
  // includes the filter, and the filter goes before the detail because it may change the current
  // row.
  if (TCU::NeedToDo(FReloadCmntListFlag, 100, ANow)) {
    _ReloadCmntList();
    return true;
  }
  if (TCU::NeedToDo(FReFilteCmntListFlag, 100, ANow)) {
    _ReFilterCmntList();
    return true;
  }
  if (TCU::NeedToDo(FNeedRefComment, 100, ANow)) {
    _RefreshComment();
    return true;
  }
  return false;
}

void TCommentESFrame::_ReloadCmntList() {
  // A pending filter pass is dropped, since the reload ends with one.
  FReFilteCmntListFlag = 0;
  grdCmntList->CommitEditor();
  // The comment is remembered by its key, because its row number may be another one after the
  // reload.
  const TVariant shown = Cur(kKey);
  if (dstCmntList.Active()) {
    dstCmntList.EmptyTable();
    dstCmntList.Close();
  }
  QString condition;
  switch (OwnerKind()) {
    case okKenNode:
      // Both conditions use the same bound GUID, that of comments on disk paths: "<>" keeps the
      // comments on nodes and "=" those on files and folders.
      condition = QStringLiteral("FG_DBGUID <> ? ");
      break;
    case okFile:
      condition = QStringLiteral("FG_DBGUID = ? ");
      break;
    case okAll:
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("sel_cot is %s"), {cbbOwnerType->currentText()});
  }
  if (!condition.isEmpty()) condition = QStringLiteral(" where ") + condition;
  // Forgotten with every reload, so that a kenbase that has become available since is found.
  FDocbaseAnswers.clear();
  sddCmntList->Reset();
  sddCmntList->SetSelectSQL(sddCmntList->GetDVV(QStringLiteral("SqlTemp")).AsString() + condition +
                            QStringLiteral(" order by c.FD_CREATION"));
  // Must agree with the statement: without a condition there is no question mark to bind.
  sddCmntList->NeedBindSelectParam = !condition.isEmpty();
  // Clears the end-of-data mark left by the previous read, so that Open fetches again.
  sddCmntList->ProviderEOF = false;
  dstCmntList.Open();
  // When the comment is gone, the filter pass below settles on a visible row.
  if (!shown.IsNullOrEmpty()) dstCmntList.Locate(kKey, shown);
  _ReFilterCmntList();
}

// Shows all rows, lets the queued events run, then hides the ones that do not pass. Painting is
// off meanwhile, so the full list does not flash up.
void TCommentESFrame::_ReFilterCmntList() {
  grdCmntList->setUpdatesEnabled(false);
  for (int r = 0; r < dstCmntList.ViewCount(); ++r) grdCmntList->setRowHidden(r, false);
  QCoreApplication::processEvents();
  // The count is asked for again because events have run since the first loop.
  for (int r = 0; r < dstCmntList.ViewCount(); ++r)
    grdCmntList->setRowHidden(r, !RowPasses(dstCmntList.ViewRecord(r)));
  grdCmntList->setUpdatesEnabled(true);
  _EnsureShownCurrent();
}

// Keeps the current row if it is visible, else takes the first visible one, else none. If row 3 is
// current but hidden and row 1 is the first one shown, the cursor goes to record 2.
void TCommentESFrame::_EnsureShownCurrent() {
  int row = dstCmntList.Active() && dstCmntList.CurrentRecord() ? dstCmntList.CursorRow() : -1;
  if (!RowShown(row)) {
    row = -1;
    for (int r = 0; r < dstCmntList.ViewCount() && row < 0; ++r)
      if (RowShown(r)) row = r;
  }
  if (row >= 0) {
    dstCmntList.SetRecNo(row + 1);
    // The signals are blocked so that this move does not come back through the currentRowChanged
    // handler; whether the detail needs a refresh is decided below.
    const QSignalBlocker block(grdCmntList->selectionModel());
    grdCmntList->setCurrentIndex(grdCmntList->model()->index(row, 0));
  } else {
    grdCmntList->selectionModel()->clearCurrentIndex();
  }
  actDelete->setEnabled(row >= 0);
  btnDelete->setEnabled(row >= 0);
  const std::int64_t id = row >= 0 ? Cur(kKey).AsInt64() : 0;
  // An id of 0 means that no row is visible; the refresh then empties the viewers.
  if (id != FShownCmntId || id == 0) NeedRefComment();
}

void TCommentESFrame::_SavePostil() {
  // A blob id of 0 means that no postil is stored yet: an empty editor is then no change, and
  // anything typed is one. With a blob, the editor's own Modified decides.
  const bool changed = FPostilEdtr->BlobId() == 0 ? !FPostilEdtr->IsEmpty() : FPostilEdtr->Modified();
  // Without a blob and without an owner there is nowhere to store the text, so nothing is saved.
  if (changed && (FPostilEdtr->BlobId() != 0 || !FPostilEdtr->BlobOwner().isEmpty())) FPostilEdtr->SaveContent();
}

void TCommentESFrame::_RefreshComment() {
  // A failing label save must not cost the typed postil: the postil is saved first and
  // the label failure raised once the new row is shown.
  std::exception_ptr failure;
  try {
    FLabelViewer->SaveKenLabel();
  } catch (...) {
    failure = std::current_exception();
  }
  // Closed even when its save failed, so that the old comment's labels do not stay beside the new
  // row.
  FLabelViewer->CloseKenLabel();
  try {
    _SavePostil();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FPostilEdtr->CloseContent();
  // From here on the viewers belong to no comment, and it stays so when no row is visible.
  FShownOwner = TUniRowId();
  FShownCmntId = 0;

  const int row = dstCmntList.Active() && dstCmntList.CurrentRecord() ? dstCmntList.CursorRow() : -1;
  if (RowShown(row)) {
    const std::int64_t id = Cur(kKey).AsInt64();
    const auto type = static_cast<TKenNodeType>(Cur(QStringLiteral("FN_TYPE")).AsInt64());
    FShownOwner = TUniRowId::ValueOf(qvTypes::Create(Cur(QStringLiteral("FG_DBGUID")).AsString()),
                                     Cur(QStringLiteral("FN_ROWID")).AsInt64(), Cur(QStringLiteral("FC_PATH")).AsString());
    FShownCmntId = id;
    // A comment of unknown type gets no labels but can still have a postil.
    if (type != ntUnknown) FLabelViewer->OpenKenLabel(type, FShownOwner);
    // The postil is opened by its owner (table, comment id, column) and not by a blob id, so a
    // comment without one can be given its first.
    FPostilEdtr->OpenContent(gNotebaseBM, 0,
                             TSH::EncodeOwnerStr(QStringLiteral("TB_COMMENT"), id, QStringLiteral("FN_POSTIL")));
  }
  // The same test as in _SavePostil: the user can type only where the text has somewhere to go.
  FPostilEdtr->SetReadOnly(FPostilEdtr->BlobId() == 0 && FPostilEdtr->BlobOwner().isEmpty());
  // If both saves failed, the label failure is the one raised.
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Operations

bool TCommentESFrame::IsShortCut(QKeyEvent* AMessage) {
  if (TESFrame::IsShortCut(AMessage)) return true;
  return TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

void TCommentESFrame::_NotifyCmntAltered() {
  for (const char* name : {"KenTreeFrame", "LabelTreeFrame", "SearchFrame", "QuickFileESFrame"})
    qvGenMsg::TryDeliverMsg(QString::fromLatin1(name), AM_CmntAltered, 0, 0, true);
}

void TCommentESFrame::actDeleteExecute() {
  // Also refuses a current comment that the filter hides, so nothing the user cannot see is
  // deleted.
  qvExc::VerifyBeep(dstCmntList.Active() && dstCmntList.CurrentRecord() && RowShown(dstCmntList.CursorRow()));
  if (qvExc::ConfirmYN(UIText(STR_DeleteRecord))) {
    // The comment goes: what its viewers show is not saved back.
    if (FShownCmntId == Cur(kKey).AsInt64()) {
      FLabelViewer->CloseKenLabel();
      FPostilEdtr->CloseContent();
      FShownOwner = TUniRowId();
      FShownCmntId = 0;
    }
    dstCmntList.Delete();
    // Makes a visible row current again. FShownCmntId no longer matches it, so its details are
    // stamped for loading.
    _ReFilterCmntList();
  }
  _NotifyCmntAltered();
}

void TCommentESFrame::btnFixCmntDataClick() {
  TSqlDatabase* db = gsvc.MainDB();  // "FMainDB is nil!"
  // Each row's progress step runs events: a close asked meanwhile is refused.
  const TBusyScope busy(this);
  // The comment whose showing is pending saves its labels and postil now, outside the
  // repair's transaction; deferred work is held off until the repair ends.
  if (FNeedRefComment != 0) {
    // Cleared by hand because the refresh is run directly here, not by IdleHandler.
    FNeedRefComment = 0;
    _RefreshComment();
  }
  struct THoldIdle {
    TCommentESFrame* Sheet;
    explicit THoldIdle(TCommentESFrame* ASheet) : Sheet(ASheet) {
      // The stopped timer alone is not enough, since any new stamp starts it again; the flag makes
      // IdleHandler refuse even then.
      Sheet->FIdleHeld = true;
      Sheet->FIdleTimer.stop();
    }
    ~THoldIdle() {
      // Runs on every way out, exceptions included. Work stamped meanwhile, such as the repair's
      // own reload, is picked up by starting the timer.
      Sheet->FIdleHeld = false;
      if (Sheet->FReloadCmntListFlag != 0 || Sheet->FReFilteCmntListFlag != 0 || Sheet->FNeedRefComment != 0)
        Sheet->FIdleTimer.start();
    }
    THoldIdle(const THoldIdle&) = delete;
    THoldIdle& operator=(const THoldIdle&) = delete;
  };
  const THoldIdle hold(this);
  FFixSkipped = 0;
  TqvProgressDialog::ShowDialog(UIText(STR_CE_FixCmntData), QString(), 1000);
  try {
    // The corrections are found first, outside any transaction, with a progress step
    // (which runs events) per comment; they are then written in one transaction that runs
    // no events, so that a save made meanwhile (an auto-save) is never inside it and never
    // undone by its rollback.
    struct TRow {
      std::int64_t CmntId;
      QString Guid;
      std::int64_t RowId;
      QString Name;
      std::int64_t Type;
    };
    struct TFix {
      std::int64_t CmntId;
      QString Title;
      std::int64_t Type;
    };
    // All rows are copied out first, and the block ends the select before the loop below runs
    // events.
    std::vector<TRow> rows;
    {
      std::unique_ptr<TSqlRequest> req =
          db->Prepare(tlUtilBM::SqlRepo(QStringLiteral("SQL_FixNodeOwnerInfo")));
      while (req->Step2(true))
        rows.push_back({req->FVI(0), req->FVS(1), req->FVI(2), req->FVS(3), req->FVI(4)});
    }
    std::vector<TFix> fixes;
    // A kenbase that cannot be prepared is entered as null, so it is tried and logged once,
    // however many comments point to it.
    std::map<QString, TDocbaseBM*> modules;
    for (const TRow& row : rows) {
      auto it = modules.find(row.Guid);
      if (it == modules.end()) {
        TDocbaseBM* module = nullptr;
        try {
          module = gNotebaseBM->PrepDocbase(qvTypes::Create(row.Guid), true);
        } catch (const Exception& e) {
          logger().Error(QStringLiteral("Fix Comment Data: the kenbase %s cannot be prepared: %s"),
                         {row.Guid, e.Message()});
        }
        it = modules.emplace(row.Guid, module).first;
      }
      if (!it->second || !it->second->Docbase()) {
        ++FFixSkipped;
        logger().Warning(
            QStringLiteral("Fix Comment Data: comment %d skipped, its kenbase %s is not available"),
            {row.CmntId, row.Guid});
      } else {
        TqvGuard guard;
        TSqlRequest* title =
            it->second->Docbase()->PrepCachedReq(QStringLiteral("CRN_NodeTitle"), kNodeTitleSQL, &guard);
        title->BindArray({row.RowId});
        // A comment whose node is gone is neither corrected nor counted as skipped; it keeps its
        // stored name and type.
        if (title->Step2(true)) {
          const QString nodeTitle = title->FVS(0);
          // The type is the low byte of the attribute: 0x0205 gives 5.
          const std::int64_t nodeType = title->FVI(1) & 0xFF;
          // Only a comment whose name or type differs is written.
          if (nodeTitle != row.Name || nodeType != row.Type)
            fixes.push_back({row.CmntId, nodeTitle, nodeType});
        }
      }
      TqvProgressDialog::StepProgress();
      // Cancelling keeps the corrections found so far.
      if (TqvProgressDialog::Cancelled()) break;
    }

    // The answer is handed to the commit or the rollback, so that a transaction which was already
    // open is treated as such.
    const bool wasActive = db->SafeStartTx(false);
    try {
      // Inside the transaction, so that a failing update undoes this step as well.
      gNotebaseBM->MaintCmntPath();
      std::unique_ptr<TSqlRequest> update =
          db->Prepare(QStringLiteral("update TB_COMMENT set FC_NAME=?, FN_TYPE=? where FN_CMNTID =?"));
      for (const TFix& fix : fixes) update->ResetBindStep2({fix.Title, fix.Type, fix.CmntId}, 1, false);
      db->SafeCommitTx(wasActive);
    } catch (...) {
      db->SafeRollbackTx(wasActive);
      logger().Exc(std::current_exception(), QStringLiteral("TCommentESFrame.btnFixCmntDataClick"), {},
                   TqvLogLevel::llError);
      throw;
    }
  } catch (...) {
    // The same clean-up as after success: the dialog closes, the cached title statement is
    // released, and the list and the other frames read the comments again. The failure then goes
    // on to the caller.
    TqvProgressDialog::CloseDialog();
    gNotebaseBM->UnprepCachedReq(QStringLiteral("CRN_NodeTitle"));
    NeedReload();
    _NotifyCmntAltered();
    throw;
  }
  TqvProgressDialog::CloseDialog();
  gNotebaseBM->UnprepCachedReq(QStringLiteral("CRN_NodeTitle"));
  NeedReload();
  _NotifyCmntAltered();
  // Shown last, when the progress dialog is closed and the reload is already stamped.
  if (FFixSkipped > 0) qvExc::ShowWarningMsg(UIText(STR_CE_FixSkipped), {FFixSkipped});
}

void TCommentESFrame::HeaderClicked(int AColumn) {
  const TField* field = grdCmntList->Model()->ColumnField(AColumn);
  if (!field) return;
  QString order = field->FieldName();
  // The folder is calculated, so its column is ordered by the stored path it comes from.
  if (order == QStringLiteral("FC_FOLDER")) order = QStringLiteral("FC_PATH");
  // The other calculated columns have no stored value to order by.
  if (dstCmntList.DataStruct().FieldIndex(order) < 0) return;
  // Compared before FSortField is replaced: a second click on FC_NAME turns the order to
  // descending, and a click on another column starts ascending.
  FSortDesc = FSortField == order ? !FSortDesc : false;
  FSortField = order;
  dstCmntList.SetSortOrder(order + (FSortDesc ? QStringLiteral(" desc") : QString()));
  grdCmntList->horizontalHeader()->setSortIndicator(AColumn, FSortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
  // Rows are hidden by position, and the new order has put other comments there, so the filter
  // must run again.
  _ReFilterCmntList();
}

// False means that no menu is to be shown: there is no visible current comment, or its type is
// unknown.
bool TCommentESFrame::PrepareRowMenu() {
  if (!dstCmntList.Active() || !dstCmntList.CurrentRecord() || !RowShown(dstCmntList.CursorRow())) return false;
  const auto type = static_cast<TKenNodeType>(Cur(QStringLiteral("FN_TYPE")).AsInt64());
  if (type == ntUnknown) return false;
  // Each stays empty unless the type calls for it: a path for comments on files and folders, a
  // node for the types of IsMenuNodeType.
  QString path;
  TUniRowId node;
  if (TKenNodeTypeHelper::IsCmntPath(type)) path = Cur(QStringLiteral("FC_PATH")).AsString();
  if (IsMenuNodeType(type))
    node = TUniRowId::ValueOf(qvTypes::Create(Cur(QStringLiteral("FG_DBGUID")).AsString()),
                              Cur(QStringLiteral("FN_ROWID")).AsInt64(),
                              TUtilBM::BasicNodeExtra(Cur(QStringLiteral("FC_NAME")).AsString(), type));
  TUtilBM* util = TUtilBM::Instance();
  if (!util) return true;
  QAction* nodeSep = nullptr;
  QAction* fileSep = nullptr;
  for (QAction* a : ppmRow->actions()) {
    if (a->objectName() == QStringLiteral("sepNodeOper")) nodeSep = a;
    if (a->objectName() == QStringLiteral("sepFileOper")) fileSep = a;
  }
  util->AddBasicNodeOperItem(ppmRow, nodeSep, node, false);
  util->AddBasicFileOperItem(ppmRow, fileSep, path, type == ntCmntFolder, Handle(), {});
  return true;
}

// ---------------------------------------------------------------------------
// Messages

void TCommentESFrame::ProcAM_LabelSelected(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  qvExc::VerifyBeep(dstCmntList.Active() && dstCmntList.CurrentRecord() != nullptr);
  const QString id = QString::number(gm.PVI(QStringLiteral("LabelId")));
  QStringList ids = LabelIds(Cur(QStringLiteral("FC_LABEL")).AsString());
  // Selecting a label toggles it: with ";12;15;", label 15 leaves ";12;" and label 20 gives
  // ";12;15;20;". Removing the last one stores an empty text, not a lone semicolon.
  if (ids.contains(id))
    ids.removeAll(id);
  else
    ids << id;
  dstCmntList.Edit();
  dstCmntList.FieldByName(QStringLiteral("FC_LABEL"))
      .SetAsVariant(ids.isEmpty() ? TVariant(QString()) : TVariant(u';' + ids.join(u';') + u';'));
  // Posting changes the list only, since the driver's OnUpdateRecord reports an edited row as
  // done.
  dstCmntList.Post();
}

void TCommentESFrame::_RefreshRow(std::int64_t ACmntId) {
  const int row = dstCmntList.FindRow(kKey, TVariant(ACmntId));
  if (row < 0) return;
  // Refreshing needs the cursor on the row, so the current comment is remembered by key and found
  // again afterwards, even if the refreshed row has moved.
  const TVariant current = Cur(kKey);
  dstCmntList.SetRecNo(row + 1);
  try {
    dstCmntList.RefreshRecord();
  } catch (const Exception& e) {
    // A comment deleted meanwhile keeps its row until the next reload.
    logger().Warning(QStringLiteral("The comment %d could not be read again: %s"), {ACmntId, e.Message()});
  }
  if (!current.IsNullOrEmpty()) dstCmntList.Locate(kKey, current);
}

void TCommentESFrame::ProcAM_LabelAltered(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  // The message separates its ids by commas, whereas FC_LABEL uses semicolons; both are trimmed
  // before they are compared.
  QStringList altered = gm.PVS(QStringLiteral("LabelIds")).split(u',', Qt::SkipEmptyParts);
  for (QString& id : altered) id = id.trimmed();
  if (!dstCmntList.Active()) return;
  // The keys are collected first and the rows refreshed afterwards, because a refresh may move
  // rows while the loop still counts through them.
  std::vector<std::int64_t> hit;
  TField& labels = dstCmntList.FieldByName(QStringLiteral("FC_LABEL"));
  for (int r = 0; r < dstCmntList.ViewCount(); ++r) {
    const QStringList own = LabelIds(labels.ValueOf(dstCmntList.ViewRecord(r)).AsString());
    if (std::any_of(own.begin(), own.end(), [&](const QString& id) { return altered.contains(id); }))
      hit.push_back(dstCmntList.FieldByName(kKey).ValueOf(dstCmntList.ViewRecord(r)).AsInt64());
  }
  for (std::int64_t id : hit) _RefreshRow(id);
  if (!hit.empty()) _ReFilterCmntList();
}

void TCommentESFrame::ProcAM_LabelListChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  if (!dstCmntList.Active()) return;
  _RefreshRow(gm.PVI(QStringLiteral("CmntId")));
  // The comment's labels may have put it into or out of the chosen group.
  _ReFilterCmntList();
}

void tlCmntESFrm::RegisterSheet() {
  // Ties the sheet kind to this class, so it has to run before a sheet of that kind is asked for.
  TToolSheetFrame::ToolSheetClasses()[ntCommentMgmt] = &TESFrame::ClassOf<TCommentESFrame>;
}
