// Held by a connection loop for its current session. Releasing it (at the session's end, or when the
// loop itself is stopped and unwinds) aborts the stream task, which has no effect once that has ended,
// and tells the hub the symbols' stream is down, so every ended session is reported exactly once. Once
// the session has connected, the report carries the time it came up: a symbol that had no trade on it
// yet is then still known to have been watched from then on, so the reconnect fetches the window back.
#pragma once

#include "net/runtime.h"
#include "streams/stream_hub.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw::streams {

class StreamGuard {
 public:
  StreamGuard(std::vector<std::string> symbols, net::TaskHandle task, std::shared_ptr<StreamHub> hub,
              types::SourceId src)
      : symbols_(std::move(symbols)), task_(std::move(task)), hub_(std::move(hub)), src_(src) {}
  StreamGuard(StreamGuard&& other) noexcept
      : symbols_(std::move(other.symbols_)),
        task_(std::move(other.task_)),
        hub_(std::move(other.hub_)),
        src_(other.src_),
        up_since_ms_(other.up_since_ms_) {}
  StreamGuard& operator=(StreamGuard&&) = delete;
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  ~StreamGuard() { release(); }

  // The session is up since then (the venue's stream reported itself connected).
  void connected_at(int64_t ms) { up_since_ms_ = ms; }
  void release() noexcept;

 private:
  std::vector<std::string> symbols_;
  net::TaskHandle task_;
  std::shared_ptr<StreamHub> hub_;  // null once released or moved from
  types::SourceId src_;
  int64_t up_since_ms_ = 0;  // 0: the session never connected
};

}  // namespace tw::streams
