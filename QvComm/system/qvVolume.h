// Volumes: the mounted local block-device filesystems (not network, FUSE, tmpfs, proc
// or removable media). Everything that asks about volumes goes through IVolumeProvider,
// so tests declare folders as volumes and never look at the machine's own.
// Any thread (the provider in use is set on the main thread before workers start).
#pragma once

#include <QChar>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

class TMemIniFileEx;

struct TVolumeInfo {
  QString MountPath;     // absolute, without a trailing "/" (except "/")
  QString Device;        // the block device ("/dev/sda1")
  QString FsType;        // "ext4", "xfs", ...
  QString Label;         // the filesystem's label, else the mount path
  std::uint32_t Serial = 0;  // 32 bits derived from statfs f_fsid
  std::uint64_t DevId = 0;   // st_dev of the mount point
  QChar Letter;          // the volume's letter slot (C, D, ...), null when it has none
};

class IVolumeProvider {
 public:
  virtual ~IVolumeProvider() = default;
  /// The volumes, in mount order.
  virtual std::vector<TVolumeInfo> Volumes() = 0;
};

namespace qvVolume {

/// The provider in use (the system's mount table unless one was installed).
IVolumeProvider& Provider();
/// Installs AProvider (not owned; null restores the system one); returns the previous.
/// A background read of CachedVolumes that uses the provider being replaced is waited
/// for first, so the caller may free that provider afterwards; a read of the system one
/// (which may hang on a dead mount) never is. Giving the system one installs null.
IVolumeProvider* SetProvider(IVolumeProvider* AProvider);
/// Tests only: AProvider stands in for the system's mount table (null: the real one
/// again); it must outlive every read that uses it. Returns the previous stand-in.
IVolumeProvider* SetSystemProvider(IVolumeProvider* AProvider);

/// The volume list for the main thread, which must never wait on a mount point (the
/// system provider stats every mount, and one that hangs would freeze the UI): the list
/// the last background read of the provider gave, empty before the first read ended.
/// Each call starts a new read on a worker thread unless one is running, so a later call
/// sees the current mounts. Installing another provider drops the list.
std::vector<TVolumeInfo> CachedVolumes();
/// The end of the program, before its statics (settings, log) go: from now on no read of
/// CachedVolumes starts; a running one is waited for at most AWait and, when it ends
/// later, touches nothing but the cache's own never-freed state (no letter slot saved,
/// nothing logged). Returns whether no read runs any more.
bool Shutdown(std::chrono::milliseconds AWait);

/// The volume that holds APath: the longest mount path that prefixes it, confirmed with
/// st_dev when the path exists. False when no volume holds it.
bool VolumeOfPath(const QString& APath, TVolumeInfo& AVolume);
/// The volume with the letter slot ALetter (any letter case).
bool VolumeOfLetter(QChar ALetter, TVolumeInfo& AVolume);
/// The 32-bit serial the program uses for a filesystem id (statfs f_fsid folded).
std::uint32_t SerialOfFsid(std::int32_t AVal0, std::int32_t AVal1);

/// Gives each volume its letter slot from the store ASection of AIni (one key per letter,
/// "C=<serial>|<mount path>") and records new and changed slots there: a known serial
/// keeps its letter (also under another mount path); a new serial on a known mount path
/// (a reformat) keeps the letter and takes the new serial; any other volume takes the
/// first letter from C that the store does not hold. Volumes that find no letter (all
/// taken) keep a null one. Returns whether the store changed.
bool AssignLetters(std::vector<TVolumeInfo>& AVolumes, TMemIniFileEx& AIni, const QString& ASection);
/// The store of this computer: the section "VolumeLetters\<machine GUID>" of the
/// application ini (the program folder, the program's name and ".ini").
QString LetterStoreSection();
QString LetterStoreFile();

}  // namespace qvVolume
