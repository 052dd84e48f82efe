#pragma once
// Shared test fixtures: a private temporary data folder for the whole test
// process (the data folder is fixed once per process), store helpers and a
// running headless shell.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "settings.hpp"
#include "shell/headless/headless_app.hpp"

namespace test_support {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Polls `done` until it holds; false once `limit` has passed without it. The
// limit only bounds a failing run, so it is generous: a loaded machine is
// slow, not wrong.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The data folder of this test process (TOBBIN_DIR, fixed on first use).
const fs::path& data_dir();
fs::path store_path();
// Removes everything in the data folder.
void clear_store();
void write_store_text(const std::string& text);
std::string read_store_text();
// The store parsed exactly as it is on disk (no repairs).
json read_store_json();

// Reads a whole file; fails the test when it cannot.
std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& text);

// A headless shell with its main loop running and a "disk-window", driving
// the real dispatcher on an empty store.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  shell::HeadlessApp::Outcome invoke(const std::string& command, json args = json::object(),
                                     std::optional<std::string> window = std::string("disk-window"));
  // The result of a call that must resolve.
  json call(const std::string& command, json args = json::object());
  std::vector<std::string> event_names(const shell::HeadlessApp::Outcome& o);

  std::unique_ptr<shell::HeadlessApp> app;
  std::shared_ptr<shell::HeadlessWindow> disk_window;
};

// Runs tobbin-invoke with `input` on standard input and `data_dir` as
// TOBBIN_DIR; returns its standard output lines parsed.
std::vector<json> run_invoke(const std::string& input, const fs::path& data_dir);

// Counts the reads of the store file while it lives (they still read it).
class StoreReads {
 public:
  StoreReads() {
    settings::set_store_files({[this](const fs::path& path, std::string& out) {
                                 ++count_;
                                 return platform::read_file(path, out);
                               },
                               {}});
  }
  ~StoreReads() { settings::set_store_files({}); }
  StoreReads(const StoreReads&) = delete;
  StoreReads& operator=(const StoreReads&) = delete;
  int count() const { return count_; }

 private:
  std::atomic<int> count_{0};
};

}  // namespace test_support
