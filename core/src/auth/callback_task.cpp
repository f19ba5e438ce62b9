#include "auth/callback_task.hpp"

#include <fmt/format.h>

#include <optional>
#include <shared_mutex>

#include "auth/callback_pages.hpp"
#include "auth/commands.hpp"
#include "auth/oauth_flow.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/executor.hpp"
#include "observability/observability.hpp"

namespace zandrel::auth::service {
namespace {

// The link the windows get for a callback that reached the loopback server.
std::string callback_link(std::uint16_t port, const std::string& full) {
  std::string link = full;
  const std::string prefix = fmt::format("http://127.0.0.1:{}/callback", port);
  if (auto at = link.find(prefix); at != std::string::npos) link.replace(at, prefix.size(), "zandrel://auth/callback");
  return link;
}

// Completes the sign-in the callback belongs to: none on success (the windows have heard of it), or
// the text of its failure.
std::optional<std::string> complete_sign_in(const AuthApp& app, const SharedAuthService& auth,
                                            const std::string& link, const std::string& target) {
  auto params = parse_callback_deep_link(link);
  if (!params) {
    log::error(kLogTarget, "Failed to parse auth callback URL: {}", redact_query(link));
    return std::string(read_callback_query(target_query(target)).error ? kCallbackDeclinedText
                                                                       : kCallbackMissingCodeText);
  }
  log::info(kLogTarget, "Processing auth callback directly (has_code={}, has_desktop_code={})",
            params->code.has_value(), params->desktop_code.has_value());
  std::shared_lock lock(auth->lock);
  if (!params->state) params->state = std::string();
  auto result = auth->service.handle_auth_callback(*params);
  lock.unlock();  // the windows hear of it with the lock released
  if (result) {
    log::info(kLogTarget, "Auth callback succeeded: authenticated={}", result->status == AuthStatus::Authenticated);
    commands::emit_auth_state(app, to_auth_state(*result));
    return std::nullopt;
  }
  std::string failure = result.error().text();
  if (is_expected_callback_failure(failure)) {
    report_expected_callback_failure(failure);
    log::info(kLogTarget, "Auth callback processing did not complete: {}", failure);
  } else {
    log::error(kLogTarget, "Auth callback processing failed: {}", failure);
  }
  return failure;
}

}  // namespace

bool is_expected_callback_failure(std::string_view error) {
  std::string e = strings::ascii_lower(error);
  return e.find("no pending auth flow") != std::string::npos || e.starts_with("request failed:") ||
         e.find("oauth callback failed:") != std::string::npos ||
         e.find("server returned an error") != std::string::npos;
}

void report_expected_callback_failure(std::string_view error) {
  std::string e = strings::ascii_lower(error);
  const char* reason = e.find("no pending auth flow") != std::string::npos ? "no_pending_flow" : "http_or_server_failure";
  observability::add_breadcrumb("auth", "auth.callback_expected_failure", {{"reason", json::Value(reason)}});
}

void run_callback_server(const AuthApp& app, const SharedAuthService& auth, CallbackServer server) {
  const std::uint16_t port = server.listener.port();
  auto accepted = accept_callback_request(server.listener, port, server.state, auth->service.callback_settings(),
                                          auth->service.clock(), server.stop.get());
  if (!accepted) {
    log::info(kLogTarget, "Auth callback server: no callback received (sign-in not completed)");
    return;
  }
  const std::string full = fmt::format("http://127.0.0.1:{}{}", port, accepted->target);
  log::info(kLogTarget, "Auth callback received: {}", redact_query(full));
  const std::string link = callback_link(port, full);

  // The sign-in is completed (or fails) before the browser is answered, so the page it shows is the
  // outcome, and the windows learn of a failure with its reason instead of being left waiting.
  const std::optional<std::string> failure = complete_sign_in(app, auth, link, accepted->target);
  write_callback_response(failure ? not_completed_response() : success_response(), std::move(accepted->connection));
  log::info(kLogTarget, "Auth callback server shut down");
  if (!app.events) return;
  if (failure) app.events->emit(kAuthCallbackFailed, json::to_string(json::Value(*failure)));
  json::Writer w;
  w.string(link);
  app.events->emit("deep-link-open", std::move(w).str());
}

void start_callback_server(const AuthApp& app, const SharedAuthService& auth, CallbackServer server) {
  auto owned = std::make_shared<CallbackServer>(std::move(server));
  if (app.tasks) {
    app.tasks->post([app, auth, owned]() mutable { run_callback_server(app, auth, std::move(*owned)); });
    return;
  }
  // A thread the cell owns and joins; it sees the cell through a handle that does not own it.
  AuthServiceCell* cell = auth.get();
  cell->start_owned_thread([app, cell, owned]() mutable {
    set_thread_name("auth-callback");
    run_callback_server(app, SharedAuthService(SharedAuthService(), cell), std::move(*owned));
  });
}

AuthServiceCell::~AuthServiceCell() {
  service.stop_callback_servers();  // the waiting server ends at once
  std::lock_guard guard(threads_mutex_);
  for (auto& t : threads_)
    if (t.thread.joinable()) t.thread.join();
}

void AuthServiceCell::start_owned_thread(std::function<void()> job) {
  std::lock_guard guard(threads_mutex_);
  // Threads of sign-ins that have ended are joined here, so many sign-ins leave no threads behind.
  std::erase_if(threads_, [](OwnedThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(OwnedThread{std::thread([job = std::move(job), done] {
                                   job();
                                   done->store(true);
                                 }),
                                 done});
}

}  // namespace zandrel::auth::service
