#pragma once
// An in-process shell with a real main-thread queue and no windows on screen:
// it records what the program asks of the shell, for tests and tobbin-invoke.
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <thread>

#include "shell/app.hpp"

namespace shell {

// A window that only keeps its state. Tests drive resizes and can make its
// state unreadable.
class HeadlessWindow : public Window {
 public:
  // `app` is the shell whose main thread alone may operate the window.
  HeadlessWindow(const App& app, const WindowSpec& spec);
  std::string label() const override { return label_; }
  bool set_zoom(double factor) override;
  bool focus() override;
  bool show() override;
  bool unminimize() override;
  bool minimize() override;
  bool maximize() override;
  bool unmaximize() override;
  bool set_fullscreen(bool on) override;
  bool close() override;
  std::optional<bool> is_maximized() override;
  std::optional<bool> is_fullscreen() override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() override;
  std::optional<double> scale_factor() override;

  struct State {
    bool visible = true, minimized = false, maximized = false, fullscreen = false, closed = false;
    std::uint32_t width = 0, height = 0;  // physical pixels
    double scale = 1.0;
    bool readable = true;  // false: state and size reads fail
    int focus_count = 0;
    std::vector<double> zooms;
  };
  State state() const;
  void set_readable(bool readable);
  void set_scale(double scale);
  // A resize by the user, in physical pixels; runs the resize handler (main thread).
  void resize(std::uint32_t width, std::uint32_t height);
  const WindowSpec& spec() const { return spec_; }

  std::vector<double> zooms() const { return state().zooms; }
  int focus_count() const { return state().focus_count; }
  // Set by the app: called when the window closes.
  std::function<void()> on_closed;

 private:
  const App& app_;
  std::string label_;
  WindowSpec spec_;
  mutable std::mutex mutex_;
  State state_;
};

class HeadlessApp : public App {
 public:
  using InvokeHandler = std::function<bool(const Invocation&)>;
  struct Event {
    std::string name;
    json payload;
  };
  struct Outcome {
    std::vector<Event> events;  // delivered while the call was open, in order
    std::optional<json> result;
    std::optional<std::string> error;
  };

  HeadlessApp();
  ~HeadlessApp() override;

  void set_invoke_handler(InvokeHandler handler) { handler_ = std::move(handler); }
  // Called on the main thread for every event delivered.
  void set_event_observer(std::function<void(const Event&)> observer) { observer_ = std::move(observer); }

  // Runs the main loop on the calling thread until quit().
  void run();
  void quit();
  // Runs the main loop on a thread of its own until destruction.
  void start();

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void spawn(std::function<void()> task) override;
  void emit(const std::string& event, const json& payload) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::shared_ptr<Window> window(std::string_view label) override;

  std::shared_ptr<Window> create_window(const WindowSpec& spec, std::string& error) override;
  std::shared_ptr<HeadlessWindow> add_window(const std::string& label);
  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label);
  // When set, create_window fails with this text.
  void fail_window_creation(std::optional<std::string> error);

  // The message dialogs shown; dismiss_message() dismisses the oldest open
  // one, its callback running on the main thread. A message is shown on the
  // main thread, as the real shell does: messages() sees those posted before
  // it was called.
  struct Message {
    std::string title, text;
  };
  void show_error_message(const std::string& title, const std::string& text,
                          std::function<void()> on_dismissed) override;
  std::vector<Message> messages() const;
  bool dismiss_message();
  void exit(int code) override;
  void set_menu_event_handler(std::function<void(const std::string& id)> handler) override;
  std::optional<std::string> set_app_menu(const MenuBar& menu) override;
  bool has_tray(const std::string& id) override;
  std::optional<std::string> create_tray_icon(const TraySpec& spec) override;
  std::optional<std::string> set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) override;
  void popup_tray_menu(const std::string& id) override;
  std::optional<std::string> register_disk_menu_shortcut(std::function<void(bool pressed)> handler) override;
  std::optional<int> exit_code() const;

  // Dialogs are answered from a queue, first in first out; an empty queue
  // answers as if the user cancelled. Every request is recorded. An answer
  // without a name stands, for an application dialog, for a file browsed for.
  std::optional<DialogAnswer> ask(const DialogRequest& request) override;
  void queue_dialog_answer(std::optional<std::string> path);
  void queue_dialog_answer(DialogAnswer answer);
  // Answers the next dialog with the application it offers under `name`, as
  // a user choosing it would; as cancelled when it offers none by that name.
  void queue_dialog_choice(std::string name);
  std::vector<DialogRequest> dialog_requests() const;

  // Hands a call to the program as a page would; `done` runs on the main
  // thread once the call is settled.
  void begin_invoke(std::string command, json args, std::optional<std::string> window_label,
                    std::function<void(Outcome)> done);
  // The same, waiting for the answer; never from the main thread.
  Outcome invoke(std::string command, json args = json::object(),
                 std::optional<std::string> window_label = std::string("disk-window"));

  std::vector<std::string> hook_calls() const;
  std::vector<Event> events() const;

  // The application menu: how many times one was installed, and the last.
  int app_menu_installs() const;
  std::optional<MenuBar> app_menu() const;
  // When set, installing an application menu fails with this text.
  void fail_app_menu(std::optional<std::string> error);

  // Tray icons by id: what each was built from and the menu it shows now.
  struct Tray {
    TraySpec spec;
    std::vector<MenuItem> menu;
  };
  std::optional<Tray> tray(const std::string& id) const;
  // The user's desktop takes the icon away.
  void remove_tray(const std::string& id);
  // When set, building a tray icon fails with this text.
  void fail_tray_creation(std::optional<std::string> error);
  int popup_count() const;
  // The item the user picks during the next pop-up; it reaches the menu
  // handler before the pop-up returns. Without one the menu is dismissed.
  void queue_menu_choice(std::string id);

  // A user choosing an own item of the application or tray menu.
  void choose_menu_item(const std::string& id);
  bool has_menu_event_handler() const;

  // The global shortcut. When a failure is set, registering fails with it.
  void fail_shortcut(std::optional<std::string> error);
  int shortcut_registrations() const;
  // Presses or releases the combination: runs the handler on the main thread
  // and waits for it; nothing when none is registered.
  void press_shortcut(bool pressed);

 protected:
  void on_hook(std::string_view name) override;

 private:
  struct OpenCall;
  class CallResponder;

  InvokeHandler handler_;
  std::function<void(const Event&)> observer_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::atomic<std::thread::id> main_id_{};
  std::thread loop_thread_;

  std::list<std::shared_ptr<OpenCall>> open_calls_;  // main thread only
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;  // main thread only

  mutable std::mutex record_mutex_;
  std::vector<std::string> hook_calls_;
  std::vector<Event> events_;
  struct QueuedAnswer {
    std::optional<DialogAnswer> answer;
    std::optional<std::string> choice;  // the name of an offered application
  };
  std::deque<QueuedAnswer> dialog_answers_;
  std::vector<Message> messages_;
  std::deque<std::function<void()>> message_callbacks_;
  std::optional<int> exit_code_;
  std::optional<std::string> window_failure_;
  std::vector<DialogRequest> dialog_requests_;

  std::function<void(const std::string&)> menu_handler_;
  std::function<void(bool)> shortcut_handler_;
  int app_menu_installs_ = 0;
  std::optional<MenuBar> app_menu_;
  std::optional<std::string> app_menu_failure_;
  std::map<std::string, Tray> trays_;
  std::optional<std::string> tray_failure_;
  int popups_ = 0;
  std::deque<std::string> menu_choices_;
  std::optional<std::string> shortcut_failure_;
  int shortcut_registrations_ = 0;
};

}  // namespace shell
