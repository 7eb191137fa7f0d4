// Names the calling thread after its job, so a profile or the per-thread CPU figures of the load
// benchmark (read from /proc) say which part of the application a thread's time went to.
#pragma once

#include <string_view>

namespace tw::base {

// The kernel keeps at most 15 characters; a longer name is cut there. Best effort: a failure leaves
// the thread with the name it had.
void name_this_thread(std::string_view name);

}  // namespace tw::base
