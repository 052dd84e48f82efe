#include <cerrno>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/spawn_linux.hpp"

namespace platform {
namespace {

bool is_executable_file(const std::string& target) {
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0;
}

// Starts a program with no arguments in a session of its own and reaps it
// in the background; it is meant to stay open.
std::optional<std::string> start_detached(const std::string& program) {
  // A path without a slash would be searched on PATH; the file meant is this one.
  std::string path = program.find('/') == std::string::npos ? "./" + program : program;
  Child child;
  if (int rc = spawn_in_session(path, {}, false, child, false)) return os_error_text({rc, std::generic_category()});
  std::thread([pid = child.pid] {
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
