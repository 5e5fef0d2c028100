// The full-text search and the text-store resets run by the background engine over a
// notebase with two kenbases that anchor each other and the notebase, a kenbase whose
// file is missing, and a kenbase anchoring itself: each docbase walked once (a whole
// docbase after one of its sub-trees, each node reported once), anchors followed only
// where the scope allows, results grouped per docbase, sections closed, and the stores
// confirmed only by complete passes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <map>
#include <thread>

#include "CmdRstMsg.h"
#include "TestUtil.h"
#include "TextStoreEnv.h"
#include "base/qvIniFiles.h"
#include "system/qvCommUtils.h"
#include "tlBackCmd.h"
#include "tlCmntTextBase.h"
#include "tlDocTextBase.h"
#include "tlFullTextTask.h"
#include "tlMainBgEng.h"
#include "tlSqlRepo.h"
#include "values/qvList.h"
#include "values/qvTextDig.h"

using namespace std::chrono_literals;

namespace {

class FullTextTaskTest : public TextStoreTest {
 protected:
  void SetUp() override {
    TextStoreTest::SetUp();
    TFlexRecLibrary::LastMaintTickCount.store(TCU::TickCount64());
    tlFullTextTask::RegisterTasks();
    k1 = qvTypes::ToString(qvTypes::NewGuid());
    k2 = qvTypes::ToString(qvTypes::NewGuid());
    gone = qvTypes::ToString(qvTypes::NewGuid());
    // The notebase: a hit, a bare node, a folder holding the anchor of k1, the anchors
    // of k2 and of the missing kenbase.
    nHit = Node(QStringLiteral("apple in the notebase"));
    nb->Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FN_ATTRIBX) values (0, 1)"));
    folder = Node(QStringLiteral("folder"));
    gNotebaseBM->NewKenNode(folder, QStringLiteral("anchor k1"), 1.0, ntKbAnch, Ref(k1));
    gNotebaseBM->NewKenNode(0, QStringLiteral("anchor k2"), 1.0, ntKbAnch, Ref(k2));
    gNotebaseBM->NewKenNode(0, QStringLiteral("anchor gone"), 1.0, ntKbAnch, Ref(gone));
    // k1 anchors k2; k2 anchors the notebase and itself.
    k1Hit = Kenbase(k1, QStringLiteral("kb/k1.zkb"), {{QStringLiteral("apple in k1"), {}}, {QStringLiteral("to k2"), k2}});
    k2Hit = Kenbase(k2, QStringLiteral("kb/k2.zkb"),
                    {{QStringLiteral("apple in k2"), {}}, {QStringLiteral("to notes"), guid},
                     {QStringLiteral("to itself"), k2}});
    Enrol(gone, QStringLiteral("kb/none.zkb"));
  }
  void TearDown() override {
    TMainBgEngine::UnInitMbgEng();
    for (int t : {4, 5, 6}) TMainBgEngine::RegisterTask(static_cast<TBackCmdType>(t), {});
    TextStoreTest::TearDown();
  }

  /// The extra data of an anchor to the sub-tree ARow of AGuid (0: the whole docbase).
  static QString Ref(const QString& AGuid, std::int32_t ARow = 0) {
    return QStringLiteral("|RefUri=%1/%2|").arg(AGuid).arg(ARow);
  }
  /// A comment on the notebase's node ARow with one label; the label's id.
  std::int64_t Comment(std::int32_t ARow, const QString& ACaption) {
    nb->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_TYPE, FC_CAPTION) values (35, ?)"), {}, {ACaption});
    const std::int64_t label = nb->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64();
    nb->Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FN_TYPE, FC_LABEL) values (?, ?, 1, ?)"),
                 {}, {guid, ARow, QStringLiteral(";%1;").arg(label)});
    return label;
  }
  /// Adds a node below AParent (0: a root) of the kenbase file AFile, an anchor when
  /// AXData is given; its id.
  std::int32_t KenNode(const QString& AFile, std::int32_t AParent, const QString& ATitle,
                       const QString& AXData = {}) {
    TSqlDatabase kb(dir.filePath(AFile), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    kb.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FC_AUTHOR, FN_ATTRIBX, FC_XDATA) "
                               "values (?, ?, 'me', ?, ?)"),
                {}, {AParent, ATitle, AXData.isEmpty() ? 1 : 23, AXData.isEmpty() ? TVariant() : TVariant(AXData)});
    return std::int32_t(kb.QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64());
  }
  void Enrol(const QString& AGuid, const QString& AFile) {
    nb->Execute2(QStringLiteral("insert into TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID, FC_DBFILE) "
                                "values (?, 4, 'k', ?, ?)"),
                 {}, {AGuid, AGuid, AFile});
  }
  /// A kenbase beside the notebase with top-level nodes (title, anchored GUID or none);
  /// the id of its first node.
  std::int32_t Kenbase(const QString& AGuid, const QString& AFile,
                       const std::vector<std::pair<QString, QString>>& ANodes) {
    QDir(dir.path()).mkpath(QStringLiteral("kb"));
    const QString path = dir.filePath(AFile);
    tlDocbaseTemplate::WriteTemplate(path);
    TSqlDatabase kb(path, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    kb.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) "
                               "values (1, ?, 4, 'k', ?)"),
                {}, {AGuid, AGuid});
    std::int32_t first = 0;
    for (const auto& [title, anchored] : ANodes) {
      kb.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FC_AUTHOR, FN_ATTRIBX, FC_XDATA) "
                                 "values (0, ?, 'me', ?, ?)"),
                  {}, {title, anchored.isEmpty() ? 1 : 23, anchored.isEmpty() ? TVariant() : TVariant(Ref(anchored))});
      if (!first) first = std::int32_t(kb.QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64());
    }
    Enrol(AGuid, AFile);
    return first;
  }

  /// Runs a search to its end.
  void Run(const QString& ALine, TNodeScope AScope, const TUniRowId& ASpec = {}) {
    rcv.Clear();
    auto cmd = std::make_unique<TBackCommand>(bctFullTextSearch, ALine, THandle{&rcv});
    cmd->NodeScope = AScope;
    cmd->SpecNode = ASpec;
    TMainBgEngine::DispBackCmd(std::move(cmd));
    ASSERT_TRUE(PumpUntil([&] { return rcv.Ended(); }));
  }
  /// Queues a reset; it has run once a later search has ended.
  void Reset(TBackCmdType AType) {
    TMainBgEngine::DispBackCmd(std::make_unique<TBackCommand>(AType, QString(), THandle{&rcv}));
  }
  /// Frees the engine, whose stores save their state.
  void StopEngine() {
    TMainBgEngine::UnInitMbgEng();
    ASSERT_EQ(TMainBgEngine::Instance(), nullptr);
  }
  /// "SyncedHostMAV" of the docbase store of AGuid (-1 when it has none).
  std::int64_t SyncedHost(const QString& AGuid) {
    TMemIniFileEx ini(qvAppDir::ProgramFolder() + QStringLiteral("/AppData/DocTB/DTB_%1.ini").arg(AGuid));
    return ini.ReadInt64(QStringLiteral("DocTB"), QStringLiteral("SyncedHostMAV"), -1);
  }
  std::int64_t SyncedCmnt(const QString& ABase) {
    TMemIniFileEx ini(qvAppDir::ProgramFolder() + QStringLiteral("/AppData/CmntTB%1/CTB_%2.ini").arg(guid, ABase));
    return ini.ReadInt64(QStringLiteral("CmntTB"), QStringLiteral("SyncedCmntMAV"), -1);
  }
  std::int64_t AltVer(const QString& AFile) {
    TSqlDatabase db(dir.filePath(AFile), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
    return db.GetAltVer(0);
  }

  TRstReceiver rcv;
  QString k1, k2, gone;
  std::int32_t nHit = 0, folder = 0, k1Hit = 0, k2Hit = 0;
};

TEST_F(FullTextTaskTest, ASearchOfAllNodesWalksEveryDocbaseOnceAndClosesEverySection) {
  Run(QStringLiteral("apple"), nsAllNodes);
  EXPECT_EQ(rcv.Titles(), (std::multiset<QString>{QStringLiteral("apple in the notebase"),
                                                  QStringLiteral("apple in k1"), QStringLiteral("apple in k2")}));
  std::map<QString, QString> groupOf;
  for (const auto& r : rcv.results) groupOf[r.Title] = r.Group + QLatin1Char('|') + r.Uri;
  EXPECT_EQ(groupOf[QStringLiteral("apple in k1")], k1 + QLatin1Char('|') + k1 + QStringLiteral("/%1").arg(k1Hit));
  EXPECT_EQ(groupOf[QStringLiteral("apple in k2")], k2 + QLatin1Char('|') + k2 + QStringLiteral("/%1").arg(k2Hit));
  EXPECT_EQ(groupOf[QStringLiteral("apple in the notebase")],
            guid + QLatin1Char('|') + guid + QStringLiteral("/%1").arg(nHit));

  // One stage 1, then sections that each end with their own text, then one total end.
  ASSERT_FALSE(rcv.progress.empty());
  EXPECT_EQ(rcv.progress.front().Stage, csTotalBegin);
  EXPECT_EQ(rcv.progress.front().Desc, QStringLiteral("Full text search ... "));
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
  EXPECT_EQ(rcv.Sections(csTotalBegin).size(), 1u);
  EXPECT_EQ(rcv.Sections(csTotalEnd).size(), 1u);
  const auto begun = rcv.Sections(csSectionBegin);
  auto ended = rcv.Sections(csSectionEnd);
  const std::vector<QString> expected = {QStringLiteral("Search in "), QStringLiteral("Search in ") + k1,
                                         QStringLiteral("Search in ") + k2, QStringLiteral("Search in ") + gone};
  EXPECT_EQ(std::multiset<QString>(begun.begin(), begun.end()),
            std::multiset<QString>(expected.begin(), expected.end()));
  EXPECT_EQ(std::multiset<QString>(ended.begin(), ended.end()),
            std::multiset<QString>(expected.begin(), expected.end()));

  // Complete passes of whole docbases: every store is in step.
  StopEngine();
  EXPECT_EQ(SyncedHost(guid), nb->GetAltVer(0));
  EXPECT_EQ(SyncedHost(k1), AltVer(QStringLiteral("kb/k1.zkb")));
  EXPECT_EQ(SyncedHost(k2), AltVer(QStringLiteral("kb/k2.zkb")));
}

TEST_F(FullTextTaskTest, OneDocbaseIsSearchedWithoutItsAnchorsAndASubTreeWithThem) {
  Comment(folder, QStringLiteral("Shelf"));  // the comment store has a version to confirm
  Run(QStringLiteral("apple"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
  EXPECT_EQ(rcv.Titles(), std::multiset<QString>{QStringLiteral("apple in the notebase")});
  EXPECT_EQ(rcv.Sections(csSectionBegin).size(), 1u);

  // The folder's sub-tree holds only the anchor of k1; k1 anchors k2, and k2 the whole
  // notebase, which is then walked whole, the folder's nodes not reported again.
  Run(QStringLiteral("apple"), nsSpecSubTree, TUniRowId::ValueOf(guid, folder));
  EXPECT_EQ(rcv.Titles(), (std::multiset<QString>{QStringLiteral("apple in k1"), QStringLiteral("apple in k2"),
                                                  QStringLiteral("apple in the notebase")}));
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);

  // The docbases walked whole confirm both stores.
  StopEngine();
  EXPECT_EQ(SyncedHost(k1), AltVer(QStringLiteral("kb/k1.zkb")));
  EXPECT_EQ(SyncedHost(k2), AltVer(QStringLiteral("kb/k2.zkb")));
  const std::int64_t confirmed = SyncedHost(guid);
  EXPECT_EQ(confirmed, nb->GetAltVer(0));
  const std::int64_t confirmedCmnt = SyncedCmnt(guid);
  EXPECT_GT(confirmedCmnt, 0);
  EXPECT_EQ(confirmedCmnt, nb->GetAltVer(2, guid));

  // A sub-tree pass confirms neither, though it read the changed node and comment.
  Set(nHit, QStringLiteral("FC_TITLE"), QStringLiteral("apple pie"));
  Comment(nHit, QStringLiteral("Pastry"));
  Run(QStringLiteral("pie+pastry"), nsSpecSubTree, TUniRowId::ValueOf(guid, nHit));
  EXPECT_EQ(rcv.Titles(), std::multiset<QString>{QStringLiteral("apple pie")});
  StopEngine();
  EXPECT_EQ(SyncedHost(guid), confirmed);
  EXPECT_EQ(SyncedCmnt(guid), confirmedCmnt);
  EXPECT_LT(confirmedCmnt, nb->GetAltVer(2, guid));
}

TEST_F(FullTextTaskTest, AWholeDocbaseAnchorWalksTheRestOfADocbaseWhoseSubTreeWasWalked) {
  // k3: a shelf holding a hit and an anchor back to the whole of k3; beside it a hit and
  // an anchor to the shelf.
  const QString k3 = qvTypes::ToString(qvTypes::NewGuid());
  const QString k3File = QStringLiteral("kb/k3.zkb");
  const std::int32_t shelf = Kenbase(k3, k3File, {{QStringLiteral("shelf"), {}}});
  KenNode(k3File, shelf, QStringLiteral("apple deep"));
  KenNode(k3File, shelf, QStringLiteral("back to k3"), Ref(k3));
  KenNode(k3File, 0, QStringLiteral("apple top"));
  KenNode(k3File, 0, QStringLiteral("to the shelf"), Ref(k3, shelf));

  // The shelf first; the anchor to the whole of k3 then walks the rest of it, where the
  // anchors to k3 and to the shelf lead nowhere new.
  Run(QStringLiteral("apple"), nsSpecSubTree, TUniRowId::ValueOf(k3, shelf));
  EXPECT_EQ(rcv.Titles(), (std::multiset<QString>{QStringLiteral("apple deep"), QStringLiteral("apple top")}));
  const auto begun = rcv.Sections(csSectionBegin);
  const auto ended = rcv.Sections(csSectionEnd);
  EXPECT_EQ(begun.size(), 2u);
  EXPECT_EQ(std::multiset<QString>(begun.begin(), begun.end()), std::multiset<QString>(ended.begin(), ended.end()));
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
  // The whole walk of k3 confirms its store.
  StopEngine();
  EXPECT_EQ(SyncedHost(k3), AltVer(k3File));
}

TEST_F(FullTextTaskTest, ATextThatFailedInASubTreeKeepsTheLaterWholeWalkFromConfirming) {
  // A box holding a node whose body cannot be read and an anchor to k1, which leads
  // through k2 to the whole notebase; that walk does not read the box's nodes again.
  // Rows come ordered by node id AND the bag mask: ids 1024 and 1031 put the broken
  // node before the anchor.
  const std::int32_t box = Node(QStringLiteral("box"));
  const auto add = [&](std::int32_t AId, const QString& ATitle, int AType, const TVariant& AXData) {
    nb->Execute2(QStringLiteral("insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FC_XDATA) "
                                "values (?, ?, ?, ?, ?)"),
                 {}, {AId, box, ATitle, AType, AXData});
  };
  add(1024, QStringLiteral("broken"), int(ntDocRvf), TVariant());
  Set(1024, QStringLiteral("FN_NODEDATA"), Blob("FAIL"));
  add(1031, QStringLiteral("to k1"), int(ntKbAnch), Ref(k1));
  Run(QStringLiteral("apple"), nsSpecSubTree, TUniRowId::ValueOf(guid, box));
  EXPECT_EQ(rcv.Titles().count(QStringLiteral("apple in the notebase")), 1u);
  StopEngine();
  EXPECT_EQ(SyncedHost(guid), -1);
  EXPECT_EQ(SyncedHost(k1), AltVer(QStringLiteral("kb/k1.zkb")));
}

TEST_F(FullTextTaskTest, ANotebaseGuidSpeltOtherwiseIsStillOneDocbase) {
  // The notebase's GUID stored in lower case, and k1 naming the notebase by the empty
  // GUID besides k2 naming it by its GUID.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FG_DBGUID=lower(FG_DBGUID) where FN_DBSID=1"));
  KenNode(QStringLiteral("kb/k1.zkb"), 0, QStringLiteral("to notes"), QStringLiteral("|RefUri=/0|"));
  Run(QStringLiteral("apple"), nsAllNodes);
  EXPECT_EQ(rcv.Titles(), (std::multiset<QString>{QStringLiteral("apple in the notebase"),
                                                  QStringLiteral("apple in k1"), QStringLiteral("apple in k2")}));
  for (const auto& r : rcv.results) {
    if (r.Title == QStringLiteral("apple in the notebase")) {
      EXPECT_EQ(r.Group, guid);
    }
  }
}

TEST_F(FullTextTaskTest, NodesMatchByTheirCommentsAndANodeWithoutTextNever) {
  Comment(folder, QStringLiteral("Fruit"));
  Run(QStringLiteral("fruit"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
  EXPECT_EQ(rcv.Titles(), std::multiset<QString>{QStringLiteral("folder")});
  // An exclude term alone matches every node with some text, never the bare one.
  Run(QStringLiteral("-zzz"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
  EXPECT_EQ(rcv.Titles().count(QString()), 0u);
  EXPECT_EQ(rcv.Titles().count(QStringLiteral("folder")), 1u);
  StopEngine();
  EXPECT_EQ(SyncedCmnt(guid), nb->GetAltVer(2, guid));
}

TEST_F(FullTextTaskTest, AStoppedPassConfirmsNothing) {
  Comment(folder, QStringLiteral("Fruit"));  // a comment version a complete pass would confirm
  nb->SetConfigValue(QStringLiteral("USR.MaxRstCnt"), 1);
  Run(QStringLiteral("-zzz"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
  ASSERT_EQ(rcv.progress.back().Stage, csCanceled);
  EXPECT_EQ(rcv.progress.back().Progress, kBgStopRstCap);
  EXPECT_EQ(rcv.Sections(csSectionEnd).size(), 0u);  // ended as stopped (stage 6)
  StopEngine();
  EXPECT_EQ(SyncedHost(guid), -1);
  EXPECT_EQ(SyncedCmnt(guid), -1);
}

TEST_F(FullTextTaskTest, ANodeWhoseBodyCannotBeReadIsFoundByItsTitleAndItsBodyTriedOnce) {
  const std::int32_t broken = Node(QStringLiteral("broken pear"));
  Set(broken, QStringLiteral("FN_NODEDATA"), Blob("FAIL"));
  int first = 0;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    Run(QStringLiteral("pear"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
    EXPECT_EQ(rcv.Titles(), std::multiset<QString>{QStringLiteral("broken pear")});
    if (pass == 0) first = editor.Requests();
  }
  // Asked in the first pass only: the pass after the failure confirms, and the store is
  // in step from then on.
  EXPECT_EQ(editor.Requests(), first);
  StopEngine();
  EXPECT_EQ(SyncedHost(guid), nb->GetAltVer(0));
}

TEST_F(FullTextTaskTest, AStopDuringAColdPassWaitsOnlyForTheConversionUnderWay) {
  for (int i = 0; i < 200; ++i) {
    const std::int32_t n = Node(QStringLiteral("doc %1").arg(i));
    Set(n, QStringLiteral("FN_NODEDATA"), Blob(QByteArray("words of doc ") + QByteArray::number(i)));
  }
  editor.delayMS = 5;
  rcv.Clear();
  auto cmd = std::make_unique<TBackCommand>(bctFullTextSearch, QStringLiteral("words"), THandle{&rcv});
  cmd->NodeScope = nsSpecDB;
  cmd->SpecNode = TUniRowId::ValueOf(guid, 0);
  TMainBgEngine::DispBackCmd(std::move(cmd));
  ASSERT_TRUE(PumpUntil([&] { return editor.Requests() >= 5; }));
  // The stop returns once the search has ended: the conversion under way is served, and
  // the worker asks for no other.
  const int before = editor.Requests();
  QElapsedTimer timer;
  timer.start();
  TMainBgEngine::DispBackCmd(std::make_unique<TBackCommand>(bctStopCommand, QStringLiteral("4"), THandle{}));
  const qint64 ms = timer.elapsed();
  const int after = editor.Requests();
  std::printf("stop during a cold pass: returned after %lld ms, %d conversion(s) after it\n", (long long)ms,
              after - before);
  EXPECT_LE(after - before, 1);
  ASSERT_TRUE(PumpUntil([&] { return rcv.Ended(); }));
  EXPECT_EQ(rcv.progress.back().Stage, csCanceled);
  EXPECT_EQ(rcv.progress.back().Progress, kBgStopCanceled);
  editor.delayMS = 0;
}

TEST_F(FullTextTaskTest, AnUnknownScopeFails) {
  Run(QStringLiteral("apple"), nsUnknown);
  ASSERT_FALSE(rcv.progress.empty());
  EXPECT_EQ(rcv.progress.back().Stage, csCanceled);
  EXPECT_EQ(rcv.progress.back().Progress, kBgStopFailed);
  EXPECT_TRUE(rcv.progress.back().Desc.contains(QStringLiteral("NodeScope = "))) << rcv.progress.back().Desc.toStdString();
}

TEST_F(FullTextTaskTest, ResetsMakeTheNextPassCheckEveryNode) {
  Run(QStringLiteral("apple"), nsAllNodes);
  StopEngine();
  ASSERT_GT(SyncedHost(k1), 0);
  ASSERT_GT(SyncedHost(guid), 0);
  // A title changed while the docbase's version stays (the node takes the highest
  // version there is): a store in step answers from its record and misses it.
  const std::int64_t docbaseVer = nb->GetAltVer(0);
  nb->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='apple quince', FN_ALTVER=? where FN_NODEID=?"), {},
               {docbaseVer, nHit});
  ASSERT_EQ(nb->GetAltVer(0), docbaseVer);
  Run(QStringLiteral("quince"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
  EXPECT_TRUE(rcv.results.empty());
  Reset(bctResetSyncedHostMAV);
  Reset(bctResetSyncedCmntMAV);
  // After the reset the node is checked again. A sub-tree search confirms nothing; when
  // it ends the resets have run.
  Run(QStringLiteral("quince"), nsSpecSubTree, TUniRowId::ValueOf(guid, nHit));
  EXPECT_EQ(rcv.Titles(), std::multiset<QString>{QStringLiteral("apple quince")});
  EXPECT_EQ(rcv.progress.front().Stage, csTotalBegin);  // neither reset reports progress
  StopEngine();
  for (const QString& g : {guid, k1, k2}) EXPECT_EQ(SyncedHost(g), 0) << g.toStdString();
  EXPECT_EQ(SyncedCmnt(qvTypes::ToString(TCU::GetMachineGuid())), 0);
}

TEST(FullTextParts, TreeStatementsAndTheAnchorRule) {
  const QString tmpl = QStringLiteral("select a $XFLD$ from t $XFLD2$ where %s = %d %s");
  EXPECT_EQ(tlFullTextTask::_PrepareRecursiveSQL(tmpl, QStringLiteral(",FC_A"), QStringLiteral(",kn.FC_A"), 0),
            QStringLiteral("select a ,FC_A from t ,kn.FC_A where FN_PNODEID = 0  and FN_NODEID<>-95 "));
  EXPECT_EQ(tlFullTextTask::_PrepareRecursiveSQL(tmpl, {}, {}, -7),
            QStringLiteral("select a  from t  where FN_NODEID = -7 "));

  const QString kb = QStringLiteral("{6E1C3F0A-0000-4000-8000-000000000001}");
  const QString xdata = QStringLiteral("|Remark=x|RefUri=%1/0|").arg(kb);
  const struct {
    TNodeScope Scope;
    bool AllDocbases;
    int Type;
    QString XData;
    bool Steps;
  } cases[] = {
      {nsAllNodes, false, 23, xdata, true},      {nsSpecSubTree, false, 23, xdata, true},
      {nsSpecDB, true, 23, xdata, true},         {nsSpecDB, false, 23, xdata, false},
      {nsAllNodes, false, 21, xdata, false},     {nsAllNodes, false, 23, QStringLiteral("|RefUri=garbage|"), false},
  };
  for (const auto& c : cases) {
    TBackCommand cmd(bctFullTextSearch, {}, THandle{});
    cmd.NodeScope = c.Scope;
    if (c.AllDocbases) cmd.SpecNode = TUniRowId::ValueOf(DBID_AllDocbases, 0);
    const auto target = tlFullTextTask::_CanStepIntoDB(cmd, c.Type, c.XData);
    EXPECT_EQ(target.has_value(), c.Steps) << int(c.Scope) << " " << c.Type << " " << c.XData.toStdString();
    if (target) {
      EXPECT_EQ(target->DbidStr(), kb);
    }
  }
}

}  // namespace
