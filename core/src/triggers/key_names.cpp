/*
 * Gives key names one spelling, turns chord texts into comparable sets, and asks the platform
 * whether a chord is physically down. `normalize_key_name` folds left, right and alternative
 * spellings together, and `parse_combo` builds sorted, duplicate-free combos from its results.
 * `physical_key_name` is a second, stricter step that accepts only names it knows, and
 * `combo_physically_held` uses it to decide which keys can be read.
 */
#include "triggers/key_names.hpp"

#include <algorithm>
#include <utility>

#include "utils/hotkey.hpp"

namespace zandrel::triggers {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// Matching is exact and case-sensitive after trimming, which is why "Fn" and "fn" both have an
// entry. " RControl " gives "Control". A blank token gives none.
std::optional<std::string> normalize_key_name(std::string_view token) {
  const std::string_view t = utils::hotkey::trim_white_space(token);
  if (t.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"Control", "Control"},     {"LControl", "Control"},   {"RControl", "Control"},
      {"ControlLeft", "Control"}, {"ControlRight", "Control"}, {"CommandOrControl", "Control"},
      {"Alt", "Alt"},             {"LAlt", "Alt"},           {"RAlt", "Alt"},
      {"AltLeft", "Alt"},         {"AltRight", "Alt"},       {"RightAlt", "Alt"},
      {"AltGr", "Alt"},           {"Option", "Alt"},         {"Shift", "Shift"},
      {"LShift", "Shift"},        {"RShift", "Shift"},       {"ShiftLeft", "Shift"},
      {"ShiftRight", "Shift"},    {"Meta", "Meta"},          {"LMeta", "Meta"},
      {"RMeta", "Meta"},          {"MetaLeft", "Meta"},      {"MetaRight", "Meta"},
      {"Cmd", "Meta"},            {"Command", "Meta"},       {"Super", "Meta"},
      {"Function", "Function"},   {"Fn", "Function"},        {"fn", "Function"},
      {"Globe", "Function"},      {"GlobeKey", "Function"},  {"Escape", "Escape"},
      {"Esc", "Escape"},          {"Return", "Return"},      {"Enter", "Return"},
      {"Tab", "Tab"},             {"Space", "Space"},        {"CapsLock", "CapsLock"},
      {"ArrowUp", "UpArrow"},     {"ArrowDown", "DownArrow"}, {"ArrowLeft", "LeftArrow"},
      {"ArrowRight", "RightArrow"}, {"BackQuote", "BackQuote"}, {"Backquote", "BackQuote"},
      {"`", "BackQuote"},         {"BackSpace", "BackSpace"}, {"Backspace", "BackSpace"},
  };
  for (const auto& [from, to] : kAliases)
    if (from == t) return std::string(to);
  // A name outside the table is kept as it is, not refused, so "F5" comes back unchanged and so
  // does a misspelt name.
  return std::string(t);
}

// The result is a set in sorted order, so chords written in different orders compare equal.
// "Shift+LControl+RControl" becomes Shift, Control, Control, then sorts and shrinks to Control,
// Shift.
Combo parse_combo(std::string_view text) {
  Combo out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto name = normalize_key_name(text.substr(start, end - start))) out.push_back(std::move(*name));
    start = end + 1;
  }
  // `std::unique` removes only neighbouring repeats, so the sort has to come first; searches with
  // `std::includes` rely on the order as well.
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Combo parse_combo(const std::optional<std::string>& text) { return text ? parse_combo(*text) : Combo{}; }

bool combo_needs_mouse_hook(const std::optional<std::string>& text) {
  const Combo combo = parse_combo(text);
  return std::any_of(combo.begin(), combo.end(), [](const std::string& n) { return n == "Mouse4" || n == "Mouse5"; });
}

// Expects a name already normalised: "LControl" or "Option" is not recognised here.
bool is_modifier_name(std::string_view name) {
  return name == "Alt" || name == "Meta" || name == "Shift" || name == "Control" || name == "Function";
}

// Unlike `normalize_key_name`, this returns none for a name it does not know. Meta and Function
// are not in the table, so a chord with either cannot be read in full.
std::optional<std::string> physical_key_name(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Control", "Control"},     {"Alt", "Alt"},               {"Shift", "Shift"},
      {"BackSpace", "BackSpace"}, {"Backspace", "BackSpace"},   {"Tab", "Tab"},
      {"Return", "Return"},       {"Enter", "Return"},          {"CapsLock", "CapsLock"},
      {"Escape", "Escape"},       {"Space", "Space"},           {"PageUp", "PageUp"},
      {"PageDown", "PageDown"},   {"End", "End"},               {"Home", "Home"},
      {"LeftArrow", "LeftArrow"}, {"UpArrow", "UpArrow"},       {"RightArrow", "RightArrow"},
      {"DownArrow", "DownArrow"}, {"Insert", "Insert"},         {"Delete", "Delete"},
      {"Semicolon", "Semicolon"}, {"SemiColon", "Semicolon"},   {"Equal", "Equal"},
      {"Comma", "Comma"},         {"Minus", "Minus"},           {"Period", "Period"},
      {"Dot", "Period"},          {"Slash", "Slash"},           {"BackQuote", "BackQuote"},
      {"Backquote", "BackQuote"}, {"BracketLeft", "BracketLeft"}, {"LeftBracket", "BracketLeft"},
      {"Backslash", "Backslash"}, {"BackSlash", "Backslash"},   {"BracketRight", "BracketRight"},
      {"RightBracket", "BracketRight"}, {"Quote", "Quote"},     {"IntlBackslash", "IntlBackslash"},
      {"Mouse4", "Mouse4"},       {"Mouse5", "Mouse5"},
  };
  for (const auto& [from, to] : kNames)
    if (from == name) return std::string(to);
  // The exact lengths keep the two digit families apart: "Num7" has four characters and "Numpad7"
  // seven. A bare letter such as "A" matches neither these nor the Key form, and gives none.
  if (name.size() == 4 && name.starts_with("Num") && is_digit(name[3])) return std::string(name);
  if (name.size() == 4 && name.starts_with("Key") && is_upper(name[3])) return std::string(name);
  if (name.size() == 7 && name.starts_with("Numpad") && is_digit(name[6])) return std::string(name);
  if (name.size() >= 2 && name[0] == 'F') {
    std::string_view digits = name.substr(1);
    if (digits.front() == '+') digits.remove_prefix(1);
    // At most three digits are read, so n stays at 999 or below and cannot overflow.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int n = 0;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // Rebuilt from the number, so leading zeros vanish: "F05" gives "F5". "F0" and "F25" are out
    // of range and give none.
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// Goes through the combo in order, and the first key that is not down decides: up means Released,
// unknown or unreadable means CannotJudge. An empty combo counts as Held, the opposite of
// `chord_fully_held`.
PhysicalHold combo_physically_held(const Combo& combo, platform::PhysicalKeyState& keys) {
  if (combo.empty()) return PhysicalHold::Held;
  if (std::find(combo.begin(), combo.end(), "Meta") != combo.end()) return PhysicalHold::CannotJudge;
  // Names up to the first one that cannot be read; all of them are read at one moment.
  std::vector<std::string> readable;
  for (const auto& name : combo) {
    auto physical = physical_key_name(utils::hotkey::trim_white_space(name));
    // Stops instead of giving up, because an earlier key can still settle the answer. For Control,
    // Q the name Q is unreadable: Control up gives Released, Control down leads on to Q and
    // CannotJudge.
    if (!physical) break;
    readable.push_back(std::move(*physical));
  }
  const auto readings = readable.empty() ? std::vector<platform::KeyReading>{} : keys.read(readable);
  for (std::size_t i = 0; i < combo.size(); ++i) {
    // Covers names left out above as well as a reading list shorter than the one asked for, so
    // `readings[i]` stays in bounds.
    if (i >= readable.size() || i >= readings.size()) return PhysicalHold::CannotJudge;
    if (readings[i] == platform::KeyReading::Unknown) return PhysicalHold::CannotJudge;
    if (readings[i] == platform::KeyReading::Up) return PhysicalHold::Released;
  }
  return PhysicalHold::Held;
}

}  // namespace zandrel::triggers
