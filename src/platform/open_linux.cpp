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

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Begins with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view target) {
  if (target.empty() || !is_ascii_alpha(target[0])) return false;
  for (std::size_t i = 1; i < target.size(); ++i) {
    char c = target[i];
    if (c == ':') return true;
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool is_address(const std::string& target) { return has_scheme(target); }

// The kind of refusal shared by addresses and paths.
std::optional<std::string> switch_or_nul(std::string_view target, std::string_view what) {
  if (target.find('\0') != std::string_view::npos) return "the " + std::string(what) + " holds a NUL character";
  auto first = target.find_first_not_of(" \t\n\v\f\r");
  if (first != std::string_view::npos && target[first] == '-')
    return "the " + std::string(what) + " begins with \"-\"";
  return std::nullopt;
}

// A relative path would be taken from this program's working folder, which
// the user never chose.
const char* const kNotAbsolute = "the path is not absolute";

}  // namespace

std::optional<std::string> address_refusal(std::string_view address) {
  if (auto refusal = switch_or_nul(address, "address")) return refusal;
  if (!address.empty() && (static_cast<unsigned char>(address[0]) <= 0x20 || address[0] == 0x7f))
    return "the address begins with white space or a control character";
  return std::nullopt;
}

std::optional<std::string> handler_address_refusal(std::string_view address) {
  if (auto refusal = address_refusal(address)) return refusal;
  // The desktop picks a handler by the scheme; without one the address
  // would be taken for a file.
  if (!has_scheme(address)) return "the address is not an absolute address with a scheme";
  return std::nullopt;
}

std::optional<std::string> target_refusal(std::string_view target) {
  if (auto refusal = switch_or_nul(target, "path")) return refusal;
  if (!target.empty() && target[0] == '/') return std::nullopt;
  if (!has_scheme(target)) return kNotAbsolute;
  return std::nullopt;
}

std::optional<std::string> program_refusal(std::string_view program) {
  if (program.find('\0') != std::string_view::npos) return "the path holds a NUL character";
  if (!program.empty() && program[0] != '/' && program.find('/') != std::string_view::npos) return kNotAbsolute;
  return std::nullopt;
}

std::optional<std::string> open_with_default_handler(const std::string& target) {
  if (auto refusal = target_refusal(target)) return refusal;
  std::string uri;
  if (is_address(target)) {
    uri = target;
  } else {
    GFile* file = g_file_new_for_path(target.c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* error = nullptr;
  GAppLaunchContext* context = new_launch_context();
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!opened) {
    std::string message = error && error->message ? error->message : "could not open " + target;
    if (error) g_error_free(error);
    return message;
  }
  return std::nullopt;
}

std::optional<std::string> start_application(const std::string& path) {
  if (auto refusal = target_refusal(path)) return refusal;
  if (is_address(path)) return open_with_default_handler(path);
  if (is_desktop_entry(path)) return start_desktop_entry(path, std::nullopt);
  if (is_executable_file(path)) return start_detached(path);
  return open_with_default_handler(path);
}

}  // namespace platform
