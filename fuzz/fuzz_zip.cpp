// A zip archive opened from bytes, every entry's size and kind read and the entry taken
// out by each extraction kind: plain bytes, into a stream, the LZMA stream form and the
// chunked format (without and with a bound on its plain size).
#include "FuzzSupport.h"
#include "stores/qvZipArchive.h"

namespace {

QByteArray archive(bool AStore, const std::function<void(TqvZipArchive&)>& AFill) {
  TMemoryStream out;
  {
    auto zip = TqvZipArchive::CreateFromStream(&out, QStringLiteral("seed"));
    zip->SetStoreEntries(AStore);
    AFill(*zip);
    zip->Save();
  }
  return out.ToBytes();
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  QByteArray text;
  for (int i = 0; i < 100; ++i) text += "entry line " + QByteArray::number(i) + "\n";
  ASeeds.Add("every-kind", archive(false, [&](TqvZipArchive& Z) {
               Z.AddFromBytes(QStringLiteral("plain.txt"), text);
               Z.AddFromStreamLzma(QStringLiteral("packed.qvz"), new TMemoryStream(text), true);
               Z.AddFromStreamSynLZ(QStringLiteral("chunks.bin"), new TMemoryStream(text), true);
               Z.AddFromBytes(QStringLiteral("empty"), {});
             }));
  ASeeds.Add("stored", archive(true, [&](TqvZipArchive& Z) {
               Z.AddFromBytes(QStringLiteral("DbProps.ini"), "[Package]\nVersion=3\n");
               Z.AddFromStreamLzma(QStringLiteral("db.qvz"), new TMemoryStream(text), true, 1);
             }));
  ASeeds.Add("empty-archive", archive(true, [](TqvZipArchive&) {}));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  std::unique_ptr<TqvZipArchive> zip;
  if (!tlFuzz::Refusable([&] {
        zip = TqvZipArchive::CreateFromStream(new TMemoryStream(input), QStringLiteral("fuzz"), true);
      }))
    return 0;
  QStringList names;
  tlFuzz::Refusable([&] { names = zip->EntryNames(); });
  // A damaged directory may list many entries; a few show every path.
  if (names.size() > 16) names = names.mid(0, 16);
  for (const QString& name : names) {
    tlFuzz::Refusable([&] { zip->EntryExists(name); });
    tlFuzz::Refusable([&] { zip->EntrySize(name); });
    tlFuzz::Refusable([&] { zip->EntryIsLink(name); });
    tlFuzz::Refusable([&] { zip->ExtractToBytes(name); });
    tlFuzz::Refusable([&] {
      tlFuzz::TSinkStream out;
      zip->ExtractToStream(name, out);
    });
    tlFuzz::Refusable([&] {
      tlFuzz::TSinkStream out;
      zip->ExtractToStreamLzma(name, out);
    });
    tlFuzz::Refusable([&] { zip->ExtractToStreamSynLZ(name, new tlFuzz::TSinkStream, true); });
    // With a bound, as a bag reads its entries: more announced is refused before decoding.
    tlFuzz::Refusable([&] { zip->ExtractToStreamSynLZ(name, new tlFuzz::TSinkStream, true, 1000); });
  }
  // Names that are no plain names are refused, never looked up on the disk.
  tlFuzz::Refusable([&] { zip->ExtractToBytes(QStringLiteral("../escape")); });
  zip.reset();
  return 0;
}
