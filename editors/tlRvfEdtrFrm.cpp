#include "tlRvfEdtrFrm.h"

#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "system/qvDesktopSvc.h"
#include "system/qvLongWork.h"
#include "system/qvSmpSglt.h"
#include "values/qvTextDig.h"
#include "tlEdtrBM.h"
#include "tlKenNode.h"
#include "tlNotebaseBM.h"
#include "tlColorCodec.h"
#include "tlDocbaseBM.h"
#include "tlRvActions.h"
#include "tlRvRuler.h"
#include "tlRvaLocalize.h"
#include "tlRvfESFrm.h"
#include "tlUtilBM.h"
#include "ui/qvImageList.h"
#include "ui/qvTreeModel.h"
#include "ui/qvRichView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QListWidget>
#include <QMimeData>
#include <QSet>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QString kTargetName = QStringLiteral("RvfEditorFrame");
const QString kHisSection = QStringLiteral("MRS");
constexpr int kMaxLinkTitle = 127;
constexpr int kRepeatInsertTag = 2222;
constexpr int kDefAutoSaveSecs = 300;
constexpr qint64 kMaxAutoSaveSecs = 24 * 60 * 60;  // a day
const char* const kCopySearchMark = "CopySearchText";

// Icons of the editor strip (resources/icons/make_editor_icons.py).
enum : int { icoNone = -1, icoOpen = 1, icoSave = 2, icoPrint = 3, icoPreview = 4, icoCut = 5, icoCopy = 6,
             icoPaste = 7, icoUndo = 8, icoRedo = 9, icoFind = 10, icoReplace = 11, icoBold = 12, icoItalic = 13,
             icoUnderline = 14, icoStrike = 15, icoLeft = 18, icoCenter = 19, icoRight = 20, icoJustify = 21,
             icoBullets = 22, icoNumbering = 23, icoIndent = 24, icoOutdent = 25, icoPicture = 26, icoTable = 27,
             icoTextColor = 16, icoBackColor = 17, icoLink = 28, icoFmtPainter = 29, icoDateTime = 31,
             icoPasteLink = 32, icoCutChild = 33 };

// The format painter, one for every rich-text sheet: the copied text format (made on
// first use, freed with the frame), whether it is on and whether it stays on.
struct TFmtCloneState {
  std::unique_ptr<QTextCharFormat> Style;
  bool On = false;
  bool Sticky = false;
  int BaseIcon = icoFmtPainter;
};
TFmtCloneState& FmtClone() {
  static TFmtCloneState state;
  return state;
}

// Whether the painter can take the format at the caret: an editor holding something,
// the caret in text (not on a picture).
bool CanCloneFormat(const QTextEdit* AEdit) {
  if (!AEdit || qvRichView::IsEmpty(*AEdit->document())) return false;
  return !AEdit->textCursor().charFormat().isImageFormat();
}

TRvfEditorFrame::TPrintDialogRun& PrintDialogRun() {
  static TRvfEditorFrame::TPrintDialogRun run;
  return run;
}
TRvfEditorFrame::TTableAsk& TableAsk() {
  static TRvfEditorFrame::TTableAsk ask;
  return ask;
}
TRvfEditorFrame::TLinkAsk& LinkAsk() {
  static TRvfEditorFrame::TLinkAsk ask;
  return ask;
}
TRvfEditorFrame::TSymbolAsk& SymbolAsk() {
  static TRvfEditorFrame::TSymbolAsk ask;
  return ask;
}

bool IsInside(const QWidget* AWidget, const QWidget* AContainer) {
  for (const QWidget* w = AWidget; w; w = w->parentWidget()) {
    if (w == AContainer) return true;
  }
  return false;
}

// The caption without its accelerator mark and ellipsis: a hint or a dialog title.
QString PlainCaption(int AId) {
  QString t = qvMls::UIText(AId);
  t.remove(QStringLiteral("..."));
  for (int i = 0; i < t.size(); ++i) {
    if (t.at(i) == u'&' && (i + 1 >= t.size() || t.at(i + 1) != u'&')) {
      t.remove(i, 1);
      break;
    }
  }
  return t;
}

// OK and Cancel below the form, then the dialog run modally: true when confirmed.
bool RunWithOkCancel(QDialog& ADialog, QFormLayout* AForm) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ADialog);
  QObject::connect(box, &QDialogButtonBox::accepted, &ADialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &ADialog, &QDialog::reject);
  AForm->addRow(box);
  return ADialog.exec() == QDialog::Accepted;
}

// A bar button that runs ADefault and drops AMenu down from its arrow.
QToolButton* AddMenuButton(QToolBar* ABar, QAction* ADefault, QMenu* AMenu, const QString& AName = {}) {
  auto* b = new QToolButton(ABar);
  if (!AName.isEmpty()) b->setObjectName(AName);
  b->setDefaultAction(ADefault);
  b->setMenu(AMenu);
  b->setPopupMode(QToolButton::MenuButtonPopup);
  ABar->addWidget(b);
  return b;
}

// A bar button showing ACaption that drops AMenu down.
QToolButton* AddTextMenuButton(QToolBar* ABar, const QString& ACaption, QMenu* AMenu) {
  auto* b = new QToolButton(ABar);
  b->setText(ACaption);
  b->setMenu(AMenu);
  b->setPopupMode(QToolButton::InstantPopup);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ABar->addWidget(b);
  return b;
}

bool AskTableDefault(QWidget* AParent, int& ARows, int& ACols) {
  QDialog d(AParent);
  d.setWindowTitle(PlainCaption(STR_RVX_InsertTable));
  auto* form = new QFormLayout(&d);
  auto* rows = new QSpinBox(&d);
  rows->setRange(1, 1000);
  rows->setValue(ARows);
  auto* cols = new QSpinBox(&d);
  cols->setRange(1, 64);
  cols->setValue(ACols);
  form->addRow(qvMls::UIText(STR_RVX_Rows), rows);
  form->addRow(qvMls::UIText(STR_RVX_Columns), cols);
  if (!RunWithOkCancel(d, form)) return false;
  ARows = rows->value();
  ACols = cols->value();
  return true;
}

bool AskTwoTexts(QWidget* AParent, int ATitle, int ALabel1, int ALabel2, QString& A1, QString& A2) {
  QDialog d(AParent);
  d.setWindowTitle(PlainCaption(ATitle));
  auto* form = new QFormLayout(&d);
  auto* e1 = new QLineEdit(A1, &d);
  QLineEdit* e2 = nullptr;
  form->addRow(qvMls::UIText(ALabel1), e1);
  if (ALabel2 != 0) {
    e2 = new QLineEdit(A2, &d);
    form->addRow(qvMls::UIText(ALabel2), e2);
  }
  if (!RunWithOkCancel(d, form)) return false;
  A1 = e1->text();
  if (e2) A2 = e2->text();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TRvFindBox

TRvFindBox::TRvFindBox(QWidget* AParent) : TDBComboBoxEh(AParent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setMinimumContentsLength(16);
}

void TRvFindBox::showPopup() {
  // Once per box, as the last item: the search pane's text on request.
  bool has = false;
  for (int i = 0; i < count() && !has; ++i) has = IsCopySearchItem(i);
  if (!has) {
    const QString text = currentText();
    const bool was = blockSignals(true);
    addItem(qvMls::UIText(STR_RVX_CopySearchText), QString::fromLatin1(kCopySearchMark));
    setEditText(text);
    blockSignals(was);
  }
  TDBComboBoxEh::showPopup();
}

bool TRvFindBox::IsCopySearchItem(int AIndex) const {
  return AIndex >= 0 && AIndex < count() && itemData(AIndex).toString() == QLatin1String(kCopySearchMark);
}

// ---------------------------------------------------------------------------
// TRvFindDialog

TRvFindDialog::TRvFindDialog(QWidget* AParent, bool AReplace) : QDialog(AParent), FReplace(AReplace) {
  setObjectName(AReplace ? QStringLiteral("ReplaceDialog") : QStringLiteral("FindDialog"));
  setWindowTitle(PlainCaption(AReplace ? STR_RVX_Replace : STR_RVX_Find));
  setModal(false);
  auto* lay = new QHBoxLayout(this);
  auto* left = new QFormLayout();
  edtFind = new QLineEdit(this);
  left->addRow(qvMls::UIText(STR_RVX_FindWhat), edtFind);
  if (AReplace) {
    edtReplace = new QLineEdit(this);
    left->addRow(qvMls::UIText(STR_RVX_ReplaceWith), edtReplace);
  }
  chkCase = new QCheckBox(qvMls::UIText(STR_RVX_MatchCase), this);
  chkWord = new QCheckBox(qvMls::UIText(STR_RVX_WholeWord), this);
  chkUp = new QCheckBox(qvMls::UIText(STR_RVX_SearchUp), this);
  left->addRow(chkCase);
  left->addRow(chkWord);
  left->addRow(chkUp);
  lay->addLayout(left);
  auto* buttons = new QVBoxLayout();
  btnFindNext = new QPushButton(qvMls::UIText(STR_RVX_FindNext), this);
  btnFindNext->setDefault(true);
  buttons->addWidget(btnFindNext);
  connect(btnFindNext, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { FindNextClick(); }); });
  if (AReplace) {
    btnReplace = new QPushButton(PlainCaption(STR_RVX_Replace), this);
    btnReplaceAll = new QPushButton(qvMls::UIText(STR_RVX_ReplaceAll), this);
    buttons->addWidget(btnReplace);
    buttons->addWidget(btnReplaceAll);
    connect(btnReplace, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { ReplaceClick(); }); });
    connect(btnReplaceAll, &QPushButton::clicked, this,
            [this] { qvExcBoundary::RunGuarded([this] { ReplaceAllClick(); }); });
  }
  auto* close = new QPushButton(qvMls::UIText(STR_RVX_Close), this);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  buttons->addWidget(close);
  buttons->addStretch();
  lay->addLayout(buttons);
}

QTextDocument::FindFlags TRvFindDialog::Flags() const {
  QTextDocument::FindFlags f;
  if (chkCase->isChecked()) f |= QTextDocument::FindCaseSensitively;
  if (chkWord->isChecked()) f |= QTextDocument::FindWholeWords;
  if (chkUp->isChecked()) f |= QTextDocument::FindBackward;
  return f;
}

void TRvFindDialog::FindNextClick() {
  QTextEdit* edit = Editor ? Editor() : nullptr;
  qvExc::VerifyBeep(edit != nullptr && !edtFind->text().isEmpty());
  if (OnSearch) OnSearch(edtFind->text());
  qvExc::VerifyBeep(tlRvActions::FindNext(edit, edtFind->text(), Flags()));
}

void TRvFindDialog::ReplaceClick() {
  QTextEdit* edit = Editor ? Editor() : nullptr;
  qvExc::VerifyBeep(edit != nullptr && !edit->isReadOnly() && !edtFind->text().isEmpty());
  if (OnSearch) OnSearch(edtFind->text());
  qvExc::VerifyBeep(tlRvActions::ReplaceNext(edit, edtFind->text(), edtReplace->text(), Flags()));
}

void TRvFindDialog::ReplaceAllClick() {
  QTextEdit* edit = Editor ? Editor() : nullptr;
  qvExc::VerifyBeep(edit != nullptr && !edit->isReadOnly() && !edtFind->text().isEmpty());
  if (OnSearch) OnSearch(edtFind->text());
  const int n = tlRvActions::ReplaceAll(edit, edtFind->text(), edtReplace->text(), Flags());
  qvExc::ShowMsg(qvMls::UIText(STR_RVX_Replaced), {n});
}

// ---------------------------------------------------------------------------
// TRvfEditorFrame

TRvfEditorFrame::TRvfEditorFrame(QWidget* AOwner) : TEditorFrame(AOwner) {
  setObjectName(kTargetName);
  CreateActions();
  CreateToolbars();
  _Localize();
  LoadFindHistory();
  tmrAutoSave = new QTimer(this);
  tmrAutoSave->setObjectName(QStringLiteral("tmrAutoSave"));
  connect(tmrAutoSave, &QTimer::timeout, this, [this] { qvExcBoundary::RunGuarded([this] { tmrAutoSaveTimer(); }); });
  _SetAutoSaveCfg();
  UpdateActions();
  // A closed sheet's page goes: the actions follow what is active then.
  FPageWatch = connect(pgcESFrmCont, &QStackedWidget::widgetRemoved, this, [this] { ESFrameSwitched(); });
  qvGenMsg::RegMsgTarget(kTargetName, this);
}

TRvfEditorFrame::~TRvfEditorFrame() {
  qvTypes::MarkDestroying(this);
  disconnect(FPageWatch);  // the pages go with the base classes
  qvGenMsg::UnregMsgTarget(kTargetName);
  FmtClone().Style.reset();
  FmtClone().On = false;
  // An exit without an orderly notebase close leaves the history as it was.
  if (qvSmpSglt::gQuorvExitCode.load() != qvSmpSglt::ecForceExit) {
    try {
      SaveFindHistory();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TRvfEditorFrame: writing the find history"), {});
    }
  }
}

TESFrameClass TRvfEditorFrame::GetESFrameClass(TKenNodeType AKind) {
  return AKind == ntDocRvf ? &TESFrame::ClassOf<TRvfESFrame> : nullptr;
}

TRvfESFrame* TRvfEditorFrame::ActiveRvfSheet() const { return qobject_cast<TRvfESFrame*>(GetActiveESFrame()); }

QTextEdit* TRvfEditorFrame::_DefEditor() const {
  TRvfESFrame* sheet = ActiveRvfSheet();
  return sheet ? sheet->RVEdit1 : nullptr;
}

QAction* TRvfEditorFrame::NewAction(const char* AName, int ACaption, const QKeySequence& AKey, int AIcon,
                                    const std::function<void(QTextEdit*)>& AProc, bool AModifies) {
  auto* a = new QAction(qvMls::UIText(ACaption), this);
  a->setObjectName(QString::fromLatin1(AName));
  a->setStatusTip(PlainCaption(ACaption));
  if (!AKey.isEmpty()) {
    a->setShortcut(AKey);
    a->setShortcutContext(Qt::WidgetShortcut);
  }
  if (AIcon >= 0 && EditorBM() && EditorBM()->iglEdtrIcon() && AIcon < EditorBM()->iglEdtrIcon()->Images().size())
    a->setIcon(QIcon(EditorBM()->iglEdtrIcon()->Images().at(AIcon)));
  if (AProc) {
    connect(a, &QAction::triggered, this, [this, AProc, AModifies] { RunEditorProc(AProc, AModifies); });
  }
  alRichView << a;
  if (AModifies) FModifying << a;
  return a;
}

void TRvfEditorFrame::RunEditorProc(const std::function<void(QTextEdit*)>& AProc, bool AModifies) {
  qvExcBoundary::RunGuarded([&] {
    QTextEdit* edit = _DefEditor();
    qvExc::VerifyBeep(edit != nullptr && !(AModifies && edit->isReadOnly()));
    AProc(edit);
  });
}

void TRvfEditorFrame::CreateActions() {
  using namespace tlRvActions;
  const auto none = QKeySequence();
  // File and edit.
  rvaOpen1 = NewAction("rvaOpen1", STR_RVX_Open, QKeySequence(Qt::CTRL | Qt::Key_R), icoOpen,
                       [this](QTextEdit*) { rvaOpen1Execute(); });
  rvaSave1 = NewAction("rvaSave1", STR_RVF_Save, QKeySequence(Qt::CTRL | Qt::Key_S), icoSave,
                       [this](QTextEdit*) { rvaSave1Execute(); }, false);
  rvaSave1->setStatusTip(qvMls::UIText(STR_RVF_SaveHint));
  rvaExport1 = NewAction("rvaExport1", STR_RVX_Export, none, icoNone, [this](QTextEdit*) { rvaExport1Execute(); },
                         false);
  rvaCut1 = NewAction("rvaCut1", STR_RVX_Cut, QKeySequence(Qt::CTRL | Qt::Key_X), icoCut, [](QTextEdit* e) { e->cut(); });
  rvaCopy1 = NewAction("rvaCopy1", STR_RVX_Copy, QKeySequence(Qt::CTRL | Qt::Key_C), icoCopy,
                       [](QTextEdit* e) { e->copy(); }, false);
  rvaPaste1 = NewAction("rvaPaste1", STR_RVX_Paste, QKeySequence(Qt::CTRL | Qt::Key_V), icoPaste,
                        [](QTextEdit* e) { e->paste(); });
  rvaPasteAsText1 = NewAction("rvaPasteAsText1", STR_RVX_PasteText, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
                              icoNone, [](QTextEdit* e) {
                                const QString text = QApplication::clipboard() ? QApplication::clipboard()->text()
                                                                               : QString();
                                qvExc::VerifyBeep(!text.isEmpty());
                                e->textCursor().insertText(text);
                              });
  rvaPasteSpecial1 = NewAction("rvaPasteSpecial1", STR_RVX_PasteSpecial, none, icoNone,
                                [this](QTextEdit*) { rvaPasteSpecialExecute(); });
  actPasteNodeLink = NewAction("actPasteNodeLink", STR_RVX_PasteNodeLink, none, icoPasteLink,
                               [this](QTextEdit*) { actPasteNodeLinkExecute(); });
  actCutTextAsChildNode = NewAction("actCutTextAsChildNode", STR_RVX_CutAsChildNode,
                                    QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X), icoCutChild,
                                    [this](QTextEdit*) { tbiNodePosClick(actCutTextAsChildNode); });
  rvaUndo1 = NewAction("rvaUndo1", STR_RVX_Undo, QKeySequence(Qt::CTRL | Qt::Key_Z), icoUndo,
                       [](QTextEdit* e) { e->undo(); });
  rvaRedo1 = NewAction("rvaRedo1", STR_RVX_Redo, QKeySequence(Qt::CTRL | Qt::Key_Y), icoRedo,
                       [](QTextEdit* e) { e->redo(); });
  rvaSelectAll1 = NewAction("rvaSelectAll1", STR_RVX_SelectAll, QKeySequence(Qt::CTRL | Qt::Key_A), icoNone,
                            [](QTextEdit* e) { e->selectAll(); }, false);
  rvaCharCase1 = NewAction("rvaCharCase1", STR_RVX_CharCase, QKeySequence(Qt::SHIFT | Qt::Key_F3), icoNone,
                           [](QTextEdit* e) { ChangeCase(e); });
  // Text.
  rvaBold1 = NewAction("rvaBold1", STR_RVX_Bold, QKeySequence(Qt::CTRL | Qt::Key_B), icoBold,
                       [](QTextEdit* e) { ToggleBold(e); });
  rvaItalic1 = NewAction("rvaItalic1", STR_RVX_Italic, QKeySequence(Qt::CTRL | Qt::Key_I), icoItalic,
                         [](QTextEdit* e) { ToggleItalic(e); });
  rvaUnderline1 = NewAction("rvaUnderline1", STR_RVX_Underline, QKeySequence(Qt::CTRL | Qt::Key_U), icoUnderline,
                            [](QTextEdit* e) { ToggleUnderline(e); });
  rvaStrikeOut1 = NewAction("rvaStrikeOut1", STR_RVX_StrikeOut, none, icoStrike,
                            [](QTextEdit* e) { ToggleStrikeOut(e); });
  for (QAction* a : {rvaBold1, rvaItalic1, rvaUnderline1, rvaStrikeOut1}) a->setCheckable(true);
  rvaGrowFont1 = NewAction("rvaGrowFont1", STR_RVX_GrowFont, none, icoNone, [](QTextEdit* e) { GrowFont(e, 1); });
  rvaShrinkFont1 = NewAction("rvaShrinkFont1", STR_RVX_ShrinkFont, none, icoNone,
                             [](QTextEdit* e) { GrowFont(e, -1); });
  // Short signs on the bar; menus and hints keep the captions.
  rvaGrowFont1->setIconText(QStringLiteral("A+"));
  rvaShrinkFont1->setIconText(QStringLiteral("A-"));
  rvaFontColor1 = NewAction("rvaFontColor1", STR_RVX_TextColor, QKeySequence(Qt::ALT | Qt::Key_C), icoTextColor,
                            {});
  rvaFontBackColor1 = NewAction("rvaFontBackColor1", STR_RVX_TextBackColor, none, icoBackColor, {});
  rvaFontColor1->setProperty("Color", static_cast<qlonglong>(tlColorCodec::clWindowText));
  rvaFontBackColor1->setProperty("Color", static_cast<qlonglong>(clNone));
  for (QAction* a : {rvaFontColor1, rvaFontBackColor1})
    connect(a, &QAction::triggered, this, [this, a] { qvExcBoundary::RunGuarded([this, a] { ApplyColorAction(a); }); });
  rvaSwitchFmtCloneState = NewAction("rvaSwitchFmtCloneState", STR_RVX_FormatPainter, none, icoFmtPainter,
                                     [this](QTextEdit*) { rvaSwitchFmtCloneStateExecute(); }, false);
  rvaSwitchFmtCloneState->setCheckable(true);
  FmtClone().BaseIcon = icoFmtPainter;
  rvaClearFormat1 = NewAction("rvaClearFormat1", STR_RVX_ClearFormat, QKeySequence(Qt::CTRL | Qt::Key_Space), icoNone,
                              [](QTextEdit* e) { ClearTextFormat(e, TRvfESFrame::TextStyle(0)); });
  // Shown marks for tabs, blanks and paragraph ends: a view setting of the frame, kept by
  // whichever sheet's editor is bound, never stored with a document.
  rvaShowSpecialCharacters1 = NewAction("rvaShowSpecialCharacters1", STR_RVX_NonPrintChars, none, icoNone, nullptr,
                                        false);
  rvaShowSpecialCharacters1->setCheckable(true);
  connect(rvaShowSpecialCharacters1, &QAction::toggled, this, [this] { ShowNonPrinting(_DefEditor()); });
  const int styleCaps[] = {STR_RVX_StyleNormal, STR_RVX_StyleHeading, STR_RVX_StyleSubheading,
                           STR_RVX_StyleKeywords};
  for (int i = 0; i < 4; ++i) {
    const QByteArray name = "rvaStyle" + QByteArray::number(i);
    rvaStyles << NewAction(name.constData(), styleCaps[i], none, icoNone,
                           [i](QTextEdit* e) { ApplyTextStyle(e, i, TRvfESFrame::TextStyle(i)); });
  }
  // Paragraphs.
  rvaAlignLeft1 = NewAction("rvaAlignLeft1", STR_RVX_AlignLeft, none, icoLeft,
                            [](QTextEdit* e) { SetAlignment(e, Qt::AlignLeft); });
  rvaAlignCenter1 = NewAction("rvaAlignCenter1", STR_RVX_AlignCenter, none, icoCenter,
                              [](QTextEdit* e) { SetAlignment(e, Qt::AlignHCenter); });
  rvaAlignRight1 = NewAction("rvaAlignRight1", STR_RVX_AlignRight, none, icoRight,
                             [](QTextEdit* e) { SetAlignment(e, Qt::AlignRight); });
  rvaJustify1 = NewAction("rvaJustify1", STR_RVX_Justify, none, icoJustify,
                          [](QTextEdit* e) { SetAlignment(e, Qt::AlignJustify); });
  rvaBullets1 = NewAction("rvaBullets1", STR_RVX_Bullets, none, icoBullets,
                          [](QTextEdit* e) { ToggleList(e, QTextListFormat::ListDisc); });
  rvaNumbering1 = NewAction("rvaNumbering1", STR_RVX_Numbering, none, icoNumbering,
                            [](QTextEdit* e) { ToggleList(e, QTextListFormat::ListDecimal); });
  rvaIndentInc1 = NewAction("rvaIndentInc1", STR_RVX_IncIndent, none, icoIndent,
                            [](QTextEdit* e) { ChangeIndent(e, 1); });
  rvaIndentDec1 = NewAction("rvaIndentDec1", STR_RVX_DecIndent, none, icoOutdent,
                            [](QTextEdit* e) { ChangeIndent(e, -1); });
  // Inserting.
  rvaInsertTable1 = NewAction("rvaInsertTable1", STR_RVX_InsertTable, none, icoTable, [this](QTextEdit* e) {
    int rows = 2, cols = 2;
    const bool ok = TableAsk() ? TableAsk()(rows, cols) : AskTableDefault(this, rows, cols);
    if (ok) InsertTable(e, rows, cols);
  });
  rvaInsertPicture1 = NewAction("rvaInsertPicture1", STR_RVX_InsertPicture, none, icoPicture, [](QTextEdit* e) {
    QString file;
    if (!qvDesktopSvc::Desktop().SelectFile(file, qvMls::UIText(STR_RVX_Pictures), QString(), QString())) return;
    InsertPicture(e, file);
  });
  rvaInsertFile1 = NewAction("rvaInsertFile1", STR_RVX_InsertFile, none, icoNone, [](QTextEdit* e) {
    QString file;
    if (!qvDesktopSvc::Desktop().SelectFile(file, qvMls::UIText(STR_RVX_AllFiles), QString(), QString())) return;
    TEditorBM* ebm = EditorBM();
    qvExc::VerifyBeep(ebm != nullptr);
    ebm->LoadIntoRichView(file);
    InsertDocument(e, ebm->RvfConvert());
  });
  rvaInsertHyperlink1 = NewAction("rvaInsertHyperlink1", STR_RVX_InsertHyperlink, none, icoLink, [this](QTextEdit* e) {
    QString text = e->textCursor().selectedText();
    QString target;
    bool ok = false;
    if (LinkAsk()) {
      ok = LinkAsk()(text, target);
    } else {
      TRvHyperlinkDialog d(this);
      d.edtText->setText(text);
      d.InitPasteNodeLinkButton();
      d.UpdateOKButton();
      ok = d.exec() == QDialog::Accepted;
      text = d.edtText->text();
      target = d.edtTarget->text();
    }
    if (ok) InsertHyperlink(e, text, target);
  });
  rvaInsertSymbol1 = NewAction("rvaInsertSymbol1", STR_RVX_InsertSymbol, none, icoNone, [this](QTextEdit* e) {
    QString symbol, unused;
    const bool ok = SymbolAsk() ? SymbolAsk()(symbol)
                                : AskTwoTexts(this, STR_RVX_InsertSymbol, STR_RVX_InsertSymbol, 0, symbol, unused);
    if (ok && !symbol.isEmpty()) e->textCursor().insertText(symbol);
  });
  rvaInsertHLine1 = NewAction("rvaInsertHLine1", STR_RVX_InsertLine, none, icoNone,
                              [](QTextEdit* e) { InsertHorizontalLine(e); });
  actInsDateTime = NewAction("actInsDateTime", STR_RVX_InsertDateTime, none, icoDateTime, [](QTextEdit* e) {
    e->textCursor().insertText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
  });
  rvaInsertPageBreak1 = NewAction("rvaInsertPageBreak1", STR_RVX_InsertPageBreak,
                                  QKeySequence(Qt::CTRL | Qt::Key_Return), icoNone,
                                  [](QTextEdit* e) { InsertPageBreak(e); });
  rvaRemovePageBreak1 = NewAction("rvaRemovePageBreak1", STR_RVX_RemovePageBreak, none, icoNone,
                                  [](QTextEdit* e) { RemovePageBreak(e); });
  for (QAction* a : {rvaInsertTable1, rvaInsertPicture1, rvaInsertFile1, rvaInsertHyperlink1, rvaInsertSymbol1,
                     rvaInsertHLine1, actInsDateTime}) {
    a->setData(kRepeatInsertTag);
    connect(a, &QAction::triggered, this, [this, a] { InsertActionDone(a); });
  }
  // Tables.
  rvaTableRowAbove1 = NewAction("rvaTableRowAbove1", STR_RVX_RowAbove, none, icoNone,
                                [](QTextEdit* e) { TableInsertRows(e, false); });
  rvaTableRowBelow1 = NewAction("rvaTableRowBelow1", STR_RVX_RowBelow, none, icoNone,
                                [](QTextEdit* e) { TableInsertRows(e, true); });
  rvaTableColLeft1 = NewAction("rvaTableColLeft1", STR_RVX_ColLeft, none, icoNone,
                               [](QTextEdit* e) { TableInsertCols(e, false); });
  rvaTableColRight1 = NewAction("rvaTableColRight1", STR_RVX_ColRight, none, icoNone,
                                [](QTextEdit* e) { TableInsertCols(e, true); });
  rvaTableDeleteRows1 = NewAction("rvaTableDeleteRows1", STR_RVX_DeleteRows, none, icoNone,
                                  [](QTextEdit* e) { TableDeleteRows(e); });
  rvaTableDeleteCols1 = NewAction("rvaTableDeleteCols1", STR_RVX_DeleteCols, none, icoNone,
                                  [](QTextEdit* e) { TableDeleteCols(e); });
  rvaTableDelete1 = NewAction("rvaTableDelete1", STR_RVX_DeleteTable, none, icoNone,
                              [](QTextEdit* e) { TableDelete(e); });
  rvaTableMerge1 = NewAction("rvaTableMerge1", STR_RVX_MergeCells, none, icoNone,
                             [](QTextEdit* e) { TableMergeCells(e); });
  rvaTableSplit1 = NewAction("rvaTableSplit1", STR_RVX_SplitCells, none, icoNone,
                             [](QTextEdit* e) { TableSplitCells(e); });
  rvaTableSort1 = NewAction("rvaTableSort1", STR_RVX_SortTable, none, icoNone, [](QTextEdit* e) { TableSort(e); });
  rvaTableSelect1 = NewAction("rvaTableSelect1", STR_RVX_SelectTable, QKeySequence(Qt::ALT | Qt::Key_Clear), icoNone,
                              [](QTextEdit* e) { TableSelect(e); }, false);
  // Find.
  rvaFind1 = NewAction("rvaFind1", STR_RVX_Find, QKeySequence(Qt::CTRL | Qt::Key_F), icoFind,
                       [this](QTextEdit*) { FindExecute(false); }, false);
  rvaFindNext1 = NewAction("rvaFindNext1", STR_RVX_FindNext, QKeySequence(Qt::Key_F3), icoNone,
                           [this](QTextEdit*) { FindBoxFindNext(); }, false);
  rvaReplace1 = NewAction("rvaReplace1", STR_RVX_Replace, QKeySequence(Qt::CTRL | Qt::Key_H), icoReplace,
                          [this](QTextEdit*) { FindExecute(true); });
  actMarkAll = NewAction("actMarkAll", STR_RVX_MarkAll, none, icoNone, {}, false);
  actMarkAll->setVisible(false);
  // Printing.
  rvaPageSetup1 = new QAction(qvMls::UIText(STR_RVX_PageSetup), this);
  rvaPageSetup1->setObjectName(QStringLiteral("rvaPageSetup1"));
  connect(rvaPageSetup1, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { PageSetupExecute(); }); });
  alRichView << rvaPageSetup1;
  rvaPrintPreview1 = NewAction("rvaPrintPreview1", STR_RVX_PrintPreview, none, icoPreview,
                               [this](QTextEdit*) { PrintPreviewExecute(); }, false);
  rvaPrint1 = NewAction("rvaPrint1", STR_RVX_Print, QKeySequence(Qt::CTRL | Qt::Key_P), icoPrint,
                        [this](QTextEdit*) { PrintExecute(); }, false);
}

void TRvfEditorFrame::CreateToolbars() {
  TBDock1 = new QWidget(this);
  TBDock1->setObjectName(QStringLiteral("TBDock1"));
  auto* rows = new QVBoxLayout(TBDock1);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  QHBoxLayout* row[3];
  for (QHBoxLayout*& r : row) {
    r = new QHBoxLayout();
    r->setSpacing(0);
    rows->addLayout(r);
  }
  // Each bar keeps its whole width; the rows take the bars as a dock would.
  auto bar = [this](const char* AName, QHBoxLayout* ARow) {
    auto* b = new QToolBar(TBDock1);
    b->setObjectName(QString::fromLatin1(AName));
    b->setIconSize(QSize(16, 16));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ARow->addWidget(b);
    return b;
  };
  barRvfFile = bar("barRvfFile", row[0]);
  barSearch = bar("barSearch", row[0]);
  barFont = bar("barFont", row[1]);
  barPara = bar("barPara", row[1]);
  barTableRowCol = bar("barTableRowCol", row[2]);
  barTableBorder = bar("barTableBorder", row[2]);
  barTableBorder->hide();  // cell borders have no counterpart here
  tbMisc = bar("tbMisc", row[2]);
  for (QHBoxLayout* r : row) r->addStretch();

  // File: open, save, export, cut, copy, paste, undo, redo, the repeat-insert button and
  // "More Edit".
  barRvfFile->addActions({rvaOpen1, rvaSave1, rvaExport1});
  barRvfFile->addSeparator();
  CreateSubmenus();
  barRvfFile->addActions({rvaUndo1, rvaRedo1});
  smiInsertX = new QMenu(this);
  smiInsertX->setObjectName(QStringLiteral("smiInsertX"));
  smiInsertX->addActions({rvaInsertTable1, rvaInsertPicture1, rvaInsertFile1, rvaInsertHyperlink1, rvaInsertSymbol1,
                          rvaInsertHLine1, actInsDateTime});
  smiInsertX->addSeparator();
  smiInsertX->addActions({rvaInsertPageBreak1, rvaRemovePageBreak1});
  tbiInsertX = new QToolButton(barRvfFile);
  tbiInsertX->setObjectName(QStringLiteral("tbiInsertX"));
  tbiInsertX->setMenu(smiInsertX);
  tbiInsertX->setPopupMode(QToolButton::MenuButtonPopup);
  connect(tbiInsertX, &QToolButton::clicked, this, [this] {
    if (auto* a = qobject_cast<QAction*>(tbiInsertX->property("Action").value<QObject*>())) a->trigger();
  });
  barRvfFile->addWidget(tbiInsertX);
  InsertActionDone(rvaInsertTable1);
  sbiMoreEdit = new QMenu(this);
  sbiMoreEdit->setObjectName(QStringLiteral("sbiMoreEdit"));
  sbiMoreEdit->addActions({rvaCharCase1, rvaSelectAll1, rvaShowSpecialCharacters1, rvaPasteAsText1, rvaClearFormat1});
  AddTextMenuButton(barRvfFile, qvMls::UIText(STR_RVX_MoreEdit), sbiMoreEdit);

  // Font: name and size boxes, styles, bold, italic, underline, strike-out, grow, shrink.
  cmbFont = new QFontComboBox(barFont);
  cmbFont->setObjectName(QStringLiteral("cmbFont"));
  cmbFont->setCompleter(nullptr);
  cmbFont->setFocusPolicy(Qt::ClickFocus);
  connect(cmbFont, &QFontComboBox::textActivated, this,
          [this](const QString& AFamily) { RunEditorProc([AFamily](QTextEdit* e) {
            tlRvActions::SetFontFamily(e, AFamily);
            e->setFocus();
          }, true); });
  barFont->addWidget(cmbFont);
  cmbFontSize = new QComboBox(barFont);
  cmbFontSize->setObjectName(QStringLiteral("cmbFontSize"));
  cmbFontSize->setEditable(true);
  cmbFontSize->setCompleter(nullptr);
  cmbFontSize->setFocusPolicy(Qt::ClickFocus);
  for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
    cmbFontSize->addItem(QString::number(size));
  connect(cmbFontSize, &QComboBox::textActivated, this, [this](const QString& ASize) {
    bool ok = false;
    const double size = ASize.toDouble(&ok);
    if (!ok) return;
    RunEditorProc([size](QTextEdit* e) {
      tlRvActions::SetFontSize(e, size);
      e->setFocus();
    }, true);
  });
  barFont->addWidget(cmbFontSize);
  smiStyles = new QMenu(this);
  smiStyles->setObjectName(QStringLiteral("smiStyles"));
  smiStyles->addActions(rvaStyles);
  AddTextMenuButton(barFont, qvMls::UIText(STR_RVX_Styles), smiStyles);
  barFont->addActions({rvaBold1, rvaItalic1, rvaUnderline1, rvaStrikeOut1, rvaGrowFont1, rvaShrinkFont1});
  // The colour buttons: a click applies the last colour, the submenu is built on its
  // first popup.
  auto colorButton = [this](QAction* AAction, const char* AMenuName) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QString::fromLatin1(AMenuName));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { qvExcBoundary::RunGuarded([&] { FillColorMenu(menu); }); });
    AddMenuButton(barFont, AAction, menu);
    return menu;
  };
  smiActFontColor1 = colorButton(rvaFontColor1, "smiActFontColor1");
  smiActFontBackColor1 = colorButton(rvaFontBackColor1, "smiActFontBackColor1");
  if (TEditorBM* ebm = EditorBM()) {
    ebm->UpdateColorIcon(icoTextColor, static_cast<TColor>(rvaFontColor1->property("Color").toLongLong()));
    ebm->UpdateColorIcon(icoBackColor, static_cast<TColor>(rvaFontBackColor1->property("Color").toLongLong()));
    for (auto [a, icon] : {std::pair{rvaFontColor1, int(icoTextColor)}, std::pair{rvaFontBackColor1, int(icoBackColor)}})
      if (ebm->iglEdtrIcon() && icon < ebm->iglEdtrIcon()->Images().size())
        a->setIcon(QIcon(ebm->iglEdtrIcon()->Images().at(icon)));
  }
  tbiFmtClone = new QToolButton(barFont);
  tbiFmtClone->setObjectName(QStringLiteral("tbiFmtClone"));
  tbiFmtClone->setDefaultAction(rvaSwitchFmtCloneState);
  barFont->addWidget(tbiFmtClone);

  // Para: alignments, bullets, numbering, indents.
  barPara->addActions({rvaAlignLeft1, rvaAlignCenter1, rvaAlignRight1, rvaJustify1});
  barPara->addSeparator();
  barPara->addActions({rvaBullets1, rvaNumbering1, rvaIndentDec1, rvaIndentInc1});

  // TableRC: rows and columns (inserted and deleted from two drop-down buttons), merge,
  // split, sort.
  auto dropDown = [this](QToolBar* ABar, int ACaption, const QList<QAction*>& AActions) {
    auto* menu = new QMenu(this);
    menu->addActions(AActions);
    AddTextMenuButton(ABar, PlainCaption(ACaption), menu);
  };
  dropDown(barTableRowCol, STR_RVX_Insert, {rvaTableRowAbove1, rvaTableRowBelow1, rvaTableColLeft1, rvaTableColRight1});
  dropDown(barTableRowCol, STR_RVX_Delete, {rvaTableDeleteRows1, rvaTableDeleteCols1, rvaTableDelete1});
  barTableRowCol->addActions({rvaTableMerge1, rvaTableSplit1, rvaTableSort1});

  // Search: the find box and the find button with its submenu.
  cbbFindText = new TRvFindBox(barSearch);
  cbbFindText->setObjectName(QStringLiteral("cbbFindText"));
  cbbFindText->lineEdit()->installEventFilter(this);
  connect(cbbFindText, qOverload<int>(&QComboBox::activated), this, [this](int AIndex) {
    if (cbbFindText->IsCopySearchItem(AIndex)) qvExcBoundary::RunGuarded([this] { CopySearchText(); });
  });
  barSearch->addWidget(cbbFindText);
  auto* findMenu = new QMenu(this);
  findMenu->addActions({rvaFindNext1, rvaReplace1, actMarkAll});
  AddMenuButton(barSearch, rvaFind1, findMenu);
  smiBookmark = new QMenu(this);
  smiBookmark->setObjectName(QStringLiteral("smiBookmark"));
  connect(smiBookmark, &QMenu::aboutToShow, this, [this] { qvExcBoundary::RunGuarded([this] { smiBookmarkPopup(); }); });
  AddTextMenuButton(barSearch, qvMls::UIText(STR_RVX_Bookmark), smiBookmark);

  // Misc: page setup, print preview, print.
  tbMisc->addActions({rvaPageSetup1, rvaPrintPreview1, rvaPrint1});

  static_cast<QVBoxLayout*>(layout())->insertWidget(0, TBDock1);
  RVRuler1 = new TRvRuler(this);
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, RVRuler1);
}

void TRvfEditorFrame::CreateSubmenus() {
  // Cut: the cut action, and below it the selection cut into a new node.
  smiCut = new QMenu(this);
  smiCut->setObjectName(QStringLiteral("smiCut"));
  smiCut->addSection(qvMls::UIText(STR_RVX_CutContentAs));
  auto nodeItem = [this](int ACaption, const char* AName) {
    QAction* a = smiCut->addAction(qvMls::UIText(ACaption));
    a->setObjectName(QString::fromLatin1(AName));
    connect(a, &QAction::triggered, this, [this, a] { qvExcBoundary::RunGuarded([this, a] { tbiNodePosClick(a); }); });
    return a;
  };
  tbiNodeBefore = nodeItem(STR_RVX_NodeBefore, "tbiNodeBefore");
  tbiNodeChild = nodeItem(STR_RVX_ChildNode, "tbiNodeChild");
  // The key is the action's (actCutTextAsChildNode); the item only shows it.
  tbiNodeChild->setShortcut(actCutTextAsChildNode->shortcut());
  tbiNodeChild->setShortcutContext(Qt::WidgetShortcut);
  tbiNodeAfter = nodeItem(STR_RVX_NodeAfter, "tbiNodeAfter");
  tbiCut1 = AddMenuButton(barRvfFile, rvaCut1, smiCut, QStringLiteral("tbiCut1"));

  // Copy: the copy action, and the selected text into a field of the sheet's node.
  smiCopy = new QMenu(this);
  smiCopy->setObjectName(QStringLiteral("smiCopy"));
  smiCopy->addSection(qvMls::UIText(STR_RVX_CopyTextAs));
  const std::pair<int, const char*> targets[] = {{STR_RVX_AsTitle, "Title"},   {STR_RVX_AsSource, "Source"},
                                                 {STR_RVX_AsAuthor, "Auth"},   {STR_RVX_AsRemark, "Remark"},
                                                 {STR_RVX_AsDigest, "Digest"}, {STR_RVX_AsPostil, "Postil"}};
  for (const auto& [caption, target] : targets) {
    QAction* a = smiCopy->addAction(qvMls::UIText(caption));
    a->setProperty("Target", QString::fromLatin1(target));
    connect(a, &QAction::triggered, this, [this, a] { qvExcBoundary::RunGuarded([this, a] { CopyAsClick(a); }); });
    FCopyAsItems << a;
  }
  tbiCopy1 = AddMenuButton(barRvfFile, rvaCopy1, smiCopy, QStringLiteral("tbiCopy1"));
  for (QMenu* m : {smiCut, smiCopy})
    connect(m, &QMenu::aboutToShow, this, [this] { UpdateCutCopyItems(); });

  // Paste: one item per format of the clipboard, rebuilt on each popup.
  smiPaste = new QMenu(this);
  smiPaste->setObjectName(QStringLiteral("smiPaste"));
  connect(smiPaste, &QMenu::aboutToShow, this, [this] { qvExcBoundary::RunGuarded([this] { smiPastePopup(); }); });
  tbiPaste1 = AddMenuButton(barRvfFile, rvaPaste1, smiPaste, QStringLiteral("tbiPaste1"));
}

void TRvfEditorFrame::_Localize() {
  // The open action shows only its picture; its hint says what it does.
  rvaOpen1->setText(QString());
  rvaOpen1->setToolTip(PlainCaption(STR_RVX_ReplaceHint));
  rvaOpen1->setStatusTip(PlainCaption(STR_RVX_ReplaceHint));
  rvaExport1->setProperty("DialogTitle", PlainCaption(STR_RVX_ExportTitle));
  actInsDateTime->setStatusTip(qvMls::UIText(STR_RVX_InsertDateTime));
  cmbFont->setToolTip(qvMls::UIText(STR_RVX_FontName));
  cmbFontSize->setToolTip(qvMls::UIText(STR_RVX_FontSize));
  barRvfFile->setWindowTitle(qvMls::UIText(STR_RVX_File));
  barTableBorder->setWindowTitle(qvMls::UIText(STR_RVX_Table));
  barFont->setWindowTitle(qvMls::UIText(STR_RVX_Font));
  barPara->setWindowTitle(qvMls::UIText(STR_RVX_Para));
  barTableRowCol->setWindowTitle(qvMls::UIText(STR_RVX_TableRC));
  barSearch->setWindowTitle(qvMls::UIText(STR_RVX_Search));
  tbMisc->setWindowTitle(qvMls::UIText(STR_RVX_Misc));
}

void TRvfEditorFrame::InsertActionDone(QAction* AAction) {
  if (!AAction || AAction->data().toInt() != kRepeatInsertTag) return;
  tbiInsertX->setToolTip(qvMls::UIText(STR_RVX_CurrentAction) + QStringLiteral(": ") + AAction->statusTip());
  tbiInsertX->setIcon(AAction->icon());
  if (AAction->icon().isNull()) tbiInsertX->setText(qvMls::UIText(STR_RVX_Insert));
  tbiInsertX->setProperty("Action", QVariant::fromValue<QObject*>(AAction));
}

// ---- Binding to the active sheet.

void TRvfEditorFrame::ESFrameSwitched() {
  TRvfESFrame* sheet = ActiveRvfSheet();
  if (sheet != FBoundSheet) {
    disconnect(FDocWatch);
    disconnect(FDocWatch2);
    FBoundSheet = sheet;
    if (sheet) {
      QTextDocument* doc = sheet->RVEdit1->document();
      FDocWatch = connect(doc, &QTextDocument::modificationChanged, this, [this] { UpdateSaveAction(); });
      FDocWatch2 = connect(doc, &QTextDocument::contentsChanged, this, [this] { UpdateSaveAction(); });
    }
    BindEditor(sheet ? sheet->RVEdit1 : nullptr);
    if (sheet) sheet->SwitchFmtCloneState();
  }
  UpdateActions();
  if (!sheet) HideModelessDlgs();
}

void TRvfEditorFrame::HideModelessDlgs() {
  if (FFindDialog) FFindDialog->hide();
  if (FReplaceDialog) FReplaceDialog->hide();
}

void TRvfEditorFrame::BindEditor(QTextEdit* AEdit) {
  if (FBoundEditor) {
    for (QAction* a : alRichView) FBoundEditor->removeAction(a);
    FBoundEditor->setContextMenuPolicy(Qt::DefaultContextMenu);
  }
  disconnect(FCaretWatch);
  disconnect(FMenuWatch);
  FBoundEditor = AEdit;
  RVRuler1->SetEditor(AEdit);
  UpdateRulerMargins();
  if (!AEdit) return;
  ShowNonPrinting(AEdit);
  // The shortcuts answer only inside this editor (Qt::WidgetShortcut).
  AEdit->addActions(alRichView);
  AEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  FMenuWatch = connect(AEdit, &QWidget::customContextMenuRequested, this, [this, AEdit](const QPoint& APos) {
    qvExcBoundary::RunGuarded([this, AEdit, APos] {
      QMenu* menu = BuildContextMenu(AEdit, APos);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(AEdit->viewport()->mapToGlobal(APos));
    });
  });
  FCaretWatch = connect(AEdit, &QTextEdit::currentCharFormatChanged, this, [this] {
    UpdateFontBoxes();
    rvaSwitchFmtCloneStateUpdate();
  });
  UpdateFontBoxes();
}

void TRvfEditorFrame::ShowNonPrinting(QTextEdit* AEdit) {
  if (!AEdit) return;
  QTextOption option = AEdit->document()->defaultTextOption();
  const QTextOption::Flags marks =
      QTextOption::ShowTabsAndSpaces | QTextOption::ShowLineAndParagraphSeparators;
  option.setFlags(rvaShowSpecialCharacters1->isChecked() ? option.flags() | marks : option.flags() & ~marks);
  AEdit->document()->setDefaultTextOption(option);
}

void TRvfEditorFrame::UpdateFontBoxes() {
  QTextEdit* edit = _DefEditor();
  if (!edit) return;
  const QTextCharFormat f = edit->currentCharFormat();
  const QSignalBlocker b1(cmbFont);
  const QSignalBlocker b2(cmbFontSize);
  const QStringList families = f.fontFamilies().toStringList();
  cmbFont->setCurrentFont(QFont(families.isEmpty() ? edit->document()->defaultFont().family() : families.first()));
  const double size = f.fontPointSize() > 0 ? f.fontPointSize() : edit->document()->defaultFont().pointSizeF();
  cmbFontSize->setEditText(QString::number(size));
  rvaBold1->setChecked(f.fontWeight() >= QFont::Bold);
  rvaItalic1->setChecked(f.fontItalic());
  rvaUnderline1->setChecked(f.fontUnderline());
  rvaStrikeOut1->setChecked(f.fontStrikeOut());
}

bool TRvfEditorFrame::IsShortCut(QKeyEvent* AMessage) {
  if (TEditorFrame::IsShortCut(AMessage)) return true;
  TRvfESFrame* sheet = ActiveRvfSheet();
  if (!sheet || !AMessage || !IsInside(QApplication::focusWidget(), sheet)) return false;
  const QKeySequence pressed(AMessage->keyCombination());
  for (QAction* a : alRichView) {
    if (!a->isEnabled() || !a->isVisible() || a->shortcut().isEmpty()) continue;
    if (a->shortcut().matches(pressed) != QKeySequence::ExactMatch) continue;
    a->trigger();
    return true;
  }
  return false;
}

void TRvfEditorFrame::UpdateActions() {
  QTextEdit* edit = _DefEditor();
  const bool readOnly = !edit || edit->isReadOnly();
  for (QAction* a : alRichView) {
    if (a == rvaSave1 || a == rvaPageSetup1) continue;
    a->setEnabled(edit != nullptr && !(readOnly && FModifying.contains(a)));
  }
  cmbFont->setEnabled(!readOnly);
  cmbFontSize->setEnabled(!readOnly);
  UpdateSaveAction();
  rvaSwitchFmtCloneStateUpdate();
}

void TRvfEditorFrame::UpdateSaveAction() {
  TRvfESFrame* sheet = ActiveRvfSheet();
  rvaSave1->setEnabled(sheet && !sheet->BodyUnreadable() && sheet->FDocbaseBM && sheet->Modified());
}

void TRvfEditorFrame::rvaSave1Execute() {
  TRvfESFrame* sheet = ActiveRvfSheet();
  if (!sheet) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restore;
  sheet->SaveContent();
  UpdateSaveAction();
}

// ---- Node links.

void TRvfEditorFrame::PasteNodeLink(const TKenNodeCBRec& ANodeInfo) {
  TRvfESFrame* sheet = ActiveRvfSheet();
  qvExc::VerifyBeep(sheet != nullptr);
  PasteNodeLinkInto(sheet->RVEdit1, ANodeInfo);
}

void TRvfEditorFrame::PasteNodeLinkInto(QTextEdit* AEdit, const TKenNodeCBRec& ANodeInfo) {
  if (!AEdit || AEdit->isReadOnly()) return;
  const QString link =
      tlRvActions::EncodeTarget(TKenNodeRec::KnodeLink(ANodeInfo.DbGuid(), ANodeInfo.NodeId, QString()));
  const QTextCharFormat remembered = AEdit->currentCharFormat();
  QTextCursor c = AEdit->textCursor();
  QTextCharFormat f = tlRvActions::HyperlinkStyle();
  f.setAnchor(true);
  f.setAnchorHref(link);
  if (c.hasSelection()) {
    c.mergeCharFormat(f);
    // The caret after the link: a kept selection would take the format set below.
    c.setPosition(c.selectionEnd());
    AEdit->setTextCursor(c);
  } else {
    QTextCharFormat ins = remembered;
    ins.merge(f);
    c.insertText(ANodeInfo.TitleText().left(kMaxLinkTitle), ins);
    AEdit->setTextCursor(c);
  }
  QTextCharFormat back = remembered;
  back.setAnchor(false);
  back.setAnchorHref(QString());
  AEdit->setCurrentCharFormat(back);
}

// ---- File commands.

void TRvfEditorFrame::rvaOpen1Execute() {
  // The question and the picker are modal: a posted close may take the sheet meanwhile,
  // and another sheet may become active. Only the sheet the user agreed to is replaced.
  const QPointer<TRvfESFrame> sheet = ActiveRvfSheet();
  qvExc::VerifyBeep(sheet != nullptr);
  if (!sheet->CanReplaceCurDoc() || !sheet) return;
  QString file;
  if (!qvDesktopSvc::Desktop().SelectFile(file, qvMls::UIText(STR_RVX_AllFiles), QString(), QString())) return;
  if (!sheet) return;
  OpenFileIntoSheet(file, sheet);
}

bool TRvfEditorFrame::CanOpenIntoSheet(const QString& AFile) {
  // The kinds the converter reads; anything else would leave it empty without a word.
  static const QStringList kinds{QStringLiteral("rvf"), QStringLiteral("rtf"), QStringLiteral("html"),
                                 QStringLiteral("htm"), QStringLiteral("hml")};
  return kinds.contains(QFileInfo(AFile).suffix().toLower()) || qvTextDig::IsTextFile(AFile);
}

void TRvfEditorFrame::OpenFileIntoSheet(const QString& AFile, TRvfESFrame* ASheet) {
  TRvfESFrame* sheet = ASheet ? ASheet : ActiveRvfSheet();
  TEditorBM* ebm = EditorBM();
  qvExc::VerifyBeep(sheet != nullptr && ebm != nullptr && !sheet->RVEdit1->isReadOnly());
  // Refused before anything is cleared: the document stays as it is.
  qvExc::Verify(CanOpenIntoSheet(AFile), qvMls::UIText(STR_RVX_UnknownImport), {AFile});
  ebm->LoadIntoRichView(AFile);
  QTextDocument* doc = sheet->RVEdit1->document();
  TRvfESFrame::ResetEditor(sheet->RVEdit1);
  sheet->RVEdit1->moveCursor(QTextCursor::Start);
  tlRvActions::InsertDocument(sheet->RVEdit1, ebm->RvfConvert());
  sheet->RVEdit1->moveCursor(QTextCursor::Start);
  sheet->FOrigFileName = QFileInfo(AFile).fileName();
  doc->setModified(true);
  ebm->RVAControlPanel1MarginsChanged();
  UpdateSaveAction();
}

QString TRvfEditorFrame::ProposedExportName() const {
  TRvfESFrame* sheet = ActiveRvfSheet();
  if (!sheet || !sheet->FDocbaseBM || !sheet->FDocbaseBM->Docbase()) return {};
  const TVariant v = sheet->FDocbaseBM->Docbase()->QueryValue(
      QStringLiteral("select ifnull(b.FC_ORIGNAME,kn.FC_TITLE) FC_TITLE  from TB_KENNODE kn left join TB_BLOB b on "
                     "kn.FN_NODEDATA = b.FN_BLOBID  where kn.FN_NODEID=?"),
      {}, true, {sheet->FNodeId});
  // Stored data (a received kenbase's titles too) must not choose the folder.
  return tlRvActions::SafeBaseName(v.AsString());
}

void TRvfEditorFrame::rvaExport1Execute() {
  // The picker is modal: a posted close may take the sheet meanwhile.
  const QPointer<TRvfESFrame> sheet = ActiveRvfSheet();
  qvExc::VerifyBeep(sheet != nullptr);
  // No default extension: the kind follows the typed extension, else the chosen filter.
  QString file, filter;
  if (!qvDesktopSvc::Desktop().SelectSaveFile(file, tlRvActions::ExportFilter(),
                                              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                              ProposedExportName(), PlainCaption(STR_RVX_ExportTitle), QString(),
                                              true, &filter))
    return;
  if (!sheet) return;
  const QString target = tlRvActions::ExportFileName(file, filter);
  // The picker asked about the name as typed, not about the one with the extension added.
  if (target != file && QFileInfo::exists(target) &&
      !qvExc::ConfirmYN(qvMls::UIText(STR_RVX_ExportReplace), {target}))
    return;
  if (!sheet) return;
  file = target;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restore;
  tlRvActions::ExportDocument(*sheet->RVEdit1->document(), file,
                              EditorBM() ? EditorBM()->PageLayout() : tlRvActions::DefaultPageLayout());
}

void TRvfEditorFrame::SetPrintDialogRun(TPrintDialogRun ARun) { PrintDialogRun() = std::move(ARun); }

void TRvfEditorFrame::SetInsertAsks(TTableAsk ATable, TLinkAsk ALink, TSymbolAsk ASymbol) {
  TableAsk() = std::move(ATable);
  LinkAsk() = std::move(ALink);
  SymbolAsk() = std::move(ASymbol);
}

void TRvfEditorFrame::PrintTo(QPrinter& APrinter) {
  QTextEdit* edit = _DefEditor();
  qvExc::VerifyBeep(edit != nullptr);
  APrinter.setFullPage(true);
  TEditorBM* ebm = EditorBM();
  const QPageLayout layout = ebm ? ebm->PageLayout() : tlRvActions::DefaultPageLayout();
  tlRvActions::PrintDocument(*edit->document(), APrinter, layout, [ebm](int APage, int AStep) {
    if (ebm) ebm->RVPrint1SendingToPrinter(APage, AStep);
  });
  if (ebm) ebm->RVPrint1SendingToPrinter(0, -1);  // the hint is cleared at the end
}

void TRvfEditorFrame::PageSetupExecute() {
  TEditorBM* ebm = EditorBM();
  qvExc::VerifyBeep(ebm != nullptr);
  QPrinter printer;
  printer.setPageLayout(ebm->PageLayout());
  if (PrintDialogRun() ? !PrintDialogRun()(printer) : QPageSetupDialog(&printer, this).exec() != QDialog::Accepted)
    return;
  ebm->SetPageLayout(printer.pageLayout());
  ebm->RVAControlPanel1MarginsChanged();
}

void TRvfEditorFrame::PrintPreviewExecute() {
  qvExc::VerifyBeep(_DefEditor() != nullptr);
  QPrinter printer;
  QPrintPreviewDialog d(&printer, this);
  connect(&d, &QPrintPreviewDialog::paintRequested, this,
          [this](QPrinter* APrinter) { qvExcBoundary::RunGuarded([this, APrinter] { PrintTo(*APrinter); }); });
  if (PrintDialogRun()) {
    PrintDialogRun()(printer);
    return;
  }
  d.exec();
}

void TRvfEditorFrame::PrintExecute() {
  QTextEdit* edit = _DefEditor();
  qvExc::VerifyBeep(edit != nullptr);
  QPrinter printer;
  if (TRvfESFrame* sheet = ActiveRvfSheet()) printer.setDocName(sheet->FOrigFileName);
  const bool ok = PrintDialogRun() ? PrintDialogRun()(printer) : QPrintDialog(&printer, this).exec() == QDialog::Accepted;
  if (!ok) return;
  PrintTo(printer);
}

// ---- Find.

bool TRvfEditorFrame::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (cbbFindText && AWatched == cbbFindText->lineEdit() && AEvent->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(AEvent);
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_F3) &&
        !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
      qvExcBoundary::RunGuarded([this] { FindBoxFindNext(); });
      return true;
    }
  }
  return TEditorFrame::eventFilter(AWatched, AEvent);
}

void TRvfEditorFrame::LoadFindHistory() {
  // The history belongs to the open notebase; without one the box starts empty.
  QString text;
  if (gNotebaseBM && gNotebaseBM->Docbase()) {
    text = TNotebaseBM::IniReadString(nullptr, TNotebaseBM::FullIniSec(kHisSection, QString()),
                                      QString::fromLatin1(kFindHisKey), true);
    FHistoryLoaded = true;
  }
  qvEhLib::InitMruItemsOfPickList(cbbFindText, text, u'|');
  cbbFindText->setEditText(QString());
}

QStringList TRvfEditorFrame::FindHistory() const {
  QStringList out;
  for (const QString& item : cbbFindText->Items) {
    if (item == qvMls::UIText(STR_RVX_CopySearchText) || item.trimmed().isEmpty()) continue;
    out << item;
  }
  return out;
}

void TRvfEditorFrame::SaveFindHistory() {
  if (!FHistoryLoaded || !gNotebaseBM || !gNotebaseBM->Docbase()) return;
  TNotebaseBM::IniWriteString(nullptr, TNotebaseBM::FullIniSec(kHisSection, QString()),
                              QString::fromLatin1(kFindHisKey), FindHistory().join(u'|'), true);
}

void TRvfEditorFrame::UpdateFindBoxData() {
  const QString text = cbbFindText->currentText();
  if (text.trimmed().isEmpty()) return;
  qvEhLib::AddMRUItemToPickList(cbbFindText, text, u'|');
  const QSignalBlocker block(cbbFindText);
  cbbFindText->setEditText(text.trimmed());
}

void TRvfEditorFrame::FindBoxFindNext() {
  QTextEdit* edit = _DefEditor();
  qvExc::VerifyBeep(edit != nullptr);
  UpdateFindBoxData();
  const QString text = cbbFindText->currentText().trimmed();
  qvExc::VerifyBeep(!text.isEmpty());
  FLastSearch = text;
  QTextDocument::FindFlags flags;
  if (FFindDialog) flags = FFindDialog->Flags() & ~QTextDocument::FindFlags(QTextDocument::FindBackward);
  qvExc::VerifyBeep(tlRvActions::FindNext(edit, text, flags));
}

void TRvfEditorFrame::CopySearchText() {
  const QString text = tlShellIntf::MainForm() ? tlShellIntf::MainForm()->SearchBoxText().trimmed() : QString();
  {
    const QSignalBlocker block(cbbFindText);
    cbbFindText->setEditText(text);
  }
  qvExc::VerifyBeep(!text.isEmpty());
}

QString TRvfEditorFrame::GetInitFindText() const {
  QTextEdit* edit = _DefEditor();
  QWidget* focus = QApplication::focusWidget();
  return tlRvActions::GetInitFindText(tlRvActions::SelectedText(edit), edit && focus == edit,
                                      cbbFindText->currentText(), IsInside(focus, cbbFindText), FLastSearch);
}

void TRvfEditorFrame::FindExecute(bool AReplace) {
  qvExc::VerifyBeep(_DefEditor() != nullptr);
  UpdateFindBoxData();
  QPointer<TRvFindDialog>& slot = AReplace ? FReplaceDialog : FFindDialog;
  QPointer<TRvFindDialog>& other = AReplace ? FFindDialog : FReplaceDialog;
  if (other) other->hide();
  if (!slot) {
    slot = new TRvFindDialog(this, AReplace);
    slot->Editor = [this] { return _DefEditor(); };
    slot->OnSearch = [this](const QString& AText) {
      FLastSearch = AText;
      if (cbbFindText->currentText() != AText) {
        const QSignalBlocker block(cbbFindText);
        cbbFindText->setEditText(AText);
        UpdateFindBoxData();
      }
    };
  }
  slot->edtFind->setText(GetInitFindText());
  slot->edtFind->selectAll();
  slot->show();
  slot->raise();
}

// ---- Auto-save.

void TRvfEditorFrame::_SetAutoSaveCfg() {
  TSqlDatabase* db = gsvc.MainDB();  // "FMainDB is nil!" without one
  bool ok = false;
  // In 64 bits: a large stored value must not wrap into a short or negative interval.
  qint64 secs =
      db->GetConfigValue(QStringLiteral("USR.AutoSaveInterval"), QString::number(kDefAutoSaveSecs)).toLongLong(&ok);
  if (!ok || secs <= 0) secs = kDefAutoSaveSecs;
  secs = std::min<qint64>(secs, kMaxAutoSaveSecs);
  tmrAutoSave->setInterval(static_cast<int>(secs * 1000));
  tmrAutoSave->start();
}

void TRvfEditorFrame::tmrAutoSaveTimer() {
  // A save in the middle of a long work (a copy or a move of the node) would join it, or
  // write into a row the move then deletes: it waits for the work's end.
  if (TqvLongWork::Active()) {
    tmrAutoSave->stop();
    TqvLongWork::Defer(this, [this] {
      tmrAutoSave->start();
      qvExcBoundary::RunGuarded([this] { tmrAutoSaveTimer(); });
    });
    return;
  }
  UpdateSaveAction();
  if (rvaSave1->isEnabled()) rvaSave1Execute();
}

// ---- Context menu.

QMenu* TRvfEditorFrame::BuildContextMenu(QTextEdit* AEdit, const QPoint& APos) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("RVATBPopupMenu1"));
  FSelText = AEdit == _DefEditor() ? AEdit->textCursor().selectedText().trimmed() : QString();
  FSelText.replace(QChar::ParagraphSeparator, u' ');
  menu->addActions({rvaCut1, rvaCopy1, rvaPaste1, rvaPasteAsText1});
  menu->addSeparator();
  menu->addActions({rvaSelectAll1, rvaInsertHyperlink1});
  if (AEdit->cursorForPosition(APos).currentTable() || AEdit->textCursor().currentTable()) {
    auto* table = menu->addMenu(qvMls::UIText(STR_RVX_Table));
    table->addActions({rvaTableRowAbove1, rvaTableRowBelow1, rvaTableColLeft1, rvaTableColRight1});
    table->addSeparator();
    table->addActions({rvaTableDeleteRows1, rvaTableDeleteCols1, rvaTableDelete1});
    table->addSeparator();
    table->addActions({rvaTableMerge1, rvaTableSplit1, rvaTableSort1, rvaTableSelect1});
  }
  // The items keep their actions' shortcuts out of sight.
  for (QAction* a : menu->actions()) a->setShortcutVisibleInContextMenu(false);
  menu->addSeparator();
  AddSelTextItems(menu, FSelText,
                  {STR_RVX_QuickFile, "itmQuickFile", STR_RVX_SearchInternet, "smiSearchInternet",
                   STR_RVX_AddNewLabelTo, "smiAddNewLabel"});
  return menu;
}

void TRvfEditorFrame::ProcAM_MarginsChanged(TMessage&) { UpdateRulerMargins(); }

void TRvfEditorFrame::UpdateRulerMargins() {
  RVRuler1->UpdateMargins(EditorBM() ? EditorBM()->PageLayout() : tlRvActions::DefaultPageLayout());
}

// ---------------------------------------------------------------------------
// Paste formats, node links on the clipboard

namespace {

bool IsPictureFile(const QUrl& AUrl) {
  if (!AUrl.isLocalFile()) return false;
  const QByteArray suffix = QFileInfo(AUrl.toLocalFile()).suffix().toLower().toLatin1();
  return !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix);
}

TRvfEditorFrame::TPasteSpecialAsk& PasteSpecialAsk() {
  static TRvfEditorFrame::TPasteSpecialAsk ask;
  return ask;
}

}  // namespace

namespace tlRvfEdtrFrm {

QList<TPasteFormat> PasteFormats(const QMimeData* AData) {
  QList<TPasteFormat> out;
  if (!AData) return out;
  if (AData->hasFormat(TEditorBM::RvfMimeType()))
    out.push_back({pfRvf, TEditorBM::RvfMimeType(), RVALocalize::RVA_GetS(RVALocalize::rvam_CF_RVF)});
  for (const QString& rtf : {QStringLiteral("text/rtf"), QStringLiteral("application/rtf")}) {
    if (!AData->hasFormat(rtf)) continue;
    out.push_back({pfRtf, rtf, RVALocalize::RVA_GetS(RVALocalize::rvam_CF_RTF)});
    break;
  }
  if (AData->hasHtml()) out.push_back({pfHtml, QStringLiteral("text/html"), qvMls::UIText(STR_RVX_FmtHtml)});
  if (AData->hasText()) {
    out.push_back({pfAnsiText, QStringLiteral("text/plain"), qvMls::UIText(STR_RVX_FmtText)});
    out.push_back({pfUnicodeText, QStringLiteral("text/plain"), qvMls::UIText(STR_RVX_FmtUnicodeText)});
  }
  if (AData->hasImage())
    out.push_back({pfBitmap, QStringLiteral("application/x-qt-image"), qvMls::UIText(STR_RVX_FmtBitmap)});
  if (AData->hasUrls()) {
    bool pictures = false, web = false;
    for (const QUrl& u : AData->urls()) {
      pictures = pictures || IsPictureFile(u);
      web = web || (!u.isLocalFile() && tlRvActions::IsUrlText(u.toString()));
    }
    if (pictures)
      out.push_back({pfGraphicFiles, QStringLiteral("text/uri-list"), qvMls::UIText(STR_RVX_FmtGraphicFiles)});
    if (web) out.push_back({pfUrl, QStringLiteral("text/uri-list"), RVALocalize::RVA_GetS(RVALocalize::rvam_CF_URL)});
  }
  return out;
}

void PasteFormat(QTextEdit* AEdit, int AId, const QMimeData* AData) {
  qvExc::VerifyBeep(AEdit != nullptr && !AEdit->isReadOnly() && AData != nullptr);
  QTextCursor c = AEdit->textCursor();
  const int start = c.selectionStart();
  switch (AId) {
    case pfRvf: {
      QTextDocument doc(AEdit);  // asks the editor for pictures it lacks: no file is read
      qvRichView::DecodeBody(AData->data(TEditorBM::RvfMimeType()), doc);
      tlRvActions::InsertDocument(AEdit, doc);
      tlRvActions::StyleLinks(*AEdit->document(), start, AEdit->textCursor().position());
      break;
    }
    case pfRtf:
      qvExc::RaiseExc(qvMls::UIText(STR_RVX_NoRtfReader));
    case pfHtml:
      c.insertFragment(QTextDocumentFragment::fromHtml(AData->html(), AEdit->document()));
      AEdit->setTextCursor(c);
      tlRvActions::StyleLinks(*AEdit->document(), start, c.position());
      break;
    case pfAnsiText:
    case pfUnicodeText:
      c.insertText(AData->text());
      AEdit->setTextCursor(c);
      break;
    case pfBitmap:
      tlRvActions::InsertImage(AEdit, qvariant_cast<QImage>(AData->imageData()));
      break;
    case pfGraphicFiles:
      // Only the pictures' bytes go into the document, not their file names.
      for (const QUrl& u : AData->urls())
        if (IsPictureFile(u)) tlRvActions::InsertPicture(AEdit, u.toLocalFile());
      break;
    case pfUrl:
      for (const QUrl& u : AData->urls()) {
        if (u.isLocalFile() || !tlRvActions::IsUrlText(u.toString())) continue;
        tlRvActions::InsertHyperlink(AEdit, u.toString(), u.toString());
        AEdit->textCursor().insertText(QStringLiteral(" "), AEdit->currentCharFormat());
      }
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("PasteFormat: %d"), {AId});
  }
}

bool ClipboardNodeLink(TKenNodeCBRec& ARec) {
  ARec.Clear();
  // FillWithCB takes only a whole record; a shorter block is no node.
  return ARec.FillWithCB() && ARec.OpMode == ncmCopyLink;
}

}  // namespace tlRvfEdtrFrm

void TRvfEditorFrame::SetPasteSpecialAsk(TPasteSpecialAsk AAsk) { PasteSpecialAsk() = std::move(AAsk); }

void TRvfEditorFrame::smiPastePopup() {
  using namespace tlRvfEdtrFrm;
  smiPaste->clear();
  QTextEdit* edit = _DefEditor();
  if (!edit) return;
  const QMimeData* data = QApplication::clipboard()->mimeData();
  for (const TPasteFormat& f : PasteFormats(data)) {
    QAction* item = smiPaste->addAction(f.Caption);
    item->setProperty("Format", f.Format);
    item->setProperty("ID", f.Id);
    item->setEnabled(!edit->isReadOnly());  // a read-only sheet takes no paste
    const int id = f.Id;
    connect(item, &QAction::triggered, this, [this, id] {
      RunEditorProc([id](QTextEdit* e) { PasteFormat(e, id, QApplication::clipboard()->mimeData()); }, true);
    });
  }
  TKenNodeCBRec rec;
  if (ClipboardNodeLink(rec)) smiPaste->addAction(actPasteNodeLink);
  if (!smiPaste->actions().isEmpty()) smiPaste->addSeparator();
  smiPaste->addAction(rvaPasteSpecial1);
}

void TRvfEditorFrame::actPasteNodeLinkExecute() {
  TKenNodeCBRec rec;
  if (tlRvfEdtrFrm::ClipboardNodeLink(rec)) PasteNodeLink(rec);
}

void TRvfEditorFrame::rvaPasteSpecialExecute() {
  QTextEdit* edit = _DefEditor();
  qvExc::VerifyBeep(edit != nullptr && !edit->isReadOnly());
  const QList<tlRvfEdtrFrm::TPasteFormat> formats = tlRvfEdtrFrm::PasteFormats(QApplication::clipboard()->mimeData());
  qvExc::VerifyBeep(!formats.isEmpty());
  int chosen = -1;
  if (PasteSpecialAsk()) {
    chosen = PasteSpecialAsk()(formats);
  } else {
    QDialog d(this);
    d.setWindowTitle(PlainCaption(STR_RVX_PasteSpecial));
    auto* form = new QFormLayout(&d);
    auto* list = new QListWidget(&d);
    for (const auto& f : formats) list->addItem(f.Caption);
    list->setCurrentRow(0);
    form->addRow(list);
    if (RunWithOkCancel(d, form)) chosen = list->currentRow();
  }
  if (chosen < 0 || chosen >= formats.size()) return;
  tlRvfEdtrFrm::PasteFormat(edit, formats[chosen].Id, QApplication::clipboard()->mimeData());
}

void TRvfEditorFrame::ProcAM_PasteContent(TMessage&) {
  const QByteArray cut = std::exchange(FCutContent, QByteArray());
  QTextEdit* edit = _DefEditor();
  if (!edit || edit->isReadOnly()) return;
  if (cut.isEmpty()) {
    edit->paste();
    return;
  }
  QTextDocument doc(edit);
  qvRichView::DecodeBody(cut, doc);
  const int start = edit->textCursor().selectionStart();
  tlRvActions::InsertDocument(edit, doc);
  tlRvActions::StyleLinks(*edit->document(), start, edit->textCursor().position());
}

// ---- Cut as a new node, copy as a field.

void TRvfEditorFrame::tbiNodePosClick(QObject* ASender) {
  int mode = 0;
  if (ASender == tbiNodeBefore) {
    mode = amInsertBefore;
  } else if (ASender == tbiNodeChild || ASender == actCutTextAsChildNode) {
    mode = amAddChildLast;
  } else if (ASender == tbiNodeAfter) {
    mode = amInsertAfter;
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("Unknown Sender"));
  }
  TRvfESFrame* sheet = ActiveRvfSheet();
  qvExc::VerifyBeep(sheet != nullptr && sheet->FDocbaseBM != nullptr);
  sheet->FDocbaseBM->CheckPriv(TDocbasePriv::dpAlter, true);
  QTextEdit* edit = sheet->RVEdit1;
  QTextCursor selection = edit->textCursor();
  qvExc::VerifyBeep(selection.hasSelection() && !edit->isReadOnly());
  // The selection goes to the clipboard now and leaves the document only once its new
  // node exists: a failed creation must not leave the text on the clipboard alone.
  edit->copy();
  // The new node gets the text itself later, not whatever the clipboard then holds.
  std::unique_ptr<QMimeData> copied(sheet->RVEdit1->CopiedSelection());
  const QByteArray content = copied->data(TEditorBM::RvfMimeType());

  TGenMessage pin;
  pin.Init(tlRvfEdtrFrm::AM_PinContentSheet, {QStringLiteral("ESFrame")}, {TVarRec()}, GENMSG_FLAG_KEEP);
  pin.Params->SetObjectRef(QStringLiteral("ESFrame"), sheet);
  pin.DeliverGenMsg(QStringLiteral("MainForm"), false);
  auto* node = qobject_cast<TTreeNodeRef*>(pin.Params->GetObject(QStringLiteral("Node")));
  qvExc::VerifyBeep(node != nullptr);

  auto ref = std::make_unique<TTreeNodeRef>();
  ref->Node = node->Node;
  ref->UniRID = node->UniRID;
  TGenMessage add;
  add.Init(tlRvfEdtrFrm::AM_NewNodeWithContent,
           {QStringLiteral("RefNode"), QStringLiteral("AttMode"), QStringLiteral("Created")},
           {TVarRec(), mode, false}, GENMSG_FLAG_KEEP);
  add.Params->SetOwnedObject(QStringLiteral("RefNode"), std::move(ref));
  QPointer<QTextEdit> keep = edit;
  FCutContent = content;
  add.DeliverGenMsg(QStringLiteral("KenTreeFrame"), false);
  if (!add.PVB(QStringLiteral("Created"))) FCutContent.clear();
  if (!add.PVB(QStringLiteral("Created")) || !keep) return;
  selection.removeSelectedText();
}

void TRvfEditorFrame::UpdateCutCopyItems() {
  for (QAction* a : {tbiNodeBefore, tbiNodeChild, tbiNodeAfter}) a->setEnabled(rvaCut1->isEnabled());
  for (QAction* a : FCopyAsItems) a->setEnabled(rvaCopy1->isEnabled());
}

void TRvfEditorFrame::CopyAsClick(QObject* AItem) {
  TRvfESFrame* sheet = ActiveRvfSheet();
  qvExc::VerifyBeep(sheet != nullptr && sheet->RVEdit1->textCursor().hasSelection());
  sheet->ExtTextToX(AItem->property("Target").toString(), tlRvActions::SelectedText(sheet->RVEdit1));
}

// ---- Colours.

void TRvfEditorFrame::FillColorMenu(QMenu* AMenu) {
  if (!AMenu->actions().isEmpty() || !EditorBM()) return;
  const bool back = AMenu == smiActFontBackColor1;
  QPointer<TRvfEditorFrame> self = this;
  EditorBM()->CreateColorItem(back ? TEditorBM::BackColors() : TEditorBM::TextColors(), AMenu,
                              [self, AMenu](QObject* AItem) {
                                if (self) qvExcBoundary::RunGuarded([&] { self->ColorItemClick(AMenu, AItem); });
                              },
                              back /*AFirstIsTrn*/, true /*AIncMoreColor*/);
}

void TRvfEditorFrame::ColorItemClick(QMenu* AMenu, QObject* AItem) {
  QAction* action = AMenu == smiActFontBackColor1 ? rvaFontBackColor1 : rvaFontColor1;
  auto* item = qobject_cast<TColorMenuItem*>(AItem);
  if (!item) return;
  action->setProperty("Color", static_cast<qlonglong>(item->Color()));
  ApplyColorAction(action);
  AMenu->close();
}

void TRvfEditorFrame::ApplyColorAction(QAction* AAction) {
  const bool back = AAction == rvaFontBackColor1;
  const auto color = static_cast<TColor>(AAction->property("Color").toLongLong());
  RunEditorProc([back, color](QTextEdit* e) {
    // No colour (and "Auto" for the text) is an empty brush: the text takes the
    // editor's own colour, the background shows through.
    const QBrush brush = tlColorCodec::IsNone(color) || (!back && color == tlColorCodec::clWindowText)
                             ? QBrush()
                             : QBrush(tlColorCodec::ToQColor(color));
    QTextCharFormat f;
    if (back) {
      f.setBackground(brush);
    } else {
      f.setForeground(brush);
    }
    tlRvActions::MergeCharFormat(e, f);
  }, true);
  const int icon = back ? icoBackColor : icoTextColor;
  if (TEditorBM* ebm = EditorBM()) {
    ebm->UpdateColorIcon(icon, color);
    if (ebm->iglEdtrIcon() && icon < ebm->iglEdtrIcon()->Images().size())
      AAction->setIcon(QIcon(ebm->iglEdtrIcon()->Images().at(icon)));
  }
}

// ---- Format painter.

bool TRvfEditorFrame::FmtCloneOn() { return FmtClone().On; }
bool TRvfEditorFrame::FmtCloneSticky() { return FmtClone().Sticky; }

QCursor TRvfEditorFrame::FmtPainterCursor() {
  // Screen cursor 99: the painter's picture, the brush's tip as the hot spot.
  static QCursor cursor = [] {
    TEditorBM* ebm = EditorBM();
    if (!ebm || !ebm->iglEdtrIcon() || icoFmtPainter >= ebm->iglEdtrIcon()->Images().size())
      return QCursor(Qt::PointingHandCursor);
    return QCursor(ebm->iglEdtrIcon()->Images().at(icoFmtPainter), 2, 14);
  }();
  return cursor;
}

void TRvfEditorFrame::SetFmtCloneOn(bool AOn) {
  FmtClone().On = AOn;
  rvaSwitchFmtCloneState->setChecked(AOn);
  if (TRvfESFrame* sheet = ActiveRvfSheet()) sheet->SwitchFmtCloneState();
  rvaSwitchFmtCloneStateUpdate();
}

void TRvfEditorFrame::rvaSwitchFmtCloneStateExecute() {
  TFmtCloneState& st = FmtClone();
  if (st.On) {
    SetFmtCloneOn(false);
    return;
  }
  QTextEdit* edit = _DefEditor();
  if (!CanCloneFormat(edit)) {
    SetFmtCloneOn(false);
    return;
  }
  if (!st.Style) st.Style = std::make_unique<QTextCharFormat>();
  *st.Style = edit->textCursor().charFormat();
  // Sticky only while Control is held down now (a toggled key state does not count).
  st.Sticky = QApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
  SetFmtCloneOn(true);
}

void TRvfEditorFrame::rvaSwitchFmtCloneStateUpdate() {
  const TFmtCloneState& st = FmtClone();
  const bool enabled = st.On || CanCloneFormat(_DefEditor());
  rvaSwitchFmtCloneState->setEnabled(enabled);
  rvaSwitchFmtCloneState->setChecked(st.On);
  const int icon = enabled ? st.BaseIcon : st.BaseIcon + 1;
  TEditorBM* ebm = EditorBM();
  if (ebm && ebm->iglEdtrIcon() && icon < ebm->iglEdtrIcon()->Images().size())
    rvaSwitchFmtCloneState->setIcon(QIcon(ebm->iglEdtrIcon()->Images().at(icon)));
}

namespace {
// AFormat without what makes a link or a bookmark: painting copies the look only.
QTextCharFormat WithoutAnchor(QTextCharFormat AFormat) {
  for (int p : {QTextFormat::IsAnchor, QTextFormat::AnchorHref, QTextFormat::AnchorName}) AFormat.clearProperty(p);
  return AFormat;
}

// Gives the text of ASelection the style AStyle. Pictures keep their own format (a
// picture given a text format would vanish), and every run keeps its link and bookmark.
void PaintTextStyle(const QTextCursor& ASelection, const QTextCharFormat& AStyle) {
  const QTextCharFormat style = WithoutAnchor(AStyle);
  tlRvActions::RestyleRuns(*ASelection.document(), ASelection.selectionStart(), ASelection.selectionEnd(),
                           [&style](const QTextCharFormat& AOwn) {
                             if (AOwn.isImageFormat()) return AOwn;
                             QTextCharFormat f = style;
                             for (int p : {QTextFormat::IsAnchor, QTextFormat::AnchorHref, QTextFormat::AnchorName})
                               if (AOwn.hasProperty(p)) f.setProperty(p, AOwn.property(p));
                             return f;
                           });
}
}  // namespace

void TRvfEditorFrame::ProcAM_ApplyFmtClone(TMessage&) {
  TFmtCloneState& st = FmtClone();
  TRvfESFrame* sheet = ActiveRvfSheet();
  if (!st.On || !sheet || !st.Style) return;
  QTextEdit* edit = sheet->RVEdit1;
  if (!edit->isReadOnly()) {
    QTextCursor c = edit->textCursor();
    if (c.hasSelection()) {
      PaintTextStyle(c, *st.Style);
    } else {
      edit->setCurrentCharFormat(WithoutAnchor(*st.Style));
    }
  }
  if (!st.Sticky) SetFmtCloneOn(false);
}

// ---- Bookmarks.

void TRvfEditorFrame::smiBookmarkPopup() {
  smiBookmark->clear();
  smiBookmark->addSection(qvMls::UIText(STR_RVX_GoToBookmark));
  if (QTextEdit* edit = _DefEditor()) {
    QSet<QString> seen;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        for (const QString& name : frag.charFormat().anchorNames()) {
          if (name.isEmpty() || seen.contains(name)) continue;
          seen.insert(name);
          QString caption = name;
          caption.replace(u'&', QStringLiteral("&&"));
          QAction* item = smiBookmark->addAction(caption);
          item->setProperty("RVItemNo", frag.position());
          connect(item, &QAction::triggered, this,
                  [this, item] { qvExcBoundary::RunGuarded([this, item] { BookmarkClick(item); }); });
        }
      }
    }
  }
  TNotebaseBM::AddNoDataItem(smiBookmark, true);
}

void TRvfEditorFrame::BookmarkClick(QObject* AItem) {
  QTextEdit* edit = _DefEditor();
  qvExc::VerifyBeep(edit != nullptr);
  const int pos = AItem->property("RVItemNo").toInt();
  QTextCursor c(edit->document());
  c.setPosition(qBound(0, pos, edit->document()->characterCount() - 1));
  edit->setTextCursor(c);
  edit->ensureCursorVisible();
  edit->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// TRvHyperlinkDialog

TRvHyperlinkDialog::TRvHyperlinkDialog(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("frmRVHyp"));
  setWindowTitle(PlainCaption(STR_RVX_InsertHyperlink));
  auto* form = new QFormLayout(this);
  edtText = new QLineEdit(this);
  edtTarget = new QLineEdit(this);
  form->addRow(qvMls::UIText(STR_RVX_LinkText), edtText);
  form->addRow(qvMls::UIText(STR_RVX_LinkTarget), edtTarget);
  auto* row = new QHBoxLayout();
  btnPasteNodeLink = new QPushButton(this);
  btnPasteNodeLink->setVisible(false);
  btnSelTgtFile = new QPushButton(qvMls::UIText(STR_RVX_BtnSelectFile), this);
  row->addWidget(btnPasteNodeLink);
  row->addWidget(btnSelTgtFile);
  row->addStretch();
  form->addRow(row);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  btnOK = box->button(QDialogButtonBox::Ok);
  form->addRow(box);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(edtTarget, &QLineEdit::textChanged, this, [this] { UpdateOKButton(); });
  connect(btnPasteNodeLink, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnPasteNodeLinkClick(); }); });
  connect(btnSelTgtFile, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnSelTgtFileClick(); }); });
}

void TRvHyperlinkDialog::InitPasteNodeLinkButton() {
  btnPasteNodeLink->setText(qvMls::UIText(STR_RVX_BtnPasteNodeLink));
  btnPasteNodeLink->setVisible(true);
  TKenNodeCBRec rec;
  btnPasteNodeLink->setEnabled(tlRvfEdtrFrm::ClipboardNodeLink(rec));
  btnSelTgtFile->setText(qvMls::UIText(STR_RVX_BtnSelectFile));
}

void TRvHyperlinkDialog::btnPasteNodeLinkClick() {
  TKenNodeCBRec rec;
  if (tlRvfEdtrFrm::ClipboardNodeLink(rec))
    edtTarget->setText(TKenNodeRec::KnodeLink(rec.DbGuid(), rec.NodeId, QString()));
  UpdateOKButton();
}

void TRvHyperlinkDialog::btnSelTgtFileClick() {
  QString file;
  if (qvDesktopSvc::Desktop().SelectFile(file, qvMls::UIText(STR_RVX_AllFiles), QString(), QString()))
    edtTarget->setText(QUrl::fromLocalFile(file).toString());
  UpdateOKButton();
}

void TRvHyperlinkDialog::UpdateOKButton() { btnOK->setEnabled(!edtTarget->text().trimmed().isEmpty()); }
