// Cost of loading and writing the store against the bare JSON work underneath:
// reading the file and parsing it, and dumping the document and writing it.
// The data folder is a fresh folder under the system temporary folder; run
// with TMPDIR=/dev/shm to take the disk's flush out of the write numbers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.hpp"
#include "settings.hpp"
#include "storage/storage.hpp"

namespace {

using settings::json;
namespace fs = std::filesystem;

json app(int d, int i) {
  return {{"name", "App " + std::to_string(i)},
          {"path", "/opt/app-" + std::to_string(d) + "-" + std::to_string(i) + "/bin/app"},
          {"openWith", nullptr}};
}

json external_file(int d, int i) {
  return {{"name", "report-" + std::to_string(i) + ".pdf"},
          {"path", "/home/user/Documents/project-" + std::to_string(d) + "/report-" +
                       std::to_string(i) + ".pdf"},
          {"kind", i % 2 ? "file" : "folder"}};
}

json browser_window(int d, int w, int url_count) {
  json urls = json::array();
  for (int u = 0; u < url_count; ++u)
    urls.push_back("https://example.com/workspace/" + std::to_string(d) + "/tab/" +
                   std::to_string(u) + "?view=board&filter=open");
  return {{"name", "Window " + std::to_string(w)}, {"urls", std::move(urls)}};
}

json disk(int d) {
  json launch = {{"apps", json::array()},
                 {"externalFiles", json::array()},
                 {"order", {"apps", "urls", "externalFiles"}},
                 {"browser", {{"name", "Firefox"}, {"path", "/usr/bin/firefox"}}},
                 {"browserWindows", {browser_window(d, 1, 5), browser_window(d, 2, 4)}}};
  for (int i = 0; i < 3; ++i) launch["apps"].push_back(app(d, i));
  for (int i = 0; i < 3; ++i) launch["externalFiles"].push_back(external_file(d, i));
  char id[40];
  std::snprintf(id, sizeof id, "5f0c2a9e-1b7d-4c3e-9a61-%012d", d);
  return {{"id", id},
          {"name", "Disk number " + std::to_string(d)},
          {"createdAt", "2024-03-14T09:26:53.000Z"},
          {"openCount", static_cast<std::uint64_t>(d * 7)},
          {"launch", std::move(launch)}};
}

json store(int disks) {
  json doc = settings::default_document();
  doc["colorMode"] = "dark";
  doc["textScale"] = 1.25;
  doc["updateEndpoint"] = "";
  doc["persistentApps"] = json::array({app(0, 90), app(0, 91)});
  for (int d = 0; d < disks; ++d) doc["disks"].push_back(disk(d));
  doc["currentDiskId"] = doc["disks"][0]["id"];
  return doc;
}

// Every benchmark starts from the same store of `disks` disks on disk.
json put_store(int disks) {
  json doc = store(disks);
  settings::write_settings_file(doc);
  return doc;
}

void BM_load_settings(benchmark::State& state) {
  put_store(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(settings::load_settings());
}

void BM_plain_parse(benchmark::State& state) {
  put_store(static_cast<int>(state.range(0)));
  auto path = settings::settings_path();
  for (auto _ : state) {
    std::string bytes;
    if (platform::read_file(path, bytes)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(json::parse(bytes));
  }
}

void BM_write_settings_file(benchmark::State& state) {
  json doc = put_store(static_cast<int>(state.range(0)));
  for (auto _ : state) settings::write_settings_file(doc);
}

void BM_plain_dump_write(benchmark::State& state) {
  json doc = put_store(static_cast<int>(state.range(0)));
  auto path = settings::settings_path();
  for (auto _ : state) {
    std::string text = doc.dump(2);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) state.SkipWithError("write failed");
  }
}

#define STORE_SIZES Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_load_settings)->STORE_SIZES;
BENCHMARK(BM_plain_parse)->STORE_SIZES;
BENCHMARK(BM_write_settings_file)->STORE_SIZES;
BENCHMARK(BM_plain_dump_write)->STORE_SIZES;

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = (fs::temp_directory_path() / "tobbin-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("TOBBIN_DIR", tmpl.c_str(), 1);
  if (auto err = storage::initialize()) {
    std::fprintf(stderr, "storage::initialize: %s\n", err->text.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  return 0;
}
