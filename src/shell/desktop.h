// Desktop services the Linux shells share: the application-data folder, opening links in the
// user's browser, and keeping the machine awake.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::shell {

// The per-user application-data folder of an application identifier ($XDG_DATA_HOME/{identifier}).
tw::Result<std::filesystem::path> app_data_dir_of(std::string_view identifier);

// Opens an http or https address with xdg-open; other schemes are refused.
tw::Result<void> open_in_browser(std::string_view url);

// Holds a systemd-inhibit lock against idle and sleep while on. Thread-safe; ends the lock when
// destroyed.
class SleepInhibitor {
 public:
  explicit SleepInhibitor(std::string who) : who_(std::move(who)) {}
  ~SleepInhibitor() { (void)set(false); }
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Idempotent.
  tw::Result<void> set(bool on);

 private:
  std::string who_;
  std::mutex mutex_;
  pid_t pid_ = 0;
};

}  // namespace tw::shell
