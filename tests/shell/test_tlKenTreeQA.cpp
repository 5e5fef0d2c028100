// The knowledge tree's quick-access and recent-node menus on a notebase made from the
// template, inside the main window (offscreen) with fake sheets for the documents. The
// menus are read back from their items' bags.
#include "FakeSheets.h"
#include "RecordingPresenter.h"
#include "TestNotebaseBM.h"
#include "TestUtil.h"
#include "TreeTestDocbase.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "tlKenTreeFrm.h"
#include "tlKenTreeQA.h"
#include "tlNotebaseBM.h"
#include "tlRecentNode.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvStrings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

#include <memory>

namespace {

/// One menu item as its bag and caption tell it.
struct TItem {
  // Text as the menu shows it, accelerator prefix included, such as "&A  Beta"; a separator
  // without text is recorded as "-".
  QString Caption;
  // Stays 0 for entries without a bag, such as headings and "<No Data>", so expected lists write 0
  // for those.
  int QAType = 0;
  QString UniRID;
  bool operator==(const TItem&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so a failed list comparison prints readable
// items instead of raw bytes.
std::ostream& operator<<(std::ostream& AOut, const TItem& AItem) {
  return AOut << AItem.Caption.toStdString() << " [" << AItem.QAType << "] " << AItem.UniRID.toStdString();
}

// Each test gets its own notebase file, main window and tree. The globals these rely on (module
// table, exit code, gNotebaseBM, main database, clock) are set in SetUp; TearDown clears the
// pointers and the table and puts the former clock back.
class KenTreeQATest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module table is global, so it starts empty here; a test that needs an entry, such as the
    // settings dialog, adds it itself.
    tlShellModules::Modules() = TShellModules{};
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    nbFile = dir.filePath(QStringLiteral("Main.znb"));
    WriteTreeTestDocbase(nbFile, qvTypes::NewGuid());
    nb = std::make_unique<TTestNotebaseBM>();
    nb->ConnectDocbase(nbFile, false);
    // A plain pointer to the object nb owns, so TearDown must null it before nb is reset.
    gNotebaseBM = nb.get();
    gsvc.SetMainDB(nb->Docbase());
    TUtilBM::CompId();
    // Alpha (Alpha 1, Alpha 2 (Deep)), Beta, the anchor "Kb"; "Gone" in the bin.
    alpha = nb->NewKenNode(0, QStringLiteral("Alpha"), 100, ntDocRvf, {});
    alpha1 = nb->NewKenNode(alpha, QStringLiteral("Alpha 1"), 100, ntDocRvf, {});
    alpha2 = nb->NewKenNode(alpha, QStringLiteral("Alpha 2"), 200, ntDocRvf, {});
    deep = nb->NewKenNode(alpha2, QStringLiteral("Deep"), 100, ntDocRvf, {});
    beta = nb->NewKenNode(0, QStringLiteral("Beta"), 200, ntDocRvf, {});
    anchor = nb->NewLinkNode(0, 300, QStringLiteral("Kb"), qvTypes::NewGuid(), 0);
    gone = nb->NewKenNode(kRecyBinNodeId, QStringLiteral("Gone"), 100, ntDocRvf, {});

    TShellModules& m = tlShellModules::Modules();
    // Adapts the notebase call, which fills a TStringList, to the QStringList of the module entry.
    // Names are appended to APath, and the result is passed on even when it is false.
    m.FullKenPath = [](const TUniRowId& AId, QStringList& APath) {
      TStringList list;
      const bool ok = gNotebaseBM->FullKenPath(AId, list);
      for (int i = 0; i < list.Count(); ++i) APath << list[i];
      return ok;
    };
    m.AddRecentAccNode = &TRecentAccNodeList::AddRecentAccNodeEx;
    tlKenTreeFrm::InstallModuleEntries();
    form = std::make_unique<TZorvikForm>();
    // Drops whatever the constructor posted to the form, so that the processEvents below does not
    // run it.
    QCoreApplication::removePostedEvents(form.get());
    editors = std::make_unique<FakeEditorManager>(form->shtRVF);
    tree = qobject_cast<TKenTreeFrame*>(form->NavFrame(navKenTree));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a null
    // tree; TearDown still runs.
    ASSERT_NE(tree, nullptr);
    qa = tree->QA;
    tree->OpenNotebase();
    QCoreApplication::processEvents();
    // The clock reads the member each time it is asked, so a test moves time just by assigning
    // now.
    FPrevClock = TRecentNode::SetClock([this] { return now; });
  }
  void TearDown() override {
    // The installed clock captures this fixture, so it has to be replaced before the fixture goes
    // away.
    TRecentNode::SetClock(FPrevClock);
    form.reset();
    editors.reset();
    gNotebaseBM = nullptr;
    gsvc.SetMainDB(nullptr);
    nb.reset();
    qvGenMsg::InitMsgMngr(false);
    tlShellModules::Modules() = TShellModules{};
  }

  // Builds the same text that an item's bag holds under "UniRID", so menu entries can be compared
  // with row ids.
  QString Uri(TRowId AId) const { return TUniRowId::UriStr(nb->DBGuid(), AId); }
  QModelIndex Node(TRowId AId) {
    QModelIndex n;
    tree->FindKenNode(TUniRowId::ValueOf(nb->DBGuid(), AId), true, n);
    return n;
  }
  void Focus(TRowId AId) { TNavFrame::FocusTreeNode(tree->DocTree(), Node(AId)); }
  /// Focuses the nodes in turn as the user does: each enters "Summary opened".
  void Visit(std::initializer_list<TRowId> AIds) {
    // The order matters: the menus list the latest visit first, so visiting 1, 2, 3 leaves 3 at
    // the front. Focus alone enters nothing; the sync message does.
    for (TRowId id : AIds) {
      Focus(id);
      tree->_PostSyncMsg(false);
    }
  }
  // Gives null for a plain QAction, so callers can tell entries that cannot carry a bag.
  static TDynPropsAction* Bagged(QAction* AItem) { return qobject_cast<TDynPropsAction*>(AItem); }
  /// The visible items of a menu (separators as "-" or their heading).
  static QList<TItem> Items(QMenu* AMenu) {
    QList<TItem> items;
    for (QAction* a : AMenu->actions()) {
      if (!a->isVisible()) continue;
      TItem item{a->isSeparator() && a->text().isEmpty() ? QStringLiteral("-") : a->text(), 0, {}};
      // The bag is tested for before it is read; entries without one keep type 0 and an empty
      // UniRID.
      if (TDynPropsAction* d = Bagged(a); d && d->DynPropsIfAny()) {
        item.QAType = d->GetDVV(QStringLiteral("QAType")).AsInteger();
        item.UniRID = d->GetDVV(QStringLiteral("UniRID")).AsString();
      }
      items << item;
    }
    return items;
  }
  /// The item of AMenu captioned ACaption after its accelerator prefix.
  static TDynPropsAction* ItemOf(QMenu* AMenu, const QString& ACaption) {
    // The prefix is four characters, "&", a letter and two spaces, so mid(4) turns "&A  Beta" into
    // "Beta". The plain comparison catches captions without a prefix, such as "Settings...". The
    // first match wins.
    for (QAction* a : AMenu->actions())
      if (a->text() == ACaption || a->text().mid(4) == ACaption) return Bagged(a);
    return nullptr;
  }
  /// The submenu of an item, filled as it is when it opens.
  static QMenu* Open(QAction* AItem) {
    QMenu* sub = AItem ? AItem->menu() : nullptr;
    // The menus fill themselves on this signal, so emitting it gives their content without showing
    // a popup. A missing item or submenu yields null.
    if (sub) emit sub->aboutToShow();
    return sub;
  }
  QStringList Rows(const QString& ASql) {
    QStringList rows;
    for (TSQLRower r : nb->Docbase()->GetRowSet(ASql)) rows << r.FVS(0);
    return rows;
  }
  QStringList Items() {
    // Reads the filed items from the table as "group:name". Rows with FN_QAGID 0 are the groups
    // themselves and are left out.
    return Rows(QStringLiteral("select FN_QAGID || ':' || FC_NAME from TB_QAITEM where FN_QAGID <> 0 "
                               "order by FN_QAGID, FF_SIBORD"));
  }
  // Noon, ADay days after 1 March 2024: At(1) is 2 March. Starting at midday leaves room to add a
  // fraction of a day without changing the date.
  static TDateTime At(int ADay) { return qvDateTimeHelper::EncodeDateTime(QDate(2024, 3, 1).addDays(ADay), 43200000); }

  RecordingPresenter boxes;
  QTemporaryDir dir;
  QString nbFile;
  std::unique_ptr<TTestNotebaseBM> nb;
  std::unique_ptr<TZorvikForm> form;
  std::unique_ptr<FakeEditorManager> editors;
  TKenTreeFrame* tree = nullptr;
  TKenTreeQA* qa = nullptr;
  TRowId alpha = 0, alpha1 = 0, alpha2 = 0, deep = 0, beta = 0, anchor = 0, gone = 0;
  TDateTime now = At(0);

 private:
  TRecentNode::TClock FPrevClock;
};

TEST_F(KenTreeQATest, AGroupWithoutItemsIsOfferedForFilingButNotListed) {
  // A row with FN_QAGID 0 is a group. Order 50 puts it before the built-in group, whose order is
  // 999999999.
  nb->Docbase()->Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAGID, FC_NAME, FF_SIBORD) values (0, 'Empty', 50)"));
  Focus(alpha);
  tree->UpdateActions();
  ASSERT_TRUE(qa->actSetOftenUsed->isEnabled());
  qa->actSetOftenUsed->trigger();  // into the built-in group
  qa->PrepOftenUsedMenu();
  const QList<TItem> top = Items(qa->ppmOftenUsed);
  // The four are the built-in group, a separator, the summary menu and the anchor menu; "Empty" is
  // absent because nothing is filed in it.
  ASSERT_EQ(top.size(), 4) << ::testing::PrintToString(top);  // no "Settings..." without the dialog
  EXPECT_EQ(top[0], (TItem{QStringLiteral("&A  UnGrouped"), qatGroup, {}}));
  EXPECT_EQ(top[1].Caption, QStringLiteral("-"));
  EXPECT_EQ(top[2].QAType, qatSmryMenu);
  EXPECT_EQ(top[3].QAType, qatAnchMenu);
  EXPECT_EQ(Items(Open(ItemOf(qa->ppmOftenUsed, QStringLiteral("UnGrouped")))),
            QList<TItem>{(TItem{QStringLiteral("&A  Alpha"), qatItem, Uri(alpha)})});

  // The filing submenu, unlike the menu above, must offer "Empty" too, or a new group could never
  // get its first item.
  emit qa->smiSetOftenUsed->aboutToShow();
  QStringList groups;
  for (QAction* a : qa->smiSetOftenUsed->actions())
    if (TDynPropsAction* d = Bagged(a); d && d->DynPropsIfAny())
      groups << a->text() + u'=' + d->GetDVV(QStringLiteral("QAGrupuId")).AsString();
  EXPECT_EQ(groups.size(), 2);
  // Just the start is compared, because the id after "=" is assigned by the database; the built-in
  // group has the fixed id -1.
  EXPECT_TRUE(groups[0].startsWith(QStringLiteral("&A  Empty="))) << groups[0].toStdString();
  EXPECT_EQ(groups[1], QStringLiteral("&B  UnGrouped=-1"));
  EXPECT_EQ(qa->smiSetOftenUsed->actions().last(), qa->tbiNewGroup);
  EXPECT_EQ(qa->edtNewGroup->placeholderText(), QStringLiteral("<New Group>"));

  // Items of the file-system kinds, and the bin, are never filed.
  for (const QModelIndex& n : {tree->ThisComputerNode(), tree->RecyBinNode(), Node(gone)}) {
    TNavFrame::FocusTreeNode(tree->DocTree(), n);
    tree->UpdateActions();
    EXPECT_FALSE(qa->actSetOftenUsed->isEnabled()) << n.data().toString().toStdString();
  }
}

TEST_F(KenTreeQATest, FilingIntoTwoGroupsThenDeleteItemRemovesBoth) {
  nb->Docbase()->Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAGID, FC_NAME, FF_SIBORD) values (0, 'Work', 50)"));
  // A title with quotes, longer than a name may be, is cut and bound as it is.
  const QString title = QStringLiteral("O'Neil's \"notes\"; drop table TB_QAITEM --");
  // This changes the stored title; the branch is reloaded next so that the tree's record, from
  // which the item is named, has it too.
  nb->UpdateNodeFV(alpha1, QStringLiteral("FC_TITLE"), title);
  tree->ReloadBranch(Node(alpha));
  Focus(alpha);
  qa->actSetOftenUsed->trigger();
  Focus(alpha1);
  qa->actSetOftenUsed->trigger();
  emit qa->smiSetOftenUsed->aboutToShow();
  ItemOf(qa->smiSetOftenUsed, QStringLiteral("Work"))->trigger();
  // Filing again moves the item to the end of its group.
  Focus(alpha);
  qa->actSetOftenUsed->trigger();
  // 29 characters plus three dots make 32. The title has 41, so it is cut after "drop table " and
  // the quotes before that point must survive unchanged.
  const QString cut = title.left(29) + QStringLiteral("...");
  // Group -1 sorts before "Work", which has id 1. Alpha was filed first but stands second, since
  // its second filing moved it behind Alpha 1.
  EXPECT_EQ(Items(), (QStringList{QStringLiteral("-1:") + cut, QStringLiteral("-1:Alpha"), QStringLiteral("1:") + cut}))
      << Items().join(u'|').toStdString();

  // "Delete Item" on the node's item in either group removes it from both.
  qa->PrepOftenUsedMenu();
  QMenu* work = Open(ItemOf(qa->ppmOftenUsed, QStringLiteral("Work")));
  ASSERT_NE(work, nullptr);
  TDynPropsAction* item = Bagged(work->actions().value(0));
  ASSERT_NE(item, nullptr);
  QMenu* mngr = Open(item);
  // The management entry is found by object name, as its caption does not identify it to the code.
  QAction* del = mngr->findChild<QAction*>(QStringLiteral("tbiDelPrtQai"));
  ASSERT_NE(del, nullptr);
  EXPECT_TRUE(del->isVisible());
  // Its ancestors follow: the node, then its parent.
  const QList<TItem> mngrItems = Items(mngr);
  ASSERT_GE(mngrItems.size(), 4);
  EXPECT_EQ(mngrItems[1].Caption, QStringLiteral("Go to Ancestor"));
  EXPECT_EQ(mngrItems[2].UniRID, Uri(alpha1));
  // The number is the distance from the node: -1 is its parent.
  EXPECT_EQ(mngrItems[3], (TItem{QStringLiteral("-1 Alpha"), qatAncestor, Uri(alpha)}));
  // The item was opened from "Work", yet its row in the built-in group goes as well, because
  // removal goes by the node and not by the single row.
  del->trigger();
  EXPECT_EQ(Items(), QStringList{QStringLiteral("-1:Alpha")});
}

TEST_F(KenTreeQATest, ANewGroupNeedsAFreshNonBlankName) {
  // The focused node is what a newly accepted group receives as its first item.
  Focus(beta);
  emit qa->smiSetOftenUsed->aboutToShow();
  // Empty, blank after trimming, and already taken by the built-in group: each is refused with
  // exactly one beep, so the beeps are cleared in every round.
  for (const QString& refused : {QString(), QStringLiteral("   "), QStringLiteral("UnGrouped")}) {
    boxes.beeps.clear();
    EXPECT_FALSE(qa->NewGroupAccept(refused)) << refused.toStdString();
    EXPECT_EQ(boxes.beeps.size(), 1u);
  }
  // Accepted trimmed, after the other groups but the built-in one, with the node in it.
  EXPECT_TRUE(qa->NewGroupAccept(QStringLiteral("  Tom's  ")));
  EXPECT_TRUE(qa->NewGroupAccept(QStringLiteral("Later")));
  // New groups are spaced 100 apart, at 100 and then 200. The 999999999 of the built-in group is
  // not taken as the last position, which keeps that group at the end.
  EXPECT_EQ(Rows(QStringLiteral("select FC_NAME || '@' || FF_SIBORD from TB_QAITEM where FN_QAGID = 0 "
                                "order by FF_SIBORD")),
            (QStringList{QStringLiteral("Tom's@100.0"), QStringLiteral("Later@200.0"),
                         QStringLiteral("UnGrouped@999999999.0")}));
  EXPECT_EQ(Rows(QStringLiteral("select g.FC_NAME || ':' || i.FC_NAME from TB_QAITEM i join TB_QAITEM g "
                                "on g.FN_QAIID = i.FN_QAGID order by i.FN_QAIID")),
            (QStringList{QStringLiteral("Tom's:Beta"), QStringLiteral("Later:Beta")}));

  // Typed into the edit: a taken name stays, selected; a new one closes the menu.
  boxes.beeps.clear();
  qa->edtNewGroup->setText(QStringLiteral("Later"));
  // Goes through the edit's own key handling, where the calls above used NewGroupAccept directly.
  QTest::keyClick(qa->edtNewGroup, Qt::Key_Return);
  EXPECT_EQ(boxes.beeps.size(), 1u);
  EXPECT_EQ(qa->edtNewGroup->selectedText(), QStringLiteral("Later"));
  qa->edtNewGroup->setText(QStringLiteral("Third"));
  QTest::keyClick(qa->edtNewGroup, Qt::Key_Return);
  EXPECT_TRUE(qa->edtNewGroup->text().isEmpty());
  // Tom's, Later, Third and UnGrouped; the refused second "Later" added no row.
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from TB_QAITEM where FN_QAGID = 0")), QStringList{QStringLiteral("4")});
}

TEST_F(KenTreeQATest, AFailedFilingLeavesTheRowsAsTheyWere) {
  // Beta is filed; then renamed like Alpha's item, its new item collides with Alpha's
  // name in the group: the removal of its old item is undone as well.
  Focus(alpha);
  qa->actSetOftenUsed->trigger();
  Focus(beta);
  qa->actSetOftenUsed->trigger();
  TKenNodeRec* rec = tree->KenNode(Node(beta));
  // Changes the tree's record in memory only. The item filed earlier keeps the name "Beta", which
  // shows below whether its removal was rolled back.
  rec->FTitle = QStringLiteral("Alpha");
  EXPECT_FALSE(MessageOf([&] { qa->_AddOffenUsedItem(*rec, TKenTreeQA::kUnGroupedId); }).isEmpty());
  EXPECT_EQ(Items(), (QStringList{QStringLiteral("-1:Alpha"), QStringLiteral("-1:Beta")}));
  // The failed call must also end its transaction, or later writes would run inside it.
  EXPECT_FALSE(nb->Docbase()->TransactionActive());
}

TEST_F(KenTreeQATest, ChangeParentOffersNeitherTheParentNorTheBranchAndMovesUnderTheChoice) {
  // Newest first this gives Alpha 2, Gone, Beta, Deep, Alpha 1, Alpha. Removing the focused node,
  // the bin, the branch and the parent leaves Beta and Alpha 1, in that order.
  Visit({alpha, alpha1, deep, beta, gone, alpha2});
  tree->UpdateActions();
  emit qa->smiChgPrt->aboutToShow();
  // Alpha 2 is the focused node; Deep is in its branch, Alpha its parent, Gone in the bin.
  EXPECT_EQ(Items(qa->smiChgPrt),
            (QList<TItem>{{QStringLiteral("Change Parent"), 0, {}},
                          {QStringLiteral("&A  Beta"), qatChgPrt, Uri(beta)},
                          {QStringLiteral("&B  Alpha 1"), qatChgPrt, Uri(alpha1)}}));
  ItemOf(qa->smiChgPrt, QStringLiteral("Alpha 1"))->trigger();
  const QModelIndex moved = tree->DocTree()->currentIndex();
  EXPECT_EQ(moved.data().toString(), QStringLiteral("Alpha 2"));
  EXPECT_EQ(moved.parent().data().toString(), QStringLiteral("Alpha 1"));
  // Reads the parent from the database, since the tree alone could show a move that was never
  // stored.
  EXPECT_EQ(nb->LoadNodeFV(alpha2, QStringLiteral("FN_PNODEID"), true).AsInt64(), alpha1);
  EXPECT_TRUE(boxes.boxes.empty());

  // A top-level node has no parent to leave out; a list with nothing to offer says so.
  TNavFrame::FocusTreeNode(tree->DocTree(), tree->TempBinNode());
  emit qa->smiChgPrt->aboutToShow();
  // The heading plus five nodes: of the six visited, just Gone is left out, being in the bin.
  EXPECT_EQ(Items(qa->smiChgPrt).size(), 6) << ::testing::PrintToString(Items(qa->smiChgPrt));
  // Reopening starts with no visited nodes, and the Focus below adds none, so nothing can be
  // offered.
  tree->OpenNotebase();
  Focus(alpha);
  emit qa->smiChgPrt->aboutToShow();
  EXPECT_EQ(Items(qa->smiChgPrt), (QList<TItem>{{QStringLiteral("Change Parent"), 0, {}}, {QStringLiteral("<No Data>"), 0, {}}}));
}

TEST_F(KenTreeQATest, SummaryOpenedAndKenbaseAnchorsShowTheirNodesInTheTree) {
  // Alpha, visited last and still focused, stays in the list but is not offered in the menu.
  Visit({alpha1, beta, alpha});
  qa->PrepOftenUsedMenu();
  QMenu* smry = Open(ItemOf(qa->ppmOftenUsed, QStringLiteral("Summary opened")));
  EXPECT_EQ(Items(smry), (QList<TItem>{{QStringLiteral("&A  Beta"), qatSmryItem, Uri(beta)},
                                       {QStringLiteral("&B  Alpha 1"), qatSmryItem, Uri(alpha1)}}));
  QMenu* anch = Open(ItemOf(qa->ppmOftenUsed, QStringLiteral("Kenbase Anchor")));
  EXPECT_EQ(Items(anch), QList<TItem>{(TItem{QStringLiteral("&A  Kb"), qatAnchor, Uri(anchor)})});
  // A click shows the node in the tree (through AM_GoToRow).
  Bagged(smry->actions().value(1))->trigger();
  // The click only posts a message; the tree moves once the event loop has run.
  QCoreApplication::processEvents();
  EXPECT_EQ(tree->DocTree()->currentIndex().data().toString(), QStringLiteral("Alpha 1"));
  // "Delete Item" drops the entry from the list.
  Focus(alpha);
  Open(Bagged(Open(ItemOf(qa->ppmOftenUsed, QStringLiteral("Summary opened")))->actions().value(0)))
      ->findChild<QAction*>(QStringLiteral("tbiDelPrtQai"))
      ->trigger();
  // Three nodes were visited and Beta's entry is gone, leaving Alpha 1 and Alpha.
  EXPECT_EQ(tree->SmryOpReList().size(), 2);
  // The "#" closes the row id, so that looking for row 5 would not match an entry of row 50.
  EXPECT_FALSE(tree->SmryOpReList().join(u'|').contains(Uri(beta) + u'#'));

  // "Settings..." is there once the dialog is, and opens it.
  int shown = 0;
  tlShellModules::Modules().ShowQAMaintForm = [&shown](QWidget*) { ++shown; };
  // The menu has to be prepared again for the newly set module entry to show.
  qa->PrepOftenUsedMenu();
  TDynPropsAction* settings = ItemOf(qa->ppmOftenUsed, QStringLiteral("Settings..."));
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  settings->trigger();
  EXPECT_EQ(shown, 1);
}

TEST_F(KenTreeQATest, BodyOpenedGroupsTheDocumentsByDayNewestFirst) {
  qa->PrepMruNodeMenu();
  EXPECT_EQ(Items(qa->ppmMruNode), (QList<TItem>{TItem{QStringLiteral("<No Data>"), 0, {}}}));
  tree->OpenNode(Node(alpha1), false, false);
  now = At(1);
  tree->OpenNode(Node(beta), false, false);
  // Later than Beta's opening but still on 2 March, so both share one day and Alpha comes first.
  now = At(1) + 0.01;
  tree->OpenNode(Node(alpha), false, false);
  qa->PrepMruNodeMenu();
  const QList<QAction*> days = qa->ppmMruNode->actions();
  ASSERT_EQ(days.size(), 2);
  EXPECT_EQ(days[0]->text(), QStringLiteral("2024-03-02"));
  EXPECT_EQ(days[1]->text(), QStringLiteral("2024-03-01"));
  EXPECT_TRUE(days[0]->font().bold());
  EXPECT_EQ(Items(Open(days[0])), (QList<TItem>{{QStringLiteral("&A  Alpha"), qatRecent, Uri(alpha)},
                                                {QStringLiteral("&B  Beta"), qatRecent, Uri(beta)}}));
  // Read without the opening signal: a day's items are already in place once the menu is prepared.
  EXPECT_EQ(Items(days[1]->menu()), QList<TItem>{(TItem{QStringLiteral("&A  Alpha 1"), qatRecent, Uri(alpha1)})});

  // A click opens the document, focused; "Delete Item" forgets it.
  Focus(beta);
  days[1]->menu()->actions().value(0)->trigger();
  EXPECT_EQ(tree->DocTree()->currentIndex().data().toString(), QStringLiteral("Alpha 1"));
  EXPECT_EQ(editors->active.data(), editors->sheets.back().data());
  Open(days[1]->menu()->actions().value(0))->findChild<QAction*>(QStringLiteral("tbiDelPrtQai"))->trigger();
  qa->PrepMruNodeMenu();
  // 1 March held Alpha 1 alone, so without that entry one day remains, with Alpha and Beta.
  EXPECT_EQ(qa->ppmMruNode->actions().size(), 1);
}

TEST_F(KenTreeQATest, MissingNodesBeepAndUnknownItemsAreRefused) {
  // Node 9999 does not exist in the notebase; the item is still listed, and the missing node is
  // noticed on the click.
  nb->Docbase()->Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAGID, FC_NAME, FG_REFDBGUID, FN_REFNODEID, "
                                         "FF_SIBORD) values (-1, 'Lost', ?, 9999, 0)"),
                          {}, {qvTypes::ToString(nb->DBGuid())});
  qa->PrepOftenUsedMenu();
  QAction* lost = Open(ItemOf(qa->ppmOftenUsed, QStringLiteral("UnGrouped")))->actions().value(0);
  EXPECT_EQ(MessageOf([&] { qa->QAItemClick(lost); }), QStringLiteral("EBeepException:VerifyBeep..."));
  TDynPropsAction odd;
  // A type the click handler has no branch for, so it must raise an error naming the value instead
  // of doing nothing.
  odd.SetDVV(QStringLiteral("QAType"), 6);
  EXPECT_EQ(MessageOf([&] { qa->QAItemClick(&odd); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: DVN_QATYPE = 6"));
  TDynPropsAction bare;
  EXPECT_EQ(MessageOf([&] { qa->tbiDelPrtQaiClick(&bare); }),
            QStringLiteral("EVerifyException:tbiDelPrtQaiClick: Called by mistake"));
  // With a UniRID the action passes the check that stopped the bare one, and the deletion now
  // fails on the unknown type.
  odd.SetDVV(QStringLiteral("UniRID"), Uri(alpha));
  EXPECT_EQ(MessageOf([&] { qa->tbiDelPrtQaiClick(&odd); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: qat=6"));
}

}  // namespace
