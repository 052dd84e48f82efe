#pragma once
// Keeping the program current: versions, the update manifest, minisign
// signatures, the automatic checker, the update routine and installation.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fifo_lock.hpp"
#include "shell/app.hpp"

namespace updates {

using json = nlohmann::json;
namespace fs = std::filesystem;

// A failure and its display text.
struct Failure {
  std::string text;
};
template <class T>
using Result = std::variant<T, Failure>;

template <class T>
bool failed(const Result<T>& r) {
  return std::holds_alternative<Failure>(r);
}

// ---- Versions -------------------------------------------------------------

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata; ignored by comparison
};
// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; a leading "v" is allowed.
std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive.
int compare_versions(const Version& a, const Version& b);

// ---- The manifest ---------------------------------------------------------

inline constexpr const char* kPlatform = "linux-x86_64";

struct Update {
  std::string version;  // as the manifest writes it
  std::string notes;
  std::string pub_date;
  std::string url;        // of the package
  std::string signature;  // minisign signature text of the package
};
// The update the manifest offers over `current`, or none when it offers no
// newer version.
Result<std::optional<Update>> read_manifest(std::string_view body, const Version& current);

// ---- minisign ---------------------------------------------------------------

struct PublicKey {
  std::uint8_t key_id[8];
  std::uint8_t key[32];
};
// The key file ("untrusted comment: ..." line, key line), the key line alone,
// or either base64-encoded whole.
Result<PublicKey> parse_public_key(std::string_view text);
// Verifies `message` against a signature file's text (raw, or base64-encoded
// whole); the failure's text says why it does not verify.
std::optional<Failure> verify_signature(const PublicKey& key, std::string_view message, std::string_view signature);

// ---- Addresses ---------------------------------------------------------------

// Parses an absolute URL; the failure text is the parser's.
std::optional<Failure> check_absolute_url(std::string_view text);
// The text of a download answered outside 200..299, with the code's standard
// reason phrase.
std::string download_status_text(int status);
// A Content-Length value, when it is a plain decimal number.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// ---- Seams ------------------------------------------------------------------

// The network as this module needs it.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The body of a GET answered 200..299; otherwise the failure's text.
  virtual Result<std::string> get(const std::string& url) = 0;
  // Called after each received piece with its length and the stated total
  // length (none when the server states none, or not a plain decimal).
  using Progress = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;
  // The whole body of a GET; an answer outside 200..299 fails with
  // download_status_text(status).
  virtual Result<std::string> download(const std::string& url, const Progress& progress) = 0;
};

struct Environment {
  std::shared_ptr<Fetcher> fetcher;  // none: every check fails
  std::string endpoint;              // the configured manifest address
  std::string pubkey;                // the configured public key (base64 of the key file)
  std::string current_version;
  // Sleeps the calling task.
  std::function<void(std::chrono::seconds)> sleep;
  // The running program's executable; its folder is the installed program
  // folder. None when it cannot be found.
  std::function<std::optional<fs::path>()> program_exe;
  // Starts the program at `exe` in place of this process; returns only on
  // failure, with its text.
  std::function<std::string(const fs::path& exe)> reexec;
};
// The build's values, the real clock, /proc/self/exe and execv; no fetcher.
Environment default_environment();
void set_environment(Environment env);
// The real feed: HTTPS through the program's client, addresses and key from
// the network configuration record.
void use_network();
std::shared_ptr<const Environment> environment();

// ---- The routine ------------------------------------------------------------

inline constexpr const char* kStatusEvent = "update-status";
inline constexpr std::chrono::seconds kFirstCheckDelay{8};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr const char* kNothingReady = "No update is ready to install.";

// Update checks one at a time, in the order they asked.
using FifoLock = locks::FifoLock;

struct ReadyUpdate {
  Update update;
  std::string bytes;
};

extern std::atomic<bool> UPDATE_CHECKER_STARTED;
FifoLock& UPDATE_CHECK_LOCK();
// The slot under READY_UPDATE's lock.
void store_ready_update(ReadyUpdate ready);
std::optional<ReadyUpdate> take_ready_update();
bool has_ready_update();

void start_update_checker(shell::App& app);
// Never returns (unless the sleep seam throws).
void auto_update_loop(shell::App& app);
// One pass of the loop after its sleep.
void auto_update_pass(shell::App& app);
std::optional<Failure> run_update_check(shell::App& app, bool announce);

// Page commands; each returns the object it resolves.
json check_for_updates(shell::App& app);
json restart_app(shell::App& app);

// ---- Installation -----------------------------------------------------------

// Unpacks the verified package beside `program_dir` and swaps the folders;
// the new program is then `program_dir / exe_name`. Before the swap any
// failure leaves `program_dir` as it was.
std::optional<Failure> install_package(const fs::path& program_dir, const std::string& exe_name,
                                       std::string_view bytes);
// Removes the folder a previous installation left ("<folder>.old").
void remove_previous_install(const fs::path& program_dir);

}  // namespace updates
