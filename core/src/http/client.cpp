/*
 * Carries HTTP exchanges over libcurl, either whole in memory, chunk by chunk to callbacks, or
 * into a file. A network hands each client it makes one shared stop flag, and a client gives that
 * flag, along with the request's own, to the transfer object that libcurl's callbacks work on.
 * `send` and `stream` each build a fresh easy handle, run it through `perform`, then read the
 * transfer's flags to learn why it ended before they trust the result code. `download` is `stream`
 * with callbacks that write a file and remove it again on failure. Handles, header lists and
 * bodies are locals of the call, so concurrent calls on one client share only its options and the
 * flag.
 */
#include "http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <memory>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "http/transfer.hpp"
#include "observability/curl_library.hpp"

namespace zandrel::http {
namespace {

constexpr std::string_view kTarget = "http_client";
constexpr std::size_t kErrorBodyCap = 64 * 1024;
// libcurl's largest receive buffer (CURL_MAX_READ_SIZE) for streamed bodies.
constexpr long kStreamBufferBytes = 512L * 1024;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// How often a transfer looks at its cancel flag and the quit, whatever it is waiting for.
constexpr int kStopCheckMs = 100;

// Runs one transfer to its end, as curl_easy_perform does, but looks at `stop` every 100 ms whatever
// the transfer waits for (a name lookup, a connect, a silent peer): libcurl itself calls the progress
// callback only once a second while nothing arrives. When `stop` says so the transfer ends at once with
// CURLE_ABORTED_BY_CALLBACK; with CURLOPT_QUICK_EXIT set, a name lookup still running is left to finish
// on libcurl's own thread instead of being waited for.
template <class Stop>
CURLcode perform(CURL* c, Stop stop) {
  // A flag that is already set ends the request here, before libcurl has started anything for it.
  if (stop()) return CURLE_ABORTED_BY_CALLBACK;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(multi, c) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  for (bool done = false; !done;) {
    int running = 0;
    // Moves the transfer as far as it can go without waiting; the waiting is left to
    // curl_multi_poll below, which keeps the stop check regular.
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // The result is copied out of the message at once, because the message does not outlive the
    // handle's removal from the multi handle. Only one transfer was added, so at most one message
    // is its end.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      rc = message->data.result;
      done = true;
    }
    // Tested before `stop`, so a transfer that finished in this very round keeps its real result
    // even if the flag was set meanwhile.
    if (done) break;
    if (stop()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // 100 ms is the longest wait, not a fixed pause: activity on the transfer's sockets wakes the
    // poll sooner, so the stop check does not slow down a running body.
    if (curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  // Each way out of the loop comes through here. The easy handle has to leave the multi handle
  // before that is destroyed, and stays the caller's, who still reads the status from it and frees
  // it.
  curl_multi_remove_handle(multi, c);
  curl_multi_cleanup(multi);
  return rc;
}

// CR and LF would end the header line early: a value "a\r\nX: 1" would go out as two headers. NUL
// matters because the line is handed over as a C string and would be cut off there.
bool header_value_ok(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A request's headers as libcurl's list: the application headers first (for the maker's service),
// then the caller's. A name or value that would break the header apart is left out.
class HeaderList {
 public:
  // Names are not compared, so a caller's header with the same name as an application header is
  // added next to it and does not replace it.
  HeaderList(const ClientOptions& options, const Headers& headers) {
    if (options.maker_service)
      for (const auto& [k, v] : observability::app_request_headers()) add(k, v);
    for (const auto& [k, v] : headers) add(k, v);
  }
  void add(std::string_view name, std::string_view value) {
    if (header_value_ok(name) && header_value_ok(value)) append(fmt::format("{}: {}", name, value));
  }
  // Takes a finished line without checking it, so text from outside belongs in `add`. When libcurl
  // cannot allocate the entry, the line is dropped and the list so far is kept.
  void append(const std::string& line) {
    curl_slist* head = curl_slist_append(list_.get(), line.c_str());
    // libcurl returns the list's head, which changes only with the first line. From then on the
    // same pointer comes back, and resetting the owner to it would free the list still in use.
    if (head != nullptr && head != list_.get()) {
      (void)list_.release();
      list_.reset(head);
    }
  }
  // Null while no line has been added. Fetch it after the last `append`, since the first one
  // changes it.
  [[nodiscard]] curl_slist* get() const { return list_.get(); }

 private:
  SlistPtr list_;
};

// Kinds a caller can act on; what has no kind of its own, a TLS failure for instance, becomes
// Other. A stop noticed by `perform` maps to Cancelled, as it returns the same code as an aborting
// callback.
ErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK: return ErrorKind::Cancelled;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return ErrorKind::Unavailable;
    default: return ErrorKind::Other;
  }
}

// Puts libcurl's general wording before the detail of this transfer; when the buffer is empty or
// blank, the general wording stands alone.
std::string error_text(CURLcode rc, const char* errbuf) {
  std::string detail = errbuf && *errbuf ? std::string(strings::trim_ascii(errbuf)) : std::string();
  if (detail.empty()) return curl_easy_strerror(rc);
  return fmt::format("{}: {}", curl_easy_strerror(rc), detail);
}

// The steady clock keeps durations right when the system time is changed during a request.
// Fractions are cut: 1.9 ms counts as 1.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Settings every request shares.
void common_setup(CURL* c, const ClientOptions& options, const std::string& url,
                  std::optional<std::chrono::milliseconds> connect_timeout, bool follow, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would not work with requests running
  // on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes into this buffer during the transfer, so it must live as long as the handle is
  // used; both callers keep it in their own frame.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever libcurl can decode
  // The request's own limit wins over the client's: with none given and the default options this
  // is 10000 ms.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(connect_timeout.value_or(options.connect_timeout).count()));
  // A transfer that ends during a name lookup (a time-out, a cancel, the quit) does not wait for the
  // lookup, which a name server that never answers keeps going for 10 s and more.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
}

}  // namespace

void global_init() { static_cast<void>(observability::curl_library()); }

namespace {

// libcurl, opened by the first request: the reason it cannot be had, as a request's error.
std::optional<Error> curl_missing() {
  const Status& loaded = observability::curl_library();
  if (loaded) return std::nullopt;
  return Error("HTTP is unavailable: " + loaded.error().text(), ErrorKind::Unavailable);
}

}  // namespace

Network::Network() : abandoned_(std::make_shared<std::atomic<bool>>(false)) {}

// Only sets the flag and wakes nobody: running transfers find it at their next stop check. Nothing
// here sets it back.
void Network::abandon() { abandoned_->store(true); }

bool Network::abandoned() const { return abandoned_->load(); }

// The client shares ownership of the flag, so it may outlive the Network object it came from.
Result<std::unique_ptr<Client>> Network::client(ClientOptions options) const {
  return Client::create(std::move(options), abandoned_);
}

std::string_view method_text(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    case Method::Head: return "HEAD";
  }
  // Reached only by a value outside the enumeration.
  return "GET";
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (strings::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::json_post(std::string url, std::string json_body) {
  Request r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.body = std::move(json_body);
  r.content_type = "application/json";
  return r;
}

std::optional<std::string> origin_of(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::string text(url);
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    // All three start as null because a part may never be filled in, and curl_free is called on
    // each of them whatever happened.
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string s = strings::ascii_lower(scheme);
      const std::string h = strings::ascii_lower(host);
      if (s == "http" || s == "https") {
        out = s + "://" + h;
        if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) *out += std::string(":") + port;
      }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

Result<std::unique_ptr<Client>> Client::create(ClientOptions options,
                                               std::shared_ptr<const std::atomic<bool>> abandoned) {
  if (options.bearer_origin) {
    if (auto missing = curl_missing()) return fail(std::move(*missing));  // the origin is read by libcurl
    // Stored in the same form that `origin_of` gives for a request's URL, so `send` can compare
    // the two directly. A bad origin fails here and not at the first request.
    auto origin = origin_of(*options.bearer_origin);
    if (!origin) return fail("bearer origin is not an absolute http(s) URL", ErrorKind::Parse);
    options.bearer_origin = *origin;
  }
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<Client>(new Client(std::move(options), std::move(abandoned)));
}

Result<Response> Client::send(const Request& request) const {
  const std::string method(method_text(request.method));
  const auto start = std::chrono::steady_clock::now();
  // Common end for requests that got no answer. With `report` false, used for a cancel and for a
  // missing libcurl, only the breadcrumb is left even when the client reports failures. The URL is
  // sanitized before it is logged.
  auto finish_failed = [&](Error error, bool report) -> Result<Response> {
    if (options_.report_failures && report) {
      observability::report_http_failure(method, request.url, std::nullopt, elapsed_ms(start), error.text());
    } else {
      observability::http_breadcrumb(method, request.url, std::nullopt, elapsed_ms(start));
    }
    log::debug(kTarget, "{} {} failed: {}", method, observability::sanitize_url(request.url), error.text());
    return fail(std::move(error));
  };

  // Both refusals come before any handle exists and leave no breadcrumb or report. A bad token is
  // an error, not a header quietly left out, since the request would otherwise go out without its
  // credentials.
  if (request.bearer_token) {
    if (!header_value_ok(*request.bearer_token)) return fail("invalid bearer token", ErrorKind::Parse);
    // A URL without a readable origin compares as different and is refused too.
    if (options_.bearer_origin && origin_of(request.url) != options_.bearer_origin)
      return fail("refusing to send credentials to another origin", ErrorKind::Other);
  }

  if (auto missing = curl_missing()) return finish_failed(std::move(*missing), false);
  CurlPtr curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP request", ErrorKind::Other);
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  // With a token, a redirect is not followed but returned as the answer, so a 302 arrives as a
  // response with status 302.
  const bool follow = request.follow_redirects && !request.bearer_token;
  common_setup(c, options_, request.url, request.connect_timeout, follow, errbuf);
  // Zero leaves the option unset, which means no limit for libcurl.
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

  // Headers: ours first, then the caller's; an empty Expect on anything with a body.
  HeaderList headers(options_, request.headers);
  if (request.bearer_token) headers.add("Authorization", "Bearer " + *request.bearer_token);
  const bool has_body = request.body.has_value() || !request.multipart.empty();
  // A multipart body gets its type from libcurl, which has to name the boundary it generated.
  if (request.body && request.multipart.empty() && !request.content_type.empty())
    headers.add("Content-Type", request.content_type);
  // A name with nothing after the colon makes libcurl leave that header out, so an upload does not
  // wait for the server's go-ahead.
  if (has_body) headers.append("Expect:");
  // libcurl keeps the pointer and does not copy the list, so the list must be complete here and
  // live until the transfer has ended.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  switch (request.method) {
    case Method::Get: curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
    case Method::Head: curl_easy_setopt(c, CURLOPT_NOBODY, 1L); break;
    case Method::Post: curl_easy_setopt(c, CURLOPT_POST, 1L); break;
    default: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str()); break;
  }
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    // A mime body makes the request a POST; the method's own name is put over it here.
    if (request.method != Method::Post) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.body) {
    // The body is not copied: `request` must stay unchanged until `perform` returns. The explicit
    // size lets it contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == Method::Post) {
    // Without an empty body set here, libcurl would ask its read callback for the data of the
    // POST, which by default reads standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  std::string body;
  bool over_cap = false;
  Transfer::Hooks hooks;
  hooks.on_chunk = [&](std::string_view chunk) {
    // Checked before appending, so the body never grows past the cap; one of exactly
    // `max_response_bytes` still passes. Returning false ends the transfer, and `over_cap`
    // remembers why.
    if (body.size() + chunk.size() > request.max_response_bytes) {
      over_cap = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  // The zero means no stall limit: here only the request's overall time-out bounds a silent peer.
  // The hooks refer to `body` and `over_cap`, which are declared earlier and so outlive the
  // transfer object.
  Transfer t(request.cancel, abandoned_.get(), follow, std::chrono::milliseconds(0), std::move(hooks));
  t.attach(c);

  CURLcode rc = perform(c, [&] { return t.cancel_requested(); });
  // The code alone cannot tell why a callback stopped the transfer, so the recorded reasons are
  // looked at first and libcurl's own error comes last. What was received of the body is dropped
  // in each case.
  if (rc != CURLE_OK) {
    if (t.cancelled) return finish_failed(Error("request cancelled", ErrorKind::Cancelled), false);
    if (t.failure.failed) return finish_failed(Error(fmt::format("HTTP callback failed: {}", t.failure.text)), true);
    if (over_cap)
      return finish_failed(
          Error(fmt::format("response body exceeds {} bytes", request.max_response_bytes), ErrorKind::Other), true);
    return finish_failed(Error(error_text(rc, errbuf), kind_of(rc)), true);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Response response;
  response.status = static_cast<int>(status);
  response.headers = std::move(t.head.headers);
  response.body = std::move(body);
  response.duration_ms = elapsed_ms(start);
  if (options_.maker_service) observability::observe_version_headers(response.headers);
  // Reached with any status, a 200 as well as a 500; the call gets the status and no error text.
  if (options_.report_failures) {
    observability::report_http_failure(method, request.url, static_cast<std::uint16_t>(status), response.duration_ms,
                                       std::nullopt);
  } else {
    observability::http_breadcrumb(method, request.url, static_cast<std::uint16_t>(status), response.duration_ms);
  }
  log::debug(kTarget, "{} {} -> {} in {} ms", method, observability::sanitize_url(request.url), status,
             response.duration_ms);
  return response;
}

Result<StreamResult, StreamError> Client::stream(const StreamRequest& request) const {
  const auto start = std::chrono::steady_clock::now();
  const std::string method = "GET";
  // Same role as in `send`, except that breadcrumbs can be off: a client with neither reports nor
  // breadcrumbs leaves just the debug line.
  auto failed = [&](StreamError error, bool report) -> Result<StreamResult, StreamError> {
    if (options_.report_failures && report) {
      observability::report_http_failure(method, request.url, std::nullopt, elapsed_ms(start), error.text);
    } else if (options_.breadcrumbs) {
      observability::http_breadcrumb(method, request.url, std::nullopt, elapsed_ms(start));
    }
    log::debug(kTarget, "GET {} failed: {}", observability::sanitize_url(request.url), error.text);
    return std::unexpected(std::move(error));
  };

  if (auto missing = curl_missing())
    return failed({StreamError::Kind::NoAnswer, missing->text(), false, ErrorKind::Unavailable}, false);
  CurlPtr curl(curl_easy_init());
  if (!curl) return failed({StreamError::Kind::NoAnswer, "could not create an HTTP request"}, false);
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  common_setup(c, options_, request.url, request.connect_timeout, request.follow_redirects, errbuf);
  // Once on https, stay there: a model host's redirect may not downgrade the transfer.
  if (request.url.starts_with("https:")) curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // The bytes as the host sends them: they are hashed and counted against the announced length.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  // Large receive reads: a big body arrives in fewer, larger chunks (fewer callbacks, fewer writes).
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  HeaderList headers(options_, request.headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  Transfer t(request.cancel, abandoned_.get(), request.follow_redirects, request.stall_timeout,
             Transfer::Hooks{request.on_head, request.on_chunk, request.on_progress});
  // From here on libcurl's callbacks use `t`, so it has to stay in place until `perform` has
  // returned.
  t.attach(c);

  const CURLcode rc = perform(c, [&] { return t.cancel_requested(); });
  // Runs only after a complete transfer and before the flags are read. Whatever it records cannot
  // show in `rc`, which is why the checks below do not depend on `rc` being an error.
  if (rc == CURLE_OK) t.finish_head();
  using Kind = StreamError::Kind;
  const bool delivered = t.head_delivered;
  if (t.failure.failed)
    return failed({Kind::CallbackFailed, fmt::format("HTTP callback failed: {}", t.failure.text), delivered}, true);
  if (t.cancelled)
    return failed({Kind::Cancelled, "download cancelled", delivered, ErrorKind::Cancelled}, false);
  if (t.stopped) return failed({Kind::Stopped, "transfer stopped", delivered, ErrorKind::Cancelled}, false);
  if (t.stalled) {
    return failed({Kind::Stalled,
                   fmt::format("no data received for {} ms", request.stall_timeout.count()), delivered,
                   ErrorKind::Timeout},
                  true);
  }
  if (rc != CURLE_OK) {
    // The detail is used alone here, without the general wording in front that `error_text` adds.
    const std::string text = errbuf[0] != '\0' ? std::string(strings::trim_ascii(errbuf)) : std::string(curl_easy_strerror(rc));
    // The head decides the kind: a time-out before it is NoAnswer, one in the middle of the body
    // is Interrupted, and both carry the Timeout error kind.
    return failed({delivered ? Kind::Interrupted : Kind::NoAnswer, text, delivered, kind_of(rc)}, true);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  StreamResult result;
  result.status = static_cast<int>(status);
  result.bytes = t.bytes;
  result.headers = std::move(t.head.headers);
  result.duration_ms = elapsed_ms(start);
  if (options_.maker_service) observability::observe_version_headers(result.headers);
  if (options_.report_failures) {
    observability::report_http_failure(method, request.url, static_cast<std::uint16_t>(status), result.duration_ms,
                                       std::nullopt);
  } else if (options_.breadcrumbs) {
    observability::http_breadcrumb(method, request.url, static_cast<std::uint16_t>(status), result.duration_ms);
  }
  return result;
}

Result<DownloadResult> Client::download(const DownloadRequest& request) const {
  // Opening truncates, so an earlier file at the destination is lost even if the request then
  // fails. When it cannot be opened, no request is made.
  std::FILE* file = std::fopen(request.destination.c_str(), "wb");
  if (!file)
    return fail(fmt::format("cannot write {}: {}", request.destination.string(), std::strerror(errno)), ErrorKind::Io);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  // Closes first, as some systems refuse to remove an open file. `file` is invalid afterwards, so
  // this may run only once no chunk can arrive any more. A failed removal is ignored.
  auto discard = [&] {
    closer.reset();
    std::error_code ec;
    std::filesystem::remove(request.destination, ec);
  };

  bool error_answer = false;
  bool over_cap = false;
  int write_error = 0;
  std::string error_body;
  // The overall `timeout` keeps its default of 0: a long download is bounded only by the stall
  // limit.
  StreamRequest s;
  s.url = request.url;
  s.headers = request.headers;
  s.on_progress = request.on_progress;
  s.cancel = request.cancel;
  s.connect_timeout = request.connect_timeout;
  s.stall_timeout = request.stall_timeout;
  s.follow_redirects = request.follow_redirects;
  s.on_head = [&](const ResponseHead& head) {
    // Anything outside 200 to 299 counts, including a 302 when redirects are not followed. The
    // head arrives before the chunks, so `on_chunk` can rely on this flag.
    error_answer = head.status < 200 || head.status >= 300;
    // An announced length over the cap ends the download before a byte is written; a length equal
    // to the cap is allowed.
    if (!error_answer && request.max_bytes > 0 && head.content_length && *head.content_length > request.max_bytes) {
      over_cap = true;
      return false;
    }
    return true;
  };
  std::uint64_t written = 0;
  s.on_chunk = [&](std::string_view chunk) {
    if (error_answer) {
      // An error page: keep its start for the caller, never write it into the file.
      error_body.append(chunk.substr(0, kErrorBodyCap - std::min(kErrorBodyCap, error_body.size())));
      return true;
    }
    // Needed even after the check of the announced length, which may be absent. With a cap of 100
    // and 90 written, a chunk of 20 stops the download and none of it is written.
    if (request.max_bytes > 0 && written + chunk.size() > request.max_bytes) {
      over_cap = true;
      return false;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      write_error = errno;
      return false;
    }
    written += chunk.size();
    return true;
  };

  auto got = stream(s);
  // Buffered bytes may meet a full disk only now. The result of fclose is not looked at, so the
  // flush is where that failure is caught.
  if (got && std::fflush(file) != 0) write_error = errno;
  if (!got || write_error != 0) {
    discard();
    // Asked before the stream's own error, because `stream` knows both the cap and a failed write
    // only as a transfer stopped by its callback.
    if (over_cap)
      return fail(fmt::format("download exceeds the size limit of {} bytes", request.max_bytes), ErrorKind::Other);
    if (write_error != 0)
      return fail(fmt::format("cannot write {}: {}", request.destination.string(), std::strerror(write_error)),
                  write_error == ENOSPC ? ErrorKind::StorageFull : ErrorKind::Io);
    // Covers the cancel flag, an abandoned network and an `on_progress` that returned false.
    if (got.error().kind == StreamError::Kind::Cancelled) return fail("download cancelled", ErrorKind::Cancelled);
    return fail(Error(got.error().text, got.error().error_kind));
  }
  DownloadResult result;
  result.status = got->status;
  result.bytes = written;
  result.headers = std::move(got->headers);
  result.duration_ms = got->duration_ms;
  // A non-2xx answer is still a value, not an error: the empty file is removed, `bytes` is 0, and
  // the caller gets the status with the start of the error page.
  if (error_answer) {
    discard();
    result.bytes = 0;
    result.error_body = std::move(error_body);
  }
  return result;
}

}  // namespace zandrel::http
