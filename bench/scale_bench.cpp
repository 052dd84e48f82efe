// The program at scale: stores of 8, 1,000 and 10,000 disks.
//
//   tobbin_scale_bench [--runs N] [--sizes 8,1000,10000] [--no-startup] [--no-commands]
//                      [--program PATH]
//
// Commands: for each size, a child process of this program with a store of
// that many disks in a fresh TOBBIN_DIR runs create_disk, get_disks and
// reorder_disks through the real dispatcher on the headless shell, with the
// program's hooks and a tray icon (so each change rebuilds the tray's menu as
// in the program). Each is timed from the call to its settled answer; the
// reference is one parse plus one dump of the same store, the bare JSON work
// of a change. A created disk is deleted again between runs, untimed.
//
// Start-up: the program as it ships (tobbin), under a private Xvfb, from
// starting the process to the disk window being mapped (the X server's
// MapNotify of the window titled "Tobbin"), with a fresh home and data folder
// holding a store of that many disks. The sizes run in turn, in a rotating
// order, after one discarded warm-up run each. --program times another
// build of the program (an earlier one, say) the same way.
//
// Medians are given; run on an otherwise idle machine. Not a test: there is
// no pass mark, only the aims printed beside the figures.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "harness.hpp"
#include "hooks.hpp"
#include "platform/fs.hpp"
#include "sample_store.hpp"
#include "settings.hpp"
#include "shell/headless/headless_app.hpp"
#include "storage/storage.hpp"
#include "tray.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using e2e::Clock;
using namespace std::chrono_literals;

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Fewer runs where one run takes long.
int runs_for(int disks, int asked) {
  if (asked > 0) return asked;
  return disks <= 100 ? 100 : disks <= 1000 ? 20 : 5;
}

// --- Commands (in a child process: the data folder is fixed once a process)

int time_commands(int disks, int runs) {
  if (auto error = storage::initialize()) {
    std::fprintf(stderr, "storage::initialize: %s\n", error->text.c_str());
    return 1;
  }
  if (auto error = settings::write_settings_file(bench_store::store(disks))) {
    std::fprintf(stderr, "could not write the store: %s\n", error->c_str());
    return 1;
  }

  // The bare JSON work of one change of this store: one parse, one dump.
  std::vector<double> reference;
  for (int i = 0; i < runs; ++i) {
    std::string bytes;
    if (platform::read_file(settings::settings_path(), bytes)) return 1;
    auto start = Clock::now();
    json doc = json::parse(bytes);
    std::string text = doc.dump(2);
    reference.push_back(ms_since(start));
    if (text.empty()) return 1;
  }

  shell::HeadlessApp app;
  app.set_invoke_handler(commands::invoke_handler);
  hooks::install_program_hooks(app);
  app.start();
  app.add_window("disk-window");
  if (auto error = tray::create_tray(app)) {
    std::fprintf(stderr, "create_tray: %s\n", error->c_str());
    return 1;
  }

  auto timed = [&](const std::string& command, const json& args, json& result) {
    auto start = Clock::now();
    auto outcome = app.invoke(command, args);
    double ms = ms_since(start);
    if (outcome.error || !outcome.result) {
      std::fprintf(stderr, "%s failed: %s\n", command.c_str(), outcome.error.value_or("no answer").c_str());
      std::exit(1);
    }
    result = std::move(*outcome.result);
    return ms;
  };

  std::map<std::string, std::vector<double>> times;
  json result;
  for (int i = 0; i < runs; ++i) {
    times["get_disks"].push_back(timed("get_disks", json::object(), result));
    std::vector<std::string> ids;
    for (const auto& d : result) ids.push_back(d.at("id").get<std::string>());

    std::reverse(ids.begin(), ids.end());
    times["reorder_disks"].push_back(timed("reorder_disks", {{"diskIds", ids}}, result));
    if (result.value("success", false) != true) {
      std::fprintf(stderr, "reorder_disks answered %s\n", result.dump().c_str());
      return 1;
    }

    times["create_disk"].push_back(timed("create_disk", {{"diskName", "Bench " + std::to_string(i)}}, result));
    if (result.value("success", false) != true) {
      std::fprintf(stderr, "create_disk answered %s\n", result.dump().c_str());
      return 1;
    }
    auto removed = app.invoke("delete_disk", {{"diskId", result.at("id")}});
    if (!removed.result || removed.result->value("success", false) != true) return 1;
  }

  json line{{"disks", disks}, {"runs", runs}, {"reference", median(reference)}};
  for (const auto& [name, list] : times) line[name] = median(list);
  std::printf("%s\n", line.dump().c_str());
  return 0;
}

// Runs this program again for one size, with its own data folder.
std::optional<json> commands_in_child(int disks, int runs) {
  e2e::TempDir dir;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TOBBIN_DIR=", 11) != 0) env.emplace_back(*e);
  env.push_back("TOBBIN_DIR=" + (dir.path() / "data").string());
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::nullopt;
  self[n] = '\0';
  auto child = e2e::Child::start({self, "--commands", std::to_string(disks), "--runs", std::to_string(runs)}, env);
  if (!child || !child->wait_output_closed(30min) || child->wait_exit(1min) != 0) {
    if (child) std::fprintf(stderr, "the commands at %d disks failed:\n%s", disks, child->transcript().c_str());
    return std::nullopt;
  }
  for (const auto& l : child->out_lines())
    if (!l.text.empty() && l.text.front() == '{') return json::parse(l.text);
  return std::nullopt;
}

// --- Start-up

// Watches the X server for top-level windows being mapped.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }
  ~MapWatch() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  // Forgets the events of earlier runs.
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) free(e);
  }

  // When a window titled `title` was mapped, as this side saw it; none after
  // the deadline.
  std::optional<Clock::time_point> wait_mapped(const std::string& title, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        ::poll(&p, 1, static_cast<int>(std::max<long long>(1, left)));
        if (xcb_connection_has_error(c_)) return std::nullopt;
        continue;
      }
      auto at = Clock::now();
      bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
      xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
      free(e);
      if (mapped && title_of(window) == title) return at;
    }
    return std::nullopt;
  }

 private:
  std::string title_of(xcb_window_t window) {
    auto cookie = xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c_, cookie, nullptr);
    if (!reply) return {};
    std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return title;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

// One start of the program with a store of `disks` disks; ms to the disk
// window mapped, none on failure.
std::optional<double> time_start(const e2e::XServer& x, MapWatch& watch, const std::string& program,
                                 const std::string& store_text, int disks) {
  e2e::TempDir root;
  e2e::make_program_folders(root.path());
  std::ofstream(root.path() / "data/settings.json", std::ios::binary) << store_text;
  watch.drain();
  auto child = e2e::Child::start({program}, e2e::program_env(root.path(), x));
  if (!child) return std::nullopt;
  auto mapped = watch.wait_mapped("Tobbin", Clock::now() + 120s);
  if (!mapped) {
    std::fprintf(stderr, "the disk window was not mapped at %d disks:\n%s", disks, child->transcript().c_str());
    return std::nullopt;
  }
  double ms = std::chrono::duration<double, std::milli>(*mapped - child->started()).count();
  child->stop();
  return ms;
}

std::vector<int> parse_sizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (int n = std::atoi(part.c_str()); n >= 0 && !part.empty()) sizes.push_back(n);
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 0, child_disks = -1;
  bool startup = true, commands = true;
  std::string program = TOBBIN_PATH;
  std::vector<int> sizes = {8, 1000, 10000};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--sizes" && has_value) sizes = parse_sizes(argv[++i]);
    else if (arg == "--commands" && has_value) child_disks = std::atoi(argv[++i]);
    else if (arg == "--no-startup") startup = false;
    else if (arg == "--no-commands") commands = false;
    else if (arg == "--program" && has_value) program = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--sizes 8,1000,10000] [--no-startup] [--no-commands] [--program PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  if (child_disks >= 0) return time_commands(child_disks, runs_for(child_disks, runs));

  if (commands) {
    std::printf("Commands through the dispatcher, ms (medians); reference = one parse + one dump of the store\n");
    std::printf("  %7s %5s %10s %10s %6s %10s %6s %10s %6s\n", "disks", "runs", "reference", "create", "ratio",
                "get_disks", "ratio", "reorder", "ratio");
    for (int disks : sizes) {
      auto line = commands_in_child(disks, runs_for(disks, runs));
      if (!line) return 1;
      double ref = (*line)["reference"].get<double>();
      auto cell = [&](const char* name) {
        double v = (*line)[name].get<double>();
        char buf[40];
        std::snprintf(buf, sizeof buf, "%10.2f %6.2f", v, v / ref);
        return std::string(buf);
      };
      std::printf("  %7d %5d %10.2f %s %s %s\n", disks, (*line)["runs"].get<int>(), ref, cell("create_disk").c_str(),
                  cell("get_disks").c_str(), cell("reorder_disks").c_str());
      std::fflush(stdout);
    }
    std::printf("  (aim: each command within 2x of the reference)\n\n");
  }
  if (!startup) return 0;

  e2e::TempDir home;
  std::string error;
  auto x = e2e::XServer::start(home.path(), false, error);
  if (!x) {
    std::fprintf(stderr, "no X server: %s\n", error.c_str());
    return 1;
  }
  MapWatch watch(x->display());
  if (!watch.ok()) {
    std::fprintf(stderr, "could not watch the X server\n");
    return 1;
  }
  std::vector<std::string> stores;
  for (int disks : sizes) stores.push_back(settings::to_file_text(bench_store::store(disks)));
  const int start_runs = runs > 0 ? runs : 10;
  std::vector<std::vector<double>> samples(sizes.size());
  for (std::size_t k = 0; k < sizes.size(); ++k)
    if (!time_start(*x, watch, program, stores[k], sizes[k])) return 1;  // warm-up
  for (int i = 0; i < start_runs; ++i) {
    for (std::size_t j = 0; j < sizes.size(); ++j) {
      std::size_t k = (j + static_cast<std::size_t>(i)) % sizes.size();
      auto ms = time_start(*x, watch, program, stores[k], sizes[k]);
      if (!ms) return 1;
      samples[k].push_back(*ms);
    }
  }
  std::printf("Start-up of %s to the disk window mapped, ms (%d runs each, in turn)\n", program.c_str(), start_runs);
  std::printf("  %7s %10s %10s %10s %12s\n", "disks", "median", "min", "max", "vs first");
  const double first = median(samples[0]);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    auto [lo, hi] = std::minmax_element(samples[k].begin(), samples[k].end());
    std::printf("  %7d %10.1f %10.1f %10.1f %12.2f\n", sizes[k], median(samples[k]), *lo, *hi,
                median(samples[k]) / first);
  }
  std::printf("  (aim: 1,000 disks within 1.2x of 8)\n");
  return 0;
}
