/*
 * Checks and normalizes the user's list of manual unlock entries, then stores it, swaps it into
 * the in-memory Unlocks and emits "unlocks". clean_manual works through a moved-in copy of the
 * entries in order and returns at the first entry that fails, naming its 1-based position. That
 * lets manual_set turn away a bad list before anything is stored or replaced. The two command
 * functions only fetch the Unlocks through the cell and hand off to manual_get or manual_set.
 */
#include "feeds/unlocks/manual.h"

#include "feeds/feeds.h"
#include "feeds/host.h"
#include "feeds/unlocks/cell.h"
#include "feeds/unlocks/index.h"
#include "feeds/unlocks/unlocks.h"
#include "feeds/unlocks/views.h"
#include "json/json.h"
#include "store/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace tw::feeds::unlocks {

namespace {

// The comparison is exact and case-sensitive, so "Insiders " with a trailing space does not match.
constexpr std::array<std::string_view, 10> kKept = {"insiders", "privateSale", "publicSale", "ecosystem", "farming",
                                                    "staking",  "liquidity",   "airdrop",    "noncirculating",
                                                    "Uncategorized"};

// NaN and infinities fail isfinite, so amounts that are not finite count as not positive.
bool positive(double v) { return std::isfinite(v) && v > 0; }

bool ticker_ok(std::string_view coin) {
  if (coin.empty() || coin.size() > 20) return false;
  // Each byte is cast to unsigned char first, so bytes above 127 stay in the range isalnum
  // accepts.
  for (char c : coin)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

bool blank(std::string_view text) { return trimmed(text).empty(); }

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool kept_category(std::string_view category) {
  for (std::string_view k : kKept)
    if (k == category) return true;
  return false;
}

Result<std::vector<Manual>> clean_manual(std::vector<Manual> entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    Manual& m = entries[i];
    const size_t n = i + 1;
    std::string coin = upper_trimmed(m.coin);
    // This strips only leading '$'. If every character is '$', find_first_not_of gives npos and
    // the min clamps it to the size, so the whole string is erased and the ticker check then
    // fails.
    coin.erase(0, std::min(coin.find_first_not_of('$'), coin.size()));
    if (!ticker_ok(coin)) return fail(fmt::format("unlock {}: the ticker should be letters and digits, like ALLO", n));
    m.coin = coin;
    m.name = trimmed(m.name);
    if (m.ts < 1) return fail(fmt::format("unlock {} ({}): pick a date", n, coin));
    if (!positive(m.tokens)) return fail(fmt::format("unlock {} ({}): the token amount must be above 0", n, coin));
    // A supply that is zero, negative or not finite is reset to 0 rather than refused.
    if (!positive(m.circ)) m.circ = 0;
    // Dropping these before the sum means had_allocs counts only recipients that are kept.
    std::erase_if(m.allocs, [](const Alloc& a) { return !positive(a.tokens); });
    const bool had_allocs = !m.allocs.empty();
    double sum = 0;
    for (Alloc& a : m.allocs) {
      a.to = trimmed(a.to);
      // The category is replaced before the label lookup, so a nameless recipient of an unknown
      // category gets the label for "Uncategorized", or "Other" when that label is empty.
      if (!kept_category(a.cat)) a.cat = "Uncategorized";
      if (a.to.empty()) {
        const std::string_view label = cat_name(a.cat);
        a.to = label.empty() ? "Other" : std::string(label);
      }
      sum += a.tokens;
    }
    // There is a 0.01 % tolerance: for 1000 tokens, 600 + 400.05 = 1000.05 passes, but 600 + 401
    // fails.
    if (sum > m.tokens * 1.0001)
      return fail(fmt::format("unlock {} ({}): the recipients add up to more than the unlock", n, coin));
    const double rest = m.tokens - sum;
    // Only a remainder above 0.01 % gets its own row. With 600 of 1000 given, "Other" gets 400.
    // With 999.95 given, the rest of 0.05 is under 0.1, so no row is added. With no recipients,
    // "Unknown" gets all 1000.
    if (rest > m.tokens * 0.0001) m.allocs.push_back({had_allocs ? "Other" : "Unknown", "Uncategorized", rest});
    // The id uses integer division of ts, so it is in seconds, and the position i keeps apart two
    // entries with the same coin and time. An id that is not blank is kept untrimmed.
    if (blank(m.id)) m.id = fmt::format("{}-{}-{}", lower_ascii(coin), m.ts / 1000, i);
  }
  return entries;
}

nlohmann::json manual_get(const Unlocks& u) {
  nlohmann::json out = nlohmann::json::array();
  // Each entry's manual_json value is dumped to text and parsed again into an nlohmann::json
  // element.
  for (const Manual& m : u.manual()) out.push_back(nlohmann::json::parse(manual_json(m).dump()));
  return out;
}

Result<nlohmann::json> manual_set(Host& host, Unlocks& u, const nlohmann::json& list) {
  auto read = manuals_from_json(list);
  if (!read) return fail("not a list of unlocks: " + read.error().message);
  auto cleaned = clean_manual(std::move(*read));
  // On a failed check this returns before kv_set and set_manual, so the previous list stays both
  // stored and in memory.
  if (!cleaned) return std::unexpected(cleaned.error());
  // A failed write still applies until the next start, and says so.
  auto stored = host.db().kv_set(kManualKey, manuals_text(*cleaned));
  u.set_manual(std::move(*cleaned));
  host.emit("unlocks", nlohmann::json::object());
  if (!stored) return fail("unlocks applied but not saved: " + stored.error().message);
  // The reply is read back from u after the swap, so it shows the cleaned list, including any
  // added remainder rows and generated ids.
  return manual_get(u);
}

nlohmann::json unlocks_manual_get(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host) {
  return manual_get(*cell.get(cells, host));
}

Result<nlohmann::json> unlocks_manual_set(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host,
                                          const nlohmann::json& list) {
  auto u = cell.get(cells, host);
  return manual_set(*host, *u, list);
}

}  // namespace tw::feeds::unlocks
