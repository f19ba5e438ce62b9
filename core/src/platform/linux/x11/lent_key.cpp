#include "platform/linux/x11/lent_key.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zandrel::platform::x11 {

namespace {

// The key code named `name` in the keyboard's XKB key names; 0 when none is.
KeyCode named_key(Display* display, XkbDescPtr xkb, std::string_view name) {
  if (name.empty() || name.size() > XkbKeyNameLength) return 0;
  if (XkbGetNames(display, XkbKeyNamesMask, xkb) != Success || xkb->names == nullptr || xkb->names->keys == nullptr)
    return 0;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const char* key = xkb->names->keys[code].name;
    if (strnlen(key, XkbKeyNameLength) == name.size() && std::memcmp(key, name.data(), name.size()) == 0)
      return static_cast<KeyCode>(code);
  }
  return 0;
}

// The highest key code with no symbols in any group (the top of the range is where keyboards have no
// keys); 0 when every key code has symbols.
KeyCode spare_key(XkbDescPtr xkb) {
  for (int code = xkb->max_key_code; code >= xkb->min_key_code; --code)
    if (XkbKeyNumGroups(xkb, code) == 0) return static_cast<KeyCode>(code);
  return 0;
}

bool send_key_map(Display* display, XkbDescPtr xkb, KeyCode code) {
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = code;
  changes.num_key_syms = 1;
  return trapped(display, [&] { XkbChangeMap(display, xkb, &changes); });
}

}  // namespace

std::optional<LentKey> LentKey::lend(Display* display, KeySym keysym, std::string_view home) {
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  KeyCode code = named_key(display, xkb, home);
  if (code == 0) code = spare_key(xkb);
  if (code == 0) {
    XkbFreeKeyboard(xkb, 0, True);
    return std::nullopt;
  }

  Saved saved;
  auto& entry = xkb->map->key_sym_map[code];
  saved.group_info = entry.group_info;
  saved.width = entry.width;
  std::copy(std::begin(entry.kt_index), std::end(entry.kt_index), std::begin(saved.types));
  const KeySym* syms = XkbKeySymsPtr(xkb, code);
  saved.syms.assign(syms, syms + XkbKeyNumSyms(xkb, code));

  // One group, so the key gives the keysym whatever group is active; the upper-case form on Shift for
  // the terminals' Ctrl+Shift+V. (Set by hand: XkbChangeTypesOfKey would also resize the key's actions,
  // which this map, read without the server part, does not hold.)
  KeySym lower = NoSymbol;
  KeySym upper = NoSymbol;
  XConvertCase(keysym, &lower, &upper);
  const int levels = lower != upper ? 2 : 1;
  KeySym* bound = XkbResizeKeySyms(xkb, code, levels);
  if (bound == nullptr) {
    XkbFreeKeyboard(xkb, 0, True);
    return std::nullopt;
  }
  entry.kt_index[0] = levels == 2 ? XkbAlphabeticIndex : XkbOneLevelIndex;
  entry.group_info = static_cast<unsigned char>(XkbSetNumGroups(entry.group_info, 1));
  entry.width = static_cast<unsigned char>(levels);
  bound[0] = lower;
  if (levels == 2) bound[1] = upper;
  LentKey lent(display, xkb, code, std::move(saved));
  if (!send_key_map(display, xkb, code)) return std::nullopt;  // the destructor puts back what may have changed
  return lent;
}

LentKey::LentKey(LentKey&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      xkb_(std::exchange(other.xkb_, nullptr)),
      code_(other.code_),
      saved_(std::move(other.saved_)) {}

LentKey::~LentKey() {
  if (xkb_ == nullptr) return;
  KeySym* syms = XkbResizeKeySyms(xkb_, code_, static_cast<int>(saved_.syms.size()));
  if (syms != nullptr) {
    auto& entry = xkb_->map->key_sym_map[code_];
    std::copy(std::begin(saved_.types), std::end(saved_.types), std::begin(entry.kt_index));
    entry.group_info = saved_.group_info;
    entry.width = saved_.width;
    std::copy(saved_.syms.begin(), saved_.syms.end(), syms);
    (void)send_key_map(display_, xkb_, code_);
  }
  XkbFreeKeyboard(xkb_, 0, True);
}

}  // namespace zandrel::platform::x11
