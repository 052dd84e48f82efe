// The store: file form, loading and repairs, and that no write loses data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fs.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::read_store_text;
using test_support::write_store_text;

// Lower-case version-4 form: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// Stamps always end in .000Z; the milliseconds are never filled in.
const std::regex kTimestamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.000Z$)");

// What an unusable launch configuration becomes, and the default disk template.
const char* const kEmptyLaunch =
    R"({"apps": [], "browserWindows": [], "externalFiles": [], "order": ["apps", "urls", "externalFiles"]})";

class Store : public ::testing::Test {
 protected:
  // Each test starts with no store file in the test data folder.
  void SetUp() override {
    test_support::data_dir();
    test_support::clear_store();
  }
  // Writes the bytes as given, so tests can store text the writer would never produce.
  static json load_text(const std::string& text) {
    write_store_text(text);
    return settings::load_settings();
  }
};

// Sorted, so tests can compare against a fixed list.
std::vector<std::string> data_entries() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(test_support::data_dir())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Copies of unparsable stores, found by their settings.json.corrupt- prefix.
std::vector<fs::path> kept_aside() {
  std::vector<fs::path> out;
  for (const auto& name : data_entries())
    if (name.rfind("settings.json.corrupt-", 0) == 0) out.push_back(test_support::data_dir() / name);
  return out;
}

// What loading gives when there is no usable store.
json repaired_defaults() {
  json d = settings::default_document();
  settings::repair(d);
  return d;
}

// Every line is one "[tobbin] " diagnostic, and there is at least one.
void expect_diagnostics(const std::string& err) {
  EXPECT_FALSE(err.empty());
  std::istringstream in(err);
  // getline splits on newlines, so every line, including a last one without a newline, must start
  // with the prefix.
  for (std::string line; std::getline(in, line);) EXPECT_EQ(line.rfind("[tobbin] ", 0), 0u) << line;
}

// ---------------------------------------------------------------------------
// File form

// The same document as the golden file, compact, keys unsorted and escapes in
// upper case: the writer alone must bring it to the file form.
const char* const kCompactDocument = R"json({"windowSizes":{"other":{},"main":{"x":2.5,"width":540,"height":440},"disk":{"width":720,"height":700}},"theme":"future1","textScale":1.25,"updateEndpoint":"https:\/\/updates.example.com\/manifest.json","\u00E9tat":-2.5,
"disks":[{"openCount":18446744073709551615,"name":"Caf\u00E9 \u2615 \uD83D\uDE00 \u2028","launch":{"order":["urls","apps","externalFiles"],"externalFiles":[{"path":"/home/u/Notes","openWithName":"Files","openWith":"/usr/bin/files","name":"Notes","kind":"folder"}],"browserWindows":[{"urls":["https://example.com/?q=a&b=\"c\"","https://example.org/\\path"],"name":"Research"},{"urls":[],"name":"Window 2"}],"browser":{"path":"/usr/bin/firefox","name":"Firefox"},"apps":[{"path":"/usr/bin/editor","openWith":"","name":"Editor"}]},"id":"0b7a5c1e-3f2d-4c8a-9e61-2d4f8a7b9c10","createdAt":"2024-03-01T09:15:00.000Z"},
{"openCount":0,"name":"tab\tnl\nnul\u0000 bell\u0007 esc\u001B us\u001F bs\b ff\f cr\r quote\" slash\/ back\\","launch":{"order":[],"externalFiles":[],"browserWindows":[],"apps":[]},"id":"","createdAt":"1970-01-01T00:00:00.000Z"}],
"persistentApps":[{"path":"/usr/bin/mail","name":"Mail","executableName":"mail"}],"hideCloseAppsWarningOnEject":true,"diskTemplate":{"order":["apps","urls","externalFiles"],"externalFiles":[],"browserWindows":[],"apps":[]},"currentDiskId":"0b7a5c1e-3f2d-4c8a-9e61-2d4f8a7b9c10","colorMode":"dark","autoUpdates":false,"Zoom":0.1})json";

// The expected file form, byte for byte, kept in the test data folder.
std::string golden() { return test_support::read_file(fs::path(TOBBIN_TEST_DATA) / "settings.golden.json"); }

// To match, the writer must sort the keys, indent, write slashes unescaped and write non-ASCII as
// raw UTF-8.
TEST_F(Store, WriterProducesTheGoldenFileForm) {
  settings::write_settings_file(json::parse(kCompactDocument));
  EXPECT_EQ(read_store_text(), golden());
}

// Loading the golden file changes nothing in this document: the unknown Zoom and the empty other
// entry survive. So it equals the compact form, and writing it again gives the same bytes.
TEST_F(Store, LoadingAndWritingTheFileFormIsByteIdentical) {
  write_store_text(golden());
  json doc = settings::load_settings();
  EXPECT_EQ(doc, json::parse(kCompactDocument));
  settings::write_settings_file(doc);
  EXPECT_EQ(read_store_text(), golden());
}

// A float always keeps a fractional part, so 100.0 is not written as 100 and reads back as a
// float. Integers, up to the largest unsigned, are written bare. A float uses the fewest digits
// that read back exactly, which is why 0.1 + 0.2 shows all seventeen.
TEST(FileForm, NumbersKeepTheirKindAndReadBackExactly) {
  struct Case {
    json value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {1.25, "1.25"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {720u, "720"},
      {std::int64_t{-1}, "-1"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(settings::to_file_text(json{{"v", c.value}}), std::string("{\n  \"v\": ") + c.text + "\n}");
    json back = json::parse(c.text);
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(back.is_number_float(), c.value.is_number_float());
  }
}

TEST(FileForm, TextEscapesOnlyWhatJsonNeeds) {
  auto written = [](const std::string& s) { return settings::to_file_text(json{{"v", s}}); };
  auto expect = [](const std::string& escaped) { return "{\n  \"v\": \"" + escaped + "\"\n}"; };
  const std::map<int, std::string> short_forms = {{8, "\\b"}, {9, "\\t"}, {10, "\\n"}, {12, "\\f"}, {13, "\\r"}};
  for (int c = 0; c < 0x20; ++c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", c);
    auto it = short_forms.find(c);
    EXPECT_EQ(written(std::string(1, static_cast<char>(c))), expect(it != short_forms.end() ? it->second : hex))
        << "control " << c;
  }
  // Quote and backslash are escaped; the slash is written as it is.
  EXPECT_EQ(written("\"\\/"), expect("\\\"\\\\/"));
  // DEL, non-ASCII and the line separator as their bytes.
  EXPECT_EQ(written("\x7f \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"), expect("\x7f \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"));
  // An empty top-level object stays on one line, and so do empty values inside.
  EXPECT_EQ(settings::to_file_text(json::object()), "{}");
  // Keys come out sorted: a before b, though b was given first.
  EXPECT_EQ(settings::to_file_text(json{{"b", json::object()}, {"a", json::array()}}), "{\n  \"a\": [],\n  \"b\": {}\n}");
}

// Records the keys of every object in file order, by path ("*" for array elements).
class KeyOrder : public nlohmann::json_sax<json> {
 public:
  std::map<std::string, std::vector<std::string>> keys;

  // Values are ignored; only structure and keys are recorded.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  // Records the key under the current path, and keeps it as the name of any object or array that
  // opens next.
  bool key(string_t& k) override {
    keys[path()].push_back(k);
    pending_ = k;
    return true;
  }
  // Returning false stops the parse, so sax_parse reports failure for malformed text.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Level {
    std::string name;
    bool array;
  };
  // The root gets an empty name, an element of an array gets *, and a value under a key gets that
  // key.
  bool open(bool array) {
    std::string name = stack_.empty() ? "" : stack_.back().array ? "*" : pending_;
    stack_.push_back({name, array});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::string path() const {
    std::string p;
    for (std::size_t i = 1; i < stack_.size(); ++i) p += "/" + stack_[i].name;
    return p;
  }
  std::vector<Level> stack_;
  std::string pending_;
};

TEST_F(Store, WrittenKeysAreInByteOrder) {
  // Loading adds the default keys and drops the disk's unknown color, so the written keys mix
  // stored and repaired ones.
  json doc = load_text(R"({"updateEndpoint": "", "Upper": 1, "disks": [{"name": "n", "color": "red"}]})");
  settings::write_settings_file(doc);
  std::string text = read_store_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  KeyOrder order;
  ASSERT_TRUE(json::sax_parse(text, &order));
  // Byte order puts Upper before autoUpdates, since upper-case letters sort before lower-case.
  EXPECT_EQ(order.keys[""], (std::vector<std::string>{"Upper", "autoUpdates", "colorMode", "currentDiskId",
                                                      "diskTemplate", "disks", "hideCloseAppsWarningOnEject",
                                                      "persistentApps", "textScale", "theme", "updateEndpoint",
                                                      "windowSizes"}));
  EXPECT_EQ(order.keys["/disks/*"], (std::vector<std::string>{"createdAt", "id", "launch", "name", "openCount"}));
  EXPECT_EQ(order.keys["/disks/*/launch"],
            (std::vector<std::string>{"apps", "browserWindows", "externalFiles", "order"}));
}

// ---------------------------------------------------------------------------
// Loading

TEST(Defaults, DefaultDocumentIsAlreadyRepaired) {
  // Repair must leave the defaults unchanged. Comparing dumped text makes 720 and 720.0 differ.
  json d = settings::default_document();
  json r = d;
  settings::repair(r);
  EXPECT_EQ(r.dump(), d.dump());
  // The defaults' windowSizes is exactly default_window_sizes, with integer sizes.
  EXPECT_EQ(d["windowSizes"].dump(), settings::default_window_sizes().dump());
  EXPECT_EQ(settings::default_window_sizes().dump(),
            R"({"disk":{"height":700,"width":720},"main":{"height":440,"width":540}})");
  EXPECT_EQ(d["diskTemplate"], json::parse(kEmptyLaunch));
}

TEST_F(Store, MissingStoreLoadsDefaultsAndWritesNothing) {
  // Loading with no store creates nothing, not even a lock file.
  EXPECT_EQ(settings::load_settings().dump(), repaired_defaults().dump());
  EXPECT_TRUE(data_entries().empty());
}

// Each case is refused whole, with no partial reading. That covers a byte-order mark, comments,
// trailing data or NUL, invalid or overlong UTF-8, an encoded surrogate, and a number beyond a
// double.
TEST_F(Store, UnusableStoreLoadsDefaultsAndStaysAsItIs) {
  const std::string dark = R"({"colorMode": "dark")";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"white space only", " \n\t"},
      {"byte-order mark", "\xEF\xBB\xBF" + dark + "}"},
      {"unterminated", dark},
      {"trailing comma", dark + ",}"},
      {"block comment", dark + " /* note */}"},
      {"line comment", "// note\n" + dark + "}"},
      {"top-level array", "[" + dark + "}]"},
      {"top-level text", "\"dark\""},
      {"null", "null"},
      {"two values", dark + "} {}"},
      {"trailing garbage", dark + "}x"},
      {"trailing NUL", dark + "}" + std::string(1, '\0')},
      {"NUL then garbage", dark + "}" + std::string(1, '\0') + "garbage"},
      {"invalid byte", dark + ", \"x\": \"\xFF\"}"},
      {"Latin-1 text", dark + ", \"name\": \"Caf\xE9\"}"},
      {"overlong UTF-8", dark + ", \"x\": \"\xC0\xAF\"}"},
      {"UTF-8 surrogate", dark + ", \"x\": \"\xED\xA0\x80\"}"},
      {"number out of range", dark + ", \"n\": 1e400}"},
  };
  const std::string expected = repaired_defaults().dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::clear_store();
    // Loading gives the defaults but neither rewrites nor copies the file; keeping a bad store
    // aside happens only when writing.
    EXPECT_EQ(load_text(c.bytes).dump(), expected);
    EXPECT_EQ(read_store_text(), c.bytes);
    EXPECT_EQ(data_entries(), (std::vector<std::string>{"settings.json"}));
  }
}

// A folder at the store's path counts as no usable store, and its contents are left alone.
TEST_F(Store, StoreThatIsAFolderLoadsDefaults) {
  fs::create_directory(test_support::store_path());
  test_support::write_file(test_support::store_path() / "inside", "x");
  EXPECT_EQ(settings::load_settings().dump(), repaired_defaults().dump());
  EXPECT_EQ(test_support::read_file(test_support::store_path() / "inside"), "x");
}

TEST_F(Store, TextScaleSnapsAndIsWrittenAsAFloat) {
  struct Case {
    const char* stored;  // nullptr: key missing
    double expected;
    const char* written;
  } cases[] = {
      {"1", 1.0, "1.0"},          {"1.125", 1.0, "1.0"},   {"1.375", 1.25, "1.25"},
      {"1.4", 1.5, "1.5"},        {"2", 1.5, "1.5"},       {"-3", 1.0, "1.0"},
      {"\"1.5\"", 1.0, "1.0"},    {"null", 1.0, "1.0"},    {"true", 1.0, "1.0"},
      {"1.25", 1.25, "1.25"},     {"1.1250000000000002", 1.25, "1.25"},
      {"-0.0", 1.0, "1.0"},       {"1000", 1.5, "1.5"},    {nullptr, 1.0, "1.0"},
  };
  // 1.125 lies halfway between 1.0 and 1.25 and goes down to 1.0. 1.1250000000000002 is just past
  // it and goes up to 1.25. 2 and 1000 give 1.5, while -3, -0.0, text, null, true and a missing
  // key give 1.0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    json doc = load_text(c.stored ? std::string(R"({"textScale": )") + c.stored + "}" : "{}");
    ASSERT_TRUE(doc["textScale"].is_number_float());
    EXPECT_EQ(doc["textScale"].get<double>(), c.expected);
    settings::write_settings_file(doc);
    // The value keeps its .0, and theme sorts after textScale, so the line ends in a comma.
    EXPECT_NE(read_store_text().find(std::string("\n  \"textScale\": ") + c.written + ",\n"), std::string::npos);
  }
}

// One stored document, one place in the loaded document, and what must be
// there (compact JSON text, so 720 and 720.0 differ), or nullptr for "absent".
struct Repair {
  const char* stored;
  const char* pointer;
  const char* expected;
};

void check_repairs(const std::vector<Repair>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " at " + c.pointer);
    write_store_text(c.stored);
    json doc = settings::load_settings();
    json::json_pointer p(c.pointer);
    if (!c.expected) {
      EXPECT_FALSE(doc.contains(p));
      continue;
    }
    // Checked with contains first, because operator[] on a non-const json creates a missing path.
    ASSERT_TRUE(doc.contains(p));
    EXPECT_EQ(doc[p].dump(), json::parse(c.expected).dump());
  }
}

// theme is always future1. colorMode keeps only dark or light, matched case-sensitively; anything
// else becomes system. The legacy hideCloseAppsWarning joins the new key, and a boolean true in
// either wins, while any non-boolean counts as false. The legacy key is then removed. autoUpdates
// is true unless stored as the boolean false.
TEST_F(Store, TopLevelRepairs) {
  // The listed legacy keys are dropped and unknown keys kept. currentDiskId survives only as text
  // equal to some disk's text id. persistentApps keeps any array unchecked, and a non-array disks
  // becomes empty. A bad diskTemplate is rebuilt: missing arrays are added, a bad order is
  // replaced and urls is dropped, while apps [1] is kept.
  check_repairs({
      {R"({"theme": "dark"})", "/theme", R"("future1")"},
      {R"({"theme": 5})", "/theme", R"("future1")"},
      {R"({"colorMode": "dark"})", "/colorMode", R"("dark")"},
      {R"({"colorMode": "light"})", "/colorMode", R"("light")"},
      {R"({"colorMode": "Dark"})", "/colorMode", R"("system")"},
      {R"({"colorMode": 3})", "/colorMode", R"("system")"},
      {R"({})", "/colorMode", R"("system")"},
      // A stored false never overrides an older true.
      {R"({"hideCloseAppsWarning": true, "hideCloseAppsWarningOnEject": false})", "/hideCloseAppsWarningOnEject", "true"},
      {R"({"hideCloseAppsWarning": true})", "/hideCloseAppsWarningOnEject", "true"},
      {R"({"hideCloseAppsWarning": true})", "/hideCloseAppsWarning", nullptr},
      {R"({"hideCloseAppsWarningOnEject": true, "hideCloseAppsWarning": false})", "/hideCloseAppsWarningOnEject", "true"},
      {R"({"hideCloseAppsWarningOnEject": false, "hideCloseAppsWarning": false})", "/hideCloseAppsWarningOnEject", "false"},
      {R"({"hideCloseAppsWarningOnEject": "true"})", "/hideCloseAppsWarningOnEject", "false"},
      {R"({"hideCloseAppsWarning": 1})", "/hideCloseAppsWarningOnEject", "false"},
      {R"({})", "/hideCloseAppsWarningOnEject", "false"},
      {R"({})", "/autoUpdates", "true"},
      {R"({"autoUpdates": null})", "/autoUpdates", "true"},
      {R"({"autoUpdates": 0})", "/autoUpdates", "true"},
      {R"({"autoUpdates": "false"})", "/autoUpdates", "true"},
      {R"({"autoUpdates": true})", "/autoUpdates", "true"},
      {R"({"autoUpdates": false})", "/autoUpdates", "false"},
      {R"({"hideCloseAppsWarningOnLoad": true})", "/hideCloseAppsWarningOnLoad", nullptr},
      {R"({"closeAppsWarningOnLoadAction": "x"})", "/closeAppsWarningOnLoadAction", nullptr},
      {R"({"launchBehavior": "x"})", "/launchBehavior", nullptr},
      {R"({"easyEnvEditing": true})", "/easyEnvEditing", nullptr},
      {R"({"shareAnonymousData": true})", "/shareAnonymousData", nullptr},
      {R"({"currentDiskId": 7, "disks": [{"id": "7"}]})", "/currentDiskId", "null"},
      {R"({"currentDiskId": "nope", "disks": [{"id": "a"}]})", "/currentDiskId", "null"},
      {R"({"currentDiskId": "a", "disks": [{"id": "a"}]})", "/currentDiskId", R"("a")"},
      {R"({"currentDiskId": "5", "disks": [{"id": 5}]})", "/currentDiskId", "null"},
      {R"({})", "/currentDiskId", "null"},
      {R"({"persistentApps": {"a": 1}})", "/persistentApps", "[]"},
      {R"({"persistentApps": [1, "x", {"name": "n"}]})", "/persistentApps", R"([1, "x", {"name": "n"}])"},
      {R"({"disks": {"id": "a"}})", "/disks", "[]"},
      {R"({"updateEndpoint": ""})", "/updateEndpoint", R"("")"},
      {R"({"zzz": {"nested": [1, null, 2.5]}})", "/zzz", R"({"nested": [1, null, 2.5]})"},
      // The last of repeated keys wins, at any depth.
      {R"({"colorMode": "dark", "colorMode": "light"})", "/colorMode", R"("light")"},
      {R"({"disks": [{"id": "a", "name": "x", "id": "b"}]})", "/disks/0/id", R"("b")"},
      {R"({"diskTemplate": 5})", "/diskTemplate", kEmptyLaunch},
      {R"({"diskTemplate": {"apps": [1], "urls": ["x"], "order": "no", "browser": {"name": "B"}}})", "/diskTemplate",
       R"({"apps": [1], "browser": {"name": "B"}, "browserWindows": [], "externalFiles": [],
           "order": ["apps", "urls", "externalFiles"]})"},
  });
}

// An entry counts only with positive integer width and height. The largest signed 64-bit value is
// kept and one more is refused. Extra keys inside a valid entry stay, and keys besides disk and
// main are left alone. A missing or invalid disk or main entry gets its default.
TEST_F(Store, WindowSizeRepairs) {
  // The defaults hold integer sizes, and comparison is by compact text.
  const char* defaults = R"({"disk": {"height": 700, "width": 720}, "main": {"height": 440, "width": 540}})";
  check_repairs({
      {R"({"windowSizes": {"disk": {"width": 800.5, "height": 600}, "other": 5}})", "/windowSizes",
       R"({"disk": {"width": 720, "height": 700}, "main": {"width": 540, "height": 440}, "other": 5})"},
      {R"({"windowSizes": "big"})", "/windowSizes", defaults},
      {R"({})", "/windowSizes", defaults},
      {R"({"windowSizes": {"disk": {"width": 800, "height": 600, "x": 1.5}}})", "/windowSizes/disk",
       R"({"width": 800, "height": 600, "x": 1.5})"},
      {R"({"windowSizes": {"main": {"width": 1, "height": 9223372036854775807}}})", "/windowSizes/main",
       R"({"width": 1, "height": 9223372036854775807})"},
  });
  // Each of these makes the "disk" entry invalid.
  for (const char* entry : {R"({"width": 800.0, "height": 600})", R"({"width": 800, "height": 600.5})",
                            R"({"width": "800", "height": 600})", R"({"width": -800, "height": 600})",
                            R"({"width": 800, "height": 0})", R"({"height": 600})",
                            R"({"width": 9223372036854775808, "height": 600})", R"([800, 600])", "null"}) {
    // The temporary string lives to the end of this full expression, so its c_str stays valid
    // through the call.
    check_repairs({{(std::string(R"({"windowSizes": {"disk": )") + entry + "}}").c_str(), "/windowSizes/disk",
                    R"({"width": 720, "height": 700})"}});
  }
}

// openCount must be a non-negative integer or becomes 0; 3.0 is a float and fails. A non-text name
// becomes Untitled, while text names, even empty or padded, are kept. id and createdAt are kept as
// given, and disk order is unchanged. A missing launch becomes the empty one.
TEST_F(Store, DiskRepairs) {
  // A non-object browser window becomes an empty one. Names are trimmed, and a blank or non-text
  // name becomes Window N by its 1-based place. Only text URLs are kept, and other keys go. A
  // non-object browser is removed. An order array is kept as is and anything else replaced. A
  // non-array apps becomes empty, urls is dropped, and externalFiles entries are not checked.
  check_repairs({
      {R"({"disks": [{"id": "a", "openCount": 3.0}]})", "/disks/0/openCount", "0"},
      {R"({"disks": [{"id": "a", "openCount": -1}]})", "/disks/0/openCount", "0"},
      {R"({"disks": [{"id": "a", "openCount": "3"}]})", "/disks/0/openCount", "0"},
      {R"({"disks": [{"id": "a", "openCount": 7}]})", "/disks/0/openCount", "7"},
      {R"({"disks": [{"id": "a", "openCount": 18446744073709551615}]})", "/disks/0/openCount", "18446744073709551615"},
      {R"({"disks": [{"id": "a", "color": "red"}]})", "/disks/0/color", nullptr},
      {R"({"disks": [{"id": ""}]})", "/disks/0/id", R"("")"},
      {R"({"disks": [{"id": "a", "name": ""}]})", "/disks/0/name", R"("")"},
      {R"({"disks": [{"id": "a", "name": "  x  "}]})", "/disks/0/name", R"("  x  ")"},
      {R"({"disks": [{"id": "a", "name": 5}]})", "/disks/0/name", R"("Untitled")"},
      {R"({"disks": [{"id": "a", "createdAt": "whenever"}]})", "/disks/0/createdAt", R"("whenever")"},
      {R"({"disks": [{"id": "a"}]})", "/disks/0/launch", kEmptyLaunch},
      {R"({"disks": [{"id": "b"}, {"id": "a"}, {"id": "c"}]})", "/disks/1/id", R"("a")"},
      // Launch configurations.
      {R"({"disks": [{"id": "a", "launch": {"browserWindows": [{"name": "  ", "urls": ["a", 3, null, "b"]}, 7]}}]})",
       "/disks/0/launch/browserWindows", R"([{"name": "Window 1", "urls": ["a", "b"]}, {"name": "Window 2", "urls": []}])"},
      {R"({"disks": [{"id": "a", "launch": {"browserWindows": [{"name": " Work ", "urls": [" x ", "x"], "extra": 1},
                                                               {"name": 5, "urls": "x"}]}}]})",
       "/disks/0/launch/browserWindows", R"([{"name": "Work", "urls": [" x ", "x"]}, {"name": "Window 2", "urls": []}])"},
      {R"({"disks": [{"id": "a", "launch": {"browser": "chrome"}}]})", "/disks/0/launch/browser", nullptr},
      {R"({"disks": [{"id": "a", "launch": {"browser": {"name": "B", "path": "/b"}}}]})", "/disks/0/launch/browser",
       R"({"name": "B", "path": "/b"})"},
      {R"({"disks": [{"id": "a", "launch": {"order": ["urls"]}}]})", "/disks/0/launch/order", R"(["urls"])"},
      {R"({"disks": [{"id": "a", "launch": {"order": "urls"}}]})", "/disks/0/launch/order",
       R"(["apps", "urls", "externalFiles"])"},
      {R"({"disks": [{"id": "a", "launch": {"apps": {"x": 1}, "externalFiles": [{"name": 1}], "urls": ["u"]}}]})",
       "/disks/0/launch", R"({"apps": [], "browserWindows": [], "externalFiles": [{"name": 1}],
                             "order": ["apps", "urls", "externalFiles"]})"},
      {R"({"disks": [{"id": "a", "launch": [1]}]})", "/disks/0/launch", kEmptyLaunch},
  });
}

// The number is replaced in place by a fresh disk with exactly five keys: a new id, Untitled, an
// unsigned zero count, the empty launch and the current time. The fixed-width stamps let before <=
// created <= after be checked as text.
TEST_F(Store, DiskThatIsNoObjectBecomesAFreshDisk) {
  std::string before = settings::now_timestamp();
  json doc = load_text(R"({"disks": [42, {"id": "a", "name": "A"}]})");
  std::string after = settings::now_timestamp();
  ASSERT_EQ(doc["disks"].size(), 2u);
  const json& d = doc["disks"][0];
  EXPECT_EQ(d.size(), 5u);
  EXPECT_TRUE(std::regex_match(d["id"].get<std::string>(), kUuid)) << d["id"];
  EXPECT_EQ(d["name"], "Untitled");
  EXPECT_TRUE(d["openCount"].is_number_unsigned());
  EXPECT_EQ(d["openCount"], 0);
  EXPECT_EQ(d["launch"], json::parse(kEmptyLaunch));
  std::string created = d["createdAt"].get<std::string>();
  EXPECT_TRUE(std::regex_match(created, kTimestamp)) << created;
  EXPECT_LE(before, created);
  EXPECT_LE(created, after);
  EXPECT_EQ(doc["disks"][1]["id"], "a");
}

// Missing and numeric ids get a new id at each load, so two loads of the same file differ until
// one of them is written.
TEST_F(Store, DiskWithoutIdGetsANewIdUntilWritten) {
  write_store_text(R"({"disks": [{"name": "n"}, {"id": 5, "name": "m"}]})");
  json first = settings::load_settings();
  json second = settings::load_settings();
  for (int i : {0, 1}) {
    std::string id = first["disks"][i]["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
    EXPECT_NE(id, second["disks"][i]["id"].get<std::string>());
  }
  EXPECT_NE(first["disks"][0]["id"], first["disks"][1]["id"]);
  settings::write_settings_file(second);
  // Once written, later loads agree with the written ids.
  EXPECT_EQ(settings::load_settings()["disks"], second["disks"]);
  EXPECT_EQ(settings::load_settings()["disks"], second["disks"]);
}

TEST(Launch, NormalizeAnyValue) {
  // A null pointer and a non-object both give the empty launch.
  EXPECT_EQ(settings::normalize_launch_config(nullptr), json::parse(kEmptyLaunch));
  json five = 5;
  EXPECT_EQ(settings::normalize_launch_config(&five), json::parse(kEmptyLaunch));
  json stored = json::parse(R"({"apps": [1], "browserWindows": [{"name": " a "}]})");
  json copy = stored;
  EXPECT_EQ(settings::normalize_launch_config(&stored)["browserWindows"],
            json::parse(R"([{"name": "a", "urls": []}])"));
  EXPECT_EQ(stored, copy);  // the stored value is only read
}

TEST(SettingsView, DropsDisksAndTemplateOnly) {
  json doc = json::parse(R"({"disks": [], "diskTemplate": {}, "theme": "future1", "updateEndpoint": "u", "x": [1]})");
  EXPECT_EQ(settings::settings_view(doc), json::parse(R"({"theme": "future1", "updateEndpoint": "u", "x": [1]})"));
  // Only disks and diskTemplate are removed; a non-object gives an empty object.
  EXPECT_EQ(settings::settings_view(json::array({1})), json::object());
  EXPECT_EQ(settings::settings_view(json()), json::object());
}

// ---------------------------------------------------------------------------
// Helpers

TEST(TextScale, SnapsToTheNearestWithTiesDown) {
  struct Case {
    json value;
    double expected;
  } cases[] = {
      {1.125, 1.0}, {1.375, 1.25}, {1.12, 1.0}, {1.13, 1.25}, {1.38, 1.5}, {0, 1.0}, {3u, 1.5},
      {std::numeric_limits<double>::infinity(), 1.0}, {-std::numeric_limits<double>::infinity(), 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0}, {"1.25", 1.0}, {json::array({1.5}), 1.0},
  };
  // 1.125 and 1.375 are ties and go down, while 1.13 is past the tie and goes up to 1.25. 3 given
  // as unsigned is still a number and gives 1.5. Non-finite values, text, arrays and a null
  // pointer give 1.0.
  for (const auto& c : cases) EXPECT_EQ(settings::snap_text_scale(&c.value), c.expected) << c.value;
  EXPECT_EQ(settings::snap_text_scale(nullptr), 1.0);
}

TEST(Timestamp, FormatsUtcAndClampsBefore1970) {
  using namespace std::chrono;
  using tp = system_clock::time_point;
  struct Case {
    tp t;
    const char* text;
  } cases[] = {
      {tp{}, "1970-01-01T00:00:00.000Z"},
      {tp{} - nanoseconds(1), "1970-01-01T00:00:00.000Z"},
      {tp{sys_days{year{1969} / July / 20}} + hours(20), "1970-01-01T00:00:00.000Z"},
      {tp::min(), "1970-01-01T00:00:00.000Z"},
      {tp{sys_days{year{2024} / February / 29}} + hours(13) + minutes(45) + seconds(7) + milliseconds(999),
       "2024-02-29T13:45:07.000Z"},
      {tp{sys_days{year{2000} / January / 1}} - seconds(1), "1999-12-31T23:59:59.000Z"},
      {tp::max(), "2262-04-11T23:47:16.000Z"},
  };
  // Any time before the epoch, even by one nanosecond, gives the epoch. Milliseconds are always
  // .000, so 13:45:07.999 shows 07. The clock's latest time point gives a stamp in 2262.
  for (const auto& c : cases) EXPECT_EQ(settings::format_timestamp(c.t), c.text);
  std::string now = settings::now_timestamp();
  EXPECT_TRUE(std::regex_match(now, kTimestamp)) << now;
}

TEST(Uuid, IsVersion4LowerCaseAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = settings::new_uuid();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
    seen.insert(id);
  }
  // All 200 ids must differ.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(FindDisk, FirstObjectWithThatTextIdCountingEveryElement) {
  struct Case {
    const char* doc;
    const char* id;
    std::optional<std::size_t> expected;
  } cases[] = {
      {R"({"disks": [5, {"id": "a"}]})", "a", 1},
      {R"({"disks": [{"id": "a"}, {"id": "a"}]})", "a", 0},
      {R"({"disks": [{"id": ""}]})", "", 0},
      {R"({"disks": [{"id": "A"}]})", "a", std::nullopt},
      {R"({"disks": [{"id": 5}]})", "5", std::nullopt},
      {R"({"disks": [{"id": "e\u0301"}]})", "\xC3\xA9", std::nullopt},  // byte for byte, no normalisation
      {R"({"disks": {"x": {"id": "a"}}})", "a", std::nullopt},
      {R"({})", "a", std::nullopt},
      {R"([{"id": "a"}])", "a", std::nullopt},
  };
  // The index counts every element, so after the number 5 the disk is at index 1. The first of two
  // equal ids wins. Ids match as text only: byte for byte, case-sensitive, and a numeric id never
  // matches. disks must be an array inside an object document.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    json doc = json::parse(c.doc);
    EXPECT_EQ(settings::find_disk_index(doc, c.id), c.expected);
    json* found = settings::find_disk(doc, c.id);
    // The const overload must return the same element as the other.
    const json* found_const = settings::find_disk(static_cast<const json&>(doc), c.id);
    if (c.expected) {
      EXPECT_EQ(found, &doc["disks"][*c.expected]);
      EXPECT_EQ(found_const, found);
    } else {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(found_const, nullptr);
    }
  }
}

// Nesting is counted as the text is parsed: the object of the store is the
// first level, and brackets inside texts do not count.
TEST_F(Store, NestingDeeperThanTheLimitIsNoDocument) {
  // A store whose deepest value sits `depth` levels down.
  auto nested = [](int depth, bool arrays) {
    std::string value = "1";
    for (int i = 2; i < depth; ++i) value = arrays ? "[" + value + "]" : R"({"a": )" + value + "}";
    return R"({"deep": )" + (arrays ? "[" + value + "]" : R"({"a": )" + value + "}") + "}";
  };
  // 600 brackets, more than the limit, sit inside text and must not count as nesting.
  const std::string brackets(600, '[');
  const struct {
    std::string name;
    std::string text;
    bool document;
  } cases[] = {
      {"arrays, 511 levels", nested(511, true), true},
      {"arrays, 512 levels", nested(512, true), true},
      {"arrays, 513 levels", nested(513, true), false},
      {"arrays, 514 levels", nested(514, true), false},
      {"objects, 512 levels", nested(512, false), true},
      {"objects, 513 levels", nested(513, false), false},
      {"100000 levels, never closed", "{\"deep\": " + std::string(100000, '['), false},
      {"brackets in a text", R"({"deep": ")" + brackets + R"("})", true},
      {"brackets after an escaped quote", R"({"deep": "\")" + brackets + R"("})", true},
  };
  // 512 levels are accepted and 513 refused, for arrays and objects alike. 100000 unclosed levels
  // are refused too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // parse_document and load_settings must agree, and a refused text loads as the defaults.
    EXPECT_EQ(settings::parse_document(c.text).has_value(), c.document);
    write_store_text(c.text);
    json loaded = settings::load_settings();
    EXPECT_EQ(loaded.contains("deep"), c.document);
    if (!c.document) {
      EXPECT_EQ(loaded, repaired_defaults());
    }
  }
  // One level more than asked is refused, the level asked for is not.
  EXPECT_TRUE(settings::parse_within("[[[1]]]", 3));
  EXPECT_FALSE(settings::parse_within("[[[1]]]", 2));
  // Text after the value is refused even within the limit.
  EXPECT_FALSE(settings::parse_within("[[1]] x", 3));
}

// update reads the store once per call and writes only when the callback returns true. Each write
// raises the store revision by one; a failed write leaves both the revision and the file as they
// were.
TEST_F(Store, AnUpdateTellsWhetherItWroteAndReadsTheStoreOnce) {
  write_store_text(R"({"n": 1})");
  const auto before = settings::store_revision();
  {
    test_support::StoreReads reads;
    // false means nothing changed: no write, no error, the same revision.
    auto kept = settings::update([](json&) { return false; });
    EXPECT_FALSE(kept.written);
    EXPECT_FALSE(kept.error);
    EXPECT_EQ(settings::store_revision(), before);
    auto changed = settings::update([](json& d) {
      d["n"] = 2;
      return true;
    });
    EXPECT_TRUE(changed.written);
    EXPECT_FALSE(changed.error);
    EXPECT_EQ(changed.revision, before + 1);
    EXPECT_EQ(settings::store_revision(), before + 1);
    EXPECT_EQ(changed.doc["n"], 2);
    EXPECT_EQ(reads.count(), 2) << "one read a change";
  }
  EXPECT_EQ(test_support::read_store_json()["n"], 2);

  // Until the reset below, every file write fails with ENOSPC.
  settings::set_store_files({{}, [](const fs::path&, std::string_view, std::uint32_t) {
                               return std::error_code(ENOSPC, std::generic_category());
                             }});
  testing::internal::CaptureStderr();
  auto failed = settings::update([](json& d) {
    d["n"] = 3;
    return true;
  });
  // Captured only to keep the diagnostic out of the test output.
  testing::internal::GetCapturedStderr();
  settings::set_store_files({});
  EXPECT_FALSE(failed.written);
  EXPECT_TRUE(failed.error);
  EXPECT_EQ(settings::store_revision(), before + 1);
  EXPECT_EQ(test_support::read_store_json()["n"], 2);
}

TEST_F(Store, SetCurrentDiskStoresOnlyAKnownId) {
  struct Case {
    std::optional<std::string> id;
    json expected;
  } cases[] = {
      {"b", "b"},
      {"zzz", nullptr},
      {"B", nullptr},
      {std::nullopt, nullptr},
  };
  // Each case starts from a store whose current disk is a. An unknown id, one differing only in
  // case, or none all give null. The returned document is exactly what was written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("(none)"));
    write_store_text(R"({"currentDiskId": "a", "disks": [{"id": "a"}, {"id": "b"}]})");
    json returned = settings::set_current_disk(c.id).doc;
    EXPECT_EQ(returned["currentDiskId"], c.expected);
    EXPECT_EQ(test_support::read_store_json(), returned);
  }
}

// ---------------------------------------------------------------------------
// Data safety

TEST_F(Store, UnparsableStoreIsKeptAsideBeforeItIsReplaced) {
  const std::string cases[] = {
      "not json {",
      "[1, 2]",
      "\xEF\xBB\xBF{}",
      "",
      "{\"name\": \"\xFF\"}",
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    test_support::clear_store();
    write_store_text(bytes);
    testing::internal::CaptureStderr();
    settings::update([](json& d) {
      d["marker"] = 1;
      return true;
    });
    std::string err = testing::internal::GetCapturedStderr();
    auto aside = kept_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test_support::read_file(aside[0]), bytes);
    EXPECT_EQ(test_support::read_store_json()["marker"], 1);
    expect_diagnostics(err);
    EXPECT_NE(err.find(aside[0].filename().string()), std::string::npos) << err;

    // Only the unparsable store is kept, once.
    testing::internal::CaptureStderr();
    settings::update([](json& d) {
      d["marker"] = 2;
      return true;
    });
    // The second update finds a valid store, prints nothing and keeps no further copy.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kept_aside().size(), 1u);
  }
}

// A store changed by someone else so that its size and time stay what this
// process last wrote is checked all the same.
TEST_F(Store, UnparsableStoreIsKeptAsideWhateverThisProcessSawBefore) {
  settings::update([](json& d) {
    d["n"] = 1;
    return true;
  });
  const std::string good = read_store_text();
  struct stat st {};
  ASSERT_EQ(::stat(test_support::store_path().c_str(), &st), 0);
  // Same length as the good store, so the size does not change.
  const std::string garbage(good.size(), '#');
  {
    int fd = ::open(test_support::store_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }
  // Puts back the access and modification times from before the overwrite.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, test_support::store_path().c_str(), times, 0), 0);

  testing::internal::CaptureStderr();
  auto outcome = settings::update([](json& d) {
    d["n"] = 2;
    return true;
  });
  expect_diagnostics(testing::internal::GetCapturedStderr());
  // Keeping the store aside is not an error; the update still succeeds.
  EXPECT_FALSE(outcome.error);
  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test_support::read_file(aside[0]), garbage);
  EXPECT_EQ(test_support::read_store_json()["n"], 2);
}

// Only "does not exist" means there is no store: one that cannot be read now
// may be readable later, and is never written over.
TEST_F(Store, StoreThatCannotBeReadIsNeverWrittenOver) {
  const std::string original = R"({"disks": [{"id": "a", "name": "A"}], "n": 1})";
  // Four read errors other than not-found, each against a fresh copy of the same store.
  for (int code : {EACCES, EMFILE, EIO, ENOMEM}) {
    SCOPED_TRACE(code);
    test_support::clear_store();
    write_store_text(original);
    // Reads fail with code; writes are not replaced.
    settings::set_store_files({[code](const fs::path&, std::string&) { return std::error_code(code, std::generic_category()); }, {}});
    const std::string expected =
        "The settings could not be read, so the change was not saved: " +
        platform::os_error_text({code, std::generic_category()});

    testing::internal::CaptureStderr();
    bool changed = false;
    auto outcome = settings::update([&](json& d) {
      changed = true;
      d["n"] = 2;
      return true;
    });
    // A direct write and set_current_disk are refused the same way.
    auto direct = settings::write_settings_file(json{{"n", 3}});
    auto current = settings::set_current_disk("a").doc;
    std::string err = testing::internal::GetCapturedStderr();
    settings::set_store_files({});

    // The callback never runs, and the update hands back the defaults with the error text.
    EXPECT_FALSE(changed);
    EXPECT_EQ(outcome.error, expected);
    EXPECT_EQ(outcome.doc, repaired_defaults());
    EXPECT_EQ(direct, expected);
    // set_current_disk gives a document without a current disk rather than a.
    EXPECT_EQ(current["currentDiskId"], nullptr);
    expect_diagnostics(err);
    EXPECT_EQ(read_store_text(), original);
    EXPECT_TRUE(kept_aside().empty());
  }
}

TEST_F(Store, NoChangeIsWrittenWithoutTheLockOfOtherProcesses) {
  write_store_text(R"({"n": 1})");
  // A folder at the lock file's path makes taking the lock fail with EISDIR, and no change is
  // written without it.
  fs::create_directory(test_support::data_dir() / "settings.json.lock");
  testing::internal::CaptureStderr();
  bool changed = false;
  auto outcome = settings::update([&](json& d) {
    changed = true;
    d["n"] = 2;
    return true;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(changed);
  EXPECT_EQ(outcome.error, "The change could not be saved: " + platform::os_error_text({EISDIR, std::generic_category()}));
  expect_diagnostics(err);
  // The diagnostic names the lock file.
  EXPECT_NE(err.find("settings.json.lock"), std::string::npos) << err;
  EXPECT_EQ(read_store_text(), R"({"n": 1})");
}

TEST_F(Store, EveryUnparsableStoreIsKeptEvenWithinOneSecond) {
  // Written back to back, so all three may fall within one second; each must still get its own
  // copy, none overwritten.
  for (const char* bytes : {"first {", "second {", "third {"}) {
    write_store_text(bytes);
    testing::internal::CaptureStderr();
    // Loading gives the defaults, and writing them keeps the bad store aside.
    settings::write_settings_file(settings::load_settings());
    testing::internal::GetCapturedStderr();
  }
  std::multiset<std::string> contents;
  for (const auto& p : kept_aside()) contents.insert(test_support::read_file(p));
  EXPECT_EQ(contents, (std::multiset<std::string>{"first {", "second {", "third {"}));
}

// The folder moves aside whole, contents included, and a new store takes its place.
TEST_F(Store, StoreThatIsAFolderIsKeptAsideWhole) {
  fs::create_directory(test_support::store_path());
  test_support::write_file(test_support::store_path() / "inside", "x");
  testing::internal::CaptureStderr();
  settings::write_settings_file(settings::load_settings());
  expect_diagnostics(testing::internal::GetCapturedStderr());
  EXPECT_EQ(test_support::read_store_json(), repaired_defaults());
  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test_support::read_file(aside[0] / "inside"), "x");
}

// The third update reads the store another writer left, so it stores 4 from 3. write_settings_file
// then replaces n=10 outright. None of this prints anything or keeps a copy.
TEST_F(Store, ValidStoreIsReplacedWithoutKeepingIt) {
  testing::internal::CaptureStderr();
  // Written by this process, then by someone else, then replaced again.
  settings::update([](json& d) {
    d["n"] = 1;
    return true;
  });
  settings::update([](json& d) {
    d["n"] = 2;
    return true;
  });
  write_store_text(R"({"n": 3, "colorMode": "dark"})");
  settings::update([](json& d) {
    d["n"] = d["n"].get<int>() + 1;
    return true;
  });
  write_store_text(R"({"n": 10})");
  settings::write_settings_file(json{{"n", 11}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test_support::read_store_json(), (json{{"n", 11}}));
  // No temporary file is left behind either; the writers' lock file stays.
  EXPECT_EQ(data_entries(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

// Made readable by others, then rewritten: the write brings the file back to 0600, and the data
// folder is 0700.
TEST_F(Store, StoreIsPrivateToTheOwner) {
  write_store_text("{}");
  ::chmod(test_support::store_path().c_str(), 0644);
  settings::set_current_disk(std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(test_support::store_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(test_support::data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Store, WriteRecreatesAMissingDataFolder) {
  // The data folder is moved away and restored before any check, so later tests find it as before.
  fs::path away = test_support::data_dir().string() + ".away";
  fs::rename(test_support::data_dir(), away);
  settings::write_settings_file(json{{"n", 1}});
  bool written = fs::exists(test_support::store_path());
  struct stat st {};
  ::stat(test_support::data_dir().c_str(), &st);
  fs::remove_all(test_support::data_dir());
  fs::rename(away, test_support::data_dir());
  EXPECT_TRUE(written);
  // The recreated folder is owner-only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Store, FailedWriteIsReportedAndNeverThrows) {
  // A file stands where the data folder should be (permissions would not stop root).
  fs::path dir = test_support::data_dir();
  fs::path away = dir.string() + ".away";
  fs::rename(dir, away);
  test_support::write_file(dir, "not a folder");
  testing::internal::CaptureStderr();
  // Both calls report the failure on stderr instead of throwing, and leave the file in the way
  // untouched.
  EXPECT_NO_THROW(settings::write_settings_file(json{{"n", 1}}));
  EXPECT_NO_THROW(settings::set_current_disk(std::nullopt));
  std::string err = testing::internal::GetCapturedStderr();
  std::string left = test_support::read_file(dir);
  fs::remove(dir);
  fs::rename(away, dir);
  expect_diagnostics(err);
  EXPECT_EQ(left, "not a folder");
}

TEST_F(Store, WriteCutShortLeavesTheOldStoreAndNoTemporaryFile) {
  settings::write_settings_file(json{{"n", 1}});
  const std::string before = read_store_text();
  // 64 KiB of text against a 16 KiB file-size limit, so the write fails part way.
  json big = {{"n", 2}, {"updateEndpoint", std::string(64 * 1024, 'x')}};

  // A file-size limit makes the write fail part way, for root too.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, passing the limit makes the write fail instead of killing the process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  testing::internal::CaptureStderr();
  rlimit small = old;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_NO_THROW(settings::write_settings_file(big));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit is back before the captured output is read.
  std::string err = testing::internal::GetCapturedStderr();
  ::signal(SIGXFSZ, old_handler);

  expect_diagnostics(err);
  EXPECT_EQ(read_store_text(), before);
  // Only the old store remains. No partial temporary file is left, and write_settings_file alone
  // made no lock file.
  EXPECT_EQ(data_entries(), (std::vector<std::string>{"settings.json"}));
}

// Four threads each add one 25 times, so the counter must end at 100 with no increment lost.
TEST_F(Store, ConcurrentUpdatesLoseNoChange) {
  constexpr int kThreads = 4, kEach = 25;
  settings::update([](json& d) {
    d["counter"] = 0;
    return true;
  });
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  // A reader outside the lock must only ever see whole stores, in order.
  std::thread reader([&] {
    std::int64_t last = 0;
    while (!stop.load()) {
      json d = settings::load_settings();
      auto it = d.find("counter");
      // A bad read is a missing or non-integer counter, or one lower than a value already seen.
      if (it == d.end() || !it->is_number_integer() || it->get<std::int64_t>() < last) ++bad_reads;
      else last = it->get<std::int64_t>();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        settings::update([](json& d) {
          d["counter"] = d["counter"].get<std::int64_t>() + 1;
          return true;
        });
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(test_support::read_store_json()["counter"], kThreads * kEach);
  EXPECT_EQ(bad_reads.load(), 0);
  // Only the store and its lock remain; no temporary files.
  EXPECT_EQ(data_entries(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

// A writer killed at any moment leaves the old or the new store, never a part.
TEST(StoreCrash, KilledWriterLeavesACompleteStore) {
  test_support::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  const fs::path store = data / "settings.json";

  // marker and the three seed disks must survive every kill.
  json seed = settings::default_document();
  seed["marker"] = "kept";
  // A large store takes long enough to write that kills land inside writes.
  seed["padding"] = std::string(256 * 1024, 'p');
  const std::vector<std::string> seed_ids = {"seed-0", "seed-1", "seed-2"};
  for (const auto& id : seed_ids)
    seed["disks"].push_back({{"id", id}, {"name", "Disk " + id}, {"createdAt", "2024-01-01T00:00:00.000Z"},
                             {"openCount", 0u}, {"launch", settings::normalize_launch_config(nullptr)}});
  const std::string seed_text = settings::to_file_text(seed);
  test_support::write_file(store, seed_text);

  std::string input;
  for (int i = 0; i < 4000; ++i) {
    json call;
    switch (i % 4) {
      case 0:
        call = {{"command", "rename_disk"}, {"args", {{"diskId", seed_ids[(i / 4) % 3]}, {"newName", "Name " + std::to_string(i)}}}};
        break;
      case 1: {
        std::vector<std::string> order = seed_ids;
        std::rotate(order.begin(), order.begin() + (i / 4) % 3, order.end());
        call = {{"command", "reorder_disks"}, {"args", {{"diskIds", order}}}};
        break;
      }
      case 2:
        call = {{"command", "create_disk"}, {"args", {{"diskName", "Extra " + std::to_string(i)}, {"id", "extra-" + std::to_string(i)}}}};
        break;
      default:
        call = {{"command", "delete_disk"}, {"args", {{"diskId", "extra-" + std::to_string(i - 1)}}}};
        break;
    }
    input += call.dump() + "\n";
  }
  const fs::path in_path = tmp.path() / "in.jsonl";
  test_support::write_file(in_path, input);

  // Everything the child needs is ready before fork.
  std::vector<std::string> env_strings;
  // strncmp over 11 characters, the length of TOBBIN_DIR=, drops any inherited value, so the child
  // uses this folder instead.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TOBBIN_DIR=", 11) != 0) env_strings.emplace_back(*e);
  env_strings.push_back("TOBBIN_DIR=" + data.string());
  // envp points into env_strings, which must outlive every exec below.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char program[] = TOBBIN_INVOKE_PATH;
  char* argv[] = {program, nullptr};

  // The seed is printed with any failure, so a failing run can be repeated.
  const unsigned seed_value = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed_value));
  std::mt19937 rng(seed_value);
  std::uniform_int_distribution<int> delay_us(0, 20000);

  int changes = 0;
  std::string previous = seed_text;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reads the commands on stdin with its output discarded; exit code 126 marks a
    // failed open and 127 a failed exec.
    if (pid == 0) {
      int in = ::open(in_path.c_str(), O_RDONLY);
      int null = ::open("/dev/null", O_WRONLY);
      if (in < 0 || null < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execve(program, argv, envp.data());
      ::_exit(127);
    }
    // Kill only once the child is writing, however slow its start-up.
    const auto before = platform::file_stamp(store);
    // Polls every 200 microseconds until the store's stamp changes, the child ends, or 5 seconds
    // pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t ended = 0;
    while (platform::file_stamp(store) == before && std::chrono::steady_clock::now() < deadline &&
           (ended = ::waitpid(pid, &status, WNOHANG)) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Writing means the child is still running and has changed the store. A random 0 to 20 ms
    // delay then spreads the kill over the writes that follow.
    const bool writing = ended == 0 && platform::file_stamp(store) != before;
    if (writing) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    // A child that already ended is not killed, and its status must then be a clean exit.
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(writing) << "tobbin-invoke wrote nothing within 5 s, status " << status;
    // Either killed here, or finished every command.
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;

    std::string bytes = test_support::read_file(store);
    // Wherever the kill landed, the file must parse whole.
    auto doc = settings::parse_document(bytes);
    ASSERT_TRUE(doc) << bytes.substr(0, 300);
    EXPECT_EQ((*doc)["marker"], "kept");
    std::set<std::string> ids;
    for (const auto& d : (*doc)["disks"]) ids.insert(d.value("id", ""));
    for (const auto& id : seed_ids) EXPECT_TRUE(ids.count(id)) << id << " missing";
    // Counts rounds that changed the store; at least one must.
    if (bytes != previous) ++changes;
    previous = bytes;
  }
  EXPECT_GT(changes, 0);
  // No round may leave a store that the next start would have to keep aside.
  for (const auto& e : fs::directory_iterator(data))
    EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
}

}  // namespace
