// The change journal of a volume as the file-information base uses it (TChangeJournal),
// and the journal monitors that ask for an index refresh once a volume changed
// (TChgJnlBM, the change-journal module, registered as "ChgJnlBM").
//
// The journals themselves (tlVolJournal) belong to the module and run while it lives;
// TChangeJournal finds them through TChgJnlBM::Journals(). A monitor is a thread
// "JnlMon_" plus the drive letter that waits, without reading anything, until its
// volume's journal holds records past the position the index stopped at, then posts
// AM_RefreshFIB with the letter to its receiver after 30 s and ends. At most one monitor
// runs per drive.
//
// A file-information base keeps its volume's index with it: QueryStast (not active:
// CreateJnl with the index's own scan as the journal's walk, so one walk serves both; out
// of inotify watches: the scan alone, at every refresh); a journal id other than the one
// it saved, or a saved position below FirstUsn, means a scan of the folders changed since
// the last one; then IterUsnRec from the saved position applies the records since
// (reasons create, delete, rename old and new, each with the entry's inode), and
// RegJnlNotify starts the monitor that asks for the next refresh.
//
// Threads: TChangeJournal on the background engine's worker; the module, its handlers,
// InitChgJnlBM and the monitors' start and stop on the main thread.
#pragma once

#include "bus/qvModule.h"
#include "bus/tlShellIntf.h"
#include "system/qvVolume.h"
#include "tlVolJournal.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

/// Start a monitor: WParam is the TJournalMonitor (owned by the message).
constexpr std::uint32_t AM_RegJnlMon = 0x8478;
/// Stop the monitor of the drive whose letter's character code is WParam (0: all).
constexpr std::uint32_t AM_StopJnlMon = 0x847B;

/// What the file-information base reads with: the reason mask of its records.
constexpr std::uint32_t kFibReasonMask = 0x3B00;

/// Where a journal read starts and what it asks for.
struct TReadUsnJournalData {
  std::int64_t StartUsn = 0;
  std::uint32_t ReasonMask = 0;
  std::uint32_t ReturnOnlyOnClose = 0;
  std::uint64_t Timeout = 0;
  std::uint64_t BytesToWaitFor = 0;
  std::uint64_t UsnJournalID = 0;
};

/// Gets each record; setting AStop ends the iteration.
using TUsnRecIterProc = std::function<void(const TUsnRecord& ARec, bool& AStop)>;

/// The parameter of one monitor: its drive, where to wait from and who gets the refresh.
struct TJournalMonitor {
  QChar FDriveLetter;
  TReadUsnJournalData FReadJnlData;
  QString FJnlMsgRcv;
};

/// The change journal of the volume in one letter slot. Engine worker only.
class TChangeJournal {
 public:
  /// Finds the volume and its root and trash folders; a letter without a volume, or a
  /// volume whose root cannot be opened, raises EOSError with "Open Volumn failed,
  /// Driver %s:\ ".
  TChangeJournal(QChar ADriverLetter, const QString& AJnlMsgRcv);
  /// Stops the drive's monitor (posts AM_StopJnlMon when "ChgJnlBM" is registered).
  ~TChangeJournal();
  TChangeJournal(const TChangeJournal&) = delete;
  TChangeJournal& operator=(const TChangeJournal&) = delete;

  QChar DriveLetter() const { return FDriveLetter; }
  const QString& MountPath() const { return FVolume.MountPath; }
  /// The inode of the volume's root folder.
  std::uint64_t RootFRN() const { return FRootFRN; }
  /// The inode of the volume's trash folder (the user's trash when it lies on this
  /// volume, else "<mount>/.Trash-<uid>", else "<mount>/.Trash/<uid>"); 0 when none.
  std::uint64_t RecycleBinFRN() const { return FRecycleBinFRN; }
  /// The inodes of every trash folder of those three that the volume holds.
  const std::vector<std::uint64_t>& RecycleBinFRNs() const { return FRecycleBinFRNs; }
  /// Looks for the trash folders again (one may have been made since); their paths in
  /// the order of RecycleBinFRNs.
  QStringList ReadRecycleBins();
  /// Where the last read stopped.
  std::int64_t NextUsn() const { return FReadJnlData.StartUsn; }

  /// The journal's state; false when no journal runs for the volume in this run
  /// (LastError() is then ERROR_JOURNAL_NOT_ACTIVE, or ENOSPC when the volume ran out of
  /// inotify watches in this run: it is not followed until the program starts again).
  bool QueryStast(TUsnJournalData& AData);
  int LastError() const { return FLastError; }
  /// Starts the volume's journal (a running one only takes the sizes). A journal that
  /// cannot run (the volume ran out of inotify watches in this run, logged once; the
  /// change-journal module not running) stays not active, silently; any other failure
  /// raises "Create Journal for drive %s failed, err_code: %d, err_msg: %s".
  void CreateJnl(std::uint64_t AMaximumSize, std::uint64_t AAllocationDelta);
  /// The same with the caller's walk of the volume (see TVolJournal::Start), which runs
  /// exactly once whatever becomes of the journal (with a sink that does nothing when
  /// the journal cannot start). Returns whether the journal runs.
  bool CreateJnl(std::uint64_t AMaximumSize, std::uint64_t AAllocationDelta, const tlVolJournal::TStartWalk& AWalk);
  /// Stops the journal when it runs with the id AUsnJournalID; otherwise raises
  /// ERROR_JOURNAL_NOT_ACTIVE.
  void DeleteJnl(std::uint64_t AUsnJournalID, std::uint32_t ADeleteFlags);
  /// Walks the volume (its master-file-table enumeration): every entry below the root,
  /// once, as a record with USN 0. ALowUsn and AHighUsn are taken for the interface's
  /// sake: the walk knows no USN of an entry, so every entry passes. Returns the number
  /// of records passed to AIterFunc; the walk ends when AIterFunc stops it or the thread
  /// is terminating.
  std::int64_t IterMftUsnRec(std::int64_t ALowUsn, std::int64_t AHighUsn, const TUsnRecIterProc& AIterFunc);
  /// Reads the journal AUsnJnlID from AStartUsn: every record whose reason meets
  /// AReasonMask goes to AIterFunc; NextUsn() then is the position after the last
  /// record, or the record at which AIterFunc stopped (so it is read again next time).
  /// Raises ERROR_JOURNAL_NOT_ACTIVE (not running, or another id) and
  /// ERROR_JOURNAL_ENTRY_DELETED (AStartUsn before the first record held).
  /// AReturnOnlyOnClose has no meaning here. Returns the number of records passed.
  std::int64_t IterUsnRec(std::uint64_t AUsnJnlID, std::int64_t AStartUsn, std::uint32_t AReasonMask,
                          bool AReturnOnlyOnClose, const TUsnRecIterProc& AIterFunc);
  /// Asks the change-journal module for a monitor of this drive that waits from
  /// NextUsn() (nothing when the module is not running).
  void RegJnlNotify();

 private:
  std::shared_ptr<TVolJournal> _Journal(bool AMake) const;

  QChar FDriveLetter;
  QString FJnlMsgRcv;
  TVolumeInfo FVolume;
  std::uint64_t FRootFRN = 0;
  std::uint64_t FRecycleBinFRN = 0;
  std::vector<std::uint64_t> FRecycleBinFRNs;
  TReadUsnJournalData FReadJnlData;
  int FLastError = 0;
};

class TChgJnlBM;
/// The module while it lives. Main thread.
extern TChgJnlBM* gChgJnlBM;

/// The change-journal module: owns the volumes' journals and runs the monitors.
class TChgJnlBM : public TQuorvModule {
  Q_OBJECT
 public:
  /// The monitors' delays; tests shorten them (set while no monitor runs).
  struct TDelays {
    int WaitRoundMS = 180000;        // one round of waiting
    int RefreshDelayMS = 30000;      // from a change to the refresh request
    int FailedStartDelayMS = 10000;  // from a failed start to the refresh request
  };
  static TDelays& Delays();

  /// True creates the module when missing; false stops every monitor and the journals,
  /// waits for all their threads (the main thread's messages processed meanwhile) and
  /// frees the module. A failure is logged.
  static void InitChgJnlBM(bool ADoInit);
  /// The journals of the running module; null while there is none. Any thread.
  static std::shared_ptr<TVolJournals> Journals();
  /// Monitor threads of this process that have not ended.
  static int RunningMonitors();

  explicit TChgJnlBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  ~TChgJnlBM() override;

  /// Starts a monitor for the message's TJournalMonitor unless one runs for its drive.
  void ProdAM_RegJnlMon(TMessage& AMsg);
  /// Tells the monitors of the drive WParam (0: all) to end.
  void ProdAM_StopJnlMon(TMessage& AMsg);
  /// The drives whose monitors have not ended (upper case).
  QString LiveMonitorDrives() const;

  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(AM_RegJnlMon, ProdAM_RegJnlMon)
  QV_MSG(AM_StopJnlMon, ProdAM_StopJnlMon)
  QV_END_MSG_MAP()

 private:
  struct TMonThread;
  void _Reap();
  void _Stop(QChar ALetter);
  void _JoinAll();
  /// Stops every monitor and the journals and joins their threads; may run again after
  /// it raised.
  void _Shutdown();

  std::shared_ptr<TVolJournals> FJournals;
  std::vector<std::unique_ptr<TMonThread>> FMonitors;
  bool FClosing = false;  // no monitor starts once the module is being freed
};
