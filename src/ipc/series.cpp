/*
 * Each command reads one symbol's stored data or learned metadata through the hub and turns every
 * record into the JSON the chart reads, in the order the database or hub returns it. Only
 * big_trades can fail, and it passes the database error through unchanged; the others answer an
 * empty array, empty rows or null when nothing is found.
 */
#include "ipc/series.h"

#include <algorithm>

#include "hub/hub.h"
#include "hub/view.h"
#include "ipc/common.h"
#include "store/db.h"
#include "types/json.h"

namespace tw::ipc {

Result<nlohmann::json> big_trades(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to,
                                  double min_notional, uint32_t mask, uint64_t limit) {
  // The caller's limit is clamped to kMaxSeriesRows before the query: a request for 50,000 rows
  // asks for 20,000, and a limit of 0 stays 0 and returns no rows.
  const auto capped = static_cast<int64_t>(std::min(limit, kMaxSeriesRows));
  auto rows = hub.db()->big_trades(symbol, from, to, mask, capped, min_notional);
  if (!rows) return std::unexpected(rows.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : *rows) out.push_back(hub::tape_record(t));
  return out;
}

nlohmann::json liquidations(hub::Hub& hub, const std::string& symbol, int64_t from) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& l : hub.db()->get_liqs(symbol, from)) {
    // Unlike the trade rows, side comes second here and is 1 for a sell and 0 for a buy.
    rows.push_back({l.ts, l.sell ? 1 : 0, finite(l.px), finite(l.qty),
                    finite(l.usd)});
  }
  return {{"rows", std::move(rows)}};
}

nlohmann::json oi_series(hub::Hub& hub, const std::string& symbol, int64_t from, std::optional<bool> clean) {
  nlohmann::json out = nlohmann::json::array();
  // An absent clean flag means true, so callers that omit it get the de-glitched series.
  for (const auto& p : hub.db()->get_oi_opt(symbol, from, clean.value_or(true))) out.push_back(nlohmann::json(types::to_json(p)));
  return out;
}

nlohmann::json funding_series(hub::Hub& hub, const std::string& symbol, int64_t from) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : hub.db()->get_funding(symbol, from)) out.push_back(nlohmann::json(types::to_json(p)));
  return out;
}

nlohmann::json symbol_meta(hub::Hub& hub, const std::string& symbol) {
  auto meta = hub.meta(symbol);
  if (!meta) return nullptr;
  return nlohmann::json(types::to_json(*meta));
}

nlohmann::json symbol_metas(hub::Hub& hub, const std::string& symbol) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [src, meta] : hub.src_metas(symbol))
    out.push_back({{"src", src}, {"name", types::src_name(src)}, {"meta", nlohmann::json(types::to_json(meta))}});
  return out;
}

}  // namespace tw::ipc
