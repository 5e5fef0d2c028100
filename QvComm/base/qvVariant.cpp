/*
 * Implements a tagged value whose kind (FType) says which alternative of FData holds the payload:
 * a 64-bit integer, a double, text, a reference or a shared array block. The As... readers switch
 * on the kind and convert or throw EVariantTypeCastError, and AsType builds on them to produce a
 * value of another kind. Array blocks are shared between copies until a write, when mutableArray
 * takes a private copy. Compare chooses its rule from the two kinds, and ToQVariant and
 * FromQVariant translate at the Qt boundary. Text parsing and formatting read the process-wide
 * FormatSettings, so the same text can convert differently when those settings change.
 */
#include "base/qvVariant.h"


#include "base/qvSysUtils.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>

namespace {

constexpr double kMsPerDay = 86400000.0;
// Day zero of the date values: whole days are counted from here, so 1899-12-31 is 1.0.
const QDate kOleEpoch(1899, 12, 30);

// Kinds whose payload is read straight from the std::int64_t slot. The unsigned Byte, Word and
// Cardinal belong here because their whole range fits in it. Boolean and Currency use the same
// slot but are left out, since their stored number needs interpreting first.
bool isSignedKind(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

// Dates count as floats: they are stored as a double, so they round and compare like one.
bool isFloatKind(TVarType t) {
  return t == varSingle || t == varDouble || t == varDate;
}

// Kinds for which an array slot without a value holds an Empty variant instead of a converted
// default.
bool isRefKind(TVarType t) {
  return t == varUnknown || t == varObject || t == varPointer;
}

// Rounds half to even, as the classic float-to-integer conversion does; false
// when the value does not fit.
bool roundToInt64(long double v, std::int64_t& out) {
  if (std::isnan(v)) return false;
  const long double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
  // The upper bound is excluded because 2^63 is one more than the largest std::int64_t, while
  // -2^63 itself fits. Infinities fail here too, and out is left untouched on failure.
  if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

// Trims blanks and control characters, as the text-to-number readers do.
QString trimmed(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  return s.mid(b, e - b);
}

bool parseInt64(const QString& text, std::int64_t& out) {
  return qvSysUtils::TryStrToInt64(trimmed(text), out, true /*AHexWraps*/);
}

// Reads a number written with the process decimal separator (no thousand separators).
bool parseDouble(const QString& text, double& out) {
  QString s = trimmed(text);
  if (s.isEmpty()) return false;
  const QChar sep = FormatSettings().DecimalSeparator;
  if (sep != u'.') {
    // When the separator is not a point, a point is refused instead of being taken as a second
    // spelling: with a comma set, "1,5" reads as 1.5 and "1.5" fails.
    if (s.contains(u'.')) return false;
    s.replace(sep, u'.');
  }
  QLocale c = QLocale::c();
  // The C locale would otherwise accept commas as group separators and read "1,234" as 1234.
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  out = c.toDouble(s, &ok);
  return ok;
}

// Accepts just the two English words, in any letter case; numbers in text are left to the callers,
// which try the readers in an order of their own.
bool parseBool(const QString& text, bool& out) {
  const QString s = trimmed(text);
  if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
    out = true;
    return true;
  }
  if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
    out = false;
    return true;
  }
  return false;
}

// Joins whole days and the time of day into one number. 1899-12-31 06:00 gives 1 + 0.25 = 1.25,
// and 1899-12-29 06:00 gives -1 - 0.25 = -1.25, so the integer part names the day on both sides of
// the epoch.
TDateTime encodeDateTime(const QDate& d, int msOfDay) {
  const qint64 days = kOleEpoch.daysTo(d);
  const double frac = msOfDay / kMsPerDay;
  // Before the epoch the fraction still counts forward from midnight.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// Reads hours and minutes, with optional seconds and a fraction of up to three digits. msOfDay is
// written only on success.
bool parseTime(const QString& s, int& msOfDay) {
  const QChar tsep = FormatSettings().TimeSeparator;
  const QStringList parts = s.split(tsep);
  if (parts.size() < 2 || parts.size() > 3) return false;
  bool ok = false;
  const int h = parts[0].toInt(&ok);
  if (!ok) return false;
  const int n = parts[1].toInt(&ok);
  if (!ok) return false;
  int sec = 0, ms = 0;
  if (parts.size() == 3) {
    QString sp = parts[2];
    qsizetype dot = sp.indexOf(u'.');
    // A point is tried first as the mark before the milliseconds, then the configured decimal
    // separator.
    if (dot < 0) dot = sp.indexOf(FormatSettings().DecimalSeparator);
    if (dot >= 0) {
      const QString msText = sp.mid(dot + 1);
      if (msText.isEmpty() || msText.size() > 3) return false;
      // The digits are a decimal fraction, so their count sets the scale: "5" is 500 ms, "05" is
      // 50 ms and "005" is 5 ms.
      ms = msText.toInt(&ok) * (msText.size() == 1 ? 100 : msText.size() == 2 ? 10 : 1);
      if (!ok) return false;
      // Cut the fraction off so that only the whole seconds remain for toInt.
      sp.truncate(dot);
    }
    sec = sp.toInt(&ok);
    if (!ok) return false;
  }
  // The ranges are checked here, so 24:00 and 10:60 are refused and msOfDay stays below one full
  // day.
  if (!QTime::isValid(h, n, sec, ms)) return false;
  msOfDay = QTime(h, n, sec, ms).msecsSinceStartOfDay();
  return true;
}

// Reads a date, a time, or a date and a time, in the order of the short date format.
bool parseDateTime(const QString& text, TDateTime& out) {
  const QString s = trimmed(text);
  const TFormatSettings& fs = FormatSettings();
  // The first blank divides date from time; the time part is trimmed again, so several blanks
  // between them do no harm.
  const qsizetype blank = s.indexOf(u' ');
  const QString datePart = blank < 0 ? s : s.left(blank);
  const QString timePart = blank < 0 ? QString() : trimmed(s.mid(blank + 1));
  int ms = 0;
  // Text with a time separator but no date separator is a bare time. It gets day zero, so "12:00"
  // yields 0.5.
  if (blank < 0 && !datePart.contains(fs.DateSeparator) && datePart.contains(fs.TimeSeparator)) {
    if (!parseTime(datePart, ms)) return false;
    out = ms / kMsPerDay;
    return true;
  }
  const QStringList parts = datePart.split(fs.DateSeparator);
  if (parts.size() != 3) return false;
  // The order of year, month and day is that of the short date format's letters.
  QString order;
  for (const QChar c : fs.ShortDateFormat.toLower())
    if ((c == u'y' || c == u'm' || c == u'd') && !order.contains(c)) order += c;
  // A format that lacks one of the three letters gives no usable order, so year, month, day is
  // assumed. A format such as dd.mm.yyyy gives "dmy", each letter counted at its first appearance.
  if (order.size() != 3) order = QStringLiteral("ymd");
  int y = 0, m = 0, d = 0;
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    const int v = parts[i].toInt(&ok);
    if (!ok || parts[i].isEmpty()) return false;
    if (order[i] == u'y') {
      y = v;
      // The century is added by the length of the text, not by the value: "49" becomes 2049 and
      // "50" becomes 1950, while "0049" stays year 49.
      if (parts[i].size() <= 2) y += y < 50 ? 2000 : 1900;
    } else if (order[i] == u'm') {
      m = v;
    } else {
      d = v;
    }
  }
  // Rejects impossible dates such as 30 February before they are encoded. With no time part ms is
  // still 0, which means midnight.
  if (!QDate::isValid(y, m, d)) return false;
  if (!timePart.isEmpty() && !parseTime(timePart, ms)) return false;
  out = encodeDateTime(QDate(y, m, d), ms);
  return true;
}

// Writes an amount held in ten-thousandths without passing through a double, so no digit is lost.
// For -12500 the magnitude splits into 1 and 2500, the trailing zeros go, and the result is
// "-1.25" with a point as separator.
QString currencyText(std::int64_t scaled) {
  const bool neg = scaled < 0;
  // Negating in unsigned arithmetic also works for the smallest std::int64_t, whose magnitude has
  // no signed counterpart. The sign is kept apart because the whole part of -0.5 is 0 and could
  // not carry it.
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  QString s = QString::number(mag / 10000);
  std::uint64_t frac = mag % 10000;
  if (frac != 0) {
    // Padding to four digits keeps the leading zeros of the fraction: 50 becomes "0050" and then
    // "005", giving 0.005.
    QString f = QStringLiteral("%1").arg(frac, 4, 10, QChar(u'0'));
    while (f.endsWith(u'0')) f.chop(1);
    s += FormatSettings().DecimalSeparator + f;
  }
  return neg ? u'-' + s : s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TVariant TVariant::Null() {
  TVariant v;
  v.FType = varNull;
  return v;
}

// Takes an amount already multiplied by 10000, so 12500 stands for 1.25. Use CurrencyOf for a
// plain number.
TVariant TVariant::Currency(std::int64_t AScaled) {
  TVariant v;
  v.FType = varCurrency;
  v.FData = AScaled;
  return v;
}

// Goes through AsCurrency, so the value is rounded to four decimals, and NaN or an amount out of
// range throws.
TVariant TVariant::CurrencyOf(double AValue) {
  return TVariant(AValue).AsType(varCurrency);
}

TVariant TVariant::DateTime(TDateTime AValue) {
  TVariant v;
  v.FType = varDate;
  v.FData = AValue;
  return v;
}

// Only the kind differs from other text; the characters stay in the same QString and no encoding
// takes place.
TVariant TVariant::Ansi(const QString& AText) {
  TVariant v(AText);
  v.FType = varString;
  return v;
}

TVariant TVariant::Ole(const QString& AText) {
  TVariant v(AText);
  v.FType = varOleStr;
  return v;
}

TVariant TVariant::Bytes(const QByteArray& ABytes) {
  auto arr = std::make_shared<TVarArray>();
  arr->ElemType = varByte;
  // The array is zero-based; empty input gives the bounds 0 to -1, the form used here for a
  // dimension without elements.
  arr->Bounds = {{0, static_cast<int>(ABytes.size()) - 1}};
  arr->Bytes = ABytes;
  TVariant v;
  v.FType = varArray;
  v.FData = std::move(arr);
  return v;
}

TVariant TVariant::Object(QObject* AObject) {
  TVariant v;
  v.FType = varObject;
  // The variant does not own the object. QPointer turns null when the object is destroyed, so
  // AsObject then returns nullptr instead of a dangling address.
  v.FData = QPointer<QObject>(AObject);
  return v;
}

TVariant TVariant::Pointer(const void* APointer) {
  TVariant v;
  v.FType = varPointer;
  v.FData = APointer;
  return v;
}

// ---------------------------------------------------------------------------
// Kind

TVarType TVariant::VarType() const {
  // FType holds the bare varArray flag and the element kind lives in the block, so the two are
  // joined here. Code inside the class switches on FType; callers who need the element kind must
  // use this method.
  if (FType == varArray) return static_cast<TVarType>(varArray | array().ElemType);
  return FType;
}

// Dates and Booleans count as numeric, which decides the branch that Compare takes for them.
bool TVariant::IsNumeric() const {
  return IsOrdinal() || isFloatKind(FType) || FType == varCurrency;
}

bool TVariant::IsOrdinal() const {
  return isSignedKind(FType) || FType == varUInt64 || FType == varBoolean;
}

QString TVariant::TypeName(TVarType AType) {
  // The array flag is tested before the switch, then masked off to name the element kind: a byte
  // array is "Array Byte".
  if (AType & varArray)
    return QStringLiteral("Array ") + TypeName(static_cast<TVarType>(AType & varTypeMask));
  switch (AType) {
    case varEmpty: return QStringLiteral("Empty");
    case varNull: return QStringLiteral("Null");
    case varSmallint: return QStringLiteral("Smallint");
    case varInteger: return QStringLiteral("Integer");
    case varSingle: return QStringLiteral("Single");
    case varDouble: return QStringLiteral("Double");
    case varCurrency: return QStringLiteral("Currency");
    case varDate: return QStringLiteral("Date");
    case varOleStr: return QStringLiteral("OleStr");
    case varBoolean: return QStringLiteral("Boolean");
    case varVariant: return QStringLiteral("Variant");
    case varUnknown: return QStringLiteral("Unknown");
    case varShortInt: return QStringLiteral("ShortInt");
    case varByte: return QStringLiteral("Byte");
    case varWord: return QStringLiteral("Word");
    case varLongWord: return QStringLiteral("Cardinal");
    case varInt64: return QStringLiteral("Int64");
    case varUInt64: return QStringLiteral("UInt64");
    case varString: return QStringLiteral("String");
    case varUString: return QStringLiteral("UnicodeString");
    case varObject: return QStringLiteral("Object");
    case varPointer: return QStringLiteral("Pointer");
    default: return QStringLiteral("Unknown(%1)").arg(static_cast<int>(AType), 0, 16);
  }
}

// Reports the full kind of this value, including an array's element kind. The conversions end on
// this call with no return after it, so it must always throw.
void TVariant::castError(TVarType ATarget) const {
  throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                  .arg(TypeName(VarType()), TypeName(ATarget)));
}

// ---------------------------------------------------------------------------
// Conversions

std::int64_t TVariant::AsInt64() const {
  switch (FType) {
    case varEmpty: case varNull: return 0;
    // True converts to -1, not 1; AsDouble follows the same convention.
    case varBoolean: return std::get<std::int64_t>(FData) ? -1 : 0;
    case varUInt64: {
      const std::uint64_t u = std::get<std::uint64_t>(FData);
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) castError(varInt64);
      return static_cast<std::int64_t>(u);
    }
    case varSingle: case varDouble: case varDate: {
      std::int64_t r;
      if (!roundToInt64(std::get<double>(FData), r)) castError(varInt64);
      return r;
    }
    case varCurrency: {
      std::int64_t r = 0;
      // The result needs no check, because dividing a 64-bit amount by 10000 brings it well inside
      // the range. An amount of 2.5, stored as 25000, rounds to the even 2.
      roundToInt64(static_cast<long double>(std::get<std::int64_t>(FData)) / 10000.0L, r);
      return r;
    }
    case varString: case varUString: case varOleStr: {
      const QString& s = std::get<QString>(FData);
      std::int64_t r;
      // Integer text is tried first so that large values keep all their digits, which a double
      // could not hold. Text such as "2.5" then falls through to the decimal reader and rounds to
      // 2, and the words True and False come last.
      if (parseInt64(s, r)) return r;
      double d;
      if (parseDouble(s, d) && roundToInt64(d, r)) return r;
      bool b;
      if (parseBool(s, b)) return b ? -1 : 0;
      castError(varInt64);
    }
    default:
      if (isSignedKind(FType)) return std::get<std::int64_t>(FData);
      castError(varInt64);
  }
}

std::int32_t TVariant::AsInteger() const {
  std::int64_t v;
  // The error is caught and raised again so that the message names Integer, the type the caller
  // asked for, instead of Int64.
  try {
    v = AsInt64();
  } catch (const EVariantTypeCastError&) {
    castError(varInteger);
  }
  if (v < INT32_MIN || v > INT32_MAX) castError(varInteger);
  return static_cast<std::int32_t>(v);
}

double TVariant::AsDouble() const {
  switch (FType) {
    case varEmpty: case varNull: return 0;
    case varBoolean: return std::get<std::int64_t>(FData) ? -1 : 0;
    case varUInt64: return static_cast<double>(std::get<std::uint64_t>(FData));
    case varSingle: case varDouble: case varDate: return std::get<double>(FData);
    case varCurrency: return static_cast<double>(std::get<std::int64_t>(FData)) / 10000.0;
    case varString: case varUString: case varOleStr: {
      const QString& s = std::get<QString>(FData);
      double d;
      // Decimal text comes first here, the reverse of AsInt64, since the result is a double
      // anyway.
      if (parseDouble(s, d)) return d;
      std::int64_t i;
      if (parseInt64(s, i)) return static_cast<double>(i);  // "$FF"
      bool b;
      if (parseBool(s, b)) return b ? -1 : 0;
      castError(varDouble);
    }
    default:
      if (isSignedKind(FType)) return static_cast<double>(std::get<std::int64_t>(FData));
      castError(varDouble);
  }
}

bool TVariant::AsBoolean() const {
  switch (FType) {
    case varEmpty: case varNull: return false;
    case varUInt64: return std::get<std::uint64_t>(FData) != 0;
    case varSingle: case varDouble: case varDate: return std::get<double>(FData) != 0;
    case varString: case varUString: case varOleStr: {
      const QString& s = std::get<QString>(FData);
      bool b;
      // The words are tried before the numbers; any text that fits none of the three readers
      // throws.
      if (parseBool(s, b)) return b;
      double d;
      if (parseDouble(s, d)) return d != 0;
      std::int64_t i;
      if (parseInt64(s, i)) return i != 0;
      castError(varBoolean);
    }
    default:
      // Any nonzero stored number is true, with no rounding first: a currency amount of 0.0001 is
      // stored as 1 and gives true, although AsInt64 would return 0 for it.
      if (isSignedKind(FType) || FType == varBoolean || FType == varCurrency)
        return std::get<std::int64_t>(FData) != 0;
      castError(varBoolean);
  }
}

QString TVariant::AsString() const {
  switch (FType) {
    case varEmpty: case varNull: return {};
    case varBoolean: return std::get<std::int64_t>(FData) ? QStringLiteral("True") : QStringLiteral("False");
    case varUInt64: return QString::number(std::get<std::uint64_t>(FData));
    // A Single is stored widened to double. Seven significant digits hide the widening noise, so
    // 0.1 does not print as 0.100000001490116.
    case varSingle: return Format(QStringLiteral("%.7g"), {std::get<double>(FData)});
    case varDouble: return Format(QStringLiteral("%.15g"), {std::get<double>(FData)});
    case varCurrency: return currencyText(std::get<std::int64_t>(FData));
    case varDate: {
      // The time is left out at midnight exactly, as the classic date-time text does.
      const double v = std::get<double>(FData);
      const TFormatSettings& fs = FormatSettings();
      const QString date = qvSysUtils::FormatDateTime(v, fs.ShortDateFormat);
      // Midnight is judged on whole milliseconds after conversion, not by comparing the raw
      // fraction with zero.
      const bool midnight = qvTypes::ToQDateTime(v).time().msecsSinceStartOfDay() == 0;
      return midnight ? date : date + u' ' + qvSysUtils::FormatDateTime(v, fs.LongTimeFormat);
    }
    case varString: case varUString: case varOleStr: return std::get<QString>(FData);
    default:
      if (isSignedKind(FType)) return QString::number(std::get<std::int64_t>(FData));
      castError(varUString);
  }
}

// Numbers are taken as day counts, but text must be a date or time in the configured format: the
// integer 45000 converts, the text "45000" throws. Booleans are refused as well.
TDateTime TVariant::AsDateTime() const {
  switch (FType) {
    case varEmpty: case varNull: return 0;
    case varUInt64: return static_cast<double>(std::get<std::uint64_t>(FData));
    case varSingle: case varDouble: case varDate: return std::get<double>(FData);
    case varCurrency: return static_cast<double>(std::get<std::int64_t>(FData)) / 10000.0;
    case varString: case varUString: case varOleStr: {
      TDateTime d = 0;
      if (parseDateTime(std::get<QString>(FData), d)) return d;
      castError(varDate);
    }
    default:
      if (isSignedKind(FType)) return static_cast<double>(std::get<std::int64_t>(FData));
      castError(varDate);
  }
}

std::int64_t TVariant::AsCurrency() const {
  switch (FType) {
    case varEmpty: case varNull: return 0;
    case varCurrency: return std::get<std::int64_t>(FData);
    case varSingle: case varDouble: case varDate: {
      std::int64_t r;
      // Scaling before rounding keeps four decimals: 1.23456 becomes 12345.6 and then 12346, which
      // is 1.2346.
      if (!roundToInt64(static_cast<long double>(std::get<double>(FData)) * 10000.0L, r)) castError(varCurrency);
      return r;
    }
    case varString: case varUString: case varOleStr: {
      double d;
      std::int64_t r;
      // Only decimal text is accepted; the words True and False, which the other numeric readers
      // take, throw here.
      if (!parseDouble(std::get<QString>(FData), d) || !roundToInt64(static_cast<long double>(d) * 10000.0L, r))
        castError(varCurrency);
      return r;
    }
    default:
      if (IsOrdinal()) {
        std::int64_t r;
        // Whole amounts up to 922337203685477 fit once multiplied by 10000; one more would exceed
        // the 64-bit range. True arrives from AsInt64 as -1 and so becomes -10000.
        if (!roundToInt64(static_cast<long double>(AsInt64()) * 10000.0L, r) ||
            (FType == varUInt64 && std::get<std::uint64_t>(FData) > 922337203685477ULL))
          castError(varCurrency);
        return r;
      }
      castError(varCurrency);
  }
}

// Empty and Null give an empty result, and text is not converted. An array of several dimensions
// comes back as one flat run in storage order, without its bounds.
QByteArray TVariant::AsBytes() const {
  if (IsNullOrEmpty()) return {};
  if (FType == varArray && array().ElemType == varByte) return array().Bytes;
  castError(static_cast<TVarType>(varArray | varByte));
}

TIntfRef TVariant::intfRef() const {
  if (IsNullOrEmpty()) return {};
  if (FType != varUnknown) castError(varUnknown);
  return std::get<TIntfRef>(FData);
}

// A null result can mean Empty, Null, a null pointer stored on purpose, or an object destroyed
// since.
QObject* TVariant::AsObject() const {
  if (IsNullOrEmpty()) return nullptr;
  if (FType != varObject) castError(varObject);
  return std::get<QPointer<QObject>>(FData).data();
}

const void* TVariant::AsPointer() const {
  if (IsNullOrEmpty()) return nullptr;
  if (FType != varPointer) castError(varPointer);
  return std::get<const void*>(FData);
}

TVariant TVariant::AsType(TVarType AType) const {
  // A value already of the requested kind is returned unchanged; this is also the only way an
  // array kind succeeds as a target, as the switch has no case for one.
  if (AType == VarType() || AType == varVariant) return *this;
  // Shared by the narrow integer kinds: converts through AsInt64, checks the limits and then sets
  // the kind. The double 2.5 becomes Byte 2, but 300 throws, and so does True, because it converts
  // to -1.
  auto ranged = [this, AType](std::int64_t lo, std::int64_t hi) {
    std::int64_t v;
    try {
      v = AsInt64();
    } catch (const EVariantTypeCastError&) {
      castError(AType);
    }
    if (v < lo || v > hi) castError(AType);
    TVariant r;
    r.FType = AType;
    r.FData = v;
    return r;
  };
  switch (AType) {
    // Empty and Null accept any source and simply discard its value.
    case varEmpty: return TVariant();
    case varNull: return Null();
    case varShortInt: return ranged(INT8_MIN, INT8_MAX);
    case varSmallint: return ranged(INT16_MIN, INT16_MAX);
    case varInteger: return ranged(INT32_MIN, INT32_MAX);
    case varByte: return ranged(0, UINT8_MAX);
    case varWord: return ranged(0, UINT16_MAX);
    case varLongWord: return ranged(0, UINT32_MAX);
    case varInt64: return TVariant(AsInt64());
    case varUInt64: {
      if (FType == varUInt64) return *this;
      const std::int64_t v = AsInt64();
      if (v < 0) castError(AType);
      return TVariant(static_cast<std::uint64_t>(v));
    }
    case varBoolean: return TVariant(AsBoolean());
    case varSingle: return TVariant(static_cast<float>(AsDouble()));
    case varDouble: return TVariant(AsDouble());
    case varCurrency: return Currency(AsCurrency());
    case varDate: return DateTime(AsDateTime());
    case varUString: return TVariant(AsString());
    case varString: return Ansi(AsString());
    case varOleStr: return Ole(AsString());
    case varUnknown: return TVariant(intfRef());
    case varObject: return Object(AsObject());
    case varPointer: return Pointer(AsPointer());
    default: castError(AType);
  }
}

// ---------------------------------------------------------------------------
// Arrays

const TVarArray& TVariant::array() const {
  if (FType != varArray) throw EVariantArrayError(QStringLiteral("Variant is not an array"));
  // The reference lives only as long as some variant holds the block, and it must not be used for
  // writing, since other variants may share it.
  return *std::get<std::shared_ptr<TVarArray>>(FData);
}

TVarArray& TVariant::mutableArray() {
  if (FType != varArray) throw EVariantArrayError(QStringLiteral("Variant is not an array"));
  // Bound by reference so that a private copy, when one is made, replaces the pointer inside
  // FData.
  auto& p = std::get<std::shared_ptr<TVarArray>>(FData);
  if (p.use_count() > 1) p = std::make_shared<TVarArray>(*p);  // copies of a value stay independent
  return *p;
}

namespace {

[[noreturn]] void createError() {
  throw EVariantArrayError(QStringLiteral("Error creating variant or safe array"));
}

[[noreturn]] void indexError() {
  throw EVariantArrayError(QStringLiteral("Variant or safe array index out of bounds"));
}

// Element count of all dimensions, refusing sizes that do not fit an int.
int totalCount(const std::vector<TVarArrayBound>& bounds) {
  std::int64_t n = 1;
  for (const TVarArrayBound& b : bounds) {
    // n is at most INT_MAX when each multiplication starts, because the check follows every step.
    // A dimension without elements makes the whole count 0.
    n *= b.Count();
    if (n > INT_MAX) createError();
  }
  return static_cast<int>(n);
}

// Empty, Null and array kinds are refused as element kinds; nested arrays have to be elements of a
// varVariant array.
bool validElemType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varDate: case varOleStr: case varBoolean: case varVariant: case varUnknown:
    case varShortInt: case varByte: case varWord: case varLongWord: case varInt64:
    case varUInt64: case varString: case varUString: case varObject: case varPointer:
      return true;
    default:
      return false;
  }
}

TVariant defaultElem(TVarType t) {
  if (t == varVariant || isRefKind(t)) return TVariant();
  // Converting Empty gives each kind its neutral value: 0, False or empty text.
  return TVariant().AsType(t);
}

int flatIndex(const TVarArray& a, std::initializer_list<int> indices) {
  if (indices.size() != a.Bounds.size()) indexError();
  // The first index moves by 1 and each later one by the product of the counts before it. With
  // bounds 0..2 and 0..3, the indices (1, 2) give 1 * 1 + 2 * 3 = 7.
  std::int64_t flat = 0, stride = 1;
  std::size_t d = 0;
  for (const int i : indices) {
    const TVarArrayBound& b = a.Bounds[d++];
    if (i < b.LowBound || i > b.HighBound) indexError();
    flat += (static_cast<std::int64_t>(i) - b.LowBound) * stride;
    stride *= b.Count();
  }
  return static_cast<int>(flat);
}

}  // namespace

TVariant TVariant::ArrCreate(const std::vector<int>& ABounds, TVarType AElemType) {
  // The bounds come as low and high pairs, so {0, 2, 1, 4} describes a block of 3 by 4 and an odd
  // number of values is an error.
  if (ABounds.empty() || ABounds.size() % 2 != 0 || !validElemType(AElemType)) createError();
  auto arr = std::make_shared<TVarArray>();
  arr->ElemType = AElemType;
  for (std::size_t i = 0; i < ABounds.size(); i += 2) {
    // A high bound one below the low bound is allowed and makes an empty dimension. The comparison
    // is done in 64 bits because low - 1 would overflow for the smallest int.
    if (static_cast<std::int64_t>(ABounds[i + 1]) < static_cast<std::int64_t>(ABounds[i]) - 1) createError();
    arr->Bounds.push_back({ABounds[i], ABounds[i + 1]});
  }
  const int n = totalCount(arr->Bounds);
  // Bytes are packed in a QByteArray and leave Items unused; the other kinds hold one variant per
  // element. Every reader and writer of the block has to make the same distinction.
  if (AElemType == varByte)
    arr->Bytes = QByteArray(n, '\0');
  else
    arr->Items.assign(static_cast<std::size_t>(n), defaultElem(AElemType));
  TVariant v;
  v.FType = varArray;
  v.FData = std::move(arr);
  return v;
}

TVariant TVariant::ArrOf(const std::vector<TVariant>& AValues) {
  auto arr = std::make_shared<TVarArray>();
  arr->ElemType = varVariant;
  arr->Bounds = {{0, static_cast<int>(AValues.size()) - 1}};
  // The values keep their own kinds, since elements of a varVariant array are not converted.
  arr->Items = AValues;
  TVariant v;
  v.FType = varArray;
  v.FData = std::move(arr);
  return v;
}

int TVariant::ArrDimCount() const {
  // Returns 0 for a value that is not an array, so it can serve as a test; the bound, count and
  // element queries throw instead.
  return FType == varArray ? static_cast<int>(array().Bounds.size()) : 0;
}

int TVariant::ArrLowBound(int ADim) const {
  const TVarArray& a = array();
  // Dimensions are numbered from 1, while the vector behind them starts at 0.
  if (ADim < 1 || ADim > static_cast<int>(a.Bounds.size())) indexError();
  return a.Bounds[static_cast<std::size_t>(ADim - 1)].LowBound;
}

int TVariant::ArrHighBound(int ADim) const {
  const TVarArray& a = array();
  if (ADim < 1 || ADim > static_cast<int>(a.Bounds.size())) indexError();
  return a.Bounds[static_cast<std::size_t>(ADim - 1)].HighBound;
}

int TVariant::ArrCount() const {
  return totalCount(array().Bounds);
}

TVarType TVariant::ArrElemType() const {
  return array().ElemType;
}

TVariant TVariant::ArrGet(std::initializer_list<int> AIndices) const {
  const TVarArray& a = array();
  const int i = flatIndex(a, AIndices);
  // The cast makes a byte of 200 read as 200 even where char is signed and would give -56.
  if (a.ElemType == varByte) return TVariant(static_cast<std::uint8_t>(a.Bytes[i]));
  return a.Items[static_cast<std::size_t>(i)];
}

void TVariant::ArrPut(std::initializer_list<int> AIndices, const TVariant& AValue) {
  // Checks run on the read-only view, so a wrong index throws without copying a shared block.
  const TVarArray& probe = array();
  const int i = flatIndex(probe, AIndices);
  // Convert before detaching, so a failed conversion leaves the array as it was.
  if (probe.ElemType == varByte) {
    // AsType enforces the range 0 to 255, so the casts that follow cannot cut off a value.
    const auto b = static_cast<char>(static_cast<std::uint8_t>(AValue.AsType(varByte).AsInt64()));
    mutableArray().Bytes[i] = b;
    return;
  }
  // Elements of a varVariant array keep the value as given. Empty or Null put into a reference
  // kind is stored as Empty, the same content as a new slot; other values take the element kind.
  TVariant conv = probe.ElemType == varVariant ? AValue
                  : AValue.IsNullOrEmpty() && isRefKind(probe.ElemType) ? TVariant()
                                                                        : AValue.AsType(probe.ElemType);
  // The index worked out earlier still holds, because a detached copy has the same bounds and
  // layout.
  mutableArray().Items[static_cast<std::size_t>(i)] = std::move(conv);
}

void TVariant::ArrReDim(int AHighBound) {
  TVarArray& a = mutableArray();
  // Only the last dimension can change size. In a 3 by 4 block stretched to 3 by 5, the first 12
  // elements stay and 3 default ones are added at the end.
  TVarArrayBound& last = a.Bounds.back();
  if (static_cast<std::int64_t>(AHighBound) < static_cast<std::int64_t>(last.LowBound) - 1) createError();
  const int oldHigh = last.HighBound;
  last.HighBound = AHighBound;
  int n;
  try {
    n = totalCount(a.Bounds);
  } catch (...) {
    // Put the old bound back before passing the error on, otherwise the bounds would describe more
    // elements than the block holds.
    last.HighBound = oldHigh;
    throw;
  }
  // The last index varies slowest, so the elements that remain keep their places.
  if (a.ElemType == varByte)
    a.Bytes.resize(n, '\0');
  else
    a.Items.resize(static_cast<std::size_t>(n), defaultElem(a.ElemType));
}

// ---------------------------------------------------------------------------
// Comparison

namespace {

// Needs nothing but the less-than operator; values where neither side is less count as equal,
// which is why NaN must be handled before the call.
TVariantRelationship order(auto a, auto b) {
  return a < b ? vrLessThan : b < a ? vrGreaterThan : vrEqual;
}

}  // namespace

TVariantRelationship TVariant::Compare(const TVariant& A, const TVariant& B) {
  const TVarType ta = A.FType, tb = B.FType;
  // Empty equals Empty and Null equals Null, but the two differ from each other and from all other
  // values. No order is reported for them.
  if (ta == varEmpty || ta == varNull || tb == varEmpty || tb == varNull)
    return ta == tb ? vrEqual : vrNotEqual;

  if (A.IsNumeric() && B.IsNumeric()) {
    if (ta == varBoolean && tb == varBoolean)
      return order(std::get<std::int64_t>(A.FData), std::get<std::int64_t>(B.FData));
    // One float on either side moves the comparison to double, so very large integers may lose
    // their last digits here.
    if (isFloatKind(ta) || isFloatKind(tb)) {
      const double x = A.AsDouble(), y = B.AsDouble();
      // NaN is unequal to everything, itself included.
      if (std::isnan(x) || std::isnan(y)) return vrNotEqual;
      return order(x, y);
    }
    // Integers and currency: exact (long double holds every 64-bit integer).
    auto scaledOf = [](const TVariant& v, bool scale) -> long double {
      long double r = v.FType == varUInt64 ? static_cast<long double>(std::get<std::uint64_t>(v.FData))
                      : v.FType == varBoolean ? (std::get<std::int64_t>(v.FData) ? -1.0L : 0.0L)
                                              : static_cast<long double>(std::get<std::int64_t>(v.FData));
      return scale && v.FType != varCurrency ? r * 10000.0L : r;
    };
    // When one side is currency, the other is brought to ten-thousandths: currency 1.25 against
    // integer 1 compares 12500 with 10000. Without this the stored numbers would be on different
    // scales.
    const bool scale = ta == varCurrency || tb == varCurrency;
    return order(scaledOf(A, scale), scaledOf(B, scale));
  }

  if (A.IsText() && B.IsText())
    return order(QString::compare(std::get<QString>(A.FData), std::get<QString>(B.FData), Qt::CaseSensitive), 0);
  // A number against text is compared as text, character by character: 10 sorts before "9", and
  // 1.5 differs from "1.50".
  if ((A.IsText() && B.IsNumeric()) || (A.IsNumeric() && B.IsText()))
    return order(QString::compare(A.AsString(), B.AsString(), Qt::CaseSensitive), 0);

  if (ta == varArray && tb == varArray) {
    const TVarArray& x = A.array();
    const TVarArray& y = B.array();
    // Arrays are only equal or not equal, never ordered. Bounds count as well, so the same
    // elements under 0..2 and 1..3 are unequal.
    if (x.ElemType != y.ElemType || x.Bounds != y.Bounds) return vrNotEqual;
    if (x.ElemType == varByte) return x.Bytes == y.Bytes ? vrEqual : vrNotEqual;
    for (std::size_t i = 0; i < x.Items.size(); ++i)
      if (!(x.Items[i] == y.Items[i])) return vrNotEqual;
    return vrEqual;
  }

  // References are compared by identity, not by what they point to.
  if (ta == tb) {
    if (ta == varUnknown) return std::get<TIntfRef>(A.FData) == std::get<TIntfRef>(B.FData) ? vrEqual : vrNotEqual;
    if (ta == varObject) return A.AsObject() == B.AsObject() ? vrEqual : vrNotEqual;
    if (ta == varPointer) return A.AsPointer() == B.AsPointer() ? vrEqual : vrNotEqual;
  }
  return vrNotEqual;
}

// ---------------------------------------------------------------------------
// Qt boundary

QVariant TVariant::ToQVariant() const {
  switch (FType) {
    case varEmpty: return {};
    // Null leaves as a null pointer value and Empty as an invalid QVariant, so FromQVariant can
    // tell them apart again.
    case varNull: return QVariant::fromValue(nullptr);
    case varBoolean: return QVariant(std::get<std::int64_t>(FData) != 0);
    // The small kinds leave as Qt's small types, so that they come back as they were.
    case varShortInt: return QVariant::fromValue(static_cast<signed char>(std::get<std::int64_t>(FData)));
    case varSmallint: return QVariant::fromValue(static_cast<short>(std::get<std::int64_t>(FData)));
    case varInteger: return QVariant(static_cast<int>(std::get<std::int64_t>(FData)));
    case varByte: return QVariant::fromValue(static_cast<uchar>(std::get<std::int64_t>(FData)));
    case varWord: return QVariant::fromValue(static_cast<ushort>(std::get<std::int64_t>(FData)));
    case varLongWord: return QVariant(static_cast<uint>(std::get<std::int64_t>(FData)));
    case varInt64: return QVariant(static_cast<qlonglong>(std::get<std::int64_t>(FData)));
    case varUInt64: return QVariant(static_cast<qulonglong>(std::get<std::uint64_t>(FData)));
    case varSingle: return QVariant(static_cast<float>(std::get<double>(FData)));
    case varDouble: return QVariant(std::get<double>(FData));
    // Currency leaves as a double, so a value that returns through FromQVariant is no longer of
    // the Currency kind.
    case varCurrency: return QVariant(AsDouble());
    case varDate: return QVariant(qvTypes::ToQDateTime(std::get<double>(FData)));
    // The three text kinds share one Qt type, so the difference between them is lost on the way
    // out.
    case varString: case varUString: case varOleStr: return QVariant(std::get<QString>(FData));
    case varUnknown: return QVariant::fromValue(std::get<TIntfRef>(FData));
    case varObject: return QVariant::fromValue(AsObject());
    // Qt's pointer metatype is void*, so constness has to be cast away to match the VoidStar case
    // on return.
    case varPointer: return QVariant::fromValue(const_cast<void*>(AsPointer()));
    case varArray: {
      const TVarArray& a = array();
      // Only the bytes travel, not the bounds; on return the array is one-dimensional and starts
      // at 0.
      if (a.ElemType == varByte) return QVariant(a.Bytes);
      // A QVariantList has one dimension, so larger shapes throw. Elements convert recursively,
      // and one that cannot convert makes the whole call throw.
      if (a.Bounds.size() != 1) castError(varVariant);
      QVariantList list;
      list.reserve(static_cast<qsizetype>(a.Items.size()));
      for (const TVariant& v : a.Items) list.append(v.ToQVariant());
      return QVariant(list);
    }
    default: castError(varVariant);
  }
}

TVariant TVariant::FromQVariant(const QVariant& AValue) {
  const int id = AValue.typeId();
  switch (id) {
    case QMetaType::UnknownType: return {};
    case QMetaType::Nullptr: return Null();
    case QMetaType::Bool: return TVariant(AValue.toBool());
    case QMetaType::Int: return TVariant(AValue.toInt());
    case QMetaType::UInt: return TVariant(AValue.toUInt());
    case QMetaType::LongLong: case QMetaType::Long: return TVariant(static_cast<std::int64_t>(AValue.toLongLong()));
    case QMetaType::ULongLong: case QMetaType::ULong:
      return TVariant(static_cast<std::uint64_t>(AValue.toULongLong()));
    case QMetaType::Short: return TVariant(static_cast<std::int16_t>(AValue.toInt()));
    case QMetaType::UShort: return TVariant(static_cast<std::uint16_t>(AValue.toUInt()));
    case QMetaType::SChar: case QMetaType::Char: return TVariant(static_cast<std::int8_t>(AValue.toInt()));
    case QMetaType::UChar: return TVariant(static_cast<std::uint8_t>(AValue.toUInt()));
    case QMetaType::Float: return TVariant(AValue.toFloat());
    case QMetaType::Double: return TVariant(AValue.toDouble());
    case QMetaType::QString: return TVariant(AValue.toString());
    case QMetaType::QChar: return TVariant(AValue.toChar());
    case QMetaType::QByteArray: return Bytes(AValue.toByteArray());
    case QMetaType::QDateTime: {
      const QDateTime dt = AValue.toDateTime();
      // The moment is moved to local time first, since the stored number carries no time zone.
      // Invalid dates and times become Null instead of an error.
      return dt.isValid() ? DateTime(qvTypes::FromQDateTime(dt.toLocalTime())) : Null();
    }
    case QMetaType::QDate: {
      const QDate d = AValue.toDate();
      return d.isValid() ? DateTime(encodeDateTime(d, 0)) : Null();
    }
    case QMetaType::QTime: {
      const QTime t = AValue.toTime();
      // A bare time is a fraction of day zero: 06:00 becomes 0.25.
      return t.isValid() ? DateTime(t.msecsSinceStartOfDay() / kMsPerDay) : Null();
    }
    case QMetaType::QVariantList: case QMetaType::QStringList: {
      std::vector<TVariant> items;
      // Each element is converted on its own, so a nested list becomes an array inside a
      // varVariant array.
      for (const QVariant& v : AValue.toList()) items.push_back(FromQVariant(v));
      return ArrOf(items);
    }
    case QMetaType::QObjectStar: return Object(AValue.value<QObject*>());
    case QMetaType::VoidStar: return Pointer(AValue.value<void*>());
    default: break;
  }
  // This id is obtained at run time and cannot be a case label, so it is tested after the switch.
  if (id == qMetaTypeId<TIntfRef>()) return TVariant(AValue.value<TIntfRef>());
  // Pointers to classes derived from QObject have metatype ids of their own and miss the
  // QObjectStar case; the flag catches them before the text fallback.
  if (AValue.metaType().flags() & QMetaType::PointerToQObject) return Object(AValue.value<QObject*>());
  // Last resort: a type that Qt can turn into a string arrives as text and loses its original
  // type.
  if (AValue.canConvert<QString>()) return TVariant(AValue.toString());
  throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                  .arg(QString::fromLatin1(AValue.typeName()), TypeName(varVariant)));
}
