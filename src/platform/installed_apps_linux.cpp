#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/installed_apps_gio.hpp"
#include "platform/spawn_linux.hpp"

namespace platform {

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The words of a command line, unquoted; empty when it does not parse.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  gint argc = 0;
  gchar** argv = nullptr;
  if (line.empty() || !g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return out;
  for (gint i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  g_strfreev(argv);
  return out;
}

// The position of the program in a command's words: "env NAME=value ...
// program" starts the program, not env.
std::size_t program_index(const std::vector<std::string>& words) {
  auto is_env = [](std::string_view a) { return a == "env" || a.ends_with("/env"); };
  std::size_t i = 0;
  while (i < words.size() && is_env(words[i])) {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  }
  return i;
}

// The program of the entry's command line, unquoted (GIO's own executable
// is cut at the first blank, even inside quotes); GIO's as a fallback.
std::string program_of(GAppInfo* info) {
  if (const char* line = g_app_info_get_commandline(info)) {
    auto words = words_of(line);
    std::size_t i = program_index(words);
    if (i < words.size() && !words[i].empty()) return words[i];
  }
  const char* executable = g_app_info_get_executable(info);
  return executable ? executable : "";
}

KeyFile load_entry(const std::string& entry, GError** error) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, error)) return nullptr;
  return file;
}

std::string localized_name(GKeyFile* file) {
  return take(g_key_file_get_locale_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
}

// The name the desktop shows for the entry: its Name in the user's language,
// else the entry file's own name.
std::string shown_name(GKeyFile* file, const std::string& entry) {
  if (file) {
    std::string name = localized_name(file);
    if (!name.empty()) return name;
  }
  std::string_view stem = base_name(entry);
  if (stem.ends_with(".desktop")) stem.remove_suffix(8);
  return std::string(stem);
}

// The file name of the executable a program runs as: found on PATH when it
// is a bare name, with links followed, as /proc shows it.
std::vector<std::string> executable_names(const std::string& program) {
  std::vector<std::string> out;
  if (program.empty()) return out;
  out.emplace_back(base_name(program));
  if (auto resolved = resolved_program(program)) out.emplace_back(base_name(*resolved));
  return out;
}

// The program a desktop entry's Exec starts (past any "env NAME=value").
std::string exec_program(GKeyFile* file) {
  auto words = words_of(take(g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)));
  std::size_t i = program_index(words);
  return i < words.size() ? words[i] : std::string();
}

// The command a Flatpak application's metadata names, from the user's and
// the system's installations.
std::optional<std::string> flatpak_command(const std::string& app_id) {
  if (app_id.empty() || app_id.find('/') != std::string::npos || app_id.front() == '.') return std::nullopt;
  for (const std::string& root : {std::string(g_get_user_data_dir()) + "/flatpak", std::string("/var/lib/flatpak")}) {
    KeyFile file(g_key_file_new());
    std::string metadata = root + "/app/" + app_id + "/current/active/metadata";
    if (!g_key_file_load_from_file(file.get(), metadata.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
    std::string command = take(g_key_file_get_string(file.get(), "Application", "command", nullptr));
    if (!command.empty()) return command;
  }
  return std::nullopt;
}

// "flatpak run [options] id [arguments]": the id, and the command when one
// is given.
void add_flatpak_names(const std::vector<std::string>& words, std::size_t at, std::vector<std::string>& out) {
  std::size_t i = at + 1;
  while (i < words.size() && words[i].starts_with("-")) ++i;  // flatpak's own options
  if (i >= words.size() || words[i] != "run") return;
  std::optional<std::string> command;
  for (++i; i < words.size() && words[i].starts_with("-"); ++i)
    if (words[i].starts_with("--command=")) command = words[i].substr(10);
  if (i >= words.size()) return;
  const std::string& id = words[i];
  out.push_back(id);
  if (!command) command = flatpak_command(id);
  if (command && !command->empty()) out.emplace_back(base_name(*command));
}

// Hands the started application a session of its own, as every program this
// one starts: it outlives us and our terminal.
void new_session(gpointer) { ::setsid(); }

// The names under which the processes of an entry's application are listed
// (the file name of the executable they run): its program, followed through
// links, and for a Flatpak application its id and command.
std::vector<std::string> process_names_of(GKeyFile* file) {
  std::vector<std::string> out;
  auto add = [&](const std::vector<std::string>& names) { out.insert(out.end(), names.begin(), names.end()); };
  add(executable_names(take(g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr))));
  auto words = words_of(take(g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)));
  std::size_t i = program_index(words);
  if (i < words.size()) {
    add(executable_names(words[i]));
    if (base_name(words[i]) == "flatpak") add_flatpak_names(words, i, out);
  }
  std::string flatpak_id = take(g_key_file_get_string(file, kGroup, "X-Flatpak", nullptr));
  if (!flatpak_id.empty()) {
    out.push_back(flatpak_id);
    if (auto command = flatpak_command(flatpak_id)) out.emplace_back(base_name(*command));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  return out;
}

}  // namespace

std::optional<InstalledApp> installed_app_of(GAppInfo* info) {
  if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
  const char* entry = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  if (!entry || entry[0] != '/') return std::nullopt;
  const char* name = g_app_info_get_display_name(info);
  if (!name || !*name) return std::nullopt;
  std::string program = program_of(info);
  if (program.empty()) return std::nullopt;
  // The program as the desktop would start it: a bare name is looked up in
  // PATH, a path must name an executable file.
  std::string found = take(g_find_program_in_path(program.c_str()));
  if (found.empty()) return std::nullopt;
  InstalledApp app;
  const char* id = g_app_info_get_id(info);
  app.id = id ? id : "";
  app.name = name;
  app.entry = entry;
  app.program = found;
  if (GIcon* icon = g_app_info_get_icon(info)) app.icon = take(g_icon_to_string(icon));
  return app;
}

std::vector<InstalledApp> installed_apps() {
  std::vector<InstalledApp> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    if (!g_app_info_should_show(info)) continue;
    if (auto app = installed_app_of(info)) out.push_back(std::move(*app));
  }
  g_list_free_full(all, g_object_unref);
  // GIO's own order is that of a hash table; a fixed order makes the
  // first-wins choice among same-named entries the same on every run.
  std::stable_sort(out.begin(), out.end(), [](const InstalledApp& a, const InstalledApp& b) { return a.id < b.id; });
  return out;
}

bool is_desktop_entry(std::string_view path) {
  return path.size() > 9 && path.front() == '/' && path.ends_with(".desktop") && path[path.size() - 9] != '/';
}

std::optional<std::string> desktop_entry_name(const std::string& entry) {
  // Only a regular file is read: opening a FIFO would wait for a writer.
  struct stat st {};
  if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  KeyFile file = load_entry(entry, nullptr);
  if (!file) return std::nullopt;
  std::string name = localized_name(file.get());
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> start_desktop_entry(const std::string& entry,
                                               const std::optional<std::string>& document) {
  GError* error = nullptr;
  KeyFile file = load_entry(entry, &error);
  if (!file) {
    std::string reason = error && error->message ? error->message : "it cannot be read";
    if (error) g_error_free(error);
    return "the application " + shown_name(nullptr, entry) + " is not installed (" + reason + ")";
  }
  std::string name = shown_name(file.get(), entry);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  // GIO reads no entry that is hidden, whose program it cannot find, or
  // that is no application.
  if (!info) return name + " cannot be started: its program is not installed";

  std::string uri;
  if (document) {
    if (g_uri_peek_scheme(document->c_str())) uri = *document;
    else uri = take(g_filename_to_uri(document->c_str(), nullptr, nullptr));
    if (uri.empty()) {
      g_object_unref(info);
      return name + " cannot open " + *document;
    }
  }
  GList* uris = uri.empty() ? nullptr : g_list_append(nullptr, uri.data());
  GAppLaunchContext* context = new_launch_context();
  bool ok = g_desktop_app_info_launch_uris_as_manager(
      info, uris, context, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), new_session, nullptr,
      nullptr, nullptr, &error);
  g_object_unref(context);
  g_list_free(uris);
  g_object_unref(info);
  if (ok) return std::nullopt;
  std::string reason = error && error->message ? error->message : "the launch failed";
  if (error) g_error_free(error);
  return name + " could not be started: " + reason;
}

std::optional<std::string> resolved_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

std::optional<std::string> resolved_program(const std::string& program) {
  // A relative path would be found from this program's working folder.
  if (program.empty() || (program.front() != '/' && program.find('/') != std::string::npos)) return std::nullopt;
  std::string found = take(g_find_program_in_path(program.c_str()));
  if (found.empty()) return std::nullopt;
  return resolved_path(found);
}

DesktopEntryTies desktop_entry_ties(const std::string& entry) {
  DesktopEntryTies ties;
  // Only a regular file is read: opening a FIFO would wait for a writer.
  struct stat st {};
  if (::stat(entry.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return ties;
  auto add = [](std::vector<std::string>& to, std::string value) {
    if (!value.empty() && std::find(to.begin(), to.end(), value) == to.end()) to.push_back(std::move(value));
  };
  std::string_view stem = base_name(entry);
  if (stem.ends_with(".desktop")) stem.remove_suffix(8);
  add(ties.window_classes, std::string(stem));
  add(ties.files, entry);
  if (auto resolved = resolved_path(entry)) add(ties.files, std::move(*resolved));

  KeyFile file = load_entry(entry, nullptr);
  if (!file) return ties;
  add(ties.window_classes, take(g_key_file_get_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS,
                                                      nullptr)));
  // An entry in a subfolder of an applications folder has the subfolder in
  // its id ("kde-foo.desktop").
  if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str())) {
    if (const char* id = g_app_info_get_id(G_APP_INFO(info))) {
      std::string_view id_stem(id);
      if (id_stem.ends_with(".desktop")) id_stem.remove_suffix(8);
      add(ties.window_classes, std::string(id_stem));
    }
    g_object_unref(info);
  }
  if (auto program = resolved_program(exec_program(file.get()))) add(ties.programs, std::move(*program));
  ties.process_names = process_names_of(file.get());
  return ties;
}

}  // namespace platform
