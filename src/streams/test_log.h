// A log backend for this module's tests: keeps every record so a test can look for a line.
#pragma once

#include "base/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace tw::streams::testing {

class CapturedLog final : public log::Backend {
 public:
  // The process-wide capture, installed on first use.
  static CapturedLog& get() {
    static CapturedLog* log = [] {
      auto* l = new CapturedLog;
      log::set_backend(l);
      return l;
    }();
    return *log;
  }

  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
  }

  // Lines logged since the last clear() that contain `part`.
  std::vector<std::string> matching(std::string_view part) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tw::streams::testing
