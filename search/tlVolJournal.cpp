#include "tlVolJournal.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "system/qvVolume.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
// What one read of the journal copies at most (the size of the file system's read buffer).
constexpr std::size_t kReadBytes = 0x200000;

std::atomic<int> gRunningReaders{0};

std::int64_t NowMS() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::uint64_t NameHash(const QByteArray& AName) {
  return std::hash<std::string_view>{}(std::string_view(AName.constData(), static_cast<std::size_t>(AName.size())));
}

QByteArray JoinPath(const QByteArray& AFolder, const QByteArray& AName) {
  return AFolder.endsWith('/') ? AFolder + AName : AFolder + '/' + AName;
}

// The walk below a folder ran out of watches: the journal cannot follow the volume.
struct TOutOfWatches {};

int AddWatch(int AFd, const char* APath, std::uint32_t AMask) {
  const auto& hook = tlVolJournal::Seams().AddWatch;
  return hook ? hook(AFd, APath, AMask) : ::inotify_add_watch(AFd, APath, AMask);
}

}  // namespace

namespace tlVolJournal {

TSeams& Seams() {
  static TSeams s;
  return s;
}

std::uint32_t AttributesOf(const QByteArray& AName, bool AIsDir) {
  std::uint32_t a = AIsDir ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (AName.startsWith('.')) a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

QString JnlErrorMessage(int ACode) {
  switch (ACode) {
    case ERROR_JOURNAL_DELETE_IN_PROGRESS:
      return QStringLiteral("The volume change journal is being deleted.");
    case ERROR_JOURNAL_NOT_ACTIVE:
      return QStringLiteral("The volume change journal is not active.");
    case ERROR_JOURNAL_ENTRY_DELETED:
      return QStringLiteral("The journal entry has been deleted from the journal.");
    default:
      return qvExc::OsErrorMessage(ACode);
  }
}

void RaiseJnlError(int ACode, const QString& AInfo) {
  throw EOSError(Format(qvMls::UIText(STR_OSErrorCode), {ACode, JnlErrorMessage(ACode), qvExc::OsErrorInfo(AInfo)}),
                 ACode);
}

TWalkResult WalkTree(const QByteArray& AStartPath, std::uint64_t ADev, const TWalkProc& AOnEntry,
                     const TDirHook& AOnDir, const std::function<bool()>& ATerminated) {
  struct TLevel {
    DIR* Dir;
    std::uint64_t Ino;
    QByteArray Path;
  };
  // The open folders from the start folder down to the one being read.
  std::vector<TLevel> stack;
  struct TCloser {
    std::vector<TLevel>& Levels;
    ~TCloser() {
      for (TLevel& l : Levels) ::closedir(l.Dir);
    }
  } closer{stack};
  auto unreadable = [](const QByteArray& APath, int AErr) {
    logger().Warning(QStringLiteral("Folder cannot be read, its content is left out: %s (%s)"),
                     {QFile::decodeName(APath), qvExc::OsErrorMessage(AErr)});
  };

  TWalkResult res;
  // The start folder's descriptor closes on every way out (the folder hook may raise)
  // until its DIR owns it.
  struct TFd {
    int Fd;
    ~TFd() {
      if (Fd >= 0) ::close(Fd);
    }
  } fd{::open(AStartPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.Fd < 0) qvExc::RaiseOsErrorCode(errno, QStringLiteral(" ") + QFile::decodeName(AStartPath));
  struct stat st {};
  if (::fstat(fd.Fd, &st) != 0 || std::uint64_t(st.st_dev) != ADev)
    qvExc::RaiseOsErrorCode(EXDEV, QStringLiteral(" ") + QFile::decodeName(AStartPath));
  if (AOnDir && !AOnDir(AStartPath, st.st_ino)) return res;
  DIR* start = ::fdopendir(fd.Fd);
  if (!start) {
    unreadable(AStartPath, errno);
    return res;
  }
  fd.Fd = -1;  // closed with the DIR now
  // The folders met so far: a bind mount of a folder of this volume inside it shows that
  // folder again (a bind of an ancestor, again and again); it is left out once met.
  std::set<std::uint64_t> met{std::uint64_t(st.st_ino)};
  stack.push_back({start, std::uint64_t(st.st_ino), AStartPath});

  while (!stack.empty()) {
    DIR* dir = stack.back().Dir;
    const std::uint64_t parent = stack.back().Ino;
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) unreadable(stack.back().Path, errno);
      ::closedir(dir);
      stack.pop_back();
      continue;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    TWalkEntry entry;
    entry.Ino = e->d_ino;
    entry.ParentIno = parent;
    entry.Name = QByteArray(e->d_name);
    const char* name = entry.Name.constData();  // the callbacks below may outlive the dirent
    entry.IsDir = e->d_type == DT_DIR;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      // A folder may be the mount point of another file system (readdir then shows the
      // inode below the mount): only fstatat tells the device and the inode in use.
      struct stat cs {};
      if (::fstatat(::dirfd(dir), name, &cs, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      if (std::uint64_t(cs.st_dev) != ADev) continue;
      entry.IsDir = S_ISDIR(cs.st_mode);
      entry.Ino = cs.st_ino;
      if (entry.IsDir && !met.insert(entry.Ino).second) {
        logger().Info(QStringLiteral("Folder already met in this walk (a bind mount), left out: %s"),
                      {QFile::decodeName(JoinPath(stack.back().Path, entry.Name))});
        continue;
      }
    }
    ++res.Count;
    if (!AOnEntry(entry) || (res.Count % 50 == 0 && ATerminated && ATerminated())) {
      res.Stopped = true;
      break;
    }
    if (!entry.IsDir) continue;
    QByteArray path = JoinPath(stack.back().Path, entry.Name);
    if (AOnDir && !AOnDir(path, entry.Ino)) continue;
    const int cfd = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* child = cfd >= 0 ? ::fdopendir(cfd) : nullptr;
    if (!child) {
      const int err = errno;
      if (cfd >= 0) ::close(cfd);
      if (err != ENOENT) unreadable(path, err);
      continue;
    }
    stack.push_back({child, entry.Ino, std::move(path)});
  }
  return res;
}

}  // namespace tlVolJournal

// ---------------------------------------------------------------------------
// TVolJournal

/// One inotify instance; the descriptor closes with the last holder (the journal, the
/// reader's poll set), so the reader never polls a closed or reused descriptor.
class TVolJournal::TInotify {
 public:
  TInotify() : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~TInotify() {
    if (Fd >= 0) ::close(Fd);
  }
  TInotify(const TInotify&) = delete;
  TInotify& operator=(const TInotify&) = delete;
  const int Fd;
};

struct TVolJournal::TState {
  struct TChild {
    std::uint64_t Hash;
    std::uint64_t Ino;
  };
  struct TDirNode {
    std::uint64_t Parent = 0;
    QByteArray Name;
    int Wd = -1;
    std::vector<TChild> Children;  // sorted by Hash

    std::uint64_t Find(std::uint64_t AHash) const {
      auto it = std::lower_bound(Children.begin(), Children.end(), AHash,
                                 [](const TChild& c, std::uint64_t h) { return c.Hash < h; });
      return it != Children.end() && it->Hash == AHash ? it->Ino : 0;
    }
    void Set(std::uint64_t AHash, std::uint64_t AIno) {
      auto it = std::lower_bound(Children.begin(), Children.end(), AHash,
                                 [](const TChild& c, std::uint64_t h) { return c.Hash < h; });
      if (it != Children.end() && it->Hash == AHash)
        it->Ino = AIno;
      else
        Children.insert(it, {AHash, AIno});
    }
    std::uint64_t Take(std::uint64_t AHash) {
      auto it = std::lower_bound(Children.begin(), Children.end(), AHash,
                                 [](const TChild& c, std::uint64_t h) { return c.Hash < h; });
      if (it == Children.end() || it->Hash != AHash) return 0;
      const std::uint64_t ino = it->Ino;
      Children.erase(it);
      return ino;
    }
  };
  // The folders being watched, and the inode of each name (the own map of the journal).
  struct TTree {
    std::shared_ptr<TInotify> Inotify;
    std::uint64_t RootIno = 0;
    std::unordered_map<std::uint64_t, TDirNode> Dirs;
    std::unordered_map<int, std::uint64_t> Wds;
  };
  // A move-from that waits for its move-to.
  struct TPendingMove {
    std::uint32_t Cookie = 0;
    std::uint64_t Parent = 0;
    QByteArray Name;
    std::uint64_t Ino = 0;
    bool IsDir = false;
    std::int64_t DueMS = 0;
  };

  bool Active = false;
  bool Closed = false;        // its owner stopped: it never runs again nor wakes the reader
  bool OutOfWatches = false;  // sticky for the run: the journal cannot follow this volume
  std::uint64_t JournalId = 0;
  std::int64_t FirstUsn = 0;
  std::int64_t NextUsn = 0;
  std::uint64_t MaximumSize = 0;
  std::uint64_t AllocationDelta = 0;
  std::deque<TUsnRecord> Ring;
  TTree Tree;
  std::optional<TPendingMove> Pending;
  std::vector<int> Waiters;
  bool Appended = false;
  // Creates whose entry could not be looked at yet (a folder renamed in the same batch).
  std::vector<std::pair<std::uint64_t, QByteArray>> Deferred;
};

namespace {

using TState = TVolJournal::TState;

}  // namespace

TVolJournal::TVolJournal(QChar ALetter, const QString& AMountPath, std::uint64_t ADev,
                         std::function<void()> AWakeReader)
    : FLetter(ALetter.toUpper()), FMountPath(AMountPath), FDev(ADev), FWakeReader(std::move(AWakeReader)),
      FState(std::make_unique<TState>()) {}

TVolJournal::~TVolJournal() = default;

namespace {

std::uint64_t NewJournalId() {
  std::uint64_t id = 0;
  while (id == 0) id = QRandomGenerator::system()->generate64();
  return id;
}

void SignalWaiters(TState& S) {
  const std::uint64_t one = 1;
  for (int fd : S.Waiters) (void)!::write(fd, &one, sizeof one);
  S.Waiters.clear();
}

// The journal's records go (a start, a restart, a stop); its waiters are told.
void ClearRecords(TState& S) {
  S.Ring.clear();
  S.FirstUsn = S.NextUsn;
  S.Pending.reset();
  S.Deferred.clear();
  SignalWaiters(S);
}

void Append(TState& S, std::uint32_t AReason, std::uint64_t AIno, std::uint64_t AParent, const QByteArray& AName,
            bool AIsDir) {
  TUsnRecord r;
  r.Usn = S.NextUsn;
  r.Reason = AReason;
  r.FileReferenceNumber = AIno;
  r.ParentFileReferenceNumber = AParent;
  r.FileAttributes = tlVolJournal::AttributesOf(AName, AIsDir);
  r.FileName = QFile::decodeName(AName);
  S.NextUsn += r.RecordLength();
  S.Ring.push_back(std::move(r));
  while (!S.Ring.empty() && std::uint64_t(S.NextUsn - S.Ring.front().Usn) > S.MaximumSize) S.Ring.pop_front();
  S.FirstUsn = S.Ring.empty() ? S.NextUsn : S.Ring.front().Usn;
  S.Appended = true;
}

// The path of a watched folder from the tree; empty when its chain is broken.
QByteArray DirPath(const TState::TTree& ATree, const QByteArray& AMount, std::uint64_t AIno) {
  std::vector<const QByteArray*> names;
  for (std::uint64_t ino = AIno; ino != ATree.RootIno;) {
    auto it = ATree.Dirs.find(ino);
    if (it == ATree.Dirs.end() || names.size() > 4096) return {};
    names.push_back(&it->second.Name);
    ino = it->second.Parent;
  }
  QByteArray path = AMount;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path = JoinPath(path, **it);
  return path;
}

// Watches AStartPath (folder AStartIno, already in the tree) and everything below it,
// entering each entry into the tree; with AState set, each entry also gets a create
// record. Raises TOutOfWatches when inotify has no watch left.
void Populate(TState::TTree& ATree, TState* AState, const QByteArray& AStartPath, std::uint64_t ADev,
              const std::function<bool()>& ATerminated) {
  auto onDir = [&](const QByteArray& APath, std::uint64_t AIno) {
    const int wd = AddWatch(ATree.Inotify->Fd, APath.constData(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC) throw TOutOfWatches{};
      return false;  // gone, replaced by a link, or not readable
    }
    TState::TDirNode& node = ATree.Dirs[AIno];
    node.Wd = wd;
    ATree.Wds[wd] = AIno;
    return true;
  };
  auto onEntry = [&](const tlVolJournal::TWalkEntry& AEntry) {
    ATree.Dirs[AEntry.ParentIno].Set(NameHash(AEntry.Name), AEntry.Ino);
    if (AEntry.IsDir) {
      TState::TDirNode& node = ATree.Dirs[AEntry.Ino];
      node.Parent = AEntry.ParentIno;
      node.Name = AEntry.Name;
    }
    if (AState) Append(*AState, USN_REASON_FILE_CREATE, AEntry.Ino, AEntry.ParentIno, AEntry.Name, AEntry.IsDir);
    return true;
  };
  tlVolJournal::WalkTree(AStartPath, ADev, onEntry, onDir, ATerminated);
}

// Drops the folder AIno and everything below it from the tree (their watches removed);
// with AEmitDeletes every entry below it gets a delete record, deepest first.
void ForgetTree(TState& S, std::uint64_t AIno, bool AEmitDeletes) {
  std::vector<std::uint64_t> todo{AIno};
  std::vector<std::uint64_t> order;
  while (!todo.empty()) {
    const std::uint64_t ino = todo.back();
    todo.pop_back();
    auto it = S.Tree.Dirs.find(ino);
    if (it == S.Tree.Dirs.end()) continue;
    order.push_back(ino);
    for (const TState::TChild& c : it->second.Children)
      if (S.Tree.Dirs.count(c.Ino)) todo.push_back(c.Ino);
  }
  for (auto o = order.rbegin(); o != order.rend(); ++o) {
    auto it = S.Tree.Dirs.find(*o);
    if (AEmitDeletes) {
      for (const TState::TChild& c : it->second.Children) {
        const bool isDir = S.Tree.Dirs.count(c.Ino) != 0;
        Append(S, USN_REASON_FILE_DELETE, c.Ino, *o, {}, isDir);
      }
    }
    if (it->second.Wd >= 0) {
      ::inotify_rm_watch(S.Tree.Inotify->Fd, it->second.Wd);
      S.Tree.Wds.erase(it->second.Wd);
    }
    S.Tree.Dirs.erase(it);
  }
}

}  // namespace

bool TVolJournal::Query(TUsnJournalData& AData, int& AError) {
  std::lock_guard<std::mutex> l(FLock);
  const TState& S = *FState;
  if (!S.Active) {
    AError = ERROR_JOURNAL_NOT_ACTIVE;
    return false;
  }
  AData.UsnJournalID = S.JournalId;
  AData.FirstUsn = S.FirstUsn;
  AData.NextUsn = S.NextUsn;
  AData.LowestValidUsn = S.FirstUsn;
  AData.MaxUsn = std::numeric_limits<std::int64_t>::max();
  AData.MaximumSize = S.MaximumSize;
  AData.AllocationDelta = S.AllocationDelta;
  AError = 0;
  return true;
}

bool TVolJournal::Start(std::uint64_t AMaximumSize, std::uint64_t AAllocationDelta,
                        const std::function<bool()>& ATerminated, const tlVolJournal::TStartWalk& AWalk) {
  std::lock_guard<std::mutex> start(FStartLock);
  {
    std::lock_guard<std::mutex> l(FLock);
    TState& S = *FState;
    if (S.OutOfWatches || S.Closed) return false;
    if (S.Active) {
      S.MaximumSize = AMaximumSize;
      S.AllocationDelta = AAllocationDelta;
      while (!S.Ring.empty() && std::uint64_t(S.NextUsn - S.Ring.front().Usn) > S.MaximumSize) S.Ring.pop_front();
      S.FirstUsn = S.Ring.empty() ? S.NextUsn : S.Ring.front().Usn;
      return true;
    }
  }
  // The watches are set and the map filled outside the lock: the reader goes on with the
  // other volumes, and this instance's events wait in its queue until it is published.
  TState::TTree tree;
  tree.Inotify = std::make_shared<TInotify>();
  if (tree.Inotify->Fd < 0) qvExc::RaiseOsError();
  const QByteArray mount = QFile::encodeName(FMountPath);
  struct stat st {};
  if (::stat(mount.constData(), &st) != 0) qvExc::RaiseOsError();
  tree.RootIno = st.st_ino;
  bool terminated = false;
  bool outOfWatches = false;
  if (AWalk) {
    // The caller's walk: it goes on to its end when the watches run out (it serves its
    // caller too), while the journal lets its instance go at once, watches and all.
    TState::TDirNode* parent = nullptr;
    std::uint64_t parentIno = 0;
    tlVolJournal::TStartSink sink;
    sink.Folder = [&](const QByteArray& APath, std::uint64_t AIno) {
      if (outOfWatches) return;
      const int wd = AddWatch(tree.Inotify->Fd, APath.constData(), kWatchMask);
      if (wd < 0) {
        if (errno != ENOSPC) return;  // gone, replaced by a link, or not readable
        outOfWatches = true;
        tree = {};
        parent = nullptr;
        return;
      }
      TState::TDirNode& node = tree.Dirs[AIno];
      node.Wd = wd;
      tree.Wds[wd] = AIno;
    };
    sink.Entry = [&](std::uint64_t AParent, const QByteArray& AName, std::uint64_t AIno, bool AIsDir) {
      if (outOfWatches) return;
      // Entries come folder by folder: the folder's node is looked up once. Nodes keep
      // their place in the map when it grows.
      if (!parent || parentIno != AParent) {
        parent = &tree.Dirs[AParent];
        parentIno = AParent;
      }
      parent->Children.push_back({NameHash(AName), AIno});
      if (AIsDir) {
        TState::TDirNode& node = tree.Dirs[AIno];
        node.Parent = AParent;
        node.Name = AName;
      }
    };
    AWalk(sink);
    terminated = ATerminated && ATerminated();
    // The children were appended unsorted: sorted by hash once, as the map keeps them.
    if (!outOfWatches && !terminated) {
      for (auto& [ino, node] : tree.Dirs)
        std::sort(node.Children.begin(), node.Children.end(),
                  [](const TState::TChild& A, const TState::TChild& B) { return A.Hash < B.Hash; });
    }
  } else {
    try {
      Populate(tree, nullptr, mount, FDev, [&] { return terminated = ATerminated && ATerminated(); });
    } catch (const TOutOfWatches&) {
      outOfWatches = true;
    }
  }
  if (outOfWatches) {
    tree = {};
    std::lock_guard<std::mutex> l(FLock);
    if (!FState->OutOfWatches)
      logger().Warning(QStringLiteral("Drive %s:\\ (%s) has more folders than inotify watches are left: its change "
                                      "journal is not active in this run (fs.inotify.max_user_watches)"),
                       {QString(FLetter), FMountPath});
    FState->OutOfWatches = true;
    return false;
  }
  if (terminated) return false;
  std::lock_guard<std::mutex> l(FLock);
  TState& S = *FState;
  if (S.Closed) return false;  // its owner stopped during the walk
  S.Tree = std::move(tree);
  S.Active = true;
  S.JournalId = NewJournalId();
  S.MaximumSize = AMaximumSize;
  S.AllocationDelta = AAllocationDelta;
  ClearRecords(S);
  // Under the lock: once Close returned, the reader (and its owner) may be gone.
  FWakeReader();
  return true;
}

bool TVolJournal::OutOfWatches() {
  std::lock_guard<std::mutex> l(FLock);
  return FState->OutOfWatches;
}

void TVolJournal::Stop() { _Stop(false); }

void TVolJournal::_Stop(bool AClose) {
  std::lock_guard<std::mutex> l(FLock);
  TState& S = *FState;
  const bool wake = !S.Closed;
  S.Closed = S.Closed || AClose;
  S.Active = false;
  S.Tree = {};
  ClearRecords(S);
  if (wake) FWakeReader();
}

void TVolJournal::Read(std::uint64_t AJournalId, std::int64_t& AStartUsn, std::uint32_t AReasonMask,
                       std::vector<TUsnRecord>& ABatch, std::size_t AMaxBytes) {
  ABatch.clear();
  std::lock_guard<std::mutex> l(FLock);
  const TState& S = *FState;
  if (!S.Active || S.JournalId != AJournalId) tlVolJournal::RaiseJnlError(ERROR_JOURNAL_NOT_ACTIVE);
  if (AStartUsn < S.FirstUsn) tlVolJournal::RaiseJnlError(ERROR_JOURNAL_ENTRY_DELETED);
  auto it = std::lower_bound(S.Ring.begin(), S.Ring.end(), AStartUsn,
                             [](const TUsnRecord& r, std::int64_t u) { return r.Usn < u; });
  std::size_t bytes = 0;
  for (; it != S.Ring.end() && bytes < AMaxBytes; ++it) {
    bytes += it->RecordLength();
    if (it->Reason & AReasonMask) ABatch.push_back(*it);
  }
  AStartUsn = it == S.Ring.end() ? std::max(AStartUsn, S.NextUsn) : it->Usn;
}

bool TVolJournal::AddWaiter(int AEventFd, std::uint64_t AJournalId, std::int64_t AStartUsn) {
  std::lock_guard<std::mutex> l(FLock);
  TState& S = *FState;
  if (!S.Active || S.JournalId != AJournalId) return false;
  if (S.NextUsn > AStartUsn) {
    const std::uint64_t one = 1;
    (void)!::write(AEventFd, &one, sizeof one);
  } else {
    S.Waiters.push_back(AEventFd);
  }
  return true;
}

void TVolJournal::RemoveWaiter(int AEventFd) {
  std::lock_guard<std::mutex> l(FLock);
  std::erase(FState->Waiters, AEventFd);
}

std::shared_ptr<TVolJournal::TInotify> TVolJournal::CurrentInotify() {
  std::lock_guard<std::mutex> l(FLock);
  return FState->Active ? FState->Tree.Inotify : nullptr;
}

std::int64_t TVolJournal::PendingMoveDue() {
  std::lock_guard<std::mutex> l(FLock);
  return FState->Pending ? FState->Pending->DueMS : 0;
}

namespace {

// The events of one journal, handled under its lock.
class TEventHandler {
 public:
  TEventHandler(TState& AState, const QByteArray& AMount, std::uint64_t ADev, QChar ALetter,
                const std::atomic<bool>* AStopping)
      : S(AState), FMount(AMount), FDev(ADev), FLetter(ALetter), FStopping(AStopping) {}

  /// False when the rest of the events are void (the journal restarted or stopped).
  bool Handle(const inotify_event& AEv) {
    if (S.Pending && !((AEv.mask & IN_MOVED_TO) && AEv.cookie == S.Pending->Cookie)) FlushPending();
    if (AEv.mask & IN_Q_OVERFLOW) {
      logger().Info(QStringLiteral("Drive %s:\\ change journal lost events (queue overflow): new journal id"),
                    {QString(FLetter)});
      Restart();
      return false;
    }
    if (AEv.mask & IN_UNMOUNT) {
      logger().Info(QStringLiteral("Drive %s:\\ was unmounted: its change journal stops"), {QString(FLetter)});
      Deactivate();
      return false;
    }
    auto wd = S.Tree.Wds.find(AEv.wd);
    if (wd == S.Tree.Wds.end()) return true;  // a watch removed meanwhile
    const std::uint64_t dir = wd->second;
    if (AEv.mask & IN_IGNORED) {
      S.Tree.Wds.erase(wd);
      auto node = S.Tree.Dirs.find(dir);
      if (node != S.Tree.Dirs.end()) node->second.Wd = -1;
      if (dir == S.Tree.RootIno) {
        Deactivate();  // the volume's root is gone
        return false;
      }
      return true;
    }
    const QByteArray name(AEv.len ? AEv.name : "");
    const bool isDir = AEv.mask & IN_ISDIR;
    try {
      if (AEv.mask & IN_CREATE) {
        Create(dir, name, true);
      } else if (AEv.mask & IN_DELETE) {
        Delete(dir, name, isDir);
      } else if (AEv.mask & IN_MOVED_FROM) {
        auto node = S.Tree.Dirs.find(dir);
        const std::uint64_t ino = node != S.Tree.Dirs.end() ? node->second.Take(NameHash(name)) : 0;
        S.Pending = TState::TPendingMove{AEv.cookie, dir, name, ino, isDir, NowMS() + TVolJournal::kMovePairMS};
      } else if (AEv.mask & IN_MOVED_TO) {
        if (S.Pending) {
          const TState::TPendingMove from = std::move(*S.Pending);
          S.Pending.reset();
          Rename(from, dir, name);
        } else {
          DeleteReplaced(dir, name, 0);  // moved in from outside the volume, maybe over a name
          Create(dir, name, true);
        }
      }
    } catch (const TOutOfWatches&) {
      OutOfWatches();
      return false;
    }
    return true;
  }

  /// The creates that could not look at their entry, once more at the end of the batch.
  void RetryDeferred() {
    auto deferred = std::move(S.Deferred);
    S.Deferred.clear();
    try {
      for (const auto& [dir, name] : deferred)
        if (S.Active && S.Tree.Dirs.count(dir)) Create(dir, name, false);
    } catch (const TOutOfWatches&) {
      OutOfWatches();
    }
  }

  /// A move-from without its move-to: the entry left the volume, a delete.
  void FlushPending() {
    const TState::TPendingMove from = std::move(*S.Pending);
    S.Pending.reset();
    if (from.Ino == 0) return;
    Append(S, USN_REASON_FILE_DELETE, from.Ino, from.Parent, from.Name, from.IsDir);
    if (from.IsDir) ForgetTree(S, from.Ino, true);
  }

 private:
  void Create(std::uint64_t ADir, const QByteArray& AName, bool ACanDefer) {
    const QByteArray folder = DirPath(S.Tree, FMount, ADir);
    struct stat st {};
    if (folder.isEmpty() || ::lstat(JoinPath(folder, AName).constData(), &st) != 0) {
      // The folder may have been renamed by an event of this batch not yet handled.
      if (ACanDefer) S.Deferred.emplace_back(ADir, AName);
      return;
    }
    if (std::uint64_t(st.st_dev) != FDev) return;
    const bool isDir = S_ISDIR(st.st_mode);
    S.Tree.Dirs[ADir].Set(NameHash(AName), st.st_ino);
    Append(S, USN_REASON_FILE_CREATE, st.st_ino, ADir, AName, isDir);
    if (!isDir) return;
    TState::TDirNode& node = S.Tree.Dirs[st.st_ino];
    node.Parent = ADir;
    node.Name = AName;
    // A folder made or moved in: its own watch, and creates for what it already holds.
    try {
      Populate(S.Tree, &S, JoinPath(folder, AName), FDev, [this] { return FStopping->load(); });
    } catch (const EOSError&) {
      // gone again before it could be read
    }
  }

  void Delete(std::uint64_t ADir, const QByteArray& AName, bool AIsDir) {
    auto node = S.Tree.Dirs.find(ADir);
    const std::uint64_t ino = node != S.Tree.Dirs.end() ? node->second.Take(NameHash(AName)) : 0;
    if (ino == 0) return;  // never seen (made and gone before it could be looked at)
    Append(S, USN_REASON_FILE_DELETE, ino, ADir, AName, AIsDir);
    if (AIsDir) ForgetTree(S, ino, false);
  }

  void Rename(const TState::TPendingMove& AFrom, std::uint64_t ADir, const QByteArray& AName) {
    // A rename over an entry deletes that entry, which inotify does not report; so does
    // one whose source was never looked at (a file made and renamed over another in one
    // burst, as atomic saves do).
    DeleteReplaced(ADir, AName, AFrom.Ino);
    if (AFrom.Ino == 0) {
      Create(ADir, AName, true);
      return;
    }
    S.Tree.Dirs[ADir].Set(NameHash(AName), AFrom.Ino);
    Append(S, USN_REASON_RENAME_OLD_NAME, AFrom.Ino, AFrom.Parent, AFrom.Name, AFrom.IsDir);
    Append(S, USN_REASON_RENAME_NEW_NAME, AFrom.Ino, ADir, AName, AFrom.IsDir);
    if (AFrom.IsDir) {
      auto node = S.Tree.Dirs.find(AFrom.Ino);
      if (node != S.Tree.Dirs.end()) {
        node->second.Parent = ADir;
        node->second.Name = AName;
      }
    }
  }

  void DeleteReplaced(std::uint64_t ADir, const QByteArray& AName, std::uint64_t AKeep) {
    auto target = S.Tree.Dirs.find(ADir);
    if (target == S.Tree.Dirs.end()) return;
    const std::uint64_t replaced = target->second.Find(NameHash(AName));
    if (replaced == 0 || replaced == AKeep) return;
    target->second.Take(NameHash(AName));
    const bool replacedDir = S.Tree.Dirs.count(replaced) != 0;
    Append(S, USN_REASON_FILE_DELETE, replaced, ADir, AName, replacedDir);
    if (replacedDir) ForgetTree(S, replaced, true);
  }

  // Events were lost: the map cannot be trusted, so the journal starts again with a new
  // id (readers of the old one rebuild) on a fresh walk.
  void Restart() {
    // The old instance lets its watches go before the new walk sets its own: the volume
    // may use more than half of the user's watches. Its descriptor stays open while the
    // reader polls it; its queue is drained and dropped.
    if (S.Tree.Inotify)
      for (const auto& [wd, ino] : S.Tree.Wds) ::inotify_rm_watch(S.Tree.Inotify->Fd, wd);
    const std::uint64_t rootIno = S.Tree.RootIno;
    S.Tree.Wds.clear();
    S.Tree.Dirs.clear();
    TState::TTree tree;
    tree.Inotify = std::make_shared<TVolJournal::TInotify>();
    tree.RootIno = rootIno;
    try {
      if (tree.Inotify->Fd < 0) qvExc::RaiseOsError();
      Populate(tree, nullptr, FMount, FDev, [this] { return FStopping->load(); });
    } catch (const TOutOfWatches&) {
      OutOfWatches();
      return;
    } catch (const EOSError&) {
      logger().Exc(std::current_exception(), QStringLiteral("Restart change journal of drive %s:\\ "),
                   {QString(FLetter)});
      Deactivate();
      return;
    }
    S.Tree = std::move(tree);
    S.JournalId = NewJournalId();
    ClearRecords(S);
  }

  void Deactivate() {
    S.Active = false;
    S.JournalId = NewJournalId();  // a later start gets yet another one
    S.Tree = {};
    ClearRecords(S);
  }

  void OutOfWatches() {
    if (!S.OutOfWatches)
      logger().Warning(QStringLiteral("Drive %s:\\ (%s) has more folders than inotify watches are left: its change "
                                      "journal is not active in this run (fs.inotify.max_user_watches)"),
                       {QString(FLetter), QFile::decodeName(FMount)});
    S.OutOfWatches = true;
    Deactivate();
  }

  TState& S;
  const QByteArray FMount;
  const std::uint64_t FDev;
  const QChar FLetter;
  const std::atomic<bool>* FStopping;
};

}  // namespace

void TVolJournal::ProcessEvents(const std::shared_ptr<TInotify>& AInotify, const std::atomic<bool>& AStopping) {
  if (const auto& hook = tlVolJournal::Seams().BeforeRead) hook();
  alignas(inotify_event) char buf[65536];
  std::lock_guard<std::mutex> l(FLock);
  TState& S = *FState;
  TEventHandler handler(S, QFile::encodeName(FMountPath), FDev, FLetter, &AStopping);
  bool current = S.Active && S.Tree.Inotify == AInotify;
  for (;;) {
    const ssize_t n = ::read(AInotify->Fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n && current;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      current = handler.Handle(*ev);
    }
    // Events of an instance that was replaced or stopped are read and dropped.
  }
  if (S.Active && S.Tree.Inotify == AInotify) handler.RetryDeferred();
  if (S.Appended) {
    S.Appended = false;
    SignalWaiters(S);
  }
  if (!current || S.Tree.Inotify != AInotify) FWakeReader();  // the poll set changes
}

void TVolJournal::FlushPendingMove(std::int64_t ANowMS) {
  static const std::atomic<bool> kNever{false};
  std::lock_guard<std::mutex> l(FLock);
  TState& S = *FState;
  if (!S.Pending || S.Pending->DueMS > ANowMS) return;
  TEventHandler(S, QFile::encodeName(FMountPath), FDev, FLetter, &kNever).FlushPending();
  if (S.Appended) {
    S.Appended = false;
    SignalWaiters(S);
  }
}

// ---------------------------------------------------------------------------
// TVolJournals

TVolJournals::TVolJournals() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FWakeFd < 0) qvExc::RaiseOsError();
  ++gRunningReaders;
  try {
    FReader = std::thread([this] { _ReaderMain(); });
  } catch (...) {
    // No destructor runs for a constructor that raises.
    --gRunningReaders;
    ::close(FWakeFd);
    throw;
  }
}

TVolJournals::~TVolJournals() {
  Stop();
  ::close(FWakeFd);
}

int TVolJournals::RunningReaders() { return gRunningReaders.load(); }

std::shared_ptr<TVolJournal> TVolJournals::Journal(QChar ALetter, bool AMake) {
  const QChar letter = ALetter.toUpper();
  TVolumeInfo vol;
  const bool haveVol = AMake && qvVolume::VolumeOfLetter(letter, vol);
  std::shared_ptr<TVolJournal> old;
  std::shared_ptr<TVolJournal> res;
  {
    std::lock_guard<std::mutex> l(FLock);
    if (FStopped) return nullptr;
    auto it = FJournals.find(letter);
    if (it != FJournals.end()) {
      if (!haveVol || (it->second->MountPath() == vol.MountPath && it->second->Dev() == vol.DevId))
        return it->second;
      old = it->second;  // the slot holds another volume now
      FJournals.erase(it);
    }
    if (haveVol) {
      std::uint64_t dev = vol.DevId;
      struct stat st {};
      if (dev == 0 && ::stat(QFile::encodeName(vol.MountPath).constData(), &st) == 0) dev = st.st_dev;
      res = std::make_shared<TVolJournal>(letter, vol.MountPath, dev, [this] { _Wake(); });
      FJournals.emplace(letter, res);
    }
  }
  if (old) old->_Stop(true);
  return res;
}

void TVolJournals::Stop() {
  std::map<QChar, std::shared_ptr<TVolJournal>> journals;
  {
    std::lock_guard<std::mutex> l(FLock);
    if (FStopped) return;
    FStopped = true;
    journals = FJournals;
  }
  SignalStop();
  if (FReader.joinable()) FReader.join();
  for (auto& [letter, j] : journals) j->_Stop(true);
  std::lock_guard<std::mutex> l(FLock);
  FJournals.clear();
}

void TVolJournals::SignalStop() {
  FStopping.store(true);
  _Wake();
}

void TVolJournals::_Wake() {
  const std::uint64_t one = 1;
  (void)!::write(FWakeFd, &one, sizeof one);
}

void TVolJournals::_ReaderMain() {
  pthread_setname_np(pthread_self(), "ChgJnlReader");
  try {
    while (!FStopping.load()) {
      std::vector<std::pair<std::shared_ptr<TVolJournal>, std::shared_ptr<TVolJournal::TInotify>>> set;
      {
        std::lock_guard<std::mutex> l(FLock);
        for (auto& [letter, j] : FJournals)
          if (auto in = j->CurrentInotify()) set.emplace_back(j, std::move(in));
      }
      std::vector<pollfd> fds{{FWakeFd, POLLIN, 0}};
      for (auto& s : set) fds.push_back({s.second->Fd, POLLIN, 0});
      std::int64_t due = 0;
      for (auto& s : set) {
        const std::int64_t d = s.first->PendingMoveDue();
        if (d != 0 && (due == 0 || d < due)) due = d;
      }
      const int timeout = due == 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, due - NowMS()) + 1);
      const int rc = ::poll(fds.data(), fds.size(), timeout);
      if (rc < 0 && errno != EINTR) {
        logger().Error(QStringLiteral("Change journal reader: poll failed, err_code=%d, err_msg=%s"),
                       {errno, qvExc::OsErrorMessage(errno)});
        break;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t v = 0;
        (void)!::read(FWakeFd, &v, sizeof v);
      }
      for (std::size_t i = 0; i < set.size() && !FStopping.load(); ++i) {
        if (!(fds[i + 1].revents & POLLIN)) continue;
        try {
          set[i].first->ProcessEvents(set[i].second, FStopping);
        } catch (...) {
          // A journal that missed events must not pass for current: it stops.
          logger().Exc(std::current_exception(), QStringLiteral("Change journal of drive %s:\\ "),
                       {QString(set[i].first->Letter())});
          set[i].first->Stop();
        }
      }
      const std::int64_t now = NowMS();
      for (auto& s : set) s.first->FlushPendingMove(now);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Change journal reader"), {});
  }
  --gRunningReaders;
}
