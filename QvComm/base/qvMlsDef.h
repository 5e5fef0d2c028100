// The UI-text provider interface and the record layout of the UI-text library.
//
// A translated text is stored under a 32-bit key: the language id (LCID) shifted
// left by 16, or'ed with the low 16 bits of the text id. One library record
// (TMlsTextRec), all integers little-endian:
//   0   4  XHeader   the flex-record header; left zero here, the library sets it
//   4   4  TextId    the key (signed 32-bit)
//   8   4  TextLen   UTF-16 code units of the text (signed 32-bit)
//   12  .. Text      UTF-16LE text, a 2-byte zero, then zero fill up to a multiple of 4
// A record is at most 4096 bytes, so a text holds at most 2041 code units. The
// library stores and finds these records; encoding and checking them lives here so
// that a record read from a file is never trusted beyond its own bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace qvMlsDef {

constexpr std::uint32_t kEnglishLcid = 1033;
constexpr std::uint32_t kChineseSimplifiedLcid = 2052;

constexpr int kHeaderSize = 12;
constexpr int kMaxInstSize = 4096;
/// Record size of a text of ATextLen code units.
constexpr int InstSize(int ATextLen) { return kHeaderSize + ((2 * ATextLen + 5) & ~3); }
constexpr int kMinInstSize = InstSize(0);  // 16
constexpr int kMaxTextLen = 2041;
static_assert(InstSize(kMaxTextLen) <= kMaxInstSize && InstSize(kMaxTextLen + 1) > kMaxInstSize);

/// The key of a text in one language: ALcid << 16 | (ATmid & 0xFFFF).
constexpr std::int32_t CombTextId(std::uint32_t ALcid, int ATmid) {
  return static_cast<std::int32_t>((ALcid << 16) | (static_cast<std::uint32_t>(ATmid) & 0xFFFFu));
}
constexpr std::uint32_t LcidOfKey(std::int32_t AKey) {
  return static_cast<std::uint32_t>(AKey) >> 16;
}
constexpr int TmidOfKey(std::int32_t AKey) {
  return static_cast<int>(static_cast<std::uint32_t>(AKey) & 0xFFFFu);
}

/// A decoded text record.
struct TMlsTextRec {
  std::int32_t TextId = 0;  // the key
  QString Text;
  /// "TextId(FN_LCID,FN_TMID)=%d(%d,%d), TextLen=%d, Text=%s"
  QString ToString() const;
};

/// Whether a text of ATextLen code units fits one record.
constexpr bool TextFitsRec(qsizetype ATextLen) { return ATextLen >= 0 && ATextLen <= kMaxTextLen; }
/// The record bytes (InstSize(length) of them, header zero) of AText under AKey.
/// A text longer than kMaxTextLen raises EVerifyException.
QByteArray EncodeTextRec(std::int32_t AKey, const QString& AText);
/// Reads a record from ABytes (which may run on past the record). Nothing when the
/// bytes cannot hold a well-formed record: too short, a negative or oversized
/// length, a record running past the bytes, or a missing terminator.
std::optional<TMlsTextRec> DecodeTextRec(std::span<const char> ABytes);

}  // namespace qvMlsDef

/// Result of one provider search.
enum class TMlsFindResult { Found, Missing, Busy };

/// A source of translated texts: the UI-text library, or a fake in tests.
/// The lookup module (qvMls) owns the fallback chain; a provider only answers
/// "the text of this id in the first of these languages that has one".
class IMultiLangSupport {
 public:
  virtual ~IMultiLangSupport() = default;
  /// Searches the languages in order for ATmid under one hold of the provider's
  /// lock. Found: AText is set. Busy: the lock was not obtained within its time-out.
  virtual TMlsFindResult FindText(std::span<const std::uint32_t> ALcids, int ATmid,
                                  QString& AText) = 0;
  /// The selected language the provider was prepared for (USR.CurTrans), 0 when unknown.
  virtual std::uint32_t GetLCID() const = 0;
  /// The font character set of that language.
  virtual std::int16_t GetCharSet() const = 0;
  /// The language name the rich-text editor's action texts use.
  virtual QString GetRvaLangName() const = 0;
};
