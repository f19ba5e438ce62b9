#include "platform/autostart.hpp"

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace zandrel::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Splits an entry into lines and yields the key/value pairs of its [Desktop Entry] group.
template <class F>
void for_each_entry_key(std::string_view text, F&& f) {
  bool in_group = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    f(strings::trim_ascii(line.substr(0, eq)), strings::trim_ascii(line.substr(eq + 1)));
  }
}

}  // namespace

Result<std::string> desktop_exec_argument(std::string_view arg) {
  if (!utf8::is_valid(arg)) return fail("An autostart command cannot hold invalid UTF-8", ErrorKind::Parse);
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return fail("An autostart command cannot hold control characters", ErrorKind::Parse);
  }
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  // First the quoting of the Exec key, then the escapes of a string value (a backslash doubled).
  std::string quoted;
  if (quote) quoted.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');
  }
  if (quote) quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<std::string> autostart_entry(std::string_view executable) {
  if (executable.empty()) return fail("No executable to start at login", ErrorKind::NotFound);
  ZN_TRY_ASSIGN(auto exe, desktop_exec_argument(executable));
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.0\n";
  out += "Name=Zandrel\n";
  out += "Exec=" + exe + " " + std::string(kAutostartArgument) + "\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

bool autostart_entry_enabled(std::string_view text) {
  bool enabled = true;
  for_each_entry_key(text, [&](std::string_view key, std::string_view value) {
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  });
  return enabled;
}

std::filesystem::path autostart_file(const std::filesystem::path& config_home) {
  return config_home / "autostart" / kAutostartFileName;
}

}  // namespace zandrel::platform
