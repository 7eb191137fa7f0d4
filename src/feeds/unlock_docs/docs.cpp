/*
 * Builds the unlock-document reader's state and the JSON view of it that the reader dialog shows.
 * load_state reads the stored text and works out afresh, at the clock's current time, the unlocks
 * of each coin that has a schedule. Docs keeps that state behind the state lock and the progress
 * record behind a separate lock. view copies the coins and the two timestamps under the state lock
 * and releases it, then prices each coin into a row and reads the progress, so the two locks are
 * never held together. save builds the text under the state lock but writes it to the store only
 * after releasing that lock.
 */
#include "feeds/unlock_docs/docs.h"

#include "base/clock.h"
#include "feeds/host.h"
#include "feeds/unlock_docs/schedule.h"
#include "feeds/unlock_docs/sites.h"
#include "store/db.h"

#include <cmath>

namespace tw::feeds::unlock_docs {

namespace {

using nlohmann::json;

// NaN and infinities have no JSON form, so they are sent as null; for example, a token count times
// a price that overflows to infinity shows as null.
json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json progress_record(std::string phase, uint64_t done, uint64_t total, std::string coin, std::string note) {
  return json{{"phase", std::move(phase)}, {"done", done}, {"total", total}, {"coin", std::move(coin)}, {"note", std::move(note)}};
}

// One {to, cat, tokens} object per allocation, kept in the stored order.
json allocs_json(const std::vector<unlocks::Alloc>& allocs) {
  json out = json::array();
  for (const unlocks::Alloc& a : allocs) out.push_back({{"to", a.to}, {"cat", a.cat}, {"tokens", num(a.tokens)}});
  return out;
}

// The live price of a matching perpetual wins over the coin's stored price. Upcoming rows are
// taken from the unlocks in their stored order, and nothing here sorts them.
json row(const DocCoin& c, const unlocks::PriceIndex& prices, int64_t now) {
  const std::optional<unlocks::Match> matched = prices.match(c.coin, c.price);
  const double price = matched ? matched->price : c.price;
  json upcoming = json::array();
  uint64_t n_upcoming = 0;
  for (const unlocks::Manual& m : c.unlocks) {
    // An unlock at exactly `now` counts as past.
    if (m.ts <= now) continue;
    ++n_upcoming;
    // Counting goes on past the cap, so with 20 future unlocks n_upcoming is 20 while upcoming
    // holds 12.
    if (upcoming.size() >= kUpcomingRows) continue;
    // Worked case: 100 tokens at price 2 with circ 1000 gives usd 200 and pct_circ 10. A circ of
    // zero or below gives a null pct_circ instead of a division.
    upcoming.push_back({{"ts", m.ts},
                        {"tokens", num(m.tokens)},
                        {"usd", num(m.tokens * price)},
                        {"pct_circ", c.circ > 0 ? num(m.tokens / c.circ * 100) : json(nullptr)},
                        {"allocs", allocs_json(m.allocs)}});
  }
  json pages = json::array();
  for (const Page& p : c.pages) pages.push_back(json(page_json(p)));
  // "symbol" is empty when no perpetual matched. "waiting" needs a nonzero hash that differs from
  // read_hash: hash 5 with read_hash 7 is waiting, while hash 0 never is.
  return json{
      {"coin", c.coin},
      {"name", c.name},
      {"symbol", matched ? matched->symbol : std::string()},
      {"price", num(price)},
      {"circ", num(c.circ)},
      {"total", num(c.total)},
      {"stage", c.stage},
      {"note", c.note},
      {"status", c.status},
      {"review_note", c.review_note},
      {"pdf", c.pdf},
      {"links", c.links},
      {"user_urls", c.user_urls},
      {"pages", std::move(pages)},
      {"found_at", c.found_at},
      {"read_at", c.read_at},
      {"waiting", c.hash != 0 && c.hash != c.read_hash},
      {"schedule", c.schedule ? json(schedule_json(*c.schedule)) : json(nullptr)},
      {"tge", c.tge ? json(*c.tge) : json(nullptr)},
      {"source", source_url(c)},
      {"upcoming", std::move(upcoming)},
      {"n_unlocks", c.unlocks.size()},
      {"n_upcoming", n_upcoming},
  };
}

// The folder as text, bytes that are not UTF-8 replaced.
std::string folder_text(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  // Dumping with the replace handler turns bytes that are not UTF-8 into U+FFFD; parsing the
  // quoted result back yields the plain text without quotes or escapes.
  const std::string quoted = json(folder->string()).dump(-1, ' ', false, json::error_handler_t::replace);
  return json::parse(quoted).get<std::string>();
}

}  // namespace

DocsState load_state(Host& host) {
  DocsState state;
  // A missing key or a text that cannot be read leaves the default, empty state.
  if (auto text = host.db().kv_get(kStateKey)) {
    if (auto read = state_from_text(*text)) state = std::move(*read);
  }
  const int64_t now = host.clock().now_ms();
  // Coins without a schedule keep their stored unlocks unchanged.
  for (auto& [ticker, c] : state.coins)
    if (c.schedule) c.unlocks = to_unlocks(c, *c.schedule, now);
  return state;
}

// Counting stops at the first iteration error, returning what was counted so far. The entry type
// is not checked, so a folder named "x.md" counts as well.
uint64_t inbox_count(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder / "inbox", ec);
  if (ec) return 0;
  uint64_t n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    // The extension check is case-sensitive and ignores names that start with their only dot:
    // "ABC.md" counts, while ".md" and "GHI.MD" do not.
    if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md") ++n;
  }
  return n;
}

Docs::Docs(DocsState state, std::optional<std::filesystem::path> folder)
    : folder_(std::move(folder)), state_(std::move(state)), progress_(progress_record("", 0, 0, "", "")) {}

std::shared_ptr<Docs> Docs::create(Host& host, std::optional<std::filesystem::path> folder) {
  return std::make_shared<Docs>(load_state(host), std::move(folder));
}

void Docs::save(Host& host) {
  // The save lock is taken before the state lock, and the state lock is held only while the text
  // is built. The store write happens after it is released, and its result is discarded.
  std::lock_guard saving(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(state_mutex_);
    text = state_text(state_);
  }
  (void)host.db().kv_set(kStateKey, text);
}

json Docs::progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

void Docs::set_progress(Host& host, std::string phase, uint64_t done, uint64_t total, std::string coin, std::string note,
                        bool announce) {
  // The record is built outside the lock, and the event is emitted only after the lock is
  // released.
  json record = progress_record(std::move(phase), done, total, std::move(coin), std::move(note));
  {
    std::lock_guard lock(progress_mutex_);
    progress_ = std::move(record);
  }
  if (announce) host.emit("unlock_docs", json::object());
}

// The inbox is listed from disk on every call, so the count is current rather than stored.
json Docs::view(const unlocks::Ticks& prices, int64_t now) {
  Coins coins;
  int64_t last_find = 0;
  int64_t last_read = 0;
  {
    // Coins are copied so that pricing and JSON building run without holding the state lock.
    std::lock_guard lock(state_mutex_);
    coins = state_.coins;
    last_find = state_.last_find;
    last_read = state_.last_read;
  }
  const unlocks::PriceIndex index(prices);
  json rows = json::array();
  for (const auto& [ticker, c] : coins) rows.push_back(row(c, index, now));
  return json{{"running", busy_.load()},
              {"progress", progress()},
              {"last_find", last_find},
              {"last_read", last_read},
              {"inbox", inbox_count(folder_)},
              {"folder", folder_text(folder_)},
              {"coins", std::move(rows)}};
}

}  // namespace tw::feeds::unlock_docs
