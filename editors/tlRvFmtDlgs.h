// The format dialogs of the rich-text editors: the character dialog (advanced; the
// standard one is the editor manager's font dialog), the paragraph dialog (standard and
// advanced, the advanced one with the paragraph's background, borders and page breaking)
// and the object properties of a picture or a table.
//
// A dialog shows what the selection holds: a field whose value differs between the
// selected runs or paragraphs shows blank (a box shows its third state). Only the fields
// the user changed are applied, to every run or paragraph of the selection, each
// keeping the rest of its own format, as one undo step.
// Main thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextImageFormat>
#include <QTextTableFormat>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QSpinBox;
class QTextEdit;
class QTextTable;

namespace tlRvFmt {

/// A colour button: shows its colour, picks another with the colour dialog. An invalid
/// colour is "none" (automatic text colour, no background).
class TColorButton : public QPushButton {
  Q_OBJECT
 public:
  TColorButton(QWidget* AParent, const QString& ANoneText);
  QColor Color() const { return FColor; }
  /// Sets the colour shown without counting as the user's change.
  void SetColor(const QColor& AColor);
  /// Whether the user picked a colour since SetColor.
  bool Changed() const { return FChanged; }
  /// The picker; tests put their own in (null restores the colour dialog).
  static void SetPicker(std::function<bool(QColor&)> APicker);

 private:
  void Pick();
  void Show();
  QColor FColor;
  QString FNoneText;
  bool FChanged = false;
};

/// The character dialog (advanced): family, size, bold, italic, underline, strike-out,
/// overline, text and background colour, vertical position, capitals and letter spacing.
class TRvCharDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TRvCharDialog(QWidget* AParent);
  /// Shows the formats of the selected runs (the caret's format without a selection).
  void Load(const QList<QTextCharFormat>& AFormats);
  /// AOwn with the fields the user changed.
  QTextCharFormat Apply(const QTextCharFormat& AOwn) const;
  /// Whether the user changed any field.
  bool AnyChange() const;

  QFontComboBox* cmbFamily = nullptr;
  QComboBox* cmbSize = nullptr;
  QCheckBox* chkBold = nullptr;
  QCheckBox* chkItalic = nullptr;
  QCheckBox* chkUnderline = nullptr;
  QCheckBox* chkStrikeOut = nullptr;
  QCheckBox* chkOverline = nullptr;
  TColorButton* btnColor = nullptr;
  TColorButton* btnBackColor = nullptr;
  QComboBox* cmbVAlign = nullptr;
  QComboBox* cmbCaps = nullptr;
  QDoubleSpinBox* speSpacing = nullptr;

 private:
  bool FFamilyChanged = false, FSizeChanged = false, FVAlignChanged = false, FCapsChanged = false,
       FSpacingChanged = false;
  QList<QCheckBox*> FBoxes;
  QList<Qt::CheckState> FLoaded;
};

/// The paragraph dialog: alignment, indents, spacing and line height; the advanced one
/// adds the background colour, the border (sides, width, colour, style and the space to
/// the text) and page breaking (a break before, lines kept together).
class TRvParaDialog : public QDialog {
  Q_OBJECT
 public:
  TRvParaDialog(QWidget* AParent, bool AAdvanced);
  /// Shows the formats of the selected paragraphs.
  void Load(const QList<QTextBlockFormat>& AFormats);
  void Load(const QTextBlockFormat& AFormat) { Load(QList<QTextBlockFormat>{AFormat}); }
  /// AOwn with the fields the user changed.
  QTextBlockFormat Apply(const QTextBlockFormat& AOwn) const;
  bool AnyChange() const;
  static constexpr double kMaxIndent = 2000;

  QComboBox* cbxAlign = nullptr;
  QDoubleSpinBox* speLeft = nullptr;
  QDoubleSpinBox* speRight = nullptr;
  QDoubleSpinBox* speFirst = nullptr;
  QDoubleSpinBox* speBefore = nullptr;
  QDoubleSpinBox* speAfter = nullptr;
  QDoubleSpinBox* speLine = nullptr;
  // Advanced only.
  TColorButton* btnBackColor = nullptr;
  QCheckBox* chkTop = nullptr;
  QCheckBox* chkBottom = nullptr;
  QCheckBox* chkLeft = nullptr;
  QCheckBox* chkRight = nullptr;
  QDoubleSpinBox* speBorderWidth = nullptr;
  TColorButton* btnBorderColor = nullptr;
  QComboBox* cmbBorderStyle = nullptr;
  QDoubleSpinBox* spePadding = nullptr;
  QCheckBox* chkPageBreak = nullptr;
  QCheckBox* chkKeepTogether = nullptr;

 private:
  QDoubleSpinBox* Spin(double AMin, double AMax);
  QList<QWidget*> FChanged;  // the fields the user changed
  bool FAlignChanged = false;
  QList<QCheckBox*> FBoxes;
  QList<Qt::CheckState> FLoaded;
};

/// The properties of a picture: its shown size and vertical alignment.
class TRvPictureDialog : public QDialog {
  Q_OBJECT
 public:
  TRvPictureDialog(QWidget* AParent, const QTextImageFormat& AFormat, const QSize& ANatural);
  QTextImageFormat Apply(const QTextImageFormat& AOwn) const;

  QSpinBox* speWidth = nullptr;
  QSpinBox* speHeight = nullptr;
  QCheckBox* chkKeepRatio = nullptr;
  QComboBox* cmbVAlign = nullptr;

 private:
  QSize FNatural;
};

/// The properties of a table: border, cell padding and spacing, width and alignment,
/// background colour.
class TRvTableDialog : public QDialog {
  Q_OBJECT
 public:
  TRvTableDialog(QWidget* AParent, const QTextTableFormat& AFormat);
  QTextTableFormat Apply(const QTextTableFormat& AOwn) const;

  QDoubleSpinBox* speBorder = nullptr;
  QDoubleSpinBox* spePadding = nullptr;
  QDoubleSpinBox* speSpacing = nullptr;
  QSpinBox* speWidth = nullptr;  // percent of the page; 0 as wide as its content
  QComboBox* cmbAlign = nullptr;
  TColorButton* btnBackColor = nullptr;
};

// ---- Applying (each one undo step; read-only editors are left alone).

/// The character formats of the selected runs, or the caret's format.
QList<QTextCharFormat> SelectedCharFormats(const QTextEdit* AEdit);
/// The block formats of the paragraphs the selection touches.
QList<QTextBlockFormat> SelectedBlockFormats(const QTextEdit* AEdit);
/// Gives every selected run (or the typing format) the format AChange makes of its own.
void ChangeRuns(QTextEdit* AEdit, const std::function<QTextCharFormat(const QTextCharFormat&)>& AChange);
/// Gives every paragraph the selection touches the format AChange makes of its own.
void ChangeBlocks(QTextEdit* AEdit, const std::function<QTextBlockFormat(const QTextBlockFormat&)>& AChange);
/// The standard character dialog's result: the fields of ANew that differ from AOld
/// (family, size, bold, italic, underline, strike-out) put on AOwn.
QTextCharFormat ApplyFontChanges(const QTextCharFormat& AOwn, const QFont& AOld, const QFont& ANew);

/// Paragraph borders of the "Para" bar: ASides on the selected paragraphs (their other
/// border values kept, thin black solid for those without one); 0 removes them.
void SetParaBorderSides(QTextEdit* AEdit, int ASides);
/// Cell borders of the "Table" bar, for the selected cells (the caret's cell without a
/// cell selection). A table's own border is first moved onto its cells' sides (Qt would
/// draw it around every cell whatever they say), so the table then has none.
enum TCellBorders { cbAll, cbOutside, cbInside, cbTop, cbBottom, cbLeft, cbRight, cbNone };
void SetCellBorders(QTextEdit* AEdit, TCellBorders AWhich, double AWidth = 1, const QColor& AColor = Qt::black);

/// The picture at the caret (the one selected, or the one just before or after the
/// caret): true with its position.
bool PictureAtCaret(const QTextEdit* AEdit, int& APos, QTextImageFormat& AFormat);
/// Replaces the format of the picture at APos.
void SetPictureFormat(QTextEdit* AEdit, int APos, const QTextImageFormat& AFormat);
/// Replaces the format of ATable.
void SetTableFormat(QTextEdit* AEdit, QTextTable* ATable, const QTextTableFormat& AFormat);

}  // namespace tlRvFmt

namespace tlRvFmt {

// ---- The commands behind the frame's actions (each beeps without an editor that may
// change, and applies nothing when the dialog is cancelled or nothing was changed).
/// The dialogs' run: tests put their own in (null restores exec()).
void SetDialogRun(std::function<bool(QDialog&)> ARun);
/// The standard character dialog's ask (the editor manager's font dialog); tests put
/// their own in (null restores it).
void SetFontAsk(std::function<bool(QFont&)> AAsk);
/// The standard character dialog: the fields the user changed go on every run.
void FontExecute(QTextEdit* AEdit, QWidget* AParent);
/// The advanced character dialog.
void FontExExecute(QTextEdit* AEdit, QWidget* AParent);
/// The paragraph dialog, standard or advanced.
void ParagraphExecute(QTextEdit* AEdit, QWidget* AParent, bool AAdvanced);
/// The properties of the picture at the caret, else of the table at the caret; a beep
/// without either.
void ObjectPropsExecute(QTextEdit* AEdit, QWidget* AParent);

}  // namespace tlRvFmt
