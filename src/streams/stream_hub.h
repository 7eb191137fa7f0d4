// What stream supervision needs of the live market hub. The hub implements it; tests use a stand-in.
#pragma once

#include "net/channel.h"
#include "net/watch.h"
#include "streams/health.h"
#include "types/market.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::streams {

// One entry of the hub's trade channel: streamed trades carry live = true.
struct IngestTrade {
  IngestTrade() {}
  IngestTrade(types::NormalizedTrade t, bool is_live) : trade(std::move(t)), live(is_live) {}
  types::NormalizedTrade trade;
  bool live = true;
};

inline constexpr size_t kHubTradeChannelCapacity = 200'000;

using WatchList = std::vector<std::string>;

class StreamHub {
 public:
  virtual ~StreamHub() = default;

  // A copy of the watched symbols.
  virtual WatchList watchlist() const = 0;
  // The watch list as a watched value; it closes only when the hub ends.
  virtual net::Watch<WatchList> watchlist_watch() const = 0;
  // The bounded channel (kHubTradeChannelCapacity) read by the hub's ingest; closed when the hub ends.
  virtual net::BoundedChannel<IngestTrade> trade_channel() const = 0;
  // The reconnect signal: a venue, or none for all venues.
  virtual net::Broadcast<std::optional<types::ExchangeId>> reconnect_signal() const = 0;
  virtual HealthMap& health() = 0;

  // These symbols' stream from that source went down: remember where each one stopped. `up_since_ms` is
  // when the session had connected (0: it never did); it stands in for the last trade seen of a symbol
  // that had none on it.
  virtual void note_stream_down(types::SourceId src, const std::vector<std::string>& symbols,
                                int64_t up_since_ms) = 0;
  // A socket carrying this symbol has just connected: backfill what it missed, or queue its start-up
  // catch-up. Must not wait.
  virtual void queue_connect_backfill(types::ExchangeId venue, types::Market market, const std::string& symbol) = 0;
};

}  // namespace tw::streams
