// The snapshot store: live metric sets the recorder took of small coins, kept compressed in the
// trainer database with a mask of the hard-to-rebuild field groups they hold, and per symbol and
// mask the ranges of time over which snapshots follow one another within 20 minutes.
//
// A blob is the byte 0x01 and a zlib stream (level 9) of the compact JSON array of the first 31
// fields of the set (null for an absent one). A blob that is empty or starts otherwise is read as
// the older plain form: the JSON object of a metric set. Every operation works on a connection the
// caller holds locked; insert and prune are one transaction each.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "bt/context/metrics.h"
#include "bt/store/conn.h"

namespace tw::bt::recorder {

inline constexpr size_t kSnapshotFields = 31;
// Two snapshots of one range lie at most this far apart.
inline constexpr int64_t kJoinMs = 1'200'000;
// A packed blob inflates to a few hundred bytes; anything beyond this is corrupt or hostile.
inline constexpr size_t kMaxInflatedBytes = 64 * 1024;

// Mask bits, by the kind names callers ask for.
inline constexpr int64_t kMaskLs = 1;     // "ls": global and a top-trader long/short ratio
inline constexpr int64_t kMaskOi = 2;     // "oi": open interest and its 24-hour change
inline constexpr int64_t kMaskTaker = 4;  // "taker": the taker buy/sell ratio
inline constexpr int64_t kMaskMcap = 8;   // "mcap": the market cap

int64_t field_mask(const metrics::Data& data);
// The OR of the kinds' bits; unknown kinds (compared exactly) add nothing.
int64_t required_mask(std::span<const std::string> kinds);

// Never fails: an all-null array when a step cannot be done, empty bytes when compression fails.
std::string encode(const metrics::Data& data);
// Packed elements beyond the 31st are ignored, missing ones absent; the later 12 fields stay absent.
Result<metrics::Data> decode(std::string_view bytes);

// Stores (or replaces) the snapshot at (symbol, ts) and extends or opens its mask's range.
Result<void> insert_snapshot(db::Conn& conn, std::string_view symbol, int64_t ts, const metrics::Data& data);

struct Snapshot {
  int64_t ts = 0;
  metrics::Data data;
};
// The newest snapshot with t - max_age <= ts <= t; a blob that does not decode is an error.
Result<std::optional<Snapshot>> snapshot_at(db::Conn& conn, std::string_view symbol, int64_t t, int64_t max_age);

// As snapshot_at, but a blob that does not decode is passed over for the next older one in the
// window: one corrupt row must not take every reading of its quarter hour with it. The decoding
// errors of the rows passed over come back, newest first; only a database error fails the call.
struct Readable {
  std::optional<Snapshot> snapshot;
  std::vector<std::string> unreadable;
};
Result<Readable> newest_readable(db::Conn& conn, std::string_view symbol, int64_t t, int64_t max_age);

// Symbol -> (start, end) spans of the ranges whose mask holds every bit of `required`, ordered by
// start and joined where they lie within 20 minutes of each other, across masks too.
using CoverageMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;
Result<CoverageMap> ranges(db::Conn& conn, int64_t required);

// Deletes the snapshots before `cutoff` and cuts the ranges to match; the number deleted.
Result<int64_t> prune(db::Conn& conn, int64_t cutoff);

struct RecStats {
  int64_t snapshots = 0;
  int64_t coins = 0;
  std::optional<int64_t> first_ts;
  std::optional<int64_t> last_ts;
  friend bool operator==(const RecStats&, const RecStats&) = default;
};
// {"snapshots", "coins", "first_ts", "last_ts"}, the times null for an empty store.
nlohmann::json to_json(const RecStats& stats);
// Read from the per-symbol counts that insert_snapshot and prune keep, never by counting the rows:
// a store of millions of snapshots answers as fast as an empty one.
Result<RecStats> stats(db::Conn& conn);

}  // namespace tw::bt::recorder
