#pragma once
// The build's identity as the maker's service and the error reports see it: application name and
// version, operating-system and architecture names. The values are a function of the target platform so
// both the Linux values (this build) and the Windows values (the Windows build) can be checked anywhere.

#include <string>
#include <string_view>

namespace zandrel::observability {

enum class TargetOs { Windows, Linux };

// The platform this binary was built for, chosen at compile time.
#if defined(_WIN32)
inline constexpr TargetOs kBuildOs = TargetOs::Windows;
#else
inline constexpr TargetOs kBuildOs = TargetOs::Linux;
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "aarch64";
#else
inline constexpr std::string_view kBuildArch = "x86_64";
#endif

// The application's version: the same text in the request headers, the `app.version` extra and tag,
// the update state and the release name.
inline constexpr std::string_view kAppVersion = "2.8.4";
inline constexpr std::string_view kAppName = "zandrel";
// Release name given to the error-reporting client ("zandrel@2.8.4").
inline constexpr std::string_view kRelease = "zandrel@2.8.4";

struct PlatformStrings {
  std::string_view os;    // "windows", "linux": tag `os`, extra `platform.os`
  std::string_view arch;  // "x86_64": tag `arch`, extra `platform.arch`
  std::string app_platform() const;  // "{os}-{arch}": request header `x-app-platform`
  std::string default_dist() const;  // "{arch}-{os}": an event's default `dist`
};

constexpr std::string_view os_name(TargetOs os) { return os == TargetOs::Windows ? "windows" : "linux"; }

PlatformStrings platform_strings(TargetOs os, std::string_view arch = kBuildArch);
// The values of this build.
const PlatformStrings& build_platform();

}  // namespace zandrel::observability
