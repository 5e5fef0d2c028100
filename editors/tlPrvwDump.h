// What the file preview reads of a file's bytes: the first bytes of a file (never
// blocking on a pipe or a device), the hexadecimal dump of the binary view, and the
// text of the built-in text previewer. The bytes come from any file on the disk.
// Any thread; no widgets.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tlPrvwDump {

/// The bytes the hexadecimal view shows.
constexpr qint64 kHexBytes = 512;
/// The most the text previewer reads of a file.
constexpr qint64 kTextLimit = 1024 * 1024;

/// Reads at most AMax bytes from the start of the regular file AFileName into ABytes.
/// False, with the reason in AError, when the file cannot be opened or read or is not a
/// regular file (a pipe or a device is never opened for a blocking read).
bool ReadHead(const QString& AFileName, qint64 AMax, QByteArray& ABytes, QString& AError);

/// The two texts of the hexadecimal view, one line per group of 16 bytes, each line ending
/// with CR LF: in AHexText the offset as "%.4xh  " and each byte as "%.2x " (Format's
/// upper-case digits); in ACharText each byte as its character, or "." below 32 and from
/// 127; after the eighth byte of a line both get two more blanks. No bytes, no text.
void FormatHexDump(QByteArrayView ABytes, QString& AHexText, QString& ACharText);

/// The text of a file's first bytes: by the byte-order mark UTF-8 or UTF-16, without one
/// UTF-8, or Windows-1252 for bytes that are not UTF-8. With ACut (the bytes stop before
/// the file's end) a UTF-8 sequence cut at the end is dropped. NUL characters become
/// blanks, so the text shows whole.
QString DecodeText(const QByteArray& ABytes, bool ACut);

}  // namespace tlPrvwDump
