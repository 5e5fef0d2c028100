// Three small tools for stored secrets and checks:
//  - the "fish" cipher: AES-128 in CBC mode whose ciphertext keeps the length of the
//    plaintext. Full blocks are ordinary CBC with a fixed IV; a final partial block of
//    r bytes is XOR-ed with the first r bytes of AES(key, last ciphertext block), or of
//    AES(key, IV) when there is no full block. Blob payloads are encrypted with it,
//    either in place (FishEncodeBuffer/FishDecodeBuffer) or through the stream
//    decorators TqvFishWriter/TqvFishReader; both produce the same bytes;
//  - the scrambler: a byte XOR with a 16-bit running key, and its Base64 text form that
//    keeps values such as remembered passwords in the application ini;
//  - Hash16, a 16-bit hash of a byte buffer.
//
// The keys and constants are settings (TCryptoSettings) whose defaults are fixed in
// this unit, the same in every installation, so that databases and ini values move
// between installations. The application may replace them once at start-up, before
// any data is encrypted; after that they are only read, from any thread. Cipher
// objects keep no shared state; each is used by one thread at a time.
#pragma once

#include "base/qvVariant.h"
#include "stores/qvStreams.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace qvCrypto {

constexpr int FISH_BLOCK_SIZE = 16;
using TFishKey = std::array<std::uint8_t, FISH_BLOCK_SIZE>;
using TFishBlock = std::array<std::uint8_t, FISH_BLOCK_SIZE>;

/// The built-in keys and constants of the cipher and the scrambler.
struct TCryptoSettings {
  /// Key of blob payloads when a caller gives none.
  TFishKey DefaultBlobKey;
  /// The cipher's initialisation vector, the same for every key and message.
  TFishBlock FishIV;
  /// The scrambler's running-key multiplier and addend.
  std::uint16_t ScrambleMul;
  std::uint16_t ScrambleAdd;
  /// The scrambler's key when a caller asks for the default one (a Null key).
  std::uint16_t DefaultScrambleKey;

  /// The fixed values every installation starts with.
  static TCryptoSettings Defaults();
  bool operator==(const TCryptoSettings&) const = default;
};

/// The settings in use (the defaults unless SetSettings replaced them).
const TCryptoSettings& Settings();
/// Replaces the settings; only at start-up (or in tests), never while data encrypted
/// with the old values still has to be read.
void SetSettings(const TCryptoSettings& ASettings);

/// One expanded AES-128 key for single 16-byte blocks, one direction. The key schedule
/// is wiped when the object goes. Creation failure raises EqvException
/// "AES engine initialization failure".
class TqvAes128 {
 public:
  TqvAes128(const std::uint8_t* AKey, bool AForEncrypt);
  TqvAes128(const TqvAes128&) = delete;
  TqvAes128& operator=(const TqvAes128&) = delete;
  ~TqvAes128();

  /// Encrypts (or decrypts) one block; AIn and AOut may be the same.
  void Block(const std::uint8_t* AIn, std::uint8_t* AOut);

 private:
  evp_cipher_ctx_st* FCtx = nullptr;
};

/// Encrypts what is written through it and passes it on to the wrapped stream: every
/// complete block at once, the final partial block (at most 15 bytes are held back) at
/// Flush. Write-only; the position is the count of plaintext bytes accepted.
class TqvFishWriter : public TStreamDecorator {
 public:
  /// AKey points to 16 key bytes, or is null for the default blob key; with
  /// AOwnsStream the wrapped stream is freed with the writer.
  TqvFishWriter(TStream* AStream, const std::uint8_t* AKey, bool AOwnsStream);
  /// Flushes (a failure is logged: call Flush first to see it), then wipes the key.
  ~TqvFishWriter() override;

  /// Raises "TqvFishWriter: this stream is write-only and cannot be read".
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  /// Accepts every byte (returns ACount) or raises what the wrapped stream raised.
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// Only Seek(0, soCurrent), the plaintext count so far; anything else raises
  /// "Unsupported ...: TqvFishWriter.Seek", and so does asking for the size.
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t ANewSize) override;

  /// Writes the final partial block, if any. After it has written one the stream is
  /// complete: a further write raises instead of producing unreadable bytes.
  void Flush();
  std::int64_t TotalWrite() const { return FTotalWrite; }

 private:
  TqvAes128 fAES;
  TFishBlock fCV;
  TFishBlock FRmdBuf;
  int FRmdCnt = 0;
  std::int64_t FTotalWrite = 0;
  bool FTailWritten = false;
};

/// Decrypts what is read through it from the wrapped stream. Read-only; the position
/// is the count of plaintext bytes delivered. A read of the wrapped stream that
/// returns fewer bytes than asked is retried until the bytes are there or the stream
/// ends, so only the true end is taken for the final partial block.
class TqvFishReader : public TStreamDecorator {
 public:
  TqvFishReader(TStream* AStream, const std::uint8_t* AKey, bool AOwnsStream);
  ~TqvFishReader() override;

  /// Delivers up to ACount plaintext bytes; fewer only at the end of the data.
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  /// Raises "TqvFishReader: this stream is read-only and cannot be written".
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// As for the writer, with "TqvFishReader.Seek".
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t ANewSize) override;

  std::int64_t TotalRead() const { return FTotalRead; }

 private:
  std::int64_t ReadCipher(std::uint8_t* ABuffer, std::int64_t ACount);
  void DecodeBlocks(std::uint8_t* AData, std::int64_t ACount);
  void DecodeTail(std::uint8_t* AData, int ACount);

  TqvAes128 fAES;
  TFishBlock fCV;
  TFishKey FKey;
  TFishBlock FPlainBuf;
  int FRmdCnt = 0;
  int FRmdBeginPos = 0;
  bool FFinished = false;
  std::int64_t FTotalRead = 0;
};

/// Encrypts ASize bytes in place; AKey points to 16 key bytes, or is null for the
/// default blob key. The result equals what TqvFishWriter writes for the same bytes.
void FishEncodeBuffer(void* ABuffer, std::int64_t ASize, const std::uint8_t* AKey = nullptr);
/// The reverse of FishEncodeBuffer.
void FishDecodeBuffer(void* ABuffer, std::int64_t ASize, const std::uint8_t* AKey = nullptr);

/// Scrambles / unscrambles ACount bytes in place with a 16-bit running key.
void Encrypt(void* ABuffer, std::int64_t ACount, std::uint16_t AKey);
void Decrypt(void* ABuffer, std::int64_t ACount, std::uint16_t AKey);

/// Base64 of the scrambled copy of ALen bytes (ALen must be above 0: EVerifyException
/// "aLen must bigger than 0"). The key: Empty means no scrambling (plain Base64), Null
/// the default key, anything else an integer whose low 16 bits are the key.
QString EncryptToText(const void* AData, std::int64_t ALen, const TVariant& AKey);
/// Decodes the Base64 text and unscrambles it with the same key rule. An empty text
/// fails the assertion "aEncoded is nil".
QByteArray DecryptFrText(const QString& AEncoded, const TVariant& AKey);

/// EncryptToText of the text's UTF-8 bytes; an empty text gives an empty result.
QString EncryptUtf8String(const QString& AText, const TVariant& AKey);
/// As above for a text given as UTF-8 bytes.
QString EncryptUtf8String(const QByteArray& AUtf8, const TVariant& AKey);
/// DecryptFrText taken as UTF-8; an empty text gives an empty result.
QString DecryptUtf8String(const QString& AText, const TVariant& AKey);
/// As above, returning the UTF-8 bytes.
QByteArray DecryptUtf8Bytes(const QString& AText, const TVariant& AKey);

/// h = h * 31 + b over the bytes, modulo 65536, from 0.
std::uint16_t Hash16(const void* AData, std::int64_t ACount);

}  // namespace qvCrypto
