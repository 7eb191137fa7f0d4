// Giving the allocator's free pages back to the system after a burst of work. The C library keeps
// the pages its heaps grew to during a burst, free or not, so without this the resident size stays
// near the burst's peak long after the work is gone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::base {

inline constexpr size_t kLargeBlockBytes = 256 * 1024;

// Returns the free pages of every heap to the system; true when any went back. It walks the heaps
// (a few milliseconds on a large one) under their locks: run it on the blocking pool, not on an I/O
// thread.
bool return_free_memory();

// Makes every block of `bytes` or more a mapping of its own, given back to the system when freed,
// for the rest of the process. The C library otherwise raises that limit to the size of each large
// block freed (up to 32 MiB), after which a burst's large buffers (queues' room, duplicate filters
// growing, refetched pages) are carved out of the heaps, and once freed they leave holes that small
// long-lived allocations settle into, so the heaps can no longer shrink. Call it once at start-up,
// before the threads; true when the limit was set.
bool keep_large_blocks_apart(size_t bytes = kLargeBlockBytes);

// Tells when a burst of work has ended. Fed the work done in each stretch of equal length (trades
// taken in ten seconds), it answers true once a stretch does at most a quarter of the busiest one
// since it last answered true, provided that busiest one did at least `floor`: a steady load and an
// idle process never ask for anything.
class BurstEnd {
 public:
  explicit BurstEnd(uint64_t floor) : floor_(floor) {}

  bool ended_after(uint64_t work);

 private:
  uint64_t floor_;
  uint64_t busiest_ = 0;
};

}  // namespace tw::base
