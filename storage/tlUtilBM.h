// TUtilBM: the single-instance business module that the other modules and the user
// interface share for small services needing a window, a connection or state: this
// computer's identity in the notebase, a cache of volume handles for finding files by
// inode, the common file and node operation menus and their commands, and the window
// of the delayed-message timer. Registered on the message bus as "UtilBM", it lives from
// InitUtilBM(true) at start-up to InitUtilBM(false) at shutdown, so it is there before
// the first delayed message and after the last.
//
// Main thread only, except CompId (any thread: its work runs on the main thread) and the
// class functions that touch no state.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidgetAction>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/qvTypes.h"
#include "bus/qvModule.h"
#include "db/qvDbComm.h"
#include "db/qvSQLite3Req.h"
#include "system/qvVolume.h"
#include "tlKenNodeX.h"
#include "tlMetaRS.h"
#include "tlSearchIntf.h"
#include "tlUniRowId.h"
#include "ui/qvDynProps.h"
#include "values/qvXData.h"

class QAction;
class QLineEdit;
class QWidget;
class TDBComboBoxEh;
class TDynPropsAction;
class TKenLabel;
class TLabelGroup;
class TqvImageList;
class TqvTreeModel;
struct TqvNode;
struct TCmdRstRec;
class TSqlDatabase;
class TSqlRequest;

/// Volume-handle clean-up: posted to "UtilBM" 30 seconds after a first handle is cached,
/// and again while handles are in use.
constexpr std::uint32_t AM_ClearUnusedVolHdl = 0x84D0;

/// A label or group item of a label menu was clicked (IsGroup, LabelId); posted to the
/// window the menu was built for.
constexpr std::uint32_t AM_LabelSelected = 0x84BC;
/// Labels were added, changed or deleted (AlterMode, LabelIds); posted to the label views.
constexpr std::uint32_t AM_LabelAltered = 0x84C1;
/// An owner's label list was saved (DirOwner, CmntId, NewIdList, Sender); posted to the
/// label views but the sender.
constexpr std::uint32_t AM_LabelListChanged = 0x84C6;
/// Comments were changed, deleted or repaired (no parameters); posted by the comments
/// list to the navigators that show comments.
constexpr std::uint32_t AM_CmntAltered = 0x84CB;

/// The label views, in the order label messages reach them.
inline const QStringList& LabelViewTargets() {
  static const QStringList targets{QStringLiteral("NodeEdtrLblVw"), QStringLiteral("QuickFileESFrame"),
                                   QStringLiteral("QikFileLblVw"), QStringLiteral("CommentESFrame"),
                                   QStringLiteral("CmntESFrmLblVw")};
  return targets;
}

/// The "&New" item of a label menu: an edit in the menu; the text accepted there becomes
/// a label of the group of the item's parent item (GroupItem).
class TLabelEditItem : public QWidgetAction, public TDynPropsCarrier {
  Q_OBJECT
 public:
  TLabelEditItem(QObject* AParent, TDynPropsAction* AGroupItem);
  QLineEdit* Edit() const { return FEdit; }
  TDynPropsAction* GroupItem() const { return FGroupItem; }

 private:
  QLineEdit* FEdit;
  QPointer<TDynPropsAction> FGroupItem;
};

/// The file operations of the common file menu, in menu order.
enum TBasicFileOper : int {
  bfoOpen = 0,
  bfoOpenWith = 1,
  bfoLocate = 2,
  bfoCopyName = 3,
  bfoCopyFldr = 4,
  bfoCopyPath = 5,
  bfoShowInfo = 6,
};

/// The node operations of the common node menu, in menu order.
enum TBasicNodeOper : int {
  bnoOpen = 0,
  bnoOnenInNew = 1,
  bnoLocate = 2,
  bnoCopyName = 3,
};

/// What a data form lets the user do.
enum TDataOperMode : int { omSelect = 0, omEdit = 1, omBoth = 2 };

struct TBasicOperHelper {
  /// The menu caption; a value outside the enumeration raises "Self = %d".
  static QString Caption(TBasicFileOper AOper);
  static QString Caption(TBasicNodeOper AOper);
};

/// One cached volume: its letter slot and a read-only descriptor of its mount folder
/// (-1 when it could not be opened). Destroying it closes the descriptor.
class TVolumnHandle {
 public:
  TVolumnHandle(QChar ADriveLetter, const TVolumeInfo& AVolume, int AVolHandle, int AOpenError)
      : FDriveLetter(ADriveLetter), FVolume(AVolume), FVolHandle(AVolHandle), FOpenError(AOpenError) {}
  ~TVolumnHandle();
  TVolumnHandle(const TVolumnHandle&) = delete;
  TVolumnHandle& operator=(const TVolumnHandle&) = delete;

  QChar FDriveLetter;  // upper case
  TVolumeInfo FVolume;
  int FVolHandle;
  int FOpenError;  // errno of a failed open (ENODEV: no volume in that slot)
};

/// The data object of each node of the label tree and the tool tree.
class TToolNodeData {
 public:
  TGuid DBID;
  std::int64_t RowId = 0;
  TKenNodeType NodeType = ntUnknown;
  QString Title;
  int IconIndex = 0;

  /// Sets all but DBID; the 32-bit row id is sign-extended.
  void SetAll(TKenNodeType ANodeType, std::int32_t ARowId, const QString& ATitle, int AIconIndex);
  TUniRowId UniRID(const QString& AExtra = {}) const { return TUniRowId::ValueOf(DBID, RowId, AExtra); }
};

class TUtilBM : public TQuorvModule {
  Q_OBJECT
 public:
  /// The clock of the volume cache (tests give their own).
  using TClock = std::function<TDateTime()>;

  /// Restores pending file transactions, loads the SQL repository, registers "UtilBM"
  /// and binds the delayed-message timer to the module's window.
  explicit TUtilBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  /// Unregisters "UtilBM" and closes every cached volume handle.
  ~TUtilBM() override;

  /// True: creates the global module unless one exists. False: frees it (a failure is
  /// logged at llError).
  static void InitUtilBM(bool ToInit);
  /// The global module; null outside InitUtilBM(true) .. InitUtilBM(false).
  static TUtilBM* Instance();

  // ---- This computer in the notebase (kept for the life of the process).
  /// This computer's TB_COMPINFO row id in the open notebase, registered there on first
  /// use ("FMainDB is nil!" without a notebase); any thread.
  static std::int64_t CompId();
  /// The machine GUID; the empty GUID while CompId is not yet known.
  static TGuid CompGuid();
  static TGuidStr CompGuidStr();
  /// The row of AMachGuid in ANotebase's TB_COMPINFO, inserted when missing and brought
  /// up to date when the volume serial, computer name or system name changed; its id.
  static std::int64_t RegisterComputer(TSqlDatabase& ANotebase, const TGuid& AMachGuid);

  // ---- Volume handles by letter slot.
  /// The cached descriptor of the volume in letter slot ADrvLet (any letter case), opened
  /// and cached when missing (-1 when there is no such volume or it cannot be opened).
  int GetVolHandle(QChar ADrvLet);
  /// The full path of the file with inode AFileRefNo on that volume, as the
  /// file-information base knows it and the disk confirms (same inode, same volume);
  /// empty otherwise (logged).
  QString GetFileNameByRefNo(QChar ADrvLet, std::uint64_t AFileRefNo);
  /// The same look-up telling "found" (APath set, confirmed by the disk) from "definitely
  /// no such file" (the volume is there and its index, being current, holds no such
  /// inode) and "cannot tell" (no volume or handle, no index, an index that does not know
  /// or names a path the disk no longer confirms). Never raises (a failure: rnlUnknown).
  TRefNoLookup LookupFileByRefNo(QChar ADrvLet, std::uint64_t AFileRefNo, QString& APath);
  int VolHandleCount() const { return static_cast<int>(FVolHandles.size()); }
  /// The result record held by ARstNode of the result tree ATree (the node's data is a
  /// TCmdRstRec*); with ToComp an uncompleted record is completed first: a file or folder
  /// from the disk (CompleteFileInfo with the cached handle of its drive letter), any
  /// other only marked crComplSucc. Assertions "ARstNode is nil", "Result is nil".
  TCmdRstRec* GetSrchRstFrNode(TqvTreeModel* ATree, TqvNode* ARstNode, bool ToComp);
  /// The data object of a node of the tool tree or the label tree (the node's data is a
  /// TToolNodeData*); null for a null tree or node, or a node that holds none.
  static TToolNodeData* GetToolNodeData(const TqvTreeModel* ATree, const TqvNode* ANode);
  /// When a handle was last asked for; 0 while none is cached.
  TDateTime LastRetrieve() const { return FLastRetrieve; }
  void SetClock(TClock AClock);

  // ---- Small helpers.
  /// A menu caption: the title cut to 24 characters (21 and "..." when longer) with every
  /// "&" doubled; with a counter, "&" and the letter A + counter, two blanks and the
  /// title, and the counter moves on to (counter + 1) mod 26.
  static QString MakeNumberedTitle(const QString& AOrigTitle, int* AIndexPtr = nullptr);
  /// Whether column AFldIdx of the current row is blank: NULL or blank text is; otherwise
  /// it is not when AXDataIdx is -1; "0" is; else the "BlankDoc" item of the extra data in
  /// column AXDataIdx decides.
  static bool FieldIsBlank(const TSqlRequest& ARequest, int AFldIdx, int AXDataIdx);
  /// The letters of this computer's file-information bases in ANotebase, in order and
  /// without separator ("CDE").
  static QString SelectedFIB(TSqlDatabase& ANotebase);
  /// The extra text of a node identity that node menus use: items "C" (the title) and
  /// "T" (the node type in decimal).
  static QString BasicNodeExtra(const QString& ATitle, TKenNodeType ANodeType);

  // ---- Open commands: "name=template" lines of the setting "USR.FileOpenCmds".
  /// AText with the placeholders filled from left to right for the target AFullPath:
  /// %% a percent, %1 the full path, %2 its folder, %3 the file name, %4 the name without
  /// extension, %5 the extension with its dot; any other "%" stays. With AExpandEnv,
  /// %NAME% of a set environment variable becomes its value as well. Nothing filled in is
  /// read again.
  static QString FillCmdText(const QString& AText, const QString& AFullPath, bool AExpandEnv);
  /// The program and arguments of a template for AFullPath: the template is split into
  /// arguments first (blanks separate, double quotes group, """ is a quote), then each is
  /// filled (FillCmdText with the environment), so a file name stays one argument.
  static QStringList OpenCmdArgs(const QString& ATemplate, const QString& AFullPath);

  // ---- Menus. APrtItem is a QMenu (or a QToolBar); items are TDynPropsActions.
  /// An "Options" item that shows the application options at page AOptPage; AItem when
  /// given, else a new item appended.
  TDynPropsAction* AddOptionsItem(QWidget* APrtItem, int AOptPage, TDynPropsAction* AItem = nullptr);
  /// Replaces the file-operation items of APrtItem: those carrying "BaseFileOper" go;
  /// with a path, one item per operation follows ARefItem (at the top without it), the
  /// first a clickable submenu of the open commands.
  void AddBasicFileOperItem(QWidget* APrtItem, QAction* ARefItem, const QString& AFullPath, bool IsFolder,
                            const THandle& ALockerHandle, const QStringList& ASelFiles);
  void ExecBasicFileOper(TBasicFileOper AFileOper, const QString& AFullPath, bool IsFolder,
                         const THandle& ALockerHandle, const QStringList& ASelFiles);
  /// A missing target raises "The file or folder does not exists: %s"; a file held by
  /// ALockerHandle's window is released first (AM_UnLockFile, sent and waited for).
  static void VerifyAndUnlockTarget(const QString& AFullPath, bool IsFolder, const THandle& ALockerHandle);
  /// Replaces the node-operation items of APrtItem: those carrying "BaseNodeOper" go;
  /// with a node, one item per operation follows ARefItem (unless AOneLevel, the first
  /// is a clickable submenu holding the others).
  void AddBasicNodeOperItem(QWidget* APrtItem, QAction* ARefItem, const TUniRowId& ANodeUri, bool AOneLevel);
  void ExecBasicNodeOper(TBasicNodeOper ANodeOper, const TUniRowId& ANodeUri);

  // ---- Labels and label groups (TB_KENLABEL of the notebase, gsvc.MainDB(): without one
  // "FMainDB is nil!"). Ids always travel as bound parameters.
  /// The group statement: with AGroupId that group, else with ALabelId the group of that
  /// label, else all groups; the id goes to ABindArgs. An id that is not an integer
  /// raises EConvertError.
  static QString GetGroupInfoSQL(const QString& AGroupId, const QString& ALabelId, TVarRecs& ABindArgs);
  /// A new group panel in AParent from the current row of a group statement.
  static TLabelGroup* GroupFromRequest(const TSqlRequest& ARequest, QWidget* AParent, const TVariant& ASibOrd);
  /// The panel of group AGroupId (which must exist; -1 is the pseudo group).
  static TLabelGroup* GroupFromGroupId(std::int64_t AGroupId, QWidget* AParent, const TVariant& ASibOrd);
  /// The label statement: the labels of group APrtId when given, else those of the id
  /// list AIdList (";12;15;" or "12,15"), whose every item must be an integer
  /// (EConvertError otherwise: nothing else reaches the statement). The group id goes
  /// to ABindArgs.
  static QString GetLabelSetSQL(const QString& APrtId, const QString& AIdList, TVarRecs& ABindArgs);
  /// The label rows of group APrtId (0: none) or of the list AIdList. A list that does not
  /// parse is logged and gives no rows.
  static TSQLRowSet GetLabelSet(std::int64_t APrtId, const QString& AIdList);
  /// The statement of the owners that carry every label of AIdList (";12;15;" or
  /// "12,15"): FG_DBGUID, FN_ROWID, FN_TYPE, FC_NAME of VW_COMMENT by comment id. One
  /// condition per id, its ";id;" bound to a "?", the conditions joined by " and "; no id:
  /// every owner. An item that is not an integer raises EConvertError, so nothing but
  /// bound values reaches the statement.
  static QString GetLabelOwnerSQL(const QString& AIdList, TVarRecs& ABindArgs);
  /// A new chip in AParent from the current row of a label statement; with ASelectable
  /// it shows check pictures.
  static TKenLabel* LabelFromRequest(const TSqlRequest& ARequest, QWidget* AParent, const TVariant& ASibOrd,
                                     bool ASelectable);
  /// The chip of label ALabelId; null when there is no such label.
  static TKenLabel* LabelFromLabelId(std::int64_t ALabelId, QWidget* AParent, const TVariant& ASibOrd,
                                     bool ASelectable);
  /// True when no other row (id other than ALabelId) of parent APrtId has the caption,
  /// compared after lower-casing both (every script, not ASCII alone). When false and
  /// ToRaiseExc, raises "The name of the label or label group cannot be duplicate: %s".
  static bool CheckUniqueCaption(std::int64_t APrtId, std::int64_t ALabelId, const QString& ANewCaption,
                                 bool ToRaiseExc);
  /// Inserts a label of APrtId ordered after its siblings (largest order + 100, 0 for the
  /// first); its id.
  static std::int64_t SmpAddLabel(std::int64_t APrtId, const QString& ACaption);
  /// Fills APrtItem (a QMenu) with the groups and, unless AGroupOnly, their labels
  /// (removing the items before ASepItem, or all items without it). Group items act on
  /// a click when RstType holds 36, label items when it holds 35; a click posts
  /// AM_LabelSelected to AHandle. Labels in ACheckedLabels (";12;15;") are checked; with
  /// ANewLabelItem every group ends in a "&New" edit item.
  static void BuildLabelTreeMenu(QWidget* APrtItem, QAction* ASepItem, const THandle& AHandle, bool AGroupOnly,
                                 bool ANewLabelItem, const QString& ACheckedLabels, const TNodeTypes& RstType);
  /// "<All Label Groups>" (key -2), then every group in group order.
  static void LoadLabelGroupList(TDBComboBoxEh* ACombo);
  /// Posts AM_LabelListChanged to every registered label view except ASender.
  static void NotifyLabelListChanged(const TUniRowId& ADirOwnerUri, std::int64_t ACmntId, const QString& ANewIdList,
                                     const QString& ASender);
  /// Posts AM_LabelAltered to every registered label view.
  static void NotifyLabelAltered(TDataAlterMode AAlterMode, const QString& ALabelIds);
  // List comparers and predicates of chips and panels.
  static int CmprLabelBySibOrd(const TKenLabel* A, const TKenLabel* B);
  static int CmprLabelByLabelId(const TKenLabel* A, const TKenLabel* B);
  static int CmprLabelByCaption(const TKenLabel* A, const TKenLabel* B);
  static int CmprGroupBySibOrd(const TLabelGroup* A, const TLabelGroup* B);
  static int CmprGroupByCaption(const TLabelGroup* A, const TLabelGroup* B);
  static bool PredByLabelId(const TKenLabel* ALabel, const TVariant& AValue);
  static bool PredByLabelGroup(const TKenLabel* ALabel, const TVariant& AValue);
  /// The sibling order of a chip (IsLabel) or panel; set first when ANewValue is not Empty.
  static double AxSibOrd(QWidget* AItem, bool IsLabel, const TVariant& ANewValue = {});
  /// Moves AOperand (a chip or a panel of AList) first, one up, one down or last, and
  /// gives it the order between its new neighbours; with ASaveSibOrd also to its row.
  /// Between two neighbours of equal order the whole list is numbered afresh.
  static void MoveLabelInList(QList<QWidget*>& AList, QWidget* AOperand, TDataNavMode AToward, bool ASaveSibOrd);
  /// Gives the chips (IsLabel) or panels of AList the orders 100, 200, ... in list order;
  /// with ASaveSibOrd also to their rows, in one transaction.
  static void RenumberLabelList(const QList<QWidget*>& AList, bool IsLabel, bool ASaveSibOrd);
  /// The check pictures of selectable chips.
  static TqvImageList* iglCheckState();
  /// The pictures of labels and groups: the notebase module's common icon list, which it
  /// sets while it lives (none by default).
  static TqvImageList* LabelImages();
  static void SetLabelImages(TqvImageList* AImages);

  /// A click on a group or label item of a label menu.
  static void LabelMenu_ItemClick(QObject* ASender);
  /// Text accepted in a "&New" item.
  static void LabelMenu_AcceptText(TLabelEditItem* AItem, const QString& AText);

  /// The targets the menus last remembered.
  const QString& FileOperTgt() const { return FFileOperTgt; }
  const TUniRowId& NodeOperTgt() const { return FNodeOperTgt; }

  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(MSG_EnableMsgMngrTimer, ProcMSG_EnableMsgMngrTimer)
  QV_MSG(AM_ClearUnusedVolHdl, ProcAM_ClearUnusedVolHdl)
  QV_MSG(AM_LabelSelected, ProcAM_LabelSelected)
  QV_END_MSG_MAP()

 protected:
  /// A group item of an editor's label menu: the offered text becomes a label of it.
  void ProcAM_LabelSelected(TMessage& AMsg);
  void ProcMSG_EnableMsgMngrTimer(TMessage& AMsg);
  void ProcAM_ClearUnusedVolHdl(TMessage& AMsg);

 private:
  /// Starts the open command ATemplate on the remembered file target.
  void RunOpenCmd(const QString& ATemplate);
  void AddOpenCmdItems(QWidget* AMenu, const QString& ACmds);
  TDateTime Now() const;
  TVolumnHandle* FindVolHandle(QChar ADrvLet) const;

  std::vector<std::unique_ptr<TVolumnHandle>> FVolHandles;
  TDateTime FLastRetrieve = 0;
  TClock FClock;
  QString FFileOperTgt;
  bool FTgtIsFolder = false;
  QStringList FSelFiles;
  THandle FFileLockerHandle;
  TUniRowId FNodeOperTgt;
};

/// The text an editor last offered as a new label (set before it shows its label menu).
extern QString gNewLabelText;
/// The unit letters that search input accepts after a file size.
inline constexpr char16_t SizeUnitLetters[] = u"BKM";

/// Whether a result record has been completed from the disk and the comment tables.
enum TCompleteResult : std::uint8_t { crUnCompl = 0, crComplSucc = 1, crComplFail = 2 };

/// One hit of a background command (search, grouping, file search), created on the
/// engine's worker and handed, with the ownership, to the window that shows it, which
/// completes it from the disk and the comment tables when it is shown the first time
/// (TUtilBM::GetSrchRstFrNode). Value type: one thread at a time; completion on the main
/// thread.
struct TCmdRstRec {
  /// Bits 0-7 node type, 8-9 completion, 10-14 drive letter (letter - "A"), 15-16
  /// has-label state (0 not known, 1 no label, 2 has labels).
  std::uint32_t AttribX = 0;
  QString Title;
  int IconIndex = 0;
  /// Parts keyed by one letter, in the order of XPartKeys.
  TXtraData XData;

  /// The part letters by index: C command id, G group text, N identity text, P folder,
  /// S size, U last-write time, M comment id, I label ids, L label captions.
  static constexpr char16_t XPartKeys[] = u"CGNPSUMIL";
  enum TXPart : int {
    xpCmdId = 0,
    xpGroup = 1,
    xpNodeUri = 2,
    xpFolder = 3,
    xpSize = 4,
    xpUpdation = 5,
    xpCmntId = 6,
    xpLabelIds = 7,
    xpLabels = 8,
  };

  /// A new record with those values (completion 0, has-label state 0).
  static std::unique_ptr<TCmdRstRec> New(int ANodeType, const QString& ATitle, int AIconIndex);
  /// Frees a record handed over as a list item.
  static void ItemDtor_CmdRstRec(void* AItem);
  /// Frees this heap record (one made by New and released from its owner).
  void Dispose();

  /// One part by index 0..8; an empty text removes it. Values may hold "|".
  QString GetXPart(int APartIdx) const;
  void SetXPart(int APartIdx, const QString& AValue);
  /// The node type (bits 0 to 7); writing returns 0.
  std::uint8_t AxNodeType() const { return static_cast<std::uint8_t>(AttribX & 0xFFu); }
  std::uint8_t AxNodeType(std::uint8_t ANewNodeType);
  void SetAxNodeType(std::uint8_t ANodeType);
  /// The completion (bits 8 to 9); writing returns the new value.
  TCompleteResult AxComplRst() const;
  TCompleteResult AxComplRst(TCompleteResult ANewComplRst);
  /// The drive letter of a file result ("A" plus bits 10 to 14). Writing takes the first
  /// character, upper-cased; anything outside A to Z raises EVerifyException
  /// "ANewDriveLetter = %s" and changes nothing. Writing returns the new letter.
  QChar AxDriveLetter() const;
  QChar AxDriveLetter(const QString& ANewDriveLetter);
  /// The has-label state: Empty (not known), false (no label), true (has labels); a
  /// stored 3 raises "tmp = %d". Writing: Empty stores 0, false 1, true 2.
  TVariant AxHasLabel() const;
  void AxHasLabel(const TVariant& ANewHasLabel);

  bool IsFolder() const { return AxNodeType() == ntFolder; }
  bool IsComplSucc() const { return AxComplRst() == crComplSucc; }
  /// Grouping types 35, 36, 41 to 44.
  bool IsGroupNode() const;
  /// 41 or 42.
  bool IsDBGroupNode() const { return AxNodeType() == ntKbGroup || AxNodeType() == ntFibGroup; }
  /// Part N parsed.
  TUniRowId NodeUri() const;
  /// Part P joined with Title as a path.
  QString FullPath() const;
  /// Removes the temporary parts C and G.
  void ClearGarbage();
  /// Fills a file or folder result from the disk: the file is found by its inode (row id
  /// of part N) on the volume of ADriveChar (AVolHandle, the cached descriptor of its
  /// mount folder; < 0 when it could not be opened), at P and Title when the search gave
  /// them, else by asking the file-information bases, and confirmed by lstat; then P, Title,
  /// S and U (none for a folder) and the label parts, and completion crComplSucc. A file
  /// not found, not confirmed or now in the trash is crComplFail, its parts unchanged.
  void CompleteFileInfo(int AVolHandle, QChar ADriveChar);
  /// With AFirstCompl and a has-label state 0 or 2, parts M and I from the owner's
  /// comment; always L from the captions of the ids in I ("FMainDB is nil!" without a
  /// notebase).
  void CompleteLabelInfo(bool AFirstCompl);
  /// The identity of a grouping node of a result tree of search type ASrchType
  /// (TBackCmdType's code): a database group (3, 4, 23, 24; 28 at level 0) is
  /// (GUID of AGroupName, 0, ""); a named group (11, 12, 21, 22, 25, 27; 28 at levels 1 and
  /// 2) is (DBID_ResultGroup, 0, AGroupName). Other levels of 28 raise
  /// " ASrchType =%s, AGroupLevel=%d ", other types " ASrchType =%s ".
  static TUniRowId GroupNodeUri(int ASrchType, const QString& AGroupName, int AGroupLevel);
  /// Whether APath lies in a trash folder: the user's (~/.local/share/Trash, or under
  /// $XDG_DATA_HOME) or that of the volume mounted at AMountPath (.Trash-<uid>,
  /// .Trash/<uid>).
  static bool IsInTrash(const QString& APath, const QString& AMountPath);
};
