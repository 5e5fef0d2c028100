#include "tlDBMaintBM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDateTime>
#include <QSet>
#include <sqlite3.h>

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
#include "tlDocbaseBM.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlNotebaseBM.h"
#include "tlPkgJournal.h"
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
  QStringList notes;
  try {
    QSet<QString> visited;
    _VacuumInner(ADBFile, notes, visited);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    logger().Exc(std::current_exception(), QStringLiteral("Vacuum Docbase failed! the docbase file is : %s"),
                 {ADBFile});
    qvExc::ShowFailed(e.Message());
    return;
  }
  // Done: a success, or, with what it found on the way (bodies missing, a kenbase that
  // failed), an end that asks for a look.
  QString report = qvMls::UIText(STR_VacuumFinished);
  if (notes.isEmpty()) {
    qvExc::ShowSucceeded(QStringLiteral("%s"), {report});
    return;
  }
  for (const QString& n : notes) report += QStringLiteral("\r\n") + n;
  qvExc::PromptCheckLog(qvMls::UIText(STR_OperationEnded), report, false);
}

void TDBMaintBM::_VacuumInner(const QString& ADBFile, QStringList& ANotes, QSet<QString>& AVisited,
                              bool AIsKenbase) {
  const QString file = QFileInfo(ADBFile).absoluteFilePath();
  // A file listed twice, or listing the notebase itself, is vacuumed once.
  if (AVisited.contains(Resolved(file))) return;
  AVisited.insert(Resolved(file));
  logger().Info(QStringLiteral("Begin Vacuum: %s"), {file});
  TUpGraderBM::CheckDBSchema(file, {kfNoteBase, kfKenBase}, true, umNoUpgrade);
  QStringList kenbases;
  {
    // Kenbases come from others: their schema is not trusted.
    TSqlDatabase db(file, 0x0002, AIsKenbase ? TDbOrigin::dboForeign : TDbOrigin::dboOwn);
    qvBlobRW::ExtStgDir(db, file, true);
    TqvProgressDialog::StepProgress();
    const tlDBMaintBM::TReconcileResult rec = tlDBMaintBM::reconcile_savemode(db);
    for (const QString& m : rec.Missing) ANotes << Format(qvMls::UIText(STR_VacuumMissingBody), {m});
    for (const QString& k : rec.KeptByCase) ANotes << Format(qvMls::UIText(STR_VacuumKeptByCase), {k});
    // Only the notebase being vacuumed lists its kenbases: a kenbase's own rows come
    // from others, whatever its summary claims.
    if (!AIsKenbase && db.DbType() == kfNoteBase) {
      if (IFileInfoBaseSvc* fib = tlSearchIntf::FileInfoBase()) fib->DelFibFile(db, true /*ineffective only*/);
      db.QueryList(QStringLiteral("select FC_DBFILE from TB_DBSMRY where FN_DBTYPE = %d"), {int(kfKenBase)},
                   kenbases, 0);
      for (QString& k : kenbases) k = db.SwitchDbFile(k, 1);
      kenbases.removeAll(QString());
    }
    TqvProgressDialog::StepProgress();
    db.ClearTempData();
    // VACUUM rewrites the file in place inside one transaction of SQLite's own: there is
    // no moment without a whole database under F's name, and no copy to rename.
    db.UnprepCachedReq({});
    if (db.TransactionActive()) db.RollBack();
    db.ExecScript(QStringLiteral("VACUUM;"));
    db.ExecScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    TqvProgressDialog::StepProgress();
  }
  logger().Info(QStringLiteral("Vacuum Docbase Successfully! "));
  TqvProgressDialog::StepProgress();
  for (const QString& k : kenbases) {
    try {
      _VacuumInner(k, ANotes, AVisited, true);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      logger().Exc(std::current_exception(), QStringLiteral("Vacuum Docbase failed! the docbase file is : %s"), {k});
      ANotes << Format(qvMls::UIText(STR_VacuumKenbaseFailed), {k, e.Message()});
    }
  }
}

tlDBMaintBM::TReconcileResult tlDBMaintBM::reconcile_savemode(TSqlDatabase& ADocbase) {
  TReconcileResult result;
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
  for (const TRow& row : rows) {
    const QString ext = qvBlobRW::ExtStgFile(ADocbase, row.Guid, false);
    if (row.SaveMode == smInternal) {
      conv.IntToExt(row.Id, row.PkgMode, row.Digest, ext);
      ++result.Converted;
    } else if (!QFileInfo(ext).isFile()) {
      // The body is gone: the row stays as it is (never an empty body in its place).
      conv.ExtToInt(row.Id, row.PkgMode, row.Digest, ext);
      result.Missing << ext;
    } else if (row.PkgSize < threshold) {
      if (conv.ExtToInt(row.Id, row.PkgMode, row.Digest, ext)) ++result.Converted;
    }
    const auto it = std::lower_bound(unused.begin(), unused.end(), ext);
    if (it != unused.end() && *it == ext) unused.erase(it);
  }
  logger().Info(QStringLiteral("Extended Storage threshod %d,  %d record converted"), {threshold, result.Converted});
  // A file whose name differs from a row's GUID only in case may be that row's body
  // written by another system: kept and reported, never deleted.
  QSet<QString> exact, folded;
  QStringList guids;
  if (!unused.isEmpty()) ADocbase.QueryList(QStringLiteral("select FG_BLOBGID from TB_BLOB"), {}, guids, 0);
  for (const QString& g : guids) {
    exact << g;
    folded << g.toLower();
  }
  for (const QString& f : unused) {
    const QString guid = QFileInfo(f).completeBaseName();
    if (!exact.contains(guid) && folded.contains(guid.toLower())) {
      logger().Warning(QStringLiteral("Extended storage file kept, its name matches a blob only without regard to "
                                      "case: %s"),
                       {f});
      result.KeptByCase << f;
      continue;
    }
    logger().Warning(QStringLiteral("Delete discarded extended storage file: %s"), {f});
    QFile::remove(f);
  }
  TqvProgressDialog::StepProgress();
  return result;
}

QString TDBMaintBM::RepairDocbase(const QString& ADBFile) {
  qvExc::VerifyFileExists(ADBFile);
  QStringList problems;
  try {
    TSqlDatabase db(QFileInfo(ADBFile).absoluteFilePath(), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    db.QueryList(QStringLiteral("PRAGMA integrity_check(20)"), {}, problems, 0);
  } catch (const ESqlite3Exception& e) {
    problems = QStringList{e.Message()};
  }
  if (problems.size() == 1 && problems[0] == QStringLiteral("ok"))
    return Format(qvMls::UIText(STR_IntegrityOk), {ADBFile});
  // Findings are a failure: nothing was repaired.
  throw EVerifyException(
      Format(qvMls::UIText(STR_IntegrityDamaged), {ADBFile, problems.join(QStringLiteral("\r\n"))}));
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

  // The package is written under a temporary name beside it; the record lets the next
  // start remove that file when the process dies first.
  tlPkgJournal::TPkgRecord record({destFile});
  TqvGuard guard;
  // The copy, through the backup API from a read-only connection: a file copy of a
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
    // The copy is stamped; the docbase itself is not touched.
    TSqlDatabase db(copy, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    Step();
    const std::int64_t altVer = db.GetAltVer(0);
    // The package properties.
    const QString pkgGuid = qvTypes::ToString(qvTypes::NewGuid());
    props.WriteString(kGeneral, QStringLiteral("FC_NAME"), db.DbName(false));
    props.WriteString(kGeneral, QStringLiteral("FG_DBGUID"), db.DbGuidStr());
    props.WriteInteger(kGeneral, QStringLiteral("FN_DBTYPE"), int(kind));
    props.WriteString(kGeneral, QStringLiteral("PackageGuid"), pkgGuid);
    Step();
    // A release hands out its bodies under a key of its own.
    if (release) {
      qvBlobRW::MaskPackMode(db, -1);
      Step();
    }
    // The state the package holds: its alteration version and its own GUID.
    const std::int64_t nowAltVer = db.GetAltVer(0);
    qvExc::Verify(nowAltVer == altVer, qvMls::UIText(STR_AlterVerChanged), {altVer, nowAltVer});
    db.SetConfigValue(QStringLiteral("SYS.RelAltVer"), QString::number(altVer));
    db.SetConfigValue(QStringLiteral("SYS.RelPkgID"), pkgGuid);
    // A release is logged in the pack log of the main database.
    if (release) {
      pkgId = _WritePackLog(db, pkgGuid, kind, altVer, destFile);
      Step();
    }
  }
  // The rows come from the copy, the external files from the docbase's own folder.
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
                                       std::int64_t AAltVer, const QString& APkgFile, std::int64_t AFromAV,
                                       int AFromVer) {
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
                AFromAV < 0, true);
  if (AFromAV >= 0) h.SetFieldsEx({"FN_FROMAV", AFromAV, "FN_FROMVER", AFromVer}, true);
  return h.FVI(QStringLiteral("FN_PKGID"));
}

void TDBMaintBM::RestoreFromFullPackage(const QString& AFullPkg, const QString& AIncrPkg, const QString& ADestFile) {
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
  // The record, older than the temporary files, lets the next start remove them, or
  // finish the renames, when the process dies in between.
  tlPkgJournal::TPkgRecord record({dest, destExt});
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
  tlDBPacker::SyncFileSystemOf(tempDB);

  // The body folder goes first: without its database nothing sees it, while a database
  // without its folder would open with its bodies missing. With an update to apply, the
  // placed docbase is this call's own until the update is in, and goes when it fails;
  // without one, the renames are finished by the next start.
  QList<QPair<QString, QString>> moves;
  if (hasExt) moves.append({tempExt, destExt});
  moves.append({tempDB, dest});
  if (AIncrPkg.isEmpty())
    record.Commit(moves);
  else
    record.Own({dest});
  if (hasExt && !tlDBPacker::RenameNoReplace(tempExt, destExt))
    throw EVerifyException(Format(qvMls::UIText(STR_RestoreDestExists), {destExt}));
  // A folder placed by this call goes again when its database cannot follow.
  bool placed = false;
  try {
    placed = tlDBPacker::RenameNoReplace(tempDB, dest);
  } catch (...) {
    if (hasExt) QDir(destExt).removeRecursively();
    throw;
  }
  if (!placed) {
    if (hasExt) QDir(destExt).removeRecursively();
    throw EVerifyException(Format(qvMls::UIText(STR_RestoreDestExists), {dest}));
  }
  // An orphaned log of an earlier file of the name would be replayed onto the new one;
  // removed only once the name is ours, so a file that appeared meanwhile keeps its log.
  RemoveLogFiles(dest);
  tlDBPacker::SyncPath(QFileInfo(dest).absolutePath());

  // The update: the database and folder are this call's own, and go when it fails.
  if (!AIncrPkg.isEmpty()) {
    try {
      TSqlDatabase db(dest, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
      Step();
      ApplyIncrPackage(db, AIncrPkg);
    } catch (...) {
      DeleteDocBase(dest);
      throw;
    }
  }
}

// ---------------------------------------------------------------------------
// Incremental packages

namespace {

// The change-tracked tables an incremental package carries, always in this order.
const QStringList& TrackedTables() {
  static const QStringList t{QStringLiteral("TB_BLOB"),    QStringLiteral("TB_DBSMRY"),
                             QStringLiteral("TB_GARBAGE"), QStringLiteral("TB_KENNODE"),
                             QStringLiteral("TB_SYSCONF"), QStringLiteral("TB_UFCFG")};
  return t;
}

const QString kToDel = QStringLiteral("TB_TODEL");
const QString kZorvikSeq = QStringLiteral("zorvik_sequence");

// While a file that may come from someone else is attached, the connection trusts no
// schema (views and triggers call no function with side effects) and refuses writes
// into the schema's internals; its own settings come back afterwards.
class TForeignAttachMode {
 public:
  explicit TForeignAttachMode(TSqlDatabase& ADb) : FDb(ADb.Handle()) {
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &FTrusted);
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_DEFENSIVE, -1, &FDefensive);
    int applied = -1;
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied);
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied);
  }
  ~TForeignAttachMode() {
    int applied = -1;
    if (FTrusted >= 0) sqlite3_db_config(FDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, FTrusted, &applied);
    if (FDefensive >= 0) sqlite3_db_config(FDb, SQLITE_DBCONFIG_DEFENSIVE, FDefensive, &applied);
  }
  TForeignAttachMode(const TForeignAttachMode&) = delete;
  TForeignAttachMode& operator=(const TForeignAttachMode&) = delete;

 private:
  sqlite3* FDb;
  int FTrusted = -1;
  int FDefensive = -1;
};

bool IsAttached(TSqlDatabase& ADb, const QString& AAlias) {
  return ADb.Exists(QStringLiteral("select 1 from pragma_database_list where name=?"), {}, {AAlias}) > 0;
}

// Detaches without raising (cleanup after a failure).
void DetachQuietly(TSqlDatabase& ADb, const QString& AAlias) {
  try {
    if (ADb.IsOpen() && IsAttached(ADb, AAlias)) ADb.DetachDatabase(AAlias);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TDBMaintBM: detach %s"), {AAlias});
  }
}

QStringList ColumnsOf(TSqlDatabase& ADb, const QString& ATable) {
  QStringList cols;
  ADb.QueryList(QStringLiteral("select name from pragma_table_info(?) order by cid"), {}, cols, 0, nullptr, -1, false,
                {ATable});
  return cols;
}

[[noreturn]] void RaisePkgMismatch() { throw EVerifyException(qvMls::UIText(STR_PatchNotMatchPackage)); }

std::int64_t SeqOf(TSqlDatabase& ADb, const QString& ASchema, const QString& ATable) {
  return ADb
      .QueryValue(QStringLiteral("select seq from %s.sqlite_sequence where name=?"), {qvSQLite3::QuoteIdent(ASchema)},
                  true, {ATable})
      .AsInt64();
}

// A file or folder name of the extended storage: "{GUID}.zxf" of a well-formed GUID.
QString ExtFileName(const QString& AGuid) { return AGuid + QStringLiteral(".zxf"); }

}  // namespace

std::int64_t TDBMaintBM::_CIP_PrepBaseDB(TSqlDatabase& ASrcDB, const QString& ABasePkg, TTLFileType APackType,
                                         TqvGuard& AGuard) {
  qvExc::VerifyFileExists(ABasePkg);
  // Only the database of the full package is needed.
  const QString baseFile = TCU::GetTempFile({}, &AGuard);
  AGuard.GuardFinally([] {}, [baseFile] { RemoveLogFiles(baseFile); });
  {
    TtlDBUnpacker unpacker(ABasePkg);
    unpacker.UnpackMainDB(baseFile, QString());
  }
  qvExc::VerifyFileExists(baseFile);
  ASrcDB.AttachDatabase(baseFile, QStringLiteral("base"));
  const TVariant diff = ASrcDB.QueryValue(
      QStringLiteral(" select ms.FC_VALUE-bs.FC_VALUE  from main.TB_SYSCONF ms inner join base.TB_SYSCONF bs "
                     "using(FC_NAME)  where ms.FC_NAME='SYS.DBSV' "));
  if (diff.IsNull() || diff.IsEmpty() || diff.AsInt64() != 0) {
    DetachQuietly(ASrcDB, QStringLiteral("base"));
    qvExc::Verify(false, qvMls::UIText(STR_SchemaDiffersFromBase), {TTLFileTypeHelper::Caption(APackType)});
  }
  return SeqOf(ASrcDB, QStringLiteral("base"), QStringLiteral("TB_ALTVER"));
}

QStringList TDBMaintBM::_CIP_PrepDestDB(TSqlDatabase& ASrcDB, const QString& ADestDB, std::int64_t ABaseAV) {
  TVariant toDelSql;
  gsvc.ComResDB()->GetConfigValue(QStringLiteral("SYS.TB_TODEL"), TVariant(), toDelSql, true);
  QFile::remove(ADestDB);
  RemoveLogFiles(ADestDB);
  QStringList tables;
  TSqlDatabase dest(ADestDB, qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  dest.TransactionBegin();
  try {
    dest.ExecScript(toDelSql.AsString());
    for (const QString& t : TrackedTables()) {
      if (t != QLatin1String("TB_SYSCONF") &&
          ASrcDB.Exists(QStringLiteral("select 1 from main.%s where FN_ALTVER>%d"), {t, ABaseAV}) == 0)
        continue;
      // The table as the source declares it: no index, no trigger.
      const QString sql = ASrcDB
                              .QueryValue(QStringLiteral("select sql from main.sqlite_master where type='table' "
                                                         "and name=?"),
                                          {}, true, {t})
                              .AsString();
      dest.ExecScript(sql);
      tables << t;
    }
    dest.SetUserVersion(ASrcDB.UserVersion());
    dest.Commit();
  } catch (...) {
    dest.RollBack();
    throw;
  }
  return tables;
}

void TDBMaintBM::_CIP_AddShadowRecord(TSqlDatabase& ASrcDB, const QString& ATable) {
  // Every row id handed out since the full package and no longer in use: a receiver
  // may hold such a row from an earlier incremental package.
  const std::int64_t from = SeqOf(ASrcDB, QStringLiteral("base"), ATable) + 1;
  const std::int64_t to = SeqOf(ASrcDB, QStringLiteral("main"), ATable);
  if (to < from) return;
  ASrcDB.Execute2(QStringLiteral("insert into dest.TB_TODEL (FC_TABNAME, FN_ROWID) "
                                 "with recursive s(r) as (select ?1 union all select r+1 from s where r<?2) "
                                 "select ?3, r from s where not r in (select ROWID from main.%s)"),
                  {ATable}, {from, to, ATable});
}

QString TDBMaintBM::_CIP_GetPackageChain(const QString& ADbGuid, TTLFileType APackType, std::int64_t ABaseAV) {
  QStringList guids;
  gsvc.MainDB()->QueryList(
      tlUtilBM::SqlRepoF(QStringLiteral("PKG_CHAIN"),
                         {int(TTLFileTypeHelper::PeerFile(APackType)), ABaseAV, int(APackType), ABaseAV}),
      {}, guids, QStringLiteral("FG_PKGGUID"), nullptr, -1, false, {ADbGuid});
  return guids.join(u',');
}

void TDBMaintBM::CreateIncrPackage(const TPackParamFormRec& APackParam) {
  const TTLFileType kind = APackParam.PackType;
  qvExc::Verify(kind == kfKDiffPkg, QStringLiteral("TDBMaintBM.CreateIncrPackage: invalid package kind %d"),
                {int(kind)});
  const QString curDBF = QFileInfo(APackParam.CurDBF).absoluteFilePath();
  const QString destFile = QFileInfo(APackParam.FullDestName()).absoluteFilePath();
  qvExc::VerifyFileExists(curDBF);
  // A package never replaces a file (checked again when it is renamed into place).
  if (PathTaken(destFile)) throw EVerifyException(Format(qvMls::UIText(STR_PkgFileExists), {destFile}));

  tlPkgJournal::TPkgRecord record({destFile});  // the package's temporary name, for the next start
  TqvGuard guard;  // the temporary files, released last
  // The source: the open module's connection, or one of our own.
  std::unique_ptr<TSqlDatabase> ownSrc;
  TSqlDatabase* src = nullptr;
  TDocbaseBM* bm = nullptr;
  if (gNotebaseBM && gNotebaseBM->FindDocbase(curDBF, bm) && bm && bm->Docbase()) {
    src = bm->Docbase();
  } else {
    ownSrc = std::make_unique<TSqlDatabase>(curDBF, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    src = ownSrc.get();
  }
  TForeignAttachMode foreignMode(*src);
  TqvGuard attachGuard;
  attachGuard.GuardFinally([] {}, [src] {
    if (src->IsOpen() && src->TransactionActive()) src->RollBack();
    DetachQuietly(*src, QStringLiteral("dest"));
    DetachQuietly(*src, QStringLiteral("base"));
  });

  // The base: the database of the full package.
  const std::int64_t baseAV = _CIP_PrepBaseDB(*src, APackParam.BasePkg, kind, guard);
  const int baseVer =
      int(src->QueryValue(QStringLiteral("select FN_VERSION from base.TB_DBSMRY where FN_DBSID=1")).AsInt64());

  // The destination database: the package's database, built empty.
  const QString destDB = TCU::GetTempFile({}, &guard);
  guard.GuardFinally([] {}, [destDB] { RemoveLogFiles(destDB); });
  const QStringList tables = _CIP_PrepDestDB(*src, destDB, baseAV);
  src->AttachDatabase(destDB, QStringLiteral("dest"));
  Step();

  // What the receiver deletes, then the rows it copies.
  src->TransactionBegin();
  try {
    for (const QString& t : TrackedTables()) {
      src->Execute2(QStringLiteral("insert into dest.TB_TODEL (FC_TABNAME, FN_ROWID, FN_OLDAV) "
                                   "select ?, b.ROWID, b.FN_ALTVER from base.%s b "
                                   "where not b.ROWID in (select ROWID from main.%s)"),
                    {t, t}, {t});
      _CIP_AddShadowRecord(*src, t);
    }
    Step();
    for (const QString& t : tables)
      src->Execute2(QStringLiteral("insert into dest.%s  select * from main.%s where FN_ALTVER>%d "), {t, t, baseAV});
    Step();
    src->Execute2(QStringLiteral("insert into dest.TB_SYSCONF select * from main.TB_SYSCONF where FC_NAME in "
                                 "('SYS.Enc') and not FN_CFGITMID in (select FN_CFGITMID from dest.TB_SYSCONF)"));
    src->Execute2(QStringLiteral("CREATE TABLE dest.zorvik_sequence(name,seq)"));
    src->Execute2(QStringLiteral("insert into dest.zorvik_sequence select * from main.sqlite_sequence"));
    src->Commit();
  } catch (...) {
    if (src->TransactionActive()) src->RollBack();
    throw;
  }
  src->DetachDatabase(QStringLiteral("dest"));
  src->DetachDatabase(QStringLiteral("base"));
  Step();

  // The package properties.
  const QString dbGuid = src->DbGuidStr();
  const QString pkgGuid = qvTypes::ToString(qvTypes::NewGuid());
  TMemIniFileEx props;
  props.SetEncoding(TIniEncoding::ieUTF8);
  props.WriteString(kGeneral, QStringLiteral("FC_NAME"), src->DbName(false));
  props.WriteString(kGeneral, QStringLiteral("FG_DBGUID"), dbGuid);
  props.WriteInteger(kGeneral, QStringLiteral("FN_DBTYPE"), int(kind));
  props.WriteString(kGeneral, QStringLiteral("PackageGuid"), pkgGuid);
  props.WriteString(kGeneral, QStringLiteral("BasePkgIDs"), _CIP_GetPackageChain(dbGuid, kind, baseAV));

  // The package hands out its bodies under a key of its own, also when it holds none.
  {
    TSqlDatabase dest(destDB, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    qvBlobRW::MaskPackMode(dest, -1);
  }
  Step();

  // The pack log, then the package itself.
  const std::int64_t pkgId = _WritePackLog(*src, pkgGuid, kind, src->GetAltVer(0), destFile, baseAV, baseVer);
  try {
    for (TSQLRower r : gsvc.MainDB()->GetRowSet(
             QStringLiteral("select FN_FROMAV, FN_TOAV, FN_FROMVER, FN_TOVER from TB_PACKLOG where FN_PKGID=?"), {},
             {pkgId})) {
      for (int i = 0; i < 4; ++i)
        props.WriteInt64(kGeneral, r.Request().ColumnName(i), r.FVI(i));
    }
    TqvGuard packGuard;
    TtlDBPacker* packer = nullptr;
    (new TtlDBPacker(destFile, 0x6400000))->GuardBy(packGuard, packer);
    packer->PackMainDB(destDB, QString());
    Step();
    QStringList guids;
    src->QueryList(QStringLiteral("select FG_BLOBGID from TB_BLOB  where FN_SAVEMODE=%d and FN_ALTVER>%d"),
                   {int(smExtended), baseAV}, guids, 0);
    for (const QString& g : guids) {
      if (!tlDBPacker::IsExtStgEntryName(ExtFileName(g))) {
        logger().Warning(QStringLiteral("TDBMaintBM.CreateIncrPackage: a blob with the malformed GUID \"%s\" is "
                                        "not packed"),
                         {g});
        continue;
      }
      packer->PackExtStgFile(qvBlobRW::ExtStgFile(*src, g, false));
    }
    packer->PackDBPropFile(props);
  } catch (...) {
    try {
      gsvc.MainDB()->SmpDel(QStringLiteral("TB_PACKLOG"), {pkgId}, QStringLiteral("FN_PKGID"));
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TDBMaintBM.CreateIncrPackage: pack log row %d"),
                   {pkgId});
    }
    throw;
  }
}

void TDBMaintBM::_AIP_AdjustPackMode(TSqlDatabase& ABaseDB, const QString& AIncrDB) {
  TSqlDatabase incr;
  try {
    incr.Open(AIncrDB, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    incr.QueryValue(QStringLiteral("select count(*) from sqlite_master"));
  } catch (const ESqlite3Exception&) {
    RaisePkgMismatch();
  }
  // The schema holds exactly what a package of ours holds, each table with the
  // receiver's columns in the receiver's order: the copies take "select *".
  QSet<QString> allowed(TrackedTables().cbegin(), TrackedTables().cend());
  allowed << kToDel << kZorvikSeq << QStringLiteral("sqlite_sequence");
  QSet<QString> present;
  for (TSQLRower r : incr.GetRowSet(QStringLiteral("select type, name from sqlite_master"))) {
    const QString type = r.FVS(0), name = r.FVS(1);
    if (type == QLatin1String("index") && name.startsWith(QLatin1String("sqlite_autoindex_"))) continue;
    if (type != QLatin1String("table") || !allowed.contains(name)) RaisePkgMismatch();
    present << name;
  }
  if (!present.contains(kToDel) || !present.contains(kZorvikSeq) || !present.contains(QStringLiteral("TB_SYSCONF")))
    RaisePkgMismatch();
  for (const QString& t : TrackedTables())
    if (present.contains(t) && ColumnsOf(incr, t) != ColumnsOf(ABaseDB, t)) RaisePkgMismatch();
  static const QStringList toDelCols{QStringLiteral("FN_TDID"),  QStringLiteral("FC_TABNAME"),
                                     QStringLiteral("FN_ROWID"), QStringLiteral("FN_OLDAV"),
                                     QStringLiteral("FN_NEWAV"), QStringLiteral("FN_TAG")};
  if (ColumnsOf(incr, kToDel) != toDelCols ||
      ColumnsOf(incr, kZorvikSeq) != QStringList{QStringLiteral("name"), QStringLiteral("seq")})
    RaisePkgMismatch();
  const QString known = QStringLiteral("'") + TrackedTables().join(QStringLiteral("','")) + u'\'';
  if (incr.Exists(QStringLiteral("select 1 from TB_TODEL where FC_TABNAME is null or not FC_TABNAME in (%s)"),
                  {known}) > 0)
    RaisePkgMismatch();

  // The package's pack modes under the receiver's key.
  qvBlobRW::MaskPackMode(incr, ABaseDB.UserVersion());
}

QStringList TDBMaintBM::_AIP_DeleteGarbage(TSqlDatabase& ABaseDB, const QStringList& AIncrTables) {
  const bool hasBlob = AIncrTables.contains(QStringLiteral("TB_BLOB"));
  // The external files of the blobs that go or are replaced: deleted after the commit.
  QStringList files;
  {
    QString sql = QStringLiteral(
        "select FG_BLOBGID from main.TB_BLOB b where b.FN_SAVEMODE=2 and (b.FN_BLOBID in "
        "(select FN_ROWID from incr.TB_TODEL where FC_TABNAME='TB_BLOB')");
    if (hasBlob)
      sql += QStringLiteral(" or exists (select 1 from incr.TB_BLOB i where i.FN_BLOBID=b.FN_BLOBID and "
                            "b.FN_ALTVER < i.FN_ALTVER)");
    sql += u')';
    QStringList guids;
    ABaseDB.QueryList(sql, {}, guids, 0);
    for (const QString& g : guids)
      if (tlDBPacker::IsExtStgEntryName(ExtFileName(g))) files << ExtFileName(g);
  }
  Step();

  for (const QString& t : TrackedTables()) {
    const bool listed =
        ABaseDB.Exists(QStringLiteral("select 1 from incr.TB_TODEL where FC_TABNAME=?"), {}, {t}) > 0;
    const bool held = AIncrTables.contains(t);
    const QString olderSql = QStringLiteral(
        "select m.ROWID from main.%s m inner join incr.%s i on i.ROWID=m.ROWID where m.FN_ALTVER < i.FN_ALTVER");
    const bool older = held && ABaseDB.Exists(olderSql, {t, t}) > 0;
    if (!listed && !older) continue;
    // Without the delete trigger the deletions neither cascade nor record alterations;
    // the trigger's text is the receiver's own.
    QStringList trigNames, trigSqls;
    ABaseDB.QueryList(QStringLiteral("select name from main.sqlite_master where type='trigger' and tbl_name=? "
                                     "and substr(name,-4)='_DEL' order by name"),
                      {}, trigNames, 0, nullptr, -1, false, {t});
    ABaseDB.QueryList(QStringLiteral("select sql from main.sqlite_master where type='trigger' and tbl_name=? "
                                     "and substr(name,-4)='_DEL' order by name"),
                      {}, trigSqls, 0, nullptr, -1, false, {t});
    for (const QString& n : trigNames)
      ABaseDB.Execute2(QStringLiteral("drop trigger main.") + qvSQLite3::QuoteIdent(n));
    ABaseDB.Execute2(QStringLiteral("delete from main.%s where ROWID in (select FN_ROWID from incr.TB_TODEL where "
                                    "FC_TABNAME=?)"),
                     {t}, {t});
    if (held) ABaseDB.Execute2(QStringLiteral("delete from main.%s where ROWID in (") + olderSql + u')', {t, t, t});
    for (const QString& s : trigSqls) ABaseDB.ExecScript(s);
  }
  Step();
  return files;
}

QStringList TDBMaintBM::_AIP_CopyNewRec(TSqlDatabase& ABaseDB, const QStringList& AIncrTables,
                                        TtlDBUnpacker& AUnpacker, const QString& AStaging) {
  QStringList placed;
  if (AIncrTables.contains(QStringLiteral("TB_BLOB"))) {
    QStringList guids;
    ABaseDB.QueryList(QStringLiteral("select FG_BLOBGID from incr.TB_BLOB ik where ik.FN_SAVEMODE=2 and "
                                     "not ik.FN_BLOBID in (select FN_BLOBID from main.TB_BLOB)"),
                      {}, guids, 0);
    for (const QString& g : guids) {
      const QString name = ExtFileName(g);
      if (!tlDBPacker::IsExtStgEntryName(name)) RaisePkgMismatch();
      // Staged; moved in once the rows are committed.
      AUnpacker.UnpackExtStgFile(AStaging + u'/' + name);
      placed << name;
    }
    Step();
  }
  for (const QString& t : AIncrTables)
    ABaseDB.Execute2(
        QStringLiteral("insert into main.%s  select * from incr.%s ik  where not ik.ROWID in (select ROWID from main.%s) "),
        {t, t, t});
  Step();
  return placed;
}

void TDBMaintBM::ApplyIncrPackage(TSqlDatabase& ABaseDB, const QString& AIncrPkg) {
  // What an earlier apply left staged is finished (or dropped) by the package state it
  // belongs to, before this one moves that state on.
  tlPkgJournal::FinishApply(ABaseDB);
  TqvGuard guard;
  // A temporary file for the package's database, removed at the end.
  const QString incrDB = TCU::GetTempFile({}, &guard);
  guard.GuardFinally([] {}, [incrDB] { RemoveLogFiles(incrDB); });
  const int dbKind = ABaseDB.DbType();
  const std::int64_t altVer = ABaseDB.GetAltVer(0);
  // A docbase changed since its last package state takes no package.
  qvExc::Verify(ABaseDB.GetConfigValue(QStringLiteral("SYS.RelAltVer")) == QString::number(altVer),
                qvMls::UIText(STR_DocbaseModified));
  // The package must be an incremental one of this kenbase, built on its state.
  TtlDBUnpacker* unpacker = nullptr;
  (new TtlDBUnpacker(AIncrPkg))->GuardBy(guard, unpacker);
  const std::unique_ptr<TMemIniFileEx> props = unpacker->UnpackDBPropFile();
  qvExc::Verify(props->ReadInteger(kGeneral, QStringLiteral("FN_DBTYPE"), 0) == kfKDiffPkg,
                qvMls::UIText(STR_FileFormatUnknown), {AIncrPkg});
  const QString pkgGuid = props->ReadString(kGeneral, QStringLiteral("PackageGuid"));
  const int toAV = props->ReadInteger(kGeneral, QStringLiteral("FN_TOAV"), 0);
  TGuid g;
  qvExc::Verify(qvTypes::TryCreate(pkgGuid, g), qvMls::UIText(STR_FileFormatUnknown), {AIncrPkg});
  const QString relPkgId = ABaseDB.GetConfigValue(QStringLiteral("SYS.RelPkgID"));
  const QStringList chain = props->ReadString(kGeneral, QStringLiteral("BasePkgIDs")).split(u',', Qt::SkipEmptyParts);
  if (TTLFileTypeHelper::OriginalFile(kfKDiffPkg) != dbKind ||
      props->ReadString(kGeneral, QStringLiteral("FG_DBGUID")) != ABaseDB.DbGuidStr() || relPkgId.isEmpty() ||
      !chain.contains(relPkgId) || relPkgId.compare(pkgGuid, Qt::CaseInsensitive) == 0)
    RaisePkgMismatch();
  // The package's database, with its pack modes under the receiver's key.
  unpacker->UnpackMainDB(incrDB, QString());
  _AIP_AdjustPackMode(ABaseDB, incrDB);
  Step();

  // Attached to the receiver for the copies.
  qvExc::Verify(!ABaseDB.TransactionActive(), QStringLiteral("TDBMaintBM.ApplyIncrPackage: a transaction is open"));
  TForeignAttachMode foreignMode(ABaseDB);
  // The new files are staged inside the real body folder (a link resolved), so that
  // moving them in is a rename within one file system.
  const QString staging = tlPkgJournal::NewApplyStaging(qvBlobRW::ExtStgDir(ABaseDB, {}, false));
  TqvGuard attachGuard;
  attachGuard.GuardFinally([] {}, [&ABaseDB, staging] {
    if (ABaseDB.IsOpen() && ABaseDB.TransactionActive()) ABaseDB.RollBack();
    DetachQuietly(ABaseDB, QStringLiteral("incr"));
    // The rows decide: moved in when the package's state was committed, else dropped;
    // a folder that cannot be ended now is ended by the next connection.
    if (QFileInfo::exists(staging)) {
      try {
        if (ABaseDB.IsOpen()) tlPkgJournal::FinishApplyStaging(ABaseDB, staging);
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("TDBMaintBM.ApplyIncrPackage: %s stays"), {staging});
      }
    }
  });
  ABaseDB.AttachDatabase(incrDB, QStringLiteral("incr"));
  QStringList tables;
  for (const QString& t : TrackedTables())
    if (ABaseDB.Exists(QStringLiteral("select 1 from incr.sqlite_master where type='table' and name=?"), {}, {t}) > 0)
      tables << t;

  // The rows in one transaction. The files change with them: the new ones are staged
  // and a journal of the moves is written before the commit, so that the moves are
  // finished (by this call, or by the next connection after a crash) exactly when the
  // commit happened.
  ABaseDB.TransactionBegin();
  try {
    const QStringList oldFiles = _AIP_DeleteGarbage(ABaseDB, tables);
    const QStringList newFiles = _AIP_CopyNewRec(ABaseDB, tables, *unpacker, staging);
    ABaseDB.SetConfigValue(QStringLiteral("SYS.RelAltVer"), QString::number(toAV));
    ABaseDB.SetConfigValue(QStringLiteral("SYS.RelPkgID"), pkgGuid);
    ABaseDB.EmptyTable(QStringLiteral("sqlite_sequence"));
    ABaseDB.Execute2(QStringLiteral("insert into sqlite_sequence  select * from incr.zorvik_sequence"));
    // An updated blob keeps its GUID, so its new file replaces the old one: only the
    // files of the blobs that went are deleted.
    QStringList gone;
    for (const QString& name : oldFiles)
      if (!newFiles.contains(name)) gone << name;
    tlPkgJournal::WriteApplyJournal(staging, pkgGuid, gone);
    ABaseDB.Commit();
  } catch (...) {
    if (ABaseDB.TransactionActive()) ABaseDB.RollBack();
    throw;
  }
  Step();
  tlPkgJournal::FinishApplyStaging(ABaseDB, staging);
}

TTLFileType TDBMaintBM::AddIncrPkgs(QComboBox* AFullPkgSel, QComboBox* ADiffPkgSel) {
  ADiffPkgSel->clear();
  const QString text = AFullPkgSel->currentText().trimmed();
  if (text.isEmpty()) return kfUnknown;
  // The package's own record first: a renamed full package still finds the incremental
  // packages made on it.
  TtlDBUnpacker::TOrigin origin;
  if (!TtlDBUnpacker::ReadOrigin(text, origin))
    origin.Kind = TTLFileTypeHelper::ParseFileName(QFileInfo(text).fileName(), origin.BaseName, origin.Ver,
                                                   origin.BaseVer);
  const TTLFileType kind = origin.Kind;
  const QString& base = origin.BaseName;
  const int ver = origin.Ver;
  if (kind == kfUnknown) return kind;
  bool tagged = false;
  for (const QString& tag : AFullPkgSel->property("FileFlags").toString().split(u';', Qt::SkipEmptyParts))
    tagged = tagged || tag.trimmed().compare(TTLFileTypeHelper::Tag(kind), Qt::CaseInsensitive) == 0;
  if (tagged && !base.isEmpty() && ver > 0) {
    const QDir folder(QFileInfo(text).absolutePath());
    for (const QString& f : folder.entryList({TTLFileTypeHelper::DiffPkgPatt(kind, base, ver)}, QDir::Files,
                                             QDir::Name))
      ADiffPkgSel->addItem(folder.filePath(f));
    ADiffPkgSel->setProperty("FileFlags", TTLFileTypeHelper::Tag(TTLFileTypeHelper::PeerFile(kind)));
  }
  return kind;
}
