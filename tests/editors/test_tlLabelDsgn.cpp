// The label designer, offscreen, on a notebase with two label groups and five labels:
// the caption checks, where new rows are ordered, the inherited style, the built-in
// group, what is announced to the label views, Cancel, Undo and the colour lists.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "LabelTestUtil.h"
#include "TestUtil.h"
#include "system/qvCommUtils.h"
#include "tlLabelDsgn.h"
#include "ui/qvKenLabel.h"
#include "ui/qvLabelGroup.h"

namespace {

// A label view that records what AM_LabelAltered says: "mode ids".
class TAlterSpy : public QObject, public IMsgReceiver {
 public:
  // Messages are routed by target name, so the spy takes the name the label view is reached under.
  // It must be unregistered under that same name before it dies, or the registry would keep a
  // pointer to a dead object.
  explicit TAlterSpy(QStringList& ALog) : FLog(ALog) { qvGenMsg::RegMsgTarget(QStringLiteral("NodeEdtrLblVw"), this); }
  ~TAlterSpy() override { qvGenMsg::UnregMsgTarget(QStringLiteral("NodeEdtrLblVw")); }
  void ProcAM_LabelAltered(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    FLog << QStringLiteral("%1 %2").arg(m.PVI(QStringLiteral("AlterMode"))).arg(m.PVS(QStringLiteral("LabelIds")));
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_LabelAltered, ProcAM_LabelAltered)
  QV_END_MSG_MAP()

 private:
  QStringList& FLog;
};

// Shared frame for the designer tests. Each Open helper refills rec and builds a fresh dialog over
// it, Accept drives the dialog, and Table or Column reads back what reached the database, while
// the spy collects the announcements in altered.
class LabelDesignerTest : public LabelNotebaseTest {
 protected:
  // The dialog goes first because it works on rec, whose operand was made with host. The base
  // class comes last, after everything that may still use the notebase is gone.
  void TearDown() override {
    form.reset();
    delete host;
    LabelNotebaseTest::TearDown();
  }
  // The designer over rec.
  TLabelDesigner& Open() {
    // The designer gets the address of rec, not a copy, so a test can read the id of a new row
    // from rec.LabelId after OK. The new dialog is built before reset deletes the previous one.
    form.reset(TQuorvForm::Create<TLabelDesigner>(nullptr, &rec));
    return *form;
  }
  // The designer on an existing label or group, its operand made as the label screens make it.
  TLabelDesigner& OpenLabel(std::int64_t AId, std::int64_t AGroupId) {
    // rec is reused by successive dialogs within a test, so it is cleared before each filling;
    // otherwise an id or operand of the last one would carry over.
    rec.Clear();
    rec.IsLabel = true;
    rec.PrtId = static_cast<std::int32_t>(AGroupId);
    rec.LabelId = static_cast<std::int32_t>(AId);
    rec.Operand = TUtilBM::LabelFromLabelId(AId, host, TVariant(), false);
    return Open();
  }
  TLabelDesigner& OpenGroup(std::int64_t AId) {
    rec.Clear();
    rec.LabelId = static_cast<std::int32_t>(AId);
    rec.Operand = TUtilBM::GroupFromGroupId(AId, host, TVariant());
    return Open();
  }
  // Neither LabelId nor Operand is set here, which is what makes the designer insert a row instead
  // of editing one.
  TLabelDesigner& OpenNew(bool AIsLabel, std::int64_t APrtId) {
    rec.Clear();
    rec.IsLabel = AIsLabel;
    rec.PrtId = static_cast<std::int32_t>(APrtId);
    return Open();
  }
  // Types the caption and presses OK; the dialog's result.
  int Accept(const QString& ACaption) {
    // CapEdit gives the edit that holds the caption for the current mode, so the same helper
    // serves labels and groups. The click runs the OK handling before it returns; a refused
    // caption leaves the result at something other than mrOk.
    form->CapEdit()->setText(ACaption);
    form->btnOK->click();
    return form->result();
  }
  // Flattens the table into one string, rows parted by semicolons. The nullable columns need
  // coalesce: in SQL a null operand makes the whole concatenation null, and group_concat skips
  // nulls, so such a row would vanish from the comparison.
  QString Table() {
    return db->QueryValue(QStringLiteral("select group_concat(FN_LBLID||'/'||FN_PRTID||'/'||FC_CAPTION||'/'||"
                                         "coalesce(FC_HINT,'')||'/'||FF_SIBORD||'/'||coalesce(FB_SPECFMT,'')||'/'||"
                                         "coalesce(FN_FRAMECOLOR,''), ';') from TB_KENLABEL"))
        .AsString();
  }
  // A column name cannot be a bound parameter, so it is pasted into the statement; the id is
  // bound.
  TVariant Column(std::int64_t AId, const QString& AColumn) {
    return db->QueryValue(QStringLiteral("select %1 from TB_KENLABEL where FN_LBLID=?").arg(AColumn), {}, true, {AId});
  }
  // Announcements reach the spy through the event loop, so altered may be checked only after this
  // has run.
  static void Deliver() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  QWidget* host = new QWidget;
  TLabelDesignerRec rec;
  std::unique_ptr<TLabelDesigner> form;
  // Must be declared before spy, which keeps a reference to it: members are destroyed in reverse
  // order, so the list outlives the spy.
  QStringList altered;
  TAlterSpy spy{altered};
};

}  // namespace

TEST_F(LabelDesignerTest, CaptionsAreCheckedAgainstEmptinessBarsAndSiblingsWhateverTheCase) {
  // The order matters. The refused captions expect the row to still read "Work", so they come
  // before "Red", which really renames it.
  const struct {
    QString caption;
    QString message;  // empty: accepted
  } cases[] = {
      {QStringLiteral("HOME"), QStringLiteral("The name of the label or label group cannot be duplicate: HOME")},
      {QStringLiteral("work|home"), QStringLiteral("Invalid Chars: |")},
      {QStringLiteral("  "), QStringLiteral("The identifier must have a value: Label Caption")},
      {QStringLiteral("Work"), {}},  // its own caption
      {QStringLiteral("Red"), {}},   // a label of another group
  };
  for (const auto& c : cases) {
    // Emptied in each round so that the count of one box below refers to this caption alone.
    presenter.boxes.clear();
    OpenLabel(kWork, kTopics);
    const int result = Accept(c.caption);
    if (c.message.isEmpty()) {
      EXPECT_EQ(result, mrOk) << c.caption.toStdString();
      EXPECT_TRUE(presenter.boxes.empty()) << c.caption.toStdString();
      EXPECT_EQ(Column(kWork, QStringLiteral("FC_CAPTION")).AsString(), c.caption);
    } else {
      EXPECT_NE(result, mrOk) << c.caption.toStdString();
      // An assertion rather than an expectation, since the next line indexes the first box.
      ASSERT_EQ(presenter.boxes.size(), 1u) << c.caption.toStdString();
      EXPECT_EQ(presenter.boxes[0].text, c.message);
      EXPECT_EQ(Column(kWork, QStringLiteral("FC_CAPTION")).AsString(), QStringLiteral("Work"));
    }
  }
  // The chip going away while the dialog is open (a label view reloaded) still edits its row.
  OpenLabel(kWork, kTopics);
  const QString before = Table();
  // From here on only the ids in rec tell which row is meant. The separators are counted
  // afterwards because n rows give n-1 of them, so an insert in place of an update would show.
  delete rec.Operand.data();
  EXPECT_EQ(Accept(QStringLiteral("Job")), mrOk);
  EXPECT_EQ(Column(kWork, QStringLiteral("FC_CAPTION")).AsString(), QStringLiteral("Job"));
  EXPECT_EQ(Table().count(u';'), before.count(u';'));  // no row added
  // A group is checked among the groups.
  OpenGroup(kTopics);
  EXPECT_NE(Accept(QStringLiteral("colours")), mrOk);
  EXPECT_EQ(Column(kTopics, QStringLiteral("FC_CAPTION")).AsString(), QStringLiteral("Topics"));
}

TEST_F(LabelDesignerTest, NewRowsFollowTheirSiblingsAndAreAnnounced) {
  // After "UnGrouped" (999999999), the last of the template's groups.
  OpenNew(false, 0);
  // isHidden tells whether the widget itself was hidden, which also works for a dialog that has
  // not been shown; isVisible would be false for every child then.
  EXPECT_TRUE(form->edtLabelCap->isHidden());
  ASSERT_EQ(Accept(QStringLiteral("Places")), mrOk);
  const std::int64_t group = rec.LabelId;
  ASSERT_GT(group, 0);
  // A new row goes 100 behind the last sibling: 999999999 + 100 = 1000000099.
  EXPECT_EQ(Column(group, QStringLiteral("FF_SIBORD")).AsDouble(), 999999999.0 + 100);
  EXPECT_EQ(Column(group, QStringLiteral("FN_TYPE")).AsInt64(), 36);
  EXPECT_EQ(Column(group, QStringLiteral("FN_PRTID")).AsInt64(), 0);
  // The first label of a group gets 100, the next one 200.
  OpenNew(true, group);
  EXPECT_EQ(form->edtGroupCap->text(), QStringLiteral("Places"));
  EXPECT_TRUE(form->edtGroupCap->isReadOnly());
  ASSERT_EQ(Accept(QStringLiteral("Paris")), mrOk);
  const std::int64_t first = rec.LabelId;
  EXPECT_EQ(Column(first, QStringLiteral("FF_SIBORD")).AsDouble(), 100.0);
  EXPECT_EQ(Column(first, QStringLiteral("FN_TYPE")).AsInt64(), 35);
  EXPECT_EQ(Column(first, QStringLiteral("FN_PRTID")).AsInt64(), group);
  OpenNew(true, group);
  ASSERT_EQ(Accept(QStringLiteral("Rome")), mrOk);
  EXPECT_EQ(Column(rec.LabelId, QStringLiteral("FF_SIBORD")).AsDouble(), 200.0);
  Deliver();
  // One insert message per accepted dialog, in the order of the clicks. rec.LabelId still holds
  // the id of "Rome" here, so this check has to stay before rec is cleared.
  EXPECT_EQ(altered, (QStringList{QStringLiteral("%1 %2").arg(int(amInsert)).arg(group),
                                  QStringLiteral("%1 %2").arg(int(amInsert)).arg(first),
                                  QStringLiteral("%1 %2").arg(int(amInsert)).arg(rec.LabelId)}));

  // A label of a group that is gone cannot be designed.
  rec.Clear();
  rec.IsLabel = true;
  rec.PrtId = 999;
  EXPECT_TRUE(MessageOf([&] { Open(); }).contains(QStringLiteral("Group Info(by Child Label Id=0)")));
}

TEST_F(LabelDesignerTest, UntickingTheOwnStyleShowsAndStoresTheGroupsStyle) {
  // Both styles are written before the designer opens, as the operand is built from the stored
  // rows. Their values differ in each column set for both, so a value left over from the label
  // cannot pass for the group's.
  db->Execute2(QStringLiteral("update TB_KENLABEL set FB_SPECFMT=1, FN_FRAMECOLOR=192, FN_BGCOLOR=15921906, "
                              "FN_FONTSIZE=13, FN_FONTCOLOR=255, FN_FONTSTYLE=1, FB_HASSHADOW=1 where FN_LBLID=?"),
               {}, {kTopics});
  // Only the label has an image. After unticking, index 3 must therefore fall back to -1, not
  // merely stay untouched.
  db->Execute2(QStringLiteral("update TB_KENLABEL set FB_SPECFMT=1, FN_FRAMECOLOR=10498160, FN_BGCOLOR=14282234, "
                              "FN_IMAGEINDEX=3, FN_FONTSIZE=9, FN_FONTCOLOR=0, FN_FONTSTYLE=6 where FN_LBLID=?"),
               {}, {kWork});
  OpenLabel(kWork, kTopics);
  EXPECT_TRUE(form->cbxSpecFmt->isChecked());
  EXPECT_TRUE(form->grpFmt->isEnabled());
  EXPECT_EQ(form->ReadFmt().FrameColor, 10498160u);
  EXPECT_EQ(form->ReadFmt().ImageIndex, 3);
  EXPECT_TRUE(form->btnDelIcon->isEnabled());

  form->cbxSpecFmt->setChecked(false);
  EXPECT_FALSE(form->grpFmt->isEnabled());
  // The sample follows on the idle pass after next.
  ASSERT_TRUE(form->SampleRefreshPending());
  // The time is handed to the idle handler, so the test can play a pass 100 later without waiting.
  const std::int64_t now = TCU::TickCount64();
  EXPECT_FALSE(form->IdleHandler(now));
  EXPECT_TRUE(form->IdleHandler(now + 100));
  TLabelFormat shown;
  // With false the call reads the style out of the sample into shown.
  shown.TransFmtData(false, form->ktlSample);
  TLabelFormat group;
  group.FrameColor = 192;
  group.BgColor = 15921906;
  group.FontSize = 13;
  group.FontColor = 255;
  group.FontStyle = 1;
  group.HasShadow = true;
  EXPECT_EQ(shown, group);
  EXPECT_EQ(form->ReadFmt(), group);

  ASSERT_EQ(Accept(QStringLiteral("Work")), mrOk);
  EXPECT_FALSE(Column(kWork, QStringLiteral("FB_SPECFMT")).AsBoolean());
  // The row carries a full copy of the group's values even though its own-style flag is off.
  QStringList stored;
  for (const char* column : {"FN_FRAMECOLOR", "FN_BGCOLOR", "FN_IMAGEINDEX", "FN_FONTSIZE", "FN_FONTCOLOR",
                             "FN_FONTSTYLE"})
    stored << Column(kWork, QString::fromLatin1(column)).AsString();
  EXPECT_TRUE(Column(kWork, QStringLiteral("FB_HASSHADOW")).AsBoolean());
  EXPECT_EQ(stored.join(u','), QStringLiteral("192,15921906,-1,13,255,1"));
  Deliver();
  EXPECT_EQ(altered, QStringList{QStringLiteral("%1 %2").arg(int(amEdit)).arg(kWork)});
}

TEST_F(LabelDesignerTest, TheBuiltInGroupKeepsItsTextsAndAGroupWithoutOwnStyleShowsTheDefault) {
  OpenGroup(-1);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Edit Label Group"));
  EXPECT_TRUE(form->edtGroupCap->isReadOnly());
  EXPECT_FALSE(form->ckbSingleSel->isEnabled());
  EXPECT_TRUE(form->edtHint->isReadOnly());
  EXPECT_TRUE(form->edtRemark->isReadOnly());
  // Read before the dialog saves, to compare with the stored text later.
  const QString caption = Column(-1, QStringLiteral("FC_CAPTION")).AsString();
  form->cbxSpecFmt->setChecked(true);
  // Index 0 is the first font colour, 0xC0, which is the value expected in the row below.
  form->cbxFrameColor->setCurrentIndex(0);
  ASSERT_EQ(Accept(form->CapEdit()->text()), mrOk);
  // Its style is stored; its caption stays the stored one, not the translated one shown.
  EXPECT_EQ(Column(-1, QStringLiteral("FC_CAPTION")).AsString(), caption);
  EXPECT_TRUE(Column(-1, QStringLiteral("FB_SPECFMT")).AsBoolean());
  EXPECT_EQ(Column(-1, QStringLiteral("FN_FRAMECOLOR")).AsInt64(), 0xC0);

  // Another group: editable, and unticking its own style loads the default one.
  db->Execute2(QStringLiteral("update TB_KENLABEL set FB_SPECFMT=1, FN_FRAMECOLOR=192 where FN_LBLID=?"), {}, {kColours});
  OpenGroup(kColours);
  EXPECT_FALSE(form->edtGroupCap->isReadOnly());
  EXPECT_TRUE(form->ckbSingleSel->isChecked());
  EXPECT_EQ(form->ReadFmt().FrameColor, 192u);
  form->cbxSpecFmt->setChecked(false);
  // A group has no parent to inherit from, so the defaults take over from the stored 192.
  EXPECT_EQ(form->ReadFmt(), TLabelFormat());
}

TEST_F(LabelDesignerTest, CancelWritesNothingAndUndoReloadsTheOperand) {
  const QString before = Table();
  OpenLabel(kHome, kTopics);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Edit Label"));
  form->edtLabelCap->setText(QStringLiteral("Office"));
  form->edtHint->setText(QStringLiteral("where I work"));
  form->cbxSpecFmt->setChecked(true);
  form->cbxBgColor->setCurrentIndex(3);
  form->btnUndo->click();
  EXPECT_EQ(form->edtLabelCap->text(), QStringLiteral("Home"));
  EXPECT_EQ(form->edtHint->text(), QString());
  EXPECT_FALSE(form->cbxSpecFmt->isChecked());
  EXPECT_EQ(form->ReadFmt(), rec.Format());
  // Changed again after Undo, so that Cancel has something to discard.
  form->edtLabelCap->setText(QStringLiteral("Office"));
  form->btnCancel->click();
  EXPECT_EQ(form->result(), mrCancel);
  EXPECT_EQ(Table(), before);
  // Without this a message still in the queue would go unnoticed and the empty list would prove
  // nothing.
  Deliver();
  EXPECT_TRUE(altered.isEmpty());
}

TEST_F(LabelDesignerTest, TheListsOfferTheirValuesInOrder) {
  // Colours hold red in the lowest byte: 0xC0 is a dark red, and 0xF0B000 is red 0, green 0xB0,
  // blue 0xF0.
  const QList<TColor> fonts{0xC0, 0xFF, 0xC0FF, 0xFFFF, 0x50D092, 0x50B000, 0xF0B000, 0xC07000, 0x602000, 0xA03070, 0};
  const QList<TColor> backs{0xFFFFFF, 0xF2F2F2, 0xE1ECEE, 0xC3D9DD, 0xF1D9C6, 0xF1E5DB,
                            0xDBDBF2, 0xDDF1EA, 0xECDFE5, 0xF3EEDA, 0xD9E9FD};
  EXPECT_EQ(TLabelDesigner::FontColors(), fonts);
  EXPECT_EQ(TLabelDesigner::BackgroundColors(), backs);
  OpenNew(false, 0);
  const auto values = [](QComboBox* ACombo) {
    QList<TColor> list;
    for (int i = 0; i < ACombo->count(); ++i) list << ACombo->itemData(i).toUInt();
    return list;
  };
  EXPECT_EQ(values(form->cbxFrameColor), fonts);
  EXPECT_EQ(values(form->cbxFontColor), fonts);
  EXPECT_EQ(values(form->cbxBgColor), backs);
  // Each list has 11 colours, so 12 visible rows show them without scrolling.
  for (QComboBox* c : {form->cbxFrameColor, form->cbxBgColor, form->cbxFontColor}) EXPECT_EQ(c->maxVisibleItems(), 12);
  EXPECT_EQ(form->cbxFontColor->itemText(0), QStringLiteral("Dark Red"));
  EXPECT_EQ(form->cbxBgColor->itemText(0), QStringLiteral("White"));
  ASSERT_EQ(form->cbxFontSize->count(), 5);
  EXPECT_EQ(form->cbxFontSize->itemText(0), QStringLiteral("Smallest"));
  EXPECT_EQ(form->cbxFontSize->itemData(0).toInt(), 9);
  EXPECT_EQ(form->cbxFontSize->itemText(4), QStringLiteral("Biggest"));
  EXPECT_EQ(form->cbxFontSize->itemData(4).toInt(), 13);
  // A stored colour the lists do not offer is shown all the same and kept.
  TLabelFormat odd;
  // Neither this colour nor size 20 is on offer; the listed sizes run from 9 to 13.
  odd.FrameColor = 0x123456;
  odd.FontSize = 20;
  form->_TransFmtData(odd);
  EXPECT_EQ(form->ReadFmt(), odd);
  // The text is in red, green, blue order, so the bytes of 0x123456 appear reversed: 56, 34, 12.
  EXPECT_EQ(form->cbxFrameColor->currentText(), QStringLiteral("#563412"));
}
