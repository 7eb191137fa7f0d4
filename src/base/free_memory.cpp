#include "base/free_memory.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tw::base {

bool return_free_memory() {
#if defined(__GLIBC__)
  return malloc_trim(0) != 0;
#else
  return false;
#endif
}

bool keep_large_blocks_apart(size_t bytes) {
#if defined(__GLIBC__)
  // Setting the limit by hand also stops the library adjusting it (and its trim threshold) itself.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<size_t>(bytes, 32u << 20))) == 1;
#else
  (void)bytes;
  return false;
#endif
}

bool BurstEnd::ended_after(uint64_t work) {
  busiest_ = std::max(busiest_, work);
  if (busiest_ < floor_ || work > busiest_ / 4) return false;
  busiest_ = 0;
  return true;
}

}  // namespace tw::base
