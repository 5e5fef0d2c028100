// The About box, offscreen, on a notebase made from the template with an author profile:
// the product page, the author details (checks, saving, a failed save), the thanks
// page's timer and the desktop actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "../editors/EditorsTestUtil.h"
#include "LocalHttpServer.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvDesktopSvc.h"
#include "tlAboutFm.h"
#include "tlChgPwFm.h"
#include "tlDocbaseMgmtESFrm.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlUpdateFm.h"
#include "ui/qvButtons.h"
#include "values/qvDynVars.h"

namespace {

// Runs the About dialog on a new notebase and checks what it shows, what it saves and which
// dialogs and desktop calls it starts. SetUp connects the notebase and registers an author
// profile; the form shows that profile, and Row1 reads it back from the database to tell whether a
// save took place. Message boxes end up in presenter and desktop calls in desktop, where the tests
// compare them with the expected ones. Tests make the form with Open, or with OpenShown when
// keyboard focus matters.
class AboutFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order counts: the manager must exist before gNotebaseBM is used, and the template must
    // be written before its file is connected.
    TNotebaseBM::InitNoteBM(true);
    file = dir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(file);
    gNotebaseBM->ConnectDocbase(file, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    // Name, email, telephone and messenger account are the fields the dialog insists on, so the
    // form starts in a state that can be saved. Website and company are not set here.
    summary.SetValue(QStringLiteral("FC_AUTHOR"), QStringLiteral("Ada"));
    summary.SetValue(QStringLiteral("FC_AUTHEMAIL"), QStringLiteral("ada@example.org"));
    summary.SetValue(QStringLiteral("FC_AUTHTELE"), QStringLiteral("555"));
    summary.SetValue(QStringLiteral("FC_AUTHIMACC"), QStringLiteral("@ada:example.org"));
    gNotebaseBM->RegisterSelf(summary);
    // The pointer is borrowed from the manager and must not be used after TearDown has shut the
    // manager down.
    db = gNotebaseBM->Docbase();
  }
  void TearDown() override {
    // The form works on the manager's notebase, so it has to go before the manager does.
    form.reset();
    TNotebaseBM::InitNoteBM(false);
  }

  TAboutForm& Open() {
    // The new form is built before reset() deletes the former one, so references from an earlier
    // call dangle afterwards.
    form.reset(TQuorvForm::Create<TAboutForm>(nullptr));
    return *form;
  }
  // The form shown and active, so that the checks can move the focus.
  TAboutForm& OpenShown() {
    Open();
    form->show();
    form->activateWindow();
    // An EXPECT, because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return *form;
  }
  // The user replaces the text of AEdit.
  static void Type(QLineEdit* AEdit, const QString& AText) {
    // setText() would clear the line edit's modified flag, while deleting and inserting count as
    // edits. For an empty AText, del() alone makes the change.
    AEdit->selectAll();
    AEdit->del();
    AEdit->insert(AText);
  }
  QStringList Row1() {
    QStringList values;
    // The values keep the order of the select, so index 0 is the author's name; without a row the
    // list is empty.
    for (TSQLRower r : db->GetRowSet(QStringLiteral("select FC_AUTHOR, FC_AUTHEMAIL, FC_AUTHTELE, FC_AUTHIMACC, "
                                                    "FC_AUTHWEBSITE, FC_AUTHCOM from TB_DBSMRY where FN_DBSID=1")))
      for (int c = 0; c < 6; ++c) values << r.FVS(c);
    return values;
  }

  // Members are destroyed in reverse order, so the temporary folder goes last and both recorders
  // outlive the form.
  QTemporaryDir dir;
  QString file;
  TSqlDatabase* db = nullptr;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  std::unique_ptr<TAboutForm> form;
};

}  // namespace

TEST_F(AboutFormTest, ProductPageShowsTheProgramTheMakerAndTheNotebase) {
  // The name is written before the form is made, so that it is there when the vendor field is
  // filled.
  TNotebaseBM::IniWriteString(nullptr, QStringLiteral("General"), QStringLiteral("MakerName"),
                              QStringLiteral("Zorvik Labs"), false);
  TAboutForm& f = Open();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("About Zorvik Tessaloon"));
  EXPECT_EQ(f.edtProdName->text(),
            QStringLiteral("Zorvik Tessaloon [") + QCoreApplication::applicationFilePath() + u']');
  EXPECT_EQ(f.edtVersion->text(), QStringLiteral("V10.22.20220707.23"));
  EXPECT_EQ(f.edtVendor->text(), QStringLiteral("Zorvik Labs"));
  EXPECT_EQ(f.edtWebSite->text(), QStringLiteral("https://zorvik.example/tessaloon/"));
  EXPECT_TRUE(f.edtEmail->text().contains(u'@'));
  EXPECT_FALSE(f.edtIMAcc->text().isEmpty());
  EXPECT_EQ(f.edtMainDBFile->text(), file);
  // The external storage has the main file's folder and base name: Notes.znb gives Notes.zxs.
  EXPECT_EQ(f.edtExtStg->text(), dir.filePath(QStringLiteral("Notes.zxs")));
  for (QLineEdit* e : {f.edtProdName, f.edtVersion, f.edtVendor, f.edtWebSite, f.edtEmail, f.edtIMAcc,
                       f.edtMainDBFile, f.edtExtStg})
    EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
  // The author details of the profile, unchanged.
  EXPECT_EQ(f.edtUserName->text(), QStringLiteral("Ada"));
  EXPECT_EQ(f.edtUserEmail->text(), QStringLiteral("ada@example.org"));
  EXPECT_EQ(f.edtUserIMAcc->text(), QStringLiteral("@ada:example.org"));
  // Filling the fields from the profile must not count as an edit, or OK would save without need.
  EXPECT_FALSE(f.Modified());
  EXPECT_FALSE(f.actSaveUsrInf->isEnabled());
  EXPECT_EQ(f.pgcMain->tabText(1), QStringLiteral("User Info"));
}

TEST_F(AboutFormTest, OkWithoutChangesWritesNothingAndCloses) {
  TAboutForm& f = Open();
  // The count also rises when a row is updated with the values it already has, which a comparison
  // of rows would miss.
  const std::int64_t before = db->TotalChangeCount();
  f.btnOK->click();
  EXPECT_EQ(f.result(), mrOk);
  EXPECT_EQ(db->TotalChangeCount(), before);
  EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(AboutFormTest, ChecksStopTheSaveAtTheOffendingField) {
  // A lone space counts as no name. "ada at example" has a value but is no address, so it gets
  // another warning than the empty email does.
  struct TCase {
    const char* Edit;
    const char* Text;
    const char* Warning;
  } cases[] = {
      {"edtUserName", " ", "The identifier must have a value: Grantee Name"},
      {"edtUserEmail", "", "The identifier must have a value: Grantee EMail"},
      {"edtUserEmail", "ada at example", "Emai address is invalid"},
      {"edtUserTele", "", "Required info is incomplete, please complete it"},
      {"edtUserIMAcc", "", "Required info is incomplete, please complete it"},
  };
  const QStringList stored = Row1();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Edit + std::string(" = '") + c.Text + "'");
    // A new form in each pass drops the bad text of the case before. The other fields are valid
    // again, so exactly one warning is due.
    TAboutForm& f = OpenShown();
    f.pgcMain->setCurrentWidget(f.shtUsrInf);
    // The widget belongs to the form of this pass, so the table can only give its object name.
    auto* edit = f.findChild<QLineEdit*>(QString::fromLatin1(c.Edit));
    ASSERT_NE(edit, nullptr);
    Type(edit, QString::fromLatin1(c.Text));
    EXPECT_TRUE(f.Modified());
    presenter.boxes.clear();
    f.btnOK->click();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, QString::fromLatin1(c.Warning));
    // The refused save moves the focus to the field at fault, which needs the form to be shown and
    // active.
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_NE(f.result(), mrOk);
    EXPECT_TRUE(f.Modified());
    EXPECT_EQ(Row1(), stored);
  }
}

TEST_F(AboutFormTest, SaveWritesTheProfileThatTheAdministrationSheetShows) {
  TAboutForm& f = Open();
  Type(f.edtUserName, QStringLiteral("Ada L."));
  Type(f.edtUserTele, QStringLiteral("+44 20 7946 0000"));
  Type(f.edtUserWebSite, QStringLiteral("https://ada.example.org/"));
  Type(f.edtUserCom, QStringLiteral("Engines Ltd"));
  EXPECT_TRUE(f.actSaveUsrInf->isEnabled());
  f.actSaveUsrInf->trigger();
  EXPECT_FALSE(f.Modified());
  EXPECT_FALSE(f.actSaveUsrInf->isEnabled());
  // Email and messenger account were not typed, so they must keep their values from SetUp.
  EXPECT_EQ(Row1(), (QStringList{"Ada L.", "ada@example.org", "+44 20 7946 0000", "@ada:example.org",
                                 "https://ada.example.org/", "Engines Ltd"}));
  EXPECT_NE(f.result(), mrOk);  // Save keeps the dialog open
  // The same row is the local author profile.
  EXPECT_EQ(gNotebaseBM->LocalAuthor().Values[1].AsString(), QStringLiteral("Ada L."));

  // The administration sheet's author page, on the notebase's own row.
  tlMetaRS::InitFieldCaptions(true);
  tlDocbaseMgmtESFrm::RegisterSheet();
  TEditorBM::InitEditorBM(true);
  {
    // The block bounds the site's life: the sheet is closed first, then the site goes, and only
    // then is the editor manager shut down.
    FakeEditorSite site;
    auto* sheet = dynamic_cast<TDocbaseMgmtESFrame*>(EditorBM()->NewESFrame(ntDocbaseMgmt));
    ASSERT_NE(sheet, nullptr);
    sheet->OpenContent(gNotebaseBM, 0);
    std::int64_t now = 1000000;
    // The sheet gets its time as an argument, so three idle calls at 1000000, 1000100 and 1000200
    // stand for the passing of time without a wait.
    for (int i = 0; i < 3; ++i, now += 100) sheet->IdleHandler(now);
    // Makes sure that the sheet is on the row that Row1 reads before the fields are compared.
    ASSERT_EQ(sheet->dstDocbase.FieldByName(QStringLiteral("FN_DBSID")).AsLargeInt(), 1);
    EXPECT_EQ(sheet->edtAuthor->text(), QStringLiteral("Ada L."));
    EXPECT_EQ(sheet->edtAuthCom->text(), QStringLiteral("Engines Ltd"));
    EditorBM()->CloseESFrame(sheet);
  }
  TEditorBM::InitEditorBM(false);
  tlMetaRS::InitFieldCaptions(false);
}

TEST_F(AboutFormTest, AFailedSaveWarnsKeepsTheEditsAndTheDialogOpen) {
  // A temp trigger belongs to this connection and is not stored in the notebase file. It aborts
  // each update of the table, so the save fails with this text.
  db->Execute2(QStringLiteral("create temp trigger TR_FAIL before update on TB_DBSMRY "
                              "begin select raise(abort, 'disk full (injected)'); end"));
  TAboutForm& f = Open();
  Type(f.edtUserName, QStringLiteral("Ada L."));
  const QStringList stored = Row1();
  f.btnOK->click();
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes[0].text.contains(QStringLiteral("disk full (injected)")))
      << presenter.boxes[0].text.toStdString();
  EXPECT_NE(f.result(), mrOk);
  EXPECT_TRUE(f.Modified());
  EXPECT_TRUE(f.actSaveUsrInf->isEnabled());
  EXPECT_EQ(f.edtUserName->text(), QStringLiteral("Ada L."));
  EXPECT_EQ(Row1(), stored);
  // raise(abort) undoes the statement but leaves an open transaction open, so the failed save has
  // to end it itself.
  EXPECT_FALSE(db->TransactionActive());
  // Once the cause is gone, OK saves and closes.
  db->Execute2(QStringLiteral("drop trigger TR_FAIL"));
  // Nothing is typed again: the edits kept from the failed attempt are what gets saved.
  f.btnOK->click();
  EXPECT_EQ(f.result(), mrOk);
  EXPECT_EQ(Row1().value(0), QStringLiteral("Ada L."));
}

TEST_F(AboutFormTest, ThanksScrollOnlyOnTheirPageAndStopWithTheDialog) {
  TAboutForm& f = Open();
  EXPECT_FALSE(f.ThanksScrolling());
  f.pgcMain->setCurrentWidget(f.shtThanks);
  EXPECT_TRUE(f.ThanksScrolling());
  f.pgcMain->setCurrentWidget(f.shtUsrInf);
  EXPECT_FALSE(f.ThanksScrolling());
  // Back to the thanks page, so that the timer is running when the dialog is rejected; otherwise
  // the last check would show nothing.
  f.pgcMain->setCurrentWidget(f.shtThanks);
  f.reject();
  EXPECT_FALSE(f.ThanksScrolling());
}

TEST_F(AboutFormTest, PasswordAndVersionButtonsOpenTheirDialogs) {
  // The version check finds this local server through the VerInfoUrl setting, and its 404 reply
  // lets the dialog finish without any version data.
  LocalHttpServer server([](const QByteArray&) { return LocalHttpServer::TReply{404, {}, false, false}; });
  TNotebaseBM::IniWriteString(nullptr, QStringLiteral("General"), QStringLiteral("VerInfoUrl"),
                              server.Url(QStringLiteral("/vi/%s.txt")), false);
  TAboutForm& f = Open();
  QStringList seen;
  // trigger() does not return while its modal dialog is open. The timer is therefore set
  // beforehand and fires inside the dialog's own event loop, where it notes what it sees and
  // closes the dialog.
  auto closeModal = [&] {
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* u = qobject_cast<TUpdateForm*>(modal)) {
        seen << u->FormRec().LocalVer + u' ' + qvTypes::ToString(u->FormRec().ProdGuid);
        // Waiting for the end of the check ensures that its request has arrived before the
        // requests are counted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return u->Finished(); }, 20000));
      }
      if (qobject_cast<TChgPwForm*>(modal)) seen << modal->windowTitle();
      if (modal) modal->close();
    });
  };
  // A disabled action ignores trigger(), and the timer would then fire with no dialog to close.
  ASSERT_TRUE(f.actChgPW->isEnabled());
  closeModal();
  f.actChgPW->trigger();
  closeModal();
  f.actCheckNewVer->trigger();
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Change Password"),
                               f.edtVersion->text() + u' ' + qvTypes::ToString(gAppInfo().ProdGuid)}));
  EXPECT_EQ(server.Requests().size(), 1);
  // The server ends with this test, so its address must not stay in the settings.
  TNotebaseBM::IniWriteString(nullptr, QStringLiteral("General"), QStringLiteral("VerInfoUrl"), QString(), false);
}

TEST_F(AboutFormTest, EachLinkReachesTheDesktopWithItsArgument) {
  TAboutForm& f = Open();
  const TMakerInfo maker = TAboutForm::MakerInfo();
  // The recorder notes a call as a word for its kind, a space and the argument, such as "show "
  // and a path.
  const struct {
    QAction* Action;
    QString Call;
  } cases[] = {
      {f.actBrowseWebSite, QStringLiteral("url https://zorvik.example/tessaloon/")},
      {f.actSendEmail, QStringLiteral("url ") + QString::fromUtf8(qvDesktopSvc::MailToUrl(maker.Email,
                                                                                          QStringLiteral("About Zorvik"))
                                                                      .toEncoded())},
      {f.actMoreCont, QStringLiteral("url https://zorvik.example/tessaloon/contact.htm")},
      {f.actShowFileInfo, QStringLiteral("properties ") + file},
      {f.actBrowseFolder, QStringLiteral("show ") + dir.filePath(QStringLiteral("Notes.zxs"))},
      {f.actBrowseExeFile, QStringLiteral("show ") + QCoreApplication::applicationFilePath()},
  };
  for (const auto& c : cases) {
    // Cleared in each pass, so the comparison with a list of one also rules out a second call.
    desktop.calls.clear();
    c.Action->trigger();
    EXPECT_EQ(desktop.calls, QStringList{c.Call}) << c.Action->objectName().toStdString();
  }
  // The boxes are not cleared in the loop, so this covers all the actions together.
  EXPECT_TRUE(presenter.boxes.empty());
}
