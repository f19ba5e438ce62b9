// Wrappers of the application commands, on the event-loop thread: quitting and relaunching, launch at
// login, the update state, and the fixed answers of the features this platform does not have (the
// managed push-to-talk key, the Fn key, input monitoring).

#include "base/log.hpp"
#include "commands/args.hpp"
#include "commands/settings_access.hpp"
#include "commands/wrappers_by_area.hpp"
#include "observability/observability.hpp"

namespace zandrel::commands {
namespace {

void get_launch_at_login(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  answer_result(r, app->launch_at_login_enabled(), json_bool);
}

void set_launch_at_login(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, AppHost * app, app_of(s, r));
  log::info("zandrel_desktop_lib::commands::settings", "set_launch_at_login: {}", enabled);
  answer_status(r, app->set_launch_at_login(enabled));
}

void quit_app(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  log::info("zandrel_desktop_lib::commands::app", "Quit requested from dashboard UI");
  app->quit();
  r.answer_ok("null");
}

void relaunch_app(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  app->relaunch();
  r.answer_ok("null");
}

// Only the pill's page records: the dashboard's word would start a held recording nobody hears.
void widget_ready_for_triggers(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  if (r.window_label() == kWidgetWindow) app->widget_ready_for_triggers();
  r.answer_ok("null");
}

void get_app_update_state(const Services&, Request& r) {
  r.answer_ok(observability::to_json(observability::app_update_state()));
}

// ---- fixed answers ----

void get_managed_push_to_talk_key(const Services& s, Request& r) {
  ZN_ARG(r, [[maybe_unused]] storage::ConfigState * config, config_of(s, r));
  r.answer_ok(json_text("Control+Meta"));
}

void answer_true(const Services&, Request& r) { r.answer_ok("true"); }
void answer_false(const Services&, Request& r) { r.answer_ok("false"); }
void answer_null(const Services&, Request& r) { r.answer_ok("null"); }
void answer_alt(const Services&, Request& r) { r.answer_ok(json_text("Alt")); }

}  // namespace

void add_app_wrappers(WrapperTable& t) {
  t[index_of("quit_app")] = quit_app;
  t[index_of("relaunch_app")] = relaunch_app;
  t[index_of("get_launch_at_login")] = get_launch_at_login;
  t[index_of("set_launch_at_login")] = set_launch_at_login;
  t[index_of("get_app_update_state")] = get_app_update_state;
  t[index_of("widget_ready_for_triggers")] = widget_ready_for_triggers;
  t[index_of("get_managed_push_to_talk_key")] = get_managed_push_to_talk_key;
  t[index_of("get_recommended_single_key_push_to_talk")] = answer_alt;
  t[index_of("ensure_fn_key_do_nothing")] = answer_false;
  t[index_of("restore_fn_key_setting")] = answer_null;
  t[index_of("open_input_monitoring_settings")] = answer_null;
  t[index_of("request_input_monitoring_access")] = answer_true;
}

}  // namespace zandrel::commands
