// The SQLite data driver of the in-memory table: fills a table from a select statement on a
// connection and writes the table's inserted, modified and deleted records back with insert,
// update and delete statements, one record at a time. The five statements are written by
// hand or generated for one table with one key field (GenSQLFrDataSet).
//
// Writes find their row by the record's old key value, and a write that changes other than
// exactly one row fails (the table's update-error handling decides what follows), so an edit
// never silently misses a row that changed or vanished meanwhile.
//
// The owner's events come in this order: OnBuildDataStruct after the structure was built
// from the select; OnBindSelectParam before the select's first step, then OnReadRecord for
// each row read; OnRefreshRecord after GetrecSQL read a record again; OnUpdateRecord before
// a write, then (unless it processed the record) OnGetUpdateRequest, the parameters bound
// from the record, OnBindUpdateParam and the step.
//
// The connection is not owned. Main thread only, like the connection.
#pragma once

#include "db/qvMemTable.h"
#include "db/qvSQLite3Req.h"
#include "values/qvDynVars.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TSqlDatabase;

class TqvSQLiteDataDriverEh : public TDataDriverEh {
 public:
  /// Binds the select statement's parameters.
  using TSddBindSelectParamEvent = std::function<void(TqvSQLiteDataDriverEh& ASender, TSqlRequest& ASelectReq)>;
  /// Supplies the statement for a record's update status (one the owner keeps prepared);
  /// leaving it null lets the driver prepare its own.
  using TSddGetUpdateRequestEvent =
      std::function<void(TqvSQLiteDataDriverEh& ASender, TUpdateStatus AStatus, TSqlRequest*& AUpdateReq)>;
  /// Binds or overrides parameters of the write statement before it runs.
  using TSddBindUpdateParamEvent =
      std::function<void(TqvSQLiteDataDriverEh& ASender, TMemoryRecordEh& AMemRec, TSqlRequest& AUpdateReq)>;

  TqvSQLiteDataDriverEh() = default;
  ~TqvSQLiteDataDriverEh() override;

  TSqlDatabase* Database() const { return FDatabase; }
  /// Another connection resets the select statement.
  void SetDatabase(TSqlDatabase* ADatabase);

  const QString& DeleteSQL() const { return FDeleteSQL; }
  const QString& GetrecSQL() const { return FGetrecSQL; }
  const QString& InsertSQL() const { return FInsertSQL; }
  const QString& SelectSQL() const { return FSelectSQL; }
  const QString& UpdateSQL() const { return FUpdateSQL; }
  void SetDeleteSQL(const QString& ASQL) { FDeleteSQL = ASQL; }
  void SetGetrecSQL(const QString& ASQL) { FGetrecSQL = ASQL; }
  void SetInsertSQL(const QString& ASQL) { FInsertSQL = ASQL; }
  /// Resets the select statement first.
  void SetSelectSQL(const QString& ASQL);
  void SetUpdateSQL(const QString& ASQL) { FUpdateSQL = ASQL; }
  /// The prepared select statement (unprepared before the first read or structure build).
  TSqlRequest& SelectReq() { return FSelectReq; }

  /// Finalises the select statement; it is prepared again on the next use.
  void Reset();
  /// The next read starts again at the select's first row (its bound parameters kept).
  void RestartReading() override;
  /// Generates the five statements for ADataSet's data fields, ATableName, the key field
  /// and the ";"-separated excluded fields, sets KeyFields and resets.
  void GenSQLFrDataSet(const TMemTableEh& ADataSet, const QString& ATableName, const QString& AKeyFld,
                       const QString& AExcFld);

  /// The select's parameters are bound by OnBindSelectParam before the next read.
  bool NeedBindSelectParam = false;
  TSddBindSelectParamEvent OnBindSelectParam;
  TSddGetUpdateRequestEvent OnGetUpdateRequest;
  TSddBindUpdateParamEvent OnBindUpdateParam;

  // The property bag, created on first use.
  TDynVarsEh& DynProps();
  TVariant GetDVV(const QString& AName) const { return FDynProps ? FDynProps->GetValue(AName) : TVariant(); }
  void SetDVV(const QString& AName, const TVariant& AValue) { DynProps().SetValue(AName, AValue); }
  bool DynPropsHasItem(const QString& AName) const { return FDynProps && FDynProps->HasVar(AName); }

  void BuildDataStruct(TMTDataStructEh& ADataStruct) override;
  int ReadData(TMemTableDataEh& AData, int ACount) override;
  void UpdateRecord(TMemTableDataEh& AData, TMemoryRecordEh& ARec) override;
  void RefreshRecord(TMemoryRecordEh& ARec) override;
  /// Resets the select and binds each parameter from ADataSet's field of the parameter's
  /// name (without its ":"), so the next read follows the data set's current record.
  void SetReaderParamsFromCursor(TMemTableEh& ADataSet);
  bool RefreshReaderParamsFromCursor(TMemTableEh& /*ADataSet*/) { return true; }

 private:
  void PrepareSelect();
  void BuildFieldMap(const TMTDataStructEh& AStruct);
  void CheckKeyFields() const;
  /// Whether the key field's select column is a rowid alias (kept per key name until the
  /// select is prepared again).
  bool KeyIsRowid();

  QString FDeleteSQL;
  QString FGetrecSQL;
  QString FInsertSQL;
  QString FSelectSQL;
  QString FUpdateSQL;
  TSqlDatabase* FDatabase = nullptr;
  TSqlRequest FSelectReq;
  // Per data field: the select column of the same name (-1: none) and its type code.
  std::vector<int> FDataToRecFields;
  std::vector<int> FSelReqColType;
  bool FMapBuilt = false;
  // Rows of the select's current run that joined the table, and rows to step over before
  // the next read (after a failed read put the select back to its first row).
  int FRowsRead = 0;
  int FRowsToSkip = 0;
  QString FRowidKeyOf;  // the key name FRowidKey was found for; empty: not yet
  bool FRowidKey = false;
  std::unique_ptr<TDynVarsEh> FDynProps;
};
