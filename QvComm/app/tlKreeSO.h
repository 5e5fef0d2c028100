// The sibling-order generator: hands out FF_SIBORD values strictly between the orders
// of a new node's future neighbours (either may be missing), so that no other row is
// renumbered. A plain value kept as a local; any thread.
#pragma once

#include <cstdint>
#include <optional>

struct TKreeSibOrd {
  double FBound = 0.0;       // base value
  std::int32_t FIndex = 0;   // index of the value Current returns
  double FSpan = 0.0;        // signed distance between consecutive values

  /// Prepares ACount values between ALowBound and AHighBound (an empty bound: no
  /// neighbour on that side); ascending values with AscOrder, descending without.
  void Init(std::optional<double> ALowBound, std::optional<double> AHighBound, std::int32_t ACount,
            bool AscOrder);
  /// FIndex * FSpan + FBound; a negative index fails "TKreeSibOrd: Index out of bound".
  double Current() const;
  /// Current, then the index moves on by one.
  double Next();
  void Clear();
};
