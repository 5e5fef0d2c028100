// The LZMA stream form: the one-shot decoder and the decompression stream, read in
// small and large pieces.
#include "FuzzSupport.h"
#include "stores/qvLzma.h"

namespace {

QByteArray encode(const QByteArray& APlain, std::int64_t AExpected) {
  TMemoryStream src(APlain), out;
  qvLzma::LzmaEncodeStream(src, out, AExpected);
  return out.ToBytes();
}

QByteArray sampleText() {
  QByteArray text;
  for (int i = 0; i < 200; ++i) text += "Notes and kenbases, line " + QByteArray::number(i * 7919 % 1000) + "\n";
  return text;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  const QByteArray text = sampleText();
  ASeeds.Add("known-size", encode(text, text.size()));
  ASeeds.Add("unknown-size", encode(text, -1));
  ASeeds.Add("empty", encode({}, 0));
  ASeeds.Add("one-byte", encode("x", 1));
  // A small dictionary and the size recorded when the stream finishes.
  TMemoryStream out;
  {
    TAbLZMACompressionStream enc(&out, 1, 4096, false, 0);
    enc.Write(text.constData(), text.size());
    enc.Finish();
  }
  ASeeds.Add("level1-small-dict", out.ToBytes());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  tlFuzz::Refusable([&] {
    TMemoryStream src(input);
    tlFuzz::TSinkStream out;
    const std::int64_t n = qvLzma::LzmaDecodeStream(src, out);
    // Reached only when the decoder takes the input; the count it returns must then equal what the
    // sink received.
    tlFuzz::Check(n == out.Size(), "LzmaDecodeStream: count differs from bytes written");
  });
  tlFuzz::Refusable([&] {
    // A header without a size takes this one.
    TAbLZMADecompressionStream dec(new TMemoryStream(input), true, 1 << 16);
    // No step may exceed the 33000 bytes of buf, which each Read fills from its start. The uneven
    // sizes make the stream pause and resume at shifting places in the output.
    static const std::int64_t steps[] = {1, 700, 5000, 33000, 3};
    std::vector<char> buf(33000);
    std::int64_t total = 0;
    for (int i = 0;; ++i) {
      const std::int64_t n = dec.Read(buf.data(), steps[i % 5]);
      if (n <= 0) break;
      tlFuzz::Check(n <= steps[i % 5], "decompression stream: read more than asked");
      total += n;
    }
    tlFuzz::Check(total <= dec.Size(), "decompression stream: more bytes than its size");
    // Once the loop has stopped, a further read must give 0 and no leftover bytes.
    tlFuzz::Check(dec.Read(buf.data(), 10) == 0, "decompression stream: bytes after the end");
  });
  return 0;
}
