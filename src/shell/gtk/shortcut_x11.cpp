// Ctrl+Alt+Super+F anywhere on the desktop: a passive key grab on the X11
// root window, read through a GDK filter.
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/native_menus.hpp"

namespace shell::gtk {
namespace {

// The modifier bit a key sets as the server maps it, or `fallback`.
unsigned modifier_of(Display* x, KeySym key, unsigned fallback) {
  unsigned mask = XkbKeysymToModifiers(x, key);
  return mask ? mask : fallback;
}

unsigned num_lock_mask(Display* x) { return modifier_of(x, XK_Num_Lock, Mod2Mask); }

}  // namespace

DiskMenuShortcut::~DiskMenuShortcut() { ungrab(); }

std::optional<std::string> DiskMenuShortcut::grab(std::function<void(bool pressed)> handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::string("global shortcuts need an X11 session");
  if (!grabbed_.empty()) {
    handler_ = std::move(handler);
    return std::nullopt;
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The physical F key, whatever the layout makes of it.
  KeyCode keycode = XKeysymToKeycode(x, XK_f);
  if (keycode == 0) return std::string("the keyboard has no F key");
  unsigned modifiers = ControlMask | modifier_of(x, XK_Alt_L, Mod1Mask) | modifier_of(x, XK_Super_L, Mod4Mask);
  unsigned num_lock = num_lock_mask(x);
  ::Window root = DefaultRootWindow(x);

  display_ = display;
  keycode_ = keycode;
  modifiers_ = modifiers;
  // NumLock and CapsLock change the modifier state; each state is its own grab.
  for (unsigned locks : {0u, num_lock, unsigned(LockMask), num_lock | unsigned(LockMask)}) {
    gdk_x11_display_error_trap_push(display);
    XGrabKey(x, keycode, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(display);  // waits for the server's answer
    if (error != 0) {
      ungrab();
      if (error == BadAccess) return std::string("the key combination is already taken");
      return "the key combination could not be grabbed (X error " + std::to_string(error) + ")";
    }
    grabbed_.push_back(modifiers | locks);
  }

  // A press that follows the last one within the repeat delay while the key
  // is held is the keyboard repeating it.
  unsigned delay = 0, interval = 0;
  if (!XkbGetAutoRepeatRate(x, XkbUseCoreKbd, &delay, &interval) || delay == 0) delay = 660;
  repeat_window_ = delay + 100;

  handler_ = std::move(handler);
  root_ = GDK_WINDOW(g_object_ref(gdk_screen_get_root_window(gdk_display_get_default_screen(display))));
  gdk_window_add_filter(root_, filter, this);
  return std::nullopt;
}

void DiskMenuShortcut::ungrab() {
  if (root_) {
    gdk_window_remove_filter(root_, filter, this);
    g_object_unref(root_);
    root_ = nullptr;
  }
  if (grabbed_.empty() || !display_) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  gdk_x11_display_error_trap_push(display_);
  for (unsigned mods : grabbed_) XUngrabKey(x, keycode_, mods, DefaultRootWindow(x));
  gdk_x11_display_error_trap_pop_ignored(display_);
  XFlush(x);
  grabbed_.clear();
}

void DiskMenuShortcut::yield_keyboard() {
  if (!down_ || !display_) return;
  down_ = false;
  // The server refuses another kind of grab, even ours, while this one holds.
  XUngrabKeyboard(GDK_DISPLAY_XDISPLAY(display_), CurrentTime);
  XFlush(GDK_DISPLAY_XDISPLAY(display_));
}

GdkFilterReturn DiskMenuShortcut::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* s = static_cast<DiskMenuShortcut*>(self);
  auto* e = static_cast<XEvent*>(xevent);
  if ((e->type != KeyPress && e->type != KeyRelease) || e->xkey.keycode != s->keycode_)
    return GDK_FILTER_CONTINUE;
  Display* x = GDK_DISPLAY_XDISPLAY(s->display_);
  if (e->xkey.window != DefaultRootWindow(x)) return GDK_FILTER_CONTINUE;

  bool pressed = e->type == KeyPress;
  if (pressed) {
    unsigned state = e->xkey.state & ~(num_lock_mask(x) | LockMask);
    unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    if ((state & relevant) != s->modifiers_) return GDK_FILTER_CONTINUE;
    // Should the release be missed, "held" also ends once the repeat delay
    // has passed without a repeat.
    bool repeat = s->down_ && e->xkey.time - s->last_press_ < s->repeat_window_;
    s->down_ = true;
    s->last_press_ = e->xkey.time;
    if (repeat) return GDK_FILTER_REMOVE;
  } else {
    // The modifiers may already be up: the grab alone says it is ours.
    if (!s->down_) return GDK_FILTER_REMOVE;
    s->down_ = false;
  }
  if (auto handler = s->handler_) s->app_.post([handler, pressed] { handler(pressed); });
  return GDK_FILTER_REMOVE;
}

}  // namespace shell::gtk
