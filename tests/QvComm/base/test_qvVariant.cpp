/*
 * Exercises TVariant as a value that remembers its kind: construction fixes the kind, the As
 * methods and AsType convert it, and Compare relates two values of possibly different kinds. The
 * broad rules are checked by tables of literal cases, the finer ones singly. Text conversion reads
 * process-wide format settings, so the tests run under a fixture derived from InvariantFormatTest.
 * Arrays, references and the exchange with QVariant have their own tests, since there copying,
 * lifetime and ownership matter as well as the value.
 */
#include "base/qvSysUtils.h"
#include "base/qvVariant.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDate>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Every test reads and writes text with known settings and gives the process ones back.
class VariantTest : public InvariantFormatTest {};

// Gives the day count for a calendar date, with the time of day as its fraction, so expected
// values need no hand-computed numbers; omitted time parts mean midnight.
TDateTime dt(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return qvTypes::FromQDateTime(QDateTime(QDate(y, m, d), QTime(h, n, s, ms)));
}

struct Shape : IInterface {
  int Sides = 0;
};
struct Other : IInterface {};

}  // namespace

TEST_F(VariantTest, KindsOfConstructedValues) {
  struct Case {
    TVariant v;
    TVarType type;
  };
  // The C++ type of the argument picks the kind by width and sign. Currency and dates need named
  // factories, because their argument alone would be taken for a plain number: TVariant(1) is an
  // Integer, TVariant::Currency(1) is one ten-thousandth. An empty interface reference collapses
  // to Empty, while a null object or pointer keeps its kind.
  const Case cases[] = {
      {TVariant(), varEmpty},
      {TVariant::Null(), varNull},
      {TVariant(true), varBoolean},
      {TVariant(std::int8_t{-1}), varShortInt},
      {TVariant(std::uint8_t{1}), varByte},
      {TVariant(std::int16_t{1}), varSmallint},
      {TVariant(std::uint16_t{1}), varWord},
      {TVariant(1), varInteger},
      {TVariant(1u), varLongWord},
      {TVariant(std::int64_t{1}), varInt64},
      {TVariant(std::uint64_t{1}), varUInt64},
      {TVariant(1.5f), varSingle},
      {TVariant(1.5), varDouble},
      {TVariant::Currency(1), varCurrency},
      {TVariant::DateTime(1), varDate},
      {TVariant("x"), varUString},
      {TVariant::Ansi("x"), varString},
      {TVariant::Ole("x"), varOleStr},
      {TVariant::Bytes("ab"), static_cast<TVarType>(varArray | varByte)},
      {TVariant::ArrOf({1, "a"}), static_cast<TVarType>(varArray | varVariant)},
      {TVariant(std::make_shared<Shape>()), varUnknown},
      {TVariant(TIntfRef()), varEmpty},
      {TVariant::Object(nullptr), varObject},
      {TVariant::Pointer(nullptr), varPointer},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.VarType(), c.type) << TVariant::TypeName(c.type).toStdString();
}

TEST_F(VariantTest, ConversionsIncludingTheNullRule) {
  struct Case {
    TVariant v;
    std::int64_t asInt;
    double asDouble;
    bool asBool;
    const char* asString;
  };
  // Currency counts ten-thousandths, so 12345 is 1.2345 and -25000 is -2.5. A half goes to the
  // even neighbour for text too: "-3.5" gives -4, where 2.5 gives 2. True is -1 as a number, and
  // so is the text "true". AsString returns text unchanged, with the blanks of " 17 ", although
  // the numeric reads skip them.
  const Case cases[] = {
      // Null and Empty give each type's empty value instead of raising.
      {TVariant(), 0, 0, false, ""},
      {TVariant::Null(), 0, 0, false, ""},
      {TVariant(true), -1, -1, true, "True"},
      {TVariant(false), 0, 0, false, "False"},
      {TVariant(-42), -42, -42, true, "-42"},
      {TVariant(std::int64_t{9000000000}), 9000000000, 9e9, true, "9000000000"},
      {TVariant(std::uint64_t{7}), 7, 7, true, "7"},
      {TVariant(2.5), 2, 2.5, true, "2.5"},  // half to even
      {TVariant(3.5), 4, 3.5, true, "3.5"},
      {TVariant(-2.5), -2, -2.5, true, "-2.5"},
      {TVariant(0.1), 0, 0.1, true, "0.1"},
      {TVariant(1e20), 0, 1e20, true, "1E20"},
      {TVariant::Currency(12345), 1, 1.2345, true, "1.2345"},
      {TVariant::Currency(-25000), -2, -2.5, true, "-2.5"},
      {TVariant::Currency(30000), 3, 3, true, "3"},
      {TVariant(" 17 "), 17, 17, true, " 17 "},
      {TVariant("$FF"), 255, 255, true, "$FF"},
      {TVariant("-3.5"), -4, -3.5, true, "-3.5"},
      {TVariant("true"), -1, -1, true, "true"},
      {TVariant("False"), 0, 0, false, "False"},
      {TVariant("0"), 0, 0, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asString);
    // Of these rows only 1e20 gets here: it is above the largest signed 64-bit integer, about
    // 9.22e18, so its asInt of 0 is never compared.
    if (c.v.VarType() == varDouble && std::fabs(c.v.AsDouble()) > 1e19) {
      EXPECT_THROW(c.v.AsInt64(), EVariantTypeCastError);  // does not fit
    } else {
      EXPECT_EQ(c.v.AsInt64(), c.asInt);
      if (c.asInt >= INT32_MIN && c.asInt <= INT32_MAX)
        EXPECT_EQ(c.v.AsInteger(), static_cast<std::int32_t>(c.asInt));
      else
        EXPECT_THROW(c.v.AsInteger(), EVariantTypeCastError);
    }
    EXPECT_DOUBLE_EQ(c.v.AsDouble(), c.asDouble);
    EXPECT_EQ(c.v.AsBoolean(), c.asBool);
    EXPECT_EQ(c.v.AsString(), QString::fromUtf8(c.asString));
  }
  EXPECT_EQ(TVariant::Null().AsDateTime(), 0.0);
  EXPECT_EQ(TVariant::Null().AsCurrency(), 0);
  EXPECT_TRUE(TVariant::Null().AsBytes().isEmpty());
  EXPECT_EQ(TVariant::Null().AsObject(), nullptr);
  EXPECT_EQ(TVariant::Null().AsIntf<Shape>(), nullptr);
}

TEST_F(VariantTest, ImpossibleConversionsRaiseNamingBothTypes) {
  struct Case {
    const char* what;
    std::function<void()> convert;
    const char* message;
  };
  // A null object reference still has the kind Object, so it is refused as an integer and not
  // taken for Null, which would give 0.
  const TVariant obj = TVariant::Object(nullptr);
  // Each message names the source's kind first and the wanted one second; an array adds its
  // element kind, as in Array Variant. The integer rows test the limits: 1 << 40 needs more than
  // 32 bits, and the largest unsigned 64-bit value is above the signed limit. Text is parsed
  // strictly: February 30 is no date and "yes" is no Boolean.
  const Case cases[] = {
      {"text to integer", [] { (void)TVariant("abc").AsInteger(); },
       "Could not convert variant of type (UnicodeString) into type (Integer)"},
      {"too big for 32 bits", [] { (void)TVariant(std::int64_t{1} << 40).AsInteger(); },
       "Could not convert variant of type (Int64) into type (Integer)"},
      {"uint64 beyond int64", [] { (void)TVariant(std::numeric_limits<std::uint64_t>::max()).AsInt64(); },
       "Could not convert variant of type (UInt64) into type (Int64)"},
      {"NaN to integer", [] { (void)TVariant(std::nan("")).AsInt64(); },
       "Could not convert variant of type (Double) into type (Int64)"},
      {"text to double", [] { (void)TVariant("1.2.3").AsDouble(); },
       "Could not convert variant of type (UnicodeString) into type (Double)"},
      {"text to Boolean", [] { (void)TVariant("yes").AsBoolean(); },
       "Could not convert variant of type (UnicodeString) into type (Boolean)"},
      {"text to date", [] { (void)TVariant("2021-02-30").AsDateTime(); },
       "Could not convert variant of type (UnicodeString) into type (Date)"},
      {"array to text", [] { (void)TVariant::ArrOf({1}).AsString(); },
       "Could not convert variant of type (Array Variant) into type (UnicodeString)"},
      {"object to integer", [obj] { (void)obj.AsInteger(); },
       "Could not convert variant of type (Object) into type (Integer)"},
      {"integer to object", [] { (void)TVariant(5).AsObject(); },
       "Could not convert variant of type (Integer) into type (Object)"},
      {"text to bytes", [] { (void)TVariant("ab").AsBytes(); },
       "Could not convert variant of type (UnicodeString) into type (Array Byte)"},
      {"300 to a byte", [] { (void)TVariant(300).AsType(varByte); },
       "Could not convert variant of type (Integer) into type (Byte)"},
  };
  for (const Case& c : cases) {
    // EXPECT_THROW does not look at the message, so the exception is caught by hand; one of a
    // different class leaves the loop and fails the test.
    try {
      c.convert();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EVariantTypeCastError& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(c.message)) << c.what;
    }
  }
  // It is a conversion error, so handlers of conversion errors see it.
  EXPECT_THROW((void)TVariant("x").AsInteger(), EConvertError);
}

TEST_F(VariantTest, TextUsesTheProcessFormatSettings) {
  // The settings are shared by the process, so this one assignment changes both writing and
  // parsing: "2,25" now reads as 2.25 and "2.25" is no number any more. The fixture restores them.
  FormatSettings().DecimalSeparator = u',';
  EXPECT_EQ(TVariant(1.5).AsString(), QStringLiteral("1,5"));
  EXPECT_EQ(TVariant::Currency(15000).AsString(), QStringLiteral("1,5"));
  EXPECT_DOUBLE_EQ(TVariant("2,25").AsDouble(), 2.25);
  EXPECT_THROW((void)TVariant("2.25").AsDouble(), EVariantTypeCastError);
  EXPECT_EQ(TVariant("1,000").AsInteger(), 1);  // the comma is the decimal mark here
}

TEST_F(VariantTest, DatesAndCurrency) {
  const TDateTime v = dt(2021, 3, 4, 5, 6, 7);
  EXPECT_EQ(TVariant::DateTime(v).AsString(), QStringLiteral("2021-03-04 05:06:07"));
  // At midnight exactly the time is left out.
  EXPECT_EQ(TVariant::DateTime(dt(2021, 3, 4)).AsString(), QStringLiteral("2021-03-04"));
  EXPECT_DOUBLE_EQ(TVariant("2021-03-04 05:06:07").AsDateTime(), v);
  EXPECT_DOUBLE_EQ(TVariant("2021-03-04 05:06:07.250").AsDateTime(), dt(2021, 3, 4, 5, 6, 7, 250));
  EXPECT_DOUBLE_EQ(TVariant("2021-03-04").AsDateTime(), dt(2021, 3, 4));
  EXPECT_DOUBLE_EQ(TVariant("12:00").AsDateTime(), 0.5);
  EXPECT_DOUBLE_EQ(TVariant(45000).AsDateTime(), 45000.0);
  // Before the epoch the fraction counts forward from midnight.
  EXPECT_DOUBLE_EQ(TVariant("1899-12-29 06:00:00").AsDateTime(), -1.25);

  // CurrencyOf takes the amount itself, where Currency takes the count of ten-thousandths: 1.23456
  // is 12345.6 of them and is rounded to 12346.
  EXPECT_EQ(TVariant::CurrencyOf(1.23456).AsCurrency(), 12346);
  EXPECT_EQ(TVariant(3).AsCurrency(), 30000);
  EXPECT_EQ(TVariant("-0.5").AsCurrency(), -5000);
  EXPECT_EQ(TVariant::Currency(25000).AsInteger(), 2);  // half to even
  EXPECT_EQ(TVariant::Currency(35000).AsInteger(), 4);
  EXPECT_THROW((void)TVariant(1e300).AsCurrency(), EVariantTypeCastError);
}

TEST_F(VariantTest, ComparisonMatrix) {
  // These objects live for the whole test, because references compare by identity: two Shape
  // objects with equal fields are not equal.
  const auto obj = std::make_unique<QObject>();
  const auto shape = std::make_shared<Shape>();
  struct Case {
    TVariant a, b;
    TVariantRelationship expected;
  };
  // Integers are compared as integers: 9007199254740993 is 2^53 + 1, and as a double it would
  // round to its neighbour and look equal. The largest unsigned value and -1 have the same 64
  // bits, yet the first is greater. A number meets text as text, so 10 is less than "9" because
  // '1' comes before '9'. Null is not 0, and Empty is neither Null nor an empty text.
  const Case cases[] = {
      {TVariant(), TVariant(), vrEqual},
      {TVariant::Null(), TVariant::Null(), vrEqual},
      {TVariant(), TVariant::Null(), vrNotEqual},
      {TVariant::Null(), TVariant(0), vrNotEqual},
      {TVariant(), TVariant(""), vrNotEqual},
      {TVariant(0), TVariant::Null(), vrNotEqual},
      {TVariant(1), TVariant(2), vrLessThan},
      {TVariant(2), TVariant(std::int64_t{2}), vrEqual},
      {TVariant(std::uint64_t{18446744073709551615ULL}), TVariant(std::int64_t{-1}), vrGreaterThan},
      {TVariant(std::int64_t{9007199254740993}), TVariant(std::int64_t{9007199254740992}), vrGreaterThan},
      {TVariant(1), TVariant(1.0), vrEqual},
      {TVariant(1.5), TVariant(1), vrGreaterThan},
      {TVariant::Currency(11000), TVariant(1.1), vrEqual},
      {TVariant::Currency(10000), TVariant(1), vrEqual},
      {TVariant::Currency(10001), TVariant(1), vrGreaterThan},
      {TVariant::DateTime(2.0), TVariant(2), vrEqual},
      {TVariant::DateTime(1.0), TVariant::DateTime(1.5), vrLessThan},
      {TVariant(false), TVariant(true), vrLessThan},
      {TVariant(true), TVariant(-1), vrEqual},  // True counts as -1 against a number
      {TVariant(std::nan("")), TVariant(std::nan("")), vrNotEqual},
      {TVariant("x"), TVariant("y"), vrLessThan},
      {TVariant("a"), TVariant("B"), vrGreaterThan},  // ordinal, case-sensitive
      {TVariant("x"), TVariant::Ansi("x"), vrEqual},
      {TVariant(10), TVariant("9"), vrLessThan},  // number against text: as texts
      {TVariant("10"), TVariant(10), vrEqual},
      {TVariant(1), TVariant::ArrOf({1}), vrNotEqual},
      {TVariant::ArrOf({1, "a"}), TVariant::ArrOf({1.0, "a"}), vrEqual},
      {TVariant::ArrOf({1, "a"}), TVariant::ArrOf({1, "b"}), vrNotEqual},
      {TVariant::Bytes("ab"), TVariant::Bytes("ab"), vrEqual},
      {TVariant::Bytes("ab"), TVariant::Bytes("ac"), vrNotEqual},
      {TVariant::Object(obj.get()), TVariant::Object(obj.get()), vrEqual},
      {TVariant::Object(obj.get()), TVariant::Object(nullptr), vrNotEqual},
      {TVariant(shape), TVariant(shape), vrEqual},
      {TVariant(shape), TVariant(std::make_shared<Shape>()), vrNotEqual},
      {TVariant::Object(obj.get()), TVariant(1), vrNotEqual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TVariant::TypeName(c.a.VarType()).toStdString() + " vs " +
                 TVariant::TypeName(c.b.VarType()).toStdString());
    EXPECT_EQ(TVariant::Compare(c.a, c.b), c.expected);
    // The relation is symmetric: less and greater swap, equal and not-equal stay.
    const TVariantRelationship mirrored = c.expected == vrLessThan      ? vrGreaterThan
                                          : c.expected == vrGreaterThan ? vrLessThan
                                                                        : c.expected;
    EXPECT_EQ(TVariant::Compare(c.b, c.a), mirrored);
    EXPECT_EQ(c.a == c.b, c.expected == vrEqual);
    EXPECT_EQ(c.a != c.b, c.expected != vrEqual);
  }
}

TEST_F(VariantTest, ArraysKeepBoundsAndElements) {
  // The bounds come in pairs of low and high, one pair for each dimension: 1..3 by 0..1 gives 3 *
  // 2 = 6 elements. ArrLowBound and ArrHighBound number the dimensions from 1.
  TVariant a = TVariant::ArrCreate({1, 3, 0, 1}, varInteger);
  EXPECT_EQ(a.ArrDimCount(), 2);
  EXPECT_EQ(a.ArrLowBound(1), 1);
  EXPECT_EQ(a.ArrHighBound(1), 3);
  EXPECT_EQ(a.ArrHighBound(2), 1);
  EXPECT_EQ(a.ArrCount(), 6);
  EXPECT_EQ(a.ArrGet({2, 1}).VarType(), varInteger);  // typed zero to start with
  EXPECT_EQ(a.ArrGet({2, 1}).AsInteger(), 0);
  a.ArrPut({2, 1}, "7");  // converted to the element type
  EXPECT_EQ(a.ArrGet({2, 1}), TVariant(7));
  EXPECT_EQ(a.ArrGet({2, 1}).VarType(), varInteger);
  a.ArrPut({3, 0}, TVariant::Null());  // Null stores the element type's empty value
  EXPECT_EQ(a.ArrGet({3, 0}), TVariant(0));
  EXPECT_THROW(a.ArrPut({2, 0}, "x"), EVariantTypeCastError);
  EXPECT_THROW((void)a.ArrGet({0, 0}), EVariantArrayError);
  EXPECT_THROW((void)a.ArrGet({1, 2}), EVariantArrayError);
  EXPECT_THROW((void)a.ArrGet(1), EVariantArrayError);  // wrong number of indices

  // Growing and shrinking the last dimension keeps the elements that remain.
  a.ArrReDim(3);
  // ArrReDim takes the new high bound, not a count: 3 makes the last dimension 0..3, so there are
  // 3 * 4 = 12 elements.
  EXPECT_EQ(a.ArrCount(), 12);
  EXPECT_EQ(a.ArrGet({2, 1}), TVariant(7));
  EXPECT_EQ(a.ArrGet({3, 3}), TVariant(0));
  a.ArrReDim(0);
  EXPECT_EQ(a.ArrCount(), 3);
  EXPECT_THROW((void)a.ArrGet({2, 1}), EVariantArrayError);
  a.ArrReDim(-1);  // empty is allowed
  EXPECT_EQ(a.ArrCount(), 0);
  // An empty dimension has its high bound one below the low one, here -1 for a low bound of 0; -2
  // goes beyond that.
  EXPECT_THROW(a.ArrReDim(-2), EVariantArrayError);

  // Copies are independent values.
  TVariant b = TVariant::ArrOf({1, 2});
  TVariant c = b;
  c.ArrPut(0, "changed");
  EXPECT_EQ(b.ArrGet(0), TVariant(1));
  EXPECT_EQ(c.ArrGet(0), TVariant("changed"));

  // Bad shapes and element types.
  EXPECT_THROW(TVariant::ArrCreate({}, varInteger), EVariantArrayError);
  // A lone bound has no partner, -2 lies more than one below 0, and Null cannot be an element
  // kind. The last shape asks for 100001 * 100001 elements, about ten billion, and is refused by
  // its size.
  EXPECT_THROW(TVariant::ArrCreate({0}, varInteger), EVariantArrayError);
  EXPECT_THROW(TVariant::ArrCreate({0, -2}, varInteger), EVariantArrayError);
  EXPECT_THROW(TVariant::ArrCreate({0, 1}, varNull), EVariantArrayError);
  EXPECT_THROW(TVariant::ArrCreate({0, 100000, 0, 100000}, varVariant), EVariantArrayError);
  // A value that is no array has 0 dimensions, so ArrDimCount can be asked of it, while ArrCount
  // raises.
  EXPECT_THROW((void)TVariant(1).ArrCount(), EVariantArrayError);
  EXPECT_EQ(TVariant(1).ArrDimCount(), 0);
}

TEST_F(VariantTest, ByteArrays) {
  // The length is given because the first byte is zero: read as a C string, the data would be
  // empty.
  const QByteArray raw("\x00\x01\xFE\xFF", 4);
  TVariant b = TVariant::Bytes(raw);
  EXPECT_EQ(b.ArrLowBound(), 0);
  EXPECT_EQ(b.ArrHighBound(), 3);
  EXPECT_EQ(b.AsBytes(), raw);
  EXPECT_EQ(b.ArrGet(2), TVariant(std::uint8_t{0xFE}));
  TVariant grown = b;
  grown.ArrReDim(5);
  // A high bound of 5 means six bytes, so two zero bytes follow the four old ones, while b keeps
  // its own data.
  EXPECT_EQ(grown.AsBytes(), raw + QByteArray(2, '\0'));
  EXPECT_EQ(b.AsBytes(), raw);
  grown.ArrPut(4, 65);
  EXPECT_EQ(grown.AsBytes().at(4), 'A');
  EXPECT_THROW(grown.ArrPut(4, 256), EVariantTypeCastError);
  // A byte array made element by element reads back as bytes.
  TVariant made = TVariant::ArrCreate({0, 1}, varByte);
  // Adding 0 turns the char into an int, so ArrPut gets a number to convert to a byte.
  made.ArrPut(0, 'h' + 0);
  made.ArrPut(1, 'i' + 0);
  EXPECT_EQ(made.AsBytes(), QByteArray("hi"));
  EXPECT_TRUE(TVariant::Bytes({}).AsBytes().isEmpty());
  EXPECT_EQ(TVariant::Bytes({}).ArrHighBound(), -1);
}

TEST_F(VariantTest, ReferencesAreTypedAndWatched) {
  auto obj = std::make_unique<QObject>();
  const TVariant v = TVariant::Object(obj.get());
  const TVariant copy = v;
  EXPECT_EQ(v.AsObject(), obj.get());
  EXPECT_EQ(v.AsObject<QObject>(), obj.get());
  obj.reset();
  // A destroyed object reads as gone, in every copy.
  EXPECT_EQ(v.AsObject(), nullptr);
  EXPECT_EQ(copy.AsObject(), nullptr);
  // The kind stays Object after the loss, so VarType cannot tell whether the object is alive;
  // AsObject has to be asked.
  EXPECT_EQ(v.VarType(), varObject);

  auto shape = std::make_shared<Shape>();
  shape->Sides = 3;
  TVariant s(shape);
  EXPECT_EQ(shape.use_count(), 2);  // the variant shares ownership
  EXPECT_EQ(s.AsIntf<Shape>()->Sides, 3);
  // Asking for the wrong class answers null, but asking an integer for an interface raises, so the
  // two failures reach a caller differently.
  EXPECT_EQ(s.AsIntf<Other>(), nullptr);  // another class: no object
  EXPECT_THROW((void)TVariant(1).AsIntf<Shape>(), EVariantTypeCastError);
  s.Clear();
  EXPECT_EQ(shape.use_count(), 1);

  // An address keeps its full width.
  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0x123456789ABCDEF0});
  EXPECT_EQ(TVariant::Pointer(p).AsPointer(), p);
}

TEST_F(VariantTest, QVariantRoundTrip) {
  auto obj = std::make_unique<QObject>();
  const auto shape = std::make_shared<Shape>();
  // The narrow kinds matter here: -3 as a 16-bit value and 200 as a byte have to come back with
  // their own kind, not as plain integers. obj and shape outlive the loop, so live references are
  // compared.
  const TVariant values[] = {
      TVariant(),
      TVariant::Null(),
      TVariant(true),
      TVariant(-5),
      TVariant(5u),
      TVariant(std::int64_t{-9000000000}),
      TVariant(std::uint64_t{18000000000000000000ULL}),
      TVariant(std::int16_t{-3}),
      TVariant(std::uint8_t{200}),
      TVariant(1.25f),
      TVariant(2.5),
      TVariant::DateTime(dt(2021, 3, 4, 5, 6, 7, 89)),
      TVariant(QStringLiteral("text ü")),
      TVariant::Bytes(QByteArray("\x00\x01", 2)),
      TVariant::ArrOf({1, "a", TVariant::Null()}),
      TVariant::Object(obj.get()),
      TVariant(shape),
  };
  for (const TVariant& v : values) {
    const TVariant back = TVariant::FromQVariant(v.ToQVariant());
    EXPECT_EQ(back.VarType(), v.VarType()) << TVariant::TypeName(v.VarType()).toStdString();
    EXPECT_EQ(back, v) << TVariant::TypeName(v.VarType()).toStdString();
  }
  // Empty maps to an invalid QVariant. Qt reports an invalid one as null too, so isNull alone does
  // not tell Empty from Null; isValid does.
  EXPECT_FALSE(TVariant().ToQVariant().isValid());
  EXPECT_TRUE(TVariant::Null().ToQVariant().isNull());
  // Currency leaves as a number.
  EXPECT_EQ(TVariant::Currency(12500).ToQVariant().toDouble(), 1.25);
  // A UTC date-time comes in as local time.
  const QDateTime utc(QDate(2021, 6, 1), QTime(12, 0), Qt::UTC);
  // The day count carries no time zone, so the expected value is made from the same instant in
  // local time, which keeps the test independent of the machine's zone.
  EXPECT_DOUBLE_EQ(TVariant::FromQVariant(utc).AsDateTime(), qvTypes::FromQDateTime(utc.toLocalTime()));
  EXPECT_EQ(TVariant::FromQVariant(QDate(2021, 3, 4)).AsDateTime(), dt(2021, 3, 4));
  // An invalid date-time has no day count, so it becomes Null and not day 0.
  EXPECT_EQ(TVariant::FromQVariant(QVariant(QDateTime())).VarType(), varNull);
}

TEST_F(VariantTest, AsTypeConvertsAndChecksRanges) {
  EXPECT_EQ(TVariant("12").AsType(varSmallint).VarType(), varSmallint);
  EXPECT_EQ(TVariant(1).AsType(varBoolean), TVariant(true));
  // 40000 fits an unsigned 16-bit word, up to 65535, but not a signed one, which ends at 32767. A
  // negative value for an unsigned kind raises and is not wrapped round.
  EXPECT_EQ(TVariant(40000).AsType(varWord).AsInteger(), 40000);
  EXPECT_THROW((void)TVariant(-1).AsType(varWord), EVariantTypeCastError);
  EXPECT_THROW((void)TVariant(-1).AsType(varUInt64), EVariantTypeCastError);
  EXPECT_THROW((void)TVariant(40000).AsType(varSmallint), EVariantTypeCastError);
  EXPECT_EQ(TVariant::Null().AsType(varInteger), TVariant(0));
  EXPECT_EQ(TVariant(1.5).AsType(varUString), TVariant("1.5"));
}
