/*
 * Checks that pools finish queued work despite a throwing job, and that the manual executor runs
 * nothing until drained.
 */
#include "base/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zandrel {
namespace {

TEST(ThreadPool, RunsJobsAndSurvivesThrowingOnes) {
  std::atomic<int> n{0};
  {
    ThreadPool pool("test-pool", 3);
    pool.post([] { throw std::runtime_error("job failed"); });
    for (int i = 0; i < 100; ++i) pool.post([&] { n++; });
    EXPECT_EQ(pool.submit([] { return 42; }).get(), 42);
  }  // destructor finishes queued jobs
  EXPECT_EQ(n.load(), 100);
}

TEST(ManualExecutor, RunsOnlyWhenDrained) {
  ManualExecutor ex;
  int n = 0;
  ex.post([&] {
    n++;
    ex.post([&] { n += 10; });
  });
  EXPECT_EQ(n, 0);
  // Drain also runs the job posted by the first job, so it counts 2 and n becomes 1 + 10.
  EXPECT_EQ(ex.drain(), 2u);
  EXPECT_EQ(n, 11);
}

}  // namespace
}  // namespace zandrel
