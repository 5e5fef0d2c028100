// TQAMaintFm: the modal dialog "Manage Node Quick Access", opened from "Settings..." of
// the knowledge tree's quick-access menu. It edits the notebase table TB_QAITEM: the
// quick-access groups (rows with FN_QAGID 0) on one page, the items on the other, and
// locates an item's node in the knowledge tree.
//
// Both pages are in-memory tables written back row by row through SQLite data drivers on
// the notebase's main connection; every value reaches SQL as a bound parameter. A write
// that changes no row (the row went behind the dialog's back) fails and is shown, the
// edit stays open. Items whose group row is missing still list, last, so they can be
// moved into a group or deleted.
//
// The record navigator and the dialog's commands work on the focus table, the one of the
// page shown; a page change or closing waits until a pending edit is posted or
// cancelled. Main thread only.
#pragma once

#include "ui/qvForms.h"

#include <cstdint>
#include <memory>

class QAction;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolBar;
class TDBGridEh;
class TqvSQLiteDataDriverEh;

class TQAMaintFm : public TDBQuorvForm {
  Q_OBJECT
 public:
  TQAMaintFm(QWidget* AOwner, void* P2, void* P3);
  ~TQAMaintFm() override;

  /// The pages, in the page control's order.
  enum TPage : int { pgGroup = 0, pgOftenItem = 1 };
  /// The order given to items whose group row is missing: after every group.
  static constexpr std::int64_t kNoGroupOrder = 2147483647;

  // ---- Controls.
  QTabWidget* pgcMain = nullptr;
  TDBGridEh* grdGroup = nullptr;
  TDBGridEh* grdOftenItem = nullptr;
  QToolBar* navMain = nullptr;  // the record navigator
  QAction* nbInsert = nullptr;  // "Add"
  QAction* nbDelete = nullptr;  // "Delete"
  QAction* nbPost = nullptr;    // "Save"
  QAction* nbCancel = nullptr;  // "Cancel"
  QPushButton* btnClose = nullptr;
  QPushButton* btnLocate = nullptr;
  QMenu* ppmOftenItem = nullptr;  // the items grid's popup
  QAction* sepAncestor = nullptr;  // "Go to Ancestor"

  // ---- Commands.
  QAction* actClose = nullptr;      // "&Close"
  QAction* actLocate = nullptr;     // "Locate Node" (also a double click on an item)
  QAction* actDelPrtQai = nullptr;  // "Delete Item"

  // ---- Data.
  TMemTableEh& datGroup() const { return *FGroup; }
  TMemTableEh& datOftenItem() const { return *FOftenItem; }
  TDataSource* dsGroup = nullptr;
  TDataSource* dsOftenItem = nullptr;
  /// The items must be read again before they show (a group was posted or deleted).
  bool ItemNeedReload() const { return FItemNeedReload; }

  /// Shows a page as the user's click does: refused (the page stays) while a pending
  /// edit of the focus table is not resolved.
  void ShowPage(TPage APage);
  /// Locates the current item's node in the knowledge tree (actLocate).
  void LocateItem();
  /// Fills the ancestors of the current item's node after "Go to Ancestor".
  void PrepItemPopup();
  /// An ancestor item of the popup: shows that node in the knowledge tree, closes.
  void AncestorClick(QObject* ASender);
  /// Enables and shows the commands for the focus table's state and the page.
  void UpdateActions();

  bool CanAlter(TDataAlterMode AMode) override;
  /// Deleting goes through the page's rules (group checks, the items' question).
  void DataAlter(TDataAlterMode AMode) override;
  void DataEvent(TFormDataEvent AEvent) override;

 public Q_SLOTS:
  /// Closes only once a pending edit is resolved.
  void done(int AResult) override;

 private:
  /// Makes the page's table the focus after the pending edit was resolved; false when
  /// the user kept the edit (Cancel) or posting it failed.
  bool _SwitchFocus(int APage);
  /// Resolves a pending edit of the focus table (Yes posts, No cancels, Cancel keeps it).
  bool _SaveForCont();
  void _OpenGroups();
  void _OpenItems();
  void _RebuildGroupPickList();
  /// The current group may be deleted: not the built-in one, no items; then confirmed.
  void _CheckGroupDelete();
  /// A new group of an item: its order follows the group's.
  void _ItemGroupChanged();
  void _PageChanged(int AIndex);

  class TItemLink;
  std::unique_ptr<TMemTableEh> FGroup;
  std::unique_ptr<TMemTableEh> FOftenItem;
  TqvSQLiteDataDriverEh* FGroupDriver = nullptr;  // owned by its table
  TqvSQLiteDataDriverEh* FItemDriver = nullptr;
  std::unique_ptr<TItemLink> FItemLink;
  bool FItemNeedReload = false;
  int FShownPage = -1;      // the page whose table is the focus
  bool FPaging = false;     // a page change is being undone
  bool FCopyingOrder = false;
};

namespace tlQAMaint {

/// Sets the shell's entry that "Settings..." of the quick-access menu calls.
void InstallModuleEntries();

}  // namespace tlQAMaint
