// Moving older data into the data folder: both roads, every refusal, injected
// failures, and interruption by SIGKILL at arbitrary points.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "storage/migration.hpp"
#include "test_support.hpp"
#include "testkit.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

// The staged-file name prefix as a std::string, used for starts-with checks on file names.
const std::string kStaged(storage::kStagedFilePrefix);

// ---------------------------------------------------------------- trees

struct Node {
  char kind;  // 'f' file, 'd' directory, 'l' link, 'o' other
  std::uint32_t mode;
  std::string content;  // file bytes or link target
  // Defaulted equality lets whole snapshots be compared with a single EXPECT_EQ.
  bool operator==(const Node&) const = default;
};
using Snapshot = std::map<std::string, Node>;

// Records p under a key relative to root ("." for root itself), keeping only the permission bits
// of its mode. lstat keeps links from being followed. A path whose lstat fails is skipped without
// error.
void walk(const fs::path& root, const fs::path& p, Snapshot& out) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return;
  std::string key = p == root ? "." : p.lexically_relative(root).generic_string();
  // The kind starts as 'o', so FIFOs, sockets and devices stay 'other' with empty content.
  Node n{'o', static_cast<std::uint32_t>(st.st_mode & 07777), ""};
  if (S_ISREG(st.st_mode)) {
    n.kind = 'f';
    n.content = read_file(p);
  } else if (S_ISLNK(st.st_mode)) {
    n.kind = 'l';
    n.content = fs::read_symlink(p).string();
  } else if (S_ISDIR(st.st_mode)) {
    n.kind = 'd';
  }
  out[key] = n;
  // Only real directories are descended; a link to a directory is recorded as 'l' and not entered.
  if (n.kind == 'd')
    for (const auto& e : fs::directory_iterator(p)) walk(root, e.path(), out);
}

// Everything below `root` (root included as "."), links not followed.
Snapshot snapshot(const fs::path& root) {
  Snapshot s;
  walk(root, root, s);
  return s;
}

// What a copy gives: the owner always keeps read and write (and search).
Snapshot with_owner_rights(Snapshot s) {
  // Adds 0700 to directories and 0600 to every other kind, e.g. 0555 becomes 0755 and 0444 becomes
  // 0644, the modes checked after a copy.
  for (auto& [k, n] : s) n.mode |= n.kind == 'd' ? 0700 : 0600;
  return s;
}

std::vector<std::string> staged_files(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& [k, n] : snapshot(root))
    if (fs::path(k).filename().string().rfind(kStaged, 0) == 0) found.push_back(k);
  return found;
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  test_support::write_file(p, text);
}

// Pseudo-random bytes determined by the seed. Equal seeds give equal content, so bytes(20000, 1)
// here and in the conflict test describe the same file.
std::string bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The ASSERT only leaves this helper, not the test that called it.
void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; }

// The ordinary older tree: small and large files (across the 8 KiB buffers),
// empty ones, nesting, and read-only entries.
void make_legacy(const fs::path& legacy) {
  put(legacy / "settings.json", R"({"disks":[{"name":"work"}]})");
  put(legacy / "empty.txt", "");
  // 20000 bytes spans three 8 KiB buffers with a partial last one, while exact.bin fills exactly
  // one buffer.
  put(legacy / "big.bin", bytes(20000, 1));
  put(legacy / "exact.bin", bytes(8192, 2));
  put(legacy / "readonly.txt", "keep me");
  put(legacy / "sub" / "nested" / "deep.txt", "deep");
  fs::create_directories(legacy / "sub" / "empty-dir");
  // inner.txt is written before the chmod lines below make "locked" 0555 and readonly.txt 0444;
  // once "locked" is read-only, nothing more could be written into it.
  put(legacy / "locked" / "inner.txt", "inner");
  ::chmod((legacy / "readonly.txt").c_str(), 0444);
  ::chmod((legacy / "locked").c_str(), 0555);
}

// Paths only. Just "home" is created, so the legacy, retired and data folders exist only where a
// test makes them. The retired folder is the legacy name with a ".migrated" suffix.
struct Layout {
  explicit Layout(const fs::path& root)
      : root(root),
        legacy(root / "home" / ".tobbin-disks"),
        retired(root / "home" / ".tobbin-disks.migrated"),
        data(root / "xdg" / "com.mavro.tobbin") {
    fs::create_directories(root / "home");
  }
  fs::path root, legacy, retired, data;
};

// ---------------------------------------------------------------- faults

enum class Op {
  // One value per MigrationFs operation. `rename` covers rename_no_replace, and `read_dir` is
  // checked once per next() call on a directory reader.
  lstat, stat, open_dir, read_dir, open_read, create_exclusive, read, write, sync, set_mode,
  make_dir, make_dirs, set_dir_mode, sync_dir, rename, remove_file, remove_tree, canonical, current_dir
};

struct Fault {
  Op op;
  fs::path path;  // empty: any path
  int nth;        // the nth matching call fails; 0: every one
  std::error_code ec;
  // Counts the calls this fault matched, to find the nth.
  int seen = 0;
};

std::error_code err(int e) { return {e, std::generic_category()}; }

// The real file system, with failures injected by operation and path.
class FaultyFs final : public platform::MigrationFs {
 public:
  // Checked in order on each call; the first one that fires is the one returned.
  std::vector<Fault> faults;
  // Renames between different folders fail as between volumes.
  bool cross_device = false;
  // Runs before the operation (for renames with the source path).
  std::function<void(Op, const fs::path&)> before;
  // Caps every read of the given file at this many bytes, which makes the code under test deal
  // with short reads.
  std::map<fs::path, std::size_t> read_cap;  // short reads, by file
  // Zero means writes are not capped.
  std::size_t write_cap = 0;
  // When set, it replaces the real current directory, so relative paths resolve against a known
  // folder.
  std::optional<fs::path> cwd;
  // Counted on every call before faults are checked, so failed calls are counted too.
  std::map<Op, int> calls;

  std::optional<platform::Metadata> lstat(const fs::path& p, std::error_code& ec) override {
    if (auto f = hit(Op::lstat, p)) {
      // An injected "no such file" is returned as no metadata with the error cleared, the same way
      // a missing path looks. Other injected errors go out through ec.
      ec = f == std::errc::no_such_file_or_directory ? std::error_code() : f;
      return std::nullopt;
    }
    return real_.lstat(p, ec);
  }
  std::optional<platform::Metadata> stat(const fs::path& p, std::uint64_t& size, std::error_code& ec) override {
    if ((ec = hit(Op::stat, p))) return std::nullopt;
    return real_.stat(p, size, ec);
  }
  std::unique_ptr<platform::DirReader> open_dir(const fs::path& p, std::error_code& ec) override {
    if ((ec = hit(Op::open_dir, p))) return nullptr;
    auto inner = real_.open_dir(p, ec);
    if (!inner) return nullptr;
    // Wraps the real reader so that each next() on this directory can be failed by path.
    return std::make_unique<Reader>(*this, p, std::move(inner));
  }
  int open_read(const fs::path& p, bool follow, std::error_code& ec) override {
    if ((ec = hit(Op::open_read, p))) return -1;
    // Records which path the descriptor belongs to, so that faults on read, write, sync and
    // set_mode can match by file path.
    return remember(real_.open_read(p, follow, ec), p);
  }
  int create_exclusive(const fs::path& p, std::error_code& ec) override {
    if ((ec = hit(Op::create_exclusive, p))) return -1;
    return remember(real_.create_exclusive(p, ec), p);
  }
  std::size_t read(int fd, char* buf, std::size_t n, std::error_code& ec) override {
    // operator[] on a descriptor not in the map gives an empty path, which only faults without a
    // path can match.
    if ((ec = hit(Op::read, paths_[fd]))) return 0;
    if (auto it = read_cap.find(paths_[fd]); it != read_cap.end()) n = std::min(n, it->second);
    return real_.read(fd, buf, n, ec);
  }
  std::size_t write(int fd, const char* buf, std::size_t n, std::error_code& ec) override {
    if ((ec = hit(Op::write, paths_[fd]))) return 0;
    if (write_cap) n = std::min(n, write_cap);
    return real_.write(fd, buf, n, ec);
  }
  std::error_code sync(int fd) override {
    if (auto ec = hit(Op::sync, paths_[fd])) return ec;
    return real_.sync(fd);
  }
  std::error_code set_mode(int fd, std::uint32_t mode) override {
    if (auto ec = hit(Op::set_mode, paths_[fd])) return ec;
    return real_.set_mode(fd, mode);
  }
  // Forgets the descriptor, so a reused number does not carry the old file's path.
  void close(int fd) override {
    paths_.erase(fd);
    real_.close(fd);
  }
  std::error_code make_dir(const fs::path& p) override {
    if (auto ec = hit(Op::make_dir, p)) return ec;
    return real_.make_dir(p);
  }
  std::error_code make_dirs(const fs::path& p) override {
    if (auto ec = hit(Op::make_dirs, p)) return ec;
    return real_.make_dirs(p);
  }
  std::error_code set_dir_mode(const fs::path& p, std::uint32_t mode) override {
    if (auto ec = hit(Op::set_dir_mode, p)) return ec;
    return real_.set_dir_mode(p, mode);
  }
  std::error_code sync_dir(const fs::path& p) override {
    if (auto ec = hit(Op::sync_dir, p)) return ec;
    return real_.sync_dir(p);
  }
  std::error_code rename_no_replace(const fs::path& from, const fs::path& to) override {
    if (auto ec = hit(Op::rename, from)) return ec;
    // Renames within one folder still go through, so a staged file can be installed. Moving the
    // legacy folder to another parent gets EXDEV, which forces the copy road.
    if (cross_device && from.parent_path() != to.parent_path()) return err(EXDEV);
    return real_.rename_no_replace(from, to);
  }
  std::error_code remove_file(const fs::path& p) override {
    if (auto ec = hit(Op::remove_file, p)) return ec;
    return real_.remove_file(p);
  }
  std::error_code remove_tree(const fs::path& p) override {
    if (auto ec = hit(Op::remove_tree, p)) return ec;
    return real_.remove_tree(p);
  }
  fs::path canonical(const fs::path& p, std::error_code& ec) override {
    if ((ec = hit(Op::canonical, p))) return {};
    return real_.canonical(p, ec);
  }
  fs::path current_dir(std::error_code& ec) override {
    // An injected fault takes precedence over the fixed `cwd`.
    if ((ec = hit(Op::current_dir, {}))) return {};
    if (cwd) return *cwd;
    return real_.current_dir(ec);
  }

 private:
  class Reader final : public platform::DirReader {
   public:
    Reader(FaultyFs& owner, fs::path dir, std::unique_ptr<platform::DirReader> inner)
        : owner_(owner), dir_(std::move(dir)), inner_(std::move(inner)) {}
    std::optional<std::string> next(std::error_code& ec) override {
      if ((ec = owner_.hit(Op::read_dir, dir_))) return std::nullopt;
      return inner_->next(ec);
    }

   private:
    FaultyFs& owner_;
    fs::path dir_;
    std::unique_ptr<platform::DirReader> inner_;
  };

  // Counts the call, runs the `before` hook, then returns the first matching fault's error. With
  // nth 0 every matching call fails. Otherwise `seen` grows only on matching calls, so nth 2 fails
  // only the second match and later calls pass.
  std::error_code hit(Op op, const fs::path& p) {
    ++calls[op];
    if (before) before(op, p);
    for (auto& f : faults) {
      if (f.op != op || (!f.path.empty() && f.path != p)) continue;
      if (f.nth == 0 || ++f.seen == f.nth) return f.ec;
    }
    return {};
  }
  int remember(int fd, const fs::path& p) {
    if (fd >= 0) paths_[fd] = p;
    return fd;
  }

  // Every operation that is not failed goes to the process's real migration file system.
  platform::MigrationFs& real_ = platform::system_migration_fs();
  std::map<int, fs::path> paths_;
};

std::string migrate(const Layout& t, platform::MigrationFs& fs) {
  auto e = storage::migrate_legacy_data(t.legacy, t.data, fs);
  // Success becomes an empty string, so tests compare message texts directly.
  return e ? e->text : "";
}

std::string migrate(const Layout& t) { return migrate(t, platform::system_migration_fs()); }

// These build the exact refusal and conflict texts the migration is expected to return.
std::string reparse(const fs::path& p) { return "unsupported reparse point in legacy Tobbin data: " + p.string(); }

std::string conflict(const fs::path& a, const fs::path& b) {
  return "legacy data conflicts with existing application data: " + a.string() + " and " + b.string();
}

// Ends the test process if something blocks (a FIFO opened for reading).
struct Watchdog {
  // After ten seconds the default SIGALRM action ends the process, so a blocking open fails the
  // run instead of hanging it. The destructor cancels the alarm.
  Watchdog() { ::alarm(10); }
  ~Watchdog() { ::alarm(0); }
};

// ---------------------------------------------------------------- roads

TEST(Migration, SameVolumeRenameAndCrossVolumeCopyGiveTheSameData) {
  TempDir tmp;
  // Two identical legacy trees. One is migrated by a plain rename, the other with cross-folder
  // renames failing so it must be copied.
  Layout same(tmp.path() / "same"), cross(tmp.path() / "cross");
  make_legacy(same.legacy);
  make_legacy(cross.legacy);
  const Snapshot legacy = snapshot(same.legacy);

  FaultyFs renaming;
  ASSERT_EQ(migrate(same, renaming), "");
  EXPECT_EQ(snapshot(same.data), legacy);
  // No staged file was ever created, so the whole tree moved with one rename.
  EXPECT_EQ(renaming.calls[Op::create_exclusive], 0) << "one rename, no copy";

  FaultyFs copying;
  copying.cross_device = true;
  ASSERT_EQ(migrate(cross, copying), "");
  // The copy road keeps content but adds owner rights, which the rename road does not, e.g. locked
  // 0555 becomes 0755.
  EXPECT_EQ(snapshot(cross.data), with_owner_rights(legacy));
  EXPECT_EQ(snapshot(cross.data).at("locked").mode, 0755u);
  EXPECT_EQ(snapshot(cross.data).at("readonly.txt").mode, 0644u);

  // Both roads end with neither the legacy folder nor its retired name left.
  for (const Layout* t : {&same, &cross}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(t->legacy)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t->retired)));
  }
}

TEST(Migration, NewEntriesAreOnDiskBeforeTheOlderTreeIsRetired) {
  TempDir tmp;
  Layout t(tmp.path());
  make_legacy(t.legacy);
  fs::create_directories(t.data);
  FaultyFs f;
  std::vector<fs::path> synced;
  bool retired = false;
  // Records each directory sync until the legacy folder is renamed away, i.e. only the syncs done
  // before the old tree is retired.
  f.before = [&](Op op, const fs::path& p) {
    if (op == Op::sync_dir && !retired) synced.push_back(p);
    if (op == Op::rename && p == t.legacy) retired = true;
  };
  ASSERT_EQ(migrate(t, f), "");
  ASSERT_TRUE(retired);
  // Every folder after its last new entry, so also each folder's entry in its parent.
  std::vector<fs::path> folders{t.data.parent_path()};
  for (const auto& [rel, n] : snapshot(t.data))
    if (n.kind == 'd') folders.push_back(rel == "." ? t.data : t.data / rel);
  for (const auto& d : folders) EXPECT_NE(std::find(synced.begin(), synced.end(), d), synced.end()) << d;
  // Position of a folder's first sync in the list; each child must come before its parent.
  auto when = [&](const fs::path& d) { return std::find(synced.begin(), synced.end(), d) - synced.begin(); };
  for (const auto& d : folders) {
    if (d == t.data.parent_path()) continue;
    EXPECT_LT(when(d), when(d.parent_path())) << d;
  }
}

TEST(Migration, CopyWithShortReadsWritesAndInterruptionsIsExact) {
  TempDir tmp;
  Layout t(tmp.path());
  put(t.legacy / "big.bin", bytes(50000, 3));
  fs::create_directories(t.data);
  FaultyFs f;
  // Reads of big.bin give at most 3001 bytes and writes at most 1000. The second read of big.bin
  // and the third write are interrupted with EINTR. The copy must retry through all of this and
  // still match all 50000 bytes.
  f.read_cap[t.legacy / "big.bin"] = 3001;
  f.write_cap = 1000;
  f.faults = {{Op::read, t.legacy / "big.bin", 2, err(EINTR)}, {Op::write, {}, 3, err(EINTR)}};
  ASSERT_EQ(migrate(t, f), "");
  EXPECT_EQ(read_file(t.data / "big.bin"), bytes(50000, 3));
}

TEST(Migration, NoLegacyDataCreatesTheDataFolder) {
  TempDir tmp;
  Layout t(tmp.path());
  ASSERT_EQ(migrate(t), "");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.data)));
  // Only "." in the snapshot: the data folder is created empty.
  EXPECT_EQ(snapshot(t.data).size(), 1u);
  ASSERT_EQ(migrate(t), "") << "an existing data folder is accepted";
}

TEST(Migration, ExistingDataFolderIsMergedAndIdenticalFilesSkipped) {
  TempDir tmp;
  Layout t(tmp.path());
  make_legacy(t.legacy);
  const Snapshot legacy = snapshot(t.legacy);
  put(t.data / "settings.json", read_file(t.legacy / "settings.json"));
  put(t.data / "extra.txt", "mine");
  ::chmod(t.data.c_str(), 0750);
  // Inode of the identical file, to prove later that it was left in place rather than replaced.
  struct stat kept {};
  ::stat((t.data / "settings.json").c_str(), &kept);

  ASSERT_EQ(migrate(t), "");
  Snapshot expected = with_owner_rights(legacy);
  expected["."].mode = 0750;  // an existing folder keeps its own mode
  // The extra file is not part of the legacy tree, so it must survive the merge untouched.
  expected["extra.txt"] = Node{'f', 0644, "mine"};
  Snapshot got = snapshot(t.data);
  expected["settings.json"].mode = got["settings.json"].mode;  // the skipped file was not touched
  EXPECT_EQ(got, expected);
  struct stat st {};
  ::stat((t.data / "settings.json").c_str(), &st);
  // Same inode: the identical file was skipped, not rewritten.
  EXPECT_EQ(st.st_ino, kept.st_ino);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.legacy)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.retired)));
}

TEST(Migration, ConflictLeavesBothTreesUnchanged) {
  struct Case {
    const char* name;
    std::function<void(const Layout&)> setup;
    std::string entry;  // the conflicting entry, relative
  };
  const std::vector<Case> cases = {
      {"different store", [](const Layout& t) { put(t.data / "settings.json", "{}"); }, "settings.json"},
      {"same size, last byte differs",
       [](const Layout& t) {
         std::string b = bytes(20000, 1);
         // Same size and only the last bit differs, so only a full byte comparison can find the
         // conflict.
         b.back() ^= 1;
         put(t.data / "big.bin", b);
       },
       "big.bin"},
      {"directory against file", [](const Layout& t) { put(t.data / "sub", "file"); }, "sub"},
      {"file against directory", [](const Layout& t) { fs::create_directories(t.data / "settings.json"); },
       "settings.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Layout t(tmp.path());
    make_legacy(t.legacy);
    put(t.data / "other.txt", "x");
    c.setup(t);
    // A snapshot of the whole temporary root, so a staged file or retired folder left anywhere
    // would show as a change.
    const Snapshot before = snapshot(tmp.path());
    // The conflict message names the legacy entry and then the data entry, and neither tree may
    // change.
    EXPECT_EQ(migrate(t), conflict(t.legacy / c.entry, t.data / c.entry));
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

TEST(Migration, LinksAndSpecialFilesAreRefusedBeforeAnythingIsWritten) {
  // A FIFO opened for reading would wait for a writer; the watchdog ends the test instead.
  Watchdog watchdog;
  struct Case {
    const char* name;
    std::function<fs::path(const Layout&)> setup;  // returns the refused path
  };
  const std::vector<Case> cases = {
      {"link inside the legacy folder",
       [](const Layout& t) {
         // A relative link target: it is refused as a link, whether or not the target would
         // resolve.
         fs::create_symlink("../settings.json", t.legacy / "sub" / "link");
         return t.legacy / "sub" / "link";
       }},
      {"FIFO inside the legacy folder",
       [](const Layout& t) {
         make_fifo(t.legacy / "sub" / "pipe");
         return t.legacy / "sub" / "pipe";
       }},
      {"link in the data folder",
       [](const Layout& t) {
         fs::create_directories(t.data);
         fs::create_symlink(t.legacy / "sub", t.data / "sub");
         return t.data / "sub";
       }},
      {"FIFO in the data folder",
       [](const Layout& t) {
         fs::create_directories(t.data);
         make_fifo(t.data / "settings.json");
         return t.data / "settings.json";
       }},
      {"legacy folder is a link",
       [](const Layout& t) {
         // The real tree moves aside and the legacy path becomes a link to it, so the legacy root
         // itself must be refused.
         fs::rename(t.legacy, t.root / "real");
         fs::create_symlink(t.root / "real", t.legacy);
         return t.legacy;
       }},
      {"data folder is a link",
       [](const Layout& t) {
         fs::create_directories(t.root / "elsewhere");
         fs::create_directories(t.data.parent_path());
         fs::create_symlink(t.root / "elsewhere", t.data);
         return t.data;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Layout t(tmp.path());
    make_legacy(t.legacy);
    // Each setup returns the one path the refusal message must name, and nothing under the root
    // may change.
    const fs::path refused = c.setup(t);
    const Snapshot before = snapshot(tmp.path());
    EXPECT_EQ(migrate(t), reparse(refused));
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

TEST(Migration, EntryTurningIntoAFifoDuringTheCopyIsRefused) {
  Watchdog watchdog;
  TempDir tmp;
  Layout t(tmp.path());
  make_legacy(t.legacy);
  fs::create_directories(t.data);
  FaultyFs f;
  // After the pre-scan, just as the first directory is made.
  f.before = [&](Op op, const fs::path& p) {
    // Runs after the pre-scan, as the data folder is made. settings.json is swapped for a FIFO, so
    // the change is only caught when the file is opened for the copy.
    if (op == Op::make_dir && p == t.data) {
      fs::remove(t.legacy / "settings.json");
      make_fifo(t.legacy / "settings.json");
    }
  };
  EXPECT_EQ(migrate(t, f), reparse(t.legacy / "settings.json"));
  // The refusal leaves no staged file, and the legacy tree is kept.
  EXPECT_TRUE(staged_files(tmp.path()).empty());
  EXPECT_TRUE(fs::exists(t.legacy / "big.bin"));
}

TEST(Migration, NestingUpToSixtyFourLevelsIsAccepted) {
  for (int depth : {64, 65}) {
    SCOPED_TRACE(depth);
    TempDir tmp;
    Layout t(tmp.path());
    fs::path rel;
    // With depth 64 the file's relative path has 64 parts (63 directories and the file). With 65
    // the run is refused before the data folder is even created.
    for (int i = 1; i < depth; ++i) rel /= "d";
    rel /= "f";
    put(t.legacy / rel, "leaf");
    std::string e = migrate(t);
    if (depth == 64) {
      EXPECT_EQ(e, "");
      EXPECT_EQ(read_file(t.data / rel), "leaf");
    } else {
      EXPECT_EQ(e, "legacy Tobbin data is nested more than 64 directories deep at " + (t.legacy / rel).string());
      EXPECT_FALSE(fs::exists(t.data));
    }
  }
}

// ---------------------------------------------------------------- retired folder

TEST(Migration, RetiredFolderIsVerifiedAndRemoved) {
  TempDir tmp;
  Layout t(tmp.path());
  // The retired tree as a finished earlier run would leave it, with an identical copy already in
  // the data folder.
  make_legacy(t.retired);
  fs::create_directories(t.data);
  // overwrite_existing lets the recursive copy fill the data folder made just above.
  fs::copy(t.retired, t.data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const Snapshot data = snapshot(t.data);

  ASSERT_EQ(migrate(t), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.retired)));
  // The retired folder is checked against data and removed, and the data is left exactly as it
  // was.
  EXPECT_EQ(snapshot(t.data), data);
}

TEST(Migration, RetiredFolderThenLegacyFolderAreBothCompleted) {
  TempDir tmp;
  Layout t(tmp.path());
  // A finished earlier move (retired and data matching) plus new legacy data: one run must clear
  // the retired folder and migrate the new files too.
  put(t.retired / "settings.json", "old");
  put(t.data / "settings.json", "old");
  put(t.legacy / "notes.txt", "later");
  ASSERT_EQ(migrate(t), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.retired)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.legacy)));
  EXPECT_EQ(read_file(t.data / "notes.txt"), "later");
}

TEST(Migration, RetiredFolderWithoutDataFolderTouchesNothing) {
  TempDir tmp;
  Layout t(tmp.path());
  make_legacy(t.retired);
  put(t.legacy / "settings.json", "{}");
  const Snapshot before = snapshot(tmp.path());
  // A retired folder without its data copy stops the run with nothing changed, the legacy folder
  // included.
  EXPECT_EQ(migrate(t), "retired legacy data exists at " + t.retired.string() +
                            ", but its application-data copy is missing at " + t.data.string());
  EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST(Migration, RetiredFolderThatDiffersFromTheDataFolderIsKept) {
  TempDir tmp;
  Layout t(tmp.path());
  put(t.retired / "settings.json", "old");
  put(t.data / "settings.json", "changed since");
  // The retired copy differs from data, so it is reported as a conflict and kept as it is.
  EXPECT_EQ(migrate(t), conflict(t.retired / "settings.json", t.data / "settings.json"));
  EXPECT_EQ(read_file(t.retired / "settings.json"), "old");
}

// Read-only folders must not lock the owner out of the copy or stop the
// retired tree from going; as root nothing is read-only, so run as nobody.
TEST(Migration, ReadOnlyLegacyFoldersAsAnOrdinaryUser) {
  TempDir tmp;
  // Under "u" so that the temporary folder's own mode can be changed for the other user.
  Layout t(tmp.path() / "u");
  put(t.legacy / "locked" / "inner" / "x.txt", "x");
  make_legacy(t.legacy);
  ::chmod((t.legacy / "locked" / "inner").c_str(), 0500);
  fs::create_directories(t.data);
  const Snapshot legacy = snapshot(t.legacy);
  const bool root = ::geteuid() == 0;
  // As root, the whole tree is handed to one fixed unprivileged id and the temporary folder is
  // opened up, so the child can reach the tree after dropping privileges.
  if (root) {
    ::chmod(tmp.path().c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(t.root)) ::lchown(e.path().c_str(), 65534, 65534);
    ::lchown(t.root.c_str(), 65534, 65534);
  }

  // The child runs the migration. Its exit status: 3 if privileges could not be dropped, 1 on a
  // migration error (printed to stderr), 2 if no file can be created in the copied read-only
  // folder, 0 otherwise.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // setgid comes before setuid, because once the user id is not root the group can no longer be
    // changed.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto e = storage::migrate_legacy_data(t.legacy, t.data);
    // _exit leaves the child without running the parent's test framework handlers.
    if (e) {
      std::fprintf(stderr, "%s\n", e->text.c_str());
      ::_exit(1);
    }
    // The store can still be written into the copied read-only folder.
    int fd = ::open((t.data / "locked" / "new.json").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ::_exit(fd >= 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.retired)));
  Snapshot got = snapshot(t.data);
  // Removes the file the child created, so the rest is compared with the legacy tree.
  got.erase("locked/new.json");
  Snapshot expected = with_owner_rights(legacy);
  expected["."] = got["."];  // the data folder existed and keeps its mode
  EXPECT_EQ(got, expected);
}

// ---------------------------------------------------------------- overlap

TEST(Migration, OverlappingFoldersAreRefused) {
  struct Case {
    const char* name;
    std::string legacy, data;  // relative to the root; a trailing "/" is kept
    std::string expected;      // "{R}" is the root, "{C}" the root resolved; empty: success
  };
  const std::vector<Case> cases = {
      {"data inside legacy", "a", "a/data", "legacy and destination data directories must be separate: {R}/a and {R}/a/data"},
      {"legacy inside data", "a/b", "a", "legacy and destination data directories must be separate: {R}/a/b and {R}/a"},
      {"same folder with a trailing slash", "a", "a/", "legacy and destination data directories must be separate: {R}/a and {R}/a/"},
      {"through a link", "a", "link/data",
       "legacy and destination data directories resolve to overlapping paths: {C}/a and {C}/a/data"},
      {"link with a trailing slash", "a", "link/",
       "legacy and destination data directories resolve to overlapping paths: {C}/a and {C}/a"},
      {"spelled with ..", "a", "b/../a/data",
       "legacy and destination data directories resolve to overlapping paths: {C}/a and {C}/a/data"},
      {"sibling sharing a prefix", "a", "ab", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path r = tmp.path();
    put(r / "a" / "settings.json", "{}");
    fs::create_directories(r / "b");
    fs::create_symlink(r / "a", r / "link");
    const Snapshot before = snapshot(r);
    // Plain string concatenation keeps trailing slashes and ".." exactly as written.
    auto e = storage::migrate_legacy_data(r.string() + "/" + c.legacy, r.string() + "/" + c.data);
    // {R} becomes the temporary root as given and {C} its canonical form, since messages about
    // resolved paths show canonical paths.
    std::string expected = std::regex_replace(c.expected, std::regex("\\{R\\}"), r.string());
    expected = std::regex_replace(expected, std::regex("\\{C\\}"), fs::canonical(r).string());
    EXPECT_EQ(e ? e->text : "", expected);
    // Refused cases must change nothing. The sibling "ab", which shares a prefix with "a", is
    // accepted and receives the copy.
    if (!expected.empty()) EXPECT_EQ(snapshot(r), before);
    else EXPECT_EQ(read_file(r / "ab" / "settings.json"), "{}");
  }
}

TEST(Migration, ResolvingPaths) {
  TempDir tmp;
  // Canonical so that expected resolved paths match what the resolver returns.
  const fs::path r = fs::canonical(tmp.path());
  fs::create_directories(r / "x");
  fs::create_symlink(r / "x", r / "lx");
  struct Case {
    const char* name;
    fs::path path;
    std::vector<Fault> faults;
    std::string expected;  // a path, or an error text
  };
  // A missing tail is appended to the nearest existing ancestor once that ancestor is resolved,
  // e.g. lx/m1/m2 gives x/m1/m2. With every lstat failing as missing, no ancestor exists at all.
  const std::vector<Case> cases = {
      {"existing through a link", r / "lx", {}, (r / "x").string()},
      {"missing tail appended", r / "lx" / "m1" / "m2", {}, (r / "x" / "m1" / "m2").string()},
      {"relative to the current folder", "lx/m", {}, (r / "x" / "m").string()},
      {"current folder unknown", "lx/m", {{Op::current_dir, {}, 1, err(ENOENT)}},
       "resolve current directory at lx/m: No such file or directory (os error 2)"},
      {"ancestor unreadable", r / "lx" / "m", {{Op::lstat, r / "lx", 1, err(EACCES)}},
       "inspect migration path ancestor at " + (r / "lx").string() + ": Permission denied (os error 13)"},
      {"canonical form fails", r / "lx" / "m", {{Op::canonical, r / "lx", 1, err(ELOOP)}},
       "resolve migration path at " + (r / "lx").string() + ": Too many levels of symbolic links (os error 40)"},
      {"nothing exists", "/q/w", {{Op::lstat, {}, 0, err(ENOENT)}},
       "could not find an existing ancestor for migration path /q/w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFs f;
    // Relative paths resolve against r, and each case brings its own faults.
    f.cwd = r;
    f.faults = c.faults;
    auto got = storage::resolve_migration_path(f, c.path);
    // The result holds either an error or a resolved path; both are compared as text.
    if (auto* e = std::get_if<storage::Error>(&got)) EXPECT_EQ(e->text, c.expected);
    else EXPECT_EQ(std::get<fs::path>(got).string(), c.expected);
  }
}

// ---------------------------------------------------------------- files

TEST(Migration, FilesIdenticalComparesEveryByte) {
  Watchdog watchdog;
  TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  auto flip = [](std::string s, std::size_t at) {
    s[at] ^= 1;
    return s;
  };
  const std::string big = bytes(20000, 5);
  struct Case {
    const char* name;
    std::string a, b;
    std::size_t cap_a, cap_b;  // short reads; 0: whole buffers
    bool same;
  };
  // Caps of 3000 and 7001 make the two files' reads fall out of step, so equal bytes must be
  // compared across uneven chunks. Offset 8192 is the first byte of the second buffer.
  const std::vector<Case> cases = {
      {"both empty", "", "", 0, 0, true},
      {"same bytes", big, big, 0, 0, true},
      {"same bytes, reads of different lengths", big, big, 3000, 7001, true},
      {"last byte differs", big, flip(big, 19999), 3000, 7001, false},
      {"first byte of the second buffer differs", big, flip(big, 8192), 0, 0, false},
      {"different sizes", big, big.substr(1), 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(a, c.a);
    put(b, c.b);
    FaultyFs f;
    if (c.cap_a) f.read_cap[a] = c.cap_a;
    if (c.cap_b) f.read_cap[b] = c.cap_b;
    auto r = storage::files_identical(f, a, b);
    ASSERT_TRUE(std::holds_alternative<bool>(r)) << std::get<storage::Error>(r).text;
    EXPECT_EQ(std::get<bool>(r), c.same);
  }
  // A FIFO is never opened, so nothing waits for a writer.
  make_fifo(tmp.path() / "pipe");
  put(a, "");
  // The real file system is used here. The FIFO must compare as different without ever being
  // opened, which the watchdog would catch.
  auto r = storage::files_identical(platform::system_migration_fs(), a, tmp.path() / "pipe");
  ASSERT_TRUE(std::holds_alternative<bool>(r));
  EXPECT_FALSE(std::get<bool>(r));
}

TEST(Migration, DestinationAppearingJustBeforeInstall) {
  for (bool identical : {true, false}) {
    SCOPED_TRACE(identical ? "identical" : "different");
    TempDir tmp;
    Layout t(tmp.path());
    put(t.legacy / "settings.json", "legacy");
    fs::create_directories(t.data);
    const std::string racer = identical ? "legacy" : "racer!";
    FaultyFs f;
    f.before = [&](Op op, const fs::path& p) {
      // Fires as a staged file is renamed into place, making the destination appear between
      // staging and install.
      if (op == Op::rename && p.filename().string().rfind(kStaged, 0) == 0) put(t.data / "settings.json", racer);
    };
    std::string e = migrate(t, f);
    // Either way no staged file is left and the racing content is never overwritten.
    EXPECT_TRUE(staged_files(tmp.path()).empty());
    EXPECT_EQ(read_file(t.data / "settings.json"), racer);
    // Identical content counts as migrated and the legacy tree goes; different content is a
    // conflict that keeps the legacy file.
    if (identical) {
      EXPECT_EQ(e, "");
      EXPECT_FALSE(fs::exists(t.legacy));
    } else {
      EXPECT_EQ(e, conflict(t.legacy / "settings.json", t.data / "settings.json"));
      EXPECT_EQ(read_file(t.legacy / "settings.json"), "legacy");
    }
  }
}

TEST(Migration, LegacyFileChangingDuringTheCopyIsNotInstalled) {
  TempDir tmp;
  Layout t(tmp.path());
  put(t.legacy / "settings.json", "version 1");
  fs::create_directories(t.data);
  FaultyFs f;
  f.before = [&](Op op, const fs::path&) {
    // calls is counted before the hook runs, so the first sync (of the staged copy) changes the
    // legacy file after it was read.
    if (op == Op::sync && f.calls[Op::sync] == 1) put(t.legacy / "settings.json", "version 2");
  };
  // The change is detected, and the staged copy is discarded rather than installed.
  EXPECT_EQ(migrate(t, f), "legacy file changed while being migrated: " + (t.legacy / "settings.json").string());
  EXPECT_TRUE(staged_files(tmp.path()).empty());
  EXPECT_FALSE(fs::exists(t.data / "settings.json"));
  EXPECT_EQ(read_file(t.legacy / "settings.json"), "version 2");
}

// ---------------------------------------------------------------- failures

TEST(Migration, InjectedFailuresNameTheirActionAndLeaveNoStagedFiles) {
  TempDir paths_only;
  // One fixed root for every case, so the expected texts can be built once from its paths.
  const Layout p(paths_only.path());
  const fs::path L = p.legacy, D = p.data, notes = L / "sub" / "notes.txt";
  // Escapes regex metacharacters so that literal paths and texts can sit inside the pattern.
  auto escape = [](const std::string& s) { return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); };
  struct Case {
    const char* name;
    Fault fault;
    std::string expected;  // "{S}" stands for the staged file; empty: success
    // False only for "move". Without a data folder the whole legacy folder is renamed, so the same
    // failed rename reads as a failed move rather than a failed retire.
    bool data_exists = true;
  };
  auto at = [](const std::string& action, const fs::path& path, const std::string& error) {
    return action + " at " + path.string() + ": " + error;
  };
  const std::string eacces = "Permission denied (os error 13)", eio = "Input/output error (os error 5)";
  // nth picks the pass. For notes, lstat 1 is the pre-scan, 2 the copy and 3 verification;
  // open_read 2 and read 3 are the comparison. EEXIST on a staged name and EINTR on a read are
  // retried and succeed.
  const std::vector<Case> cases = {
      {"listing", {Op::open_dir, L, 1, err(EACCES)}, at("read legacy data directory", L, eacces)},
      {"listing entry", {Op::read_dir, L, 1, err(EIO)}, at("read legacy entry", L, eio)},
      {"pre-scan metadata", {Op::lstat, notes, 1, err(EIO)}, at("inspect legacy data", notes, eio)},
      {"copy metadata", {Op::lstat, notes, 2, err(EIO)}, at("inspect legacy entry", notes, eio)},
      {"parent folder", {Op::make_dirs, {}, 1, err(EACCES)}, at("create application-data parent directory", D.parent_path(), eacces)},
      {"directory", {Op::make_dir, D / "sub", 1, err(EACCES)}, at("create application-data directory", D / "sub", eacces)},
      {"open", {Op::open_read, notes, 1, err(EACCES)}, at("open legacy file", notes, eacces)},
      {"staged file", {Op::create_exclusive, {}, 1, err(EACCES)}, at("create staged migration file", D / "sub", eacces)},
      {"staged name taken", {Op::create_exclusive, {}, 1, err(EEXIST)}, ""},
      {"read", {Op::read, notes, 1, err(EIO)}, at("copy legacy file", notes, eio)},
      {"interrupted read", {Op::read, notes, 1, err(EINTR)}, ""},
      {"write", {Op::write, {}, 1, err(ENOSPC)}, at("copy legacy file", notes, "No space left on device (os error 28)")},
      {"staged sync", {Op::sync, {}, 1, err(EIO)}, "sync staged migration file at {S}: " + eio},
      {"staged mode", {Op::set_mode, {}, 1, err(EPERM)}, "preserve migrated file permissions at {S}: Operation not permitted (os error 1)"},
      {"comparison metadata", {Op::stat, notes, 1, err(EIO)}, at("inspect file during migration", notes, eio)},
      {"comparison open", {Op::open_read, notes, 2, err(EACCES)}, at("open file for comparison", notes, eacces)},
      {"comparison read", {Op::read, notes, 3, err(EIO)}, eio},
      {"install", {Op::rename, {}, 1, err(EIO)}, at("install migrated file", D / "sub" / "notes.txt", eio)},
      {"installed sync", {Op::sync, {}, 2, err(EIO)}, at("sync migrated file", D / "sub" / "notes.txt", eio)},
      {"directory mode", {Op::set_dir_mode, D / "sub", 1, err(EPERM)},
       at("preserve migrated directory permissions", D / "sub", "Operation not permitted (os error 1)")},
      {"directory sync", {Op::sync_dir, D / "sub", 1, err(EIO)}, at("sync migrated directory", D / "sub", eio)},
      {"verify legacy", {Op::lstat, notes, 3, err(EIO)}, at("verify legacy data", notes, eio)},
      {"verify copy", {Op::lstat, D / "sub" / "notes.txt", 3, err(ENOENT)},
       at("verify migrated data", D / "sub" / "notes.txt", "No such file or directory (os error 2)")},
      {"verify listing", {Op::open_dir, L / "sub", 3, err(EACCES)}, at("verify legacy directory", L / "sub", eacces)},
      {"verify listing entry", {Op::read_dir, L / "sub", 5, err(EIO)}, at("verify legacy entry", L / "sub", eio)},
      {"resolve", {Op::canonical, L, 1, err(EIO)}, at("resolve migration path", L, eio)},
      {"retire", {Op::rename, L, 1, err(EACCES)}, at("retire verified legacy Tobbin data", L, eacces)},
      {"remove", {Op::remove_tree, {}, 1, err(EACCES)}, at("remove retired legacy Tobbin data", p.retired, eacces)},
      {"move", {Op::rename, L, 1, err(EACCES)}, at("move legacy Tobbin data into application data", L, eacces), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same paths as `p`, so that the expected texts hold.
    fs::remove_all(p.root);
    Layout t(p.root);
    put(notes, "some notes");
    if (c.data_exists) fs::create_directories(t.data);
    const Snapshot legacy = snapshot(L);

    FaultyFs f;
    f.faults = {c.fault};
    std::string e = migrate(t, f);
    // Where the message names the staged file, its random six-character suffix is matched by a
    // pattern.
    if (auto s = c.expected.find("{S}"); s != std::string::npos) {
      // The staged file's name is random.
      std::regex re(escape(c.expected.substr(0, s)) + escape((D / "sub").string()) +
                    "/\\.tobbin-migration-[A-Za-z0-9]{6}" + escape(c.expected.substr(s + 3)));
      EXPECT_TRUE(std::regex_match(e, re)) << e;
    } else {
      EXPECT_EQ(e, c.expected);
    }
    EXPECT_TRUE(staged_files(p.root).empty());
    if (c.expected.empty()) {
      EXPECT_EQ(read_file(D / "sub" / "notes.txt"), "some notes");
      EXPECT_FALSE(fs::exists(fs::symlink_status(L)));
      continue;
    }
    // Whichever of the legacy and retired folders exists still holds the original tree.
    EXPECT_EQ(snapshot(fs::exists(L) ? L : p.retired), legacy) << "older data is kept until it is copied";

    // Nothing was rolled back, and the next start finishes the job.
    ASSERT_EQ(migrate(t), "");
    EXPECT_EQ(read_file(D / "sub" / "notes.txt"), "some notes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(L)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.retired)));
  }
}

// ---------------------------------------------------------------- interruption

// A tobbin-invoke run on the layout; it starts up (migrating) and ends at
// the end of its input.
std::unique_ptr<testkit::Child> spawn_invoke(const Layout& t) {
  // Drops any inherited TOBBIN_DIR, HOME and XDG_DATA_HOME, so only the two set below, inside this
  // layout's root, reach the child.
  std::vector<std::string> env;
  for (const auto& v : testkit::current_environment()) {
    if (v.starts_with("TOBBIN_DIR=") || v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=")) continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + (t.root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (t.root / "xdg").string());
  return testkit::Child::start({TOBBIN_INVOKE_PATH}, env);
}

// The child's exit status, or -1 when it had to be killed after `limit`.
int wait_for(testkit::Child& c, std::chrono::milliseconds limit) {
  // Waits up to `limit`; a child still running by then is stopped and reported as -1.
  if (auto code = c.wait_exit(limit)) return *code;
  c.stop();
  return -1;
}

TEST(MigrationInterrupted, KilledAnywhereTheNextStartCompletesIt) {
  TempDir tmp;
  // A fresh seed for each run, shown in failures so a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  // Many small files over several folders, empty ones and one of 200 KiB.
  std::map<std::string, std::string> files;
  const char* dirs[] = {"", "a/", "a/b/", "a/b/c/", "d/", "d/e/", "f/"};
  for (int i = 0; i < 40; ++i) {
    // Every tenth file is empty, other sizes are random, and i % 7 spreads the files over the
    // seven folders.
    std::size_t size = i % 10 == 0 ? 0 : std::uniform_int_distribution<std::size_t>(1, 20000)(rng);
    files[std::string(dirs[i % 7]) + "file" + std::to_string(i)] = bytes(size, rng());
  }
  files["d/large.bin"] = bytes(200 * 1024, rng());
  auto build = [&](const Layout& t, bool data_exists) {
    for (const auto& [rel, content] : files) put(t.legacy / rel, content);
    fs::create_directories(t.legacy / "empty");
    if (data_exists) fs::create_directories(t.data);
  };
  auto check = [&](const Layout& t) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.legacy)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.retired)));
    EXPECT_TRUE(fs::is_directory(t.data / "empty"));
    for (const auto& [rel, content] : files) {
      ASSERT_TRUE(fs::exists(t.data / rel)) << rel;
      ASSERT_EQ(read_file(t.data / rel), content) << rel;
    }
    // Besides the data, at most copies a killed run had not installed yet.
    for (const auto& [rel, node] : snapshot(t.data)) {
      if (rel == "." || node.kind == 'd' || files.count(rel)) continue;
      EXPECT_EQ(fs::path(rel).filename().string().rfind(kStaged, 0), 0u) << "stray entry " << rel;
    }
  };

  // One whole run gives the time span to kill within.
  Layout first(tmp.path() / "round0");
  build(first, true);
  // One uninterrupted run measures how long a migration takes; kill times are drawn from that
  // span.
  auto started = std::chrono::steady_clock::now();
  auto whole = spawn_invoke(first);
  ASSERT_TRUE(whole);
  ASSERT_EQ(wait_for(*whole, std::chrono::seconds(30)), 0) << whole->transcript();
  const long span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  check(first);

  // The rounds are independent and mostly wait for the disk: run a few at once.
  constexpr int kRounds = 25;
  // Shared by the four workers to hand out rounds. It starts at 1 because round 0 was the timing
  // run.
  std::atomic<int> next{1};
  auto worker = [&] {
    for (int round; (round = next++) < kRounds;) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Each round's generator comes from the logged seed plus its number, so a round does the
      // same thing whichever worker runs it.
      std::mt19937 r(seed + static_cast<unsigned>(round));
      Layout t(tmp.path() / ("round" + std::to_string(round)));
      // Rounds 6, 12, 18 and 24 start without a data folder and so take the single-rename road.
      build(t, round % 6 != 0);  // now and then the one-rename road
      // One to three kills, each at a random point within the measured span.
      int kills = std::uniform_int_distribution<int>(1, 3)(r);
      for (int k = 0; k < kills; ++k) {
        auto c = spawn_invoke(t);
        ASSERT_TRUE(c);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, span)(r)));
        ::kill(c->pid(), SIGKILL);
        // A killed child must be reaped within 30 seconds; -1 means it had to be stopped.
        ASSERT_NE(wait_for(*c, std::chrono::seconds(30)), -1) << "a killed run did not end";
      }
      auto last = spawn_invoke(t);
      ASSERT_TRUE(last);
      // The final uninterrupted run must exit 0 and leave the complete data.
      ASSERT_EQ(wait_for(*last, std::chrono::seconds(30)), 0) << last->transcript();
      check(t);
    }
  };
  std::vector<std::thread> workers;
  // Four workers run rounds in parallel and are all joined before the test ends.
  for (int i = 0; i < 4; ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
}

}  // namespace
