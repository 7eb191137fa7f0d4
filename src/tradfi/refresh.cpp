/*
 * Fetches Binance's USD-M exchange information into a ClassTable when the table reports itself
 * stale, and repeats that check forever in refresh_loop. The process-wide overloads hand
 * process_table() and the default base address to the general ones, so tests can supply their own
 * table, base address and check interval.
 */
#include "tradfi/refresh.h"

#include "base/endpoints.h"
#include "json/json.h"
#include "net/sleep.h"
#include "reliability/limiter.h"

#include <utility>

namespace tw::tradfi {

std::string default_fapi_base() { return base::endpoint("binance.fapi", "https://fapi.binance.com"); }

boost::asio::awaitable<void> refresh(ClassTable& table, reliability::Rest& rest, reliability::Prio prio,
                                     std::string fapi_base) {
  // Staleness is the table's own judgement, and a fresh table costs no request, so callers may run
  // this before every lookup.
  if (!table.stale()) co_return;
  Result<nlohmann::json> document =
      co_await rest.get_json(types::ExchangeId::Binance, fapi_base + "/fapi/v1/exchangeInfo", kExchangeInfoWeight, prio);
  if (document) {
    table.learn(*document);
  } else {
    // The failure is not reported. A table that has learnt nothing gets its fixed index entries,
    // and a learnt one keeps what it had. The next call, finding the table still stale, tries
    // again.
    table.keep_indices_when_empty();
  }
}

boost::asio::awaitable<void> refresh(reliability::Rest& rest, reliability::Prio prio) {
  co_await refresh(process_table(), rest, prio, default_fapi_base());
}

boost::asio::awaitable<void> refresh_loop(ClassTable& table, std::shared_ptr<reliability::Rest> rest,
                                          base::Clock& clock, std::string fapi_base, int64_t check_every_ms) {
  for (;;) {
    // The check comes before the sleep, so the loop fetches as soon as it starts. It then waits on
    // the injected clock, which lets tests step time by hand.
    co_await refresh(table, *rest, reliability::Prio::live, fapi_base);
    co_await net::sleep_for(clock, check_every_ms);
  }
}

boost::asio::awaitable<void> refresh_loop(std::shared_ptr<reliability::Rest> rest, base::Clock& clock) {
  co_await refresh_loop(process_table(), std::move(rest), clock, default_fapi_base(), kRefreshCheckMs);
}

}  // namespace tw::tradfi
