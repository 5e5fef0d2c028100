// The chunked decompressor: raw input from a memory source and from a source that
// reads in short pieces, then the same chunks with their two hashes made right, so the
// fuzzer gets past them into the block decoder and the writer.
#include <QRandomGenerator>
#include <cstring>

#include "FuzzSupport.h"
#include "base/qvHash.h"
#include "stores/qvAlgoCompress.h"

namespace {

constexpr std::uint32_t kMagic = TAlgoCompress::kChunkMagic;

QByteArray compress(const QByteArray& APlain, bool AHash32, std::int32_t AChunkBytes) {
  auto* out = new TMemoryStream;
  qvAlgoCompress::AlgoLz4().ChunkCompress(new TMemoryStream(APlain), out, kMagic, true, false, AHash32,
                                          AChunkBytes);
  const QByteArray bytes = out->ToBytes();
  delete out;
  return bytes;
}

std::uint32_t rd32(const char* P) {
  std::uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void wr32(char* P, std::uint32_t V) { std::memcpy(P, &V, 4); }

std::uint32_t hashOf(bool AHash32, const void* AData, std::size_t ALen) {
  return AHash32 ? qvHash::Hash32(AData, ALen) : qvAlgoCompress::AlgoLz4().AlgoHash(AData, ALen);
}

/// The chunks of ABytes with both hashes of each well-formed head recomputed.
QByteArray withRightHashes(QByteArray ABytes, bool AHash32) {
  const TAlgoCompress& algo = qvAlgoCompress::AlgoLz4();
  qsizetype pos = 0;
  std::vector<std::uint8_t> plain;
  while (ABytes.size() - pos >= TAlgoCompress::kChunkHeadSize) {
    char* head = ABytes.data() + pos;
    const auto stored = static_cast<std::int32_t>(rd32(head + 4));
    const auto plainLen = static_cast<std::int32_t>(rd32(head + 12));
    pos += TAlgoCompress::kChunkHeadSize;
    if (stored < 0 || stored > ABytes.size() - pos || plainLen < 0 || plainLen > (1 << 24)) break;
    const auto* data = reinterpret_cast<const std::uint8_t*>(ABytes.constData() + pos);
    wr32(head + 8, hashOf(AHash32, data, std::size_t(stored)));
    if (stored == plainLen) {
      wr32(head + 16, rd32(head + 8));
    } else {
      plain.resize(std::size_t(plainLen) + 1);
      const std::int32_t n = algo.AlgoDecompress(data, stored, plain.data(), plainLen);
      if (n >= 0) wr32(head + 16, hashOf(AHash32, plain.data(), std::size_t(n)));
    }
    pos += stored;
  }
  return ABytes;
}

void decode(const QByteArray& ABytes, bool AHash32) {
  TAlgoCompress& algo = qvAlgoCompress::AlgoLz4();
  tlFuzz::Refusable([&] {
    TMemoryStream src(ABytes);
    tlFuzz::TSinkStream out;
    const std::int64_t n = algo.ChunkUnCompress(&src, &out, kMagic, false, false, AHash32);
    tlFuzz::Check(n == out.Size(), "ChunkUnCompress: count differs from bytes written");
  });
  tlFuzz::Refusable([&] {
    // Not a memory stream: the reader takes its other path.
    tlFuzz::TShortReadStream src(ABytes, 7);
    TMemoryStream out;
    out.WriteBuffer("kept", 4);
    try {
      algo.ChunkUnCompress(&src, &out, kMagic, false, false, AHash32);
    } catch (const Exception&) {
      // A failed decode leaves the destination as it was.
      tlFuzz::Check(out.ToBytes() == "kept", "ChunkUnCompress: destination changed by a failure");
      throw;
    }
  });
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  QByteArray text;
  for (int i = 0; i < 300; ++i) text += "chunk line " + QByteArray::number(i % 37) + "\n";
  QByteArray noise(600, '\0');
  QRandomGenerator rnd(20);
  for (char& c : noise) c = static_cast<char>(rnd.bounded(256));
  ASeeds.Add("one-chunk", compress(text, false, TAlgoCompress::kDefChunkBytes));
  ASeeds.Add("small-chunks", compress(text, false, 512));
  ASeeds.Add("hash32", compress(text, true, 1024));
  ASeeds.Add("stored-chunk", compress(noise, false, 256));
  ASeeds.Add("empty", compress({}, false, 64));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  // The hash kind follows from the input, so the same seeds reach both.
  const bool hash32 = ASize > 0 && (AData[ASize - 1] & 1);
  decode(input, false);
  decode(withRightHashes(input, hash32), hash32);
  tlFuzz::Refusable([&] {
    TMemoryStream src(input);
    TAlgoCompress::ChunkIsCompressed(src, kMagic);
  });
  // The block decoder alone, with a destination smaller than announced.
  std::vector<std::uint8_t> out(4096);
  const auto* p = reinterpret_cast<const std::uint8_t*>(input.constData());
  const std::int32_t n = qvAlgoCompress::AlgoLz4().AlgoDecompress(p, std::int32_t(input.size()), out.data(), 4096);
  tlFuzz::Check(n <= 4096, "AlgoDecompress: more than the room given");
  return 0;
}
