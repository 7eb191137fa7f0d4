#include "streams/supervisor.h"

#include "adapters/helpers.h"
#include "base/log.h"
#include "base/num.h"
#include "net/sleep.h"
#include "streams/stream_guard.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tw::streams {

namespace {

constexpr std::string_view kTarget = "tarnwick::reliability::supervisor";
constexpr size_t kEventsPerWake = 1'024;

struct StreamOutcome {
  std::mutex mutex;
  std::optional<Result<void>> value;
  bool cancelled = false;  // ended by a reconnect request
};

boost::asio::awaitable<void> run_stream(std::shared_ptr<adapters::ExchangeAdapter> adapter, types::Market market,
                                        std::vector<std::string> symbols, adapters::EventSender events,
                                        std::shared_ptr<StreamOutcome> outcome) {
  auto result = co_await adapter->run_trade_stream(market, std::move(symbols), std::move(events));
  std::lock_guard lock(outcome->mutex);
  outcome->value = std::move(result);
}

// Closes the session's event channel once the stream task has ended, however it ended (returned,
// failed, aborted, or aborted before it ever ran), so the loop reads every buffered event and then
// learns of the end.
boost::asio::awaitable<void> close_when_done(net::TaskHandle stream, adapters::EventSender events) {
  co_await stream.join();
  events.close();
}

// Ends the session when the hub asks every venue, or this one, to reconnect.
boost::asio::awaitable<void> listen_reconnect(net::BroadcastReceiver<std::optional<types::ExchangeId>> signal,
                                              types::ExchangeId venue, net::TaskHandle stream,
                                              std::shared_ptr<StreamOutcome> outcome) {
  for (;;) {
    std::optional<std::optional<types::ExchangeId>> got = co_await signal.recv();
    if (!got) co_return;
    if (!*got || **got == venue) {
      {
        std::lock_guard lock(outcome->mutex);
        outcome->cancelled = true;
      }
      stream.abort();
      co_return;
    }
  }
}

// Why the session ended: the run time's text when the task failed or was aborted, else the stream's own
// error (with its kind), else "closed".
Error session_end(const Result<void>& joined, const std::shared_ptr<StreamOutcome>& outcome) {
  if (!joined) return Error(joined.error().message);  // "task aborted", "task failed: ..."
  std::lock_guard lock(outcome->mutex);
  // A session cancelled on request may still have returned its own text (a socket closed under it):
  // the end is the cancellation either way.
  if (outcome->cancelled) return Error("task aborted");
  if (outcome->value && !*outcome->value) return outcome->value->error();
  return Error("closed");
}

std::string venue_market(types::ExchangeId venue, types::Market market) {
  return std::string(types::exchange_log_name(venue)) + "/" + std::string(types::market_name(market));
}

}  // namespace

boost::asio::awaitable<void> connection_loop(Supervision sup, std::shared_ptr<adapters::ExchangeAdapter> adapter,
                                             types::Market market, std::shared_ptr<StreamHub> hub,
                                             std::shared_ptr<SocketState> socket) {
  const SupervisorConfig& cfg = sup.config;
  base::Clock& clock = *sup.clock;
  const types::ExchangeId venue = adapter->id();
  const types::SourceId src = types::source_id(venue, market);
  const std::string name = venue_market(venue, market);
  net::BoundedChannel<IngestTrade> hub_trades = hub->trade_channel();
  HealthMap& health = hub->health();

  int64_t backoff_ms = cfg.backoff_start_ms;
  std::optional<int64_t> down_since_ms;
  bool first_attempt = true;
  // Why a symbol was held back, logged once per reason while the loop runs.
  std::set<std::pair<std::string, std::string>> logged_held;

  for (;;) {
    // Read the list and narrow the socket under the socket's lock, so a controller planning at the same
    // moment sees either the old symbols or the narrowed ones together with a list at least as new.
    std::vector<std::string> watched;
    {
      std::lock_guard lock(socket->mutex);
      const WatchList list = hub->watchlist();
      const std::unordered_set<std::string> on_list(list.begin(), list.end());
      for (const std::string& s : socket->symbols) {
        if (on_list.contains(s)) watched.push_back(s);
      }
      socket->symbols = watched;
    }
    if (watched.empty()) {
      socket->end = LoopEnd::Unwatched;
      co_return;
    }
    for (const std::string& s : watched) {
      health.update(src, s, [&](Health& h) {
        if (first_attempt) {
          h.state = Conn::Connecting;
        } else {
          ++h.reconnects;
          h.state = Conn::Reconnecting;
        }
      });
    }

    adapters::EventSender events(cfg.event_capacity);
    auto outcome = std::make_shared<StreamOutcome>();
    net::TaskHandle stream = sup.runtime->spawn(run_stream(adapter, market, watched, events, outcome));
    net::ScopedTask closer = sup.runtime->spawn(close_when_done(stream, events));
    net::ScopedTask listener = sup.runtime->spawn(listen_reconnect(hub->reconnect_signal().subscribe(), venue, stream, outcome));
    std::optional<StreamGuard> guard(std::in_place, watched, stream, hub, src);
    bool connected = false;
    std::map<std::string, std::string> held;  // symbol -> why its trades are held back this session

    // Every event already queued is taken with the one that woke the loop: a busy stream then costs
    // one wake-up of this loop per batch instead of one per trade.
    std::vector<adapters::Ev> queued;
    queued.reserve(kEventsPerWake);
    bool hub_closed = false;
    for (;;) {
      std::optional<adapters::Ev> first = co_await events.recv();
      if (!first) break;  // the stream task has ended
      queued.clear();
      queued.push_back(std::move(*first));
      events.try_recv_many(queued, kEventsPerWake - 1);
      for (adapters::Ev& ev : queued) {
        if (ev.is_held()) {
          // A symbol whose trades cannot be told truthfully (size unknown) or that the venue refused: its
          // row says why instead of "live"; a size may come with the next session, a refusal will not.
          const Conn state = ev.retry() ? Conn::Reconnecting : Conn::Unsupported;
          if (logged_held.insert({ev.symbol(), ev.note()}).second) {
            TW_LOG_WARN(kTarget, "{} {} held back: {}", name, ev.symbol(), ev.note());
          }
          held[ev.symbol()] = ev.note();
          health.set(src, ev.symbol(), state, ev.note());
          continue;
        }
        if (ev.is_connected()) {
          connected = true;
          guard->connected_at(clock.now_ms());
          backoff_ms = cfg.backoff_start_ms;
          down_since_ms.reset();
          TW_LOG_INFO(kTarget, "{} connected ({} symbols)", name, watched.size() - std::min(watched.size(), held.size()));
          for (const std::string& s : watched) {
            if (held.contains(s)) continue;
            health.set(src, s, Conn::Live, "");
            hub->queue_connect_backfill(venue, market, s);
          }
          continue;
        }
        IngestTrade trade(std::move(ev.trade()), true);
        // Handed over without a coroutine of its own while the hub's channel has room.
        net::TrySend tried = hub_trades.try_send(std::move(trade));
        if (tried == net::TrySend::full) {
          const bool open = co_await hub_trades.send(std::move(trade));
          tried = open ? net::TrySend::sent : net::TrySend::closed;
        }
        if (tried == net::TrySend::closed) {
          hub_closed = true;
          break;
        }
      }
      if (hub_closed) {  // the hub has ended; the guard reports the symbols down as the loop unwinds
        socket->end = LoopEnd::HubClosed;
        co_return;
      }
    }

    guard.reset();
    listener = net::ScopedTask();
    const Result<void> joined = co_await stream.join();
    const Error end = session_end(joined, outcome);
    const std::string& error = end.message;
    TW_LOG_WARN(kTarget, "{} stream down: {}", name, error);

    const int64_t now = clock.now_ms();
    if (!down_since_ms) down_since_ms = now;
    const Conn state = now - *down_since_ms > cfg.stale_after_ms ? Conn::Stale : Conn::Reconnecting;
    for (const std::string& s : watched) health.set(src, s, state, error);

    if (!connected && end.code == ErrorCode::NotSupported) {
      for (const std::string& s : watched) health.set(src, s, Conn::Unsupported, error);
      socket->end = LoopEnd::Unsupported;
      co_return;
    }

    const int64_t spread = cfg.backoff_spread_ms > 0 ? base::floor_mod(clock.now_ms(), cfg.backoff_spread_ms) : 0;
    co_await net::sleep_for(clock, backoff_ms + cfg.backoff_extra_ms + spread);
    backoff_ms = std::min(2 * backoff_ms, cfg.backoff_max_ms);
    first_attempt = false;
  }
}

namespace {

struct Socket {
  std::shared_ptr<SocketState> state;
  net::TaskHandle task;
};

}  // namespace

boost::asio::awaitable<void> controller(Supervision sup, std::shared_ptr<adapters::ExchangeAdapter> adapter,
                                        types::Market market, std::shared_ptr<StreamHub> hub,
                                        net::WatchReceiver<WatchList> watchlist) {
  base::Clock& clock = *sup.clock;
  co_await net::sleep_for(clock, static_cast<int64_t>(adapter->id()) * sup.config.venue_stagger_ms);
  const size_t per_socket = std::max<size_t>(1, adapter->max_symbols_per_socket());
  std::vector<Socket> running;

  for (;;) {
    const WatchList list = watchlist.get();
    const std::unordered_set<std::string> on_list(list.begin(), list.end());
    std::unordered_set<std::string> taken;
    std::erase_if(running, [&](const Socket& s) {
      const std::vector<std::string> symbols = s.state->current();
      if (std::none_of(symbols.begin(), symbols.end(), [&](const std::string& x) { return on_list.contains(x); })) {
        s.task.abort();
        return true;
      }
      // A loop that ended by itself (its symbols were all off the list at an attempt) no longer carries
      // them; one given up as unsupported keeps its symbols, so they are not retried.
      if (s.task.done() && s.state->end.load() != LoopEnd::Unsupported) return true;
      taken.insert(symbols.begin(), symbols.end());
      return false;
    });

    std::vector<std::string> fresh;
    for (const std::string& s : list) {
      if (taken.insert(s).second) fresh.push_back(s);
    }
    for (size_t start = 0; start < fresh.size(); start += per_socket) {
      const size_t end = std::min(fresh.size(), start + per_socket);
      auto state = std::make_shared<SocketState>(std::vector<std::string>(fresh.begin() + start, fresh.begin() + end));
      net::TaskHandle task = sup.runtime->spawn(connection_loop(sup, adapter, market, hub, state));
      running.push_back(Socket{state, task});
      co_await net::sleep_for(clock, sup.config.socket_gap_ms);
    }

    const bool open = co_await watchlist.changed();
    if (!open) co_return;
  }
}

std::vector<net::TaskHandle> run_all(const Supervision& sup, const adapters::Adapters& adapters,
                                     std::shared_ptr<StreamHub> hub) {
  std::vector<net::TaskHandle> controllers;
  const net::Watch<WatchList> watch = hub->watchlist_watch();
  for (const auto& adapter : adapters.all()) {
    for (types::Market market : {types::Market::Perp, types::Market::Spot}) {
      if (!adapter->supports(market)) continue;
      controllers.push_back(sup.runtime->spawn(controller(sup, adapter, market, hub, watch.subscribe())));
    }
  }
  return controllers;
}

}  // namespace tw::streams
