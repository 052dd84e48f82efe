/*
 * Settles page calls at most once, starts tasks on detached threads, and reports a broken thread
 * contract by naming the operation on standard error and aborting.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace shell {

void Responder::resolve(json value) {
  // exchange hands back the earlier flag, so only the first resolve or reject, across threads too,
  // delivers; every later one returns here.
  if (settled_.exchange(true)) return;
  deliver_resolve(std::move(value));
}

void Responder::reject(std::string text) {
  if (settled_.exchange(true)) return;
  deliver_reject(std::move(text));
}

void spawn_detached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

void thread_contract_broken(std::string_view operation, bool needs_main_thread) {
  std::fprintf(stderr, "[tobbin] thread contract broken: %.*s called %s the main thread\n",
               static_cast<int>(operation.size()), operation.data(), needs_main_thread ? "off" : "on");
  // abort need not flush the streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace shell
