/*
 * Renews the signed-in session at the refresh endpoint and decides what a failure means for it.
 * refresh_tokens runs the steps in order under one lock: start_refresh reads the stored session
 * and may settle the matter without a request, request_token_refresh asks the service,
 * classify_refresh_answer turns the answer into a verdict, and apply_refresh_verdict changes store
 * and state to match. Failures are classified by their text, so the messages built by
 * request_token_refresh and the phrase lists depend on each other. The store's write lock is not
 * held during the request, which is why store_renewal reads the session again before writing.
 */
#include "auth/token_refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "auth/api_error.hpp"
#include "auth/service.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"

namespace zandrel::auth::service {
namespace {

// A failure text with any of these is a revoked refresh token.
constexpr std::array<std::string_view, 3> kRevokedPhrases = {"auth_refresh_revoked", "invalid_grant",
                                                              "notauthorizedexception"};
// ...as is a validation refusal of the request, which the service sends for a token it no longer knows.
constexpr std::array<std::string_view, 2> kRevokedTogether = {"status 400", "val_validation_error"};
// Nobody could answer now: these outrank the terminal phrases below.
constexpr std::array<std::string_view, 10> kTransientPhrases = {
    "connection refused", "timed out",  "temporarily unavailable", "dns",        "network",
    "status 500",         "status 502", "status 503",              "status 504", "status 429"};
// Compared with text already put in lower case, so a phrase with a capital letter would not match;
// the same holds for the lists above.
constexpr std::array<std::string_view, 10> kTerminalPhrases = {
    "invalid or expired token", "re-authentication required",       "no refresh token available",
    "no stored credentials",    "user not found for token refresh", "device mismatch",
    "decryption failed",        "status 400",                       "status 401",
    "status 403"};

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return contains(text, p); });
}

template <std::size_t N>
bool contains_all(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::all_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return contains(text, p); });
}

}  // namespace

// Example: "Token refresh failed (status 400, code VAL_VALIDATION_ERROR): ..." holds both phrases
// of the pair once lowered and counts as revoked. Status 400 with another code does not, and falls
// to the terminal list.
bool is_refresh_revoked_error(std::string_view error) {
  const std::string e = strings::ascii_lower(error);
  return contains_any(e, kRevokedPhrases) || contains_all(e, kRevokedTogether);
}

bool is_terminal_refresh_error(std::string_view error) {
  const std::string e = strings::ascii_lower(error);
  // Matches the prefix request_token_refresh puts on transport failures, 429 and 5xx. Changing the
  // wording there without changing it here would send those texts on to the phrase lists.
  if (e.starts_with("request failed:")) return false;  // transport failures, 5xx and 429 answers
  // Has to precede the terminal test, as one text can match both lists: a status 401 whose message
  // mentions "network" counts as not terminal.
  if (contains_any(e, kTransientPhrases)) return false;
  return contains_any(e, kTerminalPhrases);
}

RefreshVerdict classify_refresh_answer(const Result<wire::TokenRefreshResponse>& answer) {
  if (answer) {
    if (answer->success) return {RefreshOutcome::Refreshed, {}};
    return {RefreshOutcome::Terminal, "Token refresh returned success=false"};
  }
  const std::string& error = answer.error().text();
  // Revocation is tested first because its texts can also match the terminal list, for instance
  // through "status 400", and that verdict would leave the dead token in the store.
  if (is_refresh_revoked_error(error)) return {RefreshOutcome::Revoked, error};
  if (is_terminal_refresh_error(error)) return {RefreshOutcome::Terminal, error};
  // Whatever matches no list is transient, so an unfamiliar failure does not end the session.
  return {RefreshOutcome::Transient, error};
}

// ---- the network step ----

Result<wire::TokenRefreshResponse> AuthService::request_token_refresh(std::string_view encrypted_refresh_token,
                                                                      std::string_view device_fingerprint) {
  const std::string url = api_base_url_ + "/auth/desktop/refresh";
  log::info(kLogTarget, "request_token_refresh: POST {} (token_len={}, fingerprint_len={})", url,
            encrypted_refresh_token.size(), device_fingerprint.size());
  wire::TokenRefreshRequest body{encrypted_refresh_token, device_fingerprint};
  auto request = http::Request::json_post(url, body.to_json());
  request.timeout = options_.request_timeout;
  auto response = http_->send(request);
  if (!response) return fail(fmt::format("Request failed: {}", response.error().text()));
  if (!response->ok()) {
    ApiError error = parse_api_error(response->body);
    // These answers get the "Request failed:" prefix, unlike other refusals. A 503 thus reads as a
    // passing fault, while a 401 becomes "Token refresh failed (status 401): ..." and matches a
    // terminal phrase.
    if (response->status == 429 || (response->status >= 500 && response->status <= 599))
      return fail(fmt::format("Request failed: refresh endpoint returned status {} ({})", response->status, error.message));
    // The code has to be part of the text, since the check for a revoked token sees nothing but
    // the text.
    if (error.code)
      return fail(fmt::format("Token refresh failed (status {}, code {}): {}", response->status, *error.code, error.message));
    return fail(fmt::format("Token refresh failed (status {}): {}", response->status, error.message));
  }
  auto parsed = wire::TokenRefreshResponse::from_json(response->body);
  if (!parsed) return fail(fmt::format("Failed to parse response: {}", parsed.error().text()));
  return std::move(*parsed);
}

// ---- the refresh, step by step ----

Result<AuthSnapshot> AuthService::refresh_tokens() {
  log::info(kLogTarget, "refresh_tokens: entering, acquiring refresh lock");
  // Held until the verdict is applied, network wait included. A second caller waits here and then
  // reads the session the first one stored, so it normally finds a fresh token and does not spend
  // the refresh token again.
  std::lock_guard refresh(refresh_lock_);
  log::info(kLogTarget, "refresh_tokens: refresh lock acquired");

  ZN_TRY_ASSIGN(RefreshStart start, start_refresh());
  // A snapshot means no request is needed; the other alternative is the session to renew.
  if (auto* fresh = std::get_if<AuthSnapshot>(&start)) return *fresh;
  const StoredCredentials& stored = std::get<StoredCredentials>(start);

  log::info(kLogTarget, "refresh_tokens: calling API at {}/auth/desktop/refresh (fingerprint_len={})", api_base_url_,
            stored.device_fingerprint.size());
  // No store lock is held at this point: start_refresh released its own on return. A logout can
  // therefore go through while the request runs.
  auto answer = request_token_refresh(stored.encrypted_refresh_token, stored.device_fingerprint);
  if (answer) {
    log::info(kLogTarget, "refresh_tokens: API call succeeded, success={}", answer->success);
  } else {
    log::info(kLogTarget, "refresh_tokens: API call FAILED: {}", answer.error().text());
  }
  return apply_refresh_verdict(stored, answer, classify_refresh_answer(answer));
}

// The stored session and whether it needs the service: a token with more than the margin left is only
// re-stated (the call ends with it); a session without a refresh token ends expired.
Result<AuthService::RefreshStart> AuthService::start_refresh() {
  // Shared hold on the slot for as long as store_ is used, including the load that may block on
  // file work.
  std::shared_lock slot(store_lock_);
  if (!store_) {
    log::error(kLogTarget, "refresh_tokens: storage not initialized");
    return fail(std::string(kStorageNotInitialized));
  }
  auto loaded = store_->load();
  if (!loaded) {
    auto text = storage_error(loaded.error());
    log::warn(kLogTarget, "refresh_tokens: failed to read credentials: {}", text);
    return fail(text);
  }
  // Two layers: the Result says whether reading worked, the optional inside it whether a session
  // is stored.
  if (!*loaded) {
    log::info(kLogTarget, "refresh_tokens: no stored credentials found");
    return fail("No stored credentials");
  }
  StoredCredentials stored = std::move(**loaded);
  const std::int64_t now = now_ms(clock());
  const bool has_refresh = !stored.encrypted_refresh_token.empty();
  log::info(kLogTarget,
            "refresh_tokens: token_expiry_ms={}, now_ms={}, remaining_ms={}, has_refresh_token={}, refresh_token_len={}",
            stored.token_expiry_ms, now, remaining_ms(stored.token_expiry_ms, now), has_refresh,
            stored.encrypted_refresh_token.size());
  // Strictly greater: a token with exactly the margin left is renewed. An expiry of 0, as left by
  // a cleared refresh token, fails this test and ends at the missing-token check below.
  if (stored.token_expiry_ms > now + kRefreshMarginMs) {
    log::info(kLogTarget, "refresh_tokens: token still fresh ({}ms remaining)", remaining_ms(stored.token_expiry_ms, now));
    AuthSnapshot fresh{AuthStatus::Authenticated, stored.user, std::nullopt, stored.token_expiry_ms, has_refresh};
    set_state(fresh);
    return RefreshStart{std::move(fresh)};
  }
  if (!has_refresh) {
    log::info(kLogTarget, "refresh_tokens: encrypted_refresh_token is empty; cannot refresh");
    // The flag is false here and after a revocation, and true after a terminal error, where the
    // refresh token stays in the store.
    set_state(expired_state(stored.user, false));
    return fail("No refresh token available");
  }
  return RefreshStart{std::move(stored)};
}

Result<AuthSnapshot> AuthService::apply_refresh_verdict(const StoredCredentials& stored,
                                                        const Result<wire::TokenRefreshResponse>& answer,
                                                        const RefreshVerdict& verdict) {
  switch (verdict.outcome) {
    case RefreshOutcome::Refreshed:
      // Reading the answer is valid here because classify_refresh_answer gives Refreshed just for
      // an answer that holds a response with success true.
      return store_renewal(stored, answer->tokens);
    case RefreshOutcome::Revoked:
      // A failure to erase is logged inside and not returned, so the session is marked expired and
      // the service's error reported either way.
      erase_revoked_refresh_token();
      set_state(expired_state(stored.user, false));
      return fail(verdict.error);
    case RefreshOutcome::Terminal:
      // An answer with success false ends the same way, without the line: the service gave no reason.
      if (!answer)
        log::info(kLogTarget, "Terminal refresh error, marking session expired (credentials preserved for retry): {}",
                  verdict.error);
      set_state(expired_state(stored.user, true));
      return fail(verdict.error);
    // Neither store nor state is touched, so a later call can try again with the same refresh
    // token.
    case RefreshOutcome::Transient:
      break;
  }
  return fail(verdict.error);
}

// Writes the renewed tokens over the session they renew. A logout or a new sign-in while the request
// ran: the renewal belongs to a session that is no longer stored, so it is dropped rather than written
// over (or in place of) the current one.
Result<AuthSnapshot> AuthService::store_renewal(const StoredCredentials& stored, const wire::ApiTokens& tokens) {
  // Counted from the moment the answer is handled, before any waiting for the locks below.
  const std::int64_t expiry = expiry_after(now_ms(clock()), tokens.expires_in);
  std::shared_lock slot(store_lock_);
  if (!store_) return fail(std::string(kStorageNotInitialized));
  {
    auto guard = store_->lock_writes();
    // Passes the guard, since the plain load could try to take the same lock again. Lock, reload,
    // comparison and write form one unit that a logout or sign-in cannot split.
    auto current = store_->load(guard);
    if (!current) return fail(storage_error(current.error()));
    if (!*current) {
      log::info(kLogTarget, "refresh_tokens: credentials were removed during the refresh; discarding renewal");
      return fail("No stored credentials");
    }
    // The refresh token serves as the session's identity: if "A" was sent and the store now holds
    // "B", the renewal of "A" is dropped.
    if ((*current)->encrypted_refresh_token != stored.encrypted_refresh_token) {
      log::info(kLogTarget, "refresh_tokens: session changed during the refresh; discarding renewal");
      return fail("Session changed during token refresh");
    }
    // Built on the stored record, so the device fingerprint and user carry over unchanged.
    StoredCredentials renewed = std::move(**current);
    renewed.access_token = tokens.access_token;
    renewed.token_expiry_ms = expiry;
    // An answer may come without a new refresh token; the old one is then kept, as an empty value
    // would mean that none is held.
    if (!tokens.encrypted_refresh_token.empty()) renewed.encrypted_refresh_token = tokens.encrypted_refresh_token;
    if (auto written = store_->write_file(guard, renewed); !written) return fail(storage_error(written.error()));
  }
  // The write lock has been released by now, so state is published after the file is written and
  // without blocking other writers.
  AuthSnapshot state{AuthStatus::Authenticated, stored.user, std::nullopt, expiry, true};
  set_state(state);
  return state;
}

// A revoked refresh token is erased from the file, so the background refresh stops asking with it.
void AuthService::erase_revoked_refresh_token() {
  std::shared_lock slot(store_lock_);
  if (!store_) return;
  auto guard = store_->lock_writes();
  // Wrapped in a lambda so that a failed read and a failed write both end in the one warning
  // below. No stored session counts as success, since there is nothing to erase.
  Status cleared = [&]() -> Status {
    auto current = store_->load(guard);
    if (!current) return fail(storage_error(current.error()));
    if (!*current) return ok();
    StoredCredentials record = std::move(**current);
    record.encrypted_refresh_token.clear();
    // With expiry 0 and no refresh token, the next start_refresh stops at "No refresh token
    // available" without sending a request.
    record.token_expiry_ms = 0;
    if (auto written = store_->write_file(guard, record); !written) return fail(storage_error(written.error()));
    return ok();
  }();
  if (!cleared) {
    log::warn(kLogTarget, "Failed to clear revoked refresh token from storage: {}", cleared.error().text());
  } else {
    log::info(kLogTarget, "Refresh token cleared after terminal revocation; background loop will stop");
  }
}

}  // namespace zandrel::auth::service
