/*
 * Imitates the CoinGecko v3 paths for search, the coins list, the markets list, a coin's links and
 * its market chart. All of them answer from a State the test fills through the setters. Every
 * handler shares State by pointer and locks its mutex, since handlers read it while setters write.
 * The markets path ranks the known coins by market cap and pages them, but a page's set status or
 * queued replies answer first. The too-many switch turns the markets, links and chart paths into
 * 429 answers. Links and chart routes are added per coin id, each with its body fixed when added.
 */
#include "fakes/coingecko_fake.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "json/json.h"

namespace tw::fakes {

namespace {

// An unset optional figure is written as JSON null.
nlohmann::json number_or_null(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX only when both digits are hex, so "a%20b" becomes "a b", while a stray "%" or "%zz"
// stays as written. A "+" is not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A value that is empty, not all digits, or longer than 9 digits yields the fallback, which keeps
// std::stoul in range. "0" passes here, and the callers lift it to 1.
size_t query_size(const RecordedRequest& request, std::string_view key, size_t fallback) {
  const std::string v = request.query_param(key);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9) return fallback;
  return static_cast<size_t>(std::stoul(v));
}

// One coin of the markets endpoint, in the service's documented shape.
nlohmann::json market_json(const CoinMarket& m) {
  // Fields a CoinMarket does not carry get fixed values: rank 1, volume 1e9, and a fixed image and
  // dates.
  return {{"id", m.id},
          {"symbol", m.symbol},
          {"name", m.name},
          {"image", "https://assets.example/coins/images/1/large/coin.png"},
          {"current_price", number_or_null(m.current_price)},
          {"market_cap", number_or_null(m.market_cap)},
          {"market_cap_rank", 1},
          {"fully_diluted_valuation", number_or_null(m.fully_diluted_valuation)},
          {"total_volume", 1.0e9},
          {"circulating_supply", number_or_null(m.circulating_supply)},
          {"total_supply", number_or_null(m.total_supply)},
          {"max_supply", number_or_null(m.max_supply)},
          {"ath", number_or_null(m.ath)},
          {"ath_change_percentage", number_or_null(m.ath_change_percentage)},
          {"ath_date", "2021-11-10T14:24:11.849Z"},
          {"last_updated", "2024-03-13T10:00:00.000Z"}};
}

}  // namespace

struct CoinGeckoFake::State {
  std::mutex mutex;
  std::vector<SearchCoin> search;
  std::map<std::string, CoinMarket> markets;
  nlohmann::json listed = nlohmann::json::array();
  // For each page number, replies that are answered once each, in the order queued.
  std::map<size_t, std::vector<HttpReply>> page_script;
  // For each page number, a status answered instead of data while it is nonzero.
  std::map<size_t, int> page_status;
  // When set, the markets, coin links and chart paths answer 429; search and the coins list are
  // unaffected.
  bool too_many = false;
};

CoinGeckoFake::CoinGeckoFake() : state_(std::make_shared<State>()) {
  // The query is ignored: every added search coin is answered, with api_symbol equal to its id.
  server_.route("GET", "/api/v3/search", [state = state_](const RecordedRequest&) {
    nlohmann::json coins = nlohmann::json::array();
    std::lock_guard lock(state->mutex);
    for (const auto& c : state->search) {
      coins.push_back({{"id", c.id},
                       {"name", c.name},
                       {"api_symbol", c.id},
                       {"symbol", c.symbol},
                       {"market_cap_rank", c.market_cap_rank ? nlohmann::json(*c.market_cap_rank) : nlohmann::json(nullptr)},
                       {"thumb", "https://assets.example/coins/images/1/thumb/coin.png"},
                       {"large", "https://assets.example/coins/images/1/large/coin.png"}});
    }
    nlohmann::json body = {{"coins", coins},
                           {"exchanges", nlohmann::json::array()},
                           {"icos", nlohmann::json::array()},
                           {"categories", nlohmann::json::array()},
                           {"nfts", nlohmann::json::array()}};
    return HttpReply::json(body.dump());
  });
  server_.route("GET", "/api/v3/coins/list", [state = state_](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    // Without include_platform=true, each coin is cut down to id, symbol and name.
    if (request.query_param("include_platform") != "true") {
      nlohmann::json bare = nlohmann::json::array();
      for (const auto& c : state->listed) bare.push_back({{"id", c["id"]}, {"symbol", c["symbol"]}, {"name", c["name"]}});
      return HttpReply::json(bare.dump());
    }
    return HttpReply::json(state->listed.dump());
  });
  server_.route("GET", "/api/v3/coins/markets", [state = state_](const RecordedRequest& request) {
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard lock(state->mutex);
    // Checked first, so a 429 hides both the ids lookup and any page status or script.
    if (state->too_many) return HttpReply::json(R"({"status":{"error_code":429,"error_message":"You've exceeded the Rate Limit."}})", 429);
    const std::string ids = request.query_param("ids");
    // The whole decoded ids value is looked up as one id, so at most one coin is answered; an
    // unknown id gives an empty array.
    if (!ids.empty()) {
      if (auto it = state->markets.find(percent_decode(ids)); it != state->markets.end())
        out.push_back(market_json(it->second));
      return HttpReply::json(out.dump());
    }
    // Without ids: every known coin, largest market cap first, in pages of per_page.
    std::vector<const CoinMarket*> ranked;
    for (const auto& [id, m] : state->markets) ranked.push_back(&m);
    // Coins without a market cap rank as -1, after every known cap; stable_sort keeps ties in the
    // map's id order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const CoinMarket* a, const CoinMarket* b) {
      return a->market_cap.value_or(-1) > b->market_cap.value_or(-1);
    });
    const size_t per_page = std::max<size_t>(1, query_size(request, "per_page", 100));
    const size_t page = std::max<size_t>(1, query_size(request, "page", 1));
    // A page status takes precedence over the page's script, and a status of 0 counts as unset.
    if (auto it = state->page_status.find(page); it != state->page_status.end() && it->second != 0)
      return HttpReply::status_only(it->second);
    // Each scripted reply is used once; when the queue is empty, the page is answered from the
    // ranking again.
    if (auto it = state->page_script.find(page); it != state->page_script.end() && !it->second.empty()) {
      HttpReply scripted = it->second.front();
      it->second.erase(it->second.begin());
      return scripted;
    }
    // Page p covers ranks from (p-1)*per_page up to p*per_page. With per_page 2, page 3 answers
    // the 5th and 6th coins, and a page past the end answers [].
    for (size_t i = (page - 1) * per_page; i < ranked.size() && i < page * per_page; ++i)
      out.push_back(market_json(*ranked[i]));
    return HttpReply::json(out.dump());
  });
}

void CoinGeckoFake::add_listed_coin(const std::string& id, const std::string& symbol, const nlohmann::json& platforms) {
  std::lock_guard lock(state_->mutex);
  // The name is the id; platforms is passed through as given.
  state_->listed.push_back({{"id", id}, {"symbol", symbol}, {"name", id}, {"platforms", platforms}});
}

void CoinGeckoFake::set_markets_page_status(int page, int status) {
  std::lock_guard lock(state_->mutex);
  // Pages count from 1, since the handler never looks up a lower page.
  state_->page_status[static_cast<size_t>(page)] = status;
}

void CoinGeckoFake::script_markets_page(int page, std::vector<HttpReply> replies) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->page_script[static_cast<size_t>(page)];
  // Appends, so replies queued by earlier calls are answered first.
  for (HttpReply& r : replies) queue.push_back(std::move(r));
}

void CoinGeckoFake::add_search_coin(SearchCoin coin) {
  std::lock_guard lock(state_->mutex);
  state_->search.push_back(std::move(coin));
}

// Pads homepage with empty texts until it has at least three entries.
void CoinGeckoFake::add_coin_links(const std::string& id, std::vector<std::string> homepage, std::string whitepaper) {
  while (homepage.size() < 3) homepage.emplace_back();
  nlohmann::json body = {{"id", id},
                         {"symbol", id},
                         {"name", id},
                         {"links",
                          {{"homepage", homepage},
                           {"whitepaper", whitepaper},
                           {"blockchain_site", nlohmann::json::array()},
                           {"twitter_screen_name", ""}}}};
  // The body is fixed when the route is added, while the 429 switch is checked on each request.
  server_.route("GET", "/api/v3/coins/" + id, [state = state_, text = body.dump()](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    if (state->too_many) return HttpReply::json(R"({"status":{"error_code":429}})", 429);
    return HttpReply::json(text);
  });
}

void CoinGeckoFake::add_chart(const std::string& id, std::vector<std::pair<int64_t, double>> prices,
                              std::vector<std::pair<int64_t, double>> market_caps) {
  auto pairs = [](const std::vector<std::pair<int64_t, double>>& points) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [t, v] : points) out.push_back({t, v});
    return out;
  };
  nlohmann::json volumes = nlohmann::json::array();
  // One zero volume per price point, at the same times.
  for (const auto& [t, v] : prices) volumes.push_back({t, 0.0});
  const nlohmann::json body = {{"prices", pairs(prices)}, {"market_caps", pairs(market_caps)}, {"total_volumes", volumes}};
  server_.route("GET", "/api/v3/coins/" + id + "/market_chart", [state = state_, text = body.dump()](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    if (state->too_many) return HttpReply::json(R"({"status":{"error_code":429}})", 429);
    return HttpReply::json(text);
  });
}

void CoinGeckoFake::set_too_many_requests(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->too_many = on;
}

void CoinGeckoFake::add_market(CoinMarket market) {
  std::lock_guard lock(state_->mutex);
  std::string id = market.id;
  // A coin with an id already present replaces the old one; the id is copied before market is
  // moved from.
  state_->markets[id] = std::move(market);
}

}  // namespace tw::fakes
