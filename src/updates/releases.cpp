/*
 * Reads the release list from a GitHub-style releases API and answers the release history and
 * release notes commands from it. fetch_release_list builds one request from the network
 * configuration and reduces each record with release_entry. get_release_notes then searches that
 * reduced list for one version.
 */
#include "build_config.hpp"
#include "net/config.hpp"
#include "platform/http.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "updates/net_commands.hpp"

namespace updates {
namespace {

std::string text_of(const json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Removes every leading 'v', so "v1.2.0" and "vv1.2.0" both give "1.2.0", and "v" gives an empty
// string.
std::string without_leading_v(std::string s) {
  s.erase(0, s.find_first_not_of('v'));
  return s;
}

json release_entry(const json& record) {
  std::string tag = text_of(record, "tag_name");
  return json{{"version", without_leading_v(tag)},
              {"tag", tag},
              {"name", text_of(record, "name")},
              {"notes", text::trim(text_of(record, "body"))},
              {"publishedAt", text_of(record, "published_at")},
              {"url", text_of(record, "html_url")}};
}

json failure(std::string error) { return json{{"success", false}, {"error", std::move(error)}}; }

}  // namespace

json fetch_release_list() {
  net::Config config = net::config();
  std::string base = config.release_api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  platform::http::Request request;
  // One request returns the first page, holding up to 100 releases.
  request.url = base + "/repos/" + config.release_owner + "/" + config.release_repo + "/releases?per_page=100";
  request.headers = {{"User-Agent", "Tobbin"}, {"Accept", "application/vnd.github+json"}};
  platform::http::Client client(net::client_options());
  auto result = client.send(request);
  if (!result) return failure(result.error);
  const auto& response = *result.response;
  if (response.status < 200 || response.status > 299)
    return failure("GitHub returned " + platform::http::status_text(response.status));
  json list = json::array();
  // A body that is too deep, is not JSON or is not an array gives an empty list and still reports
  // success.
  if (settings::nesting_within(response.body, settings::kMaxDepth)) {
    json parsed = json::parse(response.body, nullptr, false);
    if (parsed.is_array()) list = std::move(parsed);
  }
  json releases = json::array();
  for (const json& record : list) releases.push_back(release_entry(record));
  return json{{"success", true}, {"releases", std::move(releases)}};
}

json get_release_history() { return fetch_release_list(); }

json get_release_notes(const std::optional<std::string>& version) {
  // Without an argument, the running build's version is looked up. Trimming and dropping the 'v'
  // make " v1.4.0" match an entry whose version is 1.4.0.
  std::string wanted = without_leading_v(text::trim(version ? *version : std::string(build_config::kVersion)));
  if (wanted.empty()) return failure("Version unavailable");
  json list = fetch_release_list();
  // A failed fetch is returned unchanged, keeping its error text.
  if (list.value("success", json()) != json(true)) return list;
  for (const json& entry : list["releases"]) {
    const json& v = entry["version"];
    if (v.is_string() && v.get<std::string>() == wanted)
      return json{{"success", true},
                  {"version", entry["version"]},
                  {"name", entry["name"]},
                  {"notes", entry["notes"]},
                  {"url", entry["url"]}};
  }
  return json{{"success", false}, {"version", wanted}, {"error", "Release not found"}};
}

}  // namespace updates
