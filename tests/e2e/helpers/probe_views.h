/* Finding a page's web view from inside the program, for the GTK modules the
 * end-to-end tests load into it. */
#pragma once
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* The first web view in `widget` or below it. */
static WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return NULL;
  WebKitWebView* view = NULL;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !view; c = c->next) view = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return view;
}

/* The web view of a top-level window whose page's address ends in `path`. */
static WebKitWebView* page_view(const char* path) {
  WebKitWebView* view = NULL;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !view; w = w->next) {
    WebKitWebView* candidate = find_view(GTK_WIDGET(w->data));
    const char* uri = candidate ? webkit_web_view_get_uri(candidate) : NULL;
    if (uri && g_str_has_suffix(uri, path)) view = candidate;
  }
  g_list_free(windows);
  return view;
}
