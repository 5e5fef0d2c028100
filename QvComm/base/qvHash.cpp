/*
 * Sums the input's words and the running totals of that sum, then folds both into 32 bits; text is
 * laid out as bytes first.
 */
#include "base/qvHash.h"

namespace qvHash {

std::uint32_t Hash32(const void* AData, std::size_t ALength) {
  const auto* p = static_cast<const unsigned char*>(AData);
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;
  std::size_t i = 0;
  for (; i + 4 <= ALength; i += 4) {
    const std::uint32_t w = std::uint32_t(p[i]) | (std::uint32_t(p[i + 1]) << 8) |
                            (std::uint32_t(p[i + 2]) << 16) | (std::uint32_t(p[i + 3]) << 24);
    s1 += w;
    s2 += s1;
  }
  std::uint32_t tail = 0;
  // Runs from the last byte down, so a rest of 01 02 03 becomes 0x030201.
  for (std::size_t k = ALength; k > i; --k) tail = (tail << 8) | p[k - 1];
  s1 += tail;
  s2 += s1;
  // The bytes 01 00 00 00 give s1 = 1 and, after the empty tail's extra round, s2 = 2, hence
  // 0x00020001.
  return s1 ^ (s2 << 16);
}

std::uint32_t Hash32(const QString& AText) {
  // Serialise explicitly so the value does not depend on the host's byte order.
  QByteArray bytes;
  bytes.reserve(AText.size() * 2);
  for (QChar c : AText) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  return Hash32(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace qvHash
