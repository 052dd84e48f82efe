#pragma once
// Child processes: run a program under a time limit without a terminal, and
// open a file, folder or address with its default handler.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The variable that names, in the environment of every program this one
// starts from a program path, that path. Programs inherit it, as they do
// GIO's GIO_LAUNCHED_DESKTOP_FILE: an eject knows by it what was started
// from a kept program file, whatever that runs as.
inline constexpr const char* kLaunchedProgramVariable = "TOBBIN_LAUNCHED_PROGRAM";

struct ProcessOutcome {
  bool success = false;
  // Success: the child's standard output. Failure: a text for the user.
  std::string text;
  // The limit expired while the child was still running (it keeps running).
  bool timed_out = false;
};

// Runs `program` (a bare name found on PATH, or a path) with each argument
// passed as exactly one argument, in a new session with standard input from
// /dev/null. Waits under `limit` for the exit and both pipes to end.
ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::seconds limit);

// Why a stored address must not reach a browser, none when it may. It is
// taken as it is: nothing is trimmed, so one that begins with white space, a
// control character or "-" (a program would read it as a switch), or that
// holds a NUL (the program would get only the part before it), is refused.
// One without a scheme ("www.example.com/page") goes to the browser whole.
std::optional<std::string> address_refusal(std::string_view address);
// The same for the desktop's handler, which also needs an absolute address
// with a scheme ("https:", "file:").
std::optional<std::string> handler_address_refusal(std::string_view address);
// The same for a target that may also be an absolute path.
std::optional<std::string> target_refusal(std::string_view target);

// Why a stored program must not be run, none when it may: a path holding
// "/" must be absolute (it would be taken from this program's working
// folder), while a bare name is found on PATH.
std::optional<std::string> program_refusal(std::string_view program);

// Opens a file, folder or address with the handler the desktop associates
// with it, handing the target over whole. A file is never run, even when it
// is executable; a path that is not absolute is refused. None on success,
// else the failure text.
std::optional<std::string> open_with_default_handler(const std::string& target);

// Sets an environment variable for this process's own libraries, unless the
// environment already sets it. Programs this process starts do not get what
// it set so: they start with the environment it was started with.
void set_own_environment(const std::string& name, const std::string& value);

// Starts an application: a desktop entry as the desktop starts it, an
// executable file run in a session of its own and left running; anything
// else is opened as above. A path that is not absolute is refused.
std::optional<std::string> start_application(const std::string& path);

}  // namespace platform
