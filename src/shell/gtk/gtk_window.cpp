#include "shell/gtk/gtk_window.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>

namespace shell::gtk {
namespace {

constexpr int kResizeBorder = 6;  // logical pixels at each edge that resize the window

std::string random_token() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool drag_has_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    // WebKit's items without a stock action of their own (the spelling
    // submenu's heading, say).
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
      return true;
    default:
      return false;
  }
}

// Leaves only a text field's editing items in `menu`; whether any is left.
// A kept item's submenu stays whole: WebKit fills those (the Unicode
// characters, the input methods) with items of no stock action.
bool keep_edit_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuEntry> entries;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    items.push_back(item);
    entries.push_back(
        {webkit_context_menu_item_get_stock_action(item), webkit_context_menu_item_is_separator(item) != FALSE});
  }
  const std::vector<bool> kept = kept_edit_menu_items(entries);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
  return std::find(kept.begin(), kept.end(), true) != kept.end();
}

}  // namespace

std::vector<bool> kept_edit_menu_items(const std::vector<ContextMenuEntry>& items) {
  std::vector<bool> kept(items.size(), false);
  const std::size_t none = items.size();
  std::size_t separator = none;  // held back until an item follows it
  bool any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator) {
      if (any && separator == none) separator = i;
      continue;
    }
    if (!editing_action(items[i].action)) continue;
    if (separator != none) kept[separator] = true;
    separator = none;
    kept[i] = any = true;
  }
  return kept;
}

GtkShellWindow::GtkShellWindow(GtkApp& app, const WindowSpec& spec) : app_(app), spec_(spec), token_(random_token()) {}

GtkShellWindow::~GtkShellWindow() {
  if (last_press_) gdk_event_free(last_press_);
  if (drag_context_) g_object_unref(drag_context_);
  if (hide_view_timer_) g_source_remove(hide_view_timer_);
}

bool GtkShellWindow::build(std::string& error) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"tobbin://localhost/*", nullptr};
  std::string script = page_object_script(token_, spec_.label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-received::tobbin", G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content, "tobbin")) {
    g_object_unref(content);
    error = "could not register the page bridge";
    return false;
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A canvas drawn through software GL costs more than one drawn in memory,
  // and the first one also compiles GL programs on the page's own thread.
  if (app_.software_gl()) webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  GdkRGBA bg{spec_.background[0] / 255.0, spec_.background[1] / 255.0, spec_.background[2] / 255.0,
             spec_.background[3] / 255.0};
  webkit_web_view_set_background_color(view_, &bg);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), spec_.decorations);
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(std::lround(spec_.width)),
                              static_cast<int>(std::lround(spec_.height)));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(std::lround(spec_.min_width));
  hints.min_height = static_cast<int>(std::lround(spec_.min_height));
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);

  GtkCssProvider* css = gtk_css_provider_new();
  char css_text[128];
  std::snprintf(css_text, sizeof css_text, "window { background-color: rgba(%d,%d,%d,%.3f); }", spec_.background[0],
                spec_.background[1], spec_.background[2], spec_.background[3] / 255.0);
  gtk_css_provider_load_from_data(css, css_text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  if (!app_.config().icon_rgba.empty()) {
    GBytes* bytes = g_bytes_new(app_.config().icon_rgba.data(), app_.config().icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  // The view is the whole window: the page draws the title bar, and the
  // application menu takes no room (its accelerators still act).
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  app_.attach_menu_accelerators(GTK_WINDOW(window_), view_);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  gtk_widget_add_events(window_, GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_change), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_map_change), this);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(on_visibility), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  std::string uri = std::string(kOrigin) + spec_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(window_);
  return true;
}

bool GtkShellWindow::page_is_local() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && g_str_has_prefix(uri, kOrigin);
}

std::uint64_t GtkShellWindow::add_listener(const std::string& event) {
  auto id = next_listener_++;
  listeners_[id] = event;
  return id;
}

void GtkShellWindow::remove_listener(std::uint64_t id) { listeners_.erase(id); }

bool GtkShellWindow::listens_to(const std::string& event) const {
  for (const auto& [id, name] : listeners_)
    if (name == event) return true;
  return false;
}

void GtkShellWindow::deliver(const std::string& nonce, const json& message) {
  if (!view_ || nonce.empty() || nonce != nonce_) return;  // the page has been replaced meanwhile
  json m = message;
  m["nonce"] = nonce;
  // ASCII escaping keeps U+2028/2029 and stray bytes from breaking the script.
  std::string script = "window.__TOBBIN_RECEIVE__&&window.__TOBBIN_RECEIVE__(" +
                       m.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShellWindow::deliver_event(const std::string& event, const json& payload) {
  if (!listens_to(event)) return;
  deliver(nonce_, json{{"kind", "event"}, {"event", event}, {"payload", payload}});
}

bool GtkShellWindow::set_zoom(double factor) {
  require_main_thread(app_, "Window::set_zoom");
  if (!view_) return false;
  webkit_web_view_set_zoom_level(view_, factor);
  return true;
}

bool GtkShellWindow::focus() {
  require_main_thread(app_, "Window::focus");
  if (!window_) return false;
  gtk_window_present(GTK_WINDOW(window_));
  return true;
}

bool GtkShellWindow::show() {
  require_main_thread(app_, "Window::show");
  if (!window_) return false;
  gtk_widget_show_all(window_);
  return true;
}

bool GtkShellWindow::unminimize() {
  require_main_thread(app_, "Window::unminimize");
  if (!window_) return false;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return true;
}

bool GtkShellWindow::minimize() {
  require_main_thread(app_, "Window::minimize");
  if (!window_) return false;
  gtk_window_iconify(GTK_WINDOW(window_));
  return true;
}

bool GtkShellWindow::maximize() {
  require_main_thread(app_, "Window::maximize");
  if (!window_) return false;
  gtk_window_maximize(GTK_WINDOW(window_));
  return true;
}

bool GtkShellWindow::unmaximize() {
  require_main_thread(app_, "Window::unmaximize");
  if (!window_) return false;
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return true;
}

bool GtkShellWindow::set_fullscreen(bool on) {
  require_main_thread(app_, "Window::set_fullscreen");
  if (!window_) return false;
  if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
  else gtk_window_unfullscreen(GTK_WINDOW(window_));
  fullscreen_ = on;  // the window manager confirms later through a state event
  return true;
}

bool GtkShellWindow::close() {
  require_main_thread(app_, "Window::close");
  if (!window_) return false;
  gtk_window_close(GTK_WINDOW(window_));
  return true;
}

std::optional<bool> GtkShellWindow::is_maximized() {
  require_main_thread(app_, "Window::is_maximized");
  if (!window_) return std::nullopt;
  return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

std::optional<bool> GtkShellWindow::is_fullscreen() {
  require_main_thread(app_, "Window::is_fullscreen");
  if (!window_) return std::nullopt;
  return fullscreen_;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> GtkShellWindow::inner_size() {
  require_main_thread(app_, "Window::inner_size");
  if (!window_) return std::nullopt;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  int scale = gtk_widget_get_scale_factor(window_);
  return std::make_pair(static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale));
}

std::optional<double> GtkShellWindow::scale_factor() {
  require_main_thread(app_, "Window::scale_factor");
  if (!window_) return std::nullopt;
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

bool GtkShellWindow::start_dragging() {
  if (!window_) return false;
  // The page asks after its mouse-down has been through the web process: by
  // then a tap has already been released, and a move begun now would hold
  // the window to the pointer until the next click. So a move is only made
  // ready here, and begins once the pointer is dragged with the button held;
  // a click, and the first click of a double click, never move the window.
  pending_move_.reset();
  auto* e = reinterpret_cast<GdkEventButton*>(last_press_);
  if (!e || e->button != 1 || !primary_held_ || !pointer_holds_primary()) return true;
  pending_move_ = std::make_pair(e->x_root, e->y_root);
  // The pointer may have been dragged far already while the request came.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    move_if_dragged(x, y, GDK_CURRENT_TIME);
  }
  return true;
}

bool GtkShellWindow::pointer_holds_primary() const {
  GdkWindow* surface = window_ ? gtk_widget_get_window(window_) : nullptr;
  GdkSeat* seat = window_ ? gdk_display_get_default_seat(gtk_widget_get_display(window_)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return false;
  GdkModifierType state{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

void GtkShellWindow::move_if_dragged(double x_root, double y_root, guint32 time) {
  if (!pending_move_ || !window_) return;
  auto [x0, y0] = *pending_move_;
  if (!gtk_drag_check_threshold(window_, static_cast<gint>(std::lround(x0)), static_cast<gint>(std::lround(y0)),
                                static_cast<gint>(std::lround(x_root)), static_cast<gint>(std::lround(y_root))))
    return;
  pending_move_.reset();
  primary_held_ = false;  // the window manager takes the pointer, and the release with it
  // From the pressed point, so that it stays under the pointer.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<gint>(std::lround(x0)),
                             static_cast<gint>(std::lround(y0)), time);
}

bool GtkShellWindow::toggle_maximize() {
  if (!window_) return false;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
  return true;
}

std::optional<GdkWindowEdge> GtkShellWindow::edge_at(double x, double y) const {
  if (!window_ || gtk_window_is_maximized(GTK_WINDOW(window_)) || fullscreen_) return std::nullopt;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->hide_view_timer_) g_source_remove(w->hide_view_timer_);
  w->hide_view_timer_ = 0;
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->app_.window_destroyed(w);
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (e->width != w->last_width_ || e->height != w->last_height_) {
    bool first = w->last_width_ < 0;
    w->last_width_ = e->width;
    w->last_height_ = e->height;
    if (!first && w->spec_.on_resized) w->spec_.on_resized();
  }
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// WebKit hides the page (visibility "hidden", no animation frames, no
// painting) while its view is unmapped or the window minimized, but not while
// the window manager keeps the window unmapped on another desktop, nor while
// other windows cover it: then the view is taken off the window until it can
// be seen again, and gets the keyboard back if it had it. The view goes only
// after a moment out of sight, so that a window manager taking the window in
// (an unmap and a map) or something passing over it leaves the page alone.
void GtkShellWindow::update_page_visibility() {
  if (!window_ || !view_) return;
  GtkWidget* view = GTK_WIDGET(view_);
  if (x_mapped_ && !obscured_) {
    if (hide_view_timer_) g_source_remove(hide_view_timer_);
    hide_view_timer_ = 0;
    if (gtk_widget_get_child_visible(view)) return;
    gtk_widget_set_child_visible(view, TRUE);
    if (view_had_focus_) gtk_widget_grab_focus(view);
    view_had_focus_ = false;
    return;
  }
  if (hide_view_timer_ || !gtk_widget_get_child_visible(view)) return;
  constexpr guint kHideAfterMs = 150;
  hide_view_timer_ = g_timeout_add(
      kHideAfterMs,
      [](gpointer self) -> gboolean {
        auto* w = static_cast<GtkShellWindow*>(self);
        w->hide_view_timer_ = 0;
        GtkWidget* view = GTK_WIDGET(w->view_);
        w->view_had_focus_ = gtk_window_get_focus(GTK_WINDOW(w->window_)) == view;
        gtk_widget_set_child_visible(view, FALSE);
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean GtkShellWindow::on_map_change(GtkWidget*, GdkEvent* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->x_mapped_ = e->type == GDK_MAP;
  w->update_page_visibility();
  return FALSE;
}

gboolean GtkShellWindow::on_visibility(GtkWidget*, GdkEventVisibility* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->obscured_ = e->state == GDK_VISIBILITY_FULLY_OBSCURED;
  w->update_page_visibility();
  return FALSE;
}

gboolean GtkShellWindow::on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->last_press_) gdk_event_free(w->last_press_);
  w->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  if (e->type == GDK_BUTTON_PRESS) w->pending_move_.reset();  // not on the double-click event that follows one
  if (e->button == 1) w->primary_held_ = true;
  if (e->button == 1 && e->type == GDK_BUTTON_PRESS) {
    if (auto edge = w->edge_at(e->x, e->y)) {
      w->primary_held_ = false;
      gtk_window_begin_resize_drag(GTK_WINDOW(w->window_), *edge, static_cast<gint>(e->button),
                                   static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkShellWindow::on_button_release(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (e->button == 1) {
    w->primary_held_ = false;
    w->pending_move_.reset();
  }
  return FALSE;
}

gboolean GtkShellWindow::on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->pending_move_) {
    if (e->state & GDK_BUTTON1_MASK) {
      w->move_if_dragged(e->x_root, e->y_root, e->time);
    } else {  // released where the view did not see it
      w->pending_move_.reset();
      w->primary_held_ = false;
    }
  }
  auto edge = w->edge_at(e->x, e->y);
  if (!edge) return FALSE;  // the page sets its own cursor
  static const char* names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize", "e-resize",
                                "sw-resize", "s-resize", "se-resize"};
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), names[*edge]);
  gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
  if (cursor) g_object_unref(cursor);
  return TRUE;
}

gboolean GtkShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult* hit, gpointer) {
  // The page is the whole program: outside a text field WebKit's menu offers
  // only navigation, and its Reload starts the page over and loses what the
  // user was typing. The page's own menus (a disk card's) prevent this one.
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  return keep_edit_items(menu) ? FALSE : TRUE;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Only our own pages may be shown: nothing else ever gets the page object.
    bool main_frame = webkit_navigation_action_get_frame_name(action) == nullptr;
    if (main_frame && !(uri && g_str_has_prefix(uri, kOrigin))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: its listeners and its calls start afresh.
    w->listeners_.clear();
    w->nonce_.clear();
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void GtkShellWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  auto keep = w->shared_from_this();
  w->app_.handle_page_message(*w, message);
}
#pragma GCC diagnostic pop

json GtkShellWindow::page_position(gint x, gint y) {
  double scale = scale_factor().value_or(1.0);
  return json{{"x", x * scale}, {"y", y * scale}};
}

void GtkShellWindow::begin_file_drag(GdkDragContext* context, const json& position) {
  if (drag_context_) end_file_drag(/*send_leave=*/true);
  drag_context_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  ++drag_serial_;
  file_drag_ = FileDrag::kEntering;
  enter_position_ = position;
  leave_pending_ = false;
  drop_requested_ = false;
}

void GtkShellWindow::end_file_drag(bool send_leave) {
  if (send_leave && file_drag_ == FileDrag::kEntered) deliver_event(kDragDropEvent, json{{"type", "leave"}});
  if (drag_context_) g_object_unref(drag_context_);
  drag_context_ = nullptr;
  file_drag_ = FileDrag::kNone;
  leave_pending_ = false;
  drop_requested_ = false;
}

// The page hears of a drag only once its files are known ("enter" carries
// them), and that answer comes later than the motions and the leave: every
// event is held to the one order enter, over…, leave or drop, so that a page
// that has lit up for a drag always hears it end.
gboolean GtkShellWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                        gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (!drag_has_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  json position = w->page_position(x, y);
  if (context != w->drag_context_) {
    w->begin_file_drag(context, position);
    gtk_drag_get_data(GTK_WIDGET(w->view_), context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }
  w->leave_pending_ = false;
  if (w->file_drag_ == FileDrag::kEntering) w->enter_position_ = position;
  else w->deliver_event(kDragDropEvent, json{{"type", "over"}, {"position", position}});
  return TRUE;
}

void GtkShellWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (!drag_has_files(context) || context != w->drag_context_) return;
  // GTK also sends a leave right before a drop: the drag ends here only
  // when no drop follows at once.
  w->leave_pending_ = true;
  struct Pending {
    std::shared_ptr<GtkShellWindow> window;
    std::uint64_t serial;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (p->window->leave_pending_ && p->window->drag_serial_ == p->serial)
          p->window->end_file_drag(/*send_leave=*/true);
        return G_SOURCE_REMOVE;
      },
      new Pending{w->shared_from_this(), w->drag_serial_}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

gboolean GtkShellWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                      gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (!drag_has_files(context)) return FALSE;
  json position = w->page_position(x, y);
  if (context != w->drag_context_) w->begin_file_drag(context, position);
  w->leave_pending_ = false;
  w->drop_requested_ = true;
  w->drop_position_ = position;
  w->drop_time_ = time;
  g_object_set_data(G_OBJECT(context), "tobbin-drop", GINT_TO_POINTER(1));
  gtk_drag_get_data(GTK_WIDGET(w->view_), context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkShellWindow::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (!drag_has_files(context)) return;
  g_signal_stop_emission_by_name(w->view_, "drag-data-received");
  if (context != w->drag_context_) {
    // The answer to a drag that has ended meanwhile; a drop the page never
    // heard of is refused, so that the source does not wait for it.
    if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), "tobbin-drop")) == 1) {
      g_object_set_data(G_OBJECT(context), "tobbin-drop", GINT_TO_POINTER(2));
      gtk_drag_finish(context, FALSE, FALSE, time);
    }
    return;
  }
  json paths = json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (w->file_drag_ == FileDrag::kEntering) {
    w->file_drag_ = FileDrag::kEntered;
    w->deliver_event(kDragDropEvent, json{{"type", "enter"}, {"paths", paths}, {"position", w->enter_position_}});
  }
  // Either answer carries the files: the first to come after the release
  // makes the drop, and a later one finds the drag ended.
  if (w->drop_requested_) {
    w->deliver_event(kDragDropEvent, json{{"type", "drop"}, {"paths", paths}, {"position", w->drop_position_}});
    g_object_set_data(G_OBJECT(context), "tobbin-drop", GINT_TO_POINTER(2));
    gtk_drag_finish(context, TRUE, FALSE, w->drop_time_);
    w->end_file_drag(/*send_leave=*/false);
  }
}

}  // namespace shell::gtk
