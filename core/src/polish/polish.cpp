/*
 * Sends one rewrite request and turns its outcome into a parsed body or a short text. The access
 * token is fetched first, so a signed-out user gets an answer before a client is built or anything
 * is sent. The client then comes from the auth service's network object, and a response that is
 * not ok goes through the error-text function, which prefers the server's own words where it can
 * read them.
 */
#include "polish/polish.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "http/client.hpp"
#include "observability/platform_info.hpp"

namespace zandrel::polish {

std::string polish_user_agent() {
  return fmt::format("Zandrel/{} ({}; Polish; {})", observability::kAppVersion, zandrel::auth::service::kShellName,
                     observability::build_platform().app_platform());
}

std::string polish_error_message(int status, std::string_view body) {
  if (status == 401) return "Sign in to use Polish";
  if (status == 429) return "Too many requests — try again in a minute";
  // A body that is not a JSON object, or has neither key as a string, falls through to the generic
  // text. A "detail" holding a list is passed over, so "message" still gets its turn.
  if (auto parsed = json::parse(body); parsed && parsed->is_object()) {
    for (const char* key : {"detail", "message"}) {
      auto it = parsed->find(key);
      if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    }
  }
  return fmt::format("Polish failed (HTTP {})", status);
}

Result<wire::PolishResponseBody> request_polish(std::string_view text, std::string_view mode,
                                                const zandrel::auth::service::SharedAuthService& auth,
                                                std::string_view api_base_url, const PolishOptions& options) {
  // The shared lock covers only this lookup, and later the network lookup, never the send: a slow
  // answer must not block a thread that needs the lock exclusively.
  Result<std::optional<std::string>> token = [&] {
    std::shared_lock lock(auth->lock);
    return auth->service.get_access_token();
  }();
  if (!token) return fail(fmt::format("Auth error: {}", token.error().text()));
  if (!*token) return fail("Sign in to use Polish");

  // Trailing slashes go first, so "host/api//" gives "host/api/polish" and not
  // "host/api///polish".
  std::string_view base = api_base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = fmt::format("{}/polish", base);

  http::ClientOptions client_options;
  client_options.maker_service = true;
  client_options.user_agent = polish_user_agent();
  client_options.bearer_origin = std::string(base);
  const http::Network network = [&] {
    std::shared_lock lock(auth->lock);
    return auth->service.network();
  }();
  auto client = network.client(std::move(client_options));
  if (!client) return fail(fmt::format("API client build failed: {}", client.error().text()));

  auto request = http::Request::json_post(url, wire::PolishRequest{text, mode}.to_json());
  request.headers.emplace_back("Accept", "application/json");
  request.bearer_token = std::move(**token);
  request.timeout = options.timeout;
  auto response = (*client)->send(request);
  if (!response) {
    if (response.error().is(ErrorKind::Timeout)) return fail("Polish timed out — please try again");
    return fail(fmt::format("Polish request failed: {}", response.error().text()));
  }
  if (!response->ok()) return fail(polish_error_message(response->status, response->body));
  auto parsed = wire::PolishResponseBody::from_json(response->body);
  if (!parsed) return fail(fmt::format("Unexpected Polish response: {}", parsed.error().text()));
  return std::move(*parsed);
}

}  // namespace zandrel::polish
