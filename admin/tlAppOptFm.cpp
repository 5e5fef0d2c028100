/*
 * Shows the options dialog and moves four pages of settings between its controls and the
 * databases. FormCreate fills each page through its _Trans method with ALoad true; OK calls the
 * same methods with false, and Cancel stores nothing. Each page has a change flag that edits raise
 * and that loading or storing lowers, so an untouched page is not written. The language goes to
 * the resource database, the other settings to the main database or through gNotebaseBM. Callers
 * open the dialog through ShowAppOptForm, or through the interface object that RegisterOptions
 * hands over.
 */
#include "tlAppOptFm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvVolume.h"
#include "tlAdminIntf.h"
#include "tlBackCmd.h"
#include "tlColorCodec.h"
#include "tlComResDB.h"
#include "tlFileHelper.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "ui/qvButtons.h"
#include "ui/qvEhLib.h"
#include "ui/qvVCLUtils.h"

namespace {

using qvMls::UIText;

const QString kBgImgPos = QStringLiteral("USR.BgImgPos");
const QString kBgColor = QStringLiteral("USR.BgColor");
const QString kPostExitCmds = QStringLiteral("USR.PostExitCmds");
const QString kPrvwAsText = QStringLiteral("USR.PrvwAsText");
const QString kMaxRstCnt = QStringLiteral("USR.MaxRstCnt");
const QString kFileOpenCmds = QStringLiteral("USR.FileOpenCmds");
constexpr TColor kDefBgColor = 0xFFFFFF;

// The example of the open commands' hint: a read-me three folders deep.
const QString kHintExample = QStringLiteral("/data/docs/manual/readme.txt");

TSqlDatabase& MainDB() { return *gsvc.MainDB(); }  // "FMainDB is nil!" without one

// The memo's lines that hold more than blanks, as one text.
QString PackedLines(const QPlainTextEdit* AMemo) {
  QStringList lines = AMemo->toPlainText().split(u'\n');
  // Kept lines are not trimmed; blanks at their start or end are stored as typed.
  lines.removeIf([](const QString& s) { return s.trimmed().isEmpty(); });
  return lines.join(u'\n');
}

// Whether AFolder is AParent or lies below it, by whole path components.
bool IsSameOrInside(const QString& AFolder, const QString& AParent) {
  // The root needs its own case, because appending a slash to it gives "//", which no cleaned path
  // below it starts with. For other parents the added slash keeps "/ab" from counting as inside
  // "/a".
  if (AParent == QStringLiteral("/")) return AFolder.startsWith(u'/');
  return AFolder == AParent || AFolder.startsWith(AParent + u'/');
}

// The drives of the file index: the volumes with a letter slot that keep a journal.
std::vector<TVolumeInfo> JournalVolumes() {
  std::vector<TVolumeInfo> r;
  for (const TVolumeInfo& v : qvVolume::Provider().Volumes())
    if (!v.Letter.isNull() && TCU::IsJournalSupport(v.Letter)) r.push_back(v);
  return r;
}

}  // namespace

// Builds the controls and connects them but sets no visible texts and loads no settings;
// FormCreate does both afterwards. The object names given here matter, since _Localize finds the
// labels by them.
TAppOptForm::TAppOptForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("AppOptForm"));
  setProperty("HelpContext", kHelpContext);
  CentreOnMainForm = true;
  auto* top = new QVBoxLayout(this);
  pgcOptions = new QTabWidget(this);
  pgcOptions->setObjectName(QStringLiteral("pgcOptions"));
  top->addWidget(pgcOptions, 1);
  // Tabs are added without a title, and _Localize later titles them by index. The order of the
  // page calls below must therefore match the indexes there and the page index that callers of
  // ShowAppOptForm pass.
  const auto page = [this](const char* AName) {
    auto* p = new QWidget(pgcOptions);
    p->setObjectName(QString::fromLatin1(AName));
    pgcOptions->addTab(p, QString());
    return p;
  };
  const auto label = [](QWidget* AParent, const char* AName, QWidget* ABuddy) {
    auto* l = new QLabel(AParent);
    l->setObjectName(QString::fromLatin1(AName));
    l->setBuddy(ABuddy);
    return l;
  };
  // A read-only folder with a button that opens it.
  const auto folderEdit = [this](QWidget* AParent, const char* AName) {
    auto* e = new QLineEdit(AParent);
    e->setObjectName(QString::fromLatin1(AName));
    e->setReadOnly(true);
    QAction* open = e->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    // The guard catches what OpenFolder throws, since an exception must not escape from a slot
    // into Qt's event loop. The text is read at the click, because the folder is filled in after
    // this point.
    connect(open, &QAction::triggered, this, [e] { qvExcBoundary::RunGuarded([e] { OpenFolder(e->text()); }); });
    return e;
  };

  // General.
  shtGeneral = page("shtGeneral");
  auto* gen = new QFormLayout(shtGeneral);
  cbbLang = new TDBComboBoxEh(shtGeneral);
  cbbLang->setObjectName(QStringLiteral("cbbLang"));
  cbbPosition = new QComboBox(shtGeneral);
  cbbPosition->setObjectName(QStringLiteral("cbbPosition"));
  RVColorCombo1 = new QPushButton(shtGeneral);
  RVColorCombo1->setObjectName(QStringLiteral("RVColorCombo1"));
  edtBgImg = folderEdit(shtGeneral, "edtBgImg");
  gen->addRow(label(shtGeneral, "lblLang", cbbLang), cbbLang);
  gen->addRow(label(shtGeneral, "lblPosition", cbbPosition), cbbPosition);
  gen->addRow(label(shtGeneral, "lblColore", RVColorCombo1), RVColorCombo1);
  gen->addRow(label(shtGeneral, "lblBgImg", edtBgImg), edtBgImg);

  // Post-Exit Commands.
  shtExitCmds = page("shtExitCmds");
  auto* exits = new QVBoxLayout(shtExitCmds);
  edtExitCmds = new QPlainTextEdit(shtExitCmds);
  edtExitCmds->setObjectName(QStringLiteral("edtExitCmds"));
  edtExitCmds->setLineWrapMode(QPlainTextEdit::NoWrap);
  exits->addWidget(edtExitCmds, 1);
  auto* exitFolder = new QFormLayout;
  edtCmdFldr = folderEdit(shtExitCmds, "edtCmdFldr");
  exitFolder->addRow(label(shtExitCmds, "lblCmdFldr", edtCmdFldr), edtCmdFldr);
  exits->addLayout(exitFolder);

  // Quick File.
  shtQikFile = page("shtQikFile");
  auto* qf = new QGridLayout(shtQikFile);
  clbIncDrivers = new QListWidget(shtQikFile);
  clbIncDrivers->setObjectName(QStringLiteral("clbIncDrivers"));
  clbIncDrivers->setFlow(QListView::LeftToRight);
  clbIncDrivers->setWrapping(true);
  clbIncDrivers->setMaximumHeight(60);
  btnAllDrivers = new QPushButton(shtQikFile);
  btnAllDrivers->setObjectName(QStringLiteral("btnAllDrivers"));
  lstbxExcDirs = new QListWidget(shtQikFile);
  lstbxExcDirs->setObjectName(QStringLiteral("lstbxExcDirs"));
  lstbxExcDirs->setSortingEnabled(true);
  lstbxExcDirs->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btnAddDir = new QPushButton(shtQikFile);
  btnAddDir->setObjectName(QStringLiteral("btnAddDir"));
  btnCopyDir = new QPushButton(shtQikFile);
  btnCopyDir->setObjectName(QStringLiteral("btnCopyDir"));
  btnDelDir = new QPushButton(shtQikFile);
  btnDelDir->setObjectName(QStringLiteral("btnDelDir"));
  edtPrvwAsText = new QLineEdit(shtQikFile);
  edtPrvwAsText->setObjectName(QStringLiteral("edtPrvwAsText"));
  edtMaxRstCnt = new QSpinBox(shtQikFile);
  edtMaxRstCnt->setObjectName(QStringLiteral("edtMaxRstCnt"));
  // The range also limits loading: a stored count above kMaxMaxRstCnt shows as that maximum.
  edtMaxRstCnt->setRange(1, kMaxMaxRstCnt);
  qf->addWidget(label(shtQikFile, "lblIncDrivers", clbIncDrivers), 0, 0);
  qf->addWidget(btnAllDrivers, 0, 1);
  qf->addWidget(clbIncDrivers, 1, 0, 1, 2);
  qf->addWidget(label(shtQikFile, "lblExcDirs", lstbxExcDirs), 2, 0);
  // The list spans rows 3 to 6 beside the three buttons in rows 3 to 5; row 6 is free to take up
  // spare height, and the next label starts at row 7.
  qf->addWidget(lstbxExcDirs, 3, 0, 4, 1);
  qf->addWidget(btnAddDir, 3, 1);
  qf->addWidget(btnCopyDir, 4, 1);
  qf->addWidget(btnDelDir, 5, 1);
  qf->addWidget(label(shtQikFile, "lblPrvwAsText", edtPrvwAsText), 7, 0, 1, 2);
  qf->addWidget(edtPrvwAsText, 8, 0, 1, 2);
  qf->addWidget(label(shtQikFile, "lblMaxRstCnt", edtMaxRstCnt), 9, 0);
  qf->addWidget(edtMaxRstCnt, 9, 1);

  // Open Commands.
  shtOpenCmds = page("shtOpenCmds");
  auto* opens = new QVBoxLayout(shtOpenCmds);
  auto* split = new QSplitter(Qt::Vertical, shtOpenCmds);
  edtOpenCmds = new QPlainTextEdit(split);
  edtOpenCmds->setObjectName(QStringLiteral("edtOpenCmds"));
  edtOpenCmds->setLineWrapMode(QPlainTextEdit::NoWrap);
  edtHint = new QPlainTextEdit(split);
  edtHint->setObjectName(QStringLiteral("edtHint"));
  edtHint->setReadOnly(true);
  edtHint->setLineWrapMode(QPlainTextEdit::NoWrap);
  opens->addWidget(split, 1);

  lblNeedReStart = new QLabel(this);
  lblNeedReStart->setObjectName(QStringLiteral("lblNeedReStart"));
  lblNeedReStart->setWordWrap(true);
  top->addWidget(lblNeedReStart);
  top->addLayout(qvButtons::NewOkCancelRow(this, btnOk, btnCancel));

  // Connects a signal to a method of this form so that exceptions end in the guard. The sender
  // comes in as a plain QObject, but connect needs the class that declares the signal, so that
  // class is taken from the signal's pointer type and the sender is cast to it. The sender must
  // really be of that class.
  const auto guarded = [this](QObject* ASender, auto ASignal, void (TAppOptForm::*AProc)()) {
    connect(static_cast<typename QtPrivate::FunctionPointer<decltype(ASignal)>::Object*>(ASender), ASignal, this,
            [this, AProc] { qvExcBoundary::RunGuarded([this, AProc] { (this->*AProc)(); }); });
  };
  guarded(btnOk, &QPushButton::clicked, &TAppOptForm::actOKExecute);
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  guarded(btnAllDrivers, &QPushButton::clicked, &TAppOptForm::btnAllDriversClick);
  guarded(btnAddDir, &QPushButton::clicked, &TAppOptForm::btnAddDirClick);
  guarded(btnCopyDir, &QPushButton::clicked, &TAppOptForm::btnCopyDirClick);
  guarded(btnDelDir, &QPushButton::clicked, &TAppOptForm::btnDelDirClick);
  connect(RVColorCombo1, &QPushButton::clicked, this, [this] {
    // A cancelled colour dialog returns an invalid colour, which leaves the current one as it is.
    const QColor c = QColorDialog::getColor(tlColorCodec::ToQColor(FBgColor), this);
    if (c.isValid()) SetBgColor(tlColorCodec::FromQColor(c));
  });
  // These signals fire for changes made by code as well as by the user. Filling the controls
  // therefore raises the flags, and the loading code has to lower them at its end.
  const auto genChanged = [this] { FGenCfgChange = true; };
  connect(cbbLang, &QComboBox::currentIndexChanged, this, genChanged);
  connect(cbbPosition, &QComboBox::currentIndexChanged, this, genChanged);
  connect(edtExitCmds, &QPlainTextEdit::textChanged, this, [this] { FExitCmdsChange = true; });
  connect(edtOpenCmds, &QPlainTextEdit::textChanged, this, [this] { FOpenCmdsChange = true; });
  const auto fibChanged = [this] { FFibCfgChange = true; };
  connect(clbIncDrivers, &QListWidget::itemChanged, this, fibChanged);
  connect(edtPrvwAsText, &QLineEdit::textChanged, this, fibChanged);
  connect(edtMaxRstCnt, &QSpinBox::valueChanged, this, fibChanged);
}

TAppOptForm::~TAppOptForm() = default;

void TAppOptForm::_Localize() {
  setWindowTitle(UIText(STR_Options));
  pgcOptions->setTabText(0, UIText(STR_AO_General));
  pgcOptions->setTabText(1, UIText(STR_AO_ExitCmds));
  pgcOptions->setTabText(2, UIText(STR_AO_QikFile));
  pgcOptions->setTabText(3, UIText(STR_AO_OpenCmds));
  // The result of findChild is used unchecked, so each name passed below must belong to a label
  // made in the constructor. Renaming one there without changing it here would dereference null.
  const auto setLabel = [this](const char* AName, int AText) {
    findChild<QLabel*>(QString::fromLatin1(AName))->setText(UIText(AText));
  };
  setLabel("lblLang", STR_AO_Language);
  setLabel("lblPosition", STR_AO_Position);
  setLabel("lblColore", STR_AO_BgColor);
  setLabel("lblBgImg", STR_AO_BgImgFolder);
  setLabel("lblCmdFldr", STR_AO_DefFolder);
  setLabel("lblIncDrivers", STR_AO_IncDrivers);
  setLabel("lblExcDirs", STR_AO_ExcDirs);
  setLabel("lblPrvwAsText", STR_AO_PrvwAsText);
  setLabel("lblMaxRstCnt", STR_AO_MaxRstCnt);
  btnAllDrivers->setText(UIText(STR_AO_AllDrives));
  btnDelDir->setText(UIText(STR_AO_Delete));
  btnAddDir->setText(UIText(STR_AO_Add).remove(u'&'));  // shown without its accelerator
  btnCopyDir->setText(UIText(STR_AO_Copy));
  lblNeedReStart->setText(UIText(STR_AO_NeedRestart));
  btnOk->setText(UIText(STR_OK));
  btnCancel->setText(UIText(STR_Cancel));
}

// The order counts: the combo boxes need their entries before _TransGenConfig can select one, and
// the size is fixed after the texts are set, as they determine it. The change flags are lowered
// once everything is filled, so that OK straight after opening writes nothing.
void TAppOptForm::FormCreate() {
  TSqlDatabase* comRes = gsvc.ComResDB();  // "FComResDB is nil!" without one
  _Localize();
  qvEhLib::BuildLangList(cbbLang, comRes);
  cbbPosition->addItem(UIText(STR_AO_Center), 1);
  cbbPosition->addItem(UIText(STR_AO_Tile), 2);
  cbbPosition->addItem(UIText(STR_AO_Stretch), 3);
  _TransGenConfig(true);
  _TransExitCmdsConfig(true);
  _TransFibConfig(true);
  _TransOpenCmdsConfig(true);
  FGenCfgChange = FExitCmdsChange = FFibCfgChange = FOpenCmdsChange = false;
  // Param2 carries the address of an int with the page to open, or null. Null, a negative index or
  // one past the last tab opens the first page.
  const int* pageIndex = static_cast<const int*>(Param2());
  pgcOptions->setCurrentIndex(pageIndex && *pageIndex >= 0 && *pageIndex < pgcOptions->count() ? *pageIndex : 0);
  adjustSize();
  setFixedSize(size());
}

void TAppOptForm::keyPressEvent(QKeyEvent* AEvent) {
  // Enter moves to the next control, except where a control takes Enter itself.
  QWidget* focus = focusWidget();  // the dialog's focus child, also while it is not active
  // Enter on the keypad carries KeypadModifier, so that bit is masked out before testing for no
  // modifiers. Enter with Shift or Ctrl goes on to the base class.
  if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) &&
      (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && focus && isAncestorOf(focus) &&
      !qvVCLUtils::TakesEnterItself(focus)) {
    qvVCLUtils::FocusNextInside(focus, this);
    // Returning here keeps the base class from handling the same key press again after the focus
    // has moved.
    return;
  }
  TQuorvForm::keyPressEvent(AEvent);
}

// ---------------------------------------------------------------------------
// Pages

void TAppOptForm::_TransGenConfig(bool ALoad) {
  TSqlDatabase* comRes = gsvc.ComResDB();
  TSqlDatabase& db = MainDB();
  if (ALoad) {
    cbbLang->SetValue(comRes->GetConfigValue(QLatin1String(tlComResDB::CurTransName)));
    // A stored text that is no number converts to 0, which matches none of the entries 1 to 3. It
    // then selects the first entry, as any other unknown position does.
    const int pos = cbbPosition->findData(db.GetConfigValue(kBgImgPos, QStringLiteral("1")).toInt());
    cbbPosition->setCurrentIndex(pos < 0 ? 0 : pos);
    bool ok = false;
    // Read as 64 bits so that the whole unsigned 32-bit range fits before the check. "16777215" is
    // accepted as 0xFFFFFF, while "-1", "4294967296" and "abc" fall back to the default colour.
    const qlonglong color = db.GetConfigValue(kBgColor, QString::number(kDefBgColor)).toLongLong(&ok);
    FBgColor = ok && color >= 0 && color <= 0xFFFFFFFFLL ? static_cast<TColor>(color) : kDefBgColor;
    _ShowColor();
    edtBgImg->setText(qvAppDir::ProgramFolder() + QStringLiteral("/BGImage"));
    FGenCfgChange = false;
    return;
  }
  if (!FGenCfgChange) return;
  // A stored language the list does not hold shows as no choice: it is kept, not wiped,
  // unless the user picked one.
  if (!cbbLang->Value().IsNull()) comRes->SetConfigValue(QLatin1String(tlComResDB::CurTransName), cbbLang->Value());
  db.SetConfigValue(kBgImgPos, cbbPosition->currentData().toInt());
  db.SetConfigValue(kBgColor, static_cast<std::int64_t>(FBgColor));
  FGenCfgChange = false;
}

void TAppOptForm::_TransExitCmdsConfig(bool ALoad) {
  TSqlDatabase& db = MainDB();
  if (ALoad) {
    // Setting the text fires textChanged and raises the flag, which is why the flag is lowered
    // after it and not before.
    edtExitCmds->setPlainText(db.GetConfigValue(kPostExitCmds));
    const QString folder = TTLFileTypeHelper::DefaultFolder(kfExitCmd);
    // The folder is created on loading, so the path shown beside the memo can be opened even if no
    // command file was ever put there.
    QDir().mkpath(folder);
    edtCmdFldr->setText(folder);
    FExitCmdsChange = false;
    return;
  }
  if (!FExitCmdsChange) return;
  // Blank lines are dropped from the stored text while the memo keeps them.
  db.SetConfigValue(kPostExitCmds, PackedLines(edtExitCmds));
  FExitCmdsChange = false;
}

// Loads or stores the Quick File page. The two Ax methods of gNotebaseBM serve both directions:
// called with an Empty variant they are used to read the setting, called with a text to write it.
// That is why both directions need gNotebaseBM and check it first.
void TAppOptForm::_TransFibConfig(bool ALoad) {
  TSqlDatabase& db = MainDB();
  qvExc::Verify(gNotebaseBM != nullptr, QStringLiteral("FMainDB is nil!"));
  if (ALoad) {
    // Adding items and setting their data would each fire itemChanged; the list's signals stay
    // blocked until the end of the load.
    const QSignalBlocker block(clbIncDrivers);
    clbIncDrivers->clear();
    const QString included = gNotebaseBM->AxIncDrivers(TVariant()).toUpper();
    for (const TVolumeInfo& v : JournalVolumes()) {
      // The user reads a volume by its mount path; the letter slot stays inside.
      auto* item = new QListWidgetItem(v.MountPath, clbIncDrivers);
      // The save branch collects this letter, not the path shown. It is in upper case to match the
      // text compared below.
      item->setData(Qt::UserRole, QString(v.Letter.toUpper()));
      item->setToolTip(v.Label == v.MountPath ? v.Device : v.Label);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // The setting is a run of letters: with "CD" the volumes C and D are checked and E is not.
      // An empty setting means that no choice is stored, and then each listed volume is checked.
      item->setCheckState(included.isEmpty() || included.contains(v.Letter.toUpper()) ? Qt::Checked
                                                                                      : Qt::Unchecked);
    }
    lstbxExcDirs->clear();
    const QString excluded = gNotebaseBM->AxExcFolders(TVariant());
    // Both line endings are accepted on reading; the save branch below joins with a plain line
    // feed.
    for (const QString& line : QString(excluded).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n'))
      if (!line.trimmed().isEmpty()) lstbxExcDirs->addItem(line.trimmed());
    edtPrvwAsText->setText(db.GetConfigValue(kPrvwAsText));
    bool ok = false;
    // A count that is missing, not a number, zero or negative becomes kDefMaxRstCnt: "0" and "abc"
    // both do, while " 50 " is trimmed and read as 50.
    const int cap = db.GetConfigValue(kMaxRstCnt, QString::number(kDefMaxRstCnt)).trimmed().toInt(&ok);
    edtMaxRstCnt->setValue(ok && cap > 0 ? cap : kDefMaxRstCnt);
    FFibCfgChange = false;
    return;
  }
  if (!FFibCfgChange) return;
  QString letters;
  for (int i = 0; i < clbIncDrivers->count(); ++i)
    if (clbIncDrivers->item(i)->checkState() == Qt::Checked) letters += clbIncDrivers->item(i)->data(Qt::UserRole).toString();
  // The drive letters and the list synchronised from them are changed within one ExecInSafeTx
  // call. SyncFibList comes second so that it runs with the new letters in place.
  db.ExecInSafeTx([&] {
    gNotebaseBM->AxIncDrivers(TVariant(letters));
    gNotebaseBM->SyncFibList();
  });
  QStringList folders;
  for (int i = 0; i < lstbxExcDirs->count(); ++i) folders << lstbxExcDirs->item(i)->text();
  // PruneNested relies on this order: a parent path is a prefix of its subfolders and so sorts
  // before them. The list box has its own sort order, so the folders are sorted again here by
  // plain case-sensitive comparison.
  folders.sort(Qt::CaseSensitive);
  gNotebaseBM->AxExcFolders(TVariant(PruneNested(folders).join(u'\n')));
  db.SetConfigValue(kPrvwAsText, edtPrvwAsText->text());
  db.SetConfigValue(kMaxRstCnt, edtMaxRstCnt->value());
  // Sent after the settings have been written, so a receiver that reads them again on this message
  // gets the new values.
  for (const char* target : {"MainBgEng", "MainForm", "QuickFileESFrame"})
    qvGenMsg::TryDeliverMsg(QString::fromLatin1(target), AM_FibCfgChanged, 0, 0, true);
  // Lowered last: if a step above throws, the flag stays up and the next OK stores the page again.
  FFibCfgChange = false;
}

void TAppOptForm::_TransOpenCmdsConfig(bool ALoad) {
  TSqlDatabase& db = MainDB();
  if (ALoad) {
    edtOpenCmds->setPlainText(db.GetConfigValue(kFileOpenCmds));
    edtHint->setPlainText(OpenCmdsHint().join(u'\n'));
    FOpenCmdsChange = false;
    return;
  }
  if (!FOpenCmdsChange) return;
  db.SetConfigValue(kFileOpenCmds, PackedLines(edtOpenCmds));
  FOpenCmdsChange = false;
}

QStringList TAppOptForm::OpenCmdsHint() {
  // Each placeholder goes through the same FillCmdText that is given a template and a file, so the
  // hint shows real results for the example path and cannot drift from that method.
  const auto fill = [](const QString& ATemplate) { return TUtilBM::FillCmdText(ATemplate, kHintExample, true); };
  // The "%1=" labels below are joined with plus and not passed to arg, so their percent signs stay
  // visible. The file name line is the exception: there arg fills both places in one pass.
  return {UIText(STR_AO_Hint) + QStringLiteral(": "),
          QStringLiteral("--- 1 ---"),
          QStringLiteral("%1=%2  ---->>").arg(UIText(STR_AO_FileName), kHintExample),
          QStringLiteral("  %1=") + fill(QStringLiteral("%1")),
          QStringLiteral("  %2=") + fill(QStringLiteral("%2")),
          QStringLiteral("  %3=") + fill(QStringLiteral("%3")),
          QStringLiteral("  %4=") + fill(QStringLiteral("%4")),
          QStringLiteral("  %5=") + fill(QStringLiteral("%5")),
          QStringLiteral("  "),
          QStringLiteral("--- 2 ---"),
          QStringLiteral("  %HOME%=") + fill(QStringLiteral("%HOME%")),
          QStringLiteral("  %USER%=") + fill(QStringLiteral("%USER%")),
          QStringLiteral("  ...")};
}

// The pages are stored one after another, not as a single transaction. If one throws, done is not
// reached and the dialog stays open; the pages stored before it have lowered their flags, so a
// second OK skips them and resumes at the one that failed.
void TAppOptForm::actOKExecute() {
  _TransGenConfig(false);
  _TransExitCmdsConfig(false);
  _TransFibConfig(false);
  _TransOpenCmdsConfig(false);
  done(mrOk);
}

// ---------------------------------------------------------------------------
// Controls

void TAppOptForm::SetBgColor(TColor AColor) {
  // Picking the colour already in use must not mark the page as changed.
  if (AColor == FBgColor) return;
  FBgColor = AColor;
  FGenCfgChange = true;
  _ShowColor();
}

// Shows the colour both ways, as the button's face and as text: white reads "#FFFFFF". The flag is
// not touched, so loading can call this too.
void TAppOptForm::_ShowColor() {
  const QColor c = tlColorCodec::ToQColor(FBgColor);
  RVColorCombo1->setText(c.name().toUpper());
  QPalette p = RVColorCombo1->palette();
  p.setColor(QPalette::Button, c);
  RVColorCombo1->setPalette(p);
}

void TAppOptForm::btnAllDriversClick() {
  // Each item that really changes fires itemChanged, which raises FFibCfgChange; no flag needs
  // setting here.
  for (int i = 0; i < clbIncDrivers->count(); ++i) clbIncDrivers->item(i)->setCheckState(Qt::Checked);
}

void TAppOptForm::btnAddDirClick() {
  QListWidgetItem* cur = lstbxExcDirs->currentItem();
  QString folder;
  // The current item can be unselected, for instance after a Ctrl click on it. Its path is the
  // starting folder just when it is selected too; otherwise the dialog gets an empty text.
  if (!TCU::SelectFolder(folder, cur && cur->isSelected() ? cur->text() : QString())) return;
  AddExcludedFolder(folder);
}

// Takes a folder into the exclusion list, or warns, returns false and leaves list and flag alone.
// The path must be absolute, must not be a volume's root and must exist as a folder.
bool TAppOptForm::AddExcludedFolder(const QString& AFolder) {
  if (!QDir::isAbsolutePath(AFolder)) {
    qvExc::ShowWarningMsg(UIText(STR_AO_AbsPath));
    return false;
  }
  // Cleaning drops a trailing slash and resolves dots, so "/data/x/../docs/" becomes "/data/docs".
  // The root comparison below and IsSameOrInside both compare texts and need this form.
  const QString folder = QDir::cleanPath(AFolder);
  // The root and a volume's own root would exclude the whole volume.
  bool root = folder == QStringLiteral("/");
  // Looks at all volumes the provider lists, not just those shown for the file index. Mount paths
  // are cleaned as well, so both sides have the same form.
  for (const TVolumeInfo& v : qvVolume::Provider().Volumes()) root = root || folder == QDir::cleanPath(v.MountPath);
  if (root) {
    qvExc::ShowWarningMsg(UIText(STR_AO_RootDir));
    return false;
  }
  if (!QFileInfo(folder).isDir()) {
    qvExc::ShowWarningMsg(UIText(STR_FileNotExists), {folder});
    return false;
  }
  // A folder already listed, or lying inside a listed one, is accepted here; PruneNested drops it
  // on saving. The flag is set by hand because no signal of this list is connected to it.
  lstbxExcDirs->addItem(folder);
  FFibCfgChange = true;
  return true;
}

void TAppOptForm::btnCopyDirClick() {
  QListWidgetItem* cur = lstbxExcDirs->currentItem();
  // Must come before the next line, which dereferences cur.
  qvExc::VerifyBeep(cur != nullptr);
  QApplication::clipboard()->setText(cur->text());
}

void TAppOptForm::btnDelDirClick() {
  qvExc::VerifyBeep(lstbxExcDirs->currentItem() != nullptr);
  const QList<QListWidgetItem*> selected = lstbxExcDirs->selectedItems();
  // Deleting a QListWidgetItem also takes it out of its list. The loop runs over the separate list
  // that selectedItems returned, so the removals do not disturb it.
  for (QListWidgetItem* item : selected) delete item;
  // A current item with nothing selected passes the check above but deletes nothing, and the page
  // then stays unchanged.
  if (!selected.isEmpty()) FFibCfgChange = true;
}

void TAppOptForm::OpenFolder(const QString& AFolder) {
  qvExc::VerifyBeep(!AFolder.isEmpty());
  // Created first, since a default folder may not exist until it is first used. A failure to
  // create it surfaces in the OpenFile call below.
  QDir().mkpath(AFolder);
  IDesktopServices& d = qvDesktopSvc::Desktop();
  if (!d.OpenFile(AFolder)) throw EqvException(d.LastError().Text);
}

// Drops each folder that equals or lies below another one, as excluding the parent covers it. The
// input must be sorted so that parents come first: "/a", "/a-b", "/a/b" gives "/a" and "/a-b". A
// subfolder placed before its parent would be kept.
QStringList TAppOptForm::PruneNested(const QStringList& ASortedFolders) {
  // Compared with every folder kept so far, not only the one sorted just before: "/a-b"
  // sorts between "/a" and "/a/b".
  QStringList kept;
  for (const QString& f : ASortedFolders) {
    const bool inside = std::any_of(kept.cbegin(), kept.cend(),
                                    [&f](const QString& AParent) { return IsSameOrInside(f, AParent); });
    if (!inside) kept << f;
  }
  return kept;
}

// ---------------------------------------------------------------------------

namespace tlAppOptFm {

int ShowAppOptForm(int APageIndex) {
  // The form receives an address, so the index needs a variable that lives until the modal call
  // returns.
  int page = APageIndex;
  return TQuorvForm::FormDoModal<TAppOptForm>(QApplication::activeWindow(), &page);
}

namespace {
class TAppOptions final : public IAppOptions {
 public:
  // The qualified name is needed: unqualified, it would find this method itself and recurse
  // without end.
  void ShowAppOptForm(int APageIndex) override { tlAppOptFm::ShowAppOptForm(APageIndex); }
};
}  // namespace

void RegisterOptions() {
  // Static, because its address is handed out and must stay valid after this function returns.
  // Calling again passes the same object.
  static TAppOptions options;
  tlAdminIntf::SetAppOptions(&options);
}

}  // namespace tlAppOptFm
