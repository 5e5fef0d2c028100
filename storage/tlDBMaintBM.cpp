#include "tlDBMaintBM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/qvExc.h"
#include "base/qvResGuard.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlSearchIntf.h"
#include "tlSqlRepo.h"
#include "tlUpGraderBM.h"
#include "ui/qvProgDlg.h"

#include <algorithm>
#include <vector>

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

TDBMaintBM* TDBMaintBM::NewInst(TqvGuard& AGuard, QObject* AOwner, void* P3, void* P2) {
  auto* inst = new TDBMaintBM(AOwner, P2, P3);
  if (AOwner) inst->setParent(nullptr);  // the guard frees it, not the owner
  return AGuard.GuardObj(inst);
}

void TDBMaintBM::Vacuum(const QString& ADBFile) {
  TqvGuard guard;
  guard.GuardWaitCursor();
  QString report;
  try {
    _VacuumInner(ADBFile);
    report = qvMls::UIText(STR_VacuumFinished);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    logger().Exc(std::current_exception(), QStringLiteral("Vacuum Docbase failed! the docbase file is : %s"),
                 {ADBFile});
    report = e.Message();
  }
  qvExc::PromptCheckLog(QString(), report, false);
}

void TDBMaintBM::_VacuumInner(const QString& ADBFile) {
  const QString file = QFileInfo(ADBFile).absoluteFilePath();
  logger().Info(QStringLiteral("Begin Vacuum: %s"), {file});
  TUpGraderBM::CheckDBSchema(file, {kfNoteBase, kfKenBase}, true, umNoUpgrade);
  QStringList kenbases;
  const QString tmp = file + QStringLiteral(".tmp");
  const QString bak = file + QStringLiteral(".bak");
  {
    auto db = std::make_unique<TSqlDatabase>(file, 0x0002, TDbOrigin::dboOwn);
    qvBlobRW::ExtStgDir(*db, file, true);
    TqvProgressDialog::StepProgress();
    tlDBMaintBM::reconcile_savemode(*db);
    if (db->DbType() == kfNoteBase) {
      if (IFileInfoBaseSvc* fib = tlSearchIntf::FileInfoBase()) fib->DelFibFile(*db, true /*ineffective only*/);
      db->QueryList(QStringLiteral("select FC_DBFILE from TB_DBSMRY where FN_DBTYPE = %d"), {int(kfKenBase)},
                    kenbases, 0);
      for (QString& k : kenbases) k = db->SwitchDbFile(k, 1);
      kenbases.removeAll(QString());
    }
    TqvProgressDialog::StepProgress();
    QFile::remove(tmp);
    db->ClearTempData();
    db->BackupEx(tmp, false /*reopen*/);
    TqvProgressDialog::StepProgress();
  }
  QFile::remove(bak);
  qvExc::Verify(QFile::rename(file, bak), QStringLiteral("rename fail: from %s to %s"), {file, bak});
  if (!QFile::rename(tmp, file)) {
    QFile::rename(bak, file);  // the original back in its place
    qvExc::Verify(false, QStringLiteral("rename fail: from %s to %s"), {tmp, file});
  }
  QFile::remove(bak);
  RemoveLogFiles(file);
  logger().Info(QStringLiteral("Vacuum Docbase Successfully! "));
  TqvProgressDialog::StepProgress();
  for (const QString& k : kenbases) {
    try {
      _VacuumInner(k);
    } catch (const Exception&) {
      logger().Exc(std::current_exception(), QStringLiteral("Vacuum Docbase failed! the docbase file is : %s"), {k});
    }
  }
}

void tlDBMaintBM::reconcile_savemode(TSqlDatabase& ADocbase) {
  const QString dir = qvBlobRW::ExtStgDir(ADocbase, QString(), false);
  QStringList unused;
  if (!dir.isEmpty()) {
    TCU::AddFileList(unused, dir, QStringLiteral("*.zxf"), std::numeric_limits<int>::max());
    std::sort(unused.begin(), unused.end());
  }
  const int threshold = ADocbase.ESThreshod();
  struct TRow {
    std::int64_t Id;
    QString Guid;
    std::int64_t PkgMode;
    std::int64_t PkgSize;
    std::int64_t SaveMode;
    TVariant Digest;
  };
  // Read first: the conversions change the rows the statement walks.
  std::vector<TRow> rows;
  for (TSQLRower r : ADocbase.GetRowSet(tlUtilBM::SqlRepoF(QStringLiteral("ADJ_SAVEMODE"), {threshold, threshold})))
    rows.push_back({r.FVI(0), r.FVS(1), r.FVI(2), r.FVI(3), r.FVI(4), r.FVV(QStringLiteral("FN_DD"))});
  TqvSMConvertor conv(&ADocbase);
  int converted = 0;
  for (const TRow& row : rows) {
    const QString ext = qvBlobRW::ExtStgFile(ADocbase, row.Guid, false);
    if (row.SaveMode == 1) {
      conv.IntToExt(row.Id, row.PkgMode, row.Digest, ext);
      ++converted;
    } else if (!QFileInfo(ext).isFile() || row.PkgSize < threshold) {
      conv.ExtToInt(row.Id, row.PkgMode, row.Digest, ext);
      ++converted;
    }
    const auto it = std::lower_bound(unused.begin(), unused.end(), ext);
    if (it != unused.end() && *it == ext) unused.erase(it);
  }
  logger().Info(QStringLiteral("Extended Storage threshod %d,  %d record converted"), {threshold, converted});
  for (const QString& f : unused) {
    logger().Warning(QStringLiteral("Delete discarded extended storage file: %s"), {f});
    QFile::remove(f);
  }
  TqvProgressDialog::StepProgress();
}

QString TDBMaintBM::RepairDocbase(const QString& ADBFile) {
  qvExc::VerifyFileExists(ADBFile);
  QStringList problems;
  try {
    TSqlDatabase db(QFileInfo(ADBFile).absoluteFilePath(), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    db.QueryList(QStringLiteral("PRAGMA integrity_check(20)"), {}, problems, 0);
  } catch (const Exception& e) {
    return Format(qvMls::UIText(STR_RepairNotAvailable), {ADBFile, e.Message()});
  }
  if (problems.size() == 1 && problems[0] == QStringLiteral("ok"))
    return Format(qvMls::UIText(STR_IntegrityOk), {ADBFile});
  return Format(qvMls::UIText(STR_IntegrityDamaged), {ADBFile, problems.join(QStringLiteral("\r\n"))});
}
