// A fake of DefiLlama's public datasets service on loopback: "/emissionsIndex", the token-emissions
// index the unlock calendar downloads. Nothing of this service was recorded: the index is a hand-made
// document of three projects written after the dataset's public form (a root {"data": [projects]},
// each project with name, gecko_id, protocolSlug, tokenPrice [{symbol, price}], circSupply and
// unlockEvents [{timestamp (s), cliffAllocations [{recipient, category, amount}]}], one project giving
// its unlockEvents as JSON text). Its times are written around 2026-01-01 and served moved by whole
// days so that this day falls on that date, which keeps every unlock at the same distance from today.
//
// The projects: Chainlink (LINK, priced near the fake Binance LINKUSDT; one unlock 10 days ago, one
// in 5 days, one 120 days ahead, and one whose amounts are all 0), Pepe (" pepe ", near
// 1000PEPEUSDT; its events as text, in 12 days) and a project named "<img src=x onerror=alert(1)>"
// (ODD, no perpetual, in 20 days, a category without a label).
#pragma once

#include "fakes/fake_server.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tw::fakes {

class DefillamaFake {
 public:
  static constexpr int64_t kAnchorS = 1'767'225'600;  // 2026-01-01T00:00:00Z

  DefillamaFake();  // serving the index

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // The hand-made index with its times moved so that the anchor is the UTC day of `now_ms`.
  static std::string emissions_index(int64_t now_ms);

  void serve_index();
  void serve_status(int status);                   // an answer of that status and a short text
  void serve_slow(std::chrono::milliseconds delay);  // the index, after `delay`
  void serve_oversized(size_t bytes);              // a JSON document of that many bytes
  void serve_body(std::string body);               // any text as the body, status 200

 private:
  FakeServer server_;
};

}  // namespace tw::fakes
