// A flex-record bag file, loaded from the raw bytes: zip, bag ini, index and records.
#include "FuzzFlexLib.h"
#include "FuzzFlexSeeds.h"

TL_FUZZ_SEEDS(ASeeds) {
  for (const auto& [name, bytes] : tlFuzz::SeedBags()) ASeeds.Add(name, bytes);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::LoadBag(tlFuzz::Bytes(AData, ASize));
  return 0;
}
