// The node record over a docbase made from the template, and the two node readers of
// the docbase module it uses.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "TestDocbaseBM.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"
#include "tlKenNode.h"

namespace {

const QString kGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

class KenNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.filePath(QStringLiteral("notes.znb"));
    bm.OpenNew(file);  // registered under kGuid
  }

  QTemporaryDir dir;
  QString file;
  TTestDocbaseBM bm;
};

}  // namespace

// The template's welcome node: rich text, icon 1, body blob 1, no extra data.
TEST_F(KenNodeTest, LoadsANodeAndReadsThroughItsOwner) {
  TKenNodeRec rec;
  rec.LoadNodeDataById(&bm, -1);
  EXPECT_EQ(rec.FNodeID, -1);
  EXPECT_EQ(rec.FTitle, QStringLiteral("Welcome"));
  EXPECT_EQ(rec.NodeType(), ntDocRvf);
  EXPECT_EQ(rec.IconIndex(), 1);
  EXPECT_TRUE(rec.CanHasBody());
  EXPECT_EQ(rec.Docbase(), bm.Docbase());
  EXPECT_EQ(rec.DBGuidStr(), kGuid);
  EXPECT_EQ(rec.BlobId(), 1);
  EXPECT_EQ(rec.UniRID(QStringLiteral("x")).ToString(true), kGuid + QStringLiteral("/-1#x"));

  EXPECT_EQ(rec.LoadFV(QStringLiteral("FC_AUTHOR"), false).AsString(), QStringLiteral("Zorvik"));
  EXPECT_TRUE(rec.LoadFV(QStringLiteral("FC_XDATA"), false).IsNull());
  EXPECT_TRUE(rec.LoadFV(QStringLiteral("FC_XDATA"), true).IsEmpty());
  EXPECT_TRUE(rec.XData().IsEmpty());

  bm.Docbase()->Execute2(
      QStringLiteral("update TB_KENNODE set FC_XDATA='|Remark=hi|ImpStyle=1|' where FN_NODEID=-1"));
  EXPECT_EQ(rec.XData().ToString(), QStringLiteral("|Remark=hi|ImpStyle=1|"));
  EXPECT_EQ(bm.GetXData(-1, QStringLiteral("ImpStyle")), QStringLiteral("1"));
  EXPECT_EQ(bm.GetXData(-1, QStringLiteral("Missing")), QString());
  // A row that is not there reads as unassigned, not as a failure.
  EXPECT_TRUE(bm.LoadNodeFV(4711, QStringLiteral("FC_TITLE"), false).IsEmpty());
  EXPECT_EQ(bm.GetXData(4711, QString()), QString());
  // Column names are checked, never spliced into the statement as they come.
  EXPECT_THROW(bm.LoadNodeFV(-1, QStringLiteral("FC_TITLE from TB_KENNODE --"), false), EVerifyException);
}

TEST_F(KenNodeTest, ReadsTheFirstFourColumnsOfAnyStatement) {
  bm.Docbase()->Execute2(
      QStringLiteral("insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX) "
                     "values (7, 0, 'Anchor', ?, ?)"),
      {}, {static_cast<std::int64_t>(0xFFFFFF17u), static_cast<std::int64_t>(0x00010009u)});
  auto q = bm.Docbase()->Prepare(QStringLiteral(
      "select FN_NODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX, FF_SIBORD from TB_KENNODE where FN_NODEID=7"));
  ASSERT_TRUE(q->Step2(true));
  TKenNodeRec rec;
  rec.LoadNodeData(&bm, q.get());
  EXPECT_EQ(rec.FTitle, QStringLiteral("Anchor"));
  EXPECT_EQ(rec.NodeType(), ntKbAnch);
  EXPECT_EQ(rec.IconIndex(), 9);
  EXPECT_EQ(static_cast<std::uint32_t>(rec.FKenAttribX), 0xFFFFFF17u);
  EXPECT_FALSE(rec.CanCreateChild({23}));
  EXPECT_TRUE(rec.CanHasChild({1}));
}

TEST_F(KenNodeTest, Failures) {
  TKenNodeRec rec;
  EXPECT_EQ(MessageOf([&] { rec.LoadNodeDataById(&bm, 4711); }),
            QStringLiteral("EVerifyException:No Such Node: FN_NODEID=4711"));
  EXPECT_THROW(rec.LoadNodeDataById(&bm, 0), EAssertionFailed);
  EXPECT_THROW(rec.LoadNodeDataById(nullptr, 1), EAssertionFailed);
  EXPECT_THROW(rec.LoadNodeData(&bm, nullptr), EAssertionFailed);

  // Without an owner: no connection and no identity; reading through it is a fault.
  EXPECT_EQ(rec.Docbase(), nullptr);
  EXPECT_TRUE(rec.DBGuidStr().isEmpty());
  EXPECT_TRUE(rec.DBGuid().isNull());
  EXPECT_THROW(rec.LoadFV(QStringLiteral("FC_TITLE"), false), EAssertionFailed);
  EXPECT_THROW(rec.XData(), EAssertionFailed);

  // An owner that goes away leaves the record without one.
  auto other = std::make_unique<TTestDocbaseBM>();
  other->ConnectDocbase(file, true);
  rec.LoadNodeDataById(other.get(), -1);
  EXPECT_NE(rec.Docbase(), nullptr);
  other.reset();
  EXPECT_EQ(rec.Docbase(), nullptr);
}

TEST_F(KenNodeTest, AlterationIsRefusedInAReadOnlyKenbase) {
  TKenNodeRec rw;
  rw.LoadNodeDataById(&bm, -1);
  EXPECT_TRUE(rw.IsGrantedAlter(true));
  EXPECT_TRUE(rw.IsGrantedRead(true));

  TTestDocbaseBM ro;
  ro.ConnectDocbase(file, true);
  TKenNodeRec rec;
  rec.LoadNodeDataById(&ro, -1);
  EXPECT_FALSE(rec.IsGrantedAlter(false));
  EXPECT_TRUE(rec.IsGrantedRead(true));
  EXPECT_EQ(MessageOf([&] { rec.IsGrantedAlter(true); }),
            QStringLiteral("EqvException:Current kenbase is Readonly, Requested operation is prohibited"));
  EXPECT_EQ(rec.FTitle, QStringLiteral("Welcome"));
}
