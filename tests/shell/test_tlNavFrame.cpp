// The navigator base: stepping to the next and previous node (loading children on the
// way), expand and collapse of the focused node, hints, and the tree lookup.
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "tlNavFrame.h"
#include "tlShellModules.h"
#include "ui/qvVirtualTrees.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <map>

namespace {

// A pane over a tree whose nodes carry their names; children of "b" and "c2" are loaded
// only when asked for.
class TestNav : public TNavFrame {
 public:
  // Sets the two callbacks, then builds the fixed tree. Nothing beyond parenting and layout links
  // the tree to the base class here.
  TestNav() : TNavFrame(nullptr, navKenTree) {
    tree = new TqvTreeView(this);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(tree);
    TqvTreeModel& m = tree->Model();
    // Text is looked up by node pointer, so a node reads correctly once Add has stored its name.
    m.OnGetText = [this](TqvNode* ANode, int, QString& AText) { AText = names[ANode]; };
    m.OnInitChildren = [this](TqvNode* ANode) {
      // Counts runs of the loader, so a test can tell a single load from repeated ones.
      ++loads;
      for (const QString& n : lazy[names[ANode]]) Add(ANode, n);
    };
    // a (a1, a2 (a21)), b [lazy: b1, b2], c (c1, c2 [lazy: c21])
    TqvNode* a = Add(nullptr, QStringLiteral("a"));
    Add(a, QStringLiteral("a1"));
    Add(Add(a, QStringLiteral("a2")), QStringLiteral("a21"));
    // Marks b as having children without adding any, so the loader has to supply them when they
    // are first asked for.
    m.SetHasChildren(Add(nullptr, QStringLiteral("b")), true);
    TqvNode* c = Add(nullptr, QStringLiteral("c"));
    Add(c, QStringLiteral("c1"));
    m.SetHasChildren(Add(c, QStringLiteral("c2")), true);
    // These lists may be filled after the nodes because the loader reads them later, on demand.
    lazy[QStringLiteral("b")] = {QStringLiteral("b1"), QStringLiteral("b2")};
    lazy[QStringLiteral("c2")] = {QStringLiteral("c21")};
  }
  TqvNode* Add(TqvNode* AParent, const QString& AName) {
    TqvNode* n = tree->Model().AddChild(AParent);
    names[n] = AName;
    return n;
  }
  // Searches by name, so names must be unique. A lazy child such as c21 gives null until its
  // parent has been loaded.
  TqvNode* Node(const QString& AName) {
    for (auto& [n, name] : names)
      if (name == AName) return n;
    return nullptr;
  }
  QString Focused() const { return tree->currentIndex().data().toString(); }
  void Focus(const QString& AName) { FocusTreeNode(tree, tree->Model().IndexOf(Node(AName))); }
  // AM_GoToNode as the node editor posts it; the exception class name, or "".
  QString Go(bool ANext) {
    // The third field carries the direction: kGoToNodeNext for forward, 0 for back. No target
    // object is given, so the step starts at the focused node.
    TMessage msg{AM_GoToNode, 0, ANext ? kGoToNodeNext : 0, 0};
    return MessageOf([&] { ProcAM_GoToNode(msg); });
  }
  // Names starting with "a" get type 1, all others 24. The row id is one-based: "a" at row 0 gives
  // 1, "b" at row 1 gives 2.
  bool GetNodeUri(const QModelIndex& ANode, int& AType, TUniRowId& AId) override {
    AType = ANode.data().toString().startsWith(u'a') ? 1 : 24;
    AId = TUniRowId::ValueOf(TGuid(), ANode.row() + 1);
    return true;
  }

  TqvTreeView* tree;
  std::map<TqvNode*, QString> names;
  std::map<QString, QStringList> lazy;
  int loads = 0;
};

TEST(NavFrame, NextAndPreviousWalkThePreOrderAndBeepAtBothEnds) {
  RecordingPresenter boxes;
  TestNav nav;
  struct Step {
    const char* from;
    bool next;
    const char* to;  // "" beeps
  };
  // The order matters: b2 and c21 can be focused as starting points because the steps from b and
  // c2 have loaded them by then.
  const Step steps[] = {
      {"a", true, "a1"},   {"a1", true, "a2"},  {"a2", true, "a21"}, {"a21", true, "b"},
      {"b", true, "b1"},   // b's children load first
      {"b2", true, "c"},   {"c1", true, "c2"},  {"c2", true, "c21"}, {"c21", true, ""},
      {"c", false, "b2"},  // the last node of the previous sibling's subtree
      {"b", false, "a21"}, {"a1", false, "a"},  {"a", false, ""},    {"c2", false, "c1"},
  };
  for (const Step& s : steps) {
    nav.Focus(QString::fromLatin1(s.from));
    ASSERT_EQ(nav.Focused(), QString::fromLatin1(s.from));
    const QString exc = nav.Go(s.next);
    const QString want = QString::fromLatin1(s.to);
    if (want.isEmpty()) {
      EXPECT_EQ(exc, QStringLiteral("EBeepException:VerifyBeep...")) << s.from;
      EXPECT_EQ(nav.Focused(), QString::fromLatin1(s.from)) << "the focus stays";
    } else {
      EXPECT_EQ(exc, QString()) << s.from;
      EXPECT_EQ(nav.Focused(), want) << s.from << (s.next ? " next" : " previous");
    }
  }
  EXPECT_EQ(nav.loads, 2);  // b and c2, each once
}

TEST(NavFrame, GoToATargetNodeTravelsAsAParameterObject) {
  TestNav nav;
  auto target = std::make_shared<TGoToNodeParam>();
  // c1 is neither next to nor near the initial focus, so reaching it shows that the target was
  // used rather than a direction.
  target->Node = nav.tree->Model().IndexOf(nav.Node(QStringLiteral("c1")));
  TMessage msg{AM_GoToNode, TMsgParam::Owned(target), 0, 0};
  nav.ProcAM_GoToNode(msg);
  EXPECT_EQ(nav.Focused(), QStringLiteral("c1"));
}

TEST(NavFrame, FullExpandLoadsAndCollapseFoldsTheFocusedBranch) {
  TestNav nav;
  nav.Focus(QStringLiteral("c"));
  EXPECT_TRUE(nav.FocusCanExpand());
  EXPECT_FALSE(nav.FocusCanCollapse());
  // c2 is still unloaded here, so a full expansion has to run the loader for it before c21 can
  // exist.
  nav.FullExpandFocus();
  EXPECT_TRUE(nav.tree->Expanded(nav.Node(QStringLiteral("c2"))));
  EXPECT_NE(nav.Node(QStringLiteral("c21")), nullptr);
  EXPECT_TRUE(nav.FocusCanCollapse());
  nav.FullCollapseFocus();
  EXPECT_FALSE(nav.tree->Expanded(nav.Node(QStringLiteral("c"))));
  // c2 is checked as well as c: folding just the focused node would leave its branch open for the
  // next expansion.
  EXPECT_FALSE(nav.tree->Expanded(nav.Node(QStringLiteral("c2"))));
  nav.Focus(QStringLiteral("a1"));
  EXPECT_FALSE(nav.FocusCanExpand());
}

TEST(NavFrame, HintsOnlyForTypesThatMayCarryAComment) {
  TestNav nav;
  // The hook lives in a shared object and echoes its arguments, so the hint text shows which type
  // and row were passed.
  tlShellModules::Modules().GetNodeHint = [](int AType, const TUniRowId& AId) {
    return QStringLiteral("type %1 row %2").arg(AType).arg(AId.RowId);
  };
  QString hint = QStringLiteral("as it was");
  nav.GetNodeHint(nav.tree->Model().IndexOf(nav.Node(QStringLiteral("a"))), hint);
  EXPECT_EQ(hint, QStringLiteral("type 1 row 1"));
  hint = QStringLiteral("as it was");
  nav.GetNodeHint(nav.tree->Model().IndexOf(nav.Node(QStringLiteral("b"))), hint);  // 24: no comments
  EXPECT_EQ(hint, QStringLiteral("as it was"));
  // Puts back a default object so that the hook does not reach later tests.
  tlShellModules::Modules() = TShellModules{};
}

TEST(NavFrame, APaneWithoutATreeSaysSo) {
  TNavFrame empty(nullptr, navLabelTree);
  EXPECT_EQ(MessageOf([&] { empty.GetNavTree(); }), QStringLiteral("EqvException:No Tree Control Found!"));
  // Both outputs start with non-empty values, so the checks below prove that a failed call clears
  // them.
  int type = 5;
  TUniRowId id = TUniRowId::ValueOf(qvTypes::NewGuid(), 3);
  EXPECT_FALSE(empty.GetNodeUri(QModelIndex(), type, id));
  EXPECT_EQ(type, 0);
  EXPECT_TRUE(id.IsEmpty(true));
}

}  // namespace
