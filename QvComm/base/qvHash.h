// Short own hashes shared by the whole program. Pure; any thread.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace qvHash {

/// The 32-bit additive hash used for the single-instance id, row-identity hash codes
/// and, when asked, chunk checks: two wrapping sums over little-endian 32-bit words,
/// the 1 to 3 trailing bytes added as one little-endian number.
std::uint32_t Hash32(const void* AData, std::size_t ALength);
/// Hash32 over the UTF-16LE bytes of AText (two per character, no terminator).
std::uint32_t Hash32(const QString& AText);

}  // namespace qvHash
