/*
 * Encrypts data without changing its length, in a buffer or while it passes through a stream, and
 * scrambles short texts into Base64 with a 16-bit running key. The cipher is AES-128 chained block
 * by block (CBC) from a fixed start value; a last piece shorter than 16 bytes is XORed with the
 * encryption of the ciphertext block before it. Buffer routines and streams yield the same bytes,
 * so either can read the other's output. Keys, start value and scrambler constants default to one
 * process-wide settings object, which must hold the same values for reading as for writing.
 */
#include "stores/qvCrypto.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"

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
// The first block is XORed with this value, and data shorter than 16 bytes is masked with its
// encryption.
constexpr TFishBlock kFishIV = {0x37, 0x9D, 0x4C, 0x95, 0x70, 0xDD, 0xA7, 0x5C,
                                0x4E, 0xF7, 0x33, 0x9C, 0xFA, 0x55, 0xCC, 0xA8};
// M = 1 (mod 4) and A odd give the running key its full period of 65536.
constexpr std::uint16_t kScrambleMul = 0x9E35;
constexpr std::uint16_t kScrambleAdd = 0x3C6F;
constexpr std::uint16_t kDefaultScrambleKey = 0x5A17;

TCryptoSettings& MutableSettings() {
  // Built on first use, so it is ready even for a static initialiser in another source file.
  static TCryptoSettings s = TCryptoSettings::Defaults();
  return s;
}

// The default is looked up at the time of the call, and the pointer then refers into the settings
// object itself.
const std::uint8_t* KeyOrDefault(const std::uint8_t* AKey) {
  return AKey ? AKey : Settings().DefaultBlobKey.data();
}

inline void XorBlock(std::uint8_t* ADest, const std::uint8_t* ASrc, int ACount = FISH_BLOCK_SIZE) {
  for (int i = 0; i < ACount; ++i) ADest[i] ^= ASrc[i];
}

// The running key advances with the scrambled byte in both directions.
inline std::uint16_t NextScrambleKey(std::uint16_t AKey, std::uint8_t AScrambled, const TCryptoSettings& S) {
  // The sum is widened to uint32_t because 16-bit operands would be promoted to int, and (255 +
  // 65535) * 0x9E35 = 2664560790 does not fit a 32-bit int. The outer cast keeps the low 16 bits.
  return std::uint16_t((std::uint32_t(AScrambled) + AKey) * S.ScrambleMul + S.ScrambleAdd);
}

// Key rule of the text form: Empty no scrambling, Null the default key, else the low
// 16 bits of the value as an integer.
bool ScrambleKeyOf(const TVariant& AKey, std::uint16_t& AResult) {
  if (AKey.IsEmpty()) return false;
  // A value of 65536 folds to key 0, which still scrambles: the first byte is XORed with 0, but
  // the key moves on after it.
  AResult = AKey.IsNull() ? Settings().DefaultScrambleKey : std::uint16_t(AKey.AsInt64() & 0xFFFF);
  return true;
}

}  // namespace

TCryptoSettings TCryptoSettings::Defaults() {
  // The values are matched to the fields by position. The last three constants share one type, so
  // swapping them would compile and silently change the scrambled form.
  return TCryptoSettings{kDefaultBlobKey, kFishIV, kScrambleMul, kScrambleAdd, kDefaultScrambleKey};
}

const TCryptoSettings& Settings() { return MutableSettings(); }

// References from Settings() see the new values at once, while open fish streams keep the key and
// start value they were built with. No lock is taken, so call it while no other thread uses the
// settings.
void SetSettings(const TCryptoSettings& ASettings) { MutableSettings() = ASettings; }

// ---------------------------------------------------------------------------------
// TqvAes128

TqvAes128::TqvAes128(const std::uint8_t* AKey, bool AForEncrypt) {
  FCtx = EVP_CIPHER_CTX_new();
  // ECB because the callers do the chaining themselves. Padding is off so that 16 bytes in give 16
  // bytes out at once; with padding, decryption would hold back a block and the length check in
  // Block would fail.
  const bool ok = FCtx && EVP_CipherInit_ex(FCtx, EVP_aes_128_ecb(), nullptr, AKey, nullptr, AForEncrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(FCtx, 0) == 1;
  if (!ok) {
    // The destructor does not run when a constructor throws, so the context is freed here; OpenSSL
    // accepts null if the allocation itself failed.
    EVP_CIPHER_CTX_free(FCtx);
    FCtx = nullptr;
    qvExc::RaiseExc(QStringLiteral("AES engine initialization failure"));
  }
}

TqvAes128::~TqvAes128() {
  // Freeing the context cleanses the expanded key.
  EVP_CIPHER_CTX_free(FCtx);
}

// AIn and AOut may be the same block, as most callers here pass them. The direction was fixed by
// the constructor.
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
  // For 40 bytes full is 32: two chained blocks, then a tail of 8.
  const std::int64_t full = ASize / FISH_BLOCK_SIZE * FISH_BLOCK_SIZE;
  for (std::int64_t i = 0; i < full; i += FISH_BLOCK_SIZE) {
    XorBlock(p + i, cv);
    aes.Block(p + i, p + i);
    // The ciphertext stays in the buffer, so pointing at it is enough and no copy is needed.
    cv = p + i;
  }
  if (const int rest = int(ASize - full); rest > 0) {
    std::uint8_t pad[FISH_BLOCK_SIZE];
    // cv is the last ciphertext block, or the start value when the data has no whole block. Only
    // the first rest bytes of the mask are used, which keeps the length unchanged.
    aes.Block(cv, pad);
    XorBlock(p + full, pad, rest);
    // The mask XORed with the stored tail gives the plain text, so it is not left on the stack.
    OPENSSL_cleanse(pad, sizeof pad);
  }
}

void FishDecodeBuffer(void* ABuffer, std::int64_t ASize, const std::uint8_t* AKey) {
  if (ASize <= 0) return;
  const std::uint8_t* key = KeyOrDefault(AKey);
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  TFishBlock cv = Settings().FishIV;
  const std::int64_t full = ASize / FISH_BLOCK_SIZE * FISH_BLOCK_SIZE;
  if (full > 0) {
    TqvAes128 aes(key, false);
    TFishBlock cipher;
    for (std::int64_t i = 0; i < full; i += FISH_BLOCK_SIZE) {
      // Decoding overwrites the ciphertext in place, yet the next block needs it for its XOR, so
      // it is saved first.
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
// TqvFishWriter

namespace {
// Complete blocks are passed on in runs of this size rather than one write per block,
// so that a file underneath sees few system calls; the bytes are the same.
constexpr int kFishChunk = 4096;
}  // namespace

TqvFishWriter::TqvFishWriter(TStream* AStream, const std::uint8_t* AKey, bool AOwnsStream)
    : TStreamDecorator(AStream, AOwnsStream), fAES(KeyOrDefault(AKey), true), fCV(Settings().FishIV) {}

TqvFishWriter::~TqvFishWriter() {
  // An exception must not leave a destructor, so a failed last write is only logged; call Flush
  // beforehand to have it raised. The tail goes to the inner stream here, so that stream must
  // still exist.
  try {
    Flush();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TqvFishWriter: final block lost"), {});
  }
  OPENSSL_cleanse(FRmdBuf.data(), FRmdBuf.size());
}

std::int64_t TqvFishWriter::Read(void*, std::int64_t) {
  qvExc::RaiseExc(QStringLiteral("TqvFishWriter: this stream is write-only and cannot be read"));
}

std::int64_t TqvFishWriter::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  // The reader takes its input in 16-byte blocks, so bytes placed after a short tail would be
  // decoded as part of that tail's block.
  if (FTailWritten) qvExc::RaiseExc(QStringLiteral("TqvFishWriter: the final block has been written"));
  const auto* p = static_cast<const std::uint8_t*>(ABuffer);
  std::int64_t left = ACount;
  // Still less than a block: with 10 bytes pending, 5 more are just kept, while 6 complete the
  // block and take the path below.
  if (FRmdCnt > 0 && left < FISH_BLOCK_SIZE - FRmdCnt) {
    std::memcpy(FRmdBuf.data() + FRmdCnt, p, std::size_t(left));
    FRmdCnt += int(left);
    FTotalWrite += ACount;
    return ACount;
  }

  std::uint8_t out[kFishChunk];
  int used = 0;
  auto encode = [&](const std::uint8_t* APlain) {
    std::uint8_t* c = out + used;
    for (int i = 0; i < FISH_BLOCK_SIZE; ++i) c[i] = APlain[i] ^ fCV[std::size_t(i)];
    fAES.Block(c, c);
    std::memcpy(fCV.data(), c, FISH_BLOCK_SIZE);
    used += FISH_BLOCK_SIZE;
    // The equality test relies on kFishChunk being a multiple of 16: used grows by 16 and reaches
    // 4096 exactly after 256 blocks. With another size it would step past the limit and overrun
    // out.
    if (used == kFishChunk) {
      Inner().WriteBuffer(out, used);
      used = 0;
    }
  };
  if (FRmdCnt > 0) {
    const int need = FISH_BLOCK_SIZE - FRmdCnt;
    std::memcpy(FRmdBuf.data() + FRmdCnt, p, std::size_t(need));
    p += need;
    left -= need;
    encode(FRmdBuf.data());
    FRmdCnt = 0;
  }
  for (; left >= FISH_BLOCK_SIZE; p += FISH_BLOCK_SIZE, left -= FISH_BLOCK_SIZE) encode(p);
  // Finished ciphertext is never held between calls; only the plain remainder of 0 to 15 bytes is.
  if (used > 0) Inner().WriteBuffer(out, used);
  std::memcpy(FRmdBuf.data(), p, std::size_t(left));
  FRmdCnt = int(left);
  FTotalWrite += ACount;
  return ACount;
}

void TqvFishWriter::Flush() {
  // On a block boundary nothing is written and writing may go on. Otherwise this ends the data:
  // Flush after 20 bytes writes a 4-byte tail, and the next non-empty Write raises. So call it
  // only at the end.
  if (FRmdCnt == 0) return;
  fAES.Block(fCV.data(), fCV.data());
  XorBlock(FRmdBuf.data(), fCV.data(), FRmdCnt);
  Inner().WriteBuffer(FRmdBuf.data(), FRmdCnt);
  FRmdCnt = 0;
  FTailWritten = true;
}

std::int64_t TqvFishWriter::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  // Counts the bytes accepted, including those still waiting in FRmdBuf.
  if (AOffset == 0 && AOrigin == TSeekOrigin::soCurrent) return FTotalWrite;
  qvExc::RaiseUnsupported(QStringLiteral("TqvFishWriter.Seek"));
}

// Raises, because Seek answers only for offset 0 from the current position.
std::int64_t TqvFishWriter::GetSize() { return Seek(0, TSeekOrigin::soEnd); }

void TqvFishWriter::SetSize(std::int64_t ANewSize) { TStream::SetSize(ANewSize); }

// ---------------------------------------------------------------------------------
// TqvFishReader

TqvFishReader::TqvFishReader(TStream* AStream, const std::uint8_t* AKey, bool AOwnsStream)
    : TStreamDecorator(AStream, AOwnsStream), fAES(KeyOrDefault(AKey), false), fCV(Settings().FishIV) {
  // The tail needs an encrypting engine while fAES decrypts, so DecodeTail builds one from this
  // copy.
  std::memcpy(FKey.data(), KeyOrDefault(AKey), FKey.size());
}

TqvFishReader::~TqvFishReader() {
  OPENSSL_cleanse(FKey.data(), FKey.size());
  OPENSSL_cleanse(FPlainBuf.data(), FPlainBuf.size());
}

std::int64_t TqvFishReader::Write(const void*, std::int64_t) {
  qvExc::RaiseExc(QStringLiteral("TqvFishReader: this stream is read-only and cannot be written"));
}

std::int64_t TqvFishReader::ReadCipher(std::uint8_t* ABuffer, std::int64_t ACount) {
  // A pipe, a socket or a decoder underneath may deliver less than asked before its
  // end; only a read that yields nothing is the end.
  std::int64_t got = 0;
  while (got < ACount) {
    const std::int64_t n = Inner().Read(ABuffer + got, ACount - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// ACount must be a multiple of 16. fCV carries the last ciphertext block over to the next call.
void TqvFishReader::DecodeBlocks(std::uint8_t* AData, std::int64_t ACount) {
  TFishBlock cipher;
  for (std::int64_t i = 0; i < ACount; i += FISH_BLOCK_SIZE) {
    std::memcpy(cipher.data(), AData + i, FISH_BLOCK_SIZE);
    fAES.Block(AData + i, AData + i);
    XorBlock(AData + i, fCV.data());
    fCV = cipher;
  }
}

void TqvFishReader::DecodeTail(std::uint8_t* AData, int ACount) {
  // The mask replaces fCV, so this may run only once; FFinished keeps Read from coming back.
  FFinished = true;
  if (ACount == 0) return;
  TqvAes128 enc(FKey.data(), true);
  enc.Block(fCV.data(), fCV.data());
  XorBlock(AData, fCV.data(), ACount);
}

std::int64_t TqvFishReader::Read(void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  std::int64_t done = 0;
  // With 5 bytes left over and 40 asked for, 5 come from here, 32 are decoded directly and 3 come
  // from a fresh block, leaving 13 for the next call. The later steps run only once this buffer is
  // empty, so refilling it loses nothing.
  if (FRmdCnt > 0) {
    const int n = int(std::min<std::int64_t>(ACount, FRmdCnt));
    std::memcpy(p, FPlainBuf.data() + FRmdBeginPos, std::size_t(n));
    FRmdBeginPos += n;
    FRmdCnt -= n;
    done = n;
  }
  // Whole blocks straight into the caller's buffer.
  if (const std::int64_t whole = (ACount - done) / FISH_BLOCK_SIZE * FISH_BLOCK_SIZE; whole > 0 && !FFinished) {
    std::uint8_t* dst = p + done;
    const std::int64_t got = ReadCipher(dst, whole);
    const std::int64_t full = got / FISH_BLOCK_SIZE * FISH_BLOCK_SIZE;
    DecodeBlocks(dst, full);
    // ReadCipher comes up short only at the end of the data: 20 bytes of 32 are one block and a
    // tail of 4.
    if (got < whole) DecodeTail(dst + full, int(got - full));
    done += got;
  }
  // Fewer than a block still wanted: decode one more into the buffer and keep the rest.
  if (done < ACount && !FFinished) {
    // When the data ended on a block boundary got is 0: DecodeTail just marks the end and nothing
    // is added to done.
    const int got = int(ReadCipher(FPlainBuf.data(), FISH_BLOCK_SIZE));
    if (got == FISH_BLOCK_SIZE)
      DecodeBlocks(FPlainBuf.data(), FISH_BLOCK_SIZE);
    else
      DecodeTail(FPlainBuf.data(), got);
    const int n = int(std::min<std::int64_t>(ACount - done, got));
    std::memcpy(p + done, FPlainBuf.data(), std::size_t(n));
    FRmdBeginPos = n;
    FRmdCnt = got - n;
    done += n;
  }
  FTotalRead += done;
  return done;
}

std::int64_t TqvFishReader::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  // Counts the bytes delivered; the inner stream may be up to 15 bytes ahead.
  if (AOffset == 0 && AOrigin == TSeekOrigin::soCurrent) return FTotalRead;
  qvExc::RaiseUnsupported(QStringLiteral("TqvFishReader.Seek"));
}

std::int64_t TqvFishReader::GetSize() { return Seek(0, TSeekOrigin::soEnd); }

void TqvFishReader::SetSize(std::int64_t ANewSize) { TStream::SetSize(ANewSize); }

// ---------------------------------------------------------------------------------
// Scrambler and its text form

void Encrypt(void* ABuffer, std::int64_t ACount, std::uint16_t AKey) {
  const TCryptoSettings& s = Settings();
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  std::uint16_t k = AKey;
  for (std::int64_t i = 0; i < ACount; ++i) {
    // Only the high byte of the key is used. With key 0x0100 and the default constants, bytes 41
    // 41 become 40 BF, the key having moved to 0xFEAF in between.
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
    // The scrambled byte is kept because the key must advance with it, not with the plain one.
    const std::uint8_t c = p[i];
    p[i] = c ^ std::uint8_t(k >> 8);
    k = NextScrambleKey(k, c, s);
  }
}

QString EncryptToText(const void* AData, std::int64_t ALen, const TVariant& AKey) {
  qvExc::Verify(ALen > 0, QStringLiteral("aLen must bigger than 0"));
  // Works on a copy, so the caller's data stays as it was.
  QByteArray bytes(static_cast<const char*>(AData), qsizetype(ALen));
  if (std::uint16_t key = 0; ScrambleKeyOf(AKey, key)) Encrypt(bytes.data(), bytes.size(), key);
  return QString::fromLatin1(bytes.toBase64());
}

QByteArray DecryptFrText(const QString& AEncoded, const TVariant& AKey) {
  qvExc::Assert(!AEncoded.isEmpty(), QStringLiteral("aEncoded is nil"));
  // Qt skips characters outside the Base64 alphabet here, so damaged text gives different bytes
  // rather than an error.
  QByteArray bytes = QByteArray::fromBase64(AEncoded.toLatin1());
  if (std::uint16_t key = 0; ScrambleKeyOf(AKey, key)) Decrypt(bytes.data(), bytes.size(), key);
  return bytes;
}

QString EncryptUtf8String(const QString& AText, const TVariant& AKey) {
  return EncryptUtf8String(AText.toUtf8(), AKey);
}

QString EncryptUtf8String(const QByteArray& AUtf8, const TVariant& AKey) {
  // Empty text stays empty in both directions; EncryptToText and DecryptFrText themselves refuse
  // empty input.
  if (AUtf8.isEmpty()) return {};
  return EncryptToText(AUtf8.constData(), AUtf8.size(), AKey);
}

QString DecryptUtf8String(const QString& AText, const TVariant& AKey) {
  // Invalid UTF-8 turns into replacement characters, so use DecryptUtf8Bytes when the exact bytes
  // matter.
  return QString::fromUtf8(DecryptUtf8Bytes(AText, AKey));
}

QByteArray DecryptUtf8Bytes(const QString& AText, const TVariant& AKey) {
  if (AText.isEmpty()) return {};
  return DecryptFrText(AText, AKey);
}

std::uint16_t Hash16(const void* AData, std::int64_t ACount) {
  const auto* p = static_cast<const std::uint8_t*>(AData);
  std::uint16_t h = 0;
  // Computed modulo 65536: "ab" gives 97 * 31 + 98 = 3105. No data gives 0, and leading zero bytes
  // do not change the result.
  for (std::int64_t i = 0; i < ACount; ++i) h = std::uint16_t(h * 31u + p[i]);
  return h;
}

}  // namespace qvCrypto
