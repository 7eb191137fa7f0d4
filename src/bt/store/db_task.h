// Running a step of database work from a coroutine: on the blocking pool (or inline without a run
// time, as in some tests), under the trainer database's mutex, never across a request.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "bt/store/conn.h"
#include "net/runtime.h"

namespace tw::bt {

// The result is built here and the pool runs a step that returns nothing. GCC 12's optimiser takes
// the destruction of fn's moved-from result for a delete of memory never allocated
// (-Wfree-nonheap-object, Release builds only; the result frees only what it owns, which the
// sanitized build checks), so the one line that builds it has that warning off.
template <class F>
auto with_db(db::Handle shared, net::Runtime* runtime, F fn) -> net::Task<decltype(fn(std::declval<db::Conn&>()))> {
  using R = decltype(fn(std::declval<db::Conn&>()));
  if constexpr (std::is_void_v<R>) {
    auto run = [&shared, &fn]() {
      std::lock_guard lock(shared->mutex);
      fn(shared->conn);
    };
    if (!runtime) co_return run();
    co_await runtime->blocking(run);
  } else {
    std::optional<R> out;
    auto run = [&shared, &fn, &out]() {
      std::lock_guard lock(shared->mutex);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
      out.emplace(fn(shared->conn));
#pragma GCC diagnostic pop
    };
    if (!runtime) {
      run();
    } else {
      co_await runtime->blocking(run);
    }
    co_return std::move(*out);
  }
}

}  // namespace tw::bt
