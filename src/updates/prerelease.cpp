/*
 * Fetches a prerelease feed, decodes its body to UTF-8 and reduces the JSON to a version and an
 * asset list for the page. decode_body picks the encoding from a byte-order mark, else from the
 * Content-Type charset parameter found by charset_of and mapped through the label table by
 * converter_for_label, else UTF-8. decode_with then converts with an ICU converter, or by hand for
 * the few encodings it handles itself. fetch_prerelease_feed bounds the nesting depth before
 * parsing and hands the document to summary; every error comes back as a {success:false, error}
 * object.
 */
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "net/config.hpp"
#include "platform/http.hpp"
#include "settings.hpp"
#include "updates/net_commands.hpp"

namespace updates {
namespace {

// The WHATWG Encoding Standard's labels, each with the converter that
// decodes it. "replacement" and "x-user-defined" are decoded by hand.
struct Encoding {
  const char* converter;
  std::initializer_list<const char*> labels;
};
// Labels are compared after lowercasing and trimming ASCII whitespace, so they must be stored in
// lowercase, and a label maps to the first entry that lists it. Both ISO-8859-8 entries name the
// same converter, so the logical and visual labels decode alike.
const std::array<Encoding, 40> kEncodings{{
    {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
      "latin2"}},
    {"ISO-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
      "latin3"}},
    {"ISO-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
      "latin4"}},
    {"ISO-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"}},
    {"ISO-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
      "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
      "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
      "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
      "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
      "x-cp1252"}},
    {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
      "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"windows-936",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", {"gb18030"}},
    {"Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"windows-31j",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"windows-949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", {"x-user-defined"}},
}};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Trims, from both ends, every character the predicate accepts; the result still views the
// caller's storage.
std::string_view strip(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

// For example, " UTF8\t" becomes "utf8" and returns "UTF-8". An unknown label returns nullptr,
// which decode_body replaces with UTF-8.
const char* converter_for_label(std::string_view label) {
  std::string key = ascii_lower(strip(label, ascii_space));
  for (const Encoding& e : kEncodings)
    for (const char* l : e.labels)
      if (key == l) return e.converter;
  return nullptr;
}

bool http_space(char c) { return c == ' ' || c == '\t'; }

// The charset parameter of a Content-Type value, if it has one.
std::optional<std::string> charset_of(std::string_view value) {
  // Only the part before the first ';' is the media type. Without a '/' it is not a type, and its
  // parameters are ignored.
  size_t semi = value.find(';');
  std::string_view essence = strip(value.substr(0, semi), http_space);
  if (essence.find('/') == std::string_view::npos) return std::nullopt;
  while (semi != std::string_view::npos) {
    value.remove_prefix(semi + 1);
    // A parameter that reaches ';' before any '=' is skipped. When neither character remains, the
    // search ends with no charset.
    size_t eq = value.find_first_of("=;");
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = ascii_lower(strip(value.substr(0, eq), http_space));
    if (value[eq] == ';') {
      semi = eq;
      continue;
    }
    std::string_view rest = value.substr(eq + 1);
    std::string param;
    // In a quoted value, a backslash takes the next character literally, and anything after the
    // closing quote up to the next ';' is dropped.
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        param += rest[i];
      }
      rest.remove_prefix(std::min(i + 1, rest.size()));
      semi = rest.find(';');
      value = rest;
    } else {
      // An unquoted value is everything up to the next ';', with spaces and tabs trimmed.
      semi = rest.find(';');
      param = std::string(strip(rest.substr(0, semi), http_space));
      value = rest;
    }
    // The first charset parameter wins. For example, 'text/html; q; charset="Shift_JIS"' skips q
    // and returns Shift_JIS.
    if (name == "charset") return param;
  }
  return std::nullopt;
}

void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  // ICU orders the unassigned, illegal and irregular reasons first, so reset, close and clone
  // calls pass through untouched. Each bad sequence gets one U+FFFD, and the error is cleared so
  // that conversion continues.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// Takes and returns the string by value, so loops can move it through each call instead of copying
// it.
std::string append_utf8(std::string out, char32_t cp) {
  icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
  return out;
}

std::string decode_with(const char* converter, std::string_view bytes) {
  std::string_view name(converter);
  // The replacement encoding yields one U+FFFD for any non-empty input and nothing for empty
  // input.
  if (name == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (name == "x-user-defined") {
    std::string out;
    // ASCII bytes pass through unchanged. Byte 0x80 becomes U+F780 and 0xFF becomes U+F7FF, each
    // written as three UTF-8 bytes.
    for (unsigned char b : bytes) out = b < 0x80 ? out + static_cast<char>(b) : append_utf8(std::move(out), 0xF780 + b - 0x80);
    return out;
  }
  if (name == "ISO-8859-16") {
    // Not in ICU's data: Latin-1 with these upper-half positions changed.
    static const std::map<unsigned char, char32_t> kChanged{
        {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E}, {0xA6, 0x0160},
        {0xA8, 0x0161}, {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A}, {0xAF, 0x017B}, {0xB2, 0x010C},
        {0xB3, 0x0142}, {0xB4, 0x017D}, {0xB5, 0x201D}, {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219},
        {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}, {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106},
        {0xD0, 0x0110}, {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A}, {0xD8, 0x0170}, {0xDD, 0x0118},
        {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144}, {0xF5, 0x0151},
        {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B}};
    std::string out;
    for (unsigned char b : bytes) {
      auto it = kChanged.find(b);
      // A byte absent from the table keeps its own value as the code point, so 0x41 stays 'A' and
      // 0xE9 becomes U+00E9.
      out = append_utf8(std::move(out), it != kChanged.end() ? it->second : b);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(converter, &status), ucnv_close);
  // A converter ICU cannot open falls back to UTF-8 rather than failing the request.
  if (U_FAILURE(status) || !cnv) return decode_with("UTF-8", bytes);
  ucnv_setToUCallBack(cnv.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString text;
  const char* src = bytes.data();
  const char* end = src + bytes.size();
  std::array<UChar, 4096> buffer;
  // The fixed buffer holds 4096 UTF-16 units. When more output remains, ICU reports overflow, and
  // the loop appends each filled part and resumes from where src stopped.
  do {
    UChar* target = buffer.data();
    // The status is reset each round because a failure status left in place would make
    // ucnv_toUnicode return at once.
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, buffer.data() + buffer.size(), &src, end, nullptr, true, &status);
    text.append(buffer.data(), static_cast<int32_t>(target - buffer.data()));
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  std::string out;
  text.toUTF8String(out);
  return out;
}

json failure(std::string error) { return json{{"success", false}, {"error", std::move(error)}}; }

// Only an unsigned integer counts. A missing, negative, fractional or non-number size gives 0.
std::uint64_t size_of(const json& element) {
  if (!element.is_object()) return 0;
  auto it = element.find("size");
  return it != element.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::optional<std::string> string_field(const json& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing name or url becomes an empty string, so every asset has all three keys.
json asset(const json& element, std::optional<std::string> url) {
  return json{{"name", string_field(element, "name").value_or("")}, {"url", url.value_or("")}, {"size", size_of(element)}};
}

// A document that is not an object still succeeds, with a null version and no assets; raw always
// carries the whole document.
json summary(json doc) {
  json version = nullptr;
  json assets = json::array();
  if (doc.is_object()) {
    // The first of these keys that holds a string supplies the version; keys holding other types
    // are passed over.
    for (const char* key : {"version", "tag_name", "name"}) {
      auto it = doc.find(key);
      if (it != doc.end() && it->is_string()) {
        version = *it;
        break;
      }
    }
    auto files = doc.find("files");
    auto listed = doc.find("assets");
    // files is used whenever it is an array, even an empty one. Under assets, browser_download_url
    // is preferred and url is the fallback.
    if (files != doc.end() && files->is_array()) {
      for (const json& e : *files) assets.push_back(asset(e, string_field(e, "url")));
    } else if (listed != doc.end() && listed->is_array()) {
      for (const json& e : *listed) {
        auto url = string_field(e, "browser_download_url");
        assets.push_back(asset(e, url ? url : string_field(e, "url")));
      }
    }
  }
  return json{{"success", true}, {"version", std::move(version)}, {"assets", std::move(assets)}, {"raw", std::move(doc)}};
}

}  // namespace

// A byte-order mark overrides any Content-Type charset and is removed before decoding.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_with("UTF-8", bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_with("UTF-16BE", bytes.substr(2));
  if (bytes.starts_with("\xFF\xFE")) return decode_with("UTF-16LE", bytes.substr(2));
  const char* converter = nullptr;
  if (content_type)
    if (auto charset = charset_of(*content_type)) converter = converter_for_label(*charset);
  return decode_with(converter ? converter : "UTF-8", bytes);
}

json fetch_prerelease_feed(const std::string& url) {
  platform::http::Request request;
  request.url = url;
  platform::http::Client client(net::client_options());
  auto result = client.send(request);
  if (!result) return failure("request failed: " + result.error);
  const auto& response = *result.response;
  if (response.status < 200 || response.status > 299)
    return failure("HTTP " + platform::http::status_text(response.status));
  // The body is decoded first, so the depth check and the parser both see UTF-8 whatever the
  // server's encoding.
  std::string text = decode_body(response.body, response.header("Content-Type"));
  // Refused before parsing: a document this deep could exhaust the stack.
  if (!settings::nesting_within(text, settings::kMaxDepth))
    return failure("invalid JSON: nested deeper than " + std::to_string(settings::kMaxDepth) + " levels");
  json doc;
  try {
    // nlohmann::json reports parse errors as exceptions; the message goes into the failure text.
    doc = json::parse(text);
  } catch (const std::exception& e) {
    return failure(std::string("invalid JSON: ") + e.what());
  }
  return summary(std::move(doc));
}

// Gives the same request and result as fetch_prerelease_feed.
json check_prerelease_feed(const std::string& url) { return fetch_prerelease_feed(url); }

}  // namespace updates
