// The trainer's coin lists as the page reads them: the majors with a note on where they came from,
// the manual majors list, the small coins, and a typed ticker resolved to a Binance perpetual.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "bt/history/universe.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

struct MajorsReply {
  std::vector<universe::Major> majors;
  std::optional<std::string> note;
};
nlohmann::ordered_json to_json(const MajorsReply& reply);  // {"majors", "note"}

net::Task<Result<MajorsReply>> get_majors(std::shared_ptr<AppState> state);
// Stores the list exactly as sent under "majors_override"; none removes that setting. The caller
// runs it on the blocking pool.
Result<void> set_majors_override(AppState& state, const std::optional<std::vector<std::string>>& tickers);
// [{"ticker", "symbol", "source", "onboard_ms"}]
net::Task<Result<nlohmann::json>> list_small_coins(std::shared_ptr<AppState> state);
// {"symbol", "base", "onboard_ms"}, or null when no perpetual matches.
net::Task<Result<nlohmann::json>> resolve_symbol(std::shared_ptr<AppState> state, std::string ticker);

}  // namespace tw::bt
