// RTF in and out: documents made here go through RTF and come back with what they hold;
// files written by hand after the format's definition load with their formats; input
// that is not RTF is refused and hostile RTF ends safely.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <functional>

#include "base/qvExc.h"
#include "ui/qvRichView.h"
#include "ui/qvRtf.h"

namespace {

// TL_TEST_DATA_DIR has to be a string literal, since it is joined to the path at compile time. A
// file that can't be opened gives an empty array, which ReadRtf refuses with ERtfFormatError, so a
// missing fixture fails its test instead of being compared as an empty document.
QByteArray Fixture(const char* AName) {
  QFile f(QStringLiteral(TL_TEST_DATA_DIR "/rtf/") + QLatin1String(AName));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first fragment holding AText, and its block.
struct TFound {
  // After a miss these stay a default format and an invalid block. Their getters then return
  // defaults, so a check for a non-default value fails even where Found is not asserted first.
  QTextCharFormat Format;
  QTextBlock Block;
  bool Found = false;
};
// The search looks inside single fragments, and a fragment ends wherever the character format
// changes. AText therefore has to lie in one run of equal formatting; a phrase that is half bold
// is not found. The first hit in document order wins, so short texts must not occur earlier in the
// document.
TFound Find(const QTextDocument& ADoc, const QString& AText) {
  // Stepping with next() also passes through the blocks inside table cells, so text in tables is
  // found too.
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().text().contains(AText)) return {it.fragment().charFormat(), b, true};
  return {};
}

// Only direct children of the root frame are looked at, so a table nested in a cell is not
// returned. The cast skips frames that are not tables. The table stays owned by ADoc and must not
// outlive it.
QTextTable* FirstTable(const QTextDocument& ADoc) {
  for (QTextFrame* f : ADoc.rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) return t;
  return nullptr;
}

QImage Red(int AW, int AH) {
  // A new QImage has uninitialised pixels, so the fill is what makes the later pixel checks
  // dependable.
  QImage image(AW, AH, QImage::Format_RGB32);
  image.fill(Qt::red);
  return image;
}

QByteArray Encoded(const QImage& AImage, const char* AFormat) {
  QByteArray bytes;
  // QBuffer writes straight into the array it is given, so the bytes are complete once save
  // returns, without closing the buffer first.
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  AImage.save(&buf, AFormat);
  return bytes;
}

// The ASSERT needs a void function and leaves only this helper. On a byte outside ASCII, AOut
// stays as it was passed in and the caller still runs its checks.
void RoundTrip(const QTextDocument& AIn, QTextDocument& AOut) {
  const QByteArray rtf = qvRtf::WriteRtf(AIn);
  // The cast matters where char is signed: byte 0xC3 would be -61 there and pass as less than
  // 0x80.
  for (const char c : rtf) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "RTF is 7-bit";
  qvRtf::ReadRtf(rtf, AOut);
}

}  // namespace

// Each case builds a document, sends it through RTF and checks the result, then sends that result
// through again and runs the same check. A new case needs only a Make and a matching Check.
TEST(qvRtf, DocumentsComeBackFromRtfWithWhatTheyHold) {
  struct TCase {
    const char* Name;
    std::function<void(QTextDocument&)> Make;
    // Runs on both the first and the second result, so it may rely only on what the text holds,
    // not on names or objects of the source document. The const keeps it from changing the
    // document that the second pass writes.
    std::function<void(const QTextDocument&)> Check;
  };
  const TCase cases[] = {
      {"character formats",
       [](QTextDocument& d) {
         QTextCursor c(&d);
         // The two runs get separate formats and so become separate fragments, which lets Find
         // fetch each one's format alone.
         QTextCharFormat f;
         f.setFontFamilies({QStringLiteral("Courier New")});
         // RTF counts font sizes in half points, so 15 pt is a whole 30 there and nothing is lost
         // to rounding.
         f.setFontPointSize(15);
         f.setFontWeight(QFont::Bold);
         f.setFontItalic(true);
         f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
         f.setFontStrikeOut(true);
         f.setForeground(QColor(10, 20, 30));
         f.setBackground(QColor(200, 210, 220));
         c.insertText(QStringLiteral("styled"), f);
         QTextCharFormat s;
         s.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
         s.setFontCapitalization(QFont::SmallCaps);
         // Without this type the 2 would mean two per cent of the normal spacing, since percentage
         // is Qt's default.
         s.setFontLetterSpacingType(QFont::AbsoluteSpacing);
         s.setFontLetterSpacing(2);
         c.insertText(QStringLiteral("up"), s);
       },
       [](const QTextDocument& d) {
         // An ASSERT inside these lambdas ends only the lambda; the loop that called it goes on
         // with the next step.
         const TFound s = Find(d, QStringLiteral("styled"));
         ASSERT_TRUE(s.Found);
         // value(0) gives an empty string when no family was read, so the comparison fails cleanly
         // where indexing an empty list would not.
         EXPECT_EQ(s.Format.fontFamilies().toStringList().value(0), QStringLiteral("Courier New"));
         EXPECT_EQ(s.Format.fontPointSize(), 15);
         EXPECT_EQ(s.Format.fontWeight(), QFont::Bold);
         EXPECT_TRUE(s.Format.fontItalic());
         EXPECT_EQ(s.Format.underlineStyle(), QTextCharFormat::WaveUnderline);
         EXPECT_TRUE(s.Format.fontStrikeOut());
         EXPECT_EQ(s.Format.foreground().color(), QColor(10, 20, 30));
         EXPECT_EQ(s.Format.background().color(), QColor(200, 210, 220));
         const TFound u = Find(d, QStringLiteral("up"));
         ASSERT_TRUE(u.Found);
         EXPECT_EQ(u.Format.verticalAlignment(), QTextCharFormat::AlignSuperScript);
         EXPECT_EQ(u.Format.fontCapitalization(), QFont::SmallCaps);
         EXPECT_EQ(u.Format.fontLetterSpacing(), 2);
       }},
      {"paragraph formats",
       [](QTextDocument& d) {
         QTextCursor c(&d);
         QTextBlockFormat b;
         b.setAlignment(Qt::AlignRight);
         // RTF lengths are whole numbers in another unit, so the exact comparisons below also
         // demand that converting there and back brings no rounding drift.
         b.setLeftMargin(30);
         b.setRightMargin(12);
         // A negative indent hangs: the first line starts at 30 - 8 = 22, left of the lines that
         // follow it. The sign has to survive as well as the size.
         b.setTextIndent(-8);
         b.setTopMargin(6);
         b.setBottomMargin(4);
         b.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
         b.setHeadingLevel(2);
         b.setBackground(QColor(1, 2, 3));
         // This formats the block that an empty document already has. Using insertBlock here would
         // leave an empty paragraph in front and make the block count 3.
         c.setBlockFormat(b);
         c.insertText(QStringLiteral("para"));
         QTextBlockFormat p;
         p.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
         p.setNonBreakableLines(true);
         // The same property holds a percentage for ProportionalHeight and a length for
         // FixedHeight: 150 above is one and a half lines, 20 here is an absolute height. That is
         // why the checks compare the type together with the value.
         p.setLineHeight(20, QTextBlockFormat::FixedHeight);
         // Passing a format replaces the previous paragraph's, so the heading level, margins and
         // background of "para" are not inherited.
         c.insertBlock(p);
         c.insertText(QStringLiteral("next"));
       },
       [](const QTextDocument& d) {
         const QTextBlockFormat b = Find(d, QStringLiteral("para")).Block.blockFormat();
         // The mask drops any vertical alignment flags, which may share the value with the
         // horizontal ones.
         EXPECT_EQ(b.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
         EXPECT_EQ(b.leftMargin(), 30);
         EXPECT_EQ(b.rightMargin(), 12);
         EXPECT_EQ(b.textIndent(), -8);
         EXPECT_EQ(b.topMargin(), 6);
         EXPECT_EQ(b.bottomMargin(), 4);
         EXPECT_EQ(b.lineHeightType(), QTextBlockFormat::ProportionalHeight);
         EXPECT_EQ(b.lineHeight(), 150);
         EXPECT_EQ(b.headingLevel(), 2);
         EXPECT_EQ(b.background().color(), QColor(1, 2, 3));
         const QTextBlockFormat n = Find(d, QStringLiteral("next")).Block.blockFormat();
         // The policy is a set of flags, so the bit is tested instead of the whole value.
         EXPECT_TRUE(n.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
         EXPECT_TRUE(n.nonBreakableLines());
         EXPECT_EQ(n.lineHeightType(), QTextBlockFormat::FixedHeight);
         EXPECT_EQ(n.lineHeight(), 20);
         // Two paragraphs in, two out: the end of the last paragraph must not open an empty third
         // one.
         EXPECT_EQ(d.blockCount(), 2);
       }},
      {"text beyond ASCII and special characters",
       [](QTextDocument& d) {
         QTextCursor(&d).insertText(
             QString::fromUtf8("na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 {b}\\ a\tb") +
             QChar::LineSeparator + QStringLiteral("c\u00A0d"));
       },
       [](const QTextDocument& d) {
         // The first block must hold the whole string. A line separator read back as a paragraph
         // end would cut it short here.
         EXPECT_EQ(d.firstBlock().text(),
                   QString::fromUtf8("na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 {b}\\ a\tb") +
                       QChar::LineSeparator + QStringLiteral("c\u00A0d"));
       }},
      {"lists",
       [](QTextDocument& d) {
         QTextCursor c(&d);
         c.insertText(QStringLiteral("b1"));
         QTextListFormat bullets;
         bullets.setStyle(QTextListFormat::ListSquare);
         // createList takes the current block into the new list. The plain insertBlock after it
         // copies that block's format, list membership included, so "b2" joins the same list.
         c.createList(bullets);
         c.insertBlock();
         c.insertText(QStringLiteral("b2"));
         // A fresh block format carries no list, which takes "n1" out of the bullets before it
         // gets a list of its own.
         c.insertBlock(QTextBlockFormat());
         c.insertText(QStringLiteral("n1"));
         QTextListFormat numbers;
         numbers.setStyle(QTextListFormat::ListUpperRoman);
         numbers.setIndent(2);
         c.createList(numbers);
       },
       [](const QTextDocument& d) {
         const QTextList* b = Find(d, QStringLiteral("b1")).Block.textList();
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(b->format().style(), QTextListFormat::ListSquare);
         // Comparing pointers shows that both items belong to one list object, not to two lists
         // that merely look alike.
         EXPECT_EQ(Find(d, QStringLiteral("b2")).Block.textList(), b);
         const QTextList* n = Find(d, QStringLiteral("n1")).Block.textList();
         ASSERT_NE(n, nullptr);
         EXPECT_NE(n, b);
         EXPECT_EQ(n->format().style(), QTextListFormat::ListUpperRoman);
         EXPECT_EQ(n->format().indent(), 2);
       }},
      {"a table with cell borders, merges and a background",
       [](QTextDocument& d) {
         QTextCursor c(&d);
         QTextTableFormat tf;
         // A Qt table has a border of 1 by default. With 0 the borders set on the cell are the
         // ones under test.
         tf.setBorder(0);
         QTextTable* t = c.insertTable(3, 3, tf);
         for (int r = 0; r < 3; ++r)
           for (int k = 0; k < 3; ++k)
             t->cellAt(r, k).firstCursorPosition().insertText(QStringLiteral("r%1c%2").arg(r).arg(k));
         // setFormat replaces the cell's format, so the changes start from a copy of the present
         // one.
         QTextTableCellFormat cf = t->cellAt(0, 0).format().toTableCellFormat();
         cf.setTopBorder(2);
         cf.setTopBorderBrush(QColor(Qt::red));
         cf.setTopBorderStyle(QTextFrameFormat::BorderStyle_Dashed);
         // Top and bottom differ in width, colour and style, so a mix-up between the sides shows
         // in the checks.
         cf.setBottomBorder(3);
         cf.setBottomBorderBrush(QColor(Qt::blue));
         cf.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
         cf.setBackground(QColor(9, 99, 199));
         cf.setVerticalAlignment(QTextCharFormat::AlignMiddle);
         t->cellAt(0, 0).setFormat(cf);
         // The arguments are row, column, number of rows, number of columns. This joins (0,1) with
         // (0,2), and the next call joins (1,0) with (2,0), which gives one merge in each
         // direction without touching the formatted cell (0,0).
         t->mergeCells(0, 1, 1, 2);
         t->mergeCells(1, 0, 2, 1);
       },
       [](const QTextDocument& d) {
         QTextTable* t = FirstTable(d);
         ASSERT_NE(t, nullptr);
         // Merged cells still count in the grid, so the table stays three by three.
         EXPECT_EQ(t->rows(), 3);
         EXPECT_EQ(t->columns(), 3);
         const QTextTableCellFormat cf = t->cellAt(0, 0).format().toTableCellFormat();
         EXPECT_EQ(cf.topBorder(), 2);
         EXPECT_EQ(cf.topBorderBrush().color(), QColor(Qt::red));
         EXPECT_EQ(cf.topBorderStyle(), QTextFrameFormat::BorderStyle_Dashed);
         EXPECT_EQ(cf.bottomBorder(), 3);
         EXPECT_EQ(cf.bottomBorderBrush().color(), QColor(Qt::blue));
         // A side without a border must come back without the property, not with a border invented
         // for it.
         EXPECT_FALSE(cf.hasProperty(QTextFormat::TableCellLeftBorder));
         EXPECT_EQ(cf.background().color(), QColor(9, 99, 199));
         EXPECT_EQ(cf.verticalAlignment(), QTextCharFormat::AlignMiddle);
         EXPECT_EQ(t->cellAt(0, 1).columnSpan(), 2);
         EXPECT_EQ(t->cellAt(1, 0).rowSpan(), 2);
         // The cell at (2,0) is covered by the row merge. Were it skipped instead of counted, the
         // texts of the last row would move one column to the left.
         EXPECT_EQ(t->cellAt(2, 2).firstCursorPosition().block().text(), QStringLiteral("r2c2"));
       }},
      {"paragraph borders and a horizontal line",
       [](QTextDocument& d) {
         QTextCursor c(&d);
         QTextBlockFormat b;
         qvRichView::TParaBorder border;
         // Sides is a set of bits. Choosing two of the four shows that the others are not switched
         // on along the way.
         border.Sides = qvRichView::bsTop | qvRichView::bsLeft;
         border.Width = 2;
         border.Color = QColor(0, 128, 0);
         border.Style = QTextFrameFormat::BorderStyle_Dotted;
         border.Padding = 4;
         // The border is stored in the block format, so it has to be set before setBlockFormat
         // hands that format to the document.
         qvRichView::SetParaBorder(b, border);
         c.setBlockFormat(b);
         c.insertText(QStringLiteral("framed"));
         QTextBlockFormat hr;
         // Qt keeps a horizontal line as a property of an otherwise empty block, so the line takes
         // a paragraph of its own.
         hr.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                        QTextLength(QTextLength::PercentageLength, 100));
         c.insertBlock(hr);
         // With insertBlock() the ruler property would be copied to "after"; an empty format stops
         // it.
         c.insertBlock(QTextBlockFormat());
         c.insertText(QStringLiteral("after"));
       },
       [](const QTextDocument& d) {
         const qvRichView::TParaBorder b =
             qvRichView::ParaBorderOf(Find(d, QStringLiteral("framed")).Block.blockFormat());
         EXPECT_EQ(b.Sides, qvRichView::bsTop | qvRichView::bsLeft);
         EXPECT_EQ(b.Width, 2);
         EXPECT_EQ(b.Color, QColor(0, 128, 0));
         EXPECT_EQ(b.Style, QTextFrameFormat::BorderStyle_Dotted);
         EXPECT_EQ(b.Padding, 4);
         // The blocks are "framed", the line and "after". The count is asserted because the next
         // checks address blocks by number.
         ASSERT_EQ(d.blockCount(), 3);
         EXPECT_TRUE(d.findBlockByNumber(1).blockFormat().hasProperty(
             QTextFormat::BlockTrailingHorizontalRulerWidth));
         // RTF paragraph properties hold until they are reset, so this checks that neither the
         // frame nor the line leaks into the next paragraph.
         EXPECT_EQ(qvRichView::ParaBorderOf(d.findBlockByNumber(2).blockFormat()).Sides, 0);
       }},
      {"pictures, links and bookmarks",
       [](QTextDocument& d) {
         // One picture is stored as a QImage, the other as encoded bytes. Both are forms in which
         // a document may hold an image resource, and both must be written.
         d.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("a.png")), Red(4, 3));
         d.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("b.jpg")),
                       Encoded(Red(8, 8), "JPG"));
         QTextCursor c(&d);
         QTextImageFormat pa;
         pa.setName(QStringLiteral("a.png"));
         // The display size of 40 by 30 differs from the 4 by 3 pixels of the image. The check
         // compares both, so neither can stand in for the other.
         pa.setWidth(40);
         pa.setHeight(30);
         c.insertImage(pa);
         QTextImageFormat pb;
         pb.setName(QStringLiteral("b.jpg"));
         c.insertImage(pb);
         QTextCharFormat link;
         link.setAnchor(true);
         // The braces in this address are group marks in RTF, so it comes back whole only if they
         // are escaped.
         link.setAnchorHref(QStringLiteral("knode://{6F9619FF-8B86-D011-B42D-00CF4FC964FF}/42"));
         c.insertText(QStringLiteral(" node "), link);
         QTextCharFormat inner;
         inner.setAnchor(true);
         inner.setAnchorHref(QStringLiteral("#there"));
         c.insertText(QStringLiteral("jump"), inner);
         // An anchor with a name but no address is a bookmark, here the one that "#there" above
         // points to.
         QTextCharFormat mark;
         mark.setAnchor(true);
         mark.setAnchorNames({QStringLiteral("there")});
         c.insertText(QStringLiteral("target"), mark);
       },
       [](const QTextDocument& d) {
         std::vector<QTextImageFormat> pics;
         // The pictures stand in the first block, so its fragments are enough. Neighbouring
         // pictures form separate fragments because their formats differ.
         for (auto it = d.begin().begin(); !it.atEnd(); ++it)
           if (it.fragment().charFormat().isImageFormat())
             pics.push_back(it.fragment().charFormat().toImageFormat());
         ASSERT_EQ(pics.size(), 2U);
         EXPECT_EQ(pics[0].width(), 40);
         EXPECT_EQ(pics[0].height(), 30);
         // The image is looked up by the name found in the document that was read, so the reader
         // is free to choose names other than "a.png" and "b.jpg".
         const QImage a = d.resource(QTextDocument::ImageResource, QUrl(pics[0].name())).value<QImage>();
         EXPECT_EQ(a.size(), QSize(4, 3));
         EXPECT_EQ(a.pixelColor(1, 1), QColor(Qt::red));
         const QImage b = d.resource(QTextDocument::ImageResource, QUrl(pics[1].name())).value<QImage>();
         // JPEG is lossy, so only the size is compared for this one; an exact pixel is asked of
         // the first picture alone.
         EXPECT_EQ(b.size(), QSize(8, 8));
         EXPECT_EQ(Find(d, QStringLiteral("node")).Format.anchorHref(),
                   QStringLiteral("knode://{6F9619FF-8B86-D011-B42D-00CF4FC964FF}/42"));
         EXPECT_EQ(Find(d, QStringLiteral("jump")).Format.anchorHref(), QStringLiteral("#there"));
         EXPECT_EQ(Find(d, QStringLiteral("target")).Format.anchorNames(),
                   QStringList{QStringLiteral("there")});
       }},
      {"title",
       [](QTextDocument& d) {
         // The title goes through RTF apart from the body text, so it needs its own test of a
         // letter beyond ASCII.
         d.setMetaInformation(QTextDocument::DocumentTitle, QString::fromUtf8("T\xC3\xADtulo"));
         QTextCursor(&d).insertText(QStringLiteral("x"));
       },
       [](const QTextDocument& d) {
         EXPECT_EQ(d.metaInformation(QTextDocument::DocumentTitle), QString::fromUtf8("T\xC3\xADtulo"));
       }},
  };
  for (const TCase& t : cases) {
    // Failures are reported at lines inside the lambdas and helpers; the trace adds which case was
    // running.
    SCOPED_TRACE(t.Name);
    QTextDocument in;
    t.Make(in);
    QTextDocument out;
    RoundTrip(in, out);
    t.Check(out);
    // Once more through RTF: what was read is written the same way.
    QTextDocument again;
    // The second pass starts from what was read, not from the handmade document, so a format that
    // the reader stores in a form the writer does not handle shows up here.
    RoundTrip(out, again);
    t.Check(again);
    // No paragraph comes or goes on the way (around tables, at the end).
    EXPECT_EQ(again.blockCount(), out.blockCount());
    // The baseline is the first result, not the source: a paragraph gained on every pass would
    // make these two differ.
    EXPECT_EQ(again.toPlainText(), out.toPlainText());
  }
}

TEST(qvRtf, HandWrittenParagraphsLoadWithTheirFormats) {
  QTextDocument d;
  qvRtf::ReadRtf(Fixture("paragraphs.rtf"), d);
  EXPECT_EQ(d.metaInformation(QTextDocument::DocumentTitle), QStringLiteral("Formats by hand"));
  const TFound head = Find(d, QStringLiteral("Heading one"));
  ASSERT_TRUE(head.Found);
  EXPECT_EQ(head.Block.blockFormat().headingLevel(), 1);
  EXPECT_EQ(head.Block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(head.Block.blockFormat().topMargin(), 16);
  EXPECT_EQ(head.Format.fontFamilies().toStringList().value(0), QStringLiteral("Arial"));
  EXPECT_EQ(head.Format.fontPointSize(), 16);
  EXPECT_EQ(head.Format.fontWeight(), QFont::Bold);

  // This fragment is only the start of a mixed paragraph. Its format gives the plain run's font,
  // while its block gives the paragraph format and the full text used further down.
  const TFound plain = Find(d, QStringLiteral("Plain, "));
  ASSERT_TRUE(plain.Found);
  const QTextBlockFormat pf = plain.Block.blockFormat();
  EXPECT_EQ(pf.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
  EXPECT_EQ(pf.leftMargin(), 48);
  EXPECT_EQ(pf.rightMargin(), 24);
  // A hanging indent: the first line starts at 48 - 24 = 24, the others at 48.
  EXPECT_EQ(pf.textIndent(), -24);
  EXPECT_EQ(pf.lineHeight(), 150);
  EXPECT_EQ(plain.Format.fontFamilies().toStringList().value(0), QStringLiteral("Times New Roman"));
  EXPECT_EQ(Find(d, QStringLiteral("bold")).Format.fontWeight(), QFont::Bold);
  EXPECT_TRUE(Find(d, QStringLiteral("italic")).Format.fontItalic());
  EXPECT_TRUE(Find(d, QStringLiteral("underlined")).Format.fontUnderline());
  EXPECT_TRUE(Find(d, QStringLiteral("struck")).Format.fontStrikeOut());
  EXPECT_EQ(Find(d, QStringLiteral("red")).Format.foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(Find(d, QStringLiteral("marked")).Format.background().color(), QColor(255, 255, 0));
  // Find returns the first fragment with a "2" in it, so the fixture must not have that digit in
  // earlier text.
  EXPECT_EQ(Find(d, QStringLiteral("2")).Format.verticalAlignment(), QTextCharFormat::AlignSuperScript);
  // Text in the document's code page, in a font's own code page and as \u with its fallback.
  const QString text = plain.Block.text();
  EXPECT_TRUE(text.contains(QString::fromUtf8("caf\xC3\xA9 na\xC3\xAFve"))) << qPrintable(text);
  EXPECT_TRUE(text.contains(QString::fromUtf8("\xD0\x94\xD0\xB0"))) << qPrintable(text);
  // The match runs on from the euro sign to " end.", so a fallback character read as text in
  // between would break it.
  EXPECT_TRUE(text.contains(QString::fromUtf8("\xE2\x82\xAC end."))) << qPrintable(text);

  const qvRichView::TParaBorder box =
      qvRichView::ParaBorderOf(Find(d, QStringLiteral("Boxed")).Block.blockFormat());
  EXPECT_EQ(box.Sides, qvRichView::bsTop | qvRichView::bsBottom);
  EXPECT_EQ(box.Width, 2);
  EXPECT_EQ(box.Padding, 4);
  EXPECT_EQ(box.Color, QColor(0, 0, 255));

  const TFound link = Find(d, QStringLiteral("a link"));
  EXPECT_EQ(link.Format.anchorHref(), QStringLiteral("https://example.org/a?b=1"));
  EXPECT_TRUE(link.Block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
  EXPECT_EQ(Find(d, QStringLiteral("here")).Format.anchorNames(), QStringList{QStringLiteral("mark")});
  EXPECT_TRUE(link.Block.text().contains(QChar::LineSeparator));
  // Notes, headers and unknown destinations leave nothing.
  const QString all = d.toPlainText();
  // The comparison is case-sensitive and covers the whole document, so the visible text of the
  // fixture must itself stay free of these three words.
  EXPECT_FALSE(all.contains(QStringLiteral("note")));
  EXPECT_FALSE(all.contains(QStringLiteral("header")));
  EXPECT_FALSE(all.contains(QStringLiteral("skipped")));
  EXPECT_EQ(d.lastBlock().text(), QStringLiteral("Last"));
}

TEST(qvRtf, HandWrittenListsLoadAsLists) {
  QTextDocument d;
  qvRtf::ReadRtf(Fixture("lists.rtf"), d);
  struct TItem {
    const char* Text;
    QTextListFormat::Style Style;
    // The nesting level, with 1 as the outermost.
    int Indent;
  };
  const TItem items[] = {
      {"First bullet", QTextListFormat::ListDisc, 1},   {"Second bullet", QTextListFormat::ListDisc, 1},
      {"Inner bullet", QTextListFormat::ListCircle, 2}, {"One", QTextListFormat::ListDecimal, 1},
      {"Two", QTextListFormat::ListDecimal, 1},         {"Two a", QTextListFormat::ListLowerAlpha, 2},
      {"Old bullet", QTextListFormat::ListDisc, 1},     {"Old number", QTextListFormat::ListDecimal, 1}};
  for (const TItem& i : items) {
    SCOPED_TRACE(i.Text);
    QTextBlock b;
    // The whole block text is compared because Find matches parts: "Two" is also contained in "Two
    // a".
    for (QTextBlock x = d.begin(); x.isValid(); x = x.next())
      if (x.text() == QLatin1String(i.Text)) b = x;
    ASSERT_TRUE(b.isValid());
    ASSERT_NE(b.textList(), nullptr);
    EXPECT_EQ(b.textList()->format().style(), i.Style);
    EXPECT_EQ(b.textList()->format().indent(), i.Indent);
  }
  // The marker text beside the list is not read as text.
  EXPECT_EQ(d.findBlockByNumber(0).text(), QStringLiteral("First bullet"));
  // itemNumber counts from 0, so 1 means the second item after "One". Find gets the right block
  // here because "Two" comes before "Two a".
  EXPECT_EQ(Find(d, QStringLiteral("Two")).Block.textList()->itemNumber(Find(d, QStringLiteral("Two")).Block),
            1);
  EXPECT_EQ(Find(d, QStringLiteral("Between")).Block.textList(), nullptr);
}

TEST(qvRtf, HandWrittenTableLoadsWithBordersAndMerges) {
  QTextDocument d;
  qvRtf::ReadRtf(Fixture("table.rtf"), d);
  // Blocks in cells count as blocks of the document, so these two lines also show that the texts
  // around the table stayed outside it and no empty paragraph was added at either end.
  EXPECT_EQ(d.firstBlock().text(), QStringLiteral("Before the table"));
  EXPECT_EQ(d.lastBlock().text(), QStringLiteral("After the table"));
  QTextTable* t = FirstTable(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows(), 3);
  EXPECT_EQ(t->columns(), 3);
  const QTextTableCellFormat a1 = t->cellAt(0, 0).format().toTableCellFormat();
  EXPECT_EQ(a1.topBorder(), 1);
  EXPECT_EQ(a1.bottomBorder(), 3);
  EXPECT_EQ(a1.bottomBorderStyle(), QTextFrameFormat::BorderStyle_Double);
  EXPECT_EQ(a1.bottomBorderBrush().color(), QColor(255, 0, 0));
  EXPECT_EQ(a1.background().color(), QColor(204, 204, 255));
  EXPECT_EQ(t->cellAt(0, 1).columnSpan(), 2);
  EXPECT_EQ(t->cellAt(0, 1).firstCursorPosition().block().text(), QStringLiteral("B1 and C1"));
  // The merged cell holds two paragraphs: its first and last cursor positions lie in different
  // blocks.
  EXPECT_EQ(t->cellAt(0, 1).lastCursorPosition().block().text(), QStringLiteral("second line"));
  EXPECT_EQ(t->cellAt(1, 0).rowSpan(), 2);
  EXPECT_EQ(t->cellAt(1, 0).firstCursorPosition().block().text(), QStringLiteral("A2 and A3"));
  EXPECT_EQ(t->cellAt(1, 1).format().toTableCellFormat().verticalAlignment(), QTextCharFormat::AlignMiddle);
  // Vertical alignment belongs to the cell, horizontal alignment to the paragraph in it, so the
  // two are read from different formats.
  EXPECT_EQ(t->cellAt(1, 1).firstCursorPosition().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(t->cellAt(2, 2).firstCursorPosition().block().text(), QStringLiteral("C3"));
}

TEST(qvRtf, HandWrittenPictureLoadsAndMetafilesAreLeftOut) {
  QTextDocument d;
  qvRtf::ReadRtf(Fixture("picture.rtf"), d);
  std::vector<QTextImageFormat> pics;
  for (auto it = d.begin().begin(); !it.atEnd(); ++it)
    if (it.fragment().charFormat().isImageFormat())
      pics.push_back(it.fragment().charFormat().toImageFormat());
  ASSERT_EQ(pics.size(), 1U);
  EXPECT_EQ(pics[0].width(), 40);
  EXPECT_EQ(pics[0].height(), 20);
  const QImage image = d.resource(QTextDocument::ImageResource, QUrl(pics[0].name())).value<QImage>();
  // The picture has 2 by 2 pixels but is shown at 40 by 20, so pixel size and display size must be
  // read separately.
  ASSERT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));
  // A picture takes one replacement character in the text. Removing it leaves the double space
  // where the square stood. The metafile must leave no character behind, which gives the lone
  // space before the full stop.
  EXPECT_EQ(d.toPlainText().remove(QChar::ObjectReplacementCharacter),
            QStringLiteral("Red square:  and a metafile alone ."));
}

TEST(qvRtf, BytesThatAreNotRtfAreRefused) {
  // Nothing at all, no RTF, a near miss of the opening word, and a true RTF opening that does not
  // stand at the start.
  for (const QByteArray& bytes : {QByteArray(), QByteArray("plain text"), QByteArray("{\\rtx1 no}"),
                                  QByteArray("<html>{\\rtf1</html>")}) {
    QTextDocument d;
    // Old content shows that a refused read still empties the target: the caller gets the
    // exception and a blank document, never the previous text.
    QTextCursor(&d).insertText(QStringLiteral("old"));
    EXPECT_FALSE(qvRtf::LooksLikeRtf(bytes));
    EXPECT_THROW(qvRtf::ReadRtf(bytes, d), ERtfFormatError) << bytes.constData();
    EXPECT_TRUE(d.isEmpty());
  }
  // A UTF-8 byte order mark and white space are the exceptions: they may stand before the opening
  // group.
  EXPECT_TRUE(qvRtf::LooksLikeRtf(QByteArray("\xEF\xBB\xBF \r\n{\\rtf1}")));
}

TEST(qvRtf, HostileRtfEndsSafely) {
  // The inputs all open as RTF, so they are accepted and must give a result without an exception,
  // however broken the rest is.
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    QString Text;  // what the document holds afterwards
  };
  // An oversized \bin takes the rest of the input, so "b" is lost, while a negative one takes
  // nothing. A bad hex escape loses only its mark and keeps "zz"; a cut-off one leaves nothing.
  // The number -10240 is 65536 - 10240 = 0xD800, half a surrogate pair, and becomes U+FFFD, as
  // does the value out of range; the "?" after each is skipped as its fallback.
  const TCase cases[] = {
      {"groups deeper than any document",
       "{\\rtf1 kept" + QByteArray(100000, '{') + "lost" + QByteArray(100000, '}') + "}",
       QStringLiteral("kept")},
      {"a \\bin longer than the input", "{\\rtf1 a{\\pict\\pngblip\\bin2147483647 xyz}b}",
       QStringLiteral("a")},
      {"a negative \\bin", "{\\rtf1 a\\bin-5 b}", QStringLiteral("ab")},
      {"bad and cut-off hex escapes", "{\\rtf1 a\\'zzb\\'4", QStringLiteral("azzb")},
      {"bad hex in a picture", "{\\rtf1 x{\\pict\\pngblip zz99qq}y}", QStringLiteral("xy")},
      {"\\u out of range and lone surrogates", "{\\rtf1 \\u99999999?\\u-10240?z}",
       QStringLiteral("\uFFFD\uFFFDz")},
      {"huge numbers and long words",
       "{\\rtf1\\fs99999999999999\\li-99999999999 \\" + QByteArray(300, 'a') + " t}", QStringLiteral("t")},
      {"an unclosed document", "{\\rtf1 open {\\b group", QStringLiteral("open group")},
      {"cells without rows and rows without cells", "{\\rtf1\\cellx100\\cellx200\\row\\intbl a\\cell b}",
       QStringLiteral("a\nb")},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    QTextDocument d;
    ASSERT_NO_THROW(qvRtf::ReadRtf(t.Bytes, d));
    QString text = d.toPlainText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    // Trimming ignores empty paragraphs at the ends, such as those around a table; breaks inside
    // the text still count.
    EXPECT_EQ(text.trimmed(), t.Text);
    // Whatever was read is written and read again.
    QTextDocument again;
    // Only the absence of an exception is checked here; the second document's content is not
    // compared.
    ASSERT_NO_THROW(qvRtf::ReadRtf(qvRtf::WriteRtf(d), again));
  }
}
