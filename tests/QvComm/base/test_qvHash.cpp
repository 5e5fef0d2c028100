/*
 * Checks a 32-bit hash over raw bytes against fixed results, then its text overload, which must
 * give the hash of the text's UTF-16 bytes, low byte first.
 */
#include "base/qvHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(qvHash, Hash32MatchesTheReferenceVectors) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::uint32_t hash;
  };
  const std::vector<Case> cases = {
      {{}, 0x00000000u},
      {{0x61}, 0x00610061u},                           // one trailing byte only
      {{1, 2, 3, 4}, 0x00010201u},                     // one whole word
      {{1, 2, 3, 4, 5}, 0x00040206u},                  // word and one trailing byte
      {{1, 2, 3, 4, 5, 6, 7}, 0x0E0D0806u},            // word and three trailing bytes
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0004FFFEu},  // sums wrap
  };
  for (const Case& c : cases)
    EXPECT_EQ(qvHash::Hash32(c.bytes.data(), c.bytes.size()), c.hash) << c.bytes.size() << " bytes";
}

TEST(qvHash, Hash32OfTextHashesItsUtf16LittleEndianBytes) {
  // The bytes hashed here are 61 00 62 00.
  EXPECT_EQ(qvHash::Hash32(QStringLiteral("ab")), 10485857u);
  // The expected values are written as signed numbers, hence the cast; a hash with its top bit
  // set, as for the second path, shows as negative.
  EXPECT_EQ(static_cast<std::int32_t>(qvHash::Hash32(QStringLiteral("QvSgltAppId_/opt/tessaloon/tessaloon"))),
            1169819272);
  EXPECT_EQ(static_cast<std::int32_t>(qvHash::Hash32(QString::fromUtf8("QvSgltAppId_/opt/笔记/tessaloon"))),
            -304443192);
}
