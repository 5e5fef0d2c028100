// Format settings and the Delphi-style Format routine that every message of the
// program is built with. Format never reads past its arguments: a missing or
// mismatched argument raises EConvertError. Only the program's own constant
// patterns are passed as patterns; text from data or translators is an argument.
#pragma once

#include "base/qvVarRecHelper.h"

#include <QByteArrayView>
#include <QString>

/// Locale facts used to write and read numbers and dates.
struct TFormatSettings {
  QChar DecimalSeparator = u'.';
  QChar ThousandSeparator = u',';
  QChar DateSeparator = u'-';
  QChar TimeSeparator = u':';
  QString ShortDateFormat = QStringLiteral("yyyy-mm-dd");
  QString LongDateFormat = QStringLiteral("yyyy-mm-dd");
  QString ShortTimeFormat = QStringLiteral("hh:nn");
  QString LongTimeFormat = QStringLiteral("hh:nn:ss");
  QString CurrencyString = QStringLiteral("$");
  std::uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  std::uint8_t NegCurrFormat = 1;   // 1 "-$1" (others written like it)
  std::uint8_t CurrencyDecimals = 2;

  /// The fixed C-locale settings used for everything written to files and columns.
  static TFormatSettings Invariant();
  /// Settings taken from the system locale.
  static TFormatSettings FromSystemLocale();
};

/// The process-wide settings, taken from the system locale at first use.
/// Change them only on the main thread before workers start (tests may override).
TFormatSettings& FormatSettings();

/// Reads AText whole as an integer: an optional sign, then decimal digits, or
/// hexadecimal digits after "$" or "0x"; false on anything else or on overflow. With
/// AHexWraps, unsigned hexadecimal may spell all 64 bits (two's complement).
/// (TSH::TryStrToInt64 is the same reader for the string helpers' callers.)
namespace qvSysUtils {
/// AValue written with the letters of a date or time format (yyyy yy mm m dd d hh h nn n
/// ss s zzz); "/" and ":" stand for the process settings' separators, anything else is kept.
QString FormatDateTime(TDateTime AValue, const QString& AFormat);
/// ABytes as Windows-1252, the 8-bit code page of older text files: the fallback for
/// text without a byte-order mark whose bytes are not valid UTF-8.
QString FromWindows1252(QByteArrayView ABytes);
bool TryStrToInt64(const QString& AText, std::int64_t& AValue, bool AHexWraps = false);
}  // namespace qvSysUtils

/// Formats APattern with AArgs: %[index:][-][width][.prec]type with the types
/// d u x e f g n m p s (any letter case), "*" for width or precision taken from
/// the arguments, and "%%" for a percent sign.
QString Format(const QString& APattern, const TVarRecs& AArgs);
QString Format(const QString& APattern, const TVarRecs& AArgs, const TFormatSettings& ASettings);
