#pragma once
// File-system primitives of the operating system, as the store needs them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// An operating-system error as a person reads it: the system's message for the
// code, trailing white space removed, then " (os error N)".
std::string os_error_text(const std::error_code& ec);

enum class EntryKind { file, directory, symlink, other };

struct Metadata {
  EntryKind kind;
  std::uint32_t mode;  // permission bits
};

// The entry's own metadata (links are not followed); none when it does not exist.
std::optional<Metadata> symlink_status(const fs::path& p, std::error_code& ec);

// Creates one directory with `mode` (umask applied). EEXIST is reported as such.
std::error_code create_directory(const fs::path& p, std::uint32_t mode);

// Creates every missing parent of `p` and `p` itself; the last one with `mode`.
// An existing directory (or a link to one) is fine.
std::error_code create_directories(const fs::path& p, std::uint32_t leaf_mode);

// Reads a whole file.
std::error_code read_file(const fs::path& p, std::string& out);

// Replaces `p` with `data` so that a reader sees the old or the new file, never
// a part of one: a private temporary file in the same folder is written and
// flushed, renamed over `p`, and the folder flushed. The new file gets `mode`.
std::error_code replace_file_atomically(const fs::path& p, std::string_view data,
                                        std::uint32_t mode);

// Renames, failing with EEXIST when `to` exists, never replacing it.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to);

// The temporary files of replace_file_atomically for `p` in `p`'s folder:
// names of exactly its pattern that are regular files (links not followed).
// Left there only by a writer killed midway, or one at work right now.
std::vector<fs::path> replacement_files(const fs::path& p, std::error_code& ec);

// Removes one name that is not a folder: a link itself is removed, never what
// it points to.
std::error_code remove_file(const fs::path& p);

// An exclusive advisory lock (flock) on a file, shared with every process
// that locks the same file, held until the object is destroyed.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Opens `p` (created owner-only when missing, never through a link) and
  // waits for the lock.
  std::error_code acquire(const fs::path& p);

 private:
  int fd_ = -1;
};

// Identity of a file's current content: changes when it is replaced or written.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const fs::path& p);

// Environment variable; none when unset.
std::optional<std::string> get_env(const char* name);

// The user's home folder ($HOME, else the password database).
std::optional<fs::path> home_dir();

// The local application-data folder: $XDG_DATA_HOME when absolute, else
// ~/.local/share. The error text says why it cannot be had.
std::optional<fs::path> local_data_dir(std::string& error);

}  // namespace platform
