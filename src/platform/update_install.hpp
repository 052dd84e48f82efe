#pragma once
// Putting an update in place of the installed program, and starting it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Unpacks the verified package (a .tar.gz of the program folder) beside
// `program_dir` and swaps the folders; the new program is then
// `program_dir / exe_name`. Before the swap any failure leaves `program_dir`
// as it was. None on success, else the failure text.
std::optional<std::string> install_update_package(const std::filesystem::path& program_dir,
                                                  const std::string& exe_name, std::string_view bytes);

// Removes the folder a previous installation left ("<folder>.old").
void remove_previous_install(const std::filesystem::path& program_dir);

// The running program's executable; none when it cannot be found.
std::optional<std::filesystem::path> running_executable();

// Starts the program at `exe` in place of this process; returns only on
// failure, with its text.
std::string replace_process(const std::filesystem::path& exe);

}  // namespace platform
