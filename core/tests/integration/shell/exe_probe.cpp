// A process for the launch-at-login test of a program replaced while it runs.
//
//   exe_probe
//     For each line on its standard input, turns launch at login on for itself (the entry goes to
//     $XDG_CONFIG_HOME/autostart) and prints "ok" or "error TEXT". Ends when its input closes.

#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/autostart.hpp"

int main() {
  auto entry = zandrel::platform::create_xdg_launch_at_login();
  std::string line;
  while (std::getline(std::cin, line)) {
    auto enabled = entry->set_enabled(true);
    std::cout << (enabled ? std::string("ok") : "error " + enabled.error().text()) << std::endl;
  }
  return 0;
}
