// TSaveDBForm: the modal dialog in which the docbase administration sheet asks for the
// data file of a new kenbase, or for what to register: a full package (with an optional
// incremental one) to import into a new data file, an existing kenbase file, or a
// backup to restore into a new data file. It does no database work: it checks what the
// user chose and fills the parameter record handed over as the form's second creation
// parameter; the sheet then creates, restores or registers.
//
//   TSaveDBFormRec rec;
//   rec.SaveMode = smRegFrZKP;  // smNewZKB to create
//   if (TQuorvForm::FormDoModalOK<TSaveDBForm>(owner, &rec)) ... rec.SaveMode, rec.DBFileName ...
//
// Each file combo names the file kinds it accepts in its property "FileFlags" (tags
// separated by ";", "ZKP", "KPP", "ZKB", "KBK"). Main thread only.
#pragma once

#include <QString>

#include "ui/qvForms.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class TqvButton;

enum TSaveDBMode : int {
  smNewZKB = 0,    // create a new kenbase
  smRegFrZKP = 1,  // import a full package (and an incremental one) into a new file, register it
  smRegFrZKB = 2,  // register an existing kenbase file
  smRegFrKBK = 3,  // restore a kenbase backup into a new file, register it
};

struct TSaveDBFormRec {
  /// In: smNewZKB to create, any other value to register. Out: the mode chosen.
  TSaveDBMode SaveMode = smNewZKB;
  QString SrcFullPkg;  // the full package (smRegFrZKP) or the backup (smRegFrKBK)
  QString SrcIncrPkg;  // the optional incremental package (smRegFrZKP)
  QString DBFileName;  // the destination data file, or the existing one (smRegFrZKB)
  bool RegAsReadOnly = false;
};

class TSaveDBForm : public TQuorvForm {
  Q_OBJECT
 public:
  TSaveDBForm(QWidget* AOwner, void* P2, void* P3);
  ~TSaveDBForm() override;

  TSaveDBFormRec& FormRec() const { return *static_cast<TSaveDBFormRec*>(Param2()); }
  /// Registering (not creating) a kenbase.
  bool RegisterMode() const { return FRegister; }

  /// The pages in order.
  enum TSrcPage : int { spZkp = 0, spZkb = 1, spKbk = 2 };

  QTabWidget* pgcSrc = nullptr;
  QWidget* shtZkp = nullptr;
  QWidget* shtZkb = nullptr;
  QWidget* shtKbk = nullptr;
  QGroupBox* grpZkpSrc = nullptr;
  QComboBox* cbxFullPkg = nullptr;
  QComboBox* cbxIncrPkg = nullptr;
  QGroupBox* grpKbkSrc = nullptr;
  QComboBox* cbxBackup = nullptr;
  QGroupBox* grpDest = nullptr;
  QComboBox* cbxDest = nullptr;
  QLineEdit* edtExtStg = nullptr;
  QCheckBox* chkReadOnly = nullptr;
  TqvButton* btnOk = nullptr;
  TqvButton* btnCancel = nullptr;

  // The handlers (also what the tests drive).
  /// The destination group moves to the active page; the page's source list is refilled.
  void pgcSrcChange();
  /// The "Pick File" button of ACombo.
  void PickFile(QComboBox* ACombo);
  /// ACombo's text was accepted (typed and confirmed, chosen or picked).
  void ComboAccepted(QComboBox* ACombo);
  void btnOkClick();
  void btnCancelClick();
  /// The extended-storage folder the destination will use.
  void _SetExtStgFolder();
  /// Proposes the destination from the source ASource while the destination is blank.
  void _SetDestZkbFile(QComboBox* ASource);
  /// The label of ACombo (named "lbl" + its name).
  QLabel* LabelOf(QComboBox* ACombo) const;

 protected:
  void FormCreate() override;

 private:
  QComboBox* NewFileCombo(QWidget* AParent, const char* AName, const QString& AFileFlags);
  void _Localize();
  /// Checks the destination of a new data file: given, normalised as a kenbase file
  /// (written back), valid, not existing; returns it.
  QString _CheckNewDest();

  bool FRegister = false;
};
