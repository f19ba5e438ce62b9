/*
 * Finds the package kind by reading a small marker file placed relative to the executable. The
 * running program's path leads to the marker's path, and its content is compared with the known
 * kinds; each failure on the way ends in no value.
 */
#include "shell/bundle_type.hpp"

#include <array>
#include <fstream>
#include <system_error>

namespace zandrel::shell {
namespace {

constexpr std::array<std::string_view, 1> kKnownKinds{"deb"};
// The marker holds one short word; anything longer is not ours.
constexpr std::size_t kMaxMarkerBytes = 64;

}  // namespace

// Works on the text of the path alone: "/usr/bin/zandrel" gives "/usr/lib/zandrel/bundle-type".
std::filesystem::path bundle_type_marker(const std::filesystem::path& executable) {
  return (executable.parent_path() / ".." / "lib" / "zandrel" / kBundleTypeMarker).lexically_normal();
}

std::optional<std::string> bundle_type_of(const std::filesystem::path& executable) {
  std::ifstream in(bundle_type_marker(executable), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte beyond the limit is requested, so reading 65 bytes reveals an oversized file without
  // loading it all.
  std::string text(kMaxMarkerBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxMarkerBytes) return std::nullopt;
  // One word, optionally followed by a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (auto kind : kKnownKinds)
    if (text == kind) return text;
  return std::nullopt;
}

std::optional<std::string> installed_bundle_type() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bundle_type_of(exe);
}

}  // namespace zandrel::shell
