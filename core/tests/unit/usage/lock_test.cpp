// A store lock broken by a holder that failed stays broken for the rest of the process, and only
// that store's operations fail.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/event_sink.hpp"
#include "usage/statistics/history_commands.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/vocabulary/vocabulary_commands.hpp"
#include "detection/analyzer.hpp"
#include "detection/suggestions.hpp"
#include "detection/word_stats.hpp"
#include "usage_fixture.hpp"

namespace zandrel {
namespace {

using testing::UsageTest;

template <class Lock>
void break_lock(Lock lock) {
  try {
    auto guard = lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

class BrokenLocks : public UsageTest {};

TEST_F(BrokenLocks, EachStoreFailsWithItsOwnText) {
  NullEventSink events;
  break_lock(usage::statistics::lock_storage);
  for (auto r : {usage::statistics::clear_history(data_),
                 usage::statistics::record_transcription(data_, events, {"x", {}, 1, {}, {}}),
                 usage::statistics::add_history_record(data_, events, "x", "Polish")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Statistics storage lock poisoned");
  }
  EXPECT_FALSE(usage::statistics::get_history(data_, std::nullopt));
  // The other stores keep working.
  EXPECT_TRUE(usage::vocabulary::vocabulary_list(data_));
  EXPECT_TRUE(detection::suggestions::pending_suggestions(data_));

  break_lock(usage::vocabulary::lock_storage);
  auto v = usage::vocabulary::vocabulary_upsert(data_, {"a", "b", {}});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "Vocabulary storage lock poisoned");

  // The analyzer goes on without the vocabulary until its own lock breaks.
  EXPECT_TRUE(detection::analyzer::analyze_transcription(data_, "hello", {}));
  break_lock(detection::analyzer::lock_storage);
  auto a = detection::analyzer::analyze_transcription(data_, "hello", {});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "Word stats storage lock poisoned");

  break_lock(detection::suggestions::lock_storage);
  auto s = detection::suggestions::dismiss_all(data_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Suggestion storage lock poisoned");
}

}  // namespace
}  // namespace zandrel
