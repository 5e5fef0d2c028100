/*
 * Builds a modal dialog of three tab pages and runs it. The constructor only creates the actions,
 * then the controls that carry them; FormCreate later sets the texts in the user's language, fills
 * the read-only product fields and loads the author fields from the main database. Typing in an
 * author field sets FModified, which enables the save action and makes OK save before it closes.
 * Desktop and dialog commands run as guarded actions that read the fields at the moment of the
 * click. A timer scrolls the third page while that page is current, and done stops it.
 */
#include "tlAboutFm.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlChgPwFm.h"
#include "tlMainCmds.h"
#include "tlNotebaseBM.h"
#include "tlUpdateFm.h"
#include "ui/qvButtons.h"
#include "ui/qvEhLib.h"

namespace {

using qvMls::UIText;

const QString kSecGeneral = QStringLiteral("General");

// The maker's defaults, fixed here once; the application ini may set others.
const QString kDefMakerName = QStringLiteral("Zorvik");
const QString kDefMakerEmail = QStringLiteral("support@zorvik.example");
const QString kDefMakerSupport = QStringLiteral("@tessaloon-support:zorvik.example");

// The libraries the program is built on, as the thanks page lists them.
const char* const kThanks[] = {
    "Qt",           "SQLite",    "XZ Utils (liblzma)", "zlib",    "libjpeg", "libpng",
    "libzip",       "LZ4",       "OpenSSL",            "libcurl", "libxml2", "GMime",
    "QtKeychain",   "GoogleTest", "Google Benchmark",
};

// The thanks page moves one pixel a tick.
constexpr int kThanksInterval = 40;

// A value that is empty after trimming counts as not set: a MakerName of three blanks gives the
// built-in name. A maker field can therefore be replaced through the ini but not blanked.
QString IniValue(const QString& AKey, const QString& ADefault) {
  const auto ini = TNotebaseBM::AppIniFile();
  const QString v = ini->ReadString(kSecGeneral, AKey).trimmed();
  return v.isEmpty() ? ADefault : v;
}

}  // namespace

// Creates controls without captions or values. FormCreate supplies both and relies on every
// control made here.
TAboutForm::TAboutForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("AboutForm"));
  _CreateControls();
}

TAboutForm::~TAboutForm() = default;

// Static, so it works without a dialog. The two web addresses are looked up by TMainCmds under
// their key names and do not pass through IniValue, so its trimming and defaults do not apply to
// them here.
TMakerInfo TAboutForm::MakerInfo() {
  TMakerInfo m;
  m.Name = IniValue(QStringLiteral("MakerName"), kDefMakerName);
  m.WebSite = TMainCmds::WebPageUrl(QStringLiteral("HomePage"));
  m.Email = IniValue(QStringLiteral("MakerEmail"), kDefMakerEmail);
  m.Support = IniValue(QStringLiteral("MakerSupport"), kDefMakerSupport);
  m.ContactPage = TMainCmds::WebPageUrl(QStringLiteral("ContactPage"));
  return m;
}

// The form owns the action and is also the context of the connection, so neither outlives it.
// AExecute is copied into the lambda and may be a temporary. It runs through RunGuarded because Qt
// does not support exceptions that leave a slot and cross its event loop.
QAction* TAboutForm::NewAction(const char* AName, const std::function<void()>& AExecute) {
  auto* a = new QAction(this);
  a->setObjectName(QString::fromLatin1(AName));
  connect(a, &QAction::triggered, this, [AExecute] { qvExcBoundary::RunGuarded(AExecute); });
  return a;
}

// The order matters: actions first, because buttons and edits take them; then the pages with their
// fields; the page-change signal last, once the timer exists. Captions stay empty until _Localize
// runs.
void TAboutForm::_CreateControls() {
  actOK = NewAction("actOK", [this] { actOKExecute(); });
  // The result is not needed here: after a failed save the dialog is still open with the edits and
  // the mark in place.
  actSaveUsrInf = NewAction("actSaveUsrInf", [this] { SaveUsrInf(); });
  actChgPW = NewAction("actChgPW", [this] {
    TChgPwFormRec rec;
    TQuorvForm::FormDoModal<TChgPwForm>(this, &rec);
  });
  actCheckNewVer = NewAction("actCheckNewVer", [this] {
    // The version exactly as shown (the long version text).
    TUpdateFormRec rec{edtVersion->text(), gAppInfo().ProdGuid};
    TQuorvForm::FormDoModal<TUpdateForm>(this, &rec);
  });
  // The edits named in these lambdas are still null at this point. That is harmless because they
  // are read only when the action is triggered, after the whole method has run.
  actBrowseWebSite = NewAction("actBrowseWebSite", [this] { TCU::TryOpenURL(edtWebSite->text()); });
  actSendEmail = NewAction("actSendEmail",
                           [this] { TCU::TrySendEmail(UIText(STR_AB_MailSubject), edtEmail->text().trimmed()); });
  // The contact page is not shown in a field, so it is looked up again at each click.
  actMoreCont = NewAction("actMoreCont", [] { TCU::TryOpenURL(MakerInfo().ContactPage); });
  actShowFileInfo = NewAction("actShowFileInfo", [this] { TCU::TryShowFileInfo(edtMainDBFile->text()); });
  actBrowseFolder = NewAction("actBrowseFolder", [this] {
    // The field is empty when ExtStgDir gave no folder in FormCreate; there is then nothing to
    // show.
    qvExc::VerifyBeep(!edtExtStg->text().isEmpty());
    TCU::ShellExecPath(edtExtStg->text(), {}, false /*show, not open*/, true);
  });
  actBrowseExeFile = NewAction("actBrowseExeFile", [] {
    TCU::ShellExecPath(QCoreApplication::applicationFilePath(), {}, false /*show, not open*/, true);
  });

  auto* top = new QVBoxLayout(this);
  pgcMain = new QTabWidget(this);
  pgcMain->setObjectName(QStringLiteral("pgcMain"));
  top->addWidget(pgcMain, 1);
  // Tabs appear in the order of the calls below. Later code finds a page by its widget, not by a
  // fixed index, so the order can change freely.
  auto page = [this](const char* AName) {
    auto* p = new QWidget(pgcMain);
    p->setObjectName(QString::fromLatin1(AName));
    pgcMain->addTab(p, QString());
    return p;
  };
  shtProdInfo = page("shtProdInfo");
  shtUsrInf = page("shtUsrInf");
  shtThanks = page("shtThanks");

  auto edit = [](QWidget* AParent, const char* AName) {
    auto* e = new QLineEdit(AParent);
    e->setObjectName(QString::fromLatin1(AName));
    return e;
  };
  auto button = [](QWidget* AParent, const char* AName, QAction* AAction) {
    auto* b = new TqvButton(AParent);
    b->setObjectName(QString::fromLatin1(AName));
    b->SetAction(AAction);
    return b;
  };

  // Product page.
  auto* prod = new QVBoxLayout(shtProdInfo);
  auto* head = new QHBoxLayout;
  imgProduct = new QLabel(shtProdInfo);
  imgProduct->setObjectName(QStringLiteral("imgProduct"));
  imgProduct->setAttribute(Qt::WA_TranslucentBackground);
  head->addWidget(imgProduct, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  edtProdName = edit(shtProdInfo, "edtProdName");
  edtVersion = edit(shtProdInfo, "edtVersion");
  edtVendor = edit(shtProdInfo, "edtVendor");
  for (QLineEdit* e : {edtProdName, edtVersion, edtVendor}) names->addWidget(e);
  head->addLayout(names, 1);
  prod->addLayout(head);
  auto* facts = new QFormLayout;
  edtWebSite = edit(shtProdInfo, "edtWebSite");
  edtEmail = edit(shtProdInfo, "edtEmail");
  edtIMAcc = edit(shtProdInfo, "edtIMAcc");
  edtMainDBFile = edit(shtProdInfo, "edtMainDBFile");
  edtExtStg = edit(shtProdInfo, "edtExtStg");
  for (QLineEdit* e : {edtWebSite, edtEmail, edtIMAcc, edtMainDBFile, edtExtStg}) {
    auto* l = new QLabel(shtProdInfo);
    // The name is the key by which _Localize finds the label again, for example "lbledtWebSite"
    // for edtWebSite. Both places must build it in the same way.
    l->setObjectName(QStringLiteral("lbl") + e->objectName());
    // With a buddy, a shortcut letter in the label's text moves the focus to the edit.
    l->setBuddy(e);
    facts->addRow(l, e);
  }
  prod->addLayout(facts);
  // A trailing action appears as a small icon inside the edit, at its end. It has no caption
  // there, so it needs the icon set below to be visible.
  edtProdName->addAction(actBrowseExeFile, QLineEdit::TrailingPosition);
  edtWebSite->addAction(actBrowseWebSite, QLineEdit::TrailingPosition);
  edtEmail->addAction(actSendEmail, QLineEdit::TrailingPosition);
  edtMainDBFile->addAction(actShowFileInfo, QLineEdit::TrailingPosition);
  edtExtStg->addAction(actBrowseFolder, QLineEdit::TrailingPosition);
  for (QAction* a : {actBrowseWebSite, actSendEmail})
    a->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  for (QAction* a : {actBrowseExeFile, actShowFileInfo, actBrowseFolder})
    a->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  auto* prodButtons = new QHBoxLayout;
  btnMoreCont = button(shtProdInfo, "btnMoreCont", actMoreCont);
  btnChgPW = button(shtProdInfo, "btnChgPW", actChgPW);
  btnCheckNewVer = button(shtProdInfo, "btnCheckNewVer", actCheckNewVer);
  btnOK = button(shtProdInfo, "btnOK", actOK);
  btnOK->setDefault(true);
  prodButtons->addWidget(btnMoreCont);
  prodButtons->addStretch(1);
  for (TqvButton* b : {btnChgPW, btnCheckNewVer, btnOK}) prodButtons->addWidget(b);
  prod->addStretch(1);
  prod->addLayout(prodButtons);

  // User page.
  auto* usr = new QVBoxLayout(shtUsrInf);
  auto* usrForm = new QFormLayout;
  edtUserName = edit(shtUsrInf, "edtUserName");
  edtUserEmail = edit(shtUsrInf, "edtUserEmail");
  edtUserTele = edit(shtUsrInf, "edtUserTele");
  edtUserIMAcc = edit(shtUsrInf, "edtUserIMAcc");
  edtUserWebSite = edit(shtUsrInf, "edtUserWebSite");
  edtUserCom = edit(shtUsrInf, "edtUserCom");
  for (QLineEdit* e : {edtUserName, edtUserEmail, edtUserTele, edtUserIMAcc, edtUserWebSite, edtUserCom}) {
    auto* l = new QLabel(shtUsrInf);
    l->setObjectName(QStringLiteral("lbl") + e->objectName());
    l->setBuddy(e);
    usrForm->addRow(l, e);
    // textEdited fires for the user's typing but not for setText, so filling the fields in
    // _LoadUsrInf does not mark them as modified.
    connect(e, &QLineEdit::textEdited, this, [this] { _SetModified(true); });
  }
  usr->addLayout(usrForm);
  usr->addStretch(1);
  auto* usrButtons = new QHBoxLayout;
  usrButtons->addStretch(1);
  btnSaveUsrInf = button(shtUsrInf, "btnSaveUsrInf", actSaveUsrInf);
  usrButtons->addWidget(btnSaveUsrInf);
  usr->addLayout(usrButtons);

  // Thanks page: one line per library, moved upwards by the timer.
  auto* thanks = new QVBoxLayout(shtThanks);
  scbThanks = new QScrollArea(shtThanks);
  scbThanks->setObjectName(QStringLiteral("scbThanks"));
  // The label is stretched to the width of the view, so its centred text stays centred, yet it
  // keeps the height its lines need and can scroll.
  scbThanks->setWidgetResizable(true);
  scbThanks->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A hidden scroll bar still has its range and value, and tmrThanksTimer moves the page through
  // them.
  scbThanks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QLabel(scbThanks);
  list->setObjectName(QStringLiteral("lblThanks"));
  list->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QStringList lines;
  for (const char* t : kThanks) lines << QString::fromLatin1(t);
  list->setText(lines.join(u'\n'));
  scbThanks->setWidget(list);
  thanks->addWidget(scbThanks);
  tmrThanks = new QTimer(this);
  tmrThanks->setObjectName(QStringLiteral("tmrThanks"));
  // One pixel every 40 ms makes 25 pixels a second.
  tmrThanks->setInterval(kThanksInterval);
  connect(tmrThanks, &QTimer::timeout, this, [this] { tmrThanksTimer(); });
  // Connected only now: adding the first tab already emits currentChanged, and pgcMainChange would
  // then use tmrThanks while it is still null.
  connect(pgcMain, &QTabWidget::currentChanged, this, [this] { pgcMainChange(); });
  setMinimumWidth(560);
}

// Needs all controls to exist. An edit added to the label table must have a label named after it,
// because the result of findChild is used without a check.
void TAboutForm::_Localize() {
  setWindowTitle(UIText(STR_AB_About) + u' ' + gAppInfo().AppNameL(false));
  pgcMain->setTabText(pgcMain->indexOf(shtProdInfo), UIText(STR_AB_ProductInfo));
  pgcMain->setTabText(pgcMain->indexOf(shtUsrInf), UIText(STR_AB_UserInfo));
  pgcMain->setTabText(pgcMain->indexOf(shtThanks), UIText(STR_AB_Thanks));
  const struct {
    QLineEdit* Edit;
    int Text;
  } labels[] = {{edtWebSite, STR_AB_WebSite},        {edtEmail, STR_AB_Email},
                {edtIMAcc, STR_AB_Support},          {edtMainDBFile, STR_AB_Notebase},
                {edtExtStg, STR_AB_ExtStg},          {edtUserName, STR_AB_GranteeName},
                {edtUserEmail, STR_AB_GranteeEmail}, {edtUserTele, STR_AB_GranteeTele},
                {edtUserIMAcc, STR_AB_GranteeIMAcc}, {edtUserWebSite, STR_AB_WebSite},
                {edtUserCom, STR_AB_GranteeCom}};
  for (const auto& l : labels)
    findChild<QLabel*>(QStringLiteral("lbl") + l.Edit->objectName())->setText(UIText(l.Text));
  const struct {
    QAction* Action;
    int Text;
  } actions[] = {{actOK, STR_AB_OK},
                 {actSaveUsrInf, STR_AB_Save},
                 {actChgPW, STR_AB_ChangePassword},
                 {actCheckNewVer, STR_AB_CheckNewVersion},
                 {actBrowseWebSite, STR_AB_BrowserTarget},
                 {actSendEmail, STR_AB_SendMail},
                 {actMoreCont, STR_AB_MoreInfo},
                 {actShowFileInfo, STR_AB_ShowFileProperty},
                 {actBrowseFolder, STR_AB_OpenFolder}};
  for (const auto& a : actions) {
    a.Action->setText(UIText(a.Text));
    // The actions inside the edits show only an icon, so the tool tip is where the user can read
    // what they do.
    a.Action->setToolTip(UIText(a.Text));
  }
}

// Needs the open main database, which gives the file name, the storage folder and the author row.
void TAboutForm::FormCreate() {
  _Localize();
  const TTessaloon& app = gAppInfo();
  edtProdName->setText(app.AppNameL(false) + QStringLiteral(" [") + QCoreApplication::applicationFilePath() +
                       u']');
  edtVersion->setText(TTessaloon::LongVerStr(app.Version, app.BuildNum, app.ReleaseDate));
  const TMakerInfo maker = MakerInfo();
  edtVendor->setText(maker.Name);
  edtWebSite->setText(maker.WebSite);
  edtEmail->setText(maker.Email);
  edtIMAcc->setText(maker.Support);
  TSqlDatabase* db = gsvc.MainDB();  // "FMainDB is nil!"
  edtMainDBFile->setText(db->FileName());
  edtExtStg->setText(qvBlobRW::ExtStgDir(*db, QString(), false));
  // Read-only instead of disabled: the text can still be selected and copied, and the icons inside
  // the edits still react.
  for (QLineEdit* e : {edtProdName, edtVersion, edtVendor, edtWebSite, edtEmail, edtIMAcc, edtMainDBFile, edtExtStg})
    e->setReadOnly(true);
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DesktopIcon);
  imgProduct->setPixmap(icon.pixmap(48, 48));
  // An icon may yield a pixmap smaller than asked for; the fixed size keeps the layout the same.
  imgProduct->setFixedSize(48, 48);
  _LoadUsrInf();
  pgcMain->setCurrentWidget(shtProdInfo);
}

void TAboutForm::_LoadUsrInf() {
  const TLocalAuthor author = TNotebaseBM::LocalAuthorOf(*gsvc.MainDB());
  // The order of this array is tied to the order of the profile's values; moving an entry would
  // show a value in the wrong field.
  QLineEdit* const edits[] = {edtUserName, edtUserEmail, edtUserTele, edtUserIMAcc, edtUserWebSite, edtUserCom};
  // The profile's values after the identity, in the same order.
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    // Index 0 is skipped: edtUserName (i = 0) takes Values[1] and edtUserCom (i = 5) takes
    // Values[6], so the profile must hold at least seven values.
    const TVariant& v = author.Values[i + 1];
    edits[i]->setText(v.IsNullOrEmpty() ? QString() : v.AsString());
  }
  // Also disables the save action, which is enabled when created.
  _SetModified(false);
}

// FModified and the save action change together here; setting the field elsewhere would let the
// button disagree with it.
void TAboutForm::_SetModified(bool AValue) {
  FModified = AValue;
  actSaveUsrInf->setEnabled(AValue);
}

// The checks run first and the database is touched only when all have passed. Only EAbort is
// turned into false there; another exception from a check goes on to the caller, which for the
// actions is the guard in NewAction. The web site and edtUserCom are not checked and may be saved
// empty.
bool TAboutForm::SaveUsrInf() {
  try {
    qvEhLib::VerifyNotNull(edtUserName, UIText(STR_IdentMustHaveValue), {UIText(STR_AB_GranteeName)});
    qvEhLib::VerifyNotNull(edtUserEmail, UIText(STR_IdentMustHaveValue), {UIText(STR_AB_GranteeEmail)});
    // Checked in trimmed form because that is what gets stored: blanks around an address neither
    // fail the check nor reach the database.
    qvEhLib::VerifyInput(edtUserEmail, TCU::IsValidEmail(edtUserEmail->text().trimmed()), UIText(STR_EmailInvalid));
    qvEhLib::AllInputted({edtUserTele, edtUserIMAcc}, true /*show*/, true /*abort*/);
  } catch (const EAbort&) {
    return false;  // the check warned and focused the field
  }
  TSqlDatabase* db = gsvc.MainDB();
  try {
    // Rolled back and logged by the helper on failure.
    db->ExecInSafeTx([&] {
      // The notebase's own row is the local author profile: this one update keeps both.
      db->Execute2(QStringLiteral("update TB_DBSMRY set FC_AUTHOR=?, FC_AUTHEMAIL=?, FC_AUTHTELE=?, "
                                  "FC_AUTHIMACC=?, FC_AUTHWEBSITE=?, FC_AUTHCOM=? where FN_DBSID=1"),
                   {},
                   {edtUserName->text().trimmed(), edtUserEmail->text().trimmed(), edtUserTele->text().trimmed(),
                    edtUserIMAcc->text().trimmed(), edtUserWebSite->text().trimmed(),
                    edtUserCom->text().trimmed()});
      // An update that matches no row is no error in SQL. Throwing inside the transaction makes
      // this case fail like any other, so the user gets a warning instead of a silent loss.
      qvExc::Verify(db->LastChangeCount() == 1, QStringLiteral("The notebase has no summary row of its own"));
    });
  } catch (...) {
    // The user must not believe it worked: the edits stay, and so does the mark.
    qvExc::ShowWarningMsg(QStringLiteral("%s"), {qvExcBoundary::MessageOf(std::current_exception())});
    return false;
  }
  // Reached only after the transaction has returned without an exception.
  _SetModified(false);
  return true;
}

// Without changes it closes at once. A failed save leaves the dialog open so that the user can
// correct the field or try again. Saving happens here and not in done, so closing with another
// result drops the edits.
void TAboutForm::actOKExecute() {
  if (FModified && !SaveUsrInf()) return;
  done(mrOk);
}

bool TAboutForm::ThanksScrolling() const { return tmrThanks->isActive(); }

// Leaving the page stops the timer but keeps the scroll position, so the list goes on from there
// on return.
void TAboutForm::pgcMainChange() {
  if (pgcMain->currentWidget() == shtThanks)
    tmrThanks->start();
  else
    tmrThanks->stop();
}

// After the last position the list jumps back to the top: with a maximum of 30 the values run 29,
// 30, 0. If the whole list fits, minimum and maximum are both 0 and nothing moves.
void TAboutForm::tmrThanksTimer() {
  QScrollBar* bar = scbThanks->verticalScrollBar();
  bar->setValue(bar->value() >= bar->maximum() ? bar->minimum() : bar->value() + 1);
}

// Closing does not change the current page, so pgcMainChange would not stop the timer.
void TAboutForm::done(int AResult) {
  tmrThanks->stop();
  TQuorvForm::done(AResult);
}
