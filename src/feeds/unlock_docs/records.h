// The records of the unlock-document reader and their JSON forms: a kept page (`Page`), the outside
// reader's schedule (`Schedule` of `Group`s) and verdict (`Verdict`), the reader's record of one coin
// (`DocCoin`) and its stored state (`DocsState`, under "unlocks_docs").
//
// Writing keeps the key order given with each record, writes an absent optional value and a float
// that is not finite as null. Reading takes a JSON object or an array of the values in key order (a
// shorter array leaves the rest at their defaults); every key may be missing and then takes its
// default, unknown keys are ignored, a key given twice is refused, and a value of another type than
// its field's is refused with its line and column. A stored coin's `price`, `circ` and `total` also
// read null (a number that was not finite when written) as 0.
#pragma once

#include "base/error.h"
#include "feeds/unlocks/event.h"
#include "json/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::feeds::unlock_docs {

inline constexpr std::string_view kStateKey = "unlocks_docs";

struct Page {
  std::string url;    // after redirects
  std::string title;  // at most its first 120 characters
  int32_t score = 0;  // the page's relevance
  uint64_t chars = 0; // bytes of the page's whole text
  friend bool operator==(const Page&, const Page&) = default;
};

struct Group {
  std::string name;
  std::string category;
  std::optional<double> share_pct;
  std::optional<double> tokens;
  double at_tge_pct = 0;
  double cliff_months = 0;
  double cliff_release_pct = 0;
  std::string vesting;
  double vest_months = 0;
  std::optional<std::string> start_date;
  std::string quote;
  std::string url;
  friend bool operator==(const Group&, const Group&) = default;
};

struct Schedule {
  bool found = false;
  std::string reason;
  std::optional<std::string> tge_date;
  std::optional<double> total_supply;
  std::vector<Group> groups;
  std::string notes;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct Verdict {
  std::string status;  // "ok", "no" or empty; any other text is ignored
  std::optional<std::string> tge;
  std::string note;
};

struct DocCoin {
  std::string coin;
  std::string name;
  std::string gecko;
  std::string symbol;
  double price = 0;
  double circ = 0;
  double total = 0;
  std::vector<std::string> links;
  int64_t links_at = 0;
  std::vector<std::string> user_urls;
  std::vector<Page> pages;
  std::string pdf;
  int64_t found_at = 0;
  std::string stage;
  std::string note;
  uint64_t hash = 0;
  uint64_t read_hash = 0;
  int64_t read_at = 0;
  std::optional<Schedule> schedule;
  std::optional<std::string> tge;
  std::vector<unlocks::Manual> unlocks;
  std::string status;
  std::string review_note;
};

// Coins by ticker, in byte order.
using Coins = std::map<std::string, DocCoin, std::less<>>;

struct DocsState {
  int64_t last_find = 0;
  int64_t last_read = 0;
  Coins coins;
};

nlohmann::ordered_json page_json(const Page& p);
nlohmann::ordered_json group_json(const Group& g);
nlohmann::ordered_json schedule_json(const Schedule& s);
nlohmann::ordered_json coin_json(const DocCoin& c);
nlohmann::ordered_json state_json(const DocsState& s);

// One JSON text as each record; a syntax error or a wrong value says where it is.
Result<Schedule> schedule_from_text(std::string_view text);
Result<Verdict> verdict_from_text(std::string_view text);
Result<DocsState> state_from_text(std::string_view text);

// The stored text of the state; bytes that are not UTF-8 become U+FFFD.
std::string state_text(const DocsState& s);

}  // namespace tw::feeds::unlock_docs
