// The processes owning windows of an X display, and ending listed processes.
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
#include "test_support.hpp"
#include "testkit.hpp"

namespace platform {
// Outcomes by name in failure messages.
void PrintTo(EndOutcome o, std::ostream* os) {
  *os << (o == EndOutcome::closed ? "closed" : o == EndOutcome::killed ? "killed" : "not_ended");
}
}  // namespace platform

namespace {

namespace fs = std::filesystem;

using testkit::EnvVar;
using testkit::start_time_of;

const char* const kXvfb = "/usr/bin/Xvfb";

// An Xvfb of our own on a display number it picks; DISPLAY points at it.
class Xvfb {
 public:
  explicit Xvfb(std::vector<std::string> extra = {}) {
    testkit::XServer::Options options;
    options.screen = "320x240x24";
    options.extra_args = std::move(extra);
    std::string error;
    server_ = testkit::XServer::start(fs::temp_directory_path(), options, error);
    if (server_) display_ = std::make_unique<EnvVar>("DISPLAY", server_->display());
    else ADD_FAILURE() << error;
  }
  bool ready() const { return display_ != nullptr; }
  void stop() { server_.reset(); }

 private:
  std::unique_ptr<testkit::XServer> server_;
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

using platform::EndOutcome;
using Outcomes = std::vector<EndOutcome>;
using Clock = std::chrono::steady_clock;

// How a child meets SIGTERM.
enum class OnTerm {
  dies,     // the default: ends at once
  saves,    // its handler takes a moment to save to a file, then exits 0
  ignores,  // carries on
  blocks,   // carries on with the signal left pending, where a test can see it
};

const char* g_save_to = nullptr;  // the saving child's file

void save_and_exit(int) {
  timespec moment{0, 200'000'000};
  ::nanosleep(&moment, nullptr);
  int fd = ::open(g_save_to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool saved = fd >= 0 && ::write(fd, "saved", 5) == 5;
  if (fd >= 0) ::close(fd);
  ::_exit(saved ? 0 : 3);
}

// A child of this test that waits for signals, killed with it; ready once
// its way of meeting SIGTERM is in place.
class SignalChild {
 public:
  explicit SignalChild(OnTerm on_term, const fs::path& save_to = {}) {
    std::string file = save_to.string();  // made before the fork: the child only calls what is safe there
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      struct sigaction sa {};
      sa.sa_handler = SIG_DFL;
      if (on_term == OnTerm::ignores) sa.sa_handler = SIG_IGN;
      if (on_term == OnTerm::saves) {
        g_save_to = file.c_str();
        sa.sa_handler = save_and_exit;
      }
      ::sigaction(SIGTERM, &sa, nullptr);
      if (on_term == OnTerm::blocks) {
        sigset_t term;
        ::sigemptyset(&term);
        ::sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
      }
      if (::write(p[1], "r", 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ::close(p[1]);
    char ready = 0;
    bool ok = pid_ > 0 && ::read(p[0], &ready, 1) == 1;
    ::close(p[0]);
    if (!ok) throw std::runtime_error("child did not start");
  }
  ~SignalChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SignalChild(const SignalChild&) = delete;
  SignalChild& operator=(const SignalChild&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  std::uint64_t start_time() const { return start_time_of(pid_); }
  platform::ProcessToEnd listed() const { return {pid(), start_time()}; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Whether a SIGTERM waits for it (a blocking child keeps it pending).
  bool term_pending() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::uint64_t pending = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
        pending |= std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    return pending & (std::uint64_t{1} << (SIGTERM - 1));
  }

  // Reaps the child; its pid is never signalled afterwards.
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool signalled_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

TEST(EndProcesses, RefusesPidsThatMustNeverBeEnded) {
  std::uint32_t pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  ASSERT_GT(pid_max, 1u);
  std::vector<platform::ProcessToEnd> refused = {{0, 0}, {pid_max + 1, 0}, {UINT32_MAX, 0}};
  if (::access("/proc/1/stat", R_OK) == 0) refused.push_back({1, start_time_of(1)});
  EXPECT_EQ(platform::end_processes(refused), Outcomes(refused.size(), EndOutcome::not_ended));

  // From a child, with the true start times: ending itself would kill the
  // child, ending its parent would kill this test.
  pid_t child = ::fork();
  if (child == 0) {
    auto outcomes = platform::end_processes({{static_cast<std::uint32_t>(::getpid()), start_time_of(::getpid())},
                                             {static_cast<std::uint32_t>(::getppid()), start_time_of(::getppid())}},
                                            std::chrono::milliseconds(100));
    ::_exit((outcomes[0] != EndOutcome::not_ended ? 1 : 0) | (outcomes[1] != EndOutcome::not_ended ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(exited_with(status, 0)) << "status " << status;
}

TEST(EndProcesses, NeverSignalsAProcessThatIsNoLongerTheListedOne) {
  SignalChild other(OnTerm::blocks), listed(OnTerm::blocks);
  platform::ProcessToEnd stale{other.pid(), other.start_time() + 1};  // its pid, another start
  const platform::ProcessToEnd entry = listed.listed();

  EXPECT_EQ(platform::end_processes({stale, entry}, std::chrono::milliseconds(100)),
            (Outcomes{EndOutcome::not_ended, EndOutcome::killed}));
  EXPECT_TRUE(signalled_by(listed.wait(), SIGKILL));
  EXPECT_TRUE(other.running());
  EXPECT_FALSE(other.term_pending()) << "signalled although its start time differs";
  ::kill(static_cast<pid_t>(other.pid()), SIGTERM);
  EXPECT_TRUE(other.term_pending()) << "a SIGTERM would have shown";

  // Gone: reaped, its pid free.
  EXPECT_EQ(platform::end_processes({entry}), Outcomes{EndOutcome::not_ended});
}

TEST(EndProcesses, LetsEachCloseWithinTheGraceThenForcesThoseStillRunning) {
  test_support::TempDir dir;
  const fs::path saved = dir.path() / "state";
  SignalChild saver(OnTerm::saves, saved), stubborn(OnTerm::ignores), plain(OnTerm::dies);

  const auto begin = Clock::now();
  auto outcomes = platform::end_processes({saver.listed(), stubborn.listed(), plain.listed(), saver.listed()});
  const auto took = Clock::now() - begin;

  EXPECT_EQ(outcomes, (Outcomes{EndOutcome::closed, EndOutcome::killed, EndOutcome::closed,
                                EndOutcome::not_ended /* given twice: handled by its first entry */}));
  EXPECT_TRUE(exited_with(saver.wait(), 0)) << "its handler was cut short";
  EXPECT_EQ(test_support::read_file(saved), "saved");
  EXPECT_TRUE(signalled_by(stubborn.wait(), SIGKILL));
  EXPECT_TRUE(signalled_by(plain.wait(), SIGTERM));
  EXPECT_GE(took, platform::kCloseGrace) << "the one ignoring the close was forced before its grace was over";
}

TEST(EndProcesses, ReturnsOnceAllHaveClosedWithoutWaitingOutTheGrace) {
  test_support::TempDir dir;
  SignalChild a(OnTerm::dies), b(OnTerm::saves, dir.path() / "b"), c(OnTerm::dies);

  const auto begin = Clock::now();
  auto outcomes = platform::end_processes({a.listed(), b.listed(), c.listed()}, std::chrono::seconds(3));
  const auto took = Clock::now() - begin;

  EXPECT_EQ(outcomes, Outcomes(3, EndOutcome::closed));
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(signalled_by(a.wait(), SIGTERM));
  EXPECT_TRUE(exited_with(b.wait(), 0));
  EXPECT_TRUE(signalled_by(c.wait(), SIGTERM));
}

TEST(OwnExecutableName, IsTheFileNameOfThisProgram) {
  EXPECT_EQ(platform::own_executable_name(), fs::read_symlink("/proc/self/exe").filename().string());
}

TEST(WindowOwners, NoneWithoutAnXDisplay) {
  {
    EnvVar display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(platform::list_window_owners());
  }
  {
    EnvVar display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", "wayland-0");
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
  EnvVar wayland("WAYLAND_DISPLAY", std::nullopt), session("XDG_SESSION_TYPE", std::nullopt);
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ready());

  const std::string client = TOBBIN_X11_CLIENT_PATH;
  const std::string name = fs::path(client).filename().string();
  std::map<std::string, std::unique_ptr<testkit::Child>> clients;
  auto start_client = [&](const std::string& mode) {
    clients[mode] = testkit::Child::start({client, mode}, testkit::current_environment());
    ASSERT_TRUE(clients[mode]) << mode;
    auto first = clients[mode]->wait_out_line([](const std::string&) { return true; }, std::chrono::seconds(20));
    ASSERT_TRUE(first) << mode << "\n" << clients[mode]->transcript();
    ASSERT_EQ(first->text, "ready") << mode;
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

  // No client list: the root's children, mapped or iconified, and the
  // clients inside frames that their manager shows.
  for (const char* mode : {"normal", "netname", "iconic", "none", "untitled", "transient", "dock", "desktop",
                           "override", "unmapped", "in-frame", "withdrawn-in-frame"})
    start_client(mode);
  EXPECT_EQ(owners(), expected({"normal", "netname", "iconic", "in-frame"}));

  // A window manager's client list, once there, is the whole truth.
  start_client("managed");
  EXPECT_EQ(owners(), expected({"managed"}));

  clients.clear();
  xvfb.stop();
  // Another test's server may take the stopped server's number at once, so
  // a number that no server can have stands for the display that is gone.
  NoServerDisplay gone;
  ASSERT_TRUE(gone.held());
  EnvVar display("DISPLAY", gone.name());
  EXPECT_FALSE(platform::list_window_owners()) << "display gone";
}

// A helper client on the test's X server, once it has said "ready"; none
// when it did not.
std::unique_ptr<testkit::Child> start_ready(const std::vector<std::string>& argv) {
  auto child = testkit::Child::start(argv, testkit::current_environment());
  if (!child) return nullptr;
  auto first = child->wait_out_line([](const std::string&) { return true; }, std::chrono::seconds(20));
  if (!first || first->text != "ready") return nullptr;
  return child;
}

TEST_F(WindowOwnersOnXvfb, FindsClientsAReparentingManagerPutInFramesWithoutAClientList) {
  EnvVar wayland("WAYLAND_DISPLAY", std::nullopt), session("XDG_SESSION_TYPE", std::nullopt);
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ready());
  const std::string client = TOBBIN_X11_CLIENT_PATH;
  const std::string name = fs::path(client).filename().string();
  auto manager = start_ready({client, "frames"});
  ASSERT_TRUE(manager);

  std::map<std::string, std::unique_ptr<testkit::Child>> clients;
  for (const char* mode : {"normal", "iconic-request", "untitled", "transient", "dock", "override", "unmapped"}) {
    clients[mode] = start_ready({client, mode});
    ASSERT_TRUE(clients[mode]) << mode;
  }
  std::vector<Owner> expected;
  for (const char* mode : {"normal", "iconic-request"}) {
    pid_t pid = clients.at(mode)->pid();
    expected.push_back({static_cast<std::uint32_t>(pid), name, start_time_of(pid)});
  }
  std::sort(expected.begin(), expected.end(), [](const Owner& a, const Owner& b) { return a.pid < b.pid; });

  // The manager frames each window once it has seen it mapped; the frames
  // are its own, the clients inside them are the applications.
  std::optional<std::vector<Owner>> seen;
  for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
    seen = owners();
    if (seen == expected) break;
    ::poll(nullptr, 0, 20);
  }
  EXPECT_EQ(seen, expected);
}

TEST(WindowOwners, AnXDisplayIsCompleteOnlyOutsideAWaylandSession) {
  using platform::DisplayBackend;
  struct Case {
    DisplayBackend backend;
    const char* session_type;
    const char* wayland_display;
    const char* display;
    std::optional<std::string> listed;
  };
  const DisplayBackend x11 = DisplayBackend::x11, wayland = DisplayBackend::wayland,
                       unknown = DisplayBackend::unknown;
  const std::optional<std::string> none, x0 = ":0";
  const Case cases[] = {
      // An X session.
      {x11, "x11", nullptr, ":0", x0},
      {x11, "X11", nullptr, ":0", x0},
      {unknown, "x11", nullptr, ":0", x0},
      {x11, nullptr, nullptr, ":0", x0},
      {x11, "tty", "", ":0", x0},
      // It says so even with a nested compositor reachable.
      {x11, "x11", "wayland-1", ":0", x0},
      // A Wayland session with Xwayland: the X clients are not all.
      {x11, "wayland", "wayland-0", ":0", none},
      {x11, "wayland", nullptr, ":0", none},
      {unknown, "wayland", "wayland-0", ":0", none},
      {x11, nullptr, "wayland-0", ":0", none},
      {x11, "tty", "wayland-0", ":0", none},
      {unknown, nullptr, "wayland-0", ":0", none},
      // The program's own windows on Wayland, whatever the variables say.
      {wayland, "x11", nullptr, ":0", none},
      {wayland, nullptr, nullptr, ":0", none},
      {wayland, "wayland", "wayland-0", ":0", none},
      // No X display.
      {x11, "x11", nullptr, nullptr, none},
      {x11, "x11", nullptr, "", none},
      {unknown, nullptr, nullptr, nullptr, none},
      {wayland, "wayland", "wayland-0", nullptr, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::complete_x_display(c.backend, c.session_type, c.wayland_display, c.display), c.listed)
        << "backend " << static_cast<int>(c.backend) << ", session " << (c.session_type ? c.session_type : "unset")
        << ", WAYLAND_DISPLAY " << (c.wayland_display ? c.wayland_display : "unset") << ", DISPLAY "
        << (c.display ? c.display : "unset");
  }
}

TEST_F(WindowOwnersOnXvfb, NoneInAWaylandSessionThoughItsXDisplayAnswers) {
  EnvVar wayland("WAYLAND_DISPLAY", std::nullopt), session("XDG_SESSION_TYPE", std::nullopt);
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ready());
  // A client that stays: the server resets whenever its last client leaves,
  // and refuses connections meanwhile.
  auto stays = start_ready({TOBBIN_X11_CLIENT_PATH, "none"});
  ASSERT_TRUE(stays);
  ASSERT_TRUE(platform::list_window_owners());
  {
    EnvVar wayland_session("XDG_SESSION_TYPE", "wayland");
    EXPECT_FALSE(platform::list_window_owners());
  }
  {
    EnvVar compositor("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(platform::list_window_owners());
  }
  // The shell's word on its own display counts over the variables.
  platform::use_display(platform::DisplayBackend::wayland);
  EXPECT_FALSE(platform::list_window_owners());
  platform::use_display(platform::DisplayBackend::x11, std::getenv("DISPLAY"));
  {
    EnvVar elsewhere("DISPLAY", ":9999");
    EXPECT_TRUE(platform::list_window_owners()) << "not the display the shell opened";
  }
  platform::use_display(platform::DisplayBackend::unknown);
  EXPECT_TRUE(platform::list_window_owners());
}

TEST_F(WindowOwnersOnXvfb, NoneWithoutTheXResourceExtension) {
  Xvfb xvfb({"-extension", "X-Resource"});
  ASSERT_TRUE(xvfb.ready());
  EXPECT_FALSE(platform::list_window_owners());
}

}  // namespace
