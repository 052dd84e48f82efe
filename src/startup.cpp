#include "startup.hpp"

#include <cstdio>

#include "platform/thread.hpp"
#include <cstdlib>
#include <exception>

#include "apps/apps.hpp"
#include "diagnostics.hpp"
#include "settings.hpp"
#include "storage/storage.hpp"
#include "windows.hpp"

namespace startup {

std::optional<std::string> setup_app(shell::App& app) {
  if (auto error = app.register_updater()) return error;

  if (auto error = storage::initialize()) {
    report_startup_failure(app, error->text);
    return std::nullopt;
  }
  settings::remove_stale_temporary_files();

  apps::build_apps_list(app);
  if (auto error = app.refresh_app_menu_checked()) return error;
  // The store is read once for the tray's menu and the window's size.
  const std::uint64_t revision = settings::store_revision();
  const settings::json store = settings::load_settings();
  const shell::StoreDocument read{store, revision};
  if (auto error = app.create_tray(&read)) return error;
  if (auto error = app.register_global_shortcut())
    diagnostics::raw_line("failed to register Tobbin global shortcut: " + *error);
  app.install_menu_handler();
  // Without it the program still runs: the tray, the menu and the shortcut
  // can open the window later.
  (void)windows::open_disk_window(app, &store);
  app.start_update_checker();
  return std::nullopt;
}

void report_startup_failure(shell::App& app, const std::string& error) {
  diagnostics::line("storage initialization failed: " + error);
  app.show_error_message("Tobbin could not start",
                         "Tobbin could not prepare its application data, so it has not started.\n\n" + error +
                             "\n\nNo conflicting destination data was overwritten. Resolve the path or "
                             "permissions problem, then reopen Tobbin.",
                         [&app] { app.exit(1); });
}

namespace {

struct ContextJob {
  const std::function<void()>* fn = nullptr;
  bool failed = false;
  std::string reason;
};

[[noreturn]] void cannot_create_thread() {
  std::fputs("unable to create thread with 8MiB stack\n", stderr);
  std::abort();
}

}  // namespace

void make_context_on_big_stack(const std::function<void()>& fn) {
  ContextJob job;
  job.fn = &fn;
  bool ran = platform::run_on_thread_with_stack(kContextStackSize, [&job] {
    try {
      (*job.fn)();
    } catch (const std::exception& e) {
      job.failed = true;
      job.reason = e.what();
    } catch (...) {
      job.failed = true;
      job.reason = "unknown error";
    }
  });
  if (!ran) cannot_create_thread();
  if (job.failed) {
    diagnostics::line("the generated application context failed during its creation: " + job.reason);
    std::_Exit(101);
  }
}

}  // namespace startup
