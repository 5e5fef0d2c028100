#include "values/qvSundayEx.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>

namespace {

bool naiveFind(const QString& APatt, const QString& AText) { return AText.contains(APatt); }

}  // namespace

TEST(qvSundayEx, FindsExactlyWhereThePatternIs) {
  struct Case {
    const char* patt;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"abc", "xxabc", true}, {"abc", "abc", true},     {"abc", "ab", false},
      {"abc", "abd", false},  {"abc", "xabxabcx", true}, {"long", "lon", false},
      {"a", "a", true},       {"a", "", false},          {"cab", "abcbad", false},
      {"ABC", "abc", false},  // exact code units, no case folding
  };
  for (const Case& c : cases) {
    TSundayEx m(QString::fromUtf8(c.patt));
    EXPECT_EQ(m.FindIn(QString::fromUtf8(c.text)), c.found) << c.patt << " in " << c.text;
  }
  // Only the last n code units match, and nothing follows the window.
  TSundayEx m(QStringLiteral("end"));
  EXPECT_TRUE(m.FindIn(QStringLiteral("the very end")));
  // The length given counts, not a terminator.
  const QStringView t = u"abcdef";
  EXPECT_FALSE(m.FindIn(t.utf16(), 2));
  EXPECT_FALSE(TSundayEx(QStringLiteral("cd")).FindIn(t.utf16(), 3));
  EXPECT_TRUE(TSundayEx(QStringLiteral("cd")).FindIn(t.utf16(), 4));
}

TEST(qvSundayEx, CharactersSharingASlotKeepTheirOwnShifts) {
  // U+0061 'a', U+0461 and U+4061 share slot 0x061; 'b' and U+0862 share slot 0x062.
  const QChar a2(0x0461), a3(0x4061), b2(0x0862);
  const QString patt = QString() + u'a' + a2 + u'b' + a3 + b2 + u'a' + u'x';
  TSundayEx m(patt);
  EXPECT_EQ(m.RightmostPos(u'a'), 6);
  EXPECT_EQ(m.RightmostPos(a2.unicode()), 2);
  EXPECT_EQ(m.RightmostPos(a3.unicode()), 4);
  EXPECT_EQ(m.RightmostPos(u'b'), 3);
  EXPECT_EQ(m.RightmostPos(b2.unicode()), 5);
  EXPECT_EQ(m.RightmostPos(u'x'), 7);
  EXPECT_EQ(m.RightmostPos(char16_t(0x8061)), 0);  // same slot, not in the pattern
  EXPECT_EQ(m.RightmostPos(u'z'), 0);

  // Against a plain search over random texts drawn from the colliding alphabet.
  const QChar alphabet[] = {u'a', a2, a3, u'b', b2, u'x', QChar(0x8061)};
  QRandomGenerator rng(7);
  for (int round = 0; round < 400; ++round) {
    QString text, p;
    const int tl = int(rng.bounded(40)), pl = 1 + int(rng.bounded(5));
    for (int i = 0; i < tl; ++i) text += alphabet[rng.bounded(7)];
    for (int i = 0; i < pl; ++i) p += alphabet[rng.bounded(7)];
    EXPECT_EQ(TSundayEx(p).FindIn(text), naiveFind(p, text)) << round;
  }
}

TEST(qvSundayEx, PatternsBeyond65535CodeUnits) {
  QString patt;
  patt.reserve(70000);
  for (int i = 0; i < 70000; ++i) patt += QChar(u'a' + i % 26);
  patt[0] = u'#';  // rightmost position of '#' is 1, of the letters far beyond 65,535
  TSundayEx m(patt);
  EXPECT_EQ(m.PattLen(), 70000);
  EXPECT_EQ(m.RightmostPos(u'#'), 1);
  EXPECT_EQ(m.RightmostPos(QChar(u'a' + 69999 % 26).unicode()), 70000);
  const QString text = QString(100000, u'z') + patt + QStringLiteral("tail");
  EXPECT_TRUE(m.FindIn(text));
  QString broken = text;
  broken[100000 + 69999] = u'!';
  EXPECT_FALSE(m.FindIn(broken));
}
