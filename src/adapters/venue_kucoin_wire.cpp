/*
 * Reads KuCoin REST answers and stream frames into the shared market types, and converts between
 * canonical symbols and KuCoin spot or perpetual names. kucoin_stream_frame parses a frame,
 * resolves its "symbol" through the subscription map with route_of (given kucoin_symbol_of to read
 * names), then hands the frame's "data" to kucoin_trade. For perpetuals it also passes the route's
 * multiplier. kucoin_socket_of builds the connect URL and ping interval from a bullet answer, and
 * kucoin_keep_alive_ms turns that interval into a send period. The metadata, open-interest and
 * funding readers each take one fetched JSON value and keep no state.
 */
#include "adapters/venue_kucoin_wire.h"

#include "adapters/helpers.h"
#include "adapters/venue_mexc_wire.h"
#include "adapters/venues.h"
#include "base/num.h"
#include "base/time_units.h"
#include "json/json.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

// Numbers, null and absent fields read as an empty string, so callers get no match or an empty URL
// part instead of the exception a non-string get would raise.
std::string text_of(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Nanoseconds to milliseconds, truncated toward zero. Integral values (KuCoin writes them as JSON
// integers or digit texts beyond 2^53) are divided exactly, so no millisecond is lost to rounding.
int64_t ns_to_ms(const nlohmann::json& value) {
  // For example, 1587442049632123456 ns becomes 1587442049632 ms. The division truncates toward
  // zero, so -1500000 becomes -1.
  if (value.is_number_integer()) return iv(value) / 1'000'000;
  if (value.is_string()) {
    if (auto whole = base::parse_i64(value.get_ref<const std::string&>())) return *whole / 1'000'000;
  }
  // Every other value (floats, non-digit texts) goes through fv and a double division, saturated
  // to the int64 range; beyond 2^53 this road can lose precision.
  return base::saturating_i64(fv(value) / 1e6);
}

// A query value as it may stand in a URL: the token must not add parameters or end the query.
std::string query_escaped(std::string_view text) {
  // Uppercase hex. Every byte outside the unreserved set plus '=' becomes %XX, so '&' becomes
  // "%26" and '+' becomes "%2B".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '=';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Iterating as unsigned char keeps c >> 4 within 0..15 for bytes above 0x7F, so 0xE2 becomes
      // "%E2".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string kucoin_spot_name(std::string_view symbol) { return dash(symbol, "-"); }

std::string kucoin_perp_name(std::string_view symbol) {
  auto [base, quote] = split_quote(symbol);
  // Only an exact "BTC" base is renamed. ETHUSDT becomes ETHUSDTM.
  if (base == "BTC") base = "XBT";
  return base + quote + "M";
}

std::string kucoin_symbol_of(std::string_view name) {
  std::string s(name);
  // The order matters: dashes go first, then one trailing 'M', then only the first "XBT". XBTUSDTM
  // becomes XBTUSDT, then BTCUSDT.
  std::erase(s, '-');
  if (s.ends_with('M')) s.pop_back();
  if (auto at = s.find("XBT"); at != std::string::npos) s.replace(at, 3, "BTC");
  return s;
}

std::optional<types::NormalizedTrade> kucoin_trade(const nlohmann::json& match, Market market,
                                                   const std::string& symbol, double contract_size) {
  // A non-object match, such as an array, gives no trade.
  if (!match.is_object()) return std::nullopt;
  const nlohmann::json& side = field(match, "side");
  const bool sell = text_is(side, "sell");
  // Any side other than exactly "buy" or "sell", including a missing one, drops the match.
  if (!sell && !text_is(side, "buy")) return std::nullopt;
  const nlohmann::json& trade_id = field(match, "tradeId");
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(match, "price"));
  // Callers pass 1.0 for spot. For a perpetual, 3 contracts x multiplier 0.001 = 0.003 base units.
  t.size = fv(field(match, "size")) * contract_size;
  t.ts = ns_to_ms(field(match, market == Market::Spot ? "time" : "ts"));
  // Without a text id every such trade would share one id and all but the first would read as repeats.
  t.id = market == Market::Perp && trade_id.is_string() && !trade_id.get_ref<const std::string&>().empty()
             ? text_trade_id(trade_id.get_ref<const std::string&>())
             : 0;
  t.market = market;
  // The taker sold, so the resting buyer was the maker.
  t.is_buyer_maker = sell;
  t.exchange = types::ExchangeId::Kucoin;
  return t;
}

Trades kucoin_stream_frame(std::string_view text, Market market, const StreamSymbolMap& subs) {
  // Parsing with exceptions off turns invalid text into a discarded value, so a malformed frame
  // yields no trades instead of throwing.
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !text_is(field(frame, "type"), "message")) return {};
  const nlohmann::json& data = field(frame, "data");
  const std::string name = text_of(field(data, "symbol"));
  const auto route = route_of(subs, name, market, kucoin_symbol_of);
  // A frame whose symbol cannot be routed is dropped.
  if (!route) return {};
  // Spot sizes are never scaled, whatever multiplier the route holds.
  auto trade = kucoin_trade(data, market, route->canonical, market == Market::Spot ? 1.0 : route->multiplier);
  if (!trade) return {};
  return Trades{std::move(*trade)};
}

KucoinSocket kucoin_socket_of(const nlohmann::json& answer, int64_t now_ms) {
  // A static null stands in when "instanceServers" is absent or empty, so the field reads below
  // find nothing instead of indexing out of range.
  static const nlohmann::json kNull;
  const nlohmann::json& data = field(answer, "data");
  const nlohmann::json& servers = field(data, "instanceServers");
  const nlohmann::json& server = servers.is_array() && !servers.empty() ? servers[0] : kNull;
  KucoinSocket socket;
  // The token is escaped but the endpoint is used as given. With now_ms 5000 the URL ends
  // "&connectId=tw5000". Without an endpoint it starts with "?token=".
  socket.url = text_of(field(server, "endpoint")) + "?token=" + query_escaped(text_of(field(data, "token"))) +
               "&connectId=tw" + std::to_string(now_ms);
  // An announced 5000 becomes 10000.
  socket.ping_interval_ms = std::max(iv(field(server, "pingInterval")), kKucoinMinPingInterval);
  return socket;
}

int64_t kucoin_keep_alive_ms(int64_t ping_interval_ms) {
  // 18000 gives 16000, and 9000 gives 7000, which is raised to 8000. sat_sub keeps extreme inputs
  // from overflowing.
  return std::max(base::sat_sub(ping_interval_ms, kKucoinPingLead), kKucoinMinKeepAlive);
}

Result<types::SymbolMeta> kucoin_spot_meta_of(const nlohmann::json& answer, std::string_view name,
                                              const std::string& symbol) {
  // The scan takes the first row whose "symbol" equals name exactly. Non-array data counts as not
  // listed.
  const nlohmann::json& pairs = field(answer, "data");
  const nlohmann::json* pair = nullptr;
  if (pairs.is_array()) {
    for (const auto& row : pairs) {
      if (text_is(field(row, "symbol"), name)) {
        pair = &row;
        break;
      }
    }
  }
  if (!pair) return fail(std::string(kKucoinSpotUnknown) + std::string(name));
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(*pair, "priceIncrement"));
  meta.lot_size = fv(field(*pair, "baseIncrement"));
  // Spot sizes are in base units, so one contract is one unit.
  meta.contract_size = 1;
  meta.min_notional = fv(field(*pair, "minFunds"));
  meta.price_precision = decimals_of(meta.tick_size);
  return meta;
}

types::SymbolMeta kucoin_perp_meta_of(const nlohmann::json& contract, const std::string& symbol) {
  // A negative multiplier is clamped to 0, which also zeroes the lot size below. For example,
  // multiplier 0.001 x lotSize 1 = 0.001.
  const double multiplier = std::max(0.0, fv(field(contract, "multiplier")));
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(contract, "tickSize"));
  meta.lot_size = multiplier * fv(field(contract, "lotSize"));
  meta.contract_size = multiplier;
  // No minimum notional is taken for perpetuals.
  meta.min_notional = 0;
  meta.price_precision = decimals_of(meta.tick_size);
  return meta;
}

types::OiPoint kucoin_oi_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms) {
  types::OiPoint oi;
  oi.ts = now_ms;
  oi.exchange = types::ExchangeId::Kucoin;
  oi.symbol = symbol;
  // Contracts x multiplier give base units, and x mark give USD: 1000 x 0.001 = 1, then x 60000 =
  // 60000. Unlike the meta reader, this multiplier is not clamped.
  oi.base = fv(field(contract, "openInterest")) * fv(field(contract, "multiplier"));
  oi.usd = oi.base * fv(field(contract, "markPrice"));
  return oi;
}

types::FundingPoint kucoin_funding_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms) {
  types::FundingPoint f;
  f.ts = now_ms;
  f.exchange = types::ExchangeId::Kucoin;
  f.symbol = symbol;
  f.rate = fv(field(contract, "fundingFeeRate"));
  // The answer gives the time left until the next funding, not the time itself.
  f.next_ts = base::sat_add(now_ms, iv(field(contract, "nextFundingRateTime")));
  f.predicted = fv(field(contract, "predictedFundingFeeRate"));
  // The granularity in milliseconds is divided by kHourMs and floored at 1, so a zero, absent or
  // sub-hour value reads as one hour.
  f.interval_h =
      std::max(1.0, static_cast<double>(iv(field(contract, "fundingRateGranularity"))) / static_cast<double>(base::kHourMs));
  f.mark = fv(field(contract, "markPrice"));
  f.index = fv(field(contract, "indexPrice"));
  return f;
}

}  // namespace tw::adapters::tier2
