#pragma once
// Date and time texts.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace zandrel::time {

// RFC 3339 in UTC with "+00:00": "2024-05-01T12:00:00+00:00" when the time has no fraction, otherwise
// the fraction with 3, 6 or 9 digits (the fewest that hold it exactly): ".120+00:00", ".000001+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// Same, with a fixed number of fraction digits (0, 3, 6 or 9) and "Z" or "+00:00".
enum class Zone { Offset, Z };
std::string rfc3339_utc_fixed(std::chrono::system_clock::time_point t, int fraction_digits, Zone zone = Zone::Offset);

// Parses RFC 3339 (any offset, optional fraction up to 9 digits) into a UTC time point.
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// strftime-style formatting in UTC ("%Y%m%d%H%M%S").
std::string format_utc(std::chrono::system_clock::time_point t, const char* pattern);

}  // namespace zandrel::time
