#include "platform/linux/x11/lent_key.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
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

}  // namespace

std::optional<LentKey> LentKey::lend(Display* display, KeySym keysym, std::string_view home, LendGuard& guard) {
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  KeyCode code = named_key(display, xkb, home);
  if (code == 0) code = spare_key(xkb);
  if (code == 0) {
    XkbFreeKeyboard(xkb, 0, True);
    return std::nullopt;
  }
  KeyEntry saved = read_key(xkb, code);

  // One group, so the key gives the keysym whatever group is active; the upper-case form on Shift for
  // the terminals' Ctrl+Shift+V. (Set by hand: XkbChangeTypesOfKey would also resize the key's actions,
  // which this map, read without the server part, does not hold.)
  KeySym lower = NoSymbol;
  KeySym upper = NoSymbol;
  XConvertCase(keysym, &lower, &upper);
  const int levels = lower != upper ? 2 : 1;
  KeyEntry lent;
  lent.types[0] = levels == 2 ? XkbAlphabeticIndex : XkbOneLevelIndex;
  std::copy(std::begin(saved.types) + 1, std::end(saved.types), std::begin(lent.types) + 1);
  lent.group_info = static_cast<unsigned char>(XkbSetNumGroups(saved.group_info, 1));
  lent.width = static_cast<unsigned char>(levels);
  lent.syms = {lower};
  if (levels == 2) lent.syms.push_back(upper);
  if (!write_key(xkb, code, lent)) {
    XkbFreeKeyboard(xkb, 0, True);
    return std::nullopt;
  }
  // What the server will hold is known now: the guard records it before the server holds it.
  guard.arm(xkb, code, saved, read_key(xkb, code));
  LentKey binding(display, xkb, code, std::move(saved), guard);
  if (!send_key(display, xkb, code)) return std::nullopt;  // the destructor puts back what may have changed
  return binding;
}

LentKey::LentKey(LentKey&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      xkb_(std::exchange(other.xkb_, nullptr)),
      code_(other.code_),
      saved_(std::move(other.saved_)),
      guard_(std::exchange(other.guard_, nullptr)) {}

LentKey::~LentKey() {
  if (xkb_ == nullptr) return;
  const bool back = write_key(xkb_, code_, saved_) && send_key(display_, xkb_, code_);
  // A key that could not be put back keeps its record, for the next start to mend.
  if (guard_ != nullptr) guard_->disarm(back ? LendGuard::Key::Back : LendGuard::Key::StillLent);
  XkbFreeKeyboard(xkb_, 0, True);
}

}  // namespace zandrel::platform::x11
