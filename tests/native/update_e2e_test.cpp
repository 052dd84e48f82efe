// One update from start to end through the real driver: a copy of
// tobbin-invoke as the installed program, a signed package and its manifest
// served over loopback HTTPS, then check_for_updates and restart_app.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback.hpp"
#include "test_support.hpp"
#include "update_signer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using update_signer::make_tar_gz;
using update_signer::TarEntry;

constexpr const char* kExeName = "tobbin-invoke";

// An HTTPS server on 127.0.0.1 serving fixed bodies.
class HttpsFeed {
 public:
  explicit HttpsFeed(const testing_net::TestPki& pki) : server_(pki.cert.c_str(), pki.key.c_str()) {}
  ~HttpsFeed() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool valid() { return server_.is_valid(); }
  void serve(const std::string& path, std::string body, const char* type) {
    server_.Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
  }
  // Binds first, so that addresses are known before the handlers are set.
  void bind() { port_ = server_.bind_to_any_port("127.0.0.1"); }
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Every file under a folder with its content (symbolic links by target).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    std::string rel = fs::relative(e.path(), folder).string();
    if (e.is_symlink()) files[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) files[rel + "/"] = "";
    else files[rel] = read_file(e.path());
  }
  return files;
}

// The names beside a folder (in its parent), sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The driver as a child process talking JSON lines over pipes.
class Driver {
 public:
  Driver(const fs::path& exe, const fs::path& config, const fs::path& data_dir) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Everything the child needs is made before fork.
    std::string exe_s = exe.string(), flag = "--config", config_s = config.string();
    std::vector<char*> argv = {exe_s.data(), flag.data(), config_s.data(), nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TOBBIN_DIR=", 11) != 0) env_text.emplace_back(*e);
    env_text.push_back("TOBBIN_DIR=" + data_dir.string());
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(exe_s.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Driver() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const json& request) {
    std::string line = request.dump() + "\n";
    ASSERT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The next output line; none at the end of the output or after the deadline.
  std::optional<json> next_line(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return json::parse(line);
      }
      if (eof_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) eof_ = true;
      else buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The events before the call settles, and the settling line.
  struct Call {
    std::vector<json> events;
    json settled;  // null when the output ended (or timed out) first
  };
  Call call(const std::string& command, std::chrono::seconds limit = 30s) {
    send(json{{"command", command}});
    Call c;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto line = next_line(deadline)) {
      if (line->contains("event")) {
        c.events.push_back(*line);
        continue;
      }
      c.settled = *line;
      break;
    }
    return c;
  }
  bool output_ended() const { return eof_; }

  // The exit status, waiting at most `limit`; none if it is still running.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  void close_input() {
    ::close(to_);
    to_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// The "update-status" payloads among a call's events.
std::vector<json> statuses(const Driver::Call& c) {
  std::vector<json> out;
  for (const auto& e : c.events)
    if (e.value("event", "") == "update-status") out.push_back(e["payload"]);
  return out;
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(temp.path());
    program_dir = root / "Tobbin";
    fs::create_directories(program_dir);
    fs::copy_file(TOBBIN_INVOKE_PATH, program_dir / kExeName);
    fs::permissions(program_dir / kExeName, fs::perms::owner_all, fs::perm_options::add);
    write_file(program_dir / "resources.txt", "old resources");
    data_dir = root / "data";
    marker = root / "marker.txt";
    ASSERT_TRUE(feed.valid());
  }

  // The replacement program folder: a script in the driver's place that
  // records that it ran, and with which arguments.
  std::string new_package() const {
    std::string script = "#!/bin/sh\n{ echo 'new version ran'; for a in \"$0\" \"$@\"; do echo \"arg:$a\"; done; } > '" +
                         marker.string() + "'\n";
    TarEntry notes("./share/notes.txt", "version 2.11.0");
    notes.perm = 0644;
    return make_tar_gz({{"./", "", TarEntry::dir},
                        {std::string("./") + kExeName, script},  // 0755
                        {"./share/", "", TarEntry::dir},
                        notes});
  }

  // Serves the manifest offering 2.11.0 and `served` as its package, signed
  // as `signed_bytes`; writes the driver's network record.
  fs::path publish(const std::string& signed_bytes, const std::string& served) {
    feed.bind();
    feed.serve("/tobbin-2.11.0.tar.gz", served, "application/gzip");
    json manifest = update_signer::package_manifest("2.11.0", "A newer build.", feed.url("/tobbin-2.11.0.tar.gz"),
                                                    signer.sign(signed_bytes));
    feed.serve("/latest.json", manifest.dump(), "application/json");
    feed.start();
    fs::path config = root / "net.json";
    write_file(config, json{{"updateEndpoint", feed.url("/latest.json")},
                            {"updatePubkey", signer.configured_key()},
                            {"caFile", pki.ca}}
                           .dump());
    return config;
  }

  TempDir temp;
  fs::path root, program_dir, data_dir, marker;
  testing_net::TestPki pki{"Tobbin Update Test CA"};
  HttpsFeed feed{pki};
  update_signer::Signer signer;
};

TEST_F(UpdateEndToEnd, DownloadsVerifiesInstallsAndStartsTheNewProgram) {
  const std::string package = new_package();
  fs::path config = publish(package, package);
  const std::string old_driver = read_file(program_dir / kExeName);

  Driver driver(program_dir / kExeName, config, data_dir);
  auto check = driver.call("check_for_updates");
  ASSERT_EQ(check.settled, json({{"result", {{"success", true}}}})) << json(check.events).dump();

  auto s = statuses(check);
  ASSERT_GE(s.size(), 4u) << json(s).dump();
  EXPECT_EQ(s.front(), json({{"status", "checking"}}));
  EXPECT_EQ(s[1], json({{"status", "downloading"}, {"version", "2.11.0"}}));
  EXPECT_EQ(s.back(), json({{"status", "ready"}, {"version", "2.11.0"}}));
  // Progress between: growing counts that end at the package's full length.
  std::uint64_t last = 0;
  for (std::size_t i = 2; i + 1 < s.size(); ++i) {
    ASSERT_EQ(s[i]["status"], "downloading") << s[i];
    EXPECT_EQ(s[i]["version"], "2.11.0");
    EXPECT_GT(s[i]["downloaded"].get<std::uint64_t>(), last);
    last = s[i]["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(s[i]["contentLength"], package.size());
  }
  EXPECT_EQ(last, package.size());
  // Nothing is installed yet.
  EXPECT_EQ(read_file(program_dir / kExeName), old_driver);
  EXPECT_FALSE(fs::exists(marker));

  auto restart = driver.call("restart_app");
  ASSERT_EQ(statuses(restart), std::vector<json>({{{"status", "installing"}, {"version", "2.11.0"}}}))
      << json(restart.events).dump();
  // The process became the new program: the protocol ends without an answer.
  EXPECT_TRUE(restart.settled.is_null()) << restart.settled;
  EXPECT_TRUE(driver.output_ended());
  driver.close_input();
  auto status = driver.wait_exit(30s);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  ASSERT_TRUE(fs::exists(marker)) << "the new program did not run";
  EXPECT_EQ(read_file(marker), "new version ran\narg:" + (program_dir / kExeName).string() + "\n");

  // The program folder holds exactly the package; the old one is kept beside it.
  auto now = snapshot(program_dir);
  EXPECT_EQ(now.size(), 3u);
  EXPECT_EQ(now["share/notes.txt"], "version 2.11.0");
  EXPECT_EQ(now.count("share/"), 1u);
  EXPECT_NE(now[kExeName].find("new version ran"), std::string::npos);
  EXPECT_EQ(fs::status(program_dir / kExeName).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  fs::path old = root / "Tobbin.old";
  EXPECT_EQ(read_file(old / kExeName), old_driver);
  EXPECT_EQ(read_file(old / "resources.txt"), "old resources");
  // No staging folder or package file is left behind.
  EXPECT_EQ(names_in(root), std::vector<std::string>({"Tobbin", "Tobbin.old", "data", "marker.txt", "net.json"}));
}

TEST_F(UpdateEndToEnd, APackageAlteredAfterSigningIsRefusedAndNothingChanges) {
  const std::string package = new_package();
  std::string altered = package;
  altered[altered.size() / 2] ^= 0x01;
  fs::path config = publish(package, altered);
  const auto before = snapshot(program_dir);

  Driver driver(program_dir / kExeName, config, data_dir);
  auto check = driver.call("check_for_updates");
  ASSERT_TRUE(check.settled.contains("result")) << check.settled;
  const json& r = check.settled["result"];
  EXPECT_EQ(r["success"], false) << r;
  EXPECT_EQ(r.value("error", "").rfind("The update package's signature does not verify: ", 0), 0u) << r;
  auto s = statuses(check);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front(), json({{"status", "checking"}}));
  for (const auto& p : s) EXPECT_NE(p["status"], "ready") << p;

  // Nothing was kept to install.
  auto restart = driver.call("restart_app");
  EXPECT_EQ(restart.settled, json({{"result", {{"success", false}, {"error", "No update is ready to install."}}}}));
  EXPECT_TRUE(statuses(restart).empty()) << json(restart.events).dump();

  driver.close_input();
  auto status = driver.wait_exit(30s);
  ASSERT_TRUE(status) << "the driver did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(snapshot(program_dir), before);
  EXPECT_EQ(names_in(root), std::vector<std::string>({"Tobbin", "data", "net.json"}));
}

}  // namespace
