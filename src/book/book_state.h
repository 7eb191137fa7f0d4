// One symbol's local copy of the Binance USD-M order book and its one-second depth samples, and the
// pure operations on it. Prices are kept as integer keys in units of the tick size, so that levels
// compare exactly and buckets are plain integer division.
//
// Every function that takes a BookState expects the caller to hold state.mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tw::book {

// Resting quantity (base units) per price key.
using Side = std::map<int64_t, double>;

struct SnapLevel {
  int64_t index = 0;  // bucket index: floor(key / bucket width)
  float bid = 0;
  float ask = 0;
};

// One depth sample, its levels ascending by bucket index.
struct Snap {
  std::vector<SnapLevel> levels;
  int64_t ts = 0;  // wall-clock ms
  double mid = 0;
};

struct BookState {
  std::mutex mutex;
  std::deque<Snap> samples;  // oldest first
  double tick = 0;           // the unit of every price key
  int64_t bucket = 0;        // sample bucket width in ticks; 0 until a poll asks for samples
  double range = 0;          // sampled half-range as a fraction of the mid
  Side bids;
  Side asks;
  int64_t last_poll_ms = 0;  // wall clock of the latest poll
  int64_t last_heat_ms = 0;  // wall clock of the latest poll that asked for samples
  bool synced = false;       // the sides follow the exchange
  bool running = false;      // a run_book task owns the book
  // The tick size changed under a running connection: its keys are in the old unit, so the
  // connection must start over from a new snapshot.
  bool resync = false;
};

// The nearest integer to price / tick, halves away from zero.
int64_t price_key(double price, double tick);
// floor(key / width), also for negative keys; width must be >= 1.
int64_t bucket_index(int64_t key, int64_t width);

// Applies [[price, quantity], ...] (numbers or decimal texts) to one side: a quantity <= 0 removes
// the level, any other sets it. Anything that is not an array, or a tick that is not > 0, changes
// nothing; an entry that cannot be read counts as 0.
void apply(Side& side, const nlohmann::json& levels, double tick);

// (highest bid key + lowest ask key) / 2 x tick; none while either side is empty.
std::optional<double> mid_of(const BookState& state);

// Keeps the sides within 15 % of the mid: drops bids below and asks above.
void trim(BookState& state);

// Appends one sample of the bucketed depth within `range` of the mid (nothing without a mid) and
// drops the oldest beyond `max_samples`.
void sample(BookState& state, int64_t now_ms, size_t max_samples = 1800);

}  // namespace tw::book
