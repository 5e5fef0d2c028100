// The change journal as the file-information base uses it, on temporary folders declared
// as volumes: the walk, the records of creates, deletes and renames, folders moved in and
// out, reading with a stop and a resume, the ring's cap; and the journal monitors: one
// per drive, stopping, exactly one refresh request per change, a failed start, a thread
// that cannot start, and a shutdown that joins every thread and cuts the reader's walk
// short.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "FakeVolumes.h"
#include "FsTestUtil.h"
#include "NoNewThreads.h"
#include "TestUtil.h"
#include "base/qvLogger.h"
#include "bus/qvGenMsg.h"
#include "bus/qvModule.h"
#include "tlChgJnl.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace {

/// Stands in for the main window: records the drives of the refresh requests.
class TFibRefreshRecorder : public TQuorvModule {
  Q_OBJECT
 public:
  TFibRefreshRecorder() { qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), this); }
  ~TFibRefreshRecorder() override { qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm")); }
  QString drives;
  void ProcAM_RefreshFIB(TMessage& AMsg) { drives += QChar(char16_t(AMsg.WParam.Value())); }
  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(AM_RefreshFIB, ProcAM_RefreshFIB)
  QV_END_MSG_MAP()
};

class ChgJnlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = MakeVolume(QStringLiteral("volK"), u'K');
    saved = TChgJnlBM::Delays();
    TChgJnlBM::Delays() = {20 /*round*/, 150 /*refresh*/, 100 /*failed start*/};
    TChgJnlBM::InitChgJnlBM(true);
  }
  void TearDown() override {
    TChgJnlBM::InitChgJnlBM(false);
    EXPECT_EQ(TChgJnlBM::RunningMonitors(), 0);
    EXPECT_EQ(TVolJournals::RunningReaders(), 0);
    tlVolJournal::Seams() = {};  // no journal runs any more
    TChgJnlBM::Delays() = saved;
    qvGenMsg::InitMsgMngr(false);
  }

  QString MakeVolume(const QString& AName, QChar ALetter) {
    const QString path = tmp.path() + u'/' + AName;
    EXPECT_TRUE(QDir().mkpath(path));
    volumes.Add(path, ALetter, 1000 + ALetter.unicode());
    return path;
  }

  /// Starts the journal; its state in AData.
  static void Start(TChangeJournal& AJnl, TUsnJournalData& AData, std::uint64_t AMaxSize = 0x800000) {
    AJnl.CreateJnl(AMaxSize, 0x100000);
    ASSERT_TRUE(AJnl.QueryStast(AData));
  }

  /// Every record from AStart on, once ACount of them are there (bounded wait).
  static std::vector<TUsnRecord> Records(TChangeJournal& AJnl, const TUsnJournalData& AData, std::int64_t AStart,
                                         std::size_t ACount, std::uint32_t AMask = kFibReasonMask) {
    std::vector<TUsnRecord> recs;
    PumpUntil([&] {
      recs.clear();
      AJnl.IterUsnRec(AData.UsnJournalID, AStart, AMask, false, [&](const TUsnRecord& r, bool&) { recs.push_back(r); });
      return recs.size() >= ACount;
    });
    return recs;
  }

  /// "reason name in parent" of a record, the parent named through ANames (inode → name).
  static QString Describe(const TUsnRecord& ARec, const std::map<std::uint64_t, QString>& ANames) {
    static const std::map<std::uint32_t, QString> reasons = {{USN_REASON_FILE_CREATE, QStringLiteral("create")},
                                                              {USN_REASON_FILE_DELETE, QStringLiteral("delete")},
                                                              {USN_REASON_RENAME_OLD_NAME, QStringLiteral("old")},
                                                              {USN_REASON_RENAME_NEW_NAME, QStringLiteral("new")}};
    const auto parent = ANames.find(ARec.ParentFileReferenceNumber);
    return reasons.at(ARec.Reason) + u' ' + ARec.FileName + QStringLiteral(" in ") +
           (parent != ANames.end() ? parent->second : QStringLiteral("?")) +
           (ARec.FileAttributes ? QStringLiteral(" %1").arg(ARec.FileAttributes, 0, 16) : QString());
  }

  /// Journals running on K and on a second volume L.
  struct TTwoDrives {
    TChangeJournal K{u'K', QStringLiteral("MainForm")}, L{u'L', QStringLiteral("MainForm")};
    TUsnJournalData DK, DL;
  };
  std::unique_ptr<TTwoDrives> StartTwoDrives() {
    MakeVolume(QStringLiteral("volL"), u'L');
    auto two = std::make_unique<TTwoDrives>();
    Start(two->K, two->DK);
    Start(two->L, two->DL);
    return two;
  }

  QTemporaryDir tmp;
  FakeVolumes volumes;
  QString root;
  TChgJnlBM::TDelays saved;
};

}  // namespace

// ---- The volume and its walk.

TEST_F(ChgJnlTest, TheWalkListsEveryEntryOnceWithItsParentAndFollowsNoLink) {
  QDir(root).mkpath(QStringLiteral("a/b"));
  Touch(root + QStringLiteral("/a/f.txt"));
  Touch(root + QStringLiteral("/a/b/.g"));
  const QString trash = root + QStringLiteral("/.Trash-") + QString::number(::getuid());
  QDir().mkpath(trash);
  // A link back up (a loop when followed) and a link out of the volume.
  ASSERT_EQ(::symlink("..", QFile::encodeName(root + QStringLiteral("/a/b/up")).constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(tmp.path()).constData(), QFile::encodeName(root + QStringLiteral("/out")).constData()), 0);

  TChangeJournal jnl(u'k', QStringLiteral("MainForm"));
  EXPECT_EQ(jnl.DriveLetter(), u'K');
  EXPECT_EQ(jnl.RootFRN(), InoOf(root));
  EXPECT_EQ(jnl.RecycleBinFRN(), InoOf(trash));

  std::multiset<QString> got;
  const std::int64_t n = jnl.IterMftUsnRec(0, 0, [&](const TUsnRecord& r, bool&) {
    EXPECT_EQ(r.Usn, 0);
    got.insert(QStringLiteral("%1 %2 %3 %4").arg(r.FileName).arg(r.FileReferenceNumber).arg(r.ParentFileReferenceNumber).arg(r.FileAttributes));
  });
  auto expect = [&](const QString& ARel, const QString& AParentRel, std::uint32_t AAttr) {
    return QStringLiteral("%1 %2 %3 %4").arg(QFileInfo(ARel).fileName()).arg(InoOf(root + u'/' + ARel)).arg(InoOf(root + AParentRel)).arg(AAttr);
  };
  const std::multiset<QString> want = {
      expect(QStringLiteral("a"), QString(), 0x10),
      expect(QStringLiteral("a/b"), QStringLiteral("/a"), 0x10),
      expect(QStringLiteral("a/f.txt"), QStringLiteral("/a"), 0),
      expect(QStringLiteral("a/b/.g"), QStringLiteral("/a/b"), 0x2),
      expect(QStringLiteral("a/b/up"), QStringLiteral("/a/b"), 0),
      expect(QStringLiteral("out"), QString(), 0),
      expect(trash.mid(root.size() + 1), QString(), 0x12),
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(n, 7);

  // The callback's stop ends the walk at once.
  int seen = 0;
  EXPECT_EQ(jnl.IterMftUsnRec(0, 0, [&](const TUsnRecord&, bool& AStop) { AStop = ++seen == 2; }), 2);
}

TEST_F(ChgJnlTest, ALetterWithoutAVolumeCannotBeOpened) {
  const QString msg = MessageOf([] { TChangeJournal jnl(u'Q', QStringLiteral("MainForm")); });
  EXPECT_TRUE(msg.startsWith(QStringLiteral("EOSError:"))) << msg.toStdString();
  EXPECT_TRUE(msg.endsWith(QStringLiteral("Open Volumn failed, Driver Q:\\ "))) << msg.toStdString();
}

// ---- Records.

TEST_F(ChgJnlTest, CreatesDeletesAndRenamesGiveTheirRecordsInOrder) {
  QDir(root).mkpath(QStringLiteral("a"));
  QDir(root).mkpath(QStringLiteral("b"));
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  EXPECT_FALSE(jnl.QueryStast(data));  // nothing runs before it is created
  EXPECT_EQ(jnl.LastError(), ERROR_JOURNAL_NOT_ACTIVE);
  Start(jnl, data);
  const std::uint64_t a = InoOf(root + QStringLiteral("/a")), b = InoOf(root + QStringLiteral("/b"));
  const std::map<std::uint64_t, QString> names = {{InoOf(root), QStringLiteral("/")}, {a, QStringLiteral("a")}, {b, QStringLiteral("b")}};

  // Each step waits for its records: a name that is gone by the time its event is read
  // cannot be looked at (made and removed at once, it leaves no record at all).
  std::vector<TUsnRecord> recs;
  auto step = [&](const std::function<void()>& AChange, std::size_t ATotal) {
    AChange();
    recs = Records(jnl, data, data.NextUsn, ATotal);
  };
  step([&] { Touch(root + QStringLiteral("/a/f.txt")); }, 1);
  const std::uint64_t f = InoOf(root + QStringLiteral("/a/f.txt"));
  step([&] { Rename(root + QStringLiteral("/a/f.txt"), root + QStringLiteral("/a/g.txt")); }, 3);
  step([&] { Rename(root + QStringLiteral("/a/g.txt"), root + QStringLiteral("/b/g.txt")); }, 5);
  step([&] { ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("b/.cache"))); }, 6);
  step([&] { ASSERT_TRUE(QFile::remove(root + QStringLiteral("/b/g.txt"))); }, 7);
  QStringList got;
  for (const TUsnRecord& r : recs) got << Describe(r, names);
  EXPECT_EQ(got.join(u'|'), QStringLiteral("create f.txt in a|old f.txt in a|new g.txt in a|old g.txt in a|new g.txt in b|"
                                           "create .cache in b 12|delete g.txt in b"));
  ASSERT_EQ(recs.size(), 7u);
  for (int i : {0, 1, 2, 3, 4, 6}) EXPECT_EQ(recs[i].FileReferenceNumber, f) << i;
  EXPECT_EQ(recs[5].FileReferenceNumber, InoOf(root + QStringLiteral("/b/.cache")));
  EXPECT_EQ(recs[0].Usn, data.NextUsn);
  for (std::size_t i = 1; i < recs.size(); ++i) EXPECT_EQ(recs[i].Usn, recs[i - 1].Usn + recs[i - 1].RecordLength());
  EXPECT_EQ(jnl.NextUsn(), recs.back().Usn + recs.back().RecordLength());

  // A rename over a file deletes that file, which inotify does not report by itself.
  const std::int64_t mark = jnl.NextUsn();
  Touch(root + QStringLiteral("/a/x"));
  Touch(root + QStringLiteral("/a/y"));
  ASSERT_EQ(Records(jnl, data, mark, 2).size(), 2u);
  const std::uint64_t x = InoOf(root + QStringLiteral("/a/x")), y = InoOf(root + QStringLiteral("/a/y"));
  Rename(root + QStringLiteral("/a/x"), root + QStringLiteral("/a/y"));
  const std::vector<TUsnRecord> over = Records(jnl, data, mark, 5);
  ASSERT_EQ(over.size(), 5u);
  EXPECT_EQ(Describe(over[2], names), QStringLiteral("delete y in a"));
  EXPECT_EQ(over[2].FileReferenceNumber, y);
  EXPECT_EQ(Describe(over[4], names), QStringLiteral("new y in a"));
  EXPECT_EQ(over[4].FileReferenceNumber, x);
}

TEST_F(ChgJnlTest, AFolderTreeMovedInGivesCreatesForItsContentAndMovedOutDeletes) {
  QDir(root).mkpath(QStringLiteral("a"));
  const QString outside = tmp.path() + QStringLiteral("/outside");
  QDir(outside).mkpath(QStringLiteral("t/s"));
  Touch(outside + QStringLiteral("/t/s/x"));
  Touch(outside + QStringLiteral("/t/y"));
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  Start(jnl, data);

  Rename(outside + QStringLiteral("/t"), root + QStringLiteral("/a/t"));
  const std::map<std::uint64_t, QString> names = {{InoOf(root + QStringLiteral("/a")), QStringLiteral("a")},
                                                  {InoOf(root + QStringLiteral("/a/t")), QStringLiteral("t")},
                                                  {InoOf(root + QStringLiteral("/a/t/s")), QStringLiteral("s")}};
  std::vector<TUsnRecord> recs = Records(jnl, data, data.NextUsn, 4);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(Describe(recs[0], names), QStringLiteral("create t in a 10"));  // the folder first
  std::set<QString> content;
  for (std::size_t i = 1; i < recs.size(); ++i) content.insert(Describe(recs[i], names));
  EXPECT_EQ(content, (std::set<QString>{QStringLiteral("create s in t 10"), QStringLiteral("create x in s"), QStringLiteral("create y in t")}));

  // The moved-in folders are watched now.
  Touch(root + QStringLiteral("/a/t/s/z"));
  recs = Records(jnl, data, data.NextUsn, 5);
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(Describe(recs[4], names), QStringLiteral("create z in s"));

  // Moved out of the volume: the folder and everything in it are deleted (no move-to
  // follows the move-from).
  std::set<std::uint64_t> inodes;
  for (const QString& rel : {QStringLiteral("t"), QStringLiteral("t/s"), QStringLiteral("t/s/x"), QStringLiteral("t/s/z"), QStringLiteral("t/y")})
    inodes.insert(InoOf(root + QStringLiteral("/a/") + rel));
  const std::int64_t before = jnl.NextUsn();
  Rename(root + QStringLiteral("/a/t"), outside + QStringLiteral("/t2"));
  recs = Records(jnl, data, before, 5);
  std::set<std::uint64_t> deleted;
  for (const TUsnRecord& r : recs) {
    EXPECT_EQ(r.Reason, USN_REASON_FILE_DELETE);
    deleted.insert(r.FileReferenceNumber);
  }
  EXPECT_EQ(deleted, inodes);
  // Its folders are no longer watched.
  Touch(outside + QStringLiteral("/t2/s/late"));
  Touch(root + QStringLiteral("/a/mark"));
  recs = Records(jnl, data, before, 6);
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs.back().FileName, QStringLiteral("mark"));
}

TEST_F(ChgJnlTest, AFolderRenamedOrMovedKeepsTheParentAndNamesOfWhatChangesInIt) {
  QDir(root).mkpath(QStringLiteral("a/s"));
  QDir(root).mkpath(QStringLiteral("d"));
  Touch(root + QStringLiteral("/a/s/old"));
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  Start(jnl, data);
  const std::uint64_t a = InoOf(root + QStringLiteral("/a")), s = InoOf(root + QStringLiteral("/a/s")),
                      d = InoOf(root + QStringLiteral("/d")), old = InoOf(root + QStringLiteral("/a/s/old"));
  const std::map<std::uint64_t, QString> names = {
      {InoOf(root), QStringLiteral("/")}, {a, QStringLiteral("a")}, {s, QStringLiteral("s")}, {d, QStringLiteral("d")}};

  std::vector<TUsnRecord> recs;
  std::size_t total = 0;
  auto step = [&](const std::function<void()>& AChange, std::size_t ACount) {
    AChange();
    total += ACount;
    recs = Records(jnl, data, data.NextUsn, total);
  };
  // Renamed in place, then moved into another folder: the names inside are found by the
  // map under the folder's new path each time.
  step([&] { Rename(root + QStringLiteral("/a"), root + QStringLiteral("/b")); }, 2);
  step([&] { Touch(root + QStringLiteral("/b/s/x")); }, 1);
  step([&] { ASSERT_TRUE(QFile::remove(root + QStringLiteral("/b/s/old"))); }, 1);
  step([&] { Rename(root + QStringLiteral("/b"), root + QStringLiteral("/d/c")); }, 2);
  step([&] { Touch(root + QStringLiteral("/d/c/y")); }, 1);
  step([&] { Rename(root + QStringLiteral("/d/c/s/x"), root + QStringLiteral("/d/c/s/z")); }, 2);
  step([&] { ASSERT_TRUE(QFile::remove(root + QStringLiteral("/d/c/s/z"))); }, 1);
  step([&] { ASSERT_TRUE(QDir(root + QStringLiteral("/d/c")).removeRecursively()); }, 3);
  QStringList got;
  for (const TUsnRecord& r : recs) got << Describe(r, names);
  ASSERT_EQ(recs.size(), 13u);
  // The removal of c's content comes in the order the folder lists it.
  std::sort(got.begin() + 10, got.begin() + 12);
  EXPECT_EQ(got.join(u'|'), QStringLiteral("old a in / 10|new b in / 10|create x in s|delete old in s|"
                                           "old b in / 10|new c in d 10|create y in a|old x in s|new z in s|"
                                           "delete z in s|delete s in a 10|delete y in a|delete c in d 10"));
  for (int i : {0, 1, 4, 5}) EXPECT_EQ(recs[i].FileReferenceNumber, a) << i;
  EXPECT_EQ(recs[3].FileReferenceNumber, old);
  EXPECT_EQ(recs[2].FileReferenceNumber, recs[7].FileReferenceNumber);  // x is z
  EXPECT_EQ(recs[9].FileReferenceNumber, recs[7].FileReferenceNumber);
}

TEST_F(ChgJnlTest, AReadStoppedByItsCallbackResumesAtThatRecord) {
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  Start(jnl, data);
  for (const char* n : {"one", "two", "three"}) Touch(root + u'/' + QLatin1String(n));
  ASSERT_EQ(Records(jnl, data, data.NextUsn, 3).size(), 3u);

  QStringList first;
  EXPECT_EQ(jnl.IterUsnRec(data.UsnJournalID, data.NextUsn, kFibReasonMask, false, [&](const TUsnRecord& r, bool& AStop) {
    first << r.FileName;
    AStop = r.FileName == QStringLiteral("two");
  }), 2);
  EXPECT_EQ(first, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
  QStringList rest;
  EXPECT_EQ(jnl.IterUsnRec(data.UsnJournalID, jnl.NextUsn(), kFibReasonMask, false,
                           [&](const TUsnRecord& r, bool&) { rest << r.FileName; }), 2);
  EXPECT_EQ(rest, (QStringList{QStringLiteral("two"), QStringLiteral("three")}));

  // The mask chooses the records; the position passes the others all the same.
  EXPECT_EQ(jnl.IterUsnRec(data.UsnJournalID, data.NextUsn, USN_REASON_FILE_DELETE, false, [](const TUsnRecord&, bool&) {}), 0);
  TUsnJournalData now;
  ASSERT_TRUE(jnl.QueryStast(now));
  EXPECT_EQ(jnl.NextUsn(), now.NextUsn);
  // Another journal id is a journal that no longer runs.
  EXPECT_EQ(MessageOf([&] { jnl.IterUsnRec(data.UsnJournalID + 1, data.NextUsn, kFibReasonMask, false, [](const TUsnRecord&, bool&) {}); }).section(u'\n', 1),
            QStringLiteral("The volume change journal is not active."));
}

TEST_F(ChgJnlTest, ARingPastItsCapAdvancesFirstUsn) {
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  Start(jnl, data, 1024);
  const std::uint64_t id = data.UsnJournalID;
  for (int i = 0; i < 40; ++i) Touch(root + QStringLiteral("/file%1").arg(i));
  TUsnJournalData now;
  ASSERT_TRUE(PumpUntil([&] { return jnl.QueryStast(now) && now.NextUsn - data.NextUsn >= 40 * 72; }));
  EXPECT_GT(now.FirstUsn, data.NextUsn);
  EXPECT_LE(now.NextUsn - now.FirstUsn, 1024);
  EXPECT_EQ(now.UsnJournalID, id);
  // What the ring dropped cannot be read; what it holds can.
  EXPECT_EQ(MessageOf([&] { jnl.IterUsnRec(id, data.NextUsn, kFibReasonMask, false, [](const TUsnRecord&, bool&) {}); }).section(u'\n', 1),
            QStringLiteral("The journal entry has been deleted from the journal."));
  QStringList held;
  jnl.IterUsnRec(id, now.FirstUsn, kFibReasonMask, false, [&](const TUsnRecord& r, bool&) { held << r.FileName; });
  ASSERT_FALSE(held.isEmpty());
  EXPECT_EQ(held.back(), QStringLiteral("file39"));
  // Creating a running journal again keeps it (and its id).
  jnl.CreateJnl(0x800000, 0x100000);
  ASSERT_TRUE(jnl.QueryStast(now));
  EXPECT_EQ(now.UsnJournalID, id);
  EXPECT_EQ(now.MaximumSize, 0x800000u);
  // A deleted journal is not active; the next one has another id.
  jnl.DeleteJnl(id, 0);
  EXPECT_FALSE(jnl.QueryStast(now));
  Start(jnl, now);
  EXPECT_NE(now.UsnJournalID, id);
}

// ---- Monitors.

namespace {

std::shared_ptr<TJournalMonitor> Monitor(QChar ALetter, std::uint64_t AId, std::int64_t AStart) {
  auto m = std::make_shared<TJournalMonitor>();
  m->FDriveLetter = ALetter;
  m->FReadJnlData.UsnJournalID = AId;
  m->FReadJnlData.StartUsn = AStart;
  m->FJnlMsgRcv = QStringLiteral("MainForm");
  return m;
}

void Register(const std::shared_ptr<TJournalMonitor>& AMon) {
  qvGenMsg::DeliverMsg(QStringLiteral("ChgJnlBM"), AM_RegJnlMon, TMsgParam::Owned(AMon), 0, false);
}

int Queued() { return TDelayedMsgMngr::Instance() ? TDelayedMsgMngr::Instance()->Count() : 0; }

}  // namespace

TEST_F(ChgJnlTest, OneChangeGivesExactlyOneRefreshRequestAfterTheDelay) {
  TFibRefreshRecorder mainForm;
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  Start(jnl, data);
  jnl.IterUsnRec(data.UsnJournalID, data.NextUsn, kFibReasonMask, false, [](const TUsnRecord&, bool&) {});
  jnl.RegJnlNotify();
  ASSERT_TRUE(PumpUntil([] { return gChgJnlBM->LiveMonitorDrives() == QStringLiteral("K"); }));
  EXPECT_EQ(Queued(), 0);

  Touch(root + QStringLiteral("/changed"));
  Touch(root + QStringLiteral("/again"));
  ASSERT_TRUE(PumpUntil([] { return gChgJnlBM->LiveMonitorDrives().isEmpty() && Queued() == 1; }));
  TDelayedMsgMngr* m = TDelayedMsgMngr::Instance();
  m->Tick();
  m->Tick();
  EXPECT_EQ(m->Count(), 1);  // 150 ms are three ticks
  m->Tick();
  EXPECT_EQ(m->Count(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(mainForm.drives, QStringLiteral("K"));
  // The monitor has ended: later changes ask for nothing until the next refresh starts one.
  Touch(root + QStringLiteral("/later"));
  ASSERT_EQ(Records(jnl, data, data.NextUsn, 3).size(), 3u);
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(TChgJnlBM::RunningMonitors(), 0);
}

TEST_F(ChgJnlTest, ASecondMonitorForADriveIsDroppedAndStopEndsThem) {
  const auto two = StartTwoDrives();
  const TUsnJournalData &dk = two->DK, &dl = two->DL;
  Register(Monitor(u'K', dk.UsnJournalID, dk.NextUsn));
  Register(Monitor(u'k', dk.UsnJournalID, dk.NextUsn));
  Register(Monitor(u'L', dl.UsnJournalID, dl.NextUsn));
  EXPECT_EQ(gChgJnlBM->LiveMonitorDrives(), QStringLiteral("KL"));
  EXPECT_EQ(TChgJnlBM::RunningMonitors(), 2);

  // One drive, then all.
  qvGenMsg::DeliverMsg(QStringLiteral("ChgJnlBM"), AM_StopJnlMon, qintptr(u'k'), 0, false);
  ASSERT_TRUE(PumpUntil([] { return TChgJnlBM::RunningMonitors() == 1; }));
  Register(Monitor(u'K', dk.UsnJournalID, dk.NextUsn));
  EXPECT_EQ(gChgJnlBM->LiveMonitorDrives(), QStringLiteral("LK"));
  qvGenMsg::DeliverMsg(QStringLiteral("ChgJnlBM"), AM_StopJnlMon, 0, 0, false);
  ASSERT_TRUE(PumpUntil([] { return TChgJnlBM::RunningMonitors() == 0; }));
  EXPECT_EQ(Queued(), 0);  // a stopped monitor asks for no refresh

  // Freeing the journal object stops its drive's monitor.
  Register(Monitor(u'L', dl.UsnJournalID, dl.NextUsn));
  {
    TChangeJournal gone(u'L', QStringLiteral("MainForm"));
  }
  ASSERT_TRUE(PumpUntil([] { return TChgJnlBM::RunningMonitors() == 0; }));
}

TEST_F(ChgJnlTest, AMonitorWhoseStartFailedAsksForARefreshAndEndsAtOnce) {
  TFibRefreshRecorder mainForm;
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  // No journal runs for the drive, then one with another id: neither start can wait.
  Register(Monitor(u'K', 1, 0));
  ASSERT_TRUE(PumpUntil([] { return TChgJnlBM::RunningMonitors() == 0 && Queued() == 1; }));
  Start(jnl, data);
  Register(Monitor(u'K', data.UsnJournalID + 1, data.NextUsn));
  ASSERT_TRUE(PumpUntil([] { return TChgJnlBM::RunningMonitors() == 0 && Queued() == 2; }));
  TDelayedMsgMngr* m = TDelayedMsgMngr::Instance();
  m->Tick();
  m->Tick();
  m->Tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(mainForm.drives, QStringLiteral("KK"));  // 100 ms: two ticks each
  // The drive is not blocked: the next registration waits as it should.
  Register(Monitor(u'K', data.UsnJournalID, data.NextUsn));
  EXPECT_EQ(gChgJnlBM->LiveMonitorDrives(), QStringLiteral("K"));
}

TEST_F(ChgJnlTest, ShutdownJoinsEveryMonitorAndTheReader) {
  const auto two = StartTwoDrives();
  TChangeJournal& k = two->K;
  const TUsnJournalData &dk = two->DK, &dl = two->DL;
  Register(Monitor(u'K', dk.UsnJournalID, dk.NextUsn));
  Register(Monitor(u'L', dl.UsnJournalID, dl.NextUsn));
  EXPECT_EQ(TChgJnlBM::RunningMonitors(), 2);
  EXPECT_EQ(TVolJournals::RunningReaders(), 1);
  // K's monitor may be waking now and, with no delayed queue yet, need the main thread to
  // queue its request: the shutdown serves the main thread's messages while it waits for
  // the monitors (a plain join could wait for ever), and joins them.
  qvGenMsg::InitMsgMngr(false);
  Touch(root + QStringLiteral("/changed"));
  QElapsedTimer t;
  t.start();
  while (k.IterUsnRec(dk.UsnJournalID, dk.NextUsn, kFibReasonMask, false, [](const TUsnRecord&, bool&) {}) == 0 &&
         t.elapsed() < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no events processed meanwhile
  TChgJnlBM::InitChgJnlBM(false);
  EXPECT_LE(Queued(), 1);
  EXPECT_EQ(gChgJnlBM, nullptr);
  EXPECT_EQ(TChgJnlBM::RunningMonitors(), 0);
  EXPECT_EQ(TVolJournals::RunningReaders(), 0);
  EXPECT_FALSE(qvGenMsg::TryDeliverMsg(QStringLiteral("ChgJnlBM"), AM_StopJnlMon, 0, 0, true));
  // Without the module there is no journal, and none can be created.
  TUsnJournalData data;
  EXPECT_FALSE(k.QueryStast(data));
  k.CreateJnl(0x800000, 0x100000);
  EXPECT_FALSE(k.QueryStast(data));
  k.RegJnlNotify();  // nobody to ask: nothing happens
}

TEST_F(ChgJnlTest, AMonitorThreadThatCannotStartIsNotCountedAndAsksForARefresh) {
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  Start(jnl, data);
  const int rc = RunWithoutNewThreads([&] {
    try {
      Register(Monitor(u'K', data.UsnJournalID, data.NextUsn));
    } catch (...) {
      return 1;  // the failure stays in the module
    }
    if (TChgJnlBM::RunningMonitors() != 0 || !gChgJnlBM->LiveMonitorDrives().isEmpty()) return 2;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "cannot give root up";
  EXPECT_EQ(rc, 0);
}

TEST_F(ChgJnlTest, ShutdownCutsAWalkOfTheReaderShort) {
  // A folder tree moved in is walked by the reader under its journal's lock, which the
  // ending monitor needs to take its waiter back: the shutdown ends the walk first
  // rather than wait for it to finish.
  constexpr int kFolders = 300;
  const QString outside = tmp.path() + QStringLiteral("/outside");
  for (int i = 0; i < kFolders; ++i) ASSERT_TRUE(QDir(outside).mkpath(QStringLiteral("t/") + QString::number(i)));
  // Once the journal runs, each watch the reader adds takes a while. The seam is set
  // before the journal starts (it is read by the reader) and reset after it ends.
  std::atomic<bool> slow{false};
  std::atomic<int> watched{0};
  tlVolJournal::Seams().AddWatch = [&slow, &watched](int AFd, const char* APath, std::uint32_t AMask) {
    if (slow.load()) {
      ++watched;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ::inotify_add_watch(AFd, APath, AMask);
  };
  TChangeJournal jnl(u'K', QStringLiteral("MainForm"));
  TUsnJournalData data;
  Start(jnl, data);
  slow = true;
  Register(Monitor(u'K', data.UsnJournalID, data.NextUsn));
  Rename(outside + QStringLiteral("/t"), root + QStringLiteral("/t"));
  ASSERT_TRUE(PumpUntil([&] { return watched.load() > 0; }));
  TChgJnlBM::InitChgJnlBM(false);
  EXPECT_EQ(TChgJnlBM::RunningMonitors(), 0);
  EXPECT_LT(watched.load(), kFolders);  // the whole walk would watch kFolders + 1
}

#include "test_tlChgJnl.moc"
