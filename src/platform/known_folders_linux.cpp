/*
 * Finds the user's Desktop or Downloads folder: known_folder reads user-dirs.dirs from the XDG
 * config folder, lets parse_user_dir pick the last line naming the wanted key, and falls back to a
 * folder of that name under home. The result is normalized and given back only when it is an
 * existing directory other than the home folder, compared both by path and by identity on disk.
 * parse_user_dir works on the text alone and touches no file.
 */
#include "platform/known_folders.hpp"

#include <string>
#include <system_error>

#include "platform/fs.hpp"

namespace platform {
namespace {

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Strips `prefix` only when `s` starts with it; on a mismatch `s` is left as it was and the caller
// skips the line.
bool consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// "a/b/" and "a/./b" compare equal to "a/b".
fs::path normalized(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // lexically_normal keeps a trailing slash as an empty file name ("a/b/" stays "a/b/"), so the
  // parent is taken to get "a/b"; "/" has no relative path and stays as it is.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

}  // namespace

std::optional<fs::path> parse_user_dir(std::string_view file_text, std::string_view key,
                                       const fs::path& home) {
  const std::string name = "XDG_" + std::string(key) + "_DIR";
  std::optional<fs::path> found;
  while (!file_text.empty()) {
    auto eol = file_text.find('\n');
    std::string_view line = file_text.substr(0, eol);
    // A last line without a newline takes the rest of the text, so the loop ends.
    file_text.remove_prefix(eol == std::string_view::npos ? file_text.size() : eol + 1);

    skip_blanks(line);
    if (!consume(line, name)) continue;
    skip_blanks(line);
    if (!consume(line, "=")) continue;
    skip_blanks(line);
    if (!consume(line, "\"")) continue;
    // The last quote closes the value, so text after it is dropped and quotes before it stay in
    // the value.
    auto close = line.rfind('"');
    if (close == std::string_view::npos) continue;
    line = line.substr(0, close);

    bool relative = consume(line, "$HOME");
    // After "$HOME" the rest must be empty or start with '/', else the value must be absolute:
    // "$HOME/Desktop" and "/data/dl" pass, while "$HOMEx" and "Desktop" are skipped.
    if (relative ? !(line.empty() || line.front() == '/') : (line.empty() || line.front() != '/'))
      continue;
    // The file is written shell-quoted: a backslash keeps the next character.
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // A backslash at the very end has nothing to keep and is copied as it is.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (relative) {
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      // "$HOME" or "$HOME/" names home itself, which known_folder then refuses.
      found = value.empty() ? home : home / value;
    } else {
      found = fs::path(value);
    }
  }
  return found;
}

std::optional<fs::path> known_folder(KnownFolder which) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
  if (auto x = get_env("XDG_CONFIG_HOME"); x && fs::path(*x).is_absolute())
    config = *x;
  else
    config = *home / ".config";

  const bool desktop = which == KnownFolder::desktop;
  std::optional<fs::path> dir;
  std::string contents;
  // The text is parsed only when read_file's result is false; otherwise, or when no line names the
  // key, the default under home is used.
  if (!read_file(config / "user-dirs.dirs", contents))
    dir = parse_user_dir(contents, desktop ? "DESKTOP" : "DOWNLOAD", *home);
  if (!dir) dir = *home / (desktop ? "Desktop" : "Downloads");

  fs::path folder = normalized(*dir);
  // The desktop points XDG dirs it has no folder for at the home folder;
  // the home folder itself is never swept.
  if (folder == normalized(*home)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec)) || ec) return std::nullopt;
  // Catches home reached by another path, such as a link to it; when the comparison fails the
  // folder is kept.
  if (fs::equivalent(folder, *home, ec) && !ec) return std::nullopt;
  return folder;
}

}  // namespace platform
