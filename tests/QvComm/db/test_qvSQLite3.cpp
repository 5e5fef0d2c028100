/*
 * Runs the SQLite wrapper, TSqlDatabase and its prepared TSqlRequest, against real files in a
 * temporary folder. Before each fixture test a new t.db is opened, and a derived fixture fills it
 * with small system tables whose rows the expected values come from. The tests mostly create
 * tables by script, write through the Smp helpers or plain statements, and read back through
 * queries, requests or a second connection. Date checks rest on the time zone set for the whole
 * process. The last two tests are a pair: one makes a traced backup as a child run, the other
 * starts that run and judges its events.
 */
#include "base/qvLogger.h"
#include "base/qvVarRecHelper.h"
#include "base/qvVariant.h"
#include "db/qvSQLite3.h"

#include "SyncTrace.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>

namespace {

// The whole program runs in Central European time (a POSIX rule, so it needs no
// tzdata), set before Qt first reads the local zone: dates must go through UTC.
const bool kNonUtcZone = [] {
  // In a POSIX rule the sign is reversed, so CET-1 is one hour ahead of UTC. Summer time adds
  // another hour from the last Sunday of March to the last Sunday of October. The final 1 replaces
  // a TZ already in the environment.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return true;
}();

// GoogleTest builds a new fixture object for each test, so rows, transactions and cached
// statements of one test cannot reach another.
class SQLite3Test : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp and GoogleTest then skips the test body, so no test runs
  // without its folder. The create flag is needed because the new folder holds no t.db yet.
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FDb.Open(File(QStringLiteral("t.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  }
  QString File(const QString& AName) const { return FDir.filePath(AName); }
  std::int64_t Count(const QString& ATable) { return FDb.CountTable(ATable); }

  // Must stay declared before FDb: members are destroyed in reverse order, so the database goes
  // first and the folder is removed after it.
  QTemporaryDir FDir{QDir::tempPath() + QStringLiteral("/tl-sql-XXXXXX")};
  TSqlDatabase FDb;
};

int PragmaInt(TSqlDatabase& ADb, const char* APragma) {
  return static_cast<int>(ADb.QueryValue(QString::fromLatin1(APragma)).AsInt64());
}

TEST_F(SQLite3Test, OpensWithTheProgramsSettings) {
  EXPECT_EQ(PragmaInt(FDb, "PRAGMA recursive_triggers"), 0);
  EXPECT_EQ(PragmaInt(FDb, "PRAGMA cache_size"), 10000);
  EXPECT_EQ(PragmaInt(FDb, "PRAGMA page_size"), 4096);
  EXPECT_EQ(PragmaInt(FDb, "PRAGMA trusted_schema"), 1);

  TSqlDatabase foreign(File(QStringLiteral("t.db")), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  EXPECT_EQ(PragmaInt(foreign, "PRAGMA trusted_schema"), 0);
  int defensive = -1;
  // A negative argument makes SQLite leave the setting alone and only report its current value
  // through the pointer. Starting from -1 shows that the value was really filled in.
  sqlite3_db_config(foreign.Handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  EXPECT_TRUE(foreign.IsReadOnly());
  EXPECT_FALSE(FDb.IsReadOnly());

  // An unopened database is refused by the wrapper's own check, while a missing file opened
  // without the create flag fails in SQLite; hence the two exception types.
  TSqlDatabase closed;
  EXPECT_THROW(closed.Execute2(QStringLiteral("select 1")), EVerifyException);
  EXPECT_THROW(TSqlDatabase(File(QStringLiteral("missing.db")), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn),
               ESqlite3Exception);
}

// An immutable connection reads a write-ahead-log file by its own path, whatever
// characters a URI gives a meaning to, and makes nothing beside it.
TEST_F(SQLite3Test, AnImmutableConnectionReadsAnyPathAndMakesNoSideFiles) {
  const QString folder = File(QStringLiteral("a?b#c%20d é"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Read as a URI, the first question mark would end the path, the hash would start a fragment and
  // %41 would turn into the letter A. The file is found only if these characters reach SQLite as
  // part of the name.
  const QString file = folder + QStringLiteral("/w?x#y%41.db");
  {
    // The inner scope matters: closing the last connection moves the log into the main file and
    // removes the side files, so the listing that follows can expect a single name. The file
    // itself stays in write-ahead-log mode for the later opens.
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    db.ExecScript(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (7);"));
  }
  ASSERT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("w?x#y%41.db")});
  {
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RO_IMMUTABLE, TDbOrigin::dboForeign);
    EXPECT_EQ(db.QueryValue(QStringLiteral("select x from t")).AsInt64(), 7);
    EXPECT_EQ(db.FileName(), file);
    EXPECT_THROW(db.Execute2(QStringLiteral("insert into t values (8)")), ESqlite3Exception);
  }
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("w?x#y%41.db")});
  // A look on a folder this user may write: a connection whose close removes its log.
  EXPECT_EQ(qvSqlite3Api::LookFlags(file), qvSqlite3Api::FLAGS_RW);
  {
    TSqlDatabase db(file, qvSqlite3Api::LookFlags(file), TDbOrigin::dboForeign);
    EXPECT_EQ(db.QueryValue(QStringLiteral("select x from t")).AsInt64(), 7);
  }
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("w?x#y%41.db")});
  EXPECT_THROW(TSqlDatabase(File(QStringLiteral("missing.db")), qvSqlite3Api::FLAGS_RO_IMMUTABLE, TDbOrigin::dboOwn),
               ESqlite3Exception);
}

TEST_F(SQLite3Test, OnlyTheOutermostLevelCommitsOrRollsBack) {
  FDb.ExecScript(QStringLiteral("create table T(FN_ID integer)"));
  // The result tells whether a transaction was already running: false for the outermost level,
  // true for a nested one. Each level hands its own value back to SafeCommitTx, which ends the
  // transaction only for false.
  const bool outer = FDb.SafeStartTx(false);
  EXPECT_FALSE(outer);
  FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID"), {1});
  const bool inner = FDb.SafeStartTx(false);
  EXPECT_TRUE(inner);
  FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID"), {2});
  // Reports success although nothing is committed yet; rows 1 and 2 both wait for the outer
  // commit.
  EXPECT_TRUE(FDb.SafeCommitTx(inner));
  EXPECT_TRUE(FDb.TransactionActive()) << "the inner level must not commit";
  try {
    // The argument true asks for a start that does not accept nesting. The exception is caught by
    // hand because its message is checked as well.
    FDb.SafeStartTx(true);
    FAIL() << "a strict start inside a transaction must fail";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("A transaction is already active; another cannot be started"));
  }
  EXPECT_TRUE(FDb.SafeCommitTx(outer));
  EXPECT_FALSE(FDb.TransactionActive());
  EXPECT_EQ(Count(QStringLiteral("T")), 2);

  // A failure inside nested units rolls back once, at the outermost level, and
  // reaches the outermost caller.
  EXPECT_THROW(FDb.ExecInSafeTx([&] {
    FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID"), {3});
    FDb.ExecInSafeTx([&] {
      FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID"), {4});
      // Leaves both nested units, so rows 3 and 4 are undone together and the count stays at the 2
      // rows committed before.
      throw EqvException(QStringLiteral("inner failure"));
    });
  }),
               EqvException);
  EXPECT_FALSE(FDb.TransactionActive());
  EXPECT_EQ(Count(QStringLiteral("T")), 2);

  // An inner failure that is caught leaves the outer transaction running.
  FDb.ExecInSafeTx([&] {
    FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID"), {5});
    try {
      // The nested unit passes the exception on without rolling back, so row 5 survives the catch
      // and is committed by the outer unit. The table then holds 1, 2 and 5, hence the count of 3.
      FDb.ExecInSafeTx([] { throw EqvException(QStringLiteral("swallowed")); });
    } catch (const EqvException&) {
    }
    EXPECT_TRUE(FDb.TransactionActive());
  });
  EXPECT_EQ(Count(QStringLiteral("T")), 3);
}

TEST_F(SQLite3Test, TypeCodesFromDeclaredTypeThenNamePrefix) {
  FDb.ExecScript(QStringLiteral(
      "create table T(a TEXT_TS, b TEXT_GUID, c int_bool, d VARCHAR( 50 ), e NUMERIC, "
      "f DOUBLE PRECISION, g INT_REFID, h BLOB, i FLOAT, j TEXT_FN(256), k CLOB, l REAL)"));
  // One row with Null in every column: the expected codes can then come only from the declarations
  // and names, not from a stored value.
  FDb.ExecScript(QStringLiteral("insert into T(a) values (null)"));
  struct Case {
    const char* column;
    int code;
    int size;
  };
  // A declared length is reported as the size even with blanks inside the brackets, as VARCHAR( 50
  // ) gives 50; without one the size is 0. Case does not matter: int_bool gives the same code as
  // the FB_ prefix, and fd_x the same as TEXT_TS. The order must match the select below, because
  // the loop uses the position as the column index.
  const Case cases[] = {
      {"a", 9, 0},  {"b", 10, 0}, {"c", 11, 0}, {"d", 3, 50},   {"e", 3, 0},  {"f", 2, 0},
      {"g", 1, 0},  {"h", 4, 0},  {"i", 2, 0},  {"j", 3, 256},  {"k", 3, 0},  {"l", 2, 0},
      // expression columns: the name prefix decides, any other name is text
      {"count(*)", 3, 0}, {"FN_X", 1, 0}, {"fd_x", 9, 0}, {"FF_X", 2, 0}, {"FL_X", 4, 0},
      {"FG_X", 10, 0},    {"FB_X", 11, 0}, {"FC_X", 3, 0}, {"XX_X", 3, 0},
  };
  auto req = FDb.Prepare(QStringLiteral(
      "select a,b,c,d,e,f,g,h,i,j,k,l,count(*),1 as FN_X,'' as fd_x,1 as FF_X,1 as FL_X,1 as FG_X,"
      "1 as FB_X,1 as FC_X,1 as XX_X from T"));
  ASSERT_TRUE(req->Step2(true));
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    // Starts at -1 so that an expected 0 proves the size was written.
    int size = -1;
    EXPECT_EQ(req->FieldTypeEx(i, {}, &size), cases[i].code) << cases[i].column;
    EXPECT_EQ(size, cases[i].size) << cases[i].column;
    // An index of -1 means that the column is looked up by name; both ways must give the same
    // code.
    EXPECT_EQ(req->FieldTypeEx(-1, QString::fromLatin1(cases[i].column)), cases[i].code) << cases[i].column;
  }
  EXPECT_THROW(req->FieldTypeEx(-1, QStringLiteral("nope")), EVerifyException);
}

TEST_F(SQLite3Test, DatesAreStoredAsUtcAndReadAsLocalTime) {
  ASSERT_TRUE(kNonUtcZone);
  // With an offset of zero, local time and UTC would be equal and the checks below would pass
  // without any conversion.
  ASSERT_NE(QDateTime(QDate(2022, 7, 1), QTime(12, 0)).offsetFromUtc(), 0);
  FDb.ExecScript(QStringLiteral("create table T(FN_ID integer, FD_WHEN TEXT_TS)"));
  // In July local time is two hours ahead, so 12:34:56 is stored as 10:34:56. In January it is one
  // hour ahead, so 00:30 on 1 January is stored as 23:30 on 31 December of the year before.
  const struct {
    QDateTime local;
    const char* stored;
  } cases[] = {
      {QDateTime(QDate(2022, 7, 1), QTime(12, 34, 56)), "2022-07-01 10:34:56"},  // summer time
      {QDateTime(QDate(2022, 1, 1), QTime(0, 30, 0)), "2021-12-31 23:30:00"},    // over the year end
  };
  int id = 0;
  for (const auto& c : cases) {
    const TDateTime local = qvTypes::FromQDateTime(c.local);
    FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID;FD_WHEN"), {++id, TVariant::DateTime(local)});
    // The concatenation turns the column into an expression with neither a declared type nor a
    // known name prefix, so the stored text comes back as it is instead of being read as a date.
    EXPECT_EQ(FDb.QueryValue(QStringLiteral("select ''||FD_WHEN from T where FN_ID=?"), {}, true, {id}).AsString(),
              QString::fromLatin1(c.stored));
    const TVariant back = FDb.SmpSel(QStringLiteral("T"), QStringLiteral("FD_WHEN"), {id}, QStringLiteral("FN_ID"));
    EXPECT_EQ(back.VarType(), varDate);
    EXPECT_EQ(qvTypes::ToQDateTime(back.AsDateTime()), c.local);
    auto req = FDb.Prepare(QStringLiteral("select FD_WHEN from T where FN_ID=?"));
    req->BindArray({id});
    ASSERT_TRUE(req->Step2(true));
    // With false, FVD returns the stored UTC digits unchanged; with true it converts them to local
    // time.
    EXPECT_EQ(qvTypes::ToQDateTime(req->FVD(0, false)),
              QDateTime::fromString(QString::fromLatin1(c.stored), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(qvTypes::ToQDateTime(req->FVD(QStringLiteral("FD_WHEN"), true)), c.local);
  }
}

TEST_F(SQLite3Test, ValuesKeepTheirStorageRules) {
  FDb.ExecScript(QStringLiteral(
      "create table T(FN_ID integer, FL_DATA BLOB, FB_ON INT_BOOL, FG_ID TEXT_GUID, FC_TEXT TEXT)"));
  const TGuidStr guid = qvTypes::ToString(qvTypes::NewGuid());
  // Row 1 holds the edge values: an empty blob, a boolean, a GUID as text and a default-made
  // string. The empty blob must read back as Null, the string as text.
  FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID;FL_DATA;FB_ON;FG_ID;FC_TEXT"),
             {1, TVariant::Bytes(QByteArray()), true, guid, TVariant(QString())});
  auto req = FDb.Prepare(QStringLiteral("select FL_DATA,FB_ON,FG_ID,FC_TEXT,typeof(FC_TEXT) from T"));
  ASSERT_TRUE(req->Step2(true));
  EXPECT_TRUE(req->FVV(QStringLiteral("FL_DATA")).IsNull()) << "an empty blob reads as Null";
  // The default of 7 is used because the empty blob reads as Null.
  EXPECT_EQ(req->FVVDef(QStringLiteral("FL_DATA"), 7).AsInt64(), 7);
  EXPECT_EQ(req->FVI(1), 1) << "true is stored as 1";
  EXPECT_EQ(req->FVV(1, qvSQLite3::SQLFT_BOOLEAN).VarType(), varBoolean);
  EXPECT_EQ(req->FVGuid(2), qvTypes::Create(guid));
  EXPECT_EQ(req->FVS(4), QStringLiteral("text")) << "an empty text binds as text, not Null";
  EXPECT_EQ(req->FieldListString(QStringLiteral(";")), QStringLiteral("FL_DATA;FB_ON;FG_ID;FC_TEXT;typeof(FC_TEXT)"));
  try {
    req->FVS(QStringLiteral("FC_MISSING"));
    FAIL() << "an unknown column name must raise";
  } catch (const EVerifyException& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("FC_MISSING")));
  }

  // Streams: a memory buffer binds whole, another device from its position on.
  QBuffer buf;
  buf.setData("abcdef");
  buf.open(QIODevice::ReadOnly);
  // Moves the buffer off its start to show that the position is ignored: all of abcdef is stored.
  buf.seek(3);
  QFile file(File(QStringLiteral("blob.bin")));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.write("0123456789");
  // The file counts from its position: of the ten bytes written, those from offset 6 on are
  // stored, giving 6789.
  file.seek(6);
  FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID;FL_DATA"), {2, &buf});
  FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID;FL_DATA"), {3, &file});
  EXPECT_EQ(FDb.SmpSel(QStringLiteral("T"), QStringLiteral("FL_DATA"), {2}, QStringLiteral("FN_ID")).AsBytes(),
            QByteArray("abcdef"));
  EXPECT_EQ(FDb.SmpSel(QStringLiteral("T"), QStringLiteral("FL_DATA"), {3}, QStringLiteral("FN_ID")).AsBytes(),
            QByteArray("6789"));
  // A plain QObject fits the same kind of argument as the two devices but cannot be read from, so
  // binding it must raise.
  QObject notAStream;
  EXPECT_THROW(FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID"), {&notAStream}), EqvException);
}

TEST_F(SQLite3Test, QueriesShapeTheirResults) {
  FDb.ExecScript(QStringLiteral("create table T(FN_ID integer, FC_NAME text, FF_SIBORD real)"));
  // The order value is 1.5 times the id, so it ends at 25.5 for row 17. Row 18, added after the
  // loop, has no name and no order value and serves the Null key check.
  for (int i = 1; i <= 17; ++i)
    FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID;FC_NAME;FF_SIBORD"), {i, QStringLiteral("n%1").arg(i), i * 1.5});
  FDb.SmpIns(QStringLiteral("T"), QStringLiteral("FN_ID;FC_NAME"), {18, TVariant::Null()});

  int rows = -1;
  // Mode 2 gives one column as an array counted from zero, so 17 rows end at index 16. The row
  // count comes back through the last argument.
  const TVariant col = FDb.QueryValueEx(QStringLiteral("select FN_ID from T where FN_ID<=17"), {}, 2, {}, &rows);
  EXPECT_EQ(rows, 17);
  EXPECT_EQ(col.ArrHighBound(), 16);
  // Mode 3 gives a two-dimensional array with the field first and the row second: two fields end
  // at 1, nine rows at 8. The element {1, 8} is therefore the name in the ninth row, n9.
  const TVariant all = FDb.QueryValueEx(QStringLiteral("select FN_ID,FC_NAME from T where FN_ID<=?"), {}, 3, {9}, &rows);
  EXPECT_EQ(rows, 9);
  EXPECT_EQ(all.ArrHighBound(1), 1);
  EXPECT_EQ(all.ArrHighBound(2), 8);
  EXPECT_EQ(all.ArrGet({1, 8}).AsString(), QStringLiteral("n9"));
  EXPECT_TRUE(FDb.QueryValueEx(QStringLiteral("select 1 from T where 0"), {}, 1, {}, &rows).IsEmpty());
  EXPECT_EQ(rows, 0);

  const TVariant two = FDb.SmpSel(QStringLiteral("T"), QStringLiteral("FN_ID;FC_NAME"), {3}, QStringLiteral("FN_ID"));
  EXPECT_EQ(two.ArrCount(), 2);
  // In SQL an equals sign never matches NULL, so a Null key needs a comparison of its own to find
  // row 18.
  EXPECT_EQ(FDb.SmpSel(QStringLiteral("T"), QStringLiteral("FN_ID"), {TVariant::Null()}, QStringLiteral("FC_NAME")).AsInt64(),
            18) << "a Null key matches Null";
  EXPECT_TRUE(FDb.SmpSel(QStringLiteral("T"), QStringLiteral("FN_ID"), {99}, QStringLiteral("FN_ID")).IsEmpty());

  // The answer has three values: 0 for no row, 1 for exactly one and 2 for more than one, so three
  // matching rows still give 2.
  EXPECT_EQ(FDb.Exists(QStringLiteral("select 1 from T where FN_ID<=3")), 2);
  EXPECT_EQ(FDb.Exists(QStringLiteral("select 1 from T where FN_ID=3")), 1);
  EXPECT_EQ(FDb.Exists(QStringLiteral("select 1 from T where FN_ID=0")), 0);
  // The highest order value, 17 * 1.5 = 25.5, plus the step of 1 gives 26.5. When no row matches,
  // the result is 0 whatever the step, as the next check shows.
  EXPECT_DOUBLE_EQ(FDb.GetSibOrdBound(QStringLiteral("T"), QStringLiteral("FN_ID<=17"), 1, true), 26.5);
  EXPECT_DOUBLE_EQ(FDb.GetSibOrdBound(QStringLiteral("T"), QStringLiteral("FN_ID>100"), 5, false), 0);
  EXPECT_DOUBLE_EQ(FDb.GetSibOrdBound(QStringLiteral("T"), QStringLiteral("FN_ID<=?"), 1, true, {17}), 26.5);

  QStringList names;
  std::vector<std::int64_t> ids;
  // The 2 replaces %d in the text of the statement. Names are taken from the column FC_NAME and
  // ids from column 0.
  EXPECT_EQ(FDb.QueryList(QStringLiteral("select FN_ID,FC_NAME from T where FN_ID<=%d"), {2}, names,
                          QStringLiteral("FC_NAME"), &ids, 0),
            2);
  EXPECT_EQ(names, (QStringList{QStringLiteral("n1"), QStringLiteral("n2")}));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));

  std::int64_t sum = 0;
  for (TSQLRower r : FDb.SmpRowSet(QStringLiteral("T"), QStringLiteral("FN_ID"), {3}, QStringLiteral("FN_ID")))
    sum += r.FVI(0);
  for (TSQLRower r : FDb.GetRowSet(QStringLiteral("select FN_ID from T where FN_ID>?"), {}, {15})) sum += r.FVI(0);
  // Adds at least 1000 if an empty row set ever yields a row, which would spoil the sum below.
  for (TSQLRower r : FDb.GetRowSet(QStringLiteral("select FN_ID from T where 0"))) sum += 1000 + r.FVI(0);
  EXPECT_EQ(sum, 3 + 16 + 17 + 18);
  // The callback sets the stop flag at the fourth row, and that row is still counted.
  EXPECT_EQ(FDb.IterData(QStringLiteral("select FN_ID from T"), [](TSqlRequest& q, bool& stop) { stop = q.FVI(0) == 4; }),
            4);

  // ROWID 18 is the row with FN_ID 18, since the rows went into an empty table in that order. This
  // leaves 17 rows, the number EmptyTable reports at the end.
  EXPECT_EQ(FDb.SmpDel(QStringLiteral("T"), {18}), 1) << "an empty key list deletes by ROWID";
  EXPECT_EQ(FDb.SmpUpd(QStringLiteral("T"), QStringLiteral("FC_NAME"), {QStringLiteral("x")}, {1}, QStringLiteral("FN_ID")), 1);
  EXPECT_TRUE(FDb.SmpExists(QStringLiteral("T"), {QStringLiteral("x")}, QStringLiteral("FC_NAME")));
  EXPECT_EQ(FDb.EmptyTable(QStringLiteral("T")), 17);
}

TEST_F(SQLite3Test, RefusesInjectedNamesAndSecondStatements) {
  FDb.ExecScript(QStringLiteral("create table T(FN_ID integer); create table U(FN_ID integer)"));
  // Each entry breaks the identifier rule in its own way: a separator, a comment, a leading digit,
  // nothing at all, a blank, brackets, a quote, and a letter outside ASCII. Each is tried both as
  // a table name and as a field list.
  for (const char* bad : {"T; drop table U", "T--", "1T", "", "T U", "[T]", "T\"", "Tä"}) {
    EXPECT_FALSE(qvSQLite3::IsIdentifier(QString::fromUtf8(bad))) << bad;
    EXPECT_THROW(FDb.EmptyTable(QString::fromUtf8(bad)), EVerifyException) << bad;
    EXPECT_THROW(FDb.SmpSel(QStringLiteral("T"), QString::fromUtf8(bad), {}), EVerifyException) << bad;
  }
  // The list of key fields is checked like the other names; otherwise this text would become part
  // of the condition.
  EXPECT_THROW(FDb.SmpSel(QStringLiteral("T"), QStringLiteral("FN_ID"), {1}, QStringLiteral("FN_ID=1 or 1")),
               EVerifyException);
  EXPECT_TRUE(qvSQLite3::IsIdentifier(QStringLiteral("_TB_x9")));
  EXPECT_EQ(FDb.Exists(QStringLiteral("select 1 from sqlite_master where name='U'")), 1);

  // A second statement would be skipped silently: refused instead.
  EXPECT_THROW(FDb.Execute2(QStringLiteral("insert into T values(1); drop table U")), ESqlite3Exception);
  EXPECT_EQ(FDb.Exists(QStringLiteral("select 1 from sqlite_master where name='U'")), 1);
  // The refusal comes before the first statement takes effect, so its row is missing too. A
  // trailing comment, as in the next call, does not count as a second statement.
  EXPECT_EQ(FDb.CountTable(QStringLiteral("T")), 0);
  EXPECT_NO_THROW(FDb.Execute2(QStringLiteral("insert into T values(1); -- a comment\n")));

  // Exists2 formats its condition once: a "%" brought in by an argument stays.
  FDb.ExecScript(QStringLiteral("create table N(FC_NAME text); insert into N values('50%')"));
  // The condition becomes FC_NAME like '50%'. A second formatting pass would take the percent sign
  // and the quote after it for a placeholder.
  EXPECT_TRUE(FDb.Exists2(QStringLiteral("N"), QStringLiteral("FC_NAME like '%s'"), {QStringLiteral("50%")}));
  EXPECT_FALSE(FDb.Exists2(QStringLiteral("N"), QStringLiteral("FC_NAME=?"), {}, {QStringLiteral("x%d")}));
}

class SystemTablesTest : public SQLite3Test {
 protected:
  void SetUp() override {
    // Has to come first, because it opens the database the script runs in.
    SQLite3Test::SetUp();
    // The rows are chosen for the tests below: a blank and a Null setting, a language id of -1, a
    // parent chain 3 -> 2 -> 1 -> 0 beside the ring 10 -> 11 -> 12 -> 10, and labels with blanks
    // around the caption or with none.
    FDb.ExecScript(QStringLiteral(
        "create table TB_SYSCONF(FC_NAME TEXT_SN(64) not null primary key, FC_VALUE TEXT(512));"
        "create table TB_DBSMRY(FN_DBSID INTEGER primary key, FG_DBGUID TEXT_GUID, FN_DBTYPE INT_REFID,"
        "  FC_NAME TEXT_FN(256), FC_NAME2 TEXT_FN(256), FN_LCID INT_REFID, FN_ESTHRESHOD INTEGER);"
        "create table TB_KENNODE(FN_NODEID INTEGER primary key, FN_PNODEID INTEGER);"
        "create table TB_KENLABEL(FN_LBLID INTEGER primary key, FC_CAPTION TEXT);"
        "create table TB_FILETYPE(FC_EXT TEXT, FN_ISSOLID INT_BOOL);"
        "insert into TB_SYSCONF values('SYS.DBSV','20220202'),('USR.Blank','  '),('USR.Null',null);"
        "insert into TB_DBSMRY values(1,'{6F9619FF-8B86-D011-B42D-00C04FC964FF}',1,'First','Second',"
        "  -1, null);"
        "insert into TB_KENNODE values(1,0),(2,1),(3,2),(10,11),(11,12),(12,10);"
        "insert into TB_KENLABEL values(1,' Red '),(2,'Blue'),(3,'');"
        "insert into TB_FILETYPE values('zip',1),('txt',0);"));
  }
};

TEST_F(SystemTablesTest, ReadsAndWritesSettingsAndSummary) {
  EXPECT_EQ(FDb.GetSchemaVer(), 20220202);
  // A value of blanks gives way to a default when one is passed and is returned unchanged when
  // none is; a Null value gives way too.
  EXPECT_EQ(FDb.GetConfigValue(QStringLiteral("USR.Blank"), QStringLiteral("def")), QStringLiteral("def"));
  EXPECT_EQ(FDb.GetConfigValue(QStringLiteral("USR.Blank")), QStringLiteral("  "));
  EXPECT_EQ(FDb.GetConfigValue(QStringLiteral("USR.Null"), QStringLiteral("def")), QStringLiteral("def"));
  TVariant v;
  FDb.GetConfigValue(QStringLiteral("USR.Missing"), TVariant(), v, false);
  EXPECT_TRUE(v.IsEmpty());
  try {
    FDb.GetConfigValue(QStringLiteral("USR.Missing"), TVariant(), v, true);
    FAIL() << "a required setting must exist";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("The specified item does not exist: USR.Missing"));
  }
  // The first call adds the setting, the second replaces its value. The pattern USR.N% then counts
  // two rows, USR.Null and USR.New.
  FDb.SetConfigValue(QStringLiteral("USR.New"), 5);
  FDb.SetConfigValue(QStringLiteral("USR.New"), QStringLiteral("six"));
  EXPECT_EQ(FDb.GetConfigValue(QStringLiteral("USR.New")), QStringLiteral("six"));
  EXPECT_EQ(FDb.CountTable(QStringLiteral("TB_SYSCONF"), QStringLiteral("FC_NAME like ?"), {}, {QStringLiteral("USR.N%")}), 2);

  EXPECT_EQ(FDb.DbGuidStr(), QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  EXPECT_EQ(FDb.DbType(), 1);
  // The column is Null in the script, so this is the value used when none is stored.
  EXPECT_EQ(FDb.ESThreshod(), 0x100000);
  EXPECT_EQ(FDb.DbName(false), QStringLiteral("Second"));
  // Until now the stored language id differed from the user's, so DbName(false) gave the second
  // name. Once they are equal it gives the first, and true gives the other one.
  FDb.SmpUpd(QStringLiteral("TB_DBSMRY"), QStringLiteral("FN_LCID"), {qvSQLite3::UserDefaultLCID()}, {1},
             QStringLiteral("FN_DBSID"));
  EXPECT_EQ(FDb.DbName(false), QStringLiteral("First"));
  EXPECT_EQ(FDb.DbName(true), QStringLiteral("Second"));
  FDb.EmptyTable(QStringLiteral("TB_DBSMRY"));
  EXPECT_THROW(FDb.DbName(false), EVerifyException);
  EXPECT_EQ(FDb.DbGuidStr(), QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")) << "kept per connection";

  bool unknown = false;
  // Empty parts between separators are skipped, captions are trimmed, and label 3 is left out for
  // its empty caption without counting as unknown. An id with no row, like 9 below, is what sets
  // the flag.
  EXPECT_EQ(FDb.LabelIdToName(QStringLiteral(";1;;2;3;"), unknown), QStringLiteral("Red;Blue"));
  EXPECT_FALSE(unknown);
  EXPECT_EQ(FDb.LabelIdToName(QStringLiteral(";9;2;"), unknown), QStringLiteral("Blue"));
  EXPECT_TRUE(unknown);
  EXPECT_THROW(FDb.LabelIdToName(QStringLiteral(";x;"), unknown), EConvertError);

  // The extension is matched without regard to case. An extension missing from the table gets the
  // same mode as one listed as not solid.
  EXPECT_EQ(FDb.DefPackMode(QStringLiteral("/a/b.ZIP")), 2);
  EXPECT_EQ(FDb.DefPackMode(QStringLiteral("/a/b.txt")), 1);
  EXPECT_EQ(FDb.DefPackMode(QStringLiteral("/a/b.doc")), 1);

  const QString folder = QFileInfo(FDb.FileName()).absolutePath();
  // Mode 0 switches between the two forms, relative to the database's folder and absolute. Mode 2
  // leaves a path that is already relative as it is, and an empty path stays empty.
  EXPECT_EQ(FDb.SwitchDbFile(QStringLiteral("sub/x.zkb"), 0), folder + QStringLiteral("/sub/x.zkb"));
  EXPECT_EQ(FDb.SwitchDbFile(folder + QStringLiteral("/sub/x.zkb"), 0), QStringLiteral("sub/x.zkb"));
  EXPECT_EQ(FDb.SwitchDbFile(QStringLiteral("sub/x.zkb"), 2), QStringLiteral("sub/x.zkb"));
  EXPECT_EQ(FDb.SwitchDbFile(QString(), 1), QString());
  EXPECT_THROW(FDb.SwitchDbFile(QStringLiteral("x"), 3), EqvException);
}

TEST_F(SystemTablesTest, ParentWalkStopsOnACycle) {
  EXPECT_TRUE(FDb.IsChildNodeOf(3, 1));
  EXPECT_TRUE(FDb.IsChildNodeOf(3, 0));
  // A node does not count as its own child; only the ring further down leads back to its start.
  EXPECT_FALSE(FDb.IsChildNodeOf(3, 3));
  EXPECT_FALSE(FDb.IsChildNodeOf(1, 3));
  EXPECT_FALSE(FDb.IsChildNodeOf(99, 1)) << "a missing row ends the walk";
  EXPECT_FALSE(FDb.IsChildNodeOf(10, 1)) << "10 -> 11 -> 12 -> 10 must not hang";
  EXPECT_TRUE(FDb.IsChildNodeOf(10, 10)) << "a node among its own ancestors";
}

TEST_F(SystemTablesTest, StatementCacheAndCopies) {
  TSqlRequest* a = nullptr;
  {
    // The scope ends the guarded use: when the guard goes, the statement is reset and its bindings
    // are cleared, but it stays in the cache. The pointer kept in a is therefore still valid for
    // the comparison below.
    TqvGuard guard;
    a = FDb.PrepCachedReq(QStringLiteral("CRN_Test"), QStringLiteral("select FC_VALUE from TB_SYSCONF where FC_NAME=?"),
                          &guard);
    ASSERT_TRUE(a->ResetBindStep2({QStringLiteral("SYS.DBSV")}, 1, true));
  }
  TSqlRequest* b = nullptr;
  EXPECT_TRUE(FDb.RetrCachedReq(QStringLiteral("crn_test"), b));
  EXPECT_EQ(a, b);
  EXPECT_FALSE(b->Step2(true)) << "reset at the end of the guarded use, bindings cleared (NULL matches none)";
  EXPECT_THROW(FDb.PrepCachedReq(QStringLiteral("CRN_Empty"), QString()), EVerifyException);

  // The backup refuses to end the caller's transaction; outside one it copies.
  const QString copy = File(QStringLiteral("copy.db"));
  const bool was = FDb.SafeStartTx(false);
  EXPECT_THROW(FDb.BackupEx(copy, true), EVerifyException);
  EXPECT_TRUE(FDb.TransactionActive());
  // Ends the transaction opened above; the backup would otherwise be refused again.
  FDb.SafeRollbackTx(was);
  // With true the database is open again after the copy; with false, at the end of this test, it
  // is left closed. Cached statements do not survive the call, so pointers such as a and b must
  // not be used after it.
  FDb.BackupEx(copy, true);
  EXPECT_FALSE(FDb.RetrCachedReq(QStringLiteral("CRN_Test"), b)) << "dropped before the copy";
  EXPECT_TRUE(FDb.IsOpen());
  {
    TSqlDatabase c(copy, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    EXPECT_EQ(c.GetSchemaVer(), 20220202);
  }
  FDb.AttachDatabase(copy, QStringLiteral("cp"));
  EXPECT_TRUE(FDb.IsReadOnly(QStringLiteral("cp")) == false);
  EXPECT_EQ(FDb.QueryValue(QStringLiteral("select count(*) from cp.TB_KENNODE")).AsInt64(), 6);
  FDb.DetachDatabase(QStringLiteral("cp"));
  EXPECT_THROW(FDb.AttachDatabase(copy, QStringLiteral("x; drop")), EVerifyException);
  EXPECT_TRUE(FDb.WalCheckPoint(true));
  FDb.BackupEx(copy, false);
  EXPECT_FALSE(FDb.IsOpen());
}

TEST_F(SystemTablesTest, PropertyBagAndAGuidThatIsNotOne) {
  EXPECT_TRUE(FDb.GetDVV(QStringLiteral("Anything")).IsEmpty());
  FDb.SetDVV(QStringLiteral("Mode"), 3);
  EXPECT_EQ(FDb.GetDVV(QStringLiteral("MODE")).AsInteger(), 3) << "names without regard to case";
  EXPECT_EQ(FDb.DbGuidStr(), QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  // The entry exists only because DbGuidStr was called just before: the first reading stores the
  // GUID in the bag.
  EXPECT_EQ(FDb.GetDVV(QStringLiteral("_DVN_DBGUID")).AsString(), FDb.DbGuidStr()) << "kept in the bag";
  FDb.UnprepCachedReq({});
  // Names keep the spelling they were set with, and dropping the cached statements leaves these
  // properties in place.
  EXPECT_EQ(FDb.DynProps().Names(), (QStringList{QStringLiteral("Mode"), QStringLiteral("_DVN_DBGUID")}));

  // A received file's GUID is text that names files and goes into statements: only a
  // braced GUID is taken.
  for (const char* bad : {"not a guid", "6F9619FF-8B86-D011-B42D-00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}/../x"}) {
    SCOPED_TRACE(bad);
    // A new connection on every pass, because a GUID once read is kept for the life of its
    // connection and FDb already holds the good one. It reads the table only when asked, so it
    // sees the update made after it was opened.
    TSqlDatabase other(FDb.FileName(), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    FDb.SmpUpd(QStringLiteral("TB_DBSMRY"), QStringLiteral("FG_DBGUID"), {QString::fromLatin1(bad)}, {1},
               QStringLiteral("FN_DBSID"));
    EXPECT_THROW(other.DbGuidStr(), EVerifyException);
  }
  FDb.EmptyTable(QStringLiteral("TB_DBSMRY"));
  // A summary table without rows gives an empty GUID, not an exception, on a connection that has
  // none kept.
  TSqlDatabase none(FDb.FileName(), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  EXPECT_EQ(none.DbGuidStr(), QString());
}

// Work bound to a transaction: run after the commit, or at the rollback, however the
// transaction ends.
class TRecordedWork : public ITxEndWork {
 public:
  // Keeps a reference to the caller's list, so the list must outlive the work.
  explicit TRecordedWork(QStringList& AEnds, QString AName) : FEnds(AEnds), FName(std::move(AName)) {}
  void TxEnded(bool ACommitted) noexcept override { FEnds << FName + (ACommitted ? ":commit" : ":rollback"); }

 private:
  QStringList& FEnds;
  QString FName;
};

TEST_F(SQLite3Test, TransactionEndWorkRunsOnceHoweverTheTransactionEnds) {
  FDb.ExecScript(QStringLiteral("create table T(a integer unique)"));
  // This list is local to the test while FDb lives on in the fixture, so each bound work has to
  // end before the test body does. The closing step at the end sees to the last one.
  QStringList ends;
  const auto bind = [&](const QString& AName) {
    FDb.AddTxEndWork(AName, std::make_unique<TRecordedWork>(ends, AName));
  };
  // Without a transaction there is no end to wait for, so the work is refused.
  EXPECT_THROW(bind(QStringLiteral("outside")), ESqlite3Exception);

  FDb.TransactionBegin();
  bind(QStringLiteral("a"));
  bind(QStringLiteral("b"));
  EXPECT_NE(FDb.FindTxEndWork(QStringLiteral("b")), nullptr);
  FDb.Commit();
  // Works run in the order they were added, and afterwards they can no longer be found by name.
  EXPECT_EQ(ends, (QStringList{"a:commit", "b:commit"}));
  EXPECT_EQ(FDb.FindTxEndWork(QStringLiteral("a")), nullptr);

  ends.clear();
  FDb.TransactionBegin();
  bind(QStringLiteral("c"));
  FDb.RollBack();
  FDb.TransactionBegin();
  bind(QStringLiteral("d"));
  FDb.Execute2(QStringLiteral("rollback"));  // a rollback that does not go through RollBack
  EXPECT_EQ(ends, (QStringList{"c:rollback", "d:rollback"}));

  // A commit run as a statement: done once the commit has returned.
  ends.clear();
  FDb.TransactionBegin();
  bind(QStringLiteral("e"));
  FDb.Execute2(QStringLiteral("commit"));
  // Called before the check because the commit went through a plain statement and not through
  // Commit.
  FDb.FinishEndedTx();
  EXPECT_EQ(ends, (QStringList{"e:commit"}));

  // SQLite ending the transaction itself after an error.
  ends.clear();
  FDb.TransactionBegin();
  bind(QStringLiteral("f"));
  FDb.Execute2(QStringLiteral("insert into T values(1)"));
  // The repeated 1 breaks the unique rule, and "or rollback" makes SQLite undo the whole
  // transaction, not just this statement. The bound work must be told although no rollback was
  // asked for.
  EXPECT_THROW(FDb.Execute2(QStringLiteral("insert or rollback into T values(1)")), ESqlite3Exception);
  EXPECT_FALSE(FDb.TransactionActive());
  EXPECT_EQ(ends, (QStringList{"f:rollback"}));

  // Closing with the transaction open.
  ends.clear();
  FDb.TransactionBegin();
  bind(QStringLiteral("g"));
  FDb.Close();
  EXPECT_EQ(ends, (QStringList{"g:rollback"}));
}

}  // namespace

// The child of the durability check below: a database copied through the backup API,
// traced.
TEST_F(SQLite3Test, TracedBackup) {
  // In an ordinary run of the program this test is skipped; it does its work only as the child
  // started by the test below.
  if (!TracedChild()) GTEST_SKIP() << "run by the durability check";
  qputenv("TL_TRACE_ROOT", QFile::encodeName(FDir.path()));
  FDb.Execute2(QStringLiteral("create table T (a)"));
  FDb.Execute2(QStringLiteral("insert into T values (1)"));
  // Placed after the table has been made and filled, so that its scope holds only the backup.
  TTraceArm arm;
  FDb.BackupTo(File(QStringLiteral("copy.db")));
}

TEST(SQLite3Durability, ABackupIsOnTheDiskWithItsNameWhenItReturns) {
  // Finds the child by its suite and test name, so renaming that test means changing this text as
  // well.
  const TTracedRun run = RunTraced(QStringLiteral("SQLite3Test.TracedBackup"), {});
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  // An empty list of events would show no violations either, so the next check would pass without
  // having tested anything.
  ASSERT_FALSE(run.Events.empty());
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
}
