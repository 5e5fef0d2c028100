// TqvMemTreeModel: the Qt tree model of an in-memory table in tree mode, shown in a
// QTreeView. Each row of the table's view is one node; its parent is the row whose key
// field holds the record's reference-to-parent value (TMemTableTreeListEh), provided that
// row comes earlier in the view. The table lists a tree depth first, so a real parent
// always does; records the table shows as roots (a missing parent, a parent cycle) stay
// roots here, and the model's shape never loops. Without tree mode every row is a root.
//
// Cells, captions, flags and edits come from the table model (TqvMemTableModel) that the
// tree model keeps over the same table; SetColumns chooses the fields shown and their
// order. Any change of rows (insert, delete, reload, sort) is reported as one model reset,
// and an edit that moves a record under another parent as well; a plain value change is a
// dataChanged of its row. So the model passes QAbstractItemModelTester.
//
// Expansion belongs to the view: ExpandNodes opens the nodes the table marks expanded
// (its default for new records); keep the table's own nodes expanded, since the table
// leaves the descendants of a collapsed node out of its view. Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <vector>

class QTreeView;
class TField;
class TMemTableEh;
class TqvMemTableModel;

class TqvMemTreeModel : public QAbstractItemModel {
 public:
  explicit TqvMemTreeModel(TMemTableEh* ATable = nullptr, QObject* AParent = nullptr);
  ~TqvMemTreeModel() override;

  TMemTableEh* Table() const;
  void SetTable(TMemTableEh* ATable);
  /// The fields shown, in column order; names the table lacks (or hides) are left out.
  /// Empty: the table model's columns (the visible fields in field order).
  void SetColumns(const QStringList& AFieldNames);
  /// The field shown in a column, or nullptr.
  TField* ColumnField(int AColumn) const;

  /// The row of the table's view that an index shows, or -1.
  int ViewRowOf(const QModelIndex& AIndex) const;
  /// The index of a row of the table's view (invalid for a row out of range).
  QModelIndex IndexOfRow(int AViewRow, int AColumn = 0) const;
  /// Expands in AView (which shows this model) the nodes with children that the table
  /// marks expanded, and collapses the others.
  void ExpandNodes(QTreeView* AView) const;

  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& AChild) const override;
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;

 private:
  struct TShape {
    std::vector<int> Parent;                 // per view row: the parent's row, -1 for a root
    std::vector<int> Pos;                    // per view row: its place among its siblings
    std::vector<std::vector<int>> Children;  // per view row: its children's rows
    std::vector<int> Roots;
    std::vector<int> Columns;  // per column: the table model's column
    bool operator==(const TShape&) const = default;
  };
  TShape BuildShape() const;
  const std::vector<int>& ChildrenOf(int AViewRow) const;
  QModelIndex FlatIndex(const QModelIndex& AIndex) const;
  void BeginReset();
  void EndReset();
  void FlatDataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight);

  TqvMemTableModel* FFlat;
  QStringList FColumnNames;
  TShape FShape;
  bool FResetting = false;
  bool FQuiet = false;  // the table model's own reset while SetTable runs
};
