#include "feeds/unlocks/cell.h"

#include "base/clock.h"
#include "base/log.h"
#include "feeds/feeds.h"
#include "feeds/host.h"
#include "feeds/unlocks/views.h"

#include <nlohmann/json.hpp>

namespace tw::feeds::unlocks {

UnlocksCell::UnlocksCell(CalendarConfig config, bool start_task) : config_(std::move(config)), start_task_(start_task) {}

std::shared_ptr<Unlocks> UnlocksCell::get(Cells& cells, const std::shared_ptr<Host>& host) {
  std::call_once(once_, [&] {
    auto market = cells.market(host);
    auto made = Unlocks::from_store(host->db());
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
  // The document reader's finished readings are to be imported here, before the snapshot is taken.
  return snapshot(*u, ticks(*market), host->clock().now_ms());
}

nlohmann::json unlock_coins(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host) {
  auto market = cells.market(host);
  auto u = cell.get(cells, host);
  return coins(*u, ticks(*market), host->clock().now_ms());
}

}  // namespace tw::feeds::unlocks

namespace tw::feeds::unlocks_cell {

unlocks::UnlocksCell& U() {
  static unlocks::UnlocksCell cell;
  return cell;
}

}  // namespace tw::feeds::unlocks_cell
