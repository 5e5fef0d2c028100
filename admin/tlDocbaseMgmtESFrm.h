// TDocbaseMgmtESFrame: the tool sheet of kind 61, "Kenbase Management". It lists the
// docbases the open notebase knows (the rows of its TB_DBSMRY: the notebase itself and
// each registered kenbase), shows the selected row's summary on four detail pages
// ("Basic Info.", "Author Info", "Brief", "Release Note") and lets the user edit it. The
// summary of a kenbase of the local author (TLocalAuthor) is copied into the kenbase
// file's own summary row whenever it is saved; a kenbase of another author is never
// written, only its data file and read-only flag may be changed in the notebase.
//
// Data: dstDocbase holds the rows, read and written through sddDocbase on the notebase
// connection; dstDbNav is the read-only view of the same rows behind the grid (its own
// sort order and cursor), refilled from dstDocbase whenever the rows change. The detail
// pages follow the grid through a deferred synchronisation (_NeedSyncSuby, the idle
// handler, _SyncSubyData), so a quick walk through the grid does not reload the pages
// at every step.
//
// Creating a kenbase, registering one (from a full package, a backup or an existing
// file, through TSaveDBForm) and unregistering one work here; a new or registered
// kenbase is offered an anchor in the knowledge tree (AM_KenbaseDroped), and a kenbase
// row dragged from the grid's name column carries its identity to the tree
// (tlAdminIntf::WriteKenbaseDrag).
//
// The packaging operations: the version's spin buttons, the build number and the
// release date of the Basic Info page; the release of the user's own kenbase as a full
// or incremental package once the release rules are met; the update of another author's
// kenbase from an incremental package; the backup of the notebase or of a kenbase. The
// packages are made and applied by TDBMaintBM, under the one progress dialog. While
// that work runs the sheet is "busy" and the editor manager does not close it; an
// update holds the kenbase detached in the notebase (BeginDocbaseUpdate), so nothing
// opens it a second time. "Docbase info." shows the statistics report of the row's
// docbase (TDBStatInfoForm). Main thread only.
#pragma once

#include <QColor>
#include <QPoint>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "db/qvMemTable.h"
#include "tlESFrame.h"

class QAction;
class QMimeData;
class QDateEdit;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QToolBar;
class QToolButton;
class TDBComboBoxEh;
class TDBGridEh;
class TMiniRVEditor;
class TNotebaseBM;
class TqvFieldBinding;
class TqvSQLiteDataDriverEh;
struct TLocalAuthor;
struct TDBStatInfoFormRec;
struct TPackParamFormRec;
struct TSaveDBFormRec;

class TDocbaseMgmtESFrame : public TESFrame {
  Q_OBJECT
 public:
  explicit TDocbaseMgmtESFrame(QWidget* AOwner);
  ~TDocbaseMgmtESFrame() override;

  /// The colour of the detail pages and of read-only fields: 0xFFF7F1 as blue, green,
  /// red (red F1, green F7, blue FF).
  static QColor DetailColor();
  /// The clock of the deferred synchronisation (milliseconds); null restores the tick
  /// count. Returns the previous one. For tests.
  using TTickSource = std::function<std::int64_t()>;
  static TTickSource SetTickSource(TTickSource ASource);

  // ---- The sheet protocol.
  /// What Save does: the sub-documents and the record are saved.
  void SaveToDB() override;
  /// While the record is being edited or a sub-document is modified.
  bool Modified() override;
  bool IsEmpty() override { return false; }
  /// The sheet's action shortcuts.
  bool IsShortCut(QKeyEvent* AMessage) override;

  /// AM_GoToRow: "DataUri" is a row identity; a non-empty one selects the docbase whose
  /// FG_DBGUID is its database GUID (the tables read again).
  void ProcAM_GoToRow(TMessage& AMsg);

  QV_BEGIN_MSG_MAP(TESFrame)
  QV_MSG(AM_GoToRow, ProcAM_GoToRow)
  QV_END_MSG_MAP()

  // ---- Deferred synchronisation of the detail pages.
  /// Asks for a synchronisation: the stamp, and message 0 to "Application" 200 ms later
  /// so that the event loop wakes.
  void _NeedSyncSuby();
  /// The idle pass: runs _SyncSubyData once the stamp is 100 ms old. True when it ran.
  bool IdleHandler(std::int64_t ANow);
  /// Saves what is modified, moves dstDocbase to the grid's row (or, with a key, reads
  /// both tables again and selects the key: a number is an FN_DBSID, a text an
  /// FG_DBGUID), reopens the active sub-document and adjusts the pages.
  void _SyncSubyData(const TVariant& AKey = TVariant());
  /// The grid has a current row and dstDocbase stands on the same FN_DBSID.
  bool _SyncSubyOK() const;
  /// Edit modes of the detail controls, the read-only state of the sub-documents and the
  /// caption of the release action, from the current row.
  void _AdjustUI();
  /// A sub-document editor holds a change: its blob's document is modified, or, without
  /// a blob, it is not empty.
  bool _SubyDocModified() const;
  /// Saves the modified sub-documents, posts the record and copies the summary of the
  /// user's own kenbase into the kenbase file.
  void _SaveSubyData();
  /// The sub-documents and the record's edits of the row shown, without the copy into
  /// its kenbase.
  void _SaveSubyRow();
  /// Saves the row's pending edits before a kenbase is created or registered; raises
  /// when that fails.
  void _SaveBeforeKenbaseWork();
  /// The data file of the current row: the notebase's file for the notebase row, else
  /// FC_DBFILE made absolute against the notebase's folder; a missing file gives the
  /// empty text or, with ToRaiseExc, fails "Can't find the data file of the selected
  /// kenbase: %s".
  QString _CheckDBF(bool ToRaiseExc);
  /// Copies the notebase's summary row of the current kenbase into the kenbase file's
  /// own row (with brief and release note), in one transaction of the kenbase, then a
  /// WAL checkpoint. Only for the user's own kenbase.
  void _SyncSmryToKenbase();
  /// Copies the local author profile into the current row (not posted).
  void _RefAuthInfo();
  /// The current row is a kenbase of the local author.
  bool CurDBIsMyKB() const;
  /// Enables the actions by their rules.
  void _UpdateActions();

  // ---- Creating, registering and unregistering kenbases.
  /// How the kenbase dialog is shown: modally, true for OK (tests install their own;
  /// null restores the dialog). Returns the previous one.
  using TSaveDBDialog = std::function<bool(QWidget* AOwner, TSaveDBFormRec& ARec)>;
  static TSaveDBDialog SetSaveDBDialog(TSaveDBDialog ADialog);
  /// Creates a kenbase through the dialog, selects it and offers an anchor.
  void actNewKenbaseExecute();
  /// Registers a kenbase through the dialog, selects it and offers an anchor; a failure
  /// is logged and reported ("Register Kenbase failed!") and the list stays as it was.
  void actRegKenbaseExecute();
  /// Restores or checks the chosen file as ARec says and registers it; the new FN_DBSID.
  std::int64_t _RegisterKenbase(const TSaveDBFormRec& ARec);
  /// Offers the selected kenbase an anchor in the knowledge tree unless it has one.
  void _CreateAnchor();
  /// Removes the selected kenbase's registration (the file stays on disk); refused
  /// while the kenbase is open here or in the search engine.
  void actUnregKBExecute();

  // ---- Statistics.
  /// How the statistics dialog is shown: modally (tests install their own; null restores
  /// TDBStatInfoForm). Returns the previous one.
  using TStatDialog = std::function<bool(QWidget* AOwner, TDBStatInfoFormRec& ARec)>;
  static TStatDialog SetStatDialog(TStatDialog ADialog);
  /// "Docbase info.": the statistics report of the current row's docbase.
  void actStatDBExecute();

  // ---- Release, update and backup.
  /// How the pack parameter dialog is shown: modally, true for OK (tests install their
  /// own; null restores TPackParamForm). Returns the previous one.
  using TPackParamDialog = std::function<bool(QWidget* AOwner, TPackParamFormRec& ARec)>;
  static TPackParamDialog SetPackParamDialog(TPackParamDialog ADialog);
  /// The version's up-down buttons: "+0.1" (step 10) and "+0.01" (step 1), up or down.
  void edtVersionEditButtons0Down(bool AUp);
  void edtVersionEditButtons1Down(bool AUp);
  /// Beeps without a record or on a row registered read-only; only a row of the local
  /// author changes: AField gains or loses AStep, then is clamped to 1..9999, and a
  /// clamped value flashes AEdit.
  void _SpinValue(const QString& AField, QWidget* AEdit, bool AUp, int AStep);
  /// "Calcuate Build No." and "Assign to Today": only on the user's own writable kenbase.
  void edtBuildNoEditButtons0Click();
  void edtRelDateEditButtons0Click();
  /// FN_BUILDNUM := one more than the highest build number of the row's release
  /// packages (kinds 7 and 8) in the pack log, or 1.
  void _ReCalcBuildNo();
  /// Releases the user's own kenbase, or updates another author's from an incremental
  /// package.
  void actRelUpdZkbExecute();
  /// Backs up the row's data file (the notebase file for the notebase row).
  void actBackupExecute();
  /// The release rules: the required fields, then the questions and the version rule
  /// against the previous release in the pack log, or the first-release question. False
  /// when the release must not go on.
  bool _CheckRelFields();
  /// Asks for the package's kind and place (TPackParamForm) and writes it; failures are
  /// logged and reported ("Operation Failed").
  void _DoPack(const QString& ADBFile, bool AToBackup);
  /// Applies the incremental package APackage to the row's kenbase ADBFile on a
  /// connection of its own and copies the kenbase's summary into the notebase, keeping
  /// the registration's read-only flag. A module that has the kenbase open lets go of
  /// its connection for the length of the update and takes a new one afterwards.
  void _UpdateKenbase(const QString& ADBFile, const QString& APackage);
  /// The update of _UpdateKenbase while the notebase holds the kenbase AGuid detached.
  void _ApplyUpdate(const QString& ADBFile, const QString& APackage, const TGuid& AGuid);

  // ---- The buttons inside fields.
  void actLocateDbFileExecute();
  void actAssignDbFileExecute();
  void actTogglePathExecute();
  void actOpenExtStgExecute();
  /// Opens the web site of the row: only an http or https address.
  void actOpenWebSiteExecute();
  void actSendMailExecute();
  /// The read-only combo closed on item AIndex: a change asks for a restart, saves the
  /// row and then restarts the program.
  void cbxReadOnlyCloseUp(int AIndex);

  // ---- Drag source.
  /// The drag data of the grid's row ARow: a kenbase row with a GUID; null otherwise.
  /// Sets the grid's properties "FG_DBGUID" and "FC_NAME" to the dragged kenbase.
  QMimeData* _KenbaseDragData(int ARow);

  // ---- State of the design.
  bool FTotalReadOnly = true;
  std::int64_t FSyncSubyFlag = 0;
  bool FNeedSyncToZkb = false;
  /// The FN_DBSIDs of rows whose copy into their kenbase failed after the row was saved.
  std::set<std::int64_t> FZkbSyncDue;
  /// The current row's copy into its kenbase is due from an earlier failure.
  bool ZkbSyncPending() const;
  TMiniRVEditor* FBriefEdtr = nullptr;
  TMiniRVEditor* FRelNoteEdtr = nullptr;

  // ---- Data.
  TMemTableEh dstDocbase;
  TMemTableEh dstDbNav;
  TqvSQLiteDataDriverEh* sddDocbase = nullptr;  // owned by dstDocbase

  // ---- Controls.
  QToolBar* tbConsole = nullptr;
  QSplitter* splMain = nullptr;
  TDBGridEh* grdDbNav = nullptr;
  QTabBar* tbsDetail = nullptr;
  QStackedWidget* pgcDetail = nullptr;
  QWidget* shtBasic = nullptr;
  QWidget* shtAuthor = nullptr;
  QWidget* shtBrief = nullptr;
  QWidget* shtRelNote = nullptr;
  // Basic Info.
  QLineEdit* edtName = nullptr;
  QLineEdit* edtName2 = nullptr;
  QDateTimeEdit* dteCreateDate = nullptr;
  QLineEdit* edtVerName = nullptr;
  QLineEdit* edtBuildNum = nullptr;
  QDateEdit* dteRelDate = nullptr;
  QLineEdit* edtDbFile = nullptr;
  QLineEdit* edtExtStgDir = nullptr;
  QLineEdit* edtVersion = nullptr;
  /// The version's up-down pairs, each with its "Up" and "Down" button (auto-repeating).
  QWidget* udVersion10 = nullptr;
  QWidget* udVersion1 = nullptr;
  QToolButton* btnAssignToday = nullptr;
  TDBComboBoxEh* cbxLcid = nullptr;
  TDBComboBoxEh* cbxESThreshod = nullptr;
  TDBComboBoxEh* cbxReadOnly = nullptr;
  QLabel* lblRestartHint = nullptr;
  // Author Info
  QLineEdit* edtAuthEmail = nullptr;
  QLineEdit* edtAuthCom = nullptr;
  QLineEdit* edtAuthTele = nullptr;
  QLineEdit* edtAuthImAcc = nullptr;
  QLineEdit* edtAuthor = nullptr;
  QLineEdit* edtAuthWebSite = nullptr;
  QToolButton* btnRefAuthInfo = nullptr;

  // ---- Actions.
  QAction* actNewKenbase = nullptr;
  QAction* actRegKenbase = nullptr;
  QAction* actUnregKB = nullptr;
  QAction* actRelUpdZkb = nullptr;
  QAction* actBackup = nullptr;
  QAction* actStatDB = nullptr;
  QAction* actDataSave = nullptr;
  QAction* actDataCancel = nullptr;
  QAction* actRefAuthInfo = nullptr;
  QAction* actCopyGrid = nullptr;
  // Inside fields.
  QAction* actLocateDbFile = nullptr;
  QAction* actAssignDbFile = nullptr;
  QAction* actTogglePath = nullptr;
  QAction* actOpenExtStg = nullptr;
  QAction* actOpenWebSite = nullptr;
  QAction* actSendMail = nullptr;
  QAction* actCheckNewVer = nullptr;  // the new-version dialog of another author's kenbase
  QAction* actCalcBuildNo = nullptr;
  QAction* actAssignToday = nullptr;

  /// The detail pages in tab order.
  enum TDetailPage : int { dpBasic = 0, dpAuthor = 1, dpBrief = 2, dpRelNote = 3 };

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  class TDocbaseLink;

  void _CreateControls();
  void _CreateActions();
  void _Localize();
  void _OpenTables();
  /// The field bindings of the detail editors.
  std::vector<TqvFieldBinding*> Bindings() const;
  /// The notebase module; "FMainDB is nil!" without one.
  static TNotebaseBM& NB();
  TLocalAuthor LocalAuthor() const;
  /// The current row is registered read-only.
  bool CurRowReadOnly() const;
  /// The current record of dstDocbase is the notebase's own row, a kenbase's row.
  bool IsNotebaseRow() const;
  bool IsKenbaseRow() const;
  /// dstDocbase's current value of a field (Null without a current record).
  TVariant Cur(const QString& AField) const;
  /// The FN_DBSID of the grid's current row; 0 when it has none.
  std::int64_t GridDbsId() const;
  /// Selects the grid row of AId without asking for a synchronisation.
  void SelectGridRow(std::int64_t AId);
  /// Fills dstDbNav from dstDocbase (keeping its sort order) and selects the row of
  /// dstDocbase's current record.
  void _FillNav();
  /// The texts that are shown but not bound: version, data file, extended storage.
  void _ShowUnboundFields();
  /// A value of dstDocbase's current record changed.
  void _FieldChanged(TField* AField);
  void _EditorChanged(QWidget* AEditor);
  void _DetailTabChanged(int AIndex);
  void _SortByColumn(int AColumn);
  void _CopyGridSelection();
  /// Closes the sub-documents that are not the active page's document of the current row.
  void _CloseSubyDoc();
  TMiniRVEditor* NewSubyEditor(QWidget* APage);
  QAction* NewAction(const QString& AName, const std::function<void()>& AExecute);

  /// The row of a left-button press in the grid's name column, and where it was.
  int FDragRow = -1;
  QPoint FDragStart;
  QTimer FIdleTimer;
  bool FGridSilent = false;
  bool FRenewingVerGuid = false;
  QString FSortField;
  bool FSortDesc = false;
  std::unique_ptr<TDocbaseLink> FLink;  // declared last: it goes before the tables
};

namespace tlDocbaseMgmtESFrm {
/// Puts the sheet class into the tool-sheet host's table for kind 61.
void RegisterSheet();
/// True for a braced GUID text that is not the null GUID (blanks around it allowed).
bool IsWellFormedGuid(const TVariant& AValue);
/// A version (major * 100 + minor) as shown: "V%d.%.2d"; empty for Null.
QString VersionText(const TVariant& AVersion);
/// The long version of a summary row (TTessaloon::LongVerStr of version, build number
/// and release date); Null without a version.
TVariant LongVersionText(const TVariant& AVersion, const TVariant& ABuildNum, const TVariant& AReleaseDate);
}  // namespace tlDocbaseMgmtESFrm
