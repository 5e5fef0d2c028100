#include "tlDBMaintBM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvDbComm.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "system/qvThread.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlNotebaseBM.h"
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

bool PathTaken(const QString& APath) {
  struct stat st {};
  return ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
}

void Step() {
  if (qvThread::IsMainThread()) TqvProgressDialog::StepProgress();
}

[[noreturn]] void RaiseCorruptPkg(const QString& APackage) {
  EVerifyException e(Format(qvMls::UIText(STR_FileFormatUnknown), {APackage}));
  e.SetInnerException(std::current_exception());
  throw e;
}

// Forces what was written below APath (the whole file system) to the disk.
void SyncFileSystemOf(const QString& APath) {
  const int fd = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC);
  qvExc::VerifyOsError(fd >= 0, APath);
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) qvExc::RaiseOsErrorCode(err, APath);
}

const QString kGeneral = QString::fromLatin1(tlDBPacker::DbPropsSection);

}  // namespace

TDBMaintBM* TDBMaintBM::NewInst(TqvGuard& AGuard, QObject* AOwner, void* P3, void* P2) {
  return AGuard.GuardObj(new TDBMaintBM(AOwner, P2, P3));
}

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

void TDBMaintBM::CreateKenbaseTemp(const QString& ADestFile) {
  tlDocbaseTemplate::WriteTemplate(ADestFile);
  TSqlDatabase db(ADestFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // A failure leaves the transaction to the closing connection, which rolls it back.
  const bool wasActive = db.SafeStartTx(false);
  Step();
  // VW_FILECMNT reads three of the tables that go: a view left broken in the schema
  // would make every later ALTER TABLE of the kenbase fail.
  db._DropDataObject(QStringLiteral("VW_COMMENT;VW_DATABASE;VW_MAXCMNTAV;VW_FILECMNT"), QStringLiteral(";"),
                     QStringLiteral("view"));
  db._DropDataObject(QStringLiteral("TB_CMNTPATH;TB_COMMENT;TB_COMPINFO;TB_FILETYPE;TB_KENLABEL;TB_PACKLOG;"
                                    "TB_PATHREFNO;TB_QAITEM;TB_UNDELETE"),
                     QStringLiteral(";"), QStringLiteral("table"));
  Step();
  db.Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID<>-1"));
  TNotebaseBM::TransUFCfg(db);
  db.Execute2(QStringLiteral("update TB_SYSCONF set FC_VALUE = (select FC_VALUE from TB_SYSCONF where "
                             "FC_NAME='SV.KBT') where FC_NAME='SYS.DBSV' "));
  db.Execute2(QStringLiteral("delete from TB_SYSCONF where FC_NAME not in "
                             "('SYS.RelAltVer', 'SYS.RelPkgID', 'SYS.DBSV', 'SYS.Enc')"));
  db.EmptyTable(QStringLiteral("TB_ALTVER"));
  db.Execute2(QStringLiteral("update sqlite_sequence set seq = 10000 where name = 'TB_ALTVER'"));
  if (db.LastChangeCount() == 0)
    db.Execute2(QStringLiteral("insert into sqlite_sequence (name, seq) values ('TB_ALTVER', 10000)"));
  db.SafeCommitTx(wasActive);
  Step();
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

void TDBMaintBM::CheckConnectParam(const TSqlDatabase* ADocBase, const QString& ADBFile) {
  qvExc::Verify(ADocBase == nullptr || !ADocBase->IsOpen(), qvMls::UIText(STR_PleaseDisconnect));
  qvExc::VerifyFileExists(ADBFile);
}

// ---------------------------------------------------------------------------
// Packages

void TDBMaintBM::CreateFullPackage(const TPackParamFormRec& APackParam) {
  const TTLFileType kind = APackParam.PackType;
  if (kind == kfKDiffPkg)
    qvExc::RaiseUnsupported(QStringLiteral("TDBMaintBM.CreateFullPackage: %s"), {TTLFileTypeHelper::Caption(kind)});
  qvExc::Verify(kind == kfNBackup || kind == kfKBackup || kind == kfKFullPkg,
                QStringLiteral("TDBMaintBM.CreateFullPackage: invalid package kind %d"), {int(kind)});
  const bool release = kind == kfKFullPkg;
  const QString curDBF = QFileInfo(APackParam.CurDBF).absoluteFilePath();
  const QString destFile = QFileInfo(APackParam.FullDestName()).absoluteFilePath();
  qvExc::VerifyFileExists(curDBF);

  TqvGuard guard;
  // 1. The copy, through the backup API from a read-only connection: a file copy of a
  // database in write-ahead-log mode would lose what is still in the log.
  const QString copy = TCU::GetTempFile(curDBF, &guard);
  guard.GuardFinally([] {}, [copy] { RemoveLogFiles(copy); });
  {
    TSqlDatabase src(curDBF, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    src.BackupTo(copy);
  }
  if (!QFileInfo(copy).isFile()) RaiseMissing(copy);
  Step();

  TMemIniFileEx props;
  props.SetEncoding(TIniEncoding::ieUTF8);
  std::int64_t pkgId = 0;
  {
    // 2. The copy is stamped; the docbase itself is not touched.
    TSqlDatabase db(copy, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    Step();
    const std::int64_t altVer = db.GetAltVer(0);
    // 3. Properties.
    const QString pkgGuid = qvTypes::ToString(qvTypes::NewGuid());
    props.WriteString(kGeneral, QStringLiteral("FC_NAME"), db.DbName(false));
    props.WriteString(kGeneral, QStringLiteral("FG_DBGUID"), db.DbGuidStr());
    props.WriteInteger(kGeneral, QStringLiteral("FN_DBTYPE"), int(kind));
    props.WriteString(kGeneral, QStringLiteral("PackageGuid"), pkgGuid);
    Step();
    // 4. A release hands out its bodies under a key of its own.
    if (release) {
      qvBlobRW::MaskPackMode(db, -1);
      Step();
    }
    // 5. and 6. The state the package holds.
    const std::int64_t nowAltVer = db.GetAltVer(0);
    qvExc::Verify(nowAltVer == altVer, qvMls::UIText(STR_AlterVerChanged), {altVer, nowAltVer});
    db.SetConfigValue(QStringLiteral("SYS.RelAltVer"), QString::number(altVer));
    db.SetConfigValue(QStringLiteral("SYS.RelPkgID"), pkgGuid);
    // 7. The pack log of the main database.
    if (release) {
      pkgId = _WritePackLog(db, pkgGuid, kind, altVer, destFile);
      Step();
    }
  }
  // 8. The rows come from the copy, the external files from the docbase's own folder.
  try {
    TtlDBPacker::Pack(copy, destFile, 0x6400000, props, ExtStgFolderOf(curDBF));
  } catch (...) {
    if (pkgId > 0) {
      try {
        gsvc.MainDB()->SmpDel(QStringLiteral("TB_PACKLOG"), {pkgId}, QStringLiteral("FN_PKGID"));
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("TDBMaintBM.CreateFullPackage: pack log row %d"),
                     {pkgId});
      }
    }
    throw;
  }
}

std::int64_t TDBMaintBM::_WritePackLog(TSqlDatabase& APkgDB, const QString& APkgGuid, TTLFileType APkgType,
                                       std::int64_t AAltVer, const QString& APkgFile) {
  TSqlDatabase& mainDB = *gsvc.MainDB();
  TVariant dbGuid, name, name2, verGuid, verName, buildNum, version;
  for (TSQLRower r : APkgDB.GetRowSet(
           QStringLiteral("select FG_DBGUID, FC_NAME, FC_NAME2, FG_VERGUID, FC_VERNAME, FN_BUILDNUM, FN_VERSION "
                          "from TB_DBSMRY where FN_DBSID=1"))) {
    dbGuid = r.FVV(QStringLiteral("FG_DBGUID"));
    name = r.FVV(QStringLiteral("FC_NAME"));
    name2 = r.FVV(QStringLiteral("FC_NAME2"));
    verGuid = r.FVV(QStringLiteral("FG_VERGUID"));
    verName = r.FVV(QStringLiteral("FC_VERNAME"));
    buildNum = r.FVV(QStringLiteral("FN_BUILDNUM"));
    version = r.FVV(QStringLiteral("FN_VERSION"));
  }
  QDateTime now = QDateTime::currentDateTime();
  now.setTime(QTime(now.time().hour(), now.time().minute()));

  TqvGuard guard;
  TMemTableEh* log = qvMemTableEh::CreateLiveMemTable(
      mainDB, QStringLiteral("TB_PACKLOG"), QStringLiteral("FN_PKGID"),
      QStringLiteral("FN_TAG;FN_ALTVER;FD_CREATION;FD_UPDATION"),
      QStringLiteral("select * from TB_PACKLOG where FN_PKGID<0"), guard);
  TDataSetHelper h(*log);
  h.NewRecordEx({"FG_PKGGUID", APkgGuid, "FG_DBGUID", dbGuid, "FC_NAME", name, "FC_NAME2", name2, "FG_VERGUID",
                 verGuid, "FC_VERNAME", verName, "FN_BUILDNUM", buildNum, "FN_TOVER", version, "FN_PKGTYPE",
                 int(APkgType), "FN_TOAV", AAltVer, "FD_PACKDATE", TVariant::DateTime(qvTypes::FromQDateTime(now)),
                 "FC_PKGFILE", APkgFile},
                true, true);
  return h.FVI(QStringLiteral("FN_PKGID"));
}

void TDBMaintBM::RestoreFromFullPackage(const QString& AFullPkg, const QString& AIncrPkg, const QString& ADestFile) {
  if (!AIncrPkg.isEmpty())
    qvExc::RaiseUnsupported(QStringLiteral("TDBMaintBM.RestoreFromFullPackage: %s"), {AIncrPkg});
  const QString dest = QFileInfo(ADestFile).absoluteFilePath();
  const QString destExt = ExtStgFolderOf(dest);
  // Nothing that exists is overwritten or deleted.
  for (const QString& p : {dest, destExt})
    if (PathTaken(p)) throw EVerifyException(Format(qvMls::UIText(STR_RestoreDestExists), {p}));

  // The layout and the kind are checked before anything is written.
  TtlDBUnpacker unpacker(AFullPkg);
  const std::unique_ptr<TMemIniFileEx> props = unpacker.UnpackDBPropFile();
  const int kind = props->ReadInteger(kGeneral, QStringLiteral("FN_DBTYPE"), 0);
  qvExc::Verify(kind == kfNBackup || kind == kfKBackup || kind == kfKFullPkg, qvMls::UIText(STR_FileFormatUnknown),
                {AFullPkg});

  // Written under temporary names beside the destination, renamed after the last check.
  TqvGuard guard;
  const QString tempDB = tlDBPacker::NewTempBeside(dest, false);
  const QString tempExt = tlDBPacker::NewTempBeside(destExt, true);
  guard.GuardFinally([] {}, [tempDB, tempExt] {
    QFile::remove(tempDB);
    RemoveLogFiles(tempDB);
    if (QFileInfo(tempExt).isDir()) QDir(tempExt).removeRecursively();
  });
  unpacker.UnpackMainDB(tempDB, tempExt);
  const bool hasExt = !unpacker.ExtStgEntries().isEmpty();
  if (!hasExt) QDir().rmdir(tempExt);

  {
    TSqlDatabase db;
    try {
      db.Open(tempDB, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
      db.QueryValue(QStringLiteral("select count(*) from sqlite_master"));
    } catch (const ESqlite3Exception&) {
      RaiseCorruptPkg(AFullPkg);
    }
    Step();
  }
  SyncFileSystemOf(tempDB);

  // An orphaned log of an earlier file of the name would be replayed onto the new one.
  RemoveLogFiles(dest);
  if (!tlDBPacker::RenameNoReplace(tempDB, dest))
    throw EVerifyException(Format(qvMls::UIText(STR_RestoreDestExists), {dest}));
  if (hasExt && !tlDBPacker::RenameNoReplace(tempExt, destExt)) {
    QFile::remove(dest);  // written by this call
    throw EVerifyException(Format(qvMls::UIText(STR_RestoreDestExists), {destExt}));
  }
  tlDBPacker::SyncPath(QFileInfo(dest).absolutePath());
}
