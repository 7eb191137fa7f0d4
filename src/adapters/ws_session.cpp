#include "adapters/ws_session.h"

#include "adapters/helpers.h"
#include "base/json.h"
#include "adapters/idle_watch.h"
#include "base/log.h"
#include "base/stage_times.h"
#include "net/sleep.h"
#include "net/ws_client.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

namespace asio = boost::asio;

namespace tw::adapters::ws {

namespace {

constexpr std::string_view kTarget = "tarnwick::adapters::ws";
constexpr int64_t kNever = std::numeric_limits<int64_t>::max() / 4;
// Frames handled per read at most, so that a ping that falls due is never held back long.
constexpr size_t kFramesPerRead = 64;

std::unexpected<Error> ended(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// The running part of one session, after the subscriptions are out and Ev::Connected is sent.
class Session {
 public:
  Session(net::WsClient& ws, WsSpec& spec, EventSender& events, base::Clock& clock, const WsConfig& config)
      : ws_(ws),
        spec_(spec),
        events_(events),
        clock_(clock),
        config_(config),
        idle_(clock.steady_ms(), spec.idle_ms),
        next_ping_(spec.ping ? clock.steady_ms() : kNever),
        frame_wait_left_(spec.idle_ms) {}

  asio::awaitable<Result<void>> run() {
    for (;;) {
      const int64_t now = clock_.steady_ms();
      const std::optional<int64_t> data_deadline = idle_.deadline_ms(config_.data_idle_median_below_ms);

      // Whatever is due goes first; when several are, the others stay due for the next pass.
      if (now >= next_ping_) {
        auto sent = co_await ws_.send_text(spec_.ping->text);
        if (!sent) co_return std::unexpected(sent.error());
        next_ping_ = next_grid_point(next_ping_, clock_.steady_ms());
        continue;
      }
      if (data_deadline && now >= *data_deadline) {
        co_return ended(data_idle_timeout_text(spec_.idle_ms, *idle_.median_gap_ms()));
      }
      if (frame_wait_left_ <= 0) co_return ended(idle_timeout_text(spec_.idle_ms));

      const int64_t wake = std::min({now + frame_wait_left_, next_ping_, data_deadline.value_or(kNever)});
      // A busy stream is read a batch of queued frames at a time: the hand-over from the socket's
      // reader then costs once per batch rather than once per frame.
      Result<std::vector<net::WsFrame>> frames = co_await ws_.read_many_until(clock_, wake, kFramesPerRead);
      if (!frames) co_return std::unexpected(frames.error());  // "ws closed" when the stream just ended
      if (frames->empty()) {
        // Only time spent waiting for a frame counts against the frame-idle limit.
        frame_wait_left_ -= clock_.steady_ms() - now;
        continue;
      }
      frame_wait_left_ = spec_.idle_ms;

      for (net::WsFrame& frame : *frames) {
        frame_received_ = frame.received;
        std::optional<Result<void>> end = co_await on_frame(std::move(frame));
        if (end) co_return std::move(*end);
      }
    }
  }

 private:
  int64_t next_grid_point(int64_t due, int64_t now) const {
    const int64_t period = std::max<int64_t>(spec_.ping->interval_ms, 1);
    int64_t next = due + period;
    if (next <= now) next += ((now - next) / period + 1) * period;  // missed ticks do not follow in a burst
    return next;
  }

  // Handles one frame; a value when it ends the session.
  asio::awaitable<std::optional<Result<void>>> on_frame(net::WsFrame frame) {
    using Kind = net::WsFrame::Kind;
    switch (frame.kind) {
      case Kind::ping: {
        auto sent = co_await ws_.pong(std::move(frame.payload));
        if (!sent) co_return Result<void>(std::unexpected(sent.error()));
        co_return std::nullopt;
      }
      case Kind::close:
        co_return Result<void>(ended(std::string(kCloseFrame)));
      case Kind::pong:
        co_return std::nullopt;
      case Kind::binary: {
        if (!spec_.binary) co_return std::nullopt;
        std::optional<std::string> text = decode(frame.payload);
        if (!text) co_return std::nullopt;
        auto end = co_await on_data(*text);
        co_return end;
      }
      case Kind::text: {
        auto end = co_await on_data(frame.payload);
        co_return end;
      }
    }
    co_return std::nullopt;
  }

  std::optional<std::string> decode(std::string_view bytes) {
    try {
      return spec_.binary(bytes);
    } catch (const std::exception& e) {
      TW_LOG_DEBUG(kTarget, "binary frame dropped: {}", e.what());
      return std::nullopt;
    }
  }

  asio::awaitable<std::optional<Result<void>>> on_data(std::string_view text) {
    if (base::json_nests_deeper_than(text, kMaxVenueJsonDepth)) {
      TW_LOG_DEBUG(kTarget, "frame dropped: nested deeper than {} levels", kMaxVenueJsonDepth);
      co_return std::nullopt;
    }
    Parsed parsed;
    try {
      parsed = spec_.parse(text);
    } catch (const std::exception& e) {
      // A handler that trips over an odd frame loses that frame, not the session.
      TW_LOG_DEBUG(kTarget, "frame dropped: {}", e.what());
      co_return std::nullopt;
    }
    for (std::string& reply : parsed.replies) {
      auto sent = co_await ws_.send_text(std::move(reply));
      if (!sent) co_return Result<void>(std::unexpected(sent.error()));
    }
    for (Refusal& refusal : parsed.refused) {
      Ev held = Ev::held(std::move(refusal.symbol), std::move(refusal.note), false);
      const bool open = co_await events_.send(std::move(held));
      if (!open) co_return Result<void>{};
    }
    if (parsed.trades.empty()) co_return std::nullopt;
    idle_.note_trade_frame(clock_.steady_ms());
    if (base::stages::on()) {
      const int64_t now = clock_.now_ms();
      for (const auto& trade : parsed.trades) base::stages::record_us(base::stages::Stage::stream_read, (now - trade.ts) * 1000);
      const int64_t queued_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - frame_received_).count();
      for (size_t i = 0; i < parsed.trades.size(); ++i) base::stages::record_us(base::stages::Stage::frame_read, queued_us);
    }
    for (types::NormalizedTrade& trade : parsed.trades) {
      Ev ev = Ev::of(std::move(trade));
      // Queued without a coroutine of its own while the channel has room; only a full one is waited on.
      net::TrySend tried = events_.try_send(std::move(ev));
      if (tried == net::TrySend::full) {
        const bool open = co_await events_.send(std::move(ev));
        tried = open ? net::TrySend::sent : net::TrySend::closed;
      }
      if (tried == net::TrySend::closed) co_return Result<void>{};
    }
    co_return std::nullopt;
  }

  net::WsClient& ws_;
  WsSpec& spec_;
  EventSender& events_;
  base::Clock& clock_;
  const WsConfig& config_;
  IdleWatch idle_;
  int64_t next_ping_;
  int64_t frame_wait_left_;
  std::chrono::steady_clock::time_point frame_received_{};
};

}  // namespace

std::string idle_timeout_text(int64_t idle_ms) { return fmt::format("ws idle timeout (no frames for {}s)", idle_ms / 1000); }

std::string data_idle_timeout_text(int64_t idle_ms, int64_t median_ms) {
  return fmt::format("ws data idle timeout (frames still arriving, no trades for {}s, median gap was {} ms)",
                     idle_ms / 1000, median_ms);
}

asio::awaitable<Result<void>> run_ws(WsSpec spec, EventSender events, base::Clock& clock, WsConfig config) {
  auto executor = co_await asio::this_coro::executor;
  net::WsOptions options;
  options.connect_timeout = std::chrono::milliseconds(config.connect_timeout_ms);
  options.max_message_bytes = config.max_message_bytes;
  // A peer that stops reading must not hold a send, and with it the session, for ever.
  options.send_timeout = std::chrono::milliseconds(std::max<int64_t>(spec.idle_ms, 1));
  auto connected = co_await net::WsClient::connect(executor, spec.url, options);
  if (!connected) co_return std::unexpected(connected.error());
  net::WsClient ws = std::move(*connected);

  for (const std::string& sub : spec.subs) {
    auto sent = co_await ws.send_text(sub);
    if (!sent) co_return std::unexpected(sent.error());
    co_await net::sleep_for(clock, config.subscribe_gap_ms);
  }
  Ev up = Ev::connected();
  const bool open = co_await events.send(std::move(up));
  if (!open) co_return Result<void>{};

  Session session(ws, spec, events, clock, config);
  auto result = co_await session.run();
  co_return result;
}

asio::awaitable<Result<void>> run_ws(WsSpec spec, EventSender events) {
  WsConfig config;
  auto result = co_await run_ws(std::move(spec), std::move(events), base::system_clock(), config);
  co_return result;
}

}  // namespace tw::adapters::ws
