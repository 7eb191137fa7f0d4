/*
 * Builds venue subscribe messages as compact JSON text and maps stream codes to symbols. Bybit,
 * OKX and Bitget share `grouped`, which cuts the symbol list into consecutive slices and wraps
 * each slice under "args" with "op":"subscribe". Gate, MEXC, HTX and KuCoin emit one message per
 * entry of the symbol map, in the map's ascending key order. Every message passes through
 * `compact`, so key order in the text comes from the json type rather than from the initializers.
 * No function keeps state between calls.
 */
#include "adapters/subscriptions.h"

#include "adapters/helpers.h"
#include "json/json.h"

#include <algorithm>

namespace tw::adapters {

namespace {

using nlohmann::json;  // keys kept sorted, which is the wire order these messages need

// Indent -1 writes no whitespace, and ensure_ascii false leaves non-ASCII bytes as they are. The
// replace handler swaps invalid UTF-8 for U+FFFD instead of throwing.
std::string compact(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

// One message per consecutive group of `group` symbols; `arg` builds one entry of "args".
template <class Arg>
std::vector<std::string> grouped(const std::vector<std::string>& symbols, size_t group, Arg&& arg) {
  std::vector<std::string> out;
  // The last slice may be short: 23 symbols in groups of 10 give 10, 10 and 3. An empty list never
  // enters the loop and gives no message.
  for (size_t start = 0; start < symbols.size(); start += group) {
    const size_t end = std::min(symbols.size(), start + group);
    json args = json::array();
    for (size_t i = start; i < end; ++i) args.push_back(arg(symbols[i]));
    // The text gets "args" before "op" because json keeps keys sorted, not because of this
    // initializer's order.
    out.push_back(compact(json{{"args", std::move(args)}, {"op", "subscribe"}}));
  }
  return out;
}

}  // namespace

std::optional<StreamSymbol> route_of(const StreamSymbolMap& subs, std::string_view code, types::Market market,
                                     std::string (*spot_symbol)(std::string_view code)) {
  // A subscribed code wins on either market and keeps its own multiplier.
  if (auto it = subs.find(code); it != subs.end()) return it->second;
  // An unsubscribed spot code gets a size of 1 and whatever symbol spot_symbol derives.
  if (market == types::Market::Spot) return StreamSymbol{spot_symbol(code), 1};
  return std::nullopt;
}

std::string okx_inst_id(types::Market market, std::string_view symbol) {
  auto [base, quote] = split_quote(symbol);
  std::string id = base + "-" + quote;
  if (market == types::Market::Perp) id += "-SWAP";
  return id;
}

std::vector<std::string> bybit_subscribe(const std::vector<std::string>& symbols) {
  return grouped(symbols, kBybitSubscribeGroup, [](const std::string& s) { return "publicTrade." + s; });
}

std::vector<std::string> okx_subscribe(types::Market market, const std::vector<std::string>& symbols) {
  return grouped(symbols, kSubscribeGroup, [&](const std::string& s) {
    return json{{"channel", "trades"}, {"instId", okx_inst_id(market, s)}};
  });
}

std::vector<std::string> bitget_subscribe(types::Market market, const std::vector<std::string>& symbols) {
  const char* inst_type = market == types::Market::Spot ? "SPOT" : "USDT-FUTURES";
  return grouped(symbols, kSubscribeGroup, [&](const std::string& s) {
    return json{{"channel", "trade"}, {"instId", s}, {"instType", inst_type}};
  });
}

std::vector<std::string> gate_subscribe(const StreamSymbolMap& symbols, std::string_view channel, int64_t now_ms) {
  const int64_t seconds = now_ms / 1000;  // truncated, as the venue reads whole seconds
  std::vector<std::string> out;
  // Only the venue symbol goes into the message; the map's multiplier is not used here.
  for (const auto& [venue_symbol, _] : symbols) {
    out.push_back(compact(json{{"channel", channel},
                               {"event", "subscribe"},
                               {"payload", json::array({venue_symbol})},
                               {"time", seconds}}));
  }
  return out;
}

std::vector<std::string> mexc_subscribe(const StreamSymbolMap& symbols) {
  std::vector<std::string> out;
  for (const auto& [venue_symbol, _] : symbols) {
    out.push_back(compact(json{{"method", "sub.deal"}, {"param", json{{"symbol", venue_symbol}}}}));
  }
  return out;
}

std::vector<std::string> htx_subscribe(const StreamSymbolMap& symbols) {
  std::vector<std::string> out;
  for (const auto& [venue_symbol, _] : symbols) {
    out.push_back(compact(json{{"id", venue_symbol}, {"sub", "market." + venue_symbol + ".trade.detail"}}));
  }
  return out;
}

std::vector<std::string> kucoin_subscribe(const StreamSymbolMap& symbols, types::Market market) {
  const std::string prefix = market == types::Market::Spot ? "/market/match:" : "/contractMarket/execution:";
  std::vector<std::string> out;
  // A fresh counter on each call, so a rebuilt list numbers again from 1.
  int64_t id = 1;
  for (const auto& [venue_symbol, _] : symbols) {
    out.push_back(compact(json{{"id", id++},
                               {"privateChannel", false},
                               {"response", true},
                               {"topic", prefix + venue_symbol},
                               {"type", "subscribe"}}));
  }
  return out;
}

}  // namespace tw::adapters
