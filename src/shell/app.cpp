#include "shell/app.hpp"

#include <thread>

namespace shell {

void Responder::resolve(json value) {
  if (settled_.exchange(true)) return;
  deliver_resolve(std::move(value));
}

void Responder::reject(std::string text) {
  if (settled_.exchange(true)) return;
  deliver_reject(std::move(text));
}

void spawn_detached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace shell
