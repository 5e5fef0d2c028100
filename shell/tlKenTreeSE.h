// TKenTreeSE: the knowledge tree's search, locate, import and export commands, owned by
// the tree frame. They hand the focused node to other parts of the program: searches in
// the search pane ("Full Text Search", "Search Similar Node", "Search Similar File") or
// the quick file finder, web searches, the anchored file or folder in the file manager,
// the node's path as text, the folder import (the tree's "Import/Update Node"), the
// node's body saved as a file, and the node's branch as a node list (TSV or text tree).
//
// The submenus "Search && Locate" and "Import && Export" join the tree's popup menu
// after the position menus; "Copy Node Path" joins its "Copy" submenu. "Search &&
// Locate" is rebuilt when it opens (web searches for the title, the node's ancestors).
// Main thread only.
#pragma once

#include "base/qvTypes.h"

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class TDynPropsAction;
class TKenTreeFrame;
struct TKenNodeRec;

class TKenTreeSE : public QObject {
  Q_OBJECT
 public:
  /// Makes the commands and puts them into the tree's popup menu.
  explicit TKenTreeSE(TKenTreeFrame* AOwner);

  /// The enabled and visible states for the focused node.
  void UpdateActions();
  /// "Search && Locate" opening: beeps without a focused node; otherwise the enabled
  /// states, the web-search items for the title and the node's ancestors.
  void PrepSrchLocMenu();

  // ---- Searches.
  /// The command text of search type ASrchType (4 full text, 11 similar node, 12
  /// similar file) for the node ARec: the title; for 11 with the author's part; for 12
  /// with the body file's size ("<n>B") and lower-case extension when the body is known.
  static QString SrchCmdText(const TKenNodeRec& ARec, int ASrchType);
  /// Shows the search pane and, 500 ms later, gives it the type and command text (no
  /// search starts).
  void SearchClick(int ASrchType);

  // ---- Locate and paths.
  /// Shows the anchored file or folder in the file manager ("The file or folder does
  /// not exists: %s" when it is gone); a shortcut or kenbase anchor is opened.
  void LocateTarget();
  /// The anchored path, or a shortcut's target path ("\" between the titles), as
  /// clipboard text.
  void CopyTargetPath();
  /// The focused node's path ("\" between the titles) as clipboard text.
  void CopyNodePath();

  // ---- Export.
  /// The file name proposed for a body: the base name of its stored original name, or
  /// the title with ".rvf", ".mht" or ".bin" by the node type; characters not allowed
  /// in file names become "_". Never a folder part.
  static QString ProposedBodyName(const TKenNodeRec& ARec, const QString& AOrigName);
  /// Saves the focused node's body as a file the user names ("Current Node has no body"
  /// without one).
  void ExportNodeBody();
  /// Writes the focused node's branch (a kenbase anchor: its whole kenbase) into a
  /// folder the user chooses, as a TSV node list (ATsv) or a text tree; returns the
  /// file written (empty when cancelled).
  QString ExportNodeList(bool ATsv);

  // ---- Commands and menus.
  QMenu* smiSrchLoc = nullptr;
  QMenu* smiImpExp = nullptr;
  TDynPropsAction* actFullTextSrch = nullptr;
  TDynPropsAction* actSimilarNode = nullptr;
  TDynPropsAction* actSimilarFile = nullptr;
  TDynPropsAction* actQuickFile = nullptr;
  TDynPropsAction* actLocateTarget = nullptr;
  TDynPropsAction* actCopyTargetPath = nullptr;
  TDynPropsAction* actExportBody = nullptr;
  TDynPropsAction* actNodeListTSV = nullptr;
  TDynPropsAction* actNodeListText = nullptr;
  TDynPropsAction* tbiCopyNodePath = nullptr;

 private:
  void _Localize();
  /// The focused node's record (beeps without one).
  TKenNodeRec& _FocusedRec() const;

  TKenTreeFrame* FOwner;
  QAction* FSepSrchLocal = nullptr;
  QAction* FSepSrchInet = nullptr;
  QAction* FSepTarget = nullptr;
  QAction* FSepAncestor = nullptr;
};
