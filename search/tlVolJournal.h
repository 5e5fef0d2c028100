// The change journal that the program keeps for each volume while it runs, and the walk
// over every entry of a volume. The file-information bases are built from the walk and
// kept current from the journal's records (through TChangeJournal, tlChgJnl).
//
// A journal is fed by inotify watches on every folder of its volume: creates, deletes
// and moves become records with the reasons create, delete, rename-old and rename-new,
// numbered by an update sequence number (USN: the byte position of the record in the
// journal, each record counted at the length of the file system's version-2 record). A
// journal has a 64-bit id that is new for every start, so an index built from an earlier
// run (or from before an overflow) is seen to be stale; its records are kept in a ring
// of a capped size whose first valid USN advances as old records go.
//
// inotify reports deletes and moves by name only: the journal keeps its own map of
// (folder, name hash) to inode for every entry of the volume, filled by the walk that
// sets the watches and kept by the events, to give those records their inode.
//
// Threads: TVolJournals runs one reader thread for every journal; the other operations
// may be called from any thread (the engine's worker reads, monitors wait).
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Reasons of a journal record.
constexpr std::uint32_t USN_REASON_FILE_CREATE = 0x100;
constexpr std::uint32_t USN_REASON_FILE_DELETE = 0x200;
constexpr std::uint32_t USN_REASON_RENAME_OLD_NAME = 0x1000;
constexpr std::uint32_t USN_REASON_RENAME_NEW_NAME = 0x2000;
// Attributes of a record: a folder, and a name that starts with ".".
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
// Errors of journal operations, with the numbers the file-information base tests.
constexpr int ERROR_JOURNAL_DELETE_IN_PROGRESS = 1178;
constexpr int ERROR_JOURNAL_NOT_ACTIVE = 1179;
constexpr int ERROR_JOURNAL_ENTRY_DELETED = 1181;

/// One journal or walk record. Walk records carry USN 0 and no reason.
struct TUsnRecord {
  std::int64_t Usn = 0;
  std::uint32_t Reason = 0;
  std::uint64_t FileReferenceNumber = 0;        // the inode
  std::uint64_t ParentFileReferenceNumber = 0;  // the folder's inode
  std::uint32_t FileAttributes = 0;
  QString FileName;  // in its original case; empty for the deletes of a folder's content
                     // that left the volume (their names are not kept)

  const QString& FileNameStr() const { return FileName; }
  int FileNameCharCount() const { return static_cast<int>(FileName.size()); }
  /// The length the file system's version-2 record would have (60 bytes and the
  /// UTF-16 name, rounded up to 8): what the ring's cap and the USNs count.
  std::uint32_t RecordLength() const { return (60u + 2u * static_cast<std::uint32_t>(FileName.size()) + 7u) & ~7u; }
};

/// The state of a journal.
struct TUsnJournalData {
  std::uint64_t UsnJournalID = 0;
  std::int64_t FirstUsn = 0;  // the oldest record still held
  std::int64_t NextUsn = 0;   // the USN the next record gets
  std::int64_t LowestValidUsn = 0;
  std::int64_t MaxUsn = 0;
  std::uint64_t MaximumSize = 0;
  std::uint64_t AllocationDelta = 0;
};

namespace tlVolJournal {

/// One entry met by the walk.
struct TWalkEntry {
  std::uint64_t Ino = 0;
  std::uint64_t ParentIno = 0;
  QByteArray Name;  // the file system's bytes
  bool IsDir = false;
};
/// Gets each entry; false stops the walk.
using TWalkProc = std::function<bool(const TWalkEntry&)>;
/// Called for each folder (the start folder first) before it is read; false skips its
/// content. May raise to abandon the walk.
using TDirHook = std::function<bool(const QByteArray& APath, std::uint64_t AIno)>;

struct TWalkResult {
  std::int64_t Count = 0;  // entries passed to the callback
  bool Stopped = false;    // by the callback or the termination poll
};

/// Walks every entry below the folder AStartPath (not the folder itself) that lies on
/// the file system ADev, depth first with an explicit stack of open folders: names and
/// inodes from readdir, an fstatat only for folders and unknown types (a folder on
/// another device, a nested mount, is left out with its content), symbolic links listed
/// but never followed. A folder already met in the walk (a bind mount inside the volume)
/// is logged and left out with its content. A folder that cannot be read is logged and
/// its content skipped.
/// ATerminated is asked every 50 entries. A start folder that cannot be opened, or lies
/// on another device, raises EOSError.
TWalkResult WalkTree(const QByteArray& AStartPath, std::uint64_t ADev, const TWalkProc& AOnEntry,
                     const TDirHook& AOnDir = {}, const std::function<bool()>& ATerminated = {});
/// The record attributes of a name: folder, and hidden for a leading ".".
std::uint32_t AttributesOf(const QByteArray& AName, bool AIsDir);
/// Raises EOSError with one of the journal errors above (or an errno value) and AInfo.
[[noreturn]] void RaiseJnlError(int ACode, const QString& AInfo = {});
/// The text of a journal error or an errno value.
QString JnlErrorMessage(int ACode);

/// What a walk run by the starter of a journal tells the journal (see TVolJournal::Start).
struct TStartSink {
  /// A folder, before its content is read or taken as known: it gets its watch.
  std::function<void(const QByteArray& APath, std::uint64_t AIno)> Folder;
  /// One entry of a folder given to Folder (a folder entry before its own Folder call).
  std::function<void(std::uint64_t AParent, const QByteArray& AName, std::uint64_t AIno, bool AIsDir)> Entry;
};
/// A walk of the whole volume that tells ASink every folder and entry it meets; it may
/// take the content of a folder from an index instead of reading it.
using TStartWalk = std::function<void(const TStartSink& ASink)>;

/// What tests replace: adding a watch (inotify_add_watch unless set), and a call before
/// the reader reads a journal's events. Set while no journal runs.
struct TSeams {
  std::function<int(int AFd, const char* APath, std::uint32_t AMask)> AddWatch;
  std::function<void()> BeforeRead;
};
TSeams& Seams();

}  // namespace tlVolJournal

/// The journal of one volume. Created by TVolJournals; inactive until Start.
class TVolJournal {
 public:
  /// Delay after which a move-from whose move-to did not follow counts as a delete.
  static constexpr int kMovePairMS = 10;

  TVolJournal(QChar ALetter, const QString& AMountPath, std::uint64_t ADev, std::function<void()> AWakeReader);
  ~TVolJournal();
  TVolJournal(const TVolJournal&) = delete;
  TVolJournal& operator=(const TVolJournal&) = delete;

  QChar Letter() const { return FLetter; }
  const QString& MountPath() const { return FMountPath; }
  std::uint64_t Dev() const { return FDev; }

  /// The state; false with ERROR_JOURNAL_NOT_ACTIVE in AError when the journal does not run.
  bool Query(TUsnJournalData& AData, int& AError);
  /// Starts the journal (a new id, an empty ring of AMaximumSize bytes, watches on every
  /// folder); on a running journal only sets the sizes. False when it cannot run: the
  /// volume ran out of watches in this run (logged once), ATerminated answered true, or
  /// its owner stopped (before or during the start).
  /// With AWalk, the caller's walk fills the watches and the map (one walk serves the
  /// caller and the journal); it runs whenever the start does, also to its end when the
  /// watches run out on the way (the journal then stays off). Without it the journal
  /// walks the volume itself. Other failures raise EOSError.
  bool Start(std::uint64_t AMaximumSize, std::uint64_t AAllocationDelta, const std::function<bool()>& ATerminated,
             const tlVolJournal::TStartWalk& AWalk = {});
  /// Whether the volume ran out of inotify watches in this run (the journal stays off).
  bool OutOfWatches();
  /// Stops the journal (its records go).
  void Stop();
  /// Copies into ABatch the records from AStartUsn on whose reason meets AReasonMask,
  /// about AMaxBytes of them, and moves AStartUsn past the records looked at. Raises
  /// ERROR_JOURNAL_NOT_ACTIVE when the journal does not run or has another id, and
  /// ERROR_JOURNAL_ENTRY_DELETED when AStartUsn lies before the first record held.
  void Read(std::uint64_t AJournalId, std::int64_t& AStartUsn, std::uint32_t AReasonMask,
            std::vector<TUsnRecord>& ABatch, std::size_t AMaxBytes);
  /// Asks for AEventFd to be signalled (written once) when the journal AJournalId holds
  /// records from AStartUsn on, or stops, or gets a new id; signalled at once when that
  /// is already so. False (nothing registered) when the journal does not run or has
  /// another id. Once RemoveWaiter returned, the journal never touches the descriptor.
  bool AddWaiter(int AEventFd, std::uint64_t AJournalId, std::int64_t AStartUsn);
  void RemoveWaiter(int AEventFd);

  // Implementation types (tlVolJournal.cpp).
  struct TState;
  class TInotify;

 private:
  friend class TVolJournals;
  /// The reader's side: the inotify instance to poll, and its events (AStopping ends
  /// a walk below a new folder early).
  std::shared_ptr<TInotify> CurrentInotify();
  /// Stops the journal; with AClose for good (its owner stops or replaced it): a later
  /// Start does nothing, and the reader is never woken again.
  void _Stop(bool AClose);
  void ProcessEvents(const std::shared_ptr<TInotify>& AInotify, const std::atomic<bool>& AStopping);
  /// The time (steady ms) at which a waiting move-from falls due, 0 when none waits.
  std::int64_t PendingMoveDue();
  void FlushPendingMove(std::int64_t ANowMS);

  const QChar FLetter;
  const QString FMountPath;
  const std::uint64_t FDev;
  const std::function<void()> FWakeReader;
  std::mutex FStartLock;  // one Start at a time
  std::mutex FLock;       // the state
  std::unique_ptr<TState> FState;
};

/// The journals of this computer's volumes, by letter slot, and their reader thread.
/// Owned by the change-journal module; any thread.
class TVolJournals {
 public:
  TVolJournals();
  ~TVolJournals();
  TVolJournals(const TVolJournals&) = delete;
  TVolJournals& operator=(const TVolJournals&) = delete;

  /// The journal of the volume in letter slot ALetter: the one there is (null when
  /// none) or, with AMake, a new one for the volume now in that slot (null when no
  /// volume holds it). A volume now mounted elsewhere than its journal's gets a new one.
  /// Null once stopped.
  std::shared_ptr<TVolJournal> Journal(QChar ALetter, bool AMake);
  /// Ends the reader thread (joined) and stops every journal for good (a later Start of
  /// one does nothing). Any thread but the reader.
  void Stop();
  /// Tells the reader and its walks to end soon, without waiting: a shutdown calls it
  /// before it waits for the journals' users (a walk holds its journal's lock).
  void SignalStop();
  /// Reader threads that have not ended, in this process (0 once every owner stopped).
  static int RunningReaders();

 private:
  void _Wake();
  void _ReaderMain();

  std::mutex FLock;
  std::map<QChar, std::shared_ptr<TVolJournal>> FJournals;
  int FWakeFd = -1;
  std::atomic<bool> FStopping{false};
  bool FStopped = false;
  std::thread FReader;
};
