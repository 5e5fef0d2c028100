/*
 * Edits one small rich-text body kept as a blob of a docbase, with a context menu for its styles.
 * OpenContent binds the docbase, blob id and owner string and loads the text; SaveContent writes
 * it and keeps the id it gets back; CloseContent drops both text and binding without saving.
 * FBodyUnreadable, set when a body cannot be parsed, holds the editor read-only and blocks saving
 * until the next open or close. A style command has ConvertTextStyle or ConvertParaStyle compute a
 * new format from the old one, which the Apply methods lay over the selection or the caret. The
 * font and paragraph dialogs can be swapped for functions shared by all editors.
 */
#include "tlMiniRVEdtr.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"
#include "tlEdtrBM.h"
#include "tlRvActions.h"
#include "tlRvfESFrm.h"
#include "ui/qvImageList.h"
#include "ui/qvRichView.h"
#include "values/qvUniStr.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

// One picker for all editors, created on first use. While it is empty, FontExecute shows a real
// dialog.
TMiniRVEditor::TFontPicker& FontPicker() {
  static TMiniRVEditor::TFontPicker picker;
  return picker;
}

TMiniRVEditor::TParaDialogRun& ParaDialogRun() {
  static TMiniRVEditor::TParaDialogRun run;
  return run;
}

// "data:image/png;base64,..." passes; a bare name such as "pic.png" has no scheme and does not.
bool IsDataUrl(const QUrl& AUrl) { return AUrl.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0; }

/// The point size a run shows: its own, else the document's default.
double PointSizeOf(const QTextCharFormat& AFormat, const QTextDocument& ADoc) {
  if (AFormat.hasProperty(QTextFormat::FontPointSize) && AFormat.fontPointSize() > 0) return AFormat.fontPointSize();
  const QFont f = ADoc.defaultFont();
  // pointSizeF() is -1 for a font sized in pixels. Then 10 is taken, so Grow Font makes such a run
  // 11 points.
  return f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMiniRVEdit

TMiniRVEdit::TMiniRVEdit(QWidget* AParent) : QTextEdit(AParent) {
  setObjectName(QStringLiteral("rveMini"));
  setAcceptRichText(true);
}

QVariant TMiniRVEdit::loadResource(int AType, const QUrl& AName) {
  // The document asks here for every picture it does not hold. Without an answer it
  // would read a local or relative file itself, and a later save would carry that file
  // off inside the body; an address on the network would show nothing anyway. So every
  // such picture is empty, once and for all (the document keeps the answer).
  if (AType == QTextDocument::ImageResource && !IsDataUrl(AName)) return QImage();
  // A linked style sheet is answered empty as well, so that no file named by the text is read.
  if (AType == QTextDocument::StyleSheetResource) return QString();
  return QTextEdit::loadResource(AType, AName);
}

bool TMiniRVEdit::canInsertFromMimeData(const QMimeData* ASource) const {
  // The base class looks for text or HTML only; a clipboard holding just a bitmap would be refused
  // without this.
  return ASource->hasImage() || QTextEdit::canInsertFromMimeData(ASource);
}

void TMiniRVEdit::insertFromMimeData(const QMimeData* ASource) {
  // A picture alone (a copied bitmap) goes in embedded under a name of its own.
  if (ASource->hasImage() && !ASource->hasHtml()) {
    const QImage image = qvariant_cast<QImage>(ASource->imageData());
    // A picture that cannot be converted falls through to the base class.
    if (!image.isNull()) {
      // The name must be unique within the document: a second picture under the same name would
      // replace the first one's data.
      const QString name =
          QStringLiteral("minipic-%1.png").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
      // Must come before insertImage. The name is no data: URL, so if the document did not already
      // hold the picture, loadResource would answer with an empty one.
      document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
      QTextImageFormat f;
      f.setName(name);
      textCursor().insertImage(f);
      return;
    }
  }
  QTextEdit::insertFromMimeData(ASource);
}

// ---------------------------------------------------------------------------
// TMiniParaDialog

TMiniParaDialog::TMiniParaDialog(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("MiniParaDialog"));
  setWindowTitle(qvMls::UIText(STR_MRV_ParaCaption));
  auto* form = new QFormLayout;
  cbxAlign = new QComboBox(this);
  // Each entry carries its Qt alignment flag as data; Load finds the entry by it and Values turns
  // it back into an alignment.
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignLeft), int(Qt::AlignLeft));
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignCenter), int(Qt::AlignHCenter));
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignRight), int(Qt::AlignRight));
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignJustify), int(Qt::AlignJustify));
  form->addRow(qvMls::UIText(STR_MRV_Alignment), cbxAlign);
  const auto spin = [this, form](int ACaption, double AMin, double AMax) {
    auto* s = new QDoubleSpinBox(this);
    s->setRange(AMin, AMax);
    // Whole numbers only: a margin of 12.4 is shown as 12, and accepting the dialog writes 12.
    s->setDecimals(0);
    form->addRow(qvMls::UIText(ACaption), s);
    return s;
  };
  speLeft = spin(STR_MRV_LeftIndent, 0, TMiniRVEditor::kMaxIndent);
  speRight = spin(STR_MRV_RightIndent, 0, TMiniRVEditor::kMaxIndent);
  // Negative values make a hanging first line.
  speFirst = spin(STR_MRV_FirstIndent, -TMiniRVEditor::kMaxIndent, TMiniRVEditor::kMaxIndent);
  speBefore = spin(STR_MRV_SpaceBefore, 0, 200);
  speAfter = spin(STR_MRV_SpaceAfter, 0, 200);
  // A percentage of the normal line height.
  speLine = spin(STR_MRV_LineSpacing, 50, 500);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(form);
  lay->addWidget(buttons);
}

void TMiniParaDialog::Load(const QTextBlockFormat& AFormat) {
  const Qt::Alignment h = AFormat.alignment() & Qt::AlignHorizontal_Mask;
  int i = cbxAlign->findData(int(h == Qt::AlignCenter ? Qt::AlignHCenter : h));
  // An alignment missing from the list gives -1 and falls back to the first entry, left.
  cbxAlign->setCurrentIndex(i < 0 ? 0 : i);
  // The boxes clamp what they are given: a margin of 250 shows as the maximum of 200, and OK then
  // writes 200.
  speLeft->setValue(AFormat.leftMargin());
  speRight->setValue(AFormat.rightMargin());
  speFirst->setValue(AFormat.textIndent());
  speBefore->setValue(AFormat.topMargin());
  speAfter->setValue(AFormat.bottomMargin());
  // Only a proportional height is a percentage. A fixed or minimum height is shown as 100, and OK
  // turns it into 100 % proportional.
  speLine->setValue(AFormat.lineHeightType() == QTextBlockFormat::ProportionalHeight ? AFormat.lineHeight() : 100);
}

QTextBlockFormat TMiniParaDialog::Values() const {
  // Every property of the dialog is set, including those the user left alone, so paragraphs that
  // differed become alike in all of them.
  QTextBlockFormat f;
  f.setAlignment(Qt::Alignment(cbxAlign->currentData().toInt()));
  f.setLeftMargin(speLeft->value());
  f.setRightMargin(speRight->value());
  f.setTextIndent(speFirst->value());
  f.setTopMargin(speBefore->value());
  f.setBottomMargin(speAfter->value());
  f.setLineHeight(speLine->value(), QTextBlockFormat::ProportionalHeight);
  return f;
}

// ---------------------------------------------------------------------------
// TMiniColorItem

TMiniColorItem::TMiniColorItem(QObject* AParent, QMenu* AColors) : QWidgetAction(AParent) {
  // Created without a parent; setDefaultWidget below hands it to the action, which then owns it.
  FButton = new QToolButton;
  FButton->setObjectName(QStringLiteral("btnFontColor"));
  FButton->setText(qvMls::UIText(STR_MRV_FontColor));
  FButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  FButton->setPopupMode(QToolButton::MenuButtonPopup);
  FButton->setAutoRaise(true);
  FButton->setMenu(AColors);
  setDefaultWidget(FButton);
  setText(FButton->text());
}

// Remembers and shows the colour but does not touch the text. The button's click handler reads the
// value back under the same key, as a 64-bit integer.
void TMiniColorItem::SetColor(TColor AColor) {
  SetDVV(QStringLiteral("Color"), static_cast<std::int64_t>(AColor));
  QPalette pal = FButton->palette();
  pal.setColor(QPalette::ButtonText, tlColorCodec::ToQColor(AColor));
  FButton->setPalette(pal);
}

// ---------------------------------------------------------------------------
// TMiniRVEditor

TMiniRVEditor::TMiniRVEditor(QWidget* AOwner) : TBaseFrame(AOwner) {
  setObjectName(QStringLiteral("MiniRVEditor"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  rveMini = new TMiniRVEdit(this);
  lay->addWidget(rveMini);
  setFocusProxy(rveMini);
  CreateActions();
  rveMini->setContextMenuPolicy(Qt::CustomContextMenu);
  // A scroll area reports the position in viewport coordinates, so it is mapped from the viewport
  // and not from the editor, whose frame would shift the menu.
  connect(rveMini, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { ppmEditor->popup(rveMini->viewport()->mapToGlobal(APos)); });
  ResetDocument();
  // The type SaveContent writes into the blob's record; bdtUnknown would leave that field alone.
  FBlobDataType = bdtAidRVF;
}

TMiniRVEditor::~TMiniRVEditor() = default;

// An empty function brings the real dialog back. The same goes for SetParaDialogRun, and both
// affect all editors at once.
void TMiniRVEditor::SetFontPicker(TFontPicker APicker) { FontPicker() = std::move(APicker); }
void TMiniRVEditor::SetParaDialogRun(TParaDialogRun ARun) { ParaDialogRun() = std::move(ARun); }

void TMiniRVEditor::CreateActions() {
  const auto guarded = [this](QAction* AAction, std::function<void()> AProc) {
    connect(AAction, &QAction::triggered, this, [AProc] { qvExcBoundary::RunGuarded(AProc); });
  };
  const auto action = [this](int ACaption, int AHint, const char* AName) {
    auto* a = new QAction(qvMls::UIText(ACaption), this);
    a->setObjectName(QString::fromLatin1(AName));
    // 0 means the action has no hint.
    if (AHint != 0) {
      const QString hint = qvMls::UIText(AHint);
      a->setStatusTip(hint);
      a->setToolTip(hint.section(u'|', 0, 0));
    }
    alMiniRve << a;
    return a;
  };
  actBold = action(STR_MRV_Bold, STR_MRV_BoldHint, "rvaBold");
  actGrowFont = action(STR_MRV_GrowFont, STR_MRV_GrowFontHint, "rvaGrowFont");
  actShrinkFont = action(STR_MRV_ShrinkFont, STR_MRV_ShrinkFontHint, "rvaShrinkFont");
  actIncIndent = action(STR_MRV_IncIndent, STR_MRV_IncIndentHint, "rvaIncIndent");
  actDecIndent = action(STR_MRV_DecIndent, STR_MRV_DecIndentHint, "rvaDecIndent");
  actFont = action(STR_MRV_Font, STR_MRV_FontHint, "rvaFont");
  actParagraph = action(STR_MRV_Paragraph, 0, "rvaParagraph");
  actSelectAll = action(STR_MRV_SelectAll, 0, "rvaSelectAll");
  // Select All is not put into the menu below. Its key works through addAction while the focus is
  // inside, or through IsShortCut when a caller hands the key over.
  actSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  actSelectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(actSelectAll);

  guarded(actBold, [this] { ApplyStyleConversion(cvBold); });
  guarded(actGrowFont, [this] { ApplyStyleConversion(cvGrow); });
  guarded(actShrinkFont, [this] { ApplyStyleConversion(cvShrink); });
  guarded(actIncIndent, [this] { ApplyParaStyleConversion(cvIncIndent); });
  guarded(actDecIndent, [this] { ApplyParaStyleConversion(cvDecIndent); });
  guarded(actFont, [this] { FontExecute(); });
  guarded(actParagraph, [this] { ParagraphExecute(); });
  guarded(actSelectAll, [this] { rveMini->selectAll(); });

  ppmEditor = new QMenu(this);
  ppmEditor->setObjectName(QStringLiteral("ppmEditor"));
  mnuFontColor = new QMenu(ppmEditor);
  mnuFontColor->setObjectName(QStringLiteral("mnuFontColor"));
  mnuFontColor->setTitle(qvMls::UIText(STR_MRV_FontColor));
  itmFontColor = new TMiniColorItem(ppmEditor, mnuFontColor);
  // Gives the main part of the button a colour to apply before any has been chosen.
  itmFontColor->SetColor(tlColorCodec::clWindowText);
  // The main part applies the colour chosen last again.
  connect(itmFontColor->Button(), &QToolButton::clicked, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      // Must be set before the conversion, for ConvertTextStyle takes the colour from FNewColor.
      FNewColor = static_cast<TColor>(itmFontColor->GetDVV(QStringLiteral("Color")).AsInt64());
      ApplyStyleConversion(cvColor);
      // A click on a widget inside a menu does not close the menu by itself.
      ppmEditor->close();
    });
  });
  // The colours are created when the submenu first opens, not with each editor.
  connect(mnuFontColor, &QMenu::aboutToShow, this, [this] { qvExcBoundary::RunGuarded([this] { FillColorItems(); }); });

  // Pictures from the editor manager's strip: bold, text colour, indent, outdent.
  if (EditorBM() && EditorBM()->iglEdtrIcon()) {
    const QList<QPixmap>& icons = EditorBM()->iglEdtrIcon()->Images();
    const auto icon = [&icons](QAction* AAction, int AIndex) {
      // A strip with fewer pictures leaves the action without an icon.
      if (AIndex < icons.size()) AAction->setIcon(QIcon(icons[AIndex]));
    };
    icon(actBold, 12);
    icon(itmFontColor, 16);
    icon(actIncIndent, 24);
    icon(actDecIndent, 25);
  }
  ppmEditor->addAction(actBold);
  ppmEditor->addAction(itmFontColor);
  ppmEditor->addAction(actGrowFont);
  ppmEditor->addAction(actShrinkFont);
  ppmEditor->addAction(actIncIndent);
  ppmEditor->addAction(actDecIndent);
  ppmEditor->addAction(actFont);
  ppmEditor->addAction(actParagraph);
  connect(ppmEditor, &QMenu::aboutToShow, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      // Called before each showing, so the owner can adapt the menu to the moment.
      if (FOnEditMenuPopup) FOnEditMenuPopup(ppmEditor);
    });
  });
}

void TMiniRVEditor::FillColorItems() {
  // Without an editor manager the flag stays false and the next opening tries again; once filled,
  // the items are kept.
  if (FColorItemsFilled || !EditorBM()) return;
  FColorItemsFilled = true;
  // The callback holds a guarded pointer, so a call that comes after the editor is gone does
  // nothing.
  QPointer<TMiniRVEditor> self = this;
  EditorBM()->CreateColorItem(
      TEditorBM::TextColors(), mnuFontColor,
      [self](QObject* AItem) {
        if (self) self->ColorItemClick(AItem);
      },
      false /*AFirstIsTrn*/, true /*AIncMoreColor*/);
}

void TMiniRVEditor::ColorItemClick(QObject* AItem) {
  auto* item = qobject_cast<TColorMenuItem*>(AItem);
  if (!item) return;
  FNewColor = item->Color();
  // Makes the button's main part repeat this colour from now on.
  itmFontColor->SetColor(FNewColor);
  ApplyStyleConversion(cvColor);
  ppmEditor->close();
}

QTextCharFormat TMiniRVEditor::TextStyle(int AIndex) { return TRvfESFrame::TextStyle(AIndex); }

QTextBlockFormat TMiniRVEditor::ParaStyle(int AIndex) {
  // Both paragraph styles at 150 % line height; the second centred.
  QTextBlockFormat f = TRvfESFrame::ParaStyle(AIndex);
  f.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  return f;
}

void TMiniRVEditor::ResetDocument() {
  // The sheet's paragraph style 0 is this frame's as well.
  TRvfESFrame::ResetEditor(rveMini);
}

void TMiniRVEditor::SetDocOwner(TDocbaseBM* ANewDBBM, TRowId ABlobId, const QString& ANewOwnerStr) {
  qvExc::Assert(ANewDBBM != nullptr, QStringLiteral("ANewDBBM is nil"));
  // At least one of the two is needed to find the body. When both are given, the id is used and
  // the owner string is only remembered.
  qvExc::Assert(ABlobId != 0 || !ANewOwnerStr.isEmpty(), QStringLiteral("ABlobID and ANewOwnerStr are all nil"));
  FDocbaseBM = ANewDBBM;
  FBlobOwner = ANewOwnerStr;
  if (ABlobId != 0) {
    FBlobId = ABlobId;
  } else {
    qvExc::VerifyEmpty(ANewDBBM->Docbase() != nullptr, QStringLiteral("FDocbase"));
    // 0 when the owner has no blob yet; OpenContent then shows an empty document, and the first
    // save creates the blob.
    FBlobId = qvBlobRW::GetBlobIdByOwner(*ANewDBBM->Docbase(), ANewOwnerStr);
  }
}

void TMiniRVEditor::OpenContent(TDocbaseBM* ADocbaseBM, TRowId ABlobID, const QString& ABlobOwner) {
  SetDocOwner(ADocbaseBM, ABlobID, ABlobOwner);
  // The state of the previous body is cleared before anything can return or throw, or an
  // unreadable body would leave the next one locked.
  FBodyUnreadable = false;
  rveMini->setReadOnly(FReadOnly);
  ResetDocument();
  if (FBlobId == 0) return;
  QTextDocument* doc = rveMini->document();
  try {
    // Only a format error is caught; a failure of the database goes on to the caller.
    TEditorBM::LoadRvfFromBlob(FDocbaseBM, FBlobId, *doc);
  } catch (const ERvfFormatError& e) {
    // Shown empty and read-only: saving would replace a body this version cannot read.
    FBodyUnreadable = true;
    rveMini->setReadOnly(true);
    logger().Warning(QStringLiteral("Blob %d is not a readable rich-text body: %s"), {FBlobId, e.Message()});
  }
  // Loading is no edit of the user: otherwise the first undo would take the loaded text away.
  doc->clearUndoRedoStacks();
  // Modified() relies on this flag for an existing blob, and loading may have set it.
  doc->setModified(false);
  rveMini->moveCursor(QTextCursor::Start);
}

bool TMiniRVEditor::HasValidOwnerInfo() const {
  // A blob id or an owner string means nothing without the docbase that holds it.
  return FDocbaseBM != nullptr && (FBlobId != 0 || !FBlobOwner.isEmpty());
}

void TMiniRVEditor::SaveContent(TDocbaseBM* ADocbaseBM, const QString& ABlobOwner) {
  if (ADocbaseBM) {
    FDocbaseBM = ADocbaseBM;
    qvExc::Verify(!ABlobOwner.isEmpty(), QStringLiteral("ABlobOwner must be given with ADocbaseBM"));
    FBlobOwner = ABlobOwner;
    // With another docbase the old id means nothing. Setting it to 0 makes the save create a blob
    // there, and makes Modified() go by the content, so unedited text is stored too.
    FBlobId = 0;
  } else if (!ABlobOwner.isEmpty()) {
    // Only the owner changes; the blob id stays, so the same blob is written.
    FBlobOwner = ABlobOwner;
  }
  // Has to follow the changes above, since Modified() depends on FBlobId. An empty text without a
  // blob stores nothing, while an existing body the user has emptied is saved as empty.
  if (!Modified() || FBodyUnreadable) return;
  if (!logger().Assert(HasValidOwnerInfo(), QStringLiteral("No Invalid Owner Info"))) return;
  QString table, field;
  TRowId ownerId = 0;
  // Without an owner string, table and field stay empty and ownerId 0, and the blob is addressed
  // by its id alone.
  if (!FBlobOwner.isEmpty()) TSH::DecodeOwnerStr(FBlobOwner, table, ownerId, field);
  const TBlobDataType dataType = FBlobDataType;
  QTextDocument* doc = rveMini->document();
  // The returned id is kept: a save that began with 0 is followed by saves into the same blob.
  FBlobId = FDocbaseBM->NewBlobFrRV(table, ownerId, field, FBlobId, QString(), *doc,
                                    [dataType](TBlobOptField& AOpt, const QString&) {
                                      if (dataType != bdtUnknown) AOpt.FN_BDT = static_cast<int>(dataType);
                                    });
  // Reached only after a successful write; an exception leaves the text modified.
  doc->setModified(false);
}

void TMiniRVEditor::CloseContent() {
  // Unsaved changes are lost here; a caller that wants them must call SaveContent first.
  FDocbaseBM = nullptr;
  FBlobId = 0;
  FBlobOwner.clear();
  FBodyUnreadable = false;
  rveMini->setReadOnly(FReadOnly);
  ResetDocument();
}

bool TMiniRVEditor::Modified() const {
  // For a new body the document's flag is not asked: text typed and deleted again leaves it set,
  // yet there is nothing to store.
  if (FBlobId != 0) return rveMini->document()->isModified();
  return !IsEmpty();
}

bool TMiniRVEditor::IsEmpty() const { return qvRichView::IsEmpty(*rveMini->document()); }

void TMiniRVEditor::SetReadOnly(bool AValue) {
  if (AValue == FReadOnly) return;
  FReadOnly = AValue;
  // FReadOnly holds the caller's wish apart from the editor's state, so turning it off does not
  // unlock an unreadable body.
  rveMini->setReadOnly(AValue || FBodyUnreadable);
}

void TMiniRVEditor::SetFocus() {
  if (rveMini->isEnabled() && rveMini->isVisible() && rveMini->focusPolicy() != Qt::NoFocus) {
    rveMini->setFocus();
  } else {
    QWidget::setFocus();
  }
}

bool TMiniRVEditor::IsShortCut(QKeyEvent* AMessage) {
  if (!AMessage) return false;
  const QKeySequence pressed(AMessage->keyCombination());
  for (QAction* a : alMiniRve) {
    // The whole combination must match, so Ctrl+Shift+A does not select all. A disabled action is
    // passed over and the key stays unconsumed.
    if (!a->isEnabled() || a->shortcut().isEmpty() || a->shortcut() != pressed) continue;
    a->trigger();
    return true;
  }
  return false;
}

void TMiniRVEditor::RidOfBorder() { rveMini->setFrameShape(QFrame::NoFrame); }

QTextCharFormat TMiniRVEditor::ConvertTextStyle(const QTextCharFormat& AOld, int ACode, const QFont& AFont) const {
  // Starts from the old format so that whatever the code does not name is kept; an unknown code
  // changes nothing.
  QTextCharFormat f = AOld;
  switch (ACode) {
    case cvBold:
      // Anything from Bold (700) up goes back to Normal (400), anything below becomes Bold: 900
      // gives 400, 600 gives 700.
      f.setFontWeight(AOld.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
      break;
    case cvFont:
      // Replaces all font properties, also those left alone in the dialog, so a mixed selection
      // ends up in one font; its colours remain.
      f.setFont(AFont, QTextCharFormat::FontPropertiesAll);
      break;
    case cvColor:
      f.setForeground(tlColorCodec::ToQColor(FNewColor));
      break;
    case cvGrow:
      f.setFontPointSize(PointSizeOf(AOld, *rveMini->document()) + 1);
      break;
    case cvShrink:
      // Stops at 1 point: 1.5 gives 1, not 0.5. A size of 0 would read as unset in PointSizeOf.
      f.setFontPointSize(std::max(1.0, PointSizeOf(AOld, *rveMini->document()) - 1));
      break;
    default:
      break;
  }
  return f;
}

QTextBlockFormat TMiniRVEditor::ConvertParaStyle(const QTextBlockFormat& AOld, int ACode) {
  QTextBlockFormat f = AOld;
  // Any other code gives 0 and returns the format as it was. With the maximum of 200, indenting a
  // margin of 300 gives 200, and outdenting one of 0 leaves 0.
  const double step = ACode == cvIncIndent ? kIndentStep : ACode == cvDecIndent ? -kIndentStep : 0;
  if (step == 0) return f;
  // Kept inside 0 to 200 even when the paragraph came from elsewhere with an indent
  // outside that range.
  f.setLeftMargin(std::clamp(AOld.leftMargin() + step, 0.0, kMaxIndent));
  return f;
}

void TMiniRVEditor::ApplyStyleConversion(int AUserData) { ApplyStyleConversionWith(AUserData, QFont()); }

void TMiniRVEditor::ApplyStyleConversionWith(int ACode, const QFont& AFont) {
  // The menu's actions stay enabled in a read-only editor, so the command is stopped here.
  if (rveMini->isReadOnly()) return;
  QTextCursor c = rveMini->textCursor();
  if (!c.hasSelection()) {
    // Without a selection only the style for the text typed next changes.
    rveMini->setCurrentCharFormat(ConvertTextStyle(rveMini->currentCharFormat(), ACode, AFont));
    return;
  }
  // Each run of the selection changes from its own style: Grow Font makes every run one
  // point larger, Bold turns each run's weight over.
  const int from = c.selectionStart();
  const int to = c.selectionEnd();
  // Runs of 10 and 14 points become 11 and 15, and Bold on a plain and a bold run swaps the two.
  tlRvActions::RestyleRuns(*rveMini->document(), from, to, [this, ACode, &AFont](const QTextCharFormat& AOwn) {
    return ConvertTextStyle(AOwn, ACode, AFont);
  });
}

void TMiniRVEditor::ApplyParaStyleConversion(int AUserData) {
  if (rveMini->isReadOnly()) return;
  const QTextCursor c = rveMini->textCursor();
  QTextDocument* doc = rveMini->document();
  // Without a selection both ends are the caret, so its paragraph alone changes. A selection
  // ending at the very start of a paragraph includes that paragraph.
  QTextBlock last = doc->findBlock(c.selectionEnd());
  QTextCursor edit(doc);
  // Groups all paragraphs into a single undo step.
  edit.beginEditBlock();
  for (QTextBlock b = doc->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
    edit.setPosition(b.position());
    edit.setBlockFormat(ConvertParaStyle(b.blockFormat(), AUserData));
    // Tested after the change, so the last paragraph is converted too.
    if (b == last) break;
  }
  edit.endEditBlock();
}

void TMiniRVEditor::FontExecute() {
  if (rveMini->isReadOnly()) return;
  QFont font = rveMini->currentCharFormat().font();
  bool ok = false;
  // The picker set from outside comes first, then the editor manager's shared dialog, then Qt's
  // own.
  if (const TFontPicker& picker = FontPicker()) {
    ok = picker(font);
  } else if (EditorBM()) {
    QFontDialog* dlg = EditorBM()->fdCom();
    // The dialog is shared and may still hold the font of its last use.
    dlg->setCurrentFont(font);
    ok = dlg->exec() == QDialog::Accepted;
    if (ok) font = dlg->currentFont();
  } else {
    font = QFontDialog::getFont(&ok, font, this);
  }
  if (ok) ApplyStyleConversionWith(cvFont, font);
}

void TMiniRVEditor::ParagraphExecute() {
  if (rveMini->isReadOnly()) return;
  TMiniParaDialog dlg(this);
  // Shows the values of the paragraph with the caret, even when the selection spans several.
  dlg.Load(rveMini->textCursor().blockFormat());
  const TParaDialogRun& run = ParaDialogRun();
  const bool ok = run ? run(dlg) : dlg.exec() == QDialog::Accepted;
  if (!ok) return;
  const QTextBlockFormat values = dlg.Values();
  const QTextCursor c = rveMini->textCursor();
  QTextDocument* doc = rveMini->document();
  QTextCursor edit(doc);
  edit.beginEditBlock();
  edit.setPosition(c.selectionStart());
  edit.setPosition(c.selectionEnd(), QTextCursor::KeepAnchor);
  // Merged, not set: properties the dialog does not offer stay as each paragraph had them.
  edit.mergeBlockFormat(values);
  edit.endEditBlock();
}
