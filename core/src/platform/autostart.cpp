#include "platform/autostart.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace zandrel::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// What the desktops' autostart lists show beside the name; the icon is the one the package installs
// into the hicolor theme.
constexpr std::string_view kComment = "Push-to-talk dictation into any application";
constexpr std::string_view kIcon = "zandrel";
constexpr std::string_view kHiddenKey = "Hidden";
constexpr std::string_view kGnomeEnabledKey = "X-GNOME-Autostart-enabled";
// The keys the entry is written with (the on/off switches among them); an older entry's other keys are
// carried over.
constexpr std::string_view kWrittenKeys[] = {"Type", "Version", "Name", "Comment", "Icon", "TryExec", "Exec",
                                             "Terminal", kGnomeEnabledKey, kHiddenKey};

// What the user's switches say; none: the key is absent.
struct Switches {
  std::optional<std::string> hidden;
  std::optional<std::string> gnome_enabled;
};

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

namespace {

// The entry with the user's switches and the carried-over lines.
Result<std::string> entry_text(std::string_view executable, const Switches& switches,
                               const std::vector<std::string>& kept) {
  if (executable.empty()) return fail("No executable to start at login", ErrorKind::NotFound);
  ZN_TRY_ASSIGN(auto exe, desktop_exec_argument(executable));
  // TryExec is a plain string value: only its backslashes need escaping (control characters were
  // refused above, and an absolute path starts with no space).
  std::string try_exec;
  for (char c : executable) {
    if (c == '\\') try_exec.push_back('\\');
    try_exec.push_back(c);
  }
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.0\n";
  out += "Name=Zandrel\n";
  out += "Comment=" + std::string(kComment) + "\n";
  out += "Icon=" + std::string(kIcon) + "\n";
  out += "TryExec=" + try_exec + "\n";
  out += "Exec=" + exe + " " + std::string(kAutostartArgument) + "\n";
  out += "Terminal=false\n";
  out += std::string(kGnomeEnabledKey) + "=" + switches.gnome_enabled.value_or("true") + "\n";
  if (switches.hidden) out += std::string(kHiddenKey) + "=" + *switches.hidden + "\n";
  for (const auto& line : kept) out += line + "\n";
  return out;
}

}  // namespace

Result<std::string> autostart_entry(std::string_view executable) { return entry_text(executable, {}, {}); }

Result<std::optional<std::string>> updated_autostart_entry(std::string_view existing, std::string_view executable) {
  Switches switches;
  std::vector<std::string> kept;
  for_each_entry_key(existing, [&](std::string_view key, std::string_view value) {
    if (key == kHiddenKey) switches.hidden = std::string(value);
    if (key == kGnomeEnabledKey) switches.gnome_enabled = std::string(value);
    // A localised form ("Name[de]") goes with its key.
    const auto base = key.substr(0, key.find('['));
    if (std::find(std::begin(kWrittenKeys), std::end(kWrittenKeys), base) == std::end(kWrittenKeys))
      kept.push_back(std::string(key) + "=" + std::string(value));
  });
  ZN_TRY_ASSIGN(auto text, entry_text(executable, switches, kept));
  if (text == existing) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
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
