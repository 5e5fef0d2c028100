// The thin RAII layer over the SQLite C API that the program's connection and
// statement helpers (qvSQLite3.h) build on: one connection object per open database
// file and one statement object per prepared statement. Nothing here knows the
// program's tables or value rules. A connection and its statements belong to one
// thread at a time (they are opened without SQLite's own mutex); the connection's
// re-entrant lock only keeps locked operations on it from interleaving.
#pragma once

#include "base/qvExc.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

/// An SQLite call failed; ErrorCode is SQLite's (extended) result code.
class ESqlite3Exception : public EqvException {
 public:
  ESqlite3Exception(const QString& AMessage, int ACode) : EqvException(AMessage), ErrorCode(ACode) {}
  QString ClassName() const override { return QStringLiteral("ESqlite3Exception"); }
  int ErrorCode;
};

/// SQLite's result and open-flag values the program names.
namespace qvSqlite3Api {
constexpr int SQLITE_OK_ = 0;
constexpr int SQLITE_RANGE_ = 25;
constexpr int SQLITE_ROW_ = 100;
constexpr int SQLITE_DONE_ = 101;
constexpr int OPEN_READONLY = 0x1;
constexpr int OPEN_READWRITE = 0x2;
constexpr int OPEN_CREATE = 0x4;
constexpr int OPEN_NOMUTEX = 0x8000;
/// The flags of the program's connections.
constexpr int FLAGS_RW = 0x8002;
constexpr int FLAGS_RO = 0x8001;
constexpr int FLAGS_CREATE = 0x8006;
/// The program's own flag, never passed to SQLite: the file is opened read-only as
/// immutable (a "file:" URI with "immutable=1"), which takes no locks and makes no side
/// files, the one way SQLite reads a write-ahead-log database where its index file
/// cannot be made (read-only media, a folder without write rights).
constexpr int OPEN_IMMUTABLE = 0x40000000;
constexpr int FLAGS_RO_IMMUTABLE = FLAGS_RO | OPEN_IMMUTABLE;

/// Whether this user may write AFile and make files beside it (its folder).
bool CanWriteBeside(const QString& AFile);
/// The flags of a connection that only looks at AFile and must leave nothing beside it:
/// read-write where this user may write the file and its folder (SQLite removes the log
/// and its index when the last connection closes; a read-only connection leaves them),
/// else FLAGS_RO_IMMUTABLE, or FLAGS_RO where a log or its index stands beside the file
/// (someone may be writing it: it is read through them).
int LookFlags(const QString& AFile);
/// Whether the SQLite result ACode says the file could not be opened, read or written
/// as a file (no rights, read-only media, locked, an I/O error, a full disk), as opposed to
/// a file whose content is damaged or not a database.
bool IsFileAccessError(int ACode);
/// SQLite's English text of the result ACode ("unable to open database file").
QString ErrorText(int ACode);
/// The flags of a read-only connection to AFile: FLAGS_RO, or FLAGS_RO_IMMUTABLE where
/// this user may not make files in its folder (read-only media) and no log or index of
/// it stands there.
int ReadOnlyFlags(const QString& AFile);

/// Raises ESqlite3Exception for ACode with the connection's error text (ADb may be null).
[[noreturn]] void RaiseSqlite(sqlite3* ADb, int ACode, const QString& AContext);
}  // namespace qvSqlite3Api

/// One prepared statement; finalised when destroyed. Column indexes count from 0,
/// parameter indexes from 1 (SQLite's numbering).
class TSqlite3Statement {
 public:
  TSqlite3Statement() = default;
  ~TSqlite3Statement();
  TSqlite3Statement(const TSqlite3Statement&) = delete;
  TSqlite3Statement& operator=(const TSqlite3Statement&) = delete;
  TSqlite3Statement(TSqlite3Statement&& AOther) noexcept;
  TSqlite3Statement& operator=(TSqlite3Statement&& AOther) noexcept;

  /// Prepares ASQL on ADb (finalising a previous statement first); raises
  /// ESqlite3Exception on an SQLite error and when the text holds a second
  /// statement, which would otherwise be skipped silently. A text without any
  /// statement (blank or only comments) returns SQLITE_OK and leaves it unprepared.
  int Prepare(sqlite3* ADb, const QString& ASQL);
  int Prepare(sqlite3* ADb, const QByteArray& ASQLUtf8);
  /// Finalises the statement (nothing when not prepared).
  void Close();
  bool Prepared() const { return FStmt != nullptr; }
  sqlite3_stmt* Handle() const { return FStmt; }
  sqlite3* DbHandle() const { return FDb; }

  /// One step: SQLITE_ROW_ or SQLITE_DONE_; any other result raises.
  int Step();
  /// Resets the statement to run again (bindings stay); an error code raises.
  void Reset();
  void ClearBindings();

  void BindNull(int AParam);
  void BindInt(int AParam, std::int64_t AValue);
  void BindDouble(int AParam, double AValue);
  void BindText(int AParam, const QString& AValue);
  /// Binds bytes taken as UTF-8 text without conversion.
  void BindTextUtf8(int AParam, const QByteArray& AValue);
  void BindBlob(int AParam, const QByteArray& AValue);
  int ParamCount() const;
  /// The parameter's name with its prefix character (":id"); empty for "?".
  QString ParamName(int AParam) const;
  /// The index of a named parameter (with its prefix character); 0 when there is none.
  int ParamIndex(const QString& AName) const;

  /// Rows changed by the last statement of the connection this one is prepared on (0
  /// when not prepared).
  int LastChangeCount() const;
  /// The row id of that connection's last insertion (0 when not prepared).
  std::int64_t LastInsertRowID() const;

  int ColumnCount() const;
  QString ColumnName(int ACol) const;
  /// The index of the result column named AName (case-insensitive); -1 when none.
  int ColumnIndex(const QString& AName) const;
  /// The declared type of a result column that comes straight from a table column;
  /// empty for an expression.
  QString ColumnDeclType(int ACol) const;
  /// SQLite's fundamental type of the current row's value (1 integer .. 5 NULL).
  int ColumnType(int ACol) const;
  bool ColumnNull(int ACol) const;
  std::int64_t ColumnInt(int ACol) const;
  double ColumnDouble(int ACol) const;
  QString ColumnText(int ACol) const;
  QByteArray ColumnBlob(int ACol) const;
  /// Column metadata: the schema, table and origin names (empty for an expression).
  QString ColumnDatabaseName(int ACol) const;
  QString ColumnTableName(int ACol) const;
  QString ColumnOriginName(int ACol) const;

 protected:
  /// Raises ESqlite3Exception with SQLITE_RANGE_ unless ACol is a result column.
  void CheckCol(int ACol, const char* AContext) const;
  void CheckBind(int ARc, int AParam) const;

 private:
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FStmt = nullptr;
  mutable std::vector<QString> FColNames;  // filled on the first lookup by name
};

/// How far a database file is trusted.
enum class TDbOrigin : std::uint8_t {
  dboOwn,      // written by this program for this user (notebase, common resources)
  dboForeign,  // may come from someone else: kenbases, packages, restored backups
};

/// Work that belongs to the open transaction of a connection and runs once when that
/// transaction ends: TxEnded(true) once its commit is done, TxEnded(false) when it is
/// rolled back (by ROLLBACK, by SQLite itself after an error, or by closing the
/// connection with the transaction open). A rollback is handled from inside SQLite's
/// rollback hook, so TxEnded must not use the connection; it must not throw.
class ITxEndWork {
 public:
  virtual ~ITxEndWork() = default;
  virtual void TxEnded(bool ACommitted) noexcept = 0;
};

/// One open database file.
class TSqlite3Connection {
 public:
  TSqlite3Connection() = default;
  /// Opens at once (see Open).
  TSqlite3Connection(const QString& AFileName, int AFlags, TDbOrigin AOrigin);
  virtual ~TSqlite3Connection();
  TSqlite3Connection(const TSqlite3Connection&) = delete;
  TSqlite3Connection& operator=(const TSqlite3Connection&) = delete;

  /// Opens AFileName with SQLite's open flags and applies the program's settings:
  /// default page size 4096, cache 10000 pages, recursive triggers off (the
  /// schema's triggers assume it; Debian's build turns them on); a foreign file also
  /// gets trusted schema off and defensive mode on. Raises ESqlite3Exception.
  void Open(const QString& AFileName, int AFlags, TDbOrigin AOrigin);
  /// Closes the file (rolling back an open transaction); nothing when closed.
  void Close();
  bool IsOpen() const { return FDb != nullptr; }
  sqlite3* Handle() const { return FDb; }
  const QString& FileName() const { return FFileName; }
  int OpenFlags() const { return FFlags; }
  TDbOrigin Origin() const { return FOrigin; }

  /// Runs a text of one or more statements without results (pragmas, DDL scripts).
  void ExecScript(const QString& ASQL);

  void TransactionBegin();
  void Commit();
  void RollBack();
  /// SQLite's own state: false in autocommit mode.
  bool TransactionActive() const;

  /// Binds AWork to the open transaction under AKey (an open transaction is required;
  /// a key already bound is replaced).
  void AddTxEndWork(const QString& AKey, std::unique_ptr<ITxEndWork> AWork);
  /// The work bound under AKey to the open transaction, or nullptr.
  ITxEndWork* FindTxEndWork(const QString& AKey) const;
  /// Runs the work of a transaction that was committed by a statement of its own
  /// ("COMMIT" through a query) rather than by Commit; Commit, TransactionBegin,
  /// AddTxEndWork and Close call it too.
  void FinishEndedTx();

  std::int64_t LastInsertRowID() const;
  /// Rows changed by the last statement.
  int LastChangeCount() const;
  /// Rows changed since the connection was opened.
  std::int64_t TotalChangeCount() const;
  int UserVersion();
  void SetUserVersion(int AValue);

  /// Copies the whole database (schema "main") into ADestFile with SQLite's online
  /// backup API; the copy is written beside the destination and renamed over it.
  void BackupTo(const QString& ADestFile);

  /// The connection's re-entrant lock (locked operations hold it from prepare to finalise).
  void Lock() { FLock.lock(); }
  void UnLock() { FLock.unlock(); }

 protected:
  /// Called before the file is closed (the helpers drop their cached statements).
  virtual void BeforeClose() {}

 private:
  static void RollbackHook(void* AThis);
  void EndTxWork(bool ACommitted);

  sqlite3* FDb = nullptr;
  QString FFileName;
  int FFlags = 0;
  TDbOrigin FOrigin = TDbOrigin::dboOwn;
  std::recursive_mutex FLock;
  std::vector<std::pair<QString, std::unique_ptr<ITxEndWork>>> FTxEndWork;
};
