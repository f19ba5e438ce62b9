// The window system on X11: EWMH properties for the active window, its process and title, the
// _NET_ACTIVE_WINDOW client message to bring a window forward (XSetInputFocus when no window manager
// runs). One private connection, used under a mutex.

#include "platform/linux/x11/x11_common.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/window_system.hpp"

namespace zandrel::platform {

namespace {

using x11::trapped;

// Methods ending in _locked expect mutex_ to be held. The mutex is not recursive, so a public
// method that holds it calls those helpers and no other locking method. The windows belong to
// other programs and can vanish between two requests; requests that name one therefore run under
// an error trap, as Xlib's default handler would end the process.
class X11WindowSystem final : public WindowSystem {
 public:
  // Takes over the connection, which the destructor closes. Atoms keep their value as long as the
  // server runs, so they are looked up once.
  explicit X11WindowSystem(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    net_active_window_ = x11::atom(display_, "_NET_ACTIVE_WINDOW");
    net_wm_pid_ = x11::atom(display_, "_NET_WM_PID");
    net_wm_name_ = x11::atom(display_, "_NET_WM_NAME");
    net_supporting_wm_check_ = x11::atom(display_, "_NET_SUPPORTING_WM_CHECK");
    utf8_string_ = x11::atom(display_, "UTF8_STRING");
  }
  ~X11WindowSystem() override { XCloseDisplay(display_); }
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;

  WindowId foreground_window() override {
    std::lock_guard lock(mutex_);
    return foreground_locked();
  }

  // The number is whatever the window's program stored in _NET_WM_PID; the server does not check
  // it. 0 means unknown.
  std::uint32_t window_process_id(WindowId window) override {
    if (window == 0) return 0;
    std::lock_guard lock(mutex_);
    auto pid = x11::read_cardinal(display_, to_x(window), net_wm_pid_, XA_CARDINAL);
    return pid ? static_cast<std::uint32_t>(*pid) : 0;
  }

  std::optional<std::string> process_image_path(WindowId window) override {
    // Called before any lock is taken here, since window_process_id locks for itself; the /proc
    // lookup needs no connection. Reading the link fails when the process has gone or belongs to
    // another user, and that gives no path.
    const std::uint32_t pid = window_process_id(window);
    if (pid == 0) return std::nullopt;
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target.empty()) return std::nullopt;
    return target.string();
  }

  std::optional<std::string> window_title(WindowId window) override {
    if (window == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    // The EWMH title is preferred because it is defined as UTF-8; the older WM_NAME is consulted
    // when it is absent or has another type or format.
    if (auto p = x11::read_property(display_, to_x(window), net_wm_name_); p && p->type == utf8_string_ && p->format == 8)
      return std::string(p->bytes.begin(), p->bytes.end());
    auto p = x11::read_property(display_, to_x(window), XA_WM_NAME);
    if (!p || p->format != 8) return std::nullopt;
    if (p->type == utf8_string_) return std::string(p->bytes.begin(), p->bytes.end());
    std::string out;  // STRING is Latin-1
    for (unsigned char c : p->bytes) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        // A Latin-1 byte from 0x80 up equals its code point and becomes two UTF-8 bytes: 0xE9
        // gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }

  std::optional<WindowClass> window_class(WindowId window) override {
    if (window == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    XClassHint hint{};
    int got = 0;
    const bool ok = trapped(display_, [&] { got = XGetClassHint(display_, to_x(window), &hint); });
    std::optional<WindowClass> out;
    if (got != 0 && ok) {
      out = WindowClass{hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
    }
    // Xlib allocates both strings, and they are freed on the failure path too; `out` holds its own
    // copies by now.
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return out;
  }

  bool is_window(WindowId window) override {
    if (window == 0) return false;
    std::lock_guard lock(mutex_);
    XWindowAttributes attrs{};
    return attributes_locked(window, attrs);
  }

  bool is_visible(WindowId window) override {
    if (window == 0) return false;
    std::lock_guard lock(mutex_);
    XWindowAttributes attrs{};
    // IsViewable asks that the window and all its ancestors are mapped. A window merely covered by
    // others still counts as visible.
    return attributes_locked(window, attrs) && attrs.map_state == IsViewable;
  }

  bool activate(WindowId window, std::chrono::milliseconds confirm) override {
    if (window == 0) return false;
    std::lock_guard lock(mutex_);
    if (foreground_locked() == window) return true;  // already in front: nothing to ask the window manager
    // With a window manager the change is requested from it; without one this connection raises
    // and focuses the window itself.
    const bool managed = window_manager_running_locked();
    const bool sent = trapped(display_, [&] {
      if (managed) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = to_x(window);
        ev.xclient.message_type = net_active_window_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
        ev.xclient.data.l[1] = CurrentTime;
        ev.xclient.data.l[2] = 0;
        // Sent to the root with the masks a window manager selects there, so that it receives the
        // request although the event names another window.
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      } else {
        XRaiseWindow(display_, to_x(window));
        // The server refuses focus for a window that is not viewable; the trap turns that into
        // `sent` being false.
        XSetInputFocus(display_, to_x(window), RevertToParent, CurrentTime);
      }
    });
    if (!sent) return false;
    // A request sent without error may still be ignored or take time, so the result is polled. The
    // check precedes the deadline test, so a `confirm` of zero still gets one look. The mutex
    // stays held meanwhile, and other calls wait.
    const auto deadline = std::chrono::steady_clock::now() + confirm;
    for (;;) {
      if (foreground_locked() == window) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::uint32_t current_process_id() override { return static_cast<std::uint32_t>(getpid()); }
  std::optional<std::uint32_t> integrity_level(std::uint32_t) override { return std::nullopt; }

 private:
  static Window to_x(WindowId id) { return static_cast<Window>(id); }

  // `attrs` is meaningful only when this returns true; a window that no longer exists gives false.
  bool attributes_locked(WindowId window, XWindowAttributes& attrs) {
    int got = 0;
    const bool ok = trapped(display_, [&] { got = XGetWindowAttributes(display_, to_x(window), &attrs); });
    return ok && got != 0;
  }

  bool window_manager_running_locked() {
    auto check = x11::read_cardinal(display_, root_, net_supporting_wm_check_, XA_WINDOW);
    return check && *check != 0;
  }

  // The top-level window below the root that contains `w` (GTK focuses an inner child).
  Window toplevel_locked(Window w) {
    // Climbs one parent per round: from a child C inside top-level T, the first round moves to T
    // and the second finds the root as its parent and returns T. The cap bounds the server round
    // trips.
    for (int depth = 0; depth < 64 && w != None && w != root_; ++depth) {
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      int got = 0;
      const bool ok = trapped(display_, [&] { got = XQueryTree(display_, w, &root, &parent, &children, &count); });
      // Only the parent is wanted, but XQueryTree allocates the child list as well.
      if (children != nullptr) XFree(children);
      if (got == 0 || !ok) return None;
      if (parent == root_ || parent == None) return w;
      w = parent;
    }
    return None;
  }

  // Under a window manager its _NET_ACTIVE_WINDOW decides alone, and a missing value gives 0
  // without a look at the focus. Otherwise the focused window is traced up to its top level.
  WindowId foreground_locked() {
    if (window_manager_running_locked()) {
      auto active = x11::read_cardinal(display_, root_, net_active_window_, XA_WINDOW);
      return active ? *active : 0;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // None and PointerRoot are special focus values, not windows that could be queried.
    if (focus == None || focus == PointerRoot || focus == root_) return 0;
    return toplevel_locked(focus);
  }

  std::mutex mutex_;
  Display* display_;
  Window root_;
  Atom net_active_window_;
  Atom net_wm_pid_;
  Atom net_wm_name_;
  Atom net_supporting_wm_check_;
  Atom utf8_string_;
};

}  // namespace

Result<std::unique_ptr<WindowSystem>> create_system_window_system() {
  ZN_TRY_ASSIGN(Display* display, x11::open_display());
  return std::unique_ptr<WindowSystem>(std::make_unique<X11WindowSystem>(display));
}

}  // namespace zandrel::platform
