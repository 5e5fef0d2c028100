/*
 * Puts a toolbar of file commands at the top of the frame and points each command at whichever
 * binary sheet is active when it runs. The handlers fetch that sheet again through ActiveBinSheet,
 * check it and leave the work on the file to the sheet. A timer and each sheet switch call
 * UpdateActions, so the enabled state follows the temporary file on disk, up to half a second
 * late. RegisterFrame has to run before the first sheet of this kind is requested, because the
 * editor manager finds the frame through its table.
 */
#include "tlBinEdtrFrm.h"

#include <QAction>
#include <QFileInfo>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlBinESFrm.h"
#include "tlEdtrBM.h"
#include "tlToolSheetFrm.h"

namespace {
constexpr int kUpdateInterval = 500;  // ms between two checks of the action states
}

TBinEditorFrame::TBinEditorFrame(QWidget* AOwner) : TEditorFrame(AOwner) {
  setObjectName(QStringLiteral("BinEditorFrame"));
  barExtFile = new QToolBar(this);
  barExtFile->setObjectName(QStringLiteral("barExtFile"));
  // The cast is unchecked, so the base frame's layout must stay a QVBoxLayout. Index 0 puts the
  // bar above what the base constructor laid out.
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, barExtFile);

  using qvMls::UIText;
  struct TItem {
    // A reference to the member pointer, so the loop below fills actReplaceWith and the others
    // through the table.
    QAction*& Action;
    const char* Name;
    int Text;
    QKeySequence Key;
    const char* Icon;
    void (TBinEditorFrame::*Method)();
  };
  const TItem items[] = {
      {actReplaceWith, "actReplaceWith", STR_BIN_Replace, QKeySequence(Qt::CTRL | Qt::Key_R),
       "document-import", &TBinEditorFrame::actReplaceWithExecute},
      {actSave, "actSave", STR_BIN_SaveHint, QKeySequence(Qt::CTRL | Qt::Key_S), "document-save",
       &TBinEditorFrame::actSaveExecute},
      {actExport, "actExport", STR_BIN_Export, QKeySequence(), "document-export",
       &TBinEditorFrame::actExportExecute},
      {actOpen, "actOpen", STR_BIN_OpenNodeDoc, QKeySequence(Qt::Key_F3), "document-open",
       &TBinEditorFrame::actOpenExecute},
      {actOpenWith, "actOpenWith", STR_BIN_OpenWith, QKeySequence(Qt::CTRL | Qt::Key_F3), "system-run",
       &TBinEditorFrame::actOpenWithExecute},
  };
  for (const TItem& it : items) {
    // "Caption|Long hint": the short part is the caption and hint, the long one the status tip.
    const QString text = UIText(it.Text);
    const QString caption = text.section(u'|', 0, 0);
    it.Action = new QAction(QIcon::fromTheme(QString::fromLatin1(it.Icon)), caption, this);
    it.Action->setObjectName(QString::fromLatin1(it.Name));
    it.Action->setToolTip(caption);
    // A text "Save|Store the file" gives the tip "Store the file". Without a bar the second
    // section would be empty, so the caption serves as the tip.
    it.Action->setStatusTip(text.contains(u'|') ? text.section(u'|', 1) : caption);
    if (!it.Key.isEmpty()) it.Action->setShortcut(it.Key);
    it.Action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The method pointer is copied into the lambda because the table ends with the constructor.
    connect(it.Action, &QAction::triggered, this,
            [this, m = it.Method] { qvExcBoundary::RunGuarded([this, m] { (this->*m)(); }); });
    // The shortcut context covers the widgets that own the action. Adding it to the frame as well
    // makes the key work anywhere inside the frame, not just while the toolbar has the focus.
    addAction(it.Action);
    barExtFile->addAction(it.Action);
  }
  actOpenRO = new QAction(this);
  actOpenRO->setObjectName(QStringLiteral("actOpenRO"));

  FUpdateTimer = new QTimer(this);
  FUpdateTimer->setInterval(kUpdateInterval);
  connect(FUpdateTimer, &QTimer::timeout, this,
          [this] { qvExcBoundary::RunGuarded([this] { UpdateActions(); }); });
  FUpdateTimer->start();
  // New actions start enabled; this call corrects them at once instead of at the first timer tick.
  UpdateActions();
}

TBinEditorFrame::~TBinEditorFrame() = default;

void TBinEditorFrame::RegisterFrame() {
  // GetEditorFrame raises an error for a page whose entry in this table is empty.
  TEditorBM::FrameClasses()[epExt] = [](QWidget* APage) -> TEditorFrame* {
    return TBaseFrame::InstFrame<TBinEditorFrame>(APage);
  };
}

TESFrameClass TBinEditorFrame::GetESFrameClass(TKenNodeType AKind) {
  return AKind == ntDocBin ? &TESFrame::ClassOf<TBinESFrame> : nullptr;
}

void TBinEditorFrame::ESFrameSwitched() { UpdateActions(); }

bool TBinEditorFrame::IsShortCut(QKeyEvent* AMessage) {
  if (TEditorFrame::IsShortCut(AMessage)) return true;
  return ActiveBinSheet() != nullptr && TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

TBinESFrame* TBinEditorFrame::ActiveBinSheet() const {
  // Null both when no sheet is active and when the active one is of another class, so callers test
  // one condition.
  return qobject_cast<TBinESFrame*>(GetActiveESFrame());
}

void TBinEditorFrame::UpdateActions() {
  TBinESFrame* sheet = ActiveBinSheet();
  const bool hasFile = sheet && !sheet->IsEmpty();
  actReplaceWith->setEnabled(sheet != nullptr);
  // FDocbaseBM turns null by itself when its module is destroyed. Modified comes last because it
  // may have to look at the file on disk.
  actSave->setEnabled(sheet && sheet->FDocbaseBM && !sheet->BodyUnreadable() && sheet->Modified());
  actExport->setEnabled(hasFile);
  actOpen->setEnabled(hasFile);
  actOpenWith->setEnabled(hasFile);
}

void TBinEditorFrame::actReplaceWithExecute() {
  TBinESFrame* sheet = ActiveBinSheet();
  // The lines below use the sheet without a test, so they rely on this call leaving the method
  // when the condition fails. CanReplaceCurDoc may ask the user, and a refusal then comes before
  // the file dialog opens.
  qvExc::VerifyBeep(sheet && sheet->CanReplaceCurDoc());
  QString file;
  // The file filter follows the type of the current document: from its source name, or from the
  // temporary file when no source name is known.
  const QString current = sheet->GetOrigName().isEmpty() ? sheet->FTempFile : sheet->GetOrigName();
  if (!TCU::SelSingleFile(file, TCU::FilterOfExt(current))) return;
  TqvGuard guard;
  guard.GuardWaitCursor();
  sheet->LoadFrFile(file);
  UpdateActions();
}

void TBinEditorFrame::actSaveExecute() {
  TBinESFrame* sheet = ActiveBinSheet();
  if (!sheet) return;
  TqvGuard guard;
  guard.GuardWaitCursor();
  // SaveContent rather than SaveToDB, so an unchanged or unreadable sheet writes nothing. If the
  // save throws, the next timer tick refreshes the actions.
  sheet->SaveContent();
  UpdateActions();
}

void TBinEditorFrame::actExportExecute() {
  TBinESFrame* sheet = ActiveBinSheet();
  qvExc::VerifyBeep(sheet && !sheet->IsEmpty());
  const QString name =
      sheet->GetOrigName().isEmpty() ? QFileInfo(sheet->FTempFile).fileName() : sheet->GetOrigName();
  // With the source name "plan.docx", a chosen "copy.txt" ends as "copy.txt.docx", while
  // "copy.DOCX" stays as it is because the comparison ignores case.
  const QString defExt = TCU::GetExtWoDot(name, false);
  QString file;
  if (!qvDesktopSvc::Desktop().SelectSaveFile(file, TCU::QtFileFilter(TCU::FilterOfExt(name)), QString(),
                                              name, qvMls::UIText(STR_BIN_Export), defExt) ||
      file.isEmpty())
    return;
  // The exported file keeps the body's type: another extension gets the body's appended.
  if (!defExt.isEmpty() && TCU::GetExtWoDot(file, false).compare(defExt, Qt::CaseInsensitive) != 0)
    file += u'.' + defExt;
  sheet->SaveToFile(file);
}

void TBinEditorFrame::actOpenExecute() {
  TBinESFrame* sheet = ActiveBinSheet();
  qvExc::VerifyBeep(sheet && !sheet->IsEmpty());
  sheet->OpenInProgram();
}

void TBinEditorFrame::actOpenWithExecute() {
  TBinESFrame* sheet = ActiveBinSheet();
  qvExc::VerifyBeep(sheet && !sheet->IsEmpty());
  IDesktopServices& desktop = qvDesktopSvc::Desktop();
  const IDesktopServices::TOpenWithResult result = desktop.OpenWith(sheet->FTempFile);
  // ReportStartFailure does not return, so a failed start never reaches the line that marks the
  // file as handed over.
  if (result == IDesktopServices::TOpenWithResult::Failed) TBinESFrame::ReportStartFailure(desktop);
  // Only a program started from the chooser has the file: a cancelled choice leaves it
  // the sheet's, deleted with the tab.
  if (result == IDesktopServices::TOpenWithResult::Started) sheet->SetOpenedByOtherExe(true);
}
