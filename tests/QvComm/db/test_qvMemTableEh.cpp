/*
 * Fills in-memory tables from SQLite statements and checks field types, row limits, load modes,
 * field copying, sibling ordering and duplicate checks. The fixture gives each test its own
 * database file with three items: "a" and "b" without a parent, and "c" as a child of "a". Load
 * prepares a statement and passes it to the helper, which works on the table it was built with.
 * The helper keeps no rows itself, so the tests check results on the table and can mix direct
 * edits with helper calls.
 */
#include "db/qvMemTableEh.h"

#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "db/qvSQLite3.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class MemTableEhTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FDb.Open(FDir.filePath(QStringLiteral("t.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    // The keys become 1, 2 and 3 in the order of the values. The sibling orders 100, 200 and 300
    // are the numbers used in the ordering tests.
    FDb.ExecScript(QStringLiteral(
        "create table TB_ITEM(FN_ID integer primary key autoincrement, FC_NAME varchar(20), FC_NOTE text,"
        " FG_GUID TEXT_GUID, FD_WHEN TEXT_TS, FF_SIBORD real, FB_FLAG INT_BOOL, FL_BODY blob, FN_PARENT integer);"
        "insert into TB_ITEM(FC_NAME, FD_WHEN, FF_SIBORD, FB_FLAG, FN_PARENT) values"
        " ('a', '2024-03-01 12:00:00', 100, 1, null), ('b', null, 200, 0, null), ('c', null, 300, 0, 1);"));
  }

  /// Loads ASQL with LoadFromQuery.
  int Load(TMemTableEh& ATable, const QString& ASQL, int AMax, int AMode, bool AAsNew = false, bool AKeep = true) {
    // The request lives only as long as this call, so the rows have to be read completely before
    // it returns.
    TSqlRequest req;
    FDb.Prepare(req, ASQL);
    return TMemTableEhHelper(ATable).LoadFromQuery(req, AMax, AMode, AAsNew, AKeep);
  }

  // Declared before FDb and therefore destroyed after it: the database goes before its directory
  // is removed.
  QTemporaryDir FDir;
  TSqlDatabase FDb;
};

TEST_F(MemTableEhTest, StructureFromStatement) {
  TMemTableEh t;
  // In this mode no row is read and the table stays closed; just the field definitions are built.
  EXPECT_EQ(Load(t, QStringLiteral("select *, 1 + 1 as FN_EXPR from TB_ITEM"), 0, lsmStructOnly), 0);
  EXPECT_FALSE(t.Active());
  const TMTDataStructEh& st = t.DataStruct();
  // varchar(20) hands over its length, while text without one gets 8192. The computed column has
  // no declared type and still has to come out as a large integer.
  struct Expect {
    const char* name;
    TFieldDataTypeEh type;
    int size;
  } expected[] = {{"FN_ID", fdtAutoIncEh, 0},      {"FC_NAME", fdtWideStringEh, 20}, {"FC_NOTE", fdtWideStringEh, 8192},
                  {"FG_GUID", fdtGuidEh, 38},      {"FD_WHEN", fdtDateTimeEh, 0},    {"FF_SIBORD", fdtFloatEh, 0},
                  {"FB_FLAG", fdtBooleanEh, 0},    {"FL_BODY", fdtBlobEh, 0},        {"FN_PARENT", fdtLargeintEh, 0},
                  {"FN_EXPR", fdtLargeintEh, 0}};
  ASSERT_EQ(st.FieldsCount(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(st.DataFields(i).FieldName(), QString::fromLatin1(expected[i].name));
    EXPECT_EQ(st.DataFields(i).DataType(), expected[i].type) << expected[i].name;
    EXPECT_EQ(st.DataFields(i).Size(), expected[i].size) << expected[i].name;
  }
  EXPECT_TRUE(st.DataFields(0).AutoIncrement());
  EXPECT_EQ(st.DataFields(4).DisplayFormat, QStringLiteral("yyyy-mm-dd hh:nn:ss"));

  // An open table refuses a new structure; a list limits the columns.
  t.Open();
  TSqlRequest req;
  FDb.Prepare(req, QStringLiteral("select * from TB_ITEM"));
  EXPECT_EQ(MessageOf([&] { TMemTableEhHelper(t).CopyStructure2(req); }).section(u':', 0, 0),
            QStringLiteral("EDatabaseError"));
  t.Close();
  // The list is matched without regard to case: "fc_name" finds FC_NAME.
  TMemTableEhHelper(t).CopyStructure2(req, QStringLiteral("fc_name;FN_ID"));
  EXPECT_EQ(t.DataStruct().FieldsCount(), 2);

  TMemTableEh copy;
  t.Open();
  // The source may be open while its structure is copied; the table receiving it is closed.
  TMemTableEhHelper(copy).CopyStructure2(t, QStringLiteral("FC_NAME"));
  EXPECT_EQ(copy.DataStruct().FieldsCount(), 1);
  EXPECT_EQ(copy.DataStruct().DataFields(0).Size(), 20);
}

TEST_F(MemTableEhTest, LoadFromQueryModesAndLimits) {
  TMemTableEh t;
  // A maximum of 1 stops after one row, while 0 means no limit. Rebuilding replaces the content,
  // so the second load ends with 3 rows and not 4.
  EXPECT_EQ(Load(t, QStringLiteral("select * from TB_ITEM order by FN_ID"), 1, lsmRebuild), 1);
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(Load(t, QStringLiteral("select * from TB_ITEM order by FN_ID"), 0, lsmRebuild), 3);
  EXPECT_EQ(t.RecordCount(), 3);
  // Values arrive typed: local date-time, Boolean, Null.
  TDataSetHelper h(t);
  EXPECT_EQ(h.FN(QStringLiteral("FD_WHEN")).AsVariant().VarType(), varDate);
  EXPECT_EQ(h.FN(QStringLiteral("FD_WHEN")).AsDateTime(), qvSQLite3::UtcTextToDateTime(QStringLiteral("2024-03-01 12:00:00"), true));
  EXPECT_TRUE(h.FN(QStringLiteral("FB_FLAG")).AsBoolean());
  EXPECT_TRUE(h.FN(QStringLiteral("FN_PARENT")).IsNull());
  // Fetched, not appended: nothing pending, even with cached updates.
  t.SetCachedUpdates(true);
  EXPECT_FALSE(t.HasCachedChanges());
  // If the loaded rows counted as insertions, this call would remove them.
  t.CancelUpdates();
  EXPECT_EQ(t.RecordCount(), 3);

  // Mode 1 keeps the structure: a field the statement lacks stays unassigned, and
  // auto-increment fields take the table's counter unless kept.
  EXPECT_EQ(Load(t, QStringLiteral("select FC_NAME, FN_ID from TB_ITEM"), 0, lsmKeep, false, false), 3);
  EXPECT_EQ(t.RecordCount(), 6);
  t.Last();
  EXPECT_TRUE(h.FN(QStringLiteral("FF_SIBORD")).IsNull());
  EXPECT_EQ(h.FVI(QStringLiteral("FN_ID")), -3);
  EXPECT_EQ(h.FVV(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("c"));

  // As new rows on a table with cached updates: pending insertions.
  EXPECT_EQ(Load(t, QStringLiteral("select FC_NAME from TB_ITEM"), 2, lsmKeep, true, true), 2);
  EXPECT_TRUE(t.HasCachedChanges());
  t.CancelUpdates();
  EXPECT_EQ(t.RecordCount(), 6);

  // A statement error keeps the rows loaded until then.
  TMemTableEh e;
  TSqlRequest bad;
  // The third row makes abs() overflow, since the smallest 64-bit integer has no positive
  // counterpart. The error therefore comes while stepping, after two good rows. The value is
  // written as a subtraction because its digits alone do not fit a 64-bit integer.
  FDb.Prepare(bad, QStringLiteral("select FN_ID, abs(case when FN_ID = 3 then -9223372036854775807 - 1 else 1 end) as FN_X"
                                  " from TB_ITEM order by FN_ID"));
  EXPECT_EQ(MessageOf([&] { TMemTableEhHelper(e).LoadFromQuery(bad, 0, lsmRebuild, false, true); }).section(u':', 0, 0),
            QStringLiteral("ESqlite3Exception"));
  EXPECT_EQ(e.RecordCount(), 2);
  // The controls must be enabled again on the way out of a failed load too, or the table would
  // stay silent.
  EXPECT_FALSE(e.ControlsDisabled());
}

TEST_F(MemTableEhTest, LoadersAndCopyFields2) {
  auto t = qvMemTableEh::CreateMemTable(FDb, QStringLiteral("TB_ITEM"), false);
  EXPECT_EQ(t->RecordCount(), 3);
  // Text that is neither a plain table name nor a select is refused.
  EXPECT_EQ(MessageOf([&] { qvMemTableEh::CreateMemTable(FDb, QStringLiteral("TB_ITEM where 1"), false); })
                .section(u':', 0, 0),
            QStringLiteral("EVerifyException"));
  // Leading blanks and upper case do not keep the text from being taken as a statement. The 2 rows
  // replace the 3 loaded before.
  qvMemTableEh::LoadIntoMemTable(FDb, *t, QStringLiteral("  SELECT FC_NAME from TB_ITEM where FN_ID > 1"), false);
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(qvMemTableEh::FVV(*t, t->ViewRecord(1), QStringLiteral("FC_NAME")).AsString(), QStringLiteral("c"));

  auto all = qvMemTableEh::CreateMemTable(FDb, QStringLiteral("TB_ITEM"), false);
  // Several names separated by semicolons give an array in the same order, so index 1 is FC_NAME.
  const TVariant pair = qvMemTableEh::FVV(*all, all->ViewRecord(0), QStringLiteral("FN_ID;FC_NAME"));
  EXPECT_EQ(pair.ArrGet(1).AsString(), QStringLiteral("a"));

  TSqlRequest req;
  FDb.Prepare(req, QStringLiteral("select 'copied' as FC_NAME, 7 as FN_PARENT, 'x' as FC_OTHER"));
  // The request has to stand on a row before CopyFields2 can read values from it.
  ASSERT_TRUE(req.Step2(true));
  TMemTableEhHelper h(*all);
  // FC_NAME and FN_PARENT exist on both sides, but FN_PARENT is excluded and FC_OTHER has no
  // counterpart, which leaves 1 field copied.
  EXPECT_EQ(h.CopyFields2(req, {}, true, QStringLiteral("FN_PARENT")), 1);
  EXPECT_EQ(h.FVV(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("copied"));
  // A pair is written target=source, and a single name stands for both. With false the row stays
  // in edit state, so the caller has to post it.
  EXPECT_EQ(h.CopyFields2(req, QStringLiteral("FC_NOTE=FC_OTHER;FN_PARENT"), false), 2);
  EXPECT_TRUE(all->Editing());
  all->Post();
  EXPECT_EQ(h.FVI(QStringLiteral("FN_PARENT")), 7);
  EXPECT_EQ(MessageOf([&] { h.CopyFields2(req, QStringLiteral("FC_NOTE=FC_NOPE"), true); }),
            QStringLiteral("EVerifyException:The specified item does not exist: FC_NOPE"));
}

TEST_F(MemTableEhTest, NewRecSibOrdAndDuplicates) {
  TMemTableEh t;
  Load(t, QStringLiteral("select FN_ID, FC_NAME, FF_SIBORD, FN_PARENT from TB_ITEM order by FF_SIBORD"), 0, lsmRebuild);
  TMemTableEhHelper h(t);
  // Between 100 and 200 the middle is taken, 150. After the last row 100 is added, 300 + 100 =
  // 400; before the first it is subtracted, 100 - 100 = 0.
  struct Case {
    int insertAtRecNo;  // 0: append
    double expected;
  } cases[] = {{2, 150}, {0, 400}, {1, 0}};
  for (const Case& c : cases) {
    if (c.insertAtRecNo == 0) {
      t.Append();
    } else {
      t.SetRecNo(c.insertAtRecNo);
      t.Insert();
    }
    EXPECT_EQ(h.GetNewRecSibOrd(), c.expected) << c.insertAtRecNo;
    t.Cancel();
  }
  TMemTableEh single;
  Load(single, QStringLiteral("select FF_SIBORD from TB_ITEM where FN_ID = 1"), 0, lsmRebuild);
  single.Append();
  EXPECT_EQ(TMemTableEhHelper(single).GetNewRecSibOrd(), 100 + 100);
  single.Cancel();
  single.EmptyTable();
  single.Append();
  EXPECT_EQ(TMemTableEhHelper(single).GetNewRecSibOrd(), 0);  // the only sibling

  // Tree mode: a neighbour of another parent does not count; the sort order names the field.
  t.SetSortOrder(QStringLiteral("FF_SIBORD"));
  t.SetTreeList({true, QStringLiteral("FN_ID"), QStringLiteral("FN_PARENT"), true});
  ASSERT_TRUE(t.Locate(QStringLiteral("FC_NAME"), QStringLiteral("c")));  // a's child, after a
  EXPECT_EQ(t.RecNo(), 2);
  t.Insert();
  // The parent must be set before asking for the order, since it decides which neighbours are
  // siblings.
  h.FN(QStringLiteral("FN_PARENT")).SetAsVariant(1);
  EXPECT_EQ(h.GetNewRecSibOrd(), 300 - 100);  // before c; a (another parent) ignored
  t.Cancel();

  // Duplicates: per parent in tree mode; two NULLs are the same.
  t.SetTreeList({});
  t.SetSortOrder({});
  t.First();
  EXPECT_TRUE(h.DupFldValueCheck(QStringLiteral("FC_NAME"), {}, false, false));
  EXPECT_FALSE(h.DupFldValueCheck(QStringLiteral("FN_PARENT"), {}, false, false));  // a and b: NULL
  // Collects the message boxes, so it has to exist before a check that reports to the user.
  RecordingPresenter presenter;
  t.Append();
  h.FN(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("b"));
  h.FN(QStringLiteral("FN_PARENT")).SetAsVariant(1);
  // In the flat list "b" is already taken. With the last argument true the failure is shown in a
  // box and ends in EAbort instead of returning false.
  EXPECT_EQ(MessageOf([&] { h.DupFldValueCheck(QStringLiteral("FC_NAME"), {}, true, true); }).section(u':', 0, 0),
            QStringLiteral("EAbort"));
  EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("The values of field 'FC_NAME' must be unique"));
  t.SetTreeList({true, QStringLiteral("FN_ID"), QStringLiteral("FN_PARENT"), true});
  EXPECT_TRUE(h.DupFldValueCheck(QStringLiteral("FC_NAME"), {}, true, false));  // b has another parent
  t.Cancel();
}

}  // namespace
