#include "shell/deep_link.hpp"

#include "base/log.hpp"
#include "base/strings.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib";

struct LinkParts {
  std::string_view scheme;
  std::string_view host;
  std::string_view path;
};

// Splits "scheme://host/path?query#fragment"; nothing when the text has no "scheme://".
std::optional<LinkParts> split_link(std::string_view link) {
  auto colon = link.find(':');
  if (colon == std::string_view::npos || link.substr(colon + 1, 2) != "//") return std::nullopt;
  LinkParts parts;
  parts.scheme = link.substr(0, colon);
  auto rest = link.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto slash = rest.find('/');
  parts.host = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  return parts;
}

bool is_our_scheme(std::string_view scheme) {
  return strings::iequals_ascii(scheme, "zandrel") || strings::iequals_ascii(scheme, "zandrel-dev");
}

// Outside text for a log line: printable ASCII kept, everything else shown as "?", at most 200 bytes.
std::string loggable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) {
    auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  return out;
}

}  // namespace

LaunchArguments parse_launch_arguments(std::span<const std::string> argv, std::string_view scheme_prefix) {
  LaunchArguments out;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const auto& arg = argv[i];
    if (arg == kAutostartArgument) out.autostart = true;
    if (!out.link && !scheme_prefix.empty() && arg.starts_with(scheme_prefix)) out.link = arg;
  }
  return out;
}

DeepLinkKind classify_deep_link(std::string_view link) {
  auto parts = split_link(link);
  if (!parts || !is_our_scheme(parts->scheme)) return DeepLinkKind::Unknown;
  const bool bare = parts->path.empty() || parts->path == "/";
  if (parts->host == "auth" && parts->path == "/callback") return DeepLinkKind::AuthCallback;
  if (parts->host == "focus" && bare) return DeepLinkKind::Focus;
  if (parts->host == "toggle-recording" && bare) return DeepLinkKind::ToggleRecording;
  return DeepLinkKind::Unknown;
}

DeepLinkKind route_deep_link(const std::string& link, const DeepLinkHandlers& handlers) {
  auto kind = classify_deep_link(link);
  switch (kind) {
    case DeepLinkKind::Focus:
      if (handlers.focus) handlers.focus(link);
      break;
    case DeepLinkKind::AuthCallback:
      if (handlers.auth_callback) handlers.auth_callback(link);
      break;
    case DeepLinkKind::ToggleRecording:
      log::info(kLogTarget, "Deep link: toggling recording");
      if (handlers.toggle_recording) handlers.toggle_recording();
      break;
    case DeepLinkKind::Unknown: {
      // The query may carry codes or tokens, the userinfo before the host a password: only the
      // scheme, host and path reach the log.
      auto parts = split_link(link);
      std::string shown;
      if (parts) {
        const auto at = parts->host.rfind('@');
        shown = at == std::string_view::npos
                    ? fmt::format("{}://{}{}", parts->scheme, parts->host, parts->path)
                    : fmt::format("{}://<redacted>@{}{}", parts->scheme, parts->host.substr(at + 1), parts->path);
      } else {
        shown = std::string(link.substr(0, link.find_first_of("?#")));
      }
      log::warn(kLogTarget, "Refusing unknown deep link {}", loggable(shown));
      break;
    }
  }
  return kind;
}

void handle_second_instance(std::span<const std::string> argv, const DeepLinkHandlers& handlers,
                            std::string_view scheme_prefix) {
  auto args = parse_launch_arguments(argv, scheme_prefix);
  // A start at login must not pop the dashboard up. Nor may the toggle link: the dashboard would take
  // the focus from the window being dictated into, and the text could only ever land on the clipboard.
  const bool toggles = args.link && classify_deep_link(*args.link) == DeepLinkKind::ToggleRecording;
  if (!args.autostart && !toggles && handlers.show_dashboard) handlers.show_dashboard();
  if (handlers.surface_widget) handlers.surface_widget();
  if (args.link) route_deep_link(*args.link, handlers);
}

}  // namespace zandrel::shell
