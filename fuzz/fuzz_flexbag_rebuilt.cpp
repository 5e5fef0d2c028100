// A flex-record bag rebuilt from its parts with valid checksums, so the fuzzer gets past
// the zip and chunk hashes and the record CRCs into the bag's own checks. The input is
// the bag ini text, the index bytes (each a 16-bit length and the bytes) and then the
// record stream; every record head that names a size that fits gets its flag and CRC.
#include "FuzzFlexLib.h"
#include "FuzzFlexSeeds.h"

TL_FUZZ_SEEDS(ASeeds) {
  for (const auto& [name, bytes] : tlFuzz::SeedBags()) ASeeds.Add(name, tlFuzz::BagPartsInput(name, bytes));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using tlFuzz::TFuzzFlexLib;
  tlFuzz::TFuzzInput in(AData, ASize);
  const QByteArray ini = in.Chunk();
  const QByteArray index = in.Chunk();
  const QByteArray recs = in.Rest();
  tlFuzz::LoadBag(tlFuzz::RebuildBag(ini, index, recs, TFuzzFlexLib::kHead,
                                     [](const std::uint8_t* ARec) { return TFuzzFlexLib::rd32(ARec + 8); }));
  return 0;
}
