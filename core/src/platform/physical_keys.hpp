#pragma once
// Reading whether keys are physically held right now, from the input system itself rather than from the
// events a listener saw (Linux: XQueryKeymap for keys, the master pointer's button state for Mouse4 and
// Mouse5). Used to catch a key-up that never reached the listener.
//
// Keys are named with the chord vocabulary of global_input.hpp. Thread-safe; each call may make a round
// trip to the display server.

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zandrel::platform {

enum class KeyReading { Down, Up, Unknown };

class PhysicalKeyState {
 public:
  virtual ~PhysicalKeyState() = default;
  // One reading per name, all taken at the same moment. Unknown for a name this system cannot read and
  // for every name when the state cannot be read at all.
  virtual std::vector<KeyReading> read(std::span<const std::string> names) = 0;
};

// The system's reader (zn_platform_linux); opens its own display connection on first use.
std::unique_ptr<PhysicalKeyState> create_system_physical_key_state();

}  // namespace zandrel::platform
