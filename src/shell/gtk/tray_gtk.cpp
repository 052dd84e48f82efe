// The tray: an Ayatana AppIndicator whose icon is a file in a private folder.
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/native_menus.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kIconName = "tobbin-tray";
constexpr const char* kIconFile = "tobbin-tray.png";
constexpr const char* kFolderPrefix = "tobbin-";
constexpr int kIconSide = 32;

using Shown = Tray::Shown;

void drop(Shown& shown) {
  if (shown.menu) {
    gtk_widget_destroy(GTK_WIDGET(shown.menu));
    g_object_unref(shown.menu);
  }
  shown = Shown{};
}

// Widgets of our own reference, in no container.
void destroy_all(std::vector<GtkWidget*>& widgets) {
  for (GtkWidget* w : widgets) {
    if (!w) continue;
    gtk_widget_destroy(w);
    g_object_unref(w);
  }
  widgets.clear();
}

// Brings `shown` to `items`: the items alike at both ends stay, those between
// change in place where they can, and only the rest are built or removed. On
// an item that cannot be built nothing changes and its error is returned.
std::optional<std::string> sync(GtkApp& app, Shown& shown, const std::vector<MenuItem>& items) {
  const std::size_t old_count = shown.items.size(), new_count = items.size();
  std::size_t head = 0;
  while (head < old_count && head < new_count && shown.items[head] == items[head]) ++head;
  std::size_t tail = 0;
  while (tail < old_count - head && tail < new_count - head &&
         shown.items[old_count - 1 - tail] == items[new_count - 1 - tail])
    ++tail;
  const std::size_t old_end = old_count - tail, new_end = new_count - tail;
  const std::size_t paired = std::min(old_end, new_end) - head;

  // Every widget needed is built before anything changes.
  std::vector<GtkWidget*> fresh(new_end - head, nullptr);
  std::string error;
  for (std::size_t i = head; i < new_end; ++i) {
    bool reusable = i < head + paired && shown.items[i].kind == items[i].kind &&
                    (items[i].kind == MenuItem::Kind::separator ||
                     (items[i].kind == MenuItem::Kind::item && shown.items[i].accelerator.empty() &&
                      items[i].accelerator.empty()));
    if (reusable) continue;
    GtkWidget* w = build_menu_item(app, items[i], nullptr, nullptr, error);
    if (!w) {
      destroy_all(fresh);
      return error;
    }
    fresh[i - head] = GTK_WIDGET(g_object_ref_sink(w));
  }

  GtkMenuShell* menu = GTK_MENU_SHELL(shown.menu);
  std::vector<GtkWidget*> widgets;
  widgets.reserve(new_count);
  widgets.insert(widgets.end(), shown.widgets.begin(), shown.widgets.begin() + static_cast<std::ptrdiff_t>(head));
  for (std::size_t i = head; i < new_end; ++i) {
    GtkWidget* w = fresh[i - head];
    if (i < head + paired) {
      GtkWidget* old = shown.widgets[i];
      if (!w && update_menu_item(old, shown.items[i], items[i])) {
        widgets.push_back(old);
        continue;
      }
      gtk_widget_destroy(old);
    }
    // An own item without an accelerator, which always builds.
    if (!w) w = GTK_WIDGET(g_object_ref_sink(build_menu_item(app, items[i], nullptr, nullptr, error)));
    gtk_menu_shell_insert(menu, w, static_cast<gint>(i));
    gtk_widget_show(w);
    g_object_unref(w);  // the menu holds it now
    widgets.push_back(w);
  }
  for (std::size_t i = head + paired; i < old_end; ++i) gtk_widget_destroy(shown.widgets[i]);
  widgets.insert(widgets.end(), shown.widgets.begin() + static_cast<std::ptrdiff_t>(old_end), shown.widgets.end());
  shown.widgets = std::move(widgets);
  shown.items = items;
  return std::nullopt;
}

// A new menu of our own reference showing `items`.
std::optional<std::string> build(GtkApp& app, const std::vector<MenuItem>& items, Shown& out) {
  Shown shown;
  GtkWidget* menu = gtk_menu_new();
  shown.menu = GTK_MENU(g_object_ref_sink(menu));
  if (auto error = sync(app, shown, items)) {
    drop(shown);
    return error;
  }
  out = std::move(shown);
  return std::nullopt;
}

}  // namespace

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
  drop(exported_);
  drop(popup_);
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
  Shown exported;
  if (auto e = build(app_, spec.menu, exported)) return e;
  std::string icon_name;
  if (spec.use_default_icon) {
    if (auto e = write_icon(icon_name)) {
      drop(exported);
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
    drop(exported);
    return std::string("the tray icon could not be created");
  }
  id_ = spec.id;
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  if (!icon_name.empty()) app_indicator_set_icon_full(indicator_, icon_name.c_str(), spec.tooltip.c_str());
  // The indicator always opens its menu on a click, as the tray asks.
  app_indicator_set_menu(indicator_, exported.menu);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  drop(exported_);
  drop(popup_);  // hides it when it is popped up, which ends that pop-up
  exported_ = std::move(exported);
  items_ = spec.menu;
  return std::nullopt;
}

std::optional<std::string> Tray::set_menu(const std::string& id, const std::vector<MenuItem>& items) {
  if (!has(id)) return "no tray icon with id " + id;
  // The indicator follows the changes of the menu it was given.
  if (auto e = sync(app_, exported_, items)) return e;
  // The same items built for the exported menu: this cannot fail but for
  // memory; a pop-up that did is built afresh when next needed.
  if (popup_.menu && sync(app_, popup_, items)) drop(popup_);
  items_ = items;
  return std::nullopt;
}

GtkMenu* Tray::menu() {
  if (!popup_.menu && indicator_) (void)build(app_, items_, popup_);
  return popup_.menu;
}

void Tray::popup(const std::string& id) {
  if (!has(id) || popped_up_ || !menu()) return;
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

  GtkMenu* menu = GTK_MENU(g_object_ref(popup_.menu));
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
  if (popped_up_ && popup_.menu) gtk_menu_shell_cancel(GTK_MENU_SHELL(popup_.menu));
}

}  // namespace shell::gtk
