/*
 * Implements the news aggregator. News guards its settings, its seen-id memory and its per-source
 * status, each with its own mutex, so source tasks and commands can use them at the same time.
 * publish is the path each item takes: drop by title or id, tag coins, store a "news" row on the
 * blocking pool, then emit it. NewsCell creates one News on first get, after the market cell, and
 * runs clean_and_seed before any source starts, so stored ids are already remembered. The command
 * functions read and write the settings through the cell and save them under kCfgKey.
 */
#include "feeds/news/news.h"

#include "base/clock.h"
#include "base/log.h"
#include "feeds/emit.h"
#include "feeds/feeds.h"
#include "feeds/host.h"
#include "feeds/news/text.h"
#include "json/json.h"
#include "net/runtime.h"
#include "store/db.h"

#include <array>

namespace asio = boost::asio;

namespace tw::feeds::news {

namespace {

// Tree of Alpha origins no longer read (tree_item gives them up); their old rows go at every start.
constexpr std::array<std::string_view, 3> kRetiredTree = {"Tree of Alpha", "Tree \u00B7 Blogs", "Tree \u00B7 Twitter"};

// A missing row and unparseable settings both give the defaults, so a bad stored value never stops
// the cell from being created.
NewsCfg stored_cfg(store::Db& db) {
  auto text = db.kv_get(kCfgKey);
  if (!text) return {};
  auto cfg = parse_cfg(*text);
  return cfg ? *cfg : NewsCfg{};
}

// True only for a row whose src equals "tree" and whose src_name exactly matches an entry of
// kRetiredTree. Non-objects, including the discarded result of a failed parse, give false.
bool retired(const nlohmann::json& row) {
  if (!row.is_object()) return false;
  auto src = row.find("src");
  auto name = row.find("src_name");
  if (src == row.end() || *src != "tree" || name == row.end() || !name->is_string()) return false;
  const std::string& n = name->get_ref<const std::string&>();
  for (std::string_view r : kRetiredTree)
    if (n == r) return true;
  return false;
}

}  // namespace

News::News(NewsCfg cfg) : cfg_(std::move(cfg)) {}

NewsCfg News::cfg() const {
  std::lock_guard lock(cfg_mutex_);
  return cfg_;
}

void News::set_cfg(NewsCfg cfg) {
  {
    std::lock_guard lock(cfg_mutex_);
    cfg_ = std::move(cfg);
  }
  generation_.fetch_add(1);
}

// The set answers membership and the deque keeps insertion order, so eviction always drops the
// oldest id. With kSeenIds at 5000, the 5001st new id erases the first from both.
bool News::first_time(std::string_view id) {
  std::lock_guard lock(seen_mutex_);
  auto [it, added] = seen_.emplace(id);
  if (!added) return false;
  // Copies from the set's own element, so the deque holds its own string rather than the caller's
  // view.
  seen_order_.push_back(*it);
  while (seen_order_.size() > kSeenIds) {
    seen_.erase(seen_order_.front());
    seen_order_.pop_front();
  }
  return true;
}

void News::set_status(std::string key, bool ok, std::string note) {
  std::lock_guard lock(status_mutex_);
  status_[std::move(key)] = Status{ok, std::move(note)};
}

std::map<std::string, Status> News::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

// Symbols are collected inside with_detector, and bases_of runs after it returns on the copied
// list.
Bases bases(market::Market& market) {
  std::vector<std::string> symbols = market.with_detector([](market::Detector& d) {
    std::vector<std::string> out;
    out.reserve(d.ticks.size());
    for (const auto& [symbol, tick] : d.ticks) out.push_back(symbol);
    return out;
  });
  return bases_of(symbols);
}

asio::awaitable<void> publish(Host& host, News& news, const NewsItem& given, const Bases& bases,
                              const std::vector<std::string>& hints) {
  if (given.title.empty()) co_return;
  // The title check comes first, so an untitled item never uses up its id, and a later titled item
  // with that id still publishes.
  if (!news.first_time(given.id)) co_return;
  NewsItem item = given;
  // Coins given by the source win. Otherwise the title and body are scanned together with the
  // hints against bases.
  if (item.coins.empty()) item.coins = tag_coins(item.title + "\n" + item.body, hints, bases);
  const nlohmann::json value = item_json(item);
  const std::string text = value.dump();
  // An item without coins is stored under an empty symbol.
  const std::string symbol = item.coins.empty() ? std::string() : item.coins.front();
  const int64_t ts = item.ts;
  store::Db& db = host.db();
  // The lambda captures by reference; the locals live in the coroutine frame across the co_await.
  co_await host.runtime().blocking([&] { db.put_feed(ts, "news", symbol, text); });
  emit_feed(host, "news", value);
}

void clean_and_seed(Host& host, News& news) {
  store::Db& db = host.db();
  // Reads every news row from time 0. A row that fails to parse is kept, because retired() gives
  // false for it.
  for (const store::FeedRow& row : db.feed_rows("news", 0)) {
    if (retired(nlohmann::json::parse(row.data, nullptr, false))) db.del_feed_row(row.rowid);
  }
  const int64_t now = host.clock().now_ms();
  // Rows come newest first, at most kSeenIds of them, within the seed span. A row without a string
  // id is skipped.
  const std::vector<std::string> newest_first = db.get_feed("news", now - kSeedSpanMs, static_cast<int64_t>(kSeenIds));
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    const nlohmann::json row = nlohmann::json::parse(*it, nullptr, false);
    if (!row.is_object()) continue;
    auto id = row.find("id");
    if (id != row.end() && id->is_string()) news.first_time(id->get_ref<const std::string&>());
  }
}

void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<News>& news, const SourcesConfig& config, bool with_sources) {
  clean_and_seed(*host, *news);
  if (with_sources) start_sources(host, market, news, config, news_http());
}

NewsCell::NewsCell(SourcesConfig config, bool start_sources)
    : config_(std::move(config)), start_sources_(start_sources) {}

// call_once runs creation once even when callers race, and the others wait for it to finish. news_
// is set under mutex_ so that if_created, which bypasses once_, sees either null or the finished
// aggregator.
std::shared_ptr<News> NewsCell::get(Cells& cells, const std::shared_ptr<Host>& host) {
  std::call_once(once_, [&] {
    std::shared_ptr<market::Market> market = cells.market(host);
    auto made = std::make_shared<News>(stored_cfg(host->db()));
    start(host, market, made, config_, start_sources_);
    {
      std::lock_guard lock(mutex_);
      news_ = made;
    }
    TW_LOG_INFO("tarnwick::feeds", "overview news: started");
  });
  std::lock_guard lock(mutex_);
  return news_;
}

std::shared_ptr<News> NewsCell::if_created() const {
  std::lock_guard lock(mutex_);
  return news_;
}

// A function-local static, built on the first call with default source settings and the sources
// enabled.
NewsCell& process_news_cell() {
  static NewsCell cell;
  return cell;
}

// Makes sure the market cell exists, then creates or fetches the aggregator. Status keys come out
// sorted, since both std::map and json objects order by key.
nlohmann::json news_cfg_get(Cells& cells, NewsCell& cell, const std::shared_ptr<Host>& host) {
  cells.market(host);
  std::shared_ptr<News> news = cell.get(cells, host);
  nlohmann::json out = cfg_json_masked(news->cfg());
  nlohmann::json status = nlohmann::json::object();
  for (const auto& [key, st] : news->status()) status[key] = {{"note", st.note}, {"ok", st.ok}};
  out["status"] = std::move(status);
  return out;
}

Result<nlohmann::json> news_cfg_set(Cells& cells, NewsCell& cell, const std::shared_ptr<Host>& host,
                                    const nlohmann::json& value) {
  auto read = cfg_from_json(value);
  if (!read) return std::unexpected(read.error());
  NewsCfg cfg = std::move(*read);
  // Blank means empty after trim. A name of spaces is dropped, but a name with surrounding spaces
  // is kept untrimmed.
  std::erase_if(cfg.telegram, [](const TgChannel& c) { return trim(c.name).empty(); });
  if (cfg.tree_key == kKeyMask) {
    // The page got the mask in place of the key and sent it back unchanged: keep the key.
    std::shared_ptr<News> running = cell.if_created();
    // Prefers the running aggregator's key and falls back to the stored one before the cell
    // exists.
    cfg.tree_key = running ? running->cfg().tree_key : stored_cfg(host->db()).tree_key;
  }
  // A failed write still applies until the next start, and says so.
  auto stored = host->db().kv_set(kCfgKey, cfg_text(cfg));
  // The settings are applied whether or not kv_set succeeded. The save error is reported only
  // after they take effect.
  cells.market(host);
  cell.get(cells, host)->set_cfg(std::move(cfg));
  if (!stored) return fail("news settings applied but not saved: " + stored.error().message);
  // On success the answer is a fresh get, with the key masked again.
  return news_cfg_get(cells, cell, host);
}

}  // namespace tw::feeds::news
