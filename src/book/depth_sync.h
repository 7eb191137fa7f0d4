// The rules that join a REST depth snapshot to the diff-depth stream that was opened before it: events
// the snapshot already contains are skipped, the first applied event must reach back to the snapshot,
// and every later event must continue the previous one ("pu" = the previous event's "u").
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string_view>

namespace tw::book {

inline constexpr std::string_view kSequenceGap = "sequence gap";
inline constexpr std::string_view kSnapshotTooOld = "snapshot older than first event";

enum class DepthStep { skip, apply };

class DepthSync {
 public:
  explicit DepthSync(int64_t last_update_id) : snapshot_id_(last_update_id) {}

  // One diff event's first id U, final id u and previous final id pu. An error means the local book
  // can no longer follow the stream and must be rebuilt from a new snapshot.
  Result<DepthStep> on_event(int64_t first_id, int64_t final_id, int64_t prev_final_id);

 private:
  int64_t snapshot_id_;
  int64_t last_final_id_ = 0;
  bool first_ = true;
};

}  // namespace tw::book
