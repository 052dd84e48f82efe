#pragma once
// The application shell as the modules see it: the app handle, the main-thread
// queue, windows by label, invocations, events, managed state and tasks.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using json = nlohmann::json;

class App;

// Settles one page call exactly once; later settlements are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  void resolve(json value);
  void reject(std::string text);
  bool settled() const { return settled_.load(); }

 protected:
  virtual void deliver_resolve(json value) = 0;
  virtual void deliver_reject(std::string text) = 0;

 private:
  std::atomic<bool> settled_{false};
};

// One call from a page.
struct Invocation {
  std::string command;
  json args;                                // what the page passed
  std::optional<std::string> window_label;  // none when the caller is not a whole window
  std::shared_ptr<Responder> responder;
  App* app = nullptr;

  void resolve(json value) const { responder->resolve(std::move(value)); }
  void reject(std::string text) const { responder->reject(std::move(text)); }
};

// Operations on a window; main thread only (tasks go through App::call).
// Each reports whether it worked; reads answer none when they cannot.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Zoom factor of the window's web view; false when it could not be set.
  virtual bool set_zoom(double factor) = 0;
  // Brings the window to the front with the keyboard focus.
  virtual bool focus() = 0;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool minimize() = 0;
  virtual bool maximize() = 0;
  virtual bool unmaximize() = 0;
  virtual bool set_fullscreen(bool on) = 0;
  // The shell's normal close, as by the user.
  virtual bool close() = 0;
  virtual std::optional<bool> is_maximized() = 0;
  virtual std::optional<bool> is_fullscreen() = 0;
  // Inner size in physical pixels, and the scale factor to logical pixels.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() = 0;
  virtual std::optional<double> scale_factor() = 0;
};

// What a web-view window is built from. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;  // asset path relative to the front end, e.g. "disk-window/index.html"
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool decorations = false;
  std::uint8_t background[4] = {3, 14, 24, 255};  // red, green, blue, alpha
  bool accept_first_click = true;
  // Called on the main thread after each resize of the window.
  std::function<void()> on_resized;
};

// A native dialog: one file, one folder, or one of the installed
// applications; one answer, or none when cancelled.
struct DialogRequest {
  enum class Kind { open_file, choose_folder, application };
  // The files a filter shows: those with one of its extensions, or, for
  // `executables`, the regular files the user may run and desktop entries
  // (programs on Linux seldom carry an extension).
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
    bool executables = false;
    bool operator==(const Filter&) const = default;
  };
  // One application offered: the name shown, the path answered, the
  // program's file name (searched along with the name) and its icon as GIO
  // writes one down (empty for none).
  struct Choice {
    std::string name;
    std::string path;
    std::string program;
    std::string icon;
    bool operator==(const Choice&) const = default;
  };
  Kind kind = Kind::open_file;
  std::string title;
  std::optional<std::string> start_folder;
  std::vector<Filter> filters;  // file dialogs only
  std::vector<Choice> choices;  // application dialogs only, in the order shown
  // Application dialogs only: the file dialog the user may open instead, for
  // a program the list lacks. Closing it returns to the list; the file it
  // chooses answers the application dialog, without a name.
  std::shared_ptr<const DialogRequest> browse;
};

// What a dialog answered: the chosen path and, for an application chosen
// from the list, the name the desktop shows it by.
struct DialogAnswer {
  std::string path;
  std::optional<std::string> name;
};

// Menus. An item is one of: an own item (id, text, enabled, accelerator in
// the "CmdOrCtrl+Alt+N" syntax), a separator, or a standard item that the
// shell carries out itself (with an optional text of its own).
struct MenuItem {
  enum class Kind { item, separator, standard };
  enum class Standard { none, hide, hide_others, show_all, quit, undo, redo, cut, copy, paste, select_all,
                        minimize, maximize, close_window };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;
  Standard standard = Standard::none;
  bool operator==(const MenuItem&) const = default;
};
struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
  bool operator==(const Submenu&) const = default;
};
// The application menu: submenus in order. A tray menu: the items of one list.
using MenuBar = std::vector<Submenu>;

struct TraySpec {
  std::string id;       // "tobbin-tray"
  std::string tooltip;  // also its title
  bool use_default_icon = true;
  bool menu_on_left_click = true;
  std::vector<MenuItem> menu;
};

// A document of the store that its caller has just written (or read), handed
// on so that the store is not read again; `revision` is the count of this
// process's stored changes that it holds, which orders such documents.
struct StoreDocument {
  const json& doc;
  std::uint64_t revision = 0;
};

// Calls into parts of the program that live above the shell; each is best
// effort and reports nothing to its caller. A hook given no store document
// reads the store itself.
struct Hooks {
  std::function<void(App&, const StoreDocument*)> refresh_tray_menu;
  std::function<void(App&)> refresh_app_menu;
  std::function<void(App&)> start_update_checker;
  // Start-up facilities. A hook that throws has failed; its text is the error.
  std::function<void(App&)> register_updater;
  std::function<void(App&, const StoreDocument*)> create_tray;
  std::function<void(App&)> register_global_shortcut;
  std::function<void(App&)> install_menu_handler;
};

class App {
 public:
  virtual ~App() = default;

  // The main-thread queue: first in, first out.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Runs `fn` on the main thread and waits for its answer; inline when already there.
  template <class F>
  auto call(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto answer = task->get_future();
    post([task] { (*task)(); });
    return answer.get();
  }

  // Starts a task on the runtime; nothing keeps its handle.
  virtual void spawn(std::function<void()> task) = 0;

  // Sends an event to every window. Delivered through the main-thread queue,
  // so it reaches the pages before any result settled after it.
  virtual void emit(const std::string& event, const json& payload) = 0;

  // Windows: main thread only.
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Builds a window and shows it; none, with the reason in `error`, when it
  // cannot be built.
  virtual std::shared_ptr<Window> create_window(const WindowSpec& spec, std::string& error) = 0;

  // A native message dialog of kind error with one confirmation button and no
  // parent, shown without waiting; `on_dismissed` runs once it is dismissed.
  virtual void show_error_message(const std::string& title, const std::string& text,
                                  std::function<void()> on_dismissed) = 0;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void exit(int code) = 0;

  // Menus and the tray, main thread only. Each answers none or an error text.
  // The one receiver of the ids of chosen own items, of the application menu
  // and the tray menu alike (runs on the main thread).
  virtual void set_menu_event_handler(std::function<void(const std::string& id)> handler) = 0;
  virtual std::optional<std::string> set_app_menu(const MenuBar& menu) = 0;
  virtual bool has_tray(const std::string& id) = 0;
  virtual std::optional<std::string> create_tray_icon(const TraySpec& spec) = 0;
  virtual std::optional<std::string> set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) = 0;
  // Pops the tray menu up (where the tray is, or at the pointer) and returns
  // once it has closed, chosen or not; a chosen item reaches the menu handler.
  virtual void popup_tray_menu(const std::string& id) = 0;
  // Ctrl+Alt+Super+F anywhere on the desktop; `handler` gets true on press and
  // false on release (main thread). None, or why it could not be registered.
  virtual std::optional<std::string> register_disk_menu_shortcut(std::function<void(bool pressed)> handler) = 0;

  // Shows a dialog (created on the main thread) and waits for its answer;
  // never from the main thread.
  virtual std::optional<DialogAnswer> ask(const DialogRequest& request) = 0;
  std::optional<std::string> ask_path(const DialogRequest& request) {
    auto answer = ask(request);
    if (!answer) return std::nullopt;
    return std::move(answer->path);
  }

  Hooks& hooks() { return hooks_; }
  void refresh_tray_menu(const StoreDocument* store = nullptr) {
    run_hook(hooks_.refresh_tray_menu, "refresh_tray_menu", store);
  }
  void refresh_app_menu() { run_hook(hooks_.refresh_app_menu, "refresh_app_menu"); }
  void start_update_checker() { run_hook(hooks_.start_update_checker, "start_update_checker"); }
  // The start-up steps: the failure text, or none when the step worked (or no
  // hook is installed).
  std::optional<std::string> register_updater() {
    return run_checked_hook(hooks_.register_updater, "register_updater");
  }
  std::optional<std::string> refresh_app_menu_checked() {
    return run_checked_hook(hooks_.refresh_app_menu, "refresh_app_menu");
  }
  std::optional<std::string> create_tray(const StoreDocument* store = nullptr) {
    return run_checked_hook(hooks_.create_tray, "create_tray", store);
  }
  std::optional<std::string> register_global_shortcut() {
    return run_checked_hook(hooks_.register_global_shortcut, "register_global_shortcut");
  }
  void install_menu_handler() { run_hook(hooks_.install_menu_handler, "install_menu_handler"); }

  // Managed state: one value per type, for the life of the process.
  template <class T, class... A>
  T& manage(A&&... a) {
    std::lock_guard lock(state_mutex_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>(std::forward<A>(a)...);
    return *static_cast<T*>(slot.get());
  }
  template <class T>
  T* state() {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 protected:
  // Seen by the headless shell, which records each call.
  virtual void on_hook(std::string_view /*name*/) {}

 private:
  template <class... A>
  void run_hook(const std::function<void(App&, A...)>& hook, std::string_view name, A... args) {
    on_hook(name);
    if (!hook) return;
    try {
      hook(*this, args...);
    } catch (...) {
      // best effort
    }
  }
  template <class... A>
  std::optional<std::string> run_checked_hook(const std::function<void(App&, A...)>& hook, std::string_view name,
                                              A... args) {
    on_hook(name);
    if (!hook) return std::nullopt;
    try {
      hook(*this, args...);
    } catch (const std::exception& e) {
      return std::string(e.what());
    } catch (...) {
      return std::string(name) + " failed";
    }
    return std::nullopt;
  }

  Hooks hooks_;
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The text the shell rejects a call with when no command has its name.
inline std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Starts `fn` on a thread of its own; the runtime grows as tasks block.
void spawn_detached(std::function<void()> fn);

// The shell's thread contract. A call on the wrong thread is a race that a
// test may never show, so the check stays in every build: it names the
// operation on standard error and aborts.
[[noreturn]] void thread_contract_broken(std::string_view operation, bool needs_main_thread);
// For operations that only the main thread may call.
inline void require_main_thread(const App& app, std::string_view operation) {
  if (!app.on_main_thread()) thread_contract_broken(operation, true);
}
// For operations that wait on the main thread and would hang it.
inline void forbid_main_thread(const App& app, std::string_view operation) {
  if (app.on_main_thread()) thread_contract_broken(operation, false);
}

}  // namespace shell
