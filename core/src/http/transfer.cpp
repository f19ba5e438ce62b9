/*
 * Turns libcurl's C callbacks into member calls that build a response head, pass the body on and
 * decide whether the transfer goes on. The static callbacks recover the object from the user
 * pointer and run the matching member inside `guarded`. Header lines fill `head` until a final
 * answer is complete, and body chunks deliver it first if that has not happened yet. The outcome
 * is left in the public flags, so `attach` comes before the transfer, and `finish_head` and
 * reading the flags after it.
 */
#include "http/transfer.hpp"

#include <charconv>

#include "base/strings.hpp"

namespace zandrel::http {
namespace {

// Runs the body of a libcurl callback. An exception is recorded and turns into `abort_value`, so curl
// stops cleanly and the call returns an error.
template <class R, class Body>
R guarded(CallbackFailure& failure, R abort_value, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    failure.record(e.what());
  } catch (...) {
    failure.record("unknown exception");
  }
  return abort_value;
}

std::optional<std::uint64_t> parse_length(std::string_view value) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // The whole text must be digits: "12a" parses as 12 but stops before the end, so it gives no
  // length, as does a number too large for 64 bits.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return v;
}

// Adds one "name: value" line to the head.
void add_header_line(std::string_view line, ResponseHead& head) {
  // Splits at the first colon, so a value such as a URL keeps its own. A line without a colon is
  // dropped.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(strings::trim_ascii(line.substr(0, colon)));
  std::string value(strings::trim_ascii(line.substr(colon + 1)));
  // When the header repeats, the last one decides, and an unreadable last one clears the length;
  // `headers` keeps them all.
  if (strings::iequals_ascii(name, "content-length")) head.content_length = parse_length(value);
  head.headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

void CallbackFailure::record(const char* what) noexcept {
  // Set before the copy, which may run out of memory: the failure still counts even if its text is
  // lost.
  failed = true;
  try {
    text = what;
  } catch (...) {
  }
}

// The stall clock starts at construction, so time spent connecting counts towards `stall_timeout`.
Transfer::Transfer(const std::atomic<bool>* cancel, const std::atomic<bool>* abandoned, bool follow,
                   std::chrono::milliseconds stall_timeout, Hooks hooks)
    : cancel_(cancel),
      abandoned_(abandoned),
      follow_(follow),
      stall_timeout_(stall_timeout),
      hooks_(std::move(hooks)),
      last_data_(std::chrono::steady_clock::now()) {}

void Transfer::attach(CURL* c) {
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  // libcurl leaves the progress callback uncalled unless this is 0, and without it a silent
  // transfer could be neither cancelled nor timed out.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
}

bool Transfer::cancel_requested() {
  // `cancelled` is never set back, so a flag cleared later does not revive the transfer.
  // `abandoned_` must not be null.
  if ((cancel_ && cancel_->load()) || abandoned_->load()) cancelled = true;
  return cancelled;
}

void Transfer::finish_head() noexcept {
  if (head_delivered) return;
  try {
    (void)deliver_head();
  } catch (const std::exception& e) {
    failure.record(e.what());
  } catch (...) {
    failure.record("unknown exception");
  }
}

bool Transfer::deliver_head() {
  if (head_delivered) return true;
  // Marked before the hook runs, so a hook that refuses or throws is not called a second time by
  // `finish_head`.
  head_delivered = true;
  if (hooks_.on_head && !hooks_.on_head(head)) {
    stopped = true;
    return false;
  }
  return true;
}

std::size_t Transfer::on_header(char* buffer, std::size_t size, std::size_t items, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  return guarded<std::size_t>(t->failure, 0, [&] { return t->header_line(std::string_view(buffer, size * items)); });
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t items, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  return guarded<std::size_t>(t->failure, 0, [&] { return t->body_chunk(std::string_view(data, size * items)); });
}

int Transfer::on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) noexcept {
  auto* t = static_cast<Transfer*>(user);
  return guarded<int>(t->failure, 1, [&] { return t->progress(dltotal, dlnow); });
}

std::size_t Transfer::header_line(std::string_view line) {
  last_data_ = std::chrono::steady_clock::now();
  // For "HTTP/1.1 302 Found" the code is the three characters after the first space, 302. If they
  // are not a number, the status stays 0.
  if (line.starts_with("HTTP/")) {
    // A new answer: the first, the next after a redirect, or the real one after a 100 Continue.
    if (head.status >= 300 && head.status < 400)
      for (auto& h : head.headers) head.redirect_headers.push_back(std::move(h));
    head.headers.clear();
    head.content_length.reset();
    head.status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      const auto code = line.substr(sp + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), head.status);
    }
    return line.size();
  }
  if (!strings::trim_ascii(line).empty()) {
    add_header_line(line, head);
    return line.size();
  }
  const bool interim = head.status >= 100 && head.status < 200;
  // A 3xx without a Location header, such as a 304, leads nowhere and is delivered as the final
  // answer even when following.
  const bool redirect =
      follow_ && head.status >= 300 && head.status < 400 && find_header(head.headers, "location").has_value();
  if (interim || redirect) return line.size();
  return deliver_head() ? line.size() : 0;
}

std::size_t Transfer::body_chunk(std::string_view chunk) {
  last_data_ = std::chrono::steady_clock::now();
  if (cancel_requested()) return 0;
  if (!deliver_head()) return 0;
  if (hooks_.on_chunk && !hooks_.on_chunk(chunk)) {
    stopped = true;
    return 0;
  }
  // Counted only once the chunk is accepted; a refused one is left out.
  bytes += chunk.size();
  return chunk.size();
}

int Transfer::progress(curl_off_t dltotal, curl_off_t dlnow) {
  if (cancel_requested()) return 1;
  // Only header lines and body chunks renew `last_data_`; progress calls do not, or silence would
  // never be noticed.
  if (stall_timeout_.count() > 0 && std::chrono::steady_clock::now() - last_data_ > stall_timeout_) {
    stalled = true;
    return 1;
  }
  if (hooks_.on_progress && dlnow > 0) {
    std::optional<std::uint64_t> total;
    // libcurl reports 0 while the size is unknown, so the hook then gets no total.
    if (dltotal > 0) total = static_cast<std::uint64_t>(dltotal);
    if (!hooks_.on_progress(static_cast<std::uint64_t>(dlnow), total)) {
      cancelled = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace zandrel::http
