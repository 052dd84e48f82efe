// Start-up of the desktop program beside its floor, the web process's memory
// after the start, and the round trip of one page call. Runs under a private
// Xvfb; see bench/README.md.
//
//   tobbin_startup_bench [--runs N] [--calls N] [--settle MS] [--software]
//
// The programs run as people run them (people_env.hpp: WebKit composites,
// Mesa's shader cache is shared by the run); --software runs them as the
// tests do, with WebKit's compositing off.
//
// Start-up is the time from starting the process to a line its page writes
// (read from the process's standard error):
// - tobbin with the real pages (tobbin_bench_loader, tobbin_bench_joined):
//   the end of the disk window's start, its first take_pending_disk_launch,
//   reported by bench-probe.js; the modules loaded one by one by renderer.js,
//   and joined into it at build time;
// - tobbin-e2e, the program with the test pages: the test page having loaded
//   (right before it calls window_ready);
// - the floor, tobbin_startup_floor: one GTK window with one web view showing
//   the static test page from the same scheme, to the same line.
// The programs run in turn, in a rotating order, after one discarded warm-up
// run each. After each start and a settling pause the memory of the program's
// web process is read from /proc: WebKitGTK shows no JavaScript heap, and
// bench/page_heap.mjs gives the page's heap in Chromium.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "people_env.hpp"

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

// How every program of the run is started: as people run it, or as the tests do.
struct Environment {
  bool software = false;
  fs::path shader_cache;
};
Environment g_environment;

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
  if (!g_environment.software) env = as_people_run(std::move(env), g_environment.shader_cache);
  if (!scenario.is_null()) env.push_back("TOBBIN_FLOOR_SETTINGS=" + json{{"e2e", {{"disk-window", scenario}}}}.dump());
  run.child = Child::start({exe}, env);
  return run;
}

// --- Memory of the web process, from /proc

// A field of /proc/<pid>/status in kB; none when missing.
std::optional<double> status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr);
  }
  return std::nullopt;
}

// The processes below `root` whose name starts with `name`.
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> comm;
  std::error_code ec;
  // Processes come and go while the list is read; one that went is skipped.
  for (fs::directory_iterator it("/proc", fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string id = entry.path().filename();
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    pid_t pid = static_cast<pid_t>(std::stol(id));
    parent[pid] = ppid;
    comm[pid] = stat.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name_of] : comm) {
    if (name_of.rfind(name, 0) != 0) continue;
    for (pid_t up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

struct Memory {
  double web_rss_kb = NAN, web_anon_kb = NAN;  // the web process (all of them, summed)
  double ui_rss_kb = NAN;                      // the program itself
};

Memory memory_of(pid_t program) {
  Memory m;
  // The kernel's name is cut to 15 characters: "WebKitWebProces".
  auto web = descendants_named(program, "WebKitWebProces");
  if (!web.empty()) {
    m.web_rss_kb = m.web_anon_kb = 0;
    for (pid_t pid : web) {
      m.web_rss_kb += status_kb(pid, "VmRSS").value_or(NAN);
      m.web_anon_kb += status_kb(pid, "RssAnon").value_or(NAN);
    }
  }
  m.ui_rss_kb = status_kb(program, "VmRSS").value_or(NAN);
  return m;
}

// --- Start-up

struct Program {
  std::string name;
  std::string exe;
  const char* kind;  // the report that ends the start
  std::string until;  // what that report means, for the table
  bool paints = false;  // it also reports "first-paint" and "hub-final"
};

struct Sample {
  double ms = 0;         // process start to the report, as read
  double page_ms = NAN;  // the page's own clock at the report, when it gives it
  double first_paint_ms = NAN;  // process start to the first contentful paint
  double hub_final_ms = NAN;    // process start to the hub drawn in its final look
  Memory memory;
};

// The moment a paint report names, on the process clock: the line's arrival
// less the time the page took to send it.
double paint_moment(Child& child, const std::string& kind, std::chrono::seconds timeout) {
  auto line = child.wait_err_line([&](const std::string& l) { return is_report(l, kind.c_str()); }, timeout);
  if (!line) return NAN;
  auto body = parse_report(*line)->body;
  double at = std::chrono::duration<double, std::milli>(line->at - child.started()).count();
  if (body.contains("pageMs") && body.contains("nowMs") && body["pageMs"].is_number() && body["nowMs"].is_number()) {
    at -= body["nowMs"].get<double>() - body["pageMs"].get<double>();
  }
  return at;
}

// One start, to the page's report of `program.kind`; none on failure.
std::optional<Sample> time_start(const XServer& x, const Program& program, std::chrono::milliseconds settle) {
  Run run = start(x, program.exe, nullptr);
  if (!run.child) return std::nullopt;
  auto line = run.child->wait_err_line([&](const std::string& l) { return is_report(l, program.kind); }, 60s);
  if (!line) {
    std::fprintf(stderr, "%s did not report %s:\n%s", program.exe.c_str(), program.kind,
                 run.child->transcript().c_str());
    return std::nullopt;
  }
  Sample sample;
  sample.ms = std::chrono::duration<double, std::milli>(line->at - run.child->started()).count();
  auto body = parse_report(*line)->body;
  if (body.contains("pageMs") && body["pageMs"].is_number()) sample.page_ms = body["pageMs"].get<double>();
  if (program.paints) {
    sample.first_paint_ms = paint_moment(*run.child, "first-paint", 10s);
    sample.hub_final_ms = paint_moment(*run.child, "hub-final", 10s);
  }
  if (settle.count() > 0) {
    std::this_thread::sleep_for(settle);
    sample.memory = memory_of(run.child->pid());
  }
  // A page that broke may well be fast: say so.
  for (const auto& l : run.child->err_lines()) {
    if (l.text.rfind("[tobbin] JS error in ", 0) == 0 && !parse_report(l)) {
      std::fprintf(stderr, "warning: %s: %s\n", program.name.c_str(), l.text.c_str());
    }
  }
  return sample;
}

std::vector<double> column(const std::vector<Sample>& samples, double Sample::*field) {
  std::vector<double> out;
  for (const auto& s : samples) out.push_back(s.*field);
  return out;
}

std::vector<double> memory_column(const std::vector<Sample>& samples, double Memory::*field) {
  std::vector<double> out;
  for (const auto& s : samples)
    if (!std::isnan(s.memory.*field)) out.push_back(s.memory.*field / 1024.0);
  return out;
}

// Two-sided sign test of paired differences (ties left out): the chance of a
// split at least this uneven if neither were faster.
double sign_test(const std::vector<double>& differences) {
  int below = 0, above = 0;
  for (double d : differences) {
    if (d < 0) ++below;
    else if (d > 0) ++above;
  }
  int n = below + above, k = std::min(below, above);
  if (n == 0) return 1;
  double tail = 0, choose = 1;  // C(n, i)
  for (int i = 0; i <= k; ++i) {
    tail += choose;
    choose = choose * (n - i) / (i + 1);
  }
  return std::min(1.0, 2 * tail / std::pow(2.0, n));
}

// --- Round trip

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

void print_trips(const char* name, const json& report) {
  auto single = report["timesMs"].get<std::vector<double>>();
  auto means = report["batchMeansMs"].get<std::vector<double>>();
  std::printf("  %-22s mean %6.3f   median %6.3f   p99 %6.3f   max %6.3f   | single calls: median %4.1f   p99 %4.1f\n",
              name, report["totalMs"].get<double>() / static_cast<double>(single.size()), percentile(means, 50),
              percentile(means, 99), percentile(means, 100), percentile(single, 50), percentile(single, 99));
}

std::string fixed(double v, int width, int decimals = 1) {
  char buf[32];
  if (std::isnan(v)) std::snprintf(buf, sizeof buf, "%*s", width, "-");
  else std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  return buf;
}

double median_or_nan(const std::vector<double>& v) {
  std::vector<double> known;
  for (double x : v)
    if (!std::isnan(x)) known.push_back(x);
  return known.empty() ? NAN : percentile(known, 50);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15, calls = 1000, settle_ms = 1000;
  for (int i = 1; i < argc; i += 2) {
    if (!std::strcmp(argv[i], "--software")) {
      g_environment.software = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--calls")) calls = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--settle")) settle_ms = std::max(0, std::atoi(argv[i + 1]));
  }
  TempDir home, shader_cache;
  g_environment.shader_cache = shader_cache.path();
  std::string error;
  auto x = XServer::start(home.path(), false, error);
  if (!x) {
    std::fprintf(stderr, "no X server: %s\n", error.c_str());
    return 1;
  }

  enum { kFloor, kE2e, kLoader, kJoined };
  const std::vector<Program> programs = {
      {"floor (GTK + WebKit)", TOBBIN_FLOOR_PATH, "loaded", "static page loaded", true},
      {"tobbin-e2e", TOBBIN_E2E_PATH, "loaded", "test page loaded"},
      {"tobbin, one by one", TOBBIN_BENCH_LOADER_PATH, "init-done", "end of init", true},
      {"tobbin, joined", TOBBIN_BENCH_JOINED_PATH, "init-done", "end of init", true},
  };
  const auto settle = std::chrono::milliseconds(settle_ms);
  std::vector<std::vector<Sample>> samples(programs.size());
  for (const auto& p : programs)
    if (!time_start(*x, p, 0ms)) return 1;  // warm-up
  for (int i = 0; i < runs; ++i) {
    for (std::size_t j = 0; j < programs.size(); ++j) {
      std::size_t k = (j + static_cast<std::size_t>(i)) % programs.size();
      auto s = time_start(*x, programs[k], settle);
      if (!s) return 1;
      samples[k].push_back(*s);
    }
  }

  std::printf("Start-up, ms from starting the process to the page's report (%d runs each, in turn, %s)\n", runs,
              g_environment.software ? "WebKit's compositing off" : "as people run it");
  std::printf("  %-22s %-20s %8s %8s %8s   %s\n", "program", "until", "median", "min", "max", "page clock (median)");
  for (std::size_t k = 0; k < programs.size(); ++k) {
    auto ms = column(samples[k], &Sample::ms);
    std::printf("  %-22s %-20s %s %s %s   %s\n", programs[k].name.c_str(), programs[k].until.c_str(),
                fixed(percentile(ms, 50), 8).c_str(), fixed(percentile(ms, 0), 8).c_str(),
                fixed(percentile(ms, 100), 8).c_str(),
                fixed(median_or_nan(column(samples[k], &Sample::page_ms)), 8).c_str());
  }
  const double floor_median = percentile(column(samples[kFloor], &Sample::ms), 50);
  std::printf("  ratio of medians to the floor: tobbin-e2e %.2f, one by one %.2f, joined %.2f (aim: at most 1.50)\n",
              percentile(column(samples[kE2e], &Sample::ms), 50) / floor_median,
              percentile(column(samples[kLoader], &Sample::ms), 50) / floor_median,
              percentile(column(samples[kJoined], &Sample::ms), 50) / floor_median);

  // What the user sees: the first paint, and the hub drawn in its final look
  // (for the floor: its text in its own faces).
  std::printf("  %-22s %-20s %8s %8s   %s\n", "program", "first seen", "median", "ratio", "(aim: first paint 1.50, hub 1.30)");
  for (auto [field, what] : {std::pair{&Sample::first_paint_ms, "first paint"}, std::pair{&Sample::hub_final_ms, "hub in final look"}}) {
    const double floor_paint = median_or_nan(column(samples[kFloor], field));
    for (std::size_t k : {kFloor, kLoader, kJoined}) {
      const double m = median_or_nan(column(samples[k], field));
      std::printf("  %-22s %-20s %s %s\n", programs[k].name.c_str(), what, fixed(m, 8).c_str(),
                  fixed(m / floor_paint, 8, 2).c_str());
    }
  }

  // One by one and joined ran next to each other in every round: compare
  // them pair by pair, so that a slow spell of the machine hits both.
  for (auto [field, what] : {std::pair{&Sample::ms, "process clock"}, std::pair{&Sample::page_ms, "page clock"}}) {
    std::vector<double> diff;
    for (int i = 0; i < runs; ++i) diff.push_back(samples[kJoined][i].*field - samples[kLoader][i].*field);
    int faster = static_cast<int>(std::count_if(diff.begin(), diff.end(), [](double d) { return d < 0; }));
    std::printf("  joined - one by one, %-13s median %+7.1f ms; joined faster in %d of %d runs (sign test p = %.3f)\n",
                what, percentile(diff, 50), faster, runs, sign_test(diff));
  }

  if (settle_ms > 0) {
    std::printf("\nMemory %d ms after the start, MiB (medians): the web process (WebKitWebProcess) and the program\n",
                settle_ms);
    std::printf("  %-22s %10s %10s %12s %12s\n", "program", "web RSS", "web anon", "anon - floor", "program RSS");
    const double floor_anon = median_or_nan(memory_column(samples[kFloor], &Memory::web_anon_kb));
    for (std::size_t k : {kFloor, kLoader, kJoined}) {
      const double anon = median_or_nan(memory_column(samples[k], &Memory::web_anon_kb));
      std::printf("  %-22s %s %s %s %s\n", programs[k].name.c_str(),
                  fixed(median_or_nan(memory_column(samples[k], &Memory::web_rss_kb)), 10).c_str(),
                  fixed(anon, 10).c_str(), fixed(k == kFloor ? NAN : anon - floor_anon, 12).c_str(),
                  fixed(median_or_nan(memory_column(samples[k], &Memory::ui_rss_kb)), 12).c_str());
    }
    std::printf("  (anon: the process's anonymous memory, where its JavaScript heap lives)\n");
  }
  std::printf("\n");

  auto program_trips = round_trips(*x, programs[kE2e].exe, calls);
  auto floor_trips = round_trips(*x, programs[kFloor].exe, calls);
  if (!program_trips || !floor_trips) return 1;
  std::printf("Round trip of one invoke from the page, ms, %d calls one after another. The page's clock\n"
              "ticks in whole ms: median and p99 are over the means of runs of %d calls; single calls are\n"
              "given to the tick.\n",
              calls, kBatch);
  print_trips("get_disks, tobbin-e2e", *program_trips);
  print_trips("null answer, floor", *floor_trips);
  return 0;
}
