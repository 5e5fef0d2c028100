/*
 * Deals out evenly spaced sibling orders: Init fixes base, step and start index, then Next walks
 * the index down from ACount, so Init must come first.
 */
#include "app/tlKreeSO.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"

void TKreeSibOrd::Init(std::optional<double> ALowBound, std::optional<double> AHighBound, std::int32_t ACount,
                       bool AscOrder) {
  FIndex = ACount;
  if (!ALowBound || !AHighBound) {
    FSpan = 100.0;
  } else {
    FSpan = (*AHighBound - *ALowBound) / (double(ACount) + 1.0);
    if (FSpan == 0.0) {
      FSpan = 100.0;
      logger().Error(qvMls::UIText(STR_ParamInvalid),
                     {QStringLiteral("TKreeSibOrd.Init"), QStringLiteral("ALowBound ,AHighBound")});
    }
  }
  // The index counts down, so ascending values need a negative step: bounds 10 and 20 with ACount
  // 4 give step -2 and base 20, and Next returns 12, 14, 16, 18.
  if (AscOrder) FSpan = -FSpan;
  const double steps = (double(ACount) + 1.0) * FSpan;
  if (AscOrder) FBound = AHighBound ? *AHighBound : ALowBound.value_or(0.0) - steps;
  else FBound = ALowBound ? *ALowBound : AHighBound.value_or(0.0) - steps;
}

double TKreeSibOrd::Current() const {
  qvExc::Verify(FIndex >= 0, QStringLiteral("TKreeSibOrd: Index out of bound"));
  return double(FIndex) * FSpan + FBound;
}

double TKreeSibOrd::Next() {
  const double v = Current();
  --FIndex;
  return v;
}

void TKreeSibOrd::Clear() {
  FBound = 0.0;
  FIndex = 0;
  FSpan = 0.0;
}
