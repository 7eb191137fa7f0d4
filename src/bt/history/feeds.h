// The trainer's offline switch. While it is on, the trainer's history clients send nothing: each
// request fails at once with a text beginning "offline mode: not fetching ", which trainer code
// that can work from its database treats as "no new data". Read without a lock at the start of
// every request; a request already under way finishes normally.
#pragma once

#include <atomic>

namespace tw::bt::feeds {

inline std::atomic<bool> OFFLINE{false};

}  // namespace tw::bt::feeds
