/*
 * Holds the unlock calendar's state: dataset events with their fetch time, manual entries, docs
 * entries, daily opens and a status. It builds the merged event list from that state. from_store
 * restores it from the key-value store; a cache written under another version keeps its events but
 * counts as never fetched. all() adds an event for each manual entry and for each docs entry whose
 * coin is in neither list, then sorts by time. Each piece of state has its own mutex, and readers
 * return copies.
 */
#include "feeds/unlocks/unlocks.h"

#include "base/json.h"
#include "base/num.h"
#include "feeds/host.h"
#include "json/json.h"
#include "store/db.h"

#include <algorithm>
#include <cctype>

namespace tw::feeds::unlocks {

namespace {

Opens opens_from_text(std::string_view text) {
  auto v = base::parse_json(text);
  // Any unreadable text gives an empty map.
  if (!v || !v->is_object()) return {};
  Opens out;
  for (const auto& [key, price] : v->items()) {
    // One non-numeric price discards the whole map, not just that entry.
    if (!price.is_number()) return {};
    out.emplace(key, price.get<double>());
  }
  return out;
}

std::string lower_ascii(std::string text) {
  // Casts through unsigned char because std::tolower is undefined on negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// floor_div rounds toward minus infinity, so a time before the epoch maps to the start of its own
// day: -1 gives -kDayMs.
int64_t day_start(int64_t ts) { return base::floor_div(ts, kDayMs) * kDayMs; }

std::string open_key(std::string_view symbol, int64_t ts) {
  // Two times on the same UTC day share a key.
  return std::string(symbol) + ":" + std::to_string(day_start(ts));
}

Event manual_event(const Manual& entry, const std::vector<Event>& dataset) {
  const Event* same = nullptr;
  for (const Event& e : dataset) {
    // The first dataset event of the same coin, skipping manual ones, supplies what the entry
    // lacks.
    if (!e.manual && e.coin == entry.coin) {
      same = &e;
      break;
    }
  }
  Event e;
  e.id = "manual:" + entry.id;
  e.ts = entry.ts;
  e.coin = entry.coin;
  e.tokens = entry.tokens;
  e.allocs = entry.allocs;
  // Uses the entry's name first, then the dataset's, then the coin itself.
  e.name = !entry.name.empty() ? entry.name : same ? same->name : entry.coin;
  e.gecko = same ? same->gecko : std::string();
  // Without a dataset match the slug is "manual-" plus the lowercased coin, so ZZZ becomes
  // manual-zzz.
  e.slug = same ? same->slug : "manual-" + lower_ascii(entry.coin);
  e.price = 0;
  // The entry's own supply counts only when it is above 0.
  e.circ = entry.circ > 0 ? entry.circ : same ? same->circ : 0;
  e.manual = true;
  return e;
}

std::shared_ptr<Unlocks> Unlocks::from_store(store::Db& db, std::vector<DocsEntry> docs) {
  auto u = std::make_shared<Unlocks>();
  u->docs_ = std::move(docs);
  if (auto text = db.kv_get(kCacheKey)) {
    if (auto cache = cache_from_text(*text)) {
      u->events_ = std::move(cache->events);
      // A cache of another version keeps its events but gets fetched 0, so the stored note below
      // is not set.
      u->fetched_ = cache->ver == kCacheVersion ? cache->fetched : 0;
    }
  }
  if (auto text = db.kv_get(kOpensKey)) u->opens_ = opens_from_text(*text);
  if (u->fetched_ > 0) u->status_ = {true, std::string(kStoredNote)};
  if (auto text = db.kv_get(kManualKey)) {
    if (auto list = manuals_from_text(*text)) u->manual_ = std::move(*list);
  }
  return u;
}

std::vector<Event> Unlocks::all() const {
  std::vector<Event> out = events();
  const size_t dataset_count = out.size();
  std::lock_guard manual_lock(manual_mutex_);
  // These sets hold views into manual_ and into `out`. They are read only before `out` grows at
  // the insert below, which may reallocate it.
  std::set<std::string_view> manual_coins;
  std::set<std::string_view> dataset_coins;
  for (const Manual& m : manual_) manual_coins.insert(m.coin);
  for (size_t i = 0; i < dataset_count; ++i) dataset_coins.insert(out[i].coin);
  std::vector<Event> extra;
  extra.reserve(manual_.size());
  // manual_event reads the dataset's part of `out` only; the additions go to `extra` first.
  const std::vector<Event>& dataset = out;
  for (const Manual& m : manual_) extra.push_back(manual_event(m, dataset));
  {
    std::lock_guard docs_lock(docs_mutex_);
    for (const DocsEntry& d : docs_) {
      // A docs entry is dropped when its coin has a manual entry or any dataset event; manual
      // entries are never dropped.
      if (manual_coins.contains(d.record.coin) || dataset_coins.contains(d.record.coin)) continue;
      Event e = manual_event(d.record, dataset);
      e.id = "docs:" + d.record.id;
      e.docs = true;
      e.src = d.src;
      e.price = d.price;
      extra.push_back(std::move(e));
    }
  }
  out.insert(out.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  // Stable, so on equal times dataset events stay ahead of manual entries, and manual entries
  // ahead of docs entries.
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
  return out;
}

std::set<std::string, std::less<>> Unlocks::llama_coins() const {
  std::lock_guard lock(events_mutex_);
  std::set<std::string, std::less<>> out;
  // Only dataset events are counted; manual and docs entries are not held in events_.
  for (const Event& e : events_) out.insert(e.coin);
  return out;
}

void Unlocks::set_docs(Host& host, std::vector<DocsEntry> docs) {
  {
    std::lock_guard lock(docs_mutex_);
    docs_ = std::move(docs);
  }
  // Emitted after the lock is released.
  host.emit("unlocks", nlohmann::json::object());
}

std::vector<Event> Unlocks::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

int64_t Unlocks::fetched() const {
  std::lock_guard lock(fetched_mutex_);
  return fetched_;
}

void Unlocks::set_dataset(std::vector<Event> events, int64_t fetched) {
  {
    std::lock_guard lock(events_mutex_);
    events_ = std::move(events);
  }
  // fetched_ is set after events_, each under its own lock.
  std::lock_guard lock(fetched_mutex_);
  fetched_ = fetched;
}

Status Unlocks::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void Unlocks::set_status(bool ok, std::string note) {
  std::lock_guard lock(status_mutex_);
  status_ = {ok, std::move(note)};
}

std::vector<Manual> Unlocks::manual() const {
  std::lock_guard lock(manual_mutex_);
  return manual_;
}

void Unlocks::set_manual(std::vector<Manual> list) {
  std::lock_guard lock(manual_mutex_);
  manual_ = std::move(list);
}

Opens Unlocks::opens() const {
  std::lock_guard lock(opens_mutex_);
  return opens_;
}

}  // namespace tw::feeds::unlocks
