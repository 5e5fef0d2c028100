/*
 * Moves file lists, text and raw blocks between QMimeData objects and the program. Reading rests
 * on two helpers: one fetches a whole block when its format is present, the other copies a fixed
 * number of bytes out of it after a size check. Writing to the clipboard builds a fresh QMimeData,
 * fills it and hands it over, replacing what was there. The clipboard readers fetch the
 * clipboard's data object first and raise when the platform gives none. A file list is written in
 * more than one format, so that a cut can be told from a copy when it is read back.
 */
#include "ui/qvDragDrop.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <cstring>
#include <memory>

#include "base/qvExc.h"
#include "base/qvMls.h"

namespace {

// Raises instead of returning null, so callers can chain calls on the result without a check.
QClipboard& Clipboard() {
  QClipboard* cb = QGuiApplication::clipboard();
  qvExc::Verify(cb != nullptr, qvMls::UIText(STR_GetDataObjectFailed));
  return *cb;
}

// The block of AFormat, or false when the data object has none.
bool TakeBlock(const QMimeData* AData, const QString& AFormat, QByteArray& ABlock) {
  if (!AData || !AData->hasFormat(AFormat)) return false;
  ABlock = AData->data(AFormat);
  return true;
}

// A negative size, or a null ADest with a size above zero, is the caller's mistake and is
// asserted; an absent or short block is ordinary input and gives false. Asking 16 bytes of a
// 20-byte block copies the first 16.
bool CopyPrefix(const QMimeData* AData, const QString& AFormat, qsizetype ASize, void* ADest) {
  qvExc::Assert(ASize >= 0 && (ADest != nullptr || ASize == 0), QStringLiteral("ADest is nil"));
  QByteArray block;
  if (!TakeBlock(AData, AFormat, block)) return false;
  // Another program decides the block's size: a shorter one is refused whole rather
  // than copied in part or read past its end.
  if (block.size() < ASize) return false;
  if (ASize > 0) std::memcpy(ADest, block.constData(), static_cast<std::size_t>(ASize));
  return true;
}

// The lines of a "x-special/gnome-copied-files" block: the operation, then the URIs.
QList<QByteArray> GnomeCopiedLines(const QByteArray& ABlock) {
  QList<QByteArray> lines = ABlock.split('\n');
  // Lines may end in CR LF; the CR is chopped so that it does not become part of a URI.
  for (QByteArray& l : lines)
    if (l.endsWith('\r')) l.chop(1);
  return lines;
}

// AFound is set but not cleared here, so one flag can gather the result over a whole list.
void AddLocalFile(const QUrl& AUrl, QStringList& AFiles, bool& AFound) {
  if (!AUrl.isLocalFile()) return;
  const QString file = AUrl.toLocalFile();
  if (file.isEmpty()) return;
  AFiles << file;
  AFound = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDnDUtils

bool TDnDUtils::ReadGMBofDO(const QMimeData* ADataObject, const QString& AFormat,
                            const TBlockReader& AReader) {
  QByteArray block;
  if (!TakeBlock(ADataObject, AFormat, block)) return false;
  if (AReader) AReader(block);
  return true;
}

void TDnDUtils::WriteFileList(QMimeData& AData, const QStringList& AFiles) {
  QList<QUrl> urls;
  for (const QString& f : AFiles)
    if (!f.isEmpty()) urls << QUrl::fromLocalFile(f);
  AData.setUrls(urls);
}

void TDnDUtils::FilesToClipBoard(const QStringList& AFiles, bool ACopy) {
  auto data = std::make_unique<QMimeData>();
  WriteFileList(*data, AFiles);
  QByteArray copied = ACopy ? QByteArrayLiteral("copy") : QByteArrayLiteral("cut");
  // The URLs are read back from the data object, so both formats name the same files, without the
  // empty names WriteFileList skipped. Cutting two files gives "cut" followed by two URI lines.
  for (const QUrl& u : data->urls()) copied += '\n' + u.toEncoded();
  data->setData(GnomeCopiedFilesFormat, copied);
  if (!ACopy) data->setData(KdeCutSelectionFormat, QByteArrayLiteral("1"));
  // The clipboard takes ownership of the object, hence release().
  Clipboard().setMimeData(data.release());
}

// Either mark is enough for a move; a null object, or one with neither mark, gives deCopy.
TDropEffect TDnDUtils::PreferredDropEffect(const QMimeData* ADataObject) {
  QByteArray block;
  if (TakeBlock(ADataObject, KdeCutSelectionFormat, block) && block.startsWith('1')) return deMove;
  if (TakeBlock(ADataObject, GnomeCopiedFilesFormat, block) &&
      GnomeCopiedLines(block).value(0).trimmed() == "cut")
    return deMove;
  return deCopy;
}

bool TDnDUtils::GetStringsFromDataObject(const QMimeData* ADataObject, QStringList& AStrings) {
  if (!ADataObject || !ADataObject->hasText()) return false;
  QString text = ADataObject->text();
  const qsizetype zero = text.indexOf(QChar(u'\0'));
  if (zero >= 0) text.truncate(zero);
  qsizetype start = 0;
  // The loop runs one step past the last character, so the end of the text closes the final piece.
  // "a\tb\r\n" gives "a" and "b": between CR and LF, i equals start and nothing is added.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\t' && text[i] != u'\r' && text[i] != u'\n') continue;
    if (i > start) AStrings << text.mid(start, i - start);
    start = i + 1;
  }
  return true;
}

bool TDnDUtils::GetFilesFromDataObject(const QMimeData* ADataObject, QStringList& AFiles) {
  if (!ADataObject) return false;
  bool found = false;
  // A uri list decides alone: when it holds no local file the result is false and the fallback
  // format below is not read.
  if (ADataObject->hasUrls()) {
    for (const QUrl& u : ADataObject->urls()) AddLocalFile(u, AFiles, found);
    return found;
  }
  // File managers that put only their own format on the clipboard.
  QByteArray block;
  if (TakeBlock(ADataObject, GnomeCopiedFilesFormat, block)) {
    const QList<QByteArray> lines = GnomeCopiedLines(block);
    for (qsizetype i = 1; i < lines.size(); ++i) AddLocalFile(QUrl::fromEncoded(lines[i]), AFiles, found);
  }
  return found;
}

bool TDnDUtils::GetDataFromDO(const QMimeData* ADataObject, const QString& AFormat, qsizetype ASize,
                              void* ADest) {
  return CopyPrefix(ADataObject, AFormat, ASize, ADest);
}

QString TDnDUtils::GetFirstLineFromClipBoard(const QString& ADefault) {
  const QString text = Clipboard().text();
  for (const QString& line : text.split(QChar(u'\n'))) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) return t;
  }
  return ADefault;
}

// ---------------------------------------------------------------------------
// TClipboardHelper

bool TClipboardHelper::HasOneOfFmt(const QStringList& AFormats, QString& AFormat) {
  // With nothing to look for, the clipboard is not touched and so cannot raise. AFormat keeps its
  // value whenever the result is false.
  if (AFormats.isEmpty()) return false;
  const QMimeData* data = GetDataObject();
  for (const QString& f : AFormats) {
    if (data->hasFormat(f)) {
      AFormat = f;
      return true;
    }
  }
  return false;
}

bool TClipboardHelper::ReadCBData(const QString& AFormat, const TBlockReader& AReader) {
  return TDnDUtils::ReadGMBofDO(GetDataObject(), AFormat, AReader);
}

bool TClipboardHelper::GetBuffer(const QString& AFormat, void* ABuffer, qsizetype ASize) {
  return CopyPrefix(GetDataObject(), AFormat, ASize, ABuffer);
}

void TClipboardHelper::SetBuffer_(const QString& AFormat, const void* ABuffer, qsizetype ASize) {
  qvExc::Assert(ASize >= 0 && (ABuffer != nullptr || ASize == 0), QStringLiteral("ABuffer is nil"));
  auto data = std::make_unique<QMimeData>();
  // QByteArray copies the bytes, so the caller may free or reuse ABuffer afterwards.
  data->setData(AFormat, QByteArray(static_cast<const char*>(ABuffer), ASize));
  Clipboard().setMimeData(data.release());
}

const QMimeData* TClipboardHelper::GetDataObject() {
  const QMimeData* data = Clipboard().mimeData();
  qvExc::Verify(data != nullptr, qvMls::UIText(STR_GetDataObjectFailed));
  return data;
}
