/*
 * Shows the attachments of one owner in a grid and lets the user add, edit, open, export, delete
 * and search for them. The rows come from TB_BLOB through a SQLite driver into a memory table, and
 * the grid's model shows that table; the table's cursor and the grid's current row are kept in
 * step in both directions. An owner and its docbase module have to be set before the list can be
 * read. Commands that wait for a dialog note the state beforehand and compare it afterwards,
 * because owner, row or connection can change meanwhile. When the connection goes, the list is
 * saved and closed, and its owner is remembered so that it can be read again from the new
 * connection.
 */
#include "tlAttFrm.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "bus/tlShellIntf.h"
#include "db/qvDbComm.h"
#include "db/qvMemTableEh.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlDocbaseBM.h"
#include "tlMetaRS.h"
#include "ui/qvDragDrop.h"
#include "ui/qvEhLib.h"
#include "values/qvTextDig.h"

using namespace tlAttFrm;

namespace {

const QString kTarget = QStringLiteral("AttachFrame");
const QString kKey = QStringLiteral("FN_BLOBID");
const QString kOrigSize = QStringLiteral("FN_ORIGSIZE");
const QString kPkgSize = QStringLiteral("FN_PKGSIZE");
const QString kOrigName = QStringLiteral("FC_ORIGNAME");
const QString kName = QStringLiteral("FC_TXT1");
const QString kRemark = QStringLiteral("FC_TXT2");
const QString kOrder = QStringLiteral("FN_INT4");
const QString kRatio = QStringLiteral("FF_COMPRATIO");

// The columns as the statements read them; the ratio, a calculated field, is shown after
// the size.
#define TL_ATT_COLUMNS "FN_BLOBID, FC_TXT1, FN_ORIGSIZE, FN_PKGSIZE, FC_TXT2, FC_ORIGNAME, FN_INT4"
// Rows with equal FN_INT4 are ordered by FN_BLOBID, so their order stays the same from one reading
// to the next.
const QString kSelectSQL = QStringLiteral("select " TL_ATT_COLUMNS
                                          " from TB_BLOB where FC_OWNER=:FC_OWNER order by FN_INT4, FN_BLOBID");
// Reads a single row by its key. It shares the column list with the select above, so both fill the
// same fields.
const QString kGetrecSQL = QStringLiteral("select " TL_ATT_COLUMNS " from TB_BLOB where FN_BLOBID=:FN_BLOBID");
#undef TL_ATT_COLUMNS
// Writes only the four fields a user can edit. The two sizes are left out, and _ShowFields makes
// them read-only to match.
const QString kUpdateSQL = QStringLiteral(
    "update TB_BLOB set FC_ORIGNAME=:FC_ORIGNAME, FN_INT4=:FN_INT4, FC_TXT1=:FC_TXT1, FC_TXT2=:FC_TXT2 "
    "where FN_BLOBID=:FN_BLOBID");
const QString kDeleteSQL = QStringLiteral("delete from tb_blob where fn_blobid=:FN_BLOBID");

// Shows the size as size text and the ratio with two decimals and a percent sign.
class TAttachDelegate final : public QStyledItemDelegate {
 public:
  TAttachDelegate(TqvMemTableModel* AModel, QObject* AParent) : QStyledItemDelegate(AParent), FModel(AModel) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override {
    // The base call fills in the ordinary display text, so it has to run before the text is
    // replaced below.
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    // The index carries the model's column, not the place on screen, so the lookup still holds
    // after _PlaceColumns has moved the ratio.
    const TField* f = FModel->ColumnField(AIndex.column());
    if (!f) return;
    if (f->FieldName() != kOrigSize && f->FieldName() != kRatio) return;
    // Takes the edit value, not the display text, because CellText needs the number itself to
    // format it.
    AOption->text = tlAttFrm::CellText(f->FieldName(), AIndex.data(Qt::EditRole));
    AOption->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
  }

 private:
  TqvMemTableModel* FModel;
};

}  // namespace

QString tlAttFrm::CellText(const QString& AFieldName, const QVariant& AValue) {
  if (AValue.isNull()) return {};
  if (AFieldName == kOrigSize) return TCU::GetSizeDesc(AValue.toLongLong());
  if (AFieldName == kRatio) return QString::number(AValue.toDouble(), 'f', 2) + u'%';
  return AValue.toString();
}

// Joins three search parts without a separator of its own: the name, the original size and the
// extension of the original file name. actSimilarExecute sends the result to the search frame.
QString tlAttFrm::SimilarFileCmd(const QString& AName, std::int64_t ASize, const QString& AOrigName) {
  return qvTextDig::GenSrchCmdPart(AName) + qvTextDig::GenSrchCmdPart(ASize) +
         qvTextDig::GenSrchCmdPart(TCU::GetExtWoDot(AOrigName, true));
}

// ---------------------------------------------------------------------------
// Creation

TAttachFrame::TAttachFrame(QWidget* AOwner) : TBaseFrame(AOwner) {
  setObjectName(QStringLiteral("AttachFrame"));
  setProperty("HelpContext", 11002);
  // The order matters: the controls bind the grid to the table, _Localize writes to the label and
  // actions that _CreateControls makes, and UpdateActions reads both the table and the actions.
  _PrepareTable();
  _CreateControls();
  _Localize();
  qvGenMsg::RegMsgTarget(kTarget, this);
  // This sends a message to kTarget, so it has to follow the registration above.
  ReRegDropTarget();
  UpdateActions();
}

TAttachFrame::~TAttachFrame() {
  QPointer<QObject> reg;
  // Another frame may have registered under the same name since, so the entry is removed only if
  // it still points to this one.
  if (qvGenMsg::FindMsgTarget(kTarget, reg) && reg == this) qvGenMsg::UnregMsgTarget(kTarget);
  // The model lets go of the table before the table goes.
  if (FModel) FModel->SetTable(nullptr);
  // The table owns the driver and is destroyed after this body, so the pointer is still valid
  // here.
  if (FDriver) FDriver->Reset();
}

void TAttachFrame::_PrepareTable() {
  FTable.Name = QStringLiteral("mtbAttach");
  auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
  // Kept as a plain pointer because ownership passes to the table below; it is valid only as long
  // as the table holds this driver.
  FDriver = driver.get();
  FDriver->KeyFields = kKey;
  FDriver->SetSelectSQL(kSelectSQL);
  FDriver->SetGetrecSQL(kGetrecSQL);
  FDriver->SetUpdateSQL(kUpdateSQL);
  FDriver->SetDeleteSQL(kDeleteSQL);
  // Reads FAttachOwner when the select is bound, not now. A change of owner therefore needs only
  // NeedBindSelectParam set again, not a new handler.
  FDriver->OnBindSelectParam = [this](TqvSQLiteDataDriverEh&, TSqlRequest& AReq) {
    AReq.BindArray({FAttachOwner});
  };
  FTable.SetOwnedDataDriver(std::move(driver));
  // The structure is fixed, so the table can be set up before any database is known.
  TMTDataStructEhHelper st(FTable.DataStruct());
  st.CreateIntField(kKey, false);
  st.CreateTextField(kName, fdtWideStringEh, 512);
  st.CreateIntField(kOrigSize, false);
  st.CreateIntField(kPkgSize, false);
  st.CreateTextField(kRemark, fdtWideStringEh, 512);
  st.CreateTextField(kOrigName, fdtWideStringEh, 256);
  st.CreateIntField(kOrder, false);
  // The packed size as a percentage of the original: 250 of 1000 gives 25.0, shown as "25.00%". A
  // missing or zero size gives null, which leaves the cell empty and avoids a division by zero.
  FTable.AddCalcField(kRatio, fdtFloatEh, [](const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
    const TVariant orig = ATable.FieldByName(kOrigSize).ValueOf(ARec);
    const TVariant pkg = ATable.FieldByName(kPkgSize).ValueOf(ARec);
    if (orig.IsNullOrEmpty() || pkg.IsNullOrEmpty() || orig.AsInt64() == 0 || pkg.AsInt64() == 0)
      return TVariant::Null();
    return TVariant(static_cast<double>(pkg.AsInt64()) / static_cast<double>(orig.AsInt64()) * 100.0);
  });
}

void TAttachFrame::_CreateControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  auto* header = new QWidget(this);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(2, 0, 0, 0);
  lblCaption = new QLabel(header);
  lblCaption->setObjectName(QStringLiteral("lblCaption"));
  tlbAttach = new QToolBar(header);
  tlbAttach->setObjectName(QStringLiteral("tlbAttach"));
  tlbAttach->setIconSize(QSize(16, 16));
  hl->addWidget(lblCaption);
  hl->addStretch(1);
  hl->addWidget(tlbAttach);
  lay->addWidget(header);

  // Makes a tool button's action from a member function. The handler runs inside RunGuarded,
  // because an exception must not travel through Qt's signal dispatch.
  const auto makeAction = [this](const char* AName, QStyle::StandardPixmap AIcon, auto AHandler) {
    auto* a = new QAction(style()->standardIcon(AIcon), QString(), this);
    a->setObjectName(QString::fromLatin1(AName));
    connect(a, &QAction::triggered, this, [this, AHandler] {
      qvExcBoundary::RunGuarded([this, AHandler] { (this->*AHandler)(); });
    });
    tlbAttach->addAction(a);
    // The frame holds the action as well as the tool bar, because IsShortCut looks through the
    // frame's own actions().
    addAction(a);
    return a;
  };
  actLoad = makeAction("actLoad", QStyle::SP_DialogOpenButton, &TAttachFrame::actLoadExecute);
  // The one action with a key: F3 works while the focus is in the frame or one of its children.
  // The path that actOpenExecute returns is not used here.
  actOpen = new QAction(style()->standardIcon(QStyle::SP_FileIcon), QString(), this);
  actOpen->setObjectName(QStringLiteral("actOpen"));
  actOpen->setShortcut(QKeySequence(Qt::Key_F3));
  actOpen->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(actOpen, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { actOpenExecute(); }); });
  tlbAttach->addAction(actOpen);
  addAction(actOpen);
  actSave = makeAction("actSave", QStyle::SP_DialogSaveButton, &TAttachFrame::actSaveExecute);
  actDelete = makeAction("actDelete", QStyle::SP_TrashIcon, &TAttachFrame::actDeleteExecute);
  actSimilar = makeAction("actSimilar", QStyle::SP_FileDialogContentsView, &TAttachFrame::actSimilarExecute);

  grdAttach = new TDBGridEh(this);
  grdAttach->setObjectName(QStringLiteral("grdAttach"));
  grdAttach->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdAttach->setSelectionMode(QAbstractItemView::SingleSelection);
  grdAttach->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  grdAttach->verticalHeader()->setDefaultSectionSize(grdAttach->fontMetrics().height() + 6);
  grdAttach->SetDataSet(&FTable);
  // The delegate and the connections below depend on this model, so it is fetched once the grid
  // has its data set.
  FModel = grdAttach->Model();
  grdAttach->setItemDelegate(new TAttachDelegate(FModel, grdAttach));
  lay->addWidget(grdAttach, 1);
  _RegDropTarget();

  // A reset clears the view's current index, so the column order, the current row and the state of
  // the commands are all set again from the table.
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
    _PlaceColumns();
    _ViewFromCursor();
    UpdateActions();
  });
  connect(FModel, &QAbstractItemModel::rowsRemoved, this, [this] {
    _ViewFromCursor();
    UpdateActions();
  });
  // A view gets a new selection model along with a new model, so this connection has to be made
  // after SetDataSet.
  connect(grdAttach->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { qvExcBoundary::RunGuarded([this] { _CursorFromView(); }); });
}

void TAttachFrame::_Localize() {
  lblCaption->setText(qvMls::UIText(STR_ATT_Caption));
  const std::pair<QAction*, int> hints[] = {{actLoad, STR_ATT_HintLoad},
                                            {actOpen, STR_ATT_HintOpen},
                                            {actSave, STR_ATT_HintSave},
                                            {actDelete, STR_ATT_HintDelete},
                                            {actSimilar, STR_ATT_HintSimilar}};
  for (const auto& [a, hint] : hints) {
    a->setText(qvMls::UIText(hint));
    a->setToolTip(a->text());
  }
  // Replaces the tool tip set in the loop with one that also names the key, as in "text (F3)".
  actOpen->setToolTip(actOpen->text() + QStringLiteral(" (") +
                      actOpen->shortcut().toString(QKeySequence::NativeText) + u')');
}

// Gives the fields their captions and access rules; _ReOpen calls it after each opening, while the
// controls are still disabled. The captions are passed as pairs of field name and text.
void TAttachFrame::_ShowFields() {
  TDataSetHelper(FTable).SetFieldCaption(
      {kName, qvMls::UIText(STR_ATT_Name), kOrigSize, qvMls::UIText(STR_ATT_Size), kRatio,
       qvMls::UIText(STR_ATT_CompRatio), kRemark, qvMls::UIText(STR_ATT_Remark), kOrigName,
       qvMls::UIText(STR_ATT_FileName), kOrder, qvMls::UIText(STR_ATT_Order)});
  // Hidden but still needed: CurBlobId reads the key, and the ratio is calculated from the packed
  // size.
  for (const QString& hidden : {kKey, kPkgSize}) {
    TField& f = FTable.FieldByName(hidden);
    f.SetVisible(false);
    f.SetReadOnly(true);
  }
  FTable.FieldByName(kOrigSize).SetReadOnly(true);
  FTable.FieldByName(kRatio).SetReadOnly(true);
}

void TAttachFrame::_PlaceColumns() {
  // The ratio stands right after the size; the header keeps the model's other columns.
  QHeaderView* h = grdAttach->horizontalHeader();
  int size = -1;
  int ratio = -1;
  for (int c = 0; c < FModel->columnCount(); ++c) {
    const TField* f = FModel->ColumnField(c);
    if (f && f->FieldName() == kOrigSize) size = c;
    if (f && f->FieldName() == kRatio) ratio = c;
  }
  // A model without these columns leaves an index at -1, and then there is nothing to move.
  if (size < 0 || ratio < 0) return;
  const int from = h->visualIndex(ratio);
  const int to = h->visualIndex(size) + 1;
  // When the ratio moves to the right, taking it out shifts the size one place left, hence the
  // minus one. With the ratio at 0 and the size at 3, "to" is 4 and the move goes to 3; with the
  // ratio at 6 and the size at 1, it goes to 2.
  if (from != to) h->moveSection(from, from < to ? to - 1 : to);
}

// ---------------------------------------------------------------------------
// Owner, opening and closing

void TAttachFrame::SetAttOwner(TDocbaseBM* ADocbaseBM, const QString& AttOwner) {
  // Choosing an owner cancels a re-reading that still waits for a reconnection. This method only
  // sets the source and the owner; the rows are not read until _ReOpen runs, as OpenAttach does.
  _StopAwaiting();
  // The signal is connected again only for a different module, so setting the same one twice does
  // not make the handler run twice.
  if (ADocbaseBM != FDocbaseBM) {
    QObject::disconnect(FDisconnecting);
    if (ADocbaseBM)
      FDisconnecting = connect(ADocbaseBM, &TDocbaseBM::Disconnecting, this, &TAttachFrame::_DocbaseDisconnecting);
  }
  FDocbaseBM = ADocbaseBM;
  FAttachOwner = AttOwner;
  FDriver->SetDatabase(ADocbaseBM ? ADocbaseBM->Docbase() : nullptr);
  // Without this the driver could go on with the previous owner's value in the select.
  FDriver->NeedBindSelectParam = true;
  UpdateActions();
}

void TAttachFrame::OpenAttach(TDocbaseBM* ADocbaseBM, const QString& AttOwner) {
  SetAttOwner(ADocbaseBM, AttOwner);
  _ReOpen();
}

// Reads the whole list again for the current owner. Without a module or database it throws before
// the table is touched.
void TAttachFrame::_ReOpen() {
  qvExc::Verify(FDocbaseBM && FDocbaseBM->Docbase(), QStringLiteral("FDocbaseBM is nil!"));
  FTable.DisableControls();
  // DisableControls needs its EnableControls on the failing path too, or the grid would stay cut
  // off from the table.
  try {
    FTable.Close();
    FTable.DestroyTable();
    FDriver->RestartReading();
    FDriver->NeedBindSelectParam = true;
    // The frame's own flag is handed to the table at each opening, so a state set while the list
    // was closed still takes effect.
    FTable.ReadOnly = FReadOnly;
    FTable.Open();
    _ShowFields();
  } catch (...) {
    FTable.EnableControls();
    throw;
  }
  FTable.EnableControls();
  UpdateActions();
}

// Posts whatever edit is pending; a closed list has nothing to save.
void TAttachFrame::SaveAttach() {
  if (!FTable.Active()) return;
  // An open cell editor hands its text over first, then the record is posted.
  qvEhLib::SafeUpdateData(grdAttach);
  FTable.CheckBrowseMode();
}

// Does not post a pending edit: a caller that wants to keep it calls SaveAttach first. The table
// and the driver's statements go before the database is taken from the driver.
void TAttachFrame::CloseAttach() {
  _StopAwaiting();
  QObject::disconnect(FDisconnecting);
  FTable.DestroyTable();
  // The select is finalised: no statement of the frame outlives the owner's connection.
  FDriver->Reset();
  FDriver->SetDatabase(nullptr);
  FDocbaseBM = nullptr;
  FAttachOwner.clear();
  UpdateActions();
}

// Runs while the old connection is still going away, which is the last chance to post an edit to
// it.
void TAttachFrame::_DocbaseDisconnecting() {
  // The rows and statements of the list belong to the connection that goes now (a kenbase
  // update gives the module a new one): nothing of them may be used afterwards.
  try {
    // A failed save is logged and not passed on, so the list is closed in any case.
    SaveAttach();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TAttachFrame: pending edit lost at disconnect"), {});
  }
  // Both are copied first because CloseAttach clears them.
  TDocbaseBM* const docbase = FDocbaseBM.data();
  const QString owner = FAttachOwner;
  CloseAttach();
  // A kenbase update gives the same module a new connection to the same file: the list of
  // the owner shown is read again from there.
  if (!docbase) return;
  // Set only after CloseAttach, which calls _StopAwaiting and would wipe these values again.
  FAwaitDocbaseBM = docbase;
  FAwaitOwner = owner;
  FReconnected = connect(docbase, &TDocbaseBM::Reconnected, this, &TAttachFrame::_DocbaseReconnected);
}

void TAttachFrame::_DocbaseReconnected() {
  // Copied before _StopAwaiting clears them. That call also drops the connection, so one
  // disconnect leads to at most one re-reading.
  TDocbaseBM* const docbase = FAwaitDocbaseBM.data();
  const QString owner = FAwaitOwner;
  _StopAwaiting();
  // The module may have been destroyed meanwhile or may have come back without a database; the
  // list then stays closed.
  if (!docbase || !docbase->Docbase()) return;
  // The reconnection itself stands whatever the list does: a failed read leaves it closed.
  try {
    OpenAttach(docbase, owner);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TAttachFrame: list not read again after reconnect"), {});
    CloseAttach();
  }
}

// Can be called when nothing is awaited: disconnecting an empty connection does nothing.
void TAttachFrame::_StopAwaiting() {
  QObject::disconnect(FReconnected);
  FAwaitDocbaseBM = nullptr;
  FAwaitOwner.clear();
}

// An edit in progress is cancelled, not posted, whichever way the flag changes. A caller that
// wants to keep it has to call SaveAttach first.
void TAttachFrame::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
  if (FTable.Editing()) FTable.Cancel();
  FTable.ReadOnly = AValue;
  UpdateActions();
}

// ---------------------------------------------------------------------------
// Cursor and commands' state

std::int64_t TAttachFrame::CurBlobId() const {
  // Returns 0 when there is no stored row to act on: the list is closed or empty, or a new record
  // is being inserted. The commands treat 0 as "no row".
  const TVariant v = _CurValue(kKey);
  return v.IsNullOrEmpty() ? 0 : v.AsInt64();
}

// A snapshot of what a command relies on: module, database, owner, row and read-only flag. It is
// taken before a dialog and given to _VerifyUnchanged afterwards.
TAttachFrame::TCmdState TAttachFrame::_CmdState() const {
  return {FDocbaseBM.data(), FDocbaseBM ? FDocbaseBM->Docbase() : nullptr, FAttachOwner, CurBlobId(), FReadOnly};
}

// Throws unless the list is still open on the same module, database and owner. AWithRow also
// demands the same current row, and AWrites that the list is not read-only now. Adding checks only
// the second, exporting only the first, deleting both.
void TAttachFrame::_VerifyUnchanged(const TCmdState& ABefore, bool AWithRow, bool AWrites) const {
  const TCmdState now = _CmdState();
  qvExc::VerifyBeep(now.DocbaseBM && now.Database && FTable.Active() && now.DocbaseBM == ABefore.DocbaseBM &&
                    now.Database == ABefore.Database && now.Owner == ABefore.Owner &&
                    (!AWithRow || now.BlobId == ABefore.BlobId) && (!AWrites || !now.ReadOnly));
}

TVariant TAttachFrame::_CurValue(const QString& AField) const {
  // A record being inserted counts as no row, so no command works on values that are not stored
  // yet.
  if (!FTable.Active() || !FTable.CurrentRecord() || FTable.State() == dsInsert) return TVariant::Null();
  return FTable.FieldByName(AField).ValueOf(*FTable.CurrentRecord());
}

// Takes the row selected in the grid over to the table. Stopping when both are already on the same
// row ends the round trip that _ViewFromCursor starts.
void TAttachFrame::_CursorFromView() {
  const QModelIndex cur = grdAttach->currentIndex();
  if (!FTable.Active() || !cur.isValid() || FTable.CursorRow() == cur.row()) {
    UpdateActions();
    return;
  }
  // Record numbers start at 1 and view rows at 0, so view row 0 is record 1.
  FTable.SetRecNo(cur.row() + 1);
  UpdateActions();
}

// The opposite direction: puts the grid on the table's row. Nothing happens while the list is
// closed or when the cursor lies outside the model's rows.
void TAttachFrame::_ViewFromCursor() {
  const int row = FTable.Active() ? FTable.CursorRow() : -1;
  if (row < 0 || row >= FModel->rowCount()) return;
  // Keeps the current column; an invalid index has column -1, which becomes 0.
  const int col = std::max(0, grdAttach->currentIndex().column());
  const QModelIndex target = FModel->index(row, col);
  if (grdAttach->currentIndex() != target)
    grdAttach->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
}

// Loading needs an open list, opening and exporting also need a stored row, and deleting needs a
// list that may be changed. The handlers check their conditions again, because this state is only
// as fresh as the last call.
void TAttachFrame::UpdateActions() {
  const bool open = FTable.Active() && FDocbaseBM;
  const bool row = open && CurBlobId() != 0;
  actLoad->setEnabled(open && !FReadOnly);
  actOpen->setEnabled(row);
  actSave->setEnabled(row);
  actDelete->setEnabled(row && !FReadOnly && FTable.CanModify());
  actSimilar->setEnabled(row);
}

// Triggers the enabled action whose key matches the pressed one exactly, and returns true if there
// was one. The states are refreshed first, so that an outdated one neither blocks nor allows a
// command.
bool TAttachFrame::IsShortCut(QKeyEvent* AKey) {
  if (!AKey) return false;
  UpdateActions();
  const QKeySequence pressed(AKey->keyCombination());
  for (QAction* a : actions()) {
    if (!a->isEnabled() || a->shortcut().isEmpty() || a->shortcut() != pressed) continue;
    a->trigger();
    return true;
  }
  return false;
}

void TAttachFrame::SetFocus() {
  if (grdAttach->isEnabled() && grdAttach->isVisible() && grdAttach->focusPolicy() != Qt::NoFocus)
    grdAttach->setFocus();
  else
    QWidget::setFocus();
}

// ---------------------------------------------------------------------------
// Adding

void TAttachFrame::AddAttach(const QStringList& AFiles) {
  // Both the load command and a drop end here. The module and the right to alter are checked
  // before anything is stored.
  qvExc::Verify(FDocbaseBM && FDocbaseBM->Docbase(), QStringLiteral("FDocbaseBM is nil!"));
  FDocbaseBM->CheckPriv(TDocbasePriv::dpAlter, true);
  // The list shows what is stored also when a file in the middle failed.
  try {
    FDocbaseBM->NewAttachments(FAttachOwner, AFiles);
  } catch (...) {
    _ReOpen();
    throw;
  }
  _ReOpen();
  // Goes to the end of the list in the order of the select; an empty list has no last row.
  if (FTable.RecordCount() > 0) FTable.Last();
  _ViewFromCursor();
  UpdateActions();
}

void TAttachFrame::actLoadExecute() {
  qvExc::VerifyBeep(!FReadOnly && FTable.Active() && FDocbaseBM);
  QStringList files;
  // The file dialog runs an event loop, in which the frame can be given another owner or lose its
  // connection.
  const TCmdState before = _CmdState();
  if (!qvDesktopSvc::Desktop().SelectFiles(files, TCU::QtFileFilter(qvMls::UIText(STR_AllFilesFilter)), QString()))
    return;
  // The current row may differ, since adding does not depend on it, but the list must not have
  // become read-only.
  _VerifyUnchanged(before, false, true);
  AddAttach(files);
}

// ---------------------------------------------------------------------------
// Opening, exporting, deleting, searching

QString TAttachFrame::actOpenExecute() {
  // Unpacks the current attachment and has the desktop open it. The result is the path of the
  // file, or an empty text when the user leaves the save dialog.
  const std::int64_t blob = CurBlobId();
  qvExc::VerifyBeep(blob != 0 && FDocbaseBM && FDocbaseBM->Docbase());
  // A stored name may hold folders or leading dots: only its last element names the file.
  const QString name = TCU::StoredBaseName(_CurValue(kOrigName).AsString());
  QString file;
  // Without a usable stored name the user chooses the file; otherwise a temporary file is made
  // from the name.
  if (name.isEmpty()) {
    const TCmdState before = _CmdState();
    if (!qvDesktopSvc::Desktop().SelectSaveFile(file, TCU::QtFileFilter(qvMls::UIText(STR_ATT_SaveFilter)),
                                                QString(), QString(), QString(), QString()))
      return {};
    _VerifyUnchanged(before, true, false);
    _ExportTo(blob, file);
  } else {
    file = TCU::GetExtTempFile(name);
    try {
      qvBlobRW::BlobToFile(*FDocbaseBM->Docbase(), static_cast<TRowId>(blob), file, QByteArray(), nullptr, upmBoth);
    } catch (...) {
      // No half-written plain copy is left behind.
      QFile::remove(file);
      throw;
    }
  }
  IDesktopServices& desktop = qvDesktopSvc::Desktop();
  // The unpacked file is not removed here, because the program it is opened in still has to read
  // it.
  if (!desktop.OpenFile(file)) {
    const QString error = desktop.LastError().Text;
    logger().Warning(QStringLiteral("ShellExec open file fail!,origin error message: %s"), {error});
    qvExc::PromptCheckLog(qvMls::UIText(STR_OperationFailed), error, true);
  }
  return file;
}

void TAttachFrame::actSaveExecute() {
  // The id is read before the dialog and used after it; the check in between makes sure that it
  // still belongs to the current row.
  const std::int64_t blob = CurBlobId();
  qvExc::VerifyBeep(blob != 0 && FDocbaseBM && FDocbaseBM->Docbase());
  QString file;
  const TCmdState before = _CmdState();
  if (!qvDesktopSvc::Desktop().SelectSaveFile(file, TCU::QtFileFilter(qvMls::UIText(STR_ATT_SaveFilter)), QString(),
                                              TCU::StoredBaseName(_CurValue(kOrigName).AsString()), QString(),
                                              QString()))
    return;
  _VerifyUnchanged(before, true, false);
  _ExportTo(blob, file);
}

// Callers must have made sure that the module and its database exist, since both are dereferenced
// here.
void TAttachFrame::_ExportTo(std::int64_t ABlobId, const QString& AFile) {
  // Unpacked into the private folder first (removed at the guard's end): the chosen file
  // is replaced only by a complete copy.
  TqvGuard guard;
  const QString staged = TCU::GetTempFile(AFile, &guard);
  qvBlobRW::BlobToFile(*FDocbaseBM->Docbase(), static_cast<TRowId>(ABlobId), staged, QByteArray(), nullptr,
                       upmBoth);
  TCU::CopyFileOver(staged, AFile);
}

void TAttachFrame::actDeleteExecute() {
  qvExc::VerifyBeep(CurBlobId() != 0 && !FReadOnly && FTable.CanModify());
  const TCmdState before = _CmdState();
  // The deletion goes on once this returns, so a refusal can stop it only by throwing.
  qvDbComm::ConfirmDelete(true);
  _VerifyUnchanged(before, true, true);
  // CanModify is not part of the snapshot, so it is asked again after the dialog.
  qvExc::VerifyBeep(FTable.CanModify());
  FTable.Delete();
  _ViewFromCursor();
  UpdateActions();
}

void TAttachFrame::actSimilarExecute() {
  qvExc::VerifyBeep(CurBlobId() != 0);
  const QString cmd =
      SimilarFileCmd(_CurValue(kName).AsString(), _CurValue(kOrigSize).AsInt64(), _CurValue(kOrigName).AsString());
  // The first message asks the main form to show the search pane and give it the focus; the second
  // hands the search frame its type and command.
  TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_ShowNavFrm,
                            {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {static_cast<int>(navKenSrch), QString(), true}, true);
  TGenMessage::DonateGenMsg(QStringLiteral("SearchFrame"), AM_SetSrchCfg,
                            {QStringLiteral("SrchType"), QStringLiteral("SrchCmd")}, {kSrchSimilarFile, cmd}, true,
                            500);
}

// ---------------------------------------------------------------------------
// Dropped files

void TAttachFrame::ReRegDropTarget() { qvGenMsg::DeliverMsg(kTarget, AM_ReRegDropTarget, 0, 0, true, 500); }

// Receives the message that ReRegDropTarget sends to this frame's own target.
void TAttachFrame::ProcAM_ReRegDropTarget(TMessage&) { _RegDropTarget(); }

void TAttachFrame::_RegDropTarget() {
  // Qt keeps a widget's drop registration when its window is docked or floated; this only
  // makes sure the grid takes drops and this frame sees them.
  QWidget* vp = grdAttach->viewport();
  // This method runs more than once, so the filter is taken off before it is installed again. Drag
  // events reach a scroll area's viewport, which is why the filter sits there and not on the grid.
  vp->removeEventFilter(this);
  grdAttach->setAcceptDrops(true);
  vp->setAcceptDrops(true);
  vp->installEventFilter(this);
}

// The same conditions under which UpdateActions enables actLoad, so files can be dropped exactly
// when they could be loaded.
bool TAttachFrame::_AcceptsDrop() const { return !FReadOnly && FDocbaseBM && FTable.Active(); }

bool TAttachFrame::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched != grdAttach->viewport()) return TBaseFrame::eventFilter(AWatched, AEvent);
  switch (AEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Drag enter and drag move events both derive from QDropEvent, so one cast serves the two
      // cases.
      auto* e = static_cast<QDropEvent*>(AEvent);
      QStringList files;
      if (_AcceptsDrop() && TDnDUtils::GetFilesFromDataObject(e->mimeData(), files)) {
        // Tells the source that the files are copied, so it has no reason to remove its originals
        // as after a move.
        e->setDropAction(Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      // Returning true keeps the event from the grid's own drag handling, also when the drag is
      // refused.
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(AEvent);
      QStringList files;
      // Asked again at the drop, because the list may have been closed or made read-only since the
      // last move.
      if (!_AcceptsDrop() || !TDnDUtils::GetFilesFromDataObject(e->mimeData(), files)) {
        e->ignore();
        return true;
      }
      e->setDropAction(Qt::CopyAction);
      e->accept();
      // The guard keeps an exception from AddAttach from leaving the event filter and passing
      // through Qt's event loop.
      qvExcBoundary::RunGuarded([this, files] { AddAttach(files); });
      return true;
    }
    default:
      return TBaseFrame::eventFilter(AWatched, AEvent);
  }
}
