/*
 * Classifies each diff event as skip or apply, or fails. Events are checked against the snapshot
 * id until the first one is applied, then against the last applied final id.
 */
#include "book/depth_sync.h"

#include "base/num.h"

#include <string>

namespace tw::book {

Result<DepthStep> DepthSync::on_event(int64_t first_id, int64_t final_id, int64_t prev_final_id) {
  if (final_id < snapshot_id_) return DepthStep::skip;
  if (first_) {
    // sat_add keeps a maximal snapshot id from overflowing.
    if (first_id > base::sat_add(snapshot_id_, 1)) return fail(std::string(kSnapshotTooOld));
    first_ = false;
  } else if (prev_final_id != last_final_id_) {
    return fail(std::string(kSequenceGap));
  }
  last_final_id_ = final_id;
  return DepthStep::apply;
}

}  // namespace tw::book
