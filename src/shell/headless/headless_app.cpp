/*
 * An App that opens no display: posted functions run one at a time, in order, on a single loop
 * thread, and windows, menus, the tray, dialogs and the shortcut only record what they are asked.
 * Test-side methods queue dialog answers and menu choices, inject failures and read the records
 * back. Two locks split the shared state: queue_mutex_ guards the queue and quit_, and
 * record_mutex_ guards the records. windows_ and open_calls_ are touched only on the loop thread.
 * start() must run the loop on its own thread, or run() must be called, before anything posted can
 * happen.
 */
#include "shell/headless/headless_app.hpp"

#include <algorithm>

namespace shell {

// The window starts at the spec's size; every other field keeps State's defaults until a method
// changes it.
HeadlessWindow::HeadlessWindow(const App& app, const WindowSpec& spec) : app_(app), label_(spec.label), spec_(spec) {
  state_.width = static_cast<std::uint32_t>(spec.width);
  state_.height = static_cast<std::uint32_t>(spec.height);
}

// Each generated method checks the thread and takes mutex_. On a closed window it records nothing
// and returns false; otherwise it applies `body` and returns true.
#define WINDOW_OP(name, signature, body)        \
  bool HeadlessWindow::signature {              \
    require_main_thread(app_, "Window::" name); \
    std::lock_guard lock(mutex_);               \
    if (state_.closed) return false;            \
    body;                                       \
    return true;                                \
  }

// zooms keeps every factor in call order, so set_zoom(1.5) then set_zoom(2) leaves {1.5, 2}. focus
// counts calls instead of holding a flag.
WINDOW_OP("set_zoom", set_zoom(double factor), state_.zooms.push_back(factor))
WINDOW_OP("focus", focus(), ++state_.focus_count)
WINDOW_OP("show", show(), state_.visible = true)
WINDOW_OP("unminimize", unminimize(), state_.minimized = false)
WINDOW_OP("minimize", minimize(), state_.minimized = true)
WINDOW_OP("maximize", maximize(), state_.maximized = true)
WINDOW_OP("unmaximize", unmaximize(), state_.maximized = false)
WINDOW_OP("set_fullscreen", set_fullscreen(bool on), state_.fullscreen = on)
#undef WINDOW_OP

bool HeadlessWindow::close() {
  require_main_thread(app_, "Window::close");
  // on_closed is copied under the lock but called after it is released, so the callback never runs
  // with mutex_ held. A second close returns false and does not call it again.
  std::function<void()> closed;
  {
    std::lock_guard lock(mutex_);
    if (state_.closed) return false;
    state_.closed = true;
    closed = on_closed;
  }
  if (closed) closed();
  return true;
}

std::optional<bool> HeadlessWindow::is_maximized() {
  require_main_thread(app_, "Window::is_maximized");
  std::lock_guard lock(mutex_);
  // A window made unreadable by set_readable(false), or one that is closed, answers none, like a
  // platform that cannot report its state; the same holds for the three getters below.
  if (!state_.readable || state_.closed) return std::nullopt;
  return state_.maximized;
}

std::optional<bool> HeadlessWindow::is_fullscreen() {
  require_main_thread(app_, "Window::is_fullscreen");
  std::lock_guard lock(mutex_);
  if (!state_.readable || state_.closed) return std::nullopt;
  return state_.fullscreen;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> HeadlessWindow::inner_size() {
  require_main_thread(app_, "Window::inner_size");
  std::lock_guard lock(mutex_);
  if (!state_.readable || state_.closed) return std::nullopt;
  return std::make_pair(state_.width, state_.height);
}

std::optional<double> HeadlessWindow::scale_factor() {
  require_main_thread(app_, "Window::scale_factor");
  std::lock_guard lock(mutex_);
  if (!state_.readable || state_.closed) return std::nullopt;
  return state_.scale;
}

// Returns a copy taken under the lock. There is no thread check, so a test thread can read it
// while the loop runs.
HeadlessWindow::State HeadlessWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void HeadlessWindow::set_readable(bool readable) {
  std::lock_guard lock(mutex_);
  state_.readable = readable;
}

void HeadlessWindow::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  state_.scale = scale;
}

// The size is stored under the lock, and on_resized runs only after the lock is released.
void HeadlessWindow::resize(std::uint32_t width, std::uint32_t height) {
  require_main_thread(app_, "HeadlessWindow::resize");
  {
    std::lock_guard lock(mutex_);
    state_.width = width;
    state_.height = height;
  }
  if (spec_.on_resized) spec_.on_resized();
}

// One invocation still waiting for its answer. emit appends to `outcome.events` while the call is
// open, the responder fills in the result or the error, and `done` receives the whole outcome
// once.
struct HeadlessApp::OpenCall {
  Outcome outcome;
  std::function<void(Outcome)> done;
};

class HeadlessApp::CallResponder : public Responder {
 public:
  CallResponder(HeadlessApp& app, std::shared_ptr<OpenCall> call) : app_(app), call_(std::move(call)) {}

 protected:
  // Settling is posted rather than done here, so it comes after any event posted earlier. The
  // lambda holds its own share of the call and a plain app pointer, so it does not depend on this
  // responder still existing when it runs.
  void deliver_resolve(json value) override {
    app_.post([this_app = &app_, call = call_, v = std::move(value)]() mutable {
      call->outcome.result = std::move(v);
      this_app->open_calls_.remove(call);
      call->done(std::move(call->outcome));
    });
  }
  void deliver_reject(std::string text) override {
    app_.post([this_app = &app_, call = call_, t = std::move(text)]() mutable {
      call->outcome.error = std::move(t);
      this_app->open_calls_.remove(call);
      call->done(std::move(call->outcome));
    });
  }

 private:
  HeadlessApp& app_;
  std::shared_ptr<OpenCall> call_;
};

HeadlessApp::HeadlessApp() = default;

// Only an app started with start() has a thread to join. quit() lets the functions already queued
// run before run() returns.
HeadlessApp::~HeadlessApp() {
  if (loop_thread_.joinable()) {
    quit();
    loop_thread_.join();
  }
}

// The thread that calls run() becomes the main thread. The loop ends only when quit_ is set and
// the queue is empty, so work posted while draining still runs.
void HeadlessApp::run() {
  main_id_ = std::this_thread::get_id();
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;  // quit, and everything posted before it ran
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void HeadlessApp::quit() {
  std::lock_guard lock(queue_mutex_);
  quit_ = true;
  queue_cv_.notify_all();
}

// `started` lives on this stack until ready.wait() returns, which happens only after set_value. By
// the time start() returns, main_id_ names the loop thread, so on_main_thread() already answers
// correctly.
void HeadlessApp::start() {
  std::promise<void> started;
  auto ready = started.get_future();
  loop_thread_ = std::thread([this, &started] {
    main_id_ = std::this_thread::get_id();
    started.set_value();
    run();
  });
  ready.wait();
}

// Callable from any thread; notify_one is enough because run() is the only consumer.
void HeadlessApp::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  queue_cv_.notify_one();
}

bool HeadlessApp::on_main_thread() const { return main_id_.load() == std::this_thread::get_id(); }

void HeadlessApp::spawn(std::function<void()> task) { spawn_detached(std::move(task)); }

// The event is recorded on the loop, so events_ follows the order of the emits, and open_calls_ is
// read only on the thread that changes it.
void HeadlessApp::emit(const std::string& event, const json& payload) {
  post([this, e = Event{event, payload}] {
    {
      std::lock_guard lock(record_mutex_);
      events_.push_back(e);
    }
    for (auto& call : open_calls_) call->outcome.events.push_back(e);
    if (observer_) observer_(e);
  });
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() {
  require_main_thread(*this, "App::windows");
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) {
  require_main_thread(*this, "App::window");
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

// After fail_window_creation(text), every creation fails with that text until it is called with
// none.
std::shared_ptr<Window> HeadlessApp::create_window(const WindowSpec& spec, std::string& error) {
  require_main_thread(*this, "App::create_window");
  {
    std::lock_guard lock(record_mutex_);
    if (window_failure_) {
      error = *window_failure_;
      return nullptr;
    }
  }
  auto w = std::make_shared<HeadlessWindow>(*this, spec);
  // A raw pointer avoids a cycle in which the window holds a function that holds the window.
  // Removal is posted, so closing does not change windows_ during whatever is running now.
  w->on_closed = [this, raw = w.get()] {
    post([this, raw] {
      windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [&](auto& x) { return x.get() == raw; }),
                     windows_.end());
    });
  };
  windows_.push_back(w);
  return w;
}

// The error text is dropped; a failed creation gives a null pointer.
std::shared_ptr<HeadlessWindow> HeadlessApp::add_window(const std::string& label) {
  return call([&] {
    WindowSpec spec;
    spec.label = label;
    std::string error;
    return std::static_pointer_cast<HeadlessWindow>(create_window(spec, error));
  });
}

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(std::string_view label) {
  return call([&] { return std::static_pointer_cast<HeadlessWindow>(window(label)); });
}

void HeadlessApp::fail_window_creation(std::optional<std::string> error) {
  std::lock_guard lock(record_mutex_);
  window_failure_ = std::move(error);
}

void HeadlessApp::show_error_message(const std::string& title, const std::string& text,
                                     std::function<void()> on_dismissed) {
  post([this, message = Message{title, text}, on_dismissed = std::move(on_dismissed)]() mutable {
    std::lock_guard lock(record_mutex_);
    messages_.push_back(std::move(message));
    message_callbacks_.push_back(std::move(on_dismissed));
  });
}

std::vector<HeadlessApp::Message> HeadlessApp::messages() const {
  auto read = [this] {
    std::lock_guard lock(record_mutex_);
    return messages_;
  };
  if (on_main_thread()) return read();
  // Through the queue, behind every message posted before this call.
  return const_cast<HeadlessApp*>(this)->call(read);
}

// Callbacks are taken oldest first. messages_ is left as it is, so messages() keeps the full
// history. Returns false when no message is waiting.
bool HeadlessApp::dismiss_message() {
  return call([this] {
    std::function<void()> cb;
    {
      std::lock_guard lock(record_mutex_);
      if (message_callbacks_.empty()) return false;
      cb = std::move(message_callbacks_.front());
      message_callbacks_.pop_front();
    }
    if (cb) cb();
    return true;
  });
}

// The first code wins: exit(2) followed by exit(0) leaves 2. Each call still asks the loop to
// stop.
void HeadlessApp::exit(int code) {
  {
    std::lock_guard lock(record_mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  quit();
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(record_mutex_);
  return exit_code_;
}

// The open call is registered before the handler runs, so events the handler emits before
// answering land in its outcome. With no handler, or one that returns false, the command is
// rejected as not found.
void HeadlessApp::begin_invoke(std::string command, json args, std::optional<std::string> window_label,
                               std::function<void(Outcome)> done) {
  post([this, command = std::move(command), args = std::move(args), label = std::move(window_label),
        done = std::move(done)]() mutable {
    auto open = std::make_shared<OpenCall>();
    open->done = std::move(done);
    open_calls_.push_back(open);
    Invocation inv{command, std::move(args), std::move(label),
                   std::make_shared<CallResponder>(*this, open), this};
    bool handled = handler_ && handler_(inv);
    if (!handled) inv.reject(command_not_found(command));
  });
}

// The promise sits behind a shared_ptr because std::function needs a copyable callable. This
// blocks until `done` runs on the loop thread, so calling it from that thread would wait forever.
HeadlessApp::Outcome HeadlessApp::invoke(std::string command, json args,
                                         std::optional<std::string> window_label) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  begin_invoke(std::move(command), std::move(args), std::move(window_label),
               [promise](Outcome o) { promise->set_value(std::move(o)); });
  return answer.get();
}

// Every request is recorded, answered or not, and queued answers are used first in, first out. A
// queued choice name picks the request's choice with that name and returns its path and name. An
// unknown name, or an empty queue, gives none.
std::optional<DialogAnswer> HeadlessApp::ask(const DialogRequest& request) {
  forbid_main_thread(*this, "App::ask");
  // The request reaches the main thread as with a real dialog.
  return call([&]() -> std::optional<DialogAnswer> {
    std::lock_guard lock(record_mutex_);
    dialog_requests_.push_back(request);
    if (dialog_answers_.empty()) return std::nullopt;
    auto queued = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    if (!queued.choice) return queued.answer;
    for (const auto& c : request.choices)
      if (c.name == *queued.choice) return DialogAnswer{c.path, c.name};
    return std::nullopt;
  });
}

// A null path queues a cancel: an entry with neither answer nor choice, which ask returns as none.
void HeadlessApp::queue_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(record_mutex_);
  if (path) dialog_answers_.push_back({DialogAnswer{std::move(*path), std::nullopt}, std::nullopt});
  else dialog_answers_.push_back({std::nullopt, std::nullopt});
}

void HeadlessApp::queue_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(record_mutex_);
  dialog_answers_.push_back({std::move(answer), std::nullopt});
}

void HeadlessApp::queue_dialog_choice(std::string name) {
  std::lock_guard lock(record_mutex_);
  dialog_answers_.push_back({std::nullopt, std::move(name)});
}

std::vector<DialogRequest> HeadlessApp::dialog_requests() const {
  std::lock_guard lock(record_mutex_);
  return dialog_requests_;
}

void HeadlessApp::on_hook(std::string_view name) {
  std::lock_guard lock(record_mutex_);
  hook_calls_.emplace_back(name);
}

std::vector<std::string> HeadlessApp::hook_calls() const {
  std::lock_guard lock(record_mutex_);
  return hook_calls_;
}

std::vector<HeadlessApp::Event> HeadlessApp::events() const {
  std::lock_guard lock(record_mutex_);
  return events_;
}


// Menus, tray and shortcut. The handlers are called without the record lock
// held, since they call back into the app.
void HeadlessApp::set_menu_event_handler(std::function<void(const std::string&)> handler) {
  require_main_thread(*this, "App::set_menu_event_handler");
  std::lock_guard lock(record_mutex_);
  menu_handler_ = std::move(handler);
}

// An injected failure is returned without being counted or stored.
std::optional<std::string> HeadlessApp::set_app_menu(const MenuBar& menu) {
  require_main_thread(*this, "App::set_app_menu");
  std::lock_guard lock(record_mutex_);
  if (app_menu_failure_) return app_menu_failure_;
  ++app_menu_installs_;
  app_menu_ = menu;
  return std::nullopt;
}

bool HeadlessApp::has_tray(const std::string& id) {
  require_main_thread(*this, "App::has_tray");
  std::lock_guard lock(record_mutex_);
  return trays_.count(id) != 0;
}

std::optional<std::string> HeadlessApp::create_tray_icon(const TraySpec& spec) {
  require_main_thread(*this, "App::create_tray_icon");
  std::lock_guard lock(record_mutex_);
  if (tray_failure_) return tray_failure_;
  // A tray with the same id is replaced. The second field follows set_tray_menu, while the spec
  // keeps the menu the tray was created with.
  trays_[spec.id] = Tray{spec, spec.menu};
  return std::nullopt;
}

std::optional<std::string> HeadlessApp::set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) {
  require_main_thread(*this, "App::set_tray_menu");
  std::lock_guard lock(record_mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return "no tray icon " + id;
  it->second.menu = menu;
  return std::nullopt;
}

// Every pop-up of an existing tray is counted, even when no choice is queued. Each pop-up uses up
// at most one queued choice, and a choice with no handler set is dropped.
void HeadlessApp::popup_tray_menu(const std::string& id) {
  require_main_thread(*this, "App::popup_tray_menu");
  std::optional<std::string> choice;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(record_mutex_);
    if (!trays_.count(id)) return;
    ++popups_;
    if (!menu_choices_.empty()) {
      choice = std::move(menu_choices_.front());
      menu_choices_.pop_front();
    }
    handler = menu_handler_;
  }
  if (choice && handler) handler(*choice);
}

// A later registration replaces the handler, and each successful one adds to the count.
std::optional<std::string> HeadlessApp::register_disk_menu_shortcut(std::function<void(bool)> handler) {
  require_main_thread(*this, "App::register_disk_menu_shortcut");
  std::lock_guard lock(record_mutex_);
  if (shortcut_failure_) return shortcut_failure_;
  ++shortcut_registrations_;
  shortcut_handler_ = std::move(handler);
  return std::nullopt;
}

int HeadlessApp::app_menu_installs() const {
  std::lock_guard lock(record_mutex_);
  return app_menu_installs_;
}

std::optional<MenuBar> HeadlessApp::app_menu() const {
  std::lock_guard lock(record_mutex_);
  return app_menu_;
}

void HeadlessApp::fail_app_menu(std::optional<std::string> error) {
  std::lock_guard lock(record_mutex_);
  app_menu_failure_ = std::move(error);
}

std::optional<HeadlessApp::Tray> HeadlessApp::tray(const std::string& id) const {
  std::lock_guard lock(record_mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

void HeadlessApp::remove_tray(const std::string& id) {
  std::lock_guard lock(record_mutex_);
  trays_.erase(id);
}

void HeadlessApp::fail_tray_creation(std::optional<std::string> error) {
  std::lock_guard lock(record_mutex_);
  tray_failure_ = std::move(error);
}

int HeadlessApp::popup_count() const {
  std::lock_guard lock(record_mutex_);
  return popups_;
}

void HeadlessApp::queue_menu_choice(std::string id) {
  std::lock_guard lock(record_mutex_);
  menu_choices_.push_back(std::move(id));
}

// Runs through call(), like press_shortcut below. The handler is copied under the lock, and
// nothing happens when none is set.
void HeadlessApp::choose_menu_item(const std::string& id) {
  call([&] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(record_mutex_);
      handler = menu_handler_;
    }
    if (handler) handler(id);
  });
}

bool HeadlessApp::has_menu_event_handler() const {
  std::lock_guard lock(record_mutex_);
  return static_cast<bool>(menu_handler_);
}

void HeadlessApp::fail_shortcut(std::optional<std::string> error) {
  std::lock_guard lock(record_mutex_);
  shortcut_failure_ = std::move(error);
}

int HeadlessApp::shortcut_registrations() const {
  std::lock_guard lock(record_mutex_);
  return shortcut_registrations_;
}

void HeadlessApp::press_shortcut(bool pressed) {
  call([&] {
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(record_mutex_);
      handler = shortcut_handler_;
    }
    if (handler) handler(pressed);
  });
}

}  // namespace shell
