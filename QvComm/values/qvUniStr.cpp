/*
 * Implements routines on UTF-16 texts in layers: file-local helpers map case, count characters and
 * classify code units, and the public methods build on these and on each other. Work that ignores
 * letter case relies on mapCase keeping the length: positions are found in the mapped texts and
 * then used to cut the original. The prefix and suffix routines carry the separated-list routines,
 * which wrap the list and the item in the separator so that whole items match. Search positions
 * are 1-based with 0 for absent, while list indexes are 0-based with -1. No state is kept here,
 * but several routines read the process-wide FormatSettings.
 */
#include "values/qvUniStr.h"

#include "base/qvExc.h"
#include "base/qvSysUtils.h"
#include "base/qvVariant.h"
#include "values/qvDateTimeHelper.h"

#include <QMetaObject>

#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

// Maps one code point at a time so that the length, and with it every position,
// stays the same as in the original text.
QString mapCase(const QString& AText, bool AUpper) {
  QString r = AText;
  const qsizetype n = r.size();
  char16_t* p = reinterpret_cast<char16_t*>(r.data());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    // A valid surrogate pair is mapped as one code point. A lone surrogate falls through to the
    // single-unit branch below.
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      const char32_t cp = QChar::surrogateToUcs4(c, p[i + 1]);
      const char32_t m = AUpper ? QChar::toUpper(cp) : QChar::toLower(cp);
      // The result is written back only if it again needs two units; otherwise the pair stays,
      // because a shorter result would shift all later positions.
      if (QChar::requiresSurrogates(m)) {
        p[i] = QChar::highSurrogate(m);
        p[i + 1] = QChar::lowSurrogate(m);
      }
      // Steps over the low surrogate, which is already handled.
      ++i;
      continue;
    }
    const char32_t m = AUpper ? QChar::toUpper(char32_t(c)) : QChar::toLower(char32_t(c));
    if (!QChar::requiresSurrogates(m)) p[i] = static_cast<char16_t>(m);
  }
  return r;
}

// Only code units up to U+0020 count, so a no-break space (U+00A0) is not trimmed by the routines
// using this test.
bool isBlankOrControl(QChar c) {
  return c.unicode() <= 0x20;
}

// Code units taken by the first ACount characters (a surrogate pair is one character).
qsizetype unitsOfFirst(const QString& s, qsizetype ACount) {
  qsizetype i = 0;
  for (qsizetype k = 0; k < ACount && i < s.size(); ++k)
    i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
  return i;
}

// Code units taken by the last ACount characters.
qsizetype unitsOfLast(const QString& s, qsizetype ACount) {
  // Walks backwards from the end, so a pair is recognised by its low surrogate first; the i - 2
  // test keeps the look-back inside the text.
  qsizetype i = s.size();
  for (qsizetype k = 0; k < ACount && i > 0; ++k)
    i -= (s[i - 1].isLowSurrogate() && i - 2 >= 0 && s[i - 2].isHighSurrogate()) ? 2 : 1;
  return s.size() - i;
}

qsizetype charCount(const QString& s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++n)
    i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
  return n;
}

// Accepts ASCII digits only and returns -1 for anything else. Letters count only when base is
// exactly 16.
int digitOf(QChar c, int base) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (base == 16 && u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (base == 16 && u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// Reads a whole text as an integer: blanks before it, then TSH::TryStrToInt64.
bool parseInt(const QString& s, std::int64_t& AValue) {
  // Only plain spaces are skipped, not tabs, and only in front; whatever follows goes to the
  // parser as it is.
  qsizetype i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  return TSH::TryStrToInt64(s.mid(i), AValue);
}

// Guards the enum before readKind, whose default branch would otherwise take an out-of-range value
// for a date and time. Relies on dtpBothMS having the highest value in TDTPart.
TDTPart checkedPart(TDTPart APart, const char* AContext) {
  if (static_cast<int>(APart) > static_cast<int>(TDTPart::dtpBothMS))
    qvExc::RaiseUnhandled(QString::fromUtf8(AContext), {static_cast<int>(APart)});
  return APart;
}

qvDateTimeHelper::TDTRead readKind(TDTPart APart) {
  switch (APart) {
    case TDTPart::dtpDate: return qvDateTimeHelper::TDTRead::drDate;
    case TDTPart::dtpTime:
    case TDTPart::dtpTimeMS: return qvDateTimeHelper::TDTRead::drTime;
    default: return qvDateTimeHelper::TDTRead::drDateTime;
  }
}

}  // namespace

// --- case mapping -----------------------------------------------------------

QString TSH::UpperCase(const QString& AText) { return mapCase(AText, true); }
QString TSH::LowerCase(const QString& AText) { return mapCase(AText, false); }

bool TSH::SameText(const QString& A, const QString& B) {
  // The size test is a cheap way out and loses no match, since mapping never changes a length.
  return A.size() == B.size() && UpperCase(A) == UpperCase(B);
}

QString TSH::Trim(const QString& AText) {
  // b and e close in on the text to keep as the half-open range [b, e). In an all-blank text b
  // reaches e and the result is empty.
  qsizetype b = 0, e = AText.size();
  while (b < e && isBlankOrControl(AText[b])) ++b;
  while (e > b && isBlankOrControl(AText[e - 1])) --e;
  return AText.mid(b, e - b);
}

// --- tests and conversions ----------------------------------------------------

bool TSH::IsNotEmpty(const QString& AText, bool ATrimFirst) {
  if (!ATrimFirst) return !AText.isEmpty();
  // Gives the same answer as testing Trim's result, without building the trimmed copy.
  return std::any_of(AText.begin(), AText.end(), [](QChar c) { return !isBlankOrControl(c); });
}

bool TSH::IsGuid(const QString& AText) {
  if (AText.size() != 38) return false;
  for (qsizetype i = 0; i < 38; ++i) {
    const char16_t c = AText[i].unicode();
    // The tests use 1-based positions, so the dashes at 10, 15, 20 and 25 sit at indexes 9, 14, 19
    // and 24.
    const qsizetype pos = i + 1;
    if (pos == 1) {
      if (c != u'{') return false;
    } else if (pos == 38) {
      if (c != u'}') return false;
    } else if (pos == 10 || pos == 15 || pos == 20 || pos == 25) {
      if (c != u'-') return false;
    } else if (digitOf(QChar(c), 16) < 0) {
      return false;
    }
  }
  return true;
}

TGuid TSH::ToGuid(const QString& AText) {
  if (qvTypes::IsEmpty(AText)) return TGuid();
  return qvTypes::Create(AText);
}

QString TSH::FrBool(bool AValue, bool AUseBoolStrs) {
  if (AUseBoolStrs) return AValue ? QStringLiteral("True") : QStringLiteral("False");
  return AValue ? QStringLiteral("-1") : QStringLiteral("0");
}

// Splits the magnitude into whole part and four-digit fraction, then drops trailing zeros. With
// "." as separator, -12500 gives "1" and "2500", cut to "25", hence "-1.25"; 20000 gives "2"
// without a separator. Negating in unsigned arithmetic keeps the lowest 64-bit value from
// overflowing.
QString TSH::FrCurr(std::int64_t AScaled, const TFormatSettings* ASettings) {
  const TFormatSettings& fs = ASettings ? *ASettings : FormatSettings();
  // Exact integer arithmetic: a currency value has exactly four decimals.
  const std::uint64_t mag = AScaled < 0 ? 0 - static_cast<std::uint64_t>(AScaled)
                                        : static_cast<std::uint64_t>(AScaled);
  QString r = QString::number(mag / 10000);
  // Padding to four digits keeps leading zeros of the fraction: a scaled value of 5 must become
  // "0.0005", not "0.5".
  QString frac = QStringLiteral("%1").arg(mag % 10000, 4, 10, QChar(u'0'));
  while (frac.endsWith(u'0')) frac.chop(1);
  if (!frac.isEmpty()) r += fs.DecimalSeparator + frac;
  return AScaled < 0 ? u'-' + r : r;
}

// Upper-casing applies to the digits alone, because APrefix is joined on afterwards.
QString TSH::FrPtr(const void* APointer, QChar APrefix) {
  // Full pointer width: a 64-bit address must not lose its upper half.
  return APrefix + QStringLiteral("%1")
                       .arg(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(APointer)),
                            static_cast<int>(2 * sizeof(void*)), 16, QChar(u'0'))
                       .toUpper();
}

QString TSH::FrUTF8(const QByteArray& AUtf8) { return QString::fromUtf8(AUtf8); }
QByteArray TSH::ToUTF8(const QString& AText) { return AText.toUtf8(); }

QString TSH::FrBuffer(const char16_t* ABuffer, qsizetype ALength) {
  if (!ABuffer || ALength == 0) return {};
  // Any negative length, not just -1, starts the scan for the terminator, so the buffer must then
  // end in a zero code unit.
  if (ALength < 0) {
    ALength = 0;
    while (ABuffer[ALength] != 0) ++ALength;
  }
  return QString(reinterpret_cast<const QChar*>(ABuffer), ALength);
}

QString TSH::FrBytes(const QByteArray& ABytes) {
  const qsizetype n = ABytes.size() / 2;
  QString r(n, Qt::Uninitialized);
  // Each byte goes through unsigned char first; a plain char of 0x80 or more could be negative and
  // its sign bits would spoil the other half. The bytes 41 00 give "A".
  for (qsizetype i = 0; i < n; ++i)
    r[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(ABytes[2 * i]) |
                                       static_cast<unsigned char>(ABytes[2 * i + 1]) << 8));
  return r;
}

std::int64_t TSH::ToIntDefTS(const QString& AText, std::int64_t ADefault) {
  QString s = AText;
  // Separators are removed wherever they stand, without checking groups of three: with "," both
  // "1,234" and "12,34" are read as 1234.
  s.remove(FormatSettings().ThousandSeparator);
  std::int64_t v = 0;
  return parseInt(s, v) ? v : ADefault;
}

// Checks the syntax by hand while copying the accepted characters to c with "." as decimal point,
// then lets the C locale convert c. With "," as separator, "1,5" becomes "1.5", while "1.5" stops
// at the point and fails. AValue is written only on success.
bool TSH::TryToFloat(const QString& AText, double& AValue, const TFormatSettings* ASettings) {
  const QChar dec = (ASettings ? *ASettings : FormatSettings()).DecimalSeparator;
  const QString s = AText.trimmed();
  // Checked here, converted by the C locale: the settings' separator is the only one allowed.
  QString c;
  qsizetype i = 0;
  // Copies a run of ASCII digits to c and returns its length, so that callers can tell a missing
  // number from a present one.
  auto digits = [&] {
    const qsizetype from = i;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') c += s[i++];
    return i - from;
  };
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) c += s[i++];
  qsizetype mant = digits();
  if (i < s.size() && s[i] == dec) {
    ++i;
    c += u'.';
    mant += digits();
  }
  // One digit on either side of the separator is enough, so ".5" passes this test; a lone sign, a
  // lone separator, "inf" and "nan" end here.
  if (mant == 0) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    c += s[i++];
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) c += s[i++];
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (digits() == 0) return false;
  }
  if (i != s.size()) return false;
  bool ok = false;
  const double v = QLocale::c().toDouble(c, &ok);
  if (ok) AValue = v;
  return ok;
}

QString TSH::QuotedStr(const QString& AText, QChar AQuote) {
  QString r = AText;
  // Doubling inside before adding the outer quotes lets a reader find the real end: it's becomes
  // 'it''s'.
  r.replace(AQuote, QString(2, AQuote));
  return AQuote + r + AQuote;
}

QString TSH::Format(const QString& APattern, const TVarRecs& AArgs, const TFormatSettings* ASettings) {
  return ::Format(APattern, AArgs, ASettings ? *ASettings : FormatSettings());
}

QString TSH::IfEmpty(std::initializer_list<QString> ATexts) {
  // A text of blanks counts as non-empty here.
  for (const QString& s : ATexts)
    if (!s.isEmpty()) return s;
  return {};
}

TDateTime TSH::ToDateTime2(const QString& AText, TDTPart APart) {
  checkedPart(APart, "ToDateTime2: APart=%d");
  return qvDateTimeHelper::StrToDateTime(AText, readKind(APart), qvDateTimeHelper::OdbcFmtSettings(APart));
}

bool TSH::TryToDateTime2(const QString& AText, TDTPart APart, TDateTime& AValue) {
  // Differs from ToDateTime2, which has no such refusal: the error is raised before the text is
  // looked at, whatever it holds.
  if (APart == TDTPart::dtpBothWoSec)
    qvExc::RaiseUnhandled(QStringLiteral("APart=%d"), {static_cast<int>(APart)});
  checkedPart(APart, "APart=%d");
  return qvDateTimeHelper::TryStrToDateTime(AText, readKind(APart),
                                            qvDateTimeHelper::OdbcFmtSettings(APart), AValue);
}

// --- searching and comparing ----------------------------------------------------

bool TSH::ContainsStr(const QString& AText, const QString& ASub, int* AOutPos) {
  // An empty ASub counts as absent; indexOf would report it at index 0, that is position 1.
  const int pos = ASub.isEmpty() ? 0 : static_cast<int>(AText.indexOf(ASub)) + 1;
  if (AOutPos) *AOutPos = pos;
  return pos > 0;
}

bool TSH::ContainsText(const QString& AText, const QString& ASub, int* AOutPos) {
  const int pos = PosText(ASub, AText);
  if (AOutPos) *AOutPos = pos;
  return pos > 0;
}

bool TSH::ContainsChars(const QString& AText, const QList<QChar>& AChars, int* AOutIndex) {
  // The outer loop runs over the text, so its earliest matching character decides, not the order
  // of AChars. For "b,a" and the characters a, b the index is 1.
  for (const QChar c : AText) {
    if (CharInArray(AChars, c, AOutIndex)) return true;
  }
  // Needed for an empty AText, where CharInArray never ran to set the index.
  if (AOutIndex) *AOutIndex = -1;
  return false;
}

bool TSH::CharInArray(const QList<QChar>& AChars, QChar ACh, int* AOutIndex) {
  const int k = static_cast<int>(AChars.indexOf(ACh));
  if (AOutIndex) *AOutIndex = k;
  return k >= 0;
}

// Maps both texts whole on every call, so the cost grows with the full length of AText even for a
// late AOffset. Offsets below 1 count as 1. PosText("B", "abcb", 3) searches from index 2, finds
// index 3 and returns 4.
int TSH::PosText(const QString& ASub, const QString& AText, int AOffset) {
  if (ASub.isEmpty() || AOffset > AText.size()) return 0;
  const qsizetype from = std::max(AOffset, 1) - 1;
  return static_cast<int>(UpperCase(AText).indexOf(UpperCase(ASub), from)) + 1;
}

int TSH::PosStrLast(const QString& ASub, const QString& AText) {
  // lastIndexOf matches an empty text, so this case is answered first to keep "empty means absent"
  // as in PosText.
  if (ASub.isEmpty()) return 0;
  return static_cast<int>(AText.lastIndexOf(ASub)) + 1;
}

bool TSH::SurroundByStr(const QString& AText, const QString& APrefix, const QString& ASuffix) {
  return AText.startsWith(APrefix) && AText.endsWith(ASuffix.isEmpty() ? APrefix : ASuffix);
}

int TSH::IndexStr(const QString& AText, const QStringList& AValues) {
  return static_cast<int>(AValues.indexOf(AText));
}

int TSH::IndexStrDef(const QString& AText, const QStringList& AValues, int ADefault) {
  const int k = IndexStr(AText, AValues);
  return k < 0 ? ADefault : k;
}

int TSH::IndexText(const QString& AText, const QStringList& AValues) {
  for (qsizetype i = 0; i < AValues.size(); ++i)
    if (SameText(AText, AValues[i])) return static_cast<int>(i);
  return -1;
}

int TSH::IndexTextDef(const QString& AText, const QStringList& AValues, int ADefault) {
  const int k = IndexText(AText, AValues);
  return k < 0 ? ADefault : k;
}

bool TSH::IsOneOf(const QString& AText, const QStringList& AValues, bool AIgnoreCase, int* AOutIndex) {
  // The index is the first match in AValues, or -1, and is reported in both cases.
  const int k = AIgnoreCase ? IndexText(AText, AValues) : IndexStr(AText, AValues);
  if (AOutIndex) *AOutIndex = k;
  return k >= 0;
}

// --- editing ------------------------------------------------------------------

namespace {
// An empty p matches every text, so the Ensure routines leave a text unchanged when given an empty
// prefix or suffix.
bool startsText(const QString& s, const QString& p) {
  return s.size() >= p.size() && TSH::SameText(s.left(p.size()), p);
}
bool endsText(const QString& s, const QString& p) {
  return s.size() >= p.size() && TSH::SameText(s.right(p.size()), p);
}
}  // namespace

QString TSH::EnsurePrefix(const QString& AText, const QString& APrefix) {
  // A prefix already there in other letter case is kept as it stands, not rewritten to APrefix's
  // spelling.
  return startsText(AText, APrefix) ? AText : APrefix + AText;
}

QString TSH::EnsureNoPrefix(const QString& AText, const QString& APrefix) {
  // Removes one occurrence only: ";;a" without the prefix ";" becomes ";a".
  return startsText(AText, APrefix) ? AText.mid(APrefix.size()) : AText;
}

QString TSH::EnsureSuffix(const QString& AText, const QString& ASuffix) {
  return endsText(AText, ASuffix) ? AText : AText + ASuffix;
}

QString TSH::EnsureNoSuffix(const QString& AText, const QString& ASuffix) {
  return endsText(AText, ASuffix) ? AText.left(AText.size() - ASuffix.size()) : AText;
}

QString TSH::EnsureSurround(const QString& AText, const QString& APrefix, const QString& ASuffix) {
  return EnsureSuffix(EnsurePrefix(AText, APrefix), ASuffix.isEmpty() ? APrefix : ASuffix);
}

QString TSH::EnsureNoSurround(const QString& AText, const QString& APrefix, const QString& ASuffix) {
  // Each side is handled on its own, so a text with only the prefix or only the suffix still loses
  // that one.
  return EnsureNoSuffix(EnsureNoPrefix(AText, APrefix), ASuffix.isEmpty() ? APrefix : ASuffix);
}

void TSH::Delete(QString& AText, int AIndex, int ACount) {
  // An index outside the text changes nothing, whereas a count running past the end is clipped by
  // remove.
  if (AIndex < 1 || AIndex > AText.size() || ACount <= 0) return;
  AText.remove(AIndex - 1, ACount);
}

void TSH::DeleteLast(QString& AText, int ACount) {
  if (ACount <= 0) return;
  if (ACount >= AText.size())
    AText.clear();
  else
    AText.chop(ACount);
}

QString TSH::Replace(const QString& AText, const QString& AOld, const QString& ANew, unsigned AFlags) {
  // An empty AOld would match at every position without moving forward, so the loop would never
  // end.
  if (AOld.isEmpty()) return AText;
  const bool ic = (AFlags & rfIgnoreCase) != 0;
  // Upper-casing keeps the length, so positions found in the mapped texts hold in AText.
  const QString hay = ic ? UpperCase(AText) : AText;
  const QString needle = ic ? UpperCase(AOld) : AOld;
  QString r;
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = hay.indexOf(needle, from);
    if (at < 0) break;
    r += QStringView(AText).mid(from, at - from);
    r += ANew;
    // Continues behind the replaced piece in the original text. Inserted text is never searched,
    // so ANew may contain AOld: replacing every "a" by "aa" in "aba" gives "aabaa".
    from = at + AOld.size();
    if (!(AFlags & rfReplaceAll)) break;
  }
  r += QStringView(AText).mid(from);
  return r;
}

// Measures in characters but cuts in code units. ExtLeft("abcdef", 5, true) has 6 > 5 characters,
// keeps 5 - 3 = 2 and returns "ab...", which is 5 long again.
QString TSH::ExtLeft(const QString& AText, int AN, bool AEllipsis) {
  if (AEllipsis && charCount(AText) > AN) {
    // Below 3 the bare ellipsis is longer than the requested width, so callers can't take AN as a
    // strict maximum here.
    if (AN < 3) return QStringLiteral("...");
    return AText.left(unitsOfFirst(AText, AN - 3)) + QStringLiteral("...");
  }
  return AText.left(unitsOfFirst(AText, std::max(AN, 0)));
}

QString TSH::ExtRight(const QString& AText, int AN, bool AEllipsis) {
  if (AEllipsis && charCount(AText) > AN) {
    if (AN < 3) return QStringLiteral("...");
    return QStringLiteral("...") + AText.right(unitsOfLast(AText, AN - 3));
  }
  return AText.right(unitsOfLast(AText, std::max(AN, 0)));
}

QString TSH::ExtFrom(const QString& AText, int AFrom) {
  return AText.mid(unitsOfFirst(AText, std::max(AFrom, 1) - 1));
}

QString TSH::ExtBefore(const QString& AText, const QString& AMarker) {
  const int p = PosText(AMarker, AText);
  // A missing or empty marker gives the whole text here but an empty text in ExtAfter. The marker
  // is matched ignoring letter case.
  return p > 0 ? AText.left(p - 1) : AText;
}

QString TSH::ExtAfter(const QString& AText, const QString& AMarker) {
  const int p = PosText(AMarker, AText);
  return p > 0 ? AText.mid(p - 1 + AMarker.size()) : QString();
}

QString TSH::ExtBetween(const QString& AText, const QString& AStartMarker, const QString& AEndMarker) {
  const QString& endMarker = AEndMarker.isEmpty() ? AStartMarker : AEndMarker;
  const int p1 = PosText(AStartMarker, AText);
  if (p1 == 0) return {};
  // Position just behind the start marker; searching from there lets both markers be the same
  // text. For "a[b]c", p1 is 2, from is 3 and p2 is 4, so mid(2, 1) gives "b".
  const int from = p1 + static_cast<int>(AStartMarker.size());
  const int p2 = PosText(endMarker, AText, from);
  if (p2 == 0) return {};
  return AText.mid(from - 1, p2 - from);
}

QString TSH::EscapeStr(const QString& AText, QChar AEsc, const QList<QChar>& AChars,
                       const QList<QChar>& ACodes) {
  // AChars and ACodes are paired by index, so with unequal lengths ACodes[k] could lie out of
  // range.
  qvExc::Verify(AChars.size() == ACodes.size(), QStringLiteral("EscapeStr: %d chars, %d codes"),
                {static_cast<int>(AChars.size()), static_cast<int>(ACodes.size())});
  QString r;
  r.reserve(AText.size());
  for (const QChar c : AText) {
    const qsizetype k = AChars.indexOf(c);
    if (k >= 0) {
      // AEsc itself is escaped only if AChars lists it. kLineChars lists the backslash, so a
      // backslash followed by "n" in the text stays distinct from an encoded line feed.
      r += AEsc;
      r += ACodes[k];
    } else {
      r += c;
    }
  }
  return r;
}

QString TSH::UnEscapeStr(const QString& AText, QChar AEsc, const QList<QChar>& ACodes,
                         const QList<QChar>& AChars) {
  qvExc::Verify(AChars.size() == ACodes.size(), QStringLiteral("UnEscapeStr: %d codes, %d chars"),
                {static_cast<int>(ACodes.size()), static_cast<int>(AChars.size())});
  QString r;
  r.reserve(AText.size());
  for (qsizetype i = 0; i < AText.size(); ++i) {
    if (AText[i] == AEsc && i + 1 < AText.size()) {
      const qsizetype k = ACodes.indexOf(AText[i + 1]);
      if (k >= 0) {
        r += AChars[k];
        // Consumes the code along with AEsc, so it can't start another escape: with the line
        // pairs, two backslashes and "n" become one backslash and "n", not a line feed.
        ++i;
        continue;
      }
    }
    // Reached also for AEsc at the very end or before an unknown code; both are kept literally.
    r += AText[i];
  }
  return r;
}

QString TSH::SimpleText(const QString& AText) {
  QString s = AText;
  // The colon goes before the ellipsis, so "Name...:" loses both. The wide forms used in Chinese
  // captions, U+FF1A and three U+3002, are treated alike.
  if (s.endsWith(u':') || s.endsWith(u'\uFF1A')) s.chop(1);
  if (s.endsWith(QStringLiteral("...")) || s.endsWith(QStringLiteral("\u3002\u3002\u3002"))) s.chop(3);
  qsizetype amp = -1;
  // Looks for the first single ampersand; "R&&D" has none and comes back with its doubled
  // ampersand intact.
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'&') continue;
    if (i + 1 < s.size() && s[i + 1] == u'&') {
      ++i;  // a doubled "&&" is a literal ampersand
      continue;
    }
    amp = i;
    break;
  }
  // Besides the case without a mark, this guarantees that s[amp + 1] exists below.
  if (amp < 0 || amp == s.size() - 1) return s;
  // An accelerator in its own parentheses goes with them, four characters from the opening one:
  // "Open(&O)" becomes "Open". Otherwise just the ampersand is removed, as in "&File", and one
  // before a space stays.
  if (amp > 0 && s[amp - 1] == u'(' && amp + 2 < s.size() && s[amp + 1].isLetterOrNumber() &&
      s[amp + 2] == u')')
    s.remove(amp - 1, 4);
  else if (s[amp + 1].isLetterOrNumber())
    s.remove(amp, 1);
  return s;
}

// --- item lists and splitting -------------------------------------------------

void TSH::AddSepItem(QString& AList, const QString& ASep, const QString& AItem, bool AAtEnd) {
  if (AItem.isEmpty()) return;
  // Strips one outer separator per side so that joining leaves no empty item between: ";a;" plus
  // "b" gives "a;b". Duplicates are not checked for.
  const QString list = EnsureNoSurround(AList, ASep);
  if (list.isEmpty())
    AList = AItem;
  else
    AList = AAtEnd ? list + ASep + AItem : AItem + ASep + list;
}

QString TSH::AddSepItem2(const QString& AList, const QString& ASep, const QString& AItem, bool AAtEnd) {
  QString r = AList;
  AddSepItem(r, ASep, AItem, AAtEnd);
  return r;
}

bool TSH::ContainsSepItem(const QString& AList, const QString& ASep, const QString& AItem) {
  // Wrapping both sides makes the separators part of the match: ";ab;c;" contains ";c;" but not
  // ";b;", so "b" is not found inside "ab".
  return ContainsText(EnsureSurround(AList, ASep), EnsureSurround(AItem, ASep));
}

void TSH::DeleteSepItem(QString& AList, const QString& ASep, const QString& AItem) {
  QString s = EnsureSurround(AList, ASep);
  const QString needle = EnsureSurround(AItem, ASep);
  // Adjacent equal items share their separator, so one left-to-right pass would leave
  // every second one behind ("a;a"); repeat until none is left.
  if (!needle.isEmpty() && needle != ASep) {
    // Searches again from the same place, since the separator just put back may open the next
    // match. For "a;a" the text runs ";a;a;", ";a;", ";". An empty item makes the needle equal to
    // ASep and is kept out by the condition above, as replacing it by itself would never end.
    for (qsizetype at = s.indexOf(needle); at >= 0; at = s.indexOf(needle, at))
      s.replace(at, needle.size(), ASep);
  }
  AList = EnsureNoSurround(s, ASep);
}

bool TSH::SepItemEqual(const QString& AList1, const QString& AList2, const QString& ASep) {
  QStringList a = Split(AList1, ASep);
  QStringList b = Split(AList2, ASep);
  if (a.size() != b.size()) return false;
  // Sorts by the same mapping that SameText compares with, so equal items land at equal indexes:
  // "a;B" and "b;A" both come out in the order a, b.
  const auto less = [](const QString& x, const QString& y) { return UpperCase(x) < UpperCase(y); };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  for (qsizetype i = 0; i < a.size(); ++i)
    if (!SameText(a[i], b[i])) return false;
  return true;
}

QStringList TSH::Split(const QString& AText, const QString& ASep) {
  QStringList r;
  if (AText.isEmpty()) return r;
  // An empty separator would be found at every position without advancing, so the text is returned
  // as a single piece.
  if (ASep.isEmpty()) return {AText};
  qsizetype from = 0;
  for (qsizetype at = AText.indexOf(ASep); at >= 0; at = AText.indexOf(ASep, from)) {
    r += AText.mid(from, at - from);
    from = at + ASep.size();
  }
  r += AText.mid(from);
  return r;
}

bool TSH::SplitIntoStr2(const QString& AText, const QString& ASep, QString& AOutLeft, QString& AOutRight) {
  // Both outputs are cleared before AText is read, so AText must not be the same variable as
  // either of them.
  AOutLeft.clear();
  AOutRight.clear();
  const qsizetype at = ASep.isEmpty() ? -1 : AText.indexOf(ASep);
  // The return value is needed to tell "no separator" from a text consisting of the separator
  // alone, as both leave the outputs empty.
  if (at < 0) return false;
  AOutLeft = AText.left(at);
  AOutRight = AText.mid(at + ASep.size());
  return true;
}

QStringList TSH::SplitIntoStrArr(const QString& AText, QChar ADelimiter) {
  // QString::split would return one empty piece for an empty text; this keeps the result in line
  // with Split.
  if (AText.isEmpty()) return {};
  return AText.split(ADelimiter, Qt::KeepEmptyParts);
}

// Neither name may contain a dot, because DecodeOwnerStr splits at every one: table "A.B" with id
// 12 would read back as table "A" with the id "B" and be refused.
QString TSH::EncodeOwnerStr(const QString& ATable, TRowId AId, const QString& AField) {
  if (AField.isEmpty()) return ::Format(QStringLiteral("%s.%d"), {ATable, AId});
  return ::Format(QStringLiteral("%s.%d.%s"), {ATable, AId, AField});
}

void TSH::DecodeOwnerStr(const QString& AOwner, QString& AOutTable, TRowId& AOutId, QString& AOutField) {
  const QStringList parts = Split(AOwner, QStringLiteral("."));
  qvExc::Verify(parts.size() == 2 || parts.size() == 3, QStringLiteral("Invalid Blob Owner: %s"), {AOwner});
  std::int64_t id = 0;
  // The range is tested while the id is still 64 bits wide; the cast to TRowId below could
  // otherwise silently change it. parseInt also accepts leading spaces and hexadecimal.
  if (!parseInt(parts[1], id) || id < std::numeric_limits<TRowId>::min() ||
      id > std::numeric_limits<TRowId>::max())
    throw EConvertError(::Format(QStringLiteral("'%s' is not a valid integer value"), {parts[1]}));
  // The outputs are assigned only after every check has passed, so a raised error leaves the
  // caller's variables as they were.
  AOutTable = parts[0];
  AOutId = static_cast<TRowId>(id);
  AOutField = parts.size() == 3 ? parts[2] : QString();
}

QString TSH::FrVarRec(const TVarRec& AValue) {
  // VInt serves several types, and VType decides how it is read: a number, a truth value, a
  // character code or a currency amount scaled by 10,000. Null objects, classes and variants give
  // an empty text.
  switch (AValue.VType) {
    case TVarRec::vtInteger:
    case TVarRec::vtInt64: return QString::number(AValue.VInt);
    case TVarRec::vtBoolean: return AValue.VInt ? QStringLiteral("True") : QStringLiteral("False");
    case TVarRec::vtChar: return QString(QChar(static_cast<char16_t>(AValue.VInt & 0xFF)));
    case TVarRec::vtWideChar: return QString(QChar(static_cast<char16_t>(AValue.VInt)));
    case TVarRec::vtExtended: return ::Format(QStringLiteral("%g"), {AValue.VFloat});
    case TVarRec::vtString:
    case TVarRec::vtPChar:
    case TVarRec::vtAnsiString: return QString::fromUtf8(AValue.VAnsi);
    case TVarRec::vtPointer: return FrPtr(AValue.VPointer);
    case TVarRec::vtObject:
      return AValue.VObject ? QString::fromLatin1(AValue.VObject->metaObject()->className()) : QString();
    case TVarRec::vtClass:
      // For this type VPointer must hold a QMetaObject, as the cast is unchecked.
      return AValue.VPointer ? QString::fromLatin1(static_cast<const QMetaObject*>(AValue.VPointer)->className())
                             : QString();
    case TVarRec::vtPWideChar:
    case TVarRec::vtWideString:
    case TVarRec::vtUnicodeString: return AValue.VText;
    case TVarRec::vtCurrency: return FrCurr(AValue.VInt);
    case TVarRec::vtVariant: return AValue.VVariant ? AValue.VVariant->AsString() : QString();
    default: break;
  }
  qvExc::RaiseUnhandled(QStringLiteral("TSH.FrVarRec: a TVarRec of type %d cannot be converted to a string"),
                        {static_cast<int>(AValue.VType)});
}

bool TSH::TryStrToInt64(const QString& AText, std::int64_t& AValue, bool AHexWraps) {
  return qvSysUtils::TryStrToInt64(AText, AValue, AHexWraps);
}
