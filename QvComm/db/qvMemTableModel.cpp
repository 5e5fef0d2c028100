/*
 * Presents a memory table to Qt views by turning the table's data-link notifications into the
 * begin/end calls that an item model must make. Reads take the row from the table's view and the
 * column from a cached list of visible fields. That list is rebuilt inside a model reset, so a
 * view does not meet old columns with new rows. Edits travel the other way: the cursor moves to
 * the edited row, and the table's own Edit and Post do the work.
 */
#include "db/qvMemTableModel.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"

TqvMemTableModel::TqvMemTableModel(TMemTableEh* ATable, QObject* AParent) : QAbstractTableModel(AParent) {
  SetTable(ATable);
}

TqvMemTableModel::~TqvMemTableModel() = default;

void TqvMemTableModel::SetTable(TMemTableEh* ATable) {
  beginResetModel();
  SetDataSet(ATable);
  RebuildColumns();
  endResetModel();
}

// Hidden fields leave no gap: with fields A, B (hidden) and C, column 1 is C. No table or a closed
// one leaves the list empty, so the pointers of a former structure are dropped.
void TqvMemTableModel::RebuildColumns() {
  FColumns.clear();
  TMemTableEh* t = DataSet();
  if (!t || !t->Active()) return;
  for (int i = 0; i < t->FieldCount(); ++i)
    if (t->Fields(i).Visible()) FColumns.push_back(&t->Fields(i));
}

TField* TqvMemTableModel::ColumnField(int AColumn) const {
  if (AColumn < 0 || AColumn >= static_cast<int>(FColumns.size())) return nullptr;
  return FColumns[static_cast<std::size_t>(AColumn)];
}

int TqvMemTableModel::rowCount(const QModelIndex& AParent) const {
  if (AParent.isValid() || !DataSet() || !DataSet()->Active()) return 0;
  return DataSet()->ViewCount();
}

int TqvMemTableModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TqvMemTableModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!checkIndex(AIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const TField* f = ColumnField(AIndex.column());
  if (!f) return {};
  if (ARole != Qt::DisplayRole && ARole != Qt::EditRole) return {};
  try {
    const TVariant v = DataSet()->RowValue(AIndex.row(), *f);
    if (ARole == Qt::DisplayRole) return f->TextOf(v);
    return v.IsNullOrEmpty() ? QVariant() : v.ToQVariant();
  } catch (const std::exception& e) {
    // A calculated or lookup field that fails shows nothing; the reason goes to the log.
    logger().Warning(QStringLiteral("TqvMemTableModel.data: %s"), {QString::fromUtf8(e.what())});
    return {};
  }
}

QVariant TqvMemTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (ARole != Qt::DisplayRole) return {};
  if (AOrientation == Qt::Vertical) return ASection + 1;
  const TField* f = ColumnField(ASection);
  return f ? QVariant(f->DisplayLabel()) : QVariant();
}

Qt::ItemFlags TqvMemTableModel::flags(const QModelIndex& AIndex) const {
  Qt::ItemFlags fl = QAbstractTableModel::flags(AIndex);
  const TField* f = AIndex.isValid() ? ColumnField(AIndex.column()) : nullptr;
  if (f && f->CanModify()) fl |= Qt::ItemIsEditable;
  return fl;
}

bool TqvMemTableModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  if (ARole != Qt::EditRole || !checkIndex(AIndex, CheckIndexOption::IndexIsValid)) return false;
  TField* f = ColumnField(AIndex.column());
  TMemTableEh* t = DataSet();
  if (!f || !t || !f->CanModify()) return false;
  try {
    // Edit works on the current record, so the cursor must be on the edited row first. Rows count
    // from 0 and record numbers from 1: row 4 is record 5.
    if (t->CursorRow() != AIndex.row()) t->SetRecNo(AIndex.row() + 1);
    const bool wasEditing = t->Editing();
    t->Edit();
    f->SetAsVariant(TVariant::FromQVariant(AValue));
    // A record being inserted stays open for its other fields; an edit posts at once.
    if (!wasEditing || t->State() == dsEdit) t->Post();
    return true;
  } catch (const EAbort&) {
    // Just an edit is cancelled; a record being inserted keeps the values entered so far. An
    // EAbort ends silently, while other exceptions also show their message.
    if (t->State() == dsEdit) t->Cancel();
    return false;
  } catch (const Exception& e) {
    if (t->State() == dsEdit) t->Cancel();
    qvExc::ShowWarningMsg(QStringLiteral("%s"), {e.Message()});
    return false;
  }
}

void TqvMemTableModel::DataSetAboutToChange() {
  if (FResetting) return;
  FResetting = true;
  beginResetModel();
}

void TqvMemTableModel::DataSetChanged() {
  // A change that was not announced opens its reset here, because endResetModel needs exactly one
  // beginResetModel before it.
  if (!FResetting) beginResetModel();
  RebuildColumns();
  FResetting = false;
  endResetModel();
}

void TqvMemTableModel::RowsAboutToBeInserted(int AFirst, int ALast) {
  beginInsertRows({}, AFirst, ALast);
}

void TqvMemTableModel::RowsInserted(int, int) {
  endInsertRows();
}

void TqvMemTableModel::RowsAboutToBeRemoved(int AFirst, int ALast) {
  beginRemoveRows({}, AFirst, ALast);
}

void TqvMemTableModel::RowsRemoved(int, int) {
  endRemoveRows();
}

void TqvMemTableModel::RowChanged(int ARow) {
  // Without columns the last index would be column -1, which is no valid cell.
  if (FColumns.empty()) return;
  emit dataChanged(index(ARow, 0), index(ARow, static_cast<int>(FColumns.size()) - 1));
}

void TqvMemTableModel::RecordChanged(TField*) {
  const TMemTableEh* t = DataSet();
  if (t && t->CursorRow() >= 0) RowChanged(t->CursorRow());
}
