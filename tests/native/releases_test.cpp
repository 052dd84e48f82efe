/*
 * Tests the release-history and release-notes commands against an HTTP server on loopback. A test
 * builds ReleaseApi first, may then change its status and body, and calls a command; the server
 * counts each request and keeps the last one for header checks. RefusingPort gives a base URL
 * where no server answers. without_elapsed_time blanks the one part of the client's error that
 * varies, so the two commands' failures can be compared.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>

#include "loopback.hpp"
#include "updates/net_commands.hpp"

namespace {

using json = nlohmann::json;
using testing_net::ConfigScope;
using testing_net::Loopback;

// A release API on loopback that answers the listing with `status` and `body`.
struct ReleaseApi {
  Loopback server;
  // Atomic because the handler runs on the server's thread while the test reads the count on its
  // own.
  std::atomic<int> hits{0};
  // The handler writes this under mutex; tests read it only after the command has returned.
  httplib::Request last;
  std::mutex mutex;
  // The handler reads status and body on every request, so a test can change the answer between
  // calls without a new server.
  int status = 200;
  std::string body = "[]";
  // Kept in an optional so it can be built in the constructor once the server has a URL. Declared
  // last, so it is destroyed before the server.
  std::optional<ConfigScope> scope;

  ReleaseApi() {
    // The path joins the owner and repo set below, dash and dot included. A request to any other
    // path misses this handler, and hits stays 0.
    server.server.Get("/repos/own-er/re.po/releases", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      {
        std::lock_guard lock(mutex);
        last = req;
      }
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.start();
    net::Config c = net::build_defaults();
    // Only the base URL, owner and repo differ from the defaults.
    c.release_api_base = server.url("/");
    c.release_owner = "own-er";
    c.release_repo = "re.po";
    scope.emplace(c);
  }
};

TEST(Releases, RequestsTheFirstPageWithTheFixedHeaders) {
  ReleaseApi api;
  json list = updates::get_release_history();
  EXPECT_EQ(list, json({{"success", true}, {"releases", json::array()}}));
  ASSERT_EQ(api.hits, 1);
  // One request, for the first page only, asking for up to 100 records.
  EXPECT_EQ(api.last.target, "/repos/own-er/re.po/releases?per_page=100");
  EXPECT_EQ(api.last.get_header_value("User-Agent"), "Tobbin");
  EXPECT_EQ(api.last.get_header_value("Accept"), "application/vnd.github+json");
  // No token and no API version header are sent.
  EXPECT_FALSE(api.last.has_header("Authorization"));
  EXPECT_FALSE(api.last.has_header("X-GitHub-Api-Version"));
}

TEST(Releases, MapsGitHubRecordsInOrder) {
  ReleaseApi api;
  // Four records: a full one, one with a capital-V tag and a numeric body, a bare text, and one
  // whose fields have the wrong types.
  api.body = json::array({
                             {{"tag_name", "vv1.2"}, {"name", "Two"}, {"body", "\n\n  notes here \r\n\n"},
                              {"published_at", "2024-01-02T03:04:05Z"}, {"html_url", "https://x/1"}},
                             {{"tag_name", "V1.2"}, {"body", 7}},
                             "not an object",
                             {{"tag_name", 12}, {"name", nullptr}},
                         })
                 .dump();
  json list = updates::get_release_history();
  auto entry = [](std::string version, std::string tag, std::string name, std::string notes, std::string at,
                  std::string url) {
    return json{{"version", version}, {"tag", tag},         {"name", name},
                {"notes", notes},     {"publishedAt", at}, {"url", url}};
  };
  // Every record yields one entry, in order, and none is dropped. Leading lowercase v's are
  // stripped for the version, so vv1.2 gives 1.2, while V1.2 is kept as it is. Notes are trimmed
  // at both ends. Any missing or non-text field becomes empty text.
  json expected = json::array({entry("1.2", "vv1.2", "Two", "notes here", "2024-01-02T03:04:05Z", "https://x/1"),
                               entry("V1.2", "V1.2", "", "", "", ""), entry("", "", "", "", "", ""),
                               entry("", "", "", "", "", "")});
  EXPECT_EQ(list, json({{"success", true}, {"releases", expected}}));
}

TEST(Releases, FailuresAreResolvedValues) {
  ReleaseApi api;
  // A non-2xx status fails with the code and its reason phrase. A 200 whose body is not a JSON
  // array still succeeds with no releases, even when the body is 100000 unclosed brackets.
  struct Case {
    int status;
    std::string body;
    json expected;
  } cases[] = {
      {403, "{\"message\":\"rate limited\"}", {{"success", false}, {"error", "GitHub returned 403 Forbidden"}}},
      {500, "[]", {{"success", false}, {"error", "GitHub returned 500 Internal Server Error"}}},
      {200, "<html>not json</html>", {{"success", true}, {"releases", json::array()}}},
      {200, "{\"tag_name\":\"v1\"}", {{"success", true}, {"releases", json::array()}}},
      {200, std::string(100000, '['), {{"success", true}, {"releases", json::array()}}},
  };
  for (const auto& c : cases) {
    api.status = c.status;
    api.body = c.body;
    // Only the first 40 characters of the body are printed, which keeps the 100000-bracket case
    // readable.
    EXPECT_EQ(updates::get_release_history(), c.expected) << c.status << " " << c.body.substr(0, 40);
    // The notes command hands a failed listing back unchanged.
    if (!c.expected["success"].get<bool>()) {
      EXPECT_EQ(updates::get_release_notes("1"), c.expected);
    }
  }
}

// A loopback port that refuses connections: bound but never listening, so
// no other process can take it while the test runs.
class RefusingPort {
 public:
  // The zeroed address has port 0, so bind lets the kernel choose a free port and getsockname
  // reads which one. On failure the test is marked failed, but the object is still built with port
  // 0.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no loopback port could be bound";
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The client's error names the time the attempt took ("after 0 ms"); two
// attempts differ there and nowhere else.
json without_elapsed_time(json result) {
  // For example, "x after 12 ms" becomes "x after N ms". The \b stops a match when "ms" runs on
  // into a longer word.
  static const std::regex elapsed(R"( after [0-9]+ ms\b)");
  // A result with no text error is returned as it is.
  if (result.contains("error") && result["error"].is_string())
    result["error"] = std::regex_replace(result["error"].get<std::string>(), elapsed, " after N ms");
  return result;
}

TEST(Releases, UnreachableGivesTheClientErrorToBothCommands) {
  RefusingPort refusing;
  net::Config c = net::build_defaults();
  // Only the base URL changes; owner and repo keep their defaults.
  c.release_api_base = refusing.url();
  ConfigScope scope(c);
  json history = updates::get_release_history();
  ASSERT_EQ(history["success"], false);
  EXPECT_FALSE(history["error"].get<std::string>().empty());
  // A failure holds exactly two keys, success and error.
  EXPECT_EQ(history.size(), 2u);
  // With no version given, the notes command still fetches the listing first, so it fails with the
  // same client error.
  EXPECT_EQ(without_elapsed_time(updates::get_release_notes(std::nullopt)), without_elapsed_time(history));
}

TEST(ReleaseNotes, NormalisesTheVersionAndMatchesExactly) {
  ReleaseApi api;
  api.body = json::array({{{"tag_name", "v2.10.10"}, {"name", "later"}},
                          {{"tag_name", "V2.10.1"}, {"name", "capital"}},
                          {{"tag_name", "v2.10.1"}, {"name", "ours"}, {"body", " n "}, {"html_url", "u"},
                           {"published_at", "t"}},
                          {{"tag_name", "2.10.1"}, {"name", "second match"}}})
                 .dump();
  // A match carries version, name, notes and url but not tag or publishedAt. Notes are trimmed as
  // in the history.
  json ours{{"success", true}, {"version", "2.10.1"}, {"name", "ours"}, {"notes", "n"}, {"url", "u"}};
  struct Case {
    std::optional<std::string> asked;
    json expected;
  } cases[] = {
      {std::nullopt, ours},  // the program's own version
      {"  v2.10.1 \n", ours},
      {"vvv2.10.1", ours},
      {"2.10.10", {{"success", true}, {"version", "2.10.10"}, {"name", "later"}, {"notes", ""}, {"url", ""}}},
      {" v9.9 ", {{"success", false}, {"version", "9.9"}, {"error", "Release not found"}}},
      {"2.10.1 beta", {{"success", false}, {"version", "2.10.1 beta"}, {"error", "Release not found"}}},
  };
  // The asked version is trimmed and its leading lowercase v's stripped, so "vvv2.10.1" finds the
  // v2.10.1 record. The V2.10.1 record listed before it is passed over, and 2.10.10 is not taken
  // for 2.10.1. Of the two records equal after normalising, the first listed wins. With nothing
  // asked, the program's own version is used, and here it finds the same record. A miss reports
  // the normalised version.
  for (const auto& c : cases) EXPECT_EQ(updates::get_release_notes(c.asked), c.expected) << c.asked.value_or("null");
  // A version that is empty once trimmed and stripped fails before any request is made, so the hit
  // count must not move.
  int before = api.hits;
  for (const char* blank : {"v", "   ", " vv ", "\u3000"})
    EXPECT_EQ(updates::get_release_notes(std::string(blank)),
              json({{"success", false}, {"error", "Version unavailable"}}))
        << blank;
  EXPECT_EQ(api.hits, before) << "an unavailable version made a request";
}

}  // namespace
