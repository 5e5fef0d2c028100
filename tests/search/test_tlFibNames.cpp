// The byte scan under the index of folded names: every place it reports, and the first
// one from any start, agree with a plain search, for needles of one byte to past a
// vector's width, found at every offset of a haystack and near its end (where the wide
// loop hands over to the byte loop), and for needles that are not there.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <algorithm>
#include <vector>

#include "tlFibNames.h"

TEST(FibNames, TheByteScanFindsWhatAPlainSearchFinds) {
  QRandomGenerator rng(11);
  for (const std::size_t hayLen : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 70u, 257u}) {
    // Three letters only: first and last bytes agree often, the rest seldom.
    std::vector<std::uint8_t> hay(hayLen);
    for (std::uint8_t& b : hay) b = std::uint8_t('a' + rng.bounded(3));
    std::vector<std::vector<std::uint8_t>> needles;
    for (const std::size_t len : {1u, 2u, 3u, 5u, 16u, 17u, 40u}) {
      for (std::size_t at = 0; at + len <= hayLen; at += 7)
        needles.emplace_back(hay.begin() + at, hay.begin() + at + len);
      needles.emplace_back(len, std::uint8_t('d'));  // never there
      needles.emplace_back(len, std::uint8_t('a'));
    }
    for (const auto& n : needles)
      for (std::size_t from = 0; from <= hayLen + 1; ++from) {
        std::size_t want = hayLen;
        if (from <= hayLen) {
          const auto it = std::search(hay.begin() + from, hay.end(), n.begin(), n.end());
          want = std::size_t(it - hay.begin());
        }
        ASSERT_EQ(tlFibNames::FindBytes(hay.data(), hayLen, from, n.data(), n.size()), want)
            << "haystack " << hayLen << ", needle " << n.size() << ", from " << from;
      }
  }
}
