/*
 * Transforms buffers in place in two independent ways: AES-128 with chained blocks, and a byte
 * scrambler driven by a 16-bit running key, whose result can be carried as Base64 text. Both keep
 * the byte count, so no padding or header is added and a wrong key gives different bytes rather
 * than an error. Defaults come from one shared settings object read during each call, so data must
 * be decoded under the same key and settings that encoded it.
 */
#include "qvCrypto.h"

#include "qvExc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace qvCrypto {

namespace {

// Chosen once for this program and never to be changed: blobs and ini values written
// with them must stay readable in every installation.
constexpr TFishKey kDefaultBlobKey = {0x89, 0x13, 0x29, 0x0D, 0x20, 0x4F, 0x7D, 0x23,
                                      0x2C, 0xE7, 0x74, 0x5A, 0xE7, 0x5C, 0xB2, 0x3B};
constexpr TFishBlock kFishIV = {0x37, 0x9D, 0x4C, 0x95, 0x70, 0xDD, 0xA7, 0x5C,
                                0x4E, 0xF7, 0x33, 0x9C, 0xFA, 0x55, 0xCC, 0xA8};
// M = 1 (mod 4) and A odd give the running key its full period of 65536.
constexpr std::uint16_t kScrambleMul = 0x9E35;
constexpr std::uint16_t kScrambleAdd = 0x3C6F;
constexpr std::uint16_t kDefaultScrambleKey = 0x5A17;

TCryptoSettings& MutableSettings() {
  static TCryptoSettings s = TCryptoSettings::Defaults();
  return s;
}

// A non-null key must point to 16 bytes, the AES-128 key length; no length is passed along.
const std::uint8_t* KeyOrDefault(const std::uint8_t* AKey) {
  return AKey ? AKey : Settings().DefaultBlobKey.data();
}

inline void XorBlock(std::uint8_t* ADest, const std::uint8_t* ASrc, int ACount = FISH_BLOCK_SIZE) {
  for (int i = 0; i < ACount; ++i) ADest[i] ^= ASrc[i];
}

// The running key advances with the scrambled byte in both directions.
inline std::uint16_t NextScrambleKey(std::uint16_t AKey, std::uint8_t AScrambled, const TCryptoSettings& S) {
  // Unsigned 32-bit arithmetic keeps a wrap defined, and the cast keeps the low 16 bits. With the
  // default settings, key 0x5A17 turns byte 0x41 into 0x41 ^ 0x5A = 0x1B, and the next key is
  // (0x1B + 0x5A17) * 0x9E35 + 0x3C6F = 0xC4C9, so the following byte is masked with 0xC4.
  return std::uint16_t((std::uint32_t(AScrambled) + AKey) * S.ScrambleMul + S.ScrambleAdd);
}

// Key rule of the text form: Empty no scrambling, Null the default key, else the low
// 16 bits of the value as an integer.
bool ScrambleKeyOf(const TVariant& AKey, std::uint16_t& AResult) {
  if (AKey.IsEmpty()) return false;
  AResult = AKey.IsNull() ? Settings().DefaultScrambleKey : std::uint16_t(AKey.AsInt64() & 0xFFFF);
  return true;
}

}  // namespace

TCryptoSettings TCryptoSettings::Defaults() {
  // The values are positional, and the last three share one type, so a swap among them would
  // compile unnoticed.
  return TCryptoSettings{kDefaultBlobKey, kFishIV, kScrambleMul, kScrambleAdd, kDefaultScrambleKey};
}

const TCryptoSettings& Settings() { return MutableSettings(); }

// Affects every later call that reads the settings. The assignment takes no lock, so no other
// thread may be using these routines meanwhile.
void SetSettings(const TCryptoSettings& ASettings) { MutableSettings() = ASettings; }

// ---------------------------------------------------------------------------------
// TqvAes128

TqvAes128::TqvAes128(const std::uint8_t* AKey, bool AForEncrypt) {
  FCtx = EVP_CIPHER_CTX_new();
  // With padding off, each 16-byte update returns its 16 bytes at once. With it on, decryption
  // would hold a block back and the length check in Block would fail.
  const bool ok = FCtx && EVP_CipherInit_ex(FCtx, EVP_aes_128_ecb(), nullptr, AKey, nullptr, AForEncrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(FCtx, 0) == 1;
  if (!ok) {
    // A constructor that throws gets no destructor call, so the context is freed here; a null one
    // is accepted.
    EVP_CIPHER_CTX_free(FCtx);
    FCtx = nullptr;
    qvExc::RaiseExc(QStringLiteral("AES engine initialization failure"));
  }
}

TqvAes128::~TqvAes128() {
  // Freeing the context cleanses the expanded key.
  EVP_CIPHER_CTX_free(FCtx);
}

void TqvAes128::Block(const std::uint8_t* AIn, std::uint8_t* AOut) {
  int outLen = 0;
  if (EVP_CipherUpdate(FCtx, AOut, &outLen, AIn, FISH_BLOCK_SIZE) != 1 || outLen != FISH_BLOCK_SIZE)
    qvExc::RaiseExc(QStringLiteral("AES engine failure"));
}

// ---------------------------------------------------------------------------------
// Buffer routines

void FishEncodeBuffer(void* ABuffer, std::int64_t ASize, const std::uint8_t* AKey) {
  if (ASize <= 0) return;
  TqvAes128 aes(KeyOrDefault(AKey), true);
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  const std::uint8_t* cv = Settings().FishIV.data();
  // Whole blocks only: 20 bytes give full = 16 and a tail of 4, while 10 bytes give full = 0 and
  // are handled entirely as tail.
  const std::int64_t full = ASize / FISH_BLOCK_SIZE * FISH_BLOCK_SIZE;
  for (std::int64_t i = 0; i < full; i += FISH_BLOCK_SIZE) {
    XorBlock(p + i, cv);
    aes.Block(p + i, p + i);
    // The block just written chains into the next one; a pointer is enough because finished blocks
    // are not touched again.
    cv = p + i;
  }
  if (const int rest = int(ASize - full); rest > 0) {
    std::uint8_t pad[FISH_BLOCK_SIZE];
    // Masking the tail with an encrypted block preserves its length. Below 16 bytes of input, cv
    // is still the initial vector.
    aes.Block(cv, pad);
    XorBlock(p + full, pad, rest);
    OPENSSL_cleanse(pad, sizeof pad);
  }
}

void FishDecodeBuffer(void* ABuffer, std::int64_t ASize, const std::uint8_t* AKey) {
  if (ASize <= 0) return;
  const std::uint8_t* key = KeyOrDefault(AKey);
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  // A copy, since the loop and the tail step both overwrite it.
  TFishBlock cv = Settings().FishIV;
  const std::int64_t full = ASize / FISH_BLOCK_SIZE * FISH_BLOCK_SIZE;
  if (full > 0) {
    TqvAes128 aes(key, false);
    TFishBlock cipher;
    for (std::int64_t i = 0; i < full; i += FISH_BLOCK_SIZE) {
      // Decryption overwrites the ciphertext in place, but the next block or the tail still needs
      // it.
      std::memcpy(cipher.data(), p + i, FISH_BLOCK_SIZE);
      aes.Block(p + i, p + i);
      XorBlock(p + i, cv.data());
      cv = cipher;
    }
  }
  if (const int rest = int(ASize - full); rest > 0) {
    // The tail was masked with the encryption of the last ciphertext block.
    TqvAes128 aes(key, true);
    aes.Block(cv.data(), cv.data());
    XorBlock(p + full, cv.data(), rest);
    OPENSSL_cleanse(cv.data(), cv.size());
  }
}

// ---------------------------------------------------------------------------------
// Scrambler and its text form

void Encrypt(void* ABuffer, std::int64_t ACount, std::uint16_t AKey) {
  const TCryptoSettings& s = Settings();
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  std::uint16_t k = AKey;
  for (std::int64_t i = 0; i < ACount; ++i) {
    const std::uint8_t c = p[i] ^ std::uint8_t(k >> 8);
    p[i] = c;
    k = NextScrambleKey(k, c, s);
  }
}

void Decrypt(void* ABuffer, std::int64_t ACount, std::uint16_t AKey) {
  const TCryptoSettings& s = Settings();
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  std::uint16_t k = AKey;
  for (std::int64_t i = 0; i < ACount; ++i) {
    // Taken before the write, because the key must advance with the scrambled byte, as it did in
    // Encrypt.
    const std::uint8_t c = p[i];
    p[i] = c ^ std::uint8_t(k >> 8);
    k = NextScrambleKey(k, c, s);
  }
}

QString EncryptToText(const void* AData, std::int64_t ALen, const TVariant& AKey) {
  qvExc::Verify(ALen > 0, QStringLiteral("aLen must bigger than 0"));
  // Encrypt works in place, so this copy leaves the caller's data unchanged.
  QByteArray bytes(static_cast<const char*>(AData), qsizetype(ALen));
  if (std::uint16_t key = 0; ScrambleKeyOf(AKey, key)) Encrypt(bytes.data(), bytes.size(), key);
  return QString::fromLatin1(bytes.toBase64());
}

QByteArray DecryptFrText(const QString& AEncoded, const TVariant& AKey) {
  if (AEncoded.isEmpty()) throw EqvException(QStringLiteral("aEncoded is nil"));
  // In its default mode fromBase64 skips characters outside the alphabet instead of failing.
  QByteArray bytes = QByteArray::fromBase64(AEncoded.toLatin1());
  if (std::uint16_t key = 0; ScrambleKeyOf(AKey, key)) Decrypt(bytes.data(), bytes.size(), key);
  return bytes;
}

QString EncryptUtf8String(const QString& AText, const TVariant& AKey) {
  return EncryptUtf8String(AText.toUtf8(), AKey);
}

QString EncryptUtf8String(const QByteArray& AUtf8, const TVariant& AKey) {
  if (AUtf8.isEmpty()) return {};
  return EncryptToText(AUtf8.constData(), AUtf8.size(), AKey);
}

QString DecryptUtf8String(const QString& AText, const TVariant& AKey) {
  return QString::fromUtf8(DecryptUtf8Bytes(AText, AKey));
}

QByteArray DecryptUtf8Bytes(const QString& AText, const TVariant& AKey) {
  // Mirrors EncryptUtf8String, which turns empty input into empty text; DecryptFrText would throw
  // on it.
  if (AText.isEmpty()) return {};
  return DecryptFrText(AText, AKey);
}

std::uint16_t Hash16(const void* AData, std::int64_t ACount) {
  const auto* p = static_cast<const std::uint8_t*>(AData);
  std::uint16_t h = 0;
  // Order matters and the sum is kept modulo 65536: bytes 65, 66 give 65 * 31 + 66 = 2081. No
  // bytes give 0.
  for (std::int64_t i = 0; i < ACount; ++i) h = std::uint16_t(h * 31u + p[i]);
  return h;
}

}  // namespace qvCrypto
