// The program's fixed date-time text layouts. Dates are stored in columns, written
// to exports and used in file names in these layouts; their separators never follow
// the user's locale. In memory a date-time is local time; columns hold UTC.
// Everything here is pure (it reads the process's time zone) and may be used from
// any thread.
#pragma once

#include "base/qvSysUtils.h"
#include "base/qvTypes.h"

#include <QDate>
#include <QString>

namespace qvDateTimeHelper {

/// The same day, hour and minute with seconds and milliseconds set to 0.
TDateTime TrimSec(TDateTime ADateTime);
/// The file-name stamp "yyyymmdd_hhnnss", with AWithMS "yyyymmdd_hhnnsszzz".
QString ToTimeStampStr(TDateTime ADateTime, bool AWithMS = false);
/// Settings for reading texts of APart's layout: the process-wide settings with the
/// date separator "-", the time separator ":", the short date format "yyyy-mm-dd" and
/// the short time format of the layout ("hh:nn:ss.zzz", "hh:nn" or "hh:nn:ss").
TFormatSettings OdbcFmtSettings(TDTPart APart);
/// ADateTime written in APart's layout; with AToUTC it is first converted from local
/// time to UTC with the zone's offset at that moment (daylight saving included).
QString ToText(TDateTime ADateTime, TDTPart APart, bool AToUTC = false);

/// Local time of a UTC instant, and the reverse, with the offset at that moment.
TDateTime UtcToLocal(TDateTime AUtc);
TDateTime LocalToUtc(TDateTime ALocal);

/// What a date-time text must hold to be read.
enum class TDTRead : std::uint8_t {
  drDate,      // a date alone
  drTime,      // a time alone
  drDateTime,  // a date, optionally followed by a time, or a time alone
};
/// Reads a date-time text written with ASettings' separators and date order: the date
/// as three numbers, the time as hours and minutes with optional seconds and optional
/// milliseconds after ".", blanks allowed around them. False for anything else,
/// including impossible dates and times.
bool TryStrToDateTime(const QString& AText, TDTRead AKind, const TFormatSettings& ASettings,
                      TDateTime& AValue);
/// Like TryStrToDateTime; malformed text raises EConvertError.
TDateTime StrToDateTime(const QString& AText, TDTRead AKind, const TFormatSettings& ASettings);

/// The local date-time of a UTC column text ("yyyy-mm-dd hh:nn:ss", seconds and
/// milliseconds optional); malformed text raises EConvertError.
TDateTime FromUtcText(const QString& AText);
/// Like FromUtcText without raising: false for malformed text.
bool TryFromUtcText(const QString& AText, TDateTime& AValue);

/// The calendar date and milliseconds since midnight of a TDateTime (to the millisecond).
void DecodeDateTime(TDateTime AValue, QDate& ADate, int& AMSecOfDay);
/// The TDateTime of a calendar date and milliseconds since midnight.
TDateTime EncodeDateTime(const QDate& ADate, int AMSecOfDay);

}  // namespace qvDateTimeHelper
