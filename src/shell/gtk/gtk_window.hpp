#pragma once
#include <map>
#include <set>

#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {

inline constexpr const char* kOrigin = "tobbin://localhost/";
// The window-scoped event that carries file drags from the desktop.
inline constexpr const char* kDragDropEvent = "tobbin://drag-drop";

class GtkShellWindow : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkApp& app, const WindowSpec& spec);
  ~GtkShellWindow() override;
  bool build(std::string& error);

  std::string label() const override { return spec_.label; }
  bool set_zoom(double factor) override;
  bool focus() override;
  bool show() override;
  bool unminimize() override;
  bool minimize() override;
  bool maximize() override;
  bool unmaximize() override;
  bool set_fullscreen(bool on) override;
  bool close() override;
  std::optional<bool> is_maximized() override;
  std::optional<bool> is_fullscreen() override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() override;
  std::optional<double> scale_factor() override;

  // Bridge.
  const std::string& token() const { return token_; }
  bool page_is_local() const;
  void remember_nonce(const std::string& nonce) { nonce_ = nonce; }
  const std::string& nonce() const { return nonce_; }
  std::uint64_t add_listener(const std::string& event);
  void remove_listener(std::uint64_t id);
  bool listens_to(const std::string& event) const;
  // Sends a message to the page if it is still the document that `nonce` names.
  void deliver(const std::string& nonce, const json& message);
  void deliver_event(const std::string& event, const json& payload);
  bool start_dragging();
  bool toggle_maximize();
  bool alive() const { return window_ != nullptr; }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_map_change(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility*, gpointer self);
  void update_page_visibility();
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  bool pointer_holds_primary() const;
  void move_if_dragged(double x_root, double y_root, guint32 time);
  // A point of the view in the page's physical pixels.
  json page_position(gint x, gint y);
  void begin_file_drag(GdkDragContext* context, const json& position);
  void end_file_drag(bool send_leave);

  GtkApp& app_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string token_;
  std::string nonce_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, std::string> listeners_;
  GdkEvent* last_press_ = nullptr;
  // The primary button went down on the view and has not come up there.
  bool primary_held_ = false;
  // Where a move asked for by the page was pressed: it begins once the
  // pointer travels past the drag threshold with the button still down.
  std::optional<std::pair<double, double>> pending_move_;
  bool fullscreen_ = false;
  // Whether the window can be seen: mapped by the X server (a window manager
  // unmaps a window on another desktop) and not fully covered by others.
  bool x_mapped_ = true;  // shown at once when built
  bool obscured_ = false;
  bool view_had_focus_ = false;
  guint hide_view_timer_ = 0;
  int last_width_ = -1, last_height_ = -1;

  // A file drag over the view, as the page sees it: "enter" once the files
  // are known, "over" while it moves, then "leave" or "drop".
  enum class FileDrag { kNone, kEntering, kEntered };
  FileDrag file_drag_ = FileDrag::kNone;
  GdkDragContext* drag_context_ = nullptr;  // a reference while a drag is over the view
  std::uint64_t drag_serial_ = 0;           // counts the drags over the view
  json enter_position_;
  bool leave_pending_ = false;
  bool drop_requested_ = false;
  json drop_position_;
  guint drop_time_ = 0;
};

// The script that gives every page of ours its page object.
std::string page_object_script(const std::string& token, const std::string& label);

// One item of a web view's context menu.
struct ContextMenuEntry {
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  bool separator = false;
};

// Which items of a text field's context menu stay, in order: its editing
// items, with no separator at either end or beside another. Navigation
// (Back, Forward, Stop, Reload), the inspector, and the link, image and
// media items go.
std::vector<bool> kept_edit_menu_items(const std::vector<ContextMenuEntry>& items);

}  // namespace shell::gtk
