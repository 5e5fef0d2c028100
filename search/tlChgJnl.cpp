/*
 * Ties each volume's change journal to the index code and runs the threads that ask for a refresh
 * once a journal moves on. TChangeJournal looks its journal up by drive letter for each operation,
 * through a shared pointer the module publishes while it lives, so the lookup may give null.
 * IterUsnRec leaves its end position in FReadJnlData, RegJnlNotify sends a copy to the module, and
 * the module starts a thread that waits from there, posts one refresh and ends. Shutdown signals
 * the monitors and the journals, joins the threads, and then stops the journals.
 */
#include "tlChgJnl.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "system/qvSmpSglt.h"
#include "system/qvThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

TChgJnlBM* gChgJnlBM = nullptr;

namespace {

const QString kTargetName = QStringLiteral("ChgJnlBM");
// What one journal read copies at most (the size of the file system's read buffer).
constexpr std::size_t kReadBytes = 0x200000;

// Guards the pointer gJournals, not the journals behind it: a reader copies the shared pointer
// under the lock and works without it.
std::mutex gJournalsLock;
std::shared_ptr<TVolJournals> gJournals;
std::atomic<int> gRunningMonitors{0};

QString Letter(QChar ALetter) { return QString(ALetter); }

// Runs on monitor threads and in the module's handler, so a failed delivery must not escape; it is
// logged and not repeated.
void PostRefresh(const QString& AReceiver, QChar ALetter, int ADelayMS) {
  try {
    qvGenMsg::DeliverMsg(AReceiver, AM_RefreshFIB, qintptr(ALetter.unicode()), 0, true, ADelayMS);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Post AM_RefreshFIB, Driver %s:\\"), {Letter(ALetter)});
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TChangeJournal

TChangeJournal::TChangeJournal(QChar ADriverLetter, const QString& AJnlMsgRcv)
    : FDriveLetter(ADriverLetter.toUpper()), FJnlMsgRcv(AJnlMsgRcv) {
  const QString openFailed = Format(QStringLiteral("Open Volumn failed, Driver %s:\\ "), {Letter(FDriveLetter)});
  // The lookup returns just true or false, so ENODEV stands in as the error code.
  if (!qvVolume::VolumeOfLetter(FDriveLetter, FVolume)) qvExc::RaiseOsErrorCode(ENODEV, openFailed);
  const int fd = ::open(QFile::encodeName(FVolume.MountPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) qvExc::RaiseOsErrorCode(errno, openFailed);
  struct stat st {};
  const bool statOk = ::fstat(fd, &st) == 0;
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (!statOk) qvExc::RaiseOsErrorCode(err, openFailed);
  FRootFRN = st.st_ino;
  // The trash lookup below and the tree walk compare against this device number, so it has to be
  // set before ReadRecycleBins runs.
  if (FVolume.DevId == 0) FVolume.DevId = st.st_dev;
  ReadRecycleBins();
}

QStringList TChangeJournal::ReadRecycleBins() {
  // The freedesktop trash folders that can lie on this volume, the user's own first.
  const QString uid = QString::number(::getuid());
  QStringList trash;
  const QString userTrash =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
  TVolumeInfo v;
  // The user's trash is a candidate only when its path resolves to this drive's letter; the two
  // folders under the mount path are tried regardless.
  if (qvVolume::VolumeOfPath(userTrash, v) && v.Letter.toUpper() == FDriveLetter) trash << userTrash;
  trash << FVolume.MountPath + QStringLiteral("/.Trash-") + uid << FVolume.MountPath + QStringLiteral("/.Trash/") + uid;
  FRecycleBinFRNs.clear();
  QStringList found;
  for (const QString& t : trash) {
    struct stat ts {};
    // lstat does not follow a symbolic link, so a link with a trash folder's name is left out. The
    // device check leaves out a folder on which another file system is mounted.
    if (::lstat(QFile::encodeName(t).constData(), &ts) == 0 && S_ISDIR(ts.st_mode) &&
        std::uint64_t(ts.st_dev) == FVolume.DevId) {
      FRecycleBinFRNs.push_back(ts.st_ino);
      found << t;
    }
  }
  // Order decides: with uid 1000, no user trash here and both mount folders present, the inode of
  // .Trash-1000 becomes the main one and that of .Trash/1000 stays second in the list.
  FRecycleBinFRN = FRecycleBinFRNs.empty() ? 0 : FRecycleBinFRNs.front();
  return found;
}

// The stop goes by letter, so it ends the drive's monitor whichever object registered it. An
// exception must not leave a destructor, hence the catch.
TChangeJournal::~TChangeJournal() {
  try {
    qvGenMsg::TryDeliverMsg(kTargetName, AM_StopJnlMon, qintptr(FDriveLetter.unicode()), 0, true);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("~TChangeJournal, Driver %s:\\"), {Letter(FDriveLetter)});
  }
}

std::shared_ptr<TVolJournal> TChangeJournal::_Journal(bool AMake) const {
  const std::shared_ptr<TVolJournals> journals = TChgJnlBM::Journals();
  return journals ? journals->Journal(FDriveLetter, AMake) : nullptr;
}

bool TChangeJournal::QueryStast(TUsnJournalData& AData) {
  const std::shared_ptr<TVolJournal> jnl = _Journal(false);
  // Preset for the case without a journal, where Query is not called and sets no code.
  FLastError = ERROR_JOURNAL_NOT_ACTIVE;
  const bool ok = jnl && jnl->Query(AData, FLastError);
  if (!ok && jnl && jnl->OutOfWatches()) FLastError = ENOSPC;
  qvExc::SetLastOsError(FLastError);
  return ok;
}

void TChangeJournal::CreateJnl(std::uint64_t AMaximumSize, std::uint64_t AAllocationDelta) {
  const std::shared_ptr<TVolJournal> jnl = _Journal(true);
  if (!jnl) return;  // no module, or the volume left its slot: the journal stays not active
  try {
    jnl->Start(AMaximumSize, AAllocationDelta, [] { return qvSmpSglt::IsTerminated(); });
  } catch (const EOSError& e) {
    throw EOSError(Format(QStringLiteral("Create Journal for drive %s failed, err_code: %d, err_msg: %s"),
                          {Letter(FDriveLetter), e.ErrorCode, tlVolJournal::JnlErrorMessage(e.ErrorCode)}),
                   e.ErrorCode);
  }
}

bool TChangeJournal::CreateJnl(std::uint64_t AMaximumSize, std::uint64_t AAllocationDelta,
                               const tlVolJournal::TStartWalk& AWalk) {
  const std::shared_ptr<TVolJournal> jnl = _Journal(true);
  bool walked = false;
  // Start may return without reaching the walk, so the wrapper notes the call. That flag, not
  // Start's result, decides below whether the walk still has to run here.
  const tlVolJournal::TStartWalk walk = [&](const tlVolJournal::TStartSink& ASink) {
    walked = true;
    AWalk(ASink);
  };
  bool running = false;
  if (jnl) {
    try {
      running = jnl->Start(AMaximumSize, AAllocationDelta, [] { return qvSmpSglt::IsTerminated(); }, walk);
    } catch (const EOSError& e) {
      throw EOSError(Format(QStringLiteral("Create Journal for drive %s failed, err_code: %d, err_msg: %s"),
                            {Letter(FDriveLetter), e.ErrorCode, tlVolJournal::JnlErrorMessage(e.ErrorCode)}),
                     e.ErrorCode);
    }
  }
  // No journal (the module does not run, the volume left its slot, it ran out of
  // watches before): the walk serves its caller alone.
  if (!walked) AWalk(tlVolJournal::TStartSink{[](const QByteArray&, std::uint64_t) {},
                                             [](std::uint64_t, const QByteArray&, std::uint64_t, bool) {}});
  return running;
}

void TChangeJournal::DeleteJnl(std::uint64_t AUsnJournalID, std::uint32_t) {
  const std::shared_ptr<TVolJournal> jnl = _Journal(false);
  TUsnJournalData data;
  int err = 0;
  // The id is compared only after Query succeeded. A caller holding the id of an earlier journal
  // therefore cannot stop one that was started since.
  if (!jnl || !jnl->Query(data, err) || data.UsnJournalID != AUsnJournalID)
    tlVolJournal::RaiseJnlError(ERROR_JOURNAL_NOT_ACTIVE, Format(QStringLiteral(" Driver %s:\\"), {Letter(FDriveLetter)}));
  jnl->Stop();
}

std::int64_t TChangeJournal::IterMftUsnRec(std::int64_t, std::int64_t, const TUsnRecIterProc& AIterFunc) {
  // One record is reused for the whole walk, so AIterFunc must copy what it wants to keep. Fields
  // not set below keep their defaults.
  TUsnRecord rec;
  auto onEntry = [&](const tlVolJournal::TWalkEntry& AEntry) {
    rec.FileReferenceNumber = AEntry.Ino;
    rec.ParentFileReferenceNumber = AEntry.ParentIno;
    rec.FileAttributes = tlVolJournal::AttributesOf(AEntry.Name, AEntry.IsDir);
    rec.FileName = QFile::decodeName(AEntry.Name);
    bool stop = false;
    AIterFunc(rec, stop);
    // The meaning flips here: AIterFunc sets true to stop, while the walk continues on true.
    return !stop;
  };
  return tlVolJournal::WalkTree(QFile::encodeName(FVolume.MountPath), FVolume.DevId, onEntry, {},
                                [] { return qvSmpSglt::IsTerminated(); })
      .Count;
}

std::int64_t TChangeJournal::IterUsnRec(std::uint64_t AUsnJnlID, std::int64_t AStartUsn, std::uint32_t AReasonMask,
                                        bool AReturnOnlyOnClose, const TUsnRecIterProc& AIterFunc) {
  // Stored before the journal is looked up, so NextUsn and RegJnlNotify have this position and id
  // even when the read raises.
  FReadJnlData = {AStartUsn, AReasonMask, AReturnOnlyOnClose ? 1u : 0u, 0, 0, AUsnJnlID};
  const std::shared_ptr<TVolJournal> jnl = _Journal(false);
  if (!jnl) tlVolJournal::RaiseJnlError(ERROR_JOURNAL_NOT_ACTIVE, Format(QStringLiteral(" Driver %s:\\"), {Letter(FDriveLetter)}));
  std::vector<TUsnRecord> batch;
  std::int64_t count = 0;
  for (;;) {
    std::int64_t next = FReadJnlData.StartUsn;
    jnl->Read(AUsnJnlID, next, AReasonMask, batch, kReadBytes);
    // The end is an empty batch with an unmoved position. An empty batch that did move the
    // position, with nothing to pass on, goes round again.
    if (batch.empty() && next == FReadJnlData.StartUsn) break;
    for (const TUsnRecord& rec : batch) {
      bool stop = false;
      AIterFunc(rec, stop);
      ++count;
      if (stop) {
        // Example: with records at 100 and 140 and a stop at 140, the position becomes 140 and the
        // count returned is 2, since the stopping record is counted too.
        FReadJnlData.StartUsn = rec.Usn;  // read again next time
        return count;
      }
    }
    // Moved on after the whole batch was handed over. If AIterFunc raises midway, the position is
    // still the batch's start and those records come again.
    FReadJnlData.StartUsn = next;
  }
  return count;
}

// Call it after IterUsnRec, which fills the position and journal id; before that both are 0. The
// monitor gets copies, so it does not depend on this object's lifetime.
void TChangeJournal::RegJnlNotify() {
  auto mon = std::make_shared<TJournalMonitor>();
  mon->FDriveLetter = FDriveLetter;
  mon->FReadJnlData = FReadJnlData;
  mon->FJnlMsgRcv = FJnlMsgRcv;
  qvGenMsg::TryDeliverMsg(kTargetName, AM_RegJnlMon, TMsgParam::Owned(std::move(mon)), 0, true);
}

// ---------------------------------------------------------------------------
// TChgJnlBM

/// One monitor thread. The record outlives its thread: the module joins it first.
struct TChgJnlBM::TMonThread {
  QChar Letter;
  // An eventfd that _Stop writes and the thread polls. It is closed after the join, so its number
  // cannot be reused while the thread still polls it.
  int StopFd = -1;
  std::atomic<bool> Stop{false};
  // Set by the thread as its last access to this record; from then on the record may be freed
  // after a short join.
  std::atomic<bool> Done{false};
  std::thread Thread;
  ~TMonThread() {
    if (Thread.joinable()) Thread.join();
    if (StopFd >= 0) ::close(StopFd);
  }
};

namespace {

// Wakes the module when a monitor ends (its shutdown waits for them).
struct TDoneSignal {
  std::mutex Lock;
  std::condition_variable Cond;
};
TDoneSignal& DoneSignal() {
  static TDoneSignal s;
  return s;
}

// Body of a monitor thread. It ends after one refresh request, or without one when it is told to
// stop.
void MonitorMain(const std::shared_ptr<TVolJournals>& AJournals, const TJournalMonitor& AMon, int AStopFd,
                 std::atomic<bool>& AStop, const TChgJnlBM::TDelays& ADelays) {
  const QChar letter = AMon.FDriveLetter;
  const QByteArray name = QByteArray("JnlMon_") + QString(letter).toLatin1();
  pthread_setname_np(pthread_self(), name.constData());
  // Makes IsTerminated() on this thread follow the record's Stop flag.
  qvSmpSglt::SetThreadTerminateFlag(&AStop);

  const std::shared_ptr<TVolJournal> jnl = AJournals ? AJournals->Journal(letter, false) : nullptr;
  const int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without an eventfd this is errno; a missing journal and a refused waiter are both reported as
  // not active.
  int err = efd < 0 ? errno : ERROR_JOURNAL_NOT_ACTIVE;
  const bool started =
      efd >= 0 && jnl && jnl->AddWaiter(efd, AMon.FReadJnlData.UsnJournalID, AMon.FReadJnlData.StartUsn);
  if (!started) {
    // Nothing to wait on: the refresh that this request causes starts the next monitor,
    // so this one ends at once instead of blocking its drive.
    PostRefresh(AMon.FJnlMsgRcv, letter, ADelays.FailedStartDelayMS);
    logger().Error(QStringLiteral("Journal wait could not start, Driver %s:\\, GetLastOsError=%d, Err Msg=%s"),
                   {Letter(letter), err, tlVolJournal::JnlErrorMessage(err)});
  } else {
    while (!qvSmpSglt::IsTerminated()) {
      pollfd fds[2] = {{efd, POLLIN, 0}, {AStopFd, POLLIN, 0}};
      const int rc = ::poll(fds, 2, ADelays.WaitRoundMS);
      // Stop is tested before the journal's descriptor, so when both are ready the thread ends
      // without posting.
      if (qvSmpSglt::IsTerminated() || (rc > 0 && (fds[1].revents & POLLIN))) break;
      // A round that times out, 180 s by default, just checks the flag again and waits on.
      if (rc == 0) continue;
      if (rc < 0) {
        err = errno;
        if (err != EINTR)
          logger().Warning(QStringLiteral("poll failed, ThreadId=%d, Driver %s:\\, err_code=%d, err_msg=%s"),
                           {qvThread::CurrentTID(), Letter(letter), err, qvExc::OsErrorMessage(err)});
        continue;
      }
      if (fds[0].revents & POLLIN) {
        PostRefresh(AMon.FJnlMsgRcv, letter, ADelays.RefreshDelayMS);
        break;
      }
      // Reached when poll reports something other than readable data, such as an error state on a
      // descriptor.
      logger().Error(QStringLiteral("unhandled case, ret=%d"), {rc});
      break;
    }
  }
  // The waiter is taken back before the descriptor is closed; otherwise the journal could signal a
  // number that has since been given to another file.
  if (jnl && efd >= 0) jnl->RemoveWaiter(efd);
  if (efd >= 0) ::close(efd);
  // The flag lives in the monitor's record, so the thread drops its pointer to it before ending.
  qvSmpSglt::SetThreadTerminateFlag(nullptr);
}

}  // namespace

TChgJnlBM::TDelays& TChgJnlBM::Delays() {
  static TDelays d;
  return d;
}

std::shared_ptr<TVolJournals> TChgJnlBM::Journals() {
  std::lock_guard<std::mutex> l(gJournalsLock);
  return gJournals;
}

int TChgJnlBM::RunningMonitors() { return gRunningMonitors.load(); }

void TChgJnlBM::InitChgJnlBM(bool ADoInit) {
  if (ADoInit) {
    if (!gChgJnlBM) gChgJnlBM = new TChgJnlBM;
    return;
  }
  if (!gChgJnlBM) return;
  // The stopping runs here, where its failure can be caught (a destructor cannot pass
  // one on); the destructor then finishes what it left.
  try {
    gChgJnlBM->_Shutdown();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Stop all Journal Monitor"), {});
  }
  // The destructor runs _Shutdown a second time; FClosing then skips the unregistering, and the
  // other steps find little or nothing left.
  delete gChgJnlBM;
  gChgJnlBM = nullptr;
}

TChgJnlBM::TChgJnlBM(QObject* AOwner, void* P2, void* P3)
    : TQuorvModule(AOwner, P2, P3), FJournals(std::make_shared<TVolJournals>()) {
  {
    std::lock_guard<std::mutex> l(gJournalsLock);
    gJournals = FJournals;
  }
  Handle();
  qvGenMsg::RegMsgTarget(kTargetName, this);
}

TChgJnlBM::~TChgJnlBM() {
  try {
    _Shutdown();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("~TChgJnlBM"), {});
  }
  if (gChgJnlBM == this) gChgJnlBM = nullptr;
}

void TChgJnlBM::_Shutdown() {
  // Each step may run again (from the destructor after a failure here).
  if (!FClosing) {
    // A registration still queued may be handled while the monitors are waited for.
    FClosing = true;
    // A failure is logged here so that the steps below still run.
    try {
      qvGenMsg::UnregMsgTarget(kTargetName);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("~TChgJnlBM: unregister"), {});
    }
  }
  // The reader's walks (a restart, a folder tree moved in) end first: a walk holds its
  // journal's lock, which each ending monitor needs to take its waiter back.
  _Stop(QChar());
  FJournals->SignalStop();
  // Every thread that uses the journals ends and is joined before they go.
  _JoinAll();
  {
    std::lock_guard<std::mutex> l(gJournalsLock);
    // Withdrawn only if still this module's own; journals published by another instance stay.
    if (gJournals == FJournals) gJournals.reset();
  }
  FJournals->Stop();
}

void TChgJnlBM::ProdAM_RegJnlMon(TMessage& AMsg) {
  const std::shared_ptr<TJournalMonitor> mon = AMsg.WParam.Shared<TJournalMonitor>();
  if (!mon || FClosing) return;
  mon->FDriveLetter = mon->FDriveLetter.toUpper();
  // Joins ended monitors first, so their records do not pile up.
  _Reap();
  // A second request for a drive is dropped along with its position; the running monitor goes on
  // waiting from its own.
  for (const auto& m : FMonitors)
    if (m->Letter == mon->FDriveLetter && !m->Done.load()) return;  // one monitor per drive
  auto rec = std::make_unique<TMonThread>();
  rec->Letter = mon->FDriveLetter;
  rec->StopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (rec->StopFd < 0) {
    const int err = errno;
    logger().Error(QStringLiteral("Journal wait could not start, Driver %s:\\, GetLastOsError=%d, Err Msg=%s"),
                   {Letter(mon->FDriveLetter), err, qvExc::OsErrorMessage(err)});
    // A refresh is requested although nothing changed, because the refresh is what registers the
    // next monitor; without it the drive would no longer be followed.
    PostRefresh(mon->FJnlMsgRcv, mon->FDriveLetter, Delays().FailedStartDelayMS);
    return;
  }
  // Stays valid when rec moves into FMonitors, since the move changes the owner and not the
  // address.
  TMonThread* r = rec.get();
  // Copied on the main thread, so the monitor does not read the shared settings.
  const TDelays delays = Delays();
  // Counted before the thread exists, because a quick thread could otherwise decrement first.
  ++gRunningMonitors;
  try {
    r->Thread = std::thread([journals = FJournals, mon, r, delays] {
      // An exception leaving a thread function would end the whole process.
      try {
        MonitorMain(journals, *mon, r->StopFd, r->Stop, delays);
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("JnlMon_%s"), {Letter(mon->FDriveLetter)});
      }
      {
        // Done changes under the lock, so _JoinAll cannot test it, miss the notification and then
        // go to sleep.
        std::lock_guard<std::mutex> l(DoneSignal().Lock);
        r->Done.store(true);
        --gRunningMonitors;
      }
      DoneSignal().Cond.notify_all();
    });
  } catch (...) {
    --gRunningMonitors;  // no thread: the record and its descriptor go
    logger().Exc(std::current_exception(), QStringLiteral("Journal wait could not start, Driver %s:\\"),
                 {Letter(mon->FDriveLetter)});
    PostRefresh(mon->FJnlMsgRcv, mon->FDriveLetter, Delays().FailedStartDelayMS);
    return;
  }
  FMonitors.push_back(std::move(rec));
}

void TChgJnlBM::ProdAM_StopJnlMon(TMessage& AMsg) {
  // Code 67 stops drive C; code 0 gives a null QChar, which _Stop takes as every drive.
  _Stop(QChar(char16_t(AMsg.WParam.Value())));
  _Reap();
}

QString TChgJnlBM::LiveMonitorDrives() const {
  QString s;
  for (const auto& m : FMonitors)
    if (!m->Done.load()) s += m->Letter;
  return s;
}

// Signals and returns without waiting; joining is left to _Reap and _JoinAll.
void TChgJnlBM::_Stop(QChar ALetter) {
  const QChar letter = ALetter.toUpper();
  const std::uint64_t one = 1;
  for (auto it = FMonitors.rbegin(); it != FMonitors.rend(); ++it) {
    TMonThread& m = **it;
    if (m.Done.load() || (!letter.isNull() && m.Letter != letter)) continue;
    // The flag goes first, so a thread woken by the write already sees it. The write ends poll at
    // once instead of at the end of its round.
    m.Stop.store(true);
    (void)!::write(m.StopFd, &one, sizeof one);
  }
}

void TChgJnlBM::_Reap() {
  // An ended monitor's thread is joined at once; its record goes.
  std::erase_if(FMonitors, [](const std::unique_ptr<TMonThread>& m) { return m->Done.load(); });
}

// Waits without a time limit; after one second it logs the drives still running, once per call.
void TChgJnlBM::_JoinAll() {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  bool warned = false;
  auto allDone = [this] {
    for (const auto& m : FMonitors)
      if (!m->Done.load()) return false;
    return true;
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> l(DoneSignal().Lock);
      // The lock is released before messages are processed. A handler run there may reap records,
      // which is fine because no loop over FMonitors is open at that point.
      if (DoneSignal().Cond.wait_for(l, milliseconds(10), allDone)) break;
    }
    // A monitor that posts its refresh may wait for the main thread (the delayed queue).
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!warned && steady_clock::now() - start > milliseconds(1000)) {
      warned = true;
      logger().Warning(QStringLiteral("Stop all Journal Monitor: waiting for %s"), {LiveMonitorDrives()});
    }
  }
  // Destroying the records joins their threads, which have all set Done by now.
  FMonitors.clear();
}
