#include "platform/window_owners.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include "platform/installed_apps.hpp"
#include "platform/process.hpp"
#include "text.hpp"

namespace platform {
namespace {

// X replies and errors are malloc'd by xcb.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Fetches a reply; an error (the window went away meanwhile) gives none.
template <class T, class Cookie, class Fn>
Reply<T> fetch(xcb_connection_t* c, Fn reply_fn, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(reply_fn(c, cookie, &error));
  std::free(error);
  return reply;
}

class Connection {
 public:
  explicit Connection(xcb_connection_t* c) : c_(c) {}
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  xcb_connection_t* get() const { return c_; }

 private:
  xcb_connection_t* c_;
};

// Whole contents of a small file, read through a descriptor; none on failure.
std::optional<std::string> read_small_file(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Field 22 of a /proc/<pid>/stat line: the start time in clock ticks since boot.
// The command name (field 2) may hold spaces and parentheses, so counting
// starts after its last ')'.
std::optional<std::uint64_t> parse_start_time(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (start == i) break;
    if (++field == 22) {
      std::uint64_t value = 0;
      for (char ch : rest.substr(start, i - start)) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
      }
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> start_time_in(int dir_fd) {
  auto stat = read_small_file(dir_fd, "stat");
  return stat ? parse_start_time(*stat) : std::nullopt;
}

// Full path of a process's executable link; the kernel marks a replaced or
// removed file with a suffix that is not part of its name.
std::optional<std::string> exe_path_of(int dir_fd, const char* link) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(dir_fd, link, buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string_view path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted)
    path.remove_suffix(deleted.size());
  return std::string(path);
}

std::optional<std::string> file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> exe_file_name(int dir_fd, const char* link) {
  auto path = exe_path_of(dir_fd, link);
  return path ? file_name_of(*path) : std::nullopt;
}

void add_once(std::vector<std::string>& out, std::string path) {
  if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
}

// A path as given and, when it leads elsewhere, where its links lead; each
// once.
void add_path(std::vector<std::string>& out, std::string_view path) {
  if (path.empty()) return;
  std::string given(path);
  auto resolved = resolved_path(given);
  add_once(out, std::move(given));
  if (resolved) add_once(out, std::move(*resolved));
}

// The value of `name` in an environment block ("name=value", each ended by
// a NUL); none when unset or empty.
std::optional<std::string_view> environment_value(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    std::string_view entry = block.substr(0, block.find('\0'));
    block.remove_prefix(std::min(block.size(), entry.size() + 1));
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      entry.remove_prefix(name.size() + 1);
      if (entry.empty()) return std::nullopt;
      return entry;
    }
  }
  return std::nullopt;
}

// The kernel keeps a process's name in 16 bytes, its ending NUL included.
constexpr std::size_t kCommLength = 15;

// The name the kernel keeps for the process (as /proc's "comm" holds it);
// none when unreadable or empty.
std::optional<std::string> kernel_name(int dir_fd) {
  auto comm = read_small_file(dir_fd, "comm");
  if (comm && !comm->empty() && comm->back() == '\n') comm->pop_back();
  if (!comm || comm->empty()) return std::nullopt;
  return comm;
}

// The scripts whose interpreter this process is. Asked to run a script, the
// kernel names the process after the script's file (shortened) and hands
// the interpreter the path it was given as an argument; an editor of the
// same file carries its own name. A relative path is taken from the
// process's working folder.
void add_script_files(int dir_fd, const std::string& comm, std::vector<std::string>& out) {
  auto cmdline = read_small_file(dir_fd, "cmdline");
  if (!cmdline) return;
  std::string_view args(*cmdline);
  args.remove_prefix(std::min(args.size(), args.find('\0') + 1));  // the interpreter itself
  while (!args.empty()) {
    std::string_view arg = args.substr(0, args.find('\0'));
    args.remove_prefix(std::min(args.size(), arg.size() + 1));
    auto slash = arg.rfind('/');
    std::string_view name = slash == std::string_view::npos ? arg : arg.substr(slash + 1);
    if (name.empty() || name.substr(0, kCommLength) != comm) continue;
    if (arg.front() == '/') {
      add_path(out, arg);
    } else {
      // Through the handle held, not the pid, which may have been reused.
      if (auto resolved = resolved_path("/proc/self/fd/" + std::to_string(dir_fd) + "/cwd/" + std::string(arg)))
        add_once(out, std::move(*resolved));
    }
  }
}

// What the process was started from, as its environment and the kernel
// tell: the desktop entry GIO (and so the desktop's menus) started it from,
// and the program files it runs as.
void add_started_from(int dir_fd, const std::optional<std::string>& comm, WindowOwner& owner) {
  if (auto environ = read_small_file(dir_fd, "environ")) {
    if (auto entry = environment_value(*environ, "GIO_LAUNCHED_DESKTOP_FILE")) add_path(owner.launched_from, *entry);
    for (std::string_view name : {std::string_view("APPIMAGE"), std::string_view(kLaunchedProgramVariable)})
      if (auto file = environment_value(*environ, name)) add_path(owner.program_files, *file);
  }
  if (comm) add_script_files(dir_fd, *comm, owner.program_files);
}

}  // namespace

// Everything is read through one /proc directory handle, so it all
// describes the same process even if the pid is reused meanwhile.
std::optional<WindowOwner> describe_process(std::uint32_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  std::optional<WindowOwner> owner;
  if (auto start = start_time_in(dir_fd)) {
    auto path = exe_path_of(dir_fd, "exe");
    auto name = path ? file_name_of(*path) : std::nullopt;
    auto comm = kernel_name(dir_fd);
    // The executable link of another user's process is not readable.
    if (!name) name = comm;
    if (name) {
      owner.emplace();
      owner->pid = pid;
      owner->executable = text::from_utf8_lossy(*name);
      owner->start_time = *start;
      if (path) owner->exe_path = std::move(*path);
      add_started_from(dir_fd, comm, *owner);
    }
  }
  ::close(dir_fd);
  return owner;
}

namespace {

std::optional<std::uint32_t> client_pid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie) {
  auto reply = fetch<xcb_res_query_client_ids_reply_t>(c, xcb_res_query_client_ids_reply, cookie);
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return *xcb_res_client_id_value_value(it.data);
  }
  return std::nullopt;
}

xcb_res_query_client_ids_cookie_t ask_client_pid(xcb_connection_t* c, std::uint32_t resource) {
  xcb_res_client_id_spec_t spec{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(c, 1, &spec);
}

// WM_STATE values of a window a window manager shows or has iconified.
constexpr std::uint32_t kNormalState = 1, kIconicState = 3;

enum Atom { NET_CLIENT_LIST, NET_WM_NAME, NET_WM_WINDOW_TYPE, TYPE_DOCK, TYPE_DESKTOP, WM_STATE, ATOM_COUNT };
constexpr const char* kAtomNames[ATOM_COUNT] = {"_NET_CLIENT_LIST", "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE",
                                                "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP",
                                                "WM_STATE"};

bool has_value(const xcb_get_property_reply_t* p) {
  return p && p->type != XCB_ATOM_NONE && (p->value_len > 0 || p->bytes_after > 0);
}

// A window's WM_STATE: whether it has one, and its state (withdrawn when
// unreadable).
struct WmState {
  bool present = false;
  std::uint32_t state = 0;
  bool shown_or_iconic() const { return present && (state == kNormalState || state == kIconicState); }
};
WmState wm_state_of(const xcb_get_property_reply_t* p) {
  WmState out;
  if (!has_value(p)) return out;
  out.present = true;
  if (p->format == 32 && xcb_get_property_value_length(p) >= 4)
    out.state = *static_cast<const std::uint32_t*>(xcb_get_property_value(p));
  return out;
}

// One window that may be an application's.
struct Candidate {
  xcb_window_t window = XCB_WINDOW_NONE;
  WmState state;        // only read without a client list
  bool framed = false;  // found inside a window manager's frame
};

// The client windows of one screen: the window manager's list when it keeps
// one, else the root's children, where a child that a window manager has
// reparented into a frame stands for the clients inside it (filtered by
// visibility later).
struct Candidates {
  std::vector<Candidate> windows;
  bool from_client_list = false;
};

// How deep a client may sit inside a frame; managers nest a few levels.
constexpr int kMaxFrameDepth = 8;

std::vector<xcb_window_t> children_of(xcb_connection_t* c, const std::vector<xcb_window_t>& parents,
                                      std::vector<std::size_t>* owner_of_child = nullptr,
                                      const std::vector<std::size_t>* owner_of_parent = nullptr) {
  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(parents.size());
  for (xcb_window_t w : parents) cookies.push_back(xcb_query_tree(c, w));
  std::vector<xcb_window_t> out;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    auto tree = fetch<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, cookies[i]);
    if (!tree) continue;
    auto* ids = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    out.insert(out.end(), ids, ids + n);
    if (owner_of_child) owner_of_child->insert(owner_of_child->end(), static_cast<std::size_t>(n), (*owner_of_parent)[i]);
  }
  return out;
}

std::vector<WmState> wm_states_of(xcb_connection_t* c, const std::vector<xcb_window_t>& windows,
                                  const xcb_atom_t* atoms) {
  std::vector<WmState> out(windows.size());
  if (atoms[WM_STATE] == XCB_ATOM_NONE) return out;  // no window has one
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t w : windows) cookies.push_back(xcb_get_property(c, 0, w, atoms[WM_STATE], atoms[WM_STATE], 0, 2));
  for (std::size_t i = 0; i < cookies.size(); ++i)
    out[i] = wm_state_of(fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookies[i]).get());
  return out;
}

Candidates candidates_of(xcb_connection_t* c, xcb_window_t root, const xcb_atom_t* atoms) {
  Candidates out;
  if (atoms[NET_CLIENT_LIST] != XCB_ATOM_NONE) {
    auto list = fetch<xcb_get_property_reply_t>(
        c, xcb_get_property_reply,
        xcb_get_property(c, 0, root, atoms[NET_CLIENT_LIST], XCB_ATOM_WINDOW, 0, 1u << 16));
    if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
      auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
      for (int i = 0, n = xcb_get_property_value_length(list.get()) / 4; i < n; ++i)
        out.windows.push_back(Candidate{ids[i], {}, false});
      out.from_client_list = true;
      return out;
    }
  }

  // As the X utilities find a client: the window holding WM_STATE, the
  // top-level itself or the first ones below it, level by level, never
  // looking inside a client. All top-levels are searched together, one
  // round trip a level.
  const std::vector<xcb_window_t> top = children_of(c, {root});
  const std::vector<WmState> top_states = wm_states_of(c, top, atoms);
  std::vector<std::vector<Candidate>> inside(top.size());
  std::vector<xcb_window_t> level;
  std::vector<std::size_t> level_owner;  // index in `top` of each window of `level`
  for (std::size_t i = 0; i < top.size(); ++i) {
    if (top_states[i].present) continue;
    level.push_back(top[i]);
    level_owner.push_back(i);
  }
  for (int depth = 0; depth < kMaxFrameDepth && !level.empty(); ++depth) {
    std::vector<std::size_t> owners;
    std::vector<xcb_window_t> below = children_of(c, level, &owners, &level_owner);
    std::vector<WmState> states = wm_states_of(c, below, atoms);
    level.clear();
    level_owner.clear();
    for (std::size_t k = 0; k < below.size(); ++k) {
      if (states[k].present) {
        inside[owners[k]].push_back(Candidate{below[k], states[k], true});
      } else {
        level.push_back(below[k]);
        level_owner.push_back(owners[k]);
      }
    }
  }
  for (std::size_t i = 0; i < top.size(); ++i) {
    if (inside[i].empty()) out.windows.push_back(Candidate{top[i], top_states[i], false});
    else out.windows.insert(out.windows.end(), inside[i].begin(), inside[i].end());
  }
  return out;
}

// The windows of `candidates` that a user sees as an application's window.
std::vector<xcb_window_t> application_windows(xcb_connection_t* c, const Candidates& candidates,
                                              const xcb_atom_t* atoms) {
  struct Pending {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t transient_for, net_name, name, type;
  };
  std::vector<Pending> pending;
  pending.reserve(candidates.windows.size());
  for (const Candidate& candidate : candidates.windows) {
    xcb_window_t w = candidate.window;
    Pending p{};
    p.attributes = xcb_get_window_attributes(c, w);
    p.transient_for = xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    p.name = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    if (atoms[NET_WM_NAME] != XCB_ATOM_NONE)
      p.net_name = xcb_get_property(c, 0, w, atoms[NET_WM_NAME], XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    if (atoms[NET_WM_WINDOW_TYPE] != XCB_ATOM_NONE)
      p.type = xcb_get_property(c, 0, w, atoms[NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM, 0, 64);
    pending.push_back(p);
  }

  std::vector<xcb_window_t> kept;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    const Candidate& candidate = candidates.windows[i];
    // Every cookie is answered, also when the window is already rejected,
    // so that no reply is left waiting in the connection.
    auto attributes = fetch<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, p.attributes);
    auto transient_for = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, p.transient_for);
    auto name = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, p.name);
    Reply<xcb_get_property_reply_t> net_name, type;
    if (p.net_name.sequence) net_name = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, p.net_name);
    if (p.type.sequence) type = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, p.type);

    if (!attributes || attributes->override_redirect) continue;
    if (!candidates.from_client_list) {
      // Inside a frame only the manager's WM_STATE tells (an iconified
      // client is unmapped); on its own a window is also seen when mapped.
      bool mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
      bool shown = candidate.state.shown_or_iconic() || (!candidate.framed && mapped);
      if (!shown) continue;
    }
    if (has_value(transient_for.get())) continue;
    if (!has_value(net_name.get()) && !has_value(name.get())) continue;
    if (type && type->format == 32) {
      auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
      int n = xcb_get_property_value_length(type.get()) / 4;
      bool panel = false;
      for (int k = 0; k < n; ++k) panel = panel || types[k] == atoms[TYPE_DOCK] || types[k] == atoms[TYPE_DESKTOP];
      if (panel) continue;
    }
    kept.push_back(candidate.window);
  }
  return kept;
}

// The display the shell told of; the environment decides until it has.
struct UsedDisplay {
  std::mutex mutex;
  DisplayBackend backend = DisplayBackend::unknown;
  std::string x_display;
};
UsedDisplay& used_display() {
  static UsedDisplay used;
  return used;
}

// The X display to list, when its windows are all there is to list.
std::optional<std::string> display_to_list() {
  UsedDisplay& used = used_display();
  std::lock_guard lock(used.mutex);
  // The display GDK opened, which a --display option may have named.
  const char* x_display = used.backend == DisplayBackend::x11 && !used.x_display.empty() ? used.x_display.c_str()
                                                                                         : std::getenv("DISPLAY");
  return complete_x_display(used.backend, std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"),
                            x_display);
}

// The instance and class names of a WM_CLASS value: two texts, each ended
// by a NUL (a client may leave the last one unended).
void add_class_names(const xcb_get_property_reply_t* p, std::vector<std::string>& out) {
  if (!has_value(p) || p->format != 8) return;
  std::string_view value(static_cast<const char*>(xcb_get_property_value(p)),
                         static_cast<std::size_t>(xcb_get_property_value_length(p)));
  while (!value.empty()) {
    std::string_view name = value.substr(0, value.find('\0'));
    value.remove_prefix(std::min(value.size(), name.size() + 1));
    std::string text = text::from_utf8_lossy(name);
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
}

// The processes owning application windows, each with the class names of
// those windows.
std::optional<std::map<std::uint32_t, std::vector<std::string>>> window_owner_pids() {
  auto display = display_to_list();
  if (!display) return std::nullopt;
  int screen_number = 0;
  Connection conn(xcb_connect(display->c_str(), &screen_number));
  xcb_connection_t* c = conn.get();
  if (xcb_connection_has_error(c)) return std::nullopt;

  xcb_prefetch_extension_data(c, &xcb_res_id);
  xcb_intern_atom_cookie_t atom_cookies[ATOM_COUNT];
  for (int i = 0; i < ATOM_COUNT; ++i)
    atom_cookies[i] = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  xcb_atom_t atoms[ATOM_COUNT];
  for (int i = 0; i < ATOM_COUNT; ++i) {
    auto reply = fetch<xcb_intern_atom_reply_t>(c, xcb_intern_atom_reply, atom_cookies[i]);
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // Client ids came with version 1.2 of the extension.
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  if (!res || !res->present) return std::nullopt;
  auto version = fetch<xcb_res_query_version_reply_t>(c, xcb_res_query_version_reply, xcb_res_query_version(c, 1, 2));
  if (!version || version->server_major < 1 || (version->server_major == 1 && version->server_minor < 2))
    return std::nullopt;

  // The server reports process ids as it sees them. When it sees us under
  // another pid (it runs in another pid namespace), its ids would name
  // unrelated processes here.
  auto self = client_pid(c, ask_client_pid(c, xcb_get_setup(c)->resource_id_base));
  if (!self || *self != static_cast<std::uint32_t>(::getpid())) return std::nullopt;

  std::vector<xcb_window_t> windows;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
    auto found = application_windows(c, candidates_of(c, it.data->root, atoms), atoms);
    windows.insert(windows.end(), found.begin(), found.end());
  }

  std::vector<xcb_res_query_client_ids_cookie_t> cookies;
  std::vector<xcb_get_property_cookie_t> class_cookies;
  cookies.reserve(windows.size());
  class_cookies.reserve(windows.size());
  for (xcb_window_t w : windows) {
    cookies.push_back(ask_client_pid(c, w));
    class_cookies.push_back(xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 256));
  }
  std::map<std::uint32_t, std::vector<std::string>> pids;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    auto pid = client_pid(c, cookies[i]);
    auto classes = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, class_cookies[i]);
    if (!pid || *pid == 0) continue;
    add_class_names(classes.get(), pids[*pid]);
  }
  if (xcb_connection_has_error(c)) return std::nullopt;
  return pids;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The system's largest pid; the kernel's own ceiling when it cannot be read.
std::uint32_t pid_max() {
  constexpr std::uint32_t kCeiling = 4194304;
  auto text = read_small_file(AT_FDCWD, "/proc/sys/kernel/pid_max");
  if (!text) return kCeiling;
  std::uint64_t value = 0;
  bool digits = false;
  for (char ch : *text) {
    if (ch < '0' || ch > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    digits = true;
    if (value > kCeiling) return kCeiling;
  }
  return digits ? static_cast<std::uint32_t>(value) : kCeiling;
}

// A pidfd holding the listed process, or -1 when it must not be ended, has
// gone or is no longer the one listed.
int open_listed(std::uint32_t pid, std::uint64_t start_time, std::uint32_t max_pid) {
  if (pid <= 1 || pid > max_pid) return -1;
  auto p = static_cast<pid_t>(pid);
  if (p == ::getpid() || p == ::getppid()) return -1;
  int pidfd = pidfd_open(p);
  if (pidfd < 0) return -1;
  // Read after the handle is held: a matching start time means the handle is
  // the listed process, not a later one that took over its pid.
  auto stat = read_small_file(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str());
  auto start = stat ? parse_start_time(*stat) : std::nullopt;
  if (start && *start == start_time) return pidfd;
  ::close(pidfd);
  return -1;
}

}  // namespace

void use_display(DisplayBackend backend, std::string x_display) {
  UsedDisplay& used = used_display();
  std::lock_guard lock(used.mutex);
  used.backend = backend;
  used.x_display = std::move(x_display);
}

std::optional<std::string> complete_x_display(DisplayBackend backend, const char* session_type,
                                              const char* wayland_display, const char* x_display) {
  auto given = [](const char* v) { return v && *v; };
  if (backend == DisplayBackend::wayland) return std::nullopt;
  // A program forced onto Xwayland still runs in a Wayland session; where
  // the session does not say, a reachable compositor means one.
  std::string type = given(session_type) ? text::to_lower(session_type) : std::string();
  if (type == "wayland") return std::nullopt;
  if (type != "x11" && given(wayland_display)) return std::nullopt;
  if (!given(x_display)) return std::nullopt;
  return std::string(x_display);
}

std::optional<std::vector<WindowOwner>> list_window_owners() {
  auto pids = window_owner_pids();
  if (!pids) return std::nullopt;
  std::vector<WindowOwner> owners;
  for (auto& [pid, classes] : *pids) {
    if (auto owner = describe_process(pid)) {
      owner->window_classes = std::move(classes);
      owners.push_back(std::move(*owner));
    }
  }
  return owners;
}

std::vector<EndOutcome> end_processes(const std::vector<ProcessToEnd>& processes, std::chrono::milliseconds grace) {
  using std::chrono::steady_clock;
  std::vector<EndOutcome> outcomes(processes.size(), EndOutcome::not_ended);

  struct Held {
    std::size_t index;
    int pidfd;
  };
  std::vector<Held> held;
  struct Closer {
    std::vector<Held>& held;
    ~Closer() {
      for (const Held& h : held) ::close(h.pidfd);
    }
  } closer{held};

  const std::uint32_t max_pid = pid_max();
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (!seen.insert(processes[i].pid).second) continue;
    int pidfd = open_listed(processes[i].pid, processes[i].start_time, max_pid);
    if (pidfd >= 0) held.push_back({i, pidfd});
  }

  // All are asked first and wait together, so one slow to close does not
  // shorten another's grace.
  std::vector<pollfd> waiting;
  std::vector<std::size_t> waiting_index;
  for (const Held& h : held) {
    if (pidfd_send_signal(h.pidfd, SIGTERM) != 0) continue;
    waiting.push_back(pollfd{h.pidfd, POLLIN, 0});
    waiting_index.push_back(h.index);
  }

  // A pidfd turns readable once its process has exited.
  const auto deadline = steady_clock::now() + grace;
  while (!waiting.empty()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
    int timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    int ready = ::poll(waiting.data(), waiting.size(), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (std::size_t k = waiting.size(); k-- > 0;) {
      if (!waiting[k].revents) continue;
      outcomes[waiting_index[k]] = EndOutcome::closed;
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(k));
      waiting_index.erase(waiting_index.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }

  for (std::size_t k = 0; k < waiting.size(); ++k) {
    if (pidfd_send_signal(waiting[k].fd, SIGKILL) == 0)
      outcomes[waiting_index[k]] = EndOutcome::killed;
    else if (errno == ESRCH)
      outcomes[waiting_index[k]] = EndOutcome::closed;  // exited at the last moment
  }
  return outcomes;
}

std::optional<std::string> own_executable_name() { return exe_file_name(AT_FDCWD, "/proc/self/exe"); }

}  // namespace platform
