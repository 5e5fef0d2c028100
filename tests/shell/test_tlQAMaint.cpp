// The quick-access maintenance dialog on a notebase made from the template, with the
// groups -1 (built in), A and B and two items in A, driven offscreen; message boxes are
// answered by the recording presenter, the knowledge tree is a recording fake.
#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "db/qvMemTableModel.h"
#include "tlNavFrame.h"
#include "tlQAMaint.h"
#include "tlShellModules.h"
#include "tlUniRowId.h"
#include "ui/qvEhLib.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>
#include <set>

namespace {

// Both sample items carry this value in FG_REFDBGUID, so x1 and x2 differ in their target only by
// FN_REFNODEID: 501 and 502, the ids the fake tree is asked about.
const QString kDbGuid = QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");

/// The knowledge tree as the dialog sees it: finds the nodes in Live, records AM_GoToNode.
class FakeTree final : public QObject, public IMsgReceiver, public IKenTreeFrame {
 public:
  // The one row gives FindKenNode a valid index to hand out. Construction registers the object
  // globally and destruction takes it out again, so no pointer to a dead tree stays behind.
  FakeTree() {
    model.appendRow(new QStandardItem(QStringLiteral("root")));
    tlShellIntf::SetKenTreeFrame(this);
  }
  ~FakeTree() override { tlShellIntf::SetKenTreeFrame(nullptr); }
  const TKenNodeRec* NodeRec(const QModelIndex&) const override { return nullptr; }
  // The id is recorded before the check, so failed lookups count in asked too. A live id of
  // whatever value yields the same "root" row; on a miss ARstNode is left as it came.
  bool FindKenNode(const TUniRowId& AId, bool, QModelIndex& ARstNode) override {
    asked.push_back(AId.RowId);
    if (!live.contains(AId.RowId)) return false;
    ARstNode = model.index(0, 0);
    return true;
  }
  void OpenNode(const QModelIndex&, bool, bool) override {}
  void QAL_ItemClick(QObject*) override { ++ancestorClicks; }
  // Keeps the text of the node, not its index, so a test can compare plain strings. A message
  // without a usable parameter leaves "<no node>" instead of crashing.
  bool DispatchMsg(TMessage& AMsg) override {
    if (AMsg.Msg != AM_GoToNode) return false;
    const auto* target = AMsg.WParam.As<TGoToNodeParam>();
    wentTo.push_back(target ? target->Node.data().toString() : QStringLiteral("<no node>"));
    return true;
  }
  QStandardItemModel model;
  // Empty by default: a test has to list the ids that should be found.
  std::set<std::int64_t> live;
  std::vector<std::int64_t> asked;
  QStringList wentTo;
  int ancestorClicks = 0;
};

class QAMaintTest : public ::testing::Test {
 protected:
  // Groups and items share TB_QAITEM. A group is a row with FN_QAGID 0; an item holds the FN_QAIID
  // of its group there, so 10 and 11 belong to group 1, which is A. The dialog is not opened here,
  // so a test can add rows first.
  void SetUp() override {
    db = OpenTemplateMainDB(dir.filePath(QStringLiteral("Main.znb")));
    db->Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAIID, FN_QAGID, FC_NAME, FF_SIBORD) "
                                "values (1, 0, 'A', 100), (2, 0, 'B', 200)"));
    db->Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAIID, FN_QAGID, FC_NAME, FF_SIBORD, FG_REFDBGUID, "
                                "FN_REFNODEID) values (10, 1, 'x1', 10, ?, 501), (11, 1, 'x2', 20, ?, 502)"),
                 {}, {kDbGuid, kDbGuid});
  }
  // The order matters: the dialog goes while its database still exists, then the global service
  // lets go of the database, and only then is it destroyed.
  void TearDown() override {
    form.reset();
    gsvc.SetMainDB(nullptr);
    db.reset();
  }
  // Can be called repeatedly in one test. The new dialog is built before reset destroys the
  // previous one, so both exist for a moment.
  void Open() { form.reset(TQuorvForm::Create<TQAMaintFm>(nullptr)); }

  QStringList Rows(const QString& ASql) {
    QStringList rows;
    for (TSQLRower r : db->GetRowSet(ASql)) rows << r.FVS(0);
    return rows;
  }
  /// The items as the grid lists them: name and group text.
  QStringList ItemRows() {
    // The group text is taken through the grid column, not from the group table, so a column that
    // still holds old names shows up in the result. Key 1 gives "x1@A"; a key without a group
    // gives nothing after the @.
    TDBGridColumnEh* col = qvEhLib::ColByFN(form->grdOftenItem, QStringLiteral("FN_QAGID"));
    const TMemTableEh& t = form->datOftenItem();
    const TField& name = t.FieldByName(QStringLiteral("FC_NAME"));
    const TField& group = t.FieldByName(QStringLiteral("FN_QAGID"));
    QStringList rows;
    for (int r = 0; r < t.ViewCount(); ++r)
      rows << t.RowValue(r, name).AsString() + u'@' + col->TextOfKey(t.RowValue(r, group));
    return rows;
  }
  /// Sets a cell as the grid's editor does (an edit posts at once).
  bool SetCell(TDBGridEh* AGrid, const QString& AKeyName, const QString& AField, const QVariant& AValue) {
    TMemTableEh& t = *AGrid->DataSet();
    // The row is found by name because an edit may re-sort the list. ASSERT cannot be used in a
    // function that returns a value, so a missing name is reported and the edit then goes to row
    // -1, an invalid index.
    const int row = t.FindRow(QStringLiteral("FC_NAME"), AKeyName);
    EXPECT_GE(row, 0) << AKeyName.toStdString();
    return AGrid->Model()->setData(AGrid->Model()->index(row, AGrid->ModelColumnOf(AField)), AValue);
  }
  void Current(TMemTableEh& ATable, const QString& AName) {
    ASSERT_TRUE(ATable.Locate(QStringLiteral("FC_NAME"), AName)) << AName.toStdString();
  }

  // Declared before db, so it is destroyed after it and the database file is closed before its
  // directory is removed.
  QTemporaryDir dir;
  std::unique_ptr<TSqlDatabase> db;
  std::unique_ptr<TQAMaintFm> form;
  RecordingPresenter presenter;
};

TEST_F(QAMaintTest, OpensOnTheItemsPageWithGroupNamesAndNoInsertButton) {
  Open();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Manage Node Quick Access"));
  EXPECT_EQ(form->pgcMain->currentIndex(), TQAMaintFm::pgOftenItem);
  EXPECT_EQ(form->FocusDataSet(), &form->datOftenItem());
  EXPECT_EQ(ItemRows(), (QStringList{QStringLiteral("x1@A"), QStringLiteral("x2@A")}));
  EXPECT_FALSE(form->nbInsert->isVisible());
  EXPECT_TRUE(form->actLocate->isEnabled());
  form->ShowPage(TQAMaintFm::pgGroup);
  EXPECT_EQ(form->FocusDataSet(), &form->datGroup());
  EXPECT_TRUE(form->nbInsert->isVisible());
  EXPECT_FALSE(form->actLocate->isEnabled());
  form->ShowPage(TQAMaintFm::pgOftenItem);
  EXPECT_FALSE(form->nbInsert->isVisible());
}

TEST_F(QAMaintTest, ARenamedGroupShowsInTheItemsGroupColumn) {
  Open();
  form->ShowPage(TQAMaintFm::pgGroup);
  ASSERT_TRUE(SetCell(form->grdGroup, QStringLiteral("A"), QStringLiteral("FC_NAME"), QStringLiteral("Alpha")));
  // Renaming only marks the item list as outdated; showing the items page reloads it and clears
  // the mark. The items themselves still hold key 1.
  EXPECT_TRUE(form->ItemNeedReload());
  form->ShowPage(TQAMaintFm::pgOftenItem);
  EXPECT_FALSE(form->ItemNeedReload());
  EXPECT_EQ(ItemRows(), (QStringList{QStringLiteral("x1@Alpha"), QStringLiteral("x2@Alpha")}));
  EXPECT_EQ(Rows(QStringLiteral("select FC_NAME from TB_QAITEM where FN_QAIID = 1")), QStringList{"Alpha"});
}

TEST_F(QAMaintTest, MovingAnItemToAnotherGroupOrdersItByThatGroup) {
  Open();
  // x1 takes over the order of B, 200, in FF_SIBORD_GRP, while x2 keeps 100 from A. The group
  // order is compared first, so x1 moves behind x2 although its own order 10 is below 20.
  ASSERT_TRUE(SetCell(form->grdOftenItem, QStringLiteral("x1"), QStringLiteral("FN_QAGID"), 2));
  EXPECT_EQ(ItemRows(), (QStringList{QStringLiteral("x2@A"), QStringLiteral("x1@B")}));
  EXPECT_EQ(form->datOftenItem().Lookup(QStringLiteral("FC_NAME"), QStringLiteral("x1"), QStringLiteral("FF_SIBORD_GRP"))
                .AsInt64(),
            200);
  // The built-in group comes after A and B.
  ASSERT_TRUE(SetCell(form->grdOftenItem, QStringLiteral("x2"), QStringLiteral("FN_QAGID"), -1));
  EXPECT_EQ(ItemRows(), (QStringList{QStringLiteral("x1@B"), QStringLiteral("x2@UnGrouped")}));
  // Checks the stored keys besides the listed ones; ids from 10 up leave out the group rows.
  EXPECT_EQ(Rows(QStringLiteral("select FC_NAME || ':' || FN_QAGID from TB_QAITEM where FN_QAIID >= 10 order by 1")),
            (QStringList{"x1:2", "x2:-1"}));
}

TEST_F(QAMaintTest, DeletingAGroupIsRefusedForTheBuiltInOneAndForOneWithItems) {
  struct Case {
    const char* group;
    const char* message;  // the refusal; empty: asked and deleted
  };
  // The rounds share one database: the two refused deletions leave their rows alone, and B really
  // goes in the last round.
  for (const Case& c : {Case{"UnGrouped", "'UnGrouped' is a built-in data, cannot be modified or deleted"},
                        Case{"A", "'A' has sub data,cannot be deleted"}, Case{"B", ""}}) {
    Open();
    form->ShowPage(TQAMaintFm::pgGroup);
    presenter.boxes.clear();
    // Set in the refusal rounds too: with exactly one box expected, a refusal must come instead of
    // the question, not after it.
    presenter.answers = {IDYES};
    Current(form->datGroup(), QString::fromLatin1(c.group));
    form->nbDelete->trigger();
    ASSERT_EQ(presenter.boxes.size(), 1u) << c.group;
    const bool deleted = *c.message == 0;
    EXPECT_EQ(presenter.boxes[0].text, deleted ? QStringLiteral("Delete record?") : QString::fromUtf8(c.message));
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from TB_QAITEM where FC_NAME = '%1' and FN_QAGID = 0")
                       .arg(QString::fromLatin1(c.group))),
              QStringList{deleted ? "0" : "1"})
        << c.group;
    EXPECT_EQ(form->datGroup().FindRow(QStringLiteral("FC_NAME"), QString::fromLatin1(c.group)) >= 0, !deleted);
    EXPECT_EQ(form->ItemNeedReload(), deleted);
  }
  // The question answered No keeps the group.
  db->Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAGID, FC_NAME, FF_SIBORD) values (0, 'C', 300)"));
  Open();
  form->ShowPage(TQAMaintFm::pgGroup);
  presenter.answers = {IDNO};
  Current(form->datGroup(), QStringLiteral("C"));
  form->nbDelete->trigger();
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from TB_QAITEM where FC_NAME = 'C'")), QStringList{"1"});
}

TEST_F(QAMaintTest, AnEmptyOrDuplicateGroupNameIsRefusedOnPost) {
  Open();
  form->ShowPage(TQAMaintFm::pgGroup);
  // The empty name is not assigned at all, so the field stays as the insert left it; the blanks
  // show that a name of spaces counts as empty, and B is already taken.
  for (const char* name : {"", "  ", "B"}) {
    presenter.boxes.clear();
    Current(form->datGroup(), QStringLiteral("A"));
    form->nbInsert->trigger();
    ASSERT_EQ(form->datGroup().State(), dsInsert);
    TMemTableEh& g = form->datGroup();
    EXPECT_EQ(g.FieldByName(QStringLiteral("FN_QAGID")).AsLargeInt(), 0);
    // Placed between its neighbours (the group before A has none: 100 below A).
    EXPECT_DOUBLE_EQ(g.FieldByName(QStringLiteral("FF_SIBORD")).AsFloat(), 0.0);
    if (*name) g.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QString::fromLatin1(name));
    form->nbPost->trigger();
    // A refused post leaves the new row in insert state, so each round has to cancel before the
    // next one can start from A.
    EXPECT_EQ(g.State(), dsInsert) << name;
    EXPECT_EQ(presenter.boxes.size(), 1u) << name;
    form->nbCancel->trigger();
  }
  // The three are A, B and the built-in group: none of the refused rows reached the database.
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from TB_QAITEM where FN_QAGID = 0")), QStringList{"3"});
  // A good name is stored, with the order between its neighbours.
  Current(form->datGroup(), QStringLiteral("B"));
  // The new row goes before the current one, B. With A at 100 and B at 200 it gets the middle,
  // 150.
  form->nbInsert->trigger();
  form->datGroup().FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("Between"));
  form->nbPost->trigger();
  EXPECT_EQ(Rows(QStringLiteral("select FF_SIBORD from TB_QAITEM where FC_NAME = 'Between' and FN_QAGID = 0")),
            QStringList{"150.0"});
  // An empty item name is refused too.
  form->ShowPage(TQAMaintFm::pgOftenItem);
  presenter.boxes.clear();
  EXPECT_FALSE(SetCell(form->grdOftenItem, QStringLiteral("x1"), QStringLiteral("FC_NAME"), QString()));
  EXPECT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(Rows(QStringLiteral("select FC_NAME from TB_QAITEM where FN_QAIID = 10")), QStringList{"x1"});
}

TEST_F(QAMaintTest, LeavingAPageOrClosingResolvesAPendingEditFirst) {
  struct Case {
    int answer;
    bool leaves;
    const char* stored;
  };
  for (const Case& c : {Case{IDYES, true, "A2"}, Case{IDNO, true, "A"}, Case{IDCANCEL, false, "A"}}) {
    // The Yes round stores A2, so the name is put back before the dialog reads the table;
    // otherwise the next round would not find A.
    db->Execute2(QStringLiteral("update TB_QAITEM set FC_NAME = 'A' where FN_QAIID = 1"));
    Open();
    form->ShowPage(TQAMaintFm::pgGroup);
    Current(form->datGroup(), QStringLiteral("A"));
    // Edits the table directly, since SetCell would post at once and leave nothing pending.
    form->datGroup().Edit();
    form->datGroup().FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("A2"));
    presenter.boxes.clear();
    presenter.answers = {c.answer};
    form->ShowPage(TQAMaintFm::pgOftenItem);
    EXPECT_EQ(presenter.boxes.size(), 1u) << c.answer;
    EXPECT_EQ(form->pgcMain->currentIndex(), c.leaves ? TQAMaintFm::pgOftenItem : TQAMaintFm::pgGroup) << c.answer;
    EXPECT_EQ(form->FocusDataSet(), c.leaves ? &form->datOftenItem() : &form->datGroup());
    EXPECT_EQ(form->datGroup().Editing(), !c.leaves);
    EXPECT_EQ(Rows(QStringLiteral("select FC_NAME from TB_QAITEM where FN_QAIID = 1")),
              QStringList{QString::fromLatin1(c.stored)});
    if (c.answer == IDYES) {
      EXPECT_EQ(ItemRows().value(0), QStringLiteral("x1@A2"));
    }
  }
  // Closing asks the same; Cancel keeps the dialog open.
  form->show();
  presenter.answers = {IDCANCEL};
  form->actClose->trigger();
  EXPECT_TRUE(form->isVisible());
  presenter.answers = {IDNO};
  form->actClose->trigger();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(QAMaintTest, AnItemWhoseGroupWentStillListsLastAndMissedWritesAreReported) {
  // No group has the key 77. The item's own order 5 is below 10 and 20, so only the missing group
  // can put it last.
  db->Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAIID, FN_QAGID, FC_NAME, FF_SIBORD) values (12, 77, 'lost', 5)"));
  Open();
  EXPECT_EQ(ItemRows(), (QStringList{QStringLiteral("x1@A"), QStringLiteral("x2@A"), QStringLiteral("lost@")}));
  EXPECT_EQ(form->datOftenItem()
                .Lookup(QStringLiteral("FC_NAME"), QStringLiteral("lost"), QStringLiteral("FF_SIBORD_GRP"))
                .AsInt64(),
            TQAMaintFm::kNoGroupOrder);
  // It can be given a group again.
  ASSERT_TRUE(SetCell(form->grdOftenItem, QStringLiteral("lost"), QStringLiteral("FN_QAGID"), 1));
  // Within A the own order decides again, and 5 comes before 10 and 20.
  EXPECT_EQ(ItemRows().value(0), QStringLiteral("lost@A"));

  // A row deleted behind the dialog: its edit changes nothing and says so.
  db->Execute2(QStringLiteral("delete from TB_QAITEM where FN_QAIID = 11"));
  presenter.boxes.clear();
  EXPECT_FALSE(SetCell(form->grdOftenItem, QStringLiteral("x2"), QStringLiteral("FC_REMARK"), QStringLiteral("r")));
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from TB_QAITEM where FN_QAIID = 11")), QStringList{"0"});
  // And its deletion fails as well, the row stays listed.
  presenter.boxes.clear();
  // The question is answered Yes, so it is the deletion itself that fails, not the user declining.
  presenter.answers = {IDYES};
  Current(form->datOftenItem(), QStringLiteral("x2"));
  form->nbDelete->trigger();
  EXPECT_GE(form->datOftenItem().FindRow(QStringLiteral("FC_NAME"), QStringLiteral("x2")), 0);
}

TEST_F(QAMaintTest, LocateGoesToALiveNodeAndOffersToDeleteAMissedOne) {
  // A local of the test body, so it unregisters before TearDown destroys the dialog.
  FakeTree tree;
  tree.live = {501};
  Open();
  Current(form->datOftenItem(), QStringLiteral("x1"));
  form->actLocate->trigger();
  EXPECT_EQ(tree.wentTo, QStringList{"root"});
  EXPECT_TRUE(presenter.boxes.empty());

  // The node of x2 is gone: No keeps the item, Yes deletes it.
  Current(form->datOftenItem(), QStringLiteral("x2"));
  // One answer is used up by each of the two triggers below.
  presenter.answers = {IDNO, IDYES};
  form->actLocate->trigger();
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from TB_QAITEM where FN_QAIID = 11")), QStringList{"1"});
  form->actLocate->trigger();
  ASSERT_EQ(presenter.boxes.size(), 2u);
  EXPECT_EQ(presenter.boxes[1].text, QStringLiteral("The target node missed, Do you want to delete this item?"));
  EXPECT_EQ(Rows(QStringLiteral("select count(*) from TB_QAITEM where FN_QAIID = 11")), QStringList{"0"});
  EXPECT_EQ(form->datOftenItem().FindRow(QStringLiteral("FC_NAME"), QStringLiteral("x2")), -1);
  // 502 appears twice because the node is looked up anew on each trigger; neither miss sent a
  // go-to message.
  EXPECT_EQ(tree.asked, (std::vector<std::int64_t>{501, 502, 502}));
  EXPECT_EQ(tree.wentTo.size(), 1);

  // An ancestor of the popup is shown by the tree's own handler, and the dialog closes.
  form->show();
  form->AncestorClick(form->sepAncestor);
  EXPECT_EQ(tree.ancestorClicks, 1);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(QAMaintTest, SettingsOfTheQuickAccessMenuOpensTheDialog) {
  // Cleared first so that an entry set earlier cannot satisfy the check, and cleared again at the
  // end because the entry is global and would outlive this test.
  tlShellModules::Modules().ShowQAMaintForm = nullptr;
  tlQAMaint::InstallModuleEntries();
  EXPECT_TRUE(static_cast<bool>(tlShellModules::Modules().ShowQAMaintForm));
  tlShellModules::Modules().ShowQAMaintForm = nullptr;
}

}  // namespace
