#include "book/depth_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::book {
namespace {

struct Event {
  int64_t first, final, prev;
};

// The outcome of each event in turn, after a snapshot with lastUpdateId 100: "skip", "apply" or the
// error that ends the connection (nothing is fed after an error).
std::vector<std::string> run(const std::vector<Event>& events) {
  DepthSync sync(100);
  std::vector<std::string> out;
  for (const Event& e : events) {
    auto step = sync.on_event(e.first, e.final, e.prev);
    if (!step) {
      out.push_back(step.error().message);
      break;
    }
    out.push_back(*step == DepthStep::skip ? "skip" : "apply");
  }
  return out;
}

TEST(DepthSync, JoinsTheSnapshotToTheStream) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> outcome;
  };
  const std::vector<Case> cases = {
      {"older skipped, first reaches back, next continues",
       {{90, 99, 80}, {95, 105, 94}, {106, 110, 105}},
       {"skip", "apply", "apply"}},
      {"continuation breaks", {{95, 105, 94}, {106, 110, 104}}, {"apply", "sequence gap"}},
      {"first event after a hole", {{102, 110, 101}}, {"snapshot older than first event"}},
      {"first event starting right after the snapshot", {{101, 110, 100}, {111, 120, 110}}, {"apply", "apply"}},
      {"an older event after the first is still skipped", {{95, 105, 94}, {80, 99, 79}, {106, 107, 105}},
       {"apply", "skip", "apply"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.events), c.outcome) << c.name;
}

}  // namespace
}  // namespace tw::book
