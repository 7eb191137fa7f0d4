// The move analyzer's detection core: one exchange candle read into a bar, every large up and down
// move in a candle list, random quiet control windows, and the table that condenses the windows'
// yes/no features into one row per feature. Pure computations: no requests, no clock, no state.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::analyzer::detect {

// One candle; prices in the quote currency.
struct Bar {
  int64_t t = 0;  // open time, ms
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;                  // base asset
  double quote_volume = 0;            // 0 when the exchange left it out
  double taker_buy_volume = 0;        // base asset; 0 when left out
  double taker_buy_quote_volume = 0;  // 0 when left out

  friend bool operator==(const Bar&, const Bar&) = default;
};

// Up sorts before down.
enum class Dir { up, down };

// One move; times are open times of bars of the list it was found in.
struct Move {
  int64_t start = 0;  // the bar of the move's low (up) or high (down)
  int64_t end = 0;    // the bar at which the move first reached its size
  int64_t peak = 0;   // the most extreme bar within the window from the start
  double from = 0;
  double to = 0;
  double pct = 0;  // (to / from - 1) x 100
  Dir dir = Dir::up;

  friend bool operator==(const Move&, const Move&) = default;
};

// An exchange kline array: open time (a JSON integer) and five prices and volumes (numbers or
// decimal texts) are required; quote, taker-buy and taker-buy quote volume read as 0 when missing
// or unreadable. Anything else gives no bar.
std::optional<Bar> parse_kline(const nlohmann::json& row);

// Moves of one direction that reach `min_pct` percent within `window` bars, in start order. Two
// moves of one direction never share a bar.
std::vector<Move> one_side(const std::vector<Bar>& bars, size_t window, Dir dir, double min_pct);

// Both directions, sorted by start, up before down at equal starts.
std::vector<Move> find_moves(const std::vector<Bar>& bars, size_t window, double min_pct);

// Up to `count` times t on the minute grid from `from`, each standing for the window
// [t - 30 min, t + after] inside [from, to], clear of every busy interval and at least an hour
// from the others; drawn from a seeded generator, so the same inputs give the same list.
std::vector<int64_t> pick_quiet(uint64_t seed, size_t count, int64_t from, int64_t to, int64_t after,
                                const std::vector<std::pair<int64_t, int64_t>>& busy);

// The yes/no features of one measured window; a key is absent where its data was missing.
using Flags = std::map<std::string, bool>;

// Windows that measured a feature, and those of them where it was true.
struct Count {
  uint64_t hits = 0;
  uint64_t present = 0;
  friend bool operator==(const Count&, const Count&) = default;
};

// One feature's row of the table.
struct Pattern {
  std::string key;
  std::string label;
  Count up;
  Count down;
  Count base;  // the control windows
  std::optional<double> up_pct;
  std::optional<double> down_pct;
  std::optional<double> base_pct;
  std::optional<double> lift;  // the moves' pooled share over the control windows' share
  bool small = false;          // under ten windows measured it before moves, or under ten controls did

  nlohmann::json json() const;
};

// One row per feature that was true somewhere: trusted rows first, rows with a lift first, by lift
// (highest first), then by key.
std::vector<Pattern> patterns(const std::vector<std::pair<Flags, Dir>>& moves, const std::vector<Flags>& controls);

// The readable text of a feature key.
std::string label(std::string_view key);

}  // namespace tw::analyzer::detect
