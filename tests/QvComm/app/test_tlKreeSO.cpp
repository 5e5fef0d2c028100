/*
 * Checks the values TKreeSibOrd hands out between two optional bounds: Init takes the bounds, the
 * count and the direction, and each Next then gives one value. The tests also pin the value past
 * the count, the failure after that one and the state after Clear.
 */
#include "app/tlKreeSO.h"
#include "base/qvExc.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {
constexpr std::optional<double> none = std::nullopt;
}

TEST(tlKreeSO, NextYieldsTheDocumentedSequences) {
  struct Case {
    std::optional<double> low, high;
    int count;
    bool asc;
    std::vector<double> values;
  };
  // Two bounds are split into count + 1 equal steps: 10 to 20 with 4 values gives (20 - 10) / 5 =
  // 2, so 12, 14, 16, 18. With a bound missing the step is 100.
  const std::vector<Case> cases = {
      {10, 20, 1, true, {15}},
      {10, 20, 4, true, {12, 14, 16, 18}},
      {10, 20, 4, false, {18, 16, 14, 12}},
      {none, 50, 1, true, {-50}},
      {30, none, 2, true, {130, 230}},
      {none, 50, 2, true, {-150, -50}},
      {none, none, 3, true, {100, 200, 300}},
      {none, none, 3, false, {-100, -200, -300}},
  };
  for (const Case& c : cases) {
    TKreeSibOrd so;
    so.Init(c.low, c.high, c.count, c.asc);
    for (double v : c.values) EXPECT_DOUBLE_EQ(so.Next(), v);
  }
}

TEST(tlKreeSO, EqualBoundsFallBackToTheDefaultSpan) {
  TKreeSibOrd so;
  so.Init(5, 5, 1, true);
  EXPECT_DOUBLE_EQ(so.FSpan, -100.0);
  EXPECT_DOUBLE_EQ(so.Next(), -95.0);
}

TEST(tlKreeSO, TheValueAfterTheLastIsTheBoundThenItFails) {
  TKreeSibOrd so;
  so.Init(10, 20, 1, true);
  so.Next();
  EXPECT_DOUBLE_EQ(so.Next(), 20.0);  // the (count + 1)-th value is the base itself
  try {
    so.Next();
    FAIL() << "no failure";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("TKreeSibOrd: Index out of bound"));
  }
  so.Clear();
  EXPECT_EQ(so.FIndex, 0);
  EXPECT_DOUBLE_EQ(so.Current(), 0.0);
}
