/* A GTK module that the end-to-end tests load into the real program through
 * GTK_MODULES, so they can reach what no key or click reaches: the disk
 * window's page has no control that asks for the About window.
 *
 *   SIGWINCH  has the disk window's page call electronAPI.openAbout() and
 *             waits for its answer.
 *
 * (The page engine takes SIGUSR1 for itself.)
 *
 * Each time a window's page has loaded (its scripts have run), it writes
 * "loaded <page>", the page being the file's address below the program's
 * origin ("disk-window/index.html").
 *
 * Every outcome is one line on standard error starting with "[e2e-probe] ".
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "probe_views.h"

static void say(const char* format, const char* detail) {
  fprintf(stderr, "[e2e-probe] ");
  fprintf(stderr, format, detail ? detail : "");
  fputc('\n', stderr);
  fflush(stderr);
}

static void answered(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    say("openAbout failed: %s", error ? error->message : "no answer");
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  say("openAbout answered %s", text ? text : "undefined");
  g_free(text);
  g_object_unref(value);
}

static gboolean call_open_about(gpointer data) {
  (void)data;
  WebKitWebView* view = page_view("/disk-window/index.html");
  if (!view) {
    say("no page %s", "/disk-window/index.html");
    return G_SOURCE_CONTINUE;
  }
  /* The bridge may still be starting: wait for it, then call as a page does. */
  static const char body[] =
      "while (!window.electronAPI) await new Promise((resolve) => setTimeout(resolve, 20));"
      "return await window.electronAPI.openAbout();";
  webkit_web_view_call_async_javascript_function(view, body, -1, NULL, NULL, NULL, NULL, answered, NULL);
  return G_SOURCE_CONTINUE;
}

static void announce_loaded(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const char* origin = "tobbin://localhost/";
  if (uri) say("loaded %s", g_str_has_prefix(uri, origin) ? uri + strlen(origin) : uri);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) announce_loaded(view);
}

/* Each new view is watched from the first look; one that has loaded before
 * it was seen is announced at once. */
static gboolean watch_loads(gpointer data) {
  (void)data;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    WebKitWebView* view = find_view(GTK_WIDGET(w->data));
    if (!view || g_object_get_data(G_OBJECT(view), "e2e-watched")) continue;
    g_object_set_data(G_OBJECT(view), "e2e-watched", GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    if (!webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0)
      announce_loaded(view);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  /* GTK may initialise the module more than once. */
  static gboolean started = FALSE;
  if (started) return;
  started = TRUE;
  g_unix_signal_add(SIGWINCH, call_open_about, NULL);
  g_timeout_add(20, watch_loads, NULL);
  say("ready%s", "");
}
