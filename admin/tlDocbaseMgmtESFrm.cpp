#include "tlDocbaseMgmtESFrm.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvDbComm.h"
#include "db/qvMemTableEh.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlAdminIntf.h"
#include "tlBusyScope.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDBStatInfoFm.h"
#include "tlFileHelper.h"
#include "tlKenNodeX.h"
#include "tlKenbaseBM.h"
#include "tlMetaRS.h"
#include "tlMiniRVEdtr.h"
#include "tlNotebaseBM.h"
#include "tlPackParamFm.h"
#include "tlSaveDBFm.h"
#include "tlMainBgEng.h"
#include "tlSqlRepo.h"
#include "tlToolSheetFrm.h"
#include "tlUniRowId.h"
#include "tlUpdateFm.h"
#include "tlUpGraderBM.h"
#include "ui/qvEhLib.h"
#include "ui/qvProgDlg.h"
#include "ui/qvVCLUtils.h"
#include "values/qvUniStr.h"

namespace {

using qvMls::UIText;

const QString kSummaryTable = QStringLiteral("TB_DBSMRY");
const QString kKey = QStringLiteral("FN_DBSID");
const QString kExtStgDir = QStringLiteral("FC_EXTSTGDIR");
const QString kFullVerName = QStringLiteral("FC_FULLVERNAME");
const QString kDeleteSQL = QStringLiteral("delete from TB_DBSMRY where FN_DBSID=:FN_DBSID;");

// The knowledge tree creates the anchor of a kenbase (its message id); the main window
// restarts the program. Both are reached by name on the message bus.
constexpr std::uint32_t AM_KenbaseDroped = 0x8336;
constexpr std::uint32_t AM_RestartApp = 0x83C2;
// "Add as last child" of the tree's attach modes.
constexpr int kAttachAsLastChild = 4;
// The drag of a kenbase row begins once the mouse moved this far.
constexpr int kDragDistance = 5;

// The summary fields the sheet may write, FN_LCID among them (the main language is offered
// for editing, so it must reach the row). A save writes only those whose value the edit
// changed: the About box writes the author fields of the notebase's row while this sheet
// may hold that row open, and an update of every field would put the old ones back.
const char* const kWritableFields[] = {
    "FC_NAME",      "FC_NAME2",       "FN_LCID",    "FC_AUTHOR",     "FC_AUTHEMAIL", "FC_AUTHTELE",
    "FC_AUTHIMACC", "FC_AUTHWEBSITE", "FC_AUTHCOM", "FD_RELDATE",    "FN_VERSION",   "FG_VERGUID",
    "FC_VERNAME",   "FN_BUILDNUM",    "FC_DBFILE",  "FN_ESTHRESHOD", "FB_READONLY"};

// The update of a modified record for the fields whose value differs from the stored one;
// empty when none does.
QString ChangedFieldsUpdateSQL(const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
  QStringList sets;
  for (const char* name : kWritableFields) {
    const QString field = QString::fromLatin1(name);
    const int i = ATable.DataStruct().FieldIndex(field);
    if (i < 0) continue;
    if (!(ARec.Data[static_cast<std::size_t>(i)] == ARec.OldValue(i)))
      sets << field + QStringLiteral("=:") + field;
  }
  if (sets.isEmpty()) return {};
  return QStringLiteral("update TB_DBSMRY set ") + sets.join(QStringLiteral(", ")) +
         QStringLiteral(" where FN_DBSID=:FN_DBSID");
}

// The captions of the summary's columns on this sheet (FC_NAME's is the program-wide one).
struct TCaption {
  const char* Field;
  int Text;
};
constexpr TCaption kCaptions[] = {
    {"FG_DBGUID", STR_DM_DocBaseId},
    {"FN_DBTYPE", STR_DM_DocbaseType},
    {"FC_NAME2", STR_DM_EnglishName},
    {"FN_LCID", STR_DM_MainLanguage},
    {"FD_CREATEDATE", STR_DM_CreateDate},
    {"FN_BRIEF", STR_DM_Brief},
    {"FG_AUTHGUID", STR_DM_AuthorSN},
    {"FC_AUTHOR", STR_DM_Author},
    {"FC_AUTHEMAIL", STR_DM_Email},
    {"FC_AUTHTELE", STR_DM_SupportTele},
    {"FC_AUTHIMACC", STR_DM_IMAccount},
    {"FC_AUTHWEBSITE", STR_DM_WebSite},
    {"FC_AUTHCOM", STR_DM_Vendor},
    {"FD_RELDATE", STR_DM_ReleaseDate},
    {"FN_RELNOTE", STR_DM_ReleaseNote},
    {"FN_VERSION", STR_DM_Version},
    {"FC_VERNAME", STR_DM_VersionName},
    {"FN_BUILDNUM", STR_DM_BuildNum},
    {"FC_DBFILE", STR_DM_DatabaseFile},
    {"FN_ESTHRESHOD", STR_DM_ESThreshod},
    {"FB_READONLY", STR_DM_ReadOnly},
    {"FC_EXTSTGDIR", STR_DM_ExtendedStg},
    {"FC_FULLVERNAME", STR_DM_FullVersionName},
};

// The extended-storage threshold: shown text and stored value.
constexpr TCaption kThresholds[] = {
    {"16384", STR_DM_Th16K},  {"65536", STR_DM_Th64K},  {"262144", STR_DM_Th256K},
    {"1048576", STR_DM_Th1M}, {"4194304", STR_DM_Th4M}, {"16777216", STR_DM_Th16M},
};

TDocbaseMgmtESFrame::TTickSource& TickSlot() {
  static TDocbaseMgmtESFrame::TTickSource source;
  return source;
}

std::int64_t Now() { return TickSlot() ? TickSlot()() : TCU::TickCount64(); }

// The modal dialogs the sheet runs, each replaceable by tests through its slot
// (TSaveDBDialog, TPackParamDialog): the slot's function when set, else the form.
template <class TDialog>
TDialog& DialogSlot() {
  static TDialog dialog;
  return dialog;
}

template <class TDialog, class TForm, class TRec>
bool RunDialog(QWidget* AOwner, TRec& ARec) {
  if (DialogSlot<TDialog>()) return DialogSlot<TDialog>()(AOwner, ARec);
  return TQuorvForm::FormDoModalOK<TForm>(AOwner, &ARec);
}

// The pack log's release packages: full (7) and incremental (8). Values are bound: the
// GUID comes from a summary row that a received package may have filled.
const QString kNextBuildSQL = QStringLiteral(
    "select ifnull(max(FN_BUILDNUM)+1,1) from TB_PACKLOG where FG_DBGUID=? and FN_PKGTYPE in (?,?)");
const QString kLastReleaseSQL = QStringLiteral(
    "select FC_NAME,FC_NAME2,FC_VERNAME,FN_TOVER from TB_PACKLOG where FG_DBGUID=? and FN_PKGTYPE in (?,?) "
    "order by FN_TOAV desc limit 1");

// The version limits: V0.01 to V99.99.
constexpr std::int64_t kMinVersion = 1;
constexpr std::int64_t kMaxVersion = 9999;
// The update's progress dialog shows only when the update takes longer.
constexpr std::uint32_t kUpdateProgressDelay = 3000;

bool IsBlankText(const TVariant& AValue) {
  return AValue.IsNullOrEmpty() || AValue.AsString().trimmed().isEmpty();
}

QString TextOf(const TVariant& AValue) { return AValue.IsNullOrEmpty() ? QString() : AValue.AsString(); }

// Logs a failed package operation and reports it; the silent abort stays silent.
void ReportFailure(const QString& AWhere, const QString& AFile) {
  try {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("%s: %s"), {AWhere, AFile}, TqvLogLevel::llError);
    qvExc::ShowFailed(qvExcBoundary::MessageOf(std::current_exception()));
  }
}

void SetSilently(QLineEdit* AEdit, const QString& AText) {
  const QSignalBlocker block(AEdit);
  AEdit->setText(AText);
  AEdit->setModified(false);
}

}  // namespace

// ---------------------------------------------------------------------------
// The sheet's observer of dstDocbase.

class TDocbaseMgmtESFrame::TDocbaseLink final : public TDataLinkEh {
 public:
  explicit TDocbaseLink(TDocbaseMgmtESFrame& AOwner) : FOwner(AOwner) {}
  void ActiveChanged() override { FOwner._ShowUnboundFields(); }
  void EditingChanged() override { FOwner._UpdateActions(); }
  void RecordChanged(TField* AField) override { FOwner._FieldChanged(AField); }
  void DataSetScrolled() override {
    // A change belongs to the record it was made on.
    FOwner.FNeedSyncToZkb = false;
    FOwner._ShowUnboundFields();
  }
  void DataSetChanged() override { FOwner._ShowUnboundFields(); }

 private:
  TDocbaseMgmtESFrame& FOwner;
};

// ---------------------------------------------------------------------------
// Construction

TDocbaseMgmtESFrame::TDocbaseMgmtESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntDocbaseMgmt;
  setObjectName(QStringLiteral("DocbaseMgmtESFrame"));
  dstDocbase.Name = QStringLiteral("dstDocbase");
  dstDbNav.Name = QStringLiteral("dstDbNav");
  _CreateActions();
  _CreateControls();
  _Localize();
  _OpenTables();

  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(Now()); });
    if (FSyncSubyFlag == 0) FIdleTimer.stop();
  });
  _NeedSyncSuby();
}

TDocbaseMgmtESFrame::~TDocbaseMgmtESFrame() {
  FIdleTimer.stop();
  // The observers among the children let go of the tables before the tables go.
  for (TqvFieldBinding* b : Bindings()) b->SetTable(nullptr);
  grdDbNav->SetDataSet(nullptr);
  FLink.reset();
}

QColor TDocbaseMgmtESFrame::DetailColor() { return QColor(0xF1, 0xF7, 0xFF); }

TDocbaseMgmtESFrame::TTickSource TDocbaseMgmtESFrame::SetTickSource(TTickSource ASource) {
  return std::exchange(TickSlot(), std::move(ASource));
}

QAction* TDocbaseMgmtESFrame::NewAction(const QString& AName, const std::function<void()>& AExecute) {
  auto* a = new QAction(this);
  a->setObjectName(AName);
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(a, &QAction::triggered, this, [AExecute] { qvExcBoundary::RunGuarded(AExecute); });
  addAction(a);
  return a;
}

void TDocbaseMgmtESFrame::_CreateActions() {
  actNewKenbase = NewAction(QStringLiteral("actNewKenbase"), [this] { actNewKenbaseExecute(); });
  actRegKenbase = NewAction(QStringLiteral("actRegKenbase"), [this] { actRegKenbaseExecute(); });
  actUnregKB = NewAction(QStringLiteral("actUnregKB"), [this] { actUnregKBExecute(); });
  actRelUpdZkb = NewAction(QStringLiteral("actRelUpdZkb"), [this] { actRelUpdZkbExecute(); });
  actBackup = NewAction(QStringLiteral("actBackup"), [this] { actBackupExecute(); });
  actStatDB = NewAction(QStringLiteral("actStatDB"), [this] { actStatDBExecute(); });
  actDataSave = NewAction(QStringLiteral("actDataSave"), [this] {
    _UpdateActions();
    qvExc::VerifyBeep(actDataSave->isEnabled());
    _SaveSubyData();
  });
  actDataSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  actDataCancel = NewAction(QStringLiteral("actDataCancel"), [this] {
    _UpdateActions();
    qvExc::VerifyBeep(actDataCancel->isEnabled());
    dstDocbase.Cancel();
    FNeedSyncToZkb = false;
    _UpdateActions();
  });
  actRefAuthInfo = NewAction(QStringLiteral("actRefAuthInfo"), [this] { _RefAuthInfo(); });
  actLocateDbFile = NewAction(QStringLiteral("actLocateDbFile"), [this] { actLocateDbFileExecute(); });
  actAssignDbFile = NewAction(QStringLiteral("actAssignDbFile"), [this] { actAssignDbFileExecute(); });
  actTogglePath = NewAction(QStringLiteral("actTogglePath"), [this] { actTogglePathExecute(); });
  actOpenExtStg = NewAction(QStringLiteral("actOpenExtStg"), [this] { actOpenExtStgExecute(); });
  actOpenWebSite = NewAction(QStringLiteral("actOpenWebSite"), [this] { actOpenWebSiteExecute(); });
  actSendMail = NewAction(QStringLiteral("actSendMail"), [this] { actSendMailExecute(); });
  actCheckNewVer = NewAction(QStringLiteral("actCheckNewVer"), [this] {
    qvExc::VerifyBeep(IsKenbaseRow() && !CurDBIsMyKB());
    TGuid guid;
    qvExc::VerifyBeep(qvTypes::TryCreate(Cur(QStringLiteral("FG_DBGUID")).AsString().trimmed(), guid));
    TUpdateFormRec rec{edtVersion->text(), guid};
    TQuorvForm::FormDoModal<TUpdateForm>(this, &rec);
  });
  actCalcBuildNo = NewAction(QStringLiteral("actCalcBuildNo"), [this] { edtBuildNoEditButtons0Click(); });
  actAssignToday = NewAction(QStringLiteral("actAssignToday"), [this] { edtRelDateEditButtons0Click(); });
  actCopyGrid = new QAction(this);
  actCopyGrid->setObjectName(QStringLiteral("actCopyGrid"));
  actCopyGrid->setShortcut(QKeySequence::Copy);
  actCopyGrid->setShortcutContext(Qt::WidgetShortcut);
  connect(actCopyGrid, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { _CopyGridSelection(); }); });
}

void TDocbaseMgmtESFrame::_CreateControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);

  // The console bar: Register (Unregister in its drop-down), Release or Update, Backup,
  // Create (Docbase info. in its drop-down), Save, Cancel.
  tbConsole = new QToolBar(this);
  tbConsole->setObjectName(QStringLiteral("tbConsole"));
  tbConsole->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto split = [this](QAction* AMain, QAction* ADropDown) {
    auto* button = new QToolButton(tbConsole);
    button->setDefaultAction(AMain);
    auto* menu = new QMenu(button);
    menu->addAction(ADropDown);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    tbConsole->addWidget(button);
  };
  split(actRegKenbase, actUnregKB);
  tbConsole->addAction(actRelUpdZkb);
  tbConsole->addAction(actBackup);
  split(actNewKenbase, actStatDB);
  tbConsole->addSeparator();
  tbConsole->addAction(actDataSave);
  tbConsole->addAction(actDataCancel);
  lay->addWidget(tbConsole);

  splMain = new QSplitter(Qt::Vertical, this);
  lay->addWidget(splMain, 1);

  grdDbNav = new TDBGridEh(splMain);
  grdDbNav->setObjectName(QStringLiteral("grdDbNav"));
  grdDbNav->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdDbNav->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdDbNav->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grdDbNav->verticalHeader()->hide();
  grdDbNav->horizontalHeader()->setSortIndicatorShown(true);
  grdDbNav->horizontalHeader()->setSectionsClickable(true);
  grdDbNav->horizontalHeader()->setStretchLastSection(true);
  grdDbNav->addAction(actCopyGrid);
  connect(grdDbNav->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int AColumn) { qvExcBoundary::RunGuarded([this, AColumn] { _SortByColumn(AColumn); }); });
  connect(grdDbNav->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (FGridSilent) return;
    _NeedSyncSuby();
    _UpdateActions();
  });

  auto* detail = new QWidget(splMain);
  auto* detailLay = new QVBoxLayout(detail);
  detailLay->setContentsMargins(0, 0, 0, 0);
  detailLay->setSpacing(0);
  tbsDetail = new QTabBar(detail);
  tbsDetail->setObjectName(QStringLiteral("tbsDetail"));
  tbsDetail->setExpanding(false);
  detailLay->addWidget(tbsDetail);
  // The page stack shows no tabs of its own: the tab strip switches the pages.
  pgcDetail = new QStackedWidget(detail);
  pgcDetail->setObjectName(QStringLiteral("pgcDetail"));
  detailLay->addWidget(pgcDetail, 1);
  splMain->addWidget(grdDbNav);
  splMain->addWidget(detail);
  splMain->setStretchFactor(0, 1);
  splMain->setStretchFactor(1, 1);

  auto page = [this](const char* AName) {
    auto* p = new QWidget(pgcDetail);
    p->setObjectName(QString::fromLatin1(AName));
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, DetailColor());
    p->setPalette(pal);
    pgcDetail->addWidget(p);
    return p;
  };
  shtBasic = page("shtBasic");
  shtAuthor = page("shtAuthor");
  shtBrief = page("shtBrief");
  shtRelNote = page("shtRelNote");
  for (QWidget* p : {shtBrief, shtRelNote}) {
    auto* l = new QVBoxLayout(p);
    l->setContentsMargins(0, 0, 0, 0);
  }
  for (int i = 0; i < 4; ++i) tbsDetail->addTab(QString());

  auto edit = [](QWidget* AParent, const char* AName) {
    auto* e = new QLineEdit(AParent);
    e->setObjectName(QString::fromLatin1(AName));
    return e;
  };
  auto combo = [](QWidget* AParent, const char* AName) {
    auto* c = new TDBComboBoxEh(AParent);
    c->setObjectName(QString::fromLatin1(AName));
    return c;
  };

  // Basic Info.
  edtName = edit(shtBasic, "edtName");
  edtName2 = edit(shtBasic, "edtName2");
  dteCreateDate = new QDateTimeEdit(shtBasic);
  dteCreateDate->setObjectName(QStringLiteral("dteCreateDate"));
  dteCreateDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  edtVerName = edit(shtBasic, "edtVerName");
  edtBuildNum = edit(shtBasic, "edtBuildNum");
  dteRelDate = new QDateEdit(shtBasic);
  dteRelDate->setObjectName(QStringLiteral("dteRelDate"));
  dteRelDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  dteRelDate->setCalendarPopup(true);
  edtDbFile = edit(shtBasic, "edtDbFile");
  edtExtStgDir = edit(shtBasic, "edtExtStgDir");
  edtVersion = edit(shtBasic, "edtVersion");
  cbxLcid = combo(shtBasic, "cbxLcid");
  cbxESThreshod = combo(shtBasic, "cbxESThreshod");
  cbxESThreshod->setMaxVisibleItems(8);
  cbxReadOnly = combo(shtBasic, "cbxReadOnly");
  lblRestartHint = new QLabel(shtBasic);
  lblRestartHint->setObjectName(QStringLiteral("lblRestartHint"));

  // Author Info
  edtAuthEmail = edit(shtAuthor, "edtAuthEmail");
  edtAuthCom = edit(shtAuthor, "edtAuthCom");
  edtAuthTele = edit(shtAuthor, "edtAuthTele");
  edtAuthImAcc = edit(shtAuthor, "edtAuthImAcc");
  edtAuthor = edit(shtAuthor, "edtAuthor");
  edtAuthWebSite = edit(shtAuthor, "edtAuthWebSite");
  btnRefAuthInfo = new QToolButton(shtAuthor);
  btnRefAuthInfo->setObjectName(QStringLiteral("btnRefAuthInfo"));
  btnRefAuthInfo->setDefaultAction(actRefAuthInfo);
  btnRefAuthInfo->setToolButtonStyle(Qt::ToolButtonTextOnly);

  // Two columns of captioned fields per page; each caption label is named after its
  // field's editor ("lbl" + the editor's name) so that _Localize finds it.
  auto place = [](QWidget* APage, const QList<QWidget*>& AFields) {
    auto* g = new QGridLayout(APage);
    for (int i = 0; i < AFields.size(); ++i) {
      QWidget* f = AFields[i];
      auto* caption = new QLabel(APage);
      caption->setObjectName(QStringLiteral("lbl") + f->objectName());
      caption->setBuddy(f);
      const int row = i / 2;
      const int col = (i % 2) * 2;
      g->addWidget(caption, row, col);
      g->addWidget(f, row, col + 1);
    }
    g->setRowStretch(static_cast<int>((AFields.size() + 1) / 2), 1);
    return g;
  };
  QGridLayout* basic =
      place(shtBasic, {edtName, edtName2, dteCreateDate, edtVerName, edtBuildNum, dteRelDate, edtDbFile,
                       edtExtStgDir, edtVersion, cbxLcid, cbxESThreshod, cbxReadOnly});
  basic->addWidget(lblRestartHint, 6, 0, 1, 4, Qt::AlignRight);
  QGridLayout* author =
      place(shtAuthor, {edtAuthEmail, edtAuthCom, edtAuthTele, edtAuthImAcc, edtAuthor, edtAuthWebSite});
  author->addWidget(btnRefAuthInfo, 3, 3, Qt::AlignRight);

  // Buttons beside a field: the field and its buttons share the field's grid cell.
  auto beside = [basic, this](QWidget* AField, const QList<QWidget*>& AButtons) {
    auto* box = new QWidget(shtBasic);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(1);
    delete basic->replaceWidget(AField, box);
    l->addWidget(AField, 1);
    for (QWidget* b : AButtons) l->addWidget(b);
  };
  // The version's up-down pairs repeat while a button is held.
  auto upDown = [this](const char* AName, void (TDocbaseMgmtESFrame::*AProc)(bool)) {
    auto* pair = new QWidget(shtBasic);
    pair->setObjectName(QString::fromLatin1(AName));
    auto* v = new QVBoxLayout(pair);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    for (const bool up : {true, false}) {
      auto* b = new QToolButton(pair);
      b->setObjectName(QString::fromLatin1(AName) + (up ? QStringLiteral("Up") : QStringLiteral("Down")));
      b->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
      b->setAutoRepeat(true);
      b->setFixedSize(16, 11);
      b->setFocusPolicy(Qt::NoFocus);
      connect(b, &QToolButton::clicked, this,
              [this, AProc, up] { qvExcBoundary::RunGuarded([this, AProc, up] { (this->*AProc)(up); }); });
      v->addWidget(b);
    }
    return pair;
  };
  udVersion10 = upDown("udVersion10", &TDocbaseMgmtESFrame::edtVersionEditButtons0Down);
  udVersion1 = upDown("udVersion1", &TDocbaseMgmtESFrame::edtVersionEditButtons1Down);
  beside(edtVersion, {udVersion10, udVersion1});
  btnAssignToday = new QToolButton(shtBasic);
  btnAssignToday->setObjectName(QStringLiteral("btnAssignToday"));
  btnAssignToday->setDefaultAction(actAssignToday);
  beside(dteRelDate, {btnAssignToday});

  // The buttons inside fields.
  edtDbFile->addAction(actLocateDbFile, QLineEdit::TrailingPosition);
  edtDbFile->addAction(actAssignDbFile, QLineEdit::TrailingPosition);
  edtDbFile->addAction(actTogglePath, QLineEdit::TrailingPosition);
  edtExtStgDir->addAction(actOpenExtStg, QLineEdit::TrailingPosition);
  edtAuthWebSite->addAction(actOpenWebSite, QLineEdit::TrailingPosition);
  edtAuthEmail->addAction(actSendMail, QLineEdit::TrailingPosition);
  edtVersion->addAction(actCheckNewVer, QLineEdit::TrailingPosition);
  edtBuildNum->addAction(actCalcBuildNo, QLineEdit::TrailingPosition);
  for (QAction* a : {actLocateDbFile, actAssignDbFile, actTogglePath, actOpenExtStg, actOpenWebSite, actSendMail,
                     actCheckNewVer})
    a->setIcon(style()->standardIcon(a == actOpenWebSite || a == actSendMail ? QStyle::SP_ArrowRight
                                                                              : QStyle::SP_DirOpenIcon));
  actCalcBuildNo->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  actAssignToday->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  // The drag of a kenbase row starts in the grid's viewport.
  grdDbNav->viewport()->installEventFilter(this);

  connect(tbsDetail, &QTabBar::currentChanged, this,
          [this](int AIndex) { qvExcBoundary::RunGuarded([this, AIndex] { _DetailTabChanged(AIndex); }); });
}

void TDocbaseMgmtESFrame::_Localize() {
  setWindowTitle(UIText(STR_DM_Caption));
  actNewKenbase->setText(UIText(STR_DM_CreateKenbase));
  actRegKenbase->setText(UIText(STR_DM_RegisterKenbase));
  actUnregKB->setText(UIText(STR_DM_UnregisterKenbase));
  actRelUpdZkb->setText(UIText(STR_DM_ReleaseKenbase));
  actBackup->setText(UIText(STR_DM_Backup));
  actStatDB->setText(UIText(STR_DM_DocbaseInfo));
  actDataSave->setText(UIText(STR_DM_Save));
  actDataCancel->setText(UIText(STR_DM_Cancel));
  actRefAuthInfo->setText(UIText(STR_DM_RefreshAuthorInfo));
  tbsDetail->setTabText(dpBasic, UIText(STR_DM_BasicInfo));
  tbsDetail->setTabText(dpAuthor, UIText(STR_DM_AuthorInfo));
  tbsDetail->setTabText(dpBrief, UIText(STR_DM_Brief));
  tbsDetail->setTabText(dpRelNote, UIText(STR_DM_ReleaseNote));
  lblRestartHint->setText(UIText(STR_DM_TakeEffect));
  const std::pair<QAction*, int> hints[] = {
      {actLocateDbFile, STR_DM_Locate},     {actAssignDbFile, STR_DM_AssignDataFile},
      {actTogglePath, STR_DM_TogglePath},   {actOpenExtStg, STR_DM_OpenFolder},
      {actOpenWebSite, STR_DM_OpenWebSite}, {actSendMail, STR_DM_SendMail},
      {actCheckNewVer, STR_DM_CheckNewVersion}, {actCalcBuildNo, STR_DM_CalcBuildNo},
      {actAssignToday, STR_DM_AssignToday},
  };
  for (const auto& [action, text] : hints) {
    action->setText(UIText(text));
    action->setToolTip(UIText(text));
  }
  for (const auto& [pair, text] : {std::pair<QWidget*, int>{udVersion10, STR_DM_Spin10}, {udVersion1, STR_DM_Spin1}})
    for (QWidget* w : pair->findChildren<QToolButton*>()) w->setToolTip(UIText(text));

  const std::map<QWidget*, int> labels{
      {edtName, STR_Name},
      {edtName2, STR_DM_EnglishName},
      {dteCreateDate, STR_DM_CreateDate},
      {edtVerName, STR_DM_VersionName},
      {edtBuildNum, STR_DM_BuildNum},
      {dteRelDate, STR_DM_ReleaseDate},
      {edtDbFile, STR_DM_DatabaseFile},
      {edtExtStgDir, STR_DM_ExtendedStg},
      {edtVersion, STR_DM_Version},
      {cbxLcid, STR_DM_MainLanguage},
      {cbxESThreshod, STR_DM_ESThreshod},
      {cbxReadOnly, STR_DM_ReadOnly},
      {edtAuthEmail, STR_DM_Email},
      {edtAuthCom, STR_DM_Vendor},
      {edtAuthTele, STR_DM_SupportTele},
      {edtAuthImAcc, STR_DM_IMAccount},
      {edtAuthor, STR_DM_Author},
      {edtAuthWebSite, STR_DM_WebSite},
  };
  for (const auto& [field, text] : labels) {
    if (auto* l = findChild<QLabel*>(QStringLiteral("lbl") + field->objectName())) l->setText(UIText(text));
  }

  // Value lists: docbase types, the languages of the common-resource database, No/Yes
  // by the Boolean's text, the thresholds.
  TSqlDatabase* comRes = gsvc.ComResDB(true);  // "FComResDB is nil!"
  qvEhLib::BuildLangList(cbxLcid, comRes);
  TDBComboBoxEhHelper(*cbxReadOnly).ClearPairs();
  TDBComboBoxEhHelper(*cbxReadOnly).AddPair(UIText(STR_No), QStringLiteral("False"));
  TDBComboBoxEhHelper(*cbxReadOnly).AddPair(UIText(STR_Yes), QStringLiteral("True"));
  TDBComboBoxEhHelper(*cbxESThreshod).ClearPairs();
  for (const TCaption& t : kThresholds)
    TDBComboBoxEhHelper(*cbxESThreshod).AddPair(UIText(t.Text), QString::fromLatin1(t.Field));
}

void TDocbaseMgmtESFrame::_OpenTables() {
  TSqlDatabase* mainDb = gsvc.MainDB(nullptr, true);  // "FMainDB is nil!"
  {
    auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
    sddDocbase = driver.get();
    sddDocbase->SetDatabase(mainDb);
    sddDocbase->KeyFields = kKey;
    sddDocbase->SetSelectSQL(QStringLiteral("select * from TB_DBSMRY"));
    sddDocbase->SetDeleteSQL(kDeleteSQL);
    sddDocbase->OnUpdateRecord = [this](TDataDriverEh&, TMemoryRecordEh& ARec, bool& AProcessed) {
      if (ARec.UpdateStatus() != usModified) return;
      const QString sql = ChangedFieldsUpdateSQL(dstDocbase, ARec);
      // Nothing changed: nothing to write, and the row keeps what others wrote since.
      if (sql.isEmpty())
        AProcessed = true;
      else
        sddDocbase->SetUpdateSQL(sql);
    };
    dstDocbase.SetOwnedDataDriver(std::move(driver));
  }
  sddDocbase->BuildDataStruct(dstDocbase.DataStruct());
  dstDocbase.AddCalcField(
      kExtStgDir, fdtWideStringEh, [](const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
        TSqlDatabase* db = gsvc.MainDB(nullptr, false);
        if (!db) return TVariant::Null();
        const TVariant id = ATable.FieldByName(kKey).ValueOf(ARec);
        const TVariant type = ATable.FieldByName(QStringLiteral("FN_DBTYPE")).ValueOf(ARec);
        if (!id.IsNullOrEmpty() && id.AsInt64() == 1)
          return TVariant(QFileInfo(qvBlobRW::ExtStgDir(*db, {}, false)).fileName());
        const TVariant file = ATable.FieldByName(QStringLiteral("FC_DBFILE")).ValueOf(ARec);
        if (type.IsNullOrEmpty() || type.AsInt64() != kfKenBase || file.IsNullOrEmpty() ||
            file.AsString().trimmed().isEmpty())
          return TVariant::Null();
        // Relative as the data file is: against the notebase's folder, then back.
        const QString name = file.AsString();
        const QString dir = qvBlobRW::ExtStgDir(*db, db->SwitchDbFile(name, 1), false);
        return TVariant(QDir::isAbsolutePath(name) ? dir : db->SwitchDbFile(dir, 2));
      });
  dstDocbase.BeforePost = [this](TMemTableEh&) {
    if (IsKenbaseRow()) _CheckDBF(true);
  };
  FLink = std::make_unique<TDocbaseLink>(*this);
  FLink->SetDataSet(&dstDocbase);
  dstDocbase.Open();

  // The grid's view: name, type, author, main language, release date, long version and
  // GUID, with the key hidden. All are data fields, so every column sorts.
  TMTDataStructEhHelper nav(dstDbNav.DataStruct());
  nav.CreateIntField(kKey, false);
  nav.CreateTextField(QStringLiteral("FC_NAME"), fdtWideStringEh, 256);
  nav.CreateIntField(QStringLiteral("FN_DBTYPE"), false);
  nav.CreateTextField(QStringLiteral("FC_AUTHOR"), fdtWideStringEh, 32);
  nav.CreateIntField(QStringLiteral("FN_LCID"), false);
  nav.CreateDateTimeField(QStringLiteral("FD_RELDATE"));
  nav.CreateTextField(kFullVerName, fdtWideStringEh, 64);
  nav.CreateTextField(QStringLiteral("FG_DBGUID"), fdtGuidEh, 38);
  dstDbNav.Open();
  dstDbNav.FieldByName(kKey).SetVisible(false);
  dstDbNav.FieldByName(QStringLiteral("FD_RELDATE")).DisplayFormat = QStringLiteral("yyyy-mm-dd");

  QStringList pairs;
  for (const TCaption& c : kCaptions) pairs << QString::fromLatin1(c.Field) << UIText(c.Text);
  TDataSetHelper(dstDocbase).SetFieldCaption(pairs);
  TDataSetHelper(dstDbNav).SetFieldCaption(pairs);

  grdDbNav->SetDataSet(&dstDbNav);
  qvEhLib::CreateBizCode(&grdDbNav->AddColumn(QStringLiteral("FN_DBTYPE")), tlMetaRS::DbTypeCaptions(), false,
                         false);
  qvEhLib::BuildLangList(&grdDbNav->AddColumn(QStringLiteral("FN_LCID")), gsvc.ComResDB(true));

  // The editors bound to the record; version and data file are shown by hand (their
  // shown text is not the stored value).
  const std::pair<QWidget*, const char*> bound[] = {
      {edtName, "FC_NAME"},
      {edtName2, "FC_NAME2"},
      {dteCreateDate, "FD_CREATEDATE"},
      {edtVerName, "FC_VERNAME"},
      {edtBuildNum, "FN_BUILDNUM"},
      {dteRelDate, "FD_RELDATE"},
      {edtExtStgDir, "FC_EXTSTGDIR"},
      {cbxLcid, "FN_LCID"},
      {cbxESThreshod, "FN_ESTHRESHOD"},
      {cbxReadOnly, "FB_READONLY"},
      {edtAuthEmail, "FC_AUTHEMAIL"},
      {edtAuthCom, "FC_AUTHCOM"},
      {edtAuthTele, "FC_AUTHTELE"},
      {edtAuthImAcc, "FC_AUTHIMACC"},
      {edtAuthor, "FC_AUTHOR"},
      {edtAuthWebSite, "FC_AUTHWEBSITE"},
  };
  for (const auto& [editor, field] : bound) {
    new TqvFieldBinding(editor, &dstDocbase, QString::fromLatin1(field));
    QWidget* e = editor;
    auto changed = [this, e] { _EditorChanged(e); };
    if (auto* le = qobject_cast<QLineEdit*>(e))
      connect(le, &QLineEdit::textEdited, this, changed);
    else if (e == cbxReadOnly)
      // A change of the read-only flag needs a restart: asked when the list closes.
      connect(cbxReadOnly, &QComboBox::activated, this,
              [this](int AIndex) { qvExcBoundary::RunGuarded([this, AIndex] { cbxReadOnlyCloseUp(AIndex); }); });
    else if (auto* cb = qobject_cast<QComboBox*>(e))
      connect(cb, &QComboBox::currentIndexChanged, this, changed);
    else if (auto* dt = qobject_cast<QDateTimeEdit*>(e))
      connect(dt, &QDateTimeEdit::dateTimeChanged, this, changed);
  }
  connect(edtDbFile, &QLineEdit::textEdited, this, [this](const QString& AText) {
    qvExcBoundary::RunGuarded([this, &AText] {
      TDataSetHelper h(dstDocbase);
      h.SafeEdit();
      h.FN(QStringLiteral("FC_DBFILE")).SetAsVariant(AText.isEmpty() ? TVariant::Null() : TVariant(AText));
    });
  });
  // The author's fields change only through "Refresh Author Info".
  qvEhLib::ApplyEditMode({edtAuthEmail, edtAuthCom, edtAuthTele, edtAuthImAcc, edtAuthor, edtAuthWebSite},
                         emReadOnly, DetailColor());
  _FillNav();
  _AdjustUI();
  _UpdateActions();
}

bool tlDocbaseMgmtESFrm::IsWellFormedGuid(const TVariant& AValue) {
  TGuid g;
  return !AValue.IsNullOrEmpty() && qvTypes::TryCreate(AValue.AsString().trimmed(), g) && !g.isNull();
}

QString tlDocbaseMgmtESFrm::VersionText(const TVariant& AVersion) {
  if (AVersion.IsNullOrEmpty()) return {};
  const std::int64_t v = AVersion.AsInt64();
  return Format(QStringLiteral("V%d.%.2d"), {v / 100, v % 100});
}

TVariant tlDocbaseMgmtESFrm::LongVersionText(const TVariant& AVersion, const TVariant& ABuildNum,
                                             const TVariant& AReleaseDate) {
  if (AVersion.IsNullOrEmpty()) return TVariant::Null();
  return TVariant(TTessaloon::LongVerStr(
      static_cast<int>(AVersion.AsInt64()), ABuildNum.IsNullOrEmpty() ? 0 : static_cast<int>(ABuildNum.AsInt64()),
      AReleaseDate.IsNullOrEmpty() ? QDate() : qvTypes::ToQDateTime(AReleaseDate.AsDateTime()).date()));
}

void tlDocbaseMgmtESFrm::RegisterSheet() {
  TToolSheetFrame::ToolSheetClasses()[ntDocbaseMgmt] = &TESFrame::ClassOf<TDocbaseMgmtESFrame>;
}

// ---------------------------------------------------------------------------
// Rows and values

std::vector<TqvFieldBinding*> TDocbaseMgmtESFrame::Bindings() const {
  // The bindings are plain QObjects (no meta-object of their own): found by their class.
  std::vector<TqvFieldBinding*> list;
  for (QObject* o : findChildren<QObject*>())
    if (auto* b = dynamic_cast<TqvFieldBinding*>(o)) list.push_back(b);
  return list;
}

TNotebaseBM& TDocbaseMgmtESFrame::NB() {
  qvExc::Verify(gNotebaseBM != nullptr && gNotebaseBM->Docbase() != nullptr,
                QStringLiteral("FMainDB is nil!"));
  return *gNotebaseBM;
}

TLocalAuthor TDocbaseMgmtESFrame::LocalAuthor() const { return NB().LocalAuthor(); }

TVariant TDocbaseMgmtESFrame::Cur(const QString& AField) const {
  if (!dstDocbase.Active() || !dstDocbase.CurrentRecord()) return TVariant::Null();
  return dstDocbase.FieldByName(AField).AsVariant();
}

bool TDocbaseMgmtESFrame::IsNotebaseRow() const {
  const TVariant id = Cur(kKey);
  return !id.IsNullOrEmpty() && id.AsInt64() == 1;
}

bool TDocbaseMgmtESFrame::IsKenbaseRow() const {
  const TVariant type = Cur(QStringLiteral("FN_DBTYPE"));
  return !IsNotebaseRow() && !type.IsNullOrEmpty() && type.AsInt64() == kfKenBase;
}

bool TDocbaseMgmtESFrame::CurDBIsMyKB() const {
  // A row from someone else's package may carry an empty or malformed identity: such a
  // row is never the user's own.
  return IsKenbaseRow() && tlDocbaseMgmtESFrm::IsWellFormedGuid(Cur(QStringLiteral("FG_DBGUID"))) &&
         LocalAuthor().Owns(Cur(QStringLiteral("FG_AUTHGUID")));
}

std::int64_t TDocbaseMgmtESFrame::GridDbsId() const {
  const QModelIndex cur = grdDbNav->currentIndex();
  if (!cur.isValid() || !dstDbNav.Active() || cur.row() >= dstDbNav.ViewCount()) return 0;
  const TVariant id = dstDbNav.FieldByName(kKey).ValueOf(dstDbNav.ViewRecord(cur.row()));
  return id.IsNullOrEmpty() ? 0 : id.AsInt64();
}

void TDocbaseMgmtESFrame::SelectGridRow(std::int64_t AId) {
  const bool was = std::exchange(FGridSilent, true);
  const auto restore = qScopeGuard([this, was] { FGridSilent = was; });
  const int row = AId == 0 ? -1 : dstDbNav.FindRow(kKey, TVariant(AId));
  if (row < 0) {
    grdDbNav->selectionModel()->clearCurrentIndex();
    grdDbNav->clearSelection();
    return;
  }
  const QModelIndex index = grdDbNav->model()->index(row, 0);
  grdDbNav->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TDocbaseMgmtESFrame::_FillNav() {
  const std::int64_t current = Cur(kKey).IsNullOrEmpty() ? 0 : Cur(kKey).AsInt64();
  const QString fields[] = {kKey,
                            QStringLiteral("FC_NAME"),
                            QStringLiteral("FN_DBTYPE"),
                            QStringLiteral("FC_AUTHOR"),
                            QStringLiteral("FN_LCID"),
                            QStringLiteral("FD_RELDATE"),
                            QStringLiteral("FG_DBGUID")};
  {
    dstDbNav.DisableControls();
    const auto enable = qScopeGuard([this] { dstDbNav.EnableControls(); });
    dstDbNav.ReadOnly = false;
    const auto readOnly = qScopeGuard([this] { dstDbNav.ReadOnly = true; });
    dstDbNav.EmptyTable();
    TField& verField = dstDocbase.FieldByName(QStringLiteral("FN_VERSION"));
    TField& buildField = dstDocbase.FieldByName(QStringLiteral("FN_BUILDNUM"));
    TField& relField = dstDocbase.FieldByName(QStringLiteral("FD_RELDATE"));
    for (int r = 0; r < dstDocbase.ViewCount(); ++r) {
      const TMemoryRecordEh& rec = dstDocbase.ViewRecord(r);
      dstDbNav.Append();
      for (const QString& f : fields)
        dstDbNav.FieldByName(f).SetAsVariant(dstDocbase.FieldByName(f).ValueOf(rec));
      dstDbNav.FieldByName(kFullVerName)
          .SetAsVariant(tlDocbaseMgmtESFrm::LongVersionText(verField.ValueOf(rec), buildField.ValueOf(rec),
                                                            relField.ValueOf(rec)));
      dstDbNav.Post();
    }
    dstDbNav.MergeChangeLog();
  }
  SelectGridRow(current);
}

void TDocbaseMgmtESFrame::_ShowUnboundFields() {
  if (!edtVersion) return;
  SetSilently(edtVersion, tlDocbaseMgmtESFrm::VersionText(Cur(QStringLiteral("FN_VERSION"))));
  if (IsNotebaseRow()) {
    TSqlDatabase* db = gsvc.MainDB(nullptr, false);
    SetSilently(edtDbFile, db ? QFileInfo(db->FileName()).fileName() : QString());
  } else {
    const TVariant file = Cur(QStringLiteral("FC_DBFILE"));
    if (!edtDbFile->hasFocus() || !dstDocbase.Editing())
      SetSilently(edtDbFile, file.IsNullOrEmpty() ? QString() : file.AsString());
  }
  if (TqvFieldBinding* b = TqvFieldBinding::Of(edtExtStgDir)) b->UpdateEditor();
}

void TDocbaseMgmtESFrame::_FieldChanged(TField* AField) {
  if (!AField || !dstDocbase.Editing()) {
    _ShowUnboundFields();
    return;
  }
  const QString name = AField->FieldName();
  if (name.compare(QStringLiteral("FN_VERSION"), Qt::CaseInsensitive) == 0 && !FRenewingVerGuid) {
    // Each version is a release of its own, known by a GUID of its own.
    FRenewingVerGuid = true;
    const auto done = qScopeGuard([this] { FRenewingVerGuid = false; });
    dstDocbase.FieldByName(QStringLiteral("FG_VERGUID")).SetAsVariant(qvTypes::ToString(qvTypes::NewGuid()));
  }
  if (name.compare(QStringLiteral("FC_DBFILE"), Qt::CaseInsensitive) != 0 &&
      name.compare(QStringLiteral("FB_READONLY"), Qt::CaseInsensitive) != 0 && CurDBIsMyKB())
    FNeedSyncToZkb = true;
  _ShowUnboundFields();
}

void TDocbaseMgmtESFrame::_EditorChanged(QWidget* AEditor) {
  qvExcBoundary::RunGuarded([this, AEditor] {
    qvEhLib::SafeUpdateData(AEditor);
    _UpdateActions();
  });
}

// ---------------------------------------------------------------------------
// Deferred synchronisation

void TDocbaseMgmtESFrame::_NeedSyncSuby() {
  FSyncSubyFlag = Now();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

bool TDocbaseMgmtESFrame::IdleHandler(std::int64_t ANow) {
  if (FSyncSubyFlag == 0) return false;
  if (!TCU::NeedToDo(FSyncSubyFlag, 100, ANow)) return false;
  _SyncSubyData();
  return true;
}

void TDocbaseMgmtESFrame::_SyncSubyData(const TVariant& AKey) {
  // (a) What was changed on the record shown so far is saved first. When that fails, the
  // grid goes back to that record, so that it can be mended or cancelled there.
  // The grid's row is the user's pick: saving refills the grid on the saved row, so the
  // pick is taken before and restored after a successful save.
  const std::int64_t picked = GridDbsId();
  if (dstDocbase.Active() && dstDocbase.CurrentRecord() && (dstDocbase.Editing() || _SubyDocModified())) {
    try {
      _SaveSubyData();
    } catch (...) {
      FSyncSubyFlag = 0;
      SelectGridRow(Cur(kKey).AsInt64());
      _UpdateActions();
      throw;
    }
    if (AKey.IsNullOrEmpty() && picked != 0) SelectGridRow(picked);
  }
  // (b) The record to show.
  if (AKey.IsNullOrEmpty()) {
    const std::int64_t id = GridDbsId();
    if (id != 0 && (Cur(kKey).IsNullOrEmpty() || Cur(kKey).AsInt64() != id))
      dstDocbase.Locate(kKey, TVariant(id));
  } else {
    const bool byId = AKey.IsOrdinal();
    const TVariant shown = Cur(kKey);
    bool found = TDataSetHelper(dstDocbase)
                     .ReOpenPos(byId ? kKey : QStringLiteral("FG_DBGUID"),
                                byId ? AKey : TVariant(AKey.AsString().trimmed()));
    if (!found && !byId)
      found = dstDocbase.Locate(QStringLiteral("FG_DBGUID"), TVariant(AKey.AsString().trimmed()),
                                loCaseInsensitive);
    // A key that names no row leaves the row shown so far selected (the table reopens
    // on its first record).
    if (!found && !shown.IsNullOrEmpty()) dstDocbase.Locate(kKey, shown);
    _FillNav();
  }
  // (c), (d) The sub-documents follow the record and the page.
  _CloseSubyDoc();
  if (dstDocbase.CurrentRecord()) {
    const std::int64_t id = Cur(kKey).AsInt64();
    auto open = [&](TMiniRVEditor* AEditor, const QString& AField) {
      if (!AEditor) return;
      const TVariant v = Cur(AField);
      const TRowId blob = v.IsNullOrEmpty() ? 0 : static_cast<TRowId>(v.AsInt64());
      const QString owner = TSH::EncodeOwnerStr(kSummaryTable, id, AField);
      const bool same = AEditor->DocbaseBM() == &NB() && AEditor->BlobOwner() == owner &&
                        (blob == 0 || AEditor->BlobId() == blob);
      if (!same) AEditor->OpenContent(&NB(), blob, owner);
    };
    if (tbsDetail->currentIndex() == dpBrief) open(FBriefEdtr, QStringLiteral("FN_BRIEF"));
    if (tbsDetail->currentIndex() == dpRelNote) open(FRelNoteEdtr, QStringLiteral("FN_RELNOTE"));
  }
  // (e), (f)
  _AdjustUI();
  FSyncSubyFlag = 0;
  _ShowUnboundFields();
  // A copy into this row's kenbase that failed before is tried again now that the row
  // is shown; a new failure is reported and the copy stays due.
  if (ZkbSyncPending()) qvExcBoundary::RunGuarded([this] { _SyncSmryToKenbase(); });
  _UpdateActions();
}

void TDocbaseMgmtESFrame::_CloseSubyDoc() {
  const std::int64_t id = dstDocbase.CurrentRecord() ? Cur(kKey).AsInt64() : 0;
  auto close = [&](TMiniRVEditor* AEditor, int APage, const QString& AField) {
    if (!AEditor || !AEditor->DocbaseBM()) return;
    const bool wanted = id != 0 && tbsDetail->currentIndex() == APage &&
                        AEditor->BlobOwner() == TSH::EncodeOwnerStr(kSummaryTable, id, AField);
    if (!wanted) AEditor->CloseContent();
  };
  close(FBriefEdtr, dpBrief, QStringLiteral("FN_BRIEF"));
  close(FRelNoteEdtr, dpRelNote, QStringLiteral("FN_RELNOTE"));
}

bool TDocbaseMgmtESFrame::_SyncSubyOK() const {
  const std::int64_t id = GridDbsId();
  return id != 0 && !Cur(kKey).IsNullOrEmpty() && Cur(kKey).AsInt64() == id;
}

TMiniRVEditor* TDocbaseMgmtESFrame::NewSubyEditor(QWidget* APage) {
  auto* editor = new TMiniRVEditor(APage);
  APage->layout()->addWidget(editor);
  editor->SetReadOnly(true);
  connect(editor->rveMini, &QTextEdit::textChanged, this, [this] { _UpdateActions(); });
  editor->show();
  return editor;
}

void TDocbaseMgmtESFrame::_DetailTabChanged(int AIndex) {
  pgcDetail->setCurrentIndex(AIndex);
  // The sub-document editors are made when their page is first shown.
  if (AIndex == dpBrief && !FBriefEdtr) FBriefEdtr = NewSubyEditor(shtBrief);
  if (AIndex == dpRelNote && !FRelNoteEdtr) FRelNoteEdtr = NewSubyEditor(shtRelNote);
  _NeedSyncSuby();
}

// ---------------------------------------------------------------------------
// Editability and actions

void TDocbaseMgmtESFrame::_AdjustUI() {
  const bool noRow = !dstDocbase.Active() || !dstDocbase.CurrentRecord();
  const bool notebase = !noRow && IsNotebaseRow();
  const TVariant readOnly = Cur(QStringLiteral("FB_READONLY"));
  const TLocalAuthor author = LocalAuthor();
  const bool ownAuthor = !noRow && tlDocbaseMgmtESFrm::IsWellFormedGuid(Cur(QStringLiteral("FG_DBGUID"))) &&
                         author.Owns(Cur(QStringLiteral("FG_AUTHGUID")));
  FTotalReadOnly = noRow || (!readOnly.IsNullOrEmpty() && readOnly.AsBoolean()) || !ownAuthor;

  const QColor color = DetailColor();
  auto mode = [&](const QList<QWidget*>& AControls, bool AReadOnly, int AOtherwise) {
    qvEhLib::ApplyEditMode(AControls, AReadOnly ? emReadOnly : AOtherwise, color);
  };
  mode({edtName}, FTotalReadOnly, emRequired);
  mode({edtName2}, FTotalReadOnly, emEditable);
  mode({cbxLcid}, FTotalReadOnly, emRequired);
  mode({edtVerName}, FTotalReadOnly, emEditable);
  // The version changes only by its spin buttons: optional in look, never typed.
  mode({edtVersion}, FTotalReadOnly, emEditable);
  edtVersion->setReadOnly(true);
  mode({edtBuildNum, dteCreateDate, edtExtStgDir}, true, emReadOnly);
  mode({dteRelDate}, FTotalReadOnly || notebase, emRequired);
  // They belong to the registration, not to the kenbase: also for other authors'.
  mode({edtDbFile, cbxReadOnly}, noRow || notebase, emRequired);
  mode({cbxESThreshod}, FTotalReadOnly, emRequired);
  for (TMiniRVEditor* e : {FBriefEdtr, FRelNoteEdtr})
    if (e) e->SetReadOnly(FTotalReadOnly);
  actRelUpdZkb->setText(UIText(ownAuthor ? STR_DM_ReleaseKenbase : STR_DM_UpdateKenbase));
}

void TDocbaseMgmtESFrame::_UpdateActions() {
  if (!actDataSave) return;
  const bool ok = _SyncSubyOK();
  const bool kenbase = IsKenbaseRow();
  const bool editing = dstDocbase.Editing();
  actNewKenbase->setEnabled(true);
  actRegKenbase->setEnabled(true);
  actUnregKB->setEnabled(ok && kenbase);
  actRelUpdZkb->setEnabled(ok && kenbase && dstDocbase.CurrentRecord() != nullptr);
  actBackup->setEnabled(ok);
  actStatDB->setEnabled(ok);
  actDataSave->setEnabled(ok && (editing || _SubyDocModified() || ZkbSyncPending()));
  actDataCancel->setEnabled(ok && editing);
  actRefAuthInfo->setEnabled(ok && !FTotalReadOnly && CurDBIsMyKB());
}

bool TDocbaseMgmtESFrame::IsShortCut(QKeyEvent* AMessage) {
  return TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

// ---------------------------------------------------------------------------
// Statistics

TDocbaseMgmtESFrame::TStatDialog TDocbaseMgmtESFrame::SetStatDialog(TStatDialog ADialog) {
  TStatDialog previous = std::move(DialogSlot<TStatDialog>());
  DialogSlot<TStatDialog>() = std::move(ADialog);
  return previous;
}

void TDocbaseMgmtESFrame::actStatDBExecute() {
  _UpdateActions();
  qvExc::VerifyBeep(actStatDB->isEnabled());
  TDBStatInfoFormRec rec;
  rec.DBID = TextOf(Cur(QStringLiteral("FG_DBGUID"))).trimmed();
  RunDialog<TStatDialog, TDBStatInfoForm>(this, rec);
}

// ---------------------------------------------------------------------------
// Saving

bool TDocbaseMgmtESFrame::_SubyDocModified() const {
  for (const TMiniRVEditor* e : {FBriefEdtr, FRelNoteEdtr})
    if (e && e->HasValidOwnerInfo() && e->Modified()) return true;
  return false;
}

bool TDocbaseMgmtESFrame::Modified() { return dstDocbase.Editing() || _SubyDocModified(); }

void TDocbaseMgmtESFrame::SaveToDB() { _SaveSubyData(); }

void TDocbaseMgmtESFrame::_SaveSubyData() {
  _SaveSubyRow();
  if (FNeedSyncToZkb || ZkbSyncPending()) {
    // A failed copy leaves Save enabled for the retry.
    const auto update = qScopeGuard([this] { _UpdateActions(); });
    _SyncSmryToKenbase();
  }
  _UpdateActions();
}

void TDocbaseMgmtESFrame::_SaveSubyRow() {
  if (_SubyDocModified()) {
    if (CurDBIsMyKB()) FNeedSyncToZkb = true;
    for (TMiniRVEditor* e : {FBriefEdtr, FRelNoteEdtr})
      if (e && e->HasValidOwnerInfo()) e->SaveContent();
  }
  if (dstDocbase.Editing()) {
    // The edited values go to the fields first (an editor may still hold a change).
    for (TqvFieldBinding* b : Bindings())
      if (b->Modified()) b->UpdateData();
    dstDocbase.Post();
    _FillNav();
  }
}

void TDocbaseMgmtESFrame::_SaveBeforeKenbaseWork() {
  // What was edited on the row shown is saved first (a failure refuses the work), so
  // that showing the new kenbase afterwards has nothing left to save.
  if (dstDocbase.Active() && dstDocbase.CurrentRecord() && (dstDocbase.Editing() || _SubyDocModified()))
    _SaveSubyData();
}

bool TDocbaseMgmtESFrame::ZkbSyncPending() const {
  const TVariant id = Cur(kKey);
  return !id.IsNullOrEmpty() && FZkbSyncDue.contains(id.AsInt64());
}

QString TDocbaseMgmtESFrame::_CheckDBF(bool ToRaiseExc) {
  TSqlDatabase& db = *NB().Docbase();
  if (IsNotebaseRow()) return QFileInfo(db.FileName()).absoluteFilePath();
  const TVariant file = Cur(QStringLiteral("FC_DBFILE"));
  const QString path = file.IsNullOrEmpty() ? QString() : db.SwitchDbFile(file.AsString().trimmed(), 1);
  if (!path.isEmpty() && QFileInfo(path).isFile()) return path;
  qvExc::Verify(!ToRaiseExc, UIText(STR_KenbaseDataFileMissing), {path});
  return {};
}

void TDocbaseMgmtESFrame::_SyncSmryToKenbase() {
  // Only the user's own kenbase is ever written; a flag left from another record
  // copies nothing.
  const std::int64_t id = Cur(kKey).IsNullOrEmpty() ? 0 : Cur(kKey).AsInt64();
  if (!CurDBIsMyKB()) {
    FNeedSyncToZkb = false;
    FZkbSyncDue.erase(id);
    return;
  }
  // Due until it succeeds: the notebase's row is already saved, so a failed copy is
  // tried again at the next save or when the row is shown again.
  FZkbSyncDue.insert(id);
  TNotebaseBM& nb = NB();
  TDocbaseBM* kenbase =
      nb.PrepDocbase(qvTypes::Create(Cur(QStringLiteral("FG_DBGUID")).AsString().trimmed()), true);
  TSqlDatabase* db = kenbase ? kenbase->Docbase() : nullptr;
  qvExc::VerifyEmpty(db != nullptr, QStringLiteral("Kenbase"));
  const bool wasActive = db->SafeStartTx(false);
  try {
    nb.SyncDBSumary(*db, true);
    db->SafeCommitTx(wasActive);
  } catch (...) {
    db->SafeRollbackTx(wasActive);
    throw;
  }
  db->WalCheckPoint(false);
  FNeedSyncToZkb = false;
  FZkbSyncDue.erase(id);
}

void TDocbaseMgmtESFrame::_RefAuthInfo() {
  _UpdateActions();
  qvExc::VerifyBeep(_SyncSubyOK() && !FTotalReadOnly && CurDBIsMyKB());
  const TLocalAuthor author = LocalAuthor();
  TDataSetHelper h(dstDocbase);
  h.SafeEdit();
  for (std::size_t i = 0; i < author.Values.size(); ++i)
    h.FN(TLocalAuthor::Fields()[i]).SetAsVariant(author.Values[i]);
  _UpdateActions();
}

// ---------------------------------------------------------------------------
// Release, update and backup

TDocbaseMgmtESFrame::TPackParamDialog TDocbaseMgmtESFrame::SetPackParamDialog(TPackParamDialog ADialog) {
  return std::exchange(DialogSlot<TPackParamDialog>(), std::move(ADialog));
}

bool TDocbaseMgmtESFrame::CurRowReadOnly() const {
  const TVariant readOnly = Cur(QStringLiteral("FB_READONLY"));
  return !readOnly.IsNullOrEmpty() && readOnly.AsBoolean();
}

void TDocbaseMgmtESFrame::edtVersionEditButtons0Down(bool AUp) {
  _SpinValue(QStringLiteral("FN_VERSION"), edtVersion, AUp, 10);
}

void TDocbaseMgmtESFrame::edtVersionEditButtons1Down(bool AUp) {
  _SpinValue(QStringLiteral("FN_VERSION"), edtVersion, AUp, 1);
}

void TDocbaseMgmtESFrame::_SpinValue(const QString& AField, QWidget* AEdit, bool AUp, int AStep) {
  qvExc::VerifyBeep(dstDocbase.Active() && dstDocbase.CurrentRecord() && !CurRowReadOnly());
  // Only the local author's own rows change; another author's version stays as it came.
  if (!tlDocbaseMgmtESFrm::IsWellFormedGuid(Cur(QStringLiteral("FG_DBGUID"))) ||
      !LocalAuthor().Owns(Cur(QStringLiteral("FG_AUTHGUID"))))
    return;
  const TVariant old = Cur(AField);
  const std::int64_t oldValue = old.IsNullOrEmpty() ? 0 : old.AsInt64();
  const std::int64_t wanted = oldValue + (AUp ? AStep : -AStep);
  const std::int64_t value = std::clamp(wanted, kMinVersion, kMaxVersion);
  // A value that stays as it was is not written: each new version gets a new GUID.
  if (value != oldValue || old.IsNullOrEmpty()) {
    TDataSetHelper h(dstDocbase);
    h.SafeEdit();
    h.FN(AField).SetAsVariant(TVariant(value));
    _UpdateActions();
  }
  if (value != wanted) qvVCLUtils::FlashBackground(AEdit, false);
}

void TDocbaseMgmtESFrame::edtBuildNoEditButtons0Click() {
  qvExc::VerifyBeep(CurDBIsMyKB() && !CurRowReadOnly());
  _ReCalcBuildNo();
}

void TDocbaseMgmtESFrame::_ReCalcBuildNo() {
  const TVariant next = NB().Docbase()->QueryValue(
      kNextBuildSQL, {}, true,
      {TextOf(Cur(QStringLiteral("FG_DBGUID"))).trimmed(), int(kfKFullPkg), int(kfKDiffPkg)});
  TDataSetHelper h(dstDocbase);
  h.SafeEdit();
  h.FN(QStringLiteral("FN_BUILDNUM")).SetAsVariant(next.IsNullOrEmpty() ? TVariant(std::int64_t{1}) : next);
  _UpdateActions();
}

void TDocbaseMgmtESFrame::edtRelDateEditButtons0Click() {
  qvExc::VerifyBeep(CurDBIsMyKB() && !CurRowReadOnly());
  TDataSetHelper h(dstDocbase);
  h.SafeEdit();
  h.FN(QStringLiteral("FD_RELDATE"))
      .SetAsVariant(TVariant::DateTime(qvTypes::FromQDateTime(QDateTime::currentDateTime())));
  _UpdateActions();
}

void TDocbaseMgmtESFrame::actRelUpdZkbExecute() {
  const TBusyScope busy(this);
  _UpdateActions();
  qvExc::VerifyBeep(actRelUpdZkb->isEnabled());
  if (!LocalAuthor().Owns(Cur(QStringLiteral("FG_AUTHGUID")))) {
    // Another author's kenbase: brought up to an incremental package of its author.
    // What was edited on the row is saved first, so that re-reading the row after the
    // update finds nothing left to write over the new summary.
    _SaveBeforeKenbaseWork();
    QString package;
    if (!qvDesktopSvc::Desktop().SelectFile(package, TTLFileTypeHelper::Filter(kfKDiffPkg),
                                            TTLFileTypeHelper::DefaultFolder(kfKDiffPkg), QString()))
      return;
    try {
      const QString guid = TextOf(Cur(QStringLiteral("FG_DBGUID"))).trimmed();
      _UpdateKenbase(_CheckDBF(true), package);
      _SyncSubyData(TVariant(guid));
      qvExc::ShowSucceeded(UIText(STR_DM_KenbaseUpdated), {QDir::toNativeSeparators(package)});
    } catch (...) {
      ReportFailure(QStringLiteral("actRelUpdZkbExecute"), package);
    }
    return;
  }
  if (!IsKenbaseRow()) qvExc::RaiseUnhandled(QStringLiteral("actRelUpdZkbExecute"));
  if (!CurDBIsMyKB()) {
    qvExc::ShowWarningMsg(UIText(STR_DM_OnlyOwnRelease));
    return;
  }
  if (CurRowReadOnly()) {
    qvExc::ShowWarningMsg(UIText(STR_DM_ReadOnlyNoRelease));
    return;
  }
  const QString file = _CheckDBF(true);
  _RefAuthInfo();
  // The package is written from the kenbase file, whose summary this brings up to date.
  _SaveSubyData();
  if (_CheckRelFields()) _DoPack(file, false);
}

void TDocbaseMgmtESFrame::_UpdateKenbase(const QString& ADBFile, const QString& APackage) {
  const QString guidText = TextOf(Cur(QStringLiteral("FG_DBGUID"))).trimmed();
  TGuid guid;
  const bool known = qvTypes::TryCreate(guidText, guid) && !guid.isNull();
  qvExc::Verify(known, UIText(STR_KenbaseGuidMismatch), {ADBFile, guidText});
  // The search engine reads the kenbase on its own connections: no update under them, and
  // until the update ends its searches skip the kenbase rather than open it.
  qvExc::VerifyAbort(TMainBgEngine::BeginDocbaseUpdate(guid), UIText(STR_DM_KenbaseSearched));
  const auto searchable = qScopeGuard([&] { TMainBgEngine::EndDocbaseUpdate(guid); });

  // The module that has the kenbase open (for another author's kenbase normally read-only)
  // lets go of its connection and takes a new one afterwards, so that it reads the new
  // state; the module itself stays, with every tree node and editor that holds it. Until
  // then the notebase opens no second module on the file.
  NB().BeginDocbaseUpdate(guid);
  try {
    _ApplyUpdate(ADBFile, APackage, guid);
  } catch (...) {
    try {
      NB().EndDocbaseUpdate(guid);
    } catch (...) {
      // Logged by the notebase; the update's own failure is what the user hears of.
    }
    throw;
  }
  // The update itself stands; a module that could not reconnect is reported and tried
  // again when next used.
  try {
    NB().EndDocbaseUpdate(guid);
  } catch (...) {
    ReportFailure(QStringLiteral("_UpdateKenbase"), ADBFile);
  }
}

void TDocbaseMgmtESFrame::_ApplyUpdate(const QString& ADBFile, const QString& APackage, const TGuid& AGuid) {
  TqvProgressDialog::ShowDialog(UIText(STR_DM_UpdateKenbase), UIText(STR_Begin), kUpdateProgressDelay);
  const auto close = qScopeGuard([] { TqvProgressDialog::CloseDialog(); });
  // The kenbase came from someone else: its own read-write connection takes the rules of
  // foreign files.
  TSqlDatabase kenbase(ADBFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
  // Another kenbase put in the registered one's place would be registered a second time.
  qvExc::Verify(qvTypes::Create(kenbase.DbGuidStr()) == AGuid, UIText(STR_KenbaseGuidMismatch),
                {ADBFile, qvTypes::ToString(AGuid)});
  {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->ApplyIncrPackage(kenbase, APackage);
  }
  // The registration takes the kenbase's new summary; its read-only flag is the user's
  // choice for this notebase and stays.
  TSqlDatabase& notebase = *NB().Docbase();
  const bool readOnly = CurRowReadOnly();
  const bool wasActive = notebase.SafeStartTx(false);
  try {
    const std::int64_t id = NB().SyncDBSumary(kenbase, false);
    notebase.Execute2(QStringLiteral("update TB_DBSMRY set FB_READONLY=? where FN_DBSID=?"), {},
                      {readOnly ? 1 : 0, id});
    notebase.SafeCommitTx(wasActive);
  } catch (...) {
    notebase.SafeRollbackTx(wasActive);
    throw;
  }
}

bool TDocbaseMgmtESFrame::_CheckRelFields() {
  // Each page's required fields: the page is shown before the first blank one is focused.
  auto inputted = [this](int APage, const QList<QWidget*>& AFields) {
    if (qvEhLib::AllInputted(AFields, false, false)) return true;
    tbsDetail->setCurrentIndex(APage);
    qvEhLib::AllInputted(AFields, true, false);
    return false;
  };
  if (!inputted(dpBasic, {edtName, edtVersion, dteCreateDate, dteRelDate, edtDbFile})) return false;
  // The author details are read-only here: they come from the user's own details, set in
  // About on its "User Info" page. A blank one is named with the field to fill there.
  const struct {
    QWidget* Edit;
    int Caption;
    int AboutCaption;
  } author[] = {{edtAuthor, STR_DM_Author, STR_AB_GranteeName},
                {edtAuthCom, STR_DM_Vendor, STR_AB_GranteeCom},
                {edtAuthEmail, STR_DM_Email, STR_AB_GranteeEmail},
                {edtAuthTele, STR_DM_SupportTele, STR_AB_GranteeTele}};
  for (const auto& f : author) {
    if (!qvEhLib::IsBlankValue(f.Edit)) continue;
    tbsDetail->setCurrentIndex(dpAuthor);
    qvVCLUtils::TrySetFocus(f.Edit);
    qvExc::ShowWarningMsg(UIText(STR_DM_AuthorFieldEmpty),
                          {UIText(f.Caption), UIText(STR_AB_UserInfo), UIText(f.AboutCaption)});
    return false;
  }

  bool released = false;
  TVariant name, name2, verName, version;
  for (TSQLRower r : NB().Docbase()->GetRowSet(
           kLastReleaseSQL, {}, {TextOf(Cur(QStringLiteral("FG_DBGUID"))).trimmed(), int(kfKFullPkg), int(kfKDiffPkg)})) {
    released = true;
    name = r.FVV(QStringLiteral("FC_NAME"));
    name2 = r.FVV(QStringLiteral("FC_NAME2"));
    verName = r.FVV(QStringLiteral("FC_VERNAME"));
    version = r.FVV(QStringLiteral("FN_TOVER"));
    break;
  }
  if (!released) return qvExc::ConfirmYN(UIText(STR_DM_AskFirstRelease));
  if (!IsBlankText(name) && TextOf(name) != TextOf(Cur(QStringLiteral("FC_NAME"))) &&
      !qvExc::ConfirmYN(UIText(STR_DM_AskNewName)))
    return false;
  if (!IsBlankText(name2) && TextOf(name2) != TextOf(Cur(QStringLiteral("FC_NAME2"))) &&
      !qvExc::ConfirmYN(UIText(STR_DM_AskNewName2)))
    return false;
  if (!IsBlankText(verName) && TextOf(verName) == TextOf(Cur(QStringLiteral("FC_VERNAME"))) &&
      !qvExc::ConfirmYN(UIText(STR_DM_AskSameVerName)))
    return false;
  const TVariant current = Cur(QStringLiteral("FN_VERSION"));
  const std::int64_t previous = version.IsNullOrEmpty() ? 0 : version.AsInt64();
  if ((current.IsNullOrEmpty() ? 0 : current.AsInt64()) <= previous) {
    tbsDetail->setCurrentIndex(dpBasic);
    edtVersion->selectAll();
    qvVCLUtils::TrySetFocus(edtVersion);
    qvVCLUtils::FlashBackground(edtVersion, false);
    qvExc::ShowWarningMsg(UIText(STR_DM_IncreaseVersion), {tlDocbaseMgmtESFrm::VersionText(TVariant(previous))});
    return false;
  }
  return true;
}

void TDocbaseMgmtESFrame::actBackupExecute() {
  const TBusyScope busy(this);
  _UpdateActions();
  qvExc::VerifyBeep(_SyncSubyOK());
  if (CurRowReadOnly()) {
    qvExc::ShowWarningMsg(UIText(STR_DM_ReadOnlyNoBackup));
    return;
  }
  const QString file = _CheckDBF(true);
  _SaveSubyData();
  _DoPack(file, true);
}

void TDocbaseMgmtESFrame::_DoPack(const QString& ADBFile, bool AToBackup) {
  const TBusyScope busy(this);
  try {
    if (!qvExc::ConfirmYN(UIText(STR_DM_AskDocsClosed))) return;
    // The package is copied from the file: what the open connection keeps in its
    // write-ahead log goes into the file first.
    TDocbaseBM* open = nullptr;
    if (NB().FindDocbase(ADBFile, open) && open->Docbase()) open->Docbase()->WalCheckPoint(false);
    TPackParamFormRec rec;
    rec.CurDBF = ADBFile;
    rec.ToBackup = AToBackup;
    if (!RunDialog<TPackParamDialog, TPackParamForm>(this, rec)) return;
    TqvProgressDialog::ShowDialog(Format(UIText(STR_DM_Creating), {TTLFileTypeHelper::Caption(rec.PackType)}),
                                  UIText(STR_Begin), 0);
    const auto close = qScopeGuard([] { TqvProgressDialog::CloseDialog(); });
    TqvGuard guard;
    TDBMaintBM* maint = TDBMaintBM::NewInst(guard);
    switch (rec.PackType) {
      case kfNBackup:
      case kfKBackup:
      case kfKFullPkg:
        maint->CreateFullPackage(rec);
        break;
      default:
        maint->CreateIncrPackage(rec);
        break;
    }
    TqvProgressDialog::CloseDialog();
    qvExc::ShowSucceeded(UIText(STR_DM_PackageCreated), {TTLFileTypeHelper::Caption(rec.PackType),
                                                         QDir::toNativeSeparators(rec.FullDestName())});
  } catch (...) {
    ReportFailure(QStringLiteral("_DoPack"), ADBFile);
  }
}

// ---------------------------------------------------------------------------
// Grid

void TDocbaseMgmtESFrame::_SortByColumn(int AColumn) {
  const TField* field = grdDbNav->Model()->ColumnField(AColumn);
  if (!field) return;
  const std::int64_t current = GridDbsId();
  FSortDesc = FSortField == field->FieldName() ? !FSortDesc : false;
  FSortField = field->FieldName();
  dstDbNav.SetSortOrder(FSortField + (FSortDesc ? QStringLiteral(" DESC") : QString()));
  grdDbNav->horizontalHeader()->setSortIndicator(AColumn,
                                                 FSortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
  SelectGridRow(current);
}

void TDocbaseMgmtESFrame::_CopyGridSelection() {
  QModelIndexList rows = grdDbNav->selectionModel()->selectedRows();
  if (rows.isEmpty() && grdDbNav->currentIndex().isValid()) rows << grdDbNav->currentIndex();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
  QStringList lines;
  const QAbstractItemModel* m = grdDbNav->model();
  for (const QModelIndex& r : rows) {
    QStringList cells;
    for (int c = 0; c < m->columnCount(); ++c) {
      const QModelIndex cell = m->index(r.row(), c);
      const QAbstractItemDelegate* d = grdDbNav->itemDelegateForIndex(cell);
      const auto* styled = dynamic_cast<const QStyledItemDelegate*>(d);
      const QVariant v = cell.data(Qt::DisplayRole);
      cells << (styled ? styled->displayText(v, locale()) : v.toString());
    }
    lines << cells.join(u'\t');
  }
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(u'\n'));
}

// ---------------------------------------------------------------------------
// Messages

void TDocbaseMgmtESFrame::ProcAM_GoToRow(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const QString dataUri = gm.PVS(QStringLiteral("DataUri"));
  if (dataUri.trimmed().isEmpty()) return;
  const TUniRowId uid(dataUri);
  // Only a docbase identity selects a row: "/5" names a row of no docbase.
  if (uid.IsEmpty(false) || uid.DBID.isNull()) return;
  _SyncSubyData(TVariant(uid.DbidStr()));
}

// ---------------------------------------------------------------------------
// Creating, registering and unregistering kenbases

TDocbaseMgmtESFrame::TSaveDBDialog TDocbaseMgmtESFrame::SetSaveDBDialog(TSaveDBDialog ADialog) {
  return std::exchange(DialogSlot<TSaveDBDialog>(), std::move(ADialog));
}

void TDocbaseMgmtESFrame::actNewKenbaseExecute() {
  _SaveBeforeKenbaseWork();
  TSaveDBFormRec rec;
  rec.SaveMode = smNewZKB;
  if (!RunDialog<TSaveDBDialog, TSaveDBForm>(this, rec)) return;
  const std::int64_t id = NB().NewKenbase(rec.DBFileName);
  if (id == 0) return;
  _SyncSubyData(TVariant(id));
  QCoreApplication::processEvents();
  _CreateAnchor();
}

void TDocbaseMgmtESFrame::actRegKenbaseExecute() {
  _SaveBeforeKenbaseWork();
  TSaveDBFormRec rec;
  rec.SaveMode = smRegFrZKP;
  if (!RunDialog<TSaveDBDialog, TSaveDBForm>(this, rec)) return;
  std::int64_t id = 0;
  try {
    id = _RegisterKenbase(rec);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("actRegKenbaseExecute: %s"), {rec.DBFileName},
                 TqvLogLevel::llError);
    // The cause is what the user can act on (an unknown file, a copy registered before).
    qvExc::ShowFailed(UIText(STR_DM_RegisterFailed) + QStringLiteral("\r\n") +
                      qvExcBoundary::MessageOf(std::current_exception()));
    id = 0;
  }
  if (id == 0) return;
  _SyncSubyData(TVariant(id));
  QCoreApplication::processEvents();
  _CreateAnchor();
}

std::int64_t TDocbaseMgmtESFrame::_RegisterKenbase(const TSaveDBFormRec& ARec) {
  switch (ARec.SaveMode) {
    case smRegFrZKP:
    case smRegFrKBK: {
      // A kenbase registered once is not restored a second time.
      const std::unique_ptr<TMemIniFileEx> props = TtlDBUnpacker::ExtDBProps(ARec.SrcFullPkg);
      const QString section = QString::fromLatin1(tlDBPacker::DbPropsSection);
      const QString text = props->ReadString(section, QStringLiteral("FG_DBGUID"));
      TGuid guid;
      qvExc::Verify(qvTypes::TryCreate(text.trimmed(), guid) && !guid.isNull(), UIText(STR_FileFormatUnknown),
                    {ARec.SrcFullPkg});
      // Only a kenbase's package or backup is restored into the kenbase folder.
      const int kind = props->ReadInteger(section, QStringLiteral("FN_DBTYPE"), 0);
      qvExc::Verify(kind == kfKFullPkg || kind == kfKBackup, UIText(STR_FileFormatUnknown), {ARec.SrcFullPkg});
      NB().CheckDupReg(qvTypes::ToString(guid));
      TqvGuard guard;
      TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(ARec.SrcFullPkg, ARec.SrcIncrPkg, ARec.DBFileName);
      // The restore never overwrites: what lies at the destination now is this call's,
      // and goes again when the registration fails, so that a retry is not refused.
      try {
        TUpGraderBM::CheckDBSchema(ARec.DBFileName, {kfKenBase}, true, umInplaceUpgrade);
        return NB().RegisterKenbase(ARec.DBFileName, ARec.RegAsReadOnly);
      } catch (...) {
        TDBMaintBM::DeleteDocBase(ARec.DBFileName);
        throw;
      }
    }
    case smRegFrZKB:
      TUpGraderBM::CheckDBSchema(ARec.DBFileName, {kfKenBase}, true, umSafeUpgrade);
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("actRegKenbaseExecute"));
  }
  return NB().RegisterKenbase(ARec.DBFileName, ARec.RegAsReadOnly);
}

void TDocbaseMgmtESFrame::_CreateAnchor() {
  TGuid guid;
  if (!IsKenbaseRow() || !qvTypes::TryCreate(Cur(QStringLiteral("FG_DBGUID")).AsString().trimmed(), guid) ||
      guid.isNull())
    return;
  const QString guidText = qvTypes::ToString(guid);
  if (NB().Docbase()->Exists(tlUtilBM::SqlRepo(QStringLiteral("EXIST_ANCHOR")), {}, {guidText}) > 0) return;
  if (!qvExc::ConfirmYN(UIText(STR_DM_AskAnchor))) return;
  // The knowledge tree makes the anchor, in its temporary container (no node given).
  TGenMessage::DonateGenMsg(QStringLiteral("KenTreeFrame"), AM_KenbaseDroped,
                            {QStringLiteral("FG_DBGUID"), QStringLiteral("FC_NAME"), QStringLiteral("Node"),
                             QStringLiteral("AttachPos")},
                            {guidText, Cur(QStringLiteral("FC_NAME")), TVariant::Null(), kAttachAsLastChild}, true);
  qvExc::ShowMsg(UIText(STR_DM_AnchorCreated));
}

void TDocbaseMgmtESFrame::actUnregKBExecute() {
  _UpdateActions();
  qvExc::VerifyBeep(IsKenbaseRow());
  // The row goes: a copy into its kenbase still due is dropped, not tried again (a
  // retry would open the kenbase, and one that keeps failing would block this for
  // good). The row's own edits are saved as usual.
  _SaveSubyRow();
  FNeedSyncToZkb = false;
  FZkbSyncDue.erase(Cur(kKey).AsInt64());
  TGuid guid;
  const bool known = qvTypes::TryCreate(Cur(QStringLiteral("FG_DBGUID")).AsString().trimmed(), guid) && !guid.isNull();
  TDocbaseBM* open = nullptr;
  // Open here, or in the search engine's own connections (asked only while it runs).
  TMainBgEngine* engine = TMainBgEngine::Instance();
  if (known && (NB().FindDocbase(guid, open, false) || (engine && engine->PrepareDocbase(guid, false)))) {
    qvExc::ShowWarningMsg(UIText(STR_DM_KenbaseOpened));
    return;
  }
  if (!qvExc::ConfirmYN(UIText(STR_DM_AskUnregister))) return;
  const std::int64_t id = Cur(kKey).AsInt64();
  TSqlDatabase& db = *NB().Docbase();
  const bool wasActive = db.SafeStartTx(false);
  try {
    db.Execute2(kDeleteSQL, {}, {id});
    db.SafeCommitTx(wasActive);
  } catch (...) {
    db.SafeRollbackTx(wasActive);
    throw;
  }
  FZkbSyncDue.erase(id);
  // The notebase's own row is shown next.
  _SyncSubyData(TVariant(std::int64_t{1}));
}

// ---------------------------------------------------------------------------
// The buttons inside fields

void TDocbaseMgmtESFrame::actLocateDbFileExecute() {
  const QString text = edtDbFile->text().trimmed();
  qvExc::VerifyBeep(!text.isEmpty());
  TCU::ShellExecPath(NB().Docbase()->SwitchDbFile(text, 1), {}, false /*show, not open*/, true);
}

void TDocbaseMgmtESFrame::actOpenExtStgExecute() {
  const QString text = edtExtStgDir->text().trimmed();
  qvExc::VerifyBeep(!text.isEmpty());
  TCU::ShellExecPath(NB().Docbase()->SwitchDbFile(text, 1), {}, false /*show, not open*/, true);
}

void TDocbaseMgmtESFrame::actAssignDbFileExecute() {
  _UpdateActions();
  qvExc::VerifyBeep(dstDocbase.CurrentRecord() && !qvEhLib::EditReadOnly(edtDbFile));
  TSqlDatabase& db = *NB().Docbase();
  const TVariant current = Cur(QStringLiteral("FC_DBFILE"));
  const QString full = current.IsNullOrEmpty() ? QString() : db.SwitchDbFile(current.AsString().trimmed(), 1);
  QString folder;
  QString name;
  if (!full.isEmpty() && QDir::isAbsolutePath(full) && QFileInfo(full).dir().exists()) {
    folder = QFileInfo(full).path();
    name = QFileInfo(full).fileName();
  }
  QString file;
  if (!qvDesktopSvc::Desktop().SelectFile(file, TTLFileTypeHelper::Filter(kfKenBase), folder, name)) return;
  TUpGraderBM::CheckDBSchema(file, {kfKenBase}, true, umNoUpgrade);
  TDataSetHelper h(dstDocbase);
  h.SafeEdit();
  h.FN(QStringLiteral("FC_DBFILE")).SetAsVariant(db.SwitchDbFile(file, 2));
  _UpdateActions();
}

void TDocbaseMgmtESFrame::actTogglePathExecute() {
  const TVariant file = Cur(QStringLiteral("FC_DBFILE"));
  qvExc::VerifyBeep(IsKenbaseRow() && !file.IsNullOrEmpty() && !file.AsString().trimmed().isEmpty());
  TDataSetHelper h(dstDocbase);
  h.SafeEdit();
  h.FN(QStringLiteral("FC_DBFILE")).SetAsVariant(NB().Docbase()->SwitchDbFile(file.AsString().trimmed(), 0));
  _UpdateActions();
}

void TDocbaseMgmtESFrame::actOpenWebSiteExecute() {
  // The address comes with the kenbase, perhaps from another author's package: only a
  // web page is opened, never a local file or a script address.
  const TVariant site = Cur(QStringLiteral("FC_AUTHWEBSITE"));
  TCU::TryOpenWebPage(site.IsNullOrEmpty() ? QString() : site.AsString());
}

void TDocbaseMgmtESFrame::actSendMailExecute() {
  const TVariant mail = Cur(QStringLiteral("FC_AUTHEMAIL"));
  const TVariant name = Cur(QStringLiteral("FC_NAME"));
  // A mailto: address with address and subject percent-encoded (TCU::TrySendEmail).
  TCU::TrySendEmail(UIText(STR_DM_MailSubject) + u' ' + (name.IsNullOrEmpty() ? QString() : name.AsString()),
                    mail.IsNullOrEmpty() ? QString() : mail.AsString().trimmed());
}

void TDocbaseMgmtESFrame::cbxReadOnlyCloseUp(int AIndex) {
  TqvFieldBinding* binding = TqvFieldBinding::Of(cbxReadOnly);
  auto reject = [binding] {
    if (binding) binding->UpdateEditor();
  };
  if (qvEhLib::EditReadOnly(cbxReadOnly) || !dstDocbase.CurrentRecord()) {
    reject();
    return;
  }
  const TVariant stored = Cur(QStringLiteral("FB_READONLY"));
  const bool was = !stored.IsNullOrEmpty() && stored.AsBoolean();
  const bool chosen = cbxReadOnly->KeyItems.value(AIndex) == QStringLiteral("True");
  if (chosen == was || !qvExc::ConfirmYN(UIText(STR_DM_AskRestart))) {
    reject();
    return;
  }
  // The flag is written as the field's binding writes it.
  qvEhLib::SafeUpdateData(cbxReadOnly);
  // The choice is saved before the restart: a restart ends the program without asking.
  _SaveSubyData();
  qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_RestartApp, 0, 0, true, 500);
}

// ---------------------------------------------------------------------------
// Drag source

QMimeData* TDocbaseMgmtESFrame::_KenbaseDragData(int ARow) {
  if (ARow < 0 || ARow >= dstDbNav.ViewCount()) return nullptr;
  const TMemoryRecordEh& rec = dstDbNav.ViewRecord(ARow);
  const TVariant id = dstDbNav.FieldByName(kKey).ValueOf(rec);
  const TVariant type = dstDbNav.FieldByName(QStringLiteral("FN_DBTYPE")).ValueOf(rec);
  if (id.IsNullOrEmpty() || id.AsInt64() == 1 || type.IsNullOrEmpty() || type.AsInt64() != kfKenBase) return nullptr;
  const TVariant guid = dstDbNav.FieldByName(QStringLiteral("FG_DBGUID")).ValueOf(rec);
  const TVariant name = dstDbNav.FieldByName(QStringLiteral("FC_NAME")).ValueOf(rec);
  const QString guidText = guid.IsNullOrEmpty() ? QString() : guid.AsString().trimmed();
  const QString nameText = name.IsNullOrEmpty() ? QString() : name.AsString();
  grdDbNav->setProperty("FG_DBGUID", guidText);
  grdDbNav->setProperty("FC_NAME", nameText);
  // Nothing to anchor without an identity.
  if (guidText.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  tlAdminIntf::WriteKenbaseDrag(*data, guidText, nameText);
  return data;
}

bool TDocbaseMgmtESFrame::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (grdDbNav && AWatched == grdDbNav->viewport()) {
    switch (AEvent->type()) {
      case QEvent::MouseButtonPress: {
        const auto* me = static_cast<QMouseEvent*>(AEvent);
        FDragRow = -1;
        if (me->button() != Qt::LeftButton) break;
        const QModelIndex index = grdDbNav->indexAt(me->position().toPoint());
        const TField* field = index.isValid() ? grdDbNav->Model()->ColumnField(index.column()) : nullptr;
        if (field && field->FieldName() == QStringLiteral("FC_NAME")) {
          FDragRow = index.row();
          FDragStart = me->position().toPoint();
        }
        break;
      }
      case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(AEvent);
        if (FDragRow < 0 || !(me->buttons() & Qt::LeftButton) ||
            (me->position().toPoint() - FDragStart).manhattanLength() < kDragDistance)
          break;
        const int row = std::exchange(FDragRow, -1);
        qvExcBoundary::RunGuarded([this, row] {
          if (QMimeData* data = _KenbaseDragData(row)) {
            auto* drag = new QDrag(grdDbNav);
            drag->setMimeData(data);
            drag->exec(Qt::CopyAction | Qt::LinkAction);
          }
        });
        return true;
      }
      case QEvent::MouseButtonRelease:
        FDragRow = -1;
        break;
      default:
        break;
    }
  }
  return TESFrame::eventFilter(AWatched, AEvent);
}
