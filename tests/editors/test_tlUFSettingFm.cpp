// The user-field definitions dialog, offscreen, on a notebase from the template: edits
// through the grid are written to their row, the rules of a post, OK and the message to
// the node editor.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "RecordingPresenter.h"
#include "bus/qvGenMsg.h"
#include "db/qvMemTable.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"
#include "tlUFSettingFm.h"
#include "ui/qvButtons.h"
#include "ui/qvEhLib.h"
#include "values/qvDynVars.h"

namespace {

// Counts what reaches the message target "KenNodeEditor".
class NodeEditorRecorder final : public QObject, public IMsgReceiver {
 public:
  // The destructor unregisters under the same literal, so the registration lasts exactly as long
  // as the recorder, which a test declares as a local.
  NodeEditorRecorder() { qvGenMsg::RegMsgTarget(QStringLiteral("KenNodeEditor"), this); }
  ~NodeEditorRecorder() override { qvGenMsg::UnregMsgTarget(QStringLiteral("KenNodeEditor")); }
  bool DispatchMsg(TMessage& AMsg) override {
    // Other messages are answered with true as well but leave the counter alone, so a stray
    // message can't be taken for a change of the definitions.
    if (AMsg.Msg == tlUFSettingFm::AM_UFCfgChanged) ++changed;
    return true;
  }
  int changed = 0;
};

// Holds one dialog at a time on a notebase in a temporary directory. Open fills rec and builds the
// form, SetCell edits through the grid's model, and Stored queries the database, so a test
// compares what was typed with what was really written.
class UFSettingFormTest : public ::testing::Test {
 protected:
  // The order matters: gNotebaseBM is used after InitNoteBM(true), and the template file must
  // exist before ConnectDocbase opens it.
  void SetUp() override {
    TNotebaseBM::InitNoteBM(true);
    const QString file = dir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(file);
    gNotebaseBM->ConnectDocbase(file, false);
  }
  // The form goes first because it works on the notebase that InitNoteBM(false) shuts down.
  void TearDown() override {
    form.reset();
    TNotebaseBM::InitNoteBM(false);
  }
  TUsrFldSettingForm& Open(const QString& AField, bool AReadOnly = false) {
    rec.Clear();
    rec.FieldName = AField;
    rec.DBGuid = gNotebaseBM->DBGuid();
    rec.ReadOnly = AReadOnly;
    // The form receives the address of rec, which is why rec is a member and not a local here.
    // reset() destroys the previous form once the new one has been built, so a reference returned
    // by an earlier Open is dangling from then on.
    form.reset(TQuorvForm::Create<TUsrFldSettingForm>(nullptr, &rec));
    return *form;
  }
  // Types AValue into the cell of AField in the row of FC_USERFIELD<ARow>, as the grid does.
  bool SetCell(int ARow, const QString& AField, const QVariant& AValue) {
    TDBGridEh* g = form->grdUFCfg;
    const int col = g->ModelColumnOf(AField);
    // The row is looked up by its field name, so a test doesn't depend on the order in which the
    // table keeps its rows.
    const int row = form->Table()->FindRow(QStringLiteral("FC_FLDNAME"), QStringLiteral("FC_USERFIELD%1").arg(ARow));
    // The result is the model's own answer: true when the value was taken, false when the post was
    // refused.
    return g->model()->setData(g->model()->index(row, col), AValue, Qt::EditRole);
  }
  TVariant Stored(int ARow, const QString& AField) {
    // The column name is formatted into the statement, while the row's name is bound to the
    // question mark.
    return gNotebaseBM->Docbase()->QueryValue(QStringLiteral("select %s from TB_UFCFG where FC_FLDNAME=?"),
                                              {AField}, true, {QStringLiteral("FC_USERFIELD%1").arg(ARow)});
  }

  QTemporaryDir dir;
  TUsrFldSettingFormRec rec;
  std::unique_ptr<TUsrFldSettingForm> form;
};

TEST_F(UFSettingFormTest, ShowsTheRowsWithTheCallersFieldCurrent) {
  TUsrFldSettingForm& f = Open(QStringLiteral("FC_USERFIELD2"));
  EXPECT_EQ(f.windowTitle(), "User Field Config [Notes.znb]");
  EXPECT_EQ(f.Table()->RecordCount(), 10);
  EXPECT_EQ(f.Table()->FieldByName(QStringLiteral("FC_FLDNAME")).AsString(), "FC_USERFIELD2");
  // The grid's current row and the table's cursor are two separate positions; they must agree, or
  // an edit could land in another row than the one highlighted.
  EXPECT_EQ(f.grdUFCfg->currentIndex().row(), f.Table()->CursorRow());
  // The type column shows the type's caption; the column a row stands for is not editable.
  QAbstractItemModel* m = f.grdUFCfg->model();
  const QModelIndex type = m->index(0, f.grdUFCfg->ModelColumnOf(QStringLiteral("FN_DATATYPE")));
  TDBGridColumnEh* types = qvEhLib::ColByFN(f.grdUFCfg, QStringLiteral("FN_DATATYPE"));
  ASSERT_TRUE(types);
  // The cell's edit role holds the type's key, and TextOfKey turns that key into the caption the
  // user sees.
  EXPECT_EQ(types->TextOfKey(TVariant::FromQVariant(type.data(Qt::EditRole))), "Custom Group");
  EXPECT_EQ(types->PickList().size(), 8);
  EXPECT_FALSE(m->flags(m->index(0, f.grdUFCfg->ModelColumnOf(QStringLiteral("FC_FLDNAME")))) & Qt::ItemIsEditable);
  EXPECT_TRUE(m->flags(m->index(0, f.grdUFCfg->ModelColumnOf(QStringLiteral("FC_TITLE")))) & Qt::ItemIsEditable);
  // Read-only: nothing is editable.
  TUsrFldSettingForm& ro = Open(QStringLiteral("FC_USERFIELD2"), true);
  EXPECT_FALSE(ro.grdUFCfg->model()->flags(ro.grdUFCfg->model()->index(0, ro.grdUFCfg->ModelColumnOf(
                   QStringLiteral("FC_TITLE")))) & Qt::ItemIsEditable);
}

TEST_F(UFSettingFormTest, ATypeWithoutListClearsTheValueList) {
  Open(QStringLiteral("FC_USERFIELD0"));
  // Guards the test itself: with a list that was Null from the start, the check after the type
  // change would pass without anything having been cleared.
  ASSERT_FALSE(Stored(0, QStringLiteral("FC_VL")).IsNull());
  EXPECT_TRUE(SetCell(0, QStringLiteral("FN_DATATYPE"), QStringLiteral("2")));
  EXPECT_EQ(Stored(0, QStringLiteral("FN_DATATYPE")).AsInt64(), 2);
  EXPECT_TRUE(Stored(0, QStringLiteral("FC_VL")).IsNull());
  // A list typed for a float field is not kept either; a text field keeps one.
  EXPECT_TRUE(SetCell(0, QStringLiteral("FC_VL"), QStringLiteral("x;y")));
  // The edit is reported as taken although its value is dropped, so a list on a float field is
  // discarded without a refusal.
  EXPECT_TRUE(Stored(0, QStringLiteral("FC_VL")).IsNull());
  EXPECT_TRUE(SetCell(4, QStringLiteral("FC_VL"), QStringLiteral("x;y")));
  EXPECT_EQ(Stored(4, QStringLiteral("FC_VL")).AsString(), "x;y");
  EXPECT_TRUE(form->Changed());
}

// The cases run in order on one row and build on each other: "Due" is stored first, the refused
// "FC_USERFIELD5" leaves it standing, "FC_USERFIELD" replaces it, the repeated "Task State" leaves
// that, and blanks end as Null.
TEST_F(UFSettingFormTest, TitlesAreTrimmedAndRefusedWhenTheyLookLikeColumnsOrRepeatAnother) {
  RecordingPresenter presenter;
  Open(QStringLiteral("FC_USERFIELD5"));
  struct Case {
    const char* Title;
    const char* Stored;   // nullptr: Null
    const char* Warning;  // nullptr: accepted
  } const cases[] = {
      {"  Due  ", "Due", nullptr},
      {"FC_USERFIELD5", "Due", "Invalid  Field Title"},
      {"FC_USERFIELD", "FC_USERFIELD", nullptr},  // not a column's name
      {"Task State", "FC_USERFIELD", "The values of field 'Title' must be unique"},
      {"   ", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Emptied per case, so that the count of one box below belongs to this title alone.
    presenter.boxes.clear();
    const bool taken = SetCell(5, QStringLiteral("FC_TITLE"), QString::fromUtf8(c.Title));
    EXPECT_EQ(taken, c.Warning == nullptr) << c.Title;
    const TVariant v = Stored(5, QStringLiteral("FC_TITLE"));
    EXPECT_EQ(v.IsNull() ? QStringLiteral("<null>") : v.AsString(), c.Stored ? c.Stored : "<null>") << c.Title;
    if (c.Warning) {
      ASSERT_EQ(presenter.boxes.size(), 1u) << c.Title;
      EXPECT_EQ(presenter.boxes.back().text, c.Warning);
    } else {
      EXPECT_TRUE(presenter.boxes.empty()) << c.Title;
    }
  }
}

TEST_F(UFSettingFormTest, OkPostsThePendingEditAndTellsTheNodeEditor) {
  RecordingPresenter presenter;
  NodeEditorRecorder recorder;
  // Nothing changed: no message.
  Open(QStringLiteral("FC_USERFIELD0"));
  form->btnOk->click();
  EXPECT_EQ(form->result(), mrOk);
  // Gives a queued message the chance to arrive; without it the count could be 0 just because
  // nothing had been delivered yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(recorder.changed, 0);

  // An edit left open is posted by OK; a refused one keeps the dialog open.
  TUsrFldSettingForm& f = Open(QStringLiteral("FC_USERFIELD7"));
  // Edit and SetAsString change the record without posting it, which leaves the post to the OK
  // button.
  f.Table()->Edit();
  f.Table()->FieldByName(QStringLiteral("FC_TITLE")).SetAsString(QStringLiteral("FC_USERFIELD1"));
  f.btnOk->click();
  EXPECT_NE(f.result(), mrOk);
  EXPECT_FALSE(presenter.beeps.empty());
  // The refused title is overwritten in the same row, and the second click on the same dialog must
  // then succeed.
  f.Table()->Edit();
  f.Table()->FieldByName(QStringLiteral("FC_TITLE")).SetAsString(QStringLiteral("Owner"));
  f.btnOk->click();
  EXPECT_EQ(f.result(), mrOk);
  EXPECT_EQ(Stored(7, QStringLiteral("FC_TITLE")).AsString(), "Owner");
  QCoreApplication::processEvents();
  // Two clicks on OK, one message: the refused attempt must not announce a change.
  EXPECT_EQ(recorder.changed, 1);
}

}  // namespace
