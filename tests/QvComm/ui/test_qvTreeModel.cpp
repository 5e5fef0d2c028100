#include "ui/qvTreeModel.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <vector>

namespace {

using Tester = QAbstractItemModelTester;

// A model whose node data is one int (the node's number) and whose text is that number.
struct NumberedModel {
  std::vector<int> freed;  // outlives the model, whose nodes report to it
  TqvTreeModel model;
  int next = 1;
  NumberedModel() {
    model.SetNodeDataSize(sizeof(int));
    model.OnGetText = [this](TqvNode* n, int, QString& t) { t = QString::number(Num(n)); };
    model.OnFreeNode = [this](TqvNode* n) { freed.push_back(Num(n)); };
  }
  int Num(TqvNode* n) const { return *static_cast<int*>(model.GetNodeData(n)); }
  TqvNode* Add(TqvNode* parent) {
    TqvNode* n = model.AddChild(parent);
    *static_cast<int*>(model.GetNodeData(n)) = next++;
    return n;
  }
};

}  // namespace

TEST(qvTreeModel, TesterFollowsInsertsRemovalsAndChildCounts) {
  NumberedModel m;
  Tester tester(&m.model, Tester::FailureReportingMode::Fatal);
  TqvNode* a = m.Add(nullptr);
  TqvNode* b = m.Add(nullptr);
  m.Add(a);
  m.Add(a);
  TqvNode* before = m.model.InsertNode(b, amInsertBefore);
  EXPECT_EQ(before->Row, 1);
  EXPECT_EQ(b->Row, 2);
  m.model.SetChildCount(b, 3);  // empty children, filled afterwards
  EXPECT_EQ(m.model.ChildCount(b), 3);
  *static_cast<int*>(m.model.GetNodeData(m.model.FirstChild(b))) = 77;
  m.model.InvalidateNode(m.model.FirstChild(b));
  EXPECT_EQ(m.model.data(m.model.IndexOf(m.model.FirstChild(b))).toString(), QStringLiteral("77"));
  m.model.SetChildCount(b, 1);
  EXPECT_EQ(m.model.ChildCount(b), 1);
  m.model.DeleteNode(a);  // with its two children
  EXPECT_EQ(m.freed.size(), 5u);  // two trimmed, a and its two children
  EXPECT_EQ(m.freed[4], 1);       // children go before their parent
  EXPECT_EQ(b->Row, 1);
  m.model.SetCheckBox(b, true);
  EXPECT_TRUE(m.model.setData(m.model.IndexOf(b), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(m.model.CheckState(b), Qt::Checked);
  m.model.SetColumnCount(3);
  m.model.SetColumnCount(2);
  m.model.DeleteChildren(nullptr, false);
  EXPECT_EQ(m.model.TotalCount(), 0);
}

TEST(qvTreeModel, AutoTristateSetsSubtreesAndShowsParentsMixed) {
  NumberedModel m;
  Tester tester(&m.model, Tester::FailureReportingMode::Fatal);
  TqvNode* g = m.Add(nullptr);
  TqvNode* a = m.Add(g);
  TqvNode* b = m.Add(g);
  TqvNode* b1 = m.Add(b);
  for (TqvNode* n : {g, a, b, b1}) m.model.SetCheckBox(n, true);
  EXPECT_FALSE(m.model.flags(m.model.IndexOf(g)) & Qt::ItemIsAutoTristate);
  m.model.SetAutoTristate(true);
  EXPECT_TRUE(m.model.flags(m.model.IndexOf(g)) & Qt::ItemIsAutoTristate);

  // Checking the top checks the whole subtree; unchecking a grandchild makes both of its
  // ancestors mixed; checking it again makes them whole.
  QSignalSpy changes(&m.model, &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(m.model.setData(m.model.IndexOf(g), Qt::Checked, Qt::CheckStateRole));
  for (TqvNode* n : {g, a, b, b1}) EXPECT_EQ(m.model.CheckState(n), Qt::Checked);
  EXPECT_EQ(changes.count(), 4);
  m.model.SetCheckState(b1, Qt::Unchecked);
  EXPECT_EQ(m.model.CheckState(b), Qt::Unchecked);  // its only child
  EXPECT_EQ(m.model.CheckState(g), Qt::PartiallyChecked);
  m.model.SetCheckState(a, Qt::Unchecked);
  EXPECT_EQ(m.model.CheckState(g), Qt::Unchecked);
  m.model.SetCheckState(b1, Qt::Checked);
  EXPECT_EQ(m.model.CheckState(b), Qt::Checked);
  EXPECT_EQ(m.model.CheckState(g), Qt::PartiallyChecked);
  m.model.SetCheckState(a, Qt::Checked);
  EXPECT_EQ(m.model.CheckState(g), Qt::Checked);
  // A node without a check box is left alone and does not count.
  TqvNode* plain = m.Add(g);
  m.model.SetCheckState(g, Qt::Unchecked);
  EXPECT_EQ(m.model.CheckState(plain), Qt::Unchecked);
  EXPECT_EQ(m.model.CheckState(b1), Qt::Unchecked);
}

// A node moves with its subtree, up, down and to another parent; persistent indexes
// follow it; a parent inside its own subtree is refused.
TEST(qvTreeModel, MoveNodeKeepsItsSubtreeAndItsPersistentIndexes) {
  NumberedModel m;
  Tester tester(&m.model, Tester::FailureReportingMode::Fatal);
  TqvNode* a = m.Add(nullptr);  // 1
  TqvNode* b = m.Add(nullptr);  // 2
  TqvNode* c = m.Add(nullptr);  // 3
  TqvNode* a1 = m.Add(a);       // 4
  const QPersistentModelIndex pc = m.model.IndexOf(c);
  const auto top = [&] {
    QStringList t;
    for (int r = 0; r < m.model.rowCount(); ++r) t << m.model.index(r, 0).data().toString();
    return t.join(u',');
  };
  m.model.MoveNode(c, nullptr, 0);  // up to the first row
  EXPECT_EQ(top(), QStringLiteral("3,1,2"));
  m.model.MoveNode(c, nullptr, -1);  // down to the end
  EXPECT_EQ(top(), QStringLiteral("1,2,3"));
  m.model.MoveNode(c, nullptr, 3);  // where it is: nothing happens
  m.model.MoveNode(a, nullptr, 2);  // down one: before the row that was 2
  EXPECT_EQ(top(), QStringLiteral("2,1,3"));
  m.model.MoveNode(a, b, -1);  // with its child, under b
  EXPECT_EQ(top(), QStringLiteral("2,3"));
  EXPECT_EQ(a->Parent, b);
  EXPECT_EQ(a1->Parent, a);
  EXPECT_EQ(m.model.Level(a1), 2);
  m.model.MoveNode(c, a1, 0);
  EXPECT_EQ(pc, m.model.IndexOf(c));
  EXPECT_EQ(pc.parent(), m.model.IndexOf(a1));
  EXPECT_THROW(m.model.MoveNode(b, a1, 0), EAssertionFailed);
  // The old parent loses its expander with its last child.
  m.model.MoveNode(c, nullptr, -1);
  EXPECT_FALSE(m.model.hasChildren(m.model.IndexOf(a1)));
}

TEST(qvTreeModel, ADetachedSubtreeJoinsInOneBatchBetweenSiblings) {
  NumberedModel m;
  Tester tester(&m.model, Tester::FailureReportingMode::Fatal);
  m.Add(nullptr);
  TqvNode* last = m.Add(nullptr);
  // x with children y (and its child z) and w, built unseen, goes between the two.
  TqvNode* x = m.model.NewDetached(nullptr);
  TqvNode* y = m.model.NewDetached(x);
  TqvNode* w = m.model.NewDetached(x);
  TqvNode* z = m.model.NewDetached(y);
  m.model.AttachDetached(y, {z});
  m.model.AttachDetached(x, {y, w});
  EXPECT_TRUE(m.model.HasChildren(x));
  EXPECT_EQ(y->Row, -1);
  QSignalSpy inserted(&m.model, &QAbstractItemModel::rowsInserted);
  // A batch holding a node that is already attached is refused and left as it came.
  EXPECT_THROW(m.model.AttachChildren(nullptr, {x, last}, 1), Exception);
  EXPECT_EQ(x->Row, -1);
  m.model.AttachChildren(nullptr, {x}, 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(x->Row, 1);
  EXPECT_EQ(last->Row, 2);
  EXPECT_EQ(w->Row, 1);
  EXPECT_EQ(z->Row, 0);
  EXPECT_EQ(m.model.GetNext(y), z);
  EXPECT_EQ(m.model.GetNext(z), w);
  EXPECT_EQ(m.model.IndexOf(z).parent(), m.model.IndexOf(y));
  EXPECT_EQ(m.model.TotalCount(), 6);
}

// A reload: the old nodes go and a subtree built unseen takes their place in one reset.
TEST(qvTreeModel, ReplaceAllNodesSwapsTheWholeTreeInOneReset) {
  NumberedModel m;
  Tester tester(&m.model, Tester::FailureReportingMode::Fatal);
  m.Add(m.Add(nullptr));
  const QPersistentModelIndex old = m.model.index(0, 0);
  TqvNode* x = m.model.NewDetached(nullptr);
  TqvNode* y = m.model.NewDetached(nullptr);
  TqvNode* z = m.model.NewDetached(y);
  m.model.AttachDetached(y, {z});
  QSignalSpy reset(&m.model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&m.model, &QAbstractItemModel::rowsInserted);
  // A node that is not a detached top-level node is refused before anything changes.
  EXPECT_THROW(m.model.ReplaceAllNodes({x, z}), Exception);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_TRUE(old.isValid());
  m.model.ReplaceAllNodes({x, y});
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_FALSE(old.isValid());
  EXPECT_EQ(m.freed, (std::vector<int>{2, 1}));
  EXPECT_EQ(y->Row, 1);
  EXPECT_EQ(z->Row, 0);
  EXPECT_EQ(m.model.IndexOf(z).parent(), m.model.IndexOf(y));
  EXPECT_EQ(m.model.TotalCount(), 3);
  m.model.ReplaceAllNodes({});
  EXPECT_EQ(m.model.rowCount(), 0);
  EXPECT_EQ(m.model.TotalCount(), 0);
}

TEST(qvTreeModel, HasChildrenMarkFetchesThroughTheChildLoader) {
  NumberedModel m;
  int loads = 0;
  // Every node below level 3 has three children; a node numbered by 5 has none after all.
  m.model.OnInitChildren = [&](TqvNode* n) {
    ++loads;
    if (m.Num(n) % 5 == 0) return;
    for (int i = 0; i < 3; ++i) {
      TqvNode* c = m.Add(n);
      m.model.SetHasChildren(c, m.model.Level(c) < 3);
    }
  };
  TqvNode* top = m.Add(nullptr);
  m.model.SetHasChildren(top, true);
  EXPECT_TRUE(m.model.hasChildren(m.model.IndexOf(top)));
  EXPECT_EQ(m.model.rowCount(m.model.IndexOf(top)), 0);
  EXPECT_TRUE(m.model.canFetchMore(m.model.IndexOf(top)));
  Tester tester(&m.model, Tester::FailureReportingMode::Fatal);  // walks and fetches everything
  EXPECT_GT(loads, 1);
  for (TqvNode* n = m.model.GetNext(m.model.RootNode()); n; n = m.model.GetNext(n)) {
    EXPECT_FALSE(m.model.canFetchMore(m.model.IndexOf(n)));
    if (m.Num(n) % 5 == 0 && m.model.Level(n) < 3) {
      EXPECT_FALSE(m.model.HasChildren(n)) << "a loader that adds nothing clears the mark";
    }
  }
  // Collapsing everything and dropping the children brings the lazy state back.
  m.model.DeleteChildren(top, false);
  EXPECT_TRUE(m.model.canFetchMore(m.model.IndexOf(top)));
  m.model.fetchMore(m.model.IndexOf(top));
  EXPECT_EQ(m.model.ChildCount(top), 3);
}

TEST(qvTreeModel, NodeDataIsConstructedFoundAndReleased) {
  TqvTreeModel model;
  int live = 0;
  model.SetNodeDataSize(
      sizeof(QString), [&](void* d) { new (d) QString(QStringLiteral("x")); ++live; },
      [&](void* d) { static_cast<QString*>(d)->~QString(); --live; });
  TqvNode* a = model.AddChild(nullptr);
  TqvNode* b = model.AddChild(a);
  EXPECT_EQ(*static_cast<QString*>(model.GetNodeData(b)), QStringLiteral("x"));
  EXPECT_EQ(model.GetNodeByData(model.GetNodeData(b)), b);
  EXPECT_EQ(model.GetNodeData(nullptr), nullptr);
  EXPECT_EQ(live, 3);  // the ultra root has a data area too
  TqvNode* d = model.NewDetached(a);
  EXPECT_EQ(d->Row, -1);
  model.FreeDetached(d);
  model.Clear();
  EXPECT_EQ(live, 1);
}

TEST(qvTreeModel, DeepChainIsWalkedAndFreedWithoutRecursion) {
  // A chain far deeper than any call stack would survive recursively.
  auto model = std::make_unique<TqvTreeModel>();
  TqvNode* n = nullptr;
  constexpr int kDepth = 200000;
  for (int i = 0; i < kDepth; ++i) {
    TqvNode* c = model->NewDetached(n);
    model->AttachChildren(n ? n : model->RootNode(), {c});
    n = c;
  }
  int count = 0;
  for (TqvNode* x = model->GetNext(model->RootNode()); x; x = model->GetNext(x)) ++count;
  EXPECT_EQ(count, kDepth);
  EXPECT_EQ(model->GetNextSkipChildren(model->FirstChild(nullptr)), nullptr);
  model.reset();
}

TEST(qvTreeModel, ViewShowsTextsAndEditsReachOnNewText) {
  NumberedModel m;
  m.model.SetEditable(true);
  QString edited;
  m.model.OnNewText = [&](TqvNode*, int c, const QVariant& v) { edited = QString::number(c) + v.toString(); };
  m.model.SetColumnCount(2);
  m.model.SetColumnCaption(1, QStringLiteral("Size"));
  m.model.SetColumnHint(1, QStringLiteral("Bytes"));
  TqvNode* a = m.Add(nullptr);
  QTreeView view;
  view.setModel(&m.model);
  EXPECT_EQ(m.model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
  EXPECT_EQ(m.model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Bytes"));
  QSignalSpy changed(&m.model, &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(m.model.setData(m.model.IndexOf(a, 1), QStringLiteral("abc")));
  EXPECT_EQ(edited, QStringLiteral("1abc"));
  EXPECT_EQ(changed.count(), 1);
}

// ---- Exceptions where no box may open: painting, a model's data and flags.

namespace {

// Records each box with whether it was asked for inside a paint event.
class PaintAwarePresenter final : public IMsgPresenter {
 public:
  PaintAwarePresenter() : FPrevious(qvExc::SetPresenter(this)) {}
  ~PaintAwarePresenter() override { qvExc::SetPresenter(FPrevious); }
  int MessageBox(const QString& AText, const QString&, unsigned) override {
    boxes << AText;
    if (qvExcBoundary::InPaintEvent()) ++inPaint;
    return IDOK;
  }
  void Beep(unsigned) override {}
  QStringList boxes;
  int inPaint = 0;

 private:
  IMsgPresenter* FPrevious;
};

class ThrowingPainter : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override { throw EqvException(QStringLiteral("painter failed")); }
};

// The log of the test: how often a text occurs in it.
struct LogCounter {
  LogCounter() { TqvLogger::InitLogger(true, TqvLogLevel::llError); }
  ~LogCounter() { TqvLogger::InitLogger(false); }
  int Count(const QString& AText) const {
    QFile f(logger().LogFileName());
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return static_cast<int>(QString::fromUtf8(f.readAll()).count(AText));
  }
};

}  // namespace

TEST(qvTreeModel, AFailingPaintIsLoggedOnceAndShownOnceAfterTheEvent) {
  PaintAwarePresenter boxes;
  LogCounter log;
  ThrowingPainter w;
  w.resize(100, 100);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (int i = 0; i < 5; ++i) {
    w.repaint();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(boxes.inPaint, 0);
  EXPECT_EQ(boxes.boxes.count(), 1);
  EXPECT_TRUE(boxes.boxes.value(0).contains(QStringLiteral("painter failed")));
  EXPECT_EQ(log.Count(QStringLiteral("painter failed")), 1);
}

TEST(qvTreeModel, FailingTextAndEditChecksAreReportedOnceAfterTheViewPainted) {
  PaintAwarePresenter boxes;
  LogCounter log;
  NumberedModel m;
  m.model.SetEditable(true);
  m.model.OnGetText = [](TqvNode*, int, QString&) { throw EqvException(QStringLiteral("no text here")); };
  m.model.OnCanEdit = [](TqvNode*, int) -> bool { throw EqvException(QStringLiteral("no owner here")); };
  for (int i = 0; i < 20; ++i) m.Add(nullptr);
  QTreeView view;
  view.setModel(&m.model);
  view.resize(300, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  for (int i = 0; i < 5; ++i) {
    view.viewport()->repaint();
    QCoreApplication::processEvents();
  }
  // The failing check answers "not editable"; nothing was thrown into the view.
  EXPECT_FALSE(m.model.flags(m.model.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_EQ(m.model.data(m.model.index(0, 0)).toString(), QString());
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.inPaint, 0);
  EXPECT_EQ(boxes.boxes.count(QStringLiteral("EqvException: no text here")), 1);
  EXPECT_EQ(boxes.boxes.count(QStringLiteral("EqvException: no owner here")), 1);
  EXPECT_EQ(boxes.boxes.count(), 2);
  EXPECT_EQ(log.Count(QStringLiteral("no text here")), 1);
  EXPECT_EQ(log.Count(QStringLiteral("no owner here")), 1);
}

// Nodes live in slabs of the model: freed nodes are reused, a change of the data size
// starts new slabs, and every node's data is initialised and cleaned up exactly once,
// across more nodes than one slab holds. AddressSanitizer checks the reuse.
TEST(qvTreeModel, NodeMemoryIsReusedAcrossSlabsAndDataSizes) {
  int inits = 0, dones = 0;
  TqvTreeModel model;
  for (const int size : {int(sizeof(QString)), int(sizeof(QString) * 3)}) {
    model.SetNodeDataSize(
        size,
        [&](void* d) { ++inits, new (d) QString(); },
        [&](void* d) { ++dones, static_cast<QString*>(d)->~QString(); });
    for (int round = 0; round < 3; ++round) {
      std::vector<TqvNode*> nodes;
      for (int i = 0; i < 700; ++i) {
        TqvNode* n = model.AddChild(i % 2 && !nodes.empty() ? nodes[std::size_t(i / 3)] : nullptr);
        *static_cast<QString*>(model.GetNodeData(n)) = QString::number(i).repeated(20);
        nodes.push_back(n);
      }
      for (int i = 0; i < 700; i += 7) EXPECT_EQ(*static_cast<QString*>(model.GetNodeData(nodes[std::size_t(i)])),
                                                 QString::number(i).repeated(20));
      EXPECT_EQ(model.TotalCount(), 700);
      model.DeleteChildren(model.FirstChild(nullptr), false);  // part of the tree, then reuse
      const int left = model.TotalCount();
      for (int i = 0; i < 50; ++i) model.AddChild(nullptr);
      EXPECT_EQ(model.TotalCount(), left + 50);
      if (round < 2) model.Clear();
    }
  }
  model.SetNodeDataSize(sizeof(void*));
  EXPECT_GT(inits, 4000);
  EXPECT_EQ(inits, dones);  // the last ultra root has plain data
}
