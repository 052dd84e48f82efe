#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kRequest[] = "show";
constexpr char kAnswer[] = "shown\n";
constexpr std::size_t kMostRequest = 4096;

std::string errno_text(int err) { return std::strerror(err); }

// A folder only this user can change: owned by us, written by nobody else.
bool private_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

int open_folder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder the lock and the socket live in, open; -1 with `error` set when
// none can be had safely.
int instance_folder(std::string& path, std::string& error) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    int fd = open_folder(runtime);
    if (fd >= 0 && private_folder(fd)) {
      path = runtime;
      return fd;
    }
    if (fd >= 0) ::close(fd);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  path = base + "/tobbin-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "could not create " + path + ": " + errno_text(errno);
    return -1;
  }
  int fd = open_folder(path);
  if (fd < 0) {
    error = "could not open " + path + ": " + errno_text(errno);
    return -1;
  }
  // Someone else's folder, or one others may change, is not ours to trust.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    error = path + " is not private to this user";
    return -1;
  }
  return fd;
}

// The socket's address: its path in the folder when that fits, else the same
// file reached through the folder's descriptor.
bool socket_address(const std::string& folder, int folder_fd, const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string path = folder + "/" + name;
  if (path.size() >= sizeof addr.sun_path)
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to a line feed, the end of the stream or `limit` bytes, for at
// most until `deadline`. False on an error or when the time ran out first.
bool read_line(int fd, std::string& line, std::size_t limit, Clock::time_point deadline) {
  char buf[512];
  while (line.size() < limit && line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return true;
}

// Asks the running copy to show itself; true once it said it has.
bool hand_over(const sockaddr_un& addr, const std::string& startup_id, Clock::time_point deadline) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool done = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      send_all(fd, std::string(kRequest) + "\t" + startup_id + "\n")) {
    std::string answer;
    done = read_line(fd, answer, 64, deadline) && answer + "\n" == kAnswer;
  }
  ::close(fd);
  return done;
}

// The start-up id is passed on as text of one line; anything else is left out.
std::string one_line(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  return clean.substr(0, 1024);
}

}  // namespace

InstanceClaim claim_instance(const std::string& key, const std::string& startup_id,
                             std::chrono::milliseconds patience) {
  InstanceClaim claim;
  std::string folder;
  int dir = instance_folder(folder, claim.error);
  if (dir < 0) return claim;
  const std::string lock_name = "tobbin-" + key + ".lock";
  const std::string socket_name = "tobbin-" + key + ".sock";
  sockaddr_un addr{};
  if (!socket_address(folder, dir, socket_name, addr)) {
    ::close(dir);
    claim.error = "the path of " + folder + " is too long for a socket";
    return claim;
  }
  int lock_fd = ::openat(dir, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    claim.error = "could not open " + folder + "/" + lock_name + ": " + errno_text(errno);
    ::close(dir);
    return claim;
  }

  const auto deadline = Clock::now() + patience;
  for (;;) {
    int r;
    do r = ::flock(lock_fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
      // Ours for the life of the process: a socket left by a copy that
      // ended is in the way.
      ::unlinkat(dir, socket_name.c_str(), 0);
      int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (sock < 0 || ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(sock, 16) != 0) {
        claim.error = "could not listen at " + folder + "/" + socket_name + ": " + errno_text(errno);
        if (sock >= 0) ::close(sock);
        ::close(lock_fd);
        ::close(dir);
        return claim;
      }
      ::close(dir);
      claim.outcome = InstanceClaim::Outcome::first;
      claim.lock.reset(new InstanceLock(lock_fd, sock));
      return claim;
    }
    if (errno != EWOULDBLOCK) {
      claim.error = "could not lock " + folder + "/" + lock_name + ": " + errno_text(errno);
      break;
    }
    // The running copy may still be starting, or be ending: ask again until
    // it answers or the lock is free.
    if (hand_over(addr, one_line(startup_id), deadline)) {
      claim.outcome = InstanceClaim::Outcome::handed_over;
      break;
    }
    if (Clock::now() >= deadline) {
      claim.outcome = InstanceClaim::Outcome::no_answer;
      claim.error = "another Tobbin is running with this data folder and did not answer";
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::close(lock_fd);
  ::close(dir);
  return claim;
}

InstanceLock::~InstanceLock() {
  // The listening thread owns the socket once it runs; waking it ends it.
  if (listening_) ::shutdown(socket_fd_, SHUT_RDWR);
  else ::close(socket_fd_);
  ::close(lock_fd_);
}

void InstanceLock::listen(std::function<void(const std::string&)> on_show) {
  if (listening_) return;
  listening_ = true;
  std::thread([fd = socket_fd_, on_show = std::move(on_show)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
            errno == ENOMEM) {
          if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(100ms);
          continue;
        }
        break;
      }
      // Only this user's own processes are heard.
      ucred peer{};
      socklen_t size = sizeof peer;
      std::string line;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid() &&
          read_line(client, line, kMostRequest, Clock::now() + 2s)) {
        std::string request = line.substr(0, line.find('\t'));
        std::string startup_id = line.find('\t') == std::string::npos ? "" : line.substr(line.find('\t') + 1);
        if (request == kRequest) {
          on_show(startup_id);
          send_all(client, kAnswer);
        }
      }
      ::close(client);
    }
    ::close(fd);
  }).detach();
}

}  // namespace platform
