/* A GTK module that the end-to-end tests load into the real program through
 * GTK_MODULES, to read what the disk window's page does with its animation
 * frames, which nothing on the screen tells exactly.
 *
 *   SIGWINCH  answers one line
 *             [e2e-frames] {"n":N,"visibility":"visible","frames":F,"pending":P,"most":M}
 *             N counts the answers; F the animation-frame callbacks run so
 *             far; P the frame requests waiting now; M the most that waited
 *             at once since the answer before (one loop keeps it at 1).
 *
 * The counting starts with the first question: it wraps the page's
 * requestAnimationFrame and cancelAnimationFrame, which the page's loops call
 * anew for every frame.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <stdio.h>

#include "probe_views.h"

static int answers = 0;

static void answered(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  char* text = value ? jsc_value_to_string(value) : NULL;
  fprintf(stderr, "[e2e-frames] %s\n", text ? text : (error ? error->message : "no answer"));
  fflush(stderr);
  g_free(text);
  if (value) g_object_unref(value);
  g_clear_error(&error);
}

static gboolean ask(gpointer data) {
  (void)data;
  WebKitWebView* view = page_view("/disk-window/index.html");
  if (!view) {
    fprintf(stderr, "[e2e-frames] no page\n");
    fflush(stderr);
    return G_SOURCE_CONTINUE;
  }
  char script[1600];
  snprintf(script, sizeof script,
           "(function () {"
           "  var p = window.__e2eFrames;"
           "  if (!p) {"
           "    p = window.__e2eFrames = { frames: 0, live: new Set(), most: 0 };"
           "    var request = window.requestAnimationFrame.bind(window);"
           "    var cancel = window.cancelAnimationFrame.bind(window);"
           "    window.requestAnimationFrame = function (callback) {"
           "      var id = request(function (time) { p.live.delete(id); p.frames++; callback(time); });"
           "      p.live.add(id);"
           "      if (p.live.size > p.most) p.most = p.live.size;"
           "      return id;"
           "    };"
           "    window.cancelAnimationFrame = function (id) { p.live.delete(id); cancel(id); };"
           "  }"
           "  var out = { n: %d, visibility: document.visibilityState, frames: p.frames,"
           "              pending: p.live.size, most: p.most };"
           "  p.most = p.live.size;"
           "  return JSON.stringify(out);"
           "})()",
           ++answers);
  webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, answered, NULL);
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  /* GTK may initialise the module more than once. */
  static gboolean started = FALSE;
  if (started) return;
  started = TRUE;
  g_unix_signal_add(SIGWINCH, ask, NULL);
  fprintf(stderr, "[e2e-frames] ready\n");
  fflush(stderr);
}
