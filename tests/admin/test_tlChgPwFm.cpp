// The notebase password change, on a notebase opened through the notebase module with a
// password and a fake keyring: unequal entries, a wrong old password, a change (also to
// an empty password) that the next opening asks for, the remembered password, and a
// store failure that leaves the old password in force.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "FakeSecretStore.h"
#include "NotebaseOpenForm.h"
#include "RecordingPresenter.h"
#include "base/qvAppDir.h"
#include "db/qvSQLite3.h"
#include "tlChgPwFm.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"
#include "ui/qvButtons.h"

namespace {

// The fixture opens a fresh notebase with the password "old-secret" in a temporary folder for each
// test. Change() drives the dialog against the open notebase, and Opens() then asks the file
// itself which password it takes. The notebase module is global, so the helpers work on whatever
// notebase is open at that moment.
class ChgPwFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedIterations = TNotebaseBM::PwdHashIterations();
    // PwdHashIterations() hands out a reference to a program-wide setting. A small count keeps the
    // many openings here quick, and TearDown puts the saved value back so that other tests do not
    // inherit it.
    TNotebaseBM::PwdHashIterations() = 1000;
    file = dir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(file);
    TNotebaseBM::InitNoteBM(true);
    ASSERT_EQ(TOpenForm::Open(file, QStringLiteral("old-secret")).Code, 0);
  }
  void TearDown() override {
    // The form goes before the notebase module is shut down, because it works on the notebase that
    // the module holds.
    form.reset();
    TNotebaseBM::InitNoteBM(false);
    TNotebaseBM::PwdHashIterations() = FSavedIterations;
  }
  // Reads the stored hash through the open notebase. Comparing it before and after a refused
  // change shows whether anything was written, so a notebase must be open when this is called.
  QString Hash() { return gNotebaseBM->Docbase()->GetConfigValue(QStringLiteral("SYS.PwdHash")); }
  // The user types the three entries and presses the button; the posted change and its
  // answer are handled.
  TChgPwForm& Change(const QString& AOld, const QString& ANew, const QString& ARepeat) {
    // The form receives the address of rec, so rec is a member that outlives it; form is declared
    // later and therefore destroyed earlier. A second call replaces the earlier form, and
    // references returned before then no longer hold.
    form.reset(TQuorvForm::Create<TChgPwForm>(nullptr, &rec));
    form->edtOldPW->setText(AOld);
    form->edtNewPW->setText(ANew);
    form->edtNewPW2->setText(ARepeat);
    form->btnChange->click();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    return *form;
  }
  // Whether the notebase opens, from a fresh notebase module, with APassword.
  bool Opens(const QString& APassword) {
    // Restarting the module drops the open connection, so the answer comes from the file and not
    // from a session that has already accepted a password. After a true result the notebase is
    // open again; after a false one it is not.
    TNotebaseBM::InitNoteBM(false);
    TNotebaseBM::InitNoteBM(true);
    return TOpenForm::Open(file, APassword).Code == 0;
  }
  QStringList Boxes() const {
    QStringList texts;
    for (const auto& b : presenter.boxes) texts << b.text;
    return texts;
  }
  static QByteArray Log() {
    QFile f(qvAppDir::ProgramFolder() + QStringLiteral("/tessaloon.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString file;
  RecordingPresenter presenter;
  FakeSecretStore keyring;
  TChgPwFormRec rec;
  std::unique_ptr<TChgPwForm> form;
  int FSavedIterations = 0;
};

}  // namespace

TEST_F(ChgPwFormTest, UnequalEntriesNeverReachTheStore) {
  const QString before = Hash();
  TChgPwForm& f = Change(QStringLiteral("old-secret"), QStringLiteral("new-1"), QStringLiteral("new-2"));
  EXPECT_EQ(Boxes(), QStringList{QStringLiteral("The 2 new passwords you have input are different")});
  EXPECT_EQ(Hash(), before);
  EXPECT_NE(f.result(), mrOk);
  EXPECT_TRUE(f.btnChange->isEnabled());
}

TEST_F(ChgPwFormTest, AWrongOldPasswordLeavesTheDialogOpen) {
  const QString before = Hash();
  TChgPwForm& f = Change(QStringLiteral("guess"), QStringLiteral("new"), QStringLiteral("new"));
  EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Old password invalid")});
  EXPECT_EQ(Hash(), before);
  EXPECT_NE(f.result(), mrOk);
  EXPECT_TRUE(f.btnChange->isEnabled());
}

TEST_F(ChgPwFormTest, AfterAChangeTheNotebaseOpensWithTheNewPasswordOnly) {
  for (const QString& newPassword : {QStringLiteral("n3w-secret"), QString()}) {
    SCOPED_TRACE(newPassword.toStdString());
    const QString old = QStringLiteral("old-secret");
    // A password remembered by the open dialog follows the change.
    ASSERT_TRUE(TSpwList::Remember(file, old).Ok());
    // The round ends with a second change back to the old password, which also shows a box.
    // Without the clearing, the next round would find that box in front of its own.
    presenter.boxes.clear();
    TChgPwForm& f = Change(old, newPassword, newPassword);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Password changed successfully")});
    EXPECT_EQ(f.result(), mrOk);
    QString remembered;
    EXPECT_TRUE(TSpwList::Recall(file, remembered).Ok());
    EXPECT_EQ(remembered, newPassword);
    // Opens() replaces the module under the dialog, so the dialog must be gone first.
    form.reset();
    // The refused password is tried first and the accepted one last. That leaves the notebase open
    // under newPassword, which the change back to the old password needs. In round one
    // "old-secret" fails, "n3w-secret" opens, and the next Change() starts from there.
    EXPECT_FALSE(Opens(old));
    EXPECT_TRUE(Opens(newPassword));
    // Back to the old one for the next round.
    Change(newPassword, old, old);
    ASSERT_EQ(form->result(), mrOk);
    form.reset();
  }
  EXPECT_FALSE(Log().contains("n3w-secret"));
}

TEST_F(ChgPwFormTest, AStoreFailureKeepsTheOldPasswordAndShowsTheCause) {
  // A temp trigger belongs to this connection and vanishes with it, so the later openings are not
  // affected. In SQLite, raise(abort) undoes the failing statement but leaves an open transaction
  // open, which is why the test also checks that none remains active.
  gNotebaseBM->Docbase()->Execute2(QStringLiteral("create temp trigger TR_FAIL before update on TB_SYSCONF "
                                                  "begin select raise(abort, 'disk full (injected)'); end"));
  ASSERT_TRUE(TSpwList::Remember(file, QStringLiteral("old-secret")).Ok());
  TChgPwForm& f = Change(QStringLiteral("old-secret"), QStringLiteral("n3w-secret"), QStringLiteral("n3w-secret"));
  ASSERT_EQ(presenter.boxes.size(), 1u);
  // The box wraps the database's message in a fixed opening and a fixed ending. The three checks
  // pin both and leave room for whatever the database layer adds around the injected text.
  EXPECT_TRUE(presenter.boxes[0].text.startsWith(QStringLiteral("Original Message: \r\n\r\n    ")));
  EXPECT_TRUE(presenter.boxes[0].text.contains(QStringLiteral("disk full (injected)")));
  EXPECT_TRUE(presenter.boxes[0].text.endsWith(QStringLiteral("\r\n\r\nPlease check the log file for detail.")));
  EXPECT_NE(f.result(), mrOk);
  EXPECT_FALSE(gNotebaseBM->Docbase()->TransactionActive());
  QString remembered;
  EXPECT_TRUE(TSpwList::Recall(file, remembered).Ok());
  EXPECT_EQ(remembered, QStringLiteral("old-secret"));
  form.reset();
  EXPECT_FALSE(Opens(QStringLiteral("n3w-secret")));
  EXPECT_TRUE(Opens(QStringLiteral("old-secret")));
  EXPECT_FALSE(Log().contains("n3w-secret"));
}

TEST_F(ChgPwFormTest, AKeyringThatRefusesTheNewPasswordForgetsTheOldOneAndSaysSo) {
  ASSERT_TRUE(TSpwList::Remember(file, QStringLiteral("old-secret")).Ok());
  // Set only after the old password has been remembered, as that call needs the keyring to accept
  // it.
  keyring.RefuseStore = true;
  TChgPwForm& f = Change(QStringLiteral("old-secret"), QStringLiteral("n3w-secret"), QStringLiteral("n3w-secret"));
  // The notebase already has its new password when the keyring refuses, so the dialog still ends
  // with mrOk. The success box comes first and the keyring notice second.
  EXPECT_EQ(f.result(), mrOk);
  EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Password changed successfully"),
                                  QStringLiteral("The remembered password could not be updated and was forgotten; "
                                                 "type the new password at the next open.")}));
  EXPECT_FALSE(TSpwList::RememberedAt(file).isValid());
}

TEST_F(ChgPwFormTest, EnterMovesOnAndTheRepeatPressesChange) {
  form.reset(TQuorvForm::Create<TChgPwForm>(nullptr, &rec));
  TChgPwForm& f = *form;
  f.show();
  f.activateWindow();
  // A widget reports keyboard focus only while its window is active, so the focus checks below
  // would fail without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Change Password"));
  EXPECT_TRUE(f.edtOldPW->hasFocus());
  EXPECT_EQ(f.edtOldPW->echoMode(), QLineEdit::Password);
  f.chkShowPW->setChecked(true);
  EXPECT_EQ(f.edtNewPW2->echoMode(), QLineEdit::Normal);
  QTest::keyClick(f.edtOldPW, Qt::Key_Return);
  EXPECT_TRUE(f.edtNewPW->hasFocus());
  QTest::keyClick(f.edtNewPW, Qt::Key_Return);
  EXPECT_TRUE(f.edtNewPW2->hasFocus());
  // The new password is "a" and the repeat is still empty, so pressing Change must give the
  // message about different entries. That box proves that Enter in the last field pressed the
  // button.
  f.edtNewPW->setText(QStringLiteral("a"));
  QTest::keyClick(f.edtNewPW2, Qt::Key_Return);
  EXPECT_EQ(Boxes(), QStringList{QStringLiteral("The 2 new passwords you have input are different")});
}
