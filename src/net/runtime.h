// The asynchronous run time: one io_context driven by a pool of worker threads, a separate pool for
// blocking work (database, file system, anything that may sleep), and coroutine tasks that can be
// aborted.
//
//   net::Runtime rt;                                  // workers = hardware threads (at least 2)
//   net::TaskHandle task = rt.spawn(poll_loop(...));  // runs detached; task.abort() stops it
//   int rows = co_await rt.blocking([&] { return db.count(); });
//   auto value = rt.block_on(load_config());          // start-up and tests only, never on a worker
//
// Each task runs on a strand of its own: its steps never overlap, different tasks run in parallel.
// Aborting emits terminal cancellation on the task's cancellation slot. The operation the task is
// suspended in ends with operation_aborted (thrown, like every asio operation awaited with
// use_awaitable), and any later co_await of the task throws the same, so the task unwinds at its next
// suspension point; code after that point does not run. A task that is aborted before it started
// never runs. Dropping a TaskHandle does not abort the task (detached semantics); ScopedTask is the
// handle that aborts on destruction.
//
// Destroying the Runtime aborts every task still running, lets them unwind (a few seconds at most),
// then stops the threads.
#pragma once

#include "base/error.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tw::net {

template <class T = void>
using Task = boost::asio::awaitable<T>;

namespace detail {
struct TaskState;
}

// Shared handle of one spawned task; copies refer to the same task. Thread-safe.
class TaskHandle {
 public:
  TaskHandle() = default;  // refers to no task: done() is true, abort() does nothing

  // Asks the task to stop at its next suspension point. No effect once it has finished.
  void abort() const;
  bool done() const;
  // Waits until the task has ended: success, or "task aborted", or "task failed: " + the exception's
  // text for a task that ended with an exception it did not catch.
  Task<Result<void>> join() const;
  // The outcome once done(), else nullopt.
  std::optional<Result<void>> outcome() const;

  bool valid() const { return state_ != nullptr; }

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// A task handle that aborts its task when destroyed or reassigned. Move-only.
class ScopedTask {
 public:
  ScopedTask() = default;
  ScopedTask(TaskHandle handle) : handle_(std::move(handle)) {}  // NOLINT: implicit on purpose
  ScopedTask(ScopedTask&&) noexcept = default;
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::exchange(other.handle_, TaskHandle{});
    }
    return *this;
  }
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;
  ~ScopedTask() { handle_.abort(); }

  const TaskHandle& handle() const { return handle_; }
  // Lets the task run on without this guard.
  TaskHandle release() { return std::exchange(handle_, TaskHandle{}); }

 private:
  TaskHandle handle_;
};

struct RuntimeConfig {
  int workers = 0;           // I/O worker threads; 0 = hardware threads; never fewer than 2
  int blocking_threads = 0;  // blocking-pool threads; 0 = max(4, hardware threads)
  // How long destruction waits for aborted tasks to unwind before it stops the threads regardless.
  std::chrono::milliseconds shutdown_grace{5000};
};

class Runtime {
 public:
  explicit Runtime(RuntimeConfig config = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The io_context's executor (not a strand).
  boost::asio::any_io_executor executor() const;
  int workers() const;
  int blocking_threads() const;
  // Tasks spawned and not yet ended.
  size_t tasks_running() const;

  // Starts `task` on a strand of its own. Thread-safe; callable from tasks.
  TaskHandle spawn(Task<void> task);

  // Runs `fn` on the blocking pool and resumes the awaiting task on its own executor with fn's value.
  // An exception thrown by fn is rethrown in the awaiting task. The section is not cancellable: an
  // abort that arrives meanwhile takes effect once fn has returned.
  template <class F>
  Task<std::invoke_result_t<F&>> blocking(F fn);

  // Runs `task` on the worker pool and blocks the calling thread until it finishes; returns its value
  // or rethrows its exception. Must not be called on a worker thread (it would deadlock the pool):
  // doing so throws std::logic_error.
  template <class T>
  T block_on(Task<T> task);

  // True on the Runtime's I/O worker threads (of any Runtime).
  static bool in_worker_thread();
  // True on the blocking-pool threads (of any Runtime).
  static bool in_blocking_thread();

 private:
  Task<void> run_blocking(std::move_only_function<void()> fn);
  void block_on_void(Task<void> task);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class F>
Task<std::invoke_result_t<F&>> Runtime::blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await run_blocking([&fn] { fn(); });
  } else {
    std::optional<R> out;
    co_await run_blocking([&fn, &out] { out.emplace(fn()); });
    co_return std::move(*out);
  }
}

template <class T>
T Runtime::block_on(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    block_on_void(std::move(task));
  } else {
    std::optional<T> out;
    block_on_void([](Task<T> inner, std::optional<T>& slot) -> Task<void> {
      slot.emplace(co_await std::move(inner));
    }(std::move(task), out));
    return std::move(*out);
  }
}

}  // namespace tw::net
