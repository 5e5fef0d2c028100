// TDataSource: a named point of attachment between an in-memory table and the observers
// that follow "whatever table this source shows" (data-aware forms and controls). The
// table can be swapped under the source; its links follow. A TDataLink is an observer of
// the table of one source (TDataLinkEh's notifications) that also hears when it becomes
// active or inactive by being bound, rebound or unbound.
//
// A source is a QObject, so an owner can hear of its destruction (QObject::destroyed).
// It detaches its links while it is destroyed, before that signal, so a link reads no
// source by the time anyone hears of it. A table destroyed under a source leaves the
// source without a table. Main thread only.
#pragma once

#include "db/qvMemTable.h"

#include <QObject>

#include <vector>

class TDataLink;

class TDataSource : public QObject {
 public:
  explicit TDataSource(QObject* AOwner = nullptr, TMemTableEh* ADataSet = nullptr);
  ~TDataSource() override;

  /// The table shown, or nullptr (also once the table is gone).
  TMemTableEh* DataSet() const { return FTable.DataSet(); }
  /// Shows another table; every link follows (see TDataLink::Rebind).
  void SetDataSet(TMemTableEh* ADataSet);
  /// The table's state; dsInactive without a table.
  TDataSetState State() const { return DataSet() ? DataSet()->State() : dsInactive; }

 private:
  friend class TDataLink;
  TDataLinkEh FTable;  // tells the source when its table goes
  std::vector<TDataLink*> FLinks;
};

class TDataLink : public TDataLinkEh {
 public:
  TDataLink() = default;
  ~TDataLink() override;

  TDataSource* DataSource() const { return FDataSource; }
  /// Binds the link to ASource's table (nullptr unbinds); ActiveChanged when the link's
  /// activity changes.
  void SetDataSource(TDataSource* ASource);
  /// Bound to an open table.
  bool Active() const { return DataSet() && DataSet()->Active(); }

 private:
  friend class TDataSource;
  /// Follows the source's table: ActiveChanged when the activity changed, DataSetChanged
  /// when it moved from one open table to another.
  void Rebind(TMemTableEh* ADataSet);
  TDataSource* FDataSource = nullptr;
};
