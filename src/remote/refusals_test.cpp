/*
 * Tests the refusal log's per-address windows through a sink that collects lines at fixed time
 * points, and the escaping and cutting of header excerpts.
 */
#include "remote/refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/addresses.h"

namespace tw::remote {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLog, AFloodFromOneAddressWritesAFewLinesAndOneSum) {
  std::vector<std::string> lines;
  RefusalLog log(2, 60s, [&](const std::string& line) { lines.push_back(line); });
  const auto t0 = RefusalLog::Clock::time_point{} + 1h;
  const uint32_t flood = *parse_ipv4("10.0.0.9"), other = *parse_ipv4("10.0.0.7");
  for (int i = 0; i < 1000; ++i) log.refused(flood, "refused " + std::to_string(i), t0 + 1ms * i);
  log.refused(other, "other", t0 + 2s);  // another address keeps its own lines
  EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "refused 1", "other"}));
  // At 61 s the window opened at t0 is over, so its 998 held refusals (1000 less the 2 written)
  // are summed before "later" opens a new window.
  log.refused(flood, "later", t0 + 61s);
  EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "refused 1", "other", "998 more refused from 10.0.0.9", "later"}));
  // A flood that stops is summed up without a further refusal from it.
  for (int i = 0; i < 5; ++i) log.refused(flood, "again", t0 + 62s);
  // 200 s is past that window's end at 121 s, so the sweep writes its sum with no further refusal.
  log.sweep(t0 + 200s);
  EXPECT_EQ(lines.back(), "4 more refused from 10.0.0.9");
}

TEST(RefusalLog, HeaderValuesAppearAsShortEscapedExcerpts) {
  struct Case {
    std::string value, shown;
  };
  const std::vector<Case> cases = {
      {"192.168.1.4:8787", "192.168.1.4:8787"},
      {"evil.example\r\nX-Forged: 1", "evil.example\\x0d\\x0aX-Forged: 1"},
      {"a\\b\x7f\xc3\xa9", "a\\x5cb\\x7f\\xc3\\xa9"},
      {std::string(8192, 'h'), std::string(48, 'h') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.value), c.shown) << c.value.substr(0, 20);
}

}  // namespace
}  // namespace tw::remote
