#include "dictation/injection.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "dictation/paste_keys.hpp"
#include "observability/observability.hpp"

namespace zandrel::dictation {

namespace {

constexpr std::string_view kLog = "zandrel_desktop_lib::injection::windows";
constexpr std::string_view kCategory = "injection";
constexpr std::string_view kPasteKeysFailed =
    "Failed to send all input events - text copied to clipboard, press Ctrl+V / Cmd+V to paste";

using observability::Data;

json::Value raw(WindowId w) { return json::Value(static_cast<std::int64_t>(w)); }

// A window in front that is not ours and is shown; 0 when there is none.
WindowId usable_foreground(platform::WindowSystem& windows) {
  const WindowId fg = windows.foreground_window();
  if (fg == 0) return 0;
  const std::uint32_t pid = windows.window_process_id(fg);
  if (pid != 0 && pid == windows.current_process_id()) return 0;
  if (!windows.is_visible(fg)) return 0;
  return fg;
}

bool usable(platform::WindowSystem& windows, WindowId w) { return windows.is_window(w) && windows.is_visible(w); }

// Integrity levels exist only where the system has them; elsewhere nothing is logged.
void log_integrity_levels(platform::WindowSystem& windows, WindowId window) {
  const auto own = windows.integrity_level(0);
  if (!own) return;
  const std::uint32_t pid = windows.window_process_id(window);
  const auto theirs = pid == 0 ? std::nullopt : windows.integrity_level(pid);
  if (!theirs) {
    log::info(kLog, "Could not determine process integrity levels");
  } else if (*theirs > *own) {
    log::warn(kLog,
              "UIPI elevation mismatch: Zandrel integrity={} < target integrity={}. SendInput may be silently blocked. "
              "Run Zandrel as administrator or run the target app without elevation.",
              *own, *theirs);
  } else {
    log::info(kLog, "Integrity levels OK: Zandrel={}, target={}", *own, *theirs);
  }
}

bool restore_foreground_window(Delivery& d, WindowId window) {
  const bool in_front = d.windows.activate(window, d.timings.activate_confirm);
  if (in_front) return true;
  const WindowId now = d.windows.foreground_window();
  observability::add_breadcrumb(kCategory, "SetForegroundWindow attempt did not take effect",
                                Data{{"set_foreground.returned", json::Value(false)},
                                     {"target.hwnd_raw", raw(window)},
                                     {"now_fg.hwnd_raw", raw(now)},
                                     {"attached.fg_thread", json::Value(false)},
                                     {"attached.target_thread", json::Value(false)}});
  return false;
}

Result<DeliveryOutcome> handoff_fallback(Delivery& d, std::string_view text, const std::string& error,
                                         std::optional<WindowId> fg) {
  ZN_TRY(set_clipboard_text(d.clipboard, d.clock, text, platform::Selection::Clipboard, d.timings.clipboard));
  Data data{{"text.chars", json::Value(char_count(text))}};
  if (fg) data.emplace_back("fg.hwnd_raw", raw(*fg));
  data.emplace_back("error", json::Value(error));
  observability::report_ux_failure("injection.pellum_handoff_unavailable", kCategory, {}, std::move(data));
  log::info(kLog, "Pellum IPC handoff unavailable ({}); text copied to clipboard", error);
  return DeliveryOutcome{ClipboardFallbackReason::PellumHandoffUnavailable};
}

Result<DeliveryOutcome> hand_off(Delivery& d, std::string_view text, std::optional<WindowId> fg) {
  auto written = d.write_handoff(text);
  if (written) {
    log::info(kLog, "Pellum IPC injection file written: {}", written->string());
    return DeliveryOutcome{};
  }
  return handoff_fallback(d, text, written.error().text(), fg);
}

// What bringing the saved window forward came to.
struct Restore {
  bool restored = false;  // a window is in front to paste into
  bool alt_tap_retried = false;
};

// First stage: the window to deliver to. A saved window that went stale is replaced by the usable
// window now in front (or none), in the saved slot too.
WindowId choose_target(Delivery& d) {
  const WindowId target = d.target.saved.load();
  if (target == 0 || usable(d.windows, target)) return target;
  const WindowId fg = usable_foreground(d.windows);
  observability::add_breadcrumb(kCategory, "saved target window stale at injection; re-resolving to current foreground",
                                Data{{"saved.hwnd_raw", raw(target)}, {"reresolved.hwnd_raw", raw(fg)}});
  log::info(kLog, "Saved target window is stale at injection; re-resolved target: {}",
            fg != 0 ? "current foreground window" : "none available");
  d.target.saved.exchange(fg);
  return fg;
}

constexpr std::string_view kRefused =
    "SetForegroundWindow did not take effect even after workarounds — target window may not accept focus";

// What is said when the taken window is replaced by the one in front, and when there is none.
struct Replacement {
  std::string_view breadcrumb;
  std::string_view found;
  std::string_view none;
};
constexpr Replacement kStaleBeforeRestore{
    "saved target window stale before restore; re-resolved to current foreground",
    "Saved target window is stale; injecting into current foreground window instead",
    "Saved target window is stale and no usable foreground window exists; falling back to clipboard"};
constexpr Replacement kDiedDuringRestore{
    "saved target window died during restore; re-resolved to current foreground",
    "Saved target window died during restore; injecting into current foreground window instead", kRefused};

// The taken window is gone: the usable window in front, if any, takes its place (it is in front
// already, so nothing is restored).
bool take_foreground_over(Delivery& d, WindowId taken, const Replacement& texts) {
  const WindowId fg = usable_foreground(d.windows);
  if (fg == 0) {
    log::info(kLog, "{}", texts.none);
    return false;
  }
  observability::add_breadcrumb(kCategory, texts.breadcrumb,
                                Data{{"saved.hwnd_raw", raw(taken)}, {"fg.hwnd_raw", raw(fg)}});
  log::info(kLog, "{}", texts.found);
  return true;
}

// Brings the taken window to the front, escalating once when the first request is refused.
Restore restore_taken(Delivery& d, WindowId taken) {
  log::info(kLog, "Restoring foreground window to {}: {}", window_id_kind(), window_debug(taken));
  Restore r;
  if (restore_foreground_window(d, taken)) {
    r.restored = true;
  } else if (!d.windows.is_window(taken)) {
    observability::add_breadcrumb(kCategory, "foreground restore skipped Alt-tap escalation: target window destroyed",
                                  Data{{"target.hwnd_raw", raw(taken)}});
  } else {
    // X11 has no foreground lock to break with an Alt tap (and a lone Alt would open menus in many
    // programs): the escalation is a second activation request.
    observability::add_breadcrumb(kCategory, "plain foreground restore refused; escalating with Alt tap",
                                  Data{{"target.hwnd_raw", raw(taken)}});
    r.alt_tap_retried = true;
    r.restored = restore_foreground_window(d, taken);
  }
  if (r.restored) {
    log::info(kLog, "Successfully restored foreground window (alt_tap_retried: {})", r.alt_tap_retried);
  } else if (usable(d.windows, taken)) {
    log::info(kLog, "{}", kRefused);
  } else {
    r.restored = take_foreground_over(d, taken, kDiedDuringRestore);
  }
  return r;
}

// Second stage: takes the saved window out of its slot and brings it forward.
Restore bring_forward(Delivery& d) {
  const WindowId taken = d.target.saved.exchange(0);
  if (taken == 0) {
    log::info(kLog, "No saved foreground window to restore");
    return {};
  }
  if (!usable(d.windows, taken)) return {take_foreground_over(d, taken, kStaleBeforeRestore), false};
  return restore_taken(d, taken);
}

// Waits, at most `paste_read` from the last paste, until the text that paste offered has been read.
void wait_for_last_paste_read(Delivery& d) {
  std::optional<std::uint64_t> served;
  std::chrono::steady_clock::time_point sent;
  {
    std::lock_guard lock(d.last_paste->mutex);
    served = std::exchange(d.last_paste->served, std::nullopt);
    sent = d.last_paste->sent;
  }
  if (!served) return;
  const auto deadline = sent + d.timings.paste_read;
  for (;;) {
    const auto now_served = d.clipboard.texts_served();
    if (!now_served || *now_served > *served) return;
    if (d.clock.now() >= deadline) {
      log::info(kLog, "The last paste's text was not read within {}ms; replacing it all the same", d.timings.paste_read.count());
      return;
    }
    d.clock.sleep_for(std::chrono::milliseconds(5));
  }
}

// `served`: the clipboard's count just before the keystroke went out (a quick window reads at once).
void note_paste_sent(Delivery& d, std::optional<std::uint64_t> served) {
  std::lock_guard lock(d.last_paste->mutex);
  d.last_paste->served = served;
  d.last_paste->sent = d.clock.now();
}

// A window is in front: the text on the clipboard, read back, and the window's own paste keystroke.
Result<DeliveryOutcome> paste_in_front(Delivery& d, std::string_view text, WindowId target, WindowId final_fg) {
  if (final_fg != 0) {
    log_integrity_levels(d.windows, final_fg);
    if (is_pellum_window(d.windows, final_fg)) {
      log::info(kLog, "Resolved foreground is Pellum — using IPC injection path");
      return hand_off(d, text, final_fg);
    }
  }
  const WindowId paste_window = final_fg != 0 ? final_fg : target;
  const PasteKeystroke keystroke =
      paste_keystroke_for(d.windows.window_class(paste_window), process_name(d.windows, paste_window));
  const auto selection = keystroke == PasteKeystroke::ShiftInsert ? platform::Selection::ClipboardAndPrimary
                                                                  : platform::Selection::Clipboard;
  wait_for_last_paste_read(d);
  if (auto verified = set_clipboard_verified(d.clipboard, d.clock, text, selection, d.timings.clipboard); !verified) {
    if (!verified.error().is(ErrorKind::Timeout)) return fail(verified.error());
    // The check could not finish: whatever a paste would insert is unknown, so nothing is pasted.
    observability::add_breadcrumb(kCategory, "clipboard read-back could not finish; paste skipped",
                                  Data{{"text.chars", json::Value(char_count(text))},
                                       {"error", json::Value(verified.error().text())}});
    log::info(kLog, "{}; another program holds the clipboard, nothing pasted", verified.error().text());
    return DeliveryOutcome{ClipboardFallbackReason::ClipboardUnverified};
  }
  // A modifier still held from the chord (Super above all) turns the paste into another shortcut.
  (void)d.keys.release_held_modifiers();
  log::info(kLog, "Pasting with {}", keystroke_label(keystroke));
  const auto sequence = paste_sequence(keystroke);
  const auto served = d.clipboard.texts_served();
  const platform::SentKeys sent = send_keys_releasing(d.keys, sequence);
  if (sent.count > 0) note_paste_sent(d, served);
  // The text is on the clipboard by now: the message says so, since the windows show it as it is.
  if (sent.count < sequence.size()) return fail(std::string(kPasteKeysFailed));
  if (sent.unread) {
    log::info(kLog, "Paste command sent but not read by the window in front; transcript remains on clipboard");
    return DeliveryOutcome{ClipboardFallbackReason::PasteUnconfirmed};
  }
  log::info(kLog, "Paste command sent");
  log::info(kLog, "Paste command sent; transcript remains on clipboard");
  return DeliveryOutcome{};
}

// No window could be brought forward: the text stays on the clipboard for a manual paste.
Result<DeliveryOutcome> leave_on_clipboard(Delivery& d, std::string_view text, WindowId target, WindowId final_fg,
                                           bool alt_tap_retried) {
  if (final_fg != 0) log_integrity_levels(d.windows, final_fg);
  ZN_TRY(set_clipboard_text(d.clipboard, d.clock, text, platform::Selection::Clipboard, d.timings.clipboard));
  const auto name_or_unknown = [&](WindowId w) {
    auto n = w != 0 ? process_name(d.windows, w) : std::nullopt;
    return n ? *n : std::string("unknown");
  };
  observability::report_ux_failure("injection.foreground_restore_failed", kCategory,
                                   {{"target.process", name_or_unknown(target)}, {"fg.process", name_or_unknown(final_fg)}},
                                   Data{{"text.chars", json::Value(char_count(text))},
                                        {"restore.returned", json::Value(false)},
                                        {"restore.alt_tap_retried", json::Value(alt_tap_retried)},
                                        {"restore.target_reresolved", json::Value(false)},
                                        {"fg.hwnd_raw", raw(final_fg)}});
  log::info(kLog, "Foreground restore failed; skipped SendInput. Text left on clipboard for manual paste.");
  return DeliveryOutcome{ClipboardFallbackReason::ForegroundRestoreFailed};
}

}  // namespace

std::string_view fallback_kind(ClipboardFallbackReason reason) {
  switch (reason) {
    case ClipboardFallbackReason::ForegroundRestoreFailed: return "foreground_restore_failed";
    case ClipboardFallbackReason::PellumHandoffUnavailable: return "pellum_handoff_unavailable";
    case ClipboardFallbackReason::ClipboardUnverified:
    case ClipboardFallbackReason::PasteUnconfirmed: return "clipboard_only";
  }
  return "clipboard_only";
}

std::string_view fallback_message(ClipboardFallbackReason reason) {
  switch (reason) {
    case ClipboardFallbackReason::ForegroundRestoreFailed:
      return "Couldn't switch focus to your app - text copied to clipboard, press Ctrl+V / Cmd+V to paste";
    case ClipboardFallbackReason::PellumHandoffUnavailable:
      return "Couldn't hand text to Pellum - text copied to clipboard, press Ctrl+V / Cmd+V to paste";
    // The read-back found a program that took the clipboard over and does not answer for it: the
    // clipboard is that program's, so pressing Ctrl+V would paste its text, not the dictation.
    case ClipboardFallbackReason::ClipboardUnverified:
      return "Another app took over the clipboard, so nothing was pasted - your dictation is kept in History";
    case ClipboardFallbackReason::PasteUnconfirmed:
      return "Your app didn't take the paste in time - text copied to clipboard and kept in History, press Ctrl+V / "
             "Cmd+V to paste";
  }
  return "";
}

std::optional<std::string> process_name(platform::WindowSystem& windows, WindowId window) {
  auto path = windows.process_image_path(window);
  if (!path) return std::nullopt;
  const auto slash = path->find_last_of("/\\");
  std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return strings::ascii_lower(name);
}

bool is_pellum_window(platform::WindowSystem& windows, WindowId window) {
  auto name = process_name(windows, window);
  if (!name) return false;
  return *name == "pellum" || *name == "pellum.exe" || *name == "pellum.appimage";
}

Result<DeliveryOutcome> paste_into_target(Delivery& d, std::string_view text) {
  if (text.empty()) return DeliveryOutcome{};
  log::info(kLog, "Injecting {} characters on Linux", char_count(text));
  const WindowId target = choose_target(d);
  if (target != 0 && is_pellum_window(d.windows, target)) {
    d.target.saved.exchange(0);
    log::info(kLog, "Saved target is Pellum — using IPC injection path");
    return hand_off(d, text, std::nullopt);
  }
  const Restore restore = bring_forward(d);
  d.clock.sleep_for(d.timings.settle);
  const WindowId final_fg = d.windows.foreground_window();
  if (restore.restored) return paste_in_front(d, text, target, final_fg);
  return leave_on_clipboard(d, text, target, final_fg, restore.alt_tap_retried);
}

Result<DeliveryOutcome> inject_text(Delivery& d, std::string_view text) {
  wait_for_captures(d.captures, d.timings.capture_wait);
  return paste_into_target(d, text);
}

}  // namespace zandrel::dictation
