/*
 * Tests for the recorder's snapshot store. They cover how metrics Data is encoded into a blob and
 * decoded back, how field masks and required masks are derived, how stored timestamps join into
 * per-symbol ranges, how look-back lookups work, and how pruning and statistics behave. Every
 * database test opens a fresh store in its own temporary directory, so rows from one test never
 * reach another. Times are built from kNoon plus whole minutes, so the gaps can be read directly
 * against the 20-minute join rule.
 */
#include "bt/context/snapshots.h"

#include <gtest/gtest.h>

#include "base/gzip.h"
#include "bt/store/test_support.h"
#include "json/json.h"

namespace tw::bt::recorder {
namespace {

using metrics::Data;
using testing::open_fresh;
using testing::scalar;
using testing::TempDir;

// One minute in milliseconds; offsets below are written as a count of minutes times kMin.
constexpr int64_t kMin = 60'000;
constexpr int64_t kNoon = 1'700'049'600'000;  // 12:00 UTC

// Builds a blob in the packed form that encode is seen to produce: a '\x01' tag byte followed by
// the zlib stream of the text. This lets the cases feed hand-written JSON to decode.
std::string packed(const std::string& text) { return std::string(1, '\x01') + base::zlib_compress(text, 9); }

using Spans = std::vector<std::pair<int64_t, int64_t>>;

// Empty Data encodes to the tag byte plus an array of 31 nulls. It decodes back to empty Data and
// has no mask bits.
TEST(TrainerSnapshots, EncodeAndDecode) {
  const std::string empty = encode(Data{});
  ASSERT_EQ(empty[0], '\x01');
  auto text = base::inflate(std::string_view(empty).substr(1));
  ASSERT_TRUE(text);
  nlohmann::json nulls = nlohmann::json::array();
  // 31 is the number of stored fields; the derived fields take no slot in the array.
  for (int i = 0; i < 31; ++i) nulls.push_back(nullptr);
  EXPECT_EQ(*text, nulls.dump());
  EXPECT_EQ(*decode(empty), Data{});
  EXPECT_EQ(field_mask(Data{}), 0);

  // The 31 stored fields come back; the derived ones are not stored.
  Data full{.price = 1.5, .funding_flip = "to_negative", .ath_change_pct = -40.5, .oi_market_cap_ratio = 3,
            .composite_score = 50};
  // The expected value after a round trip keeps only the stored fields; oi_market_cap_ratio and
  // composite_score are dropped by encode.
  Data stored{.price = 1.5, .funding_flip = "to_negative", .ath_change_pct = -40.5};
  EXPECT_EQ(*decode(encode(full)), stored);

  // One decode input. The name labels failures, and an empty want means decode must return an
  // error.
  struct Case {
    const char* name;
    std::string blob;
    std::optional<Data> want;  // nullopt: an error
  };
  // An unpacked blob is read as a plain JSON object, and derived fields are accepted there. Inside
  // the packed form only a flat array of numbers, strings, booleans or nulls is accepted. Elements
  // past the 31st are ignored, and a short array leaves the remaining fields unset. A null
  // element, like index 17 in the 20-element case, also leaves its field unset.
  const Case cases[] = {
      {"plain object", R"({"price": 2, "composite_score": 7})", Data{.price = 2, .composite_score = 7}},
      {"empty", "", std::nullopt},
      {"33 elements", packed(R"([3,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
                             R"(null,null,null,null,null,null,null,null,null,null,null,null,null,-1,"x",true])"),
       Data{.price = 3, .ath_change_pct = -1}},
      {"20 elements", packed("[4,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,null,18,19]"),
       Data{.price = 4, .price_change_pct_24h = 1, .spot_volume_usd = 2, .futures_volume_usd = 3,
            .funding_rate_8h = 4, .funding_rate_1h = 5, .index_price = 6, .basis_pct = 7,
            .open_interest_contracts = 8, .open_interest_usd = 9, .global_long_short_ratio = 10,
            .top_trader_account_ratio = 11, .top_trader_position_ratio = 12, .taker_buy_sell_ratio = 13,
            .oi_change_pct_24h = 14, .funding_avg_7d_pct = 15, .funding_interval_hours = 16,
            .global_ratio_24h_min = 18, .global_ratio_24h_max = 19}},
      {"packed object", packed(R"({"price":1})"), std::nullopt},
      {"wrong element type", packed(R"(["1"])"), std::nullopt},
      {"corrupt stream", std::string("\x01garbage", 8), std::nullopt},
      // What the quick reader of the flat array leaves to the general one reads the same way.
      {"blanks, exponents and an escaped text",
       packed(" [ 1.5e1 , -0 ,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,\"to_\\u0070ositive\"] "),
       Data{.price = 15, .price_change_pct_24h = 0, .funding_flip = "to_positive"}},
      {"a nested element", packed("[[1]]"), std::nullopt},
      {"an unterminated array", packed("[1,2"), std::nullopt},
      {"a malformed number", packed("[01]"), std::nullopt},
      {"a zlib bomb", packed(std::string(1 << 20, ' ')), std::nullopt},
  };
  // Presence is compared first, so a case that unexpectedly fails or succeeds reports its name
  // instead of dereferencing an empty result.
  for (const auto& c : cases) {
    auto got = decode(c.blob);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
  // A megabyte of spaces compresses to a few bytes but inflates past the 65536-byte cap, and the
  // error names that cap.
  EXPECT_EQ(decode(packed(std::string(1 << 20, ' '))).error().message, "inflate: output exceeds 65536 bytes");
}

// A mask bit is set only when every field of its group is present. For example, open_interest_usd
// alone gives 0 and needs oi_change_pct_24h as well.
TEST(TrainerSnapshots, MasksAndRequiredKinds) {
  EXPECT_EQ(field_mask({.global_long_short_ratio = 1, .top_trader_position_ratio = 1}), kMaskLs);
  EXPECT_EQ(field_mask({.global_long_short_ratio = 1}), 0);
  EXPECT_EQ(field_mask({.open_interest_usd = 1}), 0);
  EXPECT_EQ(field_mask({.open_interest_usd = 1, .oi_change_pct_24h = 2}), kMaskOi);
  EXPECT_EQ(field_mask({.taker_buy_sell_ratio = 1, .market_cap = 5}), kMaskTaker | kMaskMcap);
  // Kind names are matched case-sensitively: "LS" contributes no bit.
  const std::vector<std::string> kinds{"ls", "mcap", "funding"}, upper{"LS"};
  EXPECT_EQ(required_mask(kinds), 9);
  EXPECT_EQ(required_mask(upper), 0);
}

// Points at 0, 15 and 35 minutes join, with gaps of 15 and then exactly 20. The point at 60 is 25
// minutes after 35, so it opens its own range, which starts and ends at the same time.
TEST(TrainerSnapshots, RangesJoinWithinTwentyMinutes) {
  TempDir dir;
  auto conn = open_fresh(dir);
  const Data ls{.global_long_short_ratio = 1, .top_trader_account_ratio = 1};
  const Data mcap{.market_cap = 1};
  // A gap of exactly 20 minutes joins; 25 minutes opens a new range.
  for (int64_t m : {0, 15, 35, 60}) ASSERT_TRUE(insert_snapshot(conn, "AUSDT", kNoon + m * kMin, ls));
  // A required mask of 0 asks for no kind, so every stored range is returned.
  EXPECT_EQ((*ranges(conn, 0))["AUSDT"], (Spans{{kNoon, kNoon + 35 * kMin}, {kNoon + 60 * kMin, kNoon + 60 * kMin}}));

  // Inside a range: unchanged; the same (symbol, ts) again replaces the row and its mask.
  ASSERT_TRUE(insert_snapshot(conn, "AUSDT", kNoon + 20 * kMin, ls));
  // Replacing the row at +20 with a market-cap-only snapshot does not shrink the ls range; its
  // mask column does change.
  ASSERT_TRUE(insert_snapshot(conn, "AUSDT", kNoon + 20 * kMin, mcap));
  // Four timestamps from the loop plus the new one at +20. The second insert at +20 replaced the
  // row rather than adding one.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM snapshots"), 4 + 1);
  EXPECT_EQ(scalar(conn, "SELECT mask FROM snapshots WHERE ts = " + std::to_string(kNoon + 20 * kMin)), kMaskMcap);
  EXPECT_EQ((*ranges(conn, kMaskLs))["AUSDT"], (Spans{{kNoon, kNoon + 35 * kMin}, {kNoon + 60 * kMin, kNoon + 60 * kMin}}));

  // Two masks five minutes apart: two stored ranges, one span for a requirement both meet.
  ASSERT_TRUE(insert_snapshot(conn, "BUSDT", kNoon, {.taker_buy_sell_ratio = 1, .market_cap = 1}));
  ASSERT_TRUE(insert_snapshot(conn, "BUSDT", kNoon + 5 * kMin, mcap));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM snapshot_ranges WHERE symbol = 'BUSDT'"), 2);
  // Both BUSDT rows carry the market-cap bit, so the span runs from noon to +5.
  EXPECT_EQ((*ranges(conn, kMaskMcap))["BUSDT"], (Spans{{kNoon, kNoon + 5 * kMin}}));
  // Only the noon row carries the taker bit, so the span is a single point.
  EXPECT_EQ((*ranges(conn, kMaskTaker))["BUSDT"], (Spans{{kNoon, kNoon}}));
  EXPECT_FALSE(ranges(conn, kMaskLs)->contains("BUSDT"));
}

// snapshot_at finds the latest row at or before the asked time that is at most max_age old. A row
// one millisecond too old and a row one millisecond later are both ignored, which gives a success
// holding no snapshot.
TEST(TrainerSnapshots, SnapshotAtLooksBackOnly) {
  TempDir dir;
  auto conn = open_fresh(dir);
  const int64_t max_age = 900'000;
  ASSERT_TRUE(insert_snapshot(conn, "AUSDT", kNoon - max_age - 1, {.price = 1}));
  ASSERT_TRUE(insert_snapshot(conn, "AUSDT", kNoon + 1, {.price = 3}));
  EXPECT_EQ(*snapshot_at(conn, "AUSDT", kNoon, max_age), std::nullopt);

  // A row exactly max_age old is inside the window.
  ASSERT_TRUE(insert_snapshot(conn, "AUSDT", kNoon - max_age, {.price = 2}));
  auto at = snapshot_at(conn, "AUSDT", kNoon, max_age);
  ASSERT_TRUE(at && *at);
  EXPECT_EQ((*at)->ts, kNoon - max_age);
  EXPECT_EQ((*at)->data.price, 2);
  // A bound far in the past saturates instead of wrapping.
  EXPECT_EQ((*snapshot_at(conn, "AUSDT", kNoon, INT64_MAX))->data.price, 2);

  // A blob that does not decode fails that lookup only.
  conn.raw().exec("INSERT INTO snapshots VALUES ('BUSDT', " + std::to_string(kNoon) + ", 0, 'not json')");
  EXPECT_FALSE(snapshot_at(conn, "BUSDT", kNoon, max_age));
  EXPECT_TRUE(snapshot_at(conn, "AUSDT", kNoon, max_age));
}

// stats reports the row count, the coin count and the first and last timestamps; with no rows both
// times are empty and serialize as null.
TEST(TrainerSnapshots, PruneAndStats) {
  TempDir dir;
  auto conn = open_fresh(dir);
  const Data mcap{.market_cap = 1};
  EXPECT_EQ(*stats(conn), (RecStats{0, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(to_json(*stats(conn)).dump(), R"({"coins":0,"first_ts":null,"last_ts":null,"snapshots":0})");

  for (int64_t m : {0, 10}) ASSERT_TRUE(insert_snapshot(conn, "AUSDT", kNoon + m * kMin, mcap));  // removed
  for (int64_t m : {60, 70, 80}) ASSERT_TRUE(insert_snapshot(conn, "BUSDT", kNoon + m * kMin, mcap));  // cut
  for (int64_t m : {200, 210}) ASSERT_TRUE(insert_snapshot(conn, "CUSDT", kNoon + m * kMin, mcap));  // kept
  ASSERT_TRUE(insert_snapshot(conn, "CUSDT", kNoon + 210 * kMin, mcap));  // a replacement counts once
  // Seven rows, because the repeated CUSDT timestamp replaced a row, across three coins.
  EXPECT_EQ(*stats(conn), (RecStats{7, 3, kNoon, kNoon + 210 * kMin}));

  const int64_t cutoff = kNoon + 75 * kMin;
  // Every row before the cutoff goes: both AUSDT rows and BUSDT's rows at 60 and 70, which makes
  // 4.
  EXPECT_EQ(*prune(conn, cutoff), 4);
  auto all = *ranges(conn, 0);
  EXPECT_FALSE(all.contains("AUSDT"));
  // The cut range now begins at the cutoff itself, not at the first kept row at +80.
  EXPECT_EQ(all["BUSDT"], (Spans{{cutoff, kNoon + 80 * kMin}}));
  EXPECT_EQ(all["CUSDT"], (Spans{{kNoon + 200 * kMin, kNoon + 210 * kMin}}));
  EXPECT_EQ(*stats(conn), (RecStats{3, 2, kNoon + 80 * kMin, kNoon + 210 * kMin}));
}

}  // namespace
}  // namespace tw::bt::recorder
