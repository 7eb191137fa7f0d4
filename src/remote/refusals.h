// Lines about refused connections, kept from filling the day log: anyone on the network can make
// the server refuse them, as fast as they can send. Per address, the first few refusals of a
// minute are written; the rest are counted and summed up in one "N more refused from ADDRESS" line
// once that minute is over. Header values only ever appear as short escaped excerpts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::remote {

// At most `max` bytes of a header value, with every byte outside printable ASCII (and the
// backslash) written as \xNN, and "…" when something was cut.
std::string excerpt(std::string_view value, size_t max = 48);

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const std::string& line)>;

  // The default sink writes warnings under "tarnwick::remote".
  explicit RefusalLog(size_t per_window = 5, std::chrono::milliseconds window = std::chrono::minutes(1), Sink sink = {});

  // Writes the line, or counts it when its address has used up this window's lines.
  void refused(uint32_t peer, std::string_view line, Clock::time_point now = Clock::now());
  // Writes the sums of the windows that are over.
  void sweep(Clock::time_point now = Clock::now());

 private:
  struct Window {
    Clock::time_point start{};
    size_t written = 0;
    size_t held = 0;
  };
  void sum_up(uint32_t peer, Window& w);

  const size_t per_window_;
  const std::chrono::milliseconds window_;
  Sink sink_;
  std::mutex mutex_;
  std::map<uint32_t, Window> windows_;
  Clock::time_point last_sweep_{};
};

}  // namespace tw::remote
