#include "stores/qvAlgoCompress.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/qvHash.h"
#include "base/qvMls.h"

namespace {

void putLE32(std::uint8_t* P, std::uint32_t V) {
  P[0] = std::uint8_t(V);
  P[1] = std::uint8_t(V >> 8);
  P[2] = std::uint8_t(V >> 16);
  P[3] = std::uint8_t(V >> 24);
}

std::uint32_t getLE32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) |
         (std::uint32_t(P[3]) << 24);
}

// A failed check raises the text ATextId; the text is looked up only then, as the
// checks run for every chunk.
void check(bool ACondition, int ATextId, const TVarRecs& AArgs) {
  if (!ACondition) qvExc::Verify(false, qvMls::UIText(ATextId), AArgs);
}

// Texts print every value as a signed decimal.
std::int32_t sd(std::uint32_t V) { return static_cast<std::int32_t>(V); }
std::int32_t sd(std::int64_t V) { return static_cast<std::int32_t>(V); }

/// Reads until ACount bytes arrived or the source ends.
std::int64_t readFully(TStream& AStream, std::uint8_t* ABuf, std::int64_t ACount) {
  std::int64_t got = 0;
  while (got < ACount) {
    const std::int64_t n = AStream.Read(ABuf + got, ACount - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

std::uint32_t chunkHash(const TAlgoCompress& AAlgo, bool AForceHash32, const std::uint8_t* AData,
                        std::size_t ALen) {
  return AForceHash32 ? qvHash::Hash32(AData, ALen) : AAlgo.AlgoHash(AData, ALen);
}

/// Frees owned streams when the call ends, also on failure.
struct TOwned {
  TStream* S;
  bool Owns;
  ~TOwned() {
    if (Owns) delete S;
  }
};

constexpr int kLenPrefixMax = 5;  // LEB128 of a 32-bit length

}  // namespace

std::uint32_t TAlgoCompress::AlgoHash(const void* AData, std::size_t ALen) const {
  return qvStreams::Crc32c(0, AData, ALen);
}

std::int64_t TAlgoCompress::ChunkCompress(TStream* ASource, TStream* ADest, std::uint32_t AMagic,
                                          bool AOwnsSrc, bool AOwnsDest, bool ForceHash32,
                                          std::int32_t ChunkBytes) {
  TOwned src{ASource, AOwnsSrc};
  TOwned dst{ADest, AOwnsDest};
  qvExc::Assert(ChunkBytes > 0 && ChunkBytes <= kMaxChunkBytes, QStringLiteral("Invalid ChunkBytes"));
  auto* mem = dynamic_cast<TMemoryStream*>(ASource);
  const std::uint8_t* memBase = nullptr;
  std::int64_t memPos = 0;
  std::int64_t memEnd = 0;
  // Work buffers are left uninitialised and sized to what a chunk can need: a small
  // memory source (the usual case) does not pay for a whole chunk of zeros.
  std::unique_ptr<std::uint8_t[]> plainBuf;
  std::int32_t largest = ChunkBytes;
  if (mem) {
    memPos = std::min(mem->Position(), mem->Size());
    memEnd = mem->Size();
    memBase = mem->Memory();
    largest = static_cast<std::int32_t>(std::min<std::int64_t>(memEnd - memPos, ChunkBytes));
  } else {
    plainBuf.reset(new std::uint8_t[static_cast<std::size_t>(ChunkBytes)]);
  }
  // A memory destination written at its end takes each chunk straight into its own
  // memory: no work buffer, no copy of the compressed bytes.
  auto* memDest = ADest != ASource ? dynamic_cast<TMemoryStream*>(ADest) : nullptr;
  std::unique_ptr<std::uint8_t[]> compBuf;
  std::int64_t total = 0;
  for (;;) {
    const std::uint8_t* chunk;
    std::int32_t len;
    if (mem) {
      len = static_cast<std::int32_t>(std::min<std::int64_t>(memEnd - memPos, ChunkBytes));
      chunk = memBase + memPos;
      memPos += len;
    } else {
      len = static_cast<std::int32_t>(readFully(*ASource, plainBuf.get(), ChunkBytes));
      chunk = plainBuf.get();
    }
    if (len <= 0) break;
    total += len;
    const std::uint32_t plainHash = chunkHash(*this, ForceHash32, chunk, std::size_t(len));
    const std::int32_t bound = AlgoCompressDestLen(len);
    if (std::uint8_t* space = memDest ? memDest->AppendSpace(kChunkHeadSize + std::int64_t(bound)) : nullptr) {
      std::uint8_t* body = space + kChunkHeadSize;
      const std::int32_t compLen = AlgoCompress(chunk, len, body);
      const bool packed = compLen > 0 && compLen < len;
      if (!packed) std::memcpy(body, chunk, std::size_t(len));
      const std::int32_t storedLen = packed ? compLen : len;
      putLE32(space, AMagic);
      putLE32(space + 4, std::uint32_t(storedLen));
      putLE32(space + 8, packed ? chunkHash(*this, ForceHash32, body, std::size_t(storedLen)) : plainHash);
      putLE32(space + 12, std::uint32_t(len));
      putLE32(space + 16, plainHash);
      memDest->Appended(kChunkHeadSize + std::int64_t(storedLen));
      if (mem && memPos >= memEnd) break;
      continue;
    }
    if (!compBuf)
      compBuf.reset(new std::uint8_t[static_cast<std::size_t>(AlgoCompressDestLen(std::max(largest, 1)))]);
    const std::int32_t compLen = AlgoCompress(chunk, len, compBuf.get());
    const bool packed = compLen > 0 && compLen < len;
    const std::uint8_t* stored = packed ? compBuf.get() : chunk;
    const std::int32_t storedLen = packed ? compLen : len;
    const std::uint32_t storedHash =
        packed ? chunkHash(*this, ForceHash32, stored, std::size_t(storedLen)) : plainHash;
    std::uint8_t head[kChunkHeadSize];
    putLE32(head, AMagic);
    putLE32(head + 4, std::uint32_t(storedLen));
    putLE32(head + 8, storedHash);
    putLE32(head + 12, std::uint32_t(len));
    putLE32(head + 16, plainHash);
    std::int64_t w = ADest->Write(head, kChunkHeadSize);
    check(w == kChunkHeadSize, STR_WriteHeadError, {kChunkHeadSize, sd(w)});
    w = ADest->Write(stored, storedLen);
    check(w == storedLen, STR_WriteCompressedError, {storedLen, sd(w)});
    if (mem && memPos >= memEnd) break;
  }
  return total;
}

std::int64_t TAlgoCompress::ChunkUnCompress(TStream* ASource, TStream* ADest, std::uint32_t AMagic,
                                            bool AOwnsSrc, bool AOwnsDest, bool ForceHash32) {
  TOwned src{ASource, AOwnsSrc};
  TOwned dst{ADest, AOwnsDest};
  // Output written at the end of the destination is cut off again on failure, so a
  // damaged stream leaves no partial plain bytes behind.
  const std::int64_t startPos = ADest->Position();
  bool canUndo = false;
  try {
    canUndo = startPos >= ADest->Size();
  } catch (const Exception&) {
  }
  try {
    return DoChunkUnCompress(*ASource, *ADest, AMagic, ForceHash32);
  } catch (...) {
    if (canUndo) {
      try {
        ADest->SetSize(startPos);
        ADest->Seek(startPos, TSeekOrigin::soBeginning);
      } catch (const Exception&) {
        // not resizable: what was written stays, as the stream cannot take it back
      }
    }
    throw;
  }
}

std::int64_t TAlgoCompress::DoChunkUnCompress(TStream& ASource, TStream& ADest, std::uint32_t AMagic,
                                              bool ForceHash32) {
  auto* mem = dynamic_cast<TMemoryStream*>(&ASource);
  std::int64_t memPos = 0;
  std::int64_t memEnd = 0;
  if (mem) {
    memPos = std::min(mem->Position(), mem->Size());
    memEnd = mem->Size();
  }
  // Bytes left in a seekable source bound what a head may claim.
  std::int64_t remaining = -1;
  if (!mem) {
    try {
      const std::int64_t pos = ASource.Position();
      const std::int64_t size = ASource.Size();
      if (pos >= 0 && size >= pos) remaining = size - pos;
    } catch (const Exception&) {
      remaining = -1;
    }
  }
  std::vector<std::uint8_t> storedBuf;
  std::unique_ptr<std::uint8_t[]> plainBuf;
  std::int32_t plainCap = 0;
  // A memory destination receives the plain bytes where they belong, without a copy.
  auto* memDest = &ADest != &ASource ? dynamic_cast<TMemoryStream*>(&ADest) : nullptr;
  std::int64_t total = 0;
  for (;;) {
    std::uint8_t headBuf[kChunkHeadSize];
    const std::uint8_t* head;
    if (mem) {
      const std::int64_t left = memEnd - memPos;
      if (left <= 0) break;
      check(left >= kChunkHeadSize, STR_InvalidHeadSize, {kChunkHeadSize, sd(left)});
      head = mem->Memory() + memPos;
      memPos += kChunkHeadSize;
    } else {
      const std::int64_t got = readFully(ASource, headBuf, kChunkHeadSize);
      if (got == 0) break;
      check(got == kChunkHeadSize, STR_InvalidHeadSize, {kChunkHeadSize, sd(got)});
      head = headBuf;
      if (remaining >= 0) remaining -= kChunkHeadSize;
    }
    const std::uint32_t magic = getLE32(head);
    check(magic == AMagic, STR_InvalidMagicNumber, {sd(AMagic), sd(magic)});
    const std::int32_t storedLen = static_cast<std::int32_t>(getLE32(head + 4));
    const std::uint32_t storedHash = getLE32(head + 8);
    const std::int32_t plainLen = static_cast<std::int32_t>(getLE32(head + 12));
    const std::uint32_t plainHash = getLE32(head + 16);
    qvExc::Verify(storedLen >= 0 && storedLen <= plainLen && plainLen <= kMaxChunkBytes,
                  QStringLiteral("Invalid chunk head, stored size: %d, plain size: %d"),
                  {storedLen, plainLen});
    const bool isPlain = storedLen == plainLen && storedHash == plainHash;
    qvExc::Verify(isPlain || plainLen <= AlgoMaxPlainLen(storedLen),
                  QStringLiteral("Invalid chunk head, stored size: %d, plain size: %d"),
                  {storedLen, plainLen});

    // The stored bytes must be there before room is made for them.
    const std::uint8_t* stored;
    if (mem) {
      const std::int64_t left = memEnd - memPos;
      check(left >= storedLen, STR_ReadCompressedError, {storedLen, sd(left)});
      stored = mem->Memory() + memPos;
      memPos += storedLen;
    } else {
      if (remaining >= 0 && remaining < storedLen) {
        // Read what is there, so the message names what the source really held.
        storedBuf.resize(static_cast<std::size_t>(remaining));
        const std::int64_t got = readFully(ASource, storedBuf.data(), remaining);
        check(false, STR_ReadCompressedError, {storedLen, sd(got)});
      }
      // Unknown length: grow with what actually arrives, never by the head's word alone.
      std::int64_t got = 0;
      while (got < storedLen) {
        const std::int64_t want = std::min<std::int64_t>(storedLen, got + (std::int64_t(1) << 20));
        if (std::int64_t(storedBuf.size()) < want) storedBuf.resize(static_cast<std::size_t>(want));
        const std::int64_t need = want - got;
        const std::int64_t n = readFully(ASource, storedBuf.data() + got, need);
        got += n;
        if (n < need) break;
      }
      check(got == storedLen, STR_ReadCompressedError, {storedLen, sd(got)});
      if (remaining >= 0) remaining -= storedLen;
      stored = storedBuf.data();
    }
    if (!isPlain) {
      const std::int32_t announced = AlgoDecompressDestLen(stored, storedLen);
      check(announced == plainLen, STR_UnCompressedSizeMismatch, {plainLen, announced});
    }
    const std::uint32_t actStoredHash = chunkHash(*this, ForceHash32, stored, std::size_t(storedLen));
    check(actStoredHash == storedHash, STR_CompressedHashInvalid, {sd(storedHash), sd(actStoredHash)});
    const std::uint8_t* plain = stored;
    if (!isPlain) {
      std::uint8_t* out;
      // Only at the end of the destination: decoded into the room behind the end, which
      // becomes part of the stream only once checked (no zeroing first, no cut back).
      std::uint8_t* space = memDest ? memDest->AppendSpace(plainLen) : nullptr;
      const bool direct = space != nullptr;
      if (direct) {
        out = space;
      } else {
        if (plainCap < plainLen) {
          plainBuf.reset(new std::uint8_t[static_cast<std::size_t>(plainLen)]);
          plainCap = plainLen;
        }
        out = plainBuf.get();
      }
      const std::int32_t decoded = AlgoDecompress(stored, storedLen, out, plainLen);
      const std::uint32_t actPlainHash =
          decoded == plainLen ? chunkHash(*this, ForceHash32, out, std::size_t(plainLen)) : 0;
      check(decoded == plainLen, STR_InvalidUnCompressedSize, {plainLen, decoded});
      check(actPlainHash == plainHash, STR_InvalidHashUncompressed, {sd(plainHash), sd(actPlainHash)});
      if (direct) {
        memDest->Appended(plainLen);
        total += plainLen;
        if (mem && memPos >= memEnd) break;
        continue;
      }
      plain = out;
    }
    const std::int64_t w = ADest.Write(plain, plainLen);
    check(w == plainLen, STR_WriteUncompressedError, {plainLen, sd(w)});
    total += plainLen;
    if (mem && memPos >= memEnd) break;
  }
  return total;
}

bool TAlgoCompress::ChunkIsCompressed(TStream& ASource, std::uint32_t AMagic) {
  std::uint8_t head[kChunkHeadSize];
  return readFully(ASource, head, kChunkHeadSize) == kChunkHeadSize && getLE32(head) == AMagic;
}

// ---------------------------------------------------------------------------

std::int32_t TAlgoLz4::AlgoCompressDestLen(std::int32_t APlainLen) const {
  return kLenPrefixMax + LZ4_compressBound(APlainLen);
}

std::int32_t TAlgoLz4::AlgoCompress(const std::uint8_t* ASrc, std::int32_t ALen, std::uint8_t* ADest) const {
  int n = 0;
  auto v = static_cast<std::uint32_t>(ALen);
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    ADest[n++] = b;
  } while (v);
  const int packed = LZ4_compress_default(reinterpret_cast<const char*>(ASrc),
                                          reinterpret_cast<char*>(ADest + n), ALen, LZ4_compressBound(ALen));
  return packed > 0 ? n + packed : 0;
}

namespace {
/// The announced length and the bytes it took; -1 when malformed.
std::int32_t readLenPrefix(const std::uint8_t* ASrc, std::int32_t ALen, int& AUsed) {
  std::uint64_t v = 0;
  AUsed = 0;
  for (int shift = 0; AUsed < ALen && AUsed < kLenPrefixMax; shift += 7) {
    const std::uint8_t b = ASrc[AUsed++];
    v |= std::uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return v <= 0x7FFFFFFF ? static_cast<std::int32_t>(v) : -1;
  }
  return -1;
}
}  // namespace

std::int64_t TAlgoLz4::AlgoMaxPlainLen(std::int32_t AStoredLen) const {
  // An LZ4 block expands at most about 255 times (each further length byte adds 255).
  return std::int64_t(AStoredLen) * 255 + 64;
}

std::int32_t TAlgoLz4::AlgoDecompressDestLen(const std::uint8_t* ASrc, std::int32_t ALen) const {
  int used = 0;
  return readLenPrefix(ASrc, ALen, used);
}

std::int32_t TAlgoLz4::AlgoDecompress(const std::uint8_t* ASrc, std::int32_t ALen, std::uint8_t* ADest,
                                      std::int32_t ADestCap) const {
  int used = 0;
  const std::int32_t announced = readLenPrefix(ASrc, ALen, used);
  if (announced < 0 || announced > ADestCap) return -1;
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(ASrc + used),
                                    reinterpret_cast<char*>(ADest), ALen - used, announced);
  return n < 0 ? -1 : n;
}

TAlgoCompress& qvAlgoCompress::AlgoLz4() {
  static TAlgoLz4 instance;
  return instance;
}
