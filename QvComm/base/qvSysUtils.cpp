/*
 * Turns typed values into text and back. Format walks its pattern once: plain characters are
 * copied, and each specifier takes arguments through a running index, converts them with intOf,
 * floatOf or textOf, renders the result with a helper and pads it to the width. A mismatch raises
 * EConvertError with the whole pattern. The shorter Format overload and FormatDateTime read the
 * shared process settings, so a change to those alters their later output. The remaining routines
 * decode 8-bit text and parse integers without that state.
 */
#include "base/qvSysUtils.h"

#include "base/qvExc.h"
#include "base/qvVariant.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

TFormatSettings TFormatSettings::Invariant() {
  return TFormatSettings{};
}

TFormatSettings TFormatSettings::FromSystemLocale() {
  const QLocale loc = QLocale::system();
  TFormatSettings s;
  // Only the first UTF-16 unit of a separator is kept. An empty one leaves the default in place,
  // as do the date and time fields, which are not read from the locale here.
  if (!loc.decimalPoint().isEmpty()) s.DecimalSeparator = loc.decimalPoint().front();
  if (!loc.groupSeparator().isEmpty()) s.ThousandSeparator = loc.groupSeparator().front();
  s.CurrencyString = loc.currencySymbol();
  return s;
}

TFormatSettings& FormatSettings() {
  // Built once, on the first call. Callers get a reference to this one object, and later reads and
  // writes through it take no lock.
  static TFormatSettings settings = TFormatSettings::FromSystemLocale();
  return settings;
}

namespace {

constexpr int kMaxWidth = 100000;

[[noreturn]] void invalidFormat(const QString& pattern) {
  throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(pattern));
}

[[noreturn]] void noArgument(const QString& pattern) {
  throw EConvertError(QStringLiteral("No argument for format '%1'").arg(pattern));
}

QString textOf(const TVarRec& a, bool& ok);

// Leading zeros up to APrec digits, in one piece (APrec is below kMaxWidth).
void zeroPad(QString& ADigits, int APrec) {
  // An absent precision arrives as -1 and gives a negative count, so nothing is added. With
  // precision 5, "42" lacks three digits and becomes "00042".
  const int missing = std::min(APrec, kMaxWidth) - static_cast<int>(ADigits.size());
  if (missing > 0) ADigits.prepend(QString(missing, u'0'));
}

// Inserts thousand separators into the integer digits of a plain decimal text.
QString groupThousands(const QString& digits, QChar sep) {
  QString out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // A separator goes where the number of digits still to come is a multiple of three: "1234567"
    // gets one before index 1 and index 4, giving 1,234,567. The test on i keeps "123456" from
    // starting with one.
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

// Fixed notation with APrec decimals, using the settings' separators.
QString fixedText(double v, int prec, const TFormatSettings& fs, bool thousands) {
  if (std::isnan(v)) return QStringLiteral("NAN");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  // Formatted without its sign so that grouping sees digits only; the sign is put back at the end.
  // For example, -0.004 with two decimals gives "0.00" and stays unsigned.
  QString s = QString::number(std::fabs(v), 'f', prec);
  QString intPart = s, frac;
  if (const auto dot = s.indexOf(u'.'); dot >= 0) {
    intPart = s.left(dot);
    frac = s.mid(dot + 1);
  }
  // A value that rounds to zero is written without a sign.
  const bool allZero = (intPart + frac).count(u'0') == intPart.size() + frac.size();
  if (thousands) intPart = groupThousands(intPart, fs.ThousandSeparator);
  QString r = (v < 0 && !allZero ? QStringLiteral("-") : QString()) + intPart;
  if (!frac.isEmpty()) r += fs.DecimalSeparator + frac;
  return r;
}

// Scientific notation: d.ddd...E+ddd with APrec significant digits (Delphi's ffExponent).
QString expText(double v, int prec, const TFormatSettings& fs) {
  if (std::isnan(v)) return QStringLiteral("NAN");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  if (prec < 1) prec = 1;
  if (prec > 18) prec = 18;
  char buf[64];
  // One digit stands before the point, so prec significant digits need prec - 1 decimals. The
  // clamp to 18 above also keeps the text well within buf.
  std::snprintf(buf, sizeof buf, "%.*E", prec - 1, v);
  QString s = QString::fromLatin1(buf);
  const auto e = s.indexOf(u'E');
  QString mant = s.left(e);
  QString exp = s.mid(e + 1);
  // The sign is split off so that padding zeros land between it and the digits: "+05" becomes
  // "+005".
  const QChar sign = exp.front();
  exp.remove(0, 1);
  while (exp.size() < 3) exp.prepend(u'0');
  mant.replace(u'.', fs.DecimalSeparator);
  return mant + u'E' + sign + exp;
}

// General notation: shortest of fixed or scientific, APrec significant digits, no trailing zeros.
QString generalText(double v, int prec, const TFormatSettings& fs) {
  if (std::isnan(v)) return QStringLiteral("NAN");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  // Unlike expText, which clamps, an out-of-range precision falls back to 15 here.
  if (prec < 1 || prec > 18) prec = 15;
  if (v == 0) return QStringLiteral("0");
  char buf[64];
  // The exponent is read from the rounded text, not computed from v, because rounding can add a
  // digit: 9.9996 at four digits prints as 1.000E+01, so its exponent is 1, not 0.
  std::snprintf(buf, sizeof buf, "%.*E", prec - 1, v);
  const int exponent = std::atoi(std::strchr(buf, 'E') + 1);
  // With precision 3, 1234567 has exponent 6 and becomes 1.23E6. On the small side 0.00001
  // (exponent -5) stays fixed, while 0.000001 becomes 1E-6.
  if (exponent >= prec || exponent < -5) {
    // Scientific, mantissa without trailing zeros, exponent without padding.
    QString s = QString::fromLatin1(buf);
    const auto e = s.indexOf(u'E');
    QString mant = s.left(e);
    if (mant.contains(u'.')) {
      while (mant.endsWith(u'0')) mant.chop(1);
      if (mant.endsWith(u'.')) mant.chop(1);
    }
    mant.replace(u'.', fs.DecimalSeparator);
    return mant + u'E' + (exponent < 0 ? QStringLiteral("-") : QString()) +
           QString::number(std::abs(exponent));
  }
  // Digits before the point use up part of the precision: 123.456 has exponent 2, so precision 15
  // leaves 12 decimals, and the zeros are then stripped.
  const int decimals = std::max(0, prec - 1 - exponent);
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  QString s = QString::fromLatin1(buf);
  // Without this test a whole number would lose real digits: 100 at precision 3 has no point and
  // would shrink to "1".
  if (s.contains(u'.')) {
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u'.')) s.chop(1);
  }
  s.replace(u'.', fs.DecimalSeparator);
  return s;
}

// A variant argument converts like a variant; one that does not convert is a
// mismatched argument.
template <class T, class F>
bool fromVariant(const TVarRec& a, T& v, F convert) {
  // A variant argument that holds no variant counts as a successful conversion to zero or empty
  // text.
  if (!a.VVariant) {
    v = T{};
    return true;
  }
  try {
    v = convert(*a.VVariant);
    return true;
  } catch (const EVariantTypeCastError&) {
    // Only a failed type cast becomes a mismatch; other exceptions pass through to the caller of
    // Format.
    return false;
  }
}

// Integer arguments are not widened: %f with a vtInteger is a mismatch, while a variant may
// convert.
bool floatOf(const TVarRec& a, double& v) {
  switch (a.VType) {
    case TVarRec::vtExtended: v = a.VFloat; return true;
    // Currency is scaled by 10,000, so a stored 12345 means 1.2345.
    case TVarRec::vtCurrency: v = static_cast<double>(a.VInt) / 10000.0; return true;
    case TVarRec::vtVariant: return fromVariant(a, v, [](const TVariant& x) { return x.AsDouble(); });
    default: return false;
  }
}

bool intOf(const TVarRec& a, std::int64_t& v) {
  switch (a.VType) {
    case TVarRec::vtInteger:
    case TVarRec::vtInt64: v = a.VInt; return true;
    case TVarRec::vtVariant: return fromVariant(a, v, [](const TVariant& x) { return x.AsInt64(); });
    default: return false;
  }
}

// %u and %x write 32-bit arguments as unsigned 32-bit numbers.
bool is32Bit(const TVarRec& a) {
  if (a.VType == TVarRec::vtInteger) return true;
  if (a.VType != TVarRec::vtVariant || !a.VVariant) return false;
  const TVarType t = a.VVariant->VarType();
  // The smaller signed types count as 32-bit too, so a variant holding -1 as varSmallint prints as
  // FFFFFFFF with %x, not as 16 digits.
  return t == varInteger || t == varSmallint || t == varShortInt;
}

QString textOf(const TVarRec& a, bool& ok) {
  ok = true;
  switch (a.VType) {
    case TVarRec::vtChar: return QString(QChar(static_cast<char16_t>(a.VInt)));
    case TVarRec::vtWideChar: return QString(QChar(static_cast<char16_t>(a.VInt)));
    case TVarRec::vtString:
    case TVarRec::vtPChar:
    case TVarRec::vtAnsiString: return QString::fromUtf8(a.VAnsi);
    case TVarRec::vtPWideChar:
    case TVarRec::vtWideString:
    case TVarRec::vtUnicodeString: return a.VText;
    case TVarRec::vtVariant: {
      QString text;
      ok = fromVariant(a, text, [](const TVariant& x) { return x.AsString(); });
      return text;
    }
    // Plain numbers, booleans and references are refused for %s; a number reaches it only inside a
    // variant.
    default: ok = false; return {};
  }
}

}  // namespace

QString Format(const QString& APattern, const TVarRecs& AArgs) {
  return Format(APattern, AArgs, FormatSettings());
}

QString Format(const QString& APattern, const TVarRecs& AArgs, const TFormatSettings& fs) {
  QString out;
  out.reserve(APattern.size() + 16 * static_cast<qsizetype>(AArgs.size()));
  const qsizetype n = APattern.size();
  std::size_t argIndex = 0;

  auto takeArg = [&](std::size_t idx) -> const TVarRec& {
    // Checked before indexing, since an explicit index in the pattern may name any position.
    if (idx >= AArgs.size()) noArgument(APattern);
    return AArgs[idx];
  };
  // Widths and precisions, literal or from a "*" argument, stay below kMaxWidth: an
  // argument may come from data, and padding is allocated.
  auto readNumber = [&](qsizetype& i, int& value) -> bool {
    if (i < n && APattern[i] == u'*') {
      std::int64_t v;
      // The star consumes an argument ahead of the value itself: "%*d" with 5 and 42 reads the
      // width 5 first, then prints 42 in five columns.
      if (!intOf(takeArg(argIndex++), v)) invalidFormat(APattern);
      // Compared while still 64-bit, so a huge argument cannot wrap into the accepted range when
      // narrowed to int.
      if (v > kMaxWidth) invalidFormat(APattern);
      // A negative one means none (the width pads nothing, the precision is the default).
      value = v < 0 ? -1 : static_cast<int>(v);
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < n && APattern[i].isDigit()) {
      any = true;
      value = value * 10 + (APattern[i].unicode() - u'0');
      // Tested after each digit, which also keeps value from overflowing int on a long run of
      // digits.
      if (value > kMaxWidth) invalidFormat(APattern);
      ++i;
    }
    return any;
  };

  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = APattern[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    ++i;
    if (i >= n) invalidFormat(APattern);
    if (APattern[i] == u'%') {
      out += u'%';
      continue;
    }
    // [index:] is digits only: a "*" here is the width, taken later.
    qsizetype j = i;
    int num = 0;
    while (j < n && APattern[j].isDigit() && num <= 100000) num = num * 10 + (APattern[j++].unicode() - u'0');
    // The digits are an index only if a colon follows; otherwise i has not moved and they are read
    // again as the width. Indexes start at 0 and later specifiers continue from there: "%1:s %0:s"
    // with "a" and "b" gives "b a".
    if (j > i && j < n && APattern[j] == u':') {
      argIndex = static_cast<std::size_t>(num);
      i = j + 1;
    }
    bool left = false;
    if (i < n && APattern[i] == u'-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(i, width);
    int prec = -1;
    if (i < n && APattern[i] == u'.') {
      ++i;
      // A bare "." means precision 0, whereas no "." leaves -1, which lets each type choose its
      // own default.
      if (!readNumber(i, prec)) prec = 0;
    }
    if (i >= n) invalidFormat(APattern);
    const QChar type = APattern[i].toLower();
    const TVarRec& arg = takeArg(argIndex++);

    QString text;
    std::int64_t iv = 0;
    double fv = 0;
    bool ok = false;
    switch (type.unicode()) {
      case u'd':
        if (!intOf(arg, iv)) invalidFormat(APattern);
        {
          // Negated after the cast to unsigned, because the lowest 64-bit value has no positive
          // signed counterpart. The sign is added after zero padding, so -5 with precision 3 gives
          // "-005".
          QString digits = QString::number(iv < 0 ? -static_cast<unsigned long long>(iv)
                                                  : static_cast<unsigned long long>(iv));
          zeroPad(digits, prec);
          text = (iv < 0 ? QStringLiteral("-") : QString()) + digits;
        }
        break;
      case u'u':
        if (!intOf(arg, iv)) invalidFormat(APattern);
        // Narrowing first drops the sign extension: -1 prints as 4294967295 from a 32-bit argument
        // and as 18446744073709551615 from a 64-bit one.
        text = is32Bit(arg)
                   ? QString::number(static_cast<std::uint32_t>(iv))
                   : QString::number(static_cast<unsigned long long>(iv));
        zeroPad(text, prec);
        break;
      case u'x':
        if (!intOf(arg, iv)) invalidFormat(APattern);
        text = is32Bit(arg)
                   ? QString::number(static_cast<std::uint32_t>(iv), 16).toUpper()
                   : QString::number(static_cast<unsigned long long>(iv), 16).toUpper();
        zeroPad(text, prec);
        break;
      case u'e':
        if (!floatOf(arg, fv)) invalidFormat(APattern);
        text = expText(fv, prec < 0 ? 15 : prec, fs);
        break;
      case u'f':
        if (!floatOf(arg, fv)) invalidFormat(APattern);
        text = fixedText(fv, prec < 0 ? 2 : std::min(prec, 18), fs, false);
        break;
      case u'g':
        if (!floatOf(arg, fv)) invalidFormat(APattern);
        text = generalText(fv, prec < 0 ? 15 : prec, fs);
        break;
      case u'n':
        if (!floatOf(arg, fv)) invalidFormat(APattern);
        text = fixedText(fv, prec < 0 ? 2 : std::min(prec, 18), fs, true);
        break;
      case u'm': {
        if (!floatOf(arg, fv)) invalidFormat(APattern);
        // The amount is built unsigned so that the minus can go in front of the currency string as
        // well: -5 with the default settings gives "-$5.00".
        const QString amount =
            fixedText(std::fabs(fv), prec < 0 ? fs.CurrencyDecimals : std::min(prec, 18), fs, true);
        QString body;
        switch (fs.CurrencyFormat) {
          case 1: body = amount + fs.CurrencyString; break;
          case 2: body = fs.CurrencyString + u' ' + amount; break;
          case 3: body = amount + u' ' + fs.CurrencyString; break;
          default: body = fs.CurrencyString + amount; break;
        }
        text = fv < 0 ? u'-' + body : body;
        break;
      }
      case u'p':
        switch (arg.VType) {
          case TVarRec::vtPointer:
          case TVarRec::vtClass:
          case TVarRec::vtInterface:
            iv = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(arg.VPointer));
            break;
          case TVarRec::vtObject:
            iv = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(arg.VObject));
            break;
          default: invalidFormat(APattern);
        }
        // Addresses are written at full pointer width.
        text = QStringLiteral("%1").arg(static_cast<unsigned long long>(iv),
                                        static_cast<int>(2 * sizeof(void*)), 16, QChar(u'0')).toUpper();
        break;
      case u's':
        text = textOf(arg, ok);
        if (!ok) {
          invalidFormat(APattern);
        }
        // For text the precision is a maximum length in UTF-16 units: "%.3s" cuts "abcdef" to
        // "abc".
        if (prec >= 0 && text.size() > prec) text.truncate(prec);
        break;
      default:
        invalidFormat(APattern);
    }
    // The width is a minimum, so longer text is never cut. A width of -1 from a negative star
    // argument pads nothing.
    if (text.size() < width) {
      const QString pad(width - text.size(), u' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

namespace {
// Returns -1 for anything that is not an ASCII digit of the base, which makes the parser below
// reject spaces and digits of other scripts.
int digitOf(QChar c, int base) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (base == 16 && u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (base == 16 && u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

}  // namespace

namespace qvSysUtils {

// Writes a date-time with the letters of a date or time format (yyyy yy mm m dd d
// hh h nn n ss s zzz); "/" and ":" stand for the settings' separators.
QString FormatDateTime(TDateTime v, const QString& fmt) {
  const QDateTime dt = qvTypes::ToQDateTime(v);
  const QDate d = dt.date();
  const QTime t = dt.time();
  const TFormatSettings& fs = FormatSettings();
  QString out;
  for (qsizetype i = 0; i < fmt.size();) {
    // Letters are compared in lower case, so "YYYY" works like "yyyy". Each run of one letter is
    // handled as a unit.
    const QChar c = fmt[i].toLower();
    qsizetype run = 1;
    while (i + run < fmt.size() && fmt[i + run].toLower() == c) ++run;
    auto num = [](int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QChar(u'0')); };
    switch (c.unicode()) {
      case u'y': out += run <= 2 ? num(d.year() % 100, 2) : num(d.year(), 4); break;
      // This letter is the month wherever it stands, even after hours; minutes are written with n,
      // so "hh:mm" would print the month.
      case u'm': out += num(d.month(), run >= 2 ? 2 : 1); break;
      case u'd': out += num(d.day(), run >= 2 ? 2 : 1); break;
      case u'h': out += num(t.hour(), run >= 2 ? 2 : 1); break;
      case u'n': out += num(t.minute(), run >= 2 ? 2 : 1); break;
      case u's': out += num(t.second(), run >= 2 ? 2 : 1); break;
      case u'z': out += num(t.msec(), run >= 3 ? 3 : 1); break;
      case u'/': out += QString(run, fs.DateSeparator); break;
      case u':': out += QString(run, fs.TimeSeparator); break;
      // Copied from fmt, not from c, to keep the original letter case.
      default: out += fmt.mid(i, run); break;
    }
    i += run;
  }
  return out;
}

QString FromWindows1252(QByteArrayView ABytes) {
  static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  QString r;
  r.reserve(ABytes.size());
  for (char c : ABytes) {
    // Plain char may be signed; without this cast, bytes from 0x80 up could be negative and miss
    // the range test.
    const auto b = static_cast<unsigned char>(c);
    // Outside 0x80 to 0x9F the byte value is already the Unicode code point. Inside it, 0x85 takes
    // entry 5, which is 0x2026.
    r.append(b >= 0x80 && b < 0xA0 ? QChar(kHigh[b - 0x80]) : QChar(b));
  }
  return r;
}

bool TryStrToInt64(const QString& AText, std::int64_t& AValue, bool AHexWraps) {
  const QString& s = AText;
  qsizetype i = 0;
  bool neg = false;
  // The sign comes before the base prefix, so "-$10" is -16.
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Rejects empty text and a sign or prefix with no digits after it. AValue is left unchanged on
  // every failure.
  if (i >= s.size()) return false;
  // Unsigned hexadecimal may spell all 64 bits when asked ("$FFFFFFFFFFFFFFFF" is -1).
  const bool wraps = AHexWraps && base == 16 && !neg;
  // The largest magnitude allowed: a negative number may reach 2^63, one more than a positive one.
  const std::uint64_t limit = wraps  ? std::numeric_limits<std::uint64_t>::max()
                              : neg ? std::uint64_t(1) << 63
                                    : (std::uint64_t(1) << 63) - 1;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = digitOf(s[i], base);
    if (d < 0) return false;
    // Tests v * base + d > limit without computing the product, which could overflow. For the
    // positive decimal limit, 922337203685477580 may be followed by 7 but not by 8.
    if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // Subtracting in unsigned arithmetic also works for 2^63, whose signed negation would overflow.
  AValue = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

}  // namespace qvSysUtils
