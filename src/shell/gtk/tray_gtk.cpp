// The tray: an Ayatana AppIndicator whose icon is a file in a private folder.
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/native_menus.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kIconName = "tobbin-tray";
constexpr const char* kIconFile = "tobbin-tray.png";
constexpr const char* kFolderPrefix = "tobbin-";
constexpr int kIconSide = 32;

// A menu of our own reference; none, with `error`, at the first item that
// cannot be built.
GtkMenu* build_tray_menu(GtkApp& app, const std::vector<MenuItem>& items, std::string& error) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : items) {
    GtkWidget* w = build_menu_item(app, item, nullptr, nullptr, error);
    if (!w) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      return nullptr;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return GTK_MENU(menu);
}

void drop_menu(GtkMenu*& menu) {
  if (!menu) return;
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
  menu = nullptr;
}

// Two copies of the menu: the indicator exports its own over D-Bus and hides
// it at will, so the pop-up needs one it alone shows.
struct TrayMenus {
  GtkMenu* exported = nullptr;
  GtkMenu* popup = nullptr;
};
std::optional<std::string> build_tray_menus(GtkApp& app, const std::vector<MenuItem>& items, TrayMenus& out) {
  std::string error;
  GtkMenu* exported = build_tray_menu(app, items, error);
  if (!exported) return error;
  GtkMenu* popup = build_tray_menu(app, items, error);
  if (!popup) {
    drop_menu(exported);
    return error;
  }
  out = {exported, popup};
  return std::nullopt;
}

}  // namespace

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
  drop_menu(exported_menu_);
  drop_menu(menu_);
}

const std::string& Tray::icon_folder() const {
  static const std::string none;
  return icon_folder_ ? icon_folder_->path() : none;
}

std::optional<std::string> Tray::write_icon(std::string& icon_name) {
  const std::string& rgba = app_.config().icon_rgba;
  if (rgba.empty()) return std::nullopt;  // no image
  if (rgba.size() != static_cast<std::size_t>(kIconSide * kIconSide * 4))
    return std::string("the default icon is not 32 by 32 pixels");
  if (!icon_folder_) {
    // Only this user may read or replace the file the tray host loads.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && g_path_is_absolute(runtime) && g_file_test(runtime, G_FILE_TEST_IS_DIR)
                           ? runtime
                           : g_get_tmp_dir();
    // Runs that were killed could not remove theirs.
    platform::remove_left_run_folders(base, kFolderPrefix, {kIconFile});
    std::string error;
    icon_folder_ = platform::RunFolder::create(base, kFolderPrefix, error);
    if (!icon_folder_) return "could not create a folder for the tray icon: " + error;
  }
  std::string file = icon_folder_->path() + "/" + kIconFile;
  icon_folder_->holds(kIconFile);
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
  g_bytes_unref(bytes);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = "could not write the tray icon: " + std::string(error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
  }
  icon_name = kIconName;
  return std::nullopt;
}

std::optional<std::string> Tray::create(const TraySpec& spec) {
  TrayMenus menus;
  if (auto e = build_tray_menus(app_, spec.menu, menus)) return e;
  std::string icon_name;
  if (spec.use_default_icon) {
    if (auto e = write_icon(icon_name)) {
      drop_menu(menus.exported);
      drop_menu(menus.popup);
      return e;
    }
  }

  if (indicator_) {
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  // Without a StatusNotifier host the indicator waits passively for one, or
  // falls back to the X11 system tray; neither fails here.
  indicator_ = !icon_folder_
                   ? app_indicator_new(spec.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                   : app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder_->path().c_str());
  if (!indicator_) {
    drop_menu(menus.exported);
    drop_menu(menus.popup);
    return std::string("the tray icon could not be created");
  }
  id_ = spec.id;
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  if (!icon_name.empty()) app_indicator_set_icon_full(indicator_, icon_name.c_str(), spec.tooltip.c_str());
  // The indicator always opens its menu on a click, as the tray asks.
  app_indicator_set_menu(indicator_, menus.exported);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  drop_menu(exported_menu_);
  drop_menu(menu_);
  exported_menu_ = menus.exported;
  menu_ = menus.popup;
  return std::nullopt;
}

std::optional<std::string> Tray::set_menu(const std::string& id, const std::vector<MenuItem>& items) {
  if (!has(id)) return "no tray icon with id " + id;
  TrayMenus menus;
  if (auto e = build_tray_menus(app_, items, menus)) return e;
  app_indicator_set_menu(indicator_, menus.exported);
  drop_menu(exported_menu_);
  drop_menu(menu_);  // hides it when it is popped up, which ends that pop-up
  exported_menu_ = menus.exported;
  menu_ = menus.popup;
  return std::nullopt;
}

void Tray::popup(const std::string& id) {
  if (!has(id) || !menu_ || popped_up_) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  if (!pointer || !root) return;

  // There is no icon position to pop up at: the pointer stands in for it,
  // read on the root window so that the event that led here does not matter.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  gint x = 0, y = 0;
  gdk_window_get_device_position(root, pointer, &x, &y, nullptr);
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  gdk_event_set_device(trigger, pointer);

  GtkMenu* menu = GTK_MENU(g_object_ref(menu_));
  app_.shortcut().yield_keyboard();
  gtk_menu_popup_at_pointer(menu, trigger);
  gdk_event_free(trigger);
  // A pop-up whose grab failed is never shown: nothing to wait for.
  if (!gtk_widget_get_visible(GTK_WIDGET(menu))) {
    g_object_unref(menu);
    return;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(menu, "hide", G_CALLBACK(g_main_loop_quit), loop);
  g_signal_connect_swapped(menu, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  popped_up_ = true;
  g_main_loop_run(loop);
  popped_up_ = false;
  g_signal_handlers_disconnect_by_data(menu, loop);  // already gone when the menu was destroyed
  g_main_loop_unref(loop);
  g_object_unref(menu);
}

void Tray::dismiss_popup() {
  if (popped_up_ && menu_) gtk_menu_shell_cancel(GTK_MENU_SHELL(menu_));
}

}  // namespace shell::gtk
