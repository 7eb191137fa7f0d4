// A fake Binance USD-M for the order-book sampler and the liquidation stream: the REST depth snapshot
// (/fapi/v1/depth), the diff-depth combined stream (/public/stream) and the all-market force-order
// combined stream (/market/stream). Frames and answers are shaped after the recorded payloads
// binance/rest_orderbook_usdm.json, ws_usdm_depthUpdate.json and ws_usdm_forceOrder_arr.json.
#pragma once

#include "fakes/fake_server.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::fakes {

// (price, quantity) texts, as Binance sends them.
using DepthLevels = std::vector<std::pair<std::string, std::string>>;

class BinanceBookFake {
 public:
  BinanceBookFake();

  FakeServer& server() { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string ws_base() const { return server_.ws_url(); }

  // The snapshot answer: the recorded book with lastUpdateId (a number, as the docs show) and the
  // given sides.
  static std::string depth_snapshot(int64_t last_update_id, const DepthLevels& bids, const DepthLevels& asks);
  // {"stream": "<symbol>@depth@100ms", "data": <depthUpdate event>} with the given ids and levels.
  static std::string depth_frame(std::string_view symbol, int64_t first_id, int64_t final_id, int64_t prev_final_id,
                                 const DepthLevels& bids, const DepthLevels& asks);
  // {"stream": "!forceOrder@arr", "data": <forceOrder event>}: the recorded order with the members of
  // `order_json` (a JSON object text) replacing its own; a member set to null is removed.
  static std::string force_order_frame(std::string_view order_json);

  // Every snapshot request gets `reply` (default: depth_snapshot(100, bid 100.0 x 1, ask 101.0 x 1)).
  void set_snapshot(HttpReply reply);
  void set_depth_stream(WsRoute route);
  void set_force_stream(WsRoute route);

 private:
  FakeServer server_;
};

}  // namespace tw::fakes
