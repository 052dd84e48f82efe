#pragma once
// The rules by which page files become packed assets. Header only, so that the
// build's packer and the tests apply the very same ones.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace config::packing {

// Every kind of file the pages ship. Anything else is served as
// kUnknownType, which an engine may refuse to use as a script, style,
// image or font.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {".html", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
}};

inline constexpr std::string_view kUnknownType = "application/octet-stream";

// By the extension of the file name, in any letter case.
inline std::string_view content_type(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return kUnknownType;
  std::string ext(file_name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, type] : kContentTypes) {
    if (ext == known) return type;
  }
  return kUnknownType;
}

// Pages name the analytics server (in their content policy, for one) by this
// text, which the build replaces with the origin of the configured host.
inline constexpr std::string_view kAnalyticsOriginPlaceholder = "@TOBBIN_ANALYTICS_ORIGIN@";

// "https://" and a host name or bracketed IPv6 address with an optional
// port; nothing that could end an attribute, a string or a policy source.
inline bool is_analytics_origin(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return false;
  std::string_view rest = origin.substr(scheme.size());
  if (rest.empty()) return false;
  std::string_view host = rest;
  std::string_view port;
  if (rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    for (const char c : rest.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = {};
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest;
  } else {
    const auto colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) port = rest.substr(colon);
    if (host.empty() || !std::isalnum(static_cast<unsigned char>(host.front()))) return false;
    for (const char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
  }
  if (!port.empty()) {
    port.remove_prefix(1);  // the colon
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
  }
  return true;
}

// Every occurrence of the placeholder replaced by the origin.
inline std::string with_analytics_origin(std::string_view html, std::string_view origin) {
  std::string out;
  out.reserve(html.size());
  std::size_t from = 0;
  for (auto at = html.find(kAnalyticsOriginPlaceholder); at != std::string_view::npos;
       at = html.find(kAnalyticsOriginPlaceholder, from)) {
    out.append(html, from, at - from);
    out.append(origin);
    from = at + kAnalyticsOriginPlaceholder.size();
  }
  out.append(html, from);
  return out;
}


// A page loader that runs its modules one after another may be packed joined
// with them: the loader with its module list emptied (so that it loads
// nothing), then each module's text in the listed order. The list is the one
// array literal that follows kLoaderModulesStart in the loader: double-quoted
// paths relative to the loader's folder, separated by commas, white space
// and line ends allowed around them, closed by "];".
inline constexpr std::string_view kLoaderModulesStart = "var MODULES = [";

// Between the joined parts. The semicolon keeps a part that ends without
// one from running on into the next part's first line, as it could not when
// each was a script of its own.
inline constexpr std::string_view kJoinSeparator = "\r\n;\r\n";

struct LoaderModules {
  std::size_t begin = 0;  // the first character after "["
  std::size_t end = 0;    // the "]"
  std::vector<std::string> paths;
};

// A path of plain segments below the loader's folder.
inline bool is_module_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto stop = path.find('/', start);
    if (stop == std::string_view::npos) stop = path.size();
    const auto segment = path.substr(start, stop - start);
    if (segment.empty() || segment.front() == '.') return false;
    for (const char c : segment) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '@' && c != '+')
        return false;
    }
    start = stop + 1;
  }
  return true;
}

// The module list of a loader, or nothing with `error` saying what is wrong.
inline std::optional<LoaderModules> loader_modules(std::string_view loader, std::string& error) {
  const auto at = loader.find(kLoaderModulesStart);
  const bool whole_word = at == 0 || (at != std::string_view::npos && !std::isalnum(static_cast<unsigned char>(loader[at - 1])) &&
                                      loader[at - 1] != '_' && loader[at - 1] != '$');
  if (at == std::string_view::npos || !whole_word) {
    error = "has no module list (" + std::string(kLoaderModulesStart) + "\"a.js\", \"b.js\"];)";
    return std::nullopt;
  }
  if (loader.find(kLoaderModulesStart, at + 1) != std::string_view::npos) {
    error = "has more than one " + std::string(kLoaderModulesStart);
    return std::nullopt;
  }
  LoaderModules list;
  list.begin = at + kLoaderModulesStart.size();
  const auto line_of = [&](std::size_t pos) {
    return std::to_string(1 + std::count(loader.begin(), loader.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
  };
  const auto skip_space = [&](std::size_t pos) {
    while (pos < loader.size() && (loader[pos] == ' ' || loader[pos] == '\t' || loader[pos] == '\r' || loader[pos] == '\n'))
      ++pos;
    return pos;
  };
  std::size_t pos = skip_space(list.begin);
  if (pos < loader.size() && loader[pos] == ']') {
    error = "lists no modules";
    return std::nullopt;
  }
  while (true) {
    if (pos >= loader.size() || loader[pos] != '"') {
      error = "module list, line " + line_of(pos) + ": expected a double-quoted module path";
      return std::nullopt;
    }
    const auto close = loader.find_first_of("\"\r\n", pos + 1);
    if (close == std::string_view::npos || loader[close] != '"') {
      error = "module list, line " + line_of(pos) + ": unterminated module path";
      return std::nullopt;
    }
    const std::string path(loader.substr(pos + 1, close - pos - 1));
    if (!is_module_path(path)) {
      error = "module list, line " + line_of(pos) + ": not a plain relative path: \"" + path + "\"";
      return std::nullopt;
    }
    if (std::find(list.paths.begin(), list.paths.end(), path) != list.paths.end()) {
      error = "module list, line " + line_of(pos) + ": lists \"" + path + "\" twice";
      return std::nullopt;
    }
    list.paths.push_back(path);
    pos = skip_space(close + 1);
    if (pos < loader.size() && loader[pos] == ',') {
      pos = skip_space(pos + 1);
      continue;
    }
    if (pos + 1 < loader.size() && loader[pos] == ']' && loader[pos + 1] == ';') {
      list.end = pos;
      return list;
    }
    error = "module list, line " + line_of(pos) + ": expected \",\" or \"];\"";
    return std::nullopt;
  }
}

// Whether a script opens with a "use strict" directive (after white space,
// comments and other directives). Joined behind other text it would be no
// directive at all, so the module would run sloppy where alone it is strict.
inline bool declares_use_strict(std::string_view script) {
  std::size_t pos = script.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto skip_space_and_comments = [&] {
    while (pos < script.size()) {
      const char c = script[pos];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        ++pos;
      } else if (script.substr(pos, 2) == "//") {
        pos = script.find('\n', pos);
        if (pos == std::string_view::npos) pos = script.size();
      } else if (script.substr(pos, 2) == "/*") {
        const auto end = script.find("*/", pos + 2);
        pos = end == std::string_view::npos ? script.size() : end + 2;
      } else {
        return;
      }
    }
  };
  while (true) {
    skip_space_and_comments();
    if (pos >= script.size() || (script[pos] != '"' && script[pos] != '\'')) return false;
    const char quote = script[pos];
    std::size_t end = pos + 1;
    while (end < script.size() && script[end] != quote && script[end] != '\n') end += script[end] == '\\' ? 2 : 1;
    if (end >= script.size() || script[end] != quote) return false;
    if (script.substr(pos + 1, end - pos - 1) == "use strict") return true;
    pos = end + 1;
    skip_space_and_comments();
    if (pos < script.size() && script[pos] == ';') ++pos;
  }
}

// The loader with an empty module list, then each module, in order.
inline std::string joined_loader(std::string_view loader, const LoaderModules& list,
                                 const std::vector<std::string>& modules) {
  std::string out(loader.substr(0, list.begin));
  out.append(loader.substr(list.end));
  for (const auto& module : modules) {
    out.append(kJoinSeparator);
    out.append(module);
  }
  return out;
}

}  // namespace config::packing
