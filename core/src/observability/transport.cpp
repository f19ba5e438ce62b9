#include "observability/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "base/executor.hpp"
#include "base/strings.hpp"
#include "observability/curl_library.hpp"

namespace zandrel::observability {
namespace {

std::optional<long> parse_seconds(std::string_view s) {
  s = strings::trim_ascii(s);
  // Retry-After may carry a fraction ("2.5"): round up, at least one second.
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "60s", an empty text and a negative value give nothing.
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  // 2.5 becomes 3.499 and is cut to 3, 60 stays 60, and 0 is lifted to 1.
  return std::max<long>(1, static_cast<long>(v + 0.999));
}

// Filled by on_header while a request runs and read by post once it has ended; a header the
// service did not send stays nullopt.
struct HeaderSink {
  std::optional<std::string> rate_limits;
  std::optional<std::string> retry_after;
};

// libcurl callbacks: nothing may unwind into libcurl. A header that cannot be kept aborts the request
// (returning less than was handed over); it is not logged, as the transport must not feed the log bridge.
std::size_t on_header(char* buffer, std::size_t size, std::size_t items, void* user) noexcept {
  try {
    auto* sink = static_cast<HeaderSink*>(user);
    std::string_view line(buffer, size * items);
    size_t colon = line.find(':');
    // The status line and the blank line that ends the headers have no colon; they are passed over
    // but still reported as consumed, or libcurl would abort.
    if (colon != std::string_view::npos) {
      std::string name = strings::ascii_lower(line.substr(0, colon));
      std::string value(strings::trim_ascii(line.substr(colon + 1)));
      if (name == "x-sentry-rate-limits") sink->rate_limits = value;
      if (name == "retry-after") sink->retry_after = value;
    }
    return size * items;
  } catch (...) {
    return 0;
  }
}

// Claims the whole body as consumed. Without a write callback libcurl would print the answer to
// standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t items, void*) noexcept { return size * items; }

// A nonzero result makes libcurl abort the transfer; the user pointer is the abort_ flag that post
// registers.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

// ---- RecordingTransport ----

void RecordingTransport::send(Envelope envelope) {
  // Taken out first, because the envelope moves into the record while the callback has to run
  // after the lock is released.
  auto done = std::move(envelope.done);
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    refusal = refusal_;
    envelopes_.push_back(std::move(envelope));
  }
  if (!done) return;
  if (refusal)
    done(fail(*refusal));
  else
    done(ok());
}

void RecordingTransport::refuse_with(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(reason);
}

std::vector<Envelope> RecordingTransport::envelopes() const {
  std::lock_guard lock(mutex_);
  return envelopes_;
}

std::vector<json::Value> RecordingTransport::items(std::string_view type) const {
  std::vector<json::Value> out;
  // Works on the copy that envelopes() returns, so parsing happens without the lock. Envelopes and
  // payloads that do not parse are left out.
  for (const auto& env : envelopes()) {
    auto parsed = parse_envelope(env.body);
    if (!parsed) continue;
    for (const auto& item : parsed->items) {
      if (item.type != type) continue;
      if (auto v = json::parse(item.payload)) out.push_back(std::move(*v));
    }
  }
  return out;
}

std::vector<Event> RecordingTransport::events() const {
  std::vector<Event> out;
  for (const auto& v : items("event"))
    if (auto e = event_from_json(v)) out.push_back(std::move(*e));
  return out;
}

void RecordingTransport::clear() {
  std::lock_guard lock(mutex_);
  envelopes_.clear();
}

// ---- RateLimits ----

void RateLimits::update(int status, const std::optional<std::string>& rate_limits,
                        const std::optional<std::string>& retry_after, std::chrono::steady_clock::time_point now) {
  // When this header is present it alone decides, whatever the status, and Retry-After is ignored.
  if (rate_limits) {
    std::string_view all = *rate_limits;
    // "60:error;session:org, 10::org" closes error and session for 60 s; the second quota names no
    // category, so it closes everything for 10 s.
    while (!all.empty()) {
      size_t comma = all.find(',');
      std::string_view quota = strings::trim_ascii(all.substr(0, comma));
      all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
      size_t c1 = quota.find(':');
      auto secs = parse_seconds(quota.substr(0, c1));
      // An unreadable duration skips this quota only; the ones after the comma are still read.
      if (!secs) continue;
      auto until = now + std::chrono::seconds(*secs);
      std::string_view cats = c1 == std::string_view::npos ? std::string_view{} : quota.substr(c1 + 1);
      // Cuts off what follows the categories: "error;session:org" becomes "error;session".
      cats = cats.substr(0, cats.find(':'));
      if (strings::trim_ascii(cats).empty()) {
        // Taking the later time means a new answer can lengthen a pause but not shorten one.
        all_until_ = std::max(all_until_.value_or(until), until);
        continue;
      }
      while (!cats.empty()) {
        size_t semi = cats.find(';');
        std::string cat(strings::trim_ascii(cats.substr(0, semi)));
        cats = semi == std::string_view::npos ? std::string_view{} : cats.substr(semi + 1);
        if (cat.empty()) continue;
        auto& slot = until_[cat];
        slot = std::max(slot, until);
      }
    }
    return;
  }
  if (status == 429) {
    long secs = 60;
    // An HTTP date in Retry-After is not a number and therefore also gives 60 s.
    if (retry_after) secs = parse_seconds(*retry_after).value_or(60);
    auto until = now + std::chrono::seconds(secs);
    all_until_ = std::max(all_until_.value_or(until), until);
  }
}

bool RateLimits::is_limited(std::string_view category, std::chrono::steady_clock::time_point now) const {
  if (all_until_ && now < *all_until_) return true;
  auto it = until_.find(category);
  return it != until_.end() && now < it->second;
}

// ---- HttpTransport ----

HttpTransport::HttpTransport(HttpTransportOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &SystemClock::instance()) {}

Result<std::unique_ptr<HttpTransport>> HttpTransport::create(HttpTransportOptions options) {
  // The constructor is private, so make_unique cannot be used. The heap object keeps its address,
  // which the thread's raw pointer relies on.
  std::unique_ptr<HttpTransport> t(new HttpTransport(std::move(options)));
  try {
    t->thread_ = std::thread([raw = t.get()] { raw->run(); });
  } catch (const std::exception& e) {
    return fail(std::string("could not start the report sender: ") + e.what());
  }
  return t;
}

HttpTransport::~HttpTransport() {
  // With no time to wait, queued envelopes are refused and a running request is aborted.
  shutdown(std::chrono::milliseconds(0));
  if (thread_.joinable()) thread_.join();
}

void HttpTransport::send(Envelope envelope) {
  // Stays empty when the envelope was queued. Otherwise it views one of the constant texts, so it
  // remains valid after the lock is released.
  std::string_view refusal;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      refusal = kReportShutDown;
    } else if (limits_.is_limited(envelope.category, clock_->now())) {
      ++dropped_;
      // The envelope being sent has already left the queue and does not count: with the default
      // capacity, 64 can wait and the next is refused.
      refusal = kReportRateLimited;
    } else if (queue_.size() >= options_.queue_capacity) {
      ++dropped_;
      refusal = kReportQueueFull;
    } else {
      queue_.push_back(std::move(envelope));
    }
  }
  if (refusal.empty()) {
    cv_.notify_one();
  } else if (envelope.done) {
    envelope.done(fail(std::string(refusal)));
  }
}

bool HttpTransport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, since run removes an envelope before its request starts;
  // in_flight_ covers that stretch.
  return idle_cv_.wait_for(lock, timeout, [&] { return queue_.empty() && !in_flight_; });
}

void HttpTransport::shutdown(std::chrono::milliseconds timeout) {
  std::deque<Envelope> unsent;
  {
    std::unique_lock lock(mutex_);
    // A repeated call after the thread was joined ends here.
    if (!thread_.joinable()) return;
    idle_cv_.wait_for(lock, timeout, [&] { return queue_.empty() && !in_flight_; });
    stopping_ = true;
    // Set only after the wait, so a running request has the full timeout before on_progress cuts
    // it short.
    abort_ = true;
    // Taken over under the lock, so the refusals can be told without it and run finds nothing left
    // to send.
    unsent.swap(queue_);
  }
  for (auto& envelope : unsent)
    if (envelope.done) envelope.done(fail(std::string(kReportShutDown)));
  cv_.notify_all();
  // Called on the sender thread itself, the stop is only requested: the thread leaves its loop when this
  // returns and the destructor (which never runs on that thread) joins it.
  if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::size_t HttpTransport::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void HttpTransport::run() {
  set_thread_name("zn-report-send");
  for (;;) {
    Envelope env;
    bool limited = false;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      env = std::move(queue_.front());
      queue_.pop_front();
      // Checked again because an answer to an earlier envelope may have brought a limit while this
      // one was waiting.
      limited = limits_.is_limited(env.category, clock_->now());
      if (limited)
        ++dropped_;
      else
        in_flight_ = true;
    }
    // The outcome is told before the queue counts as idle, so a flush that returns has seen it.
    if (limited) {
      if (env.done) env.done(fail(std::string(kReportRateLimited)));
    } else {
      Status sent = post(env);
      if (env.done) env.done(std::move(sent));
    }
    {
      std::lock_guard lock(mutex_);
      in_flight_ = false;
      if (queue_.empty()) idle_cv_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  idle_cv_.notify_all();
}

Status HttpTransport::post(const Envelope& envelope) {
  // libcurl is opened by the first report, on the sender's thread.
  if (const Status& curl_loaded = curl_library(); !curl_loaded)
    return fail("The report could not be sent: " + curl_loaded.error().text());
  CURL* curl = curl_easy_init();
  if (!curl) return fail("The report could not be sent: no HTTP client");
  // A shutdown may have come while libcurl was being opened; stopping here avoids starting a
  // connection.
  if (abort_.load()) {
    curl_easy_cleanup(curl);
    return fail(std::string(kReportShutDown));
  }
  std::string url = options_.dsn.envelope_url();
  std::string auth = "X-Sentry-Auth: " + options_.dsn.auth_header();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, auth.c_str());
  // The empty value removes the Expect header that libcurl adds to larger posts, and with it the
  // wait for a 100 answer.
  headers = curl_slist_append(headers, "Expect:");
  HeaderSink sink;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy this data, so the envelope must outlive the transfer. The explicit size
  // below lets the body contain zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // A redirect is not followed; its 3xx status ends as a refusal below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // A report cut short during a name lookup (the shutdown, a time-out) does not wait for the lookup,
  // which a name server that never answers keeps going for 10 s and more.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  // Despite its name this enables the progress callback; with the default of 1 on_progress would
  // not be called and abort_ would go unseen.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_);  // shutdown cuts a slow request short
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // An HTTP error such as 429 or 500 still counts as CURLE_OK here, so it is told apart by status
  // further down.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The list must live until the transfer has ended, as libcurl keeps only the pointer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Nothing is logged here: the transport runs under the log bridge and must not feed itself.
  if (rc != CURLE_OK)
    return fail(std::string("The error-reporting service could not be reached: ") + curl_easy_strerror(rc),
                rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Unavailable);
  {
    // send reads the limits on other threads. Successful answers are recorded too, since the
    // rate-limit header counts with any status.
    std::lock_guard lock(mutex_);
    limits_.update(static_cast<int>(status), sink.rate_limits, sink.retry_after, clock_->now());
  }
  if (status == 429) return fail(std::string(kReportRateLimited));
  if (status < 200 || status > 299)
    return fail("The error-reporting service refused the report (HTTP " + std::to_string(status) + ")");
  return ok();
}

}  // namespace zandrel::observability
