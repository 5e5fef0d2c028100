/*
 * Reads SQLite result columns as the program's typed values and binds such values as parameters. A
 * column's type comes from its declaration, or from its name's prefix when it has none; FVV
 * converts by that type, and ToVarArray builds single values, rows or whole tables on FVV. In the
 * other direction BindArray and PVV choose the bind call from the kind of value. Date-times lie in
 * the database as UTC text and are turned from and to local time on the way. Reads apply to the
 * row the statement stands on, so a step that returned a row must come first.
 */
#include "db/qvSQLite3Req.h"

#include "base/qvExc.h"
#include "base/qvSysUtils.h"
#include "base/qvVariant.h"

#include <QBuffer>
#include <QDateTime>
#include <QIODevice>
#include <QTimeZone>

#include <sqlite3.h>

namespace qvSQLite3 {

// The first three characters decide, without regard to case: "fn_id" gives SQLFT_INTEGER. A name
// with no known prefix counts as text.
int SQLTypeByFieldName(const QString& AFieldName) {
  const QString p = AFieldName.left(3).toUpper();
  if (p == u"FN_") return SQLFT_INTEGER;
  if (p == u"FF_") return SQLFT_REAL;
  if (p == u"FC_") return SQLFT_TEXT;
  if (p == u"FL_") return SQLFT_BLOB;
  if (p == u"FD_") return SQLFT_DATETIME;
  if (p == u"FG_") return SQLFT_GUID;
  if (p == u"FB_") return SQLFT_BOOLEAN;
  return SQLFT_TEXT;
}

// Returns 0 for an empty declaration, so that the caller can fall back to the column's name; a
// declaration that matches no word, such as "NUMERIC", gives text.
int SQLTypeByDeclType(const QString& ADeclType) {
  if (ADeclType.isEmpty()) return 0;
  const QString d = ADeclType.toUpper();
  // The program's own words first: they also contain SQLite's affinity words.
  if (d.startsWith(u"TEXT_TS")) return SQLFT_DATETIME;
  if (d.startsWith(u"TEXT_GUID")) return SQLFT_GUID;
  if (d.startsWith(u"INT_BOOL")) return SQLFT_BOOLEAN;
  // "INT" is looked for before the text and real words, as in SQLite's own affinity rules, so
  // "FLOATING POINT" counts as an integer type because of the end of "POINT".
  if (d.contains(u"INT")) return SQLFT_INTEGER;
  if (d.contains(u"CHAR") || d.contains(u"CLOB") || d.contains(u"TEXT")) return SQLFT_TEXT;
  if (d.contains(u"BLOB")) return SQLFT_BLOB;
  if (d.contains(u"REAL") || d.contains(u"FLOA") || d.contains(u"DOUB")) return SQLFT_REAL;
  return SQLFT_TEXT;
}

// Takes the number in the first pair of brackets: "VARCHAR(40)" gives 40. Without brackets, or
// when they hold more than one whole number, as in "DECIMAL(10,2)", the size is 0.
int DeclTypeSize(const QString& ADeclType) {
  const auto open = ADeclType.indexOf(u'(');
  if (open < 0) return 0;
  const auto close = ADeclType.indexOf(u')', open + 1);
  if (close < 0) return 0;
  bool ok = false;
  const int n = ADeclType.mid(open + 1, close - open - 1).trimmed().toInt(&ok);
  return ok ? n : 0;
}

// The fixed layout has its largest unit first, so stored date-times compare and sort correctly as
// plain text.
QString DateTimeToUtcText(TDateTime ALocal) {
  // Whole seconds: the stored layout has none smaller.
  QDateTime l = qvTypes::ToQDateTime(ALocal);
  // The fraction is cut, not rounded: 14:30:05.750 becomes 14:30:05.
  l.setTime(QTime(l.time().hour(), l.time().minute(), l.time().second()));
  return l.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The four layouts have different lengths (19, 23, 16 and 10 characters), so the length of the
// trimmed text picks the single one to try. "2024-05-01 10:30" has 16 and is read by the third;
// text of another length or with a "T" between date and time raises EConvertError.
TDateTime UtcTextToDateTime(const QString& AText, bool AToLocal) {
  static const QString kLayouts[] = {
      QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"),
      QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("yyyy-MM-dd")};
  const QString t = AText.trimmed();
  QDateTime utc;
  for (const QString& layout : kLayouts) {
    if (t.size() != layout.size()) continue;
    utc = QDateTime::fromString(t, layout);
    if (utc.isValid()) break;
  }
  if (!utc.isValid())
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid date and time"), {AText}));
  // fromString yields a local time. Setting the zone relabels it without moving the clock: 10:00
  // stays 10:00 but now means UTC, and only then can toLocalTime shift it correctly.
  utc.setTimeZone(QTimeZone::utc());
  return qvTypes::FromQDateTime(AToLocal ? utc.toLocalTime() : utc);
}

}  // namespace qvSQLite3

using namespace qvSQLite3;

// ---------------------------------------------------------------------- TSqlRequest

TSqlRequest* TSqlRequest::GuardBy(TqvGuard& AGuard) {
  // The guard takes over the request, since TRequestWrapper::FreeRes deletes it. The request must
  // therefore be on the heap and have no other owner.
  AGuard.Add(std::make_unique<TRequestWrapper>(this));
  return this;
}

// The order matters: SQLite refuses to bind to a statement that has been stepped and not reset,
// and a reset alone keeps the old values. Clearing them makes parameters beyond a shorter AArgs
// NULL instead of leaving values from the previous run.
void TSqlRequest::ResetBind(const TVarRecs& AArgs, int AFirst) {
  Reset();
  ClearBindings();
  BindArray(AArgs, AFirst);
}

// With AExpectRow false the result is true only when the statement is done, so one that still
// delivers a row gives false.
bool TSqlRequest::Step2(bool AExpectRow) {
  const int rc = Step();
  return AExpectRow ? rc == SQLITE_ROW : rc == SQLITE_DONE;
}

bool TSqlRequest::ResetBindStep2(const TVarRecs& AArgs, int AFirst, bool AExpectRow) {
  ResetBind(AArgs, AFirst);
  return Step2(AExpectRow);
}

// AIndex is overwritten even when the column is not found, and is then negative.
bool TSqlRequest::FindFieldEx(const QString& AName, int& AIndex) const {
  AIndex = ColumnIndex(AName);
  return AIndex >= 0;
}

int TSqlRequest::FieldIndexOrRaise(const QString& AFieldName, const char* ARoutine) const {
  const int i = ColumnIndex(AFieldName);
  qvExc::Verify(i >= 0, QStringLiteral("%s: no column named \"%s\" in the result"),
                {QString::fromLatin1(ARoutine), AFieldName});
  return i;
}

// An ACol of -1 means the column is looked up by AFieldName. The declaration wins over the name;
// an expression such as "count(*) as FN_CNT" has none, so its prefix makes it an integer. When
// both arguments are given, the prefix is taken from AFieldName, not from the column.
int TSqlRequest::FieldTypeEx(int ACol, const QString& AFieldName, int* ASize) const {
  int col = ACol;
  if (col == -1) {
    col = ColumnIndex(AFieldName);
    qvExc::Verify(col >= 0, QStringLiteral("TSQLRequestHelper.FieldTypeEx: specify a valid ACol or AFieldName"));
  }
  const QString decl = ColumnDeclType(col);
  if (ASize) *ASize = DeclTypeSize(decl);
  if (!decl.isEmpty()) return SQLTypeByDeclType(decl);
  return SQLTypeByFieldName(AFieldName.isEmpty() ? ColumnName(col) : AFieldName);
}

bool TSqlRequest::IsAutoInc(int ACol) const {
  if (ACol < 0 || ACol >= ColumnCount()) throw ESqlite3Exception(QStringLiteral("IsAutoInc"), SQLITE_RANGE);
  const QString table = ColumnTableName(ACol);
  // An expression belongs to no table, so there is nothing to look up.
  if (table.isEmpty()) return false;
  int autoinc = 0;
  // The database, table and origin names are used because the result may show the column under an
  // alias that the table does not know.
  const int rc = sqlite3_table_column_metadata(
      DbHandle(), ColumnDatabaseName(ACol).toUtf8().constData(), table.toUtf8().constData(),
      ColumnOriginName(ACol).toUtf8().constData(), nullptr, nullptr, nullptr, nullptr, &autoinc);
  if (rc != SQLITE_OK) qvSqlite3Api::RaiseSqlite(DbHandle(), rc, QStringLiteral("IsAutoInc"));
  return autoinc != 0;
}

bool TSqlRequest::IsRowidAlias(int ACol) const {
  if (ACol < 0 || ACol >= ColumnCount())
    throw ESqlite3Exception(QStringLiteral("IsRowidAlias"), SQLITE_RANGE);
  const QString table = ColumnTableName(ACol);
  if (table.isEmpty()) return false;
  // No index stands for the key: a WITHOUT ROWID table and "INTEGER PRIMARY KEY DESC"
  // have one, a rowid alias has none.
  TSqlite3Statement q;
  // Three conditions must hold: the key has exactly one column, it is this column with the
  // declared type INTEGER in any case, and no index was made for the key. "INT PRIMARY KEY" fails
  // the second, a key of two columns the first.
  q.Prepare(DbHandle(), QStringLiteral(
                            "select (select count(*) from pragma_table_info(?1, ?2) where pk > 0) = 1"
                            " and exists(select 1 from pragma_table_info(?1, ?2) where pk > 0"
                            " and name = ?3 collate nocase and upper(type) = 'INTEGER')"
                            " and not exists(select 1 from pragma_index_list(?1, ?2) where origin = 'pk')"));
  q.BindText(1, table);
  q.BindText(2, ColumnDatabaseName(ACol));
  q.BindText(3, ColumnOriginName(ACol));
  return q.Step() == SQLITE_ROW && q.ColumnInt(0) != 0;
}

bool TSqlRequest::FVB(int ACol) const {
  return ColumnInt(ACol) != 0;
}

// Blank text gives 0, which cannot be told from a real date of 0; FVV returns Null there instead.
TDateTime TSqlRequest::FVD(int ACol, bool AToLocal) const {
  const QString t = ColumnText(ACol).trimmed();
  return t.isEmpty() ? 0 : UtcTextToDateTime(t, AToLocal);
}

TDateTime TSqlRequest::FVD(const QString& AFieldName, bool AToLocal) const {
  return FVD(FieldIndexOrRaise(AFieldName, "TSQLRequestHelper.FVD"), AToLocal);
}

double TSqlRequest::FVF(int ACol) const {
  return ColumnDouble(ACol);
}

std::int64_t TSqlRequest::FVI(int ACol) const {
  return ColumnInt(ACol);
}

std::int64_t TSqlRequest::FVI(const QString& AFieldName) const {
  return ColumnInt(FieldIndexOrRaise(AFieldName, "TSQLRequestHelper.FVI"));
}

QString TSqlRequest::FVS(int ACol) const {
  return ColumnText(ACol);
}

QString TSqlRequest::FVS(const QString& AFieldName) const {
  return ColumnText(FieldIndexOrRaise(AFieldName, "TSQLRequestHelper.FVS"));
}

TGuid TSqlRequest::FVGuid(int ACol) const {
  return qvTypes::Create(ColumnText(ACol));
}

void TSqlRequest::PVI(const QString& AParamName, std::int64_t AValue) {
  BindInt(ParamIndex(AParamName), AValue);
}

// Without arguments AFormat is bound as it stands, so a percent sign in plain text is not taken
// for a placeholder.
void TSqlRequest::PVS(const QString& AParamName, const QString& AFormat, const TVarRecs& AArgs) {
  BindText(ParamIndex(AParamName), AArgs.empty() ? AFormat : Format(AFormat, AArgs));
}

// Continues from where the statement stands and does not reset it. The row at which AProc sets
// stop is included in the count, and no further row is stepped to.
int TSqlRequest::IterData(const TIterProc& AProc) {
  int calls = 0;
  bool stop = false;
  while (!stop && Step2(true)) {
    ++calls;
    AProc(*this, stop);
  }
  return calls;
}

QString TSqlRequest::FieldListString(const QString& ASeparator) const {
  QStringList names;
  for (int i = 0; i < ColumnCount(); ++i) names << ColumnName(i);
  return names.join(ASeparator);
}

// Binds to consecutive parameters: two arguments with AFirst 3 go to parameters 3 and 4.
// Parameters outside that run are left as they were; ResetBind clears them first.
void TSqlRequest::BindArray(const TVarRecs& AArgs, int AFirst) {
  int p = AFirst;
  for (const TVarRec& a : AArgs) {
    switch (a.VType) {
      case TVarRec::vtInteger:
      case TVarRec::vtBoolean:
      case TVarRec::vtInt64:
        BindInt(p, a.VInt);
        break;
      case TVarRec::vtExtended:
        BindDouble(p, a.VFloat);
        break;
      case TVarRec::vtCurrency:
        // Currency is carried as an integer scaled by 10000, so 123456 is bound as 12.3456.
        BindDouble(p, static_cast<double>(a.VInt) / 10000.0);
        break;
      case TVarRec::vtChar:
        BindTextUtf8(p, QByteArray(1, static_cast<char>(a.VInt)));
        break;
      case TVarRec::vtString:
      case TVarRec::vtPChar:
      case TVarRec::vtAnsiString:
        BindTextUtf8(p, a.VAnsi);
        break;
      case TVarRec::vtWideChar:
        BindText(p, QString(QChar(static_cast<char16_t>(a.VInt))));
        break;
      case TVarRec::vtPWideChar:
      case TVarRec::vtWideString:
      case TVarRec::vtUnicodeString:
        BindText(p, a.VText);
        break;
      case TVarRec::vtVariant:
        if (a.VVariant) PVV(p, *a.VVariant); else BindNull(p);
        break;
      case TVarRec::vtObject: {
        // A QBuffer is itself a QIODevice, so it must be tested first. Its whole content is bound,
        // whatever its current position.
        if (auto* buf = qobject_cast<QBuffer*>(a.VObject)) {
          BindBlob(p, buf->data());
        } else if (auto* dev = qobject_cast<QIODevice*>(a.VObject)) {
          // Another stream binds from its position to its end, read in pieces.
          QByteArray all;
          QByteArray piece;
          for (;;) {
            piece = dev->read(65536);
            if (piece.isEmpty()) break;
            all += piece;
          }
          BindBlob(p, all);
        } else {
          // A null object reaches this point too, because both casts give null for it.
          qvExc::RaiseExc(QStringLiteral("TSQLRequestHelper.BindArray: only TStream objects can be bound"));
        }
        break;
      }
      default:
        qvExc::RaiseExc(QStringLiteral("TSQLRequestHelper.BindArray: a TVarRec of type %d cannot be bound"),
                        {static_cast<int>(a.VType)});
    }
    ++p;
  }
}

// ------------------------------------------------------------------ TRequestWrapper

QString TRequestWrapper::GenResDes(const TSqlRequest* AReq) {
  // The address is written as decimal text, and Request turns that text back into the pointer that
  // FreeRes deletes. The two must be changed together.
  return QStringLiteral("TRequestWrapper|") + QString::number(reinterpret_cast<std::uintptr_t>(AReq));
}

TSqlRequest* TRequestWrapper::Request() const {
  return reinterpret_cast<TSqlRequest*>(static_cast<std::uintptr_t>(ParseResDes(FResDes).toULongLong()));
}

void TRequestWrapper::FreeRes() {
  delete Request();
}

// ------------------------------------------------------------------ values as TVariant

namespace qvSQLite3 {

// Counterpart of StdTextToVar, but blank text does not survive the round trip: spaces become an
// empty string here, which StdTextToVar reads as Null. Date-times are written without the step to
// UTC that DateTimeToUtcText makes.
QString VarToStdText(const TVariant& AValue, int AFieldType) {
  // The range tests depend on the order of the SQLFT_ constants, so a new type must be placed with
  // that in mind. Blobs are refused separately.
  const bool known = (AFieldType >= SQLFT_INTEGER && AFieldType <= SQLFT_TEXT) ||
                     (AFieldType >= SQLFT_DATETIME && AFieldType <= SQLFT_BOOLEAN);
  if (!known || AFieldType == SQLFT_BLOB)
    qvExc::RaiseUnhandled(QStringLiteral("VarToStdText, AFieldType=%d"), {AFieldType});
  if (AValue.IsNullOrEmpty() || (AValue.IsText() && AValue.AsString().trimmed().isEmpty())) return {};
  if (AFieldType == SQLFT_DATETIME)
    return qvTypes::ToQDateTime(AValue.AsDateTime()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return AValue.AsString();
}

TVariant StdTextToVar(const QString& AText, int AFieldType) {
  const bool known = (AFieldType >= SQLFT_INTEGER && AFieldType <= SQLFT_TEXT) ||
                     (AFieldType >= SQLFT_DATETIME && AFieldType <= SQLFT_BOOLEAN);
  if (!known || AFieldType == SQLFT_BLOB)
    qvExc::RaiseUnhandled(QStringLiteral("StdTextToVar, AFieldType=%d"), {AFieldType});
  // Only truly empty text becomes Null; a text field holding just spaces keeps them.
  if (AText.isEmpty()) return TVariant::Null();
  switch (AFieldType) {
    case SQLFT_INTEGER:
      return TVariant(AText).AsInt64();
    case SQLFT_REAL:
      return TVariant(AText).AsDouble();
    case SQLFT_DATETIME:
      // AToLocal is false because VarToStdText wrote the time without shifting it.
      return TVariant::DateTime(UtcTextToDateTime(AText, false));
    case SQLFT_BOOLEAN: {
      const QString t = AText.trimmed();
      if (t == u"1") return true;
      if (t == u"0") return false;
      return TVariant(t).AsBoolean();
    }
    default:  // text and GUID
      return AText;
  }
}

}  // namespace qvSQLite3

TVariant TSqlRequest::FVV(int ACol, int AFieldType) const {
  // Loaders call this for every column of every row: the column is checked once here
  // and the common types are read straight from the statement.
  CheckCol(ACol, "FVV");
  sqlite3_stmt* st = Handle();
  if (AFieldType == SQLFT_TEXT || AFieldType == SQLFT_GUID) {
    // A value with text is no NULL: the type is asked only when no text came back.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, ACol));
    if (!p) return sqlite3_column_type(st, ACol) == SQLITE_NULL ? TVariant::Null() : TVariant(QString());
    // The length must be asked after sqlite3_column_text, which may convert the value; only then
    // does it count the bytes of the UTF-8 text.
    return QString::fromUtf8(p, sqlite3_column_bytes(st, ACol));
  }
  // SQLite reads a NULL as 0 through its number functions, so without this test a missing value
  // would look like 0 or false. It also comes before any reading because a conversion can make the
  // reported type undefined.
  if (sqlite3_column_type(st, ACol) == SQLITE_NULL) return TVariant::Null();
  switch (AFieldType) {
    case SQLFT_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(st, ACol));
    case SQLFT_REAL:
      return sqlite3_column_double(st, ACol);
    case SQLFT_BLOB: {
      const QByteArray b = ColumnBlob(ACol);
      // An empty blob is reported as Null, so callers cannot tell the two apart.
      return b.isEmpty() ? TVariant::Null() : TVariant::Bytes(b);
    }
    case SQLFT_DATETIME: {
      const QString t = ColumnText(ACol).trimmed();
      return t.isEmpty() ? TVariant::Null() : TVariant::DateTime(UtcTextToDateTime(t, true));
    }
    case SQLFT_BOOLEAN:
      return sqlite3_column_int64(st, ACol) != 0;
    default:
      // An unsupported type fails only on a value that is not NULL, since NULL has returned above.
      qvExc::RaiseUnhandled(QStringLiteral("TSQLRequestHelper.FVV 2"));
  }
}

// Finds the column and its type again on every call. For many rows, fetch the type once and use
// the overload with an index, as ToVarArray does.
TVariant TSqlRequest::FVV(const QString& AFieldName) const {
  const int col = FieldIndexOrRaise(AFieldName, "TSQLRequestHelper.FVV");
  return FVV(col, FieldTypeEx(col, AFieldName));
}

// The default also replaces a blank date-time or an empty blob, as FVV gives Null for these.
TVariant TSqlRequest::FVVDef(int ACol, int AFieldType, const TVariant& ADefault) const {
  TVariant v = FVV(ACol, AFieldType);
  return v.IsNull() ? ADefault : v;
}

TVariant TSqlRequest::FVVDef(const QString& AFieldName, const TVariant& ADefault) const {
  TVariant v = FVV(AFieldName);
  return v.IsNull() ? ADefault : v;
}

// The comparison is made after conversion to the column's type, so a date-time column is compared
// as local time and not as its stored UTC text.
bool TSqlRequest::FVEQ(int ACol, const TVariant& AValue) const {
  return FVV(ACol, FieldTypeEx(ACol)) == AValue;
}

bool TSqlRequest::FVNE(int ACol, const TVariant& AValue) const {
  return !FVEQ(ACol, AValue);
}

// The order of the tests decides the storage form. Booleans are handled before the ordinals so
// that they become exactly 1 or 0, and dates before the general numbers so that they are stored as
// the UTC text FVD and FVV read, not as a real.
void TSqlRequest::PVV(int AParam, const TVariant& AValue) {
  if (AValue.IsNullOrEmpty()) {
    BindNull(AParam);
  } else if (AValue.VarType() == varBoolean) {
    BindInt(AParam, AValue.AsBoolean() ? 1 : 0);
  } else if (AValue.IsOrdinal()) {
    BindInt(AParam, AValue.AsInt64());
  } else if (AValue.IsText()) {
    BindText(AParam, AValue.AsString());
  } else if (AValue.IsArray()) {
    BindBlob(AParam, AValue.AsBytes());
  } else if (AValue.VarType() == varDate) {
    BindText(AParam, DateTimeToUtcText(AValue.AsDateTime()));
  } else if (AValue.IsNumeric()) {
    BindDouble(AParam, AValue.AsDouble());
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("TSQLRequestHelper.PVV"));
  }
}

void TSqlRequest::PVV(const QString& AParamName, const TVariant& AValue) {
  PVV(ParamIndex(AParamName), AValue);
}

// Takes the first step itself, so the statement must be bound but not yet stepped, or the row it
// stands on is skipped. No row gives an unassigned value and a count of 0, while in mode 0 a row
// with NULL gives Null and a count of 1.
TVariant TSqlRequest::ToVarArray(int AMode, int* ARowCount) {
  if (ARowCount) *ARowCount = 0;
  if (!Step2(true)) return {};
  // Columns are examined after the first step because SQLite may prepare the statement anew in it
  // when the schema has changed. The types are then settled once for all rows.
  const int cols = ColumnCount();
  std::vector<int> types(static_cast<std::size_t>(cols));
  for (int c = 0; c < cols; ++c) types[static_cast<std::size_t>(c)] = FieldTypeEx(c);
  switch (AMode) {
    case 0:
      if (ARowCount) *ARowCount = 1;
      return FVV(0, types[0]);
    case 1: {
      // Bounds are given as low and high pairs, both inclusive.
      TVariant row = TVariant::ArrCreate({0, cols - 1}, varVariant);
      for (int c = 0; c < cols; ++c) row.ArrPut(c, FVV(c, types[static_cast<std::size_t>(c)]));
      if (ARowCount) *ARowCount = 1;
      return row;
    }
    case 2:
    case 3: {
      // Values are gathered first and the array is built once at the exact size.
      std::vector<TVariant> values;
      int rows = 0;
      // The first row has already been stepped to above, so it is read before the next step.
      do {
        if (AMode == 2) {
          values.push_back(FVV(0, types[0]));
        } else {
          for (int c = 0; c < cols; ++c) values.push_back(FVV(c, types[static_cast<std::size_t>(c)]));
        }
        ++rows;
      } while (Step2(true));
      if (ARowCount) *ARowCount = rows;
      if (AMode == 2) return TVariant::ArrOf(values);
      TVariant all = TVariant::ArrCreate({0, cols - 1, 0, rows - 1}, varVariant);
      // Values were gathered row by row, but the array is indexed by column first. With 3 columns,
      // column 1 of row 1 comes from position 1 * 3 + 1 = 4.
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          all.ArrPut({c, r}, values[static_cast<std::size_t>(r * cols + c)]);
      return all;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TSQLRequestHelper.ToVarArray"));
  }
}

// ------------------------------------------------------------------------ TSQLRower

bool TSQLRower::FVB(int AFieldIndex) const { return FSQLRequest->FVB(AFieldIndex); }
// These readers hold no values of their own: each call reads the request's current row, so a value
// needed later must be taken before the next step.
TDateTime TSQLRower::FVD(int AFieldIndex, bool AToLocal) const { return FSQLRequest->FVD(AFieldIndex, AToLocal); }
double TSQLRower::FVF(int AFieldIndex) const { return FSQLRequest->FVF(AFieldIndex); }
std::int64_t TSQLRower::FVI(int AFieldIndex) const { return FSQLRequest->FVI(AFieldIndex); }
QString TSQLRower::FVS(int AFieldIndex) const { return FSQLRequest->FVS(AFieldIndex); }
TGuid TSQLRower::FVGuid(int AFieldIndex) const { return FSQLRequest->FVGuid(AFieldIndex); }
bool TSQLRower::FieldNull(int ACol) const { return FSQLRequest->ColumnNull(ACol); }
TVariant TSQLRower::FVV(int ACol, int AFieldType) const { return FSQLRequest->FVV(ACol, AFieldType); }
TVariant TSQLRower::FVV(const QString& AFieldName) const { return FSQLRequest->FVV(AFieldName); }
TVariant TSQLRower::FVVDef(int ACol, int AFieldType, const TVariant& ADefault) const {
  return FSQLRequest->FVVDef(ACol, AFieldType, ADefault);
}
TVariant TSQLRower::FVVDef(const QString& AFieldName, const TVariant& ADefault) const {
  return FSQLRequest->FVVDef(AFieldName, ADefault);
}
bool TSQLRower::FVEQ(int AFieldIndex, const TVariant& AValue) const { return FSQLRequest->FVEQ(AFieldIndex, AValue); }
bool TSQLRower::FVNE(int AFieldIndex, const TVariant& AValue) const { return FSQLRequest->FVNE(AFieldIndex, AValue); }
