/*
 * Checks what pages hand over and passes the accepted part to the current client. Both entry
 * points take a token only after the size and format checks, so input refused by those does not
 * use up the allowance. Envelopes and breadcrumbs have separate buckets under one mutex, so a
 * flood of one does not starve the other.
 */
#include "observability/page_relay.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::observability {

// Both buckets start full. Their initialisers read limits_ and clock_, so those members must stay
// declared before the buckets.
PageRelay::PageRelay(PageRelayLimits limits, Clock* clock, ClientSource client)
    : limits_(limits),
      clock_(clock ? *clock : SystemClock::instance()),
      client_(std::move(client)),
      envelopes_{static_cast<double>(limits_.envelope_burst), clock_.now()},
      breadcrumbs_{static_cast<double>(limits_.breadcrumb_burst), clock_.now()} {}

bool PageRelay::take(Bucket& bucket, std::size_t burst, std::chrono::milliseconds interval, std::string_view what) {
  bool taken = false;
  bool starts_refusing = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    // Refills by elapsed time, fractions included: at a 1000 ms interval, 2.5 s after running
    // empty the bucket holds 2.5 tokens, and this take leaves 1.5. An interval of zero never
    // refills.
    if (interval.count() > 0 && now > bucket.last) {
      const double earned = std::chrono::duration<double>(now - bucket.last) / interval;
      bucket.tokens = std::min(static_cast<double>(burst), bucket.tokens + earned);
    }
    bucket.last = std::max(bucket.last, now);
    taken = bucket.tokens >= 1.0;
    if (taken) bucket.tokens -= 1.0;
    starts_refusing = !taken && !bucket.refusing;
    bucket.refusing = !taken;
  }
  // Logged after the lock is released, so other callers do not wait for the log.
  if (starts_refusing)
    log::warn(kLogTarget, "The pages send {} faster than the relay takes them; the excess is refused", what);
  return taken;
}

void PageRelay::forward_envelope(std::string_view base64_envelope, std::function<void(Status)> done) {
  const auto refuse = [&](std::string text, ErrorKind kind = ErrorKind::Other) { done(fail(std::move(text), kind)); };
  auto client = client_ ? client_() : nullptr;
  if (!client || !client->is_active()) return refuse(std::string(kReportingOff), ErrorKind::Unavailable);
  // Checked before decoding, so an oversized text costs no copy.
  if (base64_envelope.size() / 4 * 3 > limits_.max_envelope_bytes + 2)
    return refuse("The report is larger than " + std::to_string(limits_.max_envelope_bytes) + " bytes; it was not sent");
  auto bytes = base64::decode(base64_envelope);
  if (!bytes) return refuse("The report is not base64; it was not sent", ErrorKind::Parse);
  if (bytes->size() > limits_.max_envelope_bytes)
    return refuse("The report is larger than " + std::to_string(limits_.max_envelope_bytes) + " bytes; it was not sent");
  if (!take(envelopes_, limits_.envelope_burst, limits_.envelope_interval, "crash reports"))
    return refuse(std::string(kTooManyReports));
  client->forward_envelope(std::string(bytes->begin(), bytes->end()), std::move(done));
}

Status PageRelay::add_breadcrumb(const json::Value& breadcrumb) {
  if (!breadcrumb.is_object()) return fail("A breadcrumb must be an object", ErrorKind::Parse);
  if (json::to_string(breadcrumb).size() > limits_.max_breadcrumb_bytes)
    return fail("The breadcrumb is larger than " + std::to_string(limits_.max_breadcrumb_bytes) +
                " bytes; it was not kept");
  auto client = client_ ? client_() : nullptr;
  // Comes before the bucket, so breadcrumbs spend no tokens while reporting is off.
  if (!client || !client->is_active()) return ok();
  if (!take(breadcrumbs_, limits_.breadcrumb_burst, limits_.breadcrumb_interval, "breadcrumbs"))
    return fail(std::string(kTooManyBreadcrumbs));
  return client->add_breadcrumb_json(breadcrumb);
}

}  // namespace zandrel::observability
