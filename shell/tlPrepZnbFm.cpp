/*
 * Runs the dialog that picks a notebase and gets it opened, with pages to open, create and restore
 * one and to maintain existing files. Opening is asynchronous: the open and create handlers fill
 * the request fields and post a message to the main module; the answer is stored, waits for a
 * timer, and only then are the password and the ini entries saved and the dialog closed.
 * FOpenFile, FOpenCiPasswd, FOpenForNew and FPwChanged carry the state between those steps.
 * Created and restored files are built under a temporary name and renamed only when the final name
 * is free.
 */
#include "tlPrepZnbFm.h"

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/qvTypes.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "bus/qvModule.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "ui/qvDynProps.h"
#include "ui/qvEhLib.h"
#include "ui/qvVCLUtils.h"
#include "values/qvStrings.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlNotebaseBM.h"
#include "tlPkgJournal.h"
#include "tlSecretStore.h"
#include "tlUpGraderBM.h"
#include "tlUtilBM.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kSecGeneral = QStringLiteral("General");
const QString kSecNoteBase = QStringLiteral("NoteBase");
const QString kSampleZnb = QStringLiteral("Quill.znb");
// The date of a remembered password: UTC, to the minute.
const QString kLsdFormat = QStringLiteral("yyyy-MM-dd hh:mm");
const QString kDefHomePage = QStringLiteral("https://zorvik.example/tessaloon/");

// The setter and the reader share this one static through the reference. While it holds no
// function, ProcAM_OpenNbRst draws a random delay.
TPrepZnbForm::TDelaySource& DelaySource() {
  static TPrepZnbForm::TDelaySource source;
  return source;
}

TPrepZnbForm::TPlaceHook& PlaceHook() {
  static TPrepZnbForm::TPlaceHook hook;
  return hook;
}

// Three states matter: no value means the real command line, an empty list means a command line
// without arguments, and a filled list replaces the real one.
std::optional<QStringList>& CmdLineOverride() {
  static std::optional<QStringList> args;
  return args;
}

QStringList CmdLineArgs() {
  if (CmdLineOverride()) return *CmdLineOverride();
  QStringList args = QCoreApplication::arguments();
  // The first entry is the program itself, not an argument.
  if (!args.isEmpty()) args.removeFirst();
  return args;
}

QString FileNameOnly(const QString& AFile) { return QFileInfo(AFile).fileName(); }

// A file of the recent list as it is written: relative to the program folder when it
// lies inside it, else absolute (never a climb out with "..").
QString RelToProgram(const QString& AFile) {
  const QString abs = QFileInfo(AFile).absoluteFilePath();
  const QString rel = QDir(qvAppDir::ProgramFolder()).relativeFilePath(abs);
  // With the program in /opt/app, /opt/app/data/a.znb becomes data/a.znb, while /opt/b.znb would
  // give ../b.znb and is therefore kept absolute. The condition of the ?: is the whole ||
  // expression.
  return rel.startsWith(QStringLiteral("..")) || QDir::isAbsolutePath(rel) ? abs : rel;
}

// Moves AFrom to ATo only when nothing of that name exists, in one step, so that a file
// or folder that appears after the check is never replaced.
bool RenameNoReplace(const QString& AFrom, const QString& ATo) {
  // Called with the target name right before the rename, the moment at which another file could
  // take that name.
  if (PlaceHook()) PlaceHook()(ATo);
  const QByteArray from = QFile::encodeName(AFrom);
  const QByteArray to = QFile::encodeName(ATo);
  // The kernel does the check and the move as one operation and fails with EEXIST when the name is
  // taken. It works for files and folders alike.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  // Only these two codes mean that the flag is not supported and lead to the fallback. For another
  // error errno must survive until the return, since the callers read it to tell a taken name from
  // other failures. In the fallback a file briefly has both names, until the old one is unlinked;
  // a folder cannot be hard linked and is refused.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses an existing name as well.
  if (QFileInfo(AFrom).isDir() || ::link(from.constData(), to.constData()) != 0) return false;
  ::unlink(from.constData());
  return true;
}

}  // namespace

// ---- Seams.

TPrepZnbForm::TDelaySource TPrepZnbForm::SetDelaySource(TDelaySource ASource) {
  // Returns the previous source, so that a caller can put it back afterwards.
  return std::exchange(DelaySource(), std::move(ASource));
}

TPrepZnbForm::TPlaceHook TPrepZnbForm::SetBeforePlaceHook(TPlaceHook AHook) {
  return std::exchange(PlaceHook(), std::move(AHook));
}

void TPrepZnbForm::SetCmdLineArgs(std::optional<QStringList> AArgs) { CmdLineOverride() = std::move(AArgs); }

// Finds the first argument of the form ZNB=file, in any case and with an optional - or / before
// it: -znb="my base.znb" gives my base.znb. The first match decides even when its value is empty;
// without a match the result is empty as well.
QString TPrepZnbForm::CmdLineZnb(const QStringList& AArgs) {
  static const QRegularExpression re(QStringLiteral("^[-/]?ZNB=(.*)$"),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::DotMatchesEverythingOption);
  for (const QString& a : AArgs) {
    const QRegularExpressionMatch m = re.match(a);
    if (!m.hasMatch()) continue;
    QString v = m.captured(1).trimmed();
    // A lone quote both starts and ends with a quote, so the length is checked first; only a real
    // pair is removed.
    if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return {};
}

// Reads the ini file on each call, so a changed address works without a restart. A blank entry
// counts as missing because the text is trimmed first.
QString TPrepZnbForm::HomePageUrl() {
  const auto ini = TNotebaseBM::AppIniFile();
  const QString url = ini->ReadString(kSecGeneral, QStringLiteral("HomePage")).trimmed();
  return url.isEmpty() ? kDefHomePage : url;
}

// ---- Construction.

TPrepZnbForm::TPrepZnbForm(QWidget* AOwner, void* P2, void* P3)
    : TQuorvForm(AOwner, P2, P3), FFormRec(static_cast<TPrepZnbFormRec*>(P2)) {
  setObjectName(QStringLiteral("PrepZnbForm"));
  tlShellIntf::SetPrepZnbForm(this);
}

TPrepZnbForm::~TPrepZnbForm() {
  // Another form may have registered itself since, and its registration must stay.
  if (tlShellIntf::PrepZnbForm() == this) tlShellIntf::SetPrepZnbForm(nullptr);
  // The password the request carried is not left in memory longer than the dialog.
  FOpenCiPasswd.fill(u'\0');
}

// The order matters: _Localize finds labels by the object names that _BuildControls gives them,
// and _PrepPage needs the finished controls and fills them.
void TPrepZnbForm::FormCreate() {
  _BuildControls();
  _Localize();
  qvVCLUtils::SetColor2(pgcMain, QColor(0xDB, 0xEA, 0xF9));  // 0xF9EADB, stored as 0x00BBGGRR
  qvVCLUtils::HideAllTabs(pgcMain);
  for (QLineEdit* e : {edtInputPwd0, edtInputPwd1, edtConfirmPwd}) e->clear();
  for (QLineEdit* e : {edtZxsFld0, edtZxsFld1, edtZxsFld2, edtZxsFld4}) e->setReadOnly(true);
  {
    const auto ini = TNotebaseBM::AppIniFile();
    chkSavePwd->setChecked(ini->ReadBool(kSecGeneral, QStringLiteral("SPW"), false));
  }
  FPwChanged = false;
  // The page signal is connected only after the tabs were added, so the first page has never been
  // announced and is prepared here directly.
  _PrepPage(tbsPrepType->currentIndex());
}

// Builds an editable file box with its select button and records which file types the box accepts.
// _SelXFile looks the types up by the combo pointer, so a combo made elsewhere would have no entry
// there.
QWidget* TPrepZnbForm::_FileRow(QComboBox*& ACombo, const QList<TTLFileType>& AFileFlags) {
  auto* row = new QWidget;
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  ACombo = new QComboBox;
  ACombo->setEditable(true);
  // Enter must not add typed text to the list: _CompleteOpen writes the items of the open page's
  // combo into the recent files.
  ACombo->setInsertPolicy(QComboBox::NoInsert);
  ACombo->setMinimumWidth(360);
  FFileFlags[ACombo] = AFileFlags;
  auto* sel = new QToolButton;
  // The number is the map's size after the insertion above, so the buttons are named btnSel_1,
  // btnSel_2 and so on in the order of the calls. _Localize relies on the prefix to find them.
  sel->setObjectName(QStringLiteral("btnSel_") + QString::number(FFileFlags.size()));
  sel->setText(QStringLiteral("..."));
  QComboBox* combo = ACombo;
  connect(sel, &QToolButton::clicked, this, [this, combo] {
    qvExcBoundary::RunGuarded([&] { _SelXFile(combo); });
  });
  lay->addWidget(ACombo, 1);
  lay->addWidget(sel);
  return row;
}

void TPrepZnbForm::_BuildControls() {
  // Wraps a handler method so that an exception ends at the boundary and does not travel through
  // Qt's signal dispatch. The method pointer is captured by value, as the connection outlives this
  // function.
  auto guarded = [this](auto AProc) {
    return [this, AProc] { qvExcBoundary::RunGuarded([&] { (this->*AProc)(); }); };
  };
  auto newEdit = [](const char* AName, bool APassword) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(AName));
    if (APassword) e->setEchoMode(QLineEdit::Password);
    return e;
  };
  auto newButton = [](const char* AName, int ATag) {
    auto* b = new QPushButton;
    b->setObjectName(QString::fromLatin1(AName));
    // The four open buttons share one handler; the tag tells _OpenClick which function was asked
    // for.
    b->setProperty("Tag", ATag);
    b->setAutoDefault(false);  // Enter belongs to the password boxes
    return b;
  };

  auto* main = new QVBoxLayout(this);
  imgLogo = new QLabel;
  imgLogo->setObjectName(QStringLiteral("imgLogo"));
  imgLogo->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so eventFilter watches the logo's mouse events.
  imgLogo->installEventFilter(this);
  QFont f = imgLogo->font();
  f.setPointSize(f.pointSize() + 6);
  f.setBold(true);
  imgLogo->setFont(f);
  main->addWidget(imgLogo);

  // The visible tab bar drives pgcMain index by index, so its tabs, the newPage calls below and
  // the titles in _Localize must keep the same order.
  tbsPrepType = new TqvTabBar;
  tbsPrepType->setObjectName(QStringLiteral("tbsPrepType"));
  for (int i = 0; i < 4; ++i) tbsPrepType->addTab(QString());
  main->addWidget(tbsPrepType);
  pgcMain = new QTabWidget;
  pgcMain->setObjectName(QStringLiteral("pgcMain"));
  main->addWidget(pgcMain, 1);

  // One pair of check boxes serves both the open and the new page. They have no parent yet;
  // _PrepPage places them in the host widget of the page being shown.
  chkShowPwd = new QCheckBox;
  chkShowPwd->setObjectName(QStringLiteral("chkShowPwd"));
  chkSavePwd = new QCheckBox;
  chkSavePwd->setObjectName(QStringLiteral("chkSavePwd"));

  // Adds the page to pgcMain at once, so the order of the calls fixes the page numbers that
  // _PrepPage switches on.
  auto newPage = [&](QWidget*& APage, const char* AName) {
    APage = new QWidget;
    APage->setObjectName(QString::fromLatin1(AName));
    APage->setAutoFillBackground(true);
    auto* grid = new QGridLayout(APage);
    pgcMain->addTab(APage, QString());
    return grid;
  };
  auto label = [](const char* AName) {
    auto* l = new QLabel;
    l->setObjectName(QString::fromLatin1(AName));
    return l;
  };
  auto chkHost = [](const char* AName) {
    auto* host = new QWidget;
    host->setObjectName(QString::fromLatin1(AName));
    auto* lay = new QHBoxLayout(host);
    lay->setContentsMargins(0, 0, 0, 0);
    return host;
  };

  // Open.
  QGridLayout* g = newPage(shtOpenZnb, "shtOpenZnb");
  g->addWidget(label("lblZnbFile0"), 0, 0);
  g->addWidget(_FileRow(cbbZnbFile0, {kfNoteBase}), 0, 1);
  g->addWidget(label("lblZxsFld0"), 1, 0);
  g->addWidget(edtZxsFld0 = newEdit("edtZxsFld0", false), 1, 1);
  g->addWidget(label("lblInputPwd0"), 2, 0);
  g->addWidget(edtInputPwd0 = newEdit("edtInputPwd0", true), 2, 1);
  g->addWidget(chkHost("pnlChk0"), 3, 1);
  lblSampleZnb = label("lblSampleZnb");
  lblSampleZnb->setWordWrap(true);
  // Hidden until _ZnbFile0Changed sees the sample notebase's file name.
  lblSampleZnb->setVisible(false);
  g->addWidget(lblSampleZnb, 4, 1);
  auto* btns = new QHBoxLayout;
  btns->addStretch(1);
  btns->addWidget(btnKenTree = newButton("btnKenTree", rfKenTree));
  btns->addWidget(btnLabelTree = newButton("btnLabelTree", rfLabelTree));
  btns->addWidget(btnKenSearch = newButton("btnKenSearch", rfKenSearch));
  btns->addWidget(btnQuickFile = newButton("btnQuickFile", rfQuickFile));
  g->addLayout(btns, 5, 0, 1, 2);
  // The empty row below takes the spare height and keeps the fields together at the top.
  g->setRowStretch(6, 1);

  // New.
  g = newPage(shtNewZnb, "shtNewZnb");
  g->addWidget(label("lblZnbFile1"), 0, 0);
  g->addWidget(_FileRow(cbbZnbFile1, {kfNoteBase}), 0, 1);
  g->addWidget(label("lblZxsFld1"), 1, 0);
  g->addWidget(edtZxsFld1 = newEdit("edtZxsFld1", false), 1, 1);
  g->addWidget(label("lblInputPwd1"), 2, 0);
  g->addWidget(edtInputPwd1 = newEdit("edtInputPwd1", true), 2, 1);
  g->addWidget(label("lblConfirmPwd"), 3, 0);
  g->addWidget(edtConfirmPwd = newEdit("edtConfirmPwd", true), 3, 1);
  g->addWidget(chkHost("pnlChk1"), 4, 1);
  btns = new QHBoxLayout;
  btns->addStretch(1);
  btns->addWidget(btnCreateZnb = newButton("btnCreateZnb", rfKenTree));
  g->addLayout(btns, 5, 0, 1, 2);
  g->setRowStretch(6, 1);

  // Restore.
  g = newPage(shtRestore, "shtRestore");
  g->addWidget(label("lblFullBak"), 0, 0);
  g->addWidget(_FileRow(cbbFullBak, {kfNBackup}), 0, 1);
  g->addWidget(label("lblZnbFile2"), 1, 0);
  g->addWidget(_FileRow(cbbZnbFile2, {kfNoteBase}), 1, 1);
  g->addWidget(label("lblZxsFld2"), 2, 0);
  g->addWidget(edtZxsFld2 = newEdit("edtZxsFld2", false), 2, 1);
  btns = new QHBoxLayout;
  btns->addStretch(1);
  btns->addWidget(btnRestore = newButton("btnRestore", 0));
  g->addLayout(btns, 3, 0, 1, 2);
  g->setRowStretch(4, 1);

  // Others.
  g = newPage(shtOthers, "shtOthers");
  g->addWidget(label("lblDocbase4"), 0, 0);
  g->addWidget(_FileRow(cbbDocbase4, {kfNoteBase, kfKenBase}), 0, 1);
  g->addWidget(label("lblZxsFld4"), 1, 0);
  g->addWidget(edtZxsFld4 = newEdit("edtZxsFld4", false), 1, 1);
  btns = new QHBoxLayout;
  btns->addStretch(1);
  btns->addWidget(btnUpgrade = newButton("btnUpgrade", 0));
  btns->addWidget(btnVacuum = newButton("btnVacuum", 0));
  btns->addWidget(btnRepair = newButton("btnRepair", 0));
  g->addLayout(btns, 2, 0, 1, 2);
  g->setRowStretch(3, 1);

  // The file combos carry their design names: the input checks name the field with them.
  for (auto [combo, name] : {std::pair{cbbZnbFile0, "cbbZnbFile0"}, {cbbZnbFile1, "cbbZnbFile1"},
                             {cbbFullBak, "cbbFullBak"}, {cbbZnbFile2, "cbbZnbFile2"}, {cbbDocbase4, "cbbDocbase4"}})
    combo->setObjectName(QString::fromLatin1(name));

  actGotoNextTab = new QAction(this);
  actGotoNextTab->setObjectName(QStringLiteral("actGotoNextTab"));
  actGotoNextTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
  addAction(actGotoNextTab);
  // Moves the tab bar and not pgcMain, since the connection between them runs only from the bar to
  // the pages.
  connect(actGotoNextTab, &QAction::triggered, this, [this] { qvVCLUtils::GoToNextTab(tbsPrepType); });

  // Events.
  connect(tbsPrepType, &QTabBar::currentChanged, pgcMain, &QTabWidget::setCurrentIndex);
  // The last link of the chain from tab bar to page to preparation. SetActivePage and Ctrl+Tab
  // therefore only have to change the tab bar.
  connect(pgcMain, &QTabWidget::currentChanged, this, [this](int AIndex) {
    qvExcBoundary::RunGuarded([&] { _PrepPage(AIndex); });
  });
  connect(cbbZnbFile0, &QComboBox::currentTextChanged, this, guarded(&TPrepZnbForm::_ZnbFile0Changed));
  for (QComboBox* c : {cbbZnbFile1, cbbZnbFile2, cbbDocbase4})
    connect(c, &QComboBox::currentTextChanged, this, [this, c] { qvExcBoundary::RunGuarded([&] { _ShowZxs(c); }); });
  // Reacts to choosing a list entry, not to typing, so a half-typed path is not examined as a
  // backup. Text set by _SelXFile does not change the index, which is why that method calls the
  // handler itself.
  connect(cbbFullBak, &QComboBox::currentIndexChanged, this, guarded(&TPrepZnbForm::_FillRestoreTarget));
  // textEdited comes only from the user's typing. With textChanged, the placeholder that
  // _ZnbFile0Changed puts into the box would count as a typed password.
  connect(edtInputPwd0, &QLineEdit::textEdited, this, [this] { FPwChanged = true; });
  // click() does nothing on a disabled button, so Enter cannot send a second request while one is
  // pending.
  connect(edtInputPwd0, &QLineEdit::returnPressed, btnKenTree, &QPushButton::click);
  connect(edtConfirmPwd, &QLineEdit::returnPressed, btnCreateZnb, &QPushButton::click);
  connect(chkShowPwd, &QCheckBox::toggled, this, guarded(&TPrepZnbForm::_ShowPwdClick));
  for (QPushButton* b : {btnKenTree, btnLabelTree, btnKenSearch, btnQuickFile}) {
    const int tag = b->property("Tag").toInt();
    connect(b, &QPushButton::clicked, this, [this, tag] { qvExcBoundary::RunGuarded([&] { _OpenClick(tag); }); });
  }
  connect(btnCreateZnb, &QPushButton::clicked, this, guarded(&TPrepZnbForm::_CreateClick));
  connect(btnRestore, &QPushButton::clicked, this, guarded(&TPrepZnbForm::_RestoreClick));
  connect(btnUpgrade, &QPushButton::clicked, this, guarded(&TPrepZnbForm::_UpgradeClick));
  connect(btnVacuum, &QPushButton::clicked, this, guarded(&TPrepZnbForm::_VacuumClick));
  connect(btnRepair, &QPushButton::clicked, this, guarded(&TPrepZnbForm::_RepairClick));
}

// Labels without a member pointer are found by object name. A name that does not match the one in
// _BuildControls is skipped silently and leaves its label without text, so both places must change
// together.
void TPrepZnbForm::_Localize() {
  using qvMls::UIText;
  imgLogo->setText(gAppInfo().AppNameL(false));
  imgLogo->setToolTip(UIText(STR_PZ_HomePage));
  const int tabs[] = {STR_PZ_TabOpen, STR_PZ_TabNew, STR_PZ_TabRestore, STR_PZ_TabOthers};
  for (int i = 0; i < 4; ++i) tbsPrepType->setTabText(i, UIText(tabs[i]));
  const std::pair<const char*, int> labels[] = {
      {"lblZnbFile0", STR_PZ_NotebaseFile}, {"lblZxsFld0", STR_PZ_ExtStg},     {"lblInputPwd0", STR_PZ_Password},
      {"lblZnbFile1", STR_PZ_NotebaseFile}, {"lblZxsFld1", STR_PZ_ExtStg},     {"lblInputPwd1", STR_PZ_Password},
      {"lblConfirmPwd", STR_PZ_ConfirmPassword}, {"lblFullBak", STR_PZ_BackupFile},
      {"lblZnbFile2", STR_PZ_RestoreTo},    {"lblZxsFld2", STR_PZ_ExtStg},     {"lblDocbase4", STR_PZ_DocbaseFile},
      {"lblZxsFld4", STR_PZ_ExtStg}};
  for (const auto& [name, id] : labels)
    if (auto* l = findChild<QLabel*>(QString::fromLatin1(name))) l->setText(UIText(id));
  lblSampleZnb->setText(UIText(STR_PZ_SampleZnb));
  chkShowPwd->setText(UIText(STR_PZ_ShowPassword));
  chkSavePwd->setText(UIText(STR_PZ_SavePassword));
  btnKenTree->setText(UIText(STR_PZ_KenTree));
  btnLabelTree->setText(UIText(STR_PZ_LabelTree));
  btnKenSearch->setText(UIText(STR_PZ_KenSearch));
  btnQuickFile->setText(UIText(STR_PZ_QuickFile));
  btnCreateZnb->setText(UIText(STR_PZ_CreateNotebase));
  btnRestore->setText(UIText(STR_PZ_TabRestore));
  btnUpgrade->setText(UIText(STR_PZ_UpgradeDocbase));
  btnVacuum->setText(UIText(STR_PZ_VacuumDocbase));
  btnRepair->setText(UIText(STR_PZ_RepairDocbase));
  for (QToolButton* b : findChildren<QToolButton*>())
    if (b->objectName().startsWith(QStringLiteral("btnSel_"))) b->setToolTip(UIText(STR_PZ_SelectFile));
}

int TPrepZnbForm::ActivePage() const { return pgcMain->currentIndex(); }

// Goes through the tab bar so that the bar, the page and its preparation stay in step; setting
// pgcMain directly would leave the bar on the old tab.
void TPrepZnbForm::SetActivePage(int APage) { tbsPrepType->setCurrentIndex(APage); }

QString TPrepZnbForm::_ComboText(QComboBox* ACombo) { return ACombo->currentText().trimmed(); }

// ---- Pages.

void TPrepZnbForm::_FillKindList(QComboBox* ACombo, TTLFileType AKind) {
  QStringList files;
  TCU::AddFileList(files, TTLFileTypeHelper::DefaultFolder(AKind), QStringLiteral("*") + TTLFileTypeHelper::Ext(AKind),
                   std::numeric_limits<int>::max());
  ACombo->addItems(files);
}

// Sorts by the time in the file name where there is one, otherwise by the file's modification
// time.
QStringList TPrepZnbForm::NewestFirst(const QStringList& AFiles) {
  // A copied or downloaded backup keeps the time of its making in its name, not in its
  // file times.
  auto madeAt = [](const QString& AFile) {
    const QFileInfo fi(AFile);
    const QString base = fi.completeBaseName();
    // The last @ is taken, so an @ inside the notebase's own name does no harm. The 15 characters
    // after it are eight digits of date, an underscore and six digits of time; text behind them is
    // ignored. An invalid stamp falls back to the file time.
    const qsizetype at = base.lastIndexOf(u'@');
    if (at >= 0) {
      const QDateTime stamp = QDateTime::fromString(base.mid(at + 1, 15), QStringLiteral("yyyyMMdd_HHmmss"));
      if (stamp.isValid()) return stamp;
    }
    return fi.lastModified();
  };
  // The times are worked out once per file; inside the comparison the file system could be asked
  // again for each pair.
  std::vector<std::pair<QDateTime, QString>> files;
  files.reserve(static_cast<std::size_t>(AFiles.size()));
  for (const QString& f : AFiles) files.emplace_back(madeAt(f), f);
  // Equal times are ordered by name, descending, so the result does not depend on the order of the
  // input: of a and b with one stamp, b comes first.
  std::sort(files.begin(), files.end(), [](const auto& A, const auto& B) {
    return A.first != B.first ? A.first > B.first : A.second > B.second;
  });
  QStringList sorted;
  for (const auto& f : files) sorted << f.second;
  return sorted;
}

void TPrepZnbForm::_FillBackupList(QComboBox* ACombo) {
  QStringList files;
  TCU::AddFileList(files, TTLFileTypeHelper::DefaultFolder(kfNBackup),
                   QStringLiteral("*") + TTLFileTypeHelper::Ext(kfNBackup), std::numeric_limits<int>::max());
  ACombo->addItems(NewestFirst(files));
}

// Runs each time a page becomes current: sets the title, reloads the lists from disk or ini, and
// fills an empty file box with a suggestion. What the user already entered in a file box is kept.
void TPrepZnbForm::_PrepPage(int APage) {
  using qvMls::UIText;
  // Refills a combo's list and keeps what it shows.
  auto refill = [](QComboBox* ACombo, const std::function<void()>& AFill) {
    const QString text = ACombo->currentText();
    {
      // Clearing and refilling would otherwise fire the change handlers with an empty or passing
      // text. Since the signals are held back, the pages call their handlers themselves where the
      // dependent fields need it.
      const QSignalBlocker block(ACombo);
      ACombo->clear();
      AFill();
      ACombo->setCurrentIndex(-1);  // so that choosing an entry afterwards is a change
      ACombo->setEditText(text);
    }
  };
  // Adding a widget to another layout also gives it a new parent, so the shared boxes leave the
  // page they were on.
  auto moveChecks = [this](const char* AHost) {
    QWidget* host = findChild<QWidget*>(QString::fromLatin1(AHost));
    host->layout()->addWidget(chkShowPwd);
    host->layout()->addWidget(chkSavePwd);
  };
  switch (APage) {
    case pgOpen: {
      setWindowTitle(UIText(STR_PZ_OpenNotebase));
      moveChecks("pnlChk0");
      refill(cbbZnbFile0, [this] {
        TStringList list;
        TNotebaseBM::ReadZnbList(list);
        for (int i = 0; i < list.Count(); ++i) cbbZnbFile0->addItem(list[i]);
      });
      // Order of precedence: the text already shown, then the file from the command line, then the
      // first entry of the recent list.
      if (cbbZnbFile0->currentText().isEmpty()) {
        const QString znb = CmdLineZnb(CmdLineArgs());
        if (!znb.isEmpty())
          cbbZnbFile0->setEditText(znb);
        else if (cbbZnbFile0->count() > 0)
          cbbZnbFile0->setCurrentIndex(0);
      }
      // Called directly because no signal comes when the text was kept. For an existing file this
      // also resets the password box, so a password typed before a change of page has to be
      // entered again.
      _ZnbFile0Changed();
      break;
    }
    case pgNew:
      setWindowTitle(UIText(STR_PZ_CreateNotebase));
      moveChecks("pnlChk1");
      refill(cbbZnbFile1, [this] { cbbZnbFile1->addItem(TNotebaseBM::DefDocbaseName(true)); });
      if (cbbZnbFile1->currentText().isEmpty()) cbbZnbFile1->setCurrentIndex(0);
      _ShowZxs(cbbZnbFile1);
      break;
    case pgRestore:
      setWindowTitle(UIText(STR_PZ_RestoreNotebase));
      refill(cbbFullBak, [this] { _FillBackupList(cbbFullBak); });
      // The newest backup, which the list shows first.
      if (cbbFullBak->currentText().isEmpty() && cbbFullBak->count() > 0) cbbFullBak->setCurrentIndex(0);
      break;
    case pgOthers:
      setWindowTitle(UIText(STR_PZ_TabOthers));
      refill(cbbDocbase4, [this] {
        _FillKindList(cbbDocbase4, kfNoteBase);
        _FillKindList(cbbDocbase4, kfKenBase);
      });
      // The text may be unchanged after the refill, in which case no signal has updated the folder
      // box.
      _ShowZxs(cbbDocbase4);
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("pgcMainChange"));
  }
}

void TPrepZnbForm::showEvent(QShowEvent* AEvent) {
  TQuorvForm::showEvent(AEvent);
  // Spontaneous show events come from the window system, for instance when a minimised window
  // returns; the focus then stays where the user left it.
  if (!AEvent->spontaneous()) _FocusFirst();
}

// On the open page the focus goes to the first thing still needed: the password when the file
// exists, otherwise the file name. end(false) puts the cursor behind the text without selecting
// it, so typing does not replace it.
void TPrepZnbForm::_FocusFirst() {
  if (ActivePage() != pgOpen) return;
  if (QFileInfo(_ComboText(cbbZnbFile0)).isFile()) {
    edtInputPwd0->setFocus();
    edtInputPwd0->end(false);
  } else {
    cbbZnbFile0->setFocus();
    if (cbbZnbFile0->lineEdit()) cbbZnbFile0->lineEdit()->end(false);
  }
}

// Shows the external storage folder that belongs to the file in the combo. The backup combo has no
// such box and is ignored; an empty name clears the box.
void TPrepZnbForm::_ShowZxs(QComboBox* ACombo) {
  QLineEdit* zxs = ACombo == cbbZnbFile0   ? edtZxsFld0
                   : ACombo == cbbZnbFile1 ? edtZxsFld1
                   : ACombo == cbbZnbFile2 ? edtZxsFld2
                   : ACombo == cbbDocbase4 ? edtZxsFld4
                                           : nullptr;
  if (!zxs) return;
  const QString file = _ComboText(ACombo);
  zxs->setText(file.isEmpty() ? QString() : TDBMaintBM::ExtStgFolderOf(file));
}

void TPrepZnbForm::_ZnbFile0Changed() {
  const QString file = _ComboText(cbbZnbFile0);
  // This handler runs with each keystroke in the file box. A path that is not complete yet leaves
  // the folder and password boxes alone.
  if (!QFileInfo(file).isFile()) return;
  _ShowZxs(cbbZnbFile0);
  const QString name = FileNameOnly(file);
  lblSampleZnb->setVisible(name.compare(kSampleZnb, Qt::CaseInsensitive) == 0);
  // A remembered password shows as the placeholder while it is fresh; a typed one is
  // discarded with the file it was typed for.
  const QDateTime lsd = TSpwList::RememberedAt(file);
  QString remembered;
  // The date is tested first, so the secret store is asked only for an entry that is recent
  // enough. The recalled password serves just to prove that it can be read and is overwritten
  // right after.
  const bool fresh = lsd.isValid() && lsd.date().daysTo(QDate::currentDate()) <= kSavedPwDays &&
                     TSpwList::Recall(file, remembered).Ok();
  remembered.fill(u'\0');
  // The box receives a fixed text, not the password. setText does not fire textEdited, so
  // FPwChanged stays false and _OpenClick takes the password from the store.
  edtInputPwd0->setText(fresh ? qvMls::UIText(STR_PZ_SavedPw) : QString());
  FPwChanged = false;
}

void TPrepZnbForm::_ShowPwdClick() {
  // With the placeholder in the open page's box, showing the password reveals only that fixed
  // text.
  const QLineEdit::EchoMode mode = chkShowPwd->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
  for (QLineEdit* e : {edtInputPwd0, edtInputPwd1, edtConfirmPwd}) e->setEchoMode(mode);
}

// Lets the user pick a file for one combo. Fields that name a file to be written get the save
// dialog, fields that name an existing file get the open dialog, and a cancelled choice leaves the
// combo as it was.
void TPrepZnbForm::_SelXFile(QComboBox* ACombo) {
  QStringList filters, pairs;  // Qt's form, and the "caption|pattern" pairs of the file picker
  for (TTLFileType k : FFileFlags.at(ACombo)) {
    filters << TTLFileTypeHelper::Filter(k);
    pairs << TTLFileTypeHelper::Filter(k) + u'|' + u'*' + TTLFileTypeHelper::Ext(k);
  }
  const QString filter = filters.join(QStringLiteral(";;"));
  QString chosen;
  switch (ActivePage()) {
    case pgNew:
    case pgRestore:
      // On these pages the notebase combo names a file still to be created. The backup combo names
      // an existing one, so it falls through to the open dialog.
      if (ACombo != cbbFullBak) {
        if (!qvDesktopSvc::Desktop().SelectSaveFile(chosen, filter, TTLFileTypeHelper::DefaultFolder(kfNoteBase),
                                                    QString(), qvMls::UIText(STR_PZ_SelectFile),
                                                    TTLFileTypeHelper::Ext(kfNoteBase).mid(1),
                                                    false /*the form asks about an existing file itself*/))
          chosen.clear();
        break;
      }
      [[fallthrough]];
    case pgOpen:
    case pgOthers: {
      // Backups have a default folder of their own; the other combos start in the notebase folder,
      // also the one that accepts a second file type.
      const QString folder = TTLFileTypeHelper::DefaultFolder(ACombo == cbbFullBak ? kfNBackup : kfNoteBase);
      QString file;
      if (TCU::SelSingleFile(file, pairs.join(u'|'), folder)) chosen = file;
      break;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("actSelXFileExecute"));
  }
  if (chosen.isEmpty()) return;
  ACombo->setEditText(chosen);
  // setEditText leaves the current index alone, so the index signal that normally fills the target
  // does not come.
  if (ACombo == cbbFullBak) _FillRestoreTarget();
}

// ---- Open and create.

void TPrepZnbForm::_OpenClick(int AReqFunc) {
  qvEhLib::VerifyFileName(cbbZnbFile0, true /*required*/, true /*must exist*/);
  const QString file = _ComboText(cbbZnbFile0);
  FReqFunc = AReqFunc;
  // The flag decides and not the content of the box, because an untouched box may hold the
  // placeholder, which must not be sent as a password.
  if (FPwChanged) {
    FOpenCiPasswd = edtInputPwd0->text();
  } else {
    // Nothing typed: the remembered password, also when the box was emptied because
    // the entry is old.
    QString remembered;
    TSpwList::Recall(file, remembered);
    FOpenCiPasswd = remembered;
  }
  _SendRequest(file);
  // Setting this after the request was sent is early enough: the request is posted, and
  // _SavePassword reads the flag only when the answer's timer has fired.
  FOpenForNew = false;
}

void TPrepZnbForm::_CreateClick() {
  using qvMls::UIText;
  qvEhLib::VerifyNotNull(cbbZnbFile1);
  const QString file = TNotebaseBM::NormQvFilename(_ComboText(cbbZnbFile1), kfNoteBase);
  const QString existing = UIText(STR_FileExistsInputAgain);
  // The file is first written under a longer temporary name beside the target, so the target name
  // must leave room for that suffix.
  qvEhLib::VerifyNameFits(cbbZnbFile1, file, tlDBPacker::TempBesideSuffixLen,
                          findChild<QLabel*>(QStringLiteral("lblZnbFile1"))->text());
  // An early check that can point to the field before anything is written. It does not reserve the
  // name; RenameNoReplace below has the final say.
  qvEhLib::VerifyInput(cbbZnbFile1, !QFileInfo::exists(file), existing);
  qvEhLib::VerifyInput(edtConfirmPwd, edtInputPwd1->text() == edtConfirmPwd->text(), UIText(STR_PZ_PasswordsDiffer));
  // The template goes to a name of its own first and takes the notebase's name only
  // when nothing has that name by then: a file that appeared meanwhile stays untouched.
  QDir().mkpath(QFileInfo(file).absolutePath());
  // The temporary file lies in the target's folder, because a rename cannot cross from one file
  // system to another.
  const QString part = TCU::GetUniqueFileName(file + QStringLiteral(".part%s"), false);
  tlDocbaseTemplate::WriteTemplate(part);
  if (!RenameNoReplace(part, file)) {
    // Saved at once, since removing the temporary file may overwrite errno. EEXIST gives the same
    // message as the check above; another code is reported as a system error.
    const int err = errno;
    QFile::remove(part);
    qvEhLib::VerifyInput(cbbZnbFile1, err != EEXIST, existing);
    qvExc::RaiseOsErrorCode(err, file);
  }
  // Logs of an earlier file of the name, removed once the name is ours: a file that
  // appeared meanwhile keeps its own.
  TDBMaintBM::RemoveLogFiles(file);
  cbbZnbFile1->setEditText(file);
  // The new file now takes the same way as an existing one: it is opened by request, and the
  // knowledge tree is the function to show.
  FReqFunc = rfKenTree;
  FOpenCiPasswd = edtInputPwd1->text();
  _SendRequest(file);
  FOpenForNew = true;
}

// Posts the request and returns; the result arrives later through ProcAM_OpenNbRst. FReqFunc and
// FOpenCiPasswd must be set before the call.
void TPrepZnbForm::_SendRequest(const QString& ADataFile) {
  TQuorvModule* mainBM = gsvc.MainBM();
  TGenMessage msg;
  msg.Init(AM_ReqOpenNoteBase, {QStringLiteral("DataFile"), QStringLiteral("Cipwd")}, {ADataFile, FOpenCiPasswd},
           GENMSG_FLAG_DONATE);
  // The dialog itself travels with the request as an object reference, beside the file name and
  // the password.
  msg.Params->SetObjectRef(QStringLiteral("OpenForm"), this);
  msg.DeliverGenMsg(static_cast<QObject*>(mainBM), true /*post*/);
  // The answer carries only a code and a message, so the file it belongs to is remembered here for
  // _CompleteOpen.
  FOpenFile = ADataFile;
  _SetRequestPending(true);
}

// Blocks the five buttons that can send an open request, so at most one is under way and the
// request fields are not overwritten before its answer. The restore and maintenance buttons are
// not affected.
void TPrepZnbForm::_SetRequestPending(bool APending) {
  FRequestPending = APending;
  for (QPushButton* b : {btnKenTree, btnLabelTree, btnKenSearch, btnQuickFile, btnCreateZnb}) b->setEnabled(!APending);
}

// ---- The answer.

void TPrepZnbForm::_AM_OpenNbRst(TMessage& AMsg) {
  const TGenMessage msg = TGenMessage::From(AMsg);
  TqvGuard guard;
  msg.GuardBy(guard);
  ProcAM_OpenNbRst(static_cast<int>(msg.PVI(QStringLiteral("RstCode"))), msg.PVS(QStringLiteral("RstMsg")));
}

// Only stores the answer and starts a timer; _DelayTimerFire acts on it. Success and failure wait
// alike.
void TPrepZnbForm::ProcAM_OpenNbRst(int ARstCode, const QString& ARstMsg) {
  FOpenRstCode = ARstCode;
  FOpenErrMsg = ARstMsg;
  // A second answer replaces the waiting one, so only one timer can be pending. Deleting a null
  // pointer does nothing.
  delete FDelayTimer;
  FDelayTimer = new QTimer(this);
  FDelayTimer->setSingleShot(true);
  connect(FDelayTimer, &QTimer::timeout, this, [this] { qvExcBoundary::RunGuarded([&] { _DelayTimerFire(); }); });
  // bounded(400) gives 0 to 399, so the wait is 100 to 499 ms. A source that is set replaces the
  // draw, and a negative value from it becomes 0 below.
  const int delay = DelaySource() ? DelaySource()() : 100 + static_cast<int>(QRandomGenerator::global()->bounded(400));
  FDelayTimer->start(std::max(0, delay));
}

void TPrepZnbForm::_DelayTimerFire() {
  // This runs inside the timer's own signal, so the timer must not be deleted directly. Clearing
  // the pointer keeps ProcAM_OpenNbRst from deleting the same timer again.
  FDelayTimer->deleteLater();
  FDelayTimer = nullptr;
  // The request is answered: whatever follows (a failure to record the open too, which
  // the exception handler shows), the dialog takes requests again.
  _SetRequestPending(false);
  if (FOpenRstCode != 0) {
    // The message is passed as an argument and not as the format, so a percent sign in it is shown
    // as it is.
    qvExc::ShowWarningMsg(QStringLiteral("%s"), {FOpenErrMsg});
    return;
  }
  _CompleteOpen();
}

void TPrepZnbForm::_CompleteOpen() {
  // The remembered password first: its store writes its date into the ini file itself,
  // which the ini object below then loads.
  _SavePassword();
  const auto ini = TNotebaseBM::AppIniFile();
  // Recent notebases: the one opened first, then the open page's list.
  QStringList recent{RelToProgram(FOpenFile)};
  // Appends the old entries behind the opened file and skips repeats without regard to case:
  // opening b with the list a, b, c gives b, a, c.
  for (int i = 0; i < cbbZnbFile0->count(); ++i) {
    const QString rel = RelToProgram(cbbZnbFile0->itemText(i));
    if (!recent.contains(rel, Qt::CaseInsensitive)) recent << rel;
  }
  // Removes the old numbered entries first; a shorter new list would otherwise leave some of them
  // behind.
  ini->EraseSection(kSecNoteBase);
  // Keeps at most ten entries, ZNB0 to ZNB9; the oldest ones at the end of the list drop out.
  for (int i = 0; i < std::min<qsizetype>(recent.size(), 10); ++i)
    ini->WriteString(kSecNoteBase, QStringLiteral("ZNB%1").arg(i), recent[i]);
  ini->WriteBool(kSecGeneral, QStringLiteral("SPW"), chkSavePwd->isChecked());

  TGuidStr compGuid = TUtilBM::CompGuidStr();
  // Without a computer identity from TUtilBM the machine's own one is written.
  if (qvTypes::IsEmpty(compGuid)) compGuid = qvTypes::ToString(TCU::GetMachineGuid());
  ini->WriteString(kSecGeneral, QStringLiteral("LRO_MGuid"), compGuid);
  ini->WriteString(kSecGeneral, QStringLiteral("LRO_MName"), QSysInfo::machineHostName());
  ini->WriteString(kSecGeneral, QStringLiteral("LastZnb"), FileNameOnly(FOpenFile));
  // There may be no main database here; the entry is then written empty, so it does not keep the
  // identity of an earlier notebase.
  TSqlDatabase* mainDB = gsvc.MainDB(nullptr, false);
  ini->WriteString(kSecGeneral, QStringLiteral("LastZnbGuid"), mainDB ? QString(mainDB->DbGuidStr()) : QString());
  ini->WriteString(kSecGeneral, QStringLiteral("LastStart"),
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
  ini->SafeUpdateFile();

  // The record belongs to the caller and may be missing. It is filled before done(), so that the
  // caller finds the chosen function when the dialog returns.
  if (FFormRec) FFormRec->ReqFunc = FReqFunc;
  done(mrOk);
}

// An unchecked box removes what was stored for the file. A checked one stores the password only
// for a new notebase or after typing; otherwise the remembered entry stays as it is, with its
// date.
void TPrepZnbForm::_SavePassword() {
  if (!chkSavePwd->isChecked()) {
    TSpwList::Forget(FOpenFile);
  } else if (FOpenForNew || FPwChanged) {
    const TSecretAnswer answer = TSpwList::Remember(FOpenFile, FOpenCiPasswd);
    // No keyring (or a refusing one): nothing is remembered, and the user hears why.
    if (!answer.Ok()) qvExc::ShowWarningMsg(qvMls::UIText(STR_PZ_PwNotRemembered), {answer.Message});
  }
}

// ---- Restore.

void TPrepZnbForm::_FillRestoreTarget() {
  const QString backup = _ComboText(cbbFullBak);
  // Only an empty target is filled, so a name the user entered is never replaced by a suggestion.
  if (!_ComboText(cbbZnbFile2).isEmpty() || !QFileInfo(backup).isFile()) return;
  // A backup is known by its content, whatever its file is called now; only a file that
  // is no readable package is judged by its name.
  TtlDBUnpacker::TOrigin origin;
  if (!TtlDBUnpacker::ReadOrigin(backup, origin))
    origin.Kind = TTLFileTypeHelper::ParseFileName(backup, origin.BaseName, origin.Ver, origin.BaseVer);
  qvEhLib::VerifyInput(cbbFullBak, origin.Kind == kfNBackup, qvMls::UIText(STR_FileFormatUnknown),
                       {FileNameOnly(backup)});
  // Setting the text fires the combo's change signal, which also updates the folder box through
  // _ShowZxs.
  cbbZnbFile2->setEditText(TTLFileTypeHelper::DefaultFullName(kfNoteBase, origin.BaseName));
}

void TPrepZnbForm::_RestorePackage(TDBMaintBM& AMaint, const QString& APackage, const QString& ADestFile) {
  AMaint.RestoreFromFullPackage(APackage, QString() /*no incremental package*/, ADestFile);
}

// Checks both names, unpacks the backup beside the target, then moves the body folder and the
// database to their final names. A journal record covers the time between the first write and the
// last rename, and each failed rename cleans up what this call made.
void TPrepZnbForm::_RestoreClick() {
  qvEhLib::VerifyFileName(cbbFullBak, true, true);
  const QString backup = _ComboText(cbbFullBak);
  qvEhLib::VerifyNotNull(cbbZnbFile2);
  const QString target = TNotebaseBM::NormQvFilename(_ComboText(cbbZnbFile2), kfNoteBase);
  qvEhLib::VerifyNameFits(cbbZnbFile2, target, tlDBPacker::TempBesideSuffixLen,
                          findChild<QLabel*>(QStringLiteral("lblZnbFile2"))->text());
  const QString existing = qvMls::UIText(STR_FileExistsInputAgain);
  // A restored notebase may consist of a file and a folder, so both final names have to be free.
  const QString targetZxs = TDBMaintBM::ExtStgFolderOf(target);
  qvEhLib::VerifyInput(cbbZnbFile2, !QFileInfo::exists(target), existing);
  // The bodies go beside the file: a folder of that name would keep them out.
  qvEhLib::VerifyInput(cbbZnbFile2, !QFileInfo::exists(targetZxs) && !QFileInfo(targetZxs).isSymLink(), existing);
  try {
    // A package restores as a notebase only when it is a notebase backup by its own
    // record, whatever its name says.
    const int kind = TtlDBUnpacker::ExtDBProps(backup)->ReadInteger(QString::fromLatin1(tlDBPacker::DbPropsSection),
                                                                   QStringLiteral("FN_DBTYPE"), 0);
    qvExc::Verify(kind == kfNBackup, qvMls::UIText(STR_FileFormatUnknown), {FileNameOnly(backup)});
    // Unpacked beside the target under a name of its own, then moved to the target's
    // name only when nothing has that name by then.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Only the part before the extension changes: for Quill the pattern is Quill%s.part followed
    // by the notebase extension. The temporary file thus still has a notebase's extension, and its
    // body folder is derived from it by the same function as the target's.
    const QString part = TCU::GetUniqueFileName(QFileInfo(target).absolutePath() + QStringLiteral("/") +
                                                    QFileInfo(target).completeBaseName() + QStringLiteral("%s.part") +
                                                    TTLFileTypeHelper::Ext(kfNoteBase),
                                                false);
    const QString partZxs = TDBMaintBM::ExtStgFolderOf(part);
    // The record lets the next start remove the pair when the process dies before it
    // is complete, and finish the renames when it dies between them.
    tlPkgJournal::TPkgRecord record({});
    // Registered before the unpacking starts, so that a half-written file is already known to the
    // record if the process dies.
    record.Own({part});
    {
      // The guard has a scope of its own so that the maintenance object is released before the
      // renames begin.
      TqvGuard guard;
      TDBMaintBM* maint = TDBMaintBM::NewInst(guard);
      _RestorePackage(*maint, backup, part);
    }
    // The body folder first: without its database nothing sees it, while a database
    // without its folder would open with its bodies missing.
    const bool hasZxs = QFileInfo(partZxs).isDir();
    QList<QPair<QString, QString>> moves;
    if (hasZxs) moves.append({partZxs, targetZxs});
    moves.append({part, target});
    // The planned moves are recorded before the first of them is made, in the order in which they
    // are carried out.
    record.Commit(moves);
    if (hasZxs && !RenameNoReplace(partZxs, targetZxs)) {
      // Kept before the cleanup, which may change errno. Nothing has reached a final name yet, so
      // removing the temporary pair is enough.
      const int err = errno;
      TDBMaintBM::DeleteDocBase(part);
      // A name taken meanwhile fails the restore as a whole (checked before it began).
      if (err == EEXIST) throw EVerifyException(existing);
      qvExc::RaiseOsErrorCode(err, targetZxs);
    }
    if (!RenameNoReplace(part, target)) {
      const int err = errno;
      // With hasZxs set, the folder at the target name is the one moved there a moment ago.
      // Without it this call placed no folder, and one found there would belong to somebody else.
      if (hasZxs) QDir(targetZxs).removeRecursively();  // placed by this call
      TDBMaintBM::DeleteDocBase(part);
      // A name taken meanwhile fails the restore as a whole (checked before it began).
      if (err == EEXIST) throw EVerifyException(existing);
      qvExc::RaiseOsErrorCode(err, target);
    }
    // The new names are on the disk before the record that would finish them goes, and
    // before the restore says it succeeded.
    qvFsSync::SyncParent(target);
  } catch (const EAbort&) {
    // Passed on before the general handler can see it, so an abort is neither logged nor shown as
    // a failed restore.
    throw;
  } catch (const Exception& e) {
    logger().Exc(std::current_exception(), QStringLiteral("Restore %s to %s"), {backup, target});
    qvExc::ShowFailed(e.Message());
    return;
  }
  // Shows the normalised name that was really used, which can differ from what was typed.
  cbbZnbFile2->setEditText(target);
  qvExc::ShowSucceeded(qvMls::UIText(STR_PZ_Restored), {QDir::toNativeSeparators(target)});
}

// ---- Others.

QString TPrepZnbForm::_CheckedDocbase() {
  // The shared entry check of the three maintenance commands: the field must name an existing
  // file.
  qvEhLib::VerifyFileName(cbbDocbase4, true, true);
  return _ComboText(cbbDocbase4);
}

void TPrepZnbForm::_UpgradeClick() {
  // Accepts the same two file types that the combo's list and its file dialog offer.
  TUpGraderBM::CheckDBSchema2(_CheckedDocbase(), {kfNoteBase, kfKenBase}, umSafeUpgrade);
}

void TPrepZnbForm::_VacuumClick() {
  const QString file = _CheckedDocbase();
  // The guard lives to the end of the method, so the maintenance object exists for the whole run.
  TqvGuard guard;
  TDBMaintBM::NewInst(guard)->Vacuum(file);
}

void TPrepZnbForm::_RepairClick() {
  const QString file = _CheckedDocbase();
  TqvGuard guard;
  // What the check found, never a success for work not done.
  const QString report = TDBMaintBM::NewInst(guard)->RepairDocbase(file);
  // Shows the report text under a neutral heading, so the user reads the outcome from the report
  // itself.
  qvExc::PromptCheckLog(qvMls::UIText(STR_OperationEnded), report, false);
}

void TPrepZnbForm::_LogoClick() { qvDesktopSvc::Desktop().OpenUrl(QUrl(HomePageUrl())); }

// Acts when the left button is released over the logo and consumes that event. Other events, and
// those of other objects, go on to the base class.
bool TPrepZnbForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == imgLogo && AEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
    qvExcBoundary::RunGuarded([&] { _LogoClick(); });
    return true;
  }
  return TQuorvForm::eventFilter(AWatched, AEvent);
}
