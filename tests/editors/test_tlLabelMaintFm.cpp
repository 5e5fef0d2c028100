// The label library, offscreen, on a notebase with two label groups and five labels, with
// a fake label designer: columns, ticks and their buttons, the modes, deleting (and the
// built-in group that may not go), moving labels between groups, and open viewers
// following deletions.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QScrollArea>

#include "LabelTestUtil.h"
#include "TestUtil.h"
#include "tlLabelMaintFm.h"
#include "tlLabelVwFrm.h"
#include "ui/qvDynProps.h"
#include "ui/qvKenLabel.h"
#include "ui/qvLabelGroup.h"

namespace {

// Drives the label library form directly, without a user: each test opens it through Open, points
// it at a chip, a group or the background with PrepareMenu, then calls the action method that
// works on that target. Results are checked in three places: the form's chips and groups, the rows
// of TB_KENLABEL, and the messages other label views receive. Those messages arrive through the
// event loop, so processEvents comes before the log is read. Message boxes take their replies from
// presenter.answers, which is set before the action that asks.
class LabelLibraryTest : public LabelNotebaseTest {
 protected:
  // The form goes first, while the notebase it works on still exists. The designer hook is global
  // and its lambda holds this fixture's pointer, so it is cleared before the fixture dies;
  // otherwise a later test could call into a destroyed object.
  void TearDown() override {
    form.reset();
    tlLabelMaintFm::LabelDesigner() = nullptr;
    LabelNotebaseTest::TearDown();
  }
  // The form gets the address of rec, so rec is filled before Create, and AcceptOK later writes
  // its answer into the same record. On a second call the new form is built before reset destroys
  // the old one, so both exist for a moment.
  TLabelMaintForm& Open(TDataOperMode AMode, const QString& AList = {}) {
    rec.WorkMode = AMode;
    rec.LabelIdList = AList;
    form.reset(TQuorvForm::Create<TLabelMaintForm>(nullptr, &rec));
    return *form;
  }
  TKenLabel* Chip(std::int64_t AId) { return form->LabelById(AId); }
  // A designer that records its calls and, for a new label, inserts one.
  void InstallDesigner() {
    // Each call is logged as "IsLabel PrtId LabelId IsEditing", with flags as 0 or 1. Returning
    // true reports the dialog as accepted.
    tlLabelMaintFm::LabelDesigner() = [this](QWidget*, TLabelDesignerRec& ARec) {
      calls << QStringLiteral("%1 %2 %3 %4").arg(ARec.IsLabel).arg(ARec.PrtId).arg(ARec.LabelId).arg(ARec.IsEditing());
      // A LabelId of 0 asks for a new row. The inserted id goes back through ARec, which is how
      // the form learns what was made.
      if (ARec.LabelId == 0) ARec.LabelId = static_cast<std::int32_t>(TUtilBM::SmpAddLabel(ARec.PrtId, QStringLiteral("Fresh")));
      // An empty renameTo leaves the caption alone. The update writes to the row directly, so the
      // form shows the new caption only if it reads the row again.
      if (renameTo.size())
        db->Execute2(QStringLiteral("update TB_KENLABEL set FC_CAPTION=? where FN_LBLID=?"), {}, {renameTo, ARec.LabelId});
      return true;
    };
  }

  // Declared before form, so it is destroyed after it: the form holds a pointer to this record.
  TLabelMaintFormRec rec;
  std::unique_ptr<TLabelMaintForm> form;
  QStringList calls;
  QString renameTo;
};

}  // namespace

TEST_F(LabelLibraryTest, ColumnsFollowTheWidthAndGroupsTheirOrder) {
  const struct {
    int width;
    int columns;
  } cases[] = {{0, 1}, {187, 1}, {188, 1}, {371, 1}, {372, 2}, {600, 3}, {1000, 5}};
  // The cases fit (width - 4) / 184 rounded down, with a minimum of 1: 371 gives 367 / 184 = 1,
  // 372 gives 368 / 184 = 2, and 0 still gives one column.
  for (const auto& c : cases) EXPECT_EQ(TLabelMaintForm::ColumnCount(c.width), c.columns) << c.width;

  Open(omBoth);
  ASSERT_EQ(form->Groups().size(), 3);  // Colours, Topics, then the built-in group
  EXPECT_EQ(form->Groups()[0]->GrpId, kColours);
  EXPECT_EQ(form->Groups()[2]->GrpId, -1);
  // The viewport has its real width only after the form is shown and its events have run, so the
  // layout is recalculated after that and the expected numbers are taken from the same width.
  form->resize(1000, 500);
  form->show();
  QCoreApplication::processEvents();
  form->ReCalcGroupLayout();
  const int client = form->srbGroups->viewport()->width();
  // Integer division, as pixels are whole. A client width of 1000 would give 5 columns of 996 / 5
  // = 199 pixels, so groups at x = 4, 203 and 402, each 195 wide. All three groups are expected in
  // the top row, which needs at least three columns.
  const int columnWidth = (client - 4) / TLabelMaintForm::ColumnCount(client);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(form->Groups()[i]->x(), columnWidth * i + 4);
    EXPECT_EQ(form->Groups()[i]->y(), 4);
    EXPECT_EQ(form->Groups()[i]->width(), columnWidth - 4);
  }
  // Chips stand one below the other under the group's header.
  const QList<TKenLabel*> topics = TLabelMaintForm::GroupLabels(form->Groups()[1]);
  ASSERT_EQ(topics.size(), 3);
  EXPECT_EQ(topics[0]->y(), form->Groups()[1]->HeaderHeight() + 4);
  EXPECT_EQ(topics[1]->y(), topics[0]->y() + topics[0]->height() + 4);
  // The group is exactly as high as its content: the bottom of its last chip plus the same 4 pixel
  // gap that separates the chips.
  EXPECT_EQ(form->Groups()[1]->height(), topics[2]->y() + topics[2]->height() + 4);
}

TEST_F(LabelLibraryTest, RevertRestoresTheOpeningTicksAndOKReturnsThem) {
  Open(omBoth, QStringLiteral(";21;11;"));
  EXPECT_FALSE(form->btnRevert->isHidden());
  EXPECT_FALSE(form->btnSelectNone->isHidden());
  EXPECT_EQ(form->AxCheckedLabels(), QStringLiteral(";11;21;"));  // library order
  Chip(kWork)->SetCheckState(csUncheckedNormal);
  Chip(kHome)->SetCheckState(csCheckedNormal);
  Chip(kGreen)->SetCheckState(csCheckedNormal);  // single-select: Red goes
  EXPECT_EQ(form->AxCheckedLabels(), QStringLiteral(";12;22;"));
  form->Revert();
  EXPECT_EQ(form->AxCheckedLabels(), QStringLiteral(";11;21;"));
  // With nothing ticked the list is an empty string, not a lone ";".
  form->SelectNone();
  EXPECT_EQ(form->AxCheckedLabels(), QString());
  // With an argument AxCheckedLabels sets the ticks instead of reading them. The record receives
  // them from AcceptOK.
  form->AxCheckedLabels(QStringLiteral(";23;"));
  form->AcceptOK();
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(rec.LabelIdList, QStringLiteral(";23;"));
}

TEST_F(LabelLibraryTest, EditModeHidesTheSelectionButtonsAndTheChecks) {
  Open(omEdit, QStringLiteral(";21;"));
  EXPECT_TRUE(form->btnRevert->isHidden());
  EXPECT_TRUE(form->btnSelectNone->isHidden());
  EXPECT_FALSE(Chip(kWork)->HasValidCheckImage());
  // OK in this mode must not write an empty list over the caller's, although no chip shows a
  // check.
  form->AcceptOK();
  EXPECT_EQ(rec.LabelIdList, QStringLiteral(";21;"));  // untouched
  // Selecting only: the library may not be changed.
  Open(omSelect);
  form->PrepareMenu(Chip(kWork));
  EXPECT_FALSE(form->actDelete->isEnabled());
  EXPECT_FALSE(form->actGoUp->isEnabled());
  EXPECT_TRUE(Chip(kWork)->HasValidCheckImage());
}

TEST_F(LabelLibraryTest, DeletingAGroupDeletesItsLabelsAndOpenViewersDropTheirChips) {
  // Labels from both groups, so that deleting Topics must take Work and Home from the viewer and
  // leave Red between them.
  StoreLabels(QStringLiteral(";21;11;22;"));
  QWidget host;
  TLabelViewer viewer(&host);
  viewer.RegMsgTarget(QStringLiteral("NodeEdtrLblVw"));
  viewer.OpenKenLabel(ntDocRvf, owner);
  QStringList log;
  TRecordingLabelView other(QStringLiteral("QikFileLblVw"), log);

  Open(omEdit);
  form->PrepareMenu(form->GroupById(kTopics));
  EXPECT_TRUE(form->actDelete->isEnabled());
  // Answering No must leave the rows in place. The menu target survives the refusal, so the second
  // DeleteItem needs no new PrepareMenu.
  presenter.answers = {IDNO};
  form->DeleteItem();
  EXPECT_TRUE(RowExists(kTopics));
  presenter.answers = {IDYES};
  form->DeleteItem();
  for (std::int64_t id : {kTopics, kWork, kHome, kTravel}) EXPECT_FALSE(RowExists(id)) << id;
  EXPECT_TRUE(RowExists(kRed));
  EXPECT_EQ(form->GroupById(kTopics), nullptr);
  QCoreApplication::processEvents();
  // One message covers the whole deletion and lists the label ids, without the id of the group.
  EXPECT_EQ(log, QStringList{QStringLiteral("QikFileLblVw altered 21,22,23")});
  ASSERT_EQ(viewer.Labels().size(), 1);
  EXPECT_EQ(viewer.LabelAt(0)->LabelId, kRed);
  viewer.SaveKenLabel();
  EXPECT_EQ(StoredLabels(), QStringLiteral(";11;"));

  // One label.
  form->PrepareMenu(Chip(kGreen));
  presenter.answers = {IDYES};
  form->DeleteItem();
  EXPECT_FALSE(RowExists(kGreen));
  EXPECT_EQ(Chip(kGreen), nullptr);
}

TEST_F(LabelLibraryTest, AGroupThatCannotBeDeletedWhollyStaysWhole) {
  Open(omEdit);
  // The trigger refuses one label of the group. In SQLite, raise(abort) undoes only the statement
  // that failed, so rows removed by earlier statements come back only if the whole deletion is one
  // transaction that is rolled back.
  db->Execute2(QStringLiteral("create temp trigger TR_KEEP before delete on TB_KENLABEL when old.FN_LBLID=23 "
                              "begin select raise(abort, 'kept'); end"));
  form->PrepareMenu(form->GroupById(kTopics));
  presenter.answers = {IDYES};
  EXPECT_FALSE(MessageOf([&] { form->DeleteItem(); }).isEmpty());
  for (std::int64_t id : {kTopics, kWork, kHome, kTravel}) EXPECT_TRUE(RowExists(id)) << id;
  EXPECT_NE(form->GroupById(kTopics), nullptr);
}

TEST_F(LabelLibraryTest, TheBuiltInGroupIsNotDeleted) {
  InstallDesigner();
  Open(omEdit);
  TLabelGroup* unGrouped = form->GroupById(-1);
  ASSERT_NE(unGrouped, nullptr);
  const QString caption = db->QueryValue(QStringLiteral("select FC_CAPTION from TB_KENLABEL where FN_LBLID=-1")).AsString();
  form->PrepareMenu(unGrouped);
  EXPECT_FALSE(form->actDelete->isEnabled());
  presenter.answers = {IDYES};
  // Called although the action is disabled, to show that DeleteItem itself refuses. The one box
  // shown is the refusal, not a question, so the Yes prepared above has no effect.
  form->DeleteItem();
  EXPECT_TRUE(RowExists(-1));
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes[0].text.startsWith(QStringLiteral("The built-in group cannot be deleted or renamed")));

  // It is edited (its style: the designer keeps its texts).
  form->PrepareMenu(form->GroupById(-1));
  EXPECT_TRUE(form->actEdit->isEnabled());
  form->EditItem();
  // Not a label, parent 0, id -1, editing. As the id is not 0, the fake inserts nothing.
  EXPECT_EQ(calls, QStringList{QStringLiteral("0 0 -1 1")});
  EXPECT_NE(form->GroupById(-1), nullptr);
  form->PrepareMenu(form->GroupById(kTopics));
  EXPECT_TRUE(form->actEdit->isEnabled());
}

TEST_F(LabelLibraryTest, MovingALabelOntoItsOwnGroupOnlyBeeps) {
  QStringList log;
  TRecordingLabelView view(QStringLiteral("QikFileLblVw"), log);
  Open(omBoth, QStringLiteral(";21;"));
  form->PrepareMenu(Chip(kWork));
  EXPECT_TRUE(form->mnuMoveTo->menuAction()->isEnabled());
  EXPECT_FALSE(form->mnuMoveTo->actions().isEmpty());
  // The target is the chip given to PrepareMenu, and the id sent is the group to move it to.
  // Topics is already its parent, so nothing is written and no view is told.
  SendSelected(form.get(), true, kTopics);
  EXPECT_EQ(presenter.beeps, std::vector<unsigned>{MB_ICONWARNING});
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FN_PRTID from TB_KENLABEL where FN_LBLID=?"), {}, true, {kWork}).AsInt64(),
            kTopics);

  // Onto another group: after its last label, the ticks kept, the label views told.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.isEmpty());
  // Work is still the menu target from above, so this moves the same chip.
  SendSelected(form.get(), true, kColours);
  QCoreApplication::processEvents();
  EXPECT_EQ(log, QStringList{QStringLiteral("QikFileLblVw altered 21")});
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FN_PRTID from TB_KENLABEL where FN_LBLID=?"), {}, true, {kWork}).AsInt64(),
            kColours);
  const QList<TKenLabel*> colours = TLabelMaintForm::GroupLabels(form->GroupById(kColours));
  ASSERT_EQ(colours.size(), 3);
  EXPECT_EQ(colours.last()->LabelId, kWork);
  EXPECT_EQ(form->AxCheckedLabels(), QStringLiteral(";21;"));
  // A caption the target group already has is refused.
  AddRow(30, kTopics, 35, QStringLiteral("RED"), 400);
  form.reset();
  Open(omEdit);
  form->PrepareMenu(Chip(30));
  SendSelected(form.get(), true, kColours);
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_TRUE(presenter.boxes.back().text.startsWith(QStringLiteral("The name of the label")));
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FN_PRTID from TB_KENLABEL where FN_LBLID=30")).AsInt64(), kTopics);
}

TEST_F(LabelLibraryTest, MovesAndSortsAreWrittenAtOnce) {
  Open(omEdit);
  form->PrepareMenu(Chip(kTravel));
  EXPECT_TRUE(form->actGoTop->isEnabled());
  // Travel is the last label of Topics, so it can go up but not down.
  EXPECT_FALSE(form->actGoDown->isEnabled());
  form->MoveItem(nmFirst);
  QList<std::int64_t> order;
  // Read from the table while the form is still open and without an OK: the move itself must have
  // written the order.
  for (TSQLRower r : db->GetRowSet(QStringLiteral("select FN_LBLID from TB_KENLABEL where FN_PRTID=? order by FF_SIBORD"), {}, {kTopics}))
    order << r.FVI(0);
  EXPECT_EQ(order, (QList<std::int64_t>{kTravel, kWork, kHome}));

  form->PrepareMenu(form->GroupById(kColours));
  form->MoveItem(nmLast);
  // The built-in group has no fixed place at the end; another group can be moved behind it.
  EXPECT_EQ(form->Groups().last()->GrpId, kColours);
  // On the background there is no item to move, and sorting applies to the groups themselves.
  form->PrepareMenu(form->srbGroups);
  EXPECT_FALSE(form->actGoTop->isEnabled());
  form->SortByCaption();  // the groups: Colours, Topics, Un-Grouped Labels
  EXPECT_EQ(form->Groups()[0]->GrpId, kColours);
  // Sorting writes new order numbers: Topics is second and gets 200, and below Work is third among
  // its siblings and gets 300.
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FF_SIBORD from TB_KENLABEL where FN_LBLID=?"), {}, true, {kTopics}).AsDouble(),
            200.0);
  form->PrepareMenu(Chip(kWork));
  form->SortByCaption();  // Home, Travel, Work
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FF_SIBORD from TB_KENLABEL where FN_LBLID=?"), {}, true, {kWork}).AsDouble(),
            300.0);
}

TEST_F(LabelLibraryTest, TheDesignerMakesAndRemakesLabelsAndGroups) {
  Open(omBoth, QStringLiteral(";22;"));
  // Installed after the form is open, which works because the hook is looked up when the designer
  // is needed.
  InstallDesigner();
  // The target decides what NewItem makes: on a group a label inside it, on the background a
  // group.
  form->PrepareMenu(form->GroupById(kTopics));
  EXPECT_TRUE(form->actNewLabel->isEnabled());
  EXPECT_FALSE(form->actNewGroup->isEnabled());
  form->NewItem();
  ASSERT_EQ(TLabelMaintForm::GroupLabels(form->GroupById(kTopics)).size(), 4);
  EXPECT_EQ(TLabelMaintForm::GroupLabels(form->GroupById(kTopics)).last()->Caption(), QStringLiteral("Fresh"));

  form->PrepareMenu(form->srbGroups);
  EXPECT_TRUE(form->actNewGroup->isEnabled());
  form->NewItem();  // the fake writes a label row of parent 0, taken as the new "group"
  EXPECT_EQ(form->Groups().size(), 4);

  // Set only after both NewItem calls, because the fake would also rename the rows it inserts.
  renameTo = QStringLiteral("Office");
  form->PrepareMenu(Chip(kHome));
  form->EditItem();
  EXPECT_EQ(Chip(kHome)->Caption(), QStringLiteral("Office"));
  EXPECT_EQ(form->AxCheckedLabels(), QStringLiteral(";22;"));  // the tick stays
  renameTo = QStringLiteral("Subjects");
  form->PrepareMenu(form->GroupById(kTopics));
  form->EditItem();
  EXPECT_EQ(form->GroupById(kTopics)->Caption(), QStringLiteral("Subjects"));
  // The three original labels and "Fresh": editing a group must keep its chips and their ticks.
  EXPECT_EQ(TLabelMaintForm::GroupLabels(form->GroupById(kTopics)).size(), 4);
  EXPECT_EQ(form->AxCheckedLabels(), QStringLiteral(";22;"));
}
