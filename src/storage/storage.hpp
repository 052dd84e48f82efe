#pragma once
// The data folder: chosen once per process, before anything touches the store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>
#include <atomic>

#include "platform/fs.hpp"

namespace storage {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppIdentifier = "com.mavro.tobbin";

// One failure: the operating system's error category and the text shown.
struct Error {
  std::error_code kind;
  std::string text;
};

template <class T>
using Result = std::variant<T, Error>;

// Where the data folder is looked for; the real one reads the process
// environment, tests give their own.
struct Environment {
  std::optional<std::string> tobbin_dir;        // TOBBIN_DIR
  std::optional<fs::path> local_app_data;       // the local application-data folder
  std::string local_app_data_error;             // why it could not be had
  std::optional<fs::path> profile;              // the user's profile (home) folder
  static Environment from_process();
};

// A write-once cell for the data folder.
class DataDirCell {
 public:
  DataDirCell() = default;
  ~DataDirCell() { delete value_.load(); }
  DataDirCell(const DataDirCell&) = delete;
  DataDirCell& operator=(const DataDirCell&) = delete;
  // Fixes the folder, or tells why another one is already fixed.
  std::optional<Error> fix(const fs::path& folder);
  const fs::path* get() const;

 private:
  std::atomic<const fs::path*> value_{nullptr};
};

std::optional<Error> initialize();
// The same, against a given environment and cell.
std::optional<Error> initialize(const Environment& env, DataDirCell& cell);

// The data folder; stops the program when it is not fixed yet.
fs::path data_dir();
// Whether the data folder is fixed (initialize succeeded).
bool initialized();

// The data folder `initialize` would use in `env`, found without touching
// anything; none when no folder can be had.
std::optional<fs::path> chosen_data_dir(const Environment& env);

// A path's components as paths are compared: empty names (from repeated or
// trailing separators) and inner "." left out.
std::vector<fs::path> path_components(const fs::path& p);
// Path equality by components: "a//b/" and "a/b" are one path.
bool same_path(const fs::path& a, const fs::path& b);

// Helpers shared with the migration of older data.
Error io_error_at(const std::error_code& ec, std::string_view action, const fs::path& path);
Result<std::optional<platform::Metadata>> inspect_path(const fs::path& path);
std::optional<Error> reject_reparse_point(const fs::path& path, const platform::Metadata& md);
std::optional<Error> require_directory(const fs::path& path, const platform::Metadata& md,
                                       std::string_view label);
Result<bool> ensure_directory(const fs::path& path);
std::optional<Error> create_data_dir_all(const fs::path& path);

// Moves older data into the data folder; leaves the data folder in place.
std::optional<Error> migrate_legacy_data(const fs::path& legacy, const fs::path& data);

}  // namespace storage
