// Reading the X clipboard against an owner that answers late: a stand-in owner on its own connection
// holds the clipboard and answers each conversion request only when the test says, so the answer to
// a read that already gave up can be made to arrive while the next read waits. The same owner turned
// hostile streams an INCR answer without end or sends one huge property: a read stays within its
// time and size.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "platform/clipboard.hpp"
#include "x_harness.hpp"

// After our headers: Xlib's `Status` macro would hide zandrel::Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "selection_reply.hpp"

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
    if (text) put_utf8_text(display_, req.requestor, req.property, utf8_, *text);
    notify(req, text ? req.property : None);
  }

  // Waits until the requestor of `req` has deleted the property the answer went into.
  bool wait_deleted(const XSelectionRequestEvent& req, std::chrono::seconds limit = 20s) {
    return next(
               PropertyNotify,
               [&](const XEvent& e) {
                 return e.xproperty.window == req.requestor && e.xproperty.atom == req.property &&
                        e.xproperty.state == PropertyDelete;
               },
               limit)
        .has_value();
  }

  // Starts an INCR answer to `req` that announces `announced` bytes (the requestor's window must be
  // watched first).
  void answer_incr(const XSelectionRequestEvent& req, long announced) {
    const Atom incr = XInternAtom(display_, "INCR", False);
    XChangeProperty(display_, req.requestor, req.property, incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&announced), 1);
    notify(req, req.property);
  }
  // One piece of an INCR answer, or a whole plain answer with `notify_after`.
  void put(const XSelectionRequestEvent& req, const std::string& bytes, bool notify_after = false) {
    put_utf8_text(display_, req.requestor, req.property, utf8_, bytes);
    if (notify_after) notify(req, req.property);
    XFlush(display_);
  }

  void notify(const XSelectionRequestEvent& req, Atom property) {
    send_selection_notify(display_, req, property);
    XFlush(display_);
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

// An owner that takes the clipboard back and keeps sending: the read ends within its own time (every
// piece of an INCR answer included) and takes in no more than its limit, whatever the owner sends.
struct HostileCase {
  const char* name;
  bool incr;
  std::size_t piece;  // bytes per INCR piece, or of the one plain answer
  std::chrono::milliseconds gap;  // between INCR pieces
  std::size_t limit;
  ErrorKind kind;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileOwnerOnX11 : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileOwnerOnX11, AReadStaysWithinItsTimeAndSize) {
  const auto& c = GetParam();
  XDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  auto made = platform::create_system_clipboard();
  ASSERT_TRUE(made.has_value());
  auto& clipboard = **made;
  LateOwner owner;
  ASSERT_TRUE(owner.ok());

  constexpr auto kTimeout = 250ms;
  auto read = std::async(std::launch::async, [&] {
    const auto t0 = Clock::now();
    auto r = clipboard.get_text(kTimeout, c.limit);
    return std::make_pair(std::move(r), Clock::now() - t0);
  });
  auto req = owner.request();
  ASSERT_TRUE(req.has_value()) << "the read never asked the owner";
  const std::string piece(c.piece, 'x');
  if (!c.incr) {
    owner.put(*req, piece, true);
  } else {
    owner.watch_properties(req->requestor);
    owner.answer_incr(*req, 1);
    // Pieces for as long as the reader takes them (a few seconds at most, so a reader without a bound
    // fails here instead of hanging the test).
    const auto stop = Clock::now() + 5s;
    while (read.wait_for(0s) != std::future_status::ready && Clock::now() < stop) {
      if (!owner.wait_deleted(*req, 1s)) continue;
      std::this_thread::sleep_for(c.gap);
      owner.put(*req, piece);
    }
  }
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read never ended";
  auto [got, took] = read.get();
  ASSERT_FALSE(got.has_value()) << "took " << got->size() << " bytes";
  EXPECT_EQ(got.error().kind, c.kind) << got.error().text();
  EXPECT_LT(took, kTimeout + 150ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HostileOwnerOnX11,
    ::testing::Values(HostileCase{"EndlessSlowPieces", true, 100, 50ms, 1 << 20, ErrorKind::Timeout},
                      HostileCase{"EndlessLargePieces", true, 256 * 1024, 0ms, 4096, ErrorKind::Other},
                      HostileCase{"OneHugeAnswer", false, 8 << 20, 0ms, 4096, ErrorKind::Other}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zandrel::system_test
