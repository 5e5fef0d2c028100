// The RTF writer: a first walk collects the fonts, colours and lists the document uses,
// a second writes the header tables and the content.
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/qvRichView.h"
#include "ui/qvRtf.h"

namespace qvRtf {

namespace {

// 1440 twips to the inch over 96 pixels to the inch.
constexpr double TwipsPerPx = 15.0;
// The text width a table is spread over when its columns have no width of their own:
// an A4 page less two 2 cm margins.
constexpr int PageTextTwips = 9638;

// Pixels to whole twips, halves rounded away from zero: 10 px gives 150. The clamp comes before
// the multiplication, so the result stays within 15 million either way and fits an int however
// large the margin or width was.
int Twips(double APx) { return int(std::lround(std::clamp(APx, -1e6, 1e6) * TwipsPerPx)); }

// ASCII text of RTF: the three special characters escaped, the rest of ASCII as it is,
// everything else as \u with "?" for readers that know no Unicode.
void Escape(QByteArray& AOut, const QString& AText) {
  for (const QChar c : AText) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'\\':
        AOut += "\\\\";
        continue;
      case u'{':
        AOut += "\\{";
        continue;
      case u'}':
        AOut += "\\}";
        continue;
      case u'\t':
        AOut += "\\tab ";
        continue;
      case 0x2028:
        AOut += "\\line ";
        continue;
      case 0x00A0:
        AOut += "\\~";
        continue;
      case 0x00AD:
        AOut += "\\-";
        continue;
      case 0x2011:
        AOut += "\\_";
        continue;
      case 0xFFFC:
        continue;  // an object's place: written as the object
      default:
        break;
    }
    // The tab has been handled above; the remaining control characters have no text form and are
    // dropped.
    if (u < 0x20) continue;
    if (u < 0x80) {
      AOut += char(u);
    } else {
      AOut += "\\u" + QByteArray::number(int(std::int16_t(u))) + '?';
    }
  }
}

// Used for paragraph and cell borders alike. Solid and any style without a case here come out as a
// single line.
QByteArray BorderStyleWord(int AStyle) {
  switch (AStyle) {
    case QTextFrameFormat::BorderStyle_Dotted:
      return "\\brdrdot";
    case QTextFrameFormat::BorderStyle_Dashed:
      return "\\brdrdash";
    case QTextFrameFormat::BorderStyle_DotDash:
      return "\\brdrdashd";
    case QTextFrameFormat::BorderStyle_DotDotDash:
      return "\\brdrdashdd";
    case QTextFrameFormat::BorderStyle_Double:
      return "\\brdrdb";
    case QTextFrameFormat::BorderStyle_Groove:
      return "\\brdrengrave";
    case QTextFrameFormat::BorderStyle_Ridge:
      return "\\brdremboss";
    case QTextFrameFormat::BorderStyle_Inset:
      return "\\brdrinset";
    case QTextFrameFormat::BorderStyle_Outset:
      return "\\brdroutset";
    case QTextFrameFormat::BorderStyle_None:
      return "\\brdrnone";
    default:
      return "\\brdrs";
  }
}

// The number format code of a list level. The value 23 also serves as the test for "this list has
// bullets" in WriteHeader and WriteParaProps, so a new numbered style needs its case here to be
// numbered at all.
int LevelNfc(int AStyle) {
  switch (AStyle) {
    case QTextListFormat::ListDecimal:
      return 0;
    case QTextListFormat::ListUpperRoman:
      return 1;
    case QTextListFormat::ListLowerRoman:
      return 2;
    case QTextListFormat::ListUpperAlpha:
      return 3;
    case QTextListFormat::ListLowerAlpha:
      return 4;
    default:
      return 23;  // a bullet
  }
}

QByteArray BulletOf(int AStyle) {
  switch (AStyle) {
    case QTextListFormat::ListCircle:
      return "\\u9702 o";
    case QTextListFormat::ListSquare:
      return "\\u9642 -";
    default:
      return "\\u8226 *";
  }
}

// One writer makes one RTF text. Collect has to run before any content is written, since fonts and
// lists get their numbers only there; colours may still join during the content, which is why the
// header is produced last. All the Write methods except Write itself append to FOut, so the order
// of the calls is the order of the output.
class TRtfWriter {
 public:
  explicit TRtfWriter(const QTextDocument& ADoc) : FDoc(ADoc) {}
  QByteArray Write();

 private:
  void Collect();
  void CollectFormat(const QTextCharFormat& AFormat);
  int FontIndex(const QTextCharFormat& AFormat) const;
  int Color(const QColor& AColor);
  // A brush that paints nothing maps to 0, and the callers that write a colour word take 0 as
  // "leave the word out".
  int ColorOf(const QBrush& ABrush) { return ABrush.style() == Qt::NoBrush ? 0 : Color(ABrush.color()); }
  void WriteHeader();
  void WriteFrame(const QTextFrame* AFrame, bool AInCell);
  void WriteCellContent(const QTextTableCell& ACell);
  void WriteTable(const QTextTable* ATable);
  void WriteParaProps(const QTextBlock& ABlock, bool AInCell);
  void WriteBlock(const QTextBlock& ABlock, bool AInCell, const char* AEnd);
  void WriteCharProps(const QTextCharFormat& AFormat);
  void WritePicture(const QTextImageFormat& AFormat);
  void WriteBorder(const char* ASide, int AStyle, double AWidth, const QColor& AColor, double ASpace);

  // Held by reference, as the lists below are held by pointer: the document has to stay alive and
  // unchanged while the writer works.
  const QTextDocument& FDoc;
  QByteArray FOut;
  // The position in this list is the \f number; FFontIndex finds it by family.
  QStringList FFonts;
  QHash<QString, int> FFontIndex;
  // The colour at position i has the number i + 1 in the RTF, because entry 0 of the table is the
  // automatic colour.
  QList<QRgb> FColors;
  QHash<QRgb, int> FColorIndex;
  // In order of first appearance. FListIndex holds the position plus one, the number used for
  // \listid and \ls.
  QList<const QTextList*> FLists;
  QHash<const QTextList*, int> FListIndex;
  QString FDefFamily;
};

// Returns the table number of a colour and adds the colour if it is new, so a call may change the
// table even when its result is dropped. An invalid colour gives 0.
int TRtfWriter::Color(const QColor& AColor) {
  if (!AColor.isValid()) return 0;
  // Opacity is left out of the key: a half transparent red and a solid one share an entry.
  const QRgb rgb = AColor.rgb() | 0xFF000000u;
  const auto it = FColorIndex.constFind(rgb);
  if (it != FColorIndex.cend()) return *it;
  FColors << rgb;
  // Taken after the append, so the first colour gets 1.
  const int index = int(FColors.size());  // 0 is the automatic colour
  FColorIndex.insert(rgb, index);
  return index;
}

// Registers the first family of the format, or the default one if it names none. FontIndex must
// choose the family in the same way, or its lookup would miss and fall back to font 0.
void TRtfWriter::CollectFormat(const QTextCharFormat& AFormat) {
  const QStringList families = AFormat.fontFamilies().toStringList();
  const QString family = families.isEmpty() ? FDefFamily : families.first();
  if (!FFontIndex.contains(family)) {
    FFontIndex.insert(family, int(FFonts.size()));
    FFonts << family;
  }
  // Called for the entry they make in the table; the numbers are asked for again when the text is
  // written.
  ColorOf(AFormat.foreground());
  ColorOf(AFormat.background());
}

int TRtfWriter::FontIndex(const QTextCharFormat& AFormat) const {
  const QStringList families = AFormat.fontFamilies().toStringList();
  return FFontIndex.value(families.isEmpty() ? FDefFamily : families.first(), 0);
}

void TRtfWriter::Collect() {
  FDefFamily = FDoc.defaultFont().family();
  // The default font takes number 0, the one \deff0 in the header refers to and FontIndex falls
  // back on.
  FFonts << FDefFamily;
  FFontIndex.insert(FDefFamily, 0);
  // Walking by blocks passes through the whole document, paragraphs inside tables and frames
  // included, so the frame walk further down need not look at text.
  for (QTextBlock b = FDoc.begin(); b.isValid(); b = b.next()) {
    CollectFormat(b.charFormat());
    ColorOf(b.blockFormat().background());
    const qvRichView::TParaBorder border = qvRichView::ParaBorderOf(b.blockFormat());
    if (border.Sides != 0) Color(border.Color);
    for (auto it = b.begin(); !it.atEnd(); ++it) CollectFormat(it.fragment().charFormat());
    // The paragraphs of a list share one QTextList object, so the pointer identifies the list and
    // only its first paragraph registers it.
    if (const QTextList* list = b.textList(); list && !FListIndex.contains(list)) {
      FListIndex.insert(list, int(FLists.size()) + 1);
      FLists << list;
    }
  }
  // Tables: cell backgrounds and borders.
  std::function<void(const QTextFrame*)> frames = [&](const QTextFrame* AFrame) {
    // A table is itself a frame. After its cells have been looked at, its child frames are walked
    // like those of any other frame, which finds tables within tables.
    if (auto* table = qobject_cast<const QTextTable*>(AFrame)) {
      Color(table->format().borderBrush().color());
      for (int r = 0; r < table->rows(); ++r)
        for (int c = 0; c < table->columns(); ++c) {
          // For a position covered by a span cellAt returns the spanning cell, so such a cell is
          // visited more than once; the colour lookup makes that harmless.
          const QTextTableCellFormat f = table->cellAt(r, c).format().toTableCellFormat();
          ColorOf(f.background());
          for (const QBrush& brush :
               {f.topBorderBrush(), f.bottomBorderBrush(), f.leftBorderBrush(), f.rightBorderBrush()})
            ColorOf(brush);
        }
    }
    for (const QTextFrame* child : AFrame->childFrames()) frames(child);
  };
  frames(FDoc.rootFrame());
}

// Relies on the tables being complete: a colour first met after this call would have a number in
// the text but no entry here. The opening brace of the document stays open and Write closes it.
void TRtfWriter::WriteHeader() {
  FOut += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
  for (int i = 0; i < FFonts.size(); ++i) {
    FOut += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ";
    Escape(FOut, FFonts.at(i));
    FOut += ";}";
  }
  // The lone semicolon is the empty entry 0, the automatic colour; the collected ones follow from
  // 1.
  FOut += "}\n{\\colortbl;";
  for (const QRgb c : FColors)
    FOut += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
            QByteArray::number(qBlue(c)) + ';';
  FOut += "}\n";
  if (!FLists.isEmpty()) {
    // Each list of the document gets a list of nine levels of its one style, so that
    // its indent can stand for any level.
    FOut += "{\\*\\listtable";
    for (int i = 0; i < FLists.size(); ++i) {
      const int style = FLists.at(i)->format().style();
      const int nfc = LevelNfc(style);
      FOut += "\n{\\list\\listtemplateid" + QByteArray::number(i + 1);
      // The level texts differ by their placeholder. For numbers, \'02 is the length, \'00 stands
      // for the number of level 0 and the full stop follows it; \levelnumbers\'01 says that the
      // placeholder is the first character. Level 2 thus has \'02\'02. and shows its own number
      // alone.
      for (int level = 0; level < 9; ++level) {
        FOut += "{\\listlevel\\levelnfc" + QByteArray::number(nfc) + "\\levelnfcn" + QByteArray::number(nfc) +
                "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1";
        if (nfc == 23)
          FOut += "{\\leveltext\\'01" + BulletOf(style) + ";}{\\levelnumbers;}";
        else
          FOut += "{\\leveltext\\'02\\'0" + QByteArray::number(level) + ".;}{\\levelnumbers\\'01;}";
        // The indents run from 360 twips at level 0 to 3240 at level 8, by the same formula as in
        // WriteParaProps; change the two together.
        FOut += "\\fi-360\\li" + QByteArray::number(360 * (level + 1)) + "}";
      }
      FOut += "\\listid" + QByteArray::number(i + 1) + "}";
    }
    FOut += "}\n{\\*\\listoverridetable";
    // Paragraphs refer to a list through its override, not directly. Both get the same number
    // here, so the value in FListIndex serves as \ls as it is.
    for (int i = 0; i < FLists.size(); ++i)
      FOut += "{\\listoverride\\listid" + QByteArray::number(i + 1) + "\\listoverridecount0\\ls" +
              QByteArray::number(i + 1) + "}";
    FOut += "}\n";
  }
  const QString title = FDoc.metaInformation(QTextDocument::DocumentTitle);
  if (!title.isEmpty()) {
    FOut += "{\\info{\\title ";
    Escape(FOut, title);
    FOut += "}}\n";
  }
  // A font whose size was set in pixels reports a point size of -1; 12 points stand in for it, as
  // in WriteCharProps.
  const double size = FDoc.defaultFont().pointSizeF() > 0 ? FDoc.defaultFont().pointSizeF() : 12;
  // \fs counts half points: 10.5 points give \fs21.
  FOut += "\\fs" + QByteArray::number(int(std::lround(size * 2))) + '\n';
}

// ASide is the control word that chooses the side, of a paragraph or of a cell; the words after it
// describe that side until the next such word, so it must come first.
void TRtfWriter::WriteBorder(const char* ASide, int AStyle, double AWidth, const QColor& AColor,
                             double ASpace) {
  FOut += ASide;
  FOut += BorderStyleWord(AStyle);
  // A very thin line is kept at one twip: 0.02 px would round to 0.
  FOut += "\\brdrw" + QByteArray::number(std::max(1, Twips(AWidth)));
  if (const int c = Color(AColor)) FOut += "\\brdrcf" + QByteArray::number(c);
  if (ASpace > 0) FOut += "\\brsp" + QByteArray::number(Twips(ASpace));
}

// Writes the paragraph's settings and, for a list item, its marker. \pard goes first because it
// resets what the previous paragraph set; for the same reason \intbl has to be repeated in each
// paragraph of a cell.
void TRtfWriter::WriteParaProps(const QTextBlock& ABlock, bool AInCell) {
  const QTextBlockFormat f = ABlock.blockFormat();
  FOut += "\\pard";
  if (AInCell) FOut += "\\intbl";
  // Left aligned text gets no word, as \pard has already set that.
  const Qt::Alignment h = f.alignment() & Qt::AlignHorizontal_Mask;
  if (h & Qt::AlignHCenter)
    FOut += "\\qc";
  else if (h & Qt::AlignRight)
    FOut += "\\qr";
  else if (h & Qt::AlignJustify)
    FOut += "\\qj";
  const QTextList* list = ABlock.textList();
  if (list) {
    // Qt counts list indents from 1 and RTF levels from 0: indent 3 gives level 2 and \li1080. An
    // indent of 0 is raised to the first level and anything beyond 9 stays at the ninth. The
    // paragraph's own left margin, indent and first line indent are not written for list items.
    const int level = std::clamp(list->format().indent() - 1, 0, 8);
    FOut += "\\ls" + QByteArray::number(FListIndex.value(list)) + "\\ilvl" + QByteArray::number(level) +
            "\\fi-360\\li" + QByteArray::number(360 * (level + 1));
  } else {
    // Block indents count in steps of the document's indent width: one step of 40 px on top of a
    // 10 px margin gives \li750.
    if (f.leftMargin() != 0 || f.indent() != 0)
      FOut += "\\li" + QByteArray::number(Twips(f.leftMargin() + f.indent() * FDoc.indentWidth()));
    if (f.textIndent() != 0) FOut += "\\fi" + QByteArray::number(Twips(f.textIndent()));
  }
  if (f.rightMargin() != 0) FOut += "\\ri" + QByteArray::number(Twips(f.rightMargin()));
  if (f.topMargin() != 0) FOut += "\\sb" + QByteArray::number(Twips(f.topMargin()));
  if (f.bottomMargin() != 0) FOut += "\\sa" + QByteArray::number(Twips(f.bottomMargin()));
  switch (f.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
      // 240 stands for a single line when \slmult1 follows: 150 percent gives \sl360.
      FOut += "\\sl" + QByteArray::number(int(std::lround(f.lineHeight() * 240 / 100))) + "\\slmult1";
      break;
    case QTextBlockFormat::FixedHeight:
      // The sign carries the meaning: a negative value is an exact height, a positive one, as in
      // the next case, the least height. A fixed 20 px gives \sl-300.
      FOut += "\\sl-" + QByteArray::number(Twips(f.lineHeight()));
      break;
    case QTextBlockFormat::MinimumHeight:
      FOut += "\\sl" + QByteArray::number(Twips(f.lineHeight()));
      break;
    default:
      break;
  }
  if (f.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) FOut += "\\pagebb";
  if (f.nonBreakableLines()) FOut += "\\keep";
  // Outline levels start at 0: heading 1 gives 0, and heading 6 or deeper gives 5.
  if (f.headingLevel() > 0) FOut += "\\outlinelevel" + QByteArray::number(std::min(f.headingLevel(), 6) - 1);
  if (const int bg = ColorOf(f.background())) FOut += "\\cbpat" + QByteArray::number(bg);
  // A horizontal rule is a property of its paragraph in Qt and becomes a grey line under it. It
  // takes precedence over the paragraph's own borders, which are then not written.
  if (f.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
    WriteBorder("\\brdrb", QTextFrameFormat::BorderStyle_Solid, 1, QColor(Qt::gray), 1);
  } else if (const qvRichView::TParaBorder b = qvRichView::ParaBorderOf(f); b.Sides != 0) {
    const std::pair<int, const char*> sides[] = {{qvRichView::bsTop, "\\brdrt"},
                                                 {qvRichView::bsLeft, "\\brdrl"},
                                                 {qvRichView::bsBottom, "\\brdrb"},
                                                 {qvRichView::bsRight, "\\brdrr"}};
    for (const auto& [side, word] : sides)
      if (b.Sides & side) WriteBorder(word, b.Style, b.Width, b.Color, b.Padding);
  }
  // Ends the last control word, so that text following it cannot be read as part of it.
  FOut += ' ';
  if (list) {
    // The marker as text, for readers without list tables.
    FOut += "{\\listtext\\pard\\plain ";
    const int style = list->format().style();
    if (LevelNfc(style) == 23) {
      FOut += BulletOf(style);
    } else {
      // itemText gives the number as Qt shows it for this item, with its prefix and suffix.
      Escape(FOut, list->itemText(ABlock));
    }
    FOut += "\\tab}";
  }
}

// Meant to stand at the start of a group: \plain clears the inherited character settings, after
// which just the differences from plain text are written. The closing brace in WriteBlock then
// ends their effect.
void TRtfWriter::WriteCharProps(const QTextCharFormat& AFormat) {
  FOut += "\\plain\\f" + QByteArray::number(FontIndex(AFormat));
  double size = AFormat.fontPointSize();
  if (size <= 0) size = FDoc.defaultFont().pointSizeF();
  if (size <= 0) size = 12;
  FOut += "\\fs" + QByteArray::number(int(std::lround(size * 2)));
  if (AFormat.fontWeight() >= QFont::DemiBold) FOut += "\\b";
  if (AFormat.fontItalic()) FOut += "\\i";
  if (AFormat.fontStrikeOut()) FOut += "\\strike";
  switch (AFormat.underlineStyle()) {
    case QTextCharFormat::SingleUnderline:
      FOut += "\\ul";
      break;
    case QTextCharFormat::DashUnderline:
      FOut += "\\uldash";
      break;
    case QTextCharFormat::DotLine:
      FOut += "\\uld";
      break;
    case QTextCharFormat::DashDotLine:
      FOut += "\\uldashd";
      break;
    case QTextCharFormat::DashDotDotLine:
      FOut += "\\uldashdd";
      break;
    case QTextCharFormat::WaveUnderline:
      FOut += "\\ulwave";
      break;
    default:
      break;
  }
  if (const int fg = ColorOf(AFormat.foreground())) FOut += "\\cf" + QByteArray::number(fg);
  // Readers differ in which of the two words they follow for a text background, so both are given.
  if (const int bg = ColorOf(AFormat.background()))
    FOut += "\\chcbpat" + QByteArray::number(bg) + "\\cb" + QByteArray::number(bg);
  if (AFormat.verticalAlignment() == QTextCharFormat::AlignSuperScript) FOut += "\\super";
  if (AFormat.verticalAlignment() == QTextCharFormat::AlignSubScript) FOut += "\\sub";
  if (AFormat.fontCapitalization() == QFont::AllUppercase) FOut += "\\caps";
  if (AFormat.fontCapitalization() == QFont::SmallCaps) FOut += "\\scaps";
  // Percentage spacing is not written. A negative distance draws the letters together: -1 px gives
  // \expndtw-15.
  if (AFormat.fontLetterSpacingType() == QFont::AbsoluteSpacing && AFormat.fontLetterSpacing() != 0)
    FOut += "\\expndtw" + QByteArray::number(Twips(AFormat.fontLetterSpacing()));
  // Without this space a text starting with a digit would run into the number before it: \fs24 and
  // "5" would read as \fs245.
  FOut += ' ';
}

// Writes the picture as hexadecimal data in a group of its own. The document may hold it as
// encoded bytes or as an image; JPEG and PNG bytes are passed on unchanged, the rest is encoded as
// PNG.
void TRtfWriter::WritePicture(const QTextImageFormat& AFormat) {
  const QVariant res = FDoc.resource(QTextDocument::ImageResource, QUrl(AFormat.name()));
  QByteArray bytes;
  QByteArray kind;
  QImage image;
  if (res.typeId() == QMetaType::QByteArray) {
    // Held encoded: a JPEG goes out as it is.
    bytes = res.toByteArray();
    QBuffer buf(&bytes);
    QImageReader reader(&buf);
    // Asked before reading, while the format can still be told from the data.
    kind = reader.format().toLower();
    image = reader.read();
    // The image is already decoded here; empty bytes send it to the PNG encoding below.
    if (kind != "jpeg" && kind != "jpg" && kind != "png") bytes.clear();
  } else if (res.canConvert<QImage>()) {
    image = res.value<QImage>();
  }
  if (image.isNull()) return;  // a picture the document does not hold
  if (bytes.isEmpty()) {
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!image.save(&buf, "PNG")) return;
    kind = "png";
  }
  // A size in the format wins over that of the image. The two are settled separately, so with a
  // width alone the height stays that of the image.
  const double w = AFormat.width() > 0 ? AFormat.width() : image.width();
  const double h = AFormat.height() > 0 ? AFormat.height() : image.height();
  FOut += "{\\pict";
  FOut += kind == "png" ? "\\pngblip" : "\\jpegblip";
  // The first pair is the size of the bitmap in pixels, the second the size to show it at, in
  // twips.
  FOut += "\\picw" + QByteArray::number(image.width()) + "\\pich" + QByteArray::number(image.height());
  FOut += "\\picwgoal" + QByteArray::number(Twips(w)) + "\\pichgoal" + QByteArray::number(Twips(h)) + '\n';
  const QByteArray hex = bytes.toHex();
  // 64 bytes to a line; line breaks within the hexadecimal data mean nothing to readers.
  for (qsizetype i = 0; i < hex.size(); i += 128) FOut += hex.mid(i, 128) + '\n';
  FOut += '}';
}

// AEnd is what closes the paragraph: \par, \cell, or a plain line break for the document's last
// one. The fragments in between are written in groups, and neighbouring ones with the same link
// target share one field.
void TRtfWriter::WriteBlock(const QTextBlock& ABlock, bool AInCell, const char* AEnd) {
  WriteParaProps(ABlock, AInCell);
  QString openHref;
  bool inLink = false;
  auto closeLink = [&] {
    // Three groups are open within a link: the field, its result and the group inside the result.
    if (inLink) FOut += "}}}";
    inLink = false;
    openHref.clear();
  };
  for (auto it = ABlock.begin(); !it.atEnd(); ++it) {
    const QTextFragment frag = it.fragment();
    const QTextCharFormat f = frag.charFormat();
    const QString href = f.isAnchor() ? f.anchorHref() : QString();
    // Has to come before the bookmarks and the new field, or they would land inside the old link.
    if (href != openHref || (href.isEmpty() && inLink)) closeLink();
    for (const QString& name : f.anchorNames()) {
      FOut += "{\\*\\bkmkstart ";
      Escape(FOut, name);
      FOut += "}{\\*\\bkmkend ";
      Escape(FOut, name);
      FOut += '}';
    }
    if (!href.isEmpty() && !inLink) {
      QString target = href;
      QString anchor;
      // A target within the document becomes a bookmark name: "#top" gives HYPERLINK \l "top". An
      // address with a fragment further on is kept whole as the target.
      if (target.startsWith(u'#')) {
        anchor = target.mid(1);
        target.clear();
      }
      // The target is put between quotes in the field, so a quote of its own would end it early.
      target.replace(u'"', QStringLiteral("%22"));
      anchor.replace(u'"', QStringLiteral("%22"));
      FOut += "{\\field{\\*\\fldinst{HYPERLINK ";
      if (!target.isEmpty()) {
        FOut += '"';
        Escape(FOut, target);
        FOut += "\" ";
      }
      if (!anchor.isEmpty()) {
        // Two backslashes reach the RTF, where they stand for the one of the field's \l switch.
        FOut += "\\\\l \"";
        Escape(FOut, anchor);
        FOut += "\" ";
      }
      FOut += "}}{\\fldrslt{";
      inLink = true;
      openHref = href;
    }
    if (f.isImageFormat()) {
      // Equal pictures side by side may form one fragment, with one object character for each of
      // them.
      for (int i = 0; i < frag.length(); ++i) WritePicture(f.toImageFormat());
      continue;
    }
    FOut += '{';
    WriteCharProps(f);
    Escape(FOut, frag.text());
    FOut += '}';
  }
  closeLink();
  FOut += AEnd;
}

// The paragraphs are gathered first because \cell takes the place of \par after the last, and
// which one is last shows only at the end. A table inside the cell is thereby flattened to its
// paragraphs.
void TRtfWriter::WriteCellContent(const QTextTableCell& ACell) {
  // Every paragraph of the cell, those of tables inside it too; the last ends the cell.
  std::vector<QTextBlock> blocks;
  std::function<void(QTextFrame::iterator)> walk = [&](QTextFrame::iterator AIt) {
    for (; !AIt.atEnd(); ++AIt) {
      if (const QTextFrame* child = AIt.currentFrame()) {
        walk(child->begin());
      } else if (AIt.currentBlock().isValid()) {
        blocks.push_back(AIt.currentBlock());
      }
    }
  };
  walk(ACell.begin());
  // A row needs a \cell for each of its cells, so an empty one still gets its end mark.
  if (blocks.empty()) {
    FOut += "\\pard\\intbl\\cell\n";
    return;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    WriteBlock(blocks[i], true, i + 1 == blocks.size() ? "\\cell\n" : "\\par\n");
}

// Writes row by row: first the definitions of all the cells with their right edges, then their
// contents in the same order, then \row.
void TRtfWriter::WriteTable(const QTextTable* ATable) {
  const QTextTableFormat tf = ATable->format();
  const int cols = ATable->columns();
  // Column edges from the width constraints; the rest shares what is left of the page.
  std::vector<int> widths(std::size_t(cols), 0);
  const QList<QTextLength> lengths = tf.columnWidthConstraints();
  int fixed = 0, loose = 0;
  for (int c = 0; c < cols; ++c) {
    // A column without a constraint counts as one of variable width.
    const QTextLength l = c < lengths.size() ? lengths.at(c) : QTextLength();
    // 0 is kept to mean "no width yet", hence the minimum of 1. A share of 25 percent gives 2409
    // twips.
    if (l.type() == QTextLength::FixedLength)
      widths[std::size_t(c)] = std::max(1, Twips(l.rawValue()));
    else if (l.type() == QTextLength::PercentageLength)
      widths[std::size_t(c)] = std::max(1, int(PageTextTwips * l.rawValue() / 100));
    fixed += widths[std::size_t(c)];
    if (widths[std::size_t(c)] == 0) ++loose;
  }
  // With one column of 200 px, 3000 twips, and two loose ones, each of those gets (9638 - 3000) /
  // 2 = 3319. The minimum of 360 keeps loose columns visible when the fixed ones use up the page;
  // the table is then wider than the text.
  for (int& w : widths)
    if (w == 0) w = std::max(360, (PageTextTwips - fixed) / std::max(loose, 1));
  const double tableBorder = tf.border();
  const QColor tableColor =
      tf.borderBrush().style() == Qt::NoBrush ? QColor(Qt::black) : tf.borderBrush().color();
  const int gap = Twips(std::max<qreal>(tf.cellPadding(), 0));
  for (int r = 0; r < ATable->rows(); ++r) {
    FOut += "\\trowd\\trgaph" + QByteArray::number(gap) + "\\trleft0";
    int right = 0;
    for (int c = 0; c < cols; ++c) {
      // Within a span cellAt returns the spanning cell, whose own row and column are those of its
      // top left corner; a difference from r or c tells that this position is covered.
      const QTextTableCell cell = ATable->cellAt(r, c);
      const bool coveredH = cell.column() != c;
      const bool coveredV = cell.row() != r;
      if (coveredH) {
        FOut += "\\clmrg";
        if (coveredV && cell.column() == c) FOut += "\\clvmrg";
      } else if (coveredV) {
        // The first column of a cell in its lower rows. If the cell is wide as well, the
        // horizontal merge has to begin again in this row: a 2 by 2 cell gives \clvmgf and \clmgf
        // at its corner and \clvmrg with \clmgf below it.
        FOut += "\\clvmrg";
        if (cell.columnSpan() > 1) FOut += "\\clmgf";
      } else {
        if (cell.columnSpan() > 1) FOut += "\\clmgf";
        if (cell.rowSpan() > 1) FOut += "\\clvmgf";
      }
      const QTextTableCellFormat f = cell.format().toTableCellFormat();
      const Qt::Alignment v = f.verticalAlignment() == QTextCharFormat::AlignMiddle   ? Qt::AlignVCenter
                              : f.verticalAlignment() == QTextCharFormat::AlignBottom ? Qt::AlignBottom
                                                                                      : Qt::AlignTop;
      if (v == Qt::AlignVCenter) FOut += "\\clvertalc";
      if (v == Qt::AlignBottom) FOut += "\\clvertalb";
      // The cell's own borders; without any, the table's border on every side.
      const bool own = f.hasProperty(QTextFormat::TableCellTopBorder) ||
                       f.hasProperty(QTextFormat::TableCellBottomBorder) ||
                       f.hasProperty(QTextFormat::TableCellLeftBorder) ||
                       f.hasProperty(QTextFormat::TableCellRightBorder);
      struct TSide {
        const char* Word;
        QTextFormat::Property Width, Brush, Style;
      };
      const TSide sides[] = {
          {"\\clbrdrt", QTextFormat::TableCellTopBorder, QTextFormat::TableCellTopBorderBrush,
           QTextFormat::TableCellTopBorderStyle},
          {"\\clbrdrl", QTextFormat::TableCellLeftBorder, QTextFormat::TableCellLeftBorderBrush,
           QTextFormat::TableCellLeftBorderStyle},
          {"\\clbrdrb", QTextFormat::TableCellBottomBorder, QTextFormat::TableCellBottomBorderBrush,
           QTextFormat::TableCellBottomBorderStyle},
          {"\\clbrdrr", QTextFormat::TableCellRightBorder, QTextFormat::TableCellRightBorderBrush,
           QTextFormat::TableCellRightBorderStyle}};
      for (const TSide& s : sides) {
        if (own) {
          // One border of its own makes the cell decide on all four: a side without a width stays
          // without a line, even if the table has a border.
          const double w = f.doubleProperty(s.Width);
          if (w <= 0) continue;
          const QBrush brush = f.brushProperty(s.Brush);
          const int style =
              f.hasProperty(s.Style) ? f.intProperty(s.Style) : int(QTextFrameFormat::BorderStyle_Solid);
          if (style == QTextFrameFormat::BorderStyle_None) continue;
          WriteBorder(s.Word, style, w, brush.style() == Qt::NoBrush ? QColor(Qt::black) : brush.color(), 0);
        } else if (tableBorder > 0) {
          WriteBorder(s.Word, QTextFrameFormat::BorderStyle_Solid, tableBorder, tableColor, 0);
        }
      }
      if (const int bg = ColorOf(f.background())) FOut += "\\clcbpat" + QByteArray::number(bg);
      right += widths[std::size_t(c)];
      // \cellx is the right edge from the left of the table, not a width, and it ends the cell's
      // definition. Widths of 3000, 3319 and 3319 give 3000, 6319 and 9638.
      FOut += "\\cellx" + QByteArray::number(right);
    }
    FOut += '\n';
    for (int c = 0; c < cols; ++c) {
      const QTextTableCell cell = ATable->cellAt(r, c);
      // A covered position has its own \cellx and so needs its own \cell. Its content was or will
      // be written at the corner of the span, and leaving the mark out would shift the following
      // cells.
      if (cell.row() != r || cell.column() != c) {
        FOut += "\\pard\\intbl\\cell\n";
      } else {
        WriteCellContent(cell);
      }
    }
    FOut += "\\row\n";
  }
}

// Follows the order of the document. Tables go to WriteTable; other frames are entered recursively
// and their paragraphs written in place, without a trace of the frame itself.
void TRtfWriter::WriteFrame(const QTextFrame* AFrame, bool AInCell) {
  // Each paragraph ends with \par but the document's last, which ends the document.
  for (QTextFrame::iterator it = AFrame->begin(); !it.atEnd(); ++it) {
    if (const QTextFrame* child = it.currentFrame()) {
      if (auto* table = qobject_cast<const QTextTable*>(child)) {
        WriteTable(table);
      } else {
        WriteFrame(child, AInCell);
      }
      continue;
    }
    const QTextBlock b = it.currentBlock();
    if (!b.isValid()) continue;
    const bool last = AFrame == FDoc.rootFrame() && b == FDoc.lastBlock();
    WriteBlock(b, AInCell, last ? "\n" : "\\par\n");
  }
}

// The single entry point, to be called once for a writer, as the tables and FOut are not cleared
// before the start.
QByteArray TRtfWriter::Write() {
  Collect();
  QByteArray body;
  std::swap(FOut, body);
  WriteFrame(FDoc.rootFrame(), false);
  // The colours of the content are known only now: the header goes in front.
  std::swap(FOut, body);
  WriteHeader();
  FOut += body;
  FOut += "}\n";
  return FOut;
}

}  // namespace

QByteArray WriteRtf(const QTextDocument& ADoc) { return TRtfWriter(ADoc).Write(); }

}  // namespace qvRtf
