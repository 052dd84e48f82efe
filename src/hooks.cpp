/*
 * Fills the shell's hooks with lambdas that call the tray and menu modules and turn each returned
 * error text into a std::runtime_error, so the shell sees these failures as exceptions.
 */
#include "hooks.hpp"

#include <stdexcept>

#include "menu.hpp"
#include "tray.hpp"

namespace hooks {
namespace {

// An empty optional means success; any text becomes the exception's message.
void throw_if(const std::optional<std::string>& error) {
  if (error) throw std::runtime_error(*error);
}

}  // namespace

void install_program_hooks(shell::App& app) {
  auto& h = app.hooks();
  h.refresh_tray_menu = [](shell::App& a, const shell::StoreDocument* store) {
    throw_if(tray::refresh_tray_menu(a, store));
  };
  h.refresh_app_menu = [](shell::App& a) { throw_if(menu::refresh_app_menu(a)); };
  h.create_tray = [](shell::App& a, const shell::StoreDocument* store) { throw_if(tray::create_tray(a, store)); };
  // The caller writes the failure line; the hook only reports the text.
  h.register_global_shortcut = [](shell::App& a) { throw_if(tray::register_global_shortcut(a)); };
  h.install_menu_handler = [](shell::App& a) {
    // The inner handler captures a by reference, so the App must outlive it.
    a.call([&a] { a.set_menu_event_handler([&a](const std::string& id) { menu::handle_menu_event(a, id); }); });
  };
}

}  // namespace hooks
