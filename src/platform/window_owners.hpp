#pragma once
// The processes that own the windows of other applications, and ending them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct WindowOwner {
  std::uint32_t pid = 0;
  std::string executable;        // file name of the executable
  std::uint64_t start_time = 0;  // start time of the process behind the pid
  // What ties the process to an application as the desktop sees it: the
  // executable's full path (links resolved; empty when unreadable), the
  // class and instance names of its listed windows (WM_CLASS), and the
  // desktop entry it was started from (GIO_LAUNCHED_DESKTOP_FILE), as
  // given and with links resolved.
  std::string exe_path;
  std::vector<std::string> window_classes;
  std::vector<std::string> launched_from;
  // The program files it runs as, when its executable is another: the
  // AppImage it runs out of (APPIMAGE), the script the kernel started its
  // interpreter for, and the program path this program started it from
  // (kLaunchedProgramVariable of platform/process.hpp); each as given and
  // with links resolved.
  std::vector<std::string> program_files;
};

// The display system the program's own windows are on.
enum class DisplayBackend { unknown, x11, wayland };

// Told once by the shell when it has opened its display: its backend and,
// on X11, the display's name. Until then the environment alone decides.
void use_display(DisplayBackend backend, std::string x_display = {});

// The X display whose windows are every application the user has open:
// none in a Wayland session, where native Wayland windows cannot be seen
// through X even when an X server (Xwayland) is there too, and none
// without an X display. `session_type` is XDG_SESSION_TYPE, the others
// WAYLAND_DISPLAY and DISPLAY; null for unset.
std::optional<std::string> complete_x_display(DisplayBackend backend, const char* session_type,
                                              const char* wayland_display, const char* x_display);

// Processes owning visible or minimised, unowned, titled top-level windows of
// the X display, in ascending pid order, each once; none when the list cannot
// be had or would not be complete (no X display, a Wayland session).
std::optional<std::vector<WindowOwner>> list_window_owners();

// One process as the listing describes it, but for its windows' classes;
// none when it has gone.
std::optional<WindowOwner> describe_process(std::uint32_t pid);

// A listed process to end: its pid and the start time it was listed with.
struct ProcessToEnd {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

enum class EndOutcome {
  not_ended,  // refused, already gone, no longer the listed process or not ours to signal
  closed,     // exited within the grace
  killed,     // still running after the grace: SIGKILL sent
};

// How long the processes ended together get to close on their own.
inline constexpr std::chrono::milliseconds kCloseGrace{3000};

// Closes the processes as a user's close would, so that each can save its
// state: SIGTERM to each, one grace for all of them together, then SIGKILL
// to those still running; the grace ends early once all have exited. A
// process is signalled only when it is safe and still the one listed: never
// pid 0 or 1, this program or its parent, nor a pid above the system's
// maximum. One outcome per entry, in order; a pid given twice is handled by
// its first entry.
std::vector<EndOutcome> end_processes(const std::vector<ProcessToEnd>& processes,
                                      std::chrono::milliseconds grace = kCloseGrace);

// File name of this program's executable.
std::optional<std::string> own_executable_name();

}  // namespace platform
