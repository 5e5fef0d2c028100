// The kenbase create and register dialog, offscreen, with a notebase open so that the
// default folders are the test's own: the OK checks of each page, the destination
// proposed from a source, page switches and the file lists.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "base/qvExc.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlNotebaseBM.h"
#include "tlSaveDBFm.h"
#include "ui/qvButtons.h"

namespace {

// Makes the parent folders first, since QFile::open creates a file but no directory. ASSERT_TRUE
// returns only from this helper, so after a failure the calling test still runs on.
void Touch(const QString& AFile) {
  QDir().mkpath(QFileInfo(AFile).path());
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Each test gets a connected notebase in its own temporary folder. The member order matters:
// destruction runs backwards, so the form goes before the record it was given a pointer to, and
// the folder goes last.
class SaveDBFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, because gNotebaseBM is used two lines below. The template file must
    // likewise be on disk before ConnectDocbase names it.
    TNotebaseBM::InitNoteBM(true);
    tlDocbaseTemplate::WriteTemplate(Path("Notes.znb"));
    gNotebaseBM->ConnectDocbase(Path("Notes.znb"), false);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so without this reset the form
    // would outlive the notebase module it was opened on.
    form.reset();
    TNotebaseBM::InitNoteBM(false);
  }
  QString Path(const QString& AName) const { return QDir(dir.path()).filePath(AName); }
  // Opens a new dialog on a blank record. The former form is dropped before rec is overwritten, as
  // it was made with the same address. The returned reference holds until the next Open or
  // TearDown.
  TSaveDBForm& Open(TSaveDBMode AMode) {
    form.reset();
    rec = TSaveDBFormRec();
    rec.SaveMode = AMode;
    form.reset(TQuorvForm::Create<TSaveDBForm>(nullptr, &rec));
    return *form;
  }
  // OK pressed as the user does; the warning shown, or empty when the dialog closed OK.
  QString PressOk(RecordingPresenter& APresenter) {
    // The presenter gathers boxes and beeps over many presses, so the counts from before the click
    // tell a new warning from one left by an earlier case.
    const std::size_t boxes = APresenter.boxes.size();
    const std::size_t beeps = APresenter.beeps.size();
    form->btnOk->click();
    if (form->result() == mrOk) return {};
    if (APresenter.boxes.size() > boxes) return APresenter.boxes.back().text;
    // "?" marks a press that neither closed the dialog nor warned nor beeped. No case expects it,
    // so such a press fails the comparison.
    return APresenter.beeps.size() > beeps ? QStringLiteral("beep") : QStringLiteral("?");
  }

  QTemporaryDir dir;
  TSaveDBFormRec rec;
  std::unique_ptr<TSaveDBForm> form;
};

TEST_F(SaveDBFormTest, CreateModeAsksOnlyForTheDestination) {
  TSaveDBForm& f = Open(smNewZKB);
  EXPECT_EQ(f.windowTitle(), "Create Kenbase");
  EXPECT_FALSE(f.RegisterMode());
  // isVisibleTo tells whether the widget would show if the form did, so the answer does not depend
  // on the form being on screen.
  EXPECT_FALSE(f.pgcSrc->tabBar()->isVisibleTo(&f));
  EXPECT_FALSE(f.grpZkpSrc->isVisibleTo(&f));
  EXPECT_FALSE(f.chkReadOnly->isVisibleTo(&f));
  EXPECT_TRUE(f.grpDest->isVisibleTo(&f));
  EXPECT_EQ(f.LabelOf(f.cbxDest)->text(), TTLFileTypeHelper::Caption(kfKenBase));
  // The list offers the default name of a new kenbase.
  ASSERT_EQ(f.cbxDest->count(), 1);
  EXPECT_EQ(f.cbxDest->itemText(0), TNotebaseBM::DefDocbaseName(false));
  // The default name is only offered in the list; the field itself starts blank.
  EXPECT_TRUE(f.cbxDest->currentText().isEmpty());
}

TEST_F(SaveDBFormTest, TheOkChecksOfEachPage) {
  const QString kbDir = TTLFileTypeHelper::DefaultFolder(kfKenBase);
  const QString relDir = TTLFileTypeHelper::DefaultFolder(kfKFullPkg);
  const QString bakDir = TTLFileTypeHelper::DefaultFolder(kfKBackup);
  // Exists.zkb serves both ways: as a destination it is refused because it is there, and as a
  // kenbase to register it is accepted for the same reason.
  Touch(QDir(kbDir).filePath("Exists.zkb"));
  Touch(QDir(relDir).filePath("Recipes_V1.00.zkp"));
  Touch(QDir(bakDir).filePath("Recipes@20260101_101010.kbk"));
  const QString nul = QStringLiteral("Bad") + QChar(0) + QStringLiteral("Name");
  // A name the file system cannot hold with the work file made beside it (".tmp_zv" and
  // eight digits) is the field's, named as the user sees it, and no crash-style box.
  const QString tooLong = TTLFileTypeHelper::Caption(kfKenBase) +
                          ": the name is too long for the file system (at most 240 bytes a name, 4080 bytes a path)";
  // Full is typed into cbxBackup on the spKbk page and into cbxFullPkg on the others; Incr and
  // Dest each have one field.
  struct TCase {
    TSaveDBMode Mode;
    int Page;
    QString Full, Incr, Dest;
    QString Outcome;  // the warning, "beep", or the destination recorded on OK
  };
  // The name limit counts bytes with the extension: 236 letters and ".zkb" make 240 and pass, 237
  // make 241 and fail, and 120 two-byte letters make 244 and fail though they are only 124
  // characters. The work file's suffix adds 7 + 8 = 15 bytes, so a name of 240 ends at 255.
  const TCase cases[] = {
      {smNewZKB, 0, {}, {}, {}, "beep"},
      {smNewZKB, 0, {}, {}, "Cookbook", QDir(kbDir).filePath("Cookbook.zkb")},
      {smNewZKB, 0, {}, {}, "Cook.ZKB", QDir(kbDir).filePath("Cook.ZKB")},
      {smNewZKB, 0, {}, {}, Path("elsewhere/Pan:tr?y"), Path("elsewhere/Pan:tr?y.zkb")},
      {smNewZKB, 0, {}, {}, "Exists", "The file or folder is existing,please input again"},
      {smNewZKB, 0, {}, {}, nul, "Invalid characters in path: " + QDir(kbDir).filePath(nul + ".zkb")},
      {smNewZKB, 0, {}, {}, QString(300, u'k'), tooLong},
      {smNewZKB, 0, {}, {}, QString(237, u'k'), tooLong},  // with ".zkb" one byte too many
      {smNewZKB, 0, {}, {}, QString(236, u'k'), QDir(kbDir).filePath(QString(236, u'k') + ".zkb")},
      {smNewZKB, 0, {}, {}, QString(120, u'\u00e9'), tooLong},  // two bytes a letter
      {smRegFrZKP, TSaveDBForm::spZkp, {}, {}, "A", "The identifier must have a value: cbxFullPkg"},
      {smRegFrZKP, TSaveDBForm::spZkp, Path("gone.zkp"), {}, "A",
       "The file or folder does not exists: " + Path("gone.zkp")},
      {smRegFrZKP, TSaveDBForm::spZkp, QDir(relDir).filePath("Recipes_V1.00.zkp"), Path("gone.kpp"), "A",
       "The file or folder does not exists: " + Path("gone.kpp")},
      {smRegFrZKP, TSaveDBForm::spZkp, QDir(relDir).filePath("Recipes_V1.00.zkp"), {}, "Exists.zkb",
       "The file or folder is existing,please input again"},
      // Every page checks the path, not only create mode.
      {smRegFrZKP, TSaveDBForm::spZkp, QDir(relDir).filePath("Recipes_V1.00.zkp"), {}, nul,
       "Invalid characters in path: " + QDir(kbDir).filePath(nul + ".zkb")},
      {smRegFrZKP, TSaveDBForm::spZkp, QDir(relDir).filePath("Recipes_V1.00.zkp"), {}, "Recipes",
       QDir(kbDir).filePath("Recipes.zkb")},
      {smRegFrZKB, TSaveDBForm::spZkb, {}, {}, Path("gone.zkb"),
       "The file or folder does not exists: " + Path("gone.zkb")},
      {smRegFrZKB, TSaveDBForm::spZkb, {}, {}, QDir(kbDir).filePath("Exists.zkb"), QDir(kbDir).filePath("Exists.zkb")},
      {smRegFrKBK, TSaveDBForm::spKbk, Path("gone.kbk"), {}, "B",
       "The file or folder does not exists: " + Path("gone.kbk")},
      {smRegFrKBK, TSaveDBForm::spKbk, QDir(bakDir).filePath("Recipes@20260101_101010.kbk"), {}, nul,
       "Invalid characters in path: " + QDir(kbDir).filePath(nul + ".zkb")},
      {smRegFrKBK, TSaveDBForm::spKbk, QDir(bakDir).filePath("Recipes@20260101_101010.kbk"), {},
       QString(300, u'k'), tooLong},
      {smRegFrKBK, TSaveDBForm::spKbk, QDir(bakDir).filePath("Recipes@20260101_101010.kbk"), {}, "B",
       QDir(kbDir).filePath("B.zkb")},

      // A pasted path with blanks around it is checked as it is taken: trimmed.
      {smRegFrZKP, TSaveDBForm::spZkp, " " + QDir(relDir).filePath("Recipes_V1.00.zkp") + "  ", {}, "C",
       QDir(kbDir).filePath("C.zkb")},
      {smRegFrZKB, TSaveDBForm::spZkb, {}, {}, "  " + QDir(kbDir).filePath("Exists.zkb") + " ",
       QDir(kbDir).filePath("Exists.zkb")},
      {smRegFrKBK, TSaveDBForm::spKbk, "\t" + QDir(bakDir).filePath("Recipes@20260101_101010.kbk") + " ", {}, "D",
       QDir(kbDir).filePath("D.zkb")},
  };
  RecordingPresenter presenter;
  for (const TCase& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2 [%3]").arg(c.Mode).arg(c.Full, c.Dest).toStdString());
    TSaveDBForm& f = Open(c.Mode);
    // Ticked in every case, create mode included, so that the check on RegAsReadOnly below shows
    // create mode ignoring it.
    f.chkReadOnly->setChecked(true);
    // The page is chosen before the fields are filled, because a switch also moves the destination
    // group and can change what its list offers.
    f.pgcSrc->setCurrentIndex(c.Page);
    QComboBox* full = c.Page == TSaveDBForm::spKbk ? f.cbxBackup : f.cbxFullPkg;
    full->setEditText(c.Full);
    f.cbxIncrPkg->setEditText(c.Incr);
    f.cbxDest->setEditText(c.Dest);
    const QString outcome = PressOk(presenter);
    // The branch follows what the dialog did, not what the case expects. A wrong refusal compares
    // a warning with a path, and a wrong acceptance compares a path with a warning, so either one
    // fails.
    if (f.result() != mrOk) {
      EXPECT_EQ(outcome, c.Outcome);
      EXPECT_EQ(rec.SaveMode, c.Mode);  // nothing written to the record
      EXPECT_TRUE(rec.DBFileName.isEmpty());
      continue;
    }
    EXPECT_EQ(rec.DBFileName, c.Outcome);
    EXPECT_EQ(rec.SaveMode, c.Mode);
    EXPECT_EQ(rec.RegAsReadOnly, c.Mode != smNewZKB);
    // Only the package and backup modes record a source, and without the blanks around it.
    // Registering an existing kenbase leaves it empty, its path being in DBFileName.
    EXPECT_EQ(rec.SrcFullPkg, c.Mode == smRegFrZKP || c.Mode == smRegFrKBK ? c.Full.trimmed() : QString());
    // The one case with an incremental package names a missing file and is refused, so each
    // accepted case must leave this empty.
    EXPECT_TRUE(rec.SrcIncrPkg.isEmpty());
    EXPECT_EQ(f.cbxDest->currentText(), rec.DBFileName);  // normalised in place
  }
}

TEST_F(SaveDBFormTest, TheDestinationIsProposedFromTheSourceOnlyWhileBlank) {
  const QString kbDir = TTLFileTypeHelper::DefaultFolder(kfKenBase);
  TSaveDBForm& f = Open(smRegFrZKP);
  EXPECT_EQ(f.windowTitle(), "Register Kenbase");
  f.cbxFullPkg->setEditText(Path("Recipes_V1.02.zkp"));
  f.ComboAccepted(f.cbxFullPkg);
  // The version part and the extension are dropped from the source name: "Recipes_V1.02.zkp" gives
  // "Recipes.zkb" in the default kenbase folder.
  EXPECT_EQ(f.cbxDest->currentText(), QDir(kbDir).filePath("Recipes.zkb"));
  // This field follows the destination with its own extension, and goes blank with it further
  // down.
  EXPECT_EQ(f.edtExtStg->text(), QDir(kbDir).filePath("Recipes.zxs"));
  f.cbxDest->setEditText("Mine");
  f.pgcSrc->setCurrentIndex(TSaveDBForm::spKbk);
  f.cbxBackup->setEditText(Path("Other@20260101_101010.kbk"));
  f.ComboAccepted(f.cbxBackup);
  // The new source would have proposed Other.zkb, but a destination already typed is not
  // overwritten.
  EXPECT_EQ(f.cbxDest->currentText(), "Mine");
  f.cbxDest->setEditText({});
  EXPECT_TRUE(f.edtExtStg->text().isEmpty());
  f.ComboAccepted(f.cbxBackup);
  // For a backup, the name is cut at the "@", so the time stamp does not reach the destination.
  EXPECT_EQ(f.cbxDest->currentText(), QDir(kbDir).filePath("Other.zkb"));
  // A source named without its kind's form is refused.
  for (const QString& bad : {Path("Recipes.zkp"), Path("Other.kbk"), Path("Other.txt")}) {
    SCOPED_TRACE(bad.toStdString());
    // Blanked for each name, because a proposal is made only into an empty field; a refused source
    // that still proposed one would show in the last check of the loop.
    f.cbxDest->setEditText({});
    // The first name has no version part, the second no stamp, and the third another extension.
    f.cbxBackup->setEditText(bad);
    try {
      f.ComboAccepted(f.cbxBackup);
      ADD_FAILURE() << "accepted";
    } catch (const EVerifyException& e) {
      EXPECT_EQ(e.Message(), bad + " : File format is unknown or corrupt");
    }
    EXPECT_TRUE(f.cbxDest->currentText().isEmpty());
  }
}

TEST_F(SaveDBFormTest, PageSwitchesKeepTheDestinationAndFillTheLists) {
  // One file of each kind, made before the form opens, so each list below must count exactly 1.
  Touch(QDir(TTLFileTypeHelper::DefaultFolder(kfKBackup)).filePath("Recipes@20260101_101010.kbk"));
  Touch(QDir(TTLFileTypeHelper::DefaultFolder(kfKenBase)).filePath("Exists.zkb"));
  Touch(QDir(TTLFileTypeHelper::DefaultFolder(kfKFullPkg)).filePath("Recipes_V1.00.zkp"));
  TSaveDBForm& f = Open(smRegFrZKP);
  EXPECT_TRUE(f.pgcSrc->tabBar()->isVisibleTo(&f));
  EXPECT_EQ(f.pgcSrc->tabText(0), "Import and Register from ZKP file");
  // There is a single destination group, moved to whichever page is current. That is why the text
  // typed on one page is still there on the next.
  EXPECT_EQ(f.grpDest->parentWidget(), f.shtZkp);
  EXPECT_EQ(f.cbxFullPkg->count(), 1);
  EXPECT_EQ(f.cbxFullPkg->property("FileFlags").toString(), "ZKP");
  EXPECT_EQ(f.LabelOf(f.cbxFullPkg)->text(), TTLFileTypeHelper::Caption(kfKFullPkg));
  f.cbxDest->setEditText("Kept");
  f.pgcSrc->setCurrentIndex(TSaveDBForm::spKbk);
  EXPECT_EQ(f.grpDest->parentWidget(), f.shtKbk);
  EXPECT_EQ(f.cbxDest->currentText(), "Kept");
  ASSERT_EQ(f.cbxBackup->count(), 1);
  EXPECT_TRUE(f.cbxBackup->itemText(0).endsWith("Recipes@20260101_101010.kbk"));
  f.pgcSrc->setCurrentIndex(TSaveDBForm::spZkb);
  EXPECT_EQ(f.grpDest->parentWidget(), f.shtZkb);
  EXPECT_EQ(f.cbxDest->currentText(), "Kept");
  // On this page the list holds the kenbases found in the folder, whereas in create mode it offers
  // a default name.
  ASSERT_EQ(f.cbxDest->count(), 1);
  EXPECT_TRUE(f.cbxDest->itemText(0).endsWith("Exists.zkb"));
  // Cancel leaves the record as it came.
  f.btnCancel->click();
  EXPECT_EQ(f.result(), mrCancel);
  // The page last shown was spZkb, so a mode taken over from the page before OK would show here.
  EXPECT_EQ(rec.SaveMode, smRegFrZKP);
  EXPECT_TRUE(rec.DBFileName.isEmpty());
}

TEST_F(SaveDBFormTest, PickFileOffersTheKindsOfTheCombo) {
  // Takes the place of the file dialog: it notes each request in calls and answers with the path
  // in chosen.
  RecordingDesktop desktop;
  TSaveDBForm& f = Open(smRegFrZKP);
  desktop.chosen = Path("Recipes_V1.00.zkp");
  f.PickFile(f.cbxFullPkg);
  ASSERT_EQ(desktop.calls.size(), 1);
  EXPECT_EQ(desktop.calls[0], "selectfile " + TTLFileTypeHelper::Filter(kfKFullPkg) + "|" +
                                  TTLFileTypeHelper::DefaultFolder(kfKFullPkg) + "|");
  EXPECT_EQ(f.cbxFullPkg->currentText(), Path("Recipes_V1.00.zkp"));
  // A picked file leads to the same proposal as a name accepted in the combo.
  EXPECT_EQ(f.cbxDest->currentText(), QDir(TTLFileTypeHelper::DefaultFolder(kfKenBase)).filePath("Recipes.zkb"));
  // Two kinds in one combo: both filters.
  f.cbxBackup->setProperty("FileFlags", "KBK;ZKB");
  // No file is chosen this time, as only the text of the request matters.
  desktop.chosen.clear();
  f.PickFile(f.cbxBackup);
  // The first pick is still in calls, so this one is at index 1. Qt separates the filters of a
  // file dialog with ";;", and they come in the order of FileFlags.
  EXPECT_TRUE(desktop.calls[1].startsWith("selectfile " + TTLFileTypeHelper::Filter(kfKBackup) + ";;" +
                                          TTLFileTypeHelper::Filter(kfKenBase) + "|"));
}

}  // namespace
