// Number text: the integer reader in both hexadecimal modes, the float reader, the
// thousands-separator reader and text variants converted to numbers.
#include "FuzzSupport.h"
#include "base/qvSysUtils.h"
#include "base/qvVariant.h"
#include "values/qvUniStr.h"

TL_FUZZ_SEEDS(ASeeds) {
  ASeeds.Add("decimal", "-9223372036854775808");
  // All 64 bits set: too large for a signed 64-bit value unless the bits wrap round to -1.
  ASeeds.Add("hex", "$FFFFFFFFFFFFFFFF");
  ASeeds.Add("0x", "0x7fffFFFF");
  ASeeds.Add("float", "-1.5e308");
  ASeeds.Add("thousands", "1,234,567");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = tlFuzz::Text(AData, ASize);
  for (bool wraps : {false, true}) {
    std::int64_t v = 0;
    if (qvSysUtils::TryStrToInt64(text, v, wraps)) {
      std::int64_t again = 0;
      // QString::number writes decimal, so the default mode has to read back whatever either mode
      // produced: if "0x10" was read as 16, the text "16" must give 16 again.
      tlFuzz::Check(qvSysUtils::TryStrToInt64(QString::number(v), again) && again == v,
                    "number text: a written integer does not read back");
    }
    std::int64_t v2 = 0;
    tlFuzz::Check(TSH::TryStrToInt64(text, v2, wraps) == qvSysUtils::TryStrToInt64(text, v, wraps),
                  "number text: the two integer readers disagree");
  }
  double d = 0;
  // This call and the next stand outside Refusable, so they have to answer for any text without
  // throwing.
  TSH::TryToFloat(text, d);
  TSH::ToIntDefTS(text, -1);
  const TVariant var(text);
  // Each conversion has its own Refusable, so a refusal by one still lets the next run.
  tlFuzz::Refusable([&] { var.AsInt64(); });
  tlFuzz::Refusable([&] { var.AsDouble(); });
  tlFuzz::Refusable([&] { var.AsBoolean(); });
  tlFuzz::Refusable([&] { var.AsCurrency(); });
  tlFuzz::Refusable([&] { var.AsDateTime(); });
  return 0;
}
