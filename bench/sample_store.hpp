/*
 * Builds settings documents for the benchmarks, starting from settings::default_document and
 * filling in disks that depend only on their index d, so a given number of disks always yields the
 * same store. Each disk's launch section is assembled from the app, external file and browser
 * window helpers, and store appends those disks and then selects the first.
 */
#pragma once
// A store of made-up but lifelike disks for the benchmarks: each disk has
// three applications, three files and two browser windows of a few tabs.
#include <cstdint>
#include <cstdio>
#include <string>

#include "settings.hpp"

namespace bench_store {

using settings::json;

// Both the disk and app numbers go into the path, so no two apps in one store share a path.
inline json app(int d, int i) {
  return {{"name", "App " + std::to_string(i)},
          {"path", "/opt/app-" + std::to_string(d) + "-" + std::to_string(i) + "/bin/app"},
          {"openWith", nullptr}};
}

// Odd i gives "file" and even i gives "folder", so i = 0, 1, 2 gives folder, file, folder.
inline json external_file(int d, int i) {
  return {{"name", "report-" + std::to_string(i) + ".pdf"},
          {"path", "/home/user/Documents/project-" + std::to_string(d) + "/report-" + std::to_string(i) + ".pdf"},
          {"kind", i % 2 ? "file" : "folder"}};
}

inline json browser_window(int d, int w, int url_count) {
  json urls = json::array();
  for (int u = 0; u < url_count; ++u)
    urls.push_back("https://example.com/workspace/" + std::to_string(d) + "/tab/" + std::to_string(u) +
                   "?view=board&filter=open");
  return {{"name", "Window " + std::to_string(w)}, {"urls", std::move(urls)}};
}

inline json disk(int d) {
  json launch = {{"apps", json::array()},
                 {"externalFiles", json::array()},
                 {"order", {"apps", "urls", "externalFiles"}},
                 {"browser", {{"name", "Firefox"}, {"path", "/usr/bin/firefox"}}},
                 {"browserWindows", {browser_window(d, 1, 5), browser_window(d, 2, 4)}}};
  for (int i = 0; i < 3; ++i) launch["apps"].push_back(app(d, i));
  for (int i = 0; i < 3; ++i) launch["externalFiles"].push_back(external_file(d, i));
  char id[40];
  // The last group is d padded with zeros to 12 digits; for example, d = 7 gives
  // 5f0c2a9e-1b7d-4c3e-9a61-000000000007. The 36 characters and the terminator fit in 40.
  std::snprintf(id, sizeof id, "5f0c2a9e-1b7d-4c3e-9a61-%012d", d);
  return {{"id", id},
          {"name", "Disk number " + std::to_string(d)},
          {"createdAt", "2024-03-14T09:26:53.000Z"},
          {"openCount", static_cast<std::uint64_t>(d * 7)},
          {"launch", std::move(launch)}};
}

// A whole store of `disks` disks, the first of them the current one.
inline json store(int disks) {
  json doc = settings::default_document();
  doc["colorMode"] = "dark";
  doc["textScale"] = 1.25;
  doc["updateEndpoint"] = "";
  doc["persistentApps"] = json::array({app(0, 90), app(0, 91)});
  for (int d = 0; d < disks; ++d) doc["disks"].push_back(disk(d));
  // With zero disks, currentDiskId keeps whatever value the default document gives it.
  if (disks > 0) doc["currentDiskId"] = doc["disks"][0]["id"];
  return doc;
}

}  // namespace bench_store
