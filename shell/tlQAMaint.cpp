/*
 * Runs a dialog that edits the groups and the items of TB_QAITEM, two kinds of row in one table,
 * on two pages with a grid and an in-memory table each. _SwitchFocus is the path between the
 * pages: it settles the pending edit, opens the table of the new page and makes it the focus, on
 * which the toolbar commands then act. Group changes set FItemNeedReload, and the items are read
 * again when their page is next entered. FShownPage holds the last page entered successfully, so a
 * refused or failed switch can go back to it. Closing the dialog also needs the pending edit
 * settled first.
 */
#include "tlQAMaint.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"
#include "tlNavFrame.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlUniRowId.h"
#include "ui/qvEhLib.h"
#include "ui/qvTB2K.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

using qvMls::UIText;

const QString kKey = QStringLiteral("FN_QAIID");
const QString kGroupOf = QStringLiteral("FN_QAGID");
const QString kName = QStringLiteral("FC_NAME");
const QString kOrder = QStringLiteral("FF_SIBORD");
// Not a column of its own: kItemSelect makes it from the group's FF_SIBORD, and kItemUpdate does
// not write it. Setting it on an item changes the sorting in memory and nothing in the database.
const QString kGroupOrder = QStringLiteral("FF_SIBORD_GRP");

// The groups: the rows with FN_QAGID 0.
const char kGroupSelect[] =
    "select FN_QAIID, FN_QAGID, FC_NAME, FF_SIBORD, FC_REMARK from TB_QAITEM where FN_QAGID = 0 order by FF_SIBORD";
const char kGroupInsert[] =
    "insert into TB_QAITEM (FN_QAIID, FN_QAGID, FC_NAME, FF_SIBORD, FC_REMARK) "
    "values (:FN_QAIID, :FN_QAGID, :FC_NAME, :FF_SIBORD, :FC_REMARK)";
// FN_QAGID is left out, so an edited group keeps its 0 and stays a group.
const char kGroupUpdate[] =
    "update TB_QAITEM set FC_NAME = :FC_NAME, FF_SIBORD = :FF_SIBORD, FC_REMARK = :FC_REMARK where FN_QAIID = :FN_QAIID";
const char kDeleteRow[] = "delete from TB_QAITEM where FN_QAIID = :FN_QAIID";

// The items with their group's order and their database's name. The group is joined
// outside: an item whose group row is missing keeps its row (ordered after every
// group), so it can still be moved or deleted.
const char kItemSelect[] =
    "select i.FN_QAIID, i.FN_QAGID, i.FC_NAME, i.FG_REFDBGUID, "
    "coalesce(d.FC_NAME, d.FC_NAME2, i.FG_REFDBGUID) as FC_DBNAME, i.FN_REFNODEID, i.FC_REMARK, "
    "coalesce(g.FF_SIBORD, 2147483647) as FF_SIBORD_GRP, i.FF_SIBORD "
    "from TB_QAITEM i "
    "left join TB_QAITEM g on g.FN_QAIID = i.FN_QAGID and g.FN_QAGID = 0 "
    "left join TB_DBSMRY d on d.FG_DBGUID = i.FG_REFDBGUID "
    "where i.FN_QAGID is not 0 "
    "order by FF_SIBORD_GRP, i.FF_SIBORD";
// The reference to the database and node is not written: an item can be renamed, moved and
// reordered here, but not pointed at another node.
const char kItemUpdate[] =
    "update TB_QAITEM set FN_QAGID = :FN_QAGID, FC_NAME = :FC_NAME, FC_REMARK = :FC_REMARK, FF_SIBORD = :FF_SIBORD "
    "where FN_QAIID = :FN_QAIID";
// The pick list of the items' group column: id to name.
const char kGroupPickList[] = "select FN_QAIID,FC_NAME from TB_QAITEM where FN_QAGID = 0 order by FF_SIBORD";

/// A table written back to TB_QAITEM through a data driver on ADb that it owns.
std::unique_ptr<TMemTableEh> NewTable(TSqlDatabase* ADb, const QString& AName, const char* ASelect,
                                      const char* AInsert, const char* AUpdate, TqvSQLiteDataDriverEh*& ADriver) {
  auto table = std::make_unique<TMemTableEh>();
  table->Name = AName;
  auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
  driver->SetDatabase(ADb);
  driver->KeyFields = kKey;
  driver->SetSelectSQL(QString::fromLatin1(ASelect));
  // The items pass null and get an empty insert statement, since this dialog does not create them.
  driver->SetInsertSQL(AInsert ? QString::fromLatin1(AInsert) : QString());
  driver->SetUpdateSQL(QString::fromLatin1(AUpdate));
  driver->SetDeleteSQL(QString::fromLatin1(kDeleteRow));
  // Taken before the move, which empties the unique_ptr. The caller's pointer is borrowed and is
  // valid only while the table keeps this driver.
  ADriver = driver.get();
  table->SetOwnedDataDriver(std::move(driver));
  return table;
}

/// Keeps the table's cursor on the grid's current row.
void FollowGrid(TDBGridEh* AGrid, TMemTableEh* ATable, const std::function<void()>& AAfter) {
  QObject::connect(AGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, AGrid,
                   [ATable, AAfter](const QModelIndex& ACurrent) {
                     qvExcBoundary::RunGuarded([&] {
                       // Grid rows count from 0 and record numbers from 1, so grid row 4 becomes
                       // SetRecNo(5). A row beyond ViewCount is ignored, as the grid can briefly
                       // be ahead of the table, and a cursor already in place is not moved again.
                       if (ACurrent.isValid() && ATable->Active() && ATable->CursorRow() != ACurrent.row() &&
                           ACurrent.row() < ATable->ViewCount())
                         ATable->SetRecNo(ACurrent.row() + 1);
                       // Runs for an invalid index too, so the commands are also refreshed when
                       // the grid loses its current row.
                       AAfter();
                     });
                   });
}

}  // namespace

// Hears the items' field changes: a new group brings its order along.
class TQAMaintFm::TItemLink final : public TDataLinkEh {
 public:
  explicit TItemLink(TQAMaintFm* AForm) : FForm(AForm) {}
  void RecordChanged(TField* AField) override {
    // A null AField names no field and is passed over; changes of other fields do not touch the
    // group order.
    if (AField && AField->FieldName().compare(kGroupOf, Qt::CaseInsensitive) == 0) FForm->_ItemGroupChanged();
  }

 private:
  TQAMaintFm* FForm;
};

TQAMaintFm::TQAMaintFm(QWidget* AOwner, void* P2, void* P3) : TDBQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("QAMaintFm"));
  setWindowTitle(UIText(STR_QAM_Caption));
  resize(720, 460);
  TSqlDatabase* db = gsvc.MainDB();  // raises "FMainDB is nil!" without a notebase

  // ---- Data.
  FGroup = NewTable(db, QStringLiteral("datGroup"), kGroupSelect, kGroupInsert, kGroupUpdate, FGroupDriver);
  FGroup->SetSortOrder(kOrder);
  FGroup->OnNewRecord = [](TMemTableEh& ADs) {
    TMemTableEhHelper h(ADs);
    // The 0 makes the new row a group. With another value kGroupSelect would not find it at the
    // next read, and the row would count as an item.
    h.FN(kGroupOf).SetAsVariant(TVariant(0));
    h.FN(kOrder).SetAsVariant(TVariant(h.GetNewRecSibOrd()));
  };
  FGroup->BeforePost = [](TMemTableEh& ADs) {
    TMemTableEhHelper h(ADs);
    // The name is checked for being filled in before it is compared with the other groups' names.
    h.RequiredCheck(kName, {}, true, true);
    h.DupFldValueCheck(kName, {}, true, true);
  };
  // The items show their group's name and sort by its order, so a posted group makes the rows and
  // the pick list out of date. They are not read here but on the next switch to the items page.
  FGroup->AfterPost = [this](TMemTableEh&) { FItemNeedReload = true; };

  FOftenItem = NewTable(db, QStringLiteral("datOftenItem"), kItemSelect, nullptr, kItemUpdate, FItemDriver);
  // Same order as the select, kept in memory so that edited rows sort too. An item with group
  // order 1 and own order 9 comes before one with 2 and 1.
  FOftenItem->SetSortOrder(kGroupOrder + u';' + kOrder);
  // Unlike groups, items have no duplicate check here, so two of them may carry the same name.
  FOftenItem->BeforePost = [](TMemTableEh& ADs) { TDataSetHelper(ADs).RequiredCheck(kName, {}, true, true); };
  FItemLink = std::make_unique<TItemLink>(this);
  FItemLink->SetDataSet(FOftenItem.get());

  dsGroup = new TDataSource(this, FGroup.get());
  dsOftenItem = new TDataSource(this, FOftenItem.get());

  // ---- Commands.
  auto newAction = [this](const char* AName, const QString& ACaption, const std::function<void()>& AProc) {
    auto* a = new QAction(ACaption, this);
    a->setObjectName(QString::fromLatin1(AName));
    // Exceptions must not leave a slot through Qt's signal dispatch; RunGuarded is the boundary
    // for commands that stop by raising.
    connect(a, &QAction::triggered, this, [AProc] { qvExcBoundary::RunGuarded(AProc); });
    return a;
  };
  actClose = newAction("actClose", UIText(STR_QAM_Close), [this] { close(); });
  actLocate = newAction("actLocate", UIText(STR_LocateNode), [this] { LocateItem(); });
  actDelPrtQai = newAction("actDelPrtQai", UIText(STR_QA_DeleteItem), [this] { DataAlter(amDelete); });

  // ---- Controls.
  auto* layout = new QVBoxLayout(this);
  navMain = new QToolBar(this);
  navMain->setObjectName(QStringLiteral("navMain"));
  auto navButton = [this](const char* AName, const QString& AHint, QStyle::StandardPixmap AIcon, TDataAlterMode AMode) {
    QAction* a = navMain->addAction(style()->standardIcon(AIcon), AHint);
    a->setObjectName(QString::fromLatin1(AName));
    a->setToolTip(AHint);
    connect(a, &QAction::triggered, this, [this, AMode] { qvExcBoundary::RunGuarded([&] { DataAlter(AMode); }); });
    return a;
  };
  nbInsert = navButton("nbInsert", UIText(STR_QAM_NavAdd), QStyle::SP_FileDialogNewFolder, amInsert);
  nbDelete = navButton("nbDelete", UIText(STR_QAM_NavDelete), QStyle::SP_TrashIcon, amDelete);
  nbPost = navButton("nbPost", UIText(STR_QAM_NavSave), QStyle::SP_DialogApplyButton, amPost);
  nbCancel = navButton("nbCancel", UIText(STR_QAM_NavCancel), QStyle::SP_DialogCancelButton, amCancel);
  layout->addWidget(navMain);

  pgcMain = new QTabWidget(this);
  pgcMain->setObjectName(QStringLiteral("pgcMain"));
  grdGroup = new TDBGridEh(pgcMain);
  grdGroup->setObjectName(QStringLiteral("grdGroup"));
  grdOftenItem = new TDBGridEh(pgcMain);
  grdOftenItem->setObjectName(QStringLiteral("grdOftenItem"));
  pgcMain->addTab(grdGroup, UIText(STR_QAM_GroupPage));
  pgcMain->addTab(grdOftenItem, UIText(STR_QAM_ItemPage));
  layout->addWidget(pgcMain, 1);
  // This column has to exist before the items are first opened: _RebuildGroupPickList looks it up
  // by name and asserts that it is there.
  grdOftenItem->AddColumn(kGroupOf);
  grdGroup->SetDataSet(FGroup.get());
  grdOftenItem->SetDataSet(FOftenItem.get());
  FollowGrid(grdGroup, FGroup.get(), [this] { UpdateActions(); });
  FollowGrid(grdOftenItem, FOftenItem.get(), [this] { UpdateActions(); });
  connect(grdOftenItem, &QAbstractItemView::doubleClicked, this, [this] {
    // Goes through the action, so a double click meets the same enabled state and exception
    // boundary as the button and the menu.
    if (actLocate->isEnabled()) actLocate->trigger();
  });

  ppmOftenItem = new QMenu(grdOftenItem);
  ppmOftenItem->setObjectName(QStringLiteral("ppmOftenItem"));
  ppmOftenItem->addAction(actDelPrtQai);
  ppmOftenItem->addAction(actLocate);
  // The separator is kept because PrepItemPopup hands it to AddAncestorItem as the place in the
  // menu where the ancestors belong.
  sepAncestor = qvTB2K::AddSepItem(ppmOftenItem, UIText(STR_GoToAncestor));
  connect(ppmOftenItem, &QMenu::aboutToShow, this, [this] { qvExcBoundary::RunGuarded([this] { PrepItemPopup(); }); });
  grdOftenItem->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grdOftenItem, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { ppmOftenItem->popup(grdOftenItem->viewport()->mapToGlobal(APos)); });

  auto* buttons = new QHBoxLayout;
  btnLocate = new QPushButton(actLocate->text(), this);
  btnLocate->setObjectName(QStringLiteral("btnLocate"));
  btnClose = new QPushButton(actClose->text(), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  connect(btnLocate, &QPushButton::clicked, actLocate, &QAction::trigger);
  connect(btnClose, &QPushButton::clicked, actClose, &QAction::trigger);
  // UpdateActions sets the action alone and the button follows from here. Both start enabled, so
  // passing on the changes is enough, provided this is connected before the first _SwitchFocus.
  connect(actLocate, &QAction::changed, btnLocate, [this] { btnLocate->setEnabled(actLocate->isEnabled()); });
  buttons->addWidget(btnLocate);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  // The items page is the one shown first.
  FPaging = true;
  pgcMain->setCurrentIndex(pgOftenItem);
  FPaging = false;
  // Called directly because currentChanged is not connected yet. It runs without a guard, so a
  // failure to read the items leaves the constructor instead of showing an empty dialog.
  _SwitchFocus(pgOftenItem);
  connect(pgcMain, &QTabWidget::currentChanged, this, &TQAMaintFm::_PageChanged);
}

TQAMaintFm::~TQAMaintFm() {
  // The views and the form let go of the tables before the tables go.
  SetFocusSource(nullptr);
  grdGroup->SetDataSet(nullptr);
  grdOftenItem->SetDataSet(nullptr);
  FItemLink->SetDataSet(nullptr);
}

// ---------------------------------------------------------------------------
// Pages and focus

void TQAMaintFm::ShowPage(TPage APage) {
  // The index change raises currentChanged, so a switch from code goes through the same saving as
  // a click on the tab and can be refused as well.
  pgcMain->setCurrentIndex(APage);
}

void TQAMaintFm::_PageChanged(int AIndex) {
  // Set while the code itself moves the tab. Without it, moving back after a refusal would start
  // another switch and try to settle the same edit again.
  if (FPaging) return;
  bool switched = false;
  qvExcBoundary::RunGuarded([&] { switched = _SwitchFocus(AIndex); });
  // The tab has already moved when the signal arrives, so a refusal or an exception means putting
  // it back. With a negative FShownPage there is no page to return to.
  if (switched || FShownPage < 0) return;
  // Kept: the page of the pending edit shows again.
  FPaging = true;
  pgcMain->setCurrentIndex(FShownPage);
  FPaging = false;
}

bool TQAMaintFm::_SaveForCont() {
  TMemTableEh* ds = FocusDataSet();
  // True means the caller may go on; without a focused table there is nothing to settle.
  if (!ds) return true;
  // A value typed into an open cell belongs to the pending edit.
  TDBGridEh* grid = ds == FGroup.get() ? grdGroup : grdOftenItem;
  grid->CommitEditor();
  return TDataSetHelper(*ds).SaveForCont(true);
}

bool TQAMaintFm::_SwitchFocus(int APage) {
  // Must come before SetFocusSource, because _SaveForCont works on the table that has the focus,
  // which is still that of the page being left.
  if (!_SaveForCont()) return false;
  if (APage == pgGroup) {
    _OpenGroups();
    SetFocusSource(dsGroup);
  } else {
    // Closing is what forces the new read, as an open table is left alone below. Without a group
    // change the items keep their rows and cursor when the user returns to the page.
    if (FItemNeedReload && FOftenItem->Active()) FOftenItem->Close();
    if (!FOftenItem->Active()) {
      _OpenItems();
      _RebuildGroupPickList();
      // Cleared last: if the read or the pick list raises, the flag stays set and the next switch
      // tries again.
      FItemNeedReload = false;
    }
    SetFocusSource(dsOftenItem);
  }
  // Set after everything that can fail in opening the page, so after an exception it still names
  // the previous one, to which _PageChanged returns.
  FShownPage = APage;
  UpdateActions();
  return true;
}

void TQAMaintFm::_OpenGroups() {
  // Groups are read once, since their edits pass through this very table. _ItemGroupChanged may
  // also get here before the groups page was ever shown.
  if (FGroup->Active()) return;
  FGroup->Open();
  TDataSetHelper(*FGroup).SetFieldCaption({}, {});
  FGroup->FieldByName(kKey).SetVisible(false);
  FGroup->FieldByName(kGroupOf).SetVisible(false);
}

void TQAMaintFm::_OpenItems() {
  // The rows are read anew (closing keeps the old ones); the cursor stays on its item.
  const TMemoryRecordEh* cur = FOftenItem->DataStruct().FieldsCount() > 0 ? FOftenItem->CurrentRecord() : nullptr;
  // Before the first open the table has no fields and FieldByName could not find the key, hence
  // the test of FieldsCount above. The key is then null and there is no row to go back to.
  const TVariant key = cur ? FOftenItem->FieldByName(kKey).ValueOf(*cur) : TVariant();
  TDataSetHelper h(*FOftenItem);
  h.ReOpenPos(kKey, key);
  h.SetFieldCaption({kGroupOf, UIText(STR_QA_NodeGroup), QStringLiteral("FC_DBNAME"), UIText(STR_DocBase),
                     QStringLiteral("FN_REFNODEID"), UIText(STR_QAM_NodeId)},
                    {});
  // Columns for the program's use: the GUID is shown to the user as FC_DBNAME, and the group order
  // merely sorts.
  for (const char* hidden : {"FN_QAIID", "FG_REFDBGUID", "FF_SIBORD_GRP"})
    FOftenItem->FieldByName(QString::fromLatin1(hidden)).SetVisible(false);
  // Neither column is in kItemUpdate, so a value typed there would never reach the database.
  for (const char* fixed : {"FC_DBNAME", "FN_REFNODEID"})
    FOftenItem->FieldByName(QString::fromLatin1(fixed)).SetReadOnly(true);
}

void TQAMaintFm::_RebuildGroupPickList() {
  TDBGridColumnEh* col = qvEhLib::ColByFN(grdOftenItem, kGroupOf);
  qvExc::Assert(col != nullptr, QStringLiteral("The group column is missing"));
  // The old entries go first; otherwise renamed or deleted groups would remain beside the new
  // ones. The cell holds the group's id and shows its name: with group 7 called "Daily", an item
  // with FN_QAGID 7 shows "Daily".
  qvEhLib::ClearMapItems(col);
  qvEhLib::CreateMapListEh(col, QString::fromLatin1(kGroupPickList), kKey, kName, FItemDriver->Database(), false,
                           false);
  col->MapListsChanged();
}

void TQAMaintFm::done(int AResult) {
  bool resolved = false;
  // If settling the edit is refused or raises, resolved stays false and the dialog remains open
  // with the edit intact for the user to correct. Any route that ends the dialog through done gets
  // this check.
  qvExcBoundary::RunGuarded([&] { resolved = _SaveForCont(); });
  if (resolved) TDBQuorvForm::done(AResult);
}

// ---------------------------------------------------------------------------
// Commands

void TQAMaintFm::UpdateActions() {
  const bool items = FShownPage == pgOftenItem;
  // Hidden on the items page, where CanAlter refuses inserting anyway; the other buttons serve
  // both pages.
  nbInsert->setVisible(!items);
  nbInsert->setEnabled(CanAlter(amInsert));
  nbDelete->setEnabled(CanAlter(amDelete));
  nbPost->setEnabled(CanAlter(amPost));
  nbCancel->setEnabled(CanAlter(amCancel));
  TMemTableEh* focus = FocusDataSet();
  // Follows the focused table, as DataAlter deletes from that one, while locating below needs the
  // items page.
  actDelPrtQai->setEnabled(focus && focus->Active() && focus->CurrentRecord() != nullptr);
  actLocate->setEnabled(items && FOftenItem->Active() && FOftenItem->CurrentRecord() != nullptr);
}

bool TQAMaintFm::CanAlter(TDataAlterMode AMode) {
  // Items are made from the knowledge tree only.
  if ((AMode == amInsert || AMode == amAppend || AMode == amAppendChild) && FocusSource() != dsGroup) return false;
  return TDBQuorvForm::CanAlter(AMode);
}

void TQAMaintFm::DataAlter(TDataAlterMode AMode) {
  if (AMode != amDelete) {
    // Checked again although the button is disabled or hidden, because DataAlter can be called
    // without it; on the items page this stops an insert before the base form sees it.
    if (AMode == amInsert || AMode == amAppend || AMode == amAppendChild) qvExc::VerifyBeep(CanAlter(AMode));
    TDBQuorvForm::DataAlter(AMode);
    return;
  }
  TMemTableEh* ds = FocusDataSet();
  // Deleting does not go through the base form, so its preconditions are tested here: a focused,
  // open table with a current row.
  qvExc::VerifyBeep(ds && ds->Active() && ds->CurrentRecord() != nullptr);
  // Settles a pending edit first, so the checks and the deletion below deal with a row that is no
  // longer being edited.
  ds->CheckBrowseMode();
  if (ds == FGroup.get()) {
    _CheckGroupDelete();
    ds->Delete();
    // A deletion is not a post, so AfterPost does not set this. Without it the items' pick list
    // would go on offering the deleted group.
    FItemNeedReload = true;
  } else {
    qvDbComm::ConfirmDelete(true);
    ds->Delete();
  }
  UpdateActions();
}

void TQAMaintFm::DataEvent(TFormDataEvent) {
  // The kind of event does not matter: the states are worked out afresh from the focused table.
  UpdateActions();
}

void TQAMaintFm::_CheckGroupDelete() {
  const TDataSetHelper h(*FGroup);
  const QString name = h.FN(kName).AsString();
  const TVariant id = h.FVV(kKey);
  // The group with id -1 is built in and cannot be deleted, even when empty. The question to the
  // user comes last, after both reasons for refusing, so it is asked only about a group that can
  // go.
  qvExc::VerifyAbort(id.AsInt64() != -1, UIText(STR_KT_BuiltInData), {name});
  // The stored rows decide: the items page may not have been read since a change.
  const bool hasItems = FGroupDriver->Database()->Exists(QStringLiteral("select 1 from TB_QAITEM where FN_QAGID = ?"),
                                                         {}, {id.AsInt64()}) > 0;
  qvExc::VerifyAbort(!hasItems, UIText(STR_QAM_HasSubData), {name});
  qvDbComm::ConfirmDelete(true);
}

void TQAMaintFm::_ItemGroupChanged() {
  // Changes outside an edit, such as those of loading, must not write to the row. FCopyingOrder
  // keeps the write below from starting this method again.
  if (FCopyingOrder || !FOftenItem->Editing()) return;
  FCopyingOrder = true;
  try {
    // The items page comes first, so the groups may not have been read yet and the lookup needs
    // them open.
    _OpenGroups();
    // An item moved from a group with order 1 to one with order 3 gets FF_SIBORD_GRP 3 and sorts
    // with its new group at once, without a new read. If the group is not found it gets
    // kNoGroupOrder, the counterpart of the coalesce in kItemSelect.
    const TVariant order = FGroup->Lookup(kKey, FOftenItem->FieldByName(kGroupOf).AsVariant(), kOrder);
    FOftenItem->FieldByName(kGroupOrder)
        .SetAsVariant(order.IsNullOrEmpty() ? TVariant(static_cast<double>(kNoGroupOrder)) : order);
  } catch (...) {
    // Reset on the way out as well; left set, it would make every later group change be ignored.
    FCopyingOrder = false;
    throw;
  }
  FCopyingOrder = false;
}

// ---------------------------------------------------------------------------
// Locating and ancestors

void TQAMaintFm::LocateItem() {
  qvExc::VerifyBeep(FShownPage == pgOftenItem && FOftenItem->Active() && FOftenItem->CurrentRecord() != nullptr);
  // Settled first, since the row may be deleted further down.
  FOftenItem->CheckBrowseMode();
  const TDataSetHelper h(*FOftenItem);
  // The node is identified by its database's GUID together with its id there, because items can
  // refer to nodes of different databases.
  const TUniRowId id = TUniRowId::ValueOf(h.FN(QStringLiteral("FG_REFDBGUID")).AsString(),
                                          h.FVI(QStringLiteral("FN_REFNODEID")));
  IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
  qvExc::VerifyBeep(tree != nullptr);
  QModelIndex node;
  if (tree->FindKenNode(id, true /*AAutoLoad*/, node)) {
    auto target = std::make_shared<TGoToNodeParam>();
    target->Node = node;
    // Posted, so the tree acts after this method has returned. The message therefore shares
    // ownership of the parameter, which a local object would not survive. The dialog stays open
    // here, unlike after AncestorClick.
    qvGenMsg::DeliverMsg(dynamic_cast<QObject*>(tree), AM_GoToNode, TMsgParam::Owned(target), 0, true /*ADoPost*/);
    return;
  }
  // The node was not found, so the item leads nowhere and the user may delete it. This question
  // replaces the usual delete confirmation; answering no keeps the item.
  if (!qvExc::ConfirmYN(UIText(STR_QAM_TargetMissed))) return;
  FOftenItem->Delete();
  UpdateActions();
}

void TQAMaintFm::PrepItemPopup() {
  // Stays at its default when there is no current item; AddAncestorItem is still called with it.
  TUniRowId id;
  if (FOftenItem->Active() && FOftenItem->CurrentRecord()) {
    const TDataSetHelper h(*FOftenItem);
    id = TUniRowId::ValueOf(h.FN(QStringLiteral("FG_REFDBGUID")).AsString(), h.FVI(QStringLiteral("FN_REFNODEID")));
  }
  // Brings the delete and locate entries up to date with the current row before the menu appears.
  UpdateActions();
  // Without the notebase module the menu opens with its fixed entries and no ancestors are added.
  if (gNotebaseBM)
    gNotebaseBM->AddAncestorItem(ppmOftenItem, sepAncestor, id, [this](QObject* ASender) {
      qvExcBoundary::RunGuarded([&] { AncestorClick(ASender); });
    });
}

void TQAMaintFm::AncestorClick(QObject* ASender) {
  // The knowledge tree's own handler of ancestor items shows the node there
  // (AM_ShowNavFrm to the main window); the dialog then gives way.
  IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
  qvExc::VerifyBeep(tree != nullptr);
  tree->QAL_ItemClick(ASender);
  // Closing leads through done, so an item edit that cannot be settled keeps the dialog open even
  // though the tree has already been told to move.
  close();
}

// ---------------------------------------------------------------------------

namespace tlQAMaint {

void InstallModuleEntries() {
  // Callers reach the dialog through this table entry and need not know the form class. It has to
  // be installed before the first call; each call then runs the form modally for the given owner.
  tlShellModules::Modules().ShowQAMaintForm = [](QWidget* AOwner) {
    TQuorvForm::FormDoModal<TQAMaintFm>(AOwner);
  };
}

}  // namespace tlQAMaint
