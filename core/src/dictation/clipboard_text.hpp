#pragma once
// Putting a transcript on the clipboard: retried, and where a paste follows, read back until the
// clipboard is seen to hold exactly the text (a clipboard manager may rewrite it). Blocking; run on the
// blocking pool. Log target `zandrel_desktop_lib::injection::windows`.
//
//   set_clipboard_text      up to `attempts` (6) tries, `retry` (25 ms) apart; error
//                           "Failed to set clipboard after {} attempts: {}" (6, the last try's error)
//   set_clipboard_verified  set, then read back every `poll` (10 ms) for `window` (250 ms); error
//                           "Clipboard did not contain injected text after {}ms ({})" with the last note.
//                           The window bounds the whole check: each read gets what is left of it (at
//                           most `read_timeout`) and takes in at most the text's size plus
//                           `kReadBackMargin` bytes, so an owner that retakes the clipboard and streams
//                           or stalls holds the check no longer and costs no memory. The error is of
//                           kind Timeout when the last read could not finish (the text may still be
//                           on the clipboard, it is only unverified), of kind Other when the clipboard
//                           was seen to hold something else (or nothing)
//   copy_to_clipboard       empty text: nothing done; otherwise logs the count and sets verified
//
// `selection` ClipboardAndPrimary also offers the text as the primary selection (terminals that paste
// it with Shift+Insert). Counts in texts are Unicode characters.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace zandrel::dictation {

// What a read-back takes in beyond the text's own size: enough to tell "longer" from "equal".
inline constexpr std::size_t kReadBackMargin = 1024;

struct ClipboardTimings {
  int attempts = 6;
  std::chrono::milliseconds retry{25};
  std::chrono::milliseconds window{250};
  std::chrono::milliseconds poll{10};
  std::chrono::milliseconds read_timeout{250};  // one read-back's longest wait (capped by what is left of `window`)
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
