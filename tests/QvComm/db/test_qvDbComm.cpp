/*
 * Checks TDataSetHelper on in-memory tables, together with the free functions of qvDbComm that
 * confirm deletions and build SQL text. The helper wraps a table and shares its cursor and edit
 * state, so the tests alternate between helper calls and direct looks at State, RecNo and the
 * field values. Message boxes go to a RecordingPresenter, which keeps their text and returns
 * prepared answers. MessageOf turns a thrown exception into "Class:message", or an empty string
 * when nothing is thrown.
 */
#include "db/qvDbComm.h"

#include "RecordingPresenter.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

namespace {

/// An open table of (ID, NAME, QTY) rows 1..ACount named "n<i>".
void Fill(TMemTableEh& ATable, int ACount) {
  // The fields have to be defined before the table is opened. In the filled table ID equals the
  // record number, which lets later tests check a position through either of them.
  ATable.DataStruct().CreateField(QStringLiteral("ID"), fdtLargeintEh);
  ATable.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh, 20);
  ATable.DataStruct().CreateField(QStringLiteral("QTY"), fdtFloatEh);
  ATable.Open();
  TDataSetHelper h(ATable);
  // QTY is i * 1.5, so record 2 holds 3.0, the value that the field copy below reads back as "3".
  for (int i = 1; i <= ACount; ++i)
    h.NewRecordEx({"ID", i, "NAME", QStringLiteral("n%1").arg(i), "QTY", i * 1.5}, true, true);
  // Adding records leaves the cursor at the new one, so it is put back to the start. An empty
  // table has no record to move to.
  if (ACount > 0) ATable.First();
}

TEST(DbComm, SafeEditAndSettingFields) {
  // A closed, empty table is opened and gets a new record.
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("ID"), fdtLargeintEh);
  t.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh, 20);
  TDataSetHelper h(t);
  // The result tells whether the table was already being edited: false here, because the call had
  // to start the edit itself, and true on the next call.
  EXPECT_FALSE(h.SafeEdit());
  EXPECT_EQ(t.State(), dsInsert);
  EXPECT_TRUE(h.SafeEdit());  // already editing: nothing changes
  // The new record counts in the view before it is posted.
  EXPECT_EQ(t.ViewCount(), 1);

  // A count mismatch changes nothing; names must exist.
  h.SetFieldsEx(QStringLiteral("ID;NAME"), {7, "seven"}, false);
  EXPECT_EQ(MessageOf([&] { h.SetFieldsEx(QStringLiteral("ID;NAME;ID"), {8, "eight"}, true); }),
            QStringLiteral("EVerifyException:The number of fields does not match the number of values"));
  EXPECT_EQ(MessageOf([&] { h.SetFieldsEx({"ID", 9, "NAME"}, true); }),
            QStringLiteral("EVerifyException:FldValPairs should have even elements"));
  // ID comes first in the list and is valid, yet it still reads 7 below. The names are therefore
  // all resolved before the first value is set.
  EXPECT_EQ(MessageOf([&] { h.SetFieldsEx({"ID", 9, "NOPE", 1}, true); }),
            QStringLiteral("EVerifyException:The specified item does not exist: NOPE"));
  EXPECT_EQ(h.FVI(QStringLiteral("ID")), 7);
  EXPECT_EQ(t.State(), dsInsert);
  // The list after the text fills its placeholder: "n%d" with 42 gives "n42".
  h.FVS(QStringLiteral("NAME"), QStringLiteral("n%d"), {42});
  t.Post();
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("n42"));
  EXPECT_EQ(h.FieldListString(QStringLiteral(",")), QStringLiteral("ID,NAME"));

  // CopyFields: by shared names less exclusions, by map, and nothing shared.
  TMemTableEh src;
  Fill(src, 2);
  src.Last();
  // Of the source's ID, NAME and QTY, the target lacks QTY, and ID is excluded whatever its letter
  // case. That leaves one copied field, which is the result.
  EXPECT_EQ(h.CopyFields(src, {}, true, QStringLiteral("id")), 1);
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("n2"));
  // The map reads target=source, so the number 3.0 from QTY lands in the text field NAME as "3".
  EXPECT_EQ(h.CopyFields(src, QStringLiteral("NAME=QTY"), true), 1);
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("3"));
  EXPECT_FALSE(MessageOf([&] { h.CopyFields(src, QStringLiteral("NAME=NOPE"), true); }).isEmpty());
  TMemTableEh other;
  other.DataStruct().CreateField(QStringLiteral("ELSE"), fdtLargeintEh);
  other.Open();
  EXPECT_EQ(h.CopyFields(other, {}, true), 0);
  // With true as the third argument the copies are posted, and neither the failed map nor the copy
  // without shared fields leaves an edit open.
  EXPECT_EQ(t.State(), dsBrowse);
}

TEST(DbComm, RequiredCheckAndConfirmations) {
  // Must exist before the first check that may show a box, since the calls below would otherwise
  // have nobody to answer them.
  RecordingPresenter presenter;
  TMemTableEh t;
  Fill(t, 1);
  TDataSetHelper h(t);
  h.SafeEdit();
  // A value of blanks only counts as missing, while the zero set in QTY counts as a value. The two
  // checks below rely on this difference.
  h.FVS(QStringLiteral("NAME"), QStringLiteral("   "));
  h.SetFieldsEx({"QTY", 0}, false);
  EXPECT_FALSE(h.RequiredCheck(QStringLiteral("NAME"), {}, true, false));
  // Fatal on purpose: the next line indexes the list and must not run if it is empty.
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].text, QStringLiteral("The identifier must have a value: NAME"));
  EXPECT_TRUE(h.RequiredCheck(QStringLiteral("QTY"), {}, true, false));
  // With these flags a missing value raises EAbort instead of returning false. Only the part
  // before the first colon, the class name, is compared.
  EXPECT_EQ(MessageOf([&] { h.RequiredCheck(QStringLiteral("NAME"), QStringLiteral("%s!"), false, true); })
                .section(u':', 0, 0),
            QStringLiteral("EAbort"));

  // PostIfNeed answered No leaves the record unposted and returns true.
  presenter.answers = {IDNO};
  EXPECT_TRUE(h.PostIfNeed(true));
  EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("Data Changed, Do you want to save them?"));
  EXPECT_TRUE(t.Editing());
  // SaveForCont: Cancel keeps the edit pending, No cancels it.
  presenter.answers = {IDCANCEL};
  // False tells the caller not to go on. After No the edit is dropped, the result is true, and
  // NAME is back at the stored "n1".
  EXPECT_FALSE(h.SaveForCont(true));
  EXPECT_TRUE(t.Editing());
  presenter.answers = {IDNO};
  EXPECT_TRUE(h.SaveForCont(true));
  EXPECT_FALSE(t.Editing());
  EXPECT_EQ(h.FVV(QStringLiteral("NAME")).AsString(), QStringLiteral("n1"));
  // A failing post is shown as a warning and stops the caller.
  t.BeforePost = [](TMemTableEh&) { throw EqvException(QStringLiteral("refused")); };
  h.SafeEdit();
  // With false the question is skipped and the record is posted straight away. The exception from
  // BeforePost does not escape; it becomes a box and a false result.
  EXPECT_FALSE(h.SaveForCont(false));
  EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("refused"));
  EXPECT_TRUE(t.Editing());
  // The edit was still pending after the failure, so once the hook is gone the same record can be
  // posted.
  t.BeforePost = nullptr;
  EXPECT_TRUE(h.SaveForCont(false));

  presenter.answers = {IDNO};
  EXPECT_EQ(MessageOf([&] { qvDbComm::ConfirmDelete(true); }).section(u':', 0, 0), QStringLiteral("EAbort"));
  EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("Delete record?"));
  presenter.answers = {IDYES};
  EXPECT_TRUE(qvDbComm::ConfirmDelete(true, QStringLiteral("Really %s?")));
  // The text is shown as it was passed: a "%s" in it is not treated as a placeholder.
  EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("Really %s?"));
}

TEST(DbComm, IterationAndReopening) {
  TMemTableEh t;
  Fill(t, 5);
  TDataSetHelper h(t);
  // One run: the flags, the record to start from, and the expected number of visits and final
  // record. From record 3 of 5 without flags, records 3, 4 and 5 are visited, so visits is 3 and
  // the cursor ends on 5.
  struct Case {
    int flags;
    int startRow;
    int visits;
    int endRecNo;
  } cases[] = {
      {idfFromFirst | idfKeepPos, 3, 5, 3},  // every record, back where it was
      {0, 3, 3, 5},                          // from the current record to the end
      {idfFromFirst | idfDisableControls, 2, 5, 5},
  };
  for (const Case& c : cases) {
    t.SetRecNo(c.startRow);
    QList<std::int64_t> seen;
    const int n = h.IterDataSetRecord(c.flags, [&](TMemTableEh& ADs, const TVariant&, bool&) {
      seen << ADs.FieldByName(QStringLiteral("ID")).AsLargeInt();
    });
    EXPECT_EQ(n, c.visits) << c.flags;
    EXPECT_EQ(seen.size(), c.visits);
    EXPECT_EQ(t.RecNo(), c.endRecNo) << c.flags;
    // Controls must be enabled again after each run, whether or not the run disabled them.
    EXPECT_FALSE(t.ControlsDisabled());
  }
  // Stop after the second; an exception still restores the position and the controls.
  t.First();
  // The trailing 0 reaches the callback as AUser, so the first visit sets AStop. The record that
  // stops the loop is counted, hence 1.
  EXPECT_EQ(h.IterDataSetRecord(0, [](TMemTableEh&, const TVariant& AUser, bool& AStop) {
    AStop = AUser.AsInteger() == 0;
  }, 0), 1);
  t.SetRecNo(2);
  // The callback throws on record 1, after the cursor has left record 2. The exception still
  // reaches the caller, but only after the cleanup checked below.
  EXPECT_FALSE(MessageOf([&] {
                 h.IterDataSetRecord(idfFromFirst | idfKeepPos | idfDisableControls,
                                     [](TMemTableEh&, const TVariant&, bool&) { throw EqvException("x"); });
               }).isEmpty());
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(t.ControlsDisabled());

  t.SetRecNo(4);
  // Without a value, the current record's ID is remembered across the reopening and found again. A
  // given value is searched for instead, and an empty field name yields false.
  EXPECT_TRUE(h.ReOpenPos(QStringLiteral("ID")));
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_TRUE(h.ReOpenPos(QStringLiteral("ID"), 2));
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(h.ReOpenPos({}));
}

TEST(DbComm, DefaultCommands) {
  TMemTableEh t;
  Fill(t, 0);
  TDataSetHelper h(t);
  // An empty table has nothing to edit but can take a new record, unless it is read-only.
  EXPECT_FALSE(h.DefCanAlter(amEdit));
  EXPECT_TRUE(h.DefCanAlter(amAppend));
  t.ReadOnly = true;
  EXPECT_FALSE(h.DefCanAlter(amAppend));
  t.ReadOnly = false;
  // IDs run from 0 to 12 here, so the 13 records span more than one page of ten.
  for (int i = 0; i < 13; ++i) h.NewRecordEx({"ID", i}, true, true);
  t.First();
  EXPECT_FALSE(h.DefCanNavigate(nmPrior));
  EXPECT_TRUE(h.DefCanNavigate(nmNext));
  // A page is ten records: 1 goes to 11, the next step stops at the last record, 13, and a page
  // back from there gives 3.
  h.DefDataNavigate(nmNextPage);
  EXPECT_EQ(t.RecNo(), 11);
  h.DefDataNavigate(nmNextPage);
  EXPECT_EQ(t.RecNo(), 13);
  EXPECT_FALSE(h.DefCanNavigate(nmLast));
  h.DefDataNavigate(nmPriorPage);
  EXPECT_EQ(t.RecNo(), 3);
  h.DefDataAlter(amEdit);
  // While a record is being edited it can be posted but not deleted. The edit is cancelled first,
  // and then the delete brings 13 records down to 12.
  EXPECT_TRUE(h.DefCanAlter(amPost));
  EXPECT_FALSE(h.DefCanAlter(amDelete));
  h.DefDataAlter(amCancel);
  h.DefDataAlter(amDelete);
  EXPECT_EQ(t.RecordCount(), 12);
  // An unknown command number raises an error instead of quietly returning false.
  EXPECT_EQ(MessageOf([&] { h.DefCanAlter(99); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: DefCanAlter"));
  EXPECT_FALSE(MessageOf([&] { h.DefDataNavigate(-1); }).isEmpty());
}

TEST(DbComm, CaptionsAndStatements) {
  // This table is global and maps field names to text resources. It is cleared again below so that
  // later tests in the same process do not pick up these captions.
  gFieldCaptions = {{QStringLiteral("NAME"), STR_DeleteRecord}, {QStringLiteral("QTY"), STR_DataChangedSave}};
  TMemTableEh t;
  t.DataStruct().CreateField(QStringLiteral("ID"), fdtLargeintEh);
  t.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh, 20);
  t.DataStruct().CreateField(QStringLiteral("QTY"), fdtFloatEh);
  // A calculated field has no column in the database, so the generated statements below must not
  // name it.
  t.AddCalcField(QStringLiteral("CALC"), fdtLargeintEh, nullptr);
  t.Open();
  TDataSetHelper h(t);
  h.SetFieldCaption({QStringLiteral("NAME"), QStringLiteral("Title")});
  EXPECT_EQ(h.FN(QStringLiteral("NAME")).DisplayLabel(), QStringLiteral("Title"));  // the caller's caption wins
  EXPECT_EQ(h.FN(QStringLiteral("QTY")).DisplayLabel(), QStringLiteral("Data Changed, Do you want to save them?"));
  EXPECT_EQ(h.FN(QStringLiteral("ID")).DisplayLabel(), QStringLiteral("ID"));
  gFieldCaptions.clear();

  QString upd, sel, ins, ref, del;
  // The five strings are output arguments in the order update, select, insert, refresh, delete;
  // swapping two of them would still compile. The key appears in the where clauses and in the
  // insert, but never in the update's set list.
  qvDbComm::CrudSqlFrDataSet(t, QStringLiteral("TB_ITEM"), QStringLiteral("ID"), {}, upd, sel, ins, ref, del);
  EXPECT_EQ(upd, QStringLiteral("update [TB_ITEM] set [NAME]=:NAME,[QTY]=:QTY where [ID]=:ID"));
  EXPECT_EQ(ins, QStringLiteral("insert into [TB_ITEM]([ID],[NAME],[QTY]) values(:ID,:NAME,:QTY)"));
  EXPECT_EQ(sel, QStringLiteral("select [ID],[NAME],[QTY] from [TB_ITEM]"));
  EXPECT_EQ(ref, QStringLiteral("select [ID],[NAME],[QTY] from [TB_ITEM] where [ID]=:ID"));
  EXPECT_EQ(del, QStringLiteral("delete from [TB_ITEM] where [ID]=:ID"));
  // The exclusion is given in lower case and still removes QTY.
  qvDbComm::CrudSqlFrDataSet(t, QStringLiteral("TB_ITEM"), QStringLiteral("ID"), QStringLiteral("qty"), upd, sel, ins,
                             ref, del);
  EXPECT_EQ(sel, QStringLiteral("select [ID],[NAME] from [TB_ITEM]"));
  // Names that are not identifiers never reach a statement.
  EXPECT_EQ(MessageOf([&] {
              qvDbComm::CrudSqlFrDataSet(t, QStringLiteral("TB_ITEM; drop table x"), QStringLiteral("ID"), {}, upd,
                                         sel, ins, ref, del);
            }).section(u':', 0, 0),
            QStringLiteral("EVerifyException"));

  // Text that is already a select statement comes back unchanged; a bare table name is wrapped in
  // "select * from".
  EXPECT_EQ(qvDbComm::SelectSQL(QStringLiteral("SELECT 1")), QStringLiteral("SELECT 1"));
  EXPECT_EQ(qvDbComm::SelectSQL(QStringLiteral("TB_ITEM")), QStringLiteral("select * from TB_ITEM"));
  // A GUID field counts as text, a blob does not.
  EXPECT_TRUE(qvDbComm::IsTextField(fdtGuidEh));
  EXPECT_FALSE(qvDbComm::IsTextField(fdtBlobEh));
}

}  // namespace
