// TSearchFrame: the search navigator pane of the main window (navigator navKenSrch),
// message target "SearchFrame". The user picks a search type (full text, similar nodes,
// similar files or a predefined grouping) and its scope in the type menu, types a command
// or takes one from the type's history, and starts the search; the pane hands a
// TBackCommand to the background engine and fills its result tree from the engine's
// progress and result messages. Results hang below group nodes (similarity and age
// buckets, docbases and drives, user fields, authors, sources), open on double click,
// Enter or F3, and keep the node editor on the focused result.
//
// A search is idle, pending (FNeedReSearch, started by the idle pass 200 ms later so that
// Enter and a click together start one), dispatched (its header text kept under its
// command id), running (its stage 1 arrived: the tree was cleared and only its messages
// count) and ended (stage 5 or 6).
//
// The unit lies with the search subsystem and is built into the shell's library: the pane
// is a navigator of the main window (TNavFrame) and asks the knowledge tree for scopes.
// One instance while the main window lives (gSearchFrame). Main thread only.
#pragma once

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "tlBackCmd.h"
#include "tlKenTreeFrm.h"
#include "tlNavFrame.h"
#include "ui/qvDynProps.h"
#include "ui/qvEhLib.h"
#include "ui/qvVirtualTrees.h"

class QMenu;
class QToolButton;
class TSearchFrame;
struct TCmdRstRec;

/// To "SearchFrame": choose the type "SrchType" (integer) and put "SrchCmd" into the
/// command box; no search starts (generic).
constexpr std::uint32_t AM_SetSrchCfg = 0x837A;

/// The command box: an editable combo box whose bag says "NoEnterToTab", so that Enter
/// stays with it (it starts the search); closing its list starts a search as well.
class TSrchCmdBox : public TDBComboBoxEh, public TDynPropsCarrier {
  Q_OBJECT
 public:
  explicit TSrchCmdBox(TSearchFrame* AOwner);
  void hidePopup() override;

 private:
  TSearchFrame* FOwner;
};

/// The result tree: double click and Enter open the focused result.
class TSrchRstTree : public TqvTreeView {
  Q_OBJECT
 public:
  explicit TSrchRstTree(TSearchFrame* AOwner);

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) override;

 private:
  TSearchFrame* FOwner;
};

class TSearchFrame : public TNavFrame {
  Q_OBJECT
 public:
  /// Hands a command to the background engine; the command id, 0 when refused.
  using TDispatcher = std::function<std::uint32_t(std::unique_ptr<TBackCommand>)>;
  using TTickSource = std::function<std::int64_t()>;

  static constexpr int kMaxCmdHistory = 16;
  static constexpr int kMaxSpecSTHis = 16;
  /// Milliseconds between the request of a search and its start.
  static constexpr int kReSearchDelayMS = 200;
  /// The notify code that starts a search (Enter in the command box).
  static constexpr quintptr kNotifyStartSearch = 100;

  explicit TSearchFrame(QWidget* AOwner);
  ~TSearchFrame() override;

  QV_BEGIN_MSG_MAP(TNavFrame)
  QV_MSG(AM_SetSrchCfg, ProcAM_SetSrchCfg)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_BgCmdRst, ProcAM_BgCmdRst)
  QV_MSG(AM_CmntAltered, ProcAM_CmntAltered)
  QV_END_MSG_MAP()

  /// Test seams: how commands reach the engine (null: the engine; a type without a task
  /// in this build is not dispatched) and the millisecond clock (null: the system's).
  static TDispatcher SetDispatcher(TDispatcher ADispatcher);
  static TTickSource SetTickSource(TTickSource ASource);
  static std::int64_t Now();

  // ---- TNavFrame.
  /// A result's node type and identity (part N, not completed on the way).
  bool GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) override;
  /// Writes the histories of the three typed searches to the application ini.
  bool CloseNoteBase() override;
  void GenNotifyHandler(quintptr ANotifyCode, qintptr AParam) override;
  bool IsShortCut(QKeyEvent* AMessage) override;
  /// The first control that takes the focus (the type edit, the command box, ...).
  void FocusNavigator() override;
  void NeedSyncSuby() override;

  // ---- The engine.
  /// Whether the engine runs one of the pane's search types (4, 11, 12, 20..25, 27, 28).
  static bool IsSearching();
  /// Stops a queued or running full-text search (type 31, command line "4"); whether a
  /// search was running.
  static bool StopSearch();
  /// Whether the engine holds its own connection to the docbase.
  static bool DBIsOpenedBySrchEng(const TGuid& ADBGuid);

  // ---- Search types and scopes.
  /// Chooses the type of the item (nothing when it is the current one).
  void SrchTypeItemClick(TDynPropsAction* AItem);
  /// The type item of ASrchType; null when none.
  TDynPropsAction* SrchTypeItem(int ASrchType) const;
  TDynPropsAction* CurSrchTypeItem() const;
  int CurSrchType() const { return FCurSrchType; }
  /// The scope submenu popped up under ACaller: checks and fills its entries.
  void PrepSrchScopeMenu(TDynPropsAction* ACaller);
  /// Rebuild the three scope submenus (as their popups do).
  void PrepSpecSubTreeMenu();
  void PrepSpecDBMenu();
  void PrepSpecFIBMenu();
  /// A scope entry was chosen: its scope goes to the caller type item, which is chosen.
  void ScopeItemClick(TDynPropsAction* AItem);
  /// The sub-tree history, newest first.
  const QList<TUniRowId>& SpecSTHis() const { return FSpecSTHis; }
  /// The command history shown for the current type.
  QStringList CmdHistory(int ASrchType) const;

  // ---- Starting a search.
  /// Stamps a search request and wakes the idle pass.
  void NeedReSearch();
  std::int64_t NeedReSearchFlag() const { return FNeedReSearch; }
  /// The idle pass: starts a due search, else syncs the node editor or deletes results
  /// that could not be completed. True when it did something.
  bool IdleHandler(std::int64_t ANow);
  /// Checks the command text (EVerifyException with the reason, or the silent abort for
  /// an empty text).
  void _CheckSrchCmd();
  /// The command of the current settings (EqvException for a sub tree that is gone).
  std::unique_ptr<TBackCommand> init_srch();
  /// Checks, builds and dispatches the command.
  void _DispBackCmd();

  // ---- Result headers.
  QString GetRstHeaderCap();
  /// With AGet: the stored header of ACmdId becomes the tree's column caption and hint
  /// (the entry goes); else the current header is stored under ACmdId.
  QString AxRstHeaderCap(std::uint32_t ACmdId, bool AGet);
  int RstHeaderCapCount() const { return static_cast<int>(FRstHeaderCaps.size()); }
  const QString& LastSrchCmdId() const { return FLastSrchCmdId; }

  // ---- Results.
  /// Clears the tree and adds the fixed groups of the command type AType.
  void _PrepareSearchResultRoot(int AType);
  /// The parent of a result by its group path (created as needed); invalid: the root.
  QModelIndex _GetSrchRstPrtNode(const TCmdRstRec& ARec);
  /// Appends a record (the tree takes it) below its parent.
  void AddSrchRst(std::unique_ptr<TCmdRstRec> ARec);
  /// The record of a tree node (null for none), completed first with AComplete.
  TCmdRstRec* RstRec(const QModelIndex& ANode, bool AComplete) const;
  /// Opens the result by its type (a file with its program, a node in the knowledge
  /// tree's way, a group expands or collapses).
  void OpenResult(const QModelIndex& ANode);
  /// Empties the tree and forgets the results queued for deletion (without deleting).
  void ClearResult();
  int ToDelCount() const { return static_cast<int>(FToDelNodes.size()); }
  /// Updates the enabled state of the result menu's items for the focused result.
  void UpdateRstMenu();

  // ---- Message handlers.
  void ProcAM_SetSrchCfg(TMessage& AMsg);
  void ProcAM_CmdProgress(TMessage& AMsg);
  void ProcAM_BgCmdRst(TMessage& AMsg);
  void ProcAM_CmntAltered(TMessage& AMsg);

  // ---- Components.
  QWidget* pnlSearchOpt = nullptr;
  QLineEdit* edtSrchType = nullptr;
  QAction* edtSrchTypeButton = nullptr;
  TSrchCmdBox* cbbSearchCmd = nullptr;
  QToolButton* btnStartStop = nullptr;
  TSrchRstTree* vstSrchRst = nullptr;
  TDynPropsAction* actSearch = nullptr;
  TDynPropsAction* actOpenNode = nullptr;
  QMenu* ppmSrchCfg = nullptr;
  TDynPropsAction* smiFullText = nullptr;
  TDynPropsAction* smiSimilarNode = nullptr;
  TDynPropsAction* smiSimilarFile = nullptr;
  TDynPropsAction* smiPreDef = nullptr;
  QMenu* smiSrchScope = nullptr;
  TDynPropsAction* tbsNodeScope = nullptr;
  TDynPropsAction* smiSpecSubTree = nullptr;
  TDynPropsAction* smiSpecDB = nullptr;
  TDynPropsAction* tbiAllDB = nullptr;
  TDynPropsAction* smiSpecFIB = nullptr;
  TDynPropsAction* tbiAllFIB = nullptr;
  TDynPropsAction* tbiAllNodes = nullptr;
  QMenu* ppmSearch = nullptr;
  TDynPropsAction* tbiRebuildTextBase = nullptr;
  TDynPropsAction* tbsSrchInet = nullptr;
  QMenu* ppmSrchRst = nullptr;
  TDynPropsAction* tbiSrchInDisk = nullptr;
  TDynPropsAction* tbiClearResult = nullptr;
  TDynPropsAction* tbiFullExpand = nullptr;
  TDynPropsAction* tbiFullCollapse = nullptr;

 private:
  void _BuildControls();
  void _BuildMenus();
  void _InitCfgItem();
  void _Localize();
  TDynPropsAction* _NewAction(const QString& AName, const QKeySequence& AShortCut,
                              const std::function<void()>& AOnExecute);
  /// The type item's command list, read from the application ini (or the predefined
  /// table) the first time.
  void _PrepCmdList(TDynPropsAction* AItem);
  /// Puts the item's command list into the command box.
  void _ApplyCmdList(TDynPropsAction* AItem);
  /// The command line enters the current type's history.
  void _AddToHistory(const QString& ACmdLine);
  /// The idle part that follows the focused result with the node editor.
  void _PostSyncMsg();
  void _PopupRstMenu(const QPoint& APos);
  void _RebuildTextBase();
  /// A group node under AParent (invalid: the root) of AType's group AKey at ALevel.
  QModelIndex _AddGroupNode(const QModelIndex& AParent, int AType, int ANodeType, const QString& ATitle,
                            const QString& AKey, int ALevel);
  /// The node's text and picture for the view.
  QString _NodeText(TqvNode* ANode);
  QVariant _NodeImage(TqvNode* ANode);

  std::uint8_t FCurSrchType = 0;
  /// The command type of the results shown (the tree's "SrchType").
  int FRstSrchType = 0;
  /// The type item the scope submenu was opened under ("CallerItem").
  QPointer<TDynPropsAction> FScopeCaller;
  QString FLastSrchCmdId;
  std::int64_t FNeedReSearch = 0;
  QList<TUniRowId> FSpecSTHis;
  /// Header texts of dispatched commands that have not started, by command id.
  std::map<std::uint32_t, QString> FRstHeaderCaps;
  /// Results that could not be completed, deleted at the next idle pass. Persistent
  /// indexes: a clear or a reload may free a node first, and that one is skipped.
  QList<QPersistentModelIndex> FToDelNodes;
  QList<TDynPropsAction*> FActions;
  QTimer FIdleTimer;
};

/// The pane while it lives (the design's global of the main window).
TSearchFrame* gSearchFrame();

/// Makes the search pane the navigator of its kind (tlShellModules' CreateNavFrame for
/// navKenSrch).
namespace tlSearchFrm {
void InstallModuleEntries();
}
