// The volume journals below the change-journal module: the walk leaves nested mounts
// and binds of folders it met out, logs a folder it cannot read and closes what it
// opened when it is abandoned; an unmount stops a journal, a lost-events overflow gives
// it a new id, running out of inotify watches stops it with one warning, and a start
// that ends after its owner stopped does nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FakeVolumes.h"
#include "NoNewThreads.h"
#include "TestUtil.h"
#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "tlVolJournal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

std::uint64_t DevOf(const QString& APath) {
  struct stat st {};
  return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? st.st_dev : 0;
}

bool WriteFile(const char* APath, const char* AText) {
  const int fd = ::open(APath, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, AText, std::strlen(AText)) == ssize_t(std::strlen(AText));
  ::close(fd);
  return ok;
}

/// Runs AProc in a child process with a mount namespace of its own (as root, or in a
/// user namespace of its own); its exit code, 77 when no namespace could be had.
int RunInOwnMountNs(const std::function<int()>& AProc) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      const QByteArray uidMap = "0 " + QByteArray::number(uid) + " 1";
      const QByteArray gidMap = "0 " + QByteArray::number(gid) + " 1";
      if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", uidMap.constData()) ||
          !WriteFile("/proc/self/gid_map", gidMap.constData()))
        ::_exit(77);
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    ::_exit(AProc());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 99;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

int LogCount(const QString& AText) {
  QFile f(logger().LogFileName());
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return static_cast<int>(QString::fromUtf8(f.readAll()).count(AText));
}

/// This process's open descriptors; with APath, only those open on that path.
int OpenFds(const QString& APath = {}) {
  const QDir fds(QStringLiteral("/proc/self/fd"));
  int n = 0;
  for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
    n += APath.isEmpty() || QFile::symLinkTarget(fds.filePath(fd)) == APath;
  return n;
}

/// The inotify watches this process holds now (every instance's, from /proc).
int LiveWatches() {
  const QDir infos(QStringLiteral("/proc/self/fdinfo"));
  int n = 0;
  for (const QString& fd : infos.entryList(QDir::Files)) {
    QFile f(infos.filePath(fd));
    if (f.open(QIODevice::ReadOnly)) n += int(f.readAll().count("inotify wd:"));
  }
  return n;
}

/// Holds the reader of every journal before it reads, while Hold is set.
struct THeldReader {
  std::mutex Lock;
  std::condition_variable Cond;
  bool Hold = false;
  bool Held = false;
  THeldReader() {
    tlVolJournal::Seams().BeforeRead = [this] {
      std::unique_lock<std::mutex> l(Lock);
      Held = Hold;
      Cond.notify_all();
      Cond.wait(l, [this] { return !Hold; });
    };
  }
  /// Makes more changes in AFolder than inotify queues while the reader is held.
  void Overflow(const QString& AFolder) {
    int queueMax = 16384;
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (limit.open(QIODevice::ReadOnly)) queueMax = limit.readAll().trimmed().toInt();
    ASSERT_GT(queueMax, 0);
    {
      std::lock_guard<std::mutex> l(Lock);
      Hold = true;
    }
    const QByteArray dir = QFile::encodeName(AFolder + u'/');
    for (int i = 0; i <= queueMax + 10; ++i) {
      const int fd = ::open((dir + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    {
      std::unique_lock<std::mutex> l(Lock);
      ASSERT_TRUE(Cond.wait_for(l, std::chrono::seconds(20), [&] { return Held; }));
      Hold = false;
    }
    Cond.notify_all();
  }
};

class VolJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = tmp.path() + QStringLiteral("/vol");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a")));
    volumes.Add(root, u'K', 77);
  }
  void TearDown() override { tlVolJournal::Seams() = {}; }

  QTemporaryDir tmp;
  FakeVolumes volumes;
  QString root;
};

}  // namespace

TEST_F(VolJournalTest, TheWalkLeavesANestedMountOut) {
  const QString mnt = root + QStringLiteral("/a/mnt");
  ASSERT_TRUE(QDir().mkpath(mnt));
  QFile(root + QStringLiteral("/a/f")).open(QIODevice::WriteOnly);
  const std::uint64_t dev = DevOf(root);
  const int rc = RunInOwnMountNs([&] {
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=1m") != 0) return 77;
    QFile(mnt + QStringLiteral("/inner")).open(QIODevice::WriteOnly);
    std::set<QByteArray> names;
    tlVolJournal::WalkTree(QFile::encodeName(root), dev, [&](const tlVolJournal::TWalkEntry& e) {
      names.insert(e.Name);
      return true;
    });
    return names == std::set<QByteArray>{"a", "f"} ? 0 : 1;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
}

TEST_F(VolJournalTest, AFolderThatCannotBeReadIsLoggedAndTheWalkGoesOn) {
  QDir(root).mkpath(QStringLiteral("locked"));
  QFile(root + QStringLiteral("/locked/inside")).open(QIODevice::WriteOnly);
  QFile(root + QStringLiteral("/z")).open(QIODevice::WriteOnly);
  ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0);
  for (const QString& f : {tmp.path(), root, root + QStringLiteral("/a")})
    ::chmod(QFile::encodeName(f).constData(), 0755);
  const QString warning = QStringLiteral("Folder cannot be read, its content is left out: ") + root + QStringLiteral("/locked");
  const int logged = LogCount(warning);
  const std::uint64_t dev = DevOf(root);
  // Root reads every folder: the walk runs in a child that gives root up.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
    std::set<QByteArray> names;
    tlVolJournal::WalkTree(QFile::encodeName(root), dev, [&](const tlVolJournal::TWalkEntry& e) {
      names.insert(e.Name);
      return true;
    });
    ::_exit(names == std::set<QByteArray>{"a", "locked", "z"} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot give root up";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LogCount(warning), logged + 1);
}

TEST_F(VolJournalTest, AnUnmountedVolumeStopsItsJournal) {
  const QString mnt = tmp.path() + QStringLiteral("/mnt");
  ASSERT_TRUE(QDir().mkpath(mnt));
  const int rc = RunInOwnMountNs([&] {
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=1m") != 0) return 77;
    QDir().mkpath(mnt + QStringLiteral("/sub"));
    volumes.Add(mnt, u'M', 5);
    TVolJournals journals;
    const std::shared_ptr<TVolJournal> jnl = journals.Journal(u'M', true);
    TUsnJournalData data;
    int err = 0;
    if (!jnl || !jnl->Start(0x800000, 0x100000, {}) || !jnl->Query(data, err)) return 2;
    if (::umount(QFile::encodeName(mnt).constData()) != 0) return 3;
    // No event loop in this child: the journal's reader thread does the work.
    for (int i = 0; i < 5000 && jnl->Query(data, err); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return jnl->Query(data, err) ? 4 : 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
}

TEST_F(VolJournalTest, LostEventsGiveTheJournalANewId) {
  // The reader is held back while more changes come than inotify queues.
  THeldReader reader;
  TVolJournals journals;
  const std::shared_ptr<TVolJournal> jnl = journals.Journal(u'K', true);
  ASSERT_TRUE(jnl);
  ASSERT_TRUE(jnl->Start(0x800000, 0x100000, {}));
  TUsnJournalData before;
  int err = 0;
  ASSERT_TRUE(jnl->Query(before, err));
  reader.Overflow(root + QStringLiteral("/a"));

  TUsnJournalData after;
  ASSERT_TRUE(PumpUntil([&] { return jnl->Query(after, err) && after.UsnJournalID != before.UsnJournalID; }, 30000));
  EXPECT_EQ(after.FirstUsn, after.NextUsn);  // the new journal starts empty
  // Reading the old journal fails, so its reader knows to rebuild; the new one records.
  std::int64_t pos = before.NextUsn;
  std::vector<TUsnRecord> batch;
  EXPECT_THROW(jnl->Read(before.UsnJournalID, pos, 0x3B00, batch, 1 << 20), EOSError);
  ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("after")));
  ASSERT_TRUE(PumpUntil([&] {
    pos = after.NextUsn;
    jnl->Read(after.UsnJournalID, pos, 0x3B00, batch, 1 << 20);
    return !batch.empty();
  }));
  EXPECT_EQ(batch.front().FileName, QStringLiteral("after"));
  journals.Stop();
}

TEST_F(VolJournalTest, ARestartAfterLostEventsFitsInTheWatchesTheVolumeUses) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("d%1").arg(i)));
  // The user's budget: what the volume needs (the root, "a" and 40 folders) and a few
  // more, far from twice as many.
  const int budget = LiveWatches() + 42 + 5;
  tlVolJournal::Seams().AddWatch = [budget](int AFd, const char* APath, std::uint32_t AMask) {
    if (LiveWatches() >= budget) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(AFd, APath, AMask);
  };
  THeldReader reader;
  TVolJournals journals;
  const std::shared_ptr<TVolJournal> jnl = journals.Journal(u'K', true);
  ASSERT_TRUE(jnl->Start(0x800000, 0x100000, {}));
  TUsnJournalData before;
  int err = 0;
  ASSERT_TRUE(jnl->Query(before, err));
  reader.Overflow(root + QStringLiteral("/a"));

  TUsnJournalData after;
  ASSERT_TRUE(PumpUntil([&] { return !jnl->Query(after, err) || after.UsnJournalID != before.UsnJournalID; }, 30000));
  EXPECT_TRUE(jnl->Query(after, err)) << "the journal stopped";
  EXPECT_FALSE(jnl->OutOfWatches());
  EXPECT_LE(LiveWatches(), budget);
  journals.Stop();
}

TEST_F(VolJournalTest, RunningOutOfWatchesStopsTheJournalWithOneWarning) {
  int watches = 0;
  tlVolJournal::Seams().AddWatch = [&](int AFd, const char* APath, std::uint32_t AMask) {
    if (watches >= 2) {  // the root and "a"
      errno = ENOSPC;
      return -1;
    }
    ++watches;
    return ::inotify_add_watch(AFd, APath, AMask);
  };
  const QString warning = QStringLiteral("Drive K:\\ (") + root + QStringLiteral(") has more folders than inotify watches");
  const int logged = LogCount(warning);
  TVolJournals journals;
  const std::shared_ptr<TVolJournal> jnl = journals.Journal(u'K', true);
  ASSERT_TRUE(jnl->Start(0x800000, 0x100000, {}));
  int waiter = ::eventfd(0, EFD_CLOEXEC);
  TUsnJournalData data;
  int err = 0;
  ASSERT_TRUE(jnl->Query(data, err));
  ASSERT_TRUE(jnl->AddWaiter(waiter, data.UsnJournalID, data.NextUsn));

  ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("b")));  // a folder to watch, and no watch left
  ASSERT_TRUE(PumpUntil([&] { return !jnl->Query(data, err); }));
  EXPECT_EQ(err, ERROR_JOURNAL_NOT_ACTIVE);
  EXPECT_EQ(LogCount(warning), logged + 1);
  std::uint64_t signalled = 0;
  EXPECT_EQ(::read(waiter, &signalled, sizeof signalled), ssize_t(sizeof signalled));  // its monitor wakes
  jnl->RemoveWaiter(waiter);
  ::close(waiter);
  // For the rest of the run the journal stays off, without another walk or warning.
  watches = 0;
  EXPECT_FALSE(jnl->Start(0x800000, 0x100000, {}));
  EXPECT_EQ(watches, 0);
  EXPECT_EQ(LogCount(warning), logged + 1);
  journals.Stop();
}

TEST_F(VolJournalTest, TheWalkLeavesOutAFolderItAlreadyMetThroughABindMount) {
  // A bind of a folder below itself (a loop when walked into) and a bind of it beside.
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("a/b/loop")));
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("c")));
  QFile(root + QStringLiteral("/a/f")).open(QIODevice::WriteOnly);
  const std::uint64_t dev = DevOf(root);
  const int rc = RunInOwnMountNs([&] {
    const QByteArray a = QFile::encodeName(root + QStringLiteral("/a"));
    if (::mount(a.constData(), QFile::encodeName(root + QStringLiteral("/a/b/loop")).constData(), nullptr, MS_BIND,
                nullptr) != 0 ||
        ::mount(a.constData(), QFile::encodeName(root + QStringLiteral("/c")).constData(), nullptr, MS_BIND, nullptr) != 0)
      return 77;
    std::multiset<std::uint64_t> inodes;
    std::multiset<QByteArray> names;
    tlVolJournal::WalkTree(QFile::encodeName(root), dev, [&](const tlVolJournal::TWalkEntry& e) {
      inodes.insert(e.Ino);
      names.insert(e.Name);
      return inodes.size() < 10000;
    });
    // "a" or "c" (whichever comes first), "b" and "f" once; the bind at c does not
    // hold the bind at a/b/loop, so walked as c its "loop" is the plain empty folder.
    if (std::set<std::uint64_t>(inodes.begin(), inodes.end()).size() != inodes.size()) return 1;
    if (names.count("a") + names.count("c") != 1 || names.count("b") != 1 || names.count("f") != 1) return 2;
    return names.count("loop") == names.count("c") ? 0 : 3;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
}

TEST_F(VolJournalTest, AnAbandonedWalkClosesTheStartFolder) {
  const std::uint64_t dev = DevOf(root);
  EXPECT_THROW(tlVolJournal::WalkTree(
                   QFile::encodeName(root), dev, [](const tlVolJournal::TWalkEntry&) { return true; },
                   [](const QByteArray&, std::uint64_t) -> bool { throw std::runtime_error("abandoned"); }),
               std::runtime_error);
  EXPECT_EQ(OpenFds(root), 0);

  // The journal's walk, with no watch left for the volume's root.
  tlVolJournal::Seams().AddWatch = [](int, const char*, std::uint32_t) {
    errno = ENOSPC;
    return -1;
  };
  TVolJournals journals;
  const std::shared_ptr<TVolJournal> jnl = journals.Journal(u'K', true);
  ASSERT_TRUE(jnl);
  EXPECT_FALSE(jnl->Start(0x800000, 0x100000, {}));
  EXPECT_EQ(OpenFds(root), 0);
  journals.Stop();
}

TEST_F(VolJournalTest, AStartThatEndsAfterItsOwnerStoppedDoesNothing) {
  auto journals = std::make_unique<TVolJournals>();
  const std::shared_ptr<TVolJournal> jnl = journals->Journal(u'K', true);
  ASSERT_TRUE(jnl);
  // The owner stops while the start sets its watches.
  bool stopped = false;
  tlVolJournal::Seams().AddWatch = [&](int AFd, const char* APath, std::uint32_t AMask) {
    if (!stopped) {
      stopped = true;
      journals->Stop();
    }
    return ::inotify_add_watch(AFd, APath, AMask);
  };
  EXPECT_FALSE(jnl->Start(0x800000, 0x100000, {}));
  ASSERT_TRUE(stopped);
  TUsnJournalData data;
  int err = 0;
  EXPECT_FALSE(jnl->Query(data, err));
  EXPECT_EQ(err, ERROR_JOURNAL_NOT_ACTIVE);
  // Once the owner is gone, a start or a stop of a journal still held touches nothing of it.
  journals.reset();
  EXPECT_FALSE(jnl->Start(0x800000, 0x100000, {}));
  jnl->Stop();
  EXPECT_FALSE(jnl->Query(data, err));
}

TEST_F(VolJournalTest, AReaderThatCannotStartLeavesNothingBehind) {
  const int rc = RunWithoutNewThreads([] {
    const int fds = OpenFds();
    const int readers = TVolJournals::RunningReaders();
    try {
      TVolJournals journals;
      return 1;  // the limit did not hold
    } catch (const std::system_error&) {
    }
    return OpenFds() == fds && TVolJournals::RunningReaders() == readers ? 0 : 2;
  });
  if (rc == 77) GTEST_SKIP() << "cannot give root up";
  EXPECT_EQ(rc, 0);
}
