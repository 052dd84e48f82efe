#pragma once
// A loopback HTTP server for one test, a scope that points the network
// record at it, and certificates for serving HTTPS on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/config.hpp"
#include "test_support.hpp"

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

// A certificate authority (named `ca_name`) and a server certificate for
// 127.0.0.1, made now with openssl.
struct TestPki {
  test_support::TempDir dir;
  std::string ca, cert, key;
  explicit TestPki(const std::string& ca_name) {
    auto p = [&](const char* name) { return (dir.path() / name).string(); };
    ca = p("ca.pem");
    cert = p("server.pem");
    key = p("server.key");
    test_support::write_file(dir.path() / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string script =
        "cd '" + dir.path().string() + "' && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 1 -subj '/CN=" +
        ca_name + "'" +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'" +
        " && openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'" +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1"
        " -extfile ext.cnf";
    script = "(" + script + ") >/dev/null 2>&1";
    EXPECT_EQ(std::system(script.c_str()), 0) << "openssl could not make the test certificates";
  }
};

}  // namespace testing_net
