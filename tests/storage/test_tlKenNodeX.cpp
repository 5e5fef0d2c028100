// The node-type catalogue, the child rules and the two packed words of a node.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "tlKenNodeX.h"

namespace {

using H = TKenNodeTypeHelper;

TKenNodeType T(int ACode) { return static_cast<TKenNodeType>(ACode); }

// One row of the catalogue: code, default icon, and the sets it belongs to
// (D doc, T tree, U user, S sys, F file system, G group, O tool, C comment).
struct TCatalogueRow {
  int Code;
  int Icon;
  const char* Sets;
};

constexpr TCatalogueRow kCatalogue[] = {
    {0, 0, ""},      {1, 1, "DTUC"},  {2, 2, "DTUC"},  {3, 3, "DTUC"}, {10, 4, "DTUC"}, {17, 85, "TSF"},
    {18, 76, "TSF"}, {19, 35, "TUC"}, {20, 86, "TUC"}, {21, 5, "TU"},  {23, 9, "TU"},   {24, 28, "TS"},
    {25, 27, "TS"},  {31, 0, "FC"},   {32, 71, "FC"},  {33, 0, "FC"},  {34, 71, "FC"},  {35, 80, "G"},
    {36, 84, "G"},   {41, 9, "G"},    {42, 85, "G"},   {43, 28, "G"},  {44, 28, "G"},   {51, 7, "O"},
    {52, 15, "O"},   {60, 16, "O"},   {61, 17, "O"},   {63, 35, "O"},  {64, 87, "O"},   {65, 28, "O"},
    {99, 48, "O"},
};

// Every set test of one code, keyed by its letter.
QString SetsOf(TKenNodeType ACode) {
  QString s;
  if (H::IsDocType(ACode)) s += u'D';
  if (H::IsKenTreeType(ACode)) s += u'T';
  if (H::IsUserKenType(ACode)) s += u'U';
  if (H::IsSysType(ACode)) s += u'S';
  if (H::IsFileSysType(ACode)) s += u'F';
  if (H::IsKenGroupType(ACode)) s += u'G';
  if (H::IsToolTreeType(ACode)) s += u'O';
  if (H::CanHasComment(ACode)) s += u'C';
  return s;
}

}  // namespace

TEST(KenNodeType, CatalogueSetsIconsAndCaptions) {
  for (const TCatalogueRow& r : kCatalogue) {
    SCOPED_TRACE(r.Code);
    EXPECT_EQ(SetsOf(T(r.Code)), QString::fromLatin1(r.Sets));
    EXPECT_EQ(H::DefaultIconIndex(T(r.Code)), r.Icon);
    EXPECT_FALSE(H::Caption(T(r.Code)).isEmpty());
  }
  // A code without a row: no set, its own number as icon, and no caption.
  EXPECT_EQ(SetsOf(T(5)), QString());
  EXPECT_EQ(H::DefaultIconIndex(T(5)), 5);
  EXPECT_EQ(MessageOf([] { H::Caption(T(5)); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: AId=5"));
  EXPECT_EQ(H::Caption(ntKbGroup), QStringLiteral("Kenbase Anchor"));
  EXPECT_EQ(H::Caption(ntTempContainer), QStringLiteral("Temporary Container"));
  EXPECT_EQ(H::OrdS(ntKenPackage), QStringLiteral("99"));

  // The smaller tests and every test above 103.
  EXPECT_TRUE(H::IsFolder(ntFolderAnch) && H::IsFolder(ntFolder) && H::IsFolder(ntCmntFolder));
  EXPECT_FALSE(H::IsFolder(ntFileAnch));
  EXPECT_TRUE(H::IsFileEntry(ntFile) && H::IsFileAnch(ntFileAnch) && H::IsCmntPath(ntCmntFile));
  for (int c = 104; c <= 255; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(SetsOf(T(c)), QString());
    EXPECT_FALSE(H::CanHasBody(T(c)));
  }
}

TEST(KenNodeType, CanHasChild) {
  struct TCase {
    int Parent;
    TNodeTypes Children;
    bool Expected;
  };
  const TCase cases[] = {
      // The empty set: allowed wherever the parent may hold children at all.
      {0, {}, false},
      {17, {}, false},
      {19, {}, false},
      {20, {}, false},
      {21, {}, false},
      {1, {}, true},
      {5, {}, true},
      {10, {}, true},
      {18, {}, true},
      {23, {}, true},
      {24, {}, true},
      {25, {}, true},
      // Kenbase anchors nest under documents, never under another anchor.
      {1, {23}, true},
      {23, {23}, false},
      {23, {1, 19, 20, 21}, true},
      {24, {1, 23}, true},
      {1, {31}, false},
      {1, {1, 24}, false},
      {18, {17}, true},
      {18, {17, 1}, false},
      // The recycle bin takes anything but the system nodes and the unknown type.
      {25, {1, 20}, true},
      {25, {23, 35, 99}, true},
      {25, {0}, false},
      {25, {17}, false},
      {25, {18}, false},
      {25, {24}, false},
      {25, {25}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Parent);
    EXPECT_EQ(H::CanHasChild(T(c.Parent), c.Children), c.Expected);
  }
  EXPECT_EQ(
      MessageOf([] { H::CanHasChild(ntKenLabel, {}); }),
      QStringLiteral("EqvException:Unhandled conditional branch appeared: CanHasChild, NodeType=Ken Label"));
  // A parent outside the rules and without a caption fails on the caption.
  EXPECT_EQ(MessageOf([] { H::CanHasChild(T(200), {}); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: AId=200"));
}

TEST(KenNodeType, CanCreateChild) {
  EXPECT_TRUE(H::CanCreateChild(ntDocRvf, {1, 2, 3, 10, 19, 20, 21}));
  EXPECT_TRUE(H::CanHasChild(ntDocRvf, {23}));
  EXPECT_FALSE(H::CanCreateChild(ntDocRvf, {23}));
  EXPECT_TRUE(H::CanCreateChild(ntKbAnch, {1}));
  EXPECT_FALSE(H::CanCreateChild(ntFileAnch, {1}));
  EXPECT_TRUE(H::CanHasChild(ntRecycleBin, {1}));
  for (const TNodeTypes& s : {TNodeTypes{}, TNodeTypes{1}, TNodeTypes{20}})
    EXPECT_FALSE(H::CanCreateChild(ntRecycleBin, s));
}

TEST(KenNodeType, PackedWordsReplaceOnlyTheLowByte) {
  TKenAttribX a(0xABCDEF01u);
  EXPECT_EQ(a.NodeType(), ntDocRvf);
  a.SetNodeType(200);
  EXPECT_EQ(a.AttrX, 0xABCDEF48u);  // 200 masked to 7 bits is 72
  EXPECT_EQ(a.NodeType(), T(72));
  EXPECT_EQ(TKenAttribX::ChangeNodeType(0x100u, ntKbAnch), 0x117u);

  TKenVisualX v(0x12345600u);
  v.SetIconIndex(0x1FF);  // the low 8 bits of the index
  EXPECT_EQ(static_cast<std::uint32_t>(v), 0x123456FFu);
  EXPECT_EQ(v.IconIndex(), 255);
}

TEST(KenNodeType, SetsRefuseCodesAbove103) {
  TNodeTypes s{0, 103};
  EXPECT_TRUE(s.Contains(103));
  EXPECT_FALSE(s.Contains(104));
  EXPECT_THROW(TNodeTypes({104}), EAssertionFailed);
  EXPECT_THROW(s.Include(200), EAssertionFailed);
  EXPECT_EQ(s, (TNodeTypes{0, 103}));
}
