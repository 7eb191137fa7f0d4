/*
 * Turns a stored run into CSV or JSON text and can write that text to a file. `export_csv` first
 * gathers every feature key used by any move, then writes the fixed header followed by those keys,
 * then one row per move: the `fixed_cells` output plus one cell per key. `analyzer_export` looks
 * the run up with `get_run` and chooses the format, and `analyzer_save` exports first, only then
 * asks `downloads` for a folder, and writes the file there. The overloads without a `Dir` pass
 * `process_dir()`.
 */
#include "analyzer/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analyzer/json_int.h"
#include "analyzer/runs.h"
#include "base/num.h"
#include "base/os_io.h"
#include "json/json.h"

namespace tw::analyzer {

namespace {

using nlohmann::json;

// The header names, in the exact order of the 23 cells `fixed_cells` returns; adding a column
// means adding it in both places.
constexpr const char* kColumns[] = {
    "symbol",           "direction",     "start_utc",         "start_ms",        "end_ms",         "peak_ms",
    "pct",              "minutes",       "from_price",        "to_price",        "oi_change_pct",  "funding_at_start",
    "glsr_at_start",    "top_pos_ls_at_start", "taker_ratio_pre", "rsi_1h_at_start", "perp_net_pre", "spot_net_pre",
    "footprint",        "footprint_signals_pre", "onchain_lookback", "onchain_alerts", "unlocks_7d_usd"};

// A member of an object; null for anything else.
const json& member(const json& v, const char* key) {
  // Static, so the returned reference stays valid after the call returns.
  static const json none;
  if (!v.is_object()) return none;
  auto it = v.find(key);
  return it == v.end() ? none : *it;
}

std::string escaped(const std::string& text) {
  // Only a comma, a double quote or a newline forces quoting; a carriage return is left bare.
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // Each quote is doubled inside the quotes: BTC,"X"USDT becomes "BTC,""X""USDT".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string text_cell(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }
// Anything that is not a number, including null, gives an empty cell; 3.0 prints as 3, as the test
// expects.
std::string number_cell(const json& v) { return v.is_number() ? base::shortest_decimal(v.get<double>()) : ""; }

// "%Y-%m-%d %H:%M" in UTC; empty outside the calendar's range.
std::string utc_minute(int64_t ms) {
  using namespace std::chrono;
  const int64_t day_ms = 86'400'000;
  // Floor division keeps `in_day` non-negative for times before 1970, so they fall on the previous
  // day.
  const int64_t days = base::floor_div(ms, day_ms);
  // Keeps the day count inside the years `std::chrono::year` can hold before converting.
  if (days > 11'000'000 || days < -11'000'000) return "";
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  if (!ymd.ok()) return "";
  // Example: 1700000000000 ms is day 19675 with 80,000,000 ms left, which is 22 hours and 13
  // minutes, giving 2023-11-14 22:13.
  const int64_t in_day = ms - days * day_ms;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), in_day / 3'600'000, in_day % 3'600'000 / 60'000);
}

std::vector<std::string> fixed_cells(const json& m) {
  // A missing or non-integer start counts as 0, which prints as 1970-01-01 00:00.
  const int64_t start = exact_i64(member(m, "start")).value_or(0);
  const json& at = member(m, "at_start");
  const json& cvd = member(m, "cvd");
  const json& fp = member(m, "footprint");
  const json& onchain = member(m, "onchain");
  std::string signals_pre;
  if (const json& s = member(fp, "signals"); s.is_array()) {
    size_t n = 0;
    // A signal without an integer "t" counts as time 0, so for any positive start it is counted as
    // before the start.
    for (const auto& sig : s) n += exact_i64(member(sig, "t")).value_or(0) < start;
    signals_pre = std::to_string(n);
  }
  const json& alerts = member(onchain, "alerts");
  // Unlock amounts that are not numbers are skipped; the sum is rounded half away from zero, so
  // 1000.4 + 2000.2 prints as 3001.
  double usd = 0;
  if (const json& u = member(m, "unlocks"); u.is_array())
    for (const auto& item : u)
      if (const json& v = member(item, "usd"); v.is_number()) usd += v.get<double>();
  // The order must match `kColumns`; "ttpr" fills the top_pos_ls_at_start column.
  return {escaped(text_cell(member(m, "symbol"))),
          text_cell(member(m, "dir")),
          utc_minute(start),
          std::to_string(start),
          number_cell(member(m, "end")),
          number_cell(member(m, "peak")),
          number_cell(member(m, "pct")),
          number_cell(member(m, "minutes")),
          number_cell(member(m, "from")),
          number_cell(member(m, "to")),
          number_cell(member(at, "oi_change_pct")),
          number_cell(member(at, "funding")),
          number_cell(member(at, "glsr")),
          number_cell(member(at, "ttpr")),
          number_cell(member(at, "taker_pre")),
          number_cell(member(at, "rsi_1h")),
          number_cell(member(cvd, "perp_net_pre")),
          number_cell(member(cvd, "spot_net_pre")),
          text_cell(member(fp, "status")),
          signals_pre,
          text_cell(member(onchain, "lookback")),
          alerts.is_array() ? std::to_string(alerts.size()) : "",
          base::shortest_decimal(static_cast<double>(base::round_half_away(usd)))};
}

}  // namespace

std::string export_csv(const json& run) {
  const json& moves = member(run, "moves");
  // A `std::set` removes duplicate keys and sorts them in byte order, so "a,b" comes before
  // "fp:..." and "oi_up".
  std::set<std::string> keys;
  if (moves.is_array())
    for (const auto& m : moves)
      if (const json& f = member(m, "features"); f.is_object())
        for (const auto& [k, v] : f.items()) keys.insert(k);

  std::string out;
  // g++ 12 at -O2 and above reports a false overlap in the string concatenation it inlines here
  // (its bug 105651).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (size_t i = 0; i < std::size(kColumns); ++i) out += (i ? "," : "") + std::string(kColumns[i]);
  // Feature names are quoted like any other text, since a key may hold a comma.
  for (const auto& k : keys) out += "," + escaped(k);
#pragma GCC diagnostic pop
  out += "\n";
  // A run without a moves array still gets its header line.
  if (!moves.is_array()) return out;
  for (const auto& m : moves) {
    const auto cells = fixed_cells(m);
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
    const json& f = member(m, "features");
    for (const auto& k : keys) {
      // A move with no features object looks up on null and so gets an empty cell for every key.
      const json& v = member(f, k.c_str());
      out += ",";
      // Only booleans are written, as 1 or 0; a missing key or any other type, such as the string
      // "yes", leaves the cell empty.
      if (v.is_boolean()) out += v.get<bool>() ? "1" : "0";
    }
    out += "\n";
  }
  return out;
}

// Indents by two spaces, keeps non-ASCII text unescaped, and replaces invalid UTF-8 instead of
// throwing.
std::string export_json(const json& run) { return run.dump(2, ' ', false, json::error_handler_t::replace); }

Result<std::string> analyzer_export(const Dir& dir, std::string_view id, std::string_view format) {
  auto run = get_run(dir, id);
  if (!run) return fail("no stored run '" + std::string(id) + "'");
  // Only the exact string "csv" selects CSV; "CSV", "JSON" and the empty string all give JSON.
  return format == "csv" ? export_csv(*run) : export_json(*run);
}

Result<std::string> analyzer_export(std::string_view id, std::string_view format) {
  return analyzer_export(process_dir(), id, format);
}

Result<std::filesystem::path> analyzer_save(const Dir& dir, const std::function<Result<std::filesystem::path>()>& downloads,
                                            std::string_view id, std::string_view format) {
  auto text = analyzer_export(dir, id, format);
  if (!text) return std::unexpected(std::move(text.error()));
  // Asked only after the run is found, so a missing run is reported even when no downloads folder
  // exists.
  auto folder = downloads();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto path = *folder / ("tarnwick-moves-" + std::string(id) + (format == "csv" ? ".csv" : ".json"));
  // Overwrites a file of the same name; the folder itself is not created, so a missing folder
  // makes this fail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(base::os_error(errno));
  const bool written = base::write_all(fd, *text);
  // Saved before `close`, which can overwrite errno.
  const int err = errno;
  // A close error is reported only after a successful write; when the write failed, its own error
  // is reported instead.
  if (::close(fd) != 0 && written) return fail(base::os_error(errno));
  if (!written) return fail(base::os_error(err));
  return path;
}

Result<std::filesystem::path> analyzer_save(const std::function<Result<std::filesystem::path>()>& downloads,
                                            std::string_view id, std::string_view format) {
  return analyzer_save(process_dir(), downloads, id, format);
}

}  // namespace tw::analyzer
