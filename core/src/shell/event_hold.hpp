#pragma once
// The events a page must show, kept for a window while its page cannot take them: while the view's web
// process has ended and the view waits to be made again, and while a page that has just loaded does not
// listen to them yet. Each page says which events it listens to (the bridge's "event.listen"); an event
// a page must show that reaches a window whose page does not listen to it is kept, and handed to the
// first page of that window that listens to it, in the order the events came.
//
// What is kept, by event (`held_kind`):
//   each one  the notices a page shows once per occurrence (a paste left on the clipboard, a skipped or
//             empty recording, a microphone that died or sent nothing, the key listener's failure) and
//             the sign-in's callbacks (the deep links and a failed callback);
//   the last  `dictionary-suggestions-updated`: the page reads the pending suggestions itself, and one
//             event shows every suggestion that came since it last looked;
//   none      everything else: recording triggers and levels, which mean nothing late, and states a page
//             reads for itself as it starts (settings, sign-in state, model state, history). Those go
//             to whatever page is loaded, as they always did.
// At most kHeldEventLimit events are kept per window; beyond that the oldest go first.
//
// Listening counts from the page's first subscription to an event until the page goes: a view that is
// made again, or a page loaded again, starts with none. Pages are told apart by the shell's page number
// (page_bridge.hpp's `Caller::page`), which only grows within a window; 0 means no page runs.
//
// One thread (the event loop's); not locked.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::shell {

enum class HeldKind { None, Each, Last };
HeldKind held_kind(std::string_view event);

inline constexpr std::size_t kHeldEventLimit = 64;

class EventHold {
 public:
  // An event for window `label`, whose page now loaded is `page` (0: none runs): its script to run now,
  // or none when it is kept for a later page.
  std::optional<std::string> offer(std::string_view label, std::uint64_t page, std::string_view event,
                                   std::string script);
  // Page `page` of window `label` listens to `events` from now on: the scripts kept for them, in the
  // order their events came, to run in that page.
  std::vector<std::string> listening(std::string_view label, std::uint64_t page, std::span<const std::string> events);
  // How many events are kept for window `label`.
  [[nodiscard]] std::size_t held(std::string_view label) const;

 private:
  struct Held {
    std::string event;
    std::string script;
  };
  struct Window {
    std::string label;
    std::uint64_t page = 0;                     // the page `listened` belongs to
    std::set<std::string, std::less<>> listened;
    std::deque<Held> held;
    bool overflowed = false;  // logged once until the window's events are handed over
  };
  Window& window(std::string_view label);

  std::vector<Window> windows_;
};

}  // namespace zandrel::shell
