/*
 * Tests date parsing, the stage and note a schedule gives, the expansion of groups into dated
 * emissions inside a window, per-date merging into unlock records, and which coins count as
 * approved. Expansion results are compared as date strings with token amounts, so a failure prints
 * readable dates. Schedules are built from the shared builders: `group` sets a token count, and
 * `with` lays the vesting terms over a copy.
 */
#include "feeds/unlock_docs/schedule.h"

#include "feeds/unlock_docs/test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tw::feeds::unlock_docs {
namespace {

using testing::coin;
using testing::day_ms;
using testing::group;

// A dated emission in comparable form. Tokens are compared exactly, so expected amounts must come
// out as exact doubles.
struct Emission {
  std::string date;
  double tokens;
  friend bool operator==(const Emission&, const Emission&) = default;
};

// Lets gtest print emissions in failure messages.
std::ostream& operator<<(std::ostream& os, const Emission& e) { return os << e.date << " " << e.tokens; }

std::string date_of(int64_t ts) {
  using namespace std::chrono;
  // Floors the millisecond timestamp to its UTC day. Item timestamps are midnights, so this
  // returns the day they were made from.
  const year_month_day d{floor<days>(sys_time<milliseconds>(milliseconds(ts)))};
  char buf[16];
  // Sixteen bytes hold any year std::chrono::year can represent, including its sign and the
  // dashes.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::vector<Emission> emissions(const std::vector<Item>& items) {
  std::vector<Emission> out;
  for (const Item& i : items) out.push_back({date_of(i.ts), i.tokens});
  return out;
}

TEST(ParseDate, ReadsDaysAndMonthsAfterTrimming) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: no date
  };
  // The cases cover the full form, the month-only form after trimming, a leap day in and out of a
  // leap year, a month out of range, a year alone, another field order, trailing text and empty
  // input.
  for (const Case& c : std::vector<Case>{{"2025-03-14", "2025-03-14"},
                                         {" 2025-03 \t", "2025-03-01"},
                                         {"2024-02-29", "2024-02-29"},
                                         {"2025-02-29", nullptr},
                                         {"2025-13", nullptr},
                                         {"2025", nullptr},
                                         {"14.03.2025", nullptr},
                                         {"2025-03-14x", nullptr},
                                         {"", nullptr}}) {
    auto got = parse_date(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    // Turns the day count into milliseconds the way ms_of does, so the date can be printed through
    // date_of.
    EXPECT_EQ(date_of(static_cast<int64_t>(got->time_since_epoch().count()) * 86'400'000), c.want) << c.text;
  }
}

TEST(StageOf, ReadWithOrWithoutALaunchDateOrNone) {
  Schedule found;
  found.found = true;
  // group() gives 10 tokens. No schedule here has a group start or tge date unless it is set
  // below.
  found.groups = {group("Team", "insiders", 10)};
  Schedule own_start = found;
  own_start.groups[0].start_date = "soon";  // present, even unreadable
  Schedule dated = found;
  dated.tge_date = "2025-01-01";
  Schedule empty_found;
  empty_found.found = true;
  // Found with a launch date but with no groups, so the schedule is not read.
  empty_found.tge_date = "2025-01-01";
  Schedule reasoned;
  // Not found, and carries a reason that replaces the default note whether or not a launch date
  // exists.
  reasoned.reason = "only a roadmap";

  using P = std::pair<std::string, std::string>;
  // Without any launch date, a read schedule gets the missing-launch note unless one of its groups
  // has a start of its own.
  EXPECT_EQ(stage_of(found, false), P("read", std::string(kNoLaunchNote)));
  EXPECT_EQ(stage_of(found, true), P("read", ""));
  EXPECT_EQ(stage_of(own_start, false), P("read", ""));
  EXPECT_EQ(stage_of(dated, false), P("read", ""));
  EXPECT_EQ(stage_of(empty_found, false), P("none", std::string(kNoScheduleNote)));
  EXPECT_EQ(stage_of(reasoned, false), P("none", "only a roadmap"));
  EXPECT_EQ(stage_of(reasoned, true), P("none", "only a roadmap"));
}

// One expansion case: groups, an optional launch date, the schedule's supply, the coin's total,
// and the expected emissions in time order.
struct ExpandCase {
  const char* what;
  std::vector<Group> groups;
  std::optional<std::string> launch;
  std::optional<double> schedule_supply;
  double coin_total;
  std::vector<Emission> want;
};

// Copies `g` and sets its vesting terms: the percentages released at launch and at the cliff end,
// cliff and vest months, the vesting word, and an optional start of its own.
Group with(Group g, double at_tge, double cliff, double cliff_release, std::string vesting, double vest,
           std::optional<std::string> start = std::nullopt) {
  g.at_tge_pct = at_tge;
  g.cliff_months = cliff;
  g.cliff_release_pct = cliff_release;
  g.vesting = std::move(vesting);
  g.vest_months = vest;
  g.start_date = std::move(start);
  return g;
}

// A group defined only by a share of supply. Its tokens are cleared, so expand must take the
// percentage of a supply.
Group shared(double pct) {
  Group g = group("Ecosystem", "ecosystem", 0);
  g.tokens.reset();
  g.share_pct = pct;
  return g;
}

TEST(Expand, GroupsBecomeLaunchCliffAndVestingEmissions) {
  // The window runs from 27 April 2024, 400 days before now, to 1 June 2026, 365 days after.
  const int64_t now = day_ms("2025-06-01");
  const int64_t from = now - kWindowBackMs;
  const int64_t to = now + kWindowAheadMs;
  const Group team = group("Team", "insiders", 1'000'000);
  // In the first case, 10 % of 1,000,000 comes at launch. The 12-month cliff ends on 15 January
  // 2026 with nothing released, and 900,000 over 24 monthly steps gives 37,500 each; only the
  // February to May 2026 steps come before the window ends. The share cases give 5 % of 2000 = 100
  // and 5 % of 1000 = 50. In the last case, 1200 months past year 32700 leaves the calendar range,
  // so the cliff end fails.
  const std::vector<ExpandCase> cases = {
      {"the worked example: the launch part, no cliff part, four installments before the window ends",
       {with(team, 10, 12, 0, "monthly", 24, "2025-01-15")},
       "2025-01-15", std::nullopt, 0,
       {{"2025-01-15", 100'000}, {"2026-02-15", 37'500}, {"2026-03-15", 37'500}, {"2026-04-15", 37'500}, {"2026-05-15", 37'500}}},
      {"a month and a half from the 31st of January ends on the 15th of March",
       {with(group("A", "airdrop", 1000), 0, 1.5, 100, "none", 0, "2025-01-31")}, std::nullopt, std::nullopt, 0,
       {{"2025-03-15", 1000}}},
      {"monthly steps from a cliff end on the 31st keep to the month's last day",
       {with(group("A", "airdrop", 300), 0, 0, 0, "monthly", 3, "2025-01-31")}, std::nullopt, std::nullopt, 0,
       {{"2025-02-28", 100}, {"2025-03-31", 100}, {"2025-04-30", 100}}},
      {"yearly over one month is one installment a year after the cliff",
       {with(group("A", "airdrop", 100), 0, 0, 0, "yearly", 1, "2025-01-01")}, std::nullopt, std::nullopt, 0,
       {{"2026-01-01", 100}}},
      {"linear and Monthly are no vesting words: only the launch and cliff parts",
       {with(group("A", "airdrop", 100), 10, 6, 20, "linear", 12, "2025-01-01"),
        with(group("B", "airdrop", 100), 10, 6, 20, "Monthly", 12, "2025-01-01")},
       std::nullopt, std::nullopt, 0,
       {{"2025-01-01", 10}, {"2025-01-01", 10}, {"2025-07-01", 20}, {"2025-07-01", 20}}},
      {"none puts the whole rest on the cliff end whatever the vesting months",
       {with(group("A", "airdrop", 100), 0, 2, 0, "none", 36, "2025-01-01")}, std::nullopt, std::nullopt, 0,
       {{"2025-03-01", 100}}},
      {"a share without any supply is skipped",
       {with(shared(5), 100, 0, 0, "none", 0, "2025-01-01")}, std::nullopt, std::nullopt, 0, {}},
      {"a share of the schedule's own supply wins over the coin's",
       {with(shared(5), 100, 0, 0, "none", 0, "2025-01-01")}, std::nullopt, 2000.0, 1'000'000, {{"2025-01-01", 100}}},
      {"a share of the coin's supply when the schedule states none",
       {with(shared(5), 100, 0, 0, "none", 0, "2025-01-01")}, std::nullopt, 0.0, 1000, {{"2025-01-01", 50}}},
      {"150 % at launch is all of it; the cliff part and rest are 0 and left out",
       {with(group("A", "airdrop", 100), 150, 3, 50, "monthly", 6, "2025-01-01")}, std::nullopt, std::nullopt, 0,
       {{"2025-01-01", 100}}},
      {"without a launch date a group without its own start is skipped; its sibling expands",
       {with(group("A", "airdrop", 100), 100, 0, 0, "none", 0), with(group("B", "airdrop", 50), 100, 0, 0, "none", 0, "2025-02-01")},
       std::nullopt, std::nullopt, 0, {{"2025-02-01", 50}}},
      {"the launch part falls on the launch date, the cliff counts from the group's start",
       {with(group("A", "airdrop", 100), 50, 1, 50, "none", 0, "2025-03-01")}, "2025-01-10", std::nullopt, 0,
       {{"2025-01-10", 50}, {"2025-04-01", 50}}},
      {"a cliff of a trillion months lies past the window",
       {with(group("A", "airdrop", 100), 0, 1e12, 100, "none", 0, "2025-01-01")}, std::nullopt, std::nullopt, 0, {}},
      {"a start out of calendar range is skipped",
       {with(group("A", "airdrop", 100), 0, 1200, 100, "monthly", 1200, "32700-01-01")}, std::nullopt, std::nullopt, 0, {}},
  };
  // Each case gets a fresh found schedule. A schedule supply of nullopt or 0.0 leaves the coin's
  // total in use.
  for (const ExpandCase& c : cases) {
    Schedule s;
    s.found = true;
    s.groups = c.groups;
    s.total_supply = c.schedule_supply;
    std::optional<Date> launch = c.launch ? parse_date(*c.launch) : std::nullopt;
    EXPECT_EQ(emissions(expand(s, launch, from, to, c.coin_total)), c.want) << c.what;
  }
}

TEST(Expand, AVeryLongVestingPeriodGivesSmallInstallmentsInTheWindow) {
  struct Case {
    const char* what;
    const char* start;
    double vest_months;
    size_t count;
    const char* first;
    const char* last;
  };
  // With 1e9 tokens and no launch part or cliff, each installment is 1e9/vest_months. From 1
  // January 2025 the first step is 1 February, so eleven fall in 2025. Started in 1925, the skip
  // jumps a century of steps and the twelve of 2025 remain. Over 1e12 months each installment is
  // 0.001, far below a millionth of 1e9, so none is listed.
  const std::vector<Case> cases = {
      {"two hundred years from the window's start: the first eleven", "2025-01-01", 2400, 11, "2025-02-01", "2025-12-01"},
      {"begun a hundred years before the window: its installments of that year", "1925-01-01", 2400, 12, "2025-01-01",
       "2025-12-01"},
      {"installments under a millionth of the group are none at all", "2025-01-01", 1e12, 0, "", ""},
  };
  for (const Case& c : cases) {
    Schedule s;
    s.groups = {with(group("A", "airdrop", 1e9), 0, 0, 0, "monthly", c.vest_months, c.start)};
    // The window is calendar 2025. No launch date is passed, so each group's own start is used.
    const std::vector<Item> items = expand(s, std::nullopt, day_ms("2025-01-01"), day_ms("2025-12-31"), 0);
    ASSERT_EQ(items.size(), c.count) << c.what;
    if (items.empty()) continue;
    EXPECT_EQ(date_of(items.front().ts), c.first) << c.what;
    EXPECT_EQ(date_of(items.back().ts), c.last) << c.what;
    for (const Item& i : items) EXPECT_DOUBLE_EQ(i.tokens, 1e9 / c.vest_months) << c.what;
  }
}

TEST(Expand, ATgeDateOfTheScheduleServesWhenNoneIsGiven) {
  Schedule s;
  // A month-only tge_date is read as the first of that month. A launch date passed in wins over
  // it, as the second expectation shows.
  s.tge_date = "2025-02";
  s.groups = {with(group("A", "airdrop", 100), 100, 0, 0, "none", 0)};
  EXPECT_EQ(emissions(expand(s, std::nullopt, 0, day_ms("2030-01-01"), 0)), (std::vector<Emission>{{"2025-02-01", 100}}));
  EXPECT_EQ(emissions(expand(s, parse_date("2025-05-05"), 0, day_ms("2030-01-01"), 0)),
            (std::vector<Emission>{{"2025-05-05", 100}}));
}

TEST(ToUnlocks, OneRecordPerDateWithSameRecipientsSummed) {
  DocCoin c = coin("ABC");
  // The padding is removed because parse_date trims.
  c.tge = " 2025-03-01 ";
  Schedule s;
  s.found = true;
  // " Team " is trimmed and merges with the "Team" insiders group (100 + 50 = 150). "Investors"
  // comes out as Uncategorized. The Fund group has no launch part, and its 100 % cliff part lands
  // one month later, on 1 April.
  s.groups = {with(group(" Team ", "insiders", 100), 100, 0, 0, "none", 0),
              with(group("Team", "insiders", 50), 100, 0, 0, "none", 0),
              with(group("Team", "Investors", 30), 100, 0, 0, "none", 0),
              with(group("Fund", "noncirculating", 20), 0, 1, 100, "none", 0)};
  const std::vector<unlocks::Manual> got = to_unlocks(c, s, day_ms("2025-06-01"));
  ASSERT_EQ(got.size(), 2u);
  const int64_t launch = day_ms("2025-03-01");
  EXPECT_EQ(got[0].id, "docs-abc-" + std::to_string(launch / 1000));
  EXPECT_EQ(got[0].coin, "ABC");
  EXPECT_EQ(got[0].name, "ABC Project");
  EXPECT_EQ(got[0].ts, launch);
  EXPECT_EQ(got[0].circ, 1000);
  // 150 + 30 on launch day. The Fund's 20 is on a date of its own.
  EXPECT_EQ(got[0].tokens, 180);
  EXPECT_EQ(got[0].allocs, (std::vector<unlocks::Alloc>{{"Team", "insiders", 150}, {"Team", "Uncategorized", 30}}));
  EXPECT_EQ(got[1].ts, day_ms("2025-04-01"));
  EXPECT_EQ(got[1].allocs, (std::vector<unlocks::Alloc>{{"Fund", "noncirculating", 20}}));

  // The window: 400 days back and 365 ahead of now.
  EXPECT_TRUE(to_unlocks(c, s, launch + kWindowBackMs + 31LL * 86'400'000 + 1).empty());
  // With the coin's launch unreadable and no tge_date in the schedule, no group has a start.
  c.tge = "not a date";
  EXPECT_TRUE(to_unlocks(c, s, day_ms("2025-06-01")).empty()) << "an unreadable launch date counts as none";
}

TEST(Approved, OnlyCoinsWithStatusOkWithTheirSourceAndPrice) {
  Coins coins;
  for (const char* t : {"ABC", "DEF", "GHI"}) {
    DocCoin c = coin(t);
    c.unlocks = {{std::string("docs-") + t + "-1", t, "", 1000, 5, 0, {}}, {std::string("docs-") + t + "-2", t, "", 2000, 6, 0, {}}};
    c.pages = {{"https://" + std::string(t) + ".example/tokenomics", "T", 20, 100}};
    coins.emplace(t, c);
  }
  coins["ABC"].status = "ok";
  coins["ABC"].price = 1.5;
  coins["DEF"].status = "no";
  // Status matching is case-sensitive, so "OK" is not approved.
  coins["GHI"].status = "OK";
  const std::vector<unlocks::DocsEntry> got = approved(coins);
  // Only ABC's two records come back, in their stored order.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].record, coins["ABC"].unlocks[0]);
  EXPECT_EQ(got[1].record, coins["ABC"].unlocks[1]);
  EXPECT_EQ(got[0].src, "https://ABC.example/tokenomics");
  EXPECT_EQ(got[0].price, 1.5);
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
