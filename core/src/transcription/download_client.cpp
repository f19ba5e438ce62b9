// The model host's transport: one streamed GET through the shared HTTP client.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "http/client.hpp"
#include "base/strings.hpp"
#include "transcription/download.hpp"

namespace zandrel::transcription {
namespace {

// An ETag that carries a SHA-256: optional weak prefix, optional quotes, 64 hex characters.
std::optional<std::string> etag_sha256(std::string_view v) {
  // For a header value such as W/"ABCD…", the steps must run in this order: trim, drop W/, drop
  // the quotes. With the prefix still in place the first character would be W, the quotes would
  // stay, and the length test would refuse the value.
  std::string s(strings::trim_ascii(v));
  if (s.rfind("W/", 0) == 0) s.erase(0, 2);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  // Lower-casing here means callers receive one spelling of the digest, whatever case the host
  // used.
  s = strings::ascii_lower(s);
  if (s.size() != 64) return std::nullopt;
  for (char c : s) {
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // hold for bytes above 0x7F.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return s;
}

// The digest the host announced in X-Linked-Etag. The host puts it on the redirect to its storage,
// so the redirect answers count too; the latest valid one wins.
std::optional<std::string> announced_sha256(const http::ResponseHead& head) {
  std::optional<std::string> found;
  // Redirect headers come first so that a valid digest on the final answer replaces theirs. A
  // malformed later value leaves the earlier digest standing.
  for (const http::Headers* list : {&head.redirect_headers, &head.headers}) {
    for (const auto& [name, value] : *list) {
      if (strings::ascii_lower(name) != "x-linked-etag") continue;
      if (auto d = etag_sha256(value)) found = std::move(d);
    }
  }
  return found;
}

// Keeps its own Network and builds a new client for each get, since the user agent and connect
// timeout come from that call's settings.
class HttpTransport final : public DownloadTransport {
 public:
  explicit HttpTransport(http::Network network) : network_(std::move(network)) {}

  Result<void, FetchError> get(const std::string& url, const DownloadSettings& settings,
                                      const std::function<bool(const FetchHead&)>& on_head,
                                      const std::function<bool(std::string_view)>& on_chunk) override {
    http::ClientOptions options;
    options.maker_service = false;
    options.report_failures = false;
    options.breadcrumbs = false;
    options.user_agent = settings.user_agent;
    options.connect_timeout = settings.connect_timeout;
    auto client = network_.client(std::move(options));
    // With no client there was no answer either, so this counts as a Connect failure.
    if (!client) return std::unexpected(FetchError{FetchError::Kind::Connect, client.error().text()});

    http::StreamRequest request;
    request.url = url;
    request.timeout = settings.total_timeout;
    request.stall_timeout = settings.stall_limit;
    request.on_head = [&](const http::ResponseHead& h) {
      return on_head(FetchHead{h.status, h.content_length, announced_sha256(h)});
    };
    request.on_chunk = on_chunk;
    auto got = (*client)->stream(request);
    if (got) return {};
    using Kind = http::StreamError::Kind;
    switch (got.error().kind) {
      case Kind::Stopped:
      case Kind::Cancelled: return std::unexpected(FetchError{FetchError::Kind::Aborted, {}});
      case Kind::Stalled: return std::unexpected(FetchError{FetchError::Kind::Stalled, {}});
      case Kind::NoAnswer:
      case Kind::Interrupted:
      case Kind::CallbackFailed: break;
    }
    // Whether the response head had arrived decides the kind: an interruption before it is
    // Connect, the same interruption after it is Body.
    const auto kind = got.error().head_delivered ? FetchError::Kind::Body : FetchError::Kind::Connect;
    return std::unexpected(FetchError{kind, got.error().text});
  }

 private:
  http::Network network_;
};

}  // namespace

Result<std::unique_ptr<DownloadTransport>> download_client(const http::Network& network) {
  http::global_init();
  return std::unique_ptr<DownloadTransport>(std::make_unique<HttpTransport>(network));
}

}  // namespace zandrel::transcription
