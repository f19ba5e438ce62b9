#pragma once
// The mute switch of the system's default sound output (PulseAudio: the default sink). Each call talks to
// the sound system afresh; nothing is cached. Errors are display texts naming the failed step.

#include <memory>

#include "base/result.hpp"

namespace zandrel::platform {

class OutputMute {
 public:
  virtual ~OutputMute() = default;
  virtual Result<bool> get_output_mute() = 0;
  virtual Status set_output_mute(bool mute) = 0;
};

// Implemented by zn_platform_linux (PulseAudio default sink, no autospawn).
std::unique_ptr<OutputMute> create_system_output_mute();

}  // namespace zandrel::platform
