// TFileImportForm: the folder import window. It shows, in the mapping tree vstMapping,
// the existing children of one document node (the anchor) side by side with the entries
// of a disk folder: each row pairs at most one existing knowledge node with at most one
// disk entry and carries the import style it will get. This unit builds the window, its
// rows (TMappingRec), the loading of the mapping and the default and reconciled import
// styles, the user's edits of the mapping (cell editors, re-pairing a node with another
// entry, the popup commands), and the import run that walks the rows (the database
// writes of one row are TFileImpWriter of tlFileImpRun).
//
// The disk side is read with std::filesystem: an entry whose name begins with "." is a
// hidden entry and is skipped, as are special files (devices, sockets, pipes) and
// symbolic links to folders, so the walk never leaves the start folder and never loops.
// Each folder's entries are read sorted by name, so the pairing does not depend on the
// file system's order.
//
// The window opens non-modally for one anchor while every other window is kept from
// input; closing it gives them back. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/qvLogger.h"
#include "base/qvTypes.h"
#include "bus/qvGenMsg.h"
#include "tlPrvwFrm.h"  // AM_NeedPreview
#include "ui/qvForms.h"
#include "ui/qvVTEdtrEhLib.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QToolButton;
class TDocbaseBM;
class TDynPropsAction;
class TFileImpWriter;
class TFileListForm;
class TMemTableEh;
class TPreviewFrame;
class TSqlDatabase;
class TSqlRequest;
class TqvGuard;
class TqvNode;
class TqvTreeView;
struct TKenNodeRec;

/// Reloads the whole mapping (no parameters).
constexpr std::uint32_t AM_ReLoadChildren = 0x82C8;

/// How a file is imported: the code is the node type it produces; 25 deletes the node.
enum TImportStyle : std::uint8_t {
  isUnknown = 0,
  isRvf = 1,
  isMht = 2,
  isImage = 3,
  isBinary = 10,
  isDelete = 25
};

struct TImportStyleHelper {
  /// The node type the style produces: 1, 2, 3, 10 themselves, 0 and 25 give 0; any
  /// other code raises "TImportStyleHelper.NodeType: %d".
  static int NodeType(int AStyle);
  /// The caption; empty for 0.
  static QString Caption(int AStyle);
  /// 1 to 10: the row is imported.
  static bool IsImporting(int AStyle) { return AStyle >= 1 && AStyle <= 10; }
};

enum TImportResult : std::uint8_t { irUnHandled, irSuccess, irFail };

struct TImportResultHelper {
  /// Empty, "Operation Succeeded", "Operation Failed"; another value raises "Ord(Self)=%d".
  static QString Caption(int AResult);
};

/// One disk entry as the directory read gives it.
struct TImpDirEntry {
  bool IsFolder = false;
  QString Name;
  std::int64_t Size = 0;
  TDateTime LastWriteTime = 0;
  std::int64_t LastWriteUtcMS = 0;  // the same instant in UTC, ms since 1970
};

/// One row of the mapping tree: the node half (NodeId to BlobXData), the file half
/// (IsFolder to LastWriteTime) and the import state.
struct TMappingRec {
  std::int32_t NodeId = 0;
  QString NodeTitle;
  std::uint8_t NodeType = 0;
  std::int32_t IconIndex = 0;
  double SibOrd = 0;
  QString XData;  // the node's extra-data text
  std::int32_t BlobId = 0;
  QString BlobXData;  // the body blob's extra-data text
  bool IsFolder = false;
  QString FileName;
  std::int64_t FileSize = 0;
  TDateTime LastWriteTime = 0;  // local time, as shown
  // The same instant in UTC, ms since 1970: what the change test compares, since a
  // local time in the autumn hour names two instants.
  std::int64_t LastWriteUtcMS = 0;
  std::uint8_t NewImpStyle = 0;
  TImportResult ImpRst = irUnHandled;
  QString ErrMsg;

  /// The node half from a row of "IMP_SelectSQL".
  void SetNodeInfo(const TSqlRequest& ARow);
  /// The file half from a directory entry.
  void SetFileInfo(const TImpDirEntry& AEntry);
  /// The file half of another row.
  void SetFileInfo(const TMappingRec& AOther);
  /// The file half from the entry at AFullPath; when it cannot be read (missing, hidden,
  /// special) logs "FindFirst fail: %s, Error Message: %s" and clears the file half.
  void SetFileInfo(const QString& AFullPath);
  void ClearFileInfo();
  /// The extension of FileName without the dot.
  QString Ext() const;
  /// Item "ImpStyle" of XData, 0 when absent.
  int OldImpStyle() const;
  /// NodeType for a row with a node and style 0, else the style's node type.
  int ResultNodeType() const;
  void SetImportResult(TImportResult AResult, const QString& AErrMsg);
  bool HasNode() const { return NodeId != 0; }
  bool HasFile() const { return !FileName.isEmpty(); }

  /// Case-insensitive comparison of the titles (file names); both rows must be given.
  static int CompareByNodeTitle(const TMappingRec* A, const TMappingRec* B);
  static int CompareByFileName(const TMappingRec* A, const TMappingRec* B);
};

/// The window's parameter record: the anchor node, the title path shown for it, and the
/// docbase and parent id under which imported nodes go (the knowledge tree answers them
/// for the anchor and the last-child position).
struct TFileImportFormRec {
  const TKenNodeRec* Anchor = nullptr;
  QString AnchorPath;
  TDocbaseBM* TargetBM = nullptr;
  std::int64_t TargetPrtId = 0;
  void Clear() { *this = {}; }
};

namespace tlFileImpFm {

/// The entries of AFolder that the import sees, sorted by name: no name beginning with
/// ".", no special file, no symbolic link to a folder. False when the folder cannot be
/// read.
bool ReadFolder(const QString& AFolder, std::vector<TImpDirEntry>& AEntries);
/// AParent and AName joined by "/", without doubling the delimiter of the root.
QString JoinPath(const QString& AParent, const QString& AName);

}  // namespace tlFileImpFm

/// Paints the mapping rows: a row with style 0 grey, a row with style 25 with its title
/// struck out and its other cells but the style grey, a folder's file name bold. As the
/// tree's edit link it edits the cells with the in-place editors; the window chooses and
/// prepares them (OnGetEditType, OnPrepareEditor). An accepted edit reaches the model's
/// setItemData, which hands it to TFileImportForm::vstMappingNewText.
class TMappingDelegate : public TqvEditLinkEh {
  Q_OBJECT
 public:
  TMappingDelegate(TqvTreeView* ATree, QObject* AParent);
  /// The paint rules applied to AOption (what initStyleOption adds).
  void ApplyRules(const QModelIndex& AIndex, QStyleOptionViewItem& AOption) const;

 protected:
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;

 private:
  TqvTreeView* FTree;
};

class TFileImportForm : public TQuorvForm {
  Q_OBJECT
 public:
  /// The style constraints of _ReconImpStyle.
  enum TReconConstraint : int { rcCheck = 0, rcDefault = 1, rcImport = 2, rcImportDoc = 3 };
  /// The columns of the mapping tree, by field name.
  enum TMapColumn : int {
    mcNodeTitle,
    mcFileName,
    mcImportStyle,
    mcFileSize,
    mcDateTime,
    mcImpRst,
    mcErrMsg,
    mcCount
  };

  TFileImportForm(QWidget* AOwner, void* P2, void* P3);
  ~TFileImportForm() override;

  /// Shows the window for ARec non-modally while every other window is kept from input
  /// (application modality), which ends when it closes; it frees itself then. A failing
  /// creation is logged and raised again.
  static TFileImportForm* ShowImportForm(QWidget* AOwner, TFileImportFormRec& ARec);

  QV_BEGIN_MSG_MAP(TQuorvForm)
  QV_MSG(AM_ReLoadChildren, ProcAM_ReLoadChildren)
  QV_MSG(AM_NeedPreview, ProcAM_NeedPreview)
  QV_END_MSG_MAP()
  void ProcAM_ReLoadChildren(TMessage& AMsg);
  void ProcAM_NeedPreview(TMessage& AMsg);

  // ---- Rows
  TMappingRec* _MappingRec(TqvNode* ANode) const;
  bool _HasFocNode(TqvNode** ANode = nullptr, TMappingRec** ARec = nullptr) const;
  TqvNode* StMapNode() const { return FStMapNode; }
  /// The full disk path of a row: the start folder the mapping was loaded from, then the
  /// file names down to it; empty when that folder or any file name on the way is empty.
  /// A folder typed but not loaded yet changes no path.
  QString FullName(TqvNode* ANode) const;
  QString _ParentFolder(TqvNode* ANode) const;
  /// The trimmed start folder without a trailing delimiter (the root stays "/").
  QString _CurPickedStFolder() const;

  // ---- Loading
  /// The rows of "IMP_SelectSQL" for FN_NODEID (AByParent false) or FN_PNODEID equal to
  /// AValue, run on ADb; the column is one of the two constants, the value is bound.
  static std::unique_ptr<TSqlRequest> _NodeSQL_Sel(TSqlDatabase& ADb, bool AByParent, std::int64_t AValue);
  void _InitStartingNode();
  /// Reloads the rows below ANode from the knowledge tree and the disk; for the start row
  /// the start folder typed now becomes the one the mapping is loaded from. Without
  /// AReadDisk only the node's children are loaded (a row that holds no folder: nothing
  /// below it has entries on disk, and none is reported missing).
  void _ReloadChild(TqvNode* ANode, bool AReadDisk = true);
  /// Pairs a disk entry with the first candidate titled N, "*"N or "?"N (taking it out
  /// of the list) or adds a new row under AParent.
  TqvNode* _MapNodeForFile(TqvNode* AParent, std::vector<TqvNode*>& ACandidates, const TImpDirEntry& AEntry);
  void _FillMappingRec(TqvNode* ANode, const TImpDirEntry& AEntry);
  bool _FilterFile(const TImpDirEntry& AEntry) const;
  /// The default style of an extension (looked up lower-cased), ADefault when none.
  int _DefImpStyle(const QString& AExt, int ADefault);
  void _ReconImpStyle(TMappingRec& ARec, int AConstraint);
  /// The sibling order: negative when A sorts before B.
  static int CompareRows(const TMappingRec& A, const TMappingRec& B);
  int FileCount() const { return FFileCount; }
  const QStringList& ExtList() const { return FExtList; }

  // ---- Editing the mapping
  /// Whether the cell of ANode in AColumn may be edited: never on the start row; the
  /// import style always; the file name only on a row with a node.
  bool vstMappingEditing(TqvNode* ANode, int AColumn) const;
  /// An accepted cell edit (the model's OnNewText, given the editor's typed value when it
  /// has one: the style combo's key). mcImportStyle takes a style code (a number, or its
  /// caption; empty is 0), which becomes NewImpStyle; mcFileName takes the name of an
  /// entry of the row's folder and re-pairs the row (_RemapNodeForFile). A cell that may
  /// not be edited is left alone.
  void vstMappingNewText(TqvNode* ANode, int AColumn, const QVariant& AValue);
  /// The style combo's lists, in order: the empty entry (key "0", no caption), then the
  /// styles 1, 2, 3, 10 and 25 with their captions.
  static void ImportStyleLists(QStringList& AKeys, QStringList& APicks);
  /// The editor of a cell: the style combo for mcImportStyle, else the text editor.
  TVTEditType vstMappingEditType(const QModelIndex& AIndex) const;
  /// Configures a new cell editor: the style combo gets the style lists and 10 visible
  /// rows; the file name is read-only, Backspace clears it and its drop-down is the file
  /// list of the row's folder.
  void vstMappingCreateEditor(TVtEditorBase& AEditor, const QModelIndex& AIndex);
  /// Drops the file list down under the file-name editor AEditor: the entries of the
  /// edited row's folder that the type filter passes, the current name preselected. A
  /// choice is handed to the editor, which commits it.
  void FileNameDropDown(TVtTextEdit& AEditor);
  /// The drop-down file list, made on first use (null before).
  TFileListForm* FileNameDDF() const { return FFileNameDDF; }
  /// Pairs the node of ANode with the entry AFileName of the row's folder: the sibling row
  /// holding that entry gives it up (a row without a node goes), and the row's former
  /// entry comes back as a new row beside it. An empty name unpairs the row.
  void _RemapNodeForFile(TqvNode* ANode, const QString& AFileName);

  // ---- Popup commands of the mapping tree
  /// "Import All", "Default Import Style" and "Do NOT Import" by the sender's "Oper"
  /// ("ALL", "DEFAULT", "NONE") on the focused row and every row below it that has a file.
  void tbiSetImpClick(QObject* ASender);
  void tbiLoadChildClick();
  /// The focused row (only it) gets style 25.
  void tbiDelBrClick();
  /// After a confirmation, every file row of the mapping with the focused file's
  /// extension (case ignored) takes its style (Clone) or style 25 (Delete the Same Type).
  void tbiCloneImpStyleClick();
  void tbiDelSameTypeClick();

  // ---- The import run
  /// The whole run from AStartNode (FStMapNode for "Import All", the focused row for
  /// "Import Current Branch"): settles the styles, writes row by row, logs the verdict.
  /// It reads the folder the mapping was loaded from (a folder typed since is put back).
  void _ImportFiles(TqvNode* AStartNode);
  /// Settles the final style of every row below AStartNode; false when cancelled.
  bool _NormalizeMapTree(TqvNode* AStartNode);
  /// Imports ANode and, when it goes on, its children; false stops the run (a cancel).
  bool _ImportBranch(TqvNode* ANode);
  /// Imports one row; whether the branch goes on below it.
  bool _ImpOneFile(TqvNode* ANode);
  /// Orders for the rows of AFolder that will become new nodes.
  void _Calc_SibOrd(TqvNode* AFolder);
  void actImportAllExecute();
  void btnImportCurClick();
  int ImpCnt() const { return FImpCnt; }
  int ImpErrCnt() const { return FImpErrCnt; }

  // ---- Commands
  void btnLoadChildClick();
  void edtStFolderButtonClick();
  void cbbFileTypeButtonClick();
  void cbbFileTypeChange();
  void btnClearLogClick();
  void btnSaveLogClick();
  /// Appends a line to the log in the style of ALevel (0 normal, 1 red, 2 olive, 3 blue).
  void _AddLog(const QString& AFormat, const TVarRecs& AArgs, int ALevel);
  void _AddCancelLog();
  /// The preview is active: its page is shown and the detail pane is not maximised.
  bool PreviewActive() const;
  void NeedRefPreview();
  /// The deferred work: refreshes the preview once its stamp is due.
  bool IdleHandler(std::int64_t ANow);

  // ---- Controls
  QLineEdit* edtStNode = nullptr;
  QLineEdit* edtStFolder = nullptr;
  QToolButton* btnStFolder = nullptr;
  QComboBox* cbbFileType = nullptr;
  QToolButton* btnFileType = nullptr;
  QPushButton* btnLoadChild = nullptr;
  TqvTreeView* vstMapping = nullptr;
  TMappingDelegate* FDelegate = nullptr;
  QMenu* ppmMap = nullptr;
  TDynPropsAction* tbiSetImpAll = nullptr;
  TDynPropsAction* tbiSetImpDef = nullptr;
  TDynPropsAction* tbiSetNoImp = nullptr;
  TDynPropsAction* tbiLoadChild = nullptr;
  TDynPropsAction* tbiDelBr = nullptr;
  TDynPropsAction* tbiCloneImpStyle = nullptr;
  TDynPropsAction* tbiDelSameType = nullptr;
  QSplitter* nssDetail = nullptr;
  QTabWidget* pgcDetail = nullptr;
  QWidget* shtLog = nullptr;
  QWidget* shtPreview = nullptr;
  QTextEdit* rvLog = nullptr;
  TPreviewFrame* FPrvwFrame = nullptr;
  QPushButton* btnClearLog = nullptr;
  QPushButton* btnSaveLog = nullptr;
  TDynPropsAction* actImportAll = nullptr;
  QPushButton* btnImportAll = nullptr;
  QPushButton* btnImportCur = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void FormCreate() override;
  /// During a load or a run the close is put off until it ends (the work reads the rows
  /// and the window throughout); the progress dialog's cancel is the way to stop it.
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void _Localize();
  void _ReadLevel(TqvNode* ANode, bool AReadDisk);
  void _SortChildren(TqvNode* ANode);
  void _UpdateCommands();
  /// Marks the window busy (inputs locked) until AGuard is released; a nested call leaves
  /// it to the outermost. A close asked for meanwhile is done after that.
  void _GuardBusy(TqvGuard& AGuard);
  void _LockInputs(bool ALock);
  void _RefreshPreview();
  void _ShowConsole();
  void _InitMapping();
  void _GetText(TqvNode* ANode, int AColumn, QString& AText);
  bool _ConsistencyPass(TqvNode* ANode);
  void _LoneNodePass(TqvNode* ANode);
  bool _GetData(TqvNode* ANode, int AColumn, int ARole, QVariant& AValue);
  /// Sets the style of every file row below the start row with the focused file's
  /// extension to AStyle (-1: the focused row's style).
  void _SetStyleOfSameType(int AStyle);

  QString FAnchorPath;  // the caller's record lives only while the window is made
  std::unique_ptr<TKenNodeRec> FAnchor;  // a copy: the caller's tree may change while the window is open
  QPointer<TDocbaseBM> FTargetBM;
  std::int64_t FTargetPrtId = 0;
  TqvNode* FStMapNode = nullptr;
  QString FLoadedStFolder;  // the start folder of the last whole load: the rows' paths
  bool FBusy = false;        // a load or a run is going on
  bool FCloseAsked = false;  // a close came meanwhile: done when the work ends
  QStringList FExtList;
  int FFileCount = 0;
  int FImpCnt = 0;
  int FImpErrCnt = 0;
  std::int64_t FNeedRefPreview = 0;
  std::unique_ptr<TMemTableEh> datExt;
  QTimer FIdleTimer;
  bool FRegistered = false;
  std::unordered_set<std::int32_t> FSeenNodes;  // node ids read in the current load
  std::unique_ptr<TFileImpWriter> FImpWriter;    // the database side of the current run
  std::vector<TqvNode*> FDelNodeList;            // rows whose nodes the run deleted
  TFileListForm* FFileNameDDF = nullptr;         // the file-name drop-down, a child of the window
};
