/*
 * Keeps the snapshot recorder's settings, its cross-process lock and its last-cycle outcome as
 * JSON rows in the settings table, and builds the displayed status from them. Settings are read
 * strictly through ArgType: absent keys keep the RecCfg defaults, and bounded() clamps the result
 * before the loop uses it. The lock row holds an owner and a heartbeat. try_acquire and
 * load_status both judge it with fresh(), whose window grows with the interval. save_last writes
 * the row that load_status reads back.
 */
#include "bt/recorder/recorder_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/args.h"
#include "base/json.h"
#include "base/num.h"
#include "bt/store/settings.h"
#include "json/json.h"

namespace tw::bt::recorder {

namespace {

using json = nlohmann::json;

constexpr const char* kCfgKey = "recorder";
constexpr const char* kLockKey = "recorder_lock";
constexpr const char* kLastKey = "recorder_last";

// Leaves `out` at its default and succeeds when the key is absent; fails only when the key is
// present but unreadable as T.
template <class T>
bool read_member(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  auto v = base::ArgType<T>::read(*it);
  if (!v) return false;
  out = *v;
  return true;
}

struct Lock {
  std::string owner;
  int64_t heartbeat_ms = 0;
};

// What the lock row says; nothing when there is no row or it cannot be read.
std::optional<Lock> read_lock(db::Conn& conn) {
  auto stored = db::get_setting(conn, kLockKey);
  if (!stored || !*stored) return std::nullopt;
  Lock lock;
  const json& v = **stored;
  // A non-object row still counts as a lock, with an empty owner and heartbeat 0, so it is stale
  // unless now lies within the threshold of 0.
  if (!v.is_object()) return lock;
  if (auto o = v.find("owner"); o != v.end() && o->is_string()) lock.owner = o->get<std::string>();
  if (auto h = v.find("heartbeat_ms"); h != v.end()) {
    // A heartbeat that cannot be read as int64_t, such as 1.7e12, stays 0.
    if (auto ms = base::ArgType<int64_t>::read(*h)) lock.heartbeat_ms = *ms;
  }
  return lock;
}

bool fresh(const Lock& lock, uint64_t interval_min, int64_t now_ms) {
  const int64_t threshold = lock_threshold_ms(interval_min);
  // Fresh means less than the threshold in the past and at most the threshold ahead. At 5 minutes
  // the threshold is 1,200,000 ms, so a heartbeat 1,199,999 ms old is fresh and one 1,200,000 ms
  // old is not.
  return base::sat_sub(now_ms, lock.heartbeat_ms) < threshold && base::sat_sub(lock.heartbeat_ms, now_ms) <= threshold;
}

json lock_row(std::string_view owner, int64_t now_ms) { return {{"owner", owner}, {"heartbeat_ms", now_ms}}; }

}  // namespace

nlohmann::ordered_json to_json(const RecCfg& c) {
  return {{"enabled", c.enabled},       {"interval_min", c.interval_min}, {"min_volume", c.min_volume},
          {"max_coins", c.max_coins},   {"concurrency", c.concurrency},   {"retention_days", c.retention_days}};
}

Result<void> RecCfg::save(db::Conn& conn) const { return db::set_setting(conn, kCfgKey, json(to_json(*this))); }

RecCfg RecCfg::bounded() const {
  RecCfg b = *this;
  b.interval_min = std::clamp<uint64_t>(interval_min, 1, 120);
  // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
  if (!(min_volume >= 0)) b.min_volume = 0;
  b.max_coins = std::clamp<uint64_t>(max_coins, 1, 600);
  // Concurrency is not clamped but set to 8, whatever was stored.
  b.concurrency = 8;
  b.retention_days = std::min<uint32_t>(retention_days, 3650);
  return b;
}

std::optional<RecCfg> read_cfg(const json& v) {
  if (!v.is_object()) return std::nullopt;
  RecCfg c;
  // Read into 64 bits first, so that a retention beyond uint32_t is refused rather than wrapped.
  uint64_t retention = c.retention_days;
  if (!read_member(v, "enabled", c.enabled) || !read_member(v, "interval_min", c.interval_min) ||
      !read_member(v, "min_volume", c.min_volume) || !read_member(v, "max_coins", c.max_coins) ||
      !read_member(v, "concurrency", c.concurrency) || !read_member(v, "retention_days", retention))
    return std::nullopt;
  if (retention > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  c.retention_days = static_cast<uint32_t>(retention);
  return c;
}

std::optional<RecCfg> read_cfg_text(std::string_view text) {
  auto v = base::parse_json(text, base::Duplicates::refuse);
  if (!v) return std::nullopt;
  return read_cfg(*v);
}

std::optional<RecCfg> read_stored_cfg(db::Conn& conn) {
  // Read as text, so that a key given twice is seen.
  auto text = db::guarded([&]() -> Result<std::optional<std::string>> {
    auto q = conn.prepared("SELECT value FROM settings WHERE key=?1");
    db::bind_text(*q, 1, kCfgKey);
    // No row yields an empty optional, which becomes the defaults below; a query error fails
    // `text` and gives nothing.
    if (!q->executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(db::col_text(q->getColumn(0)));
  });
  if (!text) return std::nullopt;
  if (!*text) return RecCfg{};
  return read_cfg_text(**text);
}

RecCfg load_cfg(db::Conn& conn) { return read_stored_cfg(conn).value_or(RecCfg{}); }

int64_t lock_threshold_ms(uint64_t interval_min) {
  // Capped before the cast so that a huge uint64_t cannot turn negative. The multiply and add
  // saturate, so 1<<62 minutes gives INT64_MAX.
  const int64_t minutes = static_cast<int64_t>(std::min<uint64_t>(interval_min, std::numeric_limits<int64_t>::max()));
  return base::sat_add(base::sat_mul(minutes, 180'000), 300'000);
}

bool try_acquire(db::Conn& conn, std::string_view owner, uint64_t interval_min, int64_t now_ms) {
  auto taken = db::in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<bool> {
    const auto lock = read_lock(conn);
    // The caller's own lock is retaken however fresh, which also refreshes its heartbeat.
    if (lock && lock->owner != owner && fresh(*lock, interval_min, now_ms)) return false;
    (void)db::set_setting(conn, kLockKey, lock_row(owner, now_ms));
    return true;
  });
  // A failed transaction counts as not taken.
  return taken && *taken;
}

// Overwrites the row without checking who holds it.
void heartbeat(db::Conn& conn, std::string_view owner, int64_t now_ms) {
  (void)db::set_setting(conn, kLockKey, lock_row(owner, now_ms));
}

void release(db::Conn& conn, std::string_view owner) {
  auto stored = db::get_setting(conn, kLockKey);
  if (!stored || !*stored || !(*stored)->is_object()) return;
  auto o = (*stored)->find("owner");
  // A missing, non-text or different owner leaves the row in place.
  if (o == (*stored)->end() || !o->is_string() || o->get_ref<const std::string&>() != owner) return;
  (void)db::delete_setting(conn, kLockKey);
}

std::optional<CycleReport> read_report(const json& v) {
  const char* keys[] = {"started_ms", "finished_ms", "eligible", "written", "failed"};
  // Pointers into `v`, taken from the object by key or from the array by position, in the order of
  // `keys`.
  const json* parts[5] = {};
  if (v.is_object()) {
    for (int i = 0; i < 5; ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) return std::nullopt;
      parts[i] = &*it;
    }
  } else if (v.is_array() && v.size() == 5) {
    for (int i = 0; i < 5; ++i) parts[i] = &v[static_cast<size_t>(i)];
  } else {
    return std::nullopt;
  }
  auto started = base::ArgType<int64_t>::read(*parts[0]);
  auto finished = base::ArgType<int64_t>::read(*parts[1]);
  auto eligible = base::ArgType<uint64_t>::read(*parts[2]);
  auto written = base::ArgType<uint64_t>::read(*parts[3]);
  auto failed = base::ArgType<uint64_t>::read(*parts[4]);
  if (!started || !finished || !eligible || !written || !failed) return std::nullopt;
  return CycleReport{*started, *finished, *eligible, *written, *failed};
}

json report_json(const CycleReport& r) {
  return {{"started_ms", r.started_ms}, {"finished_ms", r.finished_ms}, {"eligible", r.eligible},
          {"written", r.written}, {"failed", r.failed}};
}

Result<void> save_last(db::Conn& conn, const CycleOutcome& outcome) {
  json value;
  // Exactly one of "cycle" and "error" is non-null, so an error outcome replaces the last report.
  if (const auto* report = std::get_if<CycleReport>(&outcome)) value = {{"cycle", report_json(*report)}, {"error", nullptr}};
  else value = {{"cycle", nullptr}, {"error", std::get<Error>(outcome).message}};
  return db::set_setting(conn, kLastKey, value);
}

// "progress" is always null here.
json to_json(const RecStatus& s) {
  return {{"running", s.running},
          {"owner", s.owner ? json(*s.owner) : json(nullptr)},
          {"last_cycle", s.last_cycle ? report_json(*s.last_cycle) : json(nullptr)},
          {"last_error", s.last_error ? json(*s.last_error) : json(nullptr)},
          {"progress", nullptr}};
}

RecStatus load_status(db::Conn& conn, int64_t now_ms) {
  RecStatus s;
  // The interval the loop runs on, which is the bounded one.
  const RecCfg cfg = load_cfg(conn).bounded();
  if (auto stored = db::get_setting(conn, kLockKey); stored && *stored) {
    const json& v = **stored;
    // The owner comes from the raw row even when the lock is stale; read_lock reads the row again
    // to decide whether it is running.
    if (v.is_object())
      if (auto o = v.find("owner"); o != v.end() && o->is_string()) s.owner = o->get<std::string>();
    if (auto lock = read_lock(conn)) s.running = fresh(*lock, cfg.interval_min, now_ms);
  }
  if (auto last = db::get_setting(conn, kLastKey); last && *last && (*last)->is_object()) {
    const json& v = **last;
    // A null "cycle", as save_last writes after an error, reads as no report.
    if (auto c = v.find("cycle"); c != v.end()) s.last_cycle = read_report(*c);
    if (auto e = v.find("error"); e != v.end() && e->is_string()) s.last_error = e->get<std::string>();
  }
  return s;
}

}  // namespace tw::bt::recorder
