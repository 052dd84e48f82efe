/*
 * Stands in for launch::Services in tests. Each call that would run, open, start or end something
 * is written as one text line to a log kept under a mutex, then answered by the matching optional
 * rule or by a fixed default. Run, open, start and open-with calls also pass through a gate keyed
 * by program, target, path or entry. close_gate must come before the call arrives for that call to
 * block. wait_reached tells the test the call is held, and open_gate lets it go. pause only logs,
 * so tests never really wait.
 */
#pragma once
// A fake outside world for launches and ejects: records every process run,
// open, start and pause in one log, answers from scripted rules, and can hold a run
// at a gate until the test opens it.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "launch/launch.hpp"

namespace test_support {

class FakeServices : public launch::Services {
 public:
  using RunRule = std::function<launch::ProcessOutcome(const std::string&, const std::vector<std::string>&)>;
  using OpenRule = std::function<std::optional<std::string>(const std::string&)>;

  launch::ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::seconds limit) override {
    // Builds the log line, e.g. program "/usr/bin/ed", args {"/f.txt"} and a 1 s limit give "run
    // /usr/bin/ed /f.txt (1s)".
    std::string line = "run " + program;
    for (const auto& a : args) line += " " + a;
    line += " (" + std::to_string(limit.count()) + "s)";
    record(line);
    // The line is recorded before the gate, so the log shows a call even while it is held.
    wait_gate(program);
    return on_run ? on_run(program, args) : launch::ProcessOutcome{true, "", false};
  }
  std::optional<std::string> shell_open(const std::string& target) override {
    record("open " + target);
    wait_gate(target);
    return on_open ? on_open(target) : std::nullopt;
  }
  std::optional<std::string> start_application(const std::string& path) override {
    record("start " + path);
    wait_gate(path);
    return on_start ? on_start(path) : std::nullopt;
  }
  std::optional<std::string> open_with_entry(const std::string& entry, const std::string& document) override {
    record("open-with " + entry + " " + document);
    wait_gate(entry);
    // The rule is asked with the entry only; the document shows up only in the log line.
    return on_open_with ? on_open_with(entry) : std::nullopt;
  }
  void pause(std::chrono::milliseconds d) override { record("pause " + std::to_string(d.count())); }
  // Defaults to an empty list; a test may set the field to nullopt.
  std::optional<std::vector<launch::OpenApp>> list_open_apps() override { return open_apps; }
  void end_processes(const std::vector<launch::OpenApp>& apps) override {
    std::string line = "end";
    for (const auto& a : apps) line += " " + std::to_string(a.pid);
    record(line);
  }
  std::optional<std::string> own_executable_name() override { return own_name; }

  // A run or open of `key` waits here until open_gate(key); reached(key)
  // tells whether it has arrived.
  void close_gate(const std::string& key) {
    std::lock_guard l(mutex_);
    // Clearing reached_ makes a later wait_reached wait for a new arrival, not one left from an
    // earlier round.
    gates_[key] = false;
    reached_.erase(key);
  }
  void open_gate(const std::string& key) {
    std::lock_guard l(mutex_);
    gates_[key] = true;
    // Wakes every waiter; each held call rechecks its own key, and wait_reached callers recheck
    // theirs.
    cv_.notify_all();
  }
  bool wait_reached(const std::string& key, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock l(mutex_);
    // Returns false when the timeout passes first, so a test can assert on it instead of hanging.
    return cv_.wait_for(l, timeout, [&] { return reached_.count(key) > 0; });
  }
  std::vector<std::string> log() const {
    std::lock_guard l(mutex_);
    return log_;
  }

  RunRule on_run;
  OpenRule on_open;
  OpenRule on_start;
  OpenRule on_open_with;
  std::optional<std::vector<launch::OpenApp>> open_apps = std::vector<launch::OpenApp>{};
  std::optional<std::string> own_name = std::string("tobbin");

 private:
  void record(const std::string& line) {
    std::lock_guard l(mutex_);
    log_.push_back(line);
  }
  void wait_gate(const std::string& key) {
    std::unique_lock l(mutex_);
    // Arrival is marked even for keys with no gate, so wait_reached also works for calls that
    // never block.
    reached_[key] = true;
    cv_.notify_all();
    auto it = gates_.find(key);
    if (it == gates_.end()) return;
    // The mutex is released while waiting. An opened gate stays open for later calls until
    // close_gate is called again.
    cv_.wait(l, [&] { return gates_[key]; });
  }

  // mutable so that the const log() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
  std::map<std::string, bool> gates_;
  std::map<std::string, bool> reached_;
};

}  // namespace test_support
