// Tobbin: the desktop program.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "apps/apps.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"
#include "diagnostics.hpp"
#include "hooks.hpp"
#include "platform/process.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "startup.hpp"
#include "updates/updates.hpp"
#include "tray.hpp"

int main(int argc, char** argv) {
  // A closed standard error must not end the program on the next log line.
  std::signal(SIGPIPE, SIG_IGN);

  // Before any thread: setting the environment races with every thread that
  // reads it, and the context below is made on a thread of its own, as GTK
  // and WebKit start theirs. WebKit's processes read it once, when they
  // start; a choice already made in the environment stands, and the
  // programs a disk starts never see ours.
  const shell::gtk::Painting painting =
      shell::gtk::choose_painting(shell::gtk::gpu_render_node_available("/dev/dri"));
  for (const auto& [name, value] : painting.environment) platform::set_own_environment(name, value);

  // Before anything touches the store: a second start hands over to the
  // copy that runs on the same data folder and ends here.
  std::unique_ptr<platform::InstanceLock> instance = startup::claim_single_instance();

  std::optional<config::AppContext> context;
  startup::make_context_on_big_stack([&] { context = config::make_app_context(); });

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("error building Tobbin: cannot open the display\n", stderr);
    return 101;
  }

  shell::gtk::ShellConfig shell_config;
  shell_config.asset = [](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
    const config::Asset* asset = config::find_asset(path);
    if (!asset) return std::nullopt;
    auto bytes = config::asset_bytes(*asset);
    if (!bytes) return std::nullopt;
    return std::make_pair(std::move(*bytes), std::string(asset->content_type));
  };
  shell_config.command_allowed = config::command_allowed;
  shell_config.software_gl = painting.software_gl;
  auto icon = context->default_icon;
  shell_config.icon_rgba.assign(reinterpret_cast<const char*>(icon.data()), icon.size());

  shell::gtk::GtkApp app(std::move(shell_config));
  app.manage<apps::AppsList>();
  app.manage<tray::PendingDiskLaunch>();
  app.set_invoke_handler(commands::invoke_handler);
  hooks::install_program_hooks(app);
  updates::use_network();
  app.hooks().start_update_checker = updates::start_update_checker;
  if (auto exe = updates::environment()->program_exe()) updates::remove_previous_install(exe->parent_path());
  int code = app.run([&app, &instance] {
    if (auto error = startup::setup_app(app)) {
      std::fprintf(stderr, "error while setting up Tobbin: %s\n", error->c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
    if (instance)
      startup::answer_later_starts(app, *instance, [&app](const std::string& startup_id) {
        // The launcher of the later start waits for this to stop its
        // busy pointer.
        if (!startup_id.empty())
          app.post([startup_id] { gdk_notify_startup_complete_with_id(startup_id.c_str()); });
      });
  });
  // Tasks may still be running and hold the application: their work is
  // abandoned, and nothing they touch is destroyed under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
