/*
 * Tests the trade journal against a fresh database in a temporary directory for each test, so ids
 * start at 1. Rows built by session() and trade() are written through insert_session and
 * insert_trade, then read back by list_trades, list_counted_trades and list_no_trades. The CSV
 * from trades_csv and sessions_csv is compared byte for byte. The tests also pin down quoting by
 * q, second-precision UTC text from iso, rollback of a failed trade insert, and the order of
 * trades that share a time.
 */
#include "bt/store/journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "bt/store/test_support.h"
#include "json/json.h"

namespace tw::bt::store {
namespace {

using testing::open_fresh;
using testing::scalar;
using testing::TempDir;

// A whole second in milliseconds: its last three digits are zero, so iso(kT + 999) still falls in
// the same second.
constexpr int64_t kT = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

// Each call describes a new session row: it starts one hour before kT and has a plan cursor one
// minute before kT. The start_at and plan_at columns expected below follow from those two offsets.
SessionRow session(std::string decision = "long") {
  SessionRow s;
  s.created_ms = kT;
  s.mode = "manual";
  s.symbol = "BTCUSDT";
  s.source = "binance";
  s.start_ms = kT - 3'600'000;
  s.plan_cursor_ms = kT - 60'000;
  s.plan_tf = "15m";
  s.decision = std::move(decision);
  s.decision_bars = 12;
  return s;
}

// Values are chosen to stress number output. gross_usd 1e20 must come out without an exponent and
// fees_usd 1e-7 as a plain decimal. closed_ms kT + 1999 must print as the second after kT. Only
// tp1 is both planned and hit, tp2 is planned only, and tp3 is neither.
TradeRow trade(std::string tag) {
  TradeRow t;
  t.created_ms = kT;
  t.mode = "manual";
  t.symbol = "BTCUSDT";
  t.side = "long";
  t.tf = "15m";
  t.tag = std::move(tag);
  t.entry1_filled = true;
  t.tp_planned[0] = t.tp_hit[0] = true;
  t.tp_planned[1] = true;
  t.net_r = 1.0;
  t.net_usd = 0.1;
  t.pct_account = -2.5;
  t.gross_usd = 1e20;
  t.fees_usd = 1e-7;
  t.funding_usd = 0;
  t.mfe_r = 2.25;
  t.mae_r = -0.5;
  t.close_reason = "tp2";
  t.closed_ms = kT + 1999;
  t.r_without_entry2 = 0.75;
  t.decision_bars = 12;
  return t;
}

// The export's column order and names. created_ms is written as logged_at and tf as planned_tf,
// and note, plan_json and events_json are not exported.
constexpr const char* kTradesHeader =
    "id,session_id,logged_at,mode,symbol,side,planned_tf,tag,entry1_filled,entry2_planned,entry2_filled,tp1_planned,"
    "tp1_hit,tp2_planned,tp2_hit,tp3_planned,tp3_hit,net_r,net_usd,pct_account,gross_usd,fees_usd,funding_usd,mfe_r,"
    "mae_r,close_reason,closed_at,stopped,sl_then_tp1,r_without_entry2,decision_bars\n";
// session_id is absent because a session's own id comes first; no_trade_json is exported as
// no_trade_result_json, and context_json is not exported.
constexpr const char* kSessionsHeader =
    "id,logged_at,mode,symbol,source,start_at,plan_at,planned_tf,blind,price_scale,time_offset_s,decision,"
    "decision_bars,no_trade_result_json\n";

// q adds quotes only when a comma, a double quote, LF or CR is present, and doubles each inner
// quote; an empty string stays empty.
TEST(TrainerJournal, QuotingAndTimes) {
  EXPECT_EQ(q("plain"), "plain");
  EXPECT_EQ(q(""), "");
  EXPECT_EQ(q("a,b"), "\"a,b\"");
  EXPECT_EQ(q("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(q("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(q("cr\ronly"), "\"cr\ronly\"");  // a bare CR splits rows in spreadsheet readers too
  EXPECT_EQ(iso(kT), "2023-11-14T22:13:20Z");
  EXPECT_EQ(iso(kT + 999), "2023-11-14T22:13:20Z");
  // Negative times floor to the previous whole second instead of rounding toward zero, so -1 ms is
  // the last second before the epoch.
  EXPECT_EQ(iso(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(iso(0), "1970-01-01T00:00:00Z");
  // A leap day in a year divisible by 400, which the calendar conversion must handle.
  EXPECT_EQ(iso(951'782'400'000), "2000-02-29T00:00:00Z");
  // Times whose second cannot be represented as a calendar time give an empty string instead of a
  // wrapped or garbage value.
  EXPECT_EQ(iso(std::numeric_limits<int64_t>::max()), "");
  EXPECT_EQ(iso(std::numeric_limits<int64_t>::min()), "");
}

TEST(TrainerJournal, TradesCsvByteForByte) {
  TempDir dir;
  auto conn = open_fresh(dir);
  auto open = trade("with \"quote\"");
  // With these optionals cleared, the export writes nothing between the commas for closed_at,
  // mfe_r, mae_r and r_without_entry2.
  open.closed_ms.reset();
  open.mfe_r.reset();
  open.mae_r.reset();
  open.r_without_entry2.reset();
  // Each call passes its own session(), so every trade gets its own session row, and session_id
  // equals the trade id in the expected rows.
  ASSERT_TRUE(insert_trade(conn, session(), trade("a,b"), "{}", "[]"));
  ASSERT_TRUE(insert_trade(conn, session(), open, "{}", "[]"));
  ASSERT_TRUE(insert_trade(conn, session(), trade("cr\ronly"), "{}", "[]"));
  auto trades = list_trades(conn);
  ASSERT_TRUE(trades);
  // Not-a-number cannot be stored (SQLite keeps it as NULL); the export still writes it.
  (*trades)[1].net_r = std::nan("");
  (*trades)[1].net_usd = std::numeric_limits<double>::infinity();
  (*trades)[1].pct_account = -std::numeric_limits<double>::infinity();
  // Booleans are written as 1 and 0, whole doubles without a fraction (net_r 1.0 as 1), and
  // closed_ms kT + 1999 as the following second. The values set on row 2 after reading print as
  // NaN, inf and -inf.
  const std::string want = std::string(kTradesHeader) +
      "1,1,2023-11-14T22:13:20Z,manual,BTCUSDT,long,15m,\"a,b\",1,0,0,1,1,1,0,0,0,1,0.1,-2.5,"
      "100000000000000000000,0.0000001,0,2.25,-0.5,tp2,2023-11-14T22:13:21Z,0,0,0.75,12\n"
      "2,2,2023-11-14T22:13:20Z,manual,BTCUSDT,long,15m,\"with \"\"quote\"\"\",1,0,0,1,1,1,0,0,0,NaN,inf,-inf,"
      "100000000000000000000,0.0000001,0,,,tp2,,0,0,,12\n"
      "3,3,2023-11-14T22:13:20Z,manual,BTCUSDT,long,15m,\"cr\ronly\",1,0,0,1,1,1,0,0,0,1,0.1,-2.5,"
      "100000000000000000000,0.0000001,0,2.25,-0.5,tp2,2023-11-14T22:13:21Z,0,0,0.75,12\n";
  EXPECT_EQ(trades_csv(*trades), want);
  // An empty list still produces the header line.
  EXPECT_EQ(trades_csv({}), kTradesHeader);
  // Everything read back as it was written.
  EXPECT_EQ((*trades)[1].tag, "with \"quote\"");
  EXPECT_FALSE((*trades)[1].closed_ms);
  EXPECT_EQ((*trades)[0].mfe_r, 2.25);
  // insert_trade stores an empty note for every trade, since the column is NOT NULL and no note is
  // given.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM trades WHERE note=''"), 3);
}

// sessions_csv reads straight from the connection. On an empty database it returns only the
// header.
TEST(TrainerJournal, SessionsCsvByteForByte) {
  TempDir dir;
  auto conn = open_fresh(dir);
  EXPECT_EQ(*sessions_csv(conn), kSessionsHeader);
  auto pass = session("no_trade");
  // A missing plan cursor exports as an empty plan_at field. blind, price_scale and time_offset_s
  // show up as 1, 0.5 and -3600.
  pass.plan_cursor_ms.reset();
  pass.blind = true;
  pass.price_scale = 0.5;
  pass.time_offset_s = -3600;
  // The result JSON has commas and quotes, so it is exported quoted with each quote doubled.
  ASSERT_TRUE(insert_session(conn, pass, std::string(R"({"best_r":1.5,"long":{"outcome":"x"}})")));
  // A session written by insert_trade shows the defaults: blind 0, price_scale 1, offset 0 and an
  // empty result column.
  ASSERT_TRUE(insert_trade(conn, session(), trade("t"), "{}", "[]"));
  const std::string want = std::string(kSessionsHeader) +
      "1,2023-11-14T22:13:20Z,manual,BTCUSDT,binance,2023-11-14T21:13:20Z,,15m,1,0.5,-3600,no_trade,12,"
      "\"{\"\"best_r\"\":1.5,\"\"long\"\":{\"\"outcome\"\":\"\"x\"\"}}\"\n"
      "2,2023-11-14T22:13:20Z,manual,BTCUSDT,binance,2023-11-14T21:13:20Z,2023-11-14T22:12:20Z,15m,0,1,0,long,12,\n";
  EXPECT_EQ(*sessions_csv(conn), want);
}

TEST(TrainerJournal, FailedTradeInsertLeavesNeitherRow) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // The trigger aborts every trade insert. The session row that the same insert_trade call wrote
  // first must also disappear, so both are written in one transaction. That transaction must end
  // rather than stay open on the connection.
  conn.raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto id = insert_trade(conn, session(), trade("t"), "{}", "[]");
  ASSERT_FALSE(id);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

// Trades are listed by created_ms, then by id. "later" is inserted first but has the larger time,
// so it comes last, while b and c share kT and keep their insertion order.
TEST(TrainerJournal, TradesOfOneTimeComeInIdOrder) {
  TempDir dir;
  auto conn = open_fresh(dir);
  auto later = trade("later");
  later.created_ms = kT + 5;
  ASSERT_TRUE(insert_trade(conn, session(), later, "{}", "[]"));
  ASSERT_TRUE(insert_trade(conn, session(), trade("b"), "{}", "[]"));
  ASSERT_TRUE(insert_trade(conn, session(), trade("c"), "{}", "[]"));
  auto trades = list_trades(conn);
  ASSERT_EQ(trades->size(), 3u);
  EXPECT_EQ((*trades)[0].tag, "b");
  EXPECT_EQ((*trades)[1].tag, "c");
  EXPECT_EQ((*trades)[2].tag, "later");
  // The moved trade keeps the session written with it, id 1.
  EXPECT_EQ((*trades)[2].session_id, 1);
}

// list_counted_trades reads only a subset of columns. Each field it fills must equal what
// list_trades reads for the same row. "later" sets flags, a negative net_r and a missing
// r_without_entry2 that differ from "b", so a column read into the wrong field shows up as a
// mismatch.
TEST(TrainerJournal, CountedTradesReadTheCountedFieldsInTheSameOrder) {
  TempDir dir;
  auto conn = open_fresh(dir);
  auto later = trade("later");
  later.created_ms = kT + 5;
  later.entry2_planned = later.stopped = later.sl_then_tp1 = true;
  later.tp_hit[2] = true;
  later.net_r = -1.5;
  later.r_without_entry2 = std::nullopt;
  ASSERT_TRUE(insert_trade(conn, session(), later, "{}", "[]"));
  ASSERT_TRUE(insert_trade(conn, session(), trade("b"), "{}", "[]"));
  auto full = list_trades(conn);
  auto counted = list_counted_trades(conn);
  ASSERT_TRUE(full && counted);
  ASSERT_EQ(counted->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const TradeRow& f = (*full)[i];
    const TradeRow& c = (*counted)[i];
    EXPECT_EQ(std::tie(c.created_ms, c.mode, c.side, c.tf, c.tag, c.entry2_planned, c.entry2_filled, c.net_r, c.stopped,
                       c.sl_then_tp1, c.r_without_entry2, c.decision_bars),
              std::tie(f.created_ms, f.mode, f.side, f.tf, f.tag, f.entry2_planned, f.entry2_filled, f.net_r, f.stopped,
                       f.sl_then_tp1, f.r_without_entry2, f.decision_bars))
        << i;
    // Each take-profit level compares its planned and hit flags together.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::pair(c.tp_planned[k], c.tp_hit[k]), std::pair(f.tp_planned[k], f.tp_hit[k]));
  }
  EXPECT_EQ((*counted)[1].tag, "later");
}

// list_no_trades returns only sessions whose decision is no_trade and whose stored result parses
// as JSON, in insertion order. best_r and all_targets_hit are taken from that JSON. Here an
// outcome of exactly "all targets hit" on the short side counts, while "all targets hit (partly)"
// on the long side does not.
TEST(TrainerJournal, PassesForTheStatistics) {
  TempDir dir;
  auto conn = open_fresh(dir);
  auto result = [](const char* long_outcome, const char* short_outcome, double best) {
    return nlohmann::json{{"atr", 1.0},
                          {"long", {{"side", "long"}, {"r", 1.0}, {"outcome", long_outcome}}},
                          {"short", {{"side", "short"}, {"r", -1.0}, {"outcome", short_outcome}}},
                          {"best_r", best},
                          {"missed", true}}
        .dump();
  };
  auto random = session("no_trade");
  random.mode = "random";
  ASSERT_TRUE(insert_session(conn, session("no_trade"), result("stopped", "all targets hit", 3.0)));
  // Stored as is, but skipped by list_no_trades because it does not parse.
  ASSERT_TRUE(insert_session(conn, session("no_trade"), std::string("{not json")));
  // No result at all is also skipped.
  ASSERT_TRUE(insert_session(conn, session("no_trade"), std::nullopt));
  ASSERT_TRUE(insert_session(conn, random, result("all targets hit (partly)", "stopped", -1.0)));
  // Has a valid result, but the decision is long, so it is not a pass.
  ASSERT_TRUE(insert_session(conn, session("long"), result("all targets hit", "x", 9.0)));
  auto passes = list_no_trades(conn);
  ASSERT_TRUE(passes);
  // Two of the five sessions qualify: the first manual one and the random one.
  ASSERT_EQ(passes->size(), 2u);
  EXPECT_EQ((*passes)[0].mode, "manual");
  EXPECT_EQ((*passes)[0].best_r, 3.0);
  EXPECT_TRUE((*passes)[0].all_targets_hit);
  EXPECT_EQ((*passes)[1].mode, "random");
  EXPECT_FALSE((*passes)[1].all_targets_hit);
  // The unreadable pass is still exported.
  EXPECT_NE(sessions_csv(conn)->find(",{not json\n"), std::string::npos);
}

}  // namespace
}  // namespace tw::bt::store
