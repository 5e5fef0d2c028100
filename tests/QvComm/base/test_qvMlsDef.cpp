#include "base/qvExc.h"
#include "base/qvMlsDef.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace qvMlsDef;

TEST(qvMlsDef, KeyLayout) {
  EXPECT_EQ(CombTextId(2052, 64607), static_cast<std::int32_t>(0x0804FC5F));
  EXPECT_EQ(LcidOfKey(CombTextId(2052, 64607)), 2052u);
  EXPECT_EQ(TmidOfKey(CombTextId(2052, 64607)), 64607);
  // Only the low 16 bits of the id belong to the key.
  EXPECT_EQ(CombTextId(1033, 0x1FFFF), CombTextId(1033, 0xFFFF));
}

TEST(qvMlsDef, RecordSizes) {
  EXPECT_EQ(kMinInstSize, 16);
  EXPECT_EQ(InstSize(1), 16);
  EXPECT_EQ(InstSize(2), 20);
  EXPECT_EQ(InstSize(2041), 4096);
  EXPECT_EQ(InstSize(2042), 4100);

  const QString fits(2041, QLatin1Char('x'));
  const QByteArray rec = EncodeTextRec(CombTextId(1033, 5), fits);
  EXPECT_EQ(rec.size(), kMaxInstSize);
  EXPECT_EQ(DecodeTextRec(rec)->Text, fits);
  EXPECT_THROW(EncodeTextRec(CombTextId(1033, 5), QString(2042, QLatin1Char('x'))),
               EVerifyException);
}

TEST(qvMlsDef, EncodeLayoutAndRoundTrip) {
  const std::int32_t key = CombTextId(2052, 10109);
  const QString text = QString::fromUtf8("取消 ok");  // 5 code units
  const QByteArray rec = EncodeTextRec(key, text);
  ASSERT_EQ(rec.size(), InstSize(5));  // 12 + ((10 + 5) & ~3) = 24
  EXPECT_EQ(rec.left(4), QByteArray(4, '\0'));  // the library writes the header
  EXPECT_EQ(qFromLittleEndian<std::int32_t>(rec.constData() + 4), key);
  EXPECT_EQ(qFromLittleEndian<std::int32_t>(rec.constData() + 8), 5);
  EXPECT_EQ(qFromLittleEndian<std::uint16_t>(rec.constData() + 12), 0x53D6u);  // 取
  EXPECT_EQ(rec.mid(22), QByteArray(2, '\0'));  // terminator; no fill needed here

  const auto back = DecodeTextRec(rec);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TextId, key);
  EXPECT_EQ(back->Text, text);
  EXPECT_EQ(back->ToString(),
            QString::fromUtf8("TextId(FN_LCID,FN_TMID)=134489981(2052,10109), TextLen=5, Text=取消 ok"));
  // The empty text is a 16-byte record.
  EXPECT_EQ(DecodeTextRec(EncodeTextRec(key, {}))->Text, QString());
}

TEST(qvMlsDef, DecodeRefusesMalformedRecords) {
  const QByteArray good = EncodeTextRec(CombTextId(1033, 1), QStringLiteral("abc"));
  EXPECT_FALSE(DecodeTextRec(good.left(15)));
  EXPECT_FALSE(DecodeTextRec(good.left(good.size() - 1)));  // runs past the bytes
  const auto withLen = [&](std::int32_t ALen) {
    QByteArray b = good;
    qToLittleEndian<std::int32_t>(ALen, b.data() + 8);
    return b;
  };
  EXPECT_FALSE(DecodeTextRec(withLen(-1)));
  EXPECT_FALSE(DecodeTextRec(withLen(2042)));
  EXPECT_FALSE(DecodeTextRec(withLen(100)));
  QByteArray noTerminator = good;
  noTerminator[12 + 6] = 'z';
  EXPECT_FALSE(DecodeTextRec(noTerminator));
  // Bytes after the record (the rest of a bag's stream) are not part of it.
  EXPECT_EQ(DecodeTextRec(good + QByteArray(40, 'q'))->Text, QStringLiteral("abc"));
}
