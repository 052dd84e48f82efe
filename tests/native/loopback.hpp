#pragma once
// A loopback HTTP server for one test, and a scope that points the network
// record at it.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/config.hpp"

namespace testing_net {

class Loopback {
 public:
  Loopback() = default;
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  ~Loopback() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Call after the handlers are set: the socket listens once bound.
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the join would hang.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Replaces the process-wide record for one test and puts it back after.
class ConfigScope {
 public:
  explicit ConfigScope(net::Config config) : saved_(net::config()) { net::set_config(std::move(config)); }
  ~ConfigScope() { net::set_config(saved_); }

 private:
  net::Config saved_;
};

}  // namespace testing_net
