/*
 * Pins the GUID helpers and the OLE date conversion to literal expectations. The parsing cases run
 * each text through both TryCreate, which answers with a bool, and Create, which raises, so the
 * two cannot drift apart. Two later tests rely on that parser to look at field values and new
 * GUIDs, while the date table is run in both directions.
 */
#include "base/qvExc.h"
#include "base/qvTypes.h"

#include <gtest/gtest.h>

TEST(qvTypes, ParsesOnlyTheStrictBracedForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", true},
      {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", true},
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", false},     // no braces
      {"{6F9619FF-8B86-D011-B42D-00C04FC964F}", false},    // 37 characters
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FFF}", false},  // 39 characters
      {"{6F9619FF_8B86-D011-B42D-00C04FC964FF}", false},   // wrong separator
      {"{6F9619FG-8B86-D011-B42D-00C04FC964FF}", false},   // not hexadecimal
      {"(6F9619FF-8B86-D011-B42D-00C04FC964FF)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    TGuid g;
    EXPECT_EQ(qvTypes::TryCreate(QString::fromLatin1(c.text), g), c.valid) << c.text;
    if (c.valid) {
      // ToString writes upper case whatever the input's case, so the lower-case row must come back
      // as its upper-case form.
      EXPECT_EQ(qvTypes::ToString(qvTypes::Create(QString::fromLatin1(c.text))),
                QString::fromLatin1(c.text).toUpper());
    } else {
      EXPECT_THROW(qvTypes::Create(QString::fromLatin1(c.text)), EConvertError) << c.text;
    }
  }
}

TEST(qvTypes, KeepsTheFieldLayoutOfTheText) {
  // Distinct bytes show up any swap: the first three groups read as whole numbers, the last two
  // fill data4 byte by byte.
  const TGuid g = qvTypes::Create(QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}"));
  EXPECT_EQ(g.data1, 0x01020304u);
  EXPECT_EQ(g.data2, 0x0506u);
  EXPECT_EQ(g.data3, 0x0708u);
  EXPECT_EQ(g.data4[0], 0x09);
  EXPECT_EQ(g.data4[7], 0x10);
}

TEST(qvTypes, NewGuidIsUniqueAndInCanonicalForm) {
  const QString a = qvTypes::ToString(qvTypes::NewGuid());
  const QString b = qvTypes::ToString(qvTypes::NewGuid());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 38);
  EXPECT_EQ(a, a.toUpper());
  EXPECT_EQ(qvTypes::Create(a), qvTypes::Create(a.toLower()));
}

TEST(qvTypes, IsEmpty) {
  EXPECT_TRUE(qvTypes::IsEmpty(QString()));
  EXPECT_TRUE(qvTypes::IsEmpty(QStringLiteral("{00000000-0000-0000-0000-000000000000}")));
  // Zeros without braces are no GUID text, so they count as non-empty, just as other unparsable
  // text does.
  EXPECT_FALSE(qvTypes::IsEmpty(QStringLiteral("00000000-0000-0000-0000-000000000000")));
  EXPECT_FALSE(qvTypes::IsEmpty(QStringLiteral("not a guid")));
  EXPECT_EQ(qvTypes::EnumName(TFitMode::zmFitHeight), QStringLiteral("zmFitHeight"));
}

TEST(qvTypes, OleDates) {
  struct Case {
    double ole;
    QDateTime dt;
  };
  const Case cases[] = {
      {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
      {2.5, QDateTime(QDate(1900, 1, 1), QTime(12, 0))},
      {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))},
      {44259 + (5 * 3600 + 6 * 60 + 7.091) / 86400, QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 91))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvTypes::ToQDateTime(c.ole), c.dt) << c.ole;
    // 1e-8 of a day is about 0.86 ms, less than the one millisecond the dates resolve.
    EXPECT_NEAR(qvTypes::FromQDateTime(c.dt), c.ole, 1e-8) << c.ole;
  }
}
