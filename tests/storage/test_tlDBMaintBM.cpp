// A database's kind from its tables, a docbase copied and deleted with its folder, the
// vacuum with its save-mode reconcile, and the repair command's integrity report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "base/qvVariant.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDBMaintBM.h"
#include "tlDocbaseTemplate.h"

namespace {

void WriteBytes(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

QStringList Entries(const QString& AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class DBMaint : public ::testing::Test {
 protected:
  QString Path(const QString& AName) const { return dir.filePath(AName); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(DBMaint, KindFromTheTables) {
  struct TCase {
    const char* Script;
    TTLFileType Kind;
  };
  const TCase cases[] = {
      {"", kfNoteBase},  // no summary row, TB_COMMENT present
      {"insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) values (1, 'g', 4, 'k', "
       "'a');",
       kfKenBase},
      {"drop table TB_COMMENT;", kfKenBase},
      {"drop view VW_NODEATTSMRY; drop table TB_KENNODE;", kfComRes},
      {"drop view VW_DATABASE; drop table TB_DBSMRY;", kfUnknown},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    const QString file = Path(QStringLiteral("k%1.znb").arg(n++));
    tlDocbaseTemplate::WriteTemplate(file);
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.ExecScript(QString::fromLatin1(c.Script));
    EXPECT_EQ(TDBMaintBM::GetDbType(db), c.Kind);
  }
}

TEST_F(DBMaint, CopyTakesTheFolderAndTheLoggedPages) {
  const QString f = Path("Notes.znb"), d = Path("Notes.zxs");
  tlDocbaseTemplate::WriteTemplate(f);
  ASSERT_TRUE(QDir().mkpath(d + "/sub"));
  WriteBytes(d + "/a.zxf", "a");
  WriteBytes(d + "/sub/b", "b");
  // A change still in the write-ahead log of an open connection.
  TSqlDatabase live(f, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  live.ExecScript("PRAGMA wal_autocheckpoint=0;");
  live.SetConfigValue("USR.Test", QStringLiteral("in the log"));
  ASSERT_GT(QFileInfo(f + "-wal").size(), 0);
  // A stale log beside the copy's name must not be replayed onto it.
  WriteBytes(f + ".tmp-wal", "stale");

  QString copy;
  TDBMaintBM::CopyDocBase(f, dir.path(), copy, ".tmp");
  EXPECT_EQ(copy, f + ".tmp");
  EXPECT_FALSE(QFileInfo::exists(f + ".tmp-wal"));
  {
    TSqlDatabase db(copy, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    EXPECT_EQ(db.GetConfigValue("USR.Test"), "in the log");
  }
  EXPECT_EQ(Entries(d + ".tmp"), (QStringList{"a.zxf", "sub"}));
  EXPECT_EQ(Entries(d + ".tmp/sub"), QStringList{"b"});

  // Into another folder, without extra extension, over an older copy.
  ASSERT_TRUE(QDir().mkpath(Path("out/Notes.zxs/old")));
  TDBMaintBM::CopyDocBase(f, Path("out"), copy, "");
  EXPECT_EQ(copy, Path("out/Notes.znb"));
  EXPECT_EQ(Entries(Path("out/Notes.zxs")), (QStringList{"a.zxf", "sub"}));
}

TEST_F(DBMaint, CopyOntoItselfIsRefused) {
  const QString f = Path("Notes.znb"), d = Path("Notes.zxs");
  tlDocbaseTemplate::WriteTemplate(f);
  ASSERT_TRUE(QDir().mkpath(d));
  WriteBytes(d + "/a.zxf", "a");
  QString copy;
  EXPECT_EQ(MessageOf([&] { TDBMaintBM::CopyDocBase(f, dir.path() + "/./", copy, ""); }),
            "EVerifyException:A copy of " + f +
                " cannot replace the docbase itself; choose another folder or name.");
  EXPECT_EQ(Entries(d), QStringList{"a.zxf"});
  EXPECT_TRUE(QFileInfo(f).size() > 0);
}

TEST_F(DBMaint, CopyWithoutFolderAndDelete) {
  const QString f = Path("Notes.znb");
  tlDocbaseTemplate::WriteTemplate(f);
  QString copy;
  TDBMaintBM::CopyDocBase(f, dir.path(), copy, ".tmp");
  EXPECT_EQ(Entries(dir.path()), (QStringList{"Notes.znb", "Notes.znb.tmp"}));

  ASSERT_TRUE(QDir().mkpath(Path("Notes.zxs/sub")));
  TDBMaintBM::DeleteDocBase(f);
  EXPECT_EQ(Entries(dir.path()), QStringList{"Notes.znb.tmp"});
  TDBMaintBM::DeleteDocBase(f);  // nothing left: nothing to do
  EXPECT_THROW(TDBMaintBM::CopyDocBase(f, dir.path(), copy, ".x"), EVerifyException);
}

namespace {

QByteArray Bytes(int ASize) {
  QByteArray b(ASize, '\0');
  for (int i = 0; i < ASize; ++i) b[i] = static_cast<char>(i * 7 + 3);
  return b;
}

TRowId PutBlob(TSqlDatabase& ADb, const QByteArray& AData) {
  TqvBlobWriter w(&ADb, 0, pkmNone, true);
  w.WriteBuffer(AData.constData(), AData.size());
  w.CloseBlob();
  return w.BlobId();
}

}  // namespace

TEST_F(DBMaint, VacuumReconcilesTheSaveModesAndDropsUnusedFiles) {
  const QString file = Path(QStringLiteral("Notes.znb"));
  tlDocbaseTemplate::WriteTemplate(file);
  TRowId small = 0, large = 0;
  QString zxs;
  {
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FC_NAME,FN_ESTHRESHOD) "
                               "values (1,?,?,'n',100)"),
                {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid())});
    small = PutBlob(db, Bytes(50));   // inline
    large = PutBlob(db, Bytes(150));  // outside
    zxs = qvBlobRW::ExtStgDir(db, {}, false);
    // Now 150 bytes belong inline.
    db.Execute2(QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=200 where FN_DBSID=1"));
  }
  ASSERT_EQ(QDir(zxs).entryList(QDir::Files).size(), 1);
  WriteBytes(zxs + QStringLiteral("/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E6F}.zxf"), "orphan");
  QDir().mkpath(zxs + QStringLiteral("/sub"));
  WriteBytes(zxs + QStringLiteral("/sub/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E70}.zxf"), "kept");

  RecordingPresenter boxes;
  {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->Vacuum(file);
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("Vacuum finished"))) << boxes.boxes[0].text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(zxs + QStringLiteral("/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E6F}.zxf")));
  EXPECT_TRUE(QFileInfo::exists(zxs + QStringLiteral("/sub/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E70}.zxf")));
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".tmp")));
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".bak")));

  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // What stays outside is what belongs there: the template's welcome document.
  QStringList outside;
  db.QueryList(QStringLiteral("select FG_BLOBGID || '.zxf' from TB_BLOB where FN_SAVEMODE=2 order by 1"), {}, outside, 0);
  EXPECT_EQ(QDir(zxs).entryList(QDir::Files, QDir::Name), outside);
  EXPECT_EQ(db.CountTable(QStringLiteral("TB_BLOB"), QStringLiteral("FN_SAVEMODE=1 and FN_PKGSIZE>200")), 0);
  for (auto [id, size] : {std::pair{small, 50}, std::pair{large, 150}}) {
    EXPECT_EQ(db.QueryValue(QStringLiteral("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?"), {}, true, {id})
                  .AsInteger(),
              smInternal);
    TqvBlobReader r(&db, id, upmBoth);
    TMemoryStream m;
    r.ReadToStream(&m, false);
    EXPECT_EQ(m.ToBytes(), Bytes(size));
  }
}

TEST_F(DBMaint, VacuumOfAnOldSchemaReportsAndLeavesTheFile) {
  const QString file = Path(QStringLiteral("Old.znb"));
  tlDocbaseTemplate::WriteTemplate(file);
  {
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.SetConfigValue(QStringLiteral("SYS.DBSV"), QStringLiteral("20210909"));
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  RecordingPresenter boxes;
  {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->Vacuum(file);
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("needs to be upgraded"))) << boxes.boxes[0].text.toStdString();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

TEST_F(DBMaint, RepairReportsTheIntegrityCheckAndChangesNothing) {
  const QString good = Path(QStringLiteral("Good.znb"));
  tlDocbaseTemplate::WriteTemplate(good);
  const QString junk = Path(QStringLiteral("Junk.znb"));
  WriteBytes(junk, QByteArray(5000, 'x'));
  TqvGuard guard;
  TDBMaintBM* m = TDBMaintBM::NewInst(guard);
  EXPECT_EQ(m->RepairDocbase(good),
            QStringLiteral("Integrity check of %1: no damage found. Nothing was changed.").arg(good));
  EXPECT_TRUE(m->RepairDocbase(junk).startsWith(QStringLiteral("Repair is not available for ") + junk))
      << m->RepairDocbase(junk).toStdString();
  EXPECT_EQ(QFileInfo(junk).size(), 5000);
  EXPECT_EQ(MessageOf([&] { m->RepairDocbase(Path(QStringLiteral("none.znb"))); }),
            QStringLiteral("EVerifyException:The file or folder does not exists: ") + Path(QStringLiteral("none.znb")));
}
