/*
 * Builds and runs the dialog that asks for the files of a docbase to be created or registered. The
 * constructor makes the widgets without captions; FormCreate then reads the mode from FormRec(),
 * picks the page and fills in the texts. One destination group serves all three pages and moves to
 * whichever is current. Accepting a full package or a backup proposes a destination if none is
 * entered, and the destination in turn determines the external storage folder shown. OK checks the
 * input, writes the answer back to FormRec() and only then ends the dialog.
 */
#include "tlSaveDBFm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlFileHelper.h"
#include "tlNotebaseBM.h"
#include "ui/qvButtons.h"
#include "ui/qvEhLib.h"

namespace {

using qvMls::UIText;

// Name of the dynamic property in which each combo carries its file type tags, separated by
// semicolons. The first tag decides the label, the default folder and the files listed.
const char* const kFileFlags = "FileFlags";

QStringList TagsOf(const QComboBox* ACombo) {
  return ACombo->property(kFileFlags).toString().split(u';', Qt::SkipEmptyParts);
}

TTLFileType FirstKindOf(const QComboBox* ACombo) {
  const QStringList tags = TagsOf(ACombo);
  return tags.isEmpty() ? kfUnknown : TTLFileTypeHelper::ValueOf(tags.first());
}

// Replaces the list and keeps the text typed or chosen so far.
void SetFileList(QComboBox* ACombo, const QStringList& AFiles) {
  // Must be read before clear(), which empties the edit field too.
  const QString text = ACombo->currentText();
  // Keeps the refill from running the text handler of cbxDest on passing values. The text ends as
  // it began, so the folder derived from it still fits.
  const QSignalBlocker block(ACombo);
  ACombo->clear();
  ACombo->addItems(AFiles);
  ACombo->setEditText(text);
}

}  // namespace

TSaveDBForm::TSaveDBForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("SaveDBForm"));
  auto* top = new QVBoxLayout(this);
  pgcSrc = new QTabWidget(this);
  pgcSrc->setObjectName(QStringLiteral("pgcSrc"));
  top->addWidget(pgcSrc, 1);
  auto page = [this](const char* AName) {
    auto* p = new QWidget(pgcSrc);
    p->setObjectName(QString::fromLatin1(AName));
    new QVBoxLayout(p);
    pgcSrc->addTab(p, QString());
    return p;
  };
  // The order of these calls sets the tab indexes, which must agree with spZkp, spZkb and spKbk,
  // used as indexes in the rest of the form.
  shtZkp = page("shtZkp");
  shtZkb = page("shtZkb");
  shtKbk = page("shtKbk");

  auto group = [](QWidget* APage, const char* AName) {
    auto* g = new QGroupBox(APage);
    g->setObjectName(QString::fromLatin1(AName));
    new QFormLayout(g);
    APage->layout()->addWidget(g);
    return g;
  };
  grpZkpSrc = group(shtZkp, "grpZkpSrc");
  cbxFullPkg = NewFileCombo(grpZkpSrc, "cbxFullPkg", QStringLiteral("ZKP"));
  cbxIncrPkg = NewFileCombo(grpZkpSrc, "cbxIncrPkg", QStringLiteral("KPP"));
  grpKbkSrc = group(shtKbk, "grpKbkSrc");
  cbxBackup = NewFileCombo(grpKbkSrc, "cbxBackup", QStringLiteral("KBK"));
  // The first page is only the starting place; pgcSrcChange moves the group from page to page.
  grpDest = group(shtZkp, "grpDest");
  cbxDest = NewFileCombo(grpDest, "cbxDest", QStringLiteral("ZKB"));
  edtExtStg = new QLineEdit(grpDest);
  edtExtStg->setObjectName(QStringLiteral("edtExtStg"));
  edtExtStg->setReadOnly(true);
  auto* extLabel = new QLabel(grpDest);
  extLabel->setObjectName(QStringLiteral("lbledtExtStg"));
  static_cast<QFormLayout*>(grpDest->layout())->addRow(extLabel, edtExtStg);
  chkReadOnly = new QCheckBox(grpDest);
  chkReadOnly->setObjectName(QStringLiteral("chkReadOnly"));
  static_cast<QFormLayout*>(grpDest->layout())->addRow(chkReadOnly);
  for (QWidget* p : {shtZkp, shtZkb, shtKbk}) static_cast<QVBoxLayout*>(p->layout())->addStretch(1);

  top->addLayout(qvButtons::NewOkCancelRow(this, btnOk, btnCancel));
  setMinimumWidth(520);

  // The handlers raise exceptions on bad input, and these must not travel through Qt's signal
  // dispatch, so each one runs inside the guard.
  connect(btnOk, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnOkClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnCancelClick(); }); });
  connect(pgcSrc, &QTabWidget::currentChanged, this,
          [this] { qvExcBoundary::RunGuarded([this] { pgcSrcChange(); }); });
  connect(cbxDest, &QComboBox::currentTextChanged, this, [this] { _SetExtStgFolder(); });
}

TSaveDBForm::~TSaveDBForm() = default;

// AParent must already have a QFormLayout, since the cast below is unchecked. The label is named
// "lbl" plus the combo's name, which is how LabelOf finds it again.
QComboBox* TSaveDBForm::NewFileCombo(QWidget* AParent, const char* AName, const QString& AFileFlags) {
  auto* c = new QComboBox(AParent);
  c->setObjectName(QString::fromLatin1(AName));
  c->setEditable(true);
  // Otherwise Enter in the edit field would add the typed text to the list.
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setProperty(kFileFlags, AFileFlags);
  QAction* pick = c->lineEdit()->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  pick->setObjectName(QStringLiteral("act") + c->objectName() + QStringLiteral("Pick"));
  connect(pick, &QAction::triggered, this, [this, c] { qvExcBoundary::RunGuarded([this, c] { PickFile(c); }); });
  // Choosing from the list and finishing an edit both lead here, so ComboAccepted can run more
  // than once for the same text. A destination already filled in is not replaced by that.
  auto accepted = [this, c] { qvExcBoundary::RunGuarded([this, c] { ComboAccepted(c); }); };
  connect(c, &QComboBox::activated, this, accepted);
  connect(c->lineEdit(), &QLineEdit::editingFinished, this, accepted);
  auto* label = new QLabel(AParent);
  label->setObjectName(QStringLiteral("lbl") + c->objectName());
  label->setBuddy(c);
  static_cast<QFormLayout*>(AParent->layout())->addRow(label, c);
  return c;
}

QLabel* TSaveDBForm::LabelOf(QComboBox* ACombo) const {
  return findChild<QLabel*>(QStringLiteral("lbl") + ACombo->objectName());
}

void TSaveDBForm::_Localize() {
  pgcSrc->setTabText(spZkp, UIText(STR_SDB_PageZkp));
  pgcSrc->setTabText(spZkb, UIText(STR_SDB_PageZkb));
  pgcSrc->setTabText(spKbk, UIText(STR_SDB_PageKbk));
  grpZkpSrc->setTitle(UIText(STR_SDB_Source));
  grpKbkSrc->setTitle(UIText(STR_SDB_Source));
  grpDest->setTitle(UIText(STR_SDB_Destination));
  findChild<QLabel*>(QStringLiteral("lbledtExtStg"))->setText(UIText(STR_SDB_ExtStg));
  chkReadOnly->setText(UIText(STR_SDB_RegReadOnly));
  btnOk->setText(UIText(STR_OK));
  btnCancel->setText(UIText(STR_Cancel));
  for (QComboBox* c : {cbxFullPkg, cbxIncrPkg, cbxBackup, cbxDest}) {
    LabelOf(c)->setText(TTLFileTypeHelper::Caption(FirstKindOf(c)));
    for (QAction* a : c->lineEdit()->actions()) a->setToolTip(UIText(STR_SDB_PickFile));
  }
}

void TSaveDBForm::FormCreate() {
  TSaveDBFormRec& rec = FormRec();
  // Any mode other than smNewZKB is a registration.
  FRegister = rec.SaveMode != smNewZKB;
  for (QWidget* w : std::initializer_list<QWidget*>{grpZkpSrc, grpKbkSrc, chkReadOnly}) w->setVisible(FRegister);
  if (FRegister) {
    setWindowTitle(UIText(STR_SDB_RegisterKenbase));
    // Relies on the registration modes standing in page order, each one above its page's index. A
    // mode outside that range opens the first page.
    const int first = rec.SaveMode >= smRegFrZKP && rec.SaveMode <= smRegFrKBK ? rec.SaveMode - 1 : spZkp;
    // With the signal blocked, the page is set up once, by the explicit pgcSrcChange call further
    // down, after the destination list and captions are ready.
    const QSignalBlocker block(pgcSrc);
    pgcSrc->setCurrentIndex(first);
  } else {
    setWindowTitle(UIText(STR_SDB_CreateKenbase));
    // Only the destination is asked for: no pages to choose from.
    pgcSrc->tabBar()->hide();
    const QSignalBlocker block(pgcSrc);
    pgcSrc->setCurrentIndex(spZkb);
  }
  cbxDest->addItem(TNotebaseBM::DefDocbaseName(false));
  // The first item added to an empty combo becomes its current text. It is cleared again because
  // _SetDestZkbFile proposes a name only while the field is empty; the default stays available in
  // the list.
  cbxDest->setEditText(QString());
  _Localize();
  pgcSrcChange();
  adjustSize();
  if (!FRegister) cbxDest->setFocus();
}

void TSaveDBForm::pgcSrcChange() {
  QWidget* page = pgcSrc->currentWidget();
  auto* lay = static_cast<QVBoxLayout*>(page->layout());
  // Above the page's closing stretch.
  lay->insertWidget(lay->count() - 1, grpDest);
  // A change of parent hides a widget, so the group has to be shown again on its new page.
  grpDest->show();
  if (!FRegister) {
    SetFileList(cbxDest, {TNotebaseBM::DefDocbaseName(false)});
    return;
  }
  QComboBox* source = nullptr;
  switch (pgcSrc->currentIndex()) {
    case spZkp:
      source = cbxFullPkg;
      break;
    case spZkb:
      // On this page the destination combo names the existing docbase itself, so it receives the
      // list of files found.
      source = cbxDest;
      break;
    case spKbk:
      source = cbxBackup;
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TSaveDBForm.pgcSrcChange"));
  }
  const TTLFileType kind = FirstKindOf(source);
  QStringList files;
  // The kind's tag becomes the search pattern: ZKP gives "*.zkp".
  TCU::AddFileList(files, TTLFileTypeHelper::DefaultFolder(kind),
                   QStringLiteral("*.") + TTLFileTypeHelper::Tag(kind).toLower(), INT_MAX);
  // Plain QString order goes by character code, so "B.zkp" comes before "a.zkp".
  std::sort(files.begin(), files.end());
  SetFileList(source, files);
}

void TSaveDBForm::PickFile(QComboBox* ACombo) {
  QStringList filters;
  // One filter for each tag, joined with ";;", the separator Qt uses between file dialog filters.
  for (const QString& tag : TagsOf(ACombo)) filters << TTLFileTypeHelper::Filter(TTLFileTypeHelper::ValueOf(tag));
  QString file;
  if (!qvDesktopSvc::Desktop().SelectFile(file, filters.join(QStringLiteral(";;")),
                                          TTLFileTypeHelper::DefaultFolder(FirstKindOf(ACombo)), QString()))
    return;
  ACombo->setEditText(QDir::toNativeSeparators(file));
  // Setting the text from code emits neither activated nor editingFinished, so the follow-up has
  // to be called here.
  ComboAccepted(ACombo);
}

void TSaveDBForm::ComboAccepted(QComboBox* ACombo) {
  if (ACombo == cbxFullPkg) {
    // The increment list depends on the chosen full package and is therefore renewed with it.
    // Accepting an entry in cbxIncrPkg itself has no follow-up.
    TDBMaintBM::AddIncrPkgs(cbxFullPkg, cbxIncrPkg);
    _SetDestZkbFile(cbxFullPkg);
  } else if (ACombo == cbxBackup) {
    _SetDestZkbFile(cbxBackup);
  } else if (ACombo == cbxDest) {
    _SetExtStgFolder();
  }
}

void TSaveDBForm::_SetExtStgFolder() {
  const QString dest = cbxDest->currentText().trimmed();
  if (dest.isEmpty()) {
    edtExtStg->clear();
    return;
  }
  const QFileInfo fi(dest);
  // Only the last suffix is dropped: for "D:/data/a.b.zkb" the result is "D:/data/a.b" plus the
  // external storage extension. An empty destination clears the field instead.
  edtExtStg->setText(QDir(fi.path()).filePath(fi.completeBaseName() + TTLFileTypeHelper::Ext(kfExtStg)));
}

void TSaveDBForm::_SetDestZkbFile(QComboBox* ASource) {
  const QString src = ASource->currentText().trimmed();
  // A destination the user has already entered is kept, and in that case the source name is not
  // parsed at all.
  if (!cbxDest->currentText().trimmed().isEmpty() || src.isEmpty()) return;
  QString base;
  int ver = 0;
  int baseVer = 0;
  const TTLFileType kind = TTLFileTypeHelper::ParseFileName(src, base, ver, baseVer);
  // Only a docbase, a backup or a full package yields a base name here; any other kind, an
  // increment package included, is refused with a message. The parsed versions are not used.
  qvExc::Verify(kind == kfKenBase || kind == kfKBackup || kind == kfKFullPkg, UIText(STR_FileFormatUnknown), {src});
  cbxDest->setEditText(TTLFileTypeHelper::DefaultFullName(kfKenBase, base));
  _SetExtStgFolder();
}

QString TSaveDBForm::_CheckNewDest() {
  qvEhLib::VerifyNotNull(cbxDest);
  // The normalised name goes back into the field, so the checks that follow, and the user, see
  // exactly the name that will be returned. The empty check has to come first, on what was really
  // entered.
  cbxDest->setEditText(TNotebaseBM::NormQvFilename(cbxDest->currentText().trimmed(), kfKenBase));
  // The same path rule on every page.
  qvEhLib::VerifyFileName(cbxDest, true, false);
  const QString dest = cbxDest->currentText();
  // A name the file system cannot hold, with the work files made beside it, is the
  // user's to change, not a failure of the program.
  qvEhLib::VerifyNameFits(cbxDest, dest, tlDBPacker::TempBesideSuffixLen);
  // A new docbase must not take the name of an existing file, so the user is asked for another
  // one.
  qvEhLib::VerifyInput(cbxDest, !QFileInfo::exists(dest), UIText(STR_FileExistsInputAgain), {dest});
  return dest;
}

void TSaveDBForm::btnOkClick() {
  // The answer is gathered in a local record. A failed check leaves by exception before FormRec()
  // is touched, and the dialog stays open for correction.
  TSaveDBFormRec out;
  // The check box is hidden when creating, so its state counts only for a registration.
  out.RegAsReadOnly = FRegister && chkReadOnly->isChecked();
  if (!FRegister) {
    out.SaveMode = smNewZKB;
    out.DBFileName = _CheckNewDest();
  } else {
    switch (pgcSrc->currentIndex()) {
      case spZkp:
        qvEhLib::VerifyFileName(cbxFullPkg, true, true);
        qvEhLib::VerifyFileName(cbxIncrPkg, false, true);
        out.SaveMode = smRegFrZKP;
        out.SrcFullPkg = cbxFullPkg->currentText().trimmed();
        out.SrcIncrPkg = cbxIncrPkg->currentText().trimmed();
        out.DBFileName = _CheckNewDest();
        break;
      case spZkb:
        qvEhLib::VerifyFileName(cbxDest, true, true);
        out.SaveMode = smRegFrZKB;
        // An existing docbase is registered where it lies. _CheckNewDest would be wrong here,
        // because it refuses a file that exists.
        out.DBFileName = cbxDest->currentText().trimmed();
        cbxDest->setEditText(out.DBFileName);
        break;
      case spKbk:
        qvEhLib::VerifyFileName(cbxBackup, true, true);
        out.SaveMode = smRegFrKBK;
        // The backup travels in the same field as a full package; SaveMode tells the two apart.
        out.SrcFullPkg = cbxBackup->currentText().trimmed();
        out.DBFileName = _CheckNewDest();
        break;
      default:
        qvExc::RaiseUnhandled(QStringLiteral("TSaveDBForm.btnOkClick"));
    }
  }
  // Replaces the whole record, incoming values included, before done() ends the dialog and the
  // caller can read it.
  FormRec() = out;
  done(mrOk);
}

// FormRec() is not written on this path, so the caller finds its record as it was passed in.
void TSaveDBForm::btnCancelClick() { done(mrCancel); }
