// In-place cell editors for tree views: TqvEditLinkEh is the item delegate that edits a
// cell of a TqvTreeView (or any item view) with one of the data-aware editors instead of
// the plain edit box: a text editor, a number editor, a date-time editor or a combo box
// with key and pick lists. It hands the editor's typed value to the model together with
// its text (setItemData with qvEditValueRole and Qt::EditRole; TqvTreeModel shows the
// value to OnNewText as EditValue()).
//
// What it keeps of the tree's edit behaviour:
//  - Tab ends the edit and edits the same column of the next visible row when it is
//    editable; Enter ends the edit (with Ctrl on multi-line cells, qvMultiLineRole); Esc
//    cancels; Ctrl+A selects all; losing the focus ends the edit with AutoAcceptEditChange
//    and cancels it otherwise (a popup of the editor, such as a drop-down list, does not
//    count as losing it);
//  - a value reaches the model only when the editor was modified;
//  - the editor is at least 30 pixels wide (widened to the left for right-aligned cells)
//    and never reaches past the viewport; with GridExtensions it keeps the cell's width,
//    otherwise it is as wide as its text plus the margins and follows the text as it is
//    typed.
// Main thread only.
#pragma once

#include "ui/qvEhLib.h"
#include "ui/qvTreeModel.h"

#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class TqvEditLinkEh;

/// The editor kinds of TqvEditLinkEh.
enum TVTEditType : std::uint8_t { etUnknown, etTextEditor, etNumEditor, etDateTimeEditor, etComboEditor };

/// What the four editors share: the link that edits with them, the cell they edit and
/// the value access the link uses.
class TVtEditorBase {
 public:
  virtual ~TVtEditorBase() = default;
  virtual QWidget* Widget() = 0;
  /// The text the cell gets.
  virtual QString Text() const = 0;
  /// The typed value handed with the text.
  virtual QVariant Value() const = 0;
  /// Shows the cell's value (AValue when valid, else taken from AText); not a
  /// modification.
  virtual void SetCellValue(const QVariant& AValue, const QString& AText) = 0;
  virtual void SelectAll() = 0;
  virtual bool Modified() const { return FModified; }
  virtual void SetModified(bool AValue) { FModified = AValue; }
  /// The text's width as the editor needs it: the text, the editor's frame and buttons.
  virtual int NeededWidth(int ATextWidth) const = 0;

  TqvEditLinkEh* Link() const { return FLink; }
  const QPersistentModelIndex& Index() const { return FIndex; }
  /// The edit is ending: the keys and the focus loss that follow change nothing.
  bool Stopping() const { return FStopping; }
  /// The cell is multi-line (qvMultiLineRole).
  bool MultiLineCell() const { return FMultiLine; }

 protected:
  bool FModified = false;

 private:
  friend class TqvEditLinkEh;
  TqvEditLinkEh* FLink = nullptr;
  QPersistentModelIndex FIndex;
  QRect FCellRect;
  Qt::Alignment FAlignment = Qt::AlignLeft;
  bool FMultiLine = false;
  bool FStopping = false;
};

/// The text editor. Up and Down move the cursor left and right on single-line cells.
/// Optionally read-only with a drop-down button (SetDropDown) and Backspace clearing
/// the value (ClearOnBackspace), as for a value that is only picked from a list.
class TVtTextEdit : public QLineEdit, public TVtEditorBase {
  Q_OBJECT
 public:
  explicit TVtTextEdit(QWidget* AParent = nullptr);
  QWidget* Widget() override { return this; }
  QString Text() const override { return text(); }
  QVariant Value() const override { return text(); }
  void SetCellValue(const QVariant& AValue, const QString& AText) override;
  void SelectAll() override { selectAll(); }
  bool Modified() const override { return isModified(); }
  void SetModified(bool AValue) override { setModified(AValue); }
  int NeededWidth(int ATextWidth) const override;

  /// Adds the drop-down button (a trailing action); AOnDropDown runs when it is clicked
  /// or Alt+Down is pressed (the keyboard's way to a drop-down). An empty function
  /// removes the button.
  void SetDropDown(std::function<void(TVtTextEdit& AEditor)> AOnDropDown);
  QAction* DropDownAction() const { return FDropDownAction; }
  /// Runs the drop-down (what the button does).
  void DropDown();
  /// Backspace clears the whole value (also when read-only) and marks it modified.
  bool ClearOnBackspace = false;
  /// A choice from the drop-down: the text becomes AText, the editor counts as modified
  /// and the edit ends, handing the value to the model.
  void AcceptChoice(const QString& AText);

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  QAction* FDropDownAction = nullptr;
  std::function<void(TVtTextEdit&)> FOnDropDown;
};

/// The number editor: its value is an integer with 0 decimals, else a double.
class TVtNumberEdit : public QDoubleSpinBox, public TVtEditorBase {
  Q_OBJECT
 public:
  explicit TVtNumberEdit(QWidget* AParent = nullptr);
  QWidget* Widget() override { return this; }
  QString Text() const override { return textFromValue(value()); }
  QVariant Value() const override;
  void SetCellValue(const QVariant& AValue, const QString& AText) override;
  void SelectAll() override { selectAll(); }
  int NeededWidth(int ATextWidth) const override;
};

/// The date-time editor ("yyyy-MM-dd hh:mm:ss" unless the caller sets another format).
class TVtDateTimeEdit : public QDateTimeEdit, public TVtEditorBase {
  Q_OBJECT
 public:
  explicit TVtDateTimeEdit(QWidget* AParent = nullptr);
  QWidget* Widget() override { return this; }
  QString Text() const override { return dateTime().toString(displayFormat()); }
  QVariant Value() const override { return dateTime(); }
  void SetCellValue(const QVariant& AValue, const QString& AText) override;
  void SelectAll() override { selectAll(); }
  int NeededWidth(int ATextWidth) const override;
};

/// The combo box with key and pick lists (TDBComboBoxEh): the value is the chosen key
/// (the text without keys), the text its caption. The cell's value is read from
/// qvEditValueRole when the model answers it, else found by the cell's text.
class TVtComboBox : public TDBComboBoxEh, public TVtEditorBase {
  Q_OBJECT
 public:
  explicit TVtComboBox(QWidget* AParent = nullptr);
  QWidget* Widget() override { return this; }
  QString Text() const override { return currentText(); }
  QVariant Value() const override;
  void SetCellValue(const QVariant& AValue, const QString& AText) override;
  void SelectAll() override;
  int NeededWidth(int ATextWidth) const override;
};

class TqvEditLinkEh : public QStyledItemDelegate {
  Q_OBJECT
 public:
  /// The editor kind of a cell (unset: the text editor); etUnknown or any other value
  /// is refused and the cell is not edited (the error is reported).
  using TGetEditTypeEvent = std::function<TVTEditType(const QModelIndex& AIndex)>;
  /// Configures a new editor before it shows the cell (a combo's lists and drop-down
  /// rows, read-only, a drop-down button, ClearOnBackspace).
  using TPrepareEditorEvent = std::function<void(TVtEditorBase& AEditor, const QModelIndex& AIndex)>;

  explicit TqvEditLinkEh(QObject* AParent = nullptr);

  /// A hidden editor of that kind; another kind raises "Unsupported TVTEditorType: %d".
  static TVtEditorBase* CreateEdit(TVTEditType AEdType, QWidget* AParent);

  TGetEditTypeEvent OnGetEditType;
  TPrepareEditorEvent OnPrepareEditor;
  /// Losing the focus ends the edit (true) or cancels it (false).
  bool AutoAcceptEditChange = false;
  /// The editor keeps the cell's width instead of following its text.
  bool GridExtensions = false;
  /// The margin on each side of a cell's text.
  int TextMargin = 4;
  /// The narrowest editor.
  static constexpr int kMinEditWidth = 30;

  /// Ends the edit: a modified editor's value and text go to the model, then the editor
  /// closes (AHint: what the view does next, e.g. EditNextItem).
  void EndEdit(TVtEditorBase& AEditor, QAbstractItemDelegate::EndEditHint AHint = NoHint);
  /// Cancels the edit: the editor closes, the model is not changed.
  void CancelEdit(TVtEditorBase& AEditor);
  /// Sizes the editor again for its current text.
  void AdjustBounds(TVtEditorBase& AEditor);

  // ---- QStyledItemDelegate
  QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                        const QModelIndex& AIndex) const override;
  void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
  void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;
  void updateEditorGeometry(QWidget* AEditor, const QStyleOptionViewItem& AOption,
                            const QModelIndex& AIndex) const override;

 protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

 private:
  void SetBounds(TVtEditorBase& AEditor, QRect ARect) const;
};
