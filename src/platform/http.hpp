#pragma once
// One small HTTP client for the whole program (libcurl underneath).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent as given; none of the client's own beyond libcurl's
  std::string body;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, after redirects, in arrival order
  std::string body;
  // The last header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// The status of the response whose body is arriving, the bytes of that body
// received so far, and the stated total when its Content-Length is a plain
// decimal number.
using Progress = std::function<void(long status, std::uint64_t received, std::optional<std::uint64_t> total)>;

struct Options {
  bool https_only = false;  // also for every redirect
  std::chrono::seconds connect_timeout{30};
  // A transfer that receives nothing for this long ends with an error; a slow
  // one that keeps moving is never cut.
  std::chrono::seconds stall_timeout{60};
  long max_redirects = 10;
  // Extra certificate authorities to trust in place of the system bundle (tests).
  std::optional<std::string> ca_file;
};

// Either a response (any status) or the reason none could be had.
struct Result {
  std::optional<Response> response;
  std::string error;
  explicit operator bool() const { return response.has_value(); }
};

class Client {
 public:
  explicit Client(Options options = {}) : options_(std::move(options)) {}
  Result send(const Request& request, const Progress& progress = {}) const;
  const Options& options() const { return options_; }

 private:
  Options options_;
};

// The standard reason phrase of a status code ("Forbidden" for 403); empty
// for a code without one. HTTP/2 carries none, so it never comes from the wire.
std::string_view reason_phrase(long status);
// "403 Forbidden"; only the number when the code has no standard phrase.
std::string status_text(long status);

}  // namespace platform::http
