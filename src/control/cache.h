// The tools' time-limited answer cache. CachedFetch wraps any Fetch: it answers an address from a
// stored copy while that copy is valid, keeps new answers for a time that depends on the address
// (ttl_ms), and joins calls for the same address that are in flight at the same moment into one
// inner fetch. It is a Fetch itself, so the scanner and the analysis use it unknowingly.
//
// The key is the address exactly as the caller passed it. A failed fetch is never stored. The store
// holds at most `max_entries` answers; expired entries are purged only when an insert finds it full,
// and while it is full of live entries new answers are returned but not kept.
//
// Two mutexes, `values` and `inflight`, are never held together, and neither is held while the inner
// fetch runs or while a call waits for another's fetch. An initialiser whose task is aborted hands its
// place to the next waiting call, which fetches instead.
#pragma once

#include "base/clock.h"
#include "control/fetch.h"
#include "json/json.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::control::cache {

// How long an answer of this address stays valid from `now_ms` (wall clock), or nothing for an
// address that is not stored:
//   spot /api/v3/klines, futures /fapi/v1/klines with interval=1d&limit=8  until 5 s after the next
//                                                                         UTC midnight, at most 6 h
//   futures /futures/data/... with period=5m&limit=1                     until 10 s after the next
//                                                                         five-minute mark, at most 5 min
//   futures /fapi/v1/exchangeInfo, /fapi/v1/fundingInfo                  30 min
// Query values compare as exact texts ("limit=08" is not stored).
std::optional<int64_t> ttl_ms(std::string_view url, int64_t now_ms, const fetch::Origins& origins);
std::optional<int64_t> ttl_ms(std::string_view url, int64_t now_ms);

struct StoreConfig {
  size_t max_entries = 6'000;
};

struct Cell;

// The stored answers and the fetches in flight; shared by every CachedFetch made over it.
class Store {
 public:
  explicit Store(StoreConfig config = {}) : config_(config) {}

  // Stored entries, expired ones included (tests, benchmarks).
  size_t size() const;
  size_t inflight() const;
  // Calls waiting for a fetch that another call has in flight (tests).
  size_t waiting() const;

 private:
  friend class CachedFetch;
  struct Entry {
    uint64_t expires_at = 0;  // wall-clock ms
    nlohmann::json value;
  };

  std::optional<nlohmann::json> lookup(const std::string& url, uint64_t now) const;
  void insert(const std::string& url, uint64_t now, int64_t ttl, const nlohmann::json& value);
  std::shared_ptr<Cell> join(const std::string& url);
  void leave(const std::string& url, const std::shared_ptr<Cell>& cell);

  const StoreConfig config_;
  mutable std::mutex values_mutex_;
  std::unordered_map<std::string, Entry> values_;
  mutable std::mutex inflight_mutex_;
  std::unordered_map<std::string, std::shared_ptr<Cell>> inflight_;
};

class CachedFetch final : public fetch::Fetch {
 public:
  // A new empty store over `inner`.
  static std::shared_ptr<CachedFetch> over(std::shared_ptr<fetch::Fetch> inner, base::Clock& clock = base::system_clock(),
                                           fetch::Origins origins = fetch::Origins::configured(), StoreConfig config = {});

  CachedFetch(std::shared_ptr<fetch::Fetch> inner, std::shared_ptr<Store> store, bool fresh, base::Clock& clock,
              fetch::Origins origins);

  // A view over the same inner fetch and store that never answers from stored entries but still
  // stores what it fetches.
  std::shared_ptr<CachedFetch> fresh_view() const;

  boost::asio::awaitable<std::optional<nlohmann::json>> json(std::string url, fetch::Context ctx) override;
  // The same with the reason of a failure; calls joining one fetch share its answer or its error.
  boost::asio::awaitable<Result<nlohmann::json>> answer(std::string url, fetch::Context ctx) override;
  std::optional<std::string> budget_low(const fetch::Context& ctx) override { return inner_->budget_low(ctx); }

  const std::shared_ptr<Store>& store() const { return store_; }
  bool fresh() const { return fresh_; }

 private:
  std::shared_ptr<fetch::Fetch> inner_;
  std::shared_ptr<Store> store_;
  bool fresh_;
  base::Clock& clock_;
  fetch::Origins origins_;
};

}  // namespace tw::control::cache
