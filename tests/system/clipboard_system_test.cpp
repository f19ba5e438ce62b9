// Reading the X clipboard against an owner that answers late: a stand-in owner on its own connection
// holds the clipboard and answers each conversion request only when the test says, so the answer to
// a read that already gave up can be made to arrive while the next read waits.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>

#include "platform/clipboard.hpp"
#include "x_harness.hpp"

// After our headers: Xlib's `Status` macro would hide zandrel::Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Owns CLIPBOARD through its own connection and window, and answers nothing by itself.
class LateOwner {
 public:
  LateOwner() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    owns_ = XGetSelectionOwner(display_, clipboard_) == window_;
  }
  ~LateOwner() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  LateOwner(const LateOwner&) = delete;
  LateOwner& operator=(const LateOwner&) = delete;

  [[nodiscard]] bool ok() const { return display_ != nullptr && owns_; }

  // The next event of `type` that `match` accepts, waiting up to `limit`.
  template <class Match>
  std::optional<XEvent> next(int type, Match match, std::chrono::seconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent ev{};
        XNextEvent(display_, &ev);
        if (ev.type == type && match(ev)) return ev;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 100);
    }
  }

  std::optional<XSelectionRequestEvent> request() {
    auto ev = next(SelectionRequest, [](const XEvent&) { return true; });
    if (!ev) return std::nullopt;
    return ev->xselectionrequest;
  }

  // Answers `req` with `text`, or refuses it when there is none.
  void answer(const XSelectionRequestEvent& req, const std::optional<std::string>& text) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    if (text) {
      XChangeProperty(display_, req.requestor, req.property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
      reply.xselection.property = req.property;
    }
    XSendEvent(display_, req.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  // Waits until the requestor of `req` has deleted the property the answer went into.
  bool wait_deleted(const XSelectionRequestEvent& req) {
    return next(PropertyNotify, [&](const XEvent& e) {
             return e.xproperty.window == req.requestor && e.xproperty.atom == req.property &&
                    e.xproperty.state == PropertyDelete;
           }).has_value();
  }

  void watch_properties(Window window) {
    XSelectInput(display_, window, PropertyChangeMask);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom utf8_ = None;
  bool owns_ = false;
};

struct LateCase {
  const char* name;
  std::optional<std::string> late;  // what the first, abandoned read is answered with; none: refused
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class ClipboardOnX11 : public ::testing::TestWithParam<LateCase> {};

TEST_P(ClipboardOnX11, ALateAnswerToAnAbandonedReadNeverAnswersTheNextRead) {
  XDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  auto made = platform::create_system_clipboard();
  ASSERT_TRUE(made.has_value());
  auto& clipboard = **made;
  LateOwner owner;
  ASSERT_TRUE(owner.ok());

  // The first read gets no answer in its time and gives up.
  auto first = clipboard.get_text(1s);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().is(ErrorKind::Timeout)) << first.error().text();
  auto abandoned = owner.request();
  ASSERT_TRUE(abandoned.has_value()) << "the first read never asked the owner";
  owner.watch_properties(abandoned->requestor);

  // The next read waits while the answer to the first one arrives.
  auto second = std::async(std::launch::async, [&] { return clipboard.get_text(30s); });
  auto current = owner.request();
  ASSERT_TRUE(current.has_value()) << "the second read never asked the owner";
  owner.answer(*abandoned, GetParam().late);
  // A late text is left alone until the reader has dealt with it (taken it, or dropped it).
  if (GetParam().late) {
    EXPECT_TRUE(owner.wait_deleted(*abandoned)) << "the late answer was left on the window";
  }
  owner.answer(*current, "fresh");

  auto got = second.get();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "fresh");
}

INSTANTIATE_TEST_SUITE_P(LateAnswers, ClipboardOnX11,
                         ::testing::Values(LateCase{"LateText", std::string("stale")}, LateCase{"LateRefusal", std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zandrel::system_test
