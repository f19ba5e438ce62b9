// Costs paid on hot paths: the classifier runs for every log record, the rate limiter for every
// failure report, and breadcrumbs are left from every area (with and without an active client).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "observability/client.hpp"
#include "observability/log_bridge.hpp"
#include "observability/observability.hpp"

namespace zo = zandrel::observability;

// Each pass classifies one Warn record and moves on to the next of four targets, so the figure is
// an average over them rather than the cost of one repeated name.
static void BM_ClassifyLogRecord(benchmark::State& state) {
  const char* targets[] = {"zandrel_desktop_lib::commands::settings", "zandrel_desktop_lib::utils::hotkey", "http_client",
                           "zandrel"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask works as a wrap only because the array has exactly four entries: the fifth pass has
    // i = 4, and 4 & 3 picks index 0 again. Adding a target means changing it.
    benchmark::DoNotOptimize(zo::classify_log_record(zandrel::log::Level::Warn, targets[i++ & 3], "message"));
  }
}
BENCHMARK(BM_ClassifyLogRecord);

// Sixty-four distinct keys, endpoint0 to endpoint63, go in before timing starts, so the timed call
// asks again about endpoint7, a key the limiter has already been given, with the others present
// too.
static void BM_ShouldReportSuppressed(benchmark::State& state) {
  zo::RateLimiter limiter;
  for (int i = 0; i < 64; ++i) limiter.should_report(fmt::format("GET|endpoint{}|4xx", i));
  for (auto _ : state) benchmark::DoNotOptimize(limiter.should_report("GET|endpoint7|4xx"));
}
BENCHMARK(BM_ShouldReportSuppressed);

static void BM_BreadcrumbInactive(benchmark::State& state) {
  zo::set_client(nullptr);
  for (auto _ : state) zo::add_breadcrumb("audio", "recording.started", {{"device", "mic"}});
}
BENCHMARK(BM_BreadcrumbInactive);

static void BM_BreadcrumbActive(benchmark::State& state) {
  zo::ClientOptions options;
  options.dsn = "https://key@reports.invalid/1";
  options.transport = std::make_shared<zo::RecordingTransport>();
  options.auto_session = false;
  zo::set_client(*zo::Client::create(options));
  for (auto _ : state) zo::add_breadcrumb("audio", "recording.started", {{"device", "mic"}});
  // The client is process-wide, so it is taken out again before later benchmarks run.
  zo::set_client(nullptr);
}
BENCHMARK(BM_BreadcrumbActive);

static void BM_SanitizeUrl(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(zo::sanitize_url("https://api.example.com/auth/desktop/refresh?token=abc#frag"));
}
BENCHMARK(BM_SanitizeUrl);
