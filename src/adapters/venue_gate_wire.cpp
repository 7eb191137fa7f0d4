/*
 * Converts between Gate's wire formats and the canonical types, with no I/O: symbol-to-venue
 * codes, spot and futures trade rows, WebSocket trade updates, the ping text, and the metadata,
 * open-interest and funding points read from pair and contract documents. Futures rows count
 * signed contracts, so every futures conversion takes the contract multiplier from its caller:
 * from ContractSizes for REST, and from the stream routing for WebSocket updates. Missing or
 * malformed fields read through fv and iv, and a trade row with an unusable side or size is
 * dropped rather than kept.
 */
#include "adapters/venue_gate_wire.h"

#include "adapters/helpers.h"
#include "base/num.h"
#include "base/time_units.h"
#include "json/json.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

// Fractional milliseconds ("1710327648162.035000") to whole ones, truncated toward zero.
int64_t whole_ms(const nlohmann::json& value) { return base::saturating_i64(std::trunc(fv(value))); }

// The canonical symbol of a pair the stream did not subscribe: BTC_USDT -> BTCUSDT.
std::string pair_symbol(std::string_view code) {
  // route_of uses this to name codes that are not in the map. In the tests an unsubscribed spot
  // pair such as GT_USDT still arrives as GTUSDT, while an unsubscribed futures contract is
  // dropped.
  std::string symbol(code);
  std::erase(symbol, '_');
  return symbol;
}

}  // namespace

std::string gate_pair(std::string_view symbol) {
  // A symbol with no recognised quote still gets one: FOO becomes FOO_USDT.
  auto [base, quote] = split_quote(symbol);
  return base + "_" + quote;
}

std::string gate_code(std::string_view symbol) {
  if (symbol == "US100USDT") return "NAS100_USDT";  // the venue lists the Nasdaq-100 perpetual under its own name
  return gate_pair(symbol);
}

std::optional<types::NormalizedTrade> gate_spot_trade(const nlohmann::json& row, const std::string& symbol) {
  const nlohmann::json& side = field(row, "side");
  // Anything other than exactly "buy" or "sell", including a missing side, drops the row.
  if (!text_is(side, "buy") && !text_is(side, "sell")) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.market = Market::Spot;
  t.exchange = types::ExchangeId::Gate;
  // A taker sell means the buyer was the maker.
  t.is_buyer_maker = text_is(side, "sell");
  t.price = fv(field(row, "price"));
  t.size = fv(field(row, "amount"));
  t.ts = whole_ms(field(row, "create_time_ms"));
  t.id = iv(field(row, "id"));
  return t;
}

std::optional<types::NormalizedTrade> gate_futures_trade(const nlohmann::json& row, const std::string& symbol,
                                                         double contract_size) {
  const nlohmann::json& size = field(row, "size");
  // Booleans, null, objects and a missing size are rejected before fv runs.
  if (!size.is_number() && !size.is_string()) return std::nullopt;
  const double contracts = fv(size);  // a text that does not parse reads 0 and drops the row with the zeros
  if (contracts == 0) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.market = Market::Perp;
  t.exchange = types::ExchangeId::Gate;
  // A negative count is a taker sell. Example: -108 contracts at 0.01 gives a size of 1.08 and
  // buyer-maker true.
  t.is_buyer_maker = !(contracts > 0);
  t.size = contract_size * std::fabs(contracts);
  t.price = fv(field(row, "price"));
  t.id = iv(field(row, "id"));
  const nlohmann::json& ms = field(row, "create_time_ms");
  // When create_time_ms is null or absent, create_time in seconds is multiplied by 1000 with
  // saturation: 1700000000 becomes 1700000000000.
  t.ts = ms.is_null() ? base::sat_mul(iv(field(row, "create_time")), base::kSecondMs) : whole_ms(ms);
  return t;
}

std::string_view gate_trades_channel(Market market) {
  return market == Market::Spot ? kGateSpotTrades : kGateFuturesTrades;
}

Trades gate_stream_message(std::string_view text, Market market, const StreamSymbolMap& subs) {
  // Parses without exceptions: malformed text becomes a discarded value and returns no trades.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return {};
  // The channel must belong to this stream's market, so a spot update on a futures stream is
  // ignored.
  if (!text_is(field(message, "channel"), gate_trades_channel(market)) ||
      !text_is(field(message, "event"), "update")) {
    return {};
  }
  const nlohmann::json& result = field(message, "result");
  // Futures updates carry an array and spot updates carry one object, which is wrapped; any other
  // result yields no rows.
  const nlohmann::json rows = result.is_array() ? result
                              : result.is_object() ? nlohmann::json::array({result})
                                                   : nlohmann::json::array();
  Trades out;
  for (const nlohmann::json& row : rows) {
    std::string code;
    // Futures rows name a "contract" and spot rows a "currency_pair". A row with neither gets an
    // empty code and goes to route_of as is.
    if (const nlohmann::json& c = field(row, "contract"); c.is_string()) {
      code = c.get<std::string>();
    } else if (const nlohmann::json& p = field(row, "currency_pair"); p.is_string()) {
      code = p.get<std::string>();
    }
    const auto route = route_of(subs, code, market, pair_symbol);
    if (!route) continue;
    // Futures sizes use the multiplier the route carries.
    auto trade = market == Market::Spot ? gate_spot_trade(row, route->canonical)
                                        : gate_futures_trade(row, route->canonical, route->multiplier);
    if (trade) out.push_back(std::move(*trade));
  }
  return out;
}

std::string gate_ping_text(Market market) {
  // A fixed time of 0, so the tests can match the ping frame exactly.
  nlohmann::json ping = {{"channel", market == Market::Spot ? "spot.ping" : "futures.ping"}, {"time", 0}};
  return ping.dump();
}

types::SymbolMeta gate_spot_meta_of(const nlohmann::json& pair, const std::string& symbol) {
  types::SymbolMeta meta;
  meta.symbol = symbol;
  const int64_t precision = iv(field(pair, "precision"));
  // Clamped to [0, 1000] before the unsigned cast, so a negative precision cannot wrap.
  meta.price_precision = static_cast<uint32_t>(std::clamp<int64_t>(precision, 0, 1000));
  meta.tick_size = ten_to_minus(precision);
  meta.lot_size = ten_to_minus(iv(field(pair, "amount_precision")));
  meta.min_notional = fv(field(pair, "min_quote_amount"));
  meta.contract_size = 1;
  return meta;
}

types::SymbolMeta gate_futures_meta_of(const nlohmann::json& contract, const std::string& symbol) {
  types::SymbolMeta meta;
  meta.symbol = symbol;
  // A negative or unreadable multiplier becomes 0, which marks no usable size and is not kept.
  meta.contract_size = std::max(fv(field(contract, "quanto_multiplier")), 0.0);
  // The venue trades whole contracts, so one lot is one contract.
  meta.lot_size = meta.contract_size;
  meta.tick_size = fv(field(contract, "order_price_round"));
  meta.price_precision = decimals_of(meta.tick_size);
  meta.min_notional = 0;
  return meta;
}

types::OiPoint gate_oi_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms) {
  types::OiPoint oi;
  oi.ts = now_ms;
  oi.exchange = types::ExchangeId::Gate;
  oi.symbol = symbol;
  // position_size counts contracts: 11835253 at a multiplier of 10 is 118352530 base units.
  oi.base = fv(field(contract, "position_size")) * fv(field(contract, "quanto_multiplier"));
  oi.usd = oi.base * fv(field(contract, "mark_price"));
  return oi;
}

types::FundingPoint gate_funding_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms) {
  types::FundingPoint f;
  f.ts = now_ms;
  f.exchange = types::ExchangeId::Gate;
  f.symbol = symbol;
  f.rate = fv(field(contract, "funding_rate"));
  // The venue gives seconds; they are saturated to milliseconds.
  f.next_ts = base::sat_mul(iv(field(contract, "funding_next_apply")), base::kSecondMs);
  f.predicted = fv(field(contract, "funding_rate_indicative"));
  // Seconds to hours with a floor of 1: 28800 gives 8, 1800 gives 1, and a missing value gives 1.
  f.interval_h = std::max(1.0, static_cast<double>(iv(field(contract, "funding_interval"))) / 3600.0);
  f.mark = fv(field(contract, "mark_price"));
  f.index = fv(field(contract, "index_price"));
  return f;
}

}  // namespace tw::adapters::tier2
