/*
 * Exercises the updater from version parsing through installing a package and restarting. Pure
 * functions such as parse_version, compare_versions, read_manifest, check_absolute_url and
 * parse_content_length are checked against case tables, and one test drives a real HTTPS server on
 * loopback. The UpdateRoutine fixture installs an updates::Environment whose fetcher is a
 * FakeFetcher serving in-memory manifests and packages, whose program lives in a temporary folder
 * and whose reexec only records the path. Packages are signed by the fixture's Signer, whose
 * configured_key is the environment's pubkey. statuses() flushes the main thread before collecting
 * the "update-status" events the routine posted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "test_support.hpp"
#include "update_signer.hpp"
#include "updates/updates.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using update_signer::make_tar_gz;
using update_signer::Signer;
using update_signer::TarEntry;
using updates::Failure;

// ---- Versions and the manifest ------------------------------------------------

TEST(UpdateVersions, ParsesSemanticVersionsOnly) {
  // valid says whether parse_version must accept the text; the 20-digit major is too large for a
  // 64-bit integer.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2.10.1", true},        {"v2.10.1", true},       {"1.0.0-rc.1", true},    {"1.0.0-alpha-1.0", true},
      {"1.0.0+build.7", true}, {"1.0.0-0.3.7+x", true}, {"0.0.0", true},         {"2.10", false},
      {"2.10.1.4", false},     {"02.10.1", false},      {"1.0.0-01", false},     {"1.0.0-", false},
      {"1.0.0-a..b", false},   {"1.0.0+", false},       {"1.0.0-a_b", false},    {"", false},
      {"a.b.c", false},        {" 1.0.0", false},       {"1.0.-1", false},       {"99999999999999999999.0.0", false},
  };
  // Streaming c.text names the failing input in the message.
  for (const auto& c : cases) EXPECT_EQ(updates::parse_version(c.text).has_value(), c.valid) << c.text;
}

TEST(UpdateVersions, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.9.0",         "1.10.0",           "2.9.9",
                             "2.10.0",       "2.10.1-rc.2",   "2.10.1",           "2.10.2",
                             "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *updates::parse_version(ascending[i]), b = *updates::parse_version(ascending[i + 1]);
    // Each adjacent pair is compared both ways, so compare_versions must give opposite signs, not
    // merely a nonzero result.
    EXPECT_LT(updates::compare_versions(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(updates::compare_versions(b, a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata and a leading "v" must not affect precedence, so these two compare equal.
  EXPECT_EQ(updates::compare_versions(*updates::parse_version("1.2.3+a"), *updates::parse_version("v1.2.3+b")), 0);
}

json manifest(const std::string& version, const std::string& url = "https://dl.test/tobbin.tar.gz",
              const std::string& signature = "sig") {
  return update_signer::package_manifest(version, "Fixes.", url, signature);
}

TEST(UpdateManifest, OffersOnlyANewerVersion) {
  auto current = *updates::parse_version("2.10.1");
  // Equal and lower versions, including a prerelease of the current one, must read successfully
  // but yield an empty optional: no update, not a failure.
  for (const char* older : {"2.10.1", "2.10.1-rc.1", "2.9.30", "1.0.0"}) {
    auto r = updates::read_manifest(manifest(older).dump(), current);
    ASSERT_FALSE(updates::failed(r)) << older;
    EXPECT_FALSE(std::get<0>(r).has_value()) << older;
  }
  // A prerelease of a higher minor version counts as newer than the current release.
  auto r = updates::read_manifest(manifest("2.11.0-beta.1").dump(), current);
  ASSERT_FALSE(updates::failed(r));
  const auto& u = *std::get<0>(r);
  EXPECT_EQ(u.version, "2.11.0-beta.1");
  EXPECT_EQ(u.url, "https://dl.test/tobbin.tar.gz");
  EXPECT_EQ(u.signature, "sig");
  EXPECT_EQ(u.notes, "Fixes.");
  EXPECT_EQ(u.pub_date, "2026-12-01T00:00:00Z");
}

TEST(UpdateManifest, ExplainsWhatIsWrong) {
  auto current = *updates::parse_version("2.10.1");
  // Each broken manifest starts from a valid one with one field changed, so only one error can
  // apply.
  json no_platform = manifest("3.0.0");
  no_platform["platforms"] = {{"windows-x86_64", {{"url", "https://x.test/a"}, {"signature", "s"}}}};
  json no_url = manifest("3.0.0");
  no_url["platforms"]["linux-x86_64"].erase("url");
  json notes_number = manifest("3.0.0");
  notes_number["notes"] = 4;
  struct Case {
    std::string body, error;
  } cases[] = {
      {"not json", "The update manifest is not a JSON object."},
      {"[1]", "The update manifest is not a JSON object."},
      {R"({"platforms":{}})", "The update manifest has no \"version\" text."},
      {manifest("3.0").dump(), "The update manifest's version \"3.0\" is not a semantic version."},
      {R"({"version":"3.0.0"})", "The update manifest has no \"platforms\" object."},
      {no_platform.dump(), "The update manifest offers no package for linux-x86_64."},
      {no_url.dump(), "The update manifest's linux-x86_64 entry needs \"url\" and \"signature\" texts."},
      {notes_number.dump(), "The update manifest's \"notes\" is not text."},
      {manifest("3.0.0", "dl/tobbin.tar.gz").dump(),
       "The update manifest's package address is not valid: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto r = updates::read_manifest(c.body, current);
    ASSERT_TRUE(updates::failed(r)) << c.body;
    // The failure text is compared exactly, so the user-facing wording is part of what is tested.
    EXPECT_EQ(std::get<Failure>(r).text, c.error) << c.body;
  }
}

TEST(UpdateAddresses, ParsesAbsoluteUrls) {
  struct Case {
    const char* text;
    // A null error means the text must parse; otherwise it is the expected failure text.
    const char* error;  // none: parses
  } cases[] = {
      {"https://mirror.test/latest.json", nullptr},
      {"https://user@mirror.test:8443/a?b#c", nullptr},
      {"http://[::1]:80/x", nullptr},
      {"file:///tmp/latest.json", nullptr},
      {"mirror.test/latest.json", "relative URL without a base"},
      {"/latest.json", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://mirror.test:99999/", "invalid port number"},
      {"https://mirror.test:8x/", "invalid port number"},
      {"https://mir ror.test/", "invalid URL character"},
  };
  for (const auto& c : cases) {
    auto bad = updates::check_absolute_url(c.text);
    if (c.error) {
      ASSERT_TRUE(bad) << c.text;
      EXPECT_EQ(bad->text, c.error) << c.text;
    } else {
      EXPECT_FALSE(bad) << c.text << ": " << bad->text;
    }
  }
}

TEST(UpdateAddresses, DownloadStatusTextAndContentLength) {
  for (auto [status, text] : {std::pair{404, "404 Not Found"}, std::pair{425, "425 Too Early"},
                              std::pair{503, "503 Service Unavailable"}, std::pair{203, "203 Non-Authoritative Information"},
                              std::pair{599, "599"}})
    EXPECT_EQ(updates::download_status_text(status), std::string("Download request failed with status: ") + text);
  EXPECT_EQ(updates::parse_content_length("1024"), 1024u);
  EXPECT_EQ(updates::parse_content_length("0"), 0u);
  // Only plain decimal digits are accepted: signs, spaces, exponents, hex, the empty text and a
  // value past 64 bits all give no result.
  for (const char* bad : {"", "-1", "+5", " 5", "5 ", "1e3", "0x10", "99999999999999999999"})
    EXPECT_FALSE(updates::parse_content_length(bad)) << bad;
}

// ---- The download over the network ----------------------------------------------

// A package request answered outside 200..299 fails with the code's standard
// reason phrase, and its error page is never reported as download progress.
TEST(UpdateDownload, AFailingAnswerIsNoProgressAndNamesItsReason) {
  test_support::clear_store();
  testing_net::TestPki pki("Tobbin Download Test CA");
  // The server presents a certificate from the test CA; config.ca_file below points the client at
  // that CA.
  httplib::SSLServer server(pki.cert.c_str(), pki.key.c_str());
  ASSERT_TRUE(server.is_valid());
  // Binding to any port on loopback picks a free port, which url() then builds addresses with.
  const int port = server.bind_to_any_port("127.0.0.1");
  auto url = [&](const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; };
  Signer signer;
  const std::string manifest_text =
      update_signer::package_manifest("99.0.0", "A newer build.", url("/package.tar.gz"), signer.sign("package")).dump();
  // Atomic because the server thread reads it in the handler while the test thread sets it for
  // each case.
  std::atomic<int> answer{0};
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest_text, "application/json");
  });
  server.Get("/package.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.status = answer;
    // A body of over 5000 bytes that would appear as progress events if the error page were
    // counted as a download.
    res.set_content("<html><body>" + std::string(5000, 'x') + "</body></html>", "text/html");
  });
  std::thread thread([&] { server.listen_after_bind(); });
  // Its destructor stops the server, joins the listener thread and restores the default
  // environment even when an ASSERT returns early; declared after thread, it runs before thread is
  // destroyed, so the thread is already joined.
  struct Stop {
    httplib::SSLServer& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
      updates::set_environment(updates::default_environment());
    }
  } stop{server, thread};
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  net::Config config = net::build_defaults();
  config.update_endpoint = url("/latest.json");
  config.update_pubkey = signer.configured_key();
  config.ca_file = pki.ca;
  testing_net::ConfigScope scope(config);
  updates::use_network();
  shell::HeadlessApp app;
  app.start();

  const struct {
    int status;
    const char* text;
  } cases[] = {{404, "404 Not Found"}, {425, "425 Too Early"}, {503, "503 Service Unavailable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answer = c.status;
    // Events accumulate across cases, so only those from this index on belong to the current case.
    const std::size_t before = app.events().size();
    auto failure = updates::run_update_check(app, false);
    // The empty call lets the main thread deliver what the check posted before events() is read.
    app.call([] {});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text, std::string("Download request failed with status: ") + c.text);
    std::vector<json> sent;
    auto events = app.events();
    for (std::size_t i = before; i < events.size(); ++i)
      if (events[i].name == "update-status") sent.push_back(events[i].payload);
    // Only the bare "downloading" announcement is expected: no event carries downloaded bytes from
    // the error page.
    EXPECT_EQ(sent, std::vector<json>({{{"status", "downloading"}, {"version", "99.0.0"}}}));
    EXPECT_FALSE(updates::has_ready_update());
  }
}

// ---- The routine ---------------------------------------------------------------

constexpr const char* kEndpoint = "https://updates.test/latest.json";
constexpr const char* kPackageUrl = "https://dl.test/tobbin-2.11.0.tar.gz";

// Serves manifests from bodies and packages from packages, both keyed by URL, and records each
// request in order as "GET url" or "DOWNLOAD url". Checks run on other threads, so every map is
// guarded by mutex, and tests lock it when editing the maps.
class FakeFetcher : public updates::Fetcher {
 public:
  struct Package {
    std::string bytes;
    // For 10 bytes and pieces {4, 3}, progress reports 4, then 3, then the remaining 3.
    std::vector<std::size_t> pieces;  // lengths; the remainder is one last piece
    // Passed unchanged with every progress call; empty means the length is unknown.
    std::optional<std::uint64_t> total;
    // Returned after the pieces are reported, with no final remainder reported.
    std::optional<std::string> fail;  // after the pieces
  };

  updates::Result<std::string> get(const std::string& url) override {
    // on_get is copied under the lock and run outside it, so a hook that blocks does not hold
    // mutex and stall other requests or requests_made().
    std::function<void()> gate;
    {
      std::lock_guard l(mutex);
      requests.push_back("GET " + url);
      gate = on_get;
    }
    if (gate) gate();
    std::lock_guard l(mutex);
    auto it = bodies.find(url);
    // A URL with no body fails with "unreachable: " and the URL, which the tests compare against.
    if (it == bodies.end()) return Failure{"unreachable: " + url};
    return it->second;
  }

  updates::Result<std::string> download(const std::string& url, const Progress& progress) override {
    Package p;
    {
      std::lock_guard l(mutex);
      requests.push_back("DOWNLOAD " + url);
      auto it = packages.find(url);
      // An unknown package fails like a 404 answer, with the same status text the real downloader
      // gives.
      if (it == packages.end()) return Failure{updates::download_status_text(404)};
      // The package is copied so progress callbacks run without holding the lock.
      p = it->second;
    }
    std::size_t at = 0;
    for (auto n : p.pieces) {
      progress(n, p.total);
      at += n;
    }
    if (p.fail) return Failure{*p.fail};
    // The remainder is reported only when the pieces did not already cover every byte.
    if (at < p.bytes.size()) progress(p.bytes.size() - at, p.total);
    return p.bytes;
  }

  std::vector<std::string> requests_made() {
    std::lock_guard l(mutex);
    return requests;
  }

  std::mutex mutex;
  std::map<std::string, std::string> bodies;
  std::map<std::string, Package> packages;
  std::vector<std::string> requests;
  std::function<void()> on_get;
};

// Thrown from the sleep seam to end auto_update_loop; the test catches it with EXPECT_THROW.
struct StopLoop {};

// Leaves bytes empty; offer() fills them in.
FakeFetcher::Package in_pieces(std::vector<std::size_t> pieces, std::optional<std::uint64_t> total = {}) {
  FakeFetcher::Package p;
  p.pieces = std::move(pieces);
  p.total = total;
  return p;
}

std::string good_package(const std::string& program_text = "new program") {
  // A root folder, the program, a subfolder with a file and a relative symlink, so an install has
  // files, folders and a link to reproduce.
  return make_tar_gz({{"./", "", TarEntry::dir},
                      {"./tobbin", program_text},
                      {"./lib/", "", TarEntry::dir},
                      {"./lib/data.txt", "new data"},
                      {"./lib/current", "", TarEntry::symlink, "data.txt"}});
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Sorting makes comparisons independent of directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::clear_store();
    // Any ready update is process-wide state, so one left by an earlier test is taken and
    // discarded.
    updates::take_ready_update();
    app = std::make_unique<shell::HeadlessApp>();
    app->start();
    fetcher = std::make_shared<FakeFetcher>();
    program_dir = temp.path() / "Tobbin";
    fs::create_directories(program_dir);
    // The old program's text lets later checks see whether an install replaced it.
    test_support::write_file(program_dir / "tobbin", "old program");
    set_env();
  }
  void TearDown() override {
    // The app goes first, so nothing it runs sees the ready update cleared or the environment
    // swapped underneath it.
    app.reset();
    updates::take_ready_update();
    updates::set_environment(updates::default_environment());
  }

  // An empty sleep is the default; the automatic-loop tests pass a function that records and can
  // stop the loop.
  void set_env(std::function<void(std::chrono::seconds)> sleep = {}) {
    updates::Environment env;
    env.fetcher = fetcher;
    env.endpoint = kEndpoint;
    env.pubkey = signer.configured_key();
    env.current_version = "2.10.1";
    env.sleep = std::move(sleep);
    env.program_exe = [dir = program_dir] { return std::optional<fs::path>(dir / "tobbin"); };
    // Records the path instead of replacing the process and returns "test seam" as the failure
    // text, so restart_app reports that it could not restart. The lock matters because restart can
    // run on a thread of its own.
    env.reexec = [this](const fs::path& exe) {
      std::lock_guard l(reexec_mutex);
      reexecs.push_back(exe);
      if (on_reexec) on_reexec();
      return std::string("test seam");
    };
    updates::set_environment(std::move(env));
  }

  // Offers `version` at the endpoint, its package signed by `signer`.
  void offer(const std::string& version, const std::string& bytes, FakeFetcher::Package p = {},
             const std::string& endpoint = kEndpoint) {
    p.bytes = bytes;
    std::lock_guard l(fetcher->mutex);
    // The signature is over the bytes given here, so a later change to a package's bytes makes it
    // fail to verify. Every endpoint shares kPackageUrl, so the last offer sets the package.
    fetcher->bodies[endpoint] = manifest(version, kPackageUrl, signer.sign(bytes)).dump();
    fetcher->packages[kPackageUrl] = p;
  }

  // The "update-status" payloads delivered so far.
  std::vector<json> statuses() {
    // Running an empty task lets the main thread deliver posted events first. The result holds
    // every status since the app started, not only new ones.
    app->call([] {});
    std::vector<json> out;
    for (auto& e : app->events())
      if (e.name == "update-status") out.push_back(e.payload);
    return out;
  }

  test_support::TempDir temp;
  fs::path program_dir;
  Signer signer;
  std::unique_ptr<shell::HeadlessApp> app;
  std::shared_ptr<FakeFetcher> fetcher;
  std::mutex reexec_mutex;
  std::vector<fs::path> reexecs;
  std::function<void()> on_reexec;  // runs where the process would be replaced
};

json downloading(const char* version, std::uint64_t downloaded, json total) {
  // downloaded is the running total, and total is null when the length is unknown.
  return json{{"status", "downloading"}, {"version", version}, {"downloaded", downloaded}, {"contentLength", total}};
}

TEST_F(UpdateRoutine, NothingNewerIsAnnouncedOnlyWhenAsked) {
  offer("2.10.1", "same");
  EXPECT_EQ(updates::check_for_updates(*app), json({{"success", true}}));
  EXPECT_EQ(statuses(), (std::vector<json>{{{"status", "checking"}}, {{"status", "up-to-date"}}}));
  // With false, run_update_check posts nothing for a version that is not newer, yet it still
  // fetches the manifest, as the two GETs below show.
  EXPECT_FALSE(updates::run_update_check(*app, false));
  EXPECT_EQ(statuses().size(), 2u);
  EXPECT_EQ(fetcher->requests_made(), (std::vector<std::string>{std::string("GET ") + kEndpoint,
                                                                std::string("GET ") + kEndpoint}));
  EXPECT_FALSE(updates::has_ready_update());
}

TEST_F(UpdateRoutine, ANewerVersionIsDownloadedWithProgressAndMadeReady) {
  std::string bytes = "0123456789";
  offer("2.11.0", bytes, in_pieces({4, 3}, 10));
  EXPECT_EQ(updates::check_for_updates(*app), json({{"success", true}}));
  auto s = statuses();
  // Pieces 4 and 3 of 10 bytes give running totals 4 and 7, and the remaining 3 bytes give 10.
  std::vector<json> expected = {{{"status", "checking"}},
                                {{"status", "downloading"}, {"version", "2.11.0"}},
                                downloading("2.11.0", 4, 10),
                                downloading("2.11.0", 7, 10),
                                downloading("2.11.0", 10, 10),
                                {{"status", "ready"}, {"version", "2.11.0"}}};
  EXPECT_EQ(s, expected);
  ASSERT_GE(s.size(), 3u);
  // The exact text also fixes the key order, which nlohmann::json's default object sorts
  // alphabetically.
  EXPECT_EQ(s[2].dump(), R"({"contentLength":10,"downloaded":4,"status":"downloading","version":"2.11.0"})");
  auto ready = updates::take_ready_update();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->bytes, bytes);
  EXPECT_EQ(ready->update.version, "2.11.0");
}

TEST_F(UpdateRoutine, UnknownLengthGivesANullContentLengthAndEachDownloadCountsFromZero) {
  offer("2.11.0", "abcdef", in_pieces({2, 2}));
  ASSERT_FALSE(updates::run_update_check(*app, false));
  ASSERT_FALSE(updates::run_update_check(*app, false));
  // The second check counts again from 0 (2, 4, 6), not from where the first stopped (8, 10, 12).
  std::vector<json> one = {{{"status", "downloading"}, {"version", "2.11.0"}},
                           downloading("2.11.0", 2, nullptr),
                           downloading("2.11.0", 4, nullptr),
                           downloading("2.11.0", 6, nullptr),
                           {{"status", "ready"}, {"version", "2.11.0"}}};
  std::vector<json> twice = one;
  twice.insert(twice.end(), one.begin(), one.end());
  EXPECT_EQ(statuses(), twice);
}

TEST_F(UpdateRoutine, AFailedCheckReportsItsTextAndKeepsTheEarlierPackage) {
  // A first package is made ready so each failing case can show it is kept.
  offer("2.11.0", "first package");
  ASSERT_FALSE(updates::run_update_check(*app, false));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"unreachable", [&] { fetcher->bodies.clear(); }, std::string("unreachable: ") + kEndpoint},
      {"bad manifest", [&] { fetcher->bodies[kEndpoint] = "{"; }, "The update manifest is not a JSON object."},
      {"refused download", [&] { fetcher->packages.clear(); },
       "Download request failed with status: 404 Not Found"},
      {"broken download",
       [&] { fetcher->packages[kPackageUrl].fail = "The download broke off."; }, "The download broke off."},
      {"signature of other bytes",
       [&] { fetcher->packages[kPackageUrl].bytes = "second packagE"; },
       "The update package's signature does not verify: The signature does not match the package."},
      {"other key",
       [&] {
         // A Signer made here has its own key and key id, so the error names a different key
         // instead of a mismatch.
         Signer other;
         fetcher->bodies[kEndpoint] = manifest("2.12.0", kPackageUrl, other.sign("p")).dump();
         fetcher->packages[kPackageUrl].bytes = "p";
       },
       "The update package's signature does not verify: The signature was made with a different key."},
  };
  for (auto& c : cases) {
    offer("2.12.0", "second package");
    {
      std::lock_guard l(fetcher->mutex);
      // Arrange edits the fetcher's maps, so it runs under the fetcher's mutex.
      c.arrange();
    }
    auto before = statuses().size();
    EXPECT_EQ(updates::check_for_updates(*app), json({{"success", false}, {"error", c.error}})) << c.name;
    auto after = statuses();
    // A failing manual check answers through its result; none of its events may be an "error"
    // status.
    for (auto i = before; i < after.size(); ++i) EXPECT_NE(after[i]["status"], "error") << c.name;
    ASSERT_TRUE(updates::has_ready_update()) << c.name;
  }
  EXPECT_EQ(updates::take_ready_update()->bytes, "first package");
}

TEST_F(UpdateRoutine, StoredEndpointIsTrimmedCheckedOrIgnored) {
  const std::string mirror = "https://mirror.test/latest.json";
  struct Case {
    const char* name;
    json stored;  // none: key absent
    std::optional<std::string> requested;
    std::optional<std::string> error;
  } cases[] = {
      {"absent", nullptr, kEndpoint, {}},
      {"empty", "", kEndpoint, {}},
      {"white space", " \t\n\u3000", kEndpoint, {}},
      {"not text", 42, kEndpoint, {}},
      {"padded", "  " + mirror + "\u00a0\n", mirror, {}},
      {"not a URL", " mirror.test/latest.json ", {}, "relative URL without a base"},
      {"http", "http://mirror.test/latest.json", {},
       "The update endpoint must be an https address: http://mirror.test/latest.json"},
  };
  for (const auto& c : cases) {
    json store = {{"disks", json::array()}};
    if (!c.stored.is_null()) store["updateEndpoint"] = c.stored;
    test_support::write_store_text(store.dump());
    // Both endpoints offer the current version, so a successful check makes exactly one GET and
    // downloads nothing.
    offer("2.10.1", "x", {}, kEndpoint);
    offer("2.10.1", "x", {}, mirror);
    {
      std::lock_guard l(fetcher->mutex);
      // Requests are cleared so each case sees only its own.
      fetcher->requests.clear();
    }
    auto r = updates::check_for_updates(*app);
    if (c.error) {
      EXPECT_EQ(r, json({{"success", false}, {"error", *c.error}})) << c.name;
      EXPECT_TRUE(fetcher->requests_made().empty()) << c.name;
    } else {
      EXPECT_EQ(r, json({{"success", true}})) << c.name;
      EXPECT_EQ(fetcher->requests_made(), std::vector<std::string>{"GET " + *c.requested}) << c.name;
    }
  }
}

// A headless shell that counts what is posted to its main thread.
class CountingApp : public shell::HeadlessApp {
 public:
  void post(std::function<void()> fn) override {
    // Every post is counted before it is forwarded, including those the restart makes.
    ++posts;
    HeadlessApp::post(std::move(fn));
  }
  std::atomic<int> posts{0};
};

TEST_F(UpdateRoutine, TheProcessIsReplacedOnlyOnceInstallingIsSent) {
  offer("2.11.0", good_package());
  ASSERT_FALSE(updates::run_update_check(*app, false));
  CountingApp shell;
  shell.start();
  // The main thread is busy until the gate opens, so "installing" waits in its queue.
  std::promise<void> gate;
  // share() gives a copyable future, since std::function needs a copyable lambda and std::future
  // cannot be copied.
  shell.post([opened = gate.get_future().share()] { opened.wait(); });
  const int posted = shell.posts;
  std::atomic<bool> replaced{false};
  std::vector<json> sent;
  // Runs at the moment of replacement and records which statuses had already reached the shell.
  on_reexec = [&] {
    for (auto& e : shell.events())
      if (e.name == "update-status") sent.push_back(e.payload);
    replaced = true;
  };
  // The restart runs on its own thread because it may wait for the blocked main thread.
  std::thread restart([&] { updates::restart_app(shell); });
  // The restart either waits for the main thread (its post after "installing")
  // or replaces the process at once.
  EXPECT_TRUE(test_support::wait_until([&] { return replaced || shell.posts >= posted + 2; }));
  gate.set_value();
  restart.join();
  // Exactly "installing" must have been delivered before the process would be replaced.
  EXPECT_EQ(sent, (std::vector<json>{{{"status", "installing"}, {"version", "2.11.0"}}}));
}

TEST_F(UpdateRoutine, ChecksRunOneAtATimeInTheOrderAsked) {
  offer("2.11.0", "package");
  std::mutex m;
  std::condition_variable cv;
  bool first_in = false, release = false;
  {
    std::lock_guard l(fetcher->mutex);
    // Holds the first check inside its manifest GET until release; later GETs pass straight
    // through.
    fetcher->on_get = [&] {
      std::unique_lock l(m);
      if (first_in) return;  // only the first check is held
      first_in = true;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    };
  }
  std::thread a([&] { EXPECT_EQ(updates::check_for_updates(*app)["success"], true); });
  {
    std::unique_lock l(m);
    // b must not start until a is known to be inside the fetcher, so a is first in the order.
    cv.wait(l, [&] { return first_in; });
  }
  std::thread b([&] { EXPECT_EQ(updates::check_for_updates(*app)["success"], true); });
  // b has to be waiting before a is released, or the order checked below would hold trivially.
  EXPECT_TRUE(test_support::wait_until([] { return updates::UPDATE_CHECK_LOCK().queued() == 2; }));
  EXPECT_EQ(statuses(), (std::vector<json>{{{"status", "checking"}}}));  // the second waits
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  std::vector<std::string> kinds;
  for (auto& s : statuses()) kinds.push_back(s["status"]);
  // Each check gives "checking", the "downloading" announcement, one progress event for the 7
  // bytes sent as a single remainder, then "ready".
  EXPECT_EQ(kinds, (std::vector<std::string>{"checking", "downloading", "downloading", "ready", "checking",
                                             "downloading", "downloading", "ready"}));
  // Each check makes one GET and one DOWNLOAD.
  EXPECT_EQ(fetcher->requests_made().size(), 4u);
}

TEST_F(UpdateRoutine, RestartWithNothingReadyFails) {
  // Asked twice, so a failed restart changes nothing that would alter a second attempt.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(updates::restart_app(*app), json({{"success", false}, {"error", "No update is ready to install."}}));
  EXPECT_TRUE(statuses().empty());
}

TEST_F(UpdateRoutine, RestartInstallsTheReadyPackageAndStartsTheNewProgram) {
  offer("2.11.0", good_package());
  ASSERT_FALSE(updates::run_update_check(*app, false));
  auto before = statuses().size();
  // reexec reports failure, so the result says the update was installed but not restarted.
  json r = updates::restart_app(*app);
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], "The update was installed but the program could not restart: test seam");
  auto s = statuses();
  ASSERT_EQ(s.size(), before + 1);
  EXPECT_EQ(s.back(), json({{"status", "installing"}, {"version", "2.11.0"}}));
  EXPECT_EQ(reexecs, std::vector<fs::path>{program_dir / "tobbin"});
  EXPECT_EQ(test_support::read_file(program_dir / "tobbin"), "new program");
  EXPECT_EQ(test_support::read_file(program_dir / "lib" / "data.txt"), "new data");
  EXPECT_EQ(fs::read_symlink(program_dir / "lib" / "current"), "data.txt");
  // The previous folder is kept beside the new one as "Tobbin.old" until remove_previous_install
  // deletes it.
  EXPECT_EQ(test_support::read_file(temp.path() / "Tobbin.old" / "tobbin"), "old program");
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"Tobbin", "Tobbin.old"}));
  EXPECT_FALSE(updates::has_ready_update());
  updates::remove_previous_install(program_dir);
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"Tobbin"}));
}

TEST_F(UpdateRoutine, AFailedInstallationConsumesTheUpdateAndLeavesTheProgramAlone) {
  // Signed bytes that are not a gzip tar pass the download but fail to unpack.
  offer("2.11.0", "signed, but not an archive");
  ASSERT_FALSE(updates::run_update_check(*app, false));
  json r = updates::restart_app(*app);
  EXPECT_EQ(r["success"], false);
  EXPECT_NE(r["error"].get<std::string>().find("could not be unpacked"), std::string::npos) << r;
  EXPECT_TRUE(reexecs.empty());
  EXPECT_EQ(test_support::read_file(program_dir / "tobbin"), "old program");
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"Tobbin"}));
  // The failed install still took the ready update, so nothing is left to install.
  EXPECT_EQ(updates::restart_app(*app)["error"], "No update is ready to install.");
}

TEST_F(UpdateRoutine, AutomaticPassesSleepReadTheSettingAndReportFailures) {
  std::vector<std::chrono::seconds> sleeps;
  int passes_left = 0;
  // Records each delay. passes_left counts down only from the second sleep, so run_loop(2) records
  // 3 sleeps: it throws when the third makes passes_left -1.
  set_env([&](std::chrono::seconds d) {
    sleeps.push_back(d);
    if (sleeps.size() > 1 && --passes_left < 0) throw StopLoop{};
  });
  auto run_loop = [&](int passes) {
    sleeps.clear();
    passes_left = passes - 1;
    // The loop's log line goes to stderr, so it is captured and compared.
    testing::internal::CaptureStderr();
    EXPECT_THROW(updates::auto_update_loop(*app), StopLoop);
    return testing::internal::GetCapturedStderr();
  };

  // Off: no request, no line, no event; the loop still wakes.
  test_support::write_store_text(R"({"autoUpdates": false})");
  EXPECT_EQ(run_loop(2), "");
  // An 8 s first delay, then 21600 s between passes.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{std::chrono::seconds(8), std::chrono::seconds(21600),
                                                       std::chrono::seconds(21600)}));
  EXPECT_TRUE(fetcher->requests_made().empty());
  EXPECT_TRUE(statuses().empty());

  // A failing pass.
  test_support::write_store_text(R"({"autoUpdates": "no"})");
  EXPECT_EQ(run_loop(1), std::string("[tobbin] auto-update failed: unreachable: ") + kEndpoint + "\n");
  EXPECT_EQ(statuses(),
            (std::vector<json>{{{"status", "error"}, {"error", std::string("unreachable: ") + kEndpoint}}}));

  // An update found silently: no "checking", but the download and "ready".
  test_support::write_store_text("[]");
  offer("2.11.0", "pkg");
  // Pending events are flushed before counting, so only this pass's events fall after before.
  app->call([] {});
  auto before = statuses().size();
  EXPECT_EQ(run_loop(1), "");
  auto s = statuses();
  std::vector<json> fresh(s.begin() + static_cast<std::ptrdiff_t>(before), s.end());
  // A silent pass posts no "checking"; the 3 bytes of "pkg" come in a single progress event.
  EXPECT_EQ(fresh, (std::vector<json>{{{"status", "downloading"}, {"version", "2.11.0"}},
                                       downloading("2.11.0", 3, nullptr),
                                       {{"status", "ready"}, {"version", "2.11.0"}}}));
}

// A headless shell that counts the tasks it starts.
class SpawnCountingApp : public shell::HeadlessApp {
 public:
  void spawn(std::function<void()> task) override {
    // Every spawned task is counted before it is forwarded.
    ++spawns;
    HeadlessApp::spawn(std::move(task));
  }
  std::atomic<int> spawns{0};
};

TEST_F(UpdateRoutine, OnlyTheFirstStartRunsAChecker) {
  // The checker's task parks in its first sleep for the rest of the process,
  // on a shell that is never destroyed for the same reason.
  struct Park {
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
  };
  auto* park = new Park;
  auto* shell = new SpawnCountingApp;
  shell->start();
  // Cleared because an earlier test in this process may have set it.
  updates::UPDATE_CHECKER_STARTED = false;
  // Each checker task records itself and then blocks forever in its first sleep.
  set_env([park](std::chrono::seconds) {
    std::unique_lock l(park->m);
    ++park->entered;
    park->cv.notify_all();
    park->cv.wait(l, [] { return false; });
  });
  // Two concurrent starts and a third after both return, and only one task must be spawned.
  std::thread t1([&] { updates::start_update_checker(*shell); });
  std::thread t2([&] { updates::start_update_checker(*shell); });
  t1.join();
  t2.join();
  updates::start_update_checker(*shell);
  // A checker is a task; every start has returned, so every task there will
  // ever be has been started.
  EXPECT_EQ(shell->spawns, 1);
  std::unique_lock l(park->m);
  // Waits up to 30 s for the task to reach its first sleep; entered must then be 1.
  EXPECT_TRUE(park->cv.wait_for(l, std::chrono::seconds(30), [&] { return park->entered > 0; }));
  EXPECT_EQ(park->entered, 1);
  EXPECT_TRUE(updates::UPDATE_CHECKER_STARTED.load());
}

// ---- Installation ----------------------------------------------------------------

TEST(UpdateInstall, RefusesPackagesThatReachOutsideTheNewFolder) {
  test_support::TempDir temp;
  fs::path program_dir = temp.path() / "Tobbin";
  fs::path outside = temp.path() / "outside";
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* error_part;
  } cases[] = {
      {"dot-dot", {{"tobbin", "p"}, {"../escaped", "x"}}, "could not be unpacked"},
      {"nested dot-dot", {{"tobbin", "p"}, {"lib/../../escaped", "x"}}, "could not be unpacked"},
      {"absolute", {{"tobbin", "p"}, {(outside / "abs").string(), "x"}}, "could not be unpacked"},
      {"through a link", {{"tobbin", "p"}, {"lib", "", TarEntry::symlink, outside.string()}, {"lib/x", "x"}},
       "could not be unpacked"},
      {"hard link to the installed program", {{"tobbin", "", TarEntry::hardlink, (program_dir / "tobbin").string()}},
       "unsupported kind"},
      {"no program", {{"other", "p"}}, "holds no program named tobbin"},
      {"program is a link", {{"tobbin", "", TarEntry::symlink, "/bin/sh"}}, "holds no program named tobbin"},
  };
  // Each case starts with a fresh program folder holding the old program and an empty folder
  // beside it, then expects a failure whose text contains error_part, an unchanged program, no
  // extra folders and nothing written outside.
  for (const auto& c : cases) {
    fs::remove_all(program_dir);
    fs::remove_all(outside);
    fs::create_directories(program_dir);
    fs::create_directories(outside);
    test_support::write_file(program_dir / "tobbin", "old program");
    auto failure = updates::install_package(program_dir, "tobbin", make_tar_gz(c.entries));
    if (!failure) {
      ADD_FAILURE() << c.name << " was installed";
      continue;
    }
    EXPECT_NE(failure->text.find(c.error_part), std::string::npos) << c.name << ": " << failure->text;
    EXPECT_EQ(test_support::read_file(program_dir / "tobbin"), "old program") << c.name;
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"Tobbin", "outside"})) << c.name;
    EXPECT_TRUE(fs::is_empty(outside)) << c.name;
  }
}

TEST(UpdateInstall, ReplacesAnEarlierOldFolderAndKeepsOnlyPlainPermissions) {
  test_support::TempDir temp;
  fs::path program_dir = temp.path() / "Tobbin";
  fs::create_directories(program_dir);
  fs::create_directories(temp.path() / "Tobbin.old" / "stale");
  fs::permissions(program_dir, fs::perms(0755));
  // 06755 sets the set-user-id and set-group-id bits on top of 0755.
  TarEntry program("tobbin", "v2");
  program.perm = 06755;
  ASSERT_FALSE(updates::install_package(program_dir, "tobbin", make_tar_gz({program})));
  EXPECT_EQ(test_support::read_file(program_dir / "tobbin"), "v2");
  // The earlier Tobbin.old, stale subfolder included, is replaced by the previous program folder,
  // which was empty.
  EXPECT_TRUE(fs::is_empty(temp.path() / "Tobbin.old"));
  EXPECT_EQ(fs::status(program_dir).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(program_dir / "tobbin").permissions(), fs::perms(0755));  // set-id bits dropped
}

}  // namespace
