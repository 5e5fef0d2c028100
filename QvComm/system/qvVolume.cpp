#include "system/qvVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <atomic>

#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

// Filesystems that are never volumes even when a device backs them.
bool IsExcludedFs(const QString& AFsType) {
  static const QSet<QString> excluded = {
      QStringLiteral("tmpfs"), QStringLiteral("proc"), QStringLiteral("sysfs"), QStringLiteral("devtmpfs"),
      QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"), QStringLiteral("smb3"),
      QStringLiteral("squashfs"), QStringLiteral("iso9660"), QStringLiteral("udf"), QStringLiteral("overlay")};
  return excluded.contains(AFsType) || AFsType.startsWith(QStringLiteral("fuse"));
}

bool IsRemovable(const QString& ADevice) {
  // /sys/class/block/<dev>/removable, or its parent disk's for a partition.
  const QString name = QFileInfo(QFileInfo(ADevice).canonicalFilePath()).fileName();
  if (name.isEmpty()) return false;
  QString dir = QStringLiteral("/sys/class/block/") + name;
  for (int i = 0; i < 2; ++i) {
    QFile f(dir + QStringLiteral("/removable"));
    if (f.open(QIODevice::ReadOnly)) return f.readAll().trimmed() == "1";
    dir = QFileInfo(QFileInfo(dir).canonicalFilePath()).absolutePath();
  }
  return false;
}

class TSystemVolumes final : public IVolumeProvider {
 public:
  std::vector<TVolumeInfo> Volumes() override {
    std::vector<TVolumeInfo> out;
    // The letter slots kept per computer belong to the application settings; until a
    // store assigns them, volumes get letters from C in mount order.
    char16_t next = u'C';
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
      const QString dev = QString::fromUtf8(s.device());
      const QString fs = QString::fromUtf8(s.fileSystemType());
      if (!dev.startsWith(QStringLiteral("/dev/")) || IsExcludedFs(fs) || IsRemovable(dev)) continue;
      TVolumeInfo v;
      v.MountPath = s.rootPath();
      v.Device = dev;
      v.FsType = fs;
      v.Label = s.name().isEmpty() ? s.rootPath() : s.name();
      struct statfs sf {};
      if (::statfs(QFile::encodeName(v.MountPath).constData(), &sf) == 0)
        v.Serial = qvVolume::SerialOfFsid(sf.f_fsid.__val[0], sf.f_fsid.__val[1]);
      struct stat st {};
      if (::stat(QFile::encodeName(v.MountPath).constData(), &st) == 0) v.DevId = st.st_dev;
      if (next <= u'Z') v.Letter = QChar(next++);
      out.push_back(v);
    }
    return out;
  }
};

TSystemVolumes& System() {
  static TSystemVolumes s;
  return s;
}

std::atomic<IVolumeProvider*> gInstalled{nullptr};

bool IsPrefixPath(const QString& AMount, const QString& APath) {
  if (AMount == QStringLiteral("/")) return APath.startsWith(u'/');
  return APath == AMount || APath.startsWith(AMount + u'/');
}

}  // namespace

namespace qvVolume {

IVolumeProvider& Provider() {
  IVolumeProvider* p = gInstalled.load();
  return p ? *p : System();
}

IVolumeProvider* SetProvider(IVolumeProvider* AProvider) {
  IVolumeProvider* prev = gInstalled.exchange(AProvider);
  return prev ? prev : &System();
}

bool VolumeOfPath(const QString& APath, TVolumeInfo& AVolume) {
  if (APath.isEmpty()) return false;
  const QString path = QDir::cleanPath(QFileInfo(APath).absoluteFilePath());
  struct stat st {};
  const bool exists = ::stat(QFile::encodeName(path).constData(), &st) == 0;
  const TVolumeInfo* best = nullptr;
  const std::vector<TVolumeInfo> vols = Provider().Volumes();
  for (const TVolumeInfo& v : vols) {
    if (!IsPrefixPath(v.MountPath, path)) continue;
    if (best && best->MountPath.size() >= v.MountPath.size()) continue;
    best = &v;
  }
  // A path below a mount that is not a volume (a tmpfs on /tmp below "/") is on no volume.
  if (!best || (exists && best->DevId != 0 && std::uint64_t(st.st_dev) != best->DevId)) return false;
  AVolume = *best;
  return true;
}

bool VolumeOfLetter(QChar ALetter, TVolumeInfo& AVolume) {
  const QChar l = ALetter.toUpper();
  for (const TVolumeInfo& v : Provider().Volumes()) {
    if (!v.Letter.isNull() && v.Letter.toUpper() == l) {
      AVolume = v;
      return true;
    }
  }
  return false;
}

std::uint32_t SerialOfFsid(std::int32_t AVal0, std::int32_t AVal1) {
  return std::uint32_t(AVal0) ^ std::uint32_t(AVal1);
}

}  // namespace qvVolume
