#include "shell/gtk/navigation_policy.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "shell/app_info.hpp"
#include "shell/page_bridge.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";

// A page's request for a new window: an address the opener accepts goes to the browser, from a view
// that shows our page; the view itself never leaves its page. The address is never logged (sign-in
// addresses carry state).
void open_new_window_request(WebKitWebView* view, const std::string& label, const char* uri) {
  const char* shown = webkit_web_view_get_uri(view);
  if (uri == nullptr || shown == nullptr || !is_own_page(shown) || !is_allowed_open_target(uri)) {
    log::warn(kLogTarget, "refused to open a new window for an address the opener does not take (window {})",
              label);
    return;
  }
  if (auto opened = open_in_browser(uri); !opened)
    log::warn(kLogTarget, "a link of window {} could not be opened: {}", label, opened.error().text());
  else
    log::info(kLogTarget, "opened a link of window {} in the browser", label);
}

// Our pages stay on our origin: every other address is refused here. A new window is never made.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  const auto decided = guard_c_callback("navigation policy", [&]() -> std::optional<gboolean> {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const auto& label = *static_cast<const std::string*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      open_new_window_request(view, label, uri);
      return TRUE;
    }
    if (uri != nullptr && is_own_page(uri)) return FALSE;
    log::warn(kLogTarget, "refused a navigation away from our pages (window {})", label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }, std::optional<gboolean>{});
  if (decided) return *decided;
  webkit_policy_decision_ignore(decision);  // refuse what could not be checked
  return TRUE;
}

}  // namespace

void keep_to_our_pages(WebKitWebView* view, const std::string& label) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<std::string*>(&label));
}

Status open_in_browser(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) return ok();
  std::string text = std::string("The link could not be opened: ") + (error ? error->message : "xdg-open did not start");
  if (error) g_error_free(error);
  return fail(std::move(text), ErrorKind::Unavailable);
}

}  // namespace zandrel::shell
