#pragma once
// Command lines and `zandrel:` links: what a start of the program (the first one, or a second one
// handed over to the running instance) asks for.
//
// A command line is the program path followed by its arguments. `--autostart` marks a start at login:
// the dashboard stays hidden. The first argument that starts with the scheme prefix ("zandrel:") is the
// start's link; later ones are ignored. A link is one of:
//   zandrel://focus                 bring the application forward
//   zandrel://auth/callback?…       a sign-in result, for the sign-in handler
//   zandrel://toggle-recording      start or stop a recording, exactly as the toggle chord does
// (the scheme in any ASCII case, "zandrel-dev" too; a trailing "/" after focus and toggle-recording
// is allowed). Every other link is refused with a log line and does nothing.
//
// `handle_second_instance` runs on the event-loop thread, with the handlers the setup gives it; every
// handler is optional and none may throw.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zandrel::shell {

inline constexpr std::string_view kAutostartArgument = "--autostart";
inline constexpr std::string_view kDefaultSchemePrefix = "zandrel:";

struct LaunchArguments {
  bool autostart = false;             // some argument equals "--autostart"
  std::optional<std::string> link;    // the first argument that starts with the scheme prefix
};

// Reads a command line. `argv[0]` (the program path) is never taken for an argument.
LaunchArguments parse_launch_arguments(std::span<const std::string> argv,
                                       std::string_view scheme_prefix = kDefaultSchemePrefix);

enum class DeepLinkKind { Focus, AuthCallback, ToggleRecording, Unknown };

DeepLinkKind classify_deep_link(std::string_view link);

// What a link or a second start can make the running instance do. The setup connects them:
// `show_dashboard` shows and focuses an existing dashboard (never creates one); `surface_widget`
// shows the pill when `ui.show_overlay` is on and `ui.auto_hide_overlay_when_idle` is off;
// `auth_callback` and `focus` receive the link unchanged (the setup sends it to the windows as
// `deep-link://open`, where the dashboard completes the sign-in); `toggle_recording` drives the
// toggle path of the recording triggers.
struct DeepLinkHandlers {
  std::function<void()> show_dashboard;
  std::function<void()> surface_widget;
  std::function<void(const std::string& link)> auth_callback;
  std::function<void(const std::string& link)> focus;
  std::function<void()> toggle_recording;
};

// Sends one link to its handler; an unknown link is logged (scheme, host and path only, never the
// query or the userinfo) and refused. Returns the link's kind.
DeepLinkKind route_deep_link(const std::string& link, const DeepLinkHandlers& handlers);

// What the running instance does when a second start hands its command line over: shows the
// dashboard unless the start is `--autostart` or its link is `zandrel://toggle-recording` (the focus
// stays with the window being dictated into), surfaces the widget (in every case), then routes the
// first link of the command line, if any.
void handle_second_instance(std::span<const std::string> argv, const DeepLinkHandlers& handlers,
                            std::string_view scheme_prefix = kDefaultSchemePrefix);

}  // namespace zandrel::shell
