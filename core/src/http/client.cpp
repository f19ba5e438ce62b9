#include "http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/log.hpp"
#include "observability/transport.hpp"

namespace zandrel::http {
namespace {

constexpr std::string_view kTarget = "http_client";
constexpr std::size_t kErrorBodyCap = 64 * 1024;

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

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool header_value_ok(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Collects response headers; a new status line (a redirect hop, a 100 Continue) starts over.
struct HeaderState {
  Headers headers;
  std::optional<std::uint64_t> content_length;
};

std::size_t on_header(char* buffer, std::size_t size, std::size_t items, void* user) {
  auto* st = static_cast<HeaderState*>(user);
  std::string_view line(buffer, size * items);
  if (line.starts_with("HTTP/")) {
    st->headers.clear();
    st->content_length.reset();
    return size * items;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (iequals(name, "content-length")) {
      try {
        st->content_length = std::stoull(value);
      } catch (...) {
      }
    }
    st->headers.emplace_back(std::move(name), std::move(value));
  }
  return size * items;
}

struct BodyState {
  std::string body;
  std::size_t cap;
  bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t items, void* user) {
  auto* st = static_cast<BodyState*>(user);
  std::size_t n = size * items;
  if (st->body.size() + n > st->cap) {
    st->over_cap = true;
    return 0;  // aborts the transfer
  }
  st->body.append(data, n);
  return n;
}

struct ProgressState {
  const std::atomic<bool>* cancel = nullptr;
  const std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>* on_progress = nullptr;
  bool cancelled = false;
};

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* st = static_cast<ProgressState*>(user);
  if (st->cancel && st->cancel->load()) {
    st->cancelled = true;
    return 1;
  }
  if (st->on_progress && *st->on_progress && dlnow > 0) {
    std::optional<std::uint64_t> total;
    if (dltotal > 0) total = static_cast<std::uint64_t>(dltotal);
    bool go_on = true;
    try {
      go_on = (*st->on_progress)(static_cast<std::uint64_t>(dlnow), total);
    } catch (...) {
      go_on = false;
    }
    if (!go_on) {
      st->cancelled = true;
      return 1;
    }
  }
  return 0;
}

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

std::string error_text(CURLcode rc, const char* errbuf) {
  std::string detail = errbuf && *errbuf ? std::string(trim(errbuf)) : std::string();
  if (detail.empty()) return curl_easy_strerror(rc);
  return fmt::format("{}: {}", curl_easy_strerror(rc), detail);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Settings every request shares.
void common_setup(CURL* c, const ClientOptions& options, const std::string& url,
                  std::optional<std::chrono::milliseconds> connect_timeout, bool follow, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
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
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(connect_timeout.value_or(options.connect_timeout).count()));
}

}  // namespace

void global_init() { observability::ensure_curl_global_init(); }

std::string_view method_text(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    case Method::Head: return "HEAD";
  }
  return "GET";
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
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
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s(scheme), h(host);
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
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

Result<std::unique_ptr<Client>> Client::create(ClientOptions options) {
  global_init();
  if (options.bearer_origin) {
    auto origin = origin_of(*options.bearer_origin);
    if (!origin) return fail("bearer origin is not an absolute http(s) URL", ErrorKind::Parse);
    options.bearer_origin = *origin;
  }
  return std::unique_ptr<Client>(new Client(std::move(options)));
}

Result<Response> Client::send(const Request& request) const {
  const std::string method(method_text(request.method));
  const auto start = std::chrono::steady_clock::now();
  auto finish_failed = [&](Error error, bool report) -> Result<Response> {
    if (options_.report_failures && report) {
      observability::report_http_failure(method, request.url, std::nullopt, elapsed_ms(start), error.text());
    } else {
      observability::http_breadcrumb(method, request.url, std::nullopt, elapsed_ms(start));
    }
    log::debug(kTarget, "{} {} failed: {}", method, observability::sanitize_url(request.url), error.text());
    return fail(std::move(error));
  };

  if (request.bearer_token) {
    if (!header_value_ok(*request.bearer_token)) return fail("invalid bearer token", ErrorKind::Parse);
    if (options_.bearer_origin && origin_of(request.url) != options_.bearer_origin)
      return fail("refusing to send credentials to another origin", ErrorKind::Other);
  }

  CurlPtr curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP request", ErrorKind::Other);
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const bool follow = request.follow_redirects && !request.bearer_token;
  common_setup(c, options_, request.url, request.connect_timeout, follow, errbuf);
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

  // Headers: ours first, then the caller's; an empty Expect on anything with a body.
  curl_slist* raw = nullptr;
  auto add = [&](std::string_view name, std::string_view value) {
    if (!header_value_ok(name) || !header_value_ok(value)) return;
    raw = curl_slist_append(raw, fmt::format("{}: {}", name, value).c_str());
  };
  if (options_.maker_service)
    for (const auto& [k, v] : observability::app_request_headers()) add(k, v);
  for (const auto& [k, v] : request.headers) add(k, v);
  if (request.bearer_token) add("Authorization", "Bearer " + *request.bearer_token);
  const bool has_body = request.body.has_value() || !request.multipart.empty();
  if (request.body && request.multipart.empty() && !request.content_type.empty())
    add("Content-Type", request.content_type);
  if (has_body) raw = curl_slist_append(raw, "Expect:");
  SlistPtr headers(raw);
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
    if (request.method != Method::Post) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == Method::Post) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  HeaderState hs;
  BodyState body{{}, request.max_response_bytes};
  ProgressState progress{request.cancel, nullptr};
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (progress.cancelled) return finish_failed(Error("request cancelled", ErrorKind::Cancelled), false);
    if (body.over_cap)
      return finish_failed(
          Error(fmt::format("response body exceeds {} bytes", request.max_response_bytes), ErrorKind::Other), true);
    return finish_failed(Error(error_text(rc, errbuf), kind_of(rc)), true);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Response response;
  response.status = static_cast<int>(status);
  response.headers = std::move(hs.headers);
  response.body = std::move(body.body);
  response.duration_ms = elapsed_ms(start);
  if (options_.maker_service) observability::observe_version_headers(response.headers);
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

namespace {

struct DownloadState {
  CURL* curl = nullptr;
  std::FILE* file = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t written = 0;
  bool over_cap = false;
  bool write_failed = false;
  std::string error_body;
  HeaderState* headers = nullptr;
};

std::size_t on_download(char* data, std::size_t size, std::size_t items, void* user) {
  auto* st = static_cast<DownloadState*>(user);
  std::size_t n = size * items;
  long status = 0;
  curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    // An error page: keep its start for the caller, never write it into the file.
    std::size_t keep = std::min(n, kErrorBodyCap - std::min(kErrorBodyCap, st->error_body.size()));
    st->error_body.append(data, keep);
    return n;
  }
  if (st->max_bytes > 0) {
    const bool announced_over = st->headers->content_length && *st->headers->content_length > st->max_bytes;
    if (announced_over || st->written + n > st->max_bytes) {
      st->over_cap = true;
      return 0;
    }
  }
  if (std::fwrite(data, 1, n, st->file) != n) {
    st->write_failed = true;
    return 0;
  }
  st->written += n;
  return n;
}

}  // namespace

Result<DownloadResult> Client::download(const DownloadRequest& request) const {
  const auto start = std::chrono::steady_clock::now();
  std::FILE* file = std::fopen(request.destination.c_str(), "wb");
  if (!file)
    return fail(fmt::format("cannot write {}: {}", request.destination.string(), std::strerror(errno)), ErrorKind::Io);
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove(request.destination, ec);
  };

  CurlPtr curl(curl_easy_init());
  if (!curl) {
    std::fclose(file);
    discard();
    return fail("could not create an HTTP request", ErrorKind::Other);
  }
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  common_setup(c, options_, request.url, request.connect_timeout, request.follow_redirects, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  curl_slist* raw = nullptr;
  if (options_.maker_service)
    for (const auto& [k, v] : observability::app_request_headers())
      raw = curl_slist_append(raw, fmt::format("{}: {}", k, v).c_str());
  for (const auto& [k, v] : request.headers)
    if (header_value_ok(k) && header_value_ok(v)) raw = curl_slist_append(raw, fmt::format("{}: {}", k, v).c_str());
  SlistPtr headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  HeaderState hs;
  DownloadState ds;
  ds.curl = c;
  ds.file = file;
  ds.max_bytes = request.max_bytes;
  ds.headers = &hs;
  ProgressState progress{request.cancel, &request.on_progress};
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_download);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ds);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);

  CURLcode rc = curl_easy_perform(c);
  const bool flushed = std::fflush(file) == 0;
  std::fclose(file);
  const std::string method = "GET";
  if (rc != CURLE_OK || !flushed) {
    discard();
    Error error;
    bool report = true;
    if (progress.cancelled) {
      error = Error("download cancelled", ErrorKind::Cancelled);
      report = false;
    } else if (ds.over_cap) {
      error = Error(fmt::format("download exceeds the size limit of {} bytes", request.max_bytes), ErrorKind::Other);
    } else if (ds.write_failed || !flushed) {
      error = Error(fmt::format("cannot write {}: {}", request.destination.string(), std::strerror(errno)),
                    errno == ENOSPC ? ErrorKind::StorageFull : ErrorKind::Io);
      report = false;
    } else {
      error = Error(error_text(rc, errbuf), kind_of(rc));
    }
    if (options_.report_failures && report)
      observability::report_http_failure(method, request.url, std::nullopt, elapsed_ms(start), error.text());
    else
      observability::http_breadcrumb(method, request.url, std::nullopt, elapsed_ms(start));
    return fail(std::move(error));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  DownloadResult result;
  result.status = static_cast<int>(status);
  result.bytes = ds.written;
  result.headers = std::move(hs.headers);
  result.duration_ms = elapsed_ms(start);
  if (status < 200 || status >= 300) {
    discard();
    result.bytes = 0;
    result.error_body = std::move(ds.error_body);
  }
  if (options_.maker_service) observability::observe_version_headers(result.headers);
  if (options_.report_failures) {
    observability::report_http_failure(method, request.url, static_cast<std::uint16_t>(status), result.duration_ms,
                                       std::nullopt);
  } else {
    observability::http_breadcrumb(method, request.url, static_cast<std::uint16_t>(status), result.duration_ms);
  }
  return result;
}

}  // namespace zandrel::http
