// The RTF reader: any bytes are read or refused as not RTF; what was read is written as
// RTF again, which must read again and keep its text.
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>

#include "FuzzSupport.h"
#include "ui/qvRichView.h"
#include "ui/qvRtf.h"

TL_FUZZ_SEEDS(ASeeds) {
  QTextDocument doc;
  QTextCursor c(&doc);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  bold.setForeground(QColor(200, 10, 10));
  c.insertText(QStringLiteral("Plain and "));
  c.insertText(QStringLiteral("bold"), bold);
  QTextListFormat list;
  list.setStyle(QTextListFormat::ListDecimal);
  // createList turns the cursor's current block into the first item; without a new block the
  // "Plain and bold" paragraph would become the list item.
  c.insertBlock();
  c.createList(list);
  // The three escaped bytes are one character, the euro sign U+20AC, which lies outside Latin-1.
  c.insertText(QString::fromUtf8("item \xE2\x82\xAC"));
  // An explicit default block format ends the list; a plain insertBlock() would inherit the item's
  // format and keep the table's position inside the list.
  c.insertBlock(QTextBlockFormat());
  QTextTable* t = c.insertTable(2, 2);
  t->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("cell"));
  // Row 1, column 0, spanning one row and two columns: the bottom row becomes a single wide cell.
  t->mergeCells(1, 0, 1, 2);
  // insertTable leaves the cursor in the first cell, so it must move to the end for the picture
  // and the link to follow the table.
  c.movePosition(QTextCursor::End);
  QImage pic(3, 2, QImage::Format_RGB32);
  pic.fill(Qt::blue);
  doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("p.png")), pic);
  QTextImageFormat img;
  img.setName(QStringLiteral("p.png"));
  c.insertImage(img);
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("https://example.org"));
  c.insertText(QStringLiteral("link"), link);
  ASeeds.Add("mixed", qvRtf::WriteRtf(doc));
  ASeeds.Add("empty", qvRtf::WriteRtf(QTextDocument()));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  QTextDocument doc;
  // A refusal is accepted only for input that LooksLikeRtf also rejects, which holds the reader
  // and the detector to the same judgement.
  if (!tlFuzz::Refusable([&] { qvRtf::ReadRtf(input, doc); })) {
    tlFuzz::Check(!qvRtf::LooksLikeRtf(input), "rtf: RTF refused");
    return 0;
  }
  qvRichView::PlainText(doc);
  QTextDocument again;
  try {
    qvRtf::ReadRtf(qvRtf::WriteRtf(doc), again);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
    tlFuzz::Fail("rtf: written RTF does not read again");
  }
  QString a = doc.toPlainText(), b = again.toPlainText();
  // A picture appears in plain text as an object replacement character. It is removed on both
  // sides, so the comparison covers text only, and trimming makes "abc" and "abc\n" count as
  // equal.
  a.remove(QChar::ObjectReplacementCharacter);
  b.remove(QChar::ObjectReplacementCharacter);
  tlFuzz::Check(a.trimmed() == b.trimmed(), "rtf: text changed through writing and reading");
  // The container keeps what RTF brought in.
  QTextDocument body;
  // Runs outside Refusable, so an exception here is not excused as a refusal; the resulting text
  // is not compared.
  qvRichView::DecodeBody(qvRichView::EncodeBody(doc), body);
  return 0;
}
