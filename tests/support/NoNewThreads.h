// Runs a check in a child process that cannot start a thread: as an ordinary user (root
// gives itself up to "nobody") with a process limit of 0, so that std::thread raises.
#pragma once

#include <functional>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/// The exit code of AProc run in such a child; 77 when the child cannot be set up.
inline int RunWithoutNewThreads(const std::function<int()>& AProc) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(77);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(77);
    ::_exit(AProc());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 99;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}
