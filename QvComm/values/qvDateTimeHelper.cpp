/*
 * Converts between day-count doubles and text in two directions. Writers decode a value into a
 * calendar date and milliseconds of the day, split those into fields and join zero-padded numbers.
 * Readers run small scanners that share one cursor into the text, then encode the date and
 * milliseconds they found. DecodeDateTime and EncodeDateTime are the hinge for both directions and
 * for the UTC and local conversions, so the sign rule for dates before the epoch lives only there.
 */
#include "values/qvDateTimeHelper.h"

#include "base/qvExc.h"

#include <QDateTime>

#include <cmath>

namespace qvDateTimeHelper {

namespace {

// A function, not a global: date values may be built while other units' globals are
// initialised, before a global QDate of this unit would be.
QDate oleEpoch() {
  // Day 0 of a TDateTime; 1.0 is therefore 1899-12-31.
  return QDate(1899, 12, 30);
}
constexpr qint64 kMsPerDay = 86400000;

QString pad(int AValue, int AWidth) {
  return QStringLiteral("%1").arg(AValue, AWidth, 10, QChar(u'0'));
}

struct TFields {
  QDate Date;
  int Hour = 0, Min = 0, Sec = 0, MSec = 0;
};

// Integer division peels off each unit: 45296789 ms gives 12 h, 34 min, 56 s and 789 ms.
// AMSecOfDay must lie within one day, since the hour is not wrapped.
TFields fieldsOf(const QDate& ADate, int AMSecOfDay) {
  TFields f;
  f.Date = ADate;
  f.Hour = AMSecOfDay / 3600000;
  f.Min = AMSecOfDay / 60000 % 60;
  f.Sec = AMSecOfDay / 1000 % 60;
  f.MSec = AMSecOfDay % 1000;
  return f;
}

// The wall-clock date and time of AValue, read in zone AFrom, as seen in zone ATo.
// The zone's rules (daylight saving included) come from the process's time zone.
TDateTime convert(TDateTime AValue, Qt::TimeSpec AFrom, Qt::TimeSpec ATo) {
  QDate d;
  int ms = 0;
  DecodeDateTime(AValue, d, ms);
  // The value itself carries no zone or offset. When clocks go back, two UTC instants therefore
  // give the same local value, and converting that back can return only one of them.
  const QDateTime from(d, QTime::fromMSecsSinceStartOfDay(ms), AFrom);
  const QDateTime to = ATo == Qt::UTC ? from.toUTC() : from.toLocalTime();
  return EncodeDateTime(to.date(), to.time().msecsSinceStartOfDay());
}

// A run of 1..AMaxDigits decimal digits; AOutDigits tells how many were read.
bool scanNumber(const QString& s, qsizetype& i, int AMaxDigits, int& AValue, int& AOutDigits) {
  AValue = 0;
  AOutDigits = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && AOutDigits < AMaxDigits) {
    AValue = AValue * 10 + (s[i].unicode() - u'0');
    ++i;
    ++AOutDigits;
  }
  return AOutDigits > 0;
}

void skipBlanks(const QString& s, qsizetype& i) {
  while (i < s.size() && s[i] == u' ') ++i;
}

bool scanChar(const QString& s, qsizetype& i, QChar c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// Day order of a short date format: the order in which y, m and d first appear.
QString dateOrder(const QString& AShortDateFormat) {
  QString order;
  for (const QChar c : AShortDateFormat) {
    const QChar l = c.toLower();
    if ((l == u'y' || l == u'm' || l == u'd') && !order.contains(l)) order += l;
  }
  return order.size() == 3 ? order : QStringLiteral("ymd");
}

// On failure the cursor returns to where it began and ADate keeps its value. TryStrToDateTime
// relies on both: for "12:30" the 12 is first read as a year, the date separator is missing, and
// the same text is then tried as a time.
bool scanDate(const QString& s, qsizetype& i, const TFormatSettings& fs, QDate& ADate) {
  const QString order = dateOrder(fs.ShortDateFormat);
  int parts[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  const qsizetype start = i;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !scanChar(s, i, fs.DateSeparator)) {
      i = start;
      return false;
    }
    if (!scanNumber(s, i, order[k] == u'y' ? 4 : 2, parts[k], digits[k])) {
      i = start;
      return false;
    }
  }
  int y = 0, m = 0, d = 0, yDigits = 0;
  for (int k = 0; k < 3; ++k) {
    switch (order[k].unicode()) {
      case u'y': y = parts[k]; yDigits = digits[k]; break;
      case u'm': m = parts[k]; break;
      default: d = parts[k]; break;
    }
  }
  if (yDigits <= 2) {
    // A two-digit year lies within 50 years of the current one.
    const int now = QDate::currentDate().year();
    // With 2024 as the current year, 30 becomes 2030, while 80 first becomes 2080, lies past 2074
    // and ends as 1980. Years typed with three or four digits are taken literally.
    y += now / 100 * 100;
    if (y < now - 50) y += 100;
    if (y > now + 50) y -= 100;
  }
  if (y < 1 || !QDate::isValid(y, m, d)) {
    i = start;
    return false;
  }
  ADate = QDate(y, m, d);
  return true;
}

// Hours and minutes are required. AMSecOfDay is written only on success and is then at most
// 86399999; "24:00" is refused.
bool scanTime(const QString& s, qsizetype& i, const TFormatSettings& fs, int& AMSecOfDay) {
  const qsizetype start = i;
  int h = 0, n = 0, sec = 0, ms = 0, dg = 0;
  if (!scanNumber(s, i, 2, h, dg) || !scanChar(s, i, fs.TimeSeparator) ||
      !scanNumber(s, i, 2, n, dg)) {
    i = start;
    return false;
  }
  if (scanChar(s, i, fs.TimeSeparator)) {
    if (!scanNumber(s, i, 2, sec, dg)) {
      i = start;
      return false;
    }
    // The layouts write milliseconds after "." whatever the locale's decimal separator.
    if (scanChar(s, i, u'.')) {
      if (!scanNumber(s, i, 3, ms, dg)) {
        i = start;
        return false;
      }
      // ".5" means 500 ms and ".05" means 50 ms, so the number of digits read matters, not just
      // their value.
      for (; dg < 3; ++dg) ms *= 10;  // a decimal fraction of a second
    }
  }
  if (h > 23 || n > 59 || sec > 59) {
    i = start;
    return false;
  }
  AMSecOfDay = ((h * 60 + n) * 60 + sec) * 1000 + ms;
  return true;
}

}  // namespace

void DecodeDateTime(TDateTime AValue, QDate& ADate, int& AMSecOfDay) {
  double whole = std::trunc(AValue);
  // The fraction is taken without its sign because it counts forward from midnight even for
  // negative values: -1.25 is 1899-12-29 06:00. Rounding absorbs the binary error of the double.
  qint64 ms = std::llround(std::fabs(AValue - whole) * static_cast<double>(kMsPerDay));
  // Rounding can reach a full day, which is no valid time of day: 1.9999999999 yields 86400000 ms
  // and becomes day 2 at midnight.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    whole += AValue < 0 ? -1 : 1;
  }
  ADate = oleEpoch().addDays(static_cast<qint64>(whole));
  AMSecOfDay = static_cast<int>(ms);
}

TDateTime EncodeDateTime(const QDate& ADate, int AMSecOfDay) {
  const qint64 days = oleEpoch().daysTo(ADate);
  // The fraction is below 1, so it never alters the day. One day before the epoch at 06:00 is
  // stored as -1.25, the form DecodeDateTime expects.
  const double frac = AMSecOfDay / static_cast<double>(kMsPerDay);
  // Before the epoch the fraction still counts forward from midnight.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

TDateTime TrimSec(TDateTime ADateTime) {
  QDate d;
  int ms = 0;
  DecodeDateTime(ADateTime, d, ms);
  // Works on whole milliseconds rather than on the double: 45296789 becomes 45240000, which is
  // 12:34.
  return EncodeDateTime(d, ms - ms % 60000);
}

QString ToTimeStampStr(TDateTime ADateTime, bool AWithMS) {
  QDate d;
  int ms = 0;
  DecodeDateTime(ADateTime, d, ms);
  const TFields f = fieldsOf(d, ms);
  QString r = pad(f.Date.year(), 4) + pad(f.Date.month(), 2) + pad(f.Date.day(), 2) + u'_' +
              pad(f.Hour, 2) + pad(f.Min, 2) + pad(f.Sec, 2);
  if (AWithMS) r += pad(f.MSec, 3);
  return r;
}

TFormatSettings OdbcFmtSettings(TDTPart APart) {
  // Fields not set here keep the process-wide values. The scanners in this unit look only at the
  // separators and the short date format, so the short time format does not restrict what
  // TryStrToDateTime accepts.
  TFormatSettings fs = FormatSettings();
  fs.DateSeparator = u'-';
  fs.TimeSeparator = u':';
  fs.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
  switch (APart) {
    case TDTPart::dtpTimeMS:
    case TDTPart::dtpBothMS: fs.ShortTimeFormat = QStringLiteral("hh:nn:ss.zzz"); break;
    case TDTPart::dtpBothWoSec: fs.ShortTimeFormat = QStringLiteral("hh:nn"); break;
    default: fs.ShortTimeFormat = QStringLiteral("hh:nn:ss"); break;
  }
  return fs;
}

QString ToText(TDateTime ADateTime, TDTPart APart, bool AToUTC) {
  QDate d;
  int ms = 0;
  DecodeDateTime(AToUTC ? LocalToUtc(ADateTime) : ADateTime, d, ms);
  const TFields f = fieldsOf(d, ms);
  const QString date = pad(f.Date.year(), 4) + u'-' + pad(f.Date.month(), 2) + u'-' + pad(f.Date.day(), 2);
  const QString hn = pad(f.Hour, 2) + u':' + pad(f.Min, 2);
  const QString hns = hn + u':' + pad(f.Sec, 2);
  const QString hnsz = hns + u'.' + pad(f.MSec, 3);
  switch (APart) {
    case TDTPart::dtpDate: return date;
    case TDTPart::dtpTime: return hns;
    case TDTPart::dtpTimeMS: return hnsz;
    case TDTPart::dtpBoth: return date + u' ' + hns;
    case TDTPart::dtpBothWoSec: return date + u' ' + hn;
    case TDTPart::dtpBothMS: return date + u' ' + hnsz;
  }
  // Reached only by a value outside the enumeration, since each layout returns above.
  return qvExc::RaiseUnhandledT<QString>("ToText: APart=%d", {static_cast<int>(APart)});
}

TDateTime UtcToLocal(TDateTime AUtc) {
  return convert(AUtc, Qt::UTC, Qt::LocalTime);
}

TDateTime LocalToUtc(TDateTime ALocal) {
  return convert(ALocal, Qt::LocalTime, Qt::UTC);
}

bool TryStrToDateTime(const QString& AText, TDTRead AKind, const TFormatSettings& ASettings,
                      TDateTime& AValue) {
  qsizetype i = 0;
  skipBlanks(AText, i);
  // A time alone keeps this date, so "12:00" reads as 0.5.
  QDate d = oleEpoch();
  int ms = 0;
  bool any = false;
  if (AKind != TDTRead::drTime && scanDate(AText, i, ASettings, d)) {
    any = true;
    skipBlanks(AText, i);
    if (AKind == TDTRead::drDateTime && i < AText.size() && !scanTime(AText, i, ASettings, ms))
      return false;
  } else if (AKind != TDTRead::drDate) {
    any = scanTime(AText, i, ASettings, ms);
  }
  skipBlanks(AText, i);
  // Unread text makes the whole input invalid, such as a time after the date under drDate. AValue
  // is assigned only after this check, so a failed read leaves it untouched.
  if (!any || i != AText.size()) return false;
  AValue = EncodeDateTime(d, ms);
  return true;
}

TDateTime StrToDateTime(const QString& AText, TDTRead AKind, const TFormatSettings& ASettings) {
  TDateTime v = 0;
  if (!TryStrToDateTime(AText, AKind, ASettings, v)) {
    // Indexed by AKind, so the order must match the enumerators of TDTRead.
    static const char* const kWhat[] = {"date", "time", "date and time"};
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid %s"),
                               {AText, kWhat[static_cast<int>(AKind)]}));
  }
  return v;
}

// Text is read into a separate variable first, so AValue changes only on success and never holds
// the unconverted UTC value.
bool TryFromUtcText(const QString& AText, TDateTime& AValue) {
  TDateTime utc = 0;
  if (!TryStrToDateTime(AText, TDTRead::drDateTime, OdbcFmtSettings(TDTPart::dtpBoth), utc))
    return false;
  AValue = UtcToLocal(utc);
  return true;
}

TDateTime FromUtcText(const QString& AText) {
  return UtcToLocal(StrToDateTime(AText, TDTRead::drDateTime, OdbcFmtSettings(TDTPart::dtpBoth)));
}

}  // namespace qvDateTimeHelper
