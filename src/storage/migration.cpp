// Older data is moved into the data folder so that an interruption at any
// point loses nothing: existing data is never overwritten, every copied file is
// compared byte for byte, and the older folder is only deleted after its copy
// was found complete twice. A run that stopped half-way is finished by the next.
#include "storage/migration.hpp"

#include <algorithm>
#include <random>
#include <vector>

namespace storage {
namespace {

using platform::EntryKind;
using platform::Metadata;
using platform::MigrationFs;

// Chunk size for both copying and comparing files.
constexpr std::size_t kBufferSize = 8 * 1024;
// Random staged names tried before giving up; when every one already exists, the last
// already-exists error is reported.
constexpr int kStagedNameAttempts = 64;
// The owner keeps these on everything copied, whatever the older entry had, so
// that later store writes and clean-ups cannot be locked out.
constexpr std::uint32_t kOwnerFile = 0600;
constexpr std::uint32_t kOwnerDir = 0700;

enum class Kind { directory, file };

using Maybe = std::optional<Error>;

std::string display(const fs::path& p) { return p.string(); }

Error error(std::errc kind, std::string text) { return Error{std::make_error_code(kind), std::move(text)}; }

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }
bool already_exists(const std::error_code& ec) { return ec == std::errc::file_exists; }
bool interrupted(const std::error_code& ec) { return ec == std::errc::interrupted; }

std::vector<fs::path> components(const fs::path& p) { return path_components(p); }

fs::path from_components(const std::vector<fs::path>& parts) {
  fs::path out;
  for (const auto& c : parts) out /= c;
  return out;
}

// A trailing separator would make the system follow a final link.
fs::path tidy(const fs::path& p) { return from_components(components(p)); }

// Component-wise: "a/b" is a prefix of "a/b/c" but not of "a/bc"; equal paths count as prefixes of
// each other.
bool is_prefix(const std::vector<fs::path>& prefix, const std::vector<fs::path>& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// True when either path contains the other or both are equal; lexical only, so links and ".." are
// not resolved here.
bool overlapping(const fs::path& a, const fs::path& b) {
  auto ca = components(a), cb = components(b);
  return is_prefix(ca, cb) || is_prefix(cb, ca);
}

// Owns one descriptor and closes it through the MigrationFs it came from; -1 means none held, and
// reset closes early without waiting for destruction.
class FileHandle {
 public:
  FileHandle(MigrationFs& fs, int fd) : fs_(fs), fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) fs_.close(fd_);
    fd_ = -1;
  }

 private:
  MigrationFs& fs_;
  int fd_;
};

// Retries reads cut short by a signal; 0 bytes with no error means end of file, and any other
// error is left in `ec`.
std::size_t read_some(MigrationFs& fs, int fd, char* buf, std::size_t n, std::error_code& ec) {
  for (;;) {
    std::size_t got = fs.read(fd, buf, n, ec);
    if (!interrupted(ec)) return got;
  }
}

// Loops over partial writes; a write that reports 0 bytes without an error becomes io_error so the
// loop cannot spin forever.
std::error_code write_all(MigrationFs& fs, int fd, const char* buf, std::size_t n) {
  std::error_code ec;
  while (n > 0) {
    std::size_t put = fs.write(fd, buf, n, ec);
    if (interrupted(ec)) continue;
    if (ec) return ec;
    if (put == 0) return std::make_error_code(std::errc::io_error);
    buf += put;
    n -= put;
  }
  return {};
}

// The entry's own metadata; a missing entry is a failure of `action` too.
Result<Metadata> own_metadata(MigrationFs& fs, const fs::path& p, std::string_view action) {
  std::error_code ec;
  auto md = fs.lstat(p, ec);
  if (ec) return io_error_at(ec, action, p);
  // lstat reports a missing entry as empty without an error; here that becomes not found.
  if (!md) return io_error_at(std::make_error_code(std::errc::no_such_file_or_directory), action, p);
  return *md;
}

// Unlike own_metadata, a missing entry is a normal answer (empty) rather than an error.
Result<std::optional<Metadata>> inspect(MigrationFs& fs, const fs::path& p) {
  std::error_code ec;
  auto md = fs.lstat(p, ec);
  if (ec) return io_error_at(ec, "inspect migration path", p);
  return md;
}

// True when created, false when a real directory was already there; any other entry at the path is
// an error.
Result<bool> ensure_dir(MigrationFs& fs, const fs::path& p) {
  auto ec = fs.make_dir(p);
  if (!ec) return true;
  if (!already_exists(ec)) return io_error_at(ec, "create application-data directory", p);
  auto md = own_metadata(fs, p, "inspect application-data directory");
  if (auto* e = std::get_if<Error>(&md)) return *e;
  if (auto e = require_directory(p, std::get<Metadata>(md), "application-data path")) return *e;
  return false;
}

Maybe create_parents(MigrationFs& fs, const fs::path& data) {
  fs::path parent = data.parent_path();
  if (parent.empty()) return std::nullopt;
  if (auto ec = fs.make_dirs(parent)) return io_error_at(ec, "create application-data parent directory", parent);
  return std::nullopt;
}

Maybe create_data_dir(MigrationFs& fs, const fs::path& data) {
  if (auto e = create_parents(fs, data)) return e;
  auto r = ensure_dir(fs, data);
  if (auto* e = std::get_if<Error>(&r)) return *e;
  return std::nullopt;
}

// Links are refused like every other entry that is neither a plain file nor a
// directory: a FIFO or a device could block or never end.
Result<Kind> classify_legacy_entry(const fs::path& p, const Metadata& md) {
  // Checked before the switch so a link gets the reparse-point message and no other kind reaches
  // it.
  if (auto e = reject_reparse_point(p, md)) return *e;
  switch (md.kind) {
    case EntryKind::directory: return Kind::directory;
    case EntryKind::file: return Kind::file;
    default:
      return error(std::errc::invalid_argument, "unsupported reparse point in legacy Tobbin data: " + display(p));
  }
}

// The top of a tree is depth 0; failing past kMaxLegacyDepth also bounds the recursion of every
// tree walk below.
Maybe check_nesting_depth(const fs::path& p, int depth) {
  if (depth <= kMaxLegacyDepth) return std::nullopt;
  return error(std::errc::invalid_argument, "legacy Tobbin data is nested more than " +
                                                std::to_string(kMaxLegacyDepth) +
                                                " directories deep at " + display(p));
}

Error migration_conflict(const fs::path& legacy, const fs::path& destination) {
  return error(std::errc::file_exists, "legacy data conflicts with existing application data: " +
                                           display(legacy) + " and " + display(destination));
}

// Calls `each` with every name of the directory, in listing order.
template <class Each>
Maybe for_each_entry(MigrationFs& fs, const fs::path& dir, std::string_view open_action,
                     std::string_view next_action, Each&& each) {
  std::error_code ec;
  auto reader = fs.open_dir(dir, ec);
  if (ec || !reader) return io_error_at(ec, open_action, dir);
  for (;;) {
    auto name = reader->next(ec);
    if (ec) return io_error_at(ec, next_action, dir);
    if (!name) return std::nullopt;
    if (auto e = each(*name)) return e;
  }
}

// Same content, or a conflict between the two.
Maybe same_file_or_conflict(MigrationFs& fs, const fs::path& legacy, const fs::path& destination) {
  auto same = files_identical(fs, legacy, destination);
  if (auto* e = std::get_if<Error>(&same)) return *e;
  if (!std::get<bool>(same)) return migration_conflict(legacy, destination);
  return std::nullopt;
}

// Dry run before anything is written: walks the legacy tree and fails early when an entry has an
// unsupported kind, nests too deep, meets a destination of the other kind, or meets a destination
// file with different content. A missing destination file is fine, and a missing destination
// folder is still walked so every legacy entry below it is classified.
Maybe prescan_legacy_tree(MigrationFs& fs, const fs::path& legacy, const fs::path& destination,
                          int depth) {
  if (auto e = check_nesting_depth(legacy, depth)) return e;
  auto md = own_metadata(fs, legacy, "inspect legacy data");
  if (auto* e = std::get_if<Error>(&md)) return *e;
  auto kind = classify_legacy_entry(legacy, std::get<Metadata>(md));
  if (auto* e = std::get_if<Error>(&kind)) return *e;

  auto dest = inspect(fs, destination);
  if (auto* e = std::get_if<Error>(&dest)) return *e;
  if (const auto& dmd = std::get<std::optional<Metadata>>(dest)) {
    auto dkind = classify_legacy_entry(destination, *dmd);
    if (auto* e = std::get_if<Error>(&dkind)) return *e;
    if (std::get<Kind>(dkind) != std::get<Kind>(kind)) return migration_conflict(legacy, destination);
    // Two files end the walk here; two directories fall through to walk their names.
    if (std::get<Kind>(kind) == Kind::file) return same_file_or_conflict(fs, legacy, destination);
  } else if (std::get<Kind>(kind) == Kind::file) {
    return std::nullopt;
  }
  return for_each_entry(fs, legacy, "read legacy data directory", "read legacy entry",
                        [&](const std::string& name) {
                          return prescan_legacy_tree(fs, legacy / name, destination / name, depth + 1);
                        });
}

// Six characters drawn from 62; the generator is per thread, seeded once from random_device, so no
// lock is needed.
std::string random_suffix() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string s(6, ' ');
  for (auto& c : s) c = kChars[pick(gen)];
  return s;
}

// A staged file that was not installed; deleted unless dismissed.
class StagedFile {
 public:
  StagedFile(MigrationFs& fs, fs::path path) : fs_(fs), path_(std::move(path)) {}
  ~StagedFile() {
    if (!path_.empty()) fs_.remove_file(path_);
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  const fs::path& path() const { return path_; }
  // The file now lives under its final name, so the destructor must leave it alone.
  void installed() { path_.clear(); }

 private:
  MigrationFs& fs_;
  fs::path path_;
};

// Copies one file without ever overwriting: an existing destination must already match, otherwise
// the content goes to a freshly created staged file beside the destination, is flushed, given the
// legacy mode plus owner rights, compared with the legacy file and only then renamed into place.
Maybe migrate_file(MigrationFs& fs, const fs::path& legacy, const fs::path& destination,
                   const Metadata& attributes) {
  auto dest = inspect(fs, destination);
  if (auto* e = std::get_if<Error>(&dest)) return *e;
  // A destination that is already there is accepted only as an identical file, as left by an
  // earlier interrupted run.
  if (const auto& dmd = std::get<std::optional<Metadata>>(dest)) {
    auto dkind = classify_legacy_entry(destination, *dmd);
    if (auto* e = std::get_if<Error>(&dkind)) return *e;
    if (std::get<Kind>(dkind) == Kind::directory) return migration_conflict(legacy, destination);
    return same_file_or_conflict(fs, legacy, destination);
  }

  fs::path folder = destination.parent_path();
  if (folder.empty()) return error(std::errc::invalid_argument, "destination file has no parent: " + display(destination));

  std::error_code ec;
  FileHandle in(fs, fs.open_read(legacy, false, ec));
  if (ec) return io_error_at(ec, "open legacy file", legacy);

  fs::path staged_path;
  int out_fd = -1;
  // The staged file sits in the destination folder, so the final rename stays within one folder.
  for (int attempt = 0; attempt < kStagedNameAttempts; ++attempt) {
    staged_path = folder / (std::string(kStagedFilePrefix) + random_suffix());
    out_fd = fs.create_exclusive(staged_path, ec);
    if (!already_exists(ec)) break;
  }
  if (ec) return io_error_at(ec, "create staged migration file", folder);
  FileHandle out(fs, out_fd);
  // From here every early return deletes the staged file.
  StagedFile staged(fs, staged_path);

  std::vector<char> buf(kBufferSize);
  for (;;) {
    std::size_t got = read_some(fs, in.get(), buf.data(), buf.size(), ec);
    if (ec) return io_error_at(ec, "copy legacy file", legacy);
    if (got == 0) break;
    if (auto wec = write_all(fs, out.get(), buf.data(), got)) return io_error_at(wec, "copy legacy file", legacy);
  }
  // Closed before comparison, which opens the legacy file again.
  in.reset();

  // The data must be on disk before the rename can make it visible under its final name.
  if (auto sec = fs.sync(out.get())) return io_error_at(sec, "sync staged migration file", staged.path());
  // Owner read and write are added to whatever mode the legacy file had; for example 0444 becomes
  // 0644.
  if (auto mec = fs.set_mode(out.get(), attributes.mode | kOwnerFile))
    return io_error_at(mec, "preserve migrated file permissions", staged.path());

  // Compares the staged copy with the legacy file as it is now, so a legacy file changed during
  // the copy is not installed.
  auto same = files_identical(fs, legacy, staged.path());
  if (auto* e = std::get_if<Error>(&same)) return *e;
  if (!std::get<bool>(same))
    return error(std::errc::io_error, "legacy file changed while being migrated: " + display(legacy));

  // Never replaces an entry; if the destination appeared meanwhile, it is accepted only when
  // identical.
  ec = fs.rename_no_replace(staged.path(), destination);
  if (!ec) {
    staged.installed();
    if (auto sec = fs.sync(out.get())) return io_error_at(sec, "sync migrated file", destination);
    return std::nullopt;
  }
  // The staged file goes in every case below (StagedFile).
  if (already_exists(ec)) return same_file_or_conflict(fs, legacy, destination);
  return io_error_at(ec, "install migrated file", destination);
}

// Copies a legacy directory into `destination` entry by entry, recursing into subdirectories and
// copying files with migrate_file. An existing destination folder is merged into, and its content
// is left to the per-file checks.
Maybe copy_legacy_tree(MigrationFs& fs, const fs::path& legacy, const fs::path& destination, int depth) {
  if (auto e = check_nesting_depth(legacy, depth)) return e;
  auto created = ensure_dir(fs, destination);
  if (auto* e = std::get_if<Error>(&created)) return *e;

  auto e = for_each_entry(fs, legacy, "read legacy data directory", "read legacy entry",
                          [&](const std::string& name) -> Maybe {
                            fs::path from = legacy / name, to = destination / name;
                            auto md = own_metadata(fs, from, "inspect legacy entry");
                            if (auto* me = std::get_if<Error>(&md)) return *me;
                            auto kind = classify_legacy_entry(from, std::get<Metadata>(md));
                            if (auto* ke = std::get_if<Error>(&kind)) return *ke;
                            if (std::get<Kind>(kind) == Kind::file)
                              return migrate_file(fs, from, to, std::get<Metadata>(md));
                            return copy_legacy_tree(fs, from, to, depth + 1);
                          });
  if (e) return e;

  // Only a folder created by this call takes the legacy folder's mode plus owner rights; an
  // existing folder keeps its own.
  if (std::get<bool>(created)) {
    auto md = own_metadata(fs, legacy, "inspect legacy directory permissions");
    if (auto* me = std::get_if<Error>(&md)) return *me;
    if (auto ec = fs.set_dir_mode(destination, std::get<Metadata>(md).mode | kOwnerDir))
      return io_error_at(ec, "preserve migrated directory permissions", destination);
  }
  // The new entries must be on disk before the older tree can be retired. Each
  // folder is flushed after its content, so its parent, flushed later, covers it.
  if (auto ec = fs.sync_dir(destination)) return io_error_at(ec, "sync migrated directory", destination);
  if (depth == 0 && destination.has_parent_path()) {
    if (auto ec = fs.sync_dir(destination.parent_path()))
      return io_error_at(ec, "sync migrated directory", destination.parent_path());
  }
  return std::nullopt;
}

// Walks the legacy side only: every legacy entry must exist at the destination with the same kind
// and, for files, the same bytes. Extra destination entries are ignored.
Maybe verify_migrated_tree(MigrationFs& fs, const fs::path& legacy, const fs::path& destination, int depth) {
  if (auto e = check_nesting_depth(legacy, depth)) return e;
  auto lmd = own_metadata(fs, legacy, "verify legacy data");
  if (auto* e = std::get_if<Error>(&lmd)) return *e;
  auto dmd = own_metadata(fs, destination, "verify migrated data");
  if (auto* e = std::get_if<Error>(&dmd)) return *e;
  auto lkind = classify_legacy_entry(legacy, std::get<Metadata>(lmd));
  if (auto* e = std::get_if<Error>(&lkind)) return *e;
  auto dkind = classify_legacy_entry(destination, std::get<Metadata>(dmd));
  if (auto* e = std::get_if<Error>(&dkind)) return *e;

  if (std::get<Kind>(lkind) != std::get<Kind>(dkind)) return migration_conflict(legacy, destination);
  if (std::get<Kind>(lkind) == Kind::file) return same_file_or_conflict(fs, legacy, destination);
  return for_each_entry(fs, legacy, "verify legacy directory", "verify legacy entry",
                        [&](const std::string& name) {
                          return verify_migrated_tree(fs, legacy / name, destination / name, depth + 1);
                        });
}

// A retired tree that is already gone counts as removed, so repeating this step succeeds.
Maybe remove_retired_legacy(MigrationFs& fs, const fs::path& retired) {
  auto ec = fs.remove_tree(retired);
  if (!ec || not_found(ec)) return std::nullopt;
  return io_error_at(ec, "remove retired legacy Tobbin data", retired);
}

// An existing data folder must be a real directory.
Result<bool> data_folder_exists(MigrationFs& fs, const fs::path& data) {
  auto md = inspect(fs, data);
  if (auto* e = std::get_if<Error>(&md)) return *e;
  const auto& found = std::get<std::optional<Metadata>>(md);
  if (!found) return false;
  if (auto e = require_directory(data, *found, "application-data path")) return *e;
  return true;
}

// A retired folder beside the legacy one means an earlier run renamed the legacy data after a
// verified copy but may not have finished deleting it. The data folder must exist and pass both
// the dry run and a full verification before the retired folder is deleted; otherwise an error is
// returned and the retired folder stays.
Maybe recover_retired(MigrationFs& fs, const fs::path& retired, const Metadata& md, const fs::path& data) {
  if (auto e = require_directory(retired, md, "retired legacy data path")) return e;
  if (auto e = check_no_overlap(fs, retired, data)) return e;
  auto exists = data_folder_exists(fs, data);
  if (auto* e = std::get_if<Error>(&exists)) return *e;
  if (!std::get<bool>(exists))
    return error(std::errc::no_such_file_or_directory,
                 "retired legacy data exists at " + display(retired) +
                     ", but its application-data copy is missing at " + display(data));
  if (auto e = prescan_legacy_tree(fs, retired, data, 0)) return e;
  if (auto e = verify_migrated_tree(fs, retired, data, 0)) return e;
  return remove_retired_legacy(fs, retired);
}

// Moves the legacy directory into the data folder. When no data folder exists, a single rename is
// tried first; if it succeeds nothing else is needed. Otherwise the tree is copied, verified,
// renamed to `retired`, verified again and deleted.
Maybe migrate_tree(MigrationFs& fs, const fs::path& legacy, const Metadata& md, const fs::path& data,
                   const fs::path& retired) {
  if (auto e = require_directory(legacy, md, "legacy data path")) return e;
  if (auto e = check_no_overlap(fs, legacy, data)) return e;
  auto exists = data_folder_exists(fs, data);
  if (auto* e = std::get_if<Error>(&exists)) return *e;
  if (auto e = prescan_legacy_tree(fs, legacy, data, 0)) return e;
  if (auto e = create_parents(fs, data)) return e;

  if (!std::get<bool>(exists)) {
    auto ec = fs.rename_no_replace(legacy, data);
    if (!ec) return std::nullopt;
    // Only a move across volumes falls through to copying; any other rename failure stops the
    // migration.
    if (!platform::is_different_volume(ec))
      return io_error_at(ec, "move legacy Tobbin data into application data", legacy);
  }

  if (auto e = copy_legacy_tree(fs, legacy, data, 0)) return e;
  if (auto e = verify_migrated_tree(fs, legacy, data, 0)) return e;
  // Overlap is checked against the file system again just before each rename.
  if (auto e = check_no_overlap(fs, legacy, data)) return e;
  // Renaming before deleting means an interrupted deletion leaves a retired folder, which the next
  // run's recover_retired finishes.
  if (auto ec = fs.rename_no_replace(legacy, retired))
    return io_error_at(ec, "retire verified legacy Tobbin data", legacy);
  if (auto e = check_no_overlap(fs, retired, data)) return e;
  if (auto e = verify_migrated_tree(fs, retired, data, 0)) return e;
  return remove_retired_legacy(fs, retired);
}

}  // namespace

// True only for two plain files with equal size and equal bytes. The two sides are read through
// separate buffers because each read may return a different count; with 8192 bytes held from one
// file and 5000 from the other, 5000 are compared, then the second buffer is refilled while the
// first continues at offset 5000.
Result<bool> files_identical(MigrationFs& fs, const fs::path& a, const fs::path& b) {
  std::error_code ec;
  std::uint64_t size_a = 0, size_b = 0;
  auto ma = fs.stat(a, size_a, ec);
  if (ec) return io_error_at(ec, "inspect file during migration", a);
  auto mb = fs.stat(b, size_b, ec);
  if (ec) return io_error_at(ec, "inspect file during migration", b);
  // Only plain files are opened: a FIFO or a device is never the same file.
  if (ma->kind != EntryKind::file || mb->kind != EntryKind::file) return false;
  if (size_a != size_b) return false;

  FileHandle fa(fs, fs.open_read(a, true, ec));
  if (ec) return io_error_at(ec, "open file for comparison", a);
  FileHandle fb(fs, fs.open_read(b, true, ec));
  if (ec) return io_error_at(ec, "open file for comparison", b);

  std::vector<char> ba(kBufferSize), bb(kBufferSize);
  std::size_t pos_a = 0, held_a = 0, pos_b = 0, held_b = 0;
  for (;;) {
    if (pos_a == held_a) {
      held_a = read_some(fs, fa.get(), ba.data(), ba.size(), ec);
      if (ec) return Error{ec, platform::os_error_text(ec)};
      pos_a = 0;
    }
    if (pos_b == held_b) {
      held_b = read_some(fs, fb.get(), bb.data(), bb.size(), ec);
      if (ec) return Error{ec, platform::os_error_text(ec)};
      pos_b = 0;
    }
    std::size_t span_a = held_a - pos_a, span_b = held_b - pos_b;
    // Once either side reaches end of file, the files are equal only when both ended together.
    if (span_a == 0 || span_b == 0) return span_a == span_b;
    std::size_t n = std::min(span_a, span_b);
    if (!std::equal(ba.begin() + static_cast<std::ptrdiff_t>(pos_a),
                    ba.begin() + static_cast<std::ptrdiff_t>(pos_a + n),
                    bb.begin() + static_cast<std::ptrdiff_t>(pos_b)))
      return false;
    pos_a += n;
    pos_b += n;
  }
}

// Returns an absolute path with links resolved, even for a path that does not exist yet. It climbs
// from the tidied path to the nearest existing ancestor, canonicalizes that ancestor and appends
// the missing names again in their original order; if only "/a" exists and it links to "/b",
// "/a/x/y" becomes "/b/x/y".
Result<fs::path> resolve_migration_path(MigrationFs& fs, const fs::path& path) {
  fs::path full = path;
  if (!full.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs.current_dir(ec);
    if (ec) return io_error_at(ec, "resolve current directory", path);
    full = cwd / full;
  }
  full = tidy(full);

  std::vector<fs::path> missing;
  fs::path current = full;
  for (;;) {
    std::error_code ec;
    auto md = fs.lstat(current, ec);
    if (ec) return io_error_at(ec, "inspect migration path ancestor", current);
    if (md) {
      fs::path real = fs.canonical(current, ec);
      if (ec) return io_error_at(ec, "resolve migration path", current);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) real /= *it;
      return real;
    }
    fs::path name = current.filename();
    // Reached the root without finding any existing entry.
    if (name.empty())
      return error(std::errc::no_such_file_or_directory,
                   "could not find an existing ancestor for migration path " + display(path));
    missing.push_back(name);
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current)
      return error(std::errc::no_such_file_or_directory,
                   "could not resolve parent of migration path " + display(path));
    current = parent;
  }
}

// Compares the resolved paths, so overlap hidden by links or relative spellings is caught where
// the lexical check in migrate_legacy_data cannot see it.
std::optional<Error> check_no_overlap(MigrationFs& fs, const fs::path& a, const fs::path& b) {
  auto ra = resolve_migration_path(fs, a);
  if (auto* e = std::get_if<Error>(&ra)) return *e;
  auto rb = resolve_migration_path(fs, b);
  if (auto* e = std::get_if<Error>(&rb)) return *e;
  const auto& pa = std::get<fs::path>(ra);
  const auto& pb = std::get<fs::path>(rb);
  if (overlapping(pa, pb))
    return error(std::errc::invalid_argument,
                 "legacy and destination data directories resolve to overlapping paths: " + display(pa) +
                     " and " + display(pb));
  return std::nullopt;
}

// Entry point for one migration. After a lexical overlap check and tidying, the retired name is
// the legacy folder's name plus ".migrated" in the same parent. A retired folder left by an
// earlier run is dealt with first, then the legacy folder is migrated, or the data folder is just
// created when there is no legacy folder.
std::optional<Error> migrate_legacy_data(const fs::path& legacy_given, const fs::path& data_given,
                                         MigrationFs& fs) {
  if (overlapping(legacy_given, data_given))
    return error(std::errc::invalid_argument, "legacy and destination data directories must be separate: " +
                                                  display(legacy_given) + " and " + display(data_given));
  const fs::path legacy = tidy(legacy_given);
  const fs::path data = tidy(data_given);

  const fs::path name = legacy.filename();
  // Without a real final name, no sibling retired name can be built.
  if (name.empty() || name == "." || name == "..")
    return error(std::errc::invalid_argument, "legacy data path has no directory name: " + display(legacy_given));
  const fs::path retired = legacy.parent_path() / (name.string() + ".migrated");

  auto found_retired = inspect(fs, retired);
  if (auto* e = std::get_if<Error>(&found_retired)) return *e;
  if (const auto& md = std::get<std::optional<Metadata>>(found_retired)) {
    // On success the retired folder has been deleted, and the legacy check below proceeds; a
    // failure leaves both in place.
    if (auto e = recover_retired(fs, retired, *md, data)) return e;
  }

  auto found_legacy = inspect(fs, legacy);
  if (auto* e = std::get_if<Error>(&found_legacy)) return *e;
  const auto& md = std::get<std::optional<Metadata>>(found_legacy);
  if (!md) return create_data_dir(fs, data);
  return migrate_tree(fs, legacy, *md, data, retired);
}

// Runs against the system file system.
std::optional<Error> migrate_legacy_data(const fs::path& legacy, const fs::path& data) {
  return migrate_legacy_data(legacy, data, platform::system_migration_fs());
}

}  // namespace storage
