#pragma once
// Starting children, shared by the Linux process helpers.
#include <gio/gio.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};

// Starts `program` in a session of its own with default signal handling and
// standard input from /dev/null. With `pipes`, standard output and error go to
// new pipes whose read ends land in `child`; otherwise they are ours. Returns
// 0 or the error number.
int spawn_in_session(const std::string& program, const std::vector<std::string>& args, bool search_path,
                     Child& child, bool pipes);

// The environment a started program gets: ours, less what
// set_own_environment set.
class ChildEnvironment {
 public:
  ChildEnvironment();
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
