// Versions, the update manifest and addresses.
#include <algorithm>
#include <charconv>

#include "platform/http.hpp"
#include "updates/updates.hpp"

namespace updates {

namespace {

// Non-empty and ASCII digits only, with no sign or spaces.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The characters semantic version identifiers allow: ASCII letters, digits and the hyphen.
bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric(std::string_view s) {
  // "0" passes but "01" does not; values past uint64 fail in from_chars as out of range.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts, so callers can reject them: "a..b" gives "a", "", "b", and an empty text
// gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // A leading "v", as in "v1.2.3", is accepted.
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  Version v;
  // The build part after the first '+' is split off first, so a '-' inside it is not read as a
  // pre-release: "1.0.0+x-y" has build "x-y" and no pre-release. Build identifiers may have
  // leading zeros and are kept as text only.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Everything after the first '-' is pre-release, so "1.0.0-rc-1" has the single identifier
  // "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
      // Numeric pre-release identifiers may not have leading zeros: "01" fails, "x01" passes.
      if (is_digits(id) && !numeric(id)) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto ma = numeric(core[0]), mi = numeric(core[1]), pa = numeric(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

// Gives -1, 0 or 1; build metadata is never looked at, so versions differing only there compare
// equal.
int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  // Identifiers are compared pairwise up to the shorter list; when all shared ones tie, the longer
  // list ranks higher, giving 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-alpha.beta < 1.0.0-beta.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    auto na = numeric(a.pre[i]), nb = numeric(b.pre[i]);
    // Both numeric compare by value, mixed puts the numeric one first, and two alphanumeric ones
    // compare by bytes, so "RC" sorts before "rc".
    int c = 0;
    if (na && nb)
      c = cmp(*na, *nb);
    else if (na || nb)
      c = na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    else
      c = cmp(a.pre[i].compare(b.pre[i]), 0);
    if (c) return c;
  }
  return cmp(a.pre.size(), b.pre.size());
}

Result<std::optional<Update>> read_manifest(std::string_view body, const Version& current) {
  // Parsed without exceptions: malformed JSON gives a discarded value, checked next.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Failure{"The update manifest is not a JSON object."};
  auto text_of = [&](const json& obj, const char* key) -> const std::string* {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* version = text_of(doc, "version");
  if (!version) return Failure{"The update manifest has no \"version\" text."};
  auto parsed = parse_version(*version);
  if (!parsed) return Failure{"The update manifest's version \"" + *version + "\" is not a semantic version."};
  // A version not newer than the current one, equal included, means no update rather than an
  // error, and the other fields are not checked then.
  if (compare_versions(*parsed, current) <= 0) return std::optional<Update>{};

  Update u;
  // The version is kept as the manifest wrote it, "v" and build part included.
  u.version = *version;
  // notes and pub_date are optional: missing or null leaves the field as it was, while any other
  // value that is not text fails.
  for (auto [key, field] : {std::pair{"notes", &u.notes}, std::pair{"pub_date", &u.pub_date}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return Failure{std::string("The update manifest's \"") + key + "\" is not text."};
    *field = it->get<std::string>();
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return Failure{"The update manifest has no \"platforms\" object."};
  // Only this build's kPlatform entry is read; entries for other platforms are not checked.
  auto entry = platforms->find(kPlatform);
  if (entry == platforms->end() || !entry->is_object())
    return Failure{std::string("The update manifest offers no package for ") + kPlatform + "."};
  const std::string* url = text_of(*entry, "url");
  const std::string* signature = text_of(*entry, "signature");
  if (!url || !signature)
    return Failure{std::string("The update manifest's ") + kPlatform + " entry needs \"url\" and \"signature\" texts."};
  // The package address must pass the absolute-URL check before it is kept.
  if (auto bad = check_absolute_url(*url))
    return Failure{"The update manifest's package address is not valid: " + bad->text};
  u.url = *url;
  u.signature = *signature;
  return std::optional<Update>{std::move(u)};
}

// Checks only the shape of an absolute URL: its characters and scheme, and for http and https a
// non-empty host and an optional port. Other schemes pass once their scheme is well-formed.
std::optional<Failure> check_absolute_url(std::string_view text) {
  // Any space, control byte, DEL or one of these delimiters anywhere fails, so spaces must already
  // be percent-encoded.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '<' || c == '>' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return Failure{"invalid URL character"};
  auto colon = text.find(':');
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.'.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
    return Failure{"relative URL without a base"};
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return Failure{"relative URL without a base"};
  std::string scheme(text.substr(0, colon));
  // Setting bit 0x20 lower-cases letters and leaves digits, '+', '-' and '.' unchanged, since they
  // already have that bit.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) { return char(c | 0x20); });
  std::string_view rest = text.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    // The authority: a host (with an optional user and port) after "//".
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 host runs to the first ']', and what follows must be empty or a port;
    // otherwise the first ':' starts the port.
    if (!host.empty() && host[0] == '[') {
      auto close = host.find(']');
      if (close == std::string_view::npos) return Failure{"invalid IPv6 address"};
      authority = host.substr(close + 1);
      host = host.substr(0, close + 1);
    } else {
      auto port_at = host.find(':');
      authority = port_at == std::string_view::npos ? std::string_view{} : host.substr(port_at);
      host = host.substr(0, port_at);
    }
    if (host.empty() || host == "[]") return Failure{"empty host"};
    if (!authority.empty()) {
      if (authority[0] != ':') return Failure{"invalid port number"};
      std::string_view port = authority.substr(1);
      // An empty port after ':' is allowed; otherwise it must be digits, at most five of them and
      // no more than 65535, and the length check keeps stoul in range: "h:65536" fails.
      if (!port.empty() && (!is_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535))
        return Failure{"invalid port number"};
    }
  }
  return std::nullopt;
}

std::string download_status_text(int status) {
  return "Download request failed with status: " + platform::http::status_text(status);
}

// Only plain digits count, so signs, spaces and values beyond uint64 give none.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!is_digits(value)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return v;
}

}  // namespace updates
