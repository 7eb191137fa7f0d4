// The listener's caps on connections that have not signed in, against raw sockets from several
// loopback addresses (127.0.0.x stands for a peer each).
#include "remote/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "remote/test_support.h"

using namespace tw::remote;
using namespace tw::remote::testing;
using std::chrono::milliseconds;

namespace {

// A TCP connection from `source` that sends nothing: what a slow client holds.
class Idle {
 public:
  Idle(const char* source, uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Idle() { ::close(fd_); }
  Idle(const Idle&) = delete;
  Idle& operator=(const Idle&) = delete;

  bool connected() const { return connected_; }
  // The server has closed it (end of stream or reset) within `within`.
  bool closed_within(milliseconds within) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

ServerLimits small_caps() {
  ServerLimits l;
  l.max_connections = 4;
  l.max_per_peer = 2;
  l.header_deadline = milliseconds(60'000);  // the caps, not the deadline, close them here
  return l;
}

}  // namespace

TEST(ServerCaps, OneAddressCannotHoldMoreThanItsShare) {
  Rig rig(small_caps());
  const uint16_t port = rig.serve();
  Idle a1("127.0.0.2", port), a2("127.0.0.2", port), a3("127.0.0.2", port);
  EXPECT_TRUE(a1.closed_within(milliseconds(5000)));  // the oldest makes room for the third
  EXPECT_FALSE(a2.closed_within(milliseconds(50)));
  EXPECT_FALSE(a3.closed_within(milliseconds(50)));
  Idle b1("127.0.0.3", port);  // another address is not touched
  EXPECT_FALSE(b1.closed_within(milliseconds(50)));
  EXPECT_FALSE(a2.closed_within(milliseconds(50)));
}

TEST(ServerCaps, WhenAllAreTakenTheHeaviestAddressMakesRoom) {
  Rig rig(small_caps());
  const uint16_t port = rig.serve();
  // Accepted in the order they connect, so a1 is the oldest of the heaviest address.
  Idle a1("127.0.0.2", port), a2("127.0.0.2", port), b1("127.0.0.3", port), c1("127.0.0.4", port);
  // A page load from a fifth address gets through; the oldest of 127.0.0.2 was closed for it.
  Got page;
  EXPECT_TRUE(soon([&] { return (page = http_get(port, "/")).status == 200; }, milliseconds(5000)));
  EXPECT_TRUE(a1.closed_within(milliseconds(5000)));
  EXPECT_FALSE(b1.closed_within(milliseconds(50)));
  EXPECT_FALSE(c1.closed_within(milliseconds(50)));
}

TEST(ServerCaps, SignedInPhonesStayOutsideTheCaps) {
  Rig rig(small_caps());
  const uint16_t port = rig.serve();
  Phone phone;
  ASSERT_EQ(phone.open(port, {.source = "127.0.0.2"}), 101);
  ASSERT_TRUE(phone.sign_in(rig.remote->cfg().token));
  std::vector<std::unique_ptr<Idle>> crowd;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"})
    crowd.push_back(std::make_unique<Idle>(source, port));
  phone.send(R"({"id":1,"cmd":"ping"})");
  EXPECT_EQ(phone.read_json(), (nlohmann::json{{"id", 1}, {"ok", true}, {"value", "pong"}}));
}

TEST(ServerCaps, AHeaderThatDoesNotArriveInTimeEndsTheConnection) {
  ServerLimits limits;
  limits.header_deadline = milliseconds(300);
  Rig rig(limits);
  const uint16_t port = rig.serve();
  Idle slow("127.0.0.2", port);
  ASSERT_TRUE(slow.connected());
  EXPECT_TRUE(slow.closed_within(milliseconds(10'000)));
}
