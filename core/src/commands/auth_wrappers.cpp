// Wrappers of the sign-in commands and of `api_request`, the pages' pass-through to the maker's API.
// All of them are asynchronous and instrumented: a failure leaves one breadcrumb or error event, a crash
// of the body comes back as "{command}: panicked: {text}". Decoding failures are answered before the
// instrumented run starts and are reported nowhere.

#include "auth/api_request.hpp"
#include "auth/session_commands.hpp"
#include "commands/answer.hpp"
#include "commands/arg_records.hpp"
#include "commands/args.hpp"
#include "commands/wrappers_by_area.hpp"
#include "observability/observability.hpp"

namespace zandrel::commands {
namespace {

namespace svc = auth::service;
namespace cmd = auth::commands;
using observability::instrument_command;

Result<const svc::SharedAuthService*> auth_of(const Services& s, const Request& r) {
  if (s.auth_service == nullptr || !*s.auth_service) return fail(state_not_managed("authService", r.name()));
  return s.auth_service;
}

// The application handle of the sign-in bodies; never fails.
svc::AuthApp app_of(const Services& s) {
  if (s.auth_app) return *s.auth_app;
  svc::AuthApp app;
  app.events = s.events;
  app.blocking = s.blocking_pool;
  return app;
}

std::string state_json(const wire::AuthState& state) { return state.to_json(); }
std::string response_json(const auth::api_request::ApiProxyResponse& response) { return response.to_json(); }

// A body taking the application handle and the service, answered by `Write` (or null for a Status).
template <auto Body, auto Write>
void session_command(const Services& s, Request& r) {
  const svc::AuthApp app = app_of(s);
  ZN_ARG(r, const svc::SharedAuthService* auth, auth_of(s, r));
  answer_result(r, instrument_command(r.name(), [&] { return Body(app, *auth); }), Write);
}

template <auto Body>
void session_status_command(const Services& s, Request& r) {
  const svc::AuthApp app = app_of(s);
  ZN_ARG(r, const svc::SharedAuthService* auth, auth_of(s, r));
  answer_status(r, instrument_command(r.name(), [&] { return Body(app, *auth); }));
}

void get_auth_state(const Services& s, Request& r) {
  ZN_ARG(r, const svc::SharedAuthService* auth, auth_of(s, r));
  answer_result(r, instrument_command(r.name(), [&]() -> Result<wire::AuthState> { return cmd::get_auth_state(*auth); }),
                state_json);
}

void start_web_login(const Services& s, Request& r) {
  Args args(r);
  const svc::AuthApp app = app_of(s);
  ZN_ARG(r, const svc::SharedAuthService* auth, auth_of(s, r));
  ZN_ARG(r, std::string redirect_uri, args.text("redirectUri"));
  answer_result(r, instrument_command(r.name(), [&] { return cmd::start_web_login(app, *auth, redirect_uri); }),
                json_text);
}

void cancel_web_login(const Services& s, Request& r) {
  ZN_ARG(r, const svc::SharedAuthService* auth, auth_of(s, r));
  answer_status(r, instrument_command(r.name(), [&] { return cmd::cancel_web_login(*auth); }));
}

void handle_auth_callback(const Services& s, Request& r) {
  Args args(r);
  const svc::AuthApp app = app_of(s);
  ZN_ARG(r, const svc::SharedAuthService* auth, auth_of(s, r));
  svc::AuthCallbackParams params;
  ZN_ARG(r, params.code, args.opt_text("code"));
  ZN_ARG(r, params.desktop_code, args.opt_text("desktopCode"));
  ZN_ARG(r, params.state, args.text("state"));
  ZN_ARG(r, params.oauth_state, args.opt_text("oauthState"));
  ZN_ARG(r, params.redirect_uri, args.opt_text("redirectUri"));
  answer_result(r, instrument_command(r.name(), [&] { return cmd::handle_auth_callback(app, *auth, params); }),
                state_json);
}

void api_request(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, ApiProxyRequest request, args.required("request", decode_api_proxy_request));
  ZN_ARG(r, const svc::SharedAuthService* auth, auth_of(s, r));
  ZN_ARG(r, const std::string* base_url, lookup(s.api_base_url, "apiBaseUrl", r.name()));
  answer_result(r, instrument_command(r.name(), [&] { return auth::api_request::api_request(request, *auth, *base_url); }),
                response_json);
}

}  // namespace

void add_auth_wrappers(WrapperTable& t) {
  t[index_of("init_auth")] = session_status_command<cmd::init_auth>;
  t[index_of("get_auth_state")] = get_auth_state;
  t[index_of("check_session")] = session_command<cmd::check_session, state_json>;
  t[index_of("start_web_login")] = start_web_login;
  t[index_of("cancel_web_login")] = cancel_web_login;
  t[index_of("handle_auth_callback")] = handle_auth_callback;
  t[index_of("refresh_tokens")] = session_command<cmd::refresh_tokens, state_json>;
  t[index_of("logout")] = session_status_command<cmd::logout>;
  t[index_of("api_request")] = api_request;
}

}  // namespace zandrel::commands
