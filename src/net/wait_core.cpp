#include "net/wait_core.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <functional>

namespace asio = boost::asio;
using boost::system::error_code;

namespace tw::net::detail {

struct WaitCore::Waiter {
  unsigned list = 0;
  void* slot = nullptr;
  bool queued = false;
  WaiterList::iterator pos;
  // Tracked, so that a parked coroutine keeps its io_context from running out of work.
  asio::any_io_executor executor;
  asio::cancellation_slot cancel_slot;
  std::move_only_function<void(error_code)> resume;
};

namespace {

// Resumes the parked coroutine on its own executor; the cancellation handler installed for this wait
// is removed first, on that executor, where the slot may be touched.
template <class WaiterPtr>
void post_resume(WaiterPtr waiter, error_code ec) {
  auto executor = waiter->executor;
  asio::post(executor, [waiter = std::move(waiter), ec]() mutable {
    waiter->cancel_slot.clear();
    auto resume = std::move(waiter->resume);
    waiter.reset();
    resume(ec);
  });
}

}  // namespace

WaitCore::WaitCore(unsigned lists) : lists_(lists == 0 ? 1 : lists) {}

WaitCore::~WaitCore() = default;

void* WaitCore::front_slot(unsigned list) const { return lists_[list].front()->slot; }

bool WaitCore::wake_front(unsigned list) {
  auto& waiters = lists_[list];
  if (waiters.empty()) return false;
  auto waiter = std::move(waiters.front());
  waiters.pop_front();
  waiter->queued = false;
  post_resume(std::move(waiter), error_code{});
  return true;
}

void WaitCore::cancel_waiter(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (!waiter->queued) return;  // a waker got there first: the hand-off stands
  lists_[waiter->list].erase(waiter->pos);
  waiter->queued = false;
  post_resume(waiter, asio::error::operation_aborted);
}

void throw_aborted() { throw boost::system::system_error(asio::error::operation_aborted); }

asio::awaitable<bool> WaitCore::wait(unsigned list, TryFn try_now, void* slot) {
  std::weak_ptr<WaitCore> self = weak_from_this();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      [&](auto handler) {
        std::unique_lock lock(mutex_);
        if (try_now()) {
          lock.unlock();
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(error_code{}); });
          return;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->list = list;
        waiter->slot = slot;
        waiter->executor =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        waiter->cancel_slot = asio::get_associated_cancellation_slot(handler);
        waiter->resume = [handler = std::move(handler)](error_code ec) mutable { std::move(handler)(ec); };
        // Installed before the waiter becomes visible to wakers, so no resumption can race with it.
        if (waiter->cancel_slot.is_connected()) {
          waiter->cancel_slot.assign(
              [self, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type type) {
                if (type == asio::cancellation_type::none) return;
                auto core = self.lock();
                auto parked = weak.lock();
                if (core && parked) core->cancel_waiter(parked);
              });
        }
        auto& waiters = lists_[list];
        waiter->pos = waiters.insert(waiters.end(), waiter);
        waiter->queued = true;
      },
      asio::use_awaitable);
  // A cancellation that arrived after the hand-off but before this resumption is noted here only.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none;
}

}  // namespace tw::net::detail
