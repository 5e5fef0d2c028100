// What start-up, shutdown and the main window call of the single-instance modules and
// the windows that other units provide: the notebase open dialog, the notebase module,
// the editor manager, the background engine, the change journal, online notices and the
// screen capture. Each entry is set by the unit that provides it (tlStartUp wires the
// ones that exist); an entry left empty means that module is not part of this build, and
// the caller skips it. Tests replace entries with fakes.
// Main thread only.
#pragma once

#include "tlNavFrame.h"

#include "base/qvTypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class IESFrame;
class QAction;
class QMenu;
class QObject;
class QTextEdit;
class QWidget;
class TBaseFrame;
class TDocbaseBM;
struct TUniRowId;

/// Background command types the shell dispatches.
constexpr int kBgCmdResetCmntAltVer = 6;  // reset the comment store's synchronised version
constexpr int kBgCmdStopAll = 31;          // stop: terminate the worker and free the engine

struct TShellModules {
  // ---- The single-instance modules, created with true and freed with false.
  std::function<void(bool)> InitNoteBM;
  std::function<void(bool)> InitEditorBM;
  std::function<void(bool)> InitChgJnlBM;
  std::function<void(bool)> InitScrMsgBM;

  // ---- The notebase open dialog: shown modally over AOwner; returns the modal result
  // and, on OK, the request value (which navigator to show first) in AReqFunc.
  std::function<int(QWidget* AOwner, int& AReqFunc)> ShowOpenDialog;

  // ---- The notebase module.
  /// Switches the node clipboard monitor off.
  std::function<void()> NodeClipboardMonitorOff;
  /// Whether the list of file-information bases changed while the notebase was opened.
  std::function<bool()> FibListChanged;

  // ---- The background engine.
  /// Whether the engine exists.
  std::function<bool()> BgEngineExists;
  /// Dispatches a command of ACmdType with an empty command line and AReplyWnd (may be null).
  std::function<void(int ACmdType, QObject* AReplyWnd)> DispBackCmd;

  // ---- The editor manager.
  std::function<void()> SaveAllESFrame;
  /// Hands the main window's hidden converter controls to the editor manager.
  std::function<void(QTextEdit* ARvfConvert, QWidget* AWebConvert)> SetConvertorEditor;

  /// The editor manager's active editor frame and its active sheet (null when none).
  std::function<TBaseFrame*()> ActiveEditorFrame;
  std::function<QWidget*()> ActiveESFrame;
  /// A new sheet for documents (or tools) of AKind, not yet active; null when no editor
  /// frame serves the kind.
  std::function<IESFrame*(int AKind)> NewESFrame;
  /// Saves and closes the sheet; false when it stays (it was not closed). A failing save
  /// raises and leaves the sheet.
  std::function<bool(IESFrame* ASheet)> CloseESFrame;
  /// Makes the sheet the active one (null: none, the background page shows).
  std::function<void(IESFrame* ASheet)> SetActiveESFrame;

  // ---- The notebase module's node services.
  /// The docbase module of a database GUID: the notebase, an open kenbase, or a
  /// registered kenbase opened now; null (or raising with ToRaiseExc) when none.
  std::function<TDocbaseBM*(const TGuid& ADbGuid, bool ToRaiseExc)> PrepDocbase;
  /// The notebase node id of the kenbase's anchor; 0 (or raising) when it has none.
  std::function<std::int64_t(const TGuid& ADbGuid, bool ToRaiseExc)> GetHostNode;
  /// The node and its ancestors as identity texts (node first, topmost last), kenbase
  /// anchors followed into the notebase; false when the node is not found.
  std::function<bool(const TUniRowId& AUniRowId, QStringList& APath)> FullKenPath;
  /// The hint text of a node (its type and identity).
  std::function<QString(int ANodeType, const TUniRowId& AUniRowId)> GetNodeHint;
  /// Appends one item per ancestor of the node to AMenu (choosing one shows it in the
  /// knowledge tree).
  std::function<void(QMenu* AMenu, QAction* ASepItem, const TUniRowId& AUniRowId)> AddAncestorItem;
  /// Records a document node as recently opened (identity text, title).
  std::function<void(const QString& AUniRID, const QString& ATitle)> AddRecentAccNode;

  // ---- The quick-access maintenance dialog, shown modally over AOwner; while it is
  // empty the knowledge tree's quick-access menu hides its "Settings..." item.
  std::function<void(QWidget* AOwner)> ShowQAMaintForm;

  // ---- The navigators: a new pane of ANavType on APage (the page lays it out); when
  // empty, or when it returns null, the pane is an empty navigator of that type.
  std::function<TNavFrame*(TNavType ANavType, QWidget* APage)> CreateNavFrame;
  /// The knowledge tree takes the notebase that was just opened.
  std::function<void(TNavFrame* AKenTree)> KenTreeOpenNotebase;

  // ---- Screen capture settings (the capture menu of the main window).
  std::function<void()> LoadCatchSettings;
  std::function<void()> SaveCatchSettings;
};

namespace tlShellModules {

/// The program's entries (empty until the providing units set them).
TShellModules& Modules();
/// Calls AProc when set (a module that is not part of the build is skipped).
template <class F, class... A>
void CallIf(const F& AProc, A&&... AArgs) {
  if (AProc) AProc(std::forward<A>(AArgs)...);
}
/// Stops the background engine when it exists (command type 31, no reply window).
void StopBgEngine();
/// Makes CreateNavFrame build panes of ANavType with AMaker; other types go to the entry
/// set before.
void AddNavFrameMaker(TNavType ANavType, const std::function<TNavFrame*(QWidget* APage)>& AMaker);

}  // namespace tlShellModules
