#pragma once
// A command test with the program's hooks and the menu handler installed, the
// starting point of the menu and tray tests.
#include "command_fixture.hpp"
#include "hooks.hpp"

namespace menu_fixture {

class HookedCommandTest : public command_fixture::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    hooks::install_program_hooks(*app);
    app->call([&] { app->install_menu_handler(); });
  }
  // Runs everything already posted (events included).
  void flush() {
    app->call([] {});
  }
};

}  // namespace menu_fixture
