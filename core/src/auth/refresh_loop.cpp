/*
 * Decides at intervals whether the session's tokens need refreshing, and backs off or gives up
 * when that fails. run waits, calls check and uses the returned time as its next wait; check reads
 * the snapshot, refreshes if needed and calls hard_stop once terminal failures reach the cap. The
 * two counters belong to the loop object and have no lock, so run and check must stay on one
 * thread.
 */
#include "auth/refresh_loop.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>

#include "auth/commands.hpp"
#include "auth/token_refresh.hpp"
#include "base/log.hpp"

namespace zandrel::auth::service {
namespace {

// Stops at the maximum, since wrapping round to 0 would read as no failures and bring back the
// shortest wait.
std::uint32_t saturating_increment(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

}  // namespace

std::chrono::seconds refresh_wait(std::uint32_t consecutive_failures) {
  if (consecutive_failures == 0) return kRefreshBaseWait;
  // Capping the exponent before the shift keeps the shift within 64 bits however many failures
  // pile up. One failure gives 60 s, five give 960 s, and six give 1920 s, which is cut to 1800 s.
  const std::uint32_t exponent = std::min(consecutive_failures, kRefreshBackoffExponentCap);
  return std::min(kRefreshBaseWait * (std::int64_t{1} << exponent), std::chrono::seconds(kRefreshLongestWait));
}

std::chrono::seconds BackgroundRefresh::check() {
  std::shared_lock lock(auth_->lock);
  AuthService& service = auth_->service;
  const AuthSnapshot snapshot = service.get_state();

  bool refresh = false;
  if (!snapshot.has_refresh_token) {
  } else if (snapshot.status == AuthStatus::Authenticated && !snapshot.token_expiry_ms) {
    log::info(kLogTarget, "Background refresh check: authenticated but no token_expiry_ms");
  } else if (snapshot.status == AuthStatus::Authenticated) {
    const std::int64_t now = now_ms(service.clock());
    std::int64_t remaining = 0;
    // now is at least 0, so the difference can only overflow downwards, for an expiry far in the
    // past. The smallest value then counts as expired.
    if (__builtin_sub_overflow(*snapshot.token_expiry_ms, now, &remaining))
      remaining = std::numeric_limits<std::int64_t>::min();
    if (remaining < kRefreshMarginMs) {
      log::info(kLogTarget, "Background refresh check: token expires in {}ms (margin={}ms), triggering refresh", remaining,
                kRefreshMarginMs);
      refresh = true;
    }
  } else if (snapshot.status == AuthStatus::SessionExpired) {
    log::info(kLogTarget, "Background refresh check: status=SessionExpired, will retry refresh");
    refresh = true;
  }
  if (!refresh) {
    // A check that finds nothing to refresh clears both counts, so failures add up only over
    // refresh attempts in successive checks.
    reset();
    return refresh_wait(0);
  }

  log::info(kLogTarget, "Background refresh: triggering proactive token refresh (consecutive_failures={})",
            consecutive_failures_);
  auto result = service.refresh_tokens();
  if (result) {
    if (consecutive_failures_ > 0) {
      log::info(kLogTarget, "Background refresh recovered after {} failed attempt(s)", consecutive_failures_);
    } else {
      log::info(kLogTarget, "Background refresh succeeded");
    }
    reset();
    const wire::AuthState state = to_auth_state(*result);
    lock.unlock();  // the windows hear of it with the lock released
    commands::emit_auth_state(app_, state);
    return refresh_wait(0);
  }

  const std::string& error = result.error().text();
  consecutive_failures_ = saturating_increment(consecutive_failures_);
  const bool terminal = is_terminal_refresh_error(error);
  // A transient failure lengthens the wait but neither adds to auth_failures_ nor clears it:
  // terminal, transient, terminal leaves the counts at 3 and 2.
  if (terminal) auth_failures_ = saturating_increment(auth_failures_);
  log::info(kLogTarget, "Background refresh failed (attempt {}, auth_failures {}, transient {}): {}",
            consecutive_failures_, auth_failures_, !terminal, error);
  if (auth_failures_ < kRefreshHardStopCap) {
    // A failed refresh returns no snapshot, so the state to emit is read from the service while
    // the lock is still held.
    const wire::AuthState state = to_auth_state(service.get_state());
    lock.unlock();
    commands::emit_auth_state(app_, state);
    return refresh_wait(consecutive_failures_);
  }
  const wire::AuthState state = hard_stop();
  lock.unlock();
  commands::emit_auth_state(app_, state);
  return refresh_wait(0);
}

wire::AuthState BackgroundRefresh::hard_stop() {
  AuthService& service = auth_->service;
  log::warn(kLogTarget,
            "Background refresh hit hard-stop cap ({} auth failures); clearing refresh token to break the retry loop. "
            "Re-authentication required.",
            auth_failures_);
  // A missing store is skipped and a failed erase is only logged. The snapshot set below says that
  // there is no refresh token, and that is what keeps check idle.
  service.with_credential_store([](CredentialFileStore* store) {
    if (!store) return;
    if (auto cleared = store->clear_refresh_token(); !cleared)
      log::warn(kLogTarget, "Hard-stop: failed to clear refresh token: StorageError: {}", cleared.error().text());
  });
  // Starting from the current snapshot keeps the user in it.
  AuthSnapshot snapshot = service.get_state();
  snapshot.status = AuthStatus::SessionExpired;
  snapshot.error = std::string(kSessionExpiredText);
  snapshot.token_expiry_ms.reset();
  snapshot.has_refresh_token = false;
  service.set_state(std::move(snapshot));
  reset();
  return to_auth_state(service.get_state());
}

void BackgroundRefresh::run(std::stop_token stop) {
  log::info(kLogTarget, "Background auth refresh timer started");
  reset();
  Clock& clock = auth_->service.clock();
  std::mutex mutex;
  std::condition_variable_any cv;
  auto wait = refresh_wait(0);
  while (!stop.stop_requested()) {
    // With the system clock a stop request cuts the wait short, and the constant false predicate
    // keeps a spurious wake-up from ending it. With another clock, a stop is noticed once
    // sleep_for returns.
    if (&clock == &SystemClock::instance()) {
      std::unique_lock lock(mutex);
      if (cv.wait_for(lock, stop, wait, [] { return false; }) || stop.stop_requested()) return;
    } else {
      clock.sleep_for(wait);
      if (stop.stop_requested()) return;
    }
    wait = check();
  }
}

std::jthread start_background_refresh(AuthApp app, SharedAuthService auth) {
  // The lambda owns the loop and, through it, a share of the service for as long as the thread
  // runs. It is mutable because run changes the counters.
  return std::jthread([loop = BackgroundRefresh(std::move(app), std::move(auth))](std::stop_token stop) mutable {
    set_thread_name("auth-refresh");
    loop.run(std::move(stop));
  });
}

}  // namespace zandrel::auth::service
