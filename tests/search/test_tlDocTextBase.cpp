// The docbase text store over a template notebase: records built and refreshed part by
// part from the alteration versions, in place or replaced, the synchronised version and
// its resets, damaged records and bags, and the clean-up of deleted nodes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <map>

#include "TestUtil.h"
#include "TextStoreEnv.h"
#include "base/qvIniFiles.h"
#include "system/qvCommUtils.h"
#include "tlDocTextBase.h"
#include "tlDocbaseTemplate.h"

namespace {

struct TRecView {
  QStringList parts;  // the summary's parts
  QString body;
  std::int64_t ver[4] = {};
};

TRecView ViewOf(const std::uint8_t* ARec) {
  TRecView v;
  const TDocTextRec h = TDocTextBase::Head(ARec);
  v.parts = TDocTextBase::SmryText(ARec).toString().split(QChar(TDocTextBase::kPartSep));
  v.body = TDocTextBase::BodyText(ARec).toString();
  for (int i = 0; i < 4; ++i) v.ver[i] = h.FVerArr[i];
  return v;
}

class DocTextBaseTest : public TextStoreTest {
 protected:
  void SetUp() override {
    TextStoreTest::SetUp();
    // No bag merges at close: the tests look at the bags they wrote.
    TFlexRecLibrary::LastMaintTickCount.store(TCU::TickCount64());
    a = Node(QStringLiteral("Alpha  Note"));
    aBody = Blob("Body of   ALPHA");
    Set(a, QStringLiteral("FN_NODEDATA"), aBody);
    aDigest = Blob("The Digest");
    Set(a, QStringLiteral("FN_DIGEST"), aDigest);
    Attach(a, QStringLiteral("Att"), QStringLiteral("Remark"));
    pic = Node(QStringLiteral("Picture"), ntDocImg);
    Set(pic, QStringLiteral("FN_NODEDATA"), Blob("\x89PNG"));
    bare = Node(QStringLiteral("Bare"));
    nodes = {a, pic, bare};
  }
  std::unique_ptr<TDocTextBase> Open() {
    auto s = std::make_unique<TDocTextBase>(ro.get());
    s->OpenXLib();
    return s;
  }
  /// One search pass over every node, confirmed as a complete walk confirms.
  std::map<std::int32_t, TRecView> Pass(TDocTextBase& AStore) {
    AStore.PrepForSrch();
    std::map<std::int32_t, TRecView> r;
    for (std::int32_t id : nodes)
      if (const std::uint8_t* rec = AStore.GetTextData(id)) r[id] = ViewOf(rec);
    AStore.UpdateSyncedHostMAV();
    AStore.ResetRequest();
    return r;
  }

  std::int32_t a = 0, aBody = 0, aDigest = 0, pic = 0, bare = 0;
  std::vector<std::int32_t> nodes;
};

TEST_F(DocTextBaseTest, APassBuildsEveryRecordAndAConfirmedStoreReadsNothing) {
  auto store = Open();
  auto recs = Pass(*store);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[a].parts, QStringList({QStringLiteral("alpha note"), QStringLiteral("the digest"),
                                        QStringLiteral("att\x1fremark\x1f"
                                                       "att.txt\x1f")}));
  EXPECT_EQ(recs[a].body, QStringLiteral("body of alpha"));
  for (std::int64_t v : recs[a].ver) EXPECT_GT(v, 0);
  // A picture's body has no text, but its version is kept: it is not looked at again.
  EXPECT_EQ(recs[pic].body, QString());
  EXPECT_GT(recs[pic].ver[3], 0);
  EXPECT_EQ(recs[bare].parts, QStringList({QStringLiteral("bare"), QString(), QString()}));
  EXPECT_EQ(recs[bare].ver[1] + recs[bare].ver[2] + recs[bare].ver[3], 0);
  EXPECT_EQ(editor.Requests(), 2);  // the digest and the body of the rich-text node
  EXPECT_TRUE(store->AllRefSucc());
  EXPECT_EQ(store->SyncedHostMAV(), ro->GetAltVer(0));
  EXPECT_EQ(store->ReadIniInt64(QStringLiteral("SyncedHostMAV"), 0), ro->GetAltVer(0));

  // Nothing changed: no body and no version row is read (the views are gone).
  store.reset();
  store = Open();  // its statements are prepared before the views go
  nb->Execute2(QStringLiteral("drop view VW_MAXKENAV"));
  nb->Execute2(QStringLiteral("drop view VW_NODEVER"));
  const auto again = Pass(*store);
  EXPECT_TRUE(store->AllRefSucc());
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again.at(a).parts, recs[a].parts);
  EXPECT_EQ(again.at(a).body, recs[a].body);
  EXPECT_EQ(editor.Requests(), 2);
}

TEST_F(DocTextBaseTest, ATitleChangeRefreshesPartZeroInPlaceOrAsANewRecord) {
  auto store = Open();
  const auto first = Pass(*store);
  const std::int32_t trash = store->TrashCount();
  // The same length: rewritten in place.
  Set(a, QStringLiteral("FC_TITLE"), QStringLiteral("Omega Note"));
  auto recs = Pass(*store);
  EXPECT_EQ(recs[a].parts[0], QStringLiteral("omega note"));
  EXPECT_EQ(recs[a].parts.mid(1), first.at(a).parts.mid(1));
  EXPECT_EQ(recs[a].body, first.at(a).body);
  EXPECT_GT(recs[a].ver[0], first.at(a).ver[0]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(recs[a].ver[i], first.at(a).ver[i]);
  EXPECT_EQ(store->TrashCount(), trash);
  EXPECT_EQ(editor.Requests(), 2);
  // Longer: a new record replaces the old one.
  Set(a, QStringLiteral("FC_TITLE"), QStringLiteral("A much longer title"));
  recs = Pass(*store);
  EXPECT_EQ(recs[a].parts[0], QStringLiteral("a much longer title"));
  EXPECT_EQ(recs[a].body, first.at(a).body);
  EXPECT_EQ(store->TrashCount(), trash + 1);
  EXPECT_EQ(store->RecCount(), 3);
  EXPECT_EQ(editor.Requests(), 2);
  // What was written reads back from the files.
  store.reset();
  store = Open();
  store->PrepForSrch();
  EXPECT_EQ(ViewOf(store->GetTextData(a)).parts[0], QStringLiteral("a much longer title"));
}

TEST_F(DocTextBaseTest, PartsFollowTheirOwnVersions) {
  auto store = Open();
  Pass(*store);
  // The digest deleted: part 1 empties; a new body: read again.
  Set(a, QStringLiteral("FN_DIGEST"), TVariant::Null());
  nb->Execute2(QStringLiteral("delete from TB_BLOB where FN_BLOBID=?"), {}, {aDigest});
  Rewrite(aBody, "Second   BODY");
  auto recs = Pass(*store);
  EXPECT_EQ(recs[a].parts[1], QString());
  EXPECT_EQ(recs[a].ver[1], 0);
  EXPECT_EQ(recs[a].body, QStringLiteral("second body"));
  EXPECT_EQ(editor.Requests(), 3);
  // The attachments gone and the body unbound: both empty with version 0.
  nb->Execute2(QStringLiteral("delete from TB_BLOB where FN_BDT=10"));
  Set(a, QStringLiteral("FN_NODEDATA"), TVariant::Null());
  recs = Pass(*store);
  EXPECT_EQ(recs[a].parts, QStringList({QStringLiteral("alpha note"), QString(), QString()}));
  EXPECT_EQ(recs[a].body, QString());
  EXPECT_EQ(recs[a].ver[2] + recs[a].ver[3], 0);
  EXPECT_EQ(editor.Requests(), 3);
}

TEST_F(DocTextBaseTest, AnUnreadableBodyOrDigestLeavesTheNodeFoundByItsOtherTexts) {
  const struct {
    const char* name;
    bool digest;  // else the body
  } cases[] = {{"body", false}, {"digest", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(StoreFolder()).removeRecursively();
    Rewrite(aBody, "Body of   ALPHA");
    Rewrite(aDigest, "The Digest");
    auto store = Open();
    Pass(*store);
    const int requests = editor.Requests();
    Rewrite(c.digest ? aDigest : aBody, "FAIL");
    store->PrepForSrch();
    const std::uint8_t* rec = store->GetTextData(a);
    ASSERT_NE(rec, nullptr);
    TRecView v = ViewOf(rec);
    EXPECT_EQ(v.parts[0], QStringLiteral("alpha note"));
    // The text of the former version is not found any more.
    EXPECT_EQ(c.digest ? v.parts[1] : v.body, QString());
    EXPECT_EQ(v.ver[c.digest ? 1 : 3], 0);
    EXPECT_EQ(c.digest ? v.body : v.parts[1],
              c.digest ? QStringLiteral("body of alpha") : QStringLiteral("the digest"));
    EXPECT_FALSE(store->AllRefSucc());
    store->UpdateSyncedHostMAV();
    EXPECT_LT(store->SyncedHostMAV(), ro->GetAltVer(0));
    store->ResetRequest();
    // The same version is not tried again: the next pass confirms, and the one after it
    // is in step.
    Pass(*store);
    EXPECT_EQ(editor.Requests(), requests + 1);
    EXPECT_EQ(store->SyncedHostMAV(), ro->GetAltVer(0));
    // A new version is tried.
    Rewrite(c.digest ? aDigest : aBody, "Mended");
    const auto recs = Pass(*store);
    EXPECT_EQ(c.digest ? recs.at(a).parts[1] : recs.at(a).body, QStringLiteral("mended"));
    EXPECT_EQ(editor.Requests(), requests + 2);
    EXPECT_EQ(store->SyncedHostMAV(), ro->GetAltVer(0));
  }
}

TEST_F(DocTextBaseTest, AResetChecksEveryNodeAndRewritesOnlyTheChanged) {
  auto store = Open();
  Pass(*store);
  store->UpdateSyncedHostMAV(0);
  EXPECT_EQ(store->ReadIniInt64(QStringLiteral("SyncedHostMAV"), -1), 0);
  // Until readied again nothing is refreshed.
  Set(bare, QStringLiteral("FC_TITLE"), QStringLiteral("Changed"));
  EXPECT_EQ(ViewOf(store->GetTextData(bare)).parts[0], QStringLiteral("bare"));
  ASSERT_EQ(store->AlterCount(), 0);
  const auto recs = Pass(*store);
  EXPECT_EQ(recs.at(bare).parts[0], QStringLiteral("changed"));
  EXPECT_EQ(recs.size(), 3u);
  EXPECT_EQ(editor.Requests(), 2);
  EXPECT_EQ(store->SyncedHostMAV(), ro->GetAltVer(0));
  // Only the changed node is written (in place: the same length).
  store->UpdateSyncedHostMAV(0);
  Set(bare, QStringLiteral("FC_TITLE"), QStringLiteral("Changez"));
  store->PrepForSrch();
  for (std::int32_t id : nodes) store->GetTextData(id);
  EXPECT_EQ(store->AlterCount(), 1);
}

TEST_F(DocTextBaseTest, AStoreAheadOfItsDocbaseIsRebuilt) {
  const struct {
    const char* name;
    QString key;
    QString value;
    bool rebuilt;
  } cases[] = {
      {"a restored older docbase", QStringLiteral("SyncedHostMAV"), QStringLiteral("100000"), true},
      {"another docbase file", QStringLiteral("FC_DBFILE"), QStringLiteral("Other.znb"), true},
      // Past the signed range: a negative version, below every node's.
      {"a version past the signed range", QStringLiteral("SyncedHostMAV"),
       QStringLiteral("18446744073709551615"), false},
  };
  int title = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(StoreFolder()).removeRecursively();
    {
      auto store = Open();
      Pass(*store);
      store->WriteIniString(c.key, c.value);
    }
    const int requests = editor.Requests();
    Set(bare, QStringLiteral("FC_TITLE"), QStringLiteral("Title %1").arg(++title));
    auto store = Open();
    const auto recs = Pass(*store);
    EXPECT_EQ(recs.at(bare).parts[0], QStringLiteral("title %1").arg(title));
    EXPECT_EQ(editor.Requests() - requests, c.rebuilt ? 2 : 0);
    EXPECT_EQ(store->SyncedHostMAV(), ro->GetAltVer(0));
    EXPECT_EQ(store->ReadIniString(QStringLiteral("FC_DBFILE")), QStringLiteral("Notes.znb"));
  }
}

TEST_F(DocTextBaseTest, ADocbaseFilePutBackFromAnOlderCopyIsNotTakenForTheStoredTexts) {
  // A docbase of its own, replaced by the copy taken before an edit the store has read;
  // later edits bring its version counter past the one the store confirmed.
  const QString path = dir.filePath(QStringLiteral("Kb.zkb"));
  const QString backup = dir.filePath(QStringLiteral("Kb.bak"));
  const QString kbGuid = qvTypes::ToString(qvTypes::NewGuid());
  const struct {
    const char* name;
    bool inPlace;     // the copy written over the file (same inode), else put in its place
    bool olderStore;  // the store's ini lacks what this build records of the file
  } cases[] = {
      {"put in its place", false, false}, {"written over it", true, false}, {"older store", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(StoreFolder()).removeRecursively();
    for (const QString& f : {path, backup, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
      QFile::remove(f);
    tlDocbaseTemplate::WriteTemplate(path);
    std::int32_t node = 0, other = 0, body = 0;
    auto rw = std::make_unique<TSqlDatabase>(path, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    const auto writeBody = [&](const QByteArray& ABytes) {
      TqvBlobWriter w(rw.get(), body, pkmBoth, false);
      w.OptFields().FN_BDT = int(bdtKenNode);
      w.WriteBuffer(ABytes.constData(), ABytes.size());
      w.CloseBlob();
      body = w.BlobId();
    };
    rw->Execute2(
        QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) "
                       "values (1, ?, 4, 'k', ?)"),
        {}, {kbGuid, kbGuid});
    writeBody("first words");
    rw->Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_NODEDATA) "
                                "values (0, 'doc', 1, ?)"),
                 {}, {body});
    node = std::int32_t(rw->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64());
    rw->Execute2(
        QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX) values (0, 'other', 1)"));
    other = std::int32_t(rw->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64());
    rw->Execute2(QStringLiteral("pragma wal_checkpoint(truncate)"));
    ASSERT_TRUE(QFile::copy(path, backup));
    writeBody("lost words");  // the edit the copy lacks
    {
      TSqlDatabase kbRo(path, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
      TDocTextBase store(&kbRo);
      store.OpenXLib();
      store.PrepForSrch();
      ASSERT_NE(store.GetTextData(node), nullptr);
      EXPECT_EQ(TDocTextBase::BodyText(store.GetTextData(node)), QStringLiteral("lost words"));
      store.GetTextData(other);
      store.UpdateSyncedHostMAV();
      ASSERT_EQ(store.SyncedHostMAV(), kbRo.GetAltVer(0));
      if (c.olderStore) {
        store.WriteIniString(QStringLiteral("DbFileId"), QString());
        store.WriteIniString(QStringLiteral("SyncedHostMark"), QString());
      }
      store.ResetRequest();
    }
    rw.reset();
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    if (c.inPlace) {
      QFile from(backup), to(path);
      ASSERT_TRUE(from.open(QIODevice::ReadOnly) && to.open(QIODevice::ReadWrite | QIODevice::Truncate));
      to.write(from.readAll());
    } else {
      ASSERT_TRUE(QFile::remove(path) && QFile::copy(backup, path));
    }
    rw = std::make_unique<TSqlDatabase>(path, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    for (const char* title : {"other 1", "other 2", "other 3"})
      rw->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE=? where FN_NODEID=?"), {},
                   {QString::fromLatin1(title), other});
    TSqlDatabase kbRo(path, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
    TDocTextBase store(&kbRo);
    store.OpenXLib();
    store.PrepForSrch();
    const std::uint8_t* rec = store.GetTextData(node);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(TDocTextBase::BodyText(rec), QStringLiteral("first words"));
    rec = store.GetTextData(other);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(TDocTextBase::SmryText(rec).startsWith(QStringLiteral("other 3")));
    store.ResetRequest();
  }
}

TEST_F(DocTextBaseTest, RecordLengthsAreCheckedBeforeAnyTextIsRead) {
  auto store = Open();
  const struct {
    std::int32_t smry, body;
    std::int32_t size;  // 0: no record
  } cases[] = {
      {0, 0, 60},         {1, 2, 64},
      {2, 1, 64},         {3, 0, 64},
      {-1, 4, 0},         {4, -2, 0},
      {0x7FFFFFFF, 2, 0},  // 32-bit arithmetic makes this 60
      {0x40000000, 0, 0}, {0x7FFFFFFE, 0x7FFFFFFE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.smry << ", " << c.body);
    std::vector<std::uint8_t> rec(64, 0);
    TDocTextRec h{};
    h.NodeId = 5;
    h.SmryTextLen = c.smry;
    h.BodyTextLen = c.body;
    std::memcpy(rec.data(), &h, sizeof h);
    EXPECT_EQ(store->FlexRec_Size(rec.data()), c.size);
    EXPECT_EQ(TDocTextBase::RecFits(rec.data()), c.size != 0);
    if (c.size == 0) {
      EXPECT_TRUE(TDocTextBase::SmryText(rec.data()).isEmpty());
      EXPECT_TRUE(TDocTextBase::BodyText(rec.data()).isEmpty());
    }
  }
}

TEST_F(DocTextBaseTest, ADamagedBagEmptiesTheStoreWhichRefillsItself) {
  {
    auto store = Open();
    Pass(*store);
  }
  const std::int32_t odd = (a & 1) ? a : (pic & 1) ? pic : bare;  // a node of bag 1
  {
    QFile f(StoreFolder() + QStringLiteral("/DTB_") + guid + QStringLiteral("#0001.xbag"));
    ASSERT_TRUE(f.exists());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("damaged");
  }
  auto store = Open();
  store->PrepForSrch();
  const std::uint8_t* rec = store->GetTextData(odd);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(TDocTextBase::Head(rec).NodeId, odd);
  EXPECT_FALSE(store->AllRefSucc());  // the records read before are gone
  store->UpdateSyncedHostMAV();
  EXPECT_EQ(store->SyncedHostMAV(), 0);
  const auto recs = Pass(*store);
  EXPECT_EQ(recs.size(), 3u);
  EXPECT_EQ(store->SyncedHostMAV(), ro->GetAltVer(0));
}

TEST_F(DocTextBaseTest, TheSeparatorInAFieldKeepsTheSummaryInThreeParts) {
  auto store = Open();
  Set(bare, QStringLiteral("FC_TITLE"), QStringLiteral("one\x1etwo"));
  Pass(*store);
  Set(bare, QStringLiteral("FC_AUTHOR"), QStringLiteral("Someone"));
  const auto recs = Pass(*store);
  ASSERT_EQ(recs.count(bare), 1u);
  EXPECT_EQ(recs.at(bare).parts[0], QStringLiteral("one two\x1fsomeone"));
  EXPECT_TRUE(store->AllRefSucc());
}

TEST_F(DocTextBaseTest, ABodyTooLongForARecordIsCut) {
  class TSmallStore : public TDocTextBase {
   public:
    using TDocTextBase::TDocTextBase;
    void SetMax(std::int32_t AMax) { FMaxRecSize = AMax; }
  } store(ro.get());
  store.SetMax(1000);
  store.OpenXLib();
  Rewrite(aBody, QByteArray(3000, 'b'));
  Set(a, QStringLiteral("FC_TITLE"), QStringLiteral("t"));
  store.PrepForSrch();
  ASSERT_NE(store.GetTextData(a), nullptr);
  EXPECT_TRUE(store.AllRefSucc());
  // The body was cut beside a short summary; a summary that grows later cuts the kept
  // body again instead of failing on every pass.
  Set(a, QStringLiteral("FC_TITLE"), QString(600, u't'));
  store.PrepForSrch();
  const std::uint8_t* rec = store.GetTextData(a);
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(store.AllRefSucc());
  const TRecView v = ViewOf(rec);
  EXPECT_EQ(v.parts.size(), 3);
  EXPECT_TRUE(v.body.startsWith(QStringLiteral("bbbb")));
  EXPECT_LE(TDocTextBase::InstSize(TDocTextBase::Head(rec).SmryTextLen, v.body.size()), 1000);
  EXPECT_GT(v.ver[3], 0);
}

TEST_F(DocTextBaseTest, DeletedNodesLoseTheirRecords) {
  {
    auto store = Open();
    Pass(*store);
    // Met by a walk while another node changed: the node is gone.
    Set(a, QStringLiteral("FC_TITLE"), QStringLiteral("Touched"));
    nb->Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID=?"), {}, {bare});
    store->PrepForSrch();
    EXPECT_EQ(store->GetTextData(bare), nullptr);
    EXPECT_TRUE(store->AllRefSucc());
    EXPECT_EQ(store->RecCount(), 2);
    // Not met: cleared through the garbage rows when the store is freed.
    nb->Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID=?"), {}, {pic});
  }
  const auto garbage = [](TSqlDatabase& ADb) {
    return ADb.QueryValue(QStringLiteral("select count(*) from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT'"))
        .AsInt64();
  };
  EXPECT_EQ(garbage(*nb), 0);
  auto store = Open();
  EXPECT_EQ(store->RecCount(), 1);
  TDocTextRec key{};
  key.NodeId = pic;
  EXPECT_EQ(store->FindRecByXRec(&key), nullptr);

  // A docbase no longer open keeps its rows, and the store still closes and saves.
  nb->Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID=?"), {}, {a});
  store->PrepForSrch();
  store->UpdateSyncedHostMAV(0);
  store->WriteIniString(QStringLiteral("Mark"), QStringLiteral("saved"));
  TNotebaseBM::InitNoteBM(false);
  store.reset();
  TSqlDatabase check(file, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  EXPECT_EQ(garbage(check), 1);
  TNotebaseBM::InitNoteBM(true);
  store = Open();
  EXPECT_EQ(store->ReadIniString(QStringLiteral("Mark")), QStringLiteral("saved"));
  EXPECT_EQ(store->RecCount(), 1);
}

TEST_F(DocTextBaseTest, TextsOfTheLibrary) {
  auto store = Open();
  Pass(*store);
  EXPECT_EQ(store->LibBaseName(), QStringLiteral("DTB_") + guid);
  EXPECT_EQ(store->LibFolder(), StoreFolder());
  EXPECT_EQ(store->ClassName(), QStringLiteral("TDocTextBase"));
  store->PrepForSrch();
  const std::uint8_t* rec = store->GetTextData(bare);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(store->FlexRecToString(store->CurBag(), rec),
            QStringLiteral(
                "Offset = %1, RowId=%2, SmryTextLen=6, BodyTextLen=0, InstSize=72, SmryText=bare\x1e\x1e")
                .arg(store->CurBag()->PosOfFlexRec(rec))
                .arg(bare));
  store.reset();
  EXPECT_FALSE(TFlexRecLibrary::FlexLibFiles(QStringLiteral("DTB_") + guid, StoreFolder()).isEmpty());
  TDocTextBase::DelPureTextLib(guid);
  EXPECT_TRUE(QDir(StoreFolder()).entryList(QDir::Files).isEmpty());
}

}  // namespace
