/*
 * Keeps one symbol's order book current. book_session opens the diff-depth stream, then seeds both
 * sides from a REST snapshot and applies each stream event that DepthSync accepts, while a
 * periodic tick trims and samples the book and notices when polls have stopped. run_book repeats
 * sessions with a doubling wait between failed ones and, once the book is no longer polled,
 * empties the shared state. Every read or write of the BookState goes through its mutex; resync,
 * set from outside, makes the session end so a fresh snapshot is read with the new tick.
 */
#include "book/run_book.h"

#include "adapters/helpers.h"
#include "base/clock.h"
#include "base/log.h"
#include "book/depth_sync.h"
#include "book/wire_json.h"
#include "json/json.h"
#include "net/sleep.h"
#include "net/ws_client.h"
#include "reliability/limiter.h"
#include "types/market.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace asio = boost::asio;

namespace tw::book {

namespace {

constexpr std::string_view kTarget = "tarnwick::book";

// Wraps a fixed end text as an error result, the form that book_session and on_tick return.
std::unexpected<Error> ended(std::string_view text) { return std::unexpected<Error>(Error(std::string(text))); }

// ASCII-only lowering for the stream name, so BTCUSDT subscribes to btcusdt@depth@100ms; other
// bytes pass unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What a connection ends with for each way the stream can end.
std::string stream_error_text(const std::string& text) {
  // The client's closed text and a server close with its reason both map to "closed", so a dropped
  // stream always ends with one text; other failures keep theirs.
  if (text == net::kWsClosed || text.starts_with("ws closed by server")) return std::string(kClosed);
  return text;
}

// One diff message: nothing when it was applied or ignored, else why the connection must end.
std::optional<Error> on_message(const std::string& payload, DepthSync& sync, BookState& state) {
  try {
    // Parsing without exceptions: a frame that is not JSON is discarded and ignored instead of
    // ending the connection.
    const nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
    if (message.is_discarded()) return std::nullopt;
    // member reads a missing key or a non-object as null, so frames of other kinds, such as trade
    // events, fall out at the kind check.
    const nlohmann::json& event = member(message, "data");
    const nlohmann::json& kind = member(event, "e");
    if (!kind.is_string() || kind.get_ref<const std::string&>() != "depthUpdate") return std::nullopt;
    // DepthSync judges the event by its first (U), final (u) and previous final (pu) update ids;
    // its errors, such as a sequence gap, end the connection, and skip marks events to ignore,
    // such as one ending before the snapshot's id.
    auto step = sync.on_event(adapters::iv(member(event, "U")), adapters::iv(member(event, "u")),
                              adapters::iv(member(event, "pu")));
    if (!step) return step.error();
    if (*step == DepthStep::skip) return std::nullopt;
    std::lock_guard lock(state.mutex);
    // A tick change since the snapshot would make the stored tick indices disagree with this
    // event's, so nothing is applied and the connection ends to start over.
    if (state.resync) return Error(std::string(kTickChanged));
    apply(state.bids, member(event, "b"), state.tick);
    apply(state.asks, member(event, "a"), state.tick);
    // synced turns true only with the first applied event, not with the snapshot, so a book whose
    // stream never joined the snapshot is never reported as synced.
    state.synced = true;
  } catch (const std::exception& e) {
    // An odd frame costs that frame, not the book.
    TW_LOG_DEBUG(kTarget, "depth frame dropped: {}", e.what());
  }
  return std::nullopt;
}

// The one-second tick: a value when the connection ends (success: the book is no longer polled).
std::optional<Result<void>> on_tick(const BookDeps& deps, BookState& state) {
  const BookConfig& config = deps.config;
  // now_ms is wall time, compared with last_poll_ms; the session loop itself schedules on steady
  // time.
  const int64_t now = deps.clock->now_ms();
  std::lock_guard lock(state.mutex);
  // Success tells run_book the book is unwanted, so it stops instead of reconnecting.
  if (now - state.last_poll_ms > config.stop_after_ms) return Result<void>{};
  if (state.resync) return Result<void>(ended(kTickChanged));
  if (!state.synced) return std::nullopt;
  trim(state);
  // Samples are taken only while a sample width is set and last_heat_ms lies within heat_after_ms
  // of now; otherwise the book is kept current but not sampled.
  if (state.synced && state.bucket >= 1 && now - state.last_heat_ms < config.heat_after_ms)
    sample(state, now, config.max_samples);
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<void>> book_session(const std::string& symbol, const BookDeps& deps, BookState& state) {
  base::Clock& clock = *deps.clock;
  const BookConfig& config = deps.config;
  auto executor = co_await asio::this_coro::executor;

  net::WsOptions options;
  options.connect_timeout = std::chrono::milliseconds(config.connect_timeout_ms);
  const std::string stream_url = deps.ws_base + "/public/stream?streams=" + lower(symbol) + "@depth@100ms";
  // The stream is opened before the snapshot is requested, so events from the snapshot onwards are
  // already queued; a connect timeout becomes "connect timeout", any other connect error passes
  // through.
  auto connected = co_await net::WsClient::connect(executor, stream_url, options);
  if (!connected) {
    if (connected.error().message == net::kWsConnectTimeout) co_return ended(kConnectTimeout);
    co_return std::unexpected(connected.error());
  }
  net::WsClient ws = std::move(*connected);

  // Diff events that arrive meanwhile wait in the connection and are read in order afterwards.
  const std::string snapshot_url = deps.rest_base + "/fapi/v1/depth?symbol=" + symbol + "&limit=1000";
  auto snapshot = co_await deps.rest->get_json(types::ExchangeId::Binance, snapshot_url, config.snapshot_weight,
                                               reliability::Prio::live);
  if (!snapshot) co_return std::unexpected(snapshot.error());
  // The snapshot's lastUpdateId seeds the sequence check; a missing id reads as 0 through member
  // and iv.
  DepthSync sync(adapters::iv(member(*snapshot, "lastUpdateId")));
  {
    std::lock_guard lock(state.mutex);
    state.bids.clear();
    state.asks.clear();
    apply(state.bids, member(*snapshot, "bids"), state.tick);
    apply(state.asks, member(*snapshot, "asks"), state.tick);
    // The snapshot's levels replace whatever an earlier session left. resync is cleared because
    // these levels were converted with the tick now in the state.
    state.synced = false;
    state.resync = false;
  }

  int64_t next_tick = clock.steady_ms();  // the first tick is immediate
  int64_t last_message = clock.steady_ms();
  for (;;) {
    const int64_t now = clock.steady_ms();
    if (now >= next_tick) {
      const int64_t period = std::max<int64_t>(config.tick_ms, 1);
      // With a period of 1000, next_tick 5000 and now 7300, next_tick becomes 5000 + (2300 / 1000
      // + 1) x 1000 = 8000: one tick covers the missed ones and the schedule keeps its phase.
      next_tick += ((now - next_tick) / period + 1) * period;  // missed ticks do not follow in a burst
      std::optional<Result<void>> end = on_tick(deps, state);
      if (end) co_return std::move(*end);
      continue;
    }
    // The tick is handled before this check, so a clock jump past both the stop time and the idle
    // limit ends the session with success rather than "idle".
    if (now - last_message >= config.idle_ms) co_return ended(kIdle);

    // The read waits at most until the next tick or the idle limit, whichever is earlier, and
    // yields no frame when that time passes.
    Result<std::optional<net::WsFrame>> frame = co_await ws.read_until(clock, std::min(next_tick, last_message + config.idle_ms));
    if (!frame) co_return ended(stream_error_text(frame.error().message));
    if (!frame->has_value()) continue;
    // Any frame, text or not, restarts the idle limit; ticks do not.
    last_message = clock.steady_ms();
    const net::WsFrame& got = **frame;
    if (got.kind == net::WsFrame::Kind::close) co_return ended(kClosed);
    if (got.kind != net::WsFrame::Kind::text) continue;
    std::optional<Error> end = on_message(got.payload, sync, state);
    if (end) co_return std::unexpected(std::move(*end));
  }
}

// The task takes its own copies of symbol and deps and shares the state through the pointer, so it
// can outlive the poll that spawned it.
asio::awaitable<void> run_book(std::string symbol, BookDeps deps, std::shared_ptr<BookState> state) {
  base::Clock& clock = *deps.clock;
  const BookConfig& config = deps.config;
  // The wait doubles from first_wait_ms up to max_wait_ms and is never reset, even after a session
  // that connected and later failed.
  int64_t wait = config.first_wait_ms;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      // Checked before each session, so a book whose polls stopped during a wait does not
      // reconnect.
      if (clock.now_ms() - state->last_poll_ms > config.stop_after_ms) break;
    }
    Result<void> session = co_await book_session(symbol, deps, *state);
    if (session) break;
    TW_LOG_WARN(kTarget, "book {}: {}", symbol, session.error().message);
    {
      std::lock_guard lock(state->mutex);
      // Pollers see the book as unsynced during the wait, while the last levels stay until the
      // next snapshot replaces them.
      state->synced = false;
    }
    if (deps.on_wait) deps.on_wait(symbol, wait);
    co_await net::sleep_for(clock, wait);
    wait = std::min(2 * wait, config.max_wait_ms);
  }
  std::lock_guard lock(state->mutex);
  state->synced = false;
  // Clearing running lets the next poll spawn a fresh task, which starts with a new connection and
  // snapshot.
  state->running = false;
  state->resync = false;
  state->bids.clear();
  state->asks.clear();
  std::deque<Snap>().swap(state->samples);  // gives the queue's memory back, not only its elements
}

}  // namespace tw::book
