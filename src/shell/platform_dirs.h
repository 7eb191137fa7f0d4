// The user's folders on a freedesktop system (XDG base and user directories).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tw::shell {

// $HOME, or the password database's home of this user.
tw::Result<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
tw::Result<std::filesystem::path> data_home();

// XDG_DOWNLOAD_DIR of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs), else ~/Downloads.
tw::Result<std::filesystem::path> downloads_dir();

// Reads the value of `key` from the text of a user-dirs.dirs file ("$HOME/Downloads" forms),
// expanding a leading $HOME. Empty when absent or not absolute.
std::filesystem::path user_dir_from(std::string_view file_text, std::string_view key, const std::filesystem::path& home);

}  // namespace tw::shell
