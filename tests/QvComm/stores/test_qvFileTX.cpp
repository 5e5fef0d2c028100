#include "stores/qvFileTX.h"

#include "KilledChild.h"
#include "RecordingPresenter.h"
#include "SyncTrace.h"
#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvTypes.h"
#include "stores/qvStreams.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <sqlite3.h>

namespace {

void writeFile(const QString& APath, const QByteArray& AData) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AData);
}

QByteArray readFile(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString journalOf(const QString& AName) { return qvFileTX::FileTxRoom(true) + u'/' + AName + QStringLiteral(".ftx.ini"); }

/// A journal as a crashed run leaves it (ASweep: backups of earlier transactions it carries).
void craftJournal(const QString& AName, const QString& AStep, const QStringList& AList,
                  const QStringList& AExtraGeneral = {}, const QStringList& ASweep = {}) {
  QByteArray text = "\xEF\xBB\xBF[General]\nFinishedStep=" + AStep.toUtf8() + "\n";
  for (const QString& l : AExtraGeneral) text += l.toUtf8() + "\n";
  text += "\n[FileOperList]\n";
  for (int i = 0; i < AList.size(); ++i) text += "#" + QByteArray::number(i) + "=" + AList[i].toUtf8() + "\n";
  if (!ASweep.isEmpty()) text += "\n[SweepList]\n";
  for (int i = 0; i < ASweep.size(); ++i) text += "#" + QByteArray::number(i) + "=" + ASweep[i].toUtf8() + "\n";
  writeFile(journalOf(AName), text);
}

void clearRoom() {
  QDir room(qvFileTX::FileTxRoom(true));
  for (const QString& f : room.entryList(QDir::Files | QDir::Hidden)) room.remove(f);
}

struct TestDb {
  sqlite3* db = nullptr;
  QString guid = qvTypes::ToString(qvTypes::NewGuid());
  explicit TestDb(const QString& APath) {
    sqlite3_open(QFile::encodeName(APath).constData(), &db);
    exec("create table TB_DBSMRY (FN_DBSID integer primary key, FG_DBGUID text)");
    exec("create table TB_BLOB (FN_BLOBID integer primary key, FG_BLOBGID text unique, FN_ALTVER integer)");
    exec(("insert into TB_DBSMRY values (1, '" + guid + "')").toUtf8());
  }
  ~TestDb() { sqlite3_close(db); }
  void exec(const QByteArray& ASql) { ASSERT_EQ(sqlite3_exec(db, ASql.constData(), nullptr, nullptr, nullptr), SQLITE_OK); }
};

class qvFileTX_ : public ::testing::Test {
 protected:
  void SetUp() override { clearRoom(); }
  QString file(const QString& AName) const { return dir.filePath(AName); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(qvFileTX_, CommitCreatesUpdatesAndDeletes) {
  writeFile(file("upd"), "old upd");
  writeFile(file("del"), "old del");
  {
    TFileTransactor tx(QStringLiteral("Plain"), true);
    EXPECT_TRUE(tx.Commit(nullptr, true, true)) << "nothing to do";
    EXPECT_FALSE(QFile::exists(journalOf("Plain")));

    tx.AddWillUpdate(file("upd"))->WriteBuffer("new upd", 7);
    tx.AddWillCreate(file("new"), nullptr, 42);
    tx.AddWillDelete(file("del"));
    EXPECT_EQ(tx.FileCount(), 3);
    std::vector<std::intptr_t> seen;
    EXPECT_TRUE(tx.Commit(
        [&](TFileTransactor&, const QString& AName, std::intptr_t AUser, TStream& AStream) {
          seen.push_back(AUser);
          if (AName.endsWith(QStringLiteral("new"))) AStream.WriteBuffer("late content", 12);
        },
        true, true));
    EXPECT_EQ(seen, (std::vector<std::intptr_t>{0, 42}));
    EXPECT_EQ(tx.FileCount(), 0);
    EXPECT_EQ(tx.AxFinStep(), TFileTxStep::snStarted);
  }
  EXPECT_EQ(readFile(file("upd")), "new upd");
  EXPECT_EQ(readFile(file("new")), "late content");
  EXPECT_FALSE(QFile::exists(file("del")));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no side files left";

  EXPECT_FALSE(QFile::exists(journalOf("Plain"))) << "a finished journal goes with its transaction";
  RecordingPresenter presenter;
  TFileTransactor::RestoreAll(true, false, nullptr);
  EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(qvFileTX_, FinishedJournalsDoNotPileUp) {
  // Commits (deferred or not, by short- and long-lived transactors) and rollbacks
  // leave no journal and no lock behind once their last step is durable.
  writeFile(file("a"), "old a");
  TFileTransactor keeper(QStringLiteral("Kept"), true);
  keeper.SetDeferSideFileRemoval(true);
  for (int round = 0; round < 60; ++round) {
    const QString name = QStringLiteral("Tx%1").arg(round % 7);
    const QByteArray body = QByteArray::number(round);
    switch (round % 4) {
      case 0:
      case 1: {
        TFileTransactor tx(name, true);
        tx.SetDeferSideFileRemoval(round % 4 == 1);
        tx.AddWillUpdate(file("a"))->WriteBuffer(body.constData(), body.size());
        ASSERT_TRUE(tx.Commit(nullptr, true, true));
        break;
      }
      case 2: {
        TFileTransactor tx(name, true);
        tx.AddWillUpdate(file("a"))->WriteBuffer("discarded", 9);
        ASSERT_TRUE(tx.Commit(nullptr, true, false));
        ASSERT_TRUE(tx.RollBack(true));
        break;
      }
      default:
        keeper.AddWillUpdate(file("b"))->WriteBuffer(body.constData(), body.size());
        ASSERT_TRUE(keeper.Commit(nullptr, true, true));
    }
  }
  EXPECT_EQ(readFile(file("a")), "57");
  EXPECT_EQ(readFile(file("b")), "59");
  qvFileTX::WaitSideFileRemoval();
  const QDir room(qvFileTX::FileTxRoom(false));
  // The living transactor's lock and (finished) journal stay until it ends.
  EXPECT_EQ(room.entryList(QDir::Files), (QStringList{"Kept.ftx.ini", "Kept.ftx.lck"}));

  // A transactor that ends before its deferred removals hands its journal to them.
  {
    TFileTransactor tx(QStringLiteral("Handed"), true);
    tx.SetDeferSideFileRemoval(true);
    tx.AddWillUpdate(file("a"))->WriteBuffer("handed", 6);
    ASSERT_TRUE(tx.Commit(nullptr, true, true));
  }
  qvFileTX::WaitSideFileRemoval();
  EXPECT_EQ(room.entryList(QDir::Files), (QStringList{"Kept.ftx.ini", "Kept.ftx.lck"}));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a", "b"})) << "no side files left";
}

TEST_F(qvFileTX_, DeferredBackupRemovalNeverTouchesALaterTransaction) {
  // The commit returns at its durable point and its backups go on another thread; the
  // next transaction of the name (the same transactor, or a new one) backs up under
  // names of its own, so its own backups stay until it ends.
  writeFile(file("a"), "old a");
  writeFile(file("b"), "old b");
  for (int round = 0; round < 20; ++round) {
    TFileTransactor tx(QStringLiteral("Defer"), true);
    EXPECT_FALSE(QFile::exists(file("a.ftx.bak")));
    tx.SetDeferSideFileRemoval(true);
    const QByteArray first = "first " + QByteArray::number(round);
    tx.AddWillUpdate(file("a"))->WriteBuffer(first.constData(), first.size());
    tx.AddWillUpdate(file("b"))->WriteBuffer("new b", 5);
    ASSERT_TRUE(tx.Commit(nullptr, true, true));
    EXPECT_EQ(TMemIniFileEx(journalOf("Defer")).ReadString("General", "FinishedStep"), "Committed");
    tx.AddWillUpdate(file("a"))->WriteBuffer("second", 6);
    ASSERT_TRUE(tx.Commit(nullptr, true, false));
    const QString tag = TMemIniFileEx(journalOf("Defer")).ReadString("General", "BakTag");
    ASSERT_EQ(tag.size(), 16);
    EXPECT_EQ(readFile(file("a." + tag + ".ftx.bak")), first);
    ASSERT_TRUE(tx.Commit(nullptr, true, true));
  }
  qvFileTX::WaitSideFileRemoval();
  EXPECT_EQ(readFile(file("a")), "second");
  EXPECT_EQ(readFile(file("b")), "new b");

  // A deferred commit completed in one call records only the steps its rollback tells
  // apart; one that stops at NewFileOK, and an ordinary one, record every step.
  std::vector<TFileTxStep> steps;
  qvFileTX::SetStepObserver([&](const TFileTransactor&, TFileTxStep AStep) { steps.push_back(AStep); });
  for (const bool defer : {true, false}) {
    steps.clear();
    TFileTransactor tx(QStringLiteral("Steps"), true);
    tx.SetDeferSideFileRemoval(defer);
    tx.AddWillUpdate(file("a"))->WriteBuffer("third", 5);
    ASSERT_TRUE(tx.Commit(nullptr, true, true));
    using S = TFileTxStep;
    const std::vector<S> straight{S::snFileListOK, S::snBakFileOK, S::snCommitted};
    const std::vector<S> every{S::snFileListOK, S::snTempFileOK, S::snBakFileOK, S::snNewFileOK, S::snCommitted};
    EXPECT_EQ(steps, defer ? straight : every);
  }
  qvFileTX::SetStepObserver({});
  qvFileTX::WaitSideFileRemoval();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a", "b"})) << "no side files left";
}

namespace {
/// Holds the deferred removals back until Open (or the end of the scope).
class TSweepGate {
 public:
  TSweepGate() {
    qvFileTX::WaitSideFileRemoval();
    qvFileTX::SetSweepObserver([f = FOpened.get_future().share()](const QString&) { f.wait(); });
  }
  ~TSweepGate() {
    Open();
    qvFileTX::WaitSideFileRemoval();
    qvFileTX::SetSweepObserver({});
  }
  void Open() {
    if (!FOpen.exchange(true)) FOpened.set_value();
  }
  /// Runs ASave on a thread of its own while the removals are held back; false when it
  /// did not finish within a minute (it waits for them; they are let go then).
  bool FinishesAlone(const std::function<void()>& ASave) {
    auto done = std::async(std::launch::async, ASave);
    const bool finished = done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!finished) Open();
    done.get();
    return finished;
  }

 private:
  std::promise<void> FOpened;
  std::atomic<bool> FOpen{false};
};

QStringList sweepListOf(const QString& AJournal) {
  TMemIniFileEx ini(AJournal);
  QStringList files;
  for (const QString& key : ini.ReadSection("SweepList")) files << QFileInfo(ini.ReadString("SweepList", key)).fileName();
  files.sort();
  return files;
}
}  // namespace

TEST_F(qvFileTX_, AQuickNextSaveTakesTheEarlierRemovalsOverInsteadOfWaiting) {
  writeFile(file("a"), "old a");
  writeFile(file("b"), "old b");
  const auto save = [&](const QByteArray& A, const QByteArray& B, bool ACompCommit) {
    TFileTransactor tx(QStringLiteral("Quick"), true);
    tx.SetDeferSideFileRemoval(true);
    if (!A.isEmpty()) tx.AddWillUpdate(file("a"))->WriteBuffer(A.constData(), A.size());
    if (!B.isEmpty()) tx.AddWillUpdate(file("b"))->WriteBuffer(B.constData(), B.size());
    ASSERT_TRUE(tx.Commit(nullptr, true, ACompCommit));
  };
  const auto tagOfJournal = [] { return TMemIniFileEx(journalOf("Quick")).ReadString("General", "BakTag"); };
  {
    // A save cut short right after the quick next one moved its files in: the restore
    // brings back the first save's files and removes both saves' backups.
    TSweepGate gate;
    save("a1", "b1", true);
    const QString first = tagOfJournal();
    ASSERT_TRUE(gate.FinishesAlone([&] { save("a2", "", false); })) << "the second save waited for the first one's removals";
    EXPECT_EQ(TMemIniFileEx(journalOf("Quick")).ReadString("General", "FinishedStep"), "NewFileOK");
    EXPECT_NE(tagOfJournal(), first);
    EXPECT_EQ(sweepListOf(journalOf("Quick")), (QStringList{"a." + first + ".ftx.bak", "b." + first + ".ftx.bak"}));
    EXPECT_EQ(readFile(file("a." + tagOfJournal() + ".ftx.bak")), "a1");
  }
  TFileTransactor::RestoreAll(false, false, nullptr);
  EXPECT_EQ(readFile(file("a")), "a1");
  EXPECT_EQ(readFile(file("b")), "b1");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a", "b"}));
  EXPECT_TRUE(QDir(qvFileTX::FileTxRoom(false)).entryList({"*.ftx.ini"}, QDir::Files).isEmpty());

  {
    // Two completed saves in a row: the second carries the first one's backups in its
    // journal and hands them back with its own; an untagged backup a crash left next to
    // its file goes too.
    TSweepGate gate;
    save("a3", "", true);
    const QString first = tagOfJournal();
    writeFile(file("b.ftx.bak"), "left by a crash");
    ASSERT_TRUE(gate.FinishesAlone([&] { save("", "b4", true); }));
    EXPECT_EQ(TMemIniFileEx(journalOf("Quick")).ReadString("General", "FinishedStep"), "Committed");
    EXPECT_EQ(sweepListOf(journalOf("Quick")), QStringList{"a." + first + ".ftx.bak"});
    EXPECT_FALSE(QFile::exists(file("b.ftx.bak")));
  }
  EXPECT_EQ(readFile(file("a")), "a3");
  EXPECT_EQ(readFile(file("b")), "b4");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a", "b"}));
  EXPECT_TRUE(QDir(qvFileTX::FileTxRoom(false)).entryList(QDir::Files).isEmpty());
}

TEST_F(qvFileTX_, TaggedJournalsAreRestoredWithTheBackupsTheyCarry) {
  // Committed: the new file stays; its backup and the carried ones go.
  writeFile(file("c"), "new c");
  writeFile(file("c.00ab.ftx.bak"), "old c");
  writeFile(file("c.00cd.ftx.bak"), "older c");
  craftJournal("Done", "Committed", {file("c") + "|UPD"}, {"BakTag=00ab"}, {file("c.00cd.ftx.bak")});
  // BakFileOK: the old file comes back from its tagged backup, the carried one goes.
  writeFile(file("d.00ab.ftx.bak"), "old d");
  writeFile(file("d.ftx.tmp"), "new d");
  writeFile(file("d.00ef.ftx.bak"), "older d");
  // A carried name that is not a backup is never removed.
  craftJournal("Half", "BakFileOK", {file("d") + "|UPD"}, {"BakTag=00ab"}, {file("d.00ef.ftx.bak"), file("d")});
  // FileListOK of a straight commit (it records neither TempFileOK nor NewFileOK), cut
  // short while moving the targets aside: the moved one comes back.
  writeFile(file("f.00ab.ftx.bak"), "old f");
  writeFile(file("f.ftx.tmp"), "new f");
  writeFile(file("g"), "old g");
  writeFile(file("g.ftx.tmp"), "new g");
  craftJournal("Moving", "FileListOK", {file("f") + "|UPD", file("g") + "|UPD"}, {"BakTag=00ab"});
  // A tag that is not hexadecimal makes no path: the journal is refused and kept.
  writeFile(file("e"), "e");
  craftJournal("Odd", "NewFileOK", {file("e") + "|UPD"}, {"BakTag=../x"});

  RecordingPresenter presenter;
  TFileTransactor::RestoreAll(true, false, nullptr);
  EXPECT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(readFile(file("c")), "new c");
  EXPECT_EQ(readFile(file("d")), "old d");
  EXPECT_EQ(readFile(file("e")), "e");
  EXPECT_EQ(readFile(file("f")), "old f");
  EXPECT_EQ(readFile(file("g")), "old g");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"c", "d", "e", "f", "g"}));
  EXPECT_EQ(QDir(qvFileTX::FileTxRoom(false)).entryList({"*.ftx.ini"}, QDir::Files), QStringList{"Odd.ftx.ini"});
}

TEST_F(qvFileTX_, RollBackAfterAnIncompleteCommitRestoresTheOldFiles) {
  writeFile(file("a"), "old a");
  TFileTransactor tx(QStringLiteral("Half"), false);
  tx.AddWillUpdate(file("a"))->WriteBuffer("new a", 5);
  tx.AddWillCreate(file("b"))->WriteBuffer("new b", 5);
  ASSERT_TRUE(tx.Commit(nullptr, true, false));
  EXPECT_EQ(tx.AxFinStep(), TFileTxStep::snNewFileOK);
  EXPECT_EQ(readFile(file("a")), "new a");
  EXPECT_TRUE(QFile::exists(file("a.ftx.bak")));
  // Pending: new items are refused instead of being silently dropped.
  EXPECT_THROW(tx.AddWillCreate(file("c")), EqvException);

  EXPECT_TRUE(tx.RollBack(true));
  EXPECT_EQ(readFile(file("a")), "old a");
  EXPECT_FALSE(QFile::exists(file("b")));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a"});
}

TEST_F(qvFileTX_, ACommitCutShortWhileRemovingBackupsKeepsAllNewFiles) {
  writeFile(file("a"), "old a");
  writeFile(file("b"), "old b");
  {
    TFileTransactor tx(QStringLiteral("Cut"), false);
    tx.AddWillUpdate(file("a"))->WriteBuffer("new a", 5);
    tx.AddWillUpdate(file("b"))->WriteBuffer("new b", 5);
    ASSERT_TRUE(tx.Commit(nullptr, true, false));
  }
  // The state a crash leaves after the decision was recorded and the first backup went.
  TMemIniFileEx journal(qvFileTX::FileTxRoom(false) + QStringLiteral("/Cut.ftx.ini"));
  journal.WriteString(QStringLiteral("General"), QStringLiteral("FinishedStep"),
                      qvFileTX::EnumName(TFileTxStep::snCommitted));
  journal.UpdateFile();
  QFile::remove(file("a.ftx.bak"));

  TFileTransactor::RestoreAll(false, false, nullptr);
  EXPECT_EQ(readFile(file("a")), "new a");
  EXPECT_EQ(readFile(file("b")), "new b");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a", "b"}));
}

TEST_F(qvFileTX_, CraftedJournalsAtEachStepAreRolledBack) {
  // TempFileOK: temporaries written, targets untouched (a NEW target that already
  // existed, next to a stale backup of some earlier run, must survive).
  writeFile(file("t1"), "old t1");
  writeFile(file("t1.ftx.tmp"), "new t1");
  writeFile(file("t2"), "existing t2");
  writeFile(file("t2.ftx.bak"), "stale");
  writeFile(file("t2.ftx.tmp"), "new t2");
  craftJournal("Temp", "TempFileOK", {file("t1") + "|UPD", file("t2") + "|NEW"});
  // BakFileOK of an update: the target is gone, its backup holds the old content; a
  // NEW target already moved in is removed.
  writeFile(file("b1.ftx.bak"), "old b1");
  writeFile(file("b1.ftx.tmp"), "new b1");
  writeFile(file("b2"), "new b2");
  craftJournal("Bak", "bakfileok", {file("b1") + "|UPD", file("b2") + "|NEW"});
  // NewFileOK of an ordinary transaction: the old files come back.
  writeFile(file("n1"), "new n1");
  writeFile(file("n1.ftx.bak"), "old n1");
  writeFile(file("n2.ftx.bak"), "old n2");
  craftJournal("New", "NewFileOK", {file("n1") + "|UPD", file("n2") + "|DEL"});
  // FileListOK, nothing written yet.
  writeFile(file("f1"), "old f1");
  craftJournal("List", "FileListOK", {file("f1") + "|UPD"}, {"RestoreCnt=2"});

  RecordingPresenter presenter;
  TFileTransactor::RestoreAll(true, false, nullptr);
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_EQ(readFile(file("t1")), "old t1");
  EXPECT_EQ(readFile(file("t2")), "existing t2");
  EXPECT_EQ(readFile(file("b1")), "old b1");
  EXPECT_FALSE(QFile::exists(file("b2")));
  EXPECT_EQ(readFile(file("n1")), "old n1");
  EXPECT_EQ(readFile(file("n2")), "old n2");
  EXPECT_EQ(readFile(file("f1")), "old f1");
  EXPECT_EQ(QDir(qvFileTX::FileTxRoom(false)).entryList({"*.ftx.ini"}, QDir::Files), QStringList());
  const QStringList left = QDir(dir.path()).entryList(QDir::Files);
  EXPECT_EQ(left, (QStringList{"b1", "f1", "n1", "n2", "t1", "t2", "t2.ftx.bak"}));
}

TEST_F(qvFileTX_, FailedRestoresStayAndAreReportedOnce) {
  writeFile(file("x"), "new x");
  writeFile(file("x.ftx.bak"), "old x");
  craftJournal("Tired", "NewFileOK", {file("x") + "|UPD"}, {"RestoreCnt=3"});
  craftJournal("Broken", "Halfway", {file("x") + "|UPD"});
  craftJournal("BLOB_" + qvTypes::ToString(qvTypes::NewGuid()), "NewFileOK", {file("x") + "|UPD"});

  RecordingPresenter presenter;
  TFileTransactor::RestoreAll(true, false, nullptr);
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].caption, "Operation Ended");
  EXPECT_TRUE(presenter.boxes[0].text.contains("RestorekAll failed!"));
  EXPECT_EQ(readFile(file("x")), "new x") << "a journal tried 3 times is left alone";
  EXPECT_EQ(QDir(qvFileTX::FileTxRoom(false)).entryList({"*.ftx.ini"}, QDir::Files).size(), 3);

  // Only blob transactions of the given database: the ordinary ones stay untouched.
  TestDb db(file("x.db"));
  presenter.boxes.clear();
  TFileTransactor::RestoreAll(true, true, db.db);
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_EQ(QDir(qvFileTX::FileTxRoom(false)).entryList({"*.ftx.ini"}, QDir::Files).size(), 3);
}

TEST_F(qvFileTX_, BlobTransactionsFollowTheRowVersion) {
  TestDb db(file("blob.db"));
  struct Case {
    const char* name;
    const char* afterUpdate;  // SQL run between the commit and the restore
    QByteArray expected;
  };
  const Case cases[] = {
      {"version rose", "update TB_BLOB set FN_ALTVER=-8", "new"},
      {"version kept", "update TB_BLOB set FN_ALTVER=7", "old"},
      {"row gone", "delete from TB_BLOB", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString gid = qvTypes::ToString(qvTypes::NewGuid());
    db.exec("delete from TB_BLOB");
    db.exec(("insert into TB_BLOB (FG_BLOBGID, FN_ALTVER) values ('" + gid + "', 7)").toUtf8());
    const QString target = file(QStringLiteral("body.zxf"));
    writeFile(target, "old");
    {
      TFileTransactor tx(db.db, gid, false);
      tx.AddWillUpdate(target)->WriteBuffer("new", 3);
      ASSERT_TRUE(tx.Commit(nullptr, true, false));
    }
    TMemIniFileEx journal(journalOf("BLOB_" + gid));
    EXPECT_EQ(journal.ReadString("General", "OwnerDB"), db.guid);
    EXPECT_EQ(journal.ReadInt64("General", "BlobAltVer"), 7);
    db.exec(c.afterUpdate);

    // Another database's restore leaves it alone.
    TestDb other(file("other.db"));
    TFileTransactor::RestoreAll(false, true, other.db);
    EXPECT_TRUE(QFile::exists(journalOf("BLOB_" + gid)));
    QFile::remove(file("other.db"));

    TFileTransactor::RestoreAll(false, true, db.db);
    EXPECT_FALSE(QFile::exists(journalOf("BLOB_" + gid)));
    EXPECT_EQ(readFile(target), c.expected);
    EXPECT_FALSE(QFile::exists(target + ".ftx.bak")) << "backups of a completed commit are removed";
  }
  // The owner recorded in a journal must be the database's.
  const QString gid = qvTypes::ToString(qvTypes::NewGuid());
  craftJournal("BLOB_" + gid, "NewFileOK", {}, {"OwnerDB=" + qvTypes::ToString(qvTypes::NewGuid())});
  EXPECT_THROW(TFileTransactor(db.db, gid, false), EVerifyException);
}

TEST_F(qvFileTX_, NamesAndLocks) {
  EXPECT_THROW(TFileTransactor(QStringLiteral("../escape"), false), EAssertionFailed);
  TFileTransactor first(QStringLiteral("Busy"), false);
  EXPECT_THROW(TFileTransactor(QStringLiteral("Busy"), false), EInOutError);
  EXPECT_EQ(qvFileTX::ToTxStep("committed"), TFileTxStep::snCommitted);
  try {
    qvFileTX::ToTxStep("nope");
    FAIL();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), "Invalid  transaction statue name: nope");
  }
  EXPECT_THROW(qvFileTX::ToOperCode("MOV"), EVerifyException);
}

TEST_F(qvFileTX_, LockFilesGoWithTheirTransactorsAndStaleOnesAtRestoreAll) {
  const QString room = qvFileTX::FileTxRoom(true);
  const auto locks = [&] { return QDir(room).entryList({"*.ftx.lck"}, QDir::Files); };
  {
    TFileTransactor tx(QStringLiteral("Once"), false);
    tx.AddWillCreate(file("once"))->WriteBuffer("x", 1);
    ASSERT_TRUE(tx.Commit(nullptr, true, true));
    EXPECT_EQ(locks(), QStringList{"Once.ftx.lck"});
  }
  EXPECT_EQ(locks(), QStringList()) << "removed by the transactor that held it";
  {
    // The name is free again at once, and exclusive again.
    TFileTransactor again(QStringLiteral("Once"), false);
    EXPECT_THROW(TFileTransactor(QStringLiteral("Once"), false), EInOutError);
  }
  // A crashed holder's lock file is swept, and so is a journal text it was writing when
  // it died; a held lock and the text its holder writes stay.
  writeFile(room + "/Crashed.ftx.lck", "");
  writeFile(room + "/Crashed.ftx.ini.tmp_zvAbC123", "[General]");
  TFileTransactor held(QStringLiteral("Held"), false);
  writeFile(room + "/Held.ftx.ini.tmp_zvXyZ789", "[General]");
  TFileTransactor::RestoreAll(false, false, nullptr);
  EXPECT_EQ(locks(), QStringList{"Held.ftx.lck"});
  EXPECT_EQ(QDir(room).entryList({"*.tmp_*"}, QDir::Files), QStringList{"Held.ftx.ini.tmp_zvXyZ789"});
}

TEST_F(qvFileTX_, ItemTextAndUnsupportedSetAll) {
  TFileTxItem item;
  EXPECT_EQ(item.ToString(), QStringLiteral("FStream=$00000000, FStream.Stream=$00000000"));
  item.FStream.reset(qvStreams::SuperStream(true, QString(), TFileMode::fmCreate, 4096));
  const QString text = item.ToString();
  const auto* inner = static_cast<TStreamDecorator*>(item.FStream.get())->Stream();
  EXPECT_EQ(text, QStringLiteral("FStream=$%1, FStream.Stream=$%2")
                      .arg(QString::number(reinterpret_cast<quintptr>(item.FStream.get()), 16).toUpper().rightJustified(8, u'0'),
                           QString::number(reinterpret_cast<quintptr>(inner), 16).toUpper().rightJustified(8, u'0')));
  try {
    item.SetAll();
    FAIL();
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unsupported or unimplemented features: TFileTxItem.SetAll"));
  }
}

TEST_F(qvFileTX_, ABlobJournalIsDecidedByCommittedStateOnly) {
  TestDb db(file("committed.db"));
  db.exec("pragma journal_mode=wal");
  const QString gid = qvTypes::ToString(qvTypes::NewGuid());
  db.exec(("insert into TB_BLOB (FG_BLOBGID, FN_ALTVER) values ('" + gid + "', 7)").toUtf8());
  const QString target = file("body.zxf");
  writeFile(target, "old");
  {
    TFileTransactor tx(db.db, gid, false);
    tx.AddWillUpdate(target)->WriteBuffer("new", 3);
    ASSERT_TRUE(tx.Commit(nullptr, true, false));
  }
  // The same connection raises the version inside a transaction it has not committed:
  // that must not complete the journal.
  db.exec("begin");
  db.exec("update TB_BLOB set FN_ALTVER=9");
  {
    TFileTransactor tx(db.db, gid, true);
    EXPECT_EQ(tx.AxFinStep(), TFileTxStep::snStarted);
  }
  db.exec("rollback");
  EXPECT_EQ(readFile(target), "old");
  EXPECT_FALSE(QFile::exists(target + ".ftx.bak"));

  // Recorded inside a transaction: the version from before it, as committed.
  db.exec("begin");
  db.exec("update TB_BLOB set FN_ALTVER=12");
  {
    TFileTransactor tx(db.db, gid, true);
    tx.AddWillUpdate(target)->WriteBuffer("newer", 5);
    ASSERT_TRUE(tx.Commit(nullptr, true, false));
    EXPECT_EQ(tx.AxBlobAltVer(), 7);
  }
  db.exec("commit");
  TFileTransactor::RestoreAll(false, true, db.db);
  EXPECT_EQ(readFile(target), "newer");
}

TEST_F(qvFileTX_, AReaderThatMustNotWriteFindsTheCommittedFileOfAPendingBlobJournal) {
  TestDb db(file("db.sqlite"));
  const QString guid = qvTypes::ToString(qvTypes::NewGuid());
  db.exec(("insert into TB_BLOB values (1, '" + guid + "', 5)").toUtf8());
  const QString target = file("blob.zxf"), bak = target + ".ftx.bak";
  const QString kError = "<refused>";
  struct Case {
    const char* step;
    int altVer;            // the journal's row version (the row has 5)
    bool hasTarget, hasBak;
    bool otherOwner;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"FileListOK", 5, true, false, false, target},
      {"TempFileOK", 5, false, true, false, bak},  // cut short while moving targets aside
      {"BakFileOK", 5, true, true, false, bak},    // the target may already be the new file
      {"BakFileOK", 5, true, false, false, kError},
      {"NewFileOK", 5, true, true, false, bak},    // the row was not committed
      {"NewFileOK", 4, true, true, false, target},  // the row was committed with the new file
      {"NewFileOK", 5, true, false, false, kError},
      {"NewFileOK", 5, true, true, true, target},  // another database's journal
      {"Committed", 5, true, true, false, target},
      {"RollBacked", 5, true, true, false, target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.altVer) + " " + c.expected.toStdString());
    QFile::remove(target);
    QFile::remove(bak);
    if (c.hasTarget) writeFile(target, "new");
    if (c.hasBak) writeFile(bak, "old");
    const QString owner = c.otherOwner ? qvTypes::ToString(qvTypes::NewGuid()) : db.guid;
    craftJournal("BLOB_" + guid, c.step, {target + "|UPD"},
                 {"OwnerDB=" + owner, "BlobAltVer=" + QString::number(c.altVer)});
    const QByteArray journal = readFile(journalOf("BLOB_" + guid));
    QString got;
    try {
      got = qvFileTX::CommittedBlobFile(db.db, guid, target);
    } catch (const EqvException& e) {
      EXPECT_TRUE(e.Message().contains("open the docbase for writing")) << e.Message().toStdString();
      got = kError;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(readFile(journalOf("BLOB_" + guid)), journal) << "nothing is written";
    EXPECT_EQ(readFile(target), c.hasTarget ? "new" : "<missing>");
  }
  QFile::remove(journalOf("BLOB_" + guid));
  EXPECT_EQ(qvFileTX::CommittedBlobFile(db.db, guid, target), target) << "no journal";
}

// The child side of the crash test: commits pairs of files with the same version
// number in a loop until it is killed. Runs only when the parent asks for it.
TEST(qvFileTX, CrashChild) {
  const QByteArray folder = qgetenv("TL_FTX_CHILD_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "run by CrashMidCommitLeavesAConsistentPair";
  qputenv("TESSALOON_HOME", qgetenv("TL_FTX_CHILD_HOME"));
  const QString dir = QString::fromUtf8(folder);
  const bool defer = qgetenv("TL_FTX_CHILD_DEFER") == "1";
  for (int v = 1;; ++v) {
    TFileTransactor tx(QStringLiteral("Pair"), true);
    tx.SetDeferSideFileRemoval(defer);
    const QByteArray body = QByteArray::number(v).repeated(20000);
    tx.AddWillUpdate(dir + "/one")->WriteBuffer(body.constData(), body.size());
    tx.AddWillUpdate(dir + "/two")->WriteBuffer(body.constData(), body.size());
    tx.Commit(nullptr, true, true);
    // Each commit that returned, for the parent to compare with what the restore finds.
    std::printf("%s%d\n", v == 1 ? "ready\n" : "", v);
    std::fflush(stdout);
  }
}

TEST_F(qvFileTX_, CrashMidCommitLeavesAConsistentPair) {
  // Deferring children run quick commits of the same files back to back, each taking
  // the backup removals of the one before over.
  writeFile(file("one"), "0");
  writeFile(file("two"), "0");
  for (const auto& [delayMs, defer] : {std::pair{5, false}, {37, false}, {91, false}, {5, true}, {37, true}, {91, true}}) {
    SCOPED_TRACE(testing::Message() << delayMs << (defer ? " deferred" : ""));
    QProcessEnvironment env;
    env.insert("TL_FTX_CHILD_DIR", dir.path());
    env.insert("TL_FTX_CHILD_DEFER", defer ? "1" : "0");
    env.insert("TL_FTX_CHILD_HOME", qvAppDir::ProgramFolder());
    // The killed child cannot clean up its own temporary folders: keep them in ours.
    QDir(dir.path()).mkpath("tmp");
    env.insert("TMPDIR", dir.filePath("tmp"));
    const int returned = KillChildAfter("qvFileTX.CrashChild", env, delayMs);
    ASSERT_GT(returned, 0);

    TFileTransactor::RestoreAll(false, false, nullptr);
    const QByteArray one = readFile(file("one")), two = readFile(file("two"));
    EXPECT_EQ(one, two);
    // The last commit that returned, or the one after it when it was cut short after
    // its decision was recorded.
    EXPECT_TRUE(one == QByteArray::number(returned).repeated(20000) ||
                one == QByteArray::number(returned + 1).repeated(20000))
        << "last returned " << returned << ", found " << one.left(12).toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"one", "two"}));
    EXPECT_TRUE(QDir(qvFileTX::FileTxRoom(false)).entryList({"*.ftx.ini"}, QDir::Files).isEmpty());
  }
}

// The child of the durability checks below: one commit that updates a file, with the
// trace shim armed around it; it reports whether the commit said it succeeded.
TEST(qvFileTX, TracedCommit) {
  if (!TracedChild()) GTEST_SKIP() << "run by the durability checks";
  qputenv("TESSALOON_HOME", qgetenv("TL_TRACE_HOME"));
  const QString target = qEnvironmentVariable("TL_TRACE_DATA") + QStringLiteral("/a");
  writeFile(target, "old");
  TFileTransactor tx(QStringLiteral("Traced"), true);
  tx.AddWillUpdate(target)->WriteBuffer("new", 3);
  bool committed = false;
  {
    TTraceArm arm;
    committed = tx.Commit(nullptr, false, true);
  }
  std::printf("commit %s\n", committed ? "succeeded" : "failed");
}

class qvFileTXDurability : public qvFileTX_ {
 protected:
  TTracedRun Run(const QString& AFailSync = {}) {
    QProcessEnvironment env;
    env.insert("TL_TRACE_DATA", dir.path());
    env.insert("TL_TRACE_HOME", qvAppDir::ProgramFolder());
    if (!AFailSync.isEmpty()) env.insert("TL_TRACE_FAIL_SYNC", AFailSync);
    return RunTraced("qvFileTX.TracedCommit", {dir.path(), qvAppDir::ProgramFolder()}, env);
  }
};

TEST_F(qvFileTXDurability, ACommitSyncsEachNameBeforeItReliesOnIt) {
  const TTracedRun run = Run();
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  EXPECT_TRUE(run.Output.contains("commit succeeded")) << run.Output.toStdString();
  ASSERT_GE(FindEvent(run.Events, "R", file("a")), 0) << TraceText(run.Events);
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
}

TEST_F(qvFileTXDurability, AJournalWhoseFolderCannotBeSyncedFailsTheCommit) {
  // The journal's step is on the disk only once its folder is synced: a commit whose
  // journal folder reports an error has recorded nothing and must not say it succeeded.
  const TTracedRun run = Run(qvFileTX::FileTxRoom(true));
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  EXPECT_TRUE(run.Output.contains("commit failed")) << run.Output.toStdString();
  EXPECT_EQ(readFile(file("a")), "old");
}

namespace {
std::atomic<bool> gObserverGone{false};
}  // namespace

// The child of the test below: it ends with a removal queued whose observer is still
// running when the process exits.
TEST(qvFileTX, ExitChild) {
  const QString folder = qEnvironmentVariable("TL_FTX_EXIT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "run by TheSweepObserverOutlivesTheRemovalsAtExit";
  struct TState {
    ~TState() { gObserverGone = true; }
    int Calls = 0;
  };
  // The sweeper first, as in a program that saved before a test set its observer.
  { TFileTransactor first(QStringLiteral("Exit"), true); }
  auto gate = std::make_shared<std::promise<void>>();
  qvFileTX::SetSweepObserver(
      [state = std::make_shared<TState>(), opened = gate->get_future().share()](const QString&) {
        opened.wait();
        // Gives the exit time to destroy the observer, were it destroyed before the
        // removals are finished.
        for (int i = 0; i < 200 && !gObserverGone; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++state->Calls;
      });
  // Opens the gate as the exit begins.
  struct TRelease {
    std::shared_ptr<std::promise<void>> Gate;
    ~TRelease() { Gate->set_value(); }
  };
  static TRelease release{gate};
  writeFile(folder + "/a", "old");
  TFileTransactor tx(QStringLiteral("Exit"), true);
  tx.SetDeferSideFileRemoval(true);
  tx.AddWillUpdate(folder + "/a")->WriteBuffer("new", 3);
  ASSERT_TRUE(tx.Commit(nullptr, true, true));
}

TEST_F(qvFileTX_, TheSweepObserverOutlivesTheRemovalsAtExit) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TL_FTX_EXIT_DIR", dir.path());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=qvFileTX.ExitChild"});
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().right(3000).toStdString();
  EXPECT_EQ(readFile(file("a")), "new");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a"}) << "the backup was removed at exit";
}
