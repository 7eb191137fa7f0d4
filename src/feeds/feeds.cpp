/*
 * Backs the overview feed commands. A Cells object creates the market feed once per process on
 * demand. The history calls read stored feed rows and parse them, and the board and rules calls go
 * through that feed. Rules are read from the key-value store when the feed is created, and
 * rules_set writes them back before applying them.
 */
#include "feeds/feeds.h"

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "feeds/host.h"
#include "json/json.h"
#include "store/db.h"

#include <algorithm>

namespace tw::feeds {

namespace {

// Parses with exceptions off, so a row that is not JSON becomes a discarded value and is dropped;
// the rest keep the database's order.
nlohmann::json parsed_rows(const std::vector<std::string>& texts) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& text : texts) {
    nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    if (!v.is_discarded()) out.push_back(std::move(v));
  }
  return out;
}

// A missing key and stored text that does not parse both give the default rules, so a broken
// stored value never blocks creating the feed.
market::LiveRules stored_rules(store::Db& db) {
  auto text = db.kv_get(market::kRulesKey);
  if (!text) return {};
  auto rules = market::parse_rules(*text);
  return rules ? *rules : market::LiveRules{};
}

}  // namespace

Cells::Cells(CellsConfig config) : config_(std::move(config)) {}

std::shared_ptr<market::Market> Cells::market(const std::shared_ptr<Host>& host) {
  // call_once makes concurrent first callers wait until the feed is stored and started. market_ is
  // set under the mutex before start, so market_if_created sees the feed as soon as it exists.
  std::call_once(market_once_, [&] {
    auto made = std::make_shared<market::Market>(stored_rules(host->db()), config_.market);
    {
      std::lock_guard lock(mutex_);
      market_ = made;
    }
    if (config_.start_tasks) market::start(host, made);
    TW_LOG_INFO("tarnwick::feeds", "overview feed: started");
  });
  std::lock_guard lock(mutex_);
  return market_;
}

std::shared_ptr<market::Market> Cells::market_if_created() const {
  std::lock_guard lock(mutex_);
  return market_;
}

Cells& process_cells() {
  static Cells cells;
  return cells;
}

// For example 0 and -1 become 1, and 5000 becomes 1000.
int64_t clamp_limit(int64_t limit) { return std::clamp<int64_t>(limit, 1, 1000); }

nlohmann::json history(Cells& cells, const std::shared_ptr<Host>& host, std::string_view kind, int64_t since,
                       int64_t limit) {
  // The flush detector and the news read the market feed; their own cells come with their feeds.
  if (kind == "live" || kind == "flush" || kind == "news") cells.market(host);
  // The database call receives the clamped limit, so a request of 5000 reads at most 1000 rows.
  return parsed_rows(host->db().get_feed(kind, since, clamp_limit(limit)));
}

nlohmann::json history_sym(const std::shared_ptr<Host>& host, std::string_view kind, std::string_view symbol,
                           int64_t limit, bool hide_contracts) {
  std::optional<store::FeedFilter> filter;
  if (hide_contracts) filter = store::FeedFilter{"\"kind\":\"contract\"", "\"severity\":\"high\""};
  return parsed_rows(host->db().get_feed_sym(kind, symbol, clamp_limit(limit), filter));
}

nlohmann::json feeds_history(Cells& cells, const std::shared_ptr<Host>& host, std::string_view kind,
                             std::optional<int64_t> since, std::optional<int64_t> limit,
                             std::optional<std::string> symbol, std::optional<bool> hide_contracts) {
  const int64_t n = limit.value_or(200);
  // A non-empty symbol takes the symbol path, where since is not passed on; without one,
  // hide_contracts is not passed on.
  if (symbol && !symbol->empty()) return history_sym(host, kind, *symbol, n, hide_contracts.value_or(false));
  return history(cells, host, kind, since.value_or(0), n);
}

nlohmann::json board(Cells& cells, const std::shared_ptr<Host>& host) {
  auto m = cells.market(host);
  const int64_t now = host->clock().now_ms();
  // now is read before the detector is entered, and the whole board is built inside with_detector,
  // so rows and ts come from one call.
  nlohmann::json out = m->with_detector([&](market::Detector& d) { return d.board(now); });
  out["connected"] = m->connected();
  return out;
}

nlohmann::json rules_get(Cells& cells, const std::shared_ptr<Host>& host) {
  return market::rules_json(cells.market(host)->rules());
}

Result<nlohmann::json> rules_set(Cells& cells, const std::shared_ptr<Host>& host, const nlohmann::json& value) {
  auto rules = market::rules_from_json(value);
  if (!rules) return std::unexpected(rules.error());
  // A failed write still applies until the next start, and says so.
  auto stored = host->db().kv_set(market::kRulesKey, market::rules_text(*rules));
  cells.market(host)->set_rules(*rules);
  if (!stored) return fail("rules applied but not saved: " + stored.error().message);
  return market::rules_json(*rules);
}

Result<void> open_url(std::string_view url, const std::function<Result<void>(std::string_view)>& open) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return fail("only web links can be opened");
  return open(url);
}

}  // namespace tw::feeds
