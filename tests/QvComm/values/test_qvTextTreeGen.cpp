// The text-tree generator's placement rules: appended and inserted lines, the vertical
// bar carried down to a later sibling, and the shift after a "─" in a parent's title.
#include "values/qvTextTreeGen.h"

#include <gtest/gtest.h>

namespace {

using TKey = TTextTreeGenerator::TKey;
constexpr std::nullopt_t kNone = std::nullopt;

TEST(TextTreeGen, LeadersByPositionAndLevel) {
  struct Case {
    TChildPos pos;
    const char16_t* top;
    const char16_t* lower;
  };
  const Case cases[] = {{TChildPos::cpUnique, u"──", u"└─"},
                        {TChildPos::cpLast, u"└─", u"└─"},
                        {TChildPos::cpFirst, u"┌─", u"├─"},
                        {TChildPos::cpMid, u"├─", u"├─"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TTextTreeGenerator::Leader(c.pos, true), QString::fromUtf16(c.top));
    EXPECT_EQ(TTextTreeGenerator::Leader(c.pos, false), QString::fromUtf16(c.lower));
  }
  EXPECT_EQ(TTextTreeGenerator::PosOf(0, 1), TChildPos::cpUnique);
  EXPECT_EQ(TTextTreeGenerator::PosOf(0, 3), TChildPos::cpFirst);
  EXPECT_EQ(TTextTreeGenerator::PosOf(1, 3), TChildPos::cpMid);
  EXPECT_EQ(TTextTreeGenerator::PosOf(2, 3), TChildPos::cpLast);
}

// Top level A, B, C added first, then A's child X and X's child Y: the bar of A runs
// down to B through X and Y.
TEST(TextTreeGen, ChildrenAreInsertedBelowTheirParentWithTheBarCarriedOn) {
  QStringList out;
  TTextTreeGenerator gen(out);
  gen.AddChildNode(0, kNone, TChildPos::cpFirst, QStringLiteral("A"), 1);
  gen.AddChildNode(0, TKey(1), TChildPos::cpMid, QStringLiteral("B"), 2);
  gen.AddChildNode(0, TKey(2), TChildPos::cpLast, QStringLiteral("C"), 3);
  gen.AddChildNode(TKey(1), kNone, TChildPos::cpUnique, QStringLiteral("X"), 10);
  gen.AddChildNode(TKey(10), kNone, TChildPos::cpFirst, QStringLiteral("Y"), 11);
  gen.AddChildNode(TKey(10), TKey(11), TChildPos::cpLast, QStringLiteral("Z"), 12);
  // C's child is appended: no line follows it.
  gen.AddChildNode(TKey(3), kNone, TChildPos::cpUnique, QStringLiteral("W"), 13);
  gen.Flush();
  EXPECT_EQ(out, (QStringList{QString::fromUtf16(u"┌─A"), QString::fromUtf16(u"│ └─X"), QString::fromUtf16(u"│   ├─Y"),
                              QString::fromUtf16(u"│   └─Z"), QString::fromUtf16(u"├─B"), QString::fromUtf16(u"└─C"),
                              QString::fromUtf16(u"  └─W")}));
}

// A line inserted below another never takes a top-level corner, even when its parent has
// no line of its own.
TEST(TextTreeGen, AnInsertedLineWithoutAParentLineTakesTheLowerLevelLeader) {
  for (const TChildPos pos : {TChildPos::cpFirst, TChildPos::cpUnique, TChildPos::cpMid}) {
    QStringList out;
    TTextTreeGenerator gen(out);
    gen.AddChildNode(kNone, kNone, TChildPos::cpFirst, QStringLiteral("A"), 1);
    gen.AddChildNode(kNone, TKey(1), TChildPos::cpMid, QStringLiteral("B"), 2);
    gen.AddChildNode(kNone, TKey(2), TChildPos::cpLast, QStringLiteral("C"), 3);
    gen.AddChildNode(TKey(1), kNone, TChildPos::cpUnique, QStringLiteral("X"), 10);
    gen.AddChildNode(kNone, TKey(1), pos, QStringLiteral("N"), 20);
    gen.Flush();
    ASSERT_EQ(out.size(), 5);
    EXPECT_EQ(out[1], QString::fromUtf16(u"│ │ ") + TTextTreeGenerator::Leader(pos, false) + u'N');
  }
}

TEST(TextTreeGen, ADashInTheParentsTitleShiftsAnAppendedChild) {
  QStringList out;
  TTextTreeGenerator gen(out);
  gen.AddChildNode(kNone, kNone, TChildPos::cpUnique, QString::fromUtf16(u"a─b"), 1);
  gen.AddChildNode(TKey(1), kNone, TChildPos::cpUnique, QStringLiteral("c"), 2);
  gen.Flush();
  EXPECT_EQ(out, (QStringList{QString::fromUtf16(u"──a─b"), QString::fromUtf16(u"    └─c")}));
}

}  // namespace
