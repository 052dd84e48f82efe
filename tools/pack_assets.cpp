// Packs the files of a page folder, and any named file from elsewhere, into a
// C++ source: a table sorted by asset path of {path with leading "/", content
// type, raw Brotli stream}.
//
//   tobbin-pack-assets [--analytics-origin <origin>] [--add <asset path>=<file>]...
//                      [--join-loader <asset path>]... <ui folder> <output .cpp>
//
// Hidden entries of the folder (names starting with ".") are left out. In
// HTML files the analytics origin placeholder is replaced by the origin given;
// a page that uses it without one given is an error.
//
// --join-loader packs that page loader joined with the modules it lists (see
// config/packing.hpp), which then leave the table: nothing loads them. A
// missing list or module is an error.
//
//   tobbin-pack-assets [the options above] --print <asset path> <ui folder>
//
// Writes the content that asset would have in the table to standard output
// (the page tests serve the joined loader so).
//
//   tobbin-pack-assets --text <namespace::function> <input> <output .cpp> [<placeholder>...]
//
// Writes one file as the body of `std::string_view function()`, after checking
// that each placeholder occurs in it exactly once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <brotli/encode.h>

#include "config/packing.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: tobbin-pack-assets [--analytics-origin <origin>] [--add <asset path>=<file>]...\n"
    "                          [--join-loader <asset path>]... <ui folder> <output .cpp>\n"
    "       tobbin-pack-assets [those options] --print <asset path> <ui folder>\n"
    "       tobbin-pack-assets --text <namespace::function> <input> <output .cpp> [<placeholder>...]\n";

struct Entry {
  std::string path;
  fs::path file;
  std::optional<std::string> content;  // in place of the file's, once joined
};

bool hidden(const fs::path& relative) {
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (!name.empty() && name[0] == '.') return true;
  }
  return false;
}

// A path the asset protocol can ask for: "/" and segments that are neither
// empty nor hidden.
bool valid_asset_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment.front() == '.') return false;
    start = end + 1;
  }
  return true;
}

// Octal escapes are used for everything unusual since they never run into
// the next character.
std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& src, const unsigned char* data, std::size_t size) {
  for (std::size_t b = 0; b < size; ++b) {
    if (b % 16 == 0) src << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", data[b]);
    src << buf;
  }
}

bool read_file(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& input, std::vector<unsigned char>& out) {
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(input.size()), 64);
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size, out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

// Written aside and renamed so that an interrupted run leaves no half file.
bool write_output(const fs::path& output, const std::string& text) {
  const fs::path temp = output.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "tobbin-pack-assets: cannot write " << temp << "\n";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, output, ec);
  if (ec) {
    std::cerr << "tobbin-pack-assets: cannot write " << output << ": " << ec.message() << "\n";
    return false;
  }
  return true;
}

bool valid_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

int pack_text(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& qualified = args[0];
  const fs::path input = args[1];
  const fs::path output = args[2];
  const auto split = qualified.rfind("::");
  const std::string ns = split == std::string::npos ? std::string() : qualified.substr(0, split);
  const std::string function = split == std::string::npos ? qualified : qualified.substr(split + 2);
  bool names_ok = valid_identifier(function);
  for (std::size_t from = 0; names_ok && !ns.empty();) {
    const auto next = ns.find("::", from);
    names_ok = valid_identifier(std::string_view(ns).substr(from, next == std::string::npos ? next : next - from));
    if (next == std::string::npos) break;
    from = next + 2;
  }
  if (!names_ok) {
    std::cerr << "tobbin-pack-assets: not a C++ function name: " << qualified << "\n";
    return 2;
  }

  std::string text;
  if (!read_file(input, text)) {
    std::cerr << "tobbin-pack-assets: cannot read " << input << "\n";
    return 1;
  }
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& placeholder = args[i];
    const auto first = text.find(placeholder);
    if (placeholder.empty() || first == std::string::npos ||
        text.find(placeholder, first + 1) != std::string::npos) {
      std::cerr << "tobbin-pack-assets: " << input << " must hold " << placeholder << " exactly once\n";
      return 1;
    }
  }

  std::ostringstream src;
  src << "// Generated by tobbin-pack-assets from " << input.filename().string() << ". Do not edit.\n"
      << "#include <string_view>\n\n";
  if (!ns.empty()) src << "namespace " << ns << " {\n\n";
  // One literal in pieces of a line each; the size counts any NUL bytes too.
  src << "std::string_view " << function << "() {\n"
      << "  static constexpr char kText[] =";
  if (text.empty()) src << " \"\"";
  for (std::size_t at = 0; at < text.size(); at += 64) {
    src << "\n      " << cpp_string(std::string_view(text).substr(at, 64));
  }
  src << ";\n"
      << "  return {kText, sizeof kText - 1};\n"
      << "}\n";
  if (!ns.empty()) src << "\n}  // namespace " << ns << "\n";
  return write_output(output, src.str()) ? 0 : 1;
}

// Puts the loader at `loader_path` joined with its modules in place of its
// own content, and gives the modules' asset paths to `left_out`.
bool join_loader(std::vector<Entry>& entries, const std::string& loader_path, std::vector<std::string>& left_out) {
  const auto find = [&](const std::string& path) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; });
  };
  const auto loader = find(loader_path);
  if (loader == entries.end()) {
    std::cerr << "tobbin-pack-assets: --join-loader " << loader_path << ": no such file is packed\n";
    return false;
  }
  std::string text;
  if (!read_file(loader->file, text)) {
    std::cerr << "tobbin-pack-assets: cannot read " << loader->file << "\n";
    return false;
  }
  std::string error;
  const auto list = config::packing::loader_modules(text, error);
  if (!list) {
    std::cerr << "tobbin-pack-assets: " << loader->file << " " << error << "\n";
    return false;
  }
  const std::string folder = loader_path.substr(0, loader_path.rfind('/') + 1);
  std::vector<std::string> modules;
  for (const auto& module : list->paths) {
    const std::string path = folder + module;
    if (path == loader_path) {
      std::cerr << "tobbin-pack-assets: " << loader->file << " lists itself as a module\n";
      return false;
    }
    const auto entry = find(path);
    if (entry == entries.end()) {
      std::cerr << "tobbin-pack-assets: " << loader->file << " lists \"" << module << "\", but " << path
                << " is not among the files packed\n";
      return false;
    }
    std::string source;
    if (!read_file(entry->file, source)) {
      std::cerr << "tobbin-pack-assets: cannot read " << entry->file << "\n";
      return false;
    }
    if (config::packing::declares_use_strict(source)) {
      std::cerr << "tobbin-pack-assets: " << entry->file << " opens with \"use strict\", which would not hold once "
                << "joined behind " << loader_path << ": put it inside a function of the module\n";
      return false;
    }
    modules.push_back(std::move(source));
    left_out.push_back(path);
  }
  loader->content = config::packing::joined_loader(text, *list, modules);
  return true;
}

int pack_folder(const std::vector<std::string>& args) {
  std::optional<std::string> origin;
  std::optional<std::string> print;
  std::vector<std::string> loaders;
  std::vector<Entry> entries;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--analytics-origin" || arg == "--add" || arg == "--join-loader" || arg == "--print") &&
        i + 1 == args.size()) {
      std::cerr << "tobbin-pack-assets: " << arg << " needs a value\n";
      return 2;
    }
    if (arg == "--join-loader" || arg == "--print") {
      const std::string& value = args[++i];
      if (!valid_asset_path(value)) {
        std::cerr << "tobbin-pack-assets: " << arg << " needs an asset path like /page/renderer.js, not " << value
                  << "\n";
        return 2;
      }
      if (arg == "--print") {
        if (print) {
          std::cerr << kUsage;
          return 2;
        }
        print = value;
      } else if (std::find(loaders.begin(), loaders.end(), value) == loaders.end()) {
        loaders.push_back(value);
      }
    } else if (arg == "--analytics-origin") {
      origin = args[++i];
      if (!config::packing::is_analytics_origin(*origin)) {
        std::cerr << "tobbin-pack-assets: not an https:// origin: " << *origin << "\n";
        return 2;
      }
    } else if (arg == "--add") {
      const std::string& value = args[++i];
      const auto eq = value.find('=');
      if (eq == std::string::npos || !valid_asset_path(std::string_view(value).substr(0, eq)) || eq + 1 == value.size()) {
        std::cerr << "tobbin-pack-assets: --add needs <asset path>=<file>, not " << value << "\n";
        return 2;
      }
      entries.push_back({value.substr(0, eq), fs::path(value.substr(eq + 1)), std::nullopt});
    } else if (arg.starts_with("--")) {
      std::cerr << kUsage;
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != (print ? 1u : 2u)) {
    std::cerr << kUsage;
    return 2;
  }
  const fs::path root = positional[0];
  const fs::path output = print ? fs::path() : fs::path(positional[1]);

  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    if (hidden(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    entries.push_back({"/" + relative.generic_string(), it->path(), std::nullopt});
  }
  if (ec) {
    std::cerr << "tobbin-pack-assets: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].path == entries[i - 1].path) {
      std::cerr << "tobbin-pack-assets: " << entries[i].path << " would be packed from both " << entries[i - 1].file
                << " and " << entries[i].file << "\n";
      return 1;
    }
  }

  std::vector<std::string> left_out;
  for (const auto& loader : loaders) {
    if (!join_loader(entries, loader, left_out)) return 1;
  }
  std::erase_if(entries, [&](const Entry& e) {
    return std::find(left_out.begin(), left_out.end(), e.path) != left_out.end();
  });

  // An asset's content as the table holds it.
  const auto content_of = [&](const Entry& entry, std::string& raw) {
    if (entry.content) {
      raw = *entry.content;
    } else if (!read_file(entry.file, raw)) {
      std::cerr << "tobbin-pack-assets: cannot read " << entry.file << "\n";
      return false;
    }
    if (config::packing::content_type(entry.path) == "text/html" &&
        raw.find(config::packing::kAnalyticsOriginPlaceholder) != std::string::npos) {
      if (!origin) {
        std::cerr << "tobbin-pack-assets: " << entry.file << " uses " << config::packing::kAnalyticsOriginPlaceholder
                  << " but no --analytics-origin was given\n";
        return false;
      }
      raw = config::packing::with_analytics_origin(raw, *origin);
    }
    return true;
  };

  if (print) {
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == *print; });
    if (entry == entries.end()) {
      std::cerr << "tobbin-pack-assets: " << *print << " is not in the table\n";
      return 1;
    }
    std::string raw;
    if (!content_of(*entry, raw)) return 1;
    std::cout.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
  }

  std::ostringstream src;
  src << "// Generated by tobbin-pack-assets from the page folder. Do not edit.\n"
         "#include \"config/assets.hpp\"\n\n"
         "namespace config::detail {\n";
  if (!entries.empty()) src << "namespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string raw;
    std::vector<unsigned char> packed;
    if (!content_of(entries[i], raw)) return 1;
    if (!compress(raw, packed)) {
      std::cerr << "tobbin-pack-assets: cannot compress " << entries[i].file << "\n";
      return 1;
    }
    src << "// " << cpp_string(entries[i].path) << ": " << raw.size() << " bytes\n"
        << "constexpr unsigned char kData" << i << "[] = {";
    write_bytes(src, packed.data(), packed.size());
    src << "\n};\n\n";
  }
  if (entries.empty()) {
    src << "\nstd::span<const Asset> packed_assets() { return {}; }\n\n";
  } else {
    src << "constexpr Asset kAssets[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      src << "    {" << cpp_string(entries[i].path) << ", "
          << cpp_string(config::packing::content_type(entries[i].path)) << ", kData" << i << "},\n";
    }
    src << "};\n\n}  // namespace\n\n"
           "std::span<const Asset> packed_assets() { return kAssets; }\n\n";
  }
  src << "}  // namespace config::detail\n";
  return write_output(output, src.str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--text") return pack_text({args.begin() + 1, args.end()});
  return pack_folder(args);
}
