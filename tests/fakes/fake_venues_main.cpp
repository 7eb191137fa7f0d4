// A stand-alone fake Binance for the end-to-end tests: serves the fake's REST paths and perpetual
// stream on loopback, prints the TARNWICK_ENDPOINTS document that points the application at it, and
// takes orders line by line on standard input:
//
//   trade SYMBOL ID PRICE QTY TIME_MS BUYER_MAKER   push one aggTrade to every open stream socket
//   wait_ws N                                       wait until N stream sockets were accepted in all
//   wait_stream TEXT N                              wait until N upgrades asked for a stream naming TEXT
//   drop                                            drop every stream socket without a close frame
//   ledger FIRST_ID COUNT T0_MS STEP_MS             REST aggTrades answer from this ledger
//   ticker SYMBOL PRICE CHANGE QVOL                 add or change one perpetual of the all-market answers
//                                                   and streams (pushed at once, then every second)
//   funding SYMBOL RATE                             its funding rate (the perpetual must exist)
//   derivs live                                     open-interest history, the three long/short ratio kinds
//                                                   and premium-index bars for the asked window
//   derivs fail                                     the ratio kinds and premium-index bars answer HTTP 400
//                                                   (open interest stays live)
//   oi SYMBOL PREV LAST                             its open-interest history: the two recorded rows with
//                                                   sumOpenInterestValue PREV then LAST, five minutes apart
//   ratios SYMBOL GLOBAL TOP                        its five-minute long/short ratios: the recorded rows,
//                                                   the last one GLOBAL (all accounts) and TOP (top traders'
//                                                   positions)
//   cg_search                                       the CoinGecko search also lists its two coins (bitcoin,
//                                                   ethereum), whatever the query
//   spot_tickers                                    the spot 24-hour ticker of every perpetual's symbol, the
//                                                   list (no symbol) and one symbol's, in the recorded shape
//   flush_klines PRICE                              15-minute klines of every perpetual: 499 recorded-shape
//                                                   rows up to the one still open, every price PRICE
//   unlock_history                                  daily and 4-hour klines, funding rates and 4-hour
//                                                   long/short ratios of any perpetual for the asked window
//   bwe_push JSON                                   one BWEnews stream message to every open socket
//   bwe_rss JSON                                    the RSS list: [{"title", "link", "pubDate"}, ...]
//   tree_push JSON                                  one Tree of Alpha stream message
//   tree_list JSON                                  the Tree of Alpha public list (a JSON array)
//   tree_text TEXT                                  wait (40 s at most) until a Tree socket received TEXT
//   tg_page NAME JSON                               a channel's preview page: {"title", "posts":
//                                                   [{"post", "datetime", "html"}, ...]}
//   llama MODE                                      the emissions dataset: "ok" (the index), "503" (any
//                                                   status code), "slow MS", "big BYTES", "text BODY"
//   docs_site ID SYMBOL PRICE                       a fake project site (home, tokenomics page, robots.txt)
//                                                   and a CoinGecko coin ID (SYMBOL, PRICE, 57% of its
//                                                   supply out) whose homepage link is that site: "ok URL"
//   docs_site_asked ID                              that site's paths asked so far: "ok PATH PATH ..."
//   book SYMBOL MID STEP                            an order book of SYMBOL around MID with levels STEP
//                                                   apart: the REST depth snapshot and a diff-depth
//                                                   stream that changes a few levels every 200 ms
//   liq JSON                                        one all-market force-order frame with the members of
//                                                   JSON replacing the recorded order's
//   flood VENUES RATE SECONDS [MIX]                 make RATE perpetual trades a second in all for SECONDS,
//                                                   in turn on the venues of the comma-separated list
//                                                   (binance or trading ones), each stamped with the time
//                                                   it was made; MIX spreads each venue's trades over
//                                                   symbols by weight ("BTCUSDT=35,ETHUSDT=35,SOLUSDT=1",
//                                                   BTCUSDT alone without it); made every 10 ms, what came
//                                                   due since, and pushed as each venue batches trades
//                                                   (several of a symbol per frame where its pushes carry
//                                                   a list, one per frame on Binance and KuCoin);
//                                                   answered at once, runs on by itself
//   history SYMBOL FROM_MS TO_MS                    the trainer's history of SYMBOL: generated klines of
//                                                   every interval (1m to 1d) over the minutes
//                                                   [FROM_MS, TO_MS) and funding rates every 8 hours
//   history_move SYMBOL AT_MS PCT                   from the minute AT_MS on, the closes of SYMBOL (after a
//                                                   history order) climb PCT percent over ten minutes from
//                                                   a flat 100 and stay there (PCT below 0: a fall)
//   history_delay MS                                every kline answer from now on waits MS first
//   bitunix_pair SYMBOL BASE LAUNCH_MS              an open Bitunix USDT pair, launched then
//   history_asked [BEFORE_MS]                       "ok N": kline requests answered so far (only those
//                                                   whose startTime lies before BEFORE_MS)
//   flood_wait                                      wait until the flood ends: "ok VENUE=N ... VENUE:SYMBOL=N
//                                                   ..." made in all, per venue and per venue and symbol
//   send_lag                                        per venue, of the flood's frames written since the last
//                                                   send_lag: "ok VENUE=FRAMES/P50/P99/MAX/WRITE_P99/WRITE_MAX
//                                                   ..." in microseconds, from the trades' stamp to the
//                                                   frame's write to a socket beginning, and the write
//   rpc_head N                                      the fake Ethereum node (onchain.eth.1): its head block
//   rpc_decimals ADDRESS N                          decimals() of a token contract, as the node answers it
//   rpc_transfer JSON                               one Transfer log eth_getLogs gives ({"address",
//                                                   "blockNumber", "topics", "data", ...})
//   rpc_tx_count ADDRESS N                          eth_getTransactionCount of an address (N decimal)
//   rpc_down 1|0                                    eth_blockNumber fails ("node down") or answers again
//   cg_sol_token ID SYMBOL MINT PRICE MCAP          a CoinGecko coin with that Solana mint in the coin list
//                                                   and its market row
//   sol_mint MINT DECIMALS                          the fake Solana node (solana, helius): the mint account
//   sol_holder MINT ACCT OWNER AMOUNT               the mint's largest holder: token account ACCT of OWNER
//   sol_balance ACCT OWNER AMOUNT                   that token account now holds AMOUNT
//   sol_tx JSON                                     the latest transaction of every account: {"signature",
//                                                   "blockTime", "tx": the getTransaction result}
//   cg_token ID SYMBOL ETH_ADDRESS PRICE MCAP       a CoinGecko coin with that Ethereum contract in the coin
//                                                   list and its market row
//   cg_page_status PAGE STATUS                      that markets page answers STATUS (0: normally again)
//   rest_outage SERVICE PATH MODE                   every request of PATH ("*": any path) to SERVICE (binance,
//                                                   coingecko) is dropped unanswered ("drop", a network gone),
//                                                   held without an answer ("hold") or routed again ("off")
//   quit
//
// Each order is answered with one line: "ok ..." or "error ...". A fake CoinGecko lists two coins for
// the market caps; fake BWEnews, Tree of Alpha and Telegram serve the news (answers of the pushes
// above: "ok N" with the number of sockets reached). `--trading okx,mexc` adds those venues' fakes,
// whose streams carry only the trades made (bybit, bitget, gate, htx and kucoin may be named too, for
// the flood only); every other venue points at a port that refuses connections, so the application
// finds nothing there. `--symbols BTCUSDT,ETHUSDT,...` lists those symbols besides BTCUSDT on Binance
// (exchange information and all-market tickers) and on every trading venue, under each venue's names.
#include <algorithm>
#include <cctype>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <iostream>
#include <sstream>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>
#include <thread>

#include "fakes/binance_book_fake.h"
#include "fakes/binance_fake.h"
#include "fakes/binance_history_fake.h"
#include "fakes/binance_unlocks_fake.h"
#include "fakes/bitget_fake.h"
#include "fakes/bybit_fake.h"
#include "fakes/bitunix_fake.h"
#include "fakes/coingecko_fake.h"
#include "fakes/rpc_node_fake.h"
#include "fakes/defillama_fake.h"
#include "fakes/gate_fake.h"
#include "fakes/htx_fake.h"
#include "fakes/kucoin_fake.h"
#include "fakes/mexc_fake.h"
#include "fakes/okx_fake.h"
#include "fakes/project_site_fake.h"
#include "fakes/trade_flood.h"
#include "fakes/news_fake.h"
#include "json/json.h"

namespace {

// The recorded perpetual exchange information lists one contract; the end-to-end tests trade BTCUSDT
// (and the load runs the --symbols), so the same record is listed again under each of those names.
std::string exchange_info_with(const std::vector<std::string>& symbols) {
  auto doc = nlohmann::json::parse(tw::fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  const auto recorded = doc["symbols"].at(0);
  for (const std::string& symbol : symbols) {
    auto row = recorded;
    row["symbol"] = symbol;
    row["pair"] = symbol;
    row["baseAsset"] = tw::fakes::base_of(symbol);
    doc["symbols"].push_back(std::move(row));
  }
  return doc.dump();
}

// The step of a Binance period or interval text ("5m", "1h", "1d").
int64_t period_ms(const std::string& text) {
  if (text.size() < 2) return 300'000;
  const int64_t unit = text.back() == 'm' ? 60'000 : text.back() == 'h' ? 3'600'000 : text.back() == 'd' ? 86'400'000 : 604'800'000;
  try {
    return unit * std::stoll(text.substr(0, text.size() - 1));
  } catch (...) {
    return 300'000;
  }
}

// Rows every `step` up to endTime (newest last, at most `limit`), each a recorded row in turn by its
// bar number with its time replaced by `stamp`.
template <class Stamp>
nlohmann::json window_rows(const nlohmann::json& recorded, int64_t step, int64_t end, int64_t limit, Stamp stamp) {
  nlohmann::json rows = nlohmann::json::array();
  const int64_t last = end / step * step;
  for (int64_t t = last - (limit - 1) * step; t <= last; t += step) {
    nlohmann::json row = recorded.at(static_cast<size_t>(t / step) % recorded.size());
    stamp(row, t);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Answers of "derivs live": the recorded rows of each kind, restamped into the asked window.
void serve_live_derivs(tw::fakes::BinanceFake& binance, int64_t (*now_ms)()) {
  using tw::fakes::HttpReply;
  using tw::fakes::RecordedRequest;
  auto& server = binance.server();
  server.route("GET", "/futures/data/openInterestHist", [now_ms](const RecordedRequest& request) {
    static const nlohmann::json recorded = nlohmann::json::parse(tw::fakes::fixture("binance/docs_rest_usdm_openInterestHist.json"));
    const int64_t step = period_ms(request.query_param("period"));
    auto rows = window_rows(recorded, step, request.query_int("endTime", now_ms()), std::min<int64_t>(request.query_int("limit", 30), 500),
                            [](nlohmann::json& row, int64_t t) { row["timestamp"] = std::to_string(t); });
    for (auto& row : rows) row["symbol"] = request.query_param("symbol");
    return HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "1");
  });
  for (const char* kind : {"globalLongShortAccountRatio", "topLongShortAccountRatio", "topLongShortPositionRatio"}) {
    const std::string file = std::string("binance/docs_rest_usdm_") +
                             (std::string_view(kind) == "topLongShortPositionRatio" ? "topLongShortAccountRatio" : kind) + ".json";
    server.route("GET", std::string("/futures/data/") + kind, [file, now_ms](const RecordedRequest& request) {
      const nlohmann::json recorded = nlohmann::json::parse(tw::fakes::fixture(file));
      const int64_t step = period_ms(request.query_param("period"));
      auto rows = window_rows(recorded, step, request.query_int("endTime", now_ms()), std::min<int64_t>(request.query_int("limit", 30), 500),
                              [](nlohmann::json& row, int64_t t) { row["timestamp"] = std::to_string(t); });
      for (auto& row : rows) row["symbol"] = request.query_param("symbol");
      return HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "1");
    });
  }
  // Premium-index bars have the kline layout; their prices are the premium of the recorded
  // premium-index record, (mark - index) / index.
  server.route("GET", "/fapi/v1/premiumIndexKlines", [now_ms](const RecordedRequest& request) {
    static const nlohmann::json recorded = nlohmann::json::parse(tw::fakes::fixture("binance/rest_ohlcv_usdm.json"));
    static const nlohmann::json premium = nlohmann::json::parse(tw::fakes::fixture("binance/docs_rest_usdm_premiumIndex.json"));
    const double mark = std::stod(premium.at("markPrice").get<std::string>());
    const double index = std::stod(premium.at("indexPrice").get<std::string>());
    const std::string p = nlohmann::json((mark - index) / index).dump();
    const int64_t step = period_ms(request.query_param("interval"));
    auto rows = window_rows(recorded, step, request.query_int("endTime", now_ms()), std::min<int64_t>(request.query_int("limit", 500), 1500),
                            [&](nlohmann::json& row, int64_t t) {
                              row[0] = t;
                              row[6] = t + step - 1;
                              for (int i = 1; i <= 4; ++i) row[i] = p;
                            });
    return HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "1");
  });
}

void serve_failing_derivs(tw::fakes::BinanceFake& binance) {
  for (const char* path : {"/futures/data/globalLongShortAccountRatio", "/futures/data/topLongShortAccountRatio",
                           "/futures/data/topLongShortPositionRatio", "/fapi/v1/premiumIndexKlines"})
    binance.server().route("GET", path, tw::fakes::HttpReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400));
}

int64_t wall_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The names of the comma-separated list after `option` ("--trading", "--symbols").
std::vector<std::string> listed_after(int argc, char** argv, std::string_view option) {
  std::vector<std::string> out;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != option) continue;
    std::istringstream list(argv[i + 1]);
    for (std::string name; std::getline(list, name, ',');) out.push_back(name);
  }
  return out;
}

// A live order book for the end-to-end tests: snapshots in the recorded shape answer with the id of
// the latest diff frame, and the frames follow each other ("pu" = the previous "u"), so a client
// that opens the stream, then takes a snapshot, joins wherever it comes in.
class PumpedBook {
 public:
  PumpedBook(tw::fakes::BinanceFake& binance, std::string symbol, double mid, double step)
      : binance_(binance), symbol_(std::move(symbol)), mid_(mid), step_(step) {
    auto& server = binance_.server();
    server.ws_route("/public/stream", tw::fakes::WsRoute{});
    server.route("GET", "/fapi/v1/depth", [this](const tw::fakes::RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return tw::fakes::HttpReply::json(tw::fakes::BinanceBookFake::depth_snapshot(id_, side(true, 0), side(false, 0)))
          .header("x-mbx-used-weight-1m", "20");
    });
    pump_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::string frame;
        {
          std::lock_guard lock(mutex_);
          ++round_;
          const int64_t prev = id_;
          id_ += 1;
          frame = tw::fakes::BinanceBookFake::depth_frame(symbol_, id_, id_, prev, side(true, round_), side(false, round_));
        }
        binance_.server().broadcast_text_to("@depth", frame);
        for (int i = 0; i < 4 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }

 private:
  // 400 levels a side (round 0), or the 8 levels a diff frame of that round changes.
  tw::fakes::DepthLevels side(bool bids, int64_t round) const {
    tw::fakes::DepthLevels out;
    const int count = round == 0 ? 400 : 8;
    for (int i = 0; i < count; ++i) {
      const int level = round == 0 ? i : static_cast<int>((round * 37 + i * 53) % 400);
      const double price = bids ? mid_ - step_ * (level + 1) : mid_ + step_ * (level + 1);
      // Walls every 25 levels, a ripple elsewhere, changing with the round.
      const double qty = (level % 25 == 7 ? 40.0 : 1.0) + static_cast<double>((level * 13 + round * 7) % 17) / 4.0;
      out.emplace_back(nlohmann::json(price).dump(), nlohmann::json(qty).dump());
    }
    return out;
  }

  tw::fakes::BinanceFake& binance_;
  std::string symbol_;
  double mid_;
  double step_;
  std::mutex mutex_;
  int64_t id_ = 1000;
  int64_t round_ = 0;
  std::jthread pump_;
};

// The other five venues' fakes for the load runs, each streaming only the trades made; only their
// perpetual trades are made (the flood's).
class LoadVenues {
 public:
  // Makes perpetual trades of one symbol, pushed as the venue batches them.
  using Make = std::function<void(std::vector<tw::fakes::MadeTrade>)>;

  // Adds the venue's fake listing `symbols` besides BTCUSDT and points its endpoints at it; false for a
  // name it has no fake of.
  bool add(const std::string& name, nlohmann::json& endpoints, const std::vector<std::string>& symbols) {
    listing_ = symbols;
    if (name == "bybit") {
      auto fake = keep(std::make_shared<tw::fakes::BybitFake>());
      endpoints["bybit.api"] = fake->rest_base();
      endpoints["bybit.ws"] = fake->ws_base();
      put(name, fake, {&fake->server()});
    } else if (name == "bitget") {
      auto fake = keep(std::make_shared<tw::fakes::BitgetFake>());
      fake->stream_made_trades_only();
      endpoints["bitget.api"] = fake->rest_base();
      endpoints["bitget.ws"] = fake->server().ws_url();
      put(name, fake, {&fake->server()});
    } else if (name == "gate") {
      auto fake = keep(std::make_shared<tw::fakes::GateFake>());
      fake->stream_made_trades_only();
      endpoints["gate.api"] = fake->rest_base();
      endpoints["gate.ws"] = endpoints["gate.futures_ws"] = fake->server().ws_url();
      put(name, fake, {&fake->server()});
    } else if (name == "htx") {
      auto fake = keep(std::make_shared<tw::fakes::HtxFake>());
      fake->stream_made_trades_only();
      endpoints["htx.api"] = endpoints["htx.swap_api"] = fake->rest_base();
      endpoints["htx.ws"] = endpoints["htx.swap_ws"] = fake->server().ws_url();
      put(name, fake, {&fake->server()});
    } else if (name == "kucoin") {
      auto fake = keep(std::make_shared<tw::fakes::KucoinFake>());
      fake->stream_made_trades_only();
      endpoints["kucoin.api"] = fake->spot_base();
      endpoints["kucoin.futures"] = fake->futures_base();
      put(name, fake, {&fake->spot(), &fake->futures()});
    } else {
      return false;
    }
    return true;
  }

  // The stream servers of the venue (empty when it has no fake here) and how it makes a perpetual trade.
  std::vector<tw::fakes::FakeServer*> streams(const std::string& name) const {
    auto it = venues_.find(name);
    return it == venues_.end() ? std::vector<tw::fakes::FakeServer*>{} : it->second.streams;
  }
  const Make* maker(const std::string& name) const {
    auto it = venues_.find(name);
    return it == venues_.end() ? nullptr : &it->second.make;
  }

 private:
  struct Venue {
    std::vector<tw::fakes::FakeServer*> streams;
    Make make;
  };
  template <class Fake>
  std::shared_ptr<Fake> keep(std::shared_ptr<Fake> fake) {
    kept_.push_back(fake);
    for (const std::string& symbol : listing_) fake->list_symbol(symbol);
    return fake;
  }
  template <class Fake>
  void put(const std::string& name, const std::shared_ptr<Fake>& fake, std::vector<tw::fakes::FakeServer*> streams) {
    venues_[name] = {std::move(streams),
                     [fake](std::vector<tw::fakes::MadeTrade> t) { fake->make_trades(false, std::move(t)); }};
  }

  std::vector<std::shared_ptr<void>> kept_;
  std::vector<std::string> listing_;  // the symbols of the venue being added
  std::map<std::string, Venue> venues_;
};

}  // namespace

// A getMultipleAccounts value of a token account in its parsed form.
static nlohmann::json sol_token_account(const std::string& owner, const std::string& amount) {
  return {{"data", {{"parsed", {{"info", {{"owner", owner}, {"tokenAmount", {{"uiAmountString", amount}}}}}, {"type", "account"}}}}}};
}

int main(int argc, char** argv) {
  tw::fakes::BinanceFake binance;
  binance.set_streams(tw::fakes::WsRoute{});  // sockets that take broadcasts until the client leaves
  std::vector<std::string> symbols = listed_after(argc, argv, "--symbols");
  std::erase(symbols, std::string(tw::fakes::kDefaultSymbol));
  std::vector<std::string> binance_listed = {std::string(tw::fakes::kDefaultSymbol)};
  binance_listed.insert(binance_listed.end(), symbols.begin(), symbols.end());
  binance.server().route("GET", "/fapi/v1/exchangeInfo",
                         tw::fakes::HttpReply::json(exchange_info_with(binance_listed)).header("x-mbx-used-weight-1m", "1"));
  // The listed symbols join the all-market tickers, so the market picker offers them.
  for (size_t i = 0; i < symbols.size(); ++i) {
    const auto known = binance.tickers();
    if (std::any_of(known.begin(), known.end(), [&](const auto& t) { return t.symbol == symbols[i]; })) continue;
    binance.put_ticker({.symbol = symbols[i], .price = 10.0 + static_cast<double>(i), .change_pct = 0.5,
                        .quote_volume = 1e8 - static_cast<double>(i) * 1e6, .funding_rate = 0.0001});
  }

  tw::fakes::CoinGeckoFake coingecko;
  tw::fakes::RpcNodeFake eth_node;
  // The head is answered here rather than by the fake's built-in method, so that rpc_down can stop it.
  std::atomic<uint64_t> eth_head{0};
  std::atomic<bool> eth_down{false};
  // One Solana node serves the public endpoint and the keyed one (Helius).
  tw::fakes::RpcNodeFake sol_node;
  sol_node.always("getTokenAccountsByOwner", tw::fakes::RpcAnswer::ok({{"context", {{"slot", 1}}}, {"value", nlohmann::json::array()}}));
  eth_node.on("eth_blockNumber", [&](const nlohmann::json&) {
    if (eth_down.load()) return tw::fakes::RpcAnswer::fail("node down");
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(eth_head.load()));
    return tw::fakes::RpcAnswer::ok(hex);
  });
  coingecko.add_market({.id = "bitcoin", .symbol = "btc", .name = "Bitcoin", .market_cap = 1.3e12});
  coingecko.add_market({.id = "ethereum", .symbol = "eth", .name = "Ethereum", .market_cap = 4.1e11});

  tw::fakes::NewsFake news;
  // The trainer's small-coin list also asks Bitunix for its pairs: none until a bitunix_pair order.
  tw::fakes::BitunixFake bitunix;

  nlohmann::json endpoints = {
      {"binance.fapi", binance.rest_base()}, {"binance.api", binance.rest_base()},
      {"binance.fstream", binance.ws_base()}, {"binance.stream", "ws://127.0.0.1:1"},
      {"coingecko", coingecko.base_url()},
      {"bitunix.fapi", bitunix.base_url()},
      {"onchain.eth.1", eth_node.base_url()},
      {"solana", sol_node.base_url()},
      {"helius", sol_node.base_url()},
  };
  for (const auto& [service, base] : news.endpoints()) endpoints[service] = base;

  // The token-emissions dataset of the unlock calendar.
  tw::fakes::DefillamaFake llama;
  endpoints["defillama.datasets"] = llama.base_url();
  // Venues that trade on while their stream is down, for the recovery runs.
  LoadVenues load_venues;
  std::unique_ptr<tw::fakes::OkxFake> okx;
  std::unique_ptr<tw::fakes::MexcFake> mexc;
  for (const std::string& name : listed_after(argc, argv, "--trading")) {
    if (name == "okx") {
      okx = std::make_unique<tw::fakes::OkxFake>();
      for (const std::string& symbol : symbols) okx->list_symbol(symbol);
      okx->stream_made_trades_only();
      endpoints["okx.api"] = okx->rest_base();
      endpoints["okx.ws"] = okx->server().ws_url();
    } else if (name == "mexc") {
      mexc = std::make_unique<tw::fakes::MexcFake>();
      for (const std::string& symbol : symbols) mexc->list_symbol(symbol);
      mexc->stream_made_trades_only();
      endpoints["mexc.api"] = mexc->rest_base();
      endpoints["mexc.ws"] = mexc->server().ws_url();
    } else if (!load_venues.add(name, endpoints, symbols)) {
      std::cerr << "tw_fake_venues: no trading fake of " << name << std::endl;
      return 2;
    }
  }
  endpoints["*"] = "127.0.0.1:1";  // nothing listens there: every other venue refuses at once
  std::cout << "endpoints " << endpoints.dump() << std::endl;

  // Binance pushes the all-market ticker and mark-price arrays once a second.
  auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::jthread all_market([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      binance.broadcast_all_market(wall_ms());
      for (int i = 0; i < 20 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  tw::fakes::TradeFlood flood;
  std::unique_ptr<tw::fakes::BinanceHistoryFake> history;  // made by the first history order
  std::map<std::string, std::unique_ptr<tw::fakes::ProjectSiteFake>> sites;  // made by docs_site, by CoinGecko id
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string order;
    in >> order;
    // The fake server of a venue that trades, or null.
    auto stream_of = [&](const std::string& venue) -> tw::fakes::FakeServer* {
      if (venue == "binance") return &binance.server();
      if (venue == "okx" && okx) return &okx->server();
      if (venue == "mexc" && mexc) return &mexc->server();
      if (auto more = load_venues.streams(venue); !more.empty()) return more.front();
      return nullptr;
    };
    if (order == "make") {
      std::string venue, market;
      tw::fakes::MadeTrade made;
      int sells = 0;
      if (!(in >> venue >> market >> made.price >> made.size >> sells) || (market != "perp" && market != "spot") ||
          !stream_of(venue) || load_venues.maker(venue) || (venue == "mexc" && market == "spot")) {
        std::cout << "error make needs VENUE (binance or a trading one) perp|spot PRICE SIZE SELLS" << std::endl;
        continue;
      }
      made.taker_sells = sells != 0;
      made.ts_ms = wall_ms();
      const bool spot = market == "spot";
      size_t reached = 0;
      const tw::fakes::TradeTape* tape = nullptr;
      if (venue == "binance") {
        reached = binance.make_trade(spot, made);
        tape = &binance.tape(spot);
      } else if (venue == "okx") {
        reached = okx->make_trade(spot, made);
        tape = &okx->tape(spot);
      } else {
        reached = mexc->make_trade(false, made);
        tape = &mexc->tape();
      }
      const auto kept = tape->newest(1).at(0);
      std::cout << "ok " << kept.id << " " << kept.ts_ms << " " << reached << std::endl;
    } else if (order == "stream_down" || order == "stream_up") {
      std::string venue;
      in >> venue;
      auto* server = stream_of(venue);
      if (!server) {
        std::cout << "error " << order << " needs binance or a trading venue" << std::endl;
        continue;
      }
      server->ws_outage(order == "stream_down");
      for (auto* other : load_venues.streams(venue))
        if (other != server) other->ws_outage(order == "stream_down");
      std::cout << "ok" << std::endl;
    } else if (order == "trade") {
      std::string symbol, price, qty;
      int64_t id = 0, time_ms = 0;
      int maker = 0;
      if (!(in >> symbol >> id >> price >> qty >> time_ms >> maker)) {
        std::cout << "error trade needs SYMBOL ID PRICE QTY TIME_MS BUYER_MAKER" << std::endl;
        continue;
      }
      auto frame = tw::fakes::BinanceFake::agg_trade_frame(symbol, id, price, qty, time_ms, maker != 0);
      std::cout << "ok " << binance.server().broadcast_text(frame) << std::endl;
    } else if (order == "wait_ws") {
      int n = 0;
      in >> n;
      bool ok = binance.server().wait_for_ws_connections(n, std::chrono::seconds(20));
      std::cout << (ok ? "ok " : "error ") << binance.server().ws_connections_total() << std::endl;
    } else if (order == "wait_stream") {
      std::string text;
      size_t n = 0;
      in >> text >> n;
      auto count = [&] {
        size_t c = 0;
        for (const auto& up : binance.server().ws_upgrades())
          if (up.query.find(text) != std::string::npos) ++c;
        return c;
      };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (count() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::cout << (count() >= n ? "ok " : "error ") << count() << std::endl;
    } else if (order == "drop") {
      binance.server().drop_ws_connections();
      std::cout << "ok" << std::endl;
    } else if (order == "ledger") {
      tw::fakes::AggLedger ledger;
      if (!(in >> ledger.first_id >> ledger.count >> ledger.t0 >> ledger.step_ms)) {
        std::cout << "error ledger needs FIRST_ID COUNT T0_MS STEP_MS" << std::endl;
        continue;
      }
      binance.set_ledger(ledger);
      std::cout << "ok" << std::endl;
    } else if (order == "produce") {
      // "produce SYMBOL ID PRICE QTY TIME_MS BUYER_MAKER": one BTCUSDT perpetual trade the venue made. It
      // goes to every stream socket subscribed to it (none while they are dropped) and into the
      // perpetual aggTrades history, which from then on answers from the produced trades.
      // "produce delay MS" delays those answers.
      std::string first;
      in >> first;
      if (first == "delay") {
        int64_t ms = 0;
        in >> ms;
        binance.delay_trade_answers(std::chrono::milliseconds(ms));
        std::cout << "ok" << std::endl;
        continue;
      }
      tw::fakes::MadeTrade made;
      int maker = 0;
      if (first != "BTCUSDT" || !(in >> made.id >> made.price >> made.size >> made.ts_ms >> maker)) {
        std::cout << "error produce needs BTCUSDT ID PRICE QTY TIME_MS BUYER_MAKER" << std::endl;
        continue;
      }
      made.taker_sells = maker != 0;
      std::cout << "ok " << binance.make_trade(false, made) << std::endl;
    } else if (order == "klines") {
      // "klines live": candle answers for the asked window (rows shaped after the recorded ones);
      // "klines 429 SECONDS": the next perpetual candle request is refused with that Retry-After.
      static std::atomic<int64_t> refuse_next_s{0};
      std::string mode;
      in >> mode;
      if (mode == "429") {
        int64_t seconds = 0;
        in >> seconds;
        refuse_next_s = seconds;
        std::cout << "ok" << std::endl;
        continue;
      }
      if (mode != "live") {
        std::cout << "error klines needs live or 429 SECONDS" << std::endl;
        continue;
      }
      for (const char* path : {"/fapi/v1/klines", "/api/v3/klines"}) {
        const bool perp = std::string_view(path).starts_with("/fapi");
        binance.server().route("GET", path, [perp](const tw::fakes::RecordedRequest& request) {
          if (perp) {
            if (int64_t s = refuse_next_s.exchange(0); s > 0)
              return tw::fakes::HttpReply::status_only(429).header("Retry-After", std::to_string(s));
          }
          // The recorded rows in turn, by bar number, so a bar looks the same whenever it is asked for.
          static const nlohmann::json recorded = nlohmann::json::parse(tw::fakes::fixture("binance/rest_ohlcv_usdm.json"));
          const int64_t step = period_ms(request.query_param("interval"));
          const int64_t start = request.query_int("startTime", 0);
          const int64_t end = request.query_int("endTime", 0);
          const int64_t limit = request.query_int("limit", 500);
          nlohmann::json rows = nlohmann::json::array();
          for (int64_t t = (start + step - 1) / step * step; t <= end && static_cast<int64_t>(rows.size()) < limit;
               t += step) {
            nlohmann::json row = recorded.at(static_cast<size_t>(t / step) % recorded.size());
            row[0] = t;
            row[6] = t + step - 1;
            rows.push_back(std::move(row));
          }
          return tw::fakes::HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "1");
        });
      }
      std::cout << "ok" << std::endl;
    } else if (order == "ticker") {
      tw::fakes::FakeTicker t;
      if (!(in >> t.symbol >> t.price >> t.change_pct >> t.quote_volume)) {
        std::cout << "error ticker needs SYMBOL PRICE CHANGE QVOL" << std::endl;
        continue;
      }
      for (const auto& old : binance.tickers())
        if (old.symbol == t.symbol) t.funding_rate = old.funding_rate;
      binance.put_ticker(t);
      std::cout << "ok " << binance.broadcast_all_market(wall_ms()) << std::endl;
    } else if (order == "rpc_head") {
      uint64_t head = 0;
      if (!(in >> head)) {
        std::cout << "error rpc_head needs N" << std::endl;
        continue;
      }
      eth_node.set_head(head);
      eth_head.store(head);
      std::cout << "ok" << std::endl;
    } else if (order == "rpc_decimals") {
      std::string address;
      unsigned decimals = 0;
      if (!(in >> address >> decimals)) {
        std::cout << "error rpc_decimals needs ADDRESS N" << std::endl;
        continue;
      }
      char word[67];
      std::snprintf(word, sizeof word, "0x%064x", decimals);
      eth_node.set_call_result(address, word);
      std::cout << "ok" << std::endl;
    } else if (order == "rpc_tx_count") {
      std::string address;
      uint64_t count = 0;
      if (!(in >> address >> count)) {
        std::cout << "error rpc_tx_count needs ADDRESS N" << std::endl;
        continue;
      }
      char hex[24];
      std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(count));
      eth_node.set_tx_count(address, hex);
      std::cout << "ok" << std::endl;
    } else if (order == "rpc_down") {
      int down = 0;
      if (!(in >> down)) {
        std::cout << "error rpc_down needs 1 or 0" << std::endl;
        continue;
      }
      eth_down.store(down != 0);
      std::cout << "ok" << std::endl;
    } else if (order == "cg_sol_token") {
      std::string id, symbol, mint;
      double price = 0, mcap = 0;
      if (!(in >> id >> symbol >> mint >> price >> mcap)) {
        std::cout << "error cg_sol_token needs ID SYMBOL MINT PRICE MCAP" << std::endl;
        continue;
      }
      coingecko.add_listed_coin(id, symbol, {{"solana", mint}});
      coingecko.add_market({.id = id, .symbol = symbol, .name = id, .current_price = price, .market_cap = mcap});
      std::cout << "ok" << std::endl;
    } else if (order == "sol_mint") {
      std::string mint;
      unsigned decimals = 0;
      if (!(in >> mint >> decimals)) {
        std::cout << "error sol_mint needs MINT DECIMALS" << std::endl;
        continue;
      }
      sol_node.set_account(mint, {{"data", {{"parsed", {{"info", {{"decimals", decimals}}}, {"type", "mint"}}}}}});
      std::cout << "ok" << std::endl;
    } else if (order == "sol_holder" || order == "sol_balance") {
      std::string mint, acct, owner, amount;
      if (order == "sol_holder" && !(in >> mint)) {
        std::cout << "error sol_holder needs MINT ACCT OWNER AMOUNT" << std::endl;
        continue;
      }
      if (!(in >> acct >> owner >> amount)) {
        std::cout << "error " << order << " needs ACCT OWNER AMOUNT" << std::endl;
        continue;
      }
      sol_node.set_account(acct, sol_token_account(owner, amount));
      if (order == "sol_holder") {
        const nlohmann::json largest = {{"context", {{"slot", 1}}},
                                        {"value", nlohmann::json::array({{{"address", acct}, {"uiAmountString", amount}}})}};
        sol_node.always("getTokenLargestAccounts", tw::fakes::RpcAnswer::ok(largest));
      }
      std::cout << "ok" << std::endl;
    } else if (order == "sol_tx") {
      std::string rest;
      std::getline(in >> std::ws, rest);
      nlohmann::json tx = nlohmann::json::parse(rest, nullptr, false);
      if (!tx.is_object() || !tx.contains("signature") || !tx.contains("tx")) {
        std::cout << "error sol_tx needs {\"signature\", \"blockTime\", \"tx\"}" << std::endl;
        continue;
      }
      sol_node.always("getSignaturesForAddress",
                      tw::fakes::RpcAnswer::ok(nlohmann::json::array(
                          {{{"blockTime", tx.value("blockTime", nlohmann::json(nullptr))}, {"signature", tx["signature"]}}})));
      sol_node.always("getTransaction", tw::fakes::RpcAnswer::ok(tx["tx"]));
      std::cout << "ok" << std::endl;
    } else if (order == "rpc_transfer") {
      std::string rest;
      std::getline(in >> std::ws, rest);
      nlohmann::json log = nlohmann::json::parse(rest, nullptr, false);
      if (!log.is_object()) {
        std::cout << "error rpc_transfer needs a JSON object" << std::endl;
        continue;
      }
      eth_node.add_log(std::move(log));
      std::cout << "ok" << std::endl;
    } else if (order == "cg_token") {
      std::string id, symbol, address;
      double price = 0, mcap = 0;
      if (!(in >> id >> symbol >> address >> price >> mcap)) {
        std::cout << "error cg_token needs ID SYMBOL ETH_ADDRESS PRICE MCAP" << std::endl;
        continue;
      }
      coingecko.add_listed_coin(id, symbol, {{"ethereum", address}});
      coingecko.add_market({.id = id, .symbol = symbol, .name = id, .current_price = price, .market_cap = mcap});
      std::cout << "ok" << std::endl;
    } else if (order == "cg_page_status") {
      int page = 0, status = 0;
      if (!(in >> page >> status)) {
        std::cout << "error cg_page_status needs PAGE STATUS" << std::endl;
        continue;
      }
      coingecko.set_markets_page_status(page, status);
      std::cout << "ok" << std::endl;
    } else if (order == "rest_outage") {
      std::string service, path, mode;
      in >> service >> path >> mode;
      tw::fakes::FakeServer* server = service == "binance" ? &binance.server() : service == "coingecko" ? &coingecko.server() : nullptr;
      if (!server || path.empty() || (mode != "drop" && mode != "hold" && mode != "off")) {
        std::cout << "error rest_outage needs binance or coingecko, a path and drop, hold or off" << std::endl;
        continue;
      }
      if (mode == "off") server->outage(path, std::nullopt);
      else server->outage(path, mode == "drop" ? tw::fakes::HttpReply::drop() : tw::fakes::HttpReply::silence());
      std::cout << "ok" << std::endl;
    } else if (order == "funding") {
      std::string symbol;
      double rate = 0;
      if (!(in >> symbol >> rate)) {
        std::cout << "error funding needs SYMBOL RATE" << std::endl;
        continue;
      }
      bool found = false;
      for (auto t : binance.tickers()) {
        if (t.symbol != symbol) continue;
        t.funding_rate = rate;
        binance.put_ticker(t);
        found = true;
      }
      if (!found) {
        std::cout << "error no perpetual " << symbol << std::endl;
        continue;
      }
      std::cout << "ok " << binance.broadcast_all_market(wall_ms()) << std::endl;
    } else if (order == "book") {
      static std::unique_ptr<PumpedBook> book;
      std::string symbol;
      double mid = 0, step = 0;
      if (!(in >> symbol >> mid >> step) || book) {
        std::cout << "error book needs SYMBOL MID STEP, once" << std::endl;
        continue;
      }
      book = std::make_unique<PumpedBook>(binance, symbol, mid, step);
      std::cout << "ok" << std::endl;
    } else if (order == "liq") {
      std::string json;
      std::getline(in >> std::ws, json);
      if (!nlohmann::json::accept(json)) {
        std::cout << "error liq needs a JSON object" << std::endl;
        continue;
      }
      std::cout << "ok " << binance.server().broadcast_text_to("forceOrder", tw::fakes::BinanceBookFake::force_order_frame(json)) << std::endl;
    } else if (order == "derivs") {
      std::string mode;
      in >> mode;
      if (mode == "live") serve_live_derivs(binance, &wall_now_ms);
      else if (mode == "fail") serve_failing_derivs(binance);
      if (mode == "live" || mode == "fail") std::cout << "ok" << std::endl;
      else std::cout << "error derivs needs live or fail" << std::endl;
    } else if (order == "ratios") {
      std::string symbol, global, top;
      if (!(in >> symbol >> global >> top)) {
        std::cout << "error ratios needs SYMBOL GLOBAL TOP" << std::endl;
        continue;
      }
      for (const auto& [kind, last] : {std::pair<std::string, std::string>{"globalLongShortAccountRatio", global},
                                       std::pair<std::string, std::string>{"topLongShortPositionRatio", top}}) {
        auto rows = nlohmann::json::parse(tw::fakes::fixture("binance/docs_rest_usdm_globalLongShortAccountRatio.json"));
        for (auto& row : rows) row["symbol"] = symbol;
        rows.back()["longShortRatio"] = last;
        binance.server().route("GET", "/futures/data/" + kind, tw::fakes::HttpReply::json(rows.dump()),
                               tw::fakes::RouteMatch{{"symbol=" + symbol, "period=5m"}});
      }
      std::cout << "ok" << std::endl;
    } else if (order == "cg_search") {
      coingecko.add_search_coin({.id = "bitcoin", .symbol = "BTC", .name = "Bitcoin", .market_cap_rank = 1});
      coingecko.add_search_coin({.id = "ethereum", .symbol = "ETH", .name = "Ethereum", .market_cap_rank = 2});
      std::cout << "ok" << std::endl;
    } else if (order == "spot_tickers") {
      binance.server().route("GET", "/api/v3/ticker/24hr", [&binance](const tw::fakes::RecordedRequest& request) {
        static const nlohmann::json recorded = nlohmann::json::parse(tw::fakes::fixture("binance/rest_ticker_24hr_spot.json"));
        const std::string symbol = request.query_param("symbol");
        nlohmann::json list = nlohmann::json::array();
        for (const auto& t : binance.tickers()) {
          auto row = recorded;
          row["symbol"] = t.symbol;
          row["lastPrice"] = nlohmann::json(t.price).dump();
          row["priceChangePercent"] = nlohmann::json(t.change_pct).dump();
          row["quoteVolume"] = nlohmann::json(t.quote_volume / 4).dump();  // spot trades a quarter of the perpetual
          if (t.symbol == symbol) return tw::fakes::HttpReply::json(row.dump());
          list.push_back(std::move(row));
        }
        if (!symbol.empty()) return tw::fakes::HttpReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400);
        return tw::fakes::HttpReply::json(list.dump());
      });
      std::cout << "ok" << std::endl;
    } else if (order == "oi") {
      std::string symbol, prev, last;
      if (!(in >> symbol >> prev >> last)) {
        std::cout << "error oi needs SYMBOL PREV LAST" << std::endl;
        continue;
      }
      auto rows = nlohmann::json::parse(tw::fakes::fixture("binance/docs_rest_usdm_openInterestHist.json"));
      const int64_t now = wall_ms() / 300'000 * 300'000;
      for (size_t i = 0; i < rows.size(); ++i) {
        rows[i]["symbol"] = symbol;
        rows[i]["sumOpenInterestValue"] = i + 1 == rows.size() ? last : prev;
        rows[i]["timestamp"] = std::to_string(now - static_cast<int64_t>(rows.size() - 1 - i) * 300'000);
      }
      binance.server().route("GET", "/futures/data/openInterestHist",
                             tw::fakes::HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "1"),
                             {.query = {"symbol=" + symbol}});
      std::cout << "ok" << std::endl;
    } else if (order == "flush_klines") {
      std::string price;
      if (!(in >> price)) {
        std::cout << "error flush_klines needs PRICE" << std::endl;
        continue;
      }
      binance.server().route(
          "GET", "/fapi/v1/klines",
          [price, wall_ms](const tw::fakes::RecordedRequest&) {
            static const nlohmann::json recorded = nlohmann::json::parse(tw::fakes::fixture("binance/rest_ohlcv_usdm.json"));
            const int64_t open_now = wall_ms() / 900'000 * 900'000;
            nlohmann::json rows = nlohmann::json::array();
            for (int64_t i = 498; i >= 0; --i) {
              nlohmann::json row = recorded.at(0);
              row[0] = open_now - i * 900'000;
              row[6] = open_now - i * 900'000 + 899'999;
              for (int k = 1; k <= 4; ++k) row[k] = price;
              rows.push_back(std::move(row));
            }
            return tw::fakes::HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "1");
          },
          {.query = {"interval=15m"}});
      std::cout << "ok" << std::endl;
    } else if (order == "unlock_history") {
      tw::fakes::serve_unlock_history(binance, &wall_now_ms);
      std::cout << "ok" << std::endl;
    } else if (order == "bwe_push" || order == "tree_push" || order == "bwe_rss" || order == "tree_list" ||
               order == "tg_page" || order == "tree_text") {
      std::string name;
      if (order == "tg_page") in >> name;
      std::string rest;
      std::getline(in, rest);
      rest.erase(0, rest.find_first_not_of(' '));
      if (order == "tree_text") {
        const bool got = news.tree().wait_for_frame(
            [&](const tw::fakes::WsReceived& f) { return f.kind == tw::fakes::WsReceived::Kind::text && f.payload == rest; },
            std::chrono::seconds(40));
        std::cout << (got ? "ok" : "error no such text") << std::endl;
        continue;
      }
      nlohmann::json doc = nlohmann::json::parse(rest, nullptr, false);
      if (doc.is_discarded()) {
        std::cout << "error " << order << " needs JSON" << std::endl;
        continue;
      }
      if (order == "bwe_push") {
        std::cout << "ok " << news.push_bwe(doc.dump()) << std::endl;
      } else if (order == "tree_push") {
        std::cout << "ok " << news.push_tree(doc.dump()) << std::endl;
      } else if (order == "tree_list") {
        news.set_tree_list(doc.dump());
        std::cout << "ok" << std::endl;
      } else if (order == "bwe_rss") {
        std::vector<tw::fakes::RssEntry> entries;
        for (const auto& e : doc)
          entries.push_back({e.value("title", ""), e.value("link", ""), e.value("pubDate", "")});
        news.set_rss(entries);
        std::cout << "ok" << std::endl;
      } else {
        tw::fakes::TgPage page{doc.value("title", name), {}};
        for (const auto& p : doc.value("posts", nlohmann::json::array()))
          page.posts.push_back({p.value("post", ""), p.value("datetime", ""), p.value("html", "")});
        news.set_channel(name, page);
        std::cout << "ok" << std::endl;
      }
    } else if (order == "llama") {
      std::string mode;
      in >> mode;
      if (mode == "ok") {
        llama.serve_index();
      } else if (mode == "slow" || mode == "big") {
        int64_t n = 0;
        if (!(in >> n) || n < 0) {
          std::cout << "error llama " << mode << " needs a number" << std::endl;
          continue;
        }
        if (mode == "slow") llama.serve_slow(std::chrono::milliseconds(n));
        else llama.serve_oversized(static_cast<size_t>(n));
      } else if (mode == "text") {
        std::string body;
        std::getline(in, body);
        llama.serve_body(body.empty() ? body : body.substr(1));
      } else if (!mode.empty() && mode.find_first_not_of("0123456789") == std::string::npos && mode.size() == 3) {
        llama.serve_status(std::stoi(mode));
      } else {
        std::cout << "error llama needs ok, a status, slow MS, big BYTES or text BODY" << std::endl;
        continue;
      }
      std::cout << "ok" << std::endl;
    } else if (order == "docs_site") {
      std::string id, symbol;
      double price = 0;
      if (!(in >> id >> symbol >> price) || price <= 0 || sites.contains(id)) {
        std::cout << "error docs_site needs a new ID, SYMBOL and PRICE" << std::endl;
        continue;
      }
      std::string name = id;
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      auto& site = sites[id] = std::make_unique<tw::fakes::ProjectSiteFake>(name);
      coingecko.add_market({.id = id, .symbol = symbol, .name = name, .current_price = price, .market_cap = price * 5.7e10,
                            .circulating_supply = 5.7e10, .total_supply = 1e11});
      coingecko.add_coin_links(id, {site->base_url() + "/"});
      std::cout << "ok " << site->base_url() << std::endl;
    } else if (order == "docs_site_asked") {
      std::string id;
      in >> id;
      auto it = sites.find(id);
      if (it == sites.end()) {
        std::cout << "error docs_site_asked needs the ID of a docs_site" << std::endl;
        continue;
      }
      std::string answer = "ok";
      for (const auto& path : it->second->asked()) answer += " " + path;
      std::cout << answer << std::endl;
    } else if (order == "flood") {
      std::string list, mix_text;
      double rate = 0, seconds = 0;
      std::vector<std::string> venues;
      if (in >> list >> rate >> seconds) {
        std::istringstream names(list);
        for (std::string name; std::getline(names, name, ',');) venues.push_back(name);
      }
      in >> mix_text;
      const tw::fakes::SymbolMix mix = tw::fakes::parse_symbol_mix(mix_text);
      const bool known = !venues.empty() && std::all_of(venues.begin(), venues.end(), [&](const std::string& v) {
        return stream_of(v) != nullptr;
      });
      if (!known || rate <= 0 || seconds <= 0 || (!mix_text.empty() && mix.empty())) {
        std::cout << "error flood needs VENUES (binance or trading ones) RATE SECONDS [SYMBOL=WEIGHT,...]" << std::endl;
        continue;
      }
      flood.start(venues, rate, seconds, mix, [&binance, &okx, &mexc, &load_venues, venues](size_t i, std::vector<tw::fakes::MadeTrade> made) {
        const std::string& v = venues[i];
        if (v == "binance") binance.make_trades(false, std::move(made));
        else if (v == "okx") okx->make_trades(false, std::move(made));
        else if (v == "mexc") mexc->make_trades(false, std::move(made));
        else (*load_venues.maker(v))(std::move(made));
      });
      std::cout << "ok" << std::endl;
    } else if (order == "flood_wait") {
      std::string answer = "ok";
      const auto made = flood.wait();
      for (const auto& [venue, n] : made.per_venue) answer += " " + venue + "=" + std::to_string(n);
      for (const auto& [key, n] : made.per_symbol) answer += " " + key.first + ":" + key.second + "=" + std::to_string(n);
      std::cout << answer << std::endl;
    } else if (order == "send_lag") {
      // Per trading venue: its stamped frames written since the last send_lag, and the time from the
      // stamp to the write (microseconds).
      std::string answer = "ok";
      for (const char* venue : {"binance", "bybit", "okx", "bitget", "gate", "mexc", "htx", "kucoin"}) {
        std::vector<tw::fakes::FakeServer*> servers = load_venues.streams(venue);
        if (servers.empty() && stream_of(venue)) servers.push_back(stream_of(venue));
        tw::fakes::FakeServer::SendLag worst;
        for (auto* server : servers) {
          const auto lag = server->take_send_lag();
          if (lag.frames > worst.frames) worst = lag;  // a venue's busy server (KuCoin's futures one)
        }
        if (worst.frames == 0) continue;
        answer += " " + std::string(venue) + "=" + std::to_string(worst.frames) + "/" + std::to_string(worst.p50_us) + "/" +
                  std::to_string(worst.p99_us) + "/" + std::to_string(worst.max_us) + "/" +
                  std::to_string(worst.write_p99_us) + "/" + std::to_string(worst.write_max_us);
      }
      std::cout << answer << std::endl;
    } else if (order == "history") {
      std::string symbol;
      int64_t from = 0, to = 0;
      if (!(in >> symbol >> from >> to) || to <= from) {
        std::cout << "error history needs SYMBOL FROM_MS TO_MS" << std::endl;
        continue;
      }
      if (!history) history = std::make_unique<tw::fakes::BinanceHistoryFake>(binance.server());
      history->set_minutes("fapi", symbol, from, to);
      history->set_funding(symbol, from, to);
      std::cout << "ok" << std::endl;
    } else if (order == "history_move") {
      std::string symbol;
      int64_t at = 0;
      double pct = 0;
      if (!(in >> symbol >> at >> pct) || !history) {
        std::cout << "error history_move needs SYMBOL AT_MS PCT after a history order" << std::endl;
        continue;
      }
      history->set_price_path(symbol, [at, pct](int64_t minute) {
        constexpr double kMinuteMs = 60'000;
        if (minute < at) return 100.0 + static_cast<double>((minute / 60'000) % 7) * 0.02;
        const double step = pct / 10 * static_cast<double>(minute - at) / kMinuteMs;
        return 100.0 * (1 + (pct >= 0 ? std::min(pct, step) : std::max(pct, step)) / 100);
      });
      std::cout << "ok" << std::endl;
    } else if (order == "history_delay") {
      int64_t ms = -1;
      if (!(in >> ms) || ms < 0 || !history) {
        std::cout << "error history_delay needs MS after a history order" << std::endl;
        continue;
      }
      history->set_kline_delay(std::chrono::milliseconds(ms));
      std::cout << "ok" << std::endl;
    } else if (order == "bitunix_pair") {
      std::string symbol, base;
      int64_t launch = 0;
      if (!(in >> symbol >> base >> launch)) {
        std::cout << "error bitunix_pair needs SYMBOL BASE LAUNCH_MS" << std::endl;
        continue;
      }
      bitunix.add_pair(symbol, base, "OPEN", "\"" + std::to_string(launch) + "\"");
      std::cout << "ok" << std::endl;
    } else if (order == "history_asked") {
      int64_t before = 0;
      const bool bounded = static_cast<bool>(in >> before);
      std::cout << "ok " << (!history ? 0 : bounded ? history->kline_requests_before(before) : history->kline_requests())
                << std::endl;
    } else if (order == "quit") {
      std::cout << "ok" << std::endl;
      return 0;
    } else {
      std::cout << "error unknown order " << order << std::endl;
    }
  }
  return 0;
}
