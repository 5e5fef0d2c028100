// Declares folders as volumes, so tests never look at the machine's own. Installs
// itself while alive.
#pragma once

#include "system/qvVolume.h"

#include <QFile>

#include <sys/stat.h>

class FakeVolumes final : public IVolumeProvider {
 public:
  FakeVolumes() : FPrevious(qvVolume::SetProvider(this)) {}
  ~FakeVolumes() override { qvVolume::SetProvider(FPrevious); }

  /// Declares AFolder (existing) as a volume with letter slot ALetter and ASerial.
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
    volumes.push_back(v);
  }
  std::vector<TVolumeInfo> Volumes() override { return volumes; }

  std::vector<TVolumeInfo> volumes;

 private:
  IVolumeProvider* FPrevious;
};
