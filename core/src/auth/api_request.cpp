/*
 * Sends one API call on behalf of a page and hands back the status and body as JSON. The method
 * and endpoint are checked first, then the access token and the network settings are taken from
 * the auth service, and only then is the request sent. The endpoint is resolved against the
 * configured base URL, and the result must keep that URL's scheme, host and port. The auth lock is
 * held just for the two short reads, not while the request runs.
 */
#include "auth/api_request.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/strings.hpp"
#include "observability/curl_library.hpp"
#include "observability/platform_info.hpp"
#include "wire/auth.hpp"

namespace zandrel::auth::api_request {
namespace {

// A `CURLU` handle must be released with `curl_url_cleanup`; the smart pointer does so on every
// early return.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text it hands out, so it is copied and given back with `curl_free`. A part
// that is not there gives an empty string.
std::string get_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  std::string out;
  if (curl_url_get(u, part, &text, 0) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}

// Scheme, host and port (the scheme's default when none is written).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// Scheme and host are lowered because both are case-insensitive.
Origin origin_of(CURLU* u) {
  Origin o{strings::ascii_lower(get_part(u, CURLUPART_SCHEME)), strings::ascii_lower(get_part(u, CURLUPART_HOST)), {}};
  char* port = nullptr;
  if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) o.port = port;
  curl_free(port);
  return o;
}

bool is_control(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c <= 0x1F || c == 0x7F) return true;
  // U+0080-U+009F in UTF-8: C2 80 … C2 9F.
  if (c == 0xC2 && i + 1 < s.size()) {
    auto n = static_cast<unsigned char>(s[i + 1]);
    if (n >= 0x80 && n <= 0x9F) return true;
  }
  return false;
}

}  // namespace

Result<ApiProxyRequest> ApiProxyRequest::from_json(const json::Value& value) {
  ZN_TRY_ASSIGN(auto fields, json::Fields::of(value, "struct ApiProxyRequest"));
  ApiProxyRequest request;
  ZN_TRY_ASSIGN(request.method, fields.string("method"));
  ZN_TRY_ASSIGN(request.endpoint, fields.string("endpoint"));
  // A null `body` counts as absent, so the request goes out without a body rather than with the
  // text "null".
  if (const auto* body = fields.find("body"); body && !body->is_null()) request.body = *body;
  // Absent means false; a null is refused like any other non-boolean ("invalid type: null, expected a
  // boolean"), so a page cannot mistake a cleared flag for a signed request.
  if (fields.has("skipAuth")) {
    ZN_TRY_ASSIGN(request.skip_auth, fields.boolean("skipAuth"));
  }
  return request;
}

std::string ApiProxyResponse::to_json() const {
  json::Writer w;
  w.begin_object().key("status").u64(status).key("body").value(body).end_object();
  return std::move(w).str();
}

std::string api_proxy_user_agent() {
  return fmt::format("Zandrel/{} ({}; API Proxy; {})", observability::kAppVersion, zandrel::auth::service::kShellName,
                     observability::build_platform().app_platform());
}

Result<http::Method> parse_method(std::string_view method) {
  std::string upper(method);
  // Changes only a to z, whatever the locale: "patch" becomes "PATCH", and the error text below
  // shows the upper-case form.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c); });
  if (upper == "GET") return http::Method::Get;
  if (upper == "PUT") return http::Method::Put;
  if (upper == "POST") return http::Method::Post;
  if (upper == "PATCH") return http::Method::Patch;
  if (upper == "DELETE") return http::Method::Delete;
  return fail(fmt::format("Unsupported API method: {}", upper));
}

// Returns the full URL for an endpoint, or an error. The text is checked first, then joined by
// libcurl, and the origin is compared on the parsed result, so the decision rests on how libcurl
// read the URL and not on the text alone.
Result<std::string> validate_endpoint(std::string_view api_base_url, std::string_view endpoint) {
  constexpr std::string_view kInvalid = "Invalid API endpoint";
  endpoint = strings::trim_ascii(endpoint);
  if (endpoint.empty() || endpoint.front() != '/' || endpoint.starts_with("//") ||
      endpoint.find('\\') != std::string_view::npos || endpoint.find("://") != std::string_view::npos)
    return fail(std::string(kInvalid));
  for (std::size_t i = 0; i < endpoint.size(); ++i)
    if (is_control(endpoint, i)) return fail(std::string(kInvalid));

  // Has to come before the first `curl_url` call, as everything below needs the library.
  if (const Status& curl_loaded = observability::curl_library(); !curl_loaded)
    return fail(Error("HTTP is unavailable: " + curl_loaded.error().text(), ErrorKind::Unavailable));
  UrlPtr base(curl_url());
  if (!base) return fail("Configured API URL is invalid");
  const std::string base_text(api_base_url);
  // The flag lets libcurl parse schemes it cannot transfer, here and in the join, so a foreign
  // scheme is left to the origin comparison.
  if (curl_url_set(base.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail("Configured API URL is invalid");
  const Origin base_origin = origin_of(base.get());

  std::string rest(endpoint.substr(1));
  // A first segment that reads as a scheme ("mailto:…") makes the reference absolute.
  std::size_t colon = rest.find(':');
  // A colon ends a scheme only before the first `/`, `?` or `#`, so `items/a:b` stays a plain
  // relative path.
  std::size_t boundary = rest.find_first_of("/?#");
  if (colon != std::string::npos && colon > 0 && (boundary == std::string::npos || colon < boundary) &&
      std::isalpha(static_cast<unsigned char>(rest[0])) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    if (strings::ascii_lower(rest.substr(0, colon)) != base_origin.scheme)
      return fail("API endpoint must stay on the configured API origin");
    rest.erase(0, colon + 1);  // "http:x" against an http base is the relative "x"
  }

  // Setting a URL on a handle that already holds one resolves it against that one, hence the copy
  // of the base.
  UrlPtr joined(curl_url_dup(base.get()));
  if (!joined || curl_url_set(joined.get(), CURLUPART_URL, rest.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(std::string(kInvalid));
  if (!(origin_of(joined.get()) == base_origin)) return fail("API endpoint must stay on the configured API origin");
  return get_part(joined.get(), CURLUPART_URL);
}

Result<ApiProxyResponse> api_request(const ApiProxyRequest& request, const zandrel::auth::service::SharedAuthService& auth,
                                     std::string_view api_base_url, const ApiRequestOptions& options) {
  // A bad method or endpoint fails here, before the token is asked for.
  ZN_TRY_ASSIGN(http::Method method, parse_method(request.method));
  ZN_TRY_ASSIGN(std::string url, validate_endpoint(api_base_url, request.endpoint));

  std::optional<std::string> token;
  if (!request.skip_auth) {
    ZN_TRY_ASSIGN(token, [&] {
      // The shared lock ends with the lambda, so it is not held during the request.
      std::shared_lock lock(auth->lock);
      return auth->service.get_access_token();
    }());
    // Only a signed request needs a token; with `skip_auth` it stays empty and this check is
    // passed over.
    if (!token) return fail("You must be signed in to use this API.");
  }
  // The lambda returns the network object by value, so it can be used after the lock is gone.
  const http::Network network = [&] {
    std::shared_lock lock(auth->lock);
    return auth->service.network();
  }();

  http::ClientOptions client_options;
  client_options.maker_service = true;
  client_options.user_agent = api_proxy_user_agent();
  client_options.connect_timeout = options.connect_timeout;
  client_options.bearer_origin = std::string(api_base_url);
  auto client = network.client(std::move(client_options));
  if (!client) return fail(fmt::format("API client build failed: {}", client.error().text()));

  http::Request outgoing;
  outgoing.method = method;
  outgoing.url = url;
  outgoing.headers.emplace_back("Accept", "application/json");
  outgoing.bearer_token = std::move(token);
  outgoing.timeout = options.timeout;
  if (request.body) {
    outgoing.body = wire::json_value_to_body(*request.body);
    // The content type is set only together with a body.
    outgoing.content_type = "application/json";
  }
  auto response = (*client)->send(outgoing);
  // Only a failed send is an error here. The status is not judged: whatever the server answered
  // goes back to the caller with its body.
  if (!response) return fail(fmt::format("API request failed: {}", response.error().text()));

  ApiProxyResponse result;
  result.status = static_cast<std::uint16_t>(response->status);
  std::string_view text = response->body;
  std::string_view trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  // An empty or blank body becomes null, so an answer without content is not mistaken for an empty
  // text.
  if (trimmed.empty()) {
    result.body = nullptr;
  } else if (auto parsed = json::parse(text)) {
    result.body = std::move(*parsed);
  } else {
    // Text that is not JSON is passed on whole as a string, with its outer white space: an HTML
    // page arrives as one JSON string.
    result.body = std::string(text);
  }
  return result;
}

}  // namespace zandrel::auth::api_request
