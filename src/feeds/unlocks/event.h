// The records of the token-unlock calendar and their JSON forms: one unlock (`Event`) with its
// recipients (`Alloc`), the user's own entry (`Manual`), the stored download (`Cache`) and the
// document-derived unlock as the calendar holds it (`DocsEntry`).
//
// Writing keeps the key order given with each record and writes a float that is not finite as null.
// Reading an Event needs every member but `manual`, `docs` and `src` present and of its type; a
// Manual takes defaults for whatever is missing, but a member of the wrong type fails the read. A
// JSON text is read refusing a key given twice.
#pragma once

#include "base/error.h"
#include "json/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::feeds::unlocks {

struct Alloc {
  std::string to;   // the recipient as the source names it
  std::string cat;  // "insiders", "privateSale", ... as the source gives it
  double tokens = 0;
  friend bool operator==(const Alloc&, const Alloc&) = default;
};

struct Event {
  std::string id;  // "{slug}:{seconds}", "manual:{id}" or "docs:{id}"
  int64_t ts = 0;  // ms
  std::string name;
  std::string coin;  // upper case
  std::string gecko;
  std::string slug;
  double tokens = 0;
  double price = 0;  // per token, USD; 0 when unknown
  double circ = 0;   // circulating supply; 0 when unknown
  std::vector<Alloc> allocs;
  bool manual = false;  // a user's entry, and also a document-derived unlock
  bool docs = false;
  std::string src;  // the page a document-derived unlock was read from
  friend bool operator==(const Event&, const Event&) = default;
};

struct Manual {
  std::string id;
  std::string coin;
  std::string name;
  int64_t ts = 0;
  double tokens = 0;
  double circ = 0;
  std::vector<Alloc> allocs;
  friend bool operator==(const Manual&, const Manual&) = default;
};

inline constexpr uint32_t kCacheVersion = 2;

struct Cache {
  uint32_t ver = 0;  // a missing `ver` reads as 0
  int64_t fetched = 0;
  std::vector<Event> events;  // by ts
};

// One approved unlock of the document reader: the record, the page it came from and the coin's price.
struct DocsEntry {
  Manual record;
  std::string src;
  double price = 0;
  friend bool operator==(const DocsEntry&, const DocsEntry&) = default;
};

// What the emissions dataset says of one project, shared by all its unlocks.
struct Project {
  std::string slug;
  std::string coin;
  std::string name;
  std::string gecko;
  double price = 0;
  double circ = 0;
};

// One of the project's cliff unlocks: its id is the slug, a colon and the time in whole seconds, its
// tokens the sum of its recipients'.
Event cliff_event(const Project& p, int64_t ts, std::vector<Alloc> allocs);

nlohmann::ordered_json alloc_json(const Alloc& a);
nlohmann::ordered_json event_json(const Event& e);
nlohmann::ordered_json manual_json(const Manual& m);
nlohmann::ordered_json cache_json(const Cache& c);

Result<Alloc> alloc_from_json(const nlohmann::json& v);
Result<Event> event_from_json(const nlohmann::json& v);
Result<Manual> manual_from_json(const nlohmann::json& v);
Result<Manual> manual_from_text(std::string_view text);
Result<std::vector<Manual>> manuals_from_json(const nlohmann::json& v);
Result<std::vector<Manual>> manuals_from_text(std::string_view text);
Result<Cache> cache_from_text(std::string_view text);

// The JSON text of a record list or a cache; an empty text when it cannot be written.
std::string manuals_text(const std::vector<Manual>& list);
std::string cache_text(const Cache& c);

}  // namespace tw::feeds::unlocks
