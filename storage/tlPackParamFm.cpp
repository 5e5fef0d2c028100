/*
 * Collects and checks the choices for one backup or package and passes them back through the
 * caller's record. The constructor builds the controls without texts. FormCreate then opens the
 * docbase read-only and stores its type and versions in the fields that CurMF and the file name
 * rely on, so it has to run before either is used. Switching the package type recomputes the name,
 * and OK copies the choices into the record after its checks.
 */
#include "tlPackParamFm.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlDBMaintBM.h"
#include "tlFileHelper.h"
#include "tlSqlRepo.h"
#include "ui/qvButtons.h"
#include "ui/qvEhLib.h"

namespace {

using qvMls::UIText;

// The newest full package of a docbase logged in the main database: its version,
// alteration version and file; 0, 0 and empty when none is logged.
void LoggedBaseVer(const QString& ADbGuid, int& AVer, std::int64_t& AAltVer, QString& ABasePkg) {
  // Reset first, so that a missing main database and an empty row set both leave version 0, which
  // FormCreate takes to mean that no full package exists.
  AVer = 0;
  AAltVer = 0;
  ABasePkg.clear();
  TSqlDatabase* mainDB = gsvc.MainDB(nullptr, false);
  if (!mainDB) return;
  for (TSQLRower r :
       mainDB->GetRowSet(tlUtilBM::SqlRepoF(QStringLiteral("SQL_BaseVer"), {}), {}, {ADbGuid})) {
    // Each row overwrites the one before, so the last row returned counts.
    AVer = int(r.FVI(0));
    AAltVer = r.FVI(1);
    ABasePkg = r.FVS(2);
  }
}

}  // namespace

TPackParamForm::TPackParamForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  _BuildControls();
}

TPackParamForm::~TPackParamForm() = default;

void TPackParamForm::_BuildControls() {
  setObjectName(QStringLiteral("PackParamForm"));
  auto* top = new QVBoxLayout(this);
  rdgPackType = new TDBRadioGroupEh(this);
  rdgPackType->setObjectName(QStringLiteral("rdgPackType"));
  // Two empty items create the buttons now: FormCreate checks button 0 even for a backup, where
  // the items are never set again.
  rdgPackType->SetItems({QString(), QString()});
  top->addWidget(rdgPackType);

  auto* form = new QFormLayout;
  edtDocbase = new QLineEdit(this);
  edtDocbase->setObjectName(QStringLiteral("edtDocbase"));
  edtDestFld = new QLineEdit(this);
  edtDestFld->setObjectName(QStringLiteral("edtDestFld"));
  edtDestFldButton = edtDestFld->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  edtDestFldButton->setObjectName(QStringLiteral("edtDestFldButton"));
  edtPkgName = new QLineEdit(this);
  edtPkgName->setObjectName(QStringLiteral("edtPkgName"));
  FDocbaseLabel = new QLabel(this);
  FDestFldLabel = new QLabel(this);
  FPkgNameLabel = new QLabel(this);
  form->addRow(FDocbaseLabel, edtDocbase);
  form->addRow(FDestFldLabel, edtDestFld);
  form->addRow(FPkgNameLabel, edtPkgName);
  edtDocbase->setMinimumWidth(420);
  top->addLayout(form);

  top->addLayout(qvButtons::NewOkCancelRow(this, btnOk, btnCancel));

  // Turns a handler into a slot that runs inside RunGuarded, because an exception must not escape
  // into Qt's event loop. AProc is captured by value, as the slot outlives this function.
  auto guarded = [this](void (TPackParamForm::*AProc)()) {
    return [this, AProc] { qvExcBoundary::RunGuarded([&] { (this->*AProc)(); }); };
  };
  connect(rdgPackType, &TDBRadioGroupEh::valueChanged, this, guarded(&TPackParamForm::rdgPackTypeClick));
  connect(edtDestFldButton, &QAction::triggered, this, guarded(&TPackParamForm::edtDestFldEditButtons0Click));
  connect(btnOk, &QPushButton::clicked, this, guarded(&TPackParamForm::btnOkClick));
  connect(btnCancel, &QPushButton::clicked, this, guarded(&TPackParamForm::btnCancelClick));
}

void TPackParamForm::_Localize() {
  FDocbaseLabel->setText(UIText(STR_DocBase));
  FDestFldLabel->setText(UIText(STR_DestFolder));
  FPkgNameLabel->setText(UIText(STR_DestFile));
  btnOk->setText(UIText(STR_OK));
  btnCancel->setText(UIText(STR_Cancel));
}

void TPackParamForm::FormCreate() {
  _Localize();
  TPackParamFormRec& rec = FormRec();
  {
    // Read for the creation only.
    TSqlDatabase db(QFileInfo(rec.CurDBF).absoluteFilePath(), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    FDbType = TDBMaintBM::GetDbType(db);
    if (FDbType != kfNoteBase && FDbType != kfKenBase) {
      QString caption;
      try {
        caption = TTLFileTypeHelper::Caption(FDbType);
      } catch (const Exception&) {
        // A type without a caption is shown by its number, so the user still gets the message
        // about the invalid type.
        caption = QString::number(int(FDbType));
      }
      qvExc::Verify(false, UIText(STR_DbTypeInvalid), {caption});
    }
    if (!rec.ToBackup) {
      QString basePkg;
      LoggedBaseVer(db.DbGuidStr(), FBaseVer, FBaseAV, basePkg);
      rec.BasePkg = basePkg;
      FDestAV = db.GetAltVer(0);
      // The docbase's own version goes into the package name; FBaseVer joins it only for a patch.
      FDestVer = int(db.QueryValue(QStringLiteral("select FN_VERSION from TB_DBSMRY where FN_DBSID=1")).AsInt64());
    }
  }
  edtDocbase->setText(rec.CurDBF);
  qvEhLib::ApplyEditMode({edtDocbase}, emReadOnly);

  // A notebase is never a release, even with ToBackup false: CurMF returns its backup kind in both
  // cases.
  const bool release = !rec.ToBackup && FDbType == kfKenBase;
  rdgPackType->setVisible(release);
  if (release) {
    setWindowTitle(UIText(STR_SetReleaseParams));
    rdgPackType->SetItems({UIText(STR_KenPackage), UIText(STR_KenPackagePatchFile)});
    // Without a full package only a full package can be made.
    qvEhLib::SetEditReadOnly(rdgPackType, FBaseVer == 0);
    for (QAbstractButton* b : rdgPackType->Buttons()->buttons()) qvEhLib::SetEditReadOnly(b, FBaseVer == 0);
  } else {
    setWindowTitle(UIText(STR_SetBackupParams));
  }
  rdgPackType->Buttons()->buttons().at(0)->setChecked(true);
  // Called after button 0 is checked, since CurMF reads that state, and directly, so the name is
  // filled even if checking emits no signal.
  rdgPackTypeClick();
  // Set once: a later change of package type renews the name but keeps the folder.
  edtDestFld->setText(QDir::toNativeSeparators(TTLFileTypeHelper::DefaultFolder(CurMF())));
}

TTLFileType TPackParamForm::CurMF() const {
  if (FDbType == kfNoteBase) return kfNBackup;
  if (FormRec().ToBackup) return kfKBackup;
  const QList<QAbstractButton*> items = rdgPackType->Buttons()->buttons();
  return items.size() > 1 && items[1]->isChecked() ? kfKDiffPkg : kfKFullPkg;
}

void TPackParamForm::rdgPackTypeClick() {
  // Only the last suffix is dropped: "my.notes.db" gives "my.notes". A name the user typed is
  // replaced.
  const QString base = QFileInfo(FormRec().CurDBF).completeBaseName();
  const TTLFileType kind = CurMF();
  switch (kind) {
    case kfKFullPkg:
      edtPkgName->setText(TTLFileTypeHelper::FileName(kind, base, FDestVer));
      break;
    case kfKDiffPkg:
      edtPkgName->setText(TTLFileTypeHelper::FileName(kind, base, FDestVer, FBaseVer));
      break;
    default:
      edtPkgName->setText(TTLFileTypeHelper::FileName(kind, base));
      break;
  }
}

void TPackParamForm::edtDestFldEditButtons0Click() {
  QString folder;
  if (TCU::SelectFolder(folder, edtDestFld->text())) edtDestFld->setText(QDir::toNativeSeparators(folder));
}

void TPackParamForm::btnOkClick() {
  qvEhLib::VerifyNotNull(edtDestFld);
  const QString folder = edtDestFld->text().trimmed();
  qvEhLib::VerifyInput(edtDestFld, QFileInfo(folder).isDir(), UIText(STR_FileNotExists), {folder});
  qvEhLib::VerifyNotNull(edtPkgName);
  const QString name = edtPkgName->text().trimmed();
  // A name of spaces trims to empty and then resolves to the folder itself, which exists, so it is
  // refused as well.
  qvEhLib::VerifyInput(edtPkgName, !QFileInfo::exists(QDir(folder).filePath(name)), UIText(STR_FileExistsInputAgain));
  TPackParamFormRec& rec = FormRec();
  rec.DestFld = folder;
  rec.PackFile = name;
  rec.PackType = CurMF();
  done(mrOk);
}

// For a release, BasePkg was already written by FormCreate and stays set after a cancel.
void TPackParamForm::btnCancelClick() { done(mrCancel); }
