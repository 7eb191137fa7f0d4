// The feed layer's shared types, declared for the headers that only name them (by pointer or
// reference) and so need not pull in the live market feed or the HTTP client.
#pragma once

namespace tw::net {
class HttpClient;
}

namespace tw::feeds {
class Cells;
class Host;
namespace market {
class Market;
struct Detector;
}  // namespace market
}  // namespace tw::feeds
