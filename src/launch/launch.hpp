#pragma once
// Loading disks and the processes of other applications.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fifo_lock.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"

namespace launch {

using json = nlohmann::json;
using platform::ProcessOutcome;

// One process that owns a window.
struct OpenApp {
  std::string executable;  // file name as listed
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;  // identifies the process behind the pid
  // How the desktop ties the process to an application (see
  // platform::WindowOwner); empty where unknown.
  std::string exe_path;
  std::vector<std::string> window_classes;
  std::vector<std::string> launched_from;
  std::vector<std::string> program_files;
};

// What a launch or an eject needs of the outside world; tests give fakes.
class Services {
 public:
  virtual ~Services() = default;
  virtual ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::seconds limit) = 0;
  // Opens a file, folder or address with its handler; never runs a file.
  virtual std::optional<std::string> shell_open(const std::string& target) = 0;
  // Starts an application: only a disk's apps are started this way.
  virtual std::optional<std::string> start_application(const std::string& path) = 0;
  // Opens `document` with the application of a desktop entry, as the desktop
  // hands it a file or an address.
  virtual std::optional<std::string> open_with_entry(const std::string& entry, const std::string& document) = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // The processes owning visible, unowned, titled top-level windows, in
  // ascending pid order; none when they cannot be had.
  virtual std::optional<std::vector<OpenApp>> list_open_apps() = 0;
  // Closes the processes that are still the ones listed, all together: each
  // is asked to close and, when still running after a shared grace, forced.
  // One that cannot be ended is left alone. Returns once all are handled.
  virtual void end_processes(const std::vector<OpenApp>& apps) = 0;
  // The file name of this program's executable, when known.
  virtual std::optional<std::string> own_executable_name() = 0;
};

Services& system_services();

// The real child-process helpers.
ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::seconds limit);
std::optional<std::string> shell_open(const std::string& target);
std::optional<std::string> start_application(const std::string& path);
std::optional<std::string> open_with_entry(const std::string& entry, const std::string& document);

// Launches one at a time, in the order they began to wait.
using FifoLock = locks::FifoLock;
FifoLock& launch_lock();

json launch_cancelled();
json launch_disk(shell::App& app, const std::string& disk_id, Services& services);
// An item of a disk's apps is started; an item of its files is opened.
enum class ItemKind { application, document };
void open_launch_item(const json& item, ItemKind kind, std::vector<std::string>& errors, Services& services);
void open_browser_windows(const json& browser_windows, const json* browser, std::vector<std::string>& errors,
                          Services& services);

// Ejecting.
extern const std::vector<std::string> SYSTEM_PROCESS_NAMES;
std::vector<OpenApp> parse_window_owner_lines(std::string_view text);
std::set<std::string> protected_process_names(Services& services);
void add_protected_name(std::set<std::string>& names, std::string_view name);
// Which listed processes an eject spares: the protected names, and the
// keep-open applications as the desktop ties a window or a process to an
// application. The preview and the closing decide through the same one.
struct Spared {
  std::set<std::string> names;           // lower-cased executable file names
  std::set<std::string> window_classes;  // lower-cased
  std::set<std::string> entry_files;     // desktop entries a process may be started from
  std::set<std::string> programs;        // full paths, links resolved
  std::set<std::string> program_files;   // kept program files, as given and links resolved
  bool spares(const OpenApp& app) const;
};
Spared spared_processes(Services& services);
json get_apps_that_would_close(Services& services);
// With `confirmed`, the names the user was shown and agreed to close (as
// the preview lists them), ends only processes listed under one of them:
// what opened after the list was shown stays open.
json close_all_apps(shell::App& app, Services& services,
                    const std::optional<std::vector<std::string>>& confirmed = std::nullopt);

}  // namespace launch
