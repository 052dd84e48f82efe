/*
 * Tests the application and location pickers against the scripted dialogs of the ShellTest
 * fixture. Each test queues answers or choices on app and calls a picker directly, through the
 * command dispatcher or through tobbin-invoke. It then checks the JSON result, which is an object
 * with name and path (plus kind for locations) or null. The recorded dialog requests are checked
 * too, nested browse dialog included.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/apps.hpp"
#include "launch/launch.hpp"
#include "test_support.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using json = nlohmann::json;
using Kind = shell::DialogRequest::Kind;

class Pickers : public test_support::ShellTest {};

TEST_F(Pickers, ApplicationChooserAndAnswers) {
  TempDir home;
  // HOME points at a temporary folder so that the browse dialog's start folder can be compared
  // with it below.
  testkit::EnvVar home_var("HOME", home.path().string());
  using Answer = shell::DialogAnswer;
  struct Case {
    std::optional<Answer> answer;
    json expected;
  } cases[] = {
      {std::nullopt, nullptr},  // cancelled
      // Chosen from the desktop's list: the name it is shown by.
      {Answer{"/usr/bin/gimp-2.10", "GNU Image Manipulation Program"},
       {{"name", "GNU Image Manipulation Program"}, {"path", "/usr/bin/gimp-2.10"}}},
      {Answer{"/opt/x/run", "Bad\xFFName"}, {{"name", "Bad\xEF\xBF\xBDName"}, {"path", "/opt/x/run"}}},
      // A bare program file: its stem.
      {Answer{"/tools/my.app.exe", std::nullopt}, {{"name", "my.app"}, {"path", "/tools/my.app.exe"}}},
      {Answer{"/usr/bin/gimp", ""}, {{"name", "gimp"}, {"path", "/usr/bin/gimp"}}},
      {Answer{"/home/u/.bashrc", std::nullopt}, {{"name", ".bashrc"}, {"path", "/home/u/.bashrc"}}},
      {Answer{"/", "Root"}, nullptr},  // no stem
      {Answer{"", "Nothing"}, nullptr},
  };
  for (const auto& c : cases) {
    // Each call takes one queued answer and records one request, so at the end the count equals
    // the number of cases.
    if (c.answer) app->queue_dialog_answer(*c.answer);
    else app->queue_dialog_answer(std::nullopt);
    EXPECT_EQ(apps::pick_application(*app), c.expected) << (c.answer ? c.answer->path : "(cancel)");
  }
  auto requests = app->dialog_requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& r : requests) {
    EXPECT_EQ(r.kind, Kind::application);
    EXPECT_EQ(r.title, "Choose Application");
    EXPECT_FALSE(r.start_folder.has_value());
    EXPECT_TRUE(r.filters.empty());
    // Browsing for a program the list lacks: from the home folder, the
    // files the user may run.
    ASSERT_TRUE(r.browse);
    EXPECT_EQ(r.browse->kind, Kind::open_file);
    EXPECT_EQ(r.browse->title, "Choose Application");
    EXPECT_EQ(r.browse->start_folder, std::optional<std::string>(home.path().string()));
    using Filter = shell::DialogRequest::Filter;
    EXPECT_EQ(r.browse->filters, (std::vector<Filter>{{"Executables", {}, true}}));
    EXPECT_TRUE(r.browse->choices.empty());
    // The browse dialog nests only one level: it has no choices and no browse of its own.
    EXPECT_FALSE(r.browse->browse);
  }
}

// A file browsed for answers without a name: a program goes by its stem, a
// desktop entry by the name it shows, in the user's language.
TEST_F(Pickers, BrowsedFileGoesByItsStemOrItsEntrysName) {
  TempDir tmp;
  auto p = [&](const char* n) { return (tmp.path() / n).string(); };
  // The entry has a plain Name and a French Name[fr]; which one answers depends on LANGUAGE, which
  // each case sets.
  test_support::write_file(tmp.path() / "editor.desktop",
                           "[Desktop Entry]\nType=Application\nName=Text Editor\nName[fr]=\xC3\x89" "diteur\n"
                           "Exec=/usr/bin/true\n");
  // There is no Name key, so the answer falls back to the file's stem, "nameless.tool".
  test_support::write_file(tmp.path() / "nameless.tool.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
  // Unparseable content also falls back to the stem, as do the missing file, the folder and the
  // FIFO below.
  test_support::write_file(tmp.path() / "garbage.desktop", "\x01\x02 not a key file [[\n");
  fs::create_directory(tmp.path() / "folder.desktop");
  ASSERT_EQ(::mkfifo(p("fifo.desktop").c_str(), 0600), 0);  // never opened: it would block
  testkit::EnvVar language("LANGUAGE", std::nullopt);
  // With LANGUAGE unset and LC_ALL=C, the plain Name is the default; each case then sets its own
  // LANGUAGE inside the loop.
  testkit::EnvVar lc_all("LC_ALL", "C");
  struct Case {
    std::string path;
    std::optional<std::string> language;
    json name;  // null: no answer
  } cases[] = {
      {"/home/u/Apps/my.tool.AppImage", std::nullopt, "my.tool"},
      {"/home/u/bin/backup", std::nullopt, "backup"},
      {p("editor.desktop"), std::nullopt, "Text Editor"},
      {p("editor.desktop"), "fr", "\xC3\x89" "diteur"},
      {p("nameless.tool.desktop"), std::nullopt, "nameless.tool"},
      {p("garbage.desktop"), std::nullopt, "garbage"},
      {p("missing.desktop"), std::nullopt, "missing"},
      {p("folder.desktop"), std::nullopt, "folder"},
      {p("fifo.desktop"), std::nullopt, "fifo"},
      {"editor.desktop", std::nullopt, "editor"},  // not absolute: no entry
      {"/", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    testkit::EnvVar lang("LANGUAGE", c.language);
    app->queue_dialog_answer(shell::DialogAnswer{c.path, std::nullopt});
    json expected = c.name.is_null() ? json(nullptr) : json{{"name", c.name}, {"path", c.path}};
    EXPECT_EQ(apps::pick_application(*app), expected) << c.path << " " << c.language.value_or("");
  }
}

// The picker offers the catalogue, entries whose command takes no file
// included, in its order; the answer is the application's entry.
TEST_F(Pickers, ApplicationPickerOffersTheCatalogue) {
  // Entries are given as id, shown name, entry file, program and icon. Éditeur is given second but
  // is expected last among the offered choices.
  apps::build_apps_list(*app, {{"calc.desktop", "Calculator", "/apps/calc.desktop", "/usr/bin/calc", "calc-icon"},
                               {"ed.desktop", "\xC3\x89" "diteur", "/apps/ed.desktop", "/opt/ed/bin/ed", ""},
                               {"term.desktop", "Terminal", "/apps/term.desktop", "/usr/bin/term", ""}});
  app->queue_dialog_choice("Terminal");
  EXPECT_EQ(apps::pick_application(*app), json({{"name", "Terminal"}, {"path", "/apps/term.desktop"}}));
  auto requests = app->dialog_requests();
  ASSERT_EQ(requests.size(), 1u);
  using Choice = shell::DialogRequest::Choice;
  // Each choice carries the shown name, the entry file, the program's file name ("calc" from
  // "/usr/bin/calc", "ed" from "/opt/ed/bin/ed") and the icon, which is empty when the entry has
  // none.
  EXPECT_EQ(requests[0].choices, (std::vector<Choice>{{"Calculator", "/apps/calc.desktop", "calc", "calc-icon"},
                                                      {"Terminal", "/apps/term.desktop", "term", ""},
                                                      {"\xC3\x89" "diteur", "/apps/ed.desktop", "ed", ""}}));
}

// A page's call through the dispatcher, answered by the shell's chooser.
TEST_F(Pickers, PickApplicationCommandResolvesTheChoiceOrNull) {
  app->queue_dialog_answer(shell::DialogAnswer{"/usr/bin/gedit", "Text Editor"});
  EXPECT_EQ(call("pick_application"), json({{"name", "Text Editor"}, {"path", "/usr/bin/gedit"}}));
  app->queue_dialog_answer(std::nullopt);
  EXPECT_EQ(call("pick_application"), nullptr);
}

// The same through tobbin-invoke, whose dialogs answer from the queued lines.
TEST(PickersInvoke, QueuedChoiceAndCancelReachThePage) {
  TempDir data;
  // Each dialog line queues one answer for a later command; the fourth command finds the queue
  // empty.
  auto lines = test_support::run_invoke(
      "{\"dialog\": {\"path\": \"/usr/bin/gedit\", \"name\": \"Text Editor\"}}\n"
      "{\"command\": \"pick_application\"}\n"
      "{\"dialog\": {\"path\": \"/home/u/Apps/my.tool.AppImage\"}}\n"  // browsed for
      "{\"command\": \"pick_application\"}\n"
      "{\"dialog\": null}\n"
      "{\"command\": \"pick_application\"}\n"
      "{\"command\": \"pick_application\"}\n"
      "{\"dialog\": {\"name\": \"No Path\"}}\n",
      data.path());
  // There is one output line per command, in order, plus an error line for the last dialog line,
  // whose object has no text path.
  std::vector<json> expected = {
      {{"result", {{"name", "Text Editor"}, {"path", "/usr/bin/gedit"}}}},
      {{"result", {{"name", "my.tool"}, {"path", "/home/u/Apps/my.tool.AppImage"}}}},
      {{"result", nullptr}},
      {{"result", nullptr}},  // nothing queued: as if cancelled
      {{"error", "invalid request: \"dialog\" must be null or an object with a text \"path\" or \"choose\""}},
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(Pickers, OnlyExactlyFolderAsksForAFolder) {
  struct Case {
    const char* kind;
    Kind dialog;
    const char* title;
  } cases[] = {
      {"folder", Kind::choose_folder, "Choose Folder Location"},
      {"Folder", Kind::open_file, "Choose File Location"},
      {" folder", Kind::open_file, "Choose File Location"},
      {"file", Kind::open_file, "Choose File Location"},
      {"", Kind::open_file, "Choose File Location"},
  };
  // Nothing is queued, so each pick ends as a cancel and returns null while its request is still
  // recorded.
  for (const auto& c : cases) EXPECT_EQ(apps::pick_external_location(*app, c.kind), nullptr) << c.kind;
  auto requests = app->dialog_requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  // Requests are recorded in call order, so the i-th request matches the i-th case; only the exact
  // lower-case "folder" gets a folder chooser.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].kind, cases[i].dialog) << cases[i].kind;
    EXPECT_EQ(requests[i].title, cases[i].title) << cases[i].kind;
    EXPECT_FALSE(requests[i].start_folder.has_value());
    EXPECT_TRUE(requests[i].filters.empty());
  }
}

TEST_F(Pickers, LocationKindComesFromTheChosenPath) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "Photos");
  test_support::write_file(tmp.path() / "notes.txt", "n");
  // photo-link is a symlink to a folder and is expected to report kind folder, so the kind follows
  // the link.
  fs::create_directory_symlink(tmp.path() / "Photos", tmp.path() / "photo-link");
  auto p = [&](const char* n) { return (tmp.path() / n).string(); };
  // A vanished path still answers as a file. A trailing slash is dropped from the name but kept in
  // the path, and "/" gives null.
  struct Case {
    const char* asked;
    std::optional<std::string> answer;
    json expected;
  } cases[] = {
      {"folder", p("Photos"), {{"kind", "folder"}, {"name", "Photos"}, {"path", p("Photos")}}},
      {"file", p("notes.txt"), {{"kind", "file"}, {"name", "notes.txt"}, {"path", p("notes.txt")}}},
      // the answer decides, not the request
      {"file", p("Photos"), {{"kind", "folder"}, {"name", "Photos"}, {"path", p("Photos")}}},
      {"folder", p("photo-link"), {{"kind", "folder"}, {"name", "photo-link"}, {"path", p("photo-link")}}},
      {"file", p("vanished.txt"), {{"kind", "file"}, {"name", "vanished.txt"}, {"path", p("vanished.txt")}}},
      {"folder", p("Photos") + "/", {{"kind", "folder"}, {"name", "Photos"}, {"path", p("Photos") + "/"}}},
      {"folder", "/", nullptr},
      {"folder", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // The cancel case queues nothing and relies on an empty queue answering as a cancel would.
    if (c.answer) app->queue_dialog_answer(c.answer);
    EXPECT_EQ(apps::pick_external_location(*app, c.asked), c.expected) << c.answer.value_or("(cancel)");
  }
}

TEST(OpenFile, ReportsTheOpenerFailureText) {
  TempDir tmp;
  std::string missing = (tmp.path() / "missing.txt").string();
  // open_file returns an empty text on success and the failure text otherwise; for a missing file,
  // that text must equal what launch::shell_open reports for the same path.
  std::string failure = apps::open_file(missing);
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(failure, launch::shell_open(missing).value_or(""));
  EXPECT_EQ(apps::open_file("missing.txt"), "the path is not absolute");
}

}  // namespace
