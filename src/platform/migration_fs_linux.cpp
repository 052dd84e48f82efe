/*
 * Implements MigrationFs with POSIX calls: each method wraps one system call and turns errno into
 * a std::error_code in the generic category, and descriptors handed out are the caller's to close.
 * PosixDirReader owns a directory stream and yields names without "." and ".."; open_dir gives one
 * to callers, and remove_tree_at uses one per folder while it removes a tree depth-first through
 * directory descriptors, not following links where it stats and opens. system_migration_fs hands
 * every caller the same instance.
 */
#include "platform/migration_fs.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// errno must be read right after the failing call, since any call in between may change it; hence
// the error is saved before close further down.
std::error_code last_error() { return {errno, std::generic_category()}; }

EntryKind kind_of(mode_t mode) {
  return S_ISREG(mode) ? EntryKind::file
         : S_ISDIR(mode) ? EntryKind::directory
         : S_ISLNK(mode) ? EntryKind::symlink
                         : EntryKind::other;
}

Metadata metadata_of(const struct stat& st) {
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  return Metadata{kind_of(st.st_mode), static_cast<std::uint32_t>(st.st_mode & 07777)};
}

class PosixDirReader final : public DirReader {
 public:
  explicit PosixDirReader(DIR* dir) : dir_(dir) {}
  // closedir also closes the descriptor given to fdopendir, so that descriptor must not be closed
  // again once the reader owns it.
  ~PosixDirReader() override { ::closedir(dir_); }
  PosixDirReader(const PosixDirReader&) = delete;
  PosixDirReader& operator=(const PosixDirReader&) = delete;

  std::optional<std::string> next(std::error_code& ec) override {
    ec.clear();
    for (;;) {
      // readdir returns null both at the end and on failure; resetting errno tells the two apart.
      errno = 0;
      const dirent* e = ::readdir(dir_);
      if (!e) {
        if (errno != 0) ec = last_error();
        return std::nullopt;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      return std::string(e->d_name);
    }
  }

 private:
  DIR* dir_;
};

// Removes `name` inside `parent` (a directory descriptor or AT_FDCWD).
std::error_code remove_tree_at(int parent, const char* name) {
  struct stat st {};
  // A name that is gone fails with ENOENT, which the parent's loop below skips, so an entry
  // vanishing mid-walk is no failure.
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0) return last_error();
    return {};
  }
  // A folder the owner may not read or change cannot be emptied; it is about
  // to go, so give the rights back first.
  const mode_t needed = S_IRWXU;
  // Example: a folder with mode 0500 lacks write for the owner, so it becomes 0700 before it is
  // opened.
  if ((st.st_mode & needed) != needed &&
      ::fchmodat(parent, name, (st.st_mode & 07777) | needed, 0) != 0)
    return last_error();
  // O_NOFOLLOW refuses the name if it became a link after fstatat looked at it.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);
  // When fdopendir fails the descriptor is still ours and must be closed here.
  if (!dir) {
    auto ec = last_error();
    ::close(fd);
    return ec;
  }
  // All names are read before any is removed, so the folder is not changed while it is being read,
  // where readdir's results would be unspecified.
  std::vector<std::string> names;
  {
    // The block ends the reader, closing the folder's descriptor before the folder itself is
    // removed.
    PosixDirReader reader(dir);
    std::error_code ec;
    while (auto n = reader.next(ec)) names.push_back(std::move(*n));
    if (ec) return ec;
    for (const auto& n : names) {
      auto rec = remove_tree_at(::dirfd(dir), n.c_str());
      // A child that has gone is skipped; any other error stops the walk and leaves the rest in
      // place.
      if (rec && rec != std::errc::no_such_file_or_directory) return rec;
    }
  }
  // Fails with ENOTEMPTY when something was added to the folder during the walk.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return last_error();
  return {};
}

class SystemMigrationFs final : public MigrationFs {
 public:
  std::optional<Metadata> lstat(const fs::path& p, std::error_code& ec) override {
    ec.clear();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) ec = last_error();
      return std::nullopt;
    }
    return metadata_of(st);
  }

  std::optional<Metadata> stat(const fs::path& p, std::uint64_t& size, std::error_code& ec) override {
    ec.clear();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      ec = last_error();
      return std::nullopt;
    }
    // `size` is written only on success.
    size = static_cast<std::uint64_t>(st.st_size);
    return metadata_of(st);
  }

  std::unique_ptr<DirReader> open_dir(const fs::path& p, std::error_code& ec) override {
    ec.clear();
    // O_NOFOLLOW makes a link at `p` fail with ELOOP instead of listing its target.
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ec = last_error();
      return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ec = last_error();
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixDirReader>(dir);
  }

  int open_read(const fs::path& p, bool follow_links, std::error_code& ec) override {
    ec.clear();
    // Non-blocking, so that opening a FIFO that replaced the file returns at once.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    int fd = ::open(p.c_str(), flags);
    if (fd < 0) {
      ec = last_error();
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ec = last_error();
    } else if (!S_ISREG(st.st_mode)) {
      // A folder is refused with EISDIR and any other non-regular file with EINVAL; O_NONBLOCK
      // stays on an accepted descriptor, which does not change reads of a regular file.
      ec = std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category());
    }
    if (ec) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int create_exclusive(const fs::path& p, std::error_code& ec) override {
    ec.clear();
    // O_EXCL fails with EEXIST for any existing name, a dangling link included; the 0600 mode is
    // further narrowed by the umask.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) ec = last_error();
    return fd;
  }

  std::size_t read(int fd, char* buf, std::size_t n, std::error_code& ec) override {
    ec.clear();
    // An interrupted read returns 0 with `ec` set, so callers must check `ec` before taking 0 as
    // the end of the file.
    ssize_t got = ::read(fd, buf, n);
    if (got < 0) {
      ec = last_error();
      return 0;
    }
    return static_cast<std::size_t>(got);
  }

  std::size_t write(int fd, const char* buf, std::size_t n, std::error_code& ec) override {
    ec.clear();
    // A short write returns the count actually written; the caller writes the rest.
    ssize_t put = ::write(fd, buf, n);
    if (put < 0) {
      ec = last_error();
      return 0;
    }
    return static_cast<std::size_t>(put);
  }

  std::error_code sync(int fd) override {
    if (::fsync(fd) != 0) return last_error();
    return {};
  }

  std::error_code set_mode(int fd, std::uint32_t mode) override {
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
  }

  void close(int fd) override { ::close(fd); }

  std::error_code make_dir(const fs::path& p) override {
    if (::mkdir(p.c_str(), 0700) != 0) return last_error();
    return {};
  }

  std::error_code make_dirs(const fs::path& p) override { return create_directories(p, 0777); }

  std::error_code set_dir_mode(const fs::path& p, std::uint32_t mode) override {
    // O_NOFOLLOW keeps a link at `p` from having its target's mode changed.
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code ec;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) ec = last_error();
    ::close(fd);
    return ec;
  }

  std::error_code sync_dir(const fs::path& p) override {
    // Syncing the folder itself makes the names created or renamed in it durable.
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code ec;
    if (::fsync(fd) != 0) ec = last_error();
    ::close(fd);
    return ec;
  }

  std::error_code rename_no_replace(const fs::path& from, const fs::path& to) override {
    return platform::rename_no_replace(from, to);
  }

  std::error_code remove_file(const fs::path& p) override {
    if (::unlink(p.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code remove_tree(const fs::path& p) override {
    return remove_tree_at(AT_FDCWD, p.c_str());
  }

  fs::path canonical(const fs::path& p, std::error_code& ec) override {
    ec.clear();
    // With a null buffer realpath allocates the result, which is freed after it is copied into the
    // path.
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) {
      ec = last_error();
      return {};
    }
    fs::path out(real);
    std::free(real);
    return out;
  }

  fs::path current_dir(std::error_code& ec) override {
    ec.clear();
    std::vector<char> buf(PATH_MAX);
    for (;;) {
      if (::getcwd(buf.data(), buf.size())) return fs::path(buf.data());
      if (errno != ERANGE) {
        ec = last_error();
        return {};
      }
      // Example: a 4096-byte buffer that is too small is retried with 8192, and so on until getcwd
      // fits or fails otherwise.
      buf.resize(buf.size() * 2);
    }
  }
};

}  // namespace

MigrationFs& system_migration_fs() {
  // Built on the first call; the language makes that first construction happen once even with
  // several threads.
  static SystemMigrationFs instance;
  return instance;
}

// EXDEV compares equal to std::errc::cross_device_link through the generic category.
bool is_different_volume(const std::error_code& ec) { return ec == std::errc::cross_device_link; }

}  // namespace platform
