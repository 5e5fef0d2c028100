// Rich-text bodies: the program's own rich-text container ("rvf" bodies) and the small
// helpers over rich-text documents (empty test, plain text, HTML import, text export).
//
// Every rich-text body that the program stores (node bodies, digests, postils, briefs,
// release notes) goes through EncodeBody and DecodeBody, so there is exactly one reader
// and one writer of the format. The container holds the document as Qt rich-text HTML,
// the pictures the document shows and a few document properties; its byte layout is
// written down in docs/formats.md.
//
// Bodies may come from kenbases received from other people, so DecodeBody treats its
// input as hostile: every size is checked against the bytes that are really there, a
// picture that does not decode is left out, and a document never reads a picture from
// the local disk unless it came with the body.
//
// The routines keep no state. A QTextDocument belongs to one thread; the routines may be
// called on any thread for a document of that thread (pictures are kept as QImage).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QString>
#include <QTextFormat>
#include <cstdint>
#include <set>

#include "base/qvExc.h"

class QImage;
class QPainter;
class QTextBlockFormat;
class QTextDocument;

/// A body that DecodeBody cannot read. The editor then opens the body read-only with a
/// notice (the bytes can still be exported as they are).
class ERvfFormatError : public EqvException {
 public:
  enum class TReason : std::uint8_t {
    NotContainer,  ///< not the program's container at all (another format, random bytes)
    NewerVersion,  ///< the container of a later format version than this program reads
    Damaged,       ///< the container, but cut short or with sizes that do not fit
  };
  ERvfFormatError(const QString& AMessage, TReason AReason) : EqvException(AMessage), Reason(AReason) {}
  QString ClassName() const override { return QStringLiteral("ERvfFormatError"); }
  TReason Reason;
};

namespace qvRichView {

/// The first bytes of every container.
inline constexpr char RvfMagic[8] = {'T', 'L', 'R', 'V', 'F', '\r', '\n', '\x1A'};
/// The container's format version. It changes only when an older reader could no
/// longer read the body correctly; new kinds of content come as new section tags,
/// which older readers skip.
inline constexpr std::uint32_t RvfVersion = 1;

/// The document as container bytes: its HTML, every picture it shows that the
/// document holds or can load (encoded as PNG unless it is held as encoded bytes
/// already), and its properties (title, default font, margins, page size).
QByteArray EncodeBody(const QTextDocument& ADoc);
/// Replaces the content of ADoc with the body ABytes. Unknown sections are skipped and
/// pictures that do not decode are left out (the document shows its placeholder).
/// Raises ERvfFormatError when ABytes is not a container this program can read; ADoc
/// is then left empty.
void DecodeBody(const QByteArray& ABytes, QTextDocument& ADoc);
/// Whether ABytes begins like a container (says nothing about the rest).
bool HasRvfMagic(const QByteArray& ABytes);

// ---- Paragraph borders. Qt's block format has no borders, so they ride on properties of
// the program's own in the block format (kept by undo, copies and clones of the
// document), are stored in the container beside the HTML (which cannot carry them) and
// are drawn by PaintParaBorders over what Qt draws. Widths and spacing are in the
// document's units (pixels of the screen), like Qt's own margins and cell borders.

enum : int {
  ParaBorderSides = QTextFormat::UserProperty + 0x5201,  ///< int: TBorderSide bits
  ParaBorderWidth,                                       ///< qreal
  ParaBorderColor,                                       ///< QColor
  ParaBorderStyle,                                       ///< int: QTextFrameFormat::BorderStyle
  ParaBorderPadding,                                     ///< qreal: the space between the border and the text
};
enum TBorderSide : int { bsTop = 1, bsBottom = 2, bsLeft = 4, bsRight = 8, bsAll = 15 };

struct TParaBorder {
  int Sides = 0;  ///< 0: no border
  qreal Width = 1;
  QColor Color = QColor(Qt::black);
  int Style = 3;  ///< QTextFrameFormat::BorderStyle_Solid
  qreal Padding = 2;
  bool operator==(const TParaBorder&) const = default;
};
/// The widest border and padding kept; larger values are taken as this.
inline constexpr qreal MaxBorderWidth = 50;
/// The paragraph's border (Sides 0 when it has none).
TParaBorder ParaBorderOf(const QTextBlockFormat& AFormat);
/// Gives AFormat the border ABorder; Sides 0 removes every border property.
void SetParaBorder(QTextBlockFormat& AFormat, const TParaBorder& ABorder);
/// Draws the borders of the paragraphs that meet AClip (document coordinates, the
/// painter set to them). Following paragraphs with the same border share one box.
void PaintParaBorders(QPainter& APainter, const QTextDocument& ADoc, const QRectF& AClip);

/// True when the document holds nothing: no text and no object, at most one empty
/// paragraph (QTextDocument::isEmpty). Two empty paragraphs are content.
bool IsEmpty(const QTextDocument& ADoc);
/// The document's text for the full-text search: toPlainText() with NUL characters and
/// object placeholders (U+FFFC, pictures) turned into blanks.
QString PlainText(const QTextDocument& ADoc);
/// Every picture name the document shows: images, and the background pictures of
/// blocks, characters, frames, tables and cells.
std::set<QString> PictureNames(const QTextDocument& ADoc);

/// True when AFileName (links followed) is a regular file: never a pipe, socket or
/// device, whose reading could block for good.
bool IsRegularFile(const QString& AFileName);
/// The largest picture file ReadPictureFile reads.
inline constexpr qint64 MaxPictureFileSize = 128 * 1024 * 1024;
/// The picture in the file AFileName, or a null image: only a regular file (never a
/// pipe, socket or device, whose reading could block for good) of at most
/// MaxPictureFileSize bytes that decodes as a picture; with AInsideFolder, only one
/// whose real path (links resolved) lies inside that folder.
QImage ReadPictureFile(const QString& AFileName, const QString& AInsideFolder = {});
/// Replaces the content of ADoc with the HTML file AFileName. The character set comes
/// from the byte-order mark or the file's meta tag (UTF-8 when it names none). With
/// ATakePictures, pictures the page names by a path inside its own folder are taken into
/// the document (ReadPictureFile), so that it needs the folder no longer; every other
/// picture, and every picture without ATakePictures, is left out and never read. Raises
/// EInOutError when the file cannot be read.
void LoadHtmlFile(QTextDocument& ADoc, const QString& AFileName, bool ATakePictures = true);
/// Saves the document as plain text, one paragraph a line, each line ended by "\n";
/// pictures leave nothing. AsUtf8: UTF-8 after the byte-order mark EF BB BF; otherwise
/// the system's 8-bit encoding without a mark. The file is replaced only once the new
/// one is complete. Raises EInOutError when it cannot be written.
void SaveTextToFile(const QTextDocument& ADoc, const QString& AFileName, bool AsUtf8);

}  // namespace qvRichView
