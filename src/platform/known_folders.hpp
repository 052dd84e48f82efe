#pragma once
// The user's Desktop and Downloads folders.
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

enum class KnownFolder { desktop, downloads };

// The folder when it exists and is not the home folder itself; none otherwise.
// Taken from the XDG user dirs ($XDG_CONFIG_HOME/user-dirs.dirs), defaulting
// to ~/Desktop and ~/Downloads.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

// The folder that the text of a user-dirs.dirs file names for `key` (such as
// "DESKTOP"), the last such line winning; none when no line names it.
std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text, std::string_view key,
                                                    const std::filesystem::path& home);

}  // namespace platform
