#pragma once
// Bringing the running application up: the set-up step run once at the event
// loop's first event, its failure dialog, and the big-stack thread that the
// application context is made on.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/single_instance.hpp"
#include "shell/app.hpp"
#include "storage/storage.hpp"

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

// The name of the one running copy for the data folder `env` leads to:
// sixteen hexadecimal digits, the same for every spelling of one folder
// (relative, with "." or "..", through a link) and different for another.
// None when no data folder can be chosen. Reads the file system, writes
// nothing.
std::optional<std::string> instance_key(const storage::Environment& env);

// Makes this process the one running copy for its data folder, before
// anything touches the store. A later start asks the running copy to show its
// disk window and ends here with code 0; when the running copy does not
// answer, it ends with code 1. Returns the lock to keep for the life of the
// process, or none when no lock could be had (the program then runs anyway).
std::unique_ptr<platform::InstanceLock> claim_single_instance();

// Answers later starts from now on: each shows and focuses the disk window.
void answer_later_starts(shell::App& app, platform::InstanceLock& lock,
                         std::function<void(const std::string& startup_id)> after_show);

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. Stops the
// program when the thread cannot be created, and exits with code 101 when
// `fn` throws.
void make_context_on_big_stack(const std::function<void()>& fn);

}  // namespace startup
