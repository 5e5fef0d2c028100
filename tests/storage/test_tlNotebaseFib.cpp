// This computer's list of file-information bases in the notebase, kept in step with the
// volumes (declared as temporary folders), and the computer settings that steer it.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "TestDocbaseBM.h"
#include "FakeVolumes.h"
#include "TestUtil.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "values/qvDynVars.h"

namespace {

const QString kNoteGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kOtherComp = QStringLiteral("{0C0C0C0C-1111-2222-3333-444444444444}");

class FibListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNotebaseBM::InitNoteBM(true);
    ASSERT_NE(gNotebaseBM, nullptr);
    OpenTemplateNotebase(*gNotebaseBM, dir.filePath("Notes.znb"), kNoteGuid, kNoteGuid);
    nb = gNotebaseBM->Docbase();
    TUtilBM::CompId();
    comp = TUtilBM::CompGuidStr();
    for (const char* v : {"c", "d", "e"}) ASSERT_TRUE(QDir().mkpath(dir.filePath(v)));
  }
  void TearDown() override {
    TNotebaseBM::InitNoteBM(false);
    qvMls::SetMlsInst(nullptr);
  }
  // One synchronisation in a transaction of its own.
  bool Sync() {
    const bool was = gNotebaseBM->SafeStartTx();
    gNotebaseBM->SyncFibList();
    gNotebaseBM->SafeCommitTx(was);
    return gNotebaseBM->FibChanged();
  }
  void Volume(const char* AFolder, QChar ALetter, std::uint32_t ASerial) {
    vols.Add(dir.filePath(AFolder), ALetter, ASerial);
  }
  // "letter serial enrolled" of this computer's bases, by node id.
  QStringList Fibs(const QString& AComp = {}) {
    QStringList out;
    for (TSQLRower r : nb->GetRowSet("select FN_NODEID, FC_TITLE, FN_NODEDATA, FD_ENROLLDATE is not null from TB_KENNODE "
                                     "where FN_PNODEID=-92 and FC_SOURCE=? order by FN_NODEID",
                                     {}, {AComp.isEmpty() ? comp : AComp}))
      out << QStringLiteral("%1 %2 %3").arg(r.FVS(1)).arg(r.FVI(2)).arg(r.FVI(3));
    return out;
  }
  TVariant NodeValue(const QString& ALetter, const char* ACol) {
    return nb->QueryValue(QStringLiteral("select %1 from TB_KENNODE where FN_PNODEID=-92 and FC_SOURCE=? and FC_TITLE=?")
                              .arg(ACol),
                          {}, true, {comp, ALetter});
  }

  QTemporaryDir dir;
  FakeVolumes vols;
  TSqlDatabase* nb = nullptr;
  QString comp;
};

TEST_F(FibListTest, VolumesKeepTheirBasesThroughLetterChangesAndReformats) {
  Volume("c", u'C', 0x1111);
  Volume("d", u'D', 0x2222);
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Fibs(), (QStringList{"C 4369 1", "D 8738 1"}));
  const std::int64_t dNode = NodeValue("D", "FN_NODEID").AsInt64();
  const QString dBase = NodeValue("D", "FG_ORIGBASE").AsString();
  EXPECT_EQ(NodeValue("D", "FN_ATTRIBX").AsInt64() & 255, ntFibAnch);
  EXPECT_EQ(NodeValue("D", "FC_USERFIELD0").AsString(), dir.filePath("d"));

  // Nothing changed: nothing written.
  const std::int64_t altVer = nb->GetAltVer(0);
  EXPECT_FALSE(Sync());
  EXPECT_EQ(nb->GetAltVer(0), altVer);

  // D becomes E: the same node and base.
  vols.volumes[1].Letter = u'E';
  EXPECT_TRUE(Sync());
  EXPECT_EQ(NodeValue("E", "FN_NODEID").AsInt64(), dNode);
  EXPECT_EQ(NodeValue("E", "FG_ORIGBASE").AsString(), dBase);
  // E formatted anew (another serial, same letter): still the same node.
  vols.volumes[1].Serial = 0xF0000001u;
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Fibs(), (QStringList{"C 4369 1", "E 4026531841 1"}));
  EXPECT_EQ(NodeValue("E", "FN_NODEID").AsInt64(), dNode);
  // A serial above 2^31 is found again.
  EXPECT_FALSE(Sync());

  // A volume that goes keeps its node, unenrolled, and finds it again when back.
  const auto gone = vols.volumes[1];
  vols.volumes.pop_back();
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Fibs(), (QStringList{"C 4369 1", "E 4026531841 0"}));
  EXPECT_EQ(nb->Exists("select 1 from VW_DATABASE where FG_DBGUID=?", {}, {dBase}), 0);
  vols.volumes.push_back(gone);
  vols.volumes.back().Letter = u'F';
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Fibs(), (QStringList{"C 4369 1", "F 4026531841 1"}));
}

TEST_F(FibListTest, IncludedDrivesAndOtherComputers) {
  // Another computer's base with the same letter and serial is never matched or cleared.
  nb->Execute2("insert into TB_COMPINFO (FG_MACHGUID, FC_COMPNAME) values (?, 'other')", {}, {kOtherComp});
  nb->Execute2("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX, FC_SOURCE, FG_ORIGBASE, FN_NODEDATA, "
               "FD_ENROLLDATE) values (-92, 'D', 17, ?, ?, 8738, '2026-01-01 00:00:00')",
               {}, {kOtherComp, QStringLiteral("{0D0D0D0D-1111-2222-3333-444444444444}")});
  Volume("c", u'C', 0x1111);
  Volume("d", u'D', 0x2222);
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(TVariant()), QString());
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(QStringLiteral("C")), QString());
  EXPECT_EQ(gNotebaseBM->AxIncDrivers(TVariant()), "C");
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Fibs(), QStringList{"C 4369 1"});

  // Included again: the same letter is added; excluded: unenrolled; included: a new date
  // on the same node. The test is case-sensitive, as the options dialog writes upper case.
  gNotebaseBM->AxIncDrivers(QStringLiteral("CD"));
  EXPECT_TRUE(Sync());
  const std::int64_t dNode = NodeValue("D", "FN_NODEID").AsInt64();
  gNotebaseBM->AxIncDrivers(QStringLiteral("Cd"));
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Fibs(), (QStringList{"C 4369 1", "D 8738 0"}));
  gNotebaseBM->AxIncDrivers(QString());
  EXPECT_TRUE(Sync());
  EXPECT_EQ(NodeValue("D", "FN_NODEID").AsInt64(), dNode);
  EXPECT_NE(NodeValue("D", "FD_ENROLLDATE").AsString(), QString());
  EXPECT_EQ(Fibs(kOtherComp), QStringList{"D 8738 1"});

  EXPECT_EQ(gNotebaseBM->AxExcFolders(QStringLiteral("/tmp\r\n/var")), QString());
  EXPECT_EQ(gNotebaseBM->AxExcFolders(TVariant()), "/tmp\r\n/var");
}

TEST_F(FibListTest, OnlyInsideATransaction) {
  Volume("c", u'C', 0x1111);
  EXPECT_TRUE(MessageOf([] { gNotebaseBM->SyncFibList(); }).contains("Assertion failure"));
  EXPECT_EQ(Fibs(), QStringList());
}

TEST_F(FibListTest, IdentitiesOfABase) {
  Volume("c", u'C', 0x1111);
  Volume("d", u'D', 0xF0000002u);
  Sync();
  const QString cBase = NodeValue("C", "FG_ORIGBASE").AsString();
  EXPECT_EQ(gNotebaseBM->GetDbidByDbid(QStringLiteral("c"), ditDbGuid).AsString(), cBase);
  EXPECT_EQ(gNotebaseBM->GetDbidByDbid(cBase, ditDrvLet).AsString(), "C");
  EXPECT_EQ(gNotebaseBM->GetDbidByDbid(std::int64_t(0x1111), ditDrvLet).AsString(), "C");
  // A serial given signed is the same unsigned serial; the result is 32 bits.
  EXPECT_EQ(gNotebaseBM->GetDbidByDbid(static_cast<std::int32_t>(0xF0000002u), ditDrvLet).AsString(), "D");
  EXPECT_EQ(gNotebaseBM->GetDbidByDbid(QStringLiteral("D"), ditVolSn).AsInt64(),
            static_cast<std::int32_t>(0xF0000002u));
  EXPECT_TRUE(gNotebaseBM->GetDbidByDbid(QStringLiteral("Q"), ditDbGuid).IsEmpty());
  EXPECT_TRUE(gNotebaseBM->GetDbidByDbid(TVariant(), ditDbGuid).IsEmpty());
  EXPECT_EQ(MessageOf([] { gNotebaseBM->GetDbidByDbid(QStringLiteral("0123456789"), ditDbGuid); }),
            "EqvException:AId has an Invalid length: 0123456789");
  EXPECT_TRUE(MessageOf([] { gNotebaseBM->GetDbidByDbid(QStringLiteral("c"), static_cast<TDbIdType>(7)); })
                  .contains("ARetType=7"));
}

}  // namespace
