// A coin-margined (inverse) perpetual counts its contracts in US dollars, not in the base coin: its
// listed contract value is dollars per contract. Multiplying a trade's contracts by it would store a
// dollar notional as a coin size (one 100-USD contract of BTC-USD-SWAP as 100 BTC), so the readers give
// such a contract no size (0), which holds its trades back. The rows are the recorded metadata answers
// (Gate's list answers give one contract each), turned into the venue's inverse listing where the
// recording holds only a linear one.
#include "adapters/venue_gate_wire.h"
#include "adapters/venue_mexc_wire.h"
#include "adapters/venue_okx_wire.h"

#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace tw::adapters {
namespace {

using nlohmann::json;
using types::Market;

// The recorded instruments row (a spot one) with the contract fields of a swap set.
json okx_swap(const std::string& inst_id, const char* ct_val, const char* ct_val_ccy, const char* ct_type) {
  json answer = json::parse(fakes::fixture("okx/docs_rest_instruments_spot.json"));
  json& row = answer["data"][0];
  row["instType"] = "SWAP";
  row["instId"] = inst_id;
  row["baseCcy"] = "";
  row["quoteCcy"] = "";
  row["ctVal"] = ct_val;
  row["ctValCcy"] = ct_val_ccy;
  row["ctMult"] = "1";
  row["ctType"] = ct_type;
  return answer;
}

// The recorded contract detail with the coins of another listing.
json mexc_contract(const std::string& name, const char* quote, const char* settle, double size) {
  json answer = json::parse(fakes::fixture("mexc/docs_rest_contract_detail.json"));
  json& row = answer["data"][0];
  row["symbol"] = name;
  row["quoteCoin"] = quote;
  row["settleCoin"] = settle;
  row["contractSize"] = size;
  return answer;
}

struct Case {
  const char* what;
  std::function<double()> contract_size;  // what the venue's metadata reader gives
  double expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class InverseContracts : public ::testing::TestWithParam<Case> {};

TEST_P(InverseContracts, CountOnlyContractsOfTheBaseCoin) {
  EXPECT_DOUBLE_EQ(GetParam().contract_size(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Venues, InverseContracts,
    ::testing::Values(
        Case{"okx linear BTC-USDT-SWAP",
             [] { return okx::meta_of(okx_swap("BTC-USDT-SWAP", "0.01", "BTC", "linear"), Market::Perp, "BTCUSDT")->contract_size; },
             0.01},
        Case{"okx linear, no contract currency listed",
             [] { return okx::meta_of(okx_swap("BTC-USDT-SWAP", "0.01", "", ""), Market::Perp, "BTCUSDT")->contract_size; },
             0.01},
        Case{"okx inverse BTC-USD-SWAP (100 USD a contract)",
             [] { return okx::meta_of(okx_swap("BTC-USD-SWAP", "100", "USD", "inverse"), Market::Perp, "BTCUSD")->contract_size; },
             0},
        Case{"okx swap valued in another coin",
             [] { return okx::meta_of(okx_swap("BTC-USDT-SWAP", "0.01", "ETH", "linear"), Market::Perp, "BTCUSDT")->contract_size; },
             0},
        Case{"mexc linear BTC_USDT (recorded)",
             [] {
               json answer = json::parse(fakes::fixture("mexc/docs_rest_contract_detail.json"));
               return tier2::mexc_meta_of(answer, "BTC_USDT", "BTCUSDT").contract_size;
             },
             0.0001},
        Case{"mexc USDC-margined BTC_USDC",
             [] { return tier2::mexc_meta_of(mexc_contract("BTC_USDC", "USDC", "USDC", 0.0001), "BTC_USDC", "BTCUSDC").contract_size; },
             0.0001},
        Case{"mexc inverse BTC_USD (settled in BTC)",
             [] { return tier2::mexc_meta_of(mexc_contract("BTC_USD", "USD", "BTC", 100), "BTC_USD", "BTCUSD").contract_size; },
             0},
        Case{"gate linear RAVE_USDT (recorded)",
             [] {
               return tier2::gate_futures_meta_of(json::parse(fakes::fixture("gate/rest_contracts_usdt_perp.json"))[0], "RAVEUSDT")
                   .contract_size;
             },
             10},
        Case{"gate inverse BTC_USD (recorded)",
             [] {
               return tier2::gate_futures_meta_of(json::parse(fakes::fixture("gate/rest_contracts_btc_inverse_perp.json"))[0],
                                                  "BTCUSD")
                   .contract_size;
             },
             0}));

}  // namespace
}  // namespace tw::adapters
