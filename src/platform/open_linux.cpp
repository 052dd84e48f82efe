#include <cerrno>
#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace platform {
namespace {

bool is_executable_file(const std::string& target) {
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0;
}

// Starts a program with no arguments in a session of its own and reaps it
// in the background; it is meant to stay open.
std::optional<std::string> start_detached(const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // A path without a slash would be searched on PATH; the file meant is this one.
  std::string path = program.find('/') == std::string::npos ? "./" + program : program;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return os_error_text({rc, std::generic_category()});
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> open_with_default_handler(const std::string& target) {
  // The scheme comes back interned: it is not freed.
  bool is_uri = g_uri_peek_scheme(target.c_str()) != nullptr;
  if (!is_uri && is_executable_file(target)) return start_detached(target);
  std::string uri;
  if (is_uri) {
    uri = target;
  } else {
    GFile* file = g_file_new_for_path(target.c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error && error->message ? error->message : "could not open " + target;
    if (error) g_error_free(error);
    return message;
  }
  return std::nullopt;
}

}  // namespace platform
