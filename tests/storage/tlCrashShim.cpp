// A preloaded counter of file-system calls for the package crash test. Once the program
// arms it (tl_crash_arm, looked up with dlsym), every rename, unlink, mkdir, rmdir and
// sync call that returns is counted; the process kills itself with SIGKILL right after
// the call that reaches TL_SHIM_KILL_AT, or right after a rename whose target is
// TL_SHIM_KILL_RENAME_TO or lies directly in the folder TL_SHIM_KILL_RENAME_INTO, or
// right after the first sync of a file below the folder TL_SHIM_KILL_SYNC_UNDER.
// Built without sanitizers; the rounds run with ASan's link-order check off.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> gArmed{false};
std::atomic<long> gCount{0};

long KillAt() {
  static const long at = [] {
    const char* v = std::getenv("TL_SHIM_KILL_AT");
    return v ? std::atol(v) : 0L;
  }();
  return at;
}

void Counted() {
  if (!gArmed.load()) return;
  const long n = ++gCount;
  if (KillAt() > 0 && n == KillAt()) ::raise(SIGKILL);
}

// The folder part of APath, without the last slash.
bool InFolder(const char* APath, const char* AFolder) {
  const char* slash = std::strrchr(APath, '/');
  if (!slash) return false;
  const size_t len = static_cast<size_t>(slash - APath);
  return std::strlen(AFolder) == len && std::strncmp(APath, AFolder, len) == 0;
}

void Renamed(const char* ATo) {
  if (gArmed.load()) {
    const char* to = std::getenv("TL_SHIM_KILL_RENAME_TO");
    const char* into = std::getenv("TL_SHIM_KILL_RENAME_INTO");
    if ((to && *to && std::strcmp(ATo, to) == 0) || (into && *into && InFolder(ATo, into))) ::raise(SIGKILL);
  }
  Counted();
}

void Synced(int AFd) {
  if (gArmed.load()) {
    const char* under = std::getenv("TL_SHIM_KILL_SYNC_UNDER");
    if (under && *under) {
      char path[4096];
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", AFd);
      const ssize_t n = ::readlink(link, path, sizeof path - 1);
      const size_t len = std::strlen(under);
      if (n > 0 && size_t(n) > len && std::strncmp(path, under, len) == 0 && path[len] == '/')
        ::raise(SIGKILL);
    }
  }
  Counted();
}

template <typename F>
F Real(const char* AName) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, AName));
}

}  // namespace

extern "C" {

void tl_crash_arm(int AOn) { gArmed.store(AOn != 0); }
long tl_crash_count() { return gCount.load(); }

int rename(const char* AFrom, const char* ATo) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  const int rc = real(AFrom, ATo);
  if (rc == 0) Renamed(ATo); else Counted();
  return rc;
}

int renameat(int AFromDir, const char* AFrom, int AToDir, const char* ATo) {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  const int rc = real(AFromDir, AFrom, AToDir, ATo);
  if (rc == 0) Renamed(ATo); else Counted();
  return rc;
}

int renameat2(int AFromDir, const char* AFrom, int AToDir, const char* ATo, unsigned AFlags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const int rc = real(AFromDir, AFrom, AToDir, ATo, AFlags);
  if (rc == 0) Renamed(ATo); else Counted();
  return rc;
}

int unlink(const char* APath) {
  static auto real = Real<int (*)(const char*)>("unlink");
  const int rc = real(APath);
  Counted();
  return rc;
}

int unlinkat(int ADir, const char* APath, int AFlags) {
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  const int rc = real(ADir, APath, AFlags);
  Counted();
  return rc;
}

int mkdir(const char* APath, mode_t AMode) {
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  const int rc = real(APath, AMode);
  Counted();
  return rc;
}

int mkdirat(int ADir, const char* APath, mode_t AMode) {
  static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  const int rc = real(ADir, APath, AMode);
  Counted();
  return rc;
}

int rmdir(const char* APath) {
  static auto real = Real<int (*)(const char*)>("rmdir");
  const int rc = real(APath);
  Counted();
  return rc;
}

int fsync(int AFd) {
  static auto real = Real<int (*)(int)>("fsync");
  const int rc = real(AFd);
  Synced(AFd);
  return rc;
}

int fdatasync(int AFd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  const int rc = real(AFd);
  Synced(AFd);
  return rc;
}

int syncfs(int AFd) {
  static auto real = Real<int (*)(int)>("syncfs");
  const int rc = real(AFd);
  Counted();
  return rc;
}

}  // extern "C"
