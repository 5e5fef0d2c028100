// A flex-record bag rebuilt from its parts with valid checksums, so the fuzzer gets past
// the zip and chunk hashes and the record CRCs into the bag's own checks. The input is
// the bag ini text, the index bytes (each a 16-bit length and the bytes) and then the
// record stream; every record head that names a size that fits gets its flag and CRC.
#include "FuzzFlexLib.h"
#include "FuzzFlexSeeds.h"
#include "stores/qvZipArchive.h"

namespace {

QByteArray rebuild(const QByteArray& AIni, const QByteArray& AIndex, QByteArray ARecs) {
  using tlFuzz::TFuzzFlexLib;
  auto* recs = reinterpret_cast<std::uint8_t*>(ARecs.data());
  qsizetype pos = 0;
  while (ARecs.size() - pos >= TFuzzFlexLib::kHead) {
    const std::int32_t size = TFuzzFlexLib::rd32(recs + pos + 8);
    if (size < TFuzzFlexLib::kHead || size > ARecs.size() - pos || size % 4) break;
    TFlexRecLibrary::UpdateXRecHeader(recs + pos, size);
    pos += size;
  }
  TMemoryStream out;
  {
    auto zip = TqvZipArchive::CreateFromStream(&out, QStringLiteral("bag"));
    zip->SetStoreEntries(true);
    zip->AddFromBytes(QStringLiteral("BagIni"), AIni);
    zip->AddFromStreamSynLZ(QStringLiteral("FlexIndex"), new TMemoryStream(AIndex), true);
    zip->AddFromStreamSynLZ(QStringLiteral("FlexRec"), new TMemoryStream(ARecs), true);
    zip->Save();
  }
  return out.ToBytes();
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  for (const auto& [name, bytes] : tlFuzz::SeedBags()) {
    TMemoryStream file(bytes);
    auto zip = TqvZipArchive::CreateFromStream(&file, name);
    TMemoryStream index, recs;
    zip->ExtractToStreamSynLZ(QStringLiteral("FlexIndex"), &index, false);
    zip->ExtractToStreamSynLZ(QStringLiteral("FlexRec"), &recs, false);
    tlFuzz::TFuzzInputWriter w;
    w.Chunk(zip->ExtractToBytes(QStringLiteral("BagIni"))).Chunk(index.ToBytes()).Rest(recs.ToBytes());
    ASeeds.Add(name, w.Bytes());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const QByteArray ini = in.Chunk();
  const QByteArray index = in.Chunk();
  const QByteArray recs = in.Rest();
  tlFuzz::LoadBag(rebuild(ini, index, recs));
  return 0;
}
