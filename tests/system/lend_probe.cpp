// A process that pastes once with the system key injector, for the tests that end it inside the lend
// of a key (the keyboard layout has no V): `lend_probe paste` sends Ctrl+V to the window in front and
// exits 0 once the keys were read, 3 when they were left unread; `lend_probe start` only makes the
// injector, as every start does.

#include <cstdio>
#include <string_view>

#include "platform/input_injector.hpp"

using zandrel::platform::Key;
using zandrel::platform::KeyEvent;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];
  auto keys = zandrel::platform::create_system_input_injector();
  if (!keys) {
    std::fprintf(stderr, "no key injector: %s\n", keys.error().text().c_str());
    return 2;
  }
  if (mode == "start") return 0;
  if (mode != "paste") return 2;
  const KeyEvent events[] = {{Key::Control, true}, {Key::V, true}, {Key::V, false}, {Key::Control, false}};
  const auto sent = (*keys)->send_keys(events);
  if (sent.count != 4) return 1;
  return sent.unread ? 3 : 0;
}
