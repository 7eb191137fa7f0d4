#include "streams/stream_guard.h"

#include "base/log.h"

#include <exception>

namespace tw::streams {

void StreamGuard::release() noexcept {
  if (!hub_) return;
  auto hub = std::move(hub_);
  hub_.reset();
  task_.abort();
  try {
    hub->note_stream_down(src_, symbols_, up_since_ms_);
  } catch (const std::exception& e) {
    // Runs while a stopped loop unwinds: nothing may escape.
    TW_LOG_ERROR("tarnwick::reliability::supervisor", "stream-down report failed: {}", e.what());
  }
}

}  // namespace tw::streams
