// The connection every database of the program is reached through: nesting-safe
// transactions, locked execute-and-query operations, the named statement cache,
// the simple statement builders and the readers of the program's own system tables
// (TB_SYSCONF, TB_DBSMRY, TB_ALTVER, TB_KENNODE, TB_KENLABEL, TB_FILETYPE).
//
// SQL texts passed here are the program's own constants. Values are always bound
// (the "bound arguments"); the "formatting arguments" fill identifiers and fragments
// that also come from the program's constants, never from data; a text is formatted
// only when formatting arguments are given. Table, field and
// key names of the builders are checked as identifiers and quoted.
//
// A connection is used by one thread at a time: the main thread owns the
// read-write connections, workers open read-only connections of their own.
#pragma once

#include "base/qvTypes.h"
#include "base/qvVarRecHelper.h"
#include "db/qvSQLite3Req.h"
#include "db/qvSqlite3Api.h"
#include "values/qvDynVars.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TVariant;

namespace qvSQLite3 {
/// Whether AName may be used as a table or column name: ^[A-Za-z_][A-Za-z0-9_]*$.
bool IsIdentifier(const QString& AName);
/// AName checked as an identifier (EVerifyException otherwise) and quoted.
QString QuoteIdent(const QString& AName);
/// The ";"-separated names checked and quoted, joined by ASeparator.
QString QuoteIdentList(const QString& ANames, const QString& ASeparator);
/// The Windows-style locale id of the user's default locale (1033 when unknown).
int UserDefaultLCID();
}  // namespace qvSQLite3

/// A result column of QueryList, by name or by index (-1: none).
struct TSqlColRef {
  TSqlColRef(int AIndex) : Index(AIndex) {}                  // NOLINT(google-explicit-constructor)
  TSqlColRef(const QString& AName) : Name(AName) {}          // NOLINT
  TSqlColRef(const char* AName) : Name(QString::fromUtf8(AName)) {}  // NOLINT
  int Index = -1;
  QString Name;
};

/// A database connection with the program's helpers (the design's connection helper).
/// It carries a property bag (DynProps): named values of the program kept with the
/// connection for its lifetime, such as "_DVN_DBGUID", the database GUID.
class TSqlDatabase : public TSqlite3Connection, public IDynVarsEhProvider {
 public:
  using TIterProc = TSqlRequest::TIterProc;

  TSqlDatabase() = default;
  /// Opens at once: AFlags are SQLite's open flags (qvSqlite3Api::FLAGS_RW 0x8002,
  /// FLAGS_RO 0x8001); AOrigin says whether the file may come from someone else.
  TSqlDatabase(const QString& AFileName, int AFlags, TDbOrigin AOrigin);
  ~TSqlDatabase() override;

  // ---- The property bag: created empty on first use, owned by the connection.
  TDynVarsEh& DynProps();
  TDynVarsEh& GetDynProps() override { return DynProps(); }
  /// The variable's value; Empty when absent (nothing is added).
  TVariant GetDVV(const QString& AName) const;
  /// Sets the variable, adding it when absent.
  void SetDVV(const QString& AName, const TVariant& AValue);

  // ---- Transactions: only the level that found none active begins and ends one.
  /// Whether a transaction was already active; with AStrict an active one fails
  /// Verify with "A transaction is already active; another cannot be started".
  bool SafeStartTx(bool AStrict);
  /// Commits only when active and AWasActive is false; returns whether one was active.
  bool SafeCommitTx(bool AWasActive);
  bool SafeRollbackTx(bool AWasActive);
  /// Runs AProc inside SafeStartTx(false)/SafeCommitTx; an exception is logged, rolled
  /// back at the outermost level and raised again. Returns whether one was active.
  bool ExecInSafeTx(const std::function<void()>& AProc);

  // ---- Locked execution and queries (each fails Verify "Please open database first"
  // on a closed connection).
  /// Prepares, binds, steps once; returns 100 (row) or 101 (done).
  int Execute2(const QString& ASQL, const TVarRecs& AFmtArgs = {}, const TVarRecs& ABindArgs = {});
  /// Modes: 0 first value, 1 first row, 2 first column of all rows, 3 [column, row].
  TVariant QueryValueEx(const QString& ASQL, const TVarRecs& AFmtArgs, int AMode,
                        const TVarRecs& ABindArgs = {}, int* ARowCount = nullptr);
  /// Mode 0 with AOneValue, else mode 1.
  TVariant QueryValue(const QString& ASQL, const TVarRecs& AFmtArgs = {}, bool AOneValue = true,
                      const TVarRecs& ABindArgs = {});
  /// One line per row from ATextCol; with AObjects and an object column, that
  /// column's integer per line. Clears the list (and objects) unless appending.
  int QueryList(const QString& ASQL, const TVarRecs& AFmtArgs, QStringList& AList,
                const TSqlColRef& ATextCol, std::vector<std::int64_t>* AObjects = nullptr,
                const TSqlColRef& AObjCol = -1, bool AAppend = false, const TVarRecs& ABindArgs = {});
  /// No formatting, no binding: AProc for each row until it sets stop.
  int IterData(const QString& ASQL, const TIterProc& AProc);
  /// 0 no row, 1 exactly one, 2 more than one (steps at most twice).
  int Exists(const QString& ASQL, const TVarRecs& AFmtArgs = {}, const TVarRecs& ABindArgs = {});

  // ---- Statements and the named cache (no lock taken).
  int Prepare(TSqlRequest& AReq, const QString& ASQL, const TVarRecs& AFmtArgs = {});
  std::unique_ptr<TSqlRequest> Prepare(const QString& ASQL, const TVarRecs& AFmtArgs = {});
  /// A heap statement owned by AGuard.
  TSqlRequest* Prepare(const QString& ASQL, const TVarRecs& AFmtArgs, TqvGuard& AGuard);
  /// The statement cached under AName ("CRN_..."), prepared from ASQL on first use.
  /// With a guard, the statement is reset and unbound at the guard's scope end.
  TSqlRequest* PrepCachedReq(const QString& AName, const QString& ASQL, TqvGuard* AGuard = nullptr);
  bool RetrCachedReq(const QString& AName, TSqlRequest*& AReq, TqvGuard* AGuard = nullptr);
  /// Drops the named statement, or with an empty name every cached statement.
  void UnprepCachedReq(const QString& AName);
  /// Raises ESqlite3Exception for an error code; returns the code.
  int Sqlite3Check(int AResultCode);

  // ---- Simple statement builders. Names are ";"-separated identifiers; an empty
  // key list means ROWID; with no key values there is no condition.
  std::int64_t SmpIns(const QString& ATable, const QString& AFields, const TVarRecs& AValues);
  TVariant SmpSel(const QString& ATable, const QString& AFields, const TVarRecs& AKeyValues,
                  const QString& AKeys = {});
  int SmpUpd(const QString& ATable, const QString& AFields, const TVarRecs& AValues,
             const TVarRecs& AKeyValues, const QString& AKeys = {});
  int SmpDel(const QString& ATable, const TVarRecs& AKeyValues, const QString& AKeys = {});
  int EmptyTable(const QString& ATable);
  bool SmpExists(const QString& ATable, const TVarRecs& AKeyValues, const QString& AKeys = {});
  /// ACondition (a program constant) is formatted once with AFmtArgs.
  bool Exists2(const QString& ATable, const QString& ACondition, const TVarRecs& AFmtArgs = {},
               const TVarRecs& ABindArgs = {});
  std::int64_t CountTable(const QString& ATable, const QString& ACondition = {},
                          const TVarRecs& AFmtArgs = {}, const TVarRecs& ABindArgs = {});
  /// The largest (AMax) or smallest FF_SIBORD of the rows matching ACondition, whose
  /// "?" take ABindArgs, plus ADelta; 0 when no row matches.
  double GetSibOrdBound(const QString& ATable, const QString& ACondition, double ADelta, bool AMax,
                        const TVarRecs& ABindArgs = {});
  TSQLRowSet SmpRowSet(const QString& ATable, const QString& AFields, const TVarRecs& AKeyValues,
                       const QString& AKeys = {});
  TSQLRowSet GetRowSet(const QString& ASQL, const TVarRecs& AFmtArgs = {}, const TVarRecs& ABindArgs = {});
  /// " where ( k1 is ? )  and  ( k2 is ? ) " for the keys; empty without key values.
  static QString SmpFilter(const QString& AKeys, int AKeyValueCount);

  // ---- Other connection operations.
  void _DropDataObject(const QString& ANames, const QString& ASeparator, const QString& AObjKind);
  /// Drops the cached statements, then a FULL checkpoint; false when it failed.
  bool WalCheckPoint(bool AAllSchemas);
  bool IsReadOnly(const QString& ASchema = QStringLiteral("main")) const;
  /// Compacts the database and copies it to AFileName with the backup API; without
  /// AReopen the connection is closed afterwards. Refused inside a transaction.
  void BackupEx(const QString& AFileName, bool AReopen);
  void AttachDatabase(const QString& AFileName, const QString& AAlias);
  void DetachDatabase(const QString& AAlias);

  // ---- Application tables.
  /// FC_VALUE of TB_SYSCONF's row AName as text; a missing row leaves AValue
  /// unassigned (with ARequired: "The specified item does not exist: "); a default
  /// replaces a Null or blank value.
  void GetConfigValue(const QString& AName, const TVariant& ADefault, TVariant& AValue, bool ARequired);
  QString GetConfigValue(const QString& AName, const QString& ADefault = {});
  void SetConfigValue(const QString& AName, const TVariant& AValue);
  int GetSchemaVer();
  /// FG_DBGUID of TB_DBSMRY row 1, kept in the bag as "_DVN_DBGUID"; empty when there
  /// is none. Text that is not a braced GUID fails Verify (it names files and goes into
  /// statements of other databases).
  TGuidStr DbGuidStr();
  QString DbName(bool AAlwaysSecondName);
  int DbType();
  int ESThreshod();
  std::int64_t GetAltVer(int AKind, const TGuidStr& ADbGuid = {});
  void ClearTempData();
  /// Walks the parents of ANodeId; a parent cycle ends the walk with false.
  bool IsChildNodeOf(std::int64_t ANodeId, std::int64_t AAncestorId);
  QString LabelIdToName(const QString& AIds, bool& AUnknown);
  int DefPackMode(const QString& AFileName);
  /// Mode 0 toggles relative/absolute against the database's folder, 1 absolute, 2 relative.
  QString SwitchDbFile(const QString& AFileName, int AMode);

 protected:
  void BeforeClose() override { UnprepCachedReq({}); }

 private:
  void CheckOpen(const char* ARoutine = nullptr) const;
  static QString FmtSQL(const QString& ASQL, const TVarRecs& AFmtArgs);
  /// Formats (only with formatting arguments), prepares one statement and binds; the
  /// caller holds the connection's lock.
  void PrepareBound(TSqlRequest& AReq, const QString& ASQL, const TVarRecs& AFmtArgs, const TVarRecs& ABindArgs);

  // The connection's statement cache: "CRN_..." names, oldest first, compared
  // without regard to case. It may move into the connection's property bag.
  std::vector<std::pair<QString, std::unique_ptr<TSqlRequest>>> FCachedReqs;
  std::unique_ptr<TDynVarsEh> FDynProps;
};

/// The design's name of the connection helper.
using TSQLDataBaseHelper = TSqlDatabase;
