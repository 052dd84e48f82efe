#include <gtest/gtest.h>

#include "apps/apps.hpp"
#include "launch/launch.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using json = nlohmann::json;
using Kind = shell::DialogRequest::Kind;

class Pickers : public test_support::ShellTest {};

TEST_F(Pickers, ApplicationDialogAndAnswers) {
  struct Case {
    std::optional<std::string> answer;
    json expected;
  } cases[] = {
      {std::nullopt, nullptr},  // cancelled
      {"/tools/my.app.exe", {{"name", "my.app"}, {"path", "/tools/my.app.exe"}}},
      {"/usr/bin/gimp", {{"name", "gimp"}, {"path", "/usr/bin/gimp"}}},
      {"/home/u/.bashrc", {{"name", ".bashrc"}, {"path", "/home/u/.bashrc"}}},
      {"/", nullptr},  // no stem
      {"", nullptr},
  };
  for (const auto& c : cases) {
    if (c.answer) app->queue_dialog_answer(c.answer);
    EXPECT_EQ(apps::pick_application(*app), c.expected) << c.answer.value_or("(cancel)");
  }
  auto requests = app->dialog_requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& r : requests) {
    EXPECT_EQ(r.kind, Kind::open_file);
    EXPECT_EQ(r.title, "Choose Application");
    EXPECT_EQ(r.start_folder, std::optional<std::string>("/usr/bin"));
    EXPECT_TRUE(r.filters.empty());
  }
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
  for (const auto& c : cases) EXPECT_EQ(apps::pick_external_location(*app, c.kind), nullptr) << c.kind;
  auto requests = app->dialog_requests();
  ASSERT_EQ(requests.size(), std::size(cases));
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
  fs::create_directory_symlink(tmp.path() / "Photos", tmp.path() / "photo-link");
  auto p = [&](const char* n) { return (tmp.path() / n).string(); };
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
    if (c.answer) app->queue_dialog_answer(c.answer);
    EXPECT_EQ(apps::pick_external_location(*app, c.asked), c.expected) << c.answer.value_or("(cancel)");
  }
}

TEST(OpenFile, ReportsTheOpenerFailureText) {
  TempDir tmp;
  std::string missing = (tmp.path() / "missing.txt").string();
  std::string failure = apps::open_file(missing);
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(failure, launch::shell_open(missing).value_or(""));
  EXPECT_EQ(apps::open_file("missing.txt"), "the path is not absolute");
}

}  // namespace
