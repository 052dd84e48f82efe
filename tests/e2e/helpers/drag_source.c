/* A drag source for the end-to-end tests: an undecorated window whose whole
 * area offers the files named on the command line as text/uri-list, so that
 * xdotool can drag them onto the program like a file manager would.
 *
 *   tobbin-e2e-drag-source [--hold-first] X Y FILE...
 *
 * The window is placed at X, Y and titled "Drag source". Once it is on
 * screen it writes "ready" on standard output; each time a drop target takes
 * the data it writes "sent <n>"; at the end of each drag "end".
 *
 * With --hold-first, the first request for the data is answered only once
 * the drag has left the window that asked (it writes "asked" when the
 * request comes): the target then hears of the leave before it has the
 * files, as it does from a slow source. The request is held back before GTK
 * sees it and put back once the leave has gone out, so that the source goes
 * on following the pointer meanwhile. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static gchar** uris;
static int hold_first;
static GdkDragContext* drag;
static int holding;
static XEvent held;
static GdkWindow* held_for;

static GdkFilterReturn hold_request(GdkXEvent* xevent, GdkEvent* event, gpointer data) {
  (void)event, (void)data;
  XEvent* xev = (XEvent*)xevent;
  if (!hold_first || xev->type != SelectionRequest ||
      xev->xselectionrequest.selection != gdk_x11_get_xatom_by_name("XdndSelection"))
    return GDK_FILTER_CONTINUE;
  hold_first = 0;
  holding = 1;
  held = *xev;
  held_for = drag ? gdk_drag_context_get_dest_window(drag) : NULL;
  puts("asked");
  fflush(stdout);
  return GDK_FILTER_REMOVE;
}

static gboolean put_back_once_left(gpointer data) {
  (void)data;
  if (holding && drag && gdk_drag_context_get_dest_window(drag) != held_for) {
    holding = 0;
    XPutBackEvent(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), &held);
  }
  return G_SOURCE_CONTINUE;
}

static void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)user_data;
  drag = context;
}

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                             guint time, gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time, (void)user_data;
  gtk_selection_data_set_uris(data, uris);
  printf("sent %u\n", g_strv_length(uris));
  fflush(stdout);
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)context, (void)user_data;
  drag = NULL;
  puts("end");
  fflush(stdout);
}

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)widget, (void)event, (void)user_data;
  puts("ready");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && g_strcmp0(argv[1], "--hold-first") == 0) {
    hold_first = 1;
    argv[1] = argv[0];
    argc--, argv++;
  }
  if (argc < 4) {
    fprintf(stderr, "usage: %s [--hold-first] X Y FILE...\n", argv[0]);
    return 2;
  }
  uris = g_new0(gchar*, (gsize)argc - 2);
  for (int i = 3; i < argc; i++) {
    GError* error = NULL;
    uris[i - 3] = g_filename_to_uri(argv[i], NULL, &error);
    if (!uris[i - 3]) {
      fprintf(stderr, "%s: %s\n", argv[i], error->message);
      return 2;
    }
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));

  /* An event box, so that the drag starts on a press anywhere in it. */
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target = {(gchar*)"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  if (hold_first) {
    gdk_window_add_filter(NULL, hold_request, NULL);
    g_timeout_add(10, put_back_once_left, NULL);
  }
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  g_strfreev(uris);
  return 0;
}
