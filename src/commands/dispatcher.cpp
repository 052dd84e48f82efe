/*
 * Routes a named call from a page to its handler through one fixed table whose entries pair a name
 * with a task flag and a body that reads the call's arguments and returns a JSON answer.
 * dispatch_command finds the entry by name and returns false only when no entry matches, leaving
 * the call untouched for another handler. Entries without the flag run at once inside
 * dispatch_command, while flagged ones are handed to the app's spawn with their own copy of the
 * invocation. Either way, run turns the body's outcome into a resolve or a reject, and
 * command_names lists the table's names in table order.
 */
#include <algorithm>
#include <array>

#include "apps/apps.hpp"
#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "diagnostics.hpp"
#include "launch/launch.hpp"
#include "updates/updates.hpp"
#include "tray.hpp"
#include "updates/net_commands.hpp"
#include "windows.hpp"

namespace commands {
namespace {

using Body = json (*)(const shell::Invocation&);

// One row of the table. Because body is a plain function pointer, every lambda in the table must
// capture nothing so that it converts to Body.
struct Command {
  std::string_view name;
  bool task;  // runs on the task runtime rather than in place
  Body body;
};

// Dereferences inv.app as is, so every invocation whose body calls this must carry an app.
shell::App& app_of(const shell::Invocation& inv) { return *inv.app; }

// A window command acts on the calling window and answers null either way.
json on_window(const shell::Invocation& inv, void (*op)(shell::App&, const std::string&)) {
  // The operation gets the label of the window that sent the call, so a window command acts on
  // that window only.
  op(app_of(inv), read_calling_window(inv));
  return nullptr;
}

// Arguments are read in the order listed; the first that cannot be read rejects the call.
const std::array kCommands{
    Command{"get_disks", false, [](const shell::Invocation&) { return get_disks(); }},
    Command{"create_disk", false,
            [](const shell::Invocation& inv) {
              // The arguments are read into locals ahead of the call because C++ leaves the order
              // of evaluating function arguments unspecified. This fixes diskName before id, as
              // the reading-order rule above requires.
              auto name = read_optional_text(inv, "diskName");
              auto id = read_optional_text(inv, "id");
              return create_disk(app_of(inv), name, id);
            }},
    Command{"rename_disk", false,
            [](const shell::Invocation& inv) {
              // Read into locals for the same reason as in create_disk, so diskId comes before
              // newName.
              auto id = read_text(inv, "diskId");
              auto name = read_optional_text(inv, "newName");
              return rename_disk(app_of(inv), id, name);
            }},
    Command{"delete_disk", false,
            [](const shell::Invocation& inv) { return delete_disk(app_of(inv), read_text(inv, "diskId")); }},
    Command{"duplicate_disk", false,
            [](const shell::Invocation& inv) { return duplicate_disk(app_of(inv), read_text(inv, "diskId")); }},
    Command{"reorder_disks", false,
            [](const shell::Invocation& inv) { return reorder_disks(app_of(inv), read_text_array(inv, "diskIds")); }},
    Command{"get_disk_config", false,
            [](const shell::Invocation& inv) { return get_disk_config(read_text(inv, "diskId")); }},
    Command{"save_disk_config", false,
            [](const shell::Invocation& inv) {
              // Again split into locals so that diskId is read before config.
              auto id = read_text(inv, "diskId");
              auto config = read_optional_value(inv, "config");
              return save_disk_config(id, config);
            }},
    Command{"add_external_files_to_disk", false,
            [](const shell::Invocation& inv) {
              // Split into locals so that diskId is read before files.
              auto id = read_text(inv, "diskId");
              auto files = read_optional_array(inv, "files");
              return add_external_files_to_disk(app_of(inv), id, files);
            }},
    Command{"get_settings", false, [](const shell::Invocation&) { return get_settings(); }},
    Command{"save_settings", false,
            [](const shell::Invocation& inv) {
              return save_settings(app_of(inv), read_optional_value(inv, "partial"));
            }},
    Command{"preview_settings", false,
            [](const shell::Invocation& inv) {
              return preview_settings(app_of(inv), read_optional_value(inv, "partial"));
            }},
    Command{"get_analytics_config", false, [](const shell::Invocation&) { return analytics_config(); }},
    Command{"log_js_error", false,
            [](const shell::Invocation& inv) {
              // The calling window's label is taken before message is read, and both strings are
              // passed on as read.
              auto label = read_calling_window(inv);
              return log_js_error(label, read_text(inv, "message"));
            }},
    Command{"launch_disk", true,
            [](const shell::Invocation& inv) {
              // Read before skipCloseApps, keeping the listed order.
              auto id = read_text(inv, "diskId");
              (void)read_optional_bool(inv, "skipCloseApps");  // accepted, never used: a launch closes nothing
              return launch::launch_disk(app_of(inv), id, launch::system_services());
            }},
    Command{"get_apps_that_would_close", true,
            [](const shell::Invocation& inv) {
              (void)read_optional_text(inv, "diskId");
              // The diskId argument is read and dropped, so the list comes from the system
              // services alone and not from any disk.
              return launch::get_apps_that_would_close(launch::system_services());
            }},
    Command{"close_all_apps", true,
            [](const shell::Invocation& inv) {
              // The names the user confirmed; any other value asks for no list.
              std::optional<std::vector<std::string>> confirmed;
              // Only an array yields a list, and its non-string entries are dropped. For example,
              // {"apps": ["A", 3, "B"]} gives ["A", "B"], and an empty array gives an empty but
              // present list. A string or an absent key leaves confirmed empty, so close_all_apps
              // gets no list.
              if (auto apps = read_optional_value(inv, "apps"); apps && apps->is_array()) {
                confirmed.emplace();
                for (const auto& name : *apps)
                  if (name.is_string()) confirmed->push_back(name.get<std::string>());
              }
              return launch::close_all_apps(app_of(inv), launch::system_services(), confirmed);
            }},
    Command{"get_applications_list", false,
            [](const shell::Invocation& inv) { return apps::get_applications_list(app_of(inv)); }},
    Command{"get_installed_browsers", false, [](const shell::Invocation&) { return apps::get_installed_browsers(); }},
    Command{"pick_application", true,
            [](const shell::Invocation& inv) { return apps::pick_application(app_of(inv)); }},
    Command{"pick_external_location", true,
            [](const shell::Invocation& inv) {
              return apps::pick_external_location(app_of(inv), read_text(inv, "kind"));
            }},
    Command{"open_file", true,
            [](const shell::Invocation& inv) { return json(apps::open_file(read_text(inv, "filePath"))); }},
    Command{"preview_clean_sweep", false,
            [](const shell::Invocation& inv) {
              auto label = read_optional_text(inv, "dateLabel");
              return apps::preview_clean_sweep(label, read_optional_text(inv, "source"));
            }},
    Command{"clean_sweep", true,
            [](const shell::Invocation& inv) {
              auto label = read_optional_text(inv, "dateLabel");
              return apps::clean_sweep(label, read_optional_text(inv, "source"));
            }},
    Command{"window_ready", false, [](const shell::Invocation& inv) { return on_window(inv, windows::window_ready); }},
    Command{"window_minimize", false,
            [](const shell::Invocation& inv) { return on_window(inv, windows::window_minimize); }},
    Command{"window_maximize", false,
            [](const shell::Invocation& inv) { return on_window(inv, windows::window_maximize); }},
    Command{"window_fullscreen", false,
            [](const shell::Invocation& inv) { return on_window(inv, windows::window_fullscreen); }},
    Command{"window_restore", false,
            [](const shell::Invocation& inv) { return on_window(inv, windows::window_restore); }},
    Command{"window_close", false, [](const shell::Invocation& inv) { return on_window(inv, windows::window_close); }},
    Command{"refresh_menu", false,
            [](const shell::Invocation& inv) {
              app_of(inv).refresh_app_menu();  // best effort: the page learns nothing either way
              // Spelled json(nullptr) because a bare nullptr would make the lambda return
              // std::nullptr_t, which does not convert to Body.
              return json(nullptr);
            }},
    Command{"open_about", false,
            [](const shell::Invocation& inv) {
              windows::open_about_window(app_of(inv));
              // The explicit json keeps the lambda's return type Body-compatible, as in
              // refresh_menu.
              return json(nullptr);
            }},
    Command{"get_release_history", true, [](const shell::Invocation&) { return updates::get_release_history(); }},
    Command{"get_release_notes", true,
            [](const shell::Invocation& inv) { return updates::get_release_notes(read_optional_text(inv, "version")); }},
    Command{"check_prerelease_feed", true,
            [](const shell::Invocation& inv) { return updates::check_prerelease_feed(read_text(inv, "url")); }},
    Command{"get_bug_report_info", false, [](const shell::Invocation&) { return updates::get_bug_report_info(); }},
    Command{"submit_bug_report", true,
            [](const shell::Invocation& inv) { return updates::submit_bug_report(read_value(inv, "report")); }},
    Command{"take_pending_disk_launch", false,
            [](const shell::Invocation& inv) {
              return tray::take_pending_disk_launch(app_of(inv), read_calling_window(inv));
            }},
    Command{"check_for_updates", true,
            [](const shell::Invocation& inv) { return updates::check_for_updates(app_of(inv)); }},
    Command{"restart_app", true, [](const shell::Invocation& inv) { return updates::restart_app(app_of(inv)); }},
};

// A linear search in table order, so if a name were repeated the earlier entry would win. The
// pointer points into the static table and stays valid for the whole run, which is what lets
// dispatch_command hand it to a task.
const Command* find_command(std::string_view name) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& c) { return c.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

// The body runs and its JSON goes to resolve. A Rejection is caught first so its message reaches
// the page unchanged and is not logged. Any other std::exception is logged and rejected with the
// command name in front, and throws of types not derived from std::exception are not caught here.
void run(const Command& cmd, const shell::Invocation& inv) {
  try {
    inv.resolve(cmd.body(inv));
  } catch (const Rejection& r) {
    inv.reject(r.what());
  } catch (const std::exception& e) {
    // A fault of ours must not take the program down; the page learns of it.
    diagnostics::line("command " + inv.command + " failed: " + e.what());
    // For example, get_disks throwing "no access" gives the page "command get_disks failed: no
    // access", the same text as the log line.
    inv.reject(std::string("command ") + inv.command + " failed: " + e.what());
  }
}

}  // namespace

// Returns true for every name in the table, whether the command then resolved, was rejected or was
// queued as a task. The answer to the page goes through inv, not through this value.
bool dispatch_command(const shell::Invocation& inv) {
  const Command* cmd = find_command(inv.command);
  if (!cmd) return false;
  if (!cmd->task) {
    run(*cmd, inv);
    return true;
  }
  try {
    // cmd points into the static table and so outlives the task. inv is captured by value, so the
    // task holds its own invocation rather than a reference to the caller's.
    inv.app->spawn([cmd, inv] { run(*cmd, inv); });
  } catch (const std::exception& e) {
    // If the task cannot be started, the command never runs, so the call is rejected here and the
    // page still gets an answer.
    diagnostics::line("could not start a task for " + inv.command + ": " + e.what());
    inv.reject(std::string("could not start a task for ") + inv.command + ": " + e.what());
  }
  return true;
}

// Another name for dispatch_command, with the same result.
bool invoke_handler(const shell::Invocation& inv) { return dispatch_command(inv); }

// The names come out in table order, each copied into an owned string.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& c : kCommands) names.emplace_back(c.name);
  return names;
}

}  // namespace commands
