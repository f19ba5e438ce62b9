/*
 * Turns a "+"-separated key chord into one of three results: a text for registration, a label for
 * display, or a sorted set of keys for comparison. The first two split the chord, map token by
 * token and keep the written order, while comparison folds spellings and left/right sides together
 * and then drops order and repeats. Each path has its own constant table, so a new key name may
 * need an entry in more than one. Nothing is stored between calls, so they can run in any order.
 */
#include "utils/hotkey.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>

namespace zandrel::utils::hotkey {
namespace {

// Full Unicode upper case of one code point (may give several: "ß" → "SS").
void append_upper(std::string& out, UChar32 cp) {
  UChar in[2];
  int32_t in_len = 0;
  UBool err = false;
  U16_APPEND(in, in_len, 2, cp, err);
  (void)err;
  UChar up[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t up_len = u_strToUpper(up, 8, in, in_len, "", &status);
  // U8_APPEND_UNSAFE checks no bounds, so this must hold the worst case: 8 UTF-16 units become at
  // most 24 bytes of UTF-8. Enlarging `up` means enlarging this too.
  char buf[32];
  int32_t n = 0;
  // A result longer than 8 units makes ICU report a failure status, and the code point is then
  // written with its case unchanged.
  if (U_SUCCESS(status) && up_len <= 8) {
    for (int32_t i = 0; i < up_len;) {
      UChar32 c;
      U16_NEXT(up, i, up_len, c);
      U8_APPEND_UNSAFE(buf, n, c);
    }
  } else {
    U8_APPEND_UNSAFE(buf, n, cp);
  }
  out.append(buf, static_cast<std::size_t>(n));
}

// Drops underscores and upper-cases the first code point and the one after an underscore. The rest
// keeps its case, so "PAGE_up" gives "PAGEUp".
std::string snake_to_pascal(std::string_view token) {
  std::string out;
  bool upper = true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(token.data());
  const auto len = static_cast<int32_t>(token.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 cp;
    U8_NEXT(bytes, i, len, cp);
    if (cp < 0) {  // not UTF-8: keep the bytes as they are
      out.append(token.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      // Malformed bytes use up the pending upper-casing, so a letter right after them keeps its
      // case.
      upper = false;
      continue;
    }
    if (cp == '_') {
      upper = true;
      continue;
    }
    if (upper) {
      append_upper(out, cp);
      upper = false;
    } else {
      out.append(token.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

// The returned views point into `chord`, so its text must outlive them.
std::vector<std::string_view> split_tokens(std::string_view chord) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // A start equal to the size is still valid and yields an empty token: "A+" gives "A", then an
  // empty piece that is dropped. The last piece sets start to size + 1, which ends the loop.
  while (start <= chord.size()) {
    size_t end = chord.find('+', start);
    if (end == std::string_view::npos) end = chord.size();
    std::string_view token = strings::trim_white_space(chord.substr(start, end - start));
    if (!token.empty()) out.push_back(token);
    start = end + 1;
  }
  return out;
}

std::string registration_token(std::string_view token) {
  static constexpr std::string_view kControl[] = {"Cmd", "\u2318", "Meta", "Ctrl", "Control", "ControlLeft",
                                                  "ControlRight"};
  static constexpr std::string_view kUnchanged[] = {"CommandOrControl", "Alt", "AltGr", "Shift", "Super", "Tab",
                                                    "Enter", "Space", "Escape", "Delete", "Backspace"};
  for (auto t : kControl)
    if (t == token) return "CommandOrControl";
  for (auto t : kUnchanged)
    if (t == token) return std::string(token);
  // "SPACE" needs this case because snake_to_pascal never lowers a letter and would leave it as it
  // is.
  if (token == "space" || token == "SPACE") return "Space";
  return snake_to_pascal(token);
}

// An empty result means "not in the table", so no entry may map to an empty name.
std::string_view known_display_name(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Fn", "Fn"},
      {"fn", "Fn"},
      {"Globe", "Fn"},
      {"Function", "Fn"},
      {"Control", "Ctrl"},
      {"LControl", "Left Ctrl"},
      {"ControlLeft", "Left Ctrl"},
      {"RControl", "Right Ctrl"},
      {"ControlRight", "Right Ctrl"},
      {"Alt", "Alt"},
      {"LAlt", "Left Alt"},
      {"AltLeft", "Left Alt"},
      {"RAlt", "Right Alt"},
      {"AltGr", "Right Alt"},
      {"RightAlt", "Right Alt"},
      {"AltRight", "Right Alt"},
      {"Shift", "Shift"},
      {"LShift", "Left Shift"},
      {"ShiftLeft", "Left Shift"},
      {"RShift", "Right Shift"},
      {"ShiftRight", "Right Shift"},
      {"Meta", "Win"},
      {"LMeta", "Left Win"},
      {"Super", "Left Win"},
      {"MetaLeft", "Left Win"},
      {"RMeta", "Right Win"},
      {"MetaRight", "Right Win"},
      {"Space", "Space"},
      {"Tab", "Tab"},
      {"Escape", "Esc"},
      {"CapsLock", "Caps Lock"},
      {"Mouse4", "Mouse 4"},
      {"Mouse5", "Mouse 5"},
      {"Minus", "-"},
      {"Equal", "="},
      {"Quote", "'"},
      {"Comma", ","},
      {"Period", "."},
      {"Slash", "/"},
      {"Backslash", "\\"},
      {"Semicolon", ";"},
      {"Backquote", "`"},
      {"BackQuote", "`"},
      {"BracketLeft", "["},
      {"BracketRight", "]"},
  };
  for (const auto& [from, to] : kNames)
    if (from == token) return to;
  return {};
}

// The result views either a literal or the caller's own text, so it must be copied if it is to
// outlive `token`. Control and Meta stay distinct here, whereas registration_token maps both to
// "CommandOrControl".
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

// Repeats and order are kept: "shift + page_up" becomes "Shift+PageUp".
Result<std::string> normalize_hotkey(std::string_view chord) {
  const auto tokens = split_tokens(chord);
  if (tokens.empty()) return fail(std::string(kEmptyHotkey));
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += '+';
    out += registration_token(tokens[i]);
  }
  return out;
}

// The table is consulted first, so an entry there overrides the "Key" and "Numpad" rules.
std::string key_display_name(std::string_view token) {
  if (auto known = known_display_name(token); !known.empty()) return std::string(known);
  if (token.starts_with("Key")) {
    std::string out;
    for (std::size_t i = 0; i < token.size();) {
      // Removes "Key" wherever it occurs, not just at the front: "KeyKeyA" gives "A".
      if (token.substr(i, 3) == "Key") {
        i += 3;
      } else {
        out += token[i++];
      }
    }
    return out;
  }
  if (token.starts_with("Numpad")) return "Num " + std::string(token.substr(6));
  return std::string(token);
}

std::string display_label(std::string_view chord) {
  const auto tokens = split_tokens(chord);
  // Passes the whole chord, not its single token, so "Tab+" misses the table and is shown as
  // "Tab+".
  if (tokens.size() < 2) return key_display_name(chord);
  std::string out;
  for (std::string_view token : tokens) {
    // Tests the text built so far, not the position: a leading token with an empty display name,
    // such as "Key", leaves no stray separator.
    if (!out.empty()) out += " + ";
    out += key_display_name(token);
  }
  return out;
}

std::vector<std::string> canonical_tokens(std::string_view chord) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= chord.size()) {
    size_t end = chord.find('+', start);
    if (end == std::string_view::npos) end = chord.size();
    std::string_view token = strings::trim_white_space(chord.substr(start, end - start));
    if (!token.empty()) out.emplace_back(fold(token));
    start = end + 1;
  }
  // std::unique removes only adjacent repeats, so sorting must come first: "Shift+LControl+Ctrl"
  // folds to Shift, Control, Control and ends as Control, Shift.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool hotkeys_equivalent(std::string_view a, std::string_view b) {
  auto ta = canonical_tokens(a);
  // Without the emptiness test, two chords that name no key would compare as equal.
  return !ta.empty() && ta == canonical_tokens(b);
}

}  // namespace zandrel::utils::hotkey
