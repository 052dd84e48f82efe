#include "shell/gtk/gtk_app.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <glib-unix.h>

#include "platform/window_owners.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/native_menus.hpp"

namespace shell::gtk {
namespace {

// Settles a page call through the main-thread queue, so that every event
// emitted before it reaches the page first.
class PageResponder : public Responder {
 public:
  PageResponder(GtkApp& app, std::weak_ptr<GtkShellWindow> window, std::string nonce, json id)
      : app_(app), window_(std::move(window)), nonce_(std::move(nonce)), id_(std::move(id)) {}

 protected:
  void deliver_resolve(json value) override { send(true, std::move(value)); }
  void deliver_reject(std::string text) override { send(false, json(std::move(text))); }

 private:
  void send(bool ok, json value) {
    app_.post([window = window_, nonce = nonce_, id = id_, ok, value = std::move(value)] {
      if (auto w = window.lock()) w->deliver(nonce, json{{"kind", "reply"}, {"id", id}, {"ok", ok}, {"value", value}});
    });
  }
  GtkApp& app_;
  std::weak_ptr<GtkShellWindow> window_;
  std::string nonce_;
  json id_;
};

}  // namespace

bool gpu_render_node_available(const std::string& folder) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    std::string path = folder + "/" + name;
    if (access(path.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

Painting choose_painting(bool gpu) {
  if (gpu) return {};
  // Without a GPU, WebKit's painting through GL is drawn on the CPU all the
  // same, only slower than its own CPU painting: the window's first frames
  // come hundreds of milliseconds later and every frame costs more.
  return {true, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}};
}

GtkApp::GtkApp(ShellConfig config)
    : config_(std::move(config)),
      menus_(std::make_unique<AppMenus>(*this)),
      tray_(std::make_unique<Tray>(*this)),
      shortcut_(std::make_unique<DiskMenuShortcut>(*this)) {
  main_thread_ = g_thread_self();
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, "tobbin", serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tobbin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tobbin");
}

GtkApp::~GtkApp() = default;

int GtkApp::run(std::function<void()> on_start) {
  tell_display_backend();
  // A stop asked of the process ends it as Quit does, so that what is left
  // for the end (the tray icon's folder) goes too. A second one, with the
  // watch gone, ends it at once should the first not get through.
  guint watches[2] = {};
  int signals[2] = {SIGTERM, SIGINT};
  for (int i = 0; i < 2; ++i)
    watches[i] = g_unix_signal_add(signals[i], on_stop_signal, this);
  post(std::move(on_start));
  gtk_main();
  for (guint& watch : watches)
    if (watch && g_main_context_find_source_by_id(nullptr, watch)) g_source_remove(watch);
  // The process may end without destructors (tasks can still hold the
  // application), so what must not outlive it goes now.
  tray_->remove_files();
  return exit_code_;
}

gboolean GtkApp::on_stop_signal(gpointer self) {
  static_cast<GtkApp*>(self)->exit(0);
  return G_SOURCE_REMOVE;
}

void GtkApp::tell_display_backend() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // By type name: the backends' own headers bring X11's macros with them.
  std::string_view type = G_OBJECT_TYPE_NAME(display);
  if (type == "GdkWaylandDisplay") platform::use_display(platform::DisplayBackend::wayland);
  else if (type == "GdkX11Display") platform::use_display(platform::DisplayBackend::x11, gdk_display_get_name(display));
}

void GtkApp::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, this, nullptr);
  }
}

gboolean GtkApp::drain_queue(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(app->queue_mutex_);
    batch.swap(app->queue_);
    app->drain_scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

bool GtkApp::on_main_thread() const { return g_thread_self() == main_thread_; }

void GtkApp::spawn(std::function<void()> task) { spawn_detached(std::move(task)); }

void GtkApp::emit(const std::string& event, const json& payload) {
  post([this, event, payload] {
    auto copy = windows_;
    for (auto& w : copy) w->deliver_event(event, payload);
  });
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() {
  require_main_thread(*this, "App::windows");
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  require_main_thread(*this, "App::window");
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<Window> GtkApp::create_window(const WindowSpec& spec, std::string& error) {
  require_main_thread(*this, "App::create_window");
  if (window(spec.label)) {
    error = "a window labelled " + spec.label + " already exists";
    return nullptr;
  }
  auto w = std::make_shared<GtkShellWindow>(*this, spec);
  if (!w->build(error)) return nullptr;
  windows_.push_back(w);
  return w;
}

void GtkApp::window_destroyed(GtkShellWindow* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  auto keep = *it;  // destroyed after the handlers of this signal return
  windows_.erase(it);
  post([keep] {});
  // Closing the last window ends the program.
  if (windows_.empty()) exit(0);
}

void GtkApp::exit(int code) {
  // The quitting state belongs to the main thread.
  if (!on_main_thread()) {
    post([this, code] { exit(code); });
    return;
  }
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  // A tray menu popped up runs a loop of its own, which would hold the end
  // back until the user closed it.
  tray_->dismiss_popup();
  gtk_main_quit();
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::pair<std::string, std::string>> asset;
  if (uri && g_str_has_prefix(uri, kOrigin)) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    asset = app->config_.asset(path);
  }
  std::string body = asset ? std::move(asset->first) : std::string("Not Found");
  auto* heap = new std::string(std::move(body));
  auto size = static_cast<gint64>(heap->size());
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  if (asset) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->second.c_str());
    // Also as a header, so a page's fetch() sees the type it is served with.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->second.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkApp::handle_page_message(GtkShellWindow& window, const std::string& message) {
  json m;
  try {
    m = json::parse(message);
  } catch (const std::exception&) {
    return;
  }
  if (!m.is_object() || !m.contains("token") || m["token"] != window.token()) return;
  if (!m.contains("nonce") || !m["nonce"].is_string() || !m.contains("id") || !m.contains("cmd") ||
      !m["cmd"].is_string())
    return;
  std::string nonce = m["nonce"].get<std::string>();
  window.remember_nonce(nonce);
  json id = m["id"];
  std::string cmd = m["cmd"].get<std::string>();
  json args = m.contains("args") ? m["args"] : json::object();
  auto responder = std::make_shared<PageResponder>(*this, window.weak_from_this(), nonce, id);
  bool local = window.page_is_local();

  if (cmd.rfind("plugin:", 0) == 0) {
    if (!config_.command_allowed(window.label(), local, cmd)) {
      responder->reject(cmd + " not allowed on window " + window.label());
      return;
    }
    if (cmd == "plugin:event|listen") {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        responder->reject("invalid args `event` for command `listen`");
        return;
      }
      responder->resolve(window.add_listener(args["event"].get<std::string>()));
    } else if (cmd == "plugin:event|unlisten") {
      if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_unsigned())
        window.remove_listener(args["eventId"].get<std::uint64_t>());
      responder->resolve(nullptr);
    } else if (cmd == "plugin:window|start_dragging") {
      if (window.start_dragging()) responder->resolve(nullptr);
      else responder->reject("the window cannot be dragged now");
    } else if (cmd == "plugin:window|internal_toggle_maximize") {
      window.toggle_maximize();
      responder->resolve(nullptr);
    } else {
      responder->reject(cmd + " is not supported by this shell");
    }
    return;
  }
  if (!local) {
    responder->reject("commands are only answered for the program's own pages");
    return;
  }
  Invocation inv{cmd, std::move(args), window.label(), responder, this};
  if (!handler_ || !handler_(inv)) inv.reject(command_not_found(cmd));
}

namespace {

using AnswerPromise = std::shared_ptr<std::promise<std::optional<DialogAnswer>>>;

void release_promise(gpointer data, GClosure*) { delete static_cast<AnswerPromise*>(data); }

void show_file_dialog(const DialogRequest& request, const AnswerPromise& answer) {
  bool folder = request.kind == DialogRequest::Kind::choose_folder;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), nullptr,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  for (const auto& f : request.filters) gtk_file_chooser_add_filter(chooser, new_file_filter(f));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        std::optional<DialogAnswer> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            chosen.emplace().path = name;
            g_free(name);
          }
        }
        (*static_cast<AnswerPromise*>(data))->set_value(chosen);
        g_object_unref(d);
      }),
      new AnswerPromise(answer), release_promise, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Text as the picker's search compares it: decomposed, without its marks
// (accents), case-folded.
std::string search_key(const std::string& text) {
  gchar* decomposed = g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_ALL);
  if (!decomposed) return "";
  std::string bare;
  for (const gchar* p = decomposed; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    GUnicodeType type = g_unichar_type(c);
    if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK)
      continue;
    char buf[6];
    bare.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  }
  g_free(decomposed);
  gchar* folded = g_utf8_casefold(bare.c_str(), -1);
  std::string out = folded;
  g_free(folded);
  return out;
}

enum PickerColumn { kIcon, kName, kPath, kKey, kColumns };

struct Picker {
  GtkWidget* dialog = nullptr;
  GtkEntry* search = nullptr;
  GtkTreeView* view = nullptr;
  GtkTreeModelFilter* filter = nullptr;
  std::string query;  // search_key of the search field's text
  AnswerPromise answer;
  std::shared_ptr<const DialogRequest> browse;  // none: no Browse button
  GtkWidget* browser = nullptr;                 // the file dialog while it is open
};

// The Browse button's response; GTK's own are all negative.
constexpr gint kBrowseResponse = 1;

std::optional<std::pair<std::string, std::string>> picked(Picker& p) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(p.view), &model, &it)) return std::nullopt;
  gchar* name = nullptr;
  gchar* path = nullptr;
  gtk_tree_model_get(model, &it, kName, &name, kPath, &path, -1);
  std::pair<std::string, std::string> out{name ? name : "", path ? path : ""};
  g_free(name);
  g_free(path);
  return out;
}

// Moves the selection `by` rows among those shown, stopping at either end;
// with nothing selected, to the first row.
void move_selection(Picker& p, int by) {
  auto* model = GTK_TREE_MODEL(p.filter);
  int rows = gtk_tree_model_iter_n_children(model, nullptr);
  if (rows == 0) return;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(p.view);
  GtkTreeIter it;
  int at = -1;
  if (gtk_tree_selection_get_selected(selection, nullptr, &it)) {
    GtkTreePath* path = gtk_tree_model_get_path(model, &it);
    at = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  int to = at < 0 ? 0 : std::clamp(at + by, 0, rows - 1);
  GtkTreePath* path = gtk_tree_path_new_from_indices(to, -1);
  gtk_tree_selection_select_path(selection, path);
  gtk_tree_view_scroll_to_cell(p.view, path, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(path);
}

// Answers with the selected application, when there is one.
void choose_selected(Picker& p) {
  if (picked(p)) gtk_dialog_response(GTK_DIALOG(p.dialog), GTK_RESPONSE_ACCEPT);
}

void update_choose_button(Picker& p) {
  bool any = gtk_tree_selection_get_selected(gtk_tree_view_get_selection(p.view), nullptr, nullptr);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(p.dialog), GTK_RESPONSE_ACCEPT, any);
}

// Answers the picker's call and closes it.
void finish_picker(Picker& p, std::optional<DialogAnswer> chosen) {
  p.answer->set_value(std::move(chosen));
  // The picker's state goes with the dialog: no handler of a widget torn
  // down with it may reach it on the way.
  if (p.browser) {
    g_signal_handlers_disconnect_by_data(p.browser, &p);
    gtk_widget_destroy(p.browser);
  }
  g_signal_handlers_disconnect_by_data(p.search, &p);
  g_signal_handlers_disconnect_by_data(p.view, &p);
  g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(p.view), &p);
  g_signal_handlers_disconnect_by_data(p.dialog, &p);
  // Destroyed here, so no second response can follow; `p` goes with it.
  gtk_widget_destroy(p.dialog);
}

// The file dialog of the Browse button, over the picker. A chosen file
// answers the picker; closing it otherwise returns to the list.
void browse_for_program(Picker& p) {
  if (p.browser) {
    gtk_window_present(GTK_WINDOW(p.browser));
    return;
  }
  const DialogRequest& request = *p.browse;
  // GTK's own dialog, not a native one: a portal would drop the executables
  // filter, which is a function of ours.
  p.browser = gtk_file_chooser_dialog_new(request.title.c_str(), GTK_WINDOW(p.dialog), GTK_FILE_CHOOSER_ACTION_OPEN,
                                          "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(p.browser), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(p.browser), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(p.browser), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(p.browser);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  for (const auto& f : request.filters) gtk_file_chooser_add_filter(chooser, new_file_filter(f));
  g_signal_connect(p.browser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto& picker = *static_cast<Picker*>(data);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     g_signal_handlers_disconnect_by_data(d, data);
                     picker.browser = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (path) {
                       finish_picker(picker, DialogAnswer{std::move(*path), std::nullopt});
                       return;
                     }
                     // Back to the list, typing into its search field again.
                     gtk_window_present(GTK_WINDOW(picker.dialog));
                     gtk_widget_grab_focus(GTK_WIDGET(picker.search));
                   }),
                   &p);
  gtk_window_present(GTK_WINDOW(p.browser));
}

// The applications of the request, each with its icon and name, filtered as
// the user types into the search field above them; the answer is the chosen
// one's path and name, or the path of a file found through Browse. The
// search field keeps the focus, so the arrows it does not use move the
// selection in the list.
void show_application_picker(const DialogRequest& request, const AnswerPromise& answer) {
  auto* p = new Picker;
  p->answer = answer;
  p->browse = request.browse;
  p->dialog = gtk_dialog_new_with_buttons(request.title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                          GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  if (p->browse) {
    // Set apart from Cancel and Select, at the far end of the buttons.
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(p->dialog), "_Browse\u2026", kBrowseResponse);
    if (GtkWidget* box = gtk_widget_get_parent(button); GTK_IS_BUTTON_BOX(box))
      gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(box), button, TRUE);
  }
  gtk_window_set_default_size(GTK_WINDOW(p->dialog), 440, 520);
  g_object_set_data_full(G_OBJECT(p->dialog), "tobbin-picker", p, [](gpointer d) { delete static_cast<Picker*>(d); });

  GtkListStore* store = gtk_list_store_new(kColumns, G_TYPE_ICON, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  for (const auto& c : request.choices) {
    GIcon* icon = c.icon.empty() ? nullptr : g_icon_new_for_string(c.icon.c_str(), nullptr);
    if (!icon) icon = g_themed_icon_new("application-x-executable");
    std::string key = search_key(c.name) + "\n" + search_key(c.program);
    GtkTreeIter it;
    gtk_list_store_insert_with_values(store, &it, -1, kIcon, icon, kName, c.name.c_str(), kPath, c.path.c_str(), kKey,
                                      key.c_str(), -1);
    g_object_unref(icon);
  }
  p->filter = GTK_TREE_MODEL_FILTER(gtk_tree_model_filter_new(GTK_TREE_MODEL(store), nullptr));
  g_object_unref(store);
  gtk_tree_model_filter_set_visible_func(
      p->filter,
      +[](GtkTreeModel* model, GtkTreeIter* it, gpointer data) -> gboolean {
        const std::string& query = static_cast<Picker*>(data)->query;
        if (query.empty()) return TRUE;
        gchar* key = nullptr;
        gtk_tree_model_get(model, it, kKey, &key, -1);
        // Name and program are searched apart: a match never spans both.
        bool shown = key && std::string_view(key).find(query) != std::string_view::npos;
        g_free(key);
        return shown;
      },
      p, nullptr);

  p->search = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_placeholder_text(p->search, "Search applications");
  gtk_entry_set_icon_from_icon_name(p->search, GTK_ENTRY_ICON_PRIMARY, "edit-find-symbolic");
  gtk_widget_set_margin_bottom(GTK_WIDGET(p->search), 6);

  p->view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(p->filter)));
  g_object_unref(p->filter);
  gtk_tree_view_set_headers_visible(p->view, FALSE);
  gtk_tree_view_set_enable_search(p->view, FALSE);
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  g_object_set(icon, "stock-size", GTK_ICON_SIZE_LARGE_TOOLBAR, nullptr);
  gtk_tree_view_column_pack_start(column, icon, FALSE);
  gtk_tree_view_column_add_attribute(column, icon, "gicon", kIcon);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(column, text, TRUE);
  gtk_tree_view_column_add_attribute(column, text, "text", kName);
  gtk_tree_view_append_column(p->view, column);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(p->view), GTK_SELECTION_SINGLE);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(p->view));

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(p->dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 8);
  gtk_box_pack_start(GTK_BOX(content), GTK_WIDGET(p->search), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);

  g_signal_connect(p->search, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer data) {
                     auto& picker = *static_cast<Picker*>(data);
                     picker.query = search_key(gtk_entry_get_text(GTK_ENTRY(e)));
                     gtk_tree_model_filter_refilter(picker.filter);
                     // The best guess is the first row left.
                     gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(picker.view));
                     move_selection(picker, 0);
                     update_choose_button(picker);
                   }),
                   p);
  g_signal_connect(p->search, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     auto& picker = *static_cast<Picker*>(data);
                     int by = 0;
                     switch (key->keyval) {
                       case GDK_KEY_Up: case GDK_KEY_KP_Up: by = -1; break;
                       case GDK_KEY_Down: case GDK_KEY_KP_Down: by = 1; break;
                       case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: by = -10; break;
                       case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: by = 10; break;
                       default: return FALSE;
                     }
                     move_selection(picker, by);
                     return TRUE;
                   }),
                   p);
  // Enter in the field or on a row, a double click, or Select: the selected
  // application, when there is one.
  g_signal_connect_swapped(p->search, "activate",
                           G_CALLBACK(+[](gpointer data) { choose_selected(*static_cast<Picker*>(data)); }), p);
  g_signal_connect(p->view, "row-activated",
                   G_CALLBACK(+[](GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
                     // The row activated is the one chosen, whatever was selected.
                     gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), path);
                     choose_selected(*static_cast<Picker*>(data));
                   }),
                   p);
  g_signal_connect_swapped(gtk_tree_view_get_selection(p->view), "changed", G_CALLBACK(+[](gpointer data) {
                             update_choose_button(*static_cast<Picker*>(data));
                           }),
                           p);
  g_signal_connect(p->dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     auto& picker = *static_cast<Picker*>(data);
                     if (response == kBrowseResponse) {
                       if (picker.browse) browse_for_program(picker);
                       return;  // the picker stays, under the file dialog
                     }
                     std::optional<DialogAnswer> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       auto row = picked(picker);
                       if (!row) return;  // nothing to choose: the dialog stays
                       chosen.emplace().path = row->second;
                       chosen->name = row->first;
                     }
                     finish_picker(picker, std::move(chosen));
                   }),
                   p);

  move_selection(*p, 0);
  update_choose_button(*p);
  gtk_widget_show_all(p->dialog);
  gtk_widget_grab_focus(GTK_WIDGET(p->search));
  gtk_window_present(GTK_WINDOW(p->dialog));
}

}  // namespace

GtkFileFilter* new_file_filter(const DialogRequest::Filter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  if (f.executables)
    gtk_file_filter_add_custom(
        filter, GTK_FILE_FILTER_FILENAME,
        +[](const GtkFileFilterInfo* info, gpointer) -> gboolean {
          // Followed through links, so a link in ~/bin to a program counts.
          // Desktop entries start programs though few may be run themselves.
          struct stat st {};
          if (!info->filename || ::stat(info->filename, &st) != 0 || !S_ISREG(st.st_mode)) return false;
          return ::access(info->filename, X_OK) == 0 || g_str_has_suffix(info->filename, ".desktop");
        },
        nullptr, nullptr);
  return filter;
}

std::optional<DialogAnswer> GtkApp::ask(const DialogRequest& request) {
  forbid_main_thread(*this, "App::ask");
  auto answer = std::make_shared<std::promise<std::optional<DialogAnswer>>>();
  auto future = answer->get_future();
  post([request, answer] {
    if (request.kind == DialogRequest::Kind::application) show_application_picker(request, answer);
    else show_file_dialog(request, answer);
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The dialog went away without answering (the program is ending).
    return std::nullopt;
  }
}

void GtkApp::show_error_message(const std::string& title, const std::string& text,
                                std::function<void()> on_dismissed) {
  post([title, text, on_dismissed = std::move(on_dismissed)] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* cb = new std::function<void()>(on_dismissed);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
          auto fn = *static_cast<std::function<void()>*>(data);
          gtk_widget_destroy(GTK_WIDGET(d));
          if (fn) fn();
        }),
        cb, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
  });
}


// Menus, tray and shortcut: menu_gtk.cpp, tray_gtk.cpp, shortcut_x11.cpp.
void GtkApp::set_menu_event_handler(std::function<void(const std::string&)> handler) {
  require_main_thread(*this, "App::set_menu_event_handler");
  menu_handler_ = std::move(handler);
}

void GtkApp::dispatch_menu_event(const std::string& id) {
  // A copy: the handler may install another one while it runs.
  if (auto handler = menu_handler_) handler(id);
}

void GtkApp::attach_menu_accelerators(GtkWindow* window, WebKitWebView* view) {
  menus_->attach(window, view);
}

std::optional<std::string> GtkApp::set_app_menu(const MenuBar& menu) {
  require_main_thread(*this, "App::set_app_menu");
  return menus_->install(menu);
}

bool GtkApp::has_tray(const std::string& id) {
  require_main_thread(*this, "App::has_tray");
  return tray_->has(id);
}

std::optional<std::string> GtkApp::create_tray_icon(const TraySpec& spec) {
  require_main_thread(*this, "App::create_tray_icon");
  return tray_->create(spec);
}

std::optional<std::string> GtkApp::set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) {
  require_main_thread(*this, "App::set_tray_menu");
  return tray_->set_menu(id, menu);
}

void GtkApp::popup_tray_menu(const std::string& id) {
  require_main_thread(*this, "App::popup_tray_menu");
  tray_->popup(id);
}

std::optional<std::string> GtkApp::register_disk_menu_shortcut(std::function<void(bool)> handler) {
  require_main_thread(*this, "App::register_disk_menu_shortcut");
  return shortcut_->grab(std::move(handler));
}

}  // namespace shell::gtk
