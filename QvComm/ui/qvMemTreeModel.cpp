/*
 * Presents the rows of a flat table model as a tree without copying cell data. BuildShape works
 * out parents, sibling positions and columns once, and the index functions then answer from that
 * cached shape. An index carries its parent's view row plus one as internal id, and ViewRowOf
 * turns it back into a view row, through which cells, flags and edits reach the flat model.
 * Signals of the flat model rebuild the shape, so shape and table must change together inside a
 * reset.
 */
#include "ui/qvMemTreeModel.h"

#include <QHash>
#include <QTreeView>

#include "db/qvMemTable.h"
#include "db/qvMemTableModel.h"

TqvMemTreeModel::TqvMemTreeModel(TMemTableEh* ATable, QObject* AParent)
    : QAbstractItemModel(AParent), FFlat(new TqvMemTableModel(nullptr, this)) {
  // Every structural change of the table model becomes one reset here: a row inserted or
  // removed in the flat view moves rows between parents.
  connect(FFlat, &QAbstractItemModel::modelAboutToBeReset, this, &TqvMemTreeModel::BeginReset);
  connect(FFlat, &QAbstractItemModel::modelReset, this, &TqvMemTreeModel::EndReset);
  connect(FFlat, &QAbstractItemModel::rowsAboutToBeInserted, this, &TqvMemTreeModel::BeginReset);
  connect(FFlat, &QAbstractItemModel::rowsInserted, this, &TqvMemTreeModel::EndReset);
  connect(FFlat, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TqvMemTreeModel::BeginReset);
  connect(FFlat, &QAbstractItemModel::rowsRemoved, this, &TqvMemTreeModel::EndReset);
  connect(FFlat, &QAbstractItemModel::dataChanged, this, &TqvMemTreeModel::FlatDataChanged);
  SetTable(ATable);
}

TqvMemTreeModel::~TqvMemTreeModel() = default;

TMemTableEh* TqvMemTreeModel::Table() const { return FFlat->Table(); }

void TqvMemTreeModel::SetTable(TMemTableEh* ATable) {
  beginResetModel();
  // The flat model's own reset signals arrive while this reset is already open; the flag makes
  // BeginReset and EndReset ignore them, so resets do not nest.
  FQuiet = true;
  FFlat->SetTable(ATable);
  FQuiet = false;
  FShape = BuildShape();
  endResetModel();
}

void TqvMemTreeModel::SetColumns(const QStringList& AFieldNames) {
  beginResetModel();
  FColumnNames = AFieldNames;
  FShape = BuildShape();
  endResetModel();
}

TField* TqvMemTreeModel::ColumnField(int AColumn) const {
  if (AColumn < 0 || AColumn >= static_cast<int>(FShape.Columns.size())) return nullptr;
  return FFlat->ColumnField(FShape.Columns[static_cast<std::size_t>(AColumn)]);
}

// Returns a new shape and leaves FShape alone, so FlatDataChanged can compare the two. Rows with
// keys 1, 2, 3 and parent values empty, 1, 1 give Roots {0}, Children[0] {1, 2}, Parent {-1, 0, 0}
// and Pos {0, 0, 1}.
TqvMemTreeModel::TShape TqvMemTreeModel::BuildShape() const {
  TShape s;
  const TMemTableEh* t = Table();
  const int flatColumns = FFlat->columnCount();
  if (FColumnNames.isEmpty()) {
    for (int c = 0; c < flatColumns; ++c) s.Columns.push_back(c);
  } else {
    // Column order follows the names; a name without a match adds no column, so there may be fewer
    // columns than names.
    for (const QString& name : FColumnNames)
      for (int c = 0; c < flatColumns; ++c)
        if (FFlat->ColumnField(c)->FieldName().compare(name, Qt::CaseInsensitive) == 0) {
          s.Columns.push_back(c);
          break;
        }
  }
  const int rows = FFlat->rowCount();
  s.Parent.assign(static_cast<std::size_t>(rows), -1);
  s.Pos.assign(static_cast<std::size_t>(rows), 0);
  s.Children.resize(static_cast<std::size_t>(rows));
  const TField* key = nullptr;
  const TField* ref = nullptr;
  if (t && t->Active() && t->TreeViewActive()) {
    key = &t->FieldByName(t->TreeList().KeyFieldName);
    ref = &t->FieldByName(t->TreeList().RefParentFieldName);
  }
  // Keys and parent values are compared as text; null and empty both become an empty string, which
  // never matches a parent.
  auto text = [](const TVariant& AValue) { return AValue.IsNullOrEmpty() ? QString() : AValue.AsString(); };
  // The first row of each key: a parent must come before its children.
  QHash<QString, int> firstOfKey;
  for (int r = 0; r < rows; ++r) {
    int parent = -1;
    if (key) {
      // The parent is looked up before the row's own key is added, so a row that names itself
      // becomes a root. With duplicate keys the first row receives the children.
      const QString p = text(t->RowValue(r, *ref));
      const auto it = p.isEmpty() ? firstOfKey.cend() : firstOfKey.constFind(p);
      if (it != firstOfKey.cend()) parent = *it;
      const QString k = text(t->RowValue(r, *key));
      if (!k.isEmpty() && !firstOfKey.contains(k)) firstOfKey.insert(k, r);
    }
    std::vector<int>& siblings = parent < 0 ? s.Roots : s.Children[static_cast<std::size_t>(parent)];
    s.Parent[static_cast<std::size_t>(r)] = parent;
    s.Pos[static_cast<std::size_t>(r)] = static_cast<int>(siblings.size());
    siblings.push_back(r);
  }
  return s;
}

// -1 stands for the invisible root. There is no upper bound check, so callers must pass a row
// within the current shape.
const std::vector<int>& TqvMemTreeModel::ChildrenOf(int AViewRow) const {
  return AViewRow < 0 ? FShape.Roots : FShape.Children[static_cast<std::size_t>(AViewRow)];
}

int TqvMemTreeModel::ViewRowOf(const QModelIndex& AIndex) const {
  if (!AIndex.isValid() || AIndex.model() != this) return -1;
  // Internal id 3 with row 1 means the second child of view row 2; id 0 gives -1 and so selects
  // the roots. The bounds checks return -1 for an index that no longer fits the shape.
  const int parent = static_cast<int>(AIndex.internalId()) - 1;
  if (parent >= static_cast<int>(FShape.Children.size())) return -1;
  const std::vector<int>& siblings = ChildrenOf(parent);
  return AIndex.row() < static_cast<int>(siblings.size()) ? siblings[static_cast<std::size_t>(AIndex.row())]
                                                          : -1;
}

QModelIndex TqvMemTreeModel::IndexOfRow(int AViewRow, int AColumn) const {
  if (AViewRow < 0 || AViewRow >= static_cast<int>(FShape.Parent.size()) || AColumn < 0 ||
      AColumn >= columnCount())
    return {};
  const auto r = static_cast<std::size_t>(AViewRow);
  // The inverse of ViewRowOf: the second child of view row 2 gets row 1 and internal id 3. The
  // added one keeps 0 free for roots.
  return createIndex(FShape.Pos[r], AColumn, static_cast<quintptr>(FShape.Parent[r] + 1));
}

void TqvMemTreeModel::ExpandNodes(QTreeView* AView) const {
  const TMemTableEh* t = Table();
  if (!AView || AView->model() != this || !t || !t->Active()) return;
  for (std::size_t r = 0; r < FShape.Children.size(); ++r) {
    if (FShape.Children[r].empty()) continue;
    AView->setExpanded(IndexOfRow(static_cast<int>(r)), t->ViewRecord(static_cast<int>(r)).TreeExpanded());
  }
}

QModelIndex TqvMemTreeModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  // A parent that ViewRowOf cannot resolve has a row count of 0 and is refused here, so its -1
  // below is never taken for the root level.
  if (!hasIndex(ARow, AColumn, AParent)) return {};
  const int parent = AParent.isValid() ? ViewRowOf(AParent) : -1;
  return createIndex(ARow, AColumn, static_cast<quintptr>(parent + 1));
}

QModelIndex TqvMemTreeModel::parent(const QModelIndex& AChild) const {
  if (!AChild.isValid() || AChild.internalId() == 0) return {};
  // The parent index is in column 0, matching rowCount, which reports children under column 0
  // alone.
  return IndexOfRow(static_cast<int>(AChild.internalId()) - 1);
}

int TqvMemTreeModel::rowCount(const QModelIndex& AParent) const {
  if (!AParent.isValid()) return static_cast<int>(FShape.Roots.size());
  if (AParent.column() != 0) return 0;
  const int row = ViewRowOf(AParent);
  return row < 0 ? 0 : static_cast<int>(ChildrenOf(row).size());
}

int TqvMemTreeModel::columnCount(const QModelIndex&) const { return static_cast<int>(FShape.Columns.size()); }

bool TqvMemTreeModel::hasChildren(const QModelIndex& AParent) const { return rowCount(AParent) > 0; }

QModelIndex TqvMemTreeModel::FlatIndex(const QModelIndex& AIndex) const {
  const int row = ViewRowOf(AIndex);
  if (row < 0 || AIndex.column() >= static_cast<int>(FShape.Columns.size())) return {};
  // The view row is also the flat model's row; just the column needs translating through the
  // shape.
  return FFlat->index(row, FShape.Columns[static_cast<std::size_t>(AIndex.column())]);
}

QVariant TqvMemTreeModel::data(const QModelIndex& AIndex, int ARole) const {
  const QModelIndex flat = FlatIndex(AIndex);
  return flat.isValid() ? FFlat->data(flat, ARole) : QVariant();
}

QVariant TqvMemTreeModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= static_cast<int>(FShape.Columns.size()))
    return {};
  return FFlat->headerData(FShape.Columns[static_cast<std::size_t>(ASection)], AOrientation, ARole);
}

Qt::ItemFlags TqvMemTreeModel::flags(const QModelIndex& AIndex) const {
  const QModelIndex flat = FlatIndex(AIndex);
  if (!flat.isValid()) return QAbstractItemModel::flags(AIndex);
  // A table model's cells never have children; the tree's may.
  return FFlat->flags(flat) & ~Qt::ItemNeverHasChildren;
}

bool TqvMemTreeModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  const QModelIndex flat = FlatIndex(AIndex);
  // Nothing is emitted here: views hear of the edit through the flat model's dataChanged, handled
  // in FlatDataChanged.
  return flat.isValid() && FFlat->setData(flat, AValue, ARole);
}

void TqvMemTreeModel::BeginReset() {
  // A second begin before the end is dropped, because the reset is already open.
  if (FQuiet || FResetting) return;
  FResetting = true;
  beginResetModel();
}

void TqvMemTreeModel::EndReset() {
  if (FQuiet) return;
  // Opens a reset if none is pending, so the shape is always replaced between begin and end.
  // FResetting is cleared before endResetModel, so a slot that changes the table in response can
  // start a new reset.
  if (!FResetting) beginResetModel();
  FShape = BuildShape();
  FResetting = false;
  endResetModel();
}

void TqvMemTreeModel::FlatDataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
  // During a reset the edit needs no handling of its own, since EndReset rebuilds the shape
  // anyway.
  if (FQuiet || FResetting || FShape.Columns.empty()) return;
  // An edit of a key or parent value moves the record in the tree: a reset, as for rows.
  TShape shape = BuildShape();
  if (!(shape == FShape)) {
    beginResetModel();
    FShape = std::move(shape);
    endResetModel();
    return;
  }
  const int last = static_cast<int>(FShape.Columns.size()) - 1;
  // Adjacent flat rows may have different parents, and one dataChanged range must stay under a
  // single parent, so each row gets its own signal. It spans all columns because the shown order
  // can differ from the flat one.
  for (int r = ATopLeft.row(); r <= ABottomRight.row() && r < static_cast<int>(FShape.Parent.size()); ++r)
    emit dataChanged(IndexOfRow(r, 0), IndexOfRow(r, last));
}
