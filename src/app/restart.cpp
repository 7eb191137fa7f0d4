/*
 * Puts the live side down before the shell replaces the process. The hub drains, then the trade
 * writer stores its queue and ends, and the count of stored and unstored trades is logged.
 */
#include "app/restart.h"

#include "base/log.h"
#include "hub/hub.h"
#include "shell/shell.h"
#include "store/db.h"

namespace tw::app {

void put_down_live_side(State& state, std::chrono::milliseconds drain) {
  if (state.hub) state.hub->shutdown(drain);
  if (state.db) {
    // The depth is read before stopping the writer. `std::min` keeps the unsigned difference from
    // wrapping below zero: for example, 25 waiting and 0 left logs "25 stored, 0 not".
    const uint64_t waiting = state.db->writer_stats().queue_depth;
    state.db->stop_writer();
    const store::WriterStats after = state.db->writer_stats();
    TW_LOG_INFO("tarnwick", "restart: {} queued trades stored, {} not", waiting - std::min(waiting, after.queue_depth),
                after.queue_depth);
  }
}

tw::Result<void> restart(State& state, std::chrono::milliseconds drain) {
  put_down_live_side(state, drain);
  auto restarted = state.shell.restart();
  if (!restarted)
    TW_LOG_ERROR("tarnwick", "restart failed ({}); the market data side is stopped until Tarnwick is started again",
                 restarted.error().message);
  return restarted;
}

}  // namespace tw::app
