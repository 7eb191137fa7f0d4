// The task that keeps one polled symbol's book current: a diff-depth connection joined to a REST
// snapshot, trimmed and sampled every second, reconnecting after failures, and stopping (with the
// book emptied) once no poll came for a minute.
#pragma once

#include "base/error.h"
#include "book/book_deps.h"
#include "book/book_state.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace tw::book {

// Error texts of a connection that ended.
inline constexpr std::string_view kConnectTimeout = "connect timeout";
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kTickChanged = "tick size changed";

// Runs until the book has gone unpolled for config.stop_after_ms, then clears `synced`, `running`,
// both sides and the samples. Failed connections are logged and retried after 1, 2, 4, ... s (capped).
// The caller has set `running` and owns nothing of the book afterwards.
boost::asio::awaitable<void> run_book(std::string symbol, BookDeps deps, std::shared_ptr<BookState> state);

// One connection: success when it ended because the book is no longer polled, else why it ended.
boost::asio::awaitable<Result<void>> book_session(const std::string& symbol, const BookDeps& deps, BookState& state);

}  // namespace tw::book
