#pragma once
// The background session refresh: keeps a signed-in session usable while the application runs.
//
// Every 30 s (longer after failures: 30 s x 2^min(n, 6), at most 1800 s) it looks at the session
// snapshot. With a stored refresh token and either less than 300000 ms left on the access token or a
// session marked expired, it runs `AuthService::refresh_tokens` and emits the resulting state. Failures
// the refresh calls terminal are counted apart; at the sixth the loop erases the stored refresh token,
// marks the session expired and then stays idle until a new sign-in stores a refresh token.
//
// `BackgroundRefresh::check` is one check (tests drive it directly); `start_background_refresh` runs
// the checks on a thread of its own ("auth-refresh") until the returned handle is dropped. The service
// lock is held for reading during a check, never while waiting, and released before the state goes to
// the windows. Log target
// "zandrel_desktop_lib::auth::service".

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "auth/service.hpp"

namespace zandrel::auth::service {

inline constexpr std::chrono::seconds kRefreshBaseWait{30};
inline constexpr std::uint32_t kRefreshBackoffExponentCap = 6;
inline constexpr std::chrono::seconds kRefreshLongestWait{1800};
inline constexpr std::uint32_t kRefreshHardStopCap = 6;

// The wait before the next check after `consecutive_failures` failed refreshes.
std::chrono::seconds refresh_wait(std::uint32_t consecutive_failures);

class BackgroundRefresh {
 public:
  BackgroundRefresh(AuthApp app, SharedAuthService auth) : app_(std::move(app)), auth_(std::move(auth)) {}

  // One check (the service lock is taken for reading inside); returns the wait before the next.
  std::chrono::seconds check();

  [[nodiscard]] std::uint32_t consecutive_failures() const { return consecutive_failures_; }
  [[nodiscard]] std::uint32_t auth_failures() const { return auth_failures_; }

  // Logs the start, then waits and checks until `stop` is requested.
  void run(std::stop_token stop);

 private:
  void reset() { consecutive_failures_ = auth_failures_ = 0; }
  // Marks the session expired for good; the state the windows are to hear of.
  wire::AuthState hard_stop();

  AuthApp app_;
  SharedAuthService auth_;
  std::uint32_t consecutive_failures_ = 0;
  std::uint32_t auth_failures_ = 0;
};

// background_refresh_loop: the loop on its own thread; stopping and joining it is the handle's
// destruction (the application keeps it for its whole life).
std::jthread start_background_refresh(AuthApp app, SharedAuthService auth);

}  // namespace zandrel::auth::service
