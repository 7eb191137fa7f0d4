// The calendar of the process: created on first use (the live market feed first, then the calendar
// from what is stored, then its task) and never torn down; and the functions behind the commands
// "feeds_unlocks" and "feeds_unlock_coins", which the remote dispatcher and the move analyzer call too.
// Creating the cell reads the database: call these off the I/O workers.
#pragma once

#include "feeds/unlocks/calendar.h"
#include "feeds/unlocks/past.h"
#include "feeds/unlocks/unlocks.h"
#include "net/runtime.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tw::feeds {
class Cells;
class Host;
}  // namespace tw::feeds

namespace tw::feeds::unlocks {

// The document reader builds on the calendar; it lends the calendar its approved unlocks when the
// calendar is created and takes in its outside reader's new answers before every snapshot.
struct DocsLink {
  std::function<std::vector<DocsEntry>(Host& host)> approved;
  std::function<void(const std::shared_ptr<Host>& host, Unlocks& u)> import;
};

class UnlocksCell {
 public:
  explicit UnlocksCell(CalendarConfig config = {}, bool start_task = true);

  // Set once at start, before the first use.
  void link_docs(DocsLink link);
  DocsLink docs_link() const;

  // The calendar, created by the first caller (concurrent first callers wait); logs
  // "overview unlocks: started".
  std::shared_ptr<Unlocks> get(Cells& cells, const std::shared_ptr<Host>& host);
  std::shared_ptr<Unlocks> if_created() const;
  const CalendarConfig& config() const { return config_; }

 private:
  CalendarConfig config_;
  bool start_task_;
  DocsLink docs_;
  std::once_flag once_;
  mutable std::mutex mutex_;
  std::shared_ptr<Unlocks> unlocks_;
};

// The snapshot of the calendar, priced from the live feed.
nlohmann::json unlocks_get(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host);
// Every project of the calendar, by coin.
nlohmann::json unlock_coins(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host);

// The coin view and the market view of a project (past.h), the live feed and the calendar created
// first (on the blocking pool: creating them reads the database). These run on the I/O workers.
net::Task<Result<nlohmann::json>> unlock_coin(Cells& cells, UnlocksCell& cell, std::shared_ptr<Host> host,
                                              std::string slug);
net::Task<Result<nlohmann::json>> unlock_market(Cells& cells, UnlocksCell& cell, std::shared_ptr<Host> host,
                                                std::string slug);

}  // namespace tw::feeds::unlocks

namespace tw::feeds::unlocks_cell {

// The process's calendar cell.
unlocks::UnlocksCell& U();

}  // namespace tw::feeds::unlocks_cell
