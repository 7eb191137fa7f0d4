// A fake CoinGecko public API on loopback: the coin search and the coin markets endpoints, in the
// service's shapes ("coins" of the search with id, name, api_symbol, symbol, market_cap_rank; the
// markets array of coin objects with valuation, supply and all-time-high fields, null where the
// service has no value). Nothing of this service was recorded; the shapes are its documented ones.
//
// The search lists every coin added with add_search_coin, whatever the query, so a test decides
// exactly what a query finds. A coin added with add_coin_links answers at "/api/v3/coins/{id}". The markets endpoint percent-decodes `ids` and answers with the market
// objects of the known ids (an empty array for unknown ones); without `ids` it lists every added coin,
// largest market cap first, in pages of `per_page` (`page` counts from 1).
#pragma once

#include "fakes/fake_server.h"
#include "json/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::fakes {

struct SearchCoin {
  std::string id;
  std::string symbol;  // as the service writes it ("BTC")
  std::string name;
  std::optional<int64_t> market_cap_rank;  // null when absent
};

struct CoinMarket {
  std::string id;
  std::string symbol;  // lower case, as the service writes it
  std::string name;
  std::optional<double> current_price;
  std::optional<double> market_cap;
  std::optional<double> fully_diluted_valuation;
  std::optional<double> circulating_supply;
  std::optional<double> total_supply;
  std::optional<double> max_supply;
  std::optional<double> ath;
  std::optional<double> ath_change_percentage;
};

class CoinGeckoFake {
 public:
  CoinGeckoFake();

  FakeServer& server() { return server_; }
  const FakeServer& server() const { return server_; }
  std::string base_url() const { return server_.base_url(); }

  void add_search_coin(SearchCoin coin);
  void add_market(CoinMarket market);
  // "/api/v3/coins/{id}": the coin with `links.homepage` (padded with empty entries, as the service
  // does) and `links.whitepaper`.
  void add_coin_links(const std::string& id, std::vector<std::string> homepage, std::string whitepaper = {});
  // "/api/v3/coins/{id}/market_chart": the [time ms, value] pairs of prices and market caps (and a
  // total volume of 0 at each price time), as the service answers them for a number of days.
  void add_chart(const std::string& id, std::vector<std::pair<int64_t, double>> prices,
                 std::vector<std::pair<int64_t, double>> market_caps);
  // "/api/v3/coins/list?include_platform=true": every coin listed with its platforms (platform id ->
  // contract address), in the order added. Nothing of it was recorded; the shape is the documented one.
  void add_listed_coin(const std::string& id, const std::string& symbol, const nlohmann::json& platforms);
  // The next answers of the markets endpoint for one page, before the normal answer comes back.
  void script_markets_page(int page, std::vector<HttpReply> replies);
  // From now on that page of the markets endpoint answers with this status (0: normally again).
  void set_markets_page_status(int page, int status);
  size_t coin_list_requests() const { return server_.request_count("/api/v3/coins/list"); }
  // While on, every markets, coin and chart request is answered 429 Too Many Requests.
  void set_too_many_requests(bool on);

  size_t searches() const { return server_.request_count("/api/v3/search"); }
  size_t market_requests() const { return server_.request_count("/api/v3/coins/markets"); }
  size_t chart_requests(const std::string& id) const {
    return server_.request_count("/api/v3/coins/" + id + "/market_chart");
  }

 private:
  struct State;
  FakeServer server_;
  std::shared_ptr<State> state_;
};

}  // namespace tw::fakes
