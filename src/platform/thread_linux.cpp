/*
 * Runs a callable on a new pthread with a caller-chosen stack size and joins it, so the call acts
 * like a direct call with a different stack.
 */
#include <pthread.h>

#include "platform/thread.hpp"

namespace platform {

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // If the size is refused (such as one below the system minimum), the thread is never created;
  // the attributes are destroyed either way.
  bool created = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                 pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  // Joining keeps `fn`, passed by address, alive for the thread's whole run.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace platform
