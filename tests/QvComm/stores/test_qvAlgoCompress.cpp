/*
 * Round-trip and damage tests for the chunked LZ4 compressor. Helpers build repeatable input, pack
 * and unpack it through ChunkCompress and ChunkUnCompress, and parse the packed bytes on their
 * own, so the tests can check heads as well as content. Each chunk is a 20-byte head (magic,
 * stored size, stored hash, plain size, plain hash, four bytes each) followed by its payload. Most
 * helpers can feed either a memory stream or a stream with short reads, since the two sources take
 * different paths that must agree. The damage tests patch bytes at fixed head offsets, so a layout
 * change breaks them.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cstring>
#include <vector>

#include "stores/qvAlgoCompress.h"

namespace {

constexpr std::uint32_t kMagic = TAlgoCompress::kChunkMagic;
// Default chunk limit in plain bytes: one byte more starts a second chunk, as the edge table below
// checks.
constexpr int kMiB4 = 0x400000;

QByteArray textData(qsizetype ASize) {
  QByteArray d;
  d.reserve(ASize);
  const QByteArray words[] = {"node ", "label ", "kenbase ", "the ", "attachment\n", "of "};
  int i = 0;
  while (d.size() < ASize) d += words[(i++ * 7) % 6];
  d.truncate(ASize);
  return d;
}

QByteArray randomData(qsizetype ASize) {
  QByteArray d(ASize, Qt::Uninitialized);
  // The fixed seed gives the same bytes each run. Random bytes do not shrink, which forces chunks
  // to be stored plain.
  QRandomGenerator rng(42);
  for (qsizetype i = 0; i < ASize; ++i) d[i] = char(rng.generate() & 0xFF);
  return d;
}

/// A stream that is not a memory stream, so the piece-by-piece paths run.
class TPieceStream : public TStream {
 public:
  explicit TPieceStream(QByteArray AData) : FData(std::move(AData)) {}
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    // Short reads on purpose: readers must collect whole heads and chunks.
    const std::int64_t n = std::min<std::int64_t>({ACount, FData.size() - FPos, 100000});
    // After a seek past the end the difference is negative; that reads as end of stream too.
    if (n <= 0) return 0;
    std::memcpy(ABuffer, FData.constData() + FPos, size_t(n));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                              : AOrigin == TSeekOrigin::soCurrent ? FPos
                                                                  : FData.size();
    // A refused seek leaves the position as it was. There is no upper limit, so a position past
    // the end is accepted.
    if (base + AOffset < 0) return -1;
    return FPos = base + AOffset;
  }

 private:
  QByteArray FData;
  std::int64_t FPos = 0;
};

std::uint32_t le32(const QByteArray& A, qsizetype AOff) {
  std::uint32_t v;
  // Copying avoids an unaligned read, as chunk offsets can be odd. There is no bounds check: four
  // bytes must remain at AOff.
  std::memcpy(&v, A.constData() + AOff, 4);
  return v;
}

struct TChunk {
  std::int32_t Stored, Plain;
  std::uint32_t StoredHash, PlainHash;
};

std::vector<TChunk> chunksOf(const QByteArray& AStream) {
  std::vector<TChunk> r;
  qsizetype p = 0;
  while (p < AStream.size()) {
    EXPECT_EQ(le32(AStream, p), kMagic);
    // The fields are filled in struct order, not stream order: the plain size sits at 12, after
    // the stored hash at 8.
    TChunk c{std::int32_t(le32(AStream, p + 4)), std::int32_t(le32(AStream, p + 12)), le32(AStream, p + 8),
             le32(AStream, p + 16)};
    r.push_back(c);
    // The next head follows the payload directly. A one-byte chunk stored plain takes 21 bytes.
    p += 20 + c.Stored;
  }
  return r;
}

QByteArray compress(const QByteArray& AData, bool APieces = false) {
  TMemoryStream out;
  TStream* src = APieces ? static_cast<TStream*>(new TPieceStream(AData)) : new TMemoryStream(AData);
  // The source made with new is not deleted here: the fourth argument is true for such sources and
  // false where a test keeps its source on the stack.
  const std::int64_t n = qvAlgoCompress::AlgoLz4().ChunkCompress(src, &out, kMagic, true, false);
  EXPECT_EQ(n, AData.size());
  return out.ToBytes();
}

QByteArray decompress(const QByteArray& AStream, bool APieces = false) {
  TMemoryStream out;
  TStream* src = APieces ? static_cast<TStream*>(new TPieceStream(AStream)) : new TMemoryStream(AStream);
  const std::int64_t n = qvAlgoCompress::AlgoLz4().ChunkUnCompress(src, &out, kMagic, true, false);
  EXPECT_EQ(n, out.Size());
  return out.ToBytes();
}

// Returns the decoder's message, or an empty string if decoding succeeded, so a caller's
// startsWith check also fails when damage goes unnoticed.
QString failureOf(const QByteArray& AStream, bool APieces = false) {
  TMemoryStream out;
  // Earlier content lets the catch block tell a rollback to the starting point from a wipe of the
  // whole destination.
  out.WriteBuffer("keep", 4);
  TStream* src = APieces ? static_cast<TStream*>(new TPieceStream(AStream)) : new TMemoryStream(AStream);
  try {
    qvAlgoCompress::AlgoLz4().ChunkUnCompress(src, &out, kMagic, true, false);
  } catch (const EVerifyException& e) {
    // Nothing of a failed decode may stay behind in the destination.
    EXPECT_EQ(out.ToBytes(), QByteArray("keep"));
    return e.Message();
  }
  return {};
}

}  // namespace

TEST(qvAlgoCompress, ChunkEdgeTable) {
  struct TCase {
    const char* Name;
    QByteArray Data;
    std::vector<std::pair<int, bool>> Chunks;  // plain size, stored plain
  };
  const TCase cases[] = {
      {"empty", {}, {}},
      {"one byte", "x", {{1, true}}},
      {"exactly 4 MiB", textData(kMiB4), {{kMiB4, false}}},
      {"4 MiB + 1", textData(kMiB4 + 1), {{kMiB4, false}, {1, true}}},
      {"incompressible", randomData(300000), {{300000, true}}},
  };
  for (const TCase& c : cases) {
    for (bool pieces : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (pieces ? " (piece source)" : ""));
      const QByteArray packed = compress(c.Data, pieces);
      const auto chunks = chunksOf(packed);
      ASSERT_EQ(chunks.size(), c.Chunks.size());
      for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].Plain, c.Chunks[i].first);
        // A chunk stored as is has the same bytes on both sides, so both sizes and both hashes
        // match.
        const bool plain = chunks[i].Stored == chunks[i].Plain && chunks[i].StoredHash == chunks[i].PlainHash;
        EXPECT_EQ(plain, c.Chunks[i].second);
        if (!plain) {
          EXPECT_LT(chunks[i].Stored, chunks[i].Plain);
        }
      }
      EXPECT_EQ(decompress(packed, pieces), c.Data);
    }
  }
}

TEST(qvAlgoCompress, HeadLayoutAndHash) {
  const QByteArray packed = compress("123456789");
  // A 20-byte head plus 9 bytes stored plain, which is why both hashes below are equal.
  ASSERT_EQ(packed.size(), 29);
  EXPECT_EQ(packed.left(4), QByteArray("\x5A\x43\x56\x51"));
  // CRC-32C of "123456789" is the catalogue's check value.
  EXPECT_EQ(le32(packed, 16), 0xE3069283u);
  EXPECT_EQ(le32(packed, 8), 0xE3069283u);
  TMemoryStream s(packed);
  EXPECT_TRUE(TAlgoCompress::ChunkIsCompressed(s, kMagic));
  EXPECT_EQ(s.Position(), 20);
  TMemoryStream shortStream(QByteArray("\x5A\x43\x56\x51", 4));
  // The magic is right, but 4 bytes are not a whole head.
  EXPECT_FALSE(TAlgoCompress::ChunkIsCompressed(shortStream, kMagic));
}

TEST(qvAlgoCompress, MemorySourceKeepsPosition) {
  const QByteArray data = textData(1000);
  TMemoryStream src(data);
  src.SetPosition(100);
  TMemoryStream out;
  // Compression starts at the current position, so 1000 - 100 = 900 bytes are taken, and the
  // source is then put back at 100.
  EXPECT_EQ(qvAlgoCompress::AlgoLz4().ChunkCompress(&src, &out, kMagic, false, false), 900);
  EXPECT_EQ(src.Position(), 100);
  EXPECT_EQ(decompress(out.ToBytes()), data.mid(100));
}

TEST(qvAlgoCompress, SameChunksWhateverTheDestination) {
  // A memory destination at its end is filled in place; one positioned inside its
  // bytes, and a stream not in memory, take written copies. All hold the same chunks.
  const QByteArray data = textData(kMiB4 + 5000) + randomData(3000);
  const QByteArray expected = compress(data);
  ASSERT_EQ(chunksOf(expected).size(), 2u);
  // One source serves three compressions below. This works because a memory source gets its
  // position back after each call.
  TMemoryStream src(data);
  // The 10 leading and 10 trailing bytes are guards: the chunks must overwrite just the middle
  // without cutting off the tail.
  TMemoryStream inside(QByteArray(10, 'x') + QByteArray(expected.size() + 10, 'y'));
  inside.SetPosition(10);
  qvAlgoCompress::AlgoLz4().ChunkCompress(&src, &inside, kMagic, false, false);
  EXPECT_EQ(inside.Position(), 10 + expected.size());
  EXPECT_EQ(inside.ToBytes().mid(10, expected.size()), expected);
  EXPECT_EQ(inside.ToBytes().right(10), QByteArray(10, 'y'));
  std::unique_ptr<TqvBufferedStream> file(qvStreams::SuperStream(true, QString(), TFileMode::fmCreate, 4096));
  qvAlgoCompress::AlgoLz4().ChunkCompress(&src, file.get(), kMagic, false, false);
  EXPECT_EQ(qvStreams::CopyFrom(*file, 0), expected);
  TMemoryStream appended(QByteArray("head"));
  appended.Seek(0, TSeekOrigin::soEnd);
  qvAlgoCompress::AlgoLz4().ChunkCompress(&src, &appended, kMagic, false, false);
  EXPECT_EQ(appended.ToBytes(), QByteArray("head") + expected);
}

TEST(qvAlgoCompress, DamagedStreamsAreRefused) {
  const QByteArray good = compress(textData(5000) + textData(3000));
  const QByteArray plainChunk = compress(randomData(64));

  QByteArray otherMagic = good;
  otherMagic[0] = 'Y';
  // 1364607834 is 0x5156435A, the bytes 5A 43 56 51 read as a little-endian number.
  EXPECT_TRUE(failureOf(otherMagic).startsWith("Invalid magic number, EXP: 1364607834, ACT: "));

  EXPECT_EQ(failureOf(good.left(10)), " Invalid head size, EXP: 20, ACT: 10");
  EXPECT_EQ(failureOf(good.left(10), true), " Invalid head size, EXP: 20, ACT: 10");
  const int stored = int(le32(good, 4));
  // 25 bytes leave 5 after the 20-byte head, hence ACT: 5.
  EXPECT_EQ(failureOf(good.left(25)), QString("Read compressed data error, EXP: %1, ACT: 5").arg(stored));
  EXPECT_EQ(failureOf(good.left(25), true),
            QString("Read compressed data error, EXP: %1, ACT: 5").arg(stored));

  QByteArray flipped = good;
  flipped[30] = char(flipped[30] ^ 0x10);
  EXPECT_TRUE(failureOf(flipped).startsWith("Hash of compressed data is invalid"));
  QByteArray flippedPlain = plainChunk;
  // Byte 40 is payload byte 20. A chunk stored plain has its stored hash checked as well.
  flippedPlain[40] = char(flippedPlain[40] ^ 1);
  EXPECT_TRUE(failureOf(flippedPlain).startsWith("Hash of compressed data is invalid"));

  // Heads that claim sizes the stream cannot hold fail before anything is allocated.
  struct THeadCase {
    std::uint32_t Stored, Plain;
    const char* Start;
  };
  const THeadCase heads[] = {
      {0xFFFFFFF0u, 100, "Invalid chunk head"},                  // negative stored size
      {200, 100, "Invalid chunk head"},                          // stored above plain
      {100, 0x7FFFFFFFu, "Invalid chunk head"},                  // plain beyond any chunk
      {40, 0x3000000u, "Invalid chunk head"},                    // more than 40 bytes can expand to
      {0x3FFFFFFFu, 0x40000000u, "Read compressed data error"},  // more than the stream holds
  };
  for (const THeadCase& h : heads) {
    for (bool pieces : {false, true}) {
      QByteArray d = good;
      // Only the sizes at 4 and 12 change and the hashes stay stale, so the expected messages also
      // show that sizes are judged before hashes.
      std::memcpy(d.data() + 4, &h.Stored, 4);
      std::memcpy(d.data() + 12, &h.Plain, 4);
      EXPECT_TRUE(failureOf(d, pieces).startsWith(h.Start)) << failureOf(d, pieces).toStdString();
    }
  }
  // A second chunk that is damaged takes the first chunk's output away too.
  TMemoryStream two;
  // The last argument sets the chunk size: 8000 bytes at 4000 each give two chunks.
  qvAlgoCompress::AlgoLz4().ChunkCompress(new TMemoryStream(textData(8000)), &two, kMagic, true, false, false,
                                          4000);
  QByteArray secondBad = two.ToBytes();
  ASSERT_EQ(chunksOf(secondBad).size(), 2u);
  // Offset of the second head; adding 25 below lands on byte 5 of its payload.
  const qsizetype second = 20 + qsizetype(le32(secondBad, 4));
  ASSERT_LT(second + 30, secondBad.size());
  secondBad[second + 25] = char(secondBad[second + 25] ^ 0x01);
  EXPECT_FALSE(failureOf(secondBad).isEmpty());
}

TEST(qvAlgoCompress, LyingAnnouncedLengthIsBoundsChecked) {
  QByteArray good = compress(textData(5000));
  // Rewrite the announced length and the stored hash so that only the decoder can notice.
  const std::int32_t stored = std::int32_t(le32(good, 4));
  good[20] = char(0xA0);  // announce 5000 - 8 + ... : a different length keeping the prefix size
  // The hash covers the payload, which starts at 20. Without a fresh one the decoder would stop at
  // the hash check and never compare the announced length with the head's 5000.
  const std::uint32_t h = qvStreams::Crc32c(0, good.constData() + 20, size_t(stored));
  std::memcpy(good.data() + 8, &h, 4);
  EXPECT_TRUE(failureOf(good).startsWith("UnCompressedSize is mismatch"));
}
