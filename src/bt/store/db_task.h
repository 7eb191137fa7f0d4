// Running a step of database work from a coroutine: on the blocking pool (or inline without a run
// time, as in some tests), under the trainer database's mutex, never across a request.
#pragma once

#include <mutex>
#include <utility>

#include "bt/store/conn.h"
#include "net/runtime.h"

namespace tw::bt {

template <class F>
auto with_db(db::Handle shared, net::Runtime* runtime, F fn) -> net::Task<decltype(fn(std::declval<db::Conn&>()))> {
  auto run = [&shared, &fn]() {
    std::lock_guard lock(shared->mutex);
    return fn(shared->conn);
  };
  if (!runtime) co_return run();
  auto out = co_await runtime->blocking(run);
  co_return out;
}

}  // namespace tw::bt
