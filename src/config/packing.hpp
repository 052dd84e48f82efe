#pragma once
// The rules by which page files become packed assets. Header only, so that the
// build's packer and the tests apply the very same ones.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace config::packing
