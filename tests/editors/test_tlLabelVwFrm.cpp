// The label viewer, offscreen, on a notebase with two label groups and five labels: the
// owner's label text, opening and saving, the single-select group, stored ids of deleted
// or foreign labels, the chip layout, the menu's moves and two viewers on one owner.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "LabelTestUtil.h"
#include "TestUtil.h"
#include "system/qvSmpSglt.h"
#include "tlLabelMaintFm.h"
#include "tlLabelVwFrm.h"

namespace {

class LabelViewerTest : public LabelNotebaseTest {
 protected:
  void SetUp() override {
    LabelNotebaseTest::SetUp();
    window.resize(400, 300);
    auto* lay = new QVBoxLayout(&window);
    viewer = new TLabelViewer(&window);
    lay->addWidget(viewer);
    window.show();
  }
  void TearDown() override {
    delete viewer;
    LabelNotebaseTest::TearDown();
  }
  // The chips' label ids, in display order.
  static QList<std::int64_t> Ids(const TLabelViewer& AViewer) {
    QList<std::int64_t> ids;
    for (int i = 0; i < AViewer.Labels().size(); ++i) ids << AViewer.LabelAt(i)->LabelId;
    return ids;
  }
  void Open() { viewer->OpenKenLabel(ntDocRvf, owner); }

  QWidget window;
  TLabelViewer* viewer = nullptr;
};

}  // namespace

TEST(LabelIdListTest, ParseFormatAndMerge) {
  using namespace tlLabelMaintFm;
  const struct {
    const char* text;
    QList<std::int64_t> ids;
    const char* formatted;
  } cases[] = {
      {";12;7;30;", {12, 7, 30}, ";12;7;30;"},
      {";", {}, ""},
      {"", {}, ""},
      {"12,7", {12, 7}, ";12;7;"},
      // Items that are not integers (a received notebase) are left out.
      {";12;7) or (1=1;x;30;", {12, 30}, ";12;30;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIdList(QString::fromUtf8(c.text)), c.ids) << c.text;
    EXPECT_EQ(FormatIdList(ParseIdList(QString::fromUtf8(c.text))), QString::fromUtf8(c.formatted)) << c.text;
  }
  // The old order first, then what only the new list has.
  EXPECT_EQ(MergeIdLists(QStringLiteral(";1;2;3;"), QStringLiteral(";3;4;1;")), QStringLiteral(";1;3;4;"));
  EXPECT_EQ(MergeIdLists(QStringLiteral(";1;2;"), QString()), QString());
}

TEST_F(LabelViewerTest, OpensTheStoredOrderAndSavesOnlyAChange) {
  StoreLabels(QStringLiteral(";22;11;"));
  QStringList log;
  TRecordingLabelView other(QStringLiteral("CmntESFrmLblVw"), log);
  viewer->RegMsgTarget(QStringLiteral("NodeEdtrLblVw"));
  Open();
  EXPECT_EQ(Ids(*viewer), (QList<std::int64_t>{kHome, kRed}));
  EXPECT_EQ(viewer->LabelAt(0)->CheckState(), csCheckedNormal);
  QString names;
  EXPECT_EQ(viewer->GetSelLabels(&names), QStringLiteral(";22;11;"));
  EXPECT_EQ(names, QStringLiteral(";Home;Red;"));

  // Unchanged: nothing is written and nobody is told.
  db->Execute2(QStringLiteral("create temp table T_WRITES (n)"));
  db->Execute2(QStringLiteral("create temp trigger TR_W after update on TB_COMMENT begin "
                              "insert into T_WRITES values (1); end"));
  EXPECT_FALSE(viewer->SaveKenLabel());
  QCoreApplication::processEvents();
  EXPECT_EQ(db->QueryValue(QStringLiteral("select count(*) from T_WRITES")).AsInt64(), 0);
  EXPECT_TRUE(log.isEmpty());

  // Re-ordered: the new order is written and the other view told.
  viewer->PrepareMenu(viewer->LabelAt(1));
  EXPECT_FALSE(viewer->actGoUp->isEnabled() && viewer->actGoDown->isEnabled());
  EXPECT_TRUE(viewer->actGoTop->isEnabled());
  EXPECT_FALSE(viewer->actGoBottom->isEnabled());
  viewer->MoveLabel(nmFirst);
  EXPECT_EQ(StoredLabels(), QStringLiteral(";22;11;"));  // moves stay in memory
  EXPECT_TRUE(viewer->SaveKenLabel());
  QCoreApplication::processEvents();
  EXPECT_EQ(StoredLabels(), QStringLiteral(";11;22;"));
  EXPECT_EQ(log, QStringList{QStringLiteral("CmntESFrmLblVw listchanged ;11;22; NodeEdtrLblVw")});

  // An unticked chip stays until the viewer reopens and is left out of the next save.
  viewer->LabelAt(0)->SetCheckState(csUncheckedNormal);
  EXPECT_TRUE(viewer->SaveKenLabel());
  EXPECT_EQ(StoredLabels(), QStringLiteral(";22;"));
  EXPECT_EQ(viewer->Labels().size(), 2);
  viewer->ReOpenKenLabel(false);
  EXPECT_EQ(Ids(*viewer), QList<std::int64_t>{kHome});
}

TEST_F(LabelViewerTest, AnOwnerWithoutACommentGetsOneOnItsFirstSave) {
  Open();
  EXPECT_EQ(viewer->CmntId(), 0);
  EXPECT_TRUE(viewer->Labels().isEmpty());
  SendSelected(viewer, false, kWork);
  QCoreApplication::processEvents();
  EXPECT_EQ(Ids(*viewer), QList<std::int64_t>{kWork});
  EXPECT_EQ(viewer->LabelAt(0)->SibOrd, 100.0);
  SendSelected(viewer, false, kTravel);
  QCoreApplication::processEvents();
  EXPECT_EQ(viewer->LabelAt(1)->SibOrd, 200.0);
  EXPECT_TRUE(viewer->SaveKenLabel());
  EXPECT_NE(viewer->CmntId(), 0);
  EXPECT_EQ(StoredLabels(), QStringLiteral(";21;23;"));
  // Picking a shown label again unticks it.
  SendSelected(viewer, false, kWork);
  QCoreApplication::processEvents();
  EXPECT_EQ(viewer->GetSelLabels(), QStringLiteral(";23;"));
}

TEST_F(LabelViewerTest, ASecondLabelOfASingleSelectGroupReplacesTheFirstInPlace) {
  StoreLabels(QStringLiteral(";21;11;22;"));
  Open();
  SendSelected(viewer, false, kGreen);
  QCoreApplication::processEvents();
  EXPECT_EQ(Ids(*viewer), (QList<std::int64_t>{kWork, kGreen, kHome}));
  // A group that is not single-select takes a second label beside the first.
  SendSelected(viewer, false, kTravel);
  QCoreApplication::processEvents();
  EXPECT_EQ(Ids(*viewer), (QList<std::int64_t>{kWork, kGreen, kHome, kTravel}));
  viewer->SaveKenLabel();
  EXPECT_EQ(StoredLabels(), QStringLiteral(";21;12;22;23;"));
}

TEST_F(LabelViewerTest, StoredIdsOfDeletedOrForeignLabelsOpenWithoutChipsAndTheNextSaveDropsThem) {
  const struct {
    const char* stored;
    const char* saved;
  } cases[] = {
      {";21;99;22;", ";21;22;"},  // 99 was deleted
      // A text from a received notebase: only its integer items count.
      {";21;0) or (1=1;22;", ";21;22;"},
      {";abc;", ""},
  };
  for (const auto& c : cases) {
    StoreLabels(QString::fromUtf8(c.stored));
    viewer->CloseKenLabel();
    Open();
    EXPECT_EQ(viewer->GetSelLabels(), QString::fromUtf8(c.saved)) << c.stored;
    EXPECT_TRUE(viewer->Modified()) << c.stored;
    viewer->SaveKenLabel();
    EXPECT_EQ(StoredLabels(), QString::fromUtf8(c.saved)) << c.stored;
  }
}

TEST_F(LabelViewerTest, ReadOnlyDisablesTheChipsAndAPickOnlyBeeps) {
  StoreLabels(QStringLiteral(";21;"));
  Open();
  viewer->SetReadOnly(true);
  EXPECT_TRUE(viewer->GetReadOnly());
  EXPECT_EQ(viewer->LabelAt(0)->CheckState(), csCheckedDisabled);
  SendSelected(viewer, false, kHome);
  QCoreApplication::processEvents();
  EXPECT_EQ(presenter.beeps, std::vector<unsigned>{MB_ICONWARNING});
  EXPECT_EQ(viewer->Labels().size(), 1);
  viewer->PrepareMenu(viewer->LabelAt(0));
  for (QAction* a : {viewer->actManage, viewer->actDefaultSort, viewer->actSortByCaption, viewer->actGoTop,
                     viewer->actGoBottom, viewer->actEdit})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  viewer->SetReadOnly(false);
  EXPECT_EQ(viewer->LabelAt(0)->CheckState(), csCheckedNormal);
  // A viewer without owner is read-only whatever the host says.
  viewer->CloseKenLabel();
  EXPECT_TRUE(viewer->GetReadOnly());
  EXPECT_EQ(MessageOf([&] { viewer->OpenKenLabel(ntDocRvf, TUniRowId()); }).contains(QStringLiteral("AOwnerUri isnil")),
            true);
}

TEST_F(LabelViewerTest, PackedChipsFlowInRowsAndUnpackedStandOnePerRow) {
  StoreLabels(QStringLiteral(";11;21;22;23;"));
  Open();
  viewer->ReCalcLabelsLayout();
  // Packed in a wide viewer: one row, each chip 4 pixels after the last.
  int right = 0;
  for (int i = 0; i < viewer->Labels().size(); ++i) {
    const TKenLabel* chip = viewer->LabelAt(i);
    EXPECT_EQ(chip->y(), 4);
    EXPECT_EQ(chip->x(), right + 4);
    right = chip->x() + chip->width();
  }
  viewer->SetPackedLayout(false);
  viewer->ReCalcLabelsLayout();
  int top = 4;
  for (int i = 0; i < viewer->Labels().size(); ++i) {
    const TKenLabel* chip = viewer->LabelAt(i);
    EXPECT_EQ(chip->x(), 4);
    EXPECT_EQ(chip->y(), top);
    top += chip->height() + 4;
  }
  // The idle pass lays out once the stamp has waited 100 ms.
  viewer->SetPackedLayout(true);
  EXPECT_FALSE(viewer->IdleHandler(1'000'000));
  EXPECT_FALSE(viewer->IdleHandler(1'000'050));
  EXPECT_TRUE(viewer->IdleHandler(1'000'100));
  EXPECT_EQ(viewer->LabelAt(3)->y(), 4);
}

TEST_F(LabelViewerTest, SortsByLibraryOrderOrByCaption) {
  StoreLabels(QStringLiteral(";23;11;21;22;"));  // Travel, Red, Work, Home
  Open();
  viewer->PrepareMenu(viewer->scrbLabels);
  EXPECT_FALSE(viewer->actGoTop->isEnabled());  // not on a chip
  viewer->DefaultSort();
  EXPECT_EQ(Ids(*viewer), (QList<std::int64_t>{kRed, kWork, kHome, kTravel}));
  viewer->SortByCaption();
  EXPECT_EQ(Ids(*viewer), (QList<std::int64_t>{kHome, kRed, kTravel, kWork}));
  viewer->SaveKenLabel();
  EXPECT_EQ(StoredLabels(), QStringLiteral(";22;11;23;21;"));
}

TEST_F(LabelViewerTest, ASaveInOneViewerReloadsTheOtherOnTheSameOwner) {
  StoreLabels(QStringLiteral(";21;"));
  viewer->RegMsgTarget(QStringLiteral("NodeEdtrLblVw"));
  TLabelViewer second(&window);
  second.RegMsgTarget(QStringLiteral("CmntESFrmLblVw"));
  Open();
  second.OpenKenLabel(ntDocRvf, owner);
  TLabelViewer elsewhere(&window);  // another owner: left alone
  elsewhere.RegMsgTarget(QStringLiteral("QikFileLblVw"));
  const TRowId otherNode = gNotebaseBM->NewKenNode(0, QStringLiteral("Other"), 200, ntDocRvf, {});
  elsewhere.OpenKenLabel(ntDocRvf, TUniRowId::ValueOf(gNotebaseBM->DBGuid(), otherNode, QStringLiteral("Other")));
  SendSelected(&elsewhere, false, kTravel);
  QCoreApplication::processEvents();

  SendSelected(viewer, false, kHome);
  QCoreApplication::processEvents();
  EXPECT_TRUE(viewer->SaveKenLabel());
  QCoreApplication::processEvents();
  EXPECT_EQ(Ids(second), (QList<std::int64_t>{kWork, kHome}));
  EXPECT_EQ(elsewhere.GetSelLabels(), QStringLiteral(";23;"));  // not reopened: its pick stays
}

TEST_F(LabelViewerTest, TheLibraryPicksLabelsThatJoinTheShownOnesInTheirOrder) {
  StoreLabels(QStringLiteral(";22;21;"));
  Open();
  viewer->PrepareMenu(viewer->scrbLabels);
  ASSERT_TRUE(viewer->actManage->isEnabled());
  // In the library: Home unticked, Travel ticked, OK.
  QString opened;
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TLabelMaintForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    opened = form->AxCheckedLabels();
    EXPECT_EQ(form->FormRec().WorkMode, omBoth);
    form->AxCheckedLabels(QStringLiteral(";23;21;"));
    form->btnOK->click();
  });
  viewer->ManageLibrary();
  EXPECT_EQ(opened, QStringLiteral(";21;22;"));
  EXPECT_EQ(Ids(*viewer), (QList<std::int64_t>{kWork, kTravel}));
  EXPECT_EQ(StoredLabels(), QStringLiteral(";21;23;"));

  // Cancelled: nothing is saved, the viewer shows the library's labels afresh.
  QTimer::singleShot(0, [&] { QApplication::activeModalWidget()->findChild<QPushButton*>("btnCancel")->click(); });
  viewer->ManageLibrary();
  EXPECT_EQ(StoredLabels(), QStringLiteral(";21;23;"));
  EXPECT_EQ(Ids(*viewer), (QList<std::int64_t>{kWork, kTravel}));
}

TEST_F(LabelViewerTest, DestroyingSavesUnlessTheProgramLeavesWithoutSaving) {
  StoreLabels(QStringLiteral(";21;"));
  for (const bool leave : {true, false}) {
    auto* v = new TLabelViewer(&window);
    v->OpenKenLabel(ntDocRvf, owner);
    SendSelected(v, false, kHome);
    QCoreApplication::processEvents();
    qvSmpSglt::gQuorvExitCode = leave ? qvSmpSglt::ecForceExit : qvSmpSglt::ecRunning;
    delete v;
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    EXPECT_EQ(StoredLabels(), leave ? QStringLiteral(";21;") : QStringLiteral(";21;22;")) << leave;
  }
}

// A first save whose update fails rolls its new comment row back, and the viewer keeps
// no id of it: that id goes to the next row made, here another owner's, which the retry
// must not write.
TEST_F(LabelViewerTest, AFailedFirstSaveKeepsNoIdOfTheRolledBackCommentRow) {
  Open();
  SendSelected(viewer, false, kWork);
  QCoreApplication::processEvents();
  db->Execute2(QStringLiteral("create temp trigger TR_REFUSE before update of FC_LABEL on TB_COMMENT begin "
                              "select raise(abort, 'refused'); end"));
  EXPECT_TRUE(MessageOf([&] { viewer->SaveKenLabel(); }).contains(QStringLiteral("refused")));
  EXPECT_EQ(viewer->CmntId(), 0);
  db->Execute2(QStringLiteral("drop trigger TR_REFUSE"));
  const TRowId otherNode = gNotebaseBM->NewKenNode(0, QStringLiteral("Other"), 200, ntDocRvf, {});
  const std::int64_t otherCmnt = gNotebaseBM->PrepCmntRecForOwner(
      ntDocRvf, TUniRowId::ValueOf(gNotebaseBM->DBGuid(), otherNode, QStringLiteral("Other")), true);
  db->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=';23;' where FN_CMNTID=?"), {}, {otherCmnt});

  EXPECT_TRUE(viewer->SaveKenLabel());
  EXPECT_EQ(StoredLabels(), QStringLiteral(";21;"));
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FC_LABEL from TB_COMMENT where FN_CMNTID=?"), {}, true, {otherCmnt})
                .AsString(),
            QStringLiteral(";23;"));
  EXPECT_NE(viewer->CmntId(), otherCmnt);
}

// "Select None" and OK in the library is a choice of no labels, not "keep the chips".
TEST_F(LabelViewerTest, NoLabelsChosenInTheLibraryClearsTheOwnersLabels) {
  StoreLabels(QStringLiteral(";21;"));
  Open();
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TLabelMaintForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->btnSelectNone->click();
    form->btnOK->click();
  });
  viewer->ManageLibrary();
  EXPECT_EQ(StoredLabels(), QString());
  EXPECT_TRUE(viewer->Labels().isEmpty());
}

// A read-only viewer writes nothing: not on a library change, not when destroyed, even
// where the stored text holds an id it would drop. A lone ";" (no labels) is not
// rewritten by a save that changed nothing.
TEST_F(LabelViewerTest, AReadOnlyViewerNeverWritesAndALoneSemicolonStays) {
  StoreLabels(QStringLiteral(";21;99;"));  // 99 was deleted
  viewer->RegMsgTarget(QStringLiteral("NodeEdtrLblVw"));
  Open();
  viewer->SetReadOnly(true);
  TUtilBM::NotifyLabelAltered(amEdit, QStringLiteral(";21;"));
  QCoreApplication::processEvents();
  EXPECT_EQ(StoredLabels(), QStringLiteral(";21;99;"));
  ASSERT_EQ(viewer->Labels().size(), 1);  // reopened, still read-only
  EXPECT_EQ(viewer->LabelAt(0)->CheckState(), csCheckedDisabled);
  delete viewer;
  viewer = nullptr;
  EXPECT_EQ(StoredLabels(), QStringLiteral(";21;99;"));

  StoreLabels(QStringLiteral(";"));
  viewer = new TLabelViewer(&window);
  Open();
  EXPECT_FALSE(viewer->Modified());
  EXPECT_FALSE(viewer->SaveKenLabel());
  EXPECT_EQ(StoredLabels(), QStringLiteral(";"));
}
