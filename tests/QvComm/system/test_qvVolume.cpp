// The letter slots of volumes: kept per computer in an ini store, whatever the mount
// order. The cached volume list: a read stuck on a dead mount holds up neither a change
// of provider nor the program's end.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "FakeVolumes.h"
#include "TestUtil.h"
#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "system/qvVolume.h"

namespace {

const QString kSection = QStringLiteral("VolumeLetters\\{0F0F0F0F-1111-2222-3333-444444444444}");

TVolumeInfo Vol(const QString& AMount, std::uint32_t ASerial) {
  TVolumeInfo v;
  v.MountPath = AMount;
  v.Serial = ASerial;
  return v;
}

QString Letters(const std::vector<TVolumeInfo>& AVolumes) {
  QString s;
  for (const TVolumeInfo& v : AVolumes) s += v.Letter.isNull() ? QChar(u'-') : v.Letter;
  return s;
}

TEST(VolumeLetters, KeptAcrossRunsReformatsAndNewVolumes) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Tessaloon.ini");
  {
    TMemIniFileEx ini(file, TIniEncoding::ieUTF8);
    std::vector<TVolumeInfo> vols{Vol("/", 0x11), Vol("/data", 0x22)};
    EXPECT_TRUE(qvVolume::AssignLetters(vols, ini, kSection));
    EXPECT_EQ(Letters(vols), "CD");
    ini.UpdateFile();
  }
  TMemIniFileEx ini(file, TIniEncoding::ieUTF8);
  EXPECT_EQ(ini.ReadString(kSection, "D"), "34|/data");

  // Another run, mounted in the other order and /data elsewhere: the letters stay.
  std::vector<TVolumeInfo> vols{Vol("/mnt/data", 0x22), Vol("/", 0x11)};
  EXPECT_TRUE(qvVolume::AssignLetters(vols, ini, kSection));  // the mount path moved
  EXPECT_EQ(Letters(vols), "DC");
  EXPECT_FALSE(qvVolume::AssignLetters(vols, ini, kSection));

  // /mnt/data reformatted (new serial, same place) keeps D; two new volumes take E and F,
  // and a serial above 2^31 is kept as it is.
  vols = {Vol("/", 0x11), Vol("/usb", 0xF0000001u), Vol("/mnt/data", 0x99), Vol("/srv", 0x44)};
  EXPECT_TRUE(qvVolume::AssignLetters(vols, ini, kSection));
  EXPECT_EQ(Letters(vols), "CEDF");
  EXPECT_EQ(ini.ReadString(kSection, "D"), "153|/mnt/data");
  EXPECT_EQ(ini.ReadString(kSection, "E"), "4026531841|/usb");

  // An absent volume keeps its slot: the next new one does not take it.
  vols = {Vol("/", 0x11), Vol("/new", 0x55)};
  qvVolume::AssignLetters(vols, ini, kSection);
  EXPECT_EQ(Letters(vols), "CG");
  // Another computer's section is its own.
  std::vector<TVolumeInfo> other{Vol("/srv", 0x44)};
  qvVolume::AssignLetters(other, ini, "VolumeLetters\\other");
  EXPECT_EQ(Letters(other), "C");
}

TEST(VolumeLetters, AllLettersTaken) {
  TMemIniFileEx ini;
  std::vector<TVolumeInfo> vols;
  for (int i = 0; i < 26; ++i) vols.push_back(Vol(QStringLiteral("/v%1").arg(i), std::uint32_t(100 + i)));
  qvVolume::AssignLetters(vols, ini, kSection);
  EXPECT_EQ(vols[0].Letter, QChar(u'C'));
  EXPECT_EQ(vols[23].Letter, QChar(u'Z'));
  EXPECT_TRUE(vols[24].Letter.isNull());
  EXPECT_TRUE(vols[25].Letter.isNull());
}

// Stands in for the system's mount table stuck on a dead mount: Volumes() waits until
// released (20 s at most), then finds nothing or, with AFail, fails as a vanished mount
// does. Never freed, like the system one: a stuck read may outlive the test.
class StuckVolumes final : public IVolumeProvider {
 public:
  explicit StuckVolumes(bool AFail) : FFail(AFail) {}
  std::vector<TVolumeInfo> Volumes() override {
    std::unique_lock lock(FLock);
    ++FCalls;
    FWake.notify_all();
    FWake.wait_for(lock, std::chrono::seconds(20), [this] { return FReleased; });
    FReturned = true;
    if (FFail) throw Exception(QStringLiteral("The mount went away"));
    return {};
  }
  bool WaitEntered() {
    std::unique_lock lock(FLock);
    return FWake.wait_for(lock, std::chrono::seconds(20), [this] { return FCalls > 0; });
  }
  void Release() {
    std::lock_guard lock(FLock);
    FReleased = true;
    FWake.notify_all();
  }
  bool Returned() {
    std::lock_guard lock(FLock);
    return FReturned;
  }
  int Calls() {
    std::lock_guard lock(FLock);
    return FCalls;
  }

 private:
  const bool FFail;
  std::mutex FLock;
  std::condition_variable FWake;
  int FCalls = 0;
  bool FReleased = false;
  bool FReturned = false;
};

int LogCount(const QString& AText) {
  QFile f(logger().LogFileName());
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return int(QString::fromUtf8(f.readAll()).count(AText));
}

TEST(CachedVolumes, ReplacingAProviderNeverWaitsForAStuckReadOfTheSystemOne) {
  static StuckVolumes* const stuck = new StuckVolumes(false);
  IVolumeProvider* const previous = qvVolume::SetSystemProvider(stuck);
  qvVolume::CachedVolumes();  // a read of the system one starts and hangs
  ASSERT_TRUE(stuck->WaitEntered());
  {
    FakeVolumes fake;  // installed; at its end it gives the system one back
    EXPECT_EQ(qvVolume::SetProvider(nullptr), &fake);
    EXPECT_EQ(qvVolume::SetProvider(&fake), stuck);
  }
  EXPECT_EQ(&qvVolume::Provider(), stuck);
  EXPECT_FALSE(stuck->Returned());  // every change returned while the read still hangs
  stuck->Release();
  qvVolume::SetSystemProvider(previous);
}

TEST(CachedVolumes, AReadEndingAfterTheShutdownTouchesNothing) {
  // The shutdown cannot be undone: it runs in a child process, started afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto fail = [](int ACode, const char* AWhat) {
          std::fprintf(stderr, "%s\n", AWhat);
          std::_Exit(ACode);
        };
        static StuckVolumes* const stuck = new StuckVolumes(true);
        qvVolume::SetSystemProvider(stuck);
        // Before the shutdown a failed read is logged.
        qvVolume::CachedVolumes();
        if (!stuck->WaitEntered()) fail(2, "no read");
        stuck->Release();
        if (!PumpUntil([] { return LogCount(QStringLiteral("Volume list")) == 1; })) fail(3, "not logged");
        static StuckVolumes* const stuck2 = new StuckVolumes(true);
        qvVolume::SetSystemProvider(stuck2);
        // (a new read starts once the first one has wholly ended)
        if (!PumpUntil([] {
              qvVolume::CachedVolumes();
              return stuck2->Calls() > 0;
            }))
          fail(4, "no second read");
        // The end waits a bounded time for the hanging read, then lets it be.
        if (qvVolume::Shutdown(std::chrono::milliseconds(10))) fail(5, "the read cannot have ended");
        stuck2->Release();  // it now fails, after the close
        if (!qvVolume::Shutdown(std::chrono::seconds(20))) fail(6, "the read did not end");
        qvVolume::CachedVolumes();  // starts no read any more
        if (!qvVolume::Shutdown(std::chrono::seconds(20)) || stuck2->Calls() != 1) fail(7, "a read after the close");
        if (LogCount(QStringLiteral("Volume list")) != 1) fail(8, "logged after the close");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
