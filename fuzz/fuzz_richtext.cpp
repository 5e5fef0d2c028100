// The rich-text container: decode, then re-encode what was decoded, which must decode
// again (a body the program wrote itself is always readable).
#include <QImage>
#include <QTextDocument>
#include <QUrl>

#include "FuzzSupport.h"
#include "ui/qvRichView.h"

TL_FUZZ_SEEDS(ASeeds) {
  QTextDocument doc;
  doc.setHtml(QStringLiteral("<h1>Title</h1><p>Plain <b>bold</b> <i>italic</i> and "
                             "<a href=\"https://example.org\">a link</a>.</p>"
                             "<ul><li>one</li><li>two</li></ul>"
                             "<table border=1><tr><td>a</td><td>b</td></tr></table>"));
  ASeeds.Add("text", qvRichView::EncodeBody(doc));
  QImage pic(8, 6, QImage::Format_ARGB32);
  pic.fill(Qt::darkCyan);
  // The image is registered under the same name the HTML below uses as its src, so the picture
  // resolves from memory and not from a file.
  doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pic.png")), pic);
  doc.setHtml(QStringLiteral("<p>Picture: <img src=\"pic.png\" width=8 height=6></p>"));
  // Set after setHtml, because setting HTML clears the title the document had before.
  doc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("With a picture"));
  ASeeds.Add("picture", qvRichView::EncodeBody(doc));
  QTextDocument empty;
  ASeeds.Add("empty", qvRichView::EncodeBody(empty));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  QTextDocument doc;
  // Refused bytes end the run here. Past this line doc holds whatever the reader accepted, however
  // odd.
  if (!tlFuzz::Refusable([&] { qvRichView::DecodeBody(input, doc); })) return 0;
  // The results are dropped; these two calls only have to get through any document the decoder can
  // produce.
  qvRichView::IsEmpty(doc);
  qvRichView::PlainText(doc);
  QByteArray again;
  // No Refusable here: these bytes come from the encoder, so an Exception from either call is a
  // failure, not a clean refusal. Only readability is tested; doc2 is not compared with doc.
  try {
    again = qvRichView::EncodeBody(doc);
    QTextDocument doc2;
    qvRichView::DecodeBody(again, doc2);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
    tlFuzz::Fail("rich text: a decoded body does not survive re-encoding");
  }
  return 0;
}
