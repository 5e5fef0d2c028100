// The cipher reader over a source that reads in short pieces, checked against the
// in-place decoder, and the scrambler's text form.
#include "FuzzSupport.h"
#include "stores/qvCrypto.h"

namespace {

// Works on a copy, so the caller's plain text stays intact, and the result keeps its length
// because the encoding is done in place.
QByteArray encrypted(const QByteArray& APlain, const std::uint8_t* AKey) {
  QByteArray b = APlain;
  qvCrypto::FishEncodeBuffer(b.data(), b.size(), AKey);
  return b;
}

TVariant scrambleKey(std::uint8_t AChoice) {
  switch (AChoice % 3) {
    case 0: return TVariant();        // no scrambling
    case 1: return TVariant::Null();  // the default key
    default: return TVariant(int(AChoice) * 257);
  }
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  const QByteArray plain = "A blob payload of some length, more than one block and a tail.";
  const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  using W = tlFuzz::TFuzzInputWriter;
  // Fields must follow the order the target reads them in: piece size, key choice, a key chunk
  // only if the choice is odd, then the cipher bytes. The 7 here gives pieces of 8 bytes.
  ASeeds.Add("default-key", W().U8(7).U8(0).Rest(encrypted(plain, nullptr)).Bytes());
  ASeeds.Add("own-key", W().U8(3)
                            .U8(1)
                            .Chunk(QByteArray(reinterpret_cast<const char*>(key), 16))
                            .Rest(encrypted(plain, key))
                            .Bytes());
  ASeeds.Add("tail-only", W().U8(1).U8(0).Rest(encrypted("short", nullptr)).Bytes());
  // Choice 2 is even, so no key chunk follows, and scrambleKey(2) yields the same 514 used to
  // encrypt here.
  ASeeds.Add("scrambled", W().U8(5).U8(2).Rest(qvCrypto::EncryptUtf8String(QStringLiteral("a password"),
                                                                           TVariant(2 * 257)).toLatin1()).Bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const std::int64_t pieces = 1 + in.U8() % 40;
  const std::uint8_t keyChoice = in.U8();
  QByteArray key;
  // Padding or cutting to 16 bytes means even an empty chunk gives a full key, so key is empty
  // only when bit 0 is clear.
  if (keyChoice & 1) key = in.Chunk().leftJustified(16, '\0', true);
  const QByteArray cipher = in.Rest();
  const auto* keyPtr = key.isEmpty() ? nullptr : reinterpret_cast<const std::uint8_t*>(key.constData());

  QByteArray inPlace = cipher;
  qvCrypto::FishDecodeBuffer(inPlace.data(), inPlace.size(), keyPtr);
  QByteArray streamed;
  tlFuzz::Refusable([&] {
    qvCrypto::TqvFishReader reader(new tlFuzz::TShortReadStream(cipher, pieces), keyPtr, true);
    char buf[80];  // steps go up to 67 bytes
    // Steps run 1, 8, 15 and so on to 64, then 10, 17, so request sizes keep shifting against the
    // source's pieces.
    for (std::int64_t step = 1;; step = step % 61 + 7) {
      const std::int64_t n = reader.Read(buf, step);
      if (n <= 0) break;
      streamed.append(buf, qsizetype(n));
    }
    // Skipped when the reader throws, since the exception leaves the lambda first.
    tlFuzz::Check(streamed == inPlace, "cipher: the reader and the in-place decoder differ");
  });

  // Latin-1 maps each byte to one character, so no input is lost in the conversion.
  const QString text = QString::fromLatin1(cipher);
  tlFuzz::Refusable([&] { qvCrypto::DecryptFrText(text, scrambleKey(keyChoice)); });
  tlFuzz::Refusable([&] { qvCrypto::DecryptUtf8String(text, scrambleKey(keyChoice)); });
  return 0;
}
