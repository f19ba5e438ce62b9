#pragma once
// How reports leave the process. `Transport::send` never blocks its caller: the HTTP transport queues
// the envelope for one background sender thread (bounded; when full the newest report is dropped) and
// honours the service's rate limits (429 with Retry-After, X-Sentry-Rate-Limits). Tests install a
// `RecordingTransport` to see what would have been sent.
//
// An envelope may carry a `done` callback, for a sender that must know the outcome (the pages' relay):
// it is called exactly once, with success once the service accepted the envelope (a 2xx answer), or
// with the reason it was not sent (dropped by a rate limit, a full queue or the shutdown, refused by the
// service, not reachable). It runs on the sender thread or, for a drop, on the caller's, with no lock of
// the transport held; it must not block, and must not log (the transport runs under the log bridge).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "observability/dsn.hpp"
#include "observability/event.hpp"

namespace zandrel::observability {

struct Envelope {
  std::string category;  // rate-limit category: "error", "session", "transaction", "default"
  std::string body;      // the envelope's bytes
  std::function<void(Status)> done;  // may be empty
};

// The reasons a transport gives its `done` callbacks.
inline constexpr std::string_view kReportRateLimited =
    "The error-reporting service asked for fewer reports for now; the report was not sent";
inline constexpr std::string_view kReportQueueFull = "Too many reports are waiting to be sent; the report was not sent";
inline constexpr std::string_view kReportShutDown = "Error reporting has stopped; the report was not sent";

class Transport {
 public:
  virtual ~Transport() = default;
  // Hands one envelope over; returns at once.
  virtual void send(Envelope envelope) = 0;
  // Waits until everything queued so far was handed to the network (or dropped), at most `timeout`;
  // true when the queue emptied in time.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
  // Flushes within `timeout`, then stops; later sends are dropped.
  virtual void shutdown(std::chrono::milliseconds timeout) = 0;
};

// Keeps every envelope in memory and reports each as sent (or, while `refuse_with` holds a text, as
// refused with it).
class RecordingTransport final : public Transport {
 public:
  void send(Envelope envelope) override;
  bool flush(std::chrono::milliseconds) override { return true; }
  void shutdown(std::chrono::milliseconds) override {}

  [[nodiscard]] std::vector<Envelope> envelopes() const;
  // The events of every "event" item sent so far, in order.
  [[nodiscard]] std::vector<Event> events() const;
  // The payloads of the items of the given type ("session", …).
  [[nodiscard]] std::vector<json::Value> items(std::string_view type) const;
  void clear();
  void refuse_with(std::optional<std::string> reason);

 private:
  mutable std::mutex mutex_;
  std::vector<Envelope> envelopes_;
  std::optional<std::string> refusal_;
};

// The service's rate limits as the transport last learned them.
class RateLimits {
 public:
  // Reads a response: `rate_limits` is the X-Sentry-Rate-Limits value ("60:error;session:org, 10::org"),
  // `retry_after` the Retry-After value (seconds); a 429 without either pauses everything for 60 s.
  void update(int status, const std::optional<std::string>& rate_limits, const std::optional<std::string>& retry_after,
              std::chrono::steady_clock::time_point now);
  [[nodiscard]] bool is_limited(std::string_view category, std::chrono::steady_clock::time_point now) const;

 private:
  std::optional<std::chrono::steady_clock::time_point> all_until_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> until_;
};

struct HttpTransportOptions {
  Dsn dsn;
  std::size_t queue_capacity = 64;
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds connect_timeout{5000};
  Clock* clock = nullptr;  // the system clock when null
};

class HttpTransport final : public Transport {
 public:
  // Starts the sender thread ("zn-report-send").
  static Result<std::unique_ptr<HttpTransport>> create(HttpTransportOptions options);
  // Stops and joins the sender thread. Never runs on that thread: nothing the sender runs reaches the
  // transport's owner. (`shutdown` on the sender thread only asks it to stop.)
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  void send(Envelope envelope) override;
  bool flush(std::chrono::milliseconds timeout) override;
  void shutdown(std::chrono::milliseconds timeout) override;

  [[nodiscard]] std::size_t dropped() const;

 private:
  explicit HttpTransport(HttpTransportOptions options);
  void run();
  Status post(const Envelope& envelope);

  HttpTransportOptions options_;
  Clock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Envelope> queue_;
  bool in_flight_ = false;
  bool stopping_ = false;
  std::atomic<bool> abort_{false};
  std::size_t dropped_ = 0;
  RateLimits limits_;
  std::thread thread_;
};

}  // namespace zandrel::observability
