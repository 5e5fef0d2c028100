#include "tlUpGraderBM.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvThread.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlPkgJournal.h"
#include "ui/qvProgDlg.h"

namespace {

// The upgrade SQL, loaded once at first use and only read afterwards (any thread).
const TMStrHolder& UpgradeSql() {
  static const TMStrHolder holder = [] {
    TMStrHolder h;
    h.LoadFromRes(QString::fromLatin1(TUpGraderBM::UpgradeSqlResName));
    return h;
  }();
  return holder;
}

TUpGraderBM::TRenameHook& RenameHook() {
  static TUpGraderBM::TRenameHook hook;
  return hook;
}

bool RenamePath(const QString& AFrom, const QString& ATo) {
  if (const TUpGraderBM::TRenameHook& hook = RenameHook()) return hook(AFrom, ATo);
  return std::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()) == 0;
}

QDate VersionDate(int AVersion) { return QDate(AVersion / 10000, AVersion / 100 % 100, AVersion % 100); }

// A setting read as a version: 0 when absent or blank; any other text that is not an
// integer makes the file unreadable.
int ReadVersion(TSqlDatabase& ADb, const QString& AName) {
  const QString v = ADb.GetConfigValue(AName).trimmed();
  if (v.isEmpty()) return 0;
  std::int64_t n = 0;
  qvExc::Verify(qvSysUtils::TryStrToInt64(v, n) && n >= INT32_MIN && n <= INT32_MAX,
                QStringLiteral("Invalid schema version: %s"), {v});
  return static_cast<int>(n);
}

[[noreturn]] void RaiseMissing(const QString& APath) {
  throw EVerifyException(Format(qvMls::UIText(STR_FileNotExists), {APath}));
}

}  // namespace

bool IsErrorState(TSchemaCheckResult AResult) { return AResult >= scrInvalidFile && AResult <= scrUpgrdFail; }

const TUpGraderBM::TStep TUpGraderBM::kSteps[] = {
    {"N20210909_20220202", &TUpGraderBM::N20210909_20220202},
    {"K20210909_20220202", &TUpGraderBM::K20210909_20220202},
};

TUpGraderBM::TUpGraderBM(QObject* AOwner, void* P2, void* P3)
    : TQuorvModule(AOwner, P2, P3), mshSqlRepo(UpgradeSql()) {}

TUpGraderBM::~TUpGraderBM() {
  try {
    _CloseDocBase();
  } catch (...) {
    logger().Exc(std::current_exception());
  }
}

TUpGraderBM::TRenameHook TUpGraderBM::SetRenameHook(TRenameHook AHook) {
  return std::exchange(RenameHook(), std::move(AHook));
}

// ------------------------------------------------------------------ class operations

TSchemaCheckResult TUpGraderBM::CheckDBSchema(const QString& ADBFile, TTLFileTypeSet AsWhat,
                                              TUpgradeMode AUpgradeMode, QString& AText) {
  TSchemaCheckResult result;
  QString accessError;
  {
    TUpGraderBM module;
    module.FUpgradeMode = AUpgradeMode;
    result = module._CheckDBSchema(ADBFile, AsWhat);
    accessError = module.FAccessError;
  }
  if (result == scrInvalidFile && !accessError.isEmpty()) {
    // Not a damaged file: say what kept it from being used. A check that was to write
    // (an upgrade opens the file for writing) names read-only files and folders.
    const bool readOnly = AUpgradeMode != umNoUpgrade && !qvSqlite3Api::CanWriteBeside(ADBFile);
    const int id = readOnly ? STR_DocbaseNotWritable : STR_DocbaseCannotOpen;
    AText = Format(qvMls::UIText(id), {ADBFile, accessError});
  } else {
    AText = SchemaCheckRstMsg(result, ADBFile);
  }
  return result;
}

TSchemaCheckResult TUpGraderBM::CheckDBSchema(const QString& ADBFile, TTLFileTypeSet AsWhat, bool ToRaiseExc,
                                              TUpgradeMode AUpgradeMode) {
  QString text;
  const TSchemaCheckResult result = CheckDBSchema(ADBFile, AsWhat, AUpgradeMode, text);
  if (ToRaiseExc && IsErrorState(result)) throw EqvException(text);
  return result;
}

TSchemaCheckResult TUpGraderBM::CheckDBSchema2(const QString& ADBFile, TTLFileTypeSet AsWhat,
                                               TUpgradeMode AUpgradeMode) {
  QString text;
  const TSchemaCheckResult result = CheckDBSchema(ADBFile, AsWhat, AUpgradeMode, text);
  // Said as every user operation's outcome is.
  if (IsErrorState(result))
    qvExc::ShowFailed(text);
  else if (result == scrUpgrdPartSucc)
    qvExc::PromptCheckLog(qvMls::UIText(STR_OperationEnded), text, false);
  else
    qvExc::ShowSucceeded(QStringLiteral("%s"), {text});
  return result;
}

QString TUpGraderBM::SchemaCheckRstMsg(TSchemaCheckResult ACheckResult, const QString& ADBFile) {
  int id = 0;
  switch (ACheckResult) {
    case scrNoError:
      id = STR_SchemaMatches;
      break;
    case scrInvalidFile:
      id = STR_FileFormatUnknown;
      break;
    case scrLowVer:
      id = STR_NeedsUpgrade;
      break;
    case scrHighVer:
      id = STR_NeedNewerProgram;
      break;
    case scrUpgrdFail:
      id = STR_UpgradeFailed;
      break;
    case scrUpgrdPartSucc:
      id = STR_UpgradePartial;
      break;
    case scrUpgrdSuccess:
      id = STR_UpgradeSuccess;
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("SchemaCheckRstMsg"));
  }
  return Format(qvMls::UIText(id), {ADBFile});
}

bool TUpGraderBM::HasStep(const QString& AName) {
  for (const TStep& s : kSteps)
    if (AName == QLatin1String(s.Name)) return true;
  return false;
}

int TUpGraderBM::WalkSteps(QChar ALetter, int AFrom, int ATo,
                           const std::function<bool(const QString&)>& ARunStep,
                           const std::function<void()>& AOnCandidate) {
  QDate from = VersionDate(AFrom);
  const QDate to = VersionDate(ATo);
  qvExc::Verify(from.isValid() && to.isValid(), qvMls::UIText(STR_NoUpgradeMethod),
                {QString::number(AFrom), QString::number(ATo)});
  const QString fmt = QStringLiteral("yyyyMMdd");
  QString name;
  int count = 0;
  for (QDate cand = from.addDays(1); cand <= to; cand = cand.addDays(1)) {
    name = ALetter + from.toString(fmt) + u'_' + cand.toString(fmt);
    if (ARunStep(name)) {
      name.clear();
      from = cand;
    }
    ++count;
    if (AOnCandidate) AOnCandidate();
  }
  // The chain must end exactly at the target: the last candidate is the target itself.
  qvExc::Verify(name.isEmpty(), qvMls::UIText(STR_NoUpgradeMethod), {name.mid(1, 8), name.mid(10, 8)});
  return count;
}

// ------------------------------------------------------------------ the check

void TUpGraderBM::_StepProgress() const {
  if (qvThread::IsMainThread()) TqvProgressDialog::StepProgress();
}

void TUpGraderBM::_CloseDocBase() {
  std::unique_ptr<TSqlDatabase> db = std::move(FDocBase);
  if (db) db->Close();
}

TSchemaCheckResult TUpGraderBM::_CheckDBSchema(const QString& ADBFile, TTLFileTypeSet AsWhat) {
  TSchemaCheckResult result = scrInvalidFile;
  if (!QFileInfo(ADBFile).isFile()) return result;
  FDBFile = QFileInfo(ADBFile).absoluteFilePath();
  try {
    // Only looked at when nothing is to be written: no side files, and read-only media
    // check fine.
    FDocBase = std::make_unique<TSqlDatabase>(
        FDBFile, FUpgradeMode == umNoUpgrade ? qvSqlite3Api::LookFlags(FDBFile) : qvSqlite3Api::FLAGS_RW,
        TDbOrigin::dboForeign);
    FDocbaseType = TDBMaintBM::GetDbType(*FDocBase);
    if (FDocbaseType != kfUnknown) {
      FCurSchemaVer = ReadVersion(*FDocBase, QStringLiteral("SYS.DBSV"));
      if (FCurSchemaVer == 0) FCurSchemaVer = ReadVersion(*FDocBase, QStringLiteral("SV.KBT"));
      if (FCurSchemaVer == 0) FDocbaseType = kfUnknown;
    }
  } catch (const ESqlite3Exception& e) {
    // A background worker checks files too, so this is a result, not an exception.
    logger().Exc(std::current_exception(), QStringLiteral("Schema check of %s"), {ADBFile});
    if (qvSqlite3Api::IsFileAccessError(e.ErrorCode)) FAccessError = qvSqlite3Api::ErrorText(e.ErrorCode);
    return scrInvalidFile;
  } catch (const Exception&) {
    // Damaged or not a database at all.
    logger().Exc(std::current_exception(), QStringLiteral("Schema check of %s"), {ADBFile});
    return scrInvalidFile;
  }
  if (FDocbaseType == kfUnknown || (!AsWhat.IsEmpty() && !AsWhat.Contains(FDocbaseType)))
    return scrInvalidFile;

  const int expected = TTLFileTypeHelper::MatchingDBSV(FDocbaseType);
  result = FCurSchemaVer == expected ? scrNoError : FCurSchemaVer < expected ? scrLowVer : scrHighVer;
  _StepProgress();

  if ((FDocbaseType == kfNoteBase || FDocbaseType == kfKenBase) && result == scrLowVer &&
      FUpgradeMode != umNoUpgrade) {
    switch (_UpgradeDocbase()) {
      case 0:
        result = scrUpgrdFail;
        break;
      case 1:
        result = scrUpgrdPartSucc;
        break;
      case 2:
        result = scrUpgrdSuccess;
        break;
      default:
        qvExc::RaiseUnhandled(QStringLiteral("_CheckDBSchema"));
    }
  }
  return result;
}

// ------------------------------------------------------------------ the upgrade

int TUpGraderBM::_UpgradeDocbase() {
  logger().Info(QStringLiteral("upgrading: %s"), {FDBFile});
  const bool safe = FUpgradeMode == umSafeUpgrade;
  // A safe upgrade works under a record: it names the copy, whose work files a process
  // that dies leaves for the next start to remove, and the swap is recorded before its
  // first rename, so that the next start finishes it instead of finding F gone.
  std::unique_ptr<tlPkgJournal::TPkgRecord> record;
  try {
    if (safe) {
      _CloseDocBase();
      _DelOldMidFile();
      record = std::make_unique<tlPkgJournal::TPkgRecord>(QStringList{FDBFile + QStringLiteral(".tmp")});
      QString copy;
      TDBMaintBM::CopyDocBase(FDBFile, QFileInfo(FDBFile).absolutePath(), copy, QStringLiteral(".tmp"));
      FDocBase = std::make_unique<TSqlDatabase>(copy, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
      _StepProgress();
    }
    _DoUpgrade(FCurSchemaVer, TTLFileTypeHelper::MatchingDBSV(FDocbaseType));
    int failed = 0;
    if (FDocbaseType == kfNoteBase) {
      try {
        failed = _UpgradeRegKenbas();
      } catch (const Exception&) {
        logger().Exc(std::current_exception(), QStringLiteral("_UpgradeRegKenbas"), {});
        failed = 1;
      }
    }
    _CloseDocBase();
    if (safe) _SwapIn(*record);
    _StepProgress();
    return failed > 0 ? 1 : 2;
  } catch (const Exception&) {
    logger().Exc(std::current_exception(), QStringLiteral("Upgrade of %s"), {FDBFile});
    try {
      _CloseDocBase();
    } catch (const Exception&) {
      logger().Exc(std::current_exception());
    }
    if (safe) _TryToRecover();
    return 0;
  }
}

void TUpGraderBM::_DoUpgrade(int AFromVer, int AToVer) {
  const QChar letter = FDocbaseType == kfNoteBase ? u'N' : u'K';
  // The walk leaves the file's own version only through a step that starts there. A
  // version no step starts from (made up, or older than any step) can never reach the
  // target: say so at once, as the walk would, instead of trying every day since the
  // date a received file claims.
  const QDate from = VersionDate(AFromVer);
  const QDate to = VersionDate(AToVer);
  if (from.isValid() && to.isValid() && from < to) {
    const QString fmt = QStringLiteral("yyyyMMdd");
    const QString start = letter + from.toString(fmt) + u'_';
    bool leaves = false;
    for (const TStep& s : kSteps) leaves = leaves || QString::fromLatin1(s.Name).startsWith(start);
    qvExc::Verify(leaves, qvMls::UIText(STR_NoUpgradeMethod), {from.toString(fmt), to.toString(fmt)});
  }
  WalkSteps(
      letter, AFromVer, AToVer,
      [this](const QString& AName) {
        const TStep* step = nullptr;
        for (const TStep& s : kSteps)
          if (AName == QLatin1String(s.Name)) step = &s;
        if (step == nullptr) return false;
        const bool wasActive = FDocBase->SafeStartTx(false);
        try {
          (this->*step->Proc)();
          FDocBase->SafeCommitTx(wasActive);
        } catch (const Exception&) {
          logger().Exc(std::current_exception(), QStringLiteral("Upgrade method failed: %s"), {AName});
          FDocBase->SafeRollbackTx(wasActive);
          throw;
        }
        logger().Info(QStringLiteral("%s successfully!"), {AName});
        return true;
      },
      [this] { _StepProgress(); });
}

int TUpGraderBM::_UpgradeRegKenbas() {
  logger().Info(QStringLiteral("Upgrade registered Kenbase begin..."));
  std::vector<QString> files;
  {
    TSqlRequest req;
    FDocBase->Prepare(req, QStringLiteral("select FC_NAME, FC_DBFILE from TB_DBSMRY where FN_DBTYPE = 4"));
    while (req.Step2(true)) files.push_back(FDocBase->SwitchDbFile(req.ColumnText(1), 1));
  }
  int failed = 0;
  for (const QString& file : files) {
    if (!QFileInfo(file).isFile()) {
      logger().Warning(qvMls::UIText(STR_FileNotExists), {file});
      ++failed;
      continue;
    }
    try {
      if (IsErrorState(CheckDBSchema(file, {kfKenBase}, false, FUpgradeMode))) ++failed;
    } catch (const Exception&) {
      logger().Exc(std::current_exception(), QStringLiteral("Upgrade Kenbase failed, Kenbase file: %s"),
                   {file});
      ++failed;
    }
  }
  logger().Info(QStringLiteral("Upgrade registered Kenbase finished"));
  return failed;
}

void TUpGraderBM::_ExecScript(const QString& AName) {
  // Lines joined with LF, as in the schema source, so that the definitions stored in
  // sqlite_master equal those of a new docbase.
  FDocBase->ExecScript(mshSqlRepo.Lines(AName).join(u'\n'));
}

void TUpGraderBM::_SetSchemaVer(int AVersion) {
  FDocBase->SetConfigValue(QStringLiteral("SYS.DBSV"), QString::number(AVersion));
}

// ------------------------------------------------------------------ the steps

void TUpGraderBM::N20210909_20220202() {
  _ExecScript(QStringLiteral("V1020.TB_KENNODE"));
  _ExecScript(QStringLiteral("V1020.VW_DATABASE"));
  _ExecScript(QStringLiteral("V1020.LINESEP"));
  _ExecScript(QStringLiteral("V1020.KENLABEL_RECREATE_TRI"));
  upgrade_comment_data();
  _SetSchemaVer(20220202);
}

void TUpGraderBM::K20210909_20220202() {
  _ExecScript(QStringLiteral("V1020.TB_KENNODE"));
  _SetSchemaVer(20220202);
}

void TUpGraderBM::upgrade_comment_data() {
  // Label lists are ";id;id;": empty places left by earlier label deletions go.
  std::vector<std::pair<std::int64_t, QString>> rows;
  {
    TSqlRequest req;
    FDocBase->Prepare(
        req, QStringLiteral("select FN_CMNTID, FC_LABEL from TB_COMMENT where instr(FC_LABEL, ';;') > 0"));
    while (req.Step2(true)) rows.emplace_back(req.ColumnInt(0), req.ColumnText(1));
  }
  for (auto& [id, labels] : rows) {
    while (labels.contains(QStringLiteral(";;"))) labels.replace(QStringLiteral(";;"), QStringLiteral(";"));
    FDocBase->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL = ? where FN_CMNTID = ?"), {},
                       {labels, id});
  }
}

// ------------------------------------------------------------------ side files

void TUpGraderBM::_DelOldMidFile() const {
  const QString ext = TDBMaintBM::ExtStgFolderOf(FDBFile);
  for (const QString& f : {FDBFile + QStringLiteral(".bak"), FDBFile + QStringLiteral(".tmp")}) {
    TCU::DelFileOrFolder(f, false, false);
    // Log files of an old copy would be replayed onto the next file of that name.
    TDBMaintBM::RemoveLogFiles(f);
  }
  TCU::DelFileOrFolder(ext + QStringLiteral(".bak"), false, false);
  TCU::DelFileOrFolder(ext + QStringLiteral(".tmp"), false, false);
}

void TUpGraderBM::_VerifyNotInUse() const {
  // Every connection to F and F.tmp is closed: a log file left beside either means
  // someone else still has it open, and renaming would part the file from its log.
  for (const QString& f : {FDBFile, FDBFile + QStringLiteral(".tmp")}) {
    if (QFileInfo::exists(f + QStringLiteral("-wal")))
      throw EVerifyException(Format(qvMls::UIText(STR_DocbaseInUse), {f}));
    QFile::remove(f + QStringLiteral("-shm"));
  }
}

void TUpGraderBM::_SwapIn(tlPkgJournal::TPkgRecord& ARecord) const {
  _VerifyNotInUse();
  // The copy and its folder are whole on the disk before the record says to use them;
  // each half of the swap is synced before the next one relies on it.
  const QString ext = TDBMaintBM::ExtStgFolderOf(FDBFile);
  const QString tmp = FDBFile + QStringLiteral(".tmp"), extTmp = ext + QStringLiteral(".tmp");
  tlDBPacker::SyncFileSystemOf(tmp);
  QList<QPair<QString, QString>> moves{{FDBFile, FDBFile + QStringLiteral(".bak")}};
  if (QFileInfo(ext).isDir()) moves.append({ext, ext + QStringLiteral(".bak")});
  moves.append({tmp, FDBFile});
  if (QFileInfo(extTmp).isDir()) moves.append({extTmp, ext});
  ARecord.CommitSwap(moves);
  _RenOrigToBak();
  qvFsSync::SyncParent(FDBFile);
  _RenTempToOrig();
  qvFsSync::SyncParent(FDBFile);
}

void TUpGraderBM::_RenOrigToBak() const {
  const QString bak = FDBFile + QStringLiteral(".bak");
  RenamePath(FDBFile, bak);
  if (!QFileInfo(bak).isFile()) RaiseMissing(bak);
  const QString ext = TDBMaintBM::ExtStgFolderOf(FDBFile);
  if (QFileInfo(ext).isDir()) {
    const QString extBak = ext + QStringLiteral(".bak");
    RenamePath(ext, extBak);
    if (!QFileInfo(extBak).isDir()) RaiseMissing(extBak);
  }
}

void TUpGraderBM::_RenTempToOrig() const {
  // Each rename is checked: a silent failure would leave no F, reported as a success.
  const QString tmp = FDBFile + QStringLiteral(".tmp");
  if (!RenamePath(tmp, FDBFile) || !QFileInfo(FDBFile).isFile()) RaiseMissing(FDBFile);
  const QString ext = TDBMaintBM::ExtStgFolderOf(FDBFile);
  const QString extTmp = ext + QStringLiteral(".tmp");
  if (QFileInfo(extTmp).isDir() && (!RenamePath(extTmp, ext) || !QFileInfo(ext).isDir())) RaiseMissing(ext);
}

void TUpGraderBM::_TryToRecover() const {
  const QString ext = TDBMaintBM::ExtStgFolderOf(FDBFile);
  const QString bak = FDBFile + QStringLiteral(".bak");
  const QString extBak = ext + QStringLiteral(".bak");
  try {
    if (QFileInfo(bak).isFile() && !QFileInfo::exists(FDBFile)) RenamePath(bak, FDBFile);
    _StepProgress();
    if (QFileInfo(extBak).isDir() && !QFileInfo::exists(ext)) RenamePath(extBak, ext);
    _StepProgress();
  } catch (const Exception&) {
    logger().Exc(std::current_exception());
  }
  if (!QFileInfo::exists(FDBFile) || (QFileInfo(extBak).isDir() && !QFileInfo::exists(ext)))
    logger().Error(
        QStringLiteral("Upgrade failed, the docbase file and extented storage folder may had renamed"
                       "(appended a .bak prefix), please exit program and change its name back: %s"),
        {FDBFile});
}
