// Cost of one full apps::scan_executables walk of a large program tree, set
// beside `find <root> -maxdepth 4 -name '*.exe'` over the same tree, and
// beside spawning a child that does nothing (the fixed cost inside the find
// numbers).
//
// The start-up cost of the whole catalogue, apps::build_apps_list, with that
// tree as the ProgramFiles root and a set of desktop entries in private XDG
// data folders: once in a fresh process, as at the program's start (the
// child times the call itself and reports it, so process start is not in the
// figure), and once again in the same process, where GIO has the entries
// already.
//
// The tree is made once per process under the system temporary folder and
// removed at exit: 50 top folders x 20 subfolders x 49 entries, plus a
// nested folder in every fourth subfolder that goes below the depth the scan
// reaches; beside it 400 desktop entries (a tenth not shown, a tenth whose
// program is missing, some sharing a name). Run with TMPDIR=/dev/shm to keep
// the disk out of it entirely; on a warm page cache it makes little
// difference.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/apps.hpp"
#include "shell/headless/headless_app.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kTop = 50;
constexpr int kSub = 20;
constexpr int kPerSub = 49;
constexpr int kDesktopEntries = 400;

void touch(const fs::path& p) { std::ofstream(p).put('\0'); }

// Entry `i` of a subfolder: mostly executables, some with names the scan
// skips, some other files, dot names and one symlink.
void make_entry(const fs::path& dir, int t, int s, int i) {
  const std::string tag = std::to_string(t) + "_" + std::to_string(s) + "_" + std::to_string(i);
  switch (i) {
    case 0: touch(dir / "unins000.exe"); return;
    case 1: touch(dir / ("AutoUpdate" + std::to_string(i) + ".exe")); return;
    case 2: touch(dir / ("helper_update_" + tag + ".exe")); return;
    case 3: touch(dir / "Uninstall.exe"); return;
    case 48: fs::create_symlink(dir / ("tool" + tag + ".exe"), dir / ("link" + tag + ".exe")); return;
    default: break;
  }
  if (i % 7 == 4) {  // 7 dot names per subfolder
    touch(dir / (".hidden" + tag + (i % 2 ? ".exe" : ".cfg")));
  } else if (i % 5 == 0) {  // other files
    touch(dir / ("lib" + tag + (i % 2 ? ".dll" : ".txt")));
  } else if (i % 3 == 0) {  // names shared between folders: the seen-set drops them
    touch(dir / ("Common" + std::to_string(i) + (i % 2 ? ".EXE" : ".exe")));
  } else {
    touch(dir / ("tool" + tag + ".exe"));
  }
}

struct Tree {
  fs::path root;
  std::size_t entries = 0;
  std::size_t exe_files = 0;  // what `find -name '*.exe'` prints

  Tree() {
    root = fs::temp_directory_path() / ("tobbin-scan-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(programs());
    for (int t = 0; t < kTop; ++t) {
      fs::path top = programs() / (t == 0 ? std::string("Application") : "Vendor " + std::to_string(t));
      fs::create_directory(top);
      for (int s = 0; s < kSub; ++s) {
        fs::path sub = top / (s == 1 ? std::string("Application") : "Product " + std::to_string(s));
        fs::create_directory(sub);
        for (int i = 0; i < kPerSub; ++i) make_entry(sub, t, s, i);
        if (s % 4 == 3) {
          // Level 3 is scanned; level 4 is listed but not entered.
          fs::path deep = sub / "bin";
          fs::path deeper = deep / "x64";
          fs::create_directories(deeper);
          touch(deep / ("deep" + std::to_string(t) + "_" + std::to_string(s) + ".exe"));
          touch(deeper / ("deeper" + std::to_string(t) + "_" + std::to_string(s) + ".exe"));
        }
      }
    }
    make_desktop_entries();
    for (auto it = fs::recursive_directory_iterator(programs()); it != fs::recursive_directory_iterator(); ++it) {
      ++entries;
      const auto name = it->path().filename().string();
      if (it.depth() <= 3 && name.size() > 4 && name.ends_with(".exe")) ++exe_files;
    }
  }
  fs::path programs() const { return root / "programs"; }
  fs::path data_home() const { return root / "data-home"; }
  fs::path data_dirs() const { return root / "data-dirs"; }

  void make_desktop_entries() {
    fs::create_directories(data_home() / "applications");
    fs::path apps = data_dirs() / "applications", bin = root / "bin";
    fs::create_directories(apps);
    fs::create_directories(bin);
    for (int i = 0; i < kDesktopEntries; ++i) {
      std::string n = std::to_string(i);
      fs::path program = bin / ("program" + n);
      if (i % 10 != 7) {
        touch(program);
        fs::permissions(program, fs::perms::owner_all);
      }
      std::ofstream f(apps / ("org.example.App" + n + ".desktop"));
      f << "[Desktop Entry]\nType=Application\nName=" << (i % 9 == 0 ? "Shared Name" : "Application " + n)
        << "\nComment=Entry " << n << "\nExec=" << program.string() << " %U\nIcon=app" << n
        << "\nCategories=Utility;\n" << (i % 10 == 3 ? "NoDisplay=true\n" : "");
    }
  }

  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Tree& tree() {
  static Tree t;
  return t;
}

// Runs argv with stdout and stderr on /dev/null; returns the wall time from
// spawn to reaped exit, in seconds, or a negative value on failure.
double run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_scan_executables(benchmark::State& state) {
  const Tree& t = tree();
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<apps::ScanRecord> list;
    std::set<std::string> seen;
    apps::scan_executables(t.programs(), 0, list, seen);
    found = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["listed"] = static_cast<double>(found);
  state.counters["entries"] = static_cast<double>(t.entries);
}
BENCHMARK(BM_scan_executables)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_find_exe(benchmark::State& state) {
  const Tree& t = tree();
  const std::vector<std::string> args = {"find", t.programs().string(), "-maxdepth", "4", "-name", "*.exe"};
  for (auto _ : state) {
    double secs = run_child(args);
    if (secs < 0) {
      state.SkipWithError("find failed");
      return;
    }
    state.SetIterationTime(secs);
  }
  state.counters["printed"] = static_cast<double>(t.exe_files);
}
BENCHMARK(BM_find_exe)->Unit(benchmark::kMillisecond)->UseManualTime();

// The environment under which build_apps_list sees the bench's tree and
// desktop entries only.
std::vector<std::string> catalogue_env(const Tree& t, bool with_programs) {
  std::vector<std::string> env;
  auto replaced = [](std::string_view v) {
    for (std::string_view name : {"ProgramFiles=", "ProgramFiles(x86)=", "LocalAppData=", "XDG_DATA_HOME=",
                                  "XDG_DATA_DIRS=", "XDG_CURRENT_DESKTOP="})
      if (v.starts_with(name)) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  if (with_programs) env.push_back("ProgramFiles=" + t.programs().string());
  env.push_back("XDG_DATA_HOME=" + t.data_home().string());
  env.push_back("XDG_DATA_DIRS=" + t.data_dirs().string());
  return env;
}

// In the child: builds the catalogue once and prints "<seconds> <entries>".
int build_once() {
  shell::HeadlessApp app;
  auto start = std::chrono::steady_clock::now();
  apps::build_apps_list(app);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.9f %zu\n", secs, app.manage<apps::AppsList>().entries.size());
  return 0;
}

// Runs this program as the child above; false on failure.
bool run_build_child(const Tree& t, bool with_programs, double& secs, std::size_t& listed) {
  std::vector<std::string> env = catalogue_env(t, with_programs);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string flag = "--build-apps-list-once";
  char* argv[] = {self.data(), flag.data(), nullptr};
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  if (rc != 0) {
    ::close(p[0]);
    return false;
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return std::sscanf(out.c_str(), "%lf %zu", &secs, &listed) == 2;
}

void BM_build_apps_list_at_start(benchmark::State& state) {
  const Tree& t = tree();
  std::size_t listed = 0;
  for (auto _ : state) {
    double secs = 0;
    if (!run_build_child(t, state.range(0) != 0, secs, listed)) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(secs);
  }
  state.counters["listed"] = static_cast<double>(listed);
}
// Argument 1: the program tree as ProgramFiles; 0: the desktop's entries
// alone, as on a desktop where that variable is unset.
BENCHMARK(BM_build_apps_list_at_start)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_build_apps_list_again(benchmark::State& state) {
  const Tree& t = tree();
  for (const auto& e : catalogue_env(t, true)) {
    auto eq = e.find('=');
    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  for (const char* v : {"ProgramFiles(x86)", "LocalAppData", "XDG_CURRENT_DESKTOP"}) ::unsetenv(v);
  shell::HeadlessApp app;
  apps::build_apps_list(app);  // GIO reads the entries here
  for (auto _ : state) apps::build_apps_list(app);
  state.counters["listed"] = static_cast<double>(app.manage<apps::AppsList>().entries.size());
}
BENCHMARK(BM_build_apps_list_again)->Unit(benchmark::kMillisecond)->UseRealTime();

// The spawn-and-reap cost alone, for reading the find numbers.
void BM_spawn_true(benchmark::State& state) {
  const std::vector<std::string> args = {"true"};
  for (auto _ : state) {
    double secs = run_child(args);
    if (secs < 0) {
      state.SkipWithError("true failed");
      return;
    }
    state.SetIterationTime(secs);
  }
}
BENCHMARK(BM_spawn_true)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--build-apps-list-once") return build_once();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
