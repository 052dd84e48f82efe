// The floor for the program's start-up: the least a GTK + WebKitGTK program
// does to show the disk window's test page from the tobbin:// scheme with the
// program's own page object. It answers log_js_error by writing the line the
// program writes, get_settings with $TOBBIN_FLOOR_SETTINGS (JSON, default
// {}), and every other call with null.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "config/assets.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace {

using json = nlohmann::json;

// Scheme, host and trailing slash shared by every page this program loads; main appends the disk
// window's page path to it.
constexpr const char* kOrigin = "tobbin://localhost/";

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto bytes = config::asset_bytes(path);
  const config::Asset* asset = config::find_asset(path);
  // The body is on the heap so the GBytes can own it: the free function deletes the string when
  // the last reference to the bytes is released.
  auto* body = new std::string(bytes ? std::move(*bytes) : std::string("Not Found"));
  GBytes* data = g_bytes_new_with_free_func(body->data(), body->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  // The memory stream keeps its own reference to the bytes, so this one can be dropped at once.
  g_bytes_unref(data);
  if (bytes && asset) {
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  // The response and stream references taken here are released once the request has been given the
  // response.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Answers one page call through window.__TOBBIN_RECEIVE__, echoing its nonce and id; dump with
// ensure_ascii escapes every non-ASCII character, so the script is plain ASCII, and its result is
// not awaited.
void reply(WebKitWebView* view, const json& message, bool ok, const json& value) {
  json r{{"kind", "reply"}, {"nonce", message["nonce"]}, {"id", message["id"]}, {"ok", ok}, {"value", value}};
  std::string script = "window.__TOBBIN_RECEIVE__(" + r.dump(-1, ' ', true) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Handles each message posted to the "tobbin" handler; text that is not a JSON object is dropped
// with no reply, so that call stays unanswered.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  json message = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object()) return;
  // A missing cmd reads as "", which falls to the last branch and gets a null reply.
  std::string cmd = message.value("cmd", "");
  if (cmd == "log_js_error") {
    // The paint probe below also sends its figures through this call, its message prefixed "e2e ",
    // so they appear on stderr as such lines.
    std::string line = "[tobbin] JS error in disk-window: " + message["args"].value("message", "") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    reply(WEBKIT_WEB_VIEW(view), message, true, nullptr);
  } else if (cmd == "get_settings") {
    const char* settings = std::getenv("TOBBIN_FLOOR_SETTINGS");
    // An unset variable gives {}; whatever parses is sent as the reply's value.
    reply(WEBKIT_WEB_VIEW(view), message, true, json::parse(settings ? settings : "{}", nullptr, false));
  } else {
    reply(WEBKIT_WEB_VIEW(view), message, true, nullptr);
  }
}
#pragma GCC diagnostic pop

}  // namespace

int main(int argc, char** argv) {
  // 101 tells a caller that GTK could not start, for example when there is no display.
  if (!gtk_init_check(&argc, &argv)) return 101;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "tobbin", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme is marked secure and CORS-enabled on the same context that serves it, before any
  // page loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, "tobbin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tobbin");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = shell::gtk::page_object_script("floor", "disk-window");
  // Both user scripts run only in top frames whose URL matches this pattern.
  const char* allow[] = {"tobbin://localhost/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The page object is added before the probe; the probe calls window.__TOBBIN__ only from later
  // callbacks.
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The floor's own paint figures, as bench-probe.js gives them for the disk
  // window: its first contentful paint, and the first frame after its text's
  // faces are in ("hub-final" there).
  static const char* kPaintProbe = R"JS((function () {
  function report(kind, pageMs) {
    var body = { kind: kind, pageMs: pageMs, nowMs: performance.now() };
    window.__TOBBIN__.invoke("log_js_error", { message: "e2e " + JSON.stringify(body) });
  }
  var observer = new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (entry) {
      if (entry.name !== "first-contentful-paint") return;
      observer.disconnect();
      report("first-paint", entry.startTime);
    });
  });
  observer.observe({ type: "paint", buffered: true });
  document.addEventListener("DOMContentLoaded", function () {
    document.fonts.ready.then(function () {
      requestAnimationFrame(function () { requestAnimationFrame(function (at) { report("hub-final", at); }); });
    });
  });
})();)JS";
  WebKitUserScript* paint_probe = webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, paint_probe);
  webkit_user_script_unref(paint_probe);
  // This name exposes window.webkit.messageHandlers.tobbin to the page and routes its posts to the
  // signal connected below.
  webkit_user_content_manager_register_script_message_handler(content, "tobbin");

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view is the user data so on_message can send replies to it.
  g_signal_connect(content, "script-message-received::tobbin", G_CALLBACK(on_message), view);
  GdkRGBA background{3 / 255.0, 14 / 255.0, 24 / 255.0, 1};
  // Set before the load, so this colour shows until the page paints.
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tobbin");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, (std::string(kOrigin) + "disk-window/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
