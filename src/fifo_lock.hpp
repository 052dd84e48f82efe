#pragma once
// A lock that its waiters get in the order they began to wait: a launch or an
// update check started later never overtakes one started earlier.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace locks {

class FifoLock {
 public:
  void lock() {
    std::unique_lock l(mutex_);
    std::uint64_t ticket = next_++;
    cv_.wait(l, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard l(mutex_);
      ++serving_;
    }
    cv_.notify_all();
  }
  // How many hold or wait for the lock (for tests).
  std::size_t queued() const {
    std::lock_guard l(mutex_);
    return static_cast<std::size_t>(next_ - serving_);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0, serving_ = 0;
};

}  // namespace locks
