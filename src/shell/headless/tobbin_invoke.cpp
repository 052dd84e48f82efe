// tobbin-invoke: the real dispatcher on the headless shell, driven by JSON lines.
//   in:  {"command": name, "args": value, "window": label}   ("window" defaults
//        to "disk-window"; null means a caller that is not a window)
//   out: {"event": name, "payload": value} for each event, then
//        {"result": value} or {"error": text} once the call is settled.
//   in:  {"dialog": {"path": text, "name": text}} or {"dialog": null} queues
//        the answer of the next dialog (a choice, or a cancel) and prints
//        nothing; without one a dialog answers as cancelled. A path without
//        a name answers an application dialog as a file browsed for.
//   in:  {"dialog": {"choose": name}} queues choosing the application the
//        next dialog offers under that name (a cancel when it offers none).
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "apps/apps.hpp"
#include "commands/commands.hpp"
#include "diagnostics.hpp"
#include "hooks.hpp"
#include "net/config.hpp"
#include "updates/updates.hpp"
#include "settings.hpp"
#include "shell/headless/headless_app.hpp"
#include "storage/storage.hpp"

namespace {

using json = nlohmann::json;

// The protocol's own copy of standard output. Standard output itself is
// pointed at standard error, so that programs a command opens (which inherit
// it) can never write into the protocol.
FILE* g_out = stdout;

void print_line(const json& value) {
  std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), g_out);
  std::fflush(g_out);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // --config FILE: a JSON network record that points the commands elsewhere.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      net::Config config;
      if (auto e = net::load_config_file(argv[++i], config)) {
        diagnostics::line("bad --config: " + *e);
        return 2;
      }
      net::set_config(std::move(config));
      // Update checks reach the network only where a test has pointed it.
      updates::use_network();
    } else {
      diagnostics::line("unknown argument: " + arg);
      return 2;
    }
  }
  int protocol_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd >= 0 && ::dup2(2, 1) >= 0) {
    if (FILE* f = ::fdopen(protocol_fd, "w")) g_out = f;
  }
  if (auto e = storage::initialize()) {
    diagnostics::line("storage initialization failed: " + e->text);
    return 1;
  }
  settings::remove_stale_temporary_files();

  shell::HeadlessApp app;
  // As at the program's start: the catalogue is built once, before any call.
  apps::build_apps_list(app);
  app.set_invoke_handler(commands::invoke_handler);
  hooks::install_program_hooks(app);
  app.set_event_observer([](const shell::HeadlessApp::Event& e) {
    print_line(json{{"event", e.name}, {"payload", e.payload}});
  });
  app.start();
  app.add_window("disk-window");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request;
    std::string problem;
    if (!settings::nesting_within(line, settings::kMaxDepth)) {
      problem = "invalid request: nested too deeply";
    } else {
      try {
        request = json::parse(line);
      } catch (const std::exception& e) {
        problem = std::string("invalid request: ") + e.what();
      }
    }
    if (problem.empty() && request.is_object() && request.contains("dialog")) {
      const json& d = request["dialog"];
      if (d.is_null()) {
        app.queue_dialog_answer(std::nullopt);
        continue;
      }
      if (d.is_object() && d.contains("choose") && d["choose"].is_string()) {
        app.queue_dialog_choice(d["choose"].get<std::string>());
        continue;
      }
      if (d.is_object() && d.contains("path") && d["path"].is_string()) {
        shell::DialogAnswer answer{d["path"].get<std::string>(), std::nullopt};
        if (d.contains("name") && d["name"].is_string()) answer.name = d["name"].get<std::string>();
        app.queue_dialog_answer(std::move(answer));
        continue;
      }
      problem = "invalid request: \"dialog\" must be null or an object with a text \"path\" or \"choose\"";
    }
    if (problem.empty() && (!request.is_object() || !request.contains("command") || !request["command"].is_string()))
      problem = "invalid request: expected an object with a text \"command\"";
    if (!problem.empty()) {
      app.call([&] { print_line(json{{"error", problem}}); });
      continue;
    }
    json args = request.contains("args") ? request["args"] : json::object();
    std::optional<std::string> label = std::string("disk-window");
    if (request.contains("window")) {
      const json& w = request["window"];
      label = w.is_string() ? std::optional<std::string>(w.get<std::string>()) : std::nullopt;
    }
    std::promise<void> settled;
    app.begin_invoke(request["command"].get<std::string>(), std::move(args), label,
                     [&settled](shell::HeadlessApp::Outcome o) {
                       if (o.error) print_line(json{{"error", *o.error}});
                       else print_line(json{{"result", o.result ? *o.result : json(nullptr)}});
                       settled.set_value();
                     });
    settled.get_future().wait();
  }
  // Let events already posted reach the output, then leave without running
  // exit-time code under tasks that may still be running.
  app.call([] {});
  std::fflush(g_out);
  std::_Exit(0);
}
