// The overview feed commands: the board and rules of the live market feed, the feed history, the news
// settings, and opening a web link in the user's browser.
#include <filesystem>

#include "app/command_groups.h"
#include "app/feed_host.h"
#include "feeds/feeds.h"
#include "feeds/flush/tasks.h"
#include "feeds/news/news.h"
#include "feeds/onchain/cell.h"
#include "feeds/unlock_docs/cell.h"
#include "feeds/unlocks/cell.h"
#include "feeds/unlocks/manual.h"
#include "json/json.h"
#include "shell/shell.h"

namespace tw::app {

namespace {

// Every feed command starts here. With no hub, it refuses with a fixed message. Otherwise it wraps
// the hub in a new host object on each call, and that host shares ownership of the hub.
Result<std::shared_ptr<feeds::Host>> host_of(State& s) {
  if (!s.hub) return fail("the market hub is not running");
  return feed_host(s.hub);
}

// The read at the end is the same call for every kind; only the cell started before it depends on
// the kind. An empty symbol counts as no symbol for news and flush, so "" starts those cells just
// as an absent symbol does. For onchain, the symbol plays no part in the start.
Reply feeds_history(State& s, std::string kind, std::optional<int64_t> since, std::optional<int64_t> limit,
                    std::optional<std::string> symbol, std::optional<bool> hide_contracts) {
  auto host = host_of(s);
  if (!host) return std::unexpected(host.error());
  // The history of the news starts the news feed (the market feed first); a symbol's history starts nothing.
  if (kind == "news" && (!symbol || symbol->empty())) feeds::news::process_news_cell().get(feeds::process_cells(), *host);
  // The history of the flush detector starts it (the market feed first); a symbol's history starts nothing.
  if (kind == "flush" && (!symbol || symbol->empty())) feeds::flush::process_flush_cell().get(feeds::process_cells(), *host);
  // The on-chain alerts start the watcher (the market feed first), with a symbol or without.
  if (kind == "onchain") feeds::onchain_cell::O().get(feeds::process_cells(), *host);
  // symbol is moved only here, after the checks above have read it; moving it earlier would leave
  // them testing an emptied string.
  return feeds::feeds_history(feeds::process_cells(), *host, kind, since, limit, std::move(symbol), hide_contracts);
}

}  // namespace

// Turns a folder into what a remote client is shown: the path relative to the data folder when it
// lies inside it, else only its last component. For example, with data_dir "/d", folder
// "/d/docs/x/" gives "docs/x", folder "/e/y" gives "y", "/d" itself gives ".", and an empty folder
// comes back empty.
std::string phone_folder(const std::filesystem::path& data_dir, const std::string& folder) {
  if (folder.empty()) return folder;
  auto tidy = [](const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    // Drops the empty last component a trailing separator leaves, so "/d/x/" becomes "/d/x". The
    // root "/" keeps its form because it has no relative path.
    if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
    return n;
  };
  const std::filesystem::path own = tidy(folder);
  const std::filesystem::path inside = own.lexically_relative(tidy(data_dir));
  // lexically_relative answers empty when the two paths cannot be related, for example one
  // absolute and one relative. A leading ".." means the folder lies outside the data folder. Both
  // cases fall back to the last component.
  if (inside.empty() || *inside.begin() == "..") return own.filename().string();
  return inside.string();
}

// Only a successful JSON-object reply to a remote caller is rewritten, and only its string
// "folder" field. Errors, replies to the window and all other fields pass through unchanged.
Reply for_caller(const State& s, base::ArgStyle style, Reply reply) {
  if (style != base::ArgStyle::remote || !reply || !reply->is_object()) return reply;
  auto it = reply->find("folder");
  if (it != reply->end() && it->is_string()) *it = phone_folder(s.data_dir, it->get<std::string>());
  return reply;
}

// open_url alone is marked Remote::no in this list. Every other command checks for the hub before
// touching any feed.
std::vector<Command> feed_commands() {
  return {
      command("feeds_board", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return feeds::board(feeds::process_cells(), *host);
      }),
      command("feeds_history", Runs::blocking, Remote::yes,
              args<std::string, std::optional<int64_t>, std::optional<int64_t>, std::optional<std::string>,
                   std::optional<bool>>("kind", "since", "limit", "symbol", "hideContracts"),
              feeds_history),
      command("feeds_rules_get", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return feeds::rules_get(feeds::process_cells(), *host);
      }),
      command("feeds_rules_set", Runs::blocking, Remote::yes, args<nlohmann::json>("rules"),
              [](State& s, nlohmann::json rules) -> Reply {
                auto host = host_of(s);
                if (!host) return std::unexpected(host.error());
                // No checking is done here; the rules JSON goes to feeds::rules_set as received.
                return feeds::rules_set(feeds::process_cells(), *host, rules);
              }),
      command("feeds_news_get", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        // Unlike the rules, the news settings are also given the news cell itself, the same one
        // feeds_history starts for kind "news".
        return feeds::news::news_cfg_get(feeds::process_cells(), feeds::news::process_news_cell(), *host);
      }),
      command("feeds_news_set", Runs::blocking, Remote::yes, args<nlohmann::json>("cfg"),
              [](State& s, nlohmann::json cfg) -> Reply {
                auto host = host_of(s);
                if (!host) return std::unexpected(host.error());
                return feeds::news::news_cfg_set(feeds::process_cells(), feeds::news::process_news_cell(), *host, cfg);
              }),
      command("feeds_onchain_get", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return feeds::onchain_cfg_get(feeds::process_cells(), feeds::onchain_cell::O(), *host);
      }),
      command("feeds_onchain_set", Runs::blocking, Remote::yes, args<nlohmann::json>("cfg"),
              [](State& s, nlohmann::json cfg) -> Reply {
                auto host = host_of(s);
                if (!host) return std::unexpected(host.error());
                return feeds::onchain_cfg_set(feeds::process_cells(), feeds::onchain_cell::O(), *host, cfg);
              }),
      // The flush detector: its state, rule and stored events of the last seven days.
      command("feeds_flush", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return feeds::flush::flush_get(feeds::process_cells(), feeds::flush::process_flush_cell(), *host);
      }),
      command("open_url", Runs::blocking, Remote::no, args<std::string>("url"), [](State& s, std::string url) -> Reply {
        // The URL goes to feeds::open_url with a callback that passes a link to the shell's
        // open_link. An error is passed on as the reply, and success answers null.
        auto opened = feeds::open_url(url, [&](std::string_view u) { return s.shell.open_link(u); });
        if (!opened) return std::unexpected(opened.error());
        return nullptr;
      }),
  };
}

// The token-unlock calendar.
std::vector<Command> unlock_commands() {
  // Every command here passes feeds::unlocks_cell::U() with the process-wide cells. The four
  // document commands also pass feeds::docs_cell::D(), and their replies go through for_caller.
  return {
      command("feeds_unlocks", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return feeds::unlocks::unlocks_get(feeds::process_cells(), feeds::unlocks_cell::U(), *host);
      }),
      command("feeds_unlock_coins", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return feeds::unlocks::unlock_coins(feeds::process_cells(), feeds::unlocks_cell::U(), *host);
      }),
      command("feeds_unlocks_manual_get", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return feeds::unlocks::unlocks_manual_get(feeds::process_cells(), feeds::unlocks_cell::U(), *host);
      }),
      command("feeds_unlocks_manual_set", Runs::blocking, Remote::yes, args<nlohmann::json>("list"),
              [](State& s, nlohmann::json list) -> Reply {
                auto host = host_of(s);
                if (!host) return std::unexpected(host.error());
                return feeds::unlocks::unlocks_manual_set(feeds::process_cells(), feeds::unlocks_cell::U(), *host, list);
              }),
      // The unlock-document reader.
      command("feeds_unlock_docs_get", Runs::blocking, Remote::yes, no_args, [](State& s, base::ArgStyle style) -> Reply {
        // The handler also takes the caller's ArgStyle, which is not among the named arguments, so
        // that for_caller can tell a phone's call from the window's.
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return for_caller(s, style, feeds::unlock_docs::unlock_docs_get(feeds::process_cells(), feeds::unlocks_cell::U(),
                                                                        feeds::docs_cell::D(), *host));
      }),
      command("feeds_unlock_docs_run", Runs::blocking, Remote::yes, args<std::string>("step"),
              [](State& s, base::ArgStyle style, std::string step) -> Reply {
                auto host = host_of(s);
                if (!host) return std::unexpected(host.error());
                return for_caller(s, style, feeds::unlock_docs::unlock_docs_run(feeds::process_cells(), feeds::unlocks_cell::U(),
                                                                                feeds::docs_cell::D(), *host, step));
              }),
      command("feeds_unlock_docs_stop", Runs::blocking, Remote::yes, no_args, [](State& s, base::ArgStyle style) -> Reply {
        auto host = host_of(s);
        if (!host) return std::unexpected(host.error());
        return for_caller(s, style, feeds::unlock_docs::unlock_docs_stop(feeds::process_cells(), feeds::unlocks_cell::U(),
                                                                         feeds::docs_cell::D(), *host));
      }),
      command("feeds_unlock_docs_review", Runs::blocking, Remote::yes, args<std::optional<nlohmann::json>>("review"),
              [](State& s, base::ArgStyle style, std::optional<nlohmann::json> review) -> Reply {
                auto host = host_of(s);
                if (!host) return std::unexpected(host.error());
                // A call without "review" passes a null JSON value on, not an empty object.
                return for_caller(s, style,
                                  feeds::unlock_docs::unlock_docs_review(feeds::process_cells(), feeds::unlocks_cell::U(),
                                                                         feeds::docs_cell::D(), *host,
                                                                         review.value_or(nlohmann::json())));
              }),
      // One project's unlocks and the price around them, and its market over the last 30 days.
      command("feeds_unlock_coin", Runs::worker, Remote::yes, args<std::string>("slug"),
              [](State& s, std::string slug) -> net::Task<Reply> {
                // host holds a shared pointer to a host that owns the hub, so the hub stays alive
                // in this coroutine's frame across the co_await.
                auto host = host_of(s);
                if (!host) co_return std::unexpected(host.error());
                Reply out = co_await feeds::unlocks::unlock_coin(feeds::process_cells(), feeds::unlocks_cell::U(),
                                                                 *host, std::move(slug));
                co_return out;
              }),
      command("feeds_unlock_market", Runs::worker, Remote::yes, args<std::string>("slug"),
              [](State& s, std::string slug) -> net::Task<Reply> {
                auto host = host_of(s);
                if (!host) co_return std::unexpected(host.error());
                Reply out = co_await feeds::unlocks::unlock_market(feeds::process_cells(), feeds::unlocks_cell::U(),
                                                                   *host, std::move(slug));
                co_return out;
              }),
  };
}

}  // namespace tw::app
