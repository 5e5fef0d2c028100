/*
 * Checks qvRichView from two sides: documents built through Qt cursors go through EncodeBody and
 * DecodeBody and are compared, while byte strings put together by U32, Str, Section and Container
 * go straight to DecodeBody. The remaining tests cover HTML import, picture files, plain text
 * output and the drawing of paragraph borders. Files live in a temporary folder made by each test
 * that needs one, so the tests can run in any order. Where a test must prove that a file was not
 * opened, it puts a named pipe there and starts a TPipeWatch before the load, then stops it
 * afterwards and looks at the result. The pipes need a POSIX system.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTextEdit>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/qvExc.h"
#include "ui/qvRichView.h"

namespace {

using TReason = ERvfFormatError::TReason;

// A file that can't be opened gives the same empty array as an empty file, so compare the result
// with expected bytes that are not empty.
QByteArray ReadAll(const QString& AFileName) {
  QFile f(AFileName);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because the fatal gtest assertions need it. A failure here leaves this helper but
// not the calling test, which runs on with the failure recorded.
void WriteAll(const QString& AFileName, const QByteArray& ABytes) {
  QFile f(AFileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(ABytes), ABytes.size());
}

// Puts the lowest byte first whatever the machine's byte order: 1000 is 0x3E8 and becomes E8 03 00
// 00.
QByteArray U32(std::uint32_t AValue) {
  QByteArray r;
  for (int i = 0; i < 4; ++i) r += char((AValue >> (8 * i)) & 0xFF);
  return r;
}

// ATag must hold at least four characters, since exactly four are copied. The size counts the
// payload without the eight bytes of tag and size, so an empty section is eight bytes long.
QByteArray Section(const char* ATag, const QByteArray& APayload) {
  return QByteArray(ATag, 4) + U32(std::uint32_t(APayload.size())) + APayload;
}

// The length is in UTF-8 bytes, not characters: "Title" becomes 05 00 00 00 followed by its five
// letters.
QByteArray Str(const QByteArray& AUtf8) { return U32(std::uint32_t(AUtf8.size())) + AUtf8; }

// A container put together by hand, to feed the reader what the writer never makes.
QByteArray Container(const QList<QByteArray>& ASections, std::uint32_t AVersion = qvRichView::RvfVersion) {
  // The magic is taken by its array size and not as a C string, so a zero byte in it would not cut
  // it short. Neither an end mark nor any section is added here; callers pass EndMark themselves
  // when they want a complete body.
  QByteArray r(qvRichView::RvfMagic, sizeof(qvRichView::RvfMagic));
  r += U32(AVersion);
  for (const QByteArray& s : ASections) r += s;
  return r;
}

// Eight bytes, a tag and a zero size. Tests that slip a section into a finished body insert it at
// size() - EndMark.size(), just before this mark.
const QByteArray EndMark = Section("END ", {});

QImage TestImage() {
  // Every pixel differs from the others, so a shifted or mirrored picture fails the comparison.
  // Alpha runs from 255 down to 175 over the five columns, which also catches a lost alpha
  // channel.
  QImage image(5, 3, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgba(40 * x, 80 * y, 200, 255 - 20 * x));
  return image;
}

// QBuffer writes into the local array, which therefore holds the complete PNG data once save()
// returns.
QByteArray Png(const QImage& AImage) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  AImage.save(&buf, "PNG");
  return bytes;
}

// Gives a null image when the resource is missing or is not an image. QTextDocument::resource()
// falls back to loadResource() for a name it doesn't hold, so asking here can itself start a
// lookup.
QImage ImageOf(const QTextDocument& ADoc, const QString& AName) {
  return ADoc.resource(QTextDocument::ImageResource, QUrl(AName)).value<QImage>();
}

// The first fragment whose text is AText.
std::optional<QTextFragment> Fragment(const QTextDocument& ADoc, const QString& AText) {
  // Walks the blocks in document order, table cells included. A fragment is a run of one character
  // format, so text that is split over two formats is not found even if it reads as AText.
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().text() == AText) return it.fragment();
  return std::nullopt;
}

// Looks at the direct children of the root frame; a table nested in another frame or table is not
// found.
QTextTable* FirstTable(const QTextDocument& ADoc) {
  for (QTextFrame* f : ADoc.rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) return t;
  return nullptr;
}

// A document with something of everything a body must keep.
void FillSample(QTextDocument& ADoc) {
  // The name must match the one given to insertImage() below, since the image format stores a name
  // and the pixels come from this resource.
  ADoc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pics/dot.png")), TestImage());
  ADoc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Sample — 样本"));
  // Page size and margin are set to values that differ from Qt's defaults, so a body that dropped
  // them would not pass by chance.
  ADoc.setPageSize(QSizeF(595, 842));
  ADoc.setDocumentMargin(7);
  QTextCursor c(&ADoc);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  bold.setForeground(QColor(0x12, 0x34, 0x56));
  c.insertText(QStringLiteral("Bold"), bold);
  QTextCharFormat italic;
  italic.setFontItalic(true);
  italic.setFontUnderline(true);
  italic.setFontPointSize(17);
  italic.setFontFamilies({QStringLiteral("Serif")});
  c.insertText(QStringLiteral("Italic"), italic);
  c.insertBlock();
  QTextCharFormat anchor;
  anchor.setAnchor(true);
  anchor.setAnchorNames({QStringLiteral("sec1")});
  c.insertText(QStringLiteral("Target"), anchor);
  // Inserted with an empty format, so that the blank belongs neither to the anchor before it nor
  // to the link after it.
  c.insertText(QStringLiteral(" "), QTextCharFormat());
  QTextCharFormat link;
  link.setAnchor(true);
  // The ampersand and angle brackets need escaping in HTML, so this address also tests that
  // escaping is undone on reading.
  link.setAnchorHref(QStringLiteral("https://example.org/a?b=1&c=<2>"));
  c.insertText(QStringLiteral("Link"), link);
  c.insertBlock();
  c.insertImage(QStringLiteral("pics/dot.png"));
  c.insertBlock();
  // The cell texts carry row and column, so a swap shows: row 1, column 2 holds "c12".
  QTextTable* table = c.insertTable(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int col = 0; col < 3; ++col)
      table->cellAt(r, col).firstCursorPosition().insertText(QStringLiteral("c%1%2").arg(r).arg(col));
}

// AParent owns the result. Since the parent is set before decoding, the document is also freed
// with it when DecodeBody throws.
QTextDocument* Decoded(const QByteArray& ABytes, QObject* AParent) {
  auto* doc = new QTextDocument(AParent);
  qvRichView::DecodeBody(ABytes, *doc);
  return doc;
}

// Compares the decoded document property by property with what FillSample put in, then checks that
// a second encoding is stable.
TEST(qvRichView, RoundTripKeepsFormatsTablesAnchorsLinksAndPictures) {
  QObject owner;
  QTextDocument doc;
  FillSample(doc);
  const QByteArray body = qvRichView::EncodeBody(doc);
  ASSERT_TRUE(qvRichView::HasRvfMagic(body));

  QTextDocument* back = Decoded(body, &owner);
  EXPECT_EQ(back->toPlainText(), doc.toPlainText());
  EXPECT_EQ(back->metaInformation(QTextDocument::DocumentTitle), QStringLiteral("Sample — 样本"));
  EXPECT_EQ(back->pageSize(), QSizeF(595, 842));
  EXPECT_EQ(back->documentMargin(), 7);
  // Loading must not count as an edit.
  EXPECT_FALSE(back->isModified());

  const auto bold = Fragment(*back, QStringLiteral("Bold"));
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold->charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(bold->charFormat().foreground().color(), QColor(0x12, 0x34, 0x56));
  const auto italic = Fragment(*back, QStringLiteral("Italic"));
  ASSERT_TRUE(italic);
  EXPECT_TRUE(italic->charFormat().fontItalic());
  EXPECT_TRUE(italic->charFormat().fontUnderline());
  EXPECT_EQ(italic->charFormat().fontPointSize(), 17);
  EXPECT_EQ(italic->charFormat().fontFamilies().toStringList(), QStringList{QStringLiteral("Serif")});

  // Qt keeps an anchor name on the first character of the text it marks.
  const int targetAt = int(back->toPlainText().indexOf(QStringLiteral("Target")));
  // Reads the first fragment of the block instead of searching for "Target", because the anchor
  // name may sit on a fragment that holds just the "T".
  const QTextCharFormat target = back->findBlock(targetAt).begin().fragment().charFormat();
  EXPECT_EQ(back->findBlock(targetAt).position(), targetAt);
  EXPECT_EQ(target.anchorNames(), QStringList{QStringLiteral("sec1")});
  const auto link = Fragment(*back, QStringLiteral("Link"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->charFormat().isAnchor());
  EXPECT_EQ(link->charFormat().anchorHref(), QStringLiteral("https://example.org/a?b=1&c=<2>"));

  QTextTable* table = FirstTable(*back);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows(), 2);
  ASSERT_EQ(table->columns(), 3);
  EXPECT_EQ(table->cellAt(1, 2).firstCursorPosition().block().text(), QStringLiteral("c12"));

  // The picture travels inside the body, pixel for pixel.
  EXPECT_EQ(ImageOf(*back, QStringLiteral("pics/dot.png")).convertToFormat(QImage::Format_ARGB32),
            TestImage());

  // Once in the container's own form, a body reads and writes back to the same bytes.
  const QByteArray again = qvRichView::EncodeBody(*back);
  EXPECT_EQ(qvRichView::EncodeBody(*Decoded(again, &owner)), again);
}

TEST(qvRichView, EmptyMeansNoTextAndNoObject) {
  struct TCase {
    const char* Name;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    void (*Fill)(QTextDocument&);
    bool Empty;
  };
  // The line drawn is between one empty paragraph and anything more: "\n" makes two blocks and
  // counts as content, as do a lone blank and a lone picture.
  const TCase cases[] = {
      {"new document", [](QTextDocument&) {}, true},
      {"one empty paragraph", [](QTextDocument& d) { d.setHtml(QStringLiteral("<p></p>")); }, true},
      {"cleared after text",
       [](QTextDocument& d) {
         d.setPlainText(QStringLiteral("x"));
         d.clear();
       },
       true},
      {"two empty paragraphs", [](QTextDocument& d) { d.setPlainText(QStringLiteral("\n")); }, false},
      {"one blank", [](QTextDocument& d) { d.setPlainText(QStringLiteral(" ")); }, false},
      {"one picture", [](QTextDocument& d) { QTextCursor(&d).insertImage(TestImage()); }, false},
  };
  QObject owner;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    QTextDocument doc;
    tc.Fill(doc);
    EXPECT_EQ(qvRichView::IsEmpty(doc), tc.Empty);
    // Storing and reading back never turns an empty body into content or back.
    EXPECT_EQ(qvRichView::IsEmpty(*Decoded(qvRichView::EncodeBody(doc), &owner)), tc.Empty);
  }
}

TEST(qvRichView, ForeignOrDamagedBodiesAreRefusedAndLeaveTheDocumentEmpty) {
  QTextDocument sample;
  sample.setPlainText(QStringLiteral("Hello"));
  const QByteArray good = qvRichView::EncodeBody(sample);
  // Offset 16 is the 12-byte header plus the four bytes of the tag. The payload starts at 20, and
  // 20 + 0xFFFFFFF0 wraps to 4 in 32 bits, so a bounds check done with such a sum would let this
  // size through.
  QByteArray hugeSection = good;
  hugeSection.replace(12 + 4, 4, U32(0xFFFFFFF0u));  // the first section's size
  // The bytes look irregular but come from a fixed formula, so each run tests the same input.
  QByteArray random(300, '\0');
  for (int i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + 13) % 251);

  struct TCase {
    const char* Name;
    QByteArray Bytes;
    TReason Reason;
  };
  // Without the magic the reason is NotContainer; once the magic matches, a fault in the rest is
  // Damaged, even when nothing follows it. Version 2 stands for a newer program here, so that case
  // has to move up when RvfVersion does. The last two cases announce more bytes than their section
  // holds: a name of 1000 with 5 left, and a value of 5 with 2 left.
  const TCase cases[] = {
      {"nothing", QByteArray(), TReason::NotContainer},
      {"random bytes", random, TReason::NotContainer},
      {"rich text format", QByteArray("{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} Hello}"),
       TReason::NotContainer},
      {"html", QByteArray("<html><body>Hello</body></html>"), TReason::NotContainer},
      {"magic only", QByteArray(qvRichView::RvfMagic, sizeof(qvRichView::RvfMagic)), TReason::Damaged},
      {"section size past the end", hugeSection, TReason::Damaged},
      {"version 0", Container({Section("HTML", "<p>x</p>"), EndMark}, 0), TReason::Damaged},
      {"newer version", Container({Section("HTML", "<p>x</p>"), EndMark}, 2), TReason::NewerVersion},
      {"no document", Container({Section("PROP", {}), EndMark}), TReason::Damaged},
      {"two documents", Container({Section("HTML", "a"), Section("HTML", "b"), EndMark}), TReason::Damaged},
      {"no end mark", Container({Section("HTML", "<p>x</p>")}), TReason::Damaged},
      {"bytes after the end mark", Container({Section("HTML", "<p>x</p>"), EndMark, "x"}), TReason::Damaged},
      {"picture name past its section",
       Container({Section("HTML", "<p>x</p>"), Section("PICT", U32(1000) + "a.png"), EndMark}),
       TReason::Damaged},
      {"property value past its section",
       Container({Section("HTML", "<p>x</p>"), Section("PROP", Str("Title") + U32(5) + "ab"), EndMark}),
       TReason::Damaged},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    QTextDocument doc;
    // Gives the document some content first, so the isEmpty() check below proves that a refused
    // body also clears what was there before.
    doc.setPlainText(QStringLiteral("previous content"));
    try {
      qvRichView::DecodeBody(tc.Bytes, doc);
      // Reached when DecodeBody returns without throwing. An exception of another type isn't
      // caught here and fails the test through gtest.
      ADD_FAILURE() << "accepted";
    } catch (const ERvfFormatError& e) {
      EXPECT_EQ(e.Reason, tc.Reason) << e.Message().toStdString();
      EXPECT_FALSE(e.Message().isEmpty());
    }
    EXPECT_TRUE(doc.isEmpty());
  }

  // A body cut short anywhere is refused, never read as far as it goes.
  for (qsizetype len = 0; len < good.size(); ++len) {
    QTextDocument doc;
    EXPECT_THROW(qvRichView::DecodeBody(good.first(len), doc), ERvfFormatError) << "length " << len;
  }
}

TEST(qvRichView, UnknownSectionsAreSkipped) {
  QTextDocument sample;
  sample.setHtml(QStringLiteral("<p>Kept <b>text</b></p>"));
  const QByteArray good = qvRichView::EncodeBody(sample);
  // Sections of a later program, before and after the document, one of them empty.
  QByteArray later = good.left(12) + Section("ZZZ1", QByteArray(100, '\xFF')) + good.mid(12);
  later.insert(later.size() - EndMark.size(), Section("ZZZ2", {}));
  QTextDocument doc;
  qvRichView::DecodeBody(later, doc);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("Kept text"));
  // Equal to the original bytes, so the unknown sections are dropped on reading and not carried
  // into the next save.
  EXPECT_EQ(qvRichView::EncodeBody(doc), good);
}

// Cell borders ride in the HTML; paragraph borders in their own section, which readers
// without it skip (a body of them reads as before, without the borders).
TEST(qvRichView, BordersOfCellsAndParagraphsSurviveTheBody) {
  QTextDocument doc;
  FillSample(doc);
  QTextTable* table = FirstTable(doc);
  // format() returns a copy, so the changes take effect only through the setFormat() call below.
  QTextTableCellFormat cf = table->cellAt(0, 1).format().toTableCellFormat();
  cf.setLeftBorder(3);
  cf.setLeftBorderBrush(QColor(Qt::magenta));
  cf.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Dotted);
  table->cellAt(0, 1).setFormat(cf);
  QTextCursor c(&doc);
  // Qt keeps a block after a table that ends the document, so the text lands in that block and the
  // test can find it again as lastBlock().
  c.movePosition(QTextCursor::End);
  c.insertText(QStringLiteral("boxed"));
  qvRichView::TParaBorder border;
  border.Sides = qvRichView::bsAll;
  // The width goes into the body as a whole number of hundredths, so 1.5 is stored exactly and can
  // be compared without a tolerance.
  border.Width = 1.5;
  border.Color = QColor(10, 20, 30);
  border.Style = QTextFrameFormat::BorderStyle_Dashed;
  border.Padding = 3.25;
  QTextBlockFormat bf = c.blockFormat();
  qvRichView::SetParaBorder(bf, border);
  c.setBlockFormat(bf);
  const QByteArray body = qvRichView::EncodeBody(doc);

  QTextDocument back;
  qvRichView::DecodeBody(body, back);
  EXPECT_EQ(qvRichView::ParaBorderOf(back.lastBlock().blockFormat()), border);
  // The border belongs to one paragraph and must not spread to the others.
  EXPECT_EQ(qvRichView::ParaBorderOf(back.firstBlock().blockFormat()).Sides, 0);
  EXPECT_FALSE(back.isUndoAvailable());  // loaded, not an edit
  const QTextTableCellFormat bc = FirstTable(back)->cellAt(0, 1).format().toTableCellFormat();
  EXPECT_EQ(bc.leftBorder(), 3);
  EXPECT_EQ(bc.leftBorderBrush().color(), QColor(Qt::magenta));
  EXPECT_EQ(bc.leftBorderStyle(), QTextFrameFormat::BorderStyle_Dotted);
  // As in the round trip test, equality is asked from the second encoding on, not of the first
  // body.
  const QByteArray again = qvRichView::EncodeBody(back);
  QTextDocument third;
  qvRichView::DecodeBody(again, third);
  EXPECT_EQ(qvRichView::EncodeBody(third), again);

  // Without the section (as a reader that skips it sees the body) the text is all there.
  const qsizetype at = body.indexOf("BRDR");
  ASSERT_GT(at, 0);
  // Reads the low two bytes of the size, lowest first, which is enough while the section's payload
  // stays below 65536 bytes. The casts keep a byte above 0x7F from being extended with its sign.
  const std::uint32_t size = std::uint32_t(static_cast<unsigned char>(body[at + 4])) |
                             std::uint32_t(static_cast<unsigned char>(body[at + 5])) << 8;
  QByteArray old = body;
  // Takes out the eight bytes of tag and size together with the payload, which leaves the sections
  // around it joined without a gap.
  old.remove(at, 8 + size);
  QTextDocument plain;
  qvRichView::DecodeBody(old, plain);
  EXPECT_EQ(plain.toPlainText(), back.toPlainText());
  EXPECT_EQ(qvRichView::ParaBorderOf(plain.lastBlock().blockFormat()).Sides, 0);
}

TEST(qvRichView, ParagraphBordersFromAnotherBodyAreKeptInBounds) {
  QTextDocument sample;
  sample.setHtml(QStringLiteral("<p>one</p><p>two</p>"));
  const QByteArray good = qvRichView::EncodeBody(sample);
  // Builds a section with one border record. The style is written before the width, the other way
  // round from the parameters. Two extra bytes follow the record, and the "in bounds" case shows
  // that they don't stop it from being applied.
  auto borders = [](std::uint32_t ABlocks, std::uint32_t ABlock, std::uint32_t AWidth, std::uint32_t AStyle) {
    return Section("BRDR", U32(ABlocks) + U32(ABlock) + U32(15) + U32(AStyle) + U32(0xFF000000u) + U32(AWidth) +
                               U32(200) + QByteArray("\x01\x02"));
  };
  struct TCase {
    const char* Name;
    QByteArray Section;
    int Sides;  // of the second paragraph
    qreal Width;
  };
  // A width of 250 reads back as 2.5. Values out of range are brought into it: the huge width
  // becomes MaxBorderWidth and style 999 becomes solid. A wrong block count, block 7 of 2 or a
  // record cut short gives no border, and the width is then the 1 of a border that was not set.
  const TCase cases[] = {
      {"in bounds", borders(2, 1, 250, 3), qvRichView::bsAll, 2.5},
      {"too wide, unknown style", borders(2, 1, 0xFFFFFFFF, 999), qvRichView::bsAll, qvRichView::MaxBorderWidth},
      {"another block count", borders(3, 1, 100, 3), 0, 1},
      {"a block past the end", borders(2, 7, 100, 3), 0, 1},
      {"cut short", Section("BRDR", U32(2) + U32(1) + U32(15)), 0, 1},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    QByteArray body = good;
    // Placed before the end mark so the container stays well formed. What is tested is that bad
    // border data costs the borders and not the whole body.
    body.insert(body.size() - EndMark.size(), t.Section);
    QTextDocument doc;
    ASSERT_NO_THROW(qvRichView::DecodeBody(body, doc));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("one\ntwo"));
    const qvRichView::TParaBorder b = qvRichView::ParaBorderOf(doc.lastBlock().blockFormat());
    EXPECT_EQ(b.Sides, t.Sides);
    EXPECT_EQ(b.Width, t.Width);
    if (b.Sides) {
      EXPECT_EQ(b.Style, QTextFrameFormat::BorderStyle_Solid);
    }
  }
}

TEST(qvRichView, ParagraphBordersAreDrawnAroundTheirParagraphs) {
  QTextDocument doc;
  // A fixed width makes the right edge of the paragraphs, and so the expected box, computable.
  doc.setTextWidth(200);
  // The boxed paragraphs are indented on both sides: the box follows the indents.
  doc.setHtml(QStringLiteral("<p>first</p><p style=\"margin-left:30px; margin-right:20px\">boxed one</p>"
                             "<p style=\"margin-left:30px; margin-right:20px\">boxed two</p><p>last</p>"));
  qvRichView::TParaBorder border;
  border.Sides = qvRichView::bsAll;
  border.Width = 2;
  border.Color = QColor(Qt::red);
  border.Padding = 2;
  QTextCursor c(&doc);
  // Block numbers count from 0, so these are the two paragraphs in the middle.
  for (int n : {1, 2}) {
    c.setPosition(doc.findBlockByNumber(n).position());
    QTextBlockFormat f = c.blockFormat();
    qvRichView::SetParaBorder(f, border);
    c.setBlockFormat(f);
  }
  // Wider than the text, so borders outside the paragraphs still fall on the image. The format has
  // no alpha, which lets pixels be compared with pure red directly.
  QImage image(220, 160, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The painter lives in its own scope so that it has finished with the image before pixels are
    // read.
    QPainter p(&image);
    doc.drawContents(&p);
    qvRichView::PaintParaBorders(p, doc, QRectF(0, 0, 220, 160));
  }
  // Asked after the borders are set, so that the rectangles reflect the layout that was drawn.
  const QRectF one = doc.documentLayout()->blockBoundingRect(doc.findBlockByNumber(1));
  const QRectF two = doc.documentLayout()->blockBoundingRect(doc.findBlockByNumber(2));
  auto red = [&image](qreal AX, qreal AY) { return image.pixelColor(int(AX), int(AY)) == QColor(Qt::red); };
  const qreal mid = (one.left() + one.right()) / 2;
  // One box around both paragraphs: a line above the first, below the second, none between.
  EXPECT_TRUE(red(mid, one.top() - 3));
  // Padding 2 and width 2 put the line between 2 and 4 outside the text, so a distance of 3 hits
  // its middle.
  EXPECT_TRUE(red(mid, two.bottom() + 3));
  EXPECT_FALSE(red(mid, (one.bottom() + two.top()) / 2));
  // With Qt's default margin of 4 these are 34 and 176, so the side lines are expected at 31 and
  // 179.
  const qreal left = doc.documentMargin() + 30, right = doc.textWidth() - doc.documentMargin() - 20;
  EXPECT_TRUE(red(left - 3, one.center().y()));
  EXPECT_TRUE(red(right + 3, two.center().y()));
  // Together with the next check this tests the side lines moved 30 to the left, at 1 and 149. A
  // box of the right width that ignored the left indent would be red there.
  EXPECT_FALSE(red(left - 33, one.center().y()));
  EXPECT_FALSE(red(right - 27, two.center().y()));
  // The text itself is left alone.
  const QRectF first = doc.documentLayout()->blockBoundingRect(doc.firstBlock());
  EXPECT_FALSE(red(mid, first.center().y()));
}

TEST(qvRichView, PicturesThatDoNotDecodeAreLeftOut) {
  const QByteArray html =
      "<p>A<img src=\"good.png\">B<img src=\"bad.png\">C<img src=\"wrongformat.png\"></p>";
  const QByteArray png = Png(TestImage());
  // A picture section holds the name, the format name and then the file bytes up to its end. The
  // third picture has good PNG data under the name JPG, so it passes only if the reader ignores
  // the stated format.
  const QByteArray body =
      Container({Section("HTML", html), Section("PICT", Str("good.png") + Str("PNG") + png),
                 Section("PICT", Str("bad.png") + Str("PNG") + "not a picture at all"),
                 Section("PICT", Str("wrongformat.png") + Str("JPG") + png), EndMark});
  QTextDocument doc;
  qvRichView::DecodeBody(body, doc);
  // Each picture still leaves an object in the text, and so a blank, whether or not it was
  // decoded.
  EXPECT_EQ(qvRichView::PlainText(doc), QStringLiteral("A B C "));
  EXPECT_EQ(ImageOf(doc, QStringLiteral("good.png")).convertToFormat(QImage::Format_ARGB32), TestImage());
  EXPECT_TRUE(ImageOf(doc, QStringLiteral("bad.png")).isNull());
  EXPECT_TRUE(ImageOf(doc, QStringLiteral("wrongformat.png")).isNull());
  // Saving again keeps the good picture and carries no broken one.
  const QByteArray again = qvRichView::EncodeBody(doc);
  // Counts the tag in the raw bytes: one section for good.png and none for the other two.
  EXPECT_EQ(again.count("PICT"), 1);
  EXPECT_TRUE(again.contains("good.png"));
}

// A document that records every picture it goes to look for itself.
class TRecordingDoc : public QTextDocument {
 public:
  QStringList Looked;

 protected:
  // Qt calls this for a resource the document does not hold yet. The name is noted before the base
  // class tries to load it, so an attempt shows up even if it fails.
  QVariant loadResource(int AType, const QUrl& AName) override {
    Looked << AName.toString();
    return QTextDocument::loadResource(AType, AName);
  }
};

// Releases a reader that blocks on one of the pipes (by opening its other end) once the
// work has not returned after a while, and tells whether it had to: a reader that never
// opens a pipe never blocks, however slow the machine.
class TPipeWatch {
 public:
  explicit TPipeWatch(QStringList APipes) : FPipes(std::move(APipes)), FThread([this] { Run(); }) {}
  // Covers a test that leaves early through a fatal assertion: destroying a std::thread that is
  // still joinable would end the program.
  ~TPipeWatch() { Stop(); }
  // Can be called again, as the destructor does after a test has called it; the joinable() check
  // skips the second join. The result is read after the join, when the thread can't change it any
  // more.
  bool Stop() {
    {
      std::lock_guard hold(FLock);
      // Set under the lock, so the change can't slip between the thread's check of the flag and
      // its going to sleep.
      FDone = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    return FReleased;
  }

 private:
  void Run() {
    std::unique_lock hold(FLock);
    // In the normal case Stop() comes within ten seconds and the pipes are not touched at all.
    if (FWake.wait_for(hold, std::chrono::seconds(10), [this] { return FDone; })) return;
    // Goes on until Stop(), because a reader freed from one pipe may block on the next.
    while (!FDone) {
      for (const QString& p : FPipes) {
        // With O_NONBLOCK, opening a pipe for writing fails at once unless someone has it open for
        // reading. Success therefore proves a reader, and closing right away gives that reader an
        // end of file.
        const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          FReleased = true;
          ::close(fd);
        }
      }
      // Gives up the lock while waiting, which is when Stop() gets its chance to set FDone.
      FWake.wait_for(hold, std::chrono::milliseconds(50), [this] { return FDone; });
    }
  }
  QStringList FPipes;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  std::atomic<bool> FReleased{false};
  // Must stay the last member: members are initialised in the order of declaration, and Run() uses
  // all the others as soon as the thread starts.
  std::thread FThread;
};

// A received body may name a pipe on this computer as a background picture, which Qt
// asks for while it reads the HTML: nothing is read.
TEST(qvRichView, ABackgroundPictureOfAReceivedBodyIsNeverReadFromTheDisk) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pipe = dir.filePath(QStringLiteral("bg.png"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const QByteArray name = QUrl::fromLocalFile(pipe).toString().toUtf8();
  // The same pipe is named in the body's attribute and in a paragraph's style, as Qt takes
  // backgrounds from both.
  const QByteArray body =
      Container({Section("HTML", "<body background=\"" + name + "\"><p style=\"background-image: url(" +
                                     name + ")\">x</p></body>"),
                 EndMark});
  // Started before the decoding, since a blocked DecodeBody would not return to start it.
  TPipeWatch watch({pipe});
  QTextDocument doc;
  qvRichView::DecodeBody(body, doc);
  EXPECT_FALSE(watch.Stop()) << "a background was read from a pipe";
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("x"));
}

TEST(qvRichView, PicturesOnThisDiskAreNeverTakenFromAReceivedBody) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString secret = dir.filePath(QStringLiteral("secret.png"));
  // Both pictures exist and can be decoded, so a null image below means that they were not taken,
  // not that they were missing.
  WriteAll(secret, Png(TestImage()));
  WriteAll(dir.filePath(QStringLiteral("other.png")), Png(TestImage()));
  const QString name = QUrl::fromLocalFile(secret).toString();
  const QByteArray body = Container(
      {Section("HTML", "<p>x<img src=\"" + name.toUtf8() + "\"><img src=\"other.png\"></p>"), EndMark});
  // Laid out as an editor shows it, with a base folder that holds the relative picture.
  TRecordingDoc doc;
  // The closing slash matters: without it "other.png" would resolve against the parent of the
  // folder.
  doc.setBaseUrl(QUrl::fromLocalFile(dir.path() + QLatin1Char('/')));
  doc.setTextWidth(400);
  // Creates the layout before decoding, so that pictures are asked for during the load as they
  // would be in an open editor.
  doc.documentLayout();
  qvRichView::DecodeBody(body, doc);
  (void)doc.size();
  EXPECT_TRUE(ImageOf(doc, name).isNull());
  EXPECT_TRUE(ImageOf(doc, QStringLiteral("other.png")).isNull());
  // Comes after the two ImageOf() calls, so their lookups are covered as well. The names are
  // joined into one string so that a failure prints them.
  EXPECT_EQ(doc.Looked.join(QLatin1Char('|')).toStdString(), "");
  EXPECT_FALSE(qvRichView::EncodeBody(doc).contains("PICT"));
}

TEST(qvRichView, PlainTextTurnsNulAndObjectsIntoBlanks) {
  QTextDocument doc;
  QTextCursor c(&doc);
  c.insertText(QStringLiteral("a") + QChar(QChar::Null) + QStringLiteral("b"));
  c.insertImage(TestImage());
  c.insertText(QStringLiteral("c"));
  c.insertBlock();
  c.insertText(QStringLiteral("d\u00A0e"));
  // The zero character, the picture and the no-break space each become one ordinary blank, and the
  // new block becomes a line feed.
  EXPECT_EQ(qvRichView::PlainText(doc), QStringLiteral("a b c\nd e"));
}

TEST(qvRichView, LoadHtmlFileTakesCharsetAndRelativePicturesIn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("pages/img")));
  WriteAll(dir.filePath(QStringLiteral("pages/img/p.png")), Png(TestImage()));
  const QString utf8File = dir.filePath(QStringLiteral("pages/ü.html"));
  // States no charset, so the two bytes of "é" come out right only if UTF-8 is assumed. The other
  // page declares its charset and holds "é" as one byte.
  WriteAll(utf8File, QByteArray("<html><head><title>T</title></head><body><p>caf\xC3\xA9 "
                                "<img src=\"img/p.png\"></p></body></html>"));
  const QString latin1File = dir.filePath(QStringLiteral("pages/latin1.html"));
  WriteAll(latin1File,
           QByteArray("<html><head><meta charset=\"iso-8859-1\"></head><body><p>caf\xE9</p></body></html>"));

  QTextDocument doc;
  qvRichView::LoadHtmlFile(doc, latin1File);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("café"));

  // Loaded into the same document, which also shows that a load replaces the earlier content.
  qvRichView::LoadHtmlFile(doc, utf8File);
  // Two blanks at the end: one typed in the page and one for the picture.
  EXPECT_EQ(qvRichView::PlainText(doc), QStringLiteral("café  "));
  EXPECT_TRUE(doc.baseUrl().isEmpty());
  // The picture is the document's own now: the folder can go.
  ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("pages"))).removeRecursively());
  QTextDocument back;
  qvRichView::DecodeBody(qvRichView::EncodeBody(doc), back);
  EXPECT_EQ(ImageOf(back, QStringLiteral("img/p.png")).convertToFormat(QImage::Format_ARGB32), TestImage());

  // The page went away with its folder, so this checks that a file that can't be read raises an
  // exception.
  EXPECT_THROW(qvRichView::LoadHtmlFile(doc, utf8File), EInOutError);
}

// A page may name pipes, devices and files outside its folder as pictures, also as the
// backgrounds of the page, a table or a paragraph. Only regular files inside the folder
// are read; the load returns, and a picture not read is left out.
TEST(qvRichView, LoadHtmlFileReadsOnlyRegularPicturesInsideThePagesFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("page")));
  WriteAll(dir.filePath(QStringLiteral("page/ok.png")), Png(TestImage()));
  WriteAll(dir.filePath(QStringLiteral("outside.png")), Png(TestImage()));
  // The link lies inside the page's folder but its target doesn't, so a check of the path alone
  // would accept it.
  ASSERT_TRUE(
      QFile::link(dir.filePath(QStringLiteral("outside.png")), dir.filePath(QStringLiteral("page/led.png"))));
  QStringList pipes;
  // Each pipe stands for one way to name a picture: an image, the page's background, the
  // background of table and cell, and that of a span.
  for (const char* name : {"pic.png", "bg.png", "cell.png", "span.png"}) {
    pipes << dir.filePath(QStringLiteral("page/") + QLatin1String(name));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipes.last()).constData(), 0600), 0);
  }
  const QString page = dir.filePath(QStringLiteral("page/p.html"));
  WriteAll(page,
           "<html><body background=\"bg.png\"><p>a<img src=\"pic.png\">b<img src=\"ok.png\">"
           "c<img src=\"../outside.png\">d<img src=\"led.png\">e<img src=\"/dev/zero\">"
           "<span style=\"background-image: url(span.png)\">f</span></p>"
           "<table background=\"cell.png\"><tr><td background=\"cell.png\">g</td></tr></table>"
           "</body></html>");
  // The second round uses the document of a visible editor, whose layout and painting ask for
  // pictures too.
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "in an editor" : "a document");
    QTextEdit edit;
    QTextDocument plain;
    QTextDocument& doc = shown ? *edit.document() : plain;
    if (shown) edit.show();
    TPipeWatch watch(pipes);
    qvRichView::LoadHtmlFile(doc, page);
    // Lets the editor paint before the watch stops, so a read started by painting would be noticed
    // as well.
    if (shown) QCoreApplication::processEvents();
    EXPECT_FALSE(watch.Stop()) << "a picture was read from a pipe";
    // The blank between "b" and "c" is ok.png. The pictures that were not read leave no object
    // behind, so the letters around them touch; the blank before "g" is the paragraph break,
    // folded by simplified().
    EXPECT_EQ(qvRichView::PlainText(doc).simplified(), QStringLiteral("ab cdef g"));
    EXPECT_EQ(ImageOf(doc, QStringLiteral("ok.png")).convertToFormat(QImage::Format_ARGB32), TestImage());
    // Without ATakePictures nothing is read at all, the good picture neither.
    TPipeWatch none(pipes);
    qvRichView::LoadHtmlFile(doc, page, false);
    EXPECT_FALSE(none.Stop());
    // Now "b" and "c" touch as well, because ok.png is left out too.
    EXPECT_EQ(qvRichView::PlainText(doc).simplified(), QStringLiteral("abcdef g"));
  }
}

TEST(qvRichView, ReadPictureFileTakesOnlyRegularFilesOfABoundedSize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pic = dir.filePath(QStringLiteral("p.png")), pipe = dir.filePath(QStringLiteral("pipe.png"));
  WriteAll(pic, Png(TestImage()));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const QString big = dir.filePath(QStringLiteral("big.png"));
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file begins with a valid picture and is then grown to one byte over the limit, so it is
    // the size that must get it refused.
    f.write(Png(TestImage()));
    ASSERT_TRUE(f.resize(qvRichView::MaxPictureFileSize + 1));  // sparse: no disk used
  }
  TPipeWatch watch({pipe});
  EXPECT_EQ(qvRichView::ReadPictureFile(pic).convertToFormat(QImage::Format_ARGB32), TestImage());
  EXPECT_TRUE(qvRichView::ReadPictureFile(pipe).isNull());
  // A device that delivers bytes without end, so reading it to its end would not return.
  EXPECT_TRUE(qvRichView::ReadPictureFile(QStringLiteral("/dev/zero")).isNull());
  EXPECT_TRUE(qvRichView::ReadPictureFile(big).isNull());
  EXPECT_TRUE(qvRichView::ReadPictureFile(dir.filePath(QStringLiteral("missing.png"))).isNull());
  // The second argument is the folder the picture must lie in. The same file is refused for a
  // folder that doesn't contain it and accepted for its own.
  EXPECT_TRUE(qvRichView::ReadPictureFile(pic, dir.filePath(QStringLiteral("sub"))).isNull());
  EXPECT_FALSE(qvRichView::ReadPictureFile(pic, dir.path()).isNull());
  EXPECT_FALSE(watch.Stop());
}

TEST(qvRichView, SaveTextToFileWritesLinesWithOrWithoutMark) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QTextDocument doc;
  QTextCursor c(&doc);
  c.insertText(QStringLiteral("first ü"));
  c.insertImage(TestImage());
  c.insertBlock();
  c.insertText(QStringLiteral("second"));
  const QString file = dir.filePath(QStringLiteral("out.txt"));

  qvRichView::SaveTextToFile(doc, file, true);
  // The literal is split after the mark because the "f" of "first" is a hex digit and would be
  // taken into the \xBF escape. The picture behind "ü" leaves no trace in the file, and the last
  // line ends with a line feed too.
  EXPECT_EQ(ReadAll(file), QByteArray("\xEF\xBB\xBF"
                                      "first \xC3\xBC\nsecond\n"));

  doc.setPlainText(QStringLiteral("plain\nlines"));
  qvRichView::SaveTextToFile(doc, file, false);
  // Shorter than the text saved before, so a remainder of the old file would show here.
  EXPECT_EQ(ReadAll(file), QByteArray("plain\nlines\n"));

  // Missing folders are not created; the failure is reported by an exception.
  EXPECT_THROW(qvRichView::SaveTextToFile(doc, dir.filePath(QStringLiteral("no/such/dir/x.txt")), true),
               EInOutError);
}

}  // namespace
