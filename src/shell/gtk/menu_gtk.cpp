// The application menu: in each window an accelerator group bound to a menu
// that is never part of the window, so the frameless page keeps the whole
// window; F10 pops it up.
#include <algorithm>
#include <cctype>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/native_menus.hpp"

namespace shell::gtk {
namespace {

using Standard = MenuItem::Standard;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct NamedKey {
  const char* name;
  guint key;
};
constexpr NamedKey kNamedKeys[] = {
    {"space", GDK_KEY_space},       {"tab", GDK_KEY_Tab},           {"enter", GDK_KEY_Return},
    {"return", GDK_KEY_Return},     {"esc", GDK_KEY_Escape},        {"escape", GDK_KEY_Escape},
    {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete},   {"insert", GDK_KEY_Insert},
    {"home", GDK_KEY_Home},         {"end", GDK_KEY_End},           {"pageup", GDK_KEY_Page_Up},
    {"pagedown", GDK_KEY_Page_Down}, {"up", GDK_KEY_Up},            {"down", GDK_KEY_Down},
    {"left", GDK_KEY_Left},         {"right", GDK_KEY_Right},       {"plus", GDK_KEY_plus},
};

std::optional<guint> key_of(std::string_view token) {
  // One character: its own key, letters in lower case as GTK matches them.
  if (g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr) &&
      g_utf8_strlen(token.data(), static_cast<gssize>(token.size())) == 1)
    return gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(token.data())));
  std::string name = lower(token);
  if (name.size() >= 2 && name[0] == 'f' && name.find_first_not_of("0123456789", 1) == std::string::npos &&
      name.size() <= 3) {
    int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return GDK_KEY_F1 + static_cast<guint>(n - 1);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (name == k.name) return k.key;
  return std::nullopt;
}

std::optional<GdkModifierType> modifier_of(std::string_view token) {
  std::string name = lower(token);
  if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control")
    return GDK_CONTROL_MASK;
  if (name == "alt" || name == "option") return GDK_MOD1_MASK;
  if (name == "shift") return GDK_SHIFT_MASK;
  if (name == "super" || name == "meta" || name == "cmd" || name == "command") return GDK_SUPER_MASK;
  return std::nullopt;
}

// What a standard item is called and bound to when the menu gives no text.
// Cut, Copy, Paste and Select All keep the web view's own keys (Ctrl+X, C, V
// and A): the view runs them in turn with the keys typed before them, where
// an accelerator's command would overtake a copy still on its way to the
// clipboard and paste the old content. The view has no keys for Undo and Redo.
struct StandardLook {
  const char* text;
  const char* accelerator;
};
StandardLook look_of(Standard s) {
  switch (s) {
    case Standard::hide: return {"Hide", ""};
    case Standard::hide_others: return {"Hide Others", ""};
    case Standard::show_all: return {"Show All", ""};
    case Standard::quit: return {"Quit", "Ctrl+Q"};
    case Standard::undo: return {"Undo", "Ctrl+Z"};
    case Standard::redo: return {"Redo", "Ctrl+Shift+Z"};
    case Standard::cut: return {"Cut", ""};
    case Standard::copy: return {"Copy", ""};
    case Standard::paste: return {"Paste", ""};
    case Standard::select_all: return {"Select All", ""};
    case Standard::minimize: return {"Minimize", "Ctrl+M"};
    case Standard::maximize: return {"Maximize", ""};
    case Standard::close_window: return {"Close Window", "Ctrl+W"};
    case Standard::none: break;
  }
  return {"", ""};
}

constexpr const char* kActionKey = "tobbin-item-action";

struct ItemAction {
  GtkApp* app;
  std::string id;
  Standard standard;
  GtkWindow* owner;  // outlives the item: the window's menu goes with it
};

// The window a window-level standard item acts on: the one whose menu was
// used, else the focused one of ours.
GtkWindow* target_window(GtkApp& app, GtkWindow* owner) {
  if (owner) return owner;
  for (GtkWindow* w : app.app_menus().windows())
    if (gtk_window_is_active(w)) return w;
  return nullptr;
}

void run_standard(GtkApp& app, Standard s, GtkWindow* owner) {
  switch (s) {
    case Standard::quit:
      app.exit(0);
      return;
    case Standard::hide:
      for (GtkWindow* w : app.app_menus().windows()) gtk_widget_hide(GTK_WIDGET(w));
      return;
    case Standard::show_all:
      for (GtkWindow* w : app.app_menus().windows()) gtk_widget_show(GTK_WIDGET(w));
      return;
    case Standard::hide_others:  // other programs' windows are not ours to hide here
    case Standard::none:
      return;
    default:
      break;
  }
  GtkWindow* window = target_window(app, owner);
  if (!window) return;
  switch (s) {
    case Standard::minimize:
      gtk_window_iconify(window);
      return;
    case Standard::maximize:
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      return;
    case Standard::close_window:
      gtk_window_close(window);
      return;
    default:
      break;
  }
  const char* command = nullptr;
  switch (s) {
    case Standard::undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
    case Standard::redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
    case Standard::cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
    case Standard::copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
    case Standard::paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
    case Standard::select_all: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    default: return;
  }
  if (WebKitWebView* view = app.app_menus().view_of(window)) webkit_web_view_execute_editing_command(view, command);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  // Copied first: the handler may replace the menu this item belongs to.
  ItemAction action = *static_cast<ItemAction*>(data);
  if (action.standard == Standard::none) action.app->dispatch_menu_event(action.id);
  else run_standard(*action.app, action.standard, action.owner);
}

// The submenus as items of one menu, of its own reference; none, with
// `error`, at the first item that cannot be built. The menu is never attached
// or popped up: a detached menu lets its items' accelerators act as long as
// the items are shown and sensitive, where a menu bar kept out of sight would
// switch them all off.
GtkWidget* build_menu(GtkApp& app, const MenuBar& menu, GtkWindow* owner, GtkAccelGroup* accels,
                      std::string& error) {
  GtkWidget* root = gtk_menu_new();
  g_object_ref_sink(root);
  for (const auto& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(root), top);
    for (const auto& item : sub.items) {
      GtkWidget* w = build_menu_item(app, item, owner, accels, error);
      if (!w) {
        gtk_widget_destroy(root);
        g_object_unref(root);
        return nullptr;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), w);
    }
  }
  gtk_widget_show_all(root);  // the items, never the menu itself
  return root;
}

}  // namespace

std::optional<std::string> parse_accelerator(std::string_view text, Accelerator& out) {
  Accelerator acc;
  bool have_key = false;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    std::string_view token = rest.substr(0, plus);
    bool last = plus == std::string_view::npos;
    if (token.empty()) return "invalid accelerator \"" + std::string(text) + "\"";
    if (have_key) return "the key of accelerator \"" + std::string(text) + "\" is not its last part";
    if (auto m = modifier_of(token)) {
      acc.modifiers = GdkModifierType(acc.modifiers | *m);
    } else if (auto k = key_of(token)) {
      acc.key = *k;
      have_key = true;
    } else {
      return "unknown key \"" + std::string(token) + "\" in accelerator \"" + std::string(text) + "\"";
    }
    if (last) break;
    rest = rest.substr(plus + 1);
  }
  if (!have_key) return "accelerator \"" + std::string(text) + "\" has no key";
  if (!gtk_accelerator_valid(acc.key, acc.modifiers))
    return "accelerator \"" + std::string(text) + "\" cannot be used";
  out = acc;
  return std::nullopt;
}

GtkWidget* build_menu_item(GtkApp& app, const MenuItem& item, GtkWindow* owner, GtkAccelGroup* accels,
                           std::string& error) {
  if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  std::string text = item.text;
  std::string accelerator = item.accelerator;
  Standard standard = Standard::none;
  if (item.kind == MenuItem::Kind::standard) {
    standard = item.standard;
    if (standard == Standard::none) {
      error = "a standard menu item needs its kind";
      return nullptr;
    }
    StandardLook look = look_of(standard);
    if (text.empty()) text = look.text;
    accelerator = look.accelerator;
  }
  Accelerator acc;
  if (!accelerator.empty()) {
    if (auto e = parse_accelerator(accelerator, acc)) {
      error = *e;
      return nullptr;
    }
  }
  // Plain labels: an underscore is shown, never read as a mnemonic.
  GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_sensitive(w, item.enabled);
  auto* action = new ItemAction{&app, item.id, standard, owner};
  g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), action,
                        [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags(0));
  // Owned by the handler above; kept for update_menu_item.
  g_object_set_data(G_OBJECT(w), kActionKey, action);
  if (accels && acc.key) gtk_widget_add_accelerator(w, "activate", accels, acc.key, acc.modifiers, GTK_ACCEL_VISIBLE);
  return w;
}

bool update_menu_item(GtkWidget* widget, const MenuItem& shown, const MenuItem& wanted) {
  if (shown.kind != wanted.kind) return false;
  if (wanted.kind == MenuItem::Kind::separator) return true;
  if (wanted.kind != MenuItem::Kind::item || !shown.accelerator.empty() || !wanted.accelerator.empty()) return false;
  auto* action = static_cast<ItemAction*>(g_object_get_data(G_OBJECT(widget), kActionKey));
  if (!action) return false;
  if (shown.text != wanted.text) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), wanted.text.c_str());
  if (shown.enabled != wanted.enabled) gtk_widget_set_sensitive(widget, wanted.enabled);
  action->id = wanted.id;
  return true;
}

AppMenus::~AppMenus() {
  for (auto& host : hosts_) {
    g_signal_handlers_disconnect_by_data(host.window, this);
    clear(host);
  }
}

std::optional<std::string> AppMenus::install(const MenuBar& menu) {
  if (menu_ && *menu_ == menu) return std::nullopt;  // nothing to rebuild
  // Built once without a window first, so a faulty menu leaves the one before.
  std::string error;
  GtkAccelGroup* probe_accels = gtk_accel_group_new();
  GtkWidget* probe = build_menu(app_, menu, nullptr, probe_accels, error);
  if (probe) {
    gtk_widget_destroy(probe);
    g_object_unref(probe);
  }
  g_object_unref(probe_accels);  // after the items that use it
  if (!probe) return error.empty() ? std::string("the menu could not be built") : error;

  menu_ = menu;
  for (auto& host : hosts_) {
    clear(host);
    if (auto e = build(host)) return e;
  }
  return std::nullopt;
}

std::optional<std::string> AppMenus::build(Host& host) {
  std::string error;
  host.accels = gtk_accel_group_new();
  host.menu = build_menu(app_, *menu_, host.window, host.accels, error);
  if (!host.menu) {
    g_object_unref(host.accels);
    host.accels = nullptr;
    return error;
  }
  // F10, as in other GTK programs, pops the menu up at the window's top-left
  // corner: with no menu bar it is how items without keys (About) are reached.
  GClosure* popup = g_cclosure_new(
      G_CALLBACK(+[](GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer menu) -> gboolean {
        // After the key press is done with: a menu that takes the keyboard
        // while its opening key is still being handled closes again at once.
        g_object_set_data(G_OBJECT(menu), "tobbin-anchor", window);
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
              auto* shell = GTK_MENU_SHELL(data);
              auto* anchor = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(data), "tobbin-anchor"));
              if (anchor && !gtk_widget_get_mapped(GTK_WIDGET(shell))) {
                gtk_menu_shell_deselect(shell);
                gtk_menu_popup_at_widget(GTK_MENU(shell), anchor, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                                         nullptr);
                gtk_menu_shell_select_first(shell, TRUE);
              }
              return G_SOURCE_REMOVE;
            },
            g_object_ref(menu), g_object_unref);
        return TRUE;
      }),
      host.menu, nullptr);
  gtk_accel_group_connect(host.accels, GDK_KEY_F10, GdkModifierType(0), GtkAccelFlags(0), popup);
  gtk_window_add_accel_group(host.window, host.accels);
  return std::nullopt;
}

void AppMenus::clear(Host& host) {
  if (host.menu) {
    gtk_widget_destroy(host.menu);
    g_object_unref(host.menu);
    host.menu = nullptr;
  }
  if (host.accels) {
    gtk_window_remove_accel_group(host.window, host.accels);
    g_object_unref(host.accels);
    host.accels = nullptr;
  }
}

void AppMenus::attach(GtkWindow* window, WebKitWebView* view) {
  hosts_.push_back(Host{window, view});
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
  if (menu_) (void)build(hosts_.back());  // the menu built before without fault
}

void AppMenus::on_window_destroyed(GtkWidget* window, gpointer self) {
  auto* menus = static_cast<AppMenus*>(self);
  auto it = std::find_if(menus->hosts_.begin(), menus->hosts_.end(),
                         [&](const Host& h) { return GTK_WIDGET(h.window) == window; });
  if (it == menus->hosts_.end()) return;
  menus->clear(*it);
  menus->hosts_.erase(it);
}

WebKitWebView* AppMenus::view_of(GtkWindow* window) const {
  for (const auto& h : hosts_)
    if (h.window == window) return h.view;
  return nullptr;
}

GtkMenu* AppMenus::menu_of(GtkWindow* window) const {
  for (const auto& h : hosts_)
    if (h.window == window) return h.menu ? GTK_MENU(h.menu) : nullptr;
  return nullptr;
}

std::vector<GtkWindow*> AppMenus::windows() const {
  std::vector<GtkWindow*> out;
  for (const auto& h : hosts_) out.push_back(h.window);
  return out;
}

}  // namespace shell::gtk
