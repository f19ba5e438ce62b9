#pragma once
// Putting a transcript on the clipboard: retried, and where a paste follows, read back until the
// clipboard is seen to hold exactly the text (a clipboard manager may rewrite it). Blocking; run on the
// blocking pool. Log target `zandrel_desktop_lib::injection::windows`.
//
//   set_clipboard_text      up to `attempts` (6) tries, `retry` (25 ms) apart; error
//                           "Failed to set clipboard after {} attempts: {}" (6, the last try's error)
//   set_clipboard_verified  set, then read back every `poll` (10 ms) for `window` (250 ms); error
//                           "Clipboard did not contain injected text after {}ms ({})" with the last note
//   copy_to_clipboard       empty text: nothing done; otherwise logs the count and sets verified
//
// `selection` ClipboardAndPrimary also offers the text as the primary selection (terminals that paste
// it with Shift+Insert). Counts in texts are Unicode characters.

#include <chrono>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace zandrel::dictation {

struct ClipboardTimings {
  int attempts = 6;
  std::chrono::milliseconds retry{25};
  std::chrono::milliseconds window{250};
  std::chrono::milliseconds poll{10};
  std::chrono::milliseconds read_timeout{250};  // one read-back's wait for the owner's answer
};

// Unicode characters (scalar values) of a UTF-8 text.
std::size_t char_count(std::string_view text);

Status set_clipboard_text(platform::Clipboard& clipboard, Clock& clock, std::string_view text,
                          platform::Selection selection = platform::Selection::Clipboard,
                          const ClipboardTimings& timings = {});
Status set_clipboard_verified(platform::Clipboard& clipboard, Clock& clock, std::string_view text,
                              platform::Selection selection = platform::Selection::Clipboard,
                              const ClipboardTimings& timings = {});
Status copy_to_clipboard(platform::Clipboard& clipboard, Clock& clock, std::string_view text,
                         const ClipboardTimings& timings = {});

}  // namespace zandrel::dictation
