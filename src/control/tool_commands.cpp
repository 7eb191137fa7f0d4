/*
 * Turns tool arguments into scan options or a ticker list and starts the matching job in the
 * registry. Bad input becomes ToolError::bad_request and an unknown job id becomes unknown_job.
 * scan_start is parse_scan followed by scan_start_opts. analysis_start_opts normalises each ticker
 * before counting. job_get and job_cancel read back through the same registry.
 */
#include "control/tool_commands.h"

#include "control/text.h"

#include <algorithm>
#include <cmath>

namespace tw::control {

ToolResult<scan::ScanOpts> parse_scan(std::optional<std::vector<std::string>> modes, std::optional<double> min_volume) {
  scan::ScanOpts opts;
  // An absent list and an empty list both mean the default three traits.
  if (!modes || modes->empty()) {
    opts.traits = {scan::ScanTrait::funding, scan::ScanTrait::divergence, scan::ScanTrait::volume_median};
  } else {
    for (const std::string& m : *modes) {
      auto t = scan::trait_named(m);
      // The first unknown name ends the parse, and the options built so far are dropped.
      if (!t) return std::unexpected(ToolError::bad_request("unknown trait '" + m + "' (use funding, divergence, volume_median)"));
      // Repeats are kept once, in first-seen order, so ["funding", "funding"] gives one trait.
      if (std::find(opts.traits.begin(), opts.traits.end(), *t) == opts.traits.end()) opts.traits.push_back(*t);
    }
  }
  const double v = min_volume.value_or(5'000'000);
  // The 5,000,000 default applies only when the value is absent. An explicit 0 is accepted, while
  // NaN, infinities and negatives are rejected.
  if (!std::isfinite(v) || v < 0) return std::unexpected(ToolError::bad_request("min_volume_usd must be a number >= 0"));
  // -0.0 compares equal to 0 and is stored as plain 0.
  opts.min_volume_usd = v == 0 ? 0.0 : v;  // -0 is 0
  return opts;
}

nlohmann::json scan_start_opts(jobs::Jobs& jobs, scan::ScanOpts opts) {
  auto [id, already_running] = jobs.start_scan(std::move(opts));
  return {{"already_running", already_running}, {"job_id", id}};
}

ToolResult<nlohmann::json> scan_start(jobs::Jobs& jobs, std::optional<std::vector<std::string>> modes,
                                      std::optional<double> min_volume) {
  auto opts = parse_scan(std::move(modes), min_volume);
  if (!opts) return std::unexpected(opts.error());
  return scan_start_opts(jobs, std::move(*opts));
}

std::string normalize_ticker(std::string_view raw) {
  std::string_view t = text::trim(raw);
  if (t.size() > 4) {
    std::string_view tail = t.substr(t.size() - 4);
    // Lowercases only the text's byte, since the literal is already lower case. For example, "
    // pepeUSDT " is trimmed to 8 bytes, its tail matches and the result is "pepe". Plain "USDT" is
    // kept because it is not longer than 4 bytes.
    const bool usdt = std::equal(tail.begin(), tail.end(), "usdt", [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
    if (usdt) t.remove_suffix(4);
  }
  return std::string(t);
}

ToolResult<nlohmann::json> analysis_start_opts(jobs::Jobs& jobs, const std::vector<std::string>& tickers, size_t max,
                                               jobs::AnalysisOptions options) {
  std::vector<std::string> list;
  for (const auto& t : tickers) {
    std::string n = normalize_ticker(t);
    // Tickers empty after normalising are dropped before the checks, so ["  ", "BTC"] counts as
    // one. Duplicates are not removed and count toward max.
    if (!n.empty()) list.push_back(std::move(n));
  }
  if (list.empty()) return std::unexpected(ToolError::bad_request("give at least one ticker"));
  if (list.size() > max)
    return std::unexpected(ToolError::bad_request("at most " + std::to_string(max) + " tickers per analysis"));
  return nlohmann::json{{"job_id", jobs.start_analysis(std::move(list), std::move(options))}};
}

net::Task<ToolResult<nlohmann::json>> job_get(std::shared_ptr<jobs::Jobs> jobs, std::string job_id,
                                              std::optional<double> wait, std::optional<uint64_t> since) {
  // The shared_ptr is held by value in the coroutine frame, which keeps the registry alive while
  // the wait is suspended.
  co_return co_await jobs->wait_snapshot(std::move(job_id), wait, since);
}

ToolResult<nlohmann::json> job_cancel(jobs::Jobs& jobs, const std::string& job_id) {
  if (!jobs.cancel(job_id)) return std::unexpected(ToolError::unknown_job("no job '" + job_id + "'"));
  auto job = jobs.get(job_id);
  // If a successful cancel is followed by get finding nothing, the answer is JSON null rather than
  // an error.
  if (!job) return nlohmann::json(nullptr);
  return job->snapshot();
}

}  // namespace tw::control
