// The notebase open dialog driven offscreen: requests to a fake main module that answers
// with scripted result codes, the remembered-password rules, the recent list in the
// ini, the command-line preselection, and the create, restore and maintenance pages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <functional>

#include "FakeSecretStore.h"
#include "NotebaseOpenForm.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "SyncTrace.h"
#include "base/qvAppDir.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/qvModule.h"
#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlPrepZnbFm.h"
#include "tlNotebaseBM.h"
#include "tlPkgJournal.h"
#include "tlSecretStore.h"

namespace {

/// The notebase module as the dialog sees it: records each request and answers it with
/// the next scripted result code (0 when the script is empty).
class FakeMainBM final : public TQuorvModule {
 public:
  // What one request carried, copied out of the message so that tests can check it after the
  // message is gone.
  struct Request {
    QString DataFile;
    QString Cipwd;
  };
  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(AM_ReqOpenNoteBase, ProcAM_ReqOpenNoteBase)
  QV_END_MSG_MAP()

  void ProcAM_ReqOpenNoteBase(TMessage& AMsg) {
    // The named parameters are read through the generic form of the message. OpenForm is the
    // dialog itself, and the answer is addressed to it.
    const TGenMessage msg = TGenMessage::From(AMsg);
    requests.push_back({msg.PVS(QStringLiteral("DataFile")), msg.PVS(QStringLiteral("Cipwd"))});
    QObject* form = msg.GetParam(QStringLiteral("OpenForm")).AsObject();
    // Codes are used up front to back, one for each request: with {1, 0} the first try fails and
    // the second succeeds, and any later one gets 0.
    const int code = codes.empty() ? 0 : codes.front();
    if (!codes.empty()) codes.pop_front();
    // Runs after the request is recorded and before the answer, so a test can change the disk
    // between the two.
    if (onRequest) onRequest();
    TGenMessage::DonateGenMsg(form, AM_OpenNbRst, {QStringLiteral("RstCode"), QStringLiteral("RstMsg")},
                              {code, code == 0 ? QString() : QStringLiteral("Invalid password!")}, true);
  }

  std::vector<Request> requests;
  std::deque<int> codes;
  std::function<void()> onRequest;  // runs before the answer goes out
};

QString Ini() { return TNotebaseBM::AppIniFileName(); }

// Creates missing parent folders and writes one byte. Tests later compare a file's size with 1 to
// prove that it was left alone. An assertion that fails here ends this helper, not the calling
// test.
void Touch(const QString& AFile) {
  QDir().mkpath(QFileInfo(AFile).absolutePath());
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Runs the event loop in several rounds, because handling one posted message may post another. The
// short waits, about 10 ms in total, also give timers a chance to fire.
void Pump() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QTest::qWait(2);
  }
}

// Each test in a program folder of its own, so that the file passes in any order and
// in one process: the recent list, the ini and the notebases stay with their test.
class OwnProgramFolder {
 public:
  // The old value is saved in the initializer, before the body overwrites the variable. The
  // destructor puts it back before the temporary folder is removed, since members are destroyed
  // after the destructor's body.
  OwnProgramFolder() : FSaved(qgetenv("TESSALOON_HOME")) { qputenv("TESSALOON_HOME", FHome.path().toUtf8()); }
  ~OwnProgramFolder() { qputenv("TESSALOON_HOME", FSaved); }

 private:
  QTemporaryDir FHome;
  QByteArray FSaved;
};

class PrepZnb : public ::testing::Test {
 protected:
  // Installs the fake as the main module and removes the dialog's delay. The empty argument list
  // stands in for the process's own arguments, so options of the test runner cannot preselect a
  // notebase.
  void SetUp() override {
    gsvc.SetMainBM(&bm);
    FPrevDelay = TPrepZnbForm::SetDelaySource([] { return 0; });
    TPrepZnbForm::SetCmdLineArgs(QStringList());
  }
  void TearDown() override {
    // The dialog goes first, while the fake module and the record it was given still exist. A test
    // that has deleted its dialog must have set form to null, otherwise it would be deleted twice.
    delete form;
    gsvc.SetMainBM(nullptr);
    TPrepZnbForm::SetDelaySource(FPrevDelay);
    // An empty optional withdraws the override, unlike the empty list in SetUp, which is an
    // override with no arguments.
    TPrepZnbForm::SetCmdLineArgs(std::nullopt);
  }
  static QString Home(const QString& AName) { return qvAppDir::ProgramFolder() + u'/' + AName; }

  // Creates the dialog with the fixture's record, through which tests read the chosen function. It
  // overwrites form, so an earlier dialog has to be deleted before a second call.
  TPrepZnbForm* Show() {
    form = TQuorvForm::Create<TPrepZnbForm>(nullptr, &rec);
    form->show();
    Pump();
    return form;
  }
  /// Remembers a password for AZnbName and dates it ADaysAgo days back.
  void Remember(const QString& AZnbName, const QString& APassword, int ADaysAgo) {
    // The secret is stored first and its date written afterwards, so that the backdated value is
    // the one that stays in the ini.
    ASSERT_TRUE(TSpwList::Remember(AZnbName, APassword).Ok());
    const QString lsd = QDateTime::currentDateTime().addDays(-ADaysAgo).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    qvIniFiles::IniWriteString(Ini(), TSpwList::SectionName(), AZnbName, lsd);
  }

  // Declared first, so the private folder is in force before the other members are built and
  // outlives them on destruction.
  OwnProgramFolder home;
  RecordingPresenter boxes;
  FakeSecretStore keyring;
  FakeMainBM bm;
  TPrepZnbFormRec rec;
  TPrepZnbForm* form = nullptr;

 private:
  TPrepZnbForm::TDelaySource FPrevDelay;
};

}  // namespace

TEST_F(PrepZnb, OneRequestPerDoubleClickAndAFailureKeepsTheDialog) {
  Touch(Home(QStringLiteral("Work.znb")));
  // The first answer is a failure and the second a success, which lets one dialog go through both.
  bm.codes = {1, 0};
  Show();
  // The one notebase in the program folder is proposed by itself, and the body folder field
  // follows its name with the extension changed from .znb to .zxs.
  EXPECT_EQ(form->cbbZnbFile0->currentText(), Home(QStringLiteral("Work.znb")));
  EXPECT_EQ(form->edtZxsFld0->text(), Home(QStringLiteral("Work.zxs")));
  EXPECT_EQ(form->focusWidget(), form->edtInputPwd0);

  // The double click and the extra click deliver several clicks before the event loop runs. The
  // buttons must already be disabled after the first one for a single request to result.
  QTest::mouseDClick(form->btnLabelTree, Qt::LeftButton);
  QTest::mouseClick(form->btnLabelTree, Qt::LeftButton);
  // Checked before Pump, while the answer cannot have been handled yet. Buttons other than the one
  // clicked are locked too, including the one on another page.
  EXPECT_TRUE(form->RequestPending());
  EXPECT_FALSE(form->btnKenTree->isEnabled());
  EXPECT_FALSE(form->btnCreateZnb->isEnabled());
  Pump();
  ASSERT_EQ(bm.requests.size(), 1u);
  EXPECT_EQ(bm.requests[0].DataFile, Home(QStringLiteral("Work.znb")));
  // The failure is shown and the dialog stays, ready for another try.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Invalid password!"));
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->RequestPending());
  EXPECT_TRUE(form->btnKenTree->isEnabled());

  // A different button is used for the second try, so ReqFunc must come from the request that
  // succeeded and not from the failed one.
  QTest::mouseClick(form->btnQuickFile, Qt::LeftButton);
  Pump();
  ASSERT_EQ(bm.requests.size(), 2u);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(rec.ReqFunc, TPrepZnbForm::rfQuickFile);
}

TEST_F(PrepZnb, AnEmptyNotebaseFieldIsNamedInItsMessage) {
  Show();
  // With the field emptied the check fails before anything is sent. The message names the control
  // by its object name, which is therefore part of the expected text.
  form->cbbZnbFile0->setEditText(QString());
  QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The identifier must have a value: cbbZnbFile0"));
  EXPECT_TRUE(bm.requests.empty());
}

// The notebase opened, but the ini that records it cannot be written: the error is
// shown and the dialog takes requests again.
TEST_F(PrepZnb, AnIniThatCannotBeWrittenLeavesTheDialogUsable) {
  Touch(Home(QStringLiteral("Work.znb")));
  Show();
  // Once the request is out, a folder takes the ini file's place: it can be neither read
  // nor written.
  bm.onRequest = [] { QDir().mkpath(Ini()); };
  // The module answers with 0 here, as no codes are scripted, so the failure comes from the
  // dialog's own recording step after a successful open.
  QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
  Pump();
  ASSERT_EQ(bm.requests.size(), 1u);
  // The pending state has to be released on the error path as well; if it stayed set, the buttons
  // would remain disabled and the dialog could not be used again.
  EXPECT_FALSE(form->RequestPending());
  EXPECT_TRUE(form->btnKenTree->isEnabled());
  EXPECT_TRUE(form->btnCreateZnb->isEnabled());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // Only the presence of a text is checked, as the wording of a file error can depend on the
  // system.
  EXPECT_FALSE(boxes.boxes[0].text.isEmpty());
  EXPECT_TRUE(form->isVisible());
  bm.onRequest = nullptr;
  // Both the hook and the folder have to go before the retry, otherwise the second request would
  // run into the same obstacle.
  ASSERT_TRUE(QDir(Ini()).removeRecursively());
  QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
  Pump();
  EXPECT_EQ(bm.requests.size(), 2u);
  EXPECT_EQ(form->result(), mrOk);
}

TEST_F(PrepZnb, RememberedPasswordFourteenAndFifteenDays) {
  // The limit lies between the last two cases: at 14 days the placeholder is still shown, at 15
  // the field is empty.
  struct TCase {
    int DaysAgo;
    QString Shown;
  };
  const TCase cases[] = {{0, QStringLiteral("<SAVEDPW>")},
                         {14, QStringLiteral("<SAVEDPW>")},
                         {15, QString()}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DaysAgo);
    Touch(Home(QStringLiteral("Work.znb")));
    Remember(QStringLiteral("Work.znb"), QStringLiteral("s3cret"), c.DaysAgo);
    bm.requests.clear();
    // A failure keeps the dialog from recording a successful start, so the date written by
    // Remember is not renewed by this round.
    bm.codes = {1};
    Show();
    EXPECT_EQ(form->edtInputPwd0->text(), c.Shown);
    // Nothing typed: the remembered password goes with the request, also when old.
    QTest::keyClick(form->edtInputPwd0, Qt::Key_Return);
    Pump();
    // Return in the password field sends a request just as a button does. At 15 days the field is
    // empty, yet the stored password is sent, so what is shown and what is sent are decided
    // separately.
    ASSERT_EQ(bm.requests.size(), 1u);
    EXPECT_EQ(bm.requests[0].Cipwd, QStringLiteral("s3cret"));
    // Sets form to null while deleting, so that the next round starts afresh and TearDown does not
    // delete the last dialog again.
    delete std::exchange(form, nullptr);
  }
}

TEST_F(PrepZnb, ATypedPasswordGoesWithItsFileOnly) {
  Touch(Home(QStringLiteral("A.znb")));
  Touch(Home(QStringLiteral("B.znb")));
  // Only B has a stored password, so the second request can show whether text typed for A leaks
  // into it.
  Remember(QStringLiteral("B.znb"), QStringLiteral("old"), 1);
  // Both requests fail on purpose, because a success would close the dialog before the second file
  // is chosen.
  bm.codes = {1, 1};
  Show();
  form->cbbZnbFile0->setCurrentText(Home(QStringLiteral("A.znb")));
  QTest::keyClicks(form->edtInputPwd0, QStringLiteral("typed"));
  QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
  Pump();
  // Choosing another file discards what was typed: B's remembered password is sent.
  form->cbbZnbFile0->setCurrentText(Home(QStringLiteral("B.znb")));
  // The placeholder replaces the typed text. It is a mark for the user and is not itself sent, as
  // the request below carries "old".
  EXPECT_EQ(form->edtInputPwd0->text(), QStringLiteral("<SAVEDPW>"));
  QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
  Pump();
  ASSERT_EQ(bm.requests.size(), 2u);
  EXPECT_EQ(bm.requests[0].Cipwd, QStringLiteral("typed"));
  EXPECT_EQ(bm.requests[1].DataFile, Home(QStringLiteral("B.znb")));
  EXPECT_EQ(bm.requests[1].Cipwd, QStringLiteral("old"));
}

TEST_F(PrepZnb, ElevenNotebasesKeepTenAndTheStartIsRecorded) {
  // Writes eleven entries, ZNB0 to ZNB10, one more than the list keeps, so that saving has to drop
  // one.
  TMemIniFileEx ini(Ini(), TIniEncoding::ieUTF8);
  for (int i = 0; i < 11; ++i) {
    Touch(Home(QStringLiteral("nb%1.znb").arg(i)));
    ini.WriteString(QStringLiteral("NoteBase"), QStringLiteral("ZNB%1").arg(i), QStringLiteral("nb%1.znb").arg(i));
  }
  // The entries are held in memory until this call, so it must come before the dialog reads the
  // file.
  ini.UpdateFile();
  Show();
  // Picks an entry from the middle of the list. This shows that a chosen notebase moves to the
  // front instead of being added a second time.
  form->cbbZnbFile0->setCurrentText(Home(QStringLiteral("nb5.znb")));
  form->chkSavePwd->setChecked(true);
  QTest::keyClicks(form->edtInputPwd0, QStringLiteral("pw"));
  QTest::mouseClick(form->btnKenSearch, Qt::LeftButton);
  Pump();
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(rec.ReqFunc, TPrepZnbForm::rfKenSearch);

  // A new object is needed to read what the dialog wrote, since the earlier one still holds its
  // own copy from before.
  TMemIniFileEx after(Ini(), TIniEncoding::ieUTF8);
  const QStringList keys = after.ReadSection(QStringLiteral("NoteBase"));
  ASSERT_EQ(keys.size(), 10);
  EXPECT_EQ(keys.first(), QStringLiteral("ZNB0"));
  EXPECT_EQ(after.ReadString(QStringLiteral("NoteBase"), QStringLiteral("ZNB0")), QStringLiteral("nb5.znb"));
  // nb5 moves to ZNB0, nb0 to nb4 shift down to ZNB1 to ZNB5, and nb6 to nb9 keep their places.
  // nb10 would be the eleventh and falls off the end.
  EXPECT_EQ(after.ReadString(QStringLiteral("NoteBase"), QStringLiteral("ZNB1")), QStringLiteral("nb0.znb"));
  EXPECT_EQ(after.ReadString(QStringLiteral("NoteBase"), QStringLiteral("ZNB9")), QStringLiteral("nb9.znb"));
  EXPECT_TRUE(after.ReadBool(QStringLiteral("General"), QStringLiteral("SPW")));
  EXPECT_EQ(after.ReadString(QStringLiteral("General"), QStringLiteral("LastZnb")), QStringLiteral("nb5.znb"));
  // 38 characters is a GUID in braces: 32 hexadecimal digits, 4 hyphens and 2 braces.
  EXPECT_EQ(after.ReadString(QStringLiteral("General"), QStringLiteral("LRO_MGuid")).size(), 38);
  EXPECT_FALSE(after.ReadString(QStringLiteral("General"), QStringLiteral("LRO_MName")).isEmpty());
  // The start time is stored with milliseconds, and fromString gives an invalid date for a text
  // that does not match the format.
  EXPECT_TRUE(QDateTime::fromString(after.ReadString(QStringLiteral("General"), QStringLiteral("LastStart")),
                                    QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                  .isValid());
  // The password went to the keyring; the ini holds its date and nothing of the password.
  EXPECT_EQ(keyring.secrets.value(QStringLiteral("nb5.znb")), QStringLiteral("pw"));
  // The lookup takes a full path while the ini and keyring keys are bare file names, so the path
  // has to be reduced to its name on the way.
  EXPECT_EQ(TSpwList::RememberedAt(Home(QStringLiteral("nb5.znb"))).date(), QDate::currentDate());
  EXPECT_EQ(after.ReadSection(QStringLiteral("SpwList")), QStringList{QStringLiteral("nb5.znb")});
}

TEST_F(PrepZnb, PasswordsAreForgottenOrNotRememberedWithoutAKeyring) {
  Touch(Home(QStringLiteral("A.znb")));
  Remember(QStringLiteral("A.znb"), QStringLiteral("old"), 1);
  // Unchecked: the remembered password goes.
  Show();
  // The field still shows the stored password, which is sent with the request. Clearing the box
  // removes it after the open succeeds, from the keyring and from the ini.
  form->chkSavePwd->setChecked(false);
  QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
  Pump();
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_FALSE(keyring.secrets.contains(QStringLiteral("A.znb")));
  EXPECT_FALSE(TMemIniFileEx(Ini()).ValueExists(QStringLiteral("SpwList"), QStringLiteral("A.znb")));
  // The second part needs a new dialog, as the first one has closed with its result.
  delete std::exchange(form, nullptr);

  // No keyring: nothing is remembered and the user is told.
  keyring.Available = false;
  Show();
  form->chkSavePwd->setChecked(true);
  QTest::keyClicks(form->edtInputPwd0, QStringLiteral("new"));
  QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
  Pump();
  // Failing to store the password is a side matter: the notebase still opens and the dialog still
  // closes with mrOk. The user gets one box about it.
  EXPECT_EQ(form->result(), mrOk);
  // No date may be left in the ini without a secret behind it, so the entry is checked here as
  // well as the message.
  EXPECT_FALSE(TMemIniFileEx(Ini()).ValueExists(QStringLiteral("SpwList"), QStringLiteral("A.znb")));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The password was not remembered: No keyring is available on this "
                                                "desktop, so passwords cannot be remembered."));
}

TEST_F(PrepZnb, TheZnbParameterPreselects) {
  // Args is the argument list as split by the shell, and Znb is the path expected from it, empty
  // when no argument matches.
  struct TCase {
    QStringList Args;
    QString Znb;
  };
  const TCase cases[] = {
      {{QStringLiteral("-ZNB=/data/a.znb")}, QStringLiteral("/data/a.znb")},
      {{QStringLiteral("DelayStart"), QStringLiteral("/znb=\"/data/b c.znb\"")}, QStringLiteral("/data/b c.znb")},
      {{QStringLiteral("ZNB=x.znb")}, QStringLiteral("x.znb")},
      {{QStringLiteral("-DelayStart")}, QString()},
      {{QStringLiteral("--ZNB=y")}, QString()},
  };
  // The name is matched without regard to case, after an optional single "-" or "/", and quotes
  // around the value are dropped. A double hyphen is not accepted, and unrelated arguments are
  // skipped.
  for (const TCase& c : cases) EXPECT_EQ(TPrepZnbForm::CmdLineZnb(c.Args), c.Znb) << c.Args.join(u' ').toStdString();

  // A notebase in the program folder gives the dialog something else to propose, so the check
  // below shows that the argument takes precedence.
  Touch(Home(QStringLiteral("Known.znb")));
  const QString other = Home(QStringLiteral("sub/Other.znb"));
  Touch(other);
  // Replaces the empty list from SetUp. It has to come before Show, since the preselection is made
  // for the new dialog.
  TPrepZnbForm::SetCmdLineArgs(QStringList{QStringLiteral("/ZNB=") + other});
  Show();
  EXPECT_EQ(form->cbbZnbFile0->currentText(), other);
  EXPECT_EQ(form->edtZxsFld0->text(), Home(QStringLiteral("sub/Other.zxs")));
}

TEST_F(PrepZnb, CreateChecksItsInputAndWritesTheTemplate) {
  Show();
  form->SetActivePage(TPrepZnbForm::pgNew);
  Pump();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Create a new Notebase"));
  // The proposed file is kept so that the refused attempt can be shown to have left nothing on
  // disk.
  const QString file = form->cbbZnbFile1->currentText();
  EXPECT_TRUE(file.endsWith(QStringLiteral("/MyNotebase.znb"))) << file.toStdString();

  // Different passwords: refused at the confirmation box, nothing written or sent.
  QTest::keyClicks(form->edtInputPwd1, QStringLiteral("a"));
  QTest::keyClicks(form->edtConfirmPwd, QStringLiteral("b"));
  QTest::mouseClick(form->btnCreateZnb, Qt::LeftButton);
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The 2 new passwords you have input are different"));
  // The focus goes to the confirmation box, so the user can retype it straight away.
  EXPECT_EQ(form->focusWidget(), form->edtConfirmPwd);
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_TRUE(bm.requests.empty());

  // An existing file is never replaced.
  form->cbbZnbFile1->setEditText(Home(QStringLiteral("Taken")));
  // The field holds "Taken" without an extension while the file is Taken.znb, so the refusal shows
  // that the extension is added before the check for an existing file.
  Touch(Home(QStringLiteral("Taken.znb")));
  // Equal, empty passwords get past the password check, leaving the existing file as the reason
  // for the refusal.
  form->edtInputPwd1->clear();
  form->edtConfirmPwd->clear();
  QTest::mouseClick(form->btnCreateZnb, Qt::LeftButton);
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("The file or folder is existing,please input again"));
  // Still the single byte written by Touch, so the file was not overwritten by the template.
  EXPECT_EQ(QFileInfo(Home(QStringLiteral("Taken.znb"))).size(), 1);

  // Nor one that appears after the check, while the template is being written.
  form->cbbZnbFile1->setEditText(QStringLiteral("Racing"));
  const QString racing = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Racing.znb");
  // The hook runs after the first existence check and just before the new file takes its name.
  // Creating the target at that moment forces the final step to detect it by itself.
  TPrepZnbForm::SetBeforePlaceHook([](const QString& ATarget) { Touch(ATarget); });
  QTest::mouseClick(form->btnCreateZnb, Qt::LeftButton);
  // Cleared before the event loop runs again, which works because the file is written during the
  // click itself. The hook is static, so leaving it set would affect later attempts.
  TPrepZnbForm::SetBeforePlaceHook({});
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[2].text, QStringLiteral("The file or folder is existing,please input again"));
  EXPECT_EQ(QFileInfo(racing).size(), 1);
  EXPECT_TRUE(bm.requests.empty());

  // A name too long for the file system is the field's to change, named as the user
  // sees it (not a system error glued to the path).
  form->cbbZnbFile1->setEditText(QString(300, u'n'));
  // 300 characters exceed the limit of 240 bytes for a name even before the extension is added.
  QTest::mouseClick(form->btnCreateZnb, Qt::LeftButton);
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 4u);
  EXPECT_EQ(boxes.boxes[3].text, QStringLiteral("Notebase File: the name is too long for the file system (at most 240 "
                                                "bytes a name, 4080 bytes a path)"));
  // An editable combo box can report the focus on itself or on its inner line edit, so either is
  // accepted.
  EXPECT_TRUE(form->focusWidget() == form->cbbZnbFile1 || form->focusWidget() == form->cbbZnbFile1->lineEdit());
  EXPECT_TRUE(bm.requests.empty());

  // Empty and equal passwords are allowed; the name is made a notebase name.
  form->cbbZnbFile1->setEditText(QStringLiteral("Fresh"));
  // Return in the confirmation box acts like the Create button.
  QTest::keyClick(form->edtConfirmPwd, Qt::Key_Return);
  Pump();
  ASSERT_EQ(bm.requests.size(), 1u);
  const QString made = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Fresh.znb");
  // A bare name is placed in the default notebase folder and given the .znb extension.
  EXPECT_EQ(bm.requests[0].DataFile, made);
  EXPECT_EQ(bm.requests[0].Cipwd, QString());
  // The full template must have arrived under the final name, and no partial file may remain
  // beside it once the work is finished.
  EXPECT_EQ(QFileInfo(made).size(), tlDocbaseTemplate::TemplateBytes().size());
  EXPECT_EQ(QDir(QFileInfo(made).absolutePath()).entryList({QStringLiteral("*.part*")}, QDir::Files).size(), 0);
  EXPECT_EQ(form->result(), mrOk);
  // Creating a notebase has no function button of its own, so success is reported as rfKenTree.
  EXPECT_EQ(rec.ReqFunc, TPrepZnbForm::rfKenTree);
}

TEST_F(PrepZnb, RestoreOntoAnExistingFileIsRefusedBeforeUnpacking) {
  const QString backup = TTLFileTypeHelper::DefaultFolder(kfNBackup) + QStringLiteral("/Work@20240102_030405.nbk");
  // The backup is a single byte and could not be unpacked. Getting the message about an existing
  // file, not one about the format, shows that the target is checked first.
  Touch(backup);
  const QString target = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Work.znb");
  Touch(target);
  Show();
  form->SetActivePage(TPrepZnbForm::pgRestore);
  Pump();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Restore Notebase"));
  EXPECT_EQ(form->cbbFullBak->currentText(), backup);
  // The target is derived from the backup's name: the part before "@" is Work, which gives
  // Work.znb in the default notebase folder.
  EXPECT_EQ(form->cbbZnbFile2->currentText(), target);
  QTest::mouseClick(form->btnRestore, Qt::LeftButton);
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The file or folder is existing,please input again"));
  EXPECT_EQ(QFileInfo(target).size(), 1);
  // Looks at folders as well as files, because a restore may unpack a body folder beside the
  // database.
  EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList({QStringLiteral("*.part*")}, QDir::AllEntries).size(), 0);
}

// A backup of kind AKind named APackFile in the default backup folder, of a notebase
// "Notes" with one body in its ".zxs" folder. Returns the notebase's GUID.
QString MakeBackup(TTLFileType AKind, const QString& APackFile) {
  const QString src = qvAppDir::ProgramFolder() + QStringLiteral("/src/Notes.znb");
  QDir().mkpath(QFileInfo(src).absolutePath());
  // Clears what an earlier call left at the same path, since one test makes two backups from this
  // source.
  TDBMaintBM::DeleteDocBase(src);
  tlDocbaseTemplate::WriteTemplate(src);
  const QString guid = qvTypes::ToString(qvTypes::NewGuid());
  {
    // The block closes the database before it is packed, so the package is made from a finished
    // file.
    TSqlDatabase db(src, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // The first bound value is the GUID this function returns, which lets a test recognise the
    // same notebase after a restore. The second is an unrelated new one. The threshold is set to
    // 100.
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,"
                               "FN_ESTHRESHOD) values (1,?,?,1,'Notes',100)"),
                {}, {guid, qvTypes::ToString(qvTypes::NewGuid())});
    // A body stored outside, so that the backup brings a body folder.
    TqvBlobWriter w(&db, 0, pkmEncrypt, false);
    // 3000 bytes lie far above the threshold of 100 set in the row above, which is what sends this
    // body out of the database and into the folder.
    const QByteArray body(3000, 'b');
    w.WriteBuffer(body.constData(), body.size());
    w.CloseBlob();
  }
  TPackParamFormRec p;
  p.CurDBF = src;
  p.ToBackup = true;
  // The kind is independent of the file name, so a caller can make a package whose name claims
  // something else.
  p.PackType = AKind;
  p.DestFld = TTLFileTypeHelper::DefaultFolder(kfNBackup);
  p.PackFile = APackFile;
  // The guard is passed to NewInst and holds the instance for the length of this function.
  TqvGuard guard;
  TDBMaintBM::NewInst(guard)->CreateFullPackage(p);
  return guid;
}

TEST_F(PrepZnb, RestoreWritesTheBackupUnderTheProposedName) {
  const QString guid = MakeBackup(kfNBackup, QStringLiteral("Notes@20261217_040000.nbk"));
  Show();
  form->SetActivePage(TPrepZnbForm::pgRestore);
  Pump();
  const QString target = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Notes.znb");
  EXPECT_EQ(form->cbbZnbFile2->currentText(), target);
  // The body folder takes its name before the database, each while a record says what
  // the next start would finish.
  QStringList placed, recorded;
  // Called once for each name about to be placed. It notes the name and the journal files present
  // at that moment, which gives both the order and the proof that a record was already there.
  TPrepZnbForm::SetBeforePlaceHook([&](const QString& ATarget) {
    placed << QFileInfo(ATarget).fileName();
    recorded << QDir(tlPkgJournal::Room(false)).entryList(QDir::Files).join(u',');
  });
  QTest::mouseClick(form->btnRestore, Qt::LeftButton);
  TPrepZnbForm::SetBeforePlaceHook({});
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Operation Succeeded"));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The notebase was restored as ") + target);
  // The folder comes first, so the database never appears under its final name without its bodies.
  EXPECT_EQ(placed, (QStringList{"Notes.zxs", "Notes.znb"}));
  for (const QString& r : recorded) EXPECT_TRUE(r.endsWith(QStringLiteral(".pkgtx"))) << r.toStdString();
  // A finished restore removes its record; one left behind would be taken as unfinished work at
  // the next start.
  EXPECT_TRUE(QDir(tlPkgJournal::Room(false)).entryList(QDir::Files).isEmpty());
  TSqlDatabase restored(target, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  // The same GUID shows that this is the backed-up notebase and not a new one made from the
  // template.
  EXPECT_EQ(QString(restored.DbGuidStr()), guid);
  // The source had one body stored outside, so exactly one file is expected in the restored
  // folder.
  EXPECT_EQ(QDir(TDBMaintBM::ExtStgFolderOf(target)).entryList(QDir::Files).size(), 1);
  EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList({QStringLiteral("*.part*")}, QDir::AllEntries).size(), 0);
}

// The child of the durability check below: the restore of a notebase backup, traced.
TEST_F(PrepZnb, TracedRestore) {
  // In an ordinary run this test skips itself, as its output and trace are of use only to the
  // parent process that starts it.
  if (!TracedChild()) GTEST_SKIP() << "run by the durability check";
  MakeBackup(kfNBackup, QStringLiteral("Notes@20261217_040000.nbk"));
  qputenv("TL_TRACE_ROOT", QFile::encodeName(qvAppDir::ProgramFolder()));
  Show();
  form->SetActivePage(TPrepZnbForm::pgRestore);
  Pump();
  // Read before the click, since the printed path must be the one the restore was asked to write.
  const QString target = form->cbbZnbFile2->currentText();
  {
    // Tracing is limited to this block, so making the backup and showing the dialog add no events
    // of their own.
    TTraceArm arm;
    QTest::mouseClick(form->btnRestore, Qt::LeftButton);
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The parent finds the target by this prefix and reads up to the end of the line, so the format
  // has to match on both sides.
  std::printf("TARGET %s\n", qPrintable(target));
}

TEST(PrepZnbDurability, ARestoreSyncsItsNamesBeforeItsRecordGoes) {
  // Runs the test above in a process of its own, selected by its full name. Renaming that test
  // means changing this string too.
  const TTracedRun run = RunTraced(QStringLiteral("PrepZnb.TracedRestore"), {});
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  const qsizetype at = run.Output.indexOf(QStringLiteral("TARGET "));
  ASSERT_GE(at, 0) << run.Output.toStdString();
  // "TARGET " is 7 characters long, so the path starts at that offset and ends at the first line
  // break.
  const QString target = run.Output.mid(at + 7).section(u'\n', 0, 0);
  const int placed = FindEvent(run.Events, "R", target);
  ASSERT_GE(placed, 0) << TraceText(run.Events);
  // The search starts at the placing event, so a sync of the folder made earlier does not count:
  // the new name exists only from that point on.
  EXPECT_GT(FindEvent(run.Events, "SD", QFileInfo(target).absolutePath(), placed), placed)
      << TraceText(run.Events);
  // The joined text is compared with an empty one, so a failure prints the violations themselves.
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
}

// What a restore finds in its way is reported and left as it is: a body folder of the
// target's name, a package that is no notebase backup whatever its name says, a body
// folder that appears while the restored notebase is put in place.
TEST_F(PrepZnb, RestoreRefusesWhatIsInItsWay) {
  const QString folder = TTLFileTypeHelper::DefaultFolder(kfNoteBase);
  const QString target = folder + QStringLiteral("/Notes.znb");
  const QString targetZxs = folder + QStringLiteral("/Notes.zxs");
  const QString backup = TTLFileTypeHelper::DefaultFolder(kfNBackup) + QStringLiteral("/Notes@20261217_040000.nbk");
  Show();
  form->SetActivePage(TPrepZnbForm::pgRestore);
  // Clears the recorded boxes first, so each attempt below counts from zero. The target is typed
  // after the package, so that a name proposed for the package cannot replace it.
  auto restore = [&](const QString& APackage) {
    boxes.boxes.clear();
    form->cbbFullBak->setEditText(APackage);
    form->cbbZnbFile2->setEditText(target);
    QTest::mouseClick(form->btnRestore, Qt::LeftButton);
    Pump();
  };
  // Lists partial files and folders in the target folder. An attempt that was refused or failed
  // must leave none.
  auto partsLeft = [&] {
    return QDir(folder).entryList({QStringLiteral("*.part*")}, QDir::AllEntries);
  };

  // A kenbase backup under a notebase backup's name.
  const QString kenAsNbk = TTLFileTypeHelper::DefaultFolder(kfNBackup) + QStringLiteral("/Ken@20261217_040000.nbk");
  // The package is well formed but of the other kind, so it has to be refused by its content,
  // since the .nbk name looks right.
  MakeBackup(kfKBackup, QFileInfo(kenAsNbk).fileName());
  restore(kenAsNbk);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Operation Failed"));
  EXPECT_TRUE(boxes.boxes[0].text.contains(QFileInfo(kenAsNbk).fileName() +
                                            QStringLiteral(" : File format is unknown or corrupt")))
      << boxes.boxes[0].text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_TRUE(partsLeft().isEmpty());

  // A body folder of the target's name: refused before anything is unpacked.
  MakeBackup(kfNBackup, QFileInfo(backup).fileName());
  ASSERT_TRUE(QDir().mkpath(targetZxs));
  // A file inside the folder lets the test see that the contents, and not merely the folder,
  // survive the refusal.
  Touch(targetZxs + QStringLiteral("/mine.txt"));
  restore(backup);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The file or folder is existing,please input again"));
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_EQ(QDir(targetZxs).entryList(QDir::Files), QStringList{QStringLiteral("mine.txt")});
  EXPECT_TRUE(partsLeft().isEmpty());
  // Has to be gone before the last case, or the early check would refuse the restore and the later
  // step would never be reached.
  ASSERT_TRUE(QDir(targetZxs).removeRecursively());

  // One that appears while the restored files are put in place: a failure, not a
  // success. The body folder is placed first, so nothing of the restore is in place yet:
  // the folder found there stays and the unpacked copy is removed.
  TPrepZnbForm::SetBeforePlaceHook([&](const QString& ATarget) {
    // Acts when the body folder is about to be placed and not for the database, so the collision
    // happens after the early checks have passed.
    if (ATarget == targetZxs) {
      QDir().mkpath(targetZxs);
      Touch(targetZxs + QStringLiteral("/mine.txt"));
    }
  });
  restore(backup);
  TPrepZnbForm::SetBeforePlaceHook({});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Operation Failed"));
  EXPECT_NE(boxes.boxes[0].text, QStringLiteral("Operation Succeeded"));
  // Exactly the one file found there: nothing from the backup was mixed into the folder.
  EXPECT_EQ(QDir(targetZxs).entryList(QDir::Files), QStringList{QStringLiteral("mine.txt")});
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_TRUE(partsLeft().isEmpty()) << partsLeft().join(u' ').toStdString();
}

// The Restore page lists the backups newest first and proposes the newest: by the time
// in its name, else by its file time.
TEST_F(PrepZnb, TheRestorePageProposesTheNewestBackup) {
  const QString folder = TTLFileTypeHelper::DefaultFolder(kfNBackup);
  const struct {
    const char* Name;
    int DaysAgo;  // the file's own time
  } files[] = {{"Work@20240102_030405.nbk", 0},
               {"Work@20261217_040000 (1).nbk", 400},
               {"renamed.nbk", 10000},
               {"Work@20250601_120000.nbk", 1}};
  // The file times contradict the names on purpose. The 2024 backup has the newest file time and
  // the 2026 one is 400 days old, so sorting by file time alone would give another order.
  for (const auto& f : files) {
    const QString path = folder + u'/' + QString::fromUtf8(f.Name);
    Touch(path);
    QFile file(path);
    // The file has to be open for its time to be set. Nothing is written, so the content stays as
    // Touch left it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-f.DaysAgo), QFileDevice::FileModificationTime));
  }
  Show();
  // Goes through the tab bar as a user would, which also checks that the tab's position matches
  // the page number.
  QTest::mouseClick(form->tbsPrepType, Qt::LeftButton, {},
                    form->tbsPrepType->tabRect(TPrepZnbForm::pgRestore).center());
  Pump();
  ASSERT_EQ(form->ActivePage(), TPrepZnbForm::pgRestore);
  QStringList listed;
  for (int i = 0; i < form->cbbFullBak->count(); ++i) listed << QFileInfo(form->cbbFullBak->itemText(i)).fileName();
  // By the time in the name the order is 2026, 2025, 2024; the " (1)" does not hinder reading it.
  // "renamed.nbk" has no such time, so its file time of 10000 days ago counts and puts it last.
  EXPECT_EQ(listed, (QStringList{"Work@20261217_040000 (1).nbk", "Work@20250601_120000.nbk",
                                 "Work@20240102_030405.nbk", "renamed.nbk"}));
  EXPECT_EQ(form->cbbFullBak->currentText(), folder + QStringLiteral("/Work@20261217_040000 (1).nbk"));
}

// A backup renamed by the user or a browser is known by what it holds: the target is
// the notebase it was made of.
TEST_F(PrepZnb, ARenamedBackupProposesItsNotebasesName) {
  MakeBackup(kfNBackup, QStringLiteral("Notes@20261217_040000.nbk"));
  const QString folder = TTLFileTypeHelper::DefaultFolder(kfNBackup);
  const QString renamed = folder + QStringLiteral("/old notes.nbk");
  // The new name has no "@" part to derive a target from, and taking it literally would propose
  // "old notes.znb".
  ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/Notes@20261217_040000.nbk"), renamed));
  Show();
  form->SetActivePage(TPrepZnbForm::pgRestore);
  Pump();
  EXPECT_EQ(form->cbbFullBak->currentText(), renamed);
  EXPECT_EQ(form->cbbZnbFile2->currentText(),
            TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Notes.znb"));
  // Looking into the package to find the name must work silently, with no message when the page
  // opens.
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
}

TEST_F(PrepZnb, ABackupOfAnotherKindIsRefused) {
  const QString pkg = TTLFileTypeHelper::DefaultFolder(kfNBackup) + QStringLiteral("/Work_V1.00.zkp");
  Touch(pkg);
  Show();
  form->SetActivePage(TPrepZnbForm::pgRestore);
  Pump();
  // The package is added by hand and then selected, so that the change of selection triggers the
  // check.
  form->cbbFullBak->addItem(pkg);
  form->cbbFullBak->setCurrentIndex(form->cbbFullBak->count() - 1);
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Work_V1.00.zkp : File format is unknown or corrupt"));
  // No target is proposed for a refused package, so a later click has no leftover name to work
  // with.
  EXPECT_TRUE(form->cbbZnbFile2->currentText().isEmpty());
}

TEST_F(PrepZnb, RepairShowsTheCheckNotASuccess) {
  const QString file = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Check.znb");
  // A fresh template is an intact database, so the check has a known outcome.
  tlDocbaseTemplate::WriteTemplate(file);
  Show();
  form->SetActivePage(TPrepZnbForm::pgOthers);
  Pump();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Others"));
  // The page offers the notebases of the default folder, so the file must exist before the dialog
  // is shown.
  EXPECT_GE(form->cbbDocbase4->findText(file), 0);
  form->cbbDocbase4->setCurrentText(file);
  QTest::mouseClick(form->btnRepair, Qt::LeftButton);
  Pump();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The caption says that the operation ended, not that it succeeded, because the finding is in
  // the text.
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Operation Ended"));
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("no damage found"))) << boxes.boxes[0].text.toStdString();
}

TEST_F(PrepZnb, PagesTabsAndTheLogo) {
  RecordingDesktop desktop;
  // The upper-case extension also checks that notebases are recognised without regard to case.
  Touch(Home(QStringLiteral("quill.ZNB")));
  Touch(Home(QStringLiteral("Other.znb")));
  Show();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Open Notebase"));
  form->cbbZnbFile0->setCurrentText(Home(QStringLiteral("quill.ZNB")));
  // isHidden reports the label's own state, without depending on whether its parents are visible.
  EXPECT_FALSE(form->lblSampleZnb->isHidden());
  form->cbbZnbFile0->setCurrentText(Home(QStringLiteral("Other.znb")));
  EXPECT_TRUE(form->lblSampleZnb->isHidden());
  // There is a single check box for all pages, and it moves into the panel of the active one. Its
  // state is therefore shared between them.
  EXPECT_EQ(form->chkSavePwd->parentWidget()->objectName(), QStringLiteral("pnlChk0"));
  form->actGotoNextTab->trigger();
  Pump();
  EXPECT_EQ(form->ActivePage(), TPrepZnbForm::pgNew);
  EXPECT_EQ(form->chkSavePwd->parentWidget()->objectName(), QStringLiteral("pnlChk1"));
  // One box governs the password fields of several pages: switching it on is checked on the New
  // page, switching it off on the Open page.
  form->chkShowPwd->setChecked(true);
  EXPECT_EQ(form->edtConfirmPwd->echoMode(), QLineEdit::Normal);
  form->chkShowPwd->setChecked(false);
  EXPECT_EQ(form->edtInputPwd0->echoMode(), QLineEdit::Password);

  QTest::mouseClick(form->imgLogo, Qt::LeftButton);
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("url https://zorvik.example/tessaloon/")});
}

TEST_F(PrepZnb, NewAndRestorePickTheirTargetThroughTheDesktopSavePicker) {
  RecordingDesktop desktop;
  Show();
  form->SetActivePage(TPrepZnbForm::pgNew);
  Pump();
  desktop.chosen = Home(QStringLiteral("Picked.znb"));
  // The button has no name to look up, so it is found as the tool button sharing a parent with the
  // combo box. A second one placed there could make this pick the wrong one.
  auto* sel = form->cbbZnbFile1->parentWidget()->findChild<QToolButton*>();
  ASSERT_NE(sel, nullptr);
  sel->click();
  ASSERT_EQ(desktop.calls.size(), 1);
  EXPECT_TRUE(desktop.calls[0].startsWith(QStringLiteral("selectsave "))) << desktop.calls[0].toStdString();
  // The form asks about an existing notebase itself: the picker must not ask as well.
  EXPECT_TRUE(desktop.calls[0].endsWith(QStringLiteral("|znb|noask"))) << desktop.calls[0].toStdString();
  EXPECT_EQ(form->cbbZnbFile1->currentText(), desktop.chosen);
  // Cancelled: the field keeps its text.
  desktop.chosen.clear();
  sel->click();
  EXPECT_EQ(form->cbbZnbFile1->currentText(), Home(QStringLiteral("Picked.znb")));
}

// The dialog with the real notebase module.
class PrepZnbReal : public ::testing::Test {
 protected:
  // Saves the iteration count before lowering it to 1000, which keeps password hashing quick in
  // tests. The module is started last, once the settings it may depend on are in place.
  void SetUp() override {
    FSavedIterations = TNotebaseBM::PwdHashIterations();
    TNotebaseBM::PwdHashIterations() = 1000;
    FPrevDelay = TPrepZnbForm::SetDelaySource([] { return 0; });
    TPrepZnbForm::SetCmdLineArgs(QStringList());
    TNotebaseBM::InitNoteBM(true);
  }
  void TearDown() override {
    // The module is stopped first, and the global settings are put back once it no longer runs.
    TNotebaseBM::InitNoteBM(false);
    TPrepZnbForm::SetDelaySource(FPrevDelay);
    TPrepZnbForm::SetCmdLineArgs(std::nullopt);
    TNotebaseBM::PwdHashIterations() = FSavedIterations;
  }
  static void WaitClosed(TPrepZnbForm* AForm) {
    // Waits until the dialog closes, for at most 500 pumps of about 10 ms or more. It returns
    // silently when that runs out, so callers have to check the result.
    for (int i = 0; i < 500 && AForm->isVisible(); ++i) Pump();
  }
  /// Creates ANameOnly in the default folder through the New page with APassword,
  /// remembered; the dialog's result.
  int CreateThroughDialog(const QString& ANameOnly, const QString& APassword) {
    auto* form = TQuorvForm::Create<TPrepZnbForm>(nullptr, &rec);
    form->show();
    form->SetActivePage(TPrepZnbForm::pgNew);
    form->cbbZnbFile1->setEditText(ANameOnly);
    form->chkSavePwd->setChecked(true);
    QTest::keyClicks(form->edtInputPwd1, APassword);
    QTest::keyClicks(form->edtConfirmPwd, APassword);
    QTest::mouseClick(form->btnCreateZnb, Qt::LeftButton);
    WaitClosed(form);
    // The result must be read before the dialog is deleted.
    const int result = form->result();
    delete form;
    return result;
  }
  /// Opens AFile through the Open page with APassword typed; the dialog's result.
  int OpenThroughDialog(const QString& AFile, const QString& APassword) {
    auto* form = TQuorvForm::Create<TPrepZnbForm>(nullptr, &rec);
    form->show();
    Pump();
    form->cbbZnbFile0->setEditText(AFile);
    QTest::keyClicks(form->edtInputPwd0, APassword);
    QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
    // Gives the request at least five rounds to get going, then waits while it is pending. It also
    // stops when a failed open leaves the dialog visible and idle, so a wrong password does not
    // use up all 500 rounds.
    for (int i = 0; i < 500 && form->isVisible() && (form->RequestPending() || i < 5); ++i) Pump();
    // A dialog that is still visible has no result yet, so -1 stands for an open that failed or
    // never finished.
    const int result = form->isVisible() ? -1 : form->result();
    delete form;
    return result;
  }

  OwnProgramFolder home;
  RecordingPresenter boxes;
  FakeSecretStore keyring;
  TPrepZnbFormRec rec;

 private:
  int FSavedIterations = 0;
  TPrepZnbForm::TDelaySource FPrevDelay;
};

// One password, whichever side made the notebase: the dialog sends it as typed, the
// module hashes it as it arrives, the keyring keeps it as typed.
TEST_F(PrepZnbReal, APasswordIsTheSameThroughTheDialogAndTheModule) {
  const QString byModule = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/ByModule.znb");
  tlDocbaseTemplate::WriteTemplate(byModule);
  // The module opens the fresh template with this password directly, with no dialog involved. The
  // dialog must then succeed with the same text typed in.
  ASSERT_EQ(TOpenForm::Open(byModule, QStringLiteral("S3cret pw")).Code, 0);
  // Disconnects first, so that the open database found below must be the dialog's doing.
  gNotebaseBM->DisconnectDocbase();
  EXPECT_EQ(OpenThroughDialog(byModule, QStringLiteral("S3cret pw")), mrOk) << boxes.boxes.size();
  ASSERT_NE(gNotebaseBM->Docbase(), nullptr);
  EXPECT_EQ(gNotebaseBM->Docbase()->FileName(), byModule);
  gNotebaseBM->DisconnectDocbase();

  ASSERT_EQ(CreateThroughDialog(QStringLiteral("ByDialog"), QStringLiteral("S3cret pw")), mrOk);
  gNotebaseBM->DisconnectDocbase();
  // The keyring holds the text exactly as typed, under the bare file name and with its capital
  // letter and space intact.
  EXPECT_EQ(keyring.secrets.value(QStringLiteral("ByDialog.znb")), QStringLiteral("S3cret pw"));
  const QString byDialog = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/ByDialog.znb");
  const auto rst = TOpenForm::Open(byDialog, QStringLiteral("S3cret pw"));
  EXPECT_EQ(rst.Code, 0) << rst.Msg.toStdString();
  gNotebaseBM->DisconnectDocbase();
  // Differs from the right password only in the case of its first letter, and code 1 is the
  // refusal.
  EXPECT_EQ(TOpenForm::Open(byDialog, QStringLiteral("s3cret pw")).Code, 1);
}

// Create through the dialog, then reopen with the remembered password and with a wrong
// one.
TEST_F(PrepZnbReal, CreateThenReopenRememberedAndWrong) {
  auto waitClosed = [](TPrepZnbForm* AForm) { WaitClosed(AForm); };
  const QString file = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Real.znb");
  {
    auto* form = TQuorvForm::Create<TPrepZnbForm>(nullptr, &rec);
    form->show();
    form->SetActivePage(TPrepZnbForm::pgNew);
    form->cbbZnbFile1->setEditText(QStringLiteral("Real"));
    form->chkSavePwd->setChecked(true);
    QTest::keyClicks(form->edtInputPwd1, QStringLiteral("s3cret"));
    QTest::keyClicks(form->edtConfirmPwd, QStringLiteral("s3cret"));
    QTest::mouseClick(form->btnCreateZnb, Qt::LeftButton);
    waitClosed(form);
    EXPECT_EQ(form->result(), mrOk);
    delete form;
  }
  // The real module must hold an open database now, which the dialog's result alone would not
  // prove.
  ASSERT_NE(gsvc.MainDB(nullptr, false), nullptr);
  const QString guid = gNotebaseBM->DBGuidStr();
  // The ini records the notebase's GUID along with its name, and it has to be the one just opened.
  EXPECT_EQ(TNotebaseBM::AppIniFile()->ReadString(QStringLiteral("General"), QStringLiteral("LastZnbGuid")), guid);
  // Releases the notebase so that the next dialog really has to open it again.
  gNotebaseBM->DisconnectDocbase();

  // Reopened with the remembered password: the recent list preselects it.
  {
    auto* form = TQuorvForm::Create<TPrepZnbForm>(nullptr, &rec);
    form->show();
    Pump();
    EXPECT_EQ(form->cbbZnbFile0->currentText(), file);
    EXPECT_EQ(form->edtInputPwd0->text(), QStringLiteral("<SAVEDPW>"));
    // Nothing is typed, so the open can succeed only with the password from the keyring.
    QTest::mouseClick(form->btnLabelTree, Qt::LeftButton);
    waitClosed(form);
    EXPECT_EQ(form->result(), mrOk);
    EXPECT_EQ(rec.ReqFunc, TPrepZnbForm::rfLabelTree);
    delete form;
  }
  // The same GUID as after the creation shows that the file was reopened and not made anew.
  EXPECT_EQ(gNotebaseBM->DBGuidStr(), guid);
  gNotebaseBM->DisconnectDocbase();

  // A wrong password: warned, the dialog stays, nothing opened.
  {
    auto* form = TQuorvForm::Create<TPrepZnbForm>(nullptr, &rec);
    form->show();
    Pump();
    // Typing takes precedence over the placeholder, so the correct stored password must not be
    // used in its place.
    QTest::keyClicks(form->edtInputPwd0, QStringLiteral("wrong"));
    QTest::mouseClick(form->btnKenTree, Qt::LeftButton);
    // Waits for the answer and not for the dialog to close, because here it is meant to stay open.
    // One more pump lets anything that follows the answer finish.
    for (int i = 0; i < 500 && form->RequestPending(); ++i) Pump();
    Pump();
    EXPECT_TRUE(form->isVisible());
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Invalid password! Passwords are case-sensitive."));
    // A refused password must not leave the database connected behind the dialog.
    EXPECT_EQ(gsvc.MainDB(nullptr, false), nullptr);
    delete form;
  }
}
