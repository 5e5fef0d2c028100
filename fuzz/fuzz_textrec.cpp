// A record of the UI-text library's bag as the file holds it: any bytes give a record
// or nothing, never a read past them; a record read writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "base/qvMlsDef.h"

TL_FUZZ_SEEDS(ASeeds) {
  const auto key = qvMlsDef::CombTextId(2052, 61840);
  ASeeds.Add(QStringLiteral("text"), qvMlsDef::EncodeTextRec(key, QStringLiteral("打开 Open")));
  ASeeds.Add(QStringLiteral("empty"), qvMlsDef::EncodeTextRec(key, QString()));
  ASeeds.Add(QStringLiteral("longest"), qvMlsDef::EncodeTextRec(key, QString(qvMlsDef::kMaxTextLen, u'x')));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::span<const char> bytes(reinterpret_cast<const char*>(AData), ASize);
  const std::optional<qvMlsDef::TMlsTextRec> rec = qvMlsDef::DecodeTextRec(bytes);
  if (!rec) return 0;
  tlFuzz::Check(qvMlsDef::TextFitsRec(rec->Text.size()), "a text record longer than a record holds");
  rec->ToString();
  // The header's first four bytes are the bag's own; the rest is the record's.
  const QByteArray again = qvMlsDef::EncodeTextRec(rec->TextId, rec->Text);
  tlFuzz::Check(again.size() <= qsizetype(ASize), "a record read runs past its bytes");
  tlFuzz::Check(again.mid(4, 8) == QByteArray(bytes.data() + 4, 8),
                "a record's key or length reads back changed");
  const std::optional<qvMlsDef::TMlsTextRec> back = qvMlsDef::DecodeTextRec(std::span<const char>(again));
  tlFuzz::Check(back && back->TextId == rec->TextId && back->Text == rec->Text,
                "a record does not read back");
  return 0;
}
