// The content tab strip of the main window, offscreen, with fake sheets and a small
// knowledge tree standing in for the navigator.
#include "FakeSheets.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "bus/qvGenMsg.h"
#include "system/qvSmpSglt.h"
#include "tlContTab.h"
#include "tlKenNode.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>

namespace {

// A knowledge tree of QStandardItems whose user data is the node id; records by id.
class FakeKenTree final : public IKenTreeFrame {
 public:
  // Registers itself as the tree the shell code asks, and the destructor takes it back. The
  // fixture declares the tree before the form, so the form is destroyed while the tree is still
  // registered.
  FakeKenTree() { tlShellIntf::SetKenTreeFrame(this); }
  ~FakeKenTree() override { tlShellIntf::SetKenTreeFrame(nullptr); }
  // A null parent adds at the top level. The id goes both into the item's user data and into the
  // record map, and those two are what Find and NodeRec work from.
  QStandardItem* Add(QStandardItem* AParent, int AId) {
    auto* item = new QStandardItem(QStringLiteral("node %1").arg(AId));
    item->setData(AId, Qt::UserRole);
    (AParent ? AParent : model.invisibleRootItem())->appendRow(item);
    recs[AId].FNodeID = AId;
    return item;
  }
  // Searches depth first below AFrom, or below the root when it is null. AFrom itself is not
  // tested, and the first match wins.
  QStandardItem* Find(int AId, QStandardItem* AFrom = nullptr) const {
    QStandardItem* from = AFrom ? AFrom : model.invisibleRootItem();
    for (int r = 0; r < from->rowCount(); ++r) {
      QStandardItem* c = from->child(r);
      if (c->data(Qt::UserRole).toInt() == AId) return c;
      if (QStandardItem* d = Find(AId, c)) return d;
    }
    return nullptr;
  }
  // An invalid index has no model, so it fails the first check just like an index of some other
  // model. Records are not erased when items are removed, so an item added again with its old id
  // finds its old record.
  const TKenNodeRec* NodeRec(const QModelIndex& ANode) const override {
    if (ANode.model() != &model) return nullptr;
    auto it = recs.find(ANode.data(Qt::UserRole).toInt());
    return it == recs.end() ? nullptr : &it->second;
  }
  bool FindKenNode(const TUniRowId& AId, bool AAutoLoad, QModelIndex& ANode) override {
    // Logged as "id flag", so a test can check that a lookup did not ask for loading: "999 0" is
    // node 999 with AAutoLoad false.
    finds << QStringLiteral("%1 %2").arg(AId.RowId).arg(AAutoLoad);
    QStandardItem* item = Find(static_cast<int>(AId.RowId));
    // A miss also resets ANode to an invalid index, so the caller does not keep an old one.
    ANode = item ? item->index() : QModelIndex();
    return item != nullptr;
  }
  void OpenNode(const QModelIndex&, bool, bool) override {}
  void QAL_ItemClick(QObject*) override {}
  void OpenNeighborNode(const QModelIndex& AThisNode, bool ANext) override {
    neighbours << QStringLiteral("%1 %2").arg(AThisNode.data(Qt::UserRole).toInt()).arg(ANext);
  }

  QStandardItemModel model;
  // A std::map keeps its elements in place when others are added, so the pointers NodeRec hands
  // out stay good while the tree grows.
  std::map<int, TKenNodeRec> recs;
  QStringList finds, neighbours;
};

class ContTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    form = std::make_unique<TZorvikForm>();
    // Drops what the constructor posted to the form, so that Pump does not deliver start-up
    // messages in the middle of a test.
    QCoreApplication::removePostedEvents(form.get());
    editors = std::make_unique<FakeEditorManager>(form->shtRVF);
    tabs = form->tbsContSheet;
    // The tree all tests start from: 1, 2 and 3 at the top, 11 under 1, and 111 under 11.
    for (int id : {1, 2, 3}) tree.Add(nullptr, id);
    tree.Add(tree.Find(1), 11);
    tree.Add(tree.Find(11), 111);
  }
  void TearDown() override {
    // The form goes first, while the editor manager and the module table it works with still
    // exist. From here on tabs points to a destroyed strip.
    form.reset();
    editors.reset();
    qvGenMsg::InitMsgMngr(false);
    tlShellModules::Modules() = TShellModules{};
  }
  // A new tab for node AId with a new sheet of AKind, as the navigator opens one.
  int Open(int AId, int AKind = 1, const QString& ATitle = {}) {
    // The sheet comes from the registered module, so the fake editor manager makes it and can
    // later be asked for it by order of creation: the first sheet opened is Sheet(0).
    IESFrame* sheet = tlShellModules::Modules().NewESFrame(AKind);
    sheet->OpenContent(nullptr, AId);
    QStandardItem* item = tree.Find(AId);
    const int tab = form->NewContTab(ATitle.isEmpty() ? QStringLiteral("node %1").arg(AId) : ATitle,
                                     item ? item->index() : QModelIndex(), sheet);
    // This is a position in the strip, which shifts when tabs are moved or closed. A test that
    // needs to name a tab across such a change must keep Id() instead.
    return tab;
  }
  int Id(int ATab) { return tlContTab::TabId(tabs, ATab); }
  // Delivers the posted messages.
  static void Pump() {
    // Several rounds, because handling one posted message may post another.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  QStringList Captions() const {
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
    return out;
  }

  RecordingPresenter boxes;
  FakeKenTree tree;
  std::unique_ptr<TZorvikForm> form;
  std::unique_ptr<FakeEditorManager> editors;
  // Owned by the form and valid only as long as it is.
  TqvTabBar* tabs = nullptr;
};

// The limit of ten counts the characters of the title before ampersands are doubled. "A&B&C&D&E&F"
// has eleven, so the first ten, "A&B&C&D&E&", are kept, their five ampersands doubled and the dots
// added.
TEST(ContTabCaption, TenCharactersWholeElevenCutAmpersandDoubled) {
  struct Case {
    QString title, caption;
  };
  const Case cases[] = {
      {QStringLiteral("0123456789"), QStringLiteral("0123456789")},
      {QStringLiteral("0123456789A"), QStringLiteral("0123456789...")},
      {QStringLiteral("R&D"), QStringLiteral("R&&D")},
      {QStringLiteral("A&B&C&D&E&F"), QStringLiteral("A&&B&&C&&D&&E&&...")},
      {QString(), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(tlContTab::ContCaption(c.title), c.caption) << c.title.toStdString();
}

TEST_F(ContTabTest, NewTabsAreNotActivatedAndCarryCaptionHintImageAndStableIds) {
  const int a = Open(1, 1, QStringLiteral("Research & Development"));
  const int b = Open(2);
  EXPECT_EQ(tabs->count(), 2);
  // The ampersand is the tenth character of the title, so it is the last one kept, and it is
  // doubled. The hint below carries the title whole and undoubled.
  EXPECT_EQ(tabs->tabText(a), QStringLiteral("Research &&..."));
  EXPECT_EQ(tabs->tabToolTip(a), QStringLiteral("Research & Development"));
  EXPECT_EQ(tlContTab::CalcTabImageIndex(tabs, a), tlContTab::kImgUnpinned);
  // The pins are the small pictures 36 and 37 of the notebase module.
  const QList<QPixmap>& small = TNotebaseBM::SmallIcons();
  // An ASSERT, since the next lines index the list with this number and would read past the end of
  // a shorter one.
  ASSERT_GT(small.size(), tlContTab::kImgUnpinned);
  EXPECT_EQ(tabs->tabIcon(a).pixmap(16, 16).toImage(), small[tlContTab::kImgUnpinned].toImage());
  EXPECT_EQ(tlContTab::TabImage(tlContTab::kImgPinned).toImage(), small[tlContTab::kImgPinned].toImage());
  // Without this the picture comparisons above would also pass if both pins were the same picture.
  EXPECT_NE(small[tlContTab::kImgPinned].toImage(), small[tlContTab::kImgUnpinned].toImage());
  EXPECT_NE(Id(a), Id(b));
  EXPECT_EQ(editors->active, nullptr);  // nothing activated by adding
  form->ActivateContTab(b);
  EXPECT_EQ(tabs->currentIndex(), b);
  EXPECT_EQ(editors->active, editors->Sheet(1));
  // Ids stay with their tabs when tabs move.
  const int idA = Id(a);
  // The tab for node 1 goes from position 0 to 1. Looking it up by id, by node and by sheet must
  // then give 1 each time.
  tabs->moveTab(0, 1);
  EXPECT_EQ(tlContTab::IndexOfTabId(tabs, idA), 1);
  EXPECT_EQ(form->FindTabByNode(tree.Find(1)->index()), 1);
  EXPECT_EQ(form->FindTabByESFrame(editors->Sheet(0)), 1);
}

TEST_F(ContTabTest, ReuseTakesTheFirstUnpinnedTabOfTheKindAndNeverAPinnedOne) {
  Open(1, 2);  // a web archive
  Open(2, 1);
  Open(3, 1);
  // Tab 0 holds a sheet of kind 2, so the first match for kind 1 is tab 1. Kind 3 has no sheet at
  // all and gives -1.
  EXPECT_EQ(form->FindReusableTab(1), 1);
  EXPECT_EQ(form->FindReusableTab(2), 0);
  EXPECT_EQ(form->FindReusableTab(3), -1);
  // Pinned by a click on the tab's picture: the next rich-text tab is reused.
  form->resize(1000, 700);
  form->show();
  // The click below needs a window that is laid out and exposed, as it is aimed by the tab's
  // rectangle.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect r = tabs->tabRect(1);
  // Ten pixels from the left edge lies on the tab's picture, which is what toggles the pin; the
  // middle of the tab would only select it.
  QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
  EXPECT_TRUE(editors->Sheet(1)->IsPinned());
  EXPECT_EQ(tlContTab::CalcTabImageIndex(tabs, 1), tlContTab::kImgPinned);
  EXPECT_EQ(form->FindReusableTab(1), 2);
  // Pinned from the popup: none is left to reuse; unpinned again it is reusable.
  QMenu* menu = form->PrepareTabPopup(tabs->tabRect(2).center());
  // The popup remembers the tab under the given point, and its commands act on that tab, not on
  // the current one.
  ASSERT_EQ(form->PopupTab(), 2);
  EXPECT_TRUE(form->mniPin->isVisible());
  EXPECT_FALSE(form->mniUnpin->isVisible());
  form->mniPin->trigger();
  EXPECT_EQ(form->FindReusableTab(1), -1);
  // Prepared again because the choice between the pin and unpin commands is made when the popup is
  // prepared, from the state of the sheet at that time.
  menu = form->PrepareTabPopup(tabs->tabRect(2).center());
  EXPECT_FALSE(form->mniPin->isVisible());
  EXPECT_TRUE(form->mniUnpin->isVisible());
  form->mniUnpin->trigger();
  EXPECT_EQ(form->FindReusableTab(1), 2);
  (void)menu;
}

TEST_F(ContTabTest, DoubleClickClosesAsynchronouslyAndASecondCloseIsIgnored) {
  Open(1);
  Open(2);
  form->resize(1000, 700);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Taken before the double click, as the request below names the tab by id. When the second
  // message arrives the id no longer belongs to a tab, so it must not close the one that is left.
  const int id = Id(1);
  QTest::mouseDClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  EXPECT_EQ(tabs->count(), 2);  // closing is posted
  form->CloseESFrameByTabId(id, 0);  // asked twice
  Pump();
  EXPECT_EQ(tabs->count(), 1);
  // The whole filtered log is compared, so a second freeing, or the freeing of the other sheet,
  // would fail here.
  EXPECT_EQ(editors->log.filter(QStringLiteral("freed")), QStringList{QStringLiteral("sheet2 freed")});
  // The close button closes the same way.
  emit tabs->tabCloseRequested(0);
  EXPECT_EQ(tabs->count(), 1);
  Pump();
  EXPECT_EQ(tabs->count(), 0);
  EXPECT_EQ(editors->log.last(), QStringLiteral("active -"));
}

TEST_F(ContTabTest, ASheetThatFailsToSaveKeepsItsTab) {
  Open(1);
  editors->Sheet(0)->failSave = true;
  TMessage msg{AM_CloseEditorSheet, Id(0), 0, 0};
  // The handler is called directly and not through the queue, so that the exception reaches
  // MessageOf. The save has to come before the tab is removed, or the user would lose the sheet
  // along with its unsaved content.
  EXPECT_EQ(MessageOf([&] { form->ProcAM_CloseEditorSheet(msg); }), QStringLiteral("EqvException:save failed"));
  EXPECT_EQ(tabs->count(), 1);
  EXPECT_NE(editors->Sheet(0), nullptr);
}

TEST_F(ContTabTest, CloseOtherTabsClosesFourOfFiveFiftyMillisecondsApart) {
  for (int id : {1, 2, 3, 11, 111}) Open(id);
  const QStringList all = Captions();
  // The manager is shared by the whole program and may not exist yet or may already hold messages,
  // so the test compares with the count found here and not with zero.
  const int waiting = TDelayedMsgMngr::Instance() ? TDelayedMsgMngr::Instance()->Count() : 0;
  form->PrepareTabPopup(tabs->tabRect(1).center());
  EXPECT_TRUE(form->tbiCloseOthers->isEnabled());
  form->tbiCloseOthers->trigger();
  ASSERT_NE(TDelayedMsgMngr::Instance(), nullptr);
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), waiting + 4);
  // Tab i waits i + 1 steps of 50 ms: one closing per due step.
  QStringList order;
  for (int step = 1; step <= 5; ++step) {
    const QStringList before = Captions();
    // Ticks are given by hand, which makes the order of closing independent of real time. Five are
    // needed for four closings: the kept tab, at position 1, leaves step 2 without one.
    TDelayedMsgMngr::Instance()->Tick();
    Pump();
    for (const QString& c : before)
      if (!Captions().contains(c)) order << c;
  }
  EXPECT_EQ(order, (QStringList{all[0], all[2], all[3], all[4]}));
  EXPECT_EQ(Captions(), QStringList{all[1]});
  // On the only tab the command is disabled.
  form->PrepareTabPopup(tabs->tabRect(0).center());
  EXPECT_FALSE(form->tbiCloseOthers->isEnabled());
  // A point outside the strip hits no tab, so there is nothing for the close command to act on.
  form->PrepareTabPopup(QPoint(-5, -5));
  EXPECT_EQ(form->PopupTab(), -1);
  EXPECT_FALSE(form->tbiCloseSheet->isEnabled());
}

TEST_F(ContTabTest, ClosingTheFocusedSheetFocusesTheNextSheetOrTheNavigator) {
  form->resize(1000, 700);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->activateWindow();
  // A widget reports focus only while its window is active, so the focus checks below mean nothing
  // before this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  Open(1);
  Open(2);
  form->ActivateContTab(1);
  editors->Sheet(1)->setFocus();
  ASSERT_TRUE(editors->Sheet(1)->hasFocus());
  form->actCloseCurrSheet->trigger();
  Pump();
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(QApplication::focusWidget(), editors->Sheet(0));
  form->actCloseCurrSheet->trigger();
  Pump();
  EXPECT_EQ(tabs->count(), 0);
  // With no sheet left, the focus has to land somewhere inside the navigator's pages. Which widget
  // gets it is left open.
  EXPECT_TRUE(form->pgcNavFrmSite->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(ContTabTest, CheckDocClosedForANodeItsDescendantsAndAWholeDocbase) {
  Open(111);
  Open(3, 61);  // a tool sheet does not count
  int tabId = 0;
  // The fake tree compares only the row id, so a fresh docbase id does for all the lookups here.
  const TGuid g = qvTypes::NewGuid();
  EXPECT_FALSE(form->CheckDocClosed(TUniRowId::ValueOf(g, 111), false, &tabId));
  // The out parameter gets the lasting id of the tab that is in the way, not its position.
  EXPECT_EQ(tabId, Id(0));
  // Node 1 has no tab of its own, so it counts as closed when asked about alone. Asked with its
  // descendants it does not, because 111 under 11 is open.
  EXPECT_TRUE(form->CheckDocClosed(TUniRowId::ValueOf(g, 1), false));
  EXPECT_FALSE(form->CheckDocClosed(TUniRowId::ValueOf(g, 1), true));
  EXPECT_TRUE(form->CheckDocClosed(TUniRowId::ValueOf(g, 3), true));  // only a tool there
  EXPECT_TRUE(form->CheckDocClosed(TUniRowId::ValueOf(g, 999), true));  // not in the tree
  EXPECT_EQ(tree.finds.last(), QStringLiteral("999 0"));  // looked up without loading
  EXPECT_FALSE(form->CheckDocClosed(TUniRowId(), false));  // any document
}

TEST_F(ContTabTest, ATabFindsItsNodeAgainAfterTheBranchWasReloaded) {
  const int tab = Open(111);
  // The branch under node 1 is dropped and loaded again: new items, same ids.
  QStandardItem* one = tree.Find(1);
  // Removing the rows destroys the items, so an index the tab has kept to node 111 becomes
  // invalid. The tab can only find the new item by searching for the node id.
  one->removeRows(0, one->rowCount());
  tree.Add(tree.Find(1), 11);
  tree.Add(tree.Find(11), 111);
  const QModelIndex again = tlContTab::GetTreeNode(tabs, tab);
  ASSERT_TRUE(again.isValid());
  EXPECT_EQ(again.data(Qt::UserRole).toInt(), 111);
  EXPECT_EQ(form->FindTabByNode(tree.Find(111)->index()), tab);
  // A node that is gone for good counts as none.
  tree.Find(1)->removeRows(0, tree.Find(1)->rowCount());
  EXPECT_FALSE(tlContTab::GetTreeNode(tabs, tab).isValid());
  const int waiting = TDelayedMsgMngr::Instance() ? TDelayedMsgMngr::Instance()->Count() : 0;
  // The tab for 111 is still open, but its node is gone, so it is no descendant of node 1 and no
  // closing may be queued for it.
  form->CloseESFrameByNode(tree.Find(1)->index(), true);
  EXPECT_EQ(TDelayedMsgMngr::Instance() ? TDelayedMsgMngr::Instance()->Count() : 0, waiting);
}

TEST_F(ContTabTest, CloseByNodeTakesTheNodeAndWithChildrenItsDocumentDescendants) {
  Open(1);
  Open(11);
  Open(111, 61);  // tools are not closed as descendants
  Open(2);
  const int waiting = TDelayedMsgMngr::Instance() ? TDelayedMsgMngr::Instance()->Count() : 0;
  form->CloseESFrameByNode(tree.Find(1)->index(), true);
  ASSERT_NE(TDelayedMsgMngr::Instance(), nullptr);
  // Two closings, for nodes 1 and 11. The tool on 111 is left out although it lies in the branch,
  // and node 2 lies outside it.
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), waiting + 2);
  for (int i = 0; i < 3; ++i) TDelayedMsgMngr::Instance()->Tick();
  Pump();
  EXPECT_EQ(Captions(), (QStringList{QStringLiteral("node 111"), QStringLiteral("node 2")}));
}

TEST_F(ContTabTest, PinMessageAnswersTheTabsTreeNode) {
  Open(2);
  // Both tabs share one node, so the node alone could not tell which is meant; the message names
  // the sheet.
  Open(2);  // a second sheet on the same node
  auto gm = std::make_shared<TDynVarsEh>();
  gm->SetObjectRef(QStringLiteral("ESFrame"), editors->Sheet(0));
  TGenMessage msg;
  msg.MsgId = AM_PinContentSheet;
  msg.Params = gm;
  msg.GenMsgFlag = GENMSG_FLAG_KEEP;
  // The results are checked without pumping, so the message has to be handled by the time this
  // call returns. The handler answers through the same parameter object, which the test still
  // holds.
  msg.DeliverGenMsg(static_cast<QObject*>(form.get()), false);
  EXPECT_TRUE(editors->Sheet(0)->IsPinned());
  auto* node = qobject_cast<TTreeNodeRef*>(gm->GetObject(QStringLiteral("Node")));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Node.data(Qt::UserRole).toInt(), 2);

}

TEST_F(ContTabTest, PriorAndNextNodeAskTheTreeForTheActiveTabsNeighbour) {
  // The commands and the spin button beside the strip are enabled only while the active
  // tab shows a node of the knowledge tree.
  const auto enabled = [this] {
    QStringList states;
    for (QAction* a : {form->actOpenPriorNode, form->actOpenNextNode}) states << (a->isEnabled() ? "on" : "off");
    for (QToolButton* b : form->btnPriorNextNode->findChildren<QToolButton*>()) states << (b->isEnabled() ? "on" : "off");
    return states.join(u' ');
  };
  EXPECT_EQ(enabled(), QStringLiteral("off off off off"));
  Open(11);
  Open(3, 61);  // a tool has no neighbours
  form->ActivateContTab(1);
  EXPECT_EQ(enabled(), QStringLiteral("off off off off"));
  // A tool sheet has no neighbour to open, so the call is refused with an exception and the tree
  // is not asked. The list of neighbours checked below has no entry for it.
  EXPECT_EQ(MessageOf([&] { form->OpenNeighborOfActiveTab(true); }), QStringLiteral("EBeepException:VerifyBeep..."));
  form->tbsContSheet->setCurrentIndex(0);  // as by a click on the tab
  EXPECT_EQ(enabled(), QStringLiteral("on on on on"));
  form->tbsContSheet->setCurrentIndex(1);
  EXPECT_EQ(enabled(), QStringLiteral("off off off off"));
  form->ActivateContTab(0);
  EXPECT_EQ(enabled(), QStringLiteral("on on on on"));
  form->OpenNeighborOfActiveTab(true);
  form->OpenNeighborOfActiveTab(false);
  // The flag is 1 for the next node and 0 for the prior one, both counted from node 11 of the
  // active tab.
  EXPECT_EQ(tree.neighbours, (QStringList{QStringLiteral("11 1"), QStringLiteral("11 0")}));
  EXPECT_EQ(form->actOpenNextNode->shortcut(), QKeySequence(Qt::Key_F12));
  EXPECT_EQ(form->actOpenPriorNode->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F12));
  EXPECT_EQ(form->actCloseCurrSheet->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F4));
  EXPECT_EQ(form->actLocateNode->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F4));
}

}  // namespace
