// A preloaded recorder of the file-system calls that decide what survives a power cut:
// file creation, the first write after a sync, fsync/fdatasync (of a file or a folder),
// rename, link, unlink, mkdir and rmdir. The durability tests start a child with it,
// arm it around one save path (tl_trace_arm, looked up with dlsym) and read the trace
// back (tests/support/SyncTrace.h checks the rules on it).
//
//   TL_TRACE_FILE       the trace, one event a line, appended
//   TL_TRACE_ROOT       only paths below these folders (":" between them) are recorded
//   TL_TRACE_SKIP       but none below these (a temporary folder: scratch by definition)
//   TL_TRACE_FAIL_SYNC  an fsync or fdatasync of exactly this path fails with EIO
//
// Lines: "C path", "W path", "S path", "SD folder", "SF path" (syncfs: the whole file
// system of the path), "R from<TAB>to" (a free name), "RO from<TAB>to" (over an entry),
// "L from<TAB>to",
// "U path", "UD folder", "M folder", "X mark". Only calls that succeed are recorded.
// Built without sanitizers; the children run with ASan's link-order check off.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

template <typename F>
F Real(const char* AName) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, AName));
}

std::atomic<bool> gArmed{false};
// Recursive: a sanitizer's report from inside a recorded call opens files again.
pthread_mutex_t gLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct TLock {
  TLock() { pthread_mutex_lock(&gLock); }
  ~TLock() { pthread_mutex_unlock(&gLock); }
};

// Per descriptor: its path once known, and whether it was written since its last sync.
struct TFd {
  std::string Path;
  bool Known = false;  // opened through this shim; others are looked up at every use
  bool Dirty = false;
  long Epoch = -1;  // the epoch of its last recorded write
};
// Raised by every recorded event but a write: a write is recorded once per descriptor
// between a sync and the next other event, so the trace stays short and still shows
// every write that follows a rename (a database writing its log after a new name).
std::atomic<long> gEpoch{0};
std::unordered_map<int, TFd>& Fds() {
  static auto* fds = new std::unordered_map<int, TFd>;
  return *fds;
}

std::vector<std::string> Folders(const char* AVariable) {
  std::vector<std::string> r;
  const char* v = std::getenv(AVariable);
  const std::string s = v ? v : "";
  size_t at = 0;
  while (at <= s.size()) {
    const size_t end = s.find(':', at);
    const std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!part.empty()) r.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return r;
}

bool Below(const std::string& APath, const std::vector<std::string>& AFolders) {
  for (const std::string& r : AFolders)
    if (APath.compare(0, r.size(), r) == 0 && (APath.size() == r.size() || APath[r.size()] == '/'))
      return true;
  return false;
}

bool UnderRoot(const std::string& APath) {
  // Never destroyed: the program's own exit handlers still write files after this
  // library's destructors would have run.
  static const auto* roots = new std::vector<std::string>(Folders("TL_TRACE_ROOT"));
  static const auto* skipped = new std::vector<std::string>(Folders("TL_TRACE_SKIP"));
  return Below(APath, *roots) && !Below(APath, *skipped);
}

std::string Absolute(int ADir, const char* APath) {
  if (!APath) return {};
  if (APath[0] == '/') return APath;
  char base[4096];
  if (ADir == AT_FDCWD) {
    if (!::getcwd(base, sizeof base)) return APath;
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(ADir);
    const ssize_t n = ::readlink(link.c_str(), base, sizeof base - 1);
    if (n <= 0) return APath;
    base[n] = 0;
  }
  return std::string(base) + '/' + APath;
}

std::string PathOfFd(int AFd) {
  TFd& f = Fds()[AFd];
  if (!f.Known) {
    // A descriptor the shim did not see opened (a library's internal open) may have
    // been reused since: its path is read again, and a new path starts clean.
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(AFd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    const std::string path = n > 0 ? std::string(buf, size_t(n)) : std::string();
    if (path != f.Path) {
      f.Path = path;
      f.Dirty = false;
    }
  }
  return f.Path;
}

void Emit(const std::string& ALine) {
  static int out = [] {
    const char* file = std::getenv("TL_TRACE_FILE");
    if (!file || !*file) return -1;
    static auto realOpen = Real<int (*)(const char*, int, ...)>("open");
    return realOpen(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  if (out < 0) return;
  static auto realWrite = Real<ssize_t (*)(int, const void*, size_t)>("write");
  const std::string line = ALine + '\n';
  (void)realWrite(out, line.data(), line.size());
}

void Event(const char* AKind, const std::string& APath, const std::string& ATo = {}) {
  if (!gArmed.load()) return;
  if (!UnderRoot(APath) && (ATo.empty() || !UnderRoot(ATo))) return;
  Emit(std::string(AKind) + ' ' + APath + (ATo.empty() ? std::string() : '\t' + ATo));
  if (std::strcmp(AKind, "W") != 0) ++gEpoch;
}

void Opened(int AFd, int AFlags, bool AExisted, const std::string& APath) {
  if (AFd < 0) return;
  TLock hold;
  TFd& f = Fds()[AFd];
  f.Path = APath;
  f.Known = true;
  f.Dirty = false;
  if ((AFlags & O_CREAT) && !AExisted) Event("C", APath);
}

bool Exists(const char* APath) {
  struct stat st {};
  return ::lstat(APath, &st) == 0;
}

void Written(int AFd) {
  if (!gArmed.load()) return;
  TLock hold;
  const std::string path = PathOfFd(AFd);
  TFd& f = Fds()[AFd];
  if (f.Dirty && f.Epoch == gEpoch.load()) return;
  f.Dirty = true;
  f.Epoch = gEpoch.load();
  Event("W", path);
}

// Records a sync; false when the sync of this path is to fail.
bool Synced(int AFd) {
  TLock hold;
  const std::string path = PathOfFd(AFd);
  const char* fail = std::getenv("TL_TRACE_FAIL_SYNC");
  if (gArmed.load() && fail && *fail && path == fail) return false;
  Fds()[AFd].Dirty = false;
  struct stat st {};
  const bool dir = ::fstat(AFd, &st) == 0 && S_ISDIR(st.st_mode);
  Event(dir ? "SD" : "S", path);
  return true;
}

int OpenCommon(const char* AName, int ADir, const char* APath, int AFlags, mode_t AMode) {
  using F = int (*)(int, const char*, int, ...);
  static auto realOpenat = Real<F>("openat");
  (void)AName;
  const bool existed = (AFlags & O_CREAT) && gArmed.load() ? Exists(Absolute(ADir, APath).c_str()) : true;
  const int fd = realOpenat(ADir, APath, AFlags, AMode);
  if (fd >= 0) Opened(fd, AFlags, existed, Absolute(ADir, APath));
  return fd;
}

mode_t ModeArg(int AFlags, va_list AArgs) {
  return (AFlags & O_CREAT) || (AFlags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(AArgs, int))
                                                                 : 0;
}

}  // namespace

extern "C" {

void tl_trace_arm(int AOn) { gArmed.store(AOn != 0); }
void tl_trace_mark(const char* AText) {
  if (!gArmed.load()) return;
  TLock hold;
  Emit(std::string("X ") + AText);
}

int open(const char* APath, int AFlags, ...) {
  va_list a;
  va_start(a, AFlags);
  const mode_t m = ModeArg(AFlags, a);
  va_end(a);
  return OpenCommon("open", AT_FDCWD, APath, AFlags, m);
}
int open64(const char* APath, int AFlags, ...) {
  va_list a;
  va_start(a, AFlags);
  const mode_t m = ModeArg(AFlags, a);
  va_end(a);
  return OpenCommon("open64", AT_FDCWD, APath, AFlags, m);
}
int openat(int ADir, const char* APath, int AFlags, ...) {
  va_list a;
  va_start(a, AFlags);
  const mode_t m = ModeArg(AFlags, a);
  va_end(a);
  return OpenCommon("openat", ADir, APath, AFlags, m);
}
int openat64(int ADir, const char* APath, int AFlags, ...) {
  va_list a;
  va_start(a, AFlags);
  const mode_t m = ModeArg(AFlags, a);
  va_end(a);
  return OpenCommon("openat64", ADir, APath, AFlags, m);
}
int __open_2(const char* APath, int AFlags) { return OpenCommon("__open_2", AT_FDCWD, APath, AFlags, 0); }
int __open64_2(const char* APath, int AFlags) { return OpenCommon("__open64_2", AT_FDCWD, APath, AFlags, 0); }
int creat(const char* APath, mode_t AMode) {
  return OpenCommon("creat", AT_FDCWD, APath, O_WRONLY | O_CREAT | O_TRUNC, AMode);
}
int creat64(const char* APath, mode_t AMode) {
  return OpenCommon("creat64", AT_FDCWD, APath, O_WRONLY | O_CREAT | O_TRUNC, AMode);
}

int close(int AFd) {
  static auto real = Real<int (*)(int)>("close");
  {
    TLock hold;
    Fds().erase(AFd);
  }
  return real(AFd);
}

ssize_t write(int AFd, const void* ABuf, size_t ACount) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t n = real(AFd, ABuf, ACount);
  if (n > 0) Written(AFd);
  return n;
}
ssize_t pwrite(int AFd, const void* ABuf, size_t ACount, off_t AOff) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t n = real(AFd, ABuf, ACount, AOff);
  if (n > 0) Written(AFd);
  return n;
}
ssize_t pwrite64(int AFd, const void* ABuf, size_t ACount, off64_t AOff) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  const ssize_t n = real(AFd, ABuf, ACount, AOff);
  if (n > 0) Written(AFd);
  return n;
}
ssize_t writev(int AFd, const struct iovec* AIov, int ACount) {
  static auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  const ssize_t n = real(AFd, AIov, ACount);
  if (n > 0) Written(AFd);
  return n;
}
ssize_t pwritev(int AFd, const struct iovec* AIov, int ACount, off_t AOff) {
  static auto real = Real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  const ssize_t n = real(AFd, AIov, ACount, AOff);
  if (n > 0) Written(AFd);
  return n;
}
int ftruncate(int AFd, off_t ALength) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  const int rc = real(AFd, ALength);
  if (rc == 0) Written(AFd);
  return rc;
}
int ftruncate64(int AFd, off64_t ALength) {
  static auto real = Real<int (*)(int, off64_t)>("ftruncate64");
  const int rc = real(AFd, ALength);
  if (rc == 0) Written(AFd);
  return rc;
}
ssize_t copy_file_range(int AIn, off64_t* AInOff, int AOut, off64_t* AOutOff, size_t ALen, unsigned AFlags) {
  static auto real = Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  const ssize_t n = real(AIn, AInOff, AOut, AOutOff, ALen, AFlags);
  if (n > 0) Written(AOut);
  return n;
}
ssize_t sendfile(int AOut, int AIn, off_t* AOff, size_t ACount) {
  static auto real = Real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  const ssize_t n = real(AOut, AIn, AOff, ACount);
  if (n > 0) Written(AOut);
  return n;
}
ssize_t sendfile64(int AOut, int AIn, off64_t* AOff, size_t ACount) {
  static auto real = Real<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
  const ssize_t n = real(AOut, AIn, AOff, ACount);
  if (n > 0) Written(AOut);
  return n;
}

int fsync(int AFd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (!Synced(AFd)) {
    errno = EIO;
    return -1;
  }
  return real(AFd);
}
int fdatasync(int AFd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  if (!Synced(AFd)) {
    errno = EIO;
    return -1;
  }
  return real(AFd);
}

int syncfs(int AFd) {
  static auto real = Real<int (*)(int)>("syncfs");
  const int rc = real(AFd);
  if (rc == 0) {
    TLock hold;
    for (auto& [fd, f] : Fds()) f.Dirty = false;
    Event("SF", PathOfFd(AFd));
  }
  return rc;
}

// "RO" when the rename replaced an existing entry, "R" when the name was free.
const char* RenameKind(const std::string& ATo) { return gArmed.load() && Exists(ATo.c_str()) ? "RO" : "R"; }

int rename(const char* AFrom, const char* ATo) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  const std::string to = Absolute(AT_FDCWD, ATo);
  const char* kind = RenameKind(to);
  const int rc = real(AFrom, ATo);
  if (rc == 0) Event(kind, Absolute(AT_FDCWD, AFrom), to);
  return rc;
}
int renameat(int AFromDir, const char* AFrom, int AToDir, const char* ATo) {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  const std::string to = Absolute(AToDir, ATo);
  const char* kind = RenameKind(to);
  const int rc = real(AFromDir, AFrom, AToDir, ATo);
  if (rc == 0) Event(kind, Absolute(AFromDir, AFrom), to);
  return rc;
}
int renameat2(int AFromDir, const char* AFrom, int AToDir, const char* ATo, unsigned AFlags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const std::string to = Absolute(AToDir, ATo);
  const char* kind = RenameKind(to);
  const int rc = real(AFromDir, AFrom, AToDir, ATo, AFlags);
  if (rc == 0) Event(kind, Absolute(AFromDir, AFrom), to);
  return rc;
}

int link(const char* AFrom, const char* ATo) {
  static auto real = Real<int (*)(const char*, const char*)>("link");
  const int rc = real(AFrom, ATo);
  if (rc == 0) Event("L", Absolute(AT_FDCWD, AFrom), Absolute(AT_FDCWD, ATo));
  return rc;
}
int linkat(int AFromDir, const char* AFrom, int AToDir, const char* ATo, int AFlags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  // An unnamed temporary file gets its name through its descriptor's entry in /proc:
  // the trace names it by what that entry reads, as its writes were named.
  std::string from = Absolute(AFromDir, AFrom);
  if (from.rfind("/proc/self/fd/", 0) == 0) {
    TLock hold;
    from = PathOfFd(std::atoi(from.c_str() + 14));
  }
  const int rc = real(AFromDir, AFrom, AToDir, ATo, AFlags);
  if (rc == 0) Event("L", from, Absolute(AToDir, ATo));
  return rc;
}

int unlink(const char* APath) {
  static auto real = Real<int (*)(const char*)>("unlink");
  const int rc = real(APath);
  if (rc == 0) Event("U", Absolute(AT_FDCWD, APath));
  return rc;
}
int unlinkat(int ADir, const char* APath, int AFlags) {
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  const int rc = real(ADir, APath, AFlags);
  if (rc == 0) Event((AFlags & AT_REMOVEDIR) ? "UD" : "U", Absolute(ADir, APath));
  return rc;
}
int remove(const char* APath) {
  static auto real = Real<int (*)(const char*)>("remove");
  const bool dir = [&] {
    struct stat st {};
    return ::lstat(APath, &st) == 0 && S_ISDIR(st.st_mode);
  }();
  const int rc = real(APath);
  if (rc == 0) Event(dir ? "UD" : "U", Absolute(AT_FDCWD, APath));
  return rc;
}
int rmdir(const char* APath) {
  static auto real = Real<int (*)(const char*)>("rmdir");
  const int rc = real(APath);
  if (rc == 0) Event("UD", Absolute(AT_FDCWD, APath));
  return rc;
}
int mkdir(const char* APath, mode_t AMode) {
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  const int rc = real(APath, AMode);
  if (rc == 0) Event("M", Absolute(AT_FDCWD, APath));
  return rc;
}
int mkdirat(int ADir, const char* APath, mode_t AMode) {
  static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  const int rc = real(ADir, APath, AMode);
  if (rc == 0) Event("M", Absolute(ADir, APath));
  return rc;
}

}  // extern "C"
