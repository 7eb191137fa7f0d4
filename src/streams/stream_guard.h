// Held by a connection loop for its current session. Releasing it (at the session's end, or when the
// loop itself is stopped and unwinds) aborts the stream task, which has no effect once that has ended,
// and tells the hub the symbols' stream is down, so every ended session is reported exactly once.
#pragma once

#include "net/runtime.h"
#include "streams/stream_hub.h"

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
      : symbols_(std::move(other.symbols_)), task_(std::move(other.task_)), hub_(std::move(other.hub_)), src_(other.src_) {}
  StreamGuard& operator=(StreamGuard&&) = delete;
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  ~StreamGuard() { release(); }

  void release() noexcept;

 private:
  std::vector<std::string> symbols_;
  net::TaskHandle task_;
  std::shared_ptr<StreamHub> hub_;  // null once released or moved from
  types::SourceId src_;
};

}  // namespace tw::streams
