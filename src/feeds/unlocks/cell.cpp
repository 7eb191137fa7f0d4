/*
 * Holds the process's unlock calendar in a cell that is created lazily under a once flag. The
 * first get() opens the live market feed and builds the calendar from the store, plus any approved
 * document entries the docs link lends. It then starts the calendar's task when the cell was built
 * with start_task. A mutex guards the docs link and the shared pointer, so readers see either null
 * or the finished calendar. The synchronous entry points price snapshots and coin lists from the
 * market ticks. The coroutine entry points first build both on the blocking pool, then await the
 * calendar's coin or market view.
 */
#include "feeds/unlocks/cell.h"

#include "base/clock.h"
#include "base/log.h"
#include "feeds/feeds.h"
#include "feeds/host.h"
#include "feeds/unlocks/views.h"
#include "json/json.h"

namespace tw::feeds::unlocks {

UnlocksCell::UnlocksCell(CalendarConfig config, bool start_task) : config_(std::move(config)), start_task_(start_task) {}

void UnlocksCell::link_docs(DocsLink link) {
  std::lock_guard lock(mutex_);
  docs_ = std::move(link);
}

DocsLink UnlocksCell::docs_link() const {
  std::lock_guard lock(mutex_);
  return docs_;
}

std::shared_ptr<Unlocks> UnlocksCell::get(Cells& cells, const std::shared_ptr<Host>& host) {
  // Concurrent first callers block in call_once until this lambda returns; if it throws, the flag
  // stays unset and the next caller runs it again.
  std::call_once(once_, [&] {
    auto market = cells.market(host);
    // The link is copied out under the lock so its callbacks run without holding the mutex; with
    // no approved callback the calendar starts from the store alone.
    const DocsLink link = docs_link();
    auto made = Unlocks::from_store(host->db(), link.approved ? link.approved(*host) : std::vector<DocsEntry>{});
    {
      std::lock_guard lock(mutex_);
      unlocks_ = made;
    }
    if (start_task_) start(host, market, made, config_);
    TW_LOG_INFO("tarnwick::feeds", "overview unlocks: started");
  });
  std::lock_guard lock(mutex_);
  return unlocks_;
}

std::shared_ptr<Unlocks> UnlocksCell::if_created() const {
  std::lock_guard lock(mutex_);
  return unlocks_;
}

nlohmann::json unlocks_get(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host) {
  auto market = cells.market(host);
  auto u = cell.get(cells, host);
  // The outside reader's new answers come in before the snapshot is taken.
  if (const DocsLink link = cell.docs_link(); link.import) link.import(host, *u);
  return snapshot(*u, ticks(*market), host->clock().now_ms());
}

nlohmann::json unlock_coins(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host) {
  auto market = cells.market(host);
  auto u = cell.get(cells, host);
  return coins(*u, ticks(*market), host->clock().now_ms());
}

namespace {

struct Opened {
  std::shared_ptr<Unlocks> u;
  ViewSources src;
};

net::Task<Opened> opened(Cells& cells, UnlocksCell& cell, std::shared_ptr<Host> host) {
  // Creating the feed and the calendar reads the database, so that work runs on the blocking pool
  // and this coroutine resumes with its result.
  Opened out = co_await host->runtime().blocking([&] {
    auto market = cells.market(host);
    Opened o;
    o.u = cell.get(cells, host);
    o.src.fetch = routed_fetch(host, cell.config().fapi_base);
    o.src.fapi_base = cell.config().fapi_base;
    o.src.site_base = site_base();
    // The market is captured by value, so the callable stays usable after this lambda has
    // returned.
    o.src.ticks = [market] { return ticks(*market); };
    o.src.clock = &host->clock();
    return o;
  });
  co_return out;
}

}  // namespace

net::Task<Result<nlohmann::json>> unlock_coin(Cells& cells, UnlocksCell& cell, std::shared_ptr<Host> host,
                                              std::string slug) {
  Opened o = co_await opened(cells, cell, host);
  Result<nlohmann::json> out = co_await o.u->coin(std::move(slug), o.src);
  co_return out;
}

net::Task<Result<nlohmann::json>> unlock_market(Cells& cells, UnlocksCell& cell, std::shared_ptr<Host> host,
                                                std::string slug) {
  Opened o = co_await opened(cells, cell, host);
  Result<nlohmann::json> out = co_await o.u->market(std::move(slug), o.src);
  co_return out;
}

}  // namespace tw::feeds::unlocks

namespace tw::feeds::unlocks_cell {

unlocks::UnlocksCell& U() {
  // A function-local static: built on first call with the default config and its task enabled, and
  // kept until the program exits.
  static unlocks::UnlocksCell cell;
  return cell;
}

}  // namespace tw::feeds::unlocks_cell
