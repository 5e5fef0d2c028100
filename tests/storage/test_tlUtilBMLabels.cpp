// Labels and label groups of the utility module over a notebase made from the template:
// unique captions, adding and ordering, chips and panels from rows, label menus, and the
// label messages with recording fakes of the label views under their registered names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlUtilBM.h"
#include "ui/qvDynProps.h"
#include "ui/qvEhLib.h"
#include "ui/qvKenLabel.h"
#include "ui/qvLabelGroup.h"

namespace {

// A label view (or the comments list, or the quick file finder) as far as the label
// messages reach it: it records "name msg params" in a shared log.
class TLabelViewFake : public QObject, public IMsgReceiver {
 public:
  // Registering by name is what lets the utility module find this fake. ALog is held by reference,
  // so the list has to outlive the view.
  TLabelViewFake(const QString& AName, QStringList& ALog) : FName(AName), FLog(ALog) {
    qvGenMsg::RegMsgTarget(FName, this);
  }
  // Unregisters by name, so destroying one fake in the middle of a test is enough to take its view
  // out of the message traffic.
  ~TLabelViewFake() override { qvGenMsg::UnregMsgTarget(FName); }
  // Reads the parameters as text in the order of ANames and joins them with a bar. A message to
  // NodeEdtrLblVw with AlterMode 5 and LabelIds ;12;15; becomes "NodeEdtrLblVw altered 5|;12;15;".
  // The expected strings in the tests depend on this exact layout.
  void Record(const QString& AKind, TMessage& AMsg, const QStringList& ANames) {
    const TGenMessage m = TGenMessage::From(AMsg);
    QStringList values;
    for (const QString& n : ANames) values << m.PVS(n);
    FLog << FName + u' ' + AKind + u' ' + values.join(u'|');
  }
  void ProcAM_LabelSelected(TMessage& AMsg) { Record("selected", AMsg, {"IsGroup", "LabelId"}); }
  void ProcAM_LabelAltered(TMessage& AMsg) { Record("altered", AMsg, {"AlterMode", "LabelIds"}); }
  void ProcAM_LabelListChanged(TMessage& AMsg) {
    Record("listchanged", AMsg, {"DirOwner", "CmntId", "NewIdList", "Sender"});
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_LabelSelected, ProcAM_LabelSelected)
  QV_MSG(AM_LabelAltered, ProcAM_LabelAltered)
  QV_MSG(AM_LabelListChanged, ProcAM_LabelListChanged)
  QV_END_MSG_MAP()

 private:
  QString FName;
  // Fakes of one test share this list, so the order of its entries is the order in which the views
  // were reached.
  QStringList& FLog;
};

// The receiver of a label menu's clicks.
class TMenuOwner : public QObject, public IMsgReceiver {
 public:
  QStringList got;
  // Turns a click into "label 12" or "group 100", which lets a test check both the kind of item
  // and its id in one comparison.
  void ProcAM_LabelSelected(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    got << QStringLiteral("%1 %2").arg(m.PVB("IsGroup") ? "group" : "label").arg(m.PVI("LabelId"));
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_LabelSelected, ProcAM_LabelSelected)
  QV_END_MSG_MAP()
};

// Gives null for an index past the end and for an action of another class. The callers use the
// result without a check, so the number of items is asserted first.
TDynPropsAction* ItemAt(QWidget* AMenu, int AIndex) {
  return qobject_cast<TDynPropsAction*>(AMenu->actions().value(AIndex));
}

// Gives each test its own notebase in a temporary directory, with a utility module created once
// that notebase is open. Rows are inserted by plain SQL where a test needs fixed ids or orders,
// and through TUtilBM where adding is itself under test.
class LabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.filePath(QStringLiteral("notes.znb"));
    db = OpenTemplateMainDB(file);
    bm = std::make_unique<TUtilBM>();
  }
  void TearDown() override {
    // The module goes first, while its database still exists. The global database pointer is
    // cleared next, because db itself is destroyed later, with the fixture. gNewLabelText is
    // global too and would otherwise carry over into the next test.
    bm.reset();
    gsvc.SetMainDB(nullptr);
    gNewLabelText.clear();
  }
  // Inserts a group row: type 36 with parent 0. With AId left at zero the database picks the id. A
  // test passes its own id when the order of ids matters, as in the menu test, where Beta must get
  // a lower id than Alpha.
  std::int64_t AddGroup(const QString& ACaption, double ASibOrd, std::int64_t AId = 0) {
    if (AId)
      db->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD) "
                                  "values (?, 0, 36, ?, ?)"),
                   {}, {AId, ACaption, ASibOrd});
    else
      db->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD) "
                                  "values (0, 36, ?, ?)"),
                   {}, {ACaption, ASibOrd});
    return db->LastInsertRowID();
  }
  // Inserts a label row: type 35 with the group as its parent. Nothing here checks captions or
  // works out an order, so a test can set up equal orders at will.
  void AddLabel(std::int64_t AId, std::int64_t AGroup, const QString& ACaption, double ASibOrd) {
    db->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD) "
                                "values (?, ?, 35, ?, ?)"),
                 {}, {AId, AGroup, ACaption, ASibOrd});
  }
  // Chips of the labels AIds, in that order, on AHost.
  static QList<QWidget*> Chips(QWidget& AHost, std::initializer_list<int> AIds) {
    // The widgets get AHost as parent, so the list does not own them. The list follows AIds and is
    // not sorted, so callers name the ids in the sibling order they stored.
    QList<QWidget*> list;
    for (int id : AIds) list << TUtilBM::LabelFromLabelId(id, &AHost, {}, false);
    return list;
  }
  // Reads the order from the table, while AxSibOrd reads it from the widget. Comparing the two
  // shows whether a move was written to the notebase.
  double StoredOrder(std::int64_t AId) {
    return db->QueryValue(QStringLiteral("select FF_SIBORD from TB_KENLABEL where FN_LBLID=?"), {}, true, {AId})
        .AsDouble();
  }
  // Counts rows of type 35, so groups do not add to the result.
  int LabelCount() {
    return int(db->QueryValue(QStringLiteral("select count(*) from TB_KENLABEL where FN_TYPE=35")).AsInt64());
  }

  // Declared before db, so it is destroyed after it: the database is closed by the time its
  // directory is removed.
  QTemporaryDir dir;
  QString file;
  std::unique_ptr<TSqlDatabase> db;
  std::unique_ptr<TUtilBM> bm;
  // Collects the message boxes, so tests that provoke an error can read its text from boxes.
  RecordingPresenter presenter;
};

}  // namespace

// The Cyrillic captions matter because SQLite's built-in case folding covers ASCII alone. A check
// that relied on it would accept ФИЗИКА beside Физика.
TEST_F(LabelsTest, CaptionsAreUniqueWithoutRegardToCaseInEveryScript) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 100);
  const std::int64_t physics = TUtilBM::SmpAddLabel(g, QStringLiteral("Physics"));
  TUtilBM::SmpAddLabel(g, QStringLiteral("Физика"));
  EXPECT_FALSE(TUtilBM::CheckUniqueCaption(g, 0, QStringLiteral("PHYSICS"), false));
  EXPECT_FALSE(TUtilBM::CheckUniqueCaption(g, 0, QStringLiteral("ФИЗИКА"), false));
  EXPECT_TRUE(TUtilBM::CheckUniqueCaption(g, physics, QStringLiteral("PHYSICS"), false));  // itself
  // Uniqueness holds within one group, and -1, the group of ungrouped labels, counts as a group of
  // its own.
  EXPECT_TRUE(TUtilBM::CheckUniqueCaption(-1, 0, QStringLiteral("Physics"), false));       // other group
  // With the last argument true, a duplicate raises an exception that carries the caption instead
  // of returning false.
  EXPECT_EQ(MessageOf([&] { TUtilBM::CheckUniqueCaption(g, 0, QStringLiteral("ФИЗИКА"), true); }),
            QStringLiteral("EVerifyException:The name of the label or label group cannot be duplicate: ФИЗИКА"));

  // Without a main database the check throws even when asked not to raise on duplicates, so a
  // caller can't mistake this state for a duplicate.
  gsvc.SetMainDB(nullptr);
  EXPECT_EQ(MessageOf([&] { TUtilBM::CheckUniqueCaption(g, 0, QStringLiteral("x"), false); }),
            QStringLiteral("EVerifyException:FMainDB is nil!"));
  gsvc.SetMainDB(db.get());
}

TEST_F(LabelsTest, SmpAddLabelOrdersAfterTheSiblings) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 100);
  const std::int64_t a = TUtilBM::SmpAddLabel(g, QStringLiteral("A"));
  const std::int64_t b = TUtilBM::SmpAddLabel(g, QStringLiteral("B"));
  // The first label of an empty group gets 0, and later ones get the highest sibling order plus
  // 100.
  EXPECT_EQ(StoredOrder(a), 0.0);
  EXPECT_EQ(StoredOrder(b), 100.0);
  // Raising B to 250 shows that the next order comes from the stored values and not from the
  // number of siblings: C gets 250 + 100 = 350, where counting two labels would give 200.
  db->Execute2(QStringLiteral("update TB_KENLABEL set FF_SIBORD=250 where FN_LBLID=?"), {}, {b});
  EXPECT_EQ(StoredOrder(TUtilBM::SmpAddLabel(g, QStringLiteral("C"))), 350.0);
  // A new label has no format of its own, so it is drawn in the format of its group.
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FB_SPECFMT from TB_KENLABEL where FN_LBLID=?"), {}, true, {a})
                .AsInt64(),
            0);
}

TEST_F(LabelsTest, MovesGiveOrdersBetweenTheNeighbours) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 100);
  AddLabel(10, g, QStringLiteral("X"), 0);
  AddLabel(11, g, QStringLiteral("A"), 100);
  AddLabel(12, g, QStringLiteral("B"), 200);
  AddLabel(13, g, QStringLiteral("C"), 300);
  QWidget host;
  QList<QWidget*> list = Chips(host, {10, 11, 12, 13});
  QWidget* x = list[0];
  // The second argument tells AxSibOrd whether the widget is a label chip (true) or a group panel
  // (false).
  auto order = [&] { return TUtilBM::AxSibOrd(x, true); };

  TUtilBM::MoveLabelInList(list, x, nmPrior, true);  // first stays first
  EXPECT_EQ(list.indexOf(x), 0);
  EXPECT_EQ(order(), 0.0);
  EXPECT_EQ(StoredOrder(10), 0.0);

  // Past the last item there is no upper neighbour, so the order is that of the last one plus 100:
  // 300 + 100 = 400.
  TUtilBM::MoveLabelInList(list, x, nmLast, true);
  EXPECT_EQ(list.indexOf(x), 3);
  EXPECT_EQ(order(), 400.0);
  EXPECT_EQ(StoredOrder(10), 400.0);
  // Moving up one place puts X between B at 200 and C at 300, and the midpoint is 250. The next
  // step up lands between A at 100 and B at 200, which gives 150. The neighbours keep their
  // orders.
  TUtilBM::MoveLabelInList(list, x, nmPrior, true);
  EXPECT_EQ(order(), 250.0);
  TUtilBM::MoveLabelInList(list, x, nmPrior, true);
  EXPECT_EQ(list.indexOf(x), 1);
  EXPECT_EQ(order(), 150.0);
  EXPECT_EQ(StoredOrder(10), 150.0);
  // The new first place is 100 below A, so the chip gets 0. With the last argument false the row
  // keeps the 150 of the previous move.
  TUtilBM::MoveLabelInList(list, x, nmFirst, false);  // in the list only
  EXPECT_EQ(order(), 0.0);
  EXPECT_EQ(StoredOrder(10), 150.0);
  // The step starts from the position in the list, not from the stored order: X goes between A and
  // B again and gets (100 + 200) / 2 = 150.
  TUtilBM::MoveLabelInList(list, x, nmNext, true);
  EXPECT_EQ(order(), 150.0);

  // A direction that has no meaning in a list raises an exception, and its text ends with the
  // numeric value of the direction.
  EXPECT_TRUE(MessageOf([&] { TUtilBM::MoveLabelInList(list, x, nmNextPage, true); })
                  .endsWith(QStringLiteral(" AToward = 4 ")));

  // Groups move the same way.
  const std::int64_t h = AddGroup(QStringLiteral("Art"), 50);
  // The list is in sibling order: Art at 50, Science at 100, then the pseudo group, whose order of
  // 999999999 keeps it last.
  QList<QWidget*> groups{TUtilBM::GroupFromGroupId(h, &host, {}), TUtilBM::GroupFromGroupId(g, &host, {}),
                         TUtilBM::GroupFromGroupId(-1, &host, {})};
  TUtilBM::MoveLabelInList(groups, groups[0], nmNext, true);
  // Art now lies between Science and the pseudo group, so it gets the midpoint, 500000049.5, and
  // not 100 more than Science.
  EXPECT_EQ(TUtilBM::AxSibOrd(groups[1], false), (100.0 + 999999999.0) / 2);
  EXPECT_EQ(StoredOrder(h), (100.0 + 999999999.0) / 2);
}

// No order lies between equal neighbours: "Go Up" onto them numbers the list afresh
// instead of putting the item above both.
TEST_F(LabelsTest, AMoveBetweenEqualNeighboursNumbersTheListAfresh) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 100);
  AddLabel(10, g, QStringLiteral("A"), 100);
  AddLabel(11, g, QStringLiteral("B"), 200);
  AddLabel(12, g, QStringLiteral("C"), 200);
  AddLabel(13, g, QStringLiteral("X"), 300);
  QWidget host;
  QList<QWidget*> list = Chips(host, {10, 11, 12, 13});
  // X should go between B and C, but the midpoint of 200 and 200 is 200 again, which would leave
  // three equal orders. The list is therefore numbered in steps of 100 from its new sequence.
  TUtilBM::MoveLabelInList(list, list[3], nmPrior, true);
  QList<std::int64_t> ids;
  QList<double> orders, stored;
  for (QWidget* w : list) {
    ids << static_cast<TCustomKenLabel*>(w)->LabelId;
    orders << TUtilBM::AxSibOrd(w, true);
    stored << StoredOrder(ids.last());
  }
  EXPECT_EQ(ids, (QList<std::int64_t>{10, 11, 13, 12}));
  EXPECT_EQ(orders, (QList<double>{100, 200, 300, 400}));
  // The new numbers must reach the table for the neighbours too. X ends on the 300 it already had,
  // while C, which was not the item moved, goes from 200 to 400.
  EXPECT_EQ(stored, orders);
}

TEST_F(LabelsTest, PanelsAndChipsFromRows) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 100);
  db->Execute2(QStringLiteral("update TB_KENLABEL set FB_SINGLESEL=1, FC_HINT='natural', FC_REMARK='r', "
                              "FN_BGCOLOR=255, FN_FONTSTYLE=1 where FN_LBLID=?"),
               {}, {g});
  AddLabel(20, g, QStringLiteral("Physics"), 100);
  AddLabel(21, g, QStringLiteral("Own"), 200);
  // The flag makes label 21 use its own colour. Label 20 stays without it and shows what is
  // inherited from the group.
  db->Execute2(QStringLiteral("update TB_KENLABEL set FB_SPECFMT=1, FN_BGCOLOR=65280 where FN_LBLID=21"));

  QWidget host;
  TLabelGroup* group = TUtilBM::GroupFromGroupId(g, &host, {});
  EXPECT_EQ(group->GrpId, g);
  EXPECT_TRUE(group->SingleSel);
  EXPECT_EQ(group->Caption(), QStringLiteral("Science"));
  EXPECT_EQ(group->Hint(), QStringLiteral("natural"));
  EXPECT_EQ(group->Remark, QStringLiteral("r"));
  EXPECT_EQ(group->SibOrd, 100.0);
  EXPECT_EQ(group->LabelFormat.BgColor, 255u);
  EXPECT_EQ(group->LabelFormat.FrameColor, 0x602000u);  // Null: the default
  EXPECT_FALSE(group->objectName().isEmpty());
  // An order passed as the third argument takes precedence over the stored 100.
  EXPECT_EQ(TUtilBM::GroupFromGroupId(g, &host, 7.5)->SibOrd, 7.5);

  // The id -1 has no row inserted by this test. The panel for ungrouped labels gets fixed texts
  // instead.
  TLabelGroup* pseudo = TUtilBM::GroupFromGroupId(-1, &host, {});
  EXPECT_EQ(pseudo->Caption(), QStringLiteral("Un-Grouped Labels"));
  EXPECT_EQ(pseudo->Remark, QStringLiteral("A pseudo group, which contains all ungrouped labels"));

  // The last argument decides whether the chip gets a check image. The chip for label 21 below is
  // made without one.
  TKenLabel* chip = TUtilBM::LabelFromLabelId(20, group, {}, true);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->LabelId, 20);
  EXPECT_EQ(chip->GroupId, g);
  EXPECT_EQ(chip->Caption(), QStringLiteral("Physics"));
  EXPECT_EQ(chip->Color(), 255u);  // the group's format
  EXPECT_TRUE(chip->Font().bold());
  EXPECT_TRUE(chip->HasValidCheckImage());
  TKenLabel* own = TUtilBM::LabelFromLabelId(21, group, {}, false);
  EXPECT_EQ(own->Color(), 65280u);
  EXPECT_TRUE(own->SpecFmt);
  EXPECT_FALSE(own->HasValidCheckImage());
  // An unknown id gives null rather than an exception, so callers with ids that may be out of date
  // have to test the result.
  EXPECT_EQ(TUtilBM::LabelFromLabelId(999, group, {}, false), nullptr);

  // Chips made in a single-selection panel select alone.
  chip->SetCheckState(csCheckedNormal);
  // Checking the second chip must clear the first, because the group row has FB_SINGLESEL set and
  // both chips have its panel as parent.
  own->SetCheckState(csCheckedNormal);
  EXPECT_EQ(chip->CheckState(), csUncheckedNormal);

  // The comparers return a sign: -1 because order 100 comes before 200, and 1 below because id 21
  // comes after 20.
  EXPECT_EQ(TUtilBM::CmprLabelBySibOrd(chip, own), -1);
  EXPECT_EQ(TUtilBM::CmprLabelByLabelId(own, chip), 1);
  EXPECT_TRUE(TUtilBM::PredByLabelId(own, 21));
  EXPECT_TRUE(TUtilBM::PredByLabelGroup(own, TVariant(g)));
}

TEST_F(LabelsTest, MalformedIdListsNeverReachSql) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 100);
  AddLabel(12, g, QStringLiteral("Twelve"), 100);
  AddLabel(15, g, QStringLiteral("Fifteen"), 200);
  TVarRecs binds;
  // Id lists are put into the statement as text and not bound, so each part must convert to a
  // number first. One that does not raises EConvertError before a statement is returned.
  EXPECT_TRUE(MessageOf([&] { TUtilBM::GetLabelSetSQL({}, QStringLiteral("1);drop table TB_KENLABEL;--"), binds); })
                  .startsWith(QStringLiteral("EConvertError:")));
  EXPECT_TRUE(MessageOf([&] { TUtilBM::GetGroupInfoSQL(QStringLiteral("1 or 1=1"), {}, binds); })
                  .startsWith(QStringLiteral("EConvertError:")));
  EXPECT_TRUE(MessageOf([&] { TUtilBM::GetGroupInfoSQL({}, QStringLiteral("0) or (1"), binds); })
                  .startsWith(QStringLiteral("EConvertError:")));

  // Lists are kept with a semicolon at both ends. The empty parts this leaves are dropped, so
  // ;12;15; becomes 12,15 and nothing is bound.
  const QString sql = TUtilBM::GetLabelSetSQL({}, QStringLiteral(";12;15;"), binds);
  EXPECT_TRUE(sql.contains(QStringLiteral("lbl.FN_LBLID in (12,15)")));
  EXPECT_TRUE(binds.empty());
  // A single group id, unlike a list of label ids, is passed as a bound value.
  TUtilBM::GetGroupInfoSQL(QStringLiteral("7"), {}, binds);
  ASSERT_EQ(binds.size(), 1u);

  auto captions = [&](std::int64_t APrtId, const QString& AList) {
    QStringList r;
    // Column 2 of the label set is the caption.
    for (TSQLRower row : TUtilBM::GetLabelSet(APrtId, AList)) r << row.FVS(2);
    return r;
  };
  // The rows come back by sibling order, 100 before 200, and not in the order of the id list.
  EXPECT_EQ(captions(0, QStringLiteral(";15;12;")), (QStringList{"Twelve", "Fifteen"}));
  EXPECT_EQ(captions(g, {}), (QStringList{"Twelve", "Fifteen"}));
  EXPECT_TRUE(captions(0, QStringLiteral(";12;x) or (1;")).isEmpty());  // logged, ignored
  // Both labels are still there after the malformed lists.
  EXPECT_EQ(LabelCount(), 2);
}

TEST_F(LabelsTest, MenuGroupsInOrderAndCheckedLabels) {
  const std::int64_t beta = AddGroup(QStringLiteral("Beta"), 10, 100);
  // Both groups have order 10 and Alpha has the higher id, so its place before Beta in the menu
  // can come only from the caption.
  const std::int64_t alpha = AddGroup(QStringLiteral("Alpha"), 10, 101);
  // Ids 1 and 5 are there because their digits also occur in ;12;15;. A search for the bare number
  // would tick L1 and L5 as well.
  for (int id : {1, 5, 12, 15}) AddLabel(id, alpha, QStringLiteral("L%1").arg(id), id);
  AddLabel(30, -1, QStringLiteral("Loose"), 0);
  TMenuOwner owner;
  QMenu menu;
  QAction* keep = menu.addAction(QStringLiteral("Maintain..."));
  // Stands for an item left from an earlier build. Building must remove what is before keep and
  // leave keep itself in place.
  menu.insertAction(keep, new QAction(QStringLiteral("stale"), &menu));
  TUtilBM::BuildLabelTreeMenu(&menu, keep, THandle{&owner}, false, false, QStringLiteral(";12;15;"),
                              TNodeTypes{ntKenLabel});

  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), QStringLiteral("&A  Alpha"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("&B  Beta"));
  EXPECT_EQ(items[2]->text(), QStringLiteral("&C  UnGrouped"));
  EXPECT_EQ(items[3], keep);
  EXPECT_EQ(ItemAt(&menu, 0)->GetDVV("FN_LBLID").AsInt64(), alpha);
  EXPECT_EQ(ItemAt(&menu, 1)->GetDVV("FN_LBLID").AsInt64(), beta);
  EXPECT_TRUE(ItemAt(&menu, 0)->GetDVV("IsGroup").AsBoolean());

  QMenu* sub = items[0]->menu();
  ASSERT_NE(sub, nullptr);
  QStringList checked;
  for (QAction* a : sub->actions()) {
    EXPECT_TRUE(a->isEnabled());
    if (a->isChecked()) checked << a->text();
  }
  // The access letters follow the position in the submenu, so L12, the third label, gets C.
  EXPECT_EQ(checked, (QStringList{"&C  L12", "&D  L15"}));
  ASSERT_EQ(items[2]->menu()->actions().size(), 1);
  EXPECT_EQ(items[2]->menu()->actions()[0]->text(), QStringLiteral("&A  Loose"));

  sub->actions()[2]->trigger();  // L12
  EXPECT_EQ(owner.got, QStringList{"label 12"});

  // Only groups act: label items are shown disabled.
  TUtilBM::BuildLabelTreeMenu(&menu, nullptr, THandle{&owner}, false, false, {}, TNodeTypes{ntLabelGroup});
  // With no item to keep, the whole menu is replaced: the former Maintain item is gone and the
  // three groups remain.
  ASSERT_EQ(menu.actions().size(), 3);
  EXPECT_FALSE(menu.actions()[0]->menu()->actions()[0]->isEnabled());
  // Items with a submenu can be triggered too, and the receiver then gets the id of the group.
  menu.actions()[1]->trigger();
  EXPECT_EQ(owner.got.last(), QStringLiteral("group %1").arg(beta));

  // Groups only: no submenus.
  TUtilBM::BuildLabelTreeMenu(&menu, nullptr, THandle{&owner}, true, false, {}, TNodeTypes{ntLabelGroup});
  EXPECT_EQ(menu.actions()[0]->menu(), nullptr);
}

TEST_F(LabelsTest, NewItemAddsALabel) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 10);
  AddLabel(40, g, QStringLiteral("Physics"), 100);
  TMenuOwner owner;
  QStringList log;
  TLabelViewFake view(QStringLiteral("NodeEdtrLblVw"), log);
  QMenu menu;
  // The fifth argument adds a separator and an edit line at the end of the submenus.
  TUtilBM::BuildLabelTreeMenu(&menu, nullptr, THandle{&owner}, false, true, {}, TNodeTypes{ntKenLabel});
  QMenu* sub = menu.actions()[0]->menu();
  auto* edit = qobject_cast<TLabelEditItem*>(sub->actions().last());
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(sub->actions()[sub->actions().size() - 2]->isSeparator());
  EXPECT_EQ(edit->text(), QStringLiteral("&New"));

  // The blanks around the name are there to be trimmed: the query below looks for the bare
  // caption.
  edit->Edit()->setText(QStringLiteral(" Chemistry "));
  // Stands for pressing Enter. No events are processed before the checks that follow, so the
  // insert, the click message to the owner and the notice to the view must be finished when this
  // returns.
  emit edit->Edit()->returnPressed();
  const std::int64_t id = db->QueryValue(QStringLiteral("select FN_LBLID from TB_KENLABEL where FC_CAPTION=?"), {},
                                         true, {QStringLiteral("Chemistry")})
                              .AsInt64();
  ASSERT_GT(id, 0);
  EXPECT_EQ(StoredOrder(id), 200.0);
  // The edit item takes over the id of the new label, so it answers the click like an ordinary
  // label item.
  EXPECT_EQ(edit->GetDVV("FN_LBLID").AsInt64(), id);
  EXPECT_EQ(owner.got, QStringList{QStringLiteral("label %1").arg(id)});
  EXPECT_EQ(log, QStringList{QStringLiteral("NodeEdtrLblVw altered 0|;%1;").arg(id)});

  // Differs from the existing Physics in case alone. The error is shown in a box, and the count
  // stays at two: Physics and Chemistry.
  edit->Edit()->setText(QStringLiteral("PHYSICS"));
  emit edit->Edit()->returnPressed();
  EXPECT_EQ(LabelCount(), 2);
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_EQ(presenter.boxes.back().text,
            QStringLiteral("The name of the label or label group cannot be duplicate: PHYSICS"));
}

TEST_F(LabelsTest, EditorTextBecomesALabelOfTheClickedGroup) {
  const std::int64_t g = AddGroup(QStringLiteral("Science"), 10);
  QMenu menu;
  // As the rich-text and web-archive editors build it: only groups act, answers go to
  // the utility module.
  TUtilBM::BuildLabelTreeMenu(&menu, nullptr, bm->Handle(), false, false, {}, TNodeTypes{ntLabelGroup});
  // The text has to be set before the click: the message carries the group, and the caption for
  // the new label is taken from this global.
  gNewLabelText = QStringLiteral("Optics");
  menu.actions()[0]->trigger();
  // The answer to the click is handled from the event queue, so the row can be looked for only
  // after this.
  QCoreApplication::processEvents();
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FN_PRTID from TB_KENLABEL where FC_CAPTION='Optics'")).AsInt64(), g);

  gNewLabelText = QStringLiteral("OPTICS");
  menu.actions()[0]->trigger();
  QCoreApplication::processEvents();
  // The refused caption adds no row, so Optics is still the single label.
  EXPECT_EQ(LabelCount(), 1);
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_EQ(presenter.boxes.back().text,
            QStringLiteral("The name of the label or label group cannot be duplicate: OPTICS"));
}

TEST_F(LabelsTest, LabelMessagesReachTheViewsButTheSender) {
  QStringList log;
  std::vector<std::unique_ptr<TLabelViewFake>> views;
  // The fakes are registered in an order that differs from the one expected in the log, so the log
  // shows the order used by the module and not that of registration.
  for (const char* name : {"CmntESFrmLblVw", "CommentESFrame", "QikFileLblVw", "QuickFileESFrame", "NodeEdtrLblVw"})
    views.push_back(std::make_unique<TLabelViewFake>(QString::fromLatin1(name), log));
  const TUniRowId owner(QStringLiteral("{3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}/7"));
  // The last argument names the sender. CommentESFrame is registered but must be missing from the
  // log, since it made the change itself.
  TUtilBM::NotifyLabelListChanged(owner, 9, QStringLiteral(";12;"), QStringLiteral("CommentESFrame"));
  QCoreApplication::processEvents();
  const QString params = QStringLiteral(" listchanged {3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}/7|9|;12;|CommentESFrame");
  EXPECT_EQ(log, (QStringList{"NodeEdtrLblVw" + params, "QuickFileESFrame" + params, "QikFileLblVw" + params,
                              "CmntESFrmLblVw" + params}));

  log.clear();
  // Erasing the pointer destroys the fake, which unregisters its name. A view that is not open
  // must not stop the message from reaching the others.
  views.erase(views.begin() + 2);  // "QikFileLblVw" is gone: skipped
  // This message has no sender, so CommentESFrame, left out before, now gets it too. The value of
  // amDelete appears in the log as 5.
  TUtilBM::NotifyLabelAltered(amDelete, QStringLiteral(";12;15;"));
  QCoreApplication::processEvents();
  EXPECT_EQ(log, (QStringList{"NodeEdtrLblVw altered 5|;12;15;", "QuickFileESFrame altered 5|;12;15;",
                              "CommentESFrame altered 5|;12;15;", "CmntESFrmLblVw altered 5|;12;15;"}));
}

TEST_F(LabelsTest, GroupListForCombos) {
  AddGroup(QStringLiteral("Beta"), 10);
  // Added after Beta with the same order, so the caption has to put it first.
  const std::int64_t alpha = AddGroup(QStringLiteral("Alpha"), 10);
  TDBComboBoxEh combo;
  TUtilBM::LoadLabelGroupList(&combo);
  // The entry for all groups comes first and the ungrouped one last, around the groups from the
  // table.
  EXPECT_EQ(combo.PickList(), (QStringList{"<All Label Groups>", "Alpha", "Beta", "UnGrouped"}));
  // Keys and captions run in parallel by index. The entry for all groups has the key -2, which
  // keeps it apart from -1, the id of the ungrouped labels.
  EXPECT_EQ(combo.KeyList().value(0), QStringLiteral("-2"));
  EXPECT_EQ(combo.KeyList().value(1), QString::number(alpha));
}
