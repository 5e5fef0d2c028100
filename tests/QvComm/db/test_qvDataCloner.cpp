/*
 * Checks TqvDataCloner, which copies one record at a time from a table to another or the same
 * table, against real SQLite files made anew for each test. The usual path is to construct a
 * cloner from table and key names, let InitFieldMap settle which destination columns are written
 * and from where, then call CloneRecord and read the result back with plain SQL. That order is
 * required: cloning before the map exists raises EVerifyException. The seeded rows hold a 64-bit
 * key, an empty blob, NULLs and non-ASCII text, so a narrowed key or a converted value shows up as
 * a wrong result.
 */
#include "base/qvVarRecHelper.h"
#include "base/qvVariant.h"
#include "db/qvDataCloner.h"
#include "db/qvSQLite3.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <tuple>

namespace {

// Column names and declared types as the program's tables use them; the destination
// lacks FC_OLDNAME and has FC_NAME and FC_EXTRA instead, so name matching shows.
const char* const kSrcSchema =
    "create table TB_ITEM(FN_ID integer primary key, FG_GUID TEXT_GUID, FC_TITLE text,"
    " FD_MODIFY TEXT_TS, FL_BODY blob, FF_SIZE real, FB_FLAG INT_BOOL, FN_ALTVER integer,"
    " FC_OLDNAME text);"
    "create table TB_STRKEY(FC_CODE text primary key, FC_TITLE text);"
    "create table TB_BLOBKEY(FL_KEY blob primary key, FC_TITLE text);";
const char* const kDestSchema =
    "create table TB_ITEM(FN_ID integer primary key, FG_GUID TEXT_GUID, FC_TITLE text,"
    " FD_MODIFY TEXT_TS, FL_BODY blob, FF_SIZE real, FB_FLAG INT_BOOL, FN_ALTVER integer,"
    " FC_NAME text, FC_EXTRA text);"
    "create table TB_STRKEY(FC_CODE text primary key, FC_TITLE text);"
    "create table TB_BLOBKEY(FL_KEY blob primary key, FC_TITLE text);"
    "create table TB_LOG(FC_TITLE text, FN_ALTVER integer);"
    "create table TB_DE(FN_ID integer primary key, FC_STRASSE text);"
    "create table TB_ODD(FN_ID integer primary key, \"FC_A]; x\" text);";

// The length is given because the data starts with a zero byte, at which a plain C string would
// end. The literal spells out 2 + 6 + 1 = 9 bytes, and the tenth is its terminating zero, so the
// blob has a zero at both ends.
const QByteArray kBody("\x00\x01packed\xff", 10);
const std::int64_t kBigId = 5000000000LL;  // beyond 32 bits

// Fixture with a source and a destination database in a temporary directory. GoogleTest builds a
// new object for each test, so rows and keys left by one test never reach the next, and expected
// values such as kBigId + 1 can be exact.
class DataClonerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no database is opened under an
    // invalid path.
    ASSERT_TRUE(FDir.isValid());
    FSrc.Open(FDir.filePath(QStringLiteral("src.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    FDest.Open(FDir.filePath(QStringLiteral("dest.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    FSrc.ExecScript(QString::fromUtf8(kSrcSchema));
    FDest.ExecScript(QString::fromUtf8(kDestSchema));
    // Stored forms written raw, so that any conversion on the way would show.
    for (std::int64_t id : {std::int64_t(1), kBigId}) {
      // The GUID and date are literals in the SQL, while the id, title and body are bound. Both
      // rows share all values but the key and the title, which carries the id: key 5000000000
      // gives "Title 5000000000 ä€".
      FSrc.Execute2(
          QStringLiteral("insert into TB_ITEM values(?, '{0D5C5A36-1F5E-4C39-9B1E-3C7A2B6A9E11}', ?,"
                         " '2023-01-02 03:04:05', ?, 2.5, 1, 42, 'old name')"),
          {}, {id, QStringLiteral("Title %1 ä€").arg(id), TVarRec(TVariant::Bytes(kBody))});
    }
    // Row 2 leaves the other columns NULL and stores x'', a blob of length zero. SQLite keeps that
    // distinct from NULL, and the copy has to do so too.
    FSrc.Execute2(QStringLiteral("insert into TB_ITEM(FN_ID, FC_TITLE, FL_BODY) values(2, 'empty', x'')"));
    FSrc.Execute2(QStringLiteral("insert into TB_STRKEY values('A1', 'alpha')"));
  }

  // Returns a single value from the destination. Tests that need several columns of a row call
  // QueryValue with AOneValue false and pick them by zero-based index with ArrGet.
  TVariant Dest(const QString& ASql, const TVarRecs& ABind = {}) {
    return FDest.QueryValue(ASql, {}, true /*AOneValue*/, ABind);
  }
  std::int64_t DestCount(const QString& ATable) { return FDest.CountTable(ATable); }

  // Declared before the databases because members are destroyed in reverse order: both database
  // objects go first, and only then is the directory removed.
  QTemporaryDir FDir{QDir::tempPath() + QStringLiteral("/tl-clone-XXXXXX")};
  TSqlDatabase FSrc;
  TSqlDatabase FDest;
};

// Lists the destination columns in map order. The order matters to callers, since a column's place
// in the map is also its parameter number, counted from 1, as ParamIndexOfFld shows.
QStringList MapNames(const TqvDataCloner& ACloner) {
  QStringList names;
  for (const TFieldMapItem& i : ACloner.FldMaps()) names << i.DestFld;
  return names;
}

TEST_F(DataClonerTest, AllColumnsCopyTheStoredFormByKey) {
  // The names are passed in lower case on purpose, and the destination table is left empty. The
  // cloner then reports the upper-case names and takes the source table's name for the destination
  // as well.
  TqvDataCloner c(&FSrc, &FDest, QStringLiteral("tb_item"), {}, QStringLiteral("fn_id"),
                  QStringLiteral("fn_id"));
  EXPECT_EQ(c.DestTbl(), QStringLiteral("TB_ITEM"));
  EXPECT_EQ(c.SrcKeyFld(), QStringLiteral("FN_ID"));
  // "*" takes the destination's columns, and the third argument removes some of them. A
  // destination column without a source column of the same name, such as FC_NAME, stays in the map
  // and is written as NULL.
  c.InitFieldMap(QStringLiteral("*"), {}, QStringLiteral("fn_altver"));
  EXPECT_EQ(c.KeyFldType(), TqvDataCloner::KEY_INTEGER);
  EXPECT_EQ(MapNames(c), QStringList({"FG_GUID", "FC_TITLE", "FD_MODIFY", "FL_BODY", "FF_SIZE", "FB_FLAG",
                                      "FC_NAME", "FC_EXTRA", "FN_ID"}))
      << "destination order, the key last, the excluded column left out";

  // An empty destination key means "use the source key", so record 1 arrives as 1. This differs
  // from TVariant::Null(), which asks for a new key.
  EXPECT_EQ(c.CloneRecord(1, {}, false).AsInt64(), 1);
  EXPECT_EQ(c.CloneRecord(kBigId, {}, false).AsInt64(), kBigId) << "keys are 64-bit";
  EXPECT_EQ(c.CloneRecord(2, {}, false).AsInt64(), 2);

  const TVariant row = FDest.QueryValue(
      QStringLiteral(
          "select FG_GUID, FC_TITLE, FD_MODIFY, FL_BODY, FF_SIZE, FB_FLAG, typeof(FN_ALTVER),"
          " typeof(FC_NAME), typeof(FC_EXTRA), typeof(FB_FLAG)||FB_FLAG as X from TB_ITEM where FN_ID=?"),
      {}, false /*AOneValue*/, {kBigId});
  EXPECT_EQ(row.ArrGet(0).AsString(), QStringLiteral("{0D5C5A36-1F5E-4C39-9B1E-3C7A2B6A9E11}"));
  EXPECT_EQ(row.ArrGet(1).AsString(), QStringLiteral("Title 5000000000 ä€"));
  EXPECT_EQ(Dest(QStringLiteral("select FD_MODIFY from TB_ITEM where FN_ID=1")).AsString(),
            QStringLiteral("2023-01-02 03:04:05"))
      << "date-time text is copied as stored, not converted";
  EXPECT_EQ(Dest(QStringLiteral("select FL_BODY from TB_ITEM where FN_ID=1")).AsBytes(), kBody);
  EXPECT_DOUBLE_EQ(row.ArrGet(4).AsDouble(), 2.5);
  // Joining typeof with the value checks both at once: "integer1" proves that the flag was stored
  // as the integer 1, where a text copy would give "text1".
  EXPECT_EQ(row.ArrGet(9).AsString(), QStringLiteral("integer1"));
  EXPECT_EQ(row.ArrGet(6).AsString(), QStringLiteral("null")) << "excluded";
  EXPECT_EQ(row.ArrGet(7).AsString(), QStringLiteral("null")) << "the source has no FC_NAME";
  EXPECT_EQ(row.ArrGet(8).AsString(), QStringLiteral("null"));
  // The three parts read "blob", "0" and "null": the type and length of the empty body, then the
  // type of the GUID that row 2 never had.
  EXPECT_EQ(Dest(QStringLiteral("select typeof(FL_BODY)||length(FL_BODY)||typeof(FG_GUID) from TB_ITEM"
                                " where FN_ID=2"))
                .AsString(),
            QStringLiteral("blob0null"))
      << "an empty blob stays an empty blob, a NULL stays NULL";

  // An explicit item wins over the exclusion.
  FDest.EmptyTable(QStringLiteral("TB_ITEM"));
  // The destination was emptied first because key 1 was already there, and cloning it again
  // without merging would break the primary key.
  TqvDataCloner c2(&FSrc, &FDest, QStringLiteral("TB_ITEM"), {}, QStringLiteral("FN_ID"),
                   QStringLiteral("FN_ID"));
  // FN_ALTVER is both named and excluded and stays in, while FC_TITLE comes only through "*" and
  // is dropped. The exclusion list thus filters the wildcard, not the columns named beside it.
  c2.InitFieldMap(QStringLiteral("*;FN_ALTVER"), {}, QStringLiteral("FN_ALTVER;FC_TITLE"));
  EXPECT_FALSE(MapNames(c2).contains(QStringLiteral("FC_TITLE")));
  c2.CloneRecord(1, {}, false);
  EXPECT_EQ(Dest(QStringLiteral("select FN_ALTVER from TB_ITEM where FN_ID=1")).AsInt64(), 42);
}

TEST_F(DataClonerTest, NamedAndMappedColumns) {
  TqvDataCloner c(&FSrc, &FDest, QStringLiteral("TB_ITEM"), QStringLiteral("TB_ITEM"),
                  QStringLiteral("FN_ID"), QStringLiteral("FN_ID"));
  // An item is either one name used on both sides or destination=source. Here FC_NAME is filled
  // from FC_OLDNAME, and letter case does not matter.
  c.InitFieldMap(QStringLiteral("fc_title;Fc_Name=fc_oldname"));
  EXPECT_EQ(MapNames(c), QStringList({"FC_TITLE", "FC_NAME", "FN_ID"}));
  // Source row 1 is written under the explicit key 7, so the key in the destination need not match
  // the one it was read from.
  c.CloneRecord(1, 7, false);
  const TVariant row =
      FDest.QueryValue(QStringLiteral("select FC_TITLE, FC_NAME, typeof(FL_BODY) from TB_ITEM where FN_ID=7"),
                       {}, false /*AOneValue*/);
  EXPECT_EQ(row.ArrGet(0).AsString(), QStringLiteral("Title 1 ä€"));
  EXPECT_EQ(row.ArrGet(1).AsString(), QStringLiteral("old name"));
  EXPECT_EQ(row.ArrGet(2).AsString(), QStringLiteral("null")) << "columns not named are not written";

  int src = 0;
  // The parameter number counts from 1 and the source column from 0. With the map FC_TITLE,
  // FC_NAME, FN_ID, the second entry gives 2, and its source column FC_OLDNAME gives 8.
  EXPECT_EQ(c.ParamIndexOfFld(QStringLiteral("fc_name"), &src), 2);
  EXPECT_EQ(src, 8) << "FC_OLDNAME is the ninth source column";
  // A column outside the map yields parameter 0, which is no valid SQLite parameter number, and
  // source index -1. Callers can test for either.
  EXPECT_EQ(c.ParamIndexOfFld(QStringLiteral("FL_BODY"), &src), 0);
  EXPECT_EQ(src, -1);
}

TEST_F(DataClonerTest, NewKeysAndMerging) {
  // This row fixes the largest key in the table, so SQLite hands out 5000000001 next. It also
  // fills FC_EXTRA, which the map below leaves out.
  FDest.Execute2(QStringLiteral("insert into TB_ITEM(FN_ID, FC_TITLE, FC_EXTRA) values(?, 'before', 'kept')"),
                 {}, {kBigId});
  TqvDataCloner c(&FSrc, &FDest, QStringLiteral("TB_ITEM"), {}, QStringLiteral("FN_ID"),
                  QStringLiteral("FN_ID"));
  c.InitFieldMap(QStringLiteral("FC_TITLE;FN_ALTVER"));

  // A Null destination key: the destination gives the key, 64-bit after the big one.
  EXPECT_EQ(c.CloneRecord(1, TVariant::Null(), false).AsInt64(), kBigId + 1);
  EXPECT_EQ(c.CloneRecord(1, TVariant::Null(), true).AsInt64(), kBigId + 2) << "merging a Null key inserts";

  // Merging into an existing 64-bit key updates only the mapped columns of that row.
  EXPECT_EQ(c.CloneRecord(1, kBigId, true).AsInt64(), kBigId);
  // The seeded row and the two inserts make three; the merge into kBigId added none.
  EXPECT_EQ(DestCount(QStringLiteral("TB_ITEM")), 3);
  const TVariant row = FDest.QueryValue(
      QStringLiteral("select FC_TITLE, FN_ALTVER, FC_EXTRA from TB_ITEM where FN_ID=?"), {}, false, {kBigId});
  EXPECT_EQ(row.ArrGet(0).AsString(), QStringLiteral("Title 1 ä€"));
  EXPECT_EQ(row.ArrGet(1).AsInt64(), 42);
  // Deleting the row and inserting it again would have lost this value, so the merge must be a
  // true update of the mapped columns.
  EXPECT_EQ(row.ArrGet(2).AsString(), QStringLiteral("kept"));

  // Merging a key the destination lacks inserts it under that key.
  EXPECT_EQ(c.CloneRecord(1, 9, true).AsInt64(), 9);
  EXPECT_EQ(DestCount(QStringLiteral("TB_ITEM")), 4);

  // Without merging an existing key is a constraint error, and nothing is written.
  EXPECT_THROW(c.CloneRecord(1, 9, false), ESqlite3Exception);
  EXPECT_EQ(DestCount(QStringLiteral("TB_ITEM")), 4);
  // Key 10 is free, so this call can fail only if the rejected insert left its prepared statement
  // in a state that cannot run again.
  EXPECT_EQ(c.CloneRecord(1, 10, false).AsInt64(), 10) << "the statements stay usable after an error";

  // Text keys are bound as text and merge too.
  TqvDataCloner s(&FSrc, &FDest, QStringLiteral("TB_STRKEY"), {}, QStringLiteral("FC_CODE"),
                  QStringLiteral("FC_CODE"));
  s.InitFieldMap(QStringLiteral("*"));
  EXPECT_EQ(s.KeyFldType(), TqvDataCloner::KEY_TEXT);
  // The destination table is still empty, so this merge inserts. The second one, after the title
  // has been altered, must take the update path and bring "alpha" back without adding a row.
  EXPECT_EQ(s.CloneRecord(QStringLiteral("A1"), {}, true).AsString(), QStringLiteral("A1"));
  FDest.Execute2(QStringLiteral("update TB_STRKEY set FC_TITLE='changed'"));
  EXPECT_EQ(s.CloneRecord(QStringLiteral("A1"), {}, true).AsString(), QStringLiteral("A1"));
  EXPECT_EQ(Dest(QStringLiteral("select FC_TITLE from TB_STRKEY where FC_CODE='A1'")).AsString(),
            QStringLiteral("alpha"));
  EXPECT_EQ(DestCount(QStringLiteral("TB_STRKEY")), 1);
}

TEST_F(DataClonerTest, WithinOneDatabaseANullKeyMakesACopy) {
  // A null destination database stands for the source database. With the table name left empty
  // too, the cloner reads and writes the same table, so a clone without a new key would collide
  // with its own source row.
  TqvDataCloner c(&FSrc, nullptr, QStringLiteral("TB_ITEM"), {}, QStringLiteral("FN_ID"),
                  QStringLiteral("FN_ID"));
  EXPECT_EQ(c.DestDB(), &FSrc);
  c.InitFieldMap(QStringLiteral("*"));
  // The largest key in the source is kBigId, so the copy gets the next one. FC_OLDNAME comes along
  // by name here, because both sides have the same columns.
  EXPECT_EQ(c.CloneRecord(1, TVariant::Null(), false).AsInt64(), kBigId + 1);
  EXPECT_EQ(
      FSrc.QueryValue(QStringLiteral("select FC_OLDNAME from TB_ITEM where FN_ID=?"), {}, true, {kBigId + 1})
          .AsString(),
      QStringLiteral("old name"));
  // The source statement holds no lock between calls: the table can be changed at once.
  FSrc.ExecScript(QStringLiteral("drop table TB_STRKEY"));
}

TEST_F(DataClonerTest, AMapOfOnlyTheKeySkipsTheUpdate) {
  FDest.Execute2(QStringLiteral("insert into TB_ITEM(FN_ID, FC_TITLE) values(1, 'mine')"));
  TqvDataCloner c(&FSrc, &FDest, QStringLiteral("TB_ITEM"), {}, QStringLiteral("FN_ID"),
                  QStringLiteral("FN_ID"));
  // An empty include list still maps the key, and nothing else. There is then no column an update
  // could set.
  c.InitFieldMap({});
  EXPECT_EQ(MapNames(c), QStringList({"FN_ID"}));
  // Key 1 exists, so the merge returns it and leaves the row alone; the title "mine" must survive.
  EXPECT_EQ(c.CloneRecord(1, {}, true).AsInt64(), 1);
  EXPECT_EQ(Dest(QStringLiteral("select FC_TITLE from TB_ITEM where FN_ID=1")).AsString(),
            QStringLiteral("mine"));
  EXPECT_EQ(c.CloneRecord(2, {}, true).AsInt64(), 2) << "a missing key is still inserted";
  EXPECT_EQ(DestCount(QStringLiteral("TB_ITEM")), 2);
}

TEST_F(DataClonerTest, TheCallbackBindsExcludedValues) {
  FDest.Execute2(QStringLiteral("insert into TB_ITEM(FN_ID, FC_TITLE) values(1, 'mine')"));
  TqvDataCloner c(&FSrc, &FDest, QStringLiteral("TB_ITEM"), {}, QStringLiteral("FN_ID"),
                  QStringLiteral("FN_ID"));
  // Columns in the second list take part in the statements but get no value from the source. The
  // callback must bind them, and they stand after the copied columns and before the key.
  c.InitFieldMap(QStringLiteral("FC_TITLE"), QStringLiteral("FN_ALTVER;FC_EXTRA"));
  EXPECT_EQ(MapNames(c), QStringList({"FC_TITLE", "FN_ALTVER", "FC_EXTRA", "FN_ID"}));
  QList<bool> updates;
  int marker = 0;
  // The callback runs once for each cloned record here, with AIsUpdate telling which statement is
  // being bound. It captures locals by reference, which holds because each clone is made within
  // this test.
  c.SetOnBindUpdateParam(
      [&](TqvDataCloner& ASender, TSqlRequest& ASrcReq, void* AExtra, bool AIsUpdate, TSqlRequest& ADest) {
        // The pointer given to CloneRecord arrives unchanged, so a caller can pass its own context
        // without capturing it.
        EXPECT_EQ(AExtra, &marker);
        updates << AIsUpdate;
        // The parameter number is looked up by name rather than written as a constant, so the
        // binding stays right when the map changes.
        ADest.BindInt(ASender.ParamIndexOfFld(QStringLiteral("fn_altver")), AIsUpdate ? 100 : 200);
        // The source request stands on the record being cloned, so even a column that is not in
        // the map, such as FC_OLDNAME, can be read from it.
        ADest.BindText(ASender.ParamIndexOfFld(QStringLiteral("FC_EXTRA")),
                       QStringLiteral("from ") + ASrcReq.FVS(QStringLiteral("FC_OLDNAME")));
      });
  c.CloneRecord(1, {}, true, &marker);
  c.CloneRecord(1, 3, true, &marker);
  // Key 1 exists and is updated, key 3 does not and is inserted. The insert does not show up as a
  // failed update first.
  EXPECT_EQ(updates, QList<bool>({true, false}));
  EXPECT_EQ(Dest(QStringLiteral("select FN_ALTVER||FC_EXTRA as X from TB_ITEM where FN_ID=1")).AsString(),
            QStringLiteral("100from old name"));
  EXPECT_EQ(Dest(QStringLiteral("select FN_ALTVER from TB_ITEM where FN_ID=3")).AsInt64(), 200);
}

TEST_F(DataClonerTest, WithoutADestinationKeyOnlyInserts) {
  // TB_LOG has no key column, so the last argument is empty. The source key is still needed to
  // find the record to read.
  TqvDataCloner c(&FSrc, &FDest, QStringLiteral("TB_ITEM"), QStringLiteral("TB_LOG"), QStringLiteral("FN_ID"),
                  {});
  c.InitFieldMap(QStringLiteral("*"));
  EXPECT_EQ(c.KeyFldType(), TqvDataCloner::KEY_NONE);
  // With no key field to report, the result is the row id of the insert: 1, then 2 even though the
  // second source key is 5000000000.
  EXPECT_EQ(c.CloneRecord(1, {}, false).AsInt64(), 1);
  EXPECT_EQ(c.CloneRecord(kBigId, {}, false).AsInt64(), 2) << "the last insert row id";
  EXPECT_EQ(Dest(QStringLiteral("select FN_ALTVER from TB_LOG where rowid=2")).AsInt64(), 42);
  try {
    c.CloneRecord(1, {}, true);
    FAIL() << "merging needs a key";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("A merge needs a valid key field of the target table"));
  }
  // The refused merge wrote nothing; only the two plain inserts are there.
  EXPECT_EQ(DestCount(QStringLiteral("TB_LOG")), 2);
}

TEST_F(DataClonerTest, RefusesBadNamesKeysAndRows) {
  // Names that could change what the SQL does are refused before anything runs.
  for (const auto& [tbl, destTbl, key, destKey] :
       std::initializer_list<std::tuple<QString, QString, QString, QString>>{
           {"TB_ITEM; drop table TB_ITEM", "", "FN_ID", "FN_ID"},
           {"TB_ITEM", "TB_ITEM]; drop table TB_ITEM; --", "FN_ID", "FN_ID"},
           {"TB_ITEM", "", "FN_ID=FN_ID or 1", "FN_ID"},
           {"TB_ITEM", "", "FN_ID", "FN_ID]=1 or [FN_ID"},
       }) {
    // Each case spoils one of the four names. The constructor itself throws, so such a name never
    // gets as far as InitFieldMap.
    EXPECT_THROW(TqvDataCloner(&FSrc, &FDest, tbl, destTbl, key, destKey), EVerifyException)
        << tbl.toStdString();
  }
  EXPECT_EQ(DestCount(QStringLiteral("TB_ITEM")), 0) << "the table is still there";

  // A destination column whose name is not an identifier is refused, not spliced in.
  TqvDataCloner odd(&FSrc, &FDest, QStringLiteral("TB_ITEM"), QStringLiteral("TB_ODD"),
                    QStringLiteral("FN_ID"), QStringLiteral("FN_ID"));
  // The "]" in the column name would end a bracket-quoted name in SQL. "*" picks the column up
  // from the table itself, so names read from the schema are checked just like those from the
  // caller.
  EXPECT_THROW(odd.InitFieldMap(QStringLiteral("*")), EVerifyException);

  TqvDataCloner c(&FSrc, &FDest, QStringLiteral("TB_ITEM"), {}, QStringLiteral("FN_ID"),
                  QStringLiteral("FN_ID"));
  EXPECT_THROW(c.CloneRecord(1, {}, false), EVerifyException) << "the map comes first";
  // In turn: a name neither side has, a source name that does not exist, and a column that exists
  // only in the source. The same object accepts a valid map afterwards.
  for (const char* inc : {"FN_NOPE", "FC_TITLE=FN_NOPE", "FC_OLDNAME"}) {
    EXPECT_THROW(c.InitFieldMap(QString::fromUtf8(inc)), EVerifyException) << inc;
  }
  c.InitFieldMap(QStringLiteral("*"));
  try {
    c.CloneRecord(99, {}, false);
    FAIL() << "a missing source row must fail";
  } catch (const EVerifyException& e) {
    // The message ends with the key that was looked up, so a failure can be traced to its record.
    EXPECT_TRUE(e.Message().endsWith(QStringLiteral("SrcKeyVal=99"))) << e.Message().toStdString();
  }

  // FN_NOPE is a well-formed identifier, so the constructor accepts it. Whether the column exists
  // comes out only when InitFieldMap looks at the table.
  TqvDataCloner noKey(&FSrc, &FDest, QStringLiteral("TB_ITEM"), {}, QStringLiteral("FN_ID"),
                      QStringLiteral("FN_NOPE"));
  try {
    noKey.InitFieldMap(QStringLiteral("*"));
    FAIL() << "a named key must exist in the destination";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("The target table (TB_ITEM) has no key field: FN_NOPE"));
  }
  TqvDataCloner blobKey(&FSrc, &FDest, QStringLiteral("TB_BLOBKEY"), {}, QStringLiteral("FL_KEY"),
                        QStringLiteral("FL_KEY"));
  try {
    blobKey.InitFieldMap(QStringLiteral("*"));
    FAIL() << "a blob key is refused";
  } catch (const EVerifyException&) {
    // Handlers are tried in order, and this one stands first so that an EVerifyException fails the
    // test. The refusal has to arrive as an EqvException with exactly this text.
    FAIL() << "not a check failure";
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("A key field must be an integer or a string"));
  }

  // Names are upper-cased in ASCII only: "ß" does not become "SS" and name FC_STRASSE.
  TqvDataCloner de(&FDest, &FDest, QStringLiteral("TB_DE"), {}, QStringLiteral("FN_ID"),
                   QStringLiteral("FN_ID"));
  // Full Unicode upper-casing turns "ß" into "SS", which would make this name match an existing
  // column. The ASCII spelling in the next call does match.
  EXPECT_THROW(de.InitFieldMap(QStringLiteral("fc_straße")), EVerifyException);
  de.InitFieldMap(QStringLiteral("fc_strasse"));
  EXPECT_EQ(MapNames(de), QStringList({"FC_STRASSE", "FN_ID"}));
}

}  // namespace
