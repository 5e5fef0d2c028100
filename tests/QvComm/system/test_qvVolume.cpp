// The letter slots of volumes: kept per computer in an ini store, whatever the mount order.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/qvIniFiles.h"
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

}  // namespace
