// TPackParamForm: the small modal dialog in which the user confirms the parameters of a
// backup or a release package before it is written. It works on the TPackParamFormRec
// that the caller hands over as the form's second creation parameter: the caller fills
// CurDBF and ToBackup, the dialog fills BasePkg, PackType, DestFld and PackFile.
//
//   TPackParamFormRec rec;
//   rec.CurDBF = file;
//   rec.ToBackup = false;
//   if (TQuorvForm::FormDoModalOK<TPackParamForm>(owner, &rec)) ... pack ...
//
// A release of a kenbase offers "Ken Package" and, once a full package of it is logged
// in the main database, "Ken Package Patch". Main thread only.
#pragma once

#include <cstdint>

#include "tlDBPacker.h"
#include "tlMetaRS.h"
#include "ui/qvForms.h"

class QAction;
class QLineEdit;
class TDBRadioGroupEh;
class TqvButton;

class TPackParamForm : public TQuorvForm {
  Q_OBJECT
 public:
  TPackParamForm(QWidget* AOwner, void* P2, void* P3);
  ~TPackParamForm() override;

  /// The parameter record (the second creation parameter).
  TPackParamFormRec& FormRec() const { return *static_cast<TPackParamFormRec*>(Param2()); }
  /// The kind of package chosen: a notebase backup for a notebase; a kenbase backup
  /// when ToBackup is set; else the incremental package when item 1 is selected, else
  /// the full package.
  TTLFileType CurMF() const;

  TDBRadioGroupEh* rdgPackType = nullptr;
  QLineEdit* edtDocbase = nullptr;
  QLineEdit* edtDestFld = nullptr;
  QAction* edtDestFldButton = nullptr;  // the edit button of edtDestFld
  QLineEdit* edtPkgName = nullptr;
  TqvButton* btnOk = nullptr;
  TqvButton* btnCancel = nullptr;

  // The handlers (also what the tests drive).
  void rdgPackTypeClick();
  void edtDestFldEditButtons0Click();
  void btnOkClick();
  void btnCancelClick();

 protected:
  void FormCreate() override;

 private:
  void _BuildControls();
  void _Localize();

  TTLFileType FDbType = kfUnknown;
  int FBaseVer = 0;
  std::int64_t FBaseAV = 0;
  int FDestVer = 0;
  std::int64_t FDestAV = 0;
  class QLabel* FDocbaseLabel = nullptr;
  class QLabel* FDestFldLabel = nullptr;
  class QLabel* FPkgNameLabel = nullptr;
};
