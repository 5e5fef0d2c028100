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

// Opening for writing truncates an existing file, and the destructor flushes and closes it. A
// failed ASSERT leaves this helper, not the test.
void WriteBytes(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

// Lists one level, hidden entries included and sorted by name. A subfolder appears by its name,
// without its contents.
QStringList Entries(const QString& AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A new temporary folder for each test, deleted with the fixture.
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
  // The cases show the precedence. FN_DBTYPE 4 decides although TB_COMMENT is there; without a
  // summary row TB_COMMENT tells a notebase from a kenbase. Lacking TB_KENNODE outweighs having
  // TB_COMMENT, and lacking TB_DBSMRY leaves the kind unknown.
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
    // Every case starts from a fresh template, so a table dropped in one is back in the next.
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
  // With automatic checkpoints off, the setting written next stays in the log as long as this
  // connection is open.
  live.ExecScript("PRAGMA wal_autocheckpoint=0;");
  live.SetConfigValue("USR.Test", QStringLiteral("in the log"));
  // Guards the test's own premise: if the log were empty, copying the main file alone would pass
  // too.
  ASSERT_GT(QFileInfo(f + "-wal").size(), 0);
  // A stale log beside the copy's name must not be replayed onto it.
  WriteBytes(f + ".tmp-wal", "stale");

  QString copy;
  // The extra extension goes on both parts, giving Notes.znb.tmp and Notes.zxs.tmp. The path of
  // the copied file comes back through the third argument.
  TDBMaintBM::CopyDocBase(f, dir.path(), copy, ".tmp");
  EXPECT_EQ(copy, f + ".tmp");
  EXPECT_FALSE(QFileInfo::exists(f + ".tmp-wal"));
  {
    TSqlDatabase db(copy, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    // The value was in the log and not yet in the main file, so finding it here shows that the
    // copy took the logged pages along.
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
  // "/./" spells the same folder differently, so comparing the paths as text would not notice.
  // Since a copy replaces the folder at its target, going ahead would destroy the bodies about to
  // be copied.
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
  // A docbase without a body folder gives a copy without one; no empty folder is made.
  EXPECT_EQ(Entries(dir.path()), (QStringList{"Notes.znb", "Notes.znb.tmp"}));

  ASSERT_TRUE(QDir().mkpath(Path("Notes.zxs/sub")));
  TDBMaintBM::DeleteDocBase(f);
  // The body folder goes with its contents, while the copy beside it, whose name merely starts the
  // same, stays.
  EXPECT_EQ(Entries(dir.path()), QStringList{"Notes.znb.tmp"});
  TDBMaintBM::DeleteDocBase(f);  // nothing left: nothing to do
  // Deleting what is gone is accepted, but copying needs a source and throws.
  EXPECT_THROW(TDBMaintBM::CopyDocBase(f, dir.path(), copy, ".x"), EVerifyException);
}

namespace {

// A repeatable pattern: byte i is i*7+3 modulo 256, so it starts 3, 10, 17, and after 255 at i=36
// comes 6 at i=37. Since 7 is odd, the pattern repeats only after 256 bytes, and a shifted or cut
// body is noticed.
QByteArray Bytes(int ASize) {
  QByteArray b(ASize, '\0');
  for (int i = 0; i < ASize; ++i) b[i] = static_cast<char>(i * 7 + 3);
  return b;
}

// Stored without packing, so the length passed in is the very size that is weighed against the
// threshold.
TRowId PutBlob(TSqlDatabase& ADb, const QByteArray& AData) {
  TqvBlobWriter w(&ADb, 0, pkmNone, true);
  w.WriteBuffer(AData.constData(), AData.size());
  w.CloseBlob();
  return w.BlobId();
}

QString GuidOfBlob(TSqlDatabase& ADb, TRowId AId) {
  return ADb.QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {}, true, {AId}).AsString();
}

}  // namespace

TEST_F(DBMaint, VacuumReconcilesTheSaveModesAndDropsUnusedFiles) {
  const QString file = Path(QStringLiteral("Notes.znb"));
  tlDocbaseTemplate::WriteTemplate(file);
  TRowId small = 0, large = 0;
  QString zxs;
  {
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // The threshold of 100 has to be in place before the blobs are written, because the writer
    // picks the save mode at that moment.
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FC_NAME,FN_ESTHRESHOD) "
                               "values (1,?,?,'n',100)"),
                {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid())});
    small = PutBlob(db, Bytes(50));   // inline
    large = PutBlob(db, Bytes(150));  // outside
    zxs = qvBlobRW::ExtStgDir(db, {}, false);
    // Now 150 bytes belong inline.
    db.Execute2(QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=200 where FN_DBSID=1"));
  }
  // Just the 150-byte body lies outside so far. After the vacuum it must be inline and its file
  // gone.
  ASSERT_EQ(QDir(zxs).entryList(QDir::Files).size(), 1);
  // Named like a body file, but with a GUID that no blob row has. The file in the subfolder is
  // named the same way and must survive, as the cleanup does not descend.
  WriteBytes(zxs + QStringLiteral("/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E6F}.zxf"), "orphan");
  QDir().mkpath(zxs + QStringLiteral("/sub"));
  WriteBytes(zxs + QStringLiteral("/sub/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E70}.zxf"), "kept");

  RecordingPresenter boxes;
  {
    // The earlier connection is closed by now, so the vacuum meets a docbase that nobody else
    // holds open.
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->Vacuum(file);
  }
  // A success is said as every operation's success is.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Vacuum finished"));
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Operation Succeeded"));
  EXPECT_TRUE(boxes.boxes[0].flags & MB_ICONINFORMATION);
  EXPECT_FALSE(QFileInfo::exists(zxs + QStringLiteral("/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E6F}.zxf")));
  EXPECT_TRUE(QFileInfo::exists(zxs + QStringLiteral("/sub/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E70}.zxf")));
  // Neither a working copy nor a backup may stay beside the docbase after success.
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".tmp")));
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".bak")));

  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // What stays outside is what belongs there: the template's welcome document.
  QStringList outside;
  db.QueryList(QStringLiteral("select FG_BLOBGID || '.zxf' from TB_BLOB where FN_SAVEMODE=2 order by 1"), {}, outside, 0);
  // Equality in both directions: a file for every outside body and no file without a row.
  EXPECT_EQ(QDir(zxs).entryList(QDir::Files, QDir::Name), outside);
  // The counterpart to the files: no body above the new threshold of 200 may still be inline.
  EXPECT_EQ(db.CountTable(QStringLiteral("TB_BLOB"), QStringLiteral("FN_SAVEMODE=1 and FN_PKGSIZE>200")), 0);
  // 50 was inline from the start; 150 was above the old threshold of 100 but is below 200, so it
  // has been moved. Both must read back byte for byte.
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
    // Sets the stored schema version back, which is enough for the docbase to count as one that
    // needs an upgrade.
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
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Operation Failed"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The whole file is compared, so even a changed header or counter would show. The refusal must
  // come before the first write.
  EXPECT_EQ(f.readAll(), before);
}

TEST_F(DBMaint, RepairReportsTheIntegrityCheckAndChangesNothing) {
  const QString good = Path(QStringLiteral("Good.znb"));
  tlDocbaseTemplate::WriteTemplate(good);
  TqvGuard guard;
  TDBMaintBM* m = TDBMaintBM::NewInst(guard);
  EXPECT_EQ(m->RepairDocbase(good),
            QStringLiteral("Integrity check of %1: no damage found. Nothing was changed.").arg(good));

  // A damaged page: the check's findings are a failure, and nothing is written.
  const QString bad = Path(QStringLiteral("Bad.znb"));
  {
    TSqlDatabase db(bad, qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    // With the rollback journal everything committed is in the main file, so the raw bytes read
    // below are complete and no log can hide the damage.
    db.ExecScript(QStringLiteral("PRAGMA journal_mode=DELETE; create table T (a integer primary key, b text);"
                                 "create index IT on T (b);"));
    // A single transaction spares a commit for each of the 2000 rows.
    db.TransactionBegin();
    for (int i = 0; i < 2000; ++i)
      db.Execute2(QStringLiteral("insert into T (b) values (?)"), {}, {QStringLiteral("row %1 of the table").arg(i)});
    db.Commit();
  }
  QByteArray bytes;
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    bytes = f.readAll();
  }
  // At 4096 bytes a page the file must reach beyond page 8, since the last bytes overwritten below
  // lie there.
  ASSERT_GT(bytes.size(), 8 * 4096);
  // Page 7 starts at 6*4096 = 24576. Every fourth byte is overwritten from 24676 on, which leaves
  // the first 100 bytes of the page alone; the last write is at 24576+4092+100 = 28768, just
  // inside page 8.
  for (int i = 0; i < 4096; i += 4) bytes[6 * 4096 + i + 100] = char(0xEE);  // inside page 7
  WriteBytes(bad, bytes);
  const QString msg = MessageOf([&] { m->RepairDocbase(bad); });
  EXPECT_TRUE(msg.startsWith(QStringLiteral("EVerifyException:Integrity check of ") + bad + " found damage"))
      << msg.toStdString();
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The check reads and reports; the damaged file must be the same to the byte afterwards.
  EXPECT_EQ(f.readAll(), bytes);

  // Content that is no SQLite database at all is reported as damage too, whereas a path that does
  // not exist gets its own message.
  const QString junk = Path(QStringLiteral("Junk.znb"));
  WriteBytes(junk, QByteArray(5000, 'x'));
  EXPECT_TRUE(MessageOf([&] { m->RepairDocbase(junk); }).contains(QStringLiteral("found damage")));
  EXPECT_EQ(QFileInfo(junk).size(), 5000);
  EXPECT_EQ(MessageOf([&] { m->RepairDocbase(Path(QStringLiteral("none.znb"))); }),
            QStringLiteral("EVerifyException:The file or folder does not exist: ") + Path(QStringLiteral("none.znb")));
}

namespace {

/// A docbase from the template with its summary row, and pages freed by a deletion.
void DocbaseWithFreePages(const QString& AFile, int AKind) {
  // AKind is 1 for a notebase and 4 for a kenbase. The summary row carries FN_DBSID 1, which marks
  // it as the file's own row.
  tlDocbaseTemplate::WriteTemplate(AFile);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME) "
                             "values (1,?,?,?,'d')"),
              {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), AKind});
  // The rows take 300 * 1000 bytes. At 4096 bytes a page no more than four fit, so dropping the
  // table frees at least 75 pages, above the 50 the tests ask for. SQLite keeps them on the free
  // list until a vacuum.
  db.ExecScript(QStringLiteral("create table TB_TEMP_FILL (x); insert into TB_TEMP_FILL "
                               "select randomblob(1000) from (with recursive c(n) as (select 1 union all "
                               "select n+1 from c where n<300) select n from c); drop table TB_TEMP_FILL;"));
}

std::int64_t FreePages(const QString& AFile) {
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  return db.QueryValue(QStringLiteral("PRAGMA freelist_count")).AsInt64();
}

/// Summary rows in AFile that list the kenbases AListed (file names as given).
void ListKenbases(const QString& AFile, const QStringList& AListed) {
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // No FN_DBSID is given, so these rows take further ids. The file's own row should already be
  // there, as it is after DocbaseWithFreePages.
  for (const QString& k : AListed)
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,FC_DBFILE) "
                               "values (?,?,4,?,?)"),
                {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), k, k});
}

/// Vacuums AFile and returns the one report it shows, its caption in ACaption.
QString VacuumReport(const QString& AFile, QString* ACaption = nullptr) {
  RecordingPresenter boxes;
  {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->Vacuum(AFile);
  }
  // A function that returns a value cannot use ASSERT, so the test runs on after a failure here
  // and the lines below must cope with an empty list.
  EXPECT_EQ(boxes.boxes.size(), 1u);
  if (ACaption) *ACaption = boxes.boxes.empty() ? QString() : boxes.boxes[0].caption;
  return boxes.boxes.empty() ? QString() : boxes.boxes[0].text;
}

}  // namespace

TEST_F(DBMaint, VacuumCompactsTheNotebaseAndItsKenbasesInPlace) {
  const QString nb = Path(QStringLiteral("Notes.znb")), good = Path(QStringLiteral("Good.zkb"));
  DocbaseWithFreePages(nb, 1);
  DocbaseWithFreePages(good, 4);
  // The names are relative to the notebase's folder. Gone.zkb has no file, which must not stop the
  // work on the others.
  ListKenbases(nb, {QStringLiteral("Good.zkb"), QStringLiteral("Gone.zkb")});
  // Checked first, since the zero counts at the end would mean nothing if there had been no free
  // pages.
  ASSERT_GT(FreePages(nb), 50);
  ASSERT_GT(FreePages(good), 50);
  // What an upgrade left beside the file is not ours to touch.
  WriteBytes(nb + QStringLiteral(".bak"), "kept by the upgrade");

  QString caption;
  const QString report = VacuumReport(nb, &caption);
  // The line break after the success text shows that more follows, namely the kenbases that could
  // not be done.
  ASSERT_TRUE(report.contains(QStringLiteral("Vacuum finished\r\n"))) << report.toStdString();
  EXPECT_TRUE(report.contains(Path(QStringLiteral("Gone.zkb")))) << report.toStdString();
  // Done, with a kenbase it could not do: not a plain success.
  EXPECT_EQ(caption, QStringLiteral("Operation Ended"));
  // A kenbase that went well is not mentioned.
  EXPECT_FALSE(report.contains(good)) << report.toStdString();
  EXPECT_EQ(FreePages(nb), 0);
  EXPECT_EQ(FreePages(good), 0);
  QFile bak(nb + QStringLiteral(".bak"));
  ASSERT_TRUE(bak.open(QIODevice::ReadOnly));
  EXPECT_EQ(bak.readAll(), QByteArray("kept by the upgrade"));
  for (const QString& f : {nb, good}) {
    EXPECT_FALSE(QFileInfo::exists(f + QStringLiteral(".tmp")));
    // QFileInfo gives size 0 for a file that does not exist, so a removed log passes as well as an
    // emptied one.
    EXPECT_EQ(QFileInfo(f + QStringLiteral("-wal")).size(), 0);  // checkpointed
  }
}

TEST_F(DBMaint, VacuumFollowsOnlyTheNotebasesOwnListAndEachFileOnce) {
  const QString nb = Path(QStringLiteral("Notes.znb")), self = Path(QStringLiteral("Self.zkb")),
                other = Path(QStringLiteral("Other.zkb"));
  DocbaseWithFreePages(nb, 1);
  // A received kenbase whose summary claims a notebase, listing itself, the notebase and
  // a kenbase the notebase does not list.
  DocbaseWithFreePages(self, 1);
  DocbaseWithFreePages(other, 4);
  // One kenbase under two spellings, and the notebase itself. Recognising repeats takes the
  // resolved file, not the text of the entry.
  ListKenbases(nb, {QStringLiteral("Self.zkb"), QStringLiteral("Notes.znb"), QStringLiteral("./Self.zkb")});
  ListKenbases(self, {QStringLiteral("Self.zkb"), QStringLiteral("Notes.znb"), QStringLiteral("Other.zkb")});

  const QString report = VacuumReport(nb);
  EXPECT_TRUE(report.contains(QStringLiteral("Vacuum finished"))) << report.toStdString();
  // An entry met a second time is passed over in silence, not reported as a failure.
  EXPECT_FALSE(report.contains(QStringLiteral("not vacuumed"))) << report.toStdString();
  EXPECT_EQ(FreePages(nb), 0);
  EXPECT_EQ(FreePages(self), 0);
  EXPECT_GT(FreePages(other), 50);  // listed only by the kenbase
}

// Bodies are written under one threshold and reconciled under another, with sizes one below,
// exactly at and one above 131072. A body whose file is gone and files without a proper owner are
// mixed in.
TEST_F(DBMaint, ReconcileMovesAtTheThresholdAndKeepsWhatItCannotPlace) {
  const QString file = Path(QStringLiteral("Ken.zkb"));
  tlDocbaseTemplate::WriteTemplate(file);
  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
  db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,FN_ESTHRESHOD) "
                             "values (1,?,?,4,'k',100)"),
              {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid())});
  // Under the threshold of 100 both this body and the next go to files. Raising it to ten million
  // then puts the following two inline, so the final value finds bodies on the wrong side in both
  // directions.
  const TRowId extIn = PutBlob(db, Bytes(131071));  // outside now, belongs inline
  const TRowId missing = PutBlob(db, Bytes(300));   // outside, its file will be gone
  db.Execute2(QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=10000000 where FN_DBSID=1"));
  const TRowId out = PutBlob(db, Bytes(131073));    // inline now, belongs outside
  const TRowId stays = PutBlob(db, Bytes(131072));  // inline, exactly the threshold
  // Now 131071 belongs inline, 131073 outside, and 131072 inline, because a body goes outside only
  // when it is larger than the threshold.
  db.Execute2(QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=131072 where FN_DBSID=1"));
  auto mode = [&](TRowId AId) {
    return db.QueryValue(QStringLiteral("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?"), {}, true, {AId})
        .AsInteger();
  };
  ASSERT_EQ(mode(extIn), smExtended);
  ASSERT_EQ(mode(out), smInternal);
  const QString zxs = qvBlobRW::ExtStgDir(db, {}, false);
  const QString missingFile = qvBlobRW::ExtStgFile(db, GuidOfBlob(db, missing), false);
  ASSERT_TRUE(QFile::remove(missingFile));
  // Pack mode, size and save mode joined into one text, to be compared with the same query after
  // the run.
  const QString missingRow =
      db.QueryValue(QStringLiteral("select FN_PKGMODE||'/'||FN_PKGSIZE||'/'||FN_SAVEMODE from TB_BLOB where "
                                   "FN_BLOBID=?"),
                    {}, true, {missing})
          .AsString();
  // An orphan goes; a name that matches a blob's GUID only without regard to case stays,
  // as does a file in a subfolder.
  const QString orphan = zxs + QStringLiteral("/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E6F}.zxf");
  // The GUID belongs to the blob that stays inline, so no row claims a file of this name; it
  // differs from the GUID in case alone.
  const QString lowered = zxs + u'/' + GuidOfBlob(db, stays).toLower() + QStringLiteral(".zxf");
  WriteBytes(orphan, "orphan");
  WriteBytes(lowered, "someone's");
  QDir().mkpath(zxs + QStringLiteral("/sub"));
  WriteBytes(zxs + QStringLiteral("/sub/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E70}.zxf"), "kept");

  const tlDBMaintBM::TReconcileResult r = tlDBMaintBM::reconcile_savemode(db);
  // The two conversions are extIn moving in and out moving out. The blob without a file is not
  // counted, though its 300 bytes belong inline too.
  EXPECT_EQ(r.Converted, 2);
  // Named by the full path of the absent file, so a user can tell which body could not be read.
  EXPECT_EQ(r.Missing, QStringList{missingFile});
  EXPECT_EQ(r.KeptByCase, QStringList{lowered});
  EXPECT_EQ(mode(out), smExtended);
  EXPECT_EQ(mode(stays), smInternal);
  EXPECT_EQ(mode(extIn), smInternal);
  // The missing body's row is left as it was: no empty body in its place.
  EXPECT_EQ(db.QueryValue(QStringLiteral("select FN_PKGMODE||'/'||FN_PKGSIZE||'/'||FN_SAVEMODE from TB_BLOB "
                                         "where FN_BLOBID=?"),
                          {}, true, {missing})
                .AsString(),
            missingRow);
  EXPECT_FALSE(QFileInfo::exists(orphan));
  EXPECT_TRUE(QFileInfo::exists(lowered));
  EXPECT_TRUE(QFileInfo::exists(zxs + QStringLiteral("/sub/{8F0B2C1E-5D9A-4C3B-9E7F-1A2B3C4D5E70}.zxf")));
  for (auto [id, size] : {std::pair{extIn, 131071}, std::pair{out, 131073}, std::pair{stays, 131072}}) {
    TqvBlobReader rd(&db, id, upmBoth);
    TMemoryStream m;
    rd.ReadToStream(&m, false);
    // Content must survive the move in both directions, and the body at exactly the threshold must
    // not have been touched.
    EXPECT_EQ(m.ToBytes(), Bytes(size));
  }
}
