/*
 * Serves a hand-made token-emissions index at one fixed path. The times in the index are moved to
 * the current UTC day on each request. Each serve_* call registers a GET route on that path.
 * FakeServer replaces an earlier route with the same method, path and query, so the latest call
 * decides what every later request gets. serve_index and serve_slow rebuild the document per
 * request from the wall clock. The status, oversized and body variants answer with a fixed reply.
 */
#include "fakes/defillama_fake.h"
#include "json/json.h"

namespace tw::fakes {

namespace {

constexpr const char* kPath = "/emissionsIndex";

// Written around the anchor (1767225600 = 2026-01-01T00:00:00Z); one day is 86400 s.
constexpr const char* kIndex = R"json({
  "data": [
    {
      "name": "Chainlink",
      "gecko_id": "chainlink",
      "protocolSlug": "chainlink",
      "tokenPrice": [{"symbol": "LINK", "price": 17.9}],
      "circSupply": 300000000,
      "unlockEvents": [
        {"timestamp": 1766361600, "cliffAllocations": [
          {"recipient": "Team", "category": "insiders", "amount": 5000000},
          {"recipient": "Seed investors", "category": "privateSale", "amount": 3000000},
          {"recipient": "Foundation", "category": "noncirculating", "amount": 2000000}]},
        {"timestamp": 1767700800, "cliffAllocations": [
          {"recipient": "Node operators", "category": "staking", "amount": 4000000},
          {"recipient": "Community", "category": "ecosystem", "amount": 0}]},
        {"timestamp": 1769817600, "cliffAllocations": [
          {"recipient": "Grants", "category": "ecosystem", "amount": 0}]},
        {"timestamp": 1777593600, "cliffAllocations": [
          {"recipient": "Team", "category": "insiders", "amount": 6000000}]}
      ]
    },
    {
      "name": "Pepe",
      "gecko_id": "pepe",
      "protocolSlug": "pepe",
      "tokenPrice": [{"symbol": " pepe ", "price": 0.0000118}],
      "circSupply": 420690000000000,
      "unlockEvents": "[{\"timestamp\": 1768291200, \"cliffAllocations\": [{\"recipient\": \"Airdrop round 2\", \"category\": \"airdrop\", \"amount\": 15000000000000}]}]"
    },
    {
      "name": "<img src=x onerror=alert(1)>",
      "protocolSlug": "odd-project",
      "tokenPrice": [{"symbol": "ODD", "price": 0.25}],
      "unlockEvents": [
        {"timestamp": 1768953600.5, "cliffAllocations": [
          {"recipient": "Core contributors", "category": "team-vesting", "amount": 1000000}]}
      ]
    }
  ]
})json";

// Shifts only arrays; anything else is left untouched. A float timestamp stays a float, so a
// fractional second such as .5 survives the shift, and an integer stays an integer. Values that
// are not numbers are left as they are.
void shift_events(nlohmann::json& events, int64_t shift_s) {
  if (!events.is_array()) return;
  for (auto& e : events) {
    auto& ts = e["timestamp"];
    if (ts.is_number_float()) ts = ts.get<double>() + static_cast<double>(shift_s);
    else if (ts.is_number()) ts = ts.get<int64_t>() + shift_s;
  }
}

}  // namespace

DefillamaFake::DefillamaFake() { serve_index(); }

std::string DefillamaFake::emissions_index(int64_t now_ms) {
  const int64_t day_s = 86'400;
  // Integer division floors to the start of the UTC day. For example, a now_ms three days and five
  // hours after the anchor gives today_s = kAnchorS + 259200, so shift = 259200 and every event
  // moves exactly three days later. Its time of day is unchanged.
  const int64_t today_s = now_ms / 1000 / day_s * day_s;
  const int64_t shift = today_s - kAnchorS;
  nlohmann::json doc = nlohmann::json::parse(kIndex);
  for (auto& p : doc["data"]) {
    auto& events = p["unlockEvents"];
    // An unlockEvents given as JSON text is parsed, shifted and written back as text. A client
    // then still sees the string form, with moved times inside it.
    if (events.is_string()) {
      nlohmann::json inner = nlohmann::json::parse(events.get<std::string>());
      shift_events(inner, shift);
      events = inner.dump();
    } else {
      shift_events(events, shift);
    }
  }
  return doc.dump();
}

namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void DefillamaFake::serve_index() {
  // The handler reads the wall clock at request time, not at registration, so a fake kept alive
  // across midnight serves the new day's shift.
  server_.route("GET", kPath, [](const RecordedRequest&) { return HttpReply::json(emissions_index(wall_ms())); });
}

void DefillamaFake::serve_status(int status) {
  server_.route("GET", kPath, HttpReply::text("upstream unavailable", status));
}

void DefillamaFake::serve_slow(std::chrono::milliseconds delay) {
  server_.route("GET", kPath, [delay](const RecordedRequest&) {
    HttpReply reply = HttpReply::json(emissions_index(wall_ms()));
    reply.with_delay(delay);
    return reply;
  });
}

void DefillamaFake::serve_oversized(size_t bytes) {
  std::string body = "{\"data\":[],\"pad\":\"";
  // The prefix is 18 bytes and the closing quote and brace add 2. For bytes = 100, 80 'x' are
  // added and the body is exactly 100 bytes. For 20 or fewer, no padding is added and the body is
  // always 20 bytes.
  if (bytes > body.size() + 2) body += std::string(bytes - body.size() - 2, 'x');
  body += "\"}";
  server_.route("GET", kPath, HttpReply::json(std::move(body)));
}

void DefillamaFake::serve_body(std::string body) { server_.route("GET", kPath, HttpReply::text(std::move(body))); }

}  // namespace tw::fakes
