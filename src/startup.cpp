#include "startup.hpp"

#include <cstdio>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "platform/fs.hpp"
#include "platform/thread.hpp"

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

std::optional<std::string> instance_key(const storage::Environment& env) {
  namespace fs = std::filesystem;
  auto folder = storage::chosen_data_dir(env);
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::absolute(*folder, ec);
  if (ec) resolved = *folder;
  // Links and "." or ".." of the part that exists are resolved; the rest is
  // taken as written.
  fs::path canonical = fs::weakly_canonical(resolved, ec);
  std::string text = (ec ? resolved.lexically_normal() : canonical.lexically_normal()).string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // FNV-1a: the same on every build, so that an updated program finds the
  // copy an older one started.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  static const char digits[] = "0123456789abcdef";
  std::string key(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) key[static_cast<std::size_t>(i)] = digits[hash & 0xf];
  return key;
}

namespace {

// A later start waits this long for the running copy, which answers once its
// own start-up is done.
constexpr std::chrono::milliseconds kHandOverPatience{30000};

}  // namespace

std::unique_ptr<platform::InstanceLock> claim_single_instance() {
  auto key = instance_key(storage::Environment::from_process());
  if (!key) return nullptr;  // storage::initialize tells the user
  auto claim = platform::claim_instance(*key, platform::get_env("DESKTOP_STARTUP_ID").value_or(""),
                                        kHandOverPatience);
  switch (claim.outcome) {
    case platform::InstanceClaim::Outcome::first:
      return std::move(claim.lock);
    case platform::InstanceClaim::Outcome::handed_over:
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(0);
    case platform::InstanceClaim::Outcome::no_answer:
      diagnostics::line(claim.error);
      std::fflush(stderr);
      std::_Exit(1);
    case platform::InstanceClaim::Outcome::failed:
      break;
  }
  diagnostics::line("could not make sure that Tobbin runs only once: " + claim.error);
  return nullptr;
}

void answer_later_starts(shell::App& app, platform::InstanceLock& lock,
                         std::function<void(const std::string& startup_id)> after_show) {
  lock.listen([&app, after_show = std::move(after_show)](const std::string& startup_id) {
    // When the data folder could not be prepared, its message is all there
    // is to show.
    if (storage::initialized()) windows::show_disk_window(app);
    if (after_show) after_show(startup_id);
  });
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
