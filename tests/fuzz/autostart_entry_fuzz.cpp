// The launch-at-login entry: the text written for an executable path, and the reading of an entry the
// user or the desktop may have edited. The first byte picks the case:
//   even: the rest is an executable path. Writing an entry for it either fails (empty, invalid UTF-8, a
//         control character) or gives an enabled entry whose one Exec line, read back the way a desktop
//         reads it (string escapes, then the Exec quoting, then "%%"), is exactly the path and
//         "--autostart".
//   odd:  the rest is an entry's text. Reading it never crashes, and the same text behind a
//         [Desktop Entry] group that says Hidden=true always reads as disabled.

#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/autostart.hpp"

using namespace zandrel;

namespace {

// A string value's escapes: "\s", "\n", "\t", "\r" and "\\".
std::optional<std::string> unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out.push_back(v[i]);
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

// "%%" is a literal percent; any other field code is not ours.
std::optional<std::string> unpercent(const std::string& arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] == '%') {
      if (i + 1 == arg.size() || arg[i + 1] != '%') return std::nullopt;
      ++i;
    }
    out.push_back(arg[i]);
  }
  return out;
}

// An Exec value's arguments, as the desktop entry rules read them.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;  // unterminated
        if (exec[i] == '"') break;
        if (exec[i] == '\\') {
          if (++i == exec.size()) return std::nullopt;
          const char c = exec[i];
          if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
        }
        arg.push_back(exec[i]);
      }
      ++i;
      if (i < exec.size() && exec[i] != ' ') return std::nullopt;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) {
        const char c = exec[i];
        if (c == '"' || c == '\'' || c == '\\' || c == '$' || c == '`' || c == '\t') return std::nullopt;
        arg.push_back(c);
      }
    }
    auto plain = unpercent(arg);
    if (!plain) return std::nullopt;
    args.push_back(std::move(*plain));
  }
  return args;
}

void written_entry(std::string_view executable) {
  auto text = platform::autostart_entry(executable);
  if (!text) return;
  FUZZ_CHECK(!executable.empty());
  FUZZ_CHECK(platform::autostart_entry_enabled(*text));
  std::optional<std::string> exec;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    FUZZ_CHECK(nl != std::string_view::npos);  // every line ends, none is cut by the path
    const auto line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (line.starts_with("Exec=")) {
      FUZZ_CHECK(!exec);
      exec = std::string(line.substr(5));
    }
  }
  FUZZ_CHECK(exec.has_value());
  const auto value = unescape_value(*exec);
  FUZZ_CHECK(value.has_value());
  const auto args = exec_arguments(*value);
  FUZZ_CHECK(args.has_value());
  FUZZ_CHECK(args->size() == 2);
  FUZZ_CHECK((*args)[0] == executable);
  FUZZ_CHECK((*args)[1] == platform::kAutostartArgument);
}

void read_entry(std::string_view text) {
  (void)platform::autostart_entry_enabled(text);
  const std::string hidden = "[Desktop Entry]\nHidden=true\n" + std::string(text);
  FUZZ_CHECK(!platform::autostart_entry_enabled(hidden));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::as_text(data + 1, size - 1);
  if ((data[0] & 1) == 0)
    written_entry(rest);
  else
    read_entry(rest);
  return 0;
}
