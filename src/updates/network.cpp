/*
 * Provides the update routine's Fetcher over the program's HTTP client, limited to HTTPS, and
 * installs it with use_network. get and download share one fetch, which turns transport errors and
 * statuses outside 200..299 into Failures.
 */
#include "net/config.hpp"
#include "platform/http.hpp"
#include "updates/updates.hpp"

namespace updates {
namespace {

// The update feed and packages over HTTPS only (redirects included).
class HttpFetcher : public Fetcher {
 public:
  Result<std::string> get(const std::string& url) override { return fetch(url, {}); }
  Result<std::string> download(const std::string& url, const Progress& progress) override {
    // The client reports a running total, and seen turns it into the per-piece lengths
    // Fetcher::Progress expects. For example, totals 1000 then 2500 give pieces 1000 and 1500.
    std::uint64_t seen = 0;
    return fetch(url, [&](long status, std::uint64_t received, std::optional<std::uint64_t> total) {
      // The body of a failing answer is an error page, not the package.
      if (!progress || status < 200 || status > 299 || received <= seen) return;
      progress(received - seen, total);
      seen = received;
    });
  }

 private:
  Result<std::string> fetch(const std::string& url, const platform::http::Progress& progress) {
    auto options = net::client_options();
    options.https_only = true;
    platform::http::Client client(options);
    platform::http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "Tobbin"}};
    auto result = client.send(request, progress);
    if (!result) return Failure{result.error};
    if (result.response->status < 200 || result.response->status > 299)
      return Failure{download_status_text(static_cast<int>(result.response->status))};
    return std::move(result.response->body);
  }
};

}  // namespace

void use_network() {
  // Starting from the defaults keeps the version, clock, program path and restart. Only the
  // fetcher, endpoint and key are replaced from the network configuration.
  Environment env = default_environment();
  auto config = net::config();
  env.fetcher = std::make_shared<HttpFetcher>();
  env.endpoint = config.update_endpoint;
  env.pubkey = config.update_pubkey;
  set_environment(std::move(env));
}

}  // namespace updates
