// TFileListForm: the drop-down list from which the user picks a file or folder for a row
// of the folder-import mapping tree. It drops down under the row's file-name editor,
// lists the entries of the row's parent folder that the import would read (the same
// directory read and the caller's type filter), folders first and in bold, filters them
// while the user types (any part of the name, literally, ignoring case) and hands back
// the chosen name.
//
// A cell click, a double click or Enter picks the current row ("Select File", enabled
// only while there is one); Esc ("&Close") or a click outside closes it without a
// choice. Main thread only.
#pragma once

#include "db/qvMemTable.h"
#include "values/qvDynVars.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QLineEdit;
class QToolButton;
class TDBGridEh;
class TFileListDelegate;
struct TImpDirEntry;  // tlFileImpFm.h, whose window may include this header

class TFileListForm : public QFrame {
  Q_OBJECT
 public:
  /// Which entries of the folder are listed (the import's type filter); empty: all.
  using TEntryFilter = std::function<bool(const TImpDirEntry& AEntry)>;
  /// Runs once when the list closes: with the picked name, or AAccepted false.
  using TCloseUpEvent = std::function<void(bool AAccepted, const QString& AFileName)>;

  /// The interval the filter waits after the last keystroke.
  static constexpr int kRefilterDelayMS = 300;

  explicit TFileListForm(QWidget* AOwner = nullptr);
  ~TFileListForm() override;

  /// Fills the list with the entries of AFolder that AFilter passes, folders first, then
  /// by name; a folder that does not exist or cannot be read gives an empty list. The
  /// filter text is cleared and the cursor goes to ACurName, or to the first row when
  /// that name is not listed.
  void LoadFolder(const QString& AFolder, const QString& ACurName, const TEntryFilter& AFilter);
  /// The same for the folder named by the bytes ANativeFolder, whose links are followed
  /// only inside the folder ANativeRoot (the import's start folder; empty: the folder).
  void LoadFolder(const QByteArray& ANativeFolder, const QByteArray& ANativeRoot, const QString& ACurName,
                  const TEntryFilter& AFilter);
  /// LoadFolder, then shows the list as a popup under AAnchor (at least as wide) with
  /// the filter focused. AOnCloseUp runs once when it closes again.
  void DropDown(QWidget* AAnchor, const QString& AFolder, const QString& ACurName, const TEntryFilter& AFilter,
                TCloseUpEvent AOnCloseUp);
  void DropDown(QWidget* AAnchor, const QByteArray& ANativeFolder, const QByteArray& ANativeRoot,
                const QString& ACurName, const TEntryFilter& AFilter, TCloseUpEvent AOnCloseUp);

  /// "Select File": ends with the current row's name (nothing without a current row).
  void actPickFileExecute();
  /// "&Close": ends without a choice.
  void actCloseExecute();
  /// The parameters of the last choice: "FC_FILENAME".
  const TDynVarsEh& ReturnParams() const { return FReturnParams; }

  /// The listed names in order (what the grid shows).
  QStringList ListedNames() const;
  /// The name of the current row; empty without one.
  QString CurrentName() const;
  /// Whether the listed row is a folder (drawn bold).
  bool IsFolderRow(int ARow) const;
  /// The deferred filter: applies a pending filter text once it is due.
  bool IdleHandler(std::int64_t ANow);

  TMemTableEh dstFiles;
  TDBGridEh* dbgFiles = nullptr;
  QLineEdit* edtFilter = nullptr;
  QAction* actPickFile = nullptr;
  QAction* actClose = nullptr;
  QToolButton* btnPickFile = nullptr;
  QToolButton* btnClose = nullptr;

 protected:
  void hideEvent(QHideEvent* AEvent) override;
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

 private:
  void edtFilterChange();
  /// Shows the entries that match the filter text, keeping the current name when it is
  /// still listed, else the first row.
  void _Refilter(const QString& APreferredName);
  void _GotoRow(int ARow);
  void _UpdateActions();
  void _CloseUp(bool AAccepted);

  std::vector<TImpDirEntry> FEntries;  // the folder's entries that passed the type filter
  std::int64_t FNeedRefilter = 0;
  QTimer FIdleTimer;
  TFileListDelegate* FDelegate = nullptr;
  TDynVarsEh FReturnParams;
  TCloseUpEvent FOnCloseUp;
  bool FClosing = false;
};
