// A full disk reaches diagnostics through the real facade: one report per 600 s, with the system code.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/clock.hpp"
#include "observability/client.hpp"
#include "observability/observability.hpp"
#include "observability/rate_limit.hpp"
#include "observability/transport.hpp"
#include "storage/io.hpp"
#include "storage/io_testing.hpp"
#include "support/test_support.hpp"

namespace zandrel::storage::io {
namespace {

TEST(DiskFullReport, ReachesDiagnosticsOncePerWindow) {
  FakeClock clock;
  // Keeps the events in memory, so the test can count them without a network.
  auto transport = std::make_shared<observability::RecordingTransport>();
  observability::ClientOptions options;
  options.dsn = "https://0123456789abcdef0123456789abcdef@reports.invalid/42";
  options.transport = transport;
  options.clock = &clock;
  options.auto_session = false;
  auto client = observability::Client::create(std::move(options));
  ASSERT_TRUE(client);
  observability::set_client(*client);
  observability::LAST_REPORTED.set_clock(clock);
  // Clears what earlier tests left in the shared limiter, or the first failure could already count
  // as a repeat.
  observability::LAST_REPORTED.clear();
  testing::set_fault_hook([](testing::Step s, const std::filesystem::path&) {
    return s == testing::Step::Write ? ENOSPC : 0;
  });

  zandrel::testing::TempDir dir;
  // Both writes fail, and the fake clock stands still between them, so the second falls into the
  // window opened by the first.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(write_atomic(dir / "history.json", "x"));
  auto events = transport->events();
  ASSERT_EQ(events.size(), 1u) << "a second failure within 600 s sends nothing";
  EXPECT_EQ(events[0].message, "storage.no_space");
  EXPECT_EQ(events[0].tag("error.category"), "storage");
  EXPECT_EQ(events[0].extra.at("os_error"), ENOSPC);

  // One second past the 600 s window, so the next failure is reported again.
  clock.advance(std::chrono::seconds(601));
  EXPECT_FALSE(write_atomic(dir / "history.json", "x"));
  EXPECT_EQ(transport->events().size(), 2u);

  // The hook, client and limiter are global and outlive this test. The limiter must not keep
  // pointing to `clock`, which is a local variable.
  testing::set_fault_hook(nullptr);
  observability::set_client(nullptr);
  observability::LAST_REPORTED.set_clock(SystemClock::instance());
  observability::LAST_REPORTED.clear();
}

}  // namespace
}  // namespace zandrel::storage::io
