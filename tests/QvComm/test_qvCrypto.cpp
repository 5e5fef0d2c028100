/*
 * Checks the block cipher, the 16-bit hash and the text scrambler against outside references:
 * OpenSSL for the cipher, hand-worked numbers for the other two. The cipher tests encode a copy of
 * a known byte pattern and compare it with what OpenSSL gives for the same key and IV, then decode
 * it again. Key and IV defaults come from settings shared by the whole process, so the test that
 * changes them has to put the saved ones back.
 */
#include "qvCrypto.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace qvCrypto;

namespace {

using Bytes = std::vector<std::uint8_t>;

const TFishKey kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so
// swapped or shifted blocks show up in a comparison.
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
  // Without padding the output is as long as the input, 16 bytes in and 16 out, so it compares
  // directly with an in-place encoding. The input must then be a multiple of 16 bytes, or the
  // final call fails.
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

// Takes the data by value because the encoding works in place: the caller's plaintext stays intact
// for the comparison.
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
    // A null key pointer selects DefaultBlobKey from the current settings.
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
  // The mask is the cipher block encrypted once more, not the plaintext block. Here byte 16 of the
  // pattern, 16 * 7 + 3 = 115, is XORed with the first mask byte.
  EXPECT_EQ(enc17[16], seventeen[16] ^ AesBlock(kKey.data(), c1.data())[0]);
}

TEST(qvCryptoFish, BufferRoundTripsAtEveryTailLength) {
  // Lengths 0 to 50 run through all tails of 0 to 15 bytes after none, one and two full blocks,
  // and start on a fourth block.
  for (std::size_t n = 0; n <= 50; ++n) {
    const Bytes plain = Pattern(n);
    Bytes data = Encoded(plain, kKey.data());
    // An empty buffer encodes to itself, so the inequality holds from one byte on.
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
  // A copy, not a reference, since the settings are replaced below and must be restored for the
  // tests that follow.
  const TCryptoSettings saved = Settings();
  EXPECT_EQ(saved, TCryptoSettings::Defaults());
  const Bytes plain = Pattern(21);
  const Bytes before = Encoded(plain, nullptr);

  TCryptoSettings other = saved;
  other.DefaultBlobKey = kKey;
  SetSettings(other);
  const Bytes withKey = Encoded(plain, kKey.data());
  EXPECT_EQ(Encoded(plain, nullptr), withKey);
  // One flipped IV bit with an unchanged key: a different result can come from the IV alone.
  other.FishIV[0] ^= 1;
  SetSettings(other);
  EXPECT_NE(Encoded(plain, nullptr), withKey);
  SetSettings(saved);
  EXPECT_EQ(Encoded(plain, nullptr), before);
}

TEST(qvCryptoHash16, Examples) {
  EXPECT_EQ(Hash16(nullptr, 0), 0);
  const char a = 'A';
  EXPECT_EQ(Hash16(&a, 1), 65);
  // Each step multiplies by 31 and adds the byte: 65 * 31 + 66 = 2081.
  EXPECT_EQ(Hash16("AB", 2), 2081);
  // Wraps modulo 65536: 255 * 31 * 31 + 255 * 31 + 255 = 253,215.
  const std::uint8_t ff[3] = {0xFF, 0xFF, 0xFF};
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
  // Adding 0x10000 sets a bit above the low 16, so the key stays the same.
  EXPECT_EQ(EncryptToText(ab.constData(), 2, TVariant(0x10000 + int(dk))),
            EncryptToText(ab.constData(), 2, TVariant(int(dk))));
  EXPECT_NE(EncryptToText(ab.constData(), 2, TVariant::Null()), QStringLiteral("QUI="));

  EXPECT_THROW(EncryptToText(ab.constData(), 0, TVariant()), EVerifyException);
  EXPECT_THROW(DecryptFrText(QString(), TVariant()), Exception);
}

TEST(qvCryptoScrambler, Utf8TextRoundTrips) {
  const QString text = QString::fromUtf8("pässwörd 密码 \xF0\x9F\x94\x91");
  for (const TVariant& key : {TVariant(), TVariant::Null(), TVariant(0), TVariant(12345), TVariant(-1)}) {
    const QString enc = EncryptUtf8String(text, key);
    EXPECT_FALSE(enc.isEmpty());
    EXPECT_EQ(DecryptUtf8String(enc, key), text);
    EXPECT_EQ(DecryptUtf8Bytes(enc, key), text.toUtf8());
    EXPECT_EQ(EncryptUtf8String(text.toUtf8(), key), enc);
  }
  // Keys 1 and 2 both have a high byte of 0, so the first byte decrypts alike and the difference
  // has to come from the later ones.
  EXPECT_NE(DecryptUtf8String(EncryptUtf8String(text, 1), 2), text);
  // Empty text passes through as empty here, while the byte-level calls above throw on it.
  EXPECT_TRUE(EncryptUtf8String(QString(), TVariant::Null()).isEmpty());
  EXPECT_TRUE(DecryptUtf8String(QString(), TVariant::Null()).isEmpty());

  // The in-place pair round trips every byte value.
  QByteArray all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = char(i);
  QByteArray work = all;
  Encrypt(work.data(), work.size(), 0xBEEF);
  EXPECT_NE(work, all);
  Decrypt(work.data(), work.size(), 0xBEEF);
  EXPECT_EQ(work, all);
}
