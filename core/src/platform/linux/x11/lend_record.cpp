#include "platform/linux/x11/lend_record.hpp"

#include <cctype>
#include <charconv>
#include <sstream>

namespace zandrel::platform::x11 {

namespace {

constexpr std::string_view kMagic = "zandrel-lent-key 1";
// The largest keysym: they are 29-bit values, and the request carries 32 bits of each.
constexpr KeySym kMaxKeySym = 0x1FFFFFFF;

void put_entry(std::ostream& out, const char* name, const KeyEntry& e) {
  out << name << ' ' << static_cast<unsigned>(e.group_info) << ' ' << static_cast<unsigned>(e.width);
  for (int t : e.types) out << ' ' << t;
  out << ' ' << e.syms.size();
  for (KeySym s : e.syms) out << ' ' << s;
  out << '\n';
}

// Reads the next word as an unsigned number no larger than `max`; a sign, another character or a
// larger value is no number.
template <typename T>
bool get_number(std::istream& in, T& value, std::uint64_t max) {
  std::string word;
  if (!(in >> word)) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || v > max) return false;
  value = static_cast<T>(v);
  return true;
}

bool get_word(std::istream& in, std::string_view expected) {
  std::string word;
  return (in >> word) && word == expected;
}

bool get_entry(std::istream& in, const char* name, KeyEntry& e) {
  std::size_t count = 0;
  if (!get_word(in, name) || !get_number(in, e.group_info, 0xFF) || !get_number(in, e.width, 0xFF)) return false;
  for (int& t : e.types)
    if (!get_number(in, t, XkbMaxKeyTypes - 1)) return false;
  // The count is bounded before anything is made of it; its agreement with the shape is checked after.
  if (!get_number(in, count, XkbNumKbdGroups * XkbMaxShiftLevel)) return false;
  e.syms.resize(count);
  for (KeySym& s : e.syms)
    if (!get_number(in, s, kMaxKeySym)) return false;
  return well_formed(e);
}

}  // namespace

bool well_formed(const KeyEntry& e) {
  const unsigned groups = XkbNumGroups(e.group_info);
  if (groups > XkbNumKbdGroups || e.width > XkbMaxShiftLevel) return false;
  for (int t : e.types)
    if (t < 0 || t >= XkbMaxKeyTypes) return false;
  return e.syms.size() == static_cast<std::size_t>(groups) * e.width;
}

std::string format_record(const LendRecord& r) {
  std::ostringstream out;
  out << kMagic << '\n' << "pid " << r.pid << '\n' << "start " << r.start << '\n';
  out << "code " << static_cast<unsigned>(r.code) << '\n';
  put_entry(out, "saved", r.saved);
  put_entry(out, "lent", r.lent);
  out << "others " << r.others << '\n';
  return out.str();
}

std::optional<LendRecord> parse_record(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  LendRecord r;
  constexpr auto kMaxPid = static_cast<std::uint64_t>(1) << 22;  // the kernel's pid_max ceiling
  if (!get_word(in, "pid") || !get_number(in, r.pid, kMaxPid) || r.pid <= 0) return std::nullopt;
  if (!get_word(in, "start") || !get_number(in, r.start, UINT64_MAX)) return std::nullopt;
  if (!get_word(in, "code") || !get_number(in, r.code, 255) || r.code < 8) return std::nullopt;
  if (!get_entry(in, "saved", r.saved) || !get_entry(in, "lent", r.lent)) return std::nullopt;
  if (!get_word(in, "others") || !get_number(in, r.others, UINT64_MAX)) return std::nullopt;
  std::string rest;
  if (in >> rest) return std::nullopt;  // nothing follows a record
  return r;
}

std::string canonical_display_name(std::string_view name) {
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::string(name);
  std::string_view host = name.substr(0, colon);
  std::string_view rest = name.substr(colon + 1);
  const auto dot = rest.find('.');
  const std::string_view number = rest.substr(0, dot);
  const std::string_view screen = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  unsigned long display = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), display);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::string(name);
  for (char c : screen)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::string(name);
  // The local socket, whether named by the "unix" host or the protocol; a host named otherwise (even
  // "localhost", a TCP connection that an SSH forwarding may serve) stays its own display.
  if (host == "unix" || host.starts_with("unix/")) host = {};
  return std::string(host) + ":" + std::to_string(display);
}

std::string record_file_name(uid_t uid, std::string_view display_name) {
  std::string name = "zandrel-lent-key-" + std::to_string(uid) + "-";
  for (char c : canonical_display_name(display_name))
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_');
  return name;
}

}  // namespace zandrel::platform::x11
