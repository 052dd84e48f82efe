#pragma once
// The program's two windows: the disk window and the About window. Opening
// (a second request focuses the open one), the disk window's remembered size,
// the text zoom of a page that is ready, and the pages' window commands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace windows {

using json = nlohmann::json;

inline constexpr const char* kDiskWindowLabel = "disk-window";
inline constexpr const char* kAboutWindowLabel = "about-window";
// Where the disk window's size is kept under `windowSizes`.
inline constexpr const char* kDiskSizeKey = "disk";

// Counts the resizes of one disk window; a pending size save acts only while
// it still holds the value the save was started with.
using ResizeCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Each opener runs on the main thread (called from elsewhere it goes there
// and waits).
// The disk window, or none when it could not be built. An open one is
// focused and returned as it is (a minimized one stays minimized). A new one
// takes its size from `store`, a document of the store its caller has just
// read, else from the store.
std::shared_ptr<shell::Window> open_disk_window(shell::App& app, const json* store = nullptr);
// Opens the disk window and brings it to the front; failures are ignored.
void show_disk_window(shell::App& app);
// Focuses the About window, or builds it; failures are ignored.
void open_about_window(shell::App& app);

// The disk window's inner size at creation from a loaded store: each of
// `windowSizes.disk.width` and `.height` that is a JSON number, else 540 x 440.
std::pair<double, double> stored_disk_size(const json& doc);

// A resize of the disk window (main thread): counts it and starts a size save.
void on_disk_window_event(shell::App& app, std::shared_ptr<shell::Window> window, const ResizeCounter& counter,
                          const std::string& key);
// The size save started for one resize (a task): after a pause, unless a later
// resize came in, stores the window's logical inner size under
// `windowSizes[key]`. It holds the window weakly, so a window closed
// meanwhile is released on the main thread and nothing is saved.
void save_window_size(shell::App& app, std::weak_ptr<shell::Window> window, ResizeCounter counter,
                      std::uint64_t generation, std::string key);
// Physical pixels to logical ones: rounded half away from zero, saturated to
// the 64-bit range, 0 for a result that is not a number.
std::int64_t logical_pixels(double physical, double scale);

// How the size save waits; tests put a fake clock here. Returns the one replaced.
using Pause = std::function<void(std::chrono::milliseconds)>;
Pause set_pause(Pause pause);
inline constexpr std::chrono::milliseconds kSizeSaveDelay{500};

// The pages' window commands, on the calling window (main thread). A missing
// window or a failed operation is not an error.
void window_ready(shell::App& app, const std::string& label);
void window_minimize(shell::App& app, const std::string& label);
void window_maximize(shell::App& app, const std::string& label);
void window_fullscreen(shell::App& app, const std::string& label);
void window_restore(shell::App& app, const std::string& label);
void window_close(shell::App& app, const std::string& label);

}  // namespace windows
