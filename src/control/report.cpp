/*
 * Builds an analysis card's texts and its JSON result item from analysis::Data, writing every
 * number through jsfmt. metric_rows turns the record into labelled rows. report joins a header,
 * the stress score, numbered flags, those rows and the warnings, then cuts the text to 3,500
 * characters. summary strings together sentences and rewords each flag with speakable before
 * cutting to 900 at a sentence end. cut counts UTF-8 characters by skipping continuation bytes.
 */
#include "control/report.h"

#include "control/analysis_metrics.h"
#include "control/jsfmt.h"
#include "control/text.h"

#include <cmath>

namespace tw::control::report {

namespace {

using jsfmt::fmt_pct;
using jsfmt::fmt_price;
using jsfmt::fmt_ratio;
using jsfmt::fmt_usd;
using jsfmt::to_fixed;

constexpr std::string_view kNA = "N/A";

bool usable(const std::optional<double>& v) { return v && !std::isnan(*v); }

std::string fixed_or_na(const std::optional<double>& v, int decimals, std::string_view suffix) {
  if (!usable(v)) return std::string(kNA);
  return to_fixed(*v, decimals) + std::string(suffix);
}

std::string pct_or_na(const std::optional<double>& v, int decimals) { return usable(v) ? fmt_pct(v, decimals) : std::string(kNA); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never matched again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::string_view trim_end(std::string_view s) {
  // text::white_space_before_end gives the byte length of a trailing white-space character, or 0,
  // so multi-byte spaces are removed whole.
  for (size_t n; (n = text::white_space_before_end(s)) != 0;) s.remove_suffix(n);
  return s;
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::vector<MetricRow> metric_rows(const analysis::Data& d) {
  std::string volume_ratio = usable(d.volume_24h_median_ratio) ? fmt_ratio(d.volume_24h_median_ratio) : std::string(kNA);
  // The " (spike)" suffix and the hot mark are added only when the flag compares equal to true.
  if (d.volume_spike_flag == true) volume_ratio += " (spike)";
  std::string global = fmt_ratio(d.global_long_short_ratio);
  // ratio_extreme holds a word such as "low", which gives "1.50x (24h low)".
  if (d.ratio_extreme) global += " (24h " + *d.ratio_extreme + ")";
  std::string ath(kNA);
  // With no ATH the row stays "N/A". The change in parentheses is added only when it is present
  // too.
  if (d.ath) {
    ath = fmt_price(d.ath);
    if (d.ath_change_pct) ath += " (" + fmt_pct(d.ath_change_pct, 2) + ")";
  }
  const bool divergence = d.divergence_flag == true;
  // The optional third field marks the row as hot. The order of the rows is fixed, and the tests
  // check them by index.
  return {
      {"Market cap", fmt_usd(d.market_cap)},
      {"FDV", fmt_usd(d.fdv)},
      {"FDV / MCap", fixed_or_na(d.fdv_mcap_ratio, 2, "x")},
      {"Circ. supply % of max", fixed_or_na(d.circulating_pct_of_max, 1, "%")},
      {"Open interest (USD)", fmt_usd(d.open_interest_usd)},
      {"OI / MCap", fixed_or_na(d.oi_market_cap_ratio, 2, "%")},
      {"OI change 24h", pct_or_na(d.oi_change_pct_24h, 2)},
      {"Futures / spot volume", fixed_or_na(d.futures_spot_volume_ratio, 2, "x")},
      {"Weekly volume median (daily, 7d)", fmt_usd(d.weekly_volume_median_usd)},
      {"24h volume / weekly median", volume_ratio, d.volume_spike_flag == true},
      {"Funding rate (8h)", pct_or_na(d.funding_rate_8h, 4)},
      {"Funding annualized", pct_or_na(d.annualized_funding_cost_pct, 1)},
      {"Funding avg (7d)", pct_or_na(d.funding_avg_7d_pct, 4)},
      {"Basis (mark vs index)", pct_or_na(d.basis_pct, 3)},
      {"Global long/short", global},
      {"Top trader L/S (position)", fmt_ratio(d.top_trader_position_ratio)},
      {"Top trader L/S (account)", fmt_ratio(d.top_trader_account_ratio)},
      {"Taker buy/sell", fmt_ratio(d.taker_buy_sell_ratio)},
      {"Crowd / smart-money divergence", divergence ? "YES \xE2\x80\x94 retail short, top traders long" : "No", divergence},
      {"RSI (14, 1h)", fixed_or_na(d.rsi_14, 1, "")},
      {"Realized vol 24h", fixed_or_na(d.realized_vol_24h_pct, 2, "%")},
      {"ATH", ath},
  };
}

std::string report(const analysis::Data& d) {
  std::string out = d.ticker + " (" + d.symbol + ")\n";
  out += "Price: " + fmt_price(d.price) + "   24h: " + fmt_pct(d.price_change_pct_24h, 2) + "\n";
  // The stress line needs both the label and the score. The score is rounded to a whole number
  // with to_fixed.
  if (d.composite_label && d.composite_score) {
    out += "Stress score: " + to_fixed(*d.composite_score, 0) + "/100 (" + *d.composite_label + ")";
    if (!d.stress_missing.empty()) {
      // Shows how many stress inputs were present out of kStressComponents, then the missing names
      // joined by ", ".
      out += " \xE2\x80\x94 partial " + std::to_string(d.stress_inputs) + "/" + std::to_string(analysis::kStressComponents) +
             ", missing: ";
      for (size_t i = 0; i < d.stress_missing.size(); ++i) out += (i ? ", " : "") + d.stress_missing[i];
    }
    out += "\n";
  }
  out += "\nFlags:\n";
  int n = 0;
  // Flags are numbered from 1 in the order build_diagnostic_flags returns them.
  for (const auto& f : analysis::build_diagnostic_flags(d)) out += std::to_string(++n) + ". " + f.text + "\n";
  out += "\nMetrics:\n";
  for (const auto& row : metric_rows(d)) out += row.label + ": " + row.value + "\n";
  if (!d.warnings.empty()) {
    out += "\nSome fields unavailable: ";
    for (size_t i = 0; i < d.warnings.size(); ++i) out += (i ? "; " : "") + d.warnings[i];
    out += "\n";
  }
  // trim_end drops the final newline before the 3,500-character cut, which looks only for blanks,
  // not sentences.
  return cut(trim_end(out), 3'500, false);
}

std::string summary(const analysis::Data& d) {
  std::string out = d.ticker + " (" + d.symbol + ")";
  out += usable(d.price) ? " trades at " + fmt_price(d.price) : std::string(" has no price");
  if (usable(d.price_change_pct_24h)) out += ", " + fmt_pct(d.price_change_pct_24h, 2) + " in 24 hours";
  out += ". ";
  if (d.composite_label && d.composite_score)
    out += "Leverage stress score " + to_fixed(*d.composite_score, 0) + " out of 100: " + speakable(*d.composite_label) + ". ";
  // An absent futures volume is worded as "no perpetual found". item_with adds an "error" key on
  // the same condition.
  if (!d.futures_volume_usd) out += "No USDT perpetual was found for this ticker. ";
  for (const auto& f : analysis::build_diagnostic_flags(d)) out += speakable(f.text) + " ";
  // The trailing blank left by the flag loop is trimmed before the cut, which prefers to stop at a
  // sentence end.
  return cut(text::trim(out), 900, true);
}

nlohmann::json item_with(const analysis::Data& d, bool with_report) {
  nlohmann::json flags = nlohmann::json::array();
  for (const auto& f : analysis::build_diagnostic_flags(d)) flags.push_back(f.to_json());
  // The keys come out sorted because nlohmann::json keeps object keys in a sorted map.
  nlohmann::json item = {
      {"ticker", d.ticker},
      {"symbol", d.symbol},
      {"metrics", analysis::metrics(d)},
      {"flags", std::move(flags)},
      {"summary", summary(d)},
  };
  if (with_report) item["report"] = report(d);
  if (!d.futures_volume_usd) item["error"] = "no futures data";
  return item;
}

nlohmann::json failed(std::string_view ticker, std::string_view message) {
  return {{"ticker", text::ascii_upper(ticker)}, {"error", message}};
}

std::string cut(std::string_view s, size_t max, bool sentences) {
  size_t chars = 0;
  size_t keep_bytes = s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    if (continuation(s[i])) continue;
    // This records the byte offset where character number max - 1 (counting from 0) starts, so the
    // kept text holds max - 1 characters and leaves room for the ellipsis. Ten three-byte
    // characters with max 5 keep bytes 0 to 11.
    if (chars == (max == 0 ? 0 : max - 1)) keep_bytes = std::min(keep_bytes, i);
    ++chars;
  }
  // A text of at most max characters is returned unchanged.
  if (chars <= max) return std::string(s);
  std::string_view kept = s.substr(0, keep_bytes);
  size_t stop = std::string_view::npos;
  if (sentences) {
    const size_t at = kept.rfind(". ");
    // The stop falls after the period, so the last full sentence keeps its full stop.
    if (at != std::string_view::npos) stop = at + 1;
  }
  if (stop == std::string_view::npos) {
    const size_t blank = kept.rfind(' ');
    // Otherwise the text stops before the last blank. With no blank at all, every kept character
    // stays.
    if (blank != std::string_view::npos) stop = blank;
  }
  if (stop != std::string_view::npos) kept = kept.substr(0, stop);
  // Trailing white space is trimmed before the ellipsis, so "   x" with max 2 keeps " ", stops at
  // its blank and returns the ellipsis alone.
  return std::string(trim_end(kept)) + "\xE2\x80\xA6";
}

std::string speakable(std::string_view text) {
  std::string s(text);
  replace_all(s, " \xE2\x80\x94 ", ", ");
  replace_all(s, " / 8h", " per 8 hours");
  replace_all(s, "RSI(14, 1h)", "hourly RSI");
  replace_all(s, "OI", "open interest");
  std::string out;
  size_t i = 0;
  // Each run of white space becomes one blank. A run at the start (out still empty) or at the end
  // (i reaches the size) is dropped.
  while (i < s.size()) {
    size_t n = text::white_space_at(s, i);
    if (n) {
      while ((n = text::white_space_at(s, i)) != 0) i += n;
      if (!out.empty() && i < s.size()) out += ' ';
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace tw::control::report
