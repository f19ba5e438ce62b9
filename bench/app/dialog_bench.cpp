// The dashboard's confirm dialogs as the screen shows them: the time from the click to the dialog drawn
// whole, on the private desktop of the system tests (no GPU: the pages are painted on the CPU), signed in
// against the loopback stand-in of the maker's service, with a full history (500 transcriptions, the
// History page listing its 100 newest) and auto-detected dictionary entries, in each theme.
//
//   dialog_bench [--attempts N] [--themes black,light] [--binary PATH] [--shots DIR] [--script FILE]
//
// Measured, N times each per theme (default 5): first a plain modal page put in the dashboard's place
// (an overlay and a panel, no library, nothing under them: the floor of this harness and of WebKit's
// painting), then "Clear History" on the History page, "Uninstall" of the
// model on the Settings page, "Remove all" of the dictionary's auto-detected entries (the page's built-in
// confirm box), and the account menu in the sidebar that holds "Sign Out" (signing out asks nothing).
// A test script in the dashboard's page (ZANDREL_TEST_PAGE_SCRIPT) reports where the buttons are and
// the rectangle of each dialog once it shows; the bench moves the pointer onto the button, waits until
// the window holds still, clicks (XTest) and reads the window back (MIT-SHM) until it has held still for
// 800 ms. The dialog is on the screen in the first frame whose dialog rectangle shows what the last one
// shows. Prints every attempt and the median per dialog and theme; with --shots, the settled window
// before and after each dialog's first attempt as PNG files (for comparing looks). --script adds FILE's
// JavaScript to the page script (it runs after the bench's own, with its helpers `send`, `report`...):
// a change of the page can be tried on the built application before it is made in the UI, and what
// the script sends as note/NAME?field=number&... is printed at the end.
// bench/app/dialog_probe.js is such a script: where each click's time goes inside the page.
//
// A program rather than a test: it reports figures and asserts no timing. Run two builds alternated
// (e.g. for i in 1 2 3; do dialog_bench --binary OLD; dialog_bench; done) to compare them.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "browser_stand_in.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"

// After the rest: Xlib's macros (None, Bool, Status) would rename what the harness declares.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

namespace zs = zandrel::system_test;
using namespace std::chrono_literals;
using Json = zs::AutomationClient::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Reports "at/KEY?x=&y=&w=&h=&n=" when a button of interest shows or moves and "gone/KEY?n=" when it
// goes; "open/KIND?x=&y=&w=&h=&n=" when a dialog, menu or the built-in confirm box opens and
// "closed/KIND?n=" when it closes; "theme/NAME?n=" once a theme asked for with F9 (light) or F10
// (black) applies. n counts the reports, so a fresh one can be told from an old one. It only looks:
// every click is the bench's, on the real screen. Collapsed sections holding a button of interest are
// opened.
constexpr std::string_view kPageScript = R"js(
  let n = 0;
  const send = (path, q) => report(path + "?" + new URLSearchParams({ ...q, n: String(++n) }).toString());
  const navButton = (label) => [...document.querySelectorAll('nav[aria-label="Pages"] button')]
      .find((b) => b.textContent.trim().startsWith(label) || b.getAttribute("aria-label") === label);
  const finders = {
    "nav-history": () => navButton("History"),
    "nav-dictionary": () => navButton("Dictionary"),
    "nav-settings": () => navButton("Settings"),
    "clear-history": () => button("Clear History"),
    "remove-all": () => button("Remove all"),
    "uninstall": () => {
      const found = button("Uninstall");
      const folded = found && found.closest("details:not([open])");
      if (folded) folded.open = true;
      return found;
    },
    "account": () => document.querySelector('button[aria-label^="Account "]'),
    "plain-open": () => button("Open plain modal"),
  };
  const rectOf = (el) => { const r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }; };
  const same = (a, b) => a && b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
  const shown = {};
  let open = null;
  const realConfirm = window.confirm.bind(window);
  window.confirm = (text) => {
    send("open/confirm", {});
    try { return realConfirm(text); } finally { send("closed/confirm", {}); }
  };
  const look = () => {
    for (const [key, find] of Object.entries(finders)) {
      const el = find();
      let r = null;
      if (el && !el.disabled) {
        r = rectOf(el);
        if (r.w === 0 || r.h === 0) r = null;
      }
      if (r && !same(r, shown[key])) send("at/" + key, r);
      if (!r && shown[key]) send("gone/" + key, {});
      shown[key] = r;
    }
    const layer = document.querySelector('[role="dialog"],[role="alertdialog"],[role="menu"]');
    const kind = layer ? (layer.getAttribute("role") === "menu" ? "menu" : "dialog") : null;
    if (kind !== (open && open.kind)) {
      if (open) send("closed/" + open.kind, {});
      open = kind ? { kind } : null;
      if (kind) send("open/" + kind, rectOf(layer));
    }
  };
  setInterval(look, 150);
  // F8 puts a plain modal page in the dashboard's place, or the dashboard back: a button that opens a
  // dimming overlay with a panel the size of a confirm dialog, no library, nothing under it. What it
  // costs is this harness's floor (the read-back, WebKit's painting of a whole window).
  let plain = null;
  const togglePlain = () => {
    const root = document.getElementById("root");
    if (plain) {
      plain.remove();
      plain = null;
      root.style.display = "";
      return;
    }
    root.style.display = "none";
    plain = document.createElement("div");
    plain.innerHTML = '<button type="button" style="margin:48px;padding:6px 12px;font:inherit">Open plain modal</button>';
    plain.firstChild.addEventListener("click", () => {
      const layer = document.createElement("div");
      layer.innerHTML = '<div style="position:fixed;inset:0;background:rgb(0 0 0 / 0.5)"></div>' +
        '<div role="dialog" style="position:fixed;left:50%;top:50%;transform:translate(-50%,-50%);width:448px;' +
        'box-sizing:border-box;padding:16px;border:1px solid hsl(var(--border));border-radius:12px;' +
        'background:hsl(var(--card));color:hsl(var(--card-foreground))"><h2 style="margin:0;font-size:16px">' +
        'A plain modal</h2><p>Nothing but an overlay and this panel.</p><button type="button">Close</button></div>';
      plain.append(layer);
      layer.querySelector("button").focus();
      const close = (e) => {
        if (e.key !== "Escape") return;
        document.removeEventListener("keydown", close, true);
        layer.remove();
      };
      document.addEventListener("keydown", close, true);
    });
    document.body.append(plain);
  };
  // F9 and F10 pick the light and the black theme, as the Settings page's choice does.
  window.addEventListener("keydown", (e) => {
    if (e.key === "F8") {
      e.preventDefault();
      togglePlain();
      return;
    }
    const theme = e.key === "F9" ? "light" : e.key === "F10" ? "black" : null;
    if (!theme) return;
    e.preventDefault();
    document.dispatchEvent(new CustomEvent("zandrel-request", { detail: JSON.stringify(
        { id: 990000 + n, kind: "emit", name: "theme-changed", payload: theme }) }));
    const applied = () => document.documentElement.dataset.theme === theme ? send("theme/" + theme, {}) : setTimeout(applied, 20);
    applied();
  }, true);
)js";

struct Report {
  std::string what, key;
  std::map<std::string, int> q;
  [[nodiscard]] int get(const std::string& name) const {
    const auto it = q.find(name);
    return it == q.end() ? 0 : it->second;
  }
};

std::vector<Report> parse_reports(const zs::BrowserStandIn& browser) {
  std::vector<Report> out;
  const std::string prefix = "https://result.invalid/";
  for (const auto& line : browser.opened()) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    Report r;
    const auto slash = rest.find('/'), ask = rest.find('?');
    if (slash == std::string::npos || ask == std::string::npos) continue;
    r.what = rest.substr(0, slash);
    r.key = rest.substr(slash + 1, ask - slash - 1);
    std::istringstream q(rest.substr(ask + 1));
    for (std::string pair; std::getline(q, pair, '&');) {
      const auto eq = pair.find('=');
      if (eq != std::string::npos) r.q[pair.substr(0, eq)] = std::atoi(pair.c_str() + eq + 1);
    }
    out.push_back(std::move(r));
  }
  return out;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The page's reports, read from the stand-in browser's record.
class Page {
 public:
  explicit Page(const zs::BrowserStandIn& browser) : browser_(browser) {}

  [[nodiscard]] std::string listing() const { return browser_.listing(); }
  [[nodiscard]] std::vector<Report> reports() const { return parse_reports(browser_); }
  // The last report's number, so later waits see only what comes after.
  int mark() {
    const auto all = parse_reports(browser_);
    return all.empty() ? 0 : all.back().get("n");
  }
  // Where the button `key` is, once the page has reported it after report `after` or it still stands.
  std::optional<Rect> button(const std::string& key, std::chrono::milliseconds limit, int after = -1) {
    std::optional<Rect> found;
    zs::wait_until(
        [&] {
          found.reset();
          for (auto& r : parse_reports(browser_)) {
            if (r.key != key) continue;
            if (r.what == "at" && r.get("n") > after) found = Rect{r.get("x"), r.get("y"), r.get("w"), r.get("h")};
            if (r.what == "gone") found.reset();
          }
          return found.has_value();
        },
        limit, 50ms);
    return found;
  }
  // The report `what`/`kind` after report `after`.
  std::optional<Report> next(const std::string& what, const std::string& kind, int after, std::chrono::milliseconds limit) {
    std::optional<Report> found;
    zs::wait_until(
        [&] {
          for (auto& r : parse_reports(browser_))
            if (r.what == what && r.key == kind && r.get("n") > after) {
              found = r;
              return true;
            }
          return false;
        },
        limit, 20ms);
    return found;
  }

 private:
  const zs::BrowserStandIn& browser_;
};

// The dashboard's window read back through a shared-memory image.
class Screen {
 public:
  Screen(Display* display, Window window) : display_(display), window_(window) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window_, &a);
    width_ = a.width;
    height_ = a.height;
    image_ = XShmCreateImage(display_, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &shm_,
                             static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (image_ == nullptr) return;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    attached_ = XShmAttach(display_, &shm_) != 0;
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both ends detach
  }
  ~Screen() {
    if (attached_) XShmDetach(display_, &shm_);
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  [[nodiscard]] bool ok() const { return attached_; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

  // The window now, every pixel (0xRRGGBB).
  std::vector<std::uint32_t> read() {
    std::vector<std::uint32_t> out;
    if (XShmGetImage(display_, window_, image_, 0, 0, AllPlanes) == 0) return out;
    out.resize(static_cast<std::size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line);
      for (int x = 0; x < width_; ++x) out[static_cast<std::size_t>(y) * width_ + x] = row[x] & 0xFFFFFF;
    }
    return out;
  }

 private:
  Display* display_;
  Window window_;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  int width_ = 0, height_ = 0;
};

bool same_in(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width, const Rect& r) {
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x)
      if (a[static_cast<std::size_t>(y) * width + x] != b[static_cast<std::size_t>(y) * width + x]) return false;
  return true;
}

// Waits until the window has shown the same picture for `still`; false after `limit`.
bool settle(Screen& screen, std::chrono::milliseconds still, std::chrono::milliseconds limit) {
  auto last = screen.read();
  auto since = Clock::now();
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    auto now = screen.read();
    if (now != last) {
      last = std::move(now);
      since = Clock::now();
    } else if (Clock::now() - since >= still) {
      return true;
    }
  }
  return false;
}

struct Frame {
  double ms;
  std::vector<std::uint32_t> pixels;
};

// Clicks where the pointer is and reads the window back until `region` names the dialog's rectangle
// and that has changed and then held still for 800 ms (10 s at most): the frames that differ from the
// one before, the first being the window before the click. Elsewhere the page may go on moving (a level
// meter, a pulsing dot). A busy machine may take longer than 800 ms to draw anything of the dialog, so
// the stillness counts only once the rectangle has changed.
std::vector<Frame> click_and_watch(Display* display, Screen& screen, const std::function<std::optional<Rect>()>& region,
                                   Rect& found) {
  std::vector<Frame> frames;
  frames.push_back({0, screen.read()});
  const auto t0 = Clock::now();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  std::optional<Rect> r;
  bool drawn = false;  // the rectangle has changed since the click
  auto asked = t0, changed = t0;
  while (Clock::now() - t0 < 10s && (!r || !drawn || Clock::now() - changed < 800ms)) {
    auto pixels = screen.read();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!pixels.empty() && pixels != frames.back().pixels) {
      if (!r || !same_in(pixels, frames.back().pixels, screen.width(), *r)) {
        changed = Clock::now();
        drawn = drawn || r.has_value();
      }
      frames.push_back({ms, std::move(pixels)});
    }
    if (!r && Clock::now() - asked > 50ms) {
      asked = Clock::now();
      r = region();
      drawn = r && !same_in(frames.front().pixels, frames.back().pixels, screen.width(), *r);
    }
    std::this_thread::sleep_for(1ms);
  }
  if (r) found = *r;
  return frames;
}

// The first frame that shows in `r` what the last one shows; none when the click changed nothing there.
std::optional<double> shown_at(const std::vector<Frame>& frames, int width, const Rect& r) {
  const auto& last = frames.back().pixels;
  if (frames.size() < 2 || same_in(frames.front().pixels, last, width, r)) return std::nullopt;
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (same_in(frames[i].pixels, last, width, r)) return frames[i].ms;
  return std::nullopt;
}

// A PNG of the window (through ImageMagick's convert, from raw RGB).
void save_png(const std::vector<std::uint32_t>& pixels, int width, int height, const std::string& path) {
  const std::string raw = path + ".rgb";
  {
    std::ofstream out(raw, std::ios::binary);
    for (auto p : pixels) {
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF), static_cast<char>(p & 0xFF)};
      out.write(rgb, 3);
    }
  }
  zs::run_child({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "-depth", "8", "rgb:" + raw, path});
  std::filesystem::remove(raw);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Options {
  int attempts = 5;
  std::vector<std::string> themes{"black", "light"};
  std::string binary = ZN_APP_BINARY;
  std::string shots;
  std::string script;  // more of the page script, run after the bench's own
};

struct Target {
  const char* name;     // as printed
  const char* nav;      // the sidebar entry of its page; none for the plain modal page (F8)
  const char* button;   // the page script's key of the button clicked
  const char* kind;     // what opens: "dialog", "confirm" or "menu"
};
constexpr Target kTargets[] = {
    {"plain modal (floor)", nullptr, "plain-open", "dialog"},
    {"clear history", "nav-history", "clear-history", "dialog"},
    {"uninstall model", "nav-settings", "uninstall", "dialog"},
    {"remove all terms", "nav-dictionary", "remove-all", "confirm"},
    {"account menu", "nav-history", "account", "menu"},
};

class Bench {
 public:
  Bench(zs::AppHarness& app, Page& page, Display* display, std::string id, const Options& options)
      : app_(app), page_(page), display_(display), id_(std::move(id)), screen_(display, std::stoul(id_)), options_(options) {}

  bool ok() const { return screen_.ok(); }

  // Where the button `key` is once the page shows it whole.
  std::optional<Rect> in_view(const std::string& key, int after = -1) {
    const auto at = page_.button(key, 20s, after);
    if (!at) fail("the page never showed " + key);
    else if (at->y < 0 || at->y + at->h > screen_.height()) fail("the page shows " + key + " outside its view");
    else return at;
    return std::nullopt;
  }

  // Clicks the button `key` once it is there.
  bool click(const std::string& key, int after = -1) {
    const auto at = in_view(key, after);
    if (!at) return false;
    return zs::AppHarness::xdotool({"mousemove", "--window", id_, std::to_string(at->x + at->w / 2),
                                    std::to_string(at->y + at->h / 2), "click", "1"}) == 0 ||
           fail("xdotool could not click " + key);
  }

  bool key(const char* name) {
    return zs::AppHarness::xdotool({"windowactivate", "--sync", id_, "key", name}) == 0 ||
           fail(std::string("xdotool could not press ") + name);
  }

  // The theme, switched as the Settings page does (F9 asks the page script for it).
  bool theme(const std::string& name) {
    const int mark = page_.mark();
    if (zs::AppHarness::xdotool({"windowactivate", "--sync", id_, "key", name == "light" ? "F9" : "F10"}) != 0)
      return fail("xdotool could not press the theme's key");
    if (!page_.next("theme", name, mark, 10s)) return fail("the page never switched to the " + name + " theme");
    settle(screen_, 500ms, 10s);
    return true;
  }

  // One attempt at `t`; the time to its dialog in ms, or none (with `failure_` set).
  std::optional<double> attempt(const Target& t, const std::string& shot) {
    const auto at = in_view(t.button);
    if (!at) return std::nullopt;
    zs::AppHarness::xdotool({"mousemove", "--window", id_, std::to_string(at->x + at->w / 2), std::to_string(at->y + at->h / 2)});
    settle(screen_, 500ms, 3s);  // the button's hover drawn; a page that never holds still is clicked anyway
    const int mark = page_.mark();
    const auto region = [&]() -> std::optional<Rect> {
      const auto opened = page_.next("open", t.kind, mark, 0ms);
      if (!opened) return std::nullopt;
      // The built-in confirm box is drawn by WebKit in the middle of the view; the page cannot see it.
      Rect r = opened->q.contains("w") ? Rect{opened->get("x"), opened->get("y"), opened->get("w"), opened->get("h")}
                                        : Rect{screen_.width() / 2 - 100, screen_.height() / 2 - 20, 200, 40};
      r.x = std::clamp(r.x, 0, screen_.width() - 1);
      r.y = std::clamp(r.y, 0, screen_.height() - 1);
      r.w = std::clamp(r.w, 1, screen_.width() - r.x);
      r.h = std::clamp(r.h, 1, screen_.height() - r.y);
      return r;
    };
    Rect r;
    const auto frames = click_and_watch(display_, screen_, region, r);
    if (r.w == 0) return fail_none(std::string("no ") + t.kind + " opened");
    const auto ms = shown_at(frames, screen_.width(), r);
    if (!shot.empty()) {
      save_png(frames.front().pixels, screen_.width(), screen_.height(), shot + "-page.png");
      save_png(frames.back().pixels, screen_.width(), screen_.height(), shot + "-dialog.png");
    }
    const int before_close = page_.mark();
    zs::AppHarness::xdotool({"windowactivate", "--sync", id_, "key", "Escape"});
    if (!page_.next("closed", t.kind, before_close, 10s)) return fail_none(std::string("the ") + t.kind + " did not close");
    if (!ms) return fail_none("the dialog's rectangle never changed on the screen");
    return ms;
  }

  int run() {
    std::map<std::string, std::vector<double>> figures;
    std::vector<std::string> order;
    for (const auto& theme_name : options_.themes) {
      if (!theme(theme_name)) return report_failure();
      for (const auto& t : kTargets) {
        const std::string row = theme_name + "  " + t.name;
        order.push_back(row);
        const int mark = page_.mark();
        if (t.nav == nullptr ? !key("F8") : !click(t.nav)) return report_failure();
        if (!page_.button(t.button, 20s, mark) && !page_.button(t.button, 1s)) {
          fail(std::string("the page never showed ") + t.button);
          return report_failure();
        }
        for (int i = 1; i <= options_.attempts; ++i) {
          std::string shot;
          if (!options_.shots.empty() && i == 1) shot = options_.shots + "/" + theme_name + "-" + t.button;
          const auto ms = attempt(t, shot);
          if (!ms) return report_failure();
          figures[row].push_back(*ms);
          std::printf("%-28s attempt %d: %6.1f ms\n", row.c_str(), i, *ms);
          std::fflush(stdout);
        }
        if (t.nav == nullptr && !key("F8")) return report_failure();  // the dashboard back
      }
    }
    std::printf("\nclick to dialog drawn whole (ms), %d attempts each:\n", options_.attempts);
    for (const auto& row : order) {
      const auto& v = figures[row];
      std::printf("  %-28s median %6.1f   min %6.1f   max %6.1f\n", row.c_str(), median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    }
    print_notes();
    return 0;
  }

 private:
  bool fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }
  std::optional<double> fail_none(std::string why) {
    failure_ = std::move(why);
    return std::nullopt;
  }
  int report_failure() {
    std::fprintf(stderr, "dialog_bench: %s; the page reported:\n%s", failure_.c_str(), page_.listing().c_str());
    print_notes();
    return 1;
  }
  // What an added script noted (reports named note/...), in order.
  void print_notes() {
    for (const auto& r : page_.reports())
      if (r.what == "note") {
        std::printf("note %s:", r.key.c_str());
        for (const auto& [name, value] : r.q) std::printf(" %s=%d", name.c_str(), value);
        std::printf("\n");
      }
  }

  zs::AppHarness& app_;
  Page& page_;
  Display* display_;
  std::string id_;
  Screen screen_;
  const Options& options_;
  std::string failure_;
};

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--attempts" && more) {
      options.attempts = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--themes" && more) {
      options.themes.clear();
      std::istringstream list(argv[++i]);
      for (std::string t; std::getline(list, t, ',');) options.themes.push_back(t);
    } else if (a == "--binary" && more) {
      options.binary = argv[++i];
    } else if (a == "--script" && more) {
      options.script = zs::read_all(argv[++i]);
    } else if (a == "--shots" && more) {
      options.shots = argv[++i];
      std::filesystem::create_directories(options.shots);
    } else {
      std::fprintf(stderr, "usage: dialog_bench [--attempts N] [--themes black,light] [--binary PATH] [--shots DIR] [--script FILE]\n");
      return 2;
    }
  }

  zandrel::testing::MockMakerService service;
  zs::BrowserStandIn browser("dialog-bench");
  zs::AppHarness app({.environment = {{"VITE_API_URL", service.origin()},
                                      {"VITE_WEB_URL", service.origin()},
                                      {"PATH", browser.path()},
                                      {"ZANDREL_TEST_PAGE_SCRIPT", browser.write_page_script(std::string(kPageScript) + options.script).string()}},
                      .automation = true,
                      .binary = options.binary});
  if (!app.ok()) {
    std::fprintf(stderr, "dialog_bench: the application did not come up: %s\n%s", app.failure().c_str(), app.log().c_str());
    return 1;
  }
  zs::CloudSignIn session;
  if (auto signed_in = zs::sign_in(app.automation(), service, session, app.log()); !signed_in) {
    std::fprintf(stderr, "dialog_bench: %s\n", signed_in.message());
    return 1;
  }
  const std::string id = zs::AppHarness::dashboard_window();
  if (id.empty() || !app.wait_log("Command get_push_to_talk_key from dashboard answered ok", 30s)) {
    std::fprintf(stderr, "dialog_bench: the dashboard never showed its pages\n%s", app.log().c_str());
    return 1;
  }
  Page page(browser);
  // A press outside onboarding's dialog completes it, as "Skip for now" does.
  if (page.next("open", "dialog", 0, 20s)) {
    const int mark = page.mark();
    zs::AppHarness::xdotool({"mousemove", "--window", id, "900", "660", "click", "1"});
    if (!page.next("closed", "dialog", mark, 10s)) {
      std::fprintf(stderr, "dialog_bench: onboarding's dialog did not close\n");
      return 1;
    }
  }
  // A full history, and entries the dictionary's review offers to remove.
  for (int i = 1; i <= 500; ++i) {
    auto recorded = app.automation().call(
        "main", "record_transcription",
        Json{{"text", "Dictated line number " + std::to_string(i) + " with a few words in it to fill the page"},
             {"durationSeconds", 3}});
    if (!recorded || !recorded->ok) {
      std::fprintf(stderr, "dialog_bench: record_transcription failed\n");
      return 1;
    }
  }
  for (const char* word : {"zandrell", "sonolyth", "parakeat"}) {
    auto added = app.automation().call(
        "dashboard", "vocabulary_upsert",
        Json{{"input", {{"original", word}, {"replacement", std::string(word) + "-fixed"}, {"category", "auto-detected"}}}});
    if (!added || !added->ok) {
      std::fprintf(stderr, "dialog_bench: vocabulary_upsert failed: %s\n", added ? added->value.dump().c_str() : "no answer");
      return 1;
    }
  }

  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "dialog_bench: no display\n");
    return 1;
  }
  Bench bench(app, page, display.get(), id, options);
  if (!bench.ok()) {
    std::fprintf(stderr, "dialog_bench: the window cannot be read through shared memory\n");
    return 1;
  }
  std::printf("%s, load average %s", options.binary.c_str(), zs::read_all("/proc/loadavg").c_str());
  return bench.run();
}
