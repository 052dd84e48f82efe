#include <cerrno>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/installed_apps.hpp"
#include "platform/process.hpp"
#include "platform/spawn_linux.hpp"

namespace platform {
namespace {

bool is_executable_file(const std::string& target) {
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0;
}

// Starts a program (an absolute path) with no arguments in a session of its
// own and reaps it in the background; it is meant to stay open.
std::optional<std::string> start_detached(const std::string& program) {
  Child child;
  if (int rc = spawn_in_session(program, {}, false, child, false)) return os_error_text({rc, std::generic_category()});
  std::thread([pid = child.pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

bool is_address(const std::string& target) {
  // The scheme comes back interned: it is not freed.
  return g_uri_peek_scheme(target.c_str()) != nullptr;
}

// A relative path would be taken from this program's working folder, which
// the user never chose.
const char* const kNotAbsolute = "the path is not absolute";

}  // namespace

std::optional<std::string> open_with_default_handler(const std::string& target) {
  std::string uri;
  if (is_address(target)) {
    uri = target;
  } else {
    if (target.empty() || target[0] != '/') return kNotAbsolute;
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

std::optional<std::string> start_application(const std::string& path) {
  if (is_address(path)) return open_with_default_handler(path);
  if (path.empty() || path[0] != '/') return kNotAbsolute;
  if (is_desktop_entry(path)) return start_desktop_entry(path, std::nullopt);
  if (is_executable_file(path)) return start_detached(path);
  return open_with_default_handler(path);
}

}  // namespace platform
