#pragma once
// The one HTTP client for the maker's service, the model host and the cloud transcription service,
// over libcurl.
//
//   http::Network network;                                // the application's, abandoned at quit
//   auto http = network.client({});                       // maker's service: app headers + reports
//   http::Request req = http::Request::json_post(api + "/auth/desktop/refresh", body_json);
//   req.timeout = std::chrono::seconds(15);
//   Result<http::Response> res = (*http)->send(req);
//   if (!res) { /* no answer: res.error().text() is the transport error (kind Timeout, Cancelled, …) */ }
//   else if (res->status >= 400) { /* an answer: read res->body */ }
//
// Contract:
// - A response of any status is a value; only "no response" (DNS, connect, TLS, timeout, cancel, a
//   body over the size cap) is an error. Error kinds: Timeout, Cancelled, Unavailable (DNS, connect),
//   Other.
// - TLS peer and host verification are always on. Only http and https are spoken, redirects included.
// - A request with a bearer token never follows a redirect, and, when the client was given
//   `bearer_origin`, is refused unless it goes to that origin (the token never leaves for elsewhere).
//   Other requests follow at most 10 redirects unless `follow_redirects` is off.
// - With `maker_service` (the default) every request carries the application headers
//   (x-app-version, x-app-name, x-app-platform) and every answer's headers go to
//   observability::observe_version_headers. Other hosts (the model host, the cloud transcription
//   service) get neither.
// - With `report_failures` (the default) every finished request ends in
//   observability::report_http_failure: a breadcrumb for each, a rate-limited report for a failure
//   (4xx, 5xx, no answer). A cancelled request, and every request without `report_failures`, only
//   leaves the HTTP breadcrumb.
// - Uploads send an empty `Expect:` header (no 100-continue round trip).
// - Blocking: `send`, `stream` and `download` block the calling thread until the exchange ends; run
//   them on the blocking pool. A `cancel` flag set from any thread ends the transfer within ~100 ms,
//   whatever it waits for (a name lookup, a connect, a peer that never answers).
// - Quitting: once the client's `Network` is abandoned, every transfer of it in flight ends the same way
//   within ~100 ms, and every later one fails at once without touching the network (error kind
//   Cancelled, no report).
// - A transfer that ends during a name lookup (cancelled, abandoned or timed out) returns at once; the
//   lookup finishes on libcurl's resolver thread on its own.
// - `stream` hands the final answer's head, then each body chunk, to the caller as they arrive (hash
//   while streaming, write where you like); a redirect from https may lead only to https.
// - No exception crosses into libcurl: every callback we give it catches everything, records the
//   failure and stops the transfer, and the call returns that failure as an error.
// - Nothing here logs a URL's query, a header value or a body: tokens travel there.
// - The client holds no connection state; one client may be used from many threads at once.
// - libcurl is opened by the first request (or `origin_of`), not at exec; without it every request
//   fails with "HTTP is unavailable: " and the reason the library could not be loaded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "observability/observability.hpp"

namespace zandrel::http {

// Opens libcurl and runs its process-wide set-up now rather than at the first request; idempotent,
// from any thread. A failure shows at the first request.
void global_init();

enum class Method { Get, Post, Put, Patch, Delete, Head };
std::string_view method_text(Method method);  // "GET", "POST", …

using Headers = observability::Headers;
// First value of a header, names compared without regard to ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// One part of a multipart/form-data body. With `filename` it is a file part (a WAV recording, say).
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::string content_type;  // empty: none given (text fields)
};

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;                    // added after the application headers
  std::optional<std::string> body;    // sent as it is, with `content_type`
  std::string content_type;           // e.g. "application/json"
  std::vector<MultipartPart> multipart;  // not empty: a multipart/form-data body (then `body` is unused)
  std::optional<std::string> bearer_token;  // "Authorization: Bearer …"
  std::chrono::milliseconds timeout{30000};  // the whole exchange; 0: none
  std::optional<std::chrono::milliseconds> connect_timeout;  // default: the client's
  bool follow_redirects = true;              // forced off with a bearer token
  std::size_t max_response_bytes = 16u << 20;  // a longer body ends the request with an error
  const std::atomic<bool>* cancel = nullptr;   // set to true to abort

  static Request get(std::string url);
  static Request json_post(std::string url, std::string json_body);
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::uint64_t duration_ms = 0;

  [[nodiscard]] bool ok() const { return status >= 200 && status < 300; }
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// A streamed download of a (big) file to disk.
struct DownloadRequest {
  std::string url;
  Headers headers;
  std::filesystem::path destination;  // created or truncated; removed again when the download fails
  std::uint64_t max_bytes = 0;        // 0: no cap; otherwise a larger body (announced or received) fails
  // Called on the downloading thread as bytes arrive (received, total when announced); returning
  // false cancels the download.
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  const std::atomic<bool>* cancel = nullptr;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The download fails when fewer than 1 byte/s arrive for this long (no limit on the whole time).
  std::chrono::seconds stall_timeout{60};
  bool follow_redirects = true;  // model hosts redirect to their storage
};

struct DownloadResult {
  int status = 0;  // 2xx: the file is complete at `destination`; otherwise no file is left
  std::uint64_t bytes = 0;
  Headers headers;
  std::string error_body;  // the start of a non-2xx answer's body (at most 64 KiB)
  std::uint64_t duration_ms = 0;
};

// The head of the answer a streamed GET ends on, handed over before its first body byte.
struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  Headers headers;           // the final answer's
  Headers redirect_headers;  // those of the redirect answers before it, in the order they came
};

// A GET whose head and body go to callbacks as they arrive. A callback returning false stops the
// transfer (StreamError::Kind::Stopped).
struct StreamRequest {
  std::string url;
  Headers headers;
  std::function<bool(const ResponseHead&)> on_head;  // once, before any chunk; may be empty
  std::function<bool(std::string_view chunk)> on_chunk;
  // Bytes so far and the announced total; returning false cancels (StreamError::Kind::Cancelled).
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  const std::atomic<bool>* cancel = nullptr;
  std::optional<std::chrono::milliseconds> connect_timeout;  // default: the client's
  std::chrono::milliseconds timeout{0};                      // the whole exchange; 0: none
  // Nothing received (head or body) for this long ends the transfer (Stalled); 0: no limit.
  std::chrono::milliseconds stall_timeout{60000};
  bool follow_redirects = true;
};

struct StreamResult {
  int status = 0;
  std::uint64_t bytes = 0;  // body bytes handed to on_chunk
  Headers headers;
  std::uint64_t duration_ms = 0;
};

struct StreamError {
  enum class Kind {
    NoAnswer,        // no head arrived: DNS, connect, TLS, a timeout
    Interrupted,     // the body broke off or timed out after the head
    Stalled,         // nothing arrived for `stall_timeout`
    Stopped,         // on_head or on_chunk returned false
    Cancelled,       // the cancel flag, or on_progress returning false
    CallbackFailed,  // a callback threw; `text` is what it threw
  } kind;
  std::string text;  // libcurl's wording for NoAnswer and Interrupted
  bool head_delivered = false;
  ErrorKind error_kind = ErrorKind::Other;  // Timeout, Cancelled, Unavailable (DNS, connect) or Other
};

struct ClientOptions {
  // Requests to the maker's service: application headers sent, version headers read.
  bool maker_service = true;
  // Failures reported (rate-limited) besides the breadcrumb every request leaves.
  bool report_failures = true;
  // The HTTP breadcrumb of every request; off for the model host, whose downloads leave none.
  bool breadcrumbs = true;
  // When set ("https://api.example.com"), requests with a bearer token go only to this origin.
  std::optional<std::string> bearer_origin;
  std::chrono::milliseconds connect_timeout{10000};
  std::string user_agent = "zandrel/2.8.4";
  // Extra trust anchors (a PEM file) for tests with a private authority; empty: the system's.
  std::string ca_file;
};

class Client;

// Where the clients come from: the application makes one network, every client of it is made here, and
// its quit abandons it. Copies are the same network (a handle); a client keeps its network's state
// alive. A default-constructed Network is a new one, never abandoned unless its owner does it (tests).
class Network {
 public:
  Network();

  // A client whose transfers this network ends at `abandon`. Fails only on a bad `bearer_origin` (or,
  // with one, when libcurl is missing).
  [[nodiscard]] Result<std::unique_ptr<Client>> client(ClientOptions options = {}) const;

  // The quitting application's step before it waits for its threads: no request may hold the quit up,
  // so every transfer of this network's clients, in flight or still to come, is dropped as cancelled
  // from now on (see the contract above). Any thread; for good.
  void abandon();
  [[nodiscard]] bool abandoned() const;

 private:
  std::shared_ptr<std::atomic<bool>> abandoned_;
};

class Client {
 public:
  [[nodiscard]] Result<Response> send(const Request& request) const;
  [[nodiscard]] Result<StreamResult, StreamError> stream(const StreamRequest& request) const;
  // `stream` into a file; a non-2xx answer's body goes to `error_body` instead.
  [[nodiscard]] Result<DownloadResult> download(const DownloadRequest& request) const;

  [[nodiscard]] const ClientOptions& options() const { return options_; }

 private:
  friend class Network;
  static Result<std::unique_ptr<Client>> create(ClientOptions options, std::shared_ptr<const std::atomic<bool>> abandoned);
  Client(ClientOptions options, std::shared_ptr<const std::atomic<bool>> abandoned)
      : options_(std::move(options)), abandoned_(std::move(abandoned)) {}
  ClientOptions options_;
  std::shared_ptr<const std::atomic<bool>> abandoned_;
};

// "scheme://host[:port]" in lower case, the port left out when it is the scheme's default; none when
// the text is not an absolute http(s) URL.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace zandrel::http
