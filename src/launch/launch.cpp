#include "launch/launch.hpp"

#include <limits>

#include "platform/installed_apps.hpp"
#include "settings.hpp"
#include "tray.hpp"

namespace launch {
namespace {

using namespace std::chrono_literals;

// How long a launch waits for a program or browser call it started: long
// enough to catch a start that fails at once or a wrapper that exits with an
// error; one still running then has opened, and is left to run.
constexpr auto kLimit = 1s;
const char* const kDash = " \xE2\x80\x94 ";  // blank, em dash, blank

std::string text_member(const json& obj, const char* key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

json array_member(const json& obj, const char* key) {
  if (!obj.is_object()) return json::array();
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? *it : json::array();
}

// A launched program that is still running when the wait ends has opened:
// only a failure to start or a failing exit counts.
std::optional<std::string> opened_or_failure(const ProcessOutcome& o) {
  if (o.success || o.timed_out) return std::nullopt;
  return o.text;
}

bool chromium_family(const json* browser) {
  if (!browser) return false;
  auto name = text_member(*browser, "name", "");
  return name == "Brave" || name == "Microsoft Edge" || name == "Google Chrome";
}

bool has_addresses(const json& windows) {
  for (const auto& w : windows) {
    if (!w.is_object()) continue;
    auto urls = w.find("urls");
    if (urls != w.end() && urls->is_array() && !urls->empty()) return true;
  }
  return false;
}

}  // namespace

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::seconds limit) {
  return platform::run_process(program, args, limit);
}

std::optional<std::string> shell_open(const std::string& target) {
  return platform::open_with_default_handler(target);
}

std::optional<std::string> start_application(const std::string& path) { return platform::start_application(path); }

std::optional<std::string> open_with_entry(const std::string& entry, const std::string& document) {
  return platform::start_desktop_entry(entry, document);
}

FifoLock& launch_lock() {
  static FifoLock lock;
  return lock;
}

json launch_cancelled() {
  return json{{"code", "launch-cancelled"},
              {"error", "The disk launch was cancelled or the disk no longer exists."},
              {"success", false}};
}

void open_launch_item(const json& item, ItemKind kind, std::vector<std::string>& errors, Services& services) {
  services.pause(150ms);
  std::string name = text_member(item, "name", "item");
  std::string path = text_member(item, "path", "");
  std::optional<std::string> failure;
  if (auto refusal = platform::target_refusal(path)) {
    // A stored path must never become a switch of the program that opens it,
    // nor be taken from this program's working folder, which the user never chose.
    failure = refusal;
  } else if (item.is_object() && item.contains("openWith") && item["openWith"].is_string()) {
    const auto& program = item["openWith"].get_ref<const std::string&>();
    // An application chosen from the desktop's own list gets the document
    // as its entry's command asks for it; a program of an older store, as
    // its only argument.
    if (platform::is_desktop_entry(program)) failure = services.open_with_entry(program, path);
    else if (auto refusal = platform::program_refusal(program)) failure = refusal;
    else failure = opened_or_failure(services.run_process(program, {path}, kLimit));
  } else if (kind == ItemKind::application) {
    failure = services.start_application(path);
  } else {
    failure = services.shell_open(path);
  }
  if (failure) errors.push_back("Could not open " + name + kDash + *failure);
}

void open_browser_windows(const json& browser_windows, const json* browser, std::vector<std::string>& errors,
                          Services& services) {
  std::vector<std::vector<std::string>> windows;  // W, each window's text addresses
  for (const auto& w : browser_windows) {
    if (!w.is_object()) continue;
    auto urls = w.find("urls");
    if (urls == w.end() || !urls->is_array() || urls->empty()) continue;
    std::vector<std::string> texts;
    for (const auto& u : *urls)
      if (u.is_string()) texts.push_back(u.get<std::string>());
    windows.push_back(std::move(texts));
  }
  std::string program = browser ? text_member(*browser, "path", "") : "";
  // The browser when one is chosen, else the desktop's handler; a stored
  // address must never become a switch.
  auto open = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    if (!browser) {
      if (auto refusal = platform::handler_address_refusal(args.back())) return refusal;
      return services.shell_open(args.back());
    }
    if (auto refusal = platform::address_refusal(args.back())) return refusal;
    if (auto refusal = platform::program_refusal(program)) return refusal;
    return opened_or_failure(services.run_process(program, args, kLimit));
  };
  auto fail = [&](const std::string& text) { errors.push_back(std::string("Could not open browser URLs") + kDash + text); };

  if (chromium_family(browser)) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const auto& urls = windows[i];
      if (urls.empty()) continue;
      if (auto f = open({"--new-window", urls[0]})) return fail(*f);
      services.pause(600ms);
      for (std::size_t k = 1; k < urls.size(); ++k) {
        if (auto f = open({urls[k]})) return fail(*f);
        services.pause(200ms);
      }
      if (i + 1 < windows.size()) services.pause(400ms);
    }
    return;
  }
  for (const auto& urls : windows) {
    for (const auto& url : urls) {
      services.pause(150ms);
      if (auto f = open({url})) return fail(*f);
    }
  }
}

json launch_disk(shell::App& app, const std::string& disk_id, Services& services) {
  if (!settings::find_disk(settings::load_settings(), disk_id)) return launch_cancelled();
  tray::refresh_after(app, settings::set_current_disk(disk_id));

  std::unique_lock lock(launch_lock());
  {
    json doc = settings::load_settings();
    const json& current = doc["currentDiskId"];
    if (!current.is_string() || current.get_ref<const std::string&>() != disk_id) return launch_cancelled();
  }

  settings::update([&](json& doc) {
    json* disk = settings::find_disk(doc, disk_id);
    if (!disk) return false;
    json& count = (*disk)["openCount"];
    std::uint64_t n = 1;
    if (count.is_number_unsigned()) {
      auto c = count.get<std::uint64_t>();
      n = c == std::numeric_limits<std::uint64_t>::max() ? c : c + 1;
    } else if (count.is_number_integer() && count.get<std::int64_t>() >= 0) {
      n = static_cast<std::uint64_t>(count.get<std::int64_t>()) + 1;
    }
    count = n;
    return true;
  });

  std::vector<std::string> errors;
  json doc = settings::load_settings();
  const json* disk = settings::find_disk(doc, disk_id);
  if (!disk) {
    errors.push_back("Disk " + disk_id + " not found");
  } else {
    const json launch = disk->contains("launch") ? disk->at("launch") : json();
    json apps = array_member(launch, "apps");
    json files = array_member(launch, "externalFiles");
    json windows = array_member(launch, "browserWindows");
    std::optional<json> browser;
    if (launch.is_object() && launch.contains("browser") && launch["browser"].is_object()) browser = launch["browser"];
    json order = launch.is_object() && launch.contains("order") && launch["order"].is_array()
                     ? launch["order"]
                     : json::array({"apps", "urls", "externalFiles"});
    for (const auto& section : order) {
      if (!section.is_string()) continue;
      if (section == "urls") {
        if (!has_addresses(windows)) continue;
        services.pause(150ms);
        open_browser_windows(windows, browser ? &*browser : nullptr, errors, services);
      } else if (section == "apps") {
        for (const auto& item : apps) open_launch_item(item, ItemKind::application, errors, services);
      } else {
        for (const auto& item : files) open_launch_item(item, ItemKind::document, errors, services);
      }
    }
  }

  services.pause(500ms);
  app.call([&] {
    if (auto w = app.window("disk-window")) w->focus();
  });
  // Emitted before the lock is released and before the result: the pages
  // see this launch's errors first.
  if (!errors.empty()) app.emit("launch-errors", json{{"diskId", disk_id}, {"errors", errors}});
  return json{{"success", true}};
}

}  // namespace launch
