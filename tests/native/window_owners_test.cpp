// The processes owning windows of an X display, and ending a listed process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/window_owners.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;
  return std::stoull(field);
}

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A child of this test, killed with it; `report_fd` of the child is a pipe
// this side reads.
class Child {
 public:
  // `stop_signal` ends it at the end of the scope; the X server cleans up
  // its socket on SIGTERM.
  Child(std::vector<std::string> argv, int report_fd, bool quiet = false, int stop_signal = SIGKILL)
      : stop_signal_(stop_signal) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(p[1], report_fd);  // dup2 clears close-on-exec
      if (quiet) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(p[1]);
    read_fd_ = p[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, stop_signal_);
      for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::close(read_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reaps the child; its pid is never signalled afterwards.
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

  // The first line the child reports, or none within the limit.
  std::optional<std::string> read_line(int timeout_ms = 20000) {
    std::string line;
    for (;;) {
      pollfd pfd{read_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, timeout_ms) <= 0) return std::nullopt;
      char ch;
      if (::read(read_fd_, &ch, 1) != 1) return std::nullopt;
      if (ch == '\n') return line;
      line += ch;
    }
  }

 private:
  int stop_signal_;
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

const char* const kXvfb = "/usr/bin/Xvfb";

// An Xvfb of our own on a display number it picks; DISPLAY points at it.
class Xvfb {
 public:
  explicit Xvfb(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<Child>(argv, 3, true, SIGTERM);
    if (auto number = server_->read_line()) display_ = std::make_unique<EnvVar>("DISPLAY", (":" + *number).c_str());
  }
  bool ready() const { return display_ != nullptr; }
  void stop() { server_.reset(); }

 private:
  std::unique_ptr<Child> server_;
  std::unique_ptr<EnvVar> display_;
};

// A display that no X server can serve while this lives: its abstract
// socket is held, bound but never listening. A starting server passes over
// a number whose socket is in use, and a client is refused.
class NoServerDisplay {
 public:
  NoServerDisplay() {
    for (int n = 1000; n < 2000 && fd_ < 0; ++n) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(a.sun_path + 1, path.data(), path.size());  // sun_path[0] = 0: abstract
      auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
        fd_ = fd;
        name_ = ":" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
  }
  ~NoServerDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  NoServerDisplay(const NoServerDisplay&) = delete;
  NoServerDisplay& operator=(const NoServerDisplay&) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

struct Owner {
  std::uint32_t pid;
  std::string executable;
  std::uint64_t start_time;
  bool operator==(const Owner&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Owner& o) {
  return os << o.pid << " " << o.executable << " " << o.start_time;
}

std::optional<std::vector<Owner>> owners() {
  auto listed = platform::list_window_owners();
  if (!listed) return std::nullopt;
  std::vector<Owner> out;
  for (const auto& o : *listed) out.push_back({o.pid, o.executable, o.start_time});
  return out;
}

TEST(EndProcess, RefusesPidsThatMustNeverBeEnded) {
  EXPECT_FALSE(platform::end_process(0, 0));
  if (::access("/proc/1/stat", R_OK) == 0) {
    EXPECT_FALSE(platform::end_process(1, start_time_of(1)));
  }
  std::uint32_t pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  ASSERT_GT(pid_max, 1u);
  EXPECT_FALSE(platform::end_process(pid_max + 1, 0));
  EXPECT_FALSE(platform::end_process(UINT32_MAX, 0));

  // From a child, with the true start times: ending itself would kill the
  // child, ending its parent would kill this test.
  pid_t child = ::fork();
  if (child == 0) {
    bool self = platform::end_process(static_cast<std::uint32_t>(::getpid()), start_time_of(::getpid()));
    bool parent = platform::end_process(static_cast<std::uint32_t>(::getppid()), start_time_of(::getppid()));
    ::_exit((self ? 1 : 0) | (parent ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(EndProcess, EndsOnlyTheProcessThatWasListed) {
  Child sleeper({"/bin/sleep", "60"}, 1);
  std::uint64_t start = start_time_of(sleeper.pid());
  auto pid = static_cast<std::uint32_t>(sleeper.pid());

  EXPECT_FALSE(platform::end_process(pid, start + 1));
  EXPECT_EQ(::waitpid(sleeper.pid(), nullptr, WNOHANG), 0) << "ended although its start time differs";

  ASSERT_TRUE(platform::end_process(pid, start));
  int status = sleeper.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(platform::end_process(pid, start));  // gone
}

TEST(OwnExecutableName, IsTheFileNameOfThisProgram) {
  EXPECT_EQ(platform::own_executable_name(), fs::read_symlink("/proc/self/exe").filename().string());
}

TEST(WindowOwners, NoneWithoutAnXDisplay) {
  {
    EnvVar display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(platform::list_window_owners());
  }
  {
    EnvVar display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(platform::list_window_owners());
  }
  {
    EnvVar display("DISPLAY", ""), wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(platform::list_window_owners());
  }
}

// Cases that start an X server of their own. The build gives suites named
// "*OnXvfb" the label "display".
class WindowOwnersOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  }
};

TEST_F(WindowOwnersOnXvfb, ListsOwnersOfTitledUnownedApplicationWindows) {
  EnvVar wayland("WAYLAND_DISPLAY", nullptr);
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ready());

  const std::string client = TOBBIN_X11_CLIENT_PATH;
  const std::string name = fs::path(client).filename().string();
  std::map<std::string, std::unique_ptr<Child>> clients;
  auto start_client = [&](const std::string& mode) {
    clients[mode] = std::make_unique<Child>(std::vector<std::string>{client, mode}, 1);
    ASSERT_EQ(clients[mode]->read_line(), "ready") << mode;
  };
  auto expected = [&](std::initializer_list<const char*> modes) {
    std::vector<Owner> out;
    for (const char* m : modes) {
      pid_t pid = clients.at(m)->pid();
      out.push_back({static_cast<std::uint32_t>(pid), name, start_time_of(pid)});
    }
    std::sort(out.begin(), out.end(), [](const Owner& a, const Owner& b) { return a.pid < b.pid; });
    return out;
  };

  // No window manager: the root's children, mapped or iconified.
  for (const char* mode : {"normal", "netname", "iconic", "none", "untitled", "transient", "dock", "desktop",
                           "override", "unmapped"})
    start_client(mode);
  EXPECT_EQ(owners(), expected({"normal", "netname", "iconic"}));

  // A window manager's client list, once there, is the whole truth.
  start_client("managed");
  EXPECT_EQ(owners(), expected({"managed"}));

  clients.clear();
  xvfb.stop();
  // Another test's server may take the stopped server's number at once, so
  // a number that no server can have stands for the display that is gone.
  NoServerDisplay gone;
  ASSERT_TRUE(gone.held());
  EnvVar display("DISPLAY", gone.name().c_str());
  EXPECT_FALSE(platform::list_window_owners()) << "display gone";
}

TEST_F(WindowOwnersOnXvfb, NoneWithoutTheXResourceExtension) {
  Xvfb xvfb({"-extension", "X-Resource"});
  ASSERT_TRUE(xvfb.ready());
  EXPECT_FALSE(platform::list_window_owners());
}

}  // namespace
