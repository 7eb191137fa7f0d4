/*
 * Tests host matching and the choice of source link. It covers base domains of two or three
 * labels, blocked and listed hosts by exact and subdomain match, and the order source_url tries: a
 * group link, then the first page, then the pdf.
 */
#include "feeds/unlock_docs/sites.h"

#include "feeds/unlock_docs/test_support.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlock_docs {
namespace {

TEST(BaseDomain, KeepsTwoLabelsOrThreeForCountryForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"www.docs.project.io", "project.io"}, {"docs.project.co.uk", "project.co.uk"}, {"docs.abc.io", "docs.abc.io"},
      {"WWW.www.Project.IO", "project.io"},  {"project.io", "project.io"},           {"localhost", "localhost"},
      {"a.b.example.com", "example.com"}};
  for (const auto& [host, want] : cases) EXPECT_EQ(base_domain(host), want) << host;
}

TEST(Hosts, AnEntryMatchesItselfAndItsSubdomainsOnly) {
  EXPECT_TRUE(host_is("x.com", "x.com"));
  EXPECT_TRUE(host_is("api.x.com", "x.com"));
  EXPECT_FALSE(host_is("box.com", "x.com"));
  // The entry must end the host; the same text elsewhere does not match.
  EXPECT_FALSE(host_is("x.com.evil", "x.com"));
  EXPECT_TRUE(blocked("Docs.CoinGecko.com"));
  EXPECT_TRUE(blocked("t.me"));
  EXPECT_FALSE(blocked("notcoingecko.com"));
  EXPECT_FALSE(blocked("project.gitbook.io"));
  // An empty host matches no entry.
  EXPECT_FALSE(blocked(""));
  EXPECT_TRUE(host_in("project.gitbook.io", kDocHosts));
  EXPECT_TRUE(host_in("team.medium.com", kBlogHosts));
}

TEST(SourceUrl, AGroupPageThenTheFirstKeptPageThenThePdf) {
  DocCoin c = testing::coin("ABC");
  EXPECT_EQ(source_url(c), "");
  c.pdf = "https://abc.example/paper.pdf";
  EXPECT_EQ(source_url(c), "https://abc.example/paper.pdf");
  c.pages = {{"https://abc.example/tokenomics", "T", 20, 10}, {"https://abc.example/vesting", "V", 30, 10}};
  EXPECT_EQ(source_url(c), "https://abc.example/tokenomics");
  Schedule s;
  s.groups = {testing::group("A", "airdrop", 1), testing::group("B", "airdrop", 1), testing::group("C", "airdrop", 1)};
  // The ftp link is skipped. The second group's link wins over the third group's and over the
  // pages.
  s.groups[0].url = "ftp://abc.example/x";
  s.groups[1].url = "https://abc.example/docs#team";
  s.groups[2].url = "https://abc.example/other";
  c.schedule = s;
  EXPECT_EQ(source_url(c), "https://abc.example/docs#team");
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
