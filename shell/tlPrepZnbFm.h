// TPrepZnbForm: the notebase open dialog, shown modally at start before the main window
// shows anything. Four pages behind a tab strip: open a notebase (with its password,
// optionally remembered), create one from the built-in template, restore one from a
// full backup, and the maintenance of any notebase or kenbase file (upgrade, vacuum,
// repair).
//
// The dialog does not open the database itself: it posts AM_ReqOpenNoteBase to the main
// business module (the notebase module, gsvc.MainBM()) and waits for AM_OpenNbRst.
// While a request is out the open and create buttons stay disabled, so one click sends
// one request. On success it records the recent notebases, the remembered password and
// the facts of this start in the application ini and closes with OK; the form record
// then carries the request value (which navigator the main window shows first).
//
// Remembered passwords live in the keyring (the secret store of the application ini);
// the ini keeps only the date each was remembered, which decides whether the password
// box shows the "<SAVEDPW>" placeholder (14 days). Main thread only.
#pragma once

#include "bus/tlShellIntf.h"
#include "tlMetaRS.h"
#include "ui/qvForms.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class TDBMaintBM;
class TqvTabBar;

/// The caller's record: on OK, the request value of the button used.
struct TPrepZnbFormRec {
  int ReqFunc = 0;
};

class TPrepZnbForm : public TQuorvForm, public IPrepZnbForm {
  Q_OBJECT
 public:
  // Request values (the Tags of the open buttons).
  static constexpr int rfKenTree = 0;
  static constexpr int rfLabelTree = 1;
  static constexpr int rfKenSearch = 2;
  static constexpr int rfQuickFile = 64;

  // Page indexes.
  static constexpr int pgOpen = 0;
  static constexpr int pgNew = 1;
  static constexpr int pgRestore = 2;
  static constexpr int pgOthers = 3;

  /// A remembered password older than this many days is not shown as "<SAVEDPW>".
  static constexpr int kSavedPwDays = 14;

  /// P2 is the caller's TPrepZnbFormRec (may be null).
  TPrepZnbForm(QWidget* AOwner, void* P2, void* P3);
  ~TPrepZnbForm() override;

  QV_BEGIN_MSG_MAP(TQuorvForm)
  QV_MSG(AM_OpenNbRst, _AM_OpenNbRst)
  QV_END_MSG_MAP()

  /// The notebase module's answer: kept, then acted on after a short random delay.
  void ProcAM_OpenNbRst(int ARstCode, const QString& ARstMsg) override;

  // ---- Seams.
  /// The delay (ms) before an answer is acted on; by default 100 plus a random number
  /// below 400. Returns the previous source; an empty one restores the default.
  using TDelaySource = std::function<int()>;
  static TDelaySource SetDelaySource(TDelaySource ASource);
  /// The program's arguments as the dialog reads them (program name excluded); tests
  /// set their own, std::nullopt restores the real ones.
  static void SetCmdLineArgs(std::optional<QStringList> AArgs);
  /// The value of the parameter "ZNB=" (optionally after "-" or "/", any case), without
  /// enclosing double quotes; empty when not given.
  static QString CmdLineZnb(const QStringList& AArgs);
  /// Called with the target's name just before a new or restored notebase takes it (the
  /// file is then complete under a name of its own); tests make a file appear there.
  using TPlaceHook = std::function<void(const QString& ATarget)>;
  static TPlaceHook SetBeforePlaceHook(TPlaceHook AHook);
  /// The maker's home page, which the logo opens: [General] HomePage of the application
  /// ini, else the built-in address.
  static QString HomePageUrl();
  /// Backup files, newest first: by the time stamp their names carry after the last "@"
  /// ("yyyymmdd_hhnnss"), else by their last change; equal times by name, descending.
  static QStringList NewestFirst(const QStringList& AFiles);

  /// The page shown (0 open, 1 new, 2 restore, 3 others).
  int ActivePage() const;
  void SetActivePage(int APage);
  /// Whether a request to the notebase module is waiting for its answer.
  bool RequestPending() const { return FRequestPending; }

  // ---- The controls, named as the design names them.
  QLabel* imgLogo = nullptr;
  TqvTabBar* tbsPrepType = nullptr;
  QTabWidget* pgcMain = nullptr;
  QWidget* shtOpenZnb = nullptr;
  QWidget* shtNewZnb = nullptr;
  QWidget* shtRestore = nullptr;
  QWidget* shtOthers = nullptr;
  QComboBox* cbbZnbFile0 = nullptr;
  QLineEdit* edtZxsFld0 = nullptr;
  QLineEdit* edtInputPwd0 = nullptr;
  QLabel* lblSampleZnb = nullptr;
  QPushButton* btnKenTree = nullptr;
  QPushButton* btnLabelTree = nullptr;
  QPushButton* btnKenSearch = nullptr;
  QPushButton* btnQuickFile = nullptr;
  QComboBox* cbbZnbFile1 = nullptr;
  QLineEdit* edtZxsFld1 = nullptr;
  QLineEdit* edtInputPwd1 = nullptr;
  QLineEdit* edtConfirmPwd = nullptr;
  QPushButton* btnCreateZnb = nullptr;
  QComboBox* cbbFullBak = nullptr;
  QComboBox* cbbZnbFile2 = nullptr;
  QLineEdit* edtZxsFld2 = nullptr;
  QPushButton* btnRestore = nullptr;
  QComboBox* cbbDocbase4 = nullptr;
  QLineEdit* edtZxsFld4 = nullptr;
  QPushButton* btnUpgrade = nullptr;
  QPushButton* btnVacuum = nullptr;
  QPushButton* btnRepair = nullptr;
  QCheckBox* chkShowPwd = nullptr;
  QCheckBox* chkSavePwd = nullptr;
  QAction* actGotoNextTab = nullptr;

 protected:
  void FormCreate() override;
  void showEvent(QShowEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _BuildControls();
  QWidget* _FileRow(QComboBox*& ACombo, const QList<TTLFileType>& AFileFlags);
  void _Localize();
  void _PrepPage(int APage);
  void _FillKindList(QComboBox* ACombo, TTLFileType AKind);
  /// The notebase backups of the default backup folder, newest first.
  void _FillBackupList(QComboBox* ACombo);
  void _FocusFirst();
  void _ShowZxs(QComboBox* ACombo);
  void _ZnbFile0Changed();
  void _SelXFile(QComboBox* ACombo);
  void _ShowPwdClick();
  void _OpenClick(int AReqFunc);
  void _CreateClick();
  void _FillRestoreTarget();
  void _RestoreClick();
  static void _RestorePackage(TDBMaintBM& AMaint, const QString& APackage, const QString& ADestFile);
  void _UpgradeClick();
  void _VacuumClick();
  void _RepairClick();
  void _LogoClick();

  void _SendRequest(const QString& ADataFile);
  void _SetRequestPending(bool APending);
  void _AM_OpenNbRst(TMessage& AMsg);
  void _DelayTimerFire();
  void _CompleteOpen();
  void _SavePassword();
  /// The docbase file of the Others page, which must exist.
  QString _CheckedDocbase();
  /// The text of a combo, trimmed.
  static QString _ComboText(QComboBox* ACombo);

  TPrepZnbFormRec* FFormRec = nullptr;
  std::map<QComboBox*, QList<TTLFileType>> FFileFlags;  // "FileFlags" of each file combo
  int FReqFunc = rfKenTree;
  // The password as typed (or as remembered, which is the typed form): the request
  // carries it so, the notebase module hashes it, the keyring keeps it. Never logged.
  QString FOpenCiPasswd;
  QString FOpenFile;      // the notebase file of the request
  bool FPwChanged = false;
  bool FOpenForNew = false;
  bool FRequestPending = false;
  int FOpenRstCode = 0;
  QString FOpenErrMsg;
  QTimer* FDelayTimer = nullptr;
};
