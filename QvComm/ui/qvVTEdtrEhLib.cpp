/*
 * Edits tree cells in place: the delegate builds one of four editors for a cell, loads it, keeps
 * it sized and hands its value back to the model. createEditor fills in the link, the index and
 * the multi-line state; updateEditorGeometry records the cell rectangle and alignment that
 * AdjustBounds and SetBounds work from later. setEditorData and setModelData move the value in and
 * out, both governed by the modified mark. Keys and focus loss pass through eventFilter into
 * EndEdit or CancelEdit, which set FStopping; nothing resets it, so an editor object serves a
 * single edit.
 */
#include "ui/qvVTEdtrEhLib.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>

namespace {

/// The arrow of a drop-down button, drawn by the style.
QIcon DropDownIcon(const QWidget* AWidget) {
  return AWidget->style()->standardIcon(QStyle::SP_ArrowDown, nullptr, AWidget);
}

bool IsEnterKey(int AKey) { return AKey == Qt::Key_Return || AKey == Qt::Key_Enter; }

}  // namespace

// ---------------------------------------------------------------- TVtTextEdit

TVtTextEdit::TVtTextEdit(QWidget* AParent) : QLineEdit(AParent) {
  setFrame(true);
  setToolTip(QString());
}

// The typed value is ignored: this editor's own Value() is its text too.
void TVtTextEdit::SetCellValue(const QVariant&, const QString& AText) {
  setText(AText);  // clears the modified mark
  selectAll();
}

// With an "x" of 7 pixels and a size hint of 135, the part that is not text is 135 - 119 = 16
// pixels, so a text of 60 pixels needs 76.
int TVtTextEdit::NeededWidth(int ATextWidth) const {
  // The size hint is 17 "x" wide plus the frame, the margins and the action buttons.
  return ATextWidth + sizeHint().width() - fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17;
}

void TVtTextEdit::SetDropDown(std::function<void(TVtTextEdit&)> AOnDropDown) {
  FOnDropDown = std::move(AOnDropDown);
  if (!FOnDropDown) {
    delete FDropDownAction;
    FDropDownAction = nullptr;
    return;
  }
  // A second call replaces just the function. The existing button stays, and because it goes
  // through DropDown(), its next click runs the new one.
  if (FDropDownAction) return;
  FDropDownAction = addAction(DropDownIcon(this), QLineEdit::TrailingPosition);
  FDropDownAction->setObjectName(QStringLiteral("actDropDown"));
  connect(FDropDownAction, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { DropDown(); }); });
}

void TVtTextEdit::DropDown() {
  if (FOnDropDown) FOnDropDown(*this);
}

// setText() clears the modified mark, so the mark is set after it; otherwise setModelData would
// skip the choice. An editor made by CreateEdit alone has no link, and then the text changes
// without ending an edit.
void TVtTextEdit::AcceptChoice(const QString& AText) {
  setText(AText);
  setModified(true);
  if (Link()) Link()->EndEdit(*this);
}

void TVtTextEdit::keyPressEvent(QKeyEvent* AEvent) {
  // clear() also works on a read-only edit, where the base class would ignore the key. The mark is
  // what gets the empty value written to the model.
  if (ClearOnBackspace && AEvent->key() == Qt::Key_Backspace && AEvent->modifiers() == Qt::NoModifier) {
    clear();
    setModified(true);
    AEvent->accept();
    return;
  }
  // Tested before the plain Down key below, which would otherwise take Alt+Down as a cursor move.
  if (FOnDropDown && AEvent->key() == Qt::Key_Down && (AEvent->modifiers() & Qt::AltModifier)) {
    AEvent->accept();
    DropDown();
    return;
  }
  // A single-line cell has no lines to move between: Up and Down move the cursor.
  const bool up = AEvent->key() == Qt::Key_Up;
  if ((up || AEvent->key() == Qt::Key_Down) && !MultiLineCell()) {
    // With Shift held the move extends the selection, as it does for Left and Right.
    const bool mark = AEvent->modifiers() & Qt::ShiftModifier;
    up ? cursorBackward(mark) : cursorForward(mark);
    AEvent->accept();
    return;
  }
  QLineEdit::keyPressEvent(AEvent);
}

// ---------------------------------------------------------------- TVtNumberEdit

TVtNumberEdit::TVtNumberEdit(QWidget* AParent) : QDoubleSpinBox(AParent) {
  setDecimals(0);
  // Whole numbers up to 1e15 are exact in a double and fit in 64 bits, so Value() can cast them
  // without loss.
  setRange(-1e15, 1e15);
  setToolTip(QString());
  // With Qt's default keyboard tracking the signal also comes while digits are being typed, so the
  // mark is set before the edit ends.
  connect(this, &QDoubleSpinBox::valueChanged, this, [this] { FModified = true; });
}

QVariant TVtNumberEdit::Value() const {
  // The spin box has already rounded its value to the decimals, so the cast drops no fraction:
  // 12.7 set with 0 decimals is held, and returned, as 13.
  if (decimals() == 0) return static_cast<qlonglong>(value());
  return value();
}

// The text is parsed when the model gives no typed value; a typed value that does not convert is
// not retried as text. What cannot be read as a number shows as 0. The blocker keeps valueChanged
// from reaching listeners while the cell is loaded.
void TVtNumberEdit::SetCellValue(const QVariant& AValue, const QString& AText) {
  const QSignalBlocker block(this);
  bool ok = false;
  const double v = AValue.isValid() ? AValue.toDouble(&ok) : AText.trimmed().toDouble(&ok);
  setValue(ok ? v : 0);
  FModified = false;
  selectAll();
}

int TVtNumberEdit::NeededWidth(int ATextWidth) const { return std::max(ATextWidth, sizeHint().width()); }

// ---------------------------------------------------------------- TVtDateTimeEdit

TVtDateTimeEdit::TVtDateTimeEdit(QWidget* AParent) : QDateTimeEdit(AParent) {
  setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  setToolTip(QString());
  connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] { FModified = true; });
}

void TVtDateTimeEdit::SetCellValue(const QVariant& AValue, const QString& AText) {
  const QSignalBlocker block(this);
  QDateTime v = AValue.isValid() ? AValue.toDateTime() : QDateTime::fromString(AText.trimmed(), displayFormat());
  // An empty or unreadable cell starts at the current time. As the mark is then cleared, leaving
  // the editor untouched does not write that time to the model.
  setDateTime(v.isValid() ? v : QDateTime::currentDateTime());
  FModified = false;
  selectAll();
}

int TVtDateTimeEdit::NeededWidth(int ATextWidth) const { return std::max(ATextWidth, sizeHint().width()); }

// ---------------------------------------------------------------- TVtComboBox

TVtComboBox::TVtComboBox(QWidget* AParent) : TDBComboBoxEh(AParent) {
  setToolTip(QString());
  connect(this, &QComboBox::currentIndexChanged, this, [this] { FModified = true; });
}

QVariant TVtComboBox::Value() const { return TDBComboBoxEh::Value().ToQVariant(); }

void TVtComboBox::SetCellValue(const QVariant& AValue, const QString& AText) {
  const QSignalBlocker block(this);
  MapListsChanged();
  if (AValue.isValid()) {
    SetValue(TVariant::FromQVariant(AValue));
  } else {
    // A text that is not in the list gives index -1. An editable combo then still shows it as free
    // text, while a fixed list shows no choice.
    setCurrentIndex(findText(AText));
    if (isEditable() && currentIndex() < 0) setEditText(AText);
  }
  FModified = false;
  SelectAll();
}

void TVtComboBox::SelectAll() {
  if (isEditable() && lineEdit()) lineEdit()->selectAll();
}

int TVtComboBox::NeededWidth(int ATextWidth) const { return std::max(ATextWidth, minimumSizeHint().width()); }

// ---------------------------------------------------------------- TqvEditLinkEh

TqvEditLinkEh::TqvEditLinkEh(QObject* AParent) : QStyledItemDelegate(AParent) {}

TVtEditorBase* TqvEditLinkEh::CreateEdit(TVTEditType AEdType, QWidget* AParent) {
  TVtEditorBase* ed = nullptr;
  switch (AEdType) {
    case etTextEditor:
      ed = new TVtTextEdit(AParent);
      break;
    case etNumEditor:
      ed = new TVtNumberEdit(AParent);
      break;
    case etDateTimeEditor:
      ed = new TVtDateTimeEdit(AParent);
      break;
    case etComboEditor:
      ed = new TVtComboBox(AParent);
      break;
    default:
      qvExc::RaiseExc(QStringLiteral("Unsupported TVTEditorType: %d"), {static_cast<int>(AEdType)});
  }
  // Each case above has set ed, and the default case raises, so ed is not null here.
  ed->Widget()->hide();
  return ed;
}

QWidget* TqvEditLinkEh::createEditor(QWidget* AParent, const QStyleOptionViewItem&, const QModelIndex& AIndex) const {
  TVtEditorBase* ed = nullptr;
  // Called by the view: a refused kind or a failing preparation is reported, and the
  // cell is simply not edited.
  qvExcBoundary::RunGuarded([&] {
    // The editor is owned by the unique_ptr until everything has succeeded. If OnPrepareEditor
    // throws, it is destroyed, although AParent is already its parent, and ed stays null. Link,
    // index and multi-line state are set first so that the handler can use them.
    const TVTEditType type = OnGetEditType ? OnGetEditType(AIndex) : etTextEditor;
    std::unique_ptr<TVtEditorBase> made(CreateEdit(type, AParent));
    made->FLink = const_cast<TqvEditLinkEh*>(this);
    made->FIndex = AIndex;
    made->FMultiLine = AIndex.data(qvMultiLineRole).toBool();
    if (OnPrepareEditor) OnPrepareEditor(*made, AIndex);
    ed = made.release();
  });
  if (!ed) return nullptr;
  QWidget* w = ed->Widget();
  // The lambda holds a bare pointer to the editor. Passing w as the context of each connection
  // ends them together with the widget.
  auto adjust = [this, ed] { const_cast<TqvEditLinkEh*>(this)->AdjustBounds(*ed); };
  if (auto* te = qobject_cast<QLineEdit*>(w)) connect(te, &QLineEdit::textChanged, w, adjust);
  if (auto* cb = qobject_cast<QComboBox*>(w)) connect(cb, &QComboBox::currentTextChanged, w, adjust);
  if (auto* sb = qobject_cast<QAbstractSpinBox*>(w)) connect(sb, &QAbstractSpinBox::editingFinished, w, adjust);
  return w;
}

void TqvEditLinkEh::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const {
  auto* ed = dynamic_cast<TVtEditorBase*>(AEditor);
  if (!ed) return QStyledItemDelegate::setEditorData(AEditor, AIndex);
  // A value the user is typing is not overwritten when the row repaints.
  if (ed->Modified()) return;
  ed->SetCellValue(AIndex.data(qvEditValueRole), AIndex.data(Qt::EditRole).toString());
}

void TqvEditLinkEh::setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const {
  auto* ed = dynamic_cast<TVtEditorBase*>(AEditor);
  if (!ed) return QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
  // An untouched editor writes nothing, so substitutes such as the current time or 0 for an empty
  // cell stay out of the model.
  if (!ed->Modified()) return;
  // One call: the model sees the typed value and the text of the same edit together.
  QMap<int, QVariant> roles;
  roles.insert(qvEditValueRole, ed->Value());
  roles.insert(Qt::EditRole, ed->Text());
  AModel->setItemData(AIndex, roles);
  // Cleared after the write: should the write make the view refresh the editor, setEditorData
  // still sees the mark and leaves the text alone. A repeated commit then does nothing.
  ed->SetModified(false);
}

void TqvEditLinkEh::updateEditorGeometry(QWidget* AEditor, const QStyleOptionViewItem& AOption,
                                         const QModelIndex& AIndex) const {
  auto* ed = dynamic_cast<TVtEditorBase*>(AEditor);
  if (!ed) return QStyledItemDelegate::updateEditorGeometry(AEditor, AOption, AIndex);
  QStyleOptionViewItem opt = AOption;
  initStyleOption(&opt, AIndex);
  ed->FCellRect = opt.rect;
  Qt::Alignment align = opt.displayAlignment & Qt::AlignHorizontal_Mask;
  // The alignment is kept as a side on the screen: in a right-to-left layout, AlignLeft becomes
  // AlignRight. The sizing code then needs to test only AlignRight.
  if (opt.direction == Qt::RightToLeft) align = QStyle::visualAlignment(Qt::RightToLeft, align);
  ed->FAlignment = align;
  const_cast<TqvEditLinkEh*>(this)->AdjustBounds(*ed);
}

// Starts from the stored cell rectangle each time, not from the editor's present one, so the
// editor also shrinks when text is deleted. A text of 52 pixels with TextMargin 4 asks NeededWidth
// for 60. If the answer is 76 and the cell's right edge is 199, a right-aligned editor starts at
// 199 - 76 + 1 = 124; other alignments keep the left edge and grow to the right.
void TqvEditLinkEh::AdjustBounds(TVtEditorBase& AEditor) {
  if (AEditor.FStopping) return;
  QRect r = AEditor.FCellRect;
  if (!GridExtensions && !AEditor.FMultiLine) {
    QWidget* w = AEditor.Widget();
    const int width = AEditor.NeededWidth(w->fontMetrics().horizontalAdvance(AEditor.Text()) + 2 * TextMargin);
    if (AEditor.FAlignment & Qt::AlignRight)
      r.setLeft(r.right() - width + 1);
    else
      r.setWidth(width);
  }
  SetBounds(AEditor, r);
}

void TqvEditLinkEh::SetBounds(TVtEditorBase& AEditor, QRect ARect) const {
  if (AEditor.FStopping) return;
  QWidget* w = AEditor.Widget();
  if (ARect.left() < 0) ARect.setLeft(0);
  // A right-aligned cell from -20 to 10 is first cut to 0..10, then widened leftwards to -19..10,
  // and finally moved to 0..29.
  if (ARect.width() < kMinEditWidth) {
    if (AEditor.FAlignment & Qt::AlignRight)
      ARect.setLeft(ARect.right() - kMinEditWidth + 1);
    else
      ARect.setWidth(kMinEditWidth);
  }
  // A right-aligned cell at the left edge has no room to widen into: the editor
  // starts at the edge and keeps its width.
  if (ARect.left() < 0) ARect.moveLeft(0);
  const QWidget* viewport = w->parentWidget();
  // The viewport limit comes last and so wins over the minimum width: at left 185 in a viewport of
  // 200 pixels the editor gets 15.
  if (viewport && ARect.right() >= viewport->width()) ARect.setRight(viewport->width() - 1);
  const bool shrinks = ARect.width() < w->width();
  w->setGeometry(ARect);
  // The cell under a shrinking editor shows again.
  if (shrinks && viewport) const_cast<QWidget*>(viewport)->update();
}

// FStopping is set before the signals because closing the editor takes its focus away, and that
// event would otherwise end the edit a second time. The commit comes before the close, while the
// editor still holds its value.
void TqvEditLinkEh::EndEdit(TVtEditorBase& AEditor, QAbstractItemDelegate::EndEditHint AHint) {
  if (AEditor.FStopping) return;
  AEditor.FStopping = true;
  QWidget* w = AEditor.Widget();
  Q_EMIT commitData(w);
  Q_EMIT closeEditor(w, AHint);
}

void TqvEditLinkEh::CancelEdit(TVtEditorBase& AEditor) {
  if (AEditor.FStopping) return;
  AEditor.FStopping = true;
  Q_EMIT closeEditor(AEditor.Widget(), RevertModelCache);
}

bool TqvEditLinkEh::eventFilter(QObject* AObject, QEvent* AEvent) {
  auto* w = qobject_cast<QWidget*>(AObject);
  auto* ed = dynamic_cast<TVtEditorBase*>(w);
  if (!ed) return QStyledItemDelegate::eventFilter(AObject, AEvent);
  switch (AEvent->type()) {
    case QEvent::ShortcutOverride: {
      // Keys the edit handles itself must not trigger the window's shortcuts.
      auto* ke = static_cast<QKeyEvent*>(AEvent);
      // Accepting the override makes Qt deliver the key as a normal KeyPress, which the next case
      // handles.
      if (ke->matches(QKeySequence::SelectAll) || ke->key() == Qt::Key_Escape) {
        ke->accept();
        return true;
      }
      return false;
    }
    // No path here falls back to the base filter, whose own Tab, Enter and Esc handling would
    // close the editor without setting FStopping. Returning false passes the key to the editor.
    case QEvent::KeyPress: {
      if (ed->FStopping) return true;
      auto* ke = static_cast<QKeyEvent*>(AEvent);
      if (ke->key() == Qt::Key_Tab && !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        EndEdit(*ed, EditNextItem);
        return true;
      }
      if (IsEnterKey(ke->key())) {
        // On a multi-line cell plain Enter belongs to the editor; Ctrl+Enter ends the edit.
        if (ed->FMultiLine && !(ke->modifiers() & Qt::ControlModifier)) return false;
        EndEdit(*ed);
        return true;
      }
      if (ke->key() == Qt::Key_Escape) {
        CancelEdit(*ed);
        return true;
      }
      if (ke->matches(QKeySequence::SelectAll)) {
        ed->SelectAll();
        return true;
      }
      return false;
    }
    case QEvent::FocusOut: {
      if (ed->FStopping) return false;
      // A popup of the editor (a combo's list, a drop-down) takes the focus only for a
      // while; so does a child of the editor.
      auto* fe = static_cast<QFocusEvent*>(AEvent);
      if (fe->reason() == Qt::PopupFocusReason || QApplication::activePopupWidget()) return false;
      // Walks up from the widget that has the focus now; meeting the editor means that the focus
      // only moved to one of its children.
      for (QWidget* f = QApplication::focusWidget(); f; f = f->parentWidget())
        if (f == w) return false;
      if (AutoAcceptEditChange)
        EndEdit(*ed);
      else
        CancelEdit(*ed);
      // False even after the edit has ended, so that the widget still handles its own focus loss.
      return false;
    }
    default:
      return QStyledItemDelegate::eventFilter(AObject, AEvent);
  }
}
