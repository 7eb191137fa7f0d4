/*
 * Reads and writes the unlock-document records as JSON. Reading parses the text with Located, then
 * walks the tree through overloaded read functions, one per field type. The record function maps a
 * struct from an object by key or from an array by position, and each failure is reported at the
 * path of the value, giving a message with its place in the text. Each key array fixes the order
 * of both forms and must match the switch cases that pick the fields. Writing builds ordered_json
 * in the same key order, with non-finite numbers and empty optionals written as null.
 */
#include "feeds/unlock_docs/records.h"

#include "base/args.h"
#include "feeds/unlock_docs/located.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <span>

namespace tw::feeds::unlock_docs {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Keys = std::span<const std::string_view>;
using Member = std::function<Result<void>(size_t index, const json& value, const std::string& path)>;

// JSON has no NaN or infinity, so a non-finite value is written as null; read_stored_number turns
// such a null back into 0.
ordered_json num(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }
ordered_json opt_num(const std::optional<double>& v) { return v ? num(*v) : ordered_json(nullptr); }
ordered_json opt_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

Error wrong(const Located& doc, const json& v, const std::string& path, std::string_view expected) {
  return doc.at(path, base::invalid_type(v, expected));
}

// Calls `read` for every member that is there: by key of an object, or by position of an array.
Result<void> record(const Located& doc, const json& v, const std::string& path, std::string_view what, Keys keys,
                    const Member& read) {
  // Keys are visited in the order of the keys array, not of the text, and unlisted keys are
  // ignored. A missing key leaves its field as it was. The first failing member stops the read,
  // with earlier fields already set.
  if (v.is_object()) {
    for (size_t i = 0; i < keys.size(); ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) continue;
      if (auto r = read(i, *it, Located::child_path(path, keys[i])); !r) return r;
    }
    return {};
  }
  if (v.is_array()) {
    // A shorter array leaves the trailing fields untouched; a longer one is refused. For example,
    // 7 values for Schedule's 6 keys give "invalid length 7, expected struct Schedule with 6
    // elements".
    if (v.size() > keys.size())
      return std::unexpected(doc.at(path, fmt::format("invalid length {}, expected {} with {} elements", v.size(), what, keys.size())));
    for (size_t i = 0; i < v.size(); ++i)
      if (auto r = read(i, v[i], Located::child_path(path, i)); !r) return r;
    return {};
  }
  // Any other JSON type is refused with a message naming the struct, such as "expected struct
  // Schedule" for a string.
  return std::unexpected(wrong(doc, v, path, what));
}

Result<void> read(const Located& doc, const json& v, const std::string& path, bool& out) {
  if (!v.is_boolean()) return std::unexpected(wrong(doc, v, path, "a boolean"));
  out = v.get<bool>();
  return {};
}

Result<void> read(const Located& doc, const json& v, const std::string& path, std::string& out) {
  if (!v.is_string()) return std::unexpected(wrong(doc, v, path, "a string"));
  out = v.get<std::string>();
  return {};
}

Result<void> read(const Located& doc, const json& v, const std::string& path, double& out) {
  // Integers are accepted too and converted; only non-numbers are refused, under the name "f64".
  if (!v.is_number()) return std::unexpected(wrong(doc, v, path, "f64"));
  out = v.get<double>();
  return {};
}

Result<void> read(const Located& doc, const json& v, const std::string& path, int64_t& out) {
  // An unsigned value above the int64 maximum is refused as an invalid value. A floating value
  // such as 1.5 fails is_number_integer and is refused as an invalid type.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected(doc.at(path, fmt::format("invalid value: integer `{}`, expected i64", v.get<uint64_t>())));
    out = static_cast<int64_t>(v.get<uint64_t>());
    return {};
  }
  if (!v.is_number_integer()) return std::unexpected(wrong(doc, v, path, "i64"));
  out = v.get<int64_t>();
  return {};
}

Result<void> read(const Located& doc, const json& v, const std::string& path, uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return {};
  }
  // A negative integer is refused as an invalid value; a float or a non-number is refused as an
  // invalid type.
  if (v.is_number_integer()) return std::unexpected(doc.at(path, fmt::format("invalid value: integer `{}`, expected u64", v.get<int64_t>())));
  return std::unexpected(wrong(doc, v, path, "u64"));
}

Result<void> read(const Located& doc, const json& v, const std::string& path, int32_t& out) {
  int64_t wide = 0;
  // The value is read as int64 first, so one path covers types and the int64 range, then narrowed.
  // For example, 3000000000 passes the first step and is refused with "expected i32".
  if (auto r = read(doc, v, path, wide); !r) return r;
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
    return std::unexpected(doc.at(path, fmt::format("invalid value: integer `{}`, expected i32", wide)));
  out = static_cast<int32_t>(wide);
  return {};
}

// The records, read by the containers below.
Result<void> read(const Located& doc, const json& v, const std::string& path, Page& out);
Result<void> read(const Located& doc, const json& v, const std::string& path, Group& out);
Result<void> read(const Located& doc, const json& v, const std::string& path, Schedule& out);
Result<void> read(const Located& doc, const json& v, const std::string& path, unlocks::Manual& out);

template <class T>
Result<void> read(const Located& doc, const json& v, const std::string& path, std::optional<T>& out) {
  // null clears the optional instead of being an error; any other value must read as T.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // The value is read into a fresh T, so a failure leaves out unchanged.
  T value{};
  if (auto r = read(doc, v, path, value); !r) return r;
  out = std::move(value);
  return {};
}

template <class T>
Result<void> read(const Located& doc, const json& v, const std::string& path, std::vector<T>& out) {
  if (!v.is_array()) return std::unexpected(wrong(doc, v, path, "a sequence"));
  // The list is built apart and moved in only when every item reads, so a failing element leaves
  // out as it was. Each item's path carries its index.
  std::vector<T> list;
  list.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (auto r = read(doc, v[i], Located::child_path(path, i), item); !r) return r;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

// A stored number that may have been written as null.
Result<void> read_stored_number(const Located& doc, const json& v, const std::string& path, double& out) {
  // A non-finite value saved as null by num() reads back as 0; any other non-number is still
  // refused.
  if (v.is_null()) {
    out = 0;
    return {};
  }
  return read(doc, v, path, out);
}

// A key's index is both its place in the array form and its case in the switch below, so the array
// and the switch must change together.
constexpr std::array<std::string_view, 4> kPageKeys = {"url", "title", "score", "chars"};

Result<void> read(const Located& doc, const json& v, const std::string& path, Page& out) {
  return record(doc, v, path, "struct Page", kPageKeys, [&](size_t i, const json& m, const std::string& p) -> Result<void> {
    switch (i) {
      case 0: return read(doc, m, p, out.url);
      case 1: return read(doc, m, p, out.title);
      case 2: return read(doc, m, p, out.score);
      default: return read(doc, m, p, out.chars);
    }
  });
}

// These 12 keys give the positional form: ["Team", "insiders", null, 5e2, ...] leaves share_pct
// empty and sets tokens to 500.
constexpr std::array<std::string_view, 12> kGroupKeys = {"name",       "category",          "share_pct", "tokens",
                                                         "at_tge_pct", "cliff_months",      "cliff_release_pct",
                                                         "vesting",    "vest_months",       "start_date",
                                                         "quote",      "url"};

Result<void> read(const Located& doc, const json& v, const std::string& path, Group& out) {
  return record(doc, v, path, "struct Group", kGroupKeys, [&](size_t i, const json& m, const std::string& p) -> Result<void> {
    switch (i) {
      case 0: return read(doc, m, p, out.name);
      case 1: return read(doc, m, p, out.category);
      case 2: return read(doc, m, p, out.share_pct);
      case 3: return read(doc, m, p, out.tokens);
      case 4: return read(doc, m, p, out.at_tge_pct);
      case 5: return read(doc, m, p, out.cliff_months);
      case 6: return read(doc, m, p, out.cliff_release_pct);
      case 7: return read(doc, m, p, out.vesting);
      case 8: return read(doc, m, p, out.vest_months);
      case 9: return read(doc, m, p, out.start_date);
      case 10: return read(doc, m, p, out.quote);
      default: return read(doc, m, p, out.url);
    }
  });
}

// "groups" is read as a vector of Group, each read by key or by position in turn.
constexpr std::array<std::string_view, 6> kScheduleKeys = {"found", "reason", "tge_date", "total_supply", "groups", "notes"};

Result<void> read(const Located& doc, const json& v, const std::string& path, Schedule& out) {
  return record(doc, v, path, "struct Schedule", kScheduleKeys, [&](size_t i, const json& m, const std::string& p) -> Result<void> {
    switch (i) {
      case 0: return read(doc, m, p, out.found);
      case 1: return read(doc, m, p, out.reason);
      case 2: return read(doc, m, p, out.tge_date);
      case 3: return read(doc, m, p, out.total_supply);
      case 4: return read(doc, m, p, out.groups);
      default: return read(doc, m, p, out.notes);
    }
  });
}

constexpr std::array<std::string_view, 3> kVerdictKeys = {"status", "tge", "note"};

Result<void> read(const Located& doc, const json& v, const std::string& path, Verdict& out) {
  return record(doc, v, path, "struct Verdict", kVerdictKeys, [&](size_t i, const json& m, const std::string& p) -> Result<void> {
    switch (i) {
      case 0: return read(doc, m, p, out.status);
      case 1: return read(doc, m, p, out.tge);
      default: return read(doc, m, p, out.note);
    }
  });
}

Result<void> read(const Located& doc, const json& v, const std::string& path, unlocks::Manual& out) {
  // Manual records are read by unlocks::manual_from_json; this reader only places that function's
  // message at path.
  auto m = unlocks::manual_from_json(v);
  if (!m) return std::unexpected(doc.at(path, m.error().message));
  out = std::move(*m);
  return {};
}

// There are 23 keys. The DocCoin switch handles indexes 0 to 21, and the last key, review_note,
// falls to the default case.
constexpr std::array<std::string_view, 23> kCoinKeys = {
    "coin",     "name",      "gecko",   "symbol", "price",    "circ",    "total",  "links",
    "links_at", "user_urls", "pages",   "pdf",    "found_at", "stage",   "note",   "hash",
    "read_hash", "read_at",  "schedule", "tge",   "unlocks",  "status",  "review_note"};

Result<void> read(const Located& doc, const json& v, const std::string& path, DocCoin& out) {
  return record(doc, v, path, "struct DocCoin", kCoinKeys, [&](size_t i, const json& m, const std::string& p) -> Result<void> {
    switch (i) {
      case 0: return read(doc, m, p, out.coin);
      case 1: return read(doc, m, p, out.name);
      case 2: return read(doc, m, p, out.gecko);
      case 3: return read(doc, m, p, out.symbol);
      // price, circ and total are read with read_stored_number because num() may have written them
      // as null.
      case 4: return read_stored_number(doc, m, p, out.price);
      case 5: return read_stored_number(doc, m, p, out.circ);
      case 6: return read_stored_number(doc, m, p, out.total);
      case 7: return read(doc, m, p, out.links);
      case 8: return read(doc, m, p, out.links_at);
      case 9: return read(doc, m, p, out.user_urls);
      case 10: return read(doc, m, p, out.pages);
      case 11: return read(doc, m, p, out.pdf);
      case 12: return read(doc, m, p, out.found_at);
      case 13: return read(doc, m, p, out.stage);
      case 14: return read(doc, m, p, out.note);
      case 15: return read(doc, m, p, out.hash);
      case 16: return read(doc, m, p, out.read_hash);
      case 17: return read(doc, m, p, out.read_at);
      case 18: return read(doc, m, p, out.schedule);
      case 19: return read(doc, m, p, out.tge);
      case 20: return read(doc, m, p, out.unlocks);
      case 21: return read(doc, m, p, out.status);
      default: return read(doc, m, p, out.review_note);
    }
  });
}

Result<void> read_coins(const Located& doc, const json& v, const std::string& path, Coins& out) {
  // Coins are a JSON object keyed by ticker, and each record's path is its ticker. out is replaced
  // only after every record reads.
  if (!v.is_object()) return std::unexpected(wrong(doc, v, path, "a map"));
  Coins coins;
  for (const auto& [ticker, record_value] : v.items()) {
    DocCoin c;
    if (auto r = read(doc, record_value, Located::child_path(path, ticker), c); !r) return r;
    coins.emplace(ticker, std::move(c));
  }
  out = std::move(coins);
  return {};
}

constexpr std::array<std::string_view, 3> kStateKeys = {"last_find", "last_read", "coins"};

template <class T>
Result<T> from_text(std::string_view text) {
  auto doc = Located::parse(text);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  if (auto r = read(*doc, doc->root(), std::string(), out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace

// ordered_json keeps insertion order, so the keys are written in the order of kPageKeys.
ordered_json page_json(const Page& p) {
  ordered_json o = ordered_json::object();
  o["url"] = p.url;
  o["title"] = p.title;
  o["score"] = p.score;
  o["chars"] = p.chars;
  return o;
}

ordered_json group_json(const Group& g) {
  ordered_json o = ordered_json::object();
  o["name"] = g.name;
  o["category"] = g.category;
  // Empty optionals are written as null, and so are non-finite numbers.
  o["share_pct"] = opt_num(g.share_pct);
  o["tokens"] = opt_num(g.tokens);
  o["at_tge_pct"] = num(g.at_tge_pct);
  o["cliff_months"] = num(g.cliff_months);
  o["cliff_release_pct"] = num(g.cliff_release_pct);
  o["vesting"] = g.vesting;
  o["vest_months"] = num(g.vest_months);
  o["start_date"] = opt_text(g.start_date);
  o["quote"] = g.quote;
  o["url"] = g.url;
  return o;
}

ordered_json schedule_json(const Schedule& s) {
  ordered_json o = ordered_json::object();
  o["found"] = s.found;
  o["reason"] = s.reason;
  o["tge_date"] = opt_text(s.tge_date);
  o["total_supply"] = opt_num(s.total_supply);
  ordered_json groups = ordered_json::array();
  for (const Group& g : s.groups) groups.push_back(group_json(g));
  o["groups"] = std::move(groups);
  o["notes"] = s.notes;
  return o;
}

ordered_json coin_json(const DocCoin& c) {
  ordered_json o = ordered_json::object();
  o["coin"] = c.coin;
  o["name"] = c.name;
  o["gecko"] = c.gecko;
  o["symbol"] = c.symbol;
  o["price"] = num(c.price);
  o["circ"] = num(c.circ);
  o["total"] = num(c.total);
  o["links"] = c.links;
  o["links_at"] = c.links_at;
  o["user_urls"] = c.user_urls;
  ordered_json pages = ordered_json::array();
  for (const Page& p : c.pages) pages.push_back(page_json(p));
  o["pages"] = std::move(pages);
  o["pdf"] = c.pdf;
  o["found_at"] = c.found_at;
  o["stage"] = c.stage;
  o["note"] = c.note;
  o["hash"] = c.hash;
  o["read_hash"] = c.read_hash;
  o["read_at"] = c.read_at;
  // An absent schedule is written as null, which the optional reader reads back as empty.
  o["schedule"] = c.schedule ? schedule_json(*c.schedule) : ordered_json(nullptr);
  o["tge"] = opt_text(c.tge);
  ordered_json list = ordered_json::array();
  for (const unlocks::Manual& m : c.unlocks) list.push_back(unlocks::manual_json(m));
  o["unlocks"] = std::move(list);
  o["status"] = c.status;
  o["review_note"] = c.review_note;
  return o;
}

ordered_json state_json(const DocsState& s) {
  ordered_json o = ordered_json::object();
  o["last_find"] = s.last_find;
  o["last_read"] = s.last_read;
  ordered_json coins = ordered_json::object();
  // Written keyed by ticker, the object form that read_coins expects.
  for (const auto& [ticker, c] : s.coins) coins[ticker] = coin_json(c);
  o["coins"] = std::move(coins);
  return o;
}

Result<Schedule> schedule_from_text(std::string_view text) { return from_text<Schedule>(text); }

Result<Verdict> verdict_from_text(std::string_view text) { return from_text<Verdict>(text); }

// Not built on from_text, because the coins member needs read_coins, which no read overload
// provides.
Result<DocsState> state_from_text(std::string_view text) {
  auto doc = Located::parse(text);
  if (!doc) return std::unexpected(doc.error());
  DocsState out;
  auto r = record(*doc, doc->root(), std::string(), "struct DocsState", kStateKeys,
                  [&](size_t i, const json& m, const std::string& p) -> Result<void> {
                    switch (i) {
                      case 0: return read(*doc, m, p, out.last_find);
                      case 1: return read(*doc, m, p, out.last_read);
                      default: return read_coins(*doc, m, p, out.coins);
                    }
                  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Writes compact output with an indent of -1, and non-ASCII characters are written as they are
// rather than escaped.
std::string state_text(const DocsState& s) {
  // Bytes that are not UTF-8 are replaced rather than losing the whole state.
  return state_json(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tw::feeds::unlock_docs
