// Which sites the reader treats how: the hosts it never reads (data providers, exchanges, social
// networks, app stores, block explorers), the documentation and blog services it reads for any
// project, the base domain that makes a site a project's own, and the link shown as a coin's source.
#pragma once

#include "feeds/unlock_docs/records.h"

#include <array>
#include <string>
#include <string_view>

namespace tw::feeds::unlock_docs {

extern const std::array<std::string_view, 34> kBlockedHosts;
extern const std::array<std::string_view, 7> kDocHosts;
extern const std::array<std::string_view, 5> kBlogHosts;

// True when `host` is `entry` or ends in "." followed by it (case-sensitive: pass lower-case hosts).
bool host_is(std::string_view host, std::string_view entry);
// Any host of the list (`host_is`).
template <size_t N>
bool host_in(std::string_view host, const std::array<std::string_view, N>& list) {
  for (std::string_view entry : list)
    if (host_is(host, entry)) return true;
  return false;
}

// The host without its leading "www." labels, lower-cased, cut to its last two labels, or its last
// three when it ends in a country form such as "co.uk".
std::string base_domain(std::string_view host);

// A host the reader never reads (compared lower-cased).
bool blocked(std::string_view host);

// The `url` of the first schedule group whose `url` starts with "http"; else the first kept page's;
// else the coin's `pdf` (possibly empty).
std::string source_url(const DocCoin& coin);

}  // namespace tw::feeds::unlock_docs
