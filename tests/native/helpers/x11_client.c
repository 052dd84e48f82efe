/* An X client for the window-owner tests: creates one kind of top-level
 * window (named by its argument), prints "ready" once the server has it, and
 * waits until killed. Every window claims a false _NET_WM_PID. "classed
 * INSTANCE CLASS" is a normal window carrying that WM_CLASS. It may also be
 * a script's interpreter ("#!/path/to/it"), the script's path coming first. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <xcb/xcb.h>

static xcb_connection_t *conn;
static xcb_screen_t *screen;

static xcb_atom_t atom(const char *name) {
  xcb_intern_atom_reply_t *r =
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, (uint16_t)strlen(name), name), NULL);
  if (!r) exit(2);
  xcb_atom_t a = r->atom;
  free(r);
  return a;
}

static void set_property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format, uint32_t count,
                         const void *data, uint8_t mode) {
  xcb_change_property(conn, mode, w, property, type, format, count, data);
}

static xcb_window_t make_window(int override_redirect) {
  xcb_window_t w = xcb_generate_id(conn);
  uint32_t values[1] = {(uint32_t)override_redirect};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
  uint32_t false_pid = 1;
  set_property(w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &false_pid, XCB_PROP_MODE_REPLACE);
  return w;
}

static void set_title(xcb_window_t w) {
  const char *title = "Owner test";
  set_property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, (uint32_t)strlen(title), title, XCB_PROP_MODE_REPLACE);
}

/* A window manager that keeps no client list: each window mapped is put in
 * a frame two levels deep (frame, wrapper, client) and given WM_STATE, as
 * most managers do; one that asks to start iconified stays unmapped in its
 * frame. Prints "ready" once it manages the screen. */
static int manage_in_frames(void) {
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  xcb_generic_error_t *e = xcb_request_check(
      conn, xcb_change_window_attributes_checked(conn, screen->root, XCB_CW_EVENT_MASK, &mask));
  if (e) return 5;
  xcb_atom_t wm_state = atom("WM_STATE");
  printf("ready\n");
  fflush(stdout);
  for (xcb_generic_event_t *ev; (ev = xcb_wait_for_event(conn)); free(ev)) {
    uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_CONFIGURE_REQUEST) {
      xcb_configure_request_event_t *r = (xcb_configure_request_event_t *)ev;
      uint32_t size[2] = {r->width, r->height};
      xcb_configure_window(conn, r->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    } else if (type == XCB_MAP_REQUEST) {
      xcb_window_t client = ((xcb_map_request_event_t *)ev)->window;
      int iconic = 0;
      xcb_get_property_reply_t *hints = xcb_get_property_reply(
          conn, xcb_get_property(conn, 0, client, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), NULL);
      if (hints && xcb_get_property_value_length(hints) >= 12) {
        const uint32_t *h = xcb_get_property_value(hints);
        iconic = (h[0] & 2) && h[2] == 3;
      }
      free(hints);
      xcb_window_t frame = xcb_generate_id(conn), wrapper = xcb_generate_id(conn);
      xcb_create_window(conn, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 120, 120, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
      xcb_create_window(conn, XCB_COPY_FROM_PARENT, wrapper, frame, 5, 15, 110, 100, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
      xcb_reparent_window(conn, client, wrapper, 0, 0);
      uint32_t state[2] = {iconic ? 3u : 1u, XCB_NONE};
      set_property(client, wm_state, wm_state, 32, 2, state, XCB_PROP_MODE_REPLACE);
      if (!iconic) {
        xcb_map_window(conn, client);
        xcb_map_window(conn, wrapper);
        xcb_map_window(conn, frame);
      }
    }
    xcb_flush(conn);
  }
  return 0;
}

int main(int argc, char **argv) {
  /* Run as a script's interpreter, it is handed the script's path first. */
  if (argc >= 2 && argv[1][0] == '/') {
    argv++;
    argc--;
  }
  if (argc < 2) return 2;
  const char *mode = argv[1];
  conn = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(conn)) return 3;
  screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;

  if (strcmp(mode, "none") == 0) {
    /* connected, no window */
  } else if (strcmp(mode, "normal") == 0) {
    xcb_window_t w = make_window(0);
    set_title(w);
    xcb_map_window(conn, w);
  } else if (strcmp(mode, "classed") == 0 && argc == 4) {
    xcb_window_t w = make_window(0);
    set_title(w);
    size_t instance = strlen(argv[2]) + 1, class_name = strlen(argv[3]) + 1;
    char *value = malloc(instance + class_name);
    if (!value) return 2;
    memcpy(value, argv[2], instance);
    memcpy(value + instance, argv[3], class_name);
    set_property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, (uint32_t)(instance + class_name), value,
                 XCB_PROP_MODE_REPLACE);
    free(value);
    xcb_map_window(conn, w);
  } else if (strcmp(mode, "netname") == 0) {
    xcb_window_t w = make_window(0);
    const char *title = "\xc3\x9c"; /* only the EWMH title */
    set_property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, (uint32_t)strlen(title), title,
                 XCB_PROP_MODE_REPLACE);
    xcb_map_window(conn, w);
  } else if (strcmp(mode, "untitled") == 0) {
    xcb_map_window(conn, make_window(0));
  } else if (strcmp(mode, "transient") == 0) {
    xcb_window_t owner = make_window(0);
    xcb_window_t w = make_window(0);
    set_title(w);
    set_property(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner, XCB_PROP_MODE_REPLACE);
    xcb_map_window(conn, w);
  } else if (strcmp(mode, "dock") == 0 || strcmp(mode, "desktop") == 0) {
    xcb_window_t w = make_window(0);
    set_title(w);
    xcb_atom_t types[2] = {atom(strcmp(mode, "dock") == 0 ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_DESKTOP"),
                           atom("_NET_WM_WINDOW_TYPE_NORMAL")};
    set_property(w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 2, types, XCB_PROP_MODE_REPLACE);
    xcb_map_window(conn, w);
  } else if (strcmp(mode, "override") == 0) {
    xcb_window_t w = make_window(1);
    set_title(w);
    xcb_map_window(conn, w);
  } else if (strcmp(mode, "unmapped") == 0) {
    set_title(make_window(0));
  } else if (strcmp(mode, "iconic") == 0) {
    /* unmapped, as a window manager leaves an iconified window */
    xcb_window_t w = make_window(0);
    set_title(w);
    xcb_atom_t wm_state = atom("WM_STATE");
    uint32_t state[2] = {3, XCB_NONE};
    set_property(w, wm_state, wm_state, 32, 2, state, XCB_PROP_MODE_REPLACE);
  } else if (strcmp(mode, "managed") == 0) {
    /* unmapped, and on the root's client list as a window manager keeps it */
    xcb_window_t w = make_window(0);
    set_title(w);
    set_property(screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1, &w, XCB_PROP_MODE_APPEND);
  } else if (strcmp(mode, "iconic-request") == 0) {
    /* asks to start iconified, which a window manager honours */
    xcb_window_t w = make_window(0);
    set_title(w);
    uint32_t hints[9] = {2 /* StateHint */, 0, 3 /* IconicState */, 0, 0, 0, 0, 0, 0};
    set_property(w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints, XCB_PROP_MODE_REPLACE);
    xcb_map_window(conn, w);
  } else if (strcmp(mode, "in-frame") == 0 || strcmp(mode, "withdrawn-in-frame") == 0) {
    /* a mapped frame without WM_STATE holding a titled, mapped client that
     * has it: shown, or withdrawn by its manager */
    xcb_window_t frame = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 120, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
    xcb_window_t w = make_window(0);
    set_title(w);
    xcb_reparent_window(conn, w, frame, 0, 10);
    xcb_atom_t wm_state = atom("WM_STATE");
    uint32_t state[2] = {strcmp(mode, "in-frame") == 0 ? 1u : 0u, XCB_NONE};
    set_property(w, wm_state, wm_state, 32, 2, state, XCB_PROP_MODE_REPLACE);
    xcb_map_window(conn, w);
    xcb_map_window(conn, frame);
  } else if (strcmp(mode, "frames") == 0) {
    return manage_in_frames();
  } else {
    return 2;
  }
  if (strcmp(mode, "classed") != 0 && argc != 2) return 2;

  /* A round trip: every request above has been handled. */
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), NULL));
  if (xcb_connection_has_error(conn)) return 4;
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}
