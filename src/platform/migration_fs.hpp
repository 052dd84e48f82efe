#pragma once
// The file-system operations the migration of older data uses, behind one
// interface so that tests can make any of them fail.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/fs.hpp"

namespace platform {

namespace fs = std::filesystem;

// Names of one directory, "." and ".." left out.
class DirReader {
 public:
  virtual ~DirReader() = default;
  // The next name; none at the end or on failure (then `ec` is set).
  virtual std::optional<std::string> next(std::error_code& ec) = 0;
};

// File handles are the system's descriptors; -1 is none.
class MigrationFs {
 public:
  virtual ~MigrationFs() = default;

  // The entry's own metadata (links not followed); none, without an error, when
  // it does not exist.
  virtual std::optional<Metadata> lstat(const fs::path& p, std::error_code& ec) = 0;
  // Links followed; a missing file is an error. `size` is the length in bytes.
  virtual std::optional<Metadata> stat(const fs::path& p, std::uint64_t& size,
                                       std::error_code& ec) = 0;
  virtual std::unique_ptr<DirReader> open_dir(const fs::path& p, std::error_code& ec) = 0;

  // Opens a regular file for reading; anything else is refused without being
  // opened for good (a FIFO must never block).
  virtual int open_read(const fs::path& p, bool follow_links, std::error_code& ec) = 0;
  // Creates a new file for writing, owner-only; fails when the name exists.
  virtual int create_exclusive(const fs::path& p, std::error_code& ec) = 0;
  // Returns the bytes moved; 0 from read is the end of the file. An interrupted
  // call is reported as such, the caller decides to retry.
  virtual std::size_t read(int fd, char* buf, std::size_t n, std::error_code& ec) = 0;
  virtual std::size_t write(int fd, const char* buf, std::size_t n, std::error_code& ec) = 0;
  virtual std::error_code sync(int fd) = 0;
  virtual std::error_code set_mode(int fd, std::uint32_t mode) = 0;
  virtual void close(int fd) = 0;

  // Creates one owner-only directory; an existing entry is reported as such.
  virtual std::error_code make_dir(const fs::path& p) = 0;
  // Creates a directory with all its missing parents; an existing one is fine.
  virtual std::error_code make_dirs(const fs::path& p) = 0;
  virtual std::error_code set_dir_mode(const fs::path& p, std::uint32_t mode) = 0;
  virtual std::error_code sync_dir(const fs::path& p) = 0;

  // Never replaces `to`: fails with "already exists" when it is there.
  virtual std::error_code rename_no_replace(const fs::path& from, const fs::path& to) = 0;
  virtual std::error_code remove_file(const fs::path& p) = 0;
  // Deletes a tree without following links, giving the owner back the rights
  // needed to empty its folders. A missing tree is reported as not found.
  virtual std::error_code remove_tree(const fs::path& p) = 0;

  virtual fs::path canonical(const fs::path& p, std::error_code& ec) = 0;
  virtual fs::path current_dir(std::error_code& ec) = 0;
};

// The real file system.
MigrationFs& system_migration_fs();

// The error of a rename across volumes (which only a copy can do).
bool is_different_volume(const std::error_code& ec);

}  // namespace platform
