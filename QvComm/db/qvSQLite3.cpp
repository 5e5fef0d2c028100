/*
 * Runs SQL on one SQLite connection and builds the short statements that the rest of the program
 * needs. A typical call makes its text from checked, bracketed names and "?" marks, then prepares,
 * binds and steps it while holding the connection's lock. Statements that are run repeatedly sit
 * in a cache by name, and a guard resets them after use. The functions for the application's own
 * tables are built on these two paths. Transaction helpers pass a "was active" flag from start to
 * end, so that nested use leaves the outer transaction alone.
 */
#include "db/qvSQLite3.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/qvVariant.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <sqlite3.h>

#include <mutex>
#include <unordered_set>

namespace qvSQLite3 {

// Accepts ASCII letters, digits and underscores, with no digit in front: "FC_1" passes, "1FC", "a
// b" and an empty name do not. QuoteIdent relies on this, since a name that passes cannot contain
// the "]" that would end its brackets.
bool IsIdentifier(const QString& AName) {
  if (AName.isEmpty()) return false;
  for (qsizetype i = 0; i < AName.size(); ++i) {
    const char16_t c = AName.at(i).unicode();
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    const bool digit = c >= u'0' && c <= u'9';
    if (!(letter || (i > 0 && digit))) return false;
  }
  return true;
}

QString QuoteIdent(const QString& AName) {
  qvExc::Verify(IsIdentifier(AName), QStringLiteral("Not a valid SQL name: \"%s\""), {AName});
  // Brackets, not double quotes: a double-quoted name that matches no column would
  // silently become a text literal.
  return u'[' + AName + u']';
}

// "FC_NAME; FC_VALUE" with "," gives "[FC_NAME],[FC_VALUE]". An empty item, such as the one after
// a trailing ";", raises an error because QuoteIdent refuses it.
QString QuoteIdentList(const QString& ANames, const QString& ASeparator) {
  QStringList out;
  for (const QString& n : ANames.split(u';')) out << QuoteIdent(n.trimmed());
  return out.join(ASeparator);
}

// Maps the system locale to a Windows language id, which DbName compares with the one stored in
// the database. The territory matters just for Chinese, English and Portuguese: German in Austria
// still gives 1031. Languages not listed count as 1033.
int UserDefaultLCID() {
  const QLocale l = QLocale::system();
  switch (l.language()) {
    case QLocale::Chinese:
      return (l.territory() == QLocale::Taiwan || l.territory() == QLocale::HongKong ||
              l.script() == QLocale::TraditionalChineseScript)
                 ? 1028
                 : 2052;
    case QLocale::English:
      return l.territory() == QLocale::UnitedKingdom ? 2057 : 1033;
    case QLocale::German: return 1031;
    case QLocale::French: return 1036;
    case QLocale::Spanish: return 3082;
    case QLocale::Italian: return 1040;
    case QLocale::Japanese: return 1041;
    case QLocale::Korean: return 1042;
    case QLocale::Russian: return 1049;
    case QLocale::Portuguese: return l.territory() == QLocale::Brazil ? 1046 : 2070;
    case QLocale::Dutch: return 1043;
    default: return 1033;
  }
}

}  // namespace qvSQLite3

using namespace qvSQLite3;

namespace {

/// Holds the connection's lock for one locked operation.
class TConnLock {
 public:
  // Locking in the constructor and unlocking in the destructor releases the lock also when
  // preparing or stepping throws. In the methods below it is declared before the statement, so the
  // statement is destroyed while the lock is still held.
  explicit TConnLock(TSqlDatabase& ADb) : FDb(ADb) { FDb.Lock(); }
  ~TConnLock() { FDb.UnLock(); }
  TConnLock(const TConnLock&) = delete;
  TConnLock& operator=(const TConnLock&) = delete;

 private:
  TSqlDatabase& FDb;
};

const QString kPrepareFailed = QStringLiteral("Preparing the SQL statement failed!");

}  // namespace

TSqlDatabase::TSqlDatabase(const QString& AFileName, int AFlags, TDbOrigin AOrigin) {
  Open(AFileName, AFlags, AOrigin);
}

TSqlDatabase::~TSqlDatabase() {
  // The cached statements and the bag go before the file closes (the base destructor
  // closes it).
  FCachedReqs.clear();
  FDynProps.reset();
}

void TSqlDatabase::CheckOpen(const char* ARoutine) const {
  if (IsOpen()) return;
  if (ARoutine)
    qvExc::Verify(
        false, QString::fromLatin1(ARoutine) + QStringLiteral(": ") + qvMls::UIText(STR_OpenDatabaseFirst));
  qvExc::Verify(false, qvMls::UIText(STR_OpenDatabaseFirst));
}

QString TSqlDatabase::FmtSQL(const QString& ASQL, const TVarRecs& AFmtArgs) {
  // Only a text given formatting arguments is a pattern: a text built here or a
  // constant with a LIKE pattern is taken as it stands and never formatted twice.
  return AFmtArgs.empty() ? ASQL : Format(ASQL, AFmtArgs);
}

// ---------------------------------------------------------------------- transactions

bool TSqlDatabase::SafeStartTx(bool AStrict) {
  // The state before the call is what gets returned. The caller hands it to SafeCommitTx or
  // SafeRollbackTx: an outer call gets false and ends the transaction, a nested one gets true and
  // leaves it open.
  const bool active = TransactionActive();
  if (AStrict) qvExc::Verify(!active, QStringLiteral("A transaction is already active; another cannot be started"));
  if (!active) TransactionBegin();
  return active;
}

// Commits when a transaction is active and the matching SafeStartTx began it. The result tells
// whether one was active on entry, not whether this call committed; a transaction that has already
// ended is passed over.
bool TSqlDatabase::SafeCommitTx(bool AWasActive) {
  const bool active = TransactionActive();
  if (active && !AWasActive) Commit();
  return active;
}

bool TSqlDatabase::SafeRollbackTx(bool AWasActive) {
  const bool active = TransactionActive();
  if (active && !AWasActive) RollBack();
  return active;
}

// When a transaction is already open, AProc joins it. A failure then rolls nothing back here: the
// exception goes on to the owner of the outer transaction, who has to decide about the work done
// so far.
bool TSqlDatabase::ExecInSafeTx(const std::function<void()>& AProc) {
  const bool wasActive = SafeStartTx(false);
  try {
    AProc();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TSQLDataBaseHelper.ExecInSafeTx"), {});
    // An error of the rollback is logged and swallowed, so the caller receives the exception that
    // AProc threw and not a later one.
    try {
      SafeRollbackTx(wasActive);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TSQLDataBaseHelper.ExecInSafeTx rollback"), {});
    }
    throw;
  }
  SafeCommitTx(wasActive);
  return wasActive;
}

// ------------------------------------------------------------ locked execution, queries

void TSqlDatabase::PrepareBound(TSqlRequest& AReq, const QString& ASQL, const TVarRecs& AFmtArgs,
                                const TVarRecs& ABindArgs) {
  // Callers hold the connection's lock. The check stands between preparing and binding because
  // values can be bound to a prepared statement only.
  AReq.Prepare(Handle(), FmtSQL(ASQL, AFmtArgs));
  qvExc::Verify(AReq.Prepared(), kPrepareFailed);
  AReq.BindArray(ABindArgs);
}

int TSqlDatabase::Execute2(const QString& ASQL, const TVarRecs& AFmtArgs, const TVarRecs& ABindArgs) {
  CheckOpen();
  TConnLock lock(*this);
  TSqlRequest req;
  PrepareBound(req, ASQL, AFmtArgs, ABindArgs);
  return req.Step();
}

TVariant TSqlDatabase::QueryValueEx(const QString& ASQL, const TVarRecs& AFmtArgs, int AMode,
                                    const TVarRecs& ABindArgs, int* ARowCount) {
  CheckOpen();
  TConnLock lock(*this);
  TSqlRequest req;
  PrepareBound(req, ASQL, AFmtArgs, ABindArgs);
  return req.ToVarArray(AMode, ARowCount);
}

TVariant TSqlDatabase::QueryValue(const QString& ASQL, const TVarRecs& AFmtArgs, bool AOneValue,
                                  const TVarRecs& ABindArgs) {
  return QueryValueEx(ASQL, AFmtArgs, AOneValue ? 0 : 1, ABindArgs);
}

int TSqlDatabase::QueryList(const QString& ASQL, const TVarRecs& AFmtArgs, QStringList& AList,
                            const TSqlColRef& ATextCol, std::vector<std::int64_t>* AObjects,
                            const TSqlColRef& AObjCol, bool AAppend, const TVarRecs& ABindArgs) {
  qvExc::Verify(IsOpen(), QStringLiteral("Open database first"));
  TConnLock lock(*this);
  TSqlRequest req;
  PrepareBound(req, ASQL, AFmtArgs, ABindArgs);
  // A named column is looked up in the result and must exist; without a name the index is used as
  // given, and a negative object index means that no objects are collected.
  const auto resolve = [&req](const TSqlColRef& ACol) {
    if (ACol.Name.isEmpty()) return ACol.Index;
    const int i = req.ColumnIndex(ACol.Name);
    qvExc::VerifyExists(i >= 0, ACol.Name);
    return i;
  };
  // Both columns are resolved before the lists are cleared, so a wrong column name leaves the
  // caller's lists as they were.
  const int textCol = resolve(ATextCol);
  const int objCol = resolve(AObjCol);
  if (!AAppend) {
    AList.clear();
    if (AObjects) AObjects->clear();
  }
  int rows = 0;
  while (req.Step2(true)) {
    AList << req.ColumnText(textCol);
    // Text and object are added in the same pass, so lists that start at equal length stay
    // parallel: object i belongs to text i.
    if (AObjects && objCol >= 0) AObjects->push_back(req.ColumnInt(objCol));
    ++rows;
  }
  return rows;
}

// The text is taken as it stands, with no formatting and no bound values. The lock is held for the
// whole iteration, AProc's work included.
int TSqlDatabase::IterData(const QString& ASQL, const TIterProc& AProc) {
  CheckOpen("TSQLDataBaseHelper.IterData");
  TConnLock lock(*this);
  TSqlRequest req;
  req.Prepare(Handle(), ASQL);
  qvExc::Verify(req.Prepared(), QStringLiteral("TSQLDataBaseHelper.IterData: ") + kPrepareFailed);
  return req.IterData(AProc);
}

// Counts rows up to 2 and then stops, so a large result is not read through: no row gives 0, one
// gives 1, five give 2. Callers can thus tell a single match from an ambiguous one.
int TSqlDatabase::Exists(const QString& ASQL, const TVarRecs& AFmtArgs, const TVarRecs& ABindArgs) {
  CheckOpen();
  TConnLock lock(*this);
  TSqlRequest req;
  PrepareBound(req, ASQL, AFmtArgs, ABindArgs);
  int found = 0;
  while (found < 2) {
    const int rc = sqlite3_step(req.Handle());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) qvExc::RaiseUnhandled(QStringLiteral("TSQLDataBaseHelper.Exists"));
    ++found;
  }
  return found;
}

// ----------------------------------------------------------- statements and the cache

int TSqlDatabase::Prepare(TSqlRequest& AReq, const QString& ASQL, const TVarRecs& AFmtArgs) {
  // Neither locks nor checks the outcome; a caller that needs a usable statement tests Prepared()
  // itself, as PrepCachedReq does.
  return AReq.Prepare(Handle(), FmtSQL(ASQL, AFmtArgs));
}

std::unique_ptr<TSqlRequest> TSqlDatabase::Prepare(const QString& ASQL, const TVarRecs& AFmtArgs) {
  auto req = std::make_unique<TSqlRequest>();
  Prepare(*req, ASQL, AFmtArgs);
  return req;
}

// release() ends the unique_ptr's ownership and the guard takes the statement over, so the
// returned pointer must not be used after AGuard is gone.
TSqlRequest* TSqlDatabase::Prepare(const QString& ASQL, const TVarRecs& AFmtArgs, TqvGuard& AGuard) {
  return Prepare(ASQL, AFmtArgs).release()->GuardBy(AGuard);
}

namespace {
// Arranges for a cached statement to be reset and its bindings cleared when the guard ends. The
// statement is not freed, since the cache owns it. Until it is reset, a statement stopped on a row
// keeps its read transaction open. The guard holds a raw pointer, so the entry must not be removed
// from the cache while the guard lives.
void GuardReset(TqvGuard* AGuard, TSqlRequest* AReq) {
  if (!AGuard) return;
  AGuard->GuardFinally([] {}, [AReq] {
    sqlite3_reset(AReq->Handle());
    AReq->ClearBindings();
  });
}
}  // namespace

// The name alone decides a hit, and ASQL is then ignored; each name must therefore stand for one
// SQL text. With a null guard the caller has to reset the statement.
TSqlRequest* TSqlDatabase::PrepCachedReq(const QString& AName, const QString& ASQL, TqvGuard* AGuard) {
  TSqlRequest* req = nullptr;
  if (RetrCachedReq(AName, req, AGuard)) return req;
  qvExc::Verify(!ASQL.isEmpty(), QStringLiteral("ASQL is empty"));
  auto owned = Prepare(ASQL);
  qvExc::Verify(owned->Prepared(), kPrepareFailed);
  req = owned.get();
  // Added only after it was prepared, so a failing text never enters the cache. The raw pointer
  // stays valid when the list grows, because moving a unique_ptr does not move the statement.
  FCachedReqs.emplace_back(AName, std::move(owned));
  GuardReset(AGuard, req);
  return req;
}

bool TSqlDatabase::RetrCachedReq(const QString& AName, TSqlRequest*& AReq, TqvGuard* AGuard) {
  for (auto& [name, req] : FCachedReqs) {
    if (name.compare(AName, Qt::CaseInsensitive) == 0) {
      AReq = req.get();
      GuardReset(AGuard, AReq);
      return true;
    }
  }
  AReq = nullptr;
  return false;
}

// An empty name drops the whole cache. Pointers handed out by PrepCachedReq or RetrCachedReq for a
// dropped entry become invalid.
void TSqlDatabase::UnprepCachedReq(const QString& AName) {
  if (AName.isEmpty()) {
    while (!FCachedReqs.empty()) FCachedReqs.pop_back();  // last to first
    return;
  }
  // One match is enough, as PrepCachedReq adds a name only after a search without regard to case
  // has failed. The loop must end after the erase, which invalidates the iterator.
  for (auto it = FCachedReqs.begin(); it != FCachedReqs.end(); ++it) {
    if (it->first.compare(AName, Qt::CaseInsensitive) == 0) {
      FCachedReqs.erase(it);
      return;
    }
  }
}

// OK, ROW and DONE are SQLite's codes for success and pass through unchanged; other codes raise an
// error.
int TSqlDatabase::Sqlite3Check(int AResultCode) {
  if (AResultCode != SQLITE_OK && AResultCode != SQLITE_ROW && AResultCode != SQLITE_DONE)
    qvSqlite3Api::RaiseSqlite(Handle(), AResultCode, {});
  return AResultCode;
}

// -------------------------------------------------------------------------- builders

QString TSqlDatabase::SmpFilter(const QString& AKeys, int AKeyValueCount) {
  // Without key values there is no where clause, and the statement applies to the whole table.
  // EmptyTable depends on this, and callers of SmpUpd and SmpDel must keep it in mind.
  if (AKeyValueCount <= 0) return {};
  // The keys "FN_A;FN_B" give " where  ( [FN_A] is ? )  and  ( [FN_B] is ? ) ". There is one mark
  // per key name, so as many values have to be bound.
  const QStringList keys = AKeys.isEmpty() ? QStringList{QStringLiteral("ROWID")} : AKeys.split(u';');
  QStringList items;
  for (const QString& k : keys) {
    const QString name = k.trimmed();
    // ROWID stays bare: it names the row id only while no column is called so.
    const QString q = name.compare(u"ROWID", Qt::CaseInsensitive) == 0 ? name : QuoteIdent(name);
    // "is" instead of "=" lets a bound null match rows whose key is null; "= null" is true for no
    // row.
    items << QStringLiteral(" ( ") + q + QStringLiteral(" is ? ) ");
  }
  return QStringLiteral(" where ") + items.join(QStringLiteral(" and "));
}

std::int64_t TSqlDatabase::SmpIns(const QString& ATable, const QString& AFields, const TVarRecs& AValues) {
  // The marks are counted from the field names, not from the values: three fields give "?,?,?",
  // and AValues must hold three values in the same order.
  const int n = static_cast<int>(AFields.split(u';').size());
  QStringList marks;
  for (int i = 0; i < n; ++i) marks << QStringLiteral("?");
  Execute2(QStringLiteral("insert into ") + QuoteIdent(ATable) + QStringLiteral("( ") +
               QuoteIdentList(AFields, QStringLiteral(",")) + QStringLiteral(") values (") +
               marks.join(u',') + u')',
           {}, AValues);
  return LastInsertRowID();
}

TVariant TSqlDatabase::SmpSel(const QString& ATable, const QString& AFields, const TVarRecs& AKeyValues,
                              const QString& AKeys) {
  // A single field comes back as a plain value, several as an array; the ";" in AFields decides
  // which.
  return QueryValue(QStringLiteral("select ") + QuoteIdentList(AFields, QStringLiteral(",")) +
                        QStringLiteral(" from ") + QuoteIdent(ATable) +
                        SmpFilter(AKeys, static_cast<int>(AKeyValues.size())),
                    {}, !AFields.contains(u';'), AKeyValues);
}

int TSqlDatabase::SmpUpd(const QString& ATable, const QString& AFields, const TVarRecs& AValues,
                         const TVarRecs& AKeyValues, const QString& AKeys) {
  QStringList sets;
  for (const QString& f : AFields.split(u';')) sets << QuoteIdent(f.trimmed()) + QStringLiteral("=?");
  // Values are bound by position. The marks of the "set" part come first in the text, so the new
  // values must precede the key values.
  TVarRecs args = AValues;
  args.insert(args.end(), AKeyValues.begin(), AKeyValues.end());
  Execute2(QStringLiteral("update ") + QuoteIdent(ATable) + QStringLiteral(" set ") + sets.join(u',') +
               SmpFilter(AKeys, static_cast<int>(AKeyValues.size())),
           {}, args);
  return LastChangeCount();
}

int TSqlDatabase::SmpDel(const QString& ATable, const TVarRecs& AKeyValues, const QString& AKeys) {
  Execute2(QStringLiteral("delete  from ") + QuoteIdent(ATable) +
               SmpFilter(AKeys, static_cast<int>(AKeyValues.size())),
           {}, AKeyValues);
  return LastChangeCount();
}

// Passing no key values makes SmpFilter leave the condition out, which deletes every row.
int TSqlDatabase::EmptyTable(const QString& ATable) {
  return SmpDel(ATable, {});
}

bool TSqlDatabase::SmpExists(const QString& ATable, const TVarRecs& AKeyValues, const QString& AKeys) {
  // The query gives one row holding 1 or 0 whether or not a record matches, and exists() can stop
  // at the first match.
  const QString sql = QStringLiteral("select case when exists(select null from ") + QuoteIdent(ATable) +
                      u' ' + SmpFilter(AKeys, static_cast<int>(AKeyValues.size())) +
                      QStringLiteral(") then 1  else 0  end");
  return QueryValue(sql, {}, true, AKeyValues).AsInt64() == 1;
}

bool TSqlDatabase::Exists2(const QString& ATable, const QString& ACondition, const TVarRecs& AFmtArgs,
                           const TVarRecs& ABindArgs) {
  // The condition is formatted once; the rest of the text is never formatted, so a
  // "%" that the condition's arguments bring in cannot break the statement.
  const QString cond = ACondition.isEmpty() ? QString()
                                            : QStringLiteral(" where ") + FmtSQL(ACondition, AFmtArgs);
  const QString sql = QStringLiteral("select case when exists(select null from ") + QuoteIdent(ATable) +
                      u' ' + cond + QStringLiteral(") then 1  else 0  end");
  return QueryValue(sql, {}, true, ABindArgs).AsInt64() == 1;
}

std::int64_t TSqlDatabase::CountTable(const QString& ATable, const QString& ACondition,
                                      const TVarRecs& AFmtArgs, const TVarRecs& ABindArgs) {
  // An empty condition counts the whole table. AFmtArgs fill the pattern of the condition,
  // ABindArgs its "?" marks.
  QString sql = QStringLiteral("select count(*) from ") + QuoteIdent(ATable);
  if (!ACondition.isEmpty()) sql += QStringLiteral(" where ") + FmtSQL(ACondition, AFmtArgs);
  return QueryValue(sql, {}, true, ABindArgs).AsInt64();
}

double TSqlDatabase::GetSibOrdBound(const QString& ATable, const QString& ACondition, double ADelta,
                                    bool AMax, const TVarRecs& ABindArgs) {
  // The condition is not formatted here, just bound. With orders 1, 2 and 3.5, AMax and a delta of
  // 1 give 4.5, a place after the last; without AMax and with a delta of -1 the result is 0, a
  // place before the first.
  QString sql = QStringLiteral("select min(FF_SIBORD),max(FF_SIBORD) from  ") + QuoteIdent(ATable);
  if (!ACondition.isEmpty()) sql += QStringLiteral(" where ") + ACondition;
  CheckOpen();
  TConnLock lock(*this);
  TSqlRequest req;
  req.Prepare(Handle(), sql);
  req.BindArray(ABindArgs);
  if (!req.Step2(true)) return 0;
  // min and max give a row even when nothing matches, with null in both columns. That case returns
  // plain 0, without the delta.
  const int col = AMax ? 1 : 0;
  if (req.ColumnNull(col)) return 0;  // no row matched
  return req.ColumnDouble(col) + ADelta;
}

TSQLRowSet TSqlDatabase::SmpRowSet(const QString& ATable, const QString& AFields, const TVarRecs& AKeyValues,
                                   const QString& AKeys) {
  const QString sql = QStringLiteral("select ") + QuoteIdentList(AFields, QStringLiteral(",")) +
                      QStringLiteral(" from ") + QuoteIdent(ATable) +
                      SmpFilter(AKeys, static_cast<int>(AKeyValues.size()));
  return GetRowSet(sql, {}, AKeyValues);
}

// The row set takes the statement over, so the statement stays alive after this method has
// returned.
TSQLRowSet TSqlDatabase::GetRowSet(const QString& ASQL, const TVarRecs& AFmtArgs, const TVarRecs& ABindArgs) {
  auto req = Prepare(ASQL, AFmtArgs);
  req->BindArray(ABindArgs);
  return TSQLRowSet(std::move(req));
}

// ------------------------------------------------------------ other connection operations

void TSqlDatabase::_DropDataObject(const QString& ANames, const QString& ASeparator, const QString& AObjKind) {
  // A keyword cannot be bound as a value, so the kind goes into the text only after it matched
  // this list, without regard to case.
  static const QStringList kKinds = {QStringLiteral("table"), QStringLiteral("view"),
                                     QStringLiteral("index"), QStringLiteral("trigger")};
  qvExc::Verify(kKinds.contains(AObjKind.trimmed(), Qt::CaseInsensitive),
                QStringLiteral("Not a kind of schema object: \"%s\""), {AObjKind});
  // Each object is dropped by its own statement. If the third name fails, the first two stay
  // dropped unless the caller has a transaction to roll back.
  for (const QString& n : ANames.split(ASeparator, Qt::SkipEmptyParts))
    Execute2(QStringLiteral("drop ") + AObjKind.trimmed() + u' ' + QuoteIdent(n.trimmed()) + u' ');
}

bool TSqlDatabase::WalCheckPoint(bool AAllSchemas) {
  // A cached statement that is still on a row holds a read transaction, which could keep the
  // checkpoint from finishing. Names prepared earlier must be prepared again afterwards.
  UnprepCachedReq({});
  // A false result covers both a blocked checkpoint and an error; the error is also logged as a
  // warning and not passed on.
  try {
    TSqlRequest req;
    req.Prepare(Handle(), AAllSchemas ? QStringLiteral("PRAGMA wal_checkpoint(FULL)")
                                      : QStringLiteral("PRAGMA main.wal_checkpoint(FULL)"));
    // The first column is 1 when a reader or writer kept the checkpoint from finishing.
    return !req.Step2(true) || req.ColumnInt(0) == 0;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TSQLDataBaseHelper.WalCheckPoint"), {},
                 TqvLogLevel::llWarning);
    return false;
  }
}

// SQLite answers 1 for read-only, 0 for writable and -1 for an unknown schema. The comparison with
// 1 makes an unknown schema, like a closed connection, return false.
bool TSqlDatabase::IsReadOnly(const QString& ASchema) const {
  return IsOpen() && sqlite3_db_readonly(Handle(), ASchema.toUtf8().constData()) == 1;
}

void TSqlDatabase::BackupEx(const QString& AFileName, bool AReopen) {
  CheckOpen();
  // An open transaction belongs to its caller: never end it behind their back.
  qvExc::Verify(!TransactionActive(),
                QStringLiteral("TSQLDataBaseHelper.BackupEx: a transaction is open, the copy is refused"));
  // VACUUM fails while another statement is running or a transaction is open, hence the check
  // above and the emptied cache here.
  UnprepCachedReq({});
  ExecScript(QStringLiteral("VACUUM;"));
  BackupTo(AFileName);
  // With AReopen off the connection is closed after the copy, and later calls that need it will
  // fail in CheckOpen.
  if (!AReopen) Close();
}

void TSqlDatabase::AttachDatabase(const QString& AFileName, const QString& AAlias) {
  // The file name is bound; the alias is a program constant checked as a name.
  Execute2(QStringLiteral("ATTACH DATABASE ? as ") + QuoteIdent(AAlias), {}, {AFileName});
}

void TSqlDatabase::DetachDatabase(const QString& AAlias) {
  Execute2(QStringLiteral("DETACH DATABASE ") + QuoteIdent(AAlias));
}

// ---------------------------------------------------------------- application tables

void TSqlDatabase::GetConfigValue(const QString& AName, const TVariant& ADefault, TVariant& AValue,
                                  bool ARequired) {
  CheckOpen();
  TqvGuard guard;
  TSqlRequest* req = PrepCachedReq(QStringLiteral("CRN_SL3_GetConfigValue"),
                                   QStringLiteral("select FC_VALUE from TB_SYSCONF where FC_NAME=?"), &guard);
  // Cleared first, so a missing name that is not required does not leave the caller's former value
  // behind.
  AValue = TVariant();
  if (req->ResetBindStep2({AName}, 1, true)) {
    AValue = req->FVV(0, SQLFT_TEXT);
  } else if (ARequired) {
    qvExc::VerifyExists(false, AName);
  }
  // A stored value that is null, empty or blank gives way to the default: "  " with default "5"
  // returns "5". Without a default the stored value is returned as it is. A required name that is
  // missing has already raised an error, whatever the default.
  if (!ADefault.IsEmpty() && (AValue.IsNull() || AValue.IsEmpty() || AValue.AsString().trimmed().isEmpty()))
    AValue = ADefault;
}

QString TSqlDatabase::GetConfigValue(const QString& AName, const QString& ADefault) {
  TVariant v;
  // An empty default text is passed as an empty variant, which means "no default".
  GetConfigValue(AName, ADefault.isEmpty() ? TVariant() : TVariant(ADefault), v, false);
  return v.AsString();
}

void TSqlDatabase::SetConfigValue(const QString& AName, const TVariant& AValue) {
  // Updating first saves a separate query for the name. SQLite counts a matched row as changed
  // even when the value stays the same, so 0 means that the name is missing and the insert makes
  // no duplicate.
  if (SmpUpd(QStringLiteral("TB_SYSCONF"), QStringLiteral("FC_VALUE"), {AValue}, {AName},
             QStringLiteral("FC_NAME")) == 0)
    SmpIns(QStringLiteral("TB_SYSCONF"), QStringLiteral("FC_NAME;FC_VALUE"), {AName, AValue});
}

int TSqlDatabase::GetSchemaVer() {
  const TVariant v = SmpSel(QStringLiteral("TB_SYSCONF"), QStringLiteral("FC_VALUE"),
                            {QStringLiteral("SYS.DBSV")}, QStringLiteral("FC_NAME"));
  // A missing entry gives version 0, and so does text that is no number, because toLongLong
  // returns 0 on failure; " 12 " gives 12.
  return v.IsNull() || v.IsEmpty() ? 0 : static_cast<int>(v.AsString().trimmed().toLongLong());
}

TDynVarsEh& TSqlDatabase::DynProps() {
  if (!FDynProps) FDynProps = std::make_unique<TDynVarsEh>();
  return *FDynProps;
}

// Reading does not create the bag; it gives an empty value until SetDVV has made one through
// DynProps.
TVariant TSqlDatabase::GetDVV(const QString& AName) const { return FDynProps ? FDynProps->GetValue(AName) : TVariant(); }

void TSqlDatabase::SetDVV(const QString& AName, const TVariant& AValue) { DynProps().SetValue(AName, AValue); }

TGuidStr TSqlDatabase::DbGuidStr() {
  const QString kName = QStringLiteral("_DVN_DBGUID");
  QString guid = GetDVV(kName).AsString();
  // The GUID is kept in the connection's variables after its first reading. An empty one is not
  // kept, so the next call asks the table again, and an invalid one raises an error before it can
  // be stored.
  if (guid.isEmpty()) {
    guid = SmpSel(QStringLiteral("TB_DBSMRY"), QStringLiteral("FG_DBGUID"), {1}, QStringLiteral("FN_DBSID")).AsString();
    TGuid g;
    qvExc::Verify(guid.isEmpty() || qvTypes::TryCreate(guid, g), QStringLiteral("Invalid database GUID: %s"), {guid});
    if (!guid.isEmpty()) SetDVV(kName, guid);
  }
  return guid;
}

QString TSqlDatabase::DbName(bool AAlwaysSecondName) {
  CheckOpen();
  TSqlRequest req;
  req.Prepare(Handle(), QStringLiteral("select FC_NAME,FC_NAME2,FN_LCID from TB_DBSMRY where FN_DBSID=1"));
  qvExc::Verify(req.Step2(true), QStringLiteral("TSQLDataBaseHelper.DbName: Get TB_DBSMRY.FN_DBSID=1 fail"));
  // The first name is used when the system's language id equals the stored one. With 2052 stored,
  // a US English system (1033) gets the second name.
  if (!AAlwaysSecondName && req.ColumnInt(2) == UserDefaultLCID()) return req.ColumnText(0);
  return req.ColumnText(1);
}

int TSqlDatabase::DbType() {
  // The table is looked up in the schema first, so a database without it gives type 0 instead of
  // an SQL error.
  if (Exists(QStringLiteral("select 1 from sqlite_master where name='TB_DBSMRY'")) == 0) return 0;
  const TVariant v =
      SmpSel(QStringLiteral("TB_DBSMRY"), QStringLiteral("FN_DBTYPE"), {1}, QStringLiteral("FN_DBSID"));
  return static_cast<int>(v.AsInt64());
}

int TSqlDatabase::ESThreshod() {
  const TVariant v =
      SmpSel(QStringLiteral("TB_DBSMRY"), QStringLiteral("FN_ESTHRESHOD"), {1}, QStringLiteral("FN_DBSID"));
  const std::int64_t n = v.IsNull() || v.IsEmpty() ? 0 : v.AsInt64();
  // Zero, null and a missing row all mean the default of 0x100000, which is 1048576.
  return n == 0 ? 0x100000 : static_cast<int>(n);
}

std::int64_t TSqlDatabase::GetAltVer(int AKind, const TGuidStr& ADbGuid) {
  TVariant v;
  // Kind 0 reads the AUTOINCREMENT counter that SQLite keeps for TB_ALTVER, which has no row
  // before the first insertion. Kinds 1 and 2 read views, and ADbGuid is used by kind 2 alone. No
  // row or a null gives 0.
  switch (AKind) {
    case 0:
      v = QueryValue(QStringLiteral("select seq from sqlite_sequence where name='TB_ALTVER'"));
      break;
    case 1:
      v = QueryValue(QStringLiteral("select FN_MAXALTVER from VW_MAXKENAV"));
      break;
    case 2:
      qvExc::Verify(DbType() == 1, QStringLiteral("TSQLDataBaseHelper.GetAltVer: kind 2 needs a notebase"));
      v = QueryValue(QStringLiteral("select FN_MAXALTVER from VW_MAXCMNTAV where FG_DBGUID=?"), {}, true,
                     {ADbGuid});
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TSQLDataBaseHelper.GetAltVer"));
  }
  return v.IsNull() || v.IsEmpty() ? 0 : v.AsInt64();
}

void TSqlDatabase::ClearTempData() {
  // Keeps the row whose number equals the AUTOINCREMENT counter: with the counter at 57, every row
  // but 57 is deleted. Without a counter row the comparison is null and nothing is deleted.
  Execute2(QStringLiteral("delete from TB_ALTVER where FN_ALTVER <>  (select seq from sqlite_sequence "
                          "where name = 'TB_ALTVER')"));
  EmptyTable(QStringLiteral("TB_TEMP"));
}

bool TSqlDatabase::IsChildNodeOf(std::int64_t ANodeId, std::int64_t AAncestorId) {
  CheckOpen();
  TqvGuard guard;
  TSqlRequest* req = PrepCachedReq(QStringLiteral("CRN_SL3_IsChildNodeOf"),
                                   QStringLiteral("select FN_PNODEID from TB_KENNODE where FN_NODEID=?"), &guard);
  // A damaged or received database may hold a parent cycle: a node seen twice ends
  // the walk instead of hanging the program.
  std::unordered_set<std::int64_t> seen;
  std::int64_t node = ANodeId;
  // Climbs one parent per pass. With 7 under 5 under 2, asking whether 7 lies under 2 reads parent
  // 5, then parent 2, and returns true. A missing node or a null parent ends the walk with false.
  while (seen.insert(node).second) {
    if (!req->ResetBindStep2({node}, 1, true)) return false;
    if (req->ColumnNull(0)) return false;
    const std::int64_t parent = req->ColumnInt(0);
    // The parent is compared, not the start node, so in a tree without cycles a node is not a
    // child of itself.
    if (parent == AAncestorId) return true;
    node = parent;
  }
  logger().Warning(QStringLiteral("TSQLDataBaseHelper.IsChildNodeOf: parent cycle at node %1").arg(node));
  return false;
}

QString TSqlDatabase::LabelIdToName(const QString& AIds, bool& AUnknown) {
  CheckOpen();
  AUnknown = false;
  TqvGuard guard;
  TSqlRequest* req =
      PrepCachedReq(QStringLiteral("CRN_GetLabelNameById"),
                    QStringLiteral("select FC_CAPTION from TB_KENLABEL where FN_LBLID=?"), &guard);
  QStringList names;
  for (const QString& item : AIds.split(u';', Qt::SkipEmptyParts)) {
    bool ok = false;
    const qlonglong id = item.trimmed().toLongLong(&ok);
    if (!ok) throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {item}));
    // An id without a label sets AUnknown and is left out, while the others are still resolved:
    // "3; 9" with 9 missing gives the caption of 3 alone. A blank caption is left out without
    // setting the flag.
    if (!req->ResetBindStep2({static_cast<std::int64_t>(id)}, 1, true)) {
      AUnknown = true;
      continue;
    }
    const QString caption = req->ColumnText(0).trimmed();
    if (!caption.isEmpty()) names << caption;
  }
  return names.join(u';');
}

int TSqlDatabase::DefPackMode(const QString& AFileName) {
  // The suffix is the part after the last dot, in lower case: "a.tar.GZ" is looked up as "gz".
  // Mode 2 needs a row with that extension and FN_ISSOLID 1; otherwise the mode is 1.
  const QString ext = QFileInfo(AFileName).suffix().toLower();
  return SmpExists(QStringLiteral("TB_FILETYPE"), {ext, 1}, QStringLiteral("FC_EXT;FN_ISSOLID")) ? 2 : 1;
}

QString TSqlDatabase::SwitchDbFile(const QString& AFileName, int AMode) {
  if (AMode < 0 || AMode > 2) qvExc::RaiseUnhandled(QStringLiteral("TSQLDataBaseHelper.SwitchDbFile"));
  if (AFileName.isEmpty()) return {};
  const QDir base(QFileInfo(FileName()).absolutePath());
  const bool isAbs = QDir::isAbsolutePath(AFileName);
  // Mode 0 switches to the other form, 1 asks for an absolute path and 2 for a relative one.
  // Relative paths start at the database file's folder: with the database in D:/data, mode 0 turns
  // "img/a.png" into "D:/data/img/a.png" and that one back into "img/a.png".
  const bool toAbs = AMode == 1 || (AMode == 0 && !isAbs);
  if (toAbs) return isAbs ? AFileName : QDir::cleanPath(base.absoluteFilePath(AFileName));
  if (!isAbs) return AFileName;
  // On Windows a file on another drive has no relative form, and Qt then returns the absolute
  // path; the result can thus be absolute even in mode 2.
  return base.relativeFilePath(AFileName);
}
