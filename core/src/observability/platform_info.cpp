/*
 * Builds the operating-system and architecture names for a target and joins them in two orders, so
 * x86_64 Linux gives "linux-x86_64" from app_platform and "x86_64-linux" from default_dist.
 */
#include "observability/platform_info.hpp"

#include <fmt/format.h>

namespace zandrel::observability {

std::string PlatformStrings::app_platform() const { return fmt::format("{}-{}", os, arch); }
std::string PlatformStrings::default_dist() const { return fmt::format("{}-{}", arch, os); }

PlatformStrings platform_strings(TargetOs os, std::string_view arch) { return PlatformStrings{os_name(os), arch}; }

const PlatformStrings& build_platform() {
  static const PlatformStrings p = platform_strings(kBuildOs);
  return p;
}

}  // namespace zandrel::observability
