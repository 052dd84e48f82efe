// The headless shell keeps the same thread contract as the real one: window,
// menu, tray and shortcut operations on the main thread only, dialogs never
// asked from it, message dialogs shown through the main-thread queue.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "shell/headless/headless_app.hpp"

namespace {

using shell::HeadlessApp;

// Runs `op` on a thread that is not the shell's main thread.
void elsewhere(const std::function<void()>& op) { std::thread(op).join(); }

struct Breach {
  const char* operation;
  bool needs_main_thread;
  std::function<void(HeadlessApp&, shell::Window&)> run;  // breaks the contract
};

TEST(HeadlessShellThreads, EachBreachOfTheContractAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Breach breaches[] = {
      {"Window::focus", true, [](HeadlessApp&, shell::Window& w) { elsewhere([&] { w.focus(); }); }},
      {"Window::close", true, [](HeadlessApp&, shell::Window& w) { elsewhere([&] { w.close(); }); }},
      {"Window::inner_size", true, [](HeadlessApp&, shell::Window& w) { elsewhere([&] { (void)w.inner_size(); }); }},
      {"App::windows", true, [](HeadlessApp& a, shell::Window&) { elsewhere([&] { (void)a.windows(); }); }},
      {"App::window", true, [](HeadlessApp& a, shell::Window&) { elsewhere([&] { (void)a.window("w"); }); }},
      {"App::create_window", true,
       [](HeadlessApp& a, shell::Window&) {
         elsewhere([&] {
           std::string error;
           (void)a.create_window(shell::WindowSpec{}, error);
         });
       }},
      {"App::set_app_menu", true, [](HeadlessApp& a, shell::Window&) { elsewhere([&] { (void)a.set_app_menu({}); }); }},
      {"App::create_tray_icon", true,
       [](HeadlessApp& a, shell::Window&) { elsewhere([&] { (void)a.create_tray_icon({}); }); }},
      {"App::popup_tray_menu", true, [](HeadlessApp& a, shell::Window&) { elsewhere([&] { a.popup_tray_menu("t"); }); }},
      {"App::register_disk_menu_shortcut", true,
       [](HeadlessApp& a, shell::Window&) { elsewhere([&] { (void)a.register_disk_menu_shortcut({}); }); }},
      {"App::ask", false, [](HeadlessApp& a, shell::Window&) { a.call([&] { (void)a.ask({}); }); }},
  };
  for (const auto& b : breaches) {
    std::string expected = std::string("thread contract broken: ") + b.operation + " called " +
                           (b.needs_main_thread ? "off" : "on") + " the main thread";
    EXPECT_DEATH(
        {
          HeadlessApp app;
          app.start();
          auto window = app.add_window("w");
          b.run(app, *window);
        },
        expected);
  }
}

TEST(HeadlessShellThreads, OperationsOnTheMainThreadWork) {
  HeadlessApp app;
  app.start();
  auto window = app.add_window("w");
  ASSERT_TRUE(window);
  EXPECT_TRUE(app.call([&] { return window->focus(); }));
  EXPECT_EQ(app.call([&] { return app.windows().size(); }), 1u);
  EXPECT_EQ(app.call([&] { return app.set_app_menu({}); }), std::nullopt);
  // Asked from a task, a dialog answers as cancelled when nothing is queued.
  std::optional<shell::DialogAnswer> answer{shell::DialogAnswer{"x", std::nullopt}};
  std::thread([&] { answer = app.ask({}); }).join();
  EXPECT_EQ(answer.has_value(), false);
}

TEST(HeadlessShellThreads, AnErrorMessageIsShownThroughTheQueue) {
  HeadlessApp app;
  app.start();
  bool dismissed_on_main = false;
  // Even from the main thread it is not shown inline, as in the real shell.
  auto shown_inline = app.call([&] {
    app.show_error_message("Title", "Text", [&] { dismissed_on_main = app.on_main_thread(); });
    return app.messages().size();
  });
  EXPECT_EQ(shown_inline, 0u);
  auto messages = app.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Title");
  EXPECT_EQ(messages[0].text, "Text");
  EXPECT_TRUE(app.dismiss_message());
  EXPECT_TRUE(dismissed_on_main);
  EXPECT_FALSE(app.dismiss_message());
}

}  // namespace
