#include "adapters/venue_htx.h"

#include "adapters/helpers.h"
#include "adapters/rest_get.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "base/gzip.h"
#include "base/symbol.h"
#include "reliability/limiter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

// Canonical symbols only: anything else never reaches a URL.
constexpr bool canonical_symbol(std::string_view symbol) { return base::valid_symbol(symbol); }

Error bad_symbol(std::string_view symbol) { return invalid_symbol("htx", symbol); }

bool has_value(const nlohmann::json& row, const char* key) { return !field(row, key).is_null(); }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string contract_code(std::string_view symbol) {
  auto [base, quote] = split_quote(symbol);
  return base + "-" + quote;
}

// The second dot-separated field of a channel name: market.btcusdt.trade.detail -> btcusdt.
std::string code_of_channel(std::string_view ch) {
  const size_t first = ch.find('.');
  if (first == std::string_view::npos) return {};
  const size_t second = ch.find('.', first + 1);
  return std::string(ch.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

// The row of one contract in a linear-swap answer's "data": HTX sends it as an object on some paths and as
// an array of rows on others, and the array may carry the dated futures of the same pair too. So: the
// object itself; else the row whose "contract_code" is the contract, else the first row naming no
// contract; else an empty row (the numbers read 0). A row of another contract is never taken for it.
const nlohmann::json& contract_row(const nlohmann::json& answer, const std::string& code) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json& data = field(answer, "data");
  if (data.is_object()) return data;
  if (!data.is_array()) return kNone;
  const nlohmann::json* unnamed = nullptr;
  for (const nlohmann::json& row : data) {
    const nlohmann::json& named = field(row, "contract_code");
    if (text_is(named, code)) return row;
    if (named.is_null() && !unnamed) unnamed = &row;
  }
  return unnamed ? *unnamed : kNone;
}

}  // namespace

HtxConfig::HtxConfig()
    : spot_rest_base(base::endpoint("htx.api", "https://api.huobi.pro")),
      swap_rest_base(base::endpoint("htx.swap_api", "https://api.hbdm.com")),
      spot_ws_url(base::endpoint("htx.ws", "wss://api.huobi.pro") + "/ws"),
      swap_ws_url(base::endpoint("htx.swap_ws", "wss://api.hbdm.com") + "/linear-swap-ws") {}

std::optional<types::NormalizedTrade> htx_trade(const nlohmann::json& row, Market market, const std::string& symbol,
                                                double contract_size) {
  const nlohmann::json& direction = field(row, "direction");
  if (!direction.is_string()) return std::nullopt;
  const auto& side = direction.get_ref<const std::string&>();
  if (side != "buy" && side != "sell") return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.market = market;
  t.exchange = types::ExchangeId::Htx;
  t.is_buyer_maker = side == "sell";
  t.price = fv(field(row, "price"));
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
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return parsed;
  if (auto ping = message.find("ping"); ping != message.end()) {
    nlohmann::json pong = nlohmann::json::object();
    pong["pong"] = *ping;
    parsed.replies.push_back(pong.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return parsed;
  }
  const nlohmann::json& ch = field(message, "ch");
  if (!ch.is_string()) return parsed;
  const std::string code = code_of_channel(ch.get_ref<const std::string&>());
  std::string symbol;
  double contract_size = 1;
  if (auto it = subs.find(code); it != subs.end()) {
    symbol = it->second.canonical;
    contract_size = it->second.multiplier;
  } else if (market == Market::Spot) {
    symbol = upper(code);
    std::erase(symbol, '-');
  } else {
    return parsed;  // a contract this session holds no size for: its sizes would be guesses
  }
  RowParser parse = [&](const nlohmann::json& row) { return htx_trade(row, market, symbol, contract_size); };
  parsed.trades = read_trade_rows(field(field(message, "tick"), "data"), parse);
  return parsed;
}

std::optional<std::string> htx_inflate_frame(std::string_view bytes, size_t max_out) {
  auto text = base::inflate(bytes, max_out);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Htx::Htx(std::shared_ptr<reliability::Rest> rest, HtxConfig config) : rest_(std::move(rest)), config_(std::move(config)) {}

base::Clock& Htx::clock() const { return config_.clock ? *config_.clock : base::system_clock(); }

std::string Htx::map_symbol(Market market, std::string_view symbol) const {
  return market == Market::Spot ? lower(symbol) : contract_code(symbol);
}

std::optional<double> Htx::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

boost::asio::awaitable<Result<nlohmann::json>> Htx::get(const std::string& base, std::string path_and_query,
                                                        reliability::Prio prio) {
  co_return co_await rest_get(rest_.get(), types::ExchangeId::Htx, base + path_and_query, 1.0, prio);
}

Async<types::SymbolMeta> Htx::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  types::SymbolMeta meta;
  meta.symbol = symbol;
  if (market == Market::Spot) {
    auto answer = co_await get(config_.spot_rest_base, "/v1/settings/common/symbols?symbols=" + lower(symbol), prio);
    if (!answer) co_return std::unexpected(answer.error());
    const nlohmann::json& data = field(*answer, "data");
    if (!data.is_array() || data.empty()) co_return fail(std::string(kHtxSpotUnknown) + symbol);
    const nlohmann::json& row = data[0];
    const int64_t tpp = iv(field(row, "tpp"));
    meta.price_precision = static_cast<uint32_t>(std::clamp<int64_t>(tpp, 0, 1000));
    meta.tick_size = ten_to_minus(tpp);
    meta.lot_size = ten_to_minus(iv(field(row, "tap")));
    meta.min_notional = fv(field(row, "minov"));
    meta.contract_size = 1;
    co_return meta;
  }
  auto answer = co_await get(config_.swap_rest_base,
                             "/linear-swap-api/v1/swap_contract_info?contract_code=" + contract_code(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& data = field(*answer, "data");
  if (!data.is_array() || data.empty()) co_return fail(std::string(kHtxUnknown) + symbol);
  const nlohmann::json& row = data[0];
  const double contract_size = fv(field(row, "contract_size"));
  contract_sizes_.keep(symbol, contract_size);
  meta.contract_size = std::max(contract_size, 0.0);
  meta.lot_size = meta.contract_size;
  meta.tick_size = fv(field(row, "price_tick"));
  meta.price_precision = decimals_of(meta.tick_size);
  meta.min_notional = 0;
  co_return meta;
}

Async<Trades> Htx::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const bool spot = market == Market::Spot;
  double contract_size = 1.0;
  if (!spot) {
    const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
    if (!known) co_return std::unexpected(known.error());
    contract_size = *known;
  }
  const std::string& base = spot ? config_.spot_rest_base : config_.swap_rest_base;
  std::string path = spot ? "/market/history/trade?symbol=" + lower(symbol) + "&size=2000"
                          : "/linear-swap-ex/market/history/trade?contract_code=" + contract_code(symbol) + "&size=300";
  auto answer = co_await get(base, std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  RowParser parse = [&](const nlohmann::json& row) { return htx_trade(row, market, symbol, contract_size); };
  Trades trades;
  const nlohmann::json& batches = field(*answer, "data");
  if (batches.is_array()) {
    for (const nlohmann::json& batch : batches) {
      Trades rows = read_recent_rows(field(batch, "data"), parse, RecentBounds::time(since_ms));
      trades.insert(trades.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  sort_oldest_first(trades);
  co_return trades;
}

Async<std::vector<types::Candle>> Htx::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kHtxKlines));
}

Async<types::OiPoint> Htx::open_interest(std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto answer = co_await get(config_.swap_rest_base,
                             "/linear-swap-api/v1/swap_open_interest?contract_code=" + contract_code(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  types::OiPoint oi;
  oi.ts = clock().now_ms();
  oi.exchange = types::ExchangeId::Htx;
  oi.symbol = symbol;
  const nlohmann::json& row = contract_row(*answer, contract_code(symbol));
  oi.usd = fv(field(row, "value"));
  oi.base = fv(field(row, "amount"));
  co_return oi;
}

Async<types::FundingPoint> Htx::funding_rate(std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto answer = co_await get(config_.swap_rest_base,
                             "/linear-swap-api/v1/swap_funding_rate?contract_code=" + contract_code(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& data = contract_row(*answer, contract_code(symbol));
  types::FundingPoint f;
  f.ts = clock().now_ms();
  f.exchange = types::ExchangeId::Htx;
  f.symbol = symbol;
  f.rate = fv(field(data, "funding_rate"));
  f.next_ts = iv(field(data, "next_funding_time"));
  f.predicted = fv(field(data, "estimated_rate"));  // always present: the venue writes "null" between windows
  f.interval_h = 8.0;
  co_return f;
}

boost::asio::awaitable<Result<void>> Htx::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                           EventSender events) {
  const bool spot = market == Market::Spot;
  // Contract sizes first, one metadata request after another, so the socket opens with every size known.
  // A contract whose size stays unknown is held back.
  auto subs = std::make_shared<StreamSymbolMap>();
  HeldBack held;
  for (const std::string& symbol : symbols) {
    StreamSymbol entry;
    entry.canonical = symbol;
    if (!spot) {
      const Result<double> size = co_await contract_sizes_.perp_size(*this, symbol, reliability::Prio::live);
      if (!size) {
        co_await held.hold(events, symbol, size.error());
        continue;
      }
      entry.multiplier = *size;
    }
    (*subs)[map_symbol(market, symbol)] = std::move(entry);
  }
  if (subs->empty()) co_return std::unexpected(held.all_held());

  ws::WsSpec spec;
  spec.url = spot ? config_.spot_ws_url : config_.swap_ws_url;
  spec.subs = htx_subscribe(*subs);
  spec.idle_ms = config_.idle_ms;
  spec.parse = [market, subs](std::string_view text) {
    ws::Parsed parsed = htx_stream_message(text, market, *subs);
    if (parsed.trades.empty() && parsed.replies.empty()) parsed.refused = htx_refusals(text, *subs);
    return parsed;
  };
  spec.binary = [cap = config_.max_inflated_bytes, skipped = skipped_frames_](std::string_view bytes) {
    auto text = htx_inflate_frame(bytes, cap);
    if (!text) skipped->fetch_add(1);
    return text;
  };
  ws::WsConfig ws_config = config_.ws;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock(), ws_config);
}

}  // namespace tw::adapters::tier2
