/*
 * Keeps chosen events for a window until its page says it listens to them. An offered script
 * either comes straight back, to be run now, or is queued under the window's label; a later
 * listening call hands back the queued scripts that the page can now take, oldest first. Both work
 * on one record per window, holding the current page number, the names it listens to and the
 * queue.
 */
#include "shell/event_hold.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/log.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell::bridge";

constexpr std::array<std::string_view, 9> kEach{
    "injection-notice", "transcription-skipped", "transcription-empty-streak", "audio-device-died", "mic-no-samples",
    "ptt-hook-error",   "auth-callback-failed",  "deep-link-open",             "deep-link://open",
};

}  // namespace

// Names not listed here are never held: their scripts pass straight through, whether or not a page
// listens.
HeldKind held_kind(std::string_view event) {
  if (event == "dictionary-suggestions-updated") return HeldKind::Last;
  if (std::find(kEach.begin(), kEach.end(), event) != kEach.end()) return HeldKind::Each;
  return HeldKind::None;
}

EventHold::Window& EventHold::window(std::string_view label) {
  for (auto& w : windows_)
    if (w.label == label) return w;
  windows_.push_back(Window{std::string(label)});
  return windows_.back();
}

std::optional<std::string> EventHold::offer(std::string_view label, std::uint64_t page, std::string_view event,
                                            std::string script) {
  const HeldKind kind = held_kind(event);
  if (kind == HeldKind::None) return script;
  Window& w = window(label);
  // Page 0 never counts as listening, and neither does a page other than the one that last
  // registered; their events are queued.
  if (page != 0 && page == w.page && w.listened.contains(event)) return script;
  // Dropping the older copy before the limit check means a replacement in a full queue pushes out
  // no other event.
  if (kind == HeldKind::Last) {
    std::erase_if(w.held, [&](const Held& h) { return h.event == event; });
  }
  if (w.held.size() >= kHeldEventLimit) {
    // The flag limits the warning to one per overflow spell; handing over scripts resets it.
    if (!w.overflowed)
      log::warn(kLogTarget, "more than {} events wait for the page of window {}; the oldest are dropped",
                kHeldEventLimit, label);
    w.overflowed = true;
    w.held.pop_front();
  }
  w.held.push_back(Held{std::string(event), std::move(script)});
  log::debug(kLogTarget, "{} kept for the page of window {} ({} kept)", event, label, w.held.size());
  return std::nullopt;
}

std::vector<std::string> EventHold::listening(std::string_view label, std::uint64_t page,
                                              std::span<const std::string> events) {
  Window& w = window(label);
  std::vector<std::string> due;
  // Page numbers only grow: a lower one is a page that has gone since.
  if (page == 0 || page < w.page) return due;
  // A new page starts with no listeners, but the queue stays: events held while page 3 was current
  // can still go to page 4.
  if (page != w.page) {
    w.page = page;
    w.listened.clear();
  }
  for (const auto& event : events) w.listened.insert(event);
  // Events the page has not named yet stay queued in their order for a later call.
  for (auto it = w.held.begin(); it != w.held.end();) {
    if (w.listened.contains(it->event)) {
      due.push_back(std::move(it->script));
      it = w.held.erase(it);
    } else {
      ++it;
    }
  }
  if (!due.empty()) {
    log::info(kLogTarget, "handed {} event(s) that came while it could not take them to the page of window {}",
              due.size(), label);
    w.overflowed = false;
  }
  return due;
}

std::size_t EventHold::held(std::string_view label) const {
  for (const auto& w : windows_)
    if (w.label == label) return w.held.size();
  return 0;
}

}  // namespace zandrel::shell
