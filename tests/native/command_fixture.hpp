#pragma once
// Helpers for the command tests: seeding the store, and checking that a call
// left no trace (no write, no event, no hook call).
#include <sys/stat.h>

#include <optional>
#include <string>

#include "test_support.hpp"

namespace command_fixture {

using json = nlohmann::json;
using Outcome = shell::HeadlessApp::Outcome;

inline const char* const kOldStamp = "2020-01-01T00:00:00.000Z";

inline json disk(const std::string& id, const std::string& name, json launch = json::object(),
                 unsigned open_count = 3) {
  return json{{"id", id}, {"name", name}, {"createdAt", kOldStamp}, {"openCount", open_count},
              {"launch", std::move(launch)}};
}

// Writes a store holding `disks` and the members of `extra`.
inline void seed(const json& disks, const json& extra = json::object()) {
  json doc = extra;
  doc["disks"] = disks;
  test_support::write_store_text(doc.dump(2));
}

// What a write would change: the bytes, and the inode (the store is replaced
// by rename, so even an identical rewrite shows).
struct StoreState {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  bool operator==(const StoreState&) const = default;
};

inline StoreState store_state() {
  StoreState s;
  struct stat st {};
  if (::stat(test_support::store_path().c_str(), &st) != 0) return s;
  s.exists = true;
  s.inode = st.st_ino;
  s.bytes = test_support::read_store_text();
  return s;
}

class CommandTest : public test_support::ShellTest {
 protected:
  // Runs a call that must leave the store, the events and the hooks alone.
  Outcome invoke_without_effect(const std::string& command, json args,
                                std::optional<std::string> window = std::string("disk-window")) {
    StoreState before = store_state();
    auto hooks = app->hook_calls().size();
    auto events = app->events().size();
    Outcome o = invoke(command, args, std::move(window));
    EXPECT_TRUE(o.events.empty()) << command << " " << args.dump();
    EXPECT_EQ(app->events().size(), events) << command << " " << args.dump();
    EXPECT_EQ(app->hook_calls().size(), hooks) << command << " " << args.dump();
    EXPECT_TRUE(store_state() == before) << command << " " << args.dump() << " changed the store";
    return o;
  }

  // The result of a call that must resolve and change nothing.
  json call_without_effect(const std::string& command, json args) {
    Outcome o = invoke_without_effect(command, args);
    EXPECT_FALSE(o.error) << command << " rejected: " << o.error.value_or("");
    return o.result.value_or(json());
  }

  json stored_disks() { return test_support::read_store_json().at("disks"); }

  std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    for (const auto& d : stored_disks()) names.push_back(d.at("name").get<std::string>());
    return names;
  }
};

}  // namespace command_fixture
