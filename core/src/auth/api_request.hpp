#pragma once
// The windows' pass-through to the maker's API (command `api_request`): the pages never talk to the
// service themselves. The method and endpoint are checked, the request stays on the configured API
// origin, the signed-in user's bearer token is added unless `skipAuth`, and any HTTP status comes back
// as data with the answer body. Bearer requests never follow redirects.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/service.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "http/client.hpp"

namespace zandrel::auth::api_request {

struct ApiProxyRequest {
  std::string method;
  std::string endpoint;
  std::optional<json::Value> body;  // absent or null: no body
  bool skip_auth = false;

  // {"method":…, "endpoint":…, "body"?:…, "skipAuth"?:…}; a null `body` is none, a null `skipAuth` is refused.
  static Result<ApiProxyRequest> from_json(const json::Value& value);
};

struct ApiProxyResponse {
  std::uint16_t status = 0;
  json::Value body;  // parsed JSON, the text as a string when not JSON, null when blank

  // {"status":…,"body":…}
  [[nodiscard]] std::string to_json() const;
};

struct ApiRequestOptions {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds timeout{30000};
};

// GET, PUT, POST, PATCH, DELETE in any letter case; else "Unsupported API method: {}" (capitals).
Result<http::Method> parse_method(std::string_view method);
// The absolute URL to call: "Invalid API endpoint", "Configured API URL is invalid",
// "API endpoint must stay on the configured API origin".
Result<std::string> validate_endpoint(std::string_view api_base_url, std::string_view endpoint);
// "Zandrel/2.8.4 (ZandrelShell; API Proxy; linux-x86_64)".
std::string api_proxy_user_agent();

Result<ApiProxyResponse> api_request(const ApiProxyRequest& request, const zandrel::auth::service::SharedAuthService& auth,
                                     std::string_view api_base_url, const ApiRequestOptions& options = {});

}  // namespace zandrel::auth::api_request
