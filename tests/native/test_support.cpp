/*
 * Sets up one temporary data folder for the whole test process and exports it as TOBBIN_DIR before
 * storage is initialized, then offers helpers that read, write and clear settings.json inside it.
 * ShellTest clears that folder for each test and starts a new headless app wired to the real
 * command dispatcher, with a "disk-window" open. run_invoke runs the tobbin-invoke binary through
 * the shell on a separate temporary folder, passing files as its stdin and stdout. Anything that
 * touches the store must first go through data_dir(), because that call is what creates the folder
 * and initializes storage.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "commands/commands.hpp"
#include "storage/storage.hpp"

namespace test_support {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder,
  // which is why the template is held in a writable string.
  std::string tmpl = (fs::temp_directory_path() / "tobbin-test-XXXXXX").string();
  // Throwing here keeps a test from ever running on a folder that was not created.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Only the error_code overloads are used, so the destructor never throws and removal is best
  // effort.
  std::error_code ec;
  // Make everything removable again (tests may take permissions away).
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Owner rights are added to each entry before the iterator descends into it, so folders a test
    // made unreadable or read-only can still be entered and emptied. Symbolic links are skipped
    // because fs::permissions would follow them to their targets.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

namespace {
// The function-local static runs its initializer once. The TempDir is made with new and deleted
// from an atexit handler, so the folder is removed when the process ends. setenv with overwrite 1
// replaces any inherited TOBBIN_DIR before storage::initialize reads it.
TempDir* process_dir() {
  static TempDir* dir = [] {
    auto* d = new TempDir();
    ::setenv("TOBBIN_DIR", (d->path() / "data").c_str(), 1);
    if (auto e = storage::initialize()) throw std::runtime_error(e->text);
    // By the time this handler runs, process_dir() returns the pointer that was already
    // initialized and does not make a new folder.
    std::atexit([] { delete process_dir(); });
    return d;
  }();
  return dir;
}
}  // namespace

const fs::path& data_dir() {
  // Cached after the first call. Calling it is what triggers the folder creation and storage
  // set-up in process_dir.
  static fs::path p = process_dir()->path() / "data";
  return p;
}

fs::path store_path() { return data_dir() / "settings.json"; }

// Removes each entry but keeps the data folder itself, so TOBBIN_DIR stays valid.
void clear_store() {
  for (auto& e : fs::directory_iterator(data_dir())) fs::remove_all(e.path());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // EXPECT rather than ASSERT: a failure is recorded and the function still returns whatever was
  // read, possibly empty.
  EXPECT_TRUE(in.good()) << "cannot read " << p;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  // trunc replaces any earlier content. ASSERT_TRUE in a void helper returns only from this
  // helper, not from the calling test.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << p;
}

void write_store_text(const std::string& text) { write_file(store_path(), text); }
std::string read_store_text() { return read_file(store_path()); }
json read_store_json() { return json::parse(read_store_text()); }

void ShellTest::SetUp() {
  // Forces the process folder and storage to exist before the folder is cleared.
  data_dir();
  clear_store();
  app = std::make_unique<shell::HeadlessApp>();
  app->set_invoke_handler(commands::invoke_handler);
  app->start();
  // The handle is kept for tests that act on the window. invoke sends calls from "disk-window" by
  // default.
  disk_window = app->add_window("disk-window");
}

void ShellTest::TearDown() { app.reset(); }

shell::HeadlessApp::Outcome ShellTest::invoke(const std::string& command, json args,
                                              std::optional<std::string> window) {
  return app->invoke(command, std::move(args), std::move(window));
}

json ShellTest::call(const std::string& command, json args) {
  auto o = invoke(command, std::move(args));
  // value_or("") keeps the failure message from throwing when there is no error. The function
  // returns null when there is no result.
  EXPECT_FALSE(o.error) << command << " rejected: " << o.error.value_or("");
  return o.result.value_or(json());
}

std::vector<std::string> ShellTest::event_names(const shell::HeadlessApp::Outcome& o) {
  std::vector<std::string> names;
  for (const auto& e : o.events) names.push_back(e.name);
  return names;
}

std::vector<json> run_invoke(const std::string& input, const fs::path& dir) {
  // A separate temporary folder holds in.jsonl and out.jsonl and is removed on return. `dir` is
  // only passed to the child as its data folder.
  TempDir io;
  write_file(io.path() / "in.jsonl", input);
  // Paths are single-quoted for the shell. TOBBIN_INVOKE_PATH is a string literal that is joined
  // to the literals beside it at compile time.
  std::string cmd = "TOBBIN_DIR='" + dir.string() + "' '" TOBBIN_INVOKE_PATH "' < '" +
                    (io.path() / "in.jsonl").string() + "' > '" + (io.path() / "out.jsonl").string() + "'";
  int status = std::system(cmd.c_str());
  // std::system returns a wait status. The call passes only on a normal exit with code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tobbin-invoke failed: " << status;
  std::vector<json> lines;
  std::istringstream out(read_file(io.path() / "out.jsonl"));
  // Each output line is parsed as one JSON value.
  for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
  return lines;
}

}  // namespace test_support
