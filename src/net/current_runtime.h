// The Runtime whose I/O worker is the calling thread, so that a task can start a helper task beside
// itself without being handed the Runtime; null on every other thread (the blocking pool included).
#pragma once

namespace tw::net {

class Runtime;

Runtime* current_runtime();

}  // namespace tw::net
