#pragma once
// The relay that carries our pages' crash reports to the native client (client.hpp), which alone sends
// them. A page hands over whole envelopes (base64 of the envelope's bytes) and single breadcrumbs.
//
// Bounds: a page in a loop must not fill memory, the disk or the send queue, nor crowd out the
// native client's own reports. An envelope larger than `max_envelope_bytes` (decoded), a breadcrumb
// whose JSON text is longer than `max_breadcrumb_bytes`, and what comes faster than the rates below
// (a burst, then one more per interval) are refused with an error text the page receives, never
// dropped in silence. The first refusal of a run of rate refusals is logged once, with no content.
//
// With reporting off (no usable DSN), an envelope is answered with kReportingOff (nothing was sent)
// and a breadcrumb is accepted and kept nowhere, as the native client does with its own.
//
// Threads: any; the limits take one small lock. `done` of `forward_envelope` is called exactly once,
// on the calling thread (a refusal) or on the transport's sender thread (the outcome of the send); it
// must not block or log. Nothing is called back with the lock held.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "observability/client.hpp"

namespace zandrel::observability {

struct PageRelayLimits {
  std::size_t max_envelope_bytes = 1 << 20;
  std::size_t max_breadcrumb_bytes = 16 * 1024;
  std::size_t envelope_burst = 30;
  std::chrono::milliseconds envelope_interval{1000};
  std::size_t breadcrumb_burst = 200;
  std::chrono::milliseconds breadcrumb_interval{50};
};

inline constexpr std::string_view kTooManyReports = "Too many crash reports from the page; this one was not sent";
inline constexpr std::string_view kTooManyBreadcrumbs = "Too many breadcrumbs from the page; this one was not kept";

class PageRelay {
 public:
  using ClientSource = std::function<std::shared_ptr<Client>()>;
  // `clock` (the system clock when null) outlives the relay; `client` gives the client at each call
  // (the process's client by default).
  explicit PageRelay(PageRelayLimits limits = {}, Clock* clock = nullptr, ClientSource client = current_client);

  void forward_envelope(std::string_view base64_envelope, std::function<void(Status)> done);
  Status add_breadcrumb(const json::Value& breadcrumb);

 private:
  // A token bucket: `burst` at most, one more every `interval`.
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
    bool refusing = false;  // the last take was refused (a new run of refusals logs once)
  };
  // Takes one token; false when the bucket is empty. Logs the start of a run of refusals.
  bool take(Bucket& bucket, std::size_t burst, std::chrono::milliseconds interval, std::string_view what);

  PageRelayLimits limits_;
  Clock& clock_;
  ClientSource client_;
  std::mutex mutex_;
  Bucket envelopes_;
  Bucket breadcrumbs_;
};

}  // namespace zandrel::observability
