// The bodies of the tool commands, shared by the window's command table and the phones' dispatcher:
// each checks and normalises its arguments, calls the job registry, and answers JSON or a ToolError
// whose message is what the caller shows.
#pragma once

#include "control/jobs.h"
#include "control/scan_item.h"
#include "control/tool_error.h"
#include "json/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::control {

inline constexpr size_t kMaxTickers = 200;

// The scan of the Scanner page: the named traits (all three when none), the minimum 24-hour volume
// (5,000,000 when none), user priority, no limit, any direction.
ToolResult<scan::ScanOpts> parse_scan(std::optional<std::vector<std::string>> modes, std::optional<double> min_volume);
nlohmann::json scan_start_opts(jobs::Jobs& jobs, scan::ScanOpts opts);
ToolResult<nlohmann::json> scan_start(jobs::Jobs& jobs, std::optional<std::vector<std::string>> modes,
                                      std::optional<double> min_volume);

// Trimmed; a trailing "usdt" in any case dropped from a text longer than 4 bytes.
std::string normalize_ticker(std::string_view text);
ToolResult<nlohmann::json> analysis_start_opts(jobs::Jobs& jobs, const std::vector<std::string>& tickers, size_t max,
                                               jobs::AnalysisOptions options);

net::Task<ToolResult<nlohmann::json>> job_get(std::shared_ptr<jobs::Jobs> jobs, std::string job_id,
                                              std::optional<double> wait, std::optional<uint64_t> since);
ToolResult<nlohmann::json> job_cancel(jobs::Jobs& jobs, const std::string& job_id);

}  // namespace tw::control
