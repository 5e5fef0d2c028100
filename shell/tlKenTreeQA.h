// TKenTreeQA: the knowledge tree's quick-access and recent-node menus, owned by the
// tree frame. The user jumps from them to often used nodes (the quick-access groups and
// items of the notebase table TB_QAITEM), to the nodes focused since the program
// started ("Summary opened"), to the kenbase anchors, to the documents opened recently
// (the recent-node list of the application ini, by day) and to a node's ancestors; files
// the focused node into a quick-access group ("Set as Often Used", also into a new
// group); and moves the focused node under a recently focused node ("Change Parent",
// the submenu of "Cut Branch").
//
// Every menu is rebuilt when it opens. Each item carries its meaning in its bag: "QAType"
// (TQAType) and, for an item that stands for a node, "UniRID" (the node's short identity
// text); one click handler (QAItemClick) acts by the type. An item that stands for a
// node (types 2, 4, 7, 9) is clickable and has a submenu of its own ("Delete Item" and
// the node's ancestors).
// Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "tlKenNode.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QAction;
class QLineEdit;
class QMenu;
class QWidget;
class QWidgetAction;
class TDynPropsAction;
class TKenTreeFrame;
class TSqlDatabase;
struct TUniRowId;

/// The meaning of a quick-access menu item ("QAType" in its bag).
enum TQAType : int {
  qatGroup = 1,         // a group's submenu in "Often Used Node"
  qatItem = 2,          // a quick-access item
  qatSmryMenu = 3,      // the "Summary opened" submenu
  qatSmryItem = 4,      // an item of "Summary opened"
  qatChgPrt = 5,        // a target of "Change Parent"
  qatRecent = 7,        // a recently opened document
  qatAnchMenu = 8,      // the "Kenbase Anchor" submenu
  qatAnchor = 9,        // a kenbase anchor
  qatAncestor = 10,     // an ancestor of a node
  qatSettings = 11,     // "Settings...": the maintenance dialog
};

class TKenTreeQA : public QObject {
  Q_OBJECT
 public:
  /// The built-in group of TB_QAITEM ("UnGrouped").
  static constexpr std::int64_t kUnGroupedId = -1;
  /// The longest item or group name; a longer title is cut to 29 characters and "...".
  static constexpr int kMaxNameLen = 32;

  /// Makes the commands and adds them to the tree's toolbar (right-aligned) and popup
  /// menu; "Cut Branch" gets its "Change Parent" submenu.
  explicit TKenTreeQA(TKenTreeFrame* AOwner);

  /// Enables "Set as Often Used" for a focused node that is neither the recycle bin nor
  /// in it and not of a file-system type.
  void UpdateActions();

  // ---- The menus, rebuilt when they open (public for the tests and later commands).
  /// "Often Used Node": the groups that have items, each with its items; "Summary
  /// opened", "Kenbase Anchor" (filled when they open) and "Settings...".
  void PrepOftenUsedMenu();
  /// "Body opened": a bold "yyyy-mm-dd" submenu per day of the recent list, newest
  /// first, each with that day's documents; "<No Data>" for an empty list.
  void PrepMruNodeMenu();
  /// "Set as Often Used": after "Node Group", every group ("QAGrupuId"), then the
  /// new-group edit.
  void PrepSetOftenUsedMenu();
  /// "Change Parent": the recently focused nodes the focused node may move under.
  void PrepChgPrtMenu();
  /// "Summary opened": the recently focused nodes but the focused one.
  void PrepSmryOpenedMenu(QMenu* AMenu);
  /// "Kenbase Anchor": the notebase's kenbase anchors.
  void PrepAnchorMenu(QMenu* AMenu);
  /// The submenu of a node item: "Delete Item" (for types 2, 4 and 7, carrying the
  /// item's type and identity), then the node's ancestors after "Go to Ancestor".
  void PrepQaiMngr(QMenu* AMenu, TDynPropsAction* ANodeItem);

  // ---- Clicks.
  /// Acts by the sender's QAType (see TQAType): opens (2, 7), shows in the tree (4, 9,
  /// 10), moves the focused node under it (5) or opens the maintenance dialog (11).
  void QAItemClick(QObject* ASender);
  /// "Delete Item": the node's quick-access items in every group (2), its entry of the
  /// "Summary opened" list (4) or of the recent list (7).
  void tbiDelPrtQaiClick(QObject* ASender);

  // ---- Quick-access rows.
  /// Files the node into group AGroupId, in one nesting-safe transaction of the
  /// notebase: its earlier item in that group goes, the new one (the title cut to 32)
  /// comes last. A failure rolls back and raises.
  void _AddOffenUsedItem(const TKenNodeRec& ARec, std::int64_t AGroupId);
  /// The new-group edit accepted ATypedText: trimmed, it must be non-empty and name no
  /// group yet; then the group is made (after the other groups) and the focused node
  /// filed into it. Refused: a beep and false, nothing written.
  bool NewGroupAccept(const QString& ATypedText);

  // ---- Commands and menus.
  TDynPropsAction* actOftenUsed = nullptr;
  TDynPropsAction* actMruNode = nullptr;
  TDynPropsAction* actSetOftenUsed = nullptr;
  QMenu* ppmOftenUsed = nullptr;
  QMenu* ppmMruNode = nullptr;
  QMenu* smiSetOftenUsed = nullptr;  // the submenu of actSetOftenUsed
  QMenu* smiChgPrt = nullptr;        // the submenu of "Cut Branch"
  QWidgetAction* tbiNewGroup = nullptr;
  QLineEdit* edtNewGroup = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _Localize();
  /// A node item of AMenu: numbered caption, type and identity, clickable, with its
  /// ppmQaiMngr submenu.
  TDynPropsAction* _AddNodeItem(QMenu* AMenu, const QString& ATitle, TQAType AType, const QString& AUniRID,
                                int& ACounter);
  /// An item whose click runs QAItemClick.
  TDynPropsAction* _AddClickItem(QWidget* AMenu, const QString& ACaption, TQAType AType, const QString& AUniRID,
                                 bool ASubmenu, int& ACounter);
  /// The notebase's connection (raises without an open notebase).
  static TSqlDatabase& _NotebaseDB();

  TKenTreeFrame* FOwner;
  QAction* FSepChgPrt = nullptr;   // the "Change Parent" heading
  QAction* FSepNodeGroup = nullptr;  // the "Node Group" heading
};
