#pragma once
// Where the program's network traffic goes: one process-wide record, built
// from the build configuration, that tests (and tobbin-invoke --config) can
// replace so that every request goes to a loopback server.
#include <optional>
#include <string>

#include "platform/http.hpp"

namespace net {

struct Config {
  std::string update_endpoint;
  std::string update_pubkey;
  std::string release_api_base;  // "https://api.github.com"
  std::string release_owner;
  std::string release_repo;
  std::string analytics_host;
  std::string analytics_key;
  std::optional<std::string> ca_file;  // tests only: trust this CA file
};

// The values the program was built with.
Config build_defaults();
// A copy of the current record.
Config config();
void set_config(Config config);

// Reads a JSON object whose keys ("updateEndpoint", "updatePubkey",
// "releaseApiBase", "releaseOwner", "releaseRepo", "analyticsHost",
// "analyticsKey", "caFile") override the build defaults. The error text when
// the file cannot be read or holds anything else.
std::optional<std::string> load_config_file(const std::string& path, Config& out);

// Client options for the current record (its CA file, if any).
platform::http::Options client_options();

}  // namespace net
