/*
 * Checks that bucket edges bracket each duration within an eighth of it. A window of recorded
 * durations must yield its count, quantiles within that eighth, the exact maximum and the report
 * text, and an empty window must follow.
 */
#include "base/stage_times.h"

#include <gtest/gtest.h>

namespace tw::base::stages {
namespace {

TEST(StageTimes, BucketsCoverEveryDurationWithinAnEighth) {
  for (int64_t v : {0LL, 1LL, 7LL, 8LL, 9LL, 15LL, 16LL, 1000LL, 250'000LL, 999'999'999LL}) {
    const size_t b = bucket_of(v);
    EXPECT_GE(bucket_upper_us(b), v) << v;
    if (b > 0) {
      EXPECT_LT(bucket_upper_us(b - 1), v) << v;
    }
    // For 1000 the edge is 1023, within 1000 + 125.
    EXPECT_LE(bucket_upper_us(b), v + v / 8) << v;
  }
  EXPECT_EQ(bucket_of(-5), 0u);
  EXPECT_EQ(bucket_of(INT64_MAX), kBuckets - 1);
}

TEST(StageTimes, QuantilesOfAWindowThenAFreshStart) {
  // With recording off the flows sample is dropped; the take after switching on clears whatever
  // other tests left.
  set_on(false);
  record_us(Stage::flows, 5);  // off: not kept
  set_on(true);
  (void)take();
  for (int i = 1; i <= 1000; ++i) record_us(Stage::ingest, i * 1000);  // 1 .. 1000 ms
  record_us(Stage::phone_send, 3);
  auto f = take();
  const Figures& ingest = f[static_cast<size_t>(Stage::ingest)];
  EXPECT_EQ(ingest.n, 1000u);
  // Rank 500 of 1..1000 ms is 500 ms, and its bucket edge lies at most an eighth above it.
  EXPECT_NEAR(static_cast<double>(ingest.p50_us), 500'000, 500'000 / 8);
  EXPECT_NEAR(static_cast<double>(ingest.p99_us), 990'000, 990'000 / 8);
  EXPECT_EQ(ingest.max_us, 1'000'000);
  EXPECT_EQ(f[static_cast<size_t>(Stage::flows)].n, 0u);
  const std::string text = report(f);
  EXPECT_NE(text.find("ingest n=1000 p50="), std::string::npos) << text;
  EXPECT_NE(text.find("max=1000ms"), std::string::npos) << text;
  // 3 µs falls in bucket 3, whose edge of 3 µs prints as 0.00ms.
  EXPECT_NE(text.find("phone_send n=1 p50=0.00ms"), std::string::npos) << text;
  EXPECT_EQ(text.find("flows"), std::string::npos) << text;

  // The previous take zeroed every stage, so the report is empty.
  EXPECT_EQ(report(take()), "");
  set_on(false);
}

}  // namespace
}  // namespace tw::base::stages
