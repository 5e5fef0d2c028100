#include "stores/qvFileTX.h"

#include "base/qvAppDir.h"
#include "base/qvFsSync.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/qvTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/file.h>
#include <unistd.h>
#include <set>
#include <sys/stat.h>

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kFileOperList = QStringLiteral("FileOperList");
const QString kFinishedStep = QStringLiteral("FinishedStep");
const QString kRemark = QStringLiteral("Remark");
const QString kRestoreCnt = QStringLiteral("RestoreCnt");
const QString kBlobAltVer = QStringLiteral("BlobAltVer");
const QString kOwnerDB = QStringLiteral("OwnerDB");
const QString kJournalExt = QStringLiteral(".ftx.ini");
const QString kBlobPrefix = QStringLiteral("BLOB_");
const QString kBakTag = QStringLiteral("BakTag");
const QString kSweepList = QStringLiteral("SweepList");
const QString kBakExt = QStringLiteral(".ftx.bak");
constexpr int kMaxRestoreAttempts = 3;

const QString kOperNames[] = {QStringLiteral("NEW"), QStringLiteral("UPD"), QStringLiteral("DEL")};
const QString kStepNames[] = {QStringLiteral("Unknown"),    QStringLiteral("Started"),   QStringLiteral("FileListOK"),
                              QStringLiteral("TempFileOK"), QStringLiteral("BakFileOK"), QStringLiteral("NewFileOK"),
                              QStringLiteral("Committed"),  QStringLiteral("RollBacked")};

QByteArray native(const QString& APath) { return QFile::encodeName(APath); }

bool fileExists(const QString& APath) {
  struct stat st {};
  return ::lstat(native(APath).constData(), &st) == 0;
}

void removeFile(const QString& APath) {
  if (::unlink(native(APath).constData()) != 0 && errno != ENOENT)
    qvExc::RaiseOsError(QStringLiteral(" Delete: ") + APath);
}

void renameFile(const QString& AFrom, const QString& ATo) {
  if (::rename(native(AFrom).constData(), native(ATo).constData()) != 0)
    qvExc::RaiseOsError(QStringLiteral(" Move: ") + AFrom + QStringLiteral(" -> ") + ATo);
}

/// Makes renames and creations inside the folders durable.
void syncFolders(const std::set<QString>& AFolders) {
  for (const QString& dir : AFolders) {
    const int fd = ::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) qvExc::RaiseOsError(QStringLiteral(" Open folder: ") + dir);
    const int rc = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; they report EINVAL and need nothing more.
    if (rc != 0 && code != EINVAL) qvExc::RaiseOsErrorCode(code, QStringLiteral(" Sync folder: ") + dir);
  }
}

/// Syncs a run of newly written files together: each file's writeback starts as soon
/// as it is written, and the waits come at the end, so the disk works on all of them at
/// once instead of one file and one journal commit after the other. Files stay open
/// until synced (a bounded number at a time), so a writeback error reaches us.
class TSideFileSyncer {
 public:
  ~TSideFileSyncer() = default;  // an unfinished run is closed unsynced: its step is not recorded
  void Add(std::unique_ptr<TFileStream> AFile) {
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint to start the writeback; the fdatasync in Finish is what counts.
    ::sync_file_range(AFile->Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    FPending.push_back(std::move(AFile));
    if (FPending.size() >= kMaxOpen) Finish();
  }
  void Finish() {
    for (auto& f : FPending) {
      int rc;
      do rc = ::fdatasync(f->Handle());
      while (rc != 0 && errno == EINTR);
      if (rc != 0) qvExc::RaiseOsError(QStringLiteral(" Sync: ") + f->FileName());
    }
    FPending.clear();
  }

 private:
  static constexpr std::size_t kMaxOpen = 256;
  std::vector<std::unique_ptr<TFileStream>> FPending;
};

/// The backup tag of a journal: empty for backups named "<target>.ftx.bak", else
/// hexadecimal digits that the backups carry as "<target>.<tag>.ftx.bak".
QString bakTagOf(const TMemIniFileEx& AJournal) {
  const QString tag = AJournal.ReadString(kGeneral, kBakTag);
  const bool valid = tag.size() <= 32 && std::all_of(tag.begin(), tag.end(), [](QChar c) {
                       return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                     });
  qvExc::Verify(valid, QStringLiteral("Invalid backup tag: %s"), {tag});
  return tag;
}

QString bakFileOf(const QString& ATarget, const QString& ATag) {
  return ATag.isEmpty() ? TFileTxItem::TxBakFile(ATarget) : ATarget + u'.' + ATag + kBakExt;
}

/// A fresh backup tag: 64 random bits.
QString newBakTag() {
  return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, u'0');
}

/// The backups of earlier, completed transactions that a journal carries until they are
/// removed (only backup names are taken).
std::vector<QString> sweepListOf(const TMemIniFileEx& AJournal) {
  std::vector<QString> files;
  for (const QString& key : AJournal.ReadSection(kSweepList)) {
    const QString file = AJournal.ReadString(kSweepList, key);
    if (file.endsWith(kBakExt)) files.push_back(file);
  }
  return files;
}

void writeSweepList(TMemIniFileEx& AJournal, const std::vector<QString>& AFiles) {
  AJournal.EraseSection(kSweepList);
  for (std::size_t i = 0; i < AFiles.size(); ++i)
    AJournal.WriteString(kSweepList, u'#' + QString::number(i), AFiles[i]);
}

QString journalPath(const QString& ATxName) { return qvFileTX::FileTxRoom(false) + u'/' + ATxName + kJournalExt; }
QByteArray lockPath(const QString& ATxName) {
  return QFile::encodeName(qvFileTX::FileTxRoom(false) + u'/' + ATxName + QStringLiteral(".ftx.lck"));
}

/// Removes the journal of a transaction whose last step is durable, taking its lock
/// first; a journal whose lock another holder has is that holder's. Only a finished
/// journal goes: one at Committed (its side files are removed again first; they are
/// normally gone) or RollBacked. Failures are logged: a finished journal left behind
/// restores to nothing.
void removeFinishedJournal(const QString& ATxName) {
  const QByteArray lock = lockPath(ATxName);
  const int fd = qvFileTX::TakeLockFile(lock, true);
  if (fd < 0) return;
  try {
    const QString journal = journalPath(ATxName);
    if (fileExists(journal)) {
      TMemIniFileEx ini(journal);
      ini.SetEncoding(TIniEncoding::ieUTF8);
      const QString stepName = ini.ReadString(kGeneral, kFinishedStep);
      const TFileTxStep step = stepName.isEmpty() ? TFileTxStep::snStarted : qvFileTX::ToTxStep(stepName);
      if (step == TFileTxStep::snCommitted) {
        const QString tag = bakTagOf(ini);
        for (const QString& key : ini.ReadSection(kFileOperList)) {
          const QString line = ini.ReadString(kFileOperList, key);
          const QString target = line.left(line.lastIndexOf(u'|'));
          if (target.isEmpty()) continue;
          removeFile(bakFileOf(target, tag));
          removeFile(TFileTxItem::TxPrvFile(target));
        }
      }
      if (step == TFileTxStep::snCommitted || step == TFileTxStep::snRollBacked)
        for (const QString& file : sweepListOf(ini)) removeFile(file);
      if (step == TFileTxStep::snCommitted || step == TFileTxStep::snRollBacked) removeFile(journal);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("File transaction %s: the finished journal was not removed"),
                 {ATxName});
  }
  ::unlink(lock.constData());
  ::close(fd);
}

qvFileTX::TSweepObserver& sweepObserver() {
  static qvFileTX::TSweepObserver observer;
  return observer;
}

/// Removes the backups of completed transactions on a thread of its own, so that a
/// commit returns at its durable point (the journal's "Committed" step) instead of
/// after the deletions. A crash before they are done leaves the journal at Committed,
/// and its restore deletes them. The backups queued here carry a tag of their own
/// transaction in their names ("<target>.<tag>.ftx.bak"), so no later transaction
/// ever uses one of those names: the next transaction of the name does not wait for
/// them, it claims the removals not yet done (Claim) and lists them in its own journal
/// (section SweepList), which replaces the finished one; it hands them back with its
/// own backups when it completes. After the side files the journal goes too, under its
/// lock: by the sweeper when the transactor has ended (it hands the journal over, see
/// HandOver), else by the transactor when it ends. The queue is finished and the thread
/// joined at exit; a commit made after that removes its side files itself.
class TSideFileSweeper {
 public:
  static TSideFileSweeper& Instance() {
    static TSideFileSweeper* sweeper = [] {
      // The test observer exists before the exit handler is registered, so that it is
      // destroyed only after that handler has finished the removals that call it.
      sweepObserver();
      auto* s = new TSideFileSweeper;
      std::atexit([] { Instance().Finish(); });
      return s;
    }();
    return *sweeper;
  }
  void Add(const QString& ATxName, std::vector<QString> AFiles) {
    if (AFiles.empty()) return;
    std::unique_lock lock(FLock);
    TTxFiles& tx = FQueue[ATxName];
    if (tx.Files.empty() && tx.InFlight.empty()) FOrder.push_back(ATxName);
    tx.Files.insert(tx.Files.end(), std::make_move_iterator(AFiles.begin()), std::make_move_iterator(AFiles.end()));
    if (FRunning) return;
    if (FFinished) {
      lock.unlock();
      Run();  // after finalisation no thread is started: the removals are done here
      return;
    }
    if (FThread.joinable()) FThread.join();  // ended, or about to
    FRunning = true;
    try {
      FThread = std::thread([this] { Run(); });
      return;
    } catch (const std::system_error&) {
    }
    FRunning = false;
    lock.unlock();
    Run();  // no thread to be had: the removals are done here
  }
  /// Runs ATakeLock (which takes the journal lock of ATxName and answers whether it got
  /// it) while no finished journal of that name is being removed; when it got the lock,
  /// the removals of ATxName not yet done (also the one under way, which is harmless to
  /// repeat) move to AFiles, and AOwed tells whether an ended transactor had handed its
  /// journal over: the caller owns that journal now. False when the lock was refused.
  bool LockAndClaim(const QString& ATxName, const std::function<bool()>& ATakeLock, std::vector<QString>& AFiles,
                    bool& AOwed) {
    std::lock_guard lock(FLock);
    if (!ATakeLock()) return false;
    AOwed = FJournalOwed.erase(ATxName) != 0;
    ClaimLocked(ATxName, AFiles);
    return true;
  }
  /// The removals of ATxName not yet done, for a living transactor of that name that
  /// queued them itself.
  std::vector<QString> Claim(const QString& ATxName) {
    std::vector<QString> files;
    std::lock_guard lock(FLock);
    ClaimLocked(ATxName, files);
    return files;
  }
  void Wait(const QString& ATxName) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return !FQueue.contains(ATxName); });
  }
  void WaitAll() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FQueue.empty(); });
  }
  /// At exit: waits for the queue and joins the thread.
  void Finish() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FQueue.empty(); });
    FFinished = true;
    std::thread thread = std::move(FThread);
    lock.unlock();
    if (thread.joinable()) thread.join();
  }
  /// Called by a transactor that ends while holding the lock of ATxName (the lock is
  /// released by ARelease): with removals pending, the journal is handed over to the
  /// sweeper, which removes it once they are done; otherwise the caller removes it.
  /// The check and the release happen under the sweeper's lock, so the sweeper's
  /// attempt at the journal lock comes after the release.
  bool HandOver(const QString& ATxName, const std::function<void()>& ARelease) {
    std::lock_guard lock(FLock);
    if (!FQueue.contains(ATxName)) return false;
    FJournalOwed.insert(ATxName);
    ARelease();
    return true;
  }

 private:
  struct TTxFiles {
    std::vector<QString> Files;        // queued
    std::multiset<QString> InFlight;   // being removed
  };
  TSideFileSweeper() = default;
  void ClaimLocked(const QString& ATxName, std::vector<QString>& AFiles) {
    const auto it = FQueue.find(ATxName);
    if (it == FQueue.end()) return;
    AFiles.insert(AFiles.end(), it->second.Files.begin(), it->second.Files.end());
    AFiles.insert(AFiles.end(), it->second.InFlight.begin(), it->second.InFlight.end());
    it->second.Files.clear();
    if (it->second.InFlight.empty()) Forget(ATxName);
    FChanged.notify_all();
  }
  void Forget(const QString& ATxName) {
    FQueue.erase(ATxName);
    FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), ATxName), FOrder.end());
  }
  void Run() {
    for (;;) {
      QString txName, file;
      {
        std::lock_guard lock(FLock);
        const auto next = std::find_if(FOrder.begin(), FOrder.end(),
                                       [&](const QString& AName) { return !FQueue[AName].Files.empty(); });
        if (next == FOrder.end()) {
          FRunning = false;
          return;
        }
        txName = *next;
        TTxFiles& tx = FQueue[txName];
        file = std::move(tx.Files.back());
        tx.Files.pop_back();
        tx.InFlight.insert(file);
      }
      try {
        if (sweepObserver()) sweepObserver()(file);
        removeFile(file);
      } catch (...) {
        // The commit stands; a backup left behind is only space, and its journal, while
        // it lasts, names it for the restore.
        logger().Exc(std::current_exception(), QStringLiteral("File transaction %s: a backup was not removed"),
                     {txName});
      }
      std::lock_guard lock(FLock);
      const auto it = FQueue.find(txName);
      if (it != FQueue.end()) {
        it->second.InFlight.erase(it->second.InFlight.find(file));
        if (it->second.Files.empty() && it->second.InFlight.empty()) {
          Forget(txName);
          // The transactor has ended: its finished journal is removed here, under the
          // journal's lock, before a new transactor of the name may start.
          if (FJournalOwed.erase(txName) != 0) removeFinishedJournal(txName);
        }
      }
      FChanged.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::map<QString, TTxFiles> FQueue;  // transaction name -> its removals not yet done
  std::deque<QString> FOrder;          // the names of FQueue, oldest first
  std::set<QString> FJournalOwed;      // ended transactors whose journals the sweeper removes
  std::thread FThread;
  bool FRunning = false;
  bool FFinished = false;
};

QString folderOf(const QString& AFileName) { return QFileInfo(AFileName).absolutePath(); }

bool isBlobTxName(const QString& ATxName) {
  TGuid g;
  return ATxName.startsWith(kBlobPrefix) && qvTypes::TryCreate(ATxName.mid(kBlobPrefix.size()), g);
}

}  // namespace

QString TFileTxItem::FileAndOper() const {
  return FFileName + u'|' + qvFileTX::EnumName(FOperCode);
}

QString TFileTxItem::ToString() const {
  const auto addr = [](const void* APtr) {
    return u'$' + QString::number(reinterpret_cast<quintptr>(APtr), 16).toUpper().rightJustified(8, u'0');
  };
  const auto* deco = dynamic_cast<const TStreamDecorator*>(FStream.get());
  return QStringLiteral("FStream=") + addr(FStream.get()) + QStringLiteral(", FStream.Stream=") +
         addr(deco ? deco->Stream() : nullptr);
}

void TFileTxItem::SetAll() { qvExc::RaiseUnsupported(QStringLiteral("TFileTxItem.SetAll")); }

namespace qvFileTX {

namespace {
TStepObserver& stepObserver() {
  static TStepObserver observer;
  return observer;
}
}  // namespace

void SetStepObserver(TStepObserver AObserver) { stepObserver() = std::move(AObserver); }

void WaitSideFileRemoval() { TSideFileSweeper::Instance().WaitAll(); }

void SetSweepObserver(TSweepObserver AObserver) { sweepObserver() = std::move(AObserver); }

int TakeLockFile(const QByteArray& AFile, bool ACreate) {
  // The last holder removes the file while it holds the lock; one who opened the
  // name just before that holds a file nobody else will see: retry on the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(AFile.constData(), O_RDWR | O_CLOEXEC | (ACreate ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return -1;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(AFile.constData(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
    if (!ACreate) return -1;
  }
  return -1;
}

QString FileTxRoom(bool ACreate) {
  const QString dir = qvAppDir::ProgramFolder() + QStringLiteral("/AppData/FileTxRoom");
  // A new folder is synced in its parent: the journals written in it rely on it.
  if (ACreate && !qvFsSync::MakePath(dir))
    throw EInOutError(Format(QStringLiteral("Cannot create folder \"%s\""), {dir}), EACCES);
  return dir;
}

QString EnumName(TOperCode ACode) { return kOperNames[static_cast<int>(ACode)]; }
QString EnumName(TFileTxStep AStep) { return kStepNames[static_cast<int>(AStep)]; }

TOperCode ToOperCode(const QString& AName) {
  for (int i = 0; i < 3; ++i)
    if (AName.compare(kOperNames[i], Qt::CaseInsensitive) == 0) return static_cast<TOperCode>(i);
  qvExc::Verify(false, qvMls::UIText(STR_InvalidOperCodeName), {AName});
  return TOperCode::ocNew;
}

TFileTxStep ToTxStep(const QString& AName) {
  for (int i = 0; i < 8; ++i)
    if (AName.compare(kStepNames[i], Qt::CaseInsensitive) == 0) return static_cast<TFileTxStep>(i);
  qvExc::Verify(false, qvMls::UIText(STR_InvalidTxStateName), {AName});
  return TFileTxStep::snUnknown;
}

namespace {
/// Runs a one-row query with one bound text parameter; false when there is no row.
bool queryOne(sqlite3* ADb, const char* ASql, const QString* AParam, sqlite3_int64* AInt, QString* AText) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ADb, ASql, -1, &st, nullptr) != SQLITE_OK)
    throw EqvException(QString::fromUtf8(sqlite3_errmsg(ADb)));
  struct TFinal {
    sqlite3_stmt* s;
    ~TFinal() { sqlite3_finalize(s); }
  } fin{st};
  if (AParam) {
    const QByteArray p = AParam->toUtf8();
    sqlite3_bind_text(st, 1, p.constData(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) throw EqvException(QString::fromUtf8(sqlite3_errmsg(ADb)));
  if (AInt) *AInt = sqlite3_column_int64(st, 0);
  if (AText) *AText = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  return true;
}
}  // namespace

QString CommittedBlobFile(sqlite3* ABuddyDB, const QString& ABlobGId, const QString& AFileName) {
  const QString journal = journalPath(kBlobPrefix + ABlobGId);
  if (!fileExists(journal)) return AFileName;
  // A journal is replaced by a rename: this reads one whole version of it.
  TMemIniFileEx ini(journal);
  ini.SetEncoding(TIniEncoding::ieUTF8);
  const QString stepName = ini.ReadString(kGeneral, kFinishedStep);
  const TFileTxStep step = stepName.isEmpty() ? TFileTxStep::snStarted : ToTxStep(stepName);
  if (step < TFileTxStep::snFileListOK || step > TFileTxStep::snNewFileOK) return AFileName;  // nothing pending
  if (ini.ReadString(kGeneral, kOwnerDB).compare(DbGuidStr(ABuddyDB), Qt::CaseInsensitive) != 0) return AFileName;
  const QString target = QFileInfo(AFileName).absoluteFilePath();
  bool listed = false;
  for (const QString& key : ini.ReadSection(kFileOperList)) {
    const QString line = ini.ReadString(kFileOperList, key);
    listed = listed || line.left(line.lastIndexOf(u'|')) == target;
  }
  if (!listed) return AFileName;
  const QString bak = bakFileOf(target, bakTagOf(ini));
  if (step <= TFileTxStep::snTempFileOK) {
    // The targets are untouched, but for those already moved to their backups.
    return fileExists(target) || !fileExists(bak) ? AFileName : bak;
  }
  if (step == TFileTxStep::snNewFileOK) {
    std::int64_t current = 0;
    if (CommittedBlobAltVer(ABuddyDB, ABlobGId, current) && ini.ReadInt64(kGeneral, kBlobAltVer, 0) < current) {
      // The row was committed with the new file.
      if (fileExists(target)) return AFileName;
    } else if (fileExists(bak)) {
      return bak;
    }
  } else if (fileExists(bak)) {
    // BakFileOK: the old file is at its backup; the target may already be the new one.
    return bak;
  }
  throw EqvException(Format(QStringLiteral("The external file of the blob %s was being written when the program "
                                           "stopped; open the docbase for writing once to recover it"),
                            {ABlobGId}));
}

QString DbGuidStr(sqlite3* ADatabase) {
  QString guid;
  queryOne(ADatabase, "select FG_DBGUID from TB_DBSMRY where FN_DBSID=1", nullptr, nullptr, &guid);
  // The GUID goes into journals and names: only a well-formed one.
  TGuid g;
  qvExc::Verify(guid.isEmpty() || qvTypes::TryCreate(guid, g), QStringLiteral("Invalid database GUID: %s"), {guid});
  return guid;
}

bool BlobAltVer(sqlite3* ADatabase, const QString& ABlobGId, std::int64_t& AAltVer) {
  sqlite3_int64 v = 0;
  if (!queryOne(ADatabase, "select FN_ALTVER from TB_BLOB where FG_BLOBGID=?", &ABlobGId, &v, nullptr))
    return false;
  AAltVer = v < 0 ? -v : v;
  return true;
}

bool CommittedBlobAltVer(sqlite3* ADatabase, const QString& ABlobGId, std::int64_t& AAltVer) {
  const char* file = sqlite3_db_filename(ADatabase, "main");
  // Outside a transaction the connection sees exactly what is committed; a database
  // without a file has no other reader.
  if (sqlite3_get_autocommit(ADatabase) || !file || !*file) return BlobAltVer(ADatabase, ABlobGId, AAltVer);
  sqlite3* reader = nullptr;
  const int rc = sqlite3_open_v2(file, &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  struct TClose {
    sqlite3* db;
    ~TClose() { sqlite3_close_v2(db); }
  } closer{reader};
  if (rc != SQLITE_OK)
    throw EqvException(Format(QStringLiteral("Cannot read the committed state of %s: %s"),
                              {QString::fromUtf8(file), QString::fromUtf8(reader ? sqlite3_errmsg(reader) : "")}));
  int applied = -1;
  sqlite3_db_config(reader, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied);
  sqlite3_busy_timeout(reader, 2000);
  return BlobAltVer(reader, ABlobGId, AAltVer);
}

}  // namespace qvFileTX

// ---------------------------------------------------------------------------
// TFileTransactor

TFileTransactor::TFileTransactor(const QString& ATxName, bool AutoRestore) : FTxName(ATxName) {
  const QString room = qvFileTX::FileTxRoom(true);
  const QString journal = JournalFile();
  // The name becomes a file name in the journal folder and nothing else.
  if (ATxName.isEmpty() || ATxName.contains(u'/') || ATxName.contains(QChar(0)) || ATxName == u'.' ||
      ATxName == QStringLiteral(".."))
    throw EAssertionFailed(QStringLiteral("Invalid Path: ") + journal);
  FLock = std::make_unique<TTxLock>();
  const QByteArray lockFile = QFile::encodeName(room + u'/' + ATxName + QStringLiteral(".ftx.lck"));
  // The last transaction of this name may still have backups being removed: this one
  // does not wait for that, it takes the removals over.
  std::vector<QString> claimed;
  bool owed = false;
  const bool locked = TSideFileSweeper::Instance().LockAndClaim(
      ATxName,
      [&] {
        FLock->Fd = qvFileTX::TakeLockFile(lockFile, true);
        return FLock->Fd >= 0;
      },
      claimed, owed);
  if (!locked) {
    FLock.reset();
    throw EInOutError(Format(QStringLiteral("Cannot open file \"%s\". The file transaction is in use."), {journal}),
                      EBUSY);
  }
  FLock->Path = lockFile;
  FTxIni = std::make_unique<TMemIniFileEx>(journal);
  FTxIni->SetEncoding(TIniEncoding::ieUTF8);
  const TFileTxStep step = AxFinStep();  // a journal whose step cannot be read fails here, not half-way later
  if (owed || !claimed.empty()) {
    // The journal on disk is the finished one of that transaction and names those
    // backups; it stays until this transaction's first journal write, which lists them
    // instead (as does every later write, until they are gone).
    if (step == TFileTxStep::snCommitted) ResetJournal();
    Carry(claimed);
    FJournalOwed = owed;
  }
  if (AutoRestore && FTxIni->SectionExists(kFileOperList)) Restore(true);
}

TFileTransactor::TFileTransactor(sqlite3* ABuddyDB, const QString& ABlobGId, bool AutoRestore)
    : TFileTransactor(kBlobPrefix + ABlobGId, false) {
  FBuddyDB = ABuddyDB;
  const QString owner = AxBlobOwnerGId();
  if (FBuddyDB && !owner.isEmpty())
    qvExc::Verify(owner.compare(qvFileTX::DbGuidStr(FBuddyDB), Qt::CaseInsensitive) == 0,
                  qvMls::UIText(STR_BlobOwnerUnmatched));
  if (AutoRestore && FTxIni->SectionExists(kFileOperList)) Restore(true);
}

TFileTransactor::TTxLock::~TTxLock() {
  if (Fd < 0) return;
  if (!Path.isEmpty()) ::unlink(Path.constData());
  ::close(Fd);
}

TFileTransactor::~TFileTransactor() {
  if (!FLock) return;
  // A journal this transactor left at Committed for its deferred side-file removals
  // (nothing pending since) goes while the lock is still held, or after those removals
  // (the sweeper takes it over). Journals it only read are not its to remove. Backups
  // of an earlier transaction that it carried without starting one of its own go back
  // to the sweeper: the journal on disk still names them.
  try {
    if (FTxIni && AxFinStep() == TFileTxStep::snStarted) {
      std::vector<QString> carried = sweepListOf(*FTxIni);
      if (!carried.empty()) {
        TSideFileSweeper::Instance().Add(FTxName, std::move(carried));
        FJournalOwed = true;
      }
    }
    if (FJournalOwed && AxFinStep() == TFileTxStep::snStarted &&
        !TSideFileSweeper::Instance().HandOver(FTxName, [this] { FLock.reset(); }))
      removeFile(JournalFile());
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("File transaction %s: the finished journal was not removed"),
                 {FTxName});
  }
}

QString TFileTransactor::JournalFile() const { return journalPath(FTxName); }

bool TFileTransactor::IsBlobTx() const { return isBlobTxName(FTxName); }

TFileTxStep TFileTransactor::AxFinStep() const {
  const QString name = FTxIni->ReadString(kGeneral, kFinishedStep);
  return name.isEmpty() ? TFileTxStep::snStarted : qvFileTX::ToTxStep(name);
}
void TFileTransactor::AxFinStep(TFileTxStep AStep) {
  FTxIni->WriteString(kGeneral, kFinishedStep, qvFileTX::EnumName(AStep));
}
QString TFileTransactor::AxRemark() const { return FTxIni->ReadString(kGeneral, kRemark); }
void TFileTransactor::AxRemark(const QString& ARemark) { FTxIni->WriteString(kGeneral, kRemark, ARemark); }
int TFileTransactor::AxRestoreCount() const { return FTxIni->ReadInteger(kGeneral, kRestoreCnt, 0); }
void TFileTransactor::AxRestoreCount(int ACount) { FTxIni->WriteInteger(kGeneral, kRestoreCnt, ACount); }
std::int64_t TFileTransactor::AxBlobAltVer() const { return FTxIni->ReadInt64(kGeneral, kBlobAltVer, 0); }
void TFileTransactor::AxBlobAltVer(std::int64_t ABlobAltVer) {
  if (ABlobAltVer == 0)
    FTxIni->DeleteKey(kGeneral, kBlobAltVer);
  else
    FTxIni->WriteInt64(kGeneral, kBlobAltVer, ABlobAltVer);
}
QString TFileTransactor::AxBlobOwnerGId() const { return FTxIni->ReadString(kGeneral, kOwnerDB); }
void TFileTransactor::AxBlobOwnerGId(const QString& ABlobOwnerGId) {
  FTxIni->WriteString(kGeneral, kOwnerDB, ABlobOwnerGId);
}

TStream* TFileTransactor::AddItem(const QString& AFileName, TOperCode AOper, TStream* AStream,
                                  std::intptr_t AUserData) {
  std::unique_ptr<TStream> owned(AStream);
  // Items added to a pending journal would never be written: Commit resumes the old
  // transaction. Refuse them rather than report a success that did not happen.
  const TFileTxStep step = AxFinStep();
  if (step != TFileTxStep::snStarted)
    throw EqvException(Format(QStringLiteral("The file transaction %s is pending (%s); restore it first"),
                              {FTxName, qvFileTX::EnumName(step)}));
  if (AOper != TOperCode::ocDelete && !owned) owned.reset(qvStreams::SuperStream(true, QString(), TFileMode::fmCreate, 4096));
  auto item = std::make_unique<TFileTxItem>();
  item->FFileName = QFileInfo(AFileName).absoluteFilePath();
  item->FOperCode = AOper;
  item->FStream = std::move(owned);
  item->FUserData = AUserData;
  TStream* s = item->FStream.get();
  FTxItems.push_back(std::move(item));
  return s;
}

TStream* TFileTransactor::AddWillCreate(const QString& AFileName, TStream* AStream, std::intptr_t AUserData) {
  return AddItem(AFileName, TOperCode::ocNew, AStream, AUserData);
}
TStream* TFileTransactor::AddWillUpdate(const QString& AFileName, TStream* AStream, std::intptr_t AUserData) {
  return AddItem(AFileName, TOperCode::ocUpdate, AStream, AUserData);
}
void TFileTransactor::AddReadyFile(const QString& AFileName, TOperCode AOper, const QString& AReadyFile) {
  qvExc::Assert(AOper != TOperCode::ocDelete && !AReadyFile.isEmpty(), QStringLiteral("AddReadyFile: no content"));
  // A placeholder stream is never written: the item is marked by its file.
  AddItem(AFileName, AOper, new TMemoryStream(), 0);
  FTxItems.back()->FStream.reset();
  FTxItems.back()->FReadyFile = QFileInfo(AReadyFile).absoluteFilePath();
}

void TFileTransactor::AddWillDelete(const QString& AFileName, std::intptr_t AUserData) {
  AddItem(AFileName, TOperCode::ocDelete, nullptr, AUserData);
}

void TFileTransactor::UpdateTxIniFile(TFileTxStep AStep) {
  if (AStep != TFileTxStep::snUnknown) AxFinStep(AStep);
  // A new file, synced and renamed over the old journal: a crash leaves either.
  FTxIni->UpdateFile();
  if (AStep != TFileTxStep::snUnknown && qvFileTX::stepObserver()) qvFileTX::stepObserver()(*this, AStep);
}

std::vector<TFileTransactor::TListEntry> TFileTransactor::JournalList() const {
  std::vector<TListEntry> list;
  for (const QString& key : FTxIni->ReadSection(kFileOperList)) {
    const QString line = FTxIni->ReadString(kFileOperList, key);
    const auto bar = line.lastIndexOf(u'|');
    qvExc::Verify(bar > 0, QStringLiteral("Invalid file transaction line: %s"), {line});
    list.push_back({line.left(bar), qvFileTX::ToOperCode(line.mid(bar + 1))});
  }
  return list;
}

void TFileTransactor::ResetJournal() {
  FTxIni->Clear();
  AxFinStep(TFileTxStep::snStarted);
}

void TFileTransactor::Carry(const std::vector<QString>& AFiles) {
  if (AFiles.empty()) return;
  std::vector<QString> files = sweepListOf(*FTxIni);
  files.insert(files.end(), AFiles.begin(), AFiles.end());
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  writeSweepList(*FTxIni, files);
}

void TFileTransactor::DoCommit(const TFileWriteProc& AFileWriter, bool ACompCommit) {
  TFileTxStep step = AxFinStep();
  if (step != TFileTxStep::snStarted) TSideFileSweeper::Instance().Wait(FTxName);
  switch (step) {
    case TFileTxStep::snUnknown:
    case TFileTxStep::snFileListOK:
      // Temporaries may be incomplete: such a transaction can only be rolled back.
      throw EqvException(Format(QStringLiteral("Invalid State: %s"), {qvFileTX::EnumName(step)}));
    case TFileTxStep::snCommitted:
    case TFileTxStep::snRollBacked:
      return;
    default:
      break;
  }
  // A transaction with tagged backups (never a blob's) that is completed in this call
  // records only the steps its rollback tells apart: FileListOK, BakFileOK, Committed.
  // A rollback treats TempFileOK like FileListOK and NewFileOK like BakFileOK, and only
  // a blob transaction is ever resumed forward, so those two records would cost two
  // journal writes and change nothing. Its new contents need to be on disk only before
  // the decision (Committed) is: until then a rollback puts the old files back from
  // their backups whatever the new ones hold. So they are synced, with their folders,
  // just before it, and the disk writes them while the targets move.
  const auto straight = [&] { return ACompCommit && !IsBlobTx() && !bakTagOf(*FTxIni).isEmpty(); };
  TSideFileSyncer syncer;
  if (step == TFileTxStep::snStarted) {
    if (FTxItems.empty()) return;
    // The backups of an earlier commit of this transactor still being removed are
    // listed in this journal from its first write on.
    Carry(TSideFileSweeper::Instance().Claim(FTxName));
    if (FDeferSideFileRemoval) {
      // Backups left to the sweeper carry a tag of this transaction, so that no later
      // transaction uses their names while they wait for removal.
      const std::vector<QString> carried = sweepListOf(*FTxIni);
      QString tag;
      do tag = newBakTag();
      while (std::any_of(FTxItems.begin(), FTxItems.end(), [&](const auto& AItem) {
        const QString bak = bakFileOf(AItem->FFileName, tag);
        return std::find(carried.begin(), carried.end(), bak) != carried.end() || fileExists(bak);
      }));
      FTxIni->WriteString(kGeneral, kBakTag, tag);
    } else {
      FTxIni->DeleteKey(kGeneral, kBakTag);
    }
    if (IsBlobTx()) {
      qvExc::VerifyEmpty(FBuddyDB != nullptr, QStringLiteral("FBuddyDB"));
      const QString dbGuid = qvFileTX::DbGuidStr(FBuddyDB);
      const QString owner = AxBlobOwnerGId();
      qvExc::Verify(owner.isEmpty() || owner.compare(dbGuid, Qt::CaseInsensitive) == 0);
      AxBlobOwnerGId(dbGuid);
      std::int64_t altVer = 0;
      qvFileTX::CommittedBlobAltVer(FBuddyDB, FTxName.mid(kBlobPrefix.size()), altVer);
      AxBlobAltVer(altVer);
    }
    FTxIni->EraseSection(kFileOperList);
    for (std::size_t i = 0; i < FTxItems.size(); ++i)
      FTxIni->WriteString(kFileOperList, u'#' + QString::number(i), FTxItems[i]->FileAndOper());
    UpdateTxIniFile(TFileTxStep::snFileListOK);

    std::set<QString> folders;
    for (auto& item : FTxItems) {
      if (item->FOperCode == TOperCode::ocDelete) continue;
      if (!item->FReadyFile.isEmpty()) {
        // A complete file: moved in as the side file (copied across file systems).
        const QString tmp = item->TxTmpFile();
        if (::rename(native(item->FReadyFile).constData(), native(tmp).constData()) != 0) {
          if (errno != EXDEV) qvExc::RaiseOsError(QStringLiteral(" Move: ") + item->FReadyFile + QStringLiteral(" -> ") + tmp);
          {
            std::unique_ptr<TFileStream> from = TFileStream::OpenRead(item->FReadyFile);
            TFileStream to(tmp, TFileMode::fmCreate, TFileAccess::faWrite, TFileShare::fsExclusive);
            to.CopyFrom(*from, from->Size());
          }
          removeFile(item->FReadyFile);
        }
        item->FReadyFile.clear();
        syncer.Add(TFileStream::OpenRead(tmp));
        folders.insert(folderOf(item->FFileName));
        continue;
      }
      if (!item->FStream) continue;
      if (AFileWriter) AFileWriter(*this, item->FFileName, item->FUserData, *item->FStream);
      item->FStream->SetPosition(0);
      auto tmp = std::make_unique<TFileStream>(item->TxTmpFile(), TFileMode::fmCreate, TFileAccess::faWrite,
                                               TFileShare::fsExclusive);
      tmp->CopyFrom(*item->FStream, item->FStream->Size());
      syncer.Add(std::move(tmp));
      item->FStream.reset();
      folders.insert(folderOf(item->FFileName));
    }
    if (!straight()) {
      // Every side file is on disk before the folders and then the journal say so.
      syncer.Finish();
      syncFolders(folders);
      UpdateTxIniFile(TFileTxStep::snTempFileOK);
    }
    step = TFileTxStep::snTempFileOK;
  }

  // From here on the journal's list is the truth, so a resumed transaction (no items
  // in memory) does every step, including the removal of its backups.
  const std::vector<TListEntry> list = JournalList();
  const QString tag = bakTagOf(*FTxIni);
  std::set<QString> folders;
  for (const auto& e : list) folders.insert(folderOf(e.FileName));
  if (step == TFileTxStep::snTempFileOK) {
    for (const auto& e : list) {
      if (!fileExists(e.FileName)) continue;
      renameFile(e.FileName, bakFileOf(e.FileName, tag));
    }
    syncFolders(folders);
    UpdateTxIniFile(TFileTxStep::snBakFileOK);
    step = TFileTxStep::snBakFileOK;
  }
  if (step == TFileTxStep::snBakFileOK) {
    for (const auto& e : list) {
      if (e.Oper == TOperCode::ocDelete) continue;
      const QString tmp = TFileTxItem::TxTmpFile(e.FileName);
      if (fileExists(tmp)) renameFile(tmp, e.FileName);
    }
    syncer.Finish();  // a straight commit's new contents, now at their names
    syncFolders(folders);
    if (!straight()) UpdateTxIniFile(TFileTxStep::snNewFileOK);
    step = TFileTxStep::snNewFileOK;
  }
  if (step == TFileTxStep::snNewFileOK && ACompCommit) {
    // Every new file is in place: record the decision before the first backup goes.
    // Deleting backups under NewFileOK would let a crash in between roll back only the
    // files whose backups were still there, leaving old and new files mixed.
    UpdateTxIniFile(TFileTxStep::snCommitted);
    // The backups (with those of earlier commits carried along), and side files of
    // fixed names: a rewrite's leftover, and a backup named the untagged way that a
    // crash or a failed removal left next to a file of a tagged transaction.
    std::vector<QString> backups = sweepListOf(*FTxIni), strays;
    for (const auto& e : list) {
      backups.push_back(bakFileOf(e.FileName, tag));
      strays.push_back(TFileTxItem::TxPrvFile(e.FileName));
      if (!tag.isEmpty()) strays.push_back(TFileTxItem::TxBakFile(e.FileName));
    }
    FTxItems.clear();
    ResetJournal();
    if (FDeferSideFileRemoval && !tag.isEmpty()) {
      // Names of fixed form are used again by the next transaction of the file: they go
      // now (they are seldom there). The journal stays at Committed until the tagged
      // backups are gone.
      for (const QString& file : strays)
        if (fileExists(file)) removeFile(file);
      TSideFileSweeper::Instance().Add(FTxName, std::move(backups));
      FJournalOwed = true;
    } else {
      for (const QString& file : backups) removeFile(file);
      for (const QString& file : strays) removeFile(file);
      removeFile(JournalFile());
      FJournalOwed = false;
    }
  }
}

bool TFileTransactor::Commit(const TFileWriteProc& AFileWriter, bool ToRaiseExc, bool ACompCommit) {
  try {
    DoCommit(AFileWriter, ACompCommit);
    return true;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("File transaction commit failed: %s"), {FTxName});
    if (ToRaiseExc) throw;
    return false;
  }
}

void TFileTransactor::DoRollBack() {
  TSideFileSweeper::Instance().Wait(FTxName);
  const TFileTxStep step = AxFinStep();
  const QString tag = bakTagOf(*FTxIni);
  std::set<QString> ownBackups;
  for (const auto& e : JournalList()) ownBackups.insert(bakFileOf(e.FileName, tag));
  if (step == TFileTxStep::snCommitted) {
    // A commit that ended before all its backups were removed: finish that.
    for (const auto& e : JournalList()) {
      removeFile(bakFileOf(e.FileName, tag));
      removeFile(TFileTxItem::TxPrvFile(e.FileName));
    }
  }
  if (step >= TFileTxStep::snFileListOK && step <= TFileTxStep::snNewFileOK) {
    // Until BakFileOK some targets may still be the untouched old files: a backup is
    // put back only where its target is gone, and a NEW target is never deleted. From
    // BakFileOK on every target is either gone or new.
    const bool targetsMoved = step >= TFileTxStep::snBakFileOK;
    std::set<QString> folders;
    for (const auto& e : JournalList()) {
      folders.insert(folderOf(e.FileName));
      removeFile(TFileTxItem::TxTmpFile(e.FileName));
      removeFile(TFileTxItem::TxPrvFile(e.FileName));
      if (targetsMoved && e.Oper == TOperCode::ocNew) removeFile(e.FileName);
      const QString bak = bakFileOf(e.FileName, tag);
      if (fileExists(bak) && (targetsMoved || !fileExists(e.FileName))) renameFile(bak, e.FileName);
    }
    syncFolders(folders);
    UpdateTxIniFile(TFileTxStep::snRollBacked);
  }
  // Backups of earlier completed transactions that this journal carried: not needed
  // whatever became of this one (never one of its own backups).
  for (const QString& file : sweepListOf(*FTxIni))
    if (!ownBackups.contains(file)) removeFile(file);
  FTxItems.clear();
  ResetJournal();
  // Every step is undone or finished: the journal has nothing more to say.
  removeFile(JournalFile());
  FJournalOwed = false;
}

bool TFileTransactor::RollBack(bool ToRaiseExc) {
  try {
    DoRollBack();
    return true;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("File transaction rollback failed: %s"), {FTxName});
    if (ToRaiseExc) throw;
    return false;
  }
}

void TFileTransactor::Rewrite(const QString& AFileName, TStream& AContent, const std::function<void()>& AThen) {
  const QString target = QFileInfo(AFileName).absoluteFilePath();
  const TFileTxStep step = AxFinStep();
  qvExc::Verify(step == TFileTxStep::snNewFileOK, QStringLiteral("Invalid State: %s"), {qvFileTX::EnumName(step)});
  bool listed = false;
  for (const auto& e : JournalList()) listed = listed || (e.FileName == target && e.Oper != TOperCode::ocDelete);
  qvExc::Verify(listed, QStringLiteral("%s is not a new file of the transaction %s"), {target, FTxName});
  const QString tmp = TFileTxItem::TxTmpFile(target), prv = TFileTxItem::TxPrvFile(target);
  const std::set<QString> folders{folderOf(target)};
  {
    AContent.SetPosition(0);
    TFileStream out(tmp, TFileMode::fmCreate, TFileAccess::faWrite, TFileShare::fsExclusive);
    out.CopyFrom(AContent, AContent.Size());
    out.FlushToDisk();
  }
  const bool hadTarget = fileExists(target);
  if (hadTarget) renameFile(target, prv);
  renameFile(tmp, target);
  syncFolders(folders);
  try {
    AThen();
  } catch (...) {
    try {
      if (hadTarget)
        renameFile(prv, target);
      else
        removeFile(target);
      syncFolders(folders);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("File transaction rewrite undo failed: %s"), {FTxName});
    }
    throw;
  }
  removeFile(prv);
}

bool TFileTransactor::Restore(bool ToRaiseExc) {
  try {
    AxRestoreCount(AxRestoreCount() + 1);
    UpdateTxIniFile(TFileTxStep::snUnknown);
    if (IsBlobTx() && FBuddyDB && AxFinStep() == TFileTxStep::snNewFileOK) {
      // The database update was committed when the row's version rose; a row that is
      // gone means the update did not survive: roll back.
      std::int64_t current = 0;
      if (qvFileTX::CommittedBlobAltVer(FBuddyDB, FTxName.mid(kBlobPrefix.size()), current) &&
          AxBlobAltVer() < current)
        return Commit(nullptr, ToRaiseExc, true);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("File transaction restore failed: %s"), {FTxName});
    if (ToRaiseExc) throw;
    return false;
  }
  return RollBack(ToRaiseExc);
}

void TFileTransactor::RestoreAll(bool ToPromptExc, bool BlobTxOnly, sqlite3* ABuddyDB) {
  const QString room = qvFileTX::FileTxRoom(false);
  if (!QFileInfo(room).isDir()) return;
  bool anyFailed = false;
  QString dbGuid;
  if (ABuddyDB) {
    try {
      dbGuid = qvFileTX::DbGuidStr(ABuddyDB);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("RestoreAll: the database GUID cannot be read"), {});
      anyFailed = true;
      ABuddyDB = nullptr;
    }
  }
  const QStringList journals = QDir(room).entryList({u'*' + kJournalExt}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QString& file : journals) {
    const QString name = file.left(file.size() - kJournalExt.size());
    const bool blob = isBlobTxName(name);
    if (blob ? !ABuddyDB : BlobTxOnly) continue;
    bool restored = false;
    try {
      TFileTransactor tx(name, false);
      if (blob && tx.AxBlobOwnerGId().compare(dbGuid, Qt::CaseInsensitive) != 0) continue;
      const int tries = tx.AxRestoreCount();
      if (tries >= kMaxRestoreAttempts) {
        logger().Error(QStringLiteral("try restore file transaction(%s) failed, try times: %d"), {name, tries});
      } else {
        if (blob) tx.FBuddyDB = ABuddyDB;
        restored = tx.Restore(false);
      }
    } catch (...) {
      // A journal that cannot be read or opened is a failed restore; it stays.
      logger().Exc(std::current_exception(), QStringLiteral("File transaction restore failed: %s"), {name});
    }
    // A restored journal was removed by its transactor, under its lock.
    if (!restored) anyFailed = true;
  }
  // New journal texts that a crash cut short before their rename ("<name>.ftx.ini.tmp_..."):
  // removed under the journal's lock, so never one a living transactor is writing.
  for (const QString& file :
       QDir(room).entryList({QStringLiteral("*.ftx.ini.tmp_*")}, QDir::Files | QDir::Hidden)) {
    const QString name = file.left(file.indexOf(kJournalExt));
    const QByteArray lock = QFile::encodeName(room + u'/' + name + QStringLiteral(".ftx.lck"));
    const int fd = qvFileTX::TakeLockFile(lock, true);
    if (fd < 0) continue;
    QFile::remove(room + u'/' + file);
    ::unlink(lock.constData());
    ::close(fd);
  }
  // Lock files that crashed holders left: removed once nobody holds them.
  for (const QString& file : QDir(room).entryList({QStringLiteral("*.ftx.lck")}, QDir::Files | QDir::Hidden)) {
    const QByteArray path = QFile::encodeName(room + u'/' + file);
    const int fd = qvFileTX::TakeLockFile(path, false);
    if (fd < 0) continue;
    ::unlink(path.constData());
    ::close(fd);
  }
  if (anyFailed && ToPromptExc) qvExc::PromptCheckLog(QString(), qvMls::UIText(STR_RestoreAllFailed), false);
}
