// Which Binance USDT-margined perpetuals have a traditional underlying (an index, an ETF, a single
// stock, a currency pair, a commodity or a pre-market listing), learnt from Binance's USD-M
// exchange-information document. The market list, the live overview and the statistics card word
// such markets apart.
//
// One process-wide table answers lookups; each learn replaces it whole. US100USDT and US500USDT are
// always indices, learnt or not, so that the two best-known index perpetuals are never mistaken for
// coins while the document is unavailable. Nothing is kept on disk.
#pragma once

#include "base/clock.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::tradfi {

// The class texts used in replies and settings.
inline constexpr std::string_view kIndex = "index";
inline constexpr std::string_view kEtf = "etf";
inline constexpr std::string_view kStock = "stock";
inline constexpr std::string_view kFx = "fx";
inline constexpr std::string_view kCommodity = "commodity";
inline constexpr std::string_view kPreIpo = "preipo";

// How long a learnt table is trusted before a refresh fetches the document again.
inline constexpr int64_t kTableMaxAgeMs = 3'600'000;

// The class of one entry of the document's "symbols" array: none unless its "contractType" is
// "TRADIFI_PERPETUAL"; then by "underlyingType" (INDEX, COMMODITY, PREMARKET, FX), otherwise "etf"
// for the known ETF base assets and "stock" for every other one.
std::optional<std::string> class_of_info(const nlohmann::json& entry);

// True for the base assets (exact, upper case) of the exchange-traded funds Binance lists.
bool is_etf_base(std::string_view base_asset);

class ClassTable {
 public:
  explicit ClassTable(base::Clock& clock = base::system_clock());
  ClassTable(const ClassTable&) = delete;
  ClassTable& operator=(const ClassTable&) = delete;

  // Replaces the table with the classes of the document's entries (plus the two index perpetuals)
  // and stamps it with the current wall time. A document without a "symbols" array yields only the
  // two index perpetuals.
  void learn(const nlohmann::json& document);
  // The learnt class of the symbol; "index" for US100USDT and US500USDT when not learnt.
  std::optional<std::string> class_cached(std::string_view symbol) const;

  // Empty, or learnt more than kTableMaxAgeMs ago.
  bool stale() const;
  // After a failed fetch: an empty table gets the two index perpetuals, its learnt-at time staying 0
  // so that the next refresh tries again. A filled table is left as it is.
  void keep_indices_when_empty();

  int64_t learned_at_ms() const;
  size_t size() const;

 private:
  using Map = std::unordered_map<std::string, std::string>;

  base::Clock& clock_;
  mutable std::shared_mutex mutex_;
  int64_t learned_at_ms_ = 0;  // under mutex_
  Map table_;                  // under mutex_
};

// The table every module of the process shares, created empty on first use on the system clock.
ClassTable& process_table();

// The same operations on the process-wide table.
void learn(const nlohmann::json& document);
std::optional<std::string> class_cached(std::string_view symbol);

}  // namespace tw::tradfi
