// Data-aware editor helpers: input checks, values, key/text pairs, MRU lists, look.
#include "ui/qvEhLib.h"

#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "ui/qvVCLUtils.h"
#include "values/qvDynVars.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QFile>
#include <QSignalSpy>
#include <QDateEdit>
#include <QSpinBox>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace qvEhLib;

// No waiting in the red flash of failed checks.
struct NoFlashDelay {
  // Installs a delay that returns at once and keeps the previous one. The destructor puts it back,
  // also when a failed ASSERT leaves the test early, so other tests keep their delay.
  NoFlashDelay() : prev(qvVCLUtils::SetDelayProc([](int) {})) {}
  ~NoFlashDelay() { qvVCLUtils::SetDelayProc(prev); }
  qvVCLUtils::TDelayProc prev;
};

TEST(EhLib, VerifyNotNullFocusesAndAbortsSilently) {
  NoFlashDelay nd;
  RecordingPresenter rp;
  QWidget form;
  auto* other = new QLineEdit(&form);
  auto* e = new QLineEdit(&form);
  auto* blank = new QLineEdit(&form);
  form.show();
  // Focus is given to widgets in a shown window; without this wait the hasFocus checks below could
  // fail.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Focus starts on another field, so finding it on the checked one proves that the check has
  // moved it.
  other->setFocus();

  e->setText(QStringLiteral("   "));
  // Text of spaces alone counts as blank. The user sees the formatted message, and the field is
  // focused with its content selected; EAbort then ends the action without a second message.
  EXPECT_THROW(VerifyNotNull(e, QStringLiteral("Need %s"), {QStringLiteral("a name")}), EAbort);
  ASSERT_EQ(rp.boxes.size(), 1u);
  EXPECT_EQ(rp.boxes[0].text, QStringLiteral("Need a name"));
  EXPECT_TRUE(e->hasFocus());
  EXPECT_EQ(e->selectedText(), QStringLiteral("   "));

  // Without a message only the warning sound.
  other->setFocus();
  e->clear();
  EXPECT_THROW(VerifyNotNull(e), EAbort);
  // The count is still the one from the first check: no box was added.
  EXPECT_EQ(rp.boxes.size(), 1u);
  EXPECT_FALSE(rp.beeps.empty());
  EXPECT_TRUE(e->hasFocus());

  // 0 is a value; so is a spin box's 0.
  e->setText(QStringLiteral("0"));
  EXPECT_NO_THROW(VerifyNotNull(e));
  QSpinBox sb;
  EXPECT_NO_THROW(VerifyNotNull(&sb));

  // AllInputted: the first blank one gets the focus.
  EXPECT_FALSE(AllInputted({e, blank}, true, false));
  EXPECT_TRUE(blank->hasFocus());
  EXPECT_EQ(rp.boxes.back().text, QStringLiteral("Required info is incomplete, please complete it"));
  EXPECT_THROW(AllInputted({blank}, false, true), EAbort);
  EXPECT_TRUE(AllInputted({e}, true, true));

  // A date editor shows a Null as its minimum: that is blank, any other date is not.
  QDateEdit date;
  // A date editor cannot be empty, so its minimum date has to stand for Null. A real date must
  // then be told apart from it, as the second setting shows.
  SetValueEx(&date, TVariant::Null(), true);
  EXPECT_FALSE(AllInputted({e, &date}, false, false));
  SetValueEx(&date, TVariant::FromQVariant(QVariant(QDateTime(QDate(2024, 5, 1), QTime()))), true);
  EXPECT_TRUE(AllInputted({e, &date}, false, false));
}

TEST(EhLib, VerifyFileName) {
  NoFlashDelay nd;
  RecordingPresenter rp;
  TDBComboBoxEh cb;
  cb.setEditable(true);
  cb.setObjectName(QStringLiteral("cbFile"));
  // Not required and empty: nothing is checked, not even existence.
  EXPECT_NO_THROW(VerifyFileName(&cb, false, true));
  EXPECT_THROW(VerifyFileName(&cb, true, false), EAbort);
  // With no caption at hand, the message names the control by its object name.
  EXPECT_EQ(rp.boxes.back().text, QStringLiteral("The identifier must have a value: cbFile"));

  // ":" and "?" are ordinary characters of a Linux name.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = dir.path() + QStringLiteral("/a:b?c.txt");
  // The file is really created, since the next check looks for it on disk.
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  cb.setEditText(name);
  EXPECT_NO_THROW(VerifyFileName(&cb, true, true));
  cb.setEditText(name + QStringLiteral("x"));
  EXPECT_THROW(VerifyFileName(&cb, true, true), EAbort);
  EXPECT_EQ(rp.boxes.back().text, QStringLiteral("The file or folder does not exists: %1x").arg(name));
  cb.setEditText(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
  // Existence is not asked for here, so the refusal comes from the null character in the name.
  EXPECT_THROW(VerifyFileName(&cb, true, false), EAbort);
  EXPECT_TRUE(rp.boxes.back().text.startsWith(QStringLiteral("Invalid characters in path: a")));
}

TEST(EhLib, ValuesAndSilentSetting) {
  QLineEdit e;
  QCheckBox ck;
  TDBRadioGroupEh rg;
  rg.SetItems({QStringLiteral("One"), QStringLiteral("Two")});
  // The spies count change signals: silent setting must leave all three at zero while the values
  // still arrive.
  QSignalSpy eSpy(&e, &QLineEdit::textChanged);
  QSignalSpy ckSpy(&ck, &QCheckBox::toggled);
  QSignalSpy rgSpy(&rg, &TDBRadioGroupEh::valueChanged);

  TqvEhLib::SetEditValue(&e, QStringLiteral("x"), true);
  TqvEhLib::SetEditValue(&ck, 1, true);
  TqvEhLib::SetEditValue(&rg, QStringLiteral("Two"), true);
  EXPECT_EQ(eSpy.count() + ckSpy.count() + rgSpy.count(), 0);
  EXPECT_FALSE(e.signalsBlocked());
  // The radio group has an inner button group that sends signals of its own, so that one must be
  // unblocked again too.
  EXPECT_FALSE(rg.Buttons()->signalsBlocked());
  EXPECT_EQ(TqvEhLib::GetEditValue(&e).AsString(), QStringLiteral("x"));
  EXPECT_TRUE(TqvEhLib::GetEditValue(&ck).AsBoolean());
  EXPECT_EQ(TqvEhLib::GetEditValue(&rg).AsString(), QStringLiteral("Two"));

  // Not silent: the change signals fire; an unknown radio text unchecks all.
  TqvEhLib::SetEditValue(&e, QStringLiteral("y"), false);
  TqvEhLib::SetEditValue(&rg, QStringLiteral("One"), false);
  EXPECT_EQ(eSpy.count(), 1);
  EXPECT_EQ(rgSpy.count(), 1);
  TqvEhLib::SetEditValue(&rg, QStringLiteral("Three"), true);
  EXPECT_EQ(TqvEhLib::GetEditValue(&rg).AsString(), QString());

  // A failed setting still restores the signals.
  QWidget plain;
  // A plain QWidget has no value to set, so the call throws. The signals must come back on that
  // path as well, or the widget would stay mute.
  EXPECT_FALSE(MessageOf([&] { SetValueEx(&plain, 1, true); }).isEmpty());
  EXPECT_FALSE(plain.signalsBlocked());
  EXPECT_TRUE(MessageOf([&] { TqvEhLib::GetEditValue(&plain); }).contains(QStringLiteral("TqvEhLib.GetEditValue: QWidget")));
}

TEST(EhLib, ComboPairs) {
  TDBComboBoxEh cb;
  TDBComboBoxEhHelper h(cb);
  EXPECT_EQ(h.AddPair(QStringLiteral("Red"), QStringLiteral("1")), 0);
  EXPECT_EQ(h.AddPair(QStringLiteral("Blue"), QStringLiteral("2")), 1);
  EXPECT_EQ(cb.count(), 2);
  // The number 2 is matched with the key text "2", and the combo box shows the text paired with
  // it.
  TqvEhLib::SetEditValue(&cb, 2, true);
  EXPECT_EQ(cb.currentText(), QStringLiteral("Blue"));
  EXPECT_TRUE(h.HasKeyValue(QStringLiteral("2")));
  // Key "1" is in the list but not selected: the question is about the current value, not about
  // the list.
  EXPECT_FALSE(h.HasKeyValue(QStringLiteral("1")));
  EXPECT_EQ(h.TextOfValue(1), QStringLiteral("Red"));
  // An unknown key and a Null both give empty text instead of an error.
  EXPECT_EQ(h.TextOfValue(9), QString());
  EXPECT_EQ(h.TextOfValue(TVariant::Null()), QString());

  // Changing the lists never reaches the bound field.
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("COLOR"), fdtWideStringEh);
  t.Open();
  // The record exists and is posted before the binding is made, so the table is in browse state
  // and any write by the binding would show as a change of state.
  TDataSetHelper(t).NewRecordEx({"COLOR", "2"}, true, true);
  TqvFieldBinding* b = new TqvFieldBinding(&cb, &t, QStringLiteral("COLOR"));
  EXPECT_EQ(cb.currentText(), QStringLiteral("Blue"));
  // Emptying the lists takes away the selected text. If that counted as input, the field would be
  // edited and lose its "2".
  h.ClearPairs();
  EXPECT_EQ(b->Table(), &t);
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.FieldByName(QStringLiteral("COLOR")).AsString(), QStringLiteral("2"));

  // Plain combo boxes: the value is the text.
  TDBComboBoxEh plain;
  // Without keys there is nothing to translate, so 5 comes back as "5".
  EXPECT_EQ(TDBComboBoxEhHelper(plain).TextOfValue(5), QStringLiteral("5"));
  QObject notOwner;
  QStringList* k = nullptr;
  QStringList* p = nullptr;
  // The object has no key and text lists, and the error names the function that needed them.
  EXPECT_TRUE(MessageOf([&] { GetMapOwnerList(&notOwner, k, p); }).contains(QStringLiteral("GetMapOwnerList")));
}

TEST(EhLib, CreateMapListAndBizCode) {
  TSqlDatabase db;
  db.Open(QStringLiteral(":memory:"), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  db.Execute2(QStringLiteral("create table T (FN_ID integer, FC_NAME text, FF_X real)"));
  // Rows are 1 to 3 with the names t1 to t3; the query's parameter then limits how many of them a
  // case sees.
  for (int i = 1; i <= 3; ++i) db.Execute2(QStringLiteral("insert into T values (?, ?, 0)"), {}, {i, QStringLiteral("t%1").arg(i)});
  const QString sql = QStringLiteral("select FN_ID, FC_NAME, FF_X from T where FN_ID <= ? order by FN_ID");

  struct Case {
    int rows;
    bool exFirst, exLast;
    QStringList keys;
  };
  // The flags drop the first and the last row of the result: three rows with both set leave key 2.
  // A single row is gone with either flag, which must give an empty list and no error.
  const Case cases[] = {
      {3, false, false, {"1", "2", "3"}}, {3, true, true, {"2"}}, {3, true, false, {"2", "3"}},
      {3, false, true, {"1", "2"}},       {1, true, false, {}},    {1, false, true, {}},
  };
  for (const Case& c : cases) {
    TDBComboBoxEh cb;
    CreateMapListEh(&cb, sql, QStringLiteral("FN_ID"), QStringLiteral("FC_NAME"), &db, c.exFirst, c.exLast, {c.rows});
    EXPECT_EQ(cb.KeyItems, c.keys) << c.rows << c.exFirst << c.exLast;
    EXPECT_EQ(cb.Items.size(), c.keys.size());
  }
  // Grid columns are map owners too; no key field gives "0"; a real key is refused.
  TDBGridEh grid;
  TDBGridColumnEh& col = grid.AddColumn(QStringLiteral("X"));
  CreateMapListEh(&col, sql, {}, QStringLiteral("FC_NAME"), &db, false, false, {2});
  // Both lists keep the same length even without a key field, so each text still has a key at its
  // position.
  EXPECT_EQ(col.KeyList(), (QStringList{"0", "0"}));
  EXPECT_EQ(col.PickList(), (QStringList{"t1", "t2"}));
  EXPECT_TRUE(MessageOf([&] {
                // FF_X is a real column. Keys are compared as text, and a real number is refused
                // as a key.
                CreateMapListEh(&col, sql, QStringLiteral("FF_X"), QStringLiteral("FC_NAME"), &db, false, false, {2});
              }).contains(QStringLiteral("The ID field must be an integer or a string")));
  EXPECT_TRUE(MessageOf([&] {
                CreateMapListEh(&col, sql, {}, QStringLiteral("NOPE"), &db, false, false, {2});
              }).contains(QStringLiteral("NOPE")));

  static const TIidRes one[] = {{7, STR_Cancel}};
  static const TIidRes three[] = {{1, STR_Cancel}, {2, STR_Continue}, {3, STR_SureToCancel}};
  TDBComboBoxEh cb;
  CreateBizCode(&cb, one, true, false);
  EXPECT_TRUE(cb.KeyItems.isEmpty());
  // The first entry is left out, as in the query cases: of the ids 1 to 3 the keys 2 and 3 remain.
  // The single entry before left nothing.
  CreateBizCode(&cb, three, true, false);
  EXPECT_EQ(cb.KeyItems, (QStringList{"2", "3"}));
  EXPECT_EQ(cb.Items, (QStringList{"Continue", "Are you Sure to cancel?"}));
}

TEST(EhLib, MruPickList) {
  TDBComboBoxEh cb;
  InitMruItemsOfPickList(&cb, {}, QLatin1Char('|'));
  // With no history the list holds one item of four spaces. It is gone again once a real entry is
  // added, since the result is just "new".
  EXPECT_EQ(cb.Items, QStringList{QStringLiteral("    ")});
  EXPECT_EQ(AddMRUItemToPickList(&cb, QStringLiteral(" new "), QLatin1Char('|')), QStringLiteral("new"));

  QStringList twelve;
  for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("e%1").arg(i);
  InitMruItemsOfPickList(&cb, twelve.join(QLatin1Char('|')), QLatin1Char('|'));
  ASSERT_EQ(cb.Items.size(), 12);
  // An entry that is already there moves to the front instead of being added twice: e5, e1, e2,
  // e3, e4, e6 and on, still 12 items.
  QString s = AddMRUItemToPickList(&cb, QStringLiteral("e5"), QLatin1Char('|'));
  EXPECT_EQ(cb.Items.size(), 12);
  EXPECT_EQ(cb.Items.first(), QStringLiteral("e5"));
  EXPECT_EQ(cb.Items.count(QStringLiteral("e5")), 1);
  // A new entry goes in front and the oldest, e12, drops off the end, which keeps the list at 12.
  s = AddMRUItemToPickList(&cb, QStringLiteral("x"), QLatin1Char('|'));
  EXPECT_EQ(cb.Items.size(), 12);
  EXPECT_EQ(cb.Items.first(), QStringLiteral("x"));
  EXPECT_FALSE(cb.Items.contains(QStringLiteral("e12")));
  EXPECT_TRUE(s.startsWith(QStringLiteral("x|e5|e1|")));
  // Blank text is no entry: the list comes back as it was.
  EXPECT_EQ(AddMRUItemToPickList(&cb, QStringLiteral("  "), QLatin1Char('|')), s);
}

TEST(EhLib, ApplyEditModeAndLook) {
  QLineEdit e;
  TDBComboBoxEh cb;
  // Mode 1 makes the editors read-only. An invalid colour means the palette's button colour.
  ApplyEditMode({&e, &cb}, 1, QColor());
  EXPECT_TRUE(e.isReadOnly());
  EXPECT_TRUE(EditReadOnly(&cb));
  EXPECT_EQ(e.palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
  // Mode 2 opens them for editing again. The combo box gets the tooltip base colour although red
  // was passed; in mode 1 below, the passed colour is used.
  ApplyEditMode({&e, &cb}, 2, Qt::red);
  EXPECT_FALSE(e.isReadOnly());
  EXPECT_FALSE(EditReadOnly(&cb));
  EXPECT_EQ(cb.palette().color(QPalette::Base), QApplication::palette().color(QPalette::ToolTipBase));
  ApplyEditMode({&e}, 1, Qt::red);
  EXPECT_EQ(e.palette().color(QPalette::Base), QColor(Qt::red));

  // Edit buttons: one hint each, translated by code.
  QAction* a1 = e.addAction(QIcon(), QLineEdit::TrailingPosition);
  QAction* a2 = e.addAction(QIcon(), QLineEdit::TrailingPosition);
  a1->setToolTip(QStringLiteral("open"));
  a2->setToolTip(QStringLiteral("clear"));
  // The list is made of pairs, the code and then its text: a button whose hint is "open" gets
  // "Open file".
  TransEditButtonHint(&e, {QStringLiteral("open"), QStringLiteral("Open file"), QStringLiteral("clear"), QStringLiteral("Clear")});
  EXPECT_EQ(a2->toolTip(), QStringLiteral("Clear"));
  // The edit has two buttons and one hint is given, so the counts differ and the call is refused.
  EXPECT_TRUE(MessageOf([&] { SetEditButtonHint(&e, {QStringLiteral("x")}); }).contains(QStringLiteral("Edit button count")));

  // A named variable holding another class is refused clearly.
  TDynVarsEh vars;
  vars.SetOwnedObject(QStringLiteral("L"), std::make_unique<QStringListModel>(QStringList{"a"}));
  vars.SetOwnedObject(QStringLiteral("O"), std::make_unique<QObject>());
  EXPECT_EQ(GetOwnedStringList(vars, QStringLiteral("L"))->stringList(), QStringList{"a"});
  // The object stored as "O" is no string list model, so the cast throws instead of handing back a
  // null pointer.
  EXPECT_THROW(GetOwnedStringList(vars, QStringLiteral("O")), EInvalidCast);
}

TEST(EhLib, AssignBetweenTableAndEditors) {
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh);
  t.DataStruct().CreateField(QStringLiteral("DONE"), fdtBooleanEh);
  t.DataStruct().CreateField(QStringLiteral("KIND"), fdtWideStringEh);
  t.Open();
  TDataSetHelper h(t);
  h.NewRecordEx({"NAME", "alpha", "DONE", true, "KIND", "B"}, true, true);
  t.FieldByName(QStringLiteral("NAME")).SetDisplayLabel(QStringLiteral("Name"));

  QLineEdit e;
  QCheckBox ck;
  TDBRadioGroupEh rg;
  rg.SetItems({QStringLiteral("A"), QStringLiteral("B")});
  const QList<QWidget*> ctrls{&e, &ck, &rg};
  // Fields and controls are matched by position: NAME goes to the line edit, DONE to the check box
  // and KIND to the radio group.
  AssignTo(h, QStringLiteral("NAME;DONE;KIND"), ctrls);
  EXPECT_EQ(e.text(), QStringLiteral("alpha"));
  EXPECT_TRUE(ck.isChecked());
  EXPECT_EQ(rg.Value(), QStringLiteral("B"));

  e.setText(QStringLiteral("beta"));
  ck.setChecked(false);
  rg.SetValue(QStringLiteral("A"));
  AssignFr(h, ctrls, true, QStringLiteral("NAME;DONE;KIND"));
  // Browse state shows that the edit was posted, not left open.
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("beta"));
  EXPECT_FALSE(t.FieldByName(QStringLiteral("DONE")).AsBoolean());
  EXPECT_EQ(h.FVV(QStringLiteral("KIND")).AsString(), QStringLiteral("A"));
  // Three controls against two names: the counts are checked, as matching by position would leave
  // one control without a field.
  EXPECT_EQ(MessageOf([&] { AssignFr(h, ctrls, true, QStringLiteral("NAME;DONE")); }),
            QStringLiteral("EVerifyException:The number of fields does not match the number of values"));

  // Captions from display labels, through the DataField property.
  QCheckBox labelled;
  labelled.setProperty("DataField", QStringLiteral("NAME"));
  // The line edit has no DataField property, and the call must cope with it beside the labelled
  // one.
  SetEditCaption(h, {&labelled, &e});
  EXPECT_EQ(labelled.text(), QStringLiteral("Name"));

  // A binding shows the field and writes a pending edit.
  QLineEdit bound;
  new TqvFieldBinding(&bound, &t, QStringLiteral("NAME"));
  EXPECT_EQ(bound.text(), QStringLiteral("beta"));
  // Real key events are used so that the text counts as typed by a user. The cursor is at the end
  // after loading, hence "beta!".
  QTest::keyClicks(&bound, QStringLiteral("!"));
  // Writes the pending edit to the field now, without waiting for the editor to lose the focus.
  SafeUpdateData(&bound);
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("beta!"));
  // A multi-line edit's typing is noticed as well; the field's own updates are not.
  QPlainTextEdit memo;
  new TqvFieldBinding(&memo, &t, QStringLiteral("NAME"));
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("beta!"));
  // Loading the field's text changes the memo as well; if that counted as typing, each refresh
  // would be written back.
  EXPECT_FALSE(TqvFieldBinding::Of(&memo)->Modified());
  // A plain text edit has its cursor at the start after loading, so the "?" lands in front.
  QTest::keyClicks(&memo, QStringLiteral("?"));
  SafeUpdateData(&memo);
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("?beta!"));

  // Statement parameters from editors.
  TSqlDatabase db;
  db.Open(QStringLiteral(":memory:"), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  auto req = db.Prepare(QStringLiteral("select :A || :B"));
  QLineEdit p2;
  p2.setText(QStringLiteral("2"));
  // The names are matched with the controls by position. SQL's || joins the two texts, "beta" and
  // "2".
  qvEhLib::AssignFr(*req, {&e, &p2}, QStringLiteral(":A;:B"));
  ASSERT_TRUE(req->Step2(true));
  EXPECT_EQ(req->FVS(0), QStringLiteral("beta2"));
  EXPECT_EQ(MessageOf([&] { qvEhLib::AssignFr(*req, {&e}, QStringLiteral(":A;:B")); }),
            QStringLiteral("EVerifyException:The number of fields does not match the number of controls"));
}

}  // namespace

namespace {

TEST(EhLib, GridColumnsShowKeyTextsAndSortMarks) {
  TMemTableEh lk;
  lk.DataStruct().CreateField(QStringLiteral("K"), fdtLargeintEh);
  lk.DataStruct().CreateField(QStringLiteral("D"), fdtDateTimeEh);
  lk.Open();
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("KIND"), fdtLargeintEh);
  t.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh);
  // WHEN is declared as text, but its value is looked up in field D, a date. The sort test below
  // depends on this difference.
  t.AddLookupField(QStringLiteral("WHEN"), fdtWideStringEh, &lk, QStringLiteral("K"), QStringLiteral("D"),
                   QStringLiteral("KIND"));
  t.Open();
  TDataSetHelper(t).NewRecordEx({"KIND", 2, "NAME", "n"}, true, true);

  TDBGridEh grid;
  grid.SetDataSet(&t);
  TDBGridColumnEh& kind = grid.AddColumn(QStringLiteral("KIND"));
  grid.AddColumn(QStringLiteral("NAME"));
  TDBGridColumnEh& when = grid.AddColumn(QStringLiteral("WHEN"));
  AddMapItemEh(kind.KeyList(), kind.PickList(), QStringLiteral("2"), -1, QStringLiteral("Two"));
  // Key and text have to take the same position in their lists: after "One" goes in at 0, key 2
  // must still read "Two".
  AddMapItemEh(kind.KeyList(), kind.PickList(), QStringLiteral("1"), 0, QStringLiteral("One"));
  // Grid columns and model columns are numbered apart, so the model column is asked for by field
  // name.
  const QModelIndex cell = grid.model()->index(0, grid.ModelColumnOf(QStringLiteral("KIND")));
  EXPECT_EQ(static_cast<QStyledItemDelegate*>(grid.itemDelegateForIndex(cell))->displayText(cell.data(), QLocale()),
            QStringLiteral("Two"));
  // A key without a text gives an empty string, not the number.
  EXPECT_EQ(kind.TextOfKey(7), QString());

  EXPECT_EQ(ColByFN(&grid, QStringLiteral("name")), &grid.Columns(1));
  EXPECT_EQ(ColByFN(&grid, QStringLiteral("none")), nullptr);
  when.SortMarker = smDescEh;
  // The sort index decides the order, not the column order: WHEN with 1 comes before KIND with 2.
  // NAME has no marker and is left out.
  when.SortIndex = 1;
  kind.SortMarker = smAscEh;
  kind.SortIndex = 2;
  std::vector<TSortDataItemEh> sorts;
  PrepSortDataArray(&grid, sorts);
  ASSERT_EQ(sorts.size(), 2u);
  EXPECT_TRUE(sorts[0].Desc);
  // The order must follow the dates themselves, as sorting by their text could put them in another
  // order.
  EXPECT_EQ(sorts[0].DataType, fdtDateTimeEh);  // the lookup's result field
  EXPECT_FALSE(sorts[1].Desc);
  EXPECT_EQ(sorts[1].DataType, fdtLargeintEh);
}

}  // namespace

namespace {

// The text a grid cell shows for a field, through the delegate of its model column.
QString ShownText(TDBGridEh& AGrid, int ARow, const QString& AFieldName) {
  const QModelIndex cell = AGrid.model()->index(ARow, AGrid.ModelColumnOf(AFieldName));
  // displayText belongs to QStyledItemDelegate, while the view returns the abstract base, hence
  // the cast.
  const auto* d = static_cast<QStyledItemDelegate*>(AGrid.itemDelegateForIndex(cell));
  return d->displayText(cell.data(), QLocale());
}

TEST(EhLib, GridColumnDelegatesFollowTheirFieldByName) {
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh);
  t.DataStruct().CreateField(QStringLiteral("KIND"), fdtLargeintEh);
  // The column comes before the table is set, and the table opens after that.
  TDBGridEh grid;
  // The key list is filled while the grid has no table, so the link to the field can only be made
  // later, by name.
  TDBGridColumnEh& kind = grid.AddColumn(QStringLiteral("KIND"));
  AddMapItemEh(kind.KeyList(), kind.PickList(), QStringLiteral("2"), -1, QStringLiteral("Two"));
  grid.SetDataSet(&t);
  t.Open();
  TDataSetHelper(t).NewRecordEx({"NAME", "n", "KIND", 2}, true, true);
  EXPECT_EQ(ShownText(grid, 0, QStringLiteral("KIND")), QStringLiteral("Two"));

  // Hiding a field moves the others: the texts of keys stay with their field.
  t.FieldByName(QStringLiteral("NAME")).SetVisible(false);
  ASSERT_EQ(grid.ModelColumnOf(QStringLiteral("KIND")), 0);
  EXPECT_EQ(ShownText(grid, 0, QStringLiteral("KIND")), QStringLiteral("Two"));
  t.FieldByName(QStringLiteral("NAME")).SetVisible(true);
  // NAME must show its own text again, not that of a key, once it is back in front.
  EXPECT_EQ(ShownText(grid, 0, QStringLiteral("NAME")), QStringLiteral("n"));
  EXPECT_EQ(ShownText(grid, 0, QStringLiteral("KIND")), QStringLiteral("Two"));
}

TEST(EhLib, AKeyColumnIsEditedWithADropDownOfItsTexts) {
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("KIND"), fdtLargeintEh);
  t.Open();
  TDataSetHelper(t).NewRecordEx({"KIND", 2}, true, true);
  TDBGridEh grid;
  grid.SetDataSet(&t);
  TDBGridColumnEh& kind = grid.AddColumn(QStringLiteral("KIND"));
  kind.DropDownRows = 12;
  // Position -1 appends, so the list reads K1, K2, K3 in the order of the keys.
  for (int k : {1, 2, 3}) AddMapItemEh(kind.KeyList(), kind.PickList(), QString::number(k), -1, QStringLiteral("K%1").arg(k));
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  const QModelIndex cell = grid.model()->index(0, grid.ModelColumnOf(QStringLiteral("KIND")));
  grid.setCurrentIndex(cell);
  grid.edit(cell);
  // The open editor is the cell's index widget. Getting a combo box here shows that the key list
  // has changed the kind of editor.
  auto* cb = qobject_cast<QComboBox*>(grid.indexWidget(cell));
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->count(), 3);
  EXPECT_EQ(cb->maxVisibleItems(), 12);
  EXPECT_EQ(cb->currentText(), QStringLiteral("K2"));
  // Index 2 is the third pair, "K3". The commit must store its key, 3, and not the text or the
  // index.
  cb->setCurrentIndex(2);
  grid.CommitEditor();
  EXPECT_EQ(t.FieldByName(QStringLiteral("KIND")).AsLargeInt(), 3);
}

// Opens the editor of a text cell and types into it, as a user does before saving.
QLineEdit* TypeIntoCell(TDBGridEh& AGrid, int ARow, const QString& AFieldName, const QString& AText) {
  const QModelIndex cell = AGrid.model()->index(ARow, AGrid.ModelColumnOf(AFieldName));
  AGrid.setCurrentIndex(cell);
  AGrid.edit(cell);
  // Null when the cell has no line edit open; callers check for that before going on.
  auto* editor = qobject_cast<QLineEdit*>(AGrid.indexWidget(cell));
  if (editor) editor->setText(AText);
  return editor;
}

TEST(EhLib, OpenCellEditorIsCommittedWhateverTheTableState) {
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh);
  t.DataStruct().CreateField(QStringLiteral("NOTE"), fdtWideStringEh);
  t.Open();
  TDataSetHelper h(t);
  h.NewRecordEx({"NAME", "old", "NOTE", "x"}, true, true);
  TDBGridEh grid;
  grid.SetDataSet(&t);
  grid.AddColumn(QStringLiteral("NAME"));
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

  // Browsing: the table edits only when the model takes the value.
  ASSERT_NE(TypeIntoCell(grid, 0, QStringLiteral("NAME"), QStringLiteral("typed")), nullptr);
  ASSERT_EQ(t.State(), dsBrowse);
  // Saving must reach text that is still in the open cell editor, though the table is not in an
  // edit state yet. Afterwards the table is back in browse state with the value stored.
  SafeUpdateData(&grid);
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("typed"));
  // Closes the first editor so that the next one opens on the appended row.
  grid.closePersistentEditor(grid.currentIndex());

  // A record being inserted keeps its other fields open.
  t.Append();
  ASSERT_NE(TypeIntoCell(grid, 1, QStringLiteral("NOTE"), QStringLiteral("new note")), nullptr);
  // The new record is row 1. Committing the cell must not post it, as the user may still fill in
  // other fields; the state stays dsInsert.
  grid.CommitEditor();
  EXPECT_EQ(t.State(), dsInsert);
  EXPECT_EQ(h.FVV(QStringLiteral("NOTE")).AsString(), QStringLiteral("new note"));
  // The explicit post ends the insert and makes it the second record.
  t.Post();
  EXPECT_EQ(t.RecordCount(), 2);
}

}  // namespace
