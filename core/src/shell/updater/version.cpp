/*
 * Reads version text into a Version, writes it back and ranks two of them. `parse_version` works
 * from the right: it cuts off the build metadata, then the pre-release, and splits what remains
 * into three numbers. `compare` leans on the parser's strictness, since its shortcut for numeric
 * identifiers is only right for text that the parser has accepted.
 */
#include "shell/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace zandrel::shell::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

Result<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s)) return fail("expected a number", ErrorKind::Parse);
  // A lone "0" is a valid number, while "07" is not.
  if (s.size() > 1 && s.front() == '0') return fail("a number has a leading zero", ErrorKind::Parse);
  std::uint64_t value = 0;
  // `from_chars` reports a value beyond 64 bits instead of wrapping, so 18446744073709551616 is
  // refused.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return fail("a number is too large", ErrorKind::Parse);
  return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The callers depend on this to refuse misplaced dots. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

Error invalid(std::string_view text, std::string_view why) {
  // Quotes at most 64 characters, so an overlong text cannot flood the message.
  return Error{"invalid version \"" + std::string(text.substr(0, 64)) + "\": " + std::string(why), ErrorKind::Parse};
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // "9" ranks before "10" by length, where a plain text comparison would put "10" first. No
    // conversion takes place, so identifiers too long for 64 bits are ordered too.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<Version> parse_version(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  Version v;
  // The "+" has to be cut before the "-" is looked for: in "3.0.0+build-7" the dash belongs to the
  // metadata and would otherwise begin a pre-release.
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (auto id : split_dots(build))
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
        return fail(invalid(text, "malformed build metadata"));
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; "2.9.0-rc-1" has the single identifier "rc-1".
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
        return fail(invalid(text, "malformed pre-release"));
      if (all_digits(id) && id.size() > 1 && id.front() == '0')
        return fail(invalid(text, "a numeric pre-release identifier has a leading zero"));
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return fail(invalid(text, "expected major.minor.patch"));
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_number(core[i]);
    if (!n) return fail(invalid(text, n.error().text()));
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  // The empty lists need their own cases, as the size comparison at the end would rank 2.9.0 below
  // 2.9.0-beta.
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // All shared identifiers are equal here, so "beta" ranks before "beta.2".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace zandrel::shell::updater
