// The blob store on docbases written from the template: threshold and save modes, the
// pack/unpack table, re-keying, cloning between databases, file-transaction rollback,
// the empty LZMA body and a missing external file.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>

#include "SyncTrace.h"
#include "base/qvAppDir.h"
#include "stores/qvBlobRW.h"
#include "stores/qvCrypto.h"
#include "stores/qvFileTX.h"
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"
#include "tlDocbaseTemplate.h"
#include "values/qvUniStr.h"

namespace {

QByteArray Body(int ASize, quint32 ASeed = 7) {
  // Half text, half noise: compressible, but not trivially.
  QByteArray b;
  QRandomGenerator rng(ASeed);
  while (b.size() < ASize) {
    if (b.size() % 2048 < 1024)
      b += "node kenbase label attachment ";
    else
      b += char(rng.bounded(256));
  }
  b.truncate(ASize);
  return b;
}

QByteArray LzmaForm(const QByteArray& AData) {
  TMemoryStream src(AData), dest;
  qvLzma::LzmaEncodeStream(src, dest, -1);
  return dest.ToBytes();
}

QByteArray Fish(QByteArray AData) {
  qvCrypto::FishEncodeBuffer(AData.data(), AData.size());
  return AData;
}

class qvBlobRW_ : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

  std::unique_ptr<TSqlDatabase> OpenDb(const QString& AName, int AThreshold) {
    const QString file = FDir.filePath(AName);
    tlDocbaseTemplate::WriteTemplate(file);
    auto db = std::make_unique<TSqlDatabase>(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db->Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FC_NAME,FN_ESTHRESHOD) "
                                "values (1,?,?,?,?)"),
                 {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), AName, AThreshold});
    return db;
  }

  static TRowId Put(TSqlDatabase& ADb, const QByteArray& AData, int APackMode, TRowId AId = 0) {
    TqvBlobWriter w(&ADb, AId, APackMode, true);
    w.WriteBuffer(AData.constData(), AData.size());
    EXPECT_EQ(w.CloseBlob(), AData.size());
    return w.BlobId();
  }

  static QByteArray Get(TSqlDatabase& ADb, TRowId AId, int AUnpackMode = upmBoth, int* ARstPM = nullptr) {
    TqvBlobReader r(&ADb, AId, AUnpackMode);
    if (ARstPM) *ARstPM = r.RstPM();
    TMemoryStream m;
    r.ReadToStream(&m, false);
    return m.ToBytes();
  }

  static TVariant Col(TSqlDatabase& ADb, TRowId AId, const char* ACol) {
    return ADb.QueryValue(QStringLiteral("select %s from TB_BLOB where FN_BLOBID=?"), {ACol}, true, {AId});
  }

  static int ZxfCount(TSqlDatabase& ADb) {
    return static_cast<int>(QDir(qvBlobRW::ExtStgDir(ADb, {}, false)).entryList(QDir::Files).size());
  }

  QTemporaryDir FDir;
};

TEST_F(qvBlobRW_, ThresholdDecidesTheSaveModeAndExternalFilesAreNeverPlain) {
  auto db = OpenDb(QStringLiteral("Notes.znb"), 100);
  const QByteArray small = Body(100), large = Body(101);
  const TRowId a = Put(*db, small, pkmNone);
  const TRowId b = Put(*db, large, pkmNone);

  EXPECT_EQ(Col(*db, a, "FN_SAVEMODE").AsInteger(), smInternal);
  EXPECT_EQ(Col(*db, a, "FN_PKGMODE").AsInteger(), pkmNone);
  EXPECT_EQ(Col(*db, a, "FL_DATA").AsBytes(), small);

  EXPECT_EQ(Col(*db, b, "FN_SAVEMODE").AsInteger(), smExtended);
  EXPECT_EQ(Col(*db, b, "FN_PKGMODE").AsInteger(), pkmEncrypt);
  EXPECT_TRUE(Col(*db, b, "FL_DATA").IsNull());
  const QString file = qvBlobRW::ExtStgFile(*db, Col(*db, b, "FG_BLOBGID").AsString(), false);
  EXPECT_TRUE(file.endsWith(QStringLiteral("Notes.zxs/") + Col(*db, b, "FG_BLOBGID").AsString() + ".zxf"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), Fish(large));

  EXPECT_EQ(Get(*db, a), small);
  EXPECT_EQ(Get(*db, b), large);
  EXPECT_EQ(Col(*db, b, "FN_DD").AsInt64(), qvStreams::Crc32c(0, large.constData(), large.size()));

  // Rewriting the external blob small moves it into the row; the old file becomes garbage.
  Put(*db, small, pkmNone, b);
  EXPECT_EQ(Col(*db, b, "FN_SAVEMODE").AsInteger(), smInternal);
  EXPECT_EQ(Get(*db, b), small);
  EXPECT_EQ(db->CountTable(QStringLiteral("TB_GARBAGE"), QStringLiteral("FC_ROWID=? and FC_GBGTYPE='EXT_FILE'"), {},
                           {Col(*db, b, "FG_BLOBGID")}),
            1);
}

TEST_F(qvBlobRW_, EveryPackModeAndUnpackModeInBothSaveModes) {
  struct Case {
    int stored, upm, need, rst;
  };
  // Stored pack mode x requested unpack mode: the unpacking done and the delivered form.
  const Case cases[] = {
      {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}, {1, 0, 0, 1}, {1, 1, 1, 0}, {1, 2, 0, 1}, {1, 3, 1, 0},
      {2, 0, 0, 2}, {2, 1, 0, 2}, {2, 2, 2, 0}, {2, 3, 2, 0}, {3, 0, 0, 3}, {3, 1, 0, 3}, {3, 2, 2, 1}, {3, 3, 3, 0},
  };
  const QByteArray orig = Body(50000);
  const QByteArray lz = LzmaForm(orig);
  const QByteArray forms[4] = {orig, lz, Fish(orig), Fish(lz)};
  for (int threshold : {1 << 20, 100}) {
    auto db = OpenDb(QStringLiteral("PM%1.znb").arg(threshold), threshold);
    TRowId ids[4];
    for (int pm = 0; pm < 4; ++pm) ids[pm] = Put(*db, orig, pm);
    for (const Case& c : cases) {
      if (threshold == 100 && c.stored == pkmNone) continue;  // raised to mode 2 outside the row
      SCOPED_TRACE(testing::Message() << "threshold " << threshold << " stored " << c.stored << " upm " << c.upm);
      EXPECT_EQ(TqvBlobReader::NeedUPM(c.stored, c.upm), c.need);
      int rst = -1;
      const QByteArray got = Get(*db, ids[c.stored], c.upm, &rst);
      EXPECT_EQ(rst, c.rst);
      EXPECT_TRUE(got == forms[c.rst]) << "delivered " << got.size() << " bytes";
      TqvBlobReader r(db.get(), ids[c.stored], c.upm);
      EXPECT_EQ(r.Size(), orig.size());
    }
    EXPECT_EQ(forms[1].mid(5, 4), QByteArray(4, char(0xFF)));
    EXPECT_EQ(Col(*db, ids[3], "FN_PKGSIZE").AsInt64(), lz.size());
  }
}

TEST_F(qvBlobRW_, EmptyAndMissingInput) {
  auto db = OpenDb(QStringLiteral("E.znb"), 100);
  const std::int64_t rows = db->CountTable(QStringLiteral("TB_BLOB"));
  {
    TqvBlobWriter w(db.get(), 0, pkmBoth, false);
    EXPECT_EQ(w.CloseBlob(), -1);
    TqvBlobWriter unclosed(db.get(), 0, pkmNone, false);
    unclosed.WriteBuffer("abc", 3);  // dropped with a log line, no row
  }
  EXPECT_EQ(db->CountTable(QStringLiteral("TB_BLOB")), rows);

  for (int pm : {pkmDeflate, pkmBoth}) {
    SCOPED_TRACE(pm);
    TqvBlobWriter w(db.get(), 0, pm, true);
    w.Write("", 0);
    EXPECT_EQ(w.CloseBlob(), 0);
    EXPECT_EQ(Col(*db, w.BlobId(), "FN_ORIGSIZE").AsInt64(), 0);
    int rst = -1;
    EXPECT_EQ(Get(*db, w.BlobId(), upmBoth, &rst), QByteArray());
    EXPECT_EQ(rst, 0);
  }
  EXPECT_THROW(TqvBlobReader(db.get(), 0, upmBoth), EAssertionFailed);
  EXPECT_THROW(TqvBlobReader(db.get(), 999, upmBoth), TqvNoRecError);

  TqvBlobWriter w(db.get(), 0, pkmEncrypt, false);
  w.WriteBuffer("x", 1);
  TMemoryStream extra(QByteArray("yz"));
  EXPECT_EQ(w.WriteFromStream(&extra, false), 2);
  EXPECT_THROW(w.Read(nullptr, 1), EqvException);
  EXPECT_EQ(w.CloseBlob(), 3);
  EXPECT_EQ(Get(*db, w.BlobId()), QByteArray("xyz"));
  w.SetAesKey("short");
  w.WriteBuffer("x", 1);
  EXPECT_THROW(w.CloseBlob(), EqvException);
}

TEST_F(qvBlobRW_, MaskPackModeReKeysWithoutChangeRecords) {
  auto db = OpenDb(QStringLiteral("K.znb"), 1000);
  const QByteArray small = Body(500), large = Body(5000);
  std::vector<std::pair<TRowId, QByteArray>> blobs;
  for (int pm = 0; pm < 4; ++pm) {
    blobs.emplace_back(Put(*db, small, pm), small);
    blobs.emplace_back(Put(*db, large, pm), large);
  }
  const auto altVers = [&] {
    return db->QueryValueEx(QStringLiteral("select group_concat(FN_ALTVER) from TB_BLOB"), {}, 0).AsString();
  };
  const QString versions = altVers();
  const std::int64_t changes = db->CountTable(QStringLiteral("TB_ALTVER"));

  qvBlobRW::MaskPackMode(*db, 0x1234);
  EXPECT_EQ(db->UserVersion(), 0x1234);
  const std::int64_t stored = Col(*db, blobs[2].first, "FN_PKGMODE").AsInt64();  // a mode-1 row
  EXPECT_EQ((stored >> 8) & 0xFFFF, 0x1235);
  EXPECT_EQ(stored & 0x80000000LL, 0);
  EXPECT_EQ(qvBlobRW::DecodePM(stored, 0x1234), 1);
  for (const auto& [id, data] : blobs) EXPECT_EQ(Get(*db, id), data);

  qvBlobRW::MaskPackMode(*db, -1);
  EXPECT_GT(db->UserVersion(), 0);
  EXPECT_NE(db->UserVersion(), 0x1234);
  qvBlobRW::MaskPackMode(*db, 0);
  EXPECT_EQ(db->UserVersion(), 0);
  EXPECT_EQ(Col(*db, blobs[2].first, "FN_PKGMODE").AsInt64(), 1);
  for (const auto& [id, data] : blobs) EXPECT_EQ(Get(*db, id), data);
  EXPECT_EQ(altVers(), versions);
  EXPECT_EQ(db->CountTable(QStringLiteral("TB_ALTVER")), changes);

  EXPECT_THROW(qvBlobRW::DecodePM(7, 0), EVerifyException);
}

TEST_F(qvBlobRW_, CloneAcrossDatabasesWithAnExternalBlob) {
  auto src = OpenDb(QStringLiteral("Src.znb"), 100);
  auto dest = OpenDb(QStringLiteral("Dest.zkb"), 100);
  qvBlobRW::MaskPackMode(*src, 0x0321);  // the stored modes differ, the payload bytes do not
  const QByteArray ext = Body(4000, 1), ext2 = Body(3000, 2), small = Body(50, 3);
  TBlobOptField opt;
  opt.FC_ORIGNAME = QStringLiteral("a.txt");
  opt.FN_BDT = int(bdtNodeAtt);
  TRowId e1 = 0, e2 = 0, s1 = 0;
  {
    TMemoryStream m(ext);
    qvBlobRW::StreamToBlob(*src, e1, m, true, {}, &opt, pkmBoth);
    TMemoryStream m2(ext2), m3(small);
    qvBlobRW::StreamToBlob(*src, e2, m2, true, {}, nullptr, pkmEncrypt);
    qvBlobRW::StreamToBlob(*src, s1, m3, true, {}, nullptr, pkmDeflate);
  }
  TqvBlobCloner cloner(src.get(), dest.get());
  TBlobOptField over;
  over.FC_ORIGNAME = QStringLiteral("b.txt");
  over.FC_TXT1 = TVariant::Null();
  const TRowId d1 = cloner.CloneBlob(e1, 0, false, &over);
  const TRowId d2 = cloner.CloneBlob(s1, 0, false);
  EXPECT_EQ(cloner.CloneBlob(0, 0, false), 0);
  EXPECT_EQ(Get(*dest, d1), ext);
  EXPECT_EQ(Get(*dest, d2), small);
  EXPECT_NE(Col(*dest, d1, "FG_BLOBGID").AsString(), Col(*src, e1, "FG_BLOBGID").AsString());
  EXPECT_EQ(Col(*dest, d1, "FC_ORIGNAME").AsString(), QStringLiteral("b.txt"));
  EXPECT_EQ(Col(*dest, d1, "FN_BDT").AsInteger(), bdtNodeAtt);
  EXPECT_EQ(ZxfCount(*dest), 1);

  // Merging another external blob over d1 gives it a new GUID: its old file is garbage.
  const QString oldGuid = Col(*dest, d1, "FG_BLOBGID").AsString();
  EXPECT_EQ(cloner.CloneBlob(e2, d1, true), d1);
  EXPECT_EQ(Get(*dest, d1), ext2);
  EXPECT_EQ(dest->CountTable(QStringLiteral("TB_GARBAGE"), QStringLiteral("FC_ROWID=? and FC_GBGTYPE='EXT_FILE'"),
                             {}, {oldGuid}),
            1);

  // A source whose file is gone: nothing is written, no stray file is left.
  QFile::remove(qvBlobRW::ExtStgFile(*src, Col(*src, e2, "FG_BLOBGID").AsString(), false));
  const std::int64_t rows = dest->CountTable(QStringLiteral("TB_BLOB"));
  const int files = ZxfCount(*dest);
  EXPECT_THROW(cloner.CloneBlob(e2, 0, false), EVerifyException);
  EXPECT_EQ(dest->CountTable(QStringLiteral("TB_BLOB")), rows);
  EXPECT_EQ(ZxfCount(*dest), files);
}

TEST_F(qvBlobRW_, FailedOrRolledBackRowLeavesNoFile) {
  auto db = OpenDb(QStringLiteral("Tx.znb"), 100);
  const QByteArray data = Body(1000);
  const std::int64_t rows = db->CountTable(QStringLiteral("TB_BLOB"));
  // The row statement fails after the external file was put in place.
  db->ExecScript(QStringLiteral("create temp trigger TT_NOBLOB before insert on main.TB_BLOB "
                                "begin select raise(abort, 'refused'); end"));
  {
    TqvBlobWriter w(db.get(), 0, pkmDeflate, false);
    w.WriteBuffer(data.constData(), data.size());
    EXPECT_THROW(w.CloseBlob(), ESqlite3Exception);
  }
  db->ExecScript(QStringLiteral("drop trigger TT_NOBLOB"));
  EXPECT_EQ(db->CountTable(QStringLiteral("TB_BLOB")), rows);
  EXPECT_EQ(ZxfCount(*db), 0);

  // Inside a database transaction that is rolled back, the restore removes the file.
  db->TransactionBegin();
  const TRowId id = Put(*db, data, pkmEncrypt);
  EXPECT_EQ(ZxfCount(*db), 1);
  const QString guid = Col(*db, id, "FG_BLOBGID").AsString();
  db->RollBack();
  TFileTransactor::RestoreAll(false, true, db->Handle());
  EXPECT_EQ(db->CountTable(QStringLiteral("TB_BLOB")), rows);
  EXPECT_EQ(ZxfCount(*db), 0);
  EXPECT_FALSE(QFile::exists(qvFileTX::FileTxRoom(false) + "/BLOB_" + guid + ".ftx.ini"));

  // Committed: the restore completes it and keeps the file.
  db->TransactionBegin();
  const TRowId kept = Put(*db, data, pkmEncrypt);
  db->Commit();
  TFileTransactor::RestoreAll(false, true, db->Handle());
  EXPECT_EQ(ZxfCount(*db), 1);
  EXPECT_EQ(Get(*db, kept), data);
}

// Leftovers of file transactions beside the external files, and lock files.
QStringList SideFiles(TSqlDatabase& ADb) {
  QStringList left = QDir(qvBlobRW::ExtStgDir(ADb, {}, false)).entryList({"*.ftx.*"}, QDir::Files);
  left += QDir(qvFileTX::FileTxRoom(true)).entryList({"*.ftx.lck"}, QDir::Files);
  return left;
}

TEST_F(qvBlobRW_, ExternalBlobsWrittenInsideATransactionFollowItsEnd) {
  struct Case {
    const char* name;
    bool existing;  // the blob exists (committed) before the transaction
    int writes;     // writes inside the transaction
    bool commit;
  };
  const Case cases[] = {
      {"update rolled back", true, 1, false},   {"update written twice, rolled back", true, 2, false},
      {"update written twice, committed", true, 2, true}, {"insert written twice, rolled back", false, 2, false},
      {"insert written twice, committed", false, 2, true},
  };
  const QByteArray orig = Body(1000, 1), w1 = Body(1500, 2), w2 = Body(1200, 3);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = OpenDb(QStringLiteral("Twice%1.znb").arg(n++), 100);
    const std::int64_t rows = db->CountTable(QStringLiteral("TB_BLOB"));
    const TRowId id = c.existing ? Put(*db, orig, pkmEncrypt) : 0;
    db->TransactionBegin();
    const TRowId written = Put(*db, w1, pkmEncrypt, id);
    if (c.writes == 2) Put(*db, w2, pkmEncrypt, written);
    const QByteArray last = c.writes == 2 ? w2 : w1;
    if (c.commit)
      db->Commit();
    else
      db->RollBack();
    // At once, and again after the restore a later connect runs.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      if (c.commit) {
        EXPECT_EQ(Get(*db, written), last);
      } else if (c.existing) {
        EXPECT_EQ(Get(*db, id), orig);
      } else {
        EXPECT_EQ(db->CountTable(QStringLiteral("TB_BLOB")), rows);
        EXPECT_EQ(ZxfCount(*db), 0);
      }
      EXPECT_EQ(SideFiles(*db), QStringList());
      TFileTransactor::RestoreAll(false, true, db->Handle());
    }
  }
}

TEST_F(qvBlobRW_, AFileStepFailingHalfWayPutsTheOldFileBack) {
  auto db = OpenDb(QStringLiteral("Half.znb"), 100);
  const QByteArray orig = Body(1000, 1), next = Body(1500, 2);
  const TRowId id = Put(*db, orig, pkmEncrypt);
  for (bool inTx : {false, true}) {
    SCOPED_TRACE(inTx);
    // The old file is at its backup, the new one not yet moved in.
    qvFileTX::SetStepObserver([](const TFileTransactor&, TFileTxStep AStep) {
      if (AStep == TFileTxStep::snBakFileOK) throw EInOutError(QStringLiteral("the disk went away"), EIO);
    });
    if (inTx) db->TransactionBegin();
    TqvBlobWriter w(db.get(), id, pkmEncrypt, false);
    w.WriteBuffer(next.constData(), next.size());
    EXPECT_THROW(w.CloseBlob(), EInOutError);
    qvFileTX::SetStepObserver({});
    if (inTx) db->Commit();
    EXPECT_EQ(Get(*db, id), orig);
    EXPECT_EQ(SideFiles(*db), QStringList());
  }
}

TEST_F(qvBlobRW_, MovingAPayloadIntoItsRowLeavesTheFileToTheGarbage) {
  auto db = OpenDb(QStringLiteral("Conv.znb"), 100);
  const QByteArray data = Body(3000);
  const TRowId id = Put(*db, data, pkmEncrypt);
  const auto row = [&](const char* ACol) { return Col(*db, id, ACol); };
  const QString guid = row("FG_BLOBGID").AsString();
  const QString file = qvBlobRW::ExtStgFile(*db, guid, false);
  TqvSMConvertor conv(db.get());

  // Inside a caller's transaction that rolls back: row and file as they were.
  db->TransactionBegin();
  EXPECT_TRUE(conv.ExtToInt(id, row("FN_PKGMODE").AsInt64(), row("FN_DD"), file));
  db->RollBack();
  EXPECT_EQ(row("FN_SAVEMODE").AsInteger(), smExtended);
  EXPECT_EQ(Get(*db, id), data);

  // Committed by the caller: the file stays until the garbage run removes it.
  db->TransactionBegin();
  EXPECT_TRUE(conv.ExtToInt(id, row("FN_PKGMODE").AsInt64(), row("FN_DD"), file));
  db->Commit();
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(db->CountTable(QStringLiteral("TB_GARBAGE"), QStringLiteral("FC_ROWID=? and FC_GBGTYPE='EXT_FILE'"), {},
                           {guid}),
            1);
  EXPECT_EQ(Get(*db, id), data);
}

TEST_F(qvBlobRW_, SaveModeConversionAndAMissingExternalFile) {
  auto db = OpenDb(QStringLiteral("C.znb"), 1 << 20);
  const QByteArray data = Body(3000);
  const TRowId id = Put(*db, data, pkmNone);
  const auto row = [&](const char* ACol) { return Col(*db, id, ACol); };
  TqvSMConvertor conv(db.get());
  const QString file = qvBlobRW::ExtStgFile(*db, row("FG_BLOBGID").AsString(), true);

  conv.IntToExt(id, row("FN_PKGMODE").AsInt64(), row("FN_DD"), file);
  EXPECT_EQ(row("FN_SAVEMODE").AsInteger(), smExtended);
  EXPECT_EQ(row("FN_PKGMODE").AsInteger(), pkmEncrypt);
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(Get(*db, id), data);

  EXPECT_TRUE(conv.ExtToInt(id, row("FN_PKGMODE").AsInt64(), row("FN_DD"), file));
  EXPECT_EQ(row("FN_SAVEMODE").AsInteger(), smInternal);
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_EQ(Get(*db, id), data);

  // The file of an external row disappears: the row keeps what it says and reading fails.
  conv.IntToExt(id, row("FN_PKGMODE").AsInt64(), row("FN_DD"), file);
  QFile::remove(file);
  const auto before = db->QueryValue(
      QStringLiteral("select FN_PKGMODE||'/'||FN_PKGSIZE||'/'||FN_SAVEMODE from TB_BLOB where FN_BLOBID=?"), {}, true,
      {id});
  EXPECT_FALSE(conv.ExtToInt(id, row("FN_PKGMODE").AsInt64(), row("FN_DD"), file));
  EXPECT_EQ(db->QueryValue(
                QStringLiteral("select FN_PKGMODE||'/'||FN_PKGSIZE||'/'||FN_SAVEMODE from TB_BLOB where FN_BLOBID=?"),
                {}, true, {id}),
            before);
  EXPECT_THROW(Get(*db, id), EVerifyException);
}

// A compressed body whose decoder cannot start (here: a size it cannot hold) fails with
// an error; the decoder that took the stream chain frees it once.
TEST_F(qvBlobRW_, ADecoderThatCannotStartFailsCleanly) {
  auto db = OpenDb(QStringLiteral("D.znb"), 1 << 20);
  for (int pm : {pkmDeflate, pkmBoth}) {
    SCOPED_TRACE(pm);
    const TRowId id = Put(*db, Body(3000), pm);
    db->Execute2(QStringLiteral("update TB_BLOB set FN_ORIGSIZE=-5 where FN_BLOBID=?"), {}, {id});
    EXPECT_THROW(Get(*db, id), Exception);
  }
}

TEST_F(qvBlobRW_, OwnersAndFileNames) {
  auto db = OpenDb(QStringLiteral("O.znb"), 100);
  TBlobOptField opt;
  opt.FC_OWNER = TSH::EncodeOwnerStr(QStringLiteral("TB_COMMENT"), 5, QStringLiteral("FN_POSTIL"));
  TRowId id = 0;
  TMemoryStream m(QByteArray("postil"));
  qvBlobRW::StreamToBlob(*db, id, m, false, {}, &opt, pkmNone);
  EXPECT_EQ(qvBlobRW::GetBlobIdByOwner(*db, opt.FC_OWNER.AsString()), id);
  EXPECT_EQ(qvBlobRW::GetBlobIdByOwner(*db, QStringLiteral("TB_COMMENT.6.FN_POSTIL")), 0);
  EXPECT_THROW(qvBlobRW::BindBlobToOwner(*db, QStringLiteral("TB_COMMENT.5"), id), EAssertionFailed);

  const QString out = FDir.filePath(QStringLiteral("out.bin"));
  TBlobOptField back;
  EXPECT_EQ(qvBlobRW::BlobToFile(*db, id, out, {}, &back, upmBoth), 6);
  EXPECT_EQ(back.FC_OWNER.AsString(), opt.FC_OWNER.AsString());
  EXPECT_EQ(back.FN_INT1.AsInt64(), 0);
  TRowId again = 0;
  EXPECT_EQ(qvBlobRW::FileToBlob(*db, again, out, false, {}, nullptr, pkmBoth), 6);
  EXPECT_EQ(Get(*db, again), QByteArray("postil"));

  // A GUID read from a foreign row never leaves the folder.
  EXPECT_THROW(qvBlobRW::ExtStgFile(*db, QStringLiteral("../../evil"), false), EVerifyException);
}

}  // namespace

namespace {

// A file packed in steps (as a large body or attachment is, on a worker) and stored.
TRowId PutFile(TSqlDatabase& ADb, const QString& AFile, int APackMode, TRowId AId = 0) {
  TPackedBlob packed;
  EXPECT_TRUE(qvBlobRW::PackFile(AFile, APackMode, true, {}, ADb.ESThreshod(), qvBlobRW::NewPackFile(ADb), packed));
  qvBlobRW::StorePacked(ADb, AId, packed, nullptr);
  EXPECT_FALSE(QFileInfo::exists(packed.File));
  return AId;
}

}  // namespace

// Packed from a file in steps, a payload is stored as TqvBlobWriter stores it: the same
// pack mode (a plain one enciphered outside), save mode, sizes and digest, and it reads
// back the same, new or rewritten, in the row or in its file; nothing is left beside.
TEST_F(qvBlobRW_, AFilePackedInStepsIsStoredAsTheWriterStoresIt) {
  const QString file = FDir.filePath(QStringLiteral("source.bin"));
  const QByteArray data = Body(300000);
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  for (const int threshold : {100, 0x7FFFFFFF}) {
    auto db = OpenDb(QStringLiteral("Steps%1.znb").arg(threshold), threshold);
    for (const int mode : {pkmNone, pkmDeflate, pkmEncrypt, pkmBoth}) {
      SCOPED_TRACE(QStringLiteral("threshold %1, mode %2").arg(threshold).arg(mode).toStdString());
      const TRowId byWriter = Put(*db, data, mode);
      const TRowId byFile = PutFile(*db, file, mode);
      for (const char* col : {"FN_PKGMODE", "FN_SAVEMODE", "FN_ORIGSIZE", "FN_DD"})
        EXPECT_EQ(Col(*db, byFile, col).AsInt64(), Col(*db, byWriter, col).AsInt64()) << col;
      if (!(mode & pkmDeflate)) {
        EXPECT_EQ(Col(*db, byFile, "FN_PKGSIZE").AsInt64(), data.size());
      }
      EXPECT_EQ(Get(*db, byFile), data);
      // LZMA's own bytes: the stream form, with the smaller dictionary of file payloads.
      if (mode == pkmDeflate && threshold > 100) {
        const QByteArray stored = Col(*db, byFile, "FL_DATA").AsBytes();
        EXPECT_EQ(qFromLittleEndian<quint32>(stored.constData() + 1), qvBlobRW::kFileLzmaDict);
        EXPECT_EQ(stored.mid(5, 4), QByteArray(4, '\xFF'));
      }
      // Rewritten by a larger and a smaller file.
      const QString other = FDir.filePath(QStringLiteral("other.bin"));
      for (const int size : {400000, 50}) {
        const QByteArray again = Body(size, 11);
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(again);
        f.close();
        EXPECT_EQ(PutFile(*db, other, mode, byFile), byFile);
        EXPECT_EQ(Get(*db, byFile), again);
      }
    }
    EXPECT_TRUE(QDir(qvBlobRW::ExtStgDir(*db, {}, false)).entryList({"*.pack", "*.ftx.*"}, QDir::Files).isEmpty());
  }
}

// Stopped part-way (the user's cancel), packing leaves nothing: no packed file, no row,
// and the row it would have rewritten as it was. Inside a transaction a packed payload
// follows the transaction's end like any other.
TEST_F(qvBlobRW_, APackingStoppedPartWayLeavesTheOldBlob) {
  auto db = OpenDb(QStringLiteral("Stop.znb"), 100);
  const QString file = FDir.filePath(QStringLiteral("big.bin"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 5; ++i) f.write(Body(1 << 20, i));
  }
  const QByteArray old = Body(5000);
  const TRowId id = Put(*db, old, pkmBoth);
  const QString before = Col(*db, id, "FG_BLOBGID").AsString() + Col(*db, id, "FN_PKGSIZE").AsString();
  const QString out = qvBlobRW::NewPackFile(*db);
  TPackedBlob packed;
  std::int64_t seen = 0;
  EXPECT_FALSE(qvBlobRW::PackFile(file, pkmBoth, false, {}, 100, out, packed, [&](std::int64_t ADone, std::int64_t) {
    seen = ADone;
    return ADone < (2 << 20);
  }));
  EXPECT_EQ(seen, 2 << 20);
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_EQ(Col(*db, id, "FG_BLOBGID").AsString() + Col(*db, id, "FN_PKGSIZE").AsString(), before);
  EXPECT_EQ(Get(*db, id), old);

  // Stored inside a transaction that is rolled back: the old file comes back.
  db->TransactionBegin();
  PutFile(*db, file, pkmBoth, id);
  db->RollBack();
  TFileTransactor::RestoreAll(false, true, db->Handle());
  EXPECT_EQ(Get(*db, id), old);
  EXPECT_TRUE(QDir(qvBlobRW::ExtStgDir(*db, {}, false)).entryList({"*.pack", "*.ftx.*"}, QDir::Files).isEmpty());

  // A packed file a crash left behind goes with the recovery after the next one.
  const QString left = qvBlobRW::NewPackFile(*db);
  {
    QFile f(left);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("left");
  }
  QFile(left).setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
  qvBlobRW::RecoverExtStorage(*db, false);  // the first recovery only marks the time
  EXPECT_TRUE(QFileInfo::exists(left));
  qvBlobRW::RecoverExtStorage(*db, false);
  EXPECT_FALSE(QFileInfo::exists(left));
}

// The child of the durability check below: the saves of bodies outside their rows,
// traced: the first body of a docbase (its folder is made), a clone into another
// docbase, and a body moved out of its row.
TEST_F(qvBlobRW_, TracedSavesOutsideTheRow) {
  if (!TracedChild()) GTEST_SKIP() << "run by the durability check";
  qputenv("TL_TRACE_ROOT", QFile::encodeName(FDir.path() + u':' + qvAppDir::ProgramFolder()));
  auto src = OpenDb(QStringLiteral("Src.zkb"), 100);
  auto dest = OpenDb(QStringLiteral("Dest.zkb"), 100);
  const TRowId inline1 = Put(*src, Body(50), pkmNone);
  const TRowId inline2 = Put(*dest, Body(60), pkmNone);
  TTraceArm arm;
  TTraceArm::Mark("write");
  const TRowId outside = Put(*src, Body(3000), pkmNone);
  TTraceArm::Mark("clone");
  TqvBlobCloner(src.get(), dest.get()).CloneBlob(outside, 0, false);
  TTraceArm::Mark("convert");
  for (const auto& [db, id] : {std::pair{src.get(), inline1}, std::pair{dest.get(), inline2}}) {
    const QString file = qvBlobRW::ExtStgFile(*db, Col(*db, id, "FG_BLOBGID").AsString(), false);
    TqvSMConvertor(db).IntToExt(id, Col(*db, id, "FN_PKGMODE").AsInt64(), Col(*db, id, "FN_DD"), file);
  }
  TTraceArm::Mark("done");
}

TEST(qvBlobRWDurability, ABodyOutsideItsRowIsOnTheDiskBeforeTheRowNamesIt) {
  const TTracedRun run = RunTraced(QStringLiteral("qvBlobRW_.TracedSavesOutsideTheRow"), {});
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  ASSERT_GE(FindEvent(run.Events, "X", "done"), 0) << TraceText(run.Events);
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
}
