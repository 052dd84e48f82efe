#include <system_error>

#include "apps/apps.hpp"
#include "launch/launch.hpp"
#include "platform/fs.hpp"
#include "platform/installed_apps.hpp"
#include "text.hpp"

namespace apps {

json pick_application(shell::App& app) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::application;
  request.title = "Choose Application";
  // The applications the pages offer: every one the desktop lists, whether
  // or not its command takes a file.
  for (auto& e : applications(app))
    request.choices.push_back({std::move(e.name), std::move(e.path), std::move(e.program), std::move(e.icon)});
  // A program the desktop has no entry for (an AppImage, a script, a program
  // unpacked into a folder) is found by browsing for it.
  auto browse = std::make_shared<shell::DialogRequest>();
  browse->kind = shell::DialogRequest::Kind::open_file;
  browse->title = "Choose Application";
  if (auto home = platform::home_dir()) browse->start_folder = home->string();
  browse->filters.push_back({"Executables", {}, true});
  request.browse = std::move(browse);
  auto answer = app.ask(request);
  if (!answer) return nullptr;
  fs::path path(answer->path);
  auto stem = file_stem(path);
  if (!stem) return nullptr;
  // An application goes by the name the desktop shows, as in the catalogue,
  // and so does a desktop entry browsed for; a bare program file by its stem.
  std::string name = *stem;
  if (answer->name && !answer->name->empty())
    name = text::from_utf8_lossy(*answer->name);
  else if (platform::is_desktop_entry(answer->path))
    if (auto shown = platform::desktop_entry_name(answer->path)) name = text::from_utf8_lossy(*shown);
  return {{"name", name}, {"path", path_text(path)}};
}

json pick_external_location(shell::App& app, const std::string& kind) {
  shell::DialogRequest request;
  if (kind == "folder") {
    request.kind = shell::DialogRequest::Kind::choose_folder;
    request.title = "Choose Folder Location";
  } else {
    request.kind = shell::DialogRequest::Kind::open_file;
    request.title = "Choose File Location";
  }
  auto answer = app.ask_path(request);
  if (!answer) return nullptr;
  fs::path path(*answer);
  // What was chosen decides, not what was asked for.
  std::error_code ec;
  bool is_folder = fs::is_directory(fs::status(path, ec)) && !ec;
  auto name = last_component(path);
  if (!name) return nullptr;
  return {{"kind", is_folder ? "folder" : "file"}, {"name", *name}, {"path", path_text(path)}};
}

std::string open_file(const std::string& file_path) {
  return launch::shell_open(file_path).value_or("");
}

}  // namespace apps
