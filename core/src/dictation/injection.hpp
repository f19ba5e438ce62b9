#pragma once
// Text delivery into the window that was in front when the recording began.
//
// `inject_text` waits (up to 800 ms, on the captures' latch) for foreground captures still in flight, then `paste_into_target`:
// the saved window (or, when it went stale, the usable window now in front) is brought back to the
// front; the text goes on the clipboard, is read back, and the window's own paste keystroke is sent
// (Ctrl+V; Ctrl+Shift+V or Shift+Insert for terminals, see paste_keys.hpp). When the window is the
// sibling application `Pellum` — recognised by the file name of its executable only — the text goes
// into the hand-off file instead. When no window can be brought forward the text is left on the
// clipboard with `ForegroundRestoreFailed`; a failed hand-off leaves it there with
// `PellumHandoffUnavailable`. Any modifier the user still holds is released before the paste, and the
// key-ups of a partial paste are always sent; a paste keystroke the system refuses is an error whose
// text tells the user the text is on the clipboard. Two more outcomes end without a paste: a read-back
// that could not finish in its time (`ClipboardUnverified`: another program took the clipboard over
// and does not answer for it, so the clipboard is not ours and is never pasted; the text is only in
// History) and a paste the window in front did not read while its keys meant Ctrl+V
// (`PasteUnconfirmed`, a busy or stopped window on a layout that needed a lent key; the text stays on
// the clipboard).
//
// Blocking: run on the blocking pool. Log target `zandrel_desktop_lib::injection::windows`; breadcrumbs
// and reports of category "injection". After a non-empty delivery the saved target is empty again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/latch.hpp"
#include "base/result.hpp"
#include "dictation/clipboard_text.hpp"
#include "dictation/foreground.hpp"
#include "platform/clipboard.hpp"
#include "platform/input_injector.hpp"
#include "platform/window_system.hpp"

namespace zandrel::dictation {

enum class ClipboardFallbackReason {
  ForegroundRestoreFailed,
  PellumHandoffUnavailable,
  ClipboardUnverified,
  PasteUnconfirmed,
};

// The notice kind and message the windows show for a fallback.
std::string_view fallback_kind(ClipboardFallbackReason reason);
std::string_view fallback_message(ClipboardFallbackReason reason);

// Success: nullopt when the text was pasted (or handed to Pellum), else why it was only left on the
// clipboard.
using DeliveryOutcome = std::optional<ClipboardFallbackReason>;

struct DeliveryTimings {
  std::chrono::milliseconds capture_wait{800};
  std::chrono::milliseconds activate_confirm{250};  // how long one activation is given to take effect
  // A blind pause before pasting after the restore. X11 activation is confirmed by watching the
  // active-window property (`activate_confirm`), so the window is known to be in front: no pause.
  std::chrono::milliseconds settle{0};
  ClipboardTimings clipboard{};
  // How long a paste waits for the text of the paste before it to be read (see PasteWatch). A busy
  // machine's window can take more than a second to read a paste it was sent; the wait only costs time
  // when two pastes follow each other into a window that never reads the first.
  std::chrono::milliseconds paste_read{3000};
};

// The last paste sent: the clipboard's count of texts served once it went out, and when. A window reads
// the clipboard only when it takes the keystroke in, which on a loaded desktop can come after the next
// dictation's delivery; the next paste waits for that read before replacing the text, else the window
// would paste the next dictation twice and this one not at all.
struct PasteWatch {
  std::mutex mutex;
  std::optional<std::uint64_t> served;
  std::chrono::steady_clock::time_point sent{};
};

using HandoffWriter = std::function<Result<std::filesystem::path>(std::string_view text)>;

// What delivery works with. The process has one, built at setup; tests build theirs from fakes.
struct Delivery {
  platform::WindowSystem& windows;
  platform::InputInjector& keys;
  platform::Clipboard& clipboard;
  Clock& clock;
  ForegroundTarget& target;
  const WorkLatch& captures;  // the foreground captures still saving the target (foreground.hpp)
  HandoffWriter write_handoff;  // the hand-off file (handoff.hpp) at the environment's locations
  DeliveryTimings timings{};
  std::shared_ptr<PasteWatch> last_paste = std::make_shared<PasteWatch>();
};

// The executable file name of the window's process, lower-cased (ASCII); none when unknown.
std::optional<std::string> process_name(platform::WindowSystem& windows, WindowId window);
// True when the window's executable is the sibling application (file name "pellum", any case, with an
// optional ".exe" or ".appimage"); titles and folders are not looked at.
bool is_pellum_window(platform::WindowSystem& windows, WindowId window);

Result<DeliveryOutcome> paste_into_target(Delivery& d, std::string_view text);
Result<DeliveryOutcome> inject_text(Delivery& d, std::string_view text);

}  // namespace zandrel::dictation
