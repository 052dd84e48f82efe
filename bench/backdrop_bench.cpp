// What the disk window's animated backdrop costs: the CPU time of the
// program's web process (and of the program and the X server beside it) over
// a stretch of seconds with the window idle, in each window state, for the
// program with the real pages as it ships (backdrop on) and for the same
// pages with the backdrop's animation loop stopped (backdrop off). Runs under
// a private Xvfb with openbox; not a test, no pass mark.
//
//   tobbin_backdrop_bench [--seconds 10] [--rounds 3] [--width 720] [--height 700] [--light]
//
// --light runs the pages in the light palette, which has no scan lines and no
// vignette over the backdrop.
//
// Both programs are src/main.cpp with ui/ packed as it ships, the loader
// joined with its modules, plus backdrop_bench.js loaded after the page's
// scripts. That script reports once the backdrop runs; in the "off" program
// (data-backdrop="off" on its tag) it first cancels the loop's pending
// animation frame. No switch of the product is involved.
//
// Each round starts each program once, in turn, and measures, after a settling
// pause in each state:
// - shown: the window mapped, the pointer away from it;
// - minimized: iconified through the window manager, as the page's minimize
//   button does;
// - shown again: restored, which must start the loop again;
// - unmapped: withdrawn from outside (xdotool windowunmap);
// - other desktop: shown, but on a virtual desktop that is not displayed.
// CPU times are utime + stime from /proc/<pid>/stat, in per cent of one core.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

struct Options {
  int seconds = 10;
  int rounds = 3;
  int width = 720;
  int height = 700;
  bool light = false;
  std::chrono::milliseconds settle{2000};
};

// The fields of /proc/<pid>/stat after the command name.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

std::string command_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// CPU time (user + system) of a process so far, in clock ticks.
std::optional<long long> cpu_ticks(pid_t pid) {
  auto f = stat_fields(pid);
  // utime and stime are fields 14 and 15 of the line; 12 and 13 here.
  if (f.size() < 14) return std::nullopt;
  return std::stoll(f[11]) + std::stoll(f[12]);
}

// The children of `parent` whose command name starts with `prefix`.
std::vector<pid_t> children(pid_t parent, const std::string& prefix) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    auto f = stat_fields(pid);
    // The parent's id is field 4 of the line; 2 here.
    if (f.size() > 2 && std::stoi(f[1]) == parent && command_name(pid).rfind(prefix, 0) == 0) found.push_back(pid);
  }
  return found;
}

struct Processes {
  pid_t web = 0, program = 0, x = 0;
};

struct Usage {
  double web = 0, program = 0, x = 0;  // per cent of one core
};

Usage measure(const Processes& p, int seconds) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto read = [&](pid_t pid) { return pid ? cpu_ticks(pid).value_or(0) : 0; };
  long long web = read(p.web), program = read(p.program), x = read(p.x);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto share = [&](long long before, pid_t pid) { return 100.0 * (read(pid) - before) / tick / seconds; };
  return {share(web, p.web), share(program, p.program), share(x, p.x)};
}

std::optional<XWindow> by_id(const XServer& x, unsigned long id) {
  for (const auto& w : find_windows(x, "Tobbin"))
    if (w.id == id) return w;
  return std::nullopt;
}

bool wait_viewable(const XServer& x, unsigned long id, bool viewable) {
  for (auto until = Clock::now() + 15s; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (auto w = by_id(x, id); w && w->viewable == viewable) return true;
  return false;
}

bool xdotool(const XServer& x, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_tool(args, x.tool_env()).has_value();
}

const char* const kStates[] = {"shown", "minimized", "shown again", "unmapped", "other desktop"};

// One start of one program: the usage in each state, in the order of kStates.
std::optional<std::vector<Usage>> run_once(const std::string& exe, bool backdrop, const Options& o) {
  Session s(/*window_manager=*/true);
  if (!s.error().empty()) {
    std::fprintf(stderr, "the X server did not start: %s\n", s.error().c_str());
    return std::nullopt;
  }
  s.write_store({{"colorMode", o.light ? "light" : "dark"},
                 {"windowSizes", {{"disk", {{"width", o.width}, {"height", o.height}}}}}});
  Child& program = s.launch(exe);
  auto fail = [&](const char* what) -> std::optional<std::vector<Usage>> {
    std::fprintf(stderr, "%s: %s\n%s", exe.c_str(), what, program.transcript().c_str());
    return std::nullopt;
  };
  auto window = wait_window(s.x(), "Tobbin", 30s);
  if (!window) return fail("no window");
  auto report = s.wait_report("disk-window", "backdrop", 30s);
  if (!report) return fail("the page did not report its backdrop");
  if (report->body.value("running", !backdrop) != backdrop) return fail("the backdrop is not as asked");

  Processes p;
  p.program = program.pid();
  auto web = children(program.pid(), "WebKitWebProces");
  if (web.size() != 1) return fail("not one web process");
  p.web = web[0];
  auto xs = children(getpid(), "Xvfb");
  // The sessions before this one have ended: the one Xvfb left is this one's.
  if (xs.size() == 1) p.x = xs[0];

  // The pointer off the window, so that nothing on the page is hovered.
  xdotool(s.x(), {"mousemove", "0", "0"});
  if (window->x <= 0 && window->y <= 0) xdotool(s.x(), {"mousemove", "1279", "1023"});
  const std::string id = std::to_string(window->id);
  std::vector<Usage> usage;
  auto settle_and_measure = [&] {
    std::this_thread::sleep_for(o.settle);
    usage.push_back(measure(p, o.seconds));
  };

  settle_and_measure();  // shown
  if (!xdotool(s.x(), {"windowminimize", id}) || !wait_viewable(s.x(), window->id, false)) return fail("not minimized");
  settle_and_measure();
  if (!xdotool(s.x(), {"windowactivate", id}) || !wait_viewable(s.x(), window->id, true)) return fail("not restored");
  settle_and_measure();  // shown again
  if (!xdotool(s.x(), {"windowunmap", id}) || !wait_viewable(s.x(), window->id, false)) return fail("not unmapped");
  settle_and_measure();
  if (!xdotool(s.x(), {"windowmap", id}) || !wait_viewable(s.x(), window->id, true)) return fail("not mapped again");
  if (!xdotool(s.x(), {"set_desktop", "1"}) || !wait_viewable(s.x(), window->id, false))
    return fail("still shown on the other desktop");
  settle_and_measure();
  if (!program.running()) return fail("the program ended");
  return usage;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--light") {
      o.light = true;
      --i;
      continue;
    }
    int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (flag == "--seconds" && value > 0) o.seconds = value;
    else if (flag == "--rounds" && value > 0) o.rounds = value;
    else if (flag == "--width" && value >= 300) o.width = value;
    else if (flag == "--height" && value >= 220) o.height = value;
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--rounds N] [--width PX] [--height PX] [--light]\n", argv[0]);
      return 2;
    }
  }
  for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
    if (!have_program(tool)) {
      std::fprintf(stderr, "%s is not installed (scripts/setup installs it)\n", tool);
      return 1;
    }

  const std::pair<const char*, std::string> programs[] = {{"on", TOBBIN_BACKDROP_ON_PATH},
                                                          {"off", TOBBIN_BACKDROP_OFF_PATH}};
  // samples[program][state] -> one usage per round
  std::map<std::string, std::vector<std::vector<Usage>>> samples;
  std::printf("backdrop cost: %d rounds of %d s per state, window %d x %d, %s palette\n", o.rounds, o.seconds,
              o.width, o.height, o.light ? "light" : "dark");
  for (int round = 0; round < o.rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      // Alternating which goes first, so that a drift of the machine falls on both.
      const auto& [name, exe] = programs[(round + k) % 2];
      auto usage = run_once(exe, std::string(name) == "on", o);
      if (!usage) return 1;
      auto& per_state = samples[name];
      per_state.resize(usage->size());
      for (std::size_t st = 0; st < usage->size(); ++st) per_state[st].push_back((*usage)[st]);
      std::printf("  round %d, backdrop %-3s: web process", round + 1, name);
      for (const auto& u : *usage) std::printf(" %6.2f", u.web);
      std::printf("  (%% of a core, by state)\n");
      std::fflush(stdout);
    }
  }

  std::printf("\nmedians, %% of one core          web process   program   X server\n");
  for (std::size_t st = 0; st < std::size(kStates); ++st) {
    for (const char* name : {"on", "off"}) {
      std::vector<double> web, program, x;
      for (const auto& u : samples[name][st]) web.push_back(u.web), program.push_back(u.program), x.push_back(u.x);
      std::printf("  %-14s backdrop %-3s %10.2f %9.2f %10.2f\n", kStates[st], name, median(web), median(program),
                  median(x));
    }
  }
  std::printf("\nthe backdrop's share (on - off, web process + program + X server):\n");
  for (std::size_t st = 0; st < std::size(kStates); ++st) {
    auto total = [&](const char* name) {
      std::vector<double> t;
      for (const auto& u : samples[name][st]) t.push_back(u.web + u.program + u.x);
      return median(t);
    };
    std::printf("  %-14s %6.2f %% of one core\n", kStates[st], total("on") - total("off"));
  }
  return 0;
}
