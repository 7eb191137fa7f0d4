/*
 * Turns a client's JSON view request into a checked ViewSub, and builds the "flow" event for one
 * view. view_from_json reads the four keys and then hands the struct to check_view, so every value
 * rule lives in one place. flow_payload makes one pass over all trades for the totals, then lists
 * the trades that event_trades picks, each shaped by tape_record. The picked trades are pointers
 * into the caller's vector, so that vector must stay alive and unchanged until the listing is
 * built.
 */
#include "hub/view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "aggregate/views_json.h"
#include "base/symbol.h"
#include "json/json.h"

namespace tw::hub {

namespace {

Result<int64_t> read_i64(const nlohmann::json& j, const char* key) {
  if (!j.contains(key)) return fail(std::string("missing field `") + key + "`");
  const auto& v = j[key];
  // The unsigned test must come first: a value such as 18446744073709551615 still counts as an
  // integer, and reading it as int64_t would wrap it to -1. Non-integers such as 1.5, and strings,
  // fall to the type check below.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fail(std::string("invalid value for `") + key + "`: out of range for i64");
  if (!v.is_number_integer()) return fail(std::string("invalid type for `") + key + "`: expected i64");
  return v.get<int64_t>();
}

}  // namespace

Result<ViewSub> view_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return fail("invalid type: expected struct ViewSub");
  ViewSub view;
  if (!j.contains("symbol")) return fail("missing field `symbol`");
  if (!j["symbol"].is_string()) return fail("invalid type for `symbol`: expected a string");
  view.symbol = j["symbol"].get<std::string>();
  auto tf = read_i64(j, "tf_min");
  if (!tf) return std::unexpected(tf.error());
  auto group = read_i64(j, "group");
  if (!group) return std::unexpected(group.error());
  if (!j.contains("mask")) return fail("missing field `mask`");
  const auto& mask = j["mask"];
  // The sign is tested before the unsigned read because reading -1 as uint64_t would wrap it to a
  // huge value. 65535 passes; -1 and 4294967296 fail.
  if (!mask.is_number_integer() || mask.get<int64_t>() < 0 ||
      mask.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return fail("invalid value for `mask`: expected u32");
  // Fields are written only once every key has been read. Range rules come afterwards from
  // check_view: for example, tf_min 9000000000 reads fine as an i64 but fails there.
  view.tf_min = *tf;
  view.group = *group;
  view.mask = mask.get<uint32_t>();
  if (auto ok = check_view(view); !ok) return std::unexpected(ok.error());
  return view;
}

Result<void> check_view(const ViewSub& view) {
  if (!base::valid_symbol(view.symbol)) return fail("invalid symbol");
  if (view.group < 1) return fail("invalid row grouping: " + std::to_string(view.group) + " ticks (at least 1)");
  // Both ends are inclusive: 1 and 525600 pass, while 0 and 525601 fail.
  if (view.tf_min < 1 || view.tf_min > kMaxViewMinutes)
    return fail("invalid bar length: " + std::to_string(view.tf_min) + " minutes (1 to " +
                std::to_string(kMaxViewMinutes) + ")");
  return {};
}

nlohmann::json tape_record(const types::NormalizedTrade& t) {
  // Built in place: an initializer list would copy each of the six values once more, and an event
  // holds up to 400 of these.
  nlohmann::json row(nlohmann::json::value_t::array);
  auto& a = row.get_ref<nlohmann::json::array_t&>();
  a.reserve(6);
  a.emplace_back(t.ts);
  a.emplace_back(aggregate::number_or_null(t.price));
  a.emplace_back(aggregate::number_or_null(t.size));
  // 1 marks a taker buy, that is, a trade whose buyer was not the maker.
  a.emplace_back(t.is_buyer_maker ? 0 : 1);
  a.emplace_back(t.src());
  // The last slot is the notional, price times size: a price of 100 at size 2 gives 200.
  a.emplace_back(aggregate::number_or_null(t.price * t.size));
  return row;
}

std::vector<const types::NormalizedTrade*> event_trades(const std::vector<types::NormalizedTrade>& trades) {
  std::vector<const types::NormalizedTrade*> out;
  out.reserve(std::min(trades.size(), kMaxEventTrades));
  for (const auto& t : trades) out.push_back(&t);
  // At or under the cap, the trades go back as pointers in input order, with no sort.
  if (out.size() <= kMaxEventTrades) return out;
  // A total order on the notional (NaN included) keeps the sort well defined.
  auto notional = [](const types::NormalizedTrade* t) { return t->price * t->size; };
  // Largest notional first. The stable sort keeps arrival order among equal notionals, so which of
  // them survive the cut is fixed. For example, with 401 trades only the single smallest notional
  // is dropped.
  std::stable_sort(out.begin(), out.end(), [&](auto* a, auto* b) {
    return std::strong_order(notional(b), notional(a)) < 0;
  });
  out.resize(kMaxEventTrades);
  // Back to time order for the page. The sort is stable, so trades with the same timestamp stay in
  // the order the notional sort left them.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->ts < b->ts; });
  return out;
}

nlohmann::json flow_payload(const ViewSub& view, const std::vector<aggregate::FpBar>& bars,
                            const std::vector<types::NormalizedTrade>& trades, types::ExchangeId price_venue) {
  const types::SourceId perp_src = types::source_id(price_venue, types::Market::Perp);
  const types::SourceId binance_spot = types::source_id(types::ExchangeId::Binance, types::Market::Spot);
  // Starting from the extremes makes the first price-venue perpetual trade set both hi and lo.
  double last = 0, hi = -std::numeric_limits<double>::max(), lo = std::numeric_limits<double>::max();
  double vol = 0, bvol = 0, svol = 0, sbvol = 0, buy = 0, sell = 0;
  for (const auto& t : trades) {
    const bool taker_buy = !t.is_buyer_maker;
    (taker_buy ? buy : sell) += t.size;
    const auto src = t.src();
    if (src == perp_src) {
      // last follows input order, so it is the perpetual trade that came last in the vector, not
      // the one with the highest timestamp.
      last = t.price;
      hi = std::max(hi, t.price);
      lo = std::min(lo, t.price);
      vol += t.size;
      if (taker_buy) bvol += t.size;
    } else if (src == binance_spot) {
      svol += t.size;
      if (taker_buy) sbvol += t.size;
    }
  }
  const auto chosen = event_trades(trades);
  nlohmann::json listed(nlohmann::json::value_t::array);
  auto& rows = listed.get_ref<nlohmann::json::array_t&>();
  rows.reserve(chosen.size());
  for (const auto* t : chosen) rows.push_back(tape_record(*t));

  nlohmann::json j;
  j["symbol"] = view.symbol;
  j["tf_min"] = view.tf_min;
  j["group"] = view.group;
  j["mask"] = view.mask;
  j["bars"] = bars;
  j["trades"] = std::move(listed);
  // n counts all trades, including those left out of the listing: 401 when only 400 are listed.
  j["n"] = trades.size();
  j["buy"] = aggregate::number_or_null(buy);
  j["sell"] = aggregate::number_or_null(sell);
  // last > 0 means at least one price-venue perpetual trade was seen, so hi and lo hold real
  // prices. Without such a trade, the whole block is null.
  if (last > 0) {
    j["px"] = {{"last", aggregate::number_or_null(last)}, {"hi", aggregate::number_or_null(hi)},
               {"lo", aggregate::number_or_null(lo)},     {"vol", aggregate::number_or_null(vol)},
               {"bvol", aggregate::number_or_null(bvol)}, {"svol", aggregate::number_or_null(svol)},
               {"sbvol", aggregate::number_or_null(sbvol)}};
  } else {
    j["px"] = nullptr;
  }
  return j;
}

}  // namespace tw::hub
