// The two things every caller of a POSIX file call needs: the system's text of an error number, and a
// write that keeps going until every byte is out.
#pragma once

#include <string>
#include <string_view>

namespace tw::base {

// The system's text of an errno value ("No such file or directory").
std::string os_error(int err);

// Writes every byte of `bytes` to `fd`, retrying a write the signal interrupted and continuing after a
// short one. False on the first failing write, with errno as that write left it.
bool write_all(int fd, std::string_view bytes);

}  // namespace tw::base
