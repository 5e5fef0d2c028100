/*
 * Checks the Qt item model laid over an in-memory table: row and column counts, displayed values,
 * editing and the model signals. Changes made on the table reach the model by notification, and
 * setData goes the other way, through the table into the database. Each test attaches Qt's model
 * tester before the changes it is meant to watch, so an inconsistent signal aborts the run. The
 * fixture supplies a fresh database with two items.
 */
#include "db/qvMemTableModel.h"

#include "RecordingPresenter.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

class MemTableModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FDb.Open(FDir.filePath(QStringLiteral("t.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    FDb.ExecScript(QStringLiteral(
        "create table TB_ITEM(FN_ID integer primary key autoincrement, FC_NAME text, FD_WHEN TEXT_TS, FB_FLAG INT_BOOL);"
        "insert into TB_ITEM(FC_NAME, FD_WHEN, FB_FLAG) values ('a', '2024-03-01 12:00:00', 1), ('b', null, 0);"));
  }
  QTemporaryDir FDir;
  TSqlDatabase FDb;
};

TEST_F(MemTableModelTest, PassesTheTesterWhileRowsComeAndGo) {
  TMemTableEh t;
  TqvMemTableModel model(&t);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);

  qvMemTableEh::LoadIntoMemTable(FDb, t, QStringLiteral("TB_ITEM"), false);
  ASSERT_EQ(model.rowCount(), 2);
  ASSERT_EQ(model.columnCount(), 4);
  // Hiding the field takes its column out of the model, and later columns move left. That is why
  // FB_FLAG is read from column 2 below.
  t.FieldByName(QStringLiteral("FD_WHEN")).SetVisible(false);
  EXPECT_EQ(model.columnCount(), 3);
  TDataSetHelper(t).SetFieldCaption({QStringLiteral("FC_NAME"), QStringLiteral("Name")});
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(model.data(model.index(0, 2)).toString(), QStringLiteral("True"));

  // A row being inserted shows where it is typed, and leaves on Cancel.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  t.First();
  t.Insert();
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(model.rowCount(), 3);
  t.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("typed"));
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("typed"));
  t.Cancel();
  EXPECT_EQ(model.rowCount(), 2);

  t.Append();
  t.Post();
  t.Delete();
  t.First();
  t.Delete();
  // Of the 2 rows, one is appended and deleted again, then the first one goes: 2 + 1 - 1 - 1 = 1.
  EXPECT_EQ(model.rowCount(), 1);

  t.SetSortOrder(QStringLiteral("FC_NAME DESC"));
  t.Close();
  EXPECT_EQ(model.rowCount(), 0);
  t.Open();
  t.EmptyTable();
  EXPECT_EQ(model.rowCount(), 0);

  // A table that goes before its model leaves an empty model behind.
  auto gone = qvMemTableEh::CreateMemTable(FDb, QStringLiteral("TB_ITEM"), false);
  model.SetTable(gone.get());
  EXPECT_EQ(model.rowCount(), 2);
  // The model must notice the destruction itself; nothing tells it to let go of the table.
  gone.reset();
  EXPECT_EQ(model.Table(), nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
}

TEST_F(MemTableModelTest, RowsReadByADriverOnOpen) {
  // With the 2 rows of the fixture this makes 2502, and the highest key is 2502 as well.
  for (int i = 0; i < 2500; ++i) FDb.Execute2(QStringLiteral("insert into TB_ITEM(FC_NAME) values(?)"), {}, {i});
  TqvSQLiteDataDriverEh d;
  d.SetDatabase(&FDb);
  d.SetSelectSQL(QStringLiteral("select FN_ID, FC_NAME from TB_ITEM"));
  TMemTableEh t;
  t.SetDataDriver(&d);
  // Set before Open, so the order must also hold for rows that arrive chunk by chunk: key 2502,
  // read last, ends up in the first row.
  t.SetSortOrder(QStringLiteral("FN_ID desc"));
  TqvMemTableModel model(&t);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  t.Open();  // structure from the select, then every row in chunks
  EXPECT_TRUE(d.ProviderEOF);
  EXPECT_EQ(model.rowCount(), 2502);
  EXPECT_EQ(model.data(model.index(0, 0)).toLongLong(), 2502);
}

TEST_F(MemTableModelTest, EditsGoThroughTheTable) {
  RecordingPresenter presenter;
  auto t = qvMemTableEh::CreateLiveMemTable(FDb, QStringLiteral("TB_ITEM"), QStringLiteral("FN_ID"), {}, {});
  TqvMemTableModel model(t.get());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);  // the key
  ASSERT_TRUE(model.flags(model.index(1, 1)) & Qt::ItemIsEditable);

  // One call edits and posts: the new name is in the database at once and the table is back in
  // browse state.
  EXPECT_TRUE(model.setData(model.index(1, 1), QStringLiteral("bee")));
  EXPECT_EQ(FDb.QueryValue(QStringLiteral("select FC_NAME from TB_ITEM where FN_ID = 2")).AsString(),
            QStringLiteral("bee"));
  EXPECT_EQ(t->State(), dsBrowse);

  // A refused write is cancelled and reported.
  FDb.Execute2(QStringLiteral("delete from TB_ITEM where FN_ID = 1"));
  EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("gone")));
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("a"));
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_TRUE(presenter.boxes.back().text.contains(QStringLiteral("0 rows changed")));
}

}  // namespace
