#pragma once
// Starting children, shared by the Linux process helpers.
#include <gio/gio.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};

// Starts `program` in a session of its own with default signal handling and
// standard input from /dev/null, its path (found on PATH for a bare name) in
// its environment as kLaunchedProgramVariable. With `pipes`, standard output
// and error go to new pipes whose read ends land in `child`; otherwise they
// are ours. Returns 0 or the error number.
int spawn_in_session(const std::string& program, const std::vector<std::string>& args, bool search_path,
                     Child& child, bool pipes);

// The environment a started program gets: ours, less what
// set_own_environment set, and with `launched_program`, when given, as
// kLaunchedProgramVariable in place of any we inherited.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::optional<std::string>& launched_program = std::nullopt);
  // For the exec and spawn calls; lives as long as this.
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;  // "name=value"
  std::vector<char*> pointers_;       // to them, then a null
};

// A context for GIO's starts that leaves out what set_own_environment set;
// the caller unrefs it.
GAppLaunchContext* new_launch_context();

}  // namespace platform
