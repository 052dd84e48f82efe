#pragma once
// Page commands that talk to outside services: the release listing, the
// prerelease feed check and bug reports. Each call makes a new HTTP client
// from the current net::config(); every failure is part of the result.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace updates {

using json = nlohmann::json;

json fetch_release_list();
json get_release_history();
json get_release_notes(const std::optional<std::string>& version);

json fetch_prerelease_feed(const std::string& url);
json check_prerelease_feed(const std::string& url);
// The body as UTF-8: a byte-order mark wins, else the charset of the
// Content-Type by its WHATWG label, else UTF-8; bad sequences become U+FFFD.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type);

json get_bug_report_info();
json submit_bug_report(const json& report);

}  // namespace updates
