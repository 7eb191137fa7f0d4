// Process-level helpers of the Linux shells: the termination signals, starting outside programs
// without a command interpreter, and replacing the process by a fresh start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::shell {

// A descriptor that becomes readable when SIGINT, SIGTERM or SIGHUP arrives (those prepare_process
// blocked); read a signalfd_siginfo from it. -1 on failure.
int open_exit_signal_fd();

// Starts argv[0] (looked up on PATH) with argv, standard input and output on /dev/null, no
// descriptor of ours but standard error, and the signal dispositions of a fresh process.
tw::Result<pid_t> spawn(const std::vector<std::string>& argv);

// spawn, and reap the child on a thread of its own so it never lingers as a zombie.
tw::Result<void> spawn_detached(const std::vector<std::string>& argv);

// This program's file as it was when first asked (prepare_process asks first). An update that
// puts a new file in its place does not change the answer, so a restart starts the new program.
// Empty when it cannot be found.
const std::filesystem::path& executable_path();

// Executes this program (executable_path) again with `argv`, keeping the environment. Every
// descriptor but standard input, output and error is closed on the way. Returns only on failure.
tw::Result<void> exec_self(const std::vector<std::string>& argv);

}  // namespace tw::shell
