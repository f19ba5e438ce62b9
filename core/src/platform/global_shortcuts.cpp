/*
 * Turns an accelerator text into modifier bits and one key name. The parser splits the text at
 * "+", trims each part and tries it first as a modifier, then as a key; the two lookups signal
 * "not mine" with nullopt, and the parser alone words the errors. For example, "Ctrl+Shift+a"
 * gives modifiers 1 | 4 = 5 and the key "KeyA". Parts may come in any order, but exactly one must
 * be a key.
 */
#include "platform/global_shortcuts.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "base/strings.hpp"

namespace zandrel::platform {
namespace {

std::optional<std::uint8_t> modifier(std::string_view token) {
  static constexpr std::pair<std::string_view, std::uint8_t> kMods[] = {
      {"CommandOrControl", kModControl}, {"CmdOrCtrl", kModControl}, {"Control", kModControl},
      {"Ctrl", kModControl},             {"Alt", kModAlt},           {"Option", kModAlt},
      {"AltGr", kModAlt},                {"Shift", kModShift},       {"Super", kModSuper},
      {"Meta", kModSuper},               {"Cmd", kModSuper},         {"Command", kModSuper},
  };
  for (const auto& [name, bit] : kMods)
    if (strings::iequals_ascii(name, token)) return bit;
  return std::nullopt;
}

std::optional<std::string> key_name(std::string_view token) {
  if (token.size() == 1) {
    // The cast to unsigned char matters: toupper and the is... functions are undefined for
    // negative char values.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
    if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
    if (c >= '0' && c <= '9') return std::string("Num") + c;
  }
  if (token.size() == 4 && strings::iequals_ascii(token.substr(0, 3), "Key") && std::isalpha(static_cast<unsigned char>(token[3])))
    return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(token[3])));
  // Both spellings end up as "Num", so "Digit5", "Num5" and "5" are the same key.
  for (std::string_view prefix : {"Num", "Digit"}) {
    if (token.size() == prefix.size() + 1 && strings::iequals_ascii(token.substr(0, prefix.size()), prefix) &&
        std::isdigit(static_cast<unsigned char>(token.back())))
      return std::string("Num") + token.back();
  }
  // A lone "F" has been taken as the letter above, so at least one character follows here.
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f')) {
    int n = 0;
    for (char c : token.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // Accepts F1 to F24 without a leading zero: "F12" gives n = 12, while "F05" and "F25" are
    // refused.
    if (n >= 1 && n <= 24 && token[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  // The left name is what the text may say, the right one what is stored, and they can differ:
  // "Esc" becomes "Escape" and "Up" becomes "UpArrow".
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"Space", "Space"},        {"Tab", "Tab"},
      {"Enter", "Return"},       {"Return", "Return"},
      {"Escape", "Escape"},      {"Esc", "Escape"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"},
      {"Insert", "Insert"},      {"Home", "Home"},
      {"End", "End"},            {"PageUp", "PageUp"},
      {"PageDown", "PageDown"},  {"Up", "UpArrow"},
      {"ArrowUp", "UpArrow"},    {"Down", "DownArrow"},
      {"ArrowDown", "DownArrow"}, {"Left", "LeftArrow"},
      {"ArrowLeft", "LeftArrow"}, {"Right", "RightArrow"},
      {"ArrowRight", "RightArrow"}, {"Minus", "Minus"},
      {"Equal", "Equal"},        {"Comma", "Comma"},
      {"Period", "Period"},      {"Slash", "Slash"},
      {"Backslash", "Backslash"}, {"Semicolon", "Semicolon"},
      {"Quote", "Quote"},        {"Backquote", "BackQuote"},
      {"BracketLeft", "BracketLeft"}, {"BracketRight", "BracketRight"},
  };
  for (const auto& [name, key] : kKeys)
    if (strings::iequals_ascii(name, token)) return std::string(key);
  return std::nullopt;
}

}  // namespace

std::string shortcut_in_use_message(std::string_view accelerator_text) {
  return fmt::format("The shortcut \"{}\" is already in use by another application", accelerator_text);
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  out.text = std::string(text);
  std::size_t start = 0;
  // The bound is inclusive so that an empty text or a trailing "+" still yields an empty part and
  // fails. With "Ctrl+", start becomes 5, equal to the size; with "Ctrl+A" it ends at 7, past the
  // size of 6.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view token = strings::trim_ascii(text.substr(start, end - start));
    start = end + 1;
    if (token.empty()) return fail(fmt::format("Shortcut \"{}\" has an empty part", text), ErrorKind::Parse);
    if (auto bit = modifier(token)) {
      // Repeated modifiers merge silently, so "Ctrl+Control+A" equals "Ctrl+A".
      out.modifiers |= *bit;
      continue;
    }
    auto key = key_name(token);
    if (!key) return fail(fmt::format("Shortcut \"{}\": \"{}\" is not a key this system can register", text, token),
                          ErrorKind::Parse);
    // Naming the same key twice fails as well.
    if (!out.key.empty()) return fail(fmt::format("Shortcut \"{}\" names more than one key", text), ErrorKind::Parse);
    out.key = std::move(*key);
  }
  if (out.key.empty()) return fail(fmt::format("Shortcut \"{}\" has no key besides its modifiers", text), ErrorKind::Parse);
  return out;
}

}  // namespace zandrel::platform
