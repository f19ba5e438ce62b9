#include "utils/hotkey.hpp"
#include "base/strings.hpp"

#include <algorithm>
#include <utility>

namespace zandrel::utils::hotkey {
namespace {

std::string_view fold(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kFolds[] = {
      {"Fn", "Function"},         {"fn", "Function"},        {"Globe", "Function"},      {"GlobeKey", "Function"},
      {"Function", "Function"},   {"Ctrl", "Control"},       {"Control", "Control"},     {"LControl", "Control"},
      {"RControl", "Control"},    {"ControlLeft", "Control"}, {"ControlRight", "Control"},
      {"CommandOrControl", "Control"},                       {"Alt", "Alt"},             {"LAlt", "Alt"},
      {"RAlt", "Alt"},            {"AltGr", "Alt"},          {"Option", "Alt"},          {"AltLeft", "Alt"},
      {"AltRight", "Alt"},        {"RightAlt", "Alt"},       {"Cmd", "Meta"},            {"Command", "Meta"},
      {"Meta", "Meta"},           {"LMeta", "Meta"},         {"RMeta", "Meta"},          {"Super", "Meta"},
      {"MetaLeft", "Meta"},       {"MetaRight", "Meta"},     {"Shift", "Shift"},         {"LShift", "Shift"},
      {"RShift", "Shift"},        {"ShiftLeft", "Shift"},    {"ShiftRight", "Shift"},
  };
  for (const auto& [from, to] : kFolds) {
    if (from == token) return to;
  }
  return token;
}

}  // namespace

std::vector<std::string> canonical_tokens(std::string_view chord) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= chord.size()) {
    size_t end = chord.find('+', start);
    if (end == std::string_view::npos) end = chord.size();
    std::string_view token = strings::trim_ascii(chord.substr(start, end - start));
    if (!token.empty()) out.emplace_back(fold(token));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool hotkeys_equivalent(std::string_view a, std::string_view b) {
  auto ta = canonical_tokens(a);
  return !ta.empty() && ta == canonical_tokens(b);
}

}  // namespace zandrel::utils::hotkey
