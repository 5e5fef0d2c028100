// The application options dialog, offscreen, on a notebase from the template and the
// common-resource database, with two journal volumes and one without a letter slot:
// each page read and stored, only flagged pages written, the excluded-folder rules and
// the file-index message.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "FakeVolumes.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "tlAppOptFm.h"
#include "tlBackCmd.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "ui/qvButtons.h"
#include "ui/qvEhLib.h"

namespace {

// Listens under a given name and counts the AM_FibCfgChanged messages that reach it. Registration
// lasts as long as the object, so tests keep it as a local variable: it is gone before TearDown
// closes the message manager.
class TTarget : public QObject, public IMsgReceiver {
 public:
  explicit TTarget(const QString& AName) : FName(AName) { qvGenMsg::RegMsgTarget(AName, this); }
  ~TTarget() override { qvGenMsg::UnregMsgTarget(FName); }
  bool DispatchMsg(TMessage& AMsg) override {
    if (AMsg.Msg == AM_FibCfgChanged) ++count;
    return true;
  }
  int count = 0;

 private:
  QString FName;
};

// Gives each test a fresh notebase in a temporary folder, three fake volumes and recorders for
// message boxes and desktop calls. Tests open the dialog with Open, press OK with Ok and then read
// the stored settings back. The folder is declared first, so it is destroyed after the other
// members.
class AppOptFormTest : public ::testing::Test {
 protected:
  // The volumes are in place before the managers start and before a dialog lists them. The utility
  // manager comes up before the notebase manager, and TearDown goes the other way.
  void SetUp() override {
    for (const char* v : {"c", "d", "n"}) QDir(dir.path()).mkpath(QString::fromLatin1(v) + QStringLiteral("/sub"));
    volumes.Add(Path("c"), u'C', 11);
    volumes.Add(Path("d"), u'D', 12);
    volumes.Add(Path("n"), QChar(), 13);  // no letter slot: no journal
    TUtilBM::InitUtilBM(true);
    TNotebaseBM::InitNoteBM(true);
    const QString guid = qvTypes::ToString(qvTypes::NewGuid());
    OpenTemplateNotebase(*gNotebaseBM, Path("Notes.znb"), guid, guid);
    // A computer id of zero means there is no identity yet, so an empty TGuid is passed.
    TUtilBM::RegisterComputer(*gNotebaseBM->Docbase(), TUtilBM::CompId() ? TUtilBM::CompGuid() : TGuid());
  }
  // The form goes first because it works on the notebase, which is closed next.
  void TearDown() override {
    form.reset();
    TNotebaseBM::InitNoteBM(false);
    TUtilBM::InitUtilBM(false);
    qvGenMsg::InitMsgMngr(false);
  }
  QString Path(const QString& AName) const { return QDir(dir.path()).filePath(AName); }
  // Destroys the previous dialog before creating the next, so references from an earlier Open are
  // invalid afterwards. Create receives the start page by address, which is why it is kept in a
  // member.
  TAppOptForm& Open(int APage = 0) {
    form.reset();
    page = APage;
    form.reset(TQuorvForm::Create<TAppOptForm>(nullptr, &page));
    return *form;
  }
  void Ok() {
    form->btnOk->click();
    // Lets posted events run, so that checks after Ok see their effects.
    QCoreApplication::processEvents();
  }
  TSqlDatabase& Db() { return *gNotebaseBM->Docbase(); }
  // The fallback text tells a setting that was never stored from one stored as empty.
  QString Conf(const QString& AName) { return Db().GetConfigValue(AName, QStringLiteral("<none>")); }
  // Joins the drive letters kept in the items' user data, in list order, because the visible text
  // shows mount paths. With both drives checked the result is "CD".
  QString Checked() {
    QString r;
    for (int i = 0; i < form->clbIncDrivers->count(); ++i)
      if (form->clbIncDrivers->item(i)->checkState() == Qt::Checked)
        r += form->clbIncDrivers->item(i)->data(Qt::UserRole).toString();
    return r;
  }
  QStringList Excluded() {
    QStringList r;
    for (int i = 0; i < form->lstbxExcDirs->count(); ++i) r << form->lstbxExcDirs->item(i)->text();
    return r;
  }

  QTemporaryDir dir;
  FakeVolumes volumes;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  std::unique_ptr<TAppOptForm> form;
  int page = 0;
};

// Changes settings on the pages, stores them with OK, checks the stored form of each, and then
// opens a second dialog to see that they load again.
TEST_F(AppOptFormTest, EveryPageRoundTrips) {
  TTarget engine(QStringLiteral("MainBgEng"));
  TTarget main(QStringLiteral("MainForm"));
  TAppOptForm& f = Open(2);
  EXPECT_EQ(f.pgcOptions->currentIndex(), 2);
  EXPECT_EQ(f.windowTitle(), "Options");
  EXPECT_EQ(f.btnAddDir->text(), "Add");
  EXPECT_EQ(f.edtMaxRstCnt->value(), 1000);
  EXPECT_EQ(Checked(), "CD");  // nothing stored: every journal drive
  EXPECT_EQ(f.clbIncDrivers->count(), 2);
  for (int i = 0; i < f.clbIncDrivers->count(); ++i)  // named by their mount paths, not "C:"
    EXPECT_TRUE(f.clbIncDrivers->item(i)->text().startsWith(u'/')) << f.clbIncDrivers->item(i)->text().toStdString();
  ASSERT_GT(f.cbbLang->count(), 0);
  // The last entry is picked by count, so the test does not depend on which languages are listed.
  // The value is copied because the form will be replaced before it is compared.
  f.cbbLang->setCurrentIndex(f.cbbLang->count() - 1);
  const TVariant lang = f.cbbLang->Value();
  f.cbbPosition->setCurrentIndex(2);
  f.SetBgColor(0x123456);
  // The blank lines and the final line break must disappear when stored, leaving two lines joined
  // by one break.
  f.edtExitCmds->setPlainText(QStringLiteral("Shut=poweroff\n  \n\nLog=logout\n"));
  // Item 0 is drive C, so only "D" should be stored.
  f.clbIncDrivers->item(0)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(f.AddExcludedFolder(Path("c/sub")));
  // Enter moves on to the next control and does not close the dialog.
  f.show();
  // The form was shown first because the key press is checked through keyboard focus.
  f.edtPrvwAsText->setFocus();
  QTest::keyClick(f.edtPrvwAsText, Qt::Key_Return);
  EXPECT_EQ(f.focusWidget(), f.edtMaxRstCnt);
  EXPECT_TRUE(f.isVisible());
  f.edtPrvwAsText->setText(QStringLiteral(".log;.ini"));
  f.edtMaxRstCnt->setValue(250);
  f.edtOpenCmds->setPlainText(QStringLiteral("Edit=kate %1\n\n"));
  Ok();
  EXPECT_EQ(form->result(), mrOk);
  // The language goes to the common-resource database, whereas the settings read with Conf are in
  // the notebase.
  EXPECT_EQ(gsvc.ComResDB()->GetConfigValue(QStringLiteral("USR.CurTrans")), lang.AsString());
  // The stored position is one above the list index: index 2 becomes 3, and in the next test index
  // 1 becomes 2.
  EXPECT_EQ(Conf(QStringLiteral("USR.BgImgPos")), "3");
  EXPECT_EQ(Conf(QStringLiteral("USR.BgColor")), QString::number(0x123456));
  EXPECT_EQ(Conf(QStringLiteral("USR.PostExitCmds")), "Shut=poweroff\nLog=logout");
  // An empty variant only reads the setting; passing a value writes it, as the drive tests below
  // do.
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(TVariant()), "D");
  EXPECT_EQ(gNotebaseBM->AxExcFolders(TVariant()), Path("c/sub"));
  EXPECT_EQ(Conf(QStringLiteral("USR.PrvwAsText")), ".log;.ini");
  EXPECT_EQ(Conf(QStringLiteral("USR.MaxRstCnt")), "250");
  EXPECT_EQ(Conf(QStringLiteral("USR.FileOpenCmds")), "Edit=kate %1");
  // Several file-index settings changed, yet each receiver is told just once per OK.
  EXPECT_EQ(engine.count, 1);
  EXPECT_EQ(main.count, 1);

  // From here on f refers to a destroyed form; only g may be used.
  TAppOptForm& g = Open();
  EXPECT_EQ(g.cbbLang->Value().AsString(), lang.AsString());
  EXPECT_EQ(g.cbbPosition->currentData().toInt(), 3);
  EXPECT_EQ(g.BgColor(), 0x123456u);
  EXPECT_EQ(g.edtExitCmds->toPlainText(), "Shut=poweroff\nLog=logout");
  EXPECT_EQ(Checked(), "D");
  EXPECT_EQ(Excluded(), QStringList{Path("c/sub")});
  EXPECT_EQ(g.edtMaxRstCnt->value(), 250);
  EXPECT_TRUE(g.edtHint->toPlainText().contains("  %2=/data/docs/manual\n"));
  // Filling the controls from storage must not set the change flags, or a plain OK would write
  // pages nobody edited.
  EXPECT_FALSE(g.FGenCfgChange || g.FExitCmdsChange || g.FFibCfgChange || g.FOpenCmdsChange);
}

TEST_F(AppOptFormTest, OnlyTheChangedPageIsStoredAndCancelStoresNothing) {
  TTarget engine(QStringLiteral("MainBgEng"));
  // Both stored texts have a form the dialog would not write itself: it drops blank lines, and a
  // spin box value has no leading space. If they come back unchanged, their pages were not stored.
  Db().SetConfigValue(QStringLiteral("USR.PostExitCmds"), QStringLiteral("A=a\n\nB=b"));
  Db().SetConfigValue(QStringLiteral("USR.MaxRstCnt"), QStringLiteral(" 77"));
  // A stored language the list does not hold survives a change elsewhere on its page.
  gsvc.ComResDB()->SetConfigValue(QStringLiteral("USR.CurTrans"), QStringLiteral("9999"));
  Open().cbbPosition->setCurrentIndex(1);
  Ok();
  EXPECT_EQ(gsvc.ComResDB()->GetConfigValue(QStringLiteral("USR.CurTrans")), "9999");
  EXPECT_EQ(Conf(QStringLiteral("USR.BgImgPos")), "2");
  // The colour is stored although only the position was changed, because a page is written as a
  // whole. 16777215 is 0xFFFFFF.
  EXPECT_EQ(Conf(QStringLiteral("USR.BgColor")), "16777215");
  EXPECT_EQ(Conf(QStringLiteral("USR.PostExitCmds")), "A=a\n\nB=b");  // its page was not stored
  EXPECT_EQ(Conf(QStringLiteral("USR.MaxRstCnt")), " 77");
  // No file-index setting changed, so the engine must not be told to reload.
  EXPECT_EQ(engine.count, 0);

  TAppOptForm& f = Open();
  // Edits settings on several pages, so that Cancel has something to discard on each of them.
  f.cbbPosition->setCurrentIndex(0);
  f.edtExitCmds->setPlainText(QString());
  f.clbIncDrivers->item(1)->setCheckState(Qt::Unchecked);
  f.edtMaxRstCnt->setValue(5);
  f.btnCancel->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(f.result(), mrCancel);
  EXPECT_EQ(Conf(QStringLiteral("USR.BgImgPos")), "2");
  EXPECT_EQ(Conf(QStringLiteral("USR.PostExitCmds")), "A=a\n\nB=b");
  // Still empty: neither the earlier OK nor this Cancel stored a drive list.
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(TVariant()), "");
  EXPECT_EQ(engine.count, 0);
}

TEST_F(AppOptFormTest, DrivesUncheckedAllShowAllAndGoneLettersAreDropped) {
  gNotebaseBM->AxIncDrivers(TVariant(QStringLiteral("DQ")));  // Q: a volume that is gone
  TAppOptForm& f = Open(2);
  EXPECT_EQ(Checked(), "D");
  // Item 1 is D, the only checked drive, so nothing is left checked.
  f.clbIncDrivers->item(1)->setCheckState(Qt::Unchecked);
  Ok();
  // No drive checked is stored as an empty text, which the next dialog reads as no restriction and
  // shows as both drives checked.
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(TVariant()), "");
  EXPECT_EQ(Open(2).clbIncDrivers->count(), 2);
  EXPECT_EQ(Checked(), "CD");
  form->btnAllDrivers->click();
  Ok();
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(TVariant()), "");  // nothing changed: not stored
  gNotebaseBM->AxIncDrivers(TVariant(QStringLiteral("DQ")));
  // Checking C next to D rebuilds the text from the listed drives. Q has no list item, so "DQ"
  // becomes "CD".
  Open(2).clbIncDrivers->item(0)->setCheckState(Qt::Checked);
  Ok();
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(TVariant()), "CD");
}

TEST_F(AppOptFormTest, AddRefusesRootsRelativeAndMissingFoldersAndNestedOnesArePruned) {
  TAppOptForm& f = Open(2);
  struct Case {
    QString Folder;
    // The d folder is refused like "/" because it is the mount point of a fake volume; c/sub and
    // d/sub, one level below a mount point, are accepted.
    QString Warning;
  } const refused[] = {
      {QStringLiteral("/"), QStringLiteral("You cannot specify a root directory")},
      {Path("d"), QStringLiteral("You cannot specify a root directory")},
      {QStringLiteral("data/x"), QStringLiteral("You must specify an absolute path")},
      {Path("d/none"), QStringLiteral("The file or folder does not exists: ") + Path("d/none")},
  };
  for (const Case& c : refused) {
    // Cleared for each row, so the size check means exactly one box per refusal.
    presenter.boxes.clear();
    EXPECT_FALSE(f.AddExcludedFolder(c.Folder)) << c.Folder.toStdString();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes.back().text, c.Warning);
  }
  EXPECT_TRUE(Excluded().isEmpty());
  // Supplies the folder that the Add handler receives in place of a real folder dialog.
  desktop.chosen = Path("d/sub");
  f.btnAddDirClick();
  EXPECT_EQ(Excluded(), QStringList{Path("d/sub")});
  // Delete and Copy beep without a current item.
  f.lstbxExcDirs->setCurrentItem(nullptr);
  // Starts the count from zero, so two beeps mean one for each of the two clicks.
  presenter.beeps.clear();
  f.btnDelDir->click();
  f.btnCopyDir->click();
  EXPECT_EQ(presenter.beeps.size(), 2u);

  // Nesting is decided by whole path parts and exact case: "/data2" merely begins with the same
  // letters as "/data", and "/Data" is a different folder. "/data/x/y" goes too, two levels down.
  EXPECT_EQ(TAppOptForm::PruneNested({"/Data", "/data", "/data/x", "/data/x/y", "/data2"}),
            QStringList({"/Data", "/data", "/data2"}));
  // In sorted order "/a-b" falls between "/a" and "/a/b", since '-' comes before '/'. Comparing
  // each path only with its neighbour would therefore keep "/a/b".
  EXPECT_EQ(TAppOptForm::PruneNested({"/a", "/a-b", "/a/b"}), QStringList({"/a", "/a-b"}));
}

}  // namespace
