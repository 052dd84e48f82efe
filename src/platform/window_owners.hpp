#pragma once
// The processes that own the windows of other applications, and ending them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct WindowOwner {
  std::uint32_t pid = 0;
  std::string executable;        // file name of the executable
  std::uint64_t start_time = 0;  // start time of the process behind the pid
};

// Processes owning visible or minimised, unowned, titled top-level windows of
// the X display, in ascending pid order, each once; none when the list cannot
// be had (no display, Wayland).
std::optional<std::vector<WindowOwner>> list_window_owners();

// Ends the process with SIGKILL when it is safe and still the one listed:
// never pid 0 or 1, this program or its parent, nor a pid above the system's
// maximum. Returns whether the signal was sent.
bool end_process(std::uint32_t pid, std::uint64_t start_time);

// File name of this program's executable.
std::optional<std::string> own_executable_name();

}  // namespace platform
