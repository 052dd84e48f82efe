// The program's own side of an update: the build's environment and the
// installation, which the platform layer carries out.
#include <thread>

#include "build_config.hpp"
#include "platform/update_install.hpp"
#include "updates/updates.hpp"

namespace updates {

Environment default_environment() {
  Environment env;
  env.endpoint = build_config::kUpdateEndpoint;
  env.pubkey = build_config::kUpdatePubkey;
  env.current_version = build_config::kVersion;
  env.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  env.program_exe = platform::running_executable;
  env.reexec = platform::replace_process;
  return env;
}

std::optional<Failure> install_package(const fs::path& program_dir, const std::string& exe_name,
                                       std::string_view bytes) {
  if (auto why = platform::install_update_package(program_dir, exe_name, bytes)) return Failure{std::move(*why)};
  return std::nullopt;
}

void remove_previous_install(const fs::path& program_dir) { platform::remove_previous_install(program_dir); }

}  // namespace updates
