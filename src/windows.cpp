/*
 * Opens the program's two frameless windows through the shell app, running each opener inside
 * app.call, and remembers the disk window's size. Every disk-window resize bumps a counter shared
 * with its handler and spawns a task that pauses, then saves only if no later resize has bumped
 * the counter, so a burst of resizes ends in one store write. The task reads the size on the main
 * thread through a weak handle and writes logical pixels under windowSizes. The pause is
 * replaceable under a mutex.
 */
#include "windows.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "settings.hpp"

namespace windows {
namespace {

// Used per dimension when the store has no number for it.
constexpr double kFallbackWidth = 540, kFallbackHeight = 440;

// Shared by both windows: no decorations, an opaque background and a first click that reaches the
// page.
shell::WindowSpec base_spec(const char* label, const char* page, const char* title) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.page = page;
  spec.title = title;
  spec.decorations = false;
  spec.background[0] = 3;
  spec.background[1] = 14;
  spec.background[2] = 24;
  spec.background[3] = 255;
  spec.accept_first_click = true;
  return spec;
}

std::mutex pause_mutex;

Pause& pause_slot() {
  // Function-local static, built on first use; by default it blocks the calling task's thread.
  static Pause pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return pause;
}

// Returns a copy taken under the lock, so set_pause may swap the slot while a save is still
// pausing.
Pause current_pause() {
  std::lock_guard lock(pause_mutex);
  return pause_slot();
}

std::shared_ptr<shell::Window> build_disk_window(shell::App& app, const json* store) {
  // A caller that just read the store passes it to avoid a second load.
  auto [width, height] = stored_disk_size(store ? *store : settings::load_settings());
  shell::WindowSpec spec = base_spec(kDiskWindowLabel, "disk-window/index.html", "Tobbin");
  spec.width = width;
  spec.height = height;
  spec.min_width = 300;
  spec.min_height = 220;

  // Shared by the resize handler and every save task of this one window; it starts at zero.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The window keeps its handler, so the handler holds the window weakly;
  // it is filled in once the window exists (all on the main thread).
  auto handle = std::make_shared<std::weak_ptr<shell::Window>>();
  spec.on_resized = [&app, counter, handle] {
    if (auto window = handle->lock()) on_disk_window_event(app, std::move(window), counter, kDiskSizeKey);
  };

  std::string error;
  auto window = app.create_window(spec, error);
  // On failure the error text is dropped and null is returned, leaving the handle empty.
  if (window) *handle = window;
  return window;
}

}  // namespace

// Example: {"windowSizes":{"disk":{"width":"wide","height":600}}} gives {540, 600}.
std::pair<double, double> stored_disk_size(const json& doc) {
  const json* disk = nullptr;
  if (auto sizes = doc.find("windowSizes"); sizes != doc.end()) {
    if (auto d = sizes->find(kDiskSizeKey); d != sizes->end()) disk = &*d;
  }
  auto number = [&](const char* name, double fallback) {
    if (!disk) return fallback;
    auto v = disk->find(name);
    return v != disk->end() && v->is_number() ? v->get<double>() : fallback;
  };
  return {number("width", kFallbackWidth), number("height", kFallbackHeight)};
}

std::shared_ptr<shell::Window> open_disk_window(shell::App& app, const json* store) {
  return app.call([&]() -> std::shared_ptr<shell::Window> {
    if (auto open = app.window(kDiskWindowLabel)) {
      open->focus();
      return open;
    }
    return build_disk_window(app, store);
  });
}

void show_disk_window(shell::App& app) {
  app.call([&] {
    auto window = open_disk_window(app);
    if (!window) return;
    window->unminimize();
    window->show();
    window->focus();
  });
}

void open_about_window(shell::App& app) {
  app.call([&] {
    if (auto open = app.window(kAboutWindowLabel)) {
      open->focus();
      return;
    }
    shell::WindowSpec spec = base_spec(kAboutWindowLabel, "about-window/index.html", "About Tobbin");
    spec.width = 620;
    spec.height = 520;
    spec.min_width = 400;
    spec.min_height = 300;
    std::string error;
    (void)app.create_window(spec, error);
  });
}

void on_disk_window_event(shell::App& app, std::shared_ptr<shell::Window> window, const ResizeCounter& counter,
                          const std::string& key) {
  // The value after the increment, so the first resize gets generation 1.
  std::uint64_t generation = counter->fetch_add(1) + 1;
  try {
    // The key is copied into the task because the reference may not outlive this call.
    app.spawn([&app, window = std::weak_ptr<shell::Window>(window), counter, generation, key]() mutable {
      try {
        save_window_size(app, std::move(window), std::move(counter), generation, std::move(key));
      } catch (...) {
        // A lost size save costs nothing but the remembered size.
      }
    });
  } catch (...) {
    // No task could be started: this resize is simply not remembered.
  }
}

void save_window_size(shell::App& app, std::weak_ptr<shell::Window> window, ResizeCounter counter,
                      std::uint64_t generation, std::string key) {
  current_pause()(kSizeSaveDelay);
  // Example: three resizes within the delay start tasks 1, 2 and 3; tasks 1 and 2 find 3 and
  // return, and only task 3 saves.
  if (counter->load() != generation) return;  // a later resize will save
  // The window is taken and let go on the main thread only, so this task is
  // never the last holder of a window.
  auto read = [&] {
    std::optional<std::pair<std::pair<std::uint32_t, std::uint32_t>, double>> found;
    auto open = window.lock();
    if (!open) return found;
    auto size = open->inner_size();
    // The scale is asked for only once a size is known.
    auto scale = size ? open->scale_factor() : std::nullopt;
    if (size && scale) found.emplace(*size, *scale);
    return found;
  };
  auto measured = app.call(read);
  if (!measured) return;
  auto& [size, scale] = *measured;
  // Example: 1081 by 880 physical pixels at scale 2 are stored as 541 by 440.
  json entry = {{"width", logical_pixels(size.first, scale)},
                {"height", logical_pixels(size.second, scale)}};
  settings::update([&](json& doc) {
    doc["windowSizes"][key] = entry;
    return true;
  });
}

std::int64_t logical_pixels(double physical, double scale) {
  // Example: 301 / 2 = 150.5 rounds to 151, and -150.5 to -151.
  double value = std::round(physical / scale);  // halves away from zero
  // NaN comes from 0 / 0 or a NaN input; a nonzero value over a zero scale is infinite and
  // saturates below.
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; checking first keeps the cast within the int64 range.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

Pause set_pause(Pause pause) {
  std::lock_guard lock(pause_mutex);
  // After the swap, the argument holds the old pause, which is returned.
  std::swap(pause_slot(), pause);
  return pause;
}

void window_ready(shell::App& app, const std::string& label) {
  auto window = app.window(label);
  if (!window) return;
  json doc = settings::load_settings();
  auto scale = doc.find("textScale");
  // A missing textScale is passed to snap_text_scale as null.
  window->set_zoom(settings::snap_text_scale(scale == doc.end() ? nullptr : &*scale));
}

void window_minimize(shell::App& app, const std::string& label) {
  if (auto window = app.window(label)) window->minimize();
}

void window_maximize(shell::App& app, const std::string& label) {
  auto window = app.window(label);
  if (!window) return;
  // An unknown state counts as not maximized, so the window is maximized.
  if (window->is_maximized().value_or(false))
    window->unmaximize();
  else
    window->maximize();
}

void window_fullscreen(shell::App& app, const std::string& label) {
  auto window = app.window(label);
  if (!window) return;
  // An unknown state counts as not fullscreen, so fullscreen is turned on.
  window->set_fullscreen(!window->is_fullscreen().value_or(false));
}

void window_restore(shell::App& app, const std::string& label) {
  auto window = app.window(label);
  if (window && window->is_maximized().value_or(false)) window->unmaximize();
}

void window_close(shell::App& app, const std::string& label) {
  if (auto window = app.window(label)) window->close();
}

}  // namespace windows
