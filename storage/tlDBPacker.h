// Database packages: a docbase and its extended-storage files in one zip file. The one
// format serves notebase and kenbase backups, full release packages of a kenbase and
// (later) incremental packages.
//
// A package is a zip archive of stored entries, without folders in their names:
//   0      "<package name without extension>.qvz": a compacted copy of the database in
//          the LZMA stream form (5 property bytes, its size as a signed 32-bit number,
//          the coded data)
//   1..n-2 "{GUID}.zxf": the external file of each blob stored outside, as it lies in
//          the extended-storage folder, in the order of the database's rows
//   n-1    "DbProps.ini": the package properties (UTF-8, section General)
//
// A package is always one zip64 file: there are no spanned volumes, and the span size
// that the writers take is not used. The writer builds the package under a temporary
// name beside the destination, syncs it and renames it into place only when it is
// complete; it never replaces an existing file. The reader takes every package as
// outside bytes: its entry names must have the form above and every entry must be
// stored uncompressed before anything is written; the database entry must record its
// size and decode to exactly that size, and what a package writes must fit in the room
// its destination has.
//
// Main thread only (progress steps go to the process's progress dialog).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/qvResGuard.h"
#include "tlMetaRS.h"

class TMemIniFileEx;
class TqvZipArchive;

namespace tlDBPacker {
/// The name of the properties entry.
inline constexpr const char* DbPropsEntry = "DbProps.ini";
/// The section of the properties.
inline constexpr const char* DbPropsSection = "General";
/// Whether AName is a plain "{GUID}.zxf" name (a braced 38-character GUID).
bool IsExtStgEntryName(const QString& AName);
/// A new name "<APath>.tmp_zv<n>" beside APath, created exclusively: an empty file, or
/// with AFolder an empty folder (0700).
QString NewTempBeside(const QString& APath, bool AFolder);
/// The most NewTempBeside adds to a name (".tmp_zv" and up to eight digits).
inline constexpr int TempBesideSuffixLen = 15;
/// Renames a file or folder only when ATo does not exist; false when it does. Other
/// failures raise EOSError.
bool RenameNoReplace(const QString& AFrom, const QString& ATo);
/// Forces a file's or a folder's content to the disk (fsync); raises EOSError.
void SyncPath(const QString& APath);
/// Forces everything written on the file system of APath to the disk, names included
/// (syncfs): for a whole tree just written; raises EOSError.
void SyncFileSystemOf(const QString& APath);
}  // namespace tlDBPacker

/// The parameters of one package, as the package parameter dialog fills them.
struct TPackParamFormRec {
  QString CurDBF;      // the docbase file to pack
  bool ToBackup = false;
  TTLFileType PackType = kfUnknown;  // 2, 5, 7 or 8
  QString BasePkg;     // incremental packages: the full package they build on
  QString DestFld;     // destination folder
  QString PackFile;    // package file name

  void Clear() { *this = TPackParamFormRec(); }
  /// DestFld joined with PackFile.
  QString FullDestName() const;
};

/// What the package writer and reader share: the package file, the docbase file, the
/// extended-storage folder (empty for none) and the archive.
class TtlDBPackage {
 public:
  TtlDBPackage(const TtlDBPackage&) = delete;
  TtlDBPackage& operator=(const TtlDBPackage&) = delete;
  virtual ~TtlDBPackage();

  const QString& PackedFile() const { return FPackedFile; }
  const QString& DocbaseFile() const { return FDocbaseFile; }
  const QString& ExtStgFld() const { return FExtStgFld; }
  TqvZipArchive& ZipArchive() const { return *FZipArchive; }

  /// Stores this object in ARef and registers it with AGuard, which frees it.
  template <class T>
  T* GuardBy(TqvGuard& AGuard, T*& ARef) {
    ARef = static_cast<T*>(this);
    AGuard.GuardObj(ARef);
    return ARef;
  }
  /// The class name, "." and AMethod.
  QString FullMN(const QString& AMethod) const;

 protected:
  TtlDBPackage() = default;
  virtual QString ClassName() const = 0;
  /// One step of the progress dialog (nothing when none is open).
  static void Step();

  QString FPackedFile;
  QString FDocbaseFile;
  QString FExtStgFld;
  std::unique_ptr<TqvZipArchive> FZipArchive;
};

/// Writes a package.
class TtlDBPacker : public TtlDBPackage {
 public:
  /// The package APackedFile, to be written when the properties are added. An existing
  /// file of that name is refused at once ("never over an existing file"). ASpanSize
  /// is not used: a package is one file.
  TtlDBPacker(const QString& APackedFile, std::int64_t ASpanSize);
  /// Deletes the compressed database copy and, when the package was not completed,
  /// its temporary file.
  ~TtlDBPacker() override;

  /// Entry 0 from a compacted copy of ADocbaseFile and, when an extended-storage folder
  /// applies (AExtDir, or "*" for the database's own ".zxs" folder), the files of its
  /// externally stored blobs. The archive must still be empty.
  void PackMainDB(const QString& ADocbaseFile, const QString& AExtDir);
  /// Adds the file under its own name; a missing file adds nothing and is logged.
  void PackExtStgFile(const QString& AExtStgFile);
  /// Adds "DbProps.ini" and writes the package: the archive is saved under the temporary
  /// name, synced and renamed to the package file.
  void PackDBPropFile(TMemIniFileEx& ADBProps);

  /// A whole package: PackMainDB and PackDBPropFile.
  static void Pack(const QString& ADocbaseFile, const QString& APackedFile, std::int64_t ASpanSize,
                   TMemIniFileEx& ADBProps, const QString& AExtDir);

  /// The largest compacted database copy a package takes (the LZMA framing records the
  /// size in 32 bits); tests lower it. Returns the previous limit.
  static std::int64_t SetMainDBSizeLimit(std::int64_t ALimit);
  static std::int64_t MainDBSizeLimit();

 protected:
  QString ClassName() const override { return QStringLiteral("TtlDBPacker"); }

 private:
  QString FTempFileMainDB;  // the compressed copy in the temporary folder
  QString FTempPackage;     // the package while it is written, beside its final name
  bool FCommitted = false;
};

/// Reads a package.
class TtlDBUnpacker : public TtlDBPackage {
 public:
  /// Opens APackedFile and checks its layout: at least two entries, all stored without
  /// compression, entry 0 a plain ".qvz" name, the last "DbProps.ini", every other one a
  /// "{GUID}.zxf" name, no name twice, no link. Spanned packages (volumes such as ".z01"
  /// beside it) are refused. Extracting steps the progress dialog.
  explicit TtlDBUnpacker(const QString& APackedFile);

  /// Writes the database to ADocbaseFile (replacing it) and, when the package holds
  /// external files and AExtDir is not empty, those files into AExtDir ("*": the
  /// database's ".zxs" folder; created when missing). On failure every file written
  /// here (and a folder created here) is deleted again. The database's recorded size
  /// and the files' sizes must fit in the free space of their folders.
  void UnpackMainDB(const QString& ADocbaseFile, const QString& AExtDir);
  /// Extracts the entry named like AExtStgFile's file name to AExtStgFile (written under
  /// a temporary name and renamed over).
  void UnpackExtStgFile(const QString& AExtStgFile);
  /// The package properties (UTF-8).
  std::unique_ptr<TMemIniFileEx> UnpackDBPropFile();
  /// The entries 1 to n-2, in package order.
  QStringList ExtStgEntries() const;

  /// Where the unpacker learns the bytes free in a folder (tests give their own; an
  /// empty function restores the file system's answer).
  static void SetFreeSpaceSource(std::function<std::int64_t(const QString& AFolder)> ASource);

  /// A whole package into ADocbaseFile and its ".zxs" folder; the properties when asked.
  static void Unpack(const QString& APackedFile, const QString& ADocbaseFile,
                     std::unique_ptr<TMemIniFileEx>* ADBProps = nullptr);
  /// The properties of a package, nothing else unpacked.
  static std::unique_ptr<TMemIniFileEx> ExtDBProps(const QString& APackedFile);

  /// What a package says of itself, whatever its file is called now.
  struct TOrigin {
    TTLFileType Kind = kfUnknown;  // FN_DBTYPE of its properties: 2, 5, 7 or 8
    QString BaseName;              // the base name of the file it was written as
    int Ver = 0;                   // the versions that name carries (packages)
    int BaseVer = 0;
  };
  /// Reads AOrigin from the package's content: its kind from its properties, the name it
  /// was written under from its first entry ("<name>.qvz"), parsed as a file of that
  /// kind (the whole name is the base name when it has not that kind's form). A renamed
  /// file ("Notes_V1.00 (1).zkp", "copy.kbk") is known by this. False, AOrigin
  /// unchanged, when the file is not a readable package of a known kind.
  static bool ReadOrigin(const QString& APackedFile, TOrigin& AOrigin);

 protected:
  QString ClassName() const override { return QStringLiteral("TtlDBUnpacker"); }

 private:
  [[noreturn]] void RaiseCorrupt() const;
  /// Refuses to write ABytes at APath when its file system has less room free.
  void CheckRoom(const QString& APath, std::int64_t ABytes) const;
  QStringList FEntries;
};
