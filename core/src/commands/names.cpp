/*
 * Turns a command name into its table index. The compiler groups the indexes by name length and
 * checks the table, so a malformed or duplicate name stops the build, and a run-time lookup only
 * reads the finished groups.
 */
#include "commands/names.hpp"

namespace zandrel::commands {
namespace {

// Table indexes ordered by name length, and where each length's group starts: built by the compiler.
struct LengthIndex {
  std::array<CommandIndex, kCommandCount> order{};
  // Group `len` covers `start[len]` up to, but not including, `start[len + 1]`. The extra last
  // slot closes the longest group: for 43 bytes the bounds are 122 and 123, one name.
  std::array<std::uint8_t, kMaxNameLength + 2> start{};
};

constexpr LengthIndex build_length_index() {
  LengthIndex index;
  std::size_t next = 0;
  for (std::size_t len = 0; len <= kMaxNameLength + 1; ++len) {
    index.start[len] = static_cast<std::uint8_t>(next);
    if (len > kMaxNameLength) break;
    for (std::size_t i = 0; i < kCommandCount; ++i)
      if (kCommands[i].name.size() == len) index.order[next++] = static_cast<CommandIndex>(i);
  }
  return index;
}

constexpr LengthIndex kByLength = build_length_index();

constexpr bool names_are_well_formed() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto name = kCommands[i].name;
    if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return false;
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    for (std::size_t j = i + 1; j < kCommandCount; ++j)
      if (kCommands[j].name == name) return false;
  }
  // The closing bound equals the command count only if every index was placed in a group.
  return kByLength.start[kMaxNameLength + 1] == kCommandCount;
}
static_assert(names_are_well_formed(), "command names: lower-case words joined by '_', 6 to 43 bytes, unique");

constexpr std::size_t count_mode(Mode mode) {
  std::size_t n = 0;
  for (const auto& c : kCommands) n += c.mode == mode ? 1 : 0;
  return n;
}
static_assert(count_mode(Mode::Sync) == 73 && count_mode(Mode::Async) == 50);

}  // namespace

std::optional<CommandIndex> find_command(std::string_view name) noexcept {
  const std::size_t len = name.size();
  // This test also keeps `len + 1` inside `start` below.
  if (len < kMinNameLength || len > kMaxNameLength) return std::nullopt;
  for (std::size_t k = kByLength.start[len]; k < kByLength.start[len + 1]; ++k) {
    const CommandIndex i = kByLength.order[k];
    if (kCommands[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace zandrel::commands
