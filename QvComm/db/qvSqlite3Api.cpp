/*
 * Wraps the SQLite C interface in two owning types, one for a prepared statement and one for a
 * connection, and turns SQLite's error codes into ESqlite3Exception. A statement is prepared,
 * bound, stepped and read by column, then reset to run again or closed; it borrows its
 * connection's handle. The connection also carries work tied to the end of a transaction: the
 * rollback hook runs it as not committed, and the first check made after a commit runs it as
 * committed. Free functions choose open flags by what the file system permits, and a backup copies
 * the whole database under a work name before renaming it into place.
 */
#include "db/qvSqlite3Api.h"

#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qvSqlite3Api {

// The connection's own message is more precise than the text for the code, but it describes the
// latest call on that connection, so raise before making another one. A duplicate key in Step
// reads "Step: UNIQUE constraint failed: t.id (SQLite error 19)".
void RaiseSqlite(sqlite3* ADb, int ACode, const QString& AContext) {
  QString msg = QString::fromUtf8(ADb ? sqlite3_errmsg(ADb) : sqlite3_errstr(ACode));
  if (!AContext.isEmpty()) msg = AContext + QStringLiteral(": ") + msg;
  msg += QStringLiteral(" (SQLite error %1)").arg(ACode);
  throw ESqlite3Exception(msg, ACode);
}

// The folder counts as well as the file, because SQLite creates its journal or log there. A file
// that does not exist yet passes when its folder is writable.
bool CanWriteBeside(const QString& AFile) {
  const QFileInfo fi(AFile);
  return ::access(QFile::encodeName(fi.absolutePath()).constData(), W_OK) == 0 &&
         (!fi.exists() || ::access(QFile::encodeName(fi.absoluteFilePath()).constData(), W_OK) == 0);
}

bool IsFileAccessError(int ACode) {
  // The low byte of an extended code is its primary code: 266 (a read error) & 0xFF is 10,
  // SQLITE_IOERR, so both forms are recognised.
  switch (ACode & 0xFF) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

QString ErrorText(int ACode) { return QString::fromUtf8(sqlite3_errstr(ACode)); }

namespace {

// Whether a write-ahead log or its index stands beside AFile: someone may have it open
// for writing, so it must be read through them, never as immutable.
bool HasLogBeside(const QString& AFile) {
  return QFileInfo::exists(AFile + QStringLiteral("-wal")) || QFileInfo::exists(AFile + QStringLiteral("-shm"));
}

}  // namespace

int LookFlags(const QString& AFile) {
  if (CanWriteBeside(AFile)) return FLAGS_RW;
  // Without write access SQLite may be unable to create the log index a read needs; immutable does
  // without locks and log. That holds only while nobody changes the file, hence the check for a
  // log first.
  return HasLogBeside(AFile) ? FLAGS_RO : FLAGS_RO_IMMUTABLE;
}

int ReadOnlyFlags(const QString& AFile) {
  // A read-only connection writes nothing but the log's index beside the file.
  const bool folderWritable = ::access(QFile::encodeName(QFileInfo(AFile).absolutePath()).constData(), W_OK) == 0;
  return folderWritable || HasLogBeside(AFile) ? FLAGS_RO : FLAGS_RO_IMMUTABLE;
}

}  // namespace qvSqlite3Api

using qvSqlite3Api::RaiseSqlite;

// ---------------------------------------------------------------- TSqlite3Statement

TSqlite3Statement::~TSqlite3Statement() {
  Close();
}

TSqlite3Statement::TSqlite3Statement(TSqlite3Statement&& AOther) noexcept
    : FDb(AOther.FDb), FStmt(AOther.FStmt), FColNames(std::move(AOther.FColNames)) {
  // The source must give up the handle, or its destructor would finalise the statement now held
  // here.
  AOther.FDb = nullptr;
  AOther.FStmt = nullptr;
}

TSqlite3Statement& TSqlite3Statement::operator=(TSqlite3Statement&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FDb = AOther.FDb;
    FStmt = AOther.FStmt;
    FColNames = std::move(AOther.FColNames);
    AOther.FDb = nullptr;
    AOther.FStmt = nullptr;
  }
  return *this;
}

int TSqlite3Statement::Prepare(sqlite3* ADb, const QString& ASQL) {
  return Prepare(ADb, ASQL.toUtf8());
}

int TSqlite3Statement::Prepare(sqlite3* ADb, const QByteArray& ASQLUtf8) {
  // Finalises the old statement and drops the cached column names, which belong to the old text.
  Close();
  if (!ADb) RaiseSqlite(nullptr, SQLITE_MISUSE, QStringLiteral("Prepare"));
  FDb = ADb;
  const char* tail = nullptr;
  // A text that is blank or only comments compiles without error but leaves FStmt null; a later
  // Step then raises SQLITE_MISUSE.
  const int rc = sqlite3_prepare_v2(ADb, ASQLUtf8.constData(), static_cast<int>(ASQLUtf8.size()),
                                    &FStmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(FStmt);
    FStmt = nullptr;
    RaiseSqlite(ADb, rc, QStringLiteral("Prepare"));
  }
  // Whatever follows the first statement must be blank or comments: a second
  // statement would be skipped without a word.
  const char* end = ASQLUtf8.constData() + ASQLUtf8.size();
  if (tail && tail < end) {
    sqlite3_stmt* next = nullptr;
    // Compiling the rest is the test: after "SELECT 1; -- note" it yields no statement and passes,
    // after "SELECT 1; SELECT 2" it yields one and raises. A rest that fails to compile counts as
    // a second statement too, for instance one using a table the first would have created.
    const int rc2 = sqlite3_prepare_v2(ADb, tail, static_cast<int>(end - tail), &next, nullptr);
    const bool more = next != nullptr || rc2 != SQLITE_OK;
    sqlite3_finalize(next);
    if (more) {
      Close();
      throw ESqlite3Exception(
          QStringLiteral("Prepare: the text holds more than one statement: ") +
              QString::fromUtf8(ASQLUtf8).left(200),
          SQLITE_MISUSE);
    }
  }
  return rc;
}

void TSqlite3Statement::Close() {
  if (FStmt) sqlite3_finalize(FStmt);
  FStmt = nullptr;
  FColNames.clear();
}

int TSqlite3Statement::Step() {
  if (!FStmt) RaiseSqlite(FDb, SQLITE_MISUSE, QStringLiteral("Step"));
  const int rc = sqlite3_step(FStmt);
  // Callers see just SQLITE_ROW or SQLITE_DONE; every other result, a busy database included,
  // arrives as an exception.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSqlite(FDb, rc, QStringLiteral("Step"));
  return rc;
}

void TSqlite3Statement::Reset() {
  if (!FStmt) RaiseSqlite(FDb, SQLITE_MISUSE, QStringLiteral("Reset"));
  // sqlite3_reset repeats the error of the last failed step although the statement is reset all
  // the same, so callers cleaning up after a failure catch this exception. Bindings survive a
  // reset; ClearBindings sets them back to Null.
  const int rc = sqlite3_reset(FStmt);
  if (rc != SQLITE_OK) RaiseSqlite(FDb, rc, QStringLiteral("Reset"));
}

void TSqlite3Statement::ClearBindings() {
  if (FStmt) sqlite3_clear_bindings(FStmt);
}

void TSqlite3Statement::CheckBind(int ARc, int AParam) const {
  // SQLite refuses an index outside 1..ParamCount with SQLITE_RANGE, and refuses any binding on a
  // statement that was stepped and not yet reset. An unknown name, for which ParamIndex gives 0,
  // therefore raises here when it is bound.
  if (ARc != SQLITE_OK) RaiseSqlite(FDb, ARc, QStringLiteral("Bind parameter %1").arg(AParam));
}

void TSqlite3Statement::BindNull(int AParam) {
  CheckBind(sqlite3_bind_null(FStmt, AParam), AParam);
}

void TSqlite3Statement::BindInt(int AParam, std::int64_t AValue) {
  CheckBind(sqlite3_bind_int64(FStmt, AParam, AValue), AParam);
}

void TSqlite3Statement::BindDouble(int AParam, double AValue) {
  CheckBind(sqlite3_bind_double(FStmt, AParam, AValue), AParam);
}

void TSqlite3Statement::BindText(int AParam, const QString& AValue) {
  BindTextUtf8(AParam, AValue.toUtf8());
}

void TSqlite3Statement::BindTextUtf8(int AParam, const QByteArray& AValue) {
  // constData() of an empty QByteArray is "", so an empty text binds as text, not NULL.
  CheckBind(sqlite3_bind_text64(FStmt, AParam, AValue.constData(),
                                static_cast<sqlite3_uint64>(AValue.size()), SQLITE_TRANSIENT, SQLITE_UTF8),
            AParam);
}

void TSqlite3Statement::BindBlob(int AParam, const QByteArray& AValue) {
  // SQLITE_TRANSIENT makes SQLite take its own copy before returning, so the caller's bytes may go
  // away at once.
  CheckBind(sqlite3_bind_blob64(FStmt, AParam, AValue.constData(),
                                static_cast<sqlite3_uint64>(AValue.size()), SQLITE_TRANSIENT),
            AParam);
}

int TSqlite3Statement::ParamCount() const {
  return FStmt ? sqlite3_bind_parameter_count(FStmt) : 0;
}

QString TSqlite3Statement::ParamName(int AParam) const {
  // The name includes its prefix, as in ":ID", and ParamIndex expects it in the same form. A plain
  // "?" has no name and gives an empty string.
  return QString::fromUtf8(FStmt ? sqlite3_bind_parameter_name(FStmt, AParam) : nullptr);
}

int TSqlite3Statement::ParamIndex(const QString& AName) const {
  return FStmt ? sqlite3_bind_parameter_index(FStmt, AName.toUtf8().constData()) : 0;
}

int TSqlite3Statement::ColumnCount() const {
  return FStmt ? sqlite3_column_count(FStmt) : 0;
}

void TSqlite3Statement::CheckCol(int ACol, const char* AContext) const {
  // SQLite itself answers a bad column index with NULL or 0, which would pass for data. With three
  // columns, 0 to 2 are accepted.
  if (!FStmt || ACol < 0 || ACol >= sqlite3_column_count(FStmt))
    throw ESqlite3Exception(QStringLiteral("%1: column index %2 out of range")
                                .arg(QString::fromLatin1(AContext))
                                .arg(ACol),
                            SQLITE_RANGE);
}

QString TSqlite3Statement::ColumnName(int ACol) const {
  CheckCol(ACol, "ColumnName");
  return QString::fromUtf8(sqlite3_column_name(FStmt, ACol));
}

int TSqlite3Statement::ColumnIndex(const QString& AName) const {
  if (!FStmt) return -1;
  // The names are read once per prepared statement, since rows are often looked up by name, and
  // kept until Close. Case is ignored, and of two columns with the same name the first one wins.
  if (FColNames.empty()) {
    const int n = sqlite3_column_count(FStmt);
    FColNames.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) FColNames.push_back(QString::fromUtf8(sqlite3_column_name(FStmt, i)));
  }
  for (std::size_t i = 0; i < FColNames.size(); ++i)
    if (FColNames[i].compare(AName, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

QString TSqlite3Statement::ColumnDeclType(int ACol) const {
  CheckCol(ACol, "ColumnDeclType");
  // An expression has no declared type, so SQLite gives a null pointer and the result is empty.
  return QString::fromUtf8(sqlite3_column_decltype(FStmt, ACol));
}

int TSqlite3Statement::ColumnType(int ACol) const {
  CheckCol(ACol, "ColumnType");
  // Ask for the type before reading the value in another form: after a conversion SQLite leaves
  // the reported type undefined.
  return sqlite3_column_type(FStmt, ACol);
}

bool TSqlite3Statement::ColumnNull(int ACol) const {
  return ColumnType(ACol) == SQLITE_NULL;
}

std::int64_t TSqlite3Statement::ColumnInt(int ACol) const {
  CheckCol(ACol, "ColumnInt");
  return sqlite3_column_int64(FStmt, ACol);
}

double TSqlite3Statement::ColumnDouble(int ACol) const {
  CheckCol(ACol, "ColumnDouble");
  return sqlite3_column_double(FStmt, ACol);
}

QString TSqlite3Statement::ColumnText(int ACol) const {
  CheckCol(ACol, "ColumnText");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, ACol));
  // The byte count must be asked after sqlite3_column_text, which may convert the value to UTF-8
  // and change its length. With the length given, text containing a zero character is kept whole;
  // NULL gives an empty string.
  return QString::fromUtf8(p, sqlite3_column_bytes(FStmt, ACol));
}

QByteArray TSqlite3Statement::ColumnBlob(int ACol) const {
  CheckCol(ACol, "ColumnBlob");
  const void* p = sqlite3_column_blob(FStmt, ACol);
  const int n = sqlite3_column_bytes(FStmt, ACol);
  // SQLite returns a null pointer for a blob of length zero, so NULL and an empty blob give the
  // same empty array.
  return p && n > 0 ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

QString TSqlite3Statement::ColumnDatabaseName(int ACol) const {
  CheckCol(ACol, "ColumnDatabaseName");
  return QString::fromUtf8(sqlite3_column_database_name(FStmt, ACol));
}

QString TSqlite3Statement::ColumnTableName(int ACol) const {
  CheckCol(ACol, "ColumnTableName");
  return QString::fromUtf8(sqlite3_column_table_name(FStmt, ACol));
}

QString TSqlite3Statement::ColumnOriginName(int ACol) const {
  CheckCol(ACol, "ColumnOriginName");
  // The column of the table behind the result: for "SELECT a AS b" this is a while ColumnName
  // gives b. An expression has no origin and gives an empty string.
  return QString::fromUtf8(sqlite3_column_origin_name(FStmt, ACol));
}

// --------------------------------------------------------------- TSqlite3Connection

TSqlite3Connection::TSqlite3Connection(const QString& AFileName, int AFlags, TDbOrigin AOrigin) {
  Open(AFileName, AFlags, AOrigin);
}

TSqlite3Connection::~TSqlite3Connection() {
  if (FDb) {
    // Rolled back explicitly because SQLite does not call the rollback hook for a transaction that
    // merely ends with the closing of its connection; the bound work would not hear of it in time.
    if (!sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    FinishEndedTx();
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }
  EndTxWork(false);  // nothing should be left; never leave work unrun
}

void TSqlite3Connection::RollbackHook(void* AThis) { static_cast<TSqlite3Connection*>(AThis)->EndTxWork(false); }

void TSqlite3Connection::EndTxWork(bool ACommitted) {
  // The list is taken out first, so each work is told once even if TxEnded leads back here, and
  // work added meanwhile goes to a fresh list. The works are destroyed on return.
  auto work = std::move(FTxEndWork);
  FTxEndWork.clear();
  for (auto& [key, w] : work) w->TxEnded(ACommitted);
}

void TSqlite3Connection::FinishEndedTx() {
  // Every rollback runs the work at once (rollback hook), so work still bound once the
  // transaction is over belongs to a commit that has returned.
  if (!FTxEndWork.empty() && FDb && sqlite3_get_autocommit(FDb)) EndTxWork(true);
}

void TSqlite3Connection::AddTxEndWork(const QString& AKey, std::unique_ptr<ITxEndWork> AWork) {
  // Work left from a commit that was run as a plain statement must be settled before new work
  // joins the list, or it would be taken for part of the current transaction.
  FinishEndedTx();
  if (!TransactionActive()) RaiseSqlite(FDb, SQLITE_MISUSE, QStringLiteral("AddTxEndWork outside a transaction"));
  for (auto& [key, w] : FTxEndWork) {
    if (key == AKey) {
      // One work per key: the newer one takes the earlier one's place in the order, and the
      // earlier is destroyed without a call to TxEnded.
      w = std::move(AWork);
      return;
    }
  }
  FTxEndWork.emplace_back(AKey, std::move(AWork));
}

ITxEndWork* TSqlite3Connection::FindTxEndWork(const QString& AKey) const {
  // The connection keeps ownership; the pointer holds until the transaction ends or the key is
  // given new work.
  for (const auto& [key, w] : FTxEndWork)
    if (key == AKey) return w.get();
  return nullptr;
}

void TSqlite3Connection::Open(const QString& AFileName, int AFlags, TDbOrigin AOrigin) {
  Close();
  sqlite3* db = nullptr;
  QByteArray name = AFileName.toUtf8();
  int flags = AFlags;
  if (AFlags & qvSqlite3Api::OPEN_IMMUTABLE) {
    // Every character a URI gives a meaning to ("?", "#", "%") is escaped in the path.
    name = "file:" + QUrl::toPercentEncoding(QFileInfo(AFileName).absoluteFilePath(), "/") + "?immutable=1";
    // OPEN_IMMUTABLE is taken out of the flags and expressed in the URI instead. For
    // "/data/a?b.db" the name becomes "file:/data/a%3Fb.db?immutable=1", and SQLITE_OPEN_URI makes
    // SQLite read it as such.
    flags = (AFlags & ~(qvSqlite3Api::OPEN_IMMUTABLE | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  }
  const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const QString msg = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite usually hands out a handle even when opening fails; it holds the message and must
    // still be closed.
    sqlite3_close_v2(db);
    throw ESqlite3Exception(QStringLiteral("Open %1: %2 (SQLite error %3)").arg(AFileName, msg).arg(rc), rc);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_rollback_hook(db, &TSqlite3Connection::RollbackHook, this);
  FDb = db;
  FFileName = AFileName;
  FFlags = AFlags;
  FOrigin = AOrigin;
  try {
    if (AOrigin == TDbOrigin::dboForeign) {
      // Before any statement reads the schema: a received file's views and triggers
      // must not call functions with side effects, nor may SQL rewrite the schema.
      int applied = -1;
      sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied);
      sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied);
    }
    // The page size takes effect only in a database that has no content yet. The cache is counted
    // in pages: 10000 of 4096 bytes are about 39 MiB. With recursive triggers off, rows removed by
    // REPLACE do not fire delete triggers.
    ExecScript(QStringLiteral("PRAGMA page_size=4096; PRAGMA cache_size=10000; "
                              "PRAGMA recursive_triggers=OFF;"));
  } catch (...) {
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    throw;
  }
}

void TSqlite3Connection::Close() {
  if (!FDb) return;
  BeforeClose();
  if (!sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  FinishEndedTx();
  // sqlite3_close refuses while statements are open, which is how a forgotten one gets noticed and
  // logged; sqlite3_close_v2 then defers the real closing.
  const int rc = sqlite3_close(FDb);
  if (rc != SQLITE_OK) {
    // A statement someone still holds: close when it is finalised.
    logger().Warning(QStringLiteral("TSqlite3Connection.Close: %1 still busy").arg(FFileName));
    sqlite3_close_v2(FDb);
  }
  FDb = nullptr;
}

void TSqlite3Connection::ExecScript(const QString& ASQL) {
  if (!FDb) RaiseSqlite(nullptr, SQLITE_MISUSE, QStringLiteral("Execute"));
  char* err = nullptr;
  // Runs every statement of the text in turn and stops at the first failure; outside a transaction
  // those before it remain done.
  const int rc = sqlite3_exec(FDb, ASQL.toUtf8().constData(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    const QString msg = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    throw ESqlite3Exception(QStringLiteral("Execute: %1 (SQLite error %2)").arg(msg).arg(rc), rc);
  }
}

void TSqlite3Connection::TransactionBegin() {
  // Must come before BEGIN: once a new transaction is open, work of the finished one could no
  // longer be told apart from it.
  FinishEndedTx();
  ExecScript(QStringLiteral("BEGIN TRANSACTION;"));
}

void TSqlite3Connection::Commit() {
  ExecScript(QStringLiteral("COMMIT;"));
  // Not reached when COMMIT fails; if the transaction is then still open, for instance on a busy
  // database, its work stays bound for another try.
  FinishEndedTx();
}

void TSqlite3Connection::RollBack() {
  // The bound work has already run when this returns, through the rollback hook.
  ExecScript(QStringLiteral("ROLLBACK;"));
}

bool TSqlite3Connection::TransactionActive() const {
  return FDb && !sqlite3_get_autocommit(FDb);
}

int TSqlite3Statement::LastChangeCount() const {
  // The count belongs to the connection's latest INSERT, UPDATE or DELETE and leaves out changes
  // made by triggers, so read it right after the step.
  return FStmt ? sqlite3_changes(sqlite3_db_handle(FStmt)) : 0;
}

std::int64_t TSqlite3Statement::LastInsertRowID() const {
  return FStmt ? sqlite3_last_insert_rowid(sqlite3_db_handle(FStmt)) : 0;
}

std::int64_t TSqlite3Connection::LastInsertRowID() const {
  return FDb ? sqlite3_last_insert_rowid(FDb) : 0;
}

int TSqlite3Connection::LastChangeCount() const {
  return FDb ? sqlite3_changes(FDb) : 0;
}

std::int64_t TSqlite3Connection::TotalChangeCount() const {
  // Counts since the connection was opened and, unlike LastChangeCount, includes changes made by
  // triggers.
  return FDb ? sqlite3_total_changes64(FDb) : 0;
}

int TSqlite3Connection::UserVersion() {
  TSqlite3Statement st;
  st.Prepare(FDb, QByteArrayLiteral("PRAGMA user_version"));
  return st.Step() == SQLITE_ROW ? static_cast<int>(st.ColumnInt(0)) : 0;
}

void TSqlite3Connection::SetUserVersion(int AValue) {
  ExecScript(QStringLiteral("PRAGMA user_version=%1;").arg(AValue));
}

void TSqlite3Connection::BackupTo(const QString& ADestFile) {
  if (!FDb) RaiseSqlite(nullptr, SQLITE_MISUSE, QStringLiteral("Backup"));
  // The copy is made under a work name beside the destination and renamed over it when
  // whole. A process that dies on the way leaves it under a name the next start knows:
  // "<dest>.tmp_zv<n>", which the start-up clean-up removes (with its journal) as its own
  // in the program's temporary folder, and which the record of an operation that copies
  // beside a user's file names through the destination.
  QString work;
  for (;;) {
    work = ADestFile + QStringLiteral(".tmp_zv") +
           QString::number(QRandomGenerator::global()->bounded(99999999));
    // O_EXCL claims the name in one step, so a file already there is not overwritten and another
    // number is drawn. SQLite takes the empty file as a new database, and mode 0600 limits the
    // copy to its owner.
    const int fd = ::open(QFile::encodeName(work).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST)
      throw ESqlite3Exception(QStringLiteral("Backup to %1: %2").arg(ADestFile, qvExc::OsErrorMessage(errno)),
                              SQLITE_CANTOPEN);
  }
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(work.toUtf8().constData(), &dest,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", FDb, "main");
    if (!b) {
      rc = sqlite3_errcode(dest);
    } else {
      do {
        // -1 asks for all remaining pages at once, so a full copy ends with SQLITE_DONE; a busy or
        // locked database is tried again.
        rc = sqlite3_backup_step(b, -1);
      } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
      const int frc = sqlite3_backup_finish(b);
      // A failed step keeps its own code; after a complete copy the result of finishing decides.
      rc = rc == SQLITE_DONE ? frc : rc;
    }
  }
  // Read before closing, as the message lives in the handle.
  const QString err = QString::fromUtf8(dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc));
  const int crc = sqlite3_close(dest);
  // An error on closing also makes the copy invalid, so it must not replace the destination.
  if (rc == SQLITE_OK) rc = crc;
  if (rc != SQLITE_OK) {
    QFile::remove(work);
    QFile::remove(work + QStringLiteral("-journal"));
    throw ESqlite3Exception(QStringLiteral("Backup to %1: %2 (SQLite error %3)").arg(ADestFile, err).arg(rc), rc);
  }
  // rename(2) replaces the destination in one step; QFile::rename refuses to.
  if (std::rename(QFile::encodeName(work).constData(), QFile::encodeName(ADestFile).constData()) != 0) {
    QFile::remove(work);
    throw ESqlite3Exception(QStringLiteral("Backup to %1: cannot rename the copy").arg(ADestFile), SQLITE_IOERR);
  }
  qvFsSync::SyncParent(ADestFile);
}
