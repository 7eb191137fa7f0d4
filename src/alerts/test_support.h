// Helpers of the alert tests: a terminal database in a temporary folder, rule and trade builders,
// and a LiveData over hand-made flows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "aggregate/shared_flow.h"
#include "alerts/alert_def.h"
#include "alerts/live_data.h"
#include "json/json.h"
#include "store/db.h"

namespace tw::alerts::testing {

// A fresh directory from mkdtemp per instance, holding terminal.db. A failure is reported with
// ADD_FAILURE and construction goes on, so db can be null.
class TempDb {
 public:
  TempDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw_alerts_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, hence the writable buffer from data().
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    auto opened = store::Db::open(dir_ / "terminal.db");
    if (!opened) ADD_FAILURE() << opened.error().message;
    db = opened ? *opened : nullptr;
  }
  ~TempDb() {
    // Only this holder's reference is dropped before the folder is removed; an engine that still
    // holds the pointer keeps the database open. remove_all with an error_code does not throw.
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A missing key reads as "<absent>", which the tests compare against.
  std::string kv(const std::string& key) const { return db->kv_get(key).value_or("<absent>"); }

  std::shared_ptr<store::Db> db;

 private:
  std::filesystem::path dir_;
};

// Fields not set here keep AlertDef's defaults, such as once false and zero counters.
inline AlertDef rule(std::string id, std::string kind, nlohmann::json params, int64_t cooldown_s = 60,
                     std::string symbol = "BTCUSDT") {
  AlertDef d;
  d.id = std::move(id);
  d.symbol = std::move(symbol);
  d.kind = std::move(kind);
  d.enabled = true;
  d.cooldown_s = cooldown_s;
  d.params = std::move(params);
  return d;
}

struct Tr {
  double price = 100;
  double size = 1;
  int64_t ts = 0;
  // Copied into is_buyer_maker, which the whale message shows as SELL.
  bool sell = false;  // the taker sold
  types::ExchangeId ex = types::ExchangeId::Binance;
  types::Market market = types::Market::Perp;
};

inline types::NormalizedTrade trade(const Tr& t) {
  // The function-local static counter gives every trade built in the process a distinct id, across
  // tests too.
  static int64_t next_id = 1;
  types::NormalizedTrade n;
  // Always BTCUSDT; callers that need another symbol overwrite it afterwards.
  n.symbol = "BTCUSDT";
  n.price = t.price;
  n.size = t.size;
  n.ts = t.ts;
  n.id = next_id++;
  n.market = t.market;
  n.is_buyer_maker = t.sell;
  n.exchange = t.ex;
  return n;
}

// funding() returns the same fundings for every symbol.
class FakeLive final : public LiveData {
 public:
  aggregate::FlowRef flow(std::string_view symbol) const override {
    auto it = flows.find(std::string(symbol));
    return it == flows.end() ? nullptr : it->second;
  }
  std::vector<VenueFunding> funding(std::string_view) const override { return fundings; }
  int64_t session_off_ms() const override { return session_off; }

  // The symbol's flow (tick 1), created on first use, with the trades folded in.
  aggregate::FlowRef feed(const std::vector<Tr>& trades, const std::string& symbol = "BTCUSDT") {
    // operator[] inserts a null entry for a new symbol, which the next line fills with a flow of
    // tick 1.0.
    auto& f = flows[symbol];
    if (!f) f = std::make_shared<aggregate::SharedFlow>(1.0);
    // Held while ingesting, as the engine locks the same mutex around its own calls on the flow.
    std::lock_guard lock(f->mutex);
    for (const auto& t : trades) {
      auto n = trade(t);
      n.symbol = symbol;
      f->flow.ingest(n);
    }
    return f;
  }

  std::map<std::string, aggregate::FlowRef> flows;
  std::vector<VenueFunding> fundings;
  int64_t session_off = 0;
};

// Collects the "alert" events.
struct Events {
  std::mutex mutex;
  std::vector<nlohmann::json> got;
  base::EventSink sink() {
    // The sink captures this, so Events must outlive every engine that still holds it.
    return [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex);
      if (name == "alert") got.push_back(payload);
    };
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    // A payload without "msg" reads as an empty string.
    for (const auto& e : got) out.push_back(e.value("msg", ""));
    return out;
  }
};

}  // namespace tw::alerts::testing
