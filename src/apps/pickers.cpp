#include <system_error>

#include "apps/apps.hpp"
#include "launch/launch.hpp"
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
  auto answer = app.ask(request);
  if (!answer) return nullptr;
  fs::path path(answer->path);
  auto stem = file_stem(path);
  if (!stem) return nullptr;
  // An application goes by the name the desktop shows, as in the catalogue;
  // a bare program file by its stem.
  std::string name = answer->name && !answer->name->empty() ? text::from_utf8_lossy(*answer->name) : *stem;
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
