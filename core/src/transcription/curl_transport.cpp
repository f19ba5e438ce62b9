// The download transport over libcurl.
#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "transcription/download.hpp"

namespace zandrel::transcription {
namespace {

// Letter case is removed so that header names can be matched by plain comparison and digests come
// out as lower-case hex.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// An ETag that carries a SHA-256: optional weak prefix, optional quotes, 64 hex characters.
std::optional<std::string> etag_sha256(std::string_view v) {
  std::string s = trim(v);
  // The weak prefix has to go first because it stands outside the quotes: W/"AB…" becomes "AB…",
  // then AB…, then ab…. An ordinary ETag of another length ends as nullopt at the size test.
  if (s.rfind("W/", 0) == 0) s.erase(0, 2);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  s = lower(s);
  if (s.size() != 64) return std::nullopt;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return s;
}

// One instance lives on the stack of get() and reaches the three callbacks as their user pointer.
// They run inside curl_easy_perform on the calling thread, so the fields need no lock; get() reads
// the flags afterwards to tell why a transfer ended.
struct Transfer {
  const std::function<bool(const FetchHead&)>* on_head;
  const std::function<bool(std::string_view)>* on_chunk;
  FetchHead head;
  std::optional<std::string> announced;  // kept across redirects: the host puts it on the redirect
  bool head_delivered = false;
  bool aborted = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point last_data;
  std::chrono::milliseconds stall_limit{};
};

// libcurl passes one complete header line at a time, for each response in a redirect chain.
// Returning anything but len fails the transfer, so ignored lines still return len.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  t->last_data = std::chrono::steady_clock::now();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (the first, or the next after a redirect or a 100 Continue).
    t->head = FetchHead{};
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) t->head.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return len;
  }
  const std::string text = trim(line);
  if (text.empty()) {
    const bool interim = t->head.status >= 100 && t->head.status < 200;
    const bool redirect = t->head.status >= 300 && t->head.status < 400;
    // A 1xx or 3xx head is not the final one, so its blank line is passed over. The head_delivered
    // test keeps on_head to one call even if another blank line follows.
    if (interim || redirect || t->head_delivered) return len;
    t->head.announced_sha256 = t->announced;
    t->head_delivered = true;
    if (!(*t->on_head)(t->head)) {
      t->aborted = true;
      return 0;
    }
    return len;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) return len;
  const std::string name = lower(text.substr(0, colon));
  const std::string value = trim(std::string_view(text).substr(colon + 1));
  if (name == "content-length") {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // The number counts only if it fills the whole value: "120" is kept, while an empty value or
    // "120, 120" leaves content_length unset.
    if (end != value.c_str() && *end == '\0') t->head.content_length = v;
  } else if (name == "x-linked-etag") {
    if (auto d = etag_sha256(value)) t->announced = d;
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_data = std::chrono::steady_clock::now();
  // Covers a head that on_header passed over, such as a 3xx without a Location to follow: on_head
  // must still see it before the first chunk.
  if (!t->head_delivered) {
    t->head.announced_sha256 = t->announced;
    t->head_delivered = true;
    if (!(*t->on_head)(t->head)) {
      t->aborted = true;
      return 0;
    }
  }
  if (!(*t->on_chunk)(std::string_view(data, len))) {
    t->aborted = true;
    return 0;
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // last_data starts when get() is called and moves with each header line and body block, so
  // waiting for a connection or a first header counts as silence too. libcurl calls this even
  // while nothing arrives, and a non-zero return ends the transfer.
  if (std::chrono::steady_clock::now() - t->last_data > t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

class CurlTransport final : public DownloadTransport {
 public:
  Result<void, FetchError> get(const std::string& url, const DownloadSettings& settings,
                                      const std::function<bool(const FetchHead&)>& on_head,
                                      const std::function<bool(std::string_view)>& on_chunk) override {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(FetchError{FetchError::Kind::Connect, "curl_easy_init failed"});
    Transfer t{&on_head, &on_chunk, {}, {}, false, false, false, std::chrono::steady_clock::now(), settings.stall_limit};
    char errbuf[CURL_ERROR_SIZE] = {0};
    const bool plain = url.rfind("http://", 0) == 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects may only lead to HTTPS, except from a plain-HTTP (loopback) host.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line on_progress would not run and a stall
    // would last until the total time-out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK && !t.head_delivered) {
      // A response without a body (and without a blank line seen): hand the head over now.
      t.head.announced_sha256 = t.announced;
      t.head_delivered = true;
      if (!on_head(t.head)) t.aborted = true;
    }
    curl_easy_cleanup(curl);
    // The flags are tested before rc, because a stop by a callback also makes rc an error, and its
    // libcurl text would hide the real reason.
    if (t.aborted) return std::unexpected(FetchError{FetchError::Kind::Aborted, {}});
    if (t.stalled) return std::unexpected(FetchError{FetchError::Kind::Stalled, {}});
    if (rc != CURLE_OK) {
      std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      // After the head was delivered, a failure means the body was cut short; before that, even
      // too many redirects or a time-out count as Connect.
      return std::unexpected(FetchError{t.head_delivered ? FetchError::Kind::Body : FetchError::Kind::Connect, text});
    }
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<DownloadTransport>> download_client() {
  // The static runs curl_global_init once, even if several threads arrive together, and keeps its
  // result, so a failure is reported again on later calls.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(fmt::format("HTTP client build failed: {}", curl_easy_strerror(init)));
  return std::unique_ptr<DownloadTransport>(std::make_unique<CurlTransport>());
}

}  // namespace zandrel::transcription
