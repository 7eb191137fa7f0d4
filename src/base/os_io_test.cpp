#include "base/os_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

using namespace tw::base;

TEST(OsIo, ErrorTextIsTheSystems) {
  EXPECT_EQ(os_error(ENOENT), "No such file or directory");
}

TEST(OsIo, WriteAllMovesMoreThanAPipeHoldsAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string sent(1 << 20, 'x');  // far beyond the 64 KiB a pipe takes before writes turn short
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(write_all(fds[1], sent));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, sent);
}

TEST(OsIo, WriteAllFailsWithTheWritesErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  errno = 0;
  EXPECT_FALSE(write_all(fds[1], "abc"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(write_all(fds[1], ""));  // nothing to write is no write at all
}
