/*
 * Runs a batch of fetches concurrently on the caller's executor. answer_all spawns one answer
 * coroutine per address as a deferred operation, awaits them together as a single parallel group
 * and returns the results in address order. fetch_all calls answer_all and keeps only the values,
 * dropping the error texts. The Context is copied into every fetch, so all of them share its
 * priority and wait note.
 */
#include "control/fetch_all.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace tw::control::fetch {

boost::asio::awaitable<std::vector<Result<nlohmann::json>>> answer_all(std::shared_ptr<Fetch> fetch,
                                                                      std::vector<std::string> urls, Context ctx) {
  auto ex = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(ex, fetch->answer(std::string(), ctx), boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(urls.size());
  for (auto& url : urls) ops.push_back(boost::asio::co_spawn(ex, fetch->answer(std::move(url), ctx), boost::asio::deferred));
  // wait_for_all lets every fetch run to its end even when another fails. answers is indexed by
  // the order the operations were added, not by completion order, so it lines up with urls.
  auto [order, errors, answers] = co_await boost::asio::experimental::make_parallel_group(std::move(ops))
                                      .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  // A fetch never throws but for an abort (of this task, handed to every fetch of the group).
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  co_return std::move(answers);
}

boost::asio::awaitable<std::vector<std::optional<nlohmann::json>>> fetch_all(std::shared_ptr<Fetch> fetch,
                                                                            std::vector<std::string> urls, Context ctx) {
  auto answers = co_await answer_all(std::move(fetch), std::move(urls), std::move(ctx));
  // A failed answer stays absent at its own index, so out[i] always belongs to urls[i].
  std::vector<std::optional<nlohmann::json>> out(answers.size());
  for (size_t i = 0; i < answers.size(); ++i)
    if (answers[i]) out[i] = std::move(*answers[i]);
  co_return out;
}

}  // namespace tw::control::fetch
