// The overview feeds as the commands see them: the process-wide feed objects ("cells", each created
// on first use and never torn down), the feed history, the board and rules of the live market feed,
// and opening a web link.
//
// Creating the market cell reads the stored rules ("feeds_live", defaults when missing or unreadable),
// builds the Market, starts its tasks and logs "overview feed: started". Every function here may
// block on the database: call them off the I/O workers.
#pragma once

#include "base/error.h"
#include "feeds/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::feeds {

class Host;

struct CellsConfig {
  market::MarketConfig market;
  bool start_tasks = true;  // tests drive the Market themselves
};

class Cells {
 public:
  explicit Cells(CellsConfig config = {});

  // The live market feed, created (and started) by the first caller; concurrent first callers wait.
  std::shared_ptr<market::Market> market(const std::shared_ptr<Host>& host);
  // The feed when it was created, else null.
  std::shared_ptr<market::Market> market_if_created() const;

 private:
  CellsConfig config_;
  std::once_flag market_once_;
  mutable std::mutex mutex_;
  std::shared_ptr<market::Market> market_;
};

// The cells of the process.
Cells& process_cells();

// A history limit brought into 1..1,000.
int64_t clamp_limit(int64_t limit);

// The stored events of a feed kind with ts >= since, newest first, at most `limit` (clamped). Asking
// for "live", "flush" or "news" creates the market cell first; other kinds create nothing. Rows that
// are not valid JSON are skipped.
nlohmann::json history(Cells& cells, const std::shared_ptr<Host>& host, std::string_view kind, int64_t since,
                       int64_t limit);
// The stored events of one symbol, newest first; with hide_contracts, rows holding "kind":"contract"
// are left out unless they also hold "severity":"high" (the limit counts the kept rows).
nlohmann::json history_sym(const std::shared_ptr<Host>& host, std::string_view kind, std::string_view symbol,
                           int64_t limit, bool hide_contracts);
// The command "feeds_history": by symbol when one is given and not empty (since ignored), else by
// time (the flag ignored). Defaults: since 0, limit 200, no flag.
nlohmann::json feeds_history(Cells& cells, const std::shared_ptr<Host>& host, std::string_view kind,
                             std::optional<int64_t> since, std::optional<int64_t> limit,
                             std::optional<std::string> symbol, std::optional<bool> hide_contracts);

// {"connected", "rows", "ts"}: the board of the live ticks.
nlohmann::json board(Cells& cells, const std::shared_ptr<Host>& host);
// The rules in force.
nlohmann::json rules_get(Cells& cells, const std::shared_ptr<Host>& host);
// Reads, stores and applies new rules; a value that is not readable as rules is refused and changes
// nothing. Answers the stored rules.
Result<nlohmann::json> rules_set(Cells& cells, const std::shared_ptr<Host>& host, const nlohmann::json& rules);

// Opens an http:// or https:// address (exact lower-case prefixes) with `open`; anything else is
// refused with "only web links can be opened".
Result<void> open_url(std::string_view url, const std::function<Result<void>(std::string_view)>& open);

}  // namespace tw::feeds
