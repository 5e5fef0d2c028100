// A database's kind from its tables, and a docbase copied and deleted with its folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestUtil.h"
#include "base/qvVariant.h"
#include "db/qvSQLite3.h"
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
