// TAppOptForm: the modal application options dialog, four pages: General (UI language
// in the common-resource database, the main window's background position and colour),
// Post-Exit Commands, Quick File (the drives and excluded folders of the file index,
// the preview-as-text extensions, the background searches' result cap) and Open
// Commands. Every option is read when it opens; OK writes, in page order, only the pages
// whose controls changed, and a stored Quick File page tells the background engine, the
// main window and the quick file finder (AM_FibCfgChanged). Cancel writes nothing.
//
//   tlAppOptFm::ShowAppOptForm(aopGeneral);  // or through tlAdminIntf::AppOptions()
//
// Param2 of the form is an int* with the page to show (null: the first). Main thread only.
#pragma once

#include <QStringList>

#include "ui/qvForms.h"
#include "ui/qvKenLabel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDBComboBoxEh;
class TqvButton;

class TAppOptForm : public TQuorvForm {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 10012;
  /// The default and the bounds of the result cap; 0 is "no cap".
  static constexpr int kDefMaxRstCnt = 1000;
  static constexpr int kMaxMaxRstCnt = 1000000;

  TAppOptForm(QWidget* AOwner, void* P2, void* P3);
  ~TAppOptForm() override;

  QTabWidget* pgcOptions = nullptr;
  QWidget* shtGeneral = nullptr;
  QWidget* shtExitCmds = nullptr;
  QWidget* shtQikFile = nullptr;
  QWidget* shtOpenCmds = nullptr;
  TDBComboBoxEh* cbbLang = nullptr;
  QComboBox* cbbPosition = nullptr;
  QPushButton* RVColorCombo1 = nullptr;
  QLineEdit* edtBgImg = nullptr;
  QPlainTextEdit* edtExitCmds = nullptr;
  QLineEdit* edtCmdFldr = nullptr;
  QListWidget* clbIncDrivers = nullptr;
  QPushButton* btnAllDrivers = nullptr;
  QListWidget* lstbxExcDirs = nullptr;
  QPushButton* btnAddDir = nullptr;
  QPushButton* btnCopyDir = nullptr;
  QPushButton* btnDelDir = nullptr;
  QLineEdit* edtPrvwAsText = nullptr;
  QSpinBox* edtMaxRstCnt = nullptr;
  QPlainTextEdit* edtOpenCmds = nullptr;
  QPlainTextEdit* edtHint = nullptr;
  QLabel* lblNeedReStart = nullptr;
  TqvButton* btnOk = nullptr;
  TqvButton* btnCancel = nullptr;

  bool FGenCfgChange = false;
  bool FExitCmdsChange = false;
  bool FFibCfgChange = false;
  bool FOpenCmdsChange = false;
  int FLoadedMaxRstCnt = kDefMaxRstCnt;  // the cap as shown when loaded: written only when changed

  // ---- The handlers (also what the tests drive).
  /// Stores the flagged pages in page order, all in one transaction, tells the file index
  /// of a changed Quick File page once they are stored, and closes with mrOk. A failure
  /// stores nothing and keeps the dialog open with its changes.
  void actOKExecute();
  /// The colour the user chose (the colour button's dialog ends here).
  void SetBgColor(TColor AColor);
  TColor BgColor() const { return FBgColor; }
  /// The folder picker of "Add"; AddExcludedFolder checks and adds what it gives.
  void btnAddDirClick();
  /// Adds AFolder to the excluded folders when it is an existing absolute folder below
  /// a volume's root; warns (list unchanged) and returns false otherwise.
  bool AddExcludedFolder(const QString& AFolder);
  void btnCopyDirClick();
  void btnDelDirClick();
  void btnAllDriversClick();
  /// Creates AFolder when missing and opens it in the file manager.
  static void OpenFolder(const QString& AFolder);

  /// The sorted folders without those inside an earlier one (whole path components,
  /// case-sensitive).
  static QStringList PruneNested(const QStringList& ASortedFolders);
  /// The hint of the open commands, line by line.
  static QStringList OpenCmdsHint();

 protected:
  void FormCreate() override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  void _Localize();
  void _TransGenConfig(bool ALoad);
  void _TransExitCmdsConfig(bool ALoad);
  void _TransFibConfig(bool ALoad);
  void _TransOpenCmdsConfig(bool ALoad);
  void _ShowColor();

  TColor FBgColor = 0xFFFFFF;
};

namespace tlAppOptFm {
/// Shows the dialog modally with page APageIndex (a TAppOptPage) active; the modal result.
int ShowAppOptForm(int APageIndex);
/// Registers the dialog as the options that lower layers reach through tlAdminIntf.
void RegisterOptions();
}  // namespace tlAppOptFm
