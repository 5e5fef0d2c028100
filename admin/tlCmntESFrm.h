// TCommentESFrame: the tool sheet of kind 65, "Comment management". It lists the
// comments of the notebase's TB_COMMENT, those of docbase nodes and those of files and
// folders on disk (owner DBID_CmntPath), filters them by owner kind and label group,
// shows the selected comment's labels (a label viewer) and postil (a mini rich-text
// editor), deletes comments, repairs stale owner data ("Fix Comment Data") and tells the
// navigators when comments changed (AM_CmntAltered). Message target "CommentESFrame".
//
// The list (dstCmntList) is read whole through sddCmntList; its select template is kept
// in the driver's "SqlTemp". Rows are never written back: label toggles stay in the list
// (the label viewer writes the labels), and only deletion reaches the database. The
// label-group filter hides the grid rows that do not pass it.
//
// Reload, re-filter and showing the selected comment are deferred: a stamp, message 0 to
// "Application" 200 ms later, and the idle pass that runs the first stamp NeedToDo
// releases (100 ms). Main thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "db/qvMemTable.h"
#include "tlESFrame.h"
#include "tlUniRowId.h"
#include "tlUtilBM.h"

class QMenu;
class QLabel;
class QPushButton;
class QSplitter;
class TDBComboBoxEh;
class TDBGridEh;
class TDocbaseBM;
class TLabelViewer;
class TMiniRVEditor;
class TqvSQLiteDataDriverEh;

class TCommentESFrame : public TESFrame {
  Q_OBJECT
 public:
  /// Owner kinds of the owner-kind combo.
  enum TOwnerKind : int { okKenNode = 1, okFile = 2, okAll = 3 };
  /// The label-group combo's value for every group.
  static constexpr std::int64_t kAllGroups = -2;
  using TTickSource = std::function<std::int64_t()>;

  explicit TCommentESFrame(QWidget* AOwner);
  ~TCommentESFrame() override;

  /// The millisecond clock of the deferred work (null: the system's); the previous one.
  static TTickSource SetTickSource(TTickSource ASource);
  static std::int64_t Now();

  // ---- The sheet protocol.
  bool Modified() override { return false; }
  bool IsEmpty() override { return true; }
  bool IsShortCut(QKeyEvent* AMessage) override;

  QV_BEGIN_MSG_MAP(TESFrame)
  QV_MSG(AM_LabelSelected, ProcAM_LabelSelected)
  QV_MSG(AM_LabelAltered, ProcAM_LabelAltered)
  QV_MSG(AM_LabelListChanged, ProcAM_LabelListChanged)
  QV_END_MSG_MAP()

  // ---- Filters.
  int OwnerKind() const;
  /// Chooses the owner kind and schedules a reload.
  void SetOwnerKind(int AKind);
  std::int64_t LabelGroup() const;
  /// Chooses the label group and schedules a re-filter.
  void SetLabelGroup(std::int64_t AGroupId);
  /// Whether a row passes the label-group filter: every row for kAllGroups, else a row
  /// one of whose labels has the group as parent.
  bool RowPasses(const TMemoryRecordEh& ARec) const;
  /// Whether grid row ARow is shown.
  bool RowShown(int ARow) const;

  // ---- Deferred work.
  void NeedReload();
  void NeedReFilter();
  void NeedRefComment();
  /// One idle pass: the first released stamp of reload, re-filter, show comment runs.
  /// True when something ran.
  bool IdleHandler(std::int64_t ANow);
  /// Reads the list again with the owner condition of the owner kind.
  void _ReloadCmntList();
  /// Applies the label-group filter to the grid's rows.
  void _ReFilterCmntList();
  /// Saves the labels and a changed postil of the comment shown, then shows the current
  /// row's.
  void _RefreshComment();

  // ---- Operations.
  /// "Delete": asks "Delete record?", deletes the current row when confirmed, notifies
  /// either way. Beeps without a current row.
  void actDeleteExecute();
  /// "Fix Comment Data": maintains the commented paths and corrects the titles and node
  /// types of node comments. A comment whose kenbase cannot be prepared is skipped and
  /// logged; the number skipped is reported at the end.
  void btnFixCmntDataClick();
  /// How many rows the last repair skipped.
  int FixSkipped() const { return FFixSkipped; }
  /// A header click orders the list by that column (FC_FOLDER by FC_PATH); a second click
  /// on the same column reverses the order.
  void HeaderClicked(int AColumn);
  /// Fills the row menu for the current row; false when the menu is suppressed (no row
  /// or an owner of type 0).
  bool PrepareRowMenu();
  /// Posts AM_CmntAltered to the navigators that are registered.
  static void _NotifyCmntAltered();

  // ---- Message handlers.
  /// "LabelId" is removed from or added to the current row's FC_LABEL (the list only).
  void ProcAM_LabelSelected(TMessage& AMsg);
  /// "LabelIds" (comma-separated): the rows carrying one of them are read again.
  void ProcAM_LabelAltered(TMessage& AMsg);
  /// "CmntId": that row is read again.
  void ProcAM_LabelListChanged(TMessage& AMsg);

  // ---- Components and fields.
  TMemTableEh dstCmntList;
  TqvSQLiteDataDriverEh* sddCmntList = nullptr;
  TDBGridEh* grdCmntList = nullptr;
  QLabel* lblOwnerType = nullptr;
  QLabel* lblLabelGroup = nullptr;
  TDBComboBoxEh* cbbOwnerType = nullptr;
  TDBComboBoxEh* cbbLabelGroup = nullptr;
  QPushButton* btnRefresh = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnFixCmntData = nullptr;
  QAction* actDelete = nullptr;
  QMenu* ppmRow = nullptr;
  QSplitter* splMain = nullptr;
  QWidget* pnlLabels = nullptr;
  QWidget* pnlPostil = nullptr;
  TLabelViewer* FLabelViewer = nullptr;
  TMiniRVEditor* FPostilEdtr = nullptr;
  /// Label id → its group's id (TB_KENLABEL rows of type 35).
  std::map<std::int64_t, std::int64_t> FChPrtDict;
  std::int64_t FReloadCmntListFlag = 0;
  std::int64_t FReFilteCmntListFlag = 0;
  std::int64_t FNeedRefComment = 0;

 private:
  void _BuildControls();
  void _Localize();
  void _OpenList();
  /// The grid shows the four columns of the list, captioned; the select's other columns
  /// are internal. The data fields exist only once the list is open: run after each open.
  void _ShowListColumns();
  void _LoadChPrtDict();
  /// Stamps deferred work and wakes the idle pass.
  void _Stamp(std::int64_t& AFlag);
  /// Whether the owner's kenbase module can be prepared; asked once per GUID and reload.
  TDocbaseBM* _OwnerDocbase(const TGuid& AGuid);
  TVariant _CalcFolder(const TMemoryRecordEh& ARec);
  TVariant _CalcIsValid(const TMemoryRecordEh& ARec);
  /// The postil of the comment shown is saved when changed.
  void _SavePostil();
  /// Reads the row of comment ACmntId again (nothing when it is not listed).
  void _RefreshRow(std::int64_t ACmntId);
  /// Moves the grid and the list to the first shown row when the current one is hidden.
  void _EnsureShownCurrent();
  TVariant Cur(const QString& AField) const;

  struct TDocbaseAnswer {
    QPointer<TDocbaseBM> Module;
    bool Ok = false;
  };
  std::map<QString, TDocbaseAnswer> FDocbaseAnswers;
  TUniRowId FShownOwner;
  std::int64_t FShownCmntId = 0;
  QString FSortField;
  bool FSortDesc = false;
  int FFixSkipped = 0;
  /// Set while the repair runs: the idle pass does nothing.
  bool FIdleHeld = false;
  QTimer FIdleTimer;
};

namespace tlCmntESFrm {
/// Puts the sheet class into the tool-sheet table (kind 65); the program calls it at start.
void RegisterSheet();
}  // namespace tlCmntESFrm
