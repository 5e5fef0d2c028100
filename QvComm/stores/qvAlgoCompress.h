// The program's chunked compression format, on a block compressor (LZ4 blocks).
//
// A chunked stream is a run of chunks, each a 20-byte little-endian head followed by
// the stored bytes:
//   0  4  magic (the program uses kChunkMagic, bytes 5A 43 56 51)
//   4  4  stored size (signed 32-bit)
//   8  4  hash of the stored bytes
//  12  4  plain size (signed 32-bit)
//  16  4  hash of the plain bytes
//  20  .. stored bytes: the compressed form, or the plain bytes when compressing did
//         not make them smaller (then both sizes and both hashes are equal)
// The hash is CRC-32C with seed 0 (qvHash::Hash32 when ForceHash32 is asked). The
// compressed form of a block is the plain length as unsigned LEB128 followed by one
// LZ4 block, so a reader can check the announced length before decoding.
// There is no end marker and no chunk count: the stream ends where its source ends.
// An empty input gives an empty stream.
//
// Reading never trusts a head: sizes are checked (0 <= stored <= plain <= the chunk
// limit, the stored bytes present in the source) before anything is allocated, the
// block decoder is bounds-checked, and a failed decode leaves the destination as it
// was when it was written at its end.
//
// The compressor objects are stateless and may be used by any thread.
#pragma once

#include <cstdint>

#include "stores/qvStreams.h"

class TAlgoCompress {
 public:
  static constexpr std::uint32_t kChunkMagic = 0x5156435A;
  static constexpr std::int32_t kDefChunkBytes = 0x400000;  // 4 MiB
  /// The largest plain chunk a reader accepts (a writer may use up to this size).
  static constexpr std::int32_t kMaxChunkBytes = 0x40000000;  // 1 GiB
  static constexpr int kChunkHeadSize = 20;

  virtual ~TAlgoCompress() = default;

  /// The largest compressed form of APlainLen bytes.
  virtual std::int32_t AlgoCompressDestLen(std::int32_t APlainLen) const = 0;
  /// Compresses into ADest (room for AlgoCompressDestLen bytes); returns the length.
  virtual std::int32_t AlgoCompress(const std::uint8_t* ASrc, std::int32_t ALen,
                                    std::uint8_t* ADest) const = 0;
  /// The plain length announced by compressed data; -1 when it announces none.
  virtual std::int32_t AlgoDecompressDestLen(const std::uint8_t* ASrc, std::int32_t ALen) const = 0;
  /// Decodes into ADest, writing at most ADestCap bytes; returns the decoded length,
  /// or -1 for damaged data.
  virtual std::int32_t AlgoDecompress(const std::uint8_t* ASrc, std::int32_t ALen, std::uint8_t* ADest,
                                      std::int32_t ADestCap) const = 0;
  /// The most plain bytes that AStoredLen compressed bytes can decode to: a head
  /// claiming more is damaged, and nothing is allocated for it.
  virtual std::int64_t AlgoMaxPlainLen(std::int32_t AStoredLen) const = 0;
  /// CRC-32C with seed 0.
  std::uint32_t AlgoHash(const void* AData, std::size_t ALen) const;

  /// Writes ASource, from its position to its end, as chunks of ChunkBytes plain
  /// bytes into ADest at its position; returns the plain byte count. A memory source
  /// is read in place and keeps its position. Owned streams are freed in any case.
  std::int64_t ChunkCompress(TStream* ASource, TStream* ADest, std::uint32_t AMagic, bool AOwnsSrc,
                             bool AOwnsDest, bool ForceHash32 = false,
                             std::int32_t ChunkBytes = kDefChunkBytes);
  /// Reads chunks from ASource until it ends, checks each and writes the plain bytes
  /// to ADest; returns the plain byte count. Every fault raises EVerifyException.
  std::int64_t ChunkUnCompress(TStream* ASource, TStream* ADest, std::uint32_t AMagic, bool AOwnsSrc,
                               bool AOwnsDest, bool ForceHash32 = false);
  /// Reads 20 bytes; true when 20 could be read and the first 4 hold AMagic.
  static bool ChunkIsCompressed(TStream& ASource, std::uint32_t AMagic);

 private:
  std::int64_t DoChunkUnCompress(TStream& ASource, TStream& ADest, std::uint32_t AMagic, bool ForceHash32);
};

/// LZ4 blocks behind an announced length.
class TAlgoLz4 : public TAlgoCompress {
 public:
  std::int32_t AlgoCompressDestLen(std::int32_t APlainLen) const override;
  std::int32_t AlgoCompress(const std::uint8_t* ASrc, std::int32_t ALen, std::uint8_t* ADest) const override;
  std::int32_t AlgoDecompressDestLen(const std::uint8_t* ASrc, std::int32_t ALen) const override;
  std::int64_t AlgoMaxPlainLen(std::int32_t AStoredLen) const override;
  std::int32_t AlgoDecompress(const std::uint8_t* ASrc, std::int32_t ALen, std::uint8_t* ADest,
                              std::int32_t ADestCap) const override;
};

namespace qvAlgoCompress {

/// The program's block compressor.
TAlgoCompress& AlgoLz4();

}  // namespace qvAlgoCompress
