/*
 * Loads a parent/child table from an in-memory SQLite database into a tree and compares the result
 * with a compact text dump of its nodes. The fixture creates five rows and binds the tree's
 * columns to field names, then a test gives a loader the table, key, parent and field names and a
 * start key. The loader reads the rows below that key level by level, fills a node from each row
 * and puts the nodes into the tree's model. Where a model tester is attached, it checks that the
 * model stays consistent through those changes. Other tests cover fetching on demand, flat lists,
 * cycles, failures and rejected names.
 */
#include "base/qvLogger.h"
#include "ui/qvTreeLoader.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>

namespace {

using Tester = QAbstractItemModelTester;

// A parent/child table in memory and a tree with three columns bound by field name.
class LoaderTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order after the test body has ended, so a loader local to a
  // test goes first, then the tree, then the database.
  TSqlDatabase db;
  TqvTreeView tree;

  void SetUp() override {
    db.Open(QStringLiteral(":memory:"), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    // The rows form Docs(1) with a(2) and b(3), c(4) below b, and Pics(5) beside Docs. No row has
    // the key 0, which makes it the start key for the top level.
    db.ExecScript(QStringLiteral(
        "create table TB_NODE(FN_ID integer primary key, FN_PARENT integer, FC_NAME text, FC_EXT text);"
        "create index IX_NODE_PARENT on TB_NODE(FN_PARENT);"
        "insert into TB_NODE values (1, 0, 'Docs', null), (2, 1, 'a', '.txt'), (3, 1, 'b', null),"
        " (4, 3, 'c', '.md'), (5, 0, 'Pics', null);"));
    tree.Model().SetColumnCount(3);
    const char* fields[] = {"FC_NAME", "FN_ID", "FC_EXT"};
    // Column 0 shows FC_NAME, 1 FN_ID and 2 FC_EXT. The built select puts FN_ID first, so a
    // binding by position instead of by name would show wrong texts.
    for (int i = 0; i < 3; ++i) tree.Header().ColumnProps(i).SetDVV(QStringLiteral("FieldName"), TVariant(fields[i]));
  }
  // Writes one word per node: a dot per level, the text of column 0, and "+" if the node is marked
  // as having children. The mark can be there before any child is loaded, so "Docs+ Pics" is a
  // tree with an unfetched level.
  QString Dump() {
    QStringList out;
    for (TqvNode* n : tree.Nodes2())
      out << QString(tree.Model().Level(n), u'.') + tree.Text(n, 0) + QString(tree.Model().HasChildren(n) ? QStringLiteral("+") : QString());
    return out.join(u' ');
  }
  // A log that can't be opened gives an empty text, so a search in it fails instead of passing
  // unnoticed.
  static QString LogText() {
    QFile log(logger().LogFileName());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }
};

}  // namespace

TEST_F(LoaderTest, LoadsTheWholeSubtreeWithTheBuiltStatements) {
  Tester tester(&tree.Model(), Tester::FailureReportingMode::Fatal);
  auto loader = TVarTreeLoader::LoadTreeEx(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                                           QStringLiteral("FN_PARENT"), QStringLiteral("FC_NAME, FC_EXT"), 0, &tree,
                                           nullptr);
  // Key and parent come ahead of the listed fields, so they are fields 0 and 1 of each row. The
  // fill handlers in the tests below rely on these positions.
  EXPECT_EQ(loader->NodeRecSQL.join(u'\n'),
            QStringLiteral("select [FN_ID],[FN_PARENT],[FC_NAME],[FC_EXT] from [TB_NODE] where [FN_PARENT]=?"));
  // The statement answers 1 or 0 rather than a count, which is enough to set the mark for
  // children.
  EXPECT_EQ(loader->ChCountSQL.join(u'\n'),
            QStringLiteral("select case when exists(select 1 from [TB_NODE] where [FN_PARENT]=?) then 1  else 0  end "));
  EXPECT_TRUE(loader->IsTreeMode);
  EXPECT_EQ(Dump(), QStringLiteral("Docs+ .a .b+ ..c Pics"));
  TqvNode* a = tree.Model().FirstChild(tree.Model().FirstChild(nullptr));
  EXPECT_EQ(tree.Text(a, 2), QStringLiteral(".txt"));
  EXPECT_EQ(loader->GetFieldValue(a, 1).AsInt64(), 2);
  // The name is given in lower case and still finds FC_EXT.
  EXPECT_EQ(loader->GetFieldValue(a, TVariant("fc_ext")).AsString(), QStringLiteral(".txt"));
  EXPECT_EQ(tree.Text(tree.Model().FirstChild(nullptr), 2), QString());  // Null shows empty

  // A reload replaces the root's children; freeing the loader unbinds and clears the tree.
  EXPECT_EQ(loader->LoadTree(nullptr, 1), 2u);
  // The return value 2 counted only a and b, the rows directly below key 1, although c was loaded
  // too.
  EXPECT_EQ(Dump(), QStringLiteral("a b+ .c"));
  // The node fetched before was among those the reload replaced, so its pointer can't be used any
  // more.
  a = tree.Model().FirstChild(nullptr);
  EXPECT_EQ(loader->LoadTree(a, TVariant()), 0u);  // a leaf: no rows, no mark
  EXPECT_FALSE(tree.Model().HasChildren(a));
  loader.reset();
  EXPECT_EQ(tree.Model().TotalCount(), 0);
  EXPECT_EQ(tree.NodeDataSize(), static_cast<int>(sizeof(void*)));
}

TEST_F(LoaderTest, ViewsHearOneInsertionAndAFailedLoadKeepsTheNodesMadeSoFar) {
  Tester tester(&tree.Model(), Tester::FailureReportingMode::Fatal);
  int inserts = 0;
  // Connected before the loader is made, because LoadTreeEx already loads the tree.
  QObject::connect(&tree.Model(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  auto loader = TVarTreeLoader::LoadTreeEx(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                                           QStringLiteral("FN_PARENT"), QStringLiteral("FC_NAME,FC_EXT"), 0, &tree,
                                           nullptr);
  EXPECT_EQ(inserts, 1);  // the whole subtree joins the tree in one batch
  EXPECT_EQ(Dump(), QStringLiteral("Docs+ .a .b+ ..c Pics"));

  // Filling the third level fails: the levels above stay, the failed batch does not.
  loader->OnFillNode = [&](TCustomTreeLoader*, TqvNode* ANode, TSqlRequest& ARow) {
    // Field 0 is FN_ID, so the exception comes at row c, after the levels with Docs and Pics and
    // with a and b are in the tree.
    if (ARow.FVI(0) == 4) throw Exception(QStringLiteral("no c"));
    loader->SetFieldValue(ANode, TVariant("FC_NAME"), ARow.FVV(QStringLiteral("FC_NAME")));
    loader->SetFieldValue(ANode, TVariant("FN_ID"), ARow.FVV(QStringLiteral("FN_ID")));
  };
  EXPECT_EQ(MessageOf([&] { loader->LoadTree(nullptr, 0); }), QStringLiteral("Exception:no c"));
  // b keeps its "+" although its child never arrived.
  EXPECT_EQ(Dump(), QStringLiteral("Docs+ .a .b+ Pics"));
  EXPECT_EQ(tree.Model().TotalCount(), 4);
}

TEST_F(LoaderTest, OneLevelWithOnLoadQueryAndDeeperLevelsOnFetch) {
  Tester tester(&tree.Model(), Tester::FailureReportingMode::Fatal);
  TVarTreeLoader loader;
  TVarDataTree data(&loader);
  data.SetTargetTree(&tree);
  loader.SetVarDataTree(&data);
  loader.InitLoader(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PARENT"),
                    QStringLiteral("FC_NAME,FC_EXT"));
  int asked = 0;
  // Clearing the flag stops the loader after the level it has just read. It asks once for that
  // level, not once for each of its two nodes.
  loader.OnLoadQuery = [&](TCustomTreeLoader*, TqvTreeView* t, TqvNode*, bool& can) {
    EXPECT_EQ(t, &tree);
    ++asked;
    can = false;
  };
  // With a node and an empty key, the loader takes the node's own key as the parent to look for.
  tree.Model().OnInitChildren = [&](TqvNode* n) { loader.LoadTree(n, TVariant()); };
  EXPECT_EQ(loader.LoadTree(nullptr, 0), 2u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Dump(), QStringLiteral("Docs+ Pics"));
  // Docs carries the mark but has no child nodes yet, which is what lets a view fetch them.
  EXPECT_TRUE(tree.Model().canFetchMore(tree.Model().IndexOf(tree.Model().FirstChild(nullptr))));
  tree.expandAll();
  while (true) {  // expanding fetches level by level, as the view does
    bool fetched = false;
    for (TqvNode* n : tree.Nodes2())
      if (tree.Model().canFetchMore(tree.Model().IndexOf(n))) {
        tree.Model().fetchMore(tree.Model().IndexOf(n));
        fetched = true;
        // The fetch inserts nodes into the tree being walked, so the walk starts anew after each
        // one. The loop ends with the pass that finds nothing left to fetch.
        break;
      }
    if (!fetched) break;
  }
  EXPECT_EQ(Dump(), QStringLiteral("Docs+ .a .b+ ..c Pics"));
}

TEST_F(LoaderTest, FlatListRootCheckAndColumnIdentifiers) {
  TVarTreeLoader loader;
  TVarDataTree data(&loader);
  data.SetTargetTree(&tree);
  loader.SetVarDataTree(&data);
  EXPECT_EQ(MessageOf([&] { loader.LoadTree(nullptr, TVariant()); }),
            QStringLiteral("EVerifyException: The subtree's root node and its key cannot both be empty "));
  EXPECT_FALSE(loader.LoaderInited());  // nothing ran before the check

  // An empty parent field name selects the flat mode, which needs no statement for counting
  // children.
  loader.InitLoader(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), {}, QStringLiteral("FC_NAME,FC_EXT"));
  EXPECT_FALSE(loader.IsTreeMode);
  EXPECT_TRUE(loader.ChCountSQL.isEmpty());
  // No row has the parent -1, yet all five arrive: the key does not filter a flat list.
  EXPECT_EQ(loader.LoadTree(nullptr, -1), 5u);
  EXPECT_EQ(Dump(), QStringLiteral("Docs a b c Pics"));

  TqvNode* n = tree.Model().FirstChild(nullptr);
  EXPECT_EQ(MessageOf([&] { data.GetFieldValue(n, TVariant("FC_NOPE")); }),
            QStringLiteral("EVerifyException:The specified item does not exist:  AColumnIdent = FC_NOPE"));
  EXPECT_EQ(MessageOf([&] { data.GetFieldValue(n, 3); }),
            QStringLiteral("EVerifyException:The specified item does not exist:  AColumnIdent = 3"));
  // Three elements leave the last name without a value.
  EXPECT_EQ(MessageOf([&] { data.SetFieldsEx(n, {"FC_EXT", ".txt", "FC_NAME"}); }),
            QStringLiteral("EVerifyException:FldValPairs should have even elements"));
  data.SetFieldsEx(n, {"FC_EXT", ".txt"});
  EXPECT_EQ(tree.Text(n, 2), QStringLiteral(".txt"));

  // An empty name sets the whole tag text, while a name sets one entry in it. Adding Size to
  // "|Kind=dir|" therefore gives "|Kind=dir|Size=12|".
  data.SetNodeTag(n, {}, TVariant(QStringLiteral("|Kind=dir|")));
  data.SetNodeTag(n, QStringLiteral("Size"), 12);
  EXPECT_EQ(data.GetNodeTag(n, QStringLiteral("Kind")).AsString(), QStringLiteral("dir"));
  EXPECT_EQ(data.GetNodeTag(n).AsString(), QStringLiteral("|Kind=dir|Size=12|"));

  // Cell edits: text converted by the field's type, an empty text stored as Null.
  tree.Model().SetEditable(true);
  EXPECT_TRUE(tree.Model().setData(tree.Model().IndexOf(n, 1), QStringLiteral("42")));
  EXPECT_EQ(data.GetFieldValue(n, 1).AsInt64(), 42);
  EXPECT_TRUE(tree.Model().setData(tree.Model().IndexOf(n, 2), QString()));
  EXPECT_TRUE(data.GetFieldValue(n, 2).IsNull());
}

TEST_F(LoaderTest, CyclesStopAndAreLogged) {
  // 10 and 11 are each other's parent; 20 is its own parent.
  db.ExecScript(QStringLiteral("insert into TB_NODE values (10, 11, 'x', null), (11, 10, 'y', null),"
                               " (20, 20, 'self', null);"));
  Tester tester(&tree.Model(), Tester::FailureReportingMode::Fatal);
  auto loader = TVarTreeLoader::LoadTreeEx(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                                           QStringLiteral("FN_PARENT"), QStringLiteral("FC_NAME,FC_EXT"), 10, &tree,
                                           nullptr);
  // Key 10 leads to row 11 (y), and key 11 to row 10 (x). The rows below x would start the circle
  // again, so loading stops there and x gets no "+".
  EXPECT_EQ(Dump(), QStringLiteral("y+ .x"));
  EXPECT_TRUE(LogText().contains(QStringLiteral("lead back to the key 10")));
  EXPECT_EQ(loader->LoadTree(nullptr, 20), 1u);
  EXPECT_EQ(Dump(), QStringLiteral("self"));
}

TEST_F(LoaderTest, NamesMustBeIdentifiersAndRecordLoaderFillsRecords) {
  TVarTreeLoader loader;
  // Names become part of the statement's text and can't be bound as parameters, so InitLoader
  // refuses whatever is not an identifier.
  EXPECT_TRUE(MessageOf([&] {
                loader.InitLoader(&db, QStringLiteral("TB_NODE; drop table TB_NODE"), QStringLiteral("FN_ID"),
                                  QStringLiteral("FN_PARENT"));
              }).startsWith(QStringLiteral("EVerifyException:Not a valid SQL name")));
  // The field list is checked entry by entry: FC_NAME passes, the second entry does not.
  EXPECT_TRUE(MessageOf([&] {
                loader.InitLoader(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PARENT"),
                                  QStringLiteral("FC_NAME,1=1) or (1"));
              }).startsWith(QStringLiteral("EVerifyException:Not a valid SQL name")));

  struct TRec {
    std::int32_t id;
    std::int32_t parent;
  };
  // The record must fit the node's data area, which is the size of a pointer by default. Two
  // 32-bit integers fill it exactly on a 64-bit platform.
  static_assert(sizeof(TRec) == sizeof(void*));
  // The record loader can't know the layout of the node data, so loading without a fill handler
  // raises an exception.
  EXPECT_EQ(MessageOf([&] {
              TRecTreeLoader::LoadTreeEx(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                                         QStringLiteral("FN_PARENT"), {}, 0, &tree, nullptr, {});
            }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: DoFillNode"));
  const unsigned n = TRecTreeLoader::LoadTreeEx(
      &db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PARENT"), {}, 0, &tree, nullptr,
      [&](TCustomTreeLoader*, TqvNode* node, TSqlRequest& row) {
        auto* rec = static_cast<TRec*>(tree.GetNodeData(node));
        rec->id = static_cast<std::int32_t>(row.FVI(0));
        rec->parent = static_cast<std::int32_t>(row.FVI(1));
      });
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(tree.Model().TotalCount(), 5);
  // From Docs to its last child b, and on to b's first child c, whose key is 4.
  TqvNode* c = tree.Model().FirstChild(tree.Model().LastChild(tree.Model().FirstChild(nullptr)));
  EXPECT_EQ(static_cast<TRec*>(tree.GetNodeData(c))->id, 4);
}

TEST_F(LoaderTest, AVeryDeepChainLoadsWithoutExhaustingTheStack) {
  // Each row the only child of the one before: deeper than a recursive walk would survive.
  constexpr int kDepth = 30000;
  // Makes the keys 100 to 30099, each with the key before it as parent. The first has the parent
  // 99, which is no row itself and so serves as the start key.
  db.ExecScript(QStringLiteral(
      "with recursive c(i) as (select 100 union all select i + 1 from c where i < 100 + %1 - 1)"
      " insert into TB_NODE select i, case when i = 100 then 99 else i - 1 end, 'n', null from c;")
                    .arg(kDepth));
  auto loader = TVarTreeLoader::LoadTreeEx(&db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                                           QStringLiteral("FN_PARENT"), QStringLiteral("FC_NAME,FC_EXT"), 99, &tree,
                                           nullptr);
  EXPECT_EQ(tree.Model().TotalCount(), kDepth);
  TqvNode* last = tree.Model().FirstChild(nullptr);
  while (tree.Model().FirstChild(last)) last = tree.Model().FirstChild(last);
  // Levels count from 0, so the last of 30000 nodes is at level 29999.
  EXPECT_EQ(tree.Model().Level(last), kDepth - 1);
}
