#include "tlEdtrBM.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDocbaseBM.h"
#include "ui/qvRichView.h"

#include <QStackedWidget>
#include <QTextDocument>
#include <QTextEdit>

namespace {

const QString kTargetName = QStringLiteral("EditorBM");
TEditorBM* gEditorBM = nullptr;

QString ExcText(const std::exception_ptr& AExc) {
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

// The save and close order of the frames.
constexpr TEdtrPage kFrameOrder[] = {epRvf, epMht, epImage, epExt, epTool};

}  // namespace

TEditorBM* EditorBM() { return gEditorBM; }

TEditorBM::TEditorBM(QObject* AOwner, void* P2, void* P3) : TQuorvModule(AOwner, P2, P3) {
  qvGenMsg::RegMsgTarget(kTargetName, this);
}

TEditorBM::~TEditorBM() {
  qvTypes::MarkDestroying(this);
  qvGenMsg::UnregMsgTarget(kTargetName);
}

void TEditorBM::InitEditorBM(bool DoInit) {
  if (DoInit) {
    if (gEditorBM == nullptr) gEditorBM = new TEditorBM();
    return;
  }
  if (gEditorBM == nullptr) return;
  TEditorBM* module = gEditorBM;
  gEditorBM = nullptr;
  try {
    delete module;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("InitEditorBM(False)"), {});
  }
}

std::array<TEditorBM::TFrameClass, epCount>& TEditorBM::FrameClasses() {
  static std::array<TFrameClass, epCount> classes{};
  return classes;
}

TEdtrPage TEditorBM::PageOfKind(TKenNodeType AKind) {
  const int kind = static_cast<int>(AKind);
  switch (kind) {
    case ntDocRvf:
      return epRvf;
    case ntDocMht:
      return epMht;
    case ntDocImg:
      return epImage;
    case ntDocBin:
      return epExt;
    default:
      return kind >= 60 && kind <= 99 ? epTool : epCount;
  }
}

void TEditorBM::SetConvertorEditor(QTextEdit* ARichView, QWidget* AEmbeddedWB) {
  FRvfConvert = ARichView;
  FEwbConvert = AEmbeddedWB;
}

QPointer<TEditorFrame>& TEditorBM::FrameField(TEdtrPage APage) {
  switch (APage) {
    case epRvf:
      return FRvfEditorFrame;
    case epMht:
      return FMhtEditorFrame;
    case epImage:
      return FImageEditorFrame;
    case epExt:
      return FExtEditorFrame;
    case epTool:
      return FToolSheetFrame;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TEditorBM.FrameField"));
  }
}

const QPointer<TEditorFrame>& TEditorBM::FrameField(TEdtrPage APage) const {
  return const_cast<TEditorBM*>(this)->FrameField(APage);
}

TEditorFrame* TEditorBM::EditorFrameOf(TEdtrPage APage) const { return FrameField(APage).data(); }

TEditorFrame* TEditorBM::GetEditorFrame(TKenNodeType AKind) {
  const TEdtrPage page = PageOfKind(AKind);
  const TFrameClass cls = page == epCount ? TFrameClass{} : FrameClasses()[page];
  IZorvikForm* form = tlShellIntf::MainForm();
  QWidget* site = form && page != epCount ? form->EdtrFrmPage(page) : nullptr;
  if (!cls || !site) qvExc::RaiseUnhandled(QStringLiteral("TEditorBM.GetEditorFrame"));
  QPointer<TEditorFrame>& field = FrameField(page);
  if (!field) field = cls(site);
  return field.data();
}

TESFrame* TEditorBM::NewESFrame(TKenNodeType AKind) { return GetEditorFrame(AKind)->NewESFrame(AKind); }

bool TEditorBM::CloseESFrame(TESFrame* AESFrame) {
  if (!AESFrame) return true;
  AESFrame->SaveContent();
  AESFrame->CloseContent();
  TTabSheet* sheet = AESFrame->ParentSheet();
  delete AESFrame;
  delete sheet;
  return true;
}

std::vector<TEditorFrame*> TEditorBM::ExistingFrames() const {
  std::vector<TEditorFrame*> frames;
  for (TEdtrPage page : kFrameOrder) {
    if (TEditorFrame* frame = FrameField(page).data()) frames.push_back(frame);
  }
  return frames;
}

void TEditorBM::SaveAllESFrame() {
  QStringList failures;
  for (TEditorFrame* frame : ExistingFrames()) {
    for (int i = frame->SheetCount() - 1; i >= 0; --i) {
      TESFrame* sheet = frame->GetChildESFrame(i);
      if (!sheet) continue;
      try {
        sheet->SaveContent();
      } catch (...) {
        const std::exception_ptr exc = std::current_exception();
        logger().Exc(exc, QStringLiteral("SaveAllESFrame: node %d"), {static_cast<std::int64_t>(sheet->FNodeId)});
        failures << Format(qvMls::UIText(STR_ES_SaveFailed), {static_cast<std::int64_t>(sheet->FNodeId),
                                                                        ExcText(exc)});
      }
    }
  }
  if (!failures.isEmpty()) {
    throw EqvException(qvMls::UIText(STR_ES_SomeNotSaved) + QStringLiteral("\r\n") +
                       failures.join(QStringLiteral("\r\n")));
  }
}

void TEditorBM::CloseAllESFrame() {
  for (TEditorFrame* frame : ExistingFrames()) {
    for (int i = frame->SheetCount() - 1; i >= 0; --i) CloseESFrame(frame->GetChildESFrame(i));
  }
}

TEditorFrame* TEditorBM::ActiveEditorFrame() const {
  IZorvikForm* form = tlShellIntf::MainForm();
  QStackedWidget* site = form ? form->EdtrFrmSite() : nullptr;
  if (!site || site->currentIndex() <= 0) return nullptr;
  QWidget* page = site->currentWidget();
  const QList<QWidget*> kids = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (kids.isEmpty()) return nullptr;
  return qobject_cast<TEditorFrame*>(kids.first());
}

bool TEditorBM::IsActive(TEditorFrame* AEditorFrame) const {
  IZorvikForm* form = tlShellIntf::MainForm();
  QStackedWidget* site = form ? form->EdtrFrmSite() : nullptr;
  return AEditorFrame && site && site->currentIndex() >= 0 && AEditorFrame->parentWidget() == site->currentWidget();
}

TESFrame* TEditorBM::GetActiveESFrame() const {
  TEditorFrame* frame = ActiveEditorFrame();
  return frame ? frame->GetActiveESFrame() : nullptr;
}

void TEditorBM::SetActiveESFrame(TESFrame* Value) {
  if (TESFrame* cur = GetActiveESFrame()) {
    // The rich-text find and replace dialogs stay open between rich-text sheets.
    if (cur->FDocType == ntDocMht) {
      cur->HandleModelessDlg(false);
    } else if (cur->FDocType == ntDocRvf && (!Value || Value->FDocType != ntDocRvf)) {
      cur->HandleModelessDlg(false);
    }
  }
  IZorvikForm* form = tlShellIntf::MainForm();
  QStackedWidget* site = form ? form->EdtrFrmSite() : nullptr;
  if (Value) {
    TEditorFrame* frame = Value->EditorFrame();
    qvExc::Verify(frame != nullptr, QStringLiteral("The sheet is on no editor frame"));
    frame->SetActiveESFrame(Value);
    if (site && !IsActive(frame)) site->setCurrentWidget(frame->parentWidget());
    if (Value->FDocType == ntDocMht) Value->HandleModelessDlg(true);
  } else if (site) {
    site->setCurrentIndex(0);
  }
}

void TEditorBM::LoadRvfFromBlob(TDocbaseBM* ADocBM, TRowId ABlobId, QTextDocument& ADoc) {
  qvExc::Assert(ADocBM != nullptr && ADocBM->Docbase() != nullptr, QStringLiteral("ADocBM is nil"));
  std::unique_ptr<TqvBlobReader> reader = qvBlobRW::NewBlobReader(*ADocBM->Docbase(), ABlobId, upmBoth);
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const std::int64_t n = reader->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<qsizetype>(n));
  }
  qvRichView::DecodeBody(bytes, ADoc);
}
