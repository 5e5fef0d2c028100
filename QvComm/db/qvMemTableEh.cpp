/*
 * Builds in-memory tables from SQLite requests or from other tables, fills them with rows, and
 * answers questions about the current row. A live table passes through every stage:
 * CreateLiveMemTable calls CreateMemTable, which calls LoadIntoMemTable, which locks the database
 * and hands a prepared request to LoadFromQuery, which rebuilds the structure and then steps
 * through the rows. The helpers hold no rows themselves; they work on the table or structure they
 * wrap. Order matters: a structure is replaced only while the table is closed, and a data driver
 * is attached only after loading.
 */
#include "db/qvMemTableEh.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "db/qvSQLiteDataDriverEh.h"
#include "values/qvDynVars.h"

#include <climits>

namespace {

// Pieces are trimmed and blank ones dropped, so " a ;; b" gives "a" and "b". Empty input gives an
// empty list, which the structure builders read as "take every field".
QStringList SplitNames(const QString& ANames) {
  QStringList out;
  for (const QString& n : ANames.split(u';', Qt::SkipEmptyParts))
    if (!n.trimmed().isEmpty()) out << n.trimmed();
  return out;
}

// Null and empty count as one and the same value, different from anything filled. Only two filled
// values reach Compare.
bool SameValue(const TVariant& A, const TVariant& B) {
  if (A.IsNullOrEmpty() || B.IsNullOrEmpty()) return A.IsNullOrEmpty() == B.IsNullOrEmpty();
  return TVariant::Compare(A, B) == vrEqual;
}

/// Re-enables a table's controls at scope end.
class TControlsOff {
 public:
  explicit TControlsOff(TMemTableEh& ATable) : FTable(ATable) { FTable.DisableControls(); }
  ~TControlsOff() { FTable.EnableControls(); }
  // Not copyable, because a copy would call EnableControls a second time for a single
  // DisableControls.
  TControlsOff(const TControlsOff&) = delete;
  TControlsOff& operator=(const TControlsOff&) = delete;

 private:
  TMemTableEh& FTable;
};

}  // namespace

// ------------------------------------------------------------------ structure helper

TMTDataFieldEh& TMTDataStructEhHelper::CreateIntField(const QString& AName, bool AAutoInc) {
  TMTDataFieldEh& f = DS.CreateField(AName, AAutoInc ? fdtAutoIncEh : fdtLargeintEh);
  f.SetAutoIncrement(AAutoInc);
  return f;
}

TMTDataFieldEh& TMTDataStructEhHelper::CreateFloatField(const QString& AName) {
  return DS.CreateField(AName, fdtFloatEh);
}

// The type wins over ASize: a GUID field is 38 long whatever was passed. Other types keep a
// positive size, while zero or less becomes 8192.
TMTDataFieldEh& TMTDataStructEhHelper::CreateTextField(const QString& AName, TFieldDataTypeEh AType, int ASize) {
  int size = ASize;
  if (AType == fdtGuidEh) size = 38;
  else if (size <= 0) size = 8192;
  return DS.CreateField(AName, AType, size);
}

TMTDataFieldEh& TMTDataStructEhHelper::CreateBlobField(const QString& AName) {
  return DS.CreateField(AName, fdtBlobEh);
}

TMTDataFieldEh& TMTDataStructEhHelper::CreateDateTimeField(const QString& AName) {
  TMTDataFieldEh& f = DS.CreateField(AName, fdtDateTimeEh);
  f.DisplayFormat = QStringLiteral("yyyy-mm-dd hh:nn:ss");
  return f;
}

TMTDataFieldEh& TMTDataStructEhHelper::CreateBooleanField(const QString& AName) {
  return DS.CreateField(AName, fdtBooleanEh);
}

// Adds fields in column order and leaves clearing and the restructure bracket to the caller. Names
// in AIncNames are matched without regard to case, and one that matches no column is silently
// ignored.
void TMTDataStructEhHelper::BuildStructFromRequest(const TSqlRequest& AReq, const QString& AIncNames) {
  const QStringList inc = SplitNames(AIncNames);
  for (int col = 0; col < AReq.ColumnCount(); ++col) {
    const QString name = AReq.ColumnName(col);
    if (!inc.isEmpty() && !inc.contains(name, Qt::CaseInsensitive)) continue;
    // Reset for each column, so the length of one text column cannot carry over to the next; a
    // size left at 0 gets the default in CreateTextField.
    int size = 0;
    switch (AReq.FieldTypeEx(col, {}, &size)) {
      case qvSQLite3::SQLFT_INTEGER:
        CreateIntField(name, AReq.IsAutoInc(col));
        break;
      case qvSQLite3::SQLFT_REAL:
        CreateFloatField(name);
        break;
      case qvSQLite3::SQLFT_TEXT:
        CreateTextField(name, fdtWideStringEh, size);
        break;
      case qvSQLite3::SQLFT_BLOB:
        CreateBlobField(name);
        break;
      case qvSQLite3::SQLFT_DATETIME:
        CreateDateTimeField(name);
        break;
      case qvSQLite3::SQLFT_GUID:
        CreateTextField(name, fdtGuidEh, 38);
        break;
      case qvSQLite3::SQLFT_BOOLEAN:
        CreateBooleanField(name);
        break;
      // A new column type code needs its own case above, otherwise building a table from such a
      // column ends here.
      default:
        qvExc::RaiseUnhandled(QStringLiteral("TMTDataStructEhHelper.BuildStructFromRequest"));
    }
  }
}

// ------------------------------------------------------------------ table helper

void TMemTableEhHelper::CopyStructure2(const TSqlRequest& AReq, const QString& AIncNames) {
  // Unlike the overload that takes a table, this one does not close the dataset, so the caller has
  // to do it first.
  if (DS.Active()) throw EDatabaseError(DS.Name + QStringLiteral(": Cannot perform this operation on an open dataset"));
  DS.ClearNonDataFields();
  TMTDataStructEh& st = DS.DataStruct();
  st.BeginRestruct();
  try {
    st.Clear();
    TMTDataStructEhHelper(st).BuildStructFromRequest(AReq, AIncNames);
  } catch (...) {
    // EndRestruct has to match BeginRestruct on the failure path too. The old fields are not
    // restored: Clear has already run, so the structure may hold only part of the new ones.
    st.EndRestruct();
    throw;
  }
  st.EndRestruct();
}

// Copies field definitions only, no rows. The target is closed and destroyed before the source's
// fields are read, so ASource must be a different table.
void TMemTableEhHelper::CopyStructure2(const TMemTableEh& ASource, const QString& AFieldNames) {
  DS.Close();
  DS.DestroyTable();
  DS.ClearNonDataFields();
  const QStringList names = SplitNames(AFieldNames);
  TMTDataStructEh& st = DS.DataStruct();
  st.BeginRestruct();
  try {
    st.Clear();
    for (int i = 0; i < ASource.FieldCount(); ++i) {
      const TField& f = ASource.Fields(i);
      if (!names.isEmpty() && !names.contains(f.FieldName(), Qt::CaseInsensitive)) continue;
      TMTDataFieldEh& df = st.CreateField(f.FieldName(), f.DataType(), f.Size());
      df.SetAutoIncrement(f.AutoIncrement());
      df.DisplayFormat = f.DisplayFormat;
      // A label that merely repeats the field name is stored as empty, so only a distinct caption
      // is carried over.
      df.DisplayLabel = f.DisplayLabel() == f.FieldName() ? QString() : f.DisplayLabel();
    }
  } catch (...) {
    st.EndRestruct();
    throw;
  }
  st.EndRestruct();
}

// Returns the number of rows loaded, which is 0 for lsmStructOnly because the request is never
// stepped. With lsmKeep the present fields stay and nothing here removes existing rows. An
// AMaxRows of zero or less means no limit.
int TMemTableEhHelper::LoadFromQuery(TSqlRequest& AReq, int AMaxRows, int AStructMode, bool AAsNewRows,
                                     bool AKeepAutoIncValues) {
  TControlsOff off(DS);
  if (AStructMode == lsmRebuild || AStructMode == lsmStructOnly) {
    DS.DestroyTable();
    CopyStructure2(AReq, {});
    if (AStructMode == lsmStructOnly) return 0;
  }
  if (!DS.Active()) DS.Open();
  // A pending edit is dropped, not posted, before rows are added.
  if (DS.Editing()) DS.Cancel();
  const int limit = AMaxRows > 0 ? AMaxRows : INT_MAX;

  // Each data field to the column of the same name and its type code.
  const TMTDataStructEh& st = DS.DataStruct();
  const int n = st.FieldsCount();
  // A column index of -1 marks a field with no source column; the row loop leaves such a field
  // unassigned unless it is flagged in counter.
  std::vector<int> cols(static_cast<std::size_t>(n), -1);
  std::vector<int> types(static_cast<std::size_t>(n), 0);
  std::vector<bool> counter(static_cast<std::size_t>(n), false);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // The query's own values for this field are ignored even if it has such a column, so the added
    // rows take numbers from the table instead.
    if (AStructMode == lsmKeep && !AKeepAutoIncValues && st.DataFields(i).AutoIncrement()) {
      counter[k] = true;
      continue;
    }
    cols[k] = AReq.ColumnIndex(st.DataFields(i).FieldName());
    if (cols[k] >= 0) types[k] = AReq.FieldTypeEx(cols[k], st.DataFields(i).FieldName());
  }
  // Kept structures may differ in type from the column: values go through the field.
  const bool coerce = AStructMode == lsmKeep;
  // AAsNewRows has an effect only with cached updates on. Rows then go through Append and Post
  // like user input; otherwise finished records are put straight into the list.
  const bool appendRows = AAsNewRows && DS.CachedUpdates();
  TRecordsListEh& list = DS.RecordsList();
  int loaded = 0;
  // The limit is tested before stepping, so with a limit of 10 the request is never stepped an
  // eleventh time.
  while (loaded < limit && AReq.Step2(true)) {
    if (appendRows) {
      DS.Append();
      for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (cols[k] >= 0) DS.Fields(i).SetAsVariant(AReq.FVV(cols[k], types[k]));
      }
      DS.Post();
    } else {
      std::unique_ptr<TMemoryRecordEh> rec = list.NewRecord();
      for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (cols[k] >= 0) {
          rec->Data[k] = coerce ? DS.Fields(i).Coerce(AReq.FVV(cols[k], types[k])) : AReq.FVV(cols[k], types[k]);
        } else if (counter[k]) {
          rec->Data[k] = DS.AutoIncrement().NextValue();
        }
      }
      list.FetchRecord(std::move(rec));
    }
    ++loaded;
  }
  return loaded;
}

// Copies the request's current row into the current record and returns the number of fields set.
// With a field map the pairs come from it and AExcFields is not used; without one, data fields are
// paired with columns of the same name, less the excluded ones. If nothing pairs up, the record is
// not put into edit.
int TMemTableEhHelper::CopyFields2(const TSqlRequest& AReq, const QString& AFieldMap, bool APost,
                                   const QString& AExcFields) {
  QStringList dest;
  QStringList src;
  if (!AFieldMap.trimmed().isEmpty()) {
    qvDbComm::ParseItemMap(AFieldMap, dest, src);
    // Both sides of every pair are checked before SafeEdit, so a wrong name is found before any
    // field has been changed.
    for (qsizetype i = 0; i < dest.size(); ++i) {
      qvExc::VerifyExists(DS.FindField(dest[i]) != nullptr, QStringLiteral("%s"), {dest[i]});
      qvExc::VerifyExists(AReq.ColumnIndex(src[i]) >= 0, QStringLiteral("%s"), {src[i]});
    }
  } else {
    QStringList names;
    for (int i = 0; i < DS.FieldCount(); ++i)
      if (DS.Fields(i).FieldKind() == fkData) names << DS.Fields(i).FieldName();
    qvDbComm::ParseItemMap(names.join(u';'), AReq.FieldListString(QStringLiteral(";")), AExcFields, dest);
    src = dest;
  }
  if (dest.isEmpty()) return 0;
  SafeEdit();
  for (qsizetype i = 0; i < dest.size(); ++i) FN(dest[i]).SetAsVariant(AReq.FVV(src[i]));
  // Without APost the record is left in edit, and posting is up to the caller.
  if (APost) DS.Post();
  return static_cast<int>(dest.size());
}

// Works out an order value for the current row from the rows directly above and below it. Between
// 100 and 200 it gives 150; with only a next row of 100 it gives 0; with only a previous row of
// 300 it gives 400. With neither, or with no current row, the result is 0.
double TMemTableEhHelper::GetNewRecSibOrd() {
  QString orderName = DS.SortOrder().trimmed();
  if (orderName.isEmpty()) {
    orderName = QStringLiteral("FF_SIBORD");
  } else {
    // The sort order text is used as a field name, so "A,B" or "A DESC" cannot be accepted.
    qvExc::Verify(!orderName.contains(u',') && !orderName.contains(u';') && !orderName.contains(u' '),
                  QStringLiteral("GetNewRecSibOrd: the sort order must be one field: %s"), {orderName});
  }
  const TField& order = FN(orderName);
  const int row = DS.CursorRow();
  if (row < 0) return 0;
  const bool tree = DS.TreeViewActive();
  // Stays null outside tree view, which switches off the parent test below.
  const TField* parent = tree ? &FN(DS.TreeList().RefParentFieldName) : nullptr;
  const TVariant parentValue = parent ? DS.RowValue(row, *parent) : TVariant();
  auto neighbour = [&](int ARow, TVariant& AOrder) {
    if (ARow < 0 || ARow >= DS.ViewCount()) return false;
    const TMemoryRecordEh& rec = DS.ViewRecord(ARow);
    // In a tree, an adjacent row under another parent counts as no neighbour, and the search does
    // not go on past it.
    if (parent && !SameValue(parent->ValueOf(rec), parentValue)) return false;
    AOrder = order.ValueOf(rec);
    return true;
  };
  TVariant prev;
  TVariant next;
  const bool hasPrev = neighbour(row - 1, prev);
  const bool hasNext = neighbour(row + 1, next);
  if (hasPrev && hasNext) return (prev.AsDouble() + next.AsDouble()) / 2;
  if (hasNext) return next.AsDouble() - 100;
  if (hasPrev) return prev.AsDouble() + 100;
  return 0;
}

// Returns true if no other row in the view holds the current row's value, or if there is no
// current row. In tree view only rows with the same parent compete. Two blank values count as
// duplicates, as SameValue treats them as equal. On a duplicate, the warning comes first, then
// EAbort if AAbort is set, else false.
bool TMemTableEhHelper::DupFldValueCheck(const QString& AFieldName, const QString& AMsg, bool AShow, bool AAbort) {
  const TField& f = FN(AFieldName);
  const int row = DS.CursorRow();
  if (row < 0) return true;
  const TVariant value = DS.RowValue(row, f);
  const TField* parent = DS.TreeViewActive() ? &FN(DS.TreeList().RefParentFieldName) : nullptr;
  const TVariant parentValue = parent ? DS.RowValue(row, *parent) : TVariant();
  bool dup = false;
  for (int r = 0; r < DS.ViewCount() && !dup; ++r) {
    if (r == row) continue;
    const TMemoryRecordEh& rec = DS.ViewRecord(r);
    if (parent && !SameValue(parent->ValueOf(rec), parentValue)) continue;
    dup = SameValue(f.ValueOf(rec), value);
  }
  if (!dup) return true;
  if (AShow) {
    if (AMsg.isEmpty()) qvExc::ShowWarningMsg(qvMls::UIText(STR_FieldMustBeUnique), {f.DisplayLabel()});
    else qvExc::ShowWarningMsg(AMsg, {f.DisplayLabel()});
  }
  if (AAbort) throw EAbort(QStringLiteral("Operation aborted"));
  return false;
}

// ------------------------------------------------------------------ loaders

namespace qvMemTableEh {

// One name gives the plain value; several give an array in the order of the names, so callers must
// expect either form.
TVariant FVV(const TMemTableEh& ATable, const TMemoryRecordEh& ARec, const QString& AFieldNames) {
  const QStringList names = SplitNames(AFieldNames);
  if (names.size() == 1) return ATable.FieldByName(names[0]).ValueOf(ARec);
  std::vector<TVariant> values;
  for (const QString& n : names) values.push_back(ATable.FieldByName(n).ValueOf(ARec));
  return TVariant::ArrOf(values);
}

// Text that starts with "select", in any case, runs as it is; anything else is quoted as a table
// name and read whole. The table's former structure is replaced.
void LoadIntoMemTable(TSqlDatabase& ADb, TMemTableEh& ATable, const QString& ASQLOrTable, bool AAsNewRows) {
  const bool isSelect = ASQLOrTable.trimmed().startsWith(QStringLiteral("select"), Qt::CaseInsensitive);
  const QString sql =
      isSelect ? ASQLOrTable : QStringLiteral("select * from ") + qvSQLite3::QuoteIdent(ASQLOrTable.trimmed());
  ADb.Lock();
  try {
    // Declared inside the try block so that the request is destroyed before the database is
    // unlocked, on success and on failure alike.
    TSqlRequest req;
    ADb.Prepare(req, sql);
    TMemTableEhHelper(ATable).LoadFromQuery(req, 0, lsmRebuild, AAsNewRows, true);
  } catch (...) {
    ADb.UnLock();
    throw;
  }
  ADb.UnLock();
}

std::unique_ptr<TMemTableEh> CreateMemTable(TSqlDatabase& ADb, const QString& ASQLOrTable, bool ACachedUpdates) {
  auto table = std::make_unique<TMemTableEh>();
  // Must be set before loading, because LoadFromQuery reads it to decide whether rows arrive as
  // new records.
  table->SetCachedUpdates(ACachedUpdates);
  LoadIntoMemTable(ADb, *table, ASQLOrTable, ACachedUpdates);
  return table;
}

// Returns a table whose edits are written through a driver it owns. ASQL, if given, only changes
// where the rows come from; the generated statements still address ATableName. The driver keeps a
// pointer to ADb, so the database must outlive the table.
std::unique_ptr<TMemTableEh> CreateLiveMemTable(TSqlDatabase& ADb, const QString& ATableName, const QString& AKeyFld,
                                                const QString& AExcFlds, const QString& ASQL,
                                                TqvSQLiteDataDriverEh** ADriver) {
  // Names are checked before anything is read.
  qvSQLite3::QuoteIdent(ATableName);
  qvSQLite3::QuoteIdent(AKeyFld);
  // Cached updates are off and no driver is attached yet, so the loaded rows are not entered as
  // new records.
  std::unique_ptr<TMemTableEh> table =
      CreateMemTable(ADb, ASQL.trimmed().isEmpty() ? ATableName : ASQL, false);
  table->Name = ATableName;
  table->AutoIncrement().Step = 0;
  auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
  driver->SetDatabase(&ADb);
  driver->GenSQLFrDataSet(*table, ATableName, AKeyFld, AExcFlds);
  driver->ProviderEOF = true;  // every row is loaded already
  // Writes find the stored row by its key, which the generated update does not assign: a
  // key is given while its record is inserted (or left to SQLite for a rowid), and an
  // AUTOINCREMENT key is always the database's.
  if (TField* key = table->FindField(AKeyFld)) {
    if (key->AutoIncrement()) key->SetReadOnly(true);
    else key->SetInsertOnly(true);
  }
  // Taken before the move below empties the pointer. The caller only borrows it: the driver
  // belongs to the table and must not be deleted or used after it.
  if (ADriver) *ADriver = driver.get();
  table->SetOwnedDataDriver(std::move(driver));
  return table;
}

// Same as above, but ownership goes to AGuard, so the caller must not delete the returned table.
TMemTableEh* CreateLiveMemTable(TSqlDatabase& ADb, const QString& ATableName, const QString& AKeyFld,
                                const QString& AExcFlds, const QString& ASQL, TqvGuard& AGuard,
                                TqvSQLiteDataDriverEh** ADriver) {
  return AGuard.GuardObj(CreateLiveMemTable(ADb, ATableName, AKeyFld, AExcFlds, ASQL, ADriver).release());
}

}  // namespace qvMemTableEh
