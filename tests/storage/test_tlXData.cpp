// The node extra-data items and their typed accessors.
#include <gtest/gtest.h>

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "tlXData.h"
#include "values/qvDateTimeHelper.h"

namespace {

using H = TXtraDataHelper;

TEST(XDataItems, NamesAndCaptions) {
  // The position in this list is the enum's ordinal, since the loop casts the index to TXDataItem,
  // so a new name must go where its enumerator stands.
  const QStringList names = {"Unknown", "Remark",   "AnchFile", "AnchFolder", "StFolder",
                             "RefUri",  "ImpStyle", "OrigSize", "OrigLWT",    "BlankDoc"};
  for (int i = 0; i < names.size(); ++i) EXPECT_EQ(TXDataItemHelper::Name(TXDataItem(i)), names[i]);
  EXPECT_EQ(TXDataItemHelper::Caption(TXDataItem::xiRefNode), QStringLiteral("Node Shortcut"));
  EXPECT_EQ(TXDataItemHelper::CaptionId(TXDataItem::xiAnchFolder), STR_AnchoredFolder);
  // Caught by hand because EXPECT_THROW alone would not check the message, which must name the
  // item.
  try {
    TXDataItemHelper::Caption(TXDataItem::xiImpStyle);
    ADD_FAILURE();
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Caption of: ImpStyle"));
  }
  EXPECT_THROW(TXDataItemHelper::Caption(TXDataItem::xiUnknown), EqvException);
}

TEST(XDataItems, TypedAccessors) {
  TXtraData x;
  EXPECT_EQ(H::GetIntXItem(x, TXDataItem::xiOrigSize), 0);
  // A zero is written out as an entry, although a missing item also reads as 0.
  H::SetIntXItem(x, TXDataItem::xiImpStyle, 0);
  EXPECT_EQ(x.XData, QStringLiteral("|ImpStyle=0|"));
  H::SetIntXItem(x, TXDataItem::xiOrigSize, 5000000000LL);  // sizes above 4 GiB
  EXPECT_EQ(H::GetIntXItem(x, TXDataItem::xiOrigSize), 5000000000LL);
  H::SetXItem(x, TXDataItem::xiRemark, "bad");
  EXPECT_THROW(H::GetIntXItem(x, TXDataItem::xiRemark), EConvertError);
  // An empty value removes the whole entry, and the other two keep their order.
  H::SetXItem(x, TXDataItem::xiRemark, "");
  EXPECT_EQ(x.XData, QStringLiteral("|ImpStyle=0|OrigSize=5000000000|"));
  EXPECT_EQ(H::GetImpStyle(x), 0);

  EXPECT_EQ(H::GetOrigLWT(x), 0);
  H::SetXItem(x, TXDataItem::xiOrigLWT, "2024-02-29 13:45:07.250");
  QDate d;
  int ms = 0;
  qvDateTimeHelper::DecodeDateTime(H::GetOrigLWT(x), d, ms);
  EXPECT_EQ(d, QDate(2024, 2, 29));
  // 13:45:07.250 is 49507 s and 250 ms, so 49507250 ms since midnight.
  EXPECT_EQ(ms, ((13 * 60 + 45) * 60 + 7) * 1000 + 250);
  H::SetXItem(x, TXDataItem::xiOrigLWT, "2024/02/29");
  EXPECT_THROW(H::GetOrigLWT(x), EConvertError);

  EXPECT_FALSE(H::GetBlankDoc(x));
  H::SetBlankDoc(x, true);
  EXPECT_EQ(H::GetXItem(x, TXDataItem::xiBlankDoc), QStringLiteral("True"));
  EXPECT_TRUE(H::GetBlankDoc(x));
  for (const char* v : {"1", "-1", "true"}) {
    H::SetXItem(x, TXDataItem::xiBlankDoc, v);
    EXPECT_TRUE(H::GetBlankDoc(x)) << v;
  }
  // Unlike the integer and date accessors, an unknown word such as "yes" does not throw but reads
  // as false.
  for (const char* v : {"False", "0", "yes"}) {
    H::SetXItem(x, TXDataItem::xiBlankDoc, v);
    EXPECT_FALSE(H::GetBlankDoc(x)) << v;
  }
  // False is stored by removing the item, here the "yes" left by the loop.
  H::SetBlankDoc(x, false);
  EXPECT_FALSE(x.XData.contains(QStringLiteral("BlankDoc")));

  // The bar also separates the entries in XData, so a value containing one must come back uncut.
  H::SetXItem(x, TXDataItem::xiAnchFile, "/mnt/data/a|b.pdf");
  EXPECT_EQ(H::GetXItem(x, TXDataItem::xiAnchFile), QStringLiteral("/mnt/data/a|b.pdf"));
}

}  // namespace
