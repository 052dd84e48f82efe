/*
 * Derives names and parents from a path's native text with '/' as the only separator, without
 * touching the file system. Trailing separators and "." components are dropped first, so "a/b/"
 * and "a/b/." both name b. Names are returned with invalid UTF-8 replaced.
 */
#include <string_view>

#include "apps/apps.hpp"
#include "text.hpp"

namespace apps {
namespace {

// Trailing separators and "." components carry no name: "a/b/./" is "a/b".
std::string_view strip_trailing(std::string_view s) {
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    // A trailing "/." loses only its dot, and the next pass drops the slash: "a/." becomes "a/",
    // then "a".
    if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
      s.remove_suffix(1);
      continue;
    }
    return s;
  }
}

}  // namespace

std::string path_text(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

std::optional<std::string> last_component(const fs::path& p) {
  std::string_view s = strip_trailing(p.native());
  auto slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  // There is no name for the root or an empty path: "/" strips to "/" and leaves an empty name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return text::from_utf8_lossy(name);
}

fs::path parent_folder(const fs::path& p) {
  std::string_view s = strip_trailing(p.native());
  auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return {};
  // "/a" has the root as its parent; a name without any slash gives an empty path.
  if (slash == 0) return fs::path("/");
  return fs::path(std::string(s.substr(0, slash)));
}

std::optional<std::string> file_stem(const fs::path& p) {
  auto name = last_component(p);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // A leading dot is part of the name, so ".profile" stays whole, while "a.tar.gz" gives "a.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

}  // namespace apps
