// Which upgrade requests may open a phone session: a page of another site must not reach the
// session through the phone's browser (its Origin is not this server), and a name that is not this
// machine's must not either (DNS rebinding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::remote {

// The host part of a Host header (no port; an IPv6 literal keeps its brackets), lower case.
std::string host_name(std::string_view host_header);

// Empty when the request may go on; otherwise why it may not, naming the header by a short escaped
// excerpt only. The Host must be an IP literal,
// "localhost" or `machine_name`; an Origin, when sent, must be "http://" or "https://" followed by
// the Host header exactly (case aside).
std::optional<std::string> refuse_origin(std::string_view host_header, std::optional<std::string_view> origin,
                                         std::string_view machine_name);

// gethostname(2), lower case; empty when it fails.
std::string machine_name();

}  // namespace tw::remote
