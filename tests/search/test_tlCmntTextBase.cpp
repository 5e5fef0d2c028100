// The comment text store over a template notebase: records of label and postil texts
// built and refreshed from the comments' versions, the synchronised version and its
// reset, failed postils, deleted comments, and the naming of the libraries.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <map>

#include "TestUtil.h"
#include "TextStoreEnv.h"
#include "base/qvIniFiles.h"
#include "db/qvSQLite3Req.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlCmntTextBase.h"
#include "tlSqlRepo.h"

namespace {

// Holds copies of a record's texts and versions, so that a test can compare one pass with the next
// after the store has rewritten or dropped the record itself.
struct TCmntView {
  QString label;
  QString postil;
  std::int64_t labelVer = 0;
  std::int64_t postilVer = 0;
};

// Head gives the lengths and versions as a value, and toString() copies the texts, so nothing in
// the result points into the store's memory.
TCmntView ViewOf(const std::uint8_t* ARec) {
  const TCmntTextRec h = TCommentTextBase::Head(ARec);
  return {TCommentTextBase::LabelText(ARec).toString(), TCommentTextBase::PostilText(ARec).toString(),
          h.LabelAltVer, h.PostilAltVer};
}

// The three rows cover the three cases a pass can meet: a has two labels and a postil, b has one
// label and no postil, and bare has no comment at all.
class CmntTextBaseTest : public TextStoreTest {
 protected:
  void SetUp() override {
    TextStoreTest::SetUp();
    // Counts maintenance as just done, so that no bags are merged when a store closes during the
    // test.
    TFlexRecLibrary::LastMaintTickCount.store(TCU::TickCount64());
    req = ro->Prepare(tlUtilBM::SqlRepo(QStringLiteral("SQL_Comment")));
    // The doubled space and the capitals are deliberate: the store is expected to give "red
    // label", with spaces collapsed and case folded.
    red = Label(QStringLiteral("Red  Label"));
    blue = Label(QStringLiteral("BLUE"));
    a = Node(QStringLiteral("A"));
    b = Node(QStringLiteral("B"));
    bare = Node(QStringLiteral("Bare"));
    aPostil = Blob("The   POSTIL text");
    // FC_LABEL holds label ids between semicolons, such as ";1;2;". The store turns them into the
    // captions in the same order, joined as "red label;blue".
    aCmnt = Comment(guid, a, QStringLiteral(";%1;%2;").arg(red).arg(blue), aPostil);
    bCmnt = Comment(guid, b, QStringLiteral(";%1;").arg(blue), 0);
    rows = {a, b, bare};
  }
  void TearDown() override {
    // The statement was prepared on ro, so it is released before the base fixture takes its
    // databases down.
    req.reset();
    TextStoreTest::TearDown();
  }
  std::int64_t Label(const QString& ACaption) {
    nb->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_TYPE, FC_CAPTION) values (35, ?)"), {}, {ACaption});
    // last_insert_rowid() belongs to the connection, so it must be asked on nb, which made the
    // insert, and before another insert on it.
    return nb->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64();
  }
  // An APostil of 0 means no postil: an empty variant is bound instead, so the column does not
  // hold a blob id of 0.
  std::int64_t Comment(const QString& AOwner, std::int64_t ARow, const QString& ALabels, std::int64_t APostil) {
    nb->Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FN_TYPE, FC_LABEL, FN_POSTIL) "
                                "values (?, ?, 1, ?, ?)"),
                 {}, {AOwner, ARow, ALabels, APostil ? TVariant(APostil) : TVariant()});
    return nb->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64();
  }
  // The store is handed plain pointers to ro and req, which the fixture keeps owning. Stores
  // opened one after another share the same statement, so a test resets it when it is done with a
  // pass.
  std::unique_ptr<TCommentTextBase> Open(const TGuid& AOwner) {
    auto s = std::make_unique<TCommentTextBase>(AOwner, ro.get(), req.get());
    s->OpenXLib();
    return s;
  }
  std::unique_ptr<TCommentTextBase> Open() { return Open(qvTypes::Create(guid)); }
  /// One search pass over every row, confirmed as a complete walk confirms.
  std::map<std::int32_t, TCmntView> Pass(TCommentTextBase& AStore) {
    // Must come before the reads: this is where the store compares its synchronised version with
    // the docbase and settles whether rows need checking.
    AStore.PrepForSrch();
    std::map<std::int32_t, TCmntView> r;
    for (std::int32_t id : rows)
      if (const std::uint8_t* rec = AStore.GetTextData(id)) r[id] = ViewOf(rec);
    // Moves the synchronised version forward only if the refreshes of this pass succeeded; after a
    // failed postil it leaves the version as it was.
    AStore.UpdateSyncedCmntMAV();
    // A stepped SQLite statement holds its read transaction until it is reset. Left open, it could
    // keep ro from seeing what the test writes next through nb.
    req->Reset();
    return r;
  }
  QString Folder() const {
    return qvAppDir::ProgramFolder() + QStringLiteral("/AppData/CmntTB") + guid;
  }

  std::unique_ptr<TSqlRequest> req;
  std::int64_t red = 0, blue = 0, aPostil = 0, aCmnt = 0, bCmnt = 0;
  std::int32_t a = 0, b = 0, bare = 0;
  std::vector<std::int32_t> rows;
};

TEST_F(CmntTextBaseTest, APassBuildsLabelAndPostilTextsAndAConfirmedStoreReadsNothing) {
  auto store = Open();
  const auto recs = Pass(*store);
  ASSERT_EQ(recs.size(), 2u);  // the row without a comment has no record
  EXPECT_EQ(recs.at(a).label, QStringLiteral("red label;blue"));
  EXPECT_EQ(recs.at(a).postil, QStringLiteral("the postil text"));
  EXPECT_GT(recs.at(a).labelVer, 0);
  EXPECT_GT(recs.at(a).postilVer, 0);
  EXPECT_EQ(recs.at(b).label, QStringLiteral("blue"));
  EXPECT_EQ(recs.at(b).postil, QString());
  // Version 0 stands for "no postil", which tells row b apart from a row whose postil merely has
  // no text.
  EXPECT_EQ(recs.at(b).postilVer, 0);
  // Only a postil goes through the editor, and only row a has one, so two records cost a single
  // request.
  EXPECT_EQ(editor.Requests(), 1);
  EXPECT_TRUE(store->AllRefSucc());
  EXPECT_EQ(store->SyncedCmntMAV(), ro->GetAltVer(2, guid));
  EXPECT_EQ(store->ReadIniInt64(QStringLiteral("SyncedCmntMAV"), 0), store->SyncedCmntMAV());

  // In step: answered from the records, the comment statement is never run.
  store->PrepForSrch();
  req->Reset();
  // Deleted after PrepForSrch, which has already found the store in step. A refresh that still ran
  // the statement would now find no comment and could not answer rrUnchanged.
  nb->Execute2(QStringLiteral("delete from TB_COMMENT"));
  for (std::int32_t id : {a, b}) {
    const std::uint8_t* rec = nullptr;
    EXPECT_EQ(store->RefreshPureText(id, nullptr, rec), TCommentTextBase::rrUnchanged);
  }
}

TEST_F(CmntTextBaseTest, ALabelOnlyChangeKeepsThePostilTextAndVersion) {
  auto store = Open();
  const auto first = Pass(*store);
  // Labels and postil carry separate versions in the record. This update raises the first and
  // leaves the second, so the postil text can be carried over.
  nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {},
               {QStringLiteral(";%1;").arg(red), aCmnt});
  const auto recs = Pass(*store);
  EXPECT_EQ(recs.at(a).label, QStringLiteral("red label"));
  EXPECT_GT(recs.at(a).labelVer, first.at(a).labelVer);
  EXPECT_EQ(recs.at(a).postil, first.at(a).postil);
  EXPECT_EQ(recs.at(a).postilVer, first.at(a).postilVer);
  EXPECT_EQ(editor.Requests(), 1);  // the postil is not converted again
  EXPECT_EQ(recs.at(b).label, first.at(b).label);
}

TEST_F(CmntTextBaseTest, PostilChangesAndRemovalFollowItsVersion) {
  auto store = Open();
  const auto first = Pass(*store);
  // Rewritten: converted again.
  Rewrite(std::int32_t(aPostil), "Second postil");
  auto recs = Pass(*store);
  EXPECT_EQ(recs.at(a).postil, QStringLiteral("second postil"));
  EXPECT_GT(recs.at(a).postilVer, first.at(a).postilVer);
  EXPECT_EQ(recs.at(a).label, first.at(a).label);
  // Removed: its version falls below the stored one and the text is emptied.
  nb->Execute2(QStringLiteral("update TB_COMMENT set FN_POSTIL=null where FN_CMNTID=?"), {}, {aCmnt});
  // The blob goes as well as the reference to it. Emptying the text needs no conversion, so the
  // request count stays at 2: the first pass and the rewrite.
  nb->Execute2(QStringLiteral("delete from TB_BLOB where FN_BLOBID=?"), {}, {aPostil});
  recs = Pass(*store);
  EXPECT_EQ(recs.at(a).postil, QString());
  EXPECT_EQ(recs.at(a).postilVer, 0);
  EXPECT_EQ(recs.at(a).label, first.at(a).label);
  EXPECT_EQ(editor.Requests(), 2);
}

TEST_F(CmntTextBaseTest, AFailedPostilIsLeftOutTriedOnceAndBlocksOnlyItsOwnPass) {
  auto store = Open();
  Pass(*store);
  const std::int64_t synced = store->SyncedCmntMAV();
  const int requests = editor.Requests();
  // The test editor refuses this content. The labels change in the same step, to show that a
  // refused postil does not hold back the new label text.
  Rewrite(std::int32_t(aPostil), "FAIL");
  nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {},
               {QStringLiteral(";%1;").arg(red), aCmnt});
  // The row is still found by its labels; the old postil's text is gone.
  store->PrepForSrch();
  const std::uint8_t* rec = store->GetTextData(a);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(ViewOf(rec).label, QStringLiteral("red label"));
  EXPECT_EQ(ViewOf(rec).postil, QString());
  EXPECT_EQ(ViewOf(rec).postilVer, 0);
  EXPECT_FALSE(store->AllRefSucc());
  store->UpdateSyncedCmntMAV();
  EXPECT_EQ(store->SyncedCmntMAV(), synced);
  req->Reset();
  // The same version is not tried again, and that pass confirms.
  Pass(*store);
  // One request more than before the failure, not two: the store remembers the version that failed
  // and does not send it to the editor again.
  EXPECT_EQ(editor.Requests(), requests + 1);
  EXPECT_EQ(store->SyncedCmntMAV(), ro->GetAltVer(2, guid));
  // A new version is.
  Rewrite(std::int32_t(aPostil), "Mended");
  const auto recs = Pass(*store);
  EXPECT_EQ(recs.at(a).postil, QStringLiteral("mended"));
  EXPECT_EQ(recs.at(a).label, QStringLiteral("red label"));
  // The two extra requests are the refused text and the mended one.
  EXPECT_EQ(editor.Requests(), requests + 2);
  EXPECT_EQ(store->SyncedCmntMAV(), ro->GetAltVer(2, guid));
}

TEST_F(CmntTextBaseTest, AResetMakesTheNextPassCheckEveryRow) {
  auto store = Open();
  Pass(*store);
  store->UpdateSyncedCmntMAV(0);
  // The default of -1 tells a stored 0 from a missing key, so this proves that the reset was
  // written.
  EXPECT_EQ(store->ReadIniInt64(QStringLiteral("SyncedCmntMAV"), -1), 0);
  // Reopening shows that the reset is taken from the library's files and not from the memory of
  // the old object.
  store.reset();
  store = Open();
  store->PrepForSrch();
  EXPECT_EQ(store->SyncedCmntMAV(), 0);
  const std::int32_t altered = store->AlterCount();
  // A record is looked up by RowId alone, so the rest of the key can stay zero.
  TCmntTextRec key{};
  key.RowId = b;
  const std::uint8_t* rec = nullptr;
  // Row b has not changed since the pass. With the synchronised version at 0 it is checked all the
  // same, answered as refreshed and counted as an alteration.
  EXPECT_EQ(store->RefreshPureText(b, store->FindRecByXRec(&key), rec), TCommentTextBase::rrRefreshed);
  EXPECT_GT(store->AlterCount(), altered);
}

TEST_F(CmntTextBaseTest, DeletedCommentsLoseTheirRecords) {
  {
    auto store = Open();
    Pass(*store);
    // Met by a pass while another comment changed: answer 3 removes the record.
    nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {},
                 {QStringLiteral(";%1;").arg(red), aCmnt});
    nb->Execute2(QStringLiteral("delete from TB_COMMENT where FN_CMNTID=?"), {}, {bCmnt});
    store->PrepForSrch();
    EXPECT_EQ(store->GetTextData(b), nullptr);
    EXPECT_TRUE(store->AllRefSucc());
    EXPECT_EQ(store->RecCount(), 1);
    req->Reset();
  }
  // Deleting a comment leaves a row in TB_GARBAGE for the docbase's guid. A closing store uses
  // these rows to drop records that no pass has met.
  const auto garbage = [&](TSqlDatabase& ADb) {
    return ADb
        .QueryValue(QStringLiteral("select count(*) from TB_GARBAGE where FG_DBGUID=? and FC_GBGTYPE='CMNT_TEXT'"),
                    {}, true, {guid})
        .AsInt64();
  };
  // The clean-up of the store above removed the garbage row of b.
  EXPECT_EQ(garbage(*nb), 0);

  // Not met: while the program leaves without saving, the rows stay for a later run.
  nb->Execute2(QStringLiteral("delete from TB_COMMENT where FN_CMNTID=?"), {}, {aCmnt});
  EXPECT_EQ(garbage(*nb), 1);
  {
    auto store = Open();
    // Set before the store is freed, because its destructor is what reads the garbage rows. The
    // code is global, so it is put back at once for the stores and tests that follow.
    qvSmpSglt::gQuorvExitCode.store(qvSmpSglt::ecForceExit);
    store.reset();
    qvSmpSglt::gQuorvExitCode.store(qvSmpSglt::ecRunning);
  }
  EXPECT_EQ(garbage(*nb), 1);
  {
    auto store = Open();
    // Still 1: opening does not clean up. The record goes when this store is freed at the end of
    // the block, and the next one opened finds none.
    EXPECT_EQ(store->RecCount(), 1);
  }
  EXPECT_EQ(garbage(*nb), 0);
  auto store = Open();
  EXPECT_EQ(store->RecCount(), 0);
}

TEST_F(CmntTextBaseTest, RecordLengthsAreCheckedBeforeAnyTextIsRead) {
  std::vector<std::uint8_t> buf(64, 0);
  TCmntTextRec h{};
  h.LabelTextLen = 2;
  h.PostilTextLen = 1;
  std::memcpy(buf.data(), &h, sizeof h);
  // 36 bytes of header, 8 for a label of two units and 4 for a postil of one. An empty text still
  // takes 4, hence the 44 checked at the end.
  EXPECT_TRUE(TCommentTextBase::RecFits(buf.data(), 36 + 8 + 4));
  // The size given must match exactly: 64 is refused although the 48 bytes of the record would fit
  // in it.
  EXPECT_FALSE(TCommentTextBase::RecFits(buf.data(), 64));
  // Negative lengths, and lengths whose byte size wraps in 32 bits: two texts of 0x40000000 units
  // take 2^31 bytes each, and their sum of 2^32 would come out as 0.
  const struct {
    std::int32_t Label, Postil;
  } bad[] = {{-1, 0}, {0, -5}, {0x7FFFFFFF, 0}, {0x40000000, 0x40000000}};
  for (const auto& c : bad) {
    h.LabelTextLen = c.Label;
    h.PostilTextLen = c.Postil;
    std::memcpy(buf.data(), &h, sizeof h);
    EXPECT_FALSE(TCommentTextBase::RecFits(buf.data())) << c.Label << "," << c.Postil;
    EXPECT_TRUE(TCommentTextBase::LabelText(buf.data()).isEmpty());
    EXPECT_TRUE(TCommentTextBase::PostilText(buf.data()).isEmpty());
  }
  EXPECT_EQ(TCommentTextBase::InstSize(0, 0), 44);
}

/// Sets this computer's machine GUID for the test, and puts the old setting back.
class TMachineGuidScope {
 public:
  TMachineGuidScope() : FFile(qvAppDir::ProgramFolder() + QStringLiteral("/MachineId.ini")) {
    QFile f(FFile);
    if (f.open(QIODevice::ReadOnly)) FOld = f.readAll();
    // Remembered apart from the content, so that a file that was not there before is not left
    // behind as an empty one.
    FExisted = QFile::exists(FFile);
  }
  ~TMachineGuidScope() {
    QFile::remove(FFile);
    if (FExisted) {
      QFile f(FFile);
      if (f.open(QIODevice::WriteOnly)) f.write(FOld);
    }
  }
  void Set(const QString& AGuid) {
    QSettings s(FFile, QSettings::IniFormat);
    // The setting is kept without braces: characters 1 to 36 of the 38 in "{...}". The store's
    // MachineGuid is still expected with them.
    s.setValue(QStringLiteral("QuorvMachineGuid"), AGuid.mid(1, 36));
    // Written out now, since the store opened next has to find the new value in the file.
    s.sync();
  }

 private:
  QString FFile;
  QByteArray FOld;
  bool FExisted = false;
};

TEST_F(CmntTextBaseTest, DiskPathStoresAreNamedByTheComputerAndDocbaseStoresByTheDocbase) {
  // Declared before the stores, so it is destroyed after them and the old setting returns even
  // when an ASSERT leaves the test early.
  TMachineGuidScope machine;
  const QString m1 = qvTypes::ToString(qvTypes::NewGuid());
  const QString m2 = qvTypes::ToString(qvTypes::NewGuid());
  for (const QString& m : {m1, m2}) {
    machine.Set(m);
    auto store = Open(DBID_CmntPath);
    EXPECT_EQ(store->LibBaseName(), QStringLiteral("CTB_") + m);
    EXPECT_EQ(store->LibFolder(), Folder());
    EXPECT_TRUE(store->IsCmntPathStore());
    store->UpdateSyncedCmntMAV(0);  // saves the library
    const TMemIniFileEx& ini = *store->LibIni();
    EXPECT_EQ(ini.ReadString(QStringLiteral("CmntTB"), QStringLiteral("MachineGuid"), {}), m);
    EXPECT_EQ(ini.ReadString(QStringLiteral("CmntTB"), QStringLiteral("OnwerZnbGuid"), {}), guid);
    EXPECT_EQ(ini.ReadString(QStringLiteral("CmntTB"), QStringLiteral("OnwerZnbDBF"), {}),
              QStringLiteral("Notes.znb"));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("CmntTB"), QStringLiteral("FG_DBGUID")));
  }
  // Both libraries are still there: opening one for the second computer leaves the first one's
  // files in the shared folder alone.
  EXPECT_FALSE(TFlexRecLibrary::FlexLibFiles(QStringLiteral("CTB_") + m1, Folder()).isEmpty());
  EXPECT_FALSE(TFlexRecLibrary::FlexLibFiles(QStringLiteral("CTB_") + m2, Folder()).isEmpty());

  auto store = Open();
  Pass(*store);
  EXPECT_EQ(store->LibBaseName(), QStringLiteral("CTB_") + guid);
  EXPECT_EQ(store->ClassName(), QStringLiteral("TCommentTextBase"));
  const TMemIniFileEx& ini = *store->LibIni();
  EXPECT_EQ(ini.ReadString(QStringLiteral("CmntTB"), QStringLiteral("FG_DBGUID"), {}), guid);
  EXPECT_EQ(ini.ReadString(QStringLiteral("CmntTB"), QStringLiteral("FC_DBFILE"), {}), QStringLiteral("Notes.znb"));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("CmntTB"), QStringLiteral("MachineGuid")));
  store->PrepForSrch();
  const std::uint8_t* rec = store->GetTextData(b);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(store->FlexRecToString(store->CurBag(), rec), QStringLiteral("RowId=%1, LabelText=blue").arg(b));
}

}  // namespace

namespace {

TEST_F(CmntTextBaseTest, TextsTooLongForARecordAreCutBetweenCharacters) {
  class TSmallStore : public TCommentTextBase {
   public:
    using TCommentTextBase::TCommentTextBase;
    // FMaxRecSize is not public, so the subclass opens it to the test. It is set before OpenXLib,
    // so the limit holds from the first record on.
    void SetMax(std::int32_t AMax) { FMaxRecSize = AMax; }
  } store(qvTypes::Create(guid), ro.get(), req.get());
  store.SetMax(1000);  // each text gets at most (1000 - 46) / 4 = 238 units
  store.OpenXLib();
  // A character of two units straddles the cut in both texts.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // 237 letters and a pair make 239 units. A cut at 238 would leave half a pair, so the text is
  // expected to end at 237.
  nb->Execute2(QStringLiteral("update TB_KENLABEL set FC_CAPTION=? where FN_LBLID=?"), {},
               {QString(237, u'l') + emoji, red});
  nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {},
               {QStringLiteral(";%1;").arg(red), aCmnt});
  // The postil is 243 units long with its tail, so its cut falls inside the text and not just at
  // its last character.
  Rewrite(std::int32_t(aPostil), QByteArray(237, 'p') + emoji.toUtf8() + "tail");
  store.PrepForSrch();
  const std::uint8_t* rec = store.GetTextData(a);
  ASSERT_NE(rec, nullptr);
  const TCmntView v = ViewOf(rec);
  EXPECT_EQ(v.label, QString(237, u'l'));
  EXPECT_EQ(v.postil, QString(237, u'p'));
  // The store is a local and is destroyed before TearDown, so the statement it shares is reset
  // here while both still exist.
  req->Reset();
}

}  // namespace
