// A fake project website on loopback for the unlock-document reader: a home page, a tokenomics page
// that talks about allocations, cliffs and vesting, and a robots.txt that keeps every agent out of
// "/private" (where a vesting page waits, so that a reader ignoring robots.txt would be seen reading
// it). Nothing of a real site was recorded; the pages are small hand-made HTML.
//
//   /             "<name> ledger": links "Tokenomics" (/tokenomics), "Vesting schedule"
//                 (/private/vesting) and "Blog" (/blog)
//   /tokenomics   "<name> tokenomics": the allocation table with its cliffs and monthly vesting
//   /robots.txt   "User-agent: *" / "Disallow: /private"
//   /private/vesting, /blog   answered too; the first must never be asked
#pragma once

#include "fakes/fake_server.h"

#include <string>
#include <vector>

namespace tw::fakes {

class ProjectSiteFake {
 public:
  explicit ProjectSiteFake(std::string name = "Example");

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // The paths asked so far, in order, without their queries.
  std::vector<std::string> asked() const;

 private:
  FakeServer server_;
};

}  // namespace tw::fakes
