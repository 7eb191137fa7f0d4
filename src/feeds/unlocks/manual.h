// The user's own unlock entries, for coins or dates the emissions dataset does not cover: every saved
// list is checked and cleaned entry by entry, stored whole under "unlocks_manual", and from then on
// each entry is one more event of the calendar.
#pragma once

#include "base/error.h"
#include "feeds/unlocks/event.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string_view>
#include <vector>

namespace tw::feeds {
class Cells;
class Host;
}  // namespace tw::feeds

namespace tw::feeds::unlocks {

class Unlocks;
class UnlocksCell;

// The categories kept as they are; any other becomes "Uncategorized".
bool kept_category(std::string_view category);

// The cleaned entries, or the first entry's failure ("unlock {n}: ...", "unlock {n} ({coin}): ...").
Result<std::vector<Manual>> clean_manual(std::vector<Manual> entries);

// The in-memory list as JSON.
nlohmann::json manual_get(const Unlocks& u);
// Reads `list` ("not a list of unlocks: ..." when it cannot), cleans it, stores it, replaces the list
// in memory and emits "unlocks" {}; answers the new list. Nothing is stored when a check fails.
Result<nlohmann::json> manual_set(Host& host, Unlocks& u, const nlohmann::json& list);

// The commands' functions: the live feed and the calendar first.
nlohmann::json unlocks_manual_get(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host);
Result<nlohmann::json> unlocks_manual_set(Cells& cells, UnlocksCell& cell, const std::shared_ptr<Host>& host,
                                          const nlohmann::json& list);

}  // namespace tw::feeds::unlocks
