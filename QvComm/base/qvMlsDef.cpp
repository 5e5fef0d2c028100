/*
 * Converts UI texts to and from the byte records of the library; both directions share InstSize
 * and TextFitsRec, so they agree on the size and limit of a record.
 */
#include "base/qvMlsDef.h"

#include "base/qvExc.h"
#include "base/qvSysUtils.h"

#include <QtEndian>

namespace qvMlsDef {

QString TMlsTextRec::ToString() const {
  return Format(QStringLiteral("TextId(FN_LCID,FN_TMID)=%d(%d,%d), TextLen=%d, Text=%s"),
                {TextId, static_cast<std::int64_t>(LcidOfKey(TextId)), TmidOfKey(TextId),
                 static_cast<int>(Text.size()), Text});
}

QByteArray EncodeTextRec(std::int32_t AKey, const QString& AText) {
  qvExc::Verify(TextFitsRec(AText.size()),
                QStringLiteral("A UI text of %d code units does not fit a text record (at most %d)"),
                {static_cast<int>(AText.size()), kMaxTextLen});
  const int len = static_cast<int>(AText.size());
  // The size includes terminator and fill: a text of 2 code units takes 12 + 8 = 20 bytes, the 8
  // being 4 of text, 2 of terminator and 2 of fill.
  QByteArray rec(InstSize(len), '\0');
  char* p = rec.data();
  qToLittleEndian<std::int32_t>(AKey, p + 4);
  qToLittleEndian<std::int32_t>(len, p + 8);
  const char16_t* units = reinterpret_cast<const char16_t*>(AText.utf16());
  for (int i = 0; i < len; ++i) qToLittleEndian<std::uint16_t>(units[i], p + kHeaderSize + 2 * i);
  // The terminator and the fill are already zero.
  return rec;
}

std::optional<TMlsTextRec> DecodeTextRec(std::span<const char> ABytes) {
  if (ABytes.size() < static_cast<std::size_t>(kMinInstSize)) return std::nullopt;
  const char* p = ABytes.data();
  const auto len = qFromLittleEndian<std::int32_t>(p + 8);
  // The length is range-checked before InstSize uses it, so a negative or huge value read from the
  // bytes cannot overflow the size arithmetic or turn into a large unsigned number.
  if (!TextFitsRec(len) || static_cast<std::size_t>(InstSize(len)) > ABytes.size())
    return std::nullopt;
  const char* text = p + kHeaderSize;
  if (qFromLittleEndian<std::uint16_t>(text + 2 * len) != 0) return std::nullopt;
  TMlsTextRec rec;
  rec.TextId = qFromLittleEndian<std::int32_t>(p + 4);
  rec.Text.resize(len);
  for (int i = 0; i < len; ++i)
    rec.Text[i] = QChar(qFromLittleEndian<std::uint16_t>(text + 2 * i));
  return rec;
}

}  // namespace qvMlsDef
