#include "ui/qvRichView.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextCursor>
#include <QPixmap>
#include <QStringConverter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/qvIniFiles.h"
#include "base/qvSysUtils.h"

namespace qvRichView {

namespace {

// Section tags: four ASCII bytes each, as they stand in the file.
constexpr char TagHtml[4] = {'H', 'T', 'M', 'L'};
constexpr char TagPicture[4] = {'P', 'I', 'C', 'T'};
constexpr char TagProps[4] = {'P', 'R', 'O', 'P'};
constexpr char TagEnd[4] = {'E', 'N', 'D', ' '};
constexpr char TagBorders[4] = {'B', 'R', 'D', 'R'};
// A paragraph border record of the BRDR section: block number, sides, style, colour
// (ARGB), width and padding in hundredths.
constexpr qsizetype BorderRecordSize = 24;

constexpr qsizetype HeaderSize = sizeof(RvfMagic) + 4;

// Document property names in the PROP section.
const QString PropTitle = QStringLiteral("Title");
const QString PropDefaultFont = QStringLiteral("DefaultFont");
const QString PropDocumentMargin = QStringLiteral("DocumentMargin");
const QString PropIndentWidth = QStringLiteral("IndentWidth");
const QString PropPageWidth = QStringLiteral("PageWidth");
const QString PropPageHeight = QStringLiteral("PageHeight");

// ---- writing ----

void PutU32(QByteArray& AOut, std::uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AOut.append(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

void PutString(QByteArray& AOut, const QByteArray& AUtf8) {
  PutU32(AOut, static_cast<std::uint32_t>(AUtf8.size()));
  AOut.append(AUtf8);
}

void PutSection(QByteArray& AOut, const char (&ATag)[4], const QByteArray& APayload) {
  // The reader keeps sizes in 32 bits; a body of 4 GiB cannot be a QByteArray anyway.
  qvExc::Verify(APayload.size() <= qsizetype(UINT32_MAX), QStringLiteral("Rich-text section too large"));
  AOut.append(ATag, 4);
  PutU32(AOut, static_cast<std::uint32_t>(APayload.size()));
  AOut.append(APayload);
}

void CollectUrl(const QTextFormat& AFormat, std::set<QString>& ANames) {
  if (AFormat.isImageFormat()) {
    const QString name = AFormat.toImageFormat().name();
    if (!name.isEmpty()) ANames.insert(name);
  }
  const QString bg = AFormat.stringProperty(QTextFormat::BackgroundImageUrl);
  if (!bg.isEmpty()) ANames.insert(bg);
}

void CollectFrameUrls(const QTextFrame* AFrame, std::set<QString>& ANames) {
  CollectUrl(AFrame->frameFormat(), ANames);
  if (auto* table = qobject_cast<const QTextTable*>(AFrame))
    for (int r = 0; r < table->rows(); ++r)
      for (int c = 0; c < table->columns(); ++c) CollectUrl(table->cellAt(r, c).format(), ANames);
  for (const QTextFrame* child : AFrame->childFrames()) CollectFrameUrls(child, ANames);
}

// A document that reads nothing: Qt asks a document for a background picture while it
// parses the HTML, and without an answer reads the name from the disk itself.
class TNoLoadDocument final : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

// Every picture name the document shows: images, and the background pictures of
// blocks, characters, frames, tables and cells. Walked over the content rather than
// taken from allFormats(), which keeps the formats of deleted pictures as well.
std::set<QString> PictureNames(const QTextDocument& ADoc) {
  std::set<QString> names;
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
    CollectUrl(b.blockFormat(), names);
    CollectUrl(b.charFormat(), names);
    for (auto it = b.begin(); !it.atEnd(); ++it) CollectUrl(it.fragment().charFormat(), names);
  }
  CollectFrameUrls(ADoc.rootFrame(), names);
  return names;
}

namespace {

// The picture as stored bytes and their format, or false when there is nothing to store.
bool PictureBytes(const QVariant& AValue, QByteArray& ABytes, QByteArray& AFormat) {
  QImage image;
  switch (AValue.typeId()) {
    case QMetaType::QByteArray: {
      // Encoded already (a JPEG stays a JPEG); kept only when it is a picture we can read.
      ABytes = AValue.toByteArray();
      QBuffer buf(&ABytes);
      buf.open(QIODevice::ReadOnly);
      QImageReader reader(&buf);
      AFormat = reader.format().toUpper();
      return !AFormat.isEmpty() && reader.canRead();
    }
    case QMetaType::QImage:
      image = AValue.value<QImage>();
      break;
    case QMetaType::QPixmap:
      image = AValue.value<QPixmap>().toImage();
      break;
    default:
      return false;
  }
  if (image.isNull()) return false;
  ABytes.clear();
  QBuffer buf(&ABytes);
  buf.open(QIODevice::WriteOnly);
  AFormat = QByteArrayLiteral("PNG");
  return image.save(&buf, "PNG");
}

QByteArray PropsPayload(const QTextDocument& ADoc) {
  QByteArray out;
  auto put = [&out](const QString& AName, const QString& AValue) {
    PutString(out, AName.toUtf8());
    PutString(out, AValue.toUtf8());
  };
  const QString title = ADoc.metaInformation(QTextDocument::DocumentTitle);
  if (!title.isEmpty()) put(PropTitle, title);
  put(PropDefaultFont, ADoc.defaultFont().toString());
  // QString::number never follows the locale, so the values read back anywhere.
  put(PropDocumentMargin, QString::number(ADoc.documentMargin()));
  put(PropIndentWidth, QString::number(ADoc.indentWidth()));
  const QSizeF page = ADoc.pageSize();
  if (page.width() > 0) put(PropPageWidth, QString::number(page.width()));
  if (page.height() > 0) put(PropPageHeight, QString::number(page.height()));
  return out;
}

// The paragraph borders by the number of their block in the document that the HTML
// gives back, after that document's block count. Qt's HTML does not give back every
// document block for block (it adds an empty paragraph after a table that a paragraph
// follows), so the numbers are taken from a document read from the HTML, its blocks
// matched to ADoc's in order by their text; a reader that finds another count leaves
// the borders out rather than put them on the wrong paragraphs. Empty when no paragraph
// has a border.
QByteArray BordersPayload(const QTextDocument& ADoc, const QString& AHtml) {
  std::vector<std::pair<QTextBlock, TParaBorder>> bordered;
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
    const TParaBorder border = ParaBorderOf(b.blockFormat());
    if (border.Sides != 0) bordered.emplace_back(b, border);
  }
  if (bordered.empty()) return {};
  QTextDocument read;  // no layout: nothing is loaded
  read.setHtml(AHtml);
  std::vector<int> numberIn(std::size_t(ADoc.blockCount()), -1);
  QTextBlock a = ADoc.begin();
  QTextBlock r = read.begin();
  while (a.isValid() && r.isValid()) {
    if (a.text() == r.text()) {
      numberIn[std::size_t(a.blockNumber())] = r.blockNumber();
      a = a.next();
      r = r.next();
    } else if (r.text().isEmpty()) {
      r = r.next();  // a paragraph the HTML added
    } else if (a.text().isEmpty()) {
      a = a.next();  // one it left out
    } else {
      numberIn[std::size_t(a.blockNumber())] = r.blockNumber();
      a = a.next();
      r = r.next();
    }
  }
  QByteArray out;
  PutU32(out, std::uint32_t(read.blockCount()));
  for (const auto& [block, border] : bordered) {
    const int number = numberIn[std::size_t(block.blockNumber())];
    if (number < 0) continue;
    PutU32(out, std::uint32_t(number));
    PutU32(out, std::uint32_t(border.Sides));
    PutU32(out, std::uint32_t(border.Style));
    PutU32(out, border.Color.rgba());
    PutU32(out, std::uint32_t(std::lround(border.Width * 100)));
    PutU32(out, std::uint32_t(std::lround(border.Padding * 100)));
  }
  return out;
}

// ---- reading ----

[[noreturn]] void Damaged(const QString& AWhat) {
  throw ERvfFormatError(Format(QStringLiteral("The rich-text body is damaged: %s."), {AWhat}),
                        ERvfFormatError::TReason::Damaged);
}

// Reads from a byte range; every size is checked against what is left before use.
class TReader {
 public:
  explicit TReader(QByteArrayView AData) : FData(AData) {}
  qsizetype Left() const { return FData.size() - FPos; }
  bool AtEnd() const { return Left() == 0; }

  std::uint32_t U32(const char* AWhat) {
    if (Left() < 4) Damaged(Format(QStringLiteral("%s cut short"), {QLatin1String(AWhat)}));
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(FData[FPos + i])) << (8 * i);
    FPos += 4;
    return v;
  }
  QByteArrayView Bytes(std::uint64_t ACount, const char* AWhat) {
    if (ACount > std::uint64_t(Left()))
      Damaged(Format(QStringLiteral("%s runs past the end"), {QLatin1String(AWhat)}));
    const QByteArrayView v = FData.sliced(FPos, qsizetype(ACount));
    FPos += qsizetype(ACount);
    return v;
  }
  QByteArrayView String(const char* AWhat) { return Bytes(U32(AWhat), AWhat); }
  QByteArrayView Rest() { return Bytes(std::uint64_t(Left()), "section"); }

 private:
  QByteArrayView FData;
  qsizetype FPos = 0;
};

struct TPicture {
  QString Name;
  QByteArray Format;
  QByteArrayView Bytes;
};

struct TBorderRecord {
  std::uint32_t Block;
  TParaBorder Border;
};

struct TBody {
  QByteArrayView Html;
  std::uint32_t BorderBlocks = 0;
  std::vector<TBorderRecord> Borders;
  bool HasHtml = false;
  std::vector<TPicture> Pictures;
  std::vector<std::pair<QString, QString>> Props;
};

QString Utf8(QByteArrayView ABytes) { return QString::fromUtf8(ABytes); }

// Splits the container into its parts without touching any document, so a damaged body
// is refused before the document is changed.
TBody ParseBody(const QByteArray& ABytes) {
  if (!HasRvfMagic(ABytes))
    throw ERvfFormatError(QStringLiteral("The body is not in the program's rich-text format."),
                          ERvfFormatError::TReason::NotContainer);
  if (ABytes.size() < HeaderSize) Damaged(QStringLiteral("the header is cut short"));
  TReader reader(QByteArrayView(ABytes).sliced(sizeof(RvfMagic)));
  const std::uint32_t version = reader.U32("version");
  if (version == 0) Damaged(QStringLiteral("format version 0"));
  if (version > RvfVersion)
    throw ERvfFormatError(
        Format(QStringLiteral("The rich-text body was written by a newer version of the program "
                              "(format version %d); this version reads format %d."),
               {qint64(version), qint64(RvfVersion)}),
        ERvfFormatError::TReason::NewerVersion);

  TBody body;
  for (;;) {
    if (reader.AtEnd()) Damaged(QStringLiteral("the end mark is missing"));
    const QByteArrayView tag = reader.Bytes(4, "section tag");
    const std::uint32_t size = reader.U32("section size");
    TReader section(reader.Bytes(size, "section"));
    if (tag == QByteArrayView(TagEnd, 4)) {
      if (size != 0 || !reader.AtEnd()) Damaged(QStringLiteral("bytes after the end mark"));
      break;
    }
    if (tag == QByteArrayView(TagHtml, 4)) {
      if (body.HasHtml) Damaged(QStringLiteral("two documents"));
      body.Html = section.Rest();
      body.HasHtml = true;
    } else if (tag == QByteArrayView(TagPicture, 4)) {
      TPicture pic;
      pic.Name = Utf8(section.String("picture name"));
      pic.Format = section.String("picture format").toByteArray();
      pic.Bytes = section.Rest();
      body.Pictures.push_back(std::move(pic));
    } else if (tag == QByteArrayView(TagBorders, 4)) {
      // Decoration only: a record that does not fit is left out, not the body.
      if (section.Left() >= 4) body.BorderBlocks = section.U32("border count");
      while (section.Left() >= BorderRecordSize) {
        TBorderRecord rec;
        rec.Block = section.U32("border");
        rec.Border.Sides = int(section.U32("border") & bsAll);
        rec.Border.Style = int(section.U32("border"));
        rec.Border.Color = QColor::fromRgba(section.U32("border"));
        rec.Border.Width = section.U32("border") / 100.0;
        rec.Border.Padding = section.U32("border") / 100.0;
        body.Borders.push_back(rec);
      }
    } else if (tag == QByteArrayView(TagProps, 4)) {
      while (!section.AtEnd()) {
        QString name = Utf8(section.String("property name"));
        QString value = Utf8(section.String("property value"));
        body.Props.emplace_back(std::move(name), std::move(value));
      }
    }
    // Any other tag is content of a later program: skipped whole.
  }
  if (!body.HasHtml) Damaged(QStringLiteral("the document is missing"));
  return body;
}

bool ReadSize(const QString& AValue, double AMax, qreal& AOut) {
  bool ok = false;
  const double v = AValue.toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < 0 || v > AMax) return false;
  AOut = v;
  return true;
}

void ApplyProps(const std::vector<std::pair<QString, QString>>& AProps, QTextDocument& ADoc) {
  // Values out of any sensible range are ignored rather than refused: the text is what
  // matters, and the editor's defaults are a fine stand-in.
  constexpr double MaxLength = 1e6;
  QSizeF page = ADoc.pageSize();
  for (const auto& [name, value] : AProps) {
    qreal v = 0;
    if (name == PropTitle) {
      ADoc.setMetaInformation(QTextDocument::DocumentTitle, value);
    } else if (name == PropDefaultFont) {
      QFont font;
      if (font.fromString(value)) ADoc.setDefaultFont(font);
    } else if (name == PropDocumentMargin) {
      if (ReadSize(value, MaxLength, v)) ADoc.setDocumentMargin(v);
    } else if (name == PropIndentWidth) {
      if (ReadSize(value, MaxLength, v)) ADoc.setIndentWidth(v);
    } else if (name == PropPageWidth) {
      if (ReadSize(value, MaxLength, v)) page.setWidth(v);
    } else if (name == PropPageHeight) {
      if (ReadSize(value, MaxLength, v)) page.setHeight(v);
    }
  }
  ADoc.setPageSize(page);
}

}  // namespace

bool HasRvfMagic(const QByteArray& ABytes) {
  return ABytes.size() >= qsizetype(sizeof(RvfMagic)) &&
         std::memcmp(ABytes.constData(), RvfMagic, sizeof(RvfMagic)) == 0;
}

QByteArray EncodeBody(const QTextDocument& ADoc) {
  QByteArray out;
  out.append(RvfMagic, sizeof(RvfMagic));
  PutU32(out, RvfVersion);
  PutSection(out, TagProps, PropsPayload(ADoc));
  const QString html = ADoc.toHtml();
  PutSection(out, TagHtml, html.toUtf8());
  const QByteArray borders = BordersPayload(ADoc, html);
  if (!borders.isEmpty()) PutSection(out, TagBorders, borders);
  for (const QString& name : PictureNames(ADoc)) {
    const QUrl url(name);
    // A data: address carries its picture inside the HTML already.
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) continue;
    QByteArray bytes;
    QByteArray format;
    if (!PictureBytes(ADoc.resource(QTextDocument::ImageResource, url), bytes, format)) continue;
    QByteArray payload;
    PutString(payload, name.toUtf8());
    PutString(payload, format);
    payload.append(bytes);
    PutSection(out, TagPicture, payload);
  }
  PutSection(out, TagEnd, {});
  return out;
}

void DecodeBody(const QByteArray& ABytes, QTextDocument& ADoc) {
  TBody body;
  try {
    body = ParseBody(ABytes);
  } catch (...) {
    ADoc.clear();
    throw;
  }
  const QString html = Utf8(body.Html);
  // A body from someone else may name pictures on this computer's disk ("file:///...").
  // Such a picture is never looked up: it would show a local file, and saving the
  // document again would carry the file off inside the body. The names are found on a
  // scratch document without a layout, so that nothing is loaded while they are read;
  // each one the body does not carry gets an empty picture before ADoc lays out.
  std::set<QString> named;
  {
    TNoLoadDocument scratch;
    scratch.setHtml(html);
    named = PictureNames(scratch);
  }
  // clear() drops the resources of the previous content as well.
  ADoc.clear();
  ADoc.setBaseUrl(QUrl());
  for (const TPicture& pic : body.Pictures) {
    // QImage, not QPixmap: a body may be read on a worker thread. QImageReader keeps to
    // its allocation limit, so a picture claiming a huge size fails here and is left out.
    const QImage image = QImage::fromData(pic.Bytes, pic.Format.isEmpty() ? nullptr : pic.Format.constData());
    if (image.isNull()) continue;
    ADoc.addResource(QTextDocument::ImageResource, QUrl(pic.Name), image);
    named.erase(pic.Name);
  }
  for (const QString& name : named)
    if (QUrl(name).scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
      ADoc.addResource(QTextDocument::ImageResource, QUrl(name), QImage());
  ADoc.setHtml(html);
  if (!body.Borders.empty() && body.BorderBlocks == std::uint32_t(ADoc.blockCount())) {
    QTextCursor c(&ADoc);
    for (const TBorderRecord& rec : body.Borders) {
      const QTextBlock b = ADoc.findBlockByNumber(int(std::min<std::uint32_t>(rec.Block, INT_MAX)));
      if (!b.isValid()) continue;
      QTextBlockFormat f = b.blockFormat();
      SetParaBorder(f, rec.Border);
      c.setPosition(b.position());
      c.setBlockFormat(f);
    }
  }
  ApplyProps(body.Props, ADoc);
  // The borders and properties are part of what was loaded, not edits to undo.
  ADoc.clearUndoRedoStacks();
  ADoc.setModified(false);
}

TParaBorder ParaBorderOf(const QTextBlockFormat& AFormat) {
  TParaBorder b;
  b.Sides = AFormat.intProperty(ParaBorderSides) & bsAll;
  if (b.Sides == 0) return TParaBorder();
  if (AFormat.hasProperty(ParaBorderWidth)) b.Width = AFormat.doubleProperty(ParaBorderWidth);
  if (AFormat.hasProperty(ParaBorderColor)) b.Color = AFormat.colorProperty(ParaBorderColor);
  if (AFormat.hasProperty(ParaBorderStyle)) b.Style = AFormat.intProperty(ParaBorderStyle);
  if (AFormat.hasProperty(ParaBorderPadding)) b.Padding = AFormat.doubleProperty(ParaBorderPadding);
  // Values from a body or a pasted document are kept inside what can be drawn.
  if (!std::isfinite(b.Width) || b.Width < 0) b.Width = 0;
  if (!std::isfinite(b.Padding) || b.Padding < 0) b.Padding = 0;
  b.Width = std::min(b.Width, MaxBorderWidth);
  b.Padding = std::min(b.Padding, MaxBorderWidth);
  if (b.Style < QTextFrameFormat::BorderStyle_None || b.Style > QTextFrameFormat::BorderStyle_Outset)
    b.Style = QTextFrameFormat::BorderStyle_Solid;
  if (!b.Color.isValid()) b.Color = QColor(Qt::black);
  return b;
}

void SetParaBorder(QTextBlockFormat& AFormat, const TParaBorder& ABorder) {
  if ((ABorder.Sides & bsAll) == 0) {
    for (int p : {int(ParaBorderSides), int(ParaBorderWidth), int(ParaBorderColor), int(ParaBorderStyle),
                  int(ParaBorderPadding)})
      AFormat.clearProperty(p);
    return;
  }
  AFormat.setProperty(ParaBorderSides, ABorder.Sides & bsAll);
  AFormat.setProperty(ParaBorderWidth, std::clamp<qreal>(ABorder.Width, 0, MaxBorderWidth));
  AFormat.setProperty(ParaBorderColor, ABorder.Color.isValid() ? ABorder.Color : QColor(Qt::black));
  AFormat.setProperty(ParaBorderStyle, ABorder.Style);
  AFormat.setProperty(ParaBorderPadding, std::clamp<qreal>(ABorder.Padding, 0, MaxBorderWidth));
}

namespace {

Qt::PenStyle PenStyleOf(int AStyle) {
  switch (AStyle) {
    case QTextFrameFormat::BorderStyle_Dotted:
      return Qt::DotLine;
    case QTextFrameFormat::BorderStyle_Dashed:
      return Qt::DashLine;
    case QTextFrameFormat::BorderStyle_DotDash:
      return Qt::DashDotLine;
    case QTextFrameFormat::BorderStyle_DotDotDash:
      return Qt::DashDotDotLine;
    case QTextFrameFormat::BorderStyle_None:
      return Qt::NoPen;
    default:
      return Qt::SolidLine;
  }
}

void DrawBox(QPainter& APainter, const TParaBorder& ABorder, const QRectF& ABox) {
  if (ABorder.Width <= 0 || ABorder.Style == QTextFrameFormat::BorderStyle_None) return;
  QPen pen(ABorder.Color, ABorder.Width, PenStyleOf(ABorder.Style), Qt::FlatCap);
  APainter.setPen(pen);
  // The lines lie outside the padded box, so a wide border never covers the text.
  const QRectF r =
      ABox.adjusted(-ABorder.Width / 2, -ABorder.Width / 2, ABorder.Width / 2, ABorder.Width / 2);
  if (ABorder.Sides & bsTop) APainter.drawLine(QPointF(r.left(), r.top()), QPointF(r.right(), r.top()));
  if (ABorder.Sides & bsBottom)
    APainter.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
  if (ABorder.Sides & bsLeft) APainter.drawLine(QPointF(r.left(), r.top()), QPointF(r.left(), r.bottom()));
  if (ABorder.Sides & bsRight) APainter.drawLine(QPointF(r.right(), r.top()), QPointF(r.right(), r.bottom()));
}

}  // namespace

void PaintParaBorders(QPainter& APainter, const QTextDocument& ADoc, const QRectF& AClip) {
  QAbstractTextDocumentLayout* layout = ADoc.documentLayout();
  if (!layout) return;
  APainter.save();
  APainter.setRenderHint(QPainter::Antialiasing, false);
  QRectF box;
  TParaBorder open;
  const QTextFrame* openFrame = nullptr;
  auto flush = [&] {
    if (open.Sides != 0 && box.intersects(AClip)) DrawBox(APainter, open, box);
    open = TParaBorder();
    openFrame = nullptr;
  };
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
    const TParaBorder border = ParaBorderOf(b.blockFormat());
    const QTextFrame* frame = QTextCursor(b).currentFrame();
    // A box ends where the border changes or the paragraphs leave their frame (a cell).
    if (open.Sides != 0 && (border != open || frame != openFrame)) flush();
    if (border.Sides == 0) continue;
    // The lines' own rectangle: the block's rectangle starts at its frame's left edge,
    // while the box goes around the paragraph between its indents.
    QRectF r = layout->blockBoundingRect(b);
    if (const QTextLayout* lines = b.layout(); lines && lines->lineCount() > 0)
      r = QRectF(r.topLeft() + lines->boundingRect().topLeft(), lines->boundingRect().size());
    r.adjust(-border.Padding, -border.Padding, border.Padding, border.Padding);
    if (open.Sides == 0) {
      open = border;
      openFrame = frame;
      box = r;
    } else {
      box = box.united(r);
    }
  }
  flush();
  APainter.restore();
}

bool IsEmpty(const QTextDocument& ADoc) { return ADoc.isEmpty(); }

QString PlainText(const QTextDocument& ADoc) {
  QString text = ADoc.toPlainText();
  for (QChar& c : text)
    if (c == QChar::Null || c == QChar::ObjectReplacementCharacter) c = QLatin1Char(' ');
  return text;
}

bool IsRegularFile(const QString& AFileName) {
  struct stat st {};
  return ::stat(QFile::encodeName(AFileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QImage ReadPictureFile(const QString& AFileName, const QString& AInsideFolder) {
  // The file itself, links resolved: a name inside the folder may lead out of it.
  const QString real = QFileInfo(AFileName).canonicalFilePath();
  if (real.isEmpty()) return {};
  if (!AInsideFolder.isEmpty()) {
    const QString folder = QFileInfo(AInsideFolder).canonicalFilePath();
    if (folder.isEmpty() || !real.startsWith(folder.endsWith(u'/') ? folder : folder + u'/')) return {};
  }
  // Opened without waiting and checked on the open file: a pipe or a device named like a
  // picture (or put there after the check) would block the reader for good.
  const int fd = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxPictureFileSize) return {};
  const QByteArray bytes = file.read(MaxPictureFileSize + 1);
  if (bytes.size() > MaxPictureFileSize) return {};
  // QImageReader keeps to its allocation limit: a header claiming a huge size fails.
  return QImage::fromData(bytes);
}

void LoadHtmlFile(QTextDocument& ADoc, const QString& AFileName, bool ATakePictures) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EInOutError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, file.errorString()}),
                      ENOENT);
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw EInOutError(Format(QStringLiteral("Cannot read file \"%s\". %s"), {AFileName, file.errorString()}),
                      EIO);
  file.close();

  QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
  if (!decoder.isValid()) decoder = QStringDecoder(QStringConverter::Utf8);
  const QString html = decoder(bytes);

  // The page is read into a scratch document without a layout and without an address,
  // so that nothing asks for a picture while it is read: Qt would read each one by its
  // name from the disk itself, on this thread, whatever the name leads to. The pictures
  // are taken in here, under the names the HTML uses, only as ReadPictureFile allows:
  // regular files inside the page's folder, within the size bound. Straight into QImage:
  // Qt's own loading goes through QPixmap, which loses the exact colours of
  // half-transparent pixels and works only on the main thread.
  const QString folder = QFileInfo(AFileName).absolutePath();
  const QUrl base = QUrl::fromLocalFile(folder + QLatin1Char('/'));
  TNoLoadDocument scratch;
  scratch.setHtml(html);
  std::map<QString, QImage> pictures;
  for (const QString& name : PictureNames(scratch)) {
    const QUrl url(name);
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) continue;
    const QUrl resolved = base.resolved(url);
    // Only files: the program fetches nothing from the network for a document.
    QImage image;
    if (ATakePictures && resolved.isLocalFile()) image = ReadPictureFile(resolved.toLocalFile(), folder);
    pictures[name] = image;
  }
  // A picture not taken is left out: an image without its picture would make the layout
  // read the name from the disk after all. A background without one just shows none.
  QTextCursor edit(&scratch);
  for (QTextBlock b = scratch.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd();) {
      const QTextFragment frag = it.fragment();
      ++it;
      if (!frag.charFormat().isImageFormat()) continue;
      const QString name = frag.charFormat().toImageFormat().name();
      if (name.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) continue;  // carries its own picture
      const auto found = pictures.find(name);
      if (found != pictures.end() && !found->second.isNull()) continue;
      edit.setPosition(frag.position());
      edit.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
      edit.removeSelectedText();
      it = b.begin();  // the block changed under the iterator
    }
  }
  ADoc.clear();
  ADoc.setBaseUrl(QUrl());
  for (const auto& [name, image] : pictures)
    ADoc.addResource(QTextDocument::ImageResource, QUrl(name), image);
  ADoc.setHtml(scratch.toHtml());
}

void SaveTextToFile(const QTextDocument& ADoc, const QString& AFileName, bool AsUtf8) {
  QString text = ADoc.toPlainText();
  text.remove(QChar::ObjectReplacementCharacter);
  text.replace(QChar::Null, QLatin1Char(' '));
  if (!ADoc.isEmpty()) text += QLatin1Char('\n');
  QByteArray bytes;
  if (AsUtf8) {
    bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
  } else {
    QStringEncoder encoder(QStringConverter::System);
    bytes = encoder(text);
  }
  qvIniFiles::SafeWriteFile(AFileName, bytes);
}

}  // namespace qvRichView
