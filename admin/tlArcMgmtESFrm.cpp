/*
 * Shows the local author's kenbases in an upper grid and the packages of the current one as a tree
 * below. Moving to another kenbase does not query at once: it stamps a time, and a timer rebuilds
 * the package table when the stamp is old enough. The package table's cursor and the tree's
 * current index are kept equal in both directions, with a flag that stops one from echoing the
 * other. The package actions work on the table's current row, and after a dialog they find that
 * row again by its id, because events may have moved the cursor meanwhile.
 */
#include "tlArcMgmtESFrm.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvDbComm.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvSmpSglt.h"
#include "tlBusyScope.h"
#include "tlDocbaseMgmtESFrm.h"
#include "tlFileHelper.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlSqlRepo.h"
#include "tlToolSheetFrm.h"
#include "ui/qvEhLib.h"
#include "ui/qvMemTreeModel.h"

using qvMls::UIText;

namespace {

// Also the key by which a package is found again after a dialog, since row numbers do not survive
// a reload.
const QString kPkgKey = QStringLiteral("FN_PKGID");

// The kenbase list: the rows of one kind and one author, both bound. The author's GUID
// is compared as the local identity is everywhere: without regard to case or blanks.
const QString kDBListSQL = QStringLiteral(
    "select FN_DBSID, FN_DBTYPE, FG_DBGUID, FC_NAME, FC_AUTHOR, FC_AUTHEMAIL, FC_AUTHWEBSITE, FN_VERSION,"
    " FN_BUILDNUM, FD_RELDATE, FC_DBFILE, FC_REMARK from TB_DBSMRY"
    " where FN_DBTYPE=? and upper(trim(FG_AUTHGUID))=? ");

// A package row: only its file name is ever written, and it is deleted by its id.
const QString kPkgUpdateSQL =
    QStringLiteral("update TB_PACKLOG set FC_PKGFILE=:FC_PKGFILE where FN_PKGID=:FN_PKGID");
const QString kPkgDeleteSQL = QStringLiteral("delete from TB_PACKLOG where FN_PKGID=:FN_PKGID");

// The columns in the sheet's order.
const QStringList kDBColumns = {QStringLiteral("FC_NAME"),      QStringLiteral("FN_DBTYPE"),
                                QStringLiteral("FC_VERSION"),   QStringLiteral("FC_AUTHOR"),
                                QStringLiteral("FC_AUTHEMAIL"), QStringLiteral("FC_AUTHWEBSITE"),
                                QStringLiteral("FC_DBFILE"),    QStringLiteral("FC_REMARK")};
// FC_PKGTYPE and FC_VERSION are the calculated fields added in _PreparePkgList; a name changed
// there must change here too.
const QStringList kPkgColumns = {QStringLiteral("FC_NAME"),     QStringLiteral("FC_PKGTYPE"),
                                 QStringLiteral("FC_VERNAME"),  QStringLiteral("FC_VERSION"),
                                 QStringLiteral("FN_BUILDNUM"), QStringLiteral("FD_PACKDATE"),
                                 QStringLiteral("FC_PKGFILE")};

// One slot shared by all sheets, created on first use. While it is empty, Now() reads the system
// tick count.
TArcMgmtESFrame::TTickSource& TickSlot() {
  static TArcMgmtESFrame::TTickSource source;
  return source;
}

// Checks gNotebaseBM before asking for the database, so a sheet made without a notebase ends in
// the Verify message and not in a null dereference. Callers can use the reference without a check
// of their own.
TSqlDatabase& MainDB() {
  TSqlDatabase* db = gNotebaseBM ? gsvc.MainDB(nullptr, false) : nullptr;
  qvExc::Verify(db != nullptr, QStringLiteral("FMainDB is nil!"));
  return *db;
}

// A GUID text read back from a row, as stored (the package log holds the same text);
// Null unless it is a well-formed GUID.
TVariant CheckedGuid(const TVariant& AText) {
  return tlDocbaseMgmtESFrm::IsWellFormedGuid(AText) ? TVariant(AText.AsString()) : TVariant::Null();
}

// The kinds a package row can be: backups and release packages.
const TTLFileTypeSet kPkgKinds = {kfNBackup, kfKBackup, kfKFullPkg, kfKDiffPkg};

// The file a package row names. The package writer stores absolute names; a relative
// one lies in the kind's default folder, where packages are written and where "Assign
// new data file" opens. Empty for a kind that is not a package.
QString PkgFilePath(const QString& AFileName, const TVariant& AKind) {
  // A relative name "sub/a" becomes the kind's default folder plus "sub/a", while an absolute one
  // is only tidied. cleanPath works on the text alone, so a result does not mean that the file
  // exists.
  const QString name = AFileName.trimmed();
  if (name.isEmpty() || AKind.IsNullOrEmpty()) return {};
  const auto kind = static_cast<TTLFileType>(AKind.AsInt64());
  // Must come before DefaultFolder, which is thereby asked for package kinds only; any other
  // number in the row ends here with an empty path.
  if (!kPkgKinds.Contains(kind)) return {};
  if (QDir::isAbsolutePath(name)) return QDir::cleanPath(name);
  return QDir::cleanPath(QDir(TTLFileTypeHelper::DefaultFolder(kind)).absoluteFilePath(name));
}

// Whether AFile (existing) is the notebase's data file or that of a docbase it registers.
bool IsDocbaseFile(const QString& AFile) {
  // Compares canonical paths, so a symbolic link or another spelling of the same path still
  // matches. The notebase's own file heads the list because it is taken from the connection, not
  // from TB_DBSMRY.
  TSqlDatabase& db = MainDB();
  const QString target = QFileInfo(AFile).canonicalFilePath();
  // canonicalFilePath is empty for a file that does not exist. Without this return, an empty
  // target would equal the empty path of any registered docbase whose file is missing, and the
  // answer would be true.
  if (target.isEmpty()) return false;
  QStringList files{db.FileName()};
  for (TSQLRower r :
       db.GetRowSet(QStringLiteral("select FC_DBFILE from TB_DBSMRY where FC_DBFILE is not null")))
    files << db.SwitchDbFile(r.FVS(0).trimmed(), 1);
  return std::any_of(files.cbegin(), files.cend(), [&target](const QString& AData) {
    return !AData.isEmpty() && QFileInfo(AData).canonicalFilePath() == target;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// The sheet's observer of the package table: the actions follow its current row.

class TArcMgmtESFrame::TPkgLink final : public TDataLinkEh {
 public:
  explicit TPkgLink(TArcMgmtESFrame& ASheet) : FSheet(ASheet) {}

 private:
  void ActiveChanged() override { FSheet._UpdateActions(); }
  // Brings the tree to the table's new row first; _ShowPkgCursor silences the tree's own signal,
  // so the move does not come back to the table.
  void DataSetScrolled() override {
    FSheet._ShowPkgCursor();
    FSheet._UpdateActions();
  }
  void DataSetChanged() override { FSheet._UpdateActions(); }
  TArcMgmtESFrame& FSheet;
};

// ---------------------------------------------------------------------------
// Construction

TArcMgmtESFrame::TArcMgmtESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntKenPackage;
  setObjectName(QStringLiteral("ArcMgmtESFrame"));
  dstDBList.Name = QStringLiteral("dstDBList");
  dstPkgList.Name = QStringLiteral("dstPkgList");
  MainDB();  // "FMainDB is nil!"
  _BuildControls();
  _OpenDBList();
  _PreparePkgList();
  _Localize();

  // The timeout is connected only now, after both tables are set up. Selecting the first kenbase
  // in _OpenDBList may already have started the timer, but no tick can reach a half-built sheet.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(Now()); });
    // Stands outside the guarded call, so it is also reached when the reload fails. A request
    // stamped while the reload runs leaves the flag non-zero, and the timer goes on for it.
    if (FReloadFlag == 0) FIdleTimer.stop();
  });
  // The package table was opened without rows; this asks for the first real load.
  NeedReload();
}

TArcMgmtESFrame::~TArcMgmtESFrame() {
  FIdleTimer.stop();
  // A pending edit is stored unless the program is being forced to exit. The guard is needed
  // because an exception that leaves a destructor ends the program.
  if (qvSmpSglt::gQuorvExitCode != qvSmpSglt::ecForceExit) qvExcBoundary::RunGuarded([this] { SaveToDB(); });
  // The views and the link go before the tables they watch.
  if (FPkgLink) FPkgLink->SetDataSet(nullptr);
  FPkgModel->SetTable(nullptr);
  grdDBList->SetDataSet(nullptr);
}

// Returns the source that was set before, so that a caller can put it back. The change applies to
// every sheet, as they share the slot.
TArcMgmtESFrame::TTickSource TArcMgmtESFrame::SetTickSource(TTickSource ASource) {
  return std::exchange(TickSlot(), std::move(ASource));
}

std::int64_t TArcMgmtESFrame::Now() { return TickSlot() ? TickSlot()() : TCU::TickCount64(); }

// Builds the widgets without data. The actions are made first because the bars and the tree's
// context menu take them, and the views must exist before _OpenDBList and _PreparePkgList attach
// the tables.
void TArcMgmtESFrame::_BuildControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);

  auto newAction = [this](QAction*& AAction, const char* AName, void (TArcMgmtESFrame::*AExecute)()) {
    AAction = new QAction(this);
    AAction->setObjectName(QString::fromLatin1(AName));
    // Limits a shortcut to the time when the focus is in this sheet, so two open sheets do not
    // compete for the same key. It works only because the action is also added to the sheet
    // itself.
    AAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(AAction);
    // Every action runs through RunGuarded, since Qt does not support exceptions that leave a
    // slot. This is why the Execute methods can simply raise to stop.
    connect(AAction, &QAction::triggered, this,
            [this, AExecute] { qvExcBoundary::RunGuarded([this, AExecute] { (this->*AExecute)(); }); });
  };
  newAction(actLocateDbFile, "actLocateDbFile", &TArcMgmtESFrame::actLocateDbFileExecute);
  newAction(actLocatePkgFile, "actLocatePkgFile", &TArcMgmtESFrame::actLocatePkgFileExecute);
  newAction(actAssignPkgFile, "actAssignPkgFile", &TArcMgmtESFrame::actAssignPkgFileExecute);
  newAction(actDelPkg, "actDelPkg", &TArcMgmtESFrame::actDelPkgExecute);

  // A bar of buttons above each list: the file buttons of the list's "File Name" column.
  auto addBar = [](QWidget* AParent, std::initializer_list<QAction*> AActions) {
    auto* bar = new QWidget(AParent);
    auto* barLay = new QHBoxLayout(bar);
    barLay->setContentsMargins(4, 2, 4, 2);
    for (QAction* a : AActions) {
      auto* b = new QToolButton(bar);
      // The button takes its text and enabled state from the action, so _Localize and
      // _UpdateActions change the actions and leave the buttons alone.
      b->setDefaultAction(a);
      b->setToolButtonStyle(Qt::ToolButtonTextOnly);
      barLay->addWidget(b);
    }
    barLay->addStretch(1);
    return bar;
  };

  auto* split = new QSplitter(Qt::Vertical, this);
  split->setObjectName(QStringLiteral("splMain"));
  lay->addWidget(split, 1);

  auto* dbPane = new QWidget(split);
  auto* dbLay = new QVBoxLayout(dbPane);
  dbLay->setContentsMargins(0, 0, 0, 0);
  dbLay->addWidget(addBar(dbPane, {actLocateDbFile}));
  grdDBList = new TDBGridEh(dbPane);
  grdDBList->setObjectName(QStringLiteral("grdDBList"));
  grdDBList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdDBList->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdDBList->setSelectionMode(QAbstractItemView::SingleSelection);
  grdDBList->verticalHeader()->hide();
  grdDBList->horizontalHeader()->setStretchLastSection(true);
  dbLay->addWidget(grdDBList, 1);

  auto* pkgPane = new QWidget(split);
  auto* pkgLay = new QVBoxLayout(pkgPane);
  pkgLay->setContentsMargins(0, 0, 0, 0);
  pkgLay->addWidget(addBar(pkgPane, {actLocatePkgFile, actAssignPkgFile, actDelPkg}));
  tvPkgList = new QTreeView(pkgPane);
  tvPkgList->setObjectName(QStringLiteral("tvPkgList"));
  tvPkgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvPkgList->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvPkgList->setSelectionMode(QAbstractItemView::SingleSelection);
  tvPkgList->setUniformRowHeights(true);
  tvPkgList->setContextMenuPolicy(Qt::ActionsContextMenu);
  tvPkgList->addActions({actLocatePkgFile, actAssignPkgFile, actDelPkg});
  pkgLay->addWidget(tvPkgList, 1);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 2);
}

void TArcMgmtESFrame::_OpenDBList() {
  TSqlDatabase& db = MainDB();
  auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
  // The table takes ownership of the driver below; this plain pointer is for later access and is
  // valid only as long as the table keeps that driver.
  sddDBList = driver.get();
  sddDBList->SetDatabase(&db);
  sddDBList->KeyFields = QStringLiteral("FN_DBSID");
  sddDBList->SetSelectSQL(kDBListSQL);
  // The author's identity is bound; without a well-formed one nothing is listed (Null
  // equals no row's value).
  const TLocalAuthor author = gNotebaseBM->LocalAuthor();
  // The SQL upper-cases and trims only the column, so the parameter has to be upper-cased here or
  // a GUID in lower case would match nothing. The binding keeps the value read now, not the author
  // at the time of a later query.
  const TVariant authGuid =
      author.Guid.isNull() ? TVariant::Null() : TVariant(qvTypes::ToString(author.Guid).toUpper());
  sddDBList->OnBindSelectParam = [authGuid](TqvSQLiteDataDriverEh&, TSqlRequest& AReq) {
    // The order follows the question marks in kDBListSQL: the kind first, then the author.
    AReq.BindArray({static_cast<int>(kfKenBase), authGuid});
  };
  sddDBList->NeedBindSelectParam = true;
  dstDBList.SetOwnedDataDriver(std::move(driver));
  sddDBList->BuildDataStruct(dstDBList.DataStruct());
  dstDBList.AddCalcField(QStringLiteral("FC_VERSION"), fdtWideStringEh,
                         [](const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
                           // The values are read from ARec, the record being calculated, and not
                           // from the table's current row, which may be another one.
                           return tlDocbaseMgmtESFrm::LongVersionText(
                               ATable.FieldByName(QStringLiteral("FN_VERSION")).ValueOf(ARec),
                               ATable.FieldByName(QStringLiteral("FN_BUILDNUM")).ValueOf(ARec),
                               ATable.FieldByName(QStringLiteral("FD_RELDATE")).ValueOf(ARec));
                         });
  dstDBList.ReadOnly = true;
  dstDBList.Open();
  // The hidden fields stay readable: the version text is made from three of them, and
  // _ReloadPackageTree takes FG_DBGUID from here.
  for (int i = 0; i < dstDBList.FieldCount(); ++i) {
    TField& f = dstDBList.Fields(i);
    f.SetVisible(kDBColumns.contains(f.FieldName(), Qt::CaseInsensitive));
  }

  grdDBList->SetDataSet(&dstDBList);
  qvEhLib::CreateBizCode(&grdDBList->AddColumn(QStringLiteral("FN_DBTYPE")), tlMetaRS::DbTypeCaptions(),
                         false, false);
  // A model reset can bring back the model's own column order, so the columns are arranged again
  // after each one.
  connect(grdDBList->model(), &QAbstractItemModel::modelReset, this, [this] { _ArrangeDBColumns(); });
  _ArrangeDBColumns();
  connect(grdDBList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& ACurrent) {
            qvExcBoundary::RunGuarded([this, ACurrent] {
              if (!ACurrent.isValid() || !dstDBList.Active()) return;
              // Grid rows count from 0 and record numbers from 1, so row 0 becomes record 1. The
              // comparison avoids a needless scroll when the table is already there.
              if (dstDBList.CursorRow() != ACurrent.row()) dstDBList.SetRecNo(ACurrent.row() + 1);
              NeedReload();
            });
          });
  if (dstDBList.CurrentRecord()) {
    grdDBList->setCurrentIndex(grdDBList->model()->index(dstDBList.CursorRow(), 0));
  }
}

// Puts the columns in the order of kDBColumns, from left to right. With FC_NAME at 0, an FN_DBTYPE
// shown at 4 moves to 1, which leaves the places before it untouched. The place advances only for
// a column that was found, so a missing one leaves no gap.
void TArcMgmtESFrame::_ArrangeDBColumns() {
  QHeaderView* header = grdDBList->horizontalHeader();
  int place = 0;
  for (const QString& name : kDBColumns) {
    const int column = grdDBList->ModelColumnOf(name);
    if (column < 0) continue;
    header->moveSection(header->visualIndex(column), place++);
  }
}

// Sets up the driver, the calculated fields and the tree structure before the table is opened, and
// connects the view afterwards. The rows come later, through _ReloadPackageTree.
void TArcMgmtESFrame::_PreparePkgList() {
  auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
  sddPkgList = driver.get();
  sddPkgList->SetDatabase(&MainDB());
  sddPkgList->KeyFields = kPkgKey;
  sddPkgList->SetSelectSQL(tlUtilBM::SqlRepo(QStringLiteral("SQL_PKGTREE")));
  sddPkgList->SetUpdateSQL(kPkgUpdateSQL);
  sddPkgList->SetDeleteSQL(kPkgDeleteSQL);
  // Reads FPkgDbGuid when the query runs, not now, so a reload only has to set that field before
  // it opens the table.
  sddPkgList->OnBindSelectParam = [this](TqvSQLiteDataDriverEh&, TSqlRequest& AReq) {
    AReq.BindArray({FPkgDbGuid});
  };
  dstPkgList.SetOwnedDataDriver(std::move(driver));
  sddPkgList->BuildDataStruct(dstPkgList.DataStruct());
  dstPkgList.AddCalcField(QStringLiteral("FC_VERSION"), fdtWideStringEh,
                          [](const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
                            return TVariant(tlDocbaseMgmtESFrm::VersionText(
                                ATable.FieldByName(QStringLiteral("FN_TOVER")).ValueOf(ARec)));
                          });
  dstPkgList.AddCalcField(
      QStringLiteral("FC_PKGTYPE"), fdtWideStringEh,
      [](const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
        const TVariant kind = ATable.FieldByName(QStringLiteral("FN_PKGTYPE")).ValueOf(ARec);
        if (kind.IsNullOrEmpty()) return TVariant::Null();
        return TVariant(TTLFileTypeHelper::Caption(static_cast<TTLFileType>(kind.AsInt64())));
      });
  // Parent and child are linked by FN_NODEID and FN_PRTNODEID, whereas updates and deletions use
  // FN_PKGID; the two must not be mixed up.
  dstPkgList.SetTreeList({true, QStringLiteral("FN_NODEID"), QStringLiteral("FN_PRTNODEID"), true});
  // Opened once on no kenbase (no rows), so that its fields exist for the captions; each
  // reload closes and opens it again with the same fields.
  FPkgDbGuid = TVariant::Null();
  sddPkgList->NeedBindSelectParam = true;
  dstPkgList.Open();
  // In this format "mm" is the month and "nn" the minutes.
  dstPkgList.FieldByName(QStringLiteral("FD_PACKDATE")).DisplayFormat = QStringLiteral("yyyy-mm-dd hh:nn");

  FPkgModel = new TqvMemTreeModel(&dstPkgList, this);
  FPkgModel->SetColumns(kPkgColumns);
  tvPkgList->setModel(FPkgModel);
  connect(FPkgModel, &QAbstractItemModel::modelReset, this,
          [this] { qvExcBoundary::RunGuarded([this] { _PkgTreeReset(); }); });
  connect(tvPkgList->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& ACurrent) {
            // Set while _ShowPkgCursor moves the tree to the table's row; without this return the
            // move would be sent back to the table.
            if (FPkgSilent) return;
            qvExcBoundary::RunGuarded([this, ACurrent] {
              const int row = FPkgModel->ViewRowOf(ACurrent);
              if (row >= 0 && dstPkgList.Active() && dstPkgList.CursorRow() != row)
                dstPkgList.SetRecNo(row + 1);
            });
          });
  // Attached last, because its callbacks use the tree model and the view's selection model, which
  // do not exist before setModel.
  FPkgLink = std::make_unique<TPkgLink>(*this);
  FPkgLink->SetDataSet(&dstPkgList);
}

// Needs both tables set up, since the captions go to their fields. Each list alternates field name
// and caption, so entries must be added or removed in pairs.
void TArcMgmtESFrame::_Localize() {
  actLocateDbFile->setText(UIText(STR_AM_Locate));
  actLocatePkgFile->setText(UIText(STR_AM_Locate));
  actAssignPkgFile->setText(UIText(STR_AM_AssignDataFile));
  actDelPkg->setText(UIText(STR_AM_Delete));
  // FC_NAME and FC_REMARK take the program-wide captions.
  TDataSetHelper(dstDBList).SetFieldCaption(
      {QStringLiteral("FN_DBTYPE"), UIText(STR_AM_DocbaseType), QStringLiteral("FC_VERSION"),
       UIText(STR_AM_Version), QStringLiteral("FC_AUTHOR"), UIText(STR_AM_Author),
       QStringLiteral("FC_AUTHEMAIL"), UIText(STR_AM_Email), QStringLiteral("FC_AUTHWEBSITE"),
       UIText(STR_AM_WebSite), QStringLiteral("FC_DBFILE"), UIText(STR_AM_FileName)});
  TDataSetHelper(dstPkgList)
      .SetFieldCaption({QStringLiteral("FC_PKGTYPE"), UIText(STR_AM_PackageType),
                        QStringLiteral("FC_VERNAME"), UIText(STR_AM_VersionName),
                        QStringLiteral("FC_VERSION"), UIText(STR_AM_Version), QStringLiteral("FN_BUILDNUM"),
                        UIText(STR_AM_BuildNum), QStringLiteral("FD_PACKDATE"), UIText(STR_AM_CreateDate),
                        QStringLiteral("FC_PKGFILE"), UIText(STR_AM_FileName)});
}

// Files the class under ntKenPackage, the same type the constructor puts in FDocType; the two must
// agree.
void tlArcMgmtESFrm::RegisterSheet() {
  TToolSheetFrame::ToolSheetClasses()[ntKenPackage] = &TESFrame::ClassOf<TArcMgmtESFrame>;
}

// ---------------------------------------------------------------------------
// The sheet protocol

void TArcMgmtESFrame::SaveToDB() {
  // Ends a pending edit of the package row; a closed table has none.
  if (dstPkgList.Active()) dstPkgList.CheckBrowseMode();
}

bool TArcMgmtESFrame::Modified() { return dstPkgList.Editing(); }

bool TArcMgmtESFrame::IsShortCut(QKeyEvent* AMessage) {
  if (TESFrame::IsShortCut(AMessage)) return true;
  return TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

// ---------------------------------------------------------------------------
// Deferred reload

void TArcMgmtESFrame::NeedReload() {
  // Each call overwrites the stamp and so postpones a waiting reload. With calls at 1000 and 1060
  // the wait of 100 counts from 1060: the ticks at 1100 and 1150 do nothing, the one at 1200
  // reloads, and the first kenbase is not queried. The stamp must not be 0, which the timer takes
  // as "nothing pending".
  FReloadFlag = Now();
  // Wakes the event loop, so that the idle pass comes.
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  // Starting a running QTimer would begin its interval anew, so an active one is left to tick.
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// Returns whether the reload ran. ANow must come from the same clock as the stamp in NeedReload,
// which is Now().
bool TArcMgmtESFrame::IdleHandler(std::int64_t ANow) {
  if (!TCU::NeedToDo(FReloadFlag, 100, ANow)) return false;
  _ReloadPackageTree();
  return true;
}

// Closes the table, chooses the kenbase and opens the table again, in that order, because opening
// runs the query with the GUID held in FPkgDbGuid.
void TArcMgmtESFrame::_ReloadPackageTree() {
  if (dstPkgList.Active()) {
    // Ends a pending edit while its row still exists; EmptyTable then removes the rows.
    dstPkgList.CheckBrowseMode();
    dstPkgList.EmptyTable();
    dstPkgList.Close();
  }
  // Cleared first, so that with no current kenbase the tree comes up empty and does not show the
  // packages of the previous one.
  FPkgDbGuid = TVariant::Null();
  if (dstDBList.Active() && dstDBList.CurrentRecord()) {
    const TVariant guid = dstDBList.FieldByName(QStringLiteral("FG_DBGUID")).AsVariant();
    FPkgDbGuid = CheckedGuid(guid);
    if (FPkgDbGuid.IsNullOrEmpty())
      logger().Warning(QStringLiteral("The kenbase %s has no valid GUID: %s; its packages are not listed"),
                       {dstDBList.FieldByName(QStringLiteral("FC_NAME")).AsString(), guid.AsString()});
  }
  // Reset comes before the settings below, which are made anew for this query and must be in place
  // when the table opens.
  sddPkgList->Reset();
  sddPkgList->SetSelectSQL(tlUtilBM::SqlRepo(QStringLiteral("SQL_PKGTREE")));
  sddPkgList->NeedBindSelectParam = true;
  sddPkgList->ProviderEOF = false;
  dstPkgList.Open();
  // Called directly, so that the actions are also right when the new tree is empty and no row
  // becomes current.
  _UpdateActions();
}

// A model reset makes the view forget which nodes were open and which was current; both are set
// again here, the current one from the table's cursor.
void TArcMgmtESFrame::_PkgTreeReset() {
  FPkgModel->ExpandNodes(tvPkgList);
  _ShowPkgCursor();
}

void TArcMgmtESFrame::_ShowPkgCursor() {
  // Keeps the former value and puts it back on leaving, so a nested call does not end the silence
  // of the outer one.
  const bool was = std::exchange(FPkgSilent, true);
  const auto restore = qScopeGuard([this, was] { FPkgSilent = was; });
  // With no current record the row is -1, which gives an invalid index, and the tree's current
  // index is cleared below.
  const int row = dstPkgList.Active() && dstPkgList.CurrentRecord() ? dstPkgList.CursorRow() : -1;
  const QModelIndex index = FPkgModel->IndexOfRow(row);
  if (index.isValid())
    tvPkgList->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    tvPkgList->selectionModel()->clearCurrentIndex();
}

// ---------------------------------------------------------------------------
// Operations

TVariant TArcMgmtESFrame::CurPkg(const QString& AField) const {
  // Null stands for "no current row" as well as for an empty field. PkgFilePath turns a Null kind
  // into an empty path, so the locate action needs no row check of its own.
  if (!dstPkgList.Active() || !dstPkgList.CurrentRecord()) return TVariant::Null();
  return dstPkgList.FieldByName(AField).AsVariant();
}

void TArcMgmtESFrame::_UpdateActions() {
  const bool hasPkg = dstPkgList.Active() && dstPkgList.CurrentRecord() != nullptr;
  actDelPkg->setEnabled(hasPkg);
  actLocatePkgFile->setEnabled(hasPkg);
  actAssignPkgFile->setEnabled(hasPkg);
}

void TArcMgmtESFrame::_DeletePkgFile(const QString& AFileName, const TVariant& AKind) {
  // A row without a file name has nothing to remove, and nothing is logged for it.
  if (AFileName.trimmed().isEmpty()) return;
  // The checks read the notebase and may create the default folder: a failure there
  // refuses the file, it does not stop the deletion of the rows.
  try {
    _DeletePkgFileChecked(AFileName, AKind);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("The package file %s was not deleted"),
                 {AFileName});
  }
}

// The order of the checks matters: PkgFilePath has to accept the kind before it is cast for Ext
// below, and the file has to exist before IsDocbaseFile can resolve its canonical path. Each
// refusal is logged and returns normally, so the caller goes on to delete the row.
void TArcMgmtESFrame::_DeletePkgFileChecked(const QString& AFileName, const TVariant& AKind) {
  const QString path = PkgFilePath(AFileName, AKind);
  if (path.isEmpty()) {
    logger().Warning(QStringLiteral("The package file %s was not deleted: the package kind %s is unknown"),
                     {AFileName, AKind.AsString()});
    return;
  }
  QFile file(path);
  if (!file.exists()) {
    logger().Warning(QStringLiteral("The package file %s was not deleted: it does not exist"), {path});
    return;
  }
  // Only a file of the package's own kind, and never a docbase, even one renamed so.
  const QString ext = TTLFileTypeHelper::Ext(static_cast<TTLFileType>(AKind.AsInt64()));
  // Compares the end of the whole name and not QFileInfo's suffix, so an extension of more than
  // one part would match too.
  if (!QFileInfo(path).fileName().endsWith(ext, Qt::CaseInsensitive)) {
    logger().Warning(QStringLiteral("The package file %s was not deleted: it is not a %s file"), {path, ext});
    return;
  }
  if (IsDocbaseFile(path)) {
    logger().Warning(QStringLiteral("The package file %s was not deleted: it is the data file of a docbase"),
                     {path});
    return;
  }
  if (!file.remove())
    logger().Warning(QStringLiteral("The package file %s could not be deleted: %s"),
                     {path, file.errorString()});
}

void TArcMgmtESFrame::actDelPkgExecute() {
  qvExc::VerifyBeep(dstPkgList.Active() && dstPkgList.CurrentRecord() != nullptr);
  // The question runs events: the sheet is not closed meanwhile, and a reload that came
  // in between does not change which package goes.
  const TBusyScope busy(this);
  // Ends a pending edit before the id and the kind are read and before the question is shown.
  dstPkgList.CheckBrowseMode();
  // The id is noted, not the row number, because a reload during the question can put another
  // package in the same row.
  const std::int64_t target = CurPkg(kPkgKey).AsInt64();
  const TVariant kind = CurPkg(QStringLiteral("FN_PKGTYPE"));
  // Decides only which question is asked: a kfKDiffPkg row or one without a kind gets the plain
  // STR_DeleteRecord text. The deletion below is the same for both.
  const bool full = !kind.IsNullOrEmpty() && (kind.AsInt64() == kfNBackup || kind.AsInt64() == kfKBackup ||
                                              kind.AsInt64() == kfKFullPkg);
  if (!qvExc::ConfirmYN(QStringLiteral("%s"), {UIText(full ? STR_AM_AskDelFullPkg : STR_DeleteRecord)}))
    return;
  // If the tree was reloaded for another kenbase meanwhile, the id is not found and nothing is
  // deleted.
  qvExc::VerifyBeep(dstPkgList.Active() && dstPkgList.Locate(kPkgKey, TVariant(target)));

  // The packages built on this one (its children in the tree), last to first, then itself.
  std::vector<std::int64_t> ids;
  // For a package P with children A, B and C the list becomes C, B, A, P, so the parent's row
  // stays until its children have been handled.
  const QModelIndex node = FPkgModel->IndexOfRow(dstPkgList.CursorRow());
  const TField& key = dstPkgList.FieldByName(kPkgKey);
  for (int c = FPkgModel->rowCount(node) - 1; c >= 0; --c)
    ids.push_back(dstPkgList.RowValue(FPkgModel->ViewRowOf(FPkgModel->index(c, 0, node)), key).AsInt64());
  ids.push_back(CurPkg(kPkgKey).AsInt64());

  // Works from ids collected beforehand, because each Delete changes the rows and the tree
  // indexes. An id that is no longer there is skipped.
  for (std::int64_t id : ids) {
    if (!dstPkgList.Locate(kPkgKey, TVariant(id))) continue;
    // The file goes first: a row without its file is still deleted, the failure logged.
    _DeletePkgFile(CurPkg(QStringLiteral("FC_PKGFILE")).AsString(), CurPkg(QStringLiteral("FN_PKGTYPE")));
    dstPkgList.Delete();
  }
}

void TArcMgmtESFrame::actLocateDbFileExecute() {
  qvExc::VerifyBeep(dstDBList.Active() && dstDBList.CurrentRecord() != nullptr);
  const QString file = dstDBList.FieldByName(QStringLiteral("FC_DBFILE")).AsString().trimmed();
  qvExc::VerifyBeep(!file.isEmpty());
  // The stored name passes through SwitchDbFile with 1, as in IsDocbaseFile, before it is used as
  // a path.
  TCU::ShellExecPath(MainDB().SwitchDbFile(file, 1), {}, false /*show, not open*/, true);
}

void TArcMgmtESFrame::actLocatePkgFileExecute() {
  const QString file =
      PkgFilePath(CurPkg(QStringLiteral("FC_PKGFILE")).AsString(), CurPkg(QStringLiteral("FN_PKGTYPE")));
  // Beeps for an empty file name, an unknown kind and a missing current row alike, since each of
  // them gives an empty path.
  qvExc::VerifyBeep(!file.isEmpty());
  TCU::ShellExecPath(file, {}, false /*show, not open*/, true);
}

void TArcMgmtESFrame::actAssignPkgFileExecute() {
  const TVariant kindValue = CurPkg(QStringLiteral("FN_PKGTYPE"));
  // Covers two cases: no current package, and a package without a kind, for which neither a filter
  // nor a folder could be chosen.
  qvExc::VerifyBeep(!kindValue.IsNullOrEmpty());
  const auto kind = static_cast<TTLFileType>(kindValue.AsInt64());
  // Read before the picker opens, because the current row afterwards may be a different package.
  const std::int64_t id = CurPkg(kPkgKey).AsInt64();
  const TBusyScope busy(this);
  QString file;
  if (!qvDesktopSvc::Desktop().SelectFile(file, TTLFileTypeHelper::Filter(kind),
                                          TTLFileTypeHelper::DefaultFolder(kind), QString()))
    return;
  // The picker ran events: the row may have moved meanwhile.
  qvExc::VerifyBeep(dstPkgList.Active() && dstPkgList.Locate(kPkgKey, TVariant(id)));
  // Edit and Post stand together so that the row does not stay in edit state, which Modified()
  // would report and the next reload would have to end.
  dstPkgList.Edit();
  dstPkgList.FieldByName(QStringLiteral("FC_PKGFILE")).SetAsString(file);
  dstPkgList.Post();
}
