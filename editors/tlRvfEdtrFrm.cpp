#include "tlRvfEdtrFrm.h"

#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "tlKenNode.h"
#include "tlRvActions.h"
#include "tlRvfESFrm.h"

#include <QAction>
#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {
const QString kTargetName = QStringLiteral("RvfEditorFrame");
constexpr int kMaxLinkTitle = 127;
}  // namespace

TRvfEditorFrame::TRvfEditorFrame(QWidget* AOwner) : TEditorFrame(AOwner) {
  setObjectName(kTargetName);
  rvaSave1 = new QAction(qvMls::UIText(STR_RVF_Save), this);
  rvaSave1->setObjectName(QStringLiteral("rvaSave1"));
  rvaSave1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  rvaSave1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  rvaSave1->setStatusTip(qvMls::UIText(STR_RVF_SaveHint));
  rvaSave1->setEnabled(false);
  connect(rvaSave1, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { rvaSave1Execute(); }); });
  addAction(rvaSave1);
  qvGenMsg::RegMsgTarget(kTargetName, this);
}

TRvfEditorFrame::~TRvfEditorFrame() {
  qvTypes::MarkDestroying(this);
  qvGenMsg::UnregMsgTarget(kTargetName);
}

TESFrameClass TRvfEditorFrame::GetESFrameClass(TKenNodeType AKind) {
  return AKind == ntDocRvf ? &TESFrame::ClassOf<TRvfESFrame> : nullptr;
}

TRvfESFrame* TRvfEditorFrame::ActiveRvfSheet() const { return qobject_cast<TRvfESFrame*>(GetActiveESFrame()); }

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
  }
  UpdateSaveAction();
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
