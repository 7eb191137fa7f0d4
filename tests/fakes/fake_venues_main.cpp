// A stand-alone fake Binance for the end-to-end tests: serves the fake's REST paths and perpetual
// stream on loopback, prints the TARNWICK_ENDPOINTS document that points the application at it, and
// takes orders line by line on standard input:
//
//   trade SYMBOL ID PRICE QTY TIME_MS BUYER_MAKER   push one aggTrade to every open stream socket
//   wait_ws N                                       wait until N stream sockets were accepted in all
//   wait_stream TEXT N                              wait until N upgrades asked for a stream naming TEXT
//   drop                                            drop every stream socket without a close frame
//   ledger FIRST_ID COUNT T0_MS STEP_MS             REST aggTrades answer from this ledger
//   quit
//
// Each order is answered with one line: "ok ..." or "error ...". Every other venue points at a port
// that refuses connections, so the application finds nothing there.
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/binance_fake.h"

namespace {

// The recorded perpetual exchange information lists one contract; the end-to-end tests trade BTCUSDT,
// so the same record is listed again under that name.
std::string exchange_info_with_btc() {
  auto doc = nlohmann::json::parse(tw::fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  auto btc = doc["symbols"].at(0);
  btc["symbol"] = "BTCUSDT";
  btc["pair"] = "BTCUSDT";
  btc["baseAsset"] = "BTC";
  doc["symbols"].push_back(btc);
  return doc.dump();
}

}  // namespace

int main() {
  tw::fakes::BinanceFake binance;
  binance.set_streams(tw::fakes::WsRoute{});  // sockets that take broadcasts until the client leaves
  binance.server().route("GET", "/fapi/v1/exchangeInfo",
                         tw::fakes::HttpReply::json(exchange_info_with_btc()).header("x-mbx-used-weight-1m", "1"));

  nlohmann::json endpoints = {
      {"binance.fapi", binance.rest_base()}, {"binance.api", binance.rest_base()},
      {"binance.fstream", binance.ws_base()}, {"binance.stream", "ws://127.0.0.1:1"},
  };
  endpoints["*"] = "127.0.0.1:1";  // nothing listens there: every other venue refuses at once
  std::cout << "endpoints " << endpoints.dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string order;
    in >> order;
    if (order == "trade") {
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
    } else if (order == "quit") {
      std::cout << "ok" << std::endl;
      return 0;
    } else {
      std::cout << "error unknown order " << order << std::endl;
    }
  }
  return 0;
}
