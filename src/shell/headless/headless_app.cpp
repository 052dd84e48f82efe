#include "shell/headless/headless_app.hpp"

#include <algorithm>

namespace shell {

bool HeadlessWindow::set_zoom(double factor) {
  std::lock_guard lock(mutex_);
  zooms_.push_back(factor);
  return true;
}

bool HeadlessWindow::focus() {
  std::lock_guard lock(mutex_);
  ++focus_count_;
  return true;
}

int HeadlessWindow::focus_count() const {
  std::lock_guard lock(mutex_);
  return focus_count_;
}

std::vector<double> HeadlessWindow::zooms() const {
  std::lock_guard lock(mutex_);
  return zooms_;
}

struct HeadlessApp::OpenCall {
  Outcome outcome;
  std::function<void(Outcome)> done;
};

class HeadlessApp::CallResponder : public Responder {
 public:
  CallResponder(HeadlessApp& app, std::shared_ptr<OpenCall> call) : app_(app), call_(std::move(call)) {}

 protected:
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

HeadlessApp::~HeadlessApp() {
  if (loop_thread_.joinable()) {
    quit();
    loop_thread_.join();
  }
}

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

void HeadlessApp::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  queue_cv_.notify_one();
}

bool HeadlessApp::on_main_thread() const { return main_id_.load() == std::this_thread::get_id(); }

void HeadlessApp::spawn(std::function<void()> task) { spawn_detached(std::move(task)); }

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
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<HeadlessWindow> HeadlessApp::add_window(const std::string& label) {
  return call([&] {
    auto w = std::make_shared<HeadlessWindow>(label);
    windows_.push_back(w);
    return w;
  });
}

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

HeadlessApp::Outcome HeadlessApp::invoke(std::string command, json args,
                                         std::optional<std::string> window_label) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  begin_invoke(std::move(command), std::move(args), std::move(window_label),
               [promise](Outcome o) { promise->set_value(std::move(o)); });
  return answer.get();
}

std::optional<std::string> HeadlessApp::ask_path(const DialogRequest& request) {
  // The request reaches the main thread as with a real dialog.
  return call([&]() -> std::optional<std::string> {
    std::lock_guard lock(record_mutex_);
    dialog_requests_.push_back(request);
    if (dialog_answers_.empty()) return std::nullopt;
    auto answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return answer;
  });
}

void HeadlessApp::queue_dialog_answer(std::optional<std::string> answer) {
  std::lock_guard lock(record_mutex_);
  dialog_answers_.push_back(std::move(answer));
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

}  // namespace shell
