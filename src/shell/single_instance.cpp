/*
 * Claims an abstract Unix socket name made from the identifier and the user id. Whoever binds the
 * name first owns it, and on a listener thread it answers each later copy that connects with the
 * text its Answer returns. A later copy's bind fails with EADDRINUSE, so it connects, reads the
 * answer to the end of the stream and reports it. Both sides check the peer's uid, so another
 * user's socket is neither answered nor believed.
 */
#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace tw::shell {

namespace {

constexpr std::string_view kTarget = "tarnwick::shell";

struct Address {
  sockaddr_un addr{};
  socklen_t len = 0;
};

// The name is cut to fit sun_path less two bytes, one for the leading zero and one spare; len
// counts only the bytes used, because an abstract name is exactly the bytes given, with no
// terminator.
Address address_for(std::string_view identifier) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  // Abstract name (leading zero byte): nothing on disk, gone with the process.
  std::string name = std::string(identifier) + ".instance." + std::to_string(::getuid());
  name = name.substr(0, sizeof(a.addr.sun_path) - 2);
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Asks the running copy; nothing when it cannot be reached or is not ours.
std::optional<std::string> ask_running(const Address& a) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // A five-second receive timeout keeps an owner that hangs from blocking this start for good.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::optional<std::string> out;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 && same_user(fd)) {
    std::string text;
    char buf[1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      // Reading stops at the end of the stream, on an error or timeout, or once more than 4096
      // bytes are held, so the text can exceed 4096 by at most one buffer.
      if (n <= 0 || text.size() > 4096) break;
      text.append(buf, static_cast<size_t>(n));
    }
    // A connection to the same user gives a value even if it is empty or cut short.
    out = text;
  }
  ::close(fd);
  return out;
}

}  // namespace

SingleInstance::Claim SingleInstance::claim(std::string_view identifier, Answer answer) {
  const Address a = address_for(identifier);
  // Up to three tries, 100 ms apart: a name that is bound but whose owner cannot be asked may
  // belong to a copy that is just exiting.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 && ::listen(fd, 8) == 0)
      return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(fd, std::move(answer))), std::nullopt};
    const int err = errno;
    ::close(fd);
    // Any other failure of bind or listen gives up at once.
    if (err != EADDRINUSE) {
      TW_LOG_WARN(kTarget, "single-instance check unavailable: {}", std::strerror(err));
      break;
    }
    if (auto running = ask_running(a)) return Claim{nullptr, running};
    // The other copy was just ending, or the name is held by someone else: try again, then go on alone.
    ::usleep(100'000);
  }
  return Claim{nullptr, std::nullopt};
}

SingleInstance::SingleInstance(int fd, Answer answer) : fd_(fd), answer_(std::move(answer)) {
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void SingleInstance::serve() {
  for (;;) {
    int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // A peer of another user is closed without an answer.
    if (same_user(peer)) {
      std::string text = answer_ ? answer_() : std::string();
      const char* p = text.data();
      size_t left = text.size();
      while (left > 0) {
        // MSG_NOSIGNAL stops a peer that left early from raising SIGPIPE; after a short send, the
        // loop resumes where it stopped.
        ssize_t n = ::send(peer, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    ::close(peer);
  }
}

}  // namespace tw::shell
