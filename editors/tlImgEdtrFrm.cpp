/*
 * Builds the toolbars above a picture sheet and turns their clicks and shortcuts into calls on
 * whichever sheet is active. A command looks the sheet up again through ActiveImgSheet when it
 * runs, so no command works on a remembered sheet. A sheet switch reaches ESFrameSwitched, which
 * listens to the new sheet's StateChanged; that signal leads to UpdateActions, where the enabled
 * states are decided. The fit mode has no field of its own: it is read from the checked item of
 * the fit toolbar, whose items must therefore stay exclusive.
 */
#include "tlImgEdtrFrm.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlEdtrBM.h"
#include "tlImgESFrm.h"
#include "tlToolSheetFrm.h"
#include "ui/qvImageList.h"
#include "ui/qvTB2K.h"
#include "values/qvUniStr.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Written to the fit items in the constructor and looked up by GetFitMode and SetFitMode, so the
// three must share this one key.
const QString kFitModeVar = QStringLiteral("FitMode");

// The editor icons the file toolbar shows (the strip's order).
constexpr int kIconOpen = 1;
constexpr int kIconSave = 2;
constexpr int kIconPrint = 3;
constexpr int kIconPreview = 4;

// Qt keeps override cursors on a stack, so each set needs one restore. Tying the pair to a scope
// restores the cursor also when loading, saving or exporting throws.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TImageEditorFrame::TImageEditorFrame(QWidget* AOwner) : TEditorFrame(AOwner) {
  setObjectName(QStringLiteral("ImageEditorFrame"));
  auto* bars = new QWidget(this);
  auto* barsLay = new QHBoxLayout(bars);
  barsLay->setContentsMargins(0, 0, 0, 0);
  barsLay->setSpacing(2);
  barImgFile = new QToolBar(qvMls::UIText(STR_IMG_FileBar), bars);
  barImgFile->setObjectName(QStringLiteral("barImgFile"));
  barImgFile->setToolButtonStyle(Qt::ToolButtonIconOnly);  // a command without a picture shows its caption
  tbFitMode = new QToolBar(qvMls::UIText(STR_IMG_ImageBar), bars);
  tbFitMode->setObjectName(QStringLiteral("tbFitMode"));
  barsLay->addWidget(barImgFile);
  barsLay->addWidget(tbFitMode);
  barsLay->addStretch(1);
  // Index 0 puts the bars above whatever the base frame has laid out. The cast relies on the base
  // frame having given itself a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, bars);

  // Without the editor manager or its icon list this stays empty; the bounds check in the helper
  // below then leaves the actions without icons, and the buttons show their captions.
  const QList<QPixmap> icons =
      EditorBM() && EditorBM()->iglEdtrIcon() ? EditorBM()->iglEdtrIcon()->Images() : QList<QPixmap>();
  // Makes one command and adds it to both the frame and the file bar. A hint is split at the bar
  // sign: "Save|Writes the picture" gives the tool tip "Save" and the status tip "Writes the
  // picture", while a hint without the sign serves as both.
  const auto action = [&](int ACaption, int AHint, const char* AName, int AIcon, void (TImageEditorFrame::*AExec)()) {
    auto* a = new QAction(qvMls::UIText(ACaption), this);
    a->setObjectName(QString::fromLatin1(AName));
    const QString hint = qvMls::UIText(AHint);
    a->setToolTip(hint.section(u'|', 0, 0));
    a->setStatusTip(hint.section(u'|', -1));
    if (AIcon >= 0 && AIcon < icons.size()) a->setIcon(QIcon(icons[AIcon]));
    // The shortcut works while the focus is in this frame or a child of it. It depends on the
    // action being added to the frame itself below.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Qt does not support exceptions that leave a slot, so the command runs inside RunGuarded.
    connect(a, &QAction::triggered, this, [this, AExec] { qvExcBoundary::RunGuarded([this, AExec] { (this->*AExec)(); }); });
    addAction(a);
    barImgFile->addAction(a);
    return a;
  };
  actReplaceWith = action(STR_IMG_Replace, STR_IMG_Replace, "actReplaceWith", kIconOpen,
                          &TImageEditorFrame::actReplaceWithExecute);
  actReplaceWith->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  actSave = action(STR_IMG_Save, STR_IMG_SaveHint, "actSave", kIconSave, &TImageEditorFrame::actSaveExecute);
  actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  actExport = action(STR_IMG_Export, STR_IMG_ExportHint, "actExport", -1, &TImageEditorFrame::actExportExecute);
  actPrintPreview = action(STR_IMG_PrintPreview, STR_IMG_PrintPreviewHint, "actPrintPreview", kIconPreview,
                           &TImageEditorFrame::actPrintPreviewExecute);
  actPrint = action(STR_IMG_Print, STR_IMG_PrintHint, "actPrint", kIconPrint, &TImageEditorFrame::actPrintExecute);

  // The fit items: exclusive, each checking itself when clicked.
  auto* group = new QActionGroup(this);
  // Checking one item unchecks the others, which is what lets GetFitMode speak of the checked
  // item.
  group->setExclusive(true);
  const auto fitItem = [&](int ACaption, const char* AName, TFitMode AMode) {
    TDynPropsAction* item = qvTB2K::AddNewItem(tbFitMode, qvMls::UIText(ACaption), qvMls::UIText(ACaption), -1,
                                               TNotifyEvent(), false, -1);
    item->setObjectName(QString::fromLatin1(AName));
    item->setCheckable(true);
    item->SetDVV(kFitModeVar, static_cast<int>(AMode));
    group->addAction(item);
    // Qt checks the item before it emits triggered, so GetFitMode already returns the mode just
    // clicked. Checking from code does not emit triggered.
    connect(item, &QAction::triggered, this, [this] {
      qvExcBoundary::RunGuarded([this] {
        if (TImgESFrame* sheet = ActiveImgSheet()) sheet->ChangeFitMode(GetFitMode());
      });
    });
    return item;
  };
  tbiFitWindow = fitItem(STR_IMG_FitWindow, "tbiFitWindow", TFitMode::zmFitWindow);
  tbiFitImage = fitItem(STR_IMG_FitImage, "tbiFitImage", TFitMode::zmFitImage);
  tbiFitWidth = fitItem(STR_IMG_FitWidth, "tbiFitWidth", TFitMode::zmFitWidth);
  tbiFitHeight = fitItem(STR_IMG_FitHeight, "tbiFitHeight", TFitMode::zmFitHeight);
  tbiFitImage->setChecked(true);
  UpdateActions();
}

TImageEditorFrame::~TImageEditorFrame() { qvTypes::MarkDestroying(this); }

TESFrameClass TImageEditorFrame::GetESFrameClass(TKenNodeType AKind) {
  return AKind == ntDocImg ? &TESFrame::ClassOf<TImgESFrame> : nullptr;
}

// The cast gives null both when no sheet is active and when the active one is not a picture sheet,
// so one test covers the two cases.
TImgESFrame* TImageEditorFrame::ActiveImgSheet() const { return qobject_cast<TImgESFrame*>(GetActiveESFrame()); }

void TImageEditorFrame::ESFrameSwitched() {
  TImgESFrame* sheet = ActiveImgSheet();
  // The watch is renewed when the sheet differs from the bound one. Activating the same sheet
  // again keeps the single connection, so a state change does not run UpdateActions twice.
  if (sheet != FBoundSheet) {
    disconnect(FSheetWatch);
    FBoundSheet = sheet;
    if (sheet) FSheetWatch = connect(sheet, &TImgESFrame::StateChanged, this, [this] { UpdateActions(); });
  }
  UpdateActions();
}

bool TImageEditorFrame::IsShortCut(QKeyEvent* AKey) {
  if (TEditorFrame::IsShortCut(AKey)) return true;
  if (!GetActiveESFrame()) return false;
  // A disabled action must not answer its shortcut, so the states are brought up to date before
  // the key is matched.
  UpdateActions();
  return TToolSheetFrame::TriggerActionShortCut(this, AKey);
}

TFitMode TImageEditorFrame::GetFitMode() {
  const TVariant v = qvTB2K::GetCheckedDVV(tbFitMode, kFitModeVar);
  return v.IsNullOrEmpty() ? TFitMode::zmFitImage : static_cast<TFitMode>(v.AsInt64());
}

void TImageEditorFrame::SetFitMode(TFitMode AValue) {
  TDynPropsAction* item = nullptr;
  if (!qvTB2K::FindChildByDynVar(tbFitMode, kFitModeVar, TVariant(static_cast<int>(AValue)), &item)) {
    const int value = static_cast<int>(AValue);
    qvExc::RaiseUnhandled(QStringLiteral("SetFitMode, Value = %s"),
                          {value <= static_cast<int>(TFitMode::zmFitHeight) ? qvTypes::EnumName(AValue)
                                                                            : QString::number(value)});
  }
  // Checks the item without telling the sheet: setChecked does not emit triggered, which is the
  // signal that calls ChangeFitMode.
  item->setChecked(true);
}

void TImageEditorFrame::ProcAM_SaveContent(TMessage&) {
  // Trigger does nothing on a disabled action, so a stale state could swallow the save; it is
  // refreshed first.
  UpdateActions();
  actSave->trigger();
}

// Without a sheet everything is disabled. Export needs the temporary file on disk, printing needs
// a sheet that is not empty, and saving needs a readable body, a docbase and changes.
void TImageEditorFrame::UpdateActions() {
  TImgESFrame* sheet = ActiveImgSheet();
  const bool hasPicture = sheet && !sheet->FTempImgFile.isEmpty() && QFileInfo::exists(sheet->FTempImgFile);
  actReplaceWith->setEnabled(sheet && !sheet->GetReadOnly());
  actSave->setEnabled(sheet && !sheet->BodyUnreadable() && sheet->FDocbaseBM && sheet->Modified());
  actExport->setEnabled(hasPicture);
  actPrintPreview->setEnabled(sheet && !sheet->IsEmpty());
  actPrint->setEnabled(sheet && !sheet->IsEmpty());
}

void TImageEditorFrame::actReplaceWithExecute() {
  TImgESFrame* sheet = ActiveImgSheet();
  qvExc::VerifyBeep(sheet != nullptr);
  if (!sheet->CanReplaceCurDoc()) return;
  QString file;
  if (!TEditorBM::SelectPicture(file)) return;
  {
    TWaitCursor wait;
    sheet->_LoadFrFile(file);
  }
  // Runs after the block above has ended, with the normal cursor back.
  UpdateActions();
}

void TImageEditorFrame::actSaveExecute() {
  TImgESFrame* sheet = ActiveImgSheet();
  if (!sheet) return;
  {
    TWaitCursor wait;
    sheet->SaveContent();
  }
  UpdateActions();
}

void TImageEditorFrame::actExportExecute() {
  TImgESFrame* sheet = ActiveImgSheet();
  // Checked again although UpdateActions did so, because the temporary file may have gone since
  // then.
  qvExc::VerifyBeep(sheet && !sheet->FTempImgFile.isEmpty() && QFileInfo::exists(sheet->FTempImgFile));
  const QString title = TSH::SimpleText(qvMls::UIText(STR_IMG_Export));
  // The sheet's name (the full path of a file loaded since the last save), else the
  // temporary file's; its extension is the default one.
  const QFileInfo proposed(sheet->FOrigFileName.isEmpty() ? QFileInfo(sheet->FTempImgFile).fileName()
                                                          : sheet->FOrigFileName);
  const QString defExt = proposed.suffix();
  // "C:/pics/a.png" proposes the name a.png in the folder C:/pics; a bare "a.png" passes an empty
  // folder.
  const QString folder = sheet->FOrigFileName.contains(u'/') ? proposed.absolutePath() : QString();
  QString chosen;
  if (!qvDesktopSvc::Desktop().SelectSaveFile(chosen, TCU::QtFileFilter(qvMls::UIText(STR_IMG_PictFilter)), folder,
                                              proposed.fileName(), title, defExt)) {
    return;
  }
  // The picture keeps its type: a name of another type gets the picture's extension.
  if (!defExt.isEmpty() && QFileInfo(chosen).suffix().compare(defExt, Qt::CaseInsensitive) != 0) {
    // With the type png, the chosen "b.jpg" becomes "b.jpg.png", while "b.PNG" is kept because the
    // comparison ignores case.
    chosen += u'.' + defExt;
  }
  TWaitCursor wait;
  sheet->_SaveToFile(chosen);
}

void TImageEditorFrame::actPrintPreviewExecute() {
  TImgESFrame* sheet = ActiveImgSheet();
  qvExc::VerifyBeep(sheet && !sheet->IsEmpty());
  QPrinter printer(QPrinter::HighResolution);
  QPrintPreviewDialog dialog(&printer, window());
  QPointer<TImgESFrame> target = sheet;
  // The dialog asks for the pages again whenever its preview must be redrawn, for instance after a
  // change of paper, so the sheet is held by a QPointer and tested on each request.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [target](QPrinter* APrinter) {
    qvExcBoundary::RunGuarded([&] {
      if (target) target->PrintTo(*APrinter);
    });
  });
  dialog.exec();
}

void TImageEditorFrame::actPrintExecute() {
  TImgESFrame* sheet = ActiveImgSheet();
  qvExc::VerifyBeep(sheet && !sheet->IsEmpty());
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, window());
  if (dialog.exec() != QDialog::Accepted) return;
  QPointer<TImgESFrame> target = sheet;
  if (target) target->PrintTo(printer);
}
