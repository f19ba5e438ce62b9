/*
 * Writes text to the clipboard with retries and, in the verified form, polls it until it reads
 * back equal. `copy_to_clipboard` builds on `set_clipboard_verified`, which starts with
 * `set_clipboard_text`; a failed set ends the chain before any read-back.
 */
#include "dictation/clipboard_text.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/log.hpp"

namespace zandrel::dictation {

namespace {
constexpr std::string_view kLog = "zandrel_desktop_lib::injection::windows";
}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "né" is 6E C3 A9, and
// skipping A9 gives 2.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

Status set_clipboard_text(platform::Clipboard& clipboard, Clock& clock, std::string_view text,
                          platform::Selection selection, const ClipboardTimings& timings) {
  std::string last;
  for (int attempt = 1; attempt <= timings.attempts; ++attempt) {
    auto set = clipboard.set_text(text, selection);
    if (set) return ok();
    last = set.error().text();
    // No pause follows the last try: 6 attempts sleep 5 times, 125 ms in total at the defaults.
    if (attempt < timings.attempts) clock.sleep_for(timings.retry);
  }
  return fail(fmt::format("Failed to set clipboard after {} attempts: {}", timings.attempts, last));
}

Status set_clipboard_verified(platform::Clipboard& clipboard, Clock& clock, std::string_view text,
                              platform::Selection selection, const ClipboardTimings& timings) {
  ZN_TRY(set_clipboard_text(clipboard, clock, text, selection, timings));
  const auto deadline = clock.now() + timings.window;
  std::optional<std::string> note;
  bool unfinished = false;  // the last read gave no answer in its time
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
    // With 120 ms left a read gets 120 ms; with 3 ms left, or a deadline already passed, it still
    // gets the 10 ms of `poll`.
    const auto timeout = std::min(std::max(left, timings.poll), timings.read_timeout);
    auto read = clipboard.get_text(timeout, text.size() + kReadBackMargin);
    // Reset on each round, so only the last read decides the error kind.
    unfinished = false;
    if (!read) {
      note = fmt::format("clipboard read failed: {}", read.error().text());
      unfinished = read.error().is(ErrorKind::Timeout) || read.error().is(ErrorKind::Unavailable);
    } else if (*read == text) {
      return ok();
    } else {
      note = fmt::format("clipboard held {} chars, expected {} chars", char_count(*read), char_count(text));
    }
    // Tested after the read, so at least one read-back happens even with a zero window.
    if (clock.now() >= deadline) break;
    clock.sleep_for(timings.poll);
  }
  return fail(fmt::format("Clipboard did not contain injected text after {}ms ({})", timings.window.count(),
                          note ? *note : std::string("no clipboard value observed")),
              unfinished ? ErrorKind::Timeout : ErrorKind::Other);
}

Status copy_to_clipboard(platform::Clipboard& clipboard, Clock& clock, std::string_view text,
                         const ClipboardTimings& timings) {
  // Returns before the set, so empty text leaves the clipboard's present content in place.
  if (text.empty()) return ok();
  log::info(kLog, "Copying {} characters to Linux clipboard", char_count(text));
  return set_clipboard_verified(clipboard, clock, text, platform::Selection::Clipboard, timings);
}

}  // namespace zandrel::dictation
