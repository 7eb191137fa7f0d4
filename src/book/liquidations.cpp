/*
 * Parses force-order messages into Liquidation rows and runs the long-lived stream task that
 * stores them. run_liquidations connects and reads frames until an error, a close or the read
 * timeout. Each text frame goes through read_force_order, and qualifying rows are written to the
 * database, on the runtime's blocking pool when there is one. Old rows are pruned alongside
 * stores, at most once per prune_every_ms. After each connection ends, the task sleeps a doubling
 * back-off.
 */
#include "book/liquidations.h"

#include "adapters/helpers.h"
#include "base/clock.h"
#include "base/endpoints.h"
#include "book/wire_json.h"
#include "json/json.h"
#include "net/runtime.h"
#include "net/sleep.h"
#include "net/ws_client.h"
#include "store/db.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace asio = boost::asio;

namespace tw::book {

LiqDeps::LiqDeps() : clock(&base::system_clock()), ws_base(base::endpoint("binance.fstream", "wss://fstream.binance.com")) {}

namespace {

// Stores one row and, at most once per prune period, drops the rows older than the kept span.
void store_row(store::Db& db, const Liquidation& row, std::optional<int64_t> prune_before) {
  // The new row is written before the cutoff is applied.
  db.put_liq(row.ts, row.symbol, row.sell, row.price, row.qty);
  if (prune_before) db.prune_liqs(*prune_before);
}

}  // namespace

std::optional<Liquidation> read_force_order(std::string_view message, int64_t now_ms, double min_usd) {
  // The false argument disables exceptions, so bad text yields a discarded value.
  const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  // The order sits under data.o; the tests show a message without the data wrapper or without o
  // ending up here as null.
  const nlohmann::json& order = member(member(parsed, "data"), "o");
  if (order.is_null()) return std::nullopt;

  const nlohmann::json& symbol = member(order, "s");
  if (!symbol.is_string() || symbol.get_ref<const std::string&>().empty()) return std::nullopt;
  const double avg_price = adapters::fv(member(order, "ap"));
  // The average fill price is preferred, with p used when ap is 0 or unreadable, e.g. ap "0" and p
  // "2500" give 2500. The same fallback applies from z to q.
  const double price = avg_price > 0 ? avg_price : adapters::fv(member(order, "p"));
  const double filled = adapters::fv(member(order, "z"));
  const double qty = filled > 0 ? filled : adapters::fv(member(order, "q"));
  // An overflowing product is no value at all; it must not reach the table as infinity.
  const double usd = price * qty;
  // The negated comparisons also reject NaN. ap 60000 with z 0.01 makes 600 USD, below the default
  // 1,000, so it is dropped.
  if (!(price > 0) || !(qty > 0) || !std::isfinite(usd) || usd < min_usd) return std::nullopt;

  const nlohmann::json& side = member(order, "S");
  Liquidation row;
  row.ts = adapters::iv(member(order, "T"));
  // A missing, unreadable or non-positive trade time falls back to the caller's clock.
  if (row.ts < 1) row.ts = now_ms;
  row.symbol = symbol.get<std::string>();
  // Any side other than exactly "SELL" is stored as a buy.
  row.sell = side.is_string() && side.get_ref<const std::string&>() == "SELL";
  row.price = price;
  row.qty = qty;
  return row;
}

asio::awaitable<void> run_liquidations(LiqDeps deps) {
  base::Clock& clock = *deps.clock;
  const LiqConfig& config = deps.config;
  auto executor = co_await asio::this_coro::executor;
  const std::string url = deps.ws_base + "/market/stream?streams=!forceOrder@arr";
  net::WsOptions options;
  options.connect_timeout = std::chrono::milliseconds(config.connect_timeout_ms);

  // The wait resets after each successful connect, so a connection that drops at once waits
  // first_wait_ms again.
  int64_t wait = config.first_wait_ms;
  // Starting at 0 makes the first stored row trigger a prune.
  int64_t last_prune = 0;
  for (;;) {
    auto connected = co_await net::WsClient::connect(executor, url, options);
    if (connected) {
      wait = config.first_wait_ms;
      net::WsClient ws = std::move(*connected);
      for (;;) {
        // The deadline is recomputed for each frame, so the timeout measures silence between
        // frames, not the connection's age.
        auto frame = co_await ws.read_until(clock, clock.steady_ms() + config.read_timeout_ms);
        if (!frame || !frame->has_value()) break;  // error, end of stream, or silence
        const net::WsFrame& got = **frame;
        if (got.kind == net::WsFrame::Kind::close) break;
        if (got.kind != net::WsFrame::Kind::text) continue;
        std::optional<Liquidation> row = read_force_order(got.payload, clock.now_ms(), config.min_usd);
        // Without a database, parsed rows are discarded.
        if (!row || !deps.db) continue;
        const int64_t now = clock.now_ms();
        std::optional<int64_t> prune_before;
        if (now - last_prune > config.prune_every_ms) {
          last_prune = now;
          prune_before = now - config.keep_ms;
        }
        store::Db& db = *deps.db;
        if (deps.runtime) {
          // Captures by reference are sound because the coroutine awaits the job before db or row
          // can go out of scope.
          co_await deps.runtime->blocking([&db, &row, prune_before] { store_row(db, *row, prune_before); });
        } else {
          store_row(db, *row, prune_before);
        }
      }
    }
    if (deps.on_wait) deps.on_wait(wait);
    co_await net::sleep_for(clock, wait);
    // With the defaults the waits run 2, 4, 8, 16, 32 and then 60 s from there on.
    wait = std::min(2 * wait, config.max_wait_ms);
  }
}

}  // namespace tw::book
