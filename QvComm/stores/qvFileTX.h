// Crash-safe replacement of a set of files. New content goes to "<target>.ftx.tmp"
// side files, the targets move to "<target>.ftx.bak", the temporaries move to the
// target names, and only then are the backups deleted. Every step is recorded in a
// journal ("<name>.ftx.ini" in "AppData/FileTxRoom" of the program folder) that is
// written as a new file, synced and renamed over the old one before the next step
// begins; side files and their folders are synced before each rename. At start-up
// (RestoreAll) pending journals are rolled back, and blob transactions whose database
// update was committed are completed.
//
// A transaction whose backups are removed after its commit returns (see
// SetDeferSideFileRemoval) names them "<target>.<tag>.ftx.bak" with a random tag of its
// own, recorded in its journal (General/BakTag), so the next transaction of the same
// files never waits for that removal: it takes the removals not yet done over and lists
// them in its own journal (section SweepList) until they are done. Journals without a
// tag name their backups "<target>.ftx.bak".
//
// A transactor belongs to one thread. Its journal is locked ("<name>.ftx.lck") while
// it lives, so a second transactor of the same name, in this or another process, is
// refused; the lock of a crashed process is taken over. The lock file is removed when
// the transactor ends, and RestoreAll removes those that crashed holders left.
//
// A blob transaction is decided by the committed state of its row only: inside an
// open transaction of its database, the row's version is read through a connection
// of its own, so an uncommitted change never completes a journal.
#pragma once

#include "stores/qvStreams.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMemIniFileEx;
struct sqlite3;

enum class TOperCode : std::uint8_t { ocNew, ocUpdate, ocDelete };
enum class TFileTxStep : std::uint8_t {
  snUnknown,
  snStarted,
  snFileListOK,
  snTempFileOK,
  snBakFileOK,
  snNewFileOK,
  snCommitted,
  snRollBacked,
};

class TFileTransactor;

/// One target file of a transaction.
struct TFileTxItem {
  QString FFileName;
  TOperCode FOperCode = TOperCode::ocNew;
  /// The new content (none for ocDelete); freed once written.
  std::unique_ptr<TStream> FStream;
  /// Instead of FStream: a complete file moved in as the new content at commit.
  QString FReadyFile;
  std::intptr_t FUserData = 0;

  QString TxTmpFile() const { return TxTmpFile(FFileName); }
  QString TxBakFile() const { return TxBakFile(FFileName); }
  static QString TxTmpFile(const QString& AFileName) { return AFileName + QStringLiteral(".ftx.tmp"); }
  static QString TxBakFile(const QString& AFileName) { return AFileName + QStringLiteral(".ftx.bak"); }
  /// "name|NEW" and so on.
  QString FileAndOper() const;
  /// "<name>.ftx.prv": the file a Rewrite replaced, until the rewrite is settled.
  static QString TxPrvFile(const QString& AFileName) { return AFileName + QStringLiteral(".ftx.prv"); }
  /// A diagnostic text: "FStream=$..., FStream.Stream=$..." with the addresses of the
  /// stream and of the stream it wraps ($00000000 for none).
  QString ToString() const;
  /// Not supported: raises "Unsupported or unimplemented features: TFileTxItem.SetAll".
  [[noreturn]] void SetAll();
};

/// Called for each new or updated file just before its content is written out, so the
/// caller can produce the content late (into AStream).
using TFileWriteProc =
    std::function<void(TFileTransactor& ATransactor, const QString& AFileName, std::intptr_t AUserData, TStream& AStream)>;

class TFileTransactor {
 public:
  /// Opens (or starts) the journal ATxName; with AutoRestore a journal left with a file
  /// list by an earlier transaction of this name is restored first. A name that would
  /// leave the journal folder fails "Invalid Path: ...". A journal that is locked by a
  /// living transactor raises EInOutError; one that cannot be read raises too.
  TFileTransactor(const QString& ATxName, bool AutoRestore);
  /// The blob transaction "BLOB_" + ABlobGId of the database ABuddyDB (not owned; its
  /// TB_DBSMRY and TB_BLOB are read with bound statements).
  TFileTransactor(sqlite3* ABuddyDB, const QString& ABlobGId, bool AutoRestore);
  /// Frees unwritten streams; the journal file stays on disk.
  ~TFileTransactor();
  TFileTransactor(const TFileTransactor&) = delete;
  TFileTransactor& operator=(const TFileTransactor&) = delete;

  /// Adds a target to create / replace; without AStream a buffered stream over a
  /// self-deleting temporary file is made. The transactor owns the stream and returns
  /// it for the caller to write into. A transactor whose journal is not at "Started"
  /// (a pending or finished transaction not yet restored) refuses with EqvException.
  TStream* AddWillCreate(const QString& AFileName, TStream* AStream = nullptr, std::intptr_t AUserData = 0);
  TStream* AddWillUpdate(const QString& AFileName, TStream* AStream = nullptr, std::intptr_t AUserData = 0);
  void AddWillDelete(const QString& AFileName, std::intptr_t AUserData = 0);
  /// Adds a target to create (ocNew) or replace (ocUpdate) whose new content is the
  /// complete file AReadyFile: at commit it becomes the temporary side file, renamed
  /// (copied and removed when it lies on another file system), so a large content is not
  /// written twice. Refused like AddWillCreate on a pending journal.
  void AddReadyFile(const QString& AFileName, TOperCode AOper, const QString& AReadyFile);
  int FileCount() const { return static_cast<int>(FTxItems.size()); }

  /// Runs the transaction on from the journal's step. Without ACompCommit it stops at
  /// NewFileOK with the backups kept. Failures are logged and answered false, or
  /// raised when ToRaiseExc; the journal keeps the last finished step.
  bool Commit(const TFileWriteProc& AFileWriter, bool ToRaiseExc, bool ACompCommit);
  /// Undoes the transaction recorded in the journal (also one of an earlier run).
  bool RollBack(bool ToRaiseExc);
  /// For a transaction that stands at NewFileOK (committed without completion): its
  /// new or updated file AFileName takes AContent instead, and the backup of what was
  /// there before the transaction stays, so a file rewritten twice before its
  /// transaction ends still rolls back to its first content. The content goes to the
  /// temporary side file, the current file steps aside to "<file>.ftx.prv", the
  /// temporary moves in; then AThen runs. When AThen raises, the replaced file comes
  /// back and the error passes on; otherwise it is removed. The journal does not
  /// change: a crash at any point rolls back to the original.
  void Rewrite(const QString& AFileName, TStream& AContent, const std::function<void()>& AThen);
  /// Counts the attempt, then completes a blob transaction whose row version rose
  /// since NewFileOK and rolls back everything else.
  bool Restore(bool ToRaiseExc);
  /// Restores every journal of the folder (BlobTxOnly: only blob transactions of
  /// ABuddyDB); a successfully restored journal is deleted. Failures (also journals
  /// that cannot be read, and those tried 3 times already) are logged, kept, and shown
  /// in one "RestorekAll failed!" box when ToPromptExc. Never raises for a journal.
  static void RestoreAll(bool ToPromptExc, bool BlobTxOnly, sqlite3* ABuddyDB);

  // Journal values, in memory (the steps write the file).
  TFileTxStep AxFinStep() const;
  void AxFinStep(TFileTxStep AStep);
  QString AxRemark() const;
  void AxRemark(const QString& ARemark);
  int AxRestoreCount() const;
  void AxRestoreCount(int ACount);
  std::int64_t AxBlobAltVer() const;
  void AxBlobAltVer(std::int64_t ABlobAltVer);
  QString AxBlobOwnerGId() const;
  void AxBlobOwnerGId(const QString& ABlobOwnerGId);

  /// With ADefer, a completed commit returns once its decision is durable, and its
  /// backups (tagged names of this transaction) are removed on a thread of the
  /// file-transaction module; the next transaction of the name takes over what is left
  /// of that instead of waiting. Off by default.
  void SetDeferSideFileRemoval(bool ADefer) { FDeferSideFileRemoval = ADefer; }

  const QString& TxName() const { return FTxName; }
  QString JournalFile() const;
  bool IsBlobTx() const;
  sqlite3* BuddyDB() const { return FBuddyDB; }
  std::intptr_t FTag = 0;

 private:
  struct TListEntry {
    QString FileName;
    TOperCode Oper;
  };
  TStream* AddItem(const QString& AFileName, TOperCode AOper, TStream* AStream, std::intptr_t AUserData);
  void UpdateTxIniFile(TFileTxStep AStep);
  std::vector<TListEntry> JournalList() const;
  void ResetJournal();
  /// Adds backups of earlier transactions to the journal's SweepList (in memory).
  void Carry(const std::vector<QString>& AFiles);
  void DoCommit(const TFileWriteProc& AFileWriter, bool ACompCommit);
  void DoRollBack();

  QString FTxName;
  std::unique_ptr<TMemIniFileEx> FTxIni;
  // The journal's lock: an flock on "<name>.ftx.lck", which the kernel drops with the
  // process, so a crashed holder never leaves a lock that blocks the restore.
  struct TTxLock {
    int Fd = -1;
    QByteArray Path;
    ~TTxLock();  // removes the lock file while still holding it
  };
  std::unique_ptr<TTxLock> FLock;
  sqlite3* FBuddyDB = nullptr;
  bool FDeferSideFileRemoval = false;
  bool FJournalOwed = false;  // a finished journal of ours waits for its side files
  std::vector<std::unique_ptr<TFileTxItem>> FTxItems;
};

namespace qvFileTX {

/// "AppData/FileTxRoom" below the program folder, without a trailing "/"; created
/// when ACreate.
QString FileTxRoom(bool ACreate);
QString EnumName(TOperCode ACode);
QString EnumName(TFileTxStep AStep);
/// Names read without regard to case; others raise EVerifyException.
TOperCode ToOperCode(const QString& AName);
TFileTxStep ToTxStep(const QString& AName);
/// The database's GUID text (TB_DBSMRY row 1), empty when there is none.
QString DbGuidStr(sqlite3* ADatabase);
/// The absolute FN_ALTVER of the TB_BLOB row of ABlobGId; false when there is no row.
bool BlobAltVer(sqlite3* ADatabase, const QString& ABlobGId, std::int64_t& AAltVer);
/// The same as committed: inside an open transaction of ADatabase the row is read
/// through a read-only connection of its own to the same file.
bool CommittedBlobAltVer(sqlite3* ADatabase, const QString& ABlobGId, std::int64_t& AAltVer);
/// For a reader that must not write (a read-only connection, which runs no restore):
/// the file holding the committed content of AFileName, a target of the blob
/// transaction of ABlobGId in ABuddyDB. Without a pending journal of that database
/// naming it, that is AFileName; a crash may have left the committed content in the
/// backup ("<file>.ftx.bak"), or (the row's version rose) in the new file. Nothing is
/// written. A content that no file holds whole raises EqvException naming the recovery.
QString CommittedBlobFile(sqlite3* ABuddyDB, const QString& ABlobGId, const QString& AFileName);
/// Takes the lock file AFile (created when ACreate) without waiting; -1 when another
/// holder has it. The descriptor refers to the file that is at that name when it
/// returns (a lock file removed meanwhile by its last holder is not used).
int TakeLockFile(const QByteArray& AFile, bool ACreate);

/// For tests that stop a transaction at a given point: called after each journal
/// write with the step just recorded. Empty by default.
using TStepObserver = std::function<void(const TFileTransactor& ATx, TFileTxStep AStep)>;
void SetStepObserver(TStepObserver AObserver);
/// Returns once the side files of every commit that deferred their removal are gone.
void WaitSideFileRemoval();
/// For tests that hold the deferred removals back: called on the removing thread
/// before each file goes. Empty by default; set it only while no removal is pending.
using TSweepObserver = std::function<void(const QString& AFile)>;
void SetSweepObserver(TSweepObserver AObserver);

}  // namespace qvFileTX
