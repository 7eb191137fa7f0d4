/*
 * Holds the Linux process helpers. prepare_process blocks SIGINT, SIGTERM and SIGHUP so that
 * open_exit_signal_fd can deliver them as readable events, and it ignores SIGPIPE. spawn and
 * spawn_detached start outside programs with posix_spawnp and undo that signal set-up in the
 * child, so the child starts like a fresh process. executable_path caches the program's file once,
 * and exec_self uses it to replace the running process.
 */
#include "shell/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "shell/shell.h"
#include "base/os_io.h"

extern char** environ;

namespace tw::shell {

namespace {

// This one set serves both the blocking mask and the signalfd; if they differed, a blocked signal
// might never be read.
sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

using base::os_error;

// The pointers borrow argv's strings, so the result is valid only while argv lives unchanged; the
// trailing nullptr ends the list as exec expects.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

const std::filesystem::path& executable_path() {
  // Read on the first call and kept for the life of the process; an error gives an empty path.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

void prepare_process() {
  (void)executable_path();
  sigset_t set = exit_signals();
  // Blocking before any thread exists means every later thread inherits the mask, so these signals
  // stay pending for the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writes to a closed pipe or socket come back as EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

int open_exit_signal_fd() {
  sigset_t set = exit_signals();
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

tw::Result<pid_t> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return tw::fail("nothing to start");
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // The child gets an empty mask and default handling of the four signals; otherwise the blocked
  // mask and the ignored SIGPIPE would carry over across exec.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Standard error stays shared with this process; input and output go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Our sockets must not outlive us inside a browser started from here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  auto args = c_argv(argv);
  // posix_spawnp returns an error number rather than setting errno, which is why rc is what goes
  // to os_error.
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return tw::fail("could not start " + argv[0] + ": " + os_error(rc));
  return pid;
}

tw::Result<void> spawn_detached(const std::vector<std::string>& argv) {
  auto pid = spawn(argv);
  if (!pid) return std::unexpected(pid.error());
  // The thread captures only the pid; waitpid is retried when a signal interrupts it, and the
  // status is thrown away.
  std::thread([p = *pid] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

tw::Result<void> exec_self(const std::vector<std::string>& argv) {
  if (argv.empty()) return tw::fail("no program to restart");
  // Buffered output would be lost when execve replaces the process image, so it is flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
  // Marked rather than closed: if exec fails, this process goes on with all its descriptors.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  auto args = c_argv(argv);
  // Not /proc/self/exe: after an update that names the replaced (old) file.
  const std::filesystem::path& self = executable_path();
  if (!self.empty()) ::execve(self.c_str(), args.data(), environ);
  // Falls back to /proc/self/exe when no path was cached or the cached file no longer exists.
  if (self.empty() || errno == ENOENT) ::execve("/proc/self/exe", args.data(), environ);
  return tw::fail("could not restart: " + os_error(errno));
}

}  // namespace tw::shell
