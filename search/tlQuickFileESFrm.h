// TQuickFileESFrame: the tool sheet of kind 64, "Quick File". It finds files and folders
// on this computer's volumes through the file-information bases of the background engine:
// the user gives a folder (the breadcrumb path control, with a folder history), a name
// filter in the search-command syntax, a list of file types and whether subfolders count;
// the sheet dispatches a file search (command type 3) and lists the results in a sortable
// six-column list. It also starts the rebuild of all file-information bases and logs the
// progress of rebuilds and refreshes (message target "QuickFileESFrame").
//
// The list acts on the disk files it shows: copy or cut to the clipboard, delete to the
// trash, rename in place (name or extension column), copy or move into a folder chosen in
// a dialog or from the destination history ("CoMoToHis") with the name-conflict dialog,
// drag out (copy only) and export of the listed paths to a text file. Names and paths are
// compared exactly (the file systems here tell letter case apart), and a rename never
// replaces an existing file.
//
// A search is pending (FNeedReSearch, started by the idle pass 200 ms later), dispatched
// (FLastCmdId set at once), running (its stage 1 cleared the list) and finished (stage 5
// or 6 logged). Results of other command ids are freed unseen.
//
// The unit lies with the search subsystem and is built into the shell's library, beside
// the search pane. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tlBackCmd.h"
#include "tlESFrame.h"
#include "tlKenTreeFrm.h"
#include "tlPrvwFrm.h"
#include "tlSearchFrm.h"
#include "tlSearchIntf.h"
#include "qvDupPathResFm.h"
#include "tlUtilBM.h"
#include "ui/qvEhLib.h"

class QCheckBox;
class QMimeData;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTextEdit;
class QToolButton;
class TbcSmartPath;
class TDynPropsAction;
class TQuickFileESFrame;
class TPreviewFrame;
class TLabelViewer;
class TMiniRVEditor;
struct TCmdRstRec;

/// The result rows of the sheet: each row owns one heap record. Text and image are given
/// only for rows whose record completes; the others are reported (OnUncompleted) and show
/// nothing.
class TQuickFileModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn : int { colName = 0, colExt = 1, colLabels = 2, colPath = 3, colSize = 4, colUpdation = 5 };
  static constexpr int kColumnCount = 6;

  explicit TQuickFileModel(QObject* AParent = nullptr);
  ~TQuickFileModel() override;

  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

  /// The rows take the records, in order (one insertion).
  void Append(std::vector<std::unique_ptr<TCmdRstRec>> ARecs);
  void Clear();
  /// Deletes the row of ARec (nothing when no row holds it).
  void RemoveRec(const TCmdRstRec* ARec);
  /// The record of row ARow (null outside), completed first with AComplete.
  TCmdRstRec* Rec(int ARow, bool AComplete) const;
  int RowOf(const TCmdRstRec* ARec) const;
  /// Repaints the row of ARec.
  void RecChanged(const TCmdRstRec* ARec);
  /// Sorts all rows at once by AColumn (-1: nothing).
  void SortBy(int AColumn, Qt::SortOrder AOrder);

  /// The order of two records in AColumn: completed ones by the column (texts with the
  /// user's locale, case-sensitive; the size as an integer, empty = -1); a completed
  /// record before an uncompleted one; two uncompleted ones equal. Column -1 gives 0;
  /// another unknown column raises the unhandled case.
  static int CompareRecs(const TCmdRstRec* A, const TCmdRstRec* B, int AColumn);
  /// The size text as an integer: empty -1, thousands separators removed, non-numbers 0.
  static std::int64_t SizeValue(const QString& AText);
  /// A column's text of a completed record.
  static QString CellText(const TCmdRstRec& ARec, int AColumn);

  /// An edit of the name or extension column renames the file (OnRename; the row keeps
  /// its text when that fails or refuses).
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
  /// Dragging out: the full paths of the dragged completed rows as a file list ("text/uri-
  /// list"); nothing without such rows. Copy is the only drop effect offered.
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& AIndexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
  std::function<bool(TCmdRstRec* ARec, int AColumn, const QString& AText)> OnRename;

  /// Completes a record (file results from the disk); null: through TUtilBM. For tests.
  using TCompleter = std::function<void(TCmdRstRec& ARec)>;
  static TCompleter SetCompleter(TCompleter ACompleter);

  /// A row whose record could not be completed was shown.
  std::function<void(TCmdRstRec* ARec)> OnUncompleted;

 private:
  void _Complete(TCmdRstRec& ARec) const;
  std::vector<std::unique_ptr<TCmdRstRec>> FRows;
};

/// The result list: double click and Enter open the focused row; with a focused row,
/// Ctrl+C copies, Ctrl+X cuts and Delete deletes the selected files.
class TQuickFileList : public QTreeView {
  Q_OBJECT
 public:
  explicit TQuickFileList(TQuickFileESFrame* AOwner);

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) override;

 private:
  TQuickFileESFrame* FOwner;
};

class TQuickFileESFrame : public TESFrame {
  Q_OBJECT
 public:
  /// Hands a command to the background engine; the command id.
  using TDispatcher = std::function<std::uint32_t(std::unique_ptr<TBackCommand>)>;
  using TTickSource = std::function<std::int64_t()>;

  static constexpr int kReSearchDelayMS = 200;
  /// The notify code that makes a box write its value and schedules a search.
  static constexpr quintptr kNotifyUpdateData = 100;
  static constexpr int kMaxHistory = 12;

  explicit TQuickFileESFrame(QWidget* AOwner);
  ~TQuickFileESFrame() override;

  // ---- Disk operations: tags of the actions and menu items, the history's length.
  static constexpr int kTagCopy = 90;
  static constexpr int kTagCut = 80;
  static constexpr int kTagDelete = 70;
  static constexpr int kMaxCoMoHistory = 8;
  /// One file or folder of the list.
  struct TFileEntry {
    QString Path;
    bool IsFolder = false;
  };
  /// Shows the name-conflict dialog for ARec (null: TDupPathResForm). For tests.
  using TDupResolver = std::function<void(QWidget* AOwner, TDupPathResFormRec& ARec)>;
  static TDupResolver SetDupResolver(TDupResolver AResolver);
  /// Renames a path for a move: 0 or the system's error code (null: TCU::RenamePath).
  /// For tests.
  using TRenameProc = std::function<int(const QString& AFrom, const QString& ATo, bool AReplace)>;
  static TRenameProc SetRenameProc(TRenameProc AProc);

  QV_BEGIN_MSG_MAP(TESFrame)
  QV_MSG(AM_GoToRow, ProcAM_GoToRow)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_BgCmdRst, ProcAM_BgCmdRst)
  QV_MSG(AM_LabelListChanged, ProcAM_LabelListChanged)
  QV_MSG(AM_LabelAltered, ProcAM_LabelAltered)
  QV_MSG(AM_NeedPreview, ProcAM_NeedPreview)
  QV_MSG(AM_ClosePreview, ProcAM_ClosePreview)
  QV_MSG(AM_UnLockFile, ProcAM_UnLockFile)
  QV_MSG(AM_CmntAltered, ProcAM_CmntAltered)
  QV_MSG(AM_SetSrchCfg, ProcAM_Ignored)
  QV_MSG(AM_FibCfgChanged, ProcAM_FibCfgChanged)
  QV_END_MSG_MAP()

  /// Test seams: how commands reach the engine (null: the engine) and the millisecond
  /// clock (null: the system's). Each returns the previous one.
  static TDispatcher SetDispatcher(TDispatcher ADispatcher);
  static TTickSource SetTickSource(TTickSource ASource);
  static std::int64_t Now();

  // ---- The sheet protocol.
  bool IsEmpty() override { return false; }
  bool IsShortCut(QKeyEvent* AMessage) override;
  void GenNotifyHandler(quintptr ANotifyCode, qintptr AParam) override;

  // ---- Searching.
  /// Stamps a search request and wakes the idle pass.
  void NeedReSearch();
  std::int64_t NeedReSearchFlag() const { return FNeedReSearch; }
  /// One idle pass (one action); true when it did something.
  bool IdleHandler(std::int64_t ANow);
  /// Checks (type 3), builds and dispatches a command; whether it was dispatched.
  bool _DispBackCmd(TBackCmdType AType, const QString& ACmdLine);
  /// Whether the path is empty or an existing folder on a volume whose letter slot is
  /// among this computer's selected file-information bases; then the folder box gets the
  /// folder. Otherwise the path control flashes.
  bool _CheckPath();
  /// Asks, then dispatches the rebuild of all file-information bases (type 1).
  void RebuildFIB();
  void ClearAllFilters();
  const QString& LastCmdId() const { return FLastCmdId; }

  // ---- Histories ("F3PathHis", "F3NameHis", "F3TypeHis").
  /// The box writes its value: its trimmed text, when not empty, goes first in its list.
  void UpdateHistory(TDBComboBoxEh* ABox);
  void LoadHistories();
  void SaveHistories();

  // ---- Results.
  TQuickFileModel& Model() const { return *FModel; }
  /// The record of the focused row (null without one), completed.
  TCmdRstRec* FocusedRec() const;
  /// Opens the focused row with its program; beeps without a completed focused row.
  void OpenFocused();
  int ToDelCount() const { return static_cast<int>(FToDelNodes.size()); }
  /// The list without a sort column.
  void ClearSort();
  /// A header click: the sort column reverses its direction, another column becomes the
  /// sort column in the current direction; the list is sorted at once.
  void HeaderClicked(int AColumn);
  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder SortOrder() const { return FSortOrder; }

  // ---- Disk operations.
  /// The selected rows (or all) whose record completes, in list order. With ADropNested
  /// the paths are sorted and every entry inside an earlier one is dropped (by whole path
  /// components), so that a folder and its files are not handled twice.
  std::vector<TFileEntry> _GetFileList(bool ASelectedOnly, bool ADropNested) const;
  /// The context menu's popup: beeps without a selected completed row, else puts the
  /// basic file operation items of the focused row after the menu's own items.
  void ppmFileOperPopup();
  /// kTagCopy and kTagCut: the selection (nested paths dropped) to the clipboard, to be
  /// copied or moved; a cut removes the selected rows. kTagDelete: after a question, each
  /// path to the trash; the rows of what went are removed, what stayed is reported.
  void actCopyCutDelFileExecute(int ATag);
  /// Refills a destination submenu (copy or move) from the history.
  void tbiCopyMoveToPopup(QMenu* AMenu, bool ACopy);
  /// Copies (tags 90 and 9) or moves (80 and 8) the selection into a folder: tags 90 and
  /// 80 ask for it, a history item (9, 8) gives it in ACaller.
  void tbiCopyMoveFileToClick(int ATag, const QString& ACaller = {});
  /// Starts the in-place edit of the focused row's name.
  void tbiRenameClick();
  /// The new text of ARec's name or extension column renames its file; true when renamed.
  /// Refusals raise EVerifyException; a failure of the system shows its error text.
  bool RenameRow(TCmdRstRec* ARec, int AColumn, const QString& AText);
  /// Writes the paths of the selected (or all) rows to a text file the user chooses.
  void _ExportFileList(bool ASelectedOnly);
  /// The destination history, newest first; with AFolder, that folder goes first (an
  /// equal entry, letter case aside, removed; at most kMaxCoMoHistory) and the history is
  /// written at once.
  QStringList _AxCoMoToHis(const QString& AFolder = {});
  /// A history item's caption: the folder, or, beyond 16 characters, its first 3, "..."
  /// and its last 10.
  static QString CoMoToCaption(const QString& AFolder);
  /// The target of APath in FLastFolder: its file name there.
  QString get_new_fn(const QString& APath) const;

  // ---- Log.
  void AddLog(const QString& AFormat, const TVarRecs& AArgs, int AStyle);
  /// The refreshing state of the search button ("R" and dots in red bold) and its end.
  void enter_refreshing(const QString& AFormat, const TVarRecs& AArgs);
  void exit_refreshing(const QString& AFormat, const TVarRecs& AArgs, int AStyle);
  /// One step of the button's animation (the 500 ms timer).
  void RefreshTimerTick();
  QTimer& RefreshTimer() { return tmrRefresh; }

  // ---- Message handlers.
  void ProcAM_GoToRow(TMessage& AMsg);
  void ProcAM_CmdProgress(TMessage& AMsg);
  void ProcAM_BgCmdRst(TMessage& AMsg);
  /// An owner's label list was saved: the first row of that comment (or, for a comment on
  /// a disk path, of that file) takes the new ids and their names.
  void ProcAM_LabelListChanged(TMessage& AMsg);
  /// Labels were edited: the rows that carry one of them read their label names again.
  void ProcAM_LabelAltered(TMessage& AMsg);
  /// The preview frame asks for a new preview.
  void ProcAM_NeedPreview(TMessage& AMsg);
  /// The folder import needs the shown file: the preview switches to base information.
  void ProcAM_ClosePreview(TMessage& AMsg);
  /// "FileName" is about to be copied, moved or renamed: a preview of it lets it go.
  void ProcAM_UnLockFile(TMessage& AMsg);
  /// Whether the preview splitter is not collapsed.
  bool PreviewActive() const;
  /// Schedules a preview refresh (when the preview is active).
  void NeedRefPreview();
  /// The focused completed row's file, or nothing, goes to the preview.
  void _RefreshPreview();
  /// Comments changed elsewhere: the shown labels and postil are saved and read again.
  void ProcAM_CmntAltered(TMessage& AMsg);
  /// Whether the labels-and-postil splitter is not collapsed.
  bool CommentActive() const;
  void NeedRefComment();
  /// Saves the shown file's changed labels and postil; unless ASaveOnly, then shows those
  /// of the focused completed row (or nothing, read-only).
  void _RefreshComment(bool ASaveOnly);
  /// Saves the shown file's postil when it changed (a new comment row owns a new postil).
  void _SavePostil();
  /// Shows the labels and postil of the focused completed row (or nothing, read-only).
  void _ShowCommentOfFocus();
  /// The type box's ellipsis: the file-type dialog on the box's list; OK sets the box and
  /// schedules a search.
  void SelectFileTypes();
  /// Generic messages the sheet receives but has nothing to do for: parameters released.
  void ProcAM_Ignored(TMessage& AMsg);
  /// The options changed the file index (a message without parameters, as the options
  /// send it to every listener): nothing to do here.
  void ProcAM_FibCfgChanged(TMessage& AMsg);

  // ---- Components.
  QWidget* pnlFilter = nullptr;
  QToolButton* btnSearch = nullptr;
  QMenu* ppmSearch = nullptr;
  TDynPropsAction* tbiRebuildFIB = nullptr;
  TDynPropsAction* tbiClearAllFilter = nullptr;
  TDynPropsAction* tbiOption = nullptr;
  TDynPropsAction* tbsSrchInet = nullptr;
  QLabel* lblName = nullptr;
  QLabel* lblFileType = nullptr;
  QLabel* lblPath = nullptr;
  TDBComboBoxEh* cbbName = nullptr;
  TDBComboBoxEh* cbbFileType = nullptr;
  TDBComboBoxEh* cbbPathHis = nullptr;
  TbcSmartPath* edtPath = nullptr;
  QCheckBox* cbxIncSubFldr = nullptr;
  TQuickFileList* vstFileList = nullptr;
  QWidget* pnlComment = nullptr;
  QWidget* pnlDetail = nullptr;
  QTabBar* ctDetail = nullptr;
  QStackedWidget* pgcDetail = nullptr;
  QWidget* shtLog = nullptr;
  QWidget* shtPreview = nullptr;
  QTextEdit* rvLog = nullptr;
  QPushButton* btnClearLog = nullptr;
  QPushButton* btnSaveLog = nullptr;
  TDynPropsAction* actOpenNode = nullptr;
  TDynPropsAction* actCopyFile = nullptr;
  TDynPropsAction* actCutFile = nullptr;
  TDynPropsAction* actDelFile = nullptr;
  QMenu* ppmFileOper = nullptr;
  TDynPropsAction* tbiCopy = nullptr;
  TDynPropsAction* tbiCopyTo = nullptr;
  TDynPropsAction* tbsCopyHis = nullptr;
  TDynPropsAction* tbiCut = nullptr;
  TDynPropsAction* tbiMoveTo = nullptr;
  TDynPropsAction* tbsCutHis = nullptr;
  TDynPropsAction* tbiDelete = nullptr;
  TDynPropsAction* tbiRename = nullptr;
  TDynPropsAction* tbsExport = nullptr;
  TDynPropsAction* tbiExpSel = nullptr;
  TDynPropsAction* tbiExpAll = nullptr;
  QSplitter* nssPrvwFrame = nullptr;
  TPreviewFrame* FPrvwFrame = nullptr;
  QSplitter* nssUsageData = nullptr;
  QWidget* pnlLabelVw = nullptr;
  QWidget* pnlPostil = nullptr;
  TLabelViewer* FLabelViewer = nullptr;
  TMiniRVEditor* FPostilEdtr = nullptr;
  std::uint8_t FCurOwnerType = 0;
  TUniRowId FCurOwnerUri;

  // ---- Fields.
  /// The destination folder of the last copy or move.
  QString FLastFolder;
  QString FLastCmdId;
  std::int64_t FNeedReSearch = 0;
  std::int64_t FNeedRefPreview = 0;
  std::int64_t FNeedRefComment = 0;
  int FDotCount = 0;
  QTimer tmrRefresh;
  /// A search ran over an index that was not built yet: it runs again once a refresh ends.
  bool FReSearchWhenBuilt = false;
  /// Volumes whose advice to raise the inotify watches this sheet has logged.
  QStringList FWatchAdviceGiven;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _BuildControls();
  void _Localize();
  /// Lays the filter row out for the panel's width (and sets the panel's least width);
  /// cbxIncSubFldr right-aligned with the right edge of the path control.
  void _AlignIncSubFldr();
  void _QueueToDel(TCmdRstRec* ARec);
  void _ClearResult();
  /// Logs what a search or refresh report says of the trust of a drive's index.
  void _LogFibTrust(const TCmdProgress& AProg, bool ASearch);
  /// The names the user reads for the drives of AText (letter slots): their mount paths.
  static QString _VolumeNames(const QString& ALetters);
  void _FocusChanged();
  void _BuildFileOperMenu();
  void _PopupFileOperMenu(const QPoint& APos);
  /// Removes the rows of ARecs (and their pending deletions).
  void _RemoveRecs(const std::vector<const TCmdRstRec*>& ARecs);
  /// The records of the selected rows.
  std::vector<const TCmdRstRec*> _SelectedRecs() const;
  /// Moves one file: a rename (replacing only with AReplace), or across file systems a
  /// copy and a delete. False when it has no content to copy (a pipe, a socket, a
  /// device): the source stays.
  bool _MoveFile(const QString& AFrom, const QString& ATo, bool AReplace);

  TQuickFileModel* FModel = nullptr;
  /// Rows whose record could not be completed, deleted at the next idle pass.
  std::vector<const TCmdRstRec*> FToDelNodes;
  int FSortColumn = -1;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
  QTimer FIdleTimer;
};

namespace tlQuickFileESFrm {
/// Puts the sheet class into the tool-sheet table (kind 64); the program calls it at start.
void RegisterSheet();
}  // namespace tlQuickFileESFrm
