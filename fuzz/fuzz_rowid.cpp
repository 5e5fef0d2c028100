// Row-identity text: parsed, written in both forms and parsed back to the same value.
#include "FuzzSupport.h"
#include "tlUniRowId.h"

TL_FUZZ_SEEDS(ASeeds) {
  const TGuid g = qvTypes::Create(QStringLiteral("{7AAEA57E-3497-413D-868A-B4CE663467D7}"));
  // The extra text holds a blank and a '#' of its own, the character that also sets off the extra
  // part, as in the "negative" seed.
  ASeeds.Add("full", TUniRowId::ValueOf(g, 12, QStringLiteral("/home/u/file #1.txt")).ToString(true).toUtf8());
  ASeeds.Add("short", TUniRowId::ValueOf(g, 0).ToSmpStr().toUtf8());
  // The row number is the smallest 64-bit integer, whose magnitude has no positive counterpart in
  // that type.
  ASeeds.Add("negative", QByteArray("{00000000-0000-0000-0000-000000000000}/-9223372036854775808#x"));
  ASeeds.Add("empty", QByteArray());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = tlFuzz::Text(AData, ASize);
  TUniRowId id;
  if (!tlFuzz::Refusable([&] { id = TUniRowId(text); })) return 0;
  // Both forms are parsed outside Refusable: they were written from an accepted value, so a
  // refusal here is not excused.
  const TUniRowId full(id.ToString(true));
  tlFuzz::Check(full.Equals(id, true), "row id: the full form does not read back");
  const TUniRowId smp(id.ToSmpStr());
  tlFuzz::Check(smp.Equals(id, true), "row id: the short form does not read back");
  tlFuzz::Check(TUniRowId::Compare(&id, &full) == 0, "row id: compares unequal to its copy");
  id.GetHashCode(true);
  id.AsVarArr(true);
  id.IsFullId(true);
  tlFuzz::Refusable([&] { TUniRowId::ValueOf(id.DbidStr(), id.RowId, id.Extra); });
  // The raw text before the first '/' serves as the database part, so "{...}/42#x" gives "{...}"
  // and a text without a slash is passed whole.
  tlFuzz::Refusable([&] { TUniRowId::UriStr(text.section(u'/', 0, 0), id.RowId); });
  return 0;
}
