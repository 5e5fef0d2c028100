// TToolTreeFrame: the tool-tree navigator of the main window (navigator navToolTree),
// message target "ToolTreeFrame". A fixed two-level tree of the program's tools: two
// groups ("Everyday Utility", "Fundamental Maintenance") and their tools. Opening a tool
// (F3, Enter, a double click, or AM_GoToRow from elsewhere) shows its tool sheet in a
// content tab, made once and reused afterwards; opening a group expands or collapses it.
// A tool row's identity is the tool-module GUID with the tool's node type as row id.
// The node editor follows the focused row (AM_SyncSubyObject to "KenNodeEditor").
// Made by the main window on first use. Main thread only.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>

#include "bus/tlShellIntf.h"
#include "tlNavFrame.h"
#include "ui/qvVirtualTrees.h"

class QMenu;
class TToolNodeData;
class TToolTreeFrame;

/// The tool tree: Enter and a double click open the node; a focus change asks for the
/// node editor's sync.
using TToolTreeView = TNavTreeView;

class TToolTreeFrame : public TNavFrame {
  Q_OBJECT
 public:
  using TTickSource = std::function<std::int64_t()>;

  explicit TToolTreeFrame(QWidget* AOwner);
  ~TToolTreeFrame() override;

  QV_BEGIN_MSG_MAP(TNavFrame)
  QV_MSG(AM_GoToRow, ProcAM_GoToRow)
  QV_END_MSG_MAP()

  /// The millisecond clock of the node-editor sync (null: the system's tick).
  static TTickSource SetTickSource(TTickSource ASource);

  // ---- TNavFrame.
  /// The tool's node type and identity (tool-module GUID, type, no extra); false
  /// without a node or its data.
  bool GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) override;
  bool CloseNoteBase() override { return true; }
  /// The inherited rule, then the frame's commands.
  bool IsShortCut(QKeyEvent* AMessage) override;
  void NeedSyncSuby() override;

  /// The data of a tree node (null for none).
  TToolNodeData* ToolData(const QModelIndex& ANode) const;
  /// The node whose row id is ARowId; invalid when none.
  QModelIndex FindToolNode(std::int64_t ARowId) const;
  /// Opens a tool node: its content tab (made on first use) is activated, and the extra
  /// text, when given, goes to its sheet as AM_GoToRow; a group expands or collapses.
  /// An invalid node beeps.
  void _OpenToolNode(const QModelIndex& ANode, const QString& AExtra = {});
  /// The idle pass: posts the node editor's sync once the stamp is due and the tool
  /// tree is the current navigator. True when it did.
  bool IdleHandler(std::int64_t ANow);

  /// AM_GoToRow: focuses the tool named by "DataUri" (its row id) and opens it with the
  /// identity's extra text. A row id that names no tool changes nothing.
  void ProcAM_GoToRow(TMessage& AMsg);

  TToolTreeView* vstToolTree = nullptr;
  TDynPropsAction* actOpenModule = nullptr;
  TDynPropsAction* actToSearchSheet = nullptr;
  QMenu* ppmToolTree = nullptr;

 private:
  void _BuildTree();
  void _Localize();
  /// The content tab made for a tool node; -1 for a group (nothing made).
  int _BindToolNode(const QModelIndex& ANode);
  void _PostSyncMsg();

  QTimer FIdleTimer;
};

namespace tlToolTreeFrm {
/// Makes the main window build this navigator for navToolTree.
void InstallModuleEntries();
}  // namespace tlToolTreeFrm
