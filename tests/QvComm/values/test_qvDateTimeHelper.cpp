/*
 * Checks how date-times are written as text, read back, refused when malformed, and converted
 * between local time and UTC. A TDateTime counts days from 1899-12-30 with the time of day as its
 * fraction, so expected values are built by At and compared with a small tolerance. Two pieces of
 * process-wide state are changed on the way, the format settings and the TZ variable. Each test
 * puts them back, the first by a saved copy and the second by a guard object.
 */
#include "base/qvExc.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvUniStr.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <ctime>

namespace {

using qvDateTimeHelper::EncodeDateTime;

// Builds the milliseconds of the day from the parts: 05:06:07.089 gives ((5 * 60 + 6) * 60 + 7) *
// 1000 + 89 = 18367089.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0) {
  return EncodeDateTime(QDate(y, m, d), ((h * 60 + n) * 60 + s) * 1000 + z);
}

// Runs the test body under another time zone and restores the process's zone after.
class TimeZoneGuard {
 public:
  // The old value is read before the body overwrites it. FHad is kept apart because a variable
  // that was not set must be removed again and not restored as an empty one.
  explicit TimeZoneGuard(const char* ATz) : FHad(qEnvironmentVariableIsSet("TZ")), FOld(qgetenv("TZ")) {
    qputenv("TZ", ATz);
    // The C library takes over a changed TZ when tzset runs, so both the constructor and the
    // destructor call it after the change.
    tzset();
  }
  ~TimeZoneGuard() {
    if (FHad)
      qputenv("TZ", FOld);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  bool FHad;
  QByteArray FOld;
};

// Central Europe: UTC+1, daylight saving UTC+2 from the last Sunday of March to the last of October.
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX zone strings count westwards, so the minus sign means eight hours ahead of UTC.
constexpr const char* kUtcPlus8 = "CST-8";

const TDateTime kSample = At(2021, 3, 4, 5, 6, 7, 89);

}  // namespace

TEST(qvDateTimeHelper, LayoutsIgnoreTheLocaleSeparators) {
  struct Case {
    TDTPart part;
    const char* text;
  };
  const Case cases[] = {
      {TDTPart::dtpDate, "2021-03-04"},
      {TDTPart::dtpTime, "05:06:07"},
      {TDTPart::dtpTimeMS, "05:06:07.089"},
      {TDTPart::dtpBoth, "2021-03-04 05:06:07"},
      {TDTPart::dtpBothWoSec, "2021-03-04 05:06"},
      {TDTPart::dtpBothMS, "2021-03-04 05:06:07.089"},
  };
  // FormatSettings() gives access to the shared settings, so a copy is needed here to undo the
  // changes at the end.
  const TFormatSettings saved = FormatSettings();
  for (const bool foreignLocale : {false, true}) {
    if (foreignLocale) {
      // A locale that writes "04.03.2021 05.06.07,089".
      FormatSettings().DateSeparator = u'.';
      FormatSettings().TimeSeparator = u'.';
      FormatSettings().DecimalSeparator = u',';
      FormatSettings().ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    }
    for (const Case& c : cases) {
      EXPECT_EQ(qvDateTimeHelper::ToText(kSample, c.part), QLatin1String(c.text)) << c.text;
      // The returned settings still carry the locale's decimal separator, "," in the second turn,
      // while the written text keeps ".".
      EXPECT_EQ(qvDateTimeHelper::OdbcFmtSettings(c.part).DecimalSeparator,
                FormatSettings().DecimalSeparator);
    }
  }
  FormatSettings() = saved;
  EXPECT_EQ(qvDateTimeHelper::ToTimeStampStr(kSample), QStringLiteral("20210304_050607"));
  EXPECT_EQ(qvDateTimeHelper::ToTimeStampStr(kSample, true), QStringLiteral("20210304_050607089"));
  EXPECT_EQ(qvDateTimeHelper::ToText(qvDateTimeHelper::TrimSec(At(2021, 3, 4, 12, 34, 56, 789)),
                                     TDTPart::dtpBothMS),
            QStringLiteral("2021-03-04 12:34:00.000"));
  // Before the epoch the fraction counts forward from midnight.
  EXPECT_EQ(qvDateTimeHelper::ToText(-1.25, TDTPart::dtpBoth), QStringLiteral("1899-12-29 06:00:00"));
  // 0.2501 of a day is 06:00:08.64; trimming must go down to 06:00:00 within the same day, also
  // for a negative value.
  EXPECT_EQ(qvDateTimeHelper::ToText(qvDateTimeHelper::TrimSec(-1.2501), TDTPart::dtpBoth),
            QStringLiteral("1899-12-29 06:00:00"));
}

TEST(qvDateTimeHelper, ReadsEveryLayoutBack) {
  struct Case {
    TDTPart part;
    TDateTime expected;
  };
  // Taking off the whole days leaves the fraction, which is what a time without a date reads as: a
  // moment on day 0.
  const TDateTime timeOnly = kSample - 44259;  // 44259 is 2021-03-04
  const Case cases[] = {
      {TDTPart::dtpDate, At(2021, 3, 4)},
      {TDTPart::dtpTime, At(1899, 12, 30, 5, 6, 7)},
      {TDTPart::dtpTimeMS, timeOnly},
      {TDTPart::dtpBoth, At(2021, 3, 4, 5, 6, 7)},
      {TDTPart::dtpBothWoSec, At(2021, 3, 4, 5, 6)},
      {TDTPart::dtpBothMS, kSample},
  };
  const TFormatSettings saved = FormatSettings();
  FormatSettings().DecimalSeparator = u',';  // milliseconds still follow "."
  for (const Case& c : cases) {
    const QString text = qvDateTimeHelper::ToText(kSample, c.part);
    // 1e-9 of a day is under 0.1 milliseconds, so rounding in the floating-point value passes but
    // an error of one millisecond does not.
    EXPECT_NEAR(TSH::ToDateTime2(text, c.part), c.expected, 1e-9) << text.toStdString();
    // TryToDateTime2 has no branch for this layout and throws on it, as the test of unknown parts
    // checks.
    if (c.part != TDTPart::dtpBothWoSec) {
      // Starts from a value none of the cases expects, which shows that the reader has really
      // stored its result.
      TDateTime v = -1;
      EXPECT_TRUE(TSH::TryToDateTime2(text, c.part, v)) << text.toStdString();
      EXPECT_NEAR(v, c.expected, 1e-9) << text.toStdString();
    }
  }
  FormatSettings() = saved;
  // The date-and-time readers take seconds and milliseconds as optional, and blanks around.
  EXPECT_NEAR(TSH::ToDateTime2(QStringLiteral(" 2021-03-04 05:06 "), TDTPart::dtpBoth),
              At(2021, 3, 4, 5, 6), 1e-9);
  EXPECT_NEAR(TSH::ToDateTime2(QStringLiteral("2021-03-04"), TDTPart::dtpBothMS), At(2021, 3, 4), 1e-9);
  // The digits after the point are a decimal fraction: ".5" means 500 milliseconds and not 5.
  EXPECT_NEAR(TSH::ToDateTime2(QStringLiteral("2021-03-04 05:06:07.5"), TDTPart::dtpBothMS),
              At(2021, 3, 4, 5, 6, 7, 500), 1e-9);
}

TEST(qvDateTimeHelper, RefusesMalformedText) {
  struct Case {
    const char* text;
    TDTPart part;
  };
  // Several texts are well formed but asked for as the wrong part, such as a full date-time read
  // as a date. Others fail on range, as minute 60, or on leftovers, as the trailing "x".
  const Case cases[] = {
      {"", TDTPart::dtpBoth},
      {"abc", TDTPart::dtpDate},
      {"2021-02-30", TDTPart::dtpDate},          // no such day
      {"2021-13-01", TDTPart::dtpDate},
      {"2021/03/04", TDTPart::dtpDate},          // foreign separator
      {"2021-03-04 05:06:07", TDTPart::dtpDate}, // a date alone was asked for
      {"2021-03-04", TDTPart::dtpTime},
      {"24:00:00", TDTPart::dtpTime},
      {"05:60", TDTPart::dtpTimeMS},
      {"05:06:07.", TDTPart::dtpTimeMS},
      {"2021-03-04 05:06:07x", TDTPart::dtpBoth},
      {"2021-03-04 05", TDTPart::dtpBothMS},
      {"2021-03-04T05:06:07", TDTPart::dtpBoth},
  };
  for (const Case& c : cases) {
    TDateTime v = 0;
    // Both readers must agree: one reports bad text by its result, the other by EConvertError.
    EXPECT_FALSE(TSH::TryToDateTime2(QLatin1String(c.text), c.part, v)) << c.text;
    EXPECT_THROW(TSH::ToDateTime2(QLatin1String(c.text), c.part), EConvertError) << c.text;
  }
}

TEST(qvDateTimeHelper, UnknownPartsAreUnhandledBranches) {
  // Returns an empty string when nothing is thrown, so a missing exception shows up as a failed
  // comparison.
  const auto message = [](auto&& f) -> QString {
    try {
      f();
    } catch (const EqvException& e) {
      return e.Message();
    }
    return {};
  };
  TDateTime v = 0;
  EXPECT_EQ(message([] { TSH::ToDateTime2(QStringLiteral("2021-03-04"), static_cast<TDTPart>(6)); }),
            QStringLiteral("Unhandled conditional branch appeared: ToDateTime2: APart=6"));
  // The text is fine and the layout is a known one, number 4; ToDateTime2 reads it, but the Try
  // variant does not handle it.
  EXPECT_EQ(message([&] { TSH::TryToDateTime2(QStringLiteral("2021-03-04 05:06"), TDTPart::dtpBothWoSec, v); }),
            QStringLiteral("Unhandled conditional branch appeared: APart=4"));
  // An unknown part throws even in the Try variant. The false result is kept for text that cannot
  // be read.
  EXPECT_EQ(message([&] { TSH::TryToDateTime2(QStringLiteral("x"), static_cast<TDTPart>(9), v); }),
            QStringLiteral("Unhandled conditional branch appeared: APart=9"));
}

TEST(qvDateTimeHelper, UtcColumnsRoundTripUnderDaylightSavingAndUtcPlus8) {
  struct Case {
    const char* tz;
    TDateTime local;
    const char* utc;
  };
  // The two cases of 28 March are one second apart in UTC, although the local clock jumps from
  // 01:59:59 to 03:00:00. In the UTC+8 cases 03:00 falls on the previous day, which is 29 February
  // in 2024 and 28 February in 2021.
  const Case cases[] = {
      {kCET, At(2021, 1, 15, 12, 0, 0), "2021-01-15 11:00:00"},
      {kCET, At(2021, 7, 15, 12, 0, 0), "2021-07-15 10:00:00"},
      {kCET, At(2021, 3, 28, 1, 59, 59), "2021-03-28 00:59:59"},  // last second of winter time
      {kCET, At(2021, 3, 28, 3, 0, 0), "2021-03-28 01:00:00"},    // first of summer time
      {kCET, At(2021, 1, 1, 0, 30, 0), "2020-12-31 23:30:00"},    // crosses the year back
      {kUtcPlus8, At(2021, 7, 15, 12, 0, 0), "2021-07-15 04:00:00"},
      {kUtcPlus8, At(2021, 3, 1, 3, 0, 0), "2021-02-28 19:00:00"},
      {kUtcPlus8, At(2024, 3, 1, 3, 0, 0), "2024-02-29 19:00:00"},  // leap day
  };
  for (const Case& c : cases) {
    // Must stand before the conversions, and lives for one turn, so the process's own zone is back
    // before the next case sets its zone.
    const TimeZoneGuard zone(c.tz);
    const QString utc = qvDateTimeHelper::ToText(c.local, TDTPart::dtpBoth, true /*toUTC*/);
    EXPECT_EQ(utc, QLatin1String(c.utc)) << c.tz;
    EXPECT_NEAR(qvDateTimeHelper::FromUtcText(utc), c.local, 1e-9) << c.utc;
    TDateTime v = 0;
    EXPECT_TRUE(qvDateTimeHelper::TryFromUtcText(utc, v));
    EXPECT_NEAR(v, c.local, 1e-9) << c.utc;
    // Here the same value is taken as UTC, converted to local time and back, which checks the pair
    // in the opposite direction.
    EXPECT_NEAR(qvDateTimeHelper::LocalToUtc(qvDateTimeHelper::UtcToLocal(c.local)), c.local, 1e-9);
  }
  {
    // Every UTC instant of the autumn change reads back to local time, and the hour
    // that clocks repeat maps both UTC hours onto the same wall-clock texts.
    const TimeZoneGuard zone(kCET);
    // Summer time still holds at 00:30 UTC, so two hours are added.
    EXPECT_EQ(qvDateTimeHelper::ToText(qvDateTimeHelper::FromUtcText(QStringLiteral("2021-10-31 00:30:00")),
                                       TDTPart::dtpBoth),
              QStringLiteral("2021-10-31 02:30:00"));
    // Clocks went back at 01:00 UTC, so one hour is added and the text 02:30 appears a second
    // time. Going from this local text back to UTC is therefore ambiguous, and the test reads in
    // one direction.
    EXPECT_EQ(qvDateTimeHelper::ToText(qvDateTimeHelper::FromUtcText(QStringLiteral("2021-10-31 01:30:00")),
                                       TDTPart::dtpBoth),
              QStringLiteral("2021-10-31 02:30:00"));
    EXPECT_EQ(qvDateTimeHelper::ToText(qvDateTimeHelper::FromUtcText(QStringLiteral("2021-10-31 02:30:00")),
                                       TDTPart::dtpBoth),
              QStringLiteral("2021-10-31 03:30:00"));
  }
  TDateTime v = 0;
  // The date is valid but hour 25 is not, so the UTC reader refuses the whole text.
  EXPECT_FALSE(qvDateTimeHelper::TryFromUtcText(QStringLiteral("2021-10-31 25:00:00"), v));
  EXPECT_THROW(qvDateTimeHelper::FromUtcText(QStringLiteral("yesterday")), EConvertError);
}
