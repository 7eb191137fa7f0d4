/*
 * Finds project documents for coins that trade as Binance USDT perpetuals but are not in the
 * calendar's llama_coins set. find waits for the market to be primed, turns the tickers into one
 * entry per base coin, reads up to kMarketPages pages of CoinGecko market rows, and lets match tie
 * each coin to a row inside docs.with_state. Each coin still to be looked at is copied out of the
 * state and worked on by look_at outside with_state: link lookup, crawl, inbox write. write_back
 * then merges the copy into the live record, keeping a stage or note changed meanwhile. run starts
 * find as a task guarded by the docs busy flag, and scan_task reports the outcome and drops the
 * flag.
 */
#include "feeds/unlock_docs/scan.h"

#include "base/clock.h"
#include "base/endpoints.h"
#include "base/log.h"
#include "feeds/base_of.h"
#include "feeds/host.h"
#include "feeds/market.h"
#include "feeds/unlock_docs/crawl.h"
#include "feeds/unlock_docs/fetch.h"
#include "feeds/unlock_docs/inbox.h"
#include "feeds/unlocks/unlocks.h"
#include "net/runtime.h"
#include "net/sleep.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <filesystem>
#include <map>
#include <vector>

namespace tw::feeds::unlock_docs {

namespace {

using nlohmann::json;
using Outcome = std::expected<std::string, std::string>;

// Log channel for scan_task's info line on success and warning on failure.
constexpr std::string_view kLog = "tarnwick::feeds::unlock_docs";

// One base coin taken from a USDT ticker; its price is the ticker's price divided by the
// multiplier base_of returns, so it is per single token.
struct BinanceCoin {
  std::string coin;
  std::string symbol;
  double price = 0;  // of one token
};

// One CoinGecko market row as match needs it; fields absent or of the wrong type stay empty or 0,
// and a row with price 0 is never chosen.
struct Mk {
  std::string id;
  std::string symbol;
  std::string name;
  double price = 0;
  double cap = 0;
  double circ = 0;
  double total = 0;
};

// Empty when the key is missing or not a string, so a malformed row still yields a row.
std::string text_of(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 0 when the key is missing or not a number, which also covers a JSON null supply.
double number_of(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

Mk mk_of(const json& e) {
  Mk m;
  if (!e.is_object()) return m;
  m.id = text_of(e, "id");
  m.symbol = text_of(e, "symbol");
  std::ranges::transform(m.symbol, m.symbol.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  m.name = text_of(e, "name");
  m.price = number_of(e, "current_price");
  m.cap = number_of(e, "market_cap");
  m.circ = number_of(e, "circulating_supply");
  // The larger of the two supplies: total 8e7 with max 1e8 gives 1e8, and a null max_supply reads
  // 0 and leaves the total.
  m.total = std::max(number_of(e, "total_supply"), number_of(e, "max_supply"));
  return m;
}

// Strips the same six whitespace characters from both ends; an all-whitespace string gives an
// empty one.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

// The Binance side of the scan, read under the market's detector; tradfi symbols and symbols that
// do not end in "USDT" are skipped.
std::vector<BinanceCoin> binance_coins(market::Market& m) {
  std::vector<BinanceCoin> out;
  m.with_detector([&](const market::Detector& d) {
    for (const auto& [symbol, tick] : d.ticks) {
      if (d.tradfi.contains(symbol) || symbol.size() <= 3 || !symbol.ends_with("USDT")) continue;
      // The base is the symbol with its four-character "USDT" suffix removed.
      auto [coin, mult] = onchain::base_of(std::string_view(symbol).substr(0, symbol.size() - 4));
      out.push_back({coin, symbol, tick.price / mult});
    }
  });
  // Sorting by coin, then by symbol length, puts each coin's shortest symbol first, so unique
  // keeps that one and its price; PEPEUSDT beats 1000PEPEUSDT when both give the same coin.
  std::ranges::sort(out, [](const BinanceCoin& a, const BinanceCoin& b) {
    if (a.coin != b.coin) return a.coin < b.coin;
    return a.symbol.size() < b.symbol.size();
  });
  auto dup = std::ranges::unique(out, [](const BinanceCoin& a, const BinanceCoin& b) { return a.coin == b.coin; });
  out.erase(dup.begin(), dup.end());
  return out;
}

// The market list, largest caps first: rows so far when a page fails or is short.
boost::asio::awaitable<std::vector<Mk>> cg_markets(http::C& client, base::Clock& clock, const std::string& base) {
  std::vector<Mk> rows;
  for (int page = 1; page <= kMarketPages; ++page) {
    const std::string url =
        fmt::format("{}/coins/markets?vs_currency=usd&order=market_cap_desc&per_page={}&page={}", base, kMarketPageRows, page);
    auto got = co_await cg_get(client, clock, url);
    // A failed request or an answer that is not an array ends the list; the rows already read are
    // returned.
    if (!got || !got->is_array()) break;
    for (const json& e : *got) rows.push_back(mk_of(e));
    // A page shorter than kMarketPageRows means the list ended; with 250 rows per page and 8 pages
    // at most 2,000 rows are read, and no pause follows the last request.
    if (got->size() < kMarketPageRows || page == kMarketPages) break;
    co_await net::sleep_for(clock, kMarketPauseMs);
  }
  co_return rows;
}

// A coin's homepages, then its whitepaper, taken from the "links" object of a CoinGecko coin
// answer; anything not shaped as expected gives no links.
std::vector<std::string> links_of(const json& coin) {
  std::vector<std::string> out;
  if (!coin.is_object() || !coin.contains("links") || !coin["links"].is_object()) return out;
  const json& links = coin["links"];
  if (auto h = links.find("homepage"); h != links.end() && h->is_array())
    for (const json& e : *h) {
      if (!e.is_string()) continue;
      std::string t = trimmed(e.get<std::string>());
      // Empty homepage slots and short strings are dropped; only entries that begin with "http"
      // are kept.
      if (t.size() > 3 && t.starts_with("http")) out.push_back(std::move(t));
    }
  if (auto w = links.find("whitepaper"); w != links.end() && w->is_string()) {
    std::string t = trimmed(w->get<std::string>());
    if (t.starts_with("http")) out.push_back(std::move(t));
  }
  // unique removes only neighbouring duplicates, such as a homepage listed twice in a row; at most
  // kMaxLinks (4) survive, homepages first.
  auto dup = std::ranges::unique(out);
  out.erase(dup.begin(), dup.end());
  if (out.size() > kMaxLinks) out.resize(kMaxLinks);
  return out;
}

// Step 10: each kept coin matched to its market row; coins no longer kept are dropped.
void match(DocsState& state, const std::vector<BinanceCoin>& kept, const std::vector<Mk>& rows) {
  // Upper-cased symbol to row positions; several rows can share a ticker, and the price band picks
  // among them.
  std::map<std::string, std::vector<size_t>, std::less<>> index;
  for (size_t i = 0; i < rows.size(); ++i) index[rows[i].symbol].push_back(i);
  std::set<std::string, std::less<>> tickers;
  for (const auto& b : kept) tickers.insert(b.coin);
  // Coins no longer kept leave the state with their links, stage and note.
  std::erase_if(state.coins, [&](const auto& entry) { return !tickers.contains(entry.first); });
  for (const auto& b : kept) {
    // Creates the record for a coin seen for the first time.
    DocCoin& c = state.coins[b.coin];
    c.coin = b.coin;
    c.symbol = b.symbol;
    const Mk* best = nullptr;
    if (auto it = index.find(b.coin); it != index.end() && b.price > 0)
      for (size_t i : it->second) {
        const Mk& r = rows[i];
        if (!(r.price > 0)) continue;
        const double ratio = b.price / r.price;
        // The Binance price over CoinGecko's must lie in [0.6, 1.67]: 0.00010 / 0.00016 = 0.625
        // passes, 0.00010 / 0.00017 ≈ 0.588 does not.
        if (ratio < 0.6 || ratio > 1.67) continue;
        // A total order, so that a NaN cap cannot make the choice depend on the row order.
        if (!best || std::strong_order(r.cap, best->cap) >= 0) best = &r;
      }
    // Unmatched coins keep their Binance price for display and are skipped by the work list in
    // find.
    if (!best) {
      c.stage = "no_gecko";
      c.note = "not found on CoinGecko (or a different coin with the same ticker)";
      c.price = b.price;
      continue;
    }
    // A different CoinGecko id makes the stored links belong to another coin; links_at 0 makes
    // look_at ask for them again.
    if (best->id != c.gecko) {
      c.links.clear();
      c.links_at = 0;
    }
    c.gecko = best->id;
    c.name = best->name;
    c.price = best->price;
    c.circ = best->circ;
    c.total = best->total;
    // 98,000,000 of 100,000,000 circulating gives 0.98 and "full" with note "98%"; 97,990,000
    // gives 0.9799 and stays queued. A coin with user URLs is never marked full.
    if (c.total > 0 && c.circ > 0 && c.circ / c.total >= 0.98 && c.user_urls.empty()) {
      c.stage = "full";
      c.note = fmt::format("{:.0f}% of the supply already circulates", c.circ / c.total * 100);
    } else if (c.stage.empty() || c.stage == "full" || c.stage == "no_gecko") {
      c.stage = "queued";
      c.note.clear();
    }
  }
}

// The scan's fields of one coin put back onto the live record. A stage or note that changed on the
// live record while the coin was crawled (a review or an import) is theirs and stays.
void write_back(DocCoin& live, const DocCoin& before, const DocCoin& after) {
  // Links, pages, PDF, times and hash belong to the scan and are always copied; fields such as tge
  // are not touched, so an edit made during the crawl stays.
  live.links = after.links;
  live.links_at = after.links_at;
  live.pages = after.pages;
  live.pdf = after.pdf;
  live.found_at = after.found_at;
  live.hash = after.hash;
  if (live.stage == before.stage) live.stage = after.stage;
  if (live.note == before.note) live.note = after.note;
}

// The value compared with read_hash to tell whether the reader has already seen this exact text.
uint64_t fingerprint(const std::vector<KeptPage>& pages, std::string_view pdf, const DocCoin& c) {
  // The launch date's own bytes count, so that replacing it by another of equal length counts too.
  return text_hash(pages, pdf) ^ (c.tge ? text_hash({}, *c.tge) : 0);
}

// Steps 13.4 to 13.9 for one coin's copy; the found and saved counters move here.
boost::asio::awaitable<void> look_at(Scan& scan, http::C* client, const std::string& client_error, DocCoin& c,
                                     RobotsCache& robots, uint32_t& found, uint32_t& saved) {
  Host& host = *scan.host;
  base::Clock& clock = host.clock();
  const int64_t now = clock.now_ms();
  // Links are asked for when there are none or they are older than kLinksFreshMs (2,592,000,000
  // ms, 30 days). Without a client the answer is the client's setup error; a failed lookup keeps
  // the old links and puts the error in the note.
  if (c.links.empty() || now - c.links_at > kLinksFreshMs) {
    std::expected<json, std::string> got = std::unexpected(client_error);
    if (client) got = co_await cg_get(*client, clock, fmt::format("{}/coins/{}?localization=false&tickers=false&market_data=false"
                                                                  "&community_data=false&developer_data=false&sparkline=false",
                                                                  scan.gecko_base, path_segment(c.gecko)));
    if (got) {
      c.links = links_of(*got);
      c.links_at = clock.now_ms();
    } else {
      c.note = got.error();
    }
    // The pause follows every lookup, failed ones too.
    co_await net::sleep_for(clock, kLookupPauseMs);
  }
  if (c.links.empty() && c.user_urls.empty()) {
    c.stage = "no_links";
    // A lookup error set just above stays as the note, as the ALM case in the tests shows with a
    // 404.
    if (c.note.empty()) c.note = "CoinGecko lists no website";
    co_return;
  }
  CrawlResult crawled;
  // Without a client nothing is crawled, so the coin ends as "no_docs"; found_at is stamped either
  // way.
  if (client) crawled = co_await crawl(*client, c, robots, clock, &host.runtime());
  c.found_at = clock.now_ms();
  std::string pdf_bytes;
  bool use_pdf = false;
  if (crawled.pages.empty()) {
    // With no kept pages the crawl's PDF link is fetched, and used only when the body really is a
    // PDF.
    if (!crawled.pdf.empty() && client) {
      auto got = co_await fetch(*client, crawled.pdf);
      if (got && got->body.kind == Body::Kind::pdf) {
        pdf_bytes = std::move(got->body.bytes);
        use_pdf = true;
      }
    }
    if (!use_pdf) {
      c.stage = "no_docs";
      c.note = "no page about tokenomics or vesting found on its site";
      co_return;
    }
  }
  // found counts coins with kept pages or a PDF; saved counts inbox files written.
  found += 1;
  c.pages.clear();
  for (const auto& kept : crawled.pages) c.pages.push_back(kept.first);
  c.pdf = use_pdf ? crawled.pdf : std::string();
  c.hash = fingerprint(crawled.pages, pdf_bytes, c);
  // Same text as the reader last read: no inbox file; an "error" stage goes back to "read".
  if (c.hash == c.read_hash) {
    if (c.stage == "error") c.stage = "read";
    c.note.clear();
    co_return;
  }
  if (auto wrote = write_inbox(scan.docs->folder(), c, crawled.pages, pdf_bytes, clock.now_ms()); wrote) {
    saved += 1;
    c.note.clear();
  } else {
    // A failed write only sets the note; the stage below still moves.
    c.note = "could not save the pages: " + wrote.error().message;
  }
  // "read" and "none" are the reader's verdicts and stay; any other stage becomes "docs".
  if (c.stage != "read" && c.stage != "none") c.stage = "docs";
}

boost::asio::awaitable<void> scan_task(Scan scan, std::string step) {
  // scan_task owns its Scan by value, so the shared pointers live until the task ends.
  Outcome outcome = co_await find(scan);
  if (outcome)
    TW_LOG_INFO(kLog, "unlock docs: {}: {}", step, *outcome);
  else
    TW_LOG_WARN(kLog, "unlock docs: {}: {}", step, outcome.error());
  // The final note is in place before the flag drops, so whoever sees the scan ended reads its
  // outcome; "unlock_docs" goes out once both are, so the page sees the scan no longer busy.
  scan.docs->set_progress(*scan.host, "", 0, 0, "", outcome ? *outcome : outcome.error(), false);
  scan.docs->busy().store(false);
  scan.host->emit("unlock_docs", nlohmann::json::object());
}

}  // namespace

// The "coingecko" entry of the endpoints document, or the public API, with "/api/v3" appended.
std::string gecko_base() { return base::endpoint("coingecko", "https://api.coingecko.com") + "/api/v3"; }

// Each byte is read as unsigned so std::isalnum gets a valid value; other bytes become "%" and two
// upper-case hex digits, e.g. "/" → "%2F" and " " → "%20".
std::string path_segment(std::string_view id) {
  std::string out;
  for (unsigned char ch : id) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~')
      out.push_back(static_cast<char>(ch));
    else
      out += fmt::format("%{:02X}", ch);
  }
  return out;
}

// Up to three attempts, for 429 answers only; a transport error returns at once with its message.
boost::asio::awaitable<std::expected<json, std::string>> cg_get(http::C& client, base::Clock& clock, std::string url) {
  for (int n = 0; n < 3; ++n) {
    auto got = co_await client.get(url);
    if (!got) co_return std::unexpected(got.error().message);
    const int status = got->status;
    if (status == 429) {
      // Waits of 65, 95 and 125 s for n = 0, 1, 2; after the third 429 the loop ends with
      // kTooManyRequests.
      co_await net::sleep_for(clock, (65 + 30 * n) * 1000);
      continue;
    }
    if (status >= 200 && status <= 299) {
      // Parsing without exceptions yields a discarded value on bad JSON, reported with the URL.
      json value = json::parse(got->body, nullptr, false);
      if (value.is_discarded()) co_return std::unexpected("CoinGecko: the answer is not JSON (" + url + ")");
      co_return value;
    }
    std::string reason = got->reason.empty() ? std::string(net::standard_reason(status)) : got->reason;
    co_return std::unexpected(fmt::format("CoinGecko: HTTP {} {}", status, reason));
  }
  co_return std::unexpected(std::string(kTooManyRequests));
}

boost::asio::awaitable<Outcome> find(Scan& scan) {
  Host& host = *scan.host;
  Docs& docs = *scan.docs;
  base::Clock& clock = host.clock();
  // client is null exactly when setup failed; client_error is then that failure's text, else
  // empty.
  http::C* client = scan.client ? scan.client->get() : nullptr;
  const std::string client_error = scan.client ? std::string() : scan.client.error();

  docs.set_progress(host, "find", 0, 0, "", "waiting for Binance prices");
  // Waits at most 120 × 500 ms = 60 s for the market to prime, then carries on either way.
  for (int i = 0; i < kPrimedChecks && !scan.market->primed(); ++i) co_await net::sleep_for(clock, kPrimedCheckMs);

  std::vector<BinanceCoin> coins = binance_coins(*scan.market);
  // Returns before anything in the state changes, as it does for a missing client or empty market
  // list.
  if (coins.empty()) co_return std::unexpected(std::string(kNoPrices));
  const auto covered = scan.calendar->llama_coins();
  // Coins the emissions calendar already covers need no documents.
  std::erase_if(coins, [&](const BinanceCoin& b) { return covered.contains(b.coin); });

  docs.set_progress(host, "find", 0, coins.size(), "", "reading CoinGecko's coin list (about 2 minutes)");
  if (!client) co_return std::unexpected(client_error);
  std::vector<Mk> rows;
  if (client) rows = co_await cg_markets(*client, clock, scan.gecko_base);
  if (rows.empty()) co_return std::unexpected(std::string(kNoGeckoAnswer));

  // The state is saved once matching is done, before any crawl.
  docs.with_state([&](DocsState& s) { match(s, coins, rows); });
  docs.save(host);

  // A snapshot of tickers; "full" and "no_gecko" coins are not looked at.
  std::vector<std::string> work = docs.with_state([](DocsState& s) {
    std::vector<std::string> out;
    for (const auto& [ticker, c] : s.coins)
      if (c.stage != "full" && c.stage != "no_gecko") out.push_back(ticker);
    return out;
  });
  RobotsCache robots;
  if (const auto& folder = docs.folder()) {
    std::error_code ec;
    // Errors are ignored here; a failing folder shows up later as a failed inbox write.
    for (const char* sub : {"inbox", "results", "reviews"}) std::filesystem::create_directories(*folder / sub, ec);
  }
  uint32_t found = 0;
  uint32_t saved = 0;
  for (size_t i = 0; i < work.size(); ++i) {
    // A stop is honoured only between coins, so a coin being crawled always finishes; i is the
    // number of coins looked at.
    if (docs.stop().load()) {
      docs.save(host);
      co_return fmt::format("stopped: {} of {} coins have docs with a schedule, {} saved for /read-unlocks", found, i, saved);
    }
    const std::string& ticker = work[i];
    docs.set_progress(host, "find", i, work.size(), ticker, "");
    // A copy, so look_at's awaits run outside with_state; a coin removed meanwhile is skipped.
    std::optional<DocCoin> before = docs.with_state([&](DocsState& s) -> std::optional<DocCoin> {
      auto it = s.coins.find(ticker);
      if (it == s.coins.end()) return std::nullopt;
      return it->second;
    });
    if (!before) continue;
    DocCoin c = *before;
    co_await look_at(scan, client, client_error, c, robots, found, saved);
    // Merged only if the coin still exists; one removed during the crawl stays removed.
    docs.with_state([&](DocsState& s) {
      if (auto it = s.coins.find(ticker); it != s.coins.end()) write_back(it->second, *before, c);
    });
    // Saves after every fifth coin (i = 4, 9, …) so a crash loses at most four coins' work.
    if ((i + 1) % 5 == 0) docs.save(host);
  }
  // last_find is stamped only by a scan that went through the whole list.
  docs.with_state([&](DocsState& s) { s.last_find = clock.now_ms(); });
  docs.save(host);
  co_return fmt::format("docs with a schedule found for {} of {} coins; {} new or changed, saved for /read-unlocks", found,
                        work.size(), saved);
}

// exchange sets the busy flag and reports the old value in one step, so two callers cannot both
// start; scan_task clears it.
Result<void> run(Scan scan, std::string step) {
  if (step != "find") return fail("unknown step");
  if (scan.docs->busy().exchange(true)) return fail("a scan is already running");
  scan.docs->stop().store(false);
  // The host pointer is copied first because scan is moved into the task on the next line.
  auto host = scan.host;
  host->runtime().spawn(scan_task(std::move(scan), std::move(step)));
  return {};
}

}  // namespace tw::feeds::unlock_docs
