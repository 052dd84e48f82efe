/*
 * Implements the platform file-system layer with POSIX and Linux calls, reporting errno as
 * generic-category error codes instead of throwing. replace_file_atomically names its mkostemp
 * file after the target, and replacement_files finds such files by the same name shape through
 * is_replacement_name, so the suffix and the letter count bind the two together. FileLock keeps
 * its flock by owning the descriptor for the object's life. The home and data folders come from
 * environment variables first, then from the password database.
 */
#include "platform/fs.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fs.h>
#include <sys/syscall.h>

namespace platform {
namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

int open_dir(const fs::path& dir) {
  // An empty path, the parent of a bare file name, means the current directory.
  return ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Flushes the folder itself so that a rename made in it survives a crash.
std::error_code fsync_dir(const fs::path& dir) {
  int fd = open_dir(dir);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

// write may take fewer bytes than asked; the loop resumes from where it stopped and retries when a
// signal interrupts.
std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary name of a replacement: the target's name, this suffix and the
// six letters or digits mkostemp puts in place of "XXXXXX".
constexpr std::string_view kReplacementSuffix = ".tmp-";
// Must equal the run of X that mkostemp replaces, or is_replacement_name would miss the files it
// makes.
constexpr std::size_t kUniqueLetters = 6;

// Example: for target "store.json", "store.json.tmp-a1B2c3" has 10 + 5 + 6 = 21 characters and
// matches; "store.json.tmp-a1B2c" fails on its length, and "store.json.tmp-a1B2c_" on the
// underscore.
bool is_replacement_name(std::string_view name, std::string_view target) {
  if (name.size() != target.size() + kReplacementSuffix.size() + kUniqueLetters) return false;
  if (name.substr(0, target.size()) != target) return false;
  name.remove_prefix(target.size());
  if (name.substr(0, kReplacementSuffix.size()) != kReplacementSuffix) return false;
  name.remove_prefix(kReplacementSuffix.size());
  // ASCII only, whatever the locale.
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::string os_error_text(const std::error_code& ec) {
  std::string msg = ec.message();
  while (!msg.empty() && std::isspace(static_cast<unsigned char>(msg.back()))) msg.pop_back();
  // Example: code 2 with message "No such file or directory\n" gives "No such file or directory
  // (os error 2)".
  return msg + " (os error " + std::to_string(ec.value()) + ")";
}

std::optional<Metadata> symlink_status(const fs::path& p, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  // A missing entry gives none with ec cleared, any other failure none with ec set, so callers
  // tell the two apart by ec.
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ec = last_error();
    return std::nullopt;
  }
  EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::file
                   : S_ISDIR(st.st_mode) ? EntryKind::directory
                   : S_ISLNK(st.st_mode) ? EntryKind::symlink
                                         : EntryKind::other;
  // The 07777 mask keeps the setuid, setgid and sticky bits along with the permission bits.
  return Metadata{kind, static_cast<std::uint32_t>(st.st_mode & 07777)};
}

std::error_code create_directory(const fs::path& p, std::uint32_t mode) {
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
  return {};
}

std::error_code create_directories(const fs::path& p, std::uint32_t leaf_mode) {
  if (p.empty()) return {};
  struct stat st {};
  // stat follows links, so a link to a directory already counts as done.
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (::mkdir(p.c_str(), static_cast<mode_t>(leaf_mode)) == 0) return {};
  auto ec = last_error();
  // Only a missing parent is made here; any other failure (a file standing in
  // the path, say) is reported as it is.
  fs::path parent = p.parent_path();
  // Example: for a/b/c where only a exists, mkdir a/b/c fails with ENOENT, the call for a/b
  // succeeds, and the retry makes a/b/c with leaf_mode. Comparing parent with p stops the
  // recursion at "/", whose parent is itself.
  if (ec == std::errc::no_such_file_or_directory && !parent.empty() && parent != p) {
    if (auto pec = create_directories(parent, 0777)) return pec;
    if (::mkdir(p.c_str(), static_cast<mode_t>(leaf_mode)) == 0) return {};
    ec = last_error();
  }
  // Someone else may have made it meanwhile, or a trailing "." or "..".
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return ec;
}

std::error_code read_file(const fs::path& p, std::string& out) {
  out.clear();
  // O_NONBLOCK keeps a FIFO in the path from blocking the open.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return last_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    auto ec = S_ISDIR(st.st_mode) ? std::error_code(EISDIR, std::generic_category())
                                  : std::error_code(EINVAL, std::generic_category());
    ::close(fd);
    return ec;
  }
  // The size only sizes the reservation; reading goes on until EOF, so a file that grows meanwhile
  // is read whole.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

std::error_code replace_file_atomically(const fs::path& p, std::string_view data,
                                        std::uint32_t mode) {
  // The temporary file sits in the target's folder so the rename stays within one file system.
  fs::path dir = p.parent_path();
  std::string tmpl = p.string();
  tmpl.append(kReplacementSuffix).append(kUniqueLetters, 'X');
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, data);
  // fchmod gives the exact mode with no umask applied; mkostemp made the file owner-only.
  if (!ec && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) ec = last_error();
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  // Each step runs only if all before it succeeded; on any failure the temporary file is removed.
  // A failing folder flush is reported although the replacement has already happened.
  if (!ec && ::rename(tmpl.c_str(), p.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(tmpl.c_str());
    return ec;
  }
  return fsync_dir(dir);
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  // Called through syscall(); RENAME_NOREPLACE makes the kernel fail with EEXIST rather than
  // overwrite `to`.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
  // The file system cannot rename without replacing: a hard link cannot
  // replace either, so link then unlink gives the same guarantee for files.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) return last_error();
  return {};
}

std::vector<fs::path> replacement_files(const fs::path& p, std::error_code& ec) {
  ec.clear();
  std::vector<fs::path> found;
  fs::path dir = p.parent_path();
  const std::string target = p.filename().string();
  int dfd = open_dir(dir);
  // On success fdopendir takes over dfd and closedir closes it; only on failure is dfd closed by
  // hand.
  DIR* listing = dfd < 0 ? nullptr : ::fdopendir(dfd);
  if (!listing) {
    ec = last_error();
    if (dfd >= 0) ::close(dfd);
    return found;
  }
  for (;;) {
    // Cleared before each read so a null from readdir at the end of the listing can be told from
    // an error, which ends the loop with ec set and the files found so far.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) ec = last_error();
      break;
    }
    if (!is_replacement_name(entry->d_name, target)) continue;
    struct stat st {};
    // Entries that are links, or that vanish before fstatat, are skipped without an error.
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      found.push_back(dir / entry->d_name);
  }
  ::closedir(listing);
  return found;
}

std::error_code remove_file(const fs::path& p) {
  // unlink never removes a folder, and removes a link itself.
  if (::unlink(p.c_str()) != 0) return last_error();
  return {};
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FileLock::acquire(const fs::path& p) {
  // A second acquire on a held lock succeeds at once.
  if (fd_ >= 0) return {};
  // Non-blocking open: a FIFO standing in its place must not hang us.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  // A lock file that exists in a folder we cannot write to still locks.
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    auto ec = last_error();
    fd = ::open(p.c_str(), O_RDONLY | kFlags);
    if (fd < 0) return errno == ENOENT ? ec : last_error();
  }
  if (fd < 0) return last_error();
  struct stat st {};
  // Only a regular file is locked; anything else opened through the flags fails with EINVAL.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {EINVAL, std::generic_category()};
  }
  // Blocks until the lock is granted, retrying when a signal interrupts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    auto ec = last_error();
    ::close(fd);
    return ec;
  }
  // Stored only once locked, so the destructor's close is what releases the lock.
  fd_ = fd;
  return {};
}

std::optional<FileStamp> file_stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  // stat follows links. Example: 5 seconds and 7 nanoseconds give an mtime_ns of 5000000007.
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (auto h = get_env("HOME"); h && !h->empty()) return fs::path(*h);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> local_data_dir(std::string& error) {
  // A relative XDG_DATA_HOME is ignored, as the XDG base-directory specification requires.
  if (auto x = get_env("XDG_DATA_HOME"); x && fs::path(*x).is_absolute()) return fs::path(*x);
  auto home = home_dir();
  if (!home) {
    error = "the home folder could not be found";
    return std::nullopt;
  }
  return *home / ".local" / "share";
}

}  // namespace platform
