#pragma once
// What the GTK shell's test suites share: running the main loop until
// something holds, and menu items of the program's own kind.
#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "shell/app.hpp"

namespace gtk_test {

using shell::MenuItem;

// Runs the main loop until `done` or the limit.
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

inline MenuItem own(std::string id, std::string text, std::string accelerator = {}, bool enabled = true) {
  MenuItem m;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  m.enabled = enabled;
  return m;
}

}  // namespace gtk_test
