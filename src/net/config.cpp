/*
 * Holds one process-wide network Config behind a mutex, built lazily from build constants, and
 * lets callers read a copy, replace it, or parse a JSON override file. load_config_file only fills
 * its out parameter and never installs it, so a caller passes the result to set_config itself.
 * client_options reads the current record each time it is called.
 */
#include "net/config.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "build_config.hpp"

namespace net {
namespace {

// Guards every read and write of the record that current() returns.
std::mutex g_mutex;

Config& current() {
  // A function-local static is built on first use, so no caller sees the record before the
  // defaults are in.
  static Config config = build_defaults();
  return config;
}

}  // namespace

Config build_defaults() {
  Config c;
  c.update_endpoint = build_config::kUpdateEndpoint;
  c.update_pubkey = build_config::kUpdatePubkey;
  c.release_api_base = "https://api.github.com";
  c.release_owner = build_config::kReleaseOwner;
  c.release_repo = build_config::kReleaseRepo;
  c.analytics_host = build_config::kAnalyticsHost;
  c.analytics_key = build_config::kAnalyticsKey;
  return c;
}

Config config() {
  std::lock_guard lock(g_mutex);
  // Returns a copy, so a caller keeps no reference that a later set_config could change.
  return current();
}

void set_config(Config config) {
  std::lock_guard lock(g_mutex);
  current() = std::move(config);
}

// On any error `out` is left untouched. Keys the file omits take the build defaults, not the
// current record: a file holding only {"releaseRepo": "x"} yields the defaults with release_repo
// "x".
std::optional<std::string> load_config_file(const std::string& path, Config& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.str());
  } catch (const std::exception& e) {
    return path + ": " + e.what();
  }
  if (!doc.is_object()) return path + ": expected a JSON object";
  Config c = build_defaults();
  // Maps each JSON key to a plain string member; caFile is handled apart because its member is an
  // optional.
  struct Field {
    const char* key;
    std::string Config::*member;
  };
  const Field fields[] = {
      {"updateEndpoint", &Config::update_endpoint}, {"updatePubkey", &Config::update_pubkey},
      {"releaseApiBase", &Config::release_api_base}, {"releaseOwner", &Config::release_owner},
      {"releaseRepo", &Config::release_repo},       {"analyticsHost", &Config::analytics_host},
      {"analyticsKey", &Config::analytics_key},
  };
  for (const auto& [key, value] : doc.items()) {
    // A non-string value, null included, fails the whole file even for a known key; the first bad
    // entry ends the loop.
    if (!value.is_string()) return path + ": \"" + key + "\" must be a string";
    bool known = false;
    for (const Field& f : fields) {
      if (key == f.key) {
        c.*f.member = value.get<std::string>();
        known = true;
      }
    }
    if (key == "caFile") {
      c.ca_file = value.get<std::string>();
      known = true;
    }
    if (!known) return path + ": unknown key \"" + key + "\"";
  }
  out = std::move(c);
  return std::nullopt;
}

platform::http::Options client_options() {
  platform::http::Options o;
  o.ca_file = config().ca_file;
  return o;
}

}  // namespace net
