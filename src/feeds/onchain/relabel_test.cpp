/*
 * Tests for the relabelling pass against a temporary database and a synthetic built-in label list,
 * with every chain node unreachable. A rig stores alerts as an older list would have left them,
 * runs one pass for version "v2", then reads back the rows, the stored version, the emitted feed
 * events and the log. The cases cover a pass skipped because its version is already stored,
 * rewrites and removals, shown internal transfers, a pass with nothing to change, a failed tier
 * lookup and a failed read of the rows.
 */
#include "feeds/onchain/relabel.h"

#include "base/endpoints.h"
#include "feeds/onchain/alert.h"
#include "feeds/onchain/test_support.h"
#include "feeds/test_support.h"
#include "net/http_client.h"
#include "store/db.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

namespace tw::feeds::onchain {
namespace {

using feeds::testing::Logs;
using feeds::testing::TestHost;
using nlohmann::json;
using testing::evm;

// The start of the pass's closing log line; tests match it with the counts appended.
constexpr std::string_view kRelabelLine = "INFO tarnwick::feeds::onchain onchain: relabelled ";

// A terminal database with stored alerts and a built-in list where evm(1) and evm(6) are two
// Binance hot wallets and evm(8) a Bybit cold wallet; every node refused.
struct RelabelRig {
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  testing::Synthetic list;
  std::shared_ptr<Onchain> state;

  explicit RelabelRig(OnchainCfg cfg = {}) {
    // Every endpoint points at a port nothing listens on, so any tier read from the chain fails as
    // a refused connection.
    EXPECT_TRUE(base::set_endpoints(json{{"*", "127.0.0.1:1"}}.dump()));
    state = std::make_shared<Onchain>(cfg, list.text);
    Logs::get().clear();
  }
  // Clears the endpoints again so later tests do not inherit the refusing address.
  ~RelabelRig() { (void)base::set_endpoints(""); }

  // An alert as a watcher stored it under an older list: no labels, a plain wallet transfer.
  void store(const std::string& from, const std::string& to, int64_t age_ms = 1'000, std::string kind = "wallet") {
    Alert a;
    // The id ends in the last two characters of the sender, so alerts from different senders in
    // one test get different ids.
    a.id = "eth:0x1:" + from.substr(from.size() - 2);
    // `age_ms` places the alert that far behind the virtual clock's now, which decides whether it
    // falls inside the relabelling window.
    a.ts = clk.now_ms() - age_ms;
    a.chain = "eth";
    a.symbol = "PEPEUSDT";
    a.amount = 1;
    a.usd = 1e6;
    a.from = from;
    a.to = to;
    a.kind = std::move(kind);
    a.severity = "minor";
    a.tx = "0x1";
    host->db().put_feed(a.ts, "onchain", a.symbol, alert_text(a));
  }
  void run() {
    // Always runs against list version "v2" with a fresh client; `block_on` waits until the whole
    // pass has finished.
    host->runtime().block_on(relabel_history(host, state, RpcLink{*net::CurlHttpClient::create(), &clk, {}}, "v2"));
  }
  std::vector<json> rows() {
    std::vector<json> out;
    // Reads back at most 100 rows; the tests below see them newest first.
    for (const std::string& r : host->db().get_feed("onchain", 0, 100)) out.push_back(json::parse(r));
    return out;
  }
  std::optional<std::string> version() { return host->db().kv_get(kLabelsVerKey); }
  size_t relabelled_events() {
    size_t n = 0;
    for (const auto& e : host->emitted())
      n += e.event == "feed" && e.payload == json{{"kind", "onchain_relabelled"}, {"ev", json::object()}};
    return n;
  }
};

TEST(Relabel, TheCurrentVersionReadsNothing) {
  RelabelRig r;
  r.store(evm(1), evm(6));
  // With "v2" already stored the pass returns before reading rows, so the internal-looking
  // transfer keeps its "wallet" kind and nothing is logged.
  ASSERT_TRUE(r.host->db().kv_set(kLabelsVerKey, "v2"));
  r.run();
  EXPECT_EQ(r.rows()[0]["kind"], "wallet");
  EXPECT_TRUE(Logs::get().matching(kRelabelLine).empty());
}

TEST(Relabel, NewLabelsRewriteAndAnInternalTransferGoes) {
  RelabelRig r;
  // The stored text is the quoted form, which differs from "v2", so the pass runs.
  ASSERT_TRUE(r.host->db().kv_set(kLabelsVerKey, "\"v2\""));  // a JSON string is another text
  r.store(evm(1), evm(6), 4'000);                            // two Binance hot wallets
  r.store(evm(90), evm(8), 3'000, "contract");               // to Bybit's cold wallet
  r.store(evm(91), evm(92), 2'000);                          // nobody known: untouched
  // One millisecond past the window, so it is never read and keeps its empty labels.
  r.store(evm(1), evm(93), kRelabelDaysMs + 1);              // too old
  r.run();
  const auto rows = r.rows();
  // Four rows stored, the internal one deleted: three remain, newest first.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["from"], evm(91));
  EXPECT_EQ(rows[0]["from_label"], "");
  EXPECT_EQ(rows[1]["kind"], "to_cold") << "a stored contract takes a kind other than wallet";
  EXPECT_EQ(rows[1]["to_label"], "Bybit: Cold Wallet 1");
  EXPECT_EQ(rows[1]["to_tier"], "cold");
  EXPECT_EQ(rows[1]["usd"], 1e6) << "the other fields as stored";
  EXPECT_EQ(rows[2]["from_label"], "") << "older than 30 days";
  EXPECT_EQ(r.version(), "v2");
  // One pass emits at most one event, however many rows changed.
  EXPECT_EQ(r.relabelled_events(), 1u);
  EXPECT_EQ(Logs::get().matching(std::string(kRelabelLine) + "1 stored alerts with the wider exchange list (1 turned out "
                                 "to be one exchange's own shuffles, removed)").size(), 1u);
}

TEST(Relabel, InternalKeptWhenShownAndAContractStaysOverWallet) {
  OnchainCfg cfg;
  cfg.show_internal = true;
  // A configured label for one sender makes that contract alert change labels while its new kind
  // would be "wallet", so "contract" is kept.
  cfg.labels = {{evm(95), "Alice"}};
  RelabelRig r(cfg);
  r.store(evm(1), evm(6), 2'000);
  r.store(evm(95), evm(96), 1'000, "contract");
  r.run();
  const auto rows = r.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["kind"], "contract");
  EXPECT_EQ(rows[0]["from_label"], "Alice");
  // With show_internal set, the internal transfer is rewritten rather than deleted and carries
  // both tiers.
  EXPECT_EQ(rows[1]["kind"], "internal");
  EXPECT_EQ(rows[1]["from_tier"], "hot");
}

TEST(Relabel, NothingChangedStoresTheVersionWithoutAnEvent) {
  RelabelRig r;
  r.store(evm(91), evm(92));
  r.run();
  // Nothing changed, yet the version is stored and the log still reports zero rewritten alerts.
  EXPECT_EQ(r.version(), "v2");
  EXPECT_EQ(r.relabelled_events(), 0u);
  EXPECT_EQ(Logs::get().matching(std::string(kRelabelLine) + "0 stored alerts").size(), 1u);
}

// Two configured exchange labels with no stated tier force a tier read from the chain, which the
// refusing nodes fail, so the row is left untouched and the version stays unset.
TEST(Relabel, AFailedTierLookupKeepsTheRowAndTheVersionOpen) {
  OnchainCfg cfg;
  // One exchange on both sides, no stated tier: read from the chain, whose nodes refuse.
  cfg.labels = {{evm(97), "Exchange: Binance 7"}, {evm(98), "Exchange: Binance 8"}};
  RelabelRig r(cfg);
  r.store(evm(97), evm(98));
  r.run();
  EXPECT_EQ(r.rows().at(0)["kind"], "wallet") << "not deleted as internal";
  EXPECT_EQ(r.rows().at(0)["from_label"], "");
  EXPECT_EQ(r.version(), std::nullopt);
}

// Renaming the table makes the checked read fail, so no version is stored; after renaming it back
// the row is still there and no event was sent.
TEST(Relabel, AFailedReadKeepsTheVersionOpen) {
  RelabelRig r;
  r.store(evm(1), evm(6));
  // The host's own connection may still be writing: the second one waits for its lock.
  {
    // The 10000 ms busy timeout lets this second connection wait for the host's own connection to
    // release its lock.
    SQLite::Database other(r.host->db_path().string(), SQLite::OPEN_READWRITE, 10000);
    other.exec("ALTER TABLE feed RENAME TO feed_away");
  }
  r.run();
  EXPECT_EQ(r.version(), std::nullopt);
  {
    SQLite::Database other(r.host->db_path().string(), SQLite::OPEN_READWRITE, 10000);
    other.exec("ALTER TABLE feed_away RENAME TO feed");
  }
  EXPECT_EQ(r.rows().size(), 1u);
  EXPECT_EQ(r.relabelled_events(), 0u);
}

}  // namespace
}  // namespace tw::feeds::onchain
