/*
 * Classifies Binance USD-M perpetuals with a traditional underlying by reading entries of the
 * exchange-information JSON, and keeps the result in a symbol-to-class table guarded by a shared
 * mutex. learn builds a fresh map outside the lock, adds the two fixed index symbols over whatever
 * the document said, and swaps it in with a timestamp under the exclusive lock, while lookups,
 * staleness and size take the shared lock. Lookups also answer the fixed indices when the table
 * lacks them, so they work before any learn. A function-local static table backs the process-wide
 * free functions.
 */
#include "tradfi/classes.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "json/json.h"

namespace tw::tradfi {
namespace {

// Matched exactly and case-sensitively by a linear search, so "spy" is not an ETF base.
constexpr std::array<std::string_view, 34> kEtfBases = {
    "QQQ",  "SPY",  "IWM",  "DIA",  "EWY",  "EWJ",  "EWT",  "EWZ",  "XLE",  "XBI",  "SMH",  "GDX",
    "GLD",  "SLV",  "URNM", "UVXY", "BITO", "TMF",  "TBT",  "SOXL", "SOXS", "TQQQ", "SQQQ", "TZA",
    "KORU", "NVDL", "TSLL", "MSTU", "MUU",  "SKUU", "SKDD", "CSOPSKHYNIX2L", "CSOPSAMSUNG2L", "KODEX200"};

// Indices whatever the document says, and before any document arrived.
constexpr std::array<std::string_view, 2> kFixedIndices = {"US100USDT", "US500USDT"};

bool is_fixed_index(std::string_view symbol) {
  return std::find(kFixedIndices.begin(), kFixedIndices.end(), symbol) != kFixedIndices.end();
}

// Returns an empty view when the value is not an object, lacks the key or holds a non-string, so
// callers can compare against literals without further checks; the view points into the JSON and
// lives only as long as it does.
std::string_view string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

bool is_etf_base(std::string_view base_asset) {
  return std::find(kEtfBases.begin(), kEtfBases.end(), base_asset) != kEtfBases.end();
}

std::optional<std::string> class_of_info(const nlohmann::json& entry) {
  // An entry that is not an object, or whose contractType is missing or not a string, gives an
  // empty view and so no class.
  if (string_member(entry, "contractType") != "TRADIFI_PERPETUAL") return std::nullopt;
  const std::string_view underlying = string_member(entry, "underlyingType");
  if (underlying == "INDEX") return std::string(kIndex);
  if (underlying == "COMMODITY") return std::string(kCommodity);
  if (underlying == "PREMARKET") return std::string(kPreIpo);
  if (underlying == "FX") return std::string(kFx);
  // A missing or other underlyingType (for example "EQUITY", or lower-case "index") falls through
  // to ETF or stock by base asset.
  return std::string(is_etf_base(string_member(entry, "baseAsset")) ? kEtf : kStock);
}

ClassTable::ClassTable(base::Clock& clock) : clock_(clock) {}

void ClassTable::learn(const nlohmann::json& document) {
  Map fresh;
  if (document.is_object()) {
    auto symbols = document.find("symbols");
    if (symbols != document.end() && symbols->is_array()) {
      for (const auto& entry : *symbols) {
        if (!entry.is_object()) continue;
        auto symbol = entry.find("symbol");
        if (symbol == entry.end() || !symbol->is_string()) continue;
        // insert_or_assign means a symbol listed twice takes the class of its last classified
        // entry; entries without a class are not stored at all.
        if (auto cls = class_of_info(entry)) fresh.insert_or_assign(symbol->get<std::string>(), std::move(*cls));
      }
    }
  }
  // Written after the entries, so these override the document: US100USDT listed as EQUITY still
  // ends up "index".
  for (std::string_view index : kFixedIndices) fresh.insert_or_assign(std::string(index), std::string(kIndex));

  // The clock is read and the map built before locking, so readers are blocked only for the swap.
  const int64_t now = clock_.now_ms();
  std::unique_lock lock(mutex_);
  // After the swap the old table sits in fresh; the lock, declared later, is released first, and
  // the old map is freed after it.
  table_.swap(fresh);
  learned_at_ms_ = now;
}

std::optional<std::string> ClassTable::class_cached(std::string_view symbol) const {
  {
    std::shared_lock lock(mutex_);
    // The key is copied into a std::string because the map is keyed by std::string without
    // heterogeneous lookup.
    auto it = table_.find(std::string(symbol));
    if (it != table_.end()) return it->second;
  }
  // Checked outside the lock; it matters when the table has not been learnt, since learn always
  // stores both indices.
  if (is_fixed_index(symbol)) return std::string(kIndex);
  return std::nullopt;
}

bool ClassTable::stale() const {
  const int64_t now = clock_.now_ms();
  std::shared_lock lock(mutex_);
  // An empty table is stale at any age; the comparison is strict, so a table exactly
  // kTableMaxAgeMs old is still fresh.
  return table_.empty() || now - learned_at_ms_ > kTableMaxAgeMs;
}

void ClassTable::keep_indices_when_empty() {
  std::unique_lock lock(mutex_);
  if (!table_.empty()) return;
  // learned_at_ms_ is left unchanged, so only the contents change here.
  for (std::string_view index : kFixedIndices) table_.insert_or_assign(std::string(index), std::string(kIndex));
}

int64_t ClassTable::learned_at_ms() const {
  std::shared_lock lock(mutex_);
  return learned_at_ms_;
}

size_t ClassTable::size() const {
  std::shared_lock lock(mutex_);
  return table_.size();
}

ClassTable& process_table() {
  // Created on the first call with the default system clock; C++ guarantees this initialisation
  // happens once even with concurrent first calls.
  static ClassTable table;
  return table;
}

void learn(const nlohmann::json& document) { process_table().learn(document); }

std::optional<std::string> class_cached(std::string_view symbol) { return process_table().class_cached(symbol); }

}  // namespace tw::tradfi
