/*
 * Binds a sheet to one node, loads the body through the subclass's LoadFromDB and writes it back
 * through SaveToDB. OpenContent sets the owner first, because that step finds the blob row the
 * load reads, and turns a failed load into a flagged, read-only sheet instead of an exception.
 * SaveContent respects that flag until CloseContent or the next OpenContent clears it. The base
 * answers describe an empty, unchanged, read-only document, so a subclass that overrides nothing
 * writes nothing.
 */
#include "tlESFrame.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "stores/qvBlobRW.h"
#include "tlDocbaseBM.h"
#include "tlEdtrFrm.h"
#include "ui/qvRichView.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

TTabSheet::TTabSheet(QWidget* AParent) : QWidget(AParent) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
}

TESFrame::TESFrame(QWidget* AOwner) : TBaseFrame(AOwner) {
  // EditorFrame climbs through this page to find the frame, and TEditorBM::CloseESFrame deletes it
  // along with the sheet.
  qvExc::Verify(qobject_cast<TTabSheet*>(AOwner) != nullptr, QStringLiteral("AOwner must be a TTabSheet"));
}

TESFrame::~TESFrame() = default;

bool TESFrame::GetReadOnly() { return true; }
void TESFrame::SetReadOnly(bool) {}
void TESFrame::LoadFromDB() {}
void TESFrame::SaveToDB() {}

void TESFrame::OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) {
  qvExc::Assert(ADocbaseBM != nullptr, QStringLiteral("ADocbaseBM is nil"));
  // Cleared before the load, so a flag left by an earlier node cannot block saves of this one.
  SetBodyUnreadable(false);
  SetDocOwner(ADocbaseBM, ANodeId);
  QString failure;
  try {
    LoadFromDB();
    return;
  } catch (const Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {
    failure = QString::fromLocal8Bit(e.what());
  }
  // Whatever failed (the container, or below it the packed size, the external file, the
  // decryption or the decompression), the stored body stays as it is: the sheet shows the
  // new node read-only and never writes it back.
  logger().Log(QStringLiteral("Body of node %d (blob %d) not readable, opened read-only: %s"),
               {static_cast<std::int64_t>(FNodeId), static_cast<std::int64_t>(FBlobId), failure},
               TqvLogLevel::llWarning);
  SetBodyUnreadable(true);
  // The message comes last, so the sheet is already protected while the user reads it.
  qvExc::ShowWarningMsg(qvMls::UIText(STR_ES_BodyUnreadable), {failure});
}

// Saves nothing: a caller that wants changes kept runs SaveContent first, while the node and blob
// ids are still set.
void TESFrame::CloseContent() {
  FDocbaseBM = nullptr;
  FNodeId = 0;
  FBlobId = 0;
  FIsPinned = false;
  SetBodyUnreadable(false);
}

bool TESFrame::IsEmpty() { return true; }
bool TESFrame::Modified() { return false; }
void TESFrame::HandleModelessDlg(bool) {}

void TESFrame::SetBodyUnreadable(bool AValue) {
  FBodyUnreadable = AValue;
  // Clearing the flag does not lift the read-only state; that is left to the SetReadOnly call that
  // follows OpenContent.
  if (AValue) SetReadOnly(true);
}

void TESFrame::SaveContent() {
  // Returns silently, so a caller saving many sheets sees no failure here.
  if (FBodyUnreadable) return;
  if (Modified()) SaveToDB();
}

bool TESFrame::CanReplaceCurDoc() {
  if (GetReadOnly()) return false;
  if (IsEmpty()) return true;
  return qvExc::ConfirmYN(qvMls::UIText(STR_ES_ReplaceCurDoc));
}

void TESFrame::ExtTextToX(const QString& AWhere, const QString& AText) {
  const QString text = AText.trimmed();
  if (text.isEmpty()) return;
  TGenMessage m;
  m.Init(AM_ExtTextTo, {QStringLiteral("DocbaseBM"), QStringLiteral("NodeId"), QStringLiteral("Where"),
                        QStringLiteral("Text")},
         {TVarRec(), static_cast<std::int64_t>(FNodeId), AWhere, text}, GENMSG_FLAG_DONATE);
  // The list above holds an empty value in the place of DocbaseBM; the object reference is put
  // there now.
  m.Params->SetObjectRef(QStringLiteral("DocbaseBM"), FDocbaseBM.data());
  m.DeliverGenMsg(QStringLiteral("KenTreeFrame"), true);
}

void TESFrame::SetDocOwner(TDocbaseBM* ANewDBBM, TRowId ANodeId) {
  FDocbaseBM = ANewDBBM;
  FNodeId = ANodeId;
  // Reset before the early return: a row id left from the previous node would let a save rewrite
  // that node's body.
  FBlobId = 0;
  if (!ANewDBBM || !ANewDBBM->Docbase()) return;
  const QString owner = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), ANodeId, QStringLiteral("FN_NODEDATA"));
  FBlobId = qvBlobRW::GetBlobIdByOwner(*ANewDBBM->Docbase(), owner);
}

TEditorFrame* TESFrame::EditorFrame() const {
  TTabSheet* sheet = ParentSheet();
  if (!sheet) return nullptr;
  auto* pages = qobject_cast<QStackedWidget*>(sheet->parentWidget());
  if (!pages) return nullptr;
  QWidget* parent = pages->parentWidget();
  auto* frame = qobject_cast<TEditorFrame*>(parent);
  if (!frame) {
    // A missing page or stack gives null, but a stack inside anything other than an editor frame
    // is an error in how the windows were built and raises.
    qvExc::Verify(false, QStringLiteral("Error, Parent is NOT a TEditorFrame, but a %s"),
                  {parent ? QString::fromLatin1(parent->metaObject()->className()) : QStringLiteral("nil")});
  }
  return frame;
}

TTabSheet* TESFrame::ParentSheet() const { return qobject_cast<TTabSheet*>(parentWidget()); }

void TESFrame::SetFocus() {
  auto inside = [this] {
    QWidget* f = QApplication::focusWidget();
    return f && (f == this || isAncestorOf(f));
  };
  if (!inside()) {
    for (QWidget* child : findChildren<QWidget*>()) {
      // Visibility is judged relative to the sheet, so a child also qualifies while the page
      // around it is still hidden.
      if (child->isVisibleTo(this) && child->isEnabled() && child->focusPolicy() != Qt::NoFocus) {
        child->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
  if (!inside()) QWidget::setFocus(Qt::OtherFocusReason);
}
