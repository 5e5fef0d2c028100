// GUID text: what reads as a GUID writes back as the same text in upper case.
#include "FuzzSupport.h"
#include "base/qvTypes.h"
#include "values/qvUniStr.h"

TL_FUZZ_SEEDS(ASeeds) {
  ASeeds.Add("upper", "{2A49E9F7-DE05-4F2E-A1F8-EBB7A0703F47}");
  ASeeds.Add("lower", "{2a49e9f7-de05-4f2e-a1f8-ebb7a0703f47}");
  ASeeds.Add("zero", "{00000000-0000-0000-0000-000000000000}");
  ASeeds.Add("bare", "2A49E9F7-DE05-4F2E-A1F8-EBB7A0703F47");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = tlFuzz::Text(AData, ASize);
  TGuid g;
  const bool ok = qvTypes::TryCreate(text, g);
  // Refusable returns true when its call went through, so both readers must accept and refuse the
  // same texts.
  tlFuzz::Check(ok == tlFuzz::Refusable([&] { qvTypes::Create(text); }), "GUID: TryCreate and Create disagree");
  if (ok) {
    // The input is raised to upper case first, so a GUID given in lower case passes as well.
    tlFuzz::Check(qvTypes::ToString(g) == text.toUpper(), "GUID: does not write back as read");
    tlFuzz::Check(qvTypes::IsEmpty(text) == g.isNull(), "GUID: emptiness differs");
  }
  // Runs for refused texts too and outside Refusable, so malformed text must get an answer and not
  // an exception.
  qvTypes::IsEmpty(text);
  if (TSH::IsGuid(text)) tlFuzz::Refusable([&] { TSH::ToGuid(text); });
  return 0;
}
