#pragma once
// The real shell: GTK 3 windows holding WebKitGTK web views.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>

#include "shell/app.hpp"

namespace shell::gtk {

class GtkShellWindow;
class AppMenus;
class Tray;
class DiskMenuShortcut;

// What the shell needs from the program's packaged configuration.
struct ShellConfig {
  // The decompressed bytes and content type of an asset, or none.
  std::function<std::optional<std::pair<std::string, std::string>>(std::string_view path)> asset;
  // Whether a page of `label` (local or not) may call the built-in `key`.
  std::function<bool(std::string_view label, bool local, std::string_view key)> command_allowed;
  std::string icon_rgba;  // 32 x 32, 8 bits a channel; empty for none
  // No GPU draws for this process (GL is drawn on the CPU): the painting
  // main chose before any thread started, which the shell follows.
  bool software_gl = false;
};

// Whether a GPU draws for this process: Mesa reaches one through a render
// node in `folder` (/dev/dri) that the process may open; without one it
// draws every GL call on the CPU.
bool gpu_render_node_available(const std::string& folder);

// How this process's web views paint.
struct Painting {
  bool software_gl = false;
  // For WebKit's own processes, which read them once when they start; each
  // is for this process alone (platform::set_own_environment).
  std::vector<std::pair<std::string, std::string>> environment;
};

// The painting for a process with or without a GPU. Setting its environment
// races with any thread that reads the environment, so main decides it
// before the first thread starts.
Painting choose_painting(bool gpu);

// A file dialog's filter: files with one of its extensions, or, for
// executables, the regular files the user may run and desktop entries
// (links followed). The filter is new and floating, as gtk_file_filter_new
// makes it.
GtkFileFilter* new_file_filter(const DialogRequest::Filter& filter);

class GtkApp : public App {
 public:
  using InvokeHandler = std::function<bool(const Invocation&)>;

  explicit GtkApp(ShellConfig config);
  ~GtkApp() override;

  void set_invoke_handler(InvokeHandler handler) { handler_ = std::move(handler); }
  // Runs the GTK main loop; `on_start` runs as its first event. Returns the exit code.
  int run(std::function<void()> on_start);

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void spawn(std::function<void()> task) override;
  void emit(const std::string& event, const json& payload) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<Window> create_window(const WindowSpec& spec, std::string& error) override;
  std::optional<DialogAnswer> ask(const DialogRequest& request) override;
  void show_error_message(const std::string& title, const std::string& text,
                          std::function<void()> on_dismissed) override;
  void exit(int code) override;
  void set_menu_event_handler(std::function<void(const std::string& id)> handler) override;
  std::optional<std::string> set_app_menu(const MenuBar& menu) override;
  bool has_tray(const std::string& id) override;
  std::optional<std::string> create_tray_icon(const TraySpec& spec) override;
  std::optional<std::string> set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) override;
  void popup_tray_menu(const std::string& id) override;
  std::optional<std::string> register_disk_menu_shortcut(std::function<void(bool pressed)> handler) override;

  // Used by the windows.
  WebKitWebContext* web_context() const { return context_; }
  const ShellConfig& config() const { return config_; }
  // True when no GPU draws for this process (GL is drawn on the CPU).
  bool software_gl() const { return config_.software_gl; }
  void handle_page_message(GtkShellWindow& window, const std::string& message);
  void window_destroyed(GtkShellWindow* window);
  // Gives a window the application menu's accelerators.
  void attach_menu_accelerators(GtkWindow* window, WebKitWebView* view);
  // Hands a chosen own item to the menu handler.
  void dispatch_menu_event(const std::string& id);
  AppMenus& app_menus() { return *menus_; }
  Tray& tray() { return *tray_; }
  DiskMenuShortcut& shortcut() { return *shortcut_; }

 private:
  static gboolean drain_queue(gpointer self);
  static gboolean on_stop_signal(gpointer self);
  // Tells the window lister which display system our windows are on.
  void tell_display_backend();
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

  ShellConfig config_;
  InvokeHandler handler_;
  WebKitWebContext* context_ = nullptr;
  GThread* main_thread_ = nullptr;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  std::vector<std::shared_ptr<GtkShellWindow>> windows_;  // main thread only
  int exit_code_ = 0;
  bool quitting_ = false;

  std::function<void(const std::string&)> menu_handler_;
  std::unique_ptr<AppMenus> menus_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<DiskMenuShortcut> shortcut_;
};

}  // namespace shell::gtk
