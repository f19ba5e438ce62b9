#pragma once
// How this copy of the application was installed, as the pages ask for it ("deb" when it came from our
// Debian package; none for a build run from its tree or installed by hand).
//
// The package installs a marker file, `bundle-type`, holding the package kind, into the folder of our
// private libraries: `<prefix>/lib/zandrel/bundle-type` beside `<prefix>/bin/zandrel` (the folder where
// the ONNX Runtime library is looked up as well). Only a kind we know is reported; a missing, empty or
// unknown marker means none. Reading never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::shell {

inline constexpr std::string_view kBundleTypeMarker = "bundle-type";

// The marker that belongs to the executable at `executable`.
std::filesystem::path bundle_type_marker(const std::filesystem::path& executable);

// The package kind the marker of `executable` names, or none.
std::optional<std::string> bundle_type_of(const std::filesystem::path& executable);

// The same for the running executable (/proc/self/exe).
std::optional<std::string> installed_bundle_type();

}  // namespace zandrel::shell
