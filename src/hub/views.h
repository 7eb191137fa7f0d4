// What the hub keeps between footprint and signal view requests: the results of closed bars, which a
// chart redraw asks for again and again, and the live signal engines, kept per request shape so the
// forming bar can be judged against an engine that has already seen the closed bars.
//
// A cached closed part answers only while nothing could have changed it since it was computed: the
// hub's late-trade count is the same, it is the same flow (a symbol removed and added again has a
// new one, filled afresh by its replay), and the flow's buffer start is the same (pruning raises it).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "aggregate/shared_flow.h"
#include "aggregate/signals.h"
#include "hub/hub.h"

namespace tw::hub {

inline constexpr size_t kViewCacheCap = 64;
// Ingest counts a live trade as late only when it is older than this, so a bar that closed less
// than this long ago may still take live trades that leave the late count alone: such a closed
// part is computed every time and not cached.
inline constexpr int64_t kLiveLatenessMs = 10'000;
// A live engine is reused while its closed bars are the current ones and it is at most this old.
inline constexpr int64_t kEngineFreshMs = 60'000;
// Housekeeping drops live engines unused for this long.
inline constexpr int64_t kEngineIdleMs = 300'000;
// A footprint request that waited this long for the symbol's lock is logged.
inline constexpr int64_t kSlowLockMs = 200;

// The closed-bar results of footprint and history-signal requests, at most 64, oldest first.
// Thread-safe.
class ViewCache {
 public:
  struct Hit {
    std::shared_ptr<const nlohmann::json> value;
    int64_t buffer_start = 0;  // of the flow when the value was computed
  };

  // The first entry with this key, computed at this late-trade count from this flow.
  std::optional<Hit> find(std::string_view key, uint64_t stamp, const aggregate::FlowRef& flow) const;
  // Replaces any entry with an equal key, then drops the oldest beyond the cap.
  void store(std::string key, uint64_t stamp, const aggregate::FlowRef& flow, int64_t buffer_start,
             std::shared_ptr<const nlohmann::json> value);
  // Drops the entries whose key begins with the symbol and "|".
  void drop_symbol(std::string_view symbol);
  size_t size() const;

 private:
  struct Entry {
    std::string key;
    uint64_t stamp = 0;
    std::weak_ptr<aggregate::SharedFlow> flow;  // compared by owner, so a freed flow never matches a new one
    int64_t buffer_start = 0;
    std::shared_ptr<const nlohmann::json> value;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

// One request shape of the live signals.
struct LiveEngineKey {
  std::string symbol;
  int64_t tf_ms = 0;
  int64_t group = 0;
  uint64_t cfg_hash = 0;
  uint32_t mask = 0;
  friend bool operator==(const LiveEngineKey&, const LiveEngineKey&) = default;
};

struct LiveEngineKeyHash {
  size_t operator()(const LiveEngineKey& k) const;
};

struct Hub::ViewState {
  ViewCache view_cache;
  std::mutex live_engines_mutex;
  std::unordered_map<LiveEngineKey, aggregate::SigCacheEntry, LiveEngineKeyHash> live_engines;
};

}  // namespace tw::hub
