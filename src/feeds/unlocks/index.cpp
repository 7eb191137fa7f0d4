/*
 * Fetches the emissions index over HTTP and turns it into cliff-unlock Events. download issues one
 * GET with the config's timeout and body cap, maps each failure to a text, and parses the body, on
 * the runtime's blocking pool when one is given. parse_index walks the data list through member,
 * text_or and float_or_zero, which yield null, the fallback or 0 for anything missing or mistyped.
 * It builds a Project per entry and one Event per in-window unlock with positive cliff amounts.
 * The ICU helpers trim coin symbols and upper-case them by Unicode rules.
 */
#include "feeds/unlocks/index.h"

#include "base/endpoints.h"
#include "base/json.h"
#include "base/num.h"
#include "json/json.h"
#include "net/http.h"
#include "net/runtime.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::feeds::unlocks {

namespace {

using nlohmann::json;

// A static null is returned for a non-object or a missing key, so lookups can chain through any
// shape without checks.
const json& member(const json& v, std::string_view key) {
  static const json none;
  if (!v.is_object()) return none;
  auto it = v.find(key);
  return it == v.end() ? none : *it;
}

std::string text_or(const json& v, std::string fallback) {
  return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

double float_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Seconds of the dataset to ms; a time past the ends of the range stops there (and then lies
// outside every window) instead of wrapping into one.
int64_t ms_of(const json& timestamp) {
  int64_t seconds = 0;
  // nlohmann reports unsigned numbers as integers too, so the signed branch has to exclude them.
  if (timestamp.is_number_integer() && !timestamp.is_number_unsigned()) {
    seconds = timestamp.get<int64_t>();
  } else if (timestamp.is_number_unsigned()) {
    const uint64_t u = timestamp.get<uint64_t>();
    // A value above INT64_MAX, such as 18446744073709551615, clamps to INT64_MAX seconds.
    seconds = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                             : static_cast<int64_t>(u);
  } else if (timestamp.is_number_float()) {
    // A float is cut to whole seconds: 1700000000.9 gives 1700000000 s, so ts becomes
    // 1700000000000 ms.
    seconds = base::saturating_i64(timestamp.get<double>());
  } else {
    return 0;
  }
  // The multiply saturates as well, so INT64_MAX seconds stays at the top of the range and lies
  // outside any window.
  return base::sat_mul(seconds, 1000);
}

std::string size_text(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Whole mebibytes print as MiB: 2 << 20 gives "2 MiB"; any other size prints in bytes.
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

DownloadConfig::DownloadConfig()
    : datasets_base(base::endpoint("defillama.datasets", "https://defillama-datasets.llama.fi")) {}

boost::asio::awaitable<Result<json>> download(net::HttpClient& http, const DownloadConfig& config, net::Runtime* rt) {
  net::HttpRequest request;
  request.url = config.datasets_base + std::string(kIndexPath);
  request.timeout = config.timeout;
  request.max_body_bytes = config.max_body_bytes;
  auto got = co_await http.request(std::move(request));
  if (!got) {
    if (net::is_body_limit_error(got.error())) co_return fail("answer over " + size_text(config.max_body_bytes));
    co_return std::unexpected(got.error());
  }
  if (got->status < 200 || got->status > 299) {
    std::string reason(net::standard_reason(got->status));
    co_return fail(reason.empty() ? fmt::format("HTTP {}", got->status) : fmt::format("HTTP {} {}", got->status, reason));
  }
  const std::string& body = got->body;
  // Starts as a failure only because Result needs a value; both branches below overwrite it.
  Result<json> value = fail("");
  if (rt) value = co_await rt->blocking([&] { return base::parse_json(body); });
  else value = base::parse_json(body);
  if (!value) co_return fail("not JSON: " + value.error().message);
  co_return std::move(*value);
}

std::vector<Event> parse_index(const json& index, int64_t from, int64_t to) {
  std::vector<Event> out;
  const json& data = member(index, "data");
  if (!data.is_array()) return out;
  for (const json& p : data) {
    const json& given = member(p, "unlockEvents");
    json parsed;
    const json* unlock_events = nullptr;
    if (given.is_array()) {
      unlock_events = &given;
    } else if (given.is_string()) {
      // Text is parsed with exceptions off, so bad text yields a discarded value, which is not an
      // array, and the project is skipped.
      parsed = json::parse(given.get_ref<const std::string&>(), nullptr, false);
      if (!parsed.is_array()) continue;
      unlock_events = &parsed;
    } else {
      continue;
    }

    const json& prices = member(p, "tokenPrice");
    // Only the first tokenPrice entry is read; later entries are ignored.
    const json& first_price = prices.is_array() && !prices.empty() ? prices.front() : json();
    Project project;
    project.coin = upper_trimmed(text_or(member(first_price, "symbol"), ""));
    project.price = float_or_zero(member(first_price, "price"));
    project.circ = float_or_zero(member(p, "circSupply"));
    project.slug = text_or(member(p, "protocolSlug"), "");
    // A project needs both a slug and a coin symbol; its name then falls back to the coin.
    if (project.slug.empty() || project.coin.empty()) continue;
    project.name = text_or(member(p, "name"), project.coin);
    project.gecko = text_or(member(p, "gecko_id"), "");

    for (const json& e : *unlock_events) {
      const int64_t ts = ms_of(member(e, "timestamp"));
      // Both window ends are inclusive; a missing or non-numeric timestamp reads as 0 ms and falls
      // outside any window that starts above 0.
      if (ts < from || ts > to) continue;
      std::vector<Alloc> allocs;
      double tokens = 0;
      const json& cliff = member(e, "cliffAllocations");
      if (cliff.is_array()) {
        for (const json& a : cliff) {
          const json& amount = member(a, "amount");
          if (!amount.is_number()) continue;
          const double v = amount.get<double>();
          // Non-finite, zero and negative amounts are dropped, as is an amount given as text.
          if (!std::isfinite(v) || v <= 0) continue;
          allocs.push_back({text_or(member(a, "recipient"), ""), text_or(member(a, "category"), ""), v});
          tokens += v;
        }
      }
      // Written as a negation so NaN is rejected too; an event with no kept allocation is dropped.
      if (!(tokens > 0)) continue;
      out.push_back(cliff_event(project, ts, std::move(allocs)));
    }
  }
  // stable_sort keeps dataset order among equal times, across projects as well as within one.
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
  return out;
}

namespace {

icu::UnicodeString trimmed_unicode(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0;
  int32_t end = u.length();
  while (start < end && u_hasBinaryProperty(u.char32At(start), UCHAR_WHITE_SPACE)) start = u.moveIndex32(start, 1);
  while (end > start) {
    const int32_t before = u.moveIndex32(end, -1);
    if (!u_hasBinaryProperty(u.char32At(before), UCHAR_WHITE_SPACE)) break;
    end = before;
  }
  return icu::UnicodeString(u, start, end - start);
}

}  // namespace

std::string upper_trimmed(std::string_view text) {
  icu::UnicodeString kept = trimmed_unicode(text);
  // The root locale gives language-neutral mappings, e.g. ß becomes SS.
  kept.toUpper(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string trimmed(std::string_view text) {
  std::string out;
  trimmed_unicode(text).toUTF8String(out);
  return out;
}

}  // namespace tw::feeds::unlocks
