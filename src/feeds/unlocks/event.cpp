/*
 * Converts the unlock records to and from JSON. Writers build ordered_json objects so keys come
 * out in a fixed order, and they turn non-finite floats into null. The text writers catch the
 * library's dump exception and return an empty string. Readers wrap a value in base::Fields and
 * chain take (optional member) and need (required member) with short-circuit &&, so the first
 * failing member's message becomes the error. Record text is parsed refusing duplicate keys, while
 * cache text is parsed without that option.
 */
#include "feeds/unlocks/event.h"

#include "base/args.h"
#include "base/json.h"

#include <cmath>

namespace tw::feeds::unlocks {

Event cliff_event(const Project& p, int64_t ts, std::vector<Alloc> allocs) {
  Event e;
  // Integer division truncates toward zero: a ts of 1700000000900 ms gives the id suffix
  // 1700000000.
  e.id = p.slug + ":" + std::to_string(ts / 1000);
  e.ts = ts;
  e.name = p.name;
  e.coin = p.coin;
  e.gecko = p.gecko;
  e.slug = p.slug;
  // The total is summed from allocs before they are moved into the event below, so this line must
  // stay ahead of the move.
  for (const Alloc& a : allocs) e.tokens += a.tokens;
  e.price = p.price;
  e.circ = p.circ;
  e.allocs = std::move(allocs);
  return e;
}

namespace {

using base::Fields;
using base::Read;
using nlohmann::json;
using nlohmann::ordered_json;

// NaN or infinity is written as null, which a reader of a required number then refuses.
ordered_json num(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

// A member read into `out` when present; a missing one leaves the default.
template <class T>
bool take(const Fields& f, std::string_view key, T& out, std::string& error) {
  // An error here means the member is present but not a T; an empty optional leaves out at its
  // default.
  auto got = f.get<std::optional<T>>(key);
  if (!got) {
    error = std::move(got.error());
    return false;
  }
  if (*got) out = std::move(**got);
  return true;
}

// A member that must be there.
template <class T>
bool need(const Fields& f, std::string_view key, T& out, std::string& error) {
  auto got = f.get<T>(key);
  if (!got) {
    error = std::move(got.error());
    return false;
  }
  out = std::move(*got);
  return true;
}

Read<std::vector<Alloc>> allocs_of(const json& v) {
  // Any non-array fails with the invalid-type message, and the first bad element stops the read
  // with that element's message.
  if (!v.is_array()) return std::unexpected(base::invalid_type(v, "a sequence"));
  std::vector<Alloc> out;
  out.reserve(v.size());
  for (const json& el : v) {
    auto a = alloc_from_json(el);
    if (!a) return std::unexpected(a.error().message);
    out.push_back(std::move(*a));
  }
  return out;
}

// `allocs` as the record readers take it: required for an Event, defaulted for a Manual.
bool allocs_member(const json& v, bool required, std::vector<Alloc>& out, std::string& error) {
  auto it = v.find("allocs");
  if (it == v.end()) {
    if (!required) return true;
    error = "missing field `allocs`";
    return false;
  }
  // For a Manual an explicit null counts as absent; for an Event a null goes on to allocs_of and
  // fails as not a sequence.
  if (!required && it->is_null()) return true;
  auto got = allocs_of(*it);
  if (!got) {
    error = std::move(got.error());
    return false;
  }
  out = std::move(*got);
  return true;
}

}  // namespace

ordered_json alloc_json(const Alloc& a) {
  ordered_json o = ordered_json::object();
  o["to"] = a.to;
  o["cat"] = a.cat;
  o["tokens"] = num(a.tokens);
  return o;
}

ordered_json event_json(const Event& e) {
  ordered_json o = ordered_json::object();
  o["id"] = e.id;
  o["ts"] = e.ts;
  o["name"] = e.name;
  o["coin"] = e.coin;
  o["gecko"] = e.gecko;
  o["slug"] = e.slug;
  o["tokens"] = num(e.tokens);
  o["price"] = num(e.price);
  o["circ"] = num(e.circ);
  ordered_json allocs = ordered_json::array();
  for (const Alloc& a : e.allocs) allocs.push_back(alloc_json(a));
  o["allocs"] = std::move(allocs);
  // manual, docs and src are always written, though the Event reader treats them as optional.
  o["manual"] = e.manual;
  o["docs"] = e.docs;
  o["src"] = e.src;
  return o;
}

ordered_json manual_json(const Manual& m) {
  ordered_json o = ordered_json::object();
  o["id"] = m.id;
  o["coin"] = m.coin;
  o["name"] = m.name;
  o["ts"] = m.ts;
  o["tokens"] = num(m.tokens);
  o["circ"] = num(m.circ);
  ordered_json allocs = ordered_json::array();
  for (const Alloc& a : m.allocs) allocs.push_back(alloc_json(a));
  o["allocs"] = std::move(allocs);
  return o;
}

ordered_json cache_json(const Cache& c) {
  ordered_json o = ordered_json::object();
  o["ver"] = c.ver;
  o["fetched"] = c.fetched;
  ordered_json events = ordered_json::array();
  for (const Event& e : c.events) events.push_back(event_json(e));
  o["events"] = std::move(events);
  return o;
}

Result<Alloc> alloc_from_json(const json& v) {
  Fields f(v, "struct Alloc");
  if (!f.ok()) return fail(f.refusal());
  Alloc a;
  std::string error;
  if (!need(f, "to", a.to, error) || !need(f, "cat", a.cat, error) || !need(f, "tokens", a.tokens, error))
    return fail(error);
  return a;
}

Result<Event> event_from_json(const json& v) {
  Fields f(v, "struct Event");
  if (!f.ok()) return fail(f.refusal());
  Event e;
  std::string error;
  // The order of this chain decides which error is reported: with both id and ts missing, the
  // message names id. allocs is read from v directly, not through Fields.
  const bool ok = need(f, "id", e.id, error) && need(f, "ts", e.ts, error) && need(f, "name", e.name, error) &&
                  need(f, "coin", e.coin, error) && need(f, "gecko", e.gecko, error) &&
                  need(f, "slug", e.slug, error) && need(f, "tokens", e.tokens, error) &&
                  need(f, "price", e.price, error) && need(f, "circ", e.circ, error) &&
                  allocs_member(v, true, e.allocs, error) && take(f, "manual", e.manual, error) &&
                  take(f, "docs", e.docs, error) && take(f, "src", e.src, error);
  if (!ok) return fail(error);
  return e;
}

Result<Manual> manual_from_json(const json& v) {
  Fields f(v, "struct Manual");
  if (!f.ok()) return fail(f.refusal());
  Manual m;
  std::string error;
  // Every member is optional, so "{}" reads as a default Manual; only a present member of the
  // wrong type fails.
  const bool ok = take(f, "id", m.id, error) && take(f, "coin", m.coin, error) && take(f, "name", m.name, error) &&
                  take(f, "ts", m.ts, error) && take(f, "tokens", m.tokens, error) &&
                  take(f, "circ", m.circ, error) && allocs_member(v, false, m.allocs, error);
  if (!ok) return fail(error);
  return m;
}

Result<Manual> manual_from_text(std::string_view text) {
  auto v = base::parse_json(text, base::Duplicates::refuse);
  if (!v) return std::unexpected(v.error());
  return manual_from_json(*v);
}

Result<std::vector<Manual>> manuals_from_json(const json& v) {
  if (!v.is_array()) return fail(base::invalid_type(v, "a sequence"));
  std::vector<Manual> out;
  out.reserve(v.size());
  for (const json& el : v) {
    auto m = manual_from_json(el);
    // One bad element fails the whole list; no partial list is returned.
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<Manual>> manuals_from_text(std::string_view text) {
  auto v = base::parse_json(text, base::Duplicates::refuse);
  if (!v) return std::unexpected(v.error());
  return manuals_from_json(*v);
}

Result<Cache> cache_from_text(std::string_view text) {
  // Parsed without Duplicates::refuse, unlike the record texts.
  auto v = base::parse_json(text);
  if (!v) return std::unexpected(v.error());
  Fields f(*v, "struct Cache");
  if (!f.ok()) return fail(f.refusal());
  Cache c;
  std::string error;
  // A missing ver stays 0 while fetched is required; events is checked by hand below because each
  // element goes through event_from_json.
  if (!take(f, "ver", c.ver, error) || !need(f, "fetched", c.fetched, error)) return fail(error);
  auto events = v->find("events");
  if (events == v->end()) return fail("missing field `events`");
  if (!events->is_array()) return fail(base::invalid_type(*events, "a sequence"));
  c.events.reserve(events->size());
  for (const json& el : *events) {
    auto e = event_from_json(el);
    // One unreadable event fails the whole cache.
    if (!e) return std::unexpected(e.error());
    c.events.push_back(std::move(*e));
  }
  return c;
}

std::string manuals_text(const std::vector<Manual>& list) {
  ordered_json out = ordered_json::array();
  for (const Manual& m : list) out.push_back(manual_json(m));
  try {
    return out.dump();
  } catch (const std::exception&) {
    return {};  // text that is not valid UTF-8
  }
}

std::string cache_text(const Cache& c) {
  try {
    return cache_json(c).dump();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tw::feeds::unlocks
