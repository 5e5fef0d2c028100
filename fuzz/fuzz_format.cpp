// Format with a pattern and typed arguments from the input: widths, precisions and
// indexes (literal or "*"), every type letter, and arguments of every kind.
#include "FuzzSupport.h"
#include "base/qvSysUtils.h"
#include "base/qvVariant.h"

namespace {

// The first byte modulo 13 picks the kind and the value's bytes follow it, so selector bytes 0, 13
// and 26 all give a 32-bit integer. The case numbers are also written as literal selector bytes in
// the seeds below, so renumbering a case changes what those seeds mean.
TVarRec argOf(tlFuzz::TFuzzInput& AIn) {
  // Static, so the address handed out by case 9 stays valid after the return. That case reads
  // nothing beyond its selector.
  static int object = 0;
  switch (AIn.U8() % 13) {
    case 0: return TVarRec(static_cast<std::int32_t>(AIn.U32()));
    case 1: return TVarRec(static_cast<std::int64_t>(AIn.U64()));
    case 2: return TVarRec(AIn.F64());
    case 3: return TVarRec(AIn.Str());
    case 4: return TVarRec::Ansi(AIn.Chunk(), TVarRec::vtPChar);
    case 5: return TVarRec(static_cast<char16_t>(AIn.U16()));
    case 6: return TVarRec(static_cast<char>(AIn.U8()));
    case 7: return TVarRec::Currency(static_cast<std::int64_t>(AIn.U64()));
    case 8: return TVarRec(AIn.U8() & 1 ? true : false);
    case 9: return TVarRec(static_cast<const void*>(&object));
    case 10: return TVarRec(TVariant(static_cast<std::int64_t>(AIn.U64())));
    case 11: return TVarRec(TVariant(AIn.Str()));
    // Kind 12 spends a second byte: odd gives Null and reads no more, even gives a variant of the
    // double that follows.
    default: return TVarRec(AIn.U8() & 1 ? TVariant::Null() : TVariant(AIn.F64()));
  }
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  using W = tlFuzz::TFuzzInputWriter;
  ASeeds.Add("ints", W().Str(QStringLiteral("%d|%5d|%-5d|%.3d|%u|%x|%1:d")).U8(0).U32(42).U8(1).U64(-7).U8(0).U32(9)
                         .U8(1).U64(1).U8(0).U32(0xFFFFFFFF).U8(1).U64(255).Bytes());
  // Each star uses up an argument ahead of its value: 12 and 3 for 3.14159, then 8 for the text.
  ASeeds.Add("star", W().Str(QStringLiteral("[%*.*f] [%-*s]")).U8(0).U32(12).U8(0).U32(3).U8(2).F64(3.14159)
                         .U8(0).U32(8).U8(3).Str(QStringLiteral("text")).Bytes());
  ASeeds.Add("floats", W().Str(QStringLiteral("%e %g %n %m %.18f %.0e")).U8(2).F64(-1234.5).U8(2).F64(1e-7)
                           .U8(2).F64(1234567.891).U8(7).U64(123456).U8(2).F64(1e300).U8(12).U8(0).F64(2).Bytes());
  ASeeds.Add("texts", W().Str(QStringLiteral("%s %s %s %s %.2s %p %%")).U8(3).Str(QStringLiteral("\u00e9t\u00e9"))
                          .U8(4).Chunk("ansi").U8(5).U16(0x4e2d).U8(11).Str(QStringLiteral("var")).U8(3)
                          .Str(QStringLiteral("cut")).U8(9).Bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const QString pattern = in.Str();
  // At most 12 arguments are taken, whatever the pattern asks for, and input left after them is
  // ignored.
  TVarRecs args;
  while (!in.Empty() && args.size() < 12) args.push_back(argOf(in));
  TFormatSettings settings = TFormatSettings::Invariant();
  settings.DecimalSeparator = u',';
  settings.ThousandSeparator = u'.';
  // The input's length picks the currency format, 0 to 3: 10 bytes give 2.
  settings.CurrencyFormat = std::uint8_t(ASize % 4);
  tlFuzz::Refusable([&] { Format(pattern, args, TFormatSettings::Invariant()); });
  tlFuzz::Refusable([&] { Format(pattern, args, settings); });
  return 0;
}
