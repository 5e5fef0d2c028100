// Rich Text Format in and out of a rich-text document: what the program's documents hold
// (paragraph and character formats, colours, lists, tables with their cell borders and
// merges, paragraph borders, pictures, links and bookmarks) is written as RTF, and RTF
// from other programs (the clipboard, dropped data, ".rtf" files) is read into a
// document.
//
// The reader takes its input as hostile: it never reads past the bytes it was given,
// keeps every count it builds (group depth, fonts, colours, lists, table cells, picture
// bytes) under a fixed limit and leaves out what goes beyond it; it raises only when the
// bytes are not RTF at all. What has no counterpart in the document is skipped: headers
// and footers, notes, text boxes and other drawing objects, metafile pictures, fields
// other than links (their shown text is kept), style sheets (the formats they give the
// text are kept).
//
// The writer gives 7-bit RTF 1.9: characters outside ASCII as \u, pictures as PNG or
// JPEG, lists as list tables with the list text beside them for simpler readers. Tables
// inside table cells are written as the paragraphs of their cells.
//
// The routines keep no state; a document belongs to one thread.
#pragma once

#include <QByteArray>
#include <QString>

#include "base/qvExc.h"

class QTextDocument;

/// Bytes that are not RTF at all.
class ERtfFormatError : public EqvException {
 public:
  explicit ERtfFormatError(const QString& AMessage) : EqvException(AMessage) {}
  QString ClassName() const override { return QStringLiteral("ERtfFormatError"); }
};

namespace qvRtf {

/// The reader's limits. Deeper groups end the reading there (what came before is
/// kept); a picture larger than MaxPictureBytes, a font, colour or list beyond the
/// counts, a cell beyond MaxCellsPerRow and table cells beyond MaxTableCells are left
/// out (the text of such cells goes in as plain paragraphs).
inline constexpr int MaxGroupDepth = 200;
inline constexpr qsizetype MaxPictureBytes = 64 * 1024 * 1024;
inline constexpr int MaxFonts = 4096;
inline constexpr int MaxColors = 4096;
inline constexpr int MaxLists = 1024;
inline constexpr int MaxCellsPerRow = 63;
inline constexpr int MaxTableCells = 100000;

/// Whether ABytes begin like RTF: "{\rtf" after blanks (says nothing about the rest).
bool LooksLikeRtf(const QByteArray& ABytes);
/// Replaces the content of ADoc with the RTF ABytes. Raises ERtfFormatError when they
/// are not RTF (ADoc is then left empty); damaged or cut-off RTF gives what could be
/// read. The document's pictures are its own resources (nothing is read from a disk).
void ReadRtf(const QByteArray& ABytes, QTextDocument& ADoc);
/// The document as RTF.
QByteArray WriteRtf(const QTextDocument& ADoc);

}  // namespace qvRtf
