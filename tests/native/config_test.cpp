/*
 * Tests the config module: the table of granted bridge commands and the per-window gate built on
 * it, the app context from make_app_context, the default icon, and the table of packed page assets
 * with its brotli decoding. Several tests use `granted` as the expected answer, so the gate and
 * the context are checked against the same list the table exposes. The asset tests walk the UI
 * folder on disk and compare each file with what find_asset and asset_bytes serve, so the table
 * must be rebuilt whenever a page changes. The pubkey test must call sodium_init before any
 * libsodium decoding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "build_config.hpp"
#include "config/config.hpp"
#include "config/packing.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Linear search over the whole table; an exact, case-sensitive match is needed, so near misses
// such as a trailing space are refused.
bool granted(std::string_view key) {
  const auto keys = config::granted_commands();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Takes the text between the seven-character "plugin:" prefix and the first '|'; for
// "plugin:window|hide" bar is 13, giving substr(7, 6) == "window". The caller must first ensure
// both the prefix and the bar are present.
std::string family_of(std::string_view key) {
  const auto bar = key.find('|');
  return std::string(key.substr(7, bar - 7));  // after "plugin:"
}

// The output buffer is as long as the input, which is always at least the decoded length; on any
// decoding failure the result is nullopt rather than partial bytes.
std::optional<std::string> base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  // The original alphabet with padding is used, and no characters are ignored, so a newline inside
  // the text makes decoding fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Shrinks the buffer to the decoded length that sodium wrote into size.
  out.resize(size);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps CR bytes, which the CRLF check depends on; a file that cannot be opened
  // reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The family counts must add up to the total: 8+3+4+5+22+8+1+12+4+29 = 96.
TEST(Grant, NinetySixDistinctKeysSplitByFamilyAsGranted) {
  const auto keys = config::granted_commands();
  EXPECT_EQ(keys.size(), 96u);
  // A set collapses repeats, so equal sizes mean every key is distinct.
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size()) << "duplicate key";

  std::map<std::string, int> per_family;
  for (const auto key : keys) {
    // Both checks are asserted before family_of runs, because family_of relies on the prefix and
    // the bar being present.
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    ASSERT_NE(key.find('|'), std::string_view::npos) << key;
    ++per_family[family_of(key)];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},   {"dialog", 3}, {"event", 4},     {"image", 5},    {"menu", 22},
      {"path", 8},  {"resources", 1}, {"tray", 12},  {"webview", 4},  {"window", 29},
  };
  EXPECT_EQ(per_family, expected);
}

TEST(Grant, HoldsTheBridgeCommandsAndNoUpdaterShortcutOrWindowSetter) {
  for (const char* key : {"plugin:event|listen", "plugin:window|start_dragging",
                          "plugin:window|internal_toggle_maximize", "plugin:app|version", "plugin:dialog|open",
                          "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:path|resolve_directory",
                          "plugin:resources|close", "plugin:tray|set_icon_with_as_template",
                          "plugin:webview|internal_toggle_devtools", "plugin:window|scene_identifier"}) {
    EXPECT_TRUE(granted(key)) << key;
  }
  // Besides the excluded plugins and window setters, near misses probe exact matching: a trailing
  // space, a capital letter, a missing prefix, a missing command and the empty key.
  for (const char* key : {"plugin:updater|check", "plugin:updater|download_and_install",
                          "plugin:global-shortcut|register", "plugin:global-shortcut|unregister_all",
                          "plugin:window|set_title", "plugin:window|set_size", "plugin:window|close",
                          "plugin:window|minimize", "plugin:window|maximize", "plugin:window|toggle_maximize",
                          "plugin:window|start_resize_dragging", "plugin:window|set_fullscreen",
                          "plugin:window|hide", "plugin:window|show", "plugin:window|destroy",
                          "plugin:webview|set_webview_size", "plugin:dialog|ask", "plugin:event|listen ",
                          "plugin:Event|listen", "event|listen", "plugin:event", ""}) {
    EXPECT_FALSE(granted(key)) << key;
  }
}

TEST(Grant, CommandAllowedOnlyForGrantedKeysOfLocalPagesInTheTwoWindows) {
  const std::vector<std::string> labels = {"disk-window", "about-window", "main", "", "Disk-Window",
                                           "disk-window ", "disk-window-2", "about-window*", "*"};
  // The granted keys plus six refused ones, so every label is tried with both outcomes.
  std::vector<std::string> keys(config::granted_commands().begin(), config::granted_commands().end());
  for (const char* refused : {"plugin:updater|check", "plugin:global-shortcut|register", "plugin:window|set_title",
                              "plugin:window|start_dragging\n", "window_ready", ""}) {
    keys.emplace_back(refused);
  }
  for (const auto& label : labels) {
    // Only these two exact labels count; padded, suffixed, differently cased or wildcard labels
    // are treated like any other window.
    const bool our_window = label == "disk-window" || label == "about-window";
    for (const bool local : {true, false}) {
      for (const auto& key : keys) {
        // Allowed only when all three conditions hold. With 9 labels, 2 origins and 96+6 keys,
        // that is 1836 checks.
        EXPECT_EQ(config::command_allowed(label, local, key), our_window && local && granted(key))
            << "label '" << label << "' local " << local << " key '" << key << "'";
      }
    }
  }
}

// The version must agree across the context, build_config and the numeric fields of package_info.
TEST(Context, IdentityAndOneVersionEverywhere) {
  const auto ctx = config::make_app_context();
  EXPECT_EQ(ctx.product_name, "Tobbin");
  EXPECT_EQ(ctx.identifier, "com.mavro.tobbin");
  EXPECT_EQ(ctx.frontend_dist, "../ui");
  EXPECT_FALSE(ctx.content_security_policy.has_value());
  EXPECT_TRUE(ctx.global_page_object);

  EXPECT_EQ(ctx.version, "2.10.1");
  EXPECT_EQ(std::string(build_config::kVersion), "2.10.1");
  const auto& pkg = ctx.package_info;
  EXPECT_EQ(pkg.name, "Tobbin");
  EXPECT_EQ(pkg.internal_name, "tobbin");
  EXPECT_EQ(pkg.major, 2u);
  EXPECT_EQ(pkg.minor, 10u);
  EXPECT_EQ(pkg.patch, 1u);
  // version_text joins major, minor and patch with dots: 2, 10, 1 gives "2.10.1".
  EXPECT_EQ(pkg.version_text(), "2.10.1");
  EXPECT_FALSE(pkg.authors.empty());
  EXPECT_FALSE(pkg.description.empty());
  EXPECT_EQ(pkg.description.find('\n'), std::string::npos);

  EXPECT_EQ(ctx.permitted_window_labels, (std::array<std::string_view, 2>{"disk-window", "about-window"}));
  EXPECT_TRUE(std::ranges::equal(ctx.granted_commands, config::granted_commands()));
  // Comparing data pointers proves that the context refers to the same storage as the module's
  // accessors.
  EXPECT_EQ(ctx.default_icon.data(), config::default_icon_rgba().data());
  EXPECT_EQ(ctx.assets.data(), config::all_assets().data());
  EXPECT_EQ(ctx.assets.size(), config::all_assets().size());
}

// facility_settings must be an object with the single key "updater", which in turn holds exactly
// "endpoints" and "pubkey".
TEST(Context, UpdaterIsTheOnlyFacilitySectionWithOneHttpsManifestAddress) {
  const auto ctx = config::make_app_context();
  ASSERT_TRUE(ctx.facility_settings.is_object());
  ASSERT_EQ(ctx.facility_settings.size(), 1u);
  const auto& updater = ctx.facility_settings.at("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.size(), 2u);
  const auto& endpoints = updater.at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  const std::string endpoint = endpoints[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/releases/latest/download/latest.json")) << endpoint;
  EXPECT_EQ(endpoint, build_config::kUpdateEndpoint);
  EXPECT_TRUE(updater.at("pubkey").is_string());
  EXPECT_EQ(updater.at("pubkey").get<std::string>(), build_config::kUpdatePubkey);
}

// The key is the base64 of a whole minisign public-key file, not just its key
// line: the comment line naming the key id, then "Ed", the id and the key.
TEST(Context, UpdatePubkeyIsAnEncodedMinisignKeyFile) {
  // sodium_init returns 0, or 1 if already initialised, and -1 on failure, hence the >= 0 check.
  ASSERT_GE(sodium_init(), 0);
  const std::string pubkey = config::make_app_context().facility_settings["updater"]["pubkey"];
  // The decoded file is the 39-character prefix, 16 hex digits and a newline (56 bytes), then 56
  // base64 characters of a 42-byte key and a newline (57 bytes). That is 113 bytes, which needs
  // ceil(113/3) = 38 groups, or 152 characters.
  EXPECT_EQ(pubkey.size(), 152u);
  const auto file = base64_decode(pubkey);
  ASSERT_TRUE(file.has_value()) << pubkey;
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file->starts_with(prefix)) << *file;
  const auto first_end = file->find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string key_id_hex = file->substr(prefix.size(), first_end - prefix.size());
  ASSERT_EQ(key_id_hex.size(), 16u);
  ASSERT_TRUE(file->ends_with("\n"));
  // Takes the text between the first newline and the final one. With size 113 and first_end 55
  // this is substr(56, 56).
  const std::string key_line = file->substr(first_end + 1, file->size() - first_end - 2);
  const auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value()) << key_line;
  // 42 bytes split as the two-byte "Ed" tag, an 8-byte id at bytes 2 to 9, and a 32-byte key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  std::string id_from_key;
  // Uppercase hex is used, so the comparison with the comment line's hex is case-sensitive.
  for (int i = 9; i >= 2; --i) {  // the id is stored little-endian and printed as a number
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>((*key)[i]));
    id_from_key += hex;
  }
  EXPECT_EQ(id_from_key, key_id_hex);
}

TEST(Icon, ThirtyTwoSquareRgbaWithTransparentOutsideAndOpaqueDisk) {
  const auto icon = config::default_icon_rgba();
  // 32 by 32 pixels at 4 bytes each gives 4096 bytes.
  ASSERT_EQ(icon.size(), 4096u);
  // The alpha of pixel (x, y) is at byte (y*32+x)*4+3; for (31, 31) this is 4095, the last byte.
  const auto alpha = [&](int x, int y) { return icon[(y * 32 + x) * 4 + 3]; };
  for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The central 16 by 16 square must be fully opaque, the first two rows and columns fully
      // transparent, and the last two faint. Pixels outside these bands are not checked.
      if (x >= 8 && x < 24 && y >= 8 && y < 24) {
        EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
      } else if (x < 2 || y < 2) {
        EXPECT_EQ(alpha(x, y), 0) << x << "," << y;  // the shadow falls down and right only
      } else if (x >= 30 || y >= 30) {
        EXPECT_LT(alpha(x, y), 100) << x << "," << y;  // faint shadow at most
      }
    }
  }
  // Blue body at the left edge of the disk, away from shutter and label.
  const unsigned char* side = &icon[(20 * 32 + 5) * 4];
  // Pixel (5, 20) starts at byte (640+5)*4 = 2580; its blue byte must exceed red by more than 60
  // and also exceed green. The bytes are promoted to int, so +60 cannot wrap.
  EXPECT_GT(side[2], side[0] + 60);
  EXPECT_GT(side[2], side[1]);
}

TEST(Assets, EveryPageFileIsServedByteForByteWithItsType) {
  const std::map<std::string, std::string> types = {
      {".html", "text/html"},     {".css", "text/css"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".ico", "image/x-icon"},   {".webp", "image/webp"},       {".json", "application/json"},
      {".map", "application/json"}, {".woff2", "font/woff2"},    {".woff", "font/woff"},
      {".ttf", "font/ttf"},       {".txt", "text/plain"}};
  // Extensions whose files are checked for CRLF line endings.
  const std::set<std::string> text_types = {".html", ".css", ".js", ".mjs", ".svg", ".json", ".map", ".txt"};
  const fs::path root = TOBBIN_UI_DIR;
  // The disk window's loader ships joined with the modules it lists, which
  // are left out of the table (the packer tests hold the joined bytes).
  const std::string loader = "/disk-window/renderer.js";
  std::set<std::string> left_out;
  {
    std::string error;
    // Parses the loader to list the modules it joins; on failure it returns an empty result and
    // sets error.
    const auto list = config::packing::loader_modules(read_file(root / "disk-window" / "renderer.js"), error);
    ASSERT_TRUE(list) << error;
    for (const auto& module : list->paths) left_out.insert("/disk-window/" + module);
  }
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    // Dot-named entries are skipped, and for dot folders recursion is disabled so nothing inside
    // them is visited either.
    if (rel.filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    // Table keys use a leading slash and forward slashes, for example "/about-window/index.html".
    const std::string path = "/" + rel.generic_string();
    SCOPED_TRACE(path);
    const config::Asset* asset = config::find_asset(path);
    if (left_out.contains(path)) {
      EXPECT_EQ(asset, nullptr);
    } else {
      // Counts only the files expected in the table, for the total checked at the end.
      ++files;
      ASSERT_NE(asset, nullptr);
      EXPECT_EQ(asset->path, path);
    }

    const std::string ext = rel.extension().string();
    const auto type = types.find(ext);
    if (asset) {
      // Extension lookup is exact; an unlisted extension must be served as
      // application/octet-stream.
      EXPECT_EQ(asset->content_type, type == types.end() ? "application/octet-stream" : type->second);
    }

    // Pages name the analytics server by a placeholder that the build fills.
    std::string original = read_file(it->path());
    if (ext == ".html") {
      // Replaces every placeholder, so the comparison is made against the bytes the build
      // produces.
      for (auto at = original.find("@TOBBIN_ANALYTICS_ORIGIN@"); at != std::string::npos;
           at = original.find("@TOBBIN_ANALYTICS_ORIGIN@", at)) {
        original.replace(at, std::string_view("@TOBBIN_ANALYTICS_ORIGIN@").size(), TOBBIN_ANALYTICS_ORIGIN);
      }
    }
    // The loader is in the table, but its served bytes are the joined ones, so they cannot equal
    // the file on disk.
    if (asset && path != loader) {
      const auto served = config::asset_bytes(path);
      ASSERT_TRUE(served.has_value());
      EXPECT_EQ(*served, original);
    }

    // Our own text files are written with CRLF.
    if (text_types.contains(ext)) {
      for (std::size_t i = 0; i < original.size(); ++i) {
        if (original[i] == '\n') {
          // Every line feed must follow a carriage return; a line feed at byte 0 fails as well.
          ASSERT_TRUE(i > 0 && original[i - 1] == '\r') << "bare line feed at byte " << i;
        }
      }
    }
  }
  // The rest are the npm files, which have tests of their own.
  const auto npm = nlohmann::json::parse(read_file(TOBBIN_PACKED_NPM_JSON));
  // The table holds exactly the page files counted above plus one entry per item in the packed npm
  // list. The joined modules count in neither.
  EXPECT_EQ(config::all_assets().size(), files + npm.size());
}

TEST(Assets, TableIsSortedAndHoldsBothWindowPages) {
  const auto assets = config::all_assets();
  // Strictly ascending paths also rule out duplicate paths.
  for (std::size_t i = 1; i < assets.size(); ++i) EXPECT_LT(assets[i - 1].path, assets[i].path);
  // Each page says it is ready, itself or through a packed script it loads.
  for (const std::string page : {"/disk-window/index.html", "/about-window/index.html"}) {
    const auto html = config::asset_bytes(page);
    ASSERT_TRUE(html.has_value()) << page;
    // Served pages keep their CRLF line endings.
    EXPECT_NE(html->find("\r\n"), std::string::npos) << page;
    bool ready = html->find("window_ready") != std::string::npos;
    const std::string folder = fs::path(page).parent_path().generic_string();
    const std::regex script(R"re(<script[^>]*\ssrc="([^"]+)")re");
    // Stops at the first script that mentions window_ready. The regex captures a src attribute
    // preceded by whitespace inside a script tag.
    for (std::sregex_iterator it(html->begin(), html->end(), script), end; !ready && it != end; ++it) {
      // Resolves src against the page's folder: "/disk-window" + "/" + "./renderer.js" normalises
      // to "/disk-window/renderer.js".
      const std::string src = fs::path(folder + "/" + (*it)[1].str()).lexically_normal().generic_string();
      const auto js = config::asset_bytes(src);
      ASSERT_TRUE(js.has_value()) << page << " loads " << src << ", which is not packed";
      ready = js->find("window_ready") != std::string::npos;
    }
    EXPECT_TRUE(ready) << page;
  }
}

TEST(Assets, UnknownOrNearMissPathsGiveNothing) {
  // Lookup is exact: no case folding, no slash or space trimming, and no resolving of "..".
  for (const char* path : {"/nope.html", "disk-window/index.html", "/disk-window/", "/disk-window", "",
                           "/", "/DISK-WINDOW/index.html", "/disk-window/index.html ", "//disk-window/index.html",
                           "/.gitattributes", "/disk-window/../about-window/index.html"}) {
    EXPECT_EQ(config::find_asset(path), nullptr) << path;
    EXPECT_FALSE(config::asset_bytes(path).has_value()) << path;
  }
}

TEST(Assets, DecodesLargeFilesAndRefusesDamagedStreams) {
  // Larger than the decoder's first buffer, so the output has to grow.
  std::string big;
  // Multiplying by 7919 modulo 100003 varies the numbers, so the text does not collapse to a tiny
  // stream; lines are added until the text reaches 300000 bytes.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i * 7919 % 100003) + "\r\n";
  // The buffer is sized for the worst case; it is then cut to the size the encoder reports.
  std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(big.size()));
  std::size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, big.size(),
                                    reinterpret_cast<const std::uint8_t*>(big.data()), &size, packed.data()));
  packed.resize(size);

  // This overload decodes an Asset built here, bypassing the table.
  const auto decoded = config::asset_bytes(config::Asset{"/big.js", "text/javascript", packed});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, big);

  // A stream one byte short must be refused rather than returned partly decoded.
  const std::span<const unsigned char> truncated(packed.data(), packed.size() - 1);
  EXPECT_FALSE(config::asset_bytes(config::Asset{"/big.js", "text/javascript", truncated}).has_value());
  auto trailing = packed;
  trailing.push_back(0);
  // Extra bytes after a complete stream must also make decoding fail.
  EXPECT_FALSE(config::asset_bytes(config::Asset{"/big.js", "text/javascript", trailing}).has_value());
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff};
  // Bytes that are not a valid brotli stream give nothing.
  EXPECT_FALSE(config::asset_bytes(config::Asset{"/x", "text/html", garbage}).has_value());
}
