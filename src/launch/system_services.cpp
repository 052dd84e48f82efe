/*
 * Adapts the launch Services interface to the real system: the process, opening and start calls
 * forward to launch's helpers, pause sleeps the calling thread, and window owners become OpenApp
 * entries. system_services hands out one function-local static instance, built on first use and
 * shared by every caller.
 */
#include <thread>

#include "launch/launch.hpp"
#include "platform/window_owners.hpp"

namespace launch {
namespace {

class SystemServices : public Services {
 public:
  ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::seconds limit) override {
    return launch::run_process(program, args, limit);
  }
  std::optional<std::string> shell_open(const std::string& target) override { return launch::shell_open(target); }
  std::optional<std::string> start_application(const std::string& path) override {
    return launch::start_application(path);
  }
  std::optional<std::string> open_with_entry(const std::string& entry, const std::string& document) override {
    return launch::open_with_entry(entry, document);
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  std::optional<std::vector<OpenApp>> list_open_apps() override {
    auto owners = platform::list_window_owners();
    // A failed listing stays none, so callers can tell it apart from an empty one.
    if (!owners) return std::nullopt;
    std::vector<OpenApp> apps;
    // The strings are moved out of each owner, which is fine because the owners list is local and
    // ends at return.
    for (auto& o : *owners)
      apps.push_back(OpenApp{std::move(o.executable), o.pid, o.start_time, std::move(o.exe_path),
                             std::move(o.window_classes), std::move(o.launched_from),
                             std::move(o.program_files)});
    return apps;
  }
  void end_processes(const std::vector<OpenApp>& apps) override {
    std::vector<platform::ProcessToEnd> processes;
    processes.reserve(apps.size());
    // The start time goes with the pid so a reused pid is not mistaken for the listed process.
    for (const OpenApp& a : apps) processes.push_back(platform::ProcessToEnd{a.pid, a.start_time});
    platform::end_processes(processes);
  }
  std::optional<std::string> own_executable_name() override { return platform::own_executable_name(); }
};

}  // namespace

Services& system_services() {
  static SystemServices services;
  return services;
}

}  // namespace launch
