/*
 * Turns pasted or dropped HTML into a document fragment and inserts it at an editor's caret,
 * refusing what is above two bounds. The character count is checked before parsing, the decoded
 * size of the pictures after it, since their addresses come from the parsed fragment.
 * InsertPastedHtml goes through FragmentForPaste, which turns the exception thrown by Fragment
 * into a logged warning, a message box and an empty result.
 */
#include "tlPastedHtml.h"

#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "system/qvCommUtils.h"
#include "ui/qvRichView.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace tlPastedHtml {

namespace {

// The bytes of a data: address ("data:[type][;base64],payload"); empty for another one.
QByteArray DataUrlBytes(const QString& AName) {
  if (!AName.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return {};
  const qsizetype comma = AName.indexOf(u',');
  if (comma < 0) return {};
  // The 5 skips "data:". In "data:image/png;base64,AAAA" the comma is at 21, so meta is the 16
  // characters "image/png;base64".
  const QStringView meta = QStringView(AName).mid(5, comma - 5);
  const QStringView payload = QStringView(AName).mid(comma + 1);
  if (meta.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) return QByteArray::fromBase64(payload.toLatin1());
  return QByteArray::fromPercentEncoding(payload.toUtf8());
}

[[noreturn]] void RaiseTooLarge(int AText, std::int64_t ASize, std::int64_t ABound) {
  throw EPasteTooLarge(Format(qvMls::UIText(AText), {TCU::GetSizeDesc(ASize), TCU::GetSizeDesc(ABound)}));
}

}  // namespace

std::int64_t PictureBytes(const QTextDocumentFragment& AFragment) {
  // The fragment goes into a throwaway document because PictureNames takes a document.
  QTextDocument scratch;
  QTextCursor(&scratch).insertFragment(AFragment);
  std::int64_t total = 0;
  for (const QString& name : qvRichView::PictureNames(scratch)) {
    QByteArray bytes = DataUrlBytes(name);
    if (bytes.isEmpty()) continue;
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    // The header alone tells the size: nothing is decoded here.
    const QSize size = QImageReader(&buf).size();
    if (size.width() <= 0 || size.height() <= 0) continue;
    // Widened before multiplying: 30000 x 30000 x 4 is 3,600,000,000, more than an int holds.
    total += std::int64_t(size.width()) * size.height() * 4;
  }
  return total;
}

QTextDocumentFragment Fragment(const QString& AHtml, const QTextDocument* AContext) {
  if (AHtml.size() > kMaxHtmlChars) RaiseTooLarge(STR_RVX_PasteHtmlTooLarge, AHtml.size(), kMaxHtmlChars);
  QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(AHtml, AContext);
  const std::int64_t pictures = PictureBytes(fragment);
  if (pictures > kMaxPictureBytes) RaiseTooLarge(STR_RVX_PastePicturesTooLarge, pictures, kMaxPictureBytes);
  return fragment;
}

std::optional<QTextDocumentFragment> FragmentForPaste(const QString& AHtml, const QTextDocument* AContext) {
  try {
    return Fragment(AHtml, AContext);
  } catch (const EPasteTooLarge& e) {
    logger().Warning(QStringLiteral("Paste refused: %s"), {e.Message()});
    qvExc::ShowWarningMsg(e.Message());
    return std::nullopt;
  }
}

bool InsertPastedHtml(QTextEdit* AEdit, const QMimeData* ASource) {
  if (!AEdit || !ASource || !AEdit->acceptRichText()) return false;
  // As the editor would read it: Qt's own rich text first, then HTML.
  QString html;
  if (ASource->hasFormat(QStringLiteral("application/x-qrichtext"))) {
    // The tag tells Qt's HTML parser that what follows is Qt's own rich text.
    html = QStringLiteral("<meta name=\"qrichtext\" content=\"1\" />") +
           QString::fromUtf8(ASource->data(QStringLiteral("application/x-qrichtext")));
  } else if (ASource->hasHtml()) {
    html = ASource->html();
  } else {
    return false;
  }
  const std::optional<QTextDocumentFragment> fragment = FragmentForPaste(html, AEdit->document());
  // A refused paste counts as handled: false would have the caller paste another format of the
  // same data.
  if (!fragment) return true;
  QTextCursor c = AEdit->textCursor();
  c.insertFragment(*fragment);
  // textCursor() returned a copy, so the editor's own caret has to be set from it.
  AEdit->setTextCursor(c);
  AEdit->ensureCursorVisible();
  return true;
}

}  // namespace tlPastedHtml
