// The data folder: where it is, how it is made, and that it is fixed once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "storage/storage.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// lstat reads a link's own mode rather than its target's; 07777 keeps the permission and special
// bits, so an owner-only folder reads 0700.
std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs initialize on a fresh cell; the error text, or "" on success.
std::string init_text(const storage::Environment& env, storage::DataDirCell& cell) {
  auto e = storage::initialize(env, cell);
  return e ? e->text : "";
}

// Matches a tail such as ": Permission denied (os error 13)": a system message without colons,
// then the error number in parentheses.
const std::regex kOsErrorEnd(R"(: [^:]+ \(os error \d+\)$)");

TEST(DataFolder, TobbinDirIsCreatedWithParentsAndTheLegacyFolderIsNotLooked) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "home" / ".tobbin-disks");
  test_support::write_file(tmp.path() / "home" / ".tobbin-disks" / "settings.json", "{}");
  storage::Environment env;
  // Several missing parents under the temporary folder; all must be created, the last as 0700, and
  // the cell must hold the string exactly as given.
  env.tobbin_dir = (tmp.path() / "a" / "b" / "data").string();
  env.local_app_data = tmp.path() / "local";
  env.profile = tmp.path() / "home";
  storage::DataDirCell cell;

  ASSERT_EQ(init_text(env, cell), "");
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(cell.get()->string(), *env.tobbin_dir);
  EXPECT_TRUE(fs::is_directory(*env.tobbin_dir));
  EXPECT_EQ(mode_of(*env.tobbin_dir), 0700u);
  // The older profile folder keeps its file, and the local application data is never created when
  // TOBBIN_DIR is set.
  EXPECT_TRUE(fs::exists(tmp.path() / "home" / ".tobbin-disks" / "settings.json"));
  EXPECT_FALSE(fs::exists(tmp.path() / "local"));
  EXPECT_TRUE(fs::is_empty(*env.tobbin_dir));
}

TEST(DataFolder, ExistingTobbinDirIsUsedAsItIs) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "data");
  test_support::write_file(tmp.path() / "data" / "settings.json", "kept");
  storage::Environment env;
  env.tobbin_dir = (tmp.path() / "data").string();
  storage::DataDirCell cell;
  ASSERT_EQ(init_text(env, cell), "");
  // An existing folder is taken as it is, with its files unchanged.
  EXPECT_EQ(test_support::read_file(tmp.path() / "data" / "settings.json"), "kept");
}

TEST(DataFolder, RelativeTobbinDirIsKeptRelative) {
  TempDir tmp;
  fs::path before = fs::current_path();
  // The working directory is restored before any ASSERT, since an early return would leave the
  // process inside a folder that is then deleted.
  fs::current_path(tmp.path());
  storage::Environment env;
  env.tobbin_dir = "rel/data";
  storage::DataDirCell cell;
  std::string text = init_text(env, cell);
  fs::current_path(before);
  ASSERT_EQ(text, "");
  // The cell keeps the relative path as written; the folder is made relative to the working
  // directory.
  EXPECT_EQ(cell.get()->string(), "rel/data");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "rel" / "data"));
}

TEST(DataFolder, TobbinDirThatCannotBeMadeFails) {
  TempDir tmp;
  test_support::write_file(tmp.path() / "file", "x");
  struct Case {
    fs::path dir;
    std::errc kind;
  } cases[] = {
      {tmp.path() / "file", std::errc::file_exists},
      {tmp.path() / "file" / "sub", std::errc::not_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    storage::Environment env;
    env.tobbin_dir = c.dir.string();
    env.local_app_data = tmp.path() / "local";
    storage::DataDirCell cell;
    auto e = storage::initialize(env, cell);
    ASSERT_TRUE(e);
    // rfind at position 0 is a starts-with check: "create TOBBIN_DIR at <path>: ".
    EXPECT_EQ(e->text.rfind("create TOBBIN_DIR at " + c.dir.string() + ": ", 0), 0u) << e->text;
    EXPECT_TRUE(std::regex_search(e->text, kOsErrorEnd)) << e->text;
    EXPECT_EQ(e->kind, std::make_error_code(c.kind));
    EXPECT_EQ(cell.get(), nullptr);
    // A failed TOBBIN_DIR never falls back to the local application data, and the cell stays
    // empty.
    EXPECT_FALSE(fs::exists(tmp.path() / "local"));
  }
}

// Without TOBBIN_DIR: the local application-data folder, with and without a
// profile folder (a profile without older data must not change the outcome).
TEST(DataFolder, ApplicationDataFolder) {
  // How the expected data path is prepared before initialize runs.
  enum class Setup { none, folder, file, link_to_folder, dangling_link };
  struct Case {
    const char* name;
    std::optional<std::string> tobbin_dir;
    Setup setup;
    std::string expected_error;  // with "<data>" for the data folder; empty for success
  } cases[] = {
      {"created with its parents", std::nullopt, Setup::none, ""},
      {"empty TOBBIN_DIR counts as unset", std::string(), Setup::none, ""},
      {"existing folder accepted", std::nullopt, Setup::folder, ""},
      {"file in the way", std::nullopt, Setup::file, "application-data path is not a directory: <data>"},
      {"link to a folder", std::nullopt, Setup::link_to_folder,
       "unsupported reparse point in legacy Tobbin data: <data>"},
      {"dangling link", std::nullopt, Setup::dangling_link,
       "unsupported reparse point in legacy Tobbin data: <data>"},
  };
  // Every case runs with and without a profile folder, and both runs must give the same outcome.
  for (bool with_profile : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_profile ? ", with profile" : ", no profile"));
      TempDir tmp;
      // Where the folder is expected: a fixed subfolder of the local application data.
      fs::path data = tmp.path() / "x" / "local" / "com.mavro.tobbin";
      switch (c.setup) {
        case Setup::none: break;
        case Setup::folder:
          fs::create_directories(data);
          test_support::write_file(data / "settings.json", "kept");
          break;
        case Setup::file:
          fs::create_directories(data.parent_path());
          test_support::write_file(data, "x");
          break;
        case Setup::link_to_folder:
          fs::create_directories(tmp.path() / "elsewhere");
          fs::create_directories(data.parent_path());
          fs::create_directory_symlink(tmp.path() / "elsewhere", data);
          break;
        case Setup::dangling_link:
          fs::create_directories(data.parent_path());
          // A link to a folder and a link to nothing are both refused with the same text naming
          // the path.
          fs::create_directory_symlink(tmp.path() / "missing", data);
          break;
      }
      storage::Environment env;
      env.tobbin_dir = c.tobbin_dir;
      env.local_app_data = tmp.path() / "x" / "local";
      if (with_profile) {
        env.profile = tmp.path() / "home";
        fs::create_directories(*env.profile);
      }
      storage::DataDirCell cell;
      std::string text = init_text(env, cell);

      if (c.expected_error.empty()) {
        ASSERT_EQ(text, "");
        ASSERT_NE(cell.get(), nullptr);
        EXPECT_EQ(*cell.get(), data);
        // symlink_status, so a link to a folder would not pass as a folder.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(data)));
        // The mode is checked only when initialize made the folder; an existing folder keeps
        // whatever mode it has.
        if (c.setup == Setup::none) {
          EXPECT_EQ(mode_of(data), 0700u);
        }
        if (c.setup == Setup::folder) {
          EXPECT_EQ(test_support::read_file(data / "settings.json"), "kept");
        }
      } else {
        std::string expected = c.expected_error;
        // "<data>" is six characters long and is replaced by the full data path.
        expected.replace(expected.find("<data>"), 6, data.string());
        EXPECT_EQ(text, expected);
        EXPECT_EQ(cell.get(), nullptr);
        // Nothing is written through a refused link.
        EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / "settings.json"));
      }
    }
  }
}

TEST(DataFolder, UnresolvableApplicationDataFolderFails) {
  storage::Environment env;
  // The local application-data folder could not be resolved; its reason is passed on after a fixed
  // prefix.
  env.local_app_data_error = "the home folder could not be found";
  storage::DataDirCell cell;
  EXPECT_EQ(init_text(env, cell), "resolve Tobbin app-data directory: the home folder could not be found");
  EXPECT_EQ(cell.get(), nullptr);
}

TEST(DataFolder, ParentThatCannotBeMadeFails) {
  TempDir tmp;
  test_support::write_file(tmp.path() / "file", "x");
  storage::Environment env;
  env.local_app_data = tmp.path() / "file" / "local";
  storage::DataDirCell cell;
  auto e = storage::initialize(env, cell);
  ASSERT_TRUE(e);
  // The parent lies under an ordinary file, so it fails with not_a_directory and the text starts
  // with the parent path.
  EXPECT_EQ(e->text.rfind("create application-data parent directory at " + (tmp.path() / "file" / "local").string() + ": ", 0), 0u)
      << e->text;
  EXPECT_EQ(e->kind, std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(cell.get(), nullptr);
}

TEST(DataFolder, SecondInitializeAcceptsOnlyTheSameFolder) {
  TempDir tmp;
  const std::string base = tmp.path().string();
  storage::DataDirCell cell;
  storage::Environment first;
  first.tobbin_dir = base + "/a/b";
  ASSERT_EQ(init_text(first, cell), "");

  struct Case {
    std::string dir;
    bool accepted;
  } cases[] = {
      {base + "/a/b", true},
      {base + "/a/b/", true},
      {base + "/a//b", true},
      {base + "//a/b//", true},
      {base + "/a/c", false},
      {base + "/a/c/../b", false},  // compared as written, never resolved
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    storage::Environment again;
    again.tobbin_dir = c.dir;
    if (c.accepted) {
      EXPECT_EQ(init_text(again, cell), "");
    } else {
      EXPECT_EQ(init_text(again, cell),
                "Tobbin data directory was already initialized as " + base + "/a/b, not " + c.dir);
    }
    EXPECT_EQ(cell.get()->string(), base + "/a/b");
  }
}

TEST(DataFolder, ConcurrentFixKeepsOneFolder) {
  constexpr int kThreads = 8;
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "same folder" : "different folders");
    storage::DataDirCell cell;
    // All eight threads spin on go so that their fix calls overlap as much as possible.
    std::atomic<bool> go{false};
    std::vector<std::optional<storage::Error>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread writes only its own slot, and the slots are read after every thread is joined.
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        results[i] = cell.fix(same ? fs::path("/data/x") : fs::path("/data/" + std::to_string(i)));
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_NE(cell.get(), nullptr);
    int successes = 0;
    for (int i = 0; i < kThreads; ++i) {
      if (!results[i]) {
        ++successes;
        if (!same) {
          EXPECT_EQ(cell.get()->string(), "/data/" + std::to_string(i));
        }
        continue;
      }
      const std::string& t = results[i]->text;
      std::string mine = "/data/" + std::to_string(i);
      EXPECT_TRUE(t == "Tobbin data directory was already initialized as " + cell.get()->string() + ", not " + mine ||
                  t == "Tobbin data directory was initialized concurrently with a different path than " + mine)
          << t;
    }
    // With one path every fix succeeds; with different paths exactly one wins, the cell holds the
    // winner's path, and each loser gets one of the two refusal texts.
    EXPECT_EQ(successes, same ? kThreads : 1);
  }
}

TEST(DataDirDeathTest, UsedBeforeInitializeStopsTheProgram) {
  // A fresh process: this one may already have fixed its folder for other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(storage::data_dir(), "Tobbin data directory used before storage::initialize");
}

TEST(DataFolder, IoErrorTextNamesActionPathAndOsError) {
  auto e = storage::io_error_at(std::make_error_code(std::errc::permission_denied), "create TOBBIN_DIR",
                                "/x/y z");
  // The text is the action, " at ", the path, ": " and the OS error text, which is the system
  // message followed by "(os error N)".
  EXPECT_EQ(e.text, "create TOBBIN_DIR at /x/y z: Permission denied (os error 13)");
  EXPECT_EQ(e.kind, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

TEST(DataFolder, EnsureDirectoryTellsWhetherItCreated) {
  TempDir tmp;
  fs::path d = tmp.path() / "d";
  // true means the folder was created now, false that it was already there.
  auto first = storage::ensure_directory(d);
  ASSERT_TRUE(std::holds_alternative<bool>(first));
  EXPECT_TRUE(std::get<bool>(first));
  auto second = storage::ensure_directory(d);
  ASSERT_TRUE(std::holds_alternative<bool>(second));
  EXPECT_FALSE(std::get<bool>(second));

  // A missing path gives an empty optional, not an error.
  auto missing = storage::inspect_path(tmp.path() / "missing");
  ASSERT_TRUE((std::holds_alternative<std::optional<platform::Metadata>>(missing)));
  EXPECT_FALSE(std::get<std::optional<platform::Metadata>>(missing));
}

}  // namespace
