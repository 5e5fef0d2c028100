/*
 * A sheet for translating user-interface texts: it loads the texts of one source and target
 * language pair into an in-memory table, lets the user edit the target wording, and writes the
 * changed rows back to the resource database. Choosing a target language drives the flow: the old
 * pair is saved, the new list and the author details are loaded, and a timer then fills a second
 * table with similar texts for the current row. Posted edits are stamped with a save generation,
 * which is how saving, refusing and discarding tell pending rows from stored ones. Grids and table
 * cursors follow each other through observers, and the actions are re-enabled from the shared
 * state after each change. Texts and author details can also be exported to a file, and texts
 * imported from one of the same language.
 */
#include "tlUITextESFrm.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvDbComm.h"
#include "db/qvMemTableEh.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLiteDataDriverEh.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlDocbaseMgmtESFrm.h"
#include "tlFileHelper.h"
#include "tlKenNodeX.h"
#include "tlNotebaseBM.h"
#include "tlSqlRepo.h"
#include "tlToolSheetFrm.h"
#include "tlUITextFile.h"
#include "tlUITextStore.h"
#include "ui/qvEhLib.h"

using qvMls::UIText;

namespace {

// Field names shared by the two tables, the memo bindings, the captions and the filter row. The
// list's driver matches them by name, so a change here has to agree with the columns that
// SQL_UITEXT returns.
const QString kTmId = QStringLiteral("FN_TMID");
const QString kFullName = QStringLiteral("FC_FULLNAME");
const QString kRefName = QStringLiteral("FC_REFNAME");
const QString kRemark = QStringLiteral("FC_REMARK");
const QString kEnText = QStringLiteral("FC_ENTEXT");
const QString kFrText = QStringLiteral("FC_FRTEXT");
const QString kToText = QStringLiteral("FC_TOTEXT");
// Holds the save generation of a row, not a yes/no flag: a row is pending while its value is
// greater than FSavedModif.
const QString kModified = QStringLiteral("FN_MODIFIED");
const QString kFtLen = QStringLiteral("FN_FTLEN");
const QString kRatio = QStringLiteral("FF_SIMARATIO");

// The detail pages in tab order.
enum TTextPage : int { tpSource = 0, tpTarget = 1, tpEnglish = 2, tpRemark = 3 };

// Null and empty both become an empty string, so callers can compare and trim without testing the
// variant first.
QString TextOf(const TVariant& AValue) { return AValue.IsNullOrEmpty() ? QString() : AValue.AsString(); }

// Text fields, then integer fields, of a table's structure.
void MakeFields(TMemTableEh& ATable, std::initializer_list<QString> ATexts,
                std::initializer_list<QString> AInts) {
  TMTDataStructEhHelper st(ATable.DataStruct());
  for (const QString& f : ATexts) st.CreateTextField(f, fdtWideStringEh, 512);
  for (const QString& f : AInts) st.CreateIntField(f, false);
}

// The grid's current row follows its table's cursor (without moving the cursor again).
void ShowCursorRow(TDBGridEh* AGrid, const TMemTableEh& ATable) {
  const int row = ATable.Active() ? ATable.CursorRow() : -1;
  // Without the block, setting the current index would emit currentRowChanged, and the handler
  // installed in _CreateTables would answer by moving the table's cursor.
  const QSignalBlocker block(AGrid->selectionModel());
  // Covers a closed table (row -1) as well as a cursor beyond the rows the model currently has.
  // Otherwise the current column is kept; with no current index the column is -1, and max turns
  // that into 0.
  if (row < 0 || row >= AGrid->model()->rowCount())
    AGrid->selectionModel()->clearCurrentIndex();
  else if (AGrid->currentIndex().row() != row)
    AGrid->setCurrentIndex(AGrid->model()->index(row, std::max(AGrid->currentIndex().column(), 0)));
}

// The names of refused texts, one a line, for a message.
QString NameLines(const QStringList& ANames) { return ANames.join(QStringLiteral("\r\n")); }

}  // namespace

// ---------------------------------------------------------------------------
// The sheet's observer of a list: editing, scrolling and content changes.

class TUITextESFrame::TListLink final : public TDataLinkEh {
 public:
  TListLink(TMemTableEh& ATable, std::function<void()> AScrolled, std::function<void()> AChanged)
      : FScrolled(std::move(AScrolled)), FChanged(std::move(AChanged)) {
    // Attached in the body, after both functions have been stored, so a notification raised by
    // attaching would already find them callable.
    SetDataSet(&ATable);
  }
  // Detaching here, while FScrolled and FChanged still exist, keeps a late notification from
  // reaching destroyed functions.
  ~TListLink() override { SetDataSet(nullptr); }
  // Opening, closing, edit state and content changes share one function; only cursor movement is
  // reported separately, because it alone has to reload the similar texts.
  void ActiveChanged() override { FChanged(); }
  void EditingChanged() override { FChanged(); }
  void DataSetScrolled() override { FScrolled(); }
  void DataSetChanged() override { FChanged(); }

 private:
  std::function<void()> FScrolled;
  std::function<void()> FChanged;
};

// ---------------------------------------------------------------------------
// Construction

TUITextESFrame::TUITextESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntUITranslate;
  setObjectName(QStringLiteral("UITextESFrame"));
  datUIText.Name = QStringLiteral("datUIText");
  dstSimaText.Name = QStringLiteral("dstSimaText");
  TSqlDatabase* comRes = gsvc.ComResDB(true);  // "FComResDB is nil!"
  // The order matters: the tool bar and buttons take the actions, the tables are bound to the
  // controls, and _Localize puts captions on both the controls and the table fields, so it needs
  // them to exist.
  _CreateActions();
  _CreateControls();
  _CreateTables();
  _Localize();
  qvEhLib::BuildLangList(cbbFromLang, comRes);
  qvEhLib::BuildLangList(cbbToLang, comRes);
  // No language is preselected.
  cbbFromLang->SetValue(TVariant::Null());
  cbbToLang->SetValue(TVariant::Null());

  // The timer only polls. The stop test stands outside the guarded call, so it is still reached
  // after an error in IdleHandler has been dealt with; the timer keeps running while
  // FNeedLoadSimaText is not zero, and NeedLoadSimaText starts it again.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    if (FNeedLoadSimaText == 0) FIdleTimer.stop();
  });
  _UpdateActions();
}

// Takes the sheet apart in dependency order. The tables are members and the controls are child
// widgets, which Qt deletes only in the QWidget base destructor, after the members are gone; a
// control still attached then would refer to a destroyed table.
TUITextESFrame::~TUITextESFrame() {
  FIdleTimer.stop();
  // The observers among the children let go of the tables before the tables go.
  for (TTextPages* pages : {&FTextPages, &FSimaPages})
    for (QPlainTextEdit* e : {pages->SrcText, pages->ToText, pages->EnText, pages->Remark})
      if (TqvFieldBinding* b = TqvFieldBinding::Of(e)) b->SetTable(nullptr);
  grdUIText->SetDataSet(nullptr);
  grdSimaText->SetDataSet(nullptr);
  FTextLink.reset();
  FSimaLink.reset();
}

// Builds the actions through one lambda that takes a pointer to the handler method, so each
// trigger passes through RunGuarded and no exception escapes into Qt's signal dispatch.
void TUITextESFrame::_CreateActions() {
  auto action = [this](const char* AName, void (TUITextESFrame::*AProc)()) {
    auto* a = new QAction(this);
    a->setObjectName(QString::fromLatin1(AName));
    // Ctrl+S then works only while the focus is in this sheet or one of its children, so it does
    // not clash with the same shortcut elsewhere in the window.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this,
            [this, AProc] { qvExcBoundary::RunGuarded([this, AProc] { (this->*AProc)(); }); });
    addAction(a);
    return a;
  };
  actSave = action("actSave", &TUITextESFrame::actSaveExecute);
  actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  actCancel = action("actCancel", &TUITextESFrame::actCancelExecute);
  actRefreshAuthor = action("actRefreshAuthor", &TUITextESFrame::actRefreshAuthorExecute);
  actImport = action("actImport", &TUITextESFrame::actImportExecute);
  actExport = action("actExport", &TUITextESFrame::actExportExecute);
  actCopyText = action("actCopyText", &TUITextESFrame::actCopyTextExecute);
}

// Builds a tab bar and a page stack as two separate widgets inside one box, and returns pointers
// to them. The box itself is not returned: callers reach it as Pages->parentWidget() when they
// place the group in their layout.
TUITextESFrame::TTextPages TUITextESFrame::_CreatePages(QWidget* AParent, const QString& APrefix) {
  TTextPages p;
  auto* box = new QWidget(AParent);
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  p.Tabs = new QTabBar(box);
  p.Tabs->setObjectName(QStringLiteral("tbs") + APrefix);
  p.Tabs->setExpanding(false);
  p.Pages = new QStackedWidget(box);
  p.Pages->setObjectName(QStringLiteral("pgc") + APrefix);
  lay->addWidget(p.Tabs);
  lay->addWidget(p.Pages, 1);
  auto page = [&](const char* AName) {
    auto* e = new QPlainTextEdit(p.Pages);
    e->setObjectName(QStringLiteral("mmo") + APrefix + QString::fromLatin1(AName));
    p.Pages->addWidget(e);
    p.Tabs->addTab(QString());
    return e;
  };
  // The pages must be created in the order of TTextPage, since _Localize sets the tab captions by
  // those values: the target text, for instance, has to be the second page because tpTarget is 1.
  p.SrcText = page("SrcText");
  p.ToText = page("ToText");
  p.EnText = page("EnText");
  p.Remark = page("Remark");
  QStackedWidget* pages = p.Pages;
  // Connected after the pages are added. Bar and stack both start at index 0 by themselves, so
  // they agree without a first signal.
  connect(p.Tabs, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);
  return p;
}

void TUITextESFrame::_CreateControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);

  grpLanguage = new QGroupBox(this);
  grpLanguage->setObjectName(QStringLiteral("grpLanguage"));
  auto* langLay = new QHBoxLayout(grpLanguage);
  lblFromLang = new QLabel(grpLanguage);
  cbbFromLang = new TDBComboBoxEh(grpLanguage);
  cbbFromLang->setObjectName(QStringLiteral("cbbFromLang"));
  lblToLang = new QLabel(grpLanguage);
  cbbToLang = new TDBComboBoxEh(grpLanguage);
  cbbToLang->setObjectName(QStringLiteral("cbbToLang"));
  lblFromLang->setBuddy(cbbFromLang);
  lblToLang->setBuddy(cbbToLang);
  for (QWidget* w : std::initializer_list<QWidget*>{lblFromLang, cbbFromLang, lblToLang, cbbToLang})
    langLay->addWidget(w);
  langLay->addStretch(1);
  // activated comes from a choice by the user, not from SetValue, so the handlers can reset either
  // combo without calling themselves. It also comes when the same entry is picked again, which
  // reloads the list for that target.
  connect(cbbFromLang, &QComboBox::activated, this,
          [this] { qvExcBoundary::RunGuarded([this] { cbbFromLangChange(); }); });
  connect(cbbToLang, &QComboBox::activated, this,
          [this](int AIndex) { qvExcBoundary::RunGuarded([this, AIndex] { cbbToLangCloseUp(AIndex); }); });
  lay->addWidget(grpLanguage);

  tbConsole = new QToolBar(this);
  tbConsole->setObjectName(QStringLiteral("tbConsole"));
  tbConsole->setToolButtonStyle(Qt::ToolButtonTextOnly);
  for (QAction* a : {actSave, actCancel, actImport, actExport}) tbConsole->addAction(a);
  lay->addWidget(tbConsole);

  pgcMain = new QTabWidget(this);
  pgcMain->setObjectName(QStringLiteral("pgcMain"));
  lay->addWidget(pgcMain, 1);
  tabUIText = new QWidget(pgcMain);
  tabUIText->setObjectName(QStringLiteral("tabUIText"));
  tabAuthor = new QWidget(pgcMain);
  tabAuthor->setObjectName(QStringLiteral("tabAuthor"));
  pgcMain->addTab(tabUIText, QString());
  pgcMain->addTab(tabAuthor, QString());

  // UI Text: the list with its filter row and pages, and below it the similar texts.
  auto* uiLay = new QVBoxLayout(tabUIText);
  uiLay->setContentsMargins(2, 2, 2, 2);
  auto* split = new QSplitter(Qt::Vertical, tabUIText);
  uiLay->addWidget(split);
  grpUIText = new QGroupBox(split);
  grpUIText->setObjectName(QStringLiteral("grpUIText"));
  auto* listLay = new QVBoxLayout(grpUIText);
  pnlFilter = new QWidget(grpUIText);
  pnlFilter->setObjectName(QStringLiteral("pnlFilter"));
  listLay->addWidget(pnlFilter);
  grdUIText = new TDBGridEh(grpUIText);
  grdUIText->setObjectName(QStringLiteral("grdUIText"));
  grdUIText->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdUIText->setSelectionMode(QAbstractItemView::SingleSelection);
  grdUIText->verticalHeader()->hide();
  grdUIText->horizontalHeader()->setSortIndicatorShown(true);
  grdUIText->horizontalHeader()->setSectionsClickable(true);
  grdUIText->horizontalHeader()->setStretchLastSection(true);
  listLay->addWidget(grdUIText, 3);
  FTextPages = _CreatePages(grpUIText, QStringLiteral("Text"));
  // Adds the box made by _CreatePages, so the tab bar moves along with its stack.
  listLay->addWidget(FTextPages.Pages->parentWidget(), 1);
  connect(grdUIText->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int AColumn) { qvExcBoundary::RunGuarded([this, AColumn] { HeaderClicked(AColumn); }); });
  // The filter edits are not part of the header; they have to be placed again whenever a column is
  // resized or the grid scrolls sideways, or they would stand over the wrong columns.
  connect(grdUIText->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { _PlaceFilterEdits(); });
  connect(grdUIText->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { _PlaceFilterEdits(); });

  grpSimaText = new QGroupBox(split);
  grpSimaText->setObjectName(QStringLiteral("grpSimaText"));
  auto* simaLay = new QVBoxLayout(grpSimaText);
  grdSimaText = new TDBGridEh(grpSimaText);
  grdSimaText->setObjectName(QStringLiteral("grdSimaText"));
  grdSimaText->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdSimaText->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdSimaText->setSelectionMode(QAbstractItemView::SingleSelection);
  grdSimaText->verticalHeader()->hide();
  grdSimaText->horizontalHeader()->setStretchLastSection(true);
  simaLay->addWidget(grdSimaText, 2);
  FSimaPages = _CreatePages(grpSimaText, QStringLiteral("Sima"));
  simaLay->addWidget(FSimaPages.Pages->parentWidget(), 1);
  btnCopyText = new QToolButton(grpSimaText);
  btnCopyText->setObjectName(QStringLiteral("btnCopyText"));
  // The button takes its text, enabled state and trigger from the action, so _Localize and
  // _UpdateActions need to handle only the action.
  btnCopyText->setDefaultAction(actCopyText);
  btnCopyText->setToolButtonStyle(Qt::ToolButtonTextOnly);
  simaLay->addWidget(btnCopyText, 0, Qt::AlignRight);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);

  // The pages show no tabs of their own and take the detail colour; only the target
  // text of the list's row is typed into.
  for (TTextPages* pages : {&FTextPages, &FSimaPages}) {
    pages->Pages->setAutoFillBackground(true);
    QPalette pal = pages->Pages->palette();
    pal.setColor(QPalette::Window, TDocbaseMgmtESFrame::DetailColor());
    pages->Pages->setPalette(pal);
  }
  // FTextPages.ToText is left out on purpose: _UpdateActions switches it between editable and
  // read-only depending on whether the list has a current row.
  qvEhLib::ApplyEditMode({FTextPages.SrcText, FTextPages.EnText, FTextPages.Remark, FSimaPages.SrcText,
                          FSimaPages.ToText, FSimaPages.EnText, FSimaPages.Remark},
                         emReadOnly, TDocbaseMgmtESFrame::DetailColor());

  // Author Info.
  auto* authLay = new QGridLayout(tabAuthor);
  // Adds one caption and editor pair as a grid row. The label is passed by reference because it is
  // created here and stored in the sheet's member.
  auto field = [&](QLabel*& ALabel, QWidget* AEdit, int ARow) {
    ALabel = new QLabel(tabAuthor);
    ALabel->setBuddy(AEdit);
    authLay->addWidget(ALabel, ARow, 0, Qt::AlignTop);
    authLay->addWidget(AEdit, ARow, 1);
  };
  edtAuthor = new QLineEdit(tabAuthor);
  edtAuthor->setObjectName(QStringLiteral("edtAuthor"));
  edtAuthMail = new QLineEdit(tabAuthor);
  edtAuthMail->setObjectName(QStringLiteral("edtAuthMail"));
  edtAuthWeb = new QLineEdit(tabAuthor);
  edtAuthWeb->setObjectName(QStringLiteral("edtAuthWeb"));
  mmoAuthRemark = new QPlainTextEdit(tabAuthor);
  mmoAuthRemark->setObjectName(QStringLiteral("mmoAuthRemark"));
  field(lblAuthor, edtAuthor, 0);
  field(lblAuthMail, edtAuthMail, 1);
  field(lblAuthWeb, edtAuthWeb, 2);
  field(lblAuthRemark, mmoAuthRemark, 3);
  btnRefreshAuthor = new QToolButton(tabAuthor);
  btnRefreshAuthor->setObjectName(QStringLiteral("btnRefreshAuthor"));
  btnRefreshAuthor->setDefaultAction(actRefreshAuthor);
  btnRefreshAuthor->setToolButtonStyle(Qt::ToolButtonTextOnly);
  authLay->addWidget(btnRefreshAuthor, 4, 1, Qt::AlignRight);
  // Row 3 holds the multi-line remark, so it takes the spare height.
  authLay->setRowStretch(3, 1);
  // The flag is needed for the remark: QLineEdit::textEdited stays silent on setText, but
  // QPlainTextEdit::textChanged also fires when the program fills the memo, which would mark
  // freshly loaded details as modified.
  auto authorEdited = [this] {
    if (FLoadingAuthor) return;
    FAuthModified = true;
    _UpdateActions();
  };
  for (QLineEdit* e : {edtAuthor, edtAuthMail, edtAuthWeb})
    connect(e, &QLineEdit::textEdited, this, authorEdited);
  connect(mmoAuthRemark, &QPlainTextEdit::textChanged, this, authorEdited);
}

void TUITextESFrame::_Localize() {
  setWindowTitle(UIText(STR_UITranslate));
  grpLanguage->setTitle(UIText(STR_UT_SelectLanguages));
  lblFromLang->setText(UIText(STR_UT_FromLanguage));
  lblToLang->setText(UIText(STR_UT_TargetLanguage));
  grpUIText->setTitle(UIText(STR_UT_UITextList));
  grpSimaText->setTitle(UIText(STR_UT_SimilarText));
  pgcMain->setTabText(0, UIText(STR_UT_UIText));
  pgcMain->setTabText(1, UIText(STR_UT_AuthorInfo));
  actSave->setText(UIText(STR_UT_Save));
  actCancel->setText(UIText(STR_UT_Cancel));
  actRefreshAuthor->setText(UIText(STR_UT_RefreshAuthorInfo));
  actImport->setText(UIText(STR_UT_Import));
  actExport->setText(UIText(STR_UT_Export));
  actCopyText->setText(UIText(STR_UT_CopyText));
  for (TTextPages* pages : {&FTextPages, &FSimaPages}) {
    pages->Tabs->setTabText(tpSource, UIText(STR_UT_SourceText));
    pages->Tabs->setTabText(tpTarget, UIText(STR_UT_TargetText));
    pages->Tabs->setTabText(tpEnglish, UIText(STR_UT_EnglishText));
    pages->Tabs->setTabText(tpRemark, UIText(STR_UT_Remark));
  }
  lblAuthor->setText(UIText(STR_UT_Author));
  lblAuthMail->setText(UIText(STR_UT_Email));
  lblAuthWeb->setText(UIText(STR_UT_WebSite));
  lblAuthRemark->setText(UIText(STR_UT_Remark));
  // Field name and caption alternate. Both tables receive the same list, although dstSimaText has
  // no FC_REFNAME field. For the source and target columns of the main list, _LoadTextFrDB later
  // replaces these captions with the language names.
  const QStringList captions = {
      kFullName, UIText(STR_UT_ResourceName), kRefName, UIText(STR_UT_ReferencedRes),
      kFrText,   UIText(STR_UT_SourceText),   kToText,  UIText(STR_UT_TargetText),
      kEnText,   UIText(STR_UT_EnglishText),  kRemark,  UIText(STR_UT_Remark)};
  TDataSetHelper(datUIText).SetFieldCaption(captions);
  TDataSetHelper(dstSimaText).SetFieldCaption(captions);
}

void TUITextESFrame::_CreateTables() {
  // The list's fields in the grid's column order; the driver fills them by name.
  MakeFields(datUIText, {kFullName, kRefName, kFrText, kToText, kRemark, kEnText}, {kTmId, kModified});
  auto driver = std::make_unique<TqvSQLiteDataDriverEh>();
  // A plain pointer is kept for later changes to the driver, while ownership passes to datUIText
  // below; sddUIText is therefore valid only as long as the table holds that driver.
  sddUIText = driver.get();
  sddUIText->SetDatabase(gsvc.ComResDB(true));
  sddUIText->KeyFields = kTmId;
  // Nothing is read until a pair of languages is chosen.
  sddUIText->ProviderEOF = true;
  datUIText.SetOwnedDataDriver(std::move(driver));
  // Edits stay in the memory table; they reach the database through SaveTargetTexts in _Save, not
  // when a row is posted.
  datUIText.SetCachedUpdates(true);
  datUIText.BeforePost = [this](TMemTableEh& ATable) {
    // A discarded row goes back to the saved generation: nothing of it is pending.
    ATable.FieldByName(kModified).SetAsVariant(
        TVariant(static_cast<std::int64_t>(FSavedModif) + (FDiscarding ? 0 : 1)));
  };
  datUIText.AfterPost = [this](TMemTableEh&) {
    // Discarding also posts rows, but only to restore stored wording, so it must not make the
    // sheet look modified.
    if (!FDiscarding) FTextModified = true;
    _UpdateActions();
  };
  // Opened once without data so that the field attributes can be set, then closed again. A closed
  // list is the state in which no language pair is loaded, and _UpdateActions keeps import and
  // export disabled in it.
  datUIText.Open();
  for (const QString& f : {kEnText, kTmId, kModified}) datUIText.FieldByName(f).SetVisible(false);
  for (const QString& f : {kFullName, kFrText}) datUIText.FieldByName(f).SetReadOnly(true);
  datUIText.Close();

  MakeFields(dstSimaText, {kFullName, kFrText, kToText, kRemark, kEnText}, {kTmId, kFtLen});
  // The similarity ratio is computed here in the program, not read from the database;
  // _LoadSimaText fills it and sorts by it.
  TMTDataStructEhHelper(dstSimaText.DataStruct()).CreateFloatField(kRatio);
  // Keeps the user from editing the similar texts. _LoadSimaText lifts this for the time it
  // refills the table.
  dstSimaText.ReadOnly = true;
  dstSimaText.Open();
  for (const QString& f : {kRemark, kEnText, kTmId, kFtLen, kRatio})
    dstSimaText.FieldByName(f).SetVisible(false);

  grdUIText->SetDataSet(&datUIText);
  grdSimaText->SetDataSet(&dstSimaText);
  _BindPages(FTextPages, datUIText);
  _BindPages(FSimaPages, dstSimaText);

  // The target page writes into the row as it is typed (posted when the row is left).
  QPlainTextEdit* target = FTextPages.ToText;
  connect(target, &QPlainTextEdit::textChanged, this, [this, target] {
    TqvFieldBinding* b = TqvFieldBinding::Of(target);
    // textChanged also fires when the memo shows another row. Only a change the binding counts as
    // modified, with a current record to receive it, is written to the table.
    if (!b || !b->Modified() || !datUIText.Active() || !datUIText.CurrentRecord()) return;
    qvExcBoundary::RunGuarded([b] { b->UpdateData(); });
  });

  // The list's cursor movement schedules a search for similar texts; the second link below does
  // not, so filling or browsing the similar texts cannot start another search.
  FTextLink = std::make_unique<TListLink>(
      datUIText,
      [this] {
        ShowCursorRow(grdUIText, datUIText);
        NeedLoadSimaText();
        _UpdateActions();
      },
      [this] { _UpdateActions(); });
  FSimaLink = std::make_unique<TListLink>(
      dstSimaText,
      [this] {
        ShowCursorRow(grdSimaText, dstSimaText);
        _UpdateActions();
      },
      [this] { _UpdateActions(); });

  // The grids move their lists' cursors.
  auto follow = [](TDBGridEh* AGrid, TMemTableEh& ATable) {
    QObject::connect(AGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, AGrid,
                     [AGrid, &ATable](const QModelIndex& ACurrent) {
                       qvExcBoundary::RunGuarded([AGrid, &ATable, ACurrent] {
                         // The equality test ends the round trip: when the cursor already stands
                         // on the grid's row, there is nothing to move. An invalid index, as after
                         // a reset, leaves the cursor alone.
                         if (!ACurrent.isValid() || !ATable.Active() || ATable.CursorRow() == ACurrent.row())
                           return;
                         // Committed before the cursor moves, so that text in an open cell editor
                         // goes into the row being left and not into the one being entered.
                         AGrid->CommitEditor();
                         // Grid rows count from 0 and record numbers from 1: a click on grid row 4
                         // asks for record 5.
                         ATable.SetRecNo(ACurrent.row() + 1);
                       });
                     });
  };
  follow(grdUIText, datUIText);
  follow(grdSimaText, dstSimaText);
  // A reset or a moved row of the model shows every row again: the filter is applied anew.
  QAbstractItemModel* model = grdUIText->model();
  connect(model, &QAbstractItemModel::modelReset, this, [this] { _ApplyFilter(); });
  connect(model, &QAbstractItemModel::layoutChanged, this, [this] { _ApplyFilter(); });
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] { _ApplyFilter(); });
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { _ApplyFilter(); });
}

// Ties the four memos of one page group to the current row of one table. The bindings are not
// stored; _PostPending and the destructor find them again through TqvFieldBinding::Of.
void TUITextESFrame::_BindPages(TTextPages& APages, TMemTableEh& ATable) {
  new TqvFieldBinding(APages.SrcText, &ATable, kFrText);
  new TqvFieldBinding(APages.ToText, &ATable, kToText);
  new TqvFieldBinding(APages.EnText, &ATable, kEnText);
  new TqvFieldBinding(APages.Remark, &ATable, kRemark);
}

void tlUITextESFrm::RegisterSheet() {
  // Enters the sheet in the class table under its document type, the same value the constructor
  // puts into FDocType.
  TToolSheetFrame::ToolSheetClasses()[ntUITranslate] = &TESFrame::ClassOf<TUITextESFrame>;
}

// ---------------------------------------------------------------------------
// The sheet protocol

void TUITextESFrame::SaveToDB() {
  TESFrame::SaveToDB();
  // Open editors are flushed first, so that text typed just before closing takes part in the save.
  _PostPending();
  // Unlike the Save action, closing does not treat refused texts as an error at once: it takes
  // their names and lets the user decide. Answering no raises EAbort, which leaves the refused
  // rows pending.
  const QStringList refused = _Save();
  if (refused.isEmpty()) return;
  // The sheet is being closed (alone, or with the program): asked once, the user keeps
  // it open to mend the texts, or lets them go with it.
  if (!qvExc::ConfirmYN(UIText(STR_UT_DiscardRefused), {NameLines(refused)}))
    throw EAbort(QStringLiteral("Refused texts kept"));
  _DiscardRefused();
}

bool TUITextESFrame::Modified() {
  // Text in an open cell editor has not reached the list yet; SaveToDB hands it over.
  return grdUIText->EditorOpen() || datUIText.Editing() || FTextModified || FAuthModified;
}

bool TUITextESFrame::IsShortCut(QKeyEvent* AMessage) {
  if (TESFrame::IsShortCut(AMessage)) return true;
  return TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

void TUITextESFrame::SetFocus() {
  if (cbbFromLang->isVisibleTo(this) && cbbFromLang->isEnabled())
    cbbFromLang->setFocus(Qt::OtherFocusReason);
  else
    TESFrame::SetFocus();
}

// Derives the enabled states from the tables, the languages and the modified flags. It changes no
// data, so handlers may call it freely, and several call it first to test an action against the
// present state.
void TUITextESFrame::_UpdateActions() {
  const bool open = datUIText.Active();
  const bool hasRow = open && datUIText.CurrentRecord() != nullptr;
  actSave->setEnabled(FTextModified || FAuthModified);
  // Cancel also takes back what a save refused, which otherwise stays pending for good.
  actCancel->setEnabled(datUIText.Editing() || !FRefusedIds.isEmpty());
  actImport->setEnabled(open && FToLcid != 0);
  actExport->setEnabled(open && FToLcid != 0);
  actRefreshAuthor->setEnabled(FToLcid != 0);
  // Copying needs a row to receive the text and a similar row whose target wording is not empty;
  // otherwise the copy would blank the translation.
  actCopyText->setEnabled(hasRow && dstSimaText.Active() && dstSimaText.CurrentRecord() &&
                          !TextOf(dstSimaText.FieldByName(kToText).AsVariant()).isEmpty());
  // The target page is typed into only on a row of the list; the author details only
  // once a destination is loaded.
  qvEhLib::SetEditReadOnly(FTextPages.ToText, !hasRow);
  tabAuthor->setEnabled(FToLcid != 0);
}

// ---------------------------------------------------------------------------
// Languages

int TUITextESFrame::_ComboLcid(const TDBComboBoxEh* ACombo) {
  // Zero means that no language is chosen; the callers rely on it and never treat 0 as a language.
  const TVariant v = ACombo->Value();
  return v.IsNullOrEmpty() ? 0 : static_cast<int>(v.AsInt64());
}

QString TUITextESFrame::_LangName(int ALcid) const {
  // KeyItems and Items run in parallel, so the position of the id gives the name. An id that is
  // not in the list yields the text for unknown, which matters for imported files in a language
  // this list lacks.
  const int i = static_cast<int>(cbbToLang->KeyItems.indexOf(QString::number(ALcid)));
  return i >= 0 && i < cbbToLang->Items.size() ? cbbToLang->Items.at(i) : UIText(STR_Unknown);
}

// A new source language makes the target choice void. The list on screen stays open and still
// belongs to FFromLcid and FToLcid; only the choice of a target saves and replaces it.
void TUITextESFrame::cbbFromLangChange() {
  cbbToLang->SetValue(TVariant::Null());
  FAcceptedToLcid = 0;
}

// Checks the chosen target, saves the list that is open and loads the new pair. FAcceptedToLcid is
// the last valid choice in the combo, whereas FToLcid is the language of the loaded list; they
// differ, for example, after the source was changed and before a new target is picked.
void TUITextESFrame::cbbToLangCloseUp(int AIndex) {
  const int from = _ComboLcid(cbbFromLang);
  const QString key =
      AIndex >= 0 && AIndex < cbbToLang->KeyItems.size() ? cbbToLang->KeyItems.at(AIndex) : QString();
  // An index out of range leaves the key empty, and toInt then gives 0, the same value as no
  // choice.
  const int to = key.toInt();
  // Translating a language into itself is refused, and the combo returns to the last accepted
  // target, or to blank if there was none.
  if (to != 0 && to == from) {
    cbbToLang->SetValue(FAcceptedToLcid != 0 ? TVariant(QString::number(FAcceptedToLcid)) : TVariant::Null());
    qvExc::ShowWarningMsg(UIText(STR_UT_SameLanguage));
    return;
  }
  const int previous = FAcceptedToLcid;
  cbbToLang->SetValue(to != 0 ? TVariant(QString::number(to)) : TVariant::Null());
  FAcceptedToLcid = to;
  if (from == 0 || to == 0) return;
  if (datUIText.Active()) {
    try {
      // Has to happen before _LoadTextFrDB, which overwrites FToLcid: the pending rows belong to
      // the former target and would otherwise be stored under the new one. Refused texts make
      // _VerifySaved raise, which leads to the rollback below.
      _PostPending();
      _VerifySaved(_Save());
    } catch (...) {
      // The list of the former pair stays open: so does its choice.
      cbbToLang->SetValue(previous != 0 ? TVariant(QString::number(previous)) : TVariant::Null());
      FAcceptedToLcid = previous;
      throw;
    }
    datUIText.EmptyTable();
    datUIText.Close();
  }
  // The texts come first because _LoadAuthorInfo looks up its record by the FToLcid that
  // _LoadTextFrDB sets.
  _LoadTextFrDB();
  _LoadAuthorInfo();
}

void TUITextESFrame::_LoadTextFrDB() {
  const int from = _ComboLcid(cbbFromLang);
  const int to = _ComboLcid(cbbToLang);
  datUIText.FieldByName(kFrText).SetDisplayLabel(cbbFromLang->currentText());
  datUIText.FieldByName(kToText).SetDisplayLabel(cbbToLang->currentText());
  // From here on, saving, import and export refer to the new target language.
  FToLcid = to;
  FFromLcid = from;
  if (datUIText.Active()) {
    datUIText.EmptyTable();
    datUIText.Close();
  }
  sddUIText->Reset();
  // The ids are integers of the language list: formatted as numbers, nothing else.
  sddUIText->SetSelectSQL(tlUtilBM::SqlRepoF(QStringLiteral("SQL_UITEXT"), {from, to}));
  // Reading was switched off when the tables were created; now that there is a statement, Open may
  // fetch rows.
  sddUIText->ProviderEOF = false;
  grdUIText->setUpdatesEnabled(false);
  const auto restore = qScopeGuard([this] { grdUIText->setUpdatesEnabled(true); });
  datUIText.DisableControls();
  // A catch is used instead of a scope guard because the controls must be enabled again before the
  // filter and the edits are set up further down, not at the end of the method.
  try {
    datUIText.Open();
  } catch (...) {
    datUIText.EnableControls();
    throw;
  }
  datUIText.EnableControls();
  // The generations start again with the new rows. No edit or refusal of the previous list may
  // survive, since its row ids would be applied to this one.
  FSavedModif = 0;
  FTextModified = false;
  FRefusedIds.clear();
  _ApplyFilter();
  _PlaceFilterEdits();
  NeedLoadSimaText();
  _UpdateActions();
}

// Runs AProc with FLoadingAuthor set, so filling the author fields does not count as an edit. The
// guard clears the flag even when AProc throws; left set, it would make the sheet ignore later
// typing.
void TUITextESFrame::_SetLoadingAuthor(const std::function<void()>& AProc) {
  FLoadingAuthor = true;
  const auto restore = qScopeGuard([this] { FLoadingAuthor = false; });
  AProc();
}

void TUITextESFrame::_LoadAuthorInfo() {
  TSqlDatabase* db = gsvc.ComResDB(true);
  std::unique_ptr<TSqlRequest> req = db->Prepare(QStringLiteral(
      "select FC_AUTHOR, FC_AUTHMAIL, FC_AUTHWEB, FC_REMARK from TB_TRANSLATION where FN_LCID=?"));
  req->BindArray({FToLcid});
  // With no record for the language, the fields are blanked, so the details of the previous
  // language cannot remain on screen.
  const bool found = req->Step2(true);
  _SetLoadingAuthor([&] {
    edtAuthor->setText(found ? req->FVS(0) : QString());
    edtAuthMail->setText(found ? req->FVS(1) : QString());
    edtAuthWeb->setText(found ? req->FVS(2) : QString());
    mmoAuthRemark->setPlainText(found ? req->FVS(3) : QString());
  });
  FAuthModified = false;
  _UpdateActions();
}

// ---------------------------------------------------------------------------
// Saving

void TUITextESFrame::_PostPending() {
  // Order matters: the cell editor and the target memo hand their text to the row first, and only
  // then is the row posted. Posting first would leave the typed text out. With nothing open, the
  // method does nothing, so repeated calls are harmless.
  grdUIText->CloseEditor();
  if (TqvFieldBinding* b = TqvFieldBinding::Of(FTextPages.ToText);
      b && b->Modified() && datUIText.CurrentRecord())
    b->UpdateData();
  if (datUIText.Editing()) datUIText.Post();
}

void TUITextESFrame::actSaveExecute() {
  _PostPending();
  // Posting may just have set FTextModified; the action's state has to be refreshed before it is
  // tested.
  _UpdateActions();
  qvExc::VerifyBeep(actSave->isEnabled());
  _VerifySaved(_Save());
}

void TUITextESFrame::_VerifySaved(const QStringList& ARefused) {
  // Refused texts fail the save like a database error: a new destination is not loaded
  // over them, and the user is told which they are.
  qvExc::Verify(ARefused.isEmpty(), UIText(STR_UT_NotSaved), {NameLines(ARefused)});
}

// Writes the pending texts and the changed author details, and returns the names of the texts that
// were refused. With FSavedModif at 0, edited rows carry 1 and are saved; the counter then becomes
// 1, so those rows no longer count as pending and the next edit is stamped 2.
QStringList TUITextESFrame::_Save() {
  _PostPending();
  QStringList refused;
  if (FTextModified && datUIText.Active()) {
    TSqlDatabase* db = gsvc.ComResDB(true);
    const QList<TUITextRow> rows = _ListRows(FSavedModif);
    refused = SaveTargetTexts(*db, FToLcid, rows);
    // Raised only after the write has returned. If SaveTargetTexts throws, the counter and
    // FTextModified are unchanged and the same rows are still pending.
    ++FSavedModif;
    FTextModified = false;
    FRefusedIds.clear();
    if (!refused.isEmpty()) {
      // Refusals come back as names, while the table is searched by id; the rows just sent supply
      // the match.
      for (const TUITextRow& row : rows)
        if (refused.contains(row.FullName)) FRefusedIds << row.TmId;
      // Must follow the increment: posting then stamps the refused rows with FSavedModif + 1. It
      // also sets FTextModified again through AfterPost, so Save stays available.
      _KeepPending(FRefusedIds);
    }
  }
  // Independent of the texts: the author details are written even if some texts were refused.
  if (FAuthModified && FToLcid != 0) {
    gsvc.ComResDB(true)->SmpUpd(
        QStringLiteral("TB_TRANSLATION"), QStringLiteral("FC_AUTHOR;FC_AUTHMAIL;FC_AUTHWEB;FC_REMARK"),
        {edtAuthor->text(), edtAuthMail->text(), edtAuthWeb->text(), mmoAuthRemark->toPlainText()}, {FToLcid},
        QStringLiteral("FN_LCID"));
    FAuthModified = false;
  }
  _UpdateActions();
  return refused;
}

// Gives the refused rows the wording stored in the database, and leaves other pending edits alone.
// FRefusedIds stands from one save to the next, so the rows affected are those the last save
// refused.
void TUITextESFrame::_DiscardRefused() {
  if (FRefusedIds.isEmpty()) return;
  // The row's id is remembered instead of its position, because posting can move rows in a sorted
  // list. The same pattern is used wherever the rows are walked with Locate.
  const TVariant current =
      datUIText.CurrentRecord() ? datUIText.FieldByName(kTmId).AsVariant() : TVariant::Null();
  std::unique_ptr<TSqlRequest> stored = gsvc.ComResDB(true)->Prepare(
      QStringLiteral("select FC_TEXT from TB_TEXTREPO where FN_LCID=? and FN_TMID=?"));
  {
    datUIText.DisableControls();
    const auto restore = qScopeGuard([this] { datUIText.EnableControls(); });
    // The rows take their stored wording back and leave the pending generation.
    FDiscarding = true;
    // While FDiscarding is set, BeforePost stamps FSavedModif itself instead of the next
    // generation, and AfterPost leaves FTextModified alone. The guard resets it even if a query or
    // a post fails.
    const auto done = qScopeGuard([this] { FDiscarding = false; });
    for (const std::int64_t id : std::as_const(FRefusedIds)) {
      if (!datUIText.Locate(kTmId, TVariant(id))) continue;
      stored->Reset();
      stored->BindArray({FToLcid, id});
      // A text with no stored translation becomes empty again.
      const QString text = stored->Step2(true) ? stored->FVS(0) : QString();
      datUIText.Edit();
      datUIText.FieldByName(kToText).SetAsVariant(TVariant(text));
      datUIText.Post();
    }
    if (!current.IsNullOrEmpty()) datUIText.Locate(kTmId, current);
  }
  FRefusedIds.clear();
  // Other rows may have been edited since that save, so the flag is counted anew instead of being
  // cleared. With FSavedModif at 3, a row stamped 4 keeps the sheet modified, while the discarded
  // rows are back at 3.
  FTextModified = !_ListRows(FSavedModif).isEmpty();
  _UpdateActions();
}

// Copies the rows whose generation is above AAboveGeneration; a negative value takes them
// regardless of generation. The filter row hides rows only in the grid and does not touch the
// table, so hidden rows are still saved and exported.
QList<TUITextRow> TUITextESFrame::_ListRows(int AAboveGeneration) const {
  QList<TUITextRow> rows;
  const TField& modified = datUIText.FieldByName(kModified);
  const TField& tmId = datUIText.FieldByName(kTmId);
  const TField& name = datUIText.FieldByName(kFullName);
  const TField& en = datUIText.FieldByName(kEnText);
  const TField& to = datUIText.FieldByName(kToText);
  for (int r = 0; r < datUIText.ViewCount(); ++r) {
    const TMemoryRecordEh& rec = datUIText.ViewRecord(r);
    const TVariant generation = modified.ValueOf(rec);
    // A row without a generation has never been posted here and counts as unchanged. With a limit
    // of 2, rows at 2 or below are skipped and a row at 3 is taken.
    if (AAboveGeneration >= 0 && (generation.IsNullOrEmpty() || generation.AsInt64() <= AAboveGeneration))
      continue;
    rows.append({tmId.ValueOf(rec).AsInt64(), TextOf(name.ValueOf(rec)), TextOf(en.ValueOf(rec)),
                 TextOf(to.ValueOf(rec))});
  }
  return rows;
}

// Makes saved rows pending again by an edit and post that changes no text: the stamp set in
// BeforePost is the whole effect. The cursor is put back on the former row afterwards.
void TUITextESFrame::_KeepPending(const QList<std::int64_t>& ATmIds) {
  if (ATmIds.isEmpty()) return;
  const TVariant current =
      datUIText.CurrentRecord() ? datUIText.FieldByName(kTmId).AsVariant() : TVariant::Null();
  datUIText.DisableControls();
  const auto restore = qScopeGuard([this] { datUIText.EnableControls(); });
  for (const std::int64_t id : ATmIds) {
    if (!datUIText.Locate(kTmId, TVariant(id))) continue;
    // Posting gives the row the next save generation.
    datUIText.Edit();
    datUIText.Post();
  }
  if (!current.IsNullOrEmpty()) datUIText.Locate(kTmId, current);
}

// Sets the target text of one row and posts it, so it becomes pending. The cursor stays on that
// row; restoring it is left to the caller, which can do so once after many rows. An unknown id is
// ignored.
void TUITextESFrame::_PostTarget(std::int64_t ATmId, const QString& AText) {
  if (!datUIText.Locate(kTmId, TVariant(ATmId))) return;
  datUIText.Edit();
  datUIText.FieldByName(kToText).SetAsVariant(TVariant(AText));
  datUIText.Post();
}

// Works in two steps: the first call drops the unposted edit, and a further call then takes back
// the refused texts, if there are any.
void TUITextESFrame::actCancelExecute() {
  _UpdateActions();
  qvExc::VerifyBeep(actCancel->isEnabled());
  // The edit under way first; with none, the edits the last save refused.
  if (datUIText.Editing())
    datUIText.Cancel();
  else
    _DiscardRefused();
  _UpdateActions();
}

void TUITextESFrame::actRefreshAuthorExecute() {
  qvExc::VerifyBeep(FToLcid != 0);
  qvExc::Verify(gNotebaseBM != nullptr, QStringLiteral("FMainDB is nil!"));
  const TLocalAuthor author = gNotebaseBM->LocalAuthor();
  auto value = [&](const char* AField) {
    // The position of a name in Fields() is also the index of its value in author.Values. A name
    // not found there gives an empty string.
    const auto& fields = TLocalAuthor::Fields();
    const auto it = std::find(fields.begin(), fields.end(), QString::fromLatin1(AField));
    return it == fields.end() ? QString()
                              : TextOf(author.Values[static_cast<std::size_t>(it - fields.begin())]);
  };
  // The remark is left as it is; only name, mail address and web site come from the profile.
  _SetLoadingAuthor([&] {
    edtAuthor->setText(value("FC_AUTHOR"));
    edtAuthMail->setText(value("FC_AUTHEMAIL"));
    edtAuthWeb->setText(value("FC_AUTHWEBSITE"));
  });
  // Filled from the profile, the details are an edit of the translator's: Save writes them.
  FAuthModified = true;
  _UpdateActions();
}

// ---------------------------------------------------------------------------
// Export and import

QString TUITextESFrame::ExportFileName(const QDateTime& ANow) {
  // Putting the time into the name keeps successive exports apart: one made at 14:07:09 ends in
  // "_140709.uitext".
  return QStringLiteral("TessalUIText_") +
         qvSysUtils::FormatDateTime(qvTypes::FromQDateTime(ANow), QStringLiteral("yyyymmdd_hhnnss")) +
         QStringLiteral(".uitext");
}

// Writes the translated texts and the author details to a file. It reads the rows on screen, so
// edits that were posted but not yet saved are exported too.
void TUITextESFrame::actExportExecute() {
  _PostPending();
  if (!datUIText.Active() || !datUIText.CurrentRecord()) {
    qvExc::ShowWarningMsg(UIText(STR_UT_NoDataToExport));
    return;
  }
  for (QLineEdit* e : {edtAuthor, edtAuthMail}) {
    if (e->text().trimmed().isEmpty()) {
      // The author page is brought to the front before the check fails, so the user can see the
      // field that is missing.
      pgcMain->setCurrentWidget(tabAuthor);
      qvEhLib::VerifyNotNull(e, UIText(STR_IdentMustHaveValue),
                             {(e == edtAuthor ? lblAuthor : lblAuthMail)->text()});
    }
  }
  QString file;
  if (!qvDesktopSvc::Desktop().SelectSaveFile(
          file, TCU::QtFileFilter(UIText(STR_UT_FileFilter)), TTLFileTypeHelper::DefaultFolder(kfLang),
          ExportFileName(QDateTime::currentDateTime()), QString(), QStringLiteral("uitext")) ||
      file.isEmpty())
    return;

  TUITextFile out;
  out.Lcid = FToLcid;
  out.Author = edtAuthor->text();
  out.AuthMail = edtAuthMail->text();
  out.AuthWeb = edtAuthWeb->text();
  out.Remark = mmoAuthRemark->toPlainText();
  QStringList refused;
  for (const TUITextRow& row : _ListRows()) {
    // Rows without a translation are left out silently; that is not a refusal.
    if (row.ToText.trimmed().isEmpty()) continue;
    // Compared with the English text, not with the source language on screen. A mismatch leaves
    // out this one text and lists its name, while the rest of the file is still written.
    if (!SameConversions(row.EnText, row.ToText)) {
      refused << row.FullName;
      continue;
    }
    out.Texts.append({row.FullName, row.ToText});
  }
  // The chosen file is replaced only by a complete one.
  qvIniFiles::SafeWriteFile(file, out.Build());
  if (!refused.isEmpty()) qvExc::ShowWarningMsg(UIText(STR_UT_NotExported), {NameLines(refused)});
  qvExc::ShowMsg(UIText(STR_UT_DataExported), {QDir::toNativeSeparators(file)});
}

// Reads a text file into the open list. Nothing is written to the database here: changed rows
// become pending edits, which the next Save stores or refuses like typed ones.
void TUITextESFrame::actImportExecute() {
  _PostPending();
  qvExc::VerifyBeep(datUIText.Active() && FToLcid != 0);
  QString file;
  if (!qvDesktopSvc::Desktop().SelectFile(file, TCU::QtFileFilter(UIText(STR_UT_FileFilter)),
                                          TTLFileTypeHelper::DefaultFolder(kfLang), QString(), QString()) ||
      file.isEmpty())
    return;
  QByteArray bytes;
  {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) throw EInOutError(f.errorString() + QStringLiteral(": ") + file, EIO);
    // One byte past the limit is enough for the reader to refuse an oversize file.
    bytes = f.read(TUITextFile::MaxFileSize + 1);
  }
  const TUITextFile in = TUITextFile::Parse(bytes);
  // Tested before any row is touched, so a file for another language leaves the list unchanged.
  // The message names the file's language.
  if (in.Lcid != FToLcid) {
    qvExc::ShowWarningMsg(UIText(STR_UT_OtherLanguage), {_LangName(in.Lcid)});
    return;
  }
  QStringList refused;
  {
    // Lives only inside this block, so the wait cursor is gone again before the warning about
    // refused texts appears.
    TqvGuard guard;
    guard.GuardWaitCursor();
    QList<TUITextRow> rows = _ListRows();
    // A copy of the wording before the import. ApplyUITextFile works on rows, and the positions it
    // reports in changed are valid for both lists.
    const QList<TUITextRow> before = rows;
    QList<qsizetype> changed;
    ApplyUITextFile(in, FToLcid, rows, refused, &changed);
    const TVariant current =
        datUIText.CurrentRecord() ? datUIText.FieldByName(kTmId).AsVariant() : TVariant::Null();
    // The loop moves the cursor from row to row; with the controls disabled, the grid and memos
    // need not follow each step.
    datUIText.DisableControls();
    const auto restore = qScopeGuard([this] { datUIText.EnableControls(); });
    // Posted (so saved by the next Save) only where the wording differs.
    for (const qsizetype i : changed)
      if (rows[i].ToText != before[i].ToText) _PostTarget(rows[i].TmId, rows[i].ToText);
    if (!current.IsNullOrEmpty()) datUIText.Locate(kTmId, current);
  }
  _UpdateActions();
  if (!refused.isEmpty()) qvExc::ShowWarningMsg(UIText(STR_UT_NotImported), {NameLines(refused)});
}

void TUITextESFrame::actCopyTextExecute() {
  _UpdateActions();
  qvExc::VerifyBeep(actCopyText->isEnabled());
  const TVariant text = dstSimaText.FieldByName(kToText).AsVariant();
  TDataSetHelper h(datUIText);
  // The copied text is put into the row without posting, so the row is treated like one being
  // typed in: _PostPending completes it, and Cancel can withdraw it.
  h.SafeEdit();
  h.FN(kToText).SetAsVariant(text);
  _UpdateActions();
}

// ---------------------------------------------------------------------------
// Similar texts

void TUITextESFrame::NeedLoadSimaText() {
  // Only one time stamp is kept, so several quick cursor moves leave one request instead of a
  // queue of searches.
  FNeedLoadSimaText = TCU::TickCount64();
  // Wakes the event loop, so that the idle pass comes.
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// Takes the time as a parameter, so the caller supplies the clock. The result tells whether the
// similar texts were loaded in this pass.
bool TUITextESFrame::IdleHandler(std::int64_t ANow) {
  if (!TCU::NeedToDo(FNeedLoadSimaText, 100, ANow)) return false;
  _LoadSimaText();
  return true;
}

// Refills the lower table with texts that resemble the current row's source text. Without an open
// list or a current row it ends up empty, so no suggestions of a former row remain.
void TUITextESFrame::_LoadSimaText() {
  grdSimaText->setUpdatesEnabled(false);
  const auto restoreGrid = qScopeGuard([this] { grdSimaText->setUpdatesEnabled(true); });
  dstSimaText.DisableControls();
  const auto restore = qScopeGuard([this] { dstSimaText.EnableControls(); });
  if (!dstSimaText.Active()) dstSimaText.Open();
  // Sorting is off while rows are added, and set once at the end; otherwise each new row would be
  // placed by its ratio during the fill.
  dstSimaText.SetSortOrder(QString());
  dstSimaText.ReadOnly = false;
  // Guards run in reverse order, so the table is read-only again before its controls and the grid
  // are enabled.
  const auto readOnly = qScopeGuard([this] { dstSimaText.ReadOnly = true; });
  dstSimaText.EmptyTable();
  if (datUIText.Active() && datUIText.CurrentRecord()) {
    const std::int64_t tmId = datUIText.FieldByName(kTmId).AsLargeInt();
    const QString source = TextOf(datUIText.FieldByName(kFrText).AsVariant());
    // Candidates are limited by length before the costlier comparison. A source of 25 characters
    // gives the bounds 15 and 35; one of 4 characters gives 1 and 14, since the lower bound never
    // falls below 1.
    const int length = static_cast<int>(source.size());
    std::unique_ptr<TSqlRequest> req = gsvc.ComResDB(true)->Prepare(tlUtilBM::SqlRepoF(
        QStringLiteral("SQL_SIMATEXT"), {FFromLcid, FToLcid, std::max(length - 10, 1), length + 10, tmId}));
    TDataSetHelper h(dstSimaText);
    while (req->Step2(true)) {
      double ratio = 0;
      // The statement only preselects; IsSimilarText decides and supplies the ratio that is stored
      // for sorting.
      if (!IsSimilarText(source, req->FVS(4), &ratio)) continue;
      // Field names and values alternate. The numbers are column positions in the result of
      // SQL_SIMATEXT, so that statement and this list must be changed together.
      h.NewRecordEx({kTmId, req->FVI(0), kFullName, req->FVS(1), kRemark, req->FVS(2), kEnText, req->FVS(3),
                     kFrText, req->FVS(4), kToText, req->FVS(5), kFtLen, req->FVI(6), kRatio, ratio},
                    true, true);
    }
  }
  dstSimaText.First();
  dstSimaText.SetSortOrder(kRatio + QStringLiteral(" DESC"));
  // Puts the cursor on the row with the highest ratio, so Copy Text offers the closest match
  // without a further click.
  dstSimaText.First();
}

// ---------------------------------------------------------------------------
// Sorting and the filter row

void TUITextESFrame::HeaderClicked(int AColumn) {
  const TField* field = grdUIText->Model()->ColumnField(AColumn);
  if (!field) return;
  // Sorting moves rows, so an open edit is first posted to the row it was made in.
  _PostPending();
  const QString order = field->FieldName();
  // A new column starts ascending, and clicking the same one reverses it: the first click on a
  // column gives ascending, the second descending, the third ascending again.
  FSortDesc = FSortField == order ? !FSortDesc : false;
  FSortField = order;
  datUIText.SetSortOrder(order + (FSortDesc ? QStringLiteral(" DESC") : QString()));
  grdUIText->horizontalHeader()->setSortIndicator(AColumn,
                                                  FSortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
  _ApplyFilter();
}

void TUITextESFrame::SetColumnFilter(const QString& AField, const QString& AText) {
  const auto it = FFilterEdits.find(AField.toUpper());
  if (it != FFilterEdits.end()) {
    // With the signal blocked, setText does not run the filter by itself, so it is applied just
    // once, below. A field that has no filter edit changes no text.
    const QSignalBlocker block(it->second);
    it->second->setText(AText);
  }
  _ApplyFilter();
}

// Hides the grid rows that do not match. A row must contain the text of each filled edit, in any
// letter case, as the grid displays it; empty edits do not take part, so with none filled all rows
// appear again.
void TUITextESFrame::_ApplyFilter() {
  std::vector<std::pair<int, QString>> filters;  // model column, text
  const TqvMemTableModel* model = grdUIText->Model();
  for (int c = 0; c < model->columnCount(); ++c) {
    const TField* f = model->ColumnField(c);
    if (!f) continue;
    const auto it = FFilterEdits.find(f->FieldName().toUpper());
    if (it != FFilterEdits.end() && !it->second->text().isEmpty())
      filters.emplace_back(c, it->second->text());
  }
  const int rows = model->rowCount();
  for (int r = 0; r < rows; ++r) {
    bool shown = true;
    for (const auto& [column, text] : filters) {
      if (!model->index(r, column).data().toString().contains(text, Qt::CaseInsensitive)) {
        shown = false;
        break;
      }
    }
    // Equal values mean the row is in the wrong state: hidden although it should show, or visible
    // although it should not. Rows already right are not touched, which spares the grid needless
    // layout work.
    if (grdUIText->isRowHidden(r) == shown) grdUIText->setRowHidden(r, !shown);
  }
}

bool TUITextESFrame::RowShown(int ARow) const {
  return ARow >= 0 && ARow < grdUIText->model()->rowCount() && !grdUIText->isRowHidden(ARow);
}

// Keeps one edit above each column. Existing edits are reused by field name, so the typed filter
// text survives when columns are rebuilt or moved; new columns get a new, empty edit.
void TUITextESFrame::_PlaceFilterEdits() {
  pnlFilter->setMinimumHeight(QLineEdit().sizeHint().height());
  const TqvMemTableModel* model = grdUIText->Model();
  std::map<QString, QLineEdit*> edits;
  for (int c = 0; c < model->columnCount(); ++c) {
    const TField* f = model->ColumnField(c);
    if (!f) continue;
    const QString key = f->FieldName().toUpper();
    QLineEdit* e = nullptr;
    if (const auto it = FFilterEdits.find(key); it != FFilterEdits.end()) {
      e = it->second;
      // Taken out of the old map once reused; what is left there at the end belongs to columns
      // that no longer exist, and is deleted.
      FFilterEdits.erase(it);
    } else {
      e = new QLineEdit(pnlFilter);
      e->setObjectName(QStringLiteral("edtFilter_") + f->FieldName());
      e->setClearButtonEnabled(true);
      connect(e, &QLineEdit::textChanged, this, [this] { _ApplyFilter(); });
    }
    edits[key] = e;
    const QHeaderView* header = grdUIText->horizontalHeader();
    // The section position already accounts for horizontal scrolling, and the frame width shifts
    // it from the viewport to the grid's edge. A column at 120 with a frame of 1 puts the edit at
    // 121; scrolled by 50, at 71.
    const int x = grdUIText->frameWidth() + header->sectionViewportPosition(c);
    e->setGeometry(x, 0, header->sectionSize(c), pnlFilter->height());
    e->show();
  }
  for (auto& [key, e] : FFilterEdits) delete e;
  FFilterEdits = std::move(edits);
}

void TUITextESFrame::resizeEvent(QResizeEvent* AEvent) {
  TESFrame::resizeEvent(AEvent);
  // The panel's height, which sets the height of the edits, may have changed with the sheet.
  _PlaceFilterEdits();
}
