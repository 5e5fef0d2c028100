#include "system/qvVolume.h"

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvTypes.h"
#include "system/qvCommUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

// Filesystems that are never volumes even when a device backs them. A plain array: a
// read still running when the program ends finds it intact.
bool IsExcludedFs(const QString& AFsType) {
  static constexpr const char* kExcluded[] = {"tmpfs", "proc",     "sysfs",   "devtmpfs", "nfs", "nfs4",
                                              "cifs",  "smb3",     "squashfs", "iso9660", "udf", "overlay"};
  for (const char* fs : kExcluded)
    if (AFsType == QLatin1StringView(fs)) return true;
  return AFsType.startsWith(QLatin1StringView("fuse"));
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

// The state of CachedVolumes. Allocated once and never freed: a read blocked on a dead
// mount may still run when the program ends, and must find its state alive.
struct TVolumeCache {
  std::mutex Lock;
  std::condition_variable Idle;
  std::vector<TVolumeInfo> List;
  bool Reading = false;
  IVolumeProvider* ReadProvider = nullptr;  // the provider the running read uses
  std::uint64_t Generation = 0;  // counts provider changes; a read of an older one is dropped
  // Set by Shutdown: no read starts any more, and a running one touches nothing but this state.
  std::atomic<bool> Closed{false};
  int Working = 0;  // steps under way that use the program's shared state (settings, log)
};

TVolumeCache& Cache() {
  static TVolumeCache* const cache = new TVolumeCache;
  return *cache;
}

// Runs AWork, a step that uses the program's shared state (the settings, the log), unless
// the cache is closed; Shutdown waits for a step that has begun. Such a step never waits
// on a mount point, so that wait is short.
template <class F>
void WhileOpen(F&& AWork) {
  TVolumeCache& c = Cache();
  {
    std::lock_guard lock(c.Lock);
    if (c.Closed) return;
    ++c.Working;
  }
  struct TLeave {
    TVolumeCache& C;
    ~TLeave() {
      std::lock_guard lock(C.Lock);
      --C.Working;
      C.Idle.notify_all();
    }
  } leave{c};
  AWork();
}

class TSystemVolumes final : public IVolumeProvider {
 public:
  std::vector<TVolumeInfo> Volumes() override {
    std::vector<TVolumeInfo> out;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
      // Each mount may hang; a read that comes back after the program's end began stops here.
      if (Cache().Closed) return {};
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
      out.push_back(v);
    }
    // The letter slots are kept per computer in the application ini, so a volume keeps
    // its letter whatever the mount order. Read, changed and saved under the file's lock,
    // which every writer of that file takes: a save of another thread loses nothing.
    WhileOpen([&out] {
      try {
        const auto ini = TMemIniFileEx::CreateLocked(qvVolume::LetterStoreFile(), TIniEncoding::ieUTF8);
        if (qvVolume::AssignLetters(out, *ini, qvVolume::LetterStoreSection())) ini->UpdateFile();
      } catch (const Exception&) {
        logger().Exc(std::current_exception(), QStringLiteral("Volume letters"), {});
      }
    });
    return out;
  }
};

std::atomic<IVolumeProvider*> gSystemStandIn{nullptr};

// Never freed, like the cache: a read stuck on a mount may outlive the program's statics.
IVolumeProvider& System() {
  if (IVolumeProvider* const standIn = gSystemStandIn.load()) return *standIn;
  static TSystemVolumes* const system = new TSystemVolumes;
  return *system;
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
  if (AProvider == &System()) AProvider = nullptr;  // the system one, given back by a caller
  TVolumeCache& c = Cache();
  std::unique_lock lock(c.Lock);
  // An installed provider may be freed once replaced: a read that uses it is waited for.
  // A read of the system one (perhaps stuck on a dead mount, begun before this provider
  // was installed) is not: the system one lives to the end.
  IVolumeProvider* const replaced = gInstalled.load();
  if (replaced != nullptr) c.Idle.wait(lock, [&c, replaced] { return !c.Reading || c.ReadProvider != replaced; });
  IVolumeProvider* prev = gInstalled.exchange(AProvider);
  ++c.Generation;
  c.List.clear();
  return prev ? prev : &System();
}

IVolumeProvider* SetSystemProvider(IVolumeProvider* AProvider) { return gSystemStandIn.exchange(AProvider); }

std::vector<TVolumeInfo> CachedVolumes() {
  TVolumeCache& c = Cache();
  std::lock_guard lock(c.Lock);
  if (!c.Reading && !c.Closed) {
    IVolumeProvider* const provider = &Provider();
    const std::uint64_t generation = c.Generation;
    try {
      std::thread([&c, provider, generation] {
        std::vector<TVolumeInfo> list;
        bool ok = true;
        try {
          list = provider->Volumes();
        } catch (...) {
          ok = false;
          const std::exception_ptr exc = std::current_exception();
          WhileOpen([&exc] { logger().Exc(exc, QStringLiteral("Volume list"), {}); });
        }
        std::lock_guard done(c.Lock);
        if (ok && generation == c.Generation && !c.Closed) c.List = std::move(list);
        c.Reading = false;
        c.ReadProvider = nullptr;
        c.Idle.notify_all();
      }).detach();
      c.Reading = true;
      c.ReadProvider = provider;
    } catch (const std::system_error& e) {
      // No thread to be had: the list stays as it is rather than reading here.
      logger().Error(QStringLiteral("Volume list: no thread for the read: %s"), {QString::fromLocal8Bit(e.what())});
    }
  }
  return c.List;
}

bool Shutdown(std::chrono::milliseconds AWait) {
  TVolumeCache& c = Cache();
  std::unique_lock lock(c.Lock);
  // The order that makes the end safe: closed first (under the lock, so a read that ends
  // from now on stores nothing and a step not yet begun never begins), then a bounded
  // wait for the running read (a dead mount may hold it forever), then a full wait for a
  // step that already uses the settings or the log (it touches no mount, so it ends
  // soon). Once this returns, the program's statics may go.
  c.Closed = true;
  c.Idle.wait_for(lock, AWait, [&c] { return !c.Reading; });
  c.Idle.wait(lock, [&c] { return c.Working == 0; });
  return !c.Reading;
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

QString LetterStoreFile() {
  return qvAppDir::ProgramFolder() + u'/' + qvAppDir::ProgramName() + QStringLiteral(".ini");
}

QString LetterStoreSection() {
  return QStringLiteral("VolumeLetters\\") + qvTypes::ToString(TCU::GetMachineGuid());
}

bool AssignLetters(std::vector<TVolumeInfo>& AVolumes, TMemIniFileEx& AIni, const QString& ASection) {
  struct TSlot {
    std::uint32_t Serial = 0;
    QString MountPath;
    bool Taken = false;  // given to a volume of this call
  };
  std::map<char16_t, TSlot> held;
  for (char16_t l = u'C'; l <= u'Z'; ++l) {
    const QString value = AIni.ReadString(ASection, QString(QChar(l)));
    const qsizetype bar = value.indexOf(u'|');
    if (bar < 0) continue;
    bool ok = false;
    const std::uint32_t serial = value.left(bar).toUInt(&ok);
    if (ok) held[l] = {serial, value.mid(bar + 1), false};
  }
  for (TVolumeInfo& v : AVolumes) v.Letter = QChar();
  bool changed = false;
  const auto give = [&](TVolumeInfo& AVolume, char16_t ALetter) {
    TSlot& slot = held[ALetter];
    slot.Taken = true;
    AVolume.Letter = QChar(ALetter);
    if (slot.Serial != AVolume.Serial || slot.MountPath != AVolume.MountPath) {
      slot.Serial = AVolume.Serial;
      slot.MountPath = AVolume.MountPath;
      AIni.WriteString(ASection, QString(QChar(ALetter)), QString::number(slot.Serial) + u'|' + slot.MountPath);
      changed = true;
    }
  };
  // A known serial first, wherever it is mounted now.
  for (TVolumeInfo& v : AVolumes)
    for (auto& [l, slot] : held)
      if (!slot.Taken && slot.Serial == v.Serial) {
        give(v, l);
        break;
      }
  // A new serial where a known volume was mounted: the same volume, reformatted.
  for (TVolumeInfo& v : AVolumes) {
    if (!v.Letter.isNull()) continue;
    for (auto& [l, slot] : held)
      if (!slot.Taken && slot.MountPath == v.MountPath) {
        give(v, l);
        break;
      }
  }
  // Anything else takes the first letter nobody holds.
  for (TVolumeInfo& v : AVolumes) {
    if (!v.Letter.isNull()) continue;
    for (char16_t l = u'C'; l <= u'Z'; ++l)
      if (held.find(l) == held.end()) {
        give(v, l);
        break;
      }
  }
  return changed;
}

}  // namespace qvVolume
