/*
 * Tests bug-report submission and the build info against a loopback server that records every POST
 * it gets. Each test builds a Capture and points the analytics host and key at it through a
 * ConfigScope. It then calls updates::submit_bug_report and checks both the returned JSON and the
 * requests the server recorded. The reply status is shared with the server thread under a mutex,
 * so a test can change it between calls. The last test runs the separate invoke driver through the
 * shell, feeding it JSON lines on stdin and reading one JSON answer per line from its output.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "loopback.hpp"
#include "test_support.hpp"
#include "updates/net_commands.hpp"

namespace {

using json = nlohmann::json;
using testing_net::ConfigScope;
using testing_net::Loopback;

// A 48-character key: the tests check that it appears as the event's token, and that it never
// shows up in a failure answer.
const std::string kKey(48, 'k');

// A capture endpoint on loopback that records what it was sent.
// The server answers on a thread of its own: everything it shares with the
// test goes through the mutex.
struct Capture {
  Loopback server;
  Capture() {
    // The pattern matches every path, so the route does not decide anything and the test can check
    // which path the client chose; each request is stored before the response is filled in.
    server.server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
      // Read under the same lock that set_status writes under, so a changed status applies from
      // the next request on.
      res.status = status_;
      res.set_content("anything at all", "text/html");
    });
    server.start();
  }
  // Returns a copy taken under the lock, so callers can index it while the server thread keeps
  // appending.
  std::vector<httplib::Request> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  void set_status(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Starts from the built-in defaults and overrides only the host and the key. host_suffix is
  // appended to the server URL; for example, a trailing "//" checks that the client still posts to
  // the expected path.
  net::Config config(std::string key = kKey, std::string host_suffix = "") const {
    net::Config c = net::build_defaults();
    c.analytics_host = server.url(host_suffix);
    c.analytics_key = std::move(key);
    return c;
  }
 private:
  // Mutable so that the const seen() can still lock it.
  mutable std::mutex mutex_;
  std::vector<httplib::Request> seen_;
  int status_ = 200;
};

TEST(BugReport, PostsTheExactEventBody) {
  Capture capture;
  ConfigScope scope(capture.config(kKey, "//"));
  // A null diskId and a false debug check that non-string values reach the properties unchanged.
  json report{{"body", "It broke \u00E9"}, {"distinctId", "d-1"}, {"diskId", nullptr}, {"debug", false}};
  EXPECT_EQ(updates::submit_bug_report(report), json({{"success", true}}));
  ASSERT_EQ(capture.seen().size(), 1u);
  const auto seen = capture.seen();
  const auto& req = seen[0];
  EXPECT_EQ(req.path, "/i/v0/e/");
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  // The client sends no User-Agent header at all.
  EXPECT_FALSE(req.has_header("User-Agent"));
  // Keys come out in sorted order, and distinctId is lifted out of the properties into distinct_id
  // beside a fixed event name and profile flag, so the whole body can be compared byte for byte.
  EXPECT_EQ(req.body,
            "{\"$process_person_profile\":false,\"distinct_id\":\"d-1\",\"event\":\"bug_report_submitted\","
            "\"properties\":{\"body\":\"It broke \u00E9\",\"debug\":false,\"diskId\":null},\"token\":\"" +
                kKey + "\"}");
}

// A distinctId that is missing or not a string (42 here) falls back to the fixed id and is still
// dropped from the properties. An empty string is kept as the id. A report that is not an object
// gives empty properties.
TEST(BugReport, DistinctIdAndPropertiesFollowTheReportsShape) {
  Capture capture;
  ConfigScope scope(capture.config());
  struct Case {
    json report;
    json distinct_id;
    json properties;
  } cases[] = {
      {{{"body", "b"}}, "tobbin-bug-report", {{"body", "b"}}},
      {{{"body", "b"}, {"distinctId", 42}}, "tobbin-bug-report", {{"body", "b"}}},
      {{{"distinctId", ""}}, "", json::object()},
      {json::array({1, 2}), "tobbin-bug-report", json::object()},
      {"just text", "tobbin-bug-report", json::object()},
      {nullptr, "tobbin-bug-report", json::object()},
  };
  for (const auto& c : cases) {
    capture.clear();
    EXPECT_EQ(updates::submit_bug_report(c.report), json({{"success", true}})) << c.report;
    ASSERT_EQ(capture.seen().size(), 1u);
    json event = json::parse(capture.seen()[0].body);
    EXPECT_EQ(event["distinct_id"], c.distinct_id) << c.report;
    EXPECT_EQ(event["properties"], c.properties) << c.report;
    // The event has five members for every report shape tried.
    EXPECT_EQ(event.size(), 5u);
  }
}

// Statuses 200, 204 and 299 count as success; 400 and 503 give an error naming the code and its
// reason phrase.
TEST(BugReport, OnlyA2xxStatusIsSuccess) {
  Capture capture;
  ConfigScope scope(capture.config());
  struct Case {
    int status;
    json expected;
  } cases[] = {
      {200, {{"success", true}}},
      {204, {{"success", true}}},
      {299, {{"success", true}}},
      {400, {{"success", false}, {"error", "PostHog returned 400 Bad Request"}}},
      {503, {{"success", false}, {"error", "PostHog returned 503 Service Unavailable"}}},
  };
  for (const auto& c : cases) {
    capture.set_status(c.status);
    // An empty object is enough as the report, since only the status decides the answer here.
    EXPECT_EQ(updates::submit_bug_report(json::object()), c.expected) << c.status;
  }
}

TEST(BugReport, AnEmptyKeySendsNothing) {
  Capture capture;
  ConfigScope scope(capture.config(""));
  // With an empty key the call fails before any request is made.
  EXPECT_EQ(updates::submit_bug_report({{"body", "x"}}),
            json({{"success", false}, {"error", "PostHog project token unavailable"}}));
  EXPECT_TRUE(capture.seen().empty());
}

TEST(BugReport, AnUnparsableHostIsAResolvedFailure) {
  net::Config c = net::build_defaults();
  c.analytics_key = kKey;
  // A host the client cannot post to; the failure comes back as an answer, not as an exception.
  c.analytics_host = "file:///etc";
  ConfigScope scope(c);
  json r = updates::submit_bug_report(json::object());
  EXPECT_EQ(r["success"], false);
  EXPECT_FALSE(r["error"].get<std::string>().empty());
  // The key must not appear anywhere in the failure answer.
  EXPECT_EQ(r.dump().find(kKey), std::string::npos);
}

TEST(BugReport, InfoNamesThisBuild) {
  json info = updates::get_bug_report_info();
#ifdef NDEBUG
  const bool debug = false;
#else
  const bool debug = true;
#endif
  EXPECT_EQ(info, json({{"appVersion", "2.10.1"}, {"os", "linux"}, {"arch", "x86_64"}, {"family", "unix"},
                        {"debug", debug}}));
}

// The driver reads the network record from --config, so every command can be
// pointed at loopback from outside the process.
TEST(BugReport, InvokeDriverTakesTheNetworkRecordFromConfig) {
  Capture capture;
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "net.json",
                           json({{"analyticsHost", capture.server.url("/")}, {"analyticsKey", kKey}}).dump());
  // The second submit has no report, and the release-notes call passes a number as its version;
  // each should get an error line while the later lines still run.
  test_support::write_file(dir.path() / "in.jsonl",
                           "{\"command\":\"submit_bug_report\",\"args\":{\"report\":{\"distinctId\":\"z\"}}}\n"
                           "{\"command\":\"submit_bug_report\",\"args\":{}}\n"
                           "{\"command\":\"get_release_notes\",\"args\":{\"version\":5}}\n"
                           "{\"command\":\"get_bug_report_info\"}\n");
  // TOBBIN_DIR points the driver's data folder into the temp directory. TOBBIN_INVOKE_PATH must
  // expand to a string literal, because it is joined with the literals beside it.
  std::string cmd = "TOBBIN_DIR='" + (dir.path() / "data").string() + "' '" TOBBIN_INVOKE_PATH "' --config '" +
                    (dir.path() / "net.json").string() + "' < '" + (dir.path() / "in.jsonl").string() + "' > '" +
                    (dir.path() / "out.jsonl").string() + "'";
  int status = std::system(cmd.c_str());
  // The driver exits with zero even though two of its commands answered with errors.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<json> lines;
  std::istringstream out(test_support::read_file(dir.path() / "out.jsonl"));
  for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], json({{"result", {{"success", true}}}}));
  EXPECT_TRUE(lines[1].contains("error")) << lines[1];
  EXPECT_TRUE(lines[2].contains("error")) << lines[2];
  EXPECT_EQ(lines[3]["result"]["appVersion"], "2.10.1");
  // Only the first submit reached the server; the one without a report failed before it sent
  // anything.
  ASSERT_EQ(capture.seen().size(), 1u);
  EXPECT_EQ(json::parse(capture.seen()[0].body)["distinct_id"], "z");

  // A key given as a number makes the record invalid, so the driver has to exit with a nonzero
  // status.
  test_support::write_file(dir.path() / "bad.json", "{\"analyticsKey\": 5}");
  std::string bad = "'" TOBBIN_INVOKE_PATH "' --config '" + (dir.path() / "bad.json").string() + "' </dev/null 2>/dev/null";
  status = std::system(bad.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "a bad record was accepted";
}

}  // namespace
