/*
 * Tests platform::http::Client against local httplib servers started by Loopback. It covers reason
 * phrases, sent headers and bodies, redirects, progress reports, which schemes may be fetched,
 * stall timeouts and certificate trust. Each test starts its own server, sends through a fresh
 * Client, and checks both the response and what the server received. The last test also checks
 * that the network config's CA file reaches an update command.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "loopback.hpp"
#include "platform/http.hpp"
#include "test_support.hpp"
#include "updates/net_commands.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::Client;
using platform::http::Options;
using platform::http::Request;
using testing_net::Loopback;

// status_text gives the code plus the reason from a fixed table. Codes with no entry, such as 599
// and 0, give just the number.
TEST(HttpReasonPhrase, ComesFromTheTableNotTheWire) {
  struct Case {
    long status;
    const char* text;
  } cases[] = {{200, "200 OK"}, {400, "400 Bad Request"}, {403, "403 Forbidden"}, {404, "404 Not Found"},
               {418, "418 I'm a teapot"}, {503, "503 Service Unavailable"}, {599, "599"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(platform::http::status_text(c.status), c.text) << c.status;
}

TEST(HttpClient, SendsHeadersAndBodyAndReturnsTheFinalResponse) {
  Loopback s;
  std::string seen_method, seen_body, seen_header, seen_ua;
  s.server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen_method = req.method;
    seen_body = req.body;
    seen_header = req.get_header_value("X-Test");
    // Records whether the client sent a User-Agent at all; the test expects none.
    seen_ua = req.has_header("User-Agent") ? "present" : "absent";
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("done", "text/plain; charset=utf-8");
  });
  s.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  s.server.Get("/final", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  s.start();

  // A 5000-byte body checks that more than a small body arrives unchanged.
  Request post{"POST", s.url("/echo"), {{"X-Test", "a b"}}, std::string(5000, 'x')};
  auto r = Client().send(post);
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.response->status, 201);
  EXPECT_EQ(r.response->body, "done");
  // The header was set as "X-Reply" and is read as "x-reply", so lookup ignores case.
  EXPECT_EQ(r.response->header("x-reply"), "yes");
  EXPECT_EQ(seen_method, "POST");
  EXPECT_EQ(seen_body, std::string(5000, 'x'));
  EXPECT_EQ(seen_header, "a b");
  EXPECT_EQ(seen_ua, "absent");

  auto moved = Client().send({"GET", s.url("/moved"), {}, {}});
  ASSERT_TRUE(moved) << moved.error;
  EXPECT_EQ(moved.response->status, 200);
  EXPECT_EQ(moved.response->body, "here");
  // Only the final response's headers are kept, so the redirect's Location must not appear.
  EXPECT_FALSE(moved.response->header("Location")) << "headers of the redirect itself leaked";
}

TEST(HttpClient, ProgressStatesATotalOnlyForAPlainContentLengthAndTheStatusOfTheBody) {
  Loopback s;
  s.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(std::string(2000, 'e'), "text/html");
  });
  s.server.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'a'), "application/octet-stream");
  });
  s.server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      // Offsets count bytes already sent: calls at 0, 10000 and 20000 write 10000 bytes each, and
      // the call at 30000 ends the body, giving 30000 bytes with no Content-Length.
      if (offset < 30000) {
        std::string piece(10000, 'b');
        sink.write(piece.data(), piece.size());
      } else {
        sink.done();
      }
      return true;
    });
  });
  s.start();
  // Each case gives a path, the expected body size and the total progress should report: 100000
  // for the sized body, none for the chunked one.
  for (auto [path, size, total] : {std::tuple{"/sized", 100000u, std::optional<std::uint64_t>(100000)},
                                   std::tuple{"/chunked", 30000u, std::optional<std::uint64_t>()}}) {
    std::uint64_t last = 0;
    bool total_ok = true;
    auto progress = [&](long status, std::uint64_t got, std::optional<std::uint64_t> t) {
      EXPECT_EQ(status, 200);
      // Byte counts reported to progress must never go down.
      EXPECT_GE(got, last);
      last = got;
      // Accumulated, so a wrong total in any single callback fails the case.
      total_ok = total_ok && t == total;
    };
    auto r = Client().send({"GET", s.url(path), {}, {}}, progress);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.response->body.size(), size) << path;
    EXPECT_EQ(last, size) << path;
    EXPECT_TRUE(total_ok) << path;
  }
  // An error page is reported with its status, so that a caller can tell it
  // from the body it asked for.
  std::vector<long> statuses;
  auto missing = Client().send({"GET", s.url("/missing"), {}, {}},
                               [&](long status, std::uint64_t, std::optional<std::uint64_t>) { statuses.push_back(status); });
  ASSERT_TRUE(missing) << missing.error;
  EXPECT_EQ(missing.response->status, 404);
  // Even an error page produces at least one progress call.
  EXPECT_FALSE(statuses.empty());
  for (long status : statuses) EXPECT_EQ(status, 404);
}

TEST(HttpClient, FetchesOnlyHttpAndHttpsAlsoAfterARedirect) {
  test_support::TempDir dir;  // a private folder: runs side by side never share the file
  std::filesystem::path secret = dir.path() / "secret.txt";
  std::ofstream(secret) << "local file";
  Loopback s;
  std::string target = "file://" + secret.string();
  s.server.Get("/to-file", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
  s.server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/x");
  });
  s.start();

  // A direct file URL, redirects to file and ftp, a gopher URL and a string that is not a URL;
  // each must fail and give error text.
  for (const std::string& url : {target, s.url("/to-file"), s.url("/to-ftp"), std::string("gopher://127.0.0.1/"),
                                 std::string("not a url")}) {
    auto r = Client().send({"GET", url, {}, {}});
    EXPECT_FALSE(r) << url << " was fetched: " << (r ? r.response->body : "");
    EXPECT_FALSE(r.error.empty()) << url;
  }
  Options https_only;
  https_only.https_only = true;
  // With https_only, even the plain-http starting URL is refused.
  EXPECT_FALSE(Client(https_only).send({"GET", s.url("/to-ftp"), {}, {}}));
}

// A server that sends a little and then nothing; the test owns its end.
struct Trickle {
  // Lets the test end the provider's sleeps, so the server thread does not stay busy after the
  // check.
  std::atomic<bool> stop{false};
  void serve(Loopback& s, std::chrono::milliseconds gap, int pieces) {
    s.server.Get("/", [this, gap, pieces](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this, gap, pieces](size_t offset, httplib::DataSink& sink) {
        // The first call writes at once. Later calls first wait up to `gap` in 20 ms steps, giving
        // up as soon as stop is set.
        if (offset > 0) {
          for (auto waited = 0ms; waited < gap && !stop; waited += 20ms) std::this_thread::sleep_for(20ms);
          if (stop) return false;
        }
        // One byte is written per call, so the offset equals bytes sent and the body ends after
        // `pieces` bytes.
        if (offset >= static_cast<size_t>(pieces)) {
          sink.done();
          return true;
        }
        sink.write("x", 1);
        return true;
      });
    });
  }
};

TEST(HttpClient, AStalledTransferEndsWithAnErrorButASlowOneIsNotCut) {
  Options options;
  options.stall_timeout = 2s;
  {
    Loopback s;
    Trickle t;
    // The 60 s gap is far beyond the 2 s stall timeout, so only the stall check can end this
    // transfer.
    t.serve(s, 60s, 5);  // one byte, then silence
    s.start();
    auto start = std::chrono::steady_clock::now();
    auto r = Client(options).send({"GET", s.url("/"), {}, {}});
    auto took = std::chrono::steady_clock::now() - start;
    // Stops the provider mid-sleep so the Loopback can shut down without waiting out the 60 s.
    t.stop = true;
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error.empty());
    // 15 s is well under the 60 s gap, which shows the stall timeout ended the transfer.
    EXPECT_LT(took, 15s);
  }
  {
    Loopback s;
    Trickle t;
    // 10 bytes at 400 ms apart take about 4 s, twice the stall timeout. A limit on total time
    // would cut this transfer; a limit on silence must not.
    t.serve(s, 400ms, 10);  // four seconds in all, never two without a byte
    s.start();
    auto r = Client(options).send({"GET", s.url("/"), {}, {}});
    t.stop = true;
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.response->body, std::string(10, 'x'));
  }
}

TEST(HttpClient, HttpsTrustsOnlyTheSystemBundleOrTheGivenCaFile) {
  testing_net::TestPki pki("Tobbin Test CA");
  httplib::SSLServer server(pki.cert.c_str(), pki.key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/feed.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"9.9.9"})", "application/json");
  });
  // Binds to a free local port and listens on its own thread; the loop below waits until the
  // server accepts.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/feed.json";

  // Default options do not trust the test CA, so this must fail.
  auto untrusted = Client().send({"GET", url, {}, {}});
  EXPECT_FALSE(untrusted) << "a certificate of an unknown authority was accepted";
  Options trusted;
  trusted.ca_file = pki.ca;
  trusted.https_only = true;
  auto r = Client(trusted).send({"GET", url, {}, {}});
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.response->status, 200);

  // The network record's CA file reaches every command's client.
  net::Config config = net::build_defaults();
  config.ca_file = pki.ca;
  {
    testing_net::ConfigScope scope(config);
    // Within the scope, the command's client uses the configured CA file and reads the version
    // from the feed.
    EXPECT_EQ(updates::check_prerelease_feed(url)["version"], "9.9.9");
  }
  // Once the scope has ended, the CA file no longer applies and the same call reports failure.
  EXPECT_EQ(updates::check_prerelease_feed(url)["success"], false);

  // stop must come before join; otherwise listen_after_bind never returns.
  server.stop();
  thread.join();
}

}  // namespace
