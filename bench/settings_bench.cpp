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
#include "sample_store.hpp"
#include "settings.hpp"
#include "storage/storage.hpp"

namespace {

using settings::json;
namespace fs = std::filesystem;

using bench_store::store;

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
