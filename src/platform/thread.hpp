#pragma once
#include <cstddef>
#include <functional>

namespace platform {

// Runs `fn` on a new thread with a stack of `stack_size` bytes and waits for
// it. False when the thread could not be created (`fn` did not run).
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& fn);

}  // namespace platform
