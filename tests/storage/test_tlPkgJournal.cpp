// The records of package operations and what the next start makes of those a crash
// left: temporary names removed, renames past the point of no return finished (or
// undone when something else took the name), owned docbases deleted, nested
// operations ended inside out; the program's temporary folder emptied of our files; and
// an incremental package's staging folder finished or dropped by the next connection.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "TestUtil.h"
#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseTemplate.h"
#include "tlPkgJournal.h"

namespace {

void Touch(const QString& APath, const QByteArray& AData = "x") {
  QDir().mkpath(QFileInfo(APath).absolutePath());
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AData);
}

QStringList Records() { return QDir(tlPkgJournal::Room(false)).entryList(QDir::Files); }

QString LogText() {
  QFile f(logger().LogFileName());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class PkgJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    ASSERT_EQ(tlPkgJournal::RecoverAll(), 0);
  }
  QString P(const QString& ARel) const { return FDir.filePath(ARel); }
  QTemporaryDir FDir;
};

}  // namespace

// A record holds the state its operation reached; a copy taken while it is alive stands
// for a process that died there.
TEST_F(PkgJournal, TheNextStartEndsWhatEachStateLeft) {
  struct TCase {
    const char* Name;
    std::function<void()> Run;       // builds the files, leaves a record behind
    QStringList Expected;            // the folder afterwards
  };
  const auto snapshot = [](const std::function<void(tlPkgJournal::TPkgRecord&)>& AStep, const QStringList& AStems) {
    QTemporaryDir keep;
    {
      tlPkgJournal::TPkgRecord record(AStems);
      AStep(record);
      for (const QString& r : Records()) QFile::copy(tlPkgJournal::Room(false) + u'/' + r, keep.filePath(r));
    }
    for (const QString& r : QDir(keep.path()).entryList(QDir::Files))
      QFile::copy(keep.filePath(r), tlPkgJournal::Room(false) + u'/' + r);
  };
  const QString dest = P("d/R.zkb"), ext = P("d/R.zxs");
  const std::vector<TCase> cases{
      {"temporary names only: removed, with their side files and content; others stay",
       [&] {
         Touch(dest + ".tmp_zv12");
         Touch(dest + ".tmp_zv12-wal");
         Touch(dest + ".tmp_zv12.a1B2c3");  // the zip library's file before its rename
         Touch(ext + ".tmp_zv34/{A}.zxf");
         Touch(dest + ".tmp_zvX");
         Touch(P("d/Other.zkb.tmp_zv1"));
         snapshot([](tlPkgJournal::TPkgRecord&) {}, {dest, ext});
       },
       {"Other.zkb.tmp_zv1", "R.zkb.tmp_zvX"}},
      {"between the two renames: the database follows its folder",
       [&] {
         Touch(ext + "/{A}.zxf");
         Touch(dest + ".tmp_zv5");
         snapshot([&](tlPkgJournal::TPkgRecord& r) { r.Commit({{ext + ".tmp_zv6", ext}, {dest + ".tmp_zv5", dest}}); },
                  {dest, ext});
       },
       {"R.zkb", "R.zxs", "R.zxs/{A}.zxf"}},
      {"a name taken meanwhile: what was placed goes, the other file stays",
       [&] {
         Touch(ext + "/{A}.zxf");
         Touch(dest + ".tmp_zv5");
         Touch(dest, "theirs");
         snapshot([&](tlPkgJournal::TPkgRecord& r) { r.Commit({{ext + ".tmp_zv6", ext}, {dest + ".tmp_zv5", dest}}); },
                  {dest, ext});
       },
       {"R.zkb"}},
      {"an owned docbase: deleted with its folder and side files",
       [&] {
         Touch(dest);
         Touch(dest + "-journal");
         Touch(ext + "/{A}.zxf");
         snapshot([&](tlPkgJournal::TPkgRecord& r) { r.Own({dest}); }, {dest, ext});
       },
       {}},
      {"a restore inside the dialog's: the inner one is finished, then the pair removed",
       [&] {
         const QString part = P("d/R1.part.znb"), partExt = P("d/R1.part.zxs");
         Touch(part + ".tmp_zv7");
         Touch(partExt + ".tmp_zv8/{A}.zxf");
         snapshot([&](tlPkgJournal::TPkgRecord& r) { r.Own({part}); }, {});
         snapshot([&](tlPkgJournal::TPkgRecord& r) {
           r.Commit({{partExt + ".tmp_zv8", partExt}, {part + ".tmp_zv7", part}});
         }, {part, partExt});
       },
       {}},
      {"a swap cut short after its third rename: the last one is finished",
       [&] {
         Touch(dest + ".bak", "old");
         Touch(ext + ".bak/{A}.zxf", "old");
         Touch(dest, "new");
         Touch(ext + ".tmp/{A}.zxf", "new");
         snapshot(
             [&](tlPkgJournal::TPkgRecord& r) {
               r.CommitSwap(
                   {{dest, dest + ".bak"}, {ext, ext + ".bak"}, {dest + ".tmp", dest}, {ext + ".tmp", ext}});
             },
             {dest + ".tmp"});
       },
       {"R.zkb", "R.zkb.bak", "R.zxs", "R.zxs.bak", "R.zxs.bak/{A}.zxf", "R.zxs/{A}.zxf"}},
      {"a swap that cannot go on: every file stays where it is",
       [&] {
         Touch(dest + ".bak", "old");
         Touch(ext + "/{A}.zxf", "old");
         Touch(ext + ".tmp/{A}.zxf", "new");
         snapshot(
             [&](tlPkgJournal::TPkgRecord& r) {
               r.CommitSwap(
                   {{dest, dest + ".bak"}, {ext, ext + ".bak"}, {dest + ".tmp", dest}, {ext + ".tmp", ext}});
             },
             {dest + ".tmp"});
       },
       {"R.zkb.bak", "R.zxs.bak", "R.zxs.bak/{A}.zxf", "R.zxs.tmp", "R.zxs.tmp/{A}.zxf"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QDir(P("d")).removeRecursively();
    QDir().mkpath(P("d"));
    c.Run();
    ASSERT_FALSE(Records().isEmpty());
    EXPECT_GE(tlPkgJournal::RecoverAll(), 1);
    EXPECT_EQ(FolderTree(P("d")), c.Expected);
    EXPECT_EQ(Records(), QStringList());
    if (QString(c.Name).startsWith("a name taken")) {
      QFile f(dest);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), "theirs");
    }
  }
}

TEST_F(PkgJournal, ARecordMadeInsideAnotherSortsAfterItInTheSameMillisecondAndWhenTheClockGoesBack) {
  // The next start ends the newest record first; it finds the newest by the name.
  for (const qint64 step : {0, -1000}) {
    SCOPED_TRACE(step);
    qint64 now = 1760000000000;
    const tlPkgJournal::TClock prev = tlPkgJournal::SetClock([&] { return now += step; });
    for (int round = 0; round < 20; ++round) {
      tlPkgJournal::TPkgRecord outer({});
      const QStringList before = Records();
      tlPkgJournal::TPkgRecord inner({});
      const QStringList both = Records();
      ASSERT_EQ(before.size(), 1);
      ASSERT_EQ(both.size(), 2);
      EXPECT_EQ(both.first(), before.first()) << "round " << round;
    }
    tlPkgJournal::SetClock(prev);
  }
}

TEST_F(PkgJournal, TheStartEmptiesTheTemporaryFolderOfOurFilesOnly) {
  qputenv("TMPDIR", QFile::encodeName(P("tmp")));
  QDir().mkpath(P("tmp"));
  const QString folder = TCU::TempFolder();
  if (!folder.startsWith(P("tmp"))) GTEST_SKIP() << "the temporary folder was chosen before this test";
  Touch(folder + "/tmp_zv123.db");
  Touch(folder + "/tmp_zv123.db-wal");
  // A database copy onto one of our names that a crash cut short, with its journal.
  Touch(folder + "/tmp_zv124.zkb.tmp_zv9876");
  Touch(folder + "/tmp_zv124.zkb.tmp_zv9876-journal");
  Touch(folder + "/Ken_V10.20_zv.qvz");
  Touch(folder + "/Ken_V10.20_zv (2).qvz");
  Touch(folder + "/notes.txt");
  // Another program's lock file beside a file it received is not ours.
  Touch(folder + "/.~lock.report_zv.docx#");
  // A file handed to another program in the earlier run, which still has it open.
  const QString held = folder + "/report_zv.docx";
  Touch(held);
  QProcess holder;
  holder.start("/bin/sh", {"-c", "exec 3<\"$0\"; echo ready; exec sleep 30", held});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  const qsizetype logFrom = LogText().size();
  EXPECT_EQ(tlPkgJournal::RemoveTempLeftovers(), 6);
  EXPECT_EQ(FolderTree(folder), (QStringList{".~lock.report_zv.docx#", "notes.txt", "report_zv.docx"}));
  // Logged as what they are: the program's temporary files, not a package operation's.
  const QString logged = LogText().mid(logFrom);
  EXPECT_EQ(logged.count(QStringLiteral("Removed a temporary file an earlier run of the program left: ")), 6)
      << logged.toStdString();
  EXPECT_FALSE(logged.contains(QStringLiteral("package operation"))) << logged.toStdString();
  holder.kill();
  holder.waitForFinished(5000);
  // The next start, once that program let it go, removes it.
  tlPkgJournal::RecoverAtStart();
  EXPECT_EQ(FolderTree(folder), (QStringList{".~lock.report_zv.docx#", "notes.txt"}));
}

// The staging folder of an incremental package: its files move in only when the
// database carries the package of its journal; the files it names for deletion go then.
TEST_F(PkgJournal, AStagingFolderFollowsThePackageStateOfItsDatabase) {
  const QString g1 = "{11111111-1111-1111-1111-111111111111}.zxf", g2 = "{22222222-2222-2222-2222-222222222222}.zxf",
                g3 = "{33333333-3333-3333-3333-333333333333}.zxf";
  const QString pkg = "{44444444-4444-4444-4444-444444444444}";
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    QDir(P("k")).removeRecursively();
    const QString file = P("k/K.zkb");
    QDir().mkpath(P("k"));
    tlDocbaseTemplate::WriteTemplate(file);
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.SetConfigValue("SYS.RelPkgID", committed ? pkg : QStringLiteral("{55555555-5555-5555-5555-555555555555}"));
    Touch(P("k/K.zxs/") + g1, "old body");
    Touch(P("k/K.zxs/") + g2, "deleted blob");
    const QString staging = tlPkgJournal::NewApplyStaging(P("k/K.zxs"));
    Touch(staging + u'/' + g1, "new body");
    Touch(staging + u'/' + g3, "new blob");
    tlPkgJournal::WriteApplyJournal(staging, pkg, {g2});
    // A second folder cut short before its journal: always dropped.
    const QString cut = tlPkgJournal::NewApplyStaging(P("k/K.zxs"));
    Touch(cut + u'/' + g2, "half");
    tlPkgJournal::FinishApply(db);
    EXPECT_EQ(FolderTree(P("k/K.zxs")), committed ? (QStringList{g1, g3}) : (QStringList{g1, g2}));
    QFile f(P("k/K.zxs/") + g1);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), committed ? "new body" : "old body");
  }
}
