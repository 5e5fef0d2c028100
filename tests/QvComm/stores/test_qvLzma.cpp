/*
 * Packs known bytes with a streaming and a one-shot LZMA encoder and unpacks them with the
 * matching decoders. The packed form opens with nine bytes, five of properties and a 32-bit size,
 * where -1 means the size is not recorded. A compression stream takes writes and must then be
 * ended with Finish, which completes the output and raises errors that the destructor does not.
 * Further tests feed in damaged headers, cut data and a failing output, and check which exception
 * or error code comes back.
 */
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cstring>
#include <functional>
#include <string>

namespace {

// The fixed seed gives the same bytes on each run. Such data hardly compresses, so the packed
// output grows about as large as the input.
QByteArray randomBytes(int n, quint32 seed) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator g(seed);
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(g.generate() & 0xFF);
  return b;
}

// The running size is mixed in, so the repeats are long but not identical: the first round appends
// 45 characters and "0", the second 45 characters and "46". The loop may overshoot; truncate then
// cuts to exactly n, and n = 0 gives an empty array.
QByteArray compressible(int n) {
  QByteArray b;
  while (b.size() < n) b += QByteArrayLiteral("The quick brown fox jumps over the lazy dog. ") + QByteArray::number(b.size() % 977);
  b.truncate(n);
  return b;
}

// The size follows the five property bytes, an unaligned offset, hence memcpy. Reading it as
// signed makes FF FF FF FF come out as -1.
std::int32_t sizeField(const TMemoryStream& s) {
  std::int32_t v;
  std::memcpy(&v, s.Memory() + 5, 4);
  return v;
}

/// Compresses AData through the stream in uneven pieces.
void compress(TMemoryStream& AOut, const QByteArray& AData, std::int64_t AAnnounced) {
  // With false the caller keeps AOut, which is still read after enc is gone.
  TAbLZMACompressionStream enc(&AOut, false, AAnnounced);
  // The pieces are 1, 10, 37, 118 bytes and so on, so writes start at 0, 1, 11, 48 and 166. pos
  // must advance before step changes, and the minimum shortens the last piece.
  for (qsizetype pos = 0, step = 1; pos < AData.size(); pos += step, step = step * 3 + 7)
    enc.WriteBuffer(AData.constData() + pos, std::min<qsizetype>(step, AData.size() - pos));
  enc.Finish();
}

/// A stream that refuses to write after a number of bytes, as a full disk would.
class TFailingStream : public TMemoryStream {
 public:
  explicit TFailingStream(std::int64_t ALimit) : FLimit(ALimit) {}
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
    // A write that would cross the limit is refused whole: with a limit of 64 and 60 bytes held, 4
    // more fit and 5 throw. Counting from Size() is right as long as the writes append.
    if (Size() + ACount > FLimit) throw EInOutError(QStringLiteral("No space left on device"), 28);
    return TMemoryStream::Write(ABuffer, ACount);
  }

 private:
  std::int64_t FLimit;
};

struct RoundTripCase {
  const char* name;
  QByteArray data;
};

}  // namespace

TEST(qvLzma, RoundTripsInEveryAnnouncedSizeMode) {
  const RoundTripCase cases[] = {
      {"empty", QByteArray()},
      {"one byte", QByteArray("x")},
      {"32 KiB compressible", compressible(32 * 1024)},
      {"100 KiB compressible", compressible(100 * 1024)},
      {"100 KiB random", randomBytes(100 * 1024, 7)},
  };
  const QByteArray trailer("TRAILER");
  for (const auto& c : cases) {
    // The three modes are the size announced up front, 0 for a size filled in at the end, and -1
    // for a size left unrecorded. For empty data the first two are the same.
    for (const std::int64_t mode : {std::int64_t(c.data.size()), std::int64_t(0), std::int64_t(-1)}) {
      SCOPED_TRACE(std::string(c.name) + " announced " + std::to_string(mode));
      TMemoryStream packed;
      compress(packed, c.data, mode);
      // The trailer begins here. A decoder that reads ahead and does not step back would end
      // beyond this point.
      const std::int64_t codedEnd = packed.Size();
      packed.WriteBuffer(trailer.constData(), trailer.size());

      // Header: the level-5 properties, then the size as the mode records it.
      ASSERT_GE(codedEnd, qvLzma::kHeaderSize);
      // After the first byte comes the dictionary size, low byte first: 00 00 80 00 is 0x00800000,
      // or 8 MiB.
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(packed.Memory()), 5).toHex(), "5d00008000");
      EXPECT_EQ(sizeField(packed), mode == -1 ? -1 : c.data.size());

      // The decompression stream, in small (buffered) and large (direct) reads; the
      // source ends up just after the coded bytes.
      // (An unrecorded size of 0 cannot be handed to the stream: it needs 1 or more.)
      for (const std::int64_t piece : {std::int64_t(100), std::int64_t(5000)}) {
        if (mode == -1 && c.data.isEmpty()) break;
        packed.SetPosition(0);
        QByteArray got;
        {
          // 12345 is wrong on purpose: a size recorded in the header must win over the caller's,
          // as the Size() check shows. In the -1 mode the caller's figure is all there is, so it
          // has to be right.
          TAbLZMADecompressionStream dec(&packed, false, mode == -1 ? c.data.size() : 12345);
          EXPECT_EQ(dec.Size(), c.data.size());
          QByteArray buf(piece, 0);
          for (std::int64_t n; (n = dec.Read(buf.data(), piece)) > 0;) got.append(buf.constData(), n);
          // Reading again at the end keeps returning 0 and does not raise.
          EXPECT_EQ(dec.Read(buf.data(), piece), 0);
          EXPECT_EQ(dec.Position(), c.data.size());
        }
        EXPECT_EQ(got, c.data);
        // dec has been destroyed by now, so this is the position it leaves to whoever reads the
        // source next.
        EXPECT_EQ(packed.Position(), codedEnd);
      }

      // The one-shot decoder, also for an unknown size (the end marker closes the data).
      packed.SetPosition(0);
      TMemoryStream out;
      EXPECT_EQ(qvLzma::LzmaDecodeStream(packed, out), c.data.size());
      EXPECT_EQ(out.ToBytes(), c.data);
      EXPECT_EQ(packed.Position(), codedEnd);
    }
  }
}

TEST(qvLzma, OneShotEncoderRecordsTheExpectedSizeOrMinusOne) {
  const QByteArray data = compressible(50000);
  for (const std::int64_t expected : {std::int64_t(50000), std::int64_t(-1)}) {
    TMemoryStream src(data), packed, out;
    qvLzma::LzmaEncodeStream(src, packed, expected);
    // With -1 the field stays -1 although the source's length could be found out.
    EXPECT_EQ(sizeField(packed), expected);
    packed.SetPosition(0);
    qvLzma::LzmaDecodeStream(packed, out);
    EXPECT_EQ(out.ToBytes(), data);
  }
  // A count that is not what the source holds would write a broken header: refused
  // before anything is written.
  TMemoryStream src(data), packed;
  EXPECT_THROW(qvLzma::LzmaEncodeStream(src, packed, 49999), EAbLZMAException);
  // 2^31 is one more than the signed size field can hold.
  EXPECT_THROW(qvLzma::LzmaEncodeStream(src, packed, std::int64_t(1) << 31), EAbLZMAException);
  EXPECT_EQ(packed.Size(), 0);
}

TEST(qvLzma, AnnouncedSizeIsCheckedByFinishNotByTheDestructor) {
  TMemoryStream out;
  {
    TAbLZMACompressionStream enc(&out, false, 100);
    // One byte short of the 100 announced; the mismatch can be known only once Finish says that no
    // more will come.
    enc.WriteBuffer(QByteArray(99, 'a').constData(), 99);
    try {
      enc.Finish();
      FAIL() << "a short stream must not finish";
    } catch (const EqvException& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8("The size written differs from the size planned"));
    }
  }  // the destructor does not raise again
  {
    TAbLZMACompressionStream enc(&out, false, 100);
    enc.WriteBuffer(QByteArray(60, 'a').constData(), 60);
    // 60 + 41 = 101 passes the announced 100, so the write itself throws without waiting for
    // Finish.
    EXPECT_THROW(enc.WriteBuffer(QByteArray(41, 'a').constData(), 41), EqvException);
  }  // unfinished and short: only logged
  // Sizes that cannot be recorded are refused before a byte is written.
  TMemoryStream empty;
  EXPECT_THROW(TAbLZMACompressionStream(&empty, false, std::int64_t(1) << 31), EAbLZMAException);
  // -1 is the one negative value with a meaning; -2 is refused.
  EXPECT_THROW(TAbLZMACompressionStream(&empty, false, -2), EAbLZMAException);
  EXPECT_EQ(empty.Size(), 0);
}

TEST(qvLzma, CompressionStreamSeekAndWriteAfterEnd) {
  TMemoryStream out;
  TAbLZMACompressionStream enc(&out, false, 0);
  enc.WriteBuffer("abcdef", 6);
  // Seeking serves to ask for the position. A target equal to the 6 bytes already taken is
  // accepted, and moving back to 0 raises.
  EXPECT_EQ(enc.Seek(0, TSeekOrigin::soCurrent), 6);
  EXPECT_EQ(enc.Seek(6, TSeekOrigin::soBeginning), 6);
  EXPECT_EQ(enc.Size(), 6);
  EXPECT_THROW(enc.Seek(0, TSeekOrigin::soBeginning), EStreamError);
  // Returns an error code, 0 for success, and also ends the input: the next Write is refused, yet
  // Finish may still follow.
  EXPECT_EQ(enc.WaitForCompressionToFinish(), 0);
  EXPECT_THROW(enc.Write("x", 1), EStreamError);
  enc.Finish();
  EXPECT_EQ(sizeField(out), 6);
}

TEST(qvLzma, OutputFailureIsReportedByFinish) {
  TFailingStream out(64);
  TAbLZMACompressionStream enc(&out, false, -1);
  // Random bytes cannot shrink from 200000 to 64, so the limit is sure to be hit.
  const QByteArray data = randomBytes(200000, 3);
  // The failure may surface in WriteBuffer or in Finish, and as the output's own exception or as
  // an LZMA one, so both types are accepted.
  try {
    enc.WriteBuffer(data.constData(), data.size());
    enc.Finish();
    FAIL() << "the full output must be reported";
  } catch (const EInOutError&) {
  } catch (const EAbLZMAException& e) {
    EXPECT_EQ(e.ErrorCode, qvLzma::SZ_ERROR_WRITE);
  }
  // The code stays available after the exception has been raised.
  EXPECT_EQ(enc.WaitForCompressionToFinish(), qvLzma::SZ_ERROR_WRITE);
}

TEST(qvLzma, UnknownSizeNeedsTheCallersSizeInTheStream) {
  TMemoryStream packed;
  compress(packed, compressible(1000), -1);
  packed.SetPosition(0);
  EXPECT_THROW(TAbLZMADecompressionStream(&packed, false, 0), EAssertionFailed);
  // Rewound because the refused constructor may already have read the header.
  packed.SetPosition(0);
  TAbLZMADecompressionStream dec(&packed, false, 1000);
  EXPECT_EQ(dec.ReadAll(), compressible(1000));
  // A read of zero bytes is allowed with a null buffer.
  EXPECT_EQ(dec.Read(nullptr, 0), 0);
  EXPECT_THROW(dec.Seek(0, TSeekOrigin::soBeginning), EStreamError);
  // Position 1000 is where ReadAll stopped, so this seek moves nothing.
  EXPECT_EQ(dec.Seek(1000, TSeekOrigin::soBeginning), 1000);
}

TEST(qvLzma, DamagedDataIsAnErrorNotAnAllocation) {
  const QByteArray data = compressible(20000);
  TMemoryStream packed;
  compress(packed, data, 0);
  const QByteArray good = packed.ToBytes();

  // Truncated data.
  {
    // The first half still has an intact header, so decoding starts and then runs out of input.
    TMemoryStream cut(good.left(good.size() / 2)), out;
    EXPECT_THROW(qvLzma::LzmaDecodeStream(cut, out), EAbLZMAException);
    cut.SetPosition(0);
    TAbLZMADecompressionStream dec(&cut, false);
    // The constructor accepts the cut data; the error appears on reading.
    EXPECT_THROW(dec.ReadAll(), EAbLZMAException);
  }
  // A size below -1 and bad properties.
  {
    QByteArray bad = good;
    bad[5] = static_cast<char>(0xFB);
    TMemoryStream s(bad), out;
    EXPECT_THROW(qvLzma::LzmaDecodeStream(s, out), EAbLZMAException);
    bad = good;
    // In the LZMA format the first property byte goes up to 224, so 255 is reported as unsupported
    // and not as damaged data.
    bad[0] = static_cast<char>(0xFF);
    TMemoryStream s2(bad);
    try {
      qvLzma::LzmaDecodeStream(s2, out);
      FAIL();
    } catch (const EAbLZMAException& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("LZMA \"Unsupported\" Error."));
    }
  }
  // The dictionary a header asks for is bounded by the known size, and whatever is left
  // above 64 MiB is refused before anything is allocated, by both decoders.
  {
    // Overwrites bytes 1 to 4 with the dictionary size and 5 to 8 with the data size, low byte
    // first, and keeps the rest. A size of 20000, or 0x4E20, is stored as 20 4E 00 00.
    auto withHeader = [&](std::uint32_t ADict, std::uint32_t ASize) {
      QByteArray bad = good;
      for (int i = 0; i < 4; ++i) {
        bad[1 + i] = static_cast<char>((ADict >> (8 * i)) & 0xFF);
        bad[5 + i] = static_cast<char>((ASize >> (8 * i)) & 0xFF);
      }
      return bad;
    };
    // Passes when ADecode throws EAbLZMAException with SZ_ERROR_MEM. Another exception type is not
    // caught here and fails the calling test.
    auto refusedForMemory = [](const std::function<void()>& ADecode) {
      try {
        ADecode();
        ADD_FAILURE() << "decoded";
      } catch (const EAbLZMAException& e) {
        EXPECT_EQ(e.ErrorCode, qvLzma::SZ_ERROR_MEM);
      }
    };
    // The size field reads as -1, so there is no known size to bound the dictionary with.
    const QByteArray unknownSize = withHeader(0xFFFFFFFFu, 0xFFFFFFFFu);  // and 4 GiB
    refusedForMemory([&] {
      TMemoryStream s(unknownSize), out;
      qvLzma::LzmaDecodeStream(s, out);
    });
    // Here the size is known but just under 2 GiB, so bounding by it still leaves far more than 64
    // MiB.
    const QByteArray huge = withHeader(0x7FFFFFFFu, 0x7FFFFFFFu);
    refusedForMemory([&] {
      TMemoryStream s(huge), out;
      qvLzma::LzmaDecodeStream(s, out);
    });
    refusedForMemory([&] {
      TMemoryStream s(huge);
      TAbLZMADecompressionStream dec(&s, false);
      dec.ReadAll();
    });
    // The same enormous dictionary is harmless with a size of 20000: the bound brings it far below
    // the limit and the data decodes.
    TMemoryStream s(withHeader(0xFFFFFFFFu, std::uint32_t(data.size()))), out;
    qvLzma::LzmaDecodeStream(s, out);
    EXPECT_EQ(out.ToBytes(), data);
  }
  // A header shorter than 9 bytes.
  TMemoryStream shortSrc(QByteArray("\x5d\x00\x00", 3)), out;
  EXPECT_THROW(qvLzma::LzmaDecodeStream(shortSrc, out), EAbLZMAException);
}

TEST(qvLzma, ErrorTexts) {
  EXPECT_EQ(qvLzma::ErrorText(1), QStringLiteral("LZMA Data Error."));
  EXPECT_EQ(qvLzma::ErrorText(11), QStringLiteral("LZMA \"Fail\" Error."));
  EXPECT_EQ(qvLzma::ErrorText(17), QStringLiteral("LZMA \"No Archive\" Error."));
  // A code without a text of its own falls back to a message that carries the number.
  EXPECT_EQ(qvLzma::ErrorText(13), QStringLiteral("Unknown LZMA error (13)"));
  EXPECT_EQ(EAbLZMAException(9).Message(), QStringLiteral("LZMA Write Error."));
}
