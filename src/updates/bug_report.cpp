/*
 * Answers the page's two bug-report commands. One reports the build's version, its platform
 * constants fixed at compile time and whether it is a debug build. The other sends the report to
 * the configured PostHog host as a single event, and reports failures as an object with success
 * false and an error text.
 */
#include "build_config.hpp"
#include "net/config.hpp"
#include "platform/http.hpp"
#include "updates/net_commands.hpp"

namespace updates {
namespace {

// The OS and family are fixed strings; only the architecture is picked by the compiler's target
// macros, with "unknown" for any other target.
constexpr const char* kOs = "linux";
constexpr const char* kFamily = "unix";
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "x86";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* kArch = "riscv64";
#else
constexpr const char* kArch = "unknown";
#endif
#ifdef NDEBUG
constexpr bool kDebug = false;
#else
constexpr bool kDebug = true;
#endif

json failure(std::string error) { return json{{"success", false}, {"error", std::move(error)}}; }

}  // namespace

json get_bug_report_info() {
  return json{{"appVersion", build_config::kVersion}, {"os", kOs}, {"arch", kArch}, {"family", kFamily},
              {"debug", kDebug}};
}

json submit_bug_report(const json& report) {
  net::Config config = net::config();
  // Without a project token nothing is sent.
  if (config.analytics_key.empty()) return failure("PostHog project token unavailable");
  std::string host = config.analytics_host;
  while (!host.empty() && host.back() == '/') host.pop_back();

  // The report's own distinctId, when it is text, identifies the event; it is removed from the
  // properties either way, and a report that is not an object sends empty properties.
  json distinct = "tobbin-bug-report";
  json properties = json::object();
  if (report.is_object()) {
    properties = report;
    auto it = properties.find("distinctId");
    if (it != properties.end()) {
      if (it->is_string()) distinct = *it;
      properties.erase(it);
    }
  }
  json event{{"$process_person_profile", false},
             {"distinct_id", std::move(distinct)},
             {"event", "bug_report_submitted"},
             {"properties", std::move(properties)},
             {"token", config.analytics_key}};

  platform::http::Request request;
  request.method = "POST";
  request.url = host + "/i/v0/e/";
  request.headers = {{"Content-Type", "application/json"}};
  // The replace handler turns invalid UTF-8 in the report into U+FFFD instead of failing the dump;
  // -1 gives compact output.
  request.body = event.dump(-1, ' ', false, json::error_handler_t::replace);
  platform::http::Client client(net::client_options());
  auto result = client.send(request);
  if (!result) return failure(result.error);
  long status = result.response->status;
  // Any status outside 2xx is a failure carrying the status text.
  if (status < 200 || status > 299) return failure("PostHog returned " + platform::http::status_text(status));
  return json{{"success", true}};
}

}  // namespace updates
