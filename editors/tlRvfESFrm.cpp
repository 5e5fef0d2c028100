#include "tlRvfESFrm.h"

#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "tlDocbaseBM.h"
#include "tlEdtrBM.h"
#include "tlKenNode.h"
#include "tlPastedHtml.h"
#include "tlRvActions.h"
#include "tlRvfEdtrFrm.h"
#include "ui/qvRichView.h"
#include "ui/qvRtf.h"
#include "values/qvUniStr.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QHelpEvent>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Whether the key ends a word after which a typed address becomes a link.
bool EndsWord(const QKeyEvent* AEvent) {
  switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Space:
      return true;
    default:
      break;
  }
  const QString t = AEvent->text();
  return t == QStringLiteral(",") || t == QStringLiteral(";") || t == QStringLiteral(" ");
}

// The kind of a picture as its graphic class would be named: "Png Image", "Bitmap".
QString PictureKind(const QByteArray& AFormat) {
  const QByteArray f = AFormat.toLower();
  if (f == "png") return QStringLiteral("Png Image");
  if (f == "bmp") return QStringLiteral("Bitmap");
  if (f == "jpg" || f == "jpeg") return QStringLiteral("JPEG Image");
  if (f == "gif") return QStringLiteral("GIF Image");
  if (f.isEmpty()) return QStringLiteral("Image");
  return QString::fromLatin1(f.toUpper()) + QStringLiteral(" Image");
}

}  // namespace

// ---------------------------------------------------------------------------
// TRvfEdit

TRvfEdit::TRvfEdit(TRvfESFrame* ASheet) : QTextEdit(ASheet), FSheet(ASheet) {
  setObjectName(QStringLiteral("RVEdit1"));
  setAcceptRichText(true);
  setMouseTracking(true);
}

QString TRvfEdit::ItemHint(const QPoint& APos) const {
  QStringList hint;
  const QString href = anchorAt(APos);
  if (!href.isEmpty()) hint << TSH::SimpleText(qvMls::UIText(STR_RVA_Target)) + QStringLiteral(": ") + href;
  // A picture under the position: the character after or before the nearest cursor
  // position, when the position lies inside the picture's box.
  const QTextCursor at = cursorForPosition(APos);
  for (int pos : {at.position(), at.position() - 1}) {
    if (pos < 0) continue;
    QTextCursor c(document());
    c.setPosition(pos);
    if (!c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor)) continue;
    const QTextCharFormat f = c.charFormat();
    if (!f.isImageFormat()) continue;
    const QTextImageFormat img = f.toImageFormat();
    const QVariant res = document()->resource(QTextDocument::ImageResource, QUrl(img.name()));
    QByteArray format = "png";  // a picture held decoded is stored as PNG
    QSize size;
    if (res.typeId() == QMetaType::QByteArray) {
      QByteArray bytes = res.toByteArray();
      QBuffer buf(&bytes);
      QImageReader reader(&buf);
      format = reader.format();
      size = reader.size();
    } else if (res.canConvert<QImage>()) {
      size = res.value<QImage>().size();
    }
    if (!size.isValid()) continue;
    QTextCursor left(document());
    left.setPosition(pos);
    const QRect caret = cursorRect(left);
    const int width = img.width() > 0 ? static_cast<int>(img.width()) : size.width();
    const int height = img.height() > 0 ? static_cast<int>(img.height()) : size.height();
    const QRect box(caret.left(), caret.bottom() - height, width, height + 1);
    if (!box.adjusted(-1, -1, 1, 1).contains(APos)) continue;
    hint << QStringLiteral("%1 (%2x%3)").arg(PictureKind(format)).arg(size.width()).arg(size.height());
    break;
  }
  return hint.join(u'\n');
}

bool TRvfEdit::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(AEvent);
    const QString hint = ItemHint(viewport()->mapFromGlobal(help->globalPos()));
    if (hint.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), hint, this);
    }
    return true;
  }
  return QTextEdit::event(AEvent);
}

void TRvfEdit::paintEvent(QPaintEvent* AEvent) {
  QTextEdit::paintEvent(AEvent);
  QPainter p(viewport());
  const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
  p.translate(-offset);
  qvRichView::PaintParaBorders(p, *document(), QRectF(AEvent->rect().translated(offset)));
}

void TRvfEdit::keyPressEvent(QKeyEvent* AEvent) {
  if (!isReadOnly() && EndsWord(AEvent) && !(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    tlRvActions::DetectURL(this);
    tlRvActions::TerminateHyperlink(this);
  }
  QTextEdit::keyPressEvent(AEvent);
}

void TRvfEdit::mouseReleaseEvent(QMouseEvent* AEvent) {
  const bool follow = AEvent->button() == Qt::LeftButton && !textCursor().hasSelection() &&
                      (isReadOnly() || (AEvent->modifiers() & Qt::ControlModifier));
  const QString href = follow ? anchorAt(AEvent->position().toPoint()) : QString();
  QTextEdit::mouseReleaseEvent(AEvent);
  // The painter applies its format to what the button just selected.
  if (AEvent->button() == Qt::LeftButton && TRvfEditorFrame::FmtCloneOn())
    qvGenMsg::TryDeliverMsg(QStringLiteral("RvfEditorFrame"), tlRvfEdtrFrm::AM_ApplyFmtClone, 0, 0, true);
  if (!href.isEmpty()) tlRvActions::GoToLink(this, href);
}

void TRvfEdit::dragEnterEvent(QDragEnterEvent* AEvent) {
  if (isReadOnly()) {
    AEvent->ignore();
    return;
  }
  QTextEdit::dragEnterEvent(AEvent);
}

void TRvfEdit::dragMoveEvent(QDragMoveEvent* AEvent) {
  if (isReadOnly()) {
    AEvent->ignore();
    return;
  }
  QTextEdit::dragMoveEvent(AEvent);
}

void TRvfEdit::dropEvent(QDropEvent* AEvent) {
  if (isReadOnly()) {
    AEvent->ignore();
    return;
  }
  const QMimeData* data = AEvent->mimeData();
  if (data && data->hasFormat(TKenNodeCBRec::NodeCBFormat())) {
    FSheet->DropNodeLink(data->data(TKenNodeCBRec::NodeCBFormat()), AEvent->position().toPoint());
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
    return;
  }
  QTextEdit::dropEvent(AEvent);
}

bool TRvfEdit::canInsertFromMimeData(const QMimeData* ASource) const {
  return ASource->hasFormat(TKenNodeCBRec::NodeCBFormat()) || ASource->hasImage() ||
         !TEditorBM::RtfMimeTypeOf(ASource).isEmpty() || QTextEdit::canInsertFromMimeData(ASource);
}

bool TRvfEdit::PasteBitmap(bool ATextAsName) {
  const QMimeData* data = QApplication::clipboard() ? QApplication::clipboard()->mimeData() : nullptr;
  if (isReadOnly() || !data || !data->hasImage()) return false;
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return false;
  // With cells of a table selected the picture goes into the caret's cell as a paste
  // into that cell would: the text of the selected cells stays.
  QTextCursor c = textCursor();
  if (c.hasComplexSelection()) {
    c.clearSelection();
    setTextCursor(c);
  }
  // A long text makes no name: the name is cut to a sensible length.
  tlRvActions::InsertImage(this, image, ATextAsName && data->hasText() ? data->text().left(255) : QString());
  return true;
}

QMimeData* TRvfEdit::createMimeDataFromSelection() const {
  const QTextDocumentFragment fragment = textCursor().selection();
  if (fragment.isEmpty()) return QTextEdit::createMimeDataFromSelection();
  // Qt's own selection data lists only its three formats: the data is built here whole.
  auto* data = new QMimeData;
  data->setHtml(fragment.toHtml());
  data->setText(fragment.toPlainText());
  {
    QTextDocument doc;
    // The pictures of the selection go with it: the fragment names them, the document
    // holds them.
    QTextCursor c(&doc);
    c.insertFragment(fragment);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        if (!f.isImageFormat()) continue;
        const QUrl name(f.toImageFormat().name());
        const QVariant res = document()->resource(QTextDocument::ImageResource, name);
        if (res.isValid()) doc.addResource(QTextDocument::ImageResource, name, res);
      }
    }
    data->setData(TEditorBM::RvfMimeType(), qvRichView::EncodeBody(doc));
    // Word processors take RTF: formats, lists, tables and pictures go with it.
    const QByteArray rtf = qvRtf::WriteRtf(doc);
    for (const QString& type : TEditorBM::RtfMimeTypes()) data->setData(type, rtf);
  }
  return data;
}

QVariant TRvfEdit::loadResource(int AType, const QUrl& AName) {
  // The document asks here for every picture and style sheet it does not hold. Without an
  // answer it would read a local or relative file itself, and the next save would carry
  // that file off inside the body. The answer is a picture of its own, not an empty one:
  // for an empty one the painting would load the file by its name after all.
  // A picture written out in its address (data:) holds its own bytes and still shows.
  if (AType == QTextDocument::ImageResource &&
      AName.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
    return tlRvActions::MissingPicture();
  if (AType == QTextDocument::StyleSheetResource) return QString();
  return QTextEdit::loadResource(AType, AName);
}

void TRvfEdit::insertFromMimeData(const QMimeData* ASource) {
  QTextCursor c = textCursor();
  const int start = c.selectionStart();
  // Our container first: it keeps the pictures, which the HTML beside it only names.
  if (ASource->hasFormat(TEditorBM::RvfMimeType())) {
    QTextDocument doc(this);  // asks this editor for pictures it lacks: no file is read
    bool read = true;
    try {
      qvRichView::DecodeBody(ASource->data(TEditorBM::RvfMimeType()), doc);
    } catch (const ERvfFormatError&) {
      read = false;  // damaged: the HTML or text beside it serves
    }
    if (read) {
      tlRvActions::InsertDocument(this, doc);
      tlRvActions::StyleLinks(*document(), start, textCursor().position());
      return;
    }
  }
  // RTF before HTML: it carries its pictures, which HTML from another program only names.
  if (const QString rtf = TEditorBM::RtfMimeTypeOf(ASource); !rtf.isEmpty()) {
    QTextDocument doc(this);
    bool read = true;
    try {
      qvRtf::ReadRtf(ASource->data(rtf), doc);
    } catch (const ERtfFormatError&) {
      read = false;  // not RTF after all: the HTML or text beside it serves
    }
    if (read) {
      tlRvActions::InsertDocument(this, doc);
      tlRvActions::StyleLinks(*document(), start, textCursor().position());
      return;
    }
  }
  // An address alone (dragged from a browser's address bar, copied as a link) becomes a
  // link showing itself.
  if (!ASource->hasHtml() && ASource->hasUrls() && !ASource->urls().isEmpty()) {
    bool allWeb = true;
    for (const QUrl& u : ASource->urls()) allWeb = allWeb && !u.isLocalFile() && tlRvActions::IsUrlText(u.toString());
    if (allWeb) {
      const QTextCharFormat before = c.charFormat();
      c.beginEditBlock();
      bool first = true;
      for (const QUrl& u : ASource->urls()) {
        if (!first) c.insertText(QStringLiteral(" "), before);
        first = false;
        QTextCharFormat f = before;
        f.merge(tlRvActions::HyperlinkStyle());
        f.setAnchor(true);
        f.setAnchorHref(tlRvActions::EncodeTarget(u.toString()));
        c.insertText(u.toString(), f);
      }
      c.endEditBlock();
      setTextCursor(c);
      setCurrentCharFormat(before);
      return;
    }
  }
  // A picture alone (a screen shot): Qt's own paste would drop it.
  if (!ASource->hasHtml() && ASource->hasImage() && ASource == QApplication::clipboard()->mimeData() &&
      PasteBitmap(false))
    return;
  // Rich text within the paste's bounds (or refused with a word), else Qt's own.
  if (!tlPastedHtml::InsertPastedHtml(this, ASource)) QTextEdit::insertFromMimeData(ASource);
  tlRvActions::StyleLinks(*document(), start, textCursor().position());
}

// ---------------------------------------------------------------------------
// TRvfESFrame

TRvfESFrame::TRvfESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntDocRvf;
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  RVEdit1 = new TRvfEdit(this);
  lay->addWidget(RVEdit1);
  setFocusProxy(RVEdit1);
  ResetDocument();
}

TRvfESFrame::~TRvfESFrame() = default;

QTextCharFormat TRvfESFrame::TextStyle(int AIndex) {
  QTextCharFormat f;
  f.setFontFamilies({QStringLiteral("Arial")});
  f.setFontPointSize(10);
  switch (AIndex) {
    case 1:  // Heading
      f.setFontWeight(QFont::Bold);
      f.setForeground(QColor(0, 0, 255));
      break;
    case 2:  // Subheading
      f.setFontWeight(QFont::Bold);
      f.setForeground(QColor(0, 0, 128));
      break;
    case 3:  // Keywords
      f.setFontItalic(true);
      f.setForeground(QColor(128, 0, 0));
      break;
    case 4:  // Jump 1
    case 5:  // Jump 2
      f.merge(tlRvActions::HyperlinkStyle());
      break;
    default:  // 0 Normal text
      break;
  }
  return f;
}

QTextBlockFormat TRvfESFrame::ParaStyle(int AIndex) {
  QTextBlockFormat f;
  if (AIndex == 1) {
    f.setAlignment(Qt::AlignHCenter);
  } else {
    f.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  }
  return f;
}

void TRvfESFrame::ResetDocument() { ResetEditor(RVEdit1); }

void TRvfESFrame::ResetEditor(QTextEdit* AEdit) {
  QTextDocument* doc = AEdit->document();
  doc->clear();
  doc->setDefaultFont(QFont(QStringLiteral("Arial"), 10));
  QTextCursor c(doc);
  c.setBlockFormat(ParaStyle(0));
  c.setBlockCharFormat(TextStyle(0));
  AEdit->setCurrentCharFormat(TextStyle(0));
  // Narrow margins and the style's own background: no colour, no picture.
  doc->setDocumentMargin(4);
  AEdit->viewport()->setStyleSheet(QString());
  QPalette pal = AEdit->palette();
  pal.setBrush(QPalette::Base, QApplication::palette(AEdit).base());
  AEdit->setPalette(pal);
  doc->clearUndoRedoStacks();
  doc->setModified(false);
}

bool TRvfESFrame::GetReadOnly() { return RVEdit1->isReadOnly(); }

void TRvfESFrame::SetReadOnly(bool AValue) {
  RVEdit1->setReadOnly(AValue || BodyUnreadable());
  RVEdit1->setAcceptDrops(!RVEdit1->isReadOnly());
  // Links stay clickable in a read-only document.
  if (RVEdit1->isReadOnly()) {
    RVEdit1->setTextInteractionFlags(Qt::TextBrowserInteraction);
  }
}

void TRvfESFrame::LoadFromDB() {
  QTextDocument* doc = RVEdit1->document();
  if (FBlobId != 0) {
    TEditorBM::LoadRvfFromBlob(FDocbaseBM, FBlobId, *doc);
    tlRvActions::StyleLinks(*doc, 0, doc->characterCount());
    doc->clearUndoRedoStacks();
  }
  doc->setModified(false);
  // A document opens at its start (loading leaves the caret after the inserted text).
  RVEdit1->moveCursor(QTextCursor::Start);
  RVEdit1->ensureCursorVisible();
}

void TRvfESFrame::SaveToDB() {
  QTextDocument* doc = RVEdit1->document();
  FBlobId = FDocbaseBM->NewBlobFrRV(QString(), FNodeId, QStringLiteral("FN_NODEDATA"), FBlobId, FOrigFileName, *doc);
  doc->setModified(false);
  FOrigFileName.clear();
}

void TRvfESFrame::OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) { TESFrame::OpenContent(ADocbaseBM, ANodeId); }

void TRvfESFrame::CloseContent() {
  TESFrame::CloseContent();
  FOrigFileName.clear();
  RVEdit1->setReadOnly(false);
  RVEdit1->setTextInteractionFlags(Qt::TextEditorInteraction);
  RVEdit1->setAcceptDrops(true);
  ResetDocument();
}

bool TRvfESFrame::IsEmpty() { return qvRichView::IsEmpty(*RVEdit1->document()); }

bool TRvfESFrame::Modified() {
  // A node without a body counts as modified once it holds anything, so that its
  // first content is always saved.
  if (FBlobId != 0) return RVEdit1->document()->isModified();
  return !IsEmpty();
}

void TRvfESFrame::HandleModelessDlg(bool ToInit) {
  // The find and replace dialogs stay open between rich-text sheets; the editor
  // manager says false only when the next sheet is of another kind, or none.
  if (ToInit) return;
  if (auto* frame = qobject_cast<TRvfEditorFrame*>(EditorFrame())) frame->HideModelessDlgs();
}

void TRvfESFrame::SwitchFmtCloneState() {
  QWidget* view = RVEdit1->viewport();
  const bool painting = view->property("FmtPainter").toBool();
  if (TRvfEditorFrame::FmtCloneOn()) {
    if (painting) return;
    FOldCursor = view->cursor();
    view->setCursor(TRvfEditorFrame::FmtPainterCursor());
    view->setProperty("FmtPainter", true);
  } else if (painting) {
    view->setCursor(FOldCursor);
    view->setProperty("FmtPainter", false);
  }
}

void TRvfESFrame::DropNodeLink(const QByteArray& ARecBytes, const QPoint& APos) {
  TKenNodeCBRec rec;
  rec.Clear();
  if (!rec.FillWithBytes(ARecBytes)) return;
  // The link goes where the node was dropped, unless it was dropped on the selection.
  QTextCursor c = RVEdit1->textCursor();
  const int at = RVEdit1->cursorForPosition(APos).position();
  if (!c.hasSelection() || at < c.selectionStart() || at > c.selectionEnd()) {
    c.setPosition(at);
    RVEdit1->setTextCursor(c);
  }
  TRvfEditorFrame::PasteNodeLinkInto(RVEdit1, rec);
}
