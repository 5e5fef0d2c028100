// HTML pasted or dropped into a rich-text editor: the bounds check (HTML length, the
// pictures of its data: addresses measured from their headers) and the fragment it
// makes, put into a document as the editors do. A refusal is EPasteTooLarge only; what
// is taken, the document holds.
#include <QBuffer>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>

#include "FuzzSupport.h"
#include "tlPastedHtml.h"

namespace {

QByteArray PngAddress(int AWidth, int AHeight) {
  QImage pic(AWidth, AHeight, QImage::Format_RGB32);
  pic.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  pic.save(&buf, "PNG");
  return "data:image/png;base64," + bytes.toBase64();
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  ASeeds.Add("text", "<html><body><p>Plain <b>bold</b> <a href=\"https://example.org\">link</a></p></body></html>");
  ASeeds.Add("picture", "<p>x<img src=\"" + PngAddress(12, 8) + "\">y</p>");
  ASeeds.Add("background", "<table><tr><td background=\"" + PngAddress(4, 4) + "\">cell</td></tr></table>");
  ASeeds.Add("percent", "<img src=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='9' "
                        "height='9'/%3E\">");
  ASeeds.Add("no-comma", "<img src=\"data:image/png;base64\"><img src=\"data:\">");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString html = QString::fromUtf8(tlFuzz::Bytes(AData, ASize));
  QTextDocument doc;
  QTextDocumentFragment fragment;
  try {
    fragment = tlPastedHtml::Fragment(html, &doc);
  } catch (const EPasteTooLarge&) {
    return 0;
  }
  tlFuzz::Check(tlPastedHtml::PictureBytes(fragment) <= tlPastedHtml::kMaxPictureBytes,
                "pasted html: a fragment taken holds pictures above the bound");
  QTextCursor(&doc).insertFragment(fragment);
  doc.toPlainText();
  return 0;
}
