#pragma once
// Bringing the running application up: the set-up step run once at the event
// loop's first event, its failure dialog, and the big-stack thread that the
// application context is made on.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace startup {

// Brings up the updater, the data folder, the catalogue of installed
// applications, the menu, the tray, the global shortcut, the menu-event
// handler, the disk window and the update checker, in that order. Main
// thread. None on success; an error is fatal to the caller. A data folder
// that cannot be prepared is not an error here: the user is told and
// nothing else starts.
std::optional<std::string> setup_app(shell::App& app);

// Tells the user the data folder could not be prepared; dismissing the
// message ends the program with exit code 1.
void report_startup_failure(shell::App& app, const std::string& error);

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. Stops the
// program when the thread cannot be created, and exits with code 101 when
// `fn` throws.
void make_context_on_big_stack(const std::function<void()>& fn);

}  // namespace startup
