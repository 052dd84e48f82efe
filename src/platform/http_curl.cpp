/*
 * Implements Client::send with a new libcurl easy handle on each call, so nothing is reused
 * between requests. The header and body callbacks both fill one Transfer that lives on send's
 * stack. At each status line the header callback resets the headers, the stated length and the
 * current status, so only the final response after redirects and interim replies keeps them. The
 * body callback appends bytes and reports progress. A setup or transfer failure becomes
 * Result.error; any completed exchange is a response whatever its status.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include "platform/http.hpp"

namespace platform::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // ASCII case folding, as header names need.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  // CR and LF are trimmed too because libcurl hands each header line over with its line ending.
  auto ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && ows(s.back())) s.remove_suffix(1);
  return s;
}

// Only digits, and the number fits: anything else states no total.
std::optional<std::uint64_t> plain_decimal(std::string_view s) {
  // Example: "1024" gives 1024; "", "+5" and "1,024" give none, and so does a run of digits too
  // large for 64 bits, which from_chars reports as out of range.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Reached by both callbacks through their user pointer; status, total and received describe the
// response currently arriving.
struct Transfer {
  Response response;
  const Progress* progress = nullptr;
  long status = 0;  // of the response being received
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
};

// The code of a status line ("HTTP/1.1 404 Not Found", "HTTP/2 200").
long status_of(std::string_view line) {
  // Example: "HTTP/1.1 404 Not Found" leaves "404 Not Found", whose first three characters parse
  // to 404. Anything but exactly three digits there yields 0.
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), code);
  return ec == std::errc() && end == rest.data() + 3 ? code : 0;
}

// Returning the full length tells libcurl the line was taken; any other count would abort the
// transfer. The blank line that ends a header block has no colon and is passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Every status line starts a new response (redirects, 1xx): keep the last.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->total.reset();
    t->status = status_of(line);
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = trim_ows(line.substr(0, colon));
  std::string_view value = trim_ows(line.substr(colon + 1));
  // A later Content-Length overrides an earlier one, and one that is not a plain number clears the
  // total.
  if (iequals(name, "Content-Length")) t->total = plain_decimal(value);
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->response.body.append(data, n);
  t->received += n;
  // `progress` points at the caller's function object; an empty one is skipped.
  if (t->progress && *t->progress) (*t->progress)(t->status, t->received, t->total);
  return n;
}

void global_init() {
  static std::once_flag once;
  // curl_global_init must run once before any handle is made; call_once guarantees that across
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets unique_ptr free the handle and the header list on every return path of send.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  // Searches from the end so the last header of that name wins.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->first, name)) return it->second;
  return std::nullopt;
}

Result Client::send(const Request& request, const Progress& progress) const {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return {std::nullopt, "could not start an HTTP transfer"};
  CURL* c = easy.get();
  // libcurl writes failure text here during perform, so the buffer must live until perform
  // returns.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.progress = &progress;

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  bool headers_ok = true;
  for (const auto& [name, value] : request.headers)
    headers_ok = headers_ok && add(value.empty() ? name + ";" : name + ": " + value);
  // Bodies go at once; waiting for "100 Continue" only adds a delay.
  if (!request.body.empty()) headers_ok = headers_ok && add("Expect:");
  if (!headers_ok) return {std::nullopt, "out of memory"};

  // The same scheme list is set for the first URL and for every redirect.
  const char* protocols = options_.https_only ? "https" : "http,https";
  CURLcode rc = CURLE_OK;
  // Keeps the first failing setopt code; the later calls still run, but their results are ignored.
  auto set = [&](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.max_redirects));
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout.count())));
  set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count())));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  if (options_.ca_file) {
    set(curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str()));
    set(curl_easy_setopt(c, CURLOPT_CAPATH, nullptr));
  }
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
  if (list) set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get()));
  if (request.method == "GET") {
    set(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    set(curl_easy_setopt(c, CURLOPT_NOBODY, 1L));
  } else {
    // Example: a PUT with a body sends it as post fields and then names PUT as the method; a
    // DELETE with no body only names the method.
    if (request.method == "POST" || !request.body.empty()) {
      set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
      set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
    }
    if (request.method != "POST") set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  // A failed option is reported before anything is sent.
  if (rc != CURLE_OK) return {std::nullopt, curl_easy_strerror(rc)};

  rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // libcurl's detailed text is preferred to the generic message for the code.
    std::string error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    return {std::nullopt, error};
  }
  // The status is read from libcurl rather than from the callback's parse.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  return {std::move(t.response), {}};
}

// Codes with no standard phrase, such as 299, fall to the empty default.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(long status) {
  std::string out = std::to_string(status);
  std::string_view phrase = reason_phrase(status);
  // Example: 403 gives "403 Forbidden", 299 gives "299".
  if (!phrase.empty()) (out += ' ') += phrase;
  return out;
}

}  // namespace platform::http
