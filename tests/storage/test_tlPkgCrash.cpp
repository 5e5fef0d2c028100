// Crash consistency of the package paths: making a backup of a kenbase, restoring a full
// package to a new place, and applying an incremental package to a restored kenbase.
// Each round is a writer process that runs one operation from a fixed state and is
// killed with SIGKILL: at a random moment, right after the n-th file-system call of the
// operation (counted by a preloaded shim: rename, unlink, mkdir, rmdir, fsync), or right
// after a chosen rename. A checker in a fresh process then starts as the program does
// (the start-up recovery, then a connection for writing) and compares every row and
// body with the state before or after the operation; anything in between, a temporary
// file left, or a file that nothing names is a violation.
//
// PkgCrash.Run is the short run of the ordinary tests; scripts/crashtest runs long ones
// (TL_PKG_RANDOM random kills and every deterministic kill, per scenario). The writer
// and the checker are this program started with a filter and settings in the environment.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <dlfcn.h>

#include <cstdio>

#include "SyncTrace.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "base/qvExc.h"
#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvStreams.h"
#include "system/qvCommUtils.h"
#include "tlComResDB.h"
#include "tlDBMaintBM.h"
#include "tlDocbaseTemplate.h"
#include "tlKenbaseBM.h"
#include "tlPkgJournal.h"

namespace {

QString Env(const char* AName) { return qEnvironmentVariable(AName); }

QByteArray Body(int ASize, int ASeed) {
  QRandomGenerator rng(static_cast<quint32>(ASeed));
  QByteArray b(ASize, Qt::Uninitialized);
  for (char& c : b) c = char(rng.bounded(256));
  return b;
}

// The program's environment of a process: its folder, the main and the resource
// databases.
struct TProgram {
  explicit TProgram(const QString& ARoot) {
    qputenv("TESSALOON_HOME", QFile::encodeName(ARoot + QStringLiteral("/home")));
    MainDB = OpenTemplateMainDB(ARoot + QStringLiteral("/home/main.znb"));
    ComRes = tlComResDB::UseEmbededMlsRes(ARoot + QStringLiteral("/home/TLComResDB.qcr"), 1033);
    gsvc.SetComResDB(ComRes.get());
  }
  ~TProgram() {
    gsvc.SetComResDB(nullptr);
    gsvc.SetMainDB(nullptr);
  }
  std::unique_ptr<TSqlDatabase> MainDB, ComRes;
};

// The paths of a run, below its root folder.
struct TLayout {
  QString Root;
  QString P(const QString& ARel) const { return Root + u'/' + ARel; }
  QString Src() const { return P("src/Ken.zkb"); }
  QString Full() const { return P("pkg/Ken_V10.20.zkp"); }
  QString Incr() const { return P("pkg/Ken_V10.21(V10.20).kpp"); }
  QString Base() const { return P("base/R.zkb"); }
  QString Work() const { return P("work"); }
  QString WorkDb() const { return P("work/R.zkb"); }
  QString Backup() const { return P("work/Ken.zkb5"); }
};

// Every node row and every body (its digest, or why it cannot be read) of a kenbase,
// and the package state it carries.
QString Digest(TSqlDatabase& ADb) {
  QStringList out;
  for (TSQLRower r : ADb.GetRowSet(
           QStringLiteral("select FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODEDATA from TB_KENNODE order by 1")))
    out << QStringLiteral("node %1|%2|%3|%4").arg(r.FVS(0), r.FVS(1), r.FVS(2), r.FVS(3));
  QStringList ids;
  ADb.QueryList(QStringLiteral("select FN_BLOBID from TB_BLOB order by 1"), {}, ids, 0);
  for (const QString& id : ids) {
    QString state;
    try {
      TqvBlobReader reader(&ADb, TRowId(id.toLongLong()), upmBoth);
      TMemoryStream m;
      reader.ReadToStream(&m, false);
      state = QString::fromLatin1(QCryptographicHash::hash(m.ToBytes(), QCryptographicHash::Md5).toHex());
    } catch (const Exception& e) {
      state = QStringLiteral("unreadable: ") + e.Message();
    }
    out << QStringLiteral("blob %1|%2").arg(id, state);
  }
  out << QStringLiteral("package ") + ADb.GetConfigValue(QStringLiteral("SYS.RelPkgID"));
  return out.join(u'\n');
}

QString DigestOf(const QString& AFile) {
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  return Digest(db);
}

void WriteText(const QString& AFile, const QString& AText) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AText.toUtf8());
}
QString ReadText(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void CopyDocbase(const QString& AFrom, const QString& ATo) {
  QFile::copy(AFrom, ATo);
  const QString from = TDBMaintBM::ExtStgFolderOf(AFrom), to = TDBMaintBM::ExtStgFolderOf(ATo);
  QDir().mkpath(to);
  for (const QString& f : QDir(from).entryList(QDir::Files)) QFile::copy(from + u'/' + f, to + u'/' + f);
}

void Restore(const QString& APkg, const QString& AIncr, const QString& ADest) {
  TqvGuard guard;
  TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(APkg, AIncr, ADest);
}

// ------------------------------------------------------------------------ the setup

// The source kenbase with bodies inline and outside, its full release, a change (a node
// and its body deleted, a body rewritten, new nodes with bodies outside, titles) and the
// incremental package of it; a kenbase restored from the full package; and the states
// each scenario compares with.
void Prepare(const TLayout& L) {
  for (const char* sub : {"home", "tmp", "src", "pkg", "base", "work", "scratch"}) QDir().mkpath(L.P(sub));
  TProgram program(L.Root);
  tlDocbaseTemplate::WriteTemplate(L.Src());
  std::vector<std::int64_t> nodes;
  {
    TSqlDatabase ken(L.Src(), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    ken.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,"
                                "FN_VERSION,FN_ESTHRESHOD) values (1,?,?,4,'Ken',1020,1000)"),
                 {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid())});
    const auto add = [&](const QString& ATitle, const QByteArray& ABody) {
      TqvBlobWriter w(&ken, 0, pkmEncrypt, true);
      w.WriteBuffer(ABody.constData(), ABody.size());
      w.CloseBlob();
      ken.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODEDATA) values (0, ?, ?)"), {},
                   {ATitle, w.BlobId()});
      nodes.push_back(ken.QueryValue(QStringLiteral("select max(FN_NODEID) from TB_KENNODE")).AsInt64());
    };
    for (int i = 0; i < 4; ++i) add(QStringLiteral("node %1").arg(i), Body(i == 3 ? 300 : 3000 + 500 * i, i));
  }
  {
    TPackParamFormRec p;
    p.CurDBF = L.Src();
    p.PackType = kfKFullPkg;
    p.DestFld = L.P("pkg");
    p.PackFile = QFileInfo(L.Full()).fileName();
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateFullPackage(p);
  }
  {
    TSqlDatabase ken(L.Src(), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    ken.Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID=?"), {}, {nodes[1]});
    const TRowId body0 = TRowId(
        ken.QueryValue(QStringLiteral("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?"), {}, true, {nodes[0]})
            .AsInt64());
    {
      const QByteArray b = Body(5000, 10);
      TqvBlobWriter w(&ken, body0, pkmEncrypt, true);
      w.WriteBuffer(b.constData(), b.size());
      w.CloseBlob();
    }
    for (int i = 0; i < 3; ++i) {
      const QByteArray b = Body(2500 + 700 * i, 20 + i);
      TqvBlobWriter w(&ken, 0, pkmEncrypt, true);
      w.WriteBuffer(b.constData(), b.size());
      w.CloseBlob();
      ken.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODEDATA) values (?, ?, ?)"), {},
                   {nodes[2], QStringLiteral("new %1").arg(i), w.BlobId()});
    }
    ken.Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='renamed' where FN_NODEID=?"), {}, {nodes[3]});
  }
  {
    TPackParamFormRec p;
    p.CurDBF = L.Src();
    p.PackType = kfKDiffPkg;
    p.BasePkg = L.Full();
    p.DestFld = L.P("pkg");
    p.PackFile = QFileInfo(L.Incr()).fileName();
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateIncrPackage(p);
  }
  Restore(L.Full(), QString(), L.Base());
  WriteText(L.P("restored.txt"), DigestOf(L.Base()));
  CopyDocbase(L.Base(), L.P("scratch/A.zkb"));
  {
    TSqlDatabase db(L.P("scratch/A.zkb"), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->ApplyIncrPackage(db, L.Incr());
  }
  WriteText(L.P("applied.txt"), DigestOf(L.P("scratch/A.zkb")));
  WriteText(L.P("source.txt"), DigestOf(L.Src()));
  TDBMaintBM::DeleteDocBase(L.P("scratch/A.zkb"));
}

// ------------------------------------------------------------------------- the writer

// The preloaded shim: the crash shim, or the trace shim of the durability check.
void (*ArmShim())(int) {
  auto arm = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "tl_crash_arm"));
  return arm ? arm : reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "tl_trace_arm"));
}

void WriteRound(const TLayout& L, const QString& AScenario) {
  QDir(L.Work()).removeRecursively();
  QDir().mkpath(L.Work());
  TProgram program(L.Root);
  std::unique_ptr<TSqlDatabase> db;
  if (AScenario == QLatin1String("apply")) {
    CopyDocbase(L.Base(), L.WorkDb());
    db = std::make_unique<TSqlDatabase>(L.WorkDb(), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
  }
  TqvGuard guard;
  TDBMaintBM* maint = TDBMaintBM::NewInst(guard);
  // The temporary folder of this process, for the checker to start with (the test's main
  // gives every process a folder of its own; the program's next start finds its own).
  std::printf("TMPDIR %s\n", qPrintable(QDir::tempPath()));
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  auto arm = ArmShim();
  if (arm) arm(1);
  if (AScenario == QLatin1String("backup")) {
    TPackParamFormRec p;
    p.CurDBF = L.Src();
    p.PackType = kfKBackup;
    p.DestFld = L.Work();
    p.PackFile = QFileInfo(L.Backup()).fileName();
    maint->CreateFullPackage(p);
  } else if (AScenario == QLatin1String("restore")) {
    maint->RestoreFromFullPackage(L.Full(), QString(), L.WorkDb());
  } else {
    maint->ApplyIncrPackage(*db, L.Incr());
  }
  if (arm) arm(0);
  auto count = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "tl_crash_count"));
  std::printf("done %ld\n", count ? count() : 0L);
  std::fflush(stdout);
  if (TracedChild()) return;  // traced, not killed
  QThread::sleep(30);  // the driver kills it
}

// ------------------------------------------------------------------------ the checker

// Files of the extended-storage folder that no row names, and anything else in it.
QStringList StrayFiles(TSqlDatabase& ADb) {
  QStringList named, stray;
  ADb.QueryList(QStringLiteral("select FG_BLOBGID||'.zxf' from TB_BLOB where FN_SAVEMODE=2"), {}, named, 0);
  QStringList garbage;
  ADb.QueryList(QStringLiteral("select FC_ROWID||'.zxf' from TB_GARBAGE where FC_GBGTYPE='EXT_FILE'"), {}, garbage, 0);
  named += garbage;
  const QString ext = qvBlobRW::ExtStgDir(ADb, {}, false);
  for (const QString& f : FolderTree(ext))
    if (!named.contains(f, Qt::CaseInsensitive)) stray << QStringLiteral("stray in the body folder: ") + f;
  return stray;
}

// Opens a kenbase as the program does (a received one is opened read-only), and
// digests it.
QString OpenedDigest(const QString& AFile, QStringList& AProblems, bool AReadOnly = false) {
  try {
    TKenbaseBM bm(nullptr, nullptr, nullptr);
    bm.ConnectDocbase(AFile, AReadOnly);
    TSqlDatabase& db = *bm.Docbase();
    const QString integrity = db.QueryValue(QStringLiteral("PRAGMA integrity_check")).AsString();
    if (integrity != QLatin1String("ok")) AProblems << QStringLiteral("integrity: ") + integrity;
    if (!AReadOnly) AProblems += StrayFiles(db);
    return Digest(db);
  } catch (const Exception& e) {
    return QStringLiteral("cannot open: ") + e.Message();
  }
}

void CheckRound(const TLayout& L, const QString& AScenario) {
  // The next start of the program sees the temporary folder the writer used.
  if (!Env("TL_PKG_WRITER_TMPDIR").isEmpty())
    qputenv("TMPDIR", QFile::encodeName(Env("TL_PKG_WRITER_TMPDIR")));
  TProgram program(L.Root);
  tlPkgJournal::RecoverAtStart();
  QStringList problems;
  QString state;
  if (AScenario == QLatin1String("backup")) {
    if (OpenedDigest(L.Src(), problems) != ReadText(L.P("source.txt"))) problems << "the source changed";
    if (!QFileInfo::exists(L.Backup())) {
      state = QStringLiteral("before");
    } else {
      const QString to = L.P("scratch/B.zkb");
      TDBMaintBM::DeleteDocBase(to);
      try {
        Restore(L.Backup(), QString(), to);
        const QString got = DigestOf(to);
        // The same rows and bodies; the copy carries the backup's own package stamp.
        state = got.section(u'\n', 0, -2) == ReadText(L.P("source.txt")).section(u'\n', 0, -2)
                    ? QStringLiteral("after")
                    : QStringLiteral("torn");
      } catch (const Exception& e) {
        state = QStringLiteral("torn");
        problems << QStringLiteral("the backup cannot be restored: ") + e.Message();
      }
      TDBMaintBM::DeleteDocBase(to);
    }
    for (const QString& f : FolderTree(L.Work()))
      if (f != QFileInfo(L.Backup()).fileName()) problems << QStringLiteral("left in the package folder: ") + f;
    for (const QString& f : FolderTree(L.P("src")))
      if (f.contains(QLatin1String("tmp_zv"))) problems << QStringLiteral("left beside the source: ") + f;
  } else {
    const bool there = QFileInfo::exists(L.WorkDb()), extThere = QFileInfo::exists(L.P("work/R.zxs"));
    const QString before = AScenario == QLatin1String("apply") ? ReadText(L.P("restored.txt")) : QString();
    const QString after = ReadText(L.P(AScenario == QLatin1String("apply") ? "applied.txt" : "restored.txt"));
    if (AScenario == QLatin1String("restore") && !there) {
      state = QStringLiteral("before");
      if (extThere) problems << QStringLiteral("a body folder without its database");
    } else {
      // A kenbase that was received is opened read-only first: it must read what the
      // connection for writing then finds, which finishes what the kill left.
      const QString readOnly =
          AScenario == QLatin1String("apply") ? OpenedDigest(L.WorkDb(), problems, true) : QString();
      const QString got = OpenedDigest(L.WorkDb(), problems);
      if (AScenario == QLatin1String("apply") && readOnly != got)
        problems << QStringLiteral("read-only, found:\n") + readOnly;
      state = got == before ? QStringLiteral("before") : got == after ? QStringLiteral("after") : QStringLiteral("torn");
      if (state == QLatin1String("torn")) problems << QStringLiteral("found:\n") + got;
    }
    for (const QString& f : FolderTree(L.Work()))
      if (f != QLatin1String("R.zkb") && !f.startsWith(QLatin1String("R.zxs")) && !f.startsWith(QLatin1String("R.zkb-")))
        problems << QStringLiteral("left in the destination folder: ") + f;
  }
  if (state == QLatin1String("torn")) problems << QStringLiteral("neither the state before nor after");
  for (const QString& f : FolderTree(TCU::TempFolder())) problems << QStringLiteral("left in the temporary folder: ") + f;
  for (const QString& f : FolderTree(tlPkgJournal::Room(false))) problems << QStringLiteral("record left: ") + f;
  std::printf("RESULT state=%s problems=%d\n", qPrintable(state), int(problems.size()));
  for (const QString& p : problems) std::printf("PROBLEM %s\n", qPrintable(QString(p).replace(u'\n', u' ')));
  std::fflush(stdout);
}

TEST(PkgCrash, Round) {
  const QString root = Env("TL_PKG_ROOT");
  if (root.isEmpty()) GTEST_SKIP() << "started by the driver";
  const TLayout L{root};
  if (Env("TL_PKG_ROLE") == QLatin1String("check"))
    CheckRound(L, Env("TL_PKG_SCENARIO"));
  else
    WriteRound(L, Env("TL_PKG_SCENARIO"));
}

// ------------------------------------------------------------------------- the driver

struct TKill {
  QString Shim;       // TL_SHIM_KILL_AT
  QString RenameTo;   // TL_SHIM_KILL_RENAME_TO
  QString RenameInto; // TL_SHIM_KILL_RENAME_INTO
  QString SyncUnder;  // TL_SHIM_KILL_SYNC_UNDER
  int DelayMs = -1;   // a timed kill after "ready"
};

struct TRoundResult {
  bool Killed = false, Inside = false;
  long Count = 0;
  qint64 Ms = 0;
  QString State;
  QStringList Problems;
};

QProcessEnvironment RoundEnv(const TLayout& L, const QString& AScenario, const QString& ARole) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TL_PKG_ROOT", L.Root);
  env.insert("TL_PKG_SCENARIO", AScenario);
  env.insert("TL_PKG_ROLE", ARole);
  env.insert("TMPDIR", L.P("tmp"));  // a killed writer cannot clean its own
  return env;
}

TRoundResult RunRound(const TLayout& L, const QString& AScenario, const TKill& AKill) {
  TRoundResult r;
  QProcessEnvironment env = RoundEnv(L, AScenario, QStringLiteral("write"));
  env.insert("LD_PRELOAD", QStringLiteral(TL_CRASH_SHIM));
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
  env.insert("TL_SHIM_KILL_AT", AKill.Shim);
  env.insert("TL_SHIM_KILL_RENAME_TO", AKill.RenameTo);
  env.insert("TL_SHIM_KILL_RENAME_INTO", AKill.RenameInto);
  env.insert("TL_SHIM_KILL_SYNC_UNDER", AKill.SyncUnder);
  QProcess w;
  w.setProcessEnvironment(env);
  w.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PkgCrash.Round")});
  EXPECT_TRUE(w.waitForStarted());
  QByteArray out;
  while (!out.contains("ready\n") && w.state() == QProcess::Running && w.waitForReadyRead(120000))
    out += w.readAllStandardOutput();
  QElapsedTimer t;
  t.start();
  if (AKill.DelayMs >= 0) {
    QThread::msleep(static_cast<unsigned long>(AKill.DelayMs));
  } else {
    while (!out.contains("done ") && w.state() == QProcess::Running && w.waitForReadyRead(120000))
      out += w.readAllStandardOutput();
  }
  if (w.state() == QProcess::Running) w.kill();
  w.waitForFinished(60000);
  out += w.readAllStandardOutput();
  r.Ms = t.elapsed();
  r.Killed = w.exitStatus() == QProcess::CrashExit;
  const auto done = QRegularExpression(QStringLiteral("done (\\d+)")).match(QString::fromLatin1(out));
  r.Inside = r.Killed && out.contains("ready\n") && !done.hasMatch();
  if (done.hasMatch()) r.Count = done.captured(1).toLong();
  if (!r.Killed) r.Problems << QStringLiteral("the writer ended on its own: ") + QString::fromLocal8Bit(out.right(1500)) +
                               QString::fromLocal8Bit(w.readAllStandardError().right(1500));

  QProcess c;
  QProcessEnvironment checkEnv = RoundEnv(L, AScenario, QStringLiteral("check"));
  const auto tmpdir =
      QRegularExpression(QStringLiteral("TMPDIR ([^\n]+)\n")).match(QString::fromLocal8Bit(out));
  if (tmpdir.hasMatch()) checkEnv.insert("TL_PKG_WRITER_TMPDIR", tmpdir.captured(1));
  c.setProcessEnvironment(checkEnv);
  c.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PkgCrash.Round")});
  c.waitForFinished(120000);
  const QString check = QString::fromLocal8Bit(c.readAllStandardOutput());
  const auto m = QRegularExpression(QStringLiteral("RESULT state=(\\w+) problems=(\\d+)")).match(check);
  if (!m.hasMatch()) {
    r.Problems << QStringLiteral("the checker reported nothing: ") + check.right(1500) +
                      QString::fromLocal8Bit(c.readAllStandardError().right(1500));
    return r;
  }
  r.State = m.captured(1);
  for (const QString& l : check.split(u'\n'))
    if (l.startsWith(QLatin1String("PROBLEM "))) r.Problems << l.mid(8);
  return r;
}

struct TFigures {
  int Kills = 0, Inside = 0, Violations = 0, Before = 0, After = 0;
  QStringList Problems;
  void Take(const TRoundResult& R, const QString& AWhat) {
    Kills += R.Killed ? 1 : 0;
    Inside += R.Inside ? 1 : 0;
    Before += R.State == QLatin1String("before") ? 1 : 0;
    After += R.State == QLatin1String("after") ? 1 : 0;
    if (!R.Problems.isEmpty()) {
      ++Violations;
      Problems << AWhat + QStringLiteral(": ") + R.Problems.join(QStringLiteral(" / "));
    }
  }
};

class PkgCrashFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Env("TL_PKG_ROOT").isEmpty()) GTEST_SKIP();
    ASSERT_TRUE(FDir.isValid());
    if (!Env("TL_CRASH_KEEP").isEmpty()) {
      FDir.setAutoRemove(false);
      std::printf("CRASHDIR %s\n", qPrintable(FDir.path()));
    }
    L.Root = FDir.path();
    Prepare(L);
  }
  QTemporaryDir FDir;
  TLayout L;
};

// A kill right after the first file of the package is moved into the body folder: the
// rows are committed by then, and the next connection must find every body, a read-only
// one too (the others are still staged).
TEST_F(PkgCrashFixture, ApplyKilledAfterItsCommitKeepsEveryBody) {
  TKill kill;
  kill.RenameInto = L.P("work/R.zxs");
  const TRoundResult r = RunRound(L, QStringLiteral("apply"), kill);
  EXPECT_TRUE(r.Inside);
  EXPECT_EQ(r.State, "after");
  EXPECT_TRUE(r.Problems.isEmpty()) << r.Problems.join(u'\n').toStdString();
}

// A kill right after the restored database gets its name: its bodies must be there.
TEST_F(PkgCrashFixture, RestoreKilledAfterTheDatabaseIsInPlaceHasItsBodies) {
  TKill kill;
  kill.RenameTo = L.WorkDb();
  const TRoundResult r = RunRound(L, QStringLiteral("restore"), kill);
  EXPECT_TRUE(r.Inside);
  EXPECT_EQ(r.State, "after");
  EXPECT_TRUE(r.Problems.isEmpty()) << r.Problems.join(u'\n').toStdString();
}

// A kill while the backup copies the kenbase into the program's temporary folder: the
// next start leaves nothing of that copy behind.
TEST_F(PkgCrashFixture, BackupKilledInItsCopyLeavesNothingBehind) {
  TKill kill;
  kill.SyncUnder = L.P("tmp");
  const TRoundResult r = RunRound(L, QStringLiteral("backup"), kill);
  EXPECT_TRUE(r.Inside);
  EXPECT_EQ(r.State, "before");
  EXPECT_TRUE(r.Problems.isEmpty()) << r.Problems.join(u'\n').toStdString();
}

// The durability check of the three paths: each one traced, with the rules of
// SyncTrace.h (content and names on the disk before anything relies on them).
class PkgDurability : public PkgCrashFixture {};

TEST_F(PkgDurability, EachPathSyncsWhatItReliesOn) {
  for (const QString scenario : {"backup", "restore", "apply"}) {
    SCOPED_TRACE(scenario.toStdString());
    QProcessEnvironment env = RoundEnv(L, scenario, QStringLiteral("write"));
    // The program's temporary folder holds nothing that must survive a power cut.
    env.insert("TL_TRACE_SKIP", L.P("tmp"));
    const TTracedRun run = RunTraced(QStringLiteral("PkgCrash.Round"), {L.Root}, env);
    ASSERT_TRUE(run.Finished) << run.Output.toStdString();
    ASSERT_TRUE(run.Output.contains("done ")) << run.Output.toStdString();
    EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
  }
}

// Each scenario: a calibration round (killed after the operation) that counts the
// file-system calls, then a kill after each of them (TL_PKG_STEP=1; the short run
// kills after three of them), then TL_PKG_RANDOM kills at random moments over the
// operation's time.
TEST_F(PkgCrashFixture, Run) {
  const int random = Env("TL_PKG_RANDOM").isEmpty() ? 1 : Env("TL_PKG_RANDOM").toInt();
  const int step = Env("TL_PKG_STEP").isEmpty() ? 0 : Env("TL_PKG_STEP").toInt();
  const quint32 seed = Env("TL_CRASH_SEED").isEmpty() ? 20261217u : Env("TL_CRASH_SEED").toUInt();
  QStringList scenarios{"backup", "restore", "apply"};
  if (!Env("TL_PKG_SCENARIO").isEmpty()) scenarios = Env("TL_PKG_SCENARIO").split(u',');
  QRandomGenerator rng(seed);
  for (const QString& scenario : scenarios) {
    QElapsedTimer timer;
    timer.start();
    TFigures f;
    const TRoundResult calibration = RunRound(L, scenario, {});
    f.Take(calibration, QStringLiteral("calibration"));
    ASSERT_EQ(calibration.State, "after") << calibration.Problems.join(u'\n').toStdString();
    const long calls = calibration.Count;
    // The short run: three kills spread over the calls, from a seeded start.
    const long every = step > 0 ? step : std::max(1L, calls / 3);
    int deterministic = 0;
    for (long n = 1 + (step > 0 ? 0 : rng.bounded(static_cast<int>(every))); n <= calls; n += every, ++deterministic) {
      TKill kill;
      kill.Shim = QString::number(n);
      f.Take(RunRound(L, scenario, kill), QStringLiteral("kill after call %1").arg(n));
    }
    const int span = static_cast<int>(std::max<qint64>(50, calibration.Ms * 6 / 5));
    for (int i = 0; i < random; ++i) {
      TKill kill;
      kill.DelayMs = static_cast<int>(rng.bounded(span));
      f.Take(RunRound(L, scenario, kill), QStringLiteral("kill at %1 ms").arg(kill.DelayMs));
    }
    std::printf("CRASHRUN scenario=%s seed=%u calls=%ld deterministic=%d random=%d kills=%d inside=%d before=%d "
                "after=%d violations=%d seconds=%.1f\n",
                qPrintable(scenario), seed, calls, deterministic, random, f.Kills, f.Inside, f.Before, f.After,
                f.Violations, timer.elapsed() / 1000.0);
    for (const QString& p : f.Problems) std::printf("  %s\n", qPrintable(p));
    std::fflush(stdout);
    EXPECT_EQ(f.Violations, 0) << scenario.toStdString();
  }
}

}  // namespace
