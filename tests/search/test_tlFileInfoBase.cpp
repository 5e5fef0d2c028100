// The file-information base on temporary folders declared as volumes, with the real
// change journal: the build by the walk that starts the journal, creates, renames, moves
// to the trash, short-lived files, hard links and atomic saves applied from the journal;
// a lost section rebuilds, a new journal id or a truncated ring rescans; a start after
// changes made while the program was not running reads only what changed and matches a
// fresh walk; a volume without inotify watches is still indexed; a cancelled build; the
// entry record, the folder test on a crafted cycle, the back-off of later refreshes and
// the deletion of the libraries that the notebase lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "FakeVolumes.h"
#include "FibTestEnv.h"
#include "FsTestUtil.h"
#include "TestDocbaseBM.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvIniFiles.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "tlChgJnl.h"
#include "tlFileInfoBase.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "tlVolJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TUsnRecord Usn(std::uint64_t AFrn, std::uint64_t APrt, const QString& AName, std::uint32_t AReason = 0,
               std::uint32_t AAttr = 0) {
  TUsnRecord r;
  r.FileReferenceNumber = AFrn;
  r.ParentFileReferenceNumber = APrt;
  r.FileName = AName;
  r.Reason = AReason;
  r.FileAttributes = AAttr;
  return r;
}

class FibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    QDir(TFileInfoBase::FIB_Folder()).removeRecursively();
    env.OpenNotebase(tmp.filePath(QStringLiteral("Notes.znb")));
    nb = env.nb;
    root = tmp.filePath(QStringLiteral("volK"));
    ASSERT_TRUE(QDir().mkpath(root));
    trash = root + QStringLiteral("/.Trash-") + QString::number(::getuid());
    ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/files")));
    volumes.Add(root, u'K', 4242);
    env.Enrol();
    TFileInfoBase::Seams().PostRefresh = [this](QChar ALetter, int ADelayMS) {
      EXPECT_EQ(ALetter, u'K');
      delays.push_back(ADelayMS);
    };
    TFileInfoBase::Seams().Progress = [this](std::int32_t ACount, const QString& ADesc) {
      rebuilds << QStringLiteral("%1 %2").arg(ADesc).arg(ACount);
    };
  }
  void TearDown() override {
    fib.reset();
    env.Close();
    tlVolJournal::Seams() = {};  // no journal runs any more
  }

  void Open() {
    fib = std::make_unique<TFileInfoBase>(u'k', nb);
    fib->OpenXLib();
  }
  /// The first refresh starts the journal and builds the FIB in the same walk.
  void Build() {
    Open();
    std::int64_t n = 0;
    ASSERT_TRUE(fib->RefreshEntry(n));
    ASSERT_TRUE(delays.empty());
    ASSERT_EQ(rebuilds.size(), 1);
    ASSERT_EQ(fib->Trust(), TFibTrust::ftCurrent);
  }
  /// Every entry of the FIB as "inode parent name".
  std::multiset<std::string> Entries() {
    std::multiset<std::string> out;
    TFlexRecEnumerator e = fib->GetEnumerator();
    while (e.MoveNext()) {
      if (fib->XRecIsDeleted(e.Current())) continue;
      TFileEntryRec h;
      std::memcpy(&h, e.Current(), sizeof h);
      out.insert(QStringLiteral("%1 %2 %3").arg(h.FileFRN).arg(h.PrtFRN).arg(tlFileInfoBase::FileName(e.Current())).toStdString());
    }
    return out;
  }
  /// The same from a fresh walk of the volume, the trash folders' content left out.
  std::multiset<std::string> WalkedEntries() {
    std::multiset<std::string> out;
    const std::uint64_t bin = InoOf(trash);
    tlVolJournal::WalkTree(
        QFile::encodeName(root), DevOf(root),
        [&](const tlVolJournal::TWalkEntry& E) {
          out.insert(QStringLiteral("%1 %2 %3").arg(E.Ino).arg(E.ParentIno).arg(QFile::decodeName(E.Name)).toStdString());
          return true;
        },
        [&](const QByteArray&, std::uint64_t AIno) { return AIno != bin; });
    return out;
  }
  static std::uint64_t DevOf(const QString& APath) {
    struct stat st {};
    return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? st.st_dev : 0;
  }
  /// Entries whose name is AName.
  int CountNamed(const QString& AName) {
    int n = 0;
    for (const std::string& e : Entries()) n += QString::fromStdString(e).section(u' ', 2) == AName;
    return n;
  }
  /// Waits until the journal holds at least ACount records past the saved position.
  void WaitForRecords(std::size_t ACount) {
    const std::uint64_t id = fib->ReadIniUInt64(QStringLiteral("UsnJnlId"), 0);
    const std::int64_t next = fib->ReadIniInt64(QStringLiteral("NextUsn"), 0);
    ASSERT_TRUE(PumpUntil([&] {
      std::size_t n = 0;
      fib->ChgJnl()->IterUsnRec(id, next, kFibReasonMask, false, [&](const TUsnRecord&, bool&) { ++n; });
      return n >= ACount;
    }));
  }
  std::int64_t Refresh() {
    std::int64_t n = -1;
    EXPECT_TRUE(fib->RefreshEntry(n));
    return n;
  }
  QString NameOf(std::uint64_t AFrn) {
    const std::uint8_t* rec = fib->FindEntry(AFrn);
    return rec ? tlFileInfoBase::FileName(rec) : QString();
  }

  QTemporaryDir tmp;
  FakeVolumes volumes;
  TFibTestEnv env;
  TSqlDatabase* nb = nullptr;
  QString root, trash;
  std::unique_ptr<TFileInfoBase> fib;
  std::vector<int> delays;
  QStringList rebuilds;
};

}  // namespace

// ---- The entry record.

TEST(FibRecord, SizesHashesAndAttributesFollowTheRecordLayout) {
  // Name length in UTF-16 units → bytes of the entry.
  for (const auto& [len, size] : std::vector<std::pair<int, int>>{{0, 32}, {1, 32}, {2, 36}, {3, 36}, {520, 1072}}) {
    EXPECT_EQ(TFileEntryRec::InstSize(len), size) << len;
    EXPECT_EQ(TFileEntryRec::InstSizeOf(2 * len), size) << len;
  }
  EXPECT_EQ(tlFileInfoBase::ExtHashOf(QStringLiteral("Report.PDF"), false),
            tlFileInfoBase::ExtHashOf(QStringLiteral("x.pdf"), false));
  EXPECT_EQ(tlFileInfoBase::ExtHashOf(QStringLiteral("dir.pdf"), true), 0);
  EXPECT_EQ(tlFileInfoBase::ExtHashOf(QStringLiteral("noext"), false), 0);

  // The name keeps its case; it is lower-cased when matched. Attributes are masked.
  const TUsnRecord u = Usn(0x1122334455667788ull, 7, QStringLiteral("Äbc.TXT"), 0, 0xFFFFFFFFu);
  std::vector<std::uint8_t> rec(std::size_t(TFileEntryRec::InstSize(7)), 0xAB);
  tlFileInfoBase::FillWithUsn(rec.data(), std::int32_t(rec.size()), u);
  TFileEntryRec h;
  std::memcpy(&h, rec.data(), sizeof h);
  EXPECT_EQ(h.NameLen, 7);
  EXPECT_EQ(h.Attributes, 0x1116u);
  EXPECT_EQ(std::uint64_t(h.FileFRN), 0x1122334455667788ull);
  EXPECT_EQ(h.ExtHash, 0);  // a folder (0x10 is set)
  EXPECT_EQ(tlFileInfoBase::FileName(rec.data()), QStringLiteral("Äbc.TXT"));
  EXPECT_EQ(tlFileInfoBase::LowerFileName(rec.data()), QStringLiteral("äbc.txt"));
  EXPECT_EQ(rec[28 + 14], 0);  // the terminating zero and the padding
  EXPECT_EQ(rec.back(), 0);

  TFileEntryRec a{};
  for (const auto& [attr, suitable] :
       std::vector<std::pair<std::uint32_t, bool>>{{0, true}, {0x10, true}, {0x2, false}, {0x1000, false}, {0x80000000u, false}}) {
    a.Attributes = attr;
    EXPECT_EQ(a.IsSuitableAttr(), suitable) << attr;
  }
  TEntryOffset loc{5, 3, 8};
  EXPECT_EQ(loc.ToString(), QStringLiteral("FileFRN=0000000000000005, PrtFRN=0000000000000003"));
}

TEST_F(FibTest, TheExtensionHashIsTheOneTheFileTypesTableKeeps) {
  const TVariant want = nb->QueryValue(QStringLiteral("select FN_EXTHASH from TB_FILETYPE where FC_EXT='pdf'"));
  ASSERT_FALSE(want.IsNullOrEmpty());
  EXPECT_EQ(tlFileInfoBase::ExtHashOf(QStringLiteral("a.pdf"), false), want.AsInt64());
}

TEST_F(FibTest, ADriveWithoutARowHasNoFib) {
  const QString msg = MessageOf([&] { TFileInfoBase f(u'q', nb); });
  EXPECT_TRUE(msg.contains(QStringLiteral("FIB of drive Q:\\ "))) << msg.toStdString();
}

TEST_F(FibTest, NamingFollowsTheMachineAndTheSerial) {
  Open();
  EXPECT_EQ(fib->LibBaseName(), QStringLiteral("FIB_") + TUtilBM::CompGuidStr() + QStringLiteral("_4242"));
  EXPECT_EQ(fib->LibFolder(), qvAppDir::ProgramFolder() + QStringLiteral("/AppData/FileIB"));
  EXPECT_EQ(fib->ToString(), QStringLiteral("TFileInfoBase_K"));
  EXPECT_TRUE(TFileInfoBase::PredByDrive(fib.get(), u'k'));
  EXPECT_FALSE(TFileInfoBase::PredByDrive(fib.get(), u'L'));
  EXPECT_FALSE(TFileInfoBase::PredByDrive(nullptr, u'K'));
  EXPECT_FALSE(TFileInfoBase::PredByDrive(fib.get(), QChar()));
  // Validation writes the drive at once.
  TMemIniFileEx ini(fib->IniFileName());
  EXPECT_EQ(ini.ReadString(QStringLiteral("FileIB"), QStringLiteral("Drive"), QString()), QStringLiteral("K"));
}

// ---- Build and journal.

TEST_F(FibTest, ABuildIndexesTheVolumeAndTheJournalKeepsItCurrent) {
  QDir(root).mkpath(QStringLiteral("docs/deep"));
  Touch(root + QStringLiteral("/docs/Plan.TXT"));
  Touch(root + QStringLiteral("/docs/deep/.hidden"));
  Touch(trash + QStringLiteral("/files/old.txt"));  // in the trash: left out
  // A name whose bytes are not UTF-8 names nothing the index could give back: left out.
  const QByteArray badName = QFile::encodeName(root) + "/docs/bad\xff.txt";
  const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Removed by its bytes: a folder walk by decoded names could not remove it.
  const std::unique_ptr<const char, void (*)(const char*)> unlinkBad(badName.constData(),
                                                                      [](const char* AName) { ::unlink(AName); });
  Build();
  const std::uint64_t docs = InoOf(root + QStringLiteral("/docs"));
  EXPECT_EQ(NameOf(InoOf(root + QStringLiteral("/docs/Plan.TXT"))), QStringLiteral("Plan.TXT"));
  EXPECT_EQ(NameOf(InoOf(trash)), QStringLiteral(".Trash-") + QString::number(::getuid()));
  EXPECT_EQ(fib->FindEntry(InoOf(trash + QStringLiteral("/files"))), nullptr);
  EXPECT_EQ(fib->FindEntry(InoOf(trash + QStringLiteral("/files/old.txt"))), nullptr);
  // docs, deep, Plan.TXT, .hidden, the trash folder.
  EXPECT_EQ(rebuilds, QStringList{QStringLiteral("Rebuild drive K 5")});
  EXPECT_EQ(fib->RecCount(), 5);
  const std::uint8_t* hidden = fib->FindEntry(InoOf(root + QStringLiteral("/docs/deep/.hidden")));
  ASSERT_NE(hidden, nullptr);
  TFileEntryRec h;
  std::memcpy(&h, hidden, sizeof h);
  EXPECT_FALSE(h.IsSuitableAttr());  // stored, but never a result
  EXPECT_TRUE(fib->IsInFolder(h.PrtFRN, h.FileFRN, docs));
  EXPECT_FALSE(fib->IsInFolder(h.PrtFRN, h.FileFRN, InoOf(trash)));

  // The keys of the build.
  for (const char* key : {"MachineGuid", "MachineName", "VolSN", "FibGuid", "UsnJnlId", "NextUsn", "FD_CREATION"})
    EXPECT_FALSE(fib->ReadIniString(QString::fromLatin1(key)).isEmpty()) << key;
  EXPECT_EQ(fib->ReadIniString(QStringLiteral("VolSN")), QStringLiteral("0000-1092"));
  EXPECT_EQ(fib->ReadIniString(QStringLiteral("MachineGuid")), TUtilBM::CompGuidStr());

  // Create, rename (same inode, new name), move to the trash, short-lived file.
  Touch(root + QStringLiteral("/docs/new.md"));
  const std::uint64_t created = InoOf(root + QStringLiteral("/docs/new.md"));
  Touch(root + QStringLiteral("/docs/moved.txt"));
  const std::uint64_t trashed = InoOf(root + QStringLiteral("/docs/moved.txt"));
  WaitForRecords(2);
  Rename(root + QStringLiteral("/docs/Plan.TXT"), root + QStringLiteral("/docs/deep/Plan-v2.txt"));
  Rename(root + QStringLiteral("/docs/moved.txt"), trash + QStringLiteral("/files/moved.txt"));
  Touch(root + QStringLiteral("/ghost.tmp"));
  // 2 creates, a rename of two records, the move into the trash (which the journal does
  // not follow: a delete), the ghost's create.
  WaitForRecords(6);
  ASSERT_TRUE(QFile::remove(root + QStringLiteral("/ghost.tmp")));
  WaitForRecords(7);
  EXPECT_GE(Refresh(), 7);
  EXPECT_EQ(rebuilds.size(), 1);  // no rebuild: the journal was applied

  EXPECT_EQ(NameOf(created), QStringLiteral("new.md"));
  const std::uint64_t plan = InoOf(root + QStringLiteral("/docs/deep/Plan-v2.txt"));
  EXPECT_EQ(NameOf(plan), QStringLiteral("Plan-v2.txt"));
  EXPECT_TRUE(fib->IsInFolder(0, plan, docs));
  EXPECT_EQ(fib->FindEntry(trashed), nullptr);
  EXPECT_EQ(fib->RecCount(), 6);  // + new.md; moved.txt was there for a while, the ghost never stays

  // Saved and reopened, the FIB refreshes without a rebuild.
  fib->SaveXLib();
  fib.reset();
  Open();
  Refresh();
  EXPECT_EQ(rebuilds.size(), 1);
  EXPECT_EQ(NameOf(plan), QStringLiteral("Plan-v2.txt"));
}

TEST_F(FibTest, ARecordWithCreateAndDeleteLeavesNoEntry) {
  Build();
  const std::uint64_t rootIno = InoOf(root);
  fib->NewJnlLogProc(Usn(900001, rootIno, QStringLiteral("short.tmp"), USN_REASON_FILE_CREATE));
  ASSERT_NE(fib->FindEntry(900001), nullptr);
  fib->NewJnlLogProc(Usn(900001, rootIno, QStringLiteral("short.tmp"), USN_REASON_FILE_CREATE | USN_REASON_FILE_DELETE));
  EXPECT_EQ(fib->FindEntry(900001), nullptr);
  fib->NewJnlLogProc(Usn(900002, rootIno, QStringLiteral("short2.tmp"), USN_REASON_FILE_CREATE | USN_REASON_FILE_DELETE));
  EXPECT_EQ(fib->FindEntry(900002), nullptr);
  // A name that is not UTF-8 (decoded with replacement characters) is left out.
  fib->NewJnlLogProc(Usn(900003, rootIno, QStringLiteral("bad\uFFFDname"), USN_REASON_FILE_CREATE));
  EXPECT_EQ(fib->FindEntry(900003), nullptr);
  // A rename that keeps the size refills the entry in place, parent included.
  fib->NewJnlLogProc(Usn(900004, rootIno, QStringLiteral("abcd"), USN_REASON_FILE_CREATE));
  fib->NewJnlLogProc(Usn(900004, 77, QStringLiteral("wxyz"), USN_REASON_RENAME_NEW_NAME));
  EXPECT_EQ(NameOf(900004), QStringLiteral("wxyz"));
  EXPECT_TRUE(fib->IsInFolder(0, 900004, 77));
  // Saved and read back, the refilled record passes the bag's checks.
  fib->SaveXLib();
  fib.reset();
  Open();
  EXPECT_EQ(NameOf(900004), QStringLiteral("wxyz"));
}

TEST_F(FibTest, ALostSectionRebuildsAndANewJournalIdOrATruncatedRingRescans) {
  QDir(root).mkpath(QStringLiteral("a"));
  Build();
  const int entries = fib->RecCount();

  fib->LibIni()->EraseSection(QStringLiteral("FileIB"));
  Refresh();
  ASSERT_EQ(rebuilds.size(), 2);
  EXPECT_EQ(fib->RecCount(), entries);

  // A journal started anew has another id: the folders changed since the last scan are
  // read again, the index is not rebuilt.
  TUsnJournalData d;
  ASSERT_TRUE(fib->ChgJnl()->QueryStast(d));
  fib->ChgJnl()->DeleteJnl(d.UsnJournalID, 0);
  fib->ChgJnl()->CreateJnl(0x800000, 0x100000);
  Touch(root + QStringLiteral("/a/while-unfollowed.txt"));
  Refresh();
  EXPECT_EQ(rebuilds.size(), 2);
  EXPECT_EQ(fib->RecCount(), entries + 1);
  EXPECT_EQ(fib->Trust(), TFibTrust::ftCurrent);

  // A small ring drops the records past the saved position: the same.
  fib->ChgJnl()->CreateJnl(512, 0);
  const std::int64_t saved = fib->ReadIniInt64(QStringLiteral("NextUsn"), 0);
  for (int i = 0; i < 40; ++i) Touch(root + QStringLiteral("/a/f%1.txt").arg(i));
  ASSERT_TRUE(PumpUntil([&] { return fib->ChgJnl()->QueryStast(d) && d.FirstUsn > saved; }));
  Refresh();
  EXPECT_EQ(rebuilds.size(), 2);
  EXPECT_EQ(fib->RecCount(), entries + 41);
  EXPECT_EQ(Entries(), WalkedEntries());
}

TEST_F(FibTest, AStartReadsWhatChangedWhileTheProgramWasNotRunningAndMatchesAFreshWalk) {
  for (const char* d : {"keep/deep", "docs/old", "gone/sub", "moved/inner", "target", "swap"})
    ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(d)));
  for (const char* f : {"keep/a.txt", "keep/deep/b.txt", "docs/c.txt", "docs/d.txt", "gone/sub/e.txt",
                        "moved/inner/f.txt", "swap/g.txt", "content.txt"})
    Touch(root + u'/' + QString::fromLatin1(f));
  Build();
  fib->SaveXLib();
  fib.reset();
  TChgJnlBM::InitChgJnlBM(false);  // the program ends: no journal follows the volume

  // Changes while nothing runs.
  Touch(root + QStringLiteral("/docs/new.txt"));
  ASSERT_TRUE(QFile::remove(root + QStringLiteral("/docs/d.txt")));
  Rename(root + QStringLiteral("/docs/c.txt"), root + QStringLiteral("/docs/c-renamed.txt"));
  Rename(root + QStringLiteral("/moved"), root + QStringLiteral("/target/moved"));
  ASSERT_TRUE(QDir(root + QStringLiteral("/gone")).removeRecursively());
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("fresh/deeper")));
  Touch(root + QStringLiteral("/fresh/deeper/h.txt"));
  // A folder replaced by another of the same name, and one restored with an old time.
  ASSERT_TRUE(QDir(root + QStringLiteral("/swap")).removeRecursively());
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("swap")));
  Touch(root + QStringLiteral("/swap/i.txt"));
  Touch(root + QStringLiteral("/keep/deep/restored.txt"));
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root + QStringLiteral("/keep/deep")).constData(), old, 0), 0);
  {
    QFile f(root + QStringLiteral("/content.txt"));  // new content, the same name
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("more");
  }

  TChgJnlBM::InitChgJnlBM(true);
  Open();
  EXPECT_EQ(fib->Trust(), TFibTrust::ftBehind);
  Refresh();
  EXPECT_EQ(rebuilds.size(), 1);  // brought up to date, not built again
  EXPECT_EQ(fib->Trust(), TFibTrust::ftCurrent);
  EXPECT_EQ(Entries(), WalkedEntries());

  // The journal that the same walk started follows what changes next.
  Touch(root + QStringLiteral("/keep/after.txt"));
  WaitForRecords(1);
  Refresh();
  EXPECT_EQ(NameOf(InoOf(root + QStringLiteral("/keep/after.txt"))), QStringLiteral("after.txt"));
  EXPECT_EQ(Entries(), WalkedEntries());
}

TEST_F(FibTest, AVolumeWithoutInotifyWatchesIsIndexedAndBroughtUpToDateAtEveryRefresh) {
  tlVolJournal::Seams().AddWatch = [](int, const char*, std::uint32_t) {
    errno = ENOSPC;
    return -1;
  };
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("docs")));
  Touch(root + QStringLiteral("/docs/a.txt"));
  Open();
  EXPECT_EQ(fib->Trust(), TFibTrust::ftNotBuilt);
  std::int64_t n = 0;
  ASSERT_TRUE(fib->RefreshEntry(n));
  EXPECT_EQ(n, 3);  // docs, a.txt, the trash folder
  EXPECT_EQ(NameOf(InoOf(root + QStringLiteral("/docs/a.txt"))), QStringLiteral("a.txt"));
  EXPECT_EQ(fib->Trust(), TFibTrust::ftNotFollowed);
  // Nothing follows the volume: the next refresh comes by itself, and it reads again.
  EXPECT_EQ(delays, std::vector<int>{TFileInfoBase::kNotFollowedRefreshMS});
  Touch(root + QStringLiteral("/docs/b.txt"));
  ASSERT_TRUE(QFile::remove(root + QStringLiteral("/docs/a.txt")));
  ASSERT_TRUE(fib->RefreshEntry(n));
  EXPECT_EQ(NameOf(InoOf(root + QStringLiteral("/docs/b.txt"))), QStringLiteral("b.txt"));
  EXPECT_EQ(CountNamed(QStringLiteral("a.txt")), 0);
  EXPECT_EQ(Entries(), WalkedEntries());
  EXPECT_EQ(fib->FailedRefreshes(), 0);
  EXPECT_EQ(rebuilds.size(), 1);
}

TEST_F(FibTest, AFileOfTwoNamesStaysWhenEitherNameGoes) {
  for (const char* gone : {"b", "a"}) {
    SCOPED_TRACE(gone);
    const QString a = root + QStringLiteral("/a");
    const QString b = root + QStringLiteral("/b");
    Touch(a);
    if (!fib) {
      Build();
    } else {
      WaitForRecords(1);
      Refresh();
    }
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    const std::uint64_t ino = InoOf(a);
    WaitForRecords(1);
    Refresh();
    ASSERT_TRUE(QFile::remove(root + u'/' + QString::fromLatin1(gone)));
    WaitForRecords(1);
    Refresh();
    const QString stays = QString::fromLatin1(gone) == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
    EXPECT_EQ(NameOf(ino), stays);
    ASSERT_TRUE(QFile::remove(root + u'/' + stays));
    WaitForRecords(1);
    Refresh();
    EXPECT_EQ(fib->FindEntry(ino), nullptr);
  }
}

TEST_F(FibTest, AFolderMovedToATrashMadeDuringTheRunTakesItsContentAlong) {
  ASSERT_TRUE(QDir(trash).removeRecursively());
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("old/sub")));
  for (int i = 0; i < 20; ++i) Touch(root + QStringLiteral("/old/sub/f%1.txt").arg(i));
  Build();
  const int before = fib->RecCount();
  ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/files")));
  ASSERT_TRUE(PumpUntil([&] {
    Refresh();
    return fib->FindEntry(InoOf(trash)) != nullptr;
  }));
  Rename(root + QStringLiteral("/old"), trash + QStringLiteral("/files/old"));
  // old, sub and 20 files go; the trash folder came.
  EXPECT_TRUE(PumpUntil([&] {
    Refresh();
    return fib->RecCount() == before - 22 + 1;
  }));
  EXPECT_EQ(CountNamed(QStringLiteral("f7.txt")), 0);
  EXPECT_EQ(Entries(), WalkedEntries());
}

TEST_F(FibTest, ABurstOfAtomicSavesLeavesOneEntryOfTheName) {
  Touch(root + QStringLiteral("/x"));
  // The reader is held while the saves come, so that each one's events are read
  // together: the temporary file is gone before its create is looked at. The seam is set
  // before the journal starts (the reader reads it), and its gate outlives this body
  // because the reader runs until the tear-down.
  struct TGate {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Hold = false;
  };
  const auto gate = std::make_shared<TGate>();
  tlVolJournal::Seams().BeforeRead = [gate] {
    std::unique_lock<std::mutex> l(gate->Lock);
    gate->Cond.wait(l, [&] { return !gate->Hold; });
  };
  Build();
  {
    std::lock_guard<std::mutex> l(gate->Lock);
    gate->Hold = true;
  }
  // Each replaced file is held open, so that its inode is not given to the next one.
  std::vector<int> held;
  const auto closeHeld = qScopeGuard([&] {
    for (int fd : held) ::close(fd);
  });
  for (int i = 0; i < 50; ++i) {
    held.push_back(::open(QFile::encodeName(root + QStringLiteral("/x")).constData(), O_RDONLY | O_CLOEXEC));
    const QString tmpName = root + QStringLiteral("/x.tmp");
    {
      QFile f(tmpName);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::number(i));
    }
    Rename(tmpName, root + QStringLiteral("/x"));
  }
  {
    std::lock_guard<std::mutex> l(gate->Lock);
    gate->Hold = false;
  }
  gate->Cond.notify_all();
  WaitForRecords(1);
  ASSERT_TRUE(PumpUntil([&] {
    Refresh();
    return fib->FindEntry(InoOf(root + QStringLiteral("/x"))) != nullptr;
  }));
  EXPECT_EQ(CountNamed(QStringLiteral("x")), 1);
  EXPECT_EQ(CountNamed(QStringLiteral("x.tmp")), 0);
  EXPECT_EQ(Entries(), WalkedEntries());
}

TEST_F(FibTest, ACancelledBuildLeavesNoJournalKeys) {
  for (int i = 0; i < 120; ++i) Touch(root + QStringLiteral("/f%1").arg(i));
  Open();
  std::int64_t n = 0;
  bool result = true;
  std::thread worker([&] {
    const std::atomic<bool> stop{true};
    qvSmpSglt::SetThreadTerminateFlag(&stop);
    result = fib->RefreshEntry(n);
    qvSmpSglt::SetThreadTerminateFlag(nullptr);
  });
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(rebuilds.isEmpty());
  EXPECT_EQ(fib->ReadIniString(QStringLiteral("UsnJnlId")), QString());
  EXPECT_EQ(fib->ReadIniString(QStringLiteral("NextUsn")), QString());
  EXPECT_EQ(fib->Trust(), TFibTrust::ftNotBuilt);
  TUsnJournalData d;
  EXPECT_FALSE(fib->ChgJnl()->QueryStast(d));  // the journal's start was cut short with it
  fib->SaveXLib();
  fib.reset();
  Open();
  EXPECT_EQ(fib->ReadIniString(QStringLiteral("UsnJnlId")), QString());
  Refresh();  // the next refresh builds it again
  EXPECT_EQ(rebuilds.size(), 1);
  EXPECT_EQ(fib->RecCount(), 121);  // the files and the trash folder
}

TEST_F(FibTest, TheFolderTestEndsOnACycleAndAtTheDepthLimit) {
  Open();
  // 10 and 11 are each other's parent (inodes reused while the index was behind).
  fib->AddOrUpdateEntry(Usn(10, 11, QStringLiteral("a")));
  fib->AddOrUpdateEntry(Usn(11, 10, QStringLiteral("b")));
  fib->AddOrUpdateEntry(Usn(12, 10, QStringLiteral("c")));
  EXPECT_FALSE(fib->IsInFolder(10, 12, 99));
  EXPECT_FALSE(fib->IsInFolder(0, 12, 99));
  EXPECT_TRUE(fib->IsInFolder(0, 12, 11));
  // A chain longer than the limit answers false.
  const int n = TFileInfoBase::kMaxFolderDepth + 10;
  for (int i = 0; i < n; ++i) fib->AddOrUpdateEntry(Usn(1000 + i, i == 0 ? 5 : 1000 + i - 1, QStringLiteral("d")));
  EXPECT_TRUE(fib->IsInFolder(0, 1100, 5));
  EXPECT_FALSE(fib->IsInFolder(0, 1000 + n - 1, 5));
}

TEST_F(FibTest, AJournalThatKeepsFailingIsAskedAgainLessOften) {
  // The volume's root cannot be read: the journal cannot start, every refresh fails and
  // asks for a later one.
  const QString away = root + QStringLiteral(".away");
  Open();
  Rename(root, away);
  std::int64_t n = 0;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(fib->RefreshEntry(n));
  EXPECT_EQ(delays, (std::vector<int>{3000, 6000, 12000, 24000, 48000, 96000, 192000, 384000, 600000, 600000}));
  EXPECT_EQ(fib->FailedRefreshes(), 10);

  // The root is back: the journal starts and the good refresh resets the delay.
  Rename(away, root);
  delays.clear();
  ASSERT_TRUE(fib->RefreshEntry(n));
  EXPECT_EQ(fib->FailedRefreshes(), 0);
  EXPECT_TRUE(delays.empty());
  Rename(root, away);
  TUsnJournalData d;
  ASSERT_TRUE(fib->ChgJnl()->QueryStast(d));
  fib->ChgJnl()->DeleteJnl(d.UsnJournalID, 0);
  ASSERT_TRUE(fib->RefreshEntry(n));
  Rename(away, root);
  EXPECT_EQ(delays, (std::vector<int>{3000}));
}

TEST_F(FibTest, DelFibFileDeletesOnlyThisComputersLibrariesOfTheFormItWrites) {
  Open();
  fib->AddOrUpdateEntry(Usn(10, 11, QStringLiteral("a")));
  fib->SaveXLib();
  const QString ini = fib->IniFileName();
  fib.reset();
  ASSERT_TRUE(QFile::exists(ini));
  // A row whose serial would lead out of the folder.
  const QString folder = TFileInfoBase::FIB_Folder();
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/FIB_") + TUtilBM::CompGuidStr() + u'_'));
  const QString outside = QDir::cleanPath(folder + QStringLiteral("/../evil.ini"));
  Touch(outside);
  nb->Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_SOURCE, FN_NODEDATA, FC_TITLE, FN_ATTRIBX) "
                              "values (-92, ?, '/../../evil', 'Z', 17)"),
               {}, {TUtilBM::CompGuidStr()});

  TFileInfoBase::DelFibFile(*nb, true /*ineffective only*/);  // K is enrolled
  EXPECT_TRUE(QFile::exists(ini));
  TFileInfoBase::DelFibFile(*nb, false);
  EXPECT_FALSE(QFile::exists(ini));
  EXPECT_TRUE(QFile::exists(outside));
}
