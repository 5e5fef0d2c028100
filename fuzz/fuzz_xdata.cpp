// Extra-data text: parsed, its items read by name and through the typed accessors,
// rewritten item by item.
#include "FuzzSupport.h"
#include "tlXData.h"

TL_FUZZ_SEEDS(ASeeds) {
  TXtraData x;
  TXtraDataHelper::SetXItem(x, TXDataItem::xiRefNode, QStringLiteral("{7AAEA57E-3497-413D-868A-B4CE663467D7}/12"));
  TXtraDataHelper::SetIntXItem(x, TXDataItem::xiImpStyle, 10);
  TXtraDataHelper::SetXItem(x, TXDataItem::xiOrigLWT, QStringLiteral("2024-02-29 23:59:58.123"));
  // The path contains '|', the character the target later splits XData on, so a value meets the
  // delimiter.
  TXtraDataHelper::SetXItem(x, TXDataItem::xiAnchFile, QStringLiteral("/home/u/a|b.txt"));
  TXtraDataHelper::SetBlankDoc(x, true);
  ASeeds.Add("items", x.XData.toUtf8());
  ASeeds.Add("other-delimiter", "Remark=a;OrigSize=-5;BlankDoc=False");
  ASeeds.Add("no-equals", "|just text|");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = tlFuzz::Text(AData, ASize);
  // A separate object takes the ';' reading and the outcome is ignored: a refusal here does not
  // stop the default reading below.
  tlFuzz::Refusable([&] {
    TXtraData semi;
    semi.FrString(text, u';');
    semi.ToString(true, u';');
  });
  TXtraData x;
  if (!tlFuzz::Refusable([&] { x.FrString(text); })) return 0;
  // Walks the enumerators by number from 0 up to and including xiBlankDoc; one added after it
  // would not be reached.
  for (int item = 0; item <= int(TXDataItem::xiBlankDoc); ++item) {
    const auto kind = static_cast<TXDataItem>(item);
    TXtraDataHelper::GetXItem(x, kind);
    // Any item may hold text that is no number, such as "Remark=a", so the integer accessor may
    // refuse. GetXItem above gets no such allowance.
    tlFuzz::Refusable([&] { TXtraDataHelper::GetIntXItem(x, kind); });
  }
  tlFuzz::Refusable([&] { TXtraDataHelper::GetOrigLWT(x); });
  TXtraDataHelper::GetBlankDoc(x);
  x.ToString(true);
  x.ToVariant();
  // Each item found, set again under its own name, keeps its value.
  const QStringList parts = x.XData.split(u'|', Qt::SkipEmptyParts);
  TXtraData copy;
  for (const QString& part : parts) {
    const QString name = part.section(u'=', 0, 0);
    QString value;
    // The value comes from the lookup, not from the part. With "a=1|b|a=2" the name "a" is looked
    // up twice and both rounds use what HasItem returns. A part such as "=x" has no name and is
    // skipped.
    if (name.isEmpty() || !x.HasItem(name, &value)) continue;
    tlFuzz::Check(TXtraData::GetValue(x.XData, name) == value, "extra data: HasItem and GetValue differ");
    // The read-back sits in the same block as SetValue, so it is skipped when the name or value is
    // refused.
    tlFuzz::Refusable([&] {
      TXtraData::SetValue(copy.XData, name, value);
      tlFuzz::Check(TXtraData::GetValue(copy.XData, name) == value, "extra data: a value set is not read back");
    });
  }
  // Skipped or refused parts can leave copy with fewer items than x, so the result is not checked.
  x.Equals(copy);
  // The merge works on its own copy, which leaves x as it was parsed.
  TXtraData merged = x;
  merged.MergeValue(copy);
  return 0;
}
