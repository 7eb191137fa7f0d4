/*
 * Watches large token movements on Solana and turns them into feed alerts. sol_watch loads the
 * saved holder lists and followed accounts once, then runs sol_cycle over and over; the SolState
 * it passes in holds these and each account's last balance from one cycle to the next. Each cycle
 * refreshes stale holder lists through sol_holders, reads every watched account's balance, and
 * compares it with the previous reading. For each change large enough, it finds the other side
 * with sol_counterparty, classifies the transfer, stores and emits the alert, and may follow the
 * receiving wallet's accounts for a while.
 */
#include "feeds/onchain/sol_watch.h"

#include "base/clock.h"
#include "base/json.h"
#include "feeds/emit.h"
#include "feeds/host.h"
#include "feeds/onchain/alert.h"
#include "feeds/onchain/sol_key.h"
#include "feeds/onchain/tiers.h"
#include "feeds/onchain/watch.h"
#include "net/sleep.h"
#include "store/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace tw::feeds::onchain {

namespace {

using nlohmann::json;

// Walks nested objects key by key and gives nullptr as soon as a step is not an object or lacks
// the key, so callers need no checks in between.
const json* sol_path(const json& v, std::initializer_list<std::string_view> keys) {
  const json* at = &v;
  for (std::string_view key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> sol_text(const json& v, std::string_view key) {
  const json* at = sol_path(v, {key});
  if (!at || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// A decimal text as the nodes write amounts ("12.5"); nothing unless the whole text is a number.
std::optional<double> sol_decimal(const json& v) {
  // Amounts as JSON numbers are not accepted here; sol_ui_amount reads those from uiAmount
  // instead.
  if (!v.is_string()) return std::nullopt;
  const std::string& t = v.get_ref<const std::string&>();
  double out = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // A trailing character fails the check that the parse ended at the end of the text, so "12.5x"
  // gives nothing rather than 12.5.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return out;
}

// uiAmountString first, then uiAmount as any JSON number.
std::optional<double> sol_ui_amount(const json* amount) {
  if (!amount) return std::nullopt;
  // A uiAmountString that is present but does not parse falls through to uiAmount rather than
  // failing the whole read.
  if (const json* text = sol_path(*amount, {"uiAmountString"})) {
    if (std::optional<double> d = sol_decimal(*text)) return d;
  }
  if (const json* number = sol_path(*amount, {"uiAmount"}); number && number->is_number())
    return number->get<double>();
  return std::nullopt;
}

// Pushes each item as its own element, so the result is always an array of the given items in the
// given order.
json sol_params(std::initializer_list<json> items) {
  json out = json::array();
  for (const json& item : items) out.push_back(item);
  return out;
}

// One watched account of a cycle.
struct SolEntry {
  // The token account that is read for its balance; owner is the wallet that holds it.
  std::string acct;
  std::string owner;
  std::string mint;
};

std::optional<Token> sol_token(Onchain& state, const std::string& mint) {
  // Returns a copy of the Token, so the caller can keep using it after with_tokens returns.
  return state.with_tokens([&](TokenMap& tokens) -> std::optional<Token> {
    auto chain = tokens.find("sol");
    if (chain == tokens.end()) return std::nullopt;
    auto t = chain->second.find(mint);
    if (t == chain->second.end()) return std::nullopt;
    return t->second;
  });
}

}  // namespace

HolderMap parse_holders(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  HolderMap out;
  for (const auto& [mint, entry] : parsed->items()) {
    // Expects each mint to map to [integer time in ms, [{acct, owner}, ...]]. A single malformed
    // entry empties the whole result, so a damaged store leads to a fresh lookup rather than a
    // partial list.
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer() || !entry[1].is_array()) return {};
    std::vector<Holder> holders;
    for (const json& h : entry[1]) {
      std::optional<std::string> acct = sol_text(h, "acct");
      std::optional<std::string> owner = sol_text(h, "owner");
      if (!acct || !owner) return {};
      holders.push_back({std::move(*acct), std::move(*owner)});
    }
    out[mint] = {entry[0].get<int64_t>(), std::move(holders)};
  }
  return out;
}

std::string holders_text(const HolderMap& holders) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [mint, entry] : holders) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Holder& h : entry.second) list.push_back({{"acct", h.acct}, {"owner", h.owner}});
    // Writes the same [time, list] pairs that parse_holders reads back.
    out[mint] = nlohmann::ordered_json::array({entry.first, std::move(list)});
  }
  return out.dump();
}

std::vector<Followed> parse_follow(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<Followed> out;
  for (const json& f : *parsed) {
    std::optional<std::string> acct = sol_text(f, "acct");
    std::optional<std::string> owner = sol_text(f, "owner");
    std::optional<std::string> mint = sol_text(f, "mint");
    const json* until = sol_path(f, {"until"});
    // As in parse_holders, one bad item drops the whole list.
    if (!acct || !owner || !mint || !until || !until->is_number_integer()) return {};
    out.push_back({std::move(*acct), std::move(*owner), std::move(*mint), until->get<int64_t>()});
  }
  return out;
}

std::string follow_text(const std::vector<Followed>& follow) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Followed& f : follow)
    out.push_back({{"acct", f.acct}, {"owner", f.owner}, {"mint", f.mint}, {"until", f.until}});
  return out.dump();
}

std::optional<std::pair<std::string, double>> sol_token_account(const json& value) {
  // Expects the jsonParsed account layout: data.parsed.info with owner and tokenAmount. Anything
  // else, including a missing account, gives nothing.
  const json* info = sol_path(value, {"data", "parsed", "info"});
  if (!info || !info->is_object()) return std::nullopt;
  std::optional<std::string> owner = sol_text(*info, "owner");
  if (!owner) return std::nullopt;
  std::optional<double> amount = sol_ui_amount(sol_path(*info, {"tokenAmount"}));
  if (!amount) return std::nullopt;
  return std::pair{std::move(*owner), *amount};
}

std::map<std::string, double> sol_changes(const json& tx, const std::string& mint) {
  std::map<std::string, double> out;
  // Each owner's net change for this mint: pre balances are subtracted and post balances added.
  // For example, A going from 10 to 4 and B from nothing to 6 gives A -6 and B +6. A missing
  // amount counts as 0.
  for (const auto& [list, factor] : {std::pair{"preTokenBalances", -1.0}, std::pair{"postTokenBalances", 1.0}}) {
    const json* balances = sol_path(tx, {"meta", list});
    if (!balances || !balances->is_array()) continue;
    for (const json& b : *balances) {
      if (sol_text(b, "mint") != mint) continue;
      std::optional<std::string> owner = sol_text(b, "owner");
      if (!owner) continue;
      out[*owner] += factor * sol_ui_amount(sol_path(b, {"uiTokenAmount"})).value_or(0);
    }
  }
  // Drops owners whose net is zero, and also NaN, since both comparisons fail for NaN.
  std::erase_if(out, [](const auto& e) { return !(e.second > 0 || e.second < 0); });
  return out;
}

void follow_add(std::vector<Followed>& list, const std::vector<Followed>& added, int64_t now_ms) {
  for (const Followed& f : added) {
    // Matches on the account alone. A repeated account only takes the new until; its owner and
    // mint stay as they were.
    auto held = std::find_if(list.begin(), list.end(), [&](const Followed& g) { return g.acct == f.acct; });
    if (held != list.end()) held->until = f.until;
    else list.push_back(f);
  }
  // Expiry runs on every call, so calling it with nothing added just prunes the list.
  std::erase_if(list, [&](const Followed& f) { return f.until <= now_ms; });
  constexpr size_t kFollowCap = 300;
  if (list.size() > kFollowCap) {
    // Past 300 entries, only those with the latest until are kept; the stable sort leaves ties in
    // list order.
    std::stable_sort(list.begin(), list.end(), [](const Followed& a, const Followed& b) { return a.until > b.until; });
    list.resize(kFollowCap);
  }
}

SolState load_sol_state(Host& host) {
  SolState s;
  // A missing or malformed stored value leaves that part empty.
  if (std::optional<std::string> text = host.db().kv_get(kSolHoldersKey)) s.holders = parse_holders(*text);
  if (std::optional<std::string> text = host.db().kv_get(kSolFollowKey)) s.follow = parse_follow(*text);
  return s;
}

net::Task<Result<std::vector<Holder>>> sol_holders(RpcLink link, Endpoint keyed, std::vector<Endpoint> owner_list,
                                                   std::string mint) {
  json params = json::array();
  params.push_back(mint);
  // The largest accounts are listed by the keyed endpoint only; reading their owners then goes
  // through owner_list.
  Result<json> largest = co_await rpc(link, keyed.url, "getTokenLargestAccounts", std::move(params));
  if (!largest) co_return std::unexpected(largest.error());
  std::vector<std::string> accounts;
  if (const json* value = sol_path(*largest, {"value"}); value && value->is_array()) {
    for (const json& a : *value) {
      if (std::optional<std::string> address = sol_text(a, "address")) accounts.push_back(std::move(*address));
    }
  }
  std::vector<Holder> out;
  // A mint with no listed accounts counts as a successful lookup with no holders.
  if (accounts.empty()) co_return out;
  std::optional<std::vector<json>> values = co_await sol_multi(link, std::move(owner_list), accounts);
  if (!values) {
    Error failed(std::string("account lookup failed"));
    co_return std::unexpected(std::move(failed));
  }
  // Pairs accounts with results by index and stops at the shorter of the two lists.
  for (size_t i = 0; i < accounts.size() && i < values->size(); ++i) {
    std::optional<std::pair<std::string, double>> held = sol_token_account((*values)[i]);
    if (!held || !sol_is_wallet(held->first)) continue;  // a program's vault moves for its users
    out.push_back({accounts[i], std::move(held->first)});
  }
  co_return out;
}

net::Task<Counterparty> sol_counterparty(RpcLink link, base::Clock& clock, std::vector<Endpoint> endpoints,
                                         std::string account, std::string mint, std::string owner, bool outflow) {
  Counterparty out;
  out.ts = clock.now_ms();
  // Moves on to the next endpoint only while it yields no signature list. Once a signature is
  // found, the result is returned from that endpoint even if the transaction fetch fails.
  for (const Endpoint& endpoint : endpoints) {
    // limit 1 asks for the newest signature on the account only.
    json sig_params = sol_params({json(account), json{{"limit", 1}}});
    Result<json> sigs = co_await rpc(link, endpoint.url, "getSignaturesForAddress", std::move(sig_params));
    if (!sigs || !sigs->is_array() || sigs->empty()) continue;
    const json& first = (*sigs)[0];
    out.signature = sol_text(first, "signature");
    if (!out.signature) co_return out;
    if (const json* block_time = sol_path(first, {"blockTime"}); block_time && block_time->is_number_integer())
      out.ts = block_time->get<int64_t>() * 1000;
    json tx_params = sol_params({json(*out.signature), json{{"commitment", "confirmed"},
                                                            {"encoding", "jsonParsed"},
                                                            {"maxSupportedTransactionVersion", 1}}});
    Result<json> tx = co_await rpc(link, endpoint.url, "getTransaction", std::move(tx_params));
    if (!tx) co_return out;
    const std::map<std::string, double> changes = sol_changes(*tx, mint);
    double best = 0;
    for (const auto& [who, change] : changes) {
      // The counterparty must have moved the opposite way. For an outflow it is the other owner
      // who gained the most: with changes owner -100, X +60, Y +40, X wins.
      if (who == owner || (outflow ? !(change > 0) : !(change < 0))) continue;
      if (std::abs(change) > best) {
        best = std::abs(change);
        out.wallet = who;
      }
    }
    // Owners off the curve are programs' accounts; sol_cycle marks those transfers as contract.
    if (out.wallet) out.is_wallet = sol_is_wallet(*out.wallet);
    co_return out;
  }
  co_return out;
}

net::Task<SolNext> sol_cycle(SolWatcher& w, SolState& s) {
  Onchain& state = *w.state;
  base::Clock& clock = w.host->clock();
  store::Db& db = w.host->db();
  const OnchainCfg cfg = state.cfg();
  // Balances are cleared so that, once the chain is back on, each first reading is taken as a new
  // baseline and not compared with stale values.
  if (!cfg.chain_on("sol")) {
    state.set_status("sol", false, "off");
    s.balances.clear();
    co_return SolNext{w.config.off_wait_ms, false};
  }
  const std::vector<std::string> mints = state.with_tokens([](TokenMap& tokens) {
    std::vector<std::string> out;
    if (auto chain = tokens.find("sol"); chain != tokens.end()) {
      for (const auto& [mint, token] : chain->second) out.push_back(mint);
    }
    return out;
  });
  if (mints.empty()) co_return SolNext{w.config.no_tokens_wait_ms, false};

  const std::optional<Endpoint> keyed = sol_key_url(cfg);
  // Balance reads try the public server first and the keyed one second; holder lookups use the
  // keyed one first.
  std::vector<Endpoint> cycle_list{sol_public_url()};
  std::vector<Endpoint> owner_list;
  if (keyed) {
    cycle_list.push_back(*keyed);
    owner_list = {*keyed, sol_public_url()};
  }
  // Without a key, the cycle can still go on when holder lists were saved earlier.
  if (!keyed && s.holders.empty()) {
    state.set_status("sol", false, "needs a free Alchemy or Helius key (the public Solana server refuses the holder lookup)");
    co_return SolNext{w.config.no_key_wait_ms, false};
  }

  if (keyed) {
    std::vector<std::string> due;
    for (const std::string& mint : mints) {
      auto held = s.holders.find(mint);
      // Due means no list yet or one older than holder_max_age_ms; at most lookups_per_cycle mints
      // are looked up per cycle.
      if (held == s.holders.end() || clock.now_ms() - held->second.first > w.config.holder_max_age_ms) due.push_back(mint);
      if (due.size() == w.config.lookups_per_cycle) break;
    }
    bool changed = false;
    for (const std::string& mint : due) {
      Result<std::vector<Holder>> found = co_await sol_holders(w.link, *keyed, owner_list, mint);
      // The first failed lookup ends this cycle's lookups; lists already fetched are still saved
      // below.
      if (!found) {
        state.set_status("sol", false, status_note("holder lookup: " + found.error().message, cfg));
        break;
      }
      s.holders[mint] = {clock.now_ms(), std::move(*found)};
      changed = true;
      co_await net::sleep_for(clock, w.config.holder_pause_ms);
    }
    // Saved once after all lookups, on the blocking runtime, rather than once per mint.
    if (changed) {
      const std::string text = holders_text(s.holders);
      co_await w.host->runtime().blocking([&] { (void)db.kv_set(kSolHoldersKey, text); });
    }
  }

  // Expires old followed accounts before they are counted and read.
  follow_add(s.follow, {}, clock.now_ms());
  const size_t followed = s.follow.size();
  const std::set<std::string> cycle_mints(mints.begin(), mints.end());
  std::vector<SolEntry> entries;
  std::set<std::string> holder_accounts;
  size_t with_holders = 0;
  for (const std::string& mint : mints) {
    auto held = s.holders.find(mint);
    if (held == s.holders.end()) continue;
    if (!held->second.second.empty()) ++with_holders;
    for (const Holder& h : held->second.second) {
      entries.push_back({h.acct, h.owner, mint});
      holder_accounts.insert(h.acct);
    }
  }
  for (const Followed& f : s.follow) {
    // Skips followed accounts that are already read as holders, and those whose mint is no longer
    // watched.
    if (!holder_accounts.contains(f.acct) && cycle_mints.contains(f.mint)) entries.push_back({f.acct, f.owner, f.mint});
  }

  std::vector<std::string> accounts;
  for (const SolEntry& e : entries) accounts.push_back(e.acct);
  std::optional<std::vector<json>> values = co_await sol_multi(w.link, cycle_list, accounts);
  // Results are matched to entries by index, so any size mismatch discards the whole read.
  if (!values || values->size() != entries.size()) {
    state.set_status("sol", false, "balance read failed, retrying");
    co_return SolNext{w.config.wait_ms, true};
  }
  const std::map<std::string, Ticker> ticks = ticker_snapshot(*w.market);

  std::vector<Followed> to_follow;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SolEntry& e = entries[i];
    std::optional<std::pair<std::string, double>> read = sol_token_account((*values)[i]);
    if (!read) continue;
    // Balances are keyed by account alone, so a reading is compared only with the same account's
    // last reading.
    auto [earlier, fresh] = s.balances.try_emplace(e.acct, read->second);
    if (fresh) continue;  // the first reading is the baseline
    const double change = read->second - earlier->second;
    earlier->second = read->second;
    if (change == 0) continue;
    std::optional<Token> token = sol_token(state, e.mint);
    if (!token) continue;
    double price = token->price;
    double ticker_vol = 0;
    if (auto t = ticks.find(token->symbol); t != ticks.end()) {
      // A positive ticker price replaces the token's own price after division by mult.
      if (t->second.price > 0) price = t->second.price / token->mult;
      ticker_vol = t->second.volume;
    }
    const double amount = std::abs(change);
    std::optional<Measures> m = measure(amount, price, token->mcap, token->vol, ticker_vol);
    // Filters with the wallet thresholds before any counterparty RPC. After classification it
    // filters again with the actual kind.
    if (!m || !passes(cfg, "wallet", *m)) continue;
    const bool outflow = change < 0;
    Counterparty cp = co_await sol_counterparty(w.link, clock, cycle_list, e.acct, e.mint, e.owner, outflow);
    // With no counterparty found, that side of the alert is an empty string.
    const std::string other = cp.wallet.value_or("");
    const std::string from = outflow ? e.owner : other;
    const std::string to = outflow ? other : e.owner;
    std::optional<ExSide> from_side = co_await ex_side(w.host, w.state, w.link, "sol", from);
    std::optional<ExSide> to_side = co_await ex_side(w.host, w.state, w.link, "sol", to);
    std::string kind = classify(from, to, from_side, to_side);
    // The other side off the curve is a program's account, not somebody's wallet.
    if (kind == "wallet" && cp.wallet && !cp.is_wallet) kind = "contract";
    if (!passes(cfg, kind, *m)) continue;

    Alert a;
    // The signature part is empty when none was found, so the id then depends on the account
    // alone.
    a.id = "sol:" + cp.signature.value_or("") + ":" + e.acct;
    a.ts = cp.ts;
    a.chain = "sol";
    a.symbol = token->symbol;
    a.amount = amount;
    a.usd = m->usd;
    a.pct_mcap = m->pct_mcap;
    a.pct_vol = m->pct_vol;
    a.from = from;
    a.to = to;
    a.from_label = state.label("sol", from).value_or("");
    a.to_label = state.label("sol", to).value_or("");
    a.kind = kind;
    a.from_tier = from_side ? from_side->tier : "";
    a.to_tier = to_side ? to_side->tier : "";
    a.severity = severity(m->pct_mcap, m->pct_vol);
    a.tx = cp.signature.value_or("");
    const json value = alert_json(a);
    const std::string text = value.dump();
    // Stored on the blocking runtime before it is emitted.
    co_await w.host->runtime().blocking([&] { db.put_feed(a.ts, "onchain", a.symbol, text); });
    emit_feed(*w.host, "onchain", value);

    // Follows only outflows to an on-curve wallet that has no label. The receiver's accounts for
    // this mint are then read each cycle until now plus follow_ms.
    if (outflow && cp.wallet && cp.is_wallet && a.to_label.empty() && !to.empty()) {
      for (const Endpoint& endpoint : cycle_list) {
        json owner_params = sol_params({json(to), json{{"mint", e.mint}}, json{{"encoding", "jsonParsed"}}});
        Result<json> got = co_await rpc(w.link, endpoint.url, "getTokenAccountsByOwner", std::move(owner_params));
        if (!got) continue;
        if (const json* found = sol_path(*got, {"value"}); found && found->is_array()) {
          for (const json& acct : *found) {
            if (std::optional<std::string> key = sol_text(acct, "pubkey"))
              to_follow.push_back({std::move(*key), to, e.mint, clock.now_ms() + w.config.follow_ms});
          }
        }
        // Stops at the first endpoint that answers, whether or not it listed any accounts.
        break;
      }
    }
  }

  if (!to_follow.empty()) {
    follow_add(s.follow, to_follow, clock.now_ms());
    const std::string text = follow_text(s.follow);
    co_await w.host->runtime().blocking([&] { (void)db.kv_set(kSolFollowKey, text); });
  }
  // Entries less the followed count, held at zero so the unsigned subtraction cannot wrap.
  const size_t holder_wallets = entries.size() > followed ? entries.size() - followed : 0;
  state.set_status("sol", true,
                   fmt::format("{} of {} tokens · {} holder wallets · {} followed · balances every 30 s{}", with_holders,
                               mints.size(), holder_wallets, followed,
                               keyed ? "" : " · holder lists from before (no key now)"));
  co_return SolNext{w.config.wait_ms, true};
}

net::Task<void> sol_watch(SolWatcher w) {
  base::Clock& clock = w.host->clock();
  // Stored state is read once, on the blocking runtime; after that it lives only in s and in the
  // saves made by sol_cycle.
  SolState s = co_await w.host->runtime().blocking([&] { return load_sol_state(*w.host); });
  for (;;) {
    SolNext next = co_await sol_cycle(w, s);
    // These waits run in full; later config saves do not shorten them.
    if (!next.cut_by_save) {
      co_await net::sleep_for(clock, next.sleep_ms);
      continue;
    }
    const uint64_t gen = w.state->cfg_gen();
    const int64_t since = clock.steady_ms();
    for (;;) {
      co_await net::sleep_for(clock, w.config.step_ms);
      // Checks every step_ms and ends the wait early when the config generation changes. With
      // sleep_ms 30000 and step_ms 1000, that is at most about 30 checks.
      if (w.state->cfg_gen() != gen || clock.steady_ms() - since >= next.sleep_ms) break;
    }
  }
}

}  // namespace tw::feeds::onchain
