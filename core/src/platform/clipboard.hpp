#pragma once
// The system clipboard, text only.
//
// `set_text` makes this process the owner of the clipboard with `text` and keeps serving it to other
// programs until another program takes the clipboard over (or the object is destroyed); with
// `Selection::ClipboardAndPrimary` the same text is also offered as the primary selection, which
// terminals such as xterm paste on Shift+Insert. `get_text` reads the clipboard as another program
// would (through its own connection on X11), so a read-back proves the text is really offered. The
// read is bounded: `timeout` is the whole read's time (every piece of a long answer included) and
// `max_bytes` what it takes in; an owner that sends more is read no further. A clipboard without text
// is an error of kind NotFound; a clipboard that cannot be reached at all is Unavailable; a read that
// does not finish within the timeout is Timeout; a text longer than `max_bytes` is an error of kind
// Other ("the clipboard holds more than {} bytes").
// Blocking and thread-safe; call from the blocking pool.
//
// Linux (X11): an owner thread with its own hidden window answers selection requests for TARGETS,
// UTF8_STRING, text/plain;charset=utf-8, STRING and TEXT; texts larger than the server's request limit
// go out in INCR chunks. `get_text` converts CLIPBOARD to UTF8_STRING (INCR answers included).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

enum class Selection { Clipboard, ClipboardAndPrimary };

inline constexpr std::size_t kAnyClipboardSize = std::numeric_limits<std::size_t>::max();

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status set_text(std::string_view text, Selection selection) = 0;
  virtual Result<std::string> get_text(std::chrono::milliseconds timeout,
                                       std::size_t max_bytes = kAnyClipboardSize) = 0;
  // How many times a text this process offered has been handed to a reader (a paste, a read-back), all
  // texts counted; none where the clipboard cannot tell.
  virtual std::optional<std::uint64_t> texts_served() const { return std::nullopt; }
};

// The display's clipboard (linux/x11/clipboard_x11.cpp); Unavailable without a display.
Result<std::unique_ptr<Clipboard>> create_system_clipboard();

}  // namespace zandrel::platform
