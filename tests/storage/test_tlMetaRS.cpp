// Caption tables looked up by code, the common field captions and the value data-type set.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "db/qvDbComm.h"
#include "tlMetaRS.h"

// Each case gives Find a table and a code, and the caption found is compared as UTF-8 text. The
// codes are keys and not positions: the size steps answer to 13 and the back commands to 96.
// SCOPED_TRACE names the caption in a failure, since all the cases share one loop.
TEST(MetaRS, CaptionTablesByCode) {
  struct TCase {
    std::span<const TIidRes> Table;
    int Code;
    const char* Text;
  };
  const TCase cases[] = {
      {tlMetaRS::NodeTypeCaptions(), 42, "File Info Base"},
      {tlMetaRS::LiteDataTypeCaptions(), ldtText, "Text"},
      {tlMetaRS::LiteDataTypeCaptions(), ldtCustomGroup, "Custom Group"},
      {tlMetaRS::NodeScopeCaptions(), nsSpecFIB, "Specific Drive"},
      {tlMetaRS::DbTypeCaptions(), 4, "Zorvik Kenbase"},
      {tlMetaRS::YesNoCaptions(), 1, "Yes"},
      {tlMetaRS::CmntOwnerCaptions(), 3, "All"},
      {tlMetaRS::ImportStyleCaptions(), 25, "Delete Node"},
      {tlMetaRS::LabelChoiceCaptions(), 0, "Label Group"},
      {tlMetaRS::SizeStepCaptions(), 13, "Biggest"},
      {tlMetaRS::BackCmdTypeCaptions(), 96, "Debug Command"},
      {tlMetaRS::BackCmdTypeCaptions(), 24, "Search Kenbase Anchor"},
      {tlMetaRS::CmdStageCaptions(), 6, "Canceled"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(qvMls::Find(c.Table, c.Code), QString::fromUtf8(c.Text));
  }
  // Codes in the gaps of a table.
  EXPECT_EQ(MessageOf([] { qvMls::Find(tlMetaRS::BackCmdTypeCaptions(), 26); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: AId=26"));
  // Zero is no fallback code. The label choices above have a caption for 0, but a table without an
  // entry for it has to throw.
  EXPECT_THROW(qvMls::Find(tlMetaRS::CmdStageCaptions(), 0), EqvException);

  // Joining id and caption into one list checks the wording and the table order in a single
  // comparison.
  QStringList fields;
  for (const TSidRes& r : tlMetaRS::CommonFieldCaptions()) fields << r.Id + u'=' + r.T();
  EXPECT_EQ(fields, (QStringList{"FC_NAME=Name", "FF_SIBORD=Order Number", "FC_REMARK=Remark",
                                 "FD_CREATION=Create Date", "FD_UPDATION=Update Date"}));

  // Start-up fills the data-set helpers' list once; the end empties it.
  tlMetaRS::InitFieldCaptions(true);
  // A repeated call must not append: the list holds 5 entries afterwards, not 10.
  tlMetaRS::InitFieldCaptions(true);
  ASSERT_EQ(gFieldCaptions.size(), 5u);
  EXPECT_EQ(gFieldCaptions[1].Id, QStringLiteral("FF_SIBORD"));
  tlMetaRS::InitFieldCaptions(false);
  EXPECT_TRUE(gFieldCaptions.empty());
}

TEST(MetaRS, LiteDataTypeSet) {
  constexpr TLiteDataTypes s{ldtInteger, ldtPath};
  EXPECT_TRUE(s.Contains(1) && s.Contains(20));
  // Contains takes plain integers, so it must cope with values that have no bit in a 32-bit mask.
  // Both -1 and 32 have to give false, and neither is a valid shift count.
  EXPECT_FALSE(s.Contains(3) || s.Contains(-1) || s.Contains(32));
  EXPECT_EQ(s.Bits(), (1u << 1) | (1u << 20));
}
