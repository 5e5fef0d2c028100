// Date and time text: the fixed column layouts, the locale-style reader and the string
// helpers' reader.
#include "FuzzSupport.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvUniStr.h"

TL_FUZZ_SEEDS(ASeeds) {
  ASeeds.Add("both", "2024-02-29 23:59:58");
  ASeeds.Add("ms", "1899-12-30 00:00:00.999");
  ASeeds.Add("time", " 7:05 ");
  ASeeds.Add("date-only", "0001-01-01");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using namespace qvDateTimeHelper;
  const QString text = tlFuzz::Text(AData, ASize);
  TDateTime v = 0;
  if (TryFromUtcText(text, v)) {
    // A column text read back writes as a column text that reads again.
    TDateTime again = 0;
    tlFuzz::Check(TryFromUtcText(ToText(v, TDTPart::dtpBothMS, true), again),
                  "date text: a written column text does not read back");
  }
  tlFuzz::Refusable([&] { FromUtcText(text); });
  const TFormatSettings invariant = TFormatSettings::Invariant();
  for (TDTRead kind : {TDTRead::drDate, TDTRead::drTime, TDTRead::drDateTime}) {
    TryStrToDateTime(text, kind, invariant, v);
    tlFuzz::Refusable([&] { StrToDateTime(text, kind, OdbcFmtSettings(TDTPart::dtpBothMS)); });
  }
  for (int part = 0; part <= int(TDTPart::dtpBothMS); ++part) {
    const auto p = static_cast<TDTPart>(part);
    tlFuzz::Refusable([&] { TSH::TryToDateTime2(text, p, v); });
    tlFuzz::Refusable([&] { TSH::ToDateTime2(text, p); });
  }
  return 0;
}
