// What the disk window costs while it is seen and while it is not, beside a
// floor, in one run under a private Xvfb with openbox; not a test, no pass
// mark.
//
//   tobbin_backdrop_bench [--seconds 10] [--rounds 3] [--width 720] [--height 700] [--software]
//
// The programs run as people run them (people_env.hpp): WebKit composites,
// through Mesa's software GL under Xvfb, with a shader cache shared by the
// whole run and warmed by a first round that is not counted. --software
// runs them as the tests do instead, with WebKit's compositing off.
//
// The programs, started in turn in each round (the order rotates, so that a
// drift of the machine falls on all):
// - tobbin, dark and light: src/main.cpp with ui/ packed as it ships plus
//   backdrop_bench.js, which reports the backdrop running and sets up the
//   typing (below). The store holds one disk and the palette.
// - floor: tobbin_backdrop_floor, a bare GTK window of the same size whose
//   web view shows floor/backdrop.html, a canvas of 180 moving dots and four
//   rings drawn every animation frame with nothing over it. It shares no
//   code with the program.
//
// Each program is measured, after a settling pause, in each state:
// - shown: mapped, the pointer away from it;
// - minimized: iconified through the window manager, as the page's button does;
// - moved to another desktop (xdotool set_desktop_for_window), then back;
// - on a desktop switched away (xdotool set_desktop), then back;
// - covered by an override-redirect window over the whole screen.
// CPU time is utime + stime from /proc of the program and every process
// under it (its WebKit processes), in per cent of one core; the X server's
// is given apart.
//
// Then typing: Ctrl+Alt+Shift+F9 has the page focus an address field of the
// DATA panel (the floor: a field of its own) with the backdrop running, and
// xdotool types a 40-character address at its default pace (a key every few
// milliseconds, far faster than hands), twice: the first keys of a process
// wait once for its text drawing to get ready, so the first address is given
// apart from the second. Given: for each key, the time from
// its keydown reaching the page to the start of the next frame, which draws
// it; and the time from the last key sent to the field holding the whole
// address, which also holds the keys' wait before the page got them. (An
// event's own time stamp is no help: WebKitGTK's is tens of milliseconds off
// the page's clock, either way.)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "people_env.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAddress = "https://example.com/typed/into/the/field";  // 40 characters

struct Options {
  int seconds = 10;
  int rounds = 3;
  int width = 720;
  int height = 700;
  std::chrono::milliseconds settle{2000};
  bool software = false;
  std::filesystem::path shader_cache;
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

// CPU time (user + system) of a process so far, in clock ticks; 0 once gone.
long long cpu_ticks(pid_t pid) {
  auto f = stat_fields(pid);
  // utime and stime are fields 14 and 15 of the line; 12 and 13 here.
  if (f.size() < 14) return 0;
  return std::stoll(f[11]) + std::stoll(f[12]);
}

// `root` and every process under it.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto f = stat_fields(std::stoi(name));
    // The parent's id is field 4 of the line; 2 here.
    if (f.size() > 2) parent[std::stoi(name)] = std::stoi(f[1]);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, ppid] : parent)
      if (ppid == found[i]) found.push_back(pid);
  return found;
}

pid_t child_named(pid_t parent, const std::string& name) {
  for (pid_t pid : tree(parent)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    if (pid != parent && comm == name) return pid;
  }
  return 0;
}

struct Usage {
  double program = 0, x = 0;  // per cent of one core
};

Usage measure(pid_t program, pid_t x, int seconds) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto total = [&] {
    long long sum = 0;
    for (pid_t pid : tree(program)) sum += cpu_ticks(pid);
    return sum;
  };
  long long before = total(), x_before = x ? cpu_ticks(x) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long long after = total(), x_after = x ? cpu_ticks(x) : 0;
  return {100.0 * (after - before) / tick / seconds, 100.0 * (x_after - x_before) / tick / seconds};
}

std::optional<XWindow> by_id(const XServer& x, const std::string& title, unsigned long id) {
  for (const auto& w : find_windows(x, title))
    if (w.id == id) return w;
  return std::nullopt;
}

bool wait_viewable(const XServer& x, const std::string& title, unsigned long id, bool viewable) {
  for (auto until = Clock::now() + 15s; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (auto w = by_id(x, title, id); w && w->viewable == viewable) return true;
  return false;
}

bool xdotool(const XServer& x, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_tool(args, x.tool_env()).has_value();
}

// A report of either program: "[tobbin] JS error in disk-window: e2e <json>"
// or "[floor] <json>".
std::optional<json> report_of(const std::string& line) {
  std::string text;
  if (line.rfind("[floor] ", 0) == 0) text = line.substr(8);
  else if (auto at = line.find(": e2e "); line.rfind("[tobbin] JS error in disk-window", 0) == 0 && at != std::string::npos)
    text = line.substr(at + 6);
  else return std::nullopt;
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::pair<json, Clock::time_point>> wait_report(Child& program, const std::string& kind,
                                                              Clock::duration timeout, std::size_t from = 0) {
  auto line = program.wait_err_line(
      [&](const std::string& l) {
        auto r = report_of(l);
        return r && (r->value("kind", "") == kind || r->value("kind", "") == "typing-failed");
      },
      timeout, from);
  if (!line) return std::nullopt;
  json r = *report_of(line->text);
  if (r.value("kind", "") != kind) return std::nullopt;
  return std::make_pair(r, line->at);
}

const char* const kStates[] = {"shown", "minimized", "moved to another desktop", "desktop switched away",
                               "covered"};

struct Run {
  std::vector<Usage> usage;  // in the order of kStates
  // For the first address and the second: ms from a key reaching the page to
  // the frame that draws it, and from the last key sent to the field holding
  // the whole address (-1 when typing failed).
  std::vector<double> lags[2];
  double late[2] = {-1, -1};
};

struct Program {
  std::string name;
  std::string title;
  std::vector<std::string> argv;
  std::string palette;  // the store's colour mode; empty for the floor
};

std::optional<Run> run_once(const Program& p, const Options& o) {
  Session s(/*window_manager=*/true);
  if (!s.error().empty()) {
    std::fprintf(stderr, "the X server did not start: %s\n", s.error().c_str());
    return std::nullopt;
  }
  if (!p.palette.empty()) {
    json store = {{"colorMode", p.palette},
                  {"windowSizes", {{"disk", {{"width", o.width}, {"height", o.height}}}}},
                  {"disks", json::array({{{"id", "5f0c2a9e-1b7d-4c3e-9a61-000000000001"},
                                          {"name", "Bench"},
                                          {"createdAt", "2024-03-14T09:26:53.000Z"},
                                          {"openCount", 0},
                                          {"launch",
                                           {{"apps", json::array()},
                                            {"externalFiles", json::array()},
                                            {"browserWindows", json::array({{{"name", "Window 1"},
                                                                             {"urls", json::array()}}})}}}}})}};
    s.write_store(store);
  }
  auto env = o.software ? s.program_env() : as_people_run(s.program_env(), o.shader_cache);
  auto child = Child::start(p.argv, env);
  if (!child) {
    std::fprintf(stderr, "%s could not be started\n", p.argv[0].c_str());
    return std::nullopt;
  }
  Child& program = *child;
  auto fail = [&](const char* what) -> std::optional<Run> {
    std::fprintf(stderr, "%s: %s\n%s", p.name.c_str(), what, program.transcript().c_str());
    return std::nullopt;
  };
  auto window = wait_window(s.x(), p.title, 30s);
  if (!window) return fail("no window");
  if (!wait_report(program, "backdrop", 30s)) return fail("the page did not report its backdrop");
  pid_t x = child_named(getpid(), "Xvfb");  // the sessions before this one have ended

  // The pointer off the window, so that nothing on the page is hovered.
  xdotool(s.x(), {"mousemove", "0", "0"});
  if (window->x <= 0 && window->y <= 0) xdotool(s.x(), {"mousemove", "1279", "1023"});
  const std::string id = std::to_string(window->id);
  const auto wid = window->id;
  Run run;
  auto settle_and_measure = [&] {
    std::this_thread::sleep_for(o.settle);
    run.usage.push_back(measure(program.pid(), x, o.seconds));
  };
  auto shown = [&](bool yes) { return wait_viewable(s.x(), p.title, wid, yes); };

  settle_and_measure();  // shown
  if (!xdotool(s.x(), {"windowminimize", id}) || !shown(false)) return fail("not minimized");
  settle_and_measure();
  if (!xdotool(s.x(), {"windowactivate", id}) || !shown(true)) return fail("not restored");
  if (!xdotool(s.x(), {"set_desktop_for_window", id, "1"}) || !shown(false)) return fail("not moved away");
  settle_and_measure();
  if (!xdotool(s.x(), {"set_desktop_for_window", id, "0"}) || !shown(true)) return fail("not moved back");
  if (!xdotool(s.x(), {"set_desktop", "1"}) || !shown(false)) return fail("still shown on the other desktop");
  settle_and_measure();
  if (!xdotool(s.x(), {"set_desktop", "0"}) || !shown(true)) return fail("not shown again");
  {
    ScreenCover cover(s.x());
    if (!cover.shown()) return fail("could not cover the window");
    settle_and_measure();
  }

  // Typing into a field with the backdrop running. A run whose typing goes
  // wrong still gives its CPU figures.
  auto typing = [&]() -> std::string {
    if (!xdotool(s.x(), {"windowactivate", "--sync", id})) return "not activated";
    std::size_t from = program.err_lines().size();
    if (!xdotool(s.x(), {"key", "ctrl+alt+shift+F9"}) || !wait_report(program, "typing-ready", 30s, from))
      return "no field to type into";
    for (int n = 0; n < 2; ++n) {
      from = program.err_lines().size();
      if (!xdotool(s.x(), {"type", kAddress})) return "xdotool type failed";
      const auto sent = Clock::now();
      auto typed = wait_report(program, "typed", 60s, from);
      if (!typed) return "the address never arrived whole";
      if (typed->first.value("value", "") != kAddress) return "the field holds another text";
      for (const auto& lag : typed->first["lags"]) run.lags[n].push_back(lag.get<double>());
      run.late[n] = std::chrono::duration<double, std::milli>(typed->second - sent).count();
    }
    return "";
  };
  if (auto wrong = typing(); !wrong.empty()) std::fprintf(stderr, "%s: typing: %s\n", p.name.c_str(), wrong.c_str());
  if (!program.running()) return fail("the program ended");
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    std::string flag = argv[i];
    int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (flag == "--software") {
      o.software = true;
      --i;
    } else if (flag == "--seconds" && value > 0) o.seconds = value;
    else if (flag == "--rounds" && value > 0) o.rounds = value;
    else if (flag == "--width" && value >= 300) o.width = value;
    else if (flag == "--height" && value >= 220) o.height = value;
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--rounds N] [--width PX] [--height PX] [--software]\n", argv[0]);
      return 2;
    }
  }
  for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
    if (!have_program(tool)) {
      std::fprintf(stderr, "%s is not installed (scripts/setup installs it)\n", tool);
      return 1;
    }

  const std::vector<Program> programs = {
      {"floor", "Floor",
       {TOBBIN_BACKDROP_FLOOR_PATH, TOBBIN_BACKDROP_FLOOR_PAGE, "--width", std::to_string(o.width), "--height",
        std::to_string(o.height)},
       ""},
      {"tobbin dark", "Tobbin", {TOBBIN_BACKDROP_PROGRAM_PATH}, "dark"},
      {"tobbin light", "Tobbin", {TOBBIN_BACKDROP_PROGRAM_PATH}, "light"},
  };
  TempDir cache;
  o.shader_cache = cache.path();
  std::map<std::string, std::vector<Run>> runs;
  std::printf("the disk window's cost: %d rounds of %d s per state, window %d x %d, %s\n", o.rounds, o.seconds, o.width,
              o.height, o.software ? "WebKit's compositing off" : "as people run it");
  if (!o.software) {
    // The warm-up round: short, and not counted.
    Options warm = o;
    warm.seconds = 1;
    warm.settle = 500ms;
    for (const auto& p : programs)
      if (!run_once(p, warm)) return 1;
  }
  for (int round = 0; round < o.rounds; ++round) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const Program& p = programs[(round + k) % programs.size()];
      auto run = run_once(p, o);
      if (!run) return 1;
      std::printf("  round %d, %-12s %% of a core by state:", round + 1, p.name.c_str());
      for (const auto& u : run->usage) std::printf(" %6.2f", u.program);
      std::printf("; key to next frame median %.1f / %.1f ms, last key to whole address %.0f / %.0f ms\n",
                  median(run->lags[0]), median(run->lags[1]), run->late[0], run->late[1]);
      std::fflush(stdout);
      runs[p.name].push_back(std::move(*run));
    }
  }

  auto usage_median = [&](const std::string& name, std::size_t state, bool x) {
    std::vector<double> v;
    for (const auto& r : runs[name]) v.push_back(x ? r.usage[state].x : r.usage[state].program);
    return median(v);
  };
  std::printf("\nmedians, %% of one core: the program with its WebKit processes (X server)\n");
  std::printf("  %-26s %16s %16s %16s %8s %8s\n", "state", "floor", "tobbin dark", "tobbin light", "dark/fl",
              "light/fl");
  for (std::size_t st = 0; st < std::size(kStates); ++st) {
    double f = usage_median("floor", st, false), d = usage_median("tobbin dark", st, false),
           l = usage_median("tobbin light", st, false);
    std::printf("  %-26s %7.2f (%6.2f) %7.2f (%6.2f) %7.2f (%6.2f)", kStates[st], f, usage_median("floor", st, true),
                d, usage_median("tobbin dark", st, true), l, usage_median("tobbin light", st, true));
    if (f >= 1) std::printf(" %8.2f %8.2f\n", d / f, l / f);
    else std::printf(" %8s %8s\n", "-", "-");
  }
  std::printf("\ntyping %zu characters at xdotool's pace with the backdrop running, all rounds:\n",
              std::strlen(kAddress));
  std::printf("  %-24s %38s %30s\n", "", "key to next frame ms: median  p90  max", "last key to whole address ms");
  for (int n = 0; n < 2; ++n)
    for (const auto& p : programs) {
      std::vector<double> lags, late;
      for (const auto& r : runs[p.name]) {
        lags.insert(lags.end(), r.lags[n].begin(), r.lags[n].end());
        if (r.late[n] >= 0) late.push_back(r.late[n]);
      }
      std::printf("  %-24s %27.1f %5.1f %5.1f %30.0f\n", (p.name + (n ? ", again" : ", first")).c_str(), median(lags),
                  percentile(lags, 0.9), percentile(lags, 1.0), median(late));
    }
  return 0;
}
