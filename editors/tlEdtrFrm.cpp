/*
 * Manages a stack of pages with one sheet on each, and tracks which sheet, if any, is active.
 * NewESFrame adds a page and lets the subclass's GetESFrameClass supply the sheet for it;
 * SetActiveESFrame brings a page forward and ends in ESFrameSwitched, where a subclass can react.
 * FNoneActive is the state they share: the stack's current page counts as active only while that
 * flag is false.
 */
#include "tlEdtrFrm.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/tlShellIntf.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "ui/qvDynProps.h"
#include "ui/qvPageStack.h"

#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Read from the low byte up: red 0xDB, green 0xEA, blue 0xF9, a pale blue.
constexpr std::uint32_t kPageColor = 0xF9EADB;  // 0x00BBGGRR
}  // namespace

TEditorFrame::TEditorFrame(QWidget* AOwner) : TBaseFrame(AOwner) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  pgcESFrmCont = new TqvPageStack(this);
  pgcESFrmCont->setObjectName(QStringLiteral("pgcESFrmCont"));
  pgcESFrmCont->setAutoFillBackground(true);
  QPalette pal = pgcESFrmCont->palette();
  pal.setColor(QPalette::Window, qvDynProps::ColorFromValue(kPageColor));
  pgcESFrmCont->setPalette(pal);
  lay->addWidget(pgcESFrmCont);
}

TEditorFrame::~TEditorFrame() = default;

void TEditorFrame::ESFrameSwitched() {}

TESFrame* TEditorFrame::NewESFrame(TKenNodeType AKind) {
  const TESFrameClass cls = GetESFrameClass(AKind);
  // Checked before the page is made, so a refused kind leaves nothing to undo.
  qvExc::Verify(cls != nullptr, QStringLiteral("%s does not serve the kind %d"),
                {QString::fromLatin1(metaObject()->className()), static_cast<int>(AKind)});
  auto* sheet = new TTabSheet(pgcESFrmCont);
  pgcESFrmCont->addWidget(sheet);
  if (FNoneActive) sheet->hide();  // the stack shows its first page: not active yet
  try {
    return cls(sheet);
  } catch (...) {
    // Deleting the page also takes it out of the stack; otherwise SheetCount would go on counting
    // a page without a sheet.
    delete sheet;
    throw;
  }
}

void TEditorFrame::SetActiveESFrame(TESFrame* AESFrame) {
  if (!AESFrame) {
    // A stack always has a current page while it holds any: it is hidden instead.
    FNoneActive = true;
    if (QWidget* cur = pgcESFrmCont->currentWidget()) cur->hide();
  } else {
    TTabSheet* sheet = AESFrame->ParentSheet();
    const int index = sheet ? pgcESFrmCont->indexOf(sheet) : -1;
    // Raised before anything is changed, so the former page and FNoneActive stay as they were.
    if (index < 0) throw EqvException(QStringLiteral("The given AESFrame.ParentSheet does not belong to this page control"));
    pgcESFrmCont->setCurrentIndex(index);
    // Needed even after setCurrentIndex, which does nothing when the index is already current: a
    // first sheet sits at index 0, hidden by NewESFrame, and would stay hidden.
    sheet->show();
    FNoneActive = false;
  }
  ESFrameSwitched();
}

TESFrame* TEditorFrame::GetActiveESFrame() const {
  // The hidden page is still the stack's currentWidget, so the flag has to be tested first.
  if (FNoneActive) return nullptr;
  return GetChildESFrame(pgcESFrmCont->currentWidget());
}

TESFrame* TEditorFrame::GetChildESFrame(QWidget* ATabSheet) {
  if (!ATabSheet) return nullptr;
  const QList<QWidget*> kids = ATabSheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (kids.isEmpty()) return nullptr;
  return qobject_cast<TESFrame*>(kids.first());
}

TESFrame* TEditorFrame::GetChildESFrame(int ASheetIndex) const {
  // An index out of range gives a null page, and so a null sheet.
  return GetChildESFrame(pgcESFrmCont->widget(ASheetIndex));
}

int TEditorFrame::SheetCount() const { return pgcESFrmCont->count(); }

void TEditorFrame::AddSelTextItems(QMenu* AMenu, const QString& ASel, const TSelTextMenuItems& AItems) {
  QAction* quick = AMenu->addAction(qvMls::UIText(AItems.QuickCaption));
  quick->setObjectName(QString::fromLatin1(AItems.QuickName));
  quick->setEnabled(!ASel.isEmpty());
  // ASel is captured by value because the action fires after this call has returned.
  connect(quick, &QAction::triggered, this, [ASel] {
    if (IZorvikForm* main = tlShellIntf::MainForm()) main->SrchByQuickFile(ASel);
  });
  QMenu* inet = AMenu->addMenu(qvMls::UIText(AItems.InetCaption));
  inet->setObjectName(QString::fromLatin1(AItems.InetName));
  if (gNotebaseBM) gNotebaseBM->AddSrchInetItem(inet, ASel, nullptr);
  QMenu* label = AMenu->addMenu(qvMls::UIText(AItems.LabelCaption));
  label->setObjectName(QString::fromLatin1(AItems.LabelName));
  label->menuAction()->setEnabled(!ASel.isEmpty() && TUtilBM::Instance() != nullptr);
  // The label tree is built each time the submenu opens, so it reflects the labels of that moment.
  connect(label, &QMenu::aboutToShow, this, [label, ASel] {
    qvExcBoundary::RunGuarded([label, ASel] {
      gNewLabelText = ASel;
      if (TUtilBM* util = TUtilBM::Instance())
        TUtilBM::BuildLabelTreeMenu(label, nullptr, util->Handle(), true /*groups only*/, false, QString(),
                                    TNodeTypes{ntLabelGroup});
    });
  });
}
