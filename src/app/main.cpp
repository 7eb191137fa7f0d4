// Process entry: installs the logger, finds the data folder, attaches the day log and runs until
// asked to stop.
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/logfile.h"
#include "base/log.h"

namespace {

std::filesystem::path data_folder() {
  if (const char* dir = std::getenv("TARNWICK_DATA_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "dev.tarnwick.app";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local/share/dev.tarnwick.app";
}

}  // namespace

int main() {
  tw::app::logfile::init();
  const auto dir = data_folder();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  tw::app::logfile::attach(dir);
  TW_LOG_INFO("tarnwick", "data folder: {} (release version)", dir.string());

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  TW_LOG_INFO("tarnwick", "exit requested (signal {})", sig);
  return 0;
}
