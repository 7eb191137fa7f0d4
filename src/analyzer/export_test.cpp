/*
 * Checks the CSV layout on hand-built runs, and the export and save commands against a temporary
 * folder that the test hands to its own `Dir`, leaving the process folder untouched.
 */
#include "analyzer/export.h"

#include <gtest/gtest.h>

#include "analyzer/dir.h"
#include "analyzer/runs.h"
#include "fakes/temp_dir.h"
#include "json/json.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;

// The same 23 names as `kColumns`, joined by commas.
const std::string kHeader =
    "symbol,direction,start_utc,start_ms,end_ms,peak_ms,pct,minutes,from_price,to_price,oi_change_pct,"
    "funding_at_start,glsr_at_start,top_pos_ls_at_start,taker_ratio_pre,rsi_1h_at_start,perp_net_pre,spot_net_pre,"
    "footprint,footprint_signals_pre,onchain_lookback,onchain_alerts,unlocks_7d_usd";

TEST(ExportCsv, HeaderAloneWithoutMoves) {
  // Both an empty moves array and a record with no "moves" member give the header alone.
  EXPECT_EQ(export_csv(json{{"moves", json::array()}}), kHeader + "\n");
  EXPECT_EQ(export_csv(json::object()), kHeader + "\n");
}

TEST(ExportCsv, CellsAndFeatureColumns) {
  // The first move covers quoting, number formatting, null and missing cells, signal counting and
  // unlock rounding; the second has a mistyped symbol and a non-boolean feature.
  const json run = {{"moves", json::array({
                                  {{"symbol", "BTC,\"X\"USDT"},
                                   {"dir", "up"},
                                   {"start", 1700000000000},
                                   {"end", 1.7e12},
                                   {"peak", 1700000060000},
                                   {"pct", 5},
                                   {"minutes", 3.0},
                                   {"from", 5.25},
                                   {"to", 0.0001},
                                   {"at_start", {{"oi_change_pct", -1.5}, {"funding", 0.0001}, {"glsr", nullptr}}},
                                   {"cvd", {{"perp_net_pre", 0.06}}},
                                   {"footprint", {{"status", "ok"}, {"signals", json::array({{{"t", 1699999999999}}, {{"kind", "x"}}, {{"t", 1700000000000}}})}}},
                                   {"onchain", {{"lookback", "3d"}, {"alerts", json::array({1, 2})}}},
                                   {"unlocks", json::array({{{"usd", 1000.4}}, {{"usd", 2000.2}}, {{"name", "x"}}})},
                                   {"features", {{"oi_up", true}, {"fp:absorption:bull", false}, {"a,b", true}}}},
                                  {{"symbol", 5}, {"features", {{"oi_up", "yes"}}}},
                              })}};
  const std::string csv = export_csv(run);
  // The feature columns come sorted, with "a,b" quoted; two signals count as before the start (one
  // earlier, one with no "t"), and the unlocks sum to 3001.
  const std::string want = kHeader + ",\"a,b\",fp:absorption:bull,oi_up\n" +
                           "\"BTC,\"\"X\"\"USDT\",up,2023-11-14 22:13,1700000000000,1700000000000,1700000060000,5,3,5.25,0.0001,-1.5,"
                           "0.0001,,,,,0.06,,ok,2,3d,2,3001,1,0,1\n" +
                           ",,1970-01-01 00:00,0,,,,,,,,,,,,,,,,,,,0,,,\n";
  EXPECT_EQ(csv, want);
}

TEST(ExportCsv, CarriageReturnsStayUnquoted) {
  const std::string csv = export_csv(json{{"moves", json::array({{{"symbol", "A\rB"}, {"start", -8640000000000001}}})}});
  // A start of about -100 million days lies outside the calendar, so the date cell is empty while
  // start_ms still holds the raw number.
  EXPECT_NE(csv.find("\nA\rB,,,-8640000000000001,"), std::string::npos) << csv;  // outside the calendar: no date
}

TEST(ExportCommand, StoredRunsByIdAndFormat) {
  fakes::TempDir tmp{"tw_analyzer_export_"};
  Dir handed;
  set_dir(handed, tmp.path());
  // An empty folder has no "latest"; ids shaped like paths are refused with the same message.
  EXPECT_EQ(analyzer_export(handed, "latest", "csv").error().message, "no stored run 'latest'");
  EXPECT_EQ(analyzer_export(handed, "../../x", "csv").error().message, "no stored run '../../x'");
  const json run = {{"run_id", "m5"}, {"moves", json::array()}, {"summary", {{"run_id", "m5"}, {"finished", 5}}}};
  ASSERT_TRUE(save_run(handed, run));
  EXPECT_EQ(*analyzer_export(handed, "m5", "csv"), kHeader + "\n");
  // Every format except "csv" gives exactly `dump(2)`, which ends at the closing brace with no
  // newline.
  for (const char* format : {"json", "JSON", ""}) EXPECT_EQ(*analyzer_export(handed, "latest", format), run.dump(2)) << format;
  EXPECT_EQ(run.dump(2).back(), '}');

  const auto downloads = [&]() -> Result<std::filesystem::path> { return tmp.path(); };
  auto saved = analyzer_save(handed, downloads, "latest", "csv");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, tmp.path() / "tarnwick-moves-latest.csv");
  EXPECT_TRUE(std::filesystem::exists(*saved));
  EXPECT_EQ(*analyzer_save(handed, downloads, "m5", "JSON"), tmp.path() / "tarnwick-moves-m5.json");
  // The error from `downloads` is passed through unchanged.
  EXPECT_EQ(analyzer_save(handed, []() -> Result<std::filesystem::path> { return fail("no downloads folder"); }, "m5", "csv")
                .error()
                .message,
            "no downloads folder");
  EXPECT_EQ(analyzer_save(handed, downloads, "../m5", "csv").error().message, "no stored run '../m5'");
  // An unknown id fails before any file is opened, so nothing is written.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "tarnwick-moves-../m5.csv"));
  // A downloads folder that does not exist makes the save fail, because the folder is never
  // created.
  EXPECT_FALSE(analyzer_save(handed, [&]() -> Result<std::filesystem::path> { return tmp.path() / "missing"; }, "m5", "csv"));
}

}  // namespace
}  // namespace tw::analyzer
