/*
 * Makes one private folder per run with mkdtemp and holds an exclusive flock on its descriptor
 * while the RunFolder lives; closing that descriptor in the destructor releases it.
 * remove_left_run_folders takes a non-blocking flock on each matching folder, so a folder a
 * running program holds is skipped. Because cleanup can remove a new folder before its creator
 * locks it, create checks the link count after locking and tries again.
 */
#include "platform/run_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

constexpr int kRandomLength = 6;  // the X's of mkdtemp

bool is_run_folder_name(std::string_view name, std::string_view prefix) {
  // With prefix "run-", a name must have exactly 10 characters, the last 6 ASCII letters or
  // digits.
  if (name.size() != prefix.size() + kRandomLength || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

int lock(int fd, int how) {
  int r;
  do r = ::flock(fd, how);
  while (r != 0 && errno == EINTR);
  return r;
}

// Whether the folder holds nothing but files named in `files`.
bool holds_only(int dir_fd, const std::vector<std::string>& files) {
  // closedir closes the descriptor it was given, so a duplicate is handed over and dir_fd stays
  // usable for fstatat.
  DIR* dir = ::fdopendir(::dup(dir_fd));
  if (!dir) return false;
  bool only = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool known = false;
    for (const auto& f : files) known = known || name == f;
    struct stat st {};
    // A named entry that is a link, a folder or cannot be examined also counts as something else.
    if (!known || ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      only = false;
      break;
    }
  }
  ::closedir(dir);
  return only;
}

}  // namespace

std::unique_ptr<RunFolder> RunFolder::create(const std::string& base, const std::string& prefix, std::string& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + "/" + prefix + std::string(kRandomLength, 'X');
    // A failing mkdtemp ends creation at once; only a folder lost before it was held leads to
    // another attempt, up to 100.
    if (!::mkdtemp(path.data())) {  // mode 0700
      error = "could not create a folder in " + base + ": " + std::strerror(errno);
      return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // already taken away
    // A start cleaning up may have found it before it was held: it is then
    // gone by the time the lock is ours.
    struct stat st {};
    // A folder removed between mkdtemp and the lock has a link count of 0.
    if (lock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
      return std::unique_ptr<RunFolder>(new RunFolder(fd, std::move(path)));
    ::close(fd);
  }
  error = "could not create a folder in " + base;
  return nullptr;
}

RunFolder::~RunFolder() {
  // Failures are ignored; rmdir fails and leaves the folder when it still holds files not named to
  // it.
  for (const auto& name : files_) ::unlinkat(fd_, name.c_str(), 0);
  ::rmdir(path_.c_str());
  ::close(fd_);
}

void RunFolder::holds(const std::string& name) {
  for (const auto& f : files_)
    if (f == name) return;
  files_.push_back(name);
}

void remove_left_run_folders(const std::string& base, const std::string& prefix,
                             const std::vector<std::string>& files) {
  int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return;
  DIR* dir = ::fdopendir(::dup(base_fd));
  if (!dir) {
    ::close(base_fd);
    return;
  }
  std::vector<std::string> names;
  // Names are collected first and the listing is closed before anything in the base folder is
  // removed.
  while (dirent* entry = ::readdir(dir))
    if (is_run_folder_name(entry->d_name, prefix)) names.emplace_back(entry->d_name);
  ::closedir(dir);

  for (const auto& name : names) {
    int fd = ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // not a folder, or not ours to read
    struct stat st {};
    bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // A running program holds its folder for as long as it runs.
    if (ours && lock(fd, LOCK_EX | LOCK_NB) == 0 && holds_only(fd, files)) {
      for (const auto& file : files) ::unlinkat(fd, file.c_str(), 0);
      ::unlinkat(base_fd, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }
  ::close(base_fd);
}

}  // namespace platform
