// Crash consistency of the blob store. A writer child opens a docbase and runs seeded
// transactions over blobs (create, update, update twice in one transaction, delete as
// a node body is deleted, every pack mode, inline and external, some rolled back on
// purpose); before each commit it appends the expected state to a synced side log and
// marks the transaction committed after. The driver kills it with SIGKILL at a random
// moment (or at a chosen point of a file transaction or of a database commit), then a
// fresh process recovers the docbase as a connect does and checks it: every blob as
// last committed (the one transaction in flight wholly before or wholly after), no
// external row without its file, no external file that nothing names, a sound
// database, and a second recovery that changes nothing.
//
// BlobCrash.Run is the short run of the ordinary tests; scripts/crashtest runs long
// ones (TL_CRASH_ITERATIONS, TL_CRASH_SEED). The writer and the checker are the same
// program started with a filter and their settings in the environment.
#include "TestDocbaseBM.h"
#include "base/qvExc.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvFileTX.h"
#include "tlDocbaseBM.h"
#include "tlDocbaseTemplate.h"
#include "values/qvDynVars.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

namespace {

constexpr int kThreshold = 512;  // low, so that blobs move between inline and external
constexpr int kMaxBlobs = 10;
const QString kOwner = QStringLiteral("CRASH");
const QString kDeleted = QStringLiteral("DEL");

QString Env(const char* AName) { return qEnvironmentVariable(AName); }

QString Hash(const QByteArray& AData) {
  return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Md5).toHex());
}

// Appends whole lines to the side log, synced before it returns.
void AppendLog(const QString& AFile, const QByteArray& ALines) {
  const int fd = ::open(QFile::encodeName(AFile).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, ALines.constData(), ALines.size()), ALines.size());
  ::fdatasync(fd);
  ::close(fd);
}

// ---------------------------------------------------------------------- the side log

struct TLoggedTx {
  QString Name;
  std::map<qint64, QString> States;  // blob id -> content hash or DEL
  char End = 0;                        // 'C' committed, 'R' rolled back, 0 in flight
};

std::vector<TLoggedTx> ReadLog(const QString& AFile) {
  std::vector<TLoggedTx> txs;
  QFile f(AFile);
  if (!f.open(QIODevice::ReadOnly)) return txs;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QList<QByteArray> p = raw.split(' ');
    if (p.size() < 2) continue;  // a line cut by the kill
    const QString name = QString::fromLatin1(p[1]);
    if (p[0] == "T") {
      txs.push_back({name, {}, 0});
    } else if (p[0] == "S" && p.size() == 4 && !txs.empty() && txs.back().Name == name) {
      txs.back().States[p[2].toLongLong()] = QString::fromLatin1(p[3]);
    } else if ((p[0] == "C" || p[0] == "R") && !txs.empty() && txs.back().Name == name) {
      txs.back().End = p[0][0];
    }
  }
  return txs;
}

// ------------------------------------------------------------------------- the writer

QByteArray Content(QRandomGenerator& ARng) {
  const int size = static_cast<int>(ARng.bounded(2400));
  QByteArray b;
  b.reserve(size);
  const bool noisy = ARng.bounded(2) == 0;
  while (b.size() < size) {
    if (noisy && ARng.bounded(3) == 0)
      b += char(ARng.bounded(256));
    else
      b += "kenbase node body ";
  }
  b.truncate(size);
  return b;
}

TRowId WriteBlob(TSqlDatabase& ADb, TRowId AId, const QByteArray& AData, int APackMode) {
  TqvBlobWriter w(&ADb, AId, APackMode, ADb.TransactionActive());
  TBlobOptField opt;
  opt.Clear();
  opt.FC_OWNER = kOwner;
  w.OptFieldFrom(opt);
  // Write itself, so that an empty body is a body of 0 bytes, not no input.
  EXPECT_EQ(w.Write(AData.constData(), AData.size()), AData.size());
  EXPECT_EQ(w.CloseBlob(), AData.size());
  return w.BlobId();
}

std::set<qint64> LiveIds(TSqlDatabase& ADb) {
  std::set<qint64> ids;
  TSqlRequest req;
  ADb.Prepare(req, QStringLiteral("select FN_BLOBID from TB_BLOB where FC_OWNER=?"));
  req.BindText(1, kOwner);
  while (req.Step() == SQLITE_ROW) ids.insert(req.ColumnInt(0));
  return ids;
}

// Kills the process at the chosen occurrence of a point: a journal step or a database
// commit (inside SQLite's commit, before it is durable).
int gKillAt = 0;
int gSeen = 0;
void CountAndMaybeDie() {
  if (gKillAt > 0 && ++gSeen == gKillAt) ::raise(SIGKILL);
}

// Writes until killed.
void WriteUntilKilled(TTestDocbaseBM& bm, const QString& logFile) {
  const QString tag = Env("TL_CRASH_TAG");
  QRandomGenerator rng(Env("TL_CRASH_SEED").toUInt());
  TSqlDatabase& db = *bm.Docbase();
  std::set<qint64> ids = LiveIds(db);

  const QStringList kill = Env("TL_CRASH_KILL").split(u' ', Qt::SkipEmptyParts);
  if (kill.size() == 2) {
    gKillAt = kill[1].toInt();
    if (kill[0] == QStringLiteral("commit")) {
      sqlite3_commit_hook(db.Handle(), [](void*) { CountAndMaybeDie(); return 0; }, nullptr);
    } else {
      const TFileTxStep step = qvFileTX::ToTxStep(kill[0]);
      qvFileTX::SetStepObserver([step](const TFileTransactor&, TFileTxStep AStep) {
        if (AStep == step) CountAndMaybeDie();
      });
    }
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  for (int n = 1;; ++n) {
    const QString txName = tag + u'.' + QString::number(n);
    const auto logBegin = [&](const std::map<qint64, QString>& AStates) {
      QByteArray lines = "T " + txName.toLatin1() + "\n";
      for (const auto& [id, state] : AStates)
        lines += "S " + txName.toLatin1() + ' ' + QByteArray::number(id) + ' ' + state.toLatin1() + '\n';
      AppendLog(logFile, lines);
    };
    const std::vector<qint64> live(ids.begin(), ids.end());
    const auto anyLive = [&] { return live[rng.bounded(static_cast<quint32>(live.size()))]; };
    const int pick = static_cast<int>(rng.bounded(100));
    if (pick < 20 && !live.empty()) {
      // One change committed on its own: logged before, marked after.
      const qint64 id = anyLive();
      if (rng.bounded(10) < 7) {
        const QByteArray data = Content(rng);
        logBegin({{id, Hash(data)}});
        WriteBlob(db, static_cast<TRowId>(id), data, static_cast<int>(rng.bounded(4)));
      } else {
        logBegin({{id, kDeleted}});
        bm.DeleteNodeBody(0, static_cast<TRowId>(id));
        ids.erase(id);
      }
      AppendLog(logFile, "C " + txName.toLatin1() + "\n");
      continue;
    }
    if (pick < 24) {
      bm.DeleteGarbage();  // as closing after many changes does
      continue;
    }
    std::map<qint64, QString> states;
    std::set<qint64> after = ids;
    const bool wasActive = db.SafeStartTx(false);
    const int ops = 1 + static_cast<int>(rng.bounded(3));
    for (int op = 0; op < ops; ++op) {
      const int r = static_cast<int>(rng.bounded(100));
      std::vector<qint64> cur(after.begin(), after.end());
      if (cur.empty() || (r < 30 && after.size() < kMaxBlobs)) {
        const QByteArray data = Content(rng);
        const qint64 id = WriteBlob(db, 0, data, static_cast<int>(rng.bounded(4)));
        states[id] = Hash(data);
        after.insert(id);
        continue;
      }
      const qint64 id = cur[rng.bounded(static_cast<quint32>(cur.size()))];
      if (r < 85) {
        // Updated once, or twice in this transaction.
        const int times = r < 60 ? 1 : 2;
        for (int t = 0; t < times; ++t) {
          const QByteArray data = Content(rng);
          WriteBlob(db, static_cast<TRowId>(id), data, static_cast<int>(rng.bounded(4)));
          states[id] = Hash(data);
        }
      } else {
        bm.DeleteNodeBody(0, static_cast<TRowId>(id));
        states[id] = kDeleted;
        after.erase(id);
      }
    }
    if (rng.bounded(100) < 10) {
      db.SafeRollbackTx(wasActive);  // on purpose: nothing is logged, nothing changes
      continue;
    }
    logBegin(states);
    db.SafeCommitTx(wasActive);
    AppendLog(logFile, "C " + txName.toLatin1() + "\n");
    ids = after;
  }
}

// ------------------------------------------------------------------------ the checker

// Everything a recovery could change: rows, garbage, files beside the database and
// the journals.
QString Snapshot(TSqlDatabase& ADb) {
  QStringList out;
  for (const char* sql :
       {"select FN_BLOBID||'|'||FG_BLOBGID||'|'||FN_SAVEMODE||'|'||FN_PKGSIZE||'|'||FN_PKGMODE||'|'||"
        "ifnull(FN_ALTVER,'') from TB_BLOB order by FN_BLOBID",
        "select FN_GBGID||'|'||FC_GBGTYPE||'|'||ifnull(FC_ROWID,'') from TB_GARBAGE order by FN_GBGID"}) {
    QStringList rows;
    ADb.QueryList(QString::fromLatin1(sql), {}, rows, 0);
    out += rows;
  }
  for (const QFileInfo& fi : QDir(qvBlobRW::ExtStgDir(ADb, {}, false)).entryInfoList(QDir::Files, QDir::Name))
    out << fi.fileName() + u':' + QString::number(fi.size());
  out += QDir(qvFileTX::FileTxRoom(true)).entryList({QStringLiteral("*.ftx.ini")}, QDir::Files, QDir::Name);
  return out.join(u'\n');
}

QString ActualState(TSqlDatabase& ADb, qint64 AId) {
  if (!ADb.Exists2(QStringLiteral("TB_BLOB"), QStringLiteral("FN_BLOBID=?"), {}, {AId})) return kDeleted;
  try {
    TqvBlobReader r(&ADb, static_cast<TRowId>(AId), upmBoth);
    TMemoryStream m;
    r.ReadToStream(&m, false);
    return Hash(m.ToBytes());
  } catch (const Exception& e) {
    return QStringLiteral("unreadable(") + e.Message() + u')';
  }
}

// Checks the docbase that ABm has just connected (and so recovered) against the log;
// prints one RESULT line and a PROBLEM line per problem.
void CheckRecovered(TTestDocbaseBM& bm, const QString& dbFile, const QString& logFile) {
  QStringList problems;
  int lost = 0, orphans = 0;
  QString inflight = QStringLiteral("none");
  TSqlDatabase& db = *bm.Docbase();

  // Expected: the committed transactions of the log, and the one in flight (at most
  // one, the last) wholly before or wholly after.
  std::vector<TLoggedTx> txs = ReadLog(logFile);
  std::map<qint64, QString> committed;
  TLoggedTx* open = nullptr;
  for (TLoggedTx& tx : txs) {
    if (tx.End == 'C')
      for (const auto& [id, st] : tx.States) committed[id] = st;
    else if (tx.End == 0)
      open = &tx;
  }
  if (open && open != &txs.back()) problems << QStringLiteral("a transaction in flight that is not the last");
  std::map<qint64, QString> expected = committed;
  if (open) {
    std::map<qint64, QString> after = committed;
    for (const auto& [id, st] : open->States) after[id] = st;
    bool isBefore = true, isAfter = true;
    for (const auto& [id, st] : open->States) {
      const QString actual = ActualState(db, id);
      isBefore = isBefore && actual == (committed.count(id) ? committed[id] : kDeleted);
      isAfter = isAfter && actual == st;
    }
    // A transaction without changes is both; call it committed.
    inflight = isAfter ? QStringLiteral("after") : isBefore ? QStringLiteral("before") : QStringLiteral("torn");
    if (isAfter) expected = after;
    if (!isBefore && !isAfter) problems << QStringLiteral("transaction %1 neither before nor after").arg(open->Name);
    AppendLog(logFile, (isAfter ? "C " : "R ") + open->Name.toLatin1() + "\n");
  }
  std::set<qint64> live = LiveIds(db);
  for (const auto& [id, st] : expected) {
    const QString actual = ActualState(db, id);
    if (actual != st) {
      ++lost;
      problems << QStringLiteral("blob %1: expected %2, found %3").arg(id).arg(st, actual);
    }
    live.erase(id);
  }
  for (qint64 id : live) problems << QStringLiteral("blob %1 exists but no transaction wrote it").arg(id);

  // Files: every external row has its file; every file is named by a row or garbage.
  std::set<QString> named;
  {
    TSqlRequest req;
    db.Prepare(req, QStringLiteral("select FN_BLOBID, FG_BLOBGID, FN_PKGSIZE from TB_BLOB where FN_SAVEMODE=2"));
    while (req.Step() == SQLITE_ROW) {
      const QString guid = req.ColumnText(1);
      named.insert(guid.toUpper());
      const QFileInfo fi(qvBlobRW::ExtStgFile(db, guid, false));
      if (!fi.exists() || fi.size() != req.ColumnInt(2))
        problems << QStringLiteral("external blob %1 without its file").arg(req.ColumnInt(0));
    }
    QStringList garbage;
    db.QueryList(QStringLiteral("select FC_ROWID from TB_GARBAGE where FC_GBGTYPE='EXT_FILE'"), {}, garbage, 0);
    for (const QString& g : garbage) named.insert(g.toUpper());
  }
  const QDir ext(qvBlobRW::ExtStgDir(db, {}, false));
  for (const QString& f : ext.entryList({QStringLiteral("*.zxf")}, QDir::Files)) {
    if (named.count(QFileInfo(f).completeBaseName().toUpper())) continue;
    ++orphans;
    problems << QStringLiteral("orphan file %1").arg(f);
  }
  for (const QString& f : ext.entryList({QStringLiteral("*.ftx.*")}, QDir::Files))
    problems << QStringLiteral("side file left %1").arg(f);
  for (const QString& f : QDir(qvFileTX::FileTxRoom(true))
                              .entryList({QStringLiteral("*.ftx.lck"), QStringLiteral("*.tmp_*")}, QDir::Files))
    problems << QStringLiteral("journal room file left %1").arg(f);

  const QString integrity = db.QueryValue(QStringLiteral("PRAGMA integrity_check")).AsString();
  if (integrity != QStringLiteral("ok")) problems << QStringLiteral("integrity: ") + integrity;

  // A second recovery changes nothing.
  const QString first = Snapshot(db);
  bm.DisconnectDocbase();
  bm.ConnectDocbase(dbFile, false);
  const QString second = Snapshot(*bm.Docbase());
  if (first != second) problems << QStringLiteral("the second recovery changed:\n%1\n---\n%2").arg(first, second);

  std::printf("RESULT lost=%d orphans=%d problems=%d inflight=%s\n", lost, orphans, int(problems.size()),
              qPrintable(inflight));
  for (const QString& p : problems) std::printf("PROBLEM %s\n", qPrintable(QString(p).replace(u'\n', u' ')));
  std::fflush(stdout);
}

// One round in a fresh process: connect (the recovery under test), check, then write
// until killed (unless only the check is asked for).
TEST(BlobCrash, Round) {
  const QString dbFile = Env("TL_CRASH_DB");
  if (dbFile.isEmpty()) GTEST_SKIP() << "started by BlobCrash.Run";
  qputenv("TESSALOON_HOME", qgetenv("TL_CRASH_HOME"));
  const QString logFile = Env("TL_CRASH_LOG");
  TTestDocbaseBM bm;
  bm.ConnectDocbase(dbFile, false);
  if (Env("TL_CRASH_SCRIPT") == QStringLiteral("twice")) {
    // An existing blob and a new one, each written twice in one transaction, then the
    // process dies before the commit.
    TSqlDatabase& db = *bm.Docbase();
    QRandomGenerator rng(3);
    db.TransactionBegin();
    const TRowId existing = static_cast<TRowId>(Env("TL_CRASH_BLOB").toInt());
    WriteBlob(db, existing, Content(rng) + QByteArray(1500, 'a'), pkmEncrypt);
    WriteBlob(db, existing, Content(rng) + QByteArray(1600, 'b'), pkmEncrypt);
    const TRowId fresh = WriteBlob(db, 0, QByteArray(1500, 'c'), pkmEncrypt);
    WriteBlob(db, fresh, QByteArray(1700, 'd'), pkmEncrypt);
    ::raise(SIGKILL);
  }
  CheckRecovered(bm, dbFile, logFile);
  if (Env("TL_CRASH_CHECK_ONLY") == QStringLiteral("1")) return;
  WriteUntilKilled(bm, logFile);
}

// The two faults the crash test found first, each in one deterministic kill: a blob
// written twice in one transaction lost its committed content, and a new blob written
// twice left a file that nothing named.
TEST(BlobCrash, KilledInATransactionThatWroteBlobsTwice) {
  if (!Env("TL_CRASH_DB").isEmpty()) GTEST_SKIP();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString dbFile = dir.filePath(QStringLiteral("Twice.znb"));
  tlDocbaseTemplate::WriteTemplate(dbFile);
  const QByteArray orig(1800, 'o');
  TRowId id = 0;
  {
    TSqlDatabase db(dbFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FC_NAME,FN_ESTHRESHOD) "
                               "values (1,?,?,'Twice',?)"),
                {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), kThreshold});
    id = WriteBlob(db, 0, orig, pkmEncrypt);
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TL_CRASH_HOME"), qEnvironmentVariable("TESSALOON_HOME"));
  env.insert(QStringLiteral("TMPDIR"), dir.path());
  env.insert(QStringLiteral("TL_CRASH_DB"), dbFile);
  env.insert(QStringLiteral("TL_CRASH_SCRIPT"), QStringLiteral("twice"));
  env.insert(QStringLiteral("TL_CRASH_BLOB"), QString::number(id));
  QProcess child;
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=BlobCrash.Round")});
  ASSERT_TRUE(child.waitForFinished(120000));
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

  {
    // A read-only open runs no recovery and writes nothing, yet reads the committed
    // body: the journal still waits for the recovery below.
    TTestDocbaseBM reader;
    reader.ConnectDocbase(dbFile, true);
    EXPECT_EQ(ActualState(*reader.Docbase(), id), Hash(orig));
  }
  TTestDocbaseBM bm;
  bm.ConnectDocbase(dbFile, false);
  TSqlDatabase& db = *bm.Docbase();
  EXPECT_EQ(ActualState(db, id), Hash(orig));
  EXPECT_EQ(LiveIds(db), (std::set<qint64>{id}));
  const QDir ext(qvBlobRW::ExtStgDir(db, {}, false));
  EXPECT_EQ(ext.entryList(QDir::Files),
            QStringList{db.QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {}, true, {id})
                            .AsString() +
                        QStringLiteral(".zxf")});
}

// ------------------------------------------------------------------------- the driver

struct TRunFigures {
  int kills = 0, losses = 0, orphans = 0, failed = 0;
  QStringList problems;
};

// Reads the RESULT line of a round into the figures.
void TakeResult(TRunFigures& AFigures, int ARound, const QString& AKill, const QByteArray& AOut) {
  const QString out = QString::fromLocal8Bit(AOut);
  const auto m = QRegularExpression(QStringLiteral("RESULT lost=(\\d+) orphans=(\\d+) problems=(\\d+)")).match(out);
  if (!m.hasMatch()) {
    ++AFigures.failed;
    AFigures.problems << QStringLiteral("round %1 reported nothing: %2").arg(ARound).arg(out.right(3000));
    return;
  }
  AFigures.losses += m.captured(1).toInt() > 0 ? 1 : 0;
  AFigures.orphans += m.captured(2).toInt() > 0 ? 1 : 0;
  if (m.captured(3).toInt() > 0) {
    ++AFigures.failed;
    QStringList lines;
    for (const QString& l : out.split(u'\n'))
      if (l.startsWith(QStringLiteral("PROBLEM"))) lines << l;
    AFigures.problems << QStringLiteral("after kill %1 (%2): %3").arg(ARound - 1).arg(AKill, lines.join(u'\n'));
  }
}

TRunFigures CrashRun(int AIterations, quint32 ASeed) {
  TRunFigures figures;
  QTemporaryDir dir;
  EXPECT_TRUE(dir.isValid());
  // Kept for a look at the docbase, the journals and the side log when asked.
  if (!Env("TL_CRASH_KEEP").isEmpty()) {
    dir.setAutoRemove(false);
    std::printf("CRASHDIR %s\n", qPrintable(dir.path()));
  }
  const QString home = dir.filePath(QStringLiteral("home")), tmp = dir.filePath(QStringLiteral("tmp"));
  QDir().mkpath(home);
  QDir().mkpath(tmp);
  const QString dbFile = dir.filePath(QStringLiteral("Crash.znb")), logFile = dir.filePath(QStringLiteral("side.log"));
  tlDocbaseTemplate::WriteTemplate(dbFile);
  {
    TSqlDatabase db(dbFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FC_NAME,FN_ESTHRESHOD) "
                               "values (1,?,?,'Crash',?)"),
                {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), kThreshold});
  }
  QRandomGenerator rng(ASeed);
  static const char* const kSteps[] = {"FileListOK", "TempFileOK", "BakFileOK", "NewFileOK", "Committed", "RollBacked"};
  QString lastKill;
  for (int i = 0; i <= AIterations; ++i) {
    const bool checkOnly = i == AIterations;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TL_CRASH_HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), tmp);  // a killed child cannot clean its own
    env.insert(QStringLiteral("TL_CRASH_DB"), dbFile);
    env.insert(QStringLiteral("TL_CRASH_LOG"), logFile);
    env.insert(QStringLiteral("TL_CRASH_SEED"), QString::number(rng.generate()));
    env.insert(QStringLiteral("TL_CRASH_TAG"), QStringLiteral("%1-%2").arg(ASeed).arg(i));
    env.insert(QStringLiteral("TL_CRASH_CHECK_ONLY"), checkOnly ? QStringLiteral("1") : QStringLiteral("0"));
    // A third of the kills at a point of a file transaction, a sixth inside a database
    // commit, the rest at a random moment.
    const int how = static_cast<int>(rng.bounded(6));
    QString kill;
    if (how < 2)
      kill = QStringLiteral("%1 %2").arg(QString::fromLatin1(kSteps[rng.bounded(6)])).arg(1 + rng.bounded(12));
    else if (how == 2)
      kill = QStringLiteral("commit %1").arg(1 + rng.bounded(12));
    env.insert(QStringLiteral("TL_CRASH_KILL"), kill);
    QProcess round;
    round.setProcessEnvironment(env);
    round.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=BlobCrash.Round")});
    EXPECT_TRUE(round.waitForStarted());
    QByteArray out;
    while (!out.contains("ready\n") && round.state() == QProcess::Running && round.waitForReadyRead(120000))
      out += round.readAllStandardOutput();
    if (checkOnly) {
      round.waitForFinished(120000);
      out += round.readAllStandardOutput();
      TakeResult(figures, i, lastKill, out);
      break;
    }
    // A point that does not come within the time is replaced by a kill at that time.
    if (kill.isEmpty())
      QThread::msleep(rng.bounded(400));
    else
      round.waitForFinished(1000);
    if (round.state() == QProcess::Running) round.kill();  // SIGKILL
    round.waitForFinished(60000);
    out += round.readAllStandardOutput();
    TakeResult(figures, i, lastKill, out);
    if (round.exitStatus() != QProcess::CrashExit) {
      ++figures.failed;
      figures.problems << QStringLiteral("round %1 ended on its own: %2")
                              .arg(i)
                              .arg(QString::fromLocal8Bit(out.right(2000) + round.readAllStandardError().right(2000)));
      break;
    }
    ++figures.kills;
    lastKill = kill.isEmpty() ? QStringLiteral("timed") : kill;
  }
  return figures;
}

TEST(BlobCrash, Run) {
  const int iterations = Env("TL_CRASH_ITERATIONS").isEmpty() ? 24 : Env("TL_CRASH_ITERATIONS").toInt();
  const quint32 seed = Env("TL_CRASH_SEED").isEmpty() ? 20261217u : Env("TL_CRASH_SEED").toUInt();
  if (!Env("TL_CRASH_DB").isEmpty()) GTEST_SKIP();
  QElapsedTimer timer;
  timer.start();
  const TRunFigures f = CrashRun(iterations, seed);
  std::printf("CRASHRUN seed=%u kills=%d losses=%d orphans=%d failed=%d seconds=%.1f\n", seed, f.kills, f.losses,
              f.orphans, f.failed, timer.elapsed() / 1000.0);
  for (const QString& p : f.problems) std::printf("%s\n", qPrintable(p));
  EXPECT_EQ(f.losses, 0);
  EXPECT_EQ(f.orphans, 0);
  EXPECT_EQ(f.failed, 0);
  EXPECT_EQ(f.kills, iterations);
}

}  // namespace
