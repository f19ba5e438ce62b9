#pragma once
// The operating system's microphone consent store: the per-user and machine-wide values that can block
// desktop applications from the microphone, and the settings page that changes them. Linux has no such
// store: its implementation never reports a value, so access is never denied by it.

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace zandrel::platform {

enum class ConsentScope { CurrentUser, Machine };

class ConsentSource {
 public:
  virtual ~ConsentSource() = default;
  // The stored consent value ("Allow", "Deny", …) for the scope; nullopt when it cannot be read.
  virtual std::optional<std::string> read_consent_value(ConsentScope scope) = 0;
  // Opens the system page of the microphone privacy settings without waiting; an error when it cannot.
  virtual Status open_privacy_settings() = 0;
};

// Implemented by zn_platform_linux.
std::unique_ptr<ConsentSource> create_system_consent_source();

}  // namespace zandrel::platform
