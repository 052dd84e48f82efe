// A run's private folder, and the folders that runs ended by force left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include "platform/run_folder.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A process holding a run folder with the tray's icon in it until killed.
class RunningProgram {
 public:
  explicit RunningProgram(const fs::path& base) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // The child: PR_SET_PDEATHSIG sends it SIGKILL if the test process dies, so it cannot outlive
    // the run.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::string error;
      auto folder = platform::RunFolder::create(base.string(), "tobbin-", error);
      // The exit codes are never read; on any failure the parent just sees the pipe close and gets
      // an empty path.
      if (!folder) ::_exit(1);
      int fd = ::open((folder->path() + "/tobbin-tray.png").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) ::_exit(2);
      ::close(fd);
      std::string line = folder->path() + "\n";
      if (::write(p[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
      // pause in a loop keeps the process, and so its folder, alive until SIGKILL.
      for (;;) ::pause();
    }
    ::close(p[1]);
    std::string line;
    char ch;
    while (::read(p[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(p[0]);
    folder_ = line;
  }
  ~RunningProgram() { kill(); }
  const fs::path& folder() const { return folder_; }
  // waitpid reaps the child, so its folder no longer belongs to a live process. Setting pid_ to -1
  // makes later calls, including the destructor's, do nothing.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  fs::path folder_;
};

TEST(RunFolder, IsPrivateAndGoesWithTheFilesItHolds) {
  TempDir base;
  std::string error;
  auto folder = platform::RunFolder::create(base.path().string(), "tobbin-", error);
  ASSERT_TRUE(folder) << error;
  const fs::path path = folder->path();
  EXPECT_EQ(path.parent_path(), base.path());
  EXPECT_EQ(path.filename().string().rfind("tobbin-", 0), 0u);
  // The seven-character prefix plus six more characters: 13 in all.
  EXPECT_EQ(path.filename().string().size(), 13u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  test_support::write_file(path / "tobbin-tray.png", "png");
  // After holds names the file, destroying the folder removes the file along with the folder.
  folder->holds("tobbin-tray.png");
  folder.reset();
  EXPECT_FALSE(fs::exists(path));

  error.clear();
  // A base folder that does not exist makes create return nothing and fill in error.
  EXPECT_FALSE(platform::RunFolder::create((base.path() / "missing").string(), "tobbin-", error));
  EXPECT_NE(error, "");
}

TEST(RunFolder, LeftFoldersOfThisUserAreRemovedAndNothingElse) {
  TempDir base;
  const fs::path b = base.path();
  auto folder_with = [&](const std::string& name, std::initializer_list<const char*> files) {
    fs::create_directory(b / name);
    for (const char* f : files) test_support::write_file(b / name / f, "x");
  };
  // Both are removed: a matching name holding only the listed file, and a matching name holding
  // nothing.
  folder_with("tobbin-abc123", {"tobbin-tray.png"});
  folder_with("tobbin-ZZ9zz0", {});
  // Not ours by name, or holding more than it should.
  folder_with("tobbin-def456", {"tobbin-tray.png", "notes.txt"});
  // Six characters after the prefix are needed, so abc12 and abc1234 are kept. ab_123 has a
  // character outside letters and digits, and the upper-case prefix does not match.
  folder_with("tobbin-abc12", {"tobbin-tray.png"});
  folder_with("tobbin-abc1234", {"tobbin-tray.png"});
  folder_with("tobbin-ab_123", {});
  folder_with("Tobbin-abc123", {});
  folder_with("other-abc123", {});
  // A folder where the listed file should be, and a plain file with a matching name; both are
  // kept.
  fs::create_directory(b / "tobbin-dir123");
  fs::create_directory(b / "tobbin-dir123" / "tobbin-tray.png");
  test_support::write_file(b / "tobbin-fil123", "a file");
  // A link to a folder is not the folder.
  folder_with("target", {"tobbin-tray.png"});
  // The link has a matching name and points at a folder holding only the listed file, yet both
  // stay.
  fs::create_directory_symlink(b / "target", b / "tobbin-lnk123");
  // A running program's own, in a process of its own.
  RunningProgram running(b);
  ASSERT_FALSE(running.folder().empty());
  // Another user's, which only root can make here.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    folder_with("tobbin-oth123", {"tobbin-tray.png"});
    // Only root can give a folder to another owner, so this case runs only as root.
    ASSERT_EQ(::chown((b / "tobbin-oth123").c_str(), 65534, 65534), 0);
  }

  // The list names the only files a left folder may hold.
  platform::remove_left_run_folders(b.string(), "tobbin-", {"tobbin-tray.png"});

  EXPECT_FALSE(fs::exists(b / "tobbin-abc123"));
  EXPECT_FALSE(fs::exists(b / "tobbin-ZZ9zz0"));
  EXPECT_TRUE(fs::exists(b / "tobbin-def456" / "tobbin-tray.png")) << "a folder holding more is left whole";
  EXPECT_TRUE(fs::exists(b / "tobbin-def456" / "notes.txt"));
  for (const char* kept : {"tobbin-abc12", "tobbin-abc1234", "tobbin-ab_123", "Tobbin-abc123", "other-abc123",
                           "tobbin-dir123/tobbin-tray.png", "tobbin-fil123", "target/tobbin-tray.png"})
    EXPECT_TRUE(fs::exists(b / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(b / "tobbin-lnk123"));
  // The live process's folder matches every rule the removed ones did, yet is kept.
  EXPECT_TRUE(fs::exists(running.folder() / "tobbin-tray.png")) << "the running program's folder";
  if (as_root) {
    EXPECT_TRUE(fs::exists(b / "tobbin-oth123" / "tobbin-tray.png")) << "another user's folder";
  }

  // Killed, it could not remove its folder; the next start does.
  running.kill();
  platform::remove_left_run_folders(b.string(), "tobbin-", {"tobbin-tray.png"});
  // The same folder goes once its process is gone, while the folder holding an extra file survives
  // this second pass too.
  EXPECT_FALSE(fs::exists(running.folder()));
  EXPECT_TRUE(fs::exists(b / "tobbin-def456" / "notes.txt"));
}

}  // namespace
