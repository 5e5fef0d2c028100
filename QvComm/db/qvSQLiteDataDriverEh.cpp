#include "db/qvSQLiteDataDriverEh.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "db/qvDbComm.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"

TqvSQLiteDataDriverEh::~TqvSQLiteDataDriverEh() = default;

void TqvSQLiteDataDriverEh::SetDatabase(TSqlDatabase* ADatabase) {
  if (ADatabase == FDatabase) return;
  Reset();
  FDatabase = ADatabase;
}

void TqvSQLiteDataDriverEh::SetSelectSQL(const QString& ASQL) {
  Reset();
  FSelectSQL = ASQL;
}

void TqvSQLiteDataDriverEh::Reset() {
  FSelectReq.Close();
  FRowidKeyOf.clear();
  FRowsRead = FRowsToSkip = 0;
}

void TqvSQLiteDataDriverEh::RestartReading() {
  // Reset, not finalised: parameters bound for the select stay bound. A reset reports
  // the last step's error again, which was raised when it happened.
  if (FSelectReq.Prepared()) {
    try {
      FSelectReq.Reset();
    } catch (const Exception&) {
    }
  }
  FRowsRead = FRowsToSkip = 0;
  TDataDriverEh::RestartReading();
}

bool TqvSQLiteDataDriverEh::KeyIsRowid() {
  const QString key = KeyFields.trimmed();
  if (FRowidKeyOf != key) {
    if (!FSelectReq.Prepared()) PrepareSelect();
    const int col = FSelectReq.Prepared() ? FSelectReq.ColumnIndex(key) : -1;
    FRowidKey = col >= 0 && FSelectReq.IsRowidAlias(col);
    FRowidKeyOf = key;
  }
  return FRowidKey;
}

TDynVarsEh& TqvSQLiteDataDriverEh::DynProps() {
  if (!FDynProps) FDynProps = std::make_unique<TDynVarsEh>();
  return *FDynProps;
}

void TqvSQLiteDataDriverEh::GenSQLFrDataSet(const TMemTableEh& ADataSet, const QString& ATableName,
                                            const QString& AKeyFld, const QString& AExcFld) {
  QString upd;
  QString sel;
  QString ins;
  QString ref;
  QString del;
  qvDbComm::CrudSqlFrDataSet(ADataSet, ATableName, AKeyFld, AExcFld, upd, sel, ins, ref, del);
  KeyFields = AKeyFld;
  FUpdateSQL = upd;
  FSelectSQL = sel;
  FInsertSQL = ins;
  FGetrecSQL = ref;
  FDeleteSQL = del;
  Reset();
}

void TqvSQLiteDataDriverEh::PrepareSelect() {
  qvExc::Verify(FDatabase && FDatabase->IsOpen(), QStringLiteral("Open the database first"));
  FDataToRecFields.clear();
  FSelReqColType.clear();
  FMapBuilt = false;
  FRowidKeyOf.clear();
  FRowsRead = FRowsToSkip = 0;
  FDatabase->Prepare(FSelectReq, FSelectSQL);
}

void TqvSQLiteDataDriverEh::BuildFieldMap(const TMTDataStructEh& AStruct) {
  const int n = AStruct.FieldsCount();
  FDataToRecFields.assign(static_cast<std::size_t>(n), -1);
  FSelReqColType.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const QString& name = AStruct.DataFields(i).FieldName();
    const int col = FSelectReq.ColumnIndex(name);
    FDataToRecFields[static_cast<std::size_t>(i)] = col;
    if (col >= 0) FSelReqColType[static_cast<std::size_t>(i)] = FSelectReq.FieldTypeEx(col, name);
  }
  FMapBuilt = true;
}

void TqvSQLiteDataDriverEh::CheckKeyFields() const {
  if (KeyFields.trimmed().isEmpty())
    throw Exception(QStringLiteral("It is required to set DataDriver.KeyFields to refresh record values"));
}

void TqvSQLiteDataDriverEh::BuildDataStruct(TMTDataStructEh& ADataStruct) {
  if (!FSelectReq.Prepared()) PrepareSelect();
  // A structure left half-built would be taken as built by the next open.
  const bool wasEmpty = ADataStruct.FieldsCount() == 0;
  try {
    TMTDataStructEhHelper(ADataStruct).BuildStructFromRequest(FSelectReq, {});
    if (OnBuildDataStruct) OnBuildDataStruct(*this, ADataStruct);
  } catch (...) {
    if (wasEmpty) ADataStruct.Clear();
    throw;
  }
}

int TqvSQLiteDataDriverEh::ReadData(TMemTableDataEh& AData, int ACount) {
  if (ProviderEOF) return 0;
  if (!FSelectReq.Prepared()) PrepareSelect();
  if (NeedBindSelectParam && OnBindSelectParam) {
    OnBindSelectParam(*this, FSelectReq);
    NeedBindSelectParam = false;
  }
  TRecordsListEh& list = AData.RecordsList();
  // The records join the table only once all of them were read: a failure (an SQLite
  // error, a raising OnReadRecord) adds none and puts the select back where this read
  // began, so the next read gives the same rows.
  std::vector<std::unique_ptr<TMemoryRecordEh>> recs;
  try {
    for (; FRowsToSkip > 0; --FRowsToSkip) {
      if (FSelectReq.Step() == qvSqlite3Api::SQLITE_DONE_) {
        FRowsToSkip = 0;
        ProviderEOF = true;
        return 0;
      }
    }
    for (int i = 0; i < ACount; ++i) {
      std::unique_ptr<TMemoryRecordEh> rec = list.NewRecord();
      if (FSelectReq.Step() == qvSqlite3Api::SQLITE_DONE_) {
        ProviderEOF = true;
        break;
      }
      if (!FMapBuilt || FDataToRecFields.size() != rec->Data.size()) BuildFieldMap(AData.DataStruct());
      for (std::size_t f = 0; f < FDataToRecFields.size(); ++f)
        if (FDataToRecFields[f] >= 0) rec->Data[f] = FSelectReq.FVV(FDataToRecFields[f], FSelReqColType[f]);
      if (OnReadRecord) OnReadRecord(*this, *rec);
      recs.push_back(std::move(rec));
    }
  } catch (...) {
    ProviderEOF = false;
    FRowsToSkip = FRowsRead;
    try {
      FSelectReq.Reset();
    } catch (const Exception&) {
      // A reset reports the failed step's error again; the read's own error is raised.
    }
    throw;
  }
  for (auto& rec : recs) list.FetchRecord(std::move(rec));
  const int added = static_cast<int>(recs.size());
  FRowsRead += added;
  return added;
}

void TqvSQLiteDataDriverEh::UpdateRecord(TMemTableDataEh& AData, TMemoryRecordEh& ARec) {
  CheckKeyFields();
  // The owner may write the record itself; the table then settles it as written.
  bool processed = false;
  if (OnUpdateRecord) OnUpdateRecord(*this, ARec, processed);
  if (processed) return;
  const TUpdateStatus status = ARec.UpdateStatus();
  TSqlRequest* req = nullptr;
  if (OnGetUpdateRequest) OnGetUpdateRequest(*this, status, req);
  const bool supplied = req != nullptr;
  TSqlRequest local;
  if (!supplied) req = &local;
  auto release = [&] {
    if (!supplied) return;
    try {
      req->Reset();
    } catch (const Exception&) {
      // The step's own error is what the caller must see.
    }
    req->ClearBindings();
  };
  try {
    if (!req->Prepared()) {
      qvExc::Verify(FDatabase && FDatabase->IsOpen(), QStringLiteral("Open the database first"));
      const QString& sql = status == usModified ? FUpdateSQL : status == usInserted ? FInsertSQL : FDeleteSQL;
      FDatabase->Prepare(*req, sql);
    }
    const TMTDataStructEh& st = AData.DataStruct();
    const int keyNo = st.FieldIndex(KeyFields.trimmed());
    for (int p = 1; p <= req->ParamCount(); ++p) {
      const QString name = req->ParamName(p).mid(1);
      if (name.isEmpty()) continue;
      const int fi = st.FieldIndex(name);
      if (fi < 0) continue;
      // The key finds the stored row: a changed or deleted record is found by the key it
      // was stored with.
      const bool oldKey = fi == keyNo && status != usInserted;
      req->PVV(p, oldKey ? ARec.OldValue(fi) : ARec.Data[static_cast<std::size_t>(fi)]);
    }
    // A key SQLite gives on insertion comes back: an AUTOINCREMENT key, or a rowid under
    // another name (its own value when one was given).
    const bool rowidKey = status == usInserted && keyNo >= 0 &&
                          (st.DataFields(keyNo).AutoIncrement() ||
                           (st.DataFields(keyNo).DataType() == fdtLargeintEh && KeyIsRowid()));
    if (OnBindUpdateParam) OnBindUpdateParam(*this, ARec, *req);
    req->Step();
    // Counted on the connection that ran the statement: a supplied one may be another's.
    const int changed = req->LastChangeCount();
    if (changed != 1) throw EqvException(Format(qvMls::UIText(STR_WriteChangedRows), {changed}));
    if (rowidKey) ARec.Data[static_cast<std::size_t>(keyNo)] = req->LastInsertRowID();
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TqvSQLiteDataDriverEh::RefreshRecord(TMemoryRecordEh& ARec) {
  CheckKeyFields();
  // The column map needs only the prepared select, not a read: a table loaded by other
  // means (a live table) can refresh too.
  if (!FMapBuilt && MemTable()) {
    if (!FSelectReq.Prepared()) PrepareSelect();
    BuildFieldMap(MemTable()->DataStruct());
  }
  qvExc::Verify(FMapBuilt, QStringLiteral("Initialize FDataToRecFields first"));
  const int keyNo = MemTable() ? MemTable()->DataStruct().FieldIndex(KeyFields.trimmed()) : -1;
  qvExc::Verify(keyNo >= 0, QStringLiteral("Initialize FDataToRecFields first"));
  const TVariant key = ARec.UpdateStatus() == usModified ? ARec.OldValue(keyNo) : ARec.Data[static_cast<std::size_t>(keyNo)];
  qvExc::Verify(FDatabase && FDatabase->IsOpen(), QStringLiteral("Open the database first"));
  TSqlRequest req;
  FDatabase->Prepare(req, FGetrecSQL);
  req.BindInt(req.ParamIndex(u':' + KeyFields.trimmed()), key.AsInt64());
  if (req.Step() != qvSqlite3Api::SQLITE_ROW_) throw Exception(QStringLiteral("Key is not found in result set of GetrecSQL"));
  // A refresh that fails keeps the record as it was.
  std::vector<TVariant> saved = ARec.Data;
  try {
    for (std::size_t f = 0; f < FDataToRecFields.size() && f < ARec.Data.size(); ++f)
      if (FDataToRecFields[f] >= 0) ARec.Data[f] = req.FVV(FDataToRecFields[f], FSelReqColType[f]);
    if (OnRefreshRecord) OnRefreshRecord(*this, ARec);
  } catch (...) {
    ARec.Data = std::move(saved);
    throw;
  }
}

void TqvSQLiteDataDriverEh::SetReaderParamsFromCursor(TMemTableEh& ADataSet) {
  if (!FSelectReq.Prepared()) PrepareSelect();
  FSelectReq.Reset();
  FSelectReq.ClearBindings();
  FRowsRead = FRowsToSkip = 0;
  for (int p = 1; p <= FSelectReq.ParamCount(); ++p) {
    const QString name = FSelectReq.ParamName(p).mid(1);
    if (!name.isEmpty()) FSelectReq.PVV(p, ADataSet.FieldByName(name).AsVariant());
  }
}
