/*
 * Connects editors, combo boxes and grids with memory tables, SQL requests and stored pick lists.
 * A field binding sits as a child on its editor: table changes flow into the editor silently,
 * edits set a flag, and the flagged value is written back on request. Key and text lists are kept
 * in parallel and changed inside a wrapper that detaches a bound combo box, then refills the
 * widget. Reading and writing a control is dispatched by widget class, and input checks build on
 * that reading and leave by throwing EAbort. Derived widget classes must be tested before their
 * bases.
 */
#include "ui/qvEhLib.h"

#include "base/qvExc.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvCommUtils.h"
#include "values/qvDynVars.h"
#include "values/qvStrings.h"
#include "values/qvUniStr.h"
#include "ui/qvVCLUtils.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringListModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QScopeGuard>

#include <algorithm>
#include <optional>

namespace {

// Shared by InitMruItemsOfPickList and AddMRUItemToPickList, so a loaded list and an updated one
// have the same limit.
constexpr int KMruMax = 12;

// Splitting an empty string would give one empty name; the test makes it an empty list, which then
// matches an empty list of controls. "A;B" gives two names.
QStringList SplitNames(const QString& ANames) {
  return ANames.isEmpty() ? QStringList() : ANames.split(QLatin1Char(';'));
}

// Blocks the signals of the control (and of a radio group's buttons) for one scope;
// restored by the destructors, also when setting fails.
struct TSilencer {
  // The button group is a QObject of its own: blocking the radio box alone would still let
  // buttonToggled reach those who listen to the group.
  TSilencer(QWidget* AControl, bool ASilent) {
    if (!ASilent) return;
    FControl.emplace(AControl);
    if (auto* rg = qobject_cast<TDBRadioGroupEh*>(AControl)) FButtons.emplace(rg->Buttons());
  }
  std::optional<QSignalBlocker> FControl;
  std::optional<QSignalBlocker> FButtons;
};

// The delegate of a grid column with key/text pairs: the cell shows the text of its key
// and is edited with a drop-down of the texts, which gives the model the chosen key.
class TKeyTextDelegate : public QStyledItemDelegate {
 public:
  // The delegate keeps a plain pointer to its column. The column creates it with itself as parent,
  // so the delegate does not outlive it.
  TKeyTextDelegate(TDBGridColumnEh* AColumn, QObject* AParent) : QStyledItemDelegate(AParent), FColumn(AColumn) {}
  QString displayText(const QVariant& AValue, const QLocale& ALocale) const override {
    // Without keys the column behaves like an ordinary one; the other overrides make the same
    // test, so that editor and cell agree.
    if (FColumn->KeyList().isEmpty()) return QStyledItemDelegate::displayText(AValue, ALocale);
    return FColumn->TextOfKey(TVariant::FromQVariant(AValue));
  }
  QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                        const QModelIndex& AIndex) const override {
    if (FColumn->KeyList().isEmpty()) return QStyledItemDelegate::createEditor(AParent, AOption, AIndex);
    auto* cb = new QComboBox(AParent);
    // Texts beyond the last key are not offered, since choosing one could store nothing: three
    // texts with two keys show the first two.
    cb->addItems(FColumn->PickList().mid(0, FColumn->KeyList().size()));
    if (FColumn->DropDownRows > 0) cb->setMaxVisibleItems(FColumn->DropDownRows);
    return cb;
  }
  void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override {
    auto* cb = qobject_cast<QComboBox*>(AEditor);
    if (!cb || FColumn->KeyList().isEmpty()) return QStyledItemDelegate::setEditorData(AEditor, AIndex);
    const TVariant v = TVariant::FromQVariant(AIndex.data(Qt::EditRole));
    // A blank value, or a key not in the list (indexOf gives -1), leaves the drop-down without a
    // selection.
    cb->setCurrentIndex(v.IsNullOrEmpty() ? -1 : static_cast<int>(FColumn->KeyList().indexOf(v.AsString())));
  }
  void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override {
    auto* cb = qobject_cast<QComboBox*>(AEditor);
    if (!cb || FColumn->KeyList().isEmpty()) return QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
    const int i = cb->currentIndex();
    // With no row selected the model is left as it was, so opening and closing the editor on an
    // unknown key does not erase it.
    if (i >= 0 && i < FColumn->KeyList().size()) AModel->setData(AIndex, FColumn->KeyList().at(i), Qt::EditRole);
  }

 private:
  TDBGridColumnEh* FColumn;
};

// The edit's change signal, by class, so a binding notices edits.
void ConnectChanged(QWidget* AEditor, const std::function<void()>& AProc, QObject* AContext) {
  // textEdited reports typing but not setText, unlike the signals below, which also fire when code
  // sets the value. The binding therefore filters with its FUpdating flag.
  if (auto* e = qobject_cast<QLineEdit*>(AEditor)) {
    QObject::connect(e, &QLineEdit::textEdited, AContext, AProc);
  } else if (auto* cb = qobject_cast<QComboBox*>(AEditor)) {
    QObject::connect(cb, &QComboBox::currentIndexChanged, AContext, AProc);
    // Typing into an editable combo box need not change the current index, so the text signal is
    // needed as well.
    QObject::connect(cb, &QComboBox::editTextChanged, AContext, AProc);
  } else if (auto* ck = qobject_cast<QCheckBox*>(AEditor)) {
    QObject::connect(ck, &QCheckBox::toggled, AContext, AProc);
  } else if (auto* rg = qobject_cast<TDBRadioGroupEh*>(AEditor)) {
    QObject::connect(rg, &TDBRadioGroupEh::valueChanged, AContext, AProc);
  } else if (auto* dt = qobject_cast<QDateTimeEdit*>(AEditor)) {
    QObject::connect(dt, &QDateTimeEdit::dateTimeChanged, AContext, AProc);
  } else if (auto* sb = qobject_cast<QSpinBox*>(AEditor)) {
    QObject::connect(sb, &QSpinBox::valueChanged, AContext, AProc);
  } else if (auto* ds = qobject_cast<QDoubleSpinBox*>(AEditor)) {
    QObject::connect(ds, &QDoubleSpinBox::valueChanged, AContext, AProc);
  } else if (auto* pe = qobject_cast<QPlainTextEdit*>(AEditor)) {
    QObject::connect(pe, &QPlainTextEdit::textChanged, AContext, AProc);
  }
}

}  // namespace

// ---------------------------------------------------------------- TDBComboBoxEh

TDBComboBoxEh::TDBComboBoxEh(QWidget* AParent) : QComboBox(AParent) {}

void TDBComboBoxEh::MapListsChanged() {
  // Read before clear(), which drops the current row; SetValue then looks the value up again among
  // the new entries.
  const TVariant keep = Value();
  // Clearing and refilling would otherwise report several index changes to listeners, though no
  // user chose anything.
  const QSignalBlocker block(this);
  clear();
  for (int i = 0; i < Items.size(); ++i) {
    addItem(Items.at(i), i < KeyItems.size() ? QVariant(KeyItems.at(i)) : QVariant());
  }
  SetValue(keep);
}

// In a keyed box the row number selects the key, and a row without a key counts as Null. Otherwise
// the shown text is the value, with an empty text as Null.
TVariant TDBComboBoxEh::Value() const {
  if (KeyBased()) {
    const int i = currentIndex();
    if (i < 0 || i >= KeyItems.size()) return TVariant::Null();
    return KeyItems.at(i);
  }
  const QString t = currentText();
  return t.isEmpty() ? TVariant::Null() : TVariant(t);
}

void TDBComboBoxEh::SetValue(const TVariant& AValue) {
  if (AValue.IsNullOrEmpty()) {
    setCurrentIndex(-1);
    if (isEditable()) setEditText(QString());
    return;
  }
  const QString s = AValue.AsString();
  if (KeyBased()) {
    // An unknown key gives -1 and so shows no selection.
    setCurrentIndex(static_cast<int>(KeyItems.indexOf(s)));
    return;
  }
  const int i = findText(s);
  setCurrentIndex(i);
  // An editable box shows the text even when the list lacks it; the line above has then cleared
  // the selection.
  if (isEditable()) setEditText(s);
}

// ---------------------------------------------------------------- TDBRadioGroupEh

TDBRadioGroupEh::TDBRadioGroupEh(QWidget* AParent) : QGroupBox(AParent), FButtons(new QButtonGroup(this)) {
  new QVBoxLayout(this);
  connect(FButtons, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool AChecked) {
    // A new choice toggles two buttons, the old one off and the new one on. Reacting to the
    // checked one alone gives one valueChanged per choice, and none when all are unchecked.
    if (AChecked) Q_EMIT valueChanged();
  });
}

void TDBRadioGroupEh::SetItems(const QStringList& AItems) {
  // A copy of the list is walked, because removing a button changes the group's own list.
  const QList<QAbstractButton*> old = FButtons->buttons();
  for (QAbstractButton* b : old) {
    FButtons->removeButton(b);
    delete b;
  }
  for (const QString& t : AItems) {
    auto* b = new QRadioButton(t, this);
    layout()->addWidget(b);
    FButtons->addButton(b);
  }
}

QString TDBRadioGroupEh::Value() const {
  QAbstractButton* b = FButtons->checkedButton();
  return b ? b->text() : QString();
}

void TDBRadioGroupEh::SetValue(const QString& AText) {
  // The first button with that text wins when texts repeat. The comparison is exact, including
  // case.
  for (QAbstractButton* b : FButtons->buttons()) {
    if (b->text() == AText) {
      b->setChecked(true);
      return;
    }
  }
  // None of that text: uncheck all (an exclusive group keeps one checked otherwise).
  FButtons->setExclusive(false);
  // The selection can be emptied only while the group is not exclusive; the next line restores the
  // rule for later clicks.
  for (QAbstractButton* b : FButtons->buttons()) b->setChecked(false);
  FButtons->setExclusive(true);
}

// ---------------------------------------------------------------- grid

TDBGridColumnEh::TDBGridColumnEh(TDBGridEh* AGrid, QString AFieldName)
    : FGrid(AGrid), FFieldName(std::move(AFieldName)), FDelegate(new TKeyTextDelegate(this, this)) {}

// Looked up anew on each call, so the result follows the grid's current table; null without a
// table or without such a field.
TField* TDBGridColumnEh::Field() const {
  TMemTableEh* t = FGrid->DataSet();
  return t ? t->FindField(FFieldName) : nullptr;
}

void TDBGridColumnEh::MapListsChanged() { FGrid->viewport()->update(); }

QString TDBGridColumnEh::TextOfKey(const TVariant& AValue) const {
  if (AValue.IsNullOrEmpty()) return {};
  const QString s = AValue.AsString();
  const qsizetype i = FKeyList.indexOf(s);
  // An unknown key shows as itself when the column has no keys, else as nothing. A known key
  // without a text is also blank: keys "1", "2" with the single text "Yes" show "Yes" for "1" and
  // nothing for "2".
  if (i < 0) return FKeyList.isEmpty() ? s : QString();
  return i < FPickList.size() ? FPickList.at(i) : QString();
}

TDBGridEh::TDBGridEh(QWidget* AParent) : QTableView(AParent), FModel(new TqvMemTableModel(nullptr, this)) {
  setModel(FModel);
  // The model's columns are the visible fields of the open table: they change when the
  // table is set, opened or closed and when a field is shown or hidden.
  connect(FModel, &QAbstractItemModel::modelReset, this, &TDBGridEh::PlaceDelegates);
  connect(FModel, &QAbstractItemModel::columnsInserted, this, &TDBGridEh::PlaceDelegates);
  connect(FModel, &QAbstractItemModel::columnsRemoved, this, &TDBGridEh::PlaceDelegates);
  connect(FModel, &QAbstractItemModel::columnsMoved, this, &TDBGridEh::PlaceDelegates);
}

TDBGridEh::~TDBGridEh() = default;

void TDBGridEh::SetDataSet(TMemTableEh* ATable) { FModel->SetTable(ATable); }

TMemTableEh* TDBGridEh::DataSet() const { return FModel->Table(); }

TDBGridColumnEh& TDBGridEh::AddColumn(const QString& AFieldName) {
  FColumns.push_back(std::make_unique<TDBGridColumnEh>(this, AFieldName));
  TDBGridColumnEh& col = *FColumns.back();
  // The table may already be set, in which case no model signal would come to place the new
  // column's delegate.
  PlaceDelegates();
  return col;
}

void TDBGridEh::PlaceDelegates() {
  // Each column's delegate goes to the model column that shows its field now, found by
  // name; model columns of no grid column keep the grid's own delegate.
  for (const int c : FDelegateColumns) setItemDelegateForColumn(c, nullptr);
  FDelegateColumns.clear();
  for (const auto& col : FColumns) {
    const int mc = ModelColumnOf(col->FieldName());
    // A field that is hidden or absent now has no model column; its delegate is placed again when
    // a model signal reports the change.
    if (mc < 0) continue;
    setItemDelegateForColumn(mc, col->Delegate());
    FDelegateColumns.push_back(mc);
  }
}

int TDBGridEh::ModelColumnOf(const QString& AFieldName) const {
  for (int c = 0; c < FModel->columnCount(); ++c) {
    const TField* f = FModel->ColumnField(c);
    if (f && f->FieldName().compare(AFieldName, Qt::CaseInsensitive) == 0) return c;
  }
  return -1;
}

// The view may know its editor by index; failing that, the focused widget is tried. Either one
// counts only if it lies inside the viewport, so focus elsewhere in the window gives null.
QWidget* TDBGridEh::OpenEditor() const {
  if (state() != QAbstractItemView::EditingState) return nullptr;
  QWidget* ed = indexWidget(currentIndex());
  if (!ed) ed = QApplication::focusWidget();
  return ed && qvVCLUtils::IsAscendantOf(viewport(), ed) ? ed : nullptr;
}

void TDBGridEh::CommitEditor() {
  if (QWidget* ed = OpenEditor()) Q_EMIT itemDelegateForIndex(currentIndex())->commitData(ed);
}

// The commit must come before the close, as closing removes the editor that holds the typed value.
// NoHint keeps the view from moving on to another cell.
void TDBGridEh::CloseEditor() {
  QWidget* ed = OpenEditor();
  if (!ed) return;
  QAbstractItemDelegate* d = itemDelegateForIndex(currentIndex());
  Q_EMIT d->commitData(ed);
  Q_EMIT d->closeEditor(ed, QAbstractItemDelegate::NoHint);
}

// ---------------------------------------------------------------- TqvFieldBinding

TqvFieldBinding::TqvFieldBinding(QWidget* AEditor, TMemTableEh* ATable, const QString& AFieldName)
    : QObject(AEditor), FEditor(AEditor), FFieldName(AFieldName) {
  // SetEditCaption reads this property to find the field of a control.
  AEditor->setProperty("DataField", AFieldName);
  ConnectChanged(AEditor, [this] {
    // Changes made by UpdateEditor are not edits and must not mark the binding as modified.
    if (!FUpdating) FModified = true;
  }, this);
  SetDataSet(ATable);
  UpdateEditor();
}

TqvFieldBinding::~TqvFieldBinding() { SetDataSet(nullptr); }

// Looks at direct children alone and returns the first binding, or null when the control has none.
TqvFieldBinding* TqvFieldBinding::Of(const QWidget* AEditor) {
  if (!AEditor) return nullptr;
  for (QObject* c : AEditor->children()) {
    if (auto* b = dynamic_cast<TqvFieldBinding*>(c)) return b;
  }
  return nullptr;
}

// Writes only after an edit, so merely showing a value does not put the table into editing. If
// reading or storing raises, FModified stays true and the value can be written by a later call.
void TqvFieldBinding::UpdateData() {
  TMemTableEh* t = DataSet();
  if (!FModified || !t) return;
  TDataSetHelper h(*t);
  // Taken before SafeEdit, so that nothing the table does on entering editing can change what is
  // written.
  const TVariant v = TqvEhLib::GetEditValue(FEditor);
  // While the field is being set, change notices that come back to UpdateEditor return at once and
  // leave the editor alone.
  FUpdating = true;
  const auto restore = qScopeGuard([this] { FUpdating = false; });
  h.SafeEdit();
  h.FN(FFieldName).SetAsVariant(v);
  FModified = false;
}

void TqvFieldBinding::UpdateEditor() {
  if (FUpdating) return;
  TMemTableEh* t = DataSet();
  // A closed table, a missing field and a table without a current record all show as blank.
  TField* f = t && t->Active() ? t->FindField(FFieldName) : nullptr;
  FUpdating = true;
  const auto restore = qScopeGuard([this] { FUpdating = false; });
  TqvEhLib::SetEditValue(FEditor, f && t->CurrentRecord() ? f->AsVariant() : TVariant::Null(), true);
  // The editor now shows the table's value; an edit not yet written has been replaced and must not
  // be written later.
  FModified = false;
}

void TqvFieldBinding::RecordChanged(TField* AField) {
  // A null field stands for a change of the whole record; otherwise just the bound field refreshes
  // the editor.
  if (!AField || AField->FieldName().compare(FFieldName, Qt::CaseInsensitive) == 0) UpdateEditor();
}

// ---------------------------------------------------------------- TqvEhLib

TVariant TqvEhLib::GetEditValue(QWidget* AControl) {
  if (auto* ck = qobject_cast<QCheckBox*>(AControl)) return ck->isChecked();
  if (auto* rg = qobject_cast<TDBRadioGroupEh*>(AControl)) return rg->Value();
  if (auto* cb = qobject_cast<TDBComboBoxEh*>(AControl)) return cb->Value();
  if (auto* cb = qobject_cast<QComboBox*>(AControl)) {
    return cb->currentText().isEmpty() ? TVariant::Null() : TVariant(cb->currentText());
  }
  if (auto* e = qobject_cast<QLineEdit*>(AControl)) return e->text().isEmpty() ? TVariant::Null() : TVariant(e->text());
  if (auto* dt = qobject_cast<QDateTimeEdit*>(AControl)) return TVariant::FromQVariant(QVariant(dt->dateTime()));
  if (auto* sb = qobject_cast<QSpinBox*>(AControl)) return static_cast<std::int64_t>(sb->value());
  if (auto* ds = qobject_cast<QDoubleSpinBox*>(AControl)) return ds->value();
  if (auto* pe = qobject_cast<QPlainTextEdit*>(AControl)) {
    return pe->toPlainText().isEmpty() ? TVariant::Null() : TVariant(pe->toPlainText());
  }
  qvExc::RaiseUnhandled(QStringLiteral("TqvEhLib.GetEditValue: %s"),
                        {QString::fromLatin1(AControl ? AControl->metaObject()->className() : "nil")});
}

// Check boxes and radio groups go to overloads of their own, and blanks turn into unchecked or no
// selection here. The rest pass the variant on, and SetValueEx settles the exact class.
void TqvEhLib::SetEditValue(QWidget* AControl, const TVariant& AValue, bool ASilent) {
  if (auto* ck = qobject_cast<QCheckBox*>(AControl)) {
    qvEhLib::SetValueEx(ck, !AValue.IsNullOrEmpty() && AValue.AsBoolean(), ASilent);
  } else if (auto* rg = qobject_cast<TDBRadioGroupEh*>(AControl)) {
    qvEhLib::SetValueEx(rg, AValue.IsNullOrEmpty() ? QString() : AValue.AsString(), ASilent);
  } else if (qobject_cast<QComboBox*>(AControl) || qobject_cast<QLineEdit*>(AControl) ||
             qobject_cast<QAbstractSpinBox*>(AControl) || qobject_cast<QPlainTextEdit*>(AControl)) {
    qvEhLib::SetValueEx(AControl, AValue, ASilent);
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("TqvEhLib.SetEditValue"));
  }
}

// ---------------------------------------------------------------- TDBComboBoxEhHelper

void TDBComboBoxEhHelper::AdjustParis(const std::function<void()>& AProc) {
  // An unbound combo box takes the same path: b is null and there is nothing to detach or restore.
  TqvFieldBinding* b = TqvFieldBinding::Of(&C);
  TMemTableEh* prev = b ? b->Table() : nullptr;
  if (b) b->SetTable(nullptr);
  const auto restore = qScopeGuard([b, prev] {
    if (b) b->SetTable(prev);
  });
  AProc();
  // Runs before the guard re-attaches the table, so the binding returns to a box that is already
  // refilled. If AProc raises, the guard still re-attaches.
  C.MapListsChanged();
}

int TDBComboBoxEhHelper::AddPair(const QString& AItem, const QString& AKeyItem) {
  // The two start values differ, so the check below cannot pass unless both appends have set them.
  int i1 = -1;
  int i2 = -2;
  AdjustParis([&] {
    C.Items.append(AItem);
    i1 = static_cast<int>(C.Items.size()) - 1;
    C.KeyItems.append(AKeyItem);
    i2 = static_cast<int>(C.KeyItems.size()) - 1;
  });
  // The lists must have been equally long before the call: with 3 items and 2 keys, the new
  // entries land at 3 and 2 and the check raises.
  qvExc::Verify(i1 == i2, QStringLiteral("TDBComboBoxEhHelper.AddPair: the keys and the items do not pair up "));
  return i1;
}

void TDBComboBoxEhHelper::ClearPairs() {
  AdjustParis([&] {
    C.Items.clear();
    C.KeyItems.clear();
  });
}

bool TDBComboBoxEhHelper::HasKeyValue(const TVariant& AKey) const {
  if (C.currentIndex() < 0) return false;
  const TVariant v = C.Value();
  // Keys are compared as text, so the integer 5 matches the key "5". A blank on either side
  // matches nothing, not even another blank.
  return !v.IsNullOrEmpty() && !AKey.IsNullOrEmpty() && v.AsString() == AKey.AsString();
}

int TDBComboBoxEhHelper::NewItemIndex() const {
  QAbstractItemView* v = C.view();
  // While the list is dropped down, the highlighted row is the one about to be chosen, and the
  // current index still names the old one.
  if (v && v->isVisible() && v->currentIndex().isValid()) return v->currentIndex().row();
  return C.currentIndex();
}

// Maps any value without touching the selection; an unknown key, or a key without an item, gives
// an empty text.
QString TDBComboBoxEhHelper::TextOfValue(const TVariant& AValue) const {
  if (AValue.IsNullOrEmpty()) return {};
  if (!C.KeyBased()) return AValue.AsString();
  const qsizetype i = C.KeyItems.indexOf(AValue.AsString());
  if (i < 0 || i >= C.Items.size()) return {};
  return C.Items.at(i);
}

namespace qvEhLib {

// ---------------------------------------------------------------- input checks

void VerifyInput(QWidget* AEdit, bool ACondition, const QString& AMsg, const TVarRecs& AArgs) {
  // When the condition fails this does not return: after the warning it selects the content, moves
  // the focus, flashes the control and throws EAbort. Code after a check can therefore rely on the
  // condition.
  if (ACondition) return;
  if (AMsg.isEmpty()) {
    qvExc::WarningBeep();
  } else {
    qvExc::ShowWarningMsg(AMsg, AArgs);
  }
  if (auto* e = qobject_cast<QLineEdit*>(AEdit)) {
    e->selectAll();
  } else if (auto* cb = qobject_cast<QComboBox*>(AEdit); cb && cb->lineEdit()) {
    cb->lineEdit()->selectAll();
  } else if (auto* sb = qobject_cast<QAbstractSpinBox*>(AEdit)) {
    sb->selectAll();
  }
  qvVCLUtils::TrySetFocus(AEdit);
  qvVCLUtils::FlashBackground(AEdit, false);
  throw EAbort(QStringLiteral("Operation aborted"));
}

bool IsBlankValue(QWidget* AControl) {
  // A date-time editor shows a blank value as its minimum (SetValueEx).
  if (auto* dt = qobject_cast<QDateTimeEdit*>(AControl)) return dt->dateTime() == dt->minimumDateTime();
  const TVariant v = TqvEhLib::GetEditValue(AControl);
  if (v.IsNullOrEmpty()) return true;
  // Text made of blanks alone counts as blank, though GetEditValue returns it as a value.
  if (v.IsText()) return v.AsString().trimmed().isEmpty();
  // Text shown by the editor (a line edit's text, a combo box's text).
  if (auto* e = qobject_cast<QLineEdit*>(AControl)) return e->text().trimmed().isEmpty();
  return false;
}

void VerifyNotNull(QWidget* AEdit, const QString& AMsg, const TVarRecs& AArgs) {
  VerifyInput(AEdit, !IsBlankValue(AEdit), AMsg, AArgs);
}

void VerifyNotNull(QWidget* AEdit) { VerifyInput(AEdit, !IsBlankValue(AEdit)); }

void VerifyFileName(QComboBox* ACombo, bool ARequired, bool AMustExist) {
  // The name in the message is the object name of the combo box, not its label.
  if (ARequired) VerifyNotNull(ACombo, qvMls::UIText(STR_IdentMustHaveValue), {ACombo->objectName()});
  // Checked as the caller takes it: without the blanks around a pasted path.
  const QString text = ACombo->currentText().trimmed();
  // An empty path that is not required passes; the checks below need a text.
  if (text.isEmpty()) return;
  // Every character but NUL may stand in a path here.
  VerifyInput(ACombo, !text.contains(QChar(0)), qvMls::UIText(STR_InvalidPathChars) + QStringLiteral(": %s"), {text});
  // QFileInfo::exists also accepts a directory, so this does not prove that the path is a regular
  // file.
  if (AMustExist) VerifyInput(ACombo, QFileInfo::exists(text), qvMls::UIText(STR_FileNotExists), {text});
}

QString FieldCaption(const QWidget* AControl) {
  if (!AControl) return {};
  for (const QLabel* l : AControl->window()->findChildren<QLabel*>()) {
    if (l->buddy() != AControl || l->text().isEmpty()) continue;
    QString t = l->text();
    // "&&" is parked as a control character while the single markers are removed, then returns as
    // one "&": "&Save && E&xit" becomes "Save & Exit".
    t.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
    return t.trimmed();
  }
  // Without a label tied to the control, the accessible name serves, and after it the object name.
  return AControl->accessibleName().isEmpty() ? AControl->objectName() : AControl->accessibleName();
}

void VerifyNameFits(QWidget* AEdit, const QString& APath, int AReserve, const QString& ACaption) {
  constexpr int kNameMax = 255;  // NAME_MAX of the usual Linux file systems
  constexpr int kPathMax = 4095;  // PATH_MAX less the terminator
  // The limits count bytes, not characters: 130 letters of two bytes each make 260 and do not fit
  // a name, though 130 looks short.
  const QByteArray path = QFile::encodeName(APath);
  bool fits = path.size() + AReserve <= kPathMax;
  const QList<QByteArray> names = path.split('/');
  // AReserve, room for something appended later, counts for the last name alone. A last name of
  // 250 bytes with a reserve of 10 needs 260 and fails, while the same name as a directory passes.
  for (qsizetype i = 0; fits && i < names.size(); ++i)
    fits = names[i].size() + (i == names.size() - 1 ? AReserve : 0) <= kNameMax;
  VerifyInput(AEdit, fits, qvMls::UIText(STR_NameTooLong),
              {ACaption.isEmpty() ? FieldCaption(AEdit) : ACaption, kNameMax - AReserve, kPathMax - AReserve});
}

// Stops at the first blank control in list order, which gets the focus. With AAbort the result
// false is replaced by EAbort, thrown after any message.
bool AllInputted(const QList<QWidget*>& AControls, bool AShowMsg, bool AAbort) {
  for (QWidget* c : AControls) {
    if (!IsBlankValue(c)) continue;
    qvVCLUtils::TrySetFocus(c);
    if (AShowMsg) qvExc::ShowWarningMsg(qvMls::UIText(STR_RequiredInfoIncomplete));
    if (AAbort) throw EAbort(QStringLiteral("Operation aborted"));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- values

void SetValueEx(QWidget* AEdit, const TVariant& AValue, bool ASilent) {
  // Lives to the end of the function, so signals are restored even when a conversion raises.
  const TSilencer silence(AEdit, ASilent);
  const bool blank = AValue.IsNullOrEmpty();
  if (auto* cb = qobject_cast<TDBComboBoxEh*>(AEdit)) {
    cb->SetValue(AValue);
  } else if (auto* pc = qobject_cast<QComboBox*>(AEdit)) {
    const QString s = blank ? QString() : AValue.AsString();
    pc->setCurrentIndex(pc->findText(s));
    if (pc->isEditable()) pc->setEditText(s);
  } else if (auto* e = qobject_cast<QLineEdit*>(AEdit)) {
    e->setText(blank ? QString() : AValue.AsString());
    e->setModified(false);
  } else if (auto* dt = qobject_cast<QDateTimeEdit*>(AEdit)) {
    // The minimum stands for blank, and IsBlankValue recognises it by the same comparison.
    dt->setDateTime(blank ? dt->minimumDateTime() : AValue.ToQVariant().toDateTime());
  } else if (auto* sb = qobject_cast<QSpinBox*>(AEdit)) {
    // Qt clamps to the range of the box, so a blank shows as the nearest bound when 0 lies outside
    // it; the same holds for the double box.
    sb->setValue(blank ? 0 : static_cast<int>(AValue.AsInt64()));
  } else if (auto* ds = qobject_cast<QDoubleSpinBox*>(AEdit)) {
    ds->setValue(blank ? 0.0 : AValue.AsDouble());
  } else if (auto* pe = qobject_cast<QPlainTextEdit*>(AEdit)) {
    pe->setPlainText(blank ? QString() : AValue.AsString());
  } else if (auto* ck = qobject_cast<QCheckBox*>(AEdit)) {
    ck->setChecked(!blank && AValue.AsBoolean());
  } else if (auto* rg = qobject_cast<TDBRadioGroupEh*>(AEdit)) {
    rg->SetValue(blank ? QString() : AValue.AsString());
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("SetValueEx: %s"),
                          {QString::fromLatin1(AEdit ? AEdit->metaObject()->className() : "nil")});
  }
}

void SetValueEx(QCheckBox* ACheckBox, bool AChecked, bool ASilent) {
  const TSilencer silence(ACheckBox, ASilent);
  ACheckBox->setChecked(AChecked);
}

void SetValueEx(TDBRadioGroupEh* ARadioGroup, const QString& AText, bool ASilent) {
  const TSilencer silence(ARadioGroup, ASilent);
  ARadioGroup->SetValue(AText);
}

void SafeUpdateData(QWidget* AEdit) {
  // Does nothing for a control without a binding or without a pending edit, so it may be called on
  // any editor before saving.
  if (TqvFieldBinding* b = TqvFieldBinding::Of(AEdit); b && b->Modified()) b->UpdateData();
}

void SafeUpdateData(TDBGridEh* AGrid) {
  // Whatever the table's state: a cell edit puts the table into editing only when the
  // model takes the value, so a value still in the open editor has not reached it yet.
  AGrid->CommitEditor();
}

// ---------------------------------------------------------------- map owners

void GetMapOwnerList(QObject* AComboEdtr, QStringList*& AKeyList, QStringList*& APickList) {
  // The cast goes sideways from QObject to the interface; a null object or one that is no map
  // owner ends in the exception. The pointers returned lead to the owner's own lists and are good
  // while it lives.
  auto* owner = dynamic_cast<IMapOwnerEh*>(AComboEdtr);
  if (!owner) {
    qvExc::RaiseExc(QStringLiteral("GetMapOwnerList: AComboEdtr must be a TDBComboBoxEh, TDBGridColumnEh or TFieldRowEh"));
  }
  AKeyList = &owner->KeyList();
  APickList = &owner->PickList();
}

// Inserts at the same place in both lists, which keeps every key beside its text. The widget is
// not told, so callers run this inside ChangeMapLists.
void AddMapItemEh(QStringList& AKeyList, QStringList& APickList, const QString& AKey, int AIndex,
                  const QString& AText) {
  if (AIndex == -1) {
    APickList.append(AText);
    AKeyList.append(AKey);
  } else {
    APickList.insert(AIndex, AText);
    AKeyList.insert(AIndex, AKey);
  }
}

namespace {

// Changes the lists of a map owner; a bound combo box is detached meanwhile.
void ChangeMapLists(QObject* AComboEdtr, const std::function<void(QStringList&, QStringList&)>& AProc) {
  QStringList* keys = nullptr;
  QStringList* picks = nullptr;
  GetMapOwnerList(AComboEdtr, keys, picks);
  if (auto* cb = qobject_cast<TDBComboBoxEh*>(AComboEdtr)) {
    TDBComboBoxEhHelper(*cb).AdjustParis([&] { AProc(*keys, *picks); });
    return;
  }
  // Grid columns and other owners are refreshed by the guard, so the display follows the lists
  // even when AProc raises halfway.
  const auto shown = qScopeGuard([AComboEdtr] { dynamic_cast<IMapOwnerEh*>(AComboEdtr)->MapListsChanged(); });
  AProc(*keys, *picks);
}

}  // namespace

void ClearMapItems(QObject* AComboEdtr) {
  ChangeMapLists(AComboEdtr, [](QStringList& AKeys, QStringList& APicks) {
    AKeys.clear();
    APicks.clear();
  });
}

void PrepFldObj(const TSqlRequest& ARequest, int& ATextIdx, int& AKeyIdx, const QString& ATextField,
                const QString& AKeyField) {
  qvExc::VerifyExists(ARequest.FindFieldEx(ATextField, ATextIdx), ATextField);
  // Stays -1 without a key field; CreateMapListEh then stores "0" as the key of each row.
  AKeyIdx = -1;
  if (AKeyField.isEmpty()) return;
  qvExc::VerifyExists(ARequest.FindFieldEx(AKeyField, AKeyIdx), AKeyField);
  const int t = ARequest.FieldTypeEx(AKeyIdx);
  qvExc::Verify(t == qvSQLite3::SQLFT_INTEGER || t == qvSQLite3::SQLFT_TEXT || t == qvSQLite3::SQLFT_GUID,
                QStringLiteral("The ID field must be an integer or a string"));
}

// Appends to the lists without clearing them, so a caller can put entries of its own in front.
// Both field names are checked before the lists are touched.
void CreateMapListEh(QObject* AComboEdtr, const QString& ASQL, const QString& AKeyField, const QString& ATextField,
                     TSqlDatabase* ADatabase, bool AExcludeFirst, bool AExcludeLast, const TVarRecs& ABindArgs) {
  TSqlDatabase* db = gsvc.MainDB(ADatabase);
  TqvGuard guard;
  TSqlRequest* req = db->Prepare(ASQL, {}, guard);
  if (!ABindArgs.empty()) req->BindArray(ABindArgs);
  int textIdx = -1;
  int keyIdx = -1;
  PrepFldObj(*req, textIdx, keyIdx, ATextField, AKeyField);
  ChangeMapLists(AComboEdtr, [&](QStringList& AKeys, QStringList& APicks) {
    bool row = req->Step2(true);
    // Passes over the first row; if the query gave none, the loop below does not start.
    if (AExcludeFirst && row) row = req->Step2(true);
    while (row) {
      const QString key = keyIdx >= 0 ? req->FVS(keyIdx) : QStringLiteral("0");
      const QString text = req->FVS(textIdx);
      // Key and text are taken before stepping on, because the step replaces the current row. Its
      // result also tells whether the row just read was the last: rows A, B, C with AExcludeLast
      // keep A and B.
      row = req->Step2(true);
      if (!AExcludeLast || row) AddMapItemEh(AKeys, APicks, key, -1, text);
    }
  });
}

void CreateBizCode(QObject* AComboEdtr, std::span<const TIidRes> AItems, bool AExcludeFirst, bool AExcludeLast) {
  ChangeMapLists(AComboEdtr, [&](QStringList& AKeys, QStringList& APicks) {
    AKeys.clear();
    APicks.clear();
    const int first = AExcludeFirst ? 1 : 0;
    // With 5 items and both exclusions the loop runs from 1 to 3. With one item it would run from
    // 1 to -1 and adds nothing.
    const int last = static_cast<int>(AItems.size()) - (AExcludeLast ? 2 : 1);
    for (int i = first; i <= last; ++i) {
      const TIidRes& it = AItems[static_cast<std::size_t>(i)];
      AddMapItemEh(AKeys, APicks, QString::number(it.Id), -1, TSH::SimpleText(it.T()));
    }
  });
}

void BuildLangList(QObject* AComboEdtr, TSqlDatabase* ADatabase) {
  // Needed because CreateMapListEh appends; a second call would otherwise list the languages
  // twice.
  ClearMapItems(AComboEdtr);
  CreateMapListEh(AComboEdtr,
                  QStringLiteral("select a.FN_LCID, a.FC_LANGNAME from TB_TRANSLATION a order by a.FC_LANGNAME"),
                  QStringLiteral("FN_LCID"), QStringLiteral("FC_LANGNAME"), ADatabase, false, false);
}

// ---------------------------------------------------------------- MRU pick lists

void InitMruItemsOfPickList(TDBComboBoxEh* AComboEdtr, const QString& AText, QChar ADelimiter) {
  TStringList l;
  qvStrings::DelimitedBy(l, AText, ADelimiter, true);
  AComboEdtr->Items = l.ToStringList();
  // A stored list is outside input: it keeps no more entries than adding ever leaves.
  while (AComboEdtr->Items.size() > KMruMax) AComboEdtr->Items.removeLast();
  // The list is never left empty; AddMRUItemToPickList recognises this blank entry and removes it
  // with the first real one.
  if (AComboEdtr->Items.isEmpty()) AComboEdtr->Items.append(QStringLiteral("    "));
  AComboEdtr->MapListsChanged();
}

// Returns the whole list as one delimited text for storing, also when AText is blank and nothing
// was added.
QString AddMRUItemToPickList(TDBComboBoxEh* AComboEdtr, const QString& AText, QChar ADelimiter) {
  QStringList& items = AComboEdtr->Items;
  const QString t = AText.trimmed();
  if (!t.isEmpty()) {
    if (!items.isEmpty() && items.first().trimmed().isEmpty()) items.removeFirst();
    const qsizetype i = items.indexOf(t);
    // A known entry moves to the front instead of appearing twice: A, B, C with C added becomes C,
    // A, B. A new one on top of 12 makes 13, and the oldest is dropped.
    if (i >= 0) items.removeAt(i);
    items.prepend(t);
    while (items.size() > KMruMax) items.removeLast();
    AComboEdtr->MapListsChanged();
  }
  TStringList l(items);
  qvStrings::DelimitedBy(l, ADelimiter, true);
  return l.DelimitedText();
}

// ---------------------------------------------------------------- look and layout

void SetEditReadOnly(QWidget* AControl, bool AReadOnly) {
  if (auto* e = qobject_cast<QLineEdit*>(AControl)) {
    e->setReadOnly(AReadOnly);
  } else if (auto* sb = qobject_cast<QAbstractSpinBox*>(AControl)) {
    sb->setReadOnly(AReadOnly);
  } else if (auto* pe = qobject_cast<QPlainTextEdit*>(AControl)) {
    pe->setReadOnly(AReadOnly);
  } else if (auto* te = qobject_cast<QTextEdit*>(AControl)) {
    te->setReadOnly(AReadOnly);
  } else {
    // Combo boxes, check boxes, radio groups: shown as they are, taking no input.
    AControl->setAttribute(Qt::WA_TransparentForMouseEvents, AReadOnly);
    const QVariant saved = AControl->property("qvSavedFocusPolicy");
    if (AReadOnly) {
      // Saved on the first switch alone: a second read-only call would otherwise record NoFocus,
      // and the control could not get its focus back.
      if (!saved.isValid()) AControl->setProperty("qvSavedFocusPolicy", static_cast<int>(AControl->focusPolicy()));
      AControl->setFocusPolicy(Qt::NoFocus);
    } else if (saved.isValid()) {
      AControl->setFocusPolicy(static_cast<Qt::FocusPolicy>(saved.toInt()));
      // An invalid value removes the property, so the next read-only switch saves the policy
      // afresh.
      AControl->setProperty("qvSavedFocusPolicy", QVariant());
    }
  }
  // Set for all classes, since EditReadOnly asks this property and not the widget.
  AControl->setProperty("ReadOnly", AReadOnly);
}

bool EditReadOnly(const QWidget* AControl) { return AControl->property("ReadOnly").toBool(); }

void ApplyEditMode(const QList<QWidget*>& AControls, int AMode, const QColor& AReadOnlyColor) {
  static constexpr QPalette::ColorRole KRoles[] = {QPalette::Base, QPalette::Button, QPalette::ToolTipBase};
  const QPalette app = QApplication::palette();
  // The mode picks the palette role by position; a mode outside 0 to 2 takes the first, the normal
  // edit background.
  const QColor modeColor = app.color(KRoles[AMode >= 0 && AMode <= 2 ? AMode : 0]);
  const QColor color = AMode == emReadOnly && AReadOnlyColor.isValid() ? AReadOnlyColor : modeColor;
  for (QWidget* c : AControls) {
    SetEditReadOnly(c, AMode == emReadOnly);
    // The control's own palette is copied and one role replaced, so its other colours remain.
    QPalette p = c->palette();
    p.setColor(QPalette::Base, color);
    c->setPalette(p);
  }
}

int DefaultCheckBoxWidth(const QCheckBox* ACheckBox) {
  const QStyle* s = ACheckBox->style();
  return s->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, ACheckBox) +
         s->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, ACheckBox);
}

void AutoSizeAndAlignTo(QCheckBox* ACheckBox, int ARight, int AMaxWidth, int AExtra) {
  const int box = DefaultCheckBoxWidth(ACheckBox);
  int w = qvVCLUtils::CaptionWidth(ACheckBox) + AExtra + box;
  // A limit of 0 or less means none. With a caption of 80, an extra of 4 and a box of 20 the width
  // is 104, cut to 90 by a limit of 90.
  if (AMaxWidth > 0) w = std::min(w, AMaxWidth);
  ACheckBox->resize(w, ACheckBox->height());
  if (ARight >= 0) ACheckBox->move(ARight - w + box, ACheckBox->y());
}

void SetButtonGlyph(QAction* AButton, const QList<QPixmap>& AImages, int ANormalIndex, int ADisabledIndex,
                    int AHotIndex, int APressedIndex) {
  const auto pick = [&](int AIndex) -> QPixmap {
    // -1 means the normal picture. Another index outside the list gives a null pixmap, which QIcon
    // does not add, so the state is left to the style.
    const int i = AIndex == -1 ? ANormalIndex : AIndex;
    return i >= 0 && i < AImages.size() ? AImages.at(i) : QPixmap();
  };
  QIcon icon;
  icon.addPixmap(pick(ANormalIndex), QIcon::Normal);
  icon.addPixmap(pick(ADisabledIndex), QIcon::Disabled);
  icon.addPixmap(pick(AHotIndex), QIcon::Active);
  icon.addPixmap(pick(APressedIndex), QIcon::Selected);
  AButton->setIcon(icon);
}

void SetEditButtonHint(QWidget* AEdit, const QStringList& AHintArr) {
  const QList<QAction*> buttons = AEdit->actions();
  // Checked before the first tooltip is set, so a wrong count changes nothing.
  qvExc::Verify(AHintArr.size() == buttons.size(), QStringLiteral("Length of AHintArr is not equal to Edit button count"));
  const bool wasEnabled = AEdit->updatesEnabled();
  AEdit->setUpdatesEnabled(false);
  // Restores the earlier state rather than switching updates on, as a caller may have disabled
  // them itself.
  const auto restore = qScopeGuard([AEdit, wasEnabled] { AEdit->setUpdatesEnabled(wasEnabled); });
  for (int i = 0; i < buttons.size(); ++i) buttons.at(i)->setToolTip(AHintArr.at(i));
}

// Translates the tooltips shown now, so the pairs must match the present texts. The count must
// stay the same, or SetEditButtonHint raises.
void TransEditButtonHint(QWidget* AEdit, const QStringList& AIdTextPairs) {
  TStringList hints;
  for (const QAction* a : AEdit->actions()) hints.Add(a->toolTip());
  qvStrings::TransStrings(hints, AIdTextPairs, true, true);
  SetEditButtonHint(AEdit, hints.ToStringList());
}

// Returns the first match in column order or null. The pointer leads to the grid's own column and
// is not to be deleted.
TDBGridColumnEh* ColByFN(TDBGridEh* AGrid, const QString& AFieldName) {
  for (int i = 0; i < AGrid->ColumnCount(); ++i) {
    TDBGridColumnEh& c = AGrid->Columns(i);
    if (c.FieldName().compare(AFieldName, Qt::CaseInsensitive) == 0) return &c;
  }
  return nullptr;
}

void PrepSortDataArray(TDBGridEh* AGrid, std::vector<TSortDataItemEh>& ASortArr) {
  std::vector<TDBGridColumnEh*> marked;
  for (int i = 0; i < AGrid->ColumnCount(); ++i) {
    if (AGrid->Columns(i).SortMarker != smNoneEh) marked.push_back(&AGrid->Columns(i));
  }
  // Columns with equal SortIndex keep their order in the grid, which makes the result repeatable.
  std::stable_sort(marked.begin(), marked.end(),
                   [](const TDBGridColumnEh* A, const TDBGridColumnEh* B) { return A->SortIndex < B->SortIndex; });
  ASortArr.clear();
  for (const TDBGridColumnEh* c : marked) {
    TSortDataItemEh item;
    item.Desc = c->SortMarker == smDescEh;
    if (const TField* f = c->Field()) {
      item.DataType = f->DataType();
      if (f->FieldKind() == fkLookup && f->LookupDataSet) {
        // A lookup column shows the result field of another table, so the type to sort by is that
        // field's and not the key's.
        if (const TField* r = f->LookupDataSet->FindField(f->LookupResultField)) item.DataType = r->DataType();
      }
    }
    // A column without a field in the table is still added, with the item's default type, so the
    // entries match the marked columns one to one.
    ASortArr.push_back(item);
  }
}

// The result still belongs to whoever put it into AVars. A missing object and one of another class
// both raise, so it is never null.
QStringListModel* GetOwnedStringList(const TDynVarsEh& AVars, const QString& AName) {
  QObject* o = AVars.GetObject(AName);
  auto* list = qobject_cast<QStringListModel*>(o);
  if (!list) {
    throw EInvalidCast(Format(QStringLiteral("Invalid class typecast: %s is not a string list"),
                              {QString::fromLatin1(o ? o->metaObject()->className() : "nil")}));
  }
  return list;
}

// ---------------------------------------------------------------- editors and data sets

void AssignFr(TDataSetHelper& AHelper, const QList<QWidget*>& AControls, bool APost, const QString& ANames) {
  const QStringList names = SplitNames(ANames);
  qvExc::Verify(names.size() == AControls.size(), QStringLiteral("The number of fields does not match the number of values"));
  std::vector<TVariant> values;
  for (QWidget* c : AControls) values.push_back(TqvEhLib::GetEditValue(c));
  // Values are collected and names checked before SafeEdit, so an unsupported control or an
  // unknown field raises while the record is still untouched.
  for (const QString& n : names) qvExc::VerifyExists(AHelper.DS.FindField(n) != nullptr, n);
  AHelper.SafeEdit();
  for (int i = 0; i < names.size(); ++i) AHelper.FN(names.at(i)).SetAsVariant(values[static_cast<std::size_t>(i)]);
  if (APost) AHelper.DS.Post();
}

void AssignTo(TDataSetHelper& AHelper, const QString& ANames, const QList<QWidget*>& AControls) {
  const QStringList names = SplitNames(ANames);
  qvExc::Verify(names.size() == AControls.size(), QStringLiteral("The number of fields does not match the number of values"));
  for (int i = 0; i < names.size(); ++i) {
    // Not silent: handlers of the controls run as each value arrives, while later controls still
    // show their old ones.
    TqvEhLib::SetEditValue(AControls.at(i), AHelper.FVV(names.at(i)), false);
  }
}

void SetEditCaption(TDataSetHelper& AHelper, const QList<QWidget*>& AControls) {
  for (QWidget* c : AControls) {
    const QString fn = c->property("DataField").toString();
    // Controls without a binding carry no field name and keep their caption.
    if (fn.isEmpty()) continue;
    TCU::SetCompCapHint(c, AHelper.FN(fn).DisplayLabel(), true);
  }
}

void AssignFr(TSqlRequest& ARequest, const QList<QWidget*>& AControls, const QString& AParamNames) {
  const QStringList names = SplitNames(AParamNames);
  qvExc::Verify(names.size() == AControls.size(), QStringLiteral("The number of fields does not match the number of controls"));
  // Controls and parameters pair by position; a blank editor passes Null for the kinds
  // GetEditValue maps that way.
  for (int i = 0; i < names.size(); ++i) ARequest.PVV(names.at(i), TqvEhLib::GetEditValue(AControls.at(i)));
}

}  // namespace qvEhLib
