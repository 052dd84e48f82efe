/*
 * Chooses, creates and records the process-wide data folder. initialize reads the environment,
 * picks the folder with chosen_data_dir, prepares it (created directly for TOBBIN_DIR, otherwise
 * created or filled by migrating ".tobbin-disks" from the home folder) and only then fixes the
 * path in a DataDirCell. The cell is written once by compare-and-swap and read lock-free; data_dir
 * aborts when read before that. The directory checks here are shared with the migration code.
 */
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "storage/storage.hpp"

namespace storage {
namespace {

// Owner-only read, write and search for folders this code creates itself; parents made on the way
// get 0777 instead.
constexpr std::uint32_t kPrivateDir = 0700;

// Never destroyed: tasks may still ask for the folder while the process ends.
DataDirCell& global_cell() {
  // The first caller constructs it; function-local static initialization is thread-safe, so
  // concurrent first calls share one cell.
  static DataDirCell* cell = new DataDirCell;
  return *cell;
}

std::string display(const fs::path& p) { return p.string(); }

}  // namespace

Environment Environment::from_process() {
  Environment env;
  env.tobbin_dir = platform::get_env("TOBBIN_DIR");
  env.local_app_data = platform::local_data_dir(env.local_app_data_error);
  env.profile = platform::home_dir();
  return env;
}

// Empty components (a trailing separator yields one) and "." after the first are dropped, so
// "a/./b/" and "a/b" give the same list; ".." is kept, so "a/../b" and "b" differ.
std::vector<fs::path> path_components(const fs::path& p) {
  std::vector<fs::path> out;
  bool first = true;
  for (const auto& c : p) {
    // "." only counts at the start.
    if (c.empty() || (c == "." && !first)) continue;
    out.push_back(c);
    first = false;
  }
  return out;
}

// Purely lexical: nothing is read from the file system and links are not resolved.
bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

// Sets the cell at most once. If a path is already held, the same path succeeds and a different
// one is an error. Otherwise a heap copy is published by compare-and-swap from null; a published
// path is never freed, so pointers handed out by get stay valid for the life of the process.
std::optional<Error> DataDirCell::fix(const fs::path& folder) {
  if (const fs::path* held = value_.load(std::memory_order_acquire)) {
    if (same_path(*held, folder)) return std::nullopt;
    return Error{std::make_error_code(std::errc::invalid_argument),
                 "Tobbin data directory was already initialized as " + display(*held) + ", not " +
                     display(folder)};
  }
  auto* fresh = new fs::path(folder);
  const fs::path* expected = nullptr;
  if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return std::nullopt;
  // The swap failed, so this copy was never published; `expected` now holds the winner's path,
  // which is compared instead.
  delete fresh;
  if (same_path(*expected, folder)) return std::nullopt;
  return Error{std::make_error_code(std::errc::invalid_argument),
               "Tobbin data directory was initialized concurrently with a different path than " +
                   display(folder)};
}

const fs::path* DataDirCell::get() const { return value_.load(std::memory_order_acquire); }

// Returns a copy of the fixed path; using the store before initialize is treated as a programming
// error and stops the process.
fs::path data_dir() {
  if (const fs::path* p = global_cell().get()) return *p;
  std::fputs("Tobbin data directory used before storage::initialize\n", stderr);
  std::abort();
}

bool initialized() { return global_cell().get() != nullptr; }

// A non-empty TOBBIN_DIR is used as given, without the application identifier appended; an empty
// one counts as unset. Otherwise the identifier is joined to the local data folder, and none
// results when that folder is unknown.
std::optional<fs::path> chosen_data_dir(const Environment& env) {
  if (env.tobbin_dir && !env.tobbin_dir->empty()) return fs::path(*env.tobbin_dir);
  if (!env.local_app_data) return std::nullopt;
  return *env.local_app_data / std::string(kAppIdentifier);
}

Error io_error_at(const std::error_code& ec, std::string_view action, const fs::path& path) {
  return Error{ec, std::string(action) + " at " + display(path) + ": " + platform::os_error_text(ec)};
}

Result<std::optional<platform::Metadata>> inspect_path(const fs::path& path) {
  std::error_code ec;
  auto md = platform::symlink_status(path, ec);
  if (ec) return io_error_at(ec, "inspect migration path", path);
  return md;
}

std::optional<Error> reject_reparse_point(const fs::path& path, const platform::Metadata& md) {
  if (md.kind == platform::EntryKind::symlink)
    return Error{std::make_error_code(std::errc::invalid_argument),
                 "unsupported reparse point in legacy Tobbin data: " + display(path)};
  return std::nullopt;
}

std::optional<Error> require_directory(const fs::path& path, const platform::Metadata& md,
                                       std::string_view label) {
  if (auto e = reject_reparse_point(path, md)) return e;
  if (md.kind != platform::EntryKind::directory)
    return Error{std::make_error_code(std::errc::not_a_directory),
                 std::string(label) + " is not a directory: " + display(path)};
  return std::nullopt;
}

// True when this call created the folder, false when a directory was already there. A link or any
// other kind of entry at the path is an error; symlink_status does not follow the final link.
Result<bool> ensure_directory(const fs::path& path) {
  auto ec = platform::create_directory(path, kPrivateDir);
  if (!ec) return true;
  if (ec != std::errc::file_exists) return io_error_at(ec, "create application-data directory", path);
  std::error_code ec2;
  auto md = platform::symlink_status(path, ec2);
  if (ec2) return io_error_at(ec2, "inspect application-data directory", path);
  // The entry reported as existing was gone when inspected, so this is reported as not found.
  if (!md) return io_error_at(std::make_error_code(std::errc::no_such_file_or_directory),
                              "inspect application-data directory", path);
  if (auto e = require_directory(path, *md, "application-data path")) return *e;
  return false;
}

std::optional<Error> create_data_dir_all(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto ec = platform::create_directories(parent, 0777))
      return io_error_at(ec, "create application-data parent directory", parent);
  }
  auto r = ensure_directory(path);
  if (auto* e = std::get_if<Error>(&r)) return *e;
  return std::nullopt;
}

std::optional<Error> initialize(const Environment& env, DataDirCell& cell) {
  auto chosen = chosen_data_dir(env);
  if (!chosen)
    return Error{std::make_error_code(std::errc::no_such_file_or_directory),
                 "resolve Tobbin app-data directory: " + env.local_app_data_error};
  const fs::path& folder = *chosen;
  // A TOBBIN_DIR folder is created with all its parents and never receives migrated data.
  if (env.tobbin_dir && !env.tobbin_dir->empty()) {
    if (auto ec = platform::create_directories(folder, kPrivateDir))
      return io_error_at(ec, "create TOBBIN_DIR", folder);
  } else {
    // Without a home folder there is no legacy location to look in, so the folder is just created.
    if (!env.profile) {
      if (auto e = create_data_dir_all(folder)) return e;
    } else if (auto e = migrate_legacy_data(*env.profile / ".tobbin-disks", folder)) {
      return e;
    }
  }
  // Fixed only after the folder is ready; a repeated initialize with the same folder succeeds, one
  // with a different folder fails.
  return cell.fix(folder);
}

std::optional<Error> initialize() { return initialize(Environment::from_process(), global_cell()); }

}  // namespace storage
