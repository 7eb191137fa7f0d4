/*
 * Reads MEXC contract payloads into the shared market types: contract names, single deals, stream
 * frames, contract metadata, open interest and funding. Each function uses only the JSON it is
 * given plus the symbol, contract size or time passed in. mexc_stream_frame finds the frame's
 * contract in the subscription map to get the canonical symbol and contract size, then runs every
 * deal through mexc_trade. The contract size from mexc_meta_of is the factor that turns MEXC's
 * contract counts into base units in mexc_trade and mexc_oi_of, and 0 there marks a size that is
 * not known.
 */
#include "adapters/venue_mexc_wire.h"

#include "adapters/helpers.h"
#include "adapters/row_readers.h"
#include "json/json.h"

#include <algorithm>
#include <string>

namespace tw::adapters::tier2 {

std::string dash(std::string_view symbol, std::string_view separator) {
  // Whatever split_quote yields for a symbol it cannot split is joined as it stands; the separator
  // is placed between the two parts and nothing else is changed.
  auto [base, quote] = split_quote(symbol);
  return base + std::string(separator) + quote;
}

std::string mexc_name(std::string_view symbol) {
  // MEXC lists these two under the underlying's own name.
  if (symbol == "XAGUSDT") return "SILVER_USDT";
  if (symbol == "US100USDT") return "NAS100_USDT";
  return dash(symbol, "_");
}

std::optional<types::NormalizedTrade> mexc_trade(const nlohmann::json& deal, const std::string& symbol,
                                                 double contract_size) {
  if (!deal.is_object()) return std::nullopt;
  // Any side other than 1 or 2 (missing, 0, 3, unreadable) rejects the whole deal, so no trade is
  // stored with a guessed direction.
  const int64_t side = iv(field(deal, "T"));
  if (side != 1 && side != 2) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(deal, "p"));
  // Contracts to base units, for example "v" 5 with contract size 0.0001 gives 0.0005 coins.
  t.size = fv(field(deal, "v")) * contract_size;
  t.ts = iv(field(deal, "t"));
  t.id = 0;
  t.market = types::Market::Perp;
  // Side 2 is a taker sale, so the buyer was the resting maker.
  t.is_buyer_maker = side == 2;
  t.exchange = types::ExchangeId::Mexc;
  return t;
}

Trades mexc_stream_frame(std::string_view text, const StreamSymbolMap& subs) {
  // Parsing without exceptions turns malformed text into a discarded value, so a garbled frame
  // yields no trades instead of throwing out of the stream.
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !text_is(field(frame, "channel"), "push.deal")) return {};
  const nlohmann::json& contract = field(frame, "symbol");
  if (!contract.is_string()) return {};
  auto it = subs.find(contract.get_ref<const std::string&>());
  // The negated comparison also rejects a NaN multiplier, which a `<= 0` test would let through.
  if (it == subs.end() || !(it->second.multiplier > 0)) return {};  // no known size: never a guessed one
  const std::string& symbol = it->second.canonical;
  const double contract_size = it->second.multiplier;
  // The lambda captures `symbol` and `contract_size` by reference; both stay alive until
  // read_trade_rows returns below.
  RowParser parse = [&](const nlohmann::json& deal) { return mexc_trade(deal, symbol, contract_size); };
  const nlohmann::json& data = field(frame, "data");
  if (data.is_array()) return read_trade_rows(data, parse);
  // A single deal object is wrapped in a one-element array so both shapes of "data" go through the
  // same row reader.
  return read_trade_rows(nlohmann::json::array({data}), parse);
}

types::SymbolMeta mexc_meta_of(const nlohmann::json& answer, std::string_view contract, const std::string& symbol) {
  // When a list holds no contract with the wanted name, `detail` points at this static null, not
  // at some unrelated row.
  static const nlohmann::json kNull;
  const nlohmann::json* detail = &field(answer, "data");
  if (detail->is_array()) {
    const nlohmann::json* named = &kNull;
    for (const auto& row : *detail) {
      // The first row whose "symbol" matches wins; later duplicates are ignored.
      if (text_is(field(row, "symbol"), contract)) {
        named = &row;
        break;
      }
    }
    detail = named;
  }
  // A coin-margined contract (settled in its base coin, BTC_USD) counts US dollars per contract, no size
  // in the base coin: 0 (unknown), so its deals are held back rather than stored as dollar notionals.
  const nlohmann::json& base = field(*detail, "baseCoin");
  const nlohmann::json& settle = field(*detail, "settleCoin");
  // Inverse only when "baseCoin" is a non-empty string equal to "settleCoin": BTC/BTC is inverse,
  // BTC/USDT is not, and two missing or empty coins never count as inverse.
  const bool inverse = base.is_string() && !base.get_ref<const std::string&>().empty() && base == settle;
  // A negative "contractSize" is clamped to 0, the same unknown size an inverse contract gets, so
  // its deals are also held back.
  const double contract_size = inverse ? 0.0 : std::max(0.0, fv(field(*detail, "contractSize")));
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(*detail, "priceUnit"));
  // Lot size in base units, for example contractSize 0.0001 × volUnit 1 = 0.0001; it is 0 whenever
  // the contract size is 0.
  meta.lot_size = contract_size * fv(field(*detail, "volUnit"));
  meta.contract_size = contract_size;
  meta.min_notional = 0;
  // Clamping before the cast keeps a negative or huge "priceScale" from wrapping around in the
  // unsigned field.
  meta.price_precision = static_cast<uint32_t>(std::clamp<int64_t>(iv(field(*detail, "priceScale")), 0, 1000));
  return meta;
}

types::OiPoint mexc_oi_of(const nlohmann::json& ticker, const std::string& symbol, double contract_size,
                          int64_t now_ms) {
  types::OiPoint oi;
  oi.ts = now_ms;
  oi.exchange = types::ExchangeId::Mexc;
  oi.symbol = symbol;
  // For example holdVol 1000 contracts × size 0.0001 = 0.1 coins, and at fairPrice 60000 the usd
  // value is 6000.
  oi.base = fv(field(ticker, "holdVol")) * contract_size;
  oi.usd = oi.base * fv(field(ticker, "fairPrice"));
  return oi;
}

types::FundingPoint mexc_funding_of(const nlohmann::json& answer, const nlohmann::json& ticker,
                                    const std::string& symbol, int64_t now_ms) {
  // The funding answer's "data" is read as one object, not as a list.
  const nlohmann::json& data = field(answer, "data");
  types::FundingPoint f;
  f.ts = now_ms;
  f.exchange = types::ExchangeId::Mexc;
  f.symbol = symbol;
  f.rate = fv(field(data, "fundingRate"));
  f.next_ts = iv(field(data, "nextSettleTime"));
  const int64_t cycle_h = iv(field(data, "collectCycle"));
  // collectCycle 8 gives 8 hours; 1, 0, negative or missing values all give 1 hour.
  f.interval_h = cycle_h > 1 ? static_cast<double>(cycle_h) : 1.0;
  f.mark = fv(field(ticker, "fairPrice"));
  f.index = fv(field(ticker, "indexPrice"));
  return f;
}

}  // namespace tw::adapters::tier2
