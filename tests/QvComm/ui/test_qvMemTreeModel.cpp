// The tree model over a memory table in tree mode, checked by QAbstractItemModelTester
// through every change: the shape (children under the row of their parent's key, missing
// parents and cycles as roots), the chosen columns, and what the table's inserts, edits,
// deletions, reloads and closing do to it.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTreeView>
#include <tuple>
#include <vector>

#include "db/qvMemTable.h"
#include "ui/qvMemTreeModel.h"

namespace {

class MemTreeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.DataStruct().CreateField(QStringLiteral("FN_ID"), fdtLargeintEh);
    table.DataStruct().CreateField(QStringLiteral("FC_NAME"), fdtWideStringEh, 8);
    table.DataStruct().CreateField(QStringLiteral("FN_PARENT"), fdtLargeintEh);
    table.SetTreeList({true, QStringLiteral("FN_ID"), QStringLiteral("FN_PARENT"), true});
    table.Open();
    model.SetColumns({QStringLiteral("FC_NAME"), QStringLiteral("FN_ID"), QStringLiteral("FN_NOSUCH")});
    // a > b > d, a > c; e's parent is missing; f and g are each other's parent.
    for (const auto& [id, name, parent] : std::vector<std::tuple<int, const char*, int>>{
             {1, "a", 0}, {2, "b", 1}, {3, "c", 1}, {4, "d", 2}, {5, "e", 9}, {6, "f", 7}, {7, "g", 6}})
      Add(id, name, parent);
  }
  void Add(int AId, const char* AName, int AParent) {
    table.Append();
    table.FieldByName(QStringLiteral("FN_ID")).SetAsVariant(AId);
    table.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QString::fromLatin1(AName));
    table.FieldByName(QStringLiteral("FN_PARENT"))
        .SetAsVariant(AParent == 0 ? TVariant::Null() : TVariant(AParent));
    table.Post();
  }
  // The tree as text through the model's own API: "a[b[d] c] e".
  QString Shape(const QModelIndex& AParent = {}) const {
    QStringList parts;
    for (int r = 0; r < model.rowCount(AParent); ++r) {
      const QModelIndex i = model.index(r, 0, AParent);
      EXPECT_EQ(model.parent(i), AParent);
      EXPECT_EQ(model.IndexOfRow(model.ViewRowOf(i)), i);
      QString part = i.data().toString();
      if (model.hasChildren(i)) part += u'[' + Shape(i) + u']';
      parts << part;
    }
    return parts.join(u' ');
  }
  bool Locate(int AId) { return table.Locate(QStringLiteral("FN_ID"), TVariant(AId)); }

  TMemTableEh table;
  TqvMemTreeModel model{&table};
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(MemTreeModelTest, ShowsTheTableViewAsATree) {
  EXPECT_EQ(Shape(), QStringLiteral("a[b[d] c] e f[g]"));
  // The chosen columns in their order; an unknown name is left out.
  ASSERT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("FC_NAME"));
  EXPECT_EQ(model.ColumnField(1)->FieldName(), QStringLiteral("FN_ID"));
  EXPECT_EQ(model.ColumnField(2), nullptr);
  const QModelIndex d = model.index(0, 1, model.index(0, 0, model.index(0, 0)));
  EXPECT_EQ(d.data().toLongLong(), 4);
  EXPECT_FALSE(model.flags(d).testFlag(Qt::ItemNeverHasChildren));

  // Without tree mode every row is a root; all columns when none are chosen.
  table.SetTreeList({});
  model.SetColumns({});
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.rowCount(), 7);
  EXPECT_FALSE(model.hasChildren(model.index(0, 0)));
}

TEST_F(MemTreeModelTest, FollowsTheTableChanges) {
  Add(8, "h", 3);  // inserted: a child of c
  EXPECT_EQ(Shape(), QStringLiteral("a[b[d] c[h]] e f[g]"));
  ASSERT_TRUE(Locate(4));  // d moves under c by an edit of its parent (the table puts it last)
  table.Edit();
  table.FieldByName(QStringLiteral("FN_PARENT")).SetAsVariant(3);
  table.Post();
  EXPECT_EQ(Shape(), QStringLiteral("a[b c[h d]] e f[g]"));
  ASSERT_TRUE(Locate(2));  // a value edit keeps the shape
  table.Edit();
  table.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("b2"));
  table.Post();
  EXPECT_EQ(Shape(), QStringLiteral("a[b2 c[h d]] e f[g]"));
  ASSERT_TRUE(Locate(3));  // c goes before its children: they become roots
  table.Delete();
  EXPECT_EQ(Shape(), QStringLiteral("a[b2] h d e f[g]"));
  table.Close();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
  table.Open();
  EXPECT_EQ(Shape(), QStringLiteral("a[b2] e h d f[g]"));
  table.EmptyTable();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(MemTreeModelTest, ExpandsTheNodesInAView) {
  QTreeView view;
  view.setModel(&model);
  model.ExpandNodes(&view);
  const QModelIndex a = model.index(0, 0);
  EXPECT_TRUE(view.isExpanded(a));
  EXPECT_TRUE(view.isExpanded(model.index(0, 0, a)));
  EXPECT_TRUE(view.isExpanded(model.index(2, 0)));
  // A row's index follows the table's cursor row.
  ASSERT_TRUE(Locate(4));
  EXPECT_EQ(model.IndexOfRow(table.CursorRow()).data().toString(), QStringLiteral("d"));
  EXPECT_FALSE(model.IndexOfRow(99).isValid());
}

}  // namespace
