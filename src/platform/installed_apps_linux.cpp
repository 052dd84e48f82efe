#include <algorithm>
#include <string_view>

#include "platform/installed_apps_gio.hpp"

namespace platform {

namespace {

// The program of the entry's command line, unquoted (GIO's own executable
// is cut at the first blank, even inside quotes); GIO's as a fallback.
std::string program_of(GAppInfo* info) {
  if (const char* line = g_app_info_get_commandline(info)) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (g_shell_parse_argv(line, &argc, &argv, nullptr)) {
      gint i = 0;
      // "env NAME=value ... program": the program is what env starts.
      auto is_env = [](std::string_view a) { return a == "env" || a.ends_with("/env"); };
      while (i < argc && is_env(argv[i])) {
        ++i;
        while (i < argc && std::string_view(argv[i]).find('=') != std::string_view::npos) ++i;
      }
      std::string first = i < argc && argv[i] ? argv[i] : "";
      g_strfreev(argv);
      if (!first.empty()) return first;
    }
  }
  const char* executable = g_app_info_get_executable(info);
  return executable ? executable : "";
}

}  // namespace

std::optional<InstalledApp> installed_app_of(GAppInfo* info) {
  if (!info) return std::nullopt;
  const char* name = g_app_info_get_display_name(info);
  if (!name || !*name) return std::nullopt;
  std::string program = program_of(info);
  if (program.empty()) return std::nullopt;
  // The program as the desktop would start it: a bare name is looked up in
  // PATH, a path must name an executable file.
  gchar* found = g_find_program_in_path(program.c_str());
  if (!found) return std::nullopt;
  InstalledApp app;
  const char* id = g_app_info_get_id(info);
  app.id = id ? id : "";
  app.name = name;
  app.program = found;
  g_free(found);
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

}  // namespace platform
