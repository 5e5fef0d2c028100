// The Qt table model of an in-memory table: a row per row of the table's view (a record
// being inserted included), a column per visible field, headers from the display labels.
// Edits go through the table (Edit, set the value, Post); an edit the table refuses is
// cancelled and reported through the message presenter. Main thread only.
#pragma once

#include "db/qvMemTable.h"

#include <QAbstractTableModel>

#include <vector>

class TqvMemTableModel : public QAbstractTableModel, private TDataLinkEh {
 public:
  explicit TqvMemTableModel(TMemTableEh* ATable = nullptr, QObject* AParent = nullptr);
  ~TqvMemTableModel() override;

  TMemTableEh* Table() const { return DataSet(); }
  void SetTable(TMemTableEh* ATable);
  /// The field shown in a column, or nullptr.
  TField* ColumnField(int AColumn) const;

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;

 private:
  void ActiveChanged() override {}
  void DataSetAboutToChange() override;
  void DataSetChanged() override;
  void RowsAboutToBeInserted(int AFirst, int ALast) override;
  void RowsInserted(int AFirst, int ALast) override;
  void RowsAboutToBeRemoved(int AFirst, int ALast) override;
  void RowsRemoved(int AFirst, int ALast) override;
  void RowChanged(int ARow) override;
  void RecordChanged(TField* AField) override;
  void RebuildColumns();

  std::vector<TField*> FColumns;
  bool FResetting = false;
};
