/*
 * Checks conversions into and out of TVariant at three places: the TVH helpers that build
 * variants, the strict qvVarRecHelper readers, and Format when its arguments are variants. The
 * larger tests are tables of input and expected result walked by one loop, so a new case is
 * usually a new row. Variant types are checked apart from values where both matter, because equal
 * values can have different types. Failures are compared as text through messageOf, or by
 * exception class alone. The tests share no state beyond their fixture.
 */
#include "base/qvSysUtils.h"
#include "base/qvVarRecHelper.h"
#include "values/qvVarHelper.h"

#include "FakeTextLib.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class VarHelperTest : public InvariantFormatTest {};

// An empty interface is enough here: it lets a shared_ptr travel inside a TIntfRef and be asked
// for again by type with AsIntf.
struct Shape : IInterface {};

// Joins class name and message with a colon, so one comparison checks both. An exception not
// derived from Exception passes through and fails the test.
QString messageOf(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (const Exception& e) {
    return e.ClassName() + u':' + e.Message();
  }
  return QStringLiteral("no exception");
}

}  // namespace

TEST_F(VarHelperTest, IfNullEmptyBlank) {
  const TVariant def("default");
  struct Case {
    TVariant value;
    bool givesDefault;
  };
  // Blank means whitespace of several kinds, not just spaces. The rows marked false show that
  // zero, False, an empty array and a nil object count as real values and must not be replaced by
  // the default.
  const Case cases[] = {
      {TVariant(), true},
      {TVariant::Null(), true},
      {TVariant(""), true},
      {TVariant("   "), true},
      {TVariant(QStringLiteral(" \t\r\n ")), true},
      {TVariant(" x "), false},
      {TVariant(0), false},
      {TVariant(false), false},
      {TVariant::ArrOf({}), false},
      {TVariant::Object(nullptr), false},
  };
  for (const Case& c : cases) {
    const TVariant r = TVH::IfNullEmptyBlank(c.value, def);
    if (c.givesDefault)
      EXPECT_EQ(r, def) << c.value.AsString().toStdString();
    else
      EXPECT_EQ(r.VarType(), c.value.VarType()) << TVariant::TypeName(c.value.VarType()).toStdString();
  }
  // A plain int converts to a variant on the way in, and here the value is compared as well as the
  // type.
  EXPECT_EQ(TVH::IfNullEmptyBlank(0, def), TVariant(0));
}

TEST_F(VarHelperTest, FrVarRecByCode) {
  auto obj = std::make_unique<QObject>();
  const auto shape = std::make_shared<Shape>();
  // The address uses all 64 bits. Cut to 32 bits it would become 0x76543210, so a narrowing
  // conversion cannot pass unnoticed.
  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0xFEDCBA9876543210});
  struct Case {
    TVarRec rec;
    TVarType type;
    TVariant value;
  };
  // Text codes do not share one variant type: characters and vtString give varUString, vtPChar and
  // the default Ansi form give varString, and the wide forms give varOleStr. Currency takes its
  // raw integer scaled by 10000, so 12345 is 1.2345.
  const Case cases[] = {
      {TVarRec(-5), varInteger, TVariant(-5)},
      {TVarRec(true), varBoolean, TVariant(true)},
      {TVarRec('A'), varUString, TVariant("A")},
      {TVarRec(char(0xE9)), varUString, TVariant(QStringLiteral("\u00E9"))},  // by byte value
      {TVarRec(2.5), varDouble, TVariant(2.5)},
      {TVarRec::Ansi("short", TVarRec::vtString), varUString, TVariant("short")},
      {TVarRec(p), varPointer, TVariant::Pointer(p)},
      {TVarRec::Ansi("pchar", TVarRec::vtPChar), varString, TVariant("pchar")},
      {TVarRec(obj.get()), varObject, TVariant::Object(obj.get())},
      {TVarRec(u'\u4E2D'), varUString, TVariant(QStringLiteral("\u4E2D"))},
      {TVarRec::Wide("pw", TVarRec::vtPWideChar), varOleStr, TVariant("pw")},
      {TVarRec::Ansi(QByteArray("ans\xC3\xA9")), varString, TVariant(QStringLiteral("ans\u00E9"))},
      {TVarRec::Currency(12345), varCurrency, TVariant::Currency(12345)},
      {TVarRec(TVariant::DateTime(2.5)), varDate, TVariant::DateTime(2.5)},
      {TVarRec(TVariant::Null()), varNull, TVariant::Null()},
      {TVarRec(TIntfRef(shape)), varUnknown, TVariant(shape)},
      {TVarRec::Wide("wide", TVarRec::vtWideString), varOleStr, TVariant("wide")},
      {TVarRec(std::int64_t{9000000000}), varInt64, TVariant(std::int64_t{9000000000})},
      {TVarRec(QStringLiteral("uni")), varUString, TVariant("uni")},
  };
  for (const Case& c : cases) {
    const TVariant v = TVH::FrVarRec(c.rec);
    // Equality does not tell the string types apart: the same TVariant constructor supplies the
    // expected value for varUString, varString and varOleStr rows. The type therefore needs its
    // own check, and the code number identifies the failing row.
    EXPECT_EQ(v.VarType(), c.type) << "code " << int(c.rec.VType);
    EXPECT_EQ(v, c.value) << "code " << int(c.rec.VType);
  }
  // Codes 5 and 7 keep the reference itself, at full width.
  EXPECT_EQ(TVH::FrVarRec(TVarRec(p)).AsPointer(), p);
  EXPECT_EQ(TVH::FrVarRec(TVarRec(obj.get())).AsObject(), obj.get());
  EXPECT_EQ(TVH::FrVarRec(TVarRec(TIntfRef(shape))).AsIntf<Shape>(), shape);

  // A class reference, code 8, has no variant counterpart, so it is refused instead of becoming an
  // empty variant.
  EXPECT_EQ(messageOf([] { (void)TVH::FrVarRec(TVarRec::Class(nullptr)); }),
            QStringLiteral("EqvException:TVH.FrVarRec: a TVarRec of type 8 cannot be converted to a Variant"));
}

TEST_F(VarHelperTest, FrObjectIsWatchedAndFrPointerKeepsTheAddress) {
  auto obj = std::make_unique<QObject>();
  const TVariant v = TVH::FrObject(obj.get());
  EXPECT_EQ(v.VarType(), varObject);
  EXPECT_EQ(v.AsObject(), obj.get());
  // The variant does not own the object. It notices the deletion and then reads as nil, while its
  // type still refuses conversion to an integer.
  obj.reset();
  EXPECT_EQ(v.AsObject(), nullptr);
  EXPECT_THROW((void)v.AsInteger(), EVariantTypeCastError);  // never an integer

  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0x7FFF12345678});
  EXPECT_EQ(TVH::FrPointer(p).VarType(), varPointer);
  EXPECT_EQ(TVH::FrPointer(p).AsPointer(), p);
}

TEST_F(VarHelperTest, FrBufferAndArrays) {
  // The zero byte in the middle proves the length is honoured: a copy that stopped at a terminator
  // would hold one byte instead of three.
  const char data[] = {'\x01', '\x00', '\xFF'};
  TVariant b = TVH::FrBuffer(data, 3);
  EXPECT_EQ(b.VarType(), varArray | varByte);
  EXPECT_EQ(b.ArrLowBound(), 0);
  EXPECT_EQ(b.ArrHighBound(), 2);
  EXPECT_EQ(b.AsBytes(), QByteArray(data, 3));
  // The high bound is the size less one, so an empty buffer gives -1. A null address is accepted
  // only together with size zero; with size 4 it throws below.
  EXPECT_EQ(TVH::FrBuffer(nullptr, 0).ArrHighBound(), -1);
  EXPECT_EQ(TVH::FrBuffer(QByteArray("xyz")).AsBytes(), QByteArray("xyz"));
  EXPECT_THROW(TVH::FrBuffer(data, -1), EVariantArrayError);
  EXPECT_THROW(TVH::FrBuffer(nullptr, 4), EVariantArrayError);

  TVariant a = TVH::ArrCreate({0, 1}, varVariant);
  a.ArrPut(1, "x");
  // The argument is the new high bound, not a count: bounds 0..1 become 0..2. Existing elements
  // stay and the added one is Empty.
  TVH::ArrReDim(a, 2);
  EXPECT_EQ(a.ArrHighBound(), 2);
  EXPECT_EQ(a.ArrGet(1), TVariant("x"));
  EXPECT_TRUE(a.ArrGet(2).IsEmpty());
  EXPECT_EQ(TVH::ArrOf({1, 2, 3}).ArrHighBound(), 2);
}

TEST_F(VarHelperTest, StrictTypedValueReaders) {
  auto obj = std::make_unique<QObject>();
  EXPECT_TRUE(qvVarRecHelper::AsBoolean(true));
  EXPECT_EQ(qvVarRecHelper::AsChar(char(0xE9)), QChar(0xE9));
  EXPECT_EQ(qvVarRecHelper::AsChar(u'\u4E2D'), QChar(0x4E2D));
  EXPECT_EQ(qvVarRecHelper::AsString(TVarRec::Ansi("\xC3\xA9", TVarRec::vtString)), QStringLiteral("\u00E9"));
  EXPECT_EQ(qvVarRecHelper::AsString(TVarRec::Ansi("p", TVarRec::vtPChar)), QStringLiteral("p"));
  EXPECT_EQ(qvVarRecHelper::AsString(TVarRec::Wide("w", TVarRec::vtPWideChar)), QStringLiteral("w"));
  EXPECT_EQ(qvVarRecHelper::AsString(QStringLiteral("u")), QStringLiteral("u"));
  EXPECT_EQ(qvVarRecHelper::AsObject(obj.get()), obj.get());

  // Each reader takes only its own codes and converts nothing else, so the integer 1 is no Boolean
  // and the character 'c' is no String. The number in the message is the code of the argument
  // given; a bare nullptr arrives as pointer code 5, not as an object.
  struct Refused {
    std::function<void()> read;
    const char* message;
  };
  const Refused refused[] = {
      {[] { (void)qvVarRecHelper::AsString(0); }, "Cant Convert from VType=0 to String"},
      {[] { (void)qvVarRecHelper::AsString('c'); }, "Cant Convert from VType=2 to String"},
      {[] { (void)qvVarRecHelper::AsBoolean(1); }, "Cant Convert from VType=0 to Boolean"},
      {[] { (void)qvVarRecHelper::AsChar("c"); }, "Cant Convert from VType=17 to Char"},
      {[] { (void)qvVarRecHelper::AsObject(nullptr); }, "Cant Convert from VType=5 to TObject"},
      {[] { (void)qvVarRecHelper::AsString(TVariant("v")); }, "Cant Convert from VType=13 to String"},
  };
  for (const Refused& r : refused)
    EXPECT_EQ(messageOf(r.read), QStringLiteral("EConvertError:") + QString::fromUtf8(r.message));

  // The refusal is a UI text.
  InstalledTextLib texts;
  // Installed only after the loop above, which expects the English texts. The first refusal is
  // then run again, showing that the text is looked up when the error is raised. The type name
  // String is an argument and stays untranslated.
  texts.lib->Put(2052, STR_CantConvertVType, QStringLiteral("无法从 %d 转换为 %s"));
  EXPECT_EQ(messageOf(refused[0].read), QStringLiteral("EConvertError:无法从 0 转换为 String"));
}

TEST_F(VarHelperTest, FormatTakesVariantArguments) {
  struct Case {
    const char* pattern;
    TVarRecs args;
    const char* expected;
  };
  // The width of %x follows the integer type inside the variant: -1 gives 8 digits as an int and
  // 16 as an int64. Null is empty text for %s but 0 for %d. With %*d the first argument, 3, is the
  // width and 7 the value.
  const Case cases[] = {
      {"%s|%s|%s", {TVariant("t"), TVariant(42), TVariant(true)}, "t|42|True"},
      {"[%s][%d]", {TVariant::Null(), TVariant::Null()}, "[][0]"},
      {"%d|%5d|%.3d", {TVariant(-7), TVariant("12"), TVariant(std::int64_t{5})}, "-7|   12|005"},
      {"%x|%x|%u", {TVariant(-1), TVariant(std::int64_t{-1}), TVariant(-1)}, "FFFFFFFF|FFFFFFFFFFFFFFFF|4294967295"},
      {"%.2f|%g|%e", {TVariant(3.14159), TVariant(0.5), TVariant(1)}, "3.14|0.5|1.00000000000000E+000"},
      {"%.1n|%m", {TVariant(1234.56), TVariant::Currency(12345)}, "1,234.6|$1.23"},
      {"%*d", {TVariant(3), 7}, "  7"},
      {"%1:s %0:s", {TVariant("a"), TVariant("b")}, "b a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(QString::fromUtf8(c.pattern), c.args, TFormatSettings::Invariant()),
              QString::fromUtf8(c.expected))
        << c.pattern;
  // A variant that does not convert is a mismatched argument.
  EXPECT_THROW(Format(QStringLiteral("%d"), {TVariant("abc")}), EConvertError);
  // The caller sees EConvertError here too, whatever kind of variant failed to convert.
  EXPECT_THROW(Format(QStringLiteral("%f"), {TVariant::ArrOf({1})}), EConvertError);
  EXPECT_THROW(Format(QStringLiteral("%s"), {TVariant::Object(nullptr)}), EConvertError);
}
