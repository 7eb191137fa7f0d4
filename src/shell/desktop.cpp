/*
 * Linux versions of the shared desktop services. The data folder is the data home joined with the
 * identifier. Links are opened by a detached xdg-open, and only for http and https. The sleep lock
 * is a systemd-inhibit child running "sleep infinity", so the lock lasts while that child lives;
 * ending it means killing and reaping the child.
 */
#include "shell/desktop.h"

#include <signal.h>
#include <sys/wait.h>

#include "shell/platform_dirs.h"
#include "shell/process.h"

namespace tw::shell {

tw::Result<std::filesystem::path> app_data_dir_of(std::string_view identifier) {
  auto base = data_home();
  if (!base) return std::unexpected(base.error());
  return *base / std::string(identifier);
}

tw::Result<void> open_in_browser(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return tw::fail("only http and https links can be opened");
  return spawn_detached({"xdg-open", std::string(url)});
}

tw::Result<void> SleepInhibitor::set(bool on) {
  std::lock_guard lock(mutex_);
  // pid_ above zero means a lock process is running, so asking for the state already in place
  // returns at once.
  if (on == (pid_ > 0)) return {};
  if (!on) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return {};
  }
  auto pid = spawn({"systemd-inhibit", "--what=idle:sleep", "--who=" + who_, "--why=remote access is on", "sleep",
                    "infinity"});
  if (!pid) return tw::fail("keeping the machine awake is not available: " + pid.error().message);
  pid_ = *pid;
  return {};
}

}  // namespace tw::shell
