/*
 * Runs one chain's watch loop. Each turn asks the current endpoint for the head block and plans a
 * block range from where the last poll ended. It then fetches the Transfer logs of the watched
 * token contracts in chunks and address batches, and turns large transfers into stored and pushed
 * alerts. Limits learnt from error texts (ten addresses, a block-range cap) are kept per endpoint
 * in WatchState and shape later polls. A failure moves to the next endpoint; a config change seen
 * during the wait resets range and endpoint. RecentIds keeps alert ids across polls, so a block
 * read twice raises nothing twice.
 */
#include "feeds/onchain/watch.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/num.h"
#include "feeds/emit.h"
#include "feeds/host.h"
#include "feeds/market.h"
#include "feeds/onchain/alert.h"
#include "feeds/onchain/decode.h"
#include "feeds/onchain/tiers.h"
#include "net/sleep.h"
#include "store/db.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>

namespace tw::feeds::onchain {

namespace {

using nlohmann::json;

constexpr std::string_view kLog = "tarnwick::feeds::onchain";

std::string block_hex(uint64_t block) { return fmt::format("0x{:x}", block); }

// The least USD size any threshold could accept, used to drop legs before costlier checks. For
// example, min_usd 100,000 with big_usd 50,000 gives 50,000. big_usd counts only when above 0, and
// small_usd only when small_pct_mcap is.
double smallest_size(const OnchainCfg& cfg) {
  double least = cfg.min_usd;
  if (cfg.big_usd > 0) least = std::min(least, cfg.big_usd);
  if (cfg.small_pct_mcap > 0) least = std::min(least, cfg.small_usd);
  return least;
}

}  // namespace

void RecentIds::insert(std::string id) {
  // An id already held is neither added again nor moved in the order, so eviction stays first in,
  // first out; past kCap ids the oldest goes.
  if (!ids_.insert(id).second) return;
  order_.push_back(std::move(id));
  if (order_.size() > kCap) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

std::map<std::string, Ticker> ticker_snapshot(market::Market& market) {
  return market.with_detector([](market::Detector& d) {
    std::map<std::string, Ticker> out;
    for (const auto& [symbol, t] : d.ticks) out[symbol] = {t.price, t.quote_volume_24h};
    return out;
  });
}

uint64_t poll_span(uint64_t max_blocks, std::optional<uint64_t> cap) {
  // With a range cap the span is at most twelve chunks, e.g. max_blocks 2,000 and cap 100 give
  // 1,200; 12 * cap is held at UINT64_MAX where it would overflow.
  return cap ? std::min(max_blocks, *cap > UINT64_MAX / 12 ? UINT64_MAX : 12 * *cap) : max_blocks;
}

bool far_ahead(std::optional<uint64_t> next, uint64_t head, uint64_t span) {
  // Only a lead of more than one span counts; a next block a little ahead is not far, and
  // plan_range then polls nothing.
  return next && *next > head && *next - head > span;
}

std::optional<std::vector<Chunk>> plan_range(std::optional<uint64_t> next, uint64_t head, uint64_t max_blocks,
                                             std::optional<uint64_t> cap) {
  const uint64_t span = poll_span(max_blocks, cap);
  uint64_t from = head >= 2 ? head - 2 : 0;
  // Without a usable next block the poll covers the head and the two blocks below it. A next block
  // more than a span behind is dropped, skipping the blocks in between. Next 105 with head 100
  // gives from 105, above the head, so nothing is polled yet.
  if (next && (head > *next ? head - *next : 0) <= span && !far_ahead(next, head, span)) from = *next;
  if (from > head) return std::nullopt;
  std::vector<Chunk> chunks;
  if (!cap) {
    chunks.push_back({from, head});
    return chunks;
  }
  // Chunks of cap blocks, the last ending at the head: from 100, head 250, cap 100 give 100-199
  // and 200-250; at + cap is not computed once the head is within reach.
  for (uint64_t at = from;; at += *cap) {
    const uint64_t last = head - at < *cap ? head : at + *cap - 1;
    chunks.push_back({at, last});
    if (last == head) break;
  }
  return chunks;
}

namespace {

// The chunks' logs in batches of addresses, whatever form a batch's answer is read into: `fetch`
// asks for one filter, `merge` adds an answer to the poll's.
template <class Found, class Fetch, class Merge>
net::Task<Result<Found>> split_logs(Fetch fetch, Merge merge, std::vector<std::string> addresses, std::vector<Chunk> chunks,
                                    size_t batch, int max_splits) {
  Found out;
  // work is a stack: a split pushes its upper half first, so the lower half runs next.
  std::vector<Chunk> work(chunks.rbegin(), chunks.rend());  // the oldest at the back
  int errors = 0;
  batch = std::max<size_t>(batch, 1);
  while (!work.empty()) {
    const Chunk chunk = work.back();
    work.pop_back();
    // A chunk's logs join out only when every batch answered, so a chunk retried in halves is not
    // counted twice.
    Found found;
    std::optional<Error> failed;
    for (size_t from = 0; from < addresses.size(); from += batch) {
      const size_t to = std::min(addresses.size(), from + batch);
      json filter = {{"address", std::vector<std::string>(addresses.begin() + static_cast<ptrdiff_t>(from),
                                                          addresses.begin() + static_cast<ptrdiff_t>(to))},
                     {"fromBlock", block_hex(chunk.from)},
                     {"toBlock", block_hex(chunk.to)},
                     {"topics", json::array({std::string(kTransferTopic)})}};
      json params = json::array();
      params.push_back(std::move(filter));
      Result<Found> got = co_await fetch(std::move(params));
      if (!got) {
        failed = got.error();
        break;
      }
      merge(found, std::move(*got));
    }
    if (!failed) {
      merge(out, std::move(found));
      continue;
    }
    // errors counts over the whole call, so max_splits bounds all the splits of one poll.
    ++errors;
    // A one-block chunk cannot split. An error naming a "maximum of" limit is returned as it is,
    // so watch can learn the limit. Chunk 100-199 splits into 100-149, then 150-199.
    if (errors <= max_splits && chunk.to > chunk.from && failed->message.find("maximum of") == std::string::npos) {
      const uint64_t mid = chunk.from + (chunk.to - chunk.from) / 2;
      work.push_back({mid + 1, chunk.to});
      work.push_back({chunk.from, mid});
      continue;
    }
    co_return std::unexpected(*failed);
  }
  co_return out;
}

}  // namespace

net::Task<Result<std::vector<json>>> logs(RpcLink link, std::string url, std::vector<std::string> addresses,
                                          std::vector<Chunk> chunks, size_t batch, int max_splits) {
  auto fetch = [link, url](json params) -> net::Task<Result<std::vector<json>>> {
    Result<json> got = co_await rpc(link, url, "eth_getLogs", std::move(params));
    if (!got) co_return std::unexpected(got.error());
    std::vector<json> entries;
    if (got->is_array()) {
      for (json& log : *got) entries.push_back(std::move(log));
    }
    co_return entries;
  };
  auto merge = [](std::vector<json>& into, std::vector<json>&& more) {
    for (json& log : more) into.push_back(std::move(log));
  };
  Result<std::vector<json>> got = co_await split_logs<std::vector<json>>(fetch, merge, std::move(addresses),
                                                                         std::move(chunks), batch, max_splits);
  co_return got;
}

net::Task<Result<TransferLogs>> transfer_logs(RpcLink link, std::string url, std::vector<std::string> addresses,
                                              std::vector<Chunk> chunks, size_t batch, int max_splits) {
  auto fetch = [link, url](json params) { return rpc_logs(link, url, std::move(params)); };
  auto merge = [](TransferLogs& into, TransferLogs&& more) { into.append(std::move(more)); };
  Result<TransferLogs> got = co_await split_logs<TransferLogs>(fetch, merge, std::move(addresses), std::move(chunks),
                                                               batch, max_splits);
  co_return got;
}

std::string status_note(std::string text, const OnchainCfg& cfg) {
  text = mask_keys(std::move(text), cfg);
  // The cut backs off over UTF-8 continuation bytes (10xxxxxx) to land on a character's first
  // byte, dropping any character the limit would split.
  if (text.size() > kNoteMax) {
    size_t cut = kNoteMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    text.resize(cut);
  }
  return text;
}

net::Task<size_t> handle(Watcher& w, const ChainDef& chain, std::string url, std::vector<json> polled) {
  TransferLogs read;
  for (const json& log : polled) read.add(log);
  // The documents are freed before the awaits, so only the compact copy stays alive while handling
  // waits.
  polled = {};
  const size_t raised = co_await handle(w, chain, std::move(url), std::move(read));
  co_return raised;
}

net::Task<size_t> handle(Watcher& w, const ChainDef& chain, std::string url, TransferLogs polled) {
  using F = TransferLogs;
  const OnchainCfg cfg = w.state->cfg();
  const std::map<std::string, Ticker> ticks = ticker_snapshot(*w.market);
  const std::string key(chain.key);

  struct Leg {
    std::string_view tx;
    std::string_view contract;  // lower case: the log's own text, or one kept in `lowered`
    const TransferLogs::Log* log = nullptr;
    double raw = 0;
  };
  std::deque<std::string> lowered;  // a deque: its texts stay where they are as it grows
  std::vector<Leg> found;
  found.reserve(polled.logs().size());
  for (const TransferLogs::Log& log : polled.logs()) {
    // A removed log, or one lacking the second and third topics that give from and to, is skipped.
    if (log.removed || log.topics < 3) continue;
    const double raw = hex_f64(polled.text(log, F::kData));
    std::string_view contract = polled.text(log, F::kAddress);
    // Only a text with an upper-case letter is copied into lowered; the rest point into polled's
    // buffer, which outlives the legs.
    if (std::ranges::any_of(contract, [](char c) { return c >= 'A' && c <= 'Z'; }))
      contract = lowered.emplace_back(ascii_lower(contract));
    found.push_back({polled.text(log, F::kTx), contract, &log, raw});
  }
  // One leg per transaction and token, in that order; of two logs of one, the later one wins only
  // with a higher rank.
  std::ranges::stable_sort(found, [](const Leg& a, const Leg& b) {
    return std::tie(a.tx, a.contract) < std::tie(b.tx, b.contract);
  });
  auto rank = [&](const Leg& leg) {
    return leg_rank(polled.text(*leg.log, F::kFrom), polled.text(*leg.log, F::kTo), leg.raw);
  };
  std::vector<Leg> legs;
  legs.reserve(found.size());
  // Equal keys keep log order after the stable sort, so with equal ranks the first log of a
  // transaction and token stays.
  for (const Leg& leg : found) {
    if (legs.empty() || legs.back().tx != leg.tx || legs.back().contract != leg.contract) {
      legs.push_back(leg);
    } else if (rank(leg) > rank(legs.back())) {
      legs.back() = leg;
    }
  }

  // The poll's alerts are stored together (one commit), then pushed in the same order.
  struct Raised {
    int64_t ts = 0;
    std::string symbol;
    json value;
  };
  std::vector<Raised> raised;
  const double least = smallest_size(cfg);
  for (const Leg& leg : legs) {
    const std::string tx(leg.tx);
    // The token is copied out inside with_tokens, so nothing below holds a reference into the map
    // across the awaits.
    std::optional<Token> token = w.state->with_tokens([&](TokenMap& tokens) -> std::optional<Token> {
      auto c = tokens.find(key);
      if (c == tokens.end()) return std::nullopt;
      auto t = c->second.find(leg.contract);
      if (t == c->second.end()) return std::nullopt;
      return t->second;
    });
    if (!token) continue;
    // Raw units over 10^decimals: raw 2.5e21 with 18 decimals is 2,500.
    const double amount = leg.raw / std::pow(10.0, token->decimals);
    double price = token->price;
    double fallback_vol = 0;
    if (auto t = ticks.find(token->symbol); t != ticks.end()) {
      // A ticker price above 0 replaces the token's own, divided by mult; the ticker's volume
      // becomes measure's fallback volume.
      if (t->second.price > 0) price = t->second.price / token->mult;
      fallback_vol = t->second.volume;
    }
    const double usd = amount * price;
    // Written as a negated test so a NaN size is dropped too.
    if (!(usd >= least)) continue;
    std::optional<Measures> m = measure(amount, price, token->mcap, token->vol, fallback_vol);
    if (!m) {
      TW_LOG_WARN(kLog, "onchain: {} transfer of {} USD is {}% of its market cap, dropped as implausible (tx {})",
                  token->symbol, base::shortest_decimal(usd), base::shortest_decimal(usd / token->mcap * 100), tx);
      continue;
    }
    const std::string from = topic_addr(polled.text(*leg.log, F::kFrom));
    const std::string to = topic_addr(polled.text(*leg.log, F::kTo));
    // A first check with no kind yet, before the exchange lookups that may ask a node; the kind is
    // checked once it is known.
    if (!passes(cfg, "", *m)) continue;
    const std::string alert_id = key + ":" + tx + ":" + std::string(polled.text(*leg.log, F::kLogIndex));
    if (w.recent.contains(alert_id)) continue;
    std::optional<ExSide> from_side = co_await ex_side(w.host, w.state, w.link, key, from);
    std::optional<ExSide> to_side = co_await ex_side(w.host, w.state, w.link, key, to);
    std::string kind = classify(from, to, from_side, to_side);
    if (!passes(cfg, kind, *m)) continue;
    if (kind == "wallet") {
      // The to address is asked only when from has no code.
      bool code = co_await is_contract(w.link, w.state, key, url, from);
      if (!code) code = co_await is_contract(w.link, w.state, key, url, to);
      if (code) kind = "contract";
    }
    int64_t ts = 0;
    // The stamp is seconds in hex: "0x65" gives 101,000 ms; a missing or non-positive stamp takes
    // the clock's time.
    if (std::string_view stamp = polled.text(*leg.log, F::kBlockTime); !stamp.empty())
      ts = static_cast<int64_t>(std::trunc(hex_f64(stamp))) * 1000;
    if (ts <= 0) ts = w.host->clock().now_ms();

    Alert a;
    a.id = alert_id;
    a.ts = ts;
    a.chain = key;
    a.symbol = token->symbol;
    a.amount = amount;
    a.usd = m->usd;
    a.pct_mcap = m->pct_mcap;
    a.pct_vol = m->pct_vol;
    a.from = from;
    a.to = to;
    a.from_label = w.state->label(key, from).value_or("");
    a.to_label = w.state->label(key, to).value_or("");
    a.kind = kind;
    a.from_tier = from_side ? from_side->tier : "";
    a.to_tier = to_side ? to_side->tier : "";
    a.severity = severity(m->pct_mcap, m->pct_vol);
    a.tx = tx;
    json value = alert_json(a);
    // Only ids of alerts actually raised are kept, so a leg dropped above can still raise in a
    // later poll.
    w.recent.insert(a.id);
    raised.push_back({a.ts, std::move(a.symbol), std::move(value)});
  }
  if (raised.empty()) co_return 0;

  std::vector<store::NewFeedRow> rows;
  rows.reserve(raised.size());
  for (const Raised& r : raised) rows.push_back({r.ts, "onchain", r.symbol, r.value.dump()});
  store::Db& db = w.host->db();
  co_await w.host->runtime().blocking([&] { db.put_feed_many(rows); });
  for (const Raised& r : raised) emit_feed(*w.host, "onchain", r.value);
  co_return raised.size();
}

net::Task<void> watch(Watcher w, const ChainDef& chain) {
  WatchState s;
  base::Clock& clock = w.host->clock();
  const std::string key(chain.key);
  // Each kind of learning re-runs a poll at once at most once between two waits: a node whose
  // texts keep changing cannot make the loop spin.
  bool learnt_ten = false;
  bool learnt_cap = false;
  for (;;) {
    // Returns to the first endpoint once reset_after_ms has passed since the first switch.
    if (s.index != 0 && (!s.first_switch_ms || clock.steady_ms() - *s.first_switch_ms > w.config.reset_after_ms)) {
      s.index = 0;
      s.first_switch_ms.reset();
    }
    const OnchainCfg cfg = w.state->cfg();
    if (!cfg.chain_on(key)) {
      w.state->set_status(key, false, "off");
      // Dropping next makes a chain turned back on start near the head.
      s.next.reset();
      co_await net::sleep_for(clock, w.config.off_wait_ms);
      continue;
    }
    std::vector<std::string> addresses;
    const bool mapped = w.state->with_tokens([&](TokenMap& tokens) {
      if (auto c = tokens.find(key); c != tokens.end()) {
        for (const auto& [address, t] : c->second) addresses.push_back(address);
      }
      return !tokens.empty();
    });
    if (addresses.empty()) {
      if (mapped) w.state->set_status(key, true, "no Binance-futures tokens on this chain right now");
      co_await net::sleep_for(clock, w.config.no_tokens_wait_ms);
      continue;
    }
    const std::vector<Endpoint> endpoints = rpc_urls(chain, cfg.alchemy_key);
    const Endpoint& endpoint = endpoints[s.index % endpoints.size()];
    const std::string name = rpc_name(endpoint);
    const uint64_t gen = w.state->cfg_gen();
    bool switch_endpoint = false;
    bool rerun = false;

    Result<json> head_answer = co_await rpc(w.link, endpoint.url, "eth_blockNumber", json::array());
    if (!head_answer) {
      w.state->set_status(key, false, status_note(name + ": " + head_answer.error().message, cfg));
      switch_endpoint = true;
    } else {
      const double head_f = hex_f64(head_answer->is_string() ? head_answer->get<std::string>() : "0x0");
      // 1.8446744073709552e19 is 2^64; a larger double is beyond uint64_t's range for the cast, so
      // it saturates.
      const uint64_t head = head_f >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(head_f);
      auto cap = s.caps.find(endpoint.url);
      const std::optional<uint64_t> cap_of = cap == s.caps.end() ? std::nullopt : std::optional<uint64_t>(cap->second);
      // A next block far above this head came from an answer far ahead of the chain (or this node lags
      // far behind): waiting for the head to reach it would stall the chain, so the poll starts again
      // near the head and the note says so.
      std::optional<uint64_t> ahead_by;
      if (far_ahead(s.next, head, poll_span(chain.max_blocks, cap_of))) ahead_by = *s.next - head;
      std::optional<std::vector<Chunk>> chunks = plan_range(s.next, head, chain.max_blocks, cap_of);
      // No chunks means the next block is above the head: no status change, just the wait.
      if (chunks) {
        const bool ten = s.ten_address.contains(endpoint.url);
        Result<TransferLogs> got = co_await transfer_logs(w.link, endpoint.url, addresses, std::move(*chunks),
                                                      ten ? w.config.ten_batch : w.config.batch, w.config.max_splits);
        if (!got) {
          const std::string& e = got.error().message;
          const std::optional<uint64_t> named = range_cap(e);
          // Each limit retries at once only once before a wait. A second ten-address error on an
          // endpoint already using ten_batch, or an unchanged cap, becomes a status error and a
          // switch.
          if (e.find("maximum of 10 addresses") != std::string::npos && !ten && !learnt_ten) {
            s.ten_address.insert(endpoint.url);
            learnt_ten = true;
            rerun = true;
          } else if (named && cap_of != named && !learnt_cap) {
            s.caps[endpoint.url] = *named;
            learnt_cap = true;
            rerun = true;
          } else {
            w.state->set_status(key, false, status_note(name + ": " + e, cfg));
            switch_endpoint = true;
          }
        } else {
          const size_t count = got->entries();
          co_await handle(w, chain, endpoint.url, std::move(*got));
          // The next poll starts after this head, whatever handle raised.
          s.next = head + 1;
          std::string note = fmt::format("block {} · {} tokens · {} · {} transfers in the last poll", head,
                                         addresses.size(), name, count);
          if (ahead_by)
            note += fmt::format(" · started again at the head: the block read before was {} blocks above it", *ahead_by);
          w.state->set_status(key, true, status_note(std::move(note), cfg));
        }
      }
    }
    // A learnt limit re-runs the poll without waiting; the flags clear only after a turn that
    // learnt nothing.
    if (rerun) continue;
    learnt_ten = false;
    learnt_cap = false;

    // Taken before the switch: the doubling follows the endpoint just polled, the base wait the
    // one polled next.
    const bool ten_used = s.ten_address.contains(endpoint.url);
    if (switch_endpoint) {
      ++s.index;
      if (!s.first_switch_ms) s.first_switch_ms = clock.steady_ms();
      TW_LOG_WARN(kLog, "onchain {}: switching RPC to {}", key, rpc_name(endpoints[s.index % endpoints.size()]));
    }
    const Endpoint& upcoming = endpoints[s.index % endpoints.size()];
    // E.g. poll_s 12 gives 12,000 ms, or 24,000 after a ten-address poll.
    int64_t wait_ms = int64_t{upcoming.provider == Provider::alchemy ? chain.poll_keyed_s : chain.poll_s} * 1000;
    if (ten_used) wait_ms *= 2;
    const int64_t since = clock.steady_ms();
    for (;;) {
      // Waiting in steps of step_ms lets a config change be seen within one step.
      co_await net::sleep_for(clock, w.config.step_ms);
      if (w.state->cfg_gen() != gen) {
        // A config change resets range and endpoint state and starts the next poll at once.
        s.next.reset();
        s.index = 0;
        s.first_switch_ms.reset();
        break;
      }
      if (clock.steady_ms() - since >= wait_ms) break;
    }
  }
}

}  // namespace tw::feeds::onchain
