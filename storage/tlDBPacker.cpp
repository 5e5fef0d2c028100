/*
 * Writes and reads package files: a zip whose first entry is the LZMA-packed database, whose last
 * is an ini text of properties, with one entry per external blob file between. The packer works
 * under a temporary name and must add the database first and the properties last, because adding
 * the properties saves, syncs and renames the package. The unpacker checks the whole layout when
 * constructed, so its other methods rely on the entry list it keeps. Failures are raised as
 * exceptions, and destructors and guards then delete what was half written.
 */
#include "tlDBPacker.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QStorageInfo>
#include <atomic>
#include <cerrno>
#include <functional>

#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/qvTypes.h"
#include "db/qvSQLite3.h"
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"
#include "stores/qvZipArchive.h"
#include "system/qvCommUtils.h"
#include "system/qvThread.h"
#include "tlDBMaintBM.h"
#include "tlFileHelper.h"
#include "ui/qvProgDlg.h"

namespace {

// The LZMA framing records the database's size as a signed 32-bit number.
std::atomic<std::int64_t> gMainDBSizeLimit{0x7FFFFFFF};

// The properties entry is a small ini text; anything larger is no package of ours.
constexpr std::int64_t kMaxDbPropsSize = 1 << 20;

QByteArray Native(const QString& APath) { return QFile::encodeName(APath); }

// lstat does not follow links, so a symbolic link counts as taken even when its target is gone.
bool PathTaken(const QString& APath) {
  struct stat st {};
  return ::lstat(Native(APath).constData(), &st) == 0;
}

QString CorruptText(const QString& AFile) { return Format(qvMls::UIText(STR_FileFormatUnknown), {AFile}); }

// The source is empty until SetFreeSpaceSource sets one. An empty function tests false, and
// FreeBytes then asks QStorageInfo.
std::function<std::int64_t(const QString&)>& FreeSpaceSource() {
  static std::function<std::int64_t(const QString&)> source;
  return source;
}

// The bytes free for an ordinary user in the folder that holds APath (or, for a folder
// not made yet, its nearest existing parent); -1 when it cannot be told.
std::int64_t FreeBytes(const QString& APath) {
  QString at = QFileInfo(APath).absolutePath();
  // Climbs until a folder exists: for "/a/b/c/x.db" with only "/a" present it tries "/a/b/c",
  // "/a/b", then "/a". The root is its own parent, and the comparison of up and at ends the loop
  // there.
  while (!at.isEmpty() && !QFileInfo::exists(at)) {
    const QString up = QFileInfo(at).absolutePath();
    if (up == at) break;
    at = up;
  }
  if (const auto& source = FreeSpaceSource()) return source(at);
  const QStorageInfo info(at);
  return info.isValid() ? info.bytesAvailable() : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

namespace tlDBPacker {

// Accepts exactly 42 characters: a GUID in its 38-character form and ".zxf" in lower case. As the
// rest must parse as a GUID, no folder separator can get into a name that is later appended to the
// folder's path.
bool IsExtStgEntryName(const QString& AName) {
  static constexpr int kGuidLen = 38;
  if (AName.size() != kGuidLen + 4 || !AName.endsWith(QLatin1String(".zxf"))) return false;
  TGuid g;
  return qvTypes::TryCreate(AName.left(kGuidLen), g);
}

// Picks a random suffix and creates the file or folder in the same step, so two callers can never
// get the same name. Only EEXIST leads to another try; any other error is raised, otherwise a
// read-only folder would loop forever. The result already exists, empty and open to its owner
// alone, and the caller has to rename or remove it.
QString NewTempBeside(const QString& APath, bool AFolder) {
  for (;;) {
    const QString name = APath + QStringLiteral(".tmp_zv") +
                         QString::number(QRandomGenerator::global()->bounded(99999999));
    const QByteArray n = Native(name);
    if (AFolder) {
      if (::mkdir(n.constData(), 0700) == 0) return name;
    } else {
      const int fd = ::open(n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        return name;
      }
    }
    if (errno != EEXIST) qvExc::RaiseOsError(name);
  }
}

// Returns false only when ATo is already there; every other failure is raised. Callers can thus
// turn false into a "file exists" message without looking at errno.
bool RenameNoReplace(const QString& AFrom, const QString& ATo) {
  const QByteArray from = Native(AFrom), to = Native(ATo);
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS mean that the file system or the kernel does not know the flag, so only
  // these two go on to the fallback.
  if (errno != EINVAL && errno != ENOSYS) qvExc::RaiseOsError(Format(QStringLiteral("%s -> %s"), {AFrom, ATo}));
  // A file system without the flag: a file is linked (which never replaces) and the
  // old name removed; a folder is renamed after a check.
  struct stat st {};
  if (::lstat(from.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (::link(from.constData(), to.constData()) != 0) {
      if (errno == EEXIST) return false;
      qvExc::RaiseOsError(Format(QStringLiteral("%s -> %s"), {AFrom, ATo}));
    }
    ::unlink(from.constData());
    return true;
  }
  if (PathTaken(ATo)) return false;
  if (::rename(from.constData(), to.constData()) != 0)
    qvExc::RaiseOsError(Format(QStringLiteral("%s -> %s"), {AFrom, ATo}));
  return true;
}

// Works for a file and for a folder, since both can be opened read-only; syncing a folder is what
// makes a rename inside it last.
void SyncPath(const QString& APath) {
  const int fd = ::open(Native(APath).constData(), O_RDONLY | O_CLOEXEC);
  qvExc::VerifyOsError(fd >= 0, APath);
  const int rc = ::fsync(fd);
  // Kept before the close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) qvExc::RaiseOsErrorCode(err, APath);
}

// Flushes the whole file system that holds APath, so one call covers any number of files written
// there, where SyncPath would need one call for each.
void SyncFileSystemOf(const QString& APath) {
  const int fd = ::open(Native(APath).constData(), O_RDONLY | O_CLOEXEC);
  qvExc::VerifyOsError(fd >= 0, APath);
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) qvExc::RaiseOsErrorCode(err, APath);
}

}  // namespace tlDBPacker

// Puts exactly one slash between the parts: "/b" and "/b/" with "x" both give "/b/x". Without a
// folder, PackFile is returned as it stands.
QString TPackParamFormRec::FullDestName() const {
  if (DestFld.isEmpty()) return PackFile;
  return DestFld.endsWith(u'/') ? DestFld + PackFile : DestFld + u'/' + PackFile;
}

// ---------------------------------------------------------------------------
// TtlDBPackage

TtlDBPackage::~TtlDBPackage() = default;

QString TtlDBPackage::FullMN(const QString& AMethod) const { return ClassName() + u'.' + AMethod; }

// The progress dialog belongs to the main thread, so on a worker a step does nothing.
void TtlDBPackage::Step() {
  if (qvThread::IsMainThread()) TqvProgressDialog::StepProgress();
}

// ---------------------------------------------------------------------------
// TtlDBPacker

std::int64_t TtlDBPacker::SetMainDBSizeLimit(std::int64_t ALimit) { return gMainDBSizeLimit.exchange(ALimit); }

std::int64_t TtlDBPacker::MainDBSizeLimit() { return gMainDBSizeLimit.load(); }

TtlDBPacker::TtlDBPacker(const QString& APackedFile, std::int64_t ASpanSize) {
  Q_UNUSED(ASpanSize);  // a package is always one file
  FPackedFile = QFileInfo(APackedFile).absoluteFilePath();
  // Refuses before any work is done. The name can still be taken while packing runs, which is why
  // PackDBPropFile tests it again with its rename.
  if (PathTaken(FPackedFile)) throw EVerifyException(Format(qvMls::UIText(STR_PkgFileExists), {FPackedFile}));
  // Written under a name of its own beside the package, renamed when complete.
  FTempPackage = tlDBPacker::NewTempBeside(FPackedFile, false);
  FZipArchive = TqvZipArchive::CreateEx(FTempPackage, false);
  // The unpacker refuses a package with any entry that is not stored, so this setting is part of
  // the format. The database entry is already compressed by LZMA.
  FZipArchive->SetStoreEntries(true);
  FZipArchive->SetOnProgress([] { Step(); });
}

// An archive that was not committed is discarded before it is released, and only then is its
// temporary file removed. After a commit that name no longer exists, because the file was renamed.
// The packed database is a temporary file in both cases and always goes.
TtlDBPacker::~TtlDBPacker() {
  if (FZipArchive && !FCommitted) FZipArchive->Discard();
  FZipArchive.reset();
  if (!FTempFileMainDB.isEmpty()) QFile::remove(FTempFileMainDB);
  if (!FCommitted && !FTempPackage.isEmpty()) QFile::remove(FTempPackage);
}

// Has to be the first call on a new packer, since the unpacker expects the database as entry 0;
// the check for an empty archive enforces this. AExtDir is "*" for the \".zxs\" folder beside the
// database, empty for no external files, or else the folder to take them from.
void TtlDBPacker::PackMainDB(const QString& ADocbaseFile, const QString& AExtDir) {
  qvExc::Verify(FZipArchive->EntryNames().isEmpty(), qvMls::UIText(STR_ZipArchiveNoItem));
  FDocbaseFile = QFileInfo(ADocbaseFile).absoluteFilePath();
  FExtStgFld = AExtDir == QLatin1String("*") ? TDBMaintBM::ExtStgFolderOf(FDocbaseFile) : AExtDir;
  qvExc::VerifyFileExists(FDocbaseFile);

  TqvGuard guard;
  TSqlDatabase db(FDocbaseFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
  // The compacted copy: vacuumed, then copied through the backup API.
  const QString copy = TCU::GetTempFile(FDocbaseFile, &guard);
  // Opening the copy may leave log files beside it, which the removal of the copy alone would not
  // take along.
  guard.GuardFinally([] {}, [copy] { TDBMaintBM::RemoveLogFiles(copy); });
  db.BackupEx(copy, true);
  const std::int64_t size = QFileInfo(copy).size();
  // The framing's size field would wrap, and a corrupt package pass as written.
  if (size >= MainDBSizeLimit())
    throw EVerifyException(Format(qvMls::UIText(STR_PkgDbTooLarge), {FPackedFile, TCU::GetSizeDesc(size)}));
  // Only the last extension is replaced: a package "notes.v2.pkg" gets the entry "notes.v2.qvz".
  // ReadOrigin later derives the base name and versions from this entry.
  const QString entryName = QFileInfo(FPackedFile).completeBaseName() + QStringLiteral(".qvz");
  // Held in a field and not by the local guard, because the archive is written only at the Save in
  // PackDBPropFile and the file must last until then. The destructor deletes it.
  FTempFileMainDB = TCU::GetExtTempFile(entryName);
  qvStreams::LzmaEncodeFile(copy, FTempFileMainDB, size);
  QFile::remove(copy);
  FZipArchive->AddFromFile(entryName, FTempFileMainDB);
  Step();

  if (FExtStgFld.isEmpty()) return;
  QStringList guids;
  db.QueryList(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_SAVEMODE=2"), {}, guids, 0);
  for (const QString& guid : guids) {
    TGuid g;
    // Only a well-formed GUID names a file of the folder.
    if (!qvTypes::TryCreate(guid, g)) {
      logger().Warning(QStringLiteral("%s: a blob with the malformed GUID \"%s\" is not packed"),
                       {FullMN(QStringLiteral("PackMainDB")), guid});
      continue;
    }
    PackExtStgFile(FExtStgFld + u'/' + guid + QStringLiteral(".zxf"));
  }
  Step();
}

// A missing file is logged and skipped, so one lost blob does not stop a backup. The step is
// counted either way.
void TtlDBPacker::PackExtStgFile(const QString& AExtStgFile) {
  const QFileInfo fi(AExtStgFile);
  if (!fi.isFile()) {
    logger().Warning(QStringLiteral("%s: the external file of blob %s is missing, not packed: %s"),
                     {FullMN(QStringLiteral("PackExtStgFile")), fi.completeBaseName(), AExtStgFile});
  } else {
    FZipArchive->AddFromFile(fi.fileName(), fi.absoluteFilePath());
  }
  Step();
}

// Has to be the last call: the unpacker requires the properties as the final entry, and nothing
// can be added once the package is saved and renamed.
void TtlDBPacker::PackDBPropFile(TMemIniFileEx& ADBProps) {
  FZipArchive->AddFromBytes(QString::fromLatin1(tlDBPacker::DbPropsEntry), ADBProps.SaveToBytes(TIniEncoding::ieUTF8));
  // The whole package is written now, under its temporary name: only a complete and
  // synced file gets the package's name, and never over another file.
  FZipArchive->Save();
  // Synced before the rename, so that a power failure cannot leave the final name on a file whose
  // content never reached the disk.
  tlDBPacker::SyncPath(FTempPackage);
  if (!tlDBPacker::RenameNoReplace(FTempPackage, FPackedFile))
    throw EVerifyException(Format(qvMls::UIText(STR_PkgFileExists), {FPackedFile}));
  // Set directly after the rename: if syncing the folder then raises, the destructor must not
  // treat the finished package as a leftover.
  FCommitted = true;
  tlDBPacker::SyncPath(QFileInfo(FPackedFile).absolutePath());
  Step();
}

// Runs the whole sequence in its required order. An exception in either step destroys the packer
// through the guard, which removes the temporary package.
void TtlDBPacker::Pack(const QString& ADocbaseFile, const QString& APackedFile, std::int64_t ASpanSize,
                       TMemIniFileEx& ADBProps, const QString& AExtDir) {
  TqvGuard guard;
  TtlDBPacker* packer = nullptr;
  (new TtlDBPacker(APackedFile, ASpanSize))->GuardBy(guard, packer);
  packer->PackMainDB(ADocbaseFile, AExtDir);
  packer->PackDBPropFile(ADBProps);
}

// ---------------------------------------------------------------------------
// TtlDBUnpacker

TtlDBUnpacker::TtlDBUnpacker(const QString& APackedFile) {
  FPackedFile = QFileInfo(APackedFile).absoluteFilePath();
  qvExc::VerifyFileExists(FPackedFile);
  // Volumes of a spanned package lie beside its last part ("name.z01", ...).
  const QFileInfo fi(FPackedFile);
  // For "x.zip" this finds "x.z01" to "x.z99" in the same folder. One such file is enough to
  // refuse the package, even if the zip itself would open.
  const QStringList volumes =
      QDir(fi.absolutePath()).entryList({fi.completeBaseName() + QStringLiteral(".z[0-9][0-9]")}, QDir::Files);
  if (!volumes.isEmpty()) throw EVerifyException(Format(qvMls::UIText(STR_PkgSpanned), {FPackedFile}));
  try {
    FZipArchive = TqvZipArchive::CreateEx(FPackedFile, true);
    FZipArchive->SetOnProgress([] { Step(); });
  } catch (const EAbZipSpannedException&) {
    throw EVerifyException(Format(qvMls::UIText(STR_PkgSpanned), {FPackedFile}));
  } catch (const EAbZipException&) {
    EVerifyException e(CorruptText(FPackedFile));
    e.SetInnerException(std::current_exception());
    throw e;
  }

  // The layout, checked before anything is written: entry 0 the database, the last the
  // properties, plain "{GUID}.zxf" names between them.
  FEntries = FZipArchive->EntryNames();
  // The smallest package is a database and its properties, without external files. ExtStgEntries
  // depends on this minimum.
  if (FEntries.size() < 2) RaiseCorrupt();
  // Every entry of a package is stored as it is: a compressed one could expand far
  // beyond the package's own size.
  for (const QString& name : FEntries)
    if (!FZipArchive->EntryIsStored(name)) RaiseCorrupt();
  const QString& first = FEntries.front();
  if (!TqvZipArchive::IsPlainEntryName(first) || first.contains(u'/') || first.contains(u'\\') ||
      !first.endsWith(QLatin1String(".qvz"), Qt::CaseInsensitive) || FZipArchive->EntryIsLink(first))
    RaiseCorrupt();
  if (FEntries.back() != QLatin1String(tlDBPacker::DbPropsEntry) || FZipArchive->EntryIsLink(FEntries.back()))
    RaiseCorrupt();
  QSet<QString> seen;
  // Runs over the entries between the first and the last, so not at all for a package of two. A
  // repeated name is refused because both entries would be written to the same file.
  for (qsizetype i = 1; i < FEntries.size() - 1; ++i) {
    const QString& name = FEntries[i];
    if (!tlDBPacker::IsExtStgEntryName(name) || FZipArchive->EntryIsLink(name) || seen.contains(name))
      throw EVerifyException(Format(qvMls::UIText(STR_PkgEntryRefused), {FPackedFile, name}));
    seen.insert(name);
  }
}

void TtlDBUnpacker::RaiseCorrupt() const { throw EVerifyException(CorruptText(FPackedFile)); }

// An unknown amount of free space (-1) lets the operation go on, and a need of exactly the free
// amount passes.
void TtlDBUnpacker::CheckRoom(const QString& APath, std::int64_t ABytes) const {
  const std::int64_t free = FreeBytes(APath);
  if (free >= 0 && ABytes > free)
    throw EVerifyException(Format(
        qvMls::UIText(STR_PkgNoRoom),
        {FPackedFile, TCU::GetSizeDesc(ABytes), QFileInfo(APath).absolutePath(), TCU::GetSizeDesc(free)}));
}

// Replaces the system's figure for all unpackers; an empty function brings the system's figure
// back.
void TtlDBUnpacker::SetFreeSpaceSource(std::function<std::int64_t(const QString& AFolder)> ASource) {
  FreeSpaceSource() = std::move(ASource);
}

// Leaves out the first and last entry: of five names it returns those at 1, 2 and 3. The
// constructor guarantees at least two entries, which matters because mid() takes a length of -1 as
// "all the rest".
QStringList TtlDBUnpacker::ExtStgEntries() const { return FEntries.mid(1, FEntries.size() - 2); }

// Takes the database entry into a buffer, reads the recorded size, checks the room for everything,
// and only then writes the database and the external files. AExtDir has the same meaning as in
// PackMainDB; when it is empty, external files in the package are left out.
void TtlDBUnpacker::UnpackMainDB(const QString& ADocbaseFile, const QString& AExtDir) {
  FDocbaseFile = QFileInfo(ADocbaseFile).absoluteFilePath();
  // Everything written here is noted and deleted again when the operation fails.
  QStringList written;
  QString createdFolder;
  TqvGuard guard;
  // Files go in reverse order and before the folder, since rmdir removes only an empty one. The
  // lists are captured by reference: the success path empties them at the end, and the cleanup
  // then finds nothing to do.
  guard.GuardFinally([] {}, [&written, &createdFolder] {
    for (auto it = written.crbegin(); it != written.crend(); ++it) QFile::remove(*it);
    if (!createdFolder.isEmpty()) QDir().rmdir(createdFolder);
  });

  std::unique_ptr<TqvBufferedStream> packed(qvStreams::SuperStream(true, {}, TFileMode::fmCreate, 4096));
  try {
    FZipArchive->ExtractToStream(FEntries.front(), *packed);
  } catch (const EAbZipException&) {
    EVerifyException e(CorruptText(FPackedFile));
    e.SetInnerException(std::current_exception());
    throw e;
  }
  packed->SetPosition(0);
  Step();

  // The database entry records its size, and decodes to exactly that many bytes.
  std::uint8_t head[qvLzma::kHeaderSize];
  if (packed->Read(head, sizeof head) != qvLzma::kHeaderSize) RaiseCorrupt();
  // The size lies in bytes 5 to 8, lowest first: 0, 16, 0, 0 gives 16 << 8 = 4096. With the top
  // bit of byte 8 set the signed result is negative, which is refused below.
  const auto recorded = static_cast<std::int32_t>(std::uint32_t(head[5]) | (std::uint32_t(head[6]) << 8) |
                                                  (std::uint32_t(head[7]) << 16) | (std::uint32_t(head[8]) << 24));
  if (recorded < 0) RaiseCorrupt();
  // What this call will write, against the room there is, before anything is written:
  // the database decodes to the size its entry records, however small the entry.
  const bool withExt = FEntries.size() > 2 && !AExtDir.isEmpty();
  const QString extDir = !withExt                        ? QString()
                         : AExtDir == QLatin1String("*") ? TDBMaintBM::ExtStgFolderOf(FDocbaseFile)
                                                         : AExtDir;
  // A database of 4096 bytes with two files of 1000 needs 6096.
  std::int64_t need = recorded;
  if (withExt)
    for (const QString& name : ExtStgEntries()) need += FZipArchive->EntrySize(name);
  CheckRoom(FDocbaseFile, need);
  // The folder may lie on another file system than the database, so it is checked as well, against
  // the full sum.
  if (withExt) CheckRoom(extDir, need);
  // The header was read above, and the decoder needs the stream from its start.
  packed->SetPosition(0);
  {
    TFileStream out(FDocbaseFile, TFileMode::fmCreate, TFileAccess::faWrite);
    // Noted only once the file is open, so a failed open deletes nothing.
    written << FDocbaseFile;
    std::int64_t decoded = -1;
    try {
      decoded = qvLzma::LzmaDecodeStream(*packed, out);
    } catch (const EAbLZMAException&) {
      EVerifyException e(CorruptText(FPackedFile));
      e.SetInnerException(std::current_exception());
      throw e;
    }
    // Both the decoder's count and the size of the file on disk have to match the header; a
    // truncated entry fails here.
    if (decoded != recorded || out.Size() != recorded) RaiseCorrupt();
    out.FlushToDisk();
  }
  Step();

  if (withExt) {
    FExtStgFld = extDir;
    if (!QFileInfo(FExtStgFld).isDir()) {
      qvExc::Verify(QDir().mkpath(FExtStgFld), QStringLiteral("Cannot create the folder %s"), {FExtStgFld});
      // Remembered only if this call made the folder; one that was there before stays after a
      // failure.
      createdFolder = FExtStgFld;
    }
    for (const QString& name : ExtStgEntries()) {
      const QString file = FExtStgFld + u'/' + name;
      UnpackExtStgFile(file);
      // Noted after the call returns, because UnpackExtStgFile removes its own temporary file when
      // it fails.
      written << file;
      Step();
    }
  }
  // Done: nothing is deleted.
  written.clear();
  createdFolder.clear();
}

// The file name of the path selects the entry, while its folder may be any. The content goes to a
// temporary name first, so a file under the final name is complete.
void TtlDBUnpacker::UnpackExtStgFile(const QString& AExtStgFile) {
  const QString name = QFileInfo(AExtStgFile).fileName();
  qvExc::VerifyExists(FEntries.contains(name), qvMls::UIText(STR_ZipItemFileName), {name});
  CheckRoom(AExtStgFile, FZipArchive->EntrySize(name));
  const QString temp = tlDBPacker::NewTempBeside(AExtStgFile, false);
  try {
    {
      // The temporary file already exists, made by NewTempBeside, so it is opened for truncation
      // and not created anew.
      TFileStream out(temp, TFileMode::fmTruncate, TFileAccess::faWrite);
      try {
        FZipArchive->ExtractToStream(name, out);
      } catch (const EAbZipException&) {
        EVerifyException e(CorruptText(FPackedFile));
        e.SetInnerException(std::current_exception());
        throw e;
      }
    }
    // The stream was closed at the end of the block above, so its content has been handed over
    // before the file gets its name. Unlike RenameNoReplace, this rename replaces a file already
    // there.
    if (::rename(Native(temp).constData(), Native(AExtStgFile).constData()) != 0)
      qvExc::RaiseOsError(Format(QStringLiteral("%s -> %s"), {temp, AExtStgFile}));
  } catch (...) {
    QFile::remove(temp);
    throw;
  }
}

std::unique_ptr<TMemIniFileEx> TtlDBUnpacker::UnpackDBPropFile() {
  const QString name = QString::fromLatin1(tlDBPacker::DbPropsEntry);
  const std::int64_t size = FZipArchive->EntrySize(name);
  // The size is tested before extraction, so an oversized entry is never read into memory.
  if (size < 0 || size > kMaxDbPropsSize) RaiseCorrupt();
  QByteArray bytes;
  try {
    bytes = FZipArchive->ExtractToBytes(name);
  } catch (const EAbZipException&) {
    EVerifyException e(CorruptText(FPackedFile));
    e.SetInnerException(std::current_exception());
    throw e;
  }
  auto ini = std::make_unique<TMemIniFileEx>();
  ini->LoadFromBytes(bytes, TIniEncoding::ieUTF8);
  Step();
  return ini;
}

void TtlDBUnpacker::Unpack(const QString& APackedFile, const QString& ADocbaseFile,
                           std::unique_ptr<TMemIniFileEx>* ADBProps) {
  TqvGuard guard;
  TtlDBUnpacker* unpacker = nullptr;
  (new TtlDBUnpacker(APackedFile))->GuardBy(guard, unpacker);
  unpacker->UnpackMainDB(ADocbaseFile, QStringLiteral("*"));
  // ADBProps may be null when the caller wants only the files.
  if (ADBProps) *ADBProps = unpacker->UnpackDBPropFile();
}

// Reads the properties without unpacking the database. The constructor's layout checks still
// apply, so a file that is no package raises EVerifyException.
std::unique_ptr<TMemIniFileEx> TtlDBUnpacker::ExtDBProps(const QString& APackedFile) {
  TtlDBUnpacker unpacker(APackedFile);
  return unpacker.UnpackDBPropFile();
}

// Tells what a package was made from without raising for an unreadable one: a missing, damaged or
// spanned file, or an unexpected kind, gives false. AOrigin is assigned only on success.
bool TtlDBUnpacker::ReadOrigin(const QString& APackedFile, TOrigin& AOrigin) {
  TOrigin origin;
  QString first;
  try {
    TtlDBUnpacker unpacker(APackedFile);
    const std::unique_ptr<TMemIniFileEx> props = unpacker.UnpackDBPropFile();
    origin.Kind = static_cast<TTLFileType>(
        props->ReadInteger(QString::fromLatin1(tlDBPacker::DbPropsSection), QStringLiteral("FN_DBTYPE"), 0));
    // The name comes from the entry inside, so renaming the package on disk does not change the
    // result.
    first = unpacker.FEntries.front();
  } catch (const Exception&) {
    return false;
  }
  if (origin.Kind != kfNBackup && origin.Kind != kfKBackup && origin.Kind != kfKFullPkg &&
      origin.Kind != kfKDiffPkg)
    return false;
  // The layout check made it "<name>.qvz".
  first.chop(4);
  // The entry name with the kind's own extension is parsed as a file name, "notes.qvz" having
  // become "notes" first. If that does not yield the same kind, the whole name serves as the base
  // name and both versions are 0.
  if (TTLFileTypeHelper::ParseFileName(first + TTLFileTypeHelper::Ext(origin.Kind), origin.BaseName,
                                       origin.Ver, origin.BaseVer) != origin.Kind) {
    origin.BaseName = first;
    origin.Ver = origin.BaseVer = 0;
  }
  // An entry called just ".qvz" would leave no base name.
  if (origin.BaseName.isEmpty()) return false;
  AOrigin = origin;
  return true;
}
