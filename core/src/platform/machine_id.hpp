#pragma once
// The machine's identifier, the input of the device fingerprint the sign-in sends.
//
// Linux: the contents of /etc/machine-id (falling back to /var/lib/dbus/machine-id), trimmed.
// Windows: the `MachineGuid` value under HKLM\SOFTWARE\Microsoft\Cryptography, read from the output of
// `reg query`, which `parse_reg_machine_guid` understands on any platform.
//
// Blocking (a file read); call it off the event-loop thread. Never logs the identifier.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

// The identifier, or NotFound/Io when it cannot be read. Implemented per platform (linux/).
Result<std::string> read_machine_id();

// The `MachineGuid` value in the output of `reg query HKLM\SOFTWARE\Microsoft\Cryptography /v
// MachineGuid`: the third white-space separated word of the first line that contains "MachineGuid"
// and has more than two words (lines end at LF; one CR before it is dropped). None when no line fits.
std::optional<std::string> parse_reg_machine_guid(std::string_view reg_output);

// The first line of a machine-id file without surrounding white space; none when that is empty.
std::optional<std::string> parse_machine_id_file(std::string_view contents);

}  // namespace zandrel::platform
