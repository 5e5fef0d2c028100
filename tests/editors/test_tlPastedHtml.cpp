// The bounds of pasted HTML: what its pictures in data: addresses take when shown, and
// the refusal of HTML or pictures above the bounds before anything is parsed into a
// document.
#include "TestUtil.h"
#include "tlPastedHtml.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// A data: address of a PNG picture of AWidth x AHeight in one colour (a few bytes of
// its own whatever its size); AName makes two addresses of one picture differ.
QString PngAddress(int AWidth, int AHeight, const QString& AName = {}) {
  QImage pic(AWidth, AHeight, QImage::Format_RGB32);
  pic.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  pic.save(&buf, "PNG");
  return QStringLiteral("data:image/png") + (AName.isEmpty() ? QString() : QStringLiteral(";name=") + AName) +
         QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

}  // namespace

TEST(tlPastedHtml, PicturesCountAsShownOnceEach) {
  const QString small = PngAddress(20, 10);
  const struct {
    const char* Name;
    QString Html;
    std::int64_t Bytes;
  } cases[] = {
      {"none", QStringLiteral("<p>text</p>"), 0},
      {"one", QStringLiteral("<img src=\"%1\">").arg(small), 20 * 10 * 4},
      {"the same twice", QStringLiteral("<img src=\"%1\"><img src=\"%1\">").arg(small), 20 * 10 * 4},
      {"two", QStringLiteral("<img src=\"%1\"><img src=\"%2\">").arg(small, PngAddress(30, 30, QStringLiteral("b"))),
       20 * 10 * 4 + 30 * 30 * 4},
      {"a table cell's background",
       QStringLiteral("<table><tr><td background=\"%1\">x</td></tr></table>").arg(small), 20 * 10 * 4},
      {"not a picture", QStringLiteral("<img src=\"data:image/png;base64,AAAA\">"), 0},
      {"an address elsewhere", QStringLiteral("<img src=\"https://example.org/x.png\"><img src=\"/etc/x.png\">"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(tlPastedHtml::PictureBytes(QTextDocumentFragment::fromHtml(c.Html)), c.Bytes);
  }
}

TEST(tlPastedHtml, AboveABoundNothingIsMade) {
  // HTML one character too long.
  QString html = QStringLiteral("<p>") + QString(tlPastedHtml::kMaxHtmlChars, u'a');
  EXPECT_TRUE(MessageOf([&] { tlPastedHtml::Fragment(html, nullptr); })
                  .startsWith(QStringLiteral("EPasteTooLarge:The pasted content is too large")));
  html.clear();
  // Five pictures of 64 MB each when shown, in under a megabyte of HTML.
  QString pictures;
  for (int i = 0; i < 5; ++i) pictures += QStringLiteral("<img src=\"%1\">").arg(PngAddress(4096, 4096, QString::number(i)));
  ASSERT_LT(pictures.size(), 1024 * 1024);
  EXPECT_TRUE(MessageOf([&] { tlPastedHtml::Fragment(pictures, nullptr); })
                  .startsWith(QStringLiteral("EPasteTooLarge:The pictures of the pasted content are too large")));
  // Within the bounds the fragment is made.
  QTextDocument doc;
  QTextCursor(&doc).insertFragment(tlPastedHtml::Fragment(QStringLiteral("<p>fits</p>"), nullptr));
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("fits"));
}
