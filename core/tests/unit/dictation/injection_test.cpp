/*
 * Checks the delivery of one finished text: inject_text finds the target window, puts the text on
 * the clipboard, reads it back and sends the paste keys, or hands the text to a sibling
 * application. DeliveryFixture supplies fake windows, clipboard, keys and clock, and each test
 * scripts a fault in one of them before the call. Results are judged from the outside: return
 * value, clipboard content, key events, hand-offs and log lines. A delivery consumes the saved
 * target, so a test that delivers twice has to set it again.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "delivery_fixture.hpp"
#include "dictation/injection.hpp"
#include "dictation/paste_keys.hpp"

namespace zandrel::dictation::test {
namespace {

using platform::Key;
using platform::KeyEvent;

std::vector<KeyEvent> ctrl_v() { return paste_sequence(PasteKeystroke::CtrlV); }

TEST(Injection, DeliveryScenarios) {
  struct Case {
    const char* name;
    WindowId saved;
    WindowId in_front;
    std::function<void(DeliveryFixture&)> script;
    // expectations
    bool ok;
    // Empty when the text was pasted or handed to the sibling. A reason means the call still
    // succeeded, but the text was left on the clipboard for the user to paste. Rows with ok false
    // never compare it.
    DeliveryOutcome outcome;
    std::optional<std::string> clipboard;  // nullopt: untouched
    // The full list of events in order, including releases sent to clean up after a partial paste;
    // empty means that no key may be sent.
    std::vector<KeyEvent> keys;
    std::vector<std::string> handed_off;
    // Part of a log line that shows which branch was taken, since several rows end with the same
    // clipboard and keys.
    const char* line;
  };
  const std::string text = "hello world";
  const Case cases[] = {
      {"paste into the saved window", kEditor, kOther, nullptr, true, std::nullopt, text, ctrl_v(), {},
       "Successfully restored foreground window (alt_tap_retried: false)"},
      {"terminal pastes its own keystroke with the primary selection", kXterm, kOther, nullptr, true, std::nullopt, text,
       paste_sequence(PasteKeystroke::ShiftInsert), {}, "Pasting with Shift+Insert"},
      {"stale target re-resolved to the foreign window in front", kEditor, kOther,
       [](DeliveryFixture& f) { f.windows.remove(kEditor); }, true, std::nullopt, text, ctrl_v(), {},
       "Saved target window is stale at injection; re-resolved target: current foreground window"},
      {"stale target with our own window in front", kEditor, kOurs,
       [](DeliveryFixture& f) { f.windows.remove(kEditor); }, true, ClipboardFallbackReason::ForegroundRestoreFailed,
       text, {}, {}, "Saved target window is stale at injection; re-resolved target: none available"},
      {"no saved target", 0, kEditor, nullptr, true, ClipboardFallbackReason::ForegroundRestoreFailed, text, {}, {},
       "No saved foreground window to restore"},
      {"target refuses focus twice", kEditor, kOther,
       [](DeliveryFixture& f) { f.windows.add(kEditor, {.pid = 20, .path = "/usr/bin/gedit", .accepts_focus = false}); },
       true, ClipboardFallbackReason::ForegroundRestoreFailed, text, {}, {},
       "SetForegroundWindow did not take effect even after workarounds — target window may not accept focus"},
      {"target dies during the restore, another foreign window in front", kEditor, kOther,
       [](DeliveryFixture& f) { f.windows.set_activate_hook([&f](WindowId w) { f.windows.remove(w); }); }, true,
       std::nullopt, text, ctrl_v(), {}, "Saved target window died during restore; injecting into current foreground window instead"},
      {"sibling application by its executable", kPellum, kOther, nullptr, true, std::nullopt, std::nullopt, {}, {text},
       "Saved target is Pellum — using IPC injection path"},
      {"a browser tab naming the sibling is an ordinary window", kOther, kEditor, nullptr, true, std::nullopt, text,
       ctrl_v(), {}, "Pasting with Ctrl+V"},
      {"hand-off fails: text left on the clipboard", kPellum, kOther,
       [](DeliveryFixture& f) { f.handoff_error = "disk full"; }, true, ClipboardFallbackReason::PellumHandoffUnavailable,
       text, {}, {}, "Pellum IPC handoff unavailable (disk full); text copied to clipboard"},
      {"clipboard listener rewrites: no keys sent", kEditor, kOther,
       [](DeliveryFixture& f) { f.clipboard.rewrite_with("other"); }, false, std::nullopt, "other", {}, {},
       "Restoring foreground window to XID: 0x100"},
      {"a read-back that cannot finish: another program holds the clipboard, no keys sent", kEditor, kOther,
       [](DeliveryFixture& f) {
         // A timeout while reading back is not the same as reading other text: it gives a
         // successful result with a fallback reason, where the rewritten clipboard in the row
         // above gives an error.
         f.clipboard.fail_reads(Error("no answer from the clipboard owner", ErrorKind::Timeout));
       },
       true, ClipboardFallbackReason::ClipboardUnverified, text, {}, {},
       "no answer from the clipboard owner); another program holds the clipboard, nothing pasted"},
      {"keys the window in front did not read are no paste", kEditor, kOther,
       [](DeliveryFixture& f) { f.keys.leave_next_unread(); }, true, ClipboardFallbackReason::PasteUnconfirmed, text,
       ctrl_v(), {}, "Paste command sent but not read by the window in front; transcript remains on clipboard"},
      {"partial paste releases Ctrl", kEditor, kOther, [](DeliveryFixture& f) { f.keys.cut_next_call(1); }, false,
       std::nullopt, text, {{Key::Control, true}, {Key::Control, false}}, {}, "Injecting 11 characters on Linux"},
      {"held chord modifiers released first", kEditor, kOther,
       [](DeliveryFixture& f) { f.keys.set_held({Key::Super, Key::Control}); }, true, std::nullopt, text,
       [] {
         // Keys already held would change the meaning of the paste, so they are released first,
         // and then the normal sequence presses Control again itself.
         std::vector<KeyEvent> v{{Key::Super, false}, {Key::Control, false}};
         for (auto e : ctrl_v()) v.push_back(e);
         return v;
       }(),
       {}, "Paste command sent; transcript remains on clipboard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryFixture f;
    f.target.saved = c.saved;
    f.windows.set_foreground(c.in_front);
    // Runs after the target and the front window are set, so a script can remove or replace those
    // windows, and before the log capture, which then holds the delivery's lines alone.
    if (c.script) c.script(f);
    log::Capture logs;
    auto r = inject_text(f.delivery, text);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text());
    if (c.ok) { EXPECT_EQ(*r, c.outcome); }
    EXPECT_EQ(f.clipboard.content(), c.clipboard);
    EXPECT_EQ(f.keys.sent(), c.keys);
    EXPECT_EQ(f.handed_off, c.handed_off);
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
    // Holds for failures too. A target left behind could send a later text to the wrong window.
    EXPECT_EQ(f.target.saved.load(), 0u) << "a delivery always leaves the target empty";
  }
}

TEST(Injection, ErrorsOfThePasteStage) {
  DeliveryFixture f;
  f.target.saved = kEditor;
  // Two events get through and the rest do not, which is an error and not a fallback, although the
  // text is already on the clipboard.
  f.keys.cut_next_call(2);
  auto r = inject_text(f.delivery, "abc");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "Failed to send all input events - text copied to clipboard, press Ctrl+V / Cmd+V to paste");
  EXPECT_EQ(f.clipboard.content(), "abc") << "the message says the text is on the clipboard";

  DeliveryFixture g;
  g.target.saved = kEditor;
  // Six failures use up the whole allowance of attempts, so the last error is reported and the
  // paste keys are never reached.
  g.clipboard.fail_sets(6, Error("held"));
  r = inject_text(g.delivery, "abc");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Failed to set clipboard after 6 attempts: held");
  EXPECT_TRUE(g.keys.sent().empty());
}

// Two dictations delivered back to back: the second replaces the clipboard once the window has read the
// first paste's text, or when it has waited its limit for that.
TEST(Injection, APasteRightAfterAnotherWaitsForItsTextToBeRead) {
  for (const bool read : {true, false}) {
    SCOPED_TRACE(read ? "the first text read" : "the first text never read");
    DeliveryFixture f;
    f.clipboard.count_serves(true);
    f.target.saved = kEditor;
    ASSERT_TRUE(inject_text(f.delivery, "one two"));
    // Plays the window fetching the pasted text. Without it the next delivery cannot know that the
    // paste has been taken, and replacing the clipboard early could make the window paste the
    // second text twice.
    if (read) f.clipboard.serve();
    // The first delivery emptied the target; without this line the second would have no window to
    // paste into.
    f.target.saved = kEditor;
    const auto before = f.clock.now();
    log::Capture logs;
    ASSERT_TRUE(inject_text(f.delivery, "three four"));
    EXPECT_EQ(f.clipboard.content(), "three four");
    // Measured on the fake clock. An unread text costs at least the full paste_read limit, while a
    // text already read lets the second delivery go ahead sooner.
    const bool waited = f.clock.now() - before >= f.delivery.timings.paste_read;
    EXPECT_EQ(waited, !read);
    EXPECT_EQ(logs.contains("The last paste's text was not read within 3000ms; replacing it all the same"), !read);
  }
}

TEST(Injection, AnEmptyTextTouchesNothing) {
  DeliveryFixture f;
  f.target.saved = kEditor;
  log::Capture logs;
  auto r = inject_text(f.delivery, "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::nullopt);
  // An empty text returns before the target is consumed, unlike the deliveries above, which leave
  // it at zero.
  EXPECT_EQ(f.target.saved.load(), kEditor);
  EXPECT_EQ(f.clipboard.set_calls(), 0);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Injection, SiblingApplicationIsKnownByItsExecutableFileNameOnly) {
  DeliveryFixture f;
  struct Case {
    const char* path;
    const char* title;
    bool pellum;
  };
  // The file name is compared without regard to case, and an AppImage ending is allowed. A space
  // inside the name makes it a different program.
  const Case cases[] = {
      {"/opt/Pellum/Pellum", "anything", true},
      {"/usr/bin/pellum", "", true},
      {"/home/u/Apps/Pellum.AppImage", "", true},
      {"/opt/pellum/bin/editor", "Pellum", false},  // the word in a folder or the title is not enough
      {"/usr/bin/firefox", "Pellum - Firefox", false},
      {"/usr/bin/pel lum", "", false},
  };
  // Raised before each use, so the first window is 0x901 and no row replaces the window of an
  // earlier one.
  WindowId id = 0x900;
  for (const auto& c : cases) {
    f.windows.add(++id, {.pid = 77, .path = c.path, .title = c.title});
    EXPECT_EQ(is_pellum_window(f.windows, id), c.pellum) << c.path;
  }
  // A window that does not exist is simply not the sibling; the question has no error result.
  EXPECT_FALSE(is_pellum_window(f.windows, 0xdead));
}

}  // namespace
}  // namespace zandrel::dictation::test
