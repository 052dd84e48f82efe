// Start-up of the desktop program beside its floor, and the round trip of one
// page call. Runs under a private Xvfb; see bench/README.md.
//
//   tobbin_startup_bench [--runs N] [--calls N]
//
// Start-up is the time from starting the process to the disk window's test
// page reporting that it has loaded, which it does right before it calls
// window_ready (the line is read from the process's standard error). The
// program is tobbin-e2e, the program with the test pages; the floor is
// tobbin_startup_floor, one GTK window with one web view showing the same
// page from the same scheme. The two are run in turn, after one discarded
// warm-up run each.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "harness.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr int kBatch = 10;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Nearest rank.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

bool is_report(const std::string& line, const char* kind) {
  auto r = parse_report({Clock::now(), line});
  return r && r->label == "disk-window" && r->body.value("kind", "") == kind;
}

// A store of a few disks, so that get_disks has something to read.
json sample_store(const json& scenario) {
  json disks = json::array();
  for (int i = 0; i < 8; ++i) disks.push_back({{"id", "disk-" + std::to_string(i)}, {"name", "Disk " + std::to_string(i)}});
  json doc{{"disks", disks}};
  if (!scenario.is_null()) doc["e2e"] = {{"disk-window", scenario}};
  return doc;
}

struct Run {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Child> child;
};

// Starts one program with a fresh home and data folder.
Run start(const XServer& x, const std::string& exe, const json& scenario) {
  Run run;
  run.dir = std::make_unique<TempDir>();
  make_program_folders(run.dir->path());
  std::ofstream(run.dir->path() / "data/settings.json") << sample_store(scenario).dump();
  auto env = program_env(run.dir->path(), x);
  if (!scenario.is_null()) env.push_back("TOBBIN_FLOOR_SETTINGS=" + json{{"e2e", {{"disk-window", scenario}}}}.dump());
  run.child = Child::start({exe}, env);
  return run;
}

// Milliseconds from process start to the page's first report; none on failure.
std::optional<double> time_start(const XServer& x, const std::string& exe) {
  Run run = start(x, exe, nullptr);
  if (!run.child) return std::nullopt;
  auto line = run.child->wait_err_line([](const std::string& l) { return is_report(l, "loaded"); }, 60s);
  if (!line) {
    std::fprintf(stderr, "%s did not report:\n%s", exe.c_str(), run.child->transcript().c_str());
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(line->at - run.child->started()).count();
}

// The page's report of its timed calls.
std::optional<json> round_trips(const XServer& x, const std::string& exe, int calls) {
  Run run = start(x, exe, {{"name", "roundtrip"}, {"count", calls}, {"batch", kBatch}});
  if (!run.child) return std::nullopt;
  auto line = run.child->wait_err_line([](const std::string& l) { return is_report(l, "roundtrip"); }, 120s);
  if (!line) {
    std::fprintf(stderr, "%s did not report its calls:\n%s", exe.c_str(), run.child->transcript().c_str());
    return std::nullopt;
  }
  return parse_report(*line)->body;
}

void print_row(const char* name, const std::vector<double>& v) {
  std::printf("  %-22s median %8.1f   min %8.1f   max %8.1f\n", name, percentile(v, 50), percentile(v, 0),
              percentile(v, 100));
}

void print_trips(const char* name, const json& report) {
  auto single = report["timesMs"].get<std::vector<double>>();
  auto means = report["batchMeansMs"].get<std::vector<double>>();
  std::printf("  %-22s mean %6.3f   median %6.3f   p99 %6.3f   max %6.3f   | single calls: median %4.1f   p99 %4.1f\n",
              name, report["totalMs"].get<double>() / static_cast<double>(single.size()), percentile(means, 50),
              percentile(means, 99), percentile(means, 100), percentile(single, 50), percentile(single, 99));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15, calls = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--calls")) calls = std::max(1, std::atoi(argv[i + 1]));
  }
  TempDir home;
  std::string error;
  auto x = XServer::start(home.path(), false, error);
  if (!x) {
    std::fprintf(stderr, "no X server: %s\n", error.c_str());
    return 1;
  }

  const std::string program = TOBBIN_E2E_PATH, floor = TOBBIN_FLOOR_PATH;
  std::vector<double> program_ms, floor_ms;
  if (!time_start(*x, program) || !time_start(*x, floor)) return 1;  // warm-up
  for (int i = 0; i < runs; ++i) {
    auto p = time_start(*x, program);
    auto f = time_start(*x, floor);
    if (!p || !f) return 1;
    program_ms.push_back(*p);
    floor_ms.push_back(*f);
  }
  std::printf("Start-up to the disk page's first report, ms (%d runs each)\n", runs);
  print_row("tobbin-e2e", program_ms);
  print_row("floor (GTK + WebKit)", floor_ms);
  std::printf("  ratio of medians       %.2f\n\n", percentile(program_ms, 50) / percentile(floor_ms, 50));

  auto program_trips = round_trips(*x, program, calls);
  auto floor_trips = round_trips(*x, floor, calls);
  if (!program_trips || !floor_trips) return 1;
  std::printf("Round trip of one invoke from the page, ms, %d calls one after another. The page's clock\n"
              "ticks in whole ms: median and p99 are over the means of runs of %d calls; single calls are\n"
              "given to the tick.\n",
              calls, kBatch);
  print_trips("get_disks, tobbin-e2e", *program_trips);
  print_trips("null answer, floor", *floor_trips);
  return 0;
}
