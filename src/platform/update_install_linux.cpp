// Installing an update package on Linux: a signed .tar.gz of the program
// folder, unpacked beside the installed folder and swapped in by rename;
// then the new program takes over the process through execv.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/spawn_linux.hpp"
#include "platform/update_install.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A failure's text.
using Failure = std::string;

std::string errno_text(int err) { return std::system_category().message(err); }

// A file, created new and owner-only, holding `bytes`; removed on destruction.
class PrivateFile {
 public:
  std::optional<Failure> create(const fs::path& folder, const std::string& stem, std::string_view bytes) {
    std::string name = (folder / (stem + "XXXXXX")).string();
    int fd = ::mkstemp(name.data());  // O_EXCL, mode 0600
    if (fd < 0) return Failure{"The update package could not be written: " + errno_text(errno)};
    path_ = name;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        ::close(fd);
        return Failure{"The update package could not be written: " + errno_text(err)};
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return Failure{"The update package could not be written: " + errno_text(errno)};
    return std::nullopt;
  }
  ~PrivateFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Unpacks the archive at `package` into `folder`. Runs on a thread of its own
// that stops sharing the process's working folder, so the secure extraction
// flags (which refuse absolute names) can work relative to `folder` without
// moving any other thread.
std::optional<Failure> unpack(const fs::path& package, const fs::path& folder) {
  std::optional<Failure> result;
  std::thread worker([&] {
    if (::unshare(CLONE_FS) != 0 || ::chdir(folder.c_str()) != 0) {
      result = Failure{"The update package could not be unpacked: " + errno_text(errno)};
      return;
    }
    archive* in = archive_read_new();
    archive* out = archive_write_disk_new();
    archive_read_support_filter_gzip(in);
    archive_read_support_format_tar(in);
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    auto fail = [&](archive* a) {
      const char* why = archive_error_string(a);
      result = Failure{std::string("The update package could not be unpacked: ") + (why ? why : "unknown error")};
    };
    if (archive_read_open_filename(in, package.c_str(), 64 * 1024) != ARCHIVE_OK) {
      fail(in);
    } else {
      archive_entry* entry = nullptr;
      int r;
      while ((r = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
        // A program folder needs only files, folders and symbolic links; a
        // hard link could reach a file outside the new folder.
        auto type = archive_entry_filetype(entry);
        if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) || archive_entry_hardlink(entry)) {
          const char* name = archive_entry_pathname(entry);
          result = Failure{std::string("The update package holds an entry of an unsupported kind: ") +
                           (name ? name : "")};
          break;
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
        if (archive_write_header(out, entry) != ARCHIVE_OK) {
          fail(out);
          break;
        }
        const void* buf;
        std::size_t size;
        la_int64_t offset;
        int d;
        while ((d = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
          if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
            fail(out);
            break;
          }
        }
        if (result) break;
        if (d != ARCHIVE_EOF) {
          fail(in);
          break;
        }
        if (archive_write_finish_entry(out) != ARCHIVE_OK) {
          fail(out);
          break;
        }
      }
      if (!result && r != ARCHIVE_EOF) fail(in);
      if (!result && archive_write_close(out) != ARCHIVE_OK) fail(out);
    }
    archive_read_free(in);
    archive_write_free(out);
  });
  worker.join();
  return result;
}

fs::path sibling(const fs::path& program_dir, const std::string& suffix) {
  return program_dir.parent_path() / (program_dir.filename().string() + suffix);
}

}  // namespace

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::string replace_process(const fs::path& exe) {
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  // As it was started: the new program makes its own choices again.
  ChildEnvironment env;
  ::execve(path.c_str(), argv, env.envp());
  return errno_text(errno);
}

std::optional<std::string> install_update_package(const fs::path& program_dir, const std::string& exe_name,
                                                  std::string_view bytes) {
  if (program_dir.empty() || !program_dir.has_filename() || exe_name.empty())
    return Failure{"The installed program folder could not be found."};
  const fs::path parent = program_dir.parent_path();
  const std::string base = program_dir.filename().string();

  PrivateFile package;
  if (auto f = package.create(parent, "." + base + ".update-", bytes)) return f;

  std::string staging = sibling(program_dir, ".new-XXXXXX").string();
  if (!::mkdtemp(staging.data()))
    return Failure{"The update could not be unpacked: " + errno_text(errno)};
  auto discard = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };
  if (auto f = unpack(package.path(), staging)) {
    discard();
    return f;
  }
  struct stat st {};
  if (::lstat((fs::path(staging) / exe_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    discard();
    return Failure{"The update package holds no program named " + exe_name + "."};
  }
  // The unpacked folder gets the installed folder's permissions (mkdtemp makes it owner-only).
  if (::stat(program_dir.c_str(), &st) == 0) ::chmod(staging.c_str(), st.st_mode & 07777);

  const fs::path old = sibling(program_dir, ".old");
  std::error_code ec;
  fs::remove_all(old, ec);
  if (::rename(program_dir.c_str(), old.c_str()) != 0) {
    int err = errno;
    discard();
    return Failure{"The installed program could not be replaced: " + errno_text(err)};
  }
  if (::rename(staging.c_str(), program_dir.c_str()) != 0) {
    int err = errno;
    ::rename(old.c_str(), program_dir.c_str());
    discard();
    return Failure{"The installed program could not be replaced: " + errno_text(err)};
  }
  return std::nullopt;
}

void remove_previous_install(const fs::path& program_dir) {
  std::error_code ec;
  fs::remove_all(sibling(program_dir, ".old"), ec);
}

}  // namespace platform
