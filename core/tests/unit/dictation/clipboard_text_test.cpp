#include <gtest/gtest.h>

#include "dictation/clipboard_text.hpp"
#include "platform/fake/fake_clipboard.hpp"

#include <vector>

namespace zandrel::dictation {
namespace {

using namespace std::chrono_literals;

TEST(ClipboardText, SetRetriesSixTimesTwentyFiveMillisecondsApart) {
  struct Case {
    int busy_sets;
    bool ok;
    std::chrono::milliseconds slept;
  };
  const Case cases[] = {{0, true, 0ms}, {1, true, 25ms}, {5, true, 125ms}, {6, false, 125ms}, {100, false, 125ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy_sets);
    platform::FakeClipboard clipboard;
    FakeClock clock;
    clipboard.fail_sets(c.busy_sets, Error("clipboard held by another program"));
    const auto t0 = clock.now();
    auto r = set_clipboard_text(clipboard, clock, "hello");
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(clock.now() - t0, c.slept);
    if (!c.ok) { EXPECT_EQ(r.error().text(), "Failed to set clipboard after 6 attempts: clipboard held by another program"); }
    if (c.ok) { EXPECT_EQ(clipboard.content(), "hello"); }
  }
}

TEST(ClipboardText, VerifiedSetReadsBackOrNamesWhatItSaw) {
  struct Case {
    const char* name;
    std::optional<std::string> rewrite;
    std::optional<Error> read_error;
    std::string expected_error;  // empty: success
  };
  const Case cases[] = {
      {"read back equal", std::nullopt, std::nullopt, ""},
      {"listener rewrites", std::string("x\xF0\x9F\x98\x80"), std::nullopt,
       "Clipboard did not contain injected text after 250ms (clipboard held 2 chars, expected 3 chars)"},
      {"reads fail", std::nullopt, Error("no owner"),
       "Clipboard did not contain injected text after 250ms (clipboard read failed: no owner)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClipboard clipboard;
    FakeClock clock;
    clipboard.rewrite_with(c.rewrite);
    clipboard.fail_reads(c.read_error);
    // Non-BMP text: counts are characters, not bytes or UTF-16 units.
    auto r = set_clipboard_verified(clipboard, clock, "a\xF0\x9F\x98\x80\xC3\xA9");
    if (c.expected_error.empty()) {
      EXPECT_TRUE(r.has_value());
      EXPECT_EQ(clipboard.get_calls(), 1);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.expected_error);
      EXPECT_EQ(clipboard.get_calls(), 26);  // at once, then every 10 ms up to and including 250 ms
    }
  }
}

// The read-back's window bounds the whole check, however the owner behaves, and each read takes in no
// more than the text plus a margin; a check that could not finish says so by its kind.
TEST(ClipboardText, TheReadBackIsBoundedInTimeAndSize) {
  struct Case {
    const char* name;
    std::optional<Error> read_error;   // every read fails so, after using its whole time
    std::optional<std::string> held;   // else the clipboard holds this
    ErrorKind kind;
  };
  const Case cases[] = {
      {"an owner that never answers", Error("no answer from the clipboard owner", ErrorKind::Timeout), std::nullopt,
       ErrorKind::Timeout},
      {"no display", Error("no display", ErrorKind::Unavailable), std::nullopt, ErrorKind::Timeout},
      {"a far longer text", std::nullopt, std::string(1 << 20, 'x'), ErrorKind::Other},
      {"no text at all", Error("the clipboard holds no text", ErrorKind::NotFound), std::nullopt, ErrorKind::Other},
  };
  const std::string text = "hello world";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClipboard clipboard;
    FakeClock clock;
    std::vector<std::size_t> limits;
    clipboard.on_read([&](std::chrono::milliseconds timeout, std::size_t max_bytes) {
      limits.push_back(max_bytes);
      if (c.read_error) clock.advance(timeout);  // a slow owner uses up all it is given
      if (c.held) clipboard.put(c.held);
    });
    clipboard.fail_reads(c.read_error);
    const auto t0 = clock.now();
    auto r = set_clipboard_verified(clipboard, clock, text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text();
    EXPECT_LE(clock.now() - t0, 260ms);
    ASSERT_FALSE(limits.empty());
    for (auto limit : limits) EXPECT_EQ(limit, text.size() + kReadBackMargin);
  }
}

TEST(ClipboardText, CopyOfAnEmptyTextTouchesNothingAndLineBreaksStay) {
  platform::FakeClipboard clipboard;
  FakeClock clock;
  ASSERT_TRUE(copy_to_clipboard(clipboard, clock, "").has_value());
  EXPECT_EQ(clipboard.set_calls(), 0);
  ASSERT_TRUE(copy_to_clipboard(clipboard, clock, "one\ntwo\r\nthree").has_value());
  EXPECT_EQ(clipboard.content(), "one\ntwo\r\nthree");
}

}  // namespace
}  // namespace zandrel::dictation
