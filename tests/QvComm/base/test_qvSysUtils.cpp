/*
 * Checks Format, which fills % patterns from a list of typed arguments, through tables of pattern,
 * arguments and expected text. Where separators matter the settings are passed in, so the results
 * do not depend on the machine's locale. The remaining tests cover what must raise EConvertError:
 * missing or mistyped arguments, broken patterns and excessive sizes.
 */
#include "base/qvExc.h"
#include "base/qvSysUtils.h"

#include <gtest/gtest.h>

TEST(Format, Conversions) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  struct Case {
    const char* pattern;
    TVarRecs args;
    const char* expected;
  };
  // Some rows need a second look. An explicit index moves the argument counter: after "%0:s" the
  // plain "%s" takes argument 1, giving "b a b". A 32-bit -1 prints as FFFFFFFF in hex. Precision
  // pads integers with zeros but cuts strings. A value rounded to zero loses its minus sign.
  // Currency(12345) counts ten-thousandths, 1.2345, and shows as $1.23.
  const Case cases[] = {
      {"%s and %s", {"a", QStringLiteral("b")}, "a and b"},
      {"%d|%5d|%-5d|%.3d", {-7, 42, 42, 5}, "-7|   42|42   |005"},
      {"%x %X %.4x", {255, 255, 10}, "FF FF 000A"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%d", {std::int64_t{9000000000}}, "9000000000"},
      {"%u", {-1}, "4294967295"},
      {"%.2f|%f", {3.14159, 2.0}, "3.14|2.00"},
      {"%.2n", {1234567.891}, "1,234,567.89"},
      {"%n", {-0.001}, "0.00"},
      {"%g|%g|%g", {0.1, 1e20, 123.456}, "0.1|1E20|123.456"},
      {"%e", {1.0}, "1.00000000000000E+000"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {4, 7}, "   7"},
      {"%.2s", {"abc"}, "ab"},
      {"100%%", {}, "100%"},
      {"%s", {'c'}, "c"},
      {"%m", {TVarRec::Currency(12345)}, "$1.23"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(QString::fromUtf8(c.pattern), c.args, fs), QString::fromUtf8(c.expected)) << c.pattern;
}

// Pointers are padded to 16 hex digits, the width of a 64-bit address.
TEST(Format, PointersAreFullWidth) {
  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0xABC});
  EXPECT_EQ(Format(QStringLiteral("%p"), {p}), QStringLiteral("0000000000000ABC"));
}

// Arguments are not converted to suit the pattern: the integer 1 is refused for "%f" and 42 for
// "%s".
TEST(Format, RaisesOnMissingOrMismatchedArguments) {
  EXPECT_THROW(Format(QStringLiteral("%d"), {"text"}), EConvertError);
  EXPECT_THROW(Format(QStringLiteral("%s %s"), {"one"}), EConvertError);
  EXPECT_THROW(Format(QStringLiteral("%f"), {1}), EConvertError);
  EXPECT_THROW(Format(QStringLiteral("%s"), {42}), EConvertError);
  EXPECT_THROW(Format(QStringLiteral("abc%"), {}), EConvertError);
  EXPECT_THROW(Format(QStringLiteral("%q"), {1}), EConvertError);
  EXPECT_THROW(Format(QStringLiteral("%5:s"), {"a"}), EConvertError);
}

TEST(Format, WidthsAndPrecisionsStayWithinTheirCap) {
  // A width may come from data: up to 100000 pads, beyond it is refused, never allocated.
  EXPECT_EQ(Format(QStringLiteral("%*d"), {100000, 7}).size(), 100000);
  EXPECT_EQ(Format(QStringLiteral("%.*d"), {100000, 7}).size(), 100000);
  // One past the cap is tried as a width and as a precision, both taken from an argument and
  // written in the pattern. The larger values check that sizes near or above the 32-bit limit are
  // refused as well.
  const struct {
    const char* pattern;
    std::vector<TVarRec> args;
  } refused[] = {
      {"%*d", {100001, 7}},
      {"%*d", {std::int64_t{0x7FFFFFFF}, 7}},
      {"%*d", {std::int64_t{9000000000}, 7}},
      {"%.*x", {0x7FFFFFF0, 1}},
      {"%.*f", {100001, 1.5}},
      {"%100001d", {7}},
      {"%.100001s", {"a"}},
  };
  for (const auto& c : refused)
    EXPECT_THROW(Format(QString::fromUtf8(c.pattern), c.args), EConvertError) << c.pattern;
}

// The two separators are swapped against the usual English ones. "%n" uses both, "%f" only the
// decimal one, and 1.26 is rounded to 1,3.
TEST(Format, UsesTheGivenSeparators) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  EXPECT_EQ(Format(QStringLiteral("%.1n|%.1f"), {1234.5, 1.26}, fs), QStringLiteral("1.234,5|1,3"));
}
