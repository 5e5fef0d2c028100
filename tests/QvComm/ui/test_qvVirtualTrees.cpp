/*
 * Checks the tree view's node functions on small trees: walking, searching, paths, focus, attach
 * positions, collapsing and column texts. The fixture stores in each node one pointer to a
 * caption, and the model's text callback reads it back, so results can be compared as lists of
 * names. Most expectations therefore depend on the order and parents given to Add. The file-local
 * predicate and the helper that turns an exception into "Class:Message" text serve the searches
 * and the refusals.
 */
#include "base/qvLogger.h"
#include "ui/qvVirtualTrees.h"
#include "values/qvList.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>

namespace {

// A tree whose node data is one pointer to a caption kept by the fixture.
class TreeFixture : public ::testing::Test {
 protected:
  TqvTreeView tree;
  // Owns the captions. The strings sit behind unique_ptr so that their addresses, stored in the
  // nodes, stay valid when the vector grows.
  std::vector<std::unique_ptr<QString>> texts;

  void SetUp() override {
    tree.Model().OnGetText = [](TqvNode* n, int, QString& t) {
      // GetNodeData returns the address of the slot, hence the double pointer. The slot may still
      // be null if a text is asked for between AddChild2 and the assignment in Add.
      auto* s = *static_cast<QString**>(n->Owner->GetNodeData(n));
      t = s ? *s : QString();
    };
  }
  TqvNode* Add(TqvNode* parent, const char* text) {
    void* data = nullptr;
    // data receives the address of the new node's slot, which is filled below once the caption has
    // its final address.
    TqvNode* n = tree.AddChild2(parent, &data);
    texts.push_back(std::make_unique<QString>(QString::fromUtf8(text)));
    *static_cast<QString**>(data) = texts.back().get();
    return n;
  }
  QString Names(const std::vector<TqvNode*>& ANodes) {
    QStringList l;
    for (TqvNode* n : ANodes) l << tree.Text(n, 0);
    return l.join(u',');
  }
};

const TNodePredicate kAll = [](TqvTreeView*, TqvNode*, void*) { return true; };

}  // namespace

TEST_F(TreeFixture, EnumeratorsWalkTreeOrderChildrenAndSelection) {
  std::vector<TqvNode*> seen;
  for (TqvNode* n : tree.Nodes2()) seen.push_back(n);
  EXPECT_TRUE(seen.empty());

  TqvNode* a = Add(nullptr, "a");
  TqvNode* a1 = Add(a, "a1");
  Add(a1, "a11");
  TqvNode* b = Add(nullptr, "b");
  // Added after b but under a, so the expected list has it before b: the walk follows the tree and
  // not the order of insertion.
  Add(a, "a2");
  for (TqvNode* n : tree.Nodes2()) seen.push_back(n);
  EXPECT_EQ(Names(seen), QStringLiteral("a,a1,a11,a2,b"));

  seen.clear();
  // Ranging over a node visits its direct children; a11, one level deeper, is left out.
  for (TqvNode* n : *a) seen.push_back(n);
  EXPECT_EQ(Names(seen), QStringLiteral("a1,a2"));
  seen.clear();
  for (TqvNode* n : tree.ChildNodes2(b)) seen.push_back(n);
  EXPECT_TRUE(seen.empty());

  // MoveNext after the end stays at the end.
  TVTVirtualNodeEnumerator2 e = tree.ChildNodes2(a);
  void* data = nullptr;
  EXPECT_TRUE(e.MoveNext(&data));
  EXPECT_EQ(data, tree.GetNodeData(a1));
  EXPECT_TRUE(e.MoveNext());
  EXPECT_FALSE(e.MoveNext(&data));
  // A failed MoveNext also resets the data pointer, so a caller cannot go on with the data of the
  // last node.
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.Current(), nullptr);

  tree.expandAll();
  // b is selected before a1, yet a1 is listed first: selected nodes come in tree order. The second
  // call adds to the selection and does not replace it.
  tree.SetSelected(b, true);
  tree.SetSelected(a1, true);
  seen.clear();
  for (TqvNode* n : tree.SelectedNodes2()) seen.push_back(n);
  EXPECT_EQ(Names(seen), QStringLiteral("a1,b"));
}

TEST_F(TreeFixture, FindNodeAndExportNodeDataWalkTheAskedSubtree) {
  TqvNode* a = Add(nullptr, "a");
  TqvNode* a1 = Add(a, "a1");
  Add(a1, "a11");
  Add(a, "a2");
  Add(nullptr, "b");
  const auto names = [&](TqvNode* node, bool childOnly, bool oneLevel) {
    TqvList list;
    tree.ExportNodeData(list, node, childOnly, oneLevel);
    QStringList l;
    // Each list entry is a node's data slot. The first dereference gives the stored pointer, the
    // second the caption.
    for (int i = 0; i < list.Count(); ++i) l << **static_cast<QString**>(list[i]);
    return l.join(u',');
  };
  // A null node stands for the whole tree, childOnly leaves out the start node, and oneLevel stops
  // at direct children. With a, false and true the result is thus "a,a1,a2", without a11.
  const struct {
    TqvNode* node;
    bool childOnly, oneLevel;
    const char* expected;
  } cases[] = {
      {nullptr, false, false, "a,a1,a11,a2,b"}, {nullptr, false, true, "a,b"},
      {a, false, false, "a,a1,a11,a2"},         {a, true, false, "a1,a11,a2"},
      {a, true, true, "a1,a2"},                 {a, false, true, "a,a1,a2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(c.node, c.childOnly, c.oneLevel), QString::fromUtf8(c.expected))
        << c.childOnly << c.oneLevel;

  const TNodePredicate isA11 = [](TqvTreeView* t, TqvNode* n, void*) { return t->Text(n, 0) == u"a11"; };
  EXPECT_EQ(tree.FindNode(a, true, true, nullptr, isA11), nullptr);  // one level only
  EXPECT_EQ(tree.Text(tree.FindNode(a, true, false, nullptr, isA11), 0), QStringLiteral("a11"));
  // As kAll accepts everything, the result is the first node visited: a itself, or a1 when the
  // start node is left out.
  EXPECT_EQ(tree.FindNode(a, false, false, nullptr, kAll), a);
  EXPECT_EQ(tree.FindNode(a, true, false, nullptr, kAll), a1);
}

TEST_F(TreeFixture, PathsAncestorsAndBranches) {
  TqvNode* top = Add(nullptr, "Top");
  // An empty caption in the middle must not leave a doubled separator: the path is "Top/Leaf" and
  // not "Top//Leaf".
  TqvNode* mid = Add(top, "");
  TqvNode* leaf = Add(mid, "Leaf");
  EXPECT_EQ(tree.NodeFullPath(leaf, 0, QStringLiteral("/"), true), QStringLiteral("Top/Leaf"));
  // False leaves out the node's own caption, and mid adds nothing, so just "Top" remains.
  EXPECT_EQ(tree.NodeFullPath(leaf, 0, QStringLiteral("/"), false), QStringLiteral("Top"));
  int calls = 0;
  TqvNode* stopped = tree.IterateAncestor(
      leaf, [&](TqvTreeView*, TqvNode* n, void*, bool& abort) { ++calls; abort = n == mid; }, false, nullptr);
  EXPECT_EQ(stopped, mid);
  // The walk starts at the parent of leaf, and abort ends it there, so top is not visited.
  EXPECT_EQ(calls, 1);
  // A null start returns before the empty function could be called.
  EXPECT_EQ(tree.IterateAncestor(nullptr, {}, true, nullptr), nullptr);
  EXPECT_TRUE(tree.IsInBranch(leaf, top, true));
  EXPECT_TRUE(tree.IsInBranch(leaf, leaf, false));
  // The last argument decides whether a node counts as part of its own branch: true excludes it.
  EXPECT_FALSE(tree.IsInBranch(leaf, leaf, true));
  EXPECT_FALSE(tree.IsInBranch(top, leaf, false));
  EXPECT_TRUE(IsUltraRoot(tree.RootNode()));
  EXPECT_EQ(OwnerTree(leaf), &tree);
}

TEST_F(TreeFixture, FocusHelpers) {
  TqvNode* a = Add(nullptr, "a");
  TqvNode* b = Add(nullptr, "b");
  TqvNode* b1 = Add(b, "b1");
  EXPECT_FALSE(tree.HasFocusedNode());
  EXPECT_TRUE(tree.ExtFocNode(b1, false));
  TqvNode* focused = nullptr;
  void* data = nullptr;
  EXPECT_TRUE(tree.HasFocusedNode(&focused, &data));
  EXPECT_EQ(focused, b1);
  EXPECT_EQ(data, tree.GetNodeData(b1));
  EXPECT_TRUE(tree.Selected(b1));
  // The order of choice is next sibling, then previous sibling, then parent: a gives b, b as the
  // last gives a, and b1 without siblings gives b.
  EXPECT_EQ(tree.GetNextFocNode(a), b);
  EXPECT_EQ(tree.GetNextFocNode(b), a);
  EXPECT_EQ(tree.GetNextFocNode(b1), b);
  tree.setRowHidden(1, {}, true);  // b filtered
  // With b hidden, a has no visible sibling left, and the invisible root is not offered as a
  // parent.
  EXPECT_EQ(tree.GetNextFocNode(a), nullptr);

  // With false as the last argument a refusal returns false and leaves a log entry; with true, as
  // checked at the end, it throws.
  EXPECT_FALSE(tree.ExtFocNode(nullptr, false));
  EXPECT_FALSE(tree.ExtFocNode(tree.RootNode(), false));
  QFile log(logger().LogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("ANode is nil")));
  EXPECT_TRUE(text.contains(QStringLiteral("ANode is UltraRoot")));
  EXPECT_EQ(MessageOf([&] { tree.ExtFocNode(nullptr, true); }), QStringLiteral("EBeepException:ExtFocNode..."));
}

TEST_F(TreeFixture, AttachPositionsAndNodeDataAsPointer) {
  TqvNode* a = Add(nullptr, "a");
  TqvNode* a1 = Add(a, "a1");
  EXPECT_EQ(tree.GetNewParent(nullptr, amAddChildLast), tree.RootNode());
  TqvNode* parent = nullptr;
  void* parentData = nullptr;
  // Inserting beside a1 makes its parent a the new parent, while adding a child makes a1 itself
  // the parent.
  EXPECT_EQ(tree.GetNewParent(a1, amInsertBefore, &parentData, &parent), a);
  EXPECT_EQ(parent, a);
  EXPECT_EQ(parentData, tree.GetNodeData(a));
  EXPECT_EQ(tree.GetNewParent(a1, amAddChildFirst), a1);
  EXPECT_EQ(MessageOf([&] { tree.GetNewParent(nullptr, amInsertAfter); }),
            QStringLiteral("EVerifyException:Without AttoNode, AttPos must be amAddChildFirst or amAddChildLast"));
  EXPECT_EQ(MessageOf([&] { tree.CheckTargetWithAttPos(tree.RootNode(), amInsertBefore); }),
            QStringLiteral("EVerifyException:Specify the target node"));
  // Passes by not throwing: a child position needs no target node.
  tree.CheckTargetWithAttPos(nullptr, amAddChildLast);

  EXPECT_EQ(tree.GetNodeDataAsPtr(a1), texts[1].get());
  EXPECT_EQ(tree.GetNodeDataAsPtr(nullptr), nullptr);
  EXPECT_EQ(tree.GetNodeByData(tree.GetNodeData(a1)), a1);
  // The new size applies to the node added next. GetNodeDataAsPtr demands a slot of exactly one
  // pointer, 8 bytes in a 64-bit build, and so refuses 16.
  tree.Model().SetNodeDataSize(16);
  TqvNode* n = tree.AddChild2(nullptr);
  EXPECT_EQ(MessageOf([&] { tree.GetNodeDataAsPtr(n); }),
            QStringLiteral("EVerifyException:Invalid NodeDataSize, EXP: 8, ACT: 16"));
}

TEST_F(TreeFixture, FullCollapseExDropsChildrenUnderTheTester) {
  // Must exist before the first change, since it follows the model's signals and aborts the run on
  // the first inconsistent one.
  QAbstractItemModelTester tester(&tree.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  TqvNode* a = Add(nullptr, "a");
  Add(Add(a, "a1"), "a11");
  Add(nullptr, "b");
  tree.expandAll();
  tree.FullCollapseEx(a, false);
  EXPECT_FALSE(tree.Expanded(a));
  EXPECT_EQ(tree.Model().ChildCount(a), 0);
  EXPECT_TRUE(tree.Model().HasChildren(a));  // kept: loads again when expanded
  tree.FullCollapseEx(a, true);
  // True also clears the mark that children exist, so the node no longer counts as expandable.
  EXPECT_FALSE(tree.Model().HasChildren(a));
  tree.FullCollapseEx(nullptr, false);
  // A null node means the whole tree, and then the top-level nodes go as well.
  EXPECT_EQ(tree.Model().TotalCount(), 0);
}

TEST_F(TreeFixture, ColumnsByFieldNameAndCaptionsFromArrays) {
  tree.Model().SetColumnCount(2);
  tree.Header().ColumnProps(1).SetDVV(QStringLiteral("FieldName"), TVariant("FC_EXT"));
  EXPECT_EQ(tree.GetFieldName(1), QStringLiteral("FC_EXT"));
  // The field name was set on column 1 alone, so column 0 has none and asking for it is an error.
  EXPECT_EQ(MessageOf([&] { tree.FieldNameOfColumn(0); }),
            QStringLiteral("EVerifyException:The specified item does not exist: DynVar 'FieldName' "));

  EXPECT_EQ(MessageOf([&] { tree.SetColumnCapHint({QStringLiteral("only one")}, true); }),
            QStringLiteral("EVerifyException:Length of ATextArr is not equal to Column count"));
  // The length is checked before anything is written, so a refused call leaves even the first
  // caption unset.
  EXPECT_EQ(tree.Model().ColumnCaption(0), QString());
  tree.SetColumnCapHint({QStringLiteral("NAME"), QStringLiteral("EXT")}, true);
  // A flat list of pairs, old text then new text: "EXT" becomes "Extension".
  tree.TransColumnCapHint({QStringLiteral("NAME"), QStringLiteral("Name"), QStringLiteral("EXT"),
                           QStringLiteral("Extension")},
                          true);
  EXPECT_EQ(tree.Model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("Extension"));
  // False sends the texts to the column hints instead of the captions.
  tree.SetColumnCapHint({QStringLiteral("h0"), QStringLiteral("h1")}, false);
  EXPECT_EQ(tree.Model().ColumnHint(1), QStringLiteral("h1"));
}
