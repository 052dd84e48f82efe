/*
 * Tests how feed responses are decoded and summarised, using a local HTTP server whose answer for
 * each path the test sets. decode_body chooses the encoding from a byte order mark first, then
 * from the charset label, and otherwise decodes as UTF-8 with replacement. check_prerelease_feed
 * fetches, decodes and parses a feed. It returns either success with version, assets and the raw
 * document, or success false with a prefixed error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loopback.hpp"
#include "updates/net_commands.hpp"

namespace {

using json = nlohmann::json;
using testing_net::Loopback;

// In the cases, latin1 and us-ascii both mean windows-1252, where 0x80 is the euro sign. A
// missing, unknown or non-media-type label falls back to UTF-8, so a lone 0xE9 becomes U+FFFD, and
// a BOM overrides any label. iso-2022-kr yields a single U+FFFD, and x-user-defined maps 0xE9 to
// U+F780 + 0x69 = U+F7E9.
TEST(FeedDecoding, ByteOrderMarkWinsThenTheWhatwgLabelThenUtf8) {
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  } cases[] = {
      {"caf\xE9 \x80", "application/json; charset=windows-1252", "caf\u00E9 \u20AC"},
      {"caf\xE9", "application/json;charset=\"ISO-8859-1\"", "caf\u00E9"},  // latin1 is windows-1252
      {"\x80", "text/plain; format=x; charset= us-ascii ", "\u20AC"},
      {"\x81", "text/plain; charset=windows-1252", "\u0081"},  // unassigned bytes stay C1 controls
      {"caf\xC3\xA9", "application/json", "caf\u00E9"},
      {"caf\xE9", std::nullopt, "caf\uFFFD"},
      {"caf\xE9", "application/json; charset=no-such-charset", "caf\uFFFD"},
      {"caf\xE9", "nonsense; charset=windows-1252", "caf\uFFFD"},  // not a media type
      {"\xEF\xBB\xBF{}", "application/json; charset=windows-1252", "{}"},
      {std::string("\xFF\xFE{\0\xE9\0}\0", 8), "application/json; charset=utf-8", "{\u00E9}"},
      {std::string("\xFE\xFF\0{\0\xE9\0}", 8), std::nullopt, "{\u00E9}"},
      {std::string("{\0}\0", 4), "text/plain; charset=utf-16", "{}"},  // utf-16 is little-endian
      {std::string("\xFF\xFE\0\xD8", 4), std::nullopt, "\uFFFD"},       // a lone surrogate
      {"\xC3\x28", std::nullopt, "\uFFFD("},
      {"\xD0\xC1", "text/plain; charset=KOI8-R", "\u043F\u0430"},
      {"abc", "text/plain; charset=iso-2022-kr", "\uFFFD"},  // the replacement encoding
      {"\xA4\xDE" "a", "text/plain; charset=iso-8859-16", "\u20AC\u021Aa"},
      {"\xE9", "text/plain; charset=x-user-defined", "\uF7E9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates::decode_body(c.bytes, c.content_type), c.text) << c.content_type.value_or("(none)");
}

// A feed server: every path answers what the test put under it.
struct Feed {
  // Each answer defaults to 200 with a JSON content type; a status of 302 turns body into the
  // redirect target.
  struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };
  std::map<std::string, Answer> answers;
  Loopback server;
  Feed() {
    // The ".*" pattern routes every GET path here, and a path without an answer gets a 404.
    server.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = answers.find(req.path);
      if (it == answers.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (it->second.status == 302) {
        res.set_header("Location", it->second.body);
        return;
      }
      res.set_content(it->second.body, it->second.type);
    });
    server.start();
  }
};

json ok(json version, json assets, json raw) {
  return json{{"success", true}, {"version", version}, {"assets", assets}, {"raw", raw}};
}
json asset(std::string name, std::string url, std::uint64_t size) {
  return json{{"name", name}, {"url", url}, {"size", size}};
}

TEST(PrereleaseFeed, SummarisesTheDocument) {
  Feed feed;
  // The cases show the version taken from a text version, else tag_name, else name, untrimmed.
  // Assets come from files when it is an array, else from assets, and a text browser_download_url
  // beats url even when empty. Size is kept only as an unsigned 64-bit integer, so -1, 1.5, "9",
  // 1e3 and 2^64 all give 0.
  struct Case {
    std::string body;
    json expected_without_raw;
  } cases[] = {
      {"{}", ok(nullptr, json::array(), nullptr)},
      {"[1,2]", ok(nullptr, json::array(), nullptr)},
      {R"({"version":3,"tag_name":"v2.0-beta","name":"n"})", ok("v2.0-beta", json::array(), nullptr)},
      {R"({"version":" v1 ","tag_name":"t"})", ok(" v1 ", json::array(), nullptr)},
      {R"({"name":"only name","version":null})", ok("only name", json::array(), nullptr)},
      {R"({"files":[{"name":"a","url":"u1","browser_download_url":"b1","size":5}],
           "assets":[{"name":"ignored"}]})",
       ok(nullptr, json::array({asset("a", "u1", 5)}), nullptr)},
      {R"({"files":{"name":"x"},
           "assets":[{"name":"b","url":"u2","browser_download_url":"b2","size":18446744073709551615},
                     {"name":"c","url":"u3","browser_download_url":7,"size":-1},
                     {"size":1.5},{"size":"9"},{"size":1e3},{"size":-0},7,
                     {"browser_download_url":"","url":"u4"}]})",
       ok(nullptr,
          json::array({asset("b", "b2", 18446744073709551615ull), asset("c", "u3", 0), asset("", "", 0),
                       asset("", "", 0), asset("", "", 0), asset("", "", 0), asset("", "", 0),
                       asset("", "", 0)}),  // an empty browser_download_url still wins over url
          nullptr)},
      {R"({"assets":[{"size":18446744073709551616}]})", ok(nullptr, json::array({asset("", "", 0)}), nullptr)},
  };
  for (const auto& c : cases) {
    // One server serves every case, with each case replacing the body under the same path; raw is
    // expected to be that body parsed as JSON.
    feed.answers["/feed.json"] = {200, c.body};
    json got = updates::check_prerelease_feed(feed.server.url("/feed.json"));
    json expected = c.expected_without_raw;
    expected["raw"] = json::parse(c.body);
    EXPECT_EQ(got, expected) << c.body;
  }
}

TEST(PrereleaseFeed, DecodesByTheResponseCharsetBeforeParsing) {
  Feed feed;
  feed.answers["/1252"] = {200, "{\"version\":\"caf\xE9\"}", "application/json; charset=windows-1252"};
  feed.answers["/bom8"] = {200, "\xEF\xBB\xBF{\"version\":\"1\"}", "application/json"};
  // FE FF marks UTF-16 big-endian and overrides the windows-1252 label; the body decodes to "{}",
  // so raw is an empty object and version is null.
  feed.answers["/bom16"] = {200, std::string("\xFE\xFF\0{\0}", 6), "application/json; charset=windows-1252"};
  EXPECT_EQ(updates::check_prerelease_feed(feed.server.url("/1252"))["version"], "caf\u00E9");
  EXPECT_EQ(updates::check_prerelease_feed(feed.server.url("/bom8"))["version"], "1");
  EXPECT_EQ(updates::check_prerelease_feed(feed.server.url("/bom16")), ok(nullptr, json::array(), json::object()));
}

// A failure result must have exactly two keys, success false and error; the error text is returned
// for the prefix checks.
std::string error_of(const json& result) {
  EXPECT_EQ(result.value("success", true), false) << result.dump();
  EXPECT_EQ(result.size(), 2u) << result.dump();
  return result.value("error", "");
}

TEST(PrereleaseFeed, FailuresCarryTheirPrefix) {
  Feed feed;
  feed.answers["/gone"] = {404, "{}"};
  feed.answers["/teapot"] = {599, "{}"};
  feed.answers["/bad"] = {200, "{\"version\": "};
  feed.answers["/deep"] = {200, std::string(5000, '[') + std::string(5000, ']')};
  EXPECT_EQ(error_of(updates::check_prerelease_feed(feed.server.url("/gone"))), "HTTP 404 Not Found");
  // 599 has no standard reason phrase, so the error carries only the code.
  EXPECT_EQ(error_of(updates::check_prerelease_feed(feed.server.url("/teapot"))), "HTTP 599");
  EXPECT_TRUE(error_of(updates::check_prerelease_feed(feed.server.url("/bad"))).starts_with("invalid JSON: "));
  // Nesting 5000 arrays deep is reported as invalid JSON, just like the truncated body.
  EXPECT_TRUE(error_of(updates::check_prerelease_feed(feed.server.url("/deep"))).starts_with("invalid JSON: "));
}

TEST(PrereleaseFeed, RefusesSchemesOtherThanHttpAlsoThroughARedirect) {
  test_support::TempDir dir;  // a private folder: runs side by side never share the file
  std::filesystem::path local = dir.path() / "local.json";
  std::ofstream(local) << R"({"version":"from disk"})";
  std::string file_url = "file://" + local.string();
  Feed feed;
  feed.answers["/to-file"] = {302, file_url};
  feed.answers["/to-ftp"] = {302, "ftp://127.0.0.1/feed.json"};
  for (const std::string& url : {file_url, feed.server.url("/to-file"), feed.server.url("/to-ftp"),
                                 std::string("data:application/json,{}"), std::string("::not a url::")}) {
    EXPECT_TRUE(error_of(updates::check_prerelease_feed(url)).starts_with("request failed: ")) << url;
  }
}

}  // namespace
