// The chart's candle and older-trade history commands. Both fetch from the venues on the chart's
// behalf, so their requests go out at foreground priority, and a call of half a second or more is
// logged.
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/command_groups.h"
#include "base/log.h"
#include "hub/hub.h"

namespace tw::app {

namespace {

constexpr const char* kLog = "tarnwick::ipc";
constexpr int64_t kSlowCallMs = 500;

// Writes "slow call: {name} {args} took {ms} ms" when the call took long enough; value or error,
// the reply is passed on unchanged.
Reply slow(std::string_view name, const std::string& args, std::chrono::steady_clock::time_point began, Reply reply) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  if (elapsed >= kSlowCallMs) TW_LOG_INFO(kLog, "slow call: {} {} took {} ms", name, args, elapsed);
  return reply;
}

net::Task<Reply> candles(State& s, std::string symbol, int64_t tf_min, std::optional<int64_t> before) {
  const auto began = std::chrono::steady_clock::now();
  auto hub = s.hub;  // kept alive across the wait
  if (!hub) co_return fail("the market hub is not running");
  auto got = co_await hub->load_candles(symbol, tf_min, before, reliability::Prio::foreground);
  Reply reply = got ? Reply(std::move(*got)) : Reply(std::unexpected(got.error()));
  co_return slow("candles", symbol + " " + std::to_string(tf_min) + "m", began, std::move(reply));
}

net::Task<Reply> load_history(State& s, std::string symbol, int64_t from, int64_t to) {
  const auto began = std::chrono::steady_clock::now();
  auto hub = s.hub;
  if (!hub) co_return fail("the market hub is not running");
  auto got = co_await hub->load_history(symbol, from, to, reliability::Prio::foreground);
  Reply reply = got ? Reply(std::move(*got)) : Reply(std::unexpected(got.error()));
  // Whole hours of the asked range, truncated toward zero (a reversed range prints a negative number).
  const int64_t hours = (to - from) / 3'600'000;
  co_return slow("load_history", symbol + " " + std::to_string(hours) + "h", began, std::move(reply));
}

}  // namespace

std::vector<Command> chart_commands() {
  return {
      command("candles", Runs::worker, Remote::yes, args<std::string, int64_t, std::optional<int64_t>>("symbol", "tfMin", "before"),
              candles),
      command("load_history", Runs::worker, Remote::yes, args<std::string, int64_t, int64_t>("symbol", "from", "to"),
              load_history),
  };
}

}  // namespace tw::app
