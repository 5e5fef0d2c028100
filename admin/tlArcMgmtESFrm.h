// TArcMgmtESFrame: the tool sheet of kind 99, "Ken Package & Patch". It lists the
// kenbases the local author wrote (TB_DBSMRY rows of kind 4 whose FG_AUTHGUID is the
// notebase's author identity, bound, never formatted into the statement) and, for the
// selected one, its release packages from the notebase's TB_PACKLOG as a tree: each full
// package with the incremental packages built on it as its children (an incremental's
// parent is the package whose resulting alteration version is its starting one).
//
// The kenbase list (dstDBList) is read once and never written. The package table
// (dstPkgList) is read through sddPkgList with "SQL_PKGTREE", the kenbase's GUID bound
// after it was checked to be a well-formed GUID (else the tree stays empty); it is shown
// in a QTreeView through TqvMemTreeModel. Only two writes reach the database: the
// deletion of a package row and the package's file name (FC_PKGFILE) that "Assign new
// data file" stores.
//
// Deleting a full package deletes the packages built on it first, from the last child
// to the first, then itself; each package's file goes from disk before its row. A
// relative file name lies in the package kind's default folder (so "Locate" shows it
// there too). Only a file with the package kind's extension that is neither the
// notebase's nor a registered docbase's data file is deleted; a file that is not
// deleted (gone, refused by these checks or by the system) does not keep its row: the
// failure is logged with the file's name.
//
// Reloading the tree is deferred: a stamp, message 0 to "Application" 200 ms later, and
// the idle pass that runs once NeedToDo releases the stamp (100 ms). Main thread only.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "db/qvMemTable.h"
#include "tlESFrame.h"

class QAction;
class QTreeView;
class TDBGridEh;
class TqvMemTreeModel;
class TqvSQLiteDataDriverEh;

class TArcMgmtESFrame : public TESFrame {
  Q_OBJECT
 public:
  using TTickSource = std::function<std::int64_t()>;

  explicit TArcMgmtESFrame(QWidget* AOwner);
  ~TArcMgmtESFrame() override;

  /// The millisecond clock of the deferred reload (null: the system's); the previous one.
  static TTickSource SetTickSource(TTickSource ASource);
  static std::int64_t Now();

  // ---- The sheet protocol.
  /// Posts a pending package edit.
  void SaveToDB() override;
  /// While the package table is being edited.
  bool Modified() override;
  bool IsEmpty() override { return false; }
  bool IsShortCut(QKeyEvent* AMessage) override;

  // ---- Deferred reload.
  /// Stamps a reload of the package tree and wakes the idle pass.
  void NeedReload();
  /// One idle pass: the reload runs once its stamp is 100 ms old. True when it ran.
  bool IdleHandler(std::int64_t ANow);
  /// Reads the package tree of the current kenbase again (empty without one).
  void _ReloadPackageTree();

  // ---- Operations.
  /// "Delete": asks, then deletes the current package, after the packages built on it.
  void actDelPkgExecute();
  /// "Locate" of the kenbase list: the data file, made absolute against the notebase's
  /// folder, shown in the file manager.
  void actLocateDbFileExecute();
  /// "Locate" of the package tree: the package file shown in the file manager, a
  /// relative name in the kind's default folder.
  void actLocatePkgFileExecute();
  /// "Assign new data file": a file-open picker with the package kind's filter, in the
  /// kind's default folder; the chosen name is stored in FC_PKGFILE at once.
  void actAssignPkgFileExecute();
  /// Enables the actions by the current package row.
  void _UpdateActions();

  // ---- Components and fields.
  TMemTableEh dstDBList;
  TqvSQLiteDataDriverEh* sddDBList = nullptr;
  TDBGridEh* grdDBList = nullptr;
  TMemTableEh dstPkgList;
  TqvSQLiteDataDriverEh* sddPkgList = nullptr;
  QTreeView* tvPkgList = nullptr;
  TqvMemTreeModel* FPkgModel = nullptr;
  QAction* actLocateDbFile = nullptr;
  QAction* actLocatePkgFile = nullptr;
  QAction* actAssignPkgFile = nullptr;
  QAction* actDelPkg = nullptr;
  /// Tick stamp of a pending reload of the package tree (0: none).
  std::int64_t FReloadFlag = 0;

 private:
  class TPkgLink;
  void _BuildControls();
  void _OpenDBList();
  void _PreparePkgList();
  void _Localize();
  /// The kenbase list's columns in the sheet's order (the grid shows fields in field order).
  void _ArrangeDBColumns();
  /// After the tree was rebuilt: nodes expanded, the table's current row selected.
  void _PkgTreeReset();
  /// The tree's current node follows the package table's cursor.
  void _ShowPkgCursor();
  /// Deletes one package file of the kind AKind (FN_PKGTYPE), when it is safe to (see
  /// above); a refusal or failure is logged, never raised.
  static void _DeletePkgFile(const QString& AFileName, const TVariant& AKind);
  static void _DeletePkgFileChecked(const QString& AFileName, const TVariant& AKind);
  TVariant CurPkg(const QString& AField) const;

  std::unique_ptr<TPkgLink> FPkgLink;
  /// The bound GUID of the package select: the current kenbase's, or Null.
  TVariant FPkgDbGuid;
  /// Set while the sheet moves the tree's current node itself.
  bool FPkgSilent = false;
  QTimer FIdleTimer;
};

namespace tlArcMgmtESFrm {
/// Puts the sheet class into the tool-sheet table (kind 99); the program calls it at start.
void RegisterSheet();
}  // namespace tlArcMgmtESFrm
