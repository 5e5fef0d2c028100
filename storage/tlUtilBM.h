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

#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/qvTypes.h"
#include "bus/qvModule.h"
#include "system/qvVolume.h"
#include "tlKenNodeX.h"
#include "tlUniRowId.h"

class QAction;
class QWidget;
class TDynPropsAction;
class TSqlDatabase;
class TSqlRequest;

/// Volume-handle clean-up: posted to "UtilBM" 30 seconds after a first handle is cached,
/// and again while handles are in use.
constexpr std::uint32_t AM_ClearUnusedVolHdl = 0x84D0;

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
  int VolHandleCount() const { return static_cast<int>(FVolHandles.size()); }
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

  /// The targets the menus last remembered.
  const QString& FileOperTgt() const { return FFileOperTgt; }
  const TUniRowId& NodeOperTgt() const { return FNodeOperTgt; }

  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(MSG_EnableMsgMngrTimer, ProcMSG_EnableMsgMngrTimer)
  QV_MSG(AM_ClearUnusedVolHdl, ProcAM_ClearUnusedVolHdl)
  QV_END_MSG_MAP()

 protected:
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
