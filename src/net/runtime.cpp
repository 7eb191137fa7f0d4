/*
 * Runs coroutine tasks on one io_context driven by worker threads, with a separate asio
 * thread_pool for blocking sections and a registry of spawned tasks keyed by id. Spawning creates
 * a TaskState with its own strand, registers it, and co_spawns a guarded wrapper of the body on
 * that strand. The completion handler stores the outcome, wakes joiners through WaitCore, and
 * removes the registry entry. abort() sets a flag and posts a terminal cancellation to the same
 * strand, so the cancellation and the completion never run at the same time. Destruction aborts
 * the registered tasks, waits up to the grace period, then joins the blocking pool before stopping
 * the workers.
 */
#include "net/runtime.h"
#include "net/current_runtime.h"

#include "base/log.h"
#include "base/thread_name.h"
#include "net/wait_core.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;

namespace tw::net {

namespace {
// Only threads started here set these, so every other thread reads false or null; in_worker_thread
// and current_runtime rely on that.
thread_local bool t_worker_thread = false;
thread_local bool t_blocking_thread = false;
thread_local Runtime* t_runtime = nullptr;
constexpr std::string_view kTarget = "tarnwick::net";

// hardware_concurrency returns 0 when the count is unknown; 2 is used then.
int hardware_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : static_cast<int>(n);
}

// A null pointer means success. operation_aborted maps to exactly "task aborted", the string the
// completion handler compares against. Any other exception becomes, for example,
// runtime_error("boom") → "task failed: boom".
Result<void> outcome_of(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return fail("task aborted");
    return fail(std::string("task failed: ") + e.what());
  } catch (const std::exception& e) {
    return fail(std::string("task failed: ") + e.what());
  } catch (...) {
    return fail("task failed: unknown exception");
  }
}
}  // namespace

namespace detail {

// Shared by TaskHandle copies, the completion handler and posted abort lambdas; the registry keeps
// only a weak_ptr.
struct TaskState : WaitCore {
  explicit TaskState(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}

  asio::strand<asio::io_context::executor_type> strand;
  // Emitted on the strand only, and only while the task runs.
  asio::cancellation_signal signal;
  // Set by abort() or by spawn during shutdown; guarded reads it once, at the task's first step.
  std::atomic<bool> abort_requested{false};
  // Written under mutex() together with outcome, but read without the lock by abort() and done().
  std::atomic<bool> finished{false};
  std::optional<Result<void>> outcome;  // under mutex()
  // Key into Impl::tasks, assigned under tasks_mutex.
  uint64_t id = 0;
};

}  // namespace detail

struct Runtime::Impl {
  asio::io_context io;
  // Keeps io.run() from returning while no handlers are queued; it is released only in the
  // destructor.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;
  std::unique_ptr<asio::thread_pool> blocking_pool;
  int blocking_count = 0;
  std::chrono::milliseconds grace{5000};

  mutable std::mutex tasks_mutex;
  std::condition_variable tasks_changed;
  // Weak, so the registry never extends a task's lifetime; each entry is erased by forget when its
  // task completes.
  std::unordered_map<uint64_t, std::weak_ptr<detail::TaskState>> tasks;
  uint64_t next_id = 1;
  // Set by the destructor; a spawn that runs after it marks its new task aborted.
  bool stopping = false;

  // Notifies only when the map becomes empty, because the destructor's wait_for waits for
  // emptiness alone.
  void forget(uint64_t id) {
    std::lock_guard lock(tasks_mutex);
    tasks.erase(id);
    if (tasks.empty()) tasks_changed.notify_all();
  }

  std::shared_ptr<detail::TaskState> spawn(Task<void> task, std::function<void(std::exception_ptr)> on_done);
};

namespace {
// Coroutine actually run on the strand; its first step happens after dispatch, so an abort posted
// before then is seen here.
Task<void> guarded(std::shared_ptr<detail::TaskState> state, Task<void> body) {
  // An abort that arrived before the first step means the body never runs.
  if (state->abort_requested.load()) throw boost::system::system_error(asio::error::operation_aborted);
  // The frame drops its reference before the body runs; the completion handler holds its own.
  state.reset();
  co_await std::move(body);
}
}  // namespace

std::shared_ptr<detail::TaskState> Runtime::Impl::spawn(Task<void> task,
                                                        std::function<void(std::exception_ptr)> on_done) {
  auto state = std::make_shared<detail::TaskState>(asio::make_strand(io));
  {
    std::lock_guard lock(tasks_mutex);
    state->id = next_id++;
    tasks.emplace(state->id, state);
    // This runs under the same lock the destructor uses to set stopping and collect tasks. A task
    // registered earlier is collected and aborted; one registered later gets the flag here. Either
    // way, no task escapes shutdown.
    if (stopping) state->abort_requested = true;
  }
  // The completion runs on the task's strand, so it is ordered with abort()'s emission.
  auto done = [this, state, on_done = std::move(on_done)](std::exception_ptr error) {
    // Computed once and used both for logging and for the stored outcome.
    Result<void> outcome = outcome_of(error);
    // A block_on caller gets the exception itself; a detached task's failure would otherwise go unseen.
    if (!on_done && !outcome && outcome.error().message != "task aborted") {
      TW_LOG_ERROR(kTarget, "{}", outcome.error().message);
    }
    {
      std::lock_guard lock(state->mutex());
      // outcome and finished change together under mutex(), and wake_all(0) then releases the
      // join() waiters whose predicate checks outcome.
      state->outcome = outcome;
      state->finished = true;
      state->wake_all(0);
    }
    // Removed only after the outcome is stored, so when tasks_running() reaches 0 every outcome is
    // already readable.
    forget(state->id);
    if (on_done) on_done(error);
  };
  // co_spawn connects the slot and takes the task's first step on the calling thread. Started from the
  // task's strand instead, an abort's emission (on the same strand) can only come after that: emitted
  // in between, from another thread, it raced the connection and threw outside every handler.
  asio::dispatch(state->strand, [state, task = std::move(task), done = std::move(done)]() mutable {
    asio::co_spawn(state->strand, guarded(state, std::move(task)),
                   asio::bind_cancellation_slot(state->signal.slot(), std::move(done)));
  });
  return state;
}

// ---- TaskHandle ----

void TaskHandle::abort() const {
  // An empty handle or a finished task ignores the call.
  if (!state_ || state_->finished) return;
  state_->abort_requested = true;
  asio::post(state_->strand, [state = state_] {
    // The completion also runs on this strand, so this check guarantees no emission happens after
    // the task has completed.
    if (!state->finished) state->signal.emit(asio::cancellation_type::terminal);
  });
}

// An empty handle counts as done.
bool TaskHandle::done() const { return !state_ || state_->finished; }

std::optional<Result<void>> TaskHandle::outcome() const {
  // An empty handle reports success, matching done() being true for it.
  if (!state_) return Result<void>{};
  std::lock_guard lock(state_->mutex());
  return state_->outcome;
}

namespace {
Task<Result<void>> join_state(std::shared_ptr<detail::TaskState> state) {
  if (!state) co_return Result<void>{};
  // Suspends at level 0 until the completion handler's wake_all(0); outcome is set once and never
  // cleared, so the dereference below is valid.
  co_await state->wait(0, [&] { return state->outcome.has_value(); });
  std::lock_guard lock(state->mutex());
  co_return *state->outcome;
}
}  // namespace

Task<Result<void>> TaskHandle::join() const { return join_state(state_); }

// ---- Runtime ----

Runtime::Runtime(RuntimeConfig config) : impl_(std::make_unique<Impl>()) {
  // With workers = 1 this yields 1, then max gives 2. With blocking_threads = 0 on 8 hardware
  // threads the pool gets max(4, 8) = 8, and on 2 it gets 4.
  int workers = config.workers > 0 ? config.workers : hardware_threads();
  workers = std::max(workers, 2);
  impl_->blocking_count = config.blocking_threads > 0 ? config.blocking_threads : std::max(4, hardware_threads());
  impl_->blocking_pool = std::make_unique<asio::thread_pool>(static_cast<size_t>(impl_->blocking_count));
  impl_->grace = config.shutdown_grace;
  impl_->workers.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    // Each worker marks itself as a worker of this Runtime before entering io.run().
    impl_->workers.emplace_back([io = &impl_->io, self = this] {
      base::name_this_thread("tw-io");
      t_worker_thread = true;
      t_runtime = self;
      io->run();
    });
  }
}

Runtime::~Runtime() {
  std::vector<std::shared_ptr<detail::TaskState>> running;
  {
    std::lock_guard lock(impl_->tasks_mutex);
    // Strong references are taken under the lock; entries whose state has already expired are
    // skipped.
    impl_->stopping = true;
    for (auto& [id, weak] : impl_->tasks) {
      if (auto state = weak.lock()) running.push_back(std::move(state));
    }
  }
  // Aborts happen outside tasks_mutex, because completions call forget, which locks it.
  for (auto& state : running) TaskHandle(state).abort();
  running.clear();
  {
    std::unique_lock lock(impl_->tasks_mutex);
    // On timeout the predicate is still false, and shutdown goes on with those tasks registered.
    if (!impl_->tasks_changed.wait_for(lock, impl_->grace, [&] { return impl_->tasks.empty(); })) {
      TW_LOG_WARN(kTarget, "run time stopping with {} tasks still running", impl_->tasks.size());
    }
  }
  // Blocking sections finish first: their completions go back to the io_context.
  impl_->blocking_pool->join();
  impl_->work.reset();
  // The guard is reset first, then stop() makes run() return even if handlers are still queued, so
  // the worker joins cannot hang.
  impl_->io.stop();
  for (auto& worker : impl_->workers) worker.join();
}

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }

// Reports the count after the minimum of 2 was applied.
int Runtime::workers() const { return static_cast<int>(impl_->workers.size()); }

int Runtime::blocking_threads() const { return impl_->blocking_count; }

size_t Runtime::tasks_running() const {
  std::lock_guard lock(impl_->tasks_mutex);
  return impl_->tasks.size();
}

// No on_done, so an uncaught non-abort failure of a detached task is logged.
TaskHandle Runtime::spawn(Task<void> task) { return TaskHandle(impl_->spawn(std::move(task), nullptr)); }

bool Runtime::in_worker_thread() { return t_worker_thread; }

// Null on blocking-pool threads and on threads not started by a Runtime.
Runtime* current_runtime() { return t_runtime; }

bool Runtime::in_blocking_thread() { return t_blocking_thread; }

// fn and error are captured by reference; they stay valid because this coroutine stays suspended
// until the handler is posted back.
Task<void> Runtime::run_blocking(std::move_only_function<void()> fn) {
  std::exception_ptr error;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        // Work is tracked on the awaiting task's executor, so it resumes there rather than on the
        // pool thread.
        auto executor =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(*impl_->blocking_pool,
                   [&fn, &error, executor, handler = std::move(handler)]() mutable {
                     // Each pool thread names itself once, on its first blocking section.
                     if (!t_blocking_thread) base::name_this_thread("tw-blocking");
                     t_blocking_thread = true;
                     try {
                       fn();
                     } catch (...) {
                       error = std::current_exception();
                     }
                     // Posting the handler back resumes the task on its own executor after fn has
                     // finished, whether fn returned or threw.
                     asio::post(executor, std::move(handler));
                   });
      },
      asio::use_awaitable);
  // The exception fn threw is rethrown in the awaiting coroutine.
  if (error) std::rethrow_exception(error);
}

void Runtime::block_on_void(Task<void> task) {
  // Waiting here on a worker could occupy the thread the task needs, so the call is refused.
  if (in_worker_thread()) throw std::logic_error("Runtime::block_on called on an I/O worker thread");
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  // on_done captures these locals by reference; that is valid because this function does not
  // return until done is set.
  impl_->spawn(std::move(task), [&](std::exception_ptr e) {
    std::lock_guard lock(mutex);
    error = e;
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

}  // namespace tw::net
