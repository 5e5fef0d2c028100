/*
 * Checks the AES-based buffer routines, their stream forms, a 16-bit hash and a text scrambler
 * against OpenSSL, hand-worked values or round trips. FishEncodeBuffer is compared with OpenSSL
 * first; the stream tests then use that routine, through Encoded, as their own reference for
 * writer and reader. A null key selects the default blob key from Settings(), which is shared
 * state, so a test that changes it must put it back before it ends.
 */
#include "stores/qvCrypto.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace qvCrypto;

namespace {

using Bytes = std::vector<std::uint8_t>;

const TFishKey kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Byte i is (i * 7 + 3) mod 256, so Pattern(3) is 3, 10, 17. As 7 is odd, the values repeat only
// after 256 bytes, so neighbouring 16-byte blocks differ and a swapped or repeated block shows up.
Bytes Pattern(std::size_t ACount) {
  Bytes b(ACount);
  for (std::size_t i = 0; i < ACount; ++i) b[i] = std::uint8_t(i * 7 + 3);
  return b;
}

// Independent reference: OpenSSL's own AES-128 in CBC (no padding) or ECB.
Bytes OpenSsl(const EVP_CIPHER* ACipher, const std::uint8_t* AKey, const std::uint8_t* AIV, const Bytes& AIn) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(AIn.size() + 16);
  int len = 0;
  int fin = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, ACipher, nullptr, AKey, AIV), 1);
  // Has to follow the init call. With padding left on, 16 bytes of input would come out as 32;
  // with it off, the input length must be a multiple of 16 or the final call fails.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, AIn.data(), int(AIn.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(std::size_t(len + fin));
  return out;
}

Bytes AesBlock(const std::uint8_t* AKey, const std::uint8_t* ABlock) {
  return OpenSsl(EVP_aes_128_ecb(), AKey, nullptr, Bytes(ABlock, ABlock + 16));
}

// AData is a copy, so the caller keeps its plaintext although the encoding works in place. The
// length stays the same, with no padding added.
Bytes Encoded(Bytes AData, const std::uint8_t* AKey) {
  FishEncodeBuffer(AData.data(), std::int64_t(AData.size()), AKey);
  return AData;
}

}  // namespace

TEST(qvCryptoFish, FullBlocksAreStandardCbcWithTheFixedIV) {
  const std::uint8_t* iv = Settings().FishIV.data();
  for (std::size_t n : {16u, 32u, 64u}) {
    const Bytes plain = Pattern(n);
    EXPECT_EQ(Encoded(plain, kKey.data()), OpenSsl(EVP_aes_128_cbc(), kKey.data(), iv, plain)) << n;
    EXPECT_EQ(Encoded(plain, nullptr),
              OpenSsl(EVP_aes_128_cbc(), Settings().DefaultBlobKey.data(), iv, plain)) << n << " default key";
  }
}

TEST(qvCryptoFish, PartialTailIsMaskedWithTheLastCipherBlockOrTheIV) {
  const std::uint8_t* iv = Settings().FishIV.data();
  EXPECT_TRUE(Encoded({}, kKey.data()).empty());

  // Shorter than a block: plaintext XOR AES(key, IV).
  const Bytes five = Pattern(5);
  const Bytes maskIV = AesBlock(kKey.data(), iv);
  const Bytes enc5 = Encoded(five, kKey.data());
  ASSERT_EQ(enc5.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(enc5[i], five[i] ^ maskIV[i]) << i;

  // One block and one byte: CBC block, then the byte XOR AES(key, C1)[0].
  const Bytes seventeen = Pattern(17);
  const Bytes enc17 = Encoded(seventeen, kKey.data());
  ASSERT_EQ(enc17.size(), 17u);
  const Bytes c1 = OpenSsl(EVP_aes_128_cbc(), kKey.data(), iv, Bytes(seventeen.begin(), seventeen.begin() + 16));
  EXPECT_EQ(Bytes(enc17.begin(), enc17.begin() + 16), c1);
  EXPECT_EQ(enc17[16], seventeen[16] ^ AesBlock(kKey.data(), c1.data())[0]);
}

TEST(qvCryptoFish, BufferRoundTripsAtEveryTailLength) {
  // 50 is three blocks and 2 bytes, so each tail length from 0 to 15 is met after zero, one and
  // two full blocks.
  for (std::size_t n = 0; n <= 50; ++n) {
    const Bytes plain = Pattern(n);
    Bytes data = Encoded(plain, kKey.data());
    if (n > 0) {
      EXPECT_NE(data, plain) << n;
    }
    FishDecodeBuffer(data.data(), std::int64_t(data.size()), kKey.data());
    EXPECT_EQ(data, plain) << n;
  }
  // The wrong key gives other bytes, without an error.
  Bytes data = Encoded(Pattern(40), kKey.data());
  FishDecodeBuffer(data.data(), std::int64_t(data.size()), nullptr);
  EXPECT_NE(data, Pattern(40));
}

TEST(qvCryptoFish, SettingsChangeTheKeyAndIVAndDefaultsAreFixed) {
  // Kept as a copy for the restore below. The checks in between are EXPECT, which carry on after a
  // failure; a failed ASSERT would leave the test early and hand the changed key to later tests.
  const TCryptoSettings saved = Settings();
  EXPECT_EQ(saved, TCryptoSettings::Defaults());
  const Bytes plain = Pattern(21);
  const Bytes before = Encoded(plain, nullptr);

  TCryptoSettings other = saved;
  other.DefaultBlobKey = kKey;
  SetSettings(other);
  const Bytes withKey = Encoded(plain, kKey.data());
  EXPECT_EQ(Encoded(plain, nullptr), withKey);
  other.FishIV[0] ^= 1;
  SetSettings(other);
  EXPECT_NE(Encoded(plain, nullptr), withKey);
  SetSettings(saved);
  EXPECT_EQ(Encoded(plain, nullptr), before);
}

namespace {

// Hands out at most a few bytes per read, as a pipe or a decoder may.
class TShortReadStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // The limit runs 2, 3, 4, 5, 1 and then repeats. It is at least 1 because the reading side takes
  // a result of 0 as the end of the data.
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    FTurn = (FTurn + 1) % 5;
    return TMemoryStream::Read(ABuffer, std::min<std::int64_t>(ACount, FTurn + 1));
  }

 private:
  int FTurn = 0;
};

QByteArray ToQ(const Bytes& AData) { return QByteArray(reinterpret_cast<const char*>(AData.data()), qsizetype(AData.size())); }

// Writes APlain through a writer in pieces of the given sizes (cycled).
Bytes WriteInPieces(const Bytes& APlain, const std::vector<int>& APieces) {
  TMemoryStream out;
  {
    TqvFishWriter w(&out, kKey.data(), false);
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < APlain.size(); ++i) {
      // Cuts the last piece to what is left: 100 bytes in pieces of 3, 29, 1, 16, 64 end with a
      // write of 51. APieces needs a positive size, or pos would stop advancing.
      const std::size_t n = std::min<std::size_t>(std::size_t(APieces[i % APieces.size()]), APlain.size() - pos);
      EXPECT_EQ(w.Write(APlain.data() + pos, std::int64_t(n)), std::int64_t(n));
      pos += n;
    }
    // Checked before Flush, so the position has to count plaintext bytes accepted, including a
    // tail that is not written out yet.
    EXPECT_EQ(w.Position(), std::int64_t(APlain.size()));
    // The destructor runs right after this and must add nothing, or the result would be longer
    // than expected.
    w.Flush();
  }
  const QByteArray b = out.ToBytes();
  return Bytes(b.begin(), b.end());
}

// Reads everything through a reader in pieces of the given size.
Bytes ReadInPieces(TStream* AInner, int APiece) {
  // The callers pass a stream fresh from new and nothing here deletes it, hence true; streams on
  // the stack go with false.
  TqvFishReader r(AInner, kKey.data(), true);
  Bytes result;
  Bytes buf(static_cast<std::size_t>(APiece));
  for (;;) {
    const std::int64_t n = r.Read(buf.data(), APiece);
    if (n == 0) break;
    result.insert(result.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(r.Position(), std::int64_t(result.size()));
  // A read after the end must give 0 again rather than throw or return stale bytes.
  EXPECT_EQ(r.Read(buf.data(), APiece), 0);
  return result;
}

}  // namespace

TEST(qvCryptoFishStreams, WriterMatchesTheBufferRoutineHoweverTheWritesAreSplit) {
  // Pieces of 1 and 5 need several writes to fill a block, 16 stays aligned, and 17 crosses a
  // block boundary. 5000 is 312 blocks and 8 bytes, so for 9000 bytes the first write stops in the
  // middle of a block.
  const std::vector<std::vector<int>> splits = {{1}, {5}, {16}, {17}, {3, 29, 1, 16, 64}, {5000}};
  for (std::size_t n : {0u, 5u, 16u, 17u, 33u, 100u, 9000u}) {
    const Bytes plain = Pattern(n);
    const Bytes expected = Encoded(plain, kKey.data());
    for (const auto& split : splits) EXPECT_EQ(WriteInPieces(plain, split), expected) << n << " bytes, split " << split[0];
  }
}

TEST(qvCryptoFishStreams, ReaderRestoresThePlaintextInAnyPiecesAndOverShortReads) {
  for (std::size_t n : {0u, 5u, 16u, 17u, 33u, 100u, 9000u}) {
    const Bytes plain = Pattern(n);
    const QByteArray cipher = ToQ(Encoded(plain, kKey.data()));
    for (int piece : {1, 7, 16, 33, 4096}) {
      EXPECT_EQ(ReadInPieces(new TMemoryStream(cipher), piece), plain) << n << " bytes by " << piece;
      // An inner stream that returns short reads must not end the data early.
      EXPECT_EQ(ReadInPieces(new TShortReadStream(cipher), piece), plain) << n << " bytes by " << piece << " short";
    }
  }
}

TEST(qvCryptoFishStreams, DefaultKeyAndDestructorFlush) {
  const Bytes plain = Pattern(21);
  TMemoryStream out;
  {
    TqvFishWriter w(&out, nullptr, false);
    w.WriteBuffer(plain.data(), std::int64_t(plain.size()));
  }  // the destructor writes the final 5 bytes
  EXPECT_EQ(out.ToBytes(), ToQ(Encoded(plain, nullptr)));

  // Writing left the position at the end, so the reader would find no data without this.
  out.SetPosition(0);
  TqvFishReader r(&out, nullptr, false);
  Bytes back(plain.size());
  r.ReadBuffer(back.data(), std::int64_t(back.size()));
  EXPECT_EQ(back, plain);
}

TEST(qvCryptoFishStreams, RefusedOperationsLeaveTheStreamUsable) {
  TMemoryStream out;
  TqvFishWriter w(&out, kKey.data(), false);
  char b[4] = {};
  EXPECT_THROW(w.Read(b, 1), EqvException);
  EXPECT_THROW(w.Seek(0, TSeekOrigin::soBeginning), EqvException);
  EXPECT_THROW(w.Seek(1, TSeekOrigin::soCurrent), EqvException);
  EXPECT_THROW(w.Size(), EqvException);
  EXPECT_THROW(w.SetSize(0), Exception);
  EXPECT_EQ(w.Write("abc", 3), 3);
  EXPECT_EQ(w.Position(), 3);
  w.Flush();
  EXPECT_EQ(out.Size(), 3);
  w.Flush();  // nothing more to write
  EXPECT_EQ(out.Size(), 3);
  // The final block closed the data: more bytes would make it unreadable.
  EXPECT_THROW(w.Write("d", 1), EqvException);

  out.SetPosition(0);
  TqvFishReader r(&out, kKey.data(), false);
  EXPECT_THROW(r.Write(b, 1), EqvException);
  EXPECT_THROW(r.Seek(0, TSeekOrigin::soEnd), EqvException);
  EXPECT_THROW(r.Size(), EqvException);
  // Asking for 4 bytes when 3 remain gives a short count, not an error.
  EXPECT_EQ(r.Read(b, 4), 3);
  EXPECT_EQ(QByteArray(b, 3), QByteArray("abc"));
  EXPECT_EQ(r.Position(), 3);
}

TEST(qvCryptoHash16, Examples) {
  EXPECT_EQ(Hash16(nullptr, 0), 0);
  const char a = 'A';
  EXPECT_EQ(Hash16(&a, 1), 65);
  // Each step multiplies by 31 and adds the next byte: 65 * 31 + 66 = 2081.
  EXPECT_EQ(Hash16("AB", 2), 2081);
  // Wraps modulo 65536: 255 * 31 * 31 + 255 * 31 + 255 = 253,215.
  const std::uint8_t ff[3] = {0xFF, 0xFF, 0xFF};
  // The remainder is 56,607. Bytes must count as unsigned: taken as -1 each, they would give -993,
  // which wraps to 64,543.
  EXPECT_EQ(Hash16(ff, 3), 253215 % 65536);
}

TEST(qvCryptoScrambler, TextFormKeyRules) {
  const QByteArray ab("AB");
  // Empty key: plain Base64.
  EXPECT_EQ(EncryptToText(ab.constData(), 2, TVariant()), QStringLiteral("QUI="));
  // Key 0: the first byte stays (high byte 0), then the key runs on:
  // k = 0x41 * 0x9E35 + 0x3C6F = 0x67E4 (mod 65536), 0x42 ^ 0x67 = 0x25.
  EXPECT_EQ(EncryptToText(ab.constData(), 2, TVariant(0)), QStringLiteral("QSU="));
  // Null: the default key; only the low 16 bits of a key count.
  const std::uint16_t dk = Settings().DefaultScrambleKey;
  EXPECT_EQ(EncryptToText(ab.constData(), 2, TVariant::Null()), EncryptToText(ab.constData(), 2, TVariant(int(dk))));
  EXPECT_EQ(EncryptToText(ab.constData(), 2, TVariant(0x10000 + int(dk))),
            EncryptToText(ab.constData(), 2, TVariant(int(dk))));
  // Null and empty are different keys: null scrambles with the default, empty does not scramble at
  // all.
  EXPECT_NE(EncryptToText(ab.constData(), 2, TVariant::Null()), QStringLiteral("QUI="));

  // Zero length is refused here, while the UTF-8 functions return an empty string for empty text.
  EXPECT_THROW(EncryptToText(ab.constData(), 0, TVariant()), EVerifyException);
  EXPECT_THROW(DecryptFrText(QString(), TVariant()), EAssertionFailed);
}

TEST(qvCryptoScrambler, Utf8TextRoundTrips) {
  const QString text = QString::fromUtf8("pässwörd 密码 \xF0\x9F\x94\x91");
  // Covers no key, the default key, and numbers including -1, whose low 16 bits are 0xFFFF.
  for (const TVariant& key : {TVariant(), TVariant::Null(), TVariant(0), TVariant(12345), TVariant(-1)}) {
    const QString enc = EncryptUtf8String(text, key);
    EXPECT_FALSE(enc.isEmpty());
    EXPECT_EQ(DecryptUtf8String(enc, key), text);
    EXPECT_EQ(DecryptUtf8Bytes(enc, key), text.toUtf8());
    EXPECT_EQ(EncryptUtf8String(text.toUtf8(), key), enc);
  }
  EXPECT_NE(DecryptUtf8String(EncryptUtf8String(text, 1), 2), text);
  EXPECT_TRUE(EncryptUtf8String(QString(), TVariant::Null()).isEmpty());
  EXPECT_TRUE(DecryptUtf8String(QString(), TVariant::Null()).isEmpty());

  // The in-place pair round trips every byte value.
  QByteArray all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = char(i);
  QByteArray work = all;
  // Works on raw bytes in place, without Base64, so the length stays 256 and zero bytes must
  // survive as well.
  Encrypt(work.data(), work.size(), 0xBEEF);
  EXPECT_NE(work, all);
  Decrypt(work.data(), work.size(), 0xBEEF);
  EXPECT_EQ(work, all);
}
