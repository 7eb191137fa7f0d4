// The state of the live market feed: the latest 24-hour ticker and funding of every Binance USD-M
// perpetual, one price sample per second per symbol, and the per-second detector that raises price,
// volume and funding events from them. Everything here runs under the Market's detector lock; nothing
// in it waits or fails.
#pragma once

#include "feeds/live_rules.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::feeds::market {

// A tick older than this (or with no price) is stale: out of the board and of every rule.
inline constexpr int64_t kStaleMs = 600'000;
// Samples reach this far back, in seconds.
inline constexpr int64_t kSampleSpanS = 330;
// A symbol without a known funding interval counts as this many hours.
inline constexpr double kDefaultFundingHours = 8;

struct Tick {
  double price = 0;             // last price
  double change_24h_pct = 0;    // 24-hour change, percent
  double quote_volume_24h = 0;  // 24-hour volume in USDT
  double funding = 0;           // last funding rate as a fraction (0.0001 = 0.01 %)
  int64_t next_funding_ms = 0;  // 0 until a mark update arrives
  int64_t ts = 0;               // last ticker update (a mark update sets it only while it is 0)
};

inline bool is_live(const Tick& t, int64_t now_ms) { return t.price > 0 && now_ms - t.ts < kStaleMs; }

struct Sample {
  int64_t sec = 0;
  double price = 0;
  double quote_volume_24h = 0;
};

// One detected event: kind "price", "volume", "funding" (this detector), "oi" or "ls" (the sweep).
struct LiveEv {
  int64_t ts = 0;
  std::string symbol;
  std::string kind;
  std::string window;  // "1m", "5m" or empty
  double value = 0;
  double price = 0;
  double extra = 0;
};

// The event as stored and emitted: members in ascending key order, a value that is not finite as null.
nlohmann::json ev_json(const LiveEv& ev);

struct Detector {
  std::map<std::string, Tick, std::less<>> ticks;  // only grows
  std::unordered_map<std::string, std::deque<Sample>> samples;
  std::unordered_map<std::string, int64_t> cooldowns;  // cool-down key -> time of the last event
  std::unordered_set<std::string> funding_fired;
  std::unordered_set<std::string> funding_seen;
  std::unordered_set<std::string> ls_fired;
  std::unordered_set<std::string> ls_seen;
  std::unordered_map<std::string, double> funding_hours;  // from fundingInfo
  std::set<std::string, std::less<>> tradfi;               // perpetuals with a traditional underlying

  // A ticker update; a price of 0 or less changes nothing.
  void on_ticker(std::string_view symbol, int64_t ts, double price, double change_24h_pct, double quote_volume_24h);
  // A mark-price update: funding and next funding time; the tick's time only while it has none.
  void on_mark(std::string_view symbol, int64_t next_funding_ms, int64_t ts, double funding);

  // {"rows": [[symbol, price, change, volume, funding, next funding ms, interval hours, tradfi], ...],
  //  "ts": now}: the live ticks, by symbol.
  nlohmann::json board(int64_t now_ms) const;

  // One second of the detector over every tick: samples, then the price, volume and funding rules.
  std::vector<LiveEv> on_second(int64_t now_ms, const LiveRules& rules);

  // Appends `ev` unless the key (symbol, rule, direction) fired less than the cool-down ago.
  void fire(std::vector<LiveEv>& out, std::string_view rule, int direction, LiveEv ev, double cooldown_min);
  // When the key last fired, if it did.
  std::optional<int64_t> last_fired(std::string_view symbol, std::string_view rule, int direction) const;

  double hours_of(const std::string& symbol) const;

  // The sweep's symbols: live ticks of USDT perpetuals without a traditional underlying (whatever
  // include_tradfi says), by 24-hour quote volume, largest first (equal volumes keep the map order);
  // at most n.
  std::vector<std::string> top_symbols(size_t n, int64_t now_ms) const;
  // One symbol's sweep readings to events: "oi" when the five-minute change reaches oi_5m_pct, "ls"
  // when the long/short ratio reaches an extreme it was not at when last read (re-armed only once it
  // came back inside 0.9 x ls_high and 1.1 x ls_low). A stale, small or (unless included) traditional
  // symbol yields nothing and changes nothing.
  std::vector<LiveEv> on_positioning(std::string_view symbol, std::optional<double> oi_change_pct, double oi_usd,
                                     std::optional<double> ratio, int64_t now_ms, const LiveRules& rules);
};

// Applies the "data" array of one all-market stream message ("24hrTicker" and "markPriceUpdate"
// elements; others skipped) at `now_ms`.
void apply_stream_data(Detector& d, const nlohmann::json& data, int64_t now_ms);
// Applies the REST snapshot: the "/fapi/v1/ticker/24hr" and "/fapi/v1/premiumIndex" arrays (either
// may be null when its request failed).
void apply_snapshot(Detector& d, const nlohmann::json& tickers, const nlohmann::json& marks, int64_t now_ms);

}  // namespace tw::feeds::market
