#pragma once
// One running copy of the program per data folder. The running copy holds a
// lock in the user's runtime folder for its whole life and listens on a
// socket beside it; a later start finds the lock taken, asks the running
// copy through the socket to show itself, and ends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class InstanceLock;

struct InstanceClaim {
  enum class Outcome {
    first,        // this process is the running copy: `lock` holds it
    handed_over,  // a running copy took the request and showed itself
    no_answer,    // a running copy holds the lock but did not answer in time
    failed,       // no lock could be had at all: `error` says why
  };
  Outcome outcome = Outcome::failed;
  std::unique_ptr<InstanceLock> lock;
  std::string error;
};

// Becomes the running copy for `key` (letters and digits: one key per data
// folder), or hands `startup_id` (the desktop's start-up notification id,
// possibly empty) over to the running copy, waiting up to `patience` for it
// to answer. The folder is $XDG_RUNTIME_DIR when it is this user's alone,
// else a private folder under the temporary folder. Nothing it opens is
// inherited by child processes.
InstanceClaim claim_instance(const std::string& key, const std::string& startup_id,
                             std::chrono::milliseconds patience);

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts answering later starts, on a thread of its own: `on_show` runs
  // there for each request, with the start-up id sent along, before the
  // later start is told it was heard. Once only.
  void listen(std::function<void(const std::string& startup_id)> on_show);

 private:
  friend InstanceClaim claim_instance(const std::string&, const std::string&, std::chrono::milliseconds);
  InstanceLock(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}
  int lock_fd_;
  int socket_fd_;
  bool listening_ = false;
};

}  // namespace platform
