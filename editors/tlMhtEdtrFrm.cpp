/*
 * Builds the toolbar and menus of the web-archive editor and runs their commands on whichever
 * sheet is active. The constructor makes the actions; ESFrameSwitched then listens to the active
 * sheet's signals, and UpdateActions recomputes what is enabled from the sheet and its view. A
 * triggered action runs through qvExcBoundary::RunGuarded, and its command looks the active sheet
 * up again instead of relying on the state the action was enabled under. Printing, exporting,
 * finding and moving through the history go straight to the sheet's IHtmlView; replacing, saving
 * and filling a field are left to the sheet.
 */
#include "tlMhtEdtrFrm.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "stores/qvHtml.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlEdtrBM.h"
#include "tlMhtESFrm.h"
#include "tlNotebaseBM.h"
#include "tlToolSheetFrm.h"
#include "tlUtilBM.h"
#include "ui/qvHtmlView.h"
#include "ui/qvImageList.h"
#include "ui/qvTB2K.h"
#include "values/qvUniStr.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The key under which each copy-as item carries its field name: the constructor writes it,
// CopyXExecute reads it back.
const QString kTargetVar = QStringLiteral("Target");

// The editor icons the file toolbar shows (the strip's order).
constexpr int kIconOpen = 1;
constexpr int kIconSave = 2;
constexpr int kIconPrint = 3;
constexpr int kIconPreview = 4;

}  // namespace

TMhtEditorFrame::TMhtEditorFrame(QWidget* AOwner) : TEditorFrame(AOwner) {
  setObjectName(QStringLiteral("MhtEditorFrame"));
  auto* bars = new QWidget(this);
  bars->setObjectName(QStringLiteral("brmWeb"));
  auto* barsLay = new QHBoxLayout(bars);
  barsLay->setContentsMargins(0, 0, 0, 0);
  barMhtFile = new QToolBar(qvMls::UIText(STR_MHT_FileBar), bars);
  barMhtFile->setObjectName(QStringLiteral("barMhtFile"));
  barMhtFile->setToolButtonStyle(Qt::ToolButtonIconOnly);  // a command without a picture shows its caption
  barsLay->addWidget(barMhtFile);
  barsLay->addStretch(1);
  // Relies on the base constructor having installed a QVBoxLayout, for the cast is unchecked.
  // Index 0 puts the bar above whatever the base frame has placed.
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, bars);

  // Without an editor manager or its image list this stays empty; the size test in the lambda
  // below then leaves every action without a picture, and the bar shows captions.
  const QList<QPixmap> icons =
      EditorBM() && EditorBM()->iglEdtrIcon() ? EditorBM()->iglEdtrIcon()->Images() : QList<QPixmap>();
  // An action whose caption is its hint's short part.
  const auto action = [&](int AHint, const char* AName, int AIcon, void (TMhtEditorFrame::*AExec)(), bool AOnBar = true) {
    // A hint reads "short|long": section 0 becomes caption and tooltip, section -1 the status
    // text. A hint without the separator, such as "Save", serves as all three.
    const QString hint = qvMls::UIText(AHint);
    auto* a = new QAction(hint.section(u'|', 0, 0), this);
    a->setObjectName(QString::fromLatin1(AName));
    a->setToolTip(hint.section(u'|', 0, 0));
    a->setStatusTip(hint.section(u'|', -1));
    if (AIcon >= 0 && AIcon < icons.size()) a->setIcon(QIcon(icons[AIcon]));
    // The key works while the focus is in this frame or a child of it. That needs the action added
    // to the frame itself, as done below; on the toolbar alone it would answer only to focus
    // inside the toolbar.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // An exception must not leave a slot and run into Qt's event loop, hence the guard around each
    // command.
    connect(a, &QAction::triggered, this, [this, AExec] { qvExcBoundary::RunGuarded([this, AExec] { (this->*AExec)(); }); });
    addAction(a);
    if (AOnBar) barMhtFile->addAction(a);
    return a;
  };
  actReplaceWith = action(STR_MHT_Replace, "actReplaceWith", kIconOpen, &TMhtEditorFrame::actReplaceWithExecute);
  actReplaceWith->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  actSave = action(STR_MHT_SaveHint, "actSave", kIconSave, &TMhtEditorFrame::actSaveExecute);
  actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  actExport = action(STR_MHT_Export, "actExport", -1, &TMhtEditorFrame::actExportExecute);
  actForward = action(STR_MHT_Next, "actForward", -1, &TMhtEditorFrame::actForwardExecute);
  actGoBack = action(STR_MHT_Prior, "actGoBack", -1, &TMhtEditorFrame::actGoBackExecute);
  barMhtFile->addSeparator();
  actCopy = action(STR_MHT_CopyHint, "actCopy", -1, &TMhtEditorFrame::actCopyExecute);
  // The copy-as submenu: a section title, then one item per field of the node.
  smiCopyX = new QMenu(this);
  smiCopyX->setObjectName(QStringLiteral("smiCopyX"));
  qvTB2K::AddSepItem(smiCopyX, qvMls::UIText(STR_MHT_CopyTextAs));
  const struct {
    int Caption;
    const char* Target;
  } targets[] = {{STR_MHT_Title, "Title"},   {STR_MHT_Source, "Source"}, {STR_MHT_Author, "Auth"},
                 {STR_MHT_Remark, "Remark"}, {STR_MHT_Digest, "Digest"}, {STR_MHT_Postil, "Postil"}};
  for (const auto& t : targets) {
    // The item gets an empty handler here; the connection below passes the item itself, so
    // CopyXExecute can tell which field was meant.
    TDynPropsAction* item =
        qvTB2K::AddNewItem(smiCopyX, qvMls::UIText(t.Caption), qvMls::UIText(t.Caption), -1, TNotifyEvent(), false, -1);
    // The target is the fixed name handed to ExtTextToX, not the caption, which changes with the
    // interface language.
    item->SetDVV(kTargetVar, QString::fromLatin1(t.Target));
    connect(item, &QAction::triggered, this, [this, item] { qvExcBoundary::RunGuarded([&] { CopyXExecute(item); }); });
  }
  actCopy->setMenu(smiCopyX);
  // The button exists only once the action is on the bar. Its main part copies to the clipboard,
  // its arrow opens the submenu.
  if (auto* button = qobject_cast<QToolButton*>(barMhtFile->widgetForAction(actCopy)))
    button->setPopupMode(QToolButton::MenuButtonPopup);
  actPrintPreview = action(STR_MHT_PrintPreviewHint, "actPrintPreview", kIconPreview, &TMhtEditorFrame::actPrintPreviewExecute);
  actPrint = action(STR_MHT_PrintHint, "actPrint", kIconPrint, &TMhtEditorFrame::actPrintExecute);
  actFind = action(STR_MHT_FindHint, "actFind", -1, &TMhtEditorFrame::actFindExecute);
  // Kept off the toolbar; BuildContextMenu puts it into the view's menu.
  actShowPropDlg = action(STR_MHT_Properties, "actShowPropDlg", -1, &TMhtEditorFrame::actShowPropDlgExecute, false);
  UpdateActions();
}

TMhtEditorFrame::~TMhtEditorFrame() { qvTypes::MarkDestroying(this); }

void TMhtEditorFrame::RegisterFrame() {
  // The entry is a maker: a frame comes into being when it is called with a page. Registering
  // again overwrites the same entry.
  TEditorBM::FrameClasses()[epMht] = [](QWidget* APage) -> TEditorFrame* {
    return TBaseFrame::InstFrame<TMhtEditorFrame>(APage);
  };
}

TESFrameClass TMhtEditorFrame::GetESFrameClass(TKenNodeType AKind) {
  return AKind == ntDocMht ? &TESFrame::ClassOf<TMhtESFrame> : nullptr;
}

// Null both when no sheet is active and when the active one is of another class, so callers need a
// single test.
TMhtESFrame* TMhtEditorFrame::ActiveMhtSheet() const { return qobject_cast<TMhtESFrame*>(GetActiveESFrame()); }

void TMhtEditorFrame::ESFrameSwitched() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  // Rebinds only on a real change of sheet; otherwise repeated calls would stack connections and
  // one right click would open several menus.
  if (sheet != FBoundSheet) {
    disconnect(FSheetWatch);
    disconnect(FMenuWatch);
    FBoundSheet = sheet;
    if (sheet) {
      FSheetWatch = connect(sheet, &TMhtESFrame::StateChanged, this, [this] { UpdateActions(); });
      FMenuWatch = connect(sheet, &TMhtESFrame::ContextMenuRequested, this, [this](const QPoint& APos) {
        qvExcBoundary::RunGuarded([&] {
          QMenu* menu = BuildContextMenu();
          // popup() returns at once, so the menu cannot be deleted here. Without this attribute
          // every right click would leave a menu behind until the frame is freed.
          menu->setAttribute(Qt::WA_DeleteOnClose);
          menu->popup(APos);
        });
      });
    }
  }
  // Also runs when the sheet is the same, since its content may have changed meanwhile.
  UpdateActions();
}

bool TMhtEditorFrame::IsShortCut(QKeyEvent* AKey) {
  if (TEditorFrame::IsShortCut(AKey)) return true;
  if (!GetActiveESFrame()) return false;
  // Recomputed just before the key is matched, because a disabled action does not fire.
  UpdateActions();
  return TToolSheetFrame::TriggerActionShortCut(this, AKey);
}

void TMhtEditorFrame::ProcAM_SaveContent(TMessage&) {
  UpdateActions();
  // trigger() does nothing on a disabled action, so the refresh above decides whether Ctrl+S from
  // the view saves; with an unchanged page it has no effect.
  actSave->trigger();
}

void TMhtEditorFrame::UpdateActions() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  IHtmlView* view = sheet ? sheet->View() : nullptr;
  // True only when there is a sheet, which lets the actSave line below use the sheet without
  // testing it.
  const bool loaded = view && view->DocumentLoaded();
  const bool hasText = view && !view->SelectedText().isEmpty();
  actReplaceWith->setEnabled(sheet != nullptr);
  // Loading must have finished, or half a page could be stored. Right after a load the view's
  // location equals FLastSaveUrl, so Modified() is false and Save stays disabled until the view
  // moves elsewhere.
  actSave->setEnabled(loaded && sheet->FDocbaseBM && !sheet->BodyUnreadable() && sheet->Modified());
  actExport->setEnabled(loaded);
  actForward->setEnabled(view && view->CanGoForward());
  actGoBack->setEnabled(view && view->CanGoBack());
  actCopy->setEnabled(hasText);
  actPrintPreview->setEnabled(sheet && !sheet->IsEmpty());
  actPrint->setEnabled(sheet && !sheet->IsEmpty());
  actFind->setEnabled(sheet != nullptr);
  actShowPropDlg->setEnabled(sheet != nullptr);
}

QMenu* TMhtEditorFrame::BuildContextMenu() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  FSelText = sheet ? sheet->View()->SelectedText().trimmed() : QString();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("ppmContext"));
  AddSelTextItems(menu, FSelText,
                  {STR_MHT_QuickFile, "tbiSrchInDisk", STR_MHT_SearchInternet, "smiSrchInInet", STR_MHT_AddNewLabelTo,
                   "tbsmAddTagTo"});
  menu->addSeparator();
  // The action belongs to the frame and is merely shown in the menu, so it survives the menu's
  // deletion.
  menu->addAction(actShowPropDlg);
  return menu;
}

QDialog* TMhtEditorFrame::NewPropDlg() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  if (!sheet) return nullptr;
  IHtmlView* view = sheet->View();
  const QString url = view->LocationURL();
  // The size of a page shown from a local file; others are not known here.
  const QString local = qvHtml::FileNameFromURL(url);
  const QFileInfo info(local);
  // The size is that of the file on disk, which for a stored body is the temporary ".mht". A
  // remote page, or a file that is gone by now, gets the "not available" text.
  const QString size = !local.isEmpty() && info.isFile() ? TCU::GetSizeDesc(info.size())
                                                         : qvMls::UIText(STR_MHT_NotAvailable);
  auto* dlg = new QDialog(window());
  dlg->setObjectName(QStringLiteral("PagePropDlg"));
  dlg->setWindowTitle(TSH::SimpleText(qvMls::UIText(STR_MHT_Properties)));
  auto* lay = new QVBoxLayout(dlg);
  auto* form = new QFormLayout();
  const auto field = [&](int ACaption, const QString& AValue, const char* AName) {
    auto* value = new QLabel(AValue, dlg);
    value->setObjectName(QString::fromLatin1(AName));
    value->setTextFormat(Qt::PlainText);  // page titles and addresses are shown as text
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    form->addRow(qvMls::UIText(ACaption), value);
  };
  field(STR_MHT_PropTitle, view->Title(), "lblTitle");
  field(STR_MHT_PropAddress, url, "lblAddress");
  field(STR_MHT_PropSize, size, "lblSize");
  lay->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dlg);
  connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  lay->addWidget(buttons);
  return dlg;
}

void TMhtEditorFrame::actReplaceWithExecute() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  qvExc::VerifyBeep(sheet != nullptr);
  // Asked before the file picker opens, so the user does not choose a file in vain.
  if (!sheet->CanReplaceCurDoc()) return;
  QString file;
  if (!TCU::SelSingleFile(file, qvMls::UIText(STR_MHT_PageFilter))) return;
  // Changes the view only. Its location now differs from FLastSaveUrl, so the sheet counts as
  // modified, and the body is replaced at the next save.
  sheet->_LoadFrFile(file);
  UpdateActions();
}

void TMhtEditorFrame::actSaveExecute() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  if (!sheet) return;
  try {
    TqvGuard::GuardWaitCursor([sheet] { sheet->SaveShownPage(); });
  } catch (const ECreateMhtException& e) {
    // Only a failed conversion is handled here; other exceptions pass on to the guard around the
    // action.
    logger().Exc(std::current_exception());
    qvExc::PromptCheckLog(qvMls::UIText(STR_MHT_SaveFailed), e.Message(), false);
  }
  UpdateActions();
}

void TMhtEditorFrame::actExportExecute() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  qvExc::VerifyBeep(sheet && sheet->View()->DocumentLoaded());
  IHtmlView* view = sheet->View();
  QString chosen;
  if (!qvDesktopSvc::Desktop().SelectSaveFile(chosen, TCU::QtFileFilter(qvMls::UIText(STR_MHT_ExportFilter)), QString(),
                                              TCU::StoredBaseName(view->Title()), qvMls::UIText(STR_MHT_Export),
                                              QStringLiteral("mht"))) {
    return;
  }
  // The view writes the file on its own and the sheet's FLastSaveUrl is not touched here, so an
  // export does not count as a save.
  TqvGuard::GuardWaitCursor([&] { view->SaveAs(chosen); });
}

void TMhtEditorFrame::actForwardExecute() {
  if (TMhtESFrame* sheet = ActiveMhtSheet()) sheet->View()->GoForward();
}

void TMhtEditorFrame::actGoBackExecute() {
  if (TMhtESFrame* sheet = ActiveMhtSheet()) sheet->View()->GoBack();
}

void TMhtEditorFrame::actCopyExecute() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  const QString text = sheet ? sheet->View()->SelectedText() : QString();
  qvExc::VerifyBeep(!text.isEmpty());
  // Copied untrimmed, with the line breaks and spaces of the selection.
  QApplication::clipboard()->setText(text);
}

void TMhtEditorFrame::CopyXExecute(QAction* AItem) {
  TMhtESFrame* sheet = ActiveMhtSheet();
  auto* item = dynamic_cast<TDynPropsAction*>(AItem);
  if (!sheet || !item) return;
  const QString text = sheet->View()->SelectedText();
  // A selection of blanks is ignored, but other text is handed on untrimmed.
  if (text.trimmed().isEmpty()) return;
  sheet->ExtTextToX(item->GetDVV(kTargetVar).AsString(), text);
}

void TMhtEditorFrame::actPrintPreviewExecute() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  qvExc::VerifyBeep(sheet && !sheet->IsEmpty());
  QPrinter printer(QPrinter::HighResolution);
  QPrintPreviewDialog dialog(&printer, window());
  // The dialog runs an event loop of its own, during which the sheet may be freed; the guarded
  // pointer then turns null and nothing is drawn.
  QPointer<TMhtESFrame> target = sheet;
  // The preview may ask more than once, for instance after a change of paper, and each time the
  // page is printed anew into the preview's printer.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [target](QPrinter* APrinter) {
    qvExcBoundary::RunGuarded([&] {
      if (target) target->View()->PrintTo(*APrinter);
    });
  });
  dialog.exec();
}

void TMhtEditorFrame::actPrintExecute() {
  TMhtESFrame* sheet = ActiveMhtSheet();
  qvExc::VerifyBeep(sheet && !sheet->IsEmpty());
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, window());
  if (dialog.exec() != QDialog::Accepted) return;
  QPointer<TMhtESFrame> target = sheet;
  if (target) target->View()->PrintTo(printer);
}

void TMhtEditorFrame::actFindExecute() {
  if (TMhtESFrame* sheet = ActiveMhtSheet()) sheet->View()->ShowFind();
}

void TMhtEditorFrame::actShowPropDlgExecute() {
  QDialog* dlg = NewPropDlg();
  qvExc::VerifyBeep(dlg != nullptr);
  // open() does not wait, so the dialog has to delete itself when closed.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->open();
}
