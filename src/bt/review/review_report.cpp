// The review's Markdown report and its JSON document.
#include <charconv>
#include <cstdio>
#include <cmath>
#include <functional>
#include <map>

#include "base/num.h"
#include "bt/review/review.h"

namespace tw::bt::review {

namespace {

using nlohmann::json;
using Trades = std::vector<const RTrade*>;

// Fixed-point decimals rounded on the exact binary value, ties to even: 12.5 reads "12".
std::string fixed(double v, int decimals) {
  // 400 bytes hold any double at the 0 to 2 decimals used in this file. A conversion error of any
  // kind prints "?" instead of throwing.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}
std::string plain2(double v) { return fixed(v, 2); }
std::string plain1(double v) { return fixed(v, 1); }
// Takes a ratio and prints whole percent. Example: 0.625 becomes 62.5, which rounds to even and
// prints "62%".
std::string percent(double v) { return fixed(v * 100, 0) + "%"; }
// '+' is added whenever the sign bit is clear, so 0 prints "+0.00". A negative that rounds to zero
// keeps its '-': -0.001 at two decimals prints "-0.00".
std::string with_sign(double v, int decimals) {
  std::string text = fixed(v, decimals);
  if (!std::signbit(v)) text.insert(text.begin(), '+');
  return text;
}
// Example: 1.5 prints "+1.50R".
std::string signed_r(double v) { return with_sign(v, 2) + "R"; }
std::string count(uint64_t n) { return std::to_string(n); }
// Groups under ten trades are anecdotes: their count carries " *".
std::string marked(uint64_t n) { return std::to_string(n) + (n < 10 ? " *" : ""); }

// The one win rule for the report: 0R counts as a loss everywhere below.
bool is_win(const RTrade& t) { return t.net_r > 0; }

struct Group {
  uint64_t n = 0;
  double win_rate = 0, mean_r = 0, total_r = 0;
  std::optional<double> mean_mfe;
};

// mean_mfe averages only the trades that have an MFE, so its divisor can be smaller than n; it
// stays empty when none has one. An empty list returns n = 0 before any division.
Group summary(const Trades& ts) {
  Group g;
  g.n = ts.size();
  if (ts.empty()) return g;
  uint64_t wins = 0, with_mfe = 0;
  double mfe = 0;
  for (const RTrade* t : ts) {
    wins += is_win(*t);
    g.total_r += t->net_r;
    if (t->mfe_r) {
      mfe += *t->mfe_r;
      ++with_mfe;
    }
  }
  g.win_rate = static_cast<double>(wins) / static_cast<double>(g.n);
  g.mean_r = g.total_r / static_cast<double>(g.n);
  if (with_mfe) g.mean_mfe = mfe / static_cast<double>(with_mfe);
  return g;
}

// Keeps the pointers in input order, so every subset stays in journal order.
Trades where(const Trades& ts, const std::function<bool(const RTrade&)>& keep) {
  Trades out;
  for (const RTrade* t : ts)
    if (keep(*t)) out.push_back(t);
  return out;
}

// An empty list averages to 0 instead of dividing by zero.
double mean_of(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// With no text it writes a blank line, which separates Markdown blocks.
void line(std::string& out, const std::string& text = {}) {
  out += text;
  out += '\n';
}

std::string cell_text(const std::string& cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    if (c == '|') out += "\\|";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

// Shared by every table built from group_row; its six columns must match the six cells each row
// has.
const std::vector<std::string> kGroupHeader = {"", "n", "Win", "Avg R", "Total R", "Avg MFE"};

// Avg MFE prints "-" when no trade in the group has an MFE.
std::vector<std::string> group_row(const std::string& key, const Trades& ts) {
  const Group g = summary(ts);
  return {key, marked(g.n), percent(g.win_rate), signed_r(g.mean_r), signed_r(g.total_r),
          g.mean_mfe ? plain2(*g.mean_mfe) : "-"};
}

// Rows for the distinct keys in byte order.
void keyed_table(std::string& out, const Trades& ts, const std::function<std::string(const RTrade&)>& key) {
  // std::map gives one row per distinct key, in byte order. An empty trade list gives a
  // header-only table.
  std::map<std::string, Trades> groups;
  for (const RTrade* t : ts) groups[key(*t)].push_back(t);
  std::vector<std::vector<std::string>> rows;
  for (const auto& [k, members] : groups) rows.push_back(group_row(k, members));
  table(out, kGroupHeader, rows);
}

void titled(std::string& out, const std::string& title) {
  line(out, "**" + title + "**");
  line(out);
}

// The opening text is written for every report, including one with no trades.
void title_and_request(std::string& out, int64_t generated_ms) {
  line(out, "# Backtest review");
  line(out);
  line(out, "Generated " + date(generated_ms) +
                " UTC. Rows marked * have fewer than 10 trades: treat them as anecdotes, not findings.");
  line(out);
  line(out, "## Request for the reviewer");
  line(out);
  line(out,
       "This is a batch of replay backtests of a discretionary crypto-perp trader (levels and sizes planned bar by "
       "bar, no look-ahead, fees/funding/slippage included, results in R). Please:");
  line(out);
  line(out, "1. Name the 2-3 things that are genuinely working, citing the numbers.");
  line(out,
       "2. Find the biggest leaks: patterns that cost R (by tag, side, timeframe, entry style, stop/target geometry, "
       "behaviour, market context). Separate real signal from small samples.");
  line(out, "3. Give 3-5 concrete, testable rules to adopt or drop, each with the evidence for it.");
  line(out,
       "4. Say what to practise next (which setups or conditions to collect more reps on, and how many reps are "
       "needed before drawing a conclusion).");
  line(out, "5. Flag anything that looks like a measurement problem rather than a trading problem.");
  line(out);
}

// Called only with a non-empty list, since markdown returns early otherwise; front and back are
// the first and last trades in journal order, so the date range follows the plan time.
void overview(std::string& out, const Trades& ts, size_t passes) {
  line(out, "## Overview");
  line(out);
  // Only these two literal mode names are counted separately; a trade of any other mode appears
  // only in the total.
  const auto majors = where(ts, [](const RTrade& t) { return t.mode == "majors"; }).size();
  const auto small = where(ts, [](const RTrade& t) { return t.mode == "shitcoins"; }).size();
  line(out, "- " + count(ts.size()) + " trades (" + count(majors) + " majors, " + count(small) + " shitcoins), " +
                count(passes) + " passes (No trade). Cases dated " + date(ts.front()->plan_ms) + " to " +
                date(ts.back()->plan_ms) + ".");
  const Group all = summary(ts);
  line(out, "- Win rate " + percent(all.win_rate) + ", average " + signed_r(all.mean_r) + ", total " +
                signed_r(all.total_r) + ", expectancy " + signed_r(all.mean_r) + " per trade.");
  const Group wins = summary(where(ts, is_win));
  const Group losses = summary(where(ts, [](const RTrade& t) { return !is_win(t); }));
  // Needs at least one win and one loss. The loss total's magnitude is floored at 1e-9, so losses
  // that total exactly 0R cannot divide by zero. Example: wins 6R and losses -4R give 1.50.
  if (wins.n && losses.n)
    line(out, "- Average win " + signed_r(wins.mean_r) + ", average loss " + signed_r(losses.mean_r) +
                  ", profit factor " + plain2(wins.total_r / std::max(std::fabs(losses.total_r), 1e-9)) + ".");
  // Walks trades in journal order; a win resets the loss run and a loss resets the win run.
  // Drawdown is the largest fall of the running sum from its highest point, with the peak starting
  // at 0. Example: +2, -1, -2, +1 give sums 2, 1, -1, 0, a peak of 2 and a drawdown of 3.
  uint64_t win_run = 0, loss_run = 0, best_win = 0, best_loss = 0;
  double sum = 0, peak = 0, drawdown = 0;
  for (const RTrade* t : ts) {
    if (is_win(*t)) {
      loss_run = 0;
      best_win = std::max(best_win, ++win_run);
    } else {
      win_run = 0;
      best_loss = std::max(best_loss, ++loss_run);
    }
    sum += t->net_r;
    peak = std::max(peak, sum);
    drawdown = std::max(drawdown, peak - sum);
  }
  line(out, "- Longest win streak " + count(best_win) + ", longest loss streak " + count(best_loss) +
                ", max drawdown " + plain2(drawdown) + "R.");
  double fees = 0, funding = 0;
  for (const RTrade* t : ts) {
    fees += t->fees_usd;
    funding += t->funding_usd;
  }
  // Funding carries its own sign ahead of the dollar sign: -12.4 prints "-12$".
  line(out, "- Costs: fees $" + fixed(fees, 0) + ", funding " + with_sign(funding, 0) + "$ across all trades.");
  line(out);
}

void by_group(std::string& out, const Trades& ts) {
  line(out, "## Results by group");
  line(out);
  // Each entry pairs a table title with a function that maps a trade to its row label. keyed_table
  // orders the rows by the byte order of those labels.
  const std::pair<const char*, std::function<std::string(const RTrade&)>> groupings[] = {
      {"By mode", [](const RTrade& t) { return t.mode; }},
      {"By side", [](const RTrade& t) { return t.side; }},
      {"By planned timeframe", [](const RTrade& t) { return t.tf; }},
      {"By setup tag", [](const RTrade& t) { return t.tag.empty() ? std::string("(no tag)") : t.tag; }},
      {"By entry style",
       [](const RTrade& t) { return std::string(t.entry_market ? "market entry" : "limit entry"); }},
      {"By number of targets", [](const RTrade& t) { return std::to_string(t.n_tps) + " TP"; }},
      {"Second entry",
       [](const RTrade& t) {
         // Three distinct labels: no second entry, planned and filled, planned and not filled.
         if (!t.entry2_planned) return std::string("no entry 2");
         return std::string(t.entry2_filled ? "entry 2 planned, filled" : "entry 2 planned, not filled");
       }},
      {"Breakeven rule", [](const RTrade& t) { return std::string(t.be ? "breakeven after TP1" : "no breakeven"); }},
      {"Exit reason", [](const RTrade& t) { return t.close_reason; }},
  };
  for (const auto& [title, key] : groupings) {
    titled(out, title);
    keyed_table(out, ts, key);
  }
}

// The member pointer picks which optional field to gather; trades where it is empty are skipped,
// so medians and means run only over trades that have the value.
std::vector<double> values_of(const Trades& ts, std::optional<double> RTrade::*field) {
  std::vector<double> out;
  for (const RTrade* t : ts)
    if (t->*field) out.push_back(*(t->*field));
  return out;
}

void execution(std::string& out, const Trades& ts) {
  line(out, "## Execution habits");
  line(out);
  // Each median line appears only when at least one trade has the value.
  if (auto rr1 = median(values_of(ts, &RTrade::planned_rr1)))
    line(out, "- Median planned R:R to TP1: " + plain2(*rr1) + " (TP-weighted plan R: " +
                  plain2(median(values_of(ts, &RTrade::planned_rr_weighted)).value_or(0)) + ").");
  if (auto stop = median(values_of(ts, &RTrade::stop_pct)))
    line(out, "- Median stop distance: " + plain2(*stop) + "% of price.");

  // Trades without a planned rr1 fall in neither bucket, and the comparison is printed only when
  // both buckets have trades.
  const Group high = summary(where(ts, [](const RTrade& t) { return t.planned_rr1 && *t.planned_rr1 >= 2; }));
  const Group low = summary(where(ts, [](const RTrade& t) { return t.planned_rr1 && *t.planned_rr1 < 2; }));
  if (high.n && low.n)
    line(out, "- Planned TP1 R:R >= 2: n=" + marked(high.n) + " win " + percent(high.win_rate) + " avg " +
                  signed_r(high.mean_r) + ". Planned R:R < 2: n=" + marked(low.n) + " win " + percent(low.win_rate) +
                  " avg " + signed_r(low.mean_r) + ".");

  // The share kept is net R over MFE, capped at 1 for winners that closed above their recorded
  // MFE; only winners with a positive MFE count. Example: net 1.2R with MFE 2R gives 0.6, printed
  // as 60%.
  std::vector<double> kept;
  for (const RTrade* t : ts)
    if (is_win(*t) && t->mfe_r && *t->mfe_r > 0) kept.push_back(std::min(t->net_r / *t->mfe_r, 1.0));
  if (auto share = median(kept))
    line(out, "- On the " + count(kept.size()) + " winners, the median share of the best open profit (MFE) kept at exit was " +
                  fixed(*share * 100, 0) + "% (low = exits too early or targets too close).");

  std::vector<double> given_back;
  // Losers whose best open profit reached at least 1R.
  for (const RTrade* t : ts)
    if (!is_win(*t) && t->mfe_r && *t->mfe_r >= 1) given_back.push_back(*t->mfe_r);
  if (!given_back.empty())
    line(out, "- " + count(given_back.size()) + " losing trades had been at least +1R in profit before they lost (average best " +
                  plain1(mean_of(given_back)) + "R): candidates for taking partial profit or moving the stop.");

  const Trades tp1 = where(ts, [](const RTrade& t) { return t.tp_hit[0]; });
  line(out, "- TP1 was hit in " + count(tp1.size()) + " trades; " +
                count(where(tp1, [](const RTrade& t) { return t.net_r <= 0; }).size()) +
                " of those still finished at or below 0R (profit given back).");
  const Trades stopped = where(ts, [](const RTrade& t) { return t.stopped; });
  line(out, "- Stopped out " + count(stopped.size()) + " times; in " +
                count(where(stopped, [](const RTrade& t) { return t.sl_then_tp1; }).size()) +
                " of them price later reached TP1 (stop too tight, or right idea wrong placement).");
  // Shown only when something was stopped out; -1.15R is the cut-off for a loss larger than the
  // planned risk.
  if (!stopped.empty())
    line(out, "- " + count(where(stopped, [](const RTrade& t) { return t.net_r < -1.15; }).size()) + " of " +
                  count(stopped.size()) + " stop-outs lost more than 1.15R (gaps, slippage, fees or a stop moved away).");

  // Any requested manual close or stop move marks a trade, whether it was carried out or not.
  auto intervened = [](const RTrade& t) { return t.manual_closes + t.sl_moves > 0; };
  const Group touched = summary(where(ts, intervened));
  if (touched.n) {
    const Group alone = summary(where(ts, [&](const RTrade& t) { return !intervened(t); }));
    line(out, "- Trades you intervened in (manual close or stop move): n=" + marked(touched.n) + " avg " +
                  signed_r(touched.mean_r) + "; left alone: n=" + marked(alone.n) + " avg " + signed_r(alone.mean_r) + ".");
  }

  // Only trades with entry 2 planned and a stored r_without_entry2. The first figure is their
  // actual mean net R, the second the mean of the stored alternative.
  const Trades second = where(ts, [](const RTrade& t) { return t.entry2_planned && t.r_without_entry2; });
  if (!second.empty())
    line(out, "- Second entries (" + count(second.size()) + " plans): average " + signed_r(summary(second).mean_r) +
                  " with entry 2 vs " + signed_r(mean_of(values_of(second, &RTrade::r_without_entry2))) +
                  " had it been entry 1 only.");

  // Target k counts as planned when the plan had at least k targets. Example: a trade with 2 TPs
  // counts toward TP1 and TP2 but not TP3.
  for (size_t k = 1; k <= 3; ++k) {
    const Trades planned = where(ts, [k](const RTrade& t) { return t.n_tps >= k; });
    if (planned.empty()) continue;
    const auto hit = where(planned, [k](const RTrade& t) { return t.tp_hit[k - 1]; }).size();
    line(out, "- TP" + std::to_string(k) + ": hit " + count(hit) + " of " + count(planned.size()) + " planned (" +
                  percent(static_cast<double>(hit) / static_cast<double>(planned.size())) + ").");
  }
  line(out);
}

std::string hour_block(int64_t ms) {
  // floor_mod keeps negative times inside their day, and the hour is rounded down to a 4-hour
  // block. Example: 22:13 is hour 22, which gives "20-24h". A time that date cannot render goes to
  // "00-04h".
  const int64_t h = date(ms).empty() ? 0 : base::floor_mod(ms, 86'400'000) / 3'600'000;
  const int64_t b = h / 4 * 4;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02dh", static_cast<int>(b), static_cast<int>(b + 4));
  return buf;
}

void behaviour(std::string& out, const Trades& ts) {
  line(out, "## Behaviour");
  line(out);
  line(out, "**Decision time** (bars stepped before planning)");
  line(out);
  // The spans cover every count without overlap; a negative count falls in "0-4 bars".
  const std::pair<const char*, std::function<bool(int64_t)>> spans[] = {
      {"0-4 bars", [](int64_t b) { return b < 5; }},
      {"5-14 bars", [](int64_t b) { return b >= 5 && b < 15; }},
      {"15-39 bars", [](int64_t b) { return b >= 15 && b < 40; }},
      {"40+ bars", [](int64_t b) { return b >= 40; }},
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& [label, in] : spans) {
    const Trades members = where(ts, [&](const RTrade& t) { return in(t.decision_bars); });
    // Empty spans get no row.
    if (!members.empty()) rows.push_back(group_row(label, members));
  }
  table(out, kGroupHeader, rows);
  titled(out, "Time of day of the decision (UTC)");
  keyed_table(out, ts, [](const RTrade& t) { return hour_block(t.plan_ms); });

  std::vector<double> rs;
  for (const RTrade* t : ts) rs.push_back(t->net_r);
  // Uses the trades in journal order, so "next" means the next decision in plan time.
  const AfterStreak split = after_streak(rs);
  if (split.after_loss.n && split.after_win.n)
    line(out, "- After a loss the next trade averaged " + signed_r(split.after_loss.mean_r) + " (n=" +
                  marked(split.after_loss.n) + ", win " + percent(split.after_loss.win_rate) + "); after a win " +
                  signed_r(split.after_win.mean_r) + " (n=" + marked(split.after_win.n) + ", win " +
                  percent(split.after_win.win_rate) + "). A big gap means results depend on mood or tilt.");
  // The halves need at least 10 trades; with an odd count the second half takes the extra trade,
  // e.g. 11 splits as 5 and 6.
  if (ts.size() >= 10) {
    const size_t half = ts.size() / 2;
    const Group first = summary(Trades(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(half)));
    const Group second = summary(Trades(ts.begin() + static_cast<std::ptrdiff_t>(half), ts.end()));
    line(out, "- First half of the trades averaged " + signed_r(first.mean_r) + " (win " + percent(first.win_rate) +
                  "), second half " + signed_r(second.mean_r) + " (win " + percent(second.win_rate) +
                  "): learning, fatigue or drift.");
  }
  const Group blind = summary(where(ts, [](const RTrade& t) { return t.blind; }));
  const Group seen = summary(where(ts, [](const RTrade& t) { return !t.blind; }));
  if (blind.n && seen.n)
    line(out, "- Blind sessions: n=" + marked(blind.n) + " avg " + signed_r(blind.mean_r) + "; with the coin visible: n=" +
                  marked(seen.n) + " avg " + signed_r(seen.mean_r) +
                  " (a gap suggests recognising the coin/period helps or hurts).");
  line(out);
}

void passes_section(std::string& out, const std::vector<RPass>& passes) {
  // Returning here on no passes also keeps n below from being zero.
  if (passes.empty()) return;
  uint64_t missed = 0;
  double best = 0;
  for (const RPass& p : passes) {
    // missed adds 1 per pass flagged missed; best sums every pass's best_r for the average.
    missed += p.missed;
    best += p.best_r;
  }
  const double n = static_cast<double>(passes.size());
  line(out, "## Passes (No trade)");
  line(out);
  line(out, "- " + count(passes.size()) + " passes; in " + count(missed) + " (" + percent(static_cast<double>(missed) / n) +
                ") a basic 1xATR-stop / 2R-target trade in some direction hit its target first (a miss). Average best "
                "basic-trade result " +
                signed_r(best / n) + ".");
  line(out);
}

// Only trades whose context is an object whose "data" member is an object that
// metrics::from_object reads take part. With none, the whole section is left out.
void market_conditions(std::string& out, const Trades& ts) {
  std::vector<std::pair<const RTrade*, metrics::Data>> panels;
  for (const RTrade* t : ts) {
    if (!t->context || !t->context->is_object()) continue;
    auto it = t->context->find("data");
    if (it == t->context->end() || !it->is_object()) continue;
    if (auto data = metrics::from_object(*it)) panels.emplace_back(t, std::move(*data));
  }
  if (panels.empty()) return;
  line(out, "## Market conditions at the decision (shitcoins)");
  line(out);
  line(out, "Values are what the data panel showed at the moment of planning (" + count(panels.size()) +
                " trades with a panel). Long/short columns show n / average R.");
  line(out);
  using Bucket = std::optional<std::string> (*)(const metrics::Data&);
  const std::pair<const char*, Bucket> dimensions[] = {
      {"Funding (8h-equivalent)", bucket_funding},  {"Open interest change, 24h", bucket_oi_change},
      {"Price vs open interest", bucket_quadrant},  {"RSI(14, 1h)", bucket_rsi},
      {"Long/short ratio (crowd)", bucket_ls},      {"L/S at a 24h extreme", bucket_extreme},
      {"Funding flip", bucket_flip},                {"Volume vs weekly median", bucket_volume},
      {"Basis", bucket_basis},                      {"Stress score", bucket_score},
  };
  // A dimension whose bucket gives no label for any panel gets no title and no table.
  for (const auto& [title, bucket] : dimensions) {
    std::vector<std::pair<std::string, const RTrade*>> labelled;
    for (const auto& [t, data] : panels)
      if (auto label = bucket(data)) labelled.emplace_back(std::move(*label), t);
    if (labelled.empty()) continue;
    titled(out, title);
    table(out, {"Condition at the decision", "n", "Win", "Avg R", "Long n / avg", "Short n / avg"},
          context_table(labelled));
  }
}

// Held turns whole minutes into hours, e.g. 90 becomes "1.5h". Intervened is "yes" or left blank.
void every_trade(std::string& out, const Trades& ts) {
  line(out, "## Every trade");
  line(out);
  std::vector<std::vector<std::string>> rows;
  for (const RTrade* t : ts) {
    rows.push_back({std::to_string(t->id), date(t->plan_ms), t->symbol, t->side, t->tf, t->tag.empty() ? "-" : t->tag,
                    t->entry_market ? "mkt" : "lmt", t->planned_rr1 ? plain1(*t->planned_rr1) : "-",
                    t->stop_pct ? plain1(*t->stop_pct) + "%" : "-", signed_r(t->net_r),
                    t->mfe_r ? plain1(*t->mfe_r) : "-", t->close_reason,
                    t->hold_min ? plain1(static_cast<double>(*t->hold_min) / 60) + "h" : "-",
                    std::to_string(t->decision_bars), t->manual_closes + t->sl_moves > 0 ? "yes" : ""});
  }
  table(out,
        {"#", "Planned", "Coin", "Side", "TF", "Tag", "Entry", "RR1", "Stop", "Result", "MFE", "Exit", "Held", "Bars",
         "Intervened"},
        rows);
}

// Lists only trades with a non-empty note, in journal order, each on one line.
void notes(std::string& out, const Trades& ts) {
  const Trades noted = where(ts, [](const RTrade& t) { return !t.note.empty(); });
  if (noted.empty()) return;
  line(out, "## Your notes (thesis per trade)");
  line(out);
  for (const RTrade* t : noted)
    line(out, "- #" + std::to_string(t->id) + " " + t->symbol + " " + t->side + " " + signed_r(t->net_r) + " (" +
                  (t->tag.empty() ? "no tag" : t->tag) + "): " + t->note);
  line(out);
}

}  // namespace

// The header and rows go through the same cell escaping. The separator has one "---" per header
// cell, so each row should have as many cells as the header. Example: header {"a", "b"} gives "| a
// | b |" then "|---|---|".
void table(std::string& out, const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  auto row_line = [&](const std::vector<std::string>& cells) {
    out += "| ";
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? " | " : "") + cell_text(cells[i]);
    out += " |\n";
  };
  row_line(header);
  out += "|";
  for (size_t i = 0; i < header.size(); ++i) out += i ? "|---" : "---";
  out += "|\n";
  for (const auto& r : rows) row_line(r);
  out += '\n';
}

// Rows follow the byte order of the labels. The side cells match the side text "long" or "short"
// exactly and print "-" when that side has no trades.
std::vector<std::vector<std::string>> context_table(const std::vector<std::pair<std::string, const RTrade*>>& labelled) {
  std::map<std::string, Trades> by_label;
  for (const auto& [label, t] : labelled) by_label[label].push_back(t);
  auto side_cell = [](const Trades& ts, const char* side) -> std::string {
    const Group g = summary(where(ts, [side](const RTrade& t) { return t.side == side; }));
    return g.n ? marked(g.n) + " / " + signed_r(g.mean_r) : "-";
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& [label, ts] : by_label) {
    const Group g = summary(ts);
    rows.push_back({label, marked(g.n), percent(g.win_rate), signed_r(g.mean_r), side_cell(ts, "long"),
                    side_cell(ts, "short")});
  }
  return rows;
}

// Sections come in a fixed order after the opening request. With no trades, only the request and a
// one-line notice are written, even if passes exist. ts points into trades and is used only during
// this call.
std::string markdown(const std::vector<RTrade>& trades, const std::vector<RPass>& passes, int64_t generated_ms) {
  std::string out;
  title_and_request(out, generated_ms);
  if (trades.empty()) {
    line(out, "_No finished trades yet._");
    return out;
  }
  Trades ts;
  for (const RTrade& t : trades) ts.push_back(&t);
  overview(out, ts, passes.size());
  by_group(out, ts);
  execution(out, ts);
  behaviour(out, ts);
  passes_section(out, passes);
  market_conditions(out, ts);
  every_trade(out, ts);
  notes(out, ts);
  line(out, "_The full JSON export has every plan, the trade log, the candles seen before the decision and the path "
            "after it._");
  return out;
}

// Trades and passes keep the order of the vectors given, which for load's output is journal order
// and session id order.
json full_json(const std::vector<RTrade>& trades, const std::vector<RPass>& passes, int64_t generated_ms) {
  json out = json::object();
  out["generated_ms"] = generated_ms;
  out["note"] =
      "candles are [open_time_ms, open, high, low, close, quote_volume] in real prices; candles_before = last 120 bars "
      "of the planned timeframe at the decision, candles_after = path until shortly after the trade closed";
  // The array is bound by reference and filled in place.
  json& ts = out["trades"] = json::array();
  for (const RTrade& t : trades) ts.push_back(to_json(t));
  json& ps = out["passes"] = json::array();
  for (const RPass& p : passes) ps.push_back(to_json(p));
  return out;
}

}  // namespace tw::bt::review
