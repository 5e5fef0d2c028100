// Declares folders as volumes, so tests never look at the machine's own. Installs
// itself while alive.
#pragma once

#include "system/qvVolume.h"

#include <QFile>

#include <mutex>

#include <sys/stat.h>

class FakeVolumes final : public IVolumeProvider {
 public:
  FakeVolumes() : FPrevious(qvVolume::SetProvider(this)) {}
  ~FakeVolumes() override { qvVolume::SetProvider(FPrevious); }

  /// Declares AFolder (existing) as a volume with letter slot ALetter and ASerial. Any
  /// time: a background read of CachedVolumes may be copying the list.
  void Add(const QString& AFolder, QChar ALetter, std::uint32_t ASerial, const QString& AFsType = QStringLiteral("ext4")) {
    TVolumeInfo v;
    v.MountPath = AFolder;
    v.Device = QStringLiteral("/dev/fake") + ALetter;
    v.FsType = AFsType;
    v.Label = AFolder;
    v.Serial = ASerial;
    v.Letter = ALetter;
    struct stat st {};
    if (::stat(QFile::encodeName(AFolder).constData(), &st) == 0) v.DevId = st.st_dev;
    std::lock_guard lock(FLock);
    volumes.push_back(v);
  }
  std::vector<TVolumeInfo> Volumes() override {
    std::lock_guard lock(FLock);
    return volumes;
  }

  /// The list. Changed directly only by tests that start no background read (nothing
  /// there calls CachedVolumes); others go through Add.
  std::vector<TVolumeInfo> volumes;

 private:
  IVolumeProvider* FPrevious;
  std::mutex FLock;
};
