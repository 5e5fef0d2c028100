#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <stdexcept>

#include "TestUtil.h"
#include "base/qvResGuard.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"

namespace {

constexpr std::int64_t kBigId = 5000000000LL;  // beyond 32 bits

class DataDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FDb.Open(FDir.filePath(QStringLiteral("t.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    FDb.ExecScript(QStringLiteral(
        "create table TB_NODE(FN_NODEID integer primary key autoincrement, FC_TITLE varchar(10),"
        " FN_PNODEID integer, FD_CREATION TEXT_TS default '2020-01-01 00:00:00');"
        "create table TB_SEQ(FN_N integer);"));
    for (int i = 1; i <= 25; ++i) FDb.Execute2(QStringLiteral("insert into TB_SEQ values(?)"), {}, {i});
    FDb.Execute2(QStringLiteral("insert into TB_NODE(FN_NODEID, FC_TITLE, FN_PNODEID) values(?, 'first', 0)"), {}, {kBigId});
  }

  std::unique_ptr<TMemTableEh> Live(TqvSQLiteDataDriverEh** ADriver = nullptr) {
    return qvMemTableEh::CreateLiveMemTable(FDb, QStringLiteral("TB_NODE"), QStringLiteral("FN_NODEID"),
                                            QStringLiteral("FD_CREATION"), {}, ADriver);
  }
  TVariant Title(std::int64_t AId) {
    return FDb.QueryValue(QStringLiteral("select FC_TITLE from TB_NODE where FN_NODEID = ?"), {}, true, {AId});
  }

  QTemporaryDir FDir;
  TSqlDatabase FDb;
};

TEST_F(DataDriverTest, ReadDataInChunks) {
  TqvSQLiteDataDriverEh d;
  EXPECT_EQ(MessageOf([&] {
              TMemTableEh t;
              d.SetSelectSQL(QStringLiteral("select FN_N from TB_SEQ"));
              t.SetDataDriver(&d);
              t.Open();
            }),
            QStringLiteral("EVerifyException:Open the database first"));
  d.SetDatabase(&FDb);
  d.SetSelectSQL(QStringLiteral("select FN_N, 'x' as FC_EXTRA from TB_SEQ where FN_N > :FN_MIN order by FN_N"));
  int binds = 0;
  d.OnBindSelectParam = [&](TqvSQLiteDataDriverEh&, TSqlRequest& AReq) {
    ++binds;
    AReq.PVV(QStringLiteral(":FN_MIN"), 0);
  };
  d.NeedBindSelectParam = true;
  TMemTableEh t;
  d.BuildDataStruct(t.DataStruct());
  t.DataStruct().CreateField(QStringLiteral("FC_UNMAPPED"), fdtWideStringEh);
  t.SetDataDriver(&d);
  d.ProviderEOF = true;  // read by hand below
  t.Open();
  d.ProviderEOF = false;
  std::vector<int> counts;
  for (int i = 0; i < 4; ++i) counts.push_back(d.ReadData(t.TableData(), 10));
  EXPECT_EQ(counts, (std::vector<int>{10, 10, 5, 0}));
  EXPECT_TRUE(d.ProviderEOF);
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(t.RecordCount(), 25);
  t.Last();
  EXPECT_EQ(t.FieldByName(QStringLiteral("FN_N")).AsLargeInt(), 25);
  EXPECT_TRUE(t.FieldByName(QStringLiteral("FC_UNMAPPED")).IsNull());

  // Following a master record: the select is reset and bound from its fields.
  TMemTableEh master;
  master.DataStruct().CreateField(QStringLiteral("FN_MIN"), fdtLargeintEh);
  master.Open();
  TDataSetHelper(master).NewRecordEx({"FN_MIN", 20}, true, true);
  d.SetReaderParamsFromCursor(master);
  d.ProviderEOF = false;
  EXPECT_EQ(d.ReadData(t.TableData(), 100), 5);
  EXPECT_TRUE(d.RefreshReaderParamsFromCursor(master));

  d.SetDVV(QStringLiteral("Hint"), 3);
  EXPECT_TRUE(d.DynPropsHasItem(QStringLiteral("hint")));
  EXPECT_EQ(d.GetDVV(QStringLiteral("Other")).IsEmpty(), true);
}

TEST_F(DataDriverTest, LiveTableWritesThrough) {
  TqvSQLiteDataDriverEh* d = nullptr;
  auto t = Live(&d);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(t->DataDriver(), d);
  EXPECT_EQ(d->UpdateSQL(), QStringLiteral("update [TB_NODE] set [FC_TITLE]=:FC_TITLE,[FN_PNODEID]=:FN_PNODEID"
                                           " where [FN_NODEID]=:FN_NODEID"));
  TDataSetHelper h(*t);
  EXPECT_TRUE(h.FN(QStringLiteral("FN_NODEID")).ReadOnly());
  EXPECT_EQ(h.FVI(QStringLiteral("FN_NODEID")), kBigId);

  // Insert: the database gives the auto-increment key.
  h.NewRecordEx({"FC_TITLE", "second", "FN_PNODEID", kBigId}, true, true);
  const std::int64_t newId = h.FVI(QStringLiteral("FN_NODEID"));
  EXPECT_EQ(newId, kBigId + 1);
  EXPECT_EQ(Title(newId).AsString(), QStringLiteral("second"));
  EXPECT_FALSE(t->HasCachedChanges());

  // Edit: a text longer than the declared size is written whole.
  const QString longTitle = QString(300, u'ä');
  h.SetFieldsEx({"FC_TITLE", longTitle}, true);
  EXPECT_EQ(Title(newId).AsString(), longTitle);

  // Refresh reads the row again (the default column is excluded from the table).
  FDb.Execute2(QStringLiteral("update TB_NODE set FC_TITLE = 'outside' where FN_NODEID = ?"), {}, {kBigId});
  t->First();
  t->RefreshRecord();
  EXPECT_EQ(h.FVV(QStringLiteral("FC_TITLE")).AsString(), QStringLiteral("outside"));

  // Delete.
  t->Last();
  t->Delete();
  EXPECT_TRUE(Title(newId).IsNullOrEmpty());
  EXPECT_EQ(FDb.CountTable(QStringLiteral("TB_NODE")), 1);

  // With a guard the table (and its driver) go at the guard's end.
  {
    TqvGuard guard;
    TMemTableEh* g = qvMemTableEh::CreateLiveMemTable(FDb, QStringLiteral("TB_NODE"), QStringLiteral("FN_NODEID"), {},
                                                      QStringLiteral("select * from TB_NODE where FN_NODEID < 0"), guard);
    EXPECT_EQ(g->RecordCount(), 0);
  }
  EXPECT_EQ(MessageOf([&] {
              qvMemTableEh::CreateLiveMemTable(FDb, QStringLiteral("TB_NODE"), QStringLiteral("1=1 or x"), {}, {});
            }).section(u':', 0, 0),
            QStringLiteral("EVerifyException"));
}

TEST_F(DataDriverTest, WriteOfVanishedRowFails) {
  TqvSQLiteDataDriverEh* d = nullptr;
  auto t = Live(&d);
  TDataSetHelper h(*t);
  FDb.Execute2(QStringLiteral("delete from TB_NODE"));

  // Default: the post fails and the edit stays open with the stored values unchanged.
  h.SafeEdit();
  h.FVS(QStringLiteral("FC_TITLE"), QStringLiteral("lost"));
  EXPECT_EQ(MessageOf([&] { t->Post(); }),
            QStringLiteral("EqvException:The record was not written: 0 rows changed instead of one. "
                           "It may have been changed or deleted meanwhile."));
  EXPECT_TRUE(t->Editing());
  EXPECT_EQ(h.FN(QStringLiteral("FC_TITLE")).ValueOf(t->ViewRecord(0)).AsString(), QStringLiteral("first"));

  // The handler decides: go on keeps the change pending; abort is silent.
  std::vector<TUpdateStatus> seen;
  TUpdateErrorActionEh answer = ueaCountinueEh;
  d->OnUpdateError = [&](TDataDriverEh&, TMemTableDataEh&, TMemoryRecordEh& ARec, const Exception&,
                         TUpdateErrorActionEh& AAction) {
    seen.push_back(ARec.UpdateStatus());
    AAction = answer;
  };
  t->Post();
  EXPECT_EQ(t->UpdateStatus(), usModified);
  EXPECT_EQ(h.FVV(QStringLiteral("FC_TITLE")).AsString(), QStringLiteral("lost"));
  answer = ueaBreakAbortEh;
  EXPECT_EQ(MessageOf([&] { t->Delete(); }).section(u':', 0, 0), QStringLiteral("EAbort"));
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(seen, (std::vector<TUpdateStatus>{usModified, usDeleted}));
}

TEST_F(DataDriverTest, OldKeysSuppliedStatementsAndRefreshRules) {
  FDb.Execute2(QStringLiteral("insert into TB_NODE(FN_NODEID, FC_TITLE) values(7, 'seven')"));
  TqvSQLiteDataDriverEh d;
  d.SetDatabase(&FDb);
  TMemTableEh t;
  qvMemTableEh::LoadIntoMemTable(FDb, t, QStringLiteral("select FN_NODEID, FC_TITLE from TB_NODE order by FN_NODEID"), false);
  d.GenSQLFrDataSet(t, QStringLiteral("TB_NODE"), QStringLiteral("FN_NODEID"), {});
  // A hand-written update that changes the key too: the where clause keeps the old key.
  d.SetUpdateSQL(QStringLiteral("update TB_NODE set FN_NODEID = :NEW_ID, FC_TITLE = :FC_TITLE where FN_NODEID = :FN_NODEID"));
  d.ProviderEOF = true;
  t.SetCachedUpdates(true);
  t.SetDataDriver(&d);
  EXPECT_EQ(MessageOf([&] { d.RefreshRecord(const_cast<TMemoryRecordEh&>(t.ViewRecord(0))); }), QString());

  t.First();
  t.Edit();
  t.FieldByName(QStringLiteral("FN_NODEID")).SetAsVariant(8);
  t.FieldByName(QStringLiteral("FC_TITLE")).SetAsString(QStringLiteral("eight"));
  t.Post();
  // Refresh of a modified record finds the row by its old key.
  t.RefreshRecord();
  EXPECT_EQ(t.FieldByName(QStringLiteral("FC_TITLE")).AsString(), QStringLiteral("seven"));
  t.Edit();
  t.FieldByName(QStringLiteral("FN_NODEID")).SetAsVariant(8);
  t.FieldByName(QStringLiteral("FC_TITLE")).SetAsString(QStringLiteral("eight"));
  t.Post();

  // The owner's statement is reused: reset and unbound, not finalised.
  TSqlRequest supplied;
  int asked = 0;
  d.OnGetUpdateRequest = [&](TqvSQLiteDataDriverEh&, TUpdateStatus AStatus, TSqlRequest*& AReq) {
    ++asked;
    if (AStatus == usModified) AReq = &supplied;
  };
  d.OnBindUpdateParam = [](TqvSQLiteDataDriverEh&, TMemoryRecordEh& ARec, TSqlRequest& AReq) {
    AReq.PVV(QStringLiteral(":NEW_ID"), ARec.Data[0]);
  };
  t.Last();
  t.Edit();
  t.FieldByName(QStringLiteral("FC_TITLE")).SetAsString(QStringLiteral("big"));
  t.Post();
  EXPECT_EQ(t.ApplyUpdates(), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(supplied.Prepared());
  EXPECT_EQ(Title(8).AsString(), QStringLiteral("eight"));
  EXPECT_EQ(Title(kBigId).AsString(), QStringLiteral("big"));
  EXPECT_TRUE(Title(7).IsNullOrEmpty());

  // Without key fields nothing is written or refreshed.
  d.KeyFields.clear();
  EXPECT_EQ(MessageOf([&] { t.RefreshRecord(); }),
            QStringLiteral("Exception:It is required to set DataDriver.KeyFields to refresh record values"));
  TqvSQLiteDataDriverEh lone;
  lone.KeyFields = QStringLiteral("FN_NODEID");
  TMemoryRecordEh rec(2, 1);
  EXPECT_EQ(MessageOf([&] { lone.RefreshRecord(rec); }), QStringLiteral("EVerifyException:Initialize FDataToRecFields first"));
  d.KeyFields = QStringLiteral("FN_NODEID");
  FDb.Execute2(QStringLiteral("delete from TB_NODE"));
  EXPECT_EQ(MessageOf([&] { t.RefreshRecord(); }), QStringLiteral("Exception:Key is not found in result set of GetrecSQL"));
}

TEST_F(DataDriverTest, KeysOfLiveTablesByKind) {
  // How the key is declared decides who gives it: the database for a rowid (when the user
  // leaves it empty), the user otherwise; an edit never moves a key.
  FDb.ExecScript(QStringLiteral(
      "create table TB_ALIAS(FN_ID integer primary key, FC_NAME text);"
      "create table TB_LCID(FN_LCID INTEGER NOT NULL PRIMARY KEY, FC_NAME text);"
      "create table TB_INTPK(FN_ID int primary key, FC_NAME text);"
      "create table TB_NOROWID(FN_ID integer primary key, FC_NAME text) without rowid;"
      "create table TB_TEXTKEY(FC_KEY text primary key, FC_NAME text);"
      "insert into TB_ALIAS values(40, 'a');"));
  struct Case {
    const char* table;
    const char* key;
    TVariant given;     // the key typed into the new record (Null: left empty)
    TVariant expected;  // the key the record holds after the post
  };
  const Case cases[] = {
      {"TB_ALIAS", "FN_ID", TVariant::Null(), 41},
      {"TB_ALIAS", "FN_ID", 7, 7},
      {"TB_LCID", "FN_LCID", 2052, 2052},
      {"TB_INTPK", "FN_ID", 9, 9},
      {"TB_NOROWID", "FN_ID", 11, 11},
      {"TB_TEXTKEY", "FC_KEY", QStringLiteral("k"), QStringLiteral("k")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const QString table = QString::fromLatin1(c.table);
    const QString key = QString::fromLatin1(c.key);
    auto t = qvMemTableEh::CreateLiveMemTable(FDb, table, key, {}, {});
    TDataSetHelper h(*t);
    // What the stored row of the expected key holds.
    auto stored = [&](const QString& AWhat) {
      return FDb.QueryValue(QStringLiteral("select %s from %s where %s = ?"), {AWhat, table, key}, true,
                            {c.expected});
    };
    h.NewRecordEx({c.key, c.given, "FC_NAME", "new"}, true, true);
    EXPECT_EQ(TVariant::Compare(h.FVV(key), c.expected), vrEqual) << h.FVV(key).AsString().toStdString();
    EXPECT_EQ(stored(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("new"));
    // Later writes find the row by that key.
    h.SetFieldsEx({"FC_NAME", "edited"}, true);
    EXPECT_EQ(stored(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("edited"));
    t->Edit();
    EXPECT_FALSE(h.FN(key).CanModify());
    EXPECT_THROW(h.FN(key).SetAsVariant(c.expected), EDatabaseError);
    t->Cancel();
    t->Delete();
    EXPECT_EQ(stored(QStringLiteral("count(*)")).AsInt64(), 0);
  }
  // An AUTOINCREMENT key is the database's alone.
  auto t = Live();
  EXPECT_TRUE(TDataSetHelper(*t).FN(QStringLiteral("FN_NODEID")).ReadOnly());
}

TEST_F(DataDriverTest, SuppliedStatementIsCountedOnItsOwnConnection) {
  TSqlDatabase other;
  other.Open(FDir.filePath(QStringLiteral("t.db")), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  TqvSQLiteDataDriverEh* d = nullptr;
  auto t = Live(&d);
  TSqlRequest supplied;
  other.Prepare(supplied, d->UpdateSQL());
  d->OnGetUpdateRequest = [&](TqvSQLiteDataDriverEh&, TUpdateStatus AStatus, TSqlRequest*& AReq) {
    if (AStatus == usModified) AReq = &supplied;
  };
  TDataSetHelper h(*t);
  // The driver's own connection last changed 25 rows, the other one changes one.
  FDb.Execute2(QStringLiteral("update TB_SEQ set FN_N = FN_N"));
  ASSERT_EQ(FDb.LastChangeCount(), 25);
  h.SetFieldsEx({"FC_TITLE", "by the other"}, true);
  EXPECT_EQ(Title(kBigId).AsString(), QStringLiteral("by the other"));

  // And a row that vanished is missed on the other connection, whatever the own one did.
  FDb.Execute2(QStringLiteral("delete from TB_NODE"));
  FDb.Execute2(QStringLiteral("insert into TB_SEQ values(26)"));
  ASSERT_EQ(FDb.LastChangeCount(), 1);
  EXPECT_EQ(MessageOf([&] { h.SetFieldsEx({"FC_TITLE", "lost"}, true); }).section(u':', 0, 0),
            QStringLiteral("EqvException"));
  t->Cancel();
}

TEST_F(DataDriverTest, ReOpenPosReadsTheStoredRowsAgain) {
  for (int i = 1; i <= 3; ++i)
    FDb.Execute2(QStringLiteral("insert into TB_NODE(FN_NODEID, FC_TITLE) values(?, ?)"), {},
                 {i, QStringLiteral("t%1").arg(i)});
  TqvSQLiteDataDriverEh d;
  d.SetDatabase(&FDb);
  d.KeyFields = QStringLiteral("FN_NODEID");
  d.SetSelectSQL(
      QStringLiteral("select FN_NODEID, FC_TITLE from TB_NODE where FN_NODEID < :FN_MAX order by FN_NODEID"));
  int binds = 0;
  d.OnBindSelectParam = [&](TqvSQLiteDataDriverEh&, TSqlRequest& AReq) {
    ++binds;
    AReq.PVV(QStringLiteral(":FN_MAX"), 100);
  };
  d.NeedBindSelectParam = true;
  TMemTableEh t;
  t.SetDataDriver(&d);
  t.Open();
  ASSERT_EQ(t.RecordCount(), 3);
  TDataSetHelper h(t);
  ASSERT_TRUE(t.Locate(QStringLiteral("FN_NODEID"), 2));

  FDb.Execute2(QStringLiteral("update TB_NODE set FC_TITLE = 'changed' where FN_NODEID = 2"));
  FDb.Execute2(QStringLiteral("insert into TB_NODE(FN_NODEID, FC_TITLE) values(0, 'new first')"));
  EXPECT_TRUE(h.ReOpenPos(QStringLiteral("FN_NODEID")));
  EXPECT_EQ(t.RecordCount(), 4);  // still bound: the row beyond the bound stays out
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(h.FVI(QStringLiteral("FN_NODEID")), 2);
  EXPECT_EQ(h.FVV(QStringLiteral("FC_TITLE")).AsString(), QStringLiteral("changed"));

  // A pending deletion goes with the records it belonged to.
  t.SetCachedUpdates(true);
  t.First();
  t.Delete();
  EXPECT_TRUE(h.ReOpenPos(QStringLiteral("FN_NODEID"), 3));
  EXPECT_FALSE(t.HasCachedChanges());
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_EQ(t.ApplyUpdates(), 0);
  EXPECT_EQ(FDb.CountTable(QStringLiteral("TB_NODE")), 5);
}

// ------------------------------------------------------------------ the owner's events

/// Five rows of three columns, read newest first through a driver with hand-written statements.
class DriverEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FDb.Open(FDir.filePath(QStringLiteral("e.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    FDb.ExecScript(
        QStringLiteral("create table TB_T(FN_ID integer primary key, FC_NAME text, FN_QTY integer);"));
    for (int i = 1; i <= 5; ++i)
      FDb.Execute2(QStringLiteral("insert into TB_T values(?, ?, ?)"), {},
                   {i, QStringLiteral("n%1").arg(i), i * 10});
    FD.SetDatabase(&FDb);
    FD.KeyFields = QStringLiteral("FN_ID");
    SetSelect(QStringLiteral("FN_QTY"));
    FD.SetGetrecSQL(QStringLiteral("select FN_ID, FC_NAME, FN_QTY from TB_T where FN_ID = :FN_ID"));
    FD.SetUpdateSQL(
        QStringLiteral("update TB_T set FC_NAME = :FC_NAME, FN_QTY = :FN_QTY where FN_ID = :FN_ID"));
    FD.SetInsertSQL(QStringLiteral("insert into TB_T values(:FN_ID, :FC_NAME, :FN_QTY)"));
    FD.SetDeleteSQL(QStringLiteral("delete from TB_T where FN_ID = :FN_ID"));
    FT.SetDataDriver(&FD);
  }
  /// The select with AQty as its third column.
  void SetSelect(const QString& AQty) {
    FD.SetSelectSQL(
        QStringLiteral("select FN_ID, FC_NAME, %1 as FN_QTY from TB_T order by FN_ID desc").arg(AQty));
  }
  /// The keys of the table's records in their stored order.
  std::vector<std::int64_t> Ids() {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < FT.RecordsList().Count(); ++i)
      ids.push_back(FT.RecordsList().Rec(i).Data[0].AsInt64());
    return ids;
  }
  TVariant Stored(const char* AColumn, std::int64_t AId) {
    return FDb.QueryValue(QStringLiteral("select %s from TB_T where FN_ID = ?"), {AColumn}, true, {AId});
  }
  void EditName(std::int64_t AId, const QString& AName) {
    ASSERT_TRUE(FT.Locate(QStringLiteral("FN_ID"), AId));
    FT.Edit();
    FT.FieldByName(QStringLiteral("FC_NAME")).SetAsString(AName);
    FT.Post();
  }

  QTemporaryDir FDir;
  TSqlDatabase FDb;
  TqvSQLiteDataDriverEh FD;
  TMemTableEh FT;
};

TEST_F(DriverEventsTest, StructureReadAndRefreshEvents) {
  // The owner adds a field the driver does not read and fills it from the others, and a
  // calculated field of the table.
  std::vector<std::int64_t> read;
  int refreshed = 0;
  auto fill = [](TMemoryRecordEh& ARec) { ARec.Data[3] = ARec.Data[2].AsInt64() * 2; };
  FD.OnBuildDataStruct = [&](TDataDriverEh& ADriver, TMTDataStructEh& AStruct) {
    EXPECT_EQ(AStruct.FieldsCount(), 3);  // the select's columns are there already
    AStruct.CreateField(QStringLiteral("FN_DOUBLE"), fdtLargeintEh);
    ADriver.MemTable()->AddCalcField(
        QStringLiteral("FC_LABEL"), fdtWideStringEh, [](const TMemTableEh&, const TMemoryRecordEh& ARec) {
          return TVariant(ARec.Data[1].AsString() + u'/' + ARec.Data[3].AsString());
        });
  };
  FD.OnReadRecord = [&](TDataDriverEh& ADriver, TMemoryRecordEh& ARec) {
    EXPECT_EQ(&ADriver, &FD);
    read.push_back(ARec.Data[0].AsInt64());
    EXPECT_EQ(FT.RecordsList().Count(), 0);  // the rows join the table after the read
    fill(ARec);
  };
  FD.OnRefreshRecord = [&](TDataDriverEh&, TMemoryRecordEh& ARec) {
    ++refreshed;
    fill(ARec);
  };
  FT.Open();
  EXPECT_EQ(read, (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  ASSERT_EQ(FT.FieldCount(), 5);
  TDataSetHelper h(FT);
  ASSERT_TRUE(FT.Locate(QStringLiteral("FN_ID"), 2));
  EXPECT_EQ(h.FVI(QStringLiteral("FN_DOUBLE")), 40);
  EXPECT_EQ(h.FVV(QStringLiteral("FC_LABEL")).AsString(), QStringLiteral("n2/40"));

  FDb.Execute2(QStringLiteral("update TB_T set FN_QTY = 7 where FN_ID = 2"));
  FT.RefreshRecord();
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(read.size(), 5u);
  EXPECT_EQ(h.FVI(QStringLiteral("FN_DOUBLE")), 14);
  EXPECT_EQ(h.FVV(QStringLiteral("FC_LABEL")).AsString(), QStringLiteral("n2/14"));
}

TEST_F(DriverEventsTest, FailedFetchAddsNoRowsAndIsReadAgain) {
  // A raising event and an SQLite error on the third row alike: the fetch adds nothing,
  // the error reaches the caller as raised, and the next fetch reads the same rows.
  struct Case {
    const char* what;
    bool byEvent;
    const char* error;  // the class and message the caller sees
  };
  const Case cases[] = {
      {"event", true, "EqvException:no row 3"},
      {"sqlite", false, "ESqlite3Exception:Step: integer overflow (SQLite error 1)"},
  };
  bool armed = false;
  int raised = 0;
  FD.OnReadRecord = [&](TDataDriverEh&, TMemoryRecordEh& ARec) {
    if (armed && ARec.Data[0].AsInt64() == 3) {
      ++raised;
      throw EqvException(QStringLiteral("no row 3"));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // abs() of the smallest integer fails while the third row is stepped.
    SetSelect(c.byEvent ? QStringLiteral("FN_QTY")
                        : QStringLiteral(
                              "case when FN_QTY < 0 then abs(-9223372036854775807 - 1) else FN_QTY end"));
    auto arm = [&](bool AOn) {
      armed = c.byEvent && AOn;
      FDb.Execute2(QStringLiteral("update TB_T set FN_QTY = ? where FN_ID = 3"), {},
                   {AOn && !c.byEvent ? -1 : 30});
    };
    FD.RestartReading();
    raised = 0;
    FT.DestroyTable();
    FT.DataStruct().Clear();
    arm(true);
    EXPECT_EQ(MessageOf([&] { FT.Open(); }).toStdString(), c.error);
    EXPECT_EQ(raised, c.byEvent ? 1 : 0);
    EXPECT_EQ(FT.RecordsList().Count(), 0);
    EXPECT_EQ(FT.RecordCount(), 0);
    arm(false);
    EXPECT_EQ(FT.FetchRecords(), 5);
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));

    // After a partial fetch the table keeps what it had, and reading goes on after it.
    FT.DestroyTable();
    FD.RestartReading();
    EXPECT_EQ(FT.FetchRecords(1), 1);
    arm(true);
    EXPECT_EQ(MessageOf([&] { FT.FetchRecords(); }).toStdString(), c.error);
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{5}));
    arm(false);
    EXPECT_EQ(FT.FetchRecords(), 4);
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
    FT.Close();
  }
}

TEST_F(DriverEventsTest, ProcessedRecordsAndApplyAsOne) {
  FT.SetCachedUpdates(true);
  FT.Open();
  EditName(5, QStringLiteral("e5"));
  EditName(4, QStringLiteral("e4"));
  EditName(3, QStringLiteral("e3"));
  ASSERT_TRUE(FT.Locate(QStringLiteral("FN_ID"), 1));
  FT.Delete();

  // The owner writes record 4 itself; a refusal of record 3 is a failed write.
  QStringList calls;
  std::int64_t refuse = 3;
  FD.OnUpdateRecord = [&](TDataDriverEh&, TMemoryRecordEh& ARec, bool& AProcessed) {
    const std::int64_t id = ARec.Data[0].AsInt64();
    calls << QStringLiteral("update %1").arg(id);
    if (id == refuse) throw EqvException(QStringLiteral("refused"));
    AProcessed = id == 4;
  };
  FD.OnGetUpdateRequest = [&](TqvSQLiteDataDriverEh&, TUpdateStatus, TSqlRequest*&) {
    calls << QStringLiteral("request");
  };
  FD.OnBindUpdateParam = [&](TqvSQLiteDataDriverEh&, TMemoryRecordEh& ARec, TSqlRequest&) {
    calls << QStringLiteral("bind %1").arg(ARec.Data[0].AsInt64());
  };
  QStringList errors;
  FD.OnUpdateError = [&](TDataDriverEh&, TMemTableDataEh&, TMemoryRecordEh&, const Exception& AError,
                         TUpdateErrorActionEh&) { errors << AError.Message(); };

  // The failing apply is rolled back: the database is as before and so is every pending
  // change, the processed one too.
  bool wasActive = FDb.SafeStartTx(false);
  EXPECT_EQ(MessageOf([&] { FT.ApplyUpdates(); }), QStringLiteral("EqvException:refused"));
  FDb.SafeRollbackTx(wasActive);
  EXPECT_EQ(calls, (QStringList{"update 1", "request", "bind 1", "update 5", "request", "bind 5", "update 4",
                                "update 3"}));
  EXPECT_EQ(errors, QStringList{"refused"});
  EXPECT_EQ(Stored("FC_NAME", 5).AsString(), QStringLiteral("n5"));
  EXPECT_EQ(FDb.CountTable(QStringLiteral("TB_T")), 5);
  std::vector<TUpdateStatus> statuses;
  for (int i = 0; i < FT.RecordsList().Count(); ++i)
    statuses.push_back(FT.RecordsList().Rec(i).UpdateStatus());
  EXPECT_EQ(statuses, (std::vector<TUpdateStatus>{usModified, usModified, usModified, usUnmodified}));
  EXPECT_TRUE(FT.HasCachedChanges());

  // Tried again, the apply goes through: record 4 settles unwritten, the others are written.
  refuse = 0;
  calls.clear();
  wasActive = FDb.SafeStartTx(false);
  EXPECT_EQ(FT.ApplyUpdates(), 0);
  FDb.SafeCommitTx(wasActive);
  EXPECT_FALSE(FT.HasCachedChanges());
  EXPECT_EQ(calls.count(QStringLiteral("request")), 3);
  EXPECT_EQ(Stored("FC_NAME", 5).AsString(), QStringLiteral("e5"));
  EXPECT_EQ(Stored("FC_NAME", 4).AsString(), QStringLiteral("n4"));
  EXPECT_EQ(Stored("FC_NAME", 3).AsString(), QStringLiteral("e3"));
  EXPECT_TRUE(Stored("FC_NAME", 1).IsNullOrEmpty());
  ASSERT_TRUE(FT.Locate(QStringLiteral("FN_ID"), 4));
  EXPECT_EQ(FT.UpdateStatus(), usUnmodified);
  EXPECT_EQ(FT.FieldByName(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("e4"));
}

TEST_F(DriverEventsTest, EveryFailureOfAWriteGoesThroughOnUpdateError) {
  FT.Open();
  // Whatever the owner's event throws, the handler sees it (with its text) and decides:
  // here the change stays pending and the edit goes on.
  const struct {
    const char* name;
    std::function<void()> raise;
    QString text;
  } cases[] = {
      {"the project's own", [] { throw EqvException(QStringLiteral("own")); }, QStringLiteral("own")},
      {"a standard one", [] { throw std::runtime_error("standard"); }, QStringLiteral("standard")},
      {"anything else", [] { throw 42; }, QStringLiteral("Unknown exception")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FD.OnUpdateRecord = [&](TDataDriverEh&, TMemoryRecordEh&, bool&) { c.raise(); };
    QStringList seen;
    FD.OnUpdateError = [&](TDataDriverEh&, TMemTableDataEh&, TMemoryRecordEh&, const Exception& AError,
                           TUpdateErrorActionEh& AAction) {
      seen << AError.Message();
      AAction = ueaCountinueEh;
    };
    EditName(5, QStringLiteral("kept"));
    EXPECT_EQ(seen, QStringList{c.text});
    EXPECT_EQ(Stored("FC_NAME", 5).AsString(), QStringLiteral("n5"));
    // Left to its default the handler raises the original failure.
    FD.OnUpdateError = [&](TDataDriverEh&, TMemTableDataEh&, TMemoryRecordEh&, const Exception& AError,
                           TUpdateErrorActionEh&) { seen << AError.Message(); };
    EXPECT_ANY_THROW(EditName(4, QStringLiteral("raised")));
    EXPECT_EQ(seen.size(), 2);
    FT.Cancel();
  }
}

TEST_F(DriverEventsTest, RaisingStructureAndRefreshEventsChangeNothing) {
  // A structure left half-built would be taken as built by the next open.
  FD.OnBuildDataStruct = [](TDataDriverEh&, TMTDataStructEh& AStruct) {
    AStruct.CreateField(QStringLiteral("FN_EXTRA"), fdtLargeintEh);
    throw EqvException(QStringLiteral("no structure"));
  };
  EXPECT_EQ(MessageOf([&] { FT.Open(); }), QStringLiteral("EqvException:no structure"));
  EXPECT_FALSE(FT.Active());
  EXPECT_EQ(FT.DataStruct().FieldsCount(), 0);
  FD.OnBuildDataStruct = nullptr;
  FT.Open();
  EXPECT_EQ(FT.DataStruct().FieldsCount(), 3);

  // A refresh that fails keeps the record as it was.
  FD.OnRefreshRecord = [](TDataDriverEh&, TMemoryRecordEh&) {
    throw EqvException(QStringLiteral("no refresh"));
  };
  FDb.Execute2(QStringLiteral("update TB_T set FC_NAME = 'changed' where FN_ID = 5"));
  FT.First();
  EXPECT_EQ(MessageOf([&] { FT.RefreshRecord(); }), QStringLiteral("EqvException:no refresh"));
  EXPECT_EQ(FT.FieldByName(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("n5"));
}

}  // namespace
