// The owner text of a blob row ("table.id" or "table.id.field"), as a received kenbase's
// rows carry it: read, then written back the same way.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "values/qvUniStr.h"

TL_FUZZ_SEEDS(ASeeds) {
  ASeeds.Add(QStringLiteral("field"),
             TSH::EncodeOwnerStr(QStringLiteral("TB_DBSMRY"), 1, QStringLiteral("FN_BRIEF")).toUtf8());
  ASeeds.Add(QStringLiteral("row"),
             TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), -2147483647 - 1).toUtf8());
  ASeeds.Add(QStringLiteral("too-many-parts"), "TB_BLOB.1.FL_DATA.x");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString owner = tlFuzz::Text(AData, ASize);
  QString table, field;
  TRowId id = 0;
  if (!tlFuzz::Refusable([&] { TSH::DecodeOwnerStr(owner, table, id, field); })) return 0;
  // What was read names the same owner when it is written again.
  const QString again = TSH::EncodeOwnerStr(table, id, field);
  QString table2, field2;
  TRowId id2 = 0;
  tlFuzz::Check(tlFuzz::Refusable([&] { TSH::DecodeOwnerStr(again, table2, id2, field2); }),
                "an owner text written from one read is refused");
  tlFuzz::Check(table2 == table && id2 == id && field2 == field, "an owner text does not read back");
  return 0;
}
