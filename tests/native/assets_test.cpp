// The packed table as the program ships it, and the packer that builds it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "config/assets.hpp"
#include "config/packing.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The marker that packing replaces with the configured origin in HTML pages; the origin test below
// checks that no shipped HTML page still holds it.
constexpr std::string_view kPlaceholder = "@TOBBIN_ANALYTICS_ORIGIN@";

// An engine may refuse a script, style, image or font served under this type.
TEST(PackedAssets, NoFileIsServedAsOctetStream) {
  // Fails first on an empty table, since otherwise the loop below would check nothing and pass.
  ASSERT_FALSE(config::all_assets().empty());
  for (const auto& asset : config::all_assets()) {
    // content_type gives application/octet-stream to any extension it does not know (see the
    // content-type cases below), so this catches a packed file whose kind the packer cannot name.
    EXPECT_NE(asset.content_type, "application/octet-stream") << asset.path;
    EXPECT_NE(asset.content_type, "") << asset.path;
  }
}

TEST(PackedAssets, NpmFilesAreServedByteForByteFromNodeModules) {
  // TOBBIN_PACKED_NPM_JSON holds a JSON object mapping each served path to its source file,
  // relative to TOBBIN_SOURCE_DIR; each entry must be in the table, be typed by its extension, and
  // decode to exactly the source file's bytes.
  const json npm = json::parse(read_file(TOBBIN_PACKED_NPM_JSON));
  ASSERT_TRUE(npm.is_object());
  for (const auto& [path, source] : npm.items()) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(source.is_string());
    const config::Asset* asset = config::find_asset(path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->content_type, config::packing::content_type(path));
    // asset_bytes returns an optional that is empty when the stored data cannot be decoded, so it
    // is checked before the bytes are compared.
    const auto served = config::asset_bytes(*asset);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, read_file(fs::path(TOBBIN_SOURCE_DIR) / source.get<std::string>()));
  }

  // What the pages load by name.
  std::map<std::string, std::string> wanted = {{"/shared/posthog.js", "text/javascript"}};
  // Builds the eight font paths, 2 families by 2 subsets by 2 weights, e.g.
  // /shared/fonts/atkinson-hyperlegible-latin-ext-700-normal.woff2; with the script that makes
  // nine required entries.
  for (const char* family : {"atkinson-hyperlegible", "atkinson-hyperlegible-mono"}) {
    for (const char* subset : {"latin", "latin-ext"}) {
      for (const char* weight : {"400", "700"}) {
        wanted[std::string("/shared/fonts/") + family + "-" + subset + "-" + weight + "-normal.woff2"] = "font/woff2";
      }
    }
  }
  for (const auto& [path, type] : wanted) {
    const config::Asset* asset = config::find_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->content_type, type) << path;
    const auto served = config::asset_bytes(*asset);
    ASSERT_TRUE(served.has_value()) << path;
    if (type == "font/woff2") {
      // A WOFF2 file starts with the four bytes "wOF2", so a served font that starts otherwise is
      // not the font file.
      EXPECT_TRUE(served->starts_with("wOF2")) << path;
    } else {
      // The script has no signature to check; a size over 10000 bytes only rules out an empty or
      // stub file.
      EXPECT_GT(served->size(), 10000u) << path;
    }
  }
}

TEST(PackedAssets, PagesCarryTheOriginOfTheConfiguredAnalyticsHost) {
  // The origin the build packed with must itself pass is_analytics_origin, and the configured host
  // must be exactly that origin or that origin followed by a path starting with '/'.
  const std::string origin = TOBBIN_ANALYTICS_ORIGIN;
  const std::string host = build_config::kAnalyticsHost;
  EXPECT_TRUE(config::packing::is_analytics_origin(origin)) << origin;
  ASSERT_TRUE(host.starts_with(origin)) << host;
  EXPECT_TRUE(host.size() == origin.size() || host[origin.size()] == '/') << host;

  // Only text/html assets are checked, because the packer fills the origin in HTML only; a script
  // may keep the marker as written (see the packer test).
  for (const auto& asset : config::all_assets()) {
    if (asset.content_type != "text/html") continue;
    const auto html = config::asset_bytes(asset);
    ASSERT_TRUE(html.has_value()) << asset.path;
    EXPECT_EQ(html->find(kPlaceholder), std::string::npos) << asset.path;
  }
}

// The program ships the disk window's loader joined with its modules, which
// are not in the table, in the loader's order.
TEST(PackedAssets, DiskWindowLoaderShipsJoinedWithItsModules) {
  const fs::path folder = fs::path(TOBBIN_UI_DIR) / "disk-window";
  const std::string loader = read_file(folder / "renderer.js");
  std::string error;
  // loader_modules parses the module list out of renderer.js; when it cannot, it returns an empty
  // result and fills error, which the assertion prints.
  const auto list = config::packing::loader_modules(loader, error);
  ASSERT_TRUE(list) << error;
  ASSERT_FALSE(list->paths.empty());
  std::vector<std::string> modules;
  // Each listed module is read in list order, and none may keep its own table entry, since the
  // joined loader already carries its text.
  for (const auto& module : list->paths) {
    modules.push_back(read_file(folder / module));
    EXPECT_EQ(config::find_asset("/disk-window/" + module), nullptr) << module;
  }
  // The served loader must equal exactly what joined_loader builds from the loader source, the
  // parsed list and the module texts in that order.
  const auto served = config::asset_bytes("/disk-window/renderer.js");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served, config::packing::joined_loader(loader, *list, modules));
  // What is left of the loader lists nothing to load.
  EXPECT_NE(served->find(std::string(config::packing::kLoaderModulesStart) + "];"), std::string::npos);
}

TEST(Packing, UseStrictDirectiveIsFoundWhereverItWouldHold) {
  // Each pair is a script and whether declares_use_strict should find the directive: true after
  // CRLF lines, with single quotes and no semicolon, after line and block comments and
  // indentation, or after another directive; false when commented out, inside a function, assigned
  // as a value, with an extra space, with an escape in place of the space, or unterminated.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\"use strict\";\r\nvar a = 1;\r\n", true},
      {"'use strict'\nvar a;", true},
      {"\xEF\xBB\xBF\"use strict\";", true},
      {"// Module.\r\n/* more\r\n   words */\r\n  \"use strict\";\r\n", true},
      {"\"other directive\";\r\n'use strict';\r\n", true},
      {"", false},
      {"var a = 1;\r\n", false},
      {"// \"use strict\";\r\nvar a;", false},
      {"/* \"use strict\" */ var a;", false},
      {"function f() {\r\n  \"use strict\";\r\n}\r\n", false},
      {"var s = \"use strict\";", false},
      {"\"use strict \";", false},
      {"\"use\\x20strict\";", false},
      {"\"use strict", false},
  };
  for (const auto& [script, strict] : cases) EXPECT_EQ(config::packing::declares_use_strict(script), strict) << script;
}

TEST(Packing, ContentTypeOfEveryKindOfPageFile) {
  // Extensions match without regard to case (ICON.PNG, Face.WOFF2) and only the last one counts:
  // app.js.map is JSON, archive.tar.gz unknown. A name that is only an extension, an extension on
  // a folder segment, or a trailing dot falls back to application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html"},
      {"/disk-window/styles.css", "text/css"},
      {"/shared/posthog.js", "text/javascript"},
      {"module.mjs", "text/javascript"},
      {"icon.svg", "image/svg+xml"},
      {"icon.png", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"photo.jpeg", "image/jpeg"},
      {"spinner.gif", "image/gif"},
      {"favicon.ico", "image/x-icon"},
      {"art.webp", "image/webp"},
      {"strings.json", "application/json"},
      {"app.js.map", "application/json"},
      {"face.woff2", "font/woff2"},
      {"face.woff", "font/woff"},
      {"face.ttf", "font/ttf"},
      {"LICENSE.txt", "text/plain"},
      {"ICON.PNG", "image/png"},
      {"Face.WOFF2", "font/woff2"},
      {"archive.tar.gz", "application/octet-stream"},
      {"probe.bin", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".html", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(config::packing::content_type(name), type) << name;
}

TEST(Packing, AnalyticsOriginIsSchemeHostAndPortOnly) {
  // Accepted: https with a host name, an IPv4 address or a bracketed IPv6 address, and an optional
  // port.
  for (const char* good : {"https://us.i.posthog.com", "https://eu.i.posthog.com", "https://localhost:8443",
                           "https://10.0.0.1", "https://[::1]:443", "https://a-b.example"}) {
    EXPECT_TRUE(config::packing::is_analytics_origin(good)) << good;
  }
  // Refused: empty, plain http, no host, any path even a lone slash, an upper-case scheme, an
  // empty, six-digit or non-numeric port, user info, quotes, markup or a trailing space, a host
  // starting with a hyphen or holding an underscore, broken brackets, another scheme, and a
  // scheme-relative form.
  for (const char* bad : {"", "http://us.i.posthog.com", "https://", "https://us.i.posthog.com/",
                          "https://us.i.posthog.com/ingest", "HTTPS://x.com", "https://x.com:", "https://x.com:123456",
                          "https://x.com:8a", "https://user@x.com", "https://x.com\"", "https://x.com'><script>",
                          "https://x.com ", "https://-x.com", "https://x_y.com", "https://[::1", "https://[]",
                          "https://[::1]x", "javascript:alert(1)", "//x.com"}) {
    EXPECT_FALSE(config::packing::is_analytics_origin(bad)) << bad;
  }
}

TEST(Packing, PlaceholderIsReplacedEverywhereAndNothingElse) {
  const std::string origin = "https://eu.i.posthog.com";
  // Every whole marker is replaced, back-to-back ones included, and the text around it stays byte
  // for byte; a marker without its closing @ is left alone, and in @@marker@@ only the inner
  // marker matches, leaving one @ on each side.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"no placeholder", "no placeholder"},
      {"@TOBBIN_ANALYTICS_ORIGIN@", origin},
      {"connect-src 'self' @TOBBIN_ANALYTICS_ORIGIN@;\r\nvar h = \"@TOBBIN_ANALYTICS_ORIGIN@/e\";",
       "connect-src 'self' " + origin + ";\r\nvar h = \"" + origin + "/e\";"},
      {"@TOBBIN_ANALYTICS_ORIGIN@@TOBBIN_ANALYTICS_ORIGIN@", origin + origin},
      {"@TOBBIN_ANALYTICS_ORIGIN", "@TOBBIN_ANALYTICS_ORIGIN"},
      {"@@TOBBIN_ANALYTICS_ORIGIN@@", "@" + origin + "@"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(config::packing::with_analytics_origin(html, origin), expected) << html;
  }
}

// The packer itself, run on a small folder, its output read back.
class Packer : public ::testing::Test {
 protected:
  // One row of the generated table: its content type and its bytes after decoding.
  struct Packed {
    std::string type;
    std::string bytes;
  };

  // Runs the built packer with a 60-second limit; tests check the outcome's success flag and its
  // text, which holds either what --print printed or the error message.
  platform::ProcessOutcome pack(const std::vector<std::string>& args) {
    return platform::run_process(TOBBIN_PACK_ASSETS_PATH, args, std::chrono::seconds(60));
  }

  // The generated table: each asset's type and its bytes once decompressed.
  static std::map<std::string, Packed> read_table(const std::string& source) {
    // The first pass collects every array named kData<n> with its bytes, keyed by array name; the
    // byte pattern takes only lower-case two-digit hex such as 0x1f.
    std::map<std::string, std::vector<unsigned char>> data;
    const std::regex array(R"(constexpr unsigned char (kData\d+)\[\] = \{([^}]*)\};)");
    const std::regex byte(R"(0x([0-9a-f]{2}))");
    for (std::sregex_iterator it(source.begin(), source.end(), array), end; it != end; ++it) {
      const std::string body = (*it)[2];
      auto& bytes = data[(*it)[1]];
      for (std::sregex_iterator b(body.begin(), body.end(), byte); b != end; ++b) {
        bytes.push_back(static_cast<unsigned char>(std::stoi((*b)[1], nullptr, 16)));
      }
    }
    std::map<std::string, Packed> table;
    // The second pass reads each {"path", "type", kDataN} row; at() throws if a row names an array
    // the first pass did not find.
    const std::regex row(R"re(\{"([^"]*)", "([^"]*)", (kData\d+)\},)re");
    for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) {
      const auto& bytes = data.at((*it)[3]);
      // The raw bytes are wrapped in an Asset with empty path and type so that asset_bytes decodes
      // them as the program would; a failed decode is reported and the row keeps an empty string.
      const auto decoded = config::asset_bytes(config::Asset{"", "", bytes});
      EXPECT_TRUE(decoded.has_value()) << (*it)[1];
      // The map orders rows by path, which the tests rely on when they compare path lists.
      table[(*it)[1]] = {(*it)[2], decoded.value_or("")};
    }
    return table;
  }

  // The embedded text: one literal in pieces, with octal escapes.
  static std::string read_text(const std::string& source) {
    // Walks from the '=' of the kText declaration to the ";\n" that ends it, toggling at each
    // double quote so that only characters inside the literal's pieces are kept.
    const auto start = source.find("static constexpr char kText[] =");
    const auto end = source.find(";\n", start);
    EXPECT_NE(start, std::string::npos);
    std::string text;
    bool quoted = false;
    for (std::size_t i = source.find('=', start) + 1; i < end; ++i) {
      const char c = source[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\') {
        // Every backslash inside a piece is read as a three-digit octal escape, e.g. \042 gives a
        // double quote, and i skips those three digits; any other escape form would be misread.
        text += static_cast<char>(std::stoi(source.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else if (quoted) {
        text += c;
      }
    }
    return text;
  }

  // Builds a small page folder: an HTML page with the marker twice, a script with the marker in a
  // comment, and a JSON file, plus .git and .gitattributes entries that the expected path lists
  // show are left out. The font lies outside ui and enters the table only through --add.
  void SetUp() override {
    ui = dir.path() / "ui";
    out = (dir.path() / "table.cpp").string();
    fs::create_directories(ui / "disk-window");
    fs::create_directories(ui / ".git");
    write_file(ui / "disk-window" / "index.html",
               "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src @TOBBIN_ANALYTICS_ORIGIN@\">\r\n"
               "<script>var host = \"@TOBBIN_ANALYTICS_ORIGIN@\";</script>\r\n");
    write_file(ui / "disk-window" / "app.js", "// @TOBBIN_ANALYTICS_ORIGIN@ stays as written\r\n");
    write_file(ui / "disk-window" / "strings.json", "{}");
    write_file(ui / ".git" / "config", "hidden");
    write_file(ui / ".gitattributes", "* -text\n");
    font = (dir.path() / "outside" / "face.woff2").string();
    fs::create_directories(dir.path() / "outside");
    // The length 7 keeps the embedded zero byte, which construction from a bare C string would
    // stop at, so binary data must survive packing.
    write_file(font, std::string("wOF2\0\1\2", 7));
  }

  // dir owns the temporary folder; ui, out and font are paths under it set by SetUp.
  TempDir dir;
  fs::path ui;
  std::string out;
  std::string font;
};

TEST_F(Packer, FillsTheOriginInHtmlOnlyAndAddsNamedFiles) {
  // --add maps a served path to a file outside the folder; the positional arguments are the page
  // folder and the output file.
  const auto result = pack({"--analytics-origin", "https://eu.i.posthog.com:8443", "--add",
                            "/shared/fonts/face.woff2=" + font, ui.string(), out});
  ASSERT_TRUE(result.success) << result.text;
  const auto table = read_table(read_file(out));
  std::vector<std::string> paths;
  for (const auto& [path, packed] : table) paths.push_back(path);
  // The .git folder and .gitattributes are absent, and the added font sits among the folder's
  // files in path order.
  EXPECT_EQ(paths, (std::vector<std::string>{"/disk-window/app.js", "/disk-window/index.html",
                                             "/disk-window/strings.json", "/shared/fonts/face.woff2"}));

  const auto& html = table.at("/disk-window/index.html");
  EXPECT_EQ(html.type, "text/html");
  // Both markers are filled with the origin, its port kept, and the CRLF line ends are untouched.
  EXPECT_EQ(html.bytes,
            "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src https://eu.i.posthog.com:8443\">\r\n"
            "<script>var host = \"https://eu.i.posthog.com:8443\";</script>\r\n");
  // The script keeps its marker as written, since filling applies only to text/html.
  EXPECT_EQ(table.at("/disk-window/app.js").bytes, "// @TOBBIN_ANALYTICS_ORIGIN@ stays as written\r\n");
  EXPECT_EQ(table.at("/disk-window/app.js").type, "text/javascript");
  EXPECT_EQ(table.at("/disk-window/strings.json").type, "application/json");
  EXPECT_EQ(table.at("/shared/fonts/face.woff2").type, "font/woff2");
  EXPECT_EQ(table.at("/shared/fonts/face.woff2").bytes, std::string("wOF2\0\1\2", 7));
}

TEST_F(Packer, RefusesWhatWouldShipABrokenTable) {
  const std::string page = ui.string();
  // "placeholder without an origin" fails because the pages hold the marker but no
  // --analytics-origin is given; "a path packed twice" uses --add on a path the folder already
  // supplies.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"placeholder without an origin", {page, out}},
      {"origin over http", {"--analytics-origin", "http://eu.i.posthog.com", page, out}},
      {"origin with a path", {"--analytics-origin", "https://eu.i.posthog.com/i", page, out}},
      {"origin missing its value", {page, out, "--analytics-origin"}},
      {"a path packed twice",
       {"--analytics-origin", "https://a.example", "--add", "/disk-window/app.js=" + font, page, out}},
      {"a hidden asset path", {"--analytics-origin", "https://a.example", "--add", "/shared/.face=" + font, page, out}},
      {"an asset path with a parent step",
       {"--analytics-origin", "https://a.example", "--add", "/shared/../face.woff2=" + font, page, out}},
      {"an asset path without its slash",
       {"--analytics-origin", "https://a.example", "--add", "face.woff2=" + font, page, out}},
      {"an added file that is missing",
       {"--analytics-origin", "https://a.example", "--add", "/shared/gone.js=" + font + ".gone", page, out}},
      {"a missing folder", {"--analytics-origin", "https://a.example", page + "-gone", out}},
  };
  for (const auto& [what, args] : cases) {
    EXPECT_FALSE(pack(args).success) << what;
    // out never exists before a case, so this shows each refused run wrote no partial table.
    EXPECT_FALSE(fs::exists(out)) << what;
  }
}

TEST_F(Packer, EmbedsOneFileAsTextWithItsPlaceholdersEachOnce) {
  const fs::path script = dir.path() / "page-object.js";
  std::string text = "var TOKEN = \"@TOKEN@\";\nvar LABEL = \"@LABEL@\"; // \xe2\x80\xa8 \\ \" ?" "?=\n";
  text += std::string(1, '\0') + "\x7f\xff" + std::string(100, 'x') + "\t\r\n";
  write_file(script, text);
  const std::string cpp = (dir.path() / "text.cpp").string();
  // --text takes a qualified function name, the input file, the output file and then each quoted
  // placeholder; the namespace and the function name come from the qualified name, as the two
  // finds below check.
  auto result = pack({"--text", "shell::gtk::page_object_template", script.string(), cpp, "\"@TOKEN@\"",
                      "\"@LABEL@\""});
  ASSERT_TRUE(result.success) << result.text;
  const std::string source = read_file(cpp);
  EXPECT_NE(source.find("namespace shell::gtk {"), std::string::npos);
  EXPECT_NE(source.find("std::string_view page_object_template() {"), std::string::npos);
  EXPECT_EQ(read_text(source), text);

  // Each placeholder must appear exactly once and with its quotes, or the run fails.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"a placeholder missing", "var TOKEN = \"@TOKEN@\";\n"},
      {"a placeholder twice", "\"@TOKEN@\" \"@LABEL@\" \"@LABEL@\"\n"},
      {"a placeholder without its quotes", "@TOKEN@ \"@LABEL@\"\n"},
  };
  for (const auto& [what, body] : refused) {
    // The output is removed first so the exists check shows that the refused run wrote nothing.
    fs::remove(cpp);
    write_file(script, body);
    EXPECT_FALSE(pack({"--text", "shell::gtk::page_object_template", script.string(), cpp, "\"@TOKEN@\"",
                       "\"@LABEL@\""})
                     .success)
        << what;
    EXPECT_FALSE(fs::exists(cpp)) << what;
  }
  write_file(script, text);
  // A name whose last part starts with a digit, and one holding a triple colon, are both refused.
  EXPECT_FALSE(pack({"--text", "shell::gtk::2bad", script.string(), cpp}).success);
  EXPECT_FALSE(pack({"--text", "a:::b", script.string(), cpp}).success);
}

// A loader and its modules, as the disk window has them.
class JoiningPacker : public Packer {
 protected:
  // The list spans lines, puts two names on one line, reaches a nested folder and is not in
  // alphabetical order, so the join must follow the list, not the folder.
  static constexpr const char* kLoader =
      "// Loader.\r\n"
      "(function () {\r\n"
      "  \"use strict\";\r\n"
      "  var MODULES = [\r\n"
      "    \"modules/state.js\",\r\n"
      "    \"modules/deep/late.js\", \"modules/init.js\"\r\n"
      "  ];\r\n"
      "  document.body.className = \"theme-future1\";\r\n"
      "  MODULES.forEach(load);\r\n"
      "})();\r\n";

  void SetUp() override {
    Packer::SetUp();
    write_pages();
  }

  // The error test calls this again before each case to restore any file a previous case
  // overwrote.
  void write_pages() {
    fs::create_directories(ui / "disk-window" / "modules" / "deep");
    write_file(ui / "disk-window" / "renderer.js", kLoader);
    // One ends without a semicolon and the next starts with a parenthesis: run
    // on, they would call 1. The last has no line end.
    write_file(ui / "disk-window" / "modules" / "state.js", "var state = 1\r\n");
    write_file(ui / "disk-window" / "modules" / "deep" / "late.js", "(function () {})() // last\r\nvar x = 2");
    write_file(ui / "disk-window" / "modules" / "init.js", "// init\r\ninit();\r\n");
    // unlisted.js is not named in the list, so it keeps its own table entry.
    write_file(ui / "disk-window" / "modules" / "unlisted.js", "var unlisted;\r\n");
  }

  std::vector<std::string> join_args(std::vector<std::string> extra = {}) {
    // Every join run gives an origin and names the served loader path; extra adds the folder, the
    // output or --print options.
    std::vector<std::string> args{"--analytics-origin", "https://a.example", "--join-loader", "/disk-window/renderer.js"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_F(JoiningPacker, LoaderHoldsEveryModuleInOrderAndTheModulesLeaveTheTable) {
  auto args = join_args({ui.string(), out});
  const auto result = pack(args);
  ASSERT_TRUE(result.success) << result.text;
  const auto table = read_table(read_file(out));
  std::vector<std::string> paths;
  for (const auto& [path, packed] : table) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/disk-window/app.js", "/disk-window/index.html",
                                             "/disk-window/modules/unlisted.js", "/disk-window/renderer.js",
                                             "/disk-window/strings.json"}));
  // The list is emptied to "[]" and each module follows after "\r\n;\r\n", so state.js's trailing
  // 1 and late.js's opening parenthesis stay apart, and late.js, which has no final line end,
  // still ends its line before init.js.
  const std::string joined =
      "// Loader.\r\n"
      "(function () {\r\n"
      "  \"use strict\";\r\n"
      "  var MODULES = [];\r\n"
      "  document.body.className = \"theme-future1\";\r\n"
      "  MODULES.forEach(load);\r\n"
      "})();\r\n"
      "\r\n;\r\n"
      "var state = 1\r\n"
      "\r\n;\r\n"
      "(function () {})() // last\r\nvar x = 2"
      "\r\n;\r\n"
      "// init\r\ninit();\r\n";
  EXPECT_EQ(table.at("/disk-window/renderer.js").bytes, joined);
  EXPECT_EQ(table.at("/disk-window/renderer.js").type, "text/javascript");

  // Printed as the table holds it; a module left out is not there to print.
  const auto printed = pack(join_args({"--print", "/disk-window/renderer.js", ui.string()}));
  ASSERT_TRUE(printed.success) << printed.text;
  EXPECT_EQ(printed.text, joined);
  // Without --join-loader, --print gives the loader file as written.
  const auto plain = pack({"--print", "/disk-window/renderer.js", ui.string()});
  ASSERT_TRUE(plain.success) << plain.text;
  EXPECT_EQ(plain.text, kLoader);
  // A joined module has no table entry left, so printing it fails.
  EXPECT_FALSE(pack(join_args({"--print", "/disk-window/modules/state.js", ui.string()})).success);

  // The modules may come from elsewhere, as any packed file.
  const fs::path elsewhere = dir.path() / "elsewhere-init.js";
  write_file(elsewhere, "init2();\r\n");
  fs::remove(ui / "disk-window" / "modules" / "init.js");
  // The folder's init.js was removed and --add supplies it from elsewhere, so the added file's
  // text must end the joined loader.
  const auto added = pack(join_args({"--add", "/disk-window/modules/init.js=" + elsewhere.string(), "--print",
                                     "/disk-window/renderer.js", ui.string()}));
  ASSERT_TRUE(added.success) << added.text;
  EXPECT_TRUE(added.text.ends_with("\r\n;\r\ninit2();\r\n")) << added.text;
}

TEST_F(JoiningPacker, RefusesALoaderItCannotJoinWithAClearError) {
  const std::string loader_start = "(function () {\r\n  var MODULES = [";
  const std::string loader_end = "];\r\n})();\r\n";
  struct Case {
    std::string what;
    std::string loader;  // empty: the fixture's
    std::vector<std::pair<std::string, std::string>> files;  // written under disk-window/
    std::string message;  // a part of the error
  };
  // Each case gives a loader (empty means the fixture's), files to overwrite under disk-window,
  // and a piece the error text must hold; the first case's list is named modules in lower case, so
  // no module list is found.
  const std::vector<Case> cases = {
      {"no module list", "(function () {\r\n  var modules = [\"modules/state.js\"];\r\n})();\r\n", {}, "no module list"},
      {"an empty list", loader_start + loader_end, {}, "no modules"},
      {"a listed module missing", loader_start + "\"modules/state.js\", \"modules/gone.js\"" + loader_end, {},
       "modules/gone.js"},
      {"a module opening with use strict", "", {{"modules/init.js", "// init\r\n\"use strict\";\r\ninit();\r\n"}},
       "use strict"},
      {"single quotes", loader_start + "'modules/state.js'" + loader_end, {}, "line 2"},
      {"a trailing comma", loader_start + "\"modules/state.js\",\r\n" + loader_end, {}, "line 3"},
      {"a name, not a literal", loader_start + "STATE" + loader_end, {}, "double-quoted"},
      {"a parent step", loader_start + "\"../index.html\"" + loader_end, {}, "../index.html"},
      {"an absolute path", loader_start + "\"/disk-window/modules/state.js\"" + loader_end, {}, "/disk-window"},
      {"a module twice", loader_start + "\"modules/state.js\", \"modules/state.js\"" + loader_end, {}, "twice"},
      {"the loader itself", loader_start + "\"renderer.js\"" + loader_end, {}, "itself"},
      {"two lists", loader_start + "\"modules/state.js\"" + loader_end + loader_start + "\"modules/init.js\"" + loader_end,
       {}, "more than one"},
      {"an unclosed list", loader_start + "\"modules/state.js\"\r\n})();\r\n", {}, "expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_pages();
    if (!c.loader.empty()) write_file(ui / "disk-window" / "renderer.js", c.loader);
    for (const auto& [name, body] : c.files) write_file(ui / "disk-window" / name, body);
    // Removing the output before each run makes the exists check below show that the refused run
    // wrote nothing.
    fs::remove(out);
    const auto result = pack(join_args({ui.string(), out}));
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.text.find(c.message), std::string::npos) << result.text;
    EXPECT_FALSE(fs::exists(out));
  }
  write_pages();
  // A loader path that names no packed file fails, and the error names that path.
  const auto missing_loader = pack({"--analytics-origin", "https://a.example", "--join-loader", "/disk-window/main.js",
                                    ui.string(), out});
  EXPECT_FALSE(missing_loader.success);
  EXPECT_NE(missing_loader.text.find("/disk-window/main.js"), std::string::npos) << missing_loader.text;
  // A loader path without its leading slash is also refused, here run without an origin too, and
  // neither refused run leaves an output file.
  EXPECT_FALSE(pack({"--join-loader", "disk-window/renderer.js", ui.string(), out}).success);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
