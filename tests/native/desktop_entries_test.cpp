// Applications as the desktop lists them, from private data folders: the
// catalogue, the picker's answer, and real launches of a disk's apps and of
// a document opened with each of them.
#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::TempDir;
using test_support::write_file;

const std::string kDash = " \xE2\x80\x94 ";

void executable(const fs::path& p, const std::string& text) {
  write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(apps_dir);
    fs::create_directories(markers);
    fs::create_directories(bin);
    // Each program writes one file of its own: its name, then one argument
    // a line; the one started under env writes what env set first.
    const std::string record = "#!/bin/sh\nout=\"$MARKERS/$(basename \"$0\").$$\"\n"
                               "{ [ \"$(basename \"$0\")\" = env-app ] && echo \"A=$A\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                               "> \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    executable(bin / "record", record);
    for (const char* name : {"plain-app", "f-app", "u-app", "bare-app", "sh-app", "env-app", "flatpak"})
      fs::create_symlink(bin / "record", bin / name);
    executable(bin / "viewer.py",
               "import os, sys\nout = os.path.join(os.environ['MARKERS'], 'viewer.py.%d' % os.getpid())\n"
               "with open(out + '.tmp', 'w') as f:\n    f.write(''.join(a + '\\n' for a in sys.argv[1:]))\n"
               "os.rename(out + '.tmp', out)\n");
    // A document that leaves a canary when it is run, by sh or by python.
    fs::create_directories(doc.parent_path());
    executable(doc, "''':'\ntouch '" + canary.string() + "'; exit 0\n'''\nopen('" + canary.string() + "', 'w')\n");
  }

  void entry(const std::string& id, const std::string& name, const std::string& exec) {
    write_file(apps_dir / id, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
  }
  std::string entry_path(const std::string& id) const { return (apps_dir / id).string(); }

  // tobbin-invoke in the private desktop: its data folders, its PATH, no
  // display and no session bus.
  std::vector<json> invoke(const std::string& input) {
    write_file(io.path() / "in.jsonl", input);
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u ProgramFiles "
                      "-u 'ProgramFiles(x86)' -u LocalAppData -u XDG_CURRENT_DESKTOP"
                      " XDG_DATA_HOME='" + (root.path() / "home-data").string() +
                      "' XDG_DATA_DIRS='" + (root.path() / "data").string() + "' PATH='" + bin.string() +
                      ":/usr/bin:/bin' MARKERS='" + markers.string() + "' TOBBIN_DIR='" +
                      (root.path() / "store").string() + "' '" TOBBIN_INVOKE_PATH "' < '" +
                      (io.path() / "in.jsonl").string() + "' > '" + (io.path() / "out.jsonl").string() + "'";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<json> lines;
    std::istringstream out(test_support::read_file(io.path() / "out.jsonl"));
    for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // The argument lists each program was started with, by program, once
  // `count` runs have finished.
  std::map<std::string, std::multiset<std::vector<std::string>>> runs(std::size_t count) {
    std::map<std::string, std::multiset<std::vector<std::string>>> out;
    test_support::wait_until([&] {
      out.clear();
      std::size_t n = 0;
      for (const auto& f : fs::directory_iterator(markers)) {
        std::string file = f.path().filename().string();
        if (file.ends_with(".tmp")) continue;
        std::vector<std::string> args;
        std::istringstream in(test_support::read_file(f.path()));
        for (std::string line; std::getline(in, line);) args.push_back(line);
        out[file.substr(0, file.rfind('.'))].insert(args);
        ++n;
      }
      return n >= count;
    });
    return out;
  }

  TempDir root, io;
  fs::path apps_dir = root.path() / "data" / "applications";
  fs::path markers = root.path() / "markers";
  fs::path bin = root.path() / "bin";
  fs::path doc = root.path() / "docs" / "my notes.txt";
  fs::path canary = root.path() / "canary";
};

TEST_F(DesktopEntries, CatalogueAndPickerAnswerEntriesThatLaunchWithTheDocumentAsTheirArgument) {
  const std::string d = doc.string();
  struct Case {
    std::string id, name, exec;
    std::string program;                   // the marker's name
    std::vector<std::string> alone, with;  // its arguments as an app, and opening the document
  };
  const std::vector<Case> cases = {
      {"plain.desktop", "Plain", (bin / "plain-app").string() + " %F", "plain-app", {}, {d}},
      {"files.desktop", "Files", "f-app %f", "f-app", {}, {d}},
      // GIO hands a local file to an address field code as its path.
      {"uris.desktop", "Uris", "u-app %U", "u-app", {}, {d}},
      // No field code: the document still goes to the program, last.
      {"bare.desktop", "Bare", "bare-app", "bare-app", {}, {d}},
      {"python.desktop", "Python Viewer", "python3 " + (bin / "viewer.py").string() + " %f", "viewer.py", {}, {d}},
      {"wrapped.desktop", "Shell Wrapped", "sh -c '" + (bin / "sh-app").string() + " \"$1\"' sh %f", "sh-app",
       {""}, {d}},
      {"env.desktop", "Env Tool", "env A=1 env-app %f", "env-app", {"A=1"}, {"A=1", d}},
      {"flat.desktop", "Flat", "flatpak run --command=flat-app org.example.Flat %f", "flatpak",
       {"run", "--command=flat-app", "org.example.Flat"}, {"run", "--command=flat-app", "org.example.Flat", d}},
  };
  for (const auto& c : cases) entry(c.id, c.name, c.exec);
  // Its program cannot be found: never offered, and a stored one fails by name.
  entry("missing.desktop", "Missing Tool", (bin / "not-there").string() + " %f");

  json catalogue = json::array(), apps = json::array(), files = json::array();
  std::vector<const Case*> by_name;
  for (const auto& c : cases) by_name.push_back(&c);
  std::sort(by_name.begin(), by_name.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string picks;
  for (const Case* c : by_name) {
    catalogue.push_back({{"name", c->name}, {"path", entry_path(c->id)}});
    apps.push_back({{"name", c->name}, {"path", entry_path(c->id)}});
    files.push_back({{"name", "notes"}, {"path", d}, {"openWith", entry_path(c->id)}});
    picks += R"({"dialog": {"choose": ")" + c->name + R"("}})" "\n" R"({"command": "pick_application"})" "\n";
  }
  apps.push_back({{"name", "Missing Tool"}, {"path", entry_path("missing.desktop")}});
  json disk{{"id", "d"}, {"name", "D"}, {"createdAt", "x"}, {"openCount", 0},
            {"launch", {{"apps", apps}, {"externalFiles", files}}}};
  fs::create_directories(root.path() / "store");
  write_file(root.path() / "store" / "settings.json", json{{"disks", {disk}}}.dump());

  auto lines = invoke(R"({"command": "get_applications_list"})" "\n" + picks +
                      R"({"dialog": {"choose": "Missing Tool"}})" "\n" R"({"command": "pick_application"})" "\n"
                      R"({"command": "launch_disk", "args": {"diskId": "d"}})" "\n");
  ASSERT_EQ(lines.size(), 1 + by_name.size() + 1 + 2);
  EXPECT_EQ(lines[0], json({{"result", catalogue}}));
  for (std::size_t i = 0; i < by_name.size(); ++i)
    EXPECT_EQ(lines[1 + i], json({{"result", {{"name", by_name[i]->name}, {"path", entry_path(by_name[i]->id)}}}}));
  EXPECT_EQ(lines[1 + by_name.size()], json({{"result", nullptr}})) << "an entry that cannot start is not offered";
  EXPECT_EQ(lines[2 + by_name.size()],
            json({{"event", "launch-errors"},
                  {"payload",
                   {{"diskId", "d"},
                    {"errors", {"Could not open Missing Tool" + kDash +
                                "Missing Tool cannot be started: its program is not installed"}}}}}));
  EXPECT_EQ(lines[3 + by_name.size()], json({{"result", {{"success", true}}}}));

  auto started = runs(2 * cases.size());
  for (const auto& c : cases)
    EXPECT_EQ(started[c.program], (std::multiset<std::vector<std::string>>{c.alone, c.with})) << c.id;
  EXPECT_EQ(started.size(), cases.size());
  EXPECT_FALSE(fs::exists(canary)) << "the document was run as a program";
}

}  // namespace
