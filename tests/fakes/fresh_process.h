// Checks of a process-wide slot (a folder set once, a live status kept until the process ends) that
// the other cases of a test program fill as they run. The cases of a program share a process, in an
// order that changes as cases come and go, so such a case runs its checks in a copy of the program of
// its own that runs that case alone.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace tw::fakes {

namespace fresh_process_detail {

// Set in the copy's environment to the case it runs.
inline constexpr std::string_view kCaseVariable = "TW_FRESH_PROCESS_CASE";

// Runs this program again on the one case `name`, without the shard settings (which could put the
// case in another shard and so run nothing). Answers its exit status and what it printed.
inline std::pair<int, std::string> run_alone(const std::string& name) {
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0) return {-1, "cannot find this program's file"};
  self.resize(static_cast<size_t>(length));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view key = entry.substr(0, entry.find('='));
    if (key == "GTEST_TOTAL_SHARDS" || key == "GTEST_SHARD_INDEX" || key == kCaseVariable) continue;
    env.emplace_back(entry);
  }
  env.push_back(std::string(kCaseVariable) + "=" + name);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + name;
  char* argv[] = {self.data(), filter.data(), nullptr};

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  close(out[0]);
  if (spawned != 0) return {-1, "cannot start " + self};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

}  // namespace fresh_process_detail

// Runs `checks` (EXPECT_/ASSERT_ statements) in a new copy of this program that runs the calling case
// alone, fixture and all, and fails here with that copy's output when any of them failed there.
template <class Checks>
void in_fresh_process(Checks checks) {
  using namespace fresh_process_detail;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  if (const char* running = std::getenv(std::string(kCaseVariable).c_str()); running && name == running) {
    checks();
    return;
  }
  const auto [status, output] = run_alone(name);
  EXPECT_EQ(status, 0) << "the case alone in a process of its own failed:\n" << output;
  EXPECT_NE(output.find("[       OK ] " + name), std::string::npos) << "the case did not run alone:\n" << output;
}

}  // namespace tw::fakes
