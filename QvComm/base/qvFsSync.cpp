/*
 * Forces folder entries to the disk by opening the folder itself and calling fsync on it. The
 * QString overload and SyncParent lead into the byte-name SyncFolder, which does the work, while
 * MakePath and Commit make their change first and sync the holding folder after it. A failed sync
 * leaves as EInOutError; false means that the folder or file could not be put in place.
 */
#include "base/qvFsSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <cerrno>

#include "base/qvExc.h"
#include "base/qvSysUtils.h"

namespace qvFsSync {

void SyncFolder(const QByteArray& ANativeFolder) {
  const int fd = ::open(ANativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    throw EInOutError(Format(QStringLiteral("Cannot sync the folder \"%s\". %s"),
                             {QFile::decodeName(ANativeFolder), qvExc::OsErrorMessage(code)}),
                      code);
  }
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  // Kept before close, which may set errno itself; after a successful fsync the value is stale, so
  // rc is tested first.
  const int code = errno;
  ::close(fd);
  if (rc != 0 && code != EINVAL && code != ENOTSUP)
    throw EInOutError(Format(QStringLiteral("Cannot sync the folder \"%s\". %s"),
                             {QFile::decodeName(ANativeFolder), qvExc::OsErrorMessage(code)}),
                      code);
}

void SyncFolder(const QString& AFolder) { SyncFolder(QFile::encodeName(AFolder)); }

void SyncParent(const QString& APath) { SyncFolder(QFileInfo(APath).absolutePath()); }

bool MakePath(const QString& AFolder) {
  // The missing folders, innermost last.
  QStringList missing;
  QString at = QDir::cleanPath(QFileInfo(AFolder).absoluteFilePath());
  for (;;) {
    struct stat st {};
    if (::stat(QFile::encodeName(at).constData(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      break;
    }
    // With only /a present, /a/b/c gives the list /a/b, /a/b/c, the order in which mkdir needs
    // them.
    missing.prepend(at);
    const QString parent = QFileInfo(at).absolutePath();
    if (parent == at) break;
    at = parent;
  }
  for (const QString& folder : missing) {
    // Another process may have made the folder meanwhile, so EEXIST passes; the final isDir
    // catches a plain file of that name.
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST) return false;
    SyncParent(folder);
  }
  return QFileInfo(AFolder).isDir();
}

bool Commit(QSaveFile& AFile) {
  if (!AFile.commit()) return false;
  // The saved file is there once its name is on the disk too.
  SyncParent(AFile.fileName());
  return true;
}

}  // namespace qvFsSync
