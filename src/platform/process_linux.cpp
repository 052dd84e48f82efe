/*
 * Starts child processes in a session of their own, with standard input from /dev/null, default
 * signal handling and an environment that leaves out what this process set for its own libraries.
 * set_own_environment records those names under a mutex; ChildEnvironment and new_launch_context
 * read a copy of them. run_process spawns with pipes, then polls both pipes and a pidfd until the
 * exit and the end of both pipes, or the limit. Past the limit it hands the child to abandon,
 * which drains and reaps it on a detached thread.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/spawn_linux.hpp"
#include "text.hpp"

extern char** environ;

namespace platform {
namespace {

std::string errno_text(int err) { return os_error_text({err, std::generic_category()}); }

// Called through syscall; on failure it returns -1, and run_process then notices the exit by timed
// waitpid polling.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::mutex own_environment_mutex;
// A name is added only after setenv succeeded; readers take a copy so they never iterate while
// holding the lock.
std::vector<std::string> own_environment;  // names, under the mutex

std::vector<std::string> own_environment_names() {
  std::lock_guard lock(own_environment_mutex);
  return own_environment;
}

}  // namespace

void set_own_environment(const std::string& name, const std::string& value) {
  std::lock_guard lock(own_environment_mutex);
  // The check and the set happen under one lock, so a name is recorded at most once; an inherited
  // value is never recorded, so children keep it.
  if (std::getenv(name.c_str())) return;
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) own_environment.push_back(name);
}

ChildEnvironment::ChildEnvironment(const std::optional<std::string>& launched_program) {
  std::vector<std::string> left_out = own_environment_names();
  if (launched_program) left_out.emplace_back(kLaunchedProgramVariable);
  // An entry without "=" has its whole text taken as its name; with no launched program, an
  // inherited launched-program variable passes through unchanged.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) entries_.emplace_back(entry);
  }
  if (launched_program) entries_.push_back(std::string(kLaunchedProgramVariable) + "=" + *launched_program);
  // Pointers are taken only once entries_ has stopped growing, since growth could move the
  // strings' characters.
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

GAppLaunchContext* new_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : own_environment_names()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

// Spawns the child in a session of its own, with default signal handling and
// standard input from /dev/null; output to pipes, or shared with ours.
int spawn_in_session(const std::string& program, const std::vector<std::string>& args, bool search_path,
                     Child& child, bool pipes) {
  // O_CLOEXEC keeps the pipe ends out of every child; dup2 onto 1 and 2 gives the child copies
  // without that flag.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipes) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return e;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipes) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An empty mask and default handling for every signal keep the child from inheriting blocked or
  // ignored signals; SETSID detaches it from any terminal.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::optional<std::string> launched;
  // A path holding "/" is recorded as given; a bare name only when it is searched and found on
  // PATH.
  if (program.find('/') != std::string::npos) {
    launched = program;
  } else if (search_path) {
    if (gchar* found = g_find_program_in_path(program.c_str())) {
      launched = found;
      g_free(found);
    }
  }
  ChildEnvironment env(launched);
  // An empty program yields ENOENT without spawning anything.
  int rc = ENOENT;
  if (!program.empty())
    rc = search_path ? ::posix_spawnp(&child.pid, program.c_str(), &actions, &attr, argv.data(), env.envp())
                     : ::posix_spawn(&child.pid, program.c_str(), &actions, &attr, argv.data(), env.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The write ends are closed here so that the read ends see end of stream once the child and its
  // descendants close theirs.
  if (pipes) {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
    } else {
      child.out = out_pipe[0];
      child.err = err_pipe[0];
    }
  }
  return rc;
}

namespace {

// Drains what is left and reaps the child (unless it was reaped already),
// off the caller's thread. A pipe that a program's own child still holds is
// drained to its end, never closed under it: its next write would kill it.
void abandon(Child child, bool reap) {
  std::thread([child, reap] {
    char buf[4096];
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (auto& f : fds) {
        if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        // End of stream, or an error other than EINTR, closes that pipe; poll skips a negative
        // descriptor.
        if (n <= 0 && !(n < 0 && errno == EINTR)) {
          ::close(f.fd);
          f.fd = -1;
          --open;
        }
      }
    }
    // False when run_process already reaped the child.
    if (!reap) return;
    int status;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::seconds limit) {
  using clock = std::chrono::steady_clock;
  Child child;
  // A failed spawn gives the error text and timed_out false.
  if (int rc = spawn_in_session(program, args, true, child, true)) return {false, errno_text(rc), false};
  auto deadline = clock::now() + limit;

  int pidfd = pidfd_open(child.pid);
  std::string out, err;
  bool exited = false;
  int status = 0;
  char buf[65536];
  // The pidfd becomes readable when the child exits; a -1 pidfd is ignored by poll.
  pollfd fds[3] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}, {pidfd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int failure = 0;

  auto try_reap = [&] {
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) exited = true;
    else if (r < 0 && errno != EINTR) failure = errno;
  };

  while (!failure && (fds[0].fd >= 0 || fds[1].fd >= 0 || !exited)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    // Without a pidfd the exit is noticed by polling now and then.
    int wait_ms = pidfd >= 0 || exited ? static_cast<int>(std::min<long long>(left, 1 << 30))
                                       : static_cast<int>(std::min<long long>(left, 20));
    // Once reaped, the pidfd would report readable on every poll, so it is taken out.
    if (exited) fds[2].fd = -1;
    int n = ::poll(fds, 3, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) sinks[i]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (!exited && (pidfd < 0 || (fds[2].revents & POLLIN))) try_reap();
  }
  if (pidfd >= 0) ::close(pidfd);

  // A descendant may still hold a pipe after the child exited. Closed pipes are replaced with
  // /dev/null, which reports end of stream at once, so abandon counts them closed; it reaps only a
  // child not yet reaped.
  if (!exited || fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Past the limit (or a failed wait): the child keeps running.
    child.out = fds[0].fd;
    child.err = fds[1].fd;
    if (child.out < 0) child.out = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (child.err < 0) child.err = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    abandon(child, !exited);
    if (failure) return {false, errno_text(failure), false};
    return {false, program + " timed out", true};
  }
  // Only exit status 0 succeeds; a nonzero exit or a death by signal returns the trimmed standard
  // error.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, text::from_utf8_lossy(out), false};
  return {false, text::trim(text::from_utf8_lossy(err)), false};
}

}  // namespace platform
