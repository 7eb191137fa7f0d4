// The journal's CSV exports.
#include <fmt/format.h>

#include <string>

#include "base/num.h"
#include "bt/store/journal.h"

namespace tw::bt::store {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), valid over the whole int64 day range
// that `iso` accepts.
struct Civil {
  int64_t y;
  unsigned m, d;
};
// The days are split into 400-year eras, then the year of the era, the day of the year and a
// March-based month are derived. Trace: z=0 becomes 719468, giving era 4, doe 135080, yoe 369, doy
// 306 and mp 10. That yields day 1, month 1 and year 369+1600+1 = 1970.
Civil civil_from_days(int64_t z) {
  z += 719468;
  // floor_div sends negative day counts into the era below instead of rounding toward zero.
  const int64_t era = base::floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // Months count from March, so mp 10 and 11 are January and February. The year adds 1 for them.
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The calendar's range: years -262143 to 262143.
constexpr int64_t kMaxYear = 262143;

// Numeric fields use the shortest decimal text of the double.
std::string num(double v) { return base::shortest_decimal(v); }
// An absent value becomes an empty field.
std::string opt_num(const std::optional<double>& v) { return v ? num(*v) : std::string(); }
const char* flag(bool v) { return v ? "1" : "0"; }

// Builds one CSV line in place: commas go between fields, and the destructor appends the line
// feed. Each line therefore ends when its Line leaves scope at the end of a loop body.
class Line {
 public:
  explicit Line(std::string& out) : out_(out) {}
  Line& field(std::string_view text) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += text;
    return *this;
  }
  Line& integer(int64_t v) { return field(std::to_string(v)); }
  ~Line() { out_ += '\n'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string q(std::string_view text) {
  // Text with no line feed, carriage return, quote or comma is returned unchanged. Otherwise, for
  // example, a,b"c becomes "a,b""c".
  if (text.find_first_of("\n\r\",") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string iso(int64_t ms) {
  // Both divisions floor. Example: ms=-1 gives secs -1, days -1 and in_day 86399, which is
  // 1969-12-31T23:59:59Z.
  const int64_t secs = base::floor_div(ms, 1000);
  const int64_t days = base::floor_div(secs, 86400);
  const int64_t in_day = secs - days * 86400;
  const Civil c = civil_from_days(days);
  // Years outside plus or minus kMaxYear give an empty field.
  if (c.y > kMaxYear || c.y < -kMaxYear) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.y, c.m, c.d, in_day / 3600, in_day / 60 % 60, in_day % 60);
}

std::string trades_csv(const std::vector<TradeRow>& trades) {
  std::string out =
      "id,session_id,logged_at,mode,symbol,side,planned_tf,tag,entry1_filled,entry2_planned,entry2_filled,tp1_planned,"
      "tp1_hit,tp2_planned,tp2_hit,tp3_planned,tp3_hit,net_r,net_usd,pct_account,gross_usd,fees_usd,funding_usd,mfe_r,"
      "mae_r,close_reason,closed_at,stopped,sl_then_tp1,r_without_entry2,decision_bars\n";
  // Fields follow the header's order exactly; one missing field would shift every later column.
  for (const auto& t : trades) {
    Line line(out);
    line.integer(t.id).integer(t.session_id).field(iso(t.created_ms));
    line.field(q(t.mode)).field(q(t.symbol)).field(q(t.side)).field(q(t.tf)).field(q(t.tag));
    line.field(flag(t.entry1_filled)).field(flag(t.entry2_planned)).field(flag(t.entry2_filled));
    // For each target, planned comes before hit, matching tp1_planned,tp1_hit,… in the header.
    for (int i = 0; i < 3; ++i) line.field(flag(t.tp_planned[i])).field(flag(t.tp_hit[i]));
    line.field(num(t.net_r)).field(num(t.net_usd)).field(num(t.pct_account));
    line.field(num(t.gross_usd)).field(num(t.fees_usd)).field(num(t.funding_usd));
    line.field(opt_num(t.mfe_r)).field(opt_num(t.mae_r));
    // A trade with no close time gets an empty closed_at.
    line.field(q(t.close_reason)).field(t.closed_ms ? iso(*t.closed_ms) : std::string());
    line.field(flag(t.stopped)).field(flag(t.sl_then_tp1));
    line.field(opt_num(t.r_without_entry2)).integer(t.decision_bars);
  }
  return out;
}

Result<std::string> sessions_csv(db::Conn& conn) {
  return db::guarded([&]() -> Result<std::string> {
    // COALESCE turns a NULL no_trade_json, as insert_trade writes, into an empty last field.
    auto s = conn.prepared(
        "SELECT id,created_ms,mode,symbol,source,start_ms,plan_cursor_ms,plan_tf,blind,price_scale,time_offset_s,"
        "decision,decision_bars,COALESCE(no_trade_json,'') FROM sessions ORDER BY id");
    std::string out =
        "id,logged_at,mode,symbol,source,start_at,plan_at,planned_tf,blind,price_scale,time_offset_s,decision,"
        "decision_bars,no_trade_result_json\n";
    while (s->executeStep()) {
      // Indexes follow the SELECT list. plan_cursor_ms at index 6 may be NULL and then gives an
      // empty plan_at.
      auto col = [&](int i) { return s->getColumn(i); };
      const auto plan_at = db::col_opt_i64(col(6));
      Line line(out);
      line.integer(db::col_i64(col(0))).field(iso(db::col_i64(col(1))));
      line.field(q(db::col_text(col(2)))).field(q(db::col_text(col(3)))).field(q(db::col_text(col(4))));
      line.field(iso(db::col_i64(col(5)))).field(plan_at ? iso(*plan_at) : std::string());
      line.field(q(db::col_text(col(7)))).integer(db::col_i64(col(8))).field(num(db::col_f64(col(9))));
      line.integer(db::col_i64(col(10))).field(q(db::col_text(col(11)))).integer(db::col_i64(col(12)));
      line.field(q(db::col_text(col(13))));
    }
    return out;
  });
}

}  // namespace tw::bt::store
