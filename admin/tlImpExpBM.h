// TImpExpBM: writes one branch of a docbase, or a whole docbase, to a file for the
// user: a tab-separated node list (node id, parent id, highest alteration version,
// title; UTF-16LE with byte-order mark, see qvTSVParser) or a text tree drawn with
// box-drawing characters (UTF-8 with byte-order mark, lines ended by CR LF). Made for
// one export and freed after it.
//
// The file is built in memory and then written to a new file in the target folder,
// synced and renamed over the name: a failed export leaves no partial file. A parent
// cycle in a damaged or received docbase is cut where a node comes round again (logged).
// Database and file errors pass to the caller. Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "bus/qvModule.h"

#include <QString>

#include <memory>
#include <vector>

class TSqlDatabase;

/// One node of a branch held in memory for the text tree; freeing a node frees its
/// subtree (without recursion, so that a very deep branch cannot exhaust the stack).
class TKenTreeNode {
 public:
  TKenTreeNode(TRowId ANodeId, const QString& ATitle) : NodeId(ANodeId), Title(ATitle) {}
  ~TKenTreeNode();
  TKenTreeNode(const TKenTreeNode&) = delete;
  TKenTreeNode& operator=(const TKenTreeNode&) = delete;

  /// Appends a new child and returns it.
  TKenTreeNode* AddChild(TRowId ANodeId, const QString& ATitle);
  int ChildCount() const { return static_cast<int>(Children.size()); }

  TRowId NodeId;
  QString Title;
  std::vector<std::unique_ptr<TKenTreeNode>> Children;
};

class TImpExpBM : public TQuorvModule {
  Q_OBJECT
 public:
  explicit TImpExpBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);

  /// The node list of the branch of ANodeId (0: every top-level node and its branch),
  /// depth first with siblings in their order: a header record "FN_NODEID",
  /// "FN_PNODEID", "FN_MAXVER", "FC_TITLE", then one record per node. AFileName is
  /// created or overwritten.
  void ExportTSV(TSqlDatabase& ADocbase, TRowId ANodeId, const QString& AFileName);
  /// The text tree of the branch of ANodeId: its root as a top-level line "──" plus
  /// the title, or, for 0, the top-level nodes as the top level.
  void ExportTextTree(TSqlDatabase& ADocbase, TRowId ANodeId, const QString& AFileName);

  /// The branch read into memory depth first, children in the order the database
  /// returns them; a node met a second time (a parent cycle) is skipped and logged.
  static std::unique_ptr<TKenTreeNode> ReadBranch(TSqlDatabase& ADocbase, TRowId ANodeId);
  /// The lines of the text tree of ARoot (no line for a root with id 0).
  static QStringList TreeLines(const TKenTreeNode& ARoot);
};
