/*
 * Limits the log lines about refused connections per peer address. Each peer has a window in which
 * the first per_window lines reach the sink and the rest are only counted. A window's count is
 * written as one sum line when a later refusal opens a new window or when sweep finds the window
 * over; every refusal runs a sweep first.
 */
#include "remote/refusals.h"

#include <fmt/format.h>

#include <vector>

#include "base/log.h"
#include "remote/addresses.h"

namespace tw::remote {

std::string excerpt(std::string_view value, size_t max) {
  std::string out;
  const std::string_view kept = value.substr(0, max);
  for (char c : kept) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes, DEL and everything above it, and the backslash itself are escaped, so an
    // escape in the output cannot be mistaken for a literal one.
    if (u < 0x20 || u > 0x7E || c == '\\') {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  // An ellipsis marks a value longer than max.
  if (kept.size() < value.size()) out += "\u2026";
  return out;
}

RefusalLog::RefusalLog(size_t per_window, std::chrono::milliseconds window, Sink sink)
    : per_window_(per_window), window_(window), sink_(std::move(sink)) {
  if (!sink_) sink_ = [](const std::string& line) { TW_LOG_WARN("tarnwick::remote", "{}", line); };
}

void RefusalLog::sum_up(uint32_t peer, Window& w) {
  if (w.held > 0) sink_(fmt::format("{} more refused from {}", w.held, dotted(peer)));
  w.held = 0;
}

void RefusalLog::refused(uint32_t peer, std::string_view line, Clock::time_point now) {
  sweep(now);
  bool write = false;
  {
    std::lock_guard lock(mutex_);
    Window& w = windows_[peer];
    // written is 0 only for a fresh entry, so a new peer's window opens now; an old window that is
    // over is summed before being reset.
    if (w.written == 0 || now - w.start >= window_) {
      sum_up(peer, w);
      w = Window{now, 0, 0};
    }
    if (w.written < per_window_) {
      ++w.written;
      write = true;
    } else {
      ++w.held;
    }
  }
  // The line itself goes to the sink outside the lock, but sum lines from sum_up are written while
  // the lock is held.
  if (write) sink_(std::string(line));
}

void RefusalLog::sweep(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Once a second at most: a flood calls this for every refusal.
  if (now - last_sweep_ < std::chrono::seconds(1) && last_sweep_ != Clock::time_point{}) return;
  last_sweep_ = now;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < window_) {
      ++it;
      continue;
    }
    sum_up(it->first, it->second);
    it = windows_.erase(it);
  }
}

}  // namespace tw::remote
