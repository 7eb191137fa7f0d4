// How a command is declared. Every command of the application is declared once, in the table of
// commands.cpp, with its name, its arguments (key and type, read in order), where it runs, whether
// remote clients may call it, and a handler that takes the process-wide state and the read
// arguments:
//
//   command("log_js", Runs::worker, Remote::yes, args<std::string, std::string>("level", "msg"),
//           [](State&, std::string level, std::string msg) -> Reply { return page::log_js(level, msg); }),
//
// A handler returns Reply (a JSON value or an error text) or net::Task<Reply> when it waits on the
// network or on locks. A handler that must know who calls (the window or a remote client) takes
// the base::ArgStyle of the call after the state: (State&, base::ArgStyle, A...). Arguments that cannot be read reject the call with the "invalid args ..."
// text before the handler runs (base/args.h has the types and texts).
//
// Where a command runs:
//   main_thread  on the shell's main thread, one at a time, to its end (a synchronous handler)
//   worker       as a task on the run time's workers (must not block)
//   blocking     as a task whose synchronous handler runs on the run time's blocking pool
//                (files, databases)
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "app/state.h"
#include "base/args.h"
#include "base/error.h"
#include "json/json.h"  // handlers return JSON values by value
#include "net/runtime.h"

namespace tw::app {

enum class Runs { main_thread, worker, blocking };
enum class Remote { no, yes };

using Reply = tw::Result<nlohmann::json>;
using SyncBody = std::function<Reply(State&, const nlohmann::json& args, base::ArgStyle style)>;
using AsyncBody =
    std::function<net::Task<Reply>(State&, std::shared_ptr<const nlohmann::json> args, base::ArgStyle style)>;

struct Command {
  std::string_view name;
  Runs runs;
  Remote remote;
  std::variant<SyncBody, AsyncBody> body;
};

// The argument list of a command: types A... under the given keys, in reading order.
template <class... A>
struct ArgList {
  std::array<std::string_view, sizeof...(A)> keys;
};

template <class... A, class... K>
  requires(sizeof...(A) == sizeof...(K))
ArgList<A...> args(K... keys) {
  return {{std::string_view(keys)...}};
}

inline constexpr ArgList<> no_args{};

template <class T>
inline constexpr bool is_task = false;
template <class T>
inline constexpr bool is_task<net::Task<T>> = true;

namespace detail {

template <class F, class... A>
inline constexpr bool takes_style = std::is_invocable_v<F&, State&, base::ArgStyle, A...>;

template <class F, class... A>
using handler_out = typename std::conditional_t<takes_style<F, A...>, std::invoke_result<F&, State&, base::ArgStyle, A...>,
                                                std::invoke_result<F&, State&, A...>>::type;

template <class F, class... A>
decltype(auto) call_handler(F&& handler, State& state, base::ArgStyle style, A&... a) {
  if constexpr (takes_style<std::remove_reference_t<F>, A...>) return handler(state, style, std::move(a)...);
  else return handler(state, std::move(a)...);
}

// A coroutine of its own that owns copies of everything it uses, so it never depends on the
// lifetime of the closure that started it.
template <class... A, class F>
net::Task<Reply> run_async(F handler, std::string_view name, ArgList<A...> list, State& state,
                           std::shared_ptr<const nlohmann::json> call_args, base::ArgStyle style) {
  auto read = base::read_args<A...>(base::Args(*call_args, name, style), list.keys);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return co_await std::apply([&](auto&... a) { return call_handler(handler, state, style, a...); }, *read);
}

}  // namespace detail

template <class... A, class F>
Command command(std::string_view name, Runs runs, Remote remote, ArgList<A...> list, F handler) {
  using Out = detail::handler_out<F, A...>;
  if constexpr (is_task<Out>) {
    static_assert(std::is_same_v<Out, net::Task<Reply>>, "an asynchronous handler returns net::Task<Reply>");
    AsyncBody body = [name, list, handler](State& state, std::shared_ptr<const nlohmann::json> call_args,
                                           base::ArgStyle style) {
      return detail::run_async(handler, name, list, state, std::move(call_args), style);
    };
    return Command{name, runs, remote, std::move(body)};
  } else {
    static_assert(std::is_same_v<Out, Reply>, "a handler returns Reply");
    SyncBody body = [name, list, handler](State& state, const nlohmann::json& call_args,
                                          base::ArgStyle style) -> Reply {
      auto read = base::read_args<A...>(base::Args(call_args, name, style), list.keys);
      if (!read) return std::unexpected(std::move(read.error()));
      return std::apply([&](auto&... a) { return detail::call_handler(handler, state, style, a...); }, *read);
    };
    return Command{name, runs, remote, std::move(body)};
  }
}

}  // namespace tw::app
