/*
 * Sets up a fixed site when constructed: each path gets one prebuilt reply, and the given name is
 * spliced, unescaped, into the titles and the home page heading. asked() reads the server's
 * request record each time it is called, so it reports requests up to that moment.
 */
#include "fakes/project_site_fake.h"

namespace tw::fakes {

namespace {

// Every page is a 200 with an HTML content type. The reply that header returns is moved into the
// return value.
HttpReply html(std::string body) {
  return std::move(HttpReply::status_only(200, std::move(body)).header("Content-Type", "text/html; charset=utf-8"));
}

}  // namespace

ProjectSiteFake::ProjectSiteFake(std::string name) {
  // The home page links to all three other pages, including the one robots.txt forbids. A crawler
  // that follows links but ignores robots.txt would therefore request /private/vesting.
  server_.route("GET", "/", html("<html><head><title>" + name + " ledger</title></head><body><h1>" + name +
                                 "</h1><p>A fast ledger for payments.</p><nav><a href=\"/tokenomics\">Tokenomics</a> "
                                 "<a href=\"/private/vesting\">Vesting schedule</a> <a href=\"/blog\">Blog</a></nav>"
                                 "</body></html>"));
  server_.route("GET", "/tokenomics",
                html("<html><head><title>" + name + " tokenomics</title></head><body><h1>Token allocation</h1>"
                     "<table><tr><th>Group</th><th>Share</th><th>Vesting</th></tr>"
                     "<tr><td>Team</td><td>20%</td><td>12-month cliff, then monthly vesting over 24 months</td></tr>"
                     "<tr><td>Investors</td><td>15%</td><td>10% unlock at TGE, 6-month cliff, then linear vesting over 18 months</td></tr>"
                     "<tr><td>Ecosystem</td><td>65%</td><td>unlocked monthly over 48 months</td></tr></table>"
                     "<p>Every allocation unlocks on the first day of the month.</p></body></html>"));
  server_.route("GET", "/private/vesting",
                html("<html><head><title>Private vesting</title></head><body><p>Unlock schedule: 50% at TGE, vesting "
                     "cliff 3 months, allocation of the treasury.</p></body></html>"));
  server_.route("GET", "/blog", html("<html><head><title>Blog</title></head><body><p>News.</p></body></html>"));
  // Served as plain text. Disallow is a prefix rule, so it covers /private/vesting.
  server_.route("GET", "/robots.txt", HttpReply::text("User-agent: *\nDisallow: /private\n"));
}

std::vector<std::string> ProjectSiteFake::asked() const {
  std::vector<std::string> out;
  // One entry per recorded request, so a page asked for twice appears twice.
  for (const auto& r : server_.requests()) out.push_back(r.path);
  return out;
}

}  // namespace tw::fakes
