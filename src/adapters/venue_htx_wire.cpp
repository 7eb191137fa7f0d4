/*
 * Turns HTX answers and frames into the shared trade, metadata, open-interest and funding types,
 * with no I/O and no state kept between calls. htx_trade is the one row reader, so sizes and ids
 * come out the same on every road. htx_stream_message hands it each row of a text frame, and
 * htx_inflate_frame unpacks that text from a binary frame first. htx_history_rows hands it the
 * rows of every REST batch. Swap answers first go through htx_contract_row to pick one contract's
 * row, and htx_meta_of, htx_oi_of and htx_funding_of all read that row.
 */
#include "adapters/venue_htx_wire.h"

#include "adapters/helpers.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/gzip.h"
#include "json/json.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

// True only when the key holds a non-null value, so a row with "quantity": null still falls back
// to the contract-scaled "amount" in htx_trade.
bool has_value(const nlohmann::json& row, const char* key) { return !field(row, key).is_null(); }

// Clamps before the narrowing cast: a negative precision gives 0 places and an oversized one
// cannot wrap the uint32_t.
uint32_t places(int64_t precision) { return static_cast<uint32_t>(std::clamp<int64_t>(precision, 0, 1000)); }

// The second dot-separated field of a channel name: market.btcusdt.trade.detail -> btcusdt.
std::string code_of_channel(std::string_view ch) {
  // Example "market.btcusdt.trade.detail": first = 6, second = 14, substring from 7 of length 14 -
  // 6 - 1 = 7, "btcusdt". With one dot everything after it is taken; with no dot the code is
  // empty.
  const size_t first = ch.find('.');
  if (first == std::string_view::npos) return {};
  const size_t second = ch.find('.', first + 1);
  return std::string(ch.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

// The canonical symbol of a code the stream did not subscribe: upper case without '-'.
std::string code_symbol(std::string_view code) {
  // Both code styles land on one symbol: "btcusdt" and "BTC-USDT" each give "BTCUSDT".
  std::string symbol = upper_case(code);
  std::erase(symbol, '-');
  return symbol;
}

}  // namespace

// BTCUSDT -> btcusdt, the spot channel and REST form.
std::string htx_spot_code(std::string_view symbol) { return lower_case(symbol); }

std::string htx_contract_code(std::string_view symbol) {
  // BTCUSDT -> BTC-USDT, the form htx_contract_row compares with a row's "contract_code".
  auto [base, quote] = split_quote(symbol);
  return base + "-" + quote;
}

std::optional<types::NormalizedTrade> htx_trade(const nlohmann::json& row, Market market, const std::string& symbol,
                                                double contract_size) {
  const nlohmann::json& direction = field(row, "direction");
  // A missing, non-text or differently cased direction drops the row rather than guessing a side.
  if (!direction.is_string()) return std::nullopt;
  const auto& side = direction.get_ref<const std::string&>();
  if (side != "buy" && side != "sell") return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.market = market;
  t.exchange = types::ExchangeId::Htx;
  // A "sell" trade is stored as buyer-maker and a "buy" trade as seller-maker.
  t.is_buyer_maker = side == "sell";
  t.price = fv(field(row, "price"));
  // Spot amounts are already base units. On a perpetual, "quantity" is used as is; otherwise
  // contracts are scaled, e.g. amount 4 with contract_size 0.001 gives 0.004. A contract_size of 0
  // gives size 0.
  if (market == Market::Spot) {
    t.size = fv(field(row, "amount"));
  } else if (has_value(row, "quantity")) {
    t.size = fv(field(row, "quantity"));
  } else {
    t.size = fv(field(row, "amount")) * contract_size;
  }
  // The spot REST answers name the trade id "trade-id" and put a 28-digit order-book id in "id"; reading
  // that one would give 0 and the same trade would not be recognised when the stream delivers it too.
  if (has_value(row, "tradeId")) {
    t.id = iv(field(row, "tradeId"));
  } else if (has_value(row, "trade-id")) {
    t.id = iv(field(row, "trade-id"));
  } else {
    t.id = iv(field(row, "id"));
  }
  t.ts = iv(field(row, "ts"));
  return t;
}

ws::Parsed htx_stream_message(std::string_view text, Market market, const StreamSymbolMap& subs) {
  ws::Parsed parsed;
  // Parsed without exceptions: malformed text comes back discarded, and it and any non-object
  // message return an empty Parsed with no trades and no replies.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return parsed;
  // The ping value is echoed unchanged ({"ping":123} -> {"pong":123}), and the message returns
  // right away, so a ping never also yields trades.
  if (auto ping = message.find("ping"); ping != message.end()) {
    nlohmann::json pong = nlohmann::json::object();
    pong["pong"] = *ping;
    // The replace error handler keeps dump from throwing on invalid UTF-8 in a text ping value.
    parsed.replies.push_back(pong.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return parsed;
  }
  const nlohmann::json& ch = field(message, "ch");
  if (!ch.is_string()) return parsed;
  const std::string code = code_of_channel(ch.get_ref<const std::string&>());
  // code_symbol names any code that subs does not hold; a frame with no route is dropped whole.
  const auto route = route_of(subs, code, market, code_symbol);
  if (!route) return parsed;
  // Captures by reference are sound because the parser runs only inside read_trade_rows below,
  // while route and market are alive.
  RowParser parse = [&](const nlohmann::json& row) {
    return htx_trade(row, market, route->canonical, route->multiplier);
  };
  // Each trade takes the route's canonical symbol and multiplier, not the channel's own spelling.
  parsed.trades = read_trade_rows(field(field(message, "tick"), "data"), parse);
  return parsed;
}

std::optional<std::string> htx_inflate_frame(std::string_view bytes, size_t max_out) {
  auto text = base::inflate(bytes, max_out);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<types::SymbolMeta> htx_meta_of(const nlohmann::json& answer, Market market, const std::string& symbol) {
  const bool spot = market == Market::Spot;
  const nlohmann::json& data = field(answer, "data");
  // The check runs for both markets, so a swap answer with an empty "data" array fails here with
  // the swap prefix before any contract row is sought.
  if (!data.is_array() || data.empty()) return fail(std::string(spot ? kHtxSpotUnknown : kHtxUnknown) + symbol);
  const nlohmann::json& row = data[0];
  types::SymbolMeta meta;
  meta.symbol = symbol;
  if (spot) {
    // "tpp" is read as price decimals: tpp 2 gives 2 places and a tick of ten_to_minus(2). "tap"
    // sets the lot the same way.
    const int64_t tpp = iv(field(row, "tpp"));
    meta.price_precision = places(tpp);
    meta.tick_size = ten_to_minus(tpp);
    meta.lot_size = ten_to_minus(iv(field(row, "tap")));
    meta.min_notional = fv(field(row, "minov"));
    // Spot sizes need no scaling, so the contract size is 1.
    meta.contract_size = 1;
    return meta;
  }
  // The list may hold the pair's dated futures before the swap: only the swap's row (or a row naming no
  // contract) is the swap's.
  const nlohmann::json& swap = htx_contract_row(answer, htx_contract_code(symbol));
  // The empty object that htx_contract_row returns when nothing matches is caught here, so no
  // metadata is built from zeros.
  if (swap.empty()) return fail(std::string(kHtxUnknown) + symbol);
  // Negative sizes are clamped to 0, and a size of 0 holds the contract's trades back.
  meta.contract_size = std::max(fv(field(swap, "contract_size")), 0.0);
  // One contract is the smallest tradable amount.
  meta.lot_size = meta.contract_size;
  meta.tick_size = fv(field(swap, "price_tick"));
  // The precision comes from the tick, e.g. a tick of 0.1 gives 1 decimal.
  meta.price_precision = decimals_of(meta.tick_size);
  meta.min_notional = 0;
  return meta;
}

Trades htx_history_rows(const nlohmann::json& answer, Market market, const std::string& symbol, double contract_size,
                        int64_t since_ms) {
  RowParser parse = [&](const nlohmann::json& row) { return htx_trade(row, market, symbol, contract_size); };
  Trades trades;
  const nlohmann::json& batches = field(answer, "data");
  if (!batches.is_array()) return trades;
  for (const nlohmann::json& batch : batches) {
    // Each batch is cut at since_ms on its own. The batches are then appended in answer order, and
    // nothing here sorts them.
    Trades rows = read_recent_rows(field(batch, "data"), parse, RecentBounds::time(since_ms));
    trades.insert(trades.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return trades;
}

const nlohmann::json& htx_contract_row(const nlohmann::json& answer, const std::string& code) {
  // A static empty object, so the returned reference outlives the call; callers test for "no row"
  // with empty().
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json& data = field(answer, "data");
  // An object "data" is taken as the contract's row without checking its "contract_code".
  if (data.is_object()) return data;
  if (!data.is_array()) return kNone;
  const nlohmann::json* unnamed = nullptr;
  for (const nlohmann::json& row : data) {
    const nlohmann::json& named = field(row, "contract_code");
    // An exact match wins even when an unnamed row came earlier. For [BTC-USDT-240628, {no code},
    // BTC-USDT] the third row is returned; without the third, the second is.
    if (text_is(named, code)) return row;
    if (named.is_null() && !unnamed) unnamed = &row;
  }
  return unnamed ? *unnamed : kNone;
}

types::OiPoint htx_oi_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms) {
  // With no matching row, the fields are read from the empty row.
  const nlohmann::json& row = htx_contract_row(answer, htx_contract_code(symbol));
  types::OiPoint oi;
  // The point is stamped with the caller's time, not a time from the answer.
  oi.ts = now_ms;
  oi.exchange = types::ExchangeId::Htx;
  oi.symbol = symbol;
  // "value" is stored as the dollar figure and "amount" as the base-coin figure, both read as
  // given.
  oi.usd = fv(field(row, "value"));
  oi.base = fv(field(row, "amount"));
  return oi;
}

types::FundingPoint htx_funding_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms) {
  const nlohmann::json& row = htx_contract_row(answer, htx_contract_code(symbol));
  types::FundingPoint f;
  f.ts = now_ms;
  f.exchange = types::ExchangeId::Htx;
  f.symbol = symbol;
  f.rate = fv(field(row, "funding_rate"));
  // "funding_time" is when the running period settles, the next funding; "next_funding_time" is the one
  // after it, and the venue mostly leaves it null.
  f.next_ts = iv(field(row, "funding_time"));
  f.predicted = fv(field(row, "estimated_rate"));  // always present: the venue writes "null" between windows
  // The interval is fixed at 8 hours rather than read from the answer.
  f.interval_h = 8.0;
  return f;
}

}  // namespace tw::adapters::tier2
