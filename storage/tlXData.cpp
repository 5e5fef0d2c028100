/*
 * Maps each item kind to its stored name and caption through one table, and reads and writes those
 * items in the text of a TXtraData. The typed accessors build on GetXItem and SetXItem, which get
 * the name from the table, so every value is kept as text and converted on each call. Nothing is
 * cached here.
 */
#include "tlXData.h"

#include <array>

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "values/qvDateTimeHelper.h"

namespace {

struct TItemDef {
  const char* Name;
  int CaptionId;  // a UI text, 0 for the kinds that have no caption
};

// Indexed by the numeric value of TXDataItem, so the rows must keep the order of the enumeration.
// The names are the keys in stored data: renaming one hides items already written under it.
constexpr std::array<TItemDef, 10> kItems = {{
    {"Unknown", 0},
    {"Remark", STR_Remark},
    {"AnchFile", STR_AnchoredFile},
    {"AnchFolder", STR_AnchoredFolder},
    {"StFolder", STR_StartingFolder},
    {"RefUri", STR_NodeShortcut},
    {"ImpStyle", 0},
    {"OrigSize", 0},
    {"OrigLWT", 0},
    {"BlankDoc", 0},
}};

const TItemDef& Def(TXDataItem AItem) {
  const auto i = static_cast<std::size_t>(AItem);
  // A cast can produce a kind outside the enumeration; 10 would already read past the last row.
  if (i >= kItems.size()) qvExc::RaiseUnhandled(QStringLiteral("TXDataItem = %d"), {static_cast<int>(i)});
  return kItems[i];
}

}  // namespace

QString TXDataItemHelper::Name(TXDataItem AItem) { return QString::fromLatin1(Def(AItem).Name); }

int TXDataItemHelper::CaptionId(TXDataItem AItem) { return Def(AItem).CaptionId; }

QString TXDataItemHelper::Caption(TXDataItem AItem) {
  const TItemDef& d = Def(AItem);
  if (!d.CaptionId) qvExc::RaiseExc(QStringLiteral("Caption of: %s"), {Name(AItem)});
  return qvMls::UIText(d.CaptionId);
}

QString TXtraDataHelper::GetXItem(const TXtraData& AData, TXDataItem AItem) {
  return TXtraData::GetValue(AData.XData, TXDataItemHelper::Name(AItem));
}

void TXtraDataHelper::SetXItem(TXtraData& AData, TXDataItem AItem, const QString& AValue) {
  TXtraData::SetValue(AData.XData, TXDataItemHelper::Name(AItem), AValue);
}

std::int64_t TXtraDataHelper::GetIntXItem(const TXtraData& AData, TXDataItem AItem) {
  const QString v = GetXItem(AData, AItem);
  if (v.isEmpty()) return 0;
  bool ok = false;
  const std::int64_t n = v.toLongLong(&ok);
  // toLongLong skips surrounding blanks, so " 12" would pass as 12; comparing with the trimmed
  // text rejects it.
  if (!ok || v.trimmed() != v)
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {v}));
  return n;
}

void TXtraDataHelper::SetIntXItem(TXtraData& AData, TXDataItem AItem, std::int64_t AValue) {
  SetXItem(AData, AItem, QString::number(AValue));
}

TDateTime TXtraDataHelper::GetOrigLWT(const TXtraData& AData) {
  const QString v = GetXItem(AData, TXDataItem::xiOrigLWT);
  // Only non-empty text reaches the parser.
  if (v.isEmpty()) return 0;
  return qvDateTimeHelper::StrToDateTime(v, qvDateTimeHelper::TDTRead::drDateTime,
                                         qvDateTimeHelper::OdbcFmtSettings(TDTPart::dtpBothMS));
}

bool TXtraDataHelper::GetBlankDoc(const TXtraData& AData) {
  const QString v = GetXItem(AData, TXDataItem::xiBlankDoc);
  if (v.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) return true;
  // "1" gives true; "0" gives false, as does "False", which fails to convert.
  bool ok = false;
  const double n = v.toDouble(&ok);
  return ok && n != 0;
}

void TXtraDataHelper::SetBlankDoc(TXtraData& AData, bool AValue) {
  // GetBlankDoc reads a missing item as false, so removal loses nothing.
  SetXItem(AData, TXDataItem::xiBlankDoc, AValue ? QStringLiteral("True") : QString());
}
