#include "system/qvCommUtils.h"

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvLongWork.h"
#include "system/qvSmpSglt.h"
#include "system/qvVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QMetaProperty>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxPath = 4095;  // PATH_MAX less the terminator

QByteArray Native(const QString& APath) { return QFile::encodeName(APath); }

/// The extension of the last path element, dot included ("" when none).
QString ExtractFileExt(const QString& AFileName) {
  const int slash = AFileName.lastIndexOf(u'/');
  const int dot = AFileName.lastIndexOf(u'.');
  return dot > slash ? AFileName.mid(dot) : QString();
}

/// Creates APath empty with O_EXCL; false when it exists, raises on other errors.
bool CreateExclusive(const QString& APath) {
  const int fd = ::open(Native(APath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  qvExc::RaiseOsError(APath);
}

/// Whether APath is a private folder of ours: a real folder (no link), owned by the
/// effective user, with no rights for others (tightened when it is ours).
bool IsPrivateFolder(const QString& APath) {
  struct stat st {};
  if (::lstat(Native(APath).constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(Native(APath).constData(), 0700) != 0) return false;
  return true;
}

QString MakeTempFolder() {
  const QString base = QDir::tempPath();
  const QString shared = base + QStringLiteral("/tessaloon-") + QString::number(::geteuid());
  ::mkdir(Native(shared).constData(), 0700);
  if (IsPrivateFolder(shared)) return shared;
  // Someone else holds the name: a folder of this process alone.
  QByteArray tmpl = Native(shared + QStringLiteral("-XXXXXX"));
  if (::mkdtemp(tmpl.data())) return QFile::decodeName(tmpl);
  qvExc::RaiseOsError(base);
}

bool IsDir(const QString& APath) { return QFileInfo(APath).isDir(); }
bool IsNonFolder(const QString& APath) {
  const QFileInfo fi(APath);
  return (fi.exists() || fi.isSymLink()) && !fi.isDir();
}

TGuid ParseStoredGuid(const QString& AText, bool& AValid) {
  AValid = false;
  if (AText.isEmpty()) return {};
  const QString braced = u'{' + AText + u'}';
  TGuid g;
  if (!qvTypes::TryCreate(braced.toUpper(), g)) {
    try {
      throw EConvertError(braced);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Invalid machine guid: %s"), {braced},
                   TqvLogLevel::llWarning);
    }
    return {};
  }
  AValid = !g.isNull();
  return g;
}

}  // namespace

// ---- Paths and file names ----

QString TCU::GetAbsolutePathEx(const QString& ABase, const QString& ARelative) {
  QString r;
  if (QDir::isAbsolutePath(ARelative)) r = QDir::cleanPath(ARelative);
  else if (ARelative.isEmpty()) r = QDir::cleanPath(ABase);
  else r = QDir::cleanPath(ABase + u'/' + ARelative);
  return r.size() > kMaxPath ? QString() : r;
}

QString TCU::RelExeDir(const QString& ARelative) {
  QString r = GetAbsolutePathEx(qvAppDir::ProgramFolder(), ARelative);
  while (r.size() > 1 && r.endsWith(u'/')) r.chop(1);
  return r;
}

QString TCU::AdjustForFileName(const QString& AName) {
  QString r = AName;
  for (QChar& c : r) {
    if (c.unicode() < 32 || QStringLiteral("\"*/:<>?\\|").contains(c)) c = u'_';
  }
  return r;
}

bool TCU::IsValidFullPath(const QString& APath, bool AMustExist) {
  if (APath.isEmpty() || APath.contains(QChar(0)) || !QDir::isAbsolutePath(APath)) return false;
  return !AMustExist || QFileInfo::exists(APath);
}

QString TCU::GetExtWoDot(const QString& AFileName, bool ALowerCase) {
  const QString e = ExtractFileExt(AFileName).mid(1);
  return ALowerCase ? e.toLower() : e;
}

bool TCU::FileExtIs(const QString& AFileName, const QString& AExt) {
  return !AExt.isEmpty() && ExtractFileExt(AFileName).compare(AExt, Qt::CaseInsensitive) == 0;
}

QString TCU::GetUniqueFileName(const QString& APattern, bool AIsFolder) {
  // The pattern is filled by plain replacement: a path may hold other "%" characters.
  // The place is the last "%s" of the file's own name: a folder's name, or the part of
  // the name that the user typed before the program's place, may hold "%s" as well.
  int at = APattern.lastIndexOf(QStringLiteral("%s"));
  if (at <= APattern.lastIndexOf(u'/')) at = -1;
  auto fill = [&](const QString& s) { return at < 0 ? APattern : QString(APattern).replace(at, 2, s); };
  QString name = fill(QString());
  for (int n = 1; AIsFolder ? IsDir(name) : IsNonFolder(name); ++n)
    name = fill(QStringLiteral(" (") + QString::number(n) + u')');
  return name;
}

bool TCU::PathExists(const QString& APath, std::optional<bool>& AIsFolder) {
  const QFileInfo fi(APath);
  if (AIsFolder.has_value()) return *AIsFolder ? fi.isDir() : (fi.exists() && !fi.isDir());
  if (fi.isDir()) {
    AIsFolder = true;
    return true;
  }
  if (fi.exists()) {
    AIsFolder = false;
    return true;
  }
  return false;
}

QChar TCU::GetPathDrive(const QString& APath) {
  if (APath.size() >= 2 && APath[1] == u':' && APath[0].unicode() < 128 && APath[0].isLetter())
    return APath[0].toUpper();
  return QChar(0);
}

QString TCU::FilterOfExt(const QString& AFileName) {
  const QString e = GetExtWoDot(AFileName, false);
  if (e.isEmpty()) return {};
  return Format(qvMls::UIText(STR_ExtFileFilter), {e.toUpper(), e.toLower(), e.toLower()});
}

QString TCU::QtFileFilter(const QString& AFilter) {
  const QStringList parts = AFilter.split(u'|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList masks = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& m : masks) {
      m = m.trimmed();
      if (m == QStringLiteral("*.*")) m = QStringLiteral("*");
    }
    out << parts[i].trimmed() + QStringLiteral(" (") + masks.join(u' ') + u')';
  }
  return out.join(QStringLiteral(";;"));
}

// ---- Temporary files ----

QString TCU::TempFolder() {
  static QMutex lock;
  static QString folder;
  QMutexLocker l(&lock);
  // Checked again at every call: the system may clean the temporary folder.
  if (folder.isEmpty() || !IsPrivateFolder(folder)) folder = MakeTempFolder();
  return folder;
}

QString TCU::GetTempFile(const QString& AExtSource, TqvGuard* AGuard) {
  QString ext = ExtractFileExt(AExtSource);
  if (ext.isEmpty()) ext = QStringLiteral(".tmp");
  const QString folder = TempFolder();
  QString name;
  do {
    name = folder + QStringLiteral("/tmp_zv") +
           QString::number(QRandomGenerator::global()->bounded(99999999)) + ext;
  } while (!CreateExclusive(name));
  if (AGuard) AGuard->GuardFile(name);
  return name;
}

QString TCU::GetExtTempFile(const QString& AFileName) {
  QString base = QStringLiteral("tmp");
  QString ext = QStringLiteral(".tmp");
  const QString fileName = StoredBaseName(AFileName);
  if (!fileName.isEmpty()) {
    ext = ExtractFileExt(fileName);
    base = AdjustForFileName(fileName.left(fileName.size() - ext.size()));
  }
  const QString stem = TempFolder() + u'/' + base + QStringLiteral("_zv");
  QString name = stem + ext;
  for (int n = 1; !CreateExclusive(name); ++n)
    name = stem + QStringLiteral(" (") + QString::number(n) + u')' + ext;
  return name;
}

QString TCU::StoredBaseName(const QString& AFileName) {
  const qsizetype cut = std::max(AFileName.lastIndexOf(u'/'), AFileName.lastIndexOf(u'\\'));
  QString name = AFileName.mid(cut + 1);
  qsizetype lead = 0;
  while (lead < name.size() && (name[lead] == u'.' || name[lead].isSpace())) ++lead;
  return name.mid(lead);
}

namespace {

// The files of ACandidates that a process other than this one holds open, found through
// the open descriptors of the user's processes in /proc.
QSet<QString> OpenElsewhere(const QSet<QString>& ACandidates) {
  QSet<QString> found;
  const QString self = QString::number(::getpid());
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (pid == self || pid.front() < u'0' || pid.front() > u'9') continue;
    const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      const QString target = fd.symLinkTarget();
      if (ACandidates.contains(target)) found.insert(target);
    }
  }
  return found;
}

}  // namespace

bool TCU::IsOwnTempName(const QString& AName) {
  static const QRegularExpression own(
      QStringLiteral("^(?:tmp_zv\\d+|[^.\\s].*_zv(?: \\(\\d+\\))?)(?:\\.[^.]*)?"
                     "(?:\\.tmp_zv\\d+(?:-journal|-wal|-shm)?)?\\z"),
      QRegularExpression::DotMatchesEverythingOption);
  return own.match(AName).hasMatch();
}

QStringList TCU::OwnTempFilesToRemove() {
  const QString folder = TempFolder();
  QSet<QString> names;
  for (const QString& name :
       QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    if (!IsOwnTempName(name)) continue;
    const QString file = folder + u'/' + name;
    struct stat st {};
    if (::lstat(Native(file).constData(), &st) == 0 && S_ISREG(st.st_mode)) names.insert(file);
  }
  if (names.isEmpty()) return {};
  const QSet<QString> held = OpenElsewhere(names);
  QStringList result;
  for (const QString& file : names) {
    if (held.contains(file))
      logger().Warning(QStringLiteral("A temporary file is still open in another program and is left: %s"), {file});
    else
      result << file;
  }
  result.sort();
  return result;
}

int TCU::RemoveTempFilesAtEnd() {
  int removed = 0;
  for (const QString& file : OwnTempFilesToRemove()) {
    if (::unlink(Native(file).constData()) == 0)
      ++removed;
    else
      logger().Error(QStringLiteral("Cannot remove the temporary file %s"), {file});
  }
  return removed;
}

void TCU::CopyFileOver(const QString& ASource, const QString& ADest) {
  QFile in(ASource);
  if (!in.open(QIODevice::ReadOnly)) throw EInOutError(in.errorString() + QStringLiteral(": ") + ASource, EIO);
  QSaveFile out(ADest);
  if (!out.open(QIODevice::WriteOnly)) throw EInOutError(out.errorString() + QStringLiteral(": ") + ADest, EIO);
  char buffer[65536];
  for (;;) {
    const qint64 n = in.read(buffer, sizeof buffer);
    if (n < 0) throw EInOutError(in.errorString() + QStringLiteral(": ") + ASource, EIO);
    if (n == 0) break;
    if (out.write(buffer, n) != n) throw EInOutError(out.errorString() + QStringLiteral(": ") + ADest, EIO);
  }
  if (!qvFsSync::Commit(out)) throw EInOutError(out.errorString() + QStringLiteral(": ") + ADest, EIO);
}

namespace {

// A path as shown: a byte that is no UTF-8 shows as the replacement character. Never a
// path to work on.
QString Shown(const QByteArray& APath) { return QString::fromUtf8(APath); }

// The path a name reaches, with the links of its existing part resolved.
QByteArray ResolvedPath(const QByteArray& APath) {
  const auto real = [](const QByteArray& A) {
    char* r = ::realpath(A.constData(), nullptr);
    const QByteArray out = r ? QByteArray(r) : QByteArray();
    std::free(r);
    return out;
  };
  const QByteArray whole = real(APath);
  if (!whole.isEmpty()) return whole;
  const qsizetype slash = APath.lastIndexOf('/');
  const QByteArray dir = real(slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : APath.left(slash));
  return dir.isEmpty() ? QByteArray() : dir + '/' + APath.mid(slash + 1);
}

// Whether the path APath is APrefix or lies below it, by whole components of the bytes.
bool IsBytePathPrefix(QByteArray APrefix, QByteArray APath) {
  if (APrefix.isEmpty() || APath.isEmpty()) return false;
  while (APrefix.size() > 1 && APrefix.endsWith('/')) APrefix.chop(1);
  while (APath.size() > 1 && APath.endsWith('/')) APath.chop(1);
  if (APath == APrefix) return true;
  return APath.startsWith(APrefix.endsWith('/') ? APrefix : APrefix + '/');
}

/// Makes a new entry under a free hidden name in ADest's folder with AMake (true when
/// made; false with errno set, EEXIST tries another name) and returns that name.
QByteArray MakeBeside(const QByteArray& ADest, const std::function<bool(const QByteArray&)>& AMake) {
  const qsizetype slash = ADest.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray(".") : ADest.left(slash);
  for (;;) {
    const QByteArray name =
        folder + "/.tsl-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    if (AMake(name)) return name;
    if (errno != EEXIST) qvExc::RaiseOsError(Shown(ADest));
  }
}

/// Renames the new entry ATemp over ADest: whatever held the name, a link too, is
/// replaced as a whole, never written through. A failure removes ATemp and raises.
void RenameOver(const QByteArray& ATemp, const QByteArray& ADest) {
  if (::rename(ATemp.constData(), ADest.constData()) == 0) return;
  const int err = errno;
  ::unlink(ATemp.constData());
  qvExc::RaiseOsErrorCode(err, Shown(ADest));
}

/// Copies the regular file ASource (its facts in ASt) to a new file beside ADest, with
/// the source's permissions and times, and renames it over ADest.
void CopyFileBeside(const QByteArray& ASource, const struct stat& ASt, const QByteArray& ADest) {
  const int inFd = ::open(ASource.constData(), O_RDONLY | O_CLOEXEC);
  if (inFd < 0) qvExc::RaiseOsError(Shown(ASource));
  QFile in;
  in.open(inFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
  int fd = -1;
  const QByteArray temp = MakeBeside(ADest, [&fd](const QByteArray& AName) {
    fd = ::open(AName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0;
  });
  QFile out;
  out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
  auto fail = [&](const QString& AWhy, const QByteArray& AName) {
    out.close();
    ::unlink(temp.constData());
    throw EInOutError(AWhy + QStringLiteral(": ") + Shown(AName), EIO);
  };
  char buffer[65536];
  for (;;) {
    const qint64 n = in.read(buffer, sizeof buffer);
    if (n < 0) fail(in.errorString(), ASource);
    if (n == 0) break;
    if (out.write(buffer, n) != n) fail(out.errorString(), ADest);
  }
  if (!out.flush()) fail(out.errorString(), ADest);
  // Set on the new file itself: a name could lead elsewhere by now.
  const struct timespec times[2] = {ASt.st_atim, ASt.st_mtim};
  if (::fchmod(fd, ASt.st_mode & 07777) != 0 || ::futimens(fd, times) != 0 || ::fsync(fd) != 0)
    fail(qvExc::OsErrorMessage(errno), ADest);
  out.close();
  RenameOver(temp, ADest);
}

/// The names in the folder APath as the file system has them (bytes); a folder that
/// cannot be read raises, so that it is never taken for an empty one.
QByteArrayList FolderEntries(const QByteArray& APath) {
  DIR* d = ::opendir(APath.constData());
  if (!d) qvExc::RaiseOsError(Shown(APath));
  QByteArrayList names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names << QByteArray(e->d_name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) qvExc::RaiseOsErrorCode(err, Shown(APath));
  std::sort(names.begin(), names.end());
  return names;
}

// Paths are carried as the file system's bytes throughout: a name that is no UTF-8 text
// would not survive a trip through a QString.
void CopyPathInto(const QByteArray& src, const QByteArray& dst, QStringList& ASkipped) {
  struct stat st {};
  if (::lstat(src.constData(), &st) != 0) qvExc::RaiseOsError(Shown(src));
  struct stat target {};
  const bool destTaken = ::lstat(dst.constData(), &target) == 0;
  if (S_ISLNK(st.st_mode)) {
    // A link put over the very entry it leads to would leave a link to itself, and the
    // content would be gone.
    struct stat led {};
    if (destTaken && ::stat(src.constData(), &led) == 0 && led.st_dev == target.st_dev &&
        led.st_ino == target.st_ino) {
      logger().Warning(QStringLiteral("CopyPath: %s leads to %s, which it would replace, skipped"),
                       {Shown(src), Shown(dst)});
      ASkipped << Shown(src);
      return;
    }
    QByteArray link(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(src.constData(), link.data(), static_cast<size_t>(link.size()));
    if (n < 0) qvExc::RaiseOsError(Shown(src));
    link.truncate(n);
    // Made beside and renamed over: the old entry stays until the link is in place.
    RenameOver(MakeBeside(dst,
                          [&link](const QByteArray& AName) {
                            return ::symlink(link.constData(), AName.constData()) == 0;
                          }),
               dst);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // A folder copied into itself would list its own copy again and again (also when a
    // link leads the target there).
    if (IsBytePathPrefix(src, dst) || IsBytePathPrefix(ResolvedPath(src), ResolvedPath(dst)))
      qvExc::RaiseExc(QStringLiteral("Cannot copy the folder %s into itself: %s"), {Shown(src), Shown(dst)});
    const QByteArrayList names = FolderEntries(src);
    // A link in the way is replaced by the folder: its content must not land where the
    // link leads.
    if (destTaken && S_ISLNK(target.st_mode) && ::unlink(dst.constData()) != 0)
      qvExc::RaiseOsError(Shown(dst));
    const bool made = !destTaken || S_ISLNK(target.st_mode);
    if (made) {
      // Only the user can enter the new folder while it fills: the source's mode, which
      // may let others in, is given once the content is there.
      if (::mkdir(dst.constData(), 0700) != 0) qvExc::RaiseOsError(Shown(dst));
    } else if (!S_ISDIR(target.st_mode)) {
      qvExc::RaiseOsErrorCode(ENOTDIR, Shown(dst));
    }
    for (const QByteArray& name : names) CopyPathInto(src + '/' + name, dst + '/' + name, ASkipped);
    if (made) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (::chmod(dst.constData(), st.st_mode & 07777) != 0 ||
          ::utimensat(AT_FDCWD, dst.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        qvExc::RaiseOsError(Shown(dst));
    }
    // The names made in it are on the disk before anyone relies on the copy.
    qvFsSync::SyncFolder(dst);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    // Pipes, sockets and devices have no content to copy.
    logger().Warning(QStringLiteral("CopyPath: %s is no regular file, skipped"), {Shown(src)});
    ASkipped << Shown(src);
    return;
  }
  CopyFileBeside(src, st, dst);
}

}  // namespace

QStringList TCU::CopyPath(const QString& ASource, const QString& ADest) {
  QStringList skipped;
  CopyPathInto(Native(ASource), Native(ADest), skipped);
  // Every file is synced before its rename and every copied folder after its entries:
  // with the copy's own name synced, a move may delete its source.
  qvFsSync::SyncParent(ADest);
  return skipped;
}

int TCU::RenamePath(const QString& AFrom, const QString& ATo, bool AReplace) {
  const QByteArray from = Native(AFrom), to = Native(ATo);
  if (AReplace) return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a file is linked (which never replaces) and its old
  // name removed; a folder is renamed after a check.
  struct stat st {};
  if (::lstat(from.constData(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.constData(), to.constData()) != 0) return errno;
    ::unlink(from.constData());
    return 0;
  }
  if (::lstat(to.constData(), &st) == 0) return EEXIST;
  return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

bool TCU::IsPathPrefix(const QString& APrefix, const QString& APath) {
  if (APrefix.isEmpty() || APath.isEmpty()) return false;
  const QString prefix = QDir::cleanPath(APrefix);
  const QString path = QDir::cleanPath(APath);
  if (path == prefix) return true;
  return path.startsWith(prefix.endsWith(u'/') ? prefix : prefix + u'/');
}

// ---- File and volume facts ----

std::int64_t TCU::GetFileSize(const QString& AFileName) {
  qvExc::Verify(QFileInfo::exists(AFileName), qvMls::UIText(STR_FileNotExists), {AFileName});
  const int fd = ::open(Native(AFileName).constData(), O_RDONLY | O_CLOEXEC);
  qvExc::VerifyOsError(fd >= 0, AFileName);
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  const int err = errno;
  ::close(fd);
  if (rc != 0) qvExc::RaiseOsErrorCode(err, AFileName);
  return std::int64_t(st.st_size);
}

QString TCU::GetSizeDesc(std::int64_t ASize) {
  const double s = double(ASize);
  if (ASize < 1048576LL) return Format(QStringLiteral("%.2nKB"), {s / 1024.0});
  if (ASize < 1073741824LL) return Format(QStringLiteral("%.2nMB"), {s / 1048576.0});
  if (ASize < 1099511627776LL) return Format(QStringLiteral("%.2nGB"), {s / 1073741824.0});
  return Format(QStringLiteral("%.2nTB"), {s / 1099511627776.0});
}

std::uint64_t TCU::GetFileRefNo(const QString& APath) {
  struct stat st {};
  if (APath.isEmpty() || ::stat(Native(APath).constData(), &st) != 0) return 0;
  return std::uint64_t(st.st_ino);
}

std::int32_t TCU::GetVolumeSerialNumber(QChar ADrive) {
  TVolumeInfo v;
  if (!qvVolume::VolumeOfLetter(ADrive, v))
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid volume"), {QString(ADrive)}));
  return static_cast<std::int32_t>(v.Serial);
}

bool TCU::IsJournalSupport(QChar ADrive) {
  // Every volume is a local block-device filesystem; the program keeps its change
  // journal itself, so each one has it.
  TVolumeInfo v;
  return qvVolume::VolumeOfLetter(ADrive, v);
}

bool TCU::FileCanRead(const QString& AFileName) {
  if (!QFileInfo(AFileName).isFile()) return false;
  const int fd = ::open(Native(AFileName).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool TCU::DeleteFile(const QString& AFileName) {
  return !AFileName.isEmpty() && ::unlink(Native(AFileName).constData()) == 0;
}

bool TCU::DelFileOrFolder(const QString& APath, bool AToRecycleBin, bool AConfirm) {
  // A recursive delete must never reach a folder the caller did not name exactly.
  if (APath.isEmpty() || !QDir::isAbsolutePath(APath)) return false;
  const QString path = QDir::cleanPath(APath);
  if (path == QStringLiteral("/")) return false;
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return false;
  if (AConfirm && !qvExc::ConfirmYN(QStringLiteral("Delete \"%s\"?"), {path})) return false;
  if (AToRecycleBin) return qvDesktopSvc::Desktop().MoveToTrash(path);
  if (!S_ISDIR(st.st_mode)) return ::unlink(Native(path).constData()) == 0;
  return QDir(path).removeRecursively();
}

int TCU::AddFileList(QStringList& AList, const QString& AFolder, const QString& AMask, int AMaxCount) {
  const QDir dir(AFolder);
  int added = 0;
  for (const QString& n : dir.entryList({AMask}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
    if (added >= AMaxCount) break;
    AList << dir.absoluteFilePath(n);
    ++added;
  }
  return added;
}

// ---- Desktop actions ----

void TCU::ShellExecPath(const QString& APath, const QString& AParams, bool AOpen, bool ARaiseOnError,
                        TExecOrigin AOrigin) {
  IDesktopServices& d = qvDesktopSvc::Desktop();
  bool ok;
  if (AOpen && !IsDir(APath)) {
    if (AParams.trimmed().isEmpty()) {
      ok = d.OpenFile(APath);
    } else if (AOrigin == TExecOrigin::eoUserOptions) {
      // A program the user configured: parameters are split into arguments here;
      // nothing is expanded or given to a shell.
      ok = d.StartProgram(APath, QProcess::splitCommand(AParams));
    } else if (qvDesktopSvc::IsLaunchable(APath)) {
      // A path from stored data never decides alone that a program runs: the user does.
      if (!qvExc::ConfirmYN(qvMls::UIText(STR_ConfirmStartProgram), {APath})) {
        logger().Info(QStringLiteral("ShellExecPath: not started: %s"), {APath});
        return;
      }
      ok = d.StartProgram(APath, QProcess::splitCommand(AParams));
    } else {
      // A document: opened with its program, which takes no parameters from here.
      ok = d.OpenFile(APath);
    }
  } else {
    ok = d.ShowInFileManager(APath);
  }
  if (ok) return;
  const TDesktopError e = d.LastError();
  if (ARaiseOnError) {
    if (e.Code == IDesktopServices::errNoAssociation) throw EVerifyException(e.Text);
    throw EqvException(e.Text);
  }
  logger().Warning(QStringLiteral("ShellExecPath failed: %d, %s"), {e.Code, e.Text});
}

void TCU::TryShowFileInfo(const QString& AFileName) {
  qvExc::VerifyBeep(!AFileName.trimmed().isEmpty());
  qvExc::Verify(QFileInfo::exists(AFileName), qvMls::UIText(STR_FileNotExists), {AFileName});
  qvDesktopSvc::Desktop().ShowProperties(AFileName);
}

bool TCU::TryOpenURL(const QString& AUrl) {
  qvExc::VerifyBeep(!AUrl.trimmed().isEmpty());
  return qvDesktopSvc::Desktop().OpenUrl(QUrl(AUrl.trimmed()));
}

bool TCU::TryOpenWebPage(const QString& AText) {
  const QString text = AText.trimmed();
  qvExc::VerifyBeep(!text.isEmpty());
  const QUrl url = QUrl::fromUserInput(text);
  const QString scheme = url.scheme().toLower();
  qvExc::VerifyBeep(url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty());
  return TryOpenURL(url.toString(QUrl::FullyEncoded));
}

bool TCU::IsValidEmail(const QString& AAddress) {
  // The address syntax of the HTML living standard (input type=email).
  static const QRegularExpression re(QStringLiteral(
      "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
      "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$"));
  return re.match(AAddress).hasMatch();
}

void TCU::TrySendEmail(const QString& ASubject, const QString& AAddress) {
  qvExc::VerifyBeep(!AAddress.isEmpty());
  qvExc::Verify(IsValidEmail(AAddress), qvMls::UIText(STR_EmailInvalid));
  try {
    IDesktopServices& d = qvDesktopSvc::Desktop();
    if (!d.OpenUrl(qvDesktopSvc::MailToUrl(AAddress, ASubject))) throw EqvException(d.LastError().Text);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TrySendEmail"), {}, TqvLogLevel::llError);
    qvExc::WarningBeep();
  }
}

bool TCU::SelSingleFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                        const QString& AInitialName) {
  AFileName.clear();
  const QString all = qvMls::UIText(STR_AllFilesFilter);
  const QString filter = AFilter.isEmpty() ? all : AFilter + u'|' + all;
  return qvDesktopSvc::Desktop().SelectFile(AFileName, QtFileFilter(filter), AInitialFolder, AInitialName);
}

bool TCU::SelectFolder(QString& AFolder, const QString& AStartFolder, const QString& ATitle, bool AIncludeFiles,
                       const QString& AOkText) {
  AFolder.clear();
  return qvDesktopSvc::Desktop().SelectFolder(AFolder, AStartFolder, ATitle, AIncludeFiles, AOkText);
}

// ---- Computer identity ----

TGuid TCU::GetMachineGuid() {
  return GetMachineGuid(qvAppDir::ProgramFolder() + QStringLiteral("/MachineId.ini"),
                        QStringLiteral("/etc/machine-id"));
}

TGuid TCU::GetMachineGuid(const QString& ASettingsFile, const QString& AMachineIdFile) {
  const QString key = QStringLiteral("QuorvMachineGuid");
  QSettings settings(ASettingsFile, QSettings::IniFormat);
  bool valid = false;
  TGuid g = ParseStoredGuid(settings.value(key).toString(), valid);
  if (valid) return g;

  QFile f(AMachineIdFile);
  if (f.open(QIODevice::ReadOnly)) {
    const QByteArray id = f.read(64).trimmed();
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (hex32.match(QString::fromLatin1(id)).hasMatch()) {
      // The machine id itself must not leave the system: derive an id of our own.
      QByteArray d = QMessageAuthenticationCode::hash(QByteArray::fromHex(id), "Tessaloon machine identity",
                                                      QCryptographicHash::Sha256)
                         .left(16);
      d[6] = char((d[6] & 0x0F) | 0x40);
      d[8] = char((d[8] & 0x3F) | 0x80);
      return QUuid::fromRfc4122(d);
    }
    ParseStoredGuid(QString::fromLatin1(id), valid);  // logs the unusable text
  }
  g = QUuid::createUuid();
  settings.setValue(key, qvTypes::ToString(g).mid(1, 36));
  settings.sync();
  return g;
}

// ---- Windows and objects ----

bool TCU::ForceForegroundWindow(QWidget* AWindow) {
  if (!AWindow) return false;
  if (AWindow->isMinimized()) AWindow->showNormal();
  AWindow->raise();
  AWindow->activateWindow();
  return AWindow->isActiveWindow();
}

void TCU::SetCompCapHint(QObject* AComponent, const QString& AText, bool AsCaption) {
  auto has = [](QObject* o, const char* name) { return o && o->metaObject()->indexOfProperty(name) >= 0; };
  if (AsCaption) {
    for (const char* p : {"text", "title", "windowTitle"}) {
      if (has(AComponent, p)) {
        AComponent->setProperty(p, AText);
        return;
      }
    }
    if (AComponent) {
      auto* label = AComponent->property("ControlLabel").value<QObject*>();
      if (has(label, "text")) {
        label->setProperty("text", AText);
        return;
      }
    }
  } else if (has(AComponent, "toolTip")) {
    AComponent->setProperty("toolTip", AText);
    return;
  }
  qvExc::RaiseUnhandled(QStringLiteral("SetCompCapHint(%s)"),
                        {AComponent ? QString::fromLatin1(AComponent->metaObject()->className())
                                    : QStringLiteral("nil")});
}

void TCU::SetCompCapHint(const TVarRecs& APairs, bool AsCaption) {
  for (std::size_t i = 0; i + 1 < APairs.size(); i += 2) SetCompCapHint(APairs[i].VObject, APairs[i + 1].VText, AsCaption);
}

// ---- Timing and polling ----

bool TCU::Delay(int AMilliseconds, bool ACheckTerminated) {
  if (AMilliseconds <= 0) {
    std::this_thread::yield();
    return true;
  }
  for (int left = AMilliseconds; left > 0; left -= 100) {
    if (ACheckTerminated && qvSmpSglt::IsTerminated()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 100)));
  }
  return true;
}

void TCU::TuneHeap() {
#if defined(__GLIBC__)
  // Setting either value also stops the sliding adjustment of both.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

std::int64_t TCU::TickCount64() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

bool TCU::NeedToDo(std::int64_t& AStamp, int AInterval) { return NeedToDo(AStamp, AInterval, TickCount64()); }

bool TCU::NeedToDo(std::int64_t& AStamp, int AInterval, std::int64_t ANow) {
  if (AInterval == 0) AInterval = 100;
  if (AStamp > 0) {
    AStamp = -ANow;
    return false;
  }
  if (AStamp == 0) return false;
  if (ANow - (-AStamp) < AInterval) return false;
  // Due, but not inside a long work that processes events: it waits for the work's end.
  if (TqvLongWork::Active()) return false;
  AStamp = 0;
  return true;
}

// ---- Small value helpers ----

void TCU::SwapVals(std::int32_t& A, std::int32_t& B) { std::swap(A, B); }

std::int32_t TCU::Inc2(std::int32_t& AValue, std::int32_t AStep) {
  AValue = std::int32_t(std::uint32_t(AValue) + std::uint32_t(AStep));
  return AValue;
}

int TCU::ForEach(const TVarRecs& AItems, void* AUserData, const TForEachProc& AProc) {
  for (std::size_t i = 0; i < AItems.size(); ++i) {
    bool stop = false;
    AProc(AItems[i], AUserData, stop);
    if (stop) return int(i);
  }
  return -1;
}

std::uint32_t TCU::GetBinMask(int AShift, int ACount, bool APositive) {
  qvExc::Verify(ACount >= 1 && ACount <= 32 && AShift >= 0 && AShift < 32, QStringLiteral("GetBinMask(%d, %d)"),
                {AShift, ACount});
  const std::uint32_t bits = ACount == 32 ? 0xFFFFFFFFu : ((1u << ACount) - 1u);
  const std::uint32_t mask = bits << AShift;
  return APositive ? mask : ~mask;
}

void TCU::SetBinBits(std::uint32_t& AWord, int AShift, int ACount, std::uint32_t AValue) {
  const std::uint32_t mask = GetBinMask(AShift, ACount, true);
  AWord = (AWord & ~mask) | ((AValue << AShift) & mask);
}

int TCU::FontStylesToInt(const QFont& AFont) {
  return (AFont.bold() ? 1 : 0) | (AFont.italic() ? 2 : 0) | (AFont.underline() ? 4 : 0) |
         (AFont.strikeOut() ? 8 : 0);
}

void TCU::IntToFontStyles(int AValue, QFont& AFont) {
  AFont.setBold(AValue & 1);
  AFont.setItalic(AValue & 2);
  AFont.setUnderline(AValue & 4);
  AFont.setStrikeOut(AValue & 8);
}

// ---- TTermCheck ----

void TTermCheck::SetAll(std::int32_t AInterval, std::int32_t ACounter, bool ATerminated) {
  Interval = AInterval;
  Counter = ACounter;
  Terminated = ATerminated;
}

bool TTermCheck::CheckTerminated() {
  qvExc::Verify(Interval > 0, QStringLiteral("TTermCheck: Interval must be at least 1"));
  ++Counter;
  Terminated = (Counter % Interval == 0) && qvSmpSglt::IsTerminated();
  return Terminated;
}
