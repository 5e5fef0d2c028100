#include "tlDBMaintBM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"

namespace {

bool HasObject(TSqlDatabase& ADb, const char* AName) {
  return ADb.Exists(QStringLiteral("select 1 from sqlite_master where name=?"), {},
                    {QString::fromLatin1(AName)}) > 0;
}

// The path a name would reach, with the links of its existing folder resolved, so that
// two spellings of one place compare equal.
QString Resolved(const QString& APath) {
  const QFileInfo fi(APath);
  if (fi.exists()) return fi.canonicalFilePath();
  const QString dir = QFileInfo(fi.absolutePath()).canonicalFilePath();
  return (dir.isEmpty() ? fi.absolutePath() : dir) + u'/' + fi.fileName();
}

[[noreturn]] void RaiseMissing(const QString& APath) {
  throw EVerifyException(Format(qvMls::UIText(STR_FileNotExists), {APath}));
}

// Copies the folder ASource with its content to ADest (made anew).
void CopyFolder(const QString& ASource, const QString& ADest) {
  qvExc::Verify(QDir().mkpath(ADest), QStringLiteral("Cannot create the folder %s"), {ADest});
  const QDir src(ASource);
  const QFileInfoList entries =
      src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& e : entries) {
    const QString to = ADest + u'/' + e.fileName();
    if (e.isDir() && !e.isSymLink()) {
      CopyFolder(e.filePath(), to);
    } else if (!QFile::copy(e.filePath(), to)) {
      qvExc::RaiseExc(QStringLiteral("Cannot copy %s to %s"), {e.filePath(), to});
    }
  }
}

}  // namespace

TTLFileType TDBMaintBM::GetDbType(TSqlDatabase& ADocBase) {
  if (!HasObject(ADocBase, "TB_DBSMRY")) return kfUnknown;
  const int t = ADocBase.DbType();
  if (t > 0) return static_cast<TTLFileType>(t);
  if (!HasObject(ADocBase, "TB_KENNODE")) return kfComRes;
  return HasObject(ADocBase, "TB_COMMENT") ? kfNoteBase : kfKenBase;
}

QString TDBMaintBM::ExtStgFolderOf(const QString& ADBFile) {
  const QFileInfo fi(ADBFile);
  return fi.absolutePath() + u'/' + fi.completeBaseName() + QStringLiteral(".zxs");
}

void TDBMaintBM::RemoveLogFiles(const QString& ADBFile) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) QFile::remove(ADBFile + QLatin1String(suffix));
}

void TDBMaintBM::CopyDocBase(const QString& AOrigDBF, const QString& ADestFolder, QString& ANewFile,
                             const QString& AExtraExt) {
  const QFileInfo orig(AOrigDBF);
  const QString destFolder = QDir(ADestFolder).absolutePath();
  const QString newFile = destFolder + u'/' + orig.fileName() + AExtraExt;
  const QString origExt = ExtStgFolderOf(AOrigDBF);
  const QString newExt = destFolder + u'/' + QFileInfo(origExt).fileName() + AExtraExt;
  // The copy replaces what stands at its place: on the original itself it would delete
  // the folder before copying it.
  qvExc::Verify(
      Resolved(newFile) != Resolved(orig.absoluteFilePath()) && Resolved(newExt) != Resolved(origExt),
      qvMls::UIText(STR_CopyOntoOriginal), {AOrigDBF});
  qvExc::VerifyFileExists(AOrigDBF);

  qvExc::Verify(QDir().mkpath(destFolder), QStringLiteral("Cannot create the folder %s"), {destFolder});
  ANewFile = newFile;
  // Log files of an earlier file of the new name would be replayed onto the copy.
  RemoveLogFiles(newFile);
  {
    // Through the database, not the file: frames still in the write-ahead log come along.
    TSqlDatabase src;
    try {
      src.Open(orig.absoluteFilePath(), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    } catch (const ESqlite3Exception&) {
      src.Open(orig.absoluteFilePath(), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    }
    src.BackupTo(newFile);
  }
  if (!QFileInfo(newFile).isFile()) RaiseMissing(newFile);

  if (QFileInfo(origExt).isDir()) {
    if (QFileInfo::exists(newExt) || QFileInfo(newExt).isSymLink())
      TCU::DelFileOrFolder(newExt, false, false);
    CopyFolder(origExt, newExt);
    if (!QFileInfo(newExt).isDir()) RaiseMissing(newExt);
  }
}

void TDBMaintBM::DeleteDocBase(const QString& AOrigDBF) {
  const QString file = QFileInfo(AOrigDBF).absoluteFilePath();
  TCU::DelFileOrFolder(ExtStgFolderOf(file), false, false);
  TCU::DelFileOrFolder(file, false, false);
  RemoveLogFiles(file);
}
