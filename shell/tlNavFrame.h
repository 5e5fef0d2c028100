// TNavFrame: the base of the four navigator panes of the main window (knowledge tree,
// label tree, search, tool tree). Each pane knows which navigator it is (NavType), tells
// what database row a tree node stands for (GetNodeUri), gives node hints, expands and
// collapses the focused node, steps to the previous or next node on request
// (AM_GoToNode), may drop what it holds of the notebase when it is closed
// (CloseNoteBase), and asks for the node editor to follow its focused node later
// (NeedSyncSuby). Each pane owns exactly one tree view among its direct children; a
// pane whose navigator is not built yet is a plain TNavFrame: an empty pane of that type.
// Main thread only.
#pragma once

#include "tlKenNode.h"  // TTreeNodeRef
#include "tlMetaRS.h"
#include "tlUniRowId.h"
#include "ui/qvBaseFrm.h"
#include "ui/qvVirtualTrees.h"

#include <QKeySequence>
#include <QModelIndex>

#include <cstdint>
#include <functional>

class QTreeView;
class TDynPropsAction;
class TNavFrame;

/// The number of navigators (TNavType of tlMetaRS, the order of the main window's
/// navigator tabs and pages).
constexpr int kNavTypeCount = 4;

/// To the current navigator: step to a node. WParam: the target node as an owned
/// TGoToNodeParam, or 0; LParam: 3 the next node, anything else the previous one.
constexpr std::uint32_t AM_GoToNode = 0x82E6;
constexpr int kGoToNodeNext = 3;
/// A node field changed: "UniRID", "FieldName", "NewValue", "Sender" (generic; to
/// "MainForm", which relays it to the knowledge tree or the node editor).
constexpr std::uint32_t AM_NodeChanged = 0x8377;

/// The target node of AM_GoToNode (a message parameter object).
struct TGoToNodeParam {
  QPersistentModelIndex Node;
};

/// The tree of a navigator: Enter (also the keypad's) and a double click open the node
/// (OnOpenNode, at the exception boundary); a focus change asks the pane for the node
/// editor's sync.
class TNavTreeView : public TqvTreeView {
  Q_OBJECT
 public:
  TNavTreeView(TNavFrame* AOwner, const QString& AName);
  std::function<void(const QModelIndex& ANode)> OnOpenNode;

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) override;

 private:
  void OpenNode(const QModelIndex& ANode);
  TNavFrame* FOwner;
};

class TNavFrame : public TBaseFrame {
  Q_OBJECT
 public:
  TNavFrame(QWidget* AOwner, TNavType ANavType);

  QV_BEGIN_MSG_MAP(TBaseFrame)
  QV_MSG(AM_GoToNode, ProcAM_GoToNode)
  QV_END_MSG_MAP()

  TNavType NavType() const { return FNavType; }
  /// Whether the tree node stands for a row of one of the program's databases (or a
  /// file on disk), with its node type and identity. The base: type 0, empty, false.
  virtual bool GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId);
  /// Called on every existing navigator when the notebase closes; the result is not
  /// consulted. True here.
  virtual bool CloseNoteBase() { return true; }
  /// The hint of a tree node: for a node type that may carry a comment, the node's hint
  /// text (multi-line); otherwise AHint stays as it is.
  void GetNodeHint(const QModelIndex& ATreeNode, QString& AHint);
  /// The pane's tree control: its first direct child that is a tree view; raises
  /// "No Tree Control Found!" when it has none.
  QTreeView* GetNavTree() const;
  /// The same, null when there is none.
  QTreeView* FindNavTree() const;
  /// Gives the pane the focus: its tree when it has one, else the pane itself.
  virtual void FocusNavigator();

  /// The tree has a focused node and that node has children.
  bool FocusCanExpand() const;
  /// Expands the focused node and all its descendants (loading them).
  void FullExpandFocus();
  /// The tree has a focused node and it is expanded.
  bool FocusCanCollapse() const;
  /// Collapses the focused node and all its descendants.
  void FullCollapseFocus();

  /// Stamps a synchronisation of the node editor and wakes the message loop (message 0
  /// to "Application" after 200 ms); the pane's idle handling acts on the stamp.
  virtual void NeedSyncSuby();
  /// The tick stamp of the pending synchronisation; 0 when none is pending.
  std::int64_t SyncSubyFlag() const { return FSyncSubyFlag; }
  void ClearSyncSubyFlag() { FSyncSubyFlag = 0; }

  /// AM_GoToNode: focuses the target node, or the next or previous node in pre-order
  /// (loading unloaded children when stepping forward); EBeepException at either end.
  void ProcAM_GoToNode(TMessage& AMsg);
  /// The destination AM_GoToNode would step to from AFrom; invalid at either end.
  static QModelIndex NeighbourNode(QAbstractItemModel* AModel, const QModelIndex& AFrom, bool ANext);
  /// Focuses, selects and scrolls to the node (the tree's ExtFocNode).
  static void FocusTreeNode(QTreeView* ATree, const QModelIndex& ANode);
  /// Tells the node editor, by name and 50 ms later, which node to show (AM_SyncSubyObject:
  /// NodeType, UniRID, Title); while no node editor is registered the message is dropped.
  static void PostNodeEditorSync(int ANodeType, const QString& AUniRID, const QString& ATitle);

 protected:
  /// A command of the pane: an action of the frame whose shortcut works while the focus
  /// is inside it (the main window asks IsShortCut first) and whose failure ends at the
  /// exception boundary, never inside Qt's signals.
  TDynPropsAction* NewFrameAction(const QString& AName, const QKeySequence& AShortCut,
                                  const std::function<void()>& AOnExecute);

  TNavType FNavType;
  std::int64_t FSyncSubyFlag = 0;
};
